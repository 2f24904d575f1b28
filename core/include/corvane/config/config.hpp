// Client configuration: where the gateway is, how to authenticate, what to send by
// default, and the telemetry export settings that travel with it.
//
// A configuration is resolved once, when a client is built, from four sources, the
// strongest first: values set on a BraskConfigBuilder (constructor arguments),
// environment variables (including those a `.env` file adds), the user's
// `~/.brask/config.toml`, and the built-in defaults below. A client never rereads its
// environment afterwards.
//
// The API key is a secret: nothing in this module prints it, and no error text, repr
// or log line built from a configuration may contain it.
//
// Thread-safety: BraskConfig and OtelConfig are plain values. from_env() and
// BraskConfigBuilder::build() read and (through the `.env` loader) write the process
// environment; concurrent calls of theirs are serialised, but other code that
// changes the environment at the same time is not.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json/value.hpp"

namespace corvane::config {

// Used when neither the environment nor the configuration file names a gateway.
inline constexpr std::string_view kDefaultBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kDefaultModel = "claude-haiku-4.5";
inline constexpr std::chrono::seconds kDefaultTimeout{60};

using StringMap = std::map<std::string, std::string>;

// Telemetry export settings. The client carries them; it does not act on them.
struct OtelConfig {
  std::optional<std::string> endpoint;
  StringMap headers;
  std::optional<std::string> service_name;
  StringMap resource_attributes;
  bool capture_prompts = false;

  bool operator==(const OtelConfig&) const = default;
};

struct BraskConfig {
  std::optional<std::string> api_key;  // secret; absent makes every request fail
  std::string base_url{kDefaultBaseUrl};
  std::string default_model{kDefaultModel};
  // Whole seconds from every source; a count too large for the duration saturates.
  std::chrono::seconds timeout = kDefaultTimeout;
  StringMap default_headers;    // only the builder sets these
  json::Map default_metadata;   // merged into every request body's "metadata"
  std::optional<OtelConfig> otel;

  // Resolves a configuration from the `.env` file, the environment, the
  // configuration file and the defaults. Never fails: an unreadable or malformed
  // source is skipped silently and the next weaker one applies.
  static BraskConfig from_env();
};

// Every field optional and unset at creation; build() resolves from_env() first and
// then lets each field that was set replace the resolved one whole (maps and the
// telemetry settings are replaced, never merged).
class BraskConfigBuilder {
 public:
  BraskConfigBuilder& api_key(std::string v) { api_key_ = std::move(v); return *this; }
  BraskConfigBuilder& base_url(std::string v) { base_url_ = std::move(v); return *this; }
  BraskConfigBuilder& default_model(std::string v) { default_model_ = std::move(v); return *this; }
  BraskConfigBuilder& timeout(std::chrono::seconds v) { timeout_ = v; return *this; }
  BraskConfigBuilder& default_headers(StringMap v) { default_headers_ = std::move(v); return *this; }
  BraskConfigBuilder& default_metadata(json::Map v) { default_metadata_ = std::move(v); return *this; }
  BraskConfigBuilder& otel(OtelConfig v) { otel_ = std::move(v); return *this; }

  // Consumes the builder: the values set are moved into the result.
  BraskConfig build();

 private:
  std::optional<std::string> api_key_;
  std::optional<std::string> base_url_;
  std::optional<std::string> default_model_;
  std::optional<std::chrono::seconds> timeout_;
  std::optional<StringMap> default_headers_;
  std::optional<json::Map> default_metadata_;
  std::optional<OtelConfig> otel_;
};

}  // namespace corvane::config
