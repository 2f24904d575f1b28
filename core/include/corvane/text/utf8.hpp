// UTF-8 helpers shared by every subsystem that cuts or measures text.
//
// Texts are UTF-8 and sizes are bytes unless a caller says otherwise; every cut must
// land on a character boundary so that no operation of the library ever produces an
// invalid string.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::text {

// True when `pos` (a byte offset, at most s.size()) starts a character or is the end.
inline bool is_char_boundary(std::string_view s, std::size_t pos) {
  if (pos == 0 || pos >= s.size()) return pos <= s.size();
  return (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

// Largest character boundary that is <= pos (pos is clamped to the size).
inline std::size_t floor_char_boundary(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  while (pos > 0 && !is_char_boundary(s, pos)) --pos;
  return pos;
}

// Shortened display form used by __repr__ texts: unchanged when at most
// kTruncateBytes bytes, otherwise the first kTruncateBytes bytes (moved back to the
// start of a character cut in two) followed by "...".
inline constexpr std::size_t kTruncateBytes = 50;
std::string truncate_str(std::string_view s);

}  // namespace corvane::text
