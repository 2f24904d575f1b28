/*
 * Parses and serializes JSON with a nesting limit of `kMaxDepth`, and tears down deep values
 * without deep recursion. `parse` first measures bracket depth on the raw text and refuses deep
 * input before the library parser runs. `dump` measures the built tree with an explicit stack and
 * refuses the same limit. `dispose` empties containers bottom-up so the value's own destructor
 * never recurses through the whole tree. Library exceptions become `JsonError` values, so none of
 * these throw parse or dump errors to the caller.
 */
#include "corvane/json/value.hpp"

#include <utility>
#include <vector>

namespace corvane::json {

namespace {

std::string depth_message() {
  return "nesting depth exceeds the limit of " + std::to_string(kMaxDepth);
}

// Bracket depth of a JSON text, ignoring brackets inside strings. The parser
// itself would accept any depth; this scan lets us refuse deep documents in linear
// time before a single node is allocated.
std::size_t text_depth(std::string_view text) {
  std::size_t cur = 0, max = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so the `"` in `\"` does not end the string; e.g.
        // `{"a":[1,"]"]}` has depth 2.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++cur > max) max = cur;
        break;
      case ']':
      case '}':
        // A stray closer cannot drive the count below zero; the parser rejects such text anyway.
        if (cur > 0) --cur;
        break;
      default: break;
    }
  }
  return max;
}

void dispose_at(Value& v, std::size_t level) noexcept {
  // Past the limit, recursion stops and the rest of that subtree is left to the ordinary
  // destructor when its parent is cleared.
  if (level >= kMaxDepth) return;
  if (v.is_array()) {
    auto& items = v.get_ref<Value::array_t&>();
    for (auto& child : items) {
      if (child.is_structured()) dispose_at(child, level + 1);
    }
    items.clear();  // only scalars left: no flattening needed
  } else if (v.is_object()) {
    auto& members = v.get_ref<Value::object_t&>();
    for (auto& [key, child] : members) {
      if (child.is_structured()) dispose_at(child, level + 1);
    }
    members.clear();
  }
}

}  // namespace

// Null is assigned after the containers are emptied, so the last teardown only meets shallow
// nodes.
void dispose(Value& v) noexcept { dispose_at(v, 0); v = nullptr; }

// Depth counts container levels: a scalar root is 0, `[]` is 1 and `[[1]]` is 2. The explicit
// stack keeps the walk from recursing on deep trees.
std::size_t depth(const Value& root) {
  std::size_t max = 0;
  std::vector<std::pair<const Value*, std::size_t>> stack;
  stack.emplace_back(&root, 0);
  while (!stack.empty()) {
    auto [v, d] = stack.back();
    stack.pop_back();
    if (v->is_array() || v->is_object()) {
      ++d;
      if (d > max) max = d;
      for (const auto& child : *v) stack.emplace_back(&child, d);
    }
  }
  return max;
}

Result<Value, JsonError> parse(std::string_view text) {
  // The text check runs first, so a document nested beyond the limit is never handed to the
  // parser.
  if (text_depth(text) > kMaxDepth) return JsonError{depth_message()};
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return JsonError{e.what()};
  }
}

Result<std::string, JsonError> dump(const Value& v) {
  if (depth(v) > kMaxDepth) return JsonError{depth_message()};
  try {
    return v.dump();
  } catch (const std::exception& e) {
    return JsonError{e.what()};
  }
}

}  // namespace corvane::json
