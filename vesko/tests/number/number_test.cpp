/*
 * Checks how text becomes a number: parse_number gives an Int, a Float or nothing,
 * normalize_number gives a plain ASCII spelling, and two lookups find the decimal mark for a
 * locale or a name. The table tests go through read(), which flattens a result to one string. The
 * randomised test compares parse_number with std::from_chars instead.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "number/number.hpp"

namespace vesko::number {
namespace {

// "Int 42", "Float 1234.5", or "none".
std::string read(std::string_view text, DecimalMark mark = DecimalMark::Point) {
  auto v = parse_number(text, mark);
  if (!v) return "none";
  // The kind stands in front because the display text alone cannot tell Int 5 from Float 5, which
  // is what "5." gives.
  return std::string(kind_name(v->kind())) + " " + value::display_text(*v);
}

TEST(ParseNumber, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"  42 ", "Int 42"},
      {"+42", "Int 42"},
      {"-0", "Int 0"},
      {"-0.0", "Float -0"},
      {"9223372036854775807", "Int 9223372036854775807"},
      {"9223372036854775808", "Float 9.223372036854776e+18"},
      {"-9223372036854775808", "Int -9223372036854775808"},
      {"1,234.5", "Float 1234.5"},
      {"1 234 567", "Int 1234567"},
      {"1'234'567", "Int 1234567"},
      {"1\u00a0234", "Int 1234"},
      {"1\u2019234", "Int 1234"},
      {"1\u202f234", "Int 1234"},
      {"12,345", "Int 12345"},
      {"1,23", "none"},
      {"1,2345", "none"},
      {"1234,567", "none"},
      {"12 34", "none"},
      {"1,,234", "none"},
      {",123", "none"},
      {"1,", "none"},
      {".5", "Float 0.5"},
      {"-.5", "Float -0.5"},
      {".", "none"},
      {"5.", "Float 5"},
      {"1e5", "Float 100000"},
      {"1E+2", "Float 100"},
      {"1e", "none"},
      {"1e400", "none"},
      {"1e-400", "Float 0"},
      {"inf", "Float inf"},
      {"-inf", "Float -inf"},
      {"nan", "Float nan"},
      {"+inf", "none"},
      {"NaN", "none"},
      {"infinity", "none"},
      {"0x10", "none"},
      {"1_000", "none"},
      {"12%", "none"},
      {"", "none"},
      {"   ", "none"},
      {"-", "none"},
      {"+", "none"},
      {"1.5e3.2", "none"},
      {"1,234.5e2", "Float 123450"},
      {"\u20071", "Int 1"},
      {"\u200b1", "none"},
      {"\u30001", "Int 1"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;
}

// Plain digit texts of every length around the quick reading's bounds (18
// whole digits, 19 in all, 2^53, 22 places) read exactly as the correctly
// rounded reader gives them, bit for bit.
TEST(ParseNumber, PlainTextsRoundAsTheFullReader) {
  // The fixed seed makes the same texts on each run, so a failure can be repeated.
  std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
  const auto next = [&seed](std::uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat quickly, so the high 31 are used; n must not be 0.
    return (seed >> 33) % n;
  };
  for (int i = 0; i < 200000; ++i) {
    std::string text = next(2) ? "-" : "";
    // From 1 to 21 digits, which runs past the 19 digits of the largest 64-bit integer.
    const std::size_t whole = 1 + next(21);
    for (std::size_t k = 0; k < whole; ++k) text.push_back(static_cast<char>('0' + next(10)));
    const bool fraction = next(3) != 0;
    if (fraction) {
      text.push_back('.');
      const std::size_t places = 1 + next(24);
      for (std::size_t k = 0; k < places; ++k) text.push_back(static_cast<char>('0' + next(10)));
    }
    const auto v = parse_number(text);
    ASSERT_TRUE(v) << text;
    std::int64_t n = 0;
    const auto as_int = std::from_chars(text.data(), text.data() + text.size(), n);
    // The integer reader stops at a '.' and reports overflow, so a text counts as an Int when it
    // has no fraction and was read to its end. The rest must be Floats.
    if (!fraction && as_int.ec == std::errc() && as_int.ptr == text.data() + text.size()) {
      ASSERT_TRUE(v->is_int()) << text;
      ASSERT_EQ(v->int_value(), n) << text;
      continue;
    }
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    ASSERT_TRUE(v->is_float()) << text;
    // Comparing bits tells -0.0 from 0.0, which == would call equal.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(v->float_value()), std::bit_cast<std::uint64_t>(d)) << text;
  }
}

TEST(ParseNumber, CommaMark) {
  // The marks swap roles here: the point groups and the comma starts the fraction, so a point
  // after the comma is refused.
  EXPECT_EQ(read("1,234.5", DecimalMark::Comma), "none");
  EXPECT_EQ(read("1.234,5", DecimalMark::Comma), "Float 1234.5");
  EXPECT_EQ(read("1 234 567", DecimalMark::Comma), "Int 1234567");
  EXPECT_EQ(read("3,14", DecimalMark::Comma), "Float 3.14");
}

TEST(NormalizeNumber, PlainAsciiForm) {
  EXPECT_EQ(normalize_number("1 234,5", DecimalMark::Comma), "1234.5");
  // A missing leading zero is added and the exponent letter lowered, while a plus sign and a
  // trailing point stay.
  EXPECT_EQ(normalize_number("-.5E-3"), "-0.5e-3");
  EXPECT_EQ(normalize_number("5."), "5.");
  EXPECT_EQ(normalize_number("+1'000"), "+1000");
  EXPECT_FALSE(normalize_number(""));
}

TEST(DecimalMarks, LocalesAndNames) {
  // The region can decide, as fr-CA and fr-CH differ. Case, outer spaces and '_' for '-' do not
  // matter, and an unknown or empty tag gives no mark.
  const std::pair<const char*, std::optional<DecimalMark>> locales[] = {
      {"de_AT", DecimalMark::Comma}, {"en-US", DecimalMark::Point}, {"fr-CA", DecimalMark::Comma},
      {"fr-CH", DecimalMark::Point}, {"pt-BR", DecimalMark::Comma}, {" FIL ", DecimalMark::Point},
      {"xx", std::nullopt},          {"", std::nullopt},
  };
  for (const auto& [tag, mark] : locales) EXPECT_EQ(decimal_mark_of_locale(tag), mark) << tag;
  EXPECT_EQ(decimal_mark_from_name(" Comma "), DecimalMark::Comma);
  EXPECT_EQ(decimal_mark_from_name("."), DecimalMark::Point);
  EXPECT_EQ(decimal_mark_from_name("dot"), std::nullopt);
}

}  // namespace
}  // namespace vesko::number
