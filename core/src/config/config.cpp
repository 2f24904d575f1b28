/*
 * Assembles the client configuration from three sources, highest priority first: explicit builder
 * values, then environment variables, then the user config file. The environment is read after the
 * nearest .env file has been merged into it. from_env holds a process-wide lock for the whole read
 * because load_dotenv writes the environment. Environment lookups go through env_var, so an empty
 * or non-UTF-8 variable counts as unset and the next name, or the file value, is used instead.
 */
#include "corvane/config/config.hpp"

#include <limits>
#include <mutex>

#include "corvane/config/sources.hpp"

namespace corvane::config {

namespace {

// Tries the names in order and returns the first one that is set.
std::optional<std::string> first_env(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (auto v = env_var(n)) return v;
  }
  return std::nullopt;
}

// Clamps a value beyond the signed seconds count to its maximum instead of letting it wrap
// negative.
std::chrono::seconds seconds_saturating(std::uint64_t s) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(s < kMax ? s : kMax));
}

// The loader writes the environment; two clients built at once must not interleave.
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

BraskConfig BraskConfig::from_env() {
  std::lock_guard lock(env_mutex());
  load_dotenv();
  const FileConfig file = read_config_file().value_or(FileConfig{});

  BraskConfig c;
  c.api_key = first_env({"CORVANE_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "ORBEN_API_KEY"});
  if (!c.api_key) c.api_key = file.api_key;

  if (auto v = first_env({"CORVANE_DEFAULT_MODEL"})) {
    c.default_model = std::move(*v);
  } else if (file.model) {
    c.default_model = *file.model;
  }

  if (auto v = first_env({"CORVANE_BASE_URL", "ANTHROPIC_BASE_URL", "OPENAI_BASE_URL", "ORBEN_BASE_URL"})) {
    c.base_url = std::move(*v);
  } else if (file.base_url) {
    c.base_url = *file.base_url;
  }

  std::optional<std::uint64_t> timeout = file.timeout;
  // An unparseable variable such as "30s" leaves the file's timeout in place rather than clearing
  // it.
  if (auto v = env_var("CORVANE_TIMEOUT")) {
    if (auto parsed = parse_seconds(*v)) timeout = parsed;
  }
  if (timeout) c.timeout = seconds_saturating(*timeout);

  if (auto v = env_var("CORVANE_DEFAULT_METADATA")) {
    auto parsed = json::parse(*v);
    // A value that parses but is not a JSON object is ignored.
    if (parsed && parsed.value().is_object()) {
      c.default_metadata = std::move(parsed.value().get_ref<json::Map&>());
    }
  }

  OtelConfig otel;
  otel.endpoint = env_var("OTEL_EXPORTER_OTLP_ENDPOINT");
  if (auto v = env_var("OTEL_EXPORTER_OTLP_HEADERS")) otel.headers = parse_key_value_list(*v);
  otel.service_name = env_var("OTEL_SERVICE_NAME");
  if (auto v = env_var("OTEL_RESOURCE_ATTRIBUTES")) otel.resource_attributes = parse_key_value_list(*v);
  // Read as given, not through env_var: the flag is lower-cased but not trimmed.
  if (const char* v = std::getenv("CORVANE_OTEL_CAPTURE_PROMPTS")) otel.capture_prompts = parse_flag(v);
  // Telemetry settings are attached only when at least one field was given.
  if (otel.endpoint || otel.service_name || !otel.headers.empty() || !otel.resource_attributes.empty() ||
      otel.capture_prompts) {
    c.otel = std::move(otel);
  }
  return c;
}

// Starts from the environment and file, then lets each value set on the builder override them.
BraskConfig BraskConfigBuilder::build() {
  BraskConfig c = BraskConfig::from_env();
  if (api_key_) c.api_key = std::move(api_key_);
  if (base_url_) c.base_url = std::move(*base_url_);
  if (default_model_) c.default_model = std::move(*default_model_);
  if (timeout_) c.timeout = *timeout_;
  if (default_headers_) c.default_headers = std::move(*default_headers_);
  if (default_metadata_) c.default_metadata = std::move(*default_metadata_);
  if (otel_) c.otel = std::move(otel_);
  return c;
}

}  // namespace corvane::config
