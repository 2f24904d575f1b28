/*
 * Compiles UTF-8 patterns with PCRE2 into a Program shared by every copy of a Regex, holding the
 * code, its capture count and one match context carrying the match, depth and heap limits plus a
 * per-thread JIT stack callback. Each call creates its own match data, so matching only reads the
 * Program. search and find make one attempt from an offset, while scan repeats attempts across the
 * subject and drives find_all and both replace_all overloads.
 */
#include "corvane/regex/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>

namespace corvane::regex {

namespace {

// One JIT stack per thread, handed to every match through the shared match context:
// the compiled program and its context stay immutable and shareable.
pcre2_jit_stack* thread_jit_stack(void*) {
  // Created on a thread's first JIT match, starting at 32 KiB and growing to at most 1 MiB, and
  // freed when that thread exits.
  struct Holder {
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    ~Holder() { pcre2_jit_stack_free(stack); }
  };
  thread_local Holder h;
  return h.stack;
}

// Sized from the pattern's capture count; copying is deleted so each block is freed once.
struct MatchData {
  pcre2_match_data* md;
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(md); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

// Running out of memory is grouped with the limits, so callers see LimitExceeded, not NoMatch.
bool is_limit_error(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
         rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY;
}

// Steps past the byte at pos and any UTF-8 continuation bytes (top bits 10), landing on the next
// character start or the end.
std::size_t next_char(std::string_view s, std::size_t pos) {
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

struct Regex::Program {
  std::string pattern;
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  std::size_t groups = 0;

  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }

  // One attempt at `start`; fills `out` on a match.
  int match(std::string_view subject, std::size_t start, std::uint32_t flags, MatchData& data) const {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, flags,
                       data.md, context);
  }

  void read(MatchData& data, Match* out) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.md);
    // Slot 0 is the whole match, hence groups + 1 entries; a group that took no part, such as
    // group 1 of (a)|(b) on "b", gets matched false and a 0..0 range.
    out->groups.resize(groups + 1);
    for (std::size_t i = 0; i <= groups; ++i) {
      Group& g = out->groups[i];
      g.matched = ov[2 * i] != PCRE2_UNSET;
      g.begin = g.matched ? ov[2 * i] : 0;
      g.end = g.matched ? ov[2 * i + 1] : 0;
    }
  }
};

Result<Regex, std::string> Regex::compile(std::string_view pattern, const Options& options) {
  auto p = std::make_shared<Program>();
  p->pattern = std::string(pattern);
  int errcode = 0;
  PCRE2_SIZE erroffset = 0;
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (options.caseless) flags |= PCRE2_CASELESS;
  p->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &errcode,
                          &erroffset, nullptr);
  if (!p->code) {
    std::array<PCRE2_UCHAR, 256> buf{};
    pcre2_get_error_message(errcode, buf.data(), buf.size());
    // A failed compile reports PCRE2's message with the error offset appended; no Regex is made.
    return make_err(std::string(reinterpret_cast<const char*>(buf.data())) + " at offset " +
                    std::to_string(erroffset));
  }
  // Without JIT the interpreter still matches correctly, only slower.
  (void)pcre2_jit_compile(p->code, PCRE2_JIT_COMPLETE);
  std::uint32_t captures = 0;
  pcre2_pattern_info(p->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  p->groups = captures;
  p->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(p->context, options.match_limit);
  pcre2_set_depth_limit(p->context, options.match_limit);
  pcre2_set_heap_limit(p->context, options.heap_limit_kib);
  pcre2_jit_stack_assign(p->context, thread_jit_stack, nullptr);
  return Regex(std::move(p));
}

Outcome Regex::search(std::string_view subject, std::size_t start, Match* out) const {
  // start equal to size still runs, so an empty match at the very end can be found.
  if (start > subject.size()) return Outcome::NoMatch;
  MatchData data(p_->code);
  const int rc = p_->match(subject, start, 0, data);
  if (rc >= 0) {
    if (out) p_->read(data, out);
    return Outcome::Matched;
  }
  // Other negative codes, including an invalid UTF-8 subject, become NoMatch.
  return is_limit_error(rc) ? Outcome::LimitExceeded : Outcome::NoMatch;
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t start) const {
  Match m;
  if (search(subject, start, &m) == Outcome::Matched) return m;
  return std::nullopt;
}

void Regex::scan(std::string_view subject, const std::function<void(const Match&)>& on) const {
  MatchData data(p_->code);
  Match m;
  std::size_t pos = 0;
  std::size_t last_end = std::string_view::npos;
  std::uint32_t flags = 0;  // the first attempt checks the subject's UTF-8 once
  // With a* on "baa": the empty match at 0 is reported, the search steps one character, reports
  // 1..3, then drops the empty match at 3 because it touches the previous end. Each restart offset
  // is a match end or a character start, which keeps PCRE2_NO_UTF_CHECK valid.
  while (pos <= subject.size()) {
    const int rc = p_->match(subject, pos, flags, data);
    if (rc < 0) return;  // no further match, an invalid subject, or a limit reached
    flags = PCRE2_NO_UTF_CHECK;
    p_->read(data, &m);
    const bool empty = m.end() == m.begin();
    // An empty match right where the previous match ended is not a new match.
    if (!(empty && m.end() == last_end)) {
      on(m);
      last_end = m.end();
    }
    if (!empty) {
      pos = m.end();
    } else {
      if (m.end() >= subject.size()) return;
      pos = next_char(subject, m.end());
    }
  }
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  scan(subject, [&](const Match& m) { out.push_back(m); });
  return out;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match&)>& with) const {
  std::string out;
  std::size_t copied = 0;
  scan(subject, [&](const Match& m) {
    // scan yields matches in increasing, non-overlapping order, so begin is never before copied;
    // when scan stops early, the rest of the subject is copied unchanged.
    out.append(subject.substr(copied, m.begin() - copied));
    out += with(m);
    copied = m.end();
  });
  out.append(subject.substr(copied));
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view literal) const {
  std::string out;
  std::size_t copied = 0;
  scan(subject, [&](const Match& m) {
    out.append(subject.substr(copied, m.begin() - copied));
    out.append(literal);
    copied = m.end();
  });
  out.append(subject.substr(copied));
  return out;
}

std::size_t Regex::group_count() const { return p_->groups; }
const std::string& Regex::pattern() const { return p_->pattern; }

}  // namespace corvane::regex
