// Test probes for the library's log facility: a receiver that keeps every span in
// memory, installed and read through ctypes (tests/test_agent_spans.py). Not part of
// the module's API; the library itself never installs a receiver.
#include <Python.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "convert.hpp"
#include "corvane/log/log.hpp"

namespace corvane::py::log_probes {
namespace {

namespace nb = nanobind;

struct Recorded {
  std::uint64_t id = 0;
  std::uint64_t parent = 0;
  std::string name, target, level;
  std::vector<corvane::log::Field> fields;
  bool closed = false;
};

class Collector final : public corvane::log::Receiver {
 public:
  bool enabled(std::string_view, corvane::log::Level) const override { return true; }
  void on_open(const corvane::log::SpanMeta& meta, const std::vector<corvane::log::Field>& fields) override {
    std::lock_guard<std::mutex> l(m_);
    Recorded r;
    r.id = meta.id;
    r.parent = meta.parent_id;
    r.name = std::string(meta.name);
    r.target = std::string(meta.target);
    r.level = std::string(corvane::log::level_name(meta.level));
    r.fields = fields;
    index_[r.id] = spans_.size();
    spans_.push_back(std::move(r));
  }
  void on_record(std::uint64_t id, const corvane::log::Field& f) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = index_.find(id);
    if (it != index_.end()) spans_[it->second].fields.push_back(f);
  }
  void on_close(std::uint64_t id) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = index_.find(id);
    if (it != index_.end()) spans_[it->second].closed = true;
  }
  void on_event(std::uint64_t, std::string_view, corvane::log::Level, std::string_view) override {}

  std::vector<Recorded> take() {
    std::lock_guard<std::mutex> l(m_);
    index_.clear();
    return std::exchange(spans_, {});
  }

 private:
  std::mutex m_;
  std::vector<Recorded> spans_;
  std::map<std::uint64_t, std::size_t> index_;
};

std::shared_ptr<Collector> g_collector;

nb::object field_value(const corvane::log::FieldValue& v) {
  return std::visit(
      [](const auto& x) -> nb::object {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return to_py_str(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          return nb::bool_(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return nb::float_(x);
        } else {
          return nb::int_(x);
        }
      },
      v);
}

}  // namespace
}  // namespace corvane::py::log_probes

namespace lp = corvane::py::log_probes;
namespace nb = nanobind;

#define CORVANE_LOG_PROBE extern "C" __attribute__((visibility("default"))) PyObject*

// Installs the collecting receiver when `on` is true, removes it otherwise.
CORVANE_LOG_PROBE corvane_probe_log_capture(PyObject* on) {
  const int flag = PyObject_IsTrue(on);
  if (flag < 0) return nullptr;
  if (flag) {
    lp::g_collector = std::make_shared<lp::Collector>();
    corvane::log::set_receiver(lp::g_collector);
  } else {
    corvane::log::set_receiver(nullptr);
    lp::g_collector.reset();
  }
  Py_RETURN_NONE;
}

// The spans received since the last call, in opening order: dicts with "id",
// "parent" (0: none), "name", "target", "level", "closed" and "fields" (a list of
// [name, value] pairs in the order given).
CORVANE_LOG_PROBE corvane_probe_log_take(PyObject*) {
  try {
    nb::list out;
    if (!lp::g_collector) return out.release().ptr();
    for (const auto& r : lp::g_collector->take()) {
      nb::dict d;
      d["id"] = nb::int_(r.id);
      d["parent"] = nb::int_(r.parent);
      d["name"] = corvane::py::to_py_str(r.name);
      d["target"] = corvane::py::to_py_str(r.target);
      d["level"] = corvane::py::to_py_str(r.level);
      d["closed"] = nb::bool_(r.closed);
      nb::list fields;
      for (const auto& f : r.fields) fields.append(nb::make_tuple(corvane::py::to_py_str(f.name), lp::field_value(f.value)));
      d["fields"] = fields;
      out.append(d);
    }
    return out.release().ptr();
  } catch (nb::python_error& e) {
    e.restore();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}
