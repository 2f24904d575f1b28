// Compiled regular expressions: Perl-style syntax, leftmost-first matching, with
// Unicode-aware classes (\b \d \s \w follow Unicode properties, not ASCII) over
// UTF-8 text. Positions are byte offsets into the subject.
//
// Patterns may come from people we do not control (tool authors) and subjects from
// a model, so every match runs under a step limit and a heap limit: a catastrophic
// pattern ends with Outcome::LimitExceeded instead of hanging the caller. The
// convenience forms (find, is_match, find_all, replace_all) read an exceeded limit
// as "no match here"; callers that must tell the two apart use search().
//
// Subjects must be valid UTF-8: invalid subjects never match (they are checked
// once per call, so scanning a long text stays linear).
//
// Thread-safety: a Regex is immutable after compile() and may be shared and used
// from any number of threads at once; copies share the compiled program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/result.hpp"

namespace corvane::regex {

struct Options {
  bool caseless = false;  // same as a leading (?i)
  // Upper bound on the backtracking steps of one search (all start positions of one
  // call together) and on the memory it may use for backtracking. The library's own
  // fixed patterns run unlimited, because a limit would turn a late match in a long
  // text into a false "no match"; patterns from outside use untrusted().
  std::uint32_t match_limit = UINT32_MAX;
  std::uint32_t heap_limit_kib = 256 * 1024;

  // For patterns written by someone else: a runaway pattern stops within
  // milliseconds, while ordinary patterns on ordinary values never reach the limit.
  static Options untrusted() {
    Options o;
    o.match_limit = 1'000'000;
    o.heap_limit_kib = 16 * 1024;
    return o;
  }
};

// A capture group's byte range; `matched` is false for a group that took no part.
struct Group {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool matched = false;
  std::string_view in(std::string_view subject) const {
    return matched ? subject.substr(begin, end - begin) : std::string_view{};
  }
};

// One match: groups[0] is the whole match, groups[i] capture group i.
struct Match {
  std::vector<Group> groups;
  std::size_t begin() const { return groups[0].begin; }
  std::size_t end() const { return groups[0].end; }
  std::string_view group(std::string_view subject, std::size_t i) const {
    return i < groups.size() ? groups[i].in(subject) : std::string_view{};
  }
};

enum class Outcome { Matched, NoMatch, LimitExceeded };

class Regex {
 public:
  // The error text is the engine's message followed by " at offset N".
  static Result<Regex, std::string> compile(std::string_view pattern, const Options& options = {});

  // Leftmost match starting at or after byte `start` (a character boundary).
  Outcome search(std::string_view subject, std::size_t start, Match* out) const;

  std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;
  bool is_match(std::string_view subject) const { return find(subject).has_value(); }

  // Non-overlapping matches from left to right; after an empty match the scan moves
  // on by one character.
  std::vector<Match> find_all(std::string_view subject) const;

  // Every match of find_all replaced by `with(match)`; the text between matches is
  // copied unchanged.
  std::string replace_all(std::string_view subject,
                          const std::function<std::string(const Match&)>& with) const;
  // Every match replaced by a fixed text (no group references).
  std::string replace_all(std::string_view subject, std::string_view literal) const;

  std::size_t group_count() const;  // capture groups, not counting group 0
  const std::string& pattern() const;

  struct Program;  // the compiled pattern; defined in regex.cpp

 private:
  explicit Regex(std::shared_ptr<const Program> p) : p_(std::move(p)) {}
  // Scans `subject` (already known to be valid UTF-8) calling `on` for each match.
  void scan(std::string_view subject, const std::function<void(const Match&)>& on) const;

  std::shared_ptr<const Program> p_;
};

}  // namespace corvane::regex
