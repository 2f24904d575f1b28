// Schedules that tell when the next run is and whether it is due: a five-field cron
// expression, a fixed interval and a single point in time, plus two plain
// enumerations. Nothing here runs jobs or timers; callers poll should_run.
//
// Times are milliseconds since the Unix epoch in UTC. The cron schedule uses its own
// simple calendar (see calculate_next): every year has 365 days and months are
// consecutive 30-day blocks. Products that do not fit 64 bits (a huge interval in
// milliseconds, a delay added to the clock) saturate at the largest value instead of
// wrapping, so a huge delay means "practically never" rather than "long ago".
//
// Thread-safety: plain values; the next run is fixed when a schedule is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::scheduler {

std::uint64_t now_millis();
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The values each field of a cron expression allows, sorted, without duplicates.
struct ParsedCron {
  std::vector<std::uint8_t> minutes;        // 0-59
  std::vector<std::uint8_t> hours;          // 0-23
  std::vector<std::uint8_t> days_of_month;  // 1-31
  std::vector<std::uint8_t> months;         // 1-12
  std::vector<std::uint8_t> days_of_week;   // 0-6, 0 is Sunday
};

// One field: comma-separated parts, each "*", "*/N", "A-B" or a number (unsigned
// decimal of at most 255, optional leading '+'). nullopt when anything is invalid.
std::optional<std::vector<std::uint8_t>> parse_field(std::string_view text, std::uint8_t min, std::uint8_t max);
// Exactly five whitespace-separated fields.
std::optional<ParsedCron> parse_cron(std::string_view expression);
// The first whole minute strictly after `now_secs` (rounded down to its minute)
// that matches every field, searched over at most one 365-day year of minutes, in
// milliseconds; nullopt when none matches.
std::optional<std::uint64_t> calculate_next(const ParsedCron& parsed, std::uint64_t now_secs);

struct CronSchedule {
  std::string expression;
  std::optional<ParsedCron> parsed;
  std::optional<std::uint64_t> next_run_ms;
  std::optional<std::uint64_t> max_runs;
  std::uint64_t run_count = 0;

  // Never fails: an invalid expression gives a schedule that never runs.
  static CronSchedule make(std::string expression);
  static CronSchedule make_at(std::string expression, std::uint64_t now_ms);
  static CronSchedule every_minute();
  static CronSchedule hourly();
  static CronSchedule daily();
  static CronSchedule weekly();
  static CronSchedule monthly();
  static CronSchedule daily_at(std::uint8_t hour);  // hours past 23 mean 23

  bool is_valid() const { return parsed.has_value(); }
  bool exhausted() const { return max_runs && run_count >= *max_runs; }
  std::optional<std::uint64_t> next_run() const;
  bool should_run_at(std::uint64_t now_ms) const;
  // "CronSchedule(expression='* * * * *', valid=true)"
  std::string repr() const;
};

struct IntervalSchedule {
  std::optional<std::uint64_t> max_runs;
  std::uint64_t interval_ms = 0;
  std::uint64_t next_run_ms = 0;
  std::uint64_t run_count = 0;

  static IntervalSchedule from_millis(std::uint64_t interval_ms);
  static IntervalSchedule from_secs(std::uint64_t secs);
  static IntervalSchedule from_mins(std::uint64_t mins);
  static IntervalSchedule from_hours(std::uint64_t hours);
  // A copy whose first run is `delay_ms` from now.
  IntervalSchedule with_initial_delay(std::uint64_t delay_ms) const;

  bool exhausted() const { return max_runs && run_count >= *max_runs; }
  std::optional<std::uint64_t> next_run() const;
  bool should_run_at(std::uint64_t now_ms) const;
  // "IntervalSchedule(interval=60s, run_count=0)"
  std::string repr() const;
};

struct OnceSchedule {
  std::uint64_t run_at_ms = 0;
  bool executed = false;

  static OnceSchedule at(std::uint64_t ms) { return OnceSchedule{ms, false}; }
  static OnceSchedule now();
  static OnceSchedule after(std::uint64_t delay_ms);

  std::optional<std::uint64_t> next_run() const;
  bool should_run_at(std::uint64_t now_ms) const;
  // "OnceSchedule(next_run=Some(1700000000000))" or "OnceSchedule(next_run=None)"
  std::string repr() const;
};

// A duration in milliseconds with a unit: "60s", "1.5s", "250ms", "0ns".
std::string format_duration_ms(std::uint64_t ms);

enum class ScheduleType { Once, Interval, Cron };
std::string_view schedule_type_name(ScheduleType t);

enum class JobStatus { Pending, Running, Completed, Failed, Cancelled, Paused };
std::string_view job_status_name(JobStatus s);

}  // namespace corvane::scheduler
