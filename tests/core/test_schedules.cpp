// Cron parsing and the schedule's own calendar at fixed clock readings, durations and
// saturating arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "corvane/scheduler/schedule.hpp"

namespace {

namespace sch = corvane::scheduler;
using V = std::vector<std::uint8_t>;
// Seconds in one day. The tests keep clock readings in seconds and scale them to milliseconds only
// when comparing with calculate_next, which returns milliseconds.
constexpr std::uint64_t kDay = 86'400;
// Used both as a clock reading and as an arithmetic input, to check that results clamp at this
// value instead of wrapping around.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// One field text with its inclusive bounds. An expected value of nullopt means parse_field must
// reject the text. Accepted results come back sorted with duplicates removed, so "5,1,5" gives {1,
// 5}.
struct FieldCase {
  const char* text;
  std::uint8_t min, max;
  std::optional<V> expected;
};

TEST(CronField, Forms) {
  const FieldCase cases[] = {
      {"*", 0, 6, V{0, 1, 2, 3, 4, 5, 6}},
      {"*/15", 0, 59, V{0, 15, 30, 45}},
      {"*/10", 1, 31, V{1, 11, 21, 31}},
      {"*/255", 0, 59, V{0}},
      {"5,1,5", 0, 59, V{1, 5}},
      {"10-12", 0, 59, V{10, 11, 12}},
      {"+007", 0, 59, V{7}},
      {"3-3,1", 0, 59, V{1, 3}},
      {"", 0, 59, std::nullopt},
      {"1,", 0, 59, std::nullopt},
      {"*/0", 0, 59, std::nullopt},
      {"*/", 0, 59, std::nullopt},
      {"12-10", 0, 59, std::nullopt},
      {"0", 1, 31, std::nullopt},
      {"0-5", 1, 31, std::nullopt},
      {"256", 0, 255, std::nullopt},
      {"1-10/2", 0, 59, std::nullopt},
      {"5/15", 0, 59, std::nullopt},
      {"1-2-3", 0, 59, std::nullopt},
      {"18446744073709551617", 0, 59, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sch::parse_field(c.text, c.min, c.max), c.expected) << c.text;
  }
}

// Exactly five fields are required, and any run of spaces, tabs or newlines separates them,
// including at the ends. A day of week of 7 is rejected, so that field stops at 6.
TEST(CronExpression, FieldCountAndBounds) {
  EXPECT_TRUE(sch::parse_cron("0 9 * * 1"));
  EXPECT_TRUE(sch::parse_cron(" \t0  9 * *\n1 "));
  EXPECT_FALSE(sch::parse_cron("* * * *"));
  EXPECT_FALSE(sch::parse_cron("0 0 * * * *"));
  EXPECT_FALSE(sch::parse_cron("* * * * 7"));
}

// Both times are in seconds. A next_secs of nullopt means no minute matches within the search
// horizon.
struct NextCase {
  const char* expression;
  std::uint64_t now_secs;
  std::optional<std::uint64_t> next_secs;
};

// Expected values follow the calendar in naive_next. For example, day 162 has day-of-year 162, so
// it falls in month 162/30+1 = 6, as day 162%30+1 = 13, on weekday (162+4)%7 = 5, which is a
// Friday.
TEST(CronCalendar, NextRunAtFixedTimes) {
  // Day 0 (the epoch) is a Thursday; the calendar's months are 30-day blocks with
  // the twelfth running from day 330 to day 364.
  const NextCase cases[] = {
      {"* * * * *", 0, 60},
      {"* * * * *", 59, 60},
      {"* * * * *", 60, 120},                            // strictly after the current minute
      {"0 9 * * 1", 0, 4 * kDay + 9 * 3600},             // the first Monday
      {"0 0 1 2 *", 0, 30 * kDay},                       // month 2 starts on day 30
      {"0 0 1 12 *", 0, 330 * kDay},                     // month 12 starts on day 330...
      {"0 0 1 12 *", 331 * kDay, 360 * kDay},            // ...and day 360 is a "1" of month 12 too
      {"0 0 5 12 *", 335 * kDay, 364 * kDay},            // day 364 is the 5th of month 12
      {"* * * * *", 365 * kDay - 60, 365 * kDay},        // across the calendar's year end
      {"0 0 1 1 *", 1 * kDay, 365 * kDay},               // next year's first day, within the horizon
      {"0 0 31 * *", 0, std::nullopt},                   // day of month never exceeds 30
      {"0 12 13 * 5", 0, 162 * kDay + 12 * 3600},       // the first 13th that is a Friday (month 6)
  };
  for (const auto& c : cases) {
    const auto p = sch::parse_cron(c.expression);
    ASSERT_TRUE(p) << c.expression;
    const auto got = sch::calculate_next(*p, c.now_secs);
    std::optional<std::uint64_t> want;
    // Only a present expectation is scaled from seconds to milliseconds; nullopt stays nullopt.
    if (c.next_secs) want = *c.next_secs * 1000;
    EXPECT_EQ(got, want) << c.expression << " at " << c.now_secs;
  }
}

// If either day field alone were enough, the first Tuesday, day 5 with (5+4)%7 = 2, would match
// before day 12. Getting day 12 shows that both fields must match.
TEST(CronCalendar, DayOfMonthAndWeekCombineWithAnd) {
  // Day 12 of the calendar (the 13th of month 1) is day 12 since the epoch: (12+4)%7 = 2.
  const auto p = sch::parse_cron("0 0 13 * 2");
  ASSERT_TRUE(p);
  EXPECT_EQ(sch::calculate_next(*p, 0), 12 * kDay * 1000);
}

TEST(CronSchedule, FixedAtConstructionAndExhaustion) {
  auto s = sch::CronSchedule::make_at("*/30 * * * *", 1000 * 60);  // 00:01
  ASSERT_TRUE(s.is_valid());
  EXPECT_EQ(s.next_run(), 1800u * 1000);
  EXPECT_FALSE(s.should_run_at(1800u * 1000 - 1));
  EXPECT_TRUE(s.should_run_at(1800u * 1000));
  EXPECT_TRUE(s.should_run_at(kMax));  // once due, stays due
  // With max_runs at 0 the schedule is exhausted, so both queries report nothing, even at the
  // latest clock value.
  s.max_runs = 0;
  EXPECT_EQ(s.next_run(), std::nullopt);
  EXPECT_FALSE(s.should_run_at(kMax));
  EXPECT_EQ(sch::CronSchedule::make_at("bad", 0).repr(), "CronSchedule(expression='bad', valid=false)");
}

TEST(CronSchedule, ClockAtTheEndOfTimeDoesNotWrap) {
  const auto s = sch::CronSchedule::make_at("* * * * *", kMax);
  ASSERT_TRUE(s.next_run());
  EXPECT_EQ(*s.next_run(), kMax);  // the millisecond product saturates
}

// Values below 1000 print as milliseconds, except 0, which prints "0ns". From 1000 upward they
// print as seconds with up to three decimals and no trailing zeros, so 1050 gives "1.05s". There
// is no minute unit, so 60000 gives "60s".
TEST(Durations, Format) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0ns"},       {1, "1ms"},         {250, "250ms"},   {999, "999ms"},
      {1000, "1s"},     {1500, "1.5s"},     {1050, "1.05s"},  {1001, "1.001s"},
      {60000, "60s"},   {kMax, "18446744073709551.615s"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(sch::format_duration_ms(ms), text) << ms;
}

// The clamp triggers exactly at the overflow boundary: kMax/1000*1000 still fits, while one more
// multiple of 1000 does not. The schedule constructors below clamp their derived millisecond
// values to kMax in the same way.
TEST(Saturation, ProductsAndSums) {
  EXPECT_EQ(sch::saturating_mul(kMax / 1000 + 1, 1000), kMax);
  EXPECT_EQ(sch::saturating_mul(kMax / 1000, 1000), kMax / 1000 * 1000);
  EXPECT_EQ(sch::saturating_add(kMax, 1), kMax);
  EXPECT_EQ(sch::IntervalSchedule::from_hours(kMax).interval_ms, kMax);
  EXPECT_EQ(sch::IntervalSchedule::from_secs(2).with_initial_delay(kMax).next_run_ms, kMax);
  EXPECT_EQ(sch::OnceSchedule::after(kMax).run_at_ms, kMax);
}

TEST(OnceSchedule, ExecutedHasNoNextRun) {
  sch::OnceSchedule s = sch::OnceSchedule::at(5);
  EXPECT_EQ(s.repr(), "OnceSchedule(next_run=Some(5))");
  s.executed = true;
  EXPECT_EQ(s.next_run(), std::nullopt);
  EXPECT_FALSE(s.should_run_at(kMax));
  EXPECT_EQ(s.repr(), "OnceSchedule(next_run=None)");
}

}  // namespace

namespace {

// The calendar walked one minute at a time, as the definition reads.
std::optional<std::uint64_t> naive_next(const sch::ParsedCron& p, std::uint64_t now_secs) {
  auto has = [](const V& v, std::uint64_t x) {
    for (auto e : v) {
      if (e == x) return true;
    }
    return false;
  };
  // Rounds down to the start of the current minute. The loop adds 60 before testing, so the first
  // candidate is the next minute, which gives 60 → 120 in the cases above.
  std::uint64_t t = now_secs / 60 * 60;
  // 365 × 1440 = 525,600 steps, one calendar year of minutes. If nothing matches in that span, the
  // result is nullopt, as with day 31.
  for (int i = 0; i < 525'600; ++i) {
    t += 60;
    const std::uint64_t day = t / 86400, doy = day % 365;
    // min(doy/30, 11) keeps days 360..364 in month 12, and doy%30+1 numbers them 1..5 again. Days
    // of month never exceed 30, and day 0 gets weekday 4.
    if (has(p.months, std::min<std::uint64_t>(doy / 30, 11) + 1) && has(p.days_of_month, doy % 30 + 1) &&
        has(p.days_of_week, (day + 4) % 7) && has(p.hours, t / 3600 % 24) && has(p.minutes, t / 60 % 60)) {
      return t * 1000;
    }
  }
  return std::nullopt;
}

// Start times include the last second of a minute, of a day and of the calendar's year
// (364*kDay+86'399), as well as large clock readings.
TEST(CronCalendar, SkippingSearchMatchesTheMinuteWalk) {
  const char* expressions[] = {"* * * * *",    "*/7 3-5 * * *", "59 23 30 12 *", "0 0 31 * *",  "15 10 * 2 6",
                               "0 0 1 1 *",    "1,2 * 5 * 0",   "0 12 13 * 5",   "30 * 29 * 3", "0 0 25 12 1"};
  const std::uint64_t starts[] = {0,           59,          86'399,     364 * kDay + 86'399, 1'700'000'000,
                                  1'799'999'999, 2'000'000'123, 33'000'000'000};
  for (const char* e : expressions) {
    const auto p = sch::parse_cron(e);
    ASSERT_TRUE(p) << e;
    for (std::uint64_t s : starts) EXPECT_EQ(sch::calculate_next(*p, s), naive_next(*p, s)) << e << " at " << s;
  }
}

}  // namespace
