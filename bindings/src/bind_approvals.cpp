// Registration group 19: human approval requests and decisions.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "convert.hpp"
#include "corvane/hitl/approval.hpp"
#include "groups.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using hitl::ApprovalRequest;
using hitl::ApprovalResult;
using hitl::ApprovalStatus;
using hitl::RiskLevel;

// Values only: the with_ methods return copies that keep the id and creation time.
struct PyRiskLevel { RiskLevel v; };
// Each wrapper holds one value of the library type in `v`; the bound methods read or copy it.
struct PyApprovalStatus { ApprovalStatus v; };
struct PyApprovalRequest { ApprovalRequest v; };
struct PyApprovalResult { ApprovalResult v; };

// Maps an empty optional to None and a present one to a Python str; used by both `description` and
// `reason`.
nb::object opt_py_str(const std::optional<std::string>& s) { return s ? nb::object(to_py_str(*s)) : nb::none(); }

}  // namespace

// Registers four value classes: two enums built only through static constructors, and two records
// whose changes always produce new wrapped copies.
void register_approvals(nb::module_& m) {
  // The four static constructors are the only way to obtain a RiskLevel from Python; `__repr__`
  // takes its text from hitl::risk_name.
  record_class<PyRiskLevel>(m, "RiskLevel", "How risky an operation awaiting approval is.")
      .def_static("low", [] { return PyRiskLevel{RiskLevel::Low}; })
      .def_static("medium", [] { return PyRiskLevel{RiskLevel::Medium}; })
      .def_static("high", [] { return PyRiskLevel{RiskLevel::High}; })
      .def_static("critical", [] { return PyRiskLevel{RiskLevel::Critical}; })
      .def("__repr__",
           [](const PyRiskLevel& s) { return "RiskLevel(" + std::string(hitl::risk_name(s.v)) + ")"; });

  // `pending` and `timed_out` make both `is_approved` and `is_denied` return False, so neither
  // predicate is the negation of the other.
  record_class<PyApprovalStatus>(m, "ApprovalStatus", "The state of an approval decision.")
      .def_static("pending", [] { return PyApprovalStatus{ApprovalStatus::Pending}; })
      .def_static("approved", [] { return PyApprovalStatus{ApprovalStatus::Approved}; })
      .def_static("denied", [] { return PyApprovalStatus{ApprovalStatus::Denied}; })
      .def_static("timed_out", [] { return PyApprovalStatus{ApprovalStatus::TimedOut}; })
      .def("is_approved", [](const PyApprovalStatus& s) { return s.v == ApprovalStatus::Approved; })
      .def("is_denied", [](const PyApprovalStatus& s) { return s.v == ApprovalStatus::Denied; })
      .def("__repr__",
           [](const PyApprovalStatus& s) { return "ApprovalStatus(" + std::string(hitl::status_name(s.v)) + ")"; });

  // Only `operation` and `description` are taken at construction; `risk_level` and `context` start
  // as ApprovalRequest::make leaves them and change only through the with_ copies.
  record_class<PyApprovalRequest>(m, "ApprovalRequest",
                                  "A request that a person confirm an operation, with a generated id "
                                  "(\"apr-<ms hex>-<4 hex digits>\"). The with_ methods return copies with the same id.")
      .def(
          "__init__",
          [](PyApprovalRequest* self, nb::handle operation, nb::handle description) {
            // Both arguments are converted before ApprovalRequest::make runs, so an argument of
            // the wrong type raises before any request exists.
            std::string op = args::str(operation, "operation");
            auto desc = args::opt_str(description, "description");
            ApprovalRequest r = ApprovalRequest::make(std::move(op));
            // Whatever description make produced is overwritten with the converted optional.
            r.description = std::move(desc);
            new (self) PyApprovalRequest{std::move(r)};
          },
          "operation"_arg, "description"_arg = nb::none())
      .def_prop_ro("id", [](const PyApprovalRequest& s) { return to_py_str(s.v.id); })
      .def_prop_ro("operation", [](const PyApprovalRequest& s) { return to_py_str(s.v.operation); })
      .def_prop_ro("risk_level", [](const PyApprovalRequest& s) { return PyRiskLevel{s.v.risk_level}; })
      .def_prop_ro("description", [](const PyApprovalRequest& s) { return opt_py_str(s.v.description); })
      .def(
          "with_description",
          [](const PyApprovalRequest& self, nb::handle d) {
            // The copy carries the original's id, risk level and context, and the original stays
            // unchanged.
            PyApprovalRequest out{self.v};
            out.v.description = args::str(d, "description");
            return out;
          },
          "description"_arg)
      .def(
          "with_risk_level",
          [](const PyApprovalRequest& self, nb::handle level) {
            PyApprovalRequest out{self.v};
            // args::instance raises unless `level` is a RiskLevel wrapper; its enum value is
            // copied into the new request.
            out.v.risk_level = args::instance<PyRiskLevel>(level, "level", "RiskLevel").v;
            return out;
          },
          "level"_arg)
      .def(
          "with_context",
          [](const PyApprovalRequest& self, nb::handle key, nb::handle value) {
            // Key and value are converted before the request is copied, so a bad argument fails
            // without copying anything.
            std::string k = args::str(key, "key");
            std::string v = args::str(value, "value");
            PyApprovalRequest out{self.v};
            // An existing key is replaced: with_context("env", "a") followed by
            // with_context("env", "b") leaves only "b" under "env".
            out.v.context.insert_or_assign(std::move(k), std::move(v));
            return out;
          },
          "key"_arg, "value"_arg)
      .def("__repr__", [](const PyApprovalRequest& s) { return s.v.repr(); });

  // Results come only from the three static constructors, which tie a request id to a status;
  // `is_approved` reads the result's own flag.
  record_class<PyApprovalResult>(m, "ApprovalResult", "The decision on one approval request.")
      .def_static(
          "approved",
          [](nb::handle id) { return PyApprovalResult{ApprovalResult::make_approved(args::str(id, "request_id"))}; },
          "request_id"_arg)
      .def_static(
          "denied",
          [](nb::handle id, nb::handle reason) {
            // The id is converted into a local first because the evaluation order of call
            // arguments is unspecified; when both arguments are bad, this makes `request_id` the
            // one reported.
            std::string i = args::str(id, "request_id");
            return PyApprovalResult{ApprovalResult::make_denied(std::move(i), args::str(reason, "reason"))};
          },
          "request_id"_arg, "reason"_arg)
      .def_static(
          "timed_out",
          [](nb::handle id) { return PyApprovalResult{ApprovalResult::make_timed_out(args::str(id, "request_id"))}; },
          "request_id"_arg)
      .def_prop_ro("request_id", [](const PyApprovalResult& s) { return to_py_str(s.v.request_id); })
      .def_prop_ro("status", [](const PyApprovalResult& s) { return PyApprovalStatus{s.v.status}; })
      .def_prop_ro("reason", [](const PyApprovalResult& s) { return opt_py_str(s.v.reason); })
      .def("is_approved", [](const PyApprovalResult& s) { return s.v.approved; })
      .def("__repr__", [](const PyApprovalResult& s) { return s.v.repr(); });
}

}  // namespace corvane::py
