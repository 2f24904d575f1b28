/*
 * Converts between Python objects and the core wire records, always with the interpreter lock
 * held. messages_from_py and the tool-definition readers turn lists of dicts into core types; the
 * *_to_dict functions build fresh dicts and lists key by key. Every new CPython reference is
 * wrapped at once by check, new_list or lookup, so an nb::object owns it. Any failure throws
 * nb::python_error with the Python error already set, and the partly built result is dropped with
 * it.
 */
#include "wire_convert.hpp"

#include <string>

#include "args.hpp"
#include "convert.hpp"
#include "errors.hpp"

namespace corvane::py {

namespace {

// Owned reference helpers: every Py*_New result is checked, and a failure leaves
// the Python error set for nb::python_error to carry.
nb::object check(PyObject* o) {
  // A null result means the C API has already set an exception; steal adopts the new reference
  // without adding a count.
  if (!o) throw nb::python_error();
  return nb::steal(o);
}

nb::object py_str(std::string_view s) { return to_py_str(s); }
nb::object py_opt_str(const std::optional<std::string>& s) { return s ? py_str(*s) : nb::none(); }
nb::object py_u64(std::uint64_t v) { return check(PyLong_FromUnsignedLongLong(v)); }
nb::object py_i64(std::int64_t v) { return check(PyLong_FromLongLong(v)); }

// Keys are set in the order given, so the dicts iterate as documented.
void set(nb::dict& d, const char* key, const nb::object& value) {
  // The dict takes its own reference to value, so the caller's nb::object keeps ownership of its
  // reference.
  if (PyDict_SetItemString(d.ptr(), key, value.ptr()) != 0) throw nb::python_error();
}

nb::list new_list(std::size_t n) {
  // Stolen once: going through check() first would leave two owners of one reference.
  PyObject* l = PyList_New(static_cast<Py_ssize_t>(n));
  if (!l) throw nb::python_error();
  return nb::steal<nb::list>(l);
}
// Steals `item` into slot i of a list made by new_list.
void put(nb::list& l, std::size_t i, nb::object item) { PyList_SET_ITEM(l.ptr(), static_cast<Py_ssize_t>(i), item.release().ptr()); }

// The member `key` of a dict as a new reference, or nothing when missing. Plain
// dict lookup, as for any dict argument: overrides of a subclass are not consulted.
nb::object lookup(PyObject* dict, PyObject* key) {
  // The result is borrowed, and null both for a missing key and for an error raised during the
  // lookup; PyErr_Occurred tells the two apart.
  PyObject* v = PyDict_GetItemWithError(dict, key);
  if (!v) {
    if (PyErr_Occurred()) throw nb::python_error();
    return nb::object();
  }
  // Taking a reference keeps the value alive even if later Python code removes it from the dict.
  return nb::borrow(v);
}

// Interned once and kept for the life of the process (interned strings are immortal).
PyObject* key_object(const char* key) {
  // Used only to initialise the function-local statics below; if this throws, that static is
  // initialised again on the next call.
  PyObject* k = PyUnicode_InternFromString(key);
  if (!k) throw nb::python_error();
  return k;
}

// Copies the text into an owned std::string, so the message does not depend on the Python object
// staying alive.
std::string str_member(const nb::object& v) { return std::string(str_view(v.ptr())); }

}  // namespace

std::vector<types::Message> messages_from_py(nb::handle h, const char* arg_name) {
  nb::list list = args::list(h, arg_name);
  std::vector<types::Message> out;
  // Reserves for the size seen now; a list that grows while it is walked only costs extra
  // reallocations.
  out.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list.ptr())));
  // The size is read on every turn: a key's __eq__ could run Python code that
  // changes the list while we walk it.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
    // The extra reference keeps the element alive even if the list drops it while its keys are
    // being looked up.
    nb::object item = nb::borrow(PyList_GET_ITEM(list.ptr(), i));
    if (!PyDict_Check(item.ptr())) raise_type_error(conversion_message(item.ptr(), "dict"));
    static PyObject* const kRole = key_object("role");
    static PyObject* const kContent = key_object("content");
    nb::object role = lookup(item.ptr(), kRole);
    if (!role.is_valid()) raise(PyExc_KeyError, "Missing 'role' key");
    types::Message m;
    m.role = str_member(role);
    // A missing "content" leaves m.content empty.
    if (nb::object content = lookup(item.ptr(), kContent); content.is_valid()) m.content = str_member(content);
    out.push_back(std::move(m));
  }
  return out;
}

nb::dict completion_to_dict(const types::ChatCompletion& c) {
  nb::dict d;
  set(d, "id", py_str(c.id));
  set(d, "object", py_str(c.object));
  set(d, "created", py_i64(c.created));
  set(d, "model", py_str(c.model));
  // new_list slots stay null until put fills them; the loop fills each index from 0 to size-1
  // exactly once before the list is stored in d.
  nb::list choices = new_list(c.choices.size());
  for (std::size_t i = 0; i < c.choices.size(); ++i) {
    const types::Choice& ch = c.choices[i];
    nb::dict msg;
    set(msg, "role", py_str(ch.message.role));
    set(msg, "content", py_opt_str(ch.message.content));
    nb::dict cd;
    set(cd, "index", py_u64(ch.index));
    set(cd, "message", msg);
    set(cd, "finish_reason", py_opt_str(ch.finish_reason));
    put(choices, i, std::move(cd));
  }
  set(d, "choices", choices);
  // When there is no usage the "usage" key is left out, not set to None.
  if (c.usage) {
    nb::dict u;
    set(u, "prompt_tokens", py_u64(c.usage->prompt_tokens));
    set(u, "completion_tokens", py_u64(c.usage->completion_tokens));
    set(u, "total_tokens", py_u64(c.usage->total_tokens));
    set(d, "usage", u);
  }
  return d;
}

nb::dict chunk_to_dict(const types::ChatCompletionChunk& c) {
  nb::dict d;
  set(d, "id", py_str(c.id));
  set(d, "object", py_str(c.object));
  set(d, "created", py_i64(c.created));
  set(d, "model", py_str(c.model));
  nb::list choices = new_list(c.choices.size());
  for (std::size_t i = 0; i < c.choices.size(); ++i) {
    const types::StreamChoice& ch = c.choices[i];
    nb::dict delta;
    set(delta, "role", py_opt_str(ch.delta.role));
    set(delta, "content", py_opt_str(ch.delta.content));
    nb::dict cd;
    set(cd, "index", py_u64(ch.index));
    set(cd, "delta", delta);
    set(cd, "finish_reason", py_opt_str(ch.finish_reason));
    put(choices, i, std::move(cd));
  }
  set(d, "choices", choices);
  return d;
}

nb::dict embedding_response_to_dict(const types::EmbeddingResponse& r) {
  nb::dict d;
  set(d, "object", py_str(r.object));
  set(d, "model", py_str(r.model));
  nb::list data = new_list(r.data.size());
  for (std::size_t i = 0; i < r.data.size(); ++i) {
    const types::EmbeddingData& e = r.data[i];
    nb::list vec = new_list(e.embedding.size());
    for (std::size_t k = 0; k < e.embedding.size(); ++k) {
      // Each float is widened to double, so 0.1f shows in Python as 0.10000000149011612.
      put(vec, k, check(PyFloat_FromDouble(static_cast<double>(e.embedding[k]))));
    }
    nb::dict ed;
    set(ed, "object", py_str(e.object));
    set(ed, "index", py_u64(e.index));
    set(ed, "embedding", vec);
    put(data, i, std::move(ed));
  }
  set(d, "data", data);
  // Unlike a completion, an embedding response always has usage, so this dict is always present.
  nb::dict u;
  set(u, "prompt_tokens", py_u64(r.usage.prompt_tokens));
  set(u, "total_tokens", py_u64(r.usage.total_tokens));
  set(d, "usage", u);
  return d;
}

nb::dict model_list_to_dict(const types::ModelList& l) {
  nb::dict d;
  set(d, "object", py_str(l.object));
  nb::list data = new_list(l.data.size());
  for (std::size_t i = 0; i < l.data.size(); ++i) {
    const types::Model& m = l.data[i];
    nb::dict md;
    set(md, "id", py_str(m.id));
    set(md, "object", py_str(m.object));
    set(md, "created", m.created ? py_i64(*m.created) : nb::none());
    set(md, "owned_by", py_opt_str(m.owned_by));
    put(data, i, std::move(md));
  }
  set(d, "data", data);
  return d;
}

nb::dict message_to_dict(const types::Message& m) {
  nb::dict d;
  set(d, "role", py_str(m.role));
  // Optional members that are empty are left out of the dict, not set to None.
  if (m.content) set(d, "content", py_str(*m.content));
  if (m.name) set(d, "name", py_str(*m.name));
  if (m.tool_calls) {
    nb::list calls = new_list(m.tool_calls->size());
    for (std::size_t i = 0; i < m.tool_calls->size(); ++i) {
      const types::ToolCall& c = (*m.tool_calls)[i];
      nb::dict fn;
      set(fn, "name", py_str(c.function.name));
      set(fn, "arguments", py_str(c.function.arguments));
      nb::dict cd;
      // "index" appears only when the call carries one.
      if (c.index) set(cd, "index", py_u64(*c.index));
      set(cd, "id", py_str(c.id));
      set(cd, "type", py_str(c.type));
      set(cd, "function", fn);
      put(calls, i, std::move(cd));
    }
    set(d, "tool_calls", calls);
  }
  if (m.tool_call_id) set(d, "tool_call_id", py_str(*m.tool_call_id));
  return d;
}

namespace {

types::ToolDefinition definition_at(nb::handle item, const char* arg_name, std::string_view where) {
  if (!PyDict_Check(item.ptr())) {
    // where is "" for a single definition and "entry i: " inside a list, giving for example
    // "argument 'tools': entry 2: 'int' object cannot be converted to 'dict'".
    raise_type_error(std::string("argument '") + arg_name + "': " + std::string(where) +
                     conversion_message(item.ptr(), "dict"));
  }
  // The dict is first turned into JSON, and the core parser then checks the wire form and reports
  // what is wrong.
  auto def = types::tool_definition_from_json(py_to_json(item));
  if (!def) {
    raise(PyExc_ValueError,
          std::string("argument '") + arg_name + "': " + std::string(where) + "invalid tool definition: " + def.error().message);
  }
  return std::move(def).value();
}

}  // namespace

types::ToolDefinition tool_definition_from_py(nb::handle dict, const char* arg_name) {
  return definition_at(dict, arg_name, "");
}

std::vector<types::ToolDefinition> tool_definitions_from_py(nb::handle seq, const char* arg_name) {
  // A str is refused explicitly: it passes PySequence_Check and would otherwise be read one
  // character at a time.
  if (PyUnicode_Check(seq.ptr()) || !PySequence_Check(seq.ptr())) {
    raise_type_error(std::string("argument '") + arg_name + "': " + conversion_message(seq.ptr(), "list"));
  }
  // PySequence_Fast returns the list or tuple itself, or a new list of the items of any other
  // sequence, so index access below needs no further type checks.
  nb::object fast = check(PySequence_Fast(seq.ptr(), ""));
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
  std::vector<types::ToolDefinition> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The element is borrowed from fast; the extra reference keeps it alive while definition_at
    // runs.
    nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(fast.ptr(), i));
    out.push_back(definition_at(item, arg_name, "entry " + std::to_string(i) + ": "));
  }
  return out;
}

}  // namespace corvane::py
