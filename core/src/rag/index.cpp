/*
 * Keeps an in-memory index for cosine-similarity search over document embeddings. Documents sit at
 * dense positions in entries_ and norms_, and positions_ maps each id to its position. Embeddings
 * are stored interleaved in blocks of kLanes documents, with component j of lane l at
 * data[j*kLanes+l], so a kernel can score a whole block in one pass. Each block's stride is its
 * longest live embedding, and shorter embeddings are padded with zeros. Removal moves the last
 * document into the gap, and search scores into per-thread scratch buffers before ranking.
 */
#include "corvane/rag/index.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corvane/rag/lanes.hpp"
#include "corvane/rag/vector.hpp"

namespace corvane::rag {

using lanes::kLanes;

// Uses std::free because block memory comes from std::aligned_alloc.
void VectorIndex::FreeAligned::operator()(float* p) const noexcept { std::free(p); }

VectorIndex VectorIndex::with_documents(std::vector<EmbeddedDocument> documents) {
  VectorIndex index;
  index.add_batch(std::move(documents));
  return index;
}

void VectorIndex::add_batch(std::vector<EmbeddedDocument> documents) {
  for (auto& d : documents) add(std::move(d));
}

void VectorIndex::add(EmbeddedDocument document) {
  const float n = norm(document.embedding);
  // Empty metadata is stored as a null pointer, and document_at then returns an empty map for it.
  auto meta = document.metadata.empty() ? nullptr : std::make_unique<json::Map>(std::move(document.metadata));
  // An existing id keeps its position, and its content, metadata, norm and embedding are replaced
  // in place.
  if (auto it = positions_.find(document.id); it != positions_.end()) {
    const std::size_t pos = it->second;
    Entry& e = entries_[pos];
    e.content = std::move(document.content);
    e.metadata = std::move(meta);
    norms_[pos] = n;
    put(pos, document.embedding);
    return;
  }
  const std::size_t pos = entries_.size();
  positions_.emplace(document.id, pos);
  entries_.push_back(Entry{std::move(document.id), std::move(document.content), std::move(meta), 0});
  norms_.push_back(n);
  put(pos, document.embedding);
}

void VectorIndex::put(std::size_t pos, std::span<const float> embedding) {
  const std::size_t b = pos / kLanes;
  const std::size_t lane = pos % kLanes;
  // Positions grow one at a time, so a new block is needed only when pos is the first lane past
  // the last block.
  if (b == blocks_.size()) blocks_.emplace_back();
  // dim must be set before fit_block, because fit_block computes the stride from the dims of the
  // block's entries.
  entries_[pos].dim = embedding.size();
  fit_block(b);
  Block& blk = blocks_[b];
  float* d = blk.data.get();
  for (std::size_t j = 0; j < embedding.size(); ++j) d[j * kLanes + lane] = embedding[j];
  // Components past this embedding's length are zeroed, which clears any longer embedding the lane
  // held before, so they add nothing to a dot product.
  for (std::size_t j = embedding.size(); j < blk.stride; ++j) d[j * kLanes + lane] = 0.0f;
}

// Makes the block's stride the longest embedding among its live lanes, keeping what
// the lanes hold, and records whether every lane has exactly that length.
void VectorIndex::fit_block(std::size_t b) {
  Block& blk = blocks_[b];
  const std::size_t first = b * kLanes;
  const std::size_t last = std::min(first + kLanes, entries_.size());
  std::size_t stride = 0;
  // For example, lanes with dims 3, 3 and 5 give stride 5 and uniform false.
  for (std::size_t p = first; p < last; ++p) stride = std::max(stride, entries_[p].dim);
  bool uniform = true;
  for (std::size_t p = first; p < last; ++p) uniform = uniform && entries_[p].dim == stride;
  blk.uniform = uniform;
  // When the stride is unchanged the existing buffer is kept, and only the uniform flag is
  // updated.
  if (stride == blk.stride) return;
  std::unique_ptr<float[], FreeAligned> data;
  if (stride > 0) {
    const std::size_t bytes = stride * kLanes * sizeof(float);
    void* raw = std::aligned_alloc(32, bytes);
    if (!raw) throw std::bad_alloc();
    std::memset(raw, 0, bytes);
    data.reset(static_cast<float*>(raw));
    // Components are interleaved, so copying the first min(old, new) rows of kLanes floats keeps
    // every lane's values up to the shorter stride.
    const std::size_t keep = std::min(stride, blk.stride);
    for (std::size_t j = 0; j < keep; ++j) {
      std::memcpy(data.get() + j * kLanes, blk.data.get() + j * kLanes, kLanes * sizeof(float));
    }
  }
  blk.data = std::move(data);
  blk.stride = stride;
}

// Fills the gap by moving the last document into it, so positions stay dense and only the moved
// document's mapping changes.
bool VectorIndex::remove(std::string_view id) {
  auto it = positions_.find(id);
  if (it == positions_.end()) return false;
  const std::size_t p = it->second;
  positions_.erase(it);
  const std::size_t last = entries_.size() - 1;
  const std::size_t lb = last / kLanes;
  const std::size_t ll = last % kLanes;

  // The last document's embedding, read out before its lane is cleared.
  std::vector<float> moved;
  // The last document's embedding is copied out first, because clearing its lane or dropping its
  // block would destroy it.
  if (p != last) {
    const Entry& e = entries_[last];
    moved.resize(e.dim);
    const float* d = blocks_[lb].data.get();
    for (std::size_t j = 0; j < e.dim; ++j) moved[j] = d[j * kLanes + ll];
    entries_[p] = std::move(entries_[last]);
    norms_[p] = norms_[last];
    positions_[entries_[p].id] = p;
  }
  entries_.pop_back();
  norms_.pop_back();
  // When the last document sat in lane 0, its block held only that document and is dropped.
  // Otherwise its lane is zeroed and the block is refitted, which can shrink the stride.
  if (ll == 0) {
    blocks_.pop_back();
  } else {
    Block& blk = blocks_[lb];
    for (std::size_t j = 0; j < blk.stride; ++j) blk.data[j * kLanes + ll] = 0.0f;
    fit_block(lb);
  }
  // put writes the moved embedding into the lane at p and refits that block.
  if (p != last) put(p, moved);
  return true;
}

void VectorIndex::clear() {
  entries_.clear();
  norms_.clear();
  blocks_.clear();
  positions_.clear();
}

std::vector<std::string> VectorIndex::ids() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.id);
  return out;
}

// Gathers the document's embedding from its strided lane, so the result is a copy in ordinary
// contiguous order.
EmbeddedDocument VectorIndex::document_at(std::size_t pos) const {
  const Entry& e = entries_[pos];
  EmbeddedDocument d;
  d.id = e.id;
  d.content = e.content;
  if (e.metadata) d.metadata = *e.metadata;
  d.embedding.resize(e.dim);
  const float* data = blocks_[pos / kLanes].data.get();
  const std::size_t lane = pos % kLanes;
  for (std::size_t j = 0; j < e.dim; ++j) d.embedding[j] = data[j * kLanes + lane];
  return d;
}

std::optional<EmbeddedDocument> VectorIndex::get(std::string_view id) const {
  auto it = positions_.find(id);
  if (it == positions_.end()) return std::nullopt;
  return document_at(it->second);
}

// Counts the allocated size of every block, including empty lanes and zero padding.
std::size_t VectorIndex::embedding_bytes() const {
  std::size_t n = 0;
  for (const auto& b : blocks_) n += b.stride * kLanes * sizeof(float);
  return n;
}

// Dot products first (eight documents per lane group, runs of same-length blocks
// handed to the kernel together), then the cosine of each from the stored norms.
void VectorIndex::fill_scores(std::span<const float> query, float* out) const {
  const float qn = norm(query);
  const lanes::Kernel kernel = lanes::best();
  const std::size_t nb = blocks_.size();
  std::vector<const float*> ptrs(nb);
  for (std::size_t b = 0; b < nb; ++b) ptrs[b] = blocks_[b].data.get();

  std::size_t b = 0;
  while (b < nb) {
    const Block& blk = blocks_[b];
    if (!blk.uniform) {
      const std::size_t first = b * kLanes;
      const std::size_t last = std::min(first + kLanes, entries_.size());
      for (std::size_t p = first; p < last; ++p) {
        // In a block of mixed lengths each lane is scored alone, over only the components both the
        // query and the embedding have.
        const std::size_t m = std::min(query.size(), entries_[p].dim);
        const std::size_t lane = p - first;
        float s = 0.0f;
        for (std::size_t j = 0; j < m; ++j) s += query[j] * blk.data[j * kLanes + lane];
        out[p] = s;
      }
      ++b;
      continue;
    }
    const std::size_t m = std::min(query.size(), blk.stride);
    std::size_t e = b + 1;
    while (e < nb && blocks_[e].uniform && std::min(query.size(), blocks_[e].stride) == m) ++e;
    kernel(query.data(), m, ptrs.data() + b, e - b, out + b * kLanes);
    b = e;
  }
  // Only live positions are converted to cosines, and the padded lanes of the last block are left
  // as raw dot products.
  for (std::size_t p = 0; p < entries_.size(); ++p) out[p] = cosine_from(out[p], qn, norms_[p]);
}

std::vector<float> VectorIndex::scores(std::span<const float> query) const {
  // The buffer is sized to whole blocks because the kernel writes every lane, and it is then cut
  // to the document count.
  std::vector<float> out(blocks_.size() * kLanes);
  fill_scores(query, out.data());
  out.resize(entries_.size());
  return out;
}

namespace {
// Per-thread buffers of a search: the scores of every document and the candidates
// being ranked. Allocating them anew for each search would cost more than the scan
// itself (fresh pages are faulted in and zeroed by the kernel).
struct Scratch {
  std::vector<float> scores;
  std::vector<std::uint32_t> cand;
};
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}
}  // namespace

// For example, scores [0.5, NaN, 0.9, 0.5] rank as positions 2, 0, 3, 1. partial_sort orders only
// the first k candidates when fewer than all are wanted.
std::vector<VectorSearchResult> VectorIndex::rank(std::vector<std::uint32_t>& cand, const std::vector<float>& s,
                                                  std::size_t limit) const {
  // Highest score first; equal scores in document order; NaN scores last (in
  // document order), so the order is total and the outcome of a stable sort.
  auto better = [&s](std::uint32_t a, std::uint32_t b) {
    const float sa = s[a], sb = s[b];
    const bool na = std::isnan(sa), nb = std::isnan(sb);
    if (na != nb) return nb;
    if (!na && sa != sb) return sa > sb;
    return a < b;
  };
  const std::size_t k = std::min(limit, cand.size());
  if (k == 0) return {};
  if (k < cand.size()) {
    std::partial_sort(cand.begin(), cand.begin() + static_cast<std::ptrdiff_t>(k), cand.end(), better);
  } else {
    std::sort(cand.begin(), cand.end(), better);
  }
  std::vector<VectorSearchResult> out;
  out.reserve(k);
  for (std::size_t i = 0; i < k; ++i) out.push_back(VectorSearchResult{document_at(cand[i]), s[cand[i]]});
  return out;
}

std::vector<VectorSearchResult> VectorIndex::search_impl(std::span<const float> query, std::size_t limit,
                                                         const float* min_score) const {
  // A zero limit or an empty index returns at once, without touching the scratch buffers.
  if (limit == 0 || entries_.empty()) return {};
  Scratch& sc = scratch();
  // The scratch scores vector keeps the largest size it has reached on this thread, so later
  // searches do not allocate again.
  sc.scores.resize(blocks_.size() * kLanes);
  fill_scores(query, sc.scores.data());
  sc.cand.clear();
  const std::size_t n = entries_.size();
  if (min_score) {
    const float t = *min_score;
    for (std::size_t i = 0; i < n; ++i) {
      // A NaN score fails the >= test, so any threshold leaves it out.
      if (sc.scores[i] >= t) sc.cand.push_back(static_cast<std::uint32_t>(i));
    }
  } else {
    sc.cand.resize(n);
    for (std::size_t i = 0; i < n; ++i) sc.cand[i] = static_cast<std::uint32_t>(i);
  }
  return rank(sc.cand, sc.scores, limit);
}

std::vector<VectorSearchResult> VectorIndex::search(std::span<const float> query, std::size_t limit) const {
  return search_impl(query, limit, nullptr);
}

std::vector<VectorSearchResult> VectorIndex::search_with_threshold(std::span<const float> query, std::size_t limit,
                                                                   float min_score) const {
  // The threshold is passed by pointer so that search_impl can tell a missing threshold apart from
  // any float value.
  return search_impl(query, limit, &min_score);
}

}  // namespace corvane::rag
