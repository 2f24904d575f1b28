/*
 * Builds the client's error values and turns gateway replies, transport failures and JSON failures
 * into them. Every named constructor goes through one helper that fills kind, message, optional
 * body and status. Only the Api kind sets a status; the others leave it at zero. display() renders
 * a kind-specific prefix for users, and is_retryable() uses kind and status to decide whether a
 * caller may try again. from_gateway_response parses the raw reply body itself, so a body that
 * fails to parse gives an error with no body and the generic message.
 */
#include "corvane/client/error.hpp"

#include <utility>

namespace corvane::client {

namespace {
// Shared by every named constructor; status defaults to 0, and only the Api kind passes a real
// one.
BraskError make(ErrorKind k, std::string m, std::optional<json::Value> b = std::nullopt, std::uint16_t status = 0) {
  BraskError e;
  e.kind = k;
  e.status = status;
  e.message = std::move(m);
  e.body = std::move(b);
  return e;
}
}  // namespace

BraskError BraskError::authentication(std::string m, std::optional<json::Value> b) {
  return make(ErrorKind::Authentication, std::move(m), std::move(b));
}
BraskError BraskError::rate_limited(std::string m, std::optional<json::Value> b) {
  return make(ErrorKind::RateLimited, std::move(m), std::move(b));
}
BraskError BraskError::invalid_request(std::string m, std::optional<json::Value> b) {
  return make(ErrorKind::InvalidRequest, std::move(m), std::move(b));
}
BraskError BraskError::api(std::uint16_t status, std::string m, std::optional<json::Value> b) {
  return make(ErrorKind::Api, std::move(m), std::move(b), status);
}
BraskError BraskError::model_not_found(std::string m, std::optional<json::Value> b) {
  return make(ErrorKind::ModelNotFound, std::move(m), std::move(b));
}
BraskError BraskError::network(std::string m) { return make(ErrorKind::Network, std::move(m)); }
BraskError BraskError::timeout(std::string m) { return make(ErrorKind::Timeout, std::move(m)); }
BraskError BraskError::stream(std::string m) { return make(ErrorKind::Stream, std::move(m)); }
BraskError BraskError::json(std::string m) { return make(ErrorKind::Json, std::move(m)); }
BraskError BraskError::config(std::string m) { return make(ErrorKind::Config, std::move(m)); }
BraskError BraskError::internal(std::string m) { return make(ErrorKind::Internal, std::move(m)); }
BraskError BraskError::other(std::string m) { return make(ErrorKind::Other, std::move(m)); }

namespace {
// Concatenates up to three pieces with one allocation; a nested call builds the Api prefix, e.g.
// status 503 gives "[" + "503" + "] " = "[503] ".
std::string join(std::string_view prefix, std::string_view message, std::string_view suffix = {}) {
  std::string out;
  out.reserve(prefix.size() + message.size() + suffix.size());
  out.append(prefix).append(message).append(suffix);
  return out;
}
}  // namespace

std::string BraskError::display() const {
  switch (kind) {
    case ErrorKind::Authentication: return join("[401] ", message);
    case ErrorKind::RateLimited: return join("[429] ", message);
    case ErrorKind::InvalidRequest: return join("[400] ", message);
    case ErrorKind::Api: return join(join("[", std::to_string(status), "] "), message);
    case ErrorKind::Network: return join("Network error: ", message);
    case ErrorKind::Timeout: return join("Timeout: ", message);
    case ErrorKind::Stream: return join("Stream error: ", message);
    // The message is wrapped, so a message of "gpt-x" displays as "[404] Model 'gpt-x' not found".
    case ErrorKind::ModelNotFound: return join("[404] Model '", message, "' not found");
    case ErrorKind::Json: return join("JSON error: ", message);
    case ErrorKind::Config: return join("Config error: ", message);
    case ErrorKind::Internal: return join("Internal error: ", message);
    // Other falls out of the switch to the generic "Error: " prefix below, which also catches any
    // value outside the enumerators.
    case ErrorKind::Other: break;
  }
  return join("Error: ", message);
}

bool BraskError::is_retryable() const noexcept {
  switch (kind) {
    case ErrorKind::Network:
    case ErrorKind::Timeout:
    case ErrorKind::RateLimited: return true;
    // Only server-side statuses are retried: 503 gives true, 418 gives false.
    case ErrorKind::Api: return status >= 500;
    default: return false;
  }
}

BraskError from_gateway_response(std::uint16_t status, std::optional<std::string_view> raw) {
  std::optional<json::Value> body;
  if (raw) {
    auto parsed = json::parse(*raw);
    if (parsed) body = std::move(parsed).value();
  }
  // Kept unless the body is an object holding an "error" object whose "message" is a string, e.g.
  // {"error":{"message":"bad key"}} yields "bad key".
  std::string message = "Unknown error";
  if (body && body->is_object()) {
    auto err = body->find("error");
    if (err != body->end() && err->is_object()) {
      auto msg = err->find("message");
      if (msg != err->end() && msg->is_string()) message = msg->get<std::string>();
    }
  }
  // Four statuses map to dedicated kinds; any other, such as 500, becomes Api and keeps its status
  // for display and retry.
  switch (status) {
    case 400: return BraskError::invalid_request(std::move(message), std::move(body));
    case 401: return BraskError::authentication(std::move(message), std::move(body));
    case 404: return BraskError::model_not_found(std::move(message), std::move(body));
    case 429: return BraskError::rate_limited(std::move(message), std::move(body));
    default: return BraskError::api(status, std::move(message), std::move(body));
  }
}

BraskError from_transport_failure(const TransportFailure& f) {
  switch (f.phase) {
    case TransportFailure::Phase::Timeout: return BraskError::timeout(f.description);
    case TransportFailure::Phase::Connect: return BraskError::network("Failed to connect: " + f.description);
    // Other breaks out to the plain network error below, without the connect prefix.
    case TransportFailure::Phase::Other: break;
  }
  return BraskError::network(f.description);
}

BraskError from_json_failure(const json::JsonError& f) { return BraskError::json(f.message); }

}  // namespace corvane::client
