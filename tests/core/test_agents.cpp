// Agent records, the request an agent builds, capture
// truncation and the log facility's spans (nothing here talks to a gateway; the
// loop itself is exercised from Python against the scripted gateway).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/agents/agent.hpp"
#include "corvane/agents/context.hpp"
#include "corvane/agents/step.hpp"
#include "corvane/agents/tool_calling.hpp"
#include "corvane/client/client.hpp"
#include "corvane/config/config.hpp"
#include "corvane/json/value.hpp"
#include "corvane/log/log.hpp"
#include "corvane/tools/registry.hpp"
#include "corvane/tools/tool.hpp"

namespace {

namespace ag = corvane::agents;
namespace lg = corvane::log;
using corvane::json::Value;

// The id is "agent_", the first argument in hex, an underscore, then the low 16 bits of the second
// argument as four hex digits: 42 gives "002a", 0x1ffff gives "ffff" and 0x10000 gives "0000".
TEST(AgentId, Format) {
  EXPECT_EQ(ag::format_agent_id(0x18bcfe56800ull, 42), "agent_18bcfe56800_002a");
  EXPECT_EQ(ag::format_agent_id(0, 0x1ffff), "agent_0_ffff");
  EXPECT_EQ(ag::format_agent_id(1, 0x10000), "agent_1_0000");
}

TEST(AgentId, SuccessiveIdsDifferInTheSuffix) {
  const std::string a = ag::generate_agent_id();
  const std::string b = ag::generate_agent_id();
  // The last underscore sits five characters from the end, so the suffix is exactly four
  // characters.
  ASSERT_EQ(a.rfind('_'), a.size() - 5);
  EXPECT_NE(a.substr(a.size() - 4), b.substr(b.size() - 4));
  EXPECT_EQ(a.rfind("agent_", 0), 0u);
  // A default context gets a generated id, one built from a name uses the name.
  EXPECT_EQ(ag::AgentContext().agent_id.rfind("agent_", 0), 0u);
  EXPECT_EQ(ag::AgentContext("bot").agent_id, "bot");
}

// get_messages() puts the system prompt first when it is set, without storing it in short-term
// memory, which stays at one message.
TEST(AgentContext, Messages) {
  ag::AgentContext c("x");
  c.memory.add_message(corvane::types::Message::user("U"));
  auto m = c.get_messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].role, "user");
  c.system_prompt = "S";
  m = c.get_messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].role, "system");
  EXPECT_EQ(*m[0].content, "S");
  EXPECT_EQ(c.memory.short_term.size(), 1u);
}

TEST(AgentError, DisplayTexts) {
  // An LLM error's text is a prefix followed by the client error's own display text.
  EXPECT_EQ(ag::AgentError::llm_error(corvane::client::BraskError::network("down")).display(),
            "LLM error: " + corvane::client::BraskError::network("down").display());
  EXPECT_EQ(ag::AgentError::tool("t", "bad").display(), "Tool 't' error: bad");
  EXPECT_EQ(ag::AgentError::max_steps_exceeded(3).display(), "Maximum steps (3) exceeded");
  EXPECT_EQ(ag::AgentError::stopped().display(), "Agent was stopped");
  EXPECT_EQ(ag::AgentError::config("c").display(), "Configuration error: c");
  EXPECT_EQ(ag::AgentError::other("o").display(), "o");
}

TEST(StepType, Display) {
  using K = ag::StepType::Kind;
  EXPECT_EQ(ag::StepType::of(K::Think).display(), "think");
  // A tool call displays only its name text; the call id is left out.
  EXPECT_EQ(ag::StepType::tool_call("a, b", "c1").display(), "tool_call:a, b");
  EXPECT_EQ(ag::StepType::tool_result("a", "c1").display(), "tool_result:a");
  EXPECT_EQ(ag::StepType::of(K::Response).display(), "response");
  EXPECT_EQ(ag::StepType::of(K::Error).display(), "error");
  EXPECT_EQ(ag::StepType::of(K::WaitForHuman).display(), "wait_for_human");
  ag::AgentStep s;
  s.duration = std::chrono::milliseconds(1999) + std::chrono::microseconds(999);
  // duration_ms truncates: 1999 ms plus 999 us gives 1999, not 2000.
  EXPECT_EQ(s.duration_ms(), 1999u);
}

TEST(Capture, Truncation) {
  // The limit is 4096 bytes: exactly 4096 comes back unchanged, and 4097 is cut to 4096 with the
  // marker appended.
  EXPECT_EQ(ag::truncate_for_capture(std::string(4096, 'a')), std::string(4096, 'a'));
  EXPECT_EQ(ag::truncate_for_capture(std::string(4097, 'a')), std::string(4096, 'a') + "\xE2\x80\xA6[truncated]");
  std::string s(4095, 'a');
  s += "\xC3\xA9\xC3\xA9";  // byte 4096 is the middle of a character
  // The cut backs up to byte 4095 so that no partial character is kept before the marker.
  EXPECT_EQ(ag::truncate_for_capture(s), std::string(4095, 'a') + "\xE2\x80\xA6[truncated]");
}

// Returns its arguments unchanged, with an empty object as its schema and its name as its
// description.
class EchoTool final : public corvane::tools::Tool {
 public:
  explicit EchoTool(std::string n) : name_(std::move(n)) {}
  const std::string& name() const override { return name_; }
  const std::string& description() const override { return name_; }
  const Value& schema() const override { return schema_; }
  corvane::Result<Value, std::string> execute(Value arguments) const override { return arguments; }
  bool requires_confirmation() const override { return false; }

 private:
  std::string name_;
  Value schema_ = Value::object();
};

// No request is sent in these tests; the client only supplies the default model to build_request.
corvane::client::AsyncClient test_client() {
  corvane::config::BraskConfigBuilder b;
  b.api_key("k").base_url("http://127.0.0.1:9/v1").default_model("default-m");
  return corvane::client::AsyncClient::with_config(b.build());
}

TEST(ToolCallingAgent, RequestFromConfiguration) {
  corvane::tools::ToolRegistry reg;
  reg.register_tool(std::make_unique<EchoTool>("add"));
  reg.register_tool(std::make_unique<EchoTool>("mul"));
  ag::ToolCallingAgent agent(test_client(), reg);
  // Without a config, every registered tool is offered, with the client's default model, no
  // temperature and a limit of 10 steps.
  auto r = agent.build_request();
  EXPECT_EQ(r.model, "default-m");
  ASSERT_TRUE(r.tools.has_value());
  EXPECT_EQ(r.tools->size(), 2u);
  EXPECT_FALSE(r.temperature.has_value());
  EXPECT_EQ(agent.context().max_steps, 10u);

  // The tool list filters the registry, so the unknown "none" is dropped and only "add" remains;
  // the system prompt becomes the only message.
  agent.with_config(ag::AgentConfig::make("n").with_tool("add").with_tool("none").with_model("m").with_max_steps(2)
                        .with_temperature(0.5f).with_system_prompt("S"));
  EXPECT_EQ(agent.context().agent_id, "n");
  EXPECT_EQ(agent.context().max_steps, 2u);
  r = agent.build_request();
  EXPECT_EQ(r.model, "m");
  ASSERT_TRUE(r.tools.has_value());
  ASSERT_EQ(r.tools->size(), 1u);
  EXPECT_EQ(r.tools->front().function.name, "add");
  EXPECT_EQ(r.temperature, 0.5f);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].role, "system");

  // A list that names no registered tool offers none: the request carries no tools.
  agent.with_config(ag::AgentConfig::make("n").with_tool("none"));
  EXPECT_FALSE(agent.build_request().tools.has_value());
}

// reset() returns the agent to Idle and zeroes step_count; preserve_history decides whether
// short-term memory survives.
TEST(ToolCallingAgent, ResetKeepsOrEmptiesTheConversation) {
  corvane::tools::ToolRegistry reg;
  ag::ToolCallingAgent agent(test_client(), reg);
  agent.context().memory.add_message(corvane::types::Message::user("u"));
  agent.context().step_count = 3;
  agent.stop();
  agent.context().preserve_history = true;
  agent.reset();
  EXPECT_EQ(agent.context().state, ag::AgentState::Idle);
  EXPECT_EQ(agent.context().step_count, 0u);
  EXPECT_EQ(agent.context().memory.short_term.size(), 1u);
  agent.context().preserve_history = false;
  agent.reset();
  EXPECT_TRUE(agent.context().memory.short_term.empty());
}

// ---------------------------------------------------------------------------------
// Log facility

struct Collect final : lg::Receiver {
  // Filters by level; every callback appends a line under the mutex, so the log can be checked in
  // order.
  bool enabled(std::string_view, lg::Level level) const override { return level >= min; }
  void on_open(const lg::SpanMeta& m, const std::vector<lg::Field>& f) override {
    std::lock_guard<std::mutex> l(mu);
    log.push_back("open " + std::string(m.name) + " parent=" + std::to_string(m.parent_id) + " fields=" +
                  std::to_string(f.size()));
  }
  void on_record(std::uint64_t, const lg::Field& f) override {
    std::lock_guard<std::mutex> l(mu);
    log.push_back("record " + f.name);
  }
  void on_close(std::uint64_t) override {
    std::lock_guard<std::mutex> l(mu);
    log.push_back("close");
  }
  void on_event(std::uint64_t, std::string_view, lg::Level, std::string_view msg) override {
    std::lock_guard<std::mutex> l(mu);
    log.push_back("event " + std::string(msg));
  }
  lg::Level min = lg::Level::Trace;
  std::mutex mu;
  std::vector<std::string> log;
};

// With no receiver, the field builder is never called and the span is inactive, so record() on it
// has no effect.
TEST(Log, WithoutReceiverNothingIsBuilt) {
  lg::set_receiver(nullptr);
  bool built = false;
  lg::Span s = lg::Span::open("t", lg::Level::Info, "x", [&] {
    built = true;
    return std::vector<lg::Field>{};
  });
  EXPECT_FALSE(built);
  EXPECT_FALSE(s.active());
  s.record("a", std::int64_t{1});  // ignored
}

TEST(Log, SpansWithParentsRecordsAndLevels) {
  auto c = std::make_shared<Collect>();
  c->min = lg::Level::Info;
  lg::set_receiver(c);
  {
    lg::Span outer("t", lg::Level::Info, "outer", {{"a", std::string("x")}});
    lg::Span inner("t", lg::Level::Info, "inner", {}, &outer);
    inner.record("k", std::uint64_t{1});
    // Debug is below the receiver's Info minimum, so this span stays inactive and leaves no
    // entries.
    lg::Span quiet("t", lg::Level::Debug, "quiet", {});
    EXPECT_FALSE(quiet.active());
    lg::event("t", lg::Level::Warn, "hello");
    // Moving leaves inner inactive, so only moved reports a close for that span.
    lg::Span moved = std::move(inner);
    EXPECT_FALSE(inner.active());
    EXPECT_TRUE(moved.active());
  }
  lg::set_receiver(nullptr);
  // Two opens, one record, one event and two closes; the inner span's parent id must not be 0.
  ASSERT_EQ(c->log.size(), 6u);
  EXPECT_EQ(c->log[0], "open outer parent=0 fields=1");
  EXPECT_EQ(c->log[1].rfind("open inner parent=", 0), 0u);
  EXPECT_NE(c->log[1], "open inner parent=0 fields=0");
  EXPECT_EQ(c->log[2], "record k");
  EXPECT_EQ(c->log[3], "event hello");
  EXPECT_EQ(c->log[4], "close");
  EXPECT_EQ(c->log[5], "close");
}

}  // namespace
