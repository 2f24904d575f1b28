#include "reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "wire_io.hpp"

namespace corvane::types::wire {

namespace {

// Hex digits used to print an offending byte in an error message.
constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as 1 to 4 UTF-8 bytes. For example, U+00E9 is below 0x800, so it gives
// 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9. raw_string() only passes values up to
// 0x10FFFF that are not lone surrogates.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at s[i] (first byte >= 0x80), or 0.
std::size_t utf8_len(std::string_view s, std::size_t i) {
  // b(k) reads byte i+k as unsigned; every read past byte 0 is guarded by a `left` check that
  // short-circuits first.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  // Counts the bytes from i to the end of the input, so a sequence cut off by the end of input is
  // refused rather than read past.
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  // Lead bytes 0xC0 and 0xC1 fall through to 0 because they could only start overlong two-byte
  // forms.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    // E0 followed by a byte below A0 is an overlong form; ED followed by A0 or above encodes a
    // surrogate code point.
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    // F0 with a second byte below 90 is overlong, and F4 with 90 or above exceeds U+10FFFF. Lead
    // bytes F5 to FF and stray continuation bytes reach the final return 0.
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

// The offset is the cursor at the moment of failure, e.g. "parse error at byte 7: invalid number".
bool Reader::syntax(std::string_view what) {
  std::string m = "parse error at byte " + std::to_string(pos_) + ": ";
  m += what;
  // Marks failures caused by truncated input, so they can be told apart from a bad byte in the
  // middle.
  if (pos_ >= s_.size()) {
    m += " (unexpected end of input)";
  }
  // fail() keeps only the first error, so an earlier error survives and this call simply returns
  // false.
  return fail(json::JsonError{std::move(m)});
}

bool Reader::missing(std::string_view field) { return fail(missing_field(field)); }

bool Reader::literal(std::string_view word) {
  // substr clamps at the end of input, so a truncated "tru" compares unequal and fails instead of
  // reading out of range.
  if (s_.substr(pos_, word.size()) != word) return syntax("invalid literal");
  pos_ += word.size();
  return true;
}

// Describes the value at the cursor for a type error, then fails with it.
bool Reader::wrong_type(std::string_view at, std::string_view expected) {
  // Returning early keeps the first error and leaves the cursor where it stopped.
  if (!ok()) return false;
  ws();
  if (pos_ >= s_.size()) return syntax("expected a value");
  std::string got;
  switch (s_[pos_]) {
    case 'n': got = "null"; break;
    case 't': got = "boolean `true`"; break;
    case 'f': got = "boolean `false`"; break;
    case '"': got = "string"; break;
    case '[': got = "array"; break;
    case '{': got = "object"; break;
    default: {
      // A character that cannot start any JSON value is reported as a syntax error, not a type
      // error.
      if (s_[pos_] != '-' && (s_[pos_] < '0' || s_[pos_] > '9')) return syntax("invalid value");
      Number n;
      // The number is parsed in full so the message can quote it; a malformed numeral becomes a
      // syntax error instead.
      if (!number(n)) return false;
      if (n.kind == NumKind::Float) {
        // Uses the same float text as describe() in wire_io, so both paths produce the same
        // message.
        got = "floating point `" + json::Value(n.d).dump() + "`";
      } else {
        got = "integer `" + (n.kind == NumKind::Unsigned ? std::to_string(n.u) : std::to_string(n.i)) + "`";
      }
    }
  }
  // Same layout as wire::type_error, e.g. "invalid type: string, expected u32 at `n`"; the " at"
  // part is dropped when `at` is empty.
  std::string m = "invalid type: " + got + ", expected ";
  m += expected;
  if (!at.empty()) {
    m += " at `";
    m += at;
    m += '`';
  }
  return fail(json::JsonError{std::move(m)});
}

// Objects get the "an object (what)" wording that expect_object uses; arrays pass `what` through
// unchanged (array() gives "a sequence").
bool Reader::begin(char open, std::string_view what, std::string_view at) {
  if (!ok()) return false;
  ws();
  if (consume(open)) return true;
  if (open == '{') return wrong_type(at, "an object (" + std::string(what) + ")");
  return wrong_type(at, what);
}

bool Reader::null_next() {
  ws();
  // The four bytes are consumed only on an exact match; otherwise the cursor stays after the
  // whitespace so the caller can read the value.
  if (s_.substr(pos_, 4) == "null") {
    pos_ += 4;
    return true;
  }
  return false;
}

bool Reader::key() {
  // Callers skip whitespace first. key_ is reused for every key, so the view that object() hands
  // to on_member is valid only until the next key is read.
  if (pos_ >= s_.size() || s_[pos_] != '"') return syntax("expected a member name");
  key_.clear();
  return raw_string(key_);
}

// The string at the cursor (which is on the opening quote), unescaped into `out`.
bool Reader::raw_string(std::string& out) {
  // Skips the opening quote. `run` marks the first byte not yet copied to out, so unescaped text
  // is appended in bulk rather than byte by byte.
  ++pos_;
  std::size_t run = pos_;
  while (true) {
    if (pos_ >= s_.size()) return syntax("unterminated string");
    const unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      // Flushes the pending run before the closing quote is consumed.
      out.append(s_.data() + run, pos_ - run);
      ++pos_;
      return true;
    }
    // JSON requires raw bytes below 0x20 to be escaped.
    if (c < 0x20) return syntax("control character in string");
    if (c < 0x80 && c != '\\') {
      ++pos_;
      continue;
    }
    if (c >= 0x80) {
      // A valid multi-byte sequence is skipped over and copied unchanged as part of the run.
      const std::size_t n = utf8_len(s_, pos_);
      if (n == 0) {
        return syntax(std::string("invalid UTF-8 byte 0x") + kHex[c >> 4] + kHex[c & 15]);
      }
      pos_ += n;
      continue;
    }
    // An escape.
    out.append(s_.data() + run, pos_ - run);
    // A backslash that is the last byte leaves no escape character, so the string is unterminated.
    if (pos_ + 1 >= s_.size()) return syntax("unterminated string");
    const char e = s_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Reads exactly four hex digits at the cursor and advances only when all four are valid.
        const auto hex4 = [&](std::uint32_t& v) {
          if (pos_ + 4 > s_.size()) return false;
          v = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex_value(s_[pos_ + k]);
            if (h < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        std::uint32_t cp;
        if (!hex4(cp)) return syntax("invalid \\u escape");
        if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone low surrogate in \\u escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t lo;
          if (s_.substr(pos_, 2) != "\\u") return syntax("high surrogate without its pair");
          pos_ += 2;
          if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return syntax("high surrogate without its pair");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: return syntax("invalid escape");
    }
    // The next unescaped run starts just after the escape.
    run = pos_;
  }
}

// First checks the JSON numeral grammar by hand, then converts the span [start, pos_) with
// from_chars.
bool Reader::number(Number& n) {
  const std::size_t start = pos_;
  bool neg = false;
  if (consume('-')) neg = true;
  if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return syntax("invalid number");
  // A leading zero ends the integer part, so in "012" only "0" is read, and the "12" is left to
  // fail as unexpected content.
  if (s_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
  }
  bool is_float = false;
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    // A '.' must be followed by at least one digit, so "1." is refused.
    if (pos_ == digits) return syntax("invalid number");
    is_float = true;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    // An exponent needs digits, so "1e" and "1e+" are refused.
    if (pos_ == digits) return syntax("invalid number");
    is_float = true;
  }
  const char* first = s_.data() + start;
  const char* last = s_.data() + pos_;
  if (!is_float) {
    // Integers that do not fit 64 bits are read as floats, as the value parser does.
    if (!neg) {
      // Unsigned from_chars is used only without a sign. A value such as 18446744073709551616
      // (2^64) gives result_out_of_range and falls through to the double path.
      auto r = std::from_chars(first, last, n.u);
      if (r.ec == std::errc() && r.ptr == last) {
        n.kind = NumKind::Unsigned;
        return true;
      }
    } else {
      auto r = std::from_chars(first, last, n.i);
      if (r.ec == std::errc() && r.ptr == last) {
        n.kind = NumKind::Signed;
        return true;
      }
    }
  }
  // This handles fractions, exponents and integers too large for 64 bits.
  auto r = std::from_chars(first, last, n.d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when out of range; strtod tells overflow
    // (refused, as the value parser refuses it) from underflow (reads as zero).
    const std::string copy(first, last);
    // For example, "1e400" becomes infinity and is refused, while "1e-400" becomes a value near
    // zero and is accepted.
    n.d = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(n.d)) return syntax("number overflow");
  } else if (r.ec != std::errc() || r.ptr != last) {
    return syntax("invalid number");
  }
  n.kind = NumKind::Float;
  return true;
}

// When the value is not a string, the error names what was found instead, through wrong_type.
bool Reader::string(std::string_view at, std::string& out) {
  if (!ok()) return false;
  ws();
  if (pos_ < s_.size() && s_[pos_] == '"') {
    out.clear();
    return raw_string(out);
  }
  return wrong_type(at, "a string");
}

bool Reader::u32(std::string_view at, std::uint32_t& out) {
  if (!ok()) return false;
  ws();
  if (pos_ < s_.size() && (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9'))) {
    const std::size_t start = pos_;
    Number n;
    if (!number(n)) return false;
    // 4294967296 exceeds the u32 maximum and fails with an "invalid value" message that quotes the
    // literal text.
    if (n.kind == NumKind::Unsigned && n.u <= std::numeric_limits<std::uint32_t>::max()) {
      out = static_cast<std::uint32_t>(n.u);
      return true;
    }
    // Negative integers (Signed) get the same "invalid value" message, e.g. for "-1".
    if (n.kind != NumKind::Float) {
      return fail(json::JsonError{"invalid value: integer `" + std::string(s_.substr(start, pos_ - start)) +
                                  "`, expected u32 at `" + std::string(at) + "`"});
    }
    // A float rewinds the cursor so that wrong_type re-parses it and reports "floating point".
    pos_ = start;
  }
  return wrong_type(at, "u32");
}

bool Reader::i64(std::string_view at, std::int64_t& out) {
  if (!ok()) return false;
  ws();
  if (pos_ < s_.size() && (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9'))) {
    const std::size_t start = pos_;
    Number n;
    if (!number(n)) return false;
    // Signed only comes from a numeral with a minus sign, so it always fits.
    if (n.kind == NumKind::Signed) {
      out = n.i;
      return true;
    }
    if (n.kind == NumKind::Unsigned) {
      // Values above INT64_MAX, such as 9223372036854775808, are refused with an "invalid value"
      // message.
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(n.u);
        return true;
      }
      return fail(json::JsonError{"invalid value: integer `" + std::to_string(n.u) + "`, expected i64 at `" +
                                  std::string(at) + "`"});
    }
    // A float rewinds the cursor so that wrong_type can describe it.
    pos_ = start;
  }
  return wrong_type(at, "i64");
}

bool Reader::f32(std::string_view at, float& out) {
  if (!ok()) return false;
  ws();
  if (pos_ < s_.size() && (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9'))) {
    Number n;
    if (!number(n)) return false;
    // Each number kind is narrowed to float with a plain cast; no range check is made.
    switch (n.kind) {
      case NumKind::Unsigned: out = static_cast<float>(n.u); break;
      case NumKind::Signed: out = static_cast<float>(n.i); break;
      case NumKind::Float: out = static_cast<float>(n.d); break;
    }
    return true;
  }
  return wrong_type(at, "f32");
}

// Trace for "[1,{}]": '[' is pushed, 1 is read, ',' breaks to the next value, "{}" is a complete
// empty value, ']' pops, and the empty stack returns true.
bool Reader::skip() {
  if (!ok()) return false;
  std::string stack;  // '{' or '[' per open container
  while (true) {
    // A value is expected here.
    ws();
    if (pos_ >= s_.size()) return syntax("expected a value");
    const char c = s_[pos_];
    bool opened = false;
    if (c == '{' || c == '[') {
      ++pos_;
      ws();
      // An empty container is a complete value at once and is never pushed.
      if (consume(c == '{' ? '}' : ']')) {
        // empty container: a complete value
      } else {
        // Checked before the push, so the depth never exceeds json::kMaxDepth.
        if (stack.size() >= json::kMaxDepth) return syntax("nesting too deep");
        stack.push_back(c);
        opened = true;
        // The first key and colon of a new object are read here, so the top of the loop always
        // expects a value.
        if (c == '{') {
          if (!key()) return false;
          ws();
          if (!consume(':')) return syntax("expected ':'");
        }
      }
    } else if (c == '"') {
      // The skipped text is discarded, so a reused buffer avoids allocating for each string.
      scratch_.clear();
      if (!raw_string(scratch_)) return false;
    } else if (c == 't') {
      if (!literal("true")) return false;
    } else if (c == 'f') {
      if (!literal("false")) return false;
    } else if (c == 'n') {
      if (!literal("null")) return false;
    } else {
      // Anything else goes to number(), which reports "invalid number" when the text is not a
      // numeral.
      Number n;
      if (!number(n)) return false;
    }
    // A container that was just opened goes back to the top of the loop to read its first value.
    if (opened) continue;
    // After a complete value: close containers or move to the next element.
    while (true) {
      // An empty stack after a complete value means the top-level value is done.
      if (stack.empty()) return true;
      ws();
      if (consume(',')) {
        if (stack.back() == '{') {
          ws();
          if (!key()) return false;
          ws();
          if (!consume(':')) return syntax("expected ':'");
        }
        break;
      }
      // Closing a container completes a value of its parent, so the loop goes on to check the
      // parent's separator.
      if (consume(stack.back() == '{' ? '}' : ']')) {
        stack.pop_back();
        continue;
      }
      return syntax(stack.back() == '{' ? "expected ',' or '}'" : "expected ',' or ']'");
    }
  }
}

bool Reader::finish() {
  if (!ok()) return false;
  ws();
  // Any byte other than whitespace after the value fails, e.g. the "12" left over from "012".
  if (pos_ != s_.size()) return syntax("unexpected content after the document");
  return true;
}

}  // namespace corvane::types::wire
