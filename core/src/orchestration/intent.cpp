/*
 * Scores free text and named intents against configured routes to choose an agent. classify
 * guesses an intent name and confidence from raw text, route_intent turns an intent into a
 * decision with ranked alternatives, and classify_and_route chains the two. All matching is
 * substring search, so a keyword such as "hi" also matches inside "this". The common presets
 * supply ready-made patterns and keywords.
 */
#include "corvane/orchestration/intent.hpp"

#include <algorithm>
#include <cmath>

#include "corvane/text/format.hpp"
#include "corvane/text/unicode.hpp"

namespace corvane::orchestration {

namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::string sq(std::string_view s) {
  std::string out = "'";
  out += s;
  out += '\'';
  return out;
}

IntentRoute preset(std::string agent, std::vector<std::string> patterns, std::vector<std::string> keywords) {
  IntentRoute r = IntentRoute::make(std::move(agent));
  r.patterns = std::move(patterns);
  r.keywords = std::move(keywords);
  return r;
}

}  // namespace

// NaN is returned as is; every other value is forced into 0 to 1, so 1.7 gives 1.
float clamp_unit(float v) {
  if (std::isnan(v)) return v;
  return std::clamp(v, 0.0f, 1.0f);
}

Intent Intent::make(std::string name, std::string input) {
  Intent i;
  i.name = std::move(name);
  i.input = std::move(input);
  return i;
}

Intent Intent::with_confidence(float c) const {
  Intent out = *this;
  out.confidence = clamp_unit(c);
  return out;
}

Intent Intent::with_metadata(std::string key, std::string value) const {
  Intent out = *this;
  out.metadata.insert_or_assign(std::move(key), json::Value(std::move(value)));
  return out;
}

std::string Intent::repr() const {
  return "Intent(name=" + sq(name) + ", confidence=" + text::format_float(confidence) + ")";
}

IntentRoute IntentRoute::make(std::string agent) {
  IntentRoute r;
  r.agent = std::move(agent);
  return r;
}

std::string RoutingDecision::repr() const {
  return "RoutingDecision(agent=" + sq(agent) + ", confidence=" + text::format_float(confidence) + ")";
}

IntentRouter IntentRouter::with_min_confidence(float c) const {
  IntentRouter out = *this;
  out.min_confidence = clamp_unit(c);
  return out;
}

// A route's raw score t is 0.8 when any pattern and the lowercased name contain one another, plus
// 0.1 per keyword found in the lowercased input, then scaled by the intent's confidence and
// clamped. Example: a pattern hit and two keywords give t 1.0, and confidence 0.9 makes the score
// 0.9. Routes matching nothing are skipped, and matched routes below min_confidence are dropped.
std::optional<RoutingDecision> IntentRouter::route_intent(const Intent& intent) const {
  const std::string name = text::to_lower(intent.name);
  const std::string input = text::to_lower(intent.input);

  struct Candidate {
    const IntentRoute* route;
    float score;
  };
  std::vector<Candidate> candidates;
  for (const IntentRoute& r : routes) {
    float t = 0.0f;
    bool matched = false;
    for (const std::string& pattern : r.patterns) {
      const std::string p = text::to_lower(pattern);
      // The test runs both ways, so pattern "search" matches name "search_docs", and an empty name
      // matches every pattern.
      if (contains(name, p) || contains(p, name)) {
        t = std::max(t, 0.8f);
        matched = true;
      }
    }
    for (const std::string& k : r.keywords) {
      // Unlike patterns, keywords are compared as given against the lowercased input.
      if (contains(input, k)) {
        t += 0.1f;
        matched = true;
      }
    }
    if (!matched) continue;
    const float score = std::clamp(t * intent.confidence, 0.0f, 1.0f);
    if (score >= min_confidence) candidates.push_back({&r, score});
  }

  if (candidates.empty()) {
    // With no surviving candidate, the default agent, if set, gets the intent's own confidence and
    // no alternatives.
    if (!default_agent) return std::nullopt;
    return RoutingDecision{*default_agent, intent, intent.confidence, {}};
  }
  // Priority outranks score; the stable sort keeps route order among full ties, so the earlier
  // route wins.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.route->priority != b.route->priority) return a.route->priority > b.route->priority;
    return a.score > b.score;
  });
  RoutingDecision d{candidates.front().route->agent, intent, candidates.front().score, {}};
  d.alternatives.reserve(candidates.size() - 1);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    d.alternatives.emplace_back(candidates[i].route->agent, candidates[i].score);
  }
  return d;
}

// Adds 0.5 per pattern and 0.25 per keyword found in the text, plus 0.05 per match, capped at 1:
// one pattern and one keyword give 0.75 + 0.1 = 0.85. The winner's first pattern, or its agent
// when it has none, becomes the intent name; with no match the intent is "unknown" with confidence
// 0.
Intent IntentRouter::classify(std::string_view raw) const {
  const std::string input = text::to_lower(raw);
  const IntentRoute* best = nullptr;
  float best_score = 0.0f;
  for (const IntentRoute& r : routes) {
    float s = 0.0f;
    unsigned m = 0;
    for (const std::string& p : r.patterns) {
      if (contains(input, text::to_lower(p))) {
        s += 0.5f;
        ++m;
      }
    }
    for (const std::string& k : r.keywords) {
      if (contains(input, k)) {
        s += 0.25f;
        ++m;
      }
    }
    if (m == 0) continue;
    const float score = std::min(s + 0.05f * static_cast<float>(m), 1.0f);
    // The first route with the strictly highest score wins; later equals do not.
    if (!best || score > best_score) {
      best = &r;
      best_score = score;
    }
  }
  if (!best) return Intent::make("unknown", std::string(raw)).with_confidence(0.0f);
  std::string name = best->patterns.empty() ? best->agent : best->patterns.front();
  return Intent::make(std::move(name), std::string(raw)).with_confidence(best_score);
}

// Text that matches nothing arrives with confidence 0, so any route it still matches scores 0 and
// survives only when min_confidence is 0; otherwise the default agent, if any, is used.
std::optional<RoutingDecision> IntentRouter::classify_and_route(std::string_view input) const {
  return route_intent(classify(input));
}

namespace common {
IntentRoute code(std::string agent) {
  return preset(std::move(agent), {"code", "programming", "development"},
                {"code", "function", "class", "bug", "error", "compile", "debug", "refactor"});
}
IntentRoute task(std::string agent) {
  return preset(std::move(agent), {"task", "action", "do", "execute"},
                {"create", "delete", "update", "add", "remove", "run", "execute"});
}
IntentRoute search(std::string agent) {
  return preset(std::move(agent), {"search", "find", "lookup"}, {"search", "find", "look up", "lookup", "query"});
}
IntentRoute greeting(std::string agent) {
  return preset(std::move(agent), {"greeting", "hello", "hi", "hey"},
                {"hello", "hi", "hey", "good morning", "good afternoon", "good evening"});
}
IntentRoute question(std::string agent) {
  return preset(std::move(agent), {"question", "help", "ask", "query"},
                {"what", "how", "why", "when", "where", "who", "?", "help", "explain"});
}
}  // namespace common

}  // namespace corvane::orchestration
