// Small helpers shared by the binding files.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace corvane::py {

namespace nb = nanobind;

// Every class of the module is declared through this: classes are final (a Python
// subclass could skip __init__ and hand us an unconstructed record).
template <class T>
nb::class_<T> record_class(nb::handle scope, const char* name, const char* doc) {
  return nb::class_<T>(scope, name, doc, nb::is_final());
}

// Equality and hashing for enumeration-like classes whose wrapper holds its variant
// in a member `v`: two objects made by the same static constructor compare equal.
template <class W>
void add_variant_equality(nb::class_<W>& cls) {
  cls.def("__eq__", [](const W& a, nb::handle b) -> nb::object {
    if (!nb::isinstance<W>(b)) return nb::borrow(Py_NotImplemented);
    return nb::bool_(a.v == nb::inst_ptr<W>(b)->v);
  });
  cls.def("__hash__", [](const W& a) { return static_cast<Py_hash_t>(a.v) + 1; });
}

// "'text'" in a repr: the text between single quotes, as written.
inline std::string single_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  out += s;
  out += '\'';
  return out;
}

}  // namespace corvane::py
