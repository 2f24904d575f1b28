// Evaluation records: test cases (input, expected output, tags, weight, metadata),
// the verdict on one case, and the result of a suite run with its statistics.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::evals {

struct TestCase {
  std::string input;
  std::string expected;
  std::vector<std::string> tags;              // in the order added, duplicates kept
  std::map<std::string, std::string> metadata;
  double weight = 1.0;                        // any value accepted

  static TestCase make(std::string input, std::string expected);
  // "TestCase(input='{first 20 chars}...', expected='{first 20 chars}...')"
  std::string repr() const;
};

struct EvalResult {
  bool passed = false;
  double score = 0.0;
  std::optional<std::string> reason;

  static EvalResult pass();
  static EvalResult fail(std::string reason);
  // Passes when score >= 0.5 (before clamping); the stored score is clamped to
  // [0, 1]. NaN neither passes nor clamps.
  static EvalResult partial(double score, std::string reason);
  // "EvalResult(passed, score=1)" or "EvalResult(failed, score=0, reason='x')"
  std::string repr() const;
};

struct CaseResult {
  TestCase test_case;
  std::string output;
  EvalResult result;
};

struct SuiteStats {
  std::uint64_t total = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  double avg_score = 0.0;
  double pass_rate = 0.0;
  std::uint64_t duration_ms = 0;

  // "SuiteStats(passed=3/4, avg_score=0.75, duration=12ms)"
  std::string repr() const;
};

struct SuiteResult {
  std::vector<CaseResult> cases;
  SuiteStats stats;

  // The statistics of a finished run: plain (unweighted) average score and pass
  // rate, both 0 for an empty run.
  static SuiteResult from_cases(std::vector<CaseResult> cases, std::uint64_t duration_ms);
  bool all_passed() const { return stats.passed == stats.total; }
  // "SuiteResult(passed=3/4, all_passed=false)"
  std::string repr() const;
};

}  // namespace corvane::evals
