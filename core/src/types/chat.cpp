#include "corvane/types/chat.hpp"

#include <cmath>

#include "wire_io.hpp"

namespace corvane::types {

using wire::Fields;
using wire::Writer;

namespace {

// ---- direct writers; members in ascending key order ---------------------------

void write_function_call(Writer& w, const FunctionCall& f) {
  w.begin_object();
  w.key("arguments");
  w.string(f.arguments);
  w.key("name");
  w.string(f.name);
  w.end_object();
}

void write_tool_call(Writer& w, const ToolCall& c) {
  w.begin_object();
  w.key("function");
  write_function_call(w, c.function);
  w.key("id");
  w.string(c.id);
  if (c.index) {
    w.key("index");
    w.u64(*c.index);
  }
  w.key("type");
  w.string(c.type);
  w.end_object();
}

void write_message(Writer& w, const Message& m) {
  w.begin_object();
  if (m.content) {
    w.key("content");
    w.string(*m.content);
  }
  if (m.name) {
    w.key("name");
    w.string(*m.name);
  }
  w.key("role");
  w.string(m.role);
  if (m.tool_call_id) {
    w.key("tool_call_id");
    w.string(*m.tool_call_id);
  }
  if (m.tool_calls) {
    w.key("tool_calls");
    w.begin_array();
    for (const auto& c : *m.tool_calls) write_tool_call(w, c);
    w.end_array();
  }
  w.end_object();
}

void write_tools(Writer& w, const std::vector<ToolDefinition>& tools) {
  w.begin_array();
  for (const auto& t : tools) w.value(to_json(t));
  w.end_array();
}

// Request metadata with the defaults added under keys it does not have yet.
void write_metadata(Writer& w, const std::optional<json::Map>& own, const json::Map& defaults) {
  if (!own) {
    w.map(defaults);
    return;
  }
  if (defaults.empty()) {
    w.map(*own);
    return;
  }
  json::Map merged = *own;
  for (const auto& [k, v] : defaults) merged.try_emplace(k, v);
  w.map(merged);
}

// ---- readers ------------------------------------------------------------------

bool read_function_call(const json::Value& v, FunctionCall& out, json::JsonError& err) {
  if (!wire::expect_object(v, "FunctionCall", err)) return false;
  Fields f(v, err);
  return f.def_str("name", out.name) && f.def_str("arguments", out.arguments);
}

bool read_tool_call(const json::Value& v, ToolCall& out, json::JsonError& err) {
  if (!wire::expect_object(v, "ToolCall", err)) return false;
  Fields f(v, err);
  if (!f.opt_u32("index", out.index) || !f.def_str("id", out.id) || !f.def_str("type", out.type)) return false;
  if (const json::Value* fn = f.find("function")) return read_function_call(*fn, out.function, err);
  return true;
}

bool read_tool_calls(Fields& f, std::optional<std::vector<ToolCall>>& out, json::JsonError& err) {
  const json::Value* v = f.opt("tool_calls");
  if (!v) return true;
  if (!wire::expect_array(v, "tool_calls", err)) return false;
  auto& calls = out.emplace();
  calls.reserve(v->size());
  for (const auto& item : *v) {
    if (!read_tool_call(item, calls.emplace_back(), err)) return false;
  }
  return true;
}

bool read_message(const json::Value& v, Message& out, json::JsonError& err) {
  if (!wire::expect_object(v, "Message", err)) return false;
  Fields f(v, err);
  return f.req_str("role", out.role) && f.opt_str("content", out.content) && f.opt_str("name", out.name) &&
         read_tool_calls(f, out.tool_calls, err) && f.opt_str("tool_call_id", out.tool_call_id);
}

bool read_usage(const json::Value& v, Usage& out, json::JsonError& err) {
  if (!wire::expect_object(v, "Usage", err)) return false;
  Fields f(v, err);
  return f.req_u32("prompt_tokens", out.prompt_tokens) && f.req_u32("completion_tokens", out.completion_tokens) &&
         f.req_u32("total_tokens", out.total_tokens);
}

bool read_choice(const json::Value& v, Choice& out, json::JsonError& err) {
  if (!wire::expect_object(v, "Choice", err)) return false;
  Fields f(v, err);
  if (!f.req_u32("index", out.index)) return false;
  const json::Value* m = f.req("message");
  return m && read_message(*m, out.message, err) && f.opt_str("finish_reason", out.finish_reason);
}

bool read_delta(const json::Value& v, ChoiceDelta& out, json::JsonError& err) {
  if (!wire::expect_object(v, "ChoiceDelta", err)) return false;
  Fields f(v, err);
  return f.opt_str("role", out.role) && f.opt_str("content", out.content) && read_tool_calls(f, out.tool_calls, err);
}

bool read_stream_choice(const json::Value& v, StreamChoice& out, json::JsonError& err) {
  if (!wire::expect_object(v, "StreamChoice", err)) return false;
  Fields f(v, err);
  if (!f.req_u32("index", out.index)) return false;
  const json::Value* d = f.req("delta");
  return d && read_delta(*d, out.delta, err) && f.opt_str("finish_reason", out.finish_reason);
}

template <class T, class ReadItem>
bool read_list(Fields& f, std::string_view key, std::vector<T>& out, json::JsonError& err, ReadItem read_item) {
  const json::Value* v = f.req(key);
  if (!v || !wire::expect_array(v, key, err)) return false;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!read_item(item, out.emplace_back(), err)) return false;
  }
  return true;
}

}  // namespace

// ---- value form -------------------------------------------------------------------

json::Value to_json(const FunctionCall& f) {
  return json::Value::object_t{{"arguments", f.arguments}, {"name", f.name}};
}

json::Value to_json(const ToolCall& c) {
  json::Value v = json::Value::object_t{{"function", to_json(c.function)}, {"id", c.id}, {"type", c.type}};
  if (c.index) v["index"] = *c.index;
  return v;
}

json::Value to_json(const Message& m) {
  json::Value v = json::Value::object_t{{"role", m.role}};
  if (m.content) v["content"] = *m.content;
  if (m.name) v["name"] = *m.name;
  if (m.tool_calls) {
    json::Value calls = json::Value::array();
    for (const auto& c : *m.tool_calls) calls.push_back(to_json(c));
    v["tool_calls"] = std::move(calls);
  }
  if (m.tool_call_id) v["tool_call_id"] = *m.tool_call_id;
  return v;
}

json::Value to_json(const ChatCompletionRequest& r) {
  const auto f32 = [](float x) -> json::Value {
    const double d = static_cast<double>(x);
    return std::isfinite(d) ? json::Value(d) : json::Value(nullptr);
  };
  json::Value v = json::Value::object();
  v["model"] = r.model;
  json::Value msgs = json::Value::array();
  for (const auto& m : r.messages) msgs.push_back(to_json(m));
  v["messages"] = std::move(msgs);
  if (r.temperature) v["temperature"] = f32(*r.temperature);
  if (r.max_tokens) v["max_tokens"] = *r.max_tokens;
  if (r.stream) v["stream"] = *r.stream;
  if (r.tools) {
    json::Value tools = json::Value::array();
    for (const auto& t : *r.tools) tools.push_back(to_json(t));
    v["tools"] = std::move(tools);
  }
  if (r.top_p) v["top_p"] = f32(*r.top_p);
  if (r.stop) v["stop"] = *r.stop;
  if (r.presence_penalty) v["presence_penalty"] = f32(*r.presence_penalty);
  if (r.frequency_penalty) v["frequency_penalty"] = f32(*r.frequency_penalty);
  if (r.user) v["user"] = *r.user;
  if (r.metadata) v["metadata"] = *r.metadata;
  return v;
}

Result<std::string, json::JsonError> write_request(const ChatCompletionRequest& r, const json::Map& default_metadata) {
  std::size_t estimate = 128 + r.model.size();
  for (const auto& m : r.messages) estimate += 32 + (m.content ? m.content->size() : 0);
  Writer w(estimate);
  w.begin_object();
  if (r.frequency_penalty) {
    w.key("frequency_penalty");
    w.f32(*r.frequency_penalty);
  }
  if (r.max_tokens) {
    w.key("max_tokens");
    w.u64(*r.max_tokens);
  }
  w.key("messages");
  w.begin_array();
  for (const auto& m : r.messages) write_message(w, m);
  w.end_array();
  if (r.metadata || !default_metadata.empty()) {
    w.key("metadata");
    write_metadata(w, r.metadata, default_metadata);
  }
  w.key("model");
  w.string(r.model);
  if (r.presence_penalty) {
    w.key("presence_penalty");
    w.f32(*r.presence_penalty);
  }
  if (r.stop) {
    w.key("stop");
    w.begin_array();
    for (const auto& s : *r.stop) w.string(s);
    w.end_array();
  }
  if (r.stream) {
    w.key("stream");
    w.boolean(*r.stream);
  }
  if (r.temperature) {
    w.key("temperature");
    w.f32(*r.temperature);
  }
  if (r.tools) {
    w.key("tools");
    write_tools(w, *r.tools);
  }
  if (r.top_p) {
    w.key("top_p");
    w.f32(*r.top_p);
  }
  if (r.user) {
    w.key("user");
    w.string(*r.user);
  }
  w.end_object();
  return std::move(w).finish();
}

// ---- reading ------------------------------------------------------------------

Result<Message, json::JsonError> message_from_json(const json::Value& v) {
  Message m;
  json::JsonError err;
  if (!read_message(v, m, err)) return err;
  return m;
}

Result<ToolCall, json::JsonError> tool_call_from_json(const json::Value& v) {
  ToolCall c;
  json::JsonError err;
  if (!read_tool_call(v, c, err)) return err;
  return c;
}

Result<ChatCompletion, json::JsonError> parse_chat_completion(std::string_view body) {
  auto doc = wire::parse_body(body);
  if (!doc) return std::move(doc).error();
  const json::Value& v = doc.value();
  json::JsonError err;
  ChatCompletion c;
  if (!wire::expect_object(v, "ChatCompletion", err)) return err;
  Fields f(v, err);
  if (!f.req_str("id", c.id) || !f.req_str("object", c.object) || !f.req_i64("created", c.created) ||
      !f.req_str("model", c.model) || !read_list(f, "choices", c.choices, err, read_choice)) {
    return err;
  }
  if (const json::Value* u = f.opt("usage")) {
    if (!read_usage(*u, c.usage.emplace(), err)) return err;
  }
  return c;
}

Result<ChatCompletionChunk, json::JsonError> parse_chat_completion_chunk(std::string_view payload) {
  auto doc = wire::parse_body(payload);
  if (!doc) return std::move(doc).error();
  const json::Value& v = doc.value();
  json::JsonError err;
  ChatCompletionChunk c;
  if (!wire::expect_object(v, "ChatCompletionChunk", err)) return err;
  Fields f(v, err);
  if (!f.req_str("id", c.id) || !f.req_str("object", c.object) || !f.req_i64("created", c.created) ||
      !f.req_str("model", c.model) || !read_list(f, "choices", c.choices, err, read_stream_choice)) {
    return err;
  }
  return c;
}

}  // namespace corvane::types
