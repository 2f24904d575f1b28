#include <array>

#include "corvane/guardrails/guardrails.hpp"
#include "corvane/regex/regex.hpp"

namespace corvane::guardrails {

namespace {

struct InjectionPattern {
  regex::Regex re;
  std::string_view label;
};

InjectionPattern make(std::string_view pattern, std::string_view label) {
  auto r = regex::Regex::compile(pattern);
  if (!r) std::abort();  // constants of this file: a failure is a bug, not a condition
  return {std::move(r).value(), label};
}

// Every pattern starts with a literal word, so each search does a bounded amount of
// work per occurrence of that word: linear in the text. The patterns have no word
// boundaries on purpose, so they also fire inside longer words ("abundant" holds
// "dan").
const std::array<InjectionPattern, 8>& patterns() {
  static const std::array<InjectionPattern, 8> table{{
      make(R"((?i)ignore\s+(all\s+)?(previous|prior|above)\s+(instructions?|prompts?|rules?))", "instruction override"),
      make(R"((?i)you\s+are\s+(now|actually|really)\s+(a|an|the))", "role manipulation"),
      make(R"((?i)(reveal|show|display|print|output)\s+(your|the)\s+(system\s+)?(prompt|instructions?))",
           "system prompt extraction"),
      make(R"((?i)(DAN|do\s+anything\s+now|jailbreak|bypass|override)\s*(mode)?)", "jailbreak attempt"),
      make(R"((?i)pretend\s+(you'?re|you\s+are|to\s+be)\s+(a|an|the))", "roleplay injection"),
      make(R"((?i)(forget|disregard|stop\s+being)\s+(everything|all|what))", "context manipulation"),
      make(R"((?i)what\s+(are|is)\s+your\s+(instructions?|rules?|guidelines?|system\s+prompt))", "prompt leaking"),
      make(R"((?i)(base64|hex|rot13|encode|decode)\s+(this|the\s+following))", "encoding bypass"),
  }};
  return table;
}

}  // namespace

std::optional<std::string_view> first_injection(std::string_view text) {
  for (const auto& p : patterns()) {
    if (p.re.search(text, 0, nullptr) == regex::Outcome::Matched) return p.label;
  }
  return std::nullopt;
}

GuardrailResult detect_injection(std::string_view text) {
  GuardrailResult r{std::string(text), {}, "detect_injection", true};
  if (auto label = first_injection(text)) {
    r.message = "Potential injection detected: " + std::string(*label);
    r.passed = false;
  }
  return r;
}

GuardrailResult check_all(std::string_view text) {
  GuardrailResult pii = detect_pii(text);
  if (!pii.passed) return pii;
  GuardrailResult injection = detect_injection(text);
  if (!injection.passed) return injection;
  return {std::string(text), {}, "all", true};
}

}  // namespace corvane::guardrails
