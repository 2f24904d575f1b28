// Raising Python exceptions from binding code.
//
// Binding functions signal failure by throwing nb::python_error with the Python
// error indicator set; nanobind restores it when the call returns to Python. These
// helpers set the indicator and throw in one step so call sites read as one line.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "corvane/client/error.hpp"

namespace corvane::py {

namespace nb = nanobind;

[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] inline void raise_type_error(std::string_view m) { raise(PyExc_TypeError, m); }
[[noreturn]] inline void raise_runtime_error(std::string_view m) { raise(PyExc_RuntimeError, m); }

// A client-side error reaches Python as RuntimeError carrying its display text.
[[noreturn]] inline void raise_brask_error(const client::BraskError& e) { raise(PyExc_RuntimeError, e.display()); }

// The exception object that describes a BraskError, for handing to a Future.
nb::object brask_error_object(const client::BraskError& e);

// Re-raises the pending Python error with "argument '<name>': " put before its
// message, keeping its type (TypeError, OverflowError, ...).
[[noreturn]] void reraise_for_argument(const char* name);

// "'int' object cannot be converted to 'str'": the conversion message for a value
// that is not of the expected type.
std::string conversion_message(PyObject* value, std::string_view expected);

}  // namespace corvane::py
