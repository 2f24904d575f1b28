// Chat messages, tool calls, the chat-completion request and the completion and
// streamed chunk records, as the gateway exchanges them.
//
// The role is free text: "system", "user", "assistant" and "tool" are what the
// library produces; any other role a caller gives passes through unchanged.
// Optional members are absent rather than empty: the writer leaves absent members
// out (never null) and the reader reads missing or null optional members as absent.
// Every object written lists its members in ascending key order. The 32-bit float
// members go out as their 64-bit widening (0.7f is written 0.699999988079071); NaN
// and infinities as null.
//
// Reading ignores unknown members; a missing required member fails the read with
// "missing field `name`", a member of the wrong JSON type with the reader's type
// error. The texts are the JSON error messages of BraskError's Json kind.
//
// Thread-safety: plain values; the functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/result.hpp"
#include "corvane/types/tools.hpp"

namespace corvane::types {

struct FunctionCall {
  std::string name;
  std::string arguments;  // the JSON-encoded argument object, exactly as the model sent it

  bool operator==(const FunctionCall&) const = default;
};

// Reading: "id", "type" and "function" read as empty when missing, but a present
// null fails (streamed continuation deltas carry only "index" and parts of
// "function").
struct ToolCall {
  std::optional<std::uint32_t> index;  // carried by streamed deltas
  std::string id;
  std::string type;
  FunctionCall function;

  bool operator==(const ToolCall&) const = default;
};

struct Message {
  std::string role;
  std::optional<std::string> content;
  std::optional<std::string> name;
  std::optional<std::vector<ToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;

  static Message user(std::string content) { return with_role("user", std::move(content)); }
  static Message system(std::string content) { return with_role("system", std::move(content)); }
  static Message assistant(std::string content) { return with_role("assistant", std::move(content)); }
  static Message tool(std::string tool_call_id, std::string content) {
    Message m = with_role("tool", std::move(content));
    m.tool_call_id = std::move(tool_call_id);
    return m;
  }

  bool operator==(const Message&) const = default;

 private:
  static Message with_role(const char* role, std::string content) {
    Message m;
    m.role = role;
    m.content = std::move(content);
    return m;
  }
};

// Written only.
struct ChatCompletionRequest {
  std::string model;
  std::vector<Message> messages;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<bool> stream;
  std::optional<std::vector<ToolDefinition>> tools;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop;
  std::optional<float> presence_penalty;
  std::optional<float> frequency_penalty;
  std::optional<std::string> user;
  std::optional<json::Map> metadata;

  ChatCompletionRequest() = default;
  ChatCompletionRequest(std::string model_, std::vector<Message> messages_)
      : model(std::move(model_)), messages(std::move(messages_)) {}

  // Builder steps: each replaces any earlier value.
  ChatCompletionRequest& with_tools(std::vector<ToolDefinition> t) { tools = std::move(t); return *this; }
  ChatCompletionRequest& with_metadata(json::Map m) { metadata = std::move(m); return *this; }
};

struct Usage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;

  bool operator==(const Usage&) const = default;
};

struct Choice {
  std::uint32_t index = 0;
  Message message;
  std::optional<std::string> finish_reason;

  bool operator==(const Choice&) const = default;
};

// Read only. Everything but `usage` is required.
struct ChatCompletion {
  std::string id;
  std::string object;
  std::int64_t created = 0;
  std::string model;
  std::vector<Choice> choices;
  std::optional<Usage> usage;

  bool operator==(const ChatCompletion&) const = default;
};

struct ChoiceDelta {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<std::vector<ToolCall>> tool_calls;

  bool operator==(const ChoiceDelta&) const = default;
};

struct StreamChoice {
  std::uint32_t index = 0;
  ChoiceDelta delta;
  std::optional<std::string> finish_reason;

  bool operator==(const StreamChoice&) const = default;
};

// One streamed event. Read only; every member required.
struct ChatCompletionChunk {
  std::string id;
  std::string object;
  std::int64_t created = 0;
  std::string model;
  std::vector<StreamChoice> choices;

  bool operator==(const ChatCompletionChunk&) const = default;
};

// ---- writing -------------------------------------------------------------------

json::Value to_json(const FunctionCall& f);
json::Value to_json(const ToolCall& c);
json::Value to_json(const Message& m);
// The request as a JSON value (the transport then merges default metadata into it).
json::Value to_json(const ChatCompletionRequest& r);

// The request body written straight to text, without building a JSON value first:
// the same bytes as dumping to_json(r) after merging `default_metadata` into its
// "metadata" member (request entries win key by key). Fails on text that is not
// valid UTF-8 and on metadata nested deeper than json::kMaxDepth.
Result<std::string, json::JsonError> write_request(const ChatCompletionRequest& r,
                                                   const json::Map& default_metadata = {});

// ---- reading -------------------------------------------------------------------

Result<Message, json::JsonError> message_from_json(const json::Value& v);
Result<ToolCall, json::JsonError> tool_call_from_json(const json::Value& v);

// Whole bodies, read straight from the text into the records (no document is built).
// A body that is not JSON, lacks a required member or has a member of the wrong type
// fails as a whole.
Result<ChatCompletion, json::JsonError> parse_chat_completion(std::string_view body);
Result<ChatCompletionChunk, json::JsonError> parse_chat_completion_chunk(std::string_view payload);

// The same records from an already parsed value.
Result<ChatCompletion, json::JsonError> chat_completion_from_json(const json::Value& v);
Result<ChatCompletionChunk, json::JsonError> chat_completion_chunk_from_json(const json::Value& v);

}  // namespace corvane::types
