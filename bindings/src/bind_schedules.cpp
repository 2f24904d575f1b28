// Registration group 21: cron, interval and one-shot schedules.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "convert.hpp"
#include "corvane/scheduler/schedule.hpp"
#include "groups.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using scheduler::CronSchedule;
using scheduler::IntervalSchedule;
using scheduler::JobStatus;
using scheduler::OnceSchedule;
using scheduler::ScheduleType;

// Schedules are values fixed at construction; the with_ methods return copies.
struct PyScheduleType { ScheduleType v; };
// Every wrapper here holds its value directly. The with_ methods copy the whole wrapper, and only
// next_run and should_run read the current clock.
struct PyJobStatus { JobStatus v; };
struct PyOnceSchedule { OnceSchedule v; };
struct PyIntervalSchedule { IntervalSchedule v; };
struct PyCronSchedule { CronSchedule v; };

// Maps an empty result, for example when no further run is due, to None. Any other value becomes a
// Python int.
nb::object opt_u64(const std::optional<std::uint64_t>& v) { return v ? nb::int_(*v) : nb::none(); }

// Reads the value as an unsigned 64-bit integer, then limits it to one byte. For example, 23 gives
// 23, and 256 raises OverflowError.
std::uint8_t u8_arg(nb::handle h, const char* name) {
  const std::uint64_t v = args::u64(h, name);
  if (v > 255) raise(PyExc_OverflowError, std::string("argument '") + name + "': int too big to convert");
  return static_cast<std::uint8_t>(v);
}

}  // namespace

void register_schedules(nb::module_& m) {
  // Has no __init__; its values come only from the static methods below.
  record_class<PyScheduleType>(m, "ScheduleType", "The kind of a schedule.")
      .def_static("once", [] { return PyScheduleType{ScheduleType::Once}; })
      .def_static("interval", [] { return PyScheduleType{ScheduleType::Interval}; })
      .def_static("cron", [] { return PyScheduleType{ScheduleType::Cron}; })
      .def("__repr__", [](const PyScheduleType& self) {
        // The name comes from scheduler::schedule_type_name, for example "ScheduleType(...)"
        // wrapped around that name.
        return "ScheduleType(" + std::string(scheduler::schedule_type_name(self.v)) + ")";
      });

  // Like ScheduleType, it is built only through its six static methods.
  record_class<PyJobStatus>(m, "JobStatus", "The status of a scheduled job.")
      .def_static("pending", [] { return PyJobStatus{JobStatus::Pending}; })
      .def_static("running", [] { return PyJobStatus{JobStatus::Running}; })
      .def_static("completed", [] { return PyJobStatus{JobStatus::Completed}; })
      .def_static("failed", [] { return PyJobStatus{JobStatus::Failed}; })
      .def_static("cancelled", [] { return PyJobStatus{JobStatus::Cancelled}; })
      .def_static("paused", [] { return PyJobStatus{JobStatus::Paused}; })
      .def("__repr__", [](const PyJobStatus& self) {
        return "JobStatus(" + std::string(scheduler::job_status_name(self.v)) + ")";
      });

  record_class<PyOnceSchedule>(m, "OnceSchedule",
                               "One point in time, in milliseconds since the Unix epoch (UTC).")
      .def_static(
          "at", [](nb::handle ts) { return PyOnceSchedule{OnceSchedule::at(args::u64(ts, "timestamp_ms"))}; },
          "timestamp_ms"_arg)
      .def_static("now", [] { return PyOnceSchedule{OnceSchedule::now()}; })
      .def_static(
          "after_secs",
          [](nb::handle secs) {
            // Seconds are turned into milliseconds through scheduler::saturating_mul. For example,
            // secs=90 gives 90000 ms from now.
            return PyOnceSchedule{OnceSchedule::after(scheduler::saturating_mul(args::u64(secs, "secs"), 1000))};
          },
          "secs"_arg, "Due `secs` seconds from now (a time past the clock's range saturates).")
      .def("next_run", [](const PyOnceSchedule& self) { return opt_u64(self.v.next_run()); })
      .def("should_run", [](const PyOnceSchedule& self) { return self.v.should_run_at(scheduler::now_millis()); })
      .def("is_exhausted", [](const PyOnceSchedule& self) { return self.v.executed; })
      .def("__repr__", [](const PyOnceSchedule& self) { return self.v.repr(); });

  record_class<PyIntervalSchedule>(m, "IntervalSchedule",
                                   "A fixed interval, due at once unless an initial delay is set. Intervals whose "
                                   "milliseconds exceed 64 bits saturate.")
      .def_static(
          "from_secs", [](nb::handle n) { return PyIntervalSchedule{IntervalSchedule::from_secs(args::u64(n, "secs"))}; },
          "secs"_arg)
      .def_static(
          "from_mins", [](nb::handle n) { return PyIntervalSchedule{IntervalSchedule::from_mins(args::u64(n, "mins"))}; },
          "mins"_arg)
      .def_static(
          "from_hours",
          [](nb::handle n) { return PyIntervalSchedule{IntervalSchedule::from_hours(args::u64(n, "hours"))}; },
          "hours"_arg)
      .def(
          "with_initial_delay_secs",
          [](const PyIntervalSchedule& self, nb::handle secs) {
            // Uses the same seconds-to-milliseconds conversion as OnceSchedule.after_secs, and
            // builds a new schedule instead of changing this one.
            return PyIntervalSchedule{
                self.v.with_initial_delay(scheduler::saturating_mul(args::u64(secs, "secs"), 1000))};
          },
          "secs"_arg, "A copy whose first run is `secs` seconds from now.")
      .def(
          "with_max_runs",
          [](const PyIntervalSchedule& self, nb::handle max) {
            // Copies the schedule, then replaces the run limit only in the copy.
            PyIntervalSchedule out{self.v};
            out.v.max_runs = args::u64(max, "max");
            return out;
          },
          "max"_arg)
      .def("next_run", [](const PyIntervalSchedule& self) { return opt_u64(self.v.next_run()); })
      .def("should_run",
           [](const PyIntervalSchedule& self) { return self.v.should_run_at(scheduler::now_millis()); })
      .def("run_count", [](const PyIntervalSchedule& self) { return self.v.run_count; })
      .def("__repr__", [](const PyIntervalSchedule& self) { return self.v.repr(); });

  // The next run is fixed when the schedule is built, not when should_run is called.
  record_class<PyCronSchedule>(m, "CronSchedule",
                               "A five-field cron expression (minute hour day-of-month month day-of-week) on the "
                               "schedule's own 365-day calendar of 30-day months. The next run is computed once, "
                               "at construction; an invalid expression never runs.")
      .def(
          "__init__",
          [](PyCronSchedule* self, nb::handle expr) {
            // An expression that does not parse raises nothing here. is_valid() reports it
            // afterwards.
            new (self) PyCronSchedule{CronSchedule::make(args::str(expr, "expression"))};
          },
          "expression"_arg)
      .def_static("every_minute", [] { return PyCronSchedule{CronSchedule::every_minute()}; })
      .def_static("hourly", [] { return PyCronSchedule{CronSchedule::hourly()}; })
      .def_static("daily", [] { return PyCronSchedule{CronSchedule::daily()}; })
      .def_static("weekly", [] { return PyCronSchedule{CronSchedule::weekly()}; })
      .def_static("monthly", [] { return PyCronSchedule{CronSchedule::monthly()}; })
      .def_static(
          "daily_at", [](nb::handle hour) { return PyCronSchedule{CronSchedule::daily_at(u8_arg(hour, "hour"))}; },
          "hour"_arg, "Every day at the start of `hour` (0-255; hours past 23 mean 23).")
      .def_prop_ro("expression", [](const PyCronSchedule& self) { return to_py_str(self.v.expression); })
      .def("is_valid", [](const PyCronSchedule& self) { return self.v.is_valid(); })
      .def("next_run", [](const PyCronSchedule& self) { return opt_u64(self.v.next_run()); })
      .def("should_run", [](const PyCronSchedule& self) { return self.v.should_run_at(scheduler::now_millis()); })
      .def(
          "with_max_runs",
          [](const PyCronSchedule& self, nb::handle max) {
            // Copies the schedule, then sets the limit on the copy only, as
            // IntervalSchedule.with_max_runs does.
            PyCronSchedule out{self.v};
            out.v.max_runs = args::u64(max, "max");
            return out;
          },
          "max"_arg)
      .def("__repr__", [](const PyCronSchedule& self) { return self.v.repr(); });
}

}  // namespace corvane::py
