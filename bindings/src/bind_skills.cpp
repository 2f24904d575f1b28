// Registration group 22: skills.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "convert.hpp"
#include "corvane/skills/skill.hpp"
#include "corvane/text/utf8.hpp"
#include "groups.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using skills::SkillConfig;

// Plain values whose with_ methods return copies: no method changes its object.
struct PySkillConfig { SkillConfig v; };
// Each wrapper holds its value directly, and each with_ method returns a new wrapper built from
// the library's copy.
struct PySkillInput { skills::SkillInput v; };
struct PySkillOutput { skills::SkillOutput v; };
struct PyPromptSkill { skills::PromptSkill v; };

// Maps an unset optional string to None; a set one becomes a Python str.
nb::object opt_str(const std::optional<std::string>& s) { return s ? nb::object(to_py_str(*s)) : nb::none(); }

}  // namespace

void register_skills(nb::module_& m) {
  record_class<PySkillConfig>(m, "SkillConfig",
                              "Description of a reusable model skill: name, description, version, tags, model "
                              "settings and a system prompt. The with_ methods return copies.")
      .def(
          "__init__",
          [](PySkillConfig* self, nb::handle name, nb::handle description) {
            // The name is converted before the description, so a bad name is always reported
            // first.
            std::string n = args::str(name, "name");
            new (self) PySkillConfig{SkillConfig(std::move(n), args::str(description, "description"))};
          },
          "name"_arg, "description"_arg)
      .def_prop_ro("name", [](const PySkillConfig& s) { return to_py_str(s.v.name); })
      .def_prop_ro("description", [](const PySkillConfig& s) { return to_py_str(s.v.description); })
      .def_prop_ro("version", [](const PySkillConfig& s) { return to_py_str(s.v.version); })
      .def_prop_ro("tags",
                   [](const PySkillConfig& s) {
                     // Builds a fresh list on each access, so changing it in Python does not touch
                     // the config.
                     nb::list out;
                     for (const auto& t : s.v.tags) out.append(to_py_str(t));
                     return out;
                   })
      .def_prop_ro("model", [](const PySkillConfig& s) { return opt_str(s.v.model); })
      .def_prop_ro("system_prompt", [](const PySkillConfig& s) { return opt_str(s.v.system_prompt); })
      .def_prop_ro("temperature",
                   [](const PySkillConfig& s) -> nb::object {
                     // The temperature is stored as a float and widened to a double on the way
                     // out. For example, 0.7 given to with_temperature reads back as
                     // 0.699999988079071.
                     return s.v.temperature ? nb::float_(static_cast<double>(*s.v.temperature)) : nb::none();
                   })
      .def_prop_ro("max_tokens",
                   [](const PySkillConfig& s) -> nb::object {
                     // Returns None while no token limit is set.
                     return s.v.max_tokens ? nb::int_(*s.v.max_tokens) : nb::none();
                   })
      .def(
          "with_tag", [](const PySkillConfig& s, nb::handle t) { return PySkillConfig{s.v.with_tag(args::str(t, "tag"))}; },
          "tag"_arg)
      .def(
          "with_model",
          [](const PySkillConfig& s, nb::handle v) { return PySkillConfig{s.v.with_model(args::str(v, "model"))}; },
          "model"_arg)
      .def(
          "with_system_prompt",
          [](const PySkillConfig& s, nb::handle v) {
            // Returns a new config; the object it was called on keeps its old prompt.
            return PySkillConfig{s.v.with_system_prompt(args::str(v, "prompt"))};
          },
          "prompt"_arg)
      .def(
          "with_temperature",
          [](const PySkillConfig& s, nb::handle v) {
            // Converts to a 32-bit float before storing, which causes the rounding shown in the
            // temperature getter.
            return PySkillConfig{s.v.with_temperature(args::f32(v, "temperature"))};
          },
          "temperature"_arg, "Sets the temperature, stored in single precision.")
      .def(
          "with_max_tokens",
          [](const PySkillConfig& s, nb::handle v) {
            // args::u32 refuses values outside the unsigned 32-bit range.
            return PySkillConfig{s.v.with_max_tokens(args::u32(v, "max_tokens"))};
          },
          "max_tokens"_arg, "Sets the token limit (0 to 4294967295).")
      .def("__repr__", [](const PySkillConfig& s) {
        // Shows only the name and description. Tags, version and model settings are left out of
        // the repr.
        return "SkillConfig(name=" + single_quoted(s.v.name) + ", description=" + single_quoted(s.v.description) + ")";
      });

  // A SkillInput is built from a text alone. The parameters and context are added later through
  // its with_ methods.
  record_class<PySkillInput>(m, "SkillInput", "The input of a skill: a text, optional context and parameters.")
      .def(
          "__init__",
          [](PySkillInput* self, nb::handle text) { new (self) PySkillInput{skills::SkillInput(args::str(text, "text"))}; },
          "text"_arg)
      .def_prop_ro("text", [](const PySkillInput& s) { return to_py_str(s.v.text); })
      .def_prop_ro("params", [](const PySkillInput& s) { return metadata_map_to_py(s.v.params); })
      .def(
          "with_param",
          [](const PySkillInput& s, nb::handle key, nb::handle value) {
            // The key is converted before the value, so a bad key is reported first.
            std::string k = args::str(key, "key");
            // The value is turned into JSON by py_to_json and stored under the key in a new input.
            return PySkillInput{s.v.with_param(std::move(k), py_to_json(value))};
          },
          "key"_arg, "value"_arg, "A copy with params[key] set to the JSON form of `value`.")
      .def(
          "with_context",
          [](const PySkillInput& s, nb::handle context) { return PySkillInput{s.v.with_context(py_to_json(context))}; },
          "context"_arg, "A copy with the context set to the JSON form of `context`.")
      .def("__repr__",
           [](const PySkillInput& s) { return "SkillInput(text=" + single_quoted(text::truncate_str(s.v.text)) + ")"; });

  record_class<PySkillOutput>(m, "SkillOutput", "The output of a skill: a text and optional data.")
      .def(
          "__init__",
          [](PySkillOutput* self, nb::handle text) {
            // Like SkillInput, it is built from a text alone. The data is added through with_data.
            new (self) PySkillOutput{skills::SkillOutput(args::str(text, "text"))};
          },
          "text"_arg)
      .def_prop_ro("text", [](const PySkillOutput& s) { return to_py_str(s.v.text); })
      .def_prop_ro("data",
                   [](const PySkillOutput& s) -> nb::object { return s.v.data ? json_to_py(*s.v.data) : nb::none(); })
      .def(
          "with_data",
          [](const PySkillOutput& s, nb::handle data) { return PySkillOutput{s.v.with_data(py_to_json(data))}; },
          "data"_arg, "A copy with the data set to the JSON form of `data`.")
      .def("__repr__",
           [](const PySkillOutput& s) { return "SkillOutput(text=" + single_quoted(text::truncate_str(s.v.text)) + ")"; });

  record_class<PyPromptSkill>(m, "PromptSkill", "A skill described by one SkillConfig.")
      .def(
          "__init__",
          [](PyPromptSkill* self, nb::handle config) {
            // The config's value is copied out of its Python wrapper into the skill. Replacing
            // that wrapper later leaves the skill unchanged.
            new (self) PyPromptSkill{skills::PromptSkill{args::instance<PySkillConfig>(config, "config", "SkillConfig").v}};
          },
          "config"_arg)
      .def_static(
          "simple",
          [](nb::handle name, nb::handle description, nb::handle system_prompt) {
            // Name, then description, then system prompt are converted in this order, so errors
            // are reported in argument order.
            std::string n = args::str(name, "name");
            std::string d = args::str(description, "description");
            return PyPromptSkill{skills::PromptSkill::simple(std::move(n), std::move(d),
                                                             args::str(system_prompt, "system_prompt"))};
          },
          "name"_arg, "description"_arg, "system_prompt"_arg,
          "A skill with that name, description and system prompt, defaults otherwise.")
      .def_prop_ro("name", [](const PyPromptSkill& s) { return to_py_str(s.v.config.name); })
      .def_prop_ro("config", [](const PyPromptSkill& s) { return PySkillConfig{s.v.config}; }, "A copy of the config.")
      .def("__repr__", [](const PyPromptSkill& s) { return "PromptSkill(name=" + single_quoted(s.v.config.name) + ")"; });

  // Each call builds a new wrapper from the library function's result, so callers never share one
  // object.
  m.def("get_summarize_skill", [] { return PyPromptSkill{{skills::summarize_skill()}}; }, "The built-in summarize skill.");
  m.def("get_translate_skill", [] { return PyPromptSkill{{skills::translate_skill()}}; }, "The built-in translate skill.");
  m.def("get_extract_skill", [] { return PyPromptSkill{{skills::extract_skill()}}; }, "The built-in extract skill.");
  m.def("get_rewrite_skill", [] { return PyPromptSkill{{skills::rewrite_skill()}}; }, "The built-in rewrite skill.");
  m.def("get_qa_skill", [] { return PyPromptSkill{{skills::qa_skill()}}; }, "The built-in qa skill.");
}

}  // namespace corvane::py
