// Registration group 11: hooks.
//
// Python callables become hooks (PyHookImpl) in a shared core HookManager; the agent
// runs them on runtime threads, Python code through HookManager.run. A hook enters
// the interpreter through the gil door, re-entrantly when its thread holds the lock.
#include <Python.h>

#include <memory>
#include <string>

#include <nanobind/stl/string.h>

#include "args.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "gil.hpp"
#include "groups.hpp"
#include "hooks_shared.hpp"
#include "tools_shared.hpp"
#include "value_class.hpp"

namespace corvane::py {

using namespace args::literals;

namespace {

using hooks::HookEvent;
using hooks::HookResult;

// Carries one hook event value, made only by the static constructors below.
struct PyHookEvent {
  HookEvent v;
};

// Must be called with the interpreter lock held. Writes through `sys.stderr` when it exists and is
// not None, decoding invalid UTF-8 with replacement characters. Otherwise, or if the write fails,
// the Python error is cleared and the text goes to the C stderr stream.
void write_stderr(const std::string& text) {
  PyObject* err = PySys_GetObject("stderr");  // borrowed
  if (err && err != Py_None) {
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (s) {
      int rc = PyFile_WriteObject(s, err, Py_PRINT_RAW);
      Py_DECREF(s);
      if (rc == 0) return;
    }
    PyErr_Clear();
  }
  std::fputs(text.c_str(), stderr);
}

// A Python callable as a hook. The callable is a gil::Ref: the list that drops the
// hook may be released on a runtime thread.
class PyHookImpl final : public hooks::Hook {
 public:
  // Stores the callable as a gil::Ref, which holds it from construction; the name is moved in.
  PyHookImpl(std::string name, nb::handle callback, std::int32_t priority)
      : name_(std::move(name)), callback_(callback.ptr()), priority_(priority) {}

  const std::string& name() const override { return name_; }
  std::int32_t priority() const override { return priority_; }
  // Exposed so `visit_hooks` can report the callable to the garbage collector.
  PyObject* callable() const { return callback_.get(); }

  // Runs with the interpreter lock held through `gil::with_gil`. Every failure is reported to
  // stderr and leaves the default continue answer, so a broken hook never stops a run.
  HookResult on_event(const hooks::HookContext& ctx) override {
    HookResult out = HookResult::continue_();
    gil::with_gil([&] {
      PyObject* pending = PyErr_GetRaisedException();
      try {
        nb::object arg = nb::cast(PyHookContext{ctx});
        // Passes a PyHookContext wrapping this context as the single argument; a null return means
        // the call raised.
        PyObject* ret = PyObject_CallOneArg(callback_.get(), arg.ptr());
        if (!ret) {
          write_stderr("Hook '" + name_ + "' error: " + take_exception_text() + "\n");
        } else {
          nb::object r = nb::steal(ret);
          // Only a HookResult answer is used. Any other return value, None included, leaves the
          // continue answer.
          if (nb::isinstance<PyHookResult>(r)) out = nb::inst_ptr<PyHookResult>(r)->v;
        }
      } catch (nb::python_error& e) {
        // Puts the nanobind error back into the interpreter so `take_exception_text` can read and
        // clear it.
        e.restore();
        write_stderr("Hook '" + name_ + "' error: " + take_exception_text() + "\n");
      } catch (const std::exception& e) {
        write_stderr("Hook '" + name_ + "' error: " + e.what() + "\n");
      }
      if (pending) PyErr_SetRaisedException(pending);
    });
    return out;
  }

 private:
  std::string name_;
  gil::Ref callback_;
  std::int32_t priority_;
};

// Changes to a manager may wait for runs on other threads, whose Python hooks need
// the interpreter lock: wait without it. A change made from inside a run never
// waits, so it keeps the lock.
template <class F>
auto without_lock_if_waiting(F&& f) {
  // Inside a run a change never waits, so `f` runs with the interpreter lock kept.
  if (hooks::HookManager::inside_run()) return f();
  // Whether this is the main thread is recorded before the lock is released and handed to
  // `gil::restore`.
  const bool main = gil::on_main_thread();
  PyThreadState* ts = PyEval_SaveThread();
  struct Back {
    PyThreadState* ts;
    bool main;
    // The destructor re-acquires the lock even when `f` throws, so the caller always gets it back.
    ~Back() { gil::restore(ts, main); }
  } back{ts, main};
  return f();
}

std::int32_t priority_arg(nb::handle h) {
  // The priority must fit in int32. For example, 2**31 raises OverflowError, while -2**31 is
  // accepted.
  const std::int64_t p = args::i64(h, "priority");
  if (p < INT32_MIN || p > INT32_MAX) {
    raise(PyExc_OverflowError, "argument 'priority': value out of range for a signed 32-bit integer");
  }
  return static_cast<std::int32_t>(p);
}

// Garbage-collector support: a hook commonly closes over its manager. Only a
// manager the Python object alone holds is walked; one shared with an agent holds
// references that are not this object's to report.
int manager_traverse(PyObject* self, visitproc visit, void* arg) {
  // The type is visited first because instances of a heap type hold a reference to it.
  Py_VISIT(Py_TYPE(self));
  // An instance that is not yet constructed, or already destroyed, has no manager to walk.
  if (!nb::inst_ready(self)) return 0;
  // Passes 1 as the owner count: the callables are reported only when this Python object is the
  // manager's sole holder.
  return visit_hooks(nb::inst_ptr<PyHookManager>(self)->v, 1, visit, arg);
}
int manager_clear(PyObject* self) {
  if (!nb::inst_ready(self)) return 0;
  // Clears the hooks only when the manager is held by this object alone; a shared manager is left
  // to its other holders.
  auto& mgr = nb::inst_ptr<PyHookManager>(self)->v;
  // Alone, nobody runs it, so clearing never waits.
  if (mgr && mgr.use_count() == 1) mgr->clear();
  return 0;
}
// The traverse and clear slots, ending with the zero terminator the slot array needs, are given to
// the HookManager type below.
PyType_Slot manager_slots[] = {{Py_tp_traverse, (void*)manager_traverse}, {Py_tp_clear, (void*)manager_clear}, {0, nullptr}};

}  // namespace

// Reports Python callables only when nothing outside the collector's view holds them. The manager
// must have exactly `owners` holders, the snapshot must not be in use by a run, and each hook must
// be held only by the list. For example, a manager also given to an agent has use_count 2 against
// owners 1, so nothing is visited.
int visit_hooks(const std::shared_ptr<hooks::HookManager>& mgr, long owners, visitproc visit, void* arg) {
  if (!mgr || mgr.use_count() != owners) return 0;
  auto list = mgr->snapshot();
  if (list.use_count() > 2) return 0;  // a run holds it (+1: our local copy)
  for (const auto& h : *list) {
    // A hook held anywhere besides the list is skipped, since its callable is not only reachable
    // through this manager.
    if (h.use_count() != 1) continue;
    // Only Python hooks carry callables; other Hook implementations fail the cast and are skipped.
    if (auto* py = dynamic_cast<const PyHookImpl*>(h.get())) Py_VISIT(py->callable());
  }
  return 0;
}

void register_hooks(nb::module_& m) {
  auto ev = record_class<PyHookEvent>(m, "HookEvent", "The moment a hook context describes.");
  // Name-to-value table for the static constructors; its order is only registration order.
  static constexpr struct {
    const char* name;
    HookEvent e;
  } kEvents[] = {
      {"before_agent_start", HookEvent::BeforeAgentStart}, {"after_agent_end", HookEvent::AfterAgentEnd},
      {"before_agent_step", HookEvent::BeforeAgentStep},   {"after_agent_step", HookEvent::AfterAgentStep},
      {"before_tool_call", HookEvent::BeforeToolCall},     {"after_tool_call", HookEvent::AfterToolCall},
      {"before_llm_request", HookEvent::BeforeLlmRequest}, {"after_llm_response", HookEvent::AfterLlmResponse},
  };
  for (const auto& item : kEvents) {
    // The event is copied into a local so each lambda captures its own value.
    const HookEvent e = item.e;
    ev.def_static(item.name, [e]() { return PyHookEvent{e}; });
  }
  // `str()` and `repr()` both give the core's `to_string` text.
  ev.def("__str__", [](const PyHookEvent& e) { return std::string(hooks::to_string(e.v)); })
      .def("__repr__", [](const PyHookEvent& e) { return std::string(hooks::to_string(e.v)); });

  record_class<PyHookContext>(m, "HookContext",
                              "What a hook is told: the event, its data (a dict, or None) and a correlation id.")
      .def(
          "__init__",
          [](PyHookContext* self, nb::handle event) {
            // The event must be a HookEvent instance; the context is built from its bare enum
            // value.
            const auto& e = args::instance<PyHookEvent>(event, "event", "HookEvent");
            new (self) PyHookContext{hooks::HookContext::make(e.v)};
          },
          "event"_arg)
      .def_static(
          "agent_start",
          [](nb::handle agent_id) { return PyHookContext{hooks::agent_start(args::str(agent_id, "agent_id"))}; },
          "agent_id"_arg)
      .def_static(
          "tool_call",
          [](nb::handle tool_name, nb::handle arguments) {
            // Both strings are converted before the call, so `tool_name` errors come first and a
            // bad argument raises before any context is built.
            std::string t = args::str(tool_name, "tool_name");
            std::string a = args::str(arguments, "arguments");
            return PyHookContext{hooks::tool_call(t, a)};
          },
          "tool_name"_arg, "arguments"_arg, "A before_tool_call context; `arguments` stays JSON text.")
      .def_prop_ro("event", [](const PyHookContext& c) { return PyHookEvent{c.v.event}; })
      .def_prop_ro("data", [](const PyHookContext& c) { return json_to_py(c.v.data); })
      .def_prop_ro("correlation_id", [](const PyHookContext& c) -> nb::object {
        return c.v.correlation_id ? nb::object(to_py_str(*c.v.correlation_id)) : nb::none();
      })
      .def(
          "get_str",
          [](const PyHookContext& c, nb::handle key) -> nb::object {
            // The key is converted first. A missing or non-text member comes back from the core as
            // empty and is returned as None.
            auto s = c.v.get_str(args::str(key, "key"));
            return s ? nb::object(to_py_str(*s)) : nb::none();
          },
          "key"_arg, "The text member `key` of data, or None.")
      .def("__repr__", [](const PyHookContext& c) {
        return "HookContext(event=" + std::string(hooks::to_string(c.v.event)) + ")";
      });

  record_class<PyHookResult>(m, "HookResult", "A hook's answer: continue, skip (with a value) or abort.")
      .def_static("continue_", []() { return PyHookResult{HookResult::continue_()}; })
      .def_static(
          "continue_with", [](nb::handle data) { return PyHookResult{HookResult::continue_with(py_to_json(data))}; },
          "data"_arg)
      .def_static("skip", []() { return PyHookResult{HookResult::skip()}; })
      .def_static(
          "skip_with", [](nb::handle data) { return PyHookResult{HookResult::skip_with(py_to_json(data))}; },
          "data"_arg)
      .def_static(
          "abort", [](nb::handle message) { return PyHookResult{HookResult::abort(args::str(message, "message"))}; },
          "message"_arg)
      .def("should_continue", [](const PyHookResult& r) { return r.v.should_continue(); })
      .def("should_skip", [](const PyHookResult& r) { return r.v.should_skip(); })
      .def("is_abort", [](const PyHookResult& r) { return r.v.is_abort(); })
      .def("error_message",
           [](const PyHookResult& r) -> nb::object {
             // Only an abort answer has a message; continue and skip answers give None.
             return r.v.is_abort() ? nb::object(to_py_str(r.v.message())) : nb::none();
           })
      .def("__repr__", [](const PyHookResult& r) { return r.v.repr(); });

  // Marked final and given the GC slots above, so Python cycles through a hook that closes over
  // its manager can be collected.
  nb::class_<PyHookManager>(
      m, "HookManager",
      "Hooks run in ascending priority (equal priorities in registration order); the first\n"
      "skip or abort answer ends a run. Shared with the agents it is given to.\n\n"
      "A hook may register, unregister or clear hooks of the manager running it: the change\n"
      "applies to later runs at once, and the run in progress finishes with the hooks it\n"
      "started with. From outside any hook, a change waits for the runs in progress to end.",
      nb::is_final(), nb::type_slots(manager_slots))
      .def(nb::init<>())
      .def(
          "register",
          [](PyHookManager& self, nb::handle name, nb::handle callback, nb::handle priority) {
            std::string n = args::str(name, "name");
            // Both an omitted priority and None give 100, the same as the declared default.
            const std::int32_t p = args::given(priority) ? priority_arg(priority) : 100;
            // The hook is built while the lock is still held, since constructing its gil::Ref
            // takes a reference on the callable; ownership then moves into the manager.
            auto hook = std::make_unique<PyHookImpl>(std::move(n), callback, p);
            // A local copy of the shared pointer is used inside the section that may run without
            // the interpreter lock, so the manager is reached without going through the Python
            // object.
            std::shared_ptr<hooks::HookManager> mgr = self.v;
            without_lock_if_waiting([&] { mgr->register_hook(std::move(hook)); });
          },
          "name"_arg, "callback"_arg, "priority"_arg = 100,
          "Adds `callback(ctx)` as a hook; it answers a HookResult (anything else continues).\n"
          "Lower priorities run first. An exception is reported on standard error and continues.")
      .def(
          "unregister",
          [](PyHookManager& self, nb::handle name) {
            std::string n = args::str(name, "name");
            std::shared_ptr<hooks::HookManager> mgr = self.v;
            // Returns the core's answer, true when any hook with that name was removed.
            return without_lock_if_waiting([&] { return mgr->unregister(n); });
          },
          "name"_arg, "Removes every hook named `name`; True when any was removed.")
      .def(
          "run",
          [](const PyHookManager& self, nb::handle ctx) {
            // The context is copied out of its Python object, so hooks act on the copy and the
            // caller's HookContext is unchanged.
            hooks::HookContext c = args::instance<PyHookContext>(ctx, "ctx", "HookContext").v;
            std::shared_ptr<hooks::HookManager> mgr = self.v;
            // The lock stays held here. Python hooks re-enter it through `gil::with_gil` on this
            // thread, while other threads' hooks wait for it.
            return PyHookResult{mgr->run(c)};
          },
          "ctx"_arg, "Runs the hooks on a copy of `ctx`: the first skip or abort answer, else continue.")
      .def("hook_names",
           [](const PyHookManager& self) {
             nb::list out;
             // Each hook name becomes a new str in the order the core returns them.
             for (const auto& n : self.v->hook_names()) out.append(to_py_str(n));
             return out;
           })
      .def("clear",
           [](PyHookManager& self) {
             std::shared_ptr<hooks::HookManager> mgr = self.v;
             without_lock_if_waiting([&] { mgr->clear(); });
           })
      .def("is_empty", [](const PyHookManager& self) { return self.v->empty(); })
      .def("__len__", [](const PyHookManager& self) { return self.v->size(); })
      .def("__repr__", [](const PyHookManager& self) {
        return "HookManager(hooks=" + std::to_string(self.v->size()) + ")";
      });
}

}  // namespace corvane::py
