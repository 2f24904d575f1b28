// Registration group 20: evaluation test cases, verdicts and suite results.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "convert.hpp"
#include "corvane/evals/evaluation.hpp"
#include "groups.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using evals::EvalResult;
using evals::TestCase;

// These wrappers have no BorrowFlag: no binding here changes a wrapped value in place, and the
// `with_` methods build new objects instead.
struct PyTestCase { TestCase v; };
struct PyEvalResult { EvalResult v; };
struct PySuiteStats { evals::SuiteStats v; };
struct PySuiteResult { evals::SuiteResult v; };

}  // namespace

void register_evaluation(nb::module_& m) {
  record_class<PyTestCase>(m, "TestCase",
                           "An input with its expected output, tags, a weight and metadata. The with_ methods "
                           "return copies.")
      .def(
          "__init__",
          [](PyTestCase* self, nb::handle input, nb::handle expected) {
            std::string i = args::str(input, "input");
            // `input` is converted into a local first because C++ leaves the order of
            // function-argument evaluation unspecified. This way a bad `input` is always reported
            // before a bad `expected`.
            new (self) PyTestCase{TestCase::make(std::move(i), args::str(expected, "expected"))};
          },
          "input"_arg, "expected"_arg)
      .def_prop_ro("input", [](const PyTestCase& s) { return to_py_str(s.v.input); })
      .def_prop_ro("expected", [](const PyTestCase& s) { return to_py_str(s.v.expected); })
      .def_prop_ro("tags",
                   [](const PyTestCase& s) {
                     nb::list out;
                     // Each tag becomes a new str, and the list is rebuilt on every access.
                     // Appending to the returned list does not change the test case.
                     for (const auto& t : s.v.tags) out.append(to_py_str(t));
                     return out;
                   })
      .def_prop_ro("weight", [](const PyTestCase& s) { return s.v.weight; })
      .def(
          "with_tag",
          [](const PyTestCase& self, nb::handle tag) {
            // Copies the whole test case and then appends, so the original keeps its tags. A tag
            // that is already present is appended again.
            PyTestCase out{self.v};
            out.v.tags.push_back(args::str(tag, "tag"));
            return out;
          },
          "tag"_arg)
      .def(
          "with_weight",
          [](const PyTestCase& self, nb::handle w) {
            PyTestCase out{self.v};
            // The weight is stored as given, with no range check, per the docstring.
            out.v.weight = args::f64(w, "weight");
            return out;
          },
          "weight"_arg, "A copy with the weight replaced; any float is accepted.")
      .def(
          "with_metadata",
          [](const PyTestCase& self, nb::handle key, nb::handle value) {
            // Key and value are both converted before the copy is made. A bad argument therefore
            // raises with no copy built, and `key` errors come before `value` errors.
            std::string k = args::str(key, "key");
            std::string v = args::str(value, "value");
            PyTestCase out{self.v};
            // `insert_or_assign` replaces the value of an existing key instead of adding a second
            // entry.
            out.v.metadata.insert_or_assign(std::move(k), std::move(v));
            return out;
          },
          "key"_arg, "value"_arg)
      .def("__repr__", [](const PyTestCase& s) { return s.v.repr(); });

  // Verdicts are made only through the static constructors; no `__init__` is bound.
  record_class<PyEvalResult>(m, "EvalResult", "The verdict on one test case: passed or not, a score and a reason.")
      .def_static("pass_result", [] { return PyEvalResult{EvalResult::pass()}; })
      .def_static(
          "fail_result", [](nb::handle reason) { return PyEvalResult{EvalResult::fail(args::str(reason, "reason"))}; },
          "reason"_arg)
      .def_static(
          "partial",
          [](nb::handle score, nb::handle reason) {
            // The score is converted first, so a bad score is reported before a bad reason.
            // Clamping and the pass threshold are left to `EvalResult::partial`.
            const double s = args::f64(score, "score");
            return PyEvalResult{EvalResult::partial(s, args::str(reason, "reason"))};
          },
          "score"_arg, "reason"_arg,
          "Passes when score >= 0.5; the score is stored clamped to [0, 1] (NaN fails and stays NaN).")
      .def_prop_ro("score", [](const PyEvalResult& s) { return s.v.score; })
      .def_prop_ro("reason",
                   [](const PyEvalResult& s) -> nb::object {
                     // None when the verdict carries no reason, otherwise the reason text.
                     return s.v.reason ? nb::object(to_py_str(*s.v.reason)) : nb::none();
                   })
      .def("is_passed", [](const PyEvalResult& s) { return s.v.passed; })
      .def("__repr__", [](const PyEvalResult& s) { return s.v.repr(); });

  // A read-only view. Every property and method reads straight from the wrapped core stats.
  record_class<PySuiteStats>(m, "SuiteStats", "Statistics of a suite run.")
      .def_prop_ro("total", [](const PySuiteStats& s) { return s.v.total; })
      .def_prop_ro("passed", [](const PySuiteStats& s) { return s.v.passed; })
      .def_prop_ro("failed", [](const PySuiteStats& s) { return s.v.failed; })
      .def_prop_ro("duration_ms", [](const PySuiteStats& s) { return s.v.duration_ms; })
      .def_prop_ro("avg_score", [](const PySuiteStats& s) { return s.v.avg_score; })
      .def("pass_rate", [](const PySuiteStats& s) { return s.v.pass_rate; })
      .def("__repr__", [](const PySuiteStats& s) { return s.v.repr(); });

  record_class<PySuiteResult>(m, "SuiteResult", "The per-case outcomes of a suite run and their statistics.")
      .def_prop_ro("stats", [](const PySuiteResult& s) { return PySuiteStats{s.v.stats}; })
      .def("all_passed", [](const PySuiteResult& s) { return s.v.all_passed(); })
      .def("__repr__", [](const PySuiteResult& s) { return s.v.repr(); });
}

}  // namespace corvane::py
