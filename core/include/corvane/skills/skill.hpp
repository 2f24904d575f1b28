// Skills: reusable model skills described as plain data. Nothing here runs a skill;
// applications read the configuration (system prompt, model settings) and call the
// client themselves.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/json/value.hpp"

namespace corvane::skills {

struct SkillConfig {
  std::string name = "unnamed-skill";
  std::string description;
  std::string version = "1.0.0";
  std::vector<std::string> tags;
  std::optional<std::string> model;
  std::optional<std::string> system_prompt;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;

  SkillConfig() = default;
  SkillConfig(std::string n, std::string d) : name(std::move(n)), description(std::move(d)) {}

  SkillConfig with_tag(std::string v) const { auto c = *this; c.tags.push_back(std::move(v)); return c; }
  SkillConfig with_model(std::string v) const { auto c = *this; c.model = std::move(v); return c; }
  SkillConfig with_system_prompt(std::string v) const { auto c = *this; c.system_prompt = std::move(v); return c; }
  SkillConfig with_temperature(float v) const { auto c = *this; c.temperature = v; return c; }
  SkillConfig with_max_tokens(std::uint32_t v) const { auto c = *this; c.max_tokens = v; return c; }
};

struct SkillInput {
  std::string text;
  std::optional<json::Value> context;
  json::Map params;

  explicit SkillInput(std::string t = {}) : text(std::move(t)) {}
  SkillInput with_context(json::Value v) const { auto c = *this; c.context = std::move(v); return c; }
  SkillInput with_param(std::string k, json::Value v) const {
    auto c = *this;
    c.params.insert_or_assign(std::move(k), std::move(v));
    return c;
  }
};

struct SkillOutput {
  std::string text;
  std::optional<json::Value> data;

  explicit SkillOutput(std::string t = {}) : text(std::move(t)) {}
  SkillOutput with_data(json::Value v) const { auto c = *this; c.data = std::move(v); return c; }
};

struct PromptSkill {
  SkillConfig config;

  // A skill with the given name, description and system prompt, defaults otherwise.
  static PromptSkill simple(std::string name, std::string description, std::string system_prompt) {
    return PromptSkill{SkillConfig(std::move(name), std::move(description)).with_system_prompt(std::move(system_prompt))};
  }
};

// The built-in skills.
SkillConfig extract_skill();
SkillConfig rewrite_skill();
SkillConfig summarize_skill();
SkillConfig translate_skill();
SkillConfig qa_skill();

}  // namespace corvane::skills
