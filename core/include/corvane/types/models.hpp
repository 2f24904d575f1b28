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
};

// Read only; `object` and `data` required.
struct ModelList {
  std::string object;
  std::vector<Model> data;
};

Result<ModelList, json::JsonError> parse_model_list(std::string_view body);

}  // namespace corvane::types
