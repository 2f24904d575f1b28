// Retry policy for chat completions: how many times to try again after a transient
// failure, and how long to wait before each new attempt.
//
// The waits grow exponentially from `initial_delay` by `backoff_multiplier`, capped at
// `max_delay` (except the first, which is `initial_delay` as given). There is no
// jitter. No value is validated: zero retries, a multiplier below one or an initial
// delay above the cap all behave as delay_for_attempt() computes.
//
// The loops themselves live with the clients; they are written against
// next_delay() so that both the blocking and the asynchronous loop take the same
// decisions:
//
//   for (uint32_t attempt = 0;; ++attempt) {
//     auto r = call(request);                  // a fresh copy each time
//     if (r) return r;
//     auto wait = retry::next_delay(cfg, attempt, r.error());
//     if (!wait) return r.error();             // not retryable, or attempts used up
//     sleep(retry::timer_duration(*wait));
//   }
//
// Thread-safety: plain value; pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "corvane/client/error.hpp"

namespace corvane::retry {

// Unsigned milliseconds: the computed delay saturates at the largest count rather
// than wrapping.
using Millis = std::chrono::duration<std::uint64_t, std::milli>;

struct RetryConfig {
  std::uint32_t max_retries = 3;
  Millis initial_delay{500};
  Millis max_delay{30000};
  double backoff_multiplier = 2.0;

  bool operator==(const RetryConfig&) const = default;
};

// The wait after failed attempt `attempt` (counting from 0): `initial_delay` for
// attempt 0, otherwise initial_delay * multiplier^attempt truncated to whole
// milliseconds (negative or NaN gives 0, too large saturates), capped at max_delay.
Millis delay_for_attempt(const RetryConfig& cfg, std::uint32_t attempt);

// The loop's decision after attempt `attempt` failed with `error`: the wait before
// the next attempt, or nothing when the loop must stop and report `error` (the
// failure is not retryable, or it was the last of max_retries + 1 attempts).
std::optional<Millis> next_delay(const RetryConfig& cfg, std::uint32_t attempt, const client::BraskError& error);

// A delay as a duration every timer accepts: saturates instead of overflowing the
// steady clock's representation.
std::chrono::milliseconds timer_duration(Millis d);

// The error a loop reports when it ends without a result and without a recorded
// failure: Other "Retry failed with no error captured".
client::BraskError no_error_captured();

}  // namespace corvane::retry
