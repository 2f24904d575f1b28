// The gateway's model list.
//
// Thread-safety: plain values; the functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/result.hpp"

namespace corvane::types {

struct Model {
  std::string id;
  std::string object;
  std::optional<std::int64_t> created;
  std::optional<std::string> owned_by;

  bool operator==(const Model&) const = default;
};

// Read only; `object` and `data` required.
struct ModelList {
  std::string object;
  std::vector<Model> data;

  bool operator==(const ModelList&) const = default;
};

// Read straight from the text; the _from_json form reads an already parsed value.
Result<ModelList, json::JsonError> parse_model_list(std::string_view body);
Result<ModelList, json::JsonError> model_list_from_json(const json::Value& v);

}  // namespace corvane::types
