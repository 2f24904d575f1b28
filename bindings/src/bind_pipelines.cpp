// Python classes PipelineContext and PipelineStepOutput.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "borrow.hpp"
#include "convert.hpp"
#include "corvane/pipelines/pipeline.hpp"
#include "corvane/text/utf8.hpp"
#include "groups.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;

// Mutable context shared with Python. get, get_string and repr take a shared guard on borrow,
// while set and set_metadata take an exclusive one.
struct PyPipelineContext {
  pipelines::PipelineContext v;
  BorrowFlag borrow;
};

// Immutable from Python (every method returns a new object), so it needs no borrow flag.
struct PyStepOutput {
  pipelines::StepOutput v;
};

}  // namespace

void register_pipelines(nb::module_& m) {
  record_class<PyPipelineContext>(m, "PipelineContext",
                                "State shared by the steps of one pipeline run: messages, data and metadata.")
      .def(nb::init<>())
      .def(
          "get",
          [](const PyPipelineContext& self, nb::handle key) -> nb::object {
            auto g = self.borrow.shared();
            // Yields a pointer into the context, null for a missing key. The value is converted to
            // Python while the shared guard is still held.
            const json::Value* v = self.v.get(args::str(key, "key"));
            return v ? json_to_py(*v) : nb::none();
          },
          "key"_arg, "The value stored under `key` in the data, or None when missing.")
      .def(
          "set",
          [](PyPipelineContext& self, nb::handle key, nb::handle value) {
            auto g = self.borrow.exclusive();
            // The key is converted into its own string before the value, so a bad key raises
            // before any JSON conversion of the value.
            std::string k = args::str(key, "key");
            self.v.set(std::move(k), py_to_json(value));
          },
          "key"_arg, "value"_arg, "Stores `value` (converted to JSON) under `key`, replacing any earlier value.")
      .def(
          "get_string",
          [](const PyPipelineContext& self, nb::handle key) -> nb::object {
            auto g = self.borrow.shared();
            // An empty optional covers both a missing key and a non-string value, and both become
            // None.
            auto s = self.v.get_string(args::str(key, "key"));
            return s ? nb::object(to_py_str(*s)) : nb::none();
          },
          "key"_arg, "The str stored under `key`, or None when missing or not a string.")
      .def(
          "set_metadata",
          [](PyPipelineContext& self, nb::handle key, nb::handle value) {
            auto g = self.borrow.exclusive();
            std::string k = args::str(key, "key");
            // Same order as set: the key first, then the value's JSON conversion, all under the
            // exclusive guard.
            self.v.set_metadata(std::move(k), py_to_json(value));
          },
          "key"_arg, "value"_arg, "Stores `value` (converted to JSON) under `key` in the metadata.")
      .def("__repr__", [](const PyPipelineContext& self) {
        auto g = self.borrow.shared();
        // Only the counts of data entries and messages are shown; metadata is not counted.
        return "PipelineContext(data_keys=" + std::to_string(self.v.data.size()) +
               ", messages=" + std::to_string(self.v.messages.size()) + ")";
      });

  record_class<PyStepOutput>(m, "PipelineStepOutput",
                           "The result of one pipeline step: a text, optional data and whether to continue.")
      .def(
          "__init__",
          [](PyStepOutput* self, nb::handle text) { new (self) PyStepOutput{pipelines::StepOutput(args::str(text, "text"))}; },
          "text"_arg)
      .def_prop_ro("text", [](const PyStepOutput& self) { return to_py_str(self.v.text); })
      .def_prop_ro(
          "data", [](const PyStepOutput& self) -> nb::object { return self.v.data ? json_to_py(*self.v.data) : nb::none(); },
          "The step's data, or None when it has none.")
      .def_prop_ro("continue_pipeline", [](const PyStepOutput& self) { return self.v.continue_pipeline; })
      .def(
          "with_data",
          [](const PyStepOutput& self, nb::handle data) { return PyStepOutput{self.v.with_data(py_to_json(data))}; },
          "data"_arg, "A copy of this output carrying `data`.")
      .def(
          "stop", [](const PyStepOutput& self) { return PyStepOutput{self.v.stop()}; },
          "A copy of this output that tells the pipeline to stop.")
      .def("__repr__", [](const PyStepOutput& self) {
        // Shows the truncated text and the continue flag as lowercase true or false, not as
        // Python's True or False.
        return "PipelineStepOutput(text=" + single_quoted(text::truncate_str(self.v.text)) +
               ", continue=" + (self.v.continue_pipeline ? "true" : "false") + ")";
      });
}

}  // namespace corvane::py
