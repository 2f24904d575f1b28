/*
 * Renders prompt templates that contain plain {{name}} placeholders and filtered {{ name | filter
 * }} placeholders. Each template text is compiled once into a shared Compiled plan of literal
 * spans and placeholders. When the text holds any filtered placeholder, rendering substitutes and
 * filters those first and then rescans the result for plain placeholders, so inserted values can
 * carry placeholders of their own; otherwise it uses the plain placeholders found in advance.
 * Values come from the caller's variables first and then from the template's defaults. Strict
 * templates check every listed name up front and keep unresolved plain placeholders as "{{ name
 * }}", while lenient templates drop them.
 */
#include "corvane/prompts/template.hpp"

#include <charconv>
#include <cstring>

#include "corvane/text/utf8.hpp"
#include "corvane/text/unicode.hpp"

namespace corvane::prompts {

// For a kind outside the two cases, only the bare name is returned.
std::string TemplateError::display() const {
  switch (kind) {
    case Kind::NotFound: return "Template not found: " + name;
    case Kind::MissingVariable: return "Missing required variable: " + name;
  }
  return name;
}

namespace {

constexpr std::size_t npos = std::string_view::npos;

// ASCII bytes are tested directly against space and the controls 9 to 13. Any other byte is
// decoded as one code point, len is set to the number of bytes that code point used, and the
// result of text::is_white_space is returned.
bool is_ws_at(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c == ' ' || (c >= 9 && c <= 13);
  }
  std::size_t pos = i;
  bool ws = text::is_white_space(text::decode_utf8(s, pos));
  len = pos - i;
  return ws;
}

using text::trim;

// End of the run of characters satisfying `pred` that starts at a byte offset.
// Every scan of the template asks for run ends at offsets that never decrease, so
// a cursor that remembers the last run makes the whole scan linear: a byte is
// examined at most once per cursor, even for texts like "{{{{{{..." where every
// position starts a candidate placeholder.
template <class Pred>
class RunCursor {
 public:
  RunCursor(std::string_view s, Pred pred) : s_(s), pred_(pred) {}
  std::size_t end_from(std::size_t i) {
    // An offset inside the last run, up to its end, reuses that run's end. For example, in
    // "{{ab}}" the not_close run from offset 2 ends at 4, and a later query from 3 returns 4
    // without a rescan.
    if (valid_ && i >= from_ && i <= end_) return end_;
    std::size_t j = i;
    std::size_t len = 0;
    while (j < s_.size() && pred_(s_, j, len)) j += len;
    from_ = i;
    end_ = j;
    valid_ = true;
    return j;
  }

 private:
  std::string_view s_;
  Pred pred_;
  std::size_t from_ = 0, end_ = 0;
  bool valid_ = false;
};

// Deduces Pred, so each call site can pass a function or a lambda.
template <class Pred>
RunCursor<Pred> cursor(std::string_view s, Pred p) { return RunCursor<Pred>(s, p); }

// Whitespace.
bool ws_pred(std::string_view s, std::size_t i, std::size_t& len) { return is_ws_at(s, i, len); }
// Anything but "}" (the inside of a listed or filtered placeholder).
bool not_close(std::string_view s, std::size_t i, std::size_t& len) { len = 1; return s[i] != '}'; }
// Anything but "|" and "}" (the inside of a plain placeholder).
bool not_bar_close(std::string_view s, std::size_t i, std::size_t& len) {
  // Steps one byte at a time, which is enough because "}" and "|" are single ASCII bytes and never
  // occur inside a multibyte character.
  len = 1;
  return s[i] != '}' && s[i] != '|';
}
// A filtered placeholder's name: no "|", "}" or whitespace.
bool name_pred(std::string_view s, std::size_t i, std::size_t& len) {
  char c = s[i];
  // "|" and "}" end the name. Any other character ends it only if it is whitespace, and in that
  // case len covers the whole code point.
  if (c == '|' || c == '}') { len = 1; return false; }
  return !is_ws_at(s, i, len);
}

// True when r points at a "}}", which needs a second byte after r.
bool closes_at(std::string_view s, std::size_t r) { return r + 1 < s.size() && s[r] == '}' && s[r + 1] == '}'; }

// Next "{{" at or after `from`, or npos.
std::size_t next_open(std::string_view s, std::size_t from) {
  while (from + 1 < s.size()) {
    // The search leaves out the final byte, because a "{" there has no byte after it and cannot
    // begin "{{".
    const void* hit = std::memchr(s.data() + from, '{', s.size() - from - 1);
    if (!hit) return npos;
    std::size_t p = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    if (s[p + 1] == '{') return p;
    from = p + 2;  // s[p+1] is not "{", so no placeholder starts there either
  }
  return npos;
}

// Every `{{inside}}` whose inside is non-empty and holds no "}": calls
// on_match(begin, end, inside) left to right, matches never overlapping.
template <class F>
void scan_listing(std::string_view s, F on_match) {
  // For example, "{{}}" is skipped because its inside is empty, and "{{ a | b }}" is listed with
  // the inside " a | b ".
  auto inside = cursor(s, not_close);
  std::size_t p = 0;
  while ((p = next_open(s, p)) != npos) {
    std::size_t start = p + 2;
    std::size_t r = inside.end_from(start);
    if (r > start && closes_at(s, r)) {
      on_match(p, r + 2, s.substr(start, r - start));
      p = r + 2;
    } else {
      // A failed candidate moves forward by only one byte, so a "{{" that starts one byte later is
      // still tried.
      ++p;
    }
  }
}

// Code point boundaries are taken from the lead bytes; the texts come from Python
// strings, so they are valid UTF-8.
std::size_t char_len_at(std::string_view s, std::size_t i) {
  // Reads the sequence length from the lead byte and cuts it at the end of the text, so a
  // truncated sequence never reads past the end.
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(n, s.size() - i);
}

// Strips every repeat of c from both ends, not just one matching pair.
std::string_view strip_chars(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}
// Double quotes are stripped first and single quotes second, so "'x'" wrapped in double quotes
// becomes x. Unmatched quotes such as 'x are stripped as well.
std::string_view unquote(std::string_view s) { return strip_chars(strip_chars(s, '"'), '\''); }

// Matches head followed by text and a final ")", and sets inner to the text between them. For
// example, "truncate(5)" with head "truncate(" gives "5".
bool parenthesised(std::string_view f, std::string_view head, std::string_view& inner) {
  if (f.size() < head.size() + 1 || f.substr(0, head.size()) != head || f.back() != ')') return false;
  inner = f.substr(head.size(), f.size() - head.size() - 1);
  return true;
}

// An unsigned decimal with an optional leading "+", digits only, at most 64 bits.
std::optional<std::uint64_t> read_count(std::string_view t) {
  // The "+" is removed by hand because from_chars does not accept it.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (char c : t) if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  // A value that overflows 64 bits makes from_chars report result_out_of_range, and that gives
  // nullopt.
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

// Every non-overlapping occurrence of `needle` (non-empty) replaced, scanning left to
// right. Knuth-Morris-Pratt, so a hostile value and search text cannot make it
// quadratic.
std::string replace_all(std::string_view hay, std::string_view needle, std::string_view with) {
  // fail[i] is the length of the longest proper prefix of needle that is also a suffix of needle
  // up to i, which is the usual KMP failure table.
  std::vector<std::size_t> fail(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = fail[k - 1];
    if (needle[i] == needle[k]) ++k;
    fail[i] = k;
  }
  std::string out;
  out.reserve(hay.size());
  std::size_t copied = 0;
  for (std::size_t i = 0, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = fail[k - 1];
    if (hay[i] == needle[k]) ++k;
    if (k == needle.size()) {
      std::size_t start = i + 1 - needle.size();
      out.append(hay.substr(copied, start - copied));
      out.append(with);
      copied = i + 1;
      // For example, replacing "aa" in "aaa" with "b" gives "ba", because the final "a" cannot
      // start a second match.
      k = 0;  // non-overlapping: start afresh after the occurrence
    }
  }
  out.append(hay.substr(copied));
  return out;
}

// Whitespace runs become single spaces and leading or trailing whitespace is dropped. The first
// character of each word is upper-cased and the rest lower-cased, so "  hELLO   wORLD " becomes
// "Hello World".
std::string title_case(std::string_view v) {
  std::string out;
  std::size_t i = 0, len = 0;
  while (i < v.size()) {
    while (i < v.size() && is_ws_at(v, i, len)) i += len;
    if (i >= v.size()) break;
    std::size_t w = i;
    while (i < v.size() && !is_ws_at(v, i, len)) i += len;
    if (!out.empty()) out += ' ';
    std::size_t first = char_len_at(v, w);
    out += text::to_upper(v.substr(w, first));
    out += text::to_lower(v.substr(w + first, i - w - first));
  }
  return out;
}

// Counts runs of non-whitespace, with whitespace decided by Unicode White_Space, so "a  b\n" gives
// 2.
std::size_t word_count(std::string_view v) {
  std::size_t n = 0, i = 0, len = 0;
  while (i < v.size()) {
    while (i < v.size() && is_ws_at(v, i, len)) i += len;
    if (i >= v.size()) break;
    ++n;
    while (i < v.size() && !is_ws_at(v, i, len)) i += len;
  }
  return n;
}

// Only a is lower-cased, because b is always an entry from the lower-case name table.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != b[i]) return false;
  }
  return true;
}

enum class Named { None, Upper, Lower, Title, Capitalize, Trim, Length, WordCount, First, Last, Reverse };

// Filter names are matched case-insensitively, and several names map to the same filter, such as
// "strip" to Trim.
Named named_filter(std::string_view filter) {
  static constexpr std::pair<std::string_view, Named> kNames[] = {
      {"upper", Named::Upper},     {"uppercase", Named::Upper},       {"lower", Named::Lower},
      {"lowercase", Named::Lower}, {"title", Named::Title},           {"capitalize", Named::Capitalize},
      {"trim", Named::Trim},       {"strip", Named::Trim},            {"length", Named::Length},
      {"wordcount", Named::WordCount}, {"first", Named::First},       {"last", Named::Last},
      {"reverse", Named::Reverse},
  };
  bool ascii = true;
  for (unsigned char c : filter) if (c >= 0x80) { ascii = false; break; }
  if (ascii) {
    for (auto& [name, kind] : kNames) if (ascii_iequals(filter, name)) return kind;
    return Named::None;
  }
  // A non-ASCII filter can still lower-case to a name (the Kelvin sign becomes "k").
  std::string k = text::to_lower(filter);
  for (auto& [name, kind] : kNames) if (k == name) return kind;
  return Named::None;
}

}  // namespace

// Named filters are checked first. After them come the argument filters truncate, replace and
// default, whose heads must be lower case. Any other filter leaves the value unchanged.
std::string apply_filter(std::string_view filter, std::string value) {
  switch (named_filter(filter)) {
    case Named::Upper: return text::to_upper(value);
    case Named::Lower: return text::to_lower(value);
    case Named::Title: return title_case(value);
    case Named::Capitalize: {
      if (value.empty()) return value;
      std::size_t first = char_len_at(value, 0);
      std::string out = text::to_upper(std::string_view(value).substr(0, first));
      out.append(value, first, npos);
      return out;
    }
    case Named::Trim: return std::string(trim(value));
    // Counts bytes, not characters, so "é" gives "2".
    case Named::Length: return std::to_string(value.size());
    case Named::WordCount: return std::to_string(word_count(value));
    case Named::First: return value.empty() ? std::string() : value.substr(0, char_len_at(value, 0));
    case Named::Last: {
      if (value.empty()) return value;
      // Starts at the character boundary at or before the final byte, so the last whole character
      // is kept.
      return value.substr(text::floor_char_boundary(value, value.size() - 1));
    }
    // Reverses whole characters, not bytes, by copying each character from the front of the value
    // into the back of out. For example, "aé" becomes "éa".
    case Named::Reverse: {
      std::string out(value.size(), '\0');
      std::size_t i = 0, o = value.size();
      while (i < value.size()) {
        std::size_t n = char_len_at(value, i);
        o -= n;
        std::memcpy(out.data() + o, value.data() + i, n);
        i += n;
      }
      return out;
    }
    case Named::None: break;
  }
  std::string_view inner;
  if (parenthesised(filter, "truncate(", inner)) {
    auto n = read_count(trim(inner));
    // A count that is missing or not a number leaves the value unchanged. So does a count at least
    // as large as the value, and no "..." is added. The count is in bytes, so truncate(3) on
    // "abcdef" gives "abc...".
    if (!n || *n >= value.size()) return value;
    // A cut inside a character moves back to that character's start.
    value.resize(text::floor_char_boundary(value, static_cast<std::size_t>(*n)));
    value += "...";
    return value;
  }
  if (parenthesised(filter, "replace(", inner)) {
    std::size_t comma = inner.find(',');
    // Exactly one comma is required, so neither the search text nor the replacement can contain a
    // comma.
    if (comma == npos || inner.find(',', comma + 1) != npos) return value;
    std::string_view from = unquote(trim(inner.substr(0, comma)));
    std::string_view to = unquote(trim(inner.substr(comma + 1)));
    if (!from.empty()) return replace_all(value, from, to);
    // An empty search text matches before every character and at the end.
    std::string out;
    // For example, replace('', '-') on "ab" gives "-a-b-", with the replacement inserted between
    // characters rather than between bytes.
    out.reserve(value.size() + (value.size() + 1) * to.size());
    for (std::size_t i = 0; i < value.size();) {
      std::size_t n = char_len_at(value, i);
      out.append(to);
      out.append(value, i, n);
      i += n;
    }
    out.append(to);
    return out;
  }
  if (parenthesised(filter, "default(", inner)) {
    // Applies only to an empty value. The argument is unquoted but not trimmed, unlike the
    // arguments of truncate and replace.
    if (!value.empty()) return value;
    return std::string(unquote(inner));
  }
  return value;
}

namespace {

// Two lookup_var overloads let find_value and validation work the same way over either kind of
// variable set.
std::optional<std::string_view> lookup_var(const TextMap& vars, std::string_view name) {
  if (auto it = vars.find(name); it != vars.end()) return std::string_view(it->second);
  return std::nullopt;
}
std::optional<std::string_view> lookup_var(const VariableViews& vars, std::string_view name) {
  if (const std::string_view* v = vars.find(name)) return *v;
  return std::nullopt;
}

// A caller's variable takes precedence over a default of the same name.
template <class Vars>
std::optional<std::string_view> find_value(const Vars& vars, const TextMap& defaults, std::string_view name) {
  if (auto v = lookup_var(vars, name)) return v;
  if (defaults.empty()) return std::nullopt;
  if (auto it = defaults.find(name); it != defaults.end()) return std::string_view(it->second);
  return std::nullopt;
}

// `{{ name | filter }}` where the name holds no whitespace, "|" or "}": calls
// on_match(begin, end, name, filter) left to right.
template <class F>
void scan_filtered(std::string_view s, F on_match) {
  // Four separate cursors are used because the offsets asked of each one grow monotonically only
  // within its own role. Sharing one cursor across roles would break the reuse that keeps the scan
  // linear.
  if (s.find('|') == npos) return;  // no filter anywhere
  auto ws_open = cursor(s, [](std::string_view t, std::size_t i, std::size_t& len) { return ws_pred(t, i, len); });
  auto name = cursor(s, [](std::string_view t, std::size_t i, std::size_t& len) { return name_pred(t, i, len); });
  auto ws_name = cursor(s, [](std::string_view t, std::size_t i, std::size_t& len) { return ws_pred(t, i, len); });
  auto inside = cursor(s, [](std::string_view t, std::size_t i, std::size_t& len) { return not_close(t, i, len); });
  std::size_t p = 0;
  while ((p = next_open(s, p)) != npos) {
    // For example, in "{{ user | upper }}" the name starts at a=3 and ends at b=7, the "|" is at
    // c=8, and the filter "upper" is trimmed from offsets 9 to 16.
    std::size_t a = ws_open.end_from(p + 2);
    std::size_t b = name.end_from(a);
    std::size_t c = b > a ? ws_name.end_from(b) : b;
    // An empty name, or no "|" after the name, means this is not a filtered placeholder, and the
    // scan moves on one byte.
    if (b == a || c >= s.size() || s[c] != '|') { ++p; continue; }
    std::size_t r = inside.end_from(c + 1);
    if (r == c + 1 || !closes_at(s, r)) { ++p; continue; }
    on_match(p, r + 2, s.substr(a, b - a), trim(s.substr(c + 1, r - c - 1)));
    p = r + 2;
  }
}

// `{{ name }}`, the name holding no "|" or "}": calls on_match(begin, end, name).
template <class F>
void scan_plain(std::string_view s, F on_match) {
  // A name holding "|" is never plain, so in a text with no filtered match, something like "{{
  // |x}}" stays literal.
  auto inside = cursor(s, [](std::string_view t, std::size_t i, std::size_t& len) { return not_bar_close(t, i, len); });
  std::size_t p = 0;
  while ((p = next_open(s, p)) != npos) {
    std::size_t start = p + 2;
    std::size_t q = inside.end_from(start);
    if (q == start || !closes_at(s, q)) { ++p; continue; }
    on_match(p, q + 2, trim(s.substr(start, q - start)));
    p = q + 2;
  }
}

template <class Vars>
void append_plain(std::string& out, std::string_view name, const Vars& vars, const TextMap& defaults, bool strict) {
  // In a lenient template an unresolved name produces nothing, while a strict one writes it back
  // with single spaces inside the braces.
  if (auto v = find_value(vars, defaults, name)) {
    out.append(*v);
  } else if (strict) {
    out.append("{{ ").append(name).append(" }}");
  }
}

}  // namespace

// Built once per template text and shared through a shared_ptr to const. Its offsets index the
// template text it was built from.
struct PromptTemplate::Compiled {
  struct Placeholder {
    std::size_t literal_begin, literal_end;  // the text copied before the placeholder
    std::string name;
    // Holds the trimmed text after the "|".
    std::string filter;  // filtered placeholders only
  };
  // Pass 1 over the text. When it finds nothing, pass 2 runs over the text itself
  // and its placeholders are known in advance too.
  std::vector<Placeholder> filtered;
  std::vector<Placeholder> plain;  // only when `filtered` is empty
  std::size_t tail = 0;            // start of the text after the last placeholder
  // Holds each trimmed inside of a "{{...}}", filter included, for example "name | upper".
  std::vector<std::string> entries;   // variables()
  // Each required name is its listed entry cut at the first "|" and trimmed, so "name | upper"
  // requires "name".
  std::vector<std::string> required;  // the names validation looks up

  // copied holds the end of the last match, so every placeholder records the literal text between
  // the previous match and itself.
  explicit Compiled(std::string_view s) {
    std::size_t copied = 0;
    scan_filtered(s, [&](std::size_t b, std::size_t e, std::string_view name, std::string_view filter) {
      filtered.push_back({copied, b, std::string(name), std::string(filter)});
      copied = e;
    });
    if (filtered.empty()) {
      scan_plain(s, [&](std::size_t b, std::size_t e, std::string_view name) {
        plain.push_back({copied, b, std::string(name), {}});
        copied = e;
      });
    }
    tail = copied;
    // The listing runs whichever pass was chosen, and it accepts any inside without "}", which is
    // broader than either placeholder form.
    scan_listing(s, [&](std::size_t, std::size_t, std::string_view inside) {
      std::string_view entry = trim(inside);
      entries.emplace_back(entry);
      required.emplace_back(trim(entry.substr(0, entry.find('|'))));
    });
  }
};

// Checks the names in listing order and reports only the first one found in neither the variables
// nor the defaults.
template <class Vars>
Result<void, TemplateError> validate_template(const PromptTemplate& t, const Vars& vars) {
  for (const auto& name : t.compiled_->required) {
    if (!find_value(vars, t.defaults_, name)) return TemplateError{TemplateError::Kind::MissingVariable, name};
  }
  return {};
}

// Strict templates are validated before any output is produced, so a missing variable gives an
// error rather than partial text.
template <class Vars>
Result<std::string, TemplateError> render_template(const PromptTemplate& t, const Vars& vars) {
  if (t.strict_) {
    auto ok = validate_template(t, vars);
    if (!ok) return std::move(ok).error();
  }
  const PromptTemplate::Compiled& c = *t.compiled_;
  std::string_view s = t.template_;
  std::string out;
  if (c.filtered.empty()) {
    out.reserve(s.size() + 64);
    for (const auto& p : c.plain) {
      out.append(s.substr(p.literal_begin, p.literal_end - p.literal_begin));
      append_plain(out, p.name, vars, t.defaults_, t.strict_);
    }
    out.append(s.substr(c.tail));
    return out;
  }
  std::string first;
  first.reserve(s.size() + 64);
  for (const auto& p : c.filtered) {
    first.append(s.substr(p.literal_begin, p.literal_end - p.literal_begin));
    std::string value;
    if (auto v = find_value(vars, t.defaults_, p.name)) {
      value.assign(*v);
    } else {
      // A missing variable goes to the filter as the literal "{{name}}". For example, with upper
      // it becomes "{{NAME}}", which pass 2 then looks up as "NAME".
      value.append("{{").append(p.name).append("}}");
    }
    first.append(apply_filter(p.filter, std::move(value)));
  }
  first.append(s.substr(c.tail));
  // Pass 2 over the result: values inserted above may hold placeholders of their own.
  out.reserve(first.size() + 64);
  std::size_t copied = 0;
  // Pass 2 scans the full result, including literal text, so a "{{x}}" that the filtered scan did
  // not match can still be substituted here.
  scan_plain(first, [&](std::size_t b, std::size_t e, std::string_view name) {
    out.append(std::string_view(first).substr(copied, b - copied));
    append_plain(out, name, vars, t.defaults_, t.strict_);
    copied = e;
  });
  out.append(std::string_view(first).substr(copied));
  return out;
}

// Capacity is the smallest power of two from 8 upward that is at least 2n+2, which keeps the table
// at most half full. For n=5, 8 is less than 12, so the capacity becomes 16. Entries are rehashed
// by inserting them again into the fresh slots. The new capacity leaves enough room that those
// inserts never call reserve again.
void VariableViews::reserve(std::size_t n) {
  std::size_t cap = 8;
  while (cap < 2 * n + 2) cap *= 2;
  if (cap <= slots_.size()) return;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(cap, Slot{});
  size_ = 0;
  for (const auto& slot : old) {
    if (slot.used) insert_or_assign(slot.key, slot.value);
  }
}

void VariableViews::insert_or_assign(std::string_view key, std::string_view value) {
  // The table grows before an insert would push it past half full. The first insert into an empty
  // table asks for 4, and since 8 is less than 10 it gets 16 slots.
  if (2 * (size_ + 1) > slots_.size()) reserve(size_ + 1 > 4 ? 2 * (size_ + 1) : 4);
  const std::size_t mask = slots_.size() - 1;
  // Linear probing over a power-of-two table. The loop always ends because at least half the slots
  // stay empty.
  for (std::size_t i = std::hash<std::string_view>{}(key) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.used) {
      slot = Slot{key, value, true};
      ++size_;
      return;
    }
    if (slot.key == key) {
      slot.value = value;
      return;
    }
  }
}

const std::string_view* VariableViews::find(std::string_view key) const {
  // The early return also keeps the code from forming a mask from a zero-size slot array, which
  // would wrap around.
  if (size_ == 0) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(key) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.used) return nullptr;
    if (slot.key == key) return &slot.value;
  }
}

PromptTemplate::PromptTemplate() : PromptTemplate(std::string()) {}

// compiled_ is a shared_ptr to const, so copies made by with_default and strict share one compiled
// plan.
PromptTemplate::PromptTemplate(std::string text)
    : template_(std::move(text)), compiled_(std::make_shared<const Compiled>(template_)) {}

// Returns a copy with the default set, leaving this template unchanged.
PromptTemplate PromptTemplate::with_default(std::string key, std::string value) const {
  PromptTemplate t = *this;
  t.set_default(std::move(key), std::move(value));
  return t;
}

PromptTemplate PromptTemplate::strict() const {
  PromptTemplate t = *this;
  t.strict_ = true;
  return t;
}

// Entries keep their filter text and may repeat, for example "a" and "a | upper".
std::vector<std::string> PromptTemplate::variables() const { return compiled_->entries; }

Result<void, TemplateError> PromptTemplate::validate(const TextMap& vars) const { return validate_template(*this, vars); }
Result<void, TemplateError> PromptTemplate::validate(const VariableViews& vars) const {
  return validate_template(*this, vars);
}
Result<std::string, TemplateError> PromptTemplate::render(const TextMap& vars) const { return render_template(*this, vars); }
Result<std::string, TemplateError> PromptTemplate::render(const VariableViews& vars) const {
  return render_template(*this, vars);
}

}  // namespace corvane::prompts
