#include "quote.hpp"

#include <cstdio>

#include "corvane/text/unicode.hpp"

namespace corvane::py {

std::string debug_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const char32_t cp = text::decode_utf8(s, pos);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      // Appends the exact bytes decode_utf8 consumed between at and pos, not a re-encoding of cp.
      out.append(s.substr(at, pos - at));
    }
  }
  out += '"';
  return out;
}

}  // namespace corvane::py
