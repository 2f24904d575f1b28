#include "convert.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "errors.hpp"

namespace corvane::py {

namespace {

[[noreturn]] void raise_too_deep(const char* what) {
  PyErr_Format(PyExc_RecursionError, "maximum nesting depth of %zu exceeded while converting %s",
               json::kMaxDepth, what);
  throw nb::python_error();
}

json::Value float_value(double d) {
  if (!std::isfinite(d)) return json::Value(nullptr);
  return json::Value(d);
}

// Integer (or integer-like) object -> number; nullopt when it does not fit a signed
// 64-bit integer (the caller then tries the float rule).
std::optional<json::Value> int_value(PyObject* long_obj) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(long_obj, &overflow);
  if (overflow != 0) return std::nullopt;
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  if (v >= 0) return json::Value(static_cast<std::uint64_t>(v));
  return json::Value(static_cast<std::int64_t>(v));
}

json::Value str_of(PyObject* obj) {
  PyObject* s = PyObject_Str(obj);
  if (!s) throw nb::python_error();
  nb::object owner = nb::steal(s);
  const std::string_view text = str_view(s);
  return json::Value(std::string(text));
}

json::Value to_json(PyObject* obj, std::size_t depth);

json::Value list_to_json(PyObject* list, std::size_t depth) {
  if (depth >= json::kMaxDepth) raise_too_deep("to JSON");
  json::Value arr = json::Value::array();
  auto& items = arr.get_ref<json::Value::array_t&>();
  // The list may change size while elements convert (str() can run arbitrary code),
  // so the size is read anew at each step.
  items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    Py_INCREF(item);
    nb::object hold = nb::steal(item);
    items.push_back(to_json(item, depth + 1));
  }
  return arr;
}

json::Value dict_to_json(PyObject* dict, std::size_t depth) {
  if (depth >= json::kMaxDepth) raise_too_deep("to JSON");
  json::Value out = json::Value::object();
  auto& members = out.get_ref<json::Map&>();
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    // Hold both: converting the value can run code that mutates the dict.
    nb::object k = nb::borrow(key), v = nb::borrow(value);
    std::string name(str_view(key));
    members.insert_or_assign(std::move(name), to_json(value, depth + 1));
  }
  return out;
}

// True when the pending error only says "this object has no such conversion" (or
// "it does not fit"); the error is then cleared and the next rule is tried. Any other
// error (KeyboardInterrupt, MemoryError, an exception raised by the object's own
// method) stays set and the caller aborts the conversion with it.
bool clear_if_not_convertible() {
  if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_OverflowError)) {
    PyErr_Clear();
    return true;
  }
  return false;
}

// An int (any size) -> number, by the integer rule, else the float rule, else its
// text when it is too large even for a float.
json::Value long_to_json(PyObject* long_obj, PyObject* original) {
  if (auto v = int_value(long_obj)) return std::move(*v);
  const double d = PyLong_AsDouble(long_obj);
  if (d == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
    PyErr_Clear();  // too large even for a float: falls through to its text
    return str_of(original);
  }
  return float_value(d);
}

json::Value to_json(PyObject* obj, std::size_t depth) {
  if (obj == Py_None) return json::Value(nullptr);
  if (PyBool_Check(obj)) return json::Value(obj == Py_True);
  // Fast paths for the exact built-in types, which cannot override a conversion.
  if (PyLong_CheckExact(obj)) return long_to_json(obj, obj);
  if (PyFloat_CheckExact(obj)) return float_value(PyFloat_AS_DOUBLE(obj));
  if (PyUnicode_CheckExact(obj)) return json::Value(std::string(str_view(obj)));
  if (PyList_CheckExact(obj)) return list_to_json(obj, depth);
  if (PyDict_CheckExact(obj)) return dict_to_json(obj, depth);

  // Everything else in rule order: integer conversion, float conversion, str, list,
  // dict, then the text. Subclasses of str, list and dict come here too, so one that
  // defines __index__ or __float__ is a number.
  PyNumberMethods* nbm = Py_TYPE(obj)->tp_as_number;
  if (nbm && nbm->nb_index) {
    if (PyObject* idx = PyNumber_Index(obj)) {
      nb::object hold = nb::steal(idx);
      if (auto v = int_value(idx)) return std::move(*v);
      // Too wide for 64 bits: the float rule takes the integer's value.
      const double d = PyLong_AsDouble(idx);
      if (!(d == -1.0 && PyErr_Occurred())) return float_value(d);
      if (!clear_if_not_convertible()) throw nb::python_error();
    } else if (!clear_if_not_convertible()) {
      throw nb::python_error();
    }
  }
  if (nbm && (nbm->nb_float || nbm->nb_index)) {
    const double d = PyFloat_AsDouble(obj);
    if (!(d == -1.0 && PyErr_Occurred())) return float_value(d);
    if (!clear_if_not_convertible()) throw nb::python_error();
  }
  if (PyUnicode_Check(obj)) return json::Value(std::string(str_view(obj)));
  if (PyList_Check(obj)) return list_to_json(obj, depth);
  if (PyDict_Check(obj)) return dict_to_json(obj, depth);
  return str_of(obj);
}

// Converts one JSON value into Python objects. Object keys repeat heavily in real
// documents (every record of a list has the same members), so each distinct key is
// created once per conversion and shared, which also reuses its cached hash.
class ToPy {
 public:
  ~ToPy() {
    for (auto& [key, obj] : keys_) Py_DECREF(obj);
  }

  PyObject* convert(const json::Value& v, std::size_t depth) {
    if (depth > json::kMaxDepth) raise_too_deep("from JSON");
    switch (v.type()) {
      case json::Value::value_t::null:
      case json::Value::value_t::discarded:
      case json::Value::value_t::binary:  // never produced by the library
        Py_RETURN_NONE;
      case json::Value::value_t::boolean:
        if (v.get<bool>()) Py_RETURN_TRUE;
        Py_RETURN_FALSE;
      case json::Value::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return check(PyFloat_FromDouble(static_cast<double>(u)));
        }
        return check(PyLong_FromUnsignedLongLong(u));
      }
      case json::Value::value_t::number_integer: return check(PyLong_FromLongLong(v.get<std::int64_t>()));
      case json::Value::value_t::number_float: return check(PyFloat_FromDouble(v.get<double>()));
      case json::Value::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
      }
      case json::Value::value_t::array: {
        const auto& items = v.get_ref<const json::Value::array_t&>();
        nb::object list = nb::steal(check(PyList_New(static_cast<Py_ssize_t>(items.size()))));
        for (std::size_t i = 0; i < items.size(); ++i) {
          PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), convert(items[i], depth + 1));
        }
        return list.release().ptr();
      }
      case json::Value::value_t::object: return convert_object(v.get_ref<const json::Map&>(), depth);
    }
    Py_RETURN_NONE;
  }

  // A dict of the members, each converted one level deeper than the object.
  PyObject* convert_object(const json::Map& members, std::size_t depth) {
    nb::object dict = nb::steal(check(PyDict_New()));
    for (const auto& [key, member] : members) {
      PyObject* k = key_object(key);
      nb::object val = nb::steal(convert(member, depth + 1));
      if (PyDict_SetItem(dict.ptr(), k, val.ptr()) != 0) throw nb::python_error();
    }
    return dict.release().ptr();
  }

 private:
  static PyObject* check(PyObject* o) {
    if (!o) throw nb::python_error();
    return o;
  }

  // Borrowed reference, owned by the memo.
  PyObject* key_object(const std::string& key) {
    auto it = keys_.find(key);
    if (it != keys_.end()) return it->second;
    PyObject* k = check(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
    keys_.emplace(key, k);
    return k;
  }

  // Views into the keys of the value being converted, which outlives this object.
  std::unordered_map<std::string_view, PyObject*> keys_;
};

nb::object to_py(const json::Value& v, std::size_t depth) {
  ToPy conv;
  return nb::steal(conv.convert(v, depth));
}

}  // namespace

std::string_view str_view(PyObject* obj) {
  if (!PyUnicode_Check(obj)) raise_type_error(conversion_message(obj, "str"));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!data) throw nb::python_error();
  return {data, static_cast<std::size_t>(size)};
}

nb::str to_py_str(std::string_view s) {
  PyObject* o = PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (!o) throw nb::python_error();
  return nb::steal<nb::str>(o);
}

json::Value py_to_json(PyObject* obj) { return to_json(obj, 0); }

nb::object json_to_py(const json::Value& v) { return to_py(v, 0); }

std::unordered_map<std::string, std::string> pydict_to_string_map(PyObject* dict) {
  std::unordered_map<std::string, std::string> out;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    std::string k(str_view(key));
    if (!PyUnicode_Check(value)) raise_type_error("value for key '" + k + "' must be a string");
    out.insert_or_assign(std::move(k), std::string(str_view(value)));
  }
  return out;
}

json::Map pydict_to_metadata_map(PyObject* dict) {
  // The map is the top level of a JSON object: same rules, same depth accounting.
  json::Value object = dict_to_json(dict, 0);
  return std::move(object.get_ref<json::Map&>());
}

nb::dict metadata_map_to_py(const json::Map& m) {
  ToPy conv;
  return nb::steal<nb::dict>(conv.convert_object(m, 0));
}

}  // namespace corvane::py
