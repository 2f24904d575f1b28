// Registration group 17: the in-process tracer with its spans, and the metrics
// collector.
#include <Python.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "borrow.hpp"
#include "convert.hpp"
#include "corvane/observability/metrics.hpp"
#include "corvane/observability/span.hpp"
#include "corvane/observability/tracer.hpp"
#include "groups.hpp"
#include "quote.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
namespace tm = observability;

struct PySpanKind {
  tm::SpanKind v;
};
struct PySpanStatus {
  tm::SpanStatus v;
};
struct PySpanContext {
  tm::SpanContext v;
};
// The borrow flag guards the span's value while methods read (shared) or change (exclusive) it.
struct PySpan {
  tm::Span v;
  BorrowFlag borrow;
};
// The core tracer is internally synchronised and never re-enters Python, so the
// Python object needs no borrow flag.
struct PyTracer {
  explicit PyTracer(std::string service) : v(std::move(service)) {}
  tm::Tracer v;
};
struct PyMetricValue {
  tm::MetricValue v;
};
struct PyMetricsCollector {
  tm::MetricsCollector v;
};

// An error status carries its message, quoted, for example Error("timeout").
std::string status_text(const tm::SpanStatus& s) {
  switch (s.code) {
    case tm::SpanStatus::Code::Unset: return "Unset";
    case tm::SpanStatus::Code::Ok: return "Ok";
    case tm::SpanStatus::Code::Error: return "Error(" + debug_quoted(s.message) + ")";
  }
  // Reached only for a code outside the three listed.
  return "Unset";
}

// Attribute values: str, then int (bool included, True is 1), then anything with a
// float conversion (non-finite gives null); everything else is stored as null.
json::Value attribute_value(nb::handle h) {
  PyObject* o = h.ptr();
  if (PyUnicode_Check(o)) return json::Value(std::string(str_view(o)));
  if (PyLong_Check(o)) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (!overflow) {
      // -1 is also a valid result, so only a pending error marks a failure.
      if (n == -1 && PyErr_Occurred()) throw nb::python_error();
      // Negative numbers are stored as signed, and the rest as unsigned.
      return n < 0 ? json::Value(static_cast<std::int64_t>(n)) : json::Value(static_cast<std::uint64_t>(n));
    }
    if (overflow > 0) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(o);
      if (!PyErr_Occurred()) return json::Value(static_cast<std::uint64_t>(u));
      // Too large even for unsigned. The error is cleared and the int is read as a float below.
      PyErr_Clear();
    }
  }
  // Any int that did not fit either integer type is converted to a float here, not discarded.
  if (PyFloat_Check(o) || PyLong_Check(o) || (Py_TYPE(o)->tp_as_number && Py_TYPE(o)->tp_as_number->nb_float)) {
    const double d = PyFloat_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return json::Value(nullptr);
    }
    return std::isfinite(d) ? json::Value(d) : json::Value(nullptr);
  }
  return json::Value(nullptr);
}

// A sequence of floats; a str is refused rather than read as characters.
std::vector<double> f64_list(nb::handle h, const char* name) { return args::list_of(h, name, args::f64); }

// A str argument as a view into the object's cached UTF-8 form (no copy): the hot
// metric updates only look the name up.
std::string_view str_view_arg(nb::handle h, const char* name) {
  // The view points into the str object's own UTF-8 buffer and stays valid only while the caller's
  // argument object lives. Encoding fails for strings with lone surrogates, and that error is
  // reported against the argument.
  if (!PyUnicode_Check(h.ptr())) {
    raise_type_error(std::string("argument '") + name + "': " + conversion_message(h.ptr(), "str"));
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
  if (!data) reraise_for_argument(name);
  return std::string_view(data, static_cast<std::size_t>(size));
}

// An unsigned amount; exact small ints skip the general index conversion.
std::uint64_t amount_arg(nb::handle h, const char* name) {
  // An exact int from 0 up to the long long maximum returns at once. A negative value, a larger
  // int or an int subclass goes through args::u64, which applies the full checks.
  if (PyLong_CheckExact(h.ptr())) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
    if (!overflow && n >= 0) return static_cast<std::uint64_t>(n);
  }
  return args::u64(h, name);
}

nb::object opt_u64_to_py(const std::optional<std::uint64_t>& v) { return v ? nb::object(nb::int_(*v)) : nb::none(); }

}  // namespace

void register_tracing(nb::module_& m) {
  auto kind = record_class<PySpanKind>(m, "SpanKind", "The role of a span's operation. Made only by the static constructors.");
  for (auto [name, k] : {std::pair{"internal", tm::SpanKind::Internal}, std::pair{"server", tm::SpanKind::Server},
                         std::pair{"client", tm::SpanKind::Client}, std::pair{"producer", tm::SpanKind::Producer},
                         std::pair{"consumer", tm::SpanKind::Consumer}}) {
    // Structured bindings cannot be captured by a lambda before C++20, hence the init-capture.
    kind.def_static(name, [k = k] { return PySpanKind{k}; });
  }
  kind.def("__repr__", [](const PySpanKind& k) { return std::string("SpanKind(") + tm::span_kind_name(k.v) + ")"; });

  record_class<PySpanStatus>(m, "SpanStatus", "The outcome of a span: unset, ok, or an error with a message.")
      .def_static("ok", [] { return PySpanStatus{tm::SpanStatus::ok()}; })
      .def_static(
          "error", [](nb::handle message) { return PySpanStatus{tm::SpanStatus::error(args::str(message, "message"))}; },
          "message"_arg)
      .def_static("unset", [] { return PySpanStatus{tm::SpanStatus::unset()}; })
      .def("__repr__", [](const PySpanStatus& s) { return "SpanStatus(" + status_text(s.v) + ")"; });

  record_class<PySpanContext>(m, "SpanContext", "The trace and span ids of a span, and its parent's span id.")
      .def_prop_ro("trace_id", [](const PySpanContext& c) { return to_py_str(c.v.trace_id); })
      .def_prop_ro("span_id", [](const PySpanContext& c) { return to_py_str(c.v.span_id); })
      .def_prop_ro("parent_span_id",
                   [](const PySpanContext& c) -> nb::object {
                     return c.v.parent_span_id ? nb::object(to_py_str(*c.v.parent_span_id)) : nb::none();
                   })
      .def("__repr__", [](const PySpanContext& c) {
        return "SpanContext(trace_id=" + single_quoted(c.v.trace_id) + ", span_id=" + single_quoted(c.v.span_id) + ")";
      });

  record_class<PySpan>(m, "Span", "A named, timed operation. Made by Tracer.start_span; recorded with Tracer.record_span.")
      .def(
          "end",
          [](PySpan& s) {
            auto g = s.borrow.exclusive();
            s.v.end();
          },
          "Closes the span now; calling it again moves the end time.")
      .def(
          "set_status",
          [](PySpan& s, nb::handle status) {
            // The status is read and copied before the span is locked.
            tm::SpanStatus st = args::instance<PySpanStatus>(status, "status", "SpanStatus").v;
            auto g = s.borrow.exclusive();
            s.v.set_status(std::move(st));
          },
          "status"_arg, "Replaces the span's status.")
      .def(
          "set_attribute",
          [](PySpan& s, nb::handle key, nb::handle value) {
            // Both conversions happen before the exclusive borrow. attribute_value may run a
            // __float__ method, and that Python code then runs while the span is not locked.
            std::string k = args::str(key, "key");
            json::Value v = attribute_value(value);
            auto g = s.borrow.exclusive();
            s.v.set_attribute(std::move(k), std::move(v));
          },
          "key"_arg, "value"_arg,
          "Sets an attribute: str, int (bool as 0 or 1) and float values are kept; anything else is stored as null.")
      .def_prop_ro("name",
                   [](const PySpan& s) {
                     auto g = s.borrow.shared();
                     return to_py_str(s.v.name);
                   })
      .def_prop_ro("kind",
                   [](const PySpan& s) {
                     auto g = s.borrow.shared();
                     return PySpanKind{s.v.kind};
                   })
      .def_prop_ro("status",
                   [](const PySpan& s) {
                     auto g = s.borrow.shared();
                     return PySpanStatus{s.v.status};
                   })
      .def_prop_ro("context",
                   [](const PySpan& s) {
                     auto g = s.borrow.shared();
                     return PySpanContext{s.v.context};
                   })
      .def_prop_ro("start_time_us",
                   [](const PySpan& s) {
                     auto g = s.borrow.shared();
                     return nb::int_(s.v.start_time_us);
                   })
      .def_prop_ro("end_time_us",
                   [](const PySpan& s) {
                     auto g = s.borrow.shared();
                     return opt_u64_to_py(s.v.end_time_us);
                   })
      .def("__repr__", [](const PySpan& s) {
        auto g = s.borrow.shared();
        return "Span(name=" + single_quoted(s.v.name) + ", status=" + status_text(s.v.status) + ")";
      });

  record_class<PyTracer>(m, "Tracer", "An in-process span recorder; recorded spans stay in memory until cleared.")
      .def(
          "__init__",
          [](PyTracer* self, nb::handle service_name) {
            // The service name is "default" when none is given.
            new (self) PyTracer(args::given(service_name) ? args::str(service_name, "service_name") : std::string("default"));
          },
          "service_name"_arg = nb::none())
      .def(
          "start_span",
          [](const PyTracer& t, nb::handle name) { return PySpan{t.v.start_span(args::str(name, "name")), {}}; },
          "name"_arg, "A new started root span (kind internal, status unset); it is not recorded.")
      .def(
          "record_span",
          [](PyTracer& t, nb::handle span) {
            const PySpan& s = args::instance<PySpan>(span, "span", "Span");
            // A shared borrow is enough while the tracer copies the span.
            auto g = s.borrow.shared();
            t.v.record_span(s.v);
          },
          "span"_arg, "Stores a copy of the span as it is now; later changes to the span do not reach it.")
      .def(
          "spans",
          [](const PyTracer& t) {
            // A copy of the recorded spans; each one is wrapped with its own borrow flag.
            std::vector<tm::Span> spans = t.v.spans();
            nb::list out;
            for (auto& s : spans) out.append(nb::cast(PySpan{std::move(s), {}}));
            return out;
          },
          "Copies of the recorded spans, in recording order.")
      .def("span_count", [](const PyTracer& t) { return t.v.span_count(); }, "The number of recorded spans.")
      .def("clear_spans", [](PyTracer& t) { t.v.clear_spans(); }, "Forgets every recorded span.")
      .def("__repr__", [](const PyTracer& t) {
        return "Tracer(service=" + single_quoted(t.v.service_name()) + ", spans=" + std::to_string(t.v.span_count()) + ")";
      });

  record_class<PyMetricValue>(m, "MetricValue", "A stand-alone metric value: a counter, a gauge or a histogram.")
      .def_static(
          "counter", [](nb::handle value) { return PyMetricValue{tm::MetricValue::counter(args::u64(value, "value"))}; },
          "value"_arg)
      .def_static(
          "gauge", [](nb::handle value) { return PyMetricValue{tm::MetricValue::gauge(args::f64(value, "value"))}; },
          "value"_arg)
      .def_static(
          "histogram",
          [](nb::handle values) {
            std::vector<double> xs = f64_list(values, "values");
            tm::HistogramData h;
            // Values are observed in list order; an empty list gives an empty histogram.
            for (double x : xs) h.observe(x);
            return PyMetricValue{tm::MetricValue{std::move(h)}};
          },
          "values"_arg, "A histogram into which every value of the list is observed in order.")
      .def("__repr__", [](const PyMetricValue& v) { return "MetricValue(" + v.v.debug() + ")"; });

  record_class<PyMetricsCollector>(m, "MetricsCollector", "Named counters, gauges and histograms kept in memory.")
      .def(nb::init<>())
      .def(
          "increment",
          [](PyMetricsCollector& c, nb::handle name, nb::handle value) {
            // Both arguments are converted before the table is touched: a negative
            // value changes nothing.
            std::string_view n = str_view_arg(name, "name");
            // A negative value raises here, before increment runs, so the counter is never
            // touched.
            const std::uint64_t amount = amount_arg(value, "value");
            c.v.increment(n, amount);
          },
          "name"_arg, "value"_arg, "Adds `value` to the counter `name` (created at 0); other kinds stay unchanged.")
      .def(
          "gauge",
          [](PyMetricsCollector& c, nb::handle name, nb::handle value) {
            std::string_view n = str_view_arg(name, "name");
            // The value is converted before gauge runs; a non-number raises and leaves the
            // collector unchanged.
            c.v.gauge(n, args::f64(value, "value"));
          },
          "name"_arg, "value"_arg, "Sets `name` to a gauge of `value`, whatever it held before.")
      .def(
          "record_histogram",
          [](PyMetricsCollector& c, nb::handle name, nb::handle value) {
            std::string_view n = str_view_arg(name, "name");
            c.v.record_histogram(n, args::f64(value, "value"));
          },
          "name"_arg, "value"_arg, "Observes `value` in the histogram `name` (created when missing); other kinds stay unchanged.")
      .def(
          "get_counter",
          [](const PyMetricsCollector& c, nb::handle name) { return opt_u64_to_py(c.v.counter_value(str_view_arg(name, "name"))); },
          "name"_arg, "The counter's value, or None when `name` is missing or not a counter.")
      .def(
          "get_gauge",
          [](const PyMetricsCollector& c, nb::handle name) -> nb::object {
            auto g = c.v.gauge_value(str_view_arg(name, "name"));
            // A gauge reads back as a Python float, and anything else as None.
            return g ? nb::object(nb::float_(*g)) : nb::none();
          },
          "name"_arg, "The gauge's value, or None when `name` is missing or not a gauge.")
      .def("__repr__", [](const PyMetricsCollector&) { return std::string("MetricsCollector()"); });
}

}  // namespace corvane::py
