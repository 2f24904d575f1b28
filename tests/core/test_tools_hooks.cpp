// Tools and hooks below the Python surface: the validator's bound on hand-built
// nesting, definitions of non-object schemas, the executor's results, and a hook
// manager changed from inside its own run and from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "corvane/hooks/manager.hpp"
#include "corvane/tools/executor.hpp"
#include "corvane/tools/schema.hpp"

namespace {

using namespace corvane;
using json::Value;

// Test tool that forwards execute to a stored function, so each registration can script its own
// result. Its description is fixed to "d" and it never asks for confirmation.
class FnTool final : public tools::Tool {
 public:
  FnTool(std::string name, Value schema, std::function<Result<Value, std::string>(Value)> fn)
      : name_(std::move(name)), schema_(std::move(schema)), fn_(std::move(fn)) {}
  const std::string& name() const override { return name_; }
  const std::string& description() const override { return desc_; }
  const Value& schema() const override { return schema_; }
  Result<Value, std::string> execute(Value a) const override { return fn_(std::move(a)); }
  bool requires_confirmation() const override { return false; }

 private:
  std::string name_, desc_ = "d";
  Value schema_;
  std::function<Result<Value, std::string>(Value)> fn_;
};

// At the bottom, the value is an empty array but the schema says "type":"string". That check would
// fail if it were reached, so ok() shows the validator stopped before depth 5000.
TEST(Schema, HandBuiltNestingBeyondTheLimitIsNotFollowed) {
  // Deeper than anything parsed or converted: the validator stops descending
  // instead of exhausting the stack.
  Value value = Value::array();
  Value schema = Value::object();
  Value* v = &value;
  Value* s = &schema;
  for (int i = 0; i < 5000; ++i) {
    v->push_back(Value::array());
    // v and s both move into the child just created, so the value and the schema nest one level
    // deeper on every iteration.
    v = &(*v)[0];
    (*s)["items"] = Value::object();
    s = &(*s)["items"];
  }
  (*s)["type"] = "string";
  auto r = tools::schema::validate_json_schema(value, schema);
  EXPECT_TRUE(r.ok());
  json::dispose(value);
  json::dispose(schema);
}

// display adds the "at '<path>': " prefix only when the path is non-empty. format_number prints
// whole doubles without a decimal point, even at 1e21. debug_render keeps 1 and 2.0 distinct and
// escapes the newline.
TEST(Schema, DisplayAndNumbers) {
  tools::schema::SchemaValidationError e{"a.b[0]", "m"};
  EXPECT_EQ(e.display(), "at 'a.b[0]': m");
  EXPECT_EQ((tools::schema::SchemaValidationError{"", "m"}.display()), "m");
  EXPECT_EQ(tools::schema::format_number(3.0), "3");
  EXPECT_EQ(tools::schema::format_number(1e21), "1000000000000000000000");
  EXPECT_EQ(tools::schema::debug_render(Value::parse(R"({"a":[1,2.0,"x\n"]})")),
            R"(Object {"a": Array [Number(1), Number(2.0), String("x\n")]})");
  // Root array elements have bracket-only paths.
  auto r = tools::schema::validate_json_schema(Value::parse("[1]"), Value::parse(R"({"items":{"type":"null"}})"));
  ASSERT_FALSE(r.ok());
  // The integer 1 is reported as 'integer', and the path of a root array element has no leading
  // dot.
  EXPECT_EQ(r.error()[0].display(), "at '[0]': expected type 'null', got 'integer'");
}

// A null or boolean schema yields no parameters. An object schema yields parameters of type
// "object" even when it declares "array"; its missing properties stay empty, and the non-string
// entry in "required" is dropped.
TEST(Tools, DefinitionOfNonObjectSchemas) {
  EXPECT_FALSE(tools::make_definition("t", "d", Value()).function.parameters.has_value());
  EXPECT_FALSE(tools::make_definition("t", "d", Value(false)).function.parameters.has_value());
  auto d = tools::make_definition("t", "d", Value::parse(R"({"type":"array","required":[1]})"));
  ASSERT_TRUE(d.function.parameters.has_value());
  EXPECT_EQ(d.function.parameters->type, "object");
  EXPECT_TRUE(d.function.parameters->properties.empty());
  EXPECT_EQ(d.function.parameters->required, std::vector<std::string>{});
}

// "echo" returns its arguments and requires property "a"; "fail" always returns an error message
// that contains quotes.
TEST(Tools, ExecutorResults) {
  tools::ToolRegistry reg;
  reg.register_tool(std::make_unique<FnTool>("echo", Value::parse(R"({"required":["a"]})"),
                                             [](Value a) -> Result<Value, std::string> { return a; }));
  reg.register_tool(std::make_unique<FnTool>("fail", Value(), [](Value) -> Result<Value, std::string> {
    return std::string("nope \"quoted\"");
  }));
  tools::ToolExecutor ex(reg);
  auto ok = ex.execute("echo", Value::parse(R"({"a":1})"));
  EXPECT_TRUE(ok.success);
  // A successful result's content is its JSON value serialized compactly.
  EXPECT_EQ(ok.to_message_content(), R"({"a":1})");
  EXPECT_TRUE(ok.execution_time_ms.has_value());
  auto bad = ex.execute("fail", Value::object());
  // A failure's content wraps the message as {"error": ...}, with a space after the colon and the
  // inner quotes escaped. The execution time is still recorded.
  EXPECT_EQ(bad.to_message_content(), R"({"error": "nope \"quoted\""})");
  EXPECT_TRUE(bad.execution_time_ms.has_value());
  types::ToolCall call;
  call.id = "c1";
  call.function.name = "echo";
  call.function.arguments = "{bad";
  // Arguments that cannot be parsed fail before the tool runs, so no execution time is set, but
  // the call id is still carried over.
  auto parsed = ex.execute_call(call);
  EXPECT_EQ(parsed.tool_call_id, "c1");
  EXPECT_EQ(parsed.error->rfind("Failed to parse arguments: ", 0), 0u);
  EXPECT_FALSE(parsed.execution_time_ms.has_value());
  call.function.arguments = "{}";
  // Parsed arguments are checked against the tool's schema before the tool function is called.
  EXPECT_EQ(*ex.execute_call(call).error, "Invalid arguments: missing required property 'a'");
  tools::ToolResult empty;
  empty.success = true;
  // A success with no value produces an empty JSON object.
  EXPECT_EQ(empty.to_message_content(), "{}");
  EXPECT_EQ(tools::ToolResult::failure("", "x", "").to_message_content(), R"({"error": ""})");
}

class FnHook final : public hooks::Hook {
 public:
  FnHook(std::string name, int prio, std::function<hooks::HookResult(const hooks::HookContext&)> fn)
      : name_(std::move(name)), prio_(prio), fn_(std::move(fn)) {}
  const std::string& name() const override { return name_; }
  std::int32_t priority() const override { return prio_; }
  hooks::HookResult on_event(const hooks::HookContext& c) override { return fn_(c); }

 private:
  std::string name_;
  int prio_;
  std::function<hooks::HookResult(const hooks::HookContext&)> fn_;
};

// During the first run, "self" (priority 1) unregisters itself and registers "new" (priority 0).
// That run still calls "tail" but not "new", so a run uses the hook list as it was when it began.
// The second run calls "new" first, since lower priority numbers run earlier, and its SkipWith
// stops "tail" from being called.
TEST(Hooks, ChangesFromInsideARunApplyToLaterRuns) {
  auto mgr = std::make_shared<hooks::HookManager>();
  std::vector<std::string> seen;
  mgr->register_hook(std::make_unique<FnHook>("self", 1, [&](const hooks::HookContext&) {
    seen.push_back("self");
    mgr->unregister("self");
    mgr->register_hook(std::make_unique<FnHook>("new", 0, [&](const hooks::HookContext&) {
      seen.push_back("new");
      return hooks::HookResult::skip_with(Value(1));
    }));
    return hooks::HookResult::continue_with(Value(2));
  }));
  mgr->register_hook(std::make_unique<FnHook>("tail", 2, [&](const hooks::HookContext&) {
    seen.push_back("tail");
    return hooks::HookResult::continue_();
  }));
  // Even though "self" returned continue_with, the combined result of the first run is of kind
  // Continue.
  EXPECT_EQ(mgr->run(hooks::before_step(0)).kind(), hooks::HookResult::Kind::Continue);
  EXPECT_EQ(mgr->run(hooks::before_step(1)).kind(), hooks::HookResult::Kind::SkipWith);
  EXPECT_EQ(seen, (std::vector<std::string>{"self", "tail", "new"}));
  // Names are listed in run order: "new" (priority 0) before "tail" (priority 2).
  EXPECT_EQ(mgr->hook_names(), (std::vector<std::string>{"new", "tail"}));
}

// Each builder stores its arguments in data under fixed keys. llm_response produces four entries,
// and event names convert to snake_case.
TEST(Hooks, ContextsCarryTheirData) {
  auto c = hooks::agent_end("a", "done", 3);
  EXPECT_EQ(c.event, hooks::HookEvent::AfterAgentEnd);
  EXPECT_EQ(c.data, Value::parse(R"({"agent_id":"a","final_answer":"done","total_steps":3})"));
  auto r = hooks::tool_result("t", Value::parse("[1]"));
  EXPECT_EQ(r.data, Value::parse(R"({"tool":"t","result":[1]})"));
  EXPECT_EQ(hooks::llm_response("x", 1, 2, 3).data.size(), 4u);
  EXPECT_EQ(hooks::to_string(hooks::HookEvent::AfterKnowledgeSearch), "after_knowledge_search");
}

// Each thread registers and unregisters only its own "t<n>" name, so names never collide between
// threads and every unregister must find its hook. Every run must see "count", so the total is
// exactly 8 × 500 = 4000.
TEST(Hooks, RunsAndChangesFromManyThreads) {
  auto mgr = std::make_shared<hooks::HookManager>();
  std::atomic<int> calls{0};
  mgr->register_hook(std::make_unique<FnHook>("count", 100, [&](const hooks::HookContext&) {
    calls.fetch_add(1);
    return hooks::HookResult::continue_();
  }));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value so that each thread keeps its own number. mgr and calls are captured
    // by reference and stay alive because every thread is joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        EXPECT_TRUE(mgr->run(hooks::before_step(i)).should_continue());
        std::string name(1, 't');
        name += std::to_string(t);
        mgr->register_hook(std::make_unique<FnHook>(name, i % 7, [](const hooks::HookContext&) {
          return hooks::HookResult::continue_();
        }));
        EXPECT_TRUE(mgr->unregister(name));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(calls.load(), 8 * 500);
  EXPECT_EQ(mgr->hook_names(), std::vector<std::string>{"count"});
}

}  // namespace
