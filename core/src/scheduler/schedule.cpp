/*
 * Parses five-field cron expressions into sorted value lists, searches forward minute by minute
 * for the next matching time, and provides cron, interval and one-shot schedules that answer
 * next_run and should_run_at in Unix milliseconds. parse_field feeds parse_cron, whose ParsedCron
 * calculate_next turns into bit masks for the search. Durations and deadlines go through
 * saturating arithmetic, so huge inputs clamp to the maximum instead of wrapping.
 */
#include "corvane/scheduler/schedule.hpp"

#include <algorithm>
#include <bitset>
#include <limits>

#include "corvane/runtime/clock.hpp"
#include "corvane/text/unicode.hpp"

namespace corvane::scheduler {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// One 365-day year of minutes: the search horizon of the cron calendar.
constexpr std::uint32_t kSearchMinutes = 525'600;

// Unsigned decimal of at most 255: digits only, one optional leading '+', leading
// zeros allowed. Long digit strings are read without overflowing.
std::optional<unsigned> parse_number(std::string_view s) {
  // "+007" reads as 7; the check after each digit rejects "256" at its last digit and keeps v
  // below 2560, so long strings cannot overflow.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
  }
  return v;
}

using Mask = std::bitset<64>;

// Values of 64 or more are dropped; every cron field range stays below 60.
Mask mask_of(const std::vector<std::uint8_t>& values) {
  Mask m;
  for (std::uint8_t v : values) {
    if (v < 64) m.set(v);
  }
  return m;
}

}  // namespace

std::uint64_t now_millis() { return runtime::unix_millis(); }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kMax : r;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kMax : r;
}

std::optional<std::vector<std::uint8_t>> parse_field(std::string_view text, std::uint8_t min, std::uint8_t max) {
  std::vector<std::uint8_t> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // "1,,2" or a trailing comma yields an empty part and fails.
    if (part.empty()) return std::nullopt;
    if (part == "*") {
      for (unsigned v = min; v <= max; ++v) out.push_back(static_cast<std::uint8_t>(v));
    } else if (part.substr(0, 2) == "*/") {
      const auto step = parse_number(part.substr(2));
      if (!step || *step == 0) return std::nullopt;
      for (unsigned v = min; v <= max; v += *step) out.push_back(static_cast<std::uint8_t>(v));
    } else if (const std::size_t dash = part.find('-'); dash != std::string_view::npos) {
      const auto a = parse_number(part.substr(0, dash));
      const auto b = parse_number(part.substr(dash + 1));  // a second '-' makes this no number
      if (!a || !b || *a < min || *a > *b || *b > max) return std::nullopt;
      for (unsigned v = *a; v <= *b; ++v) out.push_back(static_cast<std::uint8_t>(v));
    } else {
      const auto v = parse_number(part);
      if (!v || *v < min || *v > max) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(*v));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Sorting and deduplicating makes "5,1-5" yield 1..5 once each.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<ParsedCron> parse_cron(std::string_view expression) {
  const auto fields = text::split_whitespace(expression);
  if (fields.size() != 5) return std::nullopt;
  ParsedCron p;
  auto minutes = parse_field(fields[0], 0, 59);
  auto hours = parse_field(fields[1], 0, 23);
  auto dom = parse_field(fields[2], 1, 31);
  auto months = parse_field(fields[3], 1, 12);
  auto dow = parse_field(fields[4], 0, 6);
  if (!minutes || !hours || !dom || !months || !dow) return std::nullopt;
  p.minutes = std::move(*minutes);
  p.hours = std::move(*hours);
  p.days_of_month = std::move(*dom);
  p.months = std::move(*months);
  p.days_of_week = std::move(*dow);
  return p;
}

// Returns the millisecond time of the first matching minute after the minute containing now_secs,
// or nullopt when none falls within the horizon or before the clock's end.
std::optional<std::uint64_t> calculate_next(const ParsedCron& parsed, std::uint64_t now_secs) {
  const Mask minutes = mask_of(parsed.minutes), hours = mask_of(parsed.hours), dom = mask_of(parsed.days_of_month),
             months = mask_of(parsed.months), dow = mask_of(parsed.days_of_week);
  // Rounds down to the minute: now 125 gives base 120 and first candidate 180.
  const std::uint64_t base = now_secs / 60 * 60;
  // Candidate i is the minute base + 60 * i, for i = 1 .. one year of minutes. A day
  // (or hour) that fails its fields fails for each of its minutes, so the search
  // jumps to the next day (or hour) instead of testing every minute of it: the
  // same answer as the minute-by-minute walk, in at most a few thousand steps.
  std::uint64_t i = 1;
  while (i <= kSearchMinutes) {
    if (base > kMax - 60 * i) return std::nullopt;  // the clock's end: nothing comes after
    const std::uint64_t t = base + 60 * i;
    const std::uint64_t day = t / 86400;
    const std::uint64_t day_of_year = day % 365;
    // Month and day of month come from day_of_year in 30-day blocks, the last block taking the
    // remainder: day_of_year 364 gives month 12, day 5.
    const std::uint64_t month = std::min<std::uint64_t>(day_of_year / 30, 11) + 1;
    const std::uint64_t day_of_month = day_of_year % 30 + 1;
    // Epoch day 0 counts as weekday 4.
    const std::uint64_t day_of_week = (day + 4) % 7;
    const std::uint64_t hour = t / 3600 % 24;
    const std::uint64_t minute = t / 60 % 60;
    std::uint64_t next_start;  // the first second of the next day or hour, when skipping
    if (!(months.test(month) && dom.test(day_of_month) && dow.test(day_of_week))) {
      next_start = saturating_mul(day + 1, 86400);
    } else if (!hours.test(hour)) {
      next_start = saturating_mul(t / 3600 + 1, 3600);
    } else if (minutes.test(minute)) {
      return saturating_mul(t, 1000);
    } else {
      ++i;
      continue;
    }
    // With base 0 and hours {5}, t = 60 fails hour 0, next_start is 3600, and i jumps to 60; five
    // such jumps reach hour 5.
    const std::uint64_t skip_to = (next_start - base) / 60;
    i = skip_to > i ? skip_to : i + 1;
  }
  return std::nullopt;
}

CronSchedule CronSchedule::make(std::string expression) { return make_at(std::move(expression), now_millis()); }

// The expression is kept even when invalid; next_run_ms is then never set. now_ms is cut to
// seconds for the search.
CronSchedule CronSchedule::make_at(std::string expression, std::uint64_t now_ms) {
  CronSchedule c;
  c.parsed = parse_cron(expression);
  c.expression = std::move(expression);
  if (c.parsed) c.next_run_ms = calculate_next(*c.parsed, now_ms / 1000);
  return c;
}

CronSchedule CronSchedule::every_minute() { return make("* * * * *"); }
CronSchedule CronSchedule::hourly() { return make("0 * * * *"); }
CronSchedule CronSchedule::daily() { return make("0 0 * * *"); }
CronSchedule CronSchedule::weekly() { return make("0 0 * * 0"); }
CronSchedule CronSchedule::monthly() { return make("0 0 1 * *"); }
// An hour above 23 is clamped: 30 becomes 23.
CronSchedule CronSchedule::daily_at(std::uint8_t hour) {
  return make("0 " + std::to_string(std::min<unsigned>(hour, 23)) + " * * *");
}

std::optional<std::uint64_t> CronSchedule::next_run() const {
  if (!next_run_ms || exhausted()) return std::nullopt;
  return next_run_ms;
}

bool CronSchedule::should_run_at(std::uint64_t now_ms) const {
  const auto next = next_run();
  return next && now_ms >= *next;
}

std::string CronSchedule::repr() const {
  return "CronSchedule(expression='" + expression + "', valid=" + (is_valid() ? "true" : "false") + ")";
}

// The first run is due immediately; with_initial_delay moves it later.
IntervalSchedule IntervalSchedule::from_millis(std::uint64_t interval_ms) {
  IntervalSchedule s;
  s.interval_ms = interval_ms;
  s.next_run_ms = now_millis();
  return s;
}
IntervalSchedule IntervalSchedule::from_secs(std::uint64_t secs) { return from_millis(saturating_mul(secs, 1000)); }
IntervalSchedule IntervalSchedule::from_mins(std::uint64_t mins) { return from_millis(saturating_mul(mins, 60'000)); }
IntervalSchedule IntervalSchedule::from_hours(std::uint64_t hours) {
  return from_millis(saturating_mul(hours, 3'600'000));
}

IntervalSchedule IntervalSchedule::with_initial_delay(std::uint64_t delay_ms) const {
  IntervalSchedule out = *this;
  out.next_run_ms = saturating_add(now_millis(), delay_ms);
  return out;
}

std::optional<std::uint64_t> IntervalSchedule::next_run() const {
  if (exhausted()) return std::nullopt;
  return next_run_ms;
}

bool IntervalSchedule::should_run_at(std::uint64_t now_ms) const { return !exhausted() && now_ms >= next_run_ms; }

std::string IntervalSchedule::repr() const {
  return "IntervalSchedule(interval=" + format_duration_ms(interval_ms) + ", run_count=" + std::to_string(run_count) +
         ")";
}

OnceSchedule OnceSchedule::now() { return at(now_millis()); }
OnceSchedule OnceSchedule::after(std::uint64_t delay_ms) { return at(saturating_add(now_millis(), delay_ms)); }

std::optional<std::uint64_t> OnceSchedule::next_run() const {
  if (executed) return std::nullopt;
  return run_at_ms;
}

bool OnceSchedule::should_run_at(std::uint64_t now_ms) const { return !executed && now_ms >= run_at_ms; }

std::string OnceSchedule::repr() const {
  const auto next = next_run();
  return "OnceSchedule(next_run=" + (next ? "Some(" + std::to_string(*next) + ")" : std::string("None")) + ")";
}

// 250 gives "250ms", 1500 gives "1.5s", 1005 gives "1.005s" (zero-padded, trailing zeros
// stripped), 2000 gives "2s".
std::string format_duration_ms(std::uint64_t ms) {
  if (ms == 0) return "0ns";
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string out = std::to_string(ms / 1000);
  if (std::uint64_t frac = ms % 1000; frac != 0) {
    std::string digits = std::to_string(frac);
    digits.insert(0, 3 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 's';
  return out;
}

std::string_view schedule_type_name(ScheduleType t) {
  switch (t) {
    case ScheduleType::Once: return "Once";
    case ScheduleType::Interval: return "Interval";
    case ScheduleType::Cron: return "Cron";
  }
  // Reached only for a value outside the listed enumerators.
  return "Once";
}

std::string_view job_status_name(JobStatus s) {
  switch (s) {
    case JobStatus::Pending: return "Pending";
    case JobStatus::Running: return "Running";
    case JobStatus::Completed: return "Completed";
    case JobStatus::Failed: return "Failed";
    case JobStatus::Cancelled: return "Cancelled";
    case JobStatus::Paused: return "Paused";
  }
  return "Pending";
}

}  // namespace corvane::scheduler
