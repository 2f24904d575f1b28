// BraskError: the one error type of the client side (configuration, headers,
// transport, gateway responses, JSON handling, streaming).
//
// An error is a kind plus the fields that kind carries. Its display text is its only
// rendering: it is what Python sees as the RuntimeError message and what logs record.
// `body` (the gateway's error body parsed as JSON) is kept for core callers and is
// never part of the display text.
//
// Thread-safety: a plain value, moved rather than shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json/value.hpp"

namespace corvane::client {

enum class ErrorKind : std::uint8_t {
  Authentication,  // [401]
  RateLimited,     // [429]
  InvalidRequest,  // [400]
  Api,             // any other non-2xx status
  Network,
  Timeout,
  Stream,
  ModelNotFound,   // [404]
  Json,
  Config,
  Internal,
  Other,
};

struct BraskError {
  ErrorKind kind = ErrorKind::Other;
  std::uint16_t status = 0;  // meaningful for Api only
  std::string message;
  std::optional<json::Value> body;  // gateway kinds only

  static BraskError authentication(std::string m, std::optional<json::Value> b = std::nullopt);
  static BraskError rate_limited(std::string m, std::optional<json::Value> b = std::nullopt);
  static BraskError invalid_request(std::string m, std::optional<json::Value> b = std::nullopt);
  static BraskError api(std::uint16_t status, std::string m, std::optional<json::Value> b = std::nullopt);
  static BraskError model_not_found(std::string m, std::optional<json::Value> b = std::nullopt);
  static BraskError network(std::string m);
  static BraskError timeout(std::string m);
  static BraskError stream(std::string m);
  static BraskError json(std::string m);
  static BraskError config(std::string m);
  static BraskError internal(std::string m);
  static BraskError other(std::string m);

  // "[401] msg", "Network error: msg", ... (see display.cpp for the full table).
  std::string display() const;

  // Transient failures that a retry may cure: Network, Timeout, RateLimited and
  // Api with a 5xx status.
  bool is_retryable() const noexcept;
};

// Classifies a non-2xx gateway response. `body` is nullopt when reading the body
// failed (the failure itself is not reported).
BraskError from_gateway_response(std::uint16_t status, std::optional<std::string_view> body);

// A failure as reported by the HTTP layer, independent of the HTTP library in use.
struct TransportFailure {
  enum class Phase : std::uint8_t {
    Timeout,  // overall, connect or read timeout
    Connect,  // name resolution, refused connection, TLS handshake
    Other,    // anything else, including an undecodable success body
  };
  Phase phase = Phase::Other;
  std::string description;
};

BraskError from_transport_failure(const TransportFailure& failure);

// A failure of the JSON reader or writer.
BraskError from_json_failure(const json::JsonError& failure);

}  // namespace corvane::client
