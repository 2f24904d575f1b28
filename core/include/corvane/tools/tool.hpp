// The interface every tool implements: a named operation a model may ask the
// application to run, described to the model by its definition.
//
// How the agent uses it: tools are held as ToolPtr (shared, immutable); call
// `tool->to_definition()` for the request's "tools" array and go through
// ToolExecutor (executor.hpp) to run one, so arguments are validated and timed.
//
// Thread-safety: a Tool is immutable after creation; every method may be called
// from any thread at once. execute() may block (a Python tool waits for the
// interpreter lock), so call it from a thread that may block.
#pragma once

#include <memory>
#include <string>

#include "corvane/json/value.hpp"
#include "corvane/result.hpp"
#include "corvane/types/tools.hpp"

namespace corvane::tools {

class Tool {
 public:
  virtual ~Tool() = default;

  virtual const std::string& name() const = 0;
  virtual const std::string& description() const = 0;
  // The JSON Schema of the arguments object. schema() is a view for validation
  // without a copy; parameters_schema() the fresh copy callers may keep.
  virtual const json::Value& schema() const = 0;
  json::Value parameters_schema() const { return schema(); }
  // Runs the tool. An error is a text that becomes the failed result's message.
  virtual Result<json::Value, std::string> execute(json::Value arguments) const = 0;
  virtual bool requires_confirmation() const = 0;

  // Shared by every tool: "type" is always "object", only "properties" and the text
  // entries of "required" are kept; a schema that is not an object gives no
  // parameters at all.
  types::ToolDefinition to_definition() const;
};

using ToolPtr = std::shared_ptr<const Tool>;

// The definition a tool with this name, description and schema would have.
types::ToolDefinition make_definition(const std::string& name, const std::string& description,
                                      const json::Value& schema);

}  // namespace corvane::tools
