// Records of the knowledge store: documents, search and list options, results and
// statistics. Plain values; copying one copies everything it holds.
//
// Thread-safety: plain data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/json/value.hpp"

namespace corvane::knowledge {

struct Document {
  std::optional<std::uint64_t> created_at;  // whole seconds since the Unix epoch
  std::optional<std::uint64_t> updated_at;
  std::string id;
  std::string content;
  std::optional<std::string> namespace_;
  json::Map metadata;
};

struct SearchOptions {
  std::optional<std::size_t> limit;
  std::optional<std::string> namespace_;
  std::optional<float> min_score;
  json::Map filters;  // every entry must equal the document's metadata entry
  bool include_highlights = false;
};

struct SearchResult {
  Document document;
  std::vector<std::string> highlights;
  float score = 0.0f;
};

struct ListOptions {
  std::optional<std::size_t> limit;
  std::optional<std::size_t> offset;
  std::optional<std::string> namespace_;
};

struct KnowledgeStats {
  std::size_t document_count = 0;
  std::size_t namespace_count = 0;
  std::vector<std::string> namespaces;  // ascending, byte-wise
};

// Strict JSON equality: same kind and same value. An integer never equals a float
// (1 != 1.0); integers compare by value whatever their stored form; objects compare
// member by member regardless of order. Walks the values without recursion.
bool json_equal(const json::Value& a, const json::Value& b);

}  // namespace corvane::knowledge
