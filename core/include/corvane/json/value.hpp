// The JSON document model of the library.
//
// `Value` is nlohmann::json with its default traits: objects are std::map, so every
// object presents its members in ascending byte order of the key, and numbers keep
// one of three forms (unsigned 64-bit, signed 64-bit, double). The library uses the
// unsigned form for every non-negative integer and the signed form only for negatives.
//
// Nesting is bounded by kMaxDepth everywhere the library builds a value from outside
// input (parsing, conversion from Python). Copying, comparing and printing a value
// recurse, so the bound is what keeps hostile input from exhausting the stack.
//
// Thread-safety: values are plain data; const access from several threads is fine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "corvane/result.hpp"

namespace corvane::json {

using Value = nlohmann::json;
// A free-form map of named JSON values (metadata, pipeline data). Unordered by
// contract. It is the value type's own object map, so a map and a JSON object
// convert into each other without a copy, and lookups take a string_view.
using Map = Value::object_t;

// Deepest nesting of arrays and objects the library accepts. A scalar has depth 0,
// `[]` has depth 1.
inline constexpr std::size_t kMaxDepth = 1000;

// Failure of the reader or writer; `message` is the JSON library's description.
struct JsonError {
  std::string message;
};

// Nesting depth of a value, computed without recursion.
std::size_t depth(const Value& v);

// Parses one JSON document. Documents nested deeper than kMaxDepth are refused
// before any value is built.
Result<Value, JsonError> parse(std::string_view text);

// Writes a value compactly (no whitespace), members in ascending key order.
// Values deeper than kMaxDepth are refused instead of recursing without bound.
Result<std::string, JsonError> dump(const Value& v);

// Empties `v` bottom-up, leaving null. The value type's own destructor avoids
// recursion by moving the children of every non-empty container into a freshly
// allocated vector, an allocation per container that dominates the teardown of
// large documents; releasing children first lets each container die empty. Levels
// below kMaxDepth are left to the regular destructor.
void dispose(Value& v) noexcept;

}  // namespace corvane::json
