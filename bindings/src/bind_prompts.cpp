// Registration group 25: prompt templates, the prompt library and the built-in prompts.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "borrow.hpp"
#include "convert.hpp"
#include "corvane/prompts/library.hpp"
#include "corvane/prompts/template.hpp"
#include "corvane/text/utf8.hpp"
#include "groups.hpp"
#include "quote.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using prompts::PromptTemplate;

// Templates and configs never change after construction: no borrow flag.
struct PyPromptTemplate { PromptTemplate v; };
// Config wrapper. Its with_ methods build new wrappers, so it needs no borrow flag either.
struct PyPromptConfig { prompts::PromptConfig v; };
// Mutable library. add, add_with_category and remove take an exclusive guard on borrow; every
// other method takes a shared one.
struct PyPromptLibrary {
  prompts::PromptLibrary v;
  BorrowFlag borrow;
};
// Carries no state; it only groups the static factories of the built-in prompts.
struct PyCommonPrompts {};

// The variables of one render as views into the dict's own strings: no copy of any
// key or value. Nothing runs Python code while the views are in use, so the dict
// cannot change under them.
prompts::VariableViews variable_views(nb::handle variables) {
  // args::dict checks the argument under the name variables before any entry is read.
  nb::dict d = args::dict(variables, "variables");
  prompts::VariableViews out;
  out.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(d.ptr())));
  // PyDict_Next walks the dict through pos, which must start at 0. key and value are borrowed
  // references owned by the dict.
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(d.ptr(), &pos, &key, &value)) {
    std::string_view k = str_view(key);
    // Any non-str value raises TypeError naming its key. For example, {"name": 3} gives: value for
    // key 'name' must be a string.
    if (!PyUnicode_Check(value)) raise_type_error("value for key '" + std::string(k) + "' must be a string");
    // The views stay valid only while the dict keeps these strings, so the result is used at once
    // by render and never stored.
    out.insert_or_assign(k, str_view(value));
  }
  return out;
}

// Every template failure, whether a missing variable or an unknown name, reaches Python as
// ValueError with the error's display text.
[[noreturn]] void raise_template_error(const prompts::TemplateError& e) { raise(PyExc_ValueError, e.display()); }

std::string template_repr(const PromptTemplate& t) {
  // Builds text such as PromptTemplate(template=..., vars=[...]). The template text is shortened
  // by truncate_str, and each variable is quoted by debug_quoted.
  std::string out = "PromptTemplate(template=" + single_quoted(text::truncate_str(t.text())) + ", vars=[";
  bool first = true;
  for (const auto& v : t.variables()) {
    // first suppresses the separator before the first variable, so two variables give "a, b"
    // rather than ", a, b".
    if (!first) out += ", ";
    first = false;
    out += debug_quoted(v);
  }
  out += "])";
  return out;
}

// Copies each std::string into a new Python str, keeping the vector's order.
nb::list str_list_to_py(const std::vector<std::string>& items) {
  nb::list out;
  for (const auto& s : items) out.append(to_py_str(s));
  return out;
}

// Returns a reference into the Python object's own template. It is valid only while that object
// lives, so callers copy it before storing it.
const PromptTemplate& template_arg(nb::handle h, const char* name) {
  return args::instance<PyPromptTemplate>(h, name, "PromptTemplate").v;
}

}  // namespace

void register_prompts(nb::module_& m) {
  record_class<PyPromptTemplate>(
      m, "PromptTemplate",
      "A prompt with {{name}} placeholders, optional one-filter placeholders such as {{ name | upper }},\n"
      "defaults and a strict mode. Immutable: with_default and strict return new templates.")
      .def(
          "__init__",
          [](PyPromptTemplate* self, nb::handle tpl) {
            // Built in place over nanobind's storage; the argument is checked as a str under the
            // name template.
            new (self) PyPromptTemplate{PromptTemplate(args::str(tpl, "template"))};
          },
          "template"_arg)
      .def_prop_ro("template", [](const PyPromptTemplate& self) { return to_py_str(self.v.text()); },
                   "The template text exactly as given.")
      .def(
          "variables", [](const PyPromptTemplate& self) { return str_list_to_py(self.v.variables()); },
          "The inside of every {{...}} in order of appearance, trimmed; duplicates and filter parts kept.")
      .def(
          "with_default",
          [](const PyPromptTemplate& self, nb::handle key, nb::handle value) {
            // The key is converted first, so a bad key raises before the value is looked at.
            std::string k = args::str(key, "key");
            return PyPromptTemplate{self.v.with_default(std::move(k), args::str(value, "value"))};
          },
          "key"_arg, "value"_arg, "A new template equal to this one plus the default value for `key`.")
      .def(
          "strict", [](const PyPromptTemplate& self) { return PyPromptTemplate{self.v.strict()}; },
          "A new template that raises ValueError when a variable is missing instead of leaving it empty.")
      .def(
          "render",
          [](const PyPromptTemplate& self, nb::handle variables) {
            // The dict is viewed, not copied, for the length of this one render call.
            auto r = self.v.render(variable_views(variables));
            // A failed render raises ValueError; for a strict template, that is the first missing
            // variable.
            if (!r) raise_template_error(r.error());
            return to_py_str(r.value());
          },
          "variables"_arg,
          "Renders the template with `variables` (dict of str to str). Strict templates raise ValueError\n"
          "\"Missing required variable: <name>\" for the first name that is neither passed nor defaulted.")
      .def("__repr__", [](const PyPromptTemplate& self) { return template_repr(self.v); });

  record_class<PyPromptConfig>(m, "PromptConfig",
                               "A described prompt (name, description, tags, category, defaults) that can be turned "
                               "into a PromptTemplate. The with_ methods return copies.")
      .def(
          "__init__",
          [](PyPromptConfig* self, nb::handle name, nb::handle tpl) {
            // name is converted in its own statement, so its error is raised before the template
            // text is checked.
            std::string n = args::str(name, "name");
            new (self) PyPromptConfig{prompts::PromptConfig(std::move(n), args::str(tpl, "template"))};
          },
          "name"_arg, "template"_arg)
      .def_prop_ro("name", [](const PyPromptConfig& self) { return to_py_str(self.v.name); })
      .def_prop_ro("template", [](const PyPromptConfig& self) { return to_py_str(self.v.template_text); })
      .def_prop_ro("description", [](const PyPromptConfig& self) { return to_py_str(self.v.description); })
      .def_prop_ro("category",
                   [](const PyPromptConfig& self) -> nb::object {
                     // A config with no category reports None rather than an empty string.
                     return self.v.category ? nb::object(to_py_str(*self.v.category)) : nb::none();
                   })
      .def_prop_ro("tags", [](const PyPromptConfig& self) { return str_list_to_py(self.v.tags); })
      .def(
          "with_description",
          [](const PyPromptConfig& self, nb::handle d) {
            // Each with_ method wraps the copy returned by the underlying config, and self is left
            // unchanged.
            return PyPromptConfig{self.v.with_description(args::str(d, "description"))};
          },
          "description"_arg)
      .def(
          "with_category",
          [](const PyPromptConfig& self, nb::handle c) {
            return PyPromptConfig{self.v.with_category(args::str(c, "category"))};
          },
          "category"_arg)
      .def(
          "with_tag",
          [](const PyPromptConfig& self, nb::handle t) { return PyPromptConfig{self.v.with_tag(args::str(t, "tag"))}; },
          "tag"_arg)
      .def(
          "with_default",
          [](const PyPromptConfig& self, nb::handle key, nb::handle value) {
            std::string k = args::str(key, "key");
            return PyPromptConfig{self.v.with_default(std::move(k), args::str(value, "value"))};
          },
          "key"_arg, "value"_arg)
      .def(
          "to_template", [](const PyPromptConfig& self) { return PyPromptTemplate{self.v.to_template()}; },
          "A new PromptTemplate with this config's text and defaults; strict mode off.")
      .def("__repr__", [](const PyPromptConfig& self) {
        return "PromptConfig(name=" + single_quoted(self.v.name) +
               ", template=" + single_quoted(text::truncate_str(self.v.template_text)) + ")";
      });

  record_class<PyPromptLibrary>(m, "PromptLibrary",
                                "Named prompt templates with optional categories. Templates go in and come out as "
                                "copies.")
      .def(nb::init<>())
      .def(
          "add",
          [](PyPromptLibrary& self, nb::handle name, nb::handle tpl) {
            // The exclusive guard covers the argument conversion as well as the insert; if an
            // argument raises, the guard is released on unwind.
            auto g = self.borrow.exclusive();
            std::string n = args::str(name, "name");
            self.v.add(std::move(n), template_arg(tpl, "template"));
          },
          "name"_arg, "template"_arg, "Stores a copy of `template` under `name`, replacing any template of that name.")
      .def(
          "add_with_category",
          [](PyPromptLibrary& self, nb::handle name, nb::handle tpl, nb::handle category) {
            auto g = self.borrow.exclusive();
            std::string n = args::str(name, "name");
            // t refers into the caller's PromptTemplate object; add_with_category stores its own
            // copy, as add does.
            const PromptTemplate& t = template_arg(tpl, "template");
            self.v.add_with_category(std::move(n), t, args::str(category, "category"));
          },
          "name"_arg, "template"_arg, "category"_arg,
          "As add, then appends `name` to the category's list (even when already listed).")
      .def(
          "get",
          [](const PyPromptLibrary& self, nb::handle name) -> nb::object {
            auto g = self.borrow.shared();
            // A null pointer means there is no template of that name. Otherwise the template is
            // copied into a new wrapper, so later library changes cannot alter it.
            const PromptTemplate* t = self.v.get(args::str(name, "name"));
            return t ? nb::cast(PyPromptTemplate{*t}) : nb::none();
          },
          "name"_arg, "A copy of the named template, or None.")
      .def(
          "has",
          [](const PyPromptLibrary& self, nb::handle name) {
            auto g = self.borrow.shared();
            return self.v.has(args::str(name, "name"));
          },
          "name"_arg)
      .def(
          "list",
          [](const PyPromptLibrary& self) {
            auto g = self.borrow.shared();
            return str_list_to_py(self.v.list());
          },
          "All template names, in no defined order.")
      .def(
          "categories",
          [](const PyPromptLibrary& self) {
            auto g = self.borrow.shared();
            return str_list_to_py(self.v.categories());
          },
          "All category names, in no defined order.")
      .def(
          "list_by_category",
          [](const PyPromptLibrary& self, nb::handle category) {
            auto g = self.borrow.shared();
            // An unknown category yields an empty vector, which becomes [].
            return str_list_to_py(self.v.list_by_category(args::str(category, "category")));
          },
          "category"_arg, "The category's names in insertion order; [] for an unknown category.")
      .def(
          "remove",
          [](PyPromptLibrary& self, nb::handle name) -> nb::object {
            auto g = self.borrow.exclusive();
            // The removed template is moved, not copied, into the returned wrapper.
            auto t = self.v.remove(args::str(name, "name"));
            return t ? nb::cast(PyPromptTemplate{std::move(*t)}) : nb::none();
          },
          "name"_arg, "Removes the name from every category, then the template, which is returned (or None).")
      .def(
          "render",
          [](const PyPromptLibrary& self, nb::handle name, nb::handle variables) {
            auto g = self.borrow.shared();
            // The name is kept in n and passed to render; an unknown name surfaces as ValueError
            // with the not-found text.
            std::string n = args::str(name, "name");
            // Variables are handled as in PromptTemplate.render, but the template is looked up by
            // name under the shared guard.
            auto r = self.v.render(n, variable_views(variables));
            if (!r) raise_template_error(r.error());
            return to_py_str(r.value());
          },
          "name"_arg, "variables"_arg,
          "Renders the named template; ValueError \"Template not found: <name>\" for an unknown name.")
      .def("__len__",
           [](const PyPromptLibrary& self) {
             auto g = self.borrow.shared();
             // Counts the templates, the same number that repr reports as templates.
             return self.v.size();
           })
      .def("__repr__", [](const PyPromptLibrary& self) {
        auto g = self.borrow.shared();
        return "PromptLibrary(templates=" + std::to_string(self.v.size()) + ")";
      });

  // Each static method builds a fresh template on every call, so callers never share one object.
  // library likewise returns a new library with an empty borrow flag.
  record_class<PyCommonPrompts>(m, "CommonPrompts", "The built-in prompt templates.")
      .def(nb::init<>())
      .def_static("summarize", [] { return PyPromptTemplate{prompts::common::summarize()}; })
      .def_static("translate", [] { return PyPromptTemplate{prompts::common::translate()}; })
      .def_static("qa", [] { return PyPromptTemplate{prompts::common::qa()}; })
      .def_static("code_review", [] { return PyPromptTemplate{prompts::common::code_review()}; })
      .def_static("classify", [] { return PyPromptTemplate{prompts::common::classify()}; })
      .def_static("extract_entities", [] { return PyPromptTemplate{prompts::common::extract_entities()}; })
      .def_static("rewrite", [] { return PyPromptTemplate{prompts::common::rewrite()}; })
      .def_static("chain_of_thought", [] { return PyPromptTemplate{prompts::common::chain_of_thought()}; })
      .def_static("library", [] { return PyPromptLibrary{prompts::common::library(), {}}; },
                  "A new PromptLibrary holding all eight built-in prompts with their categories.");
}

}  // namespace corvane::py
