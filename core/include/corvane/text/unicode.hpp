// Unicode services over UTF-8 text: code point decoding, the character properties
// the library's text rules are written in (White_Space, alphabetic, numeric), full
// case mapping (one character may become several: "ß" upper-cases to "SS") and
// sentence segmentation by the default Unicode sentence-boundary rules.
//
// Pure ASCII input takes fast paths that never touch the Unicode tables. Invalid
// UTF-8 bytes decode as U+FFFD one byte at a time, so no input makes these
// functions fail, and every offset they return lies on a character boundary of a
// valid text.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::text {

// The code point starting at byte `pos`; advances `pos` past it.
char32_t decode_utf8(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

bool is_white_space(char32_t cp);  // the Unicode White_Space property
bool is_alphabetic(char32_t cp);   // the Unicode Alphabetic property
bool is_numeric(char32_t cp);      // general category Nd, Nl or No
inline bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

// Full, context-sensitive case mappings of the root locale (final sigma included).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// Without leading and/or trailing White_Space characters.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// The pieces between runs of White_Space, empty pieces dropped.
std::vector<std::string_view> split_whitespace(std::string_view s);

// Sentence boundaries as byte offsets, ascending: 0 first and s.size() last (just
// {0} for an empty text). Sentence i is [b[i], b[i+1]).
std::vector<std::size_t> sentence_boundaries(std::string_view s);

}  // namespace corvane::text
