// The regular-expression wrapper and the Unicode services that text rules are
// written in: Unicode-aware classes, bounded matching, case mapping, trimming and
// sentence boundaries.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "corvane/regex/regex.hpp"
#include "corvane/text/unicode.hpp"

namespace rx = corvane::regex;
namespace tx = corvane::text;

namespace {

rx::Regex compile(std::string_view p, const rx::Options& o = {}) {
  auto r = rx::Regex::compile(p, o);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

std::vector<std::string> all(const rx::Regex& re, std::string_view s) {
  std::vector<std::string> out;
  for (const auto& m : re.find_all(s)) out.emplace_back(s.substr(m.begin(), m.end() - m.begin()));
  return out;
}

}  // namespace

TEST(Regex, ClassesAreUnicodeAware) {
  EXPECT_TRUE(compile(R"(^\d+$)").is_match("\u0663\u0664"));          // Arabic-Indic digits
  EXPECT_TRUE(compile(R"(^\s$)").is_match("\u3000"));                  // ideographic space
  EXPECT_EQ(all(compile(R"(\b\w+\b)"), "école été"), (std::vector<std::string>{"école", "été"}));
  EXPECT_TRUE(compile("(?i)straße").is_match("STRASSE") || compile("(?i)straße").is_match("STRAßE"));
}

TEST(Regex, LeftmostFirstAndGroups) {
  auto re = compile(R"((a|ab)(c|bcd))");
  auto m = re.find("abcd");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("abcd", 0), "abcd");
  EXPECT_EQ(m->group("abcd", 1), "a");
  auto opt = compile(R"(x(y)?)").find("x");
  ASSERT_TRUE(opt);
  EXPECT_FALSE(opt->groups[1].matched);
}

TEST(Regex, FindAllAndReplaceAll) {
  EXPECT_EQ(all(compile("a*"), "aab"), (std::vector<std::string>{"aa", ""}));
  EXPECT_EQ(all(compile(""), "é"), (std::vector<std::string>{"", ""}));  // never inside a character
  auto re = compile(R"(\d+)");
  EXPECT_EQ(re.replace_all("a1b22c", "#"), "a#b#c");
  EXPECT_EQ(re.replace_all("a1b22c", [](const rx::Match& m) { return std::to_string(m.end() - m.begin()); }),
            "a1b2c");
}

TEST(Regex, CatastrophicPatternStopsAtTheLimit) {
  auto re = compile("^(a+)+$", rx::Options::untrusted());
  const std::string subject = std::string(40, 'a') + "b";
  const auto t0 = std::chrono::steady_clock::now();
  rx::Match m;
  const auto outcome = re.search(subject, 0, &m);
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_NE(outcome, rx::Outcome::Matched);
  EXPECT_LT(elapsed, std::chrono::seconds(1));
  EXPECT_FALSE(re.is_match(subject));
  // Nested quantifiers that no optimisation rescues: the limit must end it.
  auto nested = compile(R"(^(\w+\s?)*$)", rx::Options::untrusted());
  const std::string words = std::string(5000, 'a') + "!";
  EXPECT_EQ(nested.search(words, 0, nullptr), rx::Outcome::LimitExceeded);
}

TEST(Regex, TrustedPatternsScanLongTexts) {
  // A late match in a long text is found however many positions are tried first.
  const std::string text = std::string(20'000'000, 'x') + " 123-45-6789";
  EXPECT_EQ(all(compile(R"(\b\d{3}-\d{2}-\d{4}\b)"), text), (std::vector<std::string>{"123-45-6789"}));
}

TEST(Regex, BadPatternsAndSubjects) {
  auto bad = rx::Regex::compile("(unclosed");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("at offset"), std::string::npos);
  EXPECT_FALSE(compile("a").is_match("\xff" "a"));  // invalid UTF-8 never matches
  EXPECT_TRUE(compile("a").find_all("\xff" "a").empty());
}

TEST(Unicode, CaseMappingIsFull) {
  EXPECT_EQ(tx::to_upper("straße"), "STRASSE");
  EXPECT_EQ(tx::to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(tx::to_lower("ABC def"), "abc def");
  EXPECT_EQ(tx::to_upper("ﬁ"), "FI");
  EXPECT_EQ(tx::to_lower("İ"), "i\u0307");
}

TEST(Unicode, WhiteSpaceTrimAndSplit) {
  EXPECT_EQ(tx::trim("\u00a0\u3000 x y\t\u2029"), "x y");
  EXPECT_EQ(tx::trim("\u200b"), "\u200b");  // zero width space is not White_Space
  EXPECT_EQ(tx::split_whitespace("  a\u3000b  c "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(tx::split_whitespace(" \n ").empty());
  EXPECT_EQ(tx::trim("\xe3\x80"), "\xe3\x80");  // a cut character is not trimmed away
}

TEST(Unicode, Properties) {
  EXPECT_TRUE(tx::is_alphabetic(U'é'));
  EXPECT_TRUE(tx::is_numeric(U'\u00bd'));  // vulgar fraction one half: No
  EXPECT_TRUE(tx::is_numeric(U'\u2167'));  // Roman numeral eight: Nl
  EXPECT_FALSE(tx::is_alphanumeric(U'.'));
  std::size_t pos = 0;
  EXPECT_EQ(tx::decode_utf8("\xc0\xaf", pos), U'\uFFFD');  // overlong form
  EXPECT_EQ(pos, 1u);
}

TEST(Unicode, SentenceBoundaries) {
  EXPECT_EQ(tx::sentence_boundaries("One. Two. Three."), (std::vector<std::size_t>{0, 5, 10, 16}));
  EXPECT_EQ(tx::sentence_boundaries(""), (std::vector<std::size_t>{0}));
  const std::string s = "Ça va? Très bien!";
  auto b = tx::sentence_boundaries(s);
  EXPECT_EQ(b, (std::vector<std::size_t>{0, 8, s.size()}));
}
