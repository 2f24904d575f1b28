// Wire records: which members are written and in what order, how 32-bit floats go
// out, which members a read requires, and that the direct text writer produces
// exactly the bytes of the JSON-value path (the gateway sees one or the other).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "corvane/json/value.hpp"
#include "corvane/types/chat.hpp"
#include "corvane/types/embeddings.hpp"
#include "corvane/types/models.hpp"
#include "corvane/types/tools.hpp"

namespace {

using namespace corvane;
using types::ChatCompletionRequest;
using types::Message;

// Writes through the direct text writer. On failure it records a non-fatal test failure with the
// error message and returns an empty string, so the caller's comparison also fails instead of the
// test stopping here.
std::string written(const ChatCompletionRequest& r, const json::Map& defaults = {}) {
  auto text = types::write_request(r, defaults);
  EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error().message);
  return text.ok() ? text.value() : std::string();
}

// The value path with the transport's metadata merge, dumped.
std::string via_value(const ChatCompletionRequest& r, const json::Map& defaults = {}) {
  // Reference path: the request becomes a JSON value and is then dumped. Defaults are merged the
  // same way the transport merges them.
  json::Value v = types::to_json(r);
  // With no defaults the metadata member is left as it is, so a request without metadata dumps
  // without one.
  if (!defaults.empty()) {
    auto& md = v["metadata"];
    // When metadata reads as null, it is replaced by an empty object before the defaults are
    // copied in.
    if (md.is_null()) md = json::Value::object();
    for (const auto& [k, x] : defaults) {
      // Defaults only fill keys the request lacks. For example, request {k:mine} with defaults
      // {k:default, other:1} gives {k:mine, other:1}.
      if (!md.contains(k)) md[k] = x;
    }
  }
  return json::dump(v).value();
}

// Builds a request that sets nearly every optional member. It has escapes and non-ASCII text, an
// assistant message with a name and two tool calls, a tool reply, the sampling fields, a stop
// list, and tools with and without description and parameters. Its metadata is given in unsorted
// key order so that ordering is exercised at every depth.
ChatCompletionRequest full_request() {
  // The user content mixes a quote, a newline, a control byte and multi-byte characters, so the
  // writer's string escaping has to match the value path's.
  ChatCompletionRequest r("gpt-x", {Message::system("be brief"), Message::user("hi \"there\"\n\x01 é 😀")});
  Message a = Message::assistant("calling");
  a.name = "bot";
  // The second call has no index. The writer must omit "index" for it while writing 7 for the
  // first call.
  a.tool_calls = std::vector<types::ToolCall>{{7u, "call_1", "function", {"lookup", "{\"q\":1}"}},
                                              {std::nullopt, "call_2", "function", {"other", "{}"}}};
  r.messages.push_back(a);
  r.messages.push_back(Message::tool("call_1", "42"));
  r.temperature = 0.7f;
  r.max_tokens = 100;
  r.stream = true;
  types::ToolParameters p;
  // Properties are given as z before a. The written text must list a first, as checked in
  // MembersInAscendingKeyOrderEverywhere.
  p.properties = json::parse(R"({"z":{"type":"string"},"a":{"type":"integer"}})").value().get<json::Map>();
  p.required = std::vector<std::string>{"a"};
  // "lookup" has an empty description and "bare" has none. The expected text shows that an empty
  // string is still written, absent description and parameters are omitted, and parameters gain
  // "type":"object".
  r.with_tools({types::ToolDefinition::make("lookup", "", p), types::ToolDefinition::make("bare", std::nullopt, std::nullopt)});
  r.top_p = 1.0f;
  r.stop = std::vector<std::string>{"\n\n", "END"};
  r.presence_penalty = -0.5f;
  r.frequency_penalty = 0.1f;
  r.user = "u-1";
  // Keys are unsorted at both levels of the metadata.
  r.with_metadata(json::parse(R"({"b":[1,2.5,null],"a":{"y":true,"x":"s"}})").value().get<json::Map>());
  return r;
}

// Only role is set. Every absent optional member must be left out entirely, not written as null.
TEST(WireRequest, MinimalMessageWritesRoleOnly) {
  Message m;
  m.role = "user";
  ChatCompletionRequest r("m", {m});
  // Top-level members also follow key order: "messages" comes before "model".
  EXPECT_EQ(written(r), R"({"messages":[{"role":"user"}],"model":"m"})");
}

TEST(WireRequest, MembersInAscendingKeyOrderEverywhere) {
  const std::string text = written(full_request());
  // Parse back and re-dump: the sorted DOM must reproduce the text byte for byte.
  EXPECT_EQ(json::dump(json::parse(text).value()).value(), text);
  // "tool_calls" sorts after "role", so it closes the assistant object, and inside each call
  // "index" lands between "id" and "type".
  EXPECT_NE(text.find(R"({"content":"calling","name":"bot","role":"assistant","tool_calls":[)"), std::string::npos);
  EXPECT_NE(text.find(R"({"function":{"arguments":"{\"q\":1}","name":"lookup"},"id":"call_1","index":7,"type":"function"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"content":"42","role":"tool","tool_call_id":"call_1"})"), std::string::npos);
  EXPECT_NE(text.find(R"("tools":[{"function":{"description":"","name":"lookup","parameters":{"properties":{"a":{"type":"integer"},"z":{"type":"string"}},"required":["a"],"type":"object"}},"type":"function"},{"function":{"name":"bare"},"type":"function"}])"),
            std::string::npos);
}

// Runs once with no defaults and once with defaults. Default "a" collides with the full request's
// own metadata key "a", so the request's value must win in both paths, and "c" is added. The bare
// request has no metadata, so with defaults both paths must build the metadata object from the
// defaults alone.
TEST(WireRequest, DirectWriterMatchesValuePath) {
  const json::Map defaults = json::parse(R"({"a":"default-loses","c":3})").value().get<json::Map>();
  for (const json::Map& d : {json::Map{}, defaults}) {
    ChatCompletionRequest full = full_request();
    EXPECT_EQ(written(full, d), via_value(full, d));
    ChatCompletionRequest bare("m", {});
    EXPECT_EQ(written(bare, d), via_value(bare, d));
  }
}

TEST(WireRequest, DefaultMetadataMergesKeyByKeyRequestWins) {
  ChatCompletionRequest r("m", {});
  const json::Map defaults = json::parse(R"({"k":"default","other":1})").value().get<json::Map>();
  // With no request metadata, the defaults alone form the metadata object.
  EXPECT_EQ(written(r, defaults), R"({"messages":[],"metadata":{"k":"default","other":1},"model":"m"})");
  r.with_metadata(json::parse(R"({"k":"mine","z":2})").value().get<json::Map>());
  // "k" keeps the request's "mine", "other" comes from the defaults and "z" from the request, all
  // in key order.
  EXPECT_EQ(written(r, defaults), R"({"messages":[],"metadata":{"k":"mine","other":1,"z":2},"model":"m"})");
}

// A float to put in temperature and the exact text both writers must produce for it.
struct FloatCase {
  float value;
  const char* text;
};

class WireFloat : public ::testing::TestWithParam<FloatCase> {};

// 0.7f is stored as the nearest float. Widened to double it prints 0.699999988079071 rather than
// 0.7, and whole numbers keep a trailing ".0". Both paths must agree on this text.
TEST_P(WireFloat, WidenedTo64Bit) {
  ChatCompletionRequest r("m", {});
  r.temperature = GetParam().value;
  const std::string expected = std::string(R"({"messages":[],"model":"m","temperature":)") + GetParam().text + "}";
  EXPECT_EQ(written(r), expected);
  EXPECT_EQ(via_value(r), expected);
}

// NaN and infinity have no JSON number form and are written as null. 1e20f widens to
// 1.0000000200408773e+20, which also shows that exponent notation is used at that magnitude.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireFloat,
    ::testing::Values(FloatCase{0.7f, "0.699999988079071"}, FloatCase{0.5f, "0.5"}, FloatCase{1.0f, "1.0"},
                      FloatCase{0.1f, "0.10000000149011612"}, FloatCase{-2.0f, "-2.0"},
                      FloatCase{std::numeric_limits<float>::quiet_NaN(), "null"},
                      FloatCase{std::numeric_limits<float>::infinity(), "null"}, FloatCase{1e20f, "1.0000000200408773e+20"}));

// The write must fail and name UTF-8 in its message, rather than escaping or replacing the bytes.
TEST(WireRequest, InvalidUtf8IsRefused) {
  ChatCompletionRequest r("m", {Message::user(std::string("ab\xff", 3))});
  auto text = types::write_request(r);
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().message.find("UTF-8"), std::string::npos);
  // Overlong and surrogate encodings too.
  for (std::string bad : {std::string("\xc0\xaf"), std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80"),
                          std::string("\xe2\x82")}) {
    // Each of these byte strings must be refused as well. Only failure is checked here, not the
    // message.
    ChatCompletionRequest b("m", {Message::user(bad)});
    EXPECT_FALSE(types::write_request(b).ok());
  }
}

// Nests 2000 arrays inside metadata. The writer must return an error rather than recurse to that
// depth.
TEST(WireRequest, DeepMetadataIsRefusedNotRecursed) {
  json::Value deep = json::Value::array();
  json::Value* cur = &deep;
  for (int i = 0; i < 2000; ++i) {
    cur->push_back(json::Value::array());
    // cur is moved to the newly pushed innermost array, so each iteration adds one level.
    cur = &(*cur)[0];
  }
  ChatCompletionRequest r("m", {});
  r.with_metadata(json::Map{{"deep", std::move(deep)}});
  EXPECT_FALSE(types::write_request(r).ok());
}

// input is either a single string or a list of strings. Unset optional members such as dimensions
// are omitted.
TEST(WireEmbeddingRequest, SingleTextOrBatch) {
  types::EmbeddingRequest one;
  one.input = std::string("hello");
  one.model = "e";
  EXPECT_EQ(types::write_request(one).value(), R"({"input":"hello","model":"e"})");
  types::EmbeddingRequest batch;
  batch.input = std::vector<std::string>{"a", "b"};
  batch.model = "e";
  batch.dimensions = 8u;
  EXPECT_EQ(types::write_request(batch).value(), R"({"dimensions":8,"input":["a","b"],"model":"e"})");
  // The direct writer must also match the value path for embedding requests.
  EXPECT_EQ(types::write_request(batch).value(), json::dump(types::to_json(batch)).value());
}

// ---- reading ---------------------------------------------------------------------

constexpr const char* kCompletion = R"({
  "id": "c1", "object": "chat.completion", "created": 1700000000, "model": "m", "extra": {"ignored": [1]},
  "choices": [{"index": 0, "message": {"role": "assistant", "content": null,
                "tool_calls": [{"id": "t", "type": "function", "function": {"name": "f", "arguments": "{\"a\":1}"}}]},
               "finish_reason": "tool_calls"}],
  "usage": {"prompt_tokens": 3, "completion_tokens": 4, "total_tokens": 7}})";

// The unknown "extra" member is skipped, and "created" is read as an integer.
TEST(WireRead, Completion) {
  auto c = types::parse_chat_completion(kCompletion);
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_EQ(c.value().id, "c1");
  EXPECT_EQ(c.value().created, 1700000000);
  ASSERT_EQ(c.value().choices.size(), 1u);
  const auto& msg = c.value().choices[0].message;
  EXPECT_FALSE(msg.content.has_value());  // null reads as absent
  ASSERT_TRUE(msg.tool_calls.has_value());
  // Arguments stay as the raw string. They are not parsed as JSON.
  EXPECT_EQ((*msg.tool_calls)[0].function.arguments, "{\"a\":1}");
  EXPECT_EQ(c.value().choices[0].finish_reason, "tool_calls");
  ASSERT_TRUE(c.value().usage.has_value());
  EXPECT_EQ(c.value().usage->total_tokens, 7u);
}

// A named malformed body; the name also becomes the test case name.
struct BadBody {
  const char* name;
  const char* body;
  const char* needle;  // part of the error text
};

class WireReadFailure : public ::testing::TestWithParam<BadBody> {};

// Any defect anywhere makes the whole parse fail, with no partial record. The error text must
// contain the case's needle.
TEST_P(WireReadFailure, FailsAsAWhole) {
  auto c = types::parse_chat_completion(GetParam().body);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().message.find(GetParam().needle), std::string::npos) << c.error().message;
}

// Cases cover missing required members at each level, null where a string is required, and wrong
// numeric forms: text, fraction, negative, and 4294967296, one past the largest u32. They also
// cover a partial usage object and bodies that are not JSON or not an object.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireReadFailure,
    ::testing::Values(
        BadBody{"no_object", R"({"id":"x","created":1,"model":"m","choices":[]})", "missing field `object`"},
        BadBody{"no_choices", R"({"id":"x","object":"o","created":1,"model":"m"})", "missing field `choices`"},
        BadBody{"null_id", R"({"id":null,"object":"o","created":1,"model":"m","choices":[]})", "invalid type: null"},
        BadBody{"created_text", R"({"id":"x","object":"o","created":"1","model":"m","choices":[]})", "expected i64"},
        BadBody{"created_float", R"({"id":"x","object":"o","created":1.5,"model":"m","choices":[]})", "floating point"},
        BadBody{"choice_no_message", R"({"id":"x","object":"o","created":1,"model":"m","choices":[{"index":0}]})",
                "missing field `message`"},
        BadBody{"message_no_role",
                R"({"id":"x","object":"o","created":1,"model":"m","choices":[{"index":0,"message":{}}]})",
                "missing field `role`"},
        BadBody{"negative_index",
                R"({"id":"x","object":"o","created":1,"model":"m","choices":[{"index":-1,"message":{"role":"a"}}]})",
                "expected u32"},
        BadBody{"index_too_big",
                R"({"id":"x","object":"o","created":1,"model":"m","choices":[{"index":4294967296,"message":{"role":"a"}}]})",
                "expected u32"},
        BadBody{"usage_partial",
                R"({"id":"x","object":"o","created":1,"model":"m","choices":[],"usage":{"prompt_tokens":1}})",
                "missing field `completion_tokens`"},
        BadBody{"not_json", "<html>", "parse error"}, BadBody{"empty", "", "parse error"},
        BadBody{"array", "[]", "expected an object"},
        BadBody{"truncated", R"({"id":"x","object":"o")", "parse error"}),
    [](const auto& info) { return std::string(info.param.name); });

// "usage": null reads as absent rather than failing, and a negative created value is accepted.
TEST(WireRead, CompletionWithoutUsage) {
  auto c = types::parse_chat_completion(R"({"id":"x","object":"o","created":-5,"model":"m","choices":[],"usage":null})");
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c.value().usage.has_value());
  EXPECT_EQ(c.value().created, -5);
}

// Missing id, type and name read as empty strings, and arguments are kept even when they are not
// valid JSON. An explicit null for any of these, or for function itself, fails.
TEST(WireRead, ToolCallMissingMembersReadEmptyButNullFails) {
  auto c = types::tool_call_from_json(json::parse(R"({"index":1,"function":{"arguments":"{\"x"}})").value());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value().id, "");
  EXPECT_EQ(c.value().type, "");
  EXPECT_EQ(c.value().function.name, "");
  EXPECT_EQ(c.value().function.arguments, "{\"x");
  EXPECT_EQ(c.value().index, 1u);
  EXPECT_TRUE(types::tool_call_from_json(json::parse("{}").value()).ok());
  for (const char* bad : {R"({"id":null})", R"({"type":null})", R"({"function":{"name":null}})",
                          R"({"function":{"arguments":null}})", R"({"function":null})"}) {
    EXPECT_FALSE(types::tool_call_from_json(json::parse(bad).value()).ok()) << bad;
  }
}

// In a chunk, a null finish_reason reads as absent, and an empty delta leaves role and content
// absent.
TEST(WireRead, ChunkDeltas) {
  auto c = types::parse_chat_completion_chunk(
      R"({"id":"k","object":"chat.completion.chunk","created":1,"model":"m","choices":[
         {"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"a"}}]},"finish_reason":null},
         {"index":1,"delta":{},"finish_reason":"stop"}]})");
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_FALSE(c.value().choices[0].finish_reason.has_value());
  EXPECT_EQ((*c.value().choices[0].delta.tool_calls)[0].function.arguments, "{\"a");
  EXPECT_FALSE(c.value().choices[1].delta.role.has_value());
  EXPECT_FALSE(c.value().choices[1].delta.content.has_value());
  // delta is required in each chunk choice, and an empty body fails.
  EXPECT_FALSE(types::parse_chat_completion_chunk(R"({"id":"k","object":"o","created":1,"model":"m","choices":[{"index":0}]})").ok());
  EXPECT_FALSE(types::parse_chat_completion_chunk("").ok());
}

// Numbers are read as double and narrowed to float. The float nearest 0.1, widened back, equals
// 0.10000000149011612, and -2 converts exactly.
TEST(WireRead, EmbeddingsNarrowTo32Bit) {
  auto r = types::parse_embedding_response(
      R"({"object":"list","model":"e","data":[{"object":"embedding","index":0,"embedding":[0.1,1,-2]}],
          "usage":{"prompt_tokens":2,"total_tokens":2}})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(static_cast<double>(r.value().data[0].embedding[0]), 0.10000000149011612);
  EXPECT_EQ(r.value().data[0].embedding[2], -2.0f);
  EXPECT_FALSE(types::parse_embedding_response(R"({"object":"list","model":"e","data":[]})").ok());  // usage required
  // A non-number element fails the whole response.
  EXPECT_FALSE(types::parse_embedding_response(
                   R"({"object":"list","model":"e","data":[{"object":"embedding","index":0,"embedding":["x"]}],"usage":{"prompt_tokens":2,"total_tokens":2}})")
                   .ok());
}

// created and owned_by are optional per model, and id is required.
TEST(WireRead, ModelList) {
  auto l = types::parse_model_list(
      R"({"object":"list","data":[{"id":"a","object":"model"},{"id":"b","object":"model","created":5,"owned_by":"me"}]})");
  ASSERT_TRUE(l.ok()) << l.error().message;
  EXPECT_FALSE(l.value().data[0].created.has_value());
  EXPECT_EQ(l.value().data[1].created, 5);
  EXPECT_EQ(l.value().data[1].owned_by, "me");
  EXPECT_FALSE(types::parse_model_list(R"({"object":"list","data":[{"object":"model"}]})").ok());
}

// 100000 nested brackets inside an ignored member must still be refused, so skipping unknown
// members is depth-bounded too.
TEST(WireRead, DeepBodiesAreRefusedNotRecursed) {
  std::string deep = R"({"id":"x","object":"o","created":1,"model":"m","choices":[],"extra":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(types::parse_chat_completion(deep).ok());
}

TEST(WireTools, DefinitionRoundTrip) {
  const auto def = types::ToolDefinition::make("f", "does f", types::ToolParameters{});
  auto back = types::tool_definition_from_json(types::to_json(def));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), def);
  EXPECT_EQ(json::dump(types::to_json(def)).value(),
            R"({"function":{"description":"does f","name":"f","parameters":{"properties":{},"type":"object"}},"type":"function"})");
  EXPECT_FALSE(types::tool_definition_from_json(json::parse(R"({"type":"function","function":{}})").value()).ok());
}

// ---- the direct text reader against the value path ---------------------------------
//
// Responses are read straight from the text; the value path (parse, then read the
// document) is the reference. Both must accept and refuse the same bodies and give
// equal records, including for every mangled variant of a set of valid bodies.
// (One known difference: a member given twice is read each time by the direct
// reader, so an invalid first occurrence fails there while the value path keeps
// only the last. The corpus has no duplicate members.)

namespace differential {

// Both readers must agree on success or failure, but error messages may differ. On success the two
// records must compare equal.
template <class T>
void same(const Result<T, json::JsonError>& direct, const Result<T, json::JsonError>& reference,
          const std::string& body) {
  // ASSERT leaves only this helper, so check_all still runs the remaining readers.
  ASSERT_EQ(direct.ok(), reference.ok())
      << "body: " << body << "\ndirect: " << (direct.ok() ? "ok" : direct.error().message)
      << "\nvalue path: " << (reference.ok() ? "ok" : reference.error().message);
  if (direct.ok()) {
    EXPECT_TRUE(direct.value() == reference.value()) << body;
  }
}

// Reference path: parse to a value, then convert it. A parse error becomes the reference result's
// error.
template <class T>
Result<T, json::JsonError> via_value(const std::string& body,
                                     Result<T, json::JsonError> (*from)(const json::Value&)) {
  auto v = json::parse(body);
  if (!v) return std::move(v).error();
  return from(v.value());
}

// Every body goes through all four readers. A body valid for one record type is invalid input for
// the others, so refusals must agree as well.
void check_all(const std::string& body) {
  same(types::parse_chat_completion(body), via_value(body, types::chat_completion_from_json), body);
  same(types::parse_chat_completion_chunk(body), via_value(body, types::chat_completion_chunk_from_json), body);
  same(types::parse_embedding_response(body), via_value(body, types::embedding_response_from_json), body);
  same(types::parse_model_list(body), via_value(body, types::model_list_from_json), body);
}

// A function-local static, built on first call and shared by both tests. The bodies include a body
// with leading bytes before the object, escapes including surrogate pairs, the smallest i64 for
// created and the largest u32 for index, unknown and null members, a chunk, embedding numbers in
// varied notations, and extra whitespace.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> bodies = {
      kCompletion,
      "\xEF\xBB\xBF{\"id\":\"x\",\"object\":\"o\",\"created\":1,\"model\":\"m\",\"choices\":[]}",
      R"({"id":"c\u00e9\ud83d\ude00\n\"","object":"o","created":-9223372036854775808,"model":"m","choices":[
         {"index":4294967295,"message":{"role":"assistant","content":"a\/b\\c\t","name":null,"tool_call_id":"t",
          "tool_calls":[{"index":0,"id":"","type":"function","function":{"name":"f","arguments":""},"x":[{}]},{}]},
          "finish_reason":null,"logprobs":{"content":[{"token":"a","bytes":[1,2],"top":-1.5e-3}]}}],
         "usage":{"prompt_tokens":0,"completion_tokens":1,"total_tokens":1,"details":{"cached":0}},
         "system_fingerprint":null})",
      R"({"id":"k","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,
          "delta":{"role":"assistant","content":"x","tool_calls":[{"index":2,"function":{"arguments":"{"}}]},
          "finish_reason":"stop"}]})",
      R"({"object":"list","model":"e","usage":{"prompt_tokens":3,"total_tokens":3},"data":[
          {"object":"embedding","index":0,"embedding":[0.1,-1,2e-5,1E+3,0,-0.0,123456789012345678901234567890]},
          {"object":"embedding","index":1,"embedding":[]}]})",
      R"({"object":"list","data":[{"id":"a","object":"model","created":null,"owned_by":"o"},
          {"id":"b","object":"model","created":-3},{"id":"c","object":"model","owned_by":null,"created":7}]})",
      R"( { "object" : "list" , "data" : [ ] } )",
  };
  return bodies;
}

TEST(WireDirectReader, AgreesWithValuePathOnCorpus) {
  for (const auto& body : corpus()) check_all(body);
  // Alongside the corpus come hand-picked inputs. They include trailing text and commas, leading
  // zeros, out-of-range exponents, lone or reversed surrogate escapes, raw invalid or control
  // bytes inside strings, cut-off numbers and literals, and malformed object keys.
  for (const char* odd : {"", " ", "null", "{}", "[]", "{\"id\":1}", "{\"object\":\"list\",\"data\":[]} x",
                          "{\"object\":\"list\",\"data\":[],}", "{\"object\":\"list\",\"data\":[01]}",
                          "{\"object\":\"list\",\"data\":[],\"x\":1e400}", "{\"object\":\"list\",\"data\":[],\"x\":1e-400}",
                          "{\"object\":\"list\",\"data\":[],\"x\":\"\\ud800\"}",
                          "{\"object\":\"list\",\"data\":[],\"x\":\"\\udc00\\ud800\"}",
                          "{\"object\":\"list\",\"data\":[],\"x\":\"\xff\"}",
                          "{\"object\":\"list\",\"data\":[],\"x\":\"a\x01\"}",
                          "{\"object\":\"list\",\"data\":[],\"x\":[1,]}", "{\"object\":\"list\",\"data\":[],\"x\":-}",
                          "{\"object\":\"list\",\"data\":[],\"x\":1.}", "{\"object\":\"list\",\"data\":[],\"x\":.5}",
                          "{\"object\":\"list\",\"data\":[],\"x\":tru}", "{\"object\":\"list\",\"data\":[],\"x\":{\"a\"}}",
                          "{\"object\":\"list\",\"data\":[],\"x\":{1:2}}"}) {
    check_all(odd);
  }
}

TEST(WireDirectReader, AgreesWithValuePathOnMangledBodies) {
  // A fixed seed makes every mangled body the same on each run, so a failure can be reproduced.
  std::mt19937 rng(20261212);
  const std::string alphabet = "{}[]\",:0123456789-+.eEtrufalsn \\u\x01\xc3\xa9\xff";
  for (const auto& base : corpus()) {
    for (int round = 0; round < 1500; ++round) {
      std::string body = base;
      // Each round applies 1 to 3 edits to a fresh copy of the base body.
      const int edits = 1 + static_cast<int>(rng() % 3);
      // The loop stops once erasing empties the body, since rng() % body.size() would otherwise
      // divide by zero.
      for (int e = 0; e < edits && !body.empty(); ++e) {
        const std::size_t at = rng() % body.size();
        switch (rng() % 3) {
          // Removes 1 to 3 bytes; erase clamps the count at the end of the string.
          case 0: body.erase(at, 1 + rng() % 3); break;
          // Inserts one alphabet byte before position at, so the insertion is never past the last
          // byte.
          case 1: body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), alphabet[rng() % alphabet.size()]); break;
          default: body[at] = alphabet[rng() % alphabet.size()];
        }
      }
      check_all(body);
      // Stops at the first failure rather than reporting thousands of variants. HasFailure also
      // sees failures from earlier bodies in this test.
      if (::testing::Test::HasFailure()) return;  // one report is enough
    }
  }
}

}  // namespace differential

}  // namespace
