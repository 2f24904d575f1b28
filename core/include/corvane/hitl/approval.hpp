// Human approval records: a request that an operation be confirmed by a person
// (with a generated identifier, a risk level and free-form context) and the decision
// on one request. The library keeps no queue and never waits for a decision.
//
// Thread-safety: plain values; generate_request_id may run on any thread (its
// counter is atomic).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::hitl {

enum class RiskLevel { Low, Medium, High, Critical };
std::string_view risk_name(RiskLevel r);

enum class ApprovalStatus { Pending, Approved, Denied, TimedOut, Cancelled };
std::string_view status_name(ApprovalStatus s);

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_millis();
// "apr-{ms in hex}-{low 16 bits of a process-wide counter, four hex digits}".
std::string generate_request_id();

struct ApprovalRequest {
  std::string id;
  std::string operation;
  std::optional<std::string> description;
  RiskLevel risk_level = RiskLevel::Medium;
  std::map<std::string, std::string> context;
  std::uint64_t created_at = 0;

  static ApprovalRequest make(std::string operation);
  // "ApprovalRequest(id='apr-...', operation='op', risk=Medium)"
  std::string repr() const;
};

struct ApprovalResult {
  std::string request_id;
  bool approved = false;
  ApprovalStatus status = ApprovalStatus::Pending;
  std::optional<std::string> reason;
  std::uint64_t decided_at = 0;

  static ApprovalResult make_approved(std::string request_id);
  static ApprovalResult make_denied(std::string request_id, std::string reason);
  static ApprovalResult make_timed_out(std::string request_id);
  // "ApprovalResult(request_id='apr-1', status=Denied)"
  std::string repr() const;
};

}  // namespace corvane::hitl
