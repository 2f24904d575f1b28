// Private helpers of the wire records: a direct text writer (members in ascending
// key order are the caller's job) and field readers over parsed JSON values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/result.hpp"

namespace corvane::types::wire {

using json::JsonError;
using json::Value;

// Appends JSON text to a string. The first failure (invalid UTF-8, too deep a
// nested value) is remembered and the rest of the output is meaningless.
class Writer {
 public:
  explicit Writer(std::size_t reserve = 256) { out_.reserve(reserve); }

  void begin_object() { comma(); out_ += '{'; first_ = true; }
  void end_object() { out_ += '}'; first_ = false; }
  void begin_array() { comma(); out_ += '['; first_ = true; }
  void end_array() { out_ += ']'; first_ = false; }
  void key(std::string_view k) { comma(); append_string(k); out_ += ':'; first_ = true; }

  void string(std::string_view s) { comma(); append_string(s); }
  void boolean(bool b) { comma(); out_ += b ? "true" : "false"; }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f32(float v);  // written as its 64-bit widening; NaN and infinities as null
  void value(const Value& v);
  void map(const json::Map& m);

  bool failed() const { return error_.has_value(); }
  Result<std::string, JsonError> finish() &&;

 private:
  void comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void append_string(std::string_view s);

  std::string out_;
  bool first_ = true;
  std::optional<JsonError> error_;
};

// Field readers over a JSON object. Each returns false and fills `err` on failure.
// required: missing -> "missing field `k`", null or wrong type -> type error.
// optional: missing or null -> absent.
// defaulted: missing -> default, null or wrong type -> type error.
class Fields {
 public:
  Fields(const Value& obj, JsonError& err) : obj_(obj), err_(err) {}

  const Value* find(std::string_view key) const;

  bool req_str(std::string_view k, std::string& out);
  bool opt_str(std::string_view k, std::optional<std::string>& out);
  bool def_str(std::string_view k, std::string& out);
  bool req_u32(std::string_view k, std::uint32_t& out);
  bool opt_u32(std::string_view k, std::optional<std::uint32_t>& out);
  bool req_i64(std::string_view k, std::int64_t& out);
  bool opt_i64(std::string_view k, std::optional<std::int64_t>& out);
  // The member for a nested record: nullptr with `err` set when required and
  // missing; nullptr without error when optional and missing or null.
  const Value* req(std::string_view k);
  const Value* opt(std::string_view k);

 private:
  const Value& obj_;
  JsonError& err_;
};

// The value kinds as the error texts name them.
std::string describe(const Value& v);
JsonError type_error(std::string_view key, const Value& got, std::string_view expected);
JsonError missing_field(std::string_view key);
// Fails unless `v` is an object; `what` names the record.
bool expect_object(const Value& v, std::string_view what, JsonError& err);
bool expect_array(const Value* v, std::string_view key, JsonError& err);

bool as_str(const Value& v, std::string_view key, std::string& out, JsonError& err);
bool as_u32(const Value& v, std::string_view key, std::uint32_t& out, JsonError& err);
bool as_i64(const Value& v, std::string_view key, std::int64_t& out, JsonError& err);
bool as_f32(const Value& v, std::string_view key, float& out, JsonError& err);

}  // namespace corvane::types::wire
