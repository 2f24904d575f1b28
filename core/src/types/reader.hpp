// A pull reader over JSON text for the response records: values are read straight
// into the records as the text is scanned, with no document built in between.
// Unknown members are validated and skipped without recursion; the reader refuses
// anything the JSON grammar refuses (including invalid UTF-8 and lone surrogates),
// so a body that the value parser would reject is rejected here too.
//
// Usage: read the expected shape with object()/array() and the typed readers; the
// first failure is kept in error() and every later call returns false at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json/value.hpp"

namespace corvane::types::wire {

class Reader {
 public:
  // A leading byte-order mark is skipped, as the value parser skips it.
  explicit Reader(std::string_view text) : s_(text) {
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  bool ok() const { return !error_.has_value(); }
  json::JsonError take_error() { return std::move(*error_); }

  // Calls on_member(key) for each member of an object; on_member must consume the
  // value (read it or skip()) and return false on failure. `what` names the
  // record in the type error when the value is not an object.
  template <class F>
  bool object(std::string_view what, std::string_view at, F&& on_member) {
    if (!begin('{', what, at)) return false;
    ws();
    if (consume('}')) return true;
    while (true) {
      ws();
      if (!key()) return false;
      ws();
      if (!consume(':')) return syntax("expected ':'");
      if (!on_member(std::string_view(key_))) return false;
      ws();
      if (consume(',')) continue;
      if (consume('}')) return true;
      return syntax("expected ',' or '}'");
    }
  }

  // Calls on_item() for each element of an array; on_item must consume it.
  template <class F>
  bool array(std::string_view at, F&& on_item) {
    if (!begin('[', "a sequence", at)) return false;
    ws();
    if (consume(']')) return true;
    while (true) {
      if (!on_item()) return false;
      ws();
      if (consume(',')) continue;
      if (consume(']')) return true;
      return syntax("expected ',' or ']'");
    }
  }

  // True (and consumed) when the next value is null.
  bool null_next();

  bool string(std::string_view at, std::string& out);
  bool u32(std::string_view at, std::uint32_t& out);
  bool i64(std::string_view at, std::int64_t& out);
  bool f32(std::string_view at, float& out);
  // Validates and skips one value of any kind.
  bool skip();
  // Only whitespace may follow the document.
  bool finish();

  bool fail(json::JsonError e) {
    if (!error_) error_ = std::move(e);
    return false;
  }
  bool missing(std::string_view field);

 private:
  enum class NumKind { Unsigned, Signed, Float };
  struct Number {
    NumKind kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
  };

  void ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }
  bool consume(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool begin(char open, std::string_view what, std::string_view at);
  bool key();
  bool syntax(std::string_view what);
  bool raw_string(std::string& out);
  bool number(Number& n);
  bool literal(std::string_view word);
  bool wrong_type(std::string_view at, std::string_view expected);

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string key_;
  std::string scratch_;
  std::optional<json::JsonError> error_;
};

}  // namespace corvane::types::wire
