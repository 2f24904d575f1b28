/*
 * Holds the text writer and the readers for parsed values that the wire records use. Writer
 * appends tokens to out_, and comma() uses first_ to decide whether a separator goes before each
 * new element. begin_*, key() and end_* reset first_ to match. The first error is kept in error_,
 * and finish() returns it in place of the text. On the reading side, describe() and type_error()
 * build the messages, each as_* converts one Value, and Fields looks up an object's members and
 * applies the required, optional and defaulted rules, writing failures into the caller's
 * JsonError.
 */
#include "wire_io.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace corvane::types::wire {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid
// (overlong forms, surrogates and code points above U+10FFFF are refused, as the
// JSON library's own writer refuses them).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // Each read past byte 0 is guarded by a `left` check that short-circuits first.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

// Copies runs of plain bytes in bulk and escapes the quote, the backslash and control bytes.
void Writer::append_string(std::string_view s) {
  out_ += '"';
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Printable ASCII other than the quote and backslash stays in the pending run.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(s, i);
      // Only the first bad byte is recorded. The byte stays in the run and scanning goes on,
      // because finish() returns the error instead of the text.
      if (n == 0) {
        if (!error_) {
          error_ = JsonError{"invalid UTF-8 byte at index " + std::to_string(i) + ": 0x" +
                             std::string{kHex[c >> 4], kHex[c & 15]}};
        }
        i += 1;
        continue;
      }
      i += n;
      continue;
    }
    out_.append(s.data() + run, i - run);
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 15];
    }
    ++i;
    run = i;
  }
  out_.append(s.data() + run, s.size() - run);
  out_ += '"';
}

void Writer::u64(std::uint64_t v) {
  comma();
  // Room for the longest 64-bit value: 20 digits, or 19 digits plus a sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
  comma();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f32(float v) {
  comma();
  const double d = static_cast<double>(v);
  // JSON has no form for NaN or infinity, so these are written as null.
  if (!std::isfinite(d)) {
    out_ += "null";
    return;
  }
  // The JSON library's own float form ("1.0", "0.699999988079071", "1e+20"), so
  // that the direct writer and the value path produce identical bytes.
  out_ += Value(d).dump();
}

void Writer::value(const Value& v) {
  comma();
  auto text = json::dump(v);
  // On failure only the comma has been written, and the error is kept for finish().
  if (!text) {
    if (!error_) error_ = std::move(text).error();
    return;
  }
  out_ += text.value();
}

// Members are written in m's iteration order; the header leaves the key order to the caller.
void Writer::map(const json::Map& m) {
  begin_object();
  for (const auto& [k, v] : m) {
    key(k);
    value(v);
  }
  end_object();
}

// Rvalue-qualified, so the Writer is consumed; a stored error wins over the text.
Result<std::string, JsonError> Writer::finish() && {
  if (error_) return std::move(*error_);
  return std::move(out_);
}

// ---- reading ---------------------------------------------------------------------

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::string: return "string";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    // Any other kind of value is named generically.
    default: return "value";
  }
}

// For example, "invalid type: null, expected a string at `name`"; an empty key leaves out the "
// at" part.
JsonError type_error(std::string_view key, const Value& got, std::string_view expected) {
  std::string m = "invalid type: " + describe(got) + ", expected ";
  m += expected;
  if (!key.empty()) {
    m += " at `";
    m += key;
    m += '`';
  }
  return JsonError{std::move(m)};
}

JsonError missing_field(std::string_view key) { return JsonError{"missing field `" + std::string(key) + "`"}; }

bool expect_object(const Value& v, std::string_view what, JsonError& err) {
  if (v.is_object()) return true;
  err = type_error("", v, std::string("an object (") + std::string(what) + ")");
  return false;
}

// Takes a pointer and dereferences it, so the caller must pass a non-null value, as the result of
// Fields::opt is.
bool expect_array(const Value* v, std::string_view key, JsonError& err) {
  if (v->is_array()) return true;
  err = type_error(key, *v, "a sequence");
  return false;
}

bool as_str(const Value& v, std::string_view key, std::string& out, JsonError& err) {
  if (!v.is_string()) {
    err = type_error(key, v, "a string");
    return false;
  }
  out = v.get_ref<const Value::string_t&>();
  return true;
}

bool as_u32(const Value& v, std::string_view key, std::uint32_t& out, JsonError& err) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) {
      out = static_cast<std::uint32_t>(n);
      return true;
    }
    err = JsonError{"invalid value: integer `" + std::to_string(n) + "`, expected u32 at `" + std::string(key) + "`"};
    return false;
  }
  if (v.is_number_integer()) {  // negative
    err = JsonError{"invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected u32 at `" +
                    std::string(key) + "`"};
    return false;
  }
  err = type_error(key, v, "u32");
  return false;
}

bool as_i64(const Value& v, std::string_view key, std::int64_t& out, JsonError& err) {
  // Unsigned values also count as integers here, so the second test leaves only signed ones;
  // unsigned values are range-checked below.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(n);
      return true;
    }
    err = JsonError{"invalid value: integer `" + std::to_string(n) + "`, expected i64 at `" + std::string(key) + "`"};
    return false;
  }
  err = type_error(key, v, "i64");
  return false;
}

bool as_f32(const Value& v, std::string_view key, float& out, JsonError& err) {
  // Every number kind is accepted and narrowed to float.
  if (v.is_number_float()) {
    out = static_cast<float>(v.get<double>());
  } else if (v.is_number_unsigned()) {
    out = static_cast<float>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    out = static_cast<float>(v.get<std::int64_t>());
  } else {
    err = type_error(key, v, "f32");
    return false;
  }
  return true;
}

const Value* Fields::find(std::string_view key) const {
  const auto& m = obj_.get_ref<const Value::object_t&>();
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

const Value* Fields::req(std::string_view k) {
  const Value* v = find(k);
  if (!v) err_ = missing_field(k);
  return v;
}

const Value* Fields::opt(std::string_view k) {
  const Value* v = find(k);
  // An explicit null is treated the same as a missing member.
  return v && !v->is_null() ? v : nullptr;
}

bool Fields::req_str(std::string_view k, std::string& out) {
  const Value* v = req(k);
  return v && as_str(*v, k, out, err_);
}

bool Fields::opt_str(std::string_view k, std::optional<std::string>& out) {
  const Value* v = opt(k);
  if (!v) return true;
  // emplace() resets the optional to an empty string before it is filled.
  return as_str(*v, k, out.emplace(), err_);
}

bool Fields::def_str(std::string_view k, std::string& out) {
  const Value* v = find(k);
  // Uses find(), not opt(), so a missing member leaves out unchanged, while an explicit null is a
  // type error.
  if (!v) return true;
  return as_str(*v, k, out, err_);
}

bool Fields::req_u32(std::string_view k, std::uint32_t& out) {
  const Value* v = req(k);
  return v && as_u32(*v, k, out, err_);
}

bool Fields::opt_u32(std::string_view k, std::optional<std::uint32_t>& out) {
  const Value* v = opt(k);
  if (!v) return true;
  return as_u32(*v, k, out.emplace(), err_);
}

bool Fields::req_i64(std::string_view k, std::int64_t& out) {
  const Value* v = req(k);
  return v && as_i64(*v, k, out, err_);
}

bool Fields::opt_i64(std::string_view k, std::optional<std::int64_t>& out) {
  const Value* v = opt(k);
  if (!v) return true;
  return as_i64(*v, k, out.emplace(), err_);
}

}  // namespace corvane::types::wire
