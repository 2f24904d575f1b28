// JSON-Schema validation of tool arguments (the subset tools use: anyOf, type,
// number/string/array/object limits, pattern, required, properties,
// additionalProperties, items, enum, const).
//
// How the agent uses it: ToolExecutor already validates; call validate_value
// directly only to check a value yourself (empty path, empty list, read the list).
//
// The validator never fails itself: a malformed keyword imposes nothing. "pattern"
// runs on corvane::regex under the untrusted step limits; a match that hits the
// limit cannot be decided and is reported as a failure ("fail closed"), since the
// value comes from a model and was not shown to satisfy the pattern. Compiled
// patterns are cached per thread (bounded).
//
// Recursion follows the nesting of value and schema together; it stops descending
// below kMaxDepth levels, deeper than any value the library parses or converts.
//
// Thread-safety: pure functions; any thread, any number at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/result.hpp"

namespace corvane::tools::schema {

struct SchemaValidationError {
  std::string path;     // "" for the value itself, "user.tags[0]" below it
  std::string message;  // what failed
  // "at '{path}': {message}", or just the message at the root.
  std::string display() const;
};

using Errors = std::vector<SchemaValidationError>;

// Appends each failure of `value` against `schema` to `errors`, in keyword order.
void validate_value(const json::Value& value, const json::Value& schema, const std::string& path,
                    Errors& errors);

// A schema prepared for repeated use: its keywords read out and its patterns
// compiled once. Validating against it gives exactly what validate_value gives
// against the schema. Holds the schema document. Immutable; any thread.
struct Node;
class CompiledSchema {
 public:
  explicit CompiledSchema(std::shared_ptr<const json::Value> schema);
  ~CompiledSchema();
  CompiledSchema(const CompiledSchema&) = delete;
  CompiledSchema& operator=(const CompiledSchema&) = delete;

  void validate(const json::Value& value, const std::string& path, Errors& errors) const;
  const std::shared_ptr<const json::Value>& schema() const { return schema_; }

 private:
  std::shared_ptr<const json::Value> schema_;
  std::unique_ptr<Node> root_;
};

// Success when the value passes, else every failure.
Result<void, Errors> validate_json_schema(const json::Value& value, const json::Value& schema);

// The failures' display texts joined with "; ".
std::string join(const Errors& errors);

// Shortest round-trip decimal in plain positional notation, no fraction when
// integral ("3", "2.5", "1000000000000000000000").
std::string format_number(double v);
// The debug rendering of a value used by the enum and const messages
// (Null, Bool(true), Number(5), String("x"), Array [...], Object {...}).
std::string debug_render(const json::Value& v);

}  // namespace corvane::tools::schema
