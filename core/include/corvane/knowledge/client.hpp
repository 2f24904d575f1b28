// KnowledgeClient: the interface of a document store searched by text.
//
// Every operation is a coroutine that completes with its result or a BraskError;
// nothing throws. Documents go in and come out as copies.
//
// Thread-safety: implementations are internally synchronised; any number of
// operations may run at once from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "corvane/client/error.hpp"
#include "corvane/knowledge/types.hpp"
#include "corvane/result.hpp"

namespace corvane::knowledge {

template <class T>
using KnowledgeResult = Result<T, client::BraskError>;

class KnowledgeClient {
 public:
  virtual ~KnowledgeClient() = default;

  // The ids of the uploaded documents, in input order.
  virtual asio::awaitable<KnowledgeResult<std::vector<std::string>>> upload(std::vector<Document> documents) const = 0;
  virtual asio::awaitable<KnowledgeResult<std::optional<Document>>> get(std::string id) const = 0;
  // True when a document with that id existed and was replaced.
  virtual asio::awaitable<KnowledgeResult<bool>> update(Document document) const = 0;
  virtual asio::awaitable<KnowledgeResult<bool>> remove(std::string id) const = 0;
  virtual asio::awaitable<KnowledgeResult<std::vector<SearchResult>>> search(std::string query,
                                                                             SearchOptions options) const = 0;
  virtual asio::awaitable<KnowledgeResult<std::vector<Document>>> list(ListOptions options) const = 0;
  // The number of documents removed: those of `namespace_`, or all without one.
  virtual asio::awaitable<KnowledgeResult<std::size_t>> clear(std::optional<std::string> namespace_) const = 0;
  virtual asio::awaitable<KnowledgeResult<KnowledgeStats>> stats() const = 0;
};

}  // namespace corvane::knowledge
