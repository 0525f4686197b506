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

TEST(Utf8, EncodeToMatchesAppendInEveryMix) {
  // Groups of eight take one of three roads by their widest letter, so
  // every placement of each width across group edges is written out.
  const char32_t letters[] = {U'a', U'\x7F', U'\x80', U'\xE9', U'\x416', U'\x7FF', U'\x800', U'\xFFFD', U'\x1F600'};
  std::u32string text;
  for (int round = 0; round < 40; ++round) {
    for (std::size_t i = 0; i < std::size(letters); ++i) {
      text.push_back(letters[(i * 7 + round * 3) % std::size(letters)]);
      if (round % 3 == 0) text.append(static_cast<std::size_t>(round % 9), U'x');
    }
  }
  for (std::size_t len = 0; len <= text.size(); len += (len < 40 ? 1 : 37)) {
    const std::u32string_view part(text.data(), len);
    std::string want;
    for (char32_t c : part) utf8::append(want, c);
    std::string got(4 * len + 16, '\0');
    const std::size_t n = utf8::encode_to(part, got.data());
    ASSERT_NE(n, std::string_view::npos) << len;
    got.resize(n);
    EXPECT_EQ(got, want) << len;
  }
}

TEST(Utf8, DecodeToReadsWellFormedTextOnly) {
  const std::u32string text = U"a\u00E9\u0416\u07FF\u0800\uFFFD\U0001F600z";
  std::string bytes(4 * text.size(), '\0');
  bytes.resize(utf8::encode_to(text, bytes.data()));
  std::u32string back(bytes.size(), U'\0');
  const auto n = utf8::decode_to(bytes, back.data());
  ASSERT_TRUE(n);
  back.resize(*n);
  EXPECT_EQ(back, text);
  std::u32string room(8, U'\0');
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ab\xE2\x82", "\x80", "\xFF"}) {
    EXPECT_FALSE(utf8::decode_to(std::string_view(bad), room.data())) << bad;
  }
}

TEST(Utf8, EncodeToRefusesWhatHasNoUtf8Form) {
  std::string room(256, '\0');
  for (const char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    for (std::size_t at : {0u, 5u, 9u}) {
      std::u32string text(12, U'\x416');
      text[at] = bad;
      EXPECT_EQ(utf8::encode_to(text, room.data()), std::string_view::npos) << at;
    }
  }
}

TEST(DebugQuote, Escapes) {
  EXPECT_EQ(debug_quote("it's \"q\" \\ \t\r\n"), "\"it's \\\"q\\\" \\\\ \\t\\r\\n\"");
  EXPECT_EQ(debug_quote(std::string("\0\x01\x7F", 3)), "\"\\0\\u{1}\\u{7f}\"");
  EXPECT_EQ(debug_quote("\xC3\xA9\xE2\x80\x8B"), "\"\xC3\xA9\\u{200b}\"");  // ZWSP is a format char
  EXPECT_EQ(debug_quote("e\xCC\x81"), "\"e\\u{301}\"");                      // combining acute
  EXPECT_EQ(debug_quote("\x83" "C\xC0" "7\xE2\x82"), "\"\\x{83}C\\x{c0}7\\x{e2}\\x{82}\"");  // bytes, not UTF-8
  EXPECT_EQ(debug_escaped("PDF \x83\n"), "PDF \\x{83}\\n");
  EXPECT_EQ(debug_quote_char(U'\''), "'\\''");
  EXPECT_EQ(debug_quote_char(U'"'), "'\"'");
  EXPECT_EQ(debug_quote_char(U'?'), "'?'");
}

}  // namespace
}  // namespace vesko
