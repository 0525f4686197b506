// The form a collator reads text in: canonically equivalent texts collate
// alike, and text whose spelling the tables read alike either way (ASCII,
// precomposed letters, most decomposed text) is read in place.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "bellune/src/normal.hpp"
#include "test_util.hpp"

namespace vesko::bellune {
namespace {

using testing::utf8;

std::string form(std::string_view text) {
  std::string scratch;
  return std::string(canonical_text(text, scratch));
}

std::string icu_normalized(const std::string& text, bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(text), status);
  std::string s;
  out.toUTF8String(s);
  return s;
}

TEST(TextForm, TextInFormIsReadInPlace) {
  for (std::string_view text : {std::string_view("plain ascii"), std::string_view("å ä ö é ñ"),
                                std::string_view("ёжик"), std::string_view("한국어"), std::string_view(""),
                                std::string_view("a\u030A e\u0301 n\u0303"), std::string_view("\u1EA1\u0308")}) {
    std::string scratch;
    std::string_view got = canonical_text(text, scratch);
    EXPECT_EQ(got.data(), text.data()) << text;
    EXPECT_TRUE(scratch.empty());
  }
}

TEST(TextForm, SpellingsTheTablesTellApartAreRewritten) {
  struct Case {
    std::string text, form;
  };
  const Case cases[] = {
      {"\u0438\u0306", "\u0439"},                    // и + breve is й, which the root weighs whole
      {"\u0418\u0306\u0301", "\u0419\u0301"},      // and keeps the marks after it
      {"\u212B", "\u00C5"},                           // the angstrom sign is Å
      {"a\u0308\u0323", "\u1EA1\u0308"},            // marks out of canonical order
      {"\u00E4\u0323", "\u1EA1\u0308"},             // a letter whose mark outranks the next
      {"\u0102\u0334", "A\u0334\u0306"},            // a composite that would jump a mark
      {"\u1100\u1161", "\u1100\u1161"},             // jamo stay jamo
      {"\uAC00\u0301", "\uAC00\u0301"},             // a syllable stays whole
  };
  for (const Case& c : cases) EXPECT_EQ(form(c.text), c.form) << c.text;
}

// Every assigned code point below the CJK extensions against its NFD and NFC
// spellings, at two levels and at three, forward and a tergo: under the root
// order and under tailorings that weigh precomposed letters (Swedish),
// letters moved elsewhere (Latvian "y"), capitals (Turkish) and the letters
// of a tone alphabet (Vietnamese).
TEST(TextForm, EveryCodePointCollatesAsItsDecomposition) {
  std::size_t checked = 0;
  struct Run {
    const char* name;
    std::uint8_t mode;
  };
  for (const Run& run : {Run{"de", 0}, Run{"de", 2}, Run{"sv", 0}, Run{"sv", 2}, Run{"lv", 0}, Run{"lv", 2},
                         Run{"tr", 0}, Run{"tr", 2}, Run{"vi", 0}, Run{"vi", 2}}) {
    const char* name = run.name;
    Collator coll = testing::locale(name, run.mode);
    std::size_t differ = 0;
    for (char32_t c = 0xC0; c < 0x20000; ++c) {
      if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xAC00 && c <= 0xD7A3)) continue;
      if (u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED) continue;
      const std::string text = utf8(c);
      for (const std::string& other : {icu_normalized(text, false), icu_normalized(text, true)}) {
        const std::string word = "x" + text + "b", other_word = "x" + other + "b";
        if (coll.compare(word, other_word) != Ordering::Equal ||
            coll.compare_atergo(word, other_word) != Ordering::Equal) {
          if (++differ <= 5) ADD_FAILURE() << name << ' ' << std::hex << static_cast<unsigned>(c);
        }
      }
      ++checked;
    }
    EXPECT_EQ(differ, 0u) << name << " mode " << int{run.mode};
  }
  EXPECT_GT(checked, 500000u);
}

// A letter followed by a hundred thousand marks in no canonical order, as
// written and reordered, under the root order and a tailoring: each form is
// made in one pass over the text.
TEST(TextForm, LongRunsOfMarks) {
  std::string scrambled = "a", ordered = "a";
  for (int i = 0; i < 50000; ++i) scrambled += "\u0308\u0323";  // classes 230, 220
  for (int i = 0; i < 50000; ++i) ordered += "\u0323";
  for (int i = 0; i < 50000; ++i) ordered += "\u0308";
  for (const char* name : {"de", "sv"}) {
    Collator coll = testing::locale(name);
    EXPECT_EQ(coll.compare(scrambled, ordered), Ordering::Equal) << name;
    EXPECT_EQ(coll.compare(scrambled + "b", ordered + "c"), Ordering::Less) << name;
  }
}

TEST(TextForm, CollatorsReadEquivalentsAlike) {
  struct Case {
    const char* locale;
    std::string a, b;
  };
  const Case cases[] = {
      {"root", "\u00E9t\u00E9", "e\u0301te\u0301"},
      {"root", "\u0439\u043E\u0434", "\u0438\u0306\u043E\u0434"},
      {"sv", "\u00E5r", "a\u030Ar"},
      {"sv", "\u00C4PPLE", "A\u0308PPLE"},
      {"cs", "\u010Daj", "c\u030Caj"},
      {"vi", "vi\u1EC7t", "vie\u0323\u0302t"},
      {"tr", "\u0130stanbul", "I\u0307stanbul"},
      {"tr", "\u00CDa", "I\u0301a"},
      {"lv", "\u0233", "y\u0304"},
      {"sv", "\u01D8", "\u00FC\u0301"},
  };
  for (const Case& c : cases) {
    Collator coll = std::string_view(c.locale) == "root" ? testing::root() : testing::locale(c.locale);
    EXPECT_EQ(coll.compare(c.a, c.b), Ordering::Equal) << c.locale << ' ' << c.a;
    EXPECT_EQ(coll.compare_atergo(c.a, c.b), Ordering::Equal) << c.locale << ' ' << c.a;
    std::string ka, kb;
    coll.append_sort_key(c.a, ka);
    coll.append_sort_key(c.b, kb);
    EXPECT_EQ(ka, kb) << c.locale << ' ' << c.a;
  }
}

}  // namespace
}  // namespace vesko::bellune
