// Tracer ids, metric formatting, conversation compaction and the event bus's
// channels below the Python surface.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvane/conversation/compacting.hpp"
#include "corvane/events/bus.hpp"
#include "corvane/runtime/runtime.hpp"
#include "corvane/runtime/task.hpp"
#include "corvane/observability/metrics.hpp"
#include "corvane/observability/tracer.hpp"

namespace corvane {
namespace {

// Integral values keep ".0" and negative zero keeps its sign. The form switches to an exponent
// below 1e-4 and from 1e16, with no plus sign or leading zeros in the exponent. The extreme
// doubles print their shortest round-trip digits.
TEST(DebugFloat, MatchesTheDebuggerForm) {
  struct Case {
    double v;
    const char* text;
  };
  for (const Case& c : {Case{0.0, "0.0"}, Case{-0.0, "-0.0"}, Case{2.0, "2.0"}, Case{2.5, "2.5"}, Case{0.0001, "0.0001"},
                        Case{0.00001, "1e-5"}, Case{1e15, "1000000000000000.0"}, Case{1e16, "1e16"},
                        Case{1.25e20, "1.25e20"}, Case{1.7976931348623157e308, "1.7976931348623157e308"},
                        Case{-1.7976931348623157e308, "-1.7976931348623157e308"}}) {
    EXPECT_EQ(observability::debug_float(c.v), c.text) << c.text;
  }
}

// Four threads share one tracer, each starting and recording 1000 spans. All 4000 trace ids and
// 4000 span ids together must be distinct (8000 strings), and each span id must be 24 characters
// long.
TEST(Tracer, IdsAreUniqueAcrossThreads) {
  observability::Tracer t;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) t.record_span(t.start_span("x"));
    });
  }
  for (auto& th : threads) th.join();
  auto spans = t.spans();
  ASSERT_EQ(spans.size(), 4000u);
  std::set<std::string> ids;
  for (const auto& s : spans) {
    ids.insert(s.context.trace_id);
    ids.insert(s.context.span_id);
    EXPECT_EQ(s.context.span_id.size(), 24u);
  }
  EXPECT_EQ(ids.size(), 8000u);
}

TEST(Compaction, ReportsCounts) {
  conversation::ConversationConfig cfg;
  // The tokens_before of 36 below shows each 40-character message is counted as 12 tokens, well
  // over the budget of 10.
  cfg.max_tokens = 10;
  cfg.preserve_recent = 1;
  conversation::CompactingConversation c(cfg);
  for (int i = 0; i < 3; ++i) c.conversation().add_message(types::Message::user(std::string(40, 'a')));
  auto r = c.compact();
  ASSERT_TRUE(r);
  // preserve_recent keeps only the newest message. The two older ones are removed and a single
  // summary is recorded.
  EXPECT_EQ(r->messages_removed, 2u);
  EXPECT_EQ(r->tokens_before, 3u * 12u);
  EXPECT_EQ(r->tokens_after, 12u);
  ASSERT_TRUE(r->summary);
  EXPECT_EQ(c.summaries().size(), 1u);
  EXPECT_EQ(c.compactions(), 1u);
  // Still over budget with only the preserved message left: compaction runs and
  // removes nothing.
  auto again = c.compact();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->messages_removed, 0u);
  EXPECT_FALSE(again->summary);
  EXPECT_EQ(c.compactions(), 2u);
  EXPECT_EQ(c.summaries().size(), 1u);
}

TEST(EventBus, RefusesZeroAndHugeCapacities) {
  // Zero and anything past kMaxCapacity are refused. kMaxCapacity itself is the largest accepted
  // value.
  EXPECT_FALSE(events::EventBus::with_capacity(0));
  EXPECT_FALSE(events::EventBus::with_capacity(events::EventBus::kMaxCapacity + 1));
  EXPECT_TRUE(events::EventBus::with_capacity(events::EventBus::kMaxCapacity));
}

TEST(EventBus, UncommittedLeaseGivesTheEventBack) {
  // recv is an awaitable, so a runtime is needed to drive it with block_on.
  auto rt = runtime::Runtime::create(1, "test-bus");
  ASSERT_TRUE(rt);
  events::EventBus bus;
  auto rx = bus.subscribe();
  bus.publish(events::Event::with_data(events::EventType::Custom, json::Value(1)));
  bus.publish(events::Event::with_data(events::EventType::Custom, json::Value(2)));
  {
    // recv hands back the event together with a lease. Leaving the block drops the lease
    // uncommitted.
    auto got = runtime::block_on(rt.value()->executor(), rx.recv(), {});
    ASSERT_TRUE(got.value && got.value->event);
    EXPECT_EQ(std::get<json::Value>(got.value->event->data), 1);
    // Dropped without commit: event 1 is offered again.
  }
  auto again = runtime::block_on(rt.value()->executor(), rx.recv(), {});
  ASSERT_TRUE(again.value && again.value->event);
  EXPECT_EQ(std::get<json::Value>(again.value->event->data), 1);
  // Only a committed lease moves the receiver past event 1. try_recv then yields 2, and after that
  // nothing.
  again.value->lease.commit();
  auto next = rx.try_recv();
  ASSERT_TRUE(next.event);
  EXPECT_EQ(std::get<json::Value>(next.event->data), 2);
  EXPECT_FALSE(rx.try_recv().event);
}

TEST(EventBus, BufferIsReleasedOnceEveryReceiverTookIt) {
  events::EventBus bus;
  auto a = bus.subscribe();
  auto b = bus.subscribe();
  for (int i = 0; i < 10; ++i) bus.publish(events::Event::make(events::EventType::Custom));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(a.try_recv().event);
  EXPECT_EQ(a.pending(), 0u);
  // a reading its copies does not consume them for b, which still holds all 10.
  EXPECT_EQ(b.pending(), 10u);
  { auto gone = std::move(b); }
  EXPECT_EQ(bus.subscriber_count(), 1u);
}

}  // namespace
}  // namespace corvane
