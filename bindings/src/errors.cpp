#include "errors.hpp"

namespace corvane::py {

void raise(PyObject* type, std::string_view message) {
  PyObject* msg = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  if (msg) {
    PyErr_SetObject(type, msg);
    Py_DECREF(msg);
  }
  throw nb::python_error();
}

nb::object brask_error_object(const client::BraskError& e) {
  const std::string text = e.display();
  return nb::steal(PyObject_CallFunction(PyExc_RuntimeError, "s#", text.data(), static_cast<Py_ssize_t>(text.size())));
}

void reraise_for_argument(const char* name) {
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) raise_type_error(std::string("argument '") + name + "': conversion failed");
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc));
  // Unicode errors cannot be built from a bare message; a str that cannot be
  // encoded is reported as the ValueError it is a kind of.
  if (PyErr_GivenExceptionMatches(exc, PyExc_UnicodeError)) type = PyExc_ValueError;
  PyErr_Format(type, "argument '%s': %S", name, exc);
  Py_DECREF(exc);
  throw nb::python_error();
}

std::string conversion_message(PyObject* value, std::string_view expected) {
  std::string out = "'";
  out += Py_TYPE(value)->tp_name;
  out += "' object cannot be converted to '";
  out += expected;
  out += "'";
  return out;
}

}  // namespace corvane::py
