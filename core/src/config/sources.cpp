/*
 * Reads the raw configuration sources: environment variables, the ~/.brask/config.toml file, and a
 * .env file found by walking up from the working directory. Text is accepted only as valid UTF-8.
 * File reads go through a POSIX helper that gives up on anything but a regular file. The config
 * file is scanned line by line for four fixed "key = value" forms. The .env text goes through a
 * small cursor parser that either returns every assignment or rejects the whole file. load_dotenv
 * then merges the result into the environment without overwriting variables already set.
 */
#include "corvane/config/sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <unordered_map>

namespace corvane::config {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Strips every leading and trailing double quote, not just a matched pair, so ""x" becomes x.
std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Narrows the allowed range of the second byte for lead bytes E0, ED, F0 and F4. This rejects
// overlong forms, UTF-16 surrogates and code points above U+10FFFF. Lead bytes C0, C1 and F5 or
// above fail outright.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // Guards the reads below: a lead byte too near the end means a truncated sequence.
    if (s.size() - i < n) return false;
    const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (std::size_t k = 2; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::optional<std::string> quoted_value(std::string_view rest) {
  std::string_view v = trim_quotes(trim(rest));
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// The whole content of a regular file, or nothing. Plain POSIX reads: a directory,
// a FIFO or a read error must be skipped, never thrown or waited on.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK stops the open of a FIFO from waiting for a writer; the fstat check then skips it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    char buf[8192];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        text.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        out = std::move(text);
        break;
      } else if (errno != EINTR) {
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

}  // namespace

// Accepts an optional leading '+' followed by digits only; whitespace, a minus sign or a unit
// fails.
std::optional<std::uint64_t> parse_seconds(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Stops before overflow: with v = 1844674407370955161 a final digit 5 still fits, but 6
    // returns nothing.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

FileConfig parse_config_file(std::string_view text) {
  FileConfig fc;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    line = trim(line);
    // Prefixes must match exactly, with one space on each side of '=', so "api_key=x" is ignored.
    // A later matching line overrides an earlier one, except that an empty quoted value leaves the
    // earlier value in place.
    if (starts_with(line, "api_key = ")) {
      if (auto v = quoted_value(line.substr(10))) fc.api_key = std::move(v);
    } else if (starts_with(line, "base_url = ")) {
      if (auto v = quoted_value(line.substr(11))) fc.base_url = std::move(v);
    } else if (starts_with(line, "model = ")) {
      if (auto v = quoted_value(line.substr(8))) fc.model = std::move(v);
    } else if (starts_with(line, "timeout = ")) {
      // A malformed later line leaves the file without a timeout rather than
      // falling back to an earlier one: the last word on the field wins.
      fc.timeout = parse_seconds(trim(line.substr(10)));
    }
  }
  return fc;
}

std::optional<FileConfig> read_config_file() {
  // An empty HOME ends the search without falling back to USERPROFILE.
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (!home || !*home) return std::nullopt;
  const auto text = read_regular_file(std::filesystem::path(home) / ".brask" / "config.toml");
  // One invalid byte anywhere discards the whole file.
  if (!text || !valid_utf8(*text)) return std::nullopt;
  return parse_config_file(*text);
}

// Splits on commas, then at the first '=', trimming both sides: "a=1, b = x=y, junk" gives a="1"
// and b="x=y". Pieces without '=' are dropped, and a repeated key keeps its last value.
StringMap parse_key_value_list(std::string_view s) {
  StringMap out;
  while (true) {
    const std::size_t comma = s.find(',');
    std::string_view piece = trim(s.substr(0, comma));
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq != std::string_view::npos) {
        out.insert_or_assign(std::string(trim(piece.substr(0, eq))), std::string(trim(piece.substr(eq + 1))));
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// Folds ASCII case only and does no trimming, so " true" is false.
bool parse_flag(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

// An unset, empty or non-UTF-8 variable all read as absent.
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

// ---- .env -----------------------------------------------------------------------

namespace {

// Walks the text once with cursor i_; each method advances it past what it consumed, and any
// syntax error makes run() reject the whole file.
class DotenvParser {
 public:
  explicit DotenvParser(std::string_view text) : s_(text) {}

  std::optional<std::vector<std::pair<std::string, std::string>>> run() {
    std::vector<std::pair<std::string, std::string>> out;
    while (true) {
      skip_blank_and_comments();
      if (at_end()) return out;
      std::string key;
      if (!read_key(key)) return std::nullopt;
      skip_inline_space();
      if (at_end() || peek() != '=') return std::nullopt;
      ++i_;
      skip_inline_space();
      std::string value;
      if (!read_value(value)) return std::nullopt;
      // seen_ keeps the latest value of each key for ${NAME} expansion, while out keeps every
      // assignment in order, duplicates included.
      seen_[key] = value;
      out.emplace_back(std::move(key), std::move(value));
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  void skip_inline_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t')) ++i_;
  }

  void skip_line() {
    while (!at_end() && peek() != '\n') ++i_;
    if (!at_end()) ++i_;
  }

  void skip_blank_and_comments() {
    while (!at_end()) {
      if (is_space(peek())) {
        ++i_;
      } else if (peek() == '#') {
        skip_line();
      } else {
        break;
      }
    }
  }

  bool read_key(std::string& key) {
    // An "export " or "export" plus tab prefix is skipped; "export=1" still reads as the key
    // export.
    if (s_.substr(i_, 7) == "export " || s_.substr(i_, 7) == "export\t") {
      i_ += 7;
      skip_inline_space();
    }
    const std::size_t start = i_;
    while (!at_end() && is_key_char(peek())) ++i_;
    if (i_ == start) return false;
    key.assign(s_.substr(start, i_ - start));
    return true;
  }

  // The rest of the line after "=": quoted or not, then only a comment may follow.
  bool read_value(std::string& out) {
    if (at_end() || peek() == '\n' || peek() == '\r') {
      skip_line();
      return true;  // KEY= gives the empty value
    }
    // Single quotes are literal: no escapes or expansion, and the value may run across lines up to
    // the next quote.
    if (peek() == '\'') {
      const std::size_t close = s_.find('\'', i_ + 1);
      if (close == std::string_view::npos) return false;
      out.assign(s_.substr(i_ + 1, close - i_ - 1));
      i_ = close + 1;
      return rest_of_line_is_comment();
    }
    if (peek() == '"') {
      ++i_;
      while (true) {
        if (at_end()) return false;
        const char c = peek();
        if (c == '"') {
          ++i_;
          break;
        }
        // A backslash as the very last character is not treated as an escape; it is appended, and
        // the missing close quote then fails the parse.
        if (c == '\\' && i_ + 1 < s_.size()) {
          const char e = s_[i_ + 1];
          i_ += 2;
          switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '$': out += '$'; break;
            // Unknown escapes keep the backslash, so \q stays as those two characters.
            default: out += '\\'; out += e;
          }
          continue;
        }
        if (c == '$' && expand(out)) continue;
        out += c;
        ++i_;
      }
      return rest_of_line_is_comment();
    }
    // Unquoted: up to the end of the line or a " #" comment, trimmed.
    std::string raw;
    while (!at_end() && peek() != '\n') {
      const char c = peek();
      // '#' starts a comment only at the start of the value or after a space or tab, so a=b#c
      // keeps b#c.
      if (c == '#' && (raw.empty() || raw.back() == ' ' || raw.back() == '\t')) break;
      if (c == '$' && expand(raw)) continue;
      raw += c;
      ++i_;
    }
    skip_line();
    out.assign(trim(raw));
    return true;
  }

  bool rest_of_line_is_comment() {
    skip_inline_space();
    if (at_end()) return true;
    // Tolerates CRLF line endings after a quoted value.
    if (peek() == '\r') ++i_;
    if (at_end() || peek() == '\n' || peek() == '#') {
      skip_line();
      return true;
    }
    return false;
  }

  // ${NAME}: an earlier assignment of this file, else the environment, else empty.
  bool expand(std::string& out) {
    if (s_.substr(i_, 2) != "${") return false;
    const std::size_t close = s_.find('}', i_ + 2);
    if (close == std::string_view::npos) return false;
    const std::string name(s_.substr(i_ + 2, close - i_ - 2));
    for (char c : name) {
      // A name with any other character is not an expansion, and the caller then keeps the '$'
      // literally.
      if (!is_key_char(c)) return false;
    }
    if (auto it = seen_.find(name); it != seen_.end()) {
      out += it->second;
    } else if (const char* env = std::getenv(name.c_str())) {
      out += env;
    }
    i_ = close + 1;
    return true;
  }

  // A view into the caller's text, which must outlive the parser.
  std::string_view s_;
  std::size_t i_ = 0;
  std::unordered_map<std::string, std::string> seen_;
};

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> parse_dotenv(std::string_view text) {
  return DotenvParser(text).run();
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path dir = start;
  while (true) {
    std::filesystem::path candidate = dir / ".env";
    // Errors from the filesystem query are ignored and count as no file in that directory.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    // Stops at the root, whose parent is itself.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

void load_dotenv() {
  std::error_code ec;
  // Without a working directory nothing is loaded.
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return;
  const auto file = find_dotenv(cwd);
  if (!file) return;
  const auto text = read_regular_file(*file);
  if (!text) return;
  const auto assignments = parse_dotenv(*text);
  if (!assignments) return;
  // With overwrite disabled, a variable already in the environment wins. For a key repeated in the
  // file, the first assignment is the one stored.
  for (const auto& [k, v] : *assignments) {
    // A value with a NUL cannot be stored in the environment; skip it whole rather
    // than storing a cut-off value.
    if (v.find('\0') != std::string::npos) continue;
    ::setenv(k.c_str(), v.c_str(), /*overwrite=*/0);
  }
}

}  // namespace corvane::config
