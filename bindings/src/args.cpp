/*
 * Turns Python argument objects into C++ values, failing with TypeError or OverflowError messages
 * that start with the argument's name. Integer forms first take the int behind the value through
 * __index__; the unsigned ones then check the sign before the range. Failures reported by CPython
 * calls are passed to reraise_for_argument with the name, and container forms check the type
 * before borrowing the object.
 */
#include "args.hpp"

#include <cmath>
#include <limits>

namespace corvane::py::args {

namespace {

[[noreturn]] void wrong_type(nb::handle h, const char* name, const char* expected) {
  raise_type_error(std::string("argument '") + name + "': " + conversion_message(h.ptr(), expected));
}

[[noreturn]] void overflow(const char* name, const char* what) {
  PyErr_Format(PyExc_OverflowError, "argument '%s': %s", name, what);
  throw nb::python_error();
}

// The int behind an integer-like argument (int, or anything with __index__).
nb::object index_of(nb::handle h, const char* name) {
  PyObject* idx = PyNumber_Index(h.ptr());
  if (!idx) reraise_for_argument(name);
  return nb::steal(idx);
}

// The sign is tested first, so -2**70 (which overflows long long downward) still gets the
// "negative" message rather than "too big".
std::uint64_t unsigned_value(nb::handle h, const char* name, std::uint64_t max) {
  nb::object idx = index_of(h, name);
  int sign_overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(idx.ptr(), &sign_overflow);
  if (sign_overflow < 0 || (sign_overflow == 0 && small < 0)) overflow(name, "can't convert negative int to unsigned");
  const unsigned long long v = PyLong_AsUnsignedLongLong(idx.ptr());
  // With negatives already excluded, -1 plus a set error means the int exceeds 2**64-1; that error
  // is cleared so this message replaces it.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    overflow(name, "int too big to convert");
  }
  // E.g. u16 given 70000: the 64-bit read succeeds, then 70000 > 65535 fails here, so the
  // narrowing casts in u32 and u16 never truncate.
  if (v > max) overflow(name, "int too big to convert");
  return v;
}

}  // namespace

std::string str(nb::handle h, const char* name) {
  if (!PyUnicode_Check(h.ptr())) wrong_type(h, name, "str");
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
  if (!data) reraise_for_argument(name);
  return std::string(data, static_cast<std::size_t>(size));
}

bool boolean(nb::handle h, const char* name) {
  if (!PyBool_Check(h.ptr())) wrong_type(h, name, "bool");
  // PyBool_Check accepts only True and False, so 0 and 1 are refused as the wrong type.
  return h.ptr() == Py_True;
}

double f64(nb::handle h, const char* name) {
  // A result of -1.0 is a real value unless an error is set; a non-numeric object sets TypeError
  // here.
  const double v = PyFloat_AsDouble(h.ptr());
  if (v == -1.0 && PyErr_Occurred()) reraise_for_argument(name);
  return v;
}

float f32(nb::handle h, const char* name) {
  // The IEEE narrowing, written out: casting a double outside float's range is
  // undefined behaviour in C++. Values past the largest float by half a step or
  // more round to infinity; those closer round to the largest float.
  const double v = f64(h, name);
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kHalfStep = 0x1p103;  // half the gap between the two largest floats
  const double mag = std::fabs(v);
  // Infinities also land here and stay infinite with their sign, since their magnitude is past
  // kMax + kHalfStep.
  if (mag > kMax) {
    const float r = mag >= kMax + kHalfStep ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
    return v < 0 ? -r : r;
  }
  return static_cast<float>(v);
}

std::int64_t i64(nb::handle h, const char* name) {
  nb::object idx = index_of(h, name);
  const long long v = PyLong_AsLongLong(idx.ptr());
  // An int outside the 64-bit signed range raises OverflowError, which goes out under the
  // argument's name.
  if (v == -1 && PyErr_Occurred()) reraise_for_argument(name);
  return v;
}

std::uint64_t u64(nb::handle h, const char* name) {
  return unsigned_value(h, name, std::numeric_limits<std::uint64_t>::max());
}
std::uint32_t u32(nb::handle h, const char* name) {
  return static_cast<std::uint32_t>(unsigned_value(h, name, std::numeric_limits<std::uint32_t>::max()));
}
std::uint16_t u16(nb::handle h, const char* name) {
  return static_cast<std::uint16_t>(unsigned_value(h, name, std::numeric_limits<std::uint16_t>::max()));
}

nb::object sequence(nb::handle h, const char* name) {
  // Checked before PySequence_Check, because a str passes that check.
  if (PyUnicode_Check(h.ptr())) {
    raise_type_error(std::string("argument '") + name + "': a str cannot be extracted to a list");
  }
  if (!PySequence_Check(h.ptr())) wrong_type(h, name, "Sequence");
  // The result is the list or tuple itself with a new reference, or a new list built from any
  // other sequence.
  PyObject* seq = PySequence_Fast(h.ptr(), "");
  if (!seq) reraise_for_argument(name);
  return nb::steal(seq);
}

std::vector<std::string> str_list(nb::handle h, const char* name) { return list_of(h, name, str); }

nb::list list(nb::handle h, const char* name) {
  if (!PyList_Check(h.ptr())) wrong_type(h, name, "list");
  return nb::borrow<nb::list>(h);
}

nb::dict dict(nb::handle h, const char* name) {
  if (!PyDict_Check(h.ptr())) wrong_type(h, name, "dict");
  return nb::borrow<nb::dict>(h);
}

json::Map metadata(nb::handle h, const char* name) {
  nb::dict d = dict(h, name);
  try {
    return pydict_to_metadata_map(d.ptr());
  } catch (nb::python_error& e) {
    // Named like every other argument error, keeping the exception's type; errors
    // that are not about the value (KeyboardInterrupt, MemoryError) pass unchanged.
    e.restore();
    // The error is restored first so that PyErr_ExceptionMatches can inspect it; errors passed
    // through unchanged keep their original message.
    if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) throw nb::python_error();
    reraise_for_argument(name);
  }
}

}  // namespace corvane::py::args
