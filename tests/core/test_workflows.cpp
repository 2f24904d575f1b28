// Workflow and orchestrator records, and routing decisions built directly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "corvane/json/value.hpp"
#include "corvane/orchestration/intent.hpp"
#include "corvane/text/format.hpp"
#include "corvane/orchestration/workflow.hpp"

namespace {

namespace wf = corvane::orchestration;
namespace rt = corvane::orchestration;
using corvane::json::Value;

// Text that parses as JSON becomes that value, and a bare integer compares equal to an unsigned
// value.
TEST(WorkflowStep, InputFromText) {
  EXPECT_EQ(wf::WorkflowStep::input_from_text("5"), Value(5u));
  EXPECT_EQ(wf::WorkflowStep::input_from_text("[1, 2]"), Value::parse("[1,2]"));
  EXPECT_EQ(wf::WorkflowStep::input_from_text("\"word\""), Value("word"));
  EXPECT_EQ(wf::WorkflowStep::input_from_text("{\"k\": 1}"), Value::parse("{\"k\":1}"));
  // Python's str() of True, None and dicts are no JSON.
  for (const char* text : {"word", "True", "None", "{'k': 1}", "nan", "", "[1,"}) {
    // Text that is not JSON yields null instead of an error.
    EXPECT_TRUE(wf::WorkflowStep::input_from_text(text).is_null()) << text;
  }
  // Nesting beyond the library's bound is refused rather than recursed into.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Nesting this deep yields null as well.
  EXPECT_TRUE(wf::WorkflowStep::input_from_text(deep).is_null());
}

TEST(OrchestratorConfig, ConfidenceClamp) {
  wf::OrchestratorConfig c;
  // Values above 1 clamp to 1 and values below 0 clamp to 0, but NaN passes through unclamped.
  EXPECT_EQ(c.with_min_routing_confidence(1.7f).min_routing_confidence, 1.0f);
  EXPECT_EQ(c.with_min_routing_confidence(-0.2f).min_routing_confidence, 0.0f);
  EXPECT_TRUE(std::isnan(c.with_min_routing_confidence(std::nanf("")).min_routing_confidence));
  // Defaults: a 3600-second session TTL and a history of 50.
  EXPECT_EQ(c.session_ttl_secs, 3600);
  EXPECT_EQ(c.max_history, 50u);
  EXPECT_EQ(c.repr(), "OrchestratorConfig(strategy=IntentBased)");
}

TEST(OrchestrationResult, Repr) {
  wf::OrchestrationResult r{"coder", "done", "s-1", std::nullopt};
  EXPECT_EQ(r.repr(), "OrchestrationResult(agent='coder', session_id='s-1')");
}

TEST(Routing, RouteIntentRanksAndCopiesTheIntent) {
  rt::IntentRouter router;
  auto a = rt::IntentRoute::make("a");
  a.patterns = {"code"};
  a.priority = 1;
  auto b = rt::IntentRoute::make("b");
  b.keywords = {"x", "y"};
  router.routes = {a, b};
  router.min_confidence = 0.0f;
  const auto intent = rt::Intent::make("code", "x y").with_confidence(0.5f);
  const auto d = router.route_intent(intent);
  ASSERT_TRUE(d);
  // a is chosen by priority even though b also matches. Its confidence is the route score 0.8
  // times the intent confidence 0.5.
  EXPECT_EQ(d->agent, "a");                   // priority first, though b scores 0.1
  EXPECT_EQ(d->confidence, 0.8f * 0.5f);
  EXPECT_EQ(d->intent.name, "code");
  ASSERT_EQ(d->alternatives.size(), 1u);
  // b matches both keywords at 0.1 each, scaled by 0.5.
  EXPECT_EQ(d->alternatives[0].second, (0.1f + 0.1f) * 0.5f);
}

TEST(Routing, Float32Sums) {
  // In float arithmetic 0.8f + 0.1f prints as 0.90000004, not 0.9, and repr shows that same text.
  EXPECT_EQ(corvane::text::format_float(0.8f + 0.1f), "0.90000004");
  rt::RoutingDecision d{"x", rt::Intent::make("n", "i"), 0.8f + 0.1f, {}};
  EXPECT_EQ(d.repr(), "RoutingDecision(agent='x', confidence=0.90000004)");
}

}  // namespace
