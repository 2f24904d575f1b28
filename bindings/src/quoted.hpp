// Double-quoted texts for __repr__: `"..."` with backslash escapes for a double quote,
// a backslash, \n, \r and \t, and \u{hex} for every other control character, so a
// repr always stays on one line and shows exactly what the text holds.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace corvane::py {

inline std::string double_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned cp = c;
    std::size_t n = 1;
    // C1 controls (U+0080..U+009F) are encoded as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      cp = static_cast<unsigned char>(s[i + 1]);
      n = 2;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
          out += buf;
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n - 1;
  }
  out += '"';
  return out;
}

}  // namespace corvane::py
