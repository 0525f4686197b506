#include <gtest/gtest.h>

#include "decimal_text.hpp"

namespace vesko::number {
namespace {

TEST(DecimalConvention, Labels) {
  struct Case { const char* label; DecimalConvention want; };
  const Case cases[] = {
      {".", DecimalConvention::Point},     {"point", DecimalConvention::Point},
      {" Point\t", DecimalConvention::Point}, {",", DecimalConvention::Comma},
      {"  Comma ", DecimalConvention::Comma}, {"COMMA", DecimalConvention::Comma},
      {"dot", DecimalConvention::Unknown},  {"", DecimalConvention::Unknown},
      {"   ", DecimalConvention::Unknown},  {"com ma", DecimalConvention::Unknown},
      {"\xC2\xA0,\xC2\xA0", DecimalConvention::Comma},  // no-break spaces are white space
  };
  for (const auto& c : cases) EXPECT_EQ(decimal_convention(c.label), c.want) << c.label;
}

TEST(NormalizeDecimalText, CommaMode) {
  struct Case { const char* text; std::optional<std::string> want; };
  const Case cases[] = {
      {"1.234,5", "1234.5"},
      {"3,14", "3.14"},
      {",5", "0.5"},
      {"1 234", "1234"},
      {"-1.234.567,25", "-1234567.25"},
      {"+12", "+12"},
      {"1'234,5E-3", "1234.5e-3"},
      {"12\xC2\xA0" "345", "12345"},         // U+00A0
      {"1\xE2\x80\xAF" "000,5", "1000.5"},   // U+202F
      {"1\xE2\x80\x99" "000", "1000"},       // U+2019
      {"1,", "1."},
      {"-,5", "-0.5"},
      {"0012", "0012"},
      {"1.23,4", std::nullopt},    // a later group not of three digits
      {"1234.567", std::nullopt},  // first group longer than three
      {"1..234", std::nullopt},    // empty group
      {"1.234.", std::nullopt},    // trailing separator
      {".123", std::nullopt},      // leading separator: empty first group
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {",", std::nullopt},
      {"1e", std::nullopt},
      {"e5", std::nullopt},
      {"1,5x", std::nullopt},
      {"1,2,3", std::nullopt},
      {"1.5", std::nullopt},       // "." groups in comma mode: "5" is not a group of three
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_decimal_text(c.text, true), c.want) << c.text;
}

TEST(NormalizeDecimalText, PointMode) {
  EXPECT_EQ(normalize_decimal_text("1,234.5", false), "1234.5");
  EXPECT_EQ(normalize_decimal_text("1.5e+7", false), "1.5e+7");
  EXPECT_EQ(normalize_decimal_text("1 000 000", false), "1000000");
  EXPECT_EQ(normalize_decimal_text("1,5", false), std::nullopt);
  EXPECT_EQ(normalize_decimal_text("1.234,5", false), std::nullopt);
}

TEST(TrimWhiteSpace, UnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("  a b\t\r\n"), "a b");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80x\xC2\xA0"), "x");  // U+3000 and U+00A0
  EXPECT_EQ(trim_white_space("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
  EXPECT_EQ(trim_white_space("   "), "");
}

}  // namespace
}  // namespace vesko::number
