// The pieces from_env() is made of, exposed so that each can be tested on its own:
// the `.env` loader, the `~/.brask/config.toml` reader and the value parsers of the
// environment variables.
//
// Thread-safety: the parsers are pure functions; load_dotenv() writes the process
// environment (see config.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/config/config.hpp"

namespace corvane::config {

// What `~/.brask/config.toml` may give.
struct FileConfig {
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> model;
  std::optional<std::uint64_t> timeout;  // seconds

  bool operator==(const FileConfig&) const = default;
};

// Scans the text of a configuration file. Only lines that start (after trimming)
// with "api_key = ", "base_url = ", "model = " or "timeout = " count; everything else
// is ignored. A later line replaces an earlier one for the same field.
FileConfig parse_config_file(std::string_view text);

// Reads `<home>/.brask/config.toml`, home being $HOME or else $USERPROFILE. Nothing
// when no home is known or the file is missing, unreadable or not UTF-8.
std::optional<FileConfig> read_config_file();

// Optional "+", then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_seconds(std::string_view s);

// "k1=v1, k2 = v2": comma-separated pairs split at the first "=", trimmed; pieces
// without "=" are skipped; a later duplicate key wins. No percent-decoding.
StringMap parse_key_value_list(std::string_view s);

// "1", "on", "yes", "true" in any ASCII case (no trimming).
bool parse_flag(std::string_view s);

// An environment variable that is set, non-empty and valid UTF-8.
std::optional<std::string> env_var(const char* name);

// The assignments of a `.env` file, in file order, or nothing when the text is
// malformed. Accepted: blank lines, "#" comments, an optional "export " prefix,
// KEY=VALUE with the value unquoted (trimmed, " #" starts a comment), single-quoted
// (taken literally) or double-quoted (backslash escapes, may span lines);
// ${NAME} in unquoted and double-quoted values expands to an earlier assignment of
// the file or, failing that, the environment.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_dotenv(std::string_view text);

// The `.env` file of `start` or of its nearest ancestor that has one.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Finds the `.env` file from the current directory and adds its variables to the
// process environment, leaving variables that are already set alone. A missing,
// unreadable or malformed file changes nothing.
void load_dotenv();

}  // namespace corvane::config
