// LocalKnowledgeBackend: the in-memory KnowledgeClient, for development and tests.
//
// Documents live in a table behind an asynchronous reader-writer lock: get, search,
// list and stats read it shared; upload, update, remove and clear write it
// exclusively, each for one operation. Copies of a backend share one table, which
// is freed with the last of them.
//
// Search is a full scan that scores each document by word matching:
//   terms  = the distinct whitespace-separated pieces of the lower-cased query (T)
//   words  = the whitespace-separated pieces of the lower-cased content (W)
//   partial hits = Σ over terms of the number of words containing the term
//   exact terms  = the number of terms equal to some word
//   score  = exact/T · 0.7 + partial/max(W, 1) · 0.3 (single precision), 0 without hits
// Lower-casing is the full Unicode mapping and whitespace the Unicode White_Space
// property, with ASCII fast paths. Each document's lower-cased form and word count
// are computed when it is stored (they depend on the content only), so a search
// only looks for the terms: documents without any cost one scan per term, and the
// words around each occurrence are delimited on the spot. Substring tests run in
// linear time whatever the input.
//
// Thread-safety: every operation may run concurrently from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvane/knowledge/client.hpp"
#include "corvane/runtime/rwlock.hpp"

namespace corvane::knowledge {

// A content lower-cased once, with its word count: what every search of the
// document needs, so the store keeps it beside the document.
struct PreparedText {
  std::string lower;
  std::size_t words = 0;
  bool ascii = true;
  static PreparedText of(std::string_view content);
};

class LocalKnowledgeBackend final : public KnowledgeClient {
 public:
  LocalKnowledgeBackend();
  // Each document stored under its id as it is (timestamps untouched); a later
  // document replaces an earlier one with the same id.
  static LocalKnowledgeBackend with_documents(std::vector<Document> documents);

  asio::awaitable<KnowledgeResult<std::vector<std::string>>> upload(std::vector<Document> documents) const override;
  asio::awaitable<KnowledgeResult<std::optional<Document>>> get(std::string id) const override;
  asio::awaitable<KnowledgeResult<bool>> update(Document document) const override;
  asio::awaitable<KnowledgeResult<bool>> remove(std::string id) const override;
  asio::awaitable<KnowledgeResult<std::vector<SearchResult>>> search(std::string query,
                                                                     SearchOptions options) const override;
  asio::awaitable<KnowledgeResult<std::vector<Document>>> list(ListOptions options) const override;
  asio::awaitable<KnowledgeResult<std::size_t>> clear(std::optional<std::string> namespace_) const override;
  asio::awaitable<KnowledgeResult<KnowledgeStats>> stats() const override;

 private:
  // Documents in a vector for a cache-friendly scan, an id map for lookups; removal
  // moves the last document into the gap.
  struct Table {
    runtime::AsyncRwLock lock;
    std::vector<Document> docs;
    std::vector<PreparedText> prepared;  // prepared[i] belongs to docs[i]
    std::unordered_map<std::string, std::size_t> positions;

    void put(Document d);
    void replace(std::size_t pos, Document d);
    bool erase(const std::string& id);
  };
  using TablePtr = std::shared_ptr<Table>;

  static asio::awaitable<KnowledgeResult<std::vector<std::string>>> do_upload(TablePtr t, std::vector<Document> docs);
  static asio::awaitable<KnowledgeResult<std::optional<Document>>> do_get(TablePtr t, std::string id);
  static asio::awaitable<KnowledgeResult<bool>> do_update(TablePtr t, Document d);
  static asio::awaitable<KnowledgeResult<bool>> do_remove(TablePtr t, std::string id);
  static asio::awaitable<KnowledgeResult<std::vector<SearchResult>>> do_search(TablePtr t, std::string query,
                                                                               SearchOptions options);
  static asio::awaitable<KnowledgeResult<std::vector<Document>>> do_list(TablePtr t, ListOptions options);
  static asio::awaitable<KnowledgeResult<std::size_t>> do_clear(TablePtr t, std::optional<std::string> ns);
  static asio::awaitable<KnowledgeResult<KnowledgeStats>> do_stats(TablePtr t);

  TablePtr table_;
};

// Finds one pattern in many texts (see local.cpp).
class Finder {
 public:
  explicit Finder(std::string pattern);
  // Leftmost occurrence at or after `from`, or npos.
  std::size_t find(std::string_view hay, std::size_t from) const;
  const std::string& pattern() const { return pat_; }

 private:
  std::string pat_;
};

// The scoring of one search, exposed for tests and benchmarks: prepared once per
// query, applied to each document's content.
class WordMatcher {
 public:
  explicit WordMatcher(std::string_view query);
  float score(std::string_view content);
  float score(const PreparedText& content);
  // Up to three sentences ('.', '!', '?' delimited) containing the most query words.
  std::vector<std::string> highlights(std::string_view content) const;

 private:
  std::vector<std::string> terms_;        // distinct, in query order
  std::vector<Finder> finders_;           // one per term
  std::vector<std::string> query_words_;  // duplicates kept
  PreparedText lower_;                    // reused buffer
  std::vector<std::pair<std::size_t, std::size_t>> words_;
};

}  // namespace corvane::knowledge
