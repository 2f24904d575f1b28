// TEMPORARY: stand-ins until corvane::text Unicode services land on main.
#pragma once
#include <string>
#include <string_view>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace corvane::prompts::uni {

// ASCII bytes are returned directly. Other bytes go through ICU U8_NEXT, which advances off past
// the sequence and sets len to the bytes consumed. An ill-formed sequence gives a negative value,
// which becomes U+FFFD.
inline char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) { len = 1; return c; }
  int32_t off = static_cast<int32_t>(i);
  UChar32 cp;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), off, static_cast<int32_t>(s.size()), cp);
  len = static_cast<std::size_t>(off) - i;
  return cp < 0 ? 0xFFFD : static_cast<char32_t>(cp);
}
inline bool is_ws(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 9 && c <= 13);
  // Non-ASCII code points are checked against ICU's White_Space property.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
// ASCII text is case-mapped in place. Other text goes to UTF-16, is case-mapped with the root
// locale "", and comes back to UTF-8. Each ICU step is a sizing call followed by the real call.
// Full case mapping can change the length, for example "ß" upper-cased becomes "SS".
inline std::string map_case(std::string_view s, bool up) {
  bool ascii = true;
  for (unsigned char c : s) if (c >= 0x80) { ascii = false; break; }
  std::string out(s);
  if (ascii) {
    for (auto& ch : out) {
      if (up && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      if (!up && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
    return out;
  }
  UErrorCode e = U_ZERO_ERROR;
  int32_t n16 = 0;
  u_strFromUTF8(nullptr, 0, &n16, s.data(), static_cast<int32_t>(s.size()), &e);
  // The sizing call leaves a buffer-overflow error in e, and ICU functions do nothing when given
  // an error code that already shows failure. So e is reset before every call.
  e = U_ZERO_ERROR;
  std::u16string a(static_cast<std::size_t>(n16), u'\0');
  u_strFromUTF8(a.data(), n16, &n16, s.data(), static_cast<int32_t>(s.size()), &e);
  e = U_ZERO_ERROR;
  int32_t m = up ? u_strToUpper(nullptr, 0, a.data(), n16, "", &e) : u_strToLower(nullptr, 0, a.data(), n16, "", &e);
  e = U_ZERO_ERROR;
  std::u16string b(static_cast<std::size_t>(m), u'\0');
  if (up) u_strToUpper(b.data(), m, a.data(), n16, "", &e); else u_strToLower(b.data(), m, a.data(), n16, "", &e);
  e = U_ZERO_ERROR;
  int32_t n8 = 0;
  u_strToUTF8(nullptr, 0, &n8, b.data(), m, &e);
  e = U_ZERO_ERROR;
  out.assign(static_cast<std::size_t>(n8), '\0');
  u_strToUTF8(out.data(), n8, &n8, b.data(), m, &e);
  return out;
}
inline std::string to_upper(std::string_view s) { return map_case(s, true); }
inline std::string to_lower(std::string_view s) { return map_case(s, false); }

}  // namespace corvane::prompts::uni
