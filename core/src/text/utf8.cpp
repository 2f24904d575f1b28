/*
 * Text longer than kTruncateBytes is cut at floor_char_boundary's offset and gets "..."; shorter
 * text is copied unchanged.
 */
#include "corvane/text/utf8.hpp"

namespace corvane::text {

std::string truncate_str(std::string_view s) {
  if (s.size() <= kTruncateBytes) return std::string(s);
  std::string out(s.substr(0, floor_char_boundary(s, kTruncateBytes)));
  out += "...";
  return out;
}

}  // namespace corvane::text
