/*
 * Provides UTF-8 text helpers: decoding and encoding one code point, classifying code points, case
 * mapping, trimming, splitting on whitespace and finding sentence boundaries. ASCII input takes
 * hand-written fast paths, and other code points go to ICU for properties, case maps and sentence
 * breaks. Decoding never stops on bad bytes: decode_utf8 yields U+FFFD and steps one byte, and
 * decode_before does the same backwards, so the trimming and splitting loops always make progress.
 * Returned string_views point into the caller's text and are valid only while that text is.
 */
#include "corvane/text/unicode.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

namespace corvane::text {

namespace {

inline bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Space plus the bytes 0x09 to 0x0D, which are tab, line feed, vertical tab, form feed and
// carriage return.
inline bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The last code point ending at `end` (> 0); sets `start` to where it begins.
char32_t decode_before(std::string_view s, std::size_t end, std::size_t& start) {
  start = end - 1;
  // A code point spans at most four bytes, so the walk back over continuation bytes stops at
  // end-4.
  const std::size_t floor = end >= 4 ? end - 4 : 0;
  while (start > floor && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t pos = start;
  // Decoding forward from the found start must end exactly at `end`; e.g. for E2 82 AC with end=3,
  // start walks back to 0 and decoding consumes 3 bytes, giving U+20AC.
  const char32_t cp = decode_utf8(s, pos);
  if (pos != end) {  // a stray continuation byte: count it alone
    start = end - 1;
    return 0xFFFD;
  }
  return cp;
}

using CaseFn = void (*)(const char*, uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*, UErrorCode&);

std::string map_case(std::string_view s, CaseFn fn) {
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode err = U_ZERO_ERROR;
  // Passes an empty locale ID with options 0 and no edits record, so ICU applies its root-locale
  // default mapping.
  fn("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, err);
  // On failure the input comes back unchanged rather than a partial result.
  if (U_FAILURE(err)) return std::string(s);
  return out;
}

}  // namespace

char32_t decode_utf8(std::string_view s, std::size_t& pos) {
  // Precondition: pos < s.size(), because s[pos] is read without a check.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte's high bits give the length, and `min` is the smallest code point that length
  // may encode, so overlong forms fail below; e.g. C0 80 decodes to 0, which is below 0x80, and
  // gives U+FFFD.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte or F8..FF in lead position is replaced, and pos moves one byte so the
    // caller resumes at the next byte.
    ++pos;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text is also replaced one byte at a time.
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Surrogates and values above U+10FFFF are rejected; e.g. ED A0 80 decodes to 0xD800 and gives
  // U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

// Writes bytes without validating cp, so the caller must pass a value that decode_utf8 could have
// produced.
void append_utf8(std::string& out, char32_t cp) {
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

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return ascii_space(static_cast<unsigned char>(cp));
  // Uses ICU's White_Space property, so for example U+00A0 and U+0085 count as whitespace.
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool is_alphabetic(char32_t cp) {
  // OR-ing 0x20 folds 'A'..'Z' onto 'a'..'z', so one range test covers both cases; e.g. 'A' (0x41)
  // becomes 0x61.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  // Any number category counts, so letter numbers (such as Roman numerals) and other numbers (such
  // as superscript digits) qualify, not just decimal digits.
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string to_lower(std::string_view s) {
  // ASCII-only text is mapped byte by byte; ICU is needed only when some byte is 0x80 or above,
  // since case mapping can then change the length (e.g. 'ß' uppercases to "SS").
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  return map_case(s, icu::CaseMap::utf8ToLower);
}

std::string to_upper(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
  }
  return map_case(s, icu::CaseMap::utf8ToUpper);
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    // An invalid byte decodes to U+FFFD, which is not whitespace, so trimming stops there.
    if (!is_white_space(decode_utf8(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = 0;
    // decode_before reports where the last code point starts, and `end` moves back to that byte.
    if (!is_white_space(decode_before(s, end, start))) break;
    end = start;
  }
  return s.substr(0, end);
}

// trim_end works on the view that trim_start already shortened.
std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::size_t word = std::string_view::npos;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const auto b = static_cast<unsigned char>(s[pos]);
    // ASCII bytes are tested directly and advance pos by one; other bytes are decoded, and
    // decode_utf8 advances pos itself. E.g. "a", U+00A0, "b" splits into "a" and "b".
    const bool space = b < 0x80 ? (++pos, ascii_space(b)) : is_white_space(decode_utf8(s, pos));
    if (space) {
      // A word ends at the first byte of the whitespace after it, and runs of whitespace produce
      // no empty words.
      if (word != std::string_view::npos) out.push_back(s.substr(word, at - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = at;
    }
  }
  if (word != std::string_view::npos) out.push_back(s.substr(word));
  return out;
}

std::vector<std::size_t> sentence_boundaries(std::string_view s) {
  // The result always starts with 0; for non-empty text it always ends with s.size(), and for
  // empty text it is just {0}.
  std::vector<std::size_t> out{0};
  if (s.empty()) return out;
  // Creating a break iterator loads its rules; each thread clones one prototype.
  thread_local std::unique_ptr<icu::BreakIterator> iter = [] {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), err));
    if (U_FAILURE(err)) it.reset();
    return it;
  }();
  UErrorCode err = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &err);
  // If either the iterator or the text can't be set up, the whole text counts as one sentence: {0,
  // s.size()}.
  if (!iter || U_FAILURE(err)) {
    utext_close(ut);
    out.push_back(s.size());
    return out;
  }
  iter->setText(ut, err);
  if (U_SUCCESS(err)) {
    // Offsets of a UTF-8 text are byte offsets; ICU reports boundaries on character
    // starts only.
    for (int32_t b = iter->next(); b != icu::BreakIterator::DONE; b = iter->next()) {
      // Only strictly increasing offsets are kept, so a boundary equal to the previous one (such
      // as 0) is not added twice.
      if (static_cast<std::size_t>(b) > out.back()) out.push_back(static_cast<std::size_t>(b));
    }
  }
  // The iterator keeps a pointer to the text: detach it before the text goes away.
  UText empty = UTEXT_INITIALIZER;
  UErrorCode err2 = U_ZERO_ERROR;
  utext_openUTF8(&empty, "", 0, &err2);
  iter->setText(&empty, err2);
  utext_close(&empty);
  utext_close(ut);
  // Makes the text end the last boundary even when setText failed and no boundaries were
  // collected.
  if (out.back() != s.size()) out.push_back(s.size());
  return out;
}

}  // namespace corvane::text
