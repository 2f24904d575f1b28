// The embedding request and response records of the gateway.
//
// Components are 32-bit floats: narrowed when read, widened when handed on.
//
// Thread-safety: plain values; the functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/result.hpp"

namespace corvane::types {

// Written only. `input` is one JSON text for a single text, an array for a batch.
struct EmbeddingRequest {
  std::variant<std::string, std::vector<std::string>> input;
  std::string model;
  std::optional<std::string> encoding_format;
  std::optional<std::uint32_t> dimensions;
  std::optional<std::string> user;
  std::optional<json::Map> metadata;
};

struct EmbeddingData {
  std::string object;
  std::vector<float> embedding;
  std::uint32_t index = 0;

  bool operator==(const EmbeddingData&) const = default;
};

struct EmbeddingUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t total_tokens = 0;

  bool operator==(const EmbeddingUsage&) const = default;
};

// Read only; every member required.
struct EmbeddingResponse {
  std::string object;
  std::vector<EmbeddingData> data;
  std::string model;
  EmbeddingUsage usage;

  bool operator==(const EmbeddingResponse&) const = default;
};

json::Value to_json(const EmbeddingRequest& r);
// Same bytes as dumping to_json(r) with `default_metadata` merged in.
Result<std::string, json::JsonError> write_request(const EmbeddingRequest& r,
                                                   const json::Map& default_metadata = {});

// Read straight from the text; the _from_json form reads an already parsed value.
Result<EmbeddingResponse, json::JsonError> parse_embedding_response(std::string_view body);
Result<EmbeddingResponse, json::JsonError> embedding_response_from_json(const json::Value& v);

}  // namespace corvane::types
