// VectorIndex: an in-memory store of embedded documents searched by brute-force
// cosine similarity.
//
// Documents keep their insertion order, except that removal moves the last document
// into the removed one's place (constant-time swap removal). Adding a document whose
// id is stored replaces it in place. Search scores every document, whatever the
// length of its embedding, ranks by score (highest first, equal scores in document
// order) and keeps the first `limit`. Scores are exactly cosine_similarity(query,
// embedding): bit for bit, not approximately.
//
// Representation: the text fields live in one entry per document; the embeddings do
// not. They are stored once, eight documents to a block, interleaved element by
// element (see lanes.hpp), so that a search reads every embedding exactly once at
// the speed of memory. A document's norm is computed when it is added (the same
// in-order sum a search would compute). A block whose documents all have the same
// length is scored eight at a time in SIMD lanes; a block that mixes lengths is
// scored lane by lane with the plain loop, so mixed dimensions cost speed, never
// exactness.
//
// Thread-safety: const methods may be called from several threads at once; anything
// else needs external synchronisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/json/value.hpp"

namespace corvane::rag {

struct EmbeddedDocument {
  std::string id;
  std::string content;
  std::vector<float> embedding;
  json::Map metadata;
};

struct VectorSearchResult {
  EmbeddedDocument document;
  float score = 0.0f;
};

class VectorIndex {
 public:
  VectorIndex() = default;
  VectorIndex(VectorIndex&&) noexcept = default;
  VectorIndex& operator=(VectorIndex&&) noexcept = default;

  static VectorIndex with_documents(std::vector<EmbeddedDocument> documents);

  void add(EmbeddedDocument document);
  void add_batch(std::vector<EmbeddedDocument> documents);
  std::optional<EmbeddedDocument> get(std::string_view id) const;
  bool remove(std::string_view id);
  std::vector<std::string> ids() const;
  void clear();
  std::size_t len() const { return entries_.size(); }
  bool is_empty() const { return entries_.empty(); }

  std::vector<VectorSearchResult> search(std::span<const float> query, std::size_t limit) const;
  // Only documents scoring at least `min_score` (a NaN score never qualifies).
  std::vector<VectorSearchResult> search_with_threshold(std::span<const float> query, std::size_t limit,
                                                        float min_score) const;

  // The score of every document, in document order (what search ranks).
  std::vector<float> scores(std::span<const float> query) const;
  // Bytes held by the embedding blocks (for memory reports).
  std::size_t embedding_bytes() const;

 private:
  struct Entry {
    std::string id;
    std::string content;
    std::unique_ptr<json::Map> metadata;  // null while empty: most documents carry none
    std::size_t dim = 0;
  };
  struct FreeAligned {
    void operator()(float* p) const noexcept;
  };
  struct Block {
    std::unique_ptr<float[], FreeAligned> data;  // stride * kLanes floats, zero padded
    std::size_t stride = 0;                      // the longest embedding of the block
    bool uniform = true;                         // every live lane has `stride` elements
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  void put(std::size_t pos, std::span<const float> embedding);
  void fit_block(std::size_t block);
  void fill_scores(std::span<const float> query, float* out) const;
  EmbeddedDocument document_at(std::size_t pos) const;
  std::vector<VectorSearchResult> rank(std::vector<std::uint32_t>& candidates, const std::vector<float>& scores,
                                       std::size_t limit) const;
  std::vector<VectorSearchResult> search_impl(std::span<const float> query, std::size_t limit,
                                              const float* min_score) const;

  std::vector<Entry> entries_;
  std::vector<float> norms_;  // entries_[p].norm, dense: the scan reads only these and the blocks
  std::vector<Block> blocks_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> positions_;
};

}  // namespace corvane::rag
