// Intent routing: deciding which agent (named by a string) handles a user input.
//
// A router holds routes in the order added; each route names an agent and carries
// patterns, keywords and a priority. classify_and_route turns a raw input into an
// Intent by word matching, then route_intent scores every route against that intent,
// keeps those that reach the router's minimum confidence and ranks them by priority,
// then score. Matching is plain substring search on lower-cased text. All scores are
// 32-bit floats, so 0.8 + 0.1 is 0.90000004.
//
// Thread-safety: plain values; routing only reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/json/value.hpp"

namespace corvane::orchestration {

struct Intent {
  std::string name;
  std::string input;
  float confidence = 1.0f;  // kept within [0, 1]
  json::Map metadata;

  static Intent make(std::string name, std::string input);
  // Copies with the confidence clamped to [0, 1], or with one metadata entry set.
  Intent with_confidence(float c) const;
  Intent with_metadata(std::string key, std::string value) const;

  // "Intent(name='code', confidence=1)"
  std::string repr() const;
};

struct IntentRoute {
  std::string agent;
  std::vector<std::string> patterns;
  std::vector<std::string> keywords;
  std::int32_t priority = 0;

  static IntentRoute make(std::string agent);
};

struct RoutingDecision {
  std::string agent;
  Intent intent;
  float confidence = 0.0f;
  // The other qualifying routes, best first.
  std::vector<std::pair<std::string, float>> alternatives;

  std::string repr() const;
};

class IntentRouter {
 public:
  std::vector<IntentRoute> routes;
  std::optional<std::string> default_agent;
  float min_confidence = 0.5f;  // kept within [0, 1]

  // Copies with the minimum clamped to [0, 1].
  IntentRouter with_min_confidence(float c) const;

  std::optional<RoutingDecision> route_intent(const Intent& intent) const;
  std::optional<RoutingDecision> classify_and_route(std::string_view input) const;
  // The intent classify_and_route would route.
  Intent classify(std::string_view input) const;
};

// Ready-made routes (priority 0) for common kinds of input.
namespace common {
IntentRoute code(std::string agent);
IntentRoute task(std::string agent);
IntentRoute search(std::string agent);
IntentRoute greeting(std::string agent);
IntentRoute question(std::string agent);
}  // namespace common

// [0, 1] clamp that lets NaN through unchanged (callers decide what NaN means).
float clamp_unit(float v);

}  // namespace corvane::orchestration
