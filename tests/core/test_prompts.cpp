// The core template API as C++ callers use it: owned-string variable maps (the
// Python surface only uses views), the flat variable table past its reservation,
// and guardrail records.
#include <gtest/gtest.h>

#include <string>

#include "corvane/guardrails/guardrails.hpp"
#include "corvane/prompts/library.hpp"
#include "corvane/prompts/template.hpp"

namespace {

using namespace corvane::prompts;
namespace g = corvane::guardrails;

TEST(PromptTemplate, RendersWithOwnedMaps) {
  // with_default supplies c only because the map below lacks it.
  PromptTemplate t = PromptTemplate("{{ a }}-{{ b | upper }}-{{c}}").with_default("c", "dc");
  // b's value is itself template text, which shows substituted values are rendered again.
  TextMap vars{{"a", "1"}, {"b", "x{{a}}"}};
  auto r = t.render(vars);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "1-X-dc");  // pass 1 upper-cases "x{{a}}" to "X{{A}}", and A is missing
}

TEST(PromptTemplate, StrictErrorsNameTheVariable) {
  // In strict mode a missing variable fails render, and the error names it even when it passes
  // through a filter.
  PromptTemplate t = PromptTemplate("{{ a }} {{ b | upper }}").strict();
  auto r = t.render(TextMap{{"a", "1"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Missing required variable: b");
  EXPECT_FALSE(t.validate(TextMap{}).ok());
  // validate checks only presence, so empty strings satisfy it.
  EXPECT_TRUE(t.validate(TextMap{{"a", ""}, {"b", ""}}).ok());
}

TEST(PromptTemplate, DefaultConstructedIsEmpty) {
  PromptTemplate t;
  EXPECT_EQ(t.render(TextMap{}).value(), "");
  EXPECT_TRUE(t.variables().empty());
}

TEST(VariableViews, GrowsPastItsReservation) {
  std::vector<std::string> keys;
  // Keys k0 to k999, owned here so the views stay valid.
  for (int i = 0; i < 1000; ++i) keys.push_back(std::string(1, 'k').append(std::to_string(i)));
  VariableViews v;
  // Reserving 2 and then inserting 1000 forces the table to grow many times, and every entry must
  // stay findable.
  v.reserve(2);
  for (const auto& k : keys) v.insert_or_assign(k, k);
  // An existing key is replaced in place, so the size stays 1000.
  v.insert_or_assign("k7", "replaced");
  EXPECT_EQ(v.size(), 1000u);
  for (const auto& k : keys) {
    ASSERT_NE(v.find(k), nullptr) << k;
    EXPECT_EQ(*v.find(k), k == "k7" ? "replaced" : k);
  }
  EXPECT_EQ(v.find("missing"), nullptr);
  // find on an empty, default-constructed table returns nullptr.
  EXPECT_EQ(VariableViews().find("x"), nullptr);
}

TEST(PromptLibrary, RenderByName) {
  PromptLibrary lib = common::library();
  // chain_of_thought places the question first, then a blank line and the fixed instruction.
  EXPECT_EQ(lib.render("chain_of_thought", TextMap{{"question", "Q"}}).value(), "Q\n\nLet's think step by step:");
  auto missing = lib.render("nope", TextMap{});
  ASSERT_FALSE(missing.ok());
  // An unknown name is an error that names the template.
  EXPECT_EQ(missing.error().display(), "Template not found: nope");
}

TEST(Guardrails, RecordsCarryTheText) {
  // The record keeps the checked text. On a failure it names the guardrail that failed, here
  // detect_pii for an email address.
  auto r = g::check_all("mail a@b.com");
  EXPECT_EQ(r.value, "mail a@b.com");
  EXPECT_EQ(r.guardrail_name, "detect_pii");
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.message, "PII detected: email address");
  // On a pass the record's name is "all".
  auto ok = g::check_all("");
  EXPECT_TRUE(ok.passed);
  EXPECT_EQ(ok.guardrail_name, "all");
  EXPECT_EQ(g::pii_type_to_string(g::PiiType::CreditCard), "credit_card");
}

}  // namespace
