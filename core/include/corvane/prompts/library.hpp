// The prompt library: named PromptTemplate records with optional categories, the
// PromptConfig description record, and the eight built-in prompts.
//
// Thread-safety: plain values; a library needs external synchronisation when one
// thread changes it while others read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/prompts/template.hpp"

namespace corvane::prompts {

class PromptLibrary {
 public:
  // Stores a copy under `name`, replacing any template of that name; categories untouched.
  void add(std::string name, PromptTemplate t);
  // As add, then appends `name` to the category's list (created when new), even when
  // the name is already listed there.
  void add_with_category(std::string name, PromptTemplate t, std::string category);
  const PromptTemplate* get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name) != nullptr; }
  std::vector<std::string> list() const;
  std::vector<std::string> categories() const;
  // Insertion order; empty for an unknown category.
  std::vector<std::string> list_by_category(std::string_view category) const;
  // Removes the name from every category list (the lists stay, possibly empty), then
  // the template, which is returned.
  std::optional<PromptTemplate> remove(std::string_view name);
  std::size_t size() const noexcept { return templates_.size(); }

  Result<std::string, TemplateError> render(std::string_view name, const TextMap& vars) const;
  Result<std::string, TemplateError> render(std::string_view name, const VariableViews& vars) const;

 private:
  std::unordered_map<std::string, PromptTemplate, TextHash, std::equal_to<>> templates_;
  std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>> categories_;
};

// A description of a prompt that can be turned into a template.
struct PromptConfig {
  std::string name;
  std::string description;
  std::string template_text;
  std::vector<std::string> tags;
  std::optional<std::string> category;
  TextMap defaults;

  PromptConfig(std::string n, std::string t) : name(std::move(n)), template_text(std::move(t)) {}

  PromptConfig with_description(std::string v) const { auto c = *this; c.description = std::move(v); return c; }
  PromptConfig with_category(std::string v) const { auto c = *this; c.category = std::move(v); return c; }
  PromptConfig with_tag(std::string v) const { auto c = *this; c.tags.push_back(std::move(v)); return c; }
  PromptConfig with_default(std::string k, std::string v) const {
    auto c = *this;
    c.defaults.insert_or_assign(std::move(k), std::move(v));
    return c;
  }
  // The template text with the defaults, strict mode off.
  PromptTemplate into_template() &&;
  PromptTemplate to_template() const { return PromptConfig(*this).into_template(); }
};

// The built-in prompts.
namespace common {
PromptTemplate summarize();
PromptTemplate translate();
PromptTemplate qa();
PromptTemplate code_review();
PromptTemplate classify();
PromptTemplate extract_entities();
PromptTemplate rewrite();
PromptTemplate chain_of_thought();
// All eight, each under its own name and category.
PromptLibrary library();
}  // namespace common

}  // namespace corvane::prompts
