// Request headers, default metadata and the incremental SSE decoder: the pieces of
// the client that need no network. The exchanges themselves are tested from Python
// against a scripted gateway.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "corvane/client/client.hpp"
#include "corvane/streaming/stream.hpp"

namespace {

using corvane::client::build_headers;
using corvane::client::merge_default_metadata;
using corvane::config::BraskConfig;
using corvane::json::Value;
using corvane::streaming::Item;
using corvane::streaming::SseDecoder;

// Builds a config whose only set field is the API key.
BraskConfig with_key(std::string key) {
  BraskConfig c;
  c.api_key = std::move(key);
  return c;
}

// A default header named Authorization in any letter case takes the first slot, the place of the
// built authorization header, and keeps the caller's spelling. Content-Type comes second, other
// headers are appended after it, and a tab inside a value is accepted.
TEST(Headers, OrderAndCaseInsensitiveReplacement) {
  BraskConfig c = with_key("k1");
  c.default_headers = {{"AUTHORIZATION", "Token t"}, {"X-Extra", "v\tw"}};
  auto h = build_headers(c);
  ASSERT_TRUE(h);
  ASSERT_EQ(h.value().size(), 3u);
  EXPECT_EQ(h.value()[0].first, "AUTHORIZATION");
  EXPECT_EQ(h.value()[0].second, "Token t");
  EXPECT_EQ(h.value()[1].second, "application/json");
  EXPECT_EQ(h.value()[2].second, "v\tw");
}

// Newline, carriage return, DEL and NUL in a key are all rejected, and the error text never
// contains the key. Header errors name the offending header but never show its value.
TEST(Headers, ConfigErrorsNeverShowTheKey) {
  EXPECT_EQ(build_headers(BraskConfig{}).error().display(), "Config error: API key not configured");
  // The NUL case is built with an explicit length of 10 so that the bytes after \0 stay in the
  // string.
  const std::string bads[] = {"sk-se\ncret", "sk-se\rcret", "sk-se\x7f" "cret", std::string("sk-se\0cret", 10)};
  for (const std::string& bad : bads) {
    auto r = build_headers(with_key(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().rfind("Config error: Invalid API key: ", 0), 0u);
    EXPECT_EQ(r.error().display().find("sk-se"), std::string::npos);
  }
  BraskConfig c = with_key("k");
  c.default_headers = {{"Bad Name", "v"}};
  EXPECT_EQ(build_headers(c).error().display().rfind("Config error: Invalid default header name 'Bad Name': ", 0), 0u);
  c.default_headers = {{"Good", "secret\nvalue"}};
  const std::string text = build_headers(c).error().display();
  EXPECT_EQ(text.rfind("Config error: Invalid default header value for 'Good': ", 0), 0u);
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

// Request keys override defaults one key at a time, and missing metadata is filled from the
// defaults. Metadata that is not an object is left as it is.
TEST(Metadata, RequestEntriesWinKeyByKey) {
  BraskConfig c;
  c.default_metadata = {{"a", 1}, {"b", 2}};
  Value body = {{"metadata", {{"a", "mine"}}}};
  merge_default_metadata(body, c);
  EXPECT_EQ(body["metadata"], (Value{{"a", "mine"}, {"b", 2}}));
  Value none = Value::object();
  merge_default_metadata(none, c);
  EXPECT_EQ(none["metadata"], (Value{{"a", 1}, {"b", 2}}));
  Value not_object = {{"metadata", "text"}};
  merge_default_metadata(not_object, c);
  EXPECT_EQ(not_object["metadata"], "text");
}

// One SSE "data:" line holding a chat-completion chunk whose delta carries the given content,
// ending in a newline.
std::string chunk_line(const std::string& content) {
  return R"(data: {"id":"i","object":"o","created":1,"model":"m","choices":[{"index":0,"delta":{"content":")" +
         content + "\"}}]}\n";
}

// The line is split at every byte offset, including positions inside each multibyte character. The
// decoder must carry the partial bytes over to the next feed and still produce exactly one item.
TEST(Sse, EveryCutOfAMultiByteTextDecodesTheSame) {
  const std::string line = chunk_line("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  for (std::size_t cut = 0; cut <= line.size(); ++cut) {
    SseDecoder d;
    std::deque<Item> out;
    d.feed(std::string_view(line).substr(0, cut), out);
    d.feed(std::string_view(line).substr(cut), out);
    d.finish(out);
    ASSERT_EQ(out.size(), 1u) << cut;
    ASSERT_TRUE(out[0]) << cut;
    EXPECT_EQ(*out[0].value().choices[0].delta.content, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  }
}

TEST(Sse, IncompleteSequenceAtTheEndIsAnError) {
  SseDecoder d;
  std::deque<Item> out;
  d.feed(chunk_line("a") + "data: \xE2\x82", out);
  d.finish(out);
  // The chunk, the cut character, then what is left of the line ("data: "), an empty
  // payload.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0]);
  EXPECT_EQ(out[1].error().display().rfind("Stream error: Invalid UTF-8: ", 0), 0u);
  EXPECT_EQ(out[2].error().display().rfind("JSON error: ", 0), 0u);
}

// 1 MiB pieces with no newline, (kMaxLine>>20)+4 of them, push the line past kMaxLine. Only one
// error is reported, and the chunk after the newline still decodes.
TEST(Sse, OverlongLineIsReportedOnceAndSkipped) {
  SseDecoder d;
  std::deque<Item> out;
  const std::string piece(1 << 20, 'x');
  for (std::size_t i = 0; i < (corvane::streaming::kMaxLine >> 20) + 4; ++i) d.feed(piece, out);
  std::string rest(1, '\n');
  rest += chunk_line("after");
  d.feed(rest, out);
  d.finish(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].error().display().rfind("Stream error: line longer than", 0), 0u);
  EXPECT_EQ(*out[1].value().choices[0].delta.content, "after");
}

}  // namespace
