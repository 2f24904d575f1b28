// Registration group 5: PII and prompt-injection guardrails.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "convert.hpp"
#include "corvane/guardrails/guardrails.hpp"
#include "groups.hpp"
#include "quote.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
namespace g = corvane::guardrails;

// The checked text is kept as the caller's own str object: a result for a 100 MB
// text costs no copy of it.
struct PyGuardrailResult {
  // Holds the caller's own str object (or a plain copy of a subclass), so building a result never
  // copies the text's characters.
  nb::object value;
  std::string message;
  // Always points at one of the three string literals used in this file, which live for the whole
  // program, so no copy is kept.
  const char* guardrail_name;
  bool passed;
};

// The text argument as a view into the str object (valid while the caller holds it).
std::string_view text_arg(nb::handle h) {
  // Accepts str and its subclasses and raises TypeError otherwise. The returned view borrows the
  // object's buffer and is valid only while the caller keeps `h` alive, which each binding does
  // for the length of its call.
  if (!PyUnicode_Check(h.ptr())) raise_type_error("argument 'text': " + conversion_message(h.ptr(), "str"));
  return str_view(h.ptr());
}

// The checked text as a plain str (a str subclass is not handed back as itself).
nb::object value_of(nb::handle text, std::string_view t) {
  // An exact str is handed back as the same object. A subclass instance is copied into a new plain
  // str built from the view.
  return PyUnicode_CheckExact(text.ptr()) ? nb::borrow(text) : nb::object(to_py_str(t));
}

PyGuardrailResult pii_result(nb::handle text, std::string_view t) {
  // Only the first PII kind the core reports names the failure. Later kinds found in the same text
  // do not appear in the message.
  if (auto kind = g::first_pii(t)) {
    return {value_of(text, t), "PII detected: " + std::string(g::pii_description(*kind)), "detect_pii", false};
  }
  // A passed result carries an empty message, which the `message` property returns as "".
  return {value_of(text, t), {}, "detect_pii", true};
}

PyGuardrailResult injection_result(nb::handle text, std::string_view t) {
  if (auto label = g::first_injection(t)) {
    return {value_of(text, t), "Potential injection detected: " + std::string(*label), "detect_injection", false};
  }
  return {value_of(text, t), {}, "detect_injection", true};
}

}  // namespace

void register_guardrails(nb::module_& m) {
  record_class<PyGuardrailResult>(m, "GuardrailResult",
                                  "The outcome of one guardrail check; true when the check passed. Returned by "
                                  "detect_pii, detect_injection and check_all.")
      .def_prop_ro("passed", [](const PyGuardrailResult& r) { return r.passed; }, "True when nothing was found.")
      .def_prop_ro("value", [](const PyGuardrailResult& r) { return r.value; }, "The text that was checked.")
      .def_prop_ro("message", [](const PyGuardrailResult& r) { return to_py_str(r.message); },
                   "Why the check failed; \"\" when it passed.")
      .def_prop_ro("guardrail_name", [](const PyGuardrailResult& r) { return std::string(r.guardrail_name); },
                   "\"detect_pii\", \"detect_injection\" or \"all\".")
      .def("__bool__", [](const PyGuardrailResult& r) { return r.passed; })
      .def("__repr__", [](const PyGuardrailResult& r) {
        // The message is added only for a failed result, quoted by `debug_quoted`; the guardrail
        // name is single-quoted.
        std::string out = std::string("GuardrailResult(passed=") + (r.passed ? "True" : "False") +
                          ", guardrail=" + single_quoted(r.guardrail_name);
        if (!r.passed) out += ", message=" + debug_quoted(r.message);
        return out + ")";
      });

  m.def(
      "detect_pii",
      [](nb::handle text) { return pii_result(text, text_arg(text)); },
      "text"_arg,
      "Fails with \"PII detected: <kind>\" for the first PII kind (SSN, phone number, email address,\n"
      "credit card, IP address, in that order) found anywhere in `text`.");
  m.def(
      "redact_pii",
      [](nb::handle text) { return to_py_str(g::redact_pii(text_arg(text))); },
      "text"_arg, "`text` with every PII match replaced by \"[REDACTED]\", one kind after another.");
  m.def(
      "find_pii",
      [](nb::handle text) {
        // The core returns every match. Each becomes a (type name, matched text) tuple in the
        // core's order.
        auto found = g::find_pii(text_arg(text));
        nb::list out;
        for (const auto& f : found) {
          out.append(nb::make_tuple(to_py_str(g::pii_type_to_string(f.kind)), to_py_str(f.value)));
        }
        return out;
      },
      "text"_arg,
      "Every PII match as (type name, matched text): grouped by kind (ssn, phone, email, credit_card,\n"
      "ip_address), in text order within a kind. Kinds may overlap.");
  m.def(
      "detect_injection",
      [](nb::handle text) { return injection_result(text, text_arg(text)); },
      "text"_arg,
      "Fails with \"Potential injection detected: <label>\" for the first likely prompt-injection\n"
      "phrase pattern that matches `text`.");
  m.def(
      "check_all",
      [](nb::handle text) {
        // The text is checked and viewed once, and that view is shared by both checks.
        std::string_view t = text_arg(text);
        PyGuardrailResult pii = pii_result(text, t);
        // PII is checked first and the injection check runs only if it passes. For example, a text
        // with an email address and an injection phrase reports only the PII failure.
        if (!pii.passed) return pii;
        PyGuardrailResult injection = injection_result(text, t);
        if (!injection.passed) return injection;
        // Reached only when both checks pass. The name "all" marks a result from `check_all`
        // rather than from either single check.
        return PyGuardrailResult{value_of(text, t), {}, "all", true};
      },
      "text"_arg, "detect_pii, then detect_injection; the first failure, or a passed result named \"all\".");
}

}  // namespace corvane::py
