// Prompt templates: text with `{{name}}` placeholders, optional one-filter
// placeholders `{{ name | upper }}`, per-template defaults and a strict mode.
//
// Rendering runs two passes over the text: the filtered placeholders first, then the
// plain ones over the result (so a value inserted through a filter may itself hold
// placeholders; a value inserted by the plain pass is never scanned again). Both
// passes and the variable listing are single left-to-right scans that never look at
// a byte more than a bounded number of times, so rendering stays linear in the
// template plus the inserted text whatever the input (no backtracking blow-up on
// texts such as a megabyte of "{").
//
// Thread-safety: a PromptTemplate is a plain value; const methods may be called from
// several threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/result.hpp"

namespace corvane::prompts {

// Error of rendering a template or a library entry. `display()` is the text users see.
struct TemplateError {
  enum class Kind { NotFound, MissingVariable };
  Kind kind;
  std::string name;  // the template name or the variable name

  std::string display() const;
};

// Hashing that accepts string_view lookups without building a std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Variables for one render as views into memory the caller keeps alive for the call
// (the bindings point them at the Python strings themselves). A flat open-addressing
// table: filling it costs one allocation, whatever the number of variables.
class VariableViews {
 public:
  void reserve(std::size_t n);
  void insert_or_assign(std::string_view key, std::string_view value);
  const std::string_view* find(std::string_view key) const;
  std::size_t size() const noexcept { return size_; }

 private:
  struct Slot {
    std::string_view key;
    std::string_view value;
    bool used = false;
  };
  std::vector<Slot> slots_;  // size is zero or a power of two, at most half full
  std::size_t size_ = 0;
};

class PromptTemplate {
 public:
  PromptTemplate();
  explicit PromptTemplate(std::string text);

  const std::string& text() const noexcept { return template_; }
  const TextMap& defaults() const noexcept { return defaults_; }
  bool is_strict() const noexcept { return strict_; }

  // Builders: modified copies.
  PromptTemplate with_default(std::string key, std::string value) const;
  PromptTemplate strict() const;
  // In-place forms for code that owns the record.
  void set_default(std::string key, std::string value) { defaults_.insert_or_assign(std::move(key), std::move(value)); }

  // The inside of every `{{...}}` of the text, trimmed, in order; duplicates and
  // filter parts kept.
  std::vector<std::string> variables() const;

  // Succeeds when every listed name (cut at its first "|", trimmed) is passed or
  // has a default; otherwise names the first one that is neither.
  Result<void, TemplateError> validate(const TextMap& vars) const;
  Result<void, TemplateError> validate(const VariableViews& vars) const;

  Result<std::string, TemplateError> render(const TextMap& vars) const;
  Result<std::string, TemplateError> render(const VariableViews& vars) const;

 private:
  // Where the placeholders of the text are, found once at construction and shared
  // by the copies (the text never changes).
  struct Compiled;
  template <class Vars>
  friend Result<std::string, TemplateError> render_template(const PromptTemplate&, const Vars&);
  template <class Vars>
  friend Result<void, TemplateError> validate_template(const PromptTemplate&, const Vars&);

  std::string template_;
  TextMap defaults_;
  bool strict_ = false;
  std::shared_ptr<const Compiled> compiled_;
};

// Applies one filter (as written between "|" and "}}", already trimmed) to a value.
// Unknown filters leave the value unchanged. Exposed for tests.
std::string apply_filter(std::string_view filter, std::string value);

}  // namespace corvane::prompts
