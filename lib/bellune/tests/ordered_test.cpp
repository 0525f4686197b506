// Bucket text tailorings, their resolution, script reordering and the error
// texts of every tailoring reader.
#include "bellune/src/ordered.hpp"
#include "bellune/src/registry.hpp"
#include "test_util.hpp"

namespace vesko::bellune {
namespace {

using testing::base;
using testing::utf8;

// Runs bucket text through the parser and the resolver and checks what comes out. A parse failure
// is passed on unchanged, so errors of both stages can share one table; a parsed tailoring is then
// resolved against the base table. The tests expect anchors to keep their base elements and
// inserted letters to follow by order or by formula. The anchor choice, the lead-byte reordering
// and the error texts are also tested on their own, without bucket text.
std::expected<OrderedTables, TailoringError> resolve(std::string_view text) {
  auto parsed = OrderedTailoring::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return resolve_ordered(*parsed, base());
}

std::string error_of(std::string_view text) {
  auto r = resolve(text);
  return r ? "ok" : r.error().display();
}

TEST(OrderedTailoring, ReaderErrors) {
  struct Case { std::string text; std::string error; };
  const Case cases[] = {
      {"", "ok"},
      {"# only a comment\n#! locale xx\n#! gen anything\n#! cldr 48\n\n", "ok"},
      {"#! locale xx\n\n#! tier excellent\n", "UnknownDirective { line: 3, name: \"tier excellent\" }"},
      {"#!\n", "UnknownDirective { line: 1, name: \"\" }"},
      {"#!   \n", "UnknownDirective { line: 1, name: \"\" }"},
      {"a\n#! colour red\n", "UnknownDirective { line: 2, name: \"colour\" }"},
      {"Ab\nAa\n", "Duplicate { line: 2, entry: 'A', first: 1 }"},
      {"aa\n", "Duplicate { line: 1, entry: 'a', first: 1 }"},
      {"a\r\nb\r\n\r\na\r\n", "Duplicate { line: 4, entry: 'a', first: 1 }"},
      {"#! reorder Hani\n", "UnsupportedReorderGroup { name: \"Hani\" }"},
      {"#! reorder cyrl\n", "UnknownReorderGroup { name: \"cyrl\" }"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(OrderedTailoring, Directives) {
  auto t = OrderedTailoring::parse("#! locale  xx \n#! aliases a  b\n#! reorder Cyrl\n#! reorder Grek Latn\n#! tier approximate\n#a\n a b \n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->locale, "xx");
  EXPECT_EQ(t->aliases, (std::vector<std::string>{"a", "b"}));
  // A later reorder line replaces an earlier one instead of adding to it, so Cyrl is gone.
  EXPECT_EQ(t->reorder, (std::vector<std::string>{"Grek", "Latn"}));
  EXPECT_EQ(t->tier, Tier::Approximate);
  ASSERT_EQ(t->buckets.size(), 1u);  // "#a" is a comment, " a b " one bucket of two
  EXPECT_EQ(t->buckets[0], (std::vector<char32_t>{'a', 'b'}));
}

TEST(OrderedTailoring, AnchorsKeepBaseWeightsAndInsertionsFollowThem) {
  auto r = resolve("a\nb\nz\nc\n");
  ASSERT_TRUE(r);
  auto p = [&](char32_t c) { return primary_of(*r->weights.find(c)); };
  EXPECT_EQ(*r->weights.find('a'), (*base().lookup('a'))[0]);
  // Either "z" or "c" breaks the increasing run; the run that ends earliest
  // at the greatest length wins: a, b, z (length 3) ends before a, b, c.
  EXPECT_EQ(*r->weights.find('z'), (*base().lookup('z'))[0]);
  EXPECT_GT(p('z'), p('b'));
  // c sorts below z in the base, so this holds only if c got a new primary after z instead of
  // keeping its own.
  EXPECT_GT(p('c'), p('z'));
}

TEST(OrderedTailoring, RussianYoIsInsertedAfterYe) {
  auto src = find_locale("ru");
  auto parsed = OrderedTailoring::parse((*src)->contents);
  auto r = resolve_ordered(*parsed, base());
  ASSERT_TRUE(r);
  const ReorderTable& reorder = *r->reorder;
  // Resolved elements are stored already reordered, so base elements must be too before the two
  // are compared. Only the top byte goes through the table; the mask keeps the other 56 bits.
  auto reordered = [&](char32_t c) {
    CollationElement e = (*base().lookup(c))[0];
    return (e & 0x00FFFFFFFFFFFFFFull) | (CollationElement{reorder[e >> 56]} << 56);
  };
  EXPECT_EQ(*r->weights.find(0x435), reordered(0x435));  // е keeps its base element
  EXPECT_EQ(*r->weights.find(0x436), reordered(0x436));  // ж too
  std::uint32_t ye = primary_of(reordered(0x435));
  std::uint32_t yo = primary_of(*r->weights.find(0x451));
  // An inserted primary adds one to the last significant byte of the letter before it and puts 4
  // in the next byte. With two significant bytes the shift is 16, so 0x2A100000 would give
  // 0x2A110400. This needs k below 4, or no byte is left for the 4.
  int k = significant_bytes(ye);
  int shift = 8 * (4 - k);
  EXPECT_EQ(yo, (ye + (1u << shift)) | (4u << (shift - 8)));
  EXPECT_EQ(*r->weights.find(0x401) >> 16, *r->weights.find(0x451) >> 16);
}

TEST(OrderedTailoring, InsertionLimitsAndTertiaries) {
  // Private-use code points have no base entry, so each line is inserted.
  auto unanchored = [](int count, std::string head) {
    std::string text = std::move(head);
    for (int i = 0; i < count; ++i) text += utf8(0xE000 + static_cast<char32_t>(i)) + "\n";
    return text;
  };
  // The limit is on one run of insertions: after the anchor a, 126 fit and 127 do not, and the
  // count in the error leaves out the line for a. A run of 127 ahead of the first anchor fails the
  // same way.
  EXPECT_EQ(error_of(unanchored(126, "a\n")), "ok");
  EXPECT_EQ(error_of(unanchored(127, "a\n")), "PrimaryGapExhausted { count: 127 }");
  EXPECT_EQ(error_of(unanchored(127, "") + "a\n"), "PrimaryGapExhausted { count: 127 }");
  EXPECT_EQ(error_of(unanchored(3, "")), "UnanchoredInsertion");
  EXPECT_EQ(error_of("\uAC00\n"), "UnanchoredInsertion");

  auto r = resolve("a\n\uE000\uE001\uE002\nb\n");
  ASSERT_TRUE(r);
  // In a bucket of several letters the first has 0x80 set in its tertiary and the second does not,
  // while they share one primary.
  EXPECT_EQ(tertiary_of(*r->weights.find(0xE000)), 0x85);
  EXPECT_EQ(tertiary_of(*r->weights.find(0xE001)), 0x05);
  EXPECT_EQ(primary_of(*r->weights.find(0xE000)), primary_of(*r->weights.find(0xE002)));
  EXPECT_GT(primary_of(*r->weights.find(0xE000)), primary_of(*r->weights.find('a')));
  EXPECT_LT(primary_of(*r->weights.find(0xE000)), primary_of(*r->weights.find('b')));
  // Before the first anchor: just below it.
  auto before = resolve("\uE000\na\n");
  ASSERT_TRUE(before);
  EXPECT_LT(primary_of(*before->weights.find(0xE000)), primary_of(*before->weights.find('a')));
  EXPECT_GT(primary_of(*before->weights.find(0xE000)), primary_of((*base().lookup(0x2C65))[0]) & 0xFF000000u);
}

// The chain is the longest strictly increasing run of keys, which need not be adjacent. A missing
// key never joins and an equal key does not extend it. For 1, 3, 2 both 1, 3 and 1, 2 have length
// two, and 1, 3 wins because it ends at the earlier position.
TEST(AnchorChain, LongestEarliestRun) {
  using K = std::optional<std::uint32_t>;
  struct Case { std::vector<K> keys; std::vector<bool> anchors; };
  const Case cases[] = {
      {{}, {}},
      {{K{}, K{}}, {false, false}},
      {{1, 2, 3}, {true, true, true}},
      {{3, 1, 2}, {false, true, true}},
      {{1, 3, 2}, {true, true, false}},   // ends earliest among the longest
      {{2, 1, 3}, {true, false, true}},   // earliest predecessor
      {{1, K{}, 1, 2}, {true, false, false, true}},
      {{5, 4, 3}, {true, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(anchor_chain(c.keys), c.anchors);
}

TEST(Reorder, Tables) {
  auto changed = [](const ReorderTable& t) {
    int n = 0;
    for (int i = 0; i < 256; ++i) n += t[i] != i;
    return n;
  };
  auto cyrl = build_reorder_table(base(), {"Cyrl"});
  ASSERT_TRUE(cyrl);
  // Lead byte 0x62 moves down to 0x2A, and the 56 bytes from 0x2A to 0x61 each move up by one to
  // make room, so 57 entries change.
  EXPECT_EQ(changed(*cyrl), 57);
  EXPECT_EQ((*cyrl)[0x62], 0x2A);
  EXPECT_EQ((*cyrl)[0x2A], 0x2B);
  EXPECT_EQ((*cyrl)[0x60], 0x61);
  EXPECT_EQ((*cyrl)[0x61], 0x62);
  EXPECT_EQ(changed(*build_reorder_table(base(), {"Latn"})), 0);
  EXPECT_EQ(changed(*build_reorder_table(base(), {"digit", "Latn"})), 0);
  auto greek = *build_reorder_table(base(), {"Grek", "Latn"});
  EXPECT_EQ(greek[0x61], 0x2A);
  EXPECT_EQ(greek[0x2A], 0x2B);
  EXPECT_EQ(*build_reorder_table(base(), {"Copt"}), *build_reorder_table(base(), {"Grek"}));
  EXPECT_EQ(*build_reorder_table(base(), {"punct"}), *build_reorder_table(base(), {"space"}));
  // The name others stands for the scripts not listed. Put before Latn, it sends 0x2A to 0xA9,
  // behind 0xA9 - 0x2A = 127 other lead bytes, and 0x61 takes the freed 0x2A. Low lead bytes such
  // as 0x03 and 0x0F stay where they are.
  auto others = *build_reorder_table(base(), {"others", "Latn"});
  EXPECT_EQ(others[0x2A], 0xA9);
  EXPECT_EQ(others[0x61], 0x2A);
  EXPECT_EQ(others[0x03], 0x03);
  EXPECT_EQ(others[0x0F], 0x0F);
  // These scripts are known but cannot be moved, which is a separate error from an unknown name.
  // One bad name fails the whole list, even after a good one.
  for (const char* bad : {"Hani", "Hang"})
    EXPECT_EQ(build_reorder_table(base(), {"Latn", bad}).error(), TailoringError::unsupported_reorder_group(bad));
  EXPECT_EQ(build_reorder_table(base(), {"Xyzw"}).error(), TailoringError::unknown_reorder_group("Xyzw"));
  EXPECT_EQ(build_reorder_table(base(), {"cyrl"}).error(), TailoringError::unknown_reorder_group("cyrl"));
}

TEST(TailoringErrorText, EveryForm) {
  struct Case { TailoringError error; const char* text; };
  TailoringError io;
  io.kind = TailoringError::Kind::Io;
  io.text = "disk on fire";
  TailoringError empty;
  empty.kind = TailoringError::Kind::EmptyBucket;
  empty.line = 4;
  // A character escapes the single quote and a string the double quote, not the other way round.
  // Combining marks and the no-break space appear as hex escapes, while ё is printed as it is.
  // Numbers are decimal, so anchor 0x0500 reads 1280.
  const Case cases[] = {
      {TailoringError::duplicate(12, 'a', 9), "Duplicate { line: 12, entry: 'a', first: 9 }"},
      {TailoringError::duplicate(3, 'A', 1), "Duplicate { line: 3, entry: 'A', first: 1 }"},
      {TailoringError::duplicate(2, 0x301, 1), "Duplicate { line: 2, entry: '\\u{301}', first: 1 }"},
      {TailoringError::duplicate(2, '\'', 1), "Duplicate { line: 2, entry: '\\'', first: 1 }"},
      {TailoringError::duplicate(2, '"', 1), "Duplicate { line: 2, entry: '\"', first: 1 }"},
      {TailoringError::duplicate(2, 0xA0, 1), "Duplicate { line: 2, entry: '\\u{a0}', first: 1 }"},
      {TailoringError::duplicate(2, 0x451, 1), "Duplicate { line: 2, entry: 'ё', first: 1 }"},
      {TailoringError::unknown_directive(3, "tier excellent"), "UnknownDirective { line: 3, name: \"tier excellent\" }"},
      {TailoringError::unknown_reorder_group("Xyzw"), "UnknownReorderGroup { name: \"Xyzw\" }"},
      {TailoringError::unsupported_reorder_group("Hani"), "UnsupportedReorderGroup { name: \"Hani\" }"},
      {TailoringError::unanchored_insertion(), "UnanchoredInsertion"},
      {TailoringError::primary_gap_exhausted(127), "PrimaryGapExhausted { count: 127 }"},
      {TailoringError::anchor_too_deep(4), "AnchorTooDeep { bucket: 4 }"},
      {TailoringError::secondary_gap_exhausted(0x0500), "SecondaryGapExhausted { anchor: 1280 }"},
      {TailoringError::ambiguous_digraphs('a'), "AmbiguousDigraphs { cp: 'a' }"},
      {TailoringError::malformed("missing locale"), "Malformed(\"missing locale\")"},
      {TailoringError::malformed("alphabet entry \"abc\" has more than two codepoints"),
       "Malformed(\"alphabet entry \\\"abc\\\" has more than two codepoints\")"},
      {TailoringError::malformed("tab\there\\ \n\r" + std::string(1, '\0') + "'"),
       "Malformed(\"tab\\there\\\\ \\n\\r\\0'\")"},
      {io, "Io(disk on fire)"},
      {empty, "EmptyBucket { line: 4 }"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

}  // namespace
}  // namespace vesko::bellune
