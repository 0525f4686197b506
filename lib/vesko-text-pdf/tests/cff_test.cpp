#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "vesko-text-pdf/src/cff.hpp"
#include "vesko-text-pdf/src/cff_tables.inc"

namespace vesko::text_pdf {
namespace {

using Names = std::vector<std::pair<std::uint8_t, std::string>>;

std::string be(std::uint32_t v, int size) {
  std::string out;
  for (int k = size - 1; k >= 0; --k) out.push_back(static_cast<char>(v >> (8 * k) & 0xFF));
  return out;
}

std::string cff_index(const std::vector<std::string>& items) {
  if (items.empty()) return be(0, 2);
  std::string data;
  std::vector<std::uint32_t> offsets = {1};
  for (const std::string& i : items) {
    data += i;
    offsets.push_back(static_cast<std::uint32_t>(data.size() + 1));
  }
  std::string out = be(static_cast<std::uint32_t>(items.size()), 2) + be(2, 1);
  for (std::uint32_t o : offsets) out += be(o, 2);
  return out + data;
}

// A DICT integer as five bytes, so that offsets can be filled in later
// without moving anything.
std::string dict_int(std::int32_t v) { return "\x1d" + be(static_cast<std::uint32_t>(v), 4); }

// One font's program: header, names, top DICT, strings, no global
// subroutines, then the charset and encoding (when given as bytes) and the
// glyph programs (each a bare endchar).
struct CffProgram {
  std::vector<std::string> strings;  // string ids 391 on
  int glyphs = 4;
  std::int32_t charset_id = 0;   // used when `charset` is empty
  std::string charset;
  std::int32_t encoding_id = 0;  // used when `encoding` is empty
  std::string encoding;
  std::string top_prefix;        // operators before the offsets (ROS, say)

  std::string bytes() const {
    auto top = [&](std::int32_t cs, std::int32_t enc, std::int32_t glyph_programs) {
      return top_prefix + dict_int(cs) + "\x0f" + dict_int(enc) + "\x10" + dict_int(glyph_programs) + "\x11";
    };
    const std::string head = std::string("\x01\x00\x04\x02", 4) + cff_index({"Own"});
    const std::string tail = cff_index(strings) + cff_index({});
    const std::size_t at = head.size() + cff_index({top(0, 0, 0)}).size() + tail.size();
    const std::size_t charset_at = at;
    const std::size_t encoding_at = charset_at + charset.size();
    const std::size_t programs_at = encoding_at + encoding.size();
    std::string out = head +
                      cff_index({top(charset.empty() ? charset_id : static_cast<std::int32_t>(charset_at),
                                     encoding.empty() ? encoding_id : static_cast<std::int32_t>(encoding_at),
                                     static_cast<std::int32_t>(programs_at))}) +
                      tail + charset + encoding;
    return out + cff_index(std::vector<std::string>(static_cast<std::size_t>(glyphs), "\x0e"));
  }
};

// Glyphs 1.. named A (34), fi (109), and the font's own strings 391, 392.
const std::string kCharset0 = std::string("\x00", 1) + be(34, 2) + be(109, 2) + be(391, 2) + be(392, 2);

TEST(PdfCff, BuiltinEncodings) {
  struct Case {
    std::string name;
    CffProgram program;
    bool standard;
    Names names;
  };
  CffProgram standard;
  CffProgram expert;
  expert.encoding_id = 1;
  CffProgram custom0;  // codes by glyph, charset format 0, then a supplement
  custom0.glyphs = 5;
  custom0.strings = {"f_f_l", "uni00E9.sc"};
  custom0.charset = kCharset0;
  custom0.encoding = std::string("\x80\x04\x41\xaf\xe9\xfb", 6) + "\x02" + "\xae" + be(110, 2) + "\x42" + be(392, 2);
  CffProgram ranges;  // codes in ranges, charset in ranges (one-byte and two-byte counts)
  ranges.glyphs = 6;
  ranges.charset = std::string("\x01", 1) + be(34, 2) + "\x02" + be(109, 2) + "\x01";
  ranges.encoding = std::string("\x01\x02\x41\x02\xae\x01", 6);
  CffProgram ranges2 = ranges;
  ranges2.charset = std::string("\x02", 1) + be(66, 2) + be(4, 2);
  CffProgram iso;  // a custom encoding over the ISOAdobe charset: glyph g is string g
  iso.charset_id = 0;
  iso.encoding = std::string("\x00\x03\x61\x62\x63", 5);
  CffProgram expert_charset;
  expert_charset.charset_id = 2;  // expert subset: space, dollaroldstyle, dollarsuperior
  expert_charset.encoding = std::string("\x00\x03\x20\x24\x25", 5);
  const std::vector<Case> cases = {
      {"standard", standard, true, {}},
      {"custom, format 0 and supplements", custom0, false,
       {{0x41, "A"}, {0xaf, "fi"}, {0xe9, "f_f_l"}, {0xfb, "uni00E9.sc"}, {0xae, "fl"}, {0x42, "uni00E9.sc"}}},
      {"custom, ranges", ranges, false, {{0x41, "A"}, {0x42, "B"}, {0x43, "C"}, {0xae, "fi"}, {0xaf, "fl"}}},
      {"custom, ranges with two-byte counts", ranges2, false,
       {{0x41, "a"}, {0x42, "b"}, {0x43, "c"}, {0xae, "d"}, {0xaf, "e"}}},
      {"ISOAdobe charset", iso, false, {{0x61, "space"}, {0x62, "exclam"}, {0x63, "quotedbl"}}},
      {"expert subset charset", expert_charset, false,
       {{0x20, "space"}, {0x24, "dollaroldstyle"}, {0x25, "dollarsuperior"}}},
  };
  for (const Case& c : cases) {
    auto got = cff_encoding(c.program.bytes());
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->standard, c.standard) << c.name;
    EXPECT_EQ(got->names, c.names) << c.name;
  }
  // The expert encoding: 165 codes, the ligatures among them.
  auto got = cff_encoding(expert.bytes());
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->standard);
  EXPECT_EQ(got->names.size(), 165u);
  Names ligatures;
  for (const auto& n : got->names) {
    if (n.first >= 86 && n.first <= 90) ligatures.push_back(n);
  }
  EXPECT_EQ(ligatures, (Names{{86, "ff"}, {87, "fi"}, {88, "fl"}, {89, "ffi"}, {90, "ffl"}}));
}

TEST(PdfCff, ProgramsThatGiveNoEncoding) {
  CffProgram cid;
  cid.top_prefix = dict_int(0) + dict_int(0) + dict_int(0) + "\x0c\x1e";  // ROS: glyphs keyed by CID
  cid.encoding = std::string("\x00\x01\x41", 3);
  cid.charset = kCharset0;
  CffProgram bad_format;
  bad_format.charset = kCharset0;
  bad_format.encoding = std::string("\x02\x01\x41", 3);
  CffProgram bad_charset = bad_format;
  bad_charset.encoding = std::string("\x00\x01\x41", 3);
  bad_charset.charset = std::string("\x03\x00\x22", 3);
  std::string version2 = CffProgram().bytes();
  version2[0] = 2;
  // A top DICT of 49 operands, one with a reserved byte, and one whose
  // encoding offset is a real.
  auto with_top = [](const std::string& top) {
    return std::string("\x01\x00\x04\x02", 4) + cff_index({"Own"}) + cff_index({top}) + cff_index({}) + cff_index({});
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"keyed by CID", cid.bytes()},
      {"an encoding format that does not exist", bad_format.bytes()},
      {"a charset format that does not exist", bad_charset.bytes()},
      {"a version 2 program", version2},
      {"too many operands", with_top(std::string(49, '\x8b') + "\x10")},
      {"a reserved byte", with_top("\x8c\x16\x10")},
      {"a real offset", with_top(std::string("\x1e\x1f", 2) + "\x10")},
      {"a negative offset", with_top("\x8a\x10")},
      {"an offset past the end", with_top(dict_int(1 << 30) + "\x10" + dict_int(4) + "\x11")},
      {"a count of 65535 with no room for it", std::string("\x01\x00\x04\x02\xff\xff\x04", 7)},
      {"nothing", ""},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(cff_encoding(bytes)) << name;
}

TEST(PdfCff, DamagedProgramsReadNothingOutsideThem) {
  CffProgram p;
  p.glyphs = 5;
  p.strings = {"f_f_l", "uni00E9.sc"};
  p.charset = kCharset0;
  p.encoding = std::string("\x80\x04\x41\xaf\xe9\xfb", 6) + "\x01" + "\xae" + be(392, 2);
  const std::string whole = p.bytes();
  ASSERT_TRUE(cff_encoding(whole));
  // Every glyph program comes last: a program cut anywhere before its end
  // has lost part of what it says, and gives nothing.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(cff_encoding(std::string_view(whole).substr(0, n))) << n;
  }
  // A byte changed anywhere: whatever is read is a standard name or bytes
  // of the program, never bytes from beyond it.
  for (std::size_t at = 0; at < whole.size(); ++at) {
    for (int v : {0x00, 0x01, 0x7f, 0xff}) {
      std::string damaged = whole;
      damaged[at] = static_cast<char>(v);
      auto got = cff_encoding(damaged);
      if (!got) continue;
      for (const auto& [code, name] : got->names) {
        const bool standard = std::find(std::begin(cff_tables::kStrings), std::end(cff_tables::kStrings), name) !=
                              std::end(cff_tables::kStrings);
        EXPECT_TRUE(standard || damaged.find(name) != std::string::npos) << at << " " << v << " " << name;
      }
    }
  }
}

TEST(PdfCff, OpenTypeFonts) {
  auto sfnt = [](const std::vector<std::pair<std::string, std::string>>& tables) {
    std::string out = "OTTO" + be(static_cast<std::uint32_t>(tables.size()), 2) + std::string(6, '\0');
    std::size_t at = out.size() + 16 * tables.size();
    std::string data;
    for (const auto& [tag, bytes] : tables) {
      out += tag + be(0, 4) + be(static_cast<std::uint32_t>(at + data.size()), 4) +
             be(static_cast<std::uint32_t>(bytes.size()), 4);
      data += bytes;
    }
    return out + data;
  };
  const std::string cff = CffProgram().bytes();
  const std::string font = sfnt({{"head", "0123"}, {"CFF ", cff}, {"maxp", "45"}});
  auto got = opentype_cff(font);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, cff);
  EXPECT_TRUE(cff_encoding(*got)->standard);
  EXPECT_FALSE(opentype_cff(sfnt({{"glyf", "0123"}})));                    // no compact program
  EXPECT_FALSE(opentype_cff(font.substr(0, 30)));                           // the directory cut short
  EXPECT_FALSE(opentype_cff(font.substr(0, font.size() - 3)));              // the table past the end
  EXPECT_FALSE(opentype_cff(std::string("OTTO\xff\xff", 6) + std::string(6, '\0')));  // 65,535 tables in none
}

}  // namespace
}  // namespace vesko::text_pdf
