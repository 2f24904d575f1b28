/*
 * Names, ids and factories for approval requests and their results. risk_name and status_name map
 * enums to labels, generate_request_id builds ids from the Unix millisecond and a process-wide
 * counter, and each result factory stamps the current time with a fixed status.
 */
#include "corvane/hitl/approval.hpp"

#include <atomic>
#include <cstdio>

#include "corvane/runtime/clock.hpp"

namespace corvane::hitl {

namespace {
std::atomic<std::uint64_t> g_request_counter{0};

// Wraps in single quotes; quotes already inside s are kept as they are.
std::string sq(std::string_view s) {
  std::string out = "'";
  out += s;
  out += '\'';
  return out;
}
}  // namespace

std::string_view risk_name(RiskLevel r) {
  switch (r) {
    case RiskLevel::Low: return "Low";
    case RiskLevel::Medium: return "Medium";
    case RiskLevel::High: return "High";
    case RiskLevel::Critical: return "Critical";
  }
  // Reached only for a value outside the listed enumerators.
  return "Medium";
}

std::string_view status_name(ApprovalStatus s) {
  switch (s) {
    case ApprovalStatus::Pending: return "Pending";
    case ApprovalStatus::Approved: return "Approved";
    case ApprovalStatus::Denied: return "Denied";
    case ApprovalStatus::TimedOut: return "TimedOut";
    case ApprovalStatus::Cancelled: return "Cancelled";
  }
  return "Pending";
}

std::uint64_t now_millis() { return runtime::unix_millis(); }

// Gives "apr-" + milliseconds in lowercase hex + "-" + the counter's low 16 bits padded to at
// least four hex digits; e.g. ms 0x1a2b and counter 5 give "apr-1a2b-0005". The longest id is 25
// characters, well within buf.
std::string generate_request_id() {
  const std::uint64_t n = g_request_counter.fetch_add(1, std::memory_order_seq_cst);
  char buf[48];
  std::snprintf(buf, sizeof buf, "apr-%llx-%04x", static_cast<unsigned long long>(now_millis()),
                static_cast<unsigned>(n & 0xffff));
  return buf;
}

ApprovalRequest ApprovalRequest::make(std::string operation) {
  ApprovalRequest r;
  r.id = generate_request_id();
  r.operation = std::move(operation);
  r.created_at = now_millis();
  return r;
}

std::string ApprovalRequest::repr() const {
  return "ApprovalRequest(id=" + sq(id) + ", operation=" + sq(operation) +
         ", risk=" + std::string(risk_name(risk_level)) + ")";
}

ApprovalResult ApprovalResult::make_approved(std::string request_id) {
  return ApprovalResult{std::move(request_id), true, ApprovalStatus::Approved, std::nullopt, now_millis()};
}

ApprovalResult ApprovalResult::make_denied(std::string request_id, std::string reason) {
  return ApprovalResult{std::move(request_id), false, ApprovalStatus::Denied, std::move(reason), now_millis()};
}

ApprovalResult ApprovalResult::make_timed_out(std::string request_id) {
  // A timeout is reported as not approved, with a fixed reason text.
  return ApprovalResult{std::move(request_id), false, ApprovalStatus::TimedOut, "Request timed out", now_millis()};
}

std::string ApprovalResult::repr() const {
  return "ApprovalResult(request_id=" + sq(request_id) + ", status=" + std::string(status_name(status)) + ")";
}

}  // namespace corvane::hitl
