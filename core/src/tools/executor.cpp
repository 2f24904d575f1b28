/*
 * Runs registered tools by name and turns every outcome into a ToolResult. At construction the
 * executor copies the source registry's tools into its own registry and prepares one compiled
 * schema per tool name, so later changes to the source registry don't reach it. A call looks the
 * tool up, validates the arguments against its schema if enabled, then runs and times it. An
 * unknown name, unparsable argument text or failed validation each return a failed result without
 * running the tool. to_message_content turns any result into JSON text.
 */
#include "corvane/tools/executor.hpp"

#include <chrono>

#include "corvane/tools/schema.hpp"

namespace corvane::tools {

ToolResult ToolResult::failure(std::string tool_call_id, std::string name, std::string error) {
  ToolResult r;
  r.tool_call_id = std::move(tool_call_id);
  r.name = std::move(name);
  r.success = false;
  r.error = std::move(error);
  return r;
}

std::string error_content(const std::string& error) {
  // Escaped as a JSON string: error texts quote values and carry exception messages
  // with quotes, backslashes and newlines, and the model is told this is JSON.
  auto quoted = json::dump(json::Value(error));
  // If dumping fails, an empty JSON string stands in so the content still parses as JSON; e.g. the
  // error `bad "x"` gives {"error": "bad \"x\""}.
  return "{\"error\": " + (quoted ? std::move(quoted).value() : std::string("\"\"")) + "}";
}

std::string ToolResult::to_message_content() const {
  if (!success) return error_content(error ? *error : std::string("Unknown error"));
  // A successful result with no value, or one that fails to dump, becomes an empty object.
  if (!result) return "{}";
  auto text = json::dump(*result);
  return text ? std::move(text).value() : std::string("{}");
}

ToolExecutor::ToolExecutor(const ToolRegistry& registry, bool validate_args) : validate_args_(validate_args) {
  for (auto& tool : registry.tools()) {
    // The schema lives in the tool; the prepared form keeps the tool alive with it.
    std::shared_ptr<const json::Value> doc(tool, &tool->schema());
    schemas_.emplace(tool->name(), std::make_shared<const schema::CompiledSchema>(std::move(doc)));
    registry_.register_arc(std::move(tool));
  }
}

ToolResult ToolExecutor::execute(std::string_view name, json::Value arguments) const {
  return execute_with_id(std::string(), std::string(name), std::move(arguments));
}

ToolResult ToolExecutor::execute_with_id(std::string tool_call_id, std::string name,
                                         json::Value arguments) const {
  // Timing starts before the lookup and validation, but the early failures below return without
  // any time; only a run tool gets execution_time_ms.
  const auto start = std::chrono::steady_clock::now();
  ToolPtr tool = registry_.get(name);
  if (!tool) {
    std::string msg = "Tool '" + name + "' not found";
    return ToolResult::failure(std::move(tool_call_id), std::move(name), std::move(msg));
  }
  if (validate_args_) {
    schema::Errors errors;
    auto prepared = schemas_.find(name);
    if (prepared != schemas_.end()) {
      prepared->second->validate(arguments, "", errors);
    } else {
      // Without a prepared schema, the tool's raw schema is compiled anew on this call by
      // validate_value.
      schema::validate_value(arguments, tool->schema(), "", errors);
    }
    if (!errors.empty()) {
      return ToolResult::failure(std::move(tool_call_id), std::move(name),
                                 "Invalid arguments: " + schema::join(errors));
    }
  }
  // Arguments are moved into the tool, so validation must come first.
  auto out = tool->execute(std::move(arguments));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  ToolResult r;
  r.tool_call_id = std::move(tool_call_id);
  r.name = std::move(name);
  r.execution_time_ms = ms;
  if (out) {
    r.success = true;
    r.result = std::move(out).value();
  } else {
    r.success = false;
    r.error = std::move(out).error();
  }
  return r;
}

ToolResult ToolExecutor::execute_call(const types::ToolCall& call) const {
  // Arguments arrive as JSON text; on a parse error the call's id and name are kept in the failed
  // result.
  auto parsed = json::parse(call.function.arguments);
  if (!parsed) {
    return ToolResult::failure(call.id, call.function.name,
                               "Failed to parse arguments: " + parsed.error().message);
  }
  return execute_with_id(call.id, call.function.name, std::move(parsed).value());
}

}  // namespace corvane::tools
