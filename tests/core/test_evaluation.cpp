// Evaluation, automation and approval records whose reprs no Python call reaches
// (suite results and execution records are never produced by the library itself),
// and the approval id counter under concurrent use.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvane/hitl/approval.hpp"
#include "corvane/automation/automation.hpp"
#include "corvane/evals/evaluation.hpp"

namespace {

namespace ev = corvane::evals;
namespace au = corvane::automation;
namespace ap = corvane::hitl;

// Wraps a result in a case with a fixed input, expected value and output, so only the EvalResult
// differs between cases.
ev::CaseResult case_with(ev::EvalResult r) { return {ev::TestCase::make("i", "e"), "out", std::move(r)}; }

// An empty suite counts as all passed, with a zero average and zero duration. In the four-case
// suite, 0.4375 is the mean of the scores 1, 0.5, 0 and 0.25. The repr rounds it to two places as
// 0.44, and the duration argument is shown in milliseconds.
TEST(Suite, StatsAndReprs) {
  const auto empty = ev::SuiteResult::from_cases({}, 0);
  EXPECT_TRUE(empty.all_passed());
  EXPECT_EQ(empty.repr(), "SuiteResult(passed=0/0, all_passed=true)");
  EXPECT_EQ(empty.stats.repr(), "SuiteStats(passed=0/0, avg_score=0.00, duration=0ms)");

  const auto r = ev::SuiteResult::from_cases(
      {case_with(ev::EvalResult::pass()), case_with(ev::EvalResult::partial(0.5, "h")),
       case_with(ev::EvalResult::fail("no")), case_with(ev::EvalResult::partial(0.25, "q"))},
      1234);
  EXPECT_EQ(r.stats.total, 4u);
  EXPECT_EQ(r.stats.passed, 2u);
  EXPECT_EQ(r.stats.failed, 2u);
  EXPECT_DOUBLE_EQ(r.stats.avg_score, 0.4375);
  EXPECT_DOUBLE_EQ(r.stats.pass_rate, 0.5);
  EXPECT_FALSE(r.all_passed());
  EXPECT_EQ(r.repr(), "SuiteResult(passed=2/4, all_passed=false)");
  EXPECT_EQ(r.stats.repr(), "SuiteStats(passed=2/4, avg_score=0.44, duration=1234ms)");

  // A NaN average is printed as `NaN` rather than being formatted as a number.
  ev::SuiteStats nan_stats;
  nan_stats.avg_score = std::nan("");
  EXPECT_EQ(nan_stats.repr(), "SuiteStats(passed=0/0, avg_score=NaN, duration=0ms)");
}

TEST(Automation, ExecutionRecordRepr) {
  au::ExecutionRecord r;
  r.execution_id = "exec-1";
  r.task_id = "task-1";
  r.status = au::TaskStatus::Running;
  EXPECT_EQ(r.repr(), "ExecutionRecord(id='exec-1', task='task-1', status=Running)");
}

// Interval seconds are minutes × 60 or hours × 3600, clamped at the uint64 maximum instead of
// wrapping: max/60+1 minutes overflows and gives max. The builder methods return new builders,
// since the const `b` is reused for every call.
TEST(Automation, BuilderIntervalsSaturate) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  const auto b = au::AutomationBuilder::make("x");
  // make leaves config.name at "Unnamed Automation" here, whatever name it was given.
  EXPECT_EQ(b.config.name, "Unnamed Automation");
  EXPECT_EQ(b.every_minutes(2).config.schedule->seconds, 120u);
  EXPECT_EQ(b.every_hours(1).config.schedule->seconds, 3600u);
  EXPECT_EQ(b.every_minutes(max / 60 + 1).config.schedule->seconds, max);
  EXPECT_EQ(b.every_hours(max).config.schedule->repr(), "ScheduleConfig::Interval(" + std::to_string(max) + "s)");
}

// Eight threads each draw 1000 ids. Each id must start with `apr-` and end in four characters
// after its last dash, and all 8000 of those endings must differ, so no counter value goes to two
// calls.
TEST(Approvals, IdCountersAreDistinctAcrossThreads) {
  constexpr int kThreads = 8, kEach = 1000;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(ap::generate_request_id());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> counters;
  for (const auto& v : ids) {
    for (const auto& id : v) {
      ASSERT_EQ(id.rfind("apr-", 0), 0u);
      const auto dash = id.rfind('-');
      ASSERT_EQ(id.size() - dash - 1, 4u) << id;
      counters.insert(id.substr(dash + 1));
    }
  }
  EXPECT_EQ(counters.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
