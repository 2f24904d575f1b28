/*
 * Builds test cases and their results, and reduces a run of case results to suite statistics, with
 * repr() strings for display. partial() keeps stored scores in the 0 to 1 range. from_cases
 * derives totals, average score and pass rate from every case's score.
 */
#include "corvane/evals/evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "corvane/text/format.hpp"
#include "corvane/text/utf8.hpp"

namespace corvane::evals {

namespace {
// The first `n` characters (Unicode scalar values) of a UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t pos = 0;
  // Steps one byte, then over continuation bytes, so each pass covers one whole character and the
  // cut never splits one.
  for (std::size_t count = 0; count < n && pos < s.size(); ++count) {
    ++pos;
    while (pos < s.size() && !text::is_char_boundary(s, pos)) ++pos;
  }
  return s.substr(0, pos);
}
}  // namespace

TestCase TestCase::make(std::string input, std::string expected) {
  TestCase c;
  c.input = std::move(input);
  c.expected = std::move(expected);
  return c;
}

std::string TestCase::repr() const {
  // "..." is appended even when the text is shorter than 20 characters.
  return "TestCase(input='" + first_chars(input, 20) + "...', expected='" + first_chars(expected, 20) + "...')";
}

EvalResult EvalResult::pass() { return EvalResult{true, 1.0, std::nullopt}; }
EvalResult EvalResult::fail(std::string reason) { return EvalResult{false, 0.0, std::move(reason)}; }
EvalResult EvalResult::partial(double score, std::string reason) {
  // The pass decision uses the raw score: 1.7 is stored as 1.0 and passes, and 0.49 fails. NaN is
  // kept and fails, because every comparison with it is false.
  const double clamped = std::isnan(score) ? score : std::clamp(score, 0.0, 1.0);
  return EvalResult{score >= 0.5, clamped, std::move(reason)};
}

std::string EvalResult::repr() const {
  if (passed) return "EvalResult(passed, score=" + text::format_float(score) + ")";
  return "EvalResult(failed, score=" + text::format_float(score) + ", reason='" + reason.value_or("") + "')";
}

std::string SuiteStats::repr() const {
  std::string avg;
  // Non-finite averages are spelled out; finite ones print with two decimals.
  if (std::isnan(avg_score)) {
    avg = "NaN";
  } else if (std::isinf(avg_score)) {
    avg = avg_score > 0 ? "inf" : "-inf";
  } else {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.2f", avg_score);
    avg = buf;
  }
  return "SuiteStats(passed=" + std::to_string(passed) + "/" + std::to_string(total) + ", avg_score=" + avg +
         ", duration=" + std::to_string(duration_ms) + "ms)";
}

SuiteResult SuiteResult::from_cases(std::vector<CaseResult> cases, std::uint64_t duration_ms) {
  SuiteResult r;
  r.stats.total = cases.size();
  double sum = 0.0;
  for (const CaseResult& c : cases) {
    if (c.result.passed) ++r.stats.passed;
    sum += c.result.score;
  }
  r.stats.failed = r.stats.total - r.stats.passed;
  // With no cases, the average and pass rate are left untouched, avoiding a division by zero; 3 of
  // 4 passing gives pass_rate 0.75.
  if (r.stats.total) {
    r.stats.avg_score = sum / static_cast<double>(r.stats.total);
    r.stats.pass_rate = static_cast<double>(r.stats.passed) / static_cast<double>(r.stats.total);
  }
  r.stats.duration_ms = duration_ms;
  r.cases = std::move(cases);
  return r;
}

std::string SuiteResult::repr() const {
  return "SuiteResult(passed=" + std::to_string(stats.passed) + "/" + std::to_string(stats.total) +
         ", all_passed=" + (all_passed() ? "true" : "false") + ")";
}

}  // namespace corvane::evals
