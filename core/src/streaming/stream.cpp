#include "corvane/streaming/stream.hpp"

#include <utility>

#include "corvane/client/client.hpp"

namespace corvane::streaming {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

// Outcome of checking a byte string as UTF-8.
struct Utf8Check {
  std::size_t valid_up_to = 0;  // bytes [0, valid_up_to) are valid
  bool incomplete_tail = false;  // the rest is a prefix of a valid sequence
  bool ok = true;
};

Utf8Check check_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return {i, false, false};
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= n) return {i, true, false};
      const unsigned char b = p[i + k];
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) return {i, false, false};
    }
    i += len;
  }
  return {n, false, true};
}

}  // namespace

std::optional<Item> parse_sse_line(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() == ':') return std::nullopt;
  if (line.size() > 4 && line.substr(0, 5) == "data:") {
    std::string_view payload = trim(line.substr(5));
    if (payload == "[DONE]") return std::nullopt;
    auto chunk = types::parse_chat_completion_chunk(payload);
    if (!chunk) return Item(client::BraskError::json(client::lossy_utf8(chunk.error().message)));
    return Item(std::move(chunk).value());
  }
  return std::nullopt;
}

void SseDecoder::feed(std::string_view bytes, std::deque<Item>& out) {
  std::string joined;
  std::string_view data = bytes;
  if (!carry_.empty()) {
    joined = std::move(carry_);
    carry_.clear();
    joined.append(bytes);
    data = joined;
  }
  // Undecodable bytes cost their own line only. The pieces the network delivers are
  // arbitrary (one read may hold many events), so dropping a whole piece would lose
  // well-formed events depending on timing.
  while (!data.empty()) {
    if (skipping_) {
      const std::size_t nl = data.find('\n');
      if (nl == std::string_view::npos) return;
      skipping_ = false;
      data.remove_prefix(nl + 1);
      continue;
    }
    const Utf8Check c = check_utf8(data);
    buffer_.append(data.substr(0, c.valid_up_to));
    take_lines(out);
    if (c.ok) return;
    if (c.incomplete_tail) {
      carry_.assign(data.substr(c.valid_up_to));
      return;
    }
    out.emplace_back(client::BraskError::stream("Invalid UTF-8: invalid utf-8 sequence in line; the line was dropped"));
    buffer_.clear();
    skipping_ = true;
    data.remove_prefix(c.valid_up_to + 1);
  }
}

void SseDecoder::take_lines(std::deque<Item>& out) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = buffer_.find('\n', start);
    if (nl == std::string::npos) break;
    if (auto item = parse_sse_line(std::string_view(buffer_).substr(start, nl + 1 - start))) {
      out.push_back(std::move(*item));
    }
    start = nl + 1;
  }
  buffer_.erase(0, start);
  if (buffer_.size() > kMaxLine) {
    // A line this long is no event the gateway sends; keeping it would let one
    // endless line take all memory. The rest of it is dropped as it arrives.
    out.emplace_back(client::BraskError::stream("line longer than " + std::to_string(kMaxLine) + " bytes"));
    skipping_ = true;
    buffer_.clear();
  }
}

void SseDecoder::finish(std::deque<Item>& out) {
  if (!carry_.empty()) {
    out.emplace_back(client::BraskError::stream("Invalid UTF-8: incomplete utf-8 sequence at the end of the body"));
    carry_.clear();
  }
  if (!buffer_.empty()) {
    if (auto item = parse_sse_line(buffer_)) out.push_back(std::move(*item));
  }
  buffer_.clear();
  skipping_ = false;
}

asio::awaitable<std::optional<Item>> ChunkStream::next() {
  while (pending_.empty()) {
    if (!open_) co_return std::nullopt;
    auto op = body_.next();
    auto piece = co_await std::move(op);
    if (!piece) {
      pending_.emplace_back(client::from_transport_failure(piece.error()));
      continue;  // the body reports its end next
    }
    if (piece.value().empty()) {
      decoder_.finish(pending_);
      open_ = false;
      body_.close();
      continue;
    }
    decoder_.feed(piece.value(), pending_);
  }
  Item item = std::move(pending_.front());
  pending_.pop_front();
  co_return std::optional<Item>(std::move(item));
}

}  // namespace corvane::streaming
