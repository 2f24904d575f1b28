// UTF-8 cuts and float formatting used by display texts. Every cut must land on a
// character boundary, so the multibyte cases matter more than the ASCII ones.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "corvane/text/format.hpp"
#include "corvane/text/utf8.hpp"

namespace {

namespace text = corvane::text;

// Multibyte characters spelled as bytes so that the byte counts below are obvious.
const std::string kE2 = "\xC3\xA9";              // é, 2 bytes
const std::string kEuro3 = "\xE2\x82\xAC";       // €, 3 bytes
const std::string kSmile4 = "\xF0\x9F\x98\x80";  // 😀, 4 bytes

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TruncateStr, CutsAtFiftyBytesOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string a49(49, 'a'), a50(50, 'a');
  const Case cases[] = {
      {"empty", "", ""},
      {"short", "hello", "hello"},
      {"exactly_50", a50, a50},
      {"51_ascii", a50 + "b", a50 + "..."},
      {"60_ascii", std::string(60, 'x'), std::string(50, 'x') + "..."},
      {"50_bytes_of_2_byte_chars", repeat(kE2, 25), repeat(kE2, 25)},
      // Byte 50 falls inside é (bytes 49..50): the cut moves back to its start.
      {"2_byte_straddles", a49 + kE2, a49 + "..."},
      // € occupies bytes 47..49 and ends exactly at the cut: kept whole.
      {"3_byte_ends_at_cut", std::string(47, 'a') + kEuro3 + "xyz", std::string(47, 'a') + kEuro3 + "..."},
      // 😀 occupies bytes 48..51.
      {"4_byte_straddles", std::string(48, 'a') + kSmile4 + "b", std::string(48, 'a') + "..."},
      // 17 × € is 51 bytes; the 17th € spans bytes 48..50.
      {"all_3_byte", repeat(kEuro3, 17), repeat(kEuro3, 16) + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::truncate_str(c.input), c.expected);
  }
}

TEST(CharBoundary, IsCharBoundaryAndFloor) {
  // "a" at 0, é at 1..2, € at 3..5, 😀 at 6..9; size 10.
  const std::string s = "a" + kE2 + kEuro3 + kSmile4;
  ASSERT_EQ(s.size(), 10u);
  struct Case {
    std::size_t pos;
    bool boundary;
    std::size_t floor;
  };
  const Case cases[] = {
      {0, true, 0}, {1, true, 1}, {2, false, 1}, {3, true, 3},  {4, false, 3},    {5, false, 3},
      {6, true, 6}, {7, false, 6}, {8, false, 6}, {9, false, 6}, {10, true, 10}, {11, false, 10},
      {1000, false, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pos);
    EXPECT_EQ(text::is_char_boundary(s, c.pos), c.boundary);
    EXPECT_EQ(text::floor_char_boundary(s, c.pos), c.floor);
  }
}

TEST(CharBoundary, EmptyText) {
  EXPECT_TRUE(text::is_char_boundary("", 0));
  EXPECT_FALSE(text::is_char_boundary("", 1));
  EXPECT_EQ(text::floor_char_boundary("", 0), 0u);
  EXPECT_EQ(text::floor_char_boundary("", 5), 0u);
}

TEST(FormatFloat, DoublesAreShortestPositionalWithoutTrailingZero) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {0.5, "0.5"},
      {3.0, "3"},
      {0.0, "0"},
      {-2.25, "-2.25"},
      {-7.0, "-7"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e-7, "0.0000001"},
      {123456.789, "123456.789"},
      // A 32-bit 0.7 widened to 64 bits is a different number and prints as one.
      {static_cast<double>(0.7f), "0.699999988079071"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(text::format_float(c.value), c.expected);
  }
}

TEST(FormatFloat, FloatsUseTheirOwnShortestDigits) {
  struct Case {
    float value;
    const char* expected;
  };
  const Case cases[] = {
      {0.7f, "0.7"},
      {0.1f, "0.1"},
      {-1.5f, "-1.5"},
      {16777216.0f, "16777216"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(text::format_float(c.value), c.expected);
  }
}

// Beyond 2^53 (double) or 2^24 (float) a positional text has more digits than the
// value has precision. The shortest round-trip digits are written and the rest of
// the integer part is zeros; the exact binary expansion would show noise digits
// (1e23 would read 99999999999999991611392).
TEST(FormatFloat, LargeMagnitudesPadTheShortestDigitsWithZeros) {
  struct DoubleCase {
    double value;
    std::string expected;
  };
  const DoubleCase doubles[] = {
      {1e22, "1" + std::string(22, '0')},
      {1e23, "1" + std::string(23, '0')},
      {-3e25, "-3" + std::string(25, '0')},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
  };
  for (const auto& c : doubles) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(text::format_float(c.value), c.expected);
  }

  struct FloatCase {
    float value;
    std::string expected;
  };
  const FloatCase floats[] = {
      {1e10f, "10000000000"},
      {3e12f, "3000000000000"},
      {123456789.0f, "123456790"},
      {std::numeric_limits<float>::max(), "34028235" + std::string(31, '0')},
  };
  for (const auto& c : floats) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(text::format_float(c.value), c.expected);
  }
}

}  // namespace
