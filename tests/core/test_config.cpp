// Client configuration: the precedence of builder, environment, `.env`, the
// configuration file and defaults, and the parsing rules of each source. Every test
// runs in a scratch directory that is both the working directory and $HOME, with
// the configuration variables cleared, and puts everything back afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvane/config/config.hpp"
#include "corvane/config/sources.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using config::BraskConfig;
using config::BraskConfigBuilder;

// Every variable the tests touch. SetUp saves and unsets each one, and TearDown unsets each again
// before restoring only the saved ones, so nothing a test or a loaded `.env` sets (such as
// CVTEST_A and CVTEST_B) reaches the next test. HOME and USERPROFILE are listed so that
// config-file lookup never sees the real home directory.
const std::vector<std::string> kVars = {
    "CORVANE_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "ORBEN_API_KEY", "CORVANE_BASE_URL",
    "ANTHROPIC_BASE_URL", "OPENAI_BASE_URL", "ORBEN_BASE_URL", "CORVANE_DEFAULT_MODEL", "CORVANE_TIMEOUT",
    "CORVANE_DEFAULT_METADATA", "OTEL_EXPORTER_OTLP_ENDPOINT", "OTEL_EXPORTER_OTLP_HEADERS", "OTEL_SERVICE_NAME",
    "OTEL_RESOURCE_ATTRIBUTES", "CORVANE_OTEL_CAPTURE_PROMPTS", "HOME", "USERPROFILE", "CVTEST_A", "CVTEST_B"};

class Config : public ::testing::Test {
 protected:
  // Clearing runs over HOME too, so HOME is pointed at the scratch home only after the loop.
  void SetUp() override {
    for (const auto& v : kVars) {
      // Only variables that were set get saved. An unset variable stays unset after TearDown
      // because nothing is restored for it.
      if (const char* x = std::getenv(v.c_str())) saved_[v] = x;
      ::unsetenv(v.c_str());
    }
    old_cwd_ = fs::current_path();
    // The name joins the process id and the test name, so separate processes and separate tests
    // never share a scratch tree.
    root_ = fs::temp_directory_path() / ("corvane-config-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run that had the same pid and test name before the tree is
    // rebuilt.
    fs::remove_all(root_);
    // The nested levels give the upward `.env` search several parents to walk: deeper, sub, work
    // and then the root.
    fs::create_directories(root_ / "work" / "sub" / "deeper");
    fs::create_directories(root_ / "home" / ".brask");
    // Starting in the deepest level means a `.env` placed in sub, work or the root is only found
    // by searching upward.
    fs::current_path(root_ / "work" / "sub" / "deeper");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }

  void TearDown() override {
    // Leaves the scratch tree before deleting it, so the process is not left in a removed
    // directory.
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
    // Unsetting every listed variable before the restore drops whatever the test or a loaded
    // `.env` added.
    for (const auto& v : kVars) ::unsetenv(v.c_str());
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }

  static void write(const fs::path& p, const std::string& text) {
    // Binary mode writes the bytes as given, keeping the `\r\n` endings and the invalid UTF-8
    // bytes that some cases depend on.
    std::ofstream(p, std::ios::binary) << text;
  }
  // Writes $HOME/.brask/config.toml under the scratch home that SetUp exported.
  void config_file(const std::string& text) { write(root_ / "home" / ".brask" / "config.toml", text); }
  static void env(const char* k, const char* v) { ::setenv(k, v, 1); }

  // Scratch root. It is protected so tests can drop `.env` files at chosen levels above the
  // working directory.
  fs::path root_;

 private:
  // Values of the variables that were set before the test, keyed by name.
  std::map<std::string, std::string> saved_;
  fs::path old_cwd_;
};

// With no variables and no config file, each field takes its built-in default. The otel section is
// absent, not present and empty.
TEST_F(Config, DefaultsWhenNothingIsGiven) {
  const BraskConfig c = BraskConfig::from_env();
  EXPECT_FALSE(c.api_key.has_value());
  EXPECT_EQ(c.base_url, config::kDefaultBaseUrl);
  EXPECT_TRUE(c.base_url.starts_with("https://"));
  EXPECT_TRUE(c.base_url.ends_with("/v1"));
  EXPECT_EQ(c.default_model, "claude-haiku-4.5");
  EXPECT_EQ(c.timeout, std::chrono::seconds(60));
  EXPECT_TRUE(c.default_headers.empty());
  EXPECT_TRUE(c.default_metadata.empty());
  EXPECT_FALSE(c.otel.has_value());
}

// Each step sets a higher-ranked variable and expects it to win: CORVANE, then OPENAI, then
// ANTHROPIC, then ORBEN. An empty CORVANE_API_KEY is skipped, so the next set variable (here
// "openai") is used.
TEST_F(Config, KeyOrderOpenAiBeforeAnthropicEmptyCountsAsUnset) {
  env("ORBEN_API_KEY", "orben");
  EXPECT_EQ(BraskConfig::from_env().api_key, "orben");
  env("ANTHROPIC_API_KEY", "anthropic");
  EXPECT_EQ(BraskConfig::from_env().api_key, "anthropic");
  env("OPENAI_API_KEY", "openai");
  EXPECT_EQ(BraskConfig::from_env().api_key, "openai");
  env("CORVANE_API_KEY", "");
  EXPECT_EQ(BraskConfig::from_env().api_key, "openai");
  env("CORVANE_API_KEY", "corvane");
  EXPECT_EQ(BraskConfig::from_env().api_key, "corvane");
  env("CORVANE_API_KEY", "\xff\xfe");  // not UTF-8: unset
  // Non-UTF-8 bytes fall through to the next source exactly as an empty value does.
  EXPECT_EQ(BraskConfig::from_env().api_key, "openai");
}

// Base URLs rank differently from keys: CORVANE, then ANTHROPIC, then OPENAI, then ORBEN, and the
// config file below all of them. Each step adds a higher-ranked source.
TEST_F(Config, BaseUrlOrderAnthropicBeforeOpenAi) {
  config_file("base_url = \"https://file.example/v1\"\n");
  EXPECT_EQ(BraskConfig::from_env().base_url, "https://file.example/v1");
  env("ORBEN_BASE_URL", "https://orben/v1");
  EXPECT_EQ(BraskConfig::from_env().base_url, "https://orben/v1");
  env("OPENAI_BASE_URL", "https://openai/v1");
  EXPECT_EQ(BraskConfig::from_env().base_url, "https://openai/v1");
  env("ANTHROPIC_BASE_URL", "https://anthropic/v1");
  EXPECT_EQ(BraskConfig::from_env().base_url, "https://anthropic/v1");
  env("CORVANE_BASE_URL", "https://corvane/v1");
  EXPECT_EQ(BraskConfig::from_env().base_url, "https://corvane/v1");
}

TEST_F(Config, EnvironmentBeatsFileBeatsDefault) {
  // The unquoted `file-key` is still read. Each environment variable then overrides only its own
  // field, and "+7" shows that a leading plus is accepted for the timeout.
  config_file("api_key = file-key\nmodel = \"file-model\"\ntimeout = 30\n");
  BraskConfig c = BraskConfig::from_env();
  EXPECT_EQ(c.api_key, "file-key");
  EXPECT_EQ(c.default_model, "file-model");
  EXPECT_EQ(c.timeout, std::chrono::seconds(30));
  env("CORVANE_DEFAULT_MODEL", "env-model");
  env("CORVANE_TIMEOUT", "+7");
  env("CORVANE_API_KEY", "env-key");
  c = BraskConfig::from_env();
  EXPECT_EQ(c.api_key, "env-key");
  EXPECT_EQ(c.default_model, "env-model");
  EXPECT_EQ(c.timeout, std::chrono::seconds(7));
}

// An unparseable environment timeout acts as if unset, so lookup carries on down. Without a file
// it reaches the default of 60; with a file it reaches the file's 30. Empty and negative values
// fall through the same way.
TEST_F(Config, UnparseableTimeoutFallsBackToFileThenDefault) {
  env("CORVANE_TIMEOUT", "abc");
  EXPECT_EQ(BraskConfig::from_env().timeout, std::chrono::seconds(60));
  config_file("timeout = 30\n");
  EXPECT_EQ(BraskConfig::from_env().timeout, std::chrono::seconds(30));
  env("CORVANE_TIMEOUT", "");
  EXPECT_EQ(BraskConfig::from_env().timeout, std::chrono::seconds(30));
  env("CORVANE_TIMEOUT", "-5");
  EXPECT_EQ(BraskConfig::from_env().timeout, std::chrono::seconds(30));
  // Too many seconds for the duration: saturates instead of wrapping negative.
  env("CORVANE_TIMEOUT", "18446744073709551615");
  // Only positivity is checked, because the saturated value depends on the duration's
  // representation.
  EXPECT_GT(BraskConfig::from_env().timeout.count(), 0);
}

// HOME is used when set, and USERPROFILE is consulted only when HOME is unset. Once HOME is set to
// empty, USERPROFILE is ignored and no file is read, so the default model returns.
TEST_F(Config, HomeFallsBackToUserProfileOnlyWhenUnset) {
  config_file("model = from-home\n");
  EXPECT_EQ(BraskConfig::from_env().default_model, "from-home");
  // Copied into a string before unsetenv, because the pointer getenv returned may not survive
  // changes to the environment.
  const std::string home = std::getenv("HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(BraskConfig::from_env().default_model, "claude-haiku-4.5");
  env("USERPROFILE", home.c_str());
  EXPECT_EQ(BraskConfig::from_env().default_model, "from-home");
  env("HOME", "");  // set but empty: no file at all
  EXPECT_EQ(BraskConfig::from_env().default_model, "claude-haiku-4.5");
}

TEST_F(Config, ConfigFileNotUtf8IsSkipped) {
  // One invalid byte rejects the whole file, so even the valid model line before it is not
  // applied.
  config_file("model = good\napi_key = \xff\n");
  EXPECT_EQ(BraskConfig::from_env().default_model, "claude-haiku-4.5");
}

// One parameterized case: the gtest name, the raw file text and the FileConfig expected from
// parsing it.
struct FileCase {
  const char* name;
  const char* text;
  config::FileConfig expected;
};

class ConfigFileLines : public ::testing::TestWithParam<FileCase> {};

// Compares the whole FileConfig, so a case also fails if some field it does not mention gets set.
TEST_P(ConfigFileLines, Parse) { EXPECT_EQ(config::parse_config_file(GetParam().text), GetParam().expected); }

// Shorthand that builds a FileConfig from key, url, model and timeout in that order. Passing `{}`
// leaves a field empty.
config::FileConfig fc(std::optional<std::string> key, std::optional<std::string> url, std::optional<std::string> model,
                      std::optional<std::uint64_t> timeout) {
  return {std::move(key), std::move(url), std::move(model), timeout};
}

// The cases pin the line grammar. Exactly one space must sit on each side of `=`, and keys are
// case-sensitive. All surrounding quotes are stripped, so `""a"b""` gives `a"b`. Indentation and
// trailing blanks or CR are trimmed, a later line overrides an earlier one, and empty values are
// ignored. The timeout must be an unquoted unsigned 64-bit decimal with an optional plus:
// 18446744073709551615 is accepted and one more is rejected. A bad later timeout clears an earlier
// good one instead of keeping it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFileLines,
    ::testing::Values(
        FileCase{"all", "api_key = k\nbase_url = u\nmodel = m\ntimeout = 5\n", fc("k", "u", "m", 5)},
        FileCase{"quoted", "model = \"claude\"\n", fc({}, {}, "claude", {})},
        FileCase{"many_quotes_trimmed", "model = \"\"a\"b\"\"\n", fc({}, {}, "a\"b", {})},
        FileCase{"no_blanks_ignored", "model=\"claude\"\n", fc({}, {}, {}, {})},
        FileCase{"two_blanks_ignored", "model  = x\n", fc({}, {}, {}, {})},
        FileCase{"indented_and_crlf", "   model = x  \r\n", fc({}, {}, "x", {})},
        FileCase{"case_sensitive", "Model = x\nMODEL = y\n", fc({}, {}, {}, {})},
        FileCase{"comments_and_sections", "# model = x\n[default]\nother = 1\n", fc({}, {}, {}, {})},
        FileCase{"later_wins", "model = a\nmodel = b\n", fc({}, {}, "b", {})},
        FileCase{"empty_value_ignored", "model = a\nmodel = \"\"\n", fc({}, {}, "a", {})},
        FileCase{"timeout_plus", "timeout = +12\n", fc({}, {}, {}, 12)},
        FileCase{"timeout_quoted_invalid", "timeout = \"12\"\n", fc({}, {}, {}, {})},
        FileCase{"timeout_negative", "timeout = -1\n", fc({}, {}, {}, {})},
        FileCase{"timeout_overflow", "timeout = 18446744073709551616\n", fc({}, {}, {}, {})},
        FileCase{"timeout_max", "timeout = 18446744073709551615\n", fc({}, {}, {}, 18446744073709551615ull)},
        FileCase{"timeout_bad_later_clears", "timeout = 5\ntimeout = x\n", fc({}, {}, {}, {})},
        FileCase{"no_final_newline", "api_key = secret", fc("secret", {}, {}, {})}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a JSON object is accepted, and its values may be any JSON, as the nested array shows.
// Arrays, strings, numbers, truncated text and non-JSON all yield an empty map rather than an
// error.
TEST_F(Config, MetadataMustBeAJsonObject) {
  env("CORVANE_DEFAULT_METADATA", R"({"team":"a","n":[1,2]})");
  BraskConfig c = BraskConfig::from_env();
  ASSERT_EQ(c.default_metadata.size(), 2u);
  EXPECT_EQ(c.default_metadata.at("team"), "a");
  for (const char* bad : {"[1,2]", "not json", "\"text\"", "{", "5"}) {
    env("CORVANE_DEFAULT_METADATA", bad);
    EXPECT_TRUE(BraskConfig::from_env().default_metadata.empty()) << bad;
  }
}

// The text is split on commas and each key and value is trimmed. The value is everything after the
// first `=`, so `b=2=3` keeps `2=3`. Pieces without `=` and empty pieces are dropped, but an empty
// key (`=v`) or an empty value (`k=`) is kept. A repeated key keeps its last value, so `a` ends up
// as 9.
TEST(ConfigLists, KeyValueListTrimsAndSkipsMalformedPieces) {
  EXPECT_EQ(config::parse_key_value_list(" a = 1 ,, b=2=3 , noeq, =v, k= ,a=9"),
            (config::StringMap{{"a", "9"}, {"b", "2=3"}, {"", "v"}, {"k", ""}}));
  // Percent escapes are left as written, not decoded.
  EXPECT_EQ(config::parse_key_value_list("x=%20"), (config::StringMap{{"x", "%20"}}));
  EXPECT_TRUE(config::parse_key_value_list(" , ").empty());
}

// The true words match in any letter case. Surrounding whitespace is not trimmed, and neither `y`
// nor `enabled` counts as true.
TEST(ConfigLists, Flag) {
  for (const char* yes : {"1", "on", "yes", "true", "Yes", "TRUE", "oN"}) EXPECT_TRUE(config::parse_flag(yes)) << yes;
  for (const char* no : {"", "0", " true", "true ", "y", "enabled", "false"}) EXPECT_FALSE(config::parse_flag(no)) << no;
}

// The otel section exists only when some variable yields a value. A header list that parses to
// nothing and a flag that parses false (because of its leading space) leave it absent, while a
// true capture flag alone creates it.
TEST_F(Config, OtelPresentOnlyWhenSomethingIsGiven) {
  env("OTEL_EXPORTER_OTLP_HEADERS", " , noeq ");
  env("CORVANE_OTEL_CAPTURE_PROMPTS", " yes");
  EXPECT_FALSE(BraskConfig::from_env().otel.has_value());
  env("CORVANE_OTEL_CAPTURE_PROMPTS", "Yes");
  ASSERT_TRUE(BraskConfig::from_env().otel.has_value());
  EXPECT_TRUE(BraskConfig::from_env().otel->capture_prompts);
  ::unsetenv("CORVANE_OTEL_CAPTURE_PROMPTS");
  // With capture unset, the endpoint, service name and attributes create the section. The
  // attribute key and value are trimmed, the malformed header list stays empty and capture_prompts
  // defaults to false.
  env("OTEL_RESOURCE_ATTRIBUTES", "service.version = 1.2 ");
  env("OTEL_EXPORTER_OTLP_ENDPOINT", "http://collector:4317");
  env("OTEL_SERVICE_NAME", "svc");
  auto otel = BraskConfig::from_env().otel;
  ASSERT_TRUE(otel.has_value());
  EXPECT_EQ(otel->endpoint, "http://collector:4317");
  EXPECT_EQ(otel->service_name, "svc");
  EXPECT_EQ(otel->resource_attributes, (config::StringMap{{"service.version", "1.2"}}));
  EXPECT_TRUE(otel->headers.empty());
  EXPECT_FALSE(otel->capture_prompts);
}

// Builder values override the environment field by field. Maps and the otel section are replaced
// whole, not merged.
TEST_F(Config, BuilderReplacesFieldsWholeMapsAndOtelIncluded) {
  env("CORVANE_API_KEY", "env-key");
  env("CORVANE_DEFAULT_METADATA", R"({"env":1})");
  env("OTEL_EXPORTER_OTLP_ENDPOINT", "http://collector:4317");
  config::OtelConfig otel;
  otel.service_name = "only-name";
  BraskConfig c = BraskConfigBuilder()
                      .api_key("arg-key")
                      .default_model("arg-model")
                      .timeout(std::chrono::seconds(3))
                      .default_headers({{"x-h", "v"}})
                      .default_metadata(json::Map{{"arg", 2}})
                      .otel(otel)
                      .build();
  EXPECT_EQ(c.api_key, "arg-key");
  EXPECT_EQ(c.default_model, "arg-model");
  EXPECT_EQ(c.base_url, config::kDefaultBaseUrl);
  EXPECT_EQ(c.timeout, std::chrono::seconds(3));
  EXPECT_EQ(c.default_headers, (config::StringMap{{"x-h", "v"}}));
  EXPECT_EQ(c.default_metadata, (json::Map{{"arg", 2}}));
  ASSERT_TRUE(c.otel.has_value());
  EXPECT_FALSE(c.otel->endpoint.has_value());  // the builder's otel discards the environment's
  EXPECT_EQ(c.otel->service_name, "only-name");
  // Unset builder fields leave the environment's values.
  BraskConfig d = BraskConfigBuilder().build();
  EXPECT_EQ(d.api_key, "env-key");
  EXPECT_EQ(d.default_metadata, (json::Map{{"env", 1}}));
  // The environment's otel section survives when the builder sets none.
  EXPECT_EQ(d.otel->endpoint, "http://collector:4317");
}

// Of the two `.env` files, the one in work (nearer the working directory) supplies the model, and
// the root's `outer` loses. A variable that is already set keeps its value, so CORVANE_API_KEY
// stays "already-set".
TEST_F(Config, DotenvFromNearestParentAddsOnlyUnsetVariables) {
  write(root_ / ".env", "CORVANE_DEFAULT_MODEL=outer\n");
  // The file exercises the `export` prefix, double and single quotes, trailing `#` comments,
  // `${VAR}` expansion of a variable defined earlier in the same file, and `\n` escapes inside
  // double quotes.
  write(root_ / "work" / ".env",
        "# comment\nexport CORVANE_DEFAULT_MODEL=\"dotenv-model\" # trailing\nCORVANE_API_KEY='dotenv-key'\n"
        "CVTEST_A=plain value # comment\nCVTEST_B=\"${CVTEST_A}-x\\ny\"\n");
  env("CORVANE_API_KEY", "already-set");
  BraskConfig c = BraskConfig::from_env();
  EXPECT_EQ(c.default_model, "dotenv-model");
  EXPECT_EQ(c.api_key, "already-set");
  // Loading writes into the process environment itself, which is why CVTEST_A and CVTEST_B are in
  // kVars for cleanup.
  EXPECT_STREQ(std::getenv("CVTEST_A"), "plain value");
  EXPECT_STREQ(std::getenv("CVTEST_B"), "plain value-x\ny");
}

// A file with any bad line is rejected whole, so the valid CVTEST_A line before it is never
// applied. An unterminated quote is rejected the same way.
TEST_F(Config, MalformedDotenvChangesNothing) {
  write(root_ / "work" / "sub" / ".env", "CVTEST_A=ok\nthis line is not an assignment\n");
  (void)BraskConfig::from_env();
  EXPECT_EQ(std::getenv("CVTEST_A"), nullptr);
  write(root_ / "work" / "sub" / ".env", "CVTEST_A=\"unterminated\n");
  (void)BraskConfig::from_env();
  EXPECT_EQ(std::getenv("CVTEST_A"), nullptr);
}

TEST(ConfigDotenv, ParseForms) {
  // Blank lines are skipped and unquoted values are trimmed. A `#` inside an unquoted word stays
  // in the value (E), empty values (C, F) are kept, double-quoted values may span lines, and CRLF
  // endings are stripped.
  auto p = config::parse_dotenv("A=1\n\n  B = two words  \nC=''\nD=\"multi\nline\"\nE=a#b\nF=\nexport G=g\r\n");
  ASSERT_TRUE(p.has_value());
  // The result is a list of name-value pairs in file order.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"A", "1"}, {"B", "two words"}, {"C", ""}, {"D", "multi\nline"}, {"E", "a#b"}, {"F", ""}, {"G", "g"}};
  EXPECT_EQ(*p, expected);
  // Text after a closing quote, or a line with no name, makes the whole parse fail.
  EXPECT_FALSE(config::parse_dotenv("A='x' junk\n").has_value());
  EXPECT_FALSE(config::parse_dotenv("=x\n").has_value());
}

// Only digits are accepted, with at most one leading plus, and the value must fit in 64 bits.
// Whitespace, a minus sign, a decimal point and a hex prefix are all rejected.
TEST(ConfigParsers, Seconds) {
  EXPECT_EQ(config::parse_seconds("0"), 0u);
  EXPECT_EQ(config::parse_seconds("+42"), 42u);
  // "-0" is rejected even though its value would be zero.
  for (const char* bad : {"", "+", "++1", " 1", "1 ", "1.5", "0x10", "-0", "18446744073709551616"}) {
    EXPECT_FALSE(config::parse_seconds(bad).has_value()) << bad;
  }
}

}  // namespace
