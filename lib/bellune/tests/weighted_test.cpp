// Locale definitions and the weighted builder.
#include "bellune/src/weighted.hpp"
#include "test_util.hpp"

namespace vesko::bellune {
namespace {

using testing::base;

// Checks the JSON route from a locale definition to weighted tables. The text is read by
// parse_definition, and build_weighted combines the result with the base table and the fold table.
// The helpers differ in where they stop: parse_error reports the reader's answer, build returns
// the tables and build_error the message of either stage. Extra members are wrapped here in a
// definition that is valid without them, so a reader error comes from the member under test.
std::string with(std::string_view members) {
  return std::string(R"({"locale": "xx", "tier": "perfect", "alphabet": ["a", "b")") + "]" +
         (members.empty() ? "" : ", ") + std::string(members) + "}";
}

std::string parse_error(std::string_view json) {
  auto d = parse_definition(json);
  return d ? "ok" : d.error().display();
}

// Locale is checked before tier and tier before alphabet, so each short case reaches the one piece
// it lacks. The third item of a digraph must be a pattern list with no empty alternative, and an
// item after it is ignored.
TEST(Definition, ReaderErrors) {
  struct Case { std::string json; const char* error; };
  const Case cases[] = {
      {"[1]", "Malformed(\"not an object\")"},
      {"{}", "Malformed(\"missing locale\")"},
      {R"({"locale": 1})", "Malformed(\"locale is not a string\")"},
      {R"({"locale": "x", "aliases": "y"})", "Malformed(\"aliases is not an array\")"},
      {R"({"locale": "x", "aliases": [1]})", "Malformed(\"alias is not a string\")"},
      {R"({"locale": "x"})", "Malformed(\"missing or invalid tier\")"},
      {R"({"locale": "x", "tier": "Perfect"})", "Malformed(\"missing or invalid tier\")"},
      {R"({"locale": "x", "tier": "perfect"})", "Malformed(\"missing alphabet\")"},
      {R"({"locale": "x", "tier": "perfect", "alphabet": {}})", "Malformed(\"missing alphabet\")"},
      {R"({"locale": "x", "tier": "perfect", "alphabet": [[]]})", "Malformed(\"empty tie group\")"},
      {R"({"locale": "x", "tier": "perfect", "alphabet": [[1]]})", "Malformed(\"tie-group member is not a string\")"},
      {R"({"locale": "x", "tier": "perfect", "alphabet": [1]})", "Malformed(\"alphabet entry is neither string nor array\")"},
      {with(R"("digraphs": {})"), "Malformed(\"digraphs not an array\")"},
      {with(R"("digraphs": ["ch"])"), "Malformed(\"digraph not a pair\")"},
      {with(R"("digraphs": [["c", "h", ""]])"), "Malformed(\"digraph case patterns\")"},
      {with(R"("digraphs": [["c", "h", "ll|"]])"), "Malformed(\"digraph case patterns\")"},
      {with(R"("digraphs": [["c", "h", "ll||UU"]])"), "Malformed(\"digraph case patterns\")"},
      {with(R"("digraphs": [["c", "h", 3]])"), "Malformed(\"digraph case patterns\")"},
      {with(R"("digraphs": [["c"]])"), "Malformed(\"digraph element\")"},
      {with(R"("digraphs": [["ch", "h"]])"), "Malformed(\"digraph element is not one codepoint\")"},
      {with(R"("precomposed": [])"), "Malformed(\"precomposed\")"},
      {with(R"("precomposed": {"a": "b"})"), "Malformed(\"precomposed list\")"},
      {with(R"("precomposed": {"a": [1]})"), "Malformed(\"precomposed entry\")"},
      {with(R"("precomposed": {"a": ["bc"]})"), "Malformed(\"precomposed entry is not one codepoint\")"},
      {with(R"("equivalents": 1)"), "Malformed(\"equivalents\")"},
      {with(R"("equivalents": {"a": {}})"), "Malformed(\"equivalents list\")"},
      {with(R"("equivalents": {"a": [null]})"), "Malformed(\"equivalent entry\")"},
      {with(R"("equivalents": {"a": [""]})"), "Malformed(\"equivalent entry is not one codepoint\")"},
      {with(R"("derived": [])"), "Malformed(\"derived\")"},
      {with(R"("derived": {"ab": ["a", "b"]})"), "Malformed(\"derived key is not one codepoint\")"},
      {with(R"("derived": {"ǟ": "ä"})"), "Malformed(\"derived value\")"},
      {with(R"("derived": {"ǟ": []})"), "Malformed(\"derived member\")"},
      {with(R"("derived": {"ǟ": ["ä"]})"), "Malformed(\"derived mark\")"},
      {with(R"("derived": {"ǟ": ["ä", "xy"]})"), "Malformed(\"derived mark\")"},
      {with(R"("decompositions": [])"), "Malformed(\"decompositions\")"},
      {with(R"("decompositions": {"é": "e"})"), "Malformed(\"decomposition value\")"},
      {with(R"("decompositions": {"é": ["e"]})"), "Malformed(\"decomposition element\")"},
      {with(R"("decompositions": {"éé": ["e", "\u0301"]})"), "Malformed(\"decomposition element\")"},
      {with(R"("reorder": "Cyrl")"), "Malformed(\"reorder not an array\")"},
      {with(R"("reorder": [1])"), "Malformed(\"reorder group is not a string\")"},
      {with(R"("digraphs": [["c", "h", "UU", "ignored"]])"), "ok"},
      {with(R"("caseFirst": "upper", "provenance": {"x": [1, 2]})"), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.json), c.error) << c.json;
  // The JSON reader's own faults, and its nesting bound.
  EXPECT_TRUE(parse_error("{").starts_with("Malformed("));
  // The brackets balance, so the text is well formed and the message must name the depth. The next
  // line leaves 100000 brackets open, which has to end in an ordinary error and not in a stack
  // overflow.
  EXPECT_TRUE(parse_error(std::string(200, '[') + std::string(200, ']')).find("nesting") != std::string::npos);
  EXPECT_EQ(parse_error(std::string(100000, '[')).find("Malformed("), 0u);
}

TEST(Definition, Values) {
  auto d = parse_definition(R"({"tier": "approximate", "alphabet": [["a"], "b", ["c", "č"]], "locale": "xx",
    "aliases": ["yy"], "digraphs": [["c", "h"], ["d", "z", "ll|lU|Ul|UU"], ["x", "y", "UU"], ["q", "u", "ll|ll"]],
    "precomposed": {"th": ["Þ", "þ"]}, "equivalents": {"ş": ["ș"]}, "derived": {"ǟ": ["ä", "\u0304"]},
    "decompositions": {"é": ["e", "\u0301"]}, "reorder": ["Cyrl"]})");
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->locale, "xx");
  EXPECT_EQ(d->tier, Tier::Approximate);
  // A bare string becomes a tie group of one, so "b" and ["b"] read the same.
  EXPECT_EQ(d->alphabet, (std::vector<std::vector<std::string>>{{"a"}, {"b"}, {"c", "č"}}));
  ASSERT_EQ(d->digraphs.size(), 4u);
  // The patterns form a bit set: ll is 1, UU is 8, and the two mixed ones take 2 and 4. Without a
  // pattern list a digraph gets 13, that is 8 + 4 + 1, which leaves out one mixed pattern. Writing
  // ll twice sets the same bit and stays 1.
  EXPECT_EQ(d->digraphs[0].cases, 13);
  EXPECT_EQ(d->digraphs[1].cases, 15);
  EXPECT_EQ(d->digraphs[2].cases, 8);
  EXPECT_EQ(d->digraphs[3].cases, 1);
  EXPECT_EQ(d->precomposed[0].letters, (std::vector<char32_t>{0xDE, 0xFE}));
  EXPECT_EQ(d->derived[0].key, 0x1DFu);
  EXPECT_EQ(d->derived[0].mark, 0x304u);
  EXPECT_EQ(d->decompositions[0].base, U'e');
  EXPECT_EQ(d->reorder, std::vector<std::string>{"Cyrl"});
}

std::expected<WeightedTables, TailoringError> build(std::string_view json) {
  auto d = parse_definition(json);
  if (!d) return std::unexpected(d.error());
  return build_weighted(*d, base(), **fold_table());
}

std::string build_error(std::string_view alphabet, std::string_view rest = "") {
  std::string json = R"({"locale": "xx", "tier": "perfect", "alphabet": )" + std::string(alphabet) +
                     (rest.empty() ? "" : ", ") + std::string(rest) + "}";
  auto b = build(json);
  return b ? "ok" : b.error().display();
}

CollationElement base_first(char32_t c) { return (*base().lookup(c))[0]; }

TEST(WeightedBuild, AlphabetWalk) {
  auto plain = build(R"({"locale": "x", "tier": "perfect", "alphabet": ["a", "b", "c"]})");
  ASSERT_TRUE(plain);
  for (char32_t c : {U'a', U'b', U'c'}) EXPECT_EQ(*plain->weights.find(c), base_first(c));

  auto ae = build(R"({"locale": "x", "tier": "perfect", "alphabet": ["a", "æ", "b"]})");
  ASSERT_TRUE(ae);
  std::uint32_t a = primary_of(base_first('a'));
  // The inserted letter takes the primary of a, plus one in its last significant byte, then a 4 in
  // the byte below. If a had three significant bytes, shift would be 8: the sum adds 0x100 and the
  // lowest byte becomes 4.
  int k = significant_bytes(a);
  int shift = 8 * (4 - k);
  EXPECT_EQ(primary_of(*ae->weights.find(0xE6)), (a + (1u << shift)) | (4u << (shift - 8)));
  EXPECT_EQ(*ae->weights.find('b'), base_first('b'));

  auto before = build(R"({"locale": "x", "tier": "perfect", "alphabet": ["æ", "ø", "b"]})");
  ASSERT_TRUE(before);
  std::uint32_t b = primary_of(base_first('b'));
  std::uint32_t p1 = primary_of(*before->weights.find(0xE6)), p2 = primary_of(*before->weights.find(0xF8));
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, b);
  // Letters ahead of the first anchor go just below it. Shifting off the bytes after b's last
  // significant one leaves its prefix, and the first inserted letter must have a prefix exactly
  // one less.
  EXPECT_EQ(p1 >> (32 - 8 * significant_bytes(b)), (b >> (32 - 8 * significant_bytes(b))) - 1);

  auto tie = build(R"({"locale": "x", "tier": "perfect", "alphabet": [["d", "đ", "ð"]]})");
  ASSERT_TRUE(tie);
  EXPECT_EQ(*tie->weights.find('d'), base_first('d'));
  // Tied letters share the primary of d and differ in the secondary, which starts at 0x0604 and is
  // two higher for the next member.
  EXPECT_EQ(secondary_of(*tie->weights.find(0x111)), 0x0604);
  EXPECT_EQ(secondary_of(*tie->weights.find(0xF0)), 0x0606);
  EXPECT_EQ(primary_of(*tie->weights.find(0xF0)), primary_of(base_first('d')));

  auto empty = build(R"({"locale": "x", "tier": "perfect", "alphabet": []})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->weights.size(), 0u);
}

TEST(WeightedBuild, AlphabetErrors) {
  std::string many = "[\"a\"";
  // The padding keeps each escape at four hex digits: i = 5 gives U+E005 and i = 126 gives U+E07E.
  // That makes 127 insertions after the anchor a; the string ok is the same list without its last
  // entry, so it has 126.
  for (int i = 0; i < 127; ++i) many += ", \"\\ue" + std::string(i < 16 ? "00" : "0") + [&] {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", i);
    return std::string(buf);
  }() + "\"";
  std::string ok = many.substr(0, many.rfind(',')) + "]";
  many += "]";
  EXPECT_EQ(build_error(ok), "ok");
  EXPECT_EQ(build_error(many), "PrimaryGapExhausted { count: 127 }");
  // Digraphs have no base element to keep, so they cannot be anchors, and an alphabet of digraphs
  // alone has nothing to be placed against.
  EXPECT_EQ(build_error(R"(["ch", "dz"])", R"("digraphs": [["c", "h"], ["d", "z"]])"), "UnanchoredInsertion");
  EXPECT_EQ(build_error(R"(["\uac00"])"), "UnanchoredInsertion");
  EXPECT_EQ(build_error(R"(["a", ""])"), "Malformed(\"alphabet entry \\\"\\\" has more than two codepoints\")");
  EXPECT_EQ(build_error(R"(["a", "abc"])"), "Malformed(\"alphabet entry \\\"abc\\\" has more than two codepoints\")");
  EXPECT_EQ(build_error(R"(["a", "aa"])", R"("digraphs": [["a", "a"]])"), "AmbiguousDigraphs { cp: 'a' }");
  // A letter may not begin one digraph and end another, since in c, h, x the h could belong to
  // either. This is found before the lack of an alphabet entry for ch, which would be an error
  // too.
  EXPECT_EQ(build_error(R"(["a"])", R"("digraphs": [["c", "h"], ["h", "x"]])"), "AmbiguousDigraphs { cp: 'h' }");
  EXPECT_EQ(build_error(R"(["a"])", R"("reorder": ["Hang"])"), "UnsupportedReorderGroup { name: \"Hang\" }");
  std::string wide = "[[\"a\"";
  for (int i = 0; i < 127; ++i) wide += ", \"\\ue1" + std::string(i < 16 ? "0" : "") + [&] {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", i);
    return std::string(buf);
  }() + "\"";
  wide += "]]";
  // All 127 letters tie with a, whose secondary 0x0500 is the 1280 reported. In steps of two from
  // 0x0604 the last one would need 0x0604 + 252 = 0x0700, past the 0x06 range.
  EXPECT_EQ(build_error(wide), "SecondaryGapExhausted { anchor: 1280 }");
}

TEST(WeightedBuild, LetterRules) {
  auto t = build(R"({"locale": "x", "tier": "perfect", "alphabet": ["a", "t", "th", "u", "ş"],
    "digraphs": [["t", "h"]], "precomposed": {"th": ["Þ", "þ", "a"]}, "equivalents": {"ş": ["ș", "a"]},
    "derived": {"ǟ": ["a", "\u0304"]}, "decompositions": {"É": ["e", "\u0301"], "é": ["e", "\u0301"]}})");
  ASSERT_TRUE(t) << t.error().display();
  CollationElement th = t->digraphs.at(0).element;
  // A precomposed letter copies the digraph's element above the low 16 bits and gets its own value
  // there, 0x8700 for the capital and 0x0700 for the small letter.
  EXPECT_EQ(*t->weights.find(0xDE), (th & ~0xFFFFull) | 0x8700);
  EXPECT_EQ(*t->weights.find(0xFE), (th & ~0xFFFFull) | 0x0700);
  EXPECT_EQ(*t->weights.find('a'), base_first('a'));  // a member keeps its own weight
  EXPECT_EQ(*t->weights.find(0x219), *t->weights.find(0x15F));
  // A derived letter is put together from three sources: the primary of its member a, the
  // secondary of the mark U+0304 and the tertiary of its own base element.
  CollationElement derived = *t->weights.find(0x1DF);
  EXPECT_EQ(primary_of(derived), primary_of(base_first('a')));
  EXPECT_EQ(secondary_of(derived), secondary_of(base_first(0x304)));
  EXPECT_EQ(tertiary_of(derived), tertiary_of(base_first(0x1DF)));
  // É and é fall together under the small letter, so two decompositions leave one record.
  ASSERT_EQ(t->decompositions.size(), 1u);
  EXPECT_EQ(t->decompositions[0].key, 0xE9u);
  EXPECT_EQ(t->decompositions[0].base, U'e');
  EXPECT_EQ(t->first_letters, std::vector<char32_t>{'t'});
  EXPECT_EQ(t->second_letters, std::vector<char32_t>{'h'});

  // A place in the alphabet outranks the precomposed list: þ is listed after th and so does not
  // take the digraph's primary.
  auto later = build(R"({"locale": "x", "tier": "perfect", "alphabet": ["a", "th", "þ"], "digraphs": [["t", "h"]],
    "precomposed": {"th": ["þ"]}})");
  ASSERT_TRUE(later);
  EXPECT_NE(primary_of(*later->weights.find(0xFE)), primary_of(later->digraphs[0].element));

  EXPECT_EQ(build_error(R"(["a", "th"])", R"("digraphs": [["t", "h"]], "equivalents": {"th": ["þ"]})"),
            "Malformed(\"equivalents key \\\"th\\\" is not a single-codepoint alphabet member\")");
  // The private-use mark has no base entry to take a secondary from. Its escape is quoted twice,
  // as a character and again inside the Malformed string, hence the doubled backslash in the text.
  EXPECT_EQ(build_error(R"(["a"])", R"("derived": {"ǟ": ["a", "\ue000"]})"),
            "Malformed(\"derived mark '\\\\u{e000}' has no base secondary\")");
  // The base knows ä, but a derived letter must build on a member of this alphabet, and ä is not
  // one.
  EXPECT_EQ(build_error(R"(["a"])", R"("derived": {"ǟ": ["ä", "\u0304"]})"),
            "Malformed(\"derived member \\\"ä\\\" is not a single-codepoint alphabet member\")");
  EXPECT_EQ(build_error(R"(["a"])", R"("digraphs": [["c", "h"]])"), "Malformed(\"digraph [c, h] has no matching alphabet entry\")");
  EXPECT_EQ(build_error(R"(["a"])", R"("decompositions": {"é": ["e", "\u4e00"]})"),
            "Malformed(\"decomposition mark '一' has no base secondary\")");
}

TEST(WeightedBuild, ReorderAppliesToStoredElements) {
  auto t = build(R"({"locale": "x", "tier": "perfect", "alphabet": ["а", "б", "ґ"], "reorder": ["Cyrl"],
    "decompositions": {"й": ["и", "\u0306"]}})");
  ASSERT_TRUE(t);
  // 0x2A is where the Cyrl reorder sends lead byte 0x62, so the stored weights must already have
  // gone through the table.
  for (char32_t c : {U'\u0430', U'\u0431', U'\u0491'}) EXPECT_EQ(*t->weights.find(c) >> 56, 0x2Au);
  EXPECT_EQ(t->decompositions[0].element >> 56, 0u);  // a mark's element has no primary
}

}  // namespace
}  // namespace vesko::bellune
