/*
 * Converts chat-completion types between C++ structs and JSON in three ways. to_json builds
 * json::Value trees. write_request streams request text through wire::Writer, emitting members in
 * ascending key order. Two reader families parse responses, either from an already parsed
 * json::Value through wire::Fields or straight from text through wire::Reader. Every reader fills
 * an output struct passed by reference and returns false at the first failure, leaving the error
 * in the shared json::JsonError or in the Reader; the public functions turn that into a Result.
 * Default metadata is merged only by write_request, never by to_json.
 */
#include "corvane/types/chat.hpp"

#include <cmath>

#include "reader.hpp"
#include "wire_io.hpp"

namespace corvane::types {

using wire::Fields;
using wire::Writer;

namespace {

// ---- direct writers; members in ascending key order ---------------------------

void write_function_call(Writer& w, const FunctionCall& f) {
  // Keys arguments then name keep the ascending order the request writer relies on.
  w.begin_object();
  w.key("arguments");
  w.string(f.arguments);
  w.key("name");
  w.string(f.name);
  w.end_object();
}

// Key order function, id, index, type stays ascending; index is written only when set, so it sits
// between id and type or is left out.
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

// Absent optionals are left out rather than written as null, role is written unconditionally, and
// the order content, name, role, tool_call_id, tool_calls keeps keys ascending.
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
  // Each definition is first built as a json::Value by its to_json and then handed to w.value, so
  // tools take the tree path inside the otherwise direct writer.
  for (const auto& t : tools) w.value(to_json(t));
  w.end_array();
}

// Request metadata with the defaults added under keys it does not have yet.
void write_metadata(Writer& w, const std::optional<json::Map>& own, const json::Map& defaults) {
  // With no request metadata the defaults are written as they stand; write_request calls this only
  // when the request has metadata or the defaults are non-empty, so that map is not empty here.
  if (!own) {
    w.map(defaults);
    return;
  }
  // Empty defaults would add nothing, so the request map is written without making a copy.
  if (defaults.empty()) {
    w.map(*own);
    return;
  }
  json::Map merged = *own;
  // try_emplace never overwrites, so request keys win: own {a:1} with defaults {a:2, b:3} writes
  // {a:1, b:3}.
  for (const auto& [k, v] : defaults) merged.try_emplace(k, v);
  w.map(merged);
}

// ---- readers ------------------------------------------------------------------

bool read_function_call(const json::Value& v, FunctionCall& out, json::JsonError& err) {
  if (!wire::expect_object(v, "FunctionCall", err)) return false;
  Fields f(v, err);
  // The && chain stops at the first failing accessor, whose error stays in err; name is read
  // before arguments.
  return f.def_str("name", out.name) && f.def_str("arguments", out.arguments);
}

bool read_tool_call(const json::Value& v, ToolCall& out, json::JsonError& err) {
  if (!wire::expect_object(v, "ToolCall", err)) return false;
  Fields f(v, err);
  // index goes through opt_u32 while id and type go through def_str, and the first of the three to
  // fail ends the read.
  if (!f.opt_u32("index", out.index) || !f.def_str("id", out.id) || !f.def_str("type", out.type)) return false;
  // A missing function key leaves out.function as it was; a present one must parse as a
  // FunctionCall.
  if (const json::Value* fn = f.find("function")) return read_function_call(*fn, out.function, err);
  return true;
}

bool read_tool_calls(Fields& f, std::optional<std::vector<ToolCall>>& out, json::JsonError& err) {
  const json::Value* v = f.opt("tool_calls");
  // An absent key returns success without touching out, so whatever list it already held survives.
  if (!v) return true;
  if (!wire::expect_array(v, "tool_calls", err)) return false;
  // emplace replaces any existing vector; on a bad element the vector keeps the calls read so far
  // plus the partly filled failing one.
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
  // role is the only required member; content, name, tool_calls and tool_call_id may be absent,
  // and only the first failure is reported.
  return f.req_str("role", out.role) && f.opt_str("content", out.content) && f.opt_str("name", out.name) &&
         read_tool_calls(f, out.tool_calls, err) && f.opt_str("tool_call_id", out.tool_call_id);
}

bool read_usage(const json::Value& v, Usage& out, json::JsonError& err) {
  if (!wire::expect_object(v, "Usage", err)) return false;
  Fields f(v, err);
  // All three token counters are required, checked in the order prompt, completion, total.
  return f.req_u32("prompt_tokens", out.prompt_tokens) && f.req_u32("completion_tokens", out.completion_tokens) &&
         f.req_u32("total_tokens", out.total_tokens);
}

bool read_choice(const json::Value& v, Choice& out, json::JsonError& err) {
  if (!wire::expect_object(v, "Choice", err)) return false;
  Fields f(v, err);
  if (!f.req_u32("index", out.index)) return false;
  // req yields null when message is absent, and the m && test stops the chain there before the
  // message is read.
  const json::Value* m = f.req("message");
  return m && read_message(*m, out.message, err) && f.opt_str("finish_reason", out.finish_reason);
}

bool read_delta(const json::Value& v, ChoiceDelta& out, json::JsonError& err) {
  if (!wire::expect_object(v, "ChoiceDelta", err)) return false;
  Fields f(v, err);
  // Every delta member is optional, so an empty object gives an empty delta.
  return f.opt_str("role", out.role) && f.opt_str("content", out.content) && read_tool_calls(f, out.tool_calls, err);
}

bool read_stream_choice(const json::Value& v, StreamChoice& out, json::JsonError& err) {
  if (!wire::expect_object(v, "StreamChoice", err)) return false;
  Fields f(v, err);
  if (!f.req_u32("index", out.index)) return false;
  const json::Value* d = f.req("delta");
  return d && read_delta(*d, out.delta, err) && f.opt_str("finish_reason", out.finish_reason);
}

// Reads a required array under key, appending one element per item through read_item; out is not
// cleared first, and after a failing item it holds the elements parsed so far plus the failed one.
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
  // index is added only when set, so an unset index leaves no key rather than a null.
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
  // Non-finite floats become JSON null; finite ones widen to double and keep float rounding, so
  // 0.7f is stored as 0.699999988079071.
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
  // Only the request's own metadata is stored here; default metadata is merged solely by
  // write_request.
  if (r.metadata) v["metadata"] = *r.metadata;
  return v;
}

// Writes the request straight to text without building a json::Value, with every member in
// ascending key order.
Result<std::string, json::JsonError> write_request(const ChatCompletionRequest& r, const json::Map& default_metadata) {
  // Size hint for the Writer: 128 plus the model name, plus 32 and the content length per message;
  // model "abc" with contents of 10 and 0 bytes gives 128 + 3 + 42 + 32 = 205.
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
  // metadata appears when the request has its own or there are defaults to add, so no request
  // metadata and empty defaults write no key at all.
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
  // On failure the partly filled message is dropped and only err is returned.
  if (!read_message(v, m, err)) return err;
  return m;
}

Result<ToolCall, json::JsonError> tool_call_from_json(const json::Value& v) {
  ToolCall c;
  json::JsonError err;
  if (!read_tool_call(v, c, err)) return err;
  return c;
}

// Checks run in the order id, object, created, model, choices, and the first failure returns err;
// usage is optional but must be a valid Usage when present.
Result<ChatCompletion, json::JsonError> chat_completion_from_json(const json::Value& v) {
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

Result<ChatCompletionChunk, json::JsonError> chat_completion_chunk_from_json(const json::Value& v) {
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

// ---- reading straight from text ---------------------------------------------------

namespace {

using wire::Reader;

// A JSON null clears the optional; any other value must be a string, and emplace replaces an
// earlier value when the key repeats.
bool opt_string(Reader& r, std::string_view k, std::optional<std::string>& out) {
  if (r.null_next()) {
    out.reset();
    return true;
  }
  return r.string(k, out.emplace());
}

bool read_function_call(Reader& r, FunctionCall& out) {
  // Keys are handled as they arrive and unknown ones are skipped; neither field is required, so an
  // absent one keeps the value the caller reset it to.
  return r.object("FunctionCall", "function", [&](std::string_view k) {
    if (k == "name") return r.string("name", out.name);
    if (k == "arguments") return r.string("arguments", out.arguments);
    return r.skip();
  });
}

bool read_tool_call(Reader& r, ToolCall& out) {
  return r.object("ToolCall", "tool_calls", [&](std::string_view k) {
    if (k == "index") {
      // A null index clears it; otherwise it must read as a u32.
      if (r.null_next()) {
        out.index.reset();
        return true;
      }
      return r.u32("index", out.index.emplace());
    }
    if (k == "id") return r.string("id", out.id);
    if (k == "type") return r.string("type", out.type);
    // Assigning a fresh FunctionCall first makes a repeated function key replace the earlier one
    // instead of merging with it.
    if (k == "function") return read_function_call(r, out.function = FunctionCall{});
    return r.skip();
  });
}

bool read_tool_calls(Reader& r, std::optional<std::vector<ToolCall>>& out) {
  if (r.null_next()) {
    out.reset();
    return true;
  }
  // emplace starts a fresh list each time the key appears, so the last tool_calls wins; null
  // clears the list instead.
  auto& calls = out.emplace();
  return r.array("tool_calls", [&] { return read_tool_call(r, calls.emplace_back()); });
}

bool read_message(Reader& r, Message& out) {
  // The callback sees only keys that are present, so this flag is how a missing role is detected
  // once the object closes.
  bool role = false;
  return r.object("Message", "message", [&](std::string_view k) {
           if (k == "role") {
             role = true;
             return r.string("role", out.role);
           }
           if (k == "content") return opt_string(r, "content", out.content);
           if (k == "name") return opt_string(r, "name", out.name);
           if (k == "tool_calls") return read_tool_calls(r, out.tool_calls);
           if (k == "tool_call_id") return opt_string(r, "tool_call_id", out.tool_call_id);
           return r.skip();
         }) &&
         (role || r.missing("role"));
}

bool read_usage(Reader& r, Usage& out) {
  unsigned seen = 0;
  return r.object("Usage", "usage", [&](std::string_view k) {
           // The comma operator sets the bit before reading, so a key counts as seen even if its
           // value then fails; an unset bit after the object makes r.missing decide the result.
           if (k == "prompt_tokens") return seen |= 1, r.u32("prompt_tokens", out.prompt_tokens);
           if (k == "completion_tokens") return seen |= 2, r.u32("completion_tokens", out.completion_tokens);
           if (k == "total_tokens") return seen |= 4, r.u32("total_tokens", out.total_tokens);
           return r.skip();
         }) &&
         ((seen & 1) || r.missing("prompt_tokens")) && ((seen & 2) || r.missing("completion_tokens")) &&
         ((seen & 4) || r.missing("total_tokens"));
}

bool text_choice(Reader& r, Choice& out) {
  unsigned seen = 0;
  return r.object("Choice", "choices", [&](std::string_view k) {
           if (k == "index") return seen |= 1, r.u32("index", out.index);
           // Resetting message first keeps fields of an earlier duplicate message key from leaking
           // into the new one.
           if (k == "message") return seen |= 2, read_message(r, out.message = Message{});
           if (k == "finish_reason") return opt_string(r, "finish_reason", out.finish_reason);
           return r.skip();
         }) &&
         ((seen & 1) || r.missing("index")) && ((seen & 2) || r.missing("message"));
}

bool read_delta(Reader& r, ChoiceDelta& out) {
  return r.object("ChoiceDelta", "delta", [&](std::string_view k) {
    if (k == "role") return opt_string(r, "role", out.role);
    if (k == "content") return opt_string(r, "content", out.content);
    if (k == "tool_calls") return read_tool_calls(r, out.tool_calls);
    return r.skip();
  });
}

bool text_stream_choice(Reader& r, StreamChoice& out) {
  // Bit 1 marks index and bit 2 marks delta; finish_reason is optional and may be null.
  unsigned seen = 0;
  return r.object("StreamChoice", "choices", [&](std::string_view k) {
           if (k == "index") return seen |= 1, r.u32("index", out.index);
           // Resetting delta first makes a repeated delta key replace the earlier one rather than
           // merge.
           if (k == "delta") return seen |= 2, read_delta(r, out.delta = ChoiceDelta{});
           if (k == "finish_reason") return opt_string(r, "finish_reason", out.finish_reason);
           return r.skip();
         }) &&
         ((seen & 1) || r.missing("index")) && ((seen & 2) || r.missing("delta"));
}

// The members every completion and chunk share; `seen` collects bits 1..16 for id,
// object, created, model, choices.
template <class Record, class ReadChoice>
bool read_envelope(Reader& r, std::string_view what, Record& c, ReadChoice read_one,
                   bool (*extra)(Reader&, std::string_view, Record&)) {
  // The object is read fully, then r.finish() must succeed, and only then are the five required
  // keys checked, each missing one going to r.missing.
  unsigned seen = 0;
  return r.object(what, "", [&](std::string_view k) {
           if (k == "id") return seen |= 1, r.string("id", c.id);
           if (k == "object") return seen |= 2, r.string("object", c.object);
           if (k == "created") return seen |= 4, r.i64("created", c.created);
           if (k == "model") return seen |= 8, r.string("model", c.model);
           if (k == "choices") {
             seen |= 16;
             // Clearing first makes a repeated choices key replace the list rather than append to
             // it.
             c.choices.clear();
             return r.array("choices", [&] { return read_one(r, c.choices.emplace_back()); });
           }
           // When given, extra takes every key outside the five and must skip the ones it does not
           // want.
           if (extra) return extra(r, k, c);
           return r.skip();
         }) &&
         r.finish() && ((seen & 1) || r.missing("id")) && ((seen & 2) || r.missing("object")) &&
         ((seen & 4) || r.missing("created")) && ((seen & 8) || r.missing("model")) &&
         ((seen & 16) || r.missing("choices"));
}

// Handles the one member only a ChatCompletion has: null clears usage, any other value must be a
// Usage object, and every other key is skipped.
bool completion_extra(Reader& r, std::string_view k, ChatCompletion& c) {
  if (k != "usage") return r.skip();
  if (r.null_next()) {
    c.usage.reset();
    return true;
  }
  return read_usage(r, c.usage.emplace());
}

}  // namespace

Result<ChatCompletion, json::JsonError> parse_chat_completion(std::string_view body) {
  Reader r(body);
  ChatCompletion c;
  // The error comes from the reader, which holds the failure recorded during the read.
  if (!read_envelope(r, "ChatCompletion", c, text_choice, completion_extra)) return r.take_error();
  return c;
}

Result<ChatCompletionChunk, json::JsonError> parse_chat_completion_chunk(std::string_view payload) {
  Reader r(payload);
  ChatCompletionChunk c;
  // Record is named explicitly because a bare nullptr cannot deduce it through the
  // function-pointer parameter; with it given, nullptr is accepted and every key outside the five
  // is skipped.
  if (!read_envelope<ChatCompletionChunk>(r, "ChatCompletionChunk", c, text_stream_choice, nullptr)) {
    return r.take_error();
  }
  return c;
}

}  // namespace corvane::types
