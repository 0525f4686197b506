/*
 * Checks how labels become encodings, how bytes become UTF-8 text, and which evidence picks the
 * encoding when several kinds are present. Most tests are table-driven: a row's label goes through
 * encoding_for_label, the encoding and the bytes go to decode_with, and the text, replacement
 * count and origin are compared. Later tests reach decoding through decode_bytes and decode_owned,
 * which first choose an encoding from the options and the bytes. Non-ASCII input and expected text
 * are written as byte escapes, so results do not hang on the source character set. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "source/source.hpp"

#include <random>

#include "encoding/utf8.hpp"

namespace vesko::source {
namespace {

using encoding::Encoding;

TEST(EncodingLabels, LookupFollowsTheStandard) {
  struct Case { std::string_view label; std::optional<Encoding> want; };
  // The wanted value is the encoding that does the decoding, which may differ from what the label
  // spells: "us-ascii" gives Windows1252 and "gb2312" gives Gbk. Whitespace is dropped at the ends
  // but not inside, so " UTF-8 " is found and "u t f-8" is not.
  const Case cases[] = {
      {"utf-8", Encoding::Utf8},
      {" UTF-8 ", Encoding::Utf8},
      {"\t\nUnicode-1-1-UTF-8\f\r", Encoding::Utf8},
      {"\xE3\x80\x80utf8\xC2\xA0", Encoding::Utf8},  // ideographic space, no-break space
      {"latin1", Encoding::Windows1252},
      {"ISO-8859-1", Encoding::Windows1252},
      {"us-ascii", Encoding::Windows1252},
      {"iso-8859-9", Encoding::Windows1254},
      {"tis-620", Encoding::Windows874},
      {"logical", Encoding::Iso8859_8I},
      {"koi8-ru", Encoding::Koi8U},
      {"gb2312", Encoding::Gbk},
      {"big5-hkscs", Encoding::Big5},
      {"ms932", Encoding::ShiftJis},
      {"windows-949", Encoding::EucKr},
      {"utf-16", Encoding::Utf16Le},
      {"unicodefffe", Encoding::Utf16Be},
      {"x-user-defined", Encoding::XUserDefined},
      // The replacement encoding never counts as found.
      {"replacement", std::nullopt},
      {"iso-2022-kr", std::nullopt},
      {"hz-gb-2312", std::nullopt},
      {"bogus", std::nullopt},
      {"", std::nullopt},
      {"utf-8x", std::nullopt},
      {"utf\xC3\xA9", std::nullopt},
      {"\xFFutf-8", std::nullopt},
      {"u t f-8", std::nullopt},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed label
  // tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.want) << c.label;

  // The standard's own lookup knows the replacement encoding and trims ASCII whitespace only.
  EXPECT_EQ(encoding::for_label("ISO-2022-CN"), Encoding::Replacement);
  EXPECT_EQ(encoding::for_label("\xC2\xA0utf-8"), std::nullopt);
}

// Aliases go in and canonical names come out, compared with exact letter case. The same names are
// what a decode result reports in its encoding field, so a changed spelling here also shows up
// there.
TEST(EncodingLabels, EveryEncodingHasItsCanonicalName) {
  EXPECT_EQ(encoding::name(*encoding_for_label("sjis")), "Shift_JIS");
  EXPECT_EQ(encoding::name(*encoding_for_label("l1")), "windows-1252");
  EXPECT_EQ(encoding::name(*encoding_for_label("csiso88598i")), "ISO-8859-8-I");
  EXPECT_EQ(encoding::name(*encoding_for_label("x-gbk")), "GBK");
  EXPECT_EQ(encoding::name(*encoding_for_label("mac")), "macintosh");
}

struct DecodeCase {
  std::string_view label;
  // Owning strings, because UTF-16 rows contain zero bytes. Such rows need the s suffix: a plain
  // literal converts through a C string and would end at the first zero.
  std::string bytes;
  std::string text;
  // How many errors the decoder replaced. In these tables it equals the number of EF BF BD
  // sequences (U+FFFD) in the expected text.
  std::uint64_t replaced;
};

// Returns void because ASSERT_TRUE leaves the function with a plain return. That return ends this
// row alone, before the empty optional is dereferenced, and the caller's loop goes on to the next
// row.
void check_decodes(const DecodeCase& c) {
  const auto enc = encoding_for_label(c.label);
  ASSERT_TRUE(enc) << c.label;
  const auto got = decode_with(c.bytes, *enc, DecodeOrigin::Declared);
  EXPECT_EQ(got.text, c.text) << c.label;
  EXPECT_EQ(got.replaced, c.replaced) << c.label;
  EXPECT_EQ(got.origin, DecodeOrigin::Declared);
}

TEST(DecodeWith, SingleByteEncodings) {
  // Some literals are split, as in "\xF3" "d", because a hex escape swallows all hex digits after
  // it and "\xF3d" would be one oversized escape. A row can be checked by hand: x-user-defined
  // adds 0xF700 to bytes from 0x80 up, so 0x80 becomes U+F780, which is EF 9E 80 in UTF-8.
  const DecodeCase cases[] = {
      // "iso-8859-1" is windows-1252, whose C1 holes are the C1 controls.
      {"iso-8859-1", "caf\xE9 \x80\x81\x9F", "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81\xC5\xB8", 0},
      {"ascii", "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D", 0},
      {"iso-8859-2", "\xA3\xF3" "d\xBC", "\xC5\x81\xC3\xB3" "d\xC5\xBA", 0},
      {"iso-8859-3", "a\xA5" "b", "a\xEF\xBF\xBD" "b", 1},  // unmapped byte
      {"iso-8859-6", "\xC7\xFF\xFE", "\xD8\xA7\xEF\xBF\xBD\xEF\xBF\xBD", 2},
      {"iso-8859-7", "\xA4\xE1", "\xE2\x82\xAC\xCE\xB1", 0},
      {"iso-8859-8-i", "\xE0\xFD", "\xD7\x90\xE2\x80\x8E", 0},
      {"iso-8859-16", "\xA4\xAA", "\xE2\x82\xAC\xC8\x98", 0},
      {"windows-874", "\xA1\xDB", "\xE0\xB8\x81\xEF\xBF\xBD", 1},
      {"windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8", 0},
      {"windows-1253", "\xAA", "\xEF\xBF\xBD", 1},
      {"windows-1255", "\xCA\xE0", "\xEF\xBF\xBD\xD7\x90", 1},
      {"windows-1258", "\xFE\xDE", "\xE2\x82\xAB\xCC\x83", 0},
      {"koi8-r", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8", 0},
      {"koi8-u", "\xA4\xBD", "\xD1\x94\xD2\x90", 0},
      {"ibm866", "\x80\xFF", "\xD0\x90\xC2\xA0", 0},
      {"macintosh", "\xF0\xDB", "\xEF\xA3\xBF\xE2\x82\xAC", 0},
      {"x-mac-cyrillic", "\x80\xFF", "\xD0\x90\xE2\x82\xAC", 0},
      {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF", 0},
      // Only UTF-8 and UTF-16 remove a mark; here the mark bytes are characters.
      {"windows-1252", "\xEF\xBB\xBFx", "\xC3\xAF\xC2\xBB\xC2\xBFx", 0},
      {"windows-1252", "", "", 0},
  };
  for (const auto& c : cases) check_decodes(c);
}

TEST(DecodeWith, UnicodeEncodings) {
  using namespace std::string_literals;
  // Worked surrogate pair: the little-endian bytes 3D D8 00 DE are the units D83D DE00, so the
  // code point is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, or F0 9F 98 80. In the UTF-8 rows, E2
  // 82 before 'x' is one error because both bytes could start a valid sequence, while ED A0 80 is
  // three because A0 may not follow ED.
  const DecodeCase cases[] = {
      {"utf-8", "\xEF\xBB\xBFok", "ok", 0},
      {"utf-8", "\xEF\xBB\xBF\xEF\xBB\xBFok", "\xEF\xBB\xBFok", 0},  // only one mark goes
      {"utf-8", "a\xE2\x82x\xFF", "a\xEF\xBF\xBDx\xEF\xBF\xBD", 2},  // maximal subparts
      {"utf-8", "\xF0\x9F\x98", "\xEF\xBF\xBD", 1},
      {"utf-8", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
      {"utf-8", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},
      {"utf-16le", "\xFF\xFE" "a\0"s, "a", 0},
      {"utf-16le", "\xFE\xFF" "a\0"s, "\xEF\xBF\xBE" "a", 0},  // a UTF-16BE mark is text here
      {"utf-16le", "a\0\x3D\xD8\x00\xDE"s, "a\xF0\x9F\x98\x80", 0},
      {"utf-16le", "a\0\x00\xD8" "b\0"s, "a\xEF\xBF\xBD" "b", 1},  // lone lead, then 'b' read afresh
      {"utf-16le", "\x00\xDC" "b\0"s, "\xEF\xBF\xBD" "b", 1},        // lone trail
      {"utf-16le", "a\0b"s, "a\xEF\xBF\xBD", 1},                     // odd byte at the end
      {"utf-16le", "\x00\xD8" "b"s, "\xEF\xBF\xBD", 1},              // lead and odd byte: one error
      {"utf-16be", "\xFE\xFF\0a\xD8\x3D\xDE\x00"s, "a\xF0\x9F\x98\x80", 0},
      {"utf-16be", "\xFF\xFE"s, "\xEF\xBF\xBE", 0},
  };
  for (const auto& c : cases) check_decodes(c);
}

TEST(DecodeWith, MultiByteEncodings) {
  // Bytes and code points need not pair up evenly. The ISO-2022-JP escapes switch character sets
  // and yield no text, the GBK row reads 81 30 81 30 as one four-byte character, U+0080, and in
  // the last Big5 row each byte pair gives two code points, such as 88 62 giving U+00CA U+0304.
  const DecodeCase cases[] = {
      {"shift_jis", "\x82\xA0\xB1" "a", "\xE3\x81\x82\xEF\xBD\xB1" "a", 0},
      {"shift_jis", "a\x82", "a\xEF\xBF\xBD", 1},              // lead byte cut off
      {"euc-jp", "\xA4\xA2\x8E\xB1", "\xE3\x81\x82\xEF\xBD\xB1", 0},
      {"iso-2022-jp", "\x1B$B$\"\x1B(B!", "\xE3\x81\x82!", 0},
      {"euc-kr", "\xB0\xA1\x81\x41", "\xEA\xB0\x80\xEA\xB0\x82", 0},
      {"gbk", "\xC4\xE3\x81\x30\x81\x30", "\xE4\xBD\xA0\xC2\x80", 0},
      {"gb18030", "\x90\x30\x81\x30", "\xF0\x90\x80\x80", 0},
      {"gb18030", "\xFF", "\xEF\xBF\xBD", 1},
      {"big5", "\xA4\x40" "a", "\xE4\xB8\x80" "a", 0},
      {"big5", "\xA4", "\xEF\xBF\xBD", 1},
      // Where ICU's tables differ from the standard's and the standard's reading is kept.
      {"gbk", "\x80" "a\xC4\x80", "\xE2\x82\xAC" "a\xE8\x86\xA7", 0},  // lone 0x80 is the euro sign
      {"gb18030", "\x80", "\xE2\x82\xAC", 0},
      {"shift_jis", "\x80", "\xC2\x80", 0},
      {"shift_jis", "\x81\x80", "\xC3\xB7", 0},  // 0x80 as a trail byte is no lone byte
      {"big5", "\x88\x62\x88\x64\x88\xA3\x88\xA5",
       "\xC3\x8A\xCC\x84\xC3\x8A\xCC\x8C\xC3\xAA\xCC\x84\xC3\xAA\xCC\x8C", 0},
  };
  for (const auto& c : cases) check_decodes(c);
}

TEST(DecodeWith, LongInputKeepsPairsWholeAcrossBuffers) {
  // 'a' then U+10000 many times: the converter's output buffer fills up
  // between the halves of a surrogate pair at least once.
  std::string bytes = "a";
  // The leading 'a' shifts the pairs to odd positions in UTF-16: it takes unit 0, the first pair
  // units 1 and 2, the next 3 and 4. A buffer holding an even number of units, filled from the
  // start, therefore ends on a high surrogate. Without the 'a' the pairs would line up with such a
  // buffer.
  std::string want = "a";
  // 5000 rounds give 10001 UTF-16 units in all. Keep the total well above the converter's buffer
  // size, or no boundary is crossed.
  for (int i = 0; i < 5000; ++i) {
    bytes += "\x90\x30\x81\x30";
    want += "\xF0\x90\x80\x80";
  }
  const auto got = decode_with(bytes, Encoding::Gb18030, DecodeOrigin::Sniffed);
  EXPECT_EQ(got.replaced, 0u);
  EXPECT_EQ(got.text, want);
  EXPECT_EQ(got.encoding, "gb18030");
  EXPECT_EQ(got.origin, DecodeOrigin::Sniffed);
}

TEST(DecodeWith, AnyBytesGiveValidTextInEveryEncoding) {
  // Random bytes, with escape and mark bytes made common, through every decoder.
  std::mt19937 rng(7);
  const std::string_view common = "\x1B$B(J\xEF\xBB\xBF\xFE\xFF\x00\xD8\xDC\x80\x8E\x8F";
  // Walks the enumerators by value, so it relies on them being contiguous from 0 with XUserDefined
  // last. An encoding added after XUserDefined would not be covered until this bound moves.
  for (int e = 0; e <= static_cast<int>(Encoding::XUserDefined); ++e) {
    const auto enc = static_cast<Encoding>(e);
    // The fixed seed makes each run produce the same bytes. One generator serves all encodings, so
    // changing the round count or the enumerator order changes the input that later encodings get.
    for (int round = 0; round < 50; ++round) {
      std::string bytes;
      // Lengths run from 0 to 63, so empty input can come up too.
      const std::size_t n = rng() % 64;
      for (std::size_t k = 0; k < n; ++k)
        bytes.push_back(rng() % 2 ? common[rng() % common.size()] : static_cast<char>(rng() % 256));
      const auto got = decode_with(bytes, enc, DecodeOrigin::Sniffed);
      EXPECT_TRUE(utf8::valid(got.text)) << encoding::name(enc);
      // Allows one replacement per byte plus one: 10 bytes may report at most 11. A decoder that
      // kept reporting errors without consuming input would exceed this.
      EXPECT_LE(got.replaced, bytes.size() + 1) << encoding::name(enc);
      EXPECT_EQ(got.encoding, encoding::name(enc));
    }
  }
}

// Builds options for the table below through the checked setter. It returns a value, so ASSERT
// cannot be used here; a refused label is recorded as a failure and default options stand in,
// which lets the table still be built.
DecodeOptions declared(std::string_view label) {
  auto options = with_declared(DecodeOptions{}, label);
  EXPECT_TRUE(options.has_value()) << label;
  return options.value_or(DecodeOptions{});
}

// The rows pin the order of precedence: a declared label, then a byte order mark, then the
// sniffer, then UTF-8 by default. Rows where two kinds of evidence disagree, such as "declared
// beats the mark", are the ones that hold this order in place.
TEST(DecodeBytes, EvidenceInOrder) {
  struct Case {
    const char* what;
    DecodeOptions options;
    std::string bytes;
    std::string text;
    std::string_view encoding;
    std::uint64_t replaced;
    DecodeOrigin origin;
  };
  // These sniffers ignore their arguments and give a fixed answer, so the reported origin shows
  // whether the answer was used.
  const Sniffer says_koi8 = [](std::string_view, std::string_view) { return std::optional<std::string>("koi8-r"); };
  const Sniffer says_nothing = [](std::string_view, std::string_view) { return std::optional<std::string>(); };
  const Sniffer says_utf8 = [](std::string_view, std::string_view) { return std::optional<std::string>("UTF-8"); };
  // The braces fill DecodeOptions by position, declared label first and sniffer second, so
  // reordering its members would break these rows. Origin and mark removal are separate matters:
  // "declared with spaces" still loses its UTF-8 mark although the origin is Declared. Under
  // declared UTF-16BE the bytes FF FE are not that encoding's mark and stay as U+FFFE.
  const Case cases[] = {
      {"empty", {}, "", "", "UTF-8", 0, DecodeOrigin::DefaultUtf8},
      {"plain UTF-8", {}, "h\xC3\xA9", "h\xC3\xA9", "UTF-8", 0, DecodeOrigin::DefaultUtf8},
      {"UTF-16LE mark alone", {}, std::string("\xFF\xFE", 2), "", "UTF-16LE", 0, DecodeOrigin::ByteOrderMark},
      {"UTF-16BE mark", {}, std::string("\xFE\xFF\0x", 4), "x", "UTF-16BE", 0, DecodeOrigin::ByteOrderMark},
      {"UTF-8 mark and a bad byte", {}, "\xEF\xBB\xBF" "a\xFF", "a\xEF\xBF\xBD", "UTF-8", 1,
       DecodeOrigin::ByteOrderMark},
      {"declared with spaces", declared(" UTF-8 "), "\xEF\xBB\xBFx", "x", "UTF-8", 0, DecodeOrigin::Declared},
      {"declared beats the mark", declared("windows-1252"), "\xEF\xBB\xBF", "\xC3\xAF\xC2\xBB\xC2\xBF",
       "windows-1252", 0, DecodeOrigin::Declared},
      {"declared UTF-16BE over an LE mark", declared("utf-16be"), std::string("\xFF\xFE", 2), "\xEF\xBF\xBE",
       "UTF-16BE", 0, DecodeOrigin::Declared},
      {"mark beats the sniffer", {std::nullopt, says_koi8}, "\xEF\xBB\xBFz", "z", "UTF-8", 0,
       DecodeOrigin::ByteOrderMark},
      {"sniffed", {std::nullopt, says_koi8}, "\xF0", "\xD0\x9F", "KOI8-R", 0, DecodeOrigin::Sniffed},
      {"sniffer finds nothing", {std::nullopt, says_nothing}, "ok", "ok", "UTF-8", 0, DecodeOrigin::DefaultUtf8},
      {"declared UTF-8", declared("utf-8"), "h\xC3\xA9", "h\xC3\xA9", "UTF-8", 0, DecodeOrigin::Declared},
      {"declared UTF-8 and a bad byte", declared("utf8"), "a\xFF" "b", "a\xEF\xBF\xBD" "b", "UTF-8", 1,
       DecodeOrigin::Declared},
      {"sniffed UTF-8", {std::nullopt, says_utf8}, "<?xml?>\xC3\xA9", "<?xml?>\xC3\xA9", "UTF-8", 0,
       DecodeOrigin::Sniffed},
      {"sniffed UTF-8 and a cut sequence", {std::nullopt, says_utf8}, "x\xE2\x82", "x\xEF\xBF\xBD", "UTF-8", 1,
       DecodeOrigin::Sniffed},
  };
  for (const auto& c : cases) {
    const auto got = decode_bytes(c.options, "input.txt", c.bytes);
    // Must be an ASSERT, since the lines below dereference the result. It ends the whole test, so
    // rows after a failing one are not run.
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->text, c.text) << c.what;
    EXPECT_EQ(got->encoding, c.encoding) << c.what;
    EXPECT_EQ(got->replaced, c.replaced) << c.what;
    EXPECT_EQ(got->origin, c.origin) << c.what;
    // Bytes handed over whole read the same.
    const auto owned = decode_owned(c.options, "input.txt", std::string(c.bytes));
    ASSERT_TRUE(owned.has_value()) << c.what;
    EXPECT_EQ(owned->text, c.text) << c.what;
    EXPECT_EQ(owned->encoding, c.encoding) << c.what;
    EXPECT_EQ(owned->replaced, c.replaced) << c.what;
    EXPECT_EQ(owned->origin, c.origin) << c.what;
  }
}

// Malformed UTF-8 is an error when UTF-8 is merely the default. With a mark, a declaration or a
// sniffed label, the table above shows the same kind of damage replaced and counted instead.
TEST(DecodeBytes, Failures) {
  // The UTF-8 mark needs all three bytes.
  auto got = decode_bytes({}, "a", "\xEF\xBB");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, DecodeError::Kind::NotUtf8);
  EXPECT_EQ(got.error().valid_up_to, 0u);

  got = decode_bytes({}, "a", "abc\xE2\x82(");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, DecodeError::Kind::NotUtf8);
  // "abc" is sound, and E2 82 needs a third continuation byte but meets '('. The offset is that of
  // E2, where the broken sequence starts, not of the '(' that reveals it.
  EXPECT_EQ(got.error().valid_up_to, 3u);

  // A sniffed label that names nothing fails even on valid UTF-8, with the label as returned.
  std::string seen_name;
  // The lambda writes to seen_name by reference, so seen_name has to outlive the decode call.
  // Assigning to a std::string copies the name, which keeps it readable after the view is gone.
  DecodeOptions bogus{std::nullopt, [&](std::string_view name, std::string_view) {
                        seen_name = name;
                        return std::optional<std::string>(" bogus");
                      }};
  // The input is plain ASCII and would decode by default, so the failure can come from the label
  // alone. It also shows that a bad sniffed label does not fall back to UTF-8.
  got = decode_bytes(bogus, "data.xml", "fine");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, DecodeError::Kind::UnknownLabel);
  EXPECT_EQ(got.error().label, " bogus");
  EXPECT_EQ(seen_name, "data.xml");

  // A sniffer may not name the replacement encoding either.
  DecodeOptions replacement{std::nullopt, [](std::string_view, std::string_view) {
                              return std::optional<std::string>("iso-2022-kr");
                            }};
  got = decode_bytes(replacement, "x", "fine");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().label, "iso-2022-kr");

  // Options whose declared label was set without the checked setter fail at decoding.
  DecodeOptions unchecked;
  unchecked.declared = "nope";
  got = decode_bytes(unchecked, "x", "fine");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, DecodeError::Kind::UnknownLabel);
  EXPECT_EQ(got.error().label, "nope");
}

TEST(WithDeclared, ChecksTheLabel) {
  DecodeOptions base;
  // A label set beforehand makes the outcomes distinguishable: it survives when no label is given
  // and gives way to a good one.
  base.declared = "utf-8";
  // No label: unchanged.
  auto same = with_declared(base, std::nullopt);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->declared, "utf-8");
  // A good label replaces the earlier one, kept as written.
  auto replaced = with_declared(base, " Latin1 ");
  ASSERT_TRUE(replaced.has_value());
  // The spaces and capitals remain because the setter checks the label without normalizing it;
  // lookup trims it again at decoding.
  EXPECT_EQ(replaced->declared, " Latin1 ");
  // The replacement encoding and unknown labels are refused with the label as written.
  for (std::string_view bad : {"replacement", " csiso2022kr", "klingon", ""}) {
    // An empty string counts as a label and is refused, unlike std::nullopt above, which means
    // none was given.
    auto refused = with_declared(base, bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().kind, DecodeError::Kind::UnknownLabel);
    EXPECT_EQ(refused.error().label, bad);
  }
}

TEST(DecodeWithLabel, TextOrNone) {
  // The bytes come first and the label second. Both are text-like, so swapped arguments would
  // still compile. 0xE9 is U+00E9 in windows-1252, hence C3 A9.
  EXPECT_EQ(decode_with_label("\xE9", "latin1"), "\xC3\xA9");
  EXPECT_EQ(decode_with_label("\xE9", "replacement"), std::nullopt);
  EXPECT_EQ(decode_with_label("x", "no-such"), std::nullopt);
}

TEST(XmlDeclaredEncoding, ReadsTheLeadingDeclaration) {
  struct Case { std::string_view bytes; std::optional<std::string> want; };
  // The declaration must start at the very first byte, and its body ends at the first "?>", even
  // inside quotes: in 'latin1?>' the body stops after latin1, so the closing quote is never
  // reached. The value is trimmed but otherwise returned as written, "ISO-8859-1" and not the
  // windows-1252 it resolves to.
  const Case cases[] = {
      {"<?xml version='1.0' encoding = 'ISO-8859-1'?><a/>", "ISO-8859-1"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", "utf-8"},
      {"<?xml\nencoding=\t\" koi8-r \"?>", "koi8-r"},
      {"<?xml encoding=latin1?>", std::nullopt},        // unquoted
      {" <?xml encoding='latin1'?>", std::nullopt},     // leading space
      {"\xEF\xBB\xBF<?xml encoding='latin1'?>", std::nullopt},
      {"<?xml version=\"1.0\"?>", std::nullopt},
      {"<?xmlencoding='latin1'?>", std::nullopt},       // no space after the name
      {"<?xml encoding='latin1'", std::nullopt},        // no "?>"
      {"<?xml encoding='latin1?>'", std::nullopt},      // the value runs past the body
      {"<?xml encoding='  '?>", std::nullopt},          // empty after trimming
      {"<?xml encoding='\xFF'?>", std::nullopt},        // not UTF-8
      {"<?xml encoding?>", std::nullopt},
      {"<?xml encoding=?>", std::nullopt},
      {"<?xml encoding= '?>", std::nullopt},
      {"<?xml ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_declared_encoding(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace vesko::source
