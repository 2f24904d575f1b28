// BraskError: display texts, the retry rule, and how gateway responses, transport
// failures and JSON failures are classified. Callers outside the core tell kinds
// apart only by the display prefix, so the texts are checked byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/client/error.hpp"
#include "corvane/json/value.hpp"

namespace {

using corvane::client::BraskError;
using corvane::client::ErrorKind;
using corvane::client::TransportFailure;

// One row per constructor, giving the expected kind, the exact display text and the retry answer.
struct KindCase {
  const char* name;
  BraskError error;
  ErrorKind kind;
  const char* display;
  bool retryable;
};

std::vector<KindCase> kind_cases() {
  // Status-based kinds display as `[code] message`, and the rest use a word prefix. Only 429, Api
  // statuses of 500 and above, network errors and timeouts are retryable in these rows.
  return {
      {"authentication", BraskError::authentication("bad key"), ErrorKind::Authentication, "[401] bad key", false},
      {"rate_limited", BraskError::rate_limited("slow down"), ErrorKind::RateLimited, "[429] slow down", true},
      {"invalid_request", BraskError::invalid_request("no"), ErrorKind::InvalidRequest, "[400] no", false},
      {"api_503", BraskError::api(503, "busy"), ErrorKind::Api, "[503] busy", true},
      {"api_500", BraskError::api(500, "boom"), ErrorKind::Api, "[500] boom", true},
      // The 5xx boundary: 499 is a client-side status and must not be retried.
      {"api_499", BraskError::api(499, "closed"), ErrorKind::Api, "[499] closed", false},
      {"api_403", BraskError::api(403, "forbidden"), ErrorKind::Api, "[403] forbidden", false},
      {"network", BraskError::network("reset"), ErrorKind::Network, "Network error: reset", true},
      {"timeout", BraskError::timeout("30s"), ErrorKind::Timeout, "Timeout: 30s", true},
      {"stream", BraskError::stream("cut"), ErrorKind::Stream, "Stream error: cut", false},
      {"model_not_found", BraskError::model_not_found("gpt-x"), ErrorKind::ModelNotFound,
       "[404] Model 'gpt-x' not found", false},
      {"json", BraskError::json("eof"), ErrorKind::Json, "JSON error: eof", false},
      {"config", BraskError::config("no key"), ErrorKind::Config, "Config error: no key", false},
      {"internal", BraskError::internal("oops"), ErrorKind::Internal, "Internal error: oops", false},
      {"other", BraskError::other("misc"), ErrorKind::Other, "Error: misc", false},
  };
}

TEST(BraskErrorKinds, DisplayAndRetryRuleForEveryKind) {
  for (const auto& c : kind_cases()) {
    // Labels a failure with the row name, since every row runs inside one test.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind, c.kind);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.is_retryable(), c.retryable);
  }
}

// The parsed body is stored on the error, but display uses only the message, so body members such
// as "secret" never show up in the text.
TEST(BraskErrorKinds, BodyNeverReachesTheDisplayText) {
  const auto body = corvane::json::Value::parse(R"({"error":{"message":"m","secret":"s3cr3t"}})");
  const BraskError e = BraskError::api(502, "m", body);
  EXPECT_EQ(e.display(), "[502] m");
}

TEST(BraskErrorKinds, EmptyMessageKeepsTheFrame) {
  // A blank message must still leave the prefix intact, since callers match on it.
  EXPECT_EQ(BraskError::model_not_found("").display(), "[404] Model '' not found");
  // Even with an empty message, the prefix keeps its trailing space after the colon.
  EXPECT_EQ(BraskError::other("").display(), "Error: ");
}

// One row for from_gateway_response: the status, the raw body (nullopt when it could not be read),
// the expected classification, and whether the parsed body is kept.
struct GatewayCase {
  const char* name;
  std::uint16_t status;
  std::optional<std::string_view> body;
  ErrorKind kind;
  const char* display;
  bool retryable;
  bool body_kept;
};

class GatewayResponse : public ::testing::TestWithParam<GatewayCase> {};

TEST_P(GatewayResponse, ClassifiesStatusAndMessage) {
  const GatewayCase& c = GetParam();
  const BraskError e = corvane::client::from_gateway_response(c.status, c.body);
  EXPECT_EQ(e.kind, c.kind);
  EXPECT_EQ(e.display(), c.display);
  EXPECT_EQ(e.is_retryable(), c.retryable);
  ASSERT_EQ(e.body.has_value(), c.body_kept);
  if (c.body_kept) {
    // The body is the whole response parsed, not just the error member.
    EXPECT_EQ(*e.body, corvane::json::Value::parse(*c.body));
  }
  // Status is checked only for Api errors. The other kinds carry a fixed code in their display
  // text.
  if (c.kind == ErrorKind::Api) {
    EXPECT_EQ(e.status, c.status);
  }
}

// The status picks the kind: 401 authentication, 400 invalid request, 404 model not found, 429
// rate limited, and the other statuses shown become Api. The message is taken only from a string
// at `error.message` inside a top-level object, and every other shape gives `Unknown error`. The
// body is kept whenever it parses as JSON, even when no message was found. It is dropped for plain
// text, empty bodies and unreadable ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayResponse,
    ::testing::Values(
        GatewayCase{"auth_with_message", 401, R"({"error":{"message":"bad key","type":"auth"}})",
                    ErrorKind::Authentication, "[401] bad key", false, true},
        GatewayCase{"server_plain_text", 500, "Internal Server Error", ErrorKind::Api, "[500] Unknown error", true,
                    false},
        GatewayCase{"forbidden", 403, R"({"error":{"message":"nope"}})", ErrorKind::Api, "[403] nope", false, true},
        GatewayCase{"model_missing", 404, R"({"error":{"message":"The model foo does not exist"}})",
                    ErrorKind::ModelNotFound, "[404] Model 'The model foo does not exist' not found", false, true},
        GatewayCase{"model_missing_not_json", 404, "<html>404</html>", ErrorKind::ModelNotFound,
                    "[404] Model 'Unknown error' not found", false, false},
        GatewayCase{"error_is_text", 400, R"({"error":"bad things"})", ErrorKind::InvalidRequest,
                    "[400] Unknown error", false, true},
        GatewayCase{"message_not_text", 429, R"({"error":{"message":42}})", ErrorKind::RateLimited,
                    "[429] Unknown error", true, true},
        GatewayCase{"body_is_array", 422, R"([{"error":{"message":"x"}}])", ErrorKind::Api, "[422] Unknown error",
                    false, true},
        GatewayCase{"message_at_top_level", 409, R"({"message":"conflict"})", ErrorKind::Api,
                    "[409] Unknown error", false, true},
        GatewayCase{"empty_body", 502, "", ErrorKind::Api, "[502] Unknown error", true, false},
        GatewayCase{"body_unreadable", 429, std::nullopt, ErrorKind::RateLimited, "[429] Unknown error", true,
                    false},
        GatewayCase{"utf8_message", 400, R"({"error":{"message":"caf\u00e9 ☕"}})", ErrorKind::InvalidRequest,
                    "[400] caf\xC3\xA9 \xE2\x98\x95", false, true}),
    [](const ::testing::TestParamInfo<GatewayCase>& info) { return std::string(info.param.name); });

// The brackets balance, but the nesting is deeper than the reader allows. The body is therefore
// treated as unparsed, and the 500 status alone still makes the error retryable.
TEST(GatewayResponseBody, HostileNestingCountsAsUnparsed) {
  // The body comes from the network; nesting beyond the reader's limit must not
  // crash the classification, it just leaves the body absent.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const BraskError e = corvane::client::from_gateway_response(500, deep);
  EXPECT_EQ(e.display(), "[500] Unknown error");
  EXPECT_FALSE(e.body.has_value());
  EXPECT_TRUE(e.is_retryable());
}

// Only the Timeout phase becomes the Timeout kind, and Connect adds a `Failed to connect: `
// prefix. Each phase shown is retryable and carries no body.
TEST(TransportFailure, ClassifiedByPhase) {
  struct Case {
    TransportFailure::Phase phase;
    ErrorKind kind;
    const char* display;
    bool retryable;
  };
  const Case cases[] = {
      {TransportFailure::Phase::Timeout, ErrorKind::Timeout, "Timeout: operation timed out", true},
      {TransportFailure::Phase::Connect, ErrorKind::Network, "Network error: Failed to connect: operation timed out",
       true},
      {TransportFailure::Phase::Other, ErrorKind::Network, "Network error: operation timed out", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    const BraskError e = corvane::client::from_transport_failure(TransportFailure{c.phase, "operation timed out"});
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.display(), c.display);
    EXPECT_EQ(e.is_retryable(), c.retryable);
    EXPECT_FALSE(e.body.has_value());
  }
}

// The reader's own description becomes the message unchanged, and a JSON failure is not retryable.
TEST(JsonFailure, CarriesTheReadersDescription) {
  auto parsed = corvane::json::parse("{\"a\":");
  ASSERT_FALSE(parsed.ok());
  const std::string description = parsed.error().message;
  ASSERT_FALSE(description.empty());

  const BraskError e = corvane::client::from_json_failure(parsed.error());
  EXPECT_EQ(e.kind, ErrorKind::Json);
  EXPECT_EQ(e.message, description);
  EXPECT_EQ(e.display(), "JSON error: " + description);
  EXPECT_FALSE(e.is_retryable());
}

}  // namespace
