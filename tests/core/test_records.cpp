// Plain records (images, pipeline steps, sessions) and the session store, whose
// operations are driven to completion on a private runtime with block_on.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "corvane/images/images.hpp"
#include "corvane/json/value.hpp"
#include "corvane/orchestration/session.hpp"
#include "corvane/orchestration/types.hpp"
#include "corvane/pipelines/pipeline.hpp"
#include "corvane/runtime/clock.hpp"
#include "corvane/runtime/runtime.hpp"
#include "corvane/runtime/task.hpp"

namespace {

namespace img = corvane::images;
namespace orch = corvane::orchestration;
namespace rt = corvane::runtime;
using corvane::json::Value;

// ---------------------------------------------------------------------------------
// Images

img::ImageData url_entry(std::string url) { return img::ImageData{std::move(url), std::nullopt, std::nullopt}; }
// Only the base64 field is set; url is empty.
img::ImageData b64_entry() { return img::ImageData{std::nullopt, std::string("aGVsbG8="), std::nullopt}; }

TEST(ImageResponse, UrlsAndFirstUrl) {
  struct Case {
    const char* name;
    std::vector<img::ImageData> data;
    std::vector<std::string> urls;
    std::optional<std::string> first;
  };
  // urls collects every url entry in order and skips base64 entries.
  const Case cases[] = {
      {"empty", {}, {}, std::nullopt},
      {"one_url", {url_entry("u1")}, {"u1"}, "u1"},
      // Only the first entry decides first_url; later URLs are not consulted.
      {"b64_then_url", {b64_entry(), url_entry("u2")}, {"u2"}, std::nullopt},
      {"mixed", {url_entry("u1"), b64_entry(), url_entry("u3")}, {"u1", "u3"}, "u1"},
      {"only_b64", {b64_entry(), b64_entry()}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    img::ImageResponse r;
    r.created = 1700000000;
    r.data = c.data;
    EXPECT_EQ(r.urls(), c.urls);
    EXPECT_EQ(r.first_url(), c.first);
  }
}

// Compares the eight fields the builders can change, so an unchanged original compares equal to a
// pristine one.
bool same_request(const img::ImageRequest& a, const img::ImageRequest& b) {
  return a.prompt == b.prompt && a.model == b.model && a.n == b.n && a.size == b.size && a.quality == b.quality &&
         a.style == b.style && a.response_format == b.response_format && a.user == b.user;
}

TEST(ImageRequest, DefaultsMatchTheDocumentedRequest) {
  const img::ImageRequest r("a cat");
  EXPECT_EQ(r.prompt, "a cat");
  EXPECT_EQ(r.model, "dall-e-3");
  EXPECT_EQ(r.n, 1u);
  EXPECT_EQ(r.size, img::ImageSize::S1024x1024);
  EXPECT_EQ(r.quality, img::ImageQuality::Standard);
  EXPECT_FALSE(r.style.has_value());
  EXPECT_EQ(r.response_format, img::ResponseFormat::Url);
  EXPECT_FALSE(r.user.has_value());
}

TEST(ImageRequest, BuildersReturnCopiesAndLeaveTheOriginalAlone) {
  using Req = img::ImageRequest;
  struct Case {
    const char* name;
    std::function<Req(const Req&)> build;
    std::function<bool(const Req&)> changed;
  };
  // Each case pairs a builder with a predicate that holds only for the builder's result. It must
  // hold for the copy and not for the original.
  const Case cases[] = {
      {"model", [](const Req& r) { return r.with_model("gpt-image"); },
       [](const Req& r) { return r.model == "gpt-image"; }},
      {"n", [](const Req& r) { return r.with_n(3); }, [](const Req& r) { return r.n == 3; }},
      {"size", [](const Req& r) { return r.with_size(img::ImageSize::S1792x1024); },
       [](const Req& r) { return r.size == img::ImageSize::S1792x1024; }},
      {"quality", [](const Req& r) { return r.with_quality(img::ImageQuality::Hd); },
       [](const Req& r) { return r.quality == img::ImageQuality::Hd; }},
      {"style", [](const Req& r) { return r.with_style(img::ImageStyle::Vivid); },
       [](const Req& r) { return r.style == img::ImageStyle::Vivid; }},
      {"response_format", [](const Req& r) { return r.with_response_format(img::ResponseFormat::B64Json); },
       [](const Req& r) { return r.response_format == img::ResponseFormat::B64Json; }},
      {"user", [](const Req& r) { return r.with_user("u-1"); },
       [](const Req& r) { return r.user == std::optional<std::string>("u-1"); }},
  };
  // pristine is never passed to a builder and serves as the baseline.
  const Req pristine("a cat");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Req original("a cat");
    const Req copy = c.build(original);
    // The builder works on a const reference, and the original must still equal pristine
    // afterwards.
    EXPECT_TRUE(same_request(original, pristine));
    EXPECT_TRUE(c.changed(copy));
    EXPECT_FALSE(c.changed(original));
    EXPECT_EQ(copy.prompt, "a cat");
  }
  // Builders chain, each step on the previous copy.
  const Req chained = pristine.with_n(2).with_user("u").with_model("m");
  EXPECT_EQ(chained.n, 2u);
  EXPECT_EQ(chained.user, std::optional<std::string>("u"));
  EXPECT_EQ(chained.model, "m");
}

TEST(ImageEnums, TextsAndVariantNames) {
  const std::pair<img::ImageSize, const char*> sizes[] = {
      {img::ImageSize::S256x256, "256x256"},     {img::ImageSize::S512x512, "512x512"},
      {img::ImageSize::S1024x1024, "1024x1024"}, {img::ImageSize::S1792x1024, "1792x1024"},
      {img::ImageSize::S1024x1792, "1024x1792"},
  };
  // Each size prints as width x height.
  for (const auto& [size, text] : sizes) EXPECT_EQ(img::size_text(size), text);
  // variant_name returns the enumerator's own spelling.
  EXPECT_EQ(img::variant_name(img::ImageQuality::Standard), "Standard");
  EXPECT_EQ(img::variant_name(img::ImageQuality::Hd), "Hd");
  EXPECT_EQ(img::variant_name(img::ImageStyle::Natural), "Natural");
  EXPECT_EQ(img::variant_name(img::ImageStyle::Vivid), "Vivid");
  EXPECT_EQ(img::variant_name(img::ResponseFormat::Url), "Url");
  EXPECT_EQ(img::variant_name(img::ResponseFormat::B64Json), "B64Json");
}

// ---------------------------------------------------------------------------------
// Pipelines

TEST(PipelineStepOutput, WithDataAndStopReturnCopies) {
  // A step output built from text alone continues the pipeline and carries no data.
  const corvane::pipelines::StepOutput base("done");
  EXPECT_TRUE(base.continue_pipeline);
  EXPECT_FALSE(base.data.has_value());

  // with_data returns a copy with data; base stays without it.
  const auto with_data = base.with_data(Value{{"k", 1}});
  EXPECT_FALSE(base.data.has_value());
  ASSERT_TRUE(with_data.data.has_value());
  EXPECT_EQ(*with_data.data, (Value{{"k", 1}}));
  EXPECT_EQ(with_data.text, "done");
  EXPECT_TRUE(with_data.continue_pipeline);

  // stop returns a copy that halts the pipeline but keeps text and data, and with_data itself
  // still continues.
  const auto stopped = with_data.stop();
  EXPECT_TRUE(with_data.continue_pipeline);
  EXPECT_FALSE(stopped.continue_pipeline);
  EXPECT_EQ(stopped.data, with_data.data);
  EXPECT_EQ(stopped.text, "done");
}

TEST(PipelineContext, GetStringOnlyForTextValues) {
  corvane::pipelines::PipelineContext ctx;
  // The values set cover string, empty string, number, array and null. The metadata entry goes to
  // a separate place that get_string does not read.
  ctx.set("name", "ada");
  ctx.set("empty", "");
  ctx.set("count", 3);
  ctx.set("list", Value::array({"a"}));
  ctx.set("nothing", nullptr);
  ctx.set_metadata("meta", "not data");

  struct Case {
    const char* key;
    std::optional<std::string> expected;
  };
  // Only string values come back, including the empty one. Numbers, arrays, null, missing keys and
  // metadata all give nullopt.
  const Case cases[] = {
      {"name", "ada"},        {"empty", ""},          {"count", std::nullopt}, {"list", std::nullopt},
      {"nothing", std::nullopt}, {"missing", std::nullopt}, {"meta", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ctx.get_string(c.key), c.expected);
  }

  ctx.set("name", "grace");  // set replaces
  EXPECT_EQ(ctx.get_string("name"), std::optional<std::string>("grace"));
  // get returns a pointer, which is null for a missing key.
  ASSERT_NE(ctx.get("count"), nullptr);
  EXPECT_EQ(*ctx.get("count"), 3);
  EXPECT_EQ(ctx.get("missing"), nullptr);
}

// ---------------------------------------------------------------------------------
// Sessions

TEST(Session, ExpiryAgainstAGivenClock) {
  struct Case {
    std::optional<std::int64_t> expires_at;
    std::int64_t now;
    bool expired;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Expiry is reached when now is at or past expires_at: expires_at 1000 is live at 999 and
  // expired at 1000. No expiry never expires, even at the int64 maximum.
  const Case cases[] = {
      {1000, 999, false}, {1000, 1000, true}, {1000, 1001, true}, {0, 0, true},
      {std::nullopt, 0, false}, {std::nullopt, kMax, false}, {kMax, kMax - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    orch::Session s = orch::Session::make("s");
    s.expires_at = c.expires_at;
    EXPECT_EQ(s.is_expired_at(c.now), c.expired);
  }
}

TEST(Session, ExpiryAgainstTheWallClock) {
  orch::Session s = orch::Session::make("s");
  EXPECT_FALSE(s.is_expired()) << "a session made directly never expires";
  // Expiry set to the current second already counts as expired.
  s.expires_at = static_cast<std::int64_t>(rt::unix_secs());
  EXPECT_TRUE(s.is_expired()) << "expiry at the current second counts as reached";
  s.expires_at = static_cast<std::int64_t>(rt::unix_secs()) + 3600;
  EXPECT_FALSE(s.is_expired());
}

TEST(Session, MakeAndAddMessage) {
  // Reading the clock before and after make brackets the expected created_at.
  const std::uint64_t before = rt::unix_secs();
  orch::Session s = orch::Session::make("abc");
  const std::uint64_t after = rt::unix_secs();
  EXPECT_EQ(s.id, "abc");
  EXPECT_TRUE(s.history.empty());
  EXPECT_FALSE(s.current_agent.has_value());
  EXPECT_FALSE(s.expires_at.has_value());
  EXPECT_EQ(s.created_at, s.last_active);
  EXPECT_GE(s.created_at, before);
  EXPECT_LE(s.created_at, after);

  // expires_at is set before adding messages, to show activity leaves it alone.
  s.expires_at = 5;
  s.add_message(orch::SessionMessage::make("user", "hi"));
  s.add_message(orch::SessionMessage::make("assistant", "hello"));
  ASSERT_EQ(s.history.size(), 2u);
  EXPECT_EQ(s.history[0].role, "user");
  EXPECT_EQ(s.history[0].content, "hi");
  EXPECT_FALSE(s.history[0].agent.has_value());
  // Each message takes its own timestamp from the clock when made.
  EXPECT_GE(s.history[0].timestamp, before);
  EXPECT_EQ(s.history[1].content, "hello");
  EXPECT_GE(s.last_active, s.created_at);
  EXPECT_EQ(s.expires_at, 5) << "activity must not push the expiry back";
}

// Each test gets a private runtime, so store operations can be driven to completion synchronously.
class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = rt::Runtime::create(2, "corvane-test");
    // An ASSERT failing in SetUp stops the test before its body runs.
    ASSERT_TRUE(created.ok()) << created.error();
    runtime_ = std::move(created).value();
  }

  // Runs an awaitable on the runtime's executor until it completes and returns its value.
  template <class T>
  T run(asio::awaitable<T> op) {
    auto out = rt::block_on(runtime_->executor(), std::move(op), {});
    // An exception stored by the operation is rethrown here, so it fails the test instead of
    // leaving an empty value.
    if (out.error) std::rethrow_exception(out.error);
    // For void there is nothing to return, so the branch is dropped at compile time.
    if constexpr (!std::is_void_v<T>) return std::move(*out.value);
  }

  std::unique_ptr<rt::Runtime> runtime_;
};

TEST_F(SessionStoreTest, ZeroOrNegativeTtlExpiresAtOnce) {
  // expires_at is created_at + ttl, which is not after created_at for these values. For example,
  // created 1000 with ttl -1 gives 999, already expired.
  for (const std::int64_t ttl : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-86400}}) {
    SCOPED_TRACE(ttl);
    // with_default_ttl returns a new store and leaves the temporary it was called on unchanged.
    const orch::SessionStore store = orch::SessionStore().with_default_ttl(ttl);
    for (const char* id : {"a", "b"}) {
      const orch::Session s = run(store.create(id));
      ASSERT_TRUE(s.expires_at.has_value());
      EXPECT_EQ(*s.expires_at, static_cast<std::int64_t>(s.created_at) + ttl);
      EXPECT_TRUE(s.is_expired());
    }
    // Expired sessions are still there until cleaned up.
    EXPECT_EQ(run(store.count()), 2u);
    // Expired sessions are still returned by get.
    const auto got = run(store.get("a"));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->is_expired());

    // cleanup_expired returns how many it removed, so a second call finds nothing.
    EXPECT_EQ(run(store.cleanup_expired()), 2u);
    EXPECT_EQ(run(store.count()), 0u);
    EXPECT_EQ(run(store.cleanup_expired()), 0u);
  }
}

TEST_F(SessionStoreTest, PositiveTtlStampsAFutureExpiry) {
  const orch::SessionStore store = orch::SessionStore().with_default_ttl(3600);
  const orch::Session s = run(store.create("a"));
  ASSERT_TRUE(s.expires_at.has_value());
  EXPECT_EQ(*s.expires_at, static_cast<std::int64_t>(s.created_at) + 3600);
  EXPECT_FALSE(s.is_expired());
  EXPECT_EQ(run(store.cleanup_expired()), 0u);

  // An expiry beyond the signed range must not wrap into the past.
  const orch::SessionStore forever = store.with_default_ttl(std::numeric_limits<std::int64_t>::max());
  // created_at + int64 max does not fit, yet the session must still come out unexpired.
  const orch::Session f = run(forever.create("f"));
  EXPECT_FALSE(f.is_expired());
  // store and forever share one table, so store's count sees both a and f.
  EXPECT_EQ(run(store.cleanup_expired()), 0u);
  EXPECT_EQ(run(store.count()), 2u);
}

TEST_F(SessionStoreTest, PlainStoreCreatesSessionsThatNeverExpire) {
  const orch::SessionStore store;
  // A plain store has no default TTL.
  EXPECT_FALSE(store.default_ttl_secs().has_value());
  const orch::Session s = run(store.create("a"));
  EXPECT_FALSE(s.expires_at.has_value());
  EXPECT_TRUE(s.history.empty());
  EXPECT_EQ(run(store.cleanup_expired()), 0u);
}

TEST_F(SessionStoreTest, CleanupRemovesOnlyExpiredSessions) {
  const orch::SessionStore base;
  // instant is derived from base and shares its table, so base sees what instant creates.
  const orch::SessionStore instant = base.with_default_ttl(0);
  run(base.create("keep"));
  run(instant.create("gone1"));
  run(instant.create("gone2"));
  // Stored through a TTL store, but made directly: it keeps its absent expiry.
  run(instant.update(orch::Session::make("manual")));
  EXPECT_EQ(run(base.count()), 4u);

  // Cleanup through base removes the two instant sessions. keep and manual have no expiry and
  // stay.
  EXPECT_EQ(run(base.cleanup_expired()), 2u);
  EXPECT_EQ(run(base.count()), 2u);
  EXPECT_TRUE(run(base.get("keep")).has_value());
  EXPECT_TRUE(run(base.get("manual")).has_value());
  EXPECT_FALSE(run(base.get("gone1")).has_value());
  EXPECT_FALSE(run(base.get("gone2")).has_value());
}

TEST_F(SessionStoreTest, CreateReplacesAnExistingSession) {
  const orch::SessionStore store;
  orch::Session s = run(store.create("a"));
  s.add_message(orch::SessionMessage::make("user", "hi"));
  run(store.update(s));
  ASSERT_EQ(run(store.get("a"))->history.size(), 1u);

  // create on an existing id replaces it with a fresh, empty session, and the count stays 1.
  const orch::Session fresh = run(store.create("a"));
  EXPECT_TRUE(fresh.history.empty());
  EXPECT_TRUE(run(store.get("a"))->history.empty());
  EXPECT_EQ(run(store.count()), 1u);
}

TEST_F(SessionStoreTest, UpdateAddsUnknownIdsAndCopiesAreIndependent) {
  const orch::SessionStore store;
  run(store.create("a"));

  // A copy handed out by get does not reach the store until it is given back.
  orch::Session copy = *run(store.get("a"));
  copy.add_message(orch::SessionMessage::make("user", "hi"));
  // The change to the copy is not yet visible in the store.
  EXPECT_TRUE(run(store.get("a"))->history.empty());
  // update writes the copy back over the stored session.
  run(store.update(copy));
  EXPECT_EQ(run(store.get("a"))->history.size(), 1u);

  // update with an unknown id inserts it.
  run(store.update(orch::Session::make("new")));
  EXPECT_EQ(run(store.count()), 2u);
  EXPECT_TRUE(run(store.get("new")).has_value());
}

TEST_F(SessionStoreTest, RemoveReturnsTheRemovedSession) {
  const orch::SessionStore store;
  // Removing a missing id yields nullopt, not an error.
  EXPECT_FALSE(run(store.remove("nope")).has_value());

  orch::Session s = run(store.create("a"));
  s.add_message(orch::SessionMessage::make("user", "hi"));
  run(store.update(s));
  // The removed session is returned with its history as last stored.
  const auto removed = run(store.remove("a"));
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->id, "a");
  EXPECT_EQ(removed->history.size(), 1u);
  EXPECT_FALSE(run(store.get("a")).has_value());
  EXPECT_EQ(run(store.count()), 0u);
  EXPECT_FALSE(run(store.remove("a")).has_value());
}

TEST_F(SessionStoreTest, StoresFromWithDefaultTtlShareOneTable) {
  const orch::SessionStore base;
  // The derived store has its own TTL setting but shares the table.
  const orch::SessionStore derived = base.with_default_ttl(60);
  EXPECT_FALSE(base.default_ttl_secs().has_value()) << "the original keeps its own setting";
  EXPECT_EQ(derived.default_ttl_secs(), std::optional<std::int64_t>(60));

  run(derived.create("from_derived"));
  run(base.create("from_base"));
  const auto seen_by_base = run(base.get("from_derived"));
  ASSERT_TRUE(seen_by_base.has_value());
  // A session keeps the expiry stamped by the store that created it, whichever store reads it.
  EXPECT_TRUE(seen_by_base->expires_at.has_value());
  const auto seen_by_derived = run(derived.get("from_base"));
  ASSERT_TRUE(seen_by_derived.has_value());
  EXPECT_FALSE(seen_by_derived->expires_at.has_value());

  // Removal through base is visible through derived.
  EXPECT_TRUE(run(base.remove("from_derived")).has_value());
  EXPECT_FALSE(run(derived.get("from_derived")).has_value());
  EXPECT_EQ(run(derived.count()), 1u);
}

TEST_F(SessionStoreTest, AwaitableOutlivesTheStoreThatMadeIt) {
  // The lambda builds a count awaitable without running it; the store is destroyed when the lambda
  // returns.
  auto orphan = [this] {
    const orch::SessionStore temporary;
    run(temporary.create("x"));
    return temporary.count();
  }();
  // Run after the store is gone, the awaitable must still reach the table and see x.
  EXPECT_EQ(run(std::move(orphan)), 1u);
}

TEST_F(SessionStoreTest, ConcurrentCreatesAllLand) {
  // All 64 creates are spawned at once on the two-runtime executor, with distinct ids s0 to s63.
  constexpr int kTasks = 64;
  const orch::SessionStore store;
  std::mutex m;
  std::condition_variable cv;
  // pending and failures are shared with the completion handlers and guarded by m.
  int pending = kTasks;
  int failures = 0;
  for (int i = 0; i < kTasks; ++i) {
    rt::spawn(runtime_->executor(), store.create(std::string("s").append(std::to_string(i))),
              [&](std::exception_ptr e, orch::Session) {
                std::lock_guard<std::mutex> l(m);
                if (e) ++failures;
                if (--pending == 0) cv.notify_all();
              });
  }
  {
    std::unique_lock<std::mutex> l(m);
    // The predicate guards against spurious wakeups. After 60 seconds without all completions, the
    // assert fails.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return pending == 0; }));
  }
  EXPECT_EQ(failures, 0);
  // Every distinct id must have landed in the table.
  EXPECT_EQ(run(store.count()), static_cast<std::size_t>(kTasks));
}

}  // namespace
