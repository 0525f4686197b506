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

// The first malformed byte by the table of well-formed sequences, byte by
// byte: the oracle for texts long enough to be checked a block at a time.
std::size_t first_malformed(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) len = 1;
    else if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else return i;
    if (i + len > s.size()) return i;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) return i;
    }
    i += len;
  }
  return s.size();
}

TEST(Utf8, ValidityOfLongTextsInEveryPlace) {
  // Texts of letters of every width, then one byte changed, cut, or a
  // sequence of the hard cases put at every offset around the blocks.
  const std::string letters[] = {"a", "\x7F", "\xC3\xA9", "\xD0\x96", "\xDF\xBF", "\xE0\xA0\x80", "\xE4\xB8\xAD",
                                 "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBD", "\xF0\x90\x80\x80",
                                 "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\n", ","};
  const std::string bad[] = {"\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80",
                             "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                             "\xFF", "\xFE", "\xC3", "\xE4\xB8", "\xF0\x9F\x98", "\xC3\xC3\xA9", "\xE4\x41\x80"};
  std::uint64_t state = 42;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>(state >> 33);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t target = 60 + next() % 200;
    while (text.size() < target) text += letters[next() % std::size(letters)];
    const int change = round % 4;
    if (change == 1) {
      text.insert(next() % (text.size() + 1), bad[next() % std::size(bad)]);
    } else if (change == 2) {
      text[next() % text.size()] = static_cast<char>(next() % 256);
    } else if (change == 3) {
      text.resize(text.size() - next() % 4);
    }
    EXPECT_EQ(utf8::valid_up_to(text), first_malformed(text)) << round;
    EXPECT_EQ(utf8::valid(text), first_malformed(text) == text.size()) << round;
  }
  // Texts of a few KiB (checked 64 bytes a step where the processor can),
  // the change near the front, the end or anywhere, mostly ASCII or not.
  for (int round = 0; round < 600; ++round) {
    std::string text;
    const std::size_t target = (4 << 10) + next() % 2000;
    while (text.size() < target) text += round % 2 ? letters[next() % std::size(letters)] : (next() % 8 ? "x" : "\xE4\xB8\xAD");
    const std::size_t place = round % 3 == 0 ? next() % 70 : round % 3 == 1 ? text.size() - next() % 70 : next() % text.size();
    const int change = round % 4;
    if (change == 1) {
      text.insert(std::min(place, text.size()), bad[next() % std::size(bad)]);
    } else if (change == 2) {
      text[std::min(place, text.size() - 1)] = static_cast<char>(next() % 256);
    } else if (change == 3) {
      text.resize(text.size() - next() % 4);
    }
    EXPECT_EQ(utf8::valid_up_to(text), first_malformed(text)) << round;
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

TEST(ServerText, EscapesWhatATerminalActsOnAndIsBounded) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      // Quotes, backslashes and letters of any script stand as they are.
      {"relation \"t\" \\ caf\xC3\xA9 e\xCC\x81", "relation \"t\" \\ caf\xC3\xA9 e\xCC\x81"},
      {std::string("Access denied. \x02\x1B[2J\0", 21), "Access denied. \\u{2}\\u{1b}[2J\\0"},
      {"line\r\nnext\t", "line\\r\\nnext\\t"},
      {"C1 \xC2\x85 bidi \xE2\x80\xAE sep \xE2\x80\xA8", "C1 \\u{85} bidi \\u{202e} sep \\u{2028}"},
      {"bad \xFF\xFE \xC3", "bad \\x{ff}\\x{fe} \\x{c3}"},
  };
  for (const auto& c : cases) EXPECT_EQ(server_text(c.text), c.shown) << c.text;
  for (const std::size_t size : {kServerTextBytes, kServerTextBytes + 1, std::size_t{100000}}) {
    const std::string long_text = "\xC3\xA9" + std::string(size - 2, 'z');
    const std::string shown = server_text(long_text);
    if (size <= kServerTextBytes) {
      EXPECT_EQ(shown, long_text);
      continue;
    }
    EXPECT_TRUE(shown.starts_with("\xC3\xA9zzz")) << size;
    EXPECT_TRUE(shown.ends_with("zz\xE2\x80\xA6 (cut from " + std::to_string(size) + " bytes)")) << shown;
    EXPECT_LT(shown.size(), kServerTextBytes + 40);
  }
  // Escapes count toward the bound: a text of control characters is cut too.
  EXPECT_LT(server_text(std::string(5000, '\x01')).size(), kServerTextBytes + 40);
}

}  // namespace
}  // namespace vesko
