// Conversions between Python objects and the core's JSON values and maps.
//
// All functions run with the interpreter lock held and report failure by throwing
// nb::python_error (the Python exception is set). Conversions walk the structure once
// and build the target directly; no text form is produced in between. Nesting deeper
// than json::kMaxDepth raises RecursionError instead of exhausting the C stack
// (a self-containing list is caught the same way).
#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include <nanobind/nanobind.h>

#include "corvane/json/value.hpp"

namespace corvane::py {

namespace nb = nanobind;

// Python object -> JSON value, by these rules in order: None -> null; bool ->
// boolean; anything with an integer conversion that fits a signed 64-bit integer ->
// number (unsigned form when not negative); anything with a float conversion -> float
// number, or null when NaN or infinite; str -> text; list -> array; dict (str keys
// only) -> object; anything else -> its str() text.
json::Value py_to_json(PyObject* obj);
inline json::Value py_to_json(nb::handle h) { return py_to_json(h.ptr()); }

// JSON value -> new Python object. Unsigned numbers above the signed 64-bit maximum
// become floats; objects become dicts with keys inserted in ascending order.
nb::object json_to_py(const json::Value& v);

// dict[str, str] -> unordered map. A non-str value raises
// TypeError "value for key '<key>' must be a string".
std::unordered_map<std::string, std::string> pydict_to_string_map(PyObject* dict);

// dict[str, Any] -> map of JSON values (each value through py_to_json).
json::Map pydict_to_metadata_map(PyObject* dict);

// Map of JSON values -> new dict.
nb::dict metadata_map_to_py(const json::Map& m);

// The UTF-8 text of a str object (a view into the object's cached UTF-8 form, valid
// while the object lives). Raises TypeError with the conversion message when `obj`
// is not a str.
std::string_view str_view(PyObject* obj);

// A new str from UTF-8 text.
nb::str to_py_str(std::string_view s);

}  // namespace corvane::py
