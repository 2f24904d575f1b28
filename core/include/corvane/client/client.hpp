// AsyncBraskClient of the core: chat completions, streamed completions, embeddings
// and the model list of an OpenAI-style gateway, on top of the HTTP engine.
//
// A client is a configuration plus one HTTP client (and so one connection pool)
// built from it. Copies are cheap and share both; every operation captures its own
// copy, so the object that started an operation may go away while it runs.
//
// Every operation returns its result or the first BraskError and never retries by
// itself, except chat_completions_with_retry. Header problems (missing or invalid
// key, invalid default header) fail before anything is sent. Nothing here logs or
// prints the API key.
//
// Thread-safety: const operations may run from any number of threads and tasks at
// once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "corvane/client/error.hpp"
#include "corvane/config/config.hpp"
#include "corvane/result.hpp"
#include "corvane/retry/retry.hpp"
#include "corvane/streaming/stream.hpp"
#include "corvane/transport/http.hpp"
#include "corvane/types/chat.hpp"
#include "corvane/types/embeddings.hpp"
#include "corvane/types/models.hpp"

namespace corvane::client {

// The headers every request of a configuration carries: authorization, content type,
// then the default headers (a later one replaces an earlier one of the same name,
// compared case-insensitively). Config errors for a missing or invalid key and for
// invalid default header names or values; their texts never contain the key.
Result<transport::Headers, BraskError> build_headers(const config::BraskConfig& cfg);

// Adds the default metadata entries the body's "metadata" object does not have yet
// (inserting an empty object first when the member is missing). Bodies that are not
// objects, and "metadata" members that are not objects, are left alone.
void merge_default_metadata(json::Value& body, const config::BraskConfig& cfg);

// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD. Error texts
// quote what the JSON reader choked on; a body that is not UTF-8 must not make the
// error's own text undecodable.
std::string lossy_utf8(std::string_view s);

class AsyncClient {
 public:
  // Builds the HTTP client with the system trust store plus the roots of
  // CORVANE_EXTRA_CA_FILE. An unusable file is ignored; its one warning line is
  // stored in `*warning` (when given) for the caller to log.
  static AsyncClient with_config(config::BraskConfig cfg, std::optional<std::string>* warning = nullptr);

  const config::BraskConfig& config() const noexcept;

  asio::awaitable<Result<types::ChatCompletion, BraskError>> chat_completions(types::ChatCompletionRequest request) const;
  // Completes once the response head arrived with a 2xx status; the stream then
  // parses the body as it arrives.
  asio::awaitable<Result<streaming::ChunkStream, BraskError>> chat_completions_stream(
      types::ChatCompletionRequest request) const;
  asio::awaitable<Result<types::EmbeddingResponse, BraskError>> embeddings(types::EmbeddingRequest request) const;
  asio::awaitable<Result<types::ModelList, BraskError>> list_models() const;

  // The retry loop: up to max_retries + 1 attempts, waiting on a timer of the
  // running executor between them (cancellable during the wait).
  asio::awaitable<Result<types::ChatCompletion, BraskError>> chat_completions_with_retry(
      types::ChatCompletionRequest request, retry::RetryConfig retry) const;

  struct State;

 private:
  std::shared_ptr<const State> s_;
};

}  // namespace corvane::client
