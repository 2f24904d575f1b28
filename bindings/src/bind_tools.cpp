// Registration group 7: tools.
//
// Python callables become tools (PyCallableTool) that the core registry and
// executor run like any other: every run enters the interpreter through the gil
// door, so a tool may run on a runtime thread (the agent) as well as on the Python
// thread that asked for it (the lock is re-entrant there).
#include <Python.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <string>

#include <nanobind/stl/string.h>

#include "args.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "gil.hpp"
#include "groups.hpp"
#include "quote.hpp"
#include "tools_shared.hpp"
#include "value_class.hpp"

#include "corvane/tools/schema.hpp"
#include "corvane/tools/tool.hpp"

namespace corvane::py {

using namespace args::literals;
namespace ts = tools::schema;

// Builds "TypeName: message" from an exception object without consuming the caller's reference.
// The type's __qualname__ is used when it is a str, and tp_name otherwise; for example,
// ValueError("bad") renders as "ValueError: bad". When str() of the exception fails, a fixed
// placeholder stands in for the message.
std::string render_exception(PyObject* exc) {
  std::string out;
  PyObject* qual = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(exc)), "__qualname__");
  if (qual && PyUnicode_Check(qual)) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(qual, &n);
    if (s) out.assign(s, static_cast<std::size_t>(n));
  }
  Py_XDECREF(qual);
  // The attribute lookup or the UTF-8 read may have raised. Clearing here keeps that error out of
  // the PyObject_Str call below and out of the caller.
  PyErr_Clear();
  if (out.empty()) out = Py_TYPE(exc)->tp_name;
  out += ": ";
  PyObject* text = PyObject_Str(exc);
  const char* s = nullptr;
  Py_ssize_t n = 0;
  if (text) s = PyUnicode_AsUTF8AndSize(text, &n);
  if (s) {
    out.append(s, static_cast<std::size_t>(n));
  } else {
    PyErr_Clear();
    out += "<exception str() failed>";
  }
  Py_XDECREF(text);
  return out;
}

// Takes the pending exception out of the indicator, so nothing is left set after it returns.
// Callers first restore a caught nb::python_error and then call this to turn it into text. With
// nothing pending it answers "unknown error".
std::string take_exception_text() {
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) return "unknown error";
  std::string out = render_exception(exc);
  Py_DECREF(exc);
  return out;
}

namespace {

// The Python object behind `PyTool`: the fields as given; registering copies them.
struct PyToolObj {
  std::string name;
  std::string description;
  json::Value parameters;
  // Held as given; create_tool does not check that it is callable, so a non-callable only fails
  // when a tool built from it runs.
  nb::object func;
  bool requires_confirmation = false;
};

// A Python callable as a core tool. The callable is held as gil::Ref: the last
// executor or agent holding the tool may drop it on a runtime thread.
class PyCallableTool final : public tools::Tool {
 public:
  // Copies every field, so later changes to the PyTool never reach a registered tool. Only the
  // function object is shared between the two.
  PyCallableTool(const PyToolObj& t)
      : name_(t.name), description_(t.description), parameters_(t.parameters), func_(t.func.ptr()),
        requires_confirmation_(t.requires_confirmation) {}

  const std::string& name() const override { return name_; }
  const std::string& description() const override { return description_; }
  const json::Value& schema() const override { return parameters_; }
  bool requires_confirmation() const override { return requires_confirmation_; }
  // A borrowed pointer with no new reference. visit_tools uses it to report the function to the
  // garbage collector.
  PyObject* callable() const { return func_.get(); }

  // Runs the call with the interpreter lock held, through gil::with_gil. When with_gil reports
  // that it could not enter, the lambda never ran and `out` is still empty. That case therefore
  // returns its own message before `out` is read.
  Result<json::Value, std::string> execute(json::Value arguments) const override {
    std::optional<Result<json::Value, std::string>> out;
    const bool entered = gil::with_gil([&] {
      // A caller that holds the lock may have an exception pending of its own; keep
      // it out of the tool's way and put it back afterwards.
      PyObject* pending = PyErr_GetRaisedException();
      // The stash has to happen before the call. Otherwise take_exception_text inside the call
      // would report the caller's exception as the tool's failure, and consume it too.
      out.emplace(call(arguments));
      if (pending) PyErr_SetRaisedException(pending);
    });
    if (!entered) return std::string("Tool execution failed: the interpreter is shutting down");
    return std::move(*out);
  }

 private:
  // Never throws. Each of the three stages (converting the arguments, calling, converting the
  // result) becomes an error string with its own prefix. Python errors are restored and then taken
  // as text, so the indicator is clear whenever this returns.
  Result<json::Value, std::string> call(const json::Value& arguments) const {
    nb::object py_args;
    try {
      py_args = json_to_py(arguments);
    } catch (nb::python_error& e) {
      // restore() puts the exception back into the indicator, where take_exception_text can fetch,
      // render and clear it.
      e.restore();
      return "Failed to convert args: " + take_exception_text();
    } catch (const std::exception& e) {
      return std::string("Failed to convert args: ") + e.what();
    }
    // The function gets the arguments as one positional dict. On failure it returns null with an
    // exception set, and that exception becomes the "Tool execution failed" text.
    PyObject* ret = PyObject_CallOneArg(func_.get(), py_args.ptr());
    if (!ret) return "Tool execution failed: " + take_exception_text();
    // Owns the new reference, so the result object is released on every return below, including
    // when conversion throws.
    nb::object owned = nb::steal(ret);
    try {
      return py_to_json(owned);
    } catch (nb::python_error& e) {
      e.restore();
      return "Failed to convert result: " + take_exception_text();
    } catch (const std::exception& e) {
      return std::string("Failed to convert result: ") + e.what();
    }
  }

  std::string name_;
  std::string description_;
  json::Value parameters_;
  gil::Ref func_;
  bool requires_confirmation_;
};

// The Python-facing form of tools::ToolResult. `result` is converted to a Python object once, when
// the record is built, so every property read returns that same object.
struct PyToolResult {
  std::string tool_call_id;
  std::string name;
  bool success = false;
  nb::object result;  // None when absent
  std::optional<std::string> error;
  std::optional<std::uint64_t> execution_time_ms;
};

// An absent error message is reported as "Unknown error" in the tool's error content.
std::string failure_content(const std::optional<std::string>& error) {
  return tools::error_content(error ? *error : std::string("Unknown error"));
}

// Produces {"type", "function": {"name", "description", "parameters"}}. A missing description
// becomes None, while a missing parameters block leaves out the "parameters" key entirely.
// "required" appears only when the definition has it.
nb::object definition_to_py(const types::ToolDefinition& d) {
  nb::dict out;
  out["type"] = to_py_str(d.type);
  nb::dict fn;
  fn["name"] = to_py_str(d.function.name);
  fn["description"] = d.function.description ? nb::object(to_py_str(*d.function.description)) : nb::none();
  if (d.function.parameters) {
    const auto& p = *d.function.parameters;
    nb::dict params;
    params["type"] = to_py_str(p.type);
    params["properties"] = metadata_map_to_py(p.properties);
    if (p.required) {
      nb::list req;
      for (const auto& r : *p.required) req.append(to_py_str(r));
      params["required"] = req;
    }
    fn["parameters"] = params;
  }
  out["function"] = fn;
  return out;
}

// Only a dict is accepted (args::dict rejects anything else), and it is converted to JSON at once.
json::Value dict_arg(nb::handle h, const char* name) { return py_to_json(args::dict(h, name)); }

// Schemas are usually the same few dicts passed again and again, and converting
// one costs more than validating a typical value against it. So the last few
// conversions are kept together with a snapshot of the dict they came from: a copy
// of its containers that shares the (immutable) leaves. A conversion is reused only
// when the dict still has the snapshot's shape with the very same leaf objects in
// the same order; any change in place, or a different dict at a reused address,
// fails that walk and is converted afresh. The walk compares pointers only and calls
// no Python code. Every access runs with the interpreter lock held.
constexpr std::size_t kSnapshotDepth = 64;

// Returns a new reference, or null when the object cannot be snapshotted. That happens when it
// nests deeper than kSnapshotDepth, has a non-str key, holds a leaf of another kind (a tuple, a
// dict subclass, any other object), or an allocation fails. For {"type": "object", "properties":
// {"a": {"type": "string"}}} the result is three fresh dicts whose keys and str values are the
// original objects.
PyObject* snapshot(PyObject* o, std::size_t depth) {
  if (depth > kSnapshotDepth) return nullptr;
  if (PyDict_CheckExact(o)) {
    PyObject* out = PyDict_New();
    if (!out) return nullptr;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(o, &pos, &k, &v)) {
      PyObject* c = snapshot(v, depth + 1);
      // Keys must be exact str. The key object itself goes into the snapshot, so same_shape can
      // compare keys by identity. `c` may be null here, hence Py_XDECREF.
      if (!c || !PyUnicode_CheckExact(k) || PyDict_SetItem(out, k, c) < 0) {
        Py_XDECREF(c);
        Py_DECREF(out);
        return nullptr;
      }
      Py_DECREF(c);
    }
    return out;
  }
  if (PyList_CheckExact(o)) {
    const Py_ssize_t n = PyList_GET_SIZE(o);
    // PyList_SET_ITEM steals `c`. On an early failure, the slots not yet filled are still NULL,
    // which the list's deallocation skips.
    PyObject* out = PyList_New(n);
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* c = snapshot(PyList_GET_ITEM(o, i), depth + 1);
      if (!c) {
        Py_DECREF(out);
        return nullptr;
      }
      PyList_SET_ITEM(out, i, c);
    }
    return out;
  }
  // Leaves of the exact immutable kinds only; anything else may change its str()
  // or its conversion behind our back.
  if (o == Py_None || PyBool_Check(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyUnicode_CheckExact(o)) {
    Py_INCREF(o);
    return o;
  }
  return nullptr;
}

// Compares by identity only and runs no Python code. Containers match when their exact types,
// sizes and entries match pairwise. Leaves match only when they are the very same object. So
// replacing a leaf with an equal but different str, or a list with a list subclass, makes the walk
// fail and forces a fresh conversion.
bool same_shape(PyObject* o, PyObject* snap) {
  if (o == snap) return true;  // a shared leaf
  if (PyDict_CheckExact(o)) {
    if (!PyDict_CheckExact(snap) || PyDict_GET_SIZE(o) != PyDict_GET_SIZE(snap)) return false;
    PyObject *k1, *v1, *k2, *v2;
    Py_ssize_t p1 = 0, p2 = 0;
    while (PyDict_Next(o, &p1, &k1, &v1)) {
      // Both dicts are walked in lockstep in insertion order. The same keys inserted in a
      // different order therefore count as a different shape.
      if (!PyDict_Next(snap, &p2, &k2, &v2) || k1 != k2 || !same_shape(v1, v2)) return false;
    }
    return true;
  }
  if (PyList_CheckExact(o)) {
    if (!PyList_CheckExact(snap) || PyList_GET_SIZE(o) != PyList_GET_SIZE(snap)) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
      if (!same_shape(PyList_GET_ITEM(o, i), PyList_GET_ITEM(snap, i))) return false;
    }
    return true;
  }
  // A leaf that is not the snapshot's own object, or a container whose kind differs from the
  // snapshot.
  return false;
}

struct SchemaEntry {
  // Not a reference: a dict freed and replaced by another at the same address passes this test,
  // and only the same_shape walk tells the two apart.
  PyObject* key = nullptr;  // identity only, never dereferenced
  // Keeps the snapshot's containers and leaves alive. A leaf pointer that still compares equal is
  // therefore the same object, never a reused address.
  gil::Ref snap;
  std::shared_ptr<const ts::CompiledSchema> value;
};

// A hit needs the same address, a compiled value and an unchanged shape. On a miss the dict is
// converted and snapshotted, and the result is stored. When the snapshot fails, the fresh result
// is returned without caching, so such a schema is converted on every call.
std::shared_ptr<const ts::CompiledSchema> compiled_schema(PyObject* schema) {
  constexpr std::size_t kEntries = 8;
  // Leaked on purpose: the references in it must not be dropped after finalisation.
  static auto* cache = new SchemaEntry[kEntries];
  static std::size_t next = 0;
  for (std::size_t i = 0; i < kEntries; ++i) {
    auto& e = cache[i];
    if (e.key == schema && e.value && same_shape(schema, e.snap.get())) return e.value;
  }
  // Conversion runs first. If py_to_json throws, the exception goes to the caller and the cache is
  // left as it was.
  auto fresh = std::make_shared<const ts::CompiledSchema>(std::make_shared<const json::Value>(py_to_json(schema)));
  PyObject* snap = snapshot(schema, 0);
  if (!snap) {
    // A failed snapshot may leave an error such as MemoryError set. The conversion itself
    // succeeded, so that error is dropped rather than reported.
    PyErr_Clear();
    return fresh;
  }
  SchemaEntry* slot = nullptr;
  for (std::size_t i = 0; i < kEntries; ++i) {
    // Reuses the stale entry for this address when there is one, so no address ever occupies two
    // slots.
    if (cache[i].key == schema) slot = &cache[i];
  }
  // Otherwise the slots are filled round robin, whatever their use. With `next` at 8, the ninth
  // new schema goes into slot 8 % 8 = 0.
  if (!slot) slot = &cache[next++ % kEntries];
  slot->key = schema;
  // Assigning replaces the slot's previous snapshot and drops it; the lock is held throughout.
  slot->snap = gil::Ref::steal(snap);
  slot->value = fresh;
  return fresh;
}

// validate_json_schema as a plain C function: an invalid value is the common
// "error" here, and raising it without a C++ exception in between halves its cost.
PyObject* validate_json_schema_impl(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  // Parses fastcall arguments by hand, with TypeError texts shaped like Python's own. For
  // validate_json_schema(v, schema=s), nargs is 1 and kwnames is ("schema",). `v` fills slot 0
  // from argv[0], and `s` fills slot 1 from argv[1].
  PyObject* given[2] = {nullptr, nullptr};
  static const char* const names[2] = {"value", "schema"};
  if (nargs > 2) {
    PyErr_Format(PyExc_TypeError, "validate_json_schema() takes 2 positional arguments but %zd were given", nargs);
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) given[i] = argv[i];
  if (kwnames) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
      PyObject* kw = PyTuple_GET_ITEM(kwnames, i);
      int slot = -1;
      for (int j = 0; j < 2; ++j) {
        if (PyUnicode_CompareWithASCIIString(kw, names[j]) == 0) slot = j;
      }
      if (slot < 0) {
        PyErr_Format(PyExc_TypeError, "validate_json_schema() got an unexpected keyword argument '%U'", kw);
        return nullptr;
      }
      if (given[slot]) {
        PyErr_Format(PyExc_TypeError, "validate_json_schema() got multiple values for argument '%s'", names[slot]);
        return nullptr;
      }
      // Keyword values follow the positional ones in argv, so the i-th keyword's value is
      // argv[nargs + i].
      given[slot] = argv[nargs + i];
    }
  }
  for (int j = 0; j < 2; ++j) {
    if (!given[j]) {
      PyErr_Format(PyExc_TypeError, "validate_json_schema() missing required argument '%s'", names[j]);
      return nullptr;
    }
  }
  try {
    // Both arguments must be dicts. The value is converted afresh on every call, while the schema
    // goes through the cache.
    nb::dict vd = args::dict(given[0], "value");
    nb::dict sd = args::dict(given[1], "schema");
    json::Value v = py_to_json(vd);
    const std::shared_ptr<const ts::CompiledSchema> s = compiled_schema(sd.ptr());
    ts::Errors errors;
    // Validation starts at the root path "" and collects every failure, which join then lists in
    // the ValueError.
    s->validate(v, "", errors);
    if (errors.empty()) Py_RETURN_TRUE;
    std::string msg = "Schema validation failed: " + ts::join(errors);
    PyObject* text = PyUnicode_FromStringAndSize(msg.data(), static_cast<Py_ssize_t>(msg.size()));
    // If the message string could not be made, an error is already set. Returning null reports
    // that error instead.
    if (text) {
      PyErr_SetObject(PyExc_ValueError, text);
      Py_DECREF(text);
    }
    return nullptr;
  } catch (nb::python_error& e) {
    e.restore();
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

// PyMethodDef stores a PyCFunction, so the fastcall function is cast to that type. The flags tell
// Python the real calling convention. The "--" line in the docstring marks the signature text that
// introspection reads.
PyMethodDef validate_def = {
    "validate_json_schema", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(validate_json_schema_impl)),
    METH_FASTCALL | METH_KEYWORDS,
    "validate_json_schema(value, schema)\n--\n\n"
    "True when `value` satisfies the JSON Schema `schema`; otherwise ValueError listing every\n"
    "failure. A \"pattern\" that cannot be decided within the matching limit counts as a failure."};

// Returns a borrowed reference. A missing key raises KeyError with the dotted label, for example
// "Missing 'function.name'".
nb::handle required_item(nb::handle dict, const char* key, const char* label) {
  PyObject* v = PyDict_GetItemString(dict.ptr(), key);
  if (!v) {
    PyErr_SetString(PyExc_KeyError, (std::string("Missing '") + label + "'").c_str());
    throw nb::python_error();
  }
  return v;
}

// A malformed call raises before the executor is reached: a wrong type, a missing key, or
// arguments text that is not JSON. The tool's own failures come back as a ToolResult with success
// false. For example, {"id": "c1", "function": {"name": "add", "arguments": "{\"a\": 1}"}} runs
// "add" with {"a": 1} under id "c1".
nb::object execute_call_py(const tools::ToolExecutor& ex, nb::handle call) {
  nb::dict d = args::dict(call, "tool_call");
  std::string id = args::str(required_item(d, "id", "id"), "id");
  nb::dict fn = args::dict(required_item(d, "function", "function"), "function");
  std::string name = args::str(required_item(fn, "name", "function.name"), "name");
  std::string text = args::str(required_item(fn, "arguments", "function.arguments"), "arguments");
  auto parsed = json::parse(text);
  if (!parsed) raise(PyExc_ValueError, "Failed to parse arguments JSON: " + parsed.error().message);
  return tool_result_to_py(ex.execute_with_id(std::move(id), std::move(name), std::move(parsed).value()));
}

// Garbage-collector support: a tool's function commonly closes over the registry
// or executor holding it, a cycle only the collector can break (visit_tools is
// defined below, outside this namespace, for the agent too).
int registry_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  return visit_tools(nb::inst_ptr<PyToolRegistry>(self)->v, 1, visit, arg);
}
int registry_clear(PyObject* self) {
  // Replacing the registry with an empty one drops every tool. This releases their functions and
  // breaks a cycle through this object.
  if (nb::inst_ready(self)) nb::inst_ptr<PyToolRegistry>(self)->v = tools::ToolRegistry();
  return 0;
}
int executor_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  // The executor holds each tool twice: in its registry and with its prepared schema.
  return visit_tools(nb::inst_ptr<PyToolExecutor>(self)->v.registry(), 2, visit, arg);
}
int executor_clear(PyObject* self) {
  if (nb::inst_ready(self)) {
    auto* ex = nb::inst_ptr<PyToolExecutor>(self);
    // Empties the registry but keeps the validate_args setting.
    ex->v = tools::ToolExecutor(tools::ToolRegistry(), ex->v.validate_args());
  }
  return 0;
}
int tool_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  Py_VISIT(nb::inst_ptr<PyToolObj>(self)->func.ptr());
  return 0;
}
int tool_clear(PyObject* self) {
  // Set to None rather than left empty, so the object stays usable. A later execute then raises
  // TypeError instead of touching a freed function.
  if (nb::inst_ready(self)) nb::inst_ptr<PyToolObj>(self)->func = nb::none();
  return 0;
}
int result_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  Py_VISIT(nb::inst_ptr<PyToolResult>(self)->result.ptr());
  return 0;
}
int result_clear(PyObject* self) {
  if (nb::inst_ready(self)) nb::inst_ptr<PyToolResult>(self)->result = nb::none();
  return 0;
}

// Slot lists handed to nanobind through nb::type_slots; each list ends with a zero entry.
PyType_Slot registry_slots[] = {{Py_tp_traverse, (void*)registry_traverse}, {Py_tp_clear, (void*)registry_clear}, {0, nullptr}};
PyType_Slot executor_slots[] = {{Py_tp_traverse, (void*)executor_traverse}, {Py_tp_clear, (void*)executor_clear}, {0, nullptr}};
PyType_Slot tool_slots[] = {{Py_tp_traverse, (void*)tool_traverse}, {Py_tp_clear, (void*)tool_clear}, {0, nullptr}};
PyType_Slot result_slots[] = {{Py_tp_traverse, (void*)result_traverse}, {Py_tp_clear, (void*)result_clear}, {0, nullptr}};

}  // namespace

// A tool shared with another holder (an executor, an agent) is not visited.
int visit_tools(const tools::ToolRegistry& reg, long owners, visitproc visit, void* arg) {
  // use_count counts every shared_ptr holder. Here is a worked case for an executor (owners 2): a
  // tool held by its registry, its prepared schema and this loop has a count of 3 and is visited.
  // If an agent also holds it, the count is 4 and it is skipped. Tools that are not PyCallableTool
  // are never visited.
  for (const auto& t : reg.tools()) {
    if (t.use_count() > owners + 1) continue;  // +1: our local copy
    if (auto* py = dynamic_cast<const PyCallableTool*>(t.get())) Py_VISIT(py->callable());
  }
  return 0;
}

// The JSON result is converted to a Python object here, once. An absent result becomes None.
nb::object tool_result_to_py(tools::ToolResult r) {
  PyToolResult out;
  out.tool_call_id = std::move(r.tool_call_id);
  out.name = std::move(r.name);
  out.success = r.success;
  out.result = r.result ? json_to_py(*r.result) : nb::none();
  out.error = std::move(r.error);
  out.execution_time_ms = r.execution_time_ms;
  return nb::cast(std::move(out));
}

void register_tools(nb::module_& m) {
  nb::class_<PyToolObj>(m, "PyTool",
                        "A Python callable described as a tool: name, description and the JSON Schema of\n"
                        "its arguments. Made by create_tool; registering it copies its fields.",
                        nb::is_final(), nb::type_slots(tool_slots))
      .def_prop_ro("name", [](const PyToolObj& t) { return to_py_str(t.name); })
      .def_prop_ro("description", [](const PyToolObj& t) { return to_py_str(t.description); })
      .def_prop_ro("requires_confirmation", [](const PyToolObj& t) { return t.requires_confirmation; })
      .def_prop_ro("parameters", [](const PyToolObj& t) { return json_to_py(t.parameters); },
                   "A new dict of the schema at every access.")
      .def(
          "execute",
          [](const PyToolObj& t, nb::handle a) {
            // Calls the function directly on the calling thread. There is no JSON round trip and
            // no schema validation, and its exceptions propagate unchanged.
            nb::dict d = args::dict(a, "args");
            return t.func(d);
          },
          "args"_arg, "Calls the function with `args` as its only argument and returns what it returns.")
      .def("__repr__", [](const PyToolObj& t) {
        return "PyTool(name=" + single_quoted(t.name) + ", description=" + single_quoted(t.description) + ")";
      });

  nb::class_<PyToolRegistry>(m, "ToolRegistry", "Tools by unique name; listing order is unspecified.",
                             nb::is_final(), nb::type_slots(registry_slots))
      .def(nb::init<>())
      .def(
          "register",
          [](PyToolRegistry& self, nb::handle tool) {
            // The argument is checked and read before the guard is taken. PyCallableTool then
            // copies its fields, so the PyTool stays independent of the registry.
            const auto& t = args::instance<PyToolObj>(tool, "tool", "PyTool");
            auto g = self.borrow.exclusive();
            self.v.register_tool(std::make_unique<PyCallableTool>(t));
          },
          "tool"_arg, "Adds a copy of `tool`, replacing a tool of the same name.")
      .def(
          "unregister",
          [](PyToolRegistry& self, nb::handle name) {
            std::string n = args::str(name, "name");
            auto g = self.borrow.exclusive();
            // unregister returns the removed tool, or null when no tool had that name.
            return self.v.unregister(n) != nullptr;
          },
          "name"_arg, "True when a tool was removed.")
      .def(
          "contains",
          [](const PyToolRegistry& self, nb::handle name) {
            std::string n = args::str(name, "name");
            auto g = self.borrow.shared();
            return self.v.contains(n);
          },
          "name"_arg)
      .def("names",
           [](const PyToolRegistry& self) {
             auto g = self.borrow.shared();
             nb::list out;
             for (const auto& n : self.v.names()) out.append(to_py_str(n));
             return out;
           })
      .def("definitions",
           [](const PyToolRegistry& self) {
             auto g = self.borrow.shared();
             nb::list out;
             // Each definition is rebuilt as a fresh dict on every call.
             for (const auto& d : self.v.definitions()) out.append(definition_to_py(d));
             return out;
           },
           "Each tool's definition as sent to the model.")
      .def("is_empty",
           [](const PyToolRegistry& self) {
             auto g = self.borrow.shared();
             return self.v.empty();
           })
      .def("__len__",
           [](const PyToolRegistry& self) {
             auto g = self.borrow.shared();
             return self.v.size();
           })
      .def("__repr__", [](const PyToolRegistry& self) {
        auto g = self.borrow.shared();
        std::string out = "ToolRegistry(tools=[";
        bool first = true;
        for (const auto& n : self.v.names()) {
          if (!first) out += ", ";
          first = false;
          out += debug_quoted(n);
        }
        return out + "])";
      });

  nb::class_<PyToolExecutor>(m, "ToolExecutor",
                             "Runs tools of a registry (copied at construction), validating arguments\n"
                             "against each tool's schema unless validate_args is False.",
                             nb::is_final(), nb::type_slots(executor_slots))
      .def(
          "__init__",
          [](PyToolExecutor* self, nb::handle registry, nb::handle validate_args) {
            const auto& reg = args::instance<PyToolRegistry>(registry, "registry", "ToolRegistry");
            // validate_args defaults to True when it is not given.
            const bool validate = args::given(validate_args) ? args::boolean(validate_args, "validate_args") : true;
            auto g = reg.borrow.shared();
            // Each Python holder gets tools of its own (same fields, same function):
            // indistinguishable, since tools are immutable, and it lets the collector
            // see every function reference through exactly one owner.
            tools::ToolRegistry own;
            // Iterates over the source registry's tools while its shared borrow is held. Python
            // tools are copied; any other tool is shared as it is.
            for (auto& t : reg.v.tools()) {
              if (auto* py = dynamic_cast<const PyCallableTool*>(t.get())) {
                own.register_arc(std::make_shared<const PyCallableTool>(*py));
              } else {
                own.register_arc(std::move(t));
              }
            }
            // nanobind hands __init__ uninitialised storage, which placement new fills exactly
            // once.
            new (self) PyToolExecutor{tools::ToolExecutor(own, validate)};
          },
          "registry"_arg, "validate_args"_arg = nb::bool_(true))
      .def(
          "execute",
          [](const PyToolExecutor& self, nb::handle name, nb::handle a) {
            std::string n = args::str(name, "name");
            // The arguments must be a dict, converted to JSON before the executor sees them.
            json::Value value = dict_arg(a, "args");
            return tool_result_to_py(self.v.execute(n, std::move(value)));
          },
          "name"_arg, "args"_arg, "Runs the tool `name` with the arguments dict.")
      .def(
          "execute_with_id",
          [](const PyToolExecutor& self, nb::handle call_id, nb::handle name, nb::handle a) {
            std::string id = args::str(call_id, "call_id");
            std::string n = args::str(name, "name");
            json::Value value = dict_arg(a, "args");
            return tool_result_to_py(self.v.execute_with_id(std::move(id), std::move(n), std::move(value)));
          },
          "call_id"_arg, "name"_arg, "args"_arg)
      .def(
          "execute_call", [](const PyToolExecutor& self, nb::handle call) { return execute_call_py(self.v, call); },
          "tool_call"_arg,
          "Runs a model tool call {\"id\", \"function\": {\"name\", \"arguments\"}}; the arguments are JSON\n"
          "text. A malformed call raises (KeyError, TypeError, ValueError).")
      .def(
          "execute_calls",
          [](const PyToolExecutor& self, nb::handle calls) {
            nb::list in = args::list(calls, "tool_calls");
            nb::list out;
            // Calls run in order. The first malformed call raises, and the results already
            // gathered are discarded with the list.
            for (nb::handle c : in) out.append(execute_call_py(self.v, c));
            return out;
          },
          "tool_calls"_arg, "execute_call for each call in order, one after another.")
      .def(
          "has_tool",
          [](const PyToolExecutor& self, nb::handle name) { return self.v.has_tool(args::str(name, "name")); },
          "name"_arg)
      .def("__repr__", [](const PyToolExecutor& self) {
        return std::string("ToolExecutor(validate_args=") + (self.v.validate_args() ? "true" : "false") + ")";
      });

  nb::class_<PyToolResult>(m, "ToolResult", "The outcome of one tool call. True when the tool ran and returned.",
                           nb::is_final(), nb::type_slots(result_slots))
      .def_prop_ro("tool_call_id", [](const PyToolResult& r) { return to_py_str(r.tool_call_id); })
      .def_prop_ro("name", [](const PyToolResult& r) { return to_py_str(r.name); })
      .def_prop_ro("success", [](const PyToolResult& r) { return r.success; })
      .def_prop_ro("result", [](const PyToolResult& r) { return r.result; }, "The same object at every access.")
      .def_prop_ro("error", [](const PyToolResult& r) -> nb::object {
        return r.error ? nb::object(to_py_str(*r.error)) : nb::none();
      })
      .def_prop_ro("execution_time_ms", [](const PyToolResult& r) -> nb::object {
        return r.execution_time_ms ? nb::int_(*r.execution_time_ms) : nb::none();
      })
      .def("__bool__", [](const PyToolResult& r) { return r.success; })
      .def(
          "to_message_content",
          [](const PyToolResult& r) -> std::string {
            // A failed call yields the error content, with "Unknown error" when no message was
            // kept. A success whose result cannot be converted or dumped yields "{}".
            if (!r.success) return failure_content(r.error);
            if (!r.result.is_valid()) return "{}";
            try {
              auto text = json::dump(py_to_json(r.result));
              return text ? std::move(text).value() : std::string("{}");
            } catch (nb::python_error&) {
              return "{}";
            }
          },
          "The tool message's content: the result as compact JSON, or {\"error\": \"...\"}.")
      .def("__repr__", [](const PyToolResult& r) {
        std::string out = "ToolResult(name=" + single_quoted(r.name);
        if (r.success) return out + ", success=True)";
        return out + ", success=False, error=" + debug_quoted(r.error ? *r.error : std::string("Unknown")) + ")";
      });

  m.def(
      "create_tool",
      [](nb::handle name, nb::handle description, nb::handle parameters, nb::handle func,
         nb::handle requires_confirmation) {
        // Each argument is checked and converted here, and the parameters dict becomes JSON once.
        // Later changes to that dict do not reach the tool.
        PyToolObj t;
        t.name = args::str(name, "name");
        t.description = args::str(description, "description");
        t.parameters = dict_arg(parameters, "parameters");
        // Holds a new reference to `func`, checked for nothing.
        t.func = nb::borrow(func);
        // requires_confirmation stays False unless it is given.
        t.requires_confirmation = args::given(requires_confirmation)
                                      ? args::boolean(requires_confirmation, "requires_confirmation")
                                      : false;
        return t;
      },
      "name"_arg, "description"_arg, "parameters"_arg, "func"_arg, "requires_confirmation"_arg = nb::bool_(false),
      "A tool named `name` that calls `func(args)` with the arguments dict. `parameters` is the\n"
      "JSON Schema of the arguments; `func` is not checked for being callable.");

  // A null self with the module's name, so the function's __module__ names this module. nb::steal
  // takes the new reference into the attribute.
  PyObject* fn = PyCFunction_NewEx(&validate_def, nullptr, m.attr("__name__").ptr());
  if (!fn) throw nb::python_error();
  m.attr("validate_json_schema") = nb::steal(fn);
}

}  // namespace corvane::py
