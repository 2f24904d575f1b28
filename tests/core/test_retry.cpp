// Retry policy: the wait before each new attempt and the loop's stop decisions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "corvane/retry/retry.hpp"

namespace {

using namespace corvane;
using retry::Millis;
using retry::RetryConfig;

// Fills only the delay fields and the retry count, which defaults to 3; every other RetryConfig
// field keeps its default.
RetryConfig cfg(std::uint64_t initial, std::uint64_t max, double mult, std::uint32_t retries = 3) {
  RetryConfig c;
  c.max_retries = retries;
  c.initial_delay = Millis{initial};
  c.max_delay = Millis{max};
  c.backoff_multiplier = mult;
  return c;
}

// One row of the delay table; `name` becomes the generated test's suffix through the naming lambda
// below.
struct DelayCase {
  const char* name;
  RetryConfig config;
  std::vector<std::uint64_t> waits;  // attempts 0, 1, 2, ...
};

class RetryDelay : public ::testing::TestWithParam<DelayCase> {};

// Each index into `waits` is passed as the attempt number, and streaming `a` names the failing
// attempt when a row disagrees.
TEST_P(RetryDelay, Table) {
  for (std::uint32_t a = 0; a < GetParam().waits.size(); ++a) {
    EXPECT_EQ(retry::delay_for_attempt(GetParam().config, a).count(), GetParam().waits[a]) << "attempt " << a;
  }
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Worked example for "defaults": 500 doubles each attempt to 16000, and the next doubling (32000)
// is cut to the 30000 cap. For "one_and_a_half", 225 × 1.5 = 337.5 shows that fractional waits are
// dropped to 337.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryDelay,
    ::testing::Values(
        DelayCase{"defaults", RetryConfig{}, {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}},
        // The first wait is the initial delay as given, above the cap or not.
        DelayCase{"initial_above_cap", cfg(5000, 1000, 2.0), {5000, 1000, 1000}},
        DelayCase{"one_and_a_half", cfg(100, 100000, 1.5), {100, 150, 225, 337}},
        DelayCase{"below_one", cfg(1000, 100000, 0.5), {1000, 500, 250}},
        DelayCase{"zero_multiplier", cfg(1000, 100000, 0.0), {1000, 0, 0}},
        // Odd powers of a negative multiplier are negative: clamp to zero.
        DelayCase{"negative_multiplier", cfg(1000, 100000, -2.0), {1000, 0, 4000, 0}},
        DelayCase{"nan_multiplier", cfg(1000, 100000, std::nan("")), {1000, 0, 0}},
        DelayCase{"huge_saturates_then_caps", cfg(kMax, kMax, 10.0), {kMax, kMax, kMax}},
        DelayCase{"infinite_product", cfg(1, kMax, 1e300), {1, kMax, kMax}},
        DelayCase{"zero_initial", cfg(0, 1000, 2.0), {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RetryLoop, DecisionsFollowRetryabilityAndAttemptCount) {
  // With 3 retries, attempts 0 through 2 get a wait (attempt 2 waits 500 × 2² = 2000) and attempt
  // 3 gets none.
  const RetryConfig c = cfg(500, 30000, 2.0, 3);
  const auto limited = client::BraskError::rate_limited("slow");
  EXPECT_EQ(retry::next_delay(c, 0, limited), Millis{500});
  EXPECT_EQ(retry::next_delay(c, 2, limited), Millis{2000});
  EXPECT_EQ(retry::next_delay(c, 3, limited), std::nullopt);  // fourth call was the last
  // A 503 error and a rate limit are retried; an invalid request and a 403 are not, even on
  // attempt 0.
  EXPECT_EQ(retry::next_delay(c, 0, client::BraskError::api(503, "busy")), Millis{500});
  EXPECT_EQ(retry::next_delay(c, 0, client::BraskError::invalid_request("bad")), std::nullopt);
  EXPECT_EQ(retry::next_delay(c, 0, client::BraskError::api(403, "no")), std::nullopt);
  // Zero retries means not even the first failure is retried.
  EXPECT_EQ(retry::next_delay(cfg(500, 30000, 2.0, 0), 0, limited), std::nullopt);
  EXPECT_EQ(retry::no_error_captured().display(), "Error: Retry failed with no error captured");
}

TEST(RetryLoop, TimerDurationSaturates) {
  EXPECT_EQ(retry::timer_duration(Millis{1500}), std::chrono::milliseconds(1500));
  // A kMax wait must come back as a positive duration small enough to add to `now`.
  const auto far = retry::timer_duration(Millis{kMax});
  EXPECT_GT(far.count(), 0);
  // Adding it to a steady-clock time point must not overflow.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_GT(now + far, now);
}

}  // namespace
