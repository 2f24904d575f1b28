#include <array>
#include <cstring>

#include "corvane/guardrails/guardrails.hpp"
#include "corvane/regex/regex.hpp"
#include "corvane/text/unicode.hpp"

namespace corvane::guardrails {

namespace {

constexpr std::size_t npos = std::string_view::npos;

regex::Regex compile(std::string_view pattern) {
  auto r = regex::Regex::compile(pattern);
  // The patterns are constants of this file; one that does not compile is a bug
  // caught by the first test run, never a runtime condition.
  if (!r) std::abort();
  return std::move(r).value();
}

struct PiiPattern {
  PiiType kind;
  regex::Regex re;  // the pattern as listed; the searches below find exactly its matches
  // The digit patterns: the same pattern anchored at the search position, and the
  // most characters a match can span.
  std::optional<regex::Regex> anchored;
  std::size_t max_chars = 0;
};

PiiPattern digits(PiiType kind, std::string_view pattern, std::size_t max_chars) {
  return {kind, compile(pattern), compile("\\G" + std::string(pattern)), max_chars};
}

// The e-mail pattern's pieces, for the linear driver below.
struct EmailParts {
  // The tail after the local part, anchored at the "@".
  regex::Regex tail = compile(R"((?i)\G@[A-Za-z0-9.-]+\.[A-Z|a-z]{2,}\b)");
  // Single characters: the local-part class, the letters of the domain classes, \w.
  regex::Regex local_char = compile(R"((?i)\G[A-Za-z0-9._%+-])");
  regex::Regex letter = compile(R"((?i)\G[A-Za-z])");
  regex::Regex word = compile(R"(\G\w)");
};

struct Tables {
  std::array<PiiPattern, 5> pii{{
      digits(PiiType::Ssn, R"(\b\d{3}-\d{2}-\d{4}\b)", 11),
      digits(PiiType::Phone, R"(\b\d{3}[-.]?\d{3}[-.]?\d{4}\b)", 12),
      {PiiType::Email, compile(R"((?i)\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Z|a-z]{2,}\b)"), std::nullopt, 0},
      digits(PiiType::CreditCard, R"(\b\d{4}[-\s]?\d{4}[-\s]?\d{4}[-\s]?\d{4}\b)", 19),
      digits(PiiType::IpAddress, R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)", 15),
  }};
  EmailParts email;
};

// Built on first use; a function-local static is initialised by one thread while
// concurrent first callers wait.
const Tables& tables() {
  static const Tables t;
  return t;
}

std::size_t char_len_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(n, s.size() - i);
}

std::size_t char_start_before(std::string_view s, std::size_t i) {
  do --i; while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80);
  return i;
}

bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Membership of the character at `i` in a one-character class. ASCII is decided
// here; anything else asks the engine about that character alone, so the answer
// follows its caseless Unicode rules exactly (the Kelvin sign is a "k") while
// costing constant time.
template <class Ascii>
bool in_class(std::string_view s, std::size_t i, const regex::Regex& re, Ascii ascii) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return ascii(c);
  return re.search(s.substr(i, char_len_at(s, i)), 0, nullptr) == regex::Outcome::Matched;
}

bool local_char(std::string_view s, std::size_t i) {
  return in_class(s, i, tables().email.local_char, [](unsigned char c) {
    return ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
  });
}
bool domain_char(std::string_view s, std::size_t i) {
  return in_class(s, i, tables().email.letter,
                  [](unsigned char c) { return ascii_alnum(c) || c == '.' || c == '-' || c == '|'; });
}
bool word_char(std::string_view s, std::size_t i) {
  return in_class(s, i, tables().email.word, [](unsigned char c) { return ascii_alnum(c) || c == '_'; });
}

// The leftmost e-mail match starting at or after `pos`, as the pattern
//   \b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Z|a-z]{2,}\b   (caseless)
// would find it, in time linear in the text.
//
// Handing the whole pattern to the engine is quadratic on long runs of local-part
// characters ("a.a.a.a..." has a word boundary before every letter, and every one of
// them rescans the run up to its end). But the local part can only end at an "@",
// which it cannot contain, so each "@" owns the run of local-part characters just
// before it, and whether anything after that "@" matches does not depend on where
// in the run the match starts. So: per "@", match the tail once, and when it
// matches, the match starts at the first word boundary of the run.
std::optional<std::pair<std::size_t, std::size_t>> next_email(std::string_view s, std::size_t pos) {
  const EmailParts& e = tables().email;
  std::size_t from = pos;
  while (true) {
    const void* hit = from < s.size() ? std::memchr(s.data() + from, '@', s.size() - from) : nullptr;
    if (!hit) return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    from = at + 1;

    std::size_t lo = at;
    while (lo > pos) {
      std::size_t prev = char_start_before(s, lo);
      if (!local_char(s, prev)) break;
      lo = prev;
    }
    if (lo == at) continue;

    // The tail can only cover domain characters, plus one more character that its
    // final \b looks at: matching on that prefix alone keeps each attempt
    // proportional to what it may touch.
    std::size_t end = at + 1;
    while (end < s.size() && domain_char(s, end)) end += char_len_at(s, end);
    if (end < s.size()) end += char_len_at(s, end);
    regex::Match m;
    if (e.tail.search(s.substr(0, end), at, &m) != regex::Outcome::Matched) continue;

    // Every character of [lo, at) is a local-part character; the match starts at
    // the first position with a word boundary before it.
    bool prev_word = lo > 0 && word_char(s, char_start_before(s, lo));
    for (std::size_t p = lo; p < at; p += char_len_at(s, p)) {
      bool cur_word = word_char(s, p);
      if (cur_word != prev_word) return std::make_pair(p, m.end());
      prev_word = cur_word;
    }
  }
}

// The leftmost match at or after `pos` of a pattern that starts with \b\d and spans
// at most `max_chars` characters.
//
// With Unicode digits the engine cannot skip ahead to the next digit by itself and
// tries a match at every byte. A match can only start at a digit that follows a
// non-word character, which is cheap to see for ASCII; everything else that may be
// a digit is tried, anchored, on a window just large enough for the longest match
// and the characters its \b assertions look at.
std::optional<std::pair<std::size_t, std::size_t>> next_digit_match(const PiiPattern& pat, std::string_view s,
                                                                    std::size_t pos) {
  std::size_t p = pos;
  while (p < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[p]);
    std::size_t len = 1;
    if (c < 0x80) {
      if (c < '0' || c > '9') { ++p; continue; }
      if (p > 0) {
        const unsigned char prev = static_cast<unsigned char>(s[p - 1]);
        if (prev < 0x80 && (ascii_alnum(prev) || prev == '_')) { ++p; continue; }  // no \b here
      }
    } else {
      std::size_t next = p;
      // Every decimal digit is numeric; a character that is not cannot start a match.
      const bool numeric = text::is_numeric(text::decode_utf8(s, next));
      len = next - p;
      if (!numeric) { p = next; continue; }
    }
    const std::size_t begin = p > 0 ? char_start_before(s, p) : 0;
    std::size_t end = std::min(s.size(), p + 4 * pat.max_chars + 4);
    while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
    regex::Match m;
    if (pat.anchored->search(s.substr(begin, end - begin), p - begin, &m) == regex::Outcome::Matched) {
      return std::make_pair(begin + m.begin(), begin + m.end());
    }
    p += len;
  }
  return std::nullopt;
}

void each_match(const PiiPattern& p, std::string_view s, const std::function<void(std::size_t, std::size_t)>& on) {
  if (p.kind == PiiType::Email) {
    std::size_t pos = 0;
    while (auto m = next_email(s, pos)) {
      on(m->first, m->second);
      pos = m->second;
    }
    return;
  }
  std::size_t pos = 0;
  while (auto m = next_digit_match(p, s, pos)) {
    on(m->first, m->second);
    pos = m->second;
  }
}

bool matches_anywhere(const PiiPattern& p, std::string_view s) {
  if (p.kind == PiiType::Email) return next_email(s, 0).has_value();
  return next_digit_match(p, s, 0).has_value();
}

}  // namespace

std::string_view pii_type_to_string(PiiType t) noexcept {
  switch (t) {
    case PiiType::Ssn: return "ssn";
    case PiiType::Phone: return "phone";
    case PiiType::Email: return "email";
    case PiiType::CreditCard: return "credit_card";
    case PiiType::IpAddress: return "ip_address";
  }
  return "";
}

std::string_view pii_description(PiiType t) noexcept {
  switch (t) {
    case PiiType::Ssn: return "SSN";
    case PiiType::Phone: return "phone number";
    case PiiType::Email: return "email address";
    case PiiType::CreditCard: return "credit card";
    case PiiType::IpAddress: return "IP address";
  }
  return "";
}

std::vector<PiiMatch> find_pii(std::string_view text) {
  std::vector<PiiMatch> out;
  for (const auto& p : tables().pii) {
    each_match(p, text, [&](std::size_t b, std::size_t e) { out.push_back({p.kind, std::string(text.substr(b, e - b))}); });
  }
  return out;
}

std::string redact_pii(std::string_view text) {
  static constexpr std::string_view kRedacted = "[REDACTED]";
  std::string current(text);
  for (const auto& p : tables().pii) {
    std::string next;
    std::size_t copied = 0;
    each_match(p, current, [&](std::size_t b, std::size_t e) {
      if (next.empty()) next.reserve(current.size());
      next.append(current, copied, b - copied);
      next.append(kRedacted);
      copied = e;
    });
    if (copied == 0) continue;  // nothing matched: keep the text as it is
    next.append(current, copied, npos);
    current = std::move(next);
  }
  return current;
}

std::optional<PiiType> first_pii(std::string_view text) {
  for (const auto& p : tables().pii) {
    if (matches_anywhere(p, text)) return p.kind;
  }
  return std::nullopt;
}

GuardrailResult detect_pii(std::string_view text) {
  GuardrailResult r{std::string(text), {}, "detect_pii", true};
  if (auto kind = first_pii(text)) {
    r.message = "PII detected: " + std::string(pii_description(*kind));
    r.passed = false;
  }
  return r;
}

}  // namespace corvane::guardrails
