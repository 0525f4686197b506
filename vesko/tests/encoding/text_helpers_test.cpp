#include <gtest/gtest.h>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"

namespace vesko {
namespace {

TEST(Utf8, Validity) {
  struct Case { std::string text; bool ok; std::size_t valid_up_to; };
  const Case cases[] = {
      {"plain ascii text", true, 16},
      {"\xC3\xA9t\xC3\xA9", true, 5},
      {"\xF0\x9F\x98\x80", true, 4},
      {"ab\xC0\xAF", false, 2},          // overlong
      {"\xED\xA0\x80", false, 0},        // surrogate
      {"\xF4\x90\x80\x80", false, 0},    // above U+10FFFF
      {"abc\xE2\x82", false, 3},         // cut off
      {std::string("a\0b", 3), true, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::valid(c.text), c.ok) << c.text;
    EXPECT_EQ(utf8::valid_up_to(c.text), c.valid_up_to) << c.text;
  }
}

TEST(Utf8, DecodeReplacesMaximalSubparts) {
  // E2 82 is a cut-off three-byte sequence: one replacement, then 'x'.
  EXPECT_EQ(utf8::decode("\xE2\x82x"), std::u32string(U"\uFFFDx"));
  EXPECT_EQ(utf8::decode("\xFF\xFE"), std::u32string(U"\uFFFD\uFFFD"));
  EXPECT_EQ(utf8::count("h\xC3\xA9llo\xF0\x9F\x98\x80"), 6u);
  EXPECT_EQ(utf8::encode(utf8::decode("z\xC3\xA9\xF0\x9F\x98\x80")), "z\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(DebugQuote, Escapes) {
  EXPECT_EQ(debug_quote("it's \"q\" \\ \t\r\n"), "\"it's \\\"q\\\" \\\\ \\t\\r\\n\"");
  EXPECT_EQ(debug_quote(std::string("\0\x01\x7F", 3)), "\"\\0\\u{1}\\u{7f}\"");
  EXPECT_EQ(debug_quote("\xC3\xA9\xE2\x80\x8B"), "\"\xC3\xA9\\u{200b}\"");  // ZWSP is a format char
  EXPECT_EQ(debug_quote("e\xCC\x81"), "\"e\\u{301}\"");                      // combining acute
  EXPECT_EQ(debug_quote_char(U'\''), "'\\''");
  EXPECT_EQ(debug_quote_char(U'"'), "'\"'");
  EXPECT_EQ(debug_quote_char(U'?'), "'?'");
}

}  // namespace
}  // namespace vesko
