// Registration group 26: automation task records.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "borrow.hpp"
#include "convert.hpp"
#include "corvane/automation/automation.hpp"
#include "groups.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using automation::AutomationBuilder;
using automation::AutomationConfig;
using automation::ScheduleConfig;
using automation::TaskContext;
using automation::TaskOutput;
using automation::TaskStatus;

// Value record for one of the five task states; the static factories below build it and the is_*
// methods compare against a single state.
struct PyTaskStatus { TaskStatus v; };
// Value record for an automation's schedule, made only through the cron, interval and once
// factories.
struct PyScheduleConfig { ScheduleConfig v; };
// Value record for an automation's configuration; the with_* methods and enabled copy it instead
// of editing it.
struct PyAutomationConfig { AutomationConfig v; };
// The one record whose methods change it in place (set_input, set_state).
struct PyTaskContext {
  // The task's inputs and state maps; set_input and set_state write into them in place.
  TaskContext v;
  // The flag guards every method that touches v: set_input and set_state take it exclusively,
  // while get_input, get_state and __repr__ take it shared, each for the whole call.
  BorrowFlag borrow;
};
// Value record for a task result; with_data and with_duration return modified copies.
struct PyTaskOutput { TaskOutput v; };
// Read-only view of one execution; every property converts a field to Python on each access.
struct PyExecutionRecord { automation::ExecutionRecord v; };
// Wraps the core builder, whose config is edited through copies so each Python call returns a
// fresh builder.
struct PyAutomationBuilder { AutomationBuilder v; };

// A null pointer means the key was absent and maps to None; otherwise the stored JSON value is
// converted to a new Python object.
nb::object json_or_none(const json::Value* v) { return v ? json_to_py(*v) : nb::none(); }

// Runs `change` on a copy of the builder's configuration and wraps the result.
template <class F>
PyAutomationBuilder changed(const PyAutomationBuilder& self, F change) {
  // Copying the builder first keeps the const source untouched, so the Python object the method
  // was called on is unchanged and only the copy's config is edited.
  PyAutomationBuilder out{self.v};
  change(out.v.config);
  return out;
}

// The same copy-then-edit scheme for a bare configuration: `self` is never modified, and the
// caller receives the edited copy.
template <class F>
PyAutomationConfig changed(const PyAutomationConfig& self, F change) {
  PyAutomationConfig out{self.v};
  change(out.v);
  return out;
}

}  // namespace

// Registers the six automation record classes on module `m`.
void register_automation(nb::module_& m) {
  // The repr prefixes the core's state name, for example "TaskStatus::" followed by
  // task_status_name(Pending).
  record_class<PyTaskStatus>(m, "AutomationTaskStatus", "The status of an automation task.")
      .def_static("pending", [] { return PyTaskStatus{TaskStatus::Pending}; })
      .def_static("running", [] { return PyTaskStatus{TaskStatus::Running}; })
      .def_static("completed", [] { return PyTaskStatus{TaskStatus::Completed}; })
      .def_static("failed", [] { return PyTaskStatus{TaskStatus::Failed}; })
      .def_static("cancelled", [] { return PyTaskStatus{TaskStatus::Cancelled}; })
      .def("is_pending", [](const PyTaskStatus& s) { return s.v == TaskStatus::Pending; })
      .def("is_running", [](const PyTaskStatus& s) { return s.v == TaskStatus::Running; })
      .def("is_completed", [](const PyTaskStatus& s) { return s.v == TaskStatus::Completed; })
      .def("is_failed", [](const PyTaskStatus& s) { return s.v == TaskStatus::Failed; })
      .def("__repr__",
           [](const PyTaskStatus& s) { return "TaskStatus::" + std::string(automation::task_status_name(s.v)); });

  // Each factory converts its argument with args, so a wrong type raises with the parameter name.
  // The cron text is stored exactly as given.
  record_class<PyScheduleConfig>(m, "AutomationScheduleConfig",
                                 "When an automation runs: a cron text (not validated), an interval in seconds, or "
                                 "once.")
      .def_static(
          "cron", [](nb::handle e) { return PyScheduleConfig{ScheduleConfig::cron(args::str(e, "expression"))}; },
          "expression"_arg)
      .def_static(
          "interval", [](nb::handle s) { return PyScheduleConfig{ScheduleConfig::interval(args::u64(s, "seconds"))}; },
          "seconds"_arg)
      .def_static("once", [] { return PyScheduleConfig{ScheduleConfig::once()}; })
      .def("__repr__", [](const PyScheduleConfig& s) { return s.v.repr(); });

  // Every property returns a converted copy. Every setter converts its argument before calling
  // changed, so a bad argument raises before any copy is made.
  record_class<PyAutomationConfig>(m, "AutomationConfig",
                                   "The configuration of an automation task. Every method returns a new "
                                   "configuration.")
      .def(
          "__init__",
          [](PyAutomationConfig* self, nb::handle id, nb::handle name) {
            // Converting id in its own statement fixes the order of conversion: C++ leaves the
            // order of argument evaluation unspecified, and this way a bad id is reported before a
            // bad name.
            std::string i = args::str(id, "id");
            new (self) PyAutomationConfig{AutomationConfig::make(std::move(i), args::str(name, "name"))};
          },
          "id"_arg, "name"_arg)
      .def_prop_ro("id", [](const PyAutomationConfig& s) { return to_py_str(s.v.id); })
      .def_prop_ro("name", [](const PyAutomationConfig& s) { return to_py_str(s.v.name); })
      .def_prop_ro("description", [](const PyAutomationConfig& s) { return to_py_str(s.v.description); })
      .def_prop_ro("tags",
                   [](const PyAutomationConfig& s) {
                     // A new list is built on each access, so appending to it in Python does not
                     // change the configuration's tags.
                     nb::list out;
                     for (const auto& t : s.v.tags) out.append(to_py_str(t));
                     return out;
                   })
      .def_prop_ro("is_enabled", [](const PyAutomationConfig& s) { return s.v.enabled; })
      .def_prop_ro("max_retries", [](const PyAutomationConfig& s) { return s.v.max_retries; })
      .def_prop_ro("timeout_secs", [](const PyAutomationConfig& s) { return s.v.timeout_secs; })
      .def(
          "enabled",
          [](const PyAutomationConfig& self, nb::handle e) {
            // The argument is converted outside the lambda, so a conversion error is raised before
            // changed copies anything.
            const bool b = args::boolean(e, "enabled");
            return changed(self, [&](AutomationConfig& c) { c.enabled = b; });
          },
          "enabled"_arg)
      .def(
          "with_description",
          [](const PyAutomationConfig& self, nb::handle d) {
            // The string is moved into the copy's description, which is safe because s is not used
            // again after the lambda runs.
            std::string s = args::str(d, "description");
            return changed(self, [&](AutomationConfig& c) { c.description = std::move(s); });
          },
          "description"_arg)
      .def(
          "with_tag",
          [](const PyAutomationConfig& self, nb::handle t) {
            // Tags are appended without deduplication, so calling with_tag twice with "a" leaves
            // two "a" entries.
            std::string s = args::str(t, "tag");
            return changed(self, [&](AutomationConfig& c) { c.tags.push_back(std::move(s)); });
          },
          "tag"_arg)
      .def(
          "with_retries",
          [](const PyAutomationConfig& self, nb::handle n) {
            // args::u32 enforces the unsigned 32-bit range of max_retries before the copy is made.
            const std::uint32_t v = args::u32(n, "max_retries");
            return changed(self, [&](AutomationConfig& c) { c.max_retries = v; });
          },
          "max_retries"_arg)
      .def(
          "with_timeout",
          [](const PyAutomationConfig& self, nb::handle n) {
            // The value is read as u64 so that it matches the width of timeout_secs.
            const std::uint64_t v = args::u64(n, "timeout_secs");
            return changed(self, [&](AutomationConfig& c) { c.timeout_secs = v; });
          },
          "timeout_secs"_arg)
      .def(
          "with_schedule",
          [](const PyAutomationConfig& self, nb::handle s) {
            // args::instance accepts only an AutomationScheduleConfig and names that class in its
            // error. sc refers to the Python object's stored value for the duration of the call,
            // and the assignment copies it into the new configuration.
            const ScheduleConfig& sc = args::instance<PyScheduleConfig>(s, "schedule", "AutomationScheduleConfig").v;
            return changed(self, [&](AutomationConfig& c) { c.schedule = sc; });
          },
          "schedule"_arg)
      .def("__repr__", [](const PyAutomationConfig& s) { return s.v.repr(); });

  // The only mutable record in this group: each write replaces a key's JSON value, and each read
  // converts the stored value back to Python.
  record_class<PyTaskContext>(m, "AutomationTaskContext",
                              "Inputs and state of one task run. set_input and set_state change this object.")
      .def(nb::init<>())
      .def(
          "set_input",
          [](PyTaskContext& self, nb::handle key, nb::handle value) {
            // The exclusive guard is taken before the key and value are converted, so it covers
            // the entire update.
            auto g = self.borrow.exclusive();
            std::string k = args::str(key, "key");
            json::Value v = py_to_json(value);
            // insert_or_assign overwrites an existing key, so set_input("k", 1) followed by
            // set_input("k", 2) leaves 2 stored.
            self.v.inputs.insert_or_assign(std::move(k), std::move(v));
          },
          "key"_arg, "value"_arg, "Stores the JSON form of `value` under `key`, replacing an earlier value.")
      .def(
          "set_state",
          [](PyTaskContext& self, nb::handle key, nb::handle value) {
            // Same scheme as set_input, but it writes to the state map instead of the inputs map.
            auto g = self.borrow.exclusive();
            std::string k = args::str(key, "key");
            json::Value v = py_to_json(value);
            self.v.state.insert_or_assign(std::move(k), std::move(v));
          },
          "key"_arg, "value"_arg, "Stores the JSON form of `value` under `key`, replacing an earlier value.")
      .def(
          "get_input",
          [](const PyTaskContext& self, nb::handle key) {
            // A shared guard is enough here because the lookup only reads the inputs map.
            auto g = self.borrow.shared();
            return json_or_none(self.v.get_input(args::str(key, "key")));
          },
          "key"_arg, "The stored input converted to Python, or None.")
      .def(
          "get_state",
          [](const PyTaskContext& self, nb::handle key) {
            // Reads the state map under a shared guard; a missing key yields None.
            auto g = self.borrow.shared();
            return json_or_none(self.v.get_state(args::str(key, "key")));
          },
          "key"_arg, "The stored state value converted to Python, or None.")
      .def("__repr__", [](const PyTaskContext& self) {
        // __repr__ reads both maps, so it takes the shared guard as well.
        auto g = self.borrow.shared();
        return self.v.repr();
      });

  // success and failure differ only in the success flag passed to the core. data and duration_ms
  // are optional and read back as None when unset.
  record_class<PyTaskOutput>(m, "AutomationTaskOutput",
                             "The output of one task run. with_data and with_duration return copies.")
      .def_static(
          "success", [](nb::handle msg) { return PyTaskOutput{TaskOutput::make_success(args::str(msg, "message"))}; },
          "message"_arg)
      .def_static(
          "failure", [](nb::handle msg) { return PyTaskOutput{TaskOutput::make_failure(args::str(msg, "message"))}; },
          "message"_arg)
      .def(
          "with_data",
          [](const PyTaskOutput& self, nb::handle data) { return PyTaskOutput{self.v.with_data(py_to_json(data))}; },
          "data"_arg)
      .def(
          "with_duration",
          [](const PyTaskOutput& self, nb::handle ms) {
            // The output is copied so the original keeps its duration; for example,
            // with_duration(120) on an output without a duration gives a copy whose duration_ms
            // reads 120.
            PyTaskOutput out{self.v};
            out.v.duration_ms = args::u64(ms, "duration_ms");
            return out;
          },
          "duration_ms"_arg)
      .def_prop_ro("is_success", [](const PyTaskOutput& s) { return s.v.success; })
      .def_prop_ro("message", [](const PyTaskOutput& s) { return to_py_str(s.v.message); })
      .def_prop_ro("data", [](const PyTaskOutput& s) { return s.v.data ? json_to_py(*s.v.data) : nb::none(); })
      .def_prop_ro("duration_ms",
                   [](const PyTaskOutput& s) -> nb::object {
                     // An unset duration reads as None. Otherwise the value becomes a Python int.
                     return s.v.duration_ms ? nb::int_(*s.v.duration_ms) : nb::none();
                   })
      .def("__repr__", [](const PyTaskOutput& s) { return s.v.repr(); });

  // Every property converts on access; status wraps the raw state in a new AutomationTaskStatus.
  record_class<PyExecutionRecord>(m, "ExecutionRecord", "The record of one task execution.")
      .def_prop_ro("execution_id", [](const PyExecutionRecord& s) { return to_py_str(s.v.execution_id); })
      .def_prop_ro("task_id", [](const PyExecutionRecord& s) { return to_py_str(s.v.task_id); })
      .def_prop_ro("status", [](const PyExecutionRecord& s) { return PyTaskStatus{s.v.status}; })
      .def_prop_ro("started_at", [](const PyExecutionRecord& s) { return s.v.started_at; })
      .def_prop_ro("ended_at",
                   [](const PyExecutionRecord& s) -> nb::object {
                     // An unset end time reads as None, as for an execution that has not finished.
                     return s.v.ended_at ? nb::int_(*s.v.ended_at) : nb::none();
                   })
      .def_prop_ro("output",
                   [](const PyExecutionRecord& s) -> nb::object {
                     // The stored output is copied into a new AutomationTaskOutput on each access,
                     // so changes made through that object do not reach the record.
                     return s.v.output ? nb::cast(PyTaskOutput{*s.v.output}) : nb::none();
                   })
      .def("__repr__", [](const PyExecutionRecord& s) { return s.v.repr(); });

  // Setters that touch only config fields go through changed. Schedule setters call the core
  // builder's methods, which return the new builder.
  record_class<PyAutomationBuilder>(m, "AutomationBuilder",
                                    "Builds an AutomationConfig step by step. Every method returns a new builder.")
      .def(
          "__init__",
          [](PyAutomationBuilder* self, nb::handle id) {
            // The core builder is seeded with the converted id only; build() later copies whatever
            // config has accumulated.
            new (self) PyAutomationBuilder{AutomationBuilder::make(args::str(id, "id"))};
          },
          "id"_arg)
      .def(
          "name",
          [](const PyAutomationBuilder& self, nb::handle n) {
            // Conversion happens before the copy, as in the other setters.
            std::string s = args::str(n, "name");
            return changed(self, [&](AutomationConfig& c) { c.name = std::move(s); });
          },
          "name"_arg)
      .def(
          "description",
          [](const PyAutomationBuilder& self, nb::handle d) {
            std::string s = args::str(d, "description");
            return changed(self, [&](AutomationConfig& c) { c.description = std::move(s); });
          },
          "description"_arg)
      .def(
          "cron",
          [](const PyAutomationBuilder& self, nb::handle e) {
            // The core builder's schedule method returns a new builder, which is wrapped as is.
            return PyAutomationBuilder{self.v.schedule(ScheduleConfig::cron(args::str(e, "expression")))};
          },
          "expression"_arg, "Runs on a cron text, stored as given without validation.")
      .def(
          "every_seconds",
          [](const PyAutomationBuilder& self, nb::handle n) {
            // The seconds argument is passed straight through to the core as an interval schedule.
            return PyAutomationBuilder{self.v.every_seconds(args::u64(n, "seconds"))};
          },
          "seconds"_arg)
      .def(
          "every_minutes",
          [](const PyAutomationBuilder& self, nb::handle n) {
            // For example, every_minutes(2) gives a 120-second interval.
            return PyAutomationBuilder{self.v.every_minutes(args::u64(n, "minutes"))};
          },
          "minutes"_arg, "An interval of minutes x 60 seconds (saturating at the largest interval).")
      .def(
          "every_hours",
          [](const PyAutomationBuilder& self, nb::handle n) {
            // For example, every_hours(2) gives a 7200-second interval.
            return PyAutomationBuilder{self.v.every_hours(args::u64(n, "hours"))};
          },
          "hours"_arg, "An interval of hours x 3600 seconds (saturating at the largest interval).")
      .def(
          "retries",
          [](const PyAutomationBuilder& self, nb::handle n) {
            // Sets the same max_retries field as AutomationConfig.with_retries, through a copy.
            const std::uint32_t v = args::u32(n, "max_retries");
            return changed(self, [&](AutomationConfig& c) { c.max_retries = v; });
          },
          "max_retries"_arg)
      .def(
          "timeout",
          [](const PyAutomationBuilder& self, nb::handle n) {
            // Sets the same timeout_secs field as AutomationConfig.with_timeout, through a copy.
            const std::uint64_t v = args::u64(n, "timeout_secs");
            return changed(self, [&](AutomationConfig& c) { c.timeout_secs = v; });
          },
          "timeout_secs"_arg)
      .def("build", [](const PyAutomationBuilder& self) { return PyAutomationConfig{self.v.config}; })
      .def("__repr__", [](const PyAutomationBuilder& self) { return "AutomationBuilder(id='" + self.v.config.id + "')"; });
}

}  // namespace corvane::py
