// Streamed chat completions: the SSE line parser and the stream of chunks built on a
// streamed HTTP body.
//
// The body is parsed piece by piece as it arrives; only the unfinished last line is
// buffered (at most kMaxLine bytes: a longer line is reported and skipped), so memory
// stays bounded whatever the body's length, and a consumer that stops asking pauses
// the transfer (see transport::BodyStream).
//
// Errors are items, not the end: a malformed data line, undecodable bytes or a
// transport failure mid-body each yield one error and the stream goes on; only the
// end of the body ends it.
//
// Thread-safety: ChunkStream is used by one task at a time (callers serialise
// next() with a lock). The parsers are plain values.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "corvane/client/error.hpp"
#include "corvane/result.hpp"
#include "corvane/transport/http.hpp"
#include "corvane/types/chat.hpp"

namespace corvane::streaming {

using Item = Result<types::ChatCompletionChunk, client::BraskError>;

// Longest line kept while waiting for its end.
inline constexpr std::size_t kMaxLine = std::size_t{16} << 20;

// One SSE line: nothing for blank lines, comments, other fields and "[DONE]"; a
// chunk or a Json error for any other "data:" payload.
std::optional<Item> parse_sse_line(std::string_view line);

// Incremental decoder: bytes in, items out, in line order.
class SseDecoder {
 public:
  void feed(std::string_view bytes, std::deque<Item>& out);
  // The end of the body: the last unterminated line, and an incomplete trailing
  // UTF-8 sequence as an error.
  void finish(std::deque<Item>& out);

 private:
  void take_lines(std::deque<Item>& out);
  std::string carry_;   // bytes of a UTF-8 sequence split across pieces
  std::string buffer_;  // decoded text not yet consumed as lines
  bool skipping_ = false;  // dropping the rest of a bad or overlong line
};

class ChunkStream {
 public:
  ChunkStream() = default;
  explicit ChunkStream(transport::BodyStream body) : body_(std::move(body)), open_(true) {}

  // The next item, or nullopt at the end (and forever after).
  asio::awaitable<std::optional<Item>> next();

 private:
  transport::BodyStream body_;
  SseDecoder decoder_;
  std::deque<Item> pending_;
  bool open_ = false;
};

}  // namespace corvane::streaming
