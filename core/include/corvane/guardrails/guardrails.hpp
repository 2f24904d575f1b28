// Guardrails: pure text checks run on user input or model output before it is used.
// PII is found and redacted with five fixed patterns, likely prompt-injection
// phrases are flagged with eight; nothing here keeps state besides the compiled
// pattern tables, and no check ever fails.
//
// The pattern tables are compiled once per process on first use (one thread
// compiles, concurrent first callers wait) and are immutable afterwards.
//
// Thread-safety: every function may be called from any number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::guardrails {

// The outcome of one check.
struct GuardrailResult {
  std::string value;           // the text that was checked, unchanged
  std::string message;         // empty when the check passed
  std::string guardrail_name;  // "detect_pii", "detect_injection" or "all"
  bool passed = true;
};

enum class PiiType { Ssn, Phone, Email, CreditCard, IpAddress };

// "ssn", "phone", "email", "credit_card", "ip_address".
std::string_view pii_type_to_string(PiiType t) noexcept;
// "SSN", "phone number", "email address", "credit card", "IP address".
std::string_view pii_description(PiiType t) noexcept;

struct PiiMatch {
  PiiType kind;
  std::string value;
};

// Every match of every PII pattern: grouped by kind in table order, within a kind
// in text order. Kinds are searched independently, so their matches may overlap.
std::vector<PiiMatch> find_pii(std::string_view text);
// The text with every match replaced by "[REDACTED]", pattern after pattern, each
// pattern running over the previous one's output.
std::string redact_pii(std::string_view text);
// The first kind in table order that matches anywhere, if any.
std::optional<PiiType> first_pii(std::string_view text);
// The label of the first injection pattern in table order that matches, if any.
std::optional<std::string_view> first_injection(std::string_view text);

GuardrailResult detect_pii(std::string_view text);
GuardrailResult detect_injection(std::string_view text);
// detect_pii, then detect_injection; the first failure is returned unchanged,
// otherwise a passed result named "all".
GuardrailResult check_all(std::string_view text);

}  // namespace corvane::guardrails
