/*
 * Keeps prompt templates by name in templates_ and lists of template names by category in
 * categories_, and provides a built-in set of common templates filed under categories. Adding a
 * template under an existing name replaces it, and add_with_category also appends the name to its
 * category's list. Removal takes the name out of every category list before it erases the
 * template. Rendering by name looks the template up and reports NotFound when it is absent.
 */
#include "corvane/prompts/library.hpp"

#include <algorithm>

namespace corvane::prompts {

// insert_or_assign replaces any template already stored under this name.
void PromptLibrary::add(std::string name, PromptTemplate t) { templates_.insert_or_assign(std::move(name), std::move(t)); }

void PromptLibrary::add_with_category(std::string name, PromptTemplate t, std::string category) {
  // The category entry is created on first use. The name is copied into the list before add moves
  // it, and the append has no duplicate check, so adding one name twice to the same category lists
  // it twice.
  auto& names = categories_[std::move(category)];
  names.push_back(name);
  add(std::move(name), std::move(t));
}

// Gives nullptr when no template has this name.
const PromptTemplate* PromptLibrary::get(std::string_view name) const {
  auto it = templates_.find(name);
  return it == templates_.end() ? nullptr : &it->second;
}

std::vector<std::string> PromptLibrary::list() const {
  std::vector<std::string> out;
  out.reserve(templates_.size());
  for (const auto& [name, t] : templates_) out.push_back(name);
  return out;
}

std::vector<std::string> PromptLibrary::categories() const {
  std::vector<std::string> out;
  out.reserve(categories_.size());
  for (const auto& [name, list] : categories_) out.push_back(name);
  return out;
}

std::vector<std::string> PromptLibrary::list_by_category(std::string_view category) const {
  auto it = categories_.find(category);
  // Gives a copy of the list, or an empty list for an unknown category.
  return it == categories_.end() ? std::vector<std::string>{} : it->second;
}

std::optional<PromptTemplate> PromptLibrary::remove(std::string_view name) {
  // The name is purged from every category even when no template has it. A category left with an
  // empty list is kept, so categories() still reports it.
  for (auto& [category, names] : categories_) std::erase(names, name);
  auto it = templates_.find(name);
  if (it == templates_.end()) return std::nullopt;
  PromptTemplate t = std::move(it->second);
  templates_.erase(it);
  return t;
}

namespace {
// Shared body for both render overloads, so a TextMap and a VariableViews resolve the name in the
// same way.
template <class Vars>
Result<std::string, TemplateError> render_named(const PromptLibrary& lib, std::string_view name, const Vars& vars) {
  const PromptTemplate* t = lib.get(name);
  if (!t) return TemplateError{TemplateError::Kind::NotFound, std::string(name)};
  return t->render(vars);
}
}  // namespace

Result<std::string, TemplateError> PromptLibrary::render(std::string_view name, const TextMap& vars) const {
  return render_named(*this, name, vars);
}
Result<std::string, TemplateError> PromptLibrary::render(std::string_view name, const VariableViews& vars) const {
  return render_named(*this, name, vars);
}

// Called on an rvalue only: it moves the template text and each default value out, leaving this
// config's fields moved-from.
PromptTemplate PromptConfig::into_template() && {
  PromptTemplate t(std::move(template_text));
  for (auto& [k, v] : defaults) t.set_default(k, std::move(v));
  return t;
}

namespace common {

PromptTemplate summarize() {
  // Defaults to the "concise" style when the caller passes no "style" value.
  return PromptTemplate("Summarize the following text in {{style}} style:\n\n{{text}}\n\nSummary:")
      .with_default("style", "concise");
}
PromptTemplate translate() {
  return PromptTemplate("Translate the following text to {{target_language}}:\n\n{{text}}\n\nTranslation:");
}
PromptTemplate qa() {
  return PromptTemplate("Context:\n{{context}}\n\nQuestion: {{question}}\n\nAnswer based only on the context provided:");
}
PromptTemplate code_review() {
  return PromptTemplate(
             "Review the following {{language}} code for issues, improvements, and best practices:\n\n"
             "```{{language}}\n{{code}}\n```\n\nProvide a detailed review:")
      .with_default("language", "");
}
PromptTemplate classify() {
  return PromptTemplate(
      "Classify the following text into one of these categories: {{categories}}\n\nText: {{text}}\n\nCategory:");
}
PromptTemplate extract_entities() {
  return PromptTemplate("Extract all {{entity_type}} entities from the following text:\n\n{{text}}\n\nEntities (as JSON array):")
      .with_default("entity_type", "named");
}
PromptTemplate rewrite() {
  return PromptTemplate("Rewrite the following text in {{tone}} tone:\n\n{{text}}\n\nRewritten:")
      .with_default("tone", "professional");
}
PromptTemplate chain_of_thought() { return PromptTemplate("{{question}}\n\nLet's think step by step:"); }

// Builds the built-in library of eight templates. The "text" category collects summarize,
// translate and rewrite, and each other category holds one template.
PromptLibrary library() {
  PromptLibrary lib;
  lib.add_with_category("summarize", summarize(), "text");
  lib.add_with_category("translate", translate(), "text");
  lib.add_with_category("qa", qa(), "qa");
  lib.add_with_category("code_review", code_review(), "code");
  lib.add_with_category("classify", classify(), "classification");
  lib.add_with_category("extract_entities", extract_entities(), "extraction");
  lib.add_with_category("rewrite", rewrite(), "text");
  lib.add_with_category("chain_of_thought", chain_of_thought(), "reasoning");
  return lib;
}

}  // namespace common

}  // namespace corvane::prompts
