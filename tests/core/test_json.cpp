// The JSON reader and writer: canonical output (sorted keys, compact), the three
// number forms, and the nesting limit that keeps hostile input off the stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "corvane/json/value.hpp"

namespace {

namespace json = corvane::json;
using json::Value;

// Gives depth opening brackets followed by as many closing ones, so depth 3 yields "[[[]]]":
// exactly depth array levels with no scalar inside.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Wraps a single 1 in depth objects, each keyed "a", so depth 2 yields {"a":{"a":1}}. Each level
// costs five prefix characters and one closing brace, which is the six per level reserved, plus
// one for the digit.
std::string nested_objects(std::size_t depth) {
  std::string s;
  s.reserve(depth * 6 + 1);
  for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += '1';
  s.append(depth, '}');
  return s;
}

// Built in a loop on purpose: a recursive builder would itself be the stack hazard.
Value deep_array_value(std::size_t depth) {
  // The root is itself one level, so the loop adds depth - 1 more. Depth 1 gives [] and depth 3
  // gives [[[]]]. Depth 0 also gives [], because the loop does not run.
  Value root = Value::array();
  Value* cur = &root;
  for (std::size_t i = 1; i < depth; ++i) {
    cur->push_back(Value::array());
    // The cursor moves into the child just appended. Later pushes only go into that child, never
    // into an array already passed.
    cur = &cur->back();
  }
  return root;
}

Value deep_object_value(std::size_t depth) {
  Value root = Value::object();
  Value* cur = &root;
  for (std::size_t i = 1; i < depth; ++i) {
    // operator[] on the current object yields its "k" member. Assigning a fresh object there
    // returns a reference to it, and that object becomes the next level. Depth 3 gives
    // {"k":{"k":{}}}.
    cur = &((*cur)["k"] = Value::object());
  }
  return root;
}

// Every text is already in the writer's canonical form, so parse then dump must reproduce it byte
// for byte. That form has no whitespace, sorted keys, floats keeping a fraction like "1.0", and
// escapes such as \" and \n kept.
TEST(JsonRoundTrip, CanonicalTextsSurviveParseAndDump) {
  const char* texts[] = {
      "null",
      "true",
      "0",
      "-17",
      "1.0",
      "0.5",
      "\"caf\xC3\xA9\"",
      "[]",
      "{}",
      R"([1,-2,3.5,"s",null,false,[],{}])",
      R"({"a":1,"b":[true,false,null],"c":{"d":"x"}})",
      R"({"quote":"say \"hi\"\n","tab":"\t"})",
  };
  for (const char* text : texts) {
    // Labels any failure with the text being checked.
    SCOPED_TRACE(text);
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    auto dumped = json::dump(parsed.value());
    ASSERT_TRUE(dumped.ok()) << dumped.error().message;
    EXPECT_EQ(dumped.value(), text);
  }
}

TEST(JsonRoundTrip, ObjectKeysComeOutInAscendingByteOrder) {
  // The keys are out of order at two levels, so the result shows sorting applies inside nested
  // objects as well as at the top.
  auto parsed = json::parse(R"({"b":1,"a":{"z":0,"y":0},"B":2,"aa":3,"_":4})");
  ASSERT_TRUE(parsed.ok());
  auto dumped = json::dump(parsed.value());
  ASSERT_TRUE(dumped.ok());
  // Uppercase sorts before '_' and lowercase; a prefix sorts before its extensions.
  EXPECT_EQ(dumped.value(), R"({"B":2,"_":4,"a":{"y":0,"z":0},"aa":3,"b":1})");

  // A default-constructed Value takes string keys through operator[], and the dump shows it as an
  // object. Insertion order (zeta, then alpha) is not kept in the output.
  Value built;
  built["zeta"] = 1;
  built["alpha"] = 2;
  EXPECT_EQ(json::dump(built).value(), R"({"alpha":2,"zeta":1})");
}

// The three number kinds told apart below. Signed is checked as "integer but not unsigned".
enum class Form { Unsigned, Signed, Float };

TEST(JsonNumbers, ParsedNumbersKeepTheirForm) {
  struct Case {
    const char* text;
    Form form;
    const char* dumped;
  };
  // Non-negative integers that fit 64 bits are unsigned, and only negative integers are signed. A
  // fraction or exponent makes a float, and an integral float dumps with ".0", so "1e2" comes back
  // as "100.0", not its input text.
  const Case cases[] = {
      {"0", Form::Unsigned, "0"},
      {"42", Form::Unsigned, "42"},
      {"18446744073709551615", Form::Unsigned, "18446744073709551615"},
      {"-1", Form::Signed, "-1"},
      {"-9223372036854775808", Form::Signed, "-9223372036854775808"},
      {"1.0", Form::Float, "1.0"},
      {"-0.25", Form::Float, "-0.25"},
      {"1e2", Form::Float, "100.0"},
      // One past the unsigned range can only be held as a float.
      {"18446744073709551616", Form::Float, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = json::parse(c.text);
    ASSERT_TRUE(parsed.ok());
    const Value& v = parsed.value();
    EXPECT_EQ(v.is_number_unsigned(), c.form == Form::Unsigned);
    // Written this way, an unsigned value must not also pass as signed.
    EXPECT_EQ(v.is_number_integer() && !v.is_number_unsigned(), c.form == Form::Signed);
    EXPECT_EQ(v.is_number_float(), c.form == Form::Float);
    // The overflow case has no pinned text, so only its form is checked.
    if (c.dumped) {
      EXPECT_EQ(json::dump(v).value(), c.dumped);
    }
  }
}

TEST(JsonNumbers, BuiltNumbersKeepTheirForm) {
  // Building from the extreme 64-bit integers keeps their exact digits. A float holding 3.0 still
  // dumps with its fraction.
  EXPECT_EQ(json::dump(Value(std::numeric_limits<std::uint64_t>::max())).value(), "18446744073709551615");
  EXPECT_EQ(json::dump(Value(std::numeric_limits<std::int64_t>::min())).value(), "-9223372036854775808");
  EXPECT_EQ(json::dump(Value(3.0)).value(), "3.0");
  EXPECT_TRUE(Value(std::uint64_t{7}).is_number_unsigned());
  EXPECT_TRUE(Value(3.0).is_number_float());
}

TEST(JsonErrors, InvalidTextsGiveAnErrorWithAMessage) {
  // The cases are: empty and whitespace-only input, an unclosed object, a trailing comma, a
  // missing colon, a cut-off literal, two top-level values, an unterminated string, single-quoted
  // keys, and a stray closing bracket.
  const char* texts[] = {"", "   ", "{", "[1,]", R"({"a" 1})", "nul", "1 2", "\"unterminated", "{'a':1}", "[1]]"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto parsed = json::parse(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_FALSE(parsed.error().message.empty());
  }
}

TEST(JsonErrors, DumpOfInvalidUtf8IsAnErrorNotAnException) {
  // The text holds a byte that is not valid UTF-8. The check is that dump reports it through its
  // result rather than throwing.
  const Value v = std::string("bad \xFF byte");
  auto dumped = json::dump(v);
  ASSERT_FALSE(dumped.ok());
  EXPECT_FALSE(dumped.error().message.empty());
}

// Only containers count: scalars are 0, and brackets inside a string are text. {"a":[1,{"b":[]}]}
// is object, array, object, array, so 4.
TEST(JsonDepth, DepthCountsContainerLevels) {
  struct Case {
    const char* text;
    std::size_t depth;
  };
  const Case cases[] = {
      {"1", 0}, {"\"[[\"", 0}, {"[]", 1}, {"{}", 1}, {"[[]]", 2}, {"[1,[2,[3]],[]]", 3},
      {R"({"a":[1,{"b":[]}]})", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = json::parse(c.text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(json::depth(parsed.value()), c.depth);
  }
}

TEST(JsonDepth, ParseAcceptsTheLimitAndRefusesOneMore) {
  // Exactly kMaxDepth levels of either container must parse, report that depth, and dump again.
  for (const std::string& ok : {nested_arrays(json::kMaxDepth), nested_objects(json::kMaxDepth)}) {
    auto parsed = json::parse(ok);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(json::depth(parsed.value()), json::kMaxDepth);
    EXPECT_TRUE(json::dump(parsed.value()).ok());
  }
  // One level past the limit must fail with a message.
  for (const std::string& too_deep : {nested_arrays(json::kMaxDepth + 1), nested_objects(json::kMaxDepth + 1)}) {
    auto parsed = json::parse(too_deep);
    ASSERT_FALSE(parsed.ok());
    EXPECT_FALSE(parsed.error().message.empty());
  }
}

TEST(JsonDepth, HostileNestingIsRefusedWithoutCrashing) {
  // Far beyond kMaxDepth; each parse must return an error result instead of crashing.
  constexpr std::size_t kHostile = 100000;
  for (const std::string& text : {nested_arrays(kHostile), nested_objects(kHostile),
                                  // Unclosed: the refusal must not depend on the document being well formed.
                                  std::string(kHostile, '[')}) {
    auto parsed = json::parse(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_FALSE(parsed.error().message.empty());
  }
}

TEST(JsonDepth, BracketsInsideStringsAreNotNesting) {
  // Twice the limit in bracket characters, which would overflow kMaxDepth if any of them counted
  // as nesting.
  const std::string many(json::kMaxDepth * 2, '[');
  const std::string texts[] = {
      "[\"" + many + "\"]",
      "{\"" + many + "\":\"" + std::string(json::kMaxDepth * 2, '{') + "\"}",
      // An escaped quote does not end the string, so the brackets after it are text.
      "[\"\\\"" + many + "\"]",
      // An escaped backslash does end just before the closing quote.
      "[\"\\\\\",\"" + many + "\"]",
  };
  for (const auto& text : texts) {
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // Each text has exactly one real container around its strings, so depth is 1.
    EXPECT_EQ(json::depth(parsed.value()), 1u);
  }
  // Real brackets after an escaped backslash still count.
  const std::string real = "[\"\\\\\"," + nested_arrays(json::kMaxDepth) + "]";
  EXPECT_FALSE(json::parse(real).ok());
}

TEST(JsonDepth, DumpRefusesValuesBuiltTooDeep) {
  constexpr std::size_t kHostile = 100000;
  // Builders rather than values in the list: copying a value this deep would recurse.
  for (auto build : {&deep_array_value, &deep_object_value}) {
    const Value v = build(kHostile);
    // depth must report the full 100000 levels even though dump will refuse the value.
    EXPECT_EQ(json::depth(v), kHostile);
    auto dumped = json::dump(v);
    ASSERT_FALSE(dumped.ok());
    EXPECT_FALSE(dumped.error().message.empty());
  }
}

TEST(JsonDepth, DumpAcceptsTheLimitAndRefusesOneMore) {
  // The builders count the root as a level, so these values sit exactly at the limit and one past
  // it, for both container kinds.
  EXPECT_TRUE(json::dump(deep_array_value(json::kMaxDepth)).ok());
  EXPECT_FALSE(json::dump(deep_array_value(json::kMaxDepth + 1)).ok());
  EXPECT_TRUE(json::dump(deep_object_value(json::kMaxDepth)).ok());
  EXPECT_FALSE(json::dump(deep_object_value(json::kMaxDepth + 1)).ok());
}

TEST(JsonDispose, LeavesNullAndHandlesAnyDepth) {
  auto parsed = json::parse(R"({"a":[1,{"b":[true,"x",{"c":null}]}],"d":{}})");
  ASSERT_TRUE(parsed.ok());
  // Moves the document out of the parse result instead of copying it.
  Value doc = std::move(parsed).value();
  // dispose tears down the whole tree and leaves the variable null.
  json::dispose(doc);
  EXPECT_TRUE(doc.is_null());

  // Levels past the limit are left to the regular (non-recursive) destructor.
  for (auto build : {&deep_array_value, &deep_object_value}) {
    // At 100000 levels, dispose must still finish and leave null. The destructor then runs on an
    // already-null value.
    Value deep = build(100000);
    json::dispose(deep);
    EXPECT_TRUE(deep.is_null());
  }
}

}  // namespace
