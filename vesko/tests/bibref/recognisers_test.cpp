/*
 * Tests the small building blocks for reading references: cleaning up text, finding years, DOIs,
 * URLs and page ranges, recognising initials and type codes, and storing fields in a Reference.
 * Each recogniser is tried on a table of inputs, with an empty optional standing for "not found".
 * add_field fills the record in order and field_value reads it, while canonical_fields gives the
 * same record under Latin names. The last tests cover the error for an unknown standard and a few
 * helpers that work on segments.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bibref/bibref.hpp"

namespace {

namespace bibref = vesko::bibref;
using std::nullopt;
using Opt = std::optional<std::string>;

// Copies the found view into a string, so it compares with and prints like the expected value.
Opt opt(std::optional<std::string_view> v) { return v ? Opt(std::string(*v)) : nullopt; }

TEST(BibrefNormalize, PunctuationDashesAndSpaces) {
  // A run of white space becomes one space, dropped at the start but kept at the end, so "a b"
  // with line ends after it gives "a b ". A space before a full-width comma stays. A character cut
  // short, such as the bytes E2 80, becomes a single U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\uFF0Cb\uFF08c\uFF09\uFF1Ad\uFF1Be", "a,b(c):d;e"},
      {"\u3010x\u3011\uFF3By\uFF3D", "[x][y]"},
      {"end\u3002 end\uFF0E", "end. end."},
      {"1\u20122\u20143\u20154\u20135", "1\u20132\u20133\u20134\u20135"},
      {"  \t a \u00A0\u3000 b\n\r\n", "a b "},
      {"\u2028x\u2029y\u202Fz\u205F\u0085w\u1680v\u2000\u200Au", "x y z w v u"},
      // Full-width letters and digits are copied as they are.
      {"\uFF12\uFF10\uFF10\uFF11\uFF41", "\uFF12\uFF10\uFF10\uFF11\uFF41"},
      {"", ""},
      {"   ", ""},
      {"a \uFF0Cb", "a ,b"},
      {" \u3002x", ".x"},
      {"a\u3000\u3002 \u2014 b", "a . \u2013 b"},
      {"x\xFFy \xE2\x80", "x\uFFFDy \uFFFD"},
      {"\uFFFD\u00E9 t", "\uFFFD\u00E9 t"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(bibref::normalize_text(in), want) << in;
}

TEST(BibrefYears, LastAndFirstCandidate) {
  struct Case {
    std::string text;
    Opt last, first;
  };
  // A year is a run of exactly four ASCII digits from 1500 to 2099. Letters may touch it, as in
  // "x2001y", but a fifth digit rules it out, so nothing is taken from "a20011".
  const std::vector<Case> cases = {
      {"1999\u20132001, 12345, 2150", "2001", "1999"},
      {"12345 2150 1499 2100", nullopt, nullopt},
      {"1500 and 2099", "2099", "1500"},
      {"x2001y", "2001", "2001"},
      {"a20011", nullopt, nullopt},
      {"\uFF12\uFF10\uFF10\uFF11", nullopt, nullopt},
      {"", nullopt, nullopt},
      {"p. 12, 1987.", "1987", "1987"},
  };
  for (const Case& c : cases) {
    // Both searches run on the same text, and they differ when it holds two years: the range in
    // the first case gives 2001 as the last and 1999 as the first.
    EXPECT_EQ(opt(bibref::find_year(c.text)), c.last) << c.text;
    EXPECT_EQ(opt(bibref::find_first_year(c.text)), c.first) << c.text;
  }
}

TEST(BibrefDoi, PrefixRulesAndEnds) {
  // A bare number is not enough: "doi:", "DOI " or the doi.org address must stand before it. An
  // earlier "10.5" without such a prefix makes the whole text fail, even when a proper DOI
  // follows. White space, including U+00A0, and a closing parenthesis end the match, and final
  // punctuation is trimmed.
  const std::vector<std::pair<std::string, Opt>> cases = {
      {"doi:10.1000/182.", "10.1000/182"},
      {"DOI 10.1000/182 (2020)", "10.1000/182"},
      {"https://doi.org/10.1000/xyz;", "10.1000/xyz"},
      {"see (doi:10.1/a)b", "10.1/a"},
      {"pp. 10.5, doi:10.1000/182", nullopt},
      {"10.1000/182", nullopt},
      {"Title, 10.1000/182", nullopt},
      {"doi:10.1/x\u00A0rest", "10.1/x"},
      {"doi: 10.1/x.,;", "10.1/x"},
      {"no number here", nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(opt(bibref::find_doi(text)), want) << text;
}

TEST(BibrefUrl, ParenthesesAndEnds) {
  const std::vector<std::pair<std::string, Opt>> cases = {
      {"(see https://example.org/a)", "https://example.org/a"},
      {"https://en.wikipedia.org/wiki/A_(b) rest", "https://en.wikipedia.org/wiki/A_(b)"},
      {"(see https://en.wikipedia.org/wiki/A_(b))", "https://en.wikipedia.org/wiki/A_(b)"},
      // The parenthesis test runs before the final "." goes.
      {"(see https://example.org/a).", "https://example.org/a)"},
      {"http://a.org/x, https://b.org/y", "http://a.org/x"},
      {"https://b.org/y and http://a.org/x", "http://a.org/x"},
      {"http://a.org/p[1]", "http://a.org/p"},
      {"URL: https://example.org/a;.", "https://example.org/a"},
      {"www.example.org", nullopt},
      {"https://x.org/" + std::string(200, ')'), "https://x.org/"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(opt(bibref::find_url(text)), want) << text;
}

TEST(BibrefPageRange, DigitsAndDashes) {
  // Hyphens come out as en dashes, and outer spaces and a final period are dropped. An em dash is
  // refused here, although normalize_text would have turned it into an en dash first, so the order
  // of those two calls matters.
  const std::vector<std::pair<std::string, Opt>> cases = {
      {"45-67.", "45\u201367"}, {" 12\u201315 ", "12\u201315"}, {"256", "256"},   {"12-15-", "12\u201315\u2013"},
      {"-5", nullopt},          {"12a", nullopt},               {"", nullopt},      {"...", nullopt},
      {"12 - 15", nullopt},     {"xii", nullopt},               {"12\u201415", nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(bibref::page_range(text), want) << text;
}

// Spaces, commas and semicolons are trimmed from the end of a value, but at the start only the
// spaces go, which is why the edition keeps its comma.
TEST(BibrefFields, AddFieldCleansAndKeepsFirst) {
  bibref::Reference ref;
  bibref::add_field(ref, "publisher", " Nauka ; ");
  bibref::add_field(ref, "address", "Moscow;,");
  // Nothing is left of this value after trimming, so no field is made and the name stays free for
  // "First". "Second" comes too late, as the first stored value is kept.
  bibref::add_field(ref, "title", "  ;, ");
  bibref::add_field(ref, "title", "First");
  bibref::add_field(ref, "title", "Second");
  bibref::add_field(ref, "author", "Smith, J.; Jones, K.");
  bibref::add_field(ref, "edition", ", 2nd ed.");
  bibref::add_field(ref, "note", "Moscow ,;");
  bibref::add_field(ref, "series", "");
  const std::vector<std::pair<std::string_view, std::string>> want = {
      {"publisher", "Nauka"}, {"address", "Moscow"},       {"title", "First"},
      {"author", "Smith, J.; Jones, K."}, {"edition", ", 2nd ed."}, {"note", "Moscow"},
  };
  // The comparison is by position: fields stand in the order in which they were added.
  EXPECT_EQ(ref.fields, want);
  EXPECT_EQ(opt(bibref::field_value(ref, "title")), "First");
  EXPECT_EQ(opt(bibref::field_value(ref, "series")), nullopt);
}

TEST(BibrefFields, LatinNames) {
  EXPECT_EQ(bibref::canonical_field_name("booktitle"), "titulus-libri");
  // An unknown name falls back to "nota", the Latin name of "note". Matching is case-sensitive, so
  // "Title" is unknown too.
  EXPECT_EQ(bibref::canonical_field_name("foo"), "nota");
  EXPECT_EQ(bibref::canonical_field_name("Title"), "nota");
  EXPECT_EQ(bibref::canonical_field_name("institution"), "institutum");
  const auto& map = bibref::latin_field_map();
  EXPECT_EQ(map.size(), 19u);
  EXPECT_EQ(map.at("ephemeris"), "journal");
  EXPECT_EQ(map.at("nota"), "note");
  // Each row maps back: Latin -> field -> Latin.
  for (const auto& [latin, name] : map) EXPECT_EQ(bibref::canonical_field_name(name), latin) << name;

  bibref::Reference ref;
  bibref::add_field(ref, "year", "2001");
  bibref::add_field(ref, "author", "A. B.");
  const std::vector<std::pair<std::string_view, std::string>> want = {{"annus", "2001"}, {"auctor", "A. B."}};
  // Names are translated and the order is kept, so the year stays ahead of the author.
  EXPECT_EQ(bibref::canonical_fields(ref), want);
}

TEST(BibrefInitials, AmsAndGostTests) {
  struct Case {
    std::string word;
    bool ams, gost;
  };
  const std::vector<Case> cases = {
      {"J.", true, true},    {"J.-P.", true, false}, {"Yu.", true, true},   {"Jo.", true, true},
      {"\u00C9.", true, true}, {"\u0418.", true, true}, {"Jean.", false, false}, {"J", false, false},
      {"j.", false, false},  {"Jr", false, false},   {"\u0418.\u0418.", true, false}, {"\u0438.", false, false},
      {"Th..", true, true},  {"Joh.", false, false}, {"", false, false},    {"1.", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bibref::is_initials(c.word), c.ams) << c.word;
    EXPECT_EQ(bibref::is_initial_word(c.word), c.gost) << c.word;
  }
}

TEST(BibrefInitials, NameHead) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // The head is one or two surname words followed by at least one initial, and text must remain
  // after it. Spaces around the input are dropped, and a comma after the surname stays in the
  // head.
  const std::vector<Case> cases = {
      {"Иванов И. И. Название", std::pair{"Иванов И. И.", "Название"}},
      {"Smith J. Title", std::pair{"Smith J.", "Title"}},
      {"  Van Dyke J. Title  ", std::pair{"Van Dyke J.", "Title"}},
      {"Salinas, J. Title", std::pair{"Salinas, J.", "Title"}},
      {"История России", nullopt},
      {"Иванов И. И.", nullopt},           // no rest
      {"One Two Three J. Title", nullopt},  // three surname words
      {"иванов И. Title", nullopt},         // lower-case surname
      {"И. Title", nullopt},                // no surname
  };
  for (const Case& c : cases) {
    auto got = bibref::name_head(c.text);
    if (!c.want) {
      EXPECT_FALSE(got) << c.text;
      // Skips the checks below, which would read an empty optional.
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->first, c.want->first);
    EXPECT_EQ(got->second, c.want->second);
  }
}

TEST(BibrefTypeCodes, KnownAndUnknown) {
  // Codes match whole and case-sensitively. "EB/OL" is unknown here because the part after the
  // slash is not a type; a caller has to split it off first.
  const std::vector<std::pair<std::string, Opt>> cases = {
      {"A", "incollection"}, {"C", "inproceedings"}, {"D", "thesis"}, {"G", "collection"}, {"J", "article"},
      {"M", "book"},         {"N", "newspaper"},     {"P", "patent"}, {"R", "report"},     {"S", "standard"},
      {"Z", "misc"},         {"EB", "online"},       {"DB", "database"}, {"CP", "software"}, {"X", nullopt},
      {"j", nullopt},        {"", nullopt},          {"EB/OL", nullopt},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(opt(bibref::genus_of_type_code(code)), want) << code;
}

TEST(BibrefReference, UnknownStandard) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x", "bibref: unknown standard \"x\" \u2014 this build reads gost, gb7714, cmos, ams"},
      {"", "bibref: unknown standard \"\" \u2014 this build reads gost, gb7714, cmos, ams"},
      {"GOST", "bibref: unknown standard \"GOST\" \u2014 this build reads gost, gb7714, cmos, ams"},
      {"a\"b\\", "bibref: unknown standard \"a\\\"b\\\\\" \u2014 this build reads gost, gb7714, cmos, ams"},
  };
  for (const auto& [standard, message] : cases) {
    // The text is a readable reference, so the failure can come from the name of the standard
    // alone. An unknown standard is an error, unlike a text that is no reference, which gives a
    // value holding an empty optional.
    auto got = bibref::parse_reference(standard, "A. Author, Title, Publisher, 2001");
    ASSERT_FALSE(got) << standard;
    // The name is quoted in the message, with quotation marks and backslashes escaped.
    EXPECT_EQ(got.error(), message);
  }
}

TEST(BibrefTests, SegmentsNumbersAndFields) {
  const std::vector<std::string_view> article = {"Smith J", "Nature 12 (1999)", "1-5"};
  // The index counts from 0 and names the segment that ends in a year in parentheses. In "Nature
  // (1999) 12" something follows the year, so that segment does not count.
  EXPECT_EQ(bibref::year_segment(article), 1u);
  const std::vector<std::string_view> undated = {"Smith J", "(n.d.)", "1-5"};
  EXPECT_EQ(bibref::year_segment(undated), std::nullopt);
  const std::vector<std::string_view> open_only = {"Nature (1999) 12"};
  EXPECT_EQ(bibref::year_segment(open_only), std::nullopt);

  // Digits and spaces count as numeric, and so does an empty text, but a tab or a comma does not.
  const std::pair<const char*, bool> numbers[] = {
      {"1999", false}, {"12 34", false}, {"", false}, {"12a", true}, {"1999,", true}, {"\t1", true}};
  for (const auto& [text, want] : numbers) EXPECT_EQ(bibref::has_non_numeric(text), want) << text;

  EXPECT_FALSE(bibref::is_initial_word("J.,"));
  EXPECT_TRUE(bibref::is_initials("J.-P."));

  bibref::Reference ref;
  // Set directly, because add_field would have refused the second "year". field_value then returns
  // the first of the two.
  ref.fields = {{"year", "1999"}, {"title", "T"}, {"year", "2001"}};
  EXPECT_EQ(bibref::field_value(ref, "year"), "1999");
  EXPECT_EQ(bibref::field_value(ref, "Year"), std::nullopt);
}

}  // namespace
