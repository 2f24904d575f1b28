#include "corvane/retry/retry.hpp"

#include <cmath>
#include <limits>

namespace corvane::retry {

Millis delay_for_attempt(const RetryConfig& cfg, std::uint32_t attempt) {
  if (attempt == 0) return cfg.initial_delay;
  // Integer power by squaring, the way the multiplier compounds per attempt.
  double factor = 1.0, base = cfg.backoff_multiplier;
  for (std::uint32_t e = attempt; e != 0; e >>= 1) {
    if (e & 1u) factor *= base;
    base *= base;
  }
  const double ms = static_cast<double>(cfg.initial_delay.count()) * factor;
  std::uint64_t whole;
  if (!(ms > 0.0)) {  // negative, zero or NaN
    whole = 0;
  } else if (ms >= 18446744073709551616.0) {  // 2^64
    whole = std::numeric_limits<std::uint64_t>::max();
  } else {
    whole = static_cast<std::uint64_t>(ms);
  }
  return Millis{whole} < cfg.max_delay ? Millis{whole} : cfg.max_delay;
}

std::optional<Millis> next_delay(const RetryConfig& cfg, std::uint32_t attempt, const client::BraskError& error) {
  if (!error.is_retryable() || attempt >= cfg.max_retries) return std::nullopt;
  return delay_for_attempt(cfg, attempt);
}

std::chrono::milliseconds timer_duration(Millis d) {
  // A century: far beyond any sensible wait, and far from the point where adding
  // it to a steady-clock time point (nanoseconds in 64 bits) would overflow.
  constexpr std::uint64_t kCap = 100ull * 365 * 24 * 3600 * 1000;
  return std::chrono::milliseconds(static_cast<std::int64_t>(d.count() < kCap ? d.count() : kCap));
}

client::BraskError no_error_captured() { return client::BraskError::other("Retry failed with no error captured"); }

}  // namespace corvane::retry
