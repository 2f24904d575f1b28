// MCP records (response reading, id keys, result readers, error texts) and the stdio
// transport's pending table with two requests in flight on one connection, which the
// Python surface cannot show because it runs one operation at a time per object.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "corvane/mcp/config.hpp"
#include "corvane/mcp/server.hpp"
#include "corvane/mcp/types.hpp"
#include "corvane/runtime/runtime.hpp"

namespace {

using namespace corvane;
using namespace corvane::mcp;

// The cases show an optional single sign followed by decimal digits, with leading zeros allowed,
// is read within int64 range. Anything else gives -1: empty text, a lone sign, a space, trailing
// letters, a decimal point, two signs, or INT64_MAX + 1.
TEST(McpRecords, StringIdKeys) {
  struct Case {
    const char* text;
    std::int64_t key;
  };
  const Case cases[] = {
      {"7", 7},   {"+7", 7},  {"-7", -7}, {"007", 7},       {"9223372036854775807", INT64_MAX},
      {"", -1},   {"+", -1},  {"-", -1},  {"7a", -1},       {"9223372036854775808", -1},
      {"abc", -1}, {" 7", -1}, {"+-7", -1}, {"1.0", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(string_id_key(c.text), c.key) << c.text;
}

TEST(McpRecords, ResponsesThatCompleteARequest) {
  // A string id "7" is turned into the numeric key 7, so it can match a request sent with id 7.
  auto r = parse_response(R"({"jsonrpc":"2.0","id":"7","result":{}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 7);
  EXPECT_TRUE(r->result.is_object());
  // A response with neither result nor error is still accepted, with a null result.
  r = parse_response(R"({"jsonrpc":"2.0","id":-3})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, -3);
  EXPECT_TRUE(r->result.is_null());
  // Extra top-level fields and the error's data are tolerated. display shows only the code and
  // message.
  r = parse_response(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"nope","data":[1]},"x":1})");
  ASSERT_TRUE(r && r->error);
  EXPECT_EQ(r->error->display(), "Server error [-32601]: nope");
  // An explicit "error":null counts as no error, and the largest int64 id is accepted.
  r = parse_response(R"({"jsonrpc":"2.0","id":9223372036854775807,"result":1,"error":null})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->error);
}

TEST(McpRecords, TextsThatAreNotResponses) {
  // These are rejected: fractional, out-of-range, boolean, null or object ids; a missing id or
  // jsonrpc; a numeric jsonrpc; error objects lacking code or message; a code beyond int32; a
  // string error; a notification; a non-object document; and text that is not JSON.
  const char* bad[] = {
      R"({"jsonrpc":"2.0","id":7.5,"result":{}})",
      R"({"jsonrpc":"2.0","id":9223372036854775808,"result":{}})",
      R"({"jsonrpc":"2.0","id":true,"result":{}})",
      R"({"jsonrpc":"2.0","id":null,"result":{}})",
      R"({"jsonrpc":"2.0","id":{},"result":{}})",
      R"({"jsonrpc":"2.0","result":{}})",
      R"({"id":1,"result":{}})",
      R"({"jsonrpc":2,"id":1})",
      R"({"jsonrpc":"2.0","id":1,"error":{"message":"m"}})",
      R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})",
      R"({"jsonrpc":"2.0","id":1,"error":{"code":2147483648,"message":"m"}})",
      R"({"jsonrpc":"2.0","id":1,"error":"text"})",
      R"({"jsonrpc":"2.0","method":"notifications/message"})",
      "[1,2]",
      "not json",
  };
  for (const char* t : bad) EXPECT_FALSE(parse_response(t)) << t;
}

TEST(McpRecords, RequestTextsAndHandshake) {
  // The top-level fields come in the fixed order jsonrpc, id, method, params. The keys inside
  // params come out sorted.
  auto t = request_text(1, "initialize", initialize_params());
  ASSERT_TRUE(t);
  EXPECT_EQ(t.value(),
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"corvane","version":"0.2.0"},"protocolVersion":"2024-11-05"}})");
  // With no params, the params field is left out entirely rather than written as null.
  t = request_text(12, "tools/list", std::nullopt);
  ASSERT_TRUE(t);
  EXPECT_EQ(t.value(), R"({"jsonrpc":"2.0","id":12,"method":"tools/list"})");
  EXPECT_EQ(initialized_notification_text(), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

TEST(McpRecords, InitializeResultReader) {
  // Capabilities are read per entry. "logging" is present as an empty object and still sets
  // logging. serverInfo without "version" leaves server_version empty.
  auto ok = read_initialize_result(json::parse(R"({"protocolVersion":"1999-01-01",
      "capabilities":{"tools":{"listChanged":true},"resources":{"subscribe":false},"logging":{}},
      "serverInfo":{"name":"s"}})").value());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.value().server_name, "s");
  EXPECT_FALSE(ok.value().server_version);
  EXPECT_EQ(ok.value().tools_list_changed, std::optional<bool>(true));
  EXPECT_EQ(ok.value().resources_subscribe, std::optional<bool>(false));
  EXPECT_TRUE(ok.value().logging);
  struct Case {
    const char* json;
    const char* error;
  };
  // Each case lacks one required field or has one wrong type. The error text is compared exactly,
  // and it names the field or shows the offending value.
  const Case cases[] = {
      {R"({"capabilities":{},"serverInfo":{"name":"s"}})", "missing field `protocolVersion`"},
      {R"({"protocolVersion":"v","serverInfo":{"name":"s"}})", "missing field `capabilities`"},
      {R"({"protocolVersion":"v","capabilities":{}})", "missing field `serverInfo`"},
      {R"({"protocolVersion":"v","capabilities":{},"serverInfo":{}})", "missing field `name`"},
      {R"({"protocolVersion":5,"capabilities":{},"serverInfo":{"name":"s"}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"protocolVersion":"v","capabilities":{"tools":{"listChanged":"yes"}},"serverInfo":{"name":"s"}})",
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    // These documents all parse, so .value() is defined; the failure comes from the reader.
    auto r = read_initialize_result(json::parse(c.json).value());
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(McpRecords, ListToolsReader) {
  // Tools keep their order in the document. inputSchema may be any JSON value, even true.
  // nextCursor is accepted but is not part of the returned list.
  auto ok = read_list_tools_result(json::parse(R"({"tools":[{"name":"b","inputSchema":{}},
      {"name":"a","description":"d","inputSchema":true}],"nextCursor":"2"})").value());
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok.value().size(), 2u);
  EXPECT_EQ(ok.value()[0].name, "b");
  EXPECT_EQ(ok.value()[1].description, std::optional<std::string>("d"));
  auto bad = read_list_tools_result(json::parse(R"({"tools":[{"name":"a"}]})").value());
  ASSERT_FALSE(bad);
  // A tool without inputSchema fails the whole read.
  EXPECT_EQ(bad.error(), "missing field `inputSchema`");
  bad = read_list_tools_result(json::parse(R"({})").value());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "missing field `tools`");
}

TEST(McpRecords, ErrorTextsAndStates) {
  // Each kind has its own prefix; kinds built from a detail text append it after a colon.
  EXPECT_EQ(McpError::connection_failed("x").display(), "Connection failed: x");
  EXPECT_EQ(McpError::disconnected().display(), "Server disconnected");
  EXPECT_EQ(McpError::timeout().display(), "Request timed out");
  EXPECT_EQ(McpError::invalid_response("x").display(), "Invalid response: x");
  EXPECT_EQ((McpError{McpError::Kind::ProtocolError, "x", 0}).display(), "Protocol error: x");
  EXPECT_EQ((McpError{McpError::Kind::ToolFailed, "x", 0}).display(), "Tool error: x");
  // The most negative int32 code prints in full.
  EXPECT_EQ(McpError::server_error(INT32_MIN, "m").display(), "Server error [-2147483648]: m");
  EXPECT_EQ(McpError::io_error("x").display(), "I/O error: x");
  EXPECT_EQ(McpError::json_error("x").display(), "JSON error: x");
  EXPECT_EQ(to_string(ServerState::ShuttingDown), "shutting_down");
  // Codes outside the known table fall back to the bare number.
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(599), "599");
}

TEST(McpConfig, TimeoutSaturates) {
  // The largest uint64 second count must still give a positive duration count.
  auto c = McpServerConfig::stdio("a", "b").with_timeout_secs(std::numeric_limits<std::uint64_t>::max());
  EXPECT_GT(c.timeout.count(), 0);
}

// Two tools/list requests in flight on one connection; the test server answers them in
// reverse order, naming each answer after the id it answers.
// The test servers live in tests/support; __FILE__ may be relative to the build
// directory, so the search also walks up from the test binary.
std::string support_script(const std::string& name) {
  namespace fs = std::filesystem;
  // __FILE__ is tests/core/test_mcp.cpp, so two parent_path steps give the tests directory, and
  // support sits beside it.
  std::vector<fs::path> starts = {fs::path(__FILE__).parent_path().parent_path()};
  std::error_code ec;
  // On failure ec is set and the loop below adds no starts.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Every ancestor of the binary's directory, up to the root, is tried with "tests" appended. The
  // root path has no relative part, which stops the loop.
  for (fs::path p = exe.parent_path(); !ec && p.has_relative_path(); p = p.parent_path()) starts.push_back(p / "tests");
  for (const auto& s : starts) {
    fs::path candidate = s / "support" / name;
    // The first candidate that exists wins. It is returned absolute, so it still works when the
    // child starts elsewhere.
    if (fs::exists(candidate, ec)) return fs::absolute(candidate, ec).string();
  }
  // An empty result means not found, which the test asserts against.
  return {};
}

TEST(McpStdio, ResponsesInReverseOrderCompleteTheirOwnRequests) {
  // With SIGPIPE ignored, writing to a child that has exited gives an error instead of ending the
  // test process.
  signal(SIGPIPE, SIG_IGN);
  const std::string script = support_script("mcp_stdio_server.py");
  ASSERT_FALSE(script.empty());
  auto rt = runtime::Runtime::create(2, "mcp-test");
  ASSERT_TRUE(rt);
  // Coroutines of the library run on strands (the timer of a waiting request lives
  // on its requester's executor).
  auto on_strand = [&] { return asio::make_strand(rt.value()->executor()); };
  auto server = std::make_shared<StdioServer>(
      McpServerConfig::stdio("r", "python3").with_args({script, "--reverse"}).with_timeout_secs(10));
  // get() blocks the test thread until the handshake completes, so both requests below go to a
  // connected server.
  auto c = asio::co_spawn(on_strand(), server->connect(), asio::use_future).get();
  ASSERT_TRUE(c.ok()) << c.error->display();
  // Both requests are spawned before either future is waited on, so two requests are pending on
  // one connection at once.
  auto a = asio::co_spawn(on_strand(), server->list_tools(), asio::use_future);
  auto b = asio::co_spawn(on_strand(), server->list_tools(), asio::use_future);
  // Each future resolves with the answer whose id matches its own request, whatever order the
  // answers arrived in.
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.ok() && rb.ok());
  ASSERT_EQ(ra.value.size(), 1u);
  ASSERT_EQ(rb.value.size(), 1u);
  // The names carry the ids the two list requests received. They are sorted because which future
  // got which id is not fixed.
  std::vector<std::string> names = {ra.value[0].name, rb.value[0].name};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"for-2", "for-3"}));
  // Distinct names show each request received its own answer, not a shared one.
  EXPECT_NE(ra.value[0].name, rb.value[0].name);
  // Read before disconnect, because afterwards child_pid reports -1.
  const int pid = server->child_pid();
  EXPECT_GT(pid, 0);
  asio::co_spawn(on_strand(), server->disconnect(), asio::use_future).get();
  EXPECT_EQ(server->child_pid(), -1);
  // Signal 0 only probes for the process. Failure means the child no longer exists, so it was
  // reaped and not left as a zombie.
  EXPECT_NE(kill(pid, 0), 0);  // killed and reaped
  server.reset();
}

}  // namespace
