// The tool descriptions sent to the model in a chat request's "tools" member.
//
// On the wire: {"function": {"description": ..., "name": ..., "parameters":
// {"properties": {...}, "required": [...], "type": "object"}}, "type": "function"};
// absent optional members are left out, never written as null.
//
// Thread-safety: plain values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/result.hpp"

namespace corvane::types {

struct ToolParameters {
  std::string type = "object";
  json::Map properties;  // always written, possibly empty
  std::optional<std::vector<std::string>> required;

  bool operator==(const ToolParameters&) const = default;
};

struct FunctionDefinition {
  std::string name;
  std::optional<std::string> description;
  std::optional<ToolParameters> parameters;

  bool operator==(const FunctionDefinition&) const = default;
};

struct ToolDefinition {
  std::string type = "function";
  FunctionDefinition function;

  static ToolDefinition make(std::string name, std::optional<std::string> description,
                             std::optional<ToolParameters> parameters) {
    ToolDefinition d;
    d.function.name = std::move(name);
    d.function.description = std::move(description);
    d.function.parameters = std::move(parameters);
    return d;
  }

  bool operator==(const ToolDefinition&) const = default;
};

json::Value to_json(const ToolDefinition& d);
json::Value to_json(const FunctionDefinition& f);
json::Value to_json(const ToolParameters& p);

// Reads a definition in its wire form. "type" and "function" ("name" inside it) are
// required; "properties" reads as empty when missing; unknown members are ignored.
Result<ToolDefinition, json::JsonError> tool_definition_from_json(const json::Value& v);
Result<ToolParameters, json::JsonError> tool_parameters_from_json(const json::Value& v);

}  // namespace corvane::types
