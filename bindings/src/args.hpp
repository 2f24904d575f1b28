// Argument extraction: the one place where Python arguments become C++ values.
//
// Methods take their arguments as nb::handle and extract them here, so every wrong
// type fails the same way: TypeError "argument '<name>': <conversion message>",
// OverflowError for an unsigned integer that is negative or too wide, and None read
// as "not given" by the opt_* forms. nanobind's overload-mismatch message never
// reaches users for these cases.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "convert.hpp"
#include "errors.hpp"

namespace corvane::py::args {

namespace nb = nanobind;

// "name"_arg: a keyword argument that lets every value through, None included, so
// that the extraction below (not nanobind's dispatcher) reports a wrong type.
namespace literals {
inline nb::arg operator""_arg(const char* name, std::size_t) { return nb::arg(name).none(); }
}  // namespace literals

inline bool given(nb::handle h) { return h.is_valid() && !h.is_none(); }

std::string str(nb::handle h, const char* name);
bool boolean(nb::handle h, const char* name);
double f64(nb::handle h, const char* name);
float f32(nb::handle h, const char* name);
std::int64_t i64(nb::handle h, const char* name);
std::uint64_t u64(nb::handle h, const char* name);
std::uint32_t u32(nb::handle h, const char* name);
std::uint16_t u16(nb::handle h, const char* name);

// Any sequence except a str (which would otherwise split into characters), as a list
// or tuple to read with PySequence_Fast_GET_SIZE / PySequence_Fast_GET_ITEM.
nb::object sequence(nb::handle h, const char* name);
// Each item of such a sequence converted by `each(item, name)`, in order.
template <class F>
auto list_of(nb::handle h, const char* name, F each) -> std::vector<decltype(each(h, name))> {
  nb::object seq = sequence(h, name);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  std::vector<decltype(each(h, name))> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(each(PySequence_Fast_GET_ITEM(seq.ptr(), i), name));
  return out;
}
// A list of texts.
std::vector<std::string> str_list(nb::handle h, const char* name);
// A real list (or subclass); other sequences are refused.
nb::list list(nb::handle h, const char* name);
// A real dict (or subclass); other mappings are refused.
nb::dict dict(nb::handle h, const char* name);
// dict[str, Any] through py_to_json.
json::Map metadata(nb::handle h, const char* name);

// The optional forms: None (or an omitted argument) gives nullopt.
template <class F>
auto opt(nb::handle h, const char* name, F extract) -> std::optional<decltype(extract(h, name))> {
  if (!given(h)) return std::nullopt;
  return extract(h, name);
}
inline std::optional<std::string> opt_str(nb::handle h, const char* name) { return opt(h, name, str); }
inline std::optional<bool> opt_bool(nb::handle h, const char* name) { return opt(h, name, boolean); }
inline std::optional<double> opt_f64(nb::handle h, const char* name) { return opt(h, name, f64); }
inline std::optional<float> opt_f32(nb::handle h, const char* name) { return opt(h, name, f32); }
inline std::optional<std::int64_t> opt_i64(nb::handle h, const char* name) { return opt(h, name, i64); }
inline std::optional<std::uint64_t> opt_u64(nb::handle h, const char* name) { return opt(h, name, u64); }
inline std::optional<std::uint32_t> opt_u32(nb::handle h, const char* name) { return opt(h, name, u32); }

// An instance of the bound class T; `type_name` is its Python name for the message.
template <class T>
T& instance(nb::handle h, const char* name, const char* type_name) {
  if (!nb::isinstance<T>(h) || !nb::inst_ready(h)) {
    raise_type_error(std::string("argument '") + name + "': " + conversion_message(h.ptr(), type_name));
  }
  return *nb::inst_ptr<T>(h);
}

}  // namespace corvane::py::args
