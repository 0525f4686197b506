/*
 * Runs small document sources through the parser and the canonical check, then compares the
 * resulting blocks, printed by show, with expected ones, or the error text with an expected
 * message. The table-driven tests go through run, which takes the actual side from canonical and
 * the expected side from shown. Other tests build blocks by hand, or call table_sims and
 * canonize_table directly so that they can set the padding budget or choose how a table's text is
 * cut into runs. The check edits its document in place, so whatever is to be compared has to be
 * parsed afresh or printed before the next check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/kanonizo.hpp"
#include "pelta/src/parse.hpp"
#include "pelta/tests/fixtures.hpp"
#include "pelta/tests/show.hpp"
#include "pelta/tests/tables.hpp"

namespace vesko::pelta {
namespace {

using testing::show;
using testing::TempDir;

// The parser's result can hold something other than a Document, and that counts as a syntax error
// here, so callers have one kind of failure to handle.
Result<Document> parse_in(const TempDir& dir, std::string_view text) {
  auto parsed = parse_document(text, dir.file("doc.pelta"));
  if (!parsed) return fail(std::move(parsed.error()));
  if (auto* d = std::get_if<Document>(&*parsed)) return std::move(*d);
  return fail(Error::of(ErrorKind::Syntax, "not a document"));
}

// The canonical form of a document source, shown, or the check's message.
std::string canonical(const TempDir& dir, std::string_view text) {
  auto doc = parse_in(dir, text);
  if (!doc) return "parse: " + doc.error().display();
  // The document's own `@@@!` line picks the dialektos, so a test changes the sims in force by
  // changing the head of its source. The folder is passed too because a test may have written a
  // definition there.
  auto d = dialektos::resolve(dir.path(), doc->dialektos);
  if (!d) return "resolve: " + d.error().display();
  // Success carries no value: the canonical blocks are the ones left in doc. The error text is
  // returned without a prefix, unlike the parse and resolve errors, so a case can state the bare
  // message.
  if (auto r = kanonizo::check(*doc, *d, dir.path()); !r) return r.error().display();
  // Printed before the second check runs, since that check may write to the same blocks.
  const std::string once = show(doc->blocks);
  // A second check changes nothing.
  if (auto r = kanonizo::check(*doc, *d, dir.path()); !r) return "second: " + r.error().display();
  if (show(doc->blocks) != once) return "second check changed " + once + " into " + show(doc->blocks);
  return once;
}

// Parses without checking, so the expected source has to be written in canonical form already.
// `@_-()` as a want would print an unnumbered taxis and fail to match.
std::string shown(const TempDir& dir, std::string_view text) {
  auto doc = parse_in(dir, text);
  return doc ? show(doc->blocks) : "parse: " + doc.error().display();
}

struct Case {
  std::string source;
  std::string want;  // a canonical source, or a message prefixed by "!"
};

// The head is put before both source and want, so the two are parsed under the same dialektos. A
// want that is a message gets no head.
void run(const std::vector<Case>& cases, std::string_view head = "@@@!velluma\n\n") {
  TempDir dir;
  for (const Case& c : cases) {
    const std::string got = canonical(dir, std::string(head) + c.source);
    // The leading `!` cannot be mistaken for a source in these tables, where each expected source
    // begins with `@`.
    if (c.want.starts_with('!')) {
      EXPECT_EQ(got, c.want.substr(1)) << c.source;
    } else {
      EXPECT_EQ(got, shown(dir, std::string(head) + c.want)) << c.source;
    }
  }
}

TEST(PeltaKanonizo, ShorthandTables) {
  // H is a header row with cells a and b, R a body row with cells c and d, E one empty cell. Most
  // wants below are put together from these, as in `@+`, H, R, `+@` for a full two by two table.
  const std::string H = "@+=\n@+:\na\n:+@\n@+:\nb\n:+@\n=+@\n";
  const std::string R = "@+-\n@+:\nc\n:+@\n@+:\nd\n:+@\n-+@\n";
  const std::string E = "@+:\n:+@\n";
  // The rule line makes the line above it the header and is not counted as a row itself: with `| c
  // | d | e |` under a two-column header the error names row 2. A short row gets one E for each
  // column it lacks. In the vspan case `@+_(2)a` already fills column 1 of the next row, so `d`
  // lands in column 2 and nothing is padded; the same span in the last row has no row to reach
  // into and fails. `(+3)` is accepted and kept as written.
  run({
      {"@+\n| a | b |\n|---|---|\n| c | d |\n+@\n", "@+\n" + H + R + "+@\n"},
      {"@+\na | b\n|---|---|\nc | d\n+@\n", "@+\n" + H + R + "+@\n"},
      // A second rule line is a row of dashes.
      {"@+\n| a | b |\n|---|---|\n| c | d |\n|---|---|\n+@\n",
       "@+\n" + H + R + "@+-\n@+:\n---\n:+@\n@+:\n---\n:+@\n-+@\n+@\n"},
      {"@+\n| a |\n+@\n", "@+\n@+-\n@+:\na\n:+@\n-+@\n+@\n"},
      {"@+\n||\n+@\n", "@+\n@+-\n" + E + "-+@\n+@\n"},
      {"@+\n|\n+@\n", "@+\n@+-\n" + E + "-+@\n+@\n"},
      {"@+\n|  a   b |\n+@\n", "@+\n@+-\n@+:\na b\n:+@\n-+@\n+@\n"},
      // A short row is padded to the header's width.
      {"@+\n| a | b |\n|---|---|\n| c |\n+@\n", "@+\n" + H + "@+-\n@+:\nc\n:+@\n" + E + "-+@\n+@\n"},
      {"@+\n| a | b |\n|---|---|\n| c | d | e |\n+@\n", "!table `+`, row 2: cells exceed the 2 column(s) the header names"},
      // Without a header the widest row sets the width.
      {"@+\n| a | b |\n| c |\n+@\n",
       "@+\n@+-\n@+:\na\n:+@\n@+:\nb\n:+@\n-+@\n@+-\n@+:\nc\n:+@\n" + E + "-+@\n+@\n"},
      // A vspan covers its column in the next row.
      {"@+\n| @+_(2)a | b |\n|---|---|\n| d |\n+@\n",
       "@+\n@+=\n@+:\n@+_(2)a\n:+@\n@+:\nb\n:+@\n=+@\n@+-\n@+:\nd\n:+@\n-+@\n+@\n"},
      {"@+\n| a | b |\n|---|---|\n| @+_(2)c | d |\n+@\n", "!table `+`: a vspan reaches past the last row"},
      {"@+\n| @+>(2)a |\n|---|---|\n| c | d |\n+@\n",
       "@+\n@+=\n@+:\n@+>(2)a\n:+@\n=+@\n" + R + "+@\n"},
      {"@+\n| @+>(+3)a |\n|---|\n| c | d | e |\n+@\n",
       "@+\n@+=\n@+:\n@+>(+3)a\n:+@\n=+@\n@+-\n@+:\nc\n:+@\n@+:\nd\n:+@\n@+:\ne\n:+@\n-+@\n+@\n"},
      {"@+\n| @+>(1)a |\n+@\n", "!cell span `@+>(1)`: a span is an integer of at least 2"},
      {"@+\n| @+>(0)a |\n+@\n", "!cell span `@+>(0)`: a span is an integer of at least 2"},
      {"@+\n| @+>(-2)a |\n+@\n", "!cell span `@+>(-2)`: a span is an integer of at least 2"},
      {"@+\n| @+>(2x)a |\n+@\n", "!cell span `@+>(2x)`: a span is an integer of at least 2"},
      {"@+\n| @+>(99999999999999999999)a |\n+@\n",
       "!cell span `@+>(99999999999999999999)`: a span is an integer of at least 2"},
      {"@+\n@+:\nx\n:+@\n+@\n", "!table `+` holds a block that is neither a row nor a shorthand paragraph: cell"},
      {"@+\n@+-\nloose\n-+@\n+@\n", "!row of table `+` holds a block that is not a cell: a paragraph"},
      // A table inside a cell is canonized too; one inside an englossis region is left as written.
      {"@+\n@+-\n@+:\n@+\n| x |\n+@\n:+@\n-+@\n+@\n",
       "@+\n@+-\n@+:\n@+\n@+-\n@+:\nx\n:+@\n-+@\n+@\n:+@\n-+@\n+@\n"},
      {"@@@!(velluma)\n@+\n| x |\n+@\n!@@@\n", "@@@!(velluma)\n@+\n| x |\n+@\n!@@@\n"},
  });
}

TEST(PeltaKanonizo, SpanCap) {
  // A width of exactly 1000 passes and 1001 fails, so the limit is inclusive. In the last case
  // each span is the largest unsigned 64-bit value, and adding the second to the first would pass
  // the range of that type; the result must still be the width error. That table has no header,
  // yet the message keeps the same wording.
  run({
      {"@+\n| @+>(1000)a |\n|---|\n+@\n", "@+\n@+=\n@+:\n@+>(1000)a\n:+@\n=+@\n+@\n"},
      {"@+\n| @+>(1001)a |\n|---|\n+@\n", "!table `+`, row 1: cells exceed the 1000 column(s) the header names"},
      {"@+\n| @+>(18446744073709551615)a | @+>(18446744073709551615)b |\n+@\n",
       "!table `+`, row 1: cells exceed the 1000 column(s) the header names"},
  });
}

TEST(PeltaKanonizo, MissingTableRoles) {
  // Each definition adds one role to the one before it, so the checks meet the missing row, then
  // the missing header row, then the missing cell. The table in each document is empty and still
  // fails: the roles are required as soon as a table is present, whether or not it has rows.
  TempDir dir;
  dir.write("t1.dia", "@@@!pelta\n@=== table\n@+\nrows\n+@\n===@\n");
  dir.write("t2.dia",
            "@@@!pelta\n@=== table\n@+\nrows\n+@\n===@\n@=== row\n@+-\ncells\n-+@\n@^(+)\n===@\n");
  dir.write("t3.dia",
            "@@@!pelta\n@=== table\n@+\nrows\n+@\n===@\n@=== row\n@+-\ncells\n-+@\n@^(+)\n===@\n"
            "@=== header-row\n@+=\nheader\ncells\n=+@\n@^(+)\n===@\n");
  EXPECT_EQ(canonical(dir, "@@@!t1\n\n@+\n+@\n"),
            "table sim `+` declares no row sim (a `cells`-form sim with parent `+`)");
  EXPECT_EQ(canonical(dir, "@@@!t2\n\n@+\n+@\n"),
            "table sim `+` declares no header-row sim (a `header` `cells`-form sim with parent `+`)");
  EXPECT_EQ(canonical(dir, "@@@!t3\n\n@+\n+@\n"),
            "row sim `+-` declares no cell sim (a grammata-form sim with parent `+-`)");
}

TEST(PeltaKanonizo, Autonyms) {
  // An entry's onym is computed from its lemma and written after the closer: `bank` gives
  // `(bank)`, and with taxis 2 it gives `(bank-2)`. Empty parentheses are numbered in order of
  // appearance. A blank in the lemma becomes a hyphen, so `Red Roses` and `Red-Roses` collide on
  // the same onym. Homographs must either all carry a taxis or be told apart by their lemmas, and
  // an onym already written must equal the computed one.
  run(
      {
          {"@! bank\nx\n!@\n", "@! bank\nx\n!@(bank)\n"},
          {"@! bank\nx\n!@\n@! bank\ny\n!@\n",
           "!autonym sim `!`: duplicate onym `bank` (disambiguate homographs with a taxis)"},
          {"@!(1) bank\nx\n!@\n@!(2) bank\ny\n!@\n", "@!(1) bank\nx\n!@(bank-1)\n@!(2) bank\ny\n!@(bank-2)\n"},
          {"@!() bank\nx\n!@\n@!() bank\ny\n!@\n", "@!(1) bank\nx\n!@(bank-1)\n@!(2) bank\ny\n!@(bank-2)\n"},
          {"@!(2) bank\nx\n!@\n@!(3) bank\ny\n!@\n",
           "!autonym homographs of `bank`: taxis must run 1..n (found 2 where 1 was expected)"},
          {"@!(1) bank\nx\n!@\n@! bank\ny\n!@\n", "!autonym homographs of `bank` must all carry a taxis"},
          {"@! bank\nx\n!@(river)\n", "!autonym sim `!`: explicit onym `river` contradicts the computed `bank`"},
          {"@! Red Roses\nx\n!@\n@! Red-Roses\ny\n!@\n",
           "!autonym sim `!`: duplicate onym `Red-Roses` (disambiguate homographs with a taxis)"},
          // Reported in the order the homographs were first met.
          {"@!(2) zeta\nx\n!@\n@!(2) alpha\ny\n!@\n",
           "!autonym homographs of `zeta`: taxis must run 1..n (found 2 where 1 was expected)"},
      },
      "@@@!dictora\n\n");
}

TEST(PeltaKanonizo, TaxisRuns) {
  // A run is a stretch of neighbouring blocks with the same symbol. A plain paragraph between two
  // `_-` blocks ends it, so the second may be 1 again, and so does a block with another symbol:
  // `_-`, `_=`, `_-` with automatic taxis come out as 1, 1, 1.
  run({
      {"@_-()\nx\n-_@\n@_-()\ny\n-_@\n@_-()\nz\n-_@\n", "@_-(1)\nx\n-_@\n@_-(2)\ny\n-_@\n@_-(3)\nz\n-_@\n"},
      {"@_-(1)\nx\n-_@\n@_-(3)\ny\n-_@\n", "!inconsistent taxis: expected 2, found 3"},
      {"@_-(1)\nx\n-_@\n\npara\n\n@_-(1)\ny\n-_@\n", "@_-(1)\nx\n-_@\n\npara\n\n@_-(1)\ny\n-_@\n"},
      {"@_-()\nx\n-_@\n@_=()\ny\n=_@\n@_-()\nz\n-_@\n", "@_-(1)\nx\n-_@\n@_=(1)\ny\n=_@\n@_-(1)\nz\n-_@\n"},
  });
}

TEST(PeltaKanonizo, VocabularyPass) {
  // Field names and the genus after the closer are replaced by their vocabulary's main term,
  // whatever language the alias is in. Blanks around a name are dropped before the lookup, as with
  // ` main-title `. A word that no vocabulary lists, such as `custom` or `whatever`, is kept and
  // is not an error.
  run(
      {
          {"@& k1\n@: Author\nSmith\n:@\n@: month\n5\n:@\n&@.article\n",
           "@& k1\n@: auctor\nSmith\n:@\n@: mensis\n5\n:@\n&@.commentarius\n"},
          {"@& k2\n@: autore\nRossi\n:@\n&@.makale\n", "@& k2\n@: auctor\nRossi\n:@\n&@.commentarius\n"},
          {"@& k3\n@:  main-title \nX\n:@\n&@.musik-dk\n", "@& k3\n@: titulus-operis\nX\n:@\n&@.musica\n"},
          {"@& k4\n@: custom\nX\n:@\n&@.whatever\n", "@& k4\n@: custom\nX\n:@\n&@.whatever\n"},
      },
      "@@@!citora\n\n");
}

// Englossis regions: numbered with the autonym sims of their own dialektos,
// or of the enclosing one when theirs cannot be found.
TEST(PeltaKanonizo, TaxisAcrossRegions) {
  TempDir dir;
  // Builds a block with a symbol and a taxis and no content, which prints as `S_-(1)[]` once
  // numbered. The lemma stays empty unless one is given; the autonym entries need it, because
  // their onym comes from it.
  auto para = [](std::string symbol, Taxis taxis, std::string lemma = {}) {
    ParaBlock p;
    p.symbol = std::move(symbol);
    p.taxis = taxis;
    if (!lemma.empty()) p.lemma.push_back(TextInline{std::move(lemma)});
    return Block(std::move(p));
  };
  auto velluma = dialektos::resolve(dir.path(), "velluma");
  ASSERT_TRUE(velluma);
  Document doc;
  doc.dialektos = "velluma";
  EnglossisBlock lost;
  // No definition of this name exists in the folder, so resolving it fails. The check must then
  // fall back on the enclosing dialektos instead of returning an error, and number the two blocks
  // 1 and 2.
  lost.dialektos = "nowhere";
  lost.blocks.push_back(para("_-", Taxis::automatic()));
  lost.blocks.push_back(para("_-", Taxis::automatic()));
  EnglossisBlock dict;
  dict.dialektos = "dictora";
  // In dictora `!` is the autonym entry, so it takes part in no run.
  dict.blocks.push_back(para("!", Taxis::automatic(), "bank"));
  dict.blocks.push_back(para("!", Taxis::automatic(), "bank"));
  // The five top-level blocks are `_-`, lost, dia, dict, `_-`. The nested regions separate the two
  // outer `_-` blocks, so both end up as 1, and the numbering inside a region starts afresh too.
  doc.blocks.push_back(para("_-", Taxis::automatic()));
  doc.blocks.push_back(Block(std::move(lost)));
  DiaphaneBlock dia;
  dia.blocks.push_back(para("_-", Taxis::automatic()));
  // An explicit 2 after an automatic block is accepted because the automatic one becomes 1, which
  // makes 2 the expected next value.
  dia.blocks.push_back(para("_-", Taxis::number(2)));
  doc.blocks.push_back(Block(std::move(dia)));
  doc.blocks.push_back(Block(std::move(dict)));
  doc.blocks.push_back(para("_-", Taxis::automatic()));
  ASSERT_TRUE(kanonizo::check(doc, *velluma, dir.path()));
  EXPECT_EQ(show(doc.blocks),
            "S_-(1)[] G:nowhere[S_-(1)[] S_-(2)[]] D[S_-(1)[] S_-(2)[]] G:dictora[S!(1)L{\"bank\"}[](bank-1) "
            "S!(2)L{\"bank\"}[](bank-2)] S_-(1)[]");
  // A run broken by a number that skips fails with the expected value.
  Document bad;
  bad.blocks.push_back(para("_-", Taxis::number(1)));
  bad.blocks.push_back(para("_-", Taxis::number(3)));
  // This document names no dialektos; the check works with the one passed as an argument.
  auto r = kanonizo::check(bad, *velluma, dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::TaxisInconsistent);
  EXPECT_EQ(r.error().n1, 2U);
  EXPECT_EQ(r.error().n2, 3U);
}

TEST(PeltaKanonizo, PaddingBudget) {
  TempDir dir;
  auto velluma = dialektos::resolve(dir.path(), "velluma");
  ASSERT_TRUE(velluma);
  auto roles = kanonizo::table_sims(velluma->sims, "+");
  ASSERT_TRUE(roles);
  // Leaves room for a single padded cell. The row `| d |` under three headers needs 3 - 1 = 2, so
  // it is refused.
  kanonizo::PadBudget budget{kanonizo::kMaxPaddedCells - 1};
  auto doc = parse_in(dir, "@@@!velluma\n\n@+\n| a | b | c |\n|---|---|---|\n| d |\n+@\n");
  ASSERT_TRUE(doc);
  auto r = kanonizo::canonize_table(*doc->blocks[0].get<ParaBlock>(), *roles, velluma->sims, budget);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "table `+`: padding short rows would add more than 10000000 empty cells");
}

// The budget's last cells are given and one more is refused, on both roads;
// the first failing row decides between a width and a padding error.
TEST(PeltaKanonizo, PaddingBudgetEdgeAndOrder) {
  TempDir dir;
  auto velluma = dialektos::resolve(dir.path(), "velluma");
  ASSERT_TRUE(velluma);
  auto roles = kanonizo::table_sims(velluma->sims, "+");
  ASSERT_TRUE(roles);
  const std::string padding = "!table `+`: padding short rows would add more than 10000000 empty cells";
  // The first bar opens the row and each of the 2000 that follow closes a cell, giving 2000 empty
  // cells. That is wider than any table here may be, whether its limit is 2 or 1000.
  const std::string wide = "| " + std::string(2000, '|') + "\n";
  const std::string bad_span = "!cell span `@+>(1)`: a span is an integer of at least 2";
  // Makes `|h|h|` for n = 2. Dropping the first character, as some cases do with substr(1), leaves
  // the number of cells unchanged, because the leading bar is optional.
  auto cells = [](std::size_t n) {
    std::string line = "|";
    for (std::size_t k = 0; k < n; ++k) line += "h|";
    return line + "\n";
  };
  // Hides the outer Case within this test. The room is the number of padded cells still allowed
  // when the table is read.
  struct Case {
    std::uint64_t room;
    std::string table;
    std::string want;  // `!` and the message, or the cells padded
  };
  // Under three columns, `| d |` needs 2 cells and `| e | f |` needs 1: a room of 3 is used up
  // exactly, and a room of 2 fails. Where a short row comes before a wide one, a room of 0 gives
  // the padding error at row 2 and a room of 1 gets as far as the width error at row 3. A bad span
  // is different: it is reported even when an earlier row is too wide. In the vspan case, row 2
  // has 2 + 997 = 999 cells and takes the one padded cell, then `c` in row 3 claims columns 1 and
  // 2 while `b` still covers column 2.
  const std::vector<Case> cases = {
      {3, "| a | b | c |\n|---|---|---|\n| d |\n| e | f |\n", "3"},
      {2, "| a | b | c |\n|---|---|---|\n| d |\n| e | f |\n", padding},
      {3, "| @+>(3)a |\n|---|\n| d |\n| e | f |\n", "3"},
      {2, "| @+>(3)a |\n|---|\n| d |\n| e | f |\n", padding},
      {0, "| a | b |\n|---|---|\n| c | d |\n", "0"},
      {1, "| a | b |\n|---|---|\n| c |\n" + wide, "!table `+`, row 3: cells exceed the 2 column(s) the header names"},
      {0, "| a | b |\n|---|---|\n| c |\n" + wide, padding},
      {0, "| a | b |\n|---|---|\n" + wide + "| c |\n",
       "!table `+`, row 2: cells exceed the 2 column(s) the header names"},
      {0, "| @+>(2)a |\n|---|\n| c |\n\n" + wide, padding},
      {1, "| @+>(2)a |\n|---|\n| c |\n\n" + wide, "!table `+`, row 3: cells exceed the 2 column(s) the header names"},
      {0, cells(1000) + "|-|\n" + cells(1000), "0"},
      {999, cells(1000) + "|-|\n| a |\n", "999"},
      {0, cells(1000) + "|-|\n" + cells(1001), "!table `+`, row 2: cells exceed the 1000 column(s) the header names"},
      {0, cells(1001) + "|-|\n", "!table `+`, row 1: cells exceed the 1000 column(s) the header names"},
      {0, cells(1001).substr(1), "!table `+`, row 1: cells exceed the 1000 column(s) the header names"},
      {0, cells(1000).substr(1), "0"},
      // Lines of other inlines than text, wider than the cap.
      {0, "| @+>(2)a |\n|---|\n| @+>(2)b |" + wide, "!table `+`, row 2: cells exceed the 2 column(s) the header names"},
      {0, "| @+>(2)a |\n|---|\n| @+>(2)b |" + wide + "| @+>(1)c |\n", bad_span},
      {0, "| @+>(2)a |\n|---|\n| @+>(2)b |" + std::string(1500, '|') + " @+>(1)c |" + wide, bad_span},
      {0, "| @+>(2)a |\n|---|\n| @+>(2)b |" + std::string(999, '|') + " @+_(2)c |\n| d | e |\n",
       "!table `+`, row 2: cells exceed the 2 column(s) the header names"},
      {1, "| @+>(1000)a |\n|---|\n| a | @+_(2)b |" + std::string(997, '|') + "\n| @+>(2)c |" + wide,
       "!table `+`, row 3: a cell spans into a column a vspan above still covers"},
      {0, "| @+>(1000)a |\n|---|\n| @+>(2)b |" + std::string(998, '|') + "\n", "0"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters, since some of these tables have lines of thousands.
    SCOPED_TRACE(c.table.substr(0, 60));
    auto doc = parse_in(dir, "@@@!velluma\n\n@+\n" + c.table + "+@\n");
    ASSERT_TRUE(doc);
    // The budget counts upwards from used, so starting it at the cap less the room leaves exactly
    // room cells.
    kanonizo::PadBudget budget{kanonizo::kMaxPaddedCells - c.room};
    auto r = kanonizo::canonize_table(*doc->blocks[0].get<ParaBlock>(), *roles, velluma->sims, budget);
    // On success the growth of used is the number of cells this table added, as the starting value
    // is subtracted again.
    const std::string got =
        r ? std::to_string(budget.used - (kanonizo::kMaxPaddedCells - c.room)) : "!" + r.error().display();
    EXPECT_EQ(got, c.want);
  }
}

// A shorthand paragraph of one text run is read in place; split into two
// runs at every offset, it takes the general road: both give the same rows.
TEST(PeltaKanonizo, ShorthandOfOneRunReadsAsOfSeveral) {
  TempDir dir;
  auto velluma = dialektos::resolve(dir.path(), "velluma");
  ASSERT_TRUE(velluma);
  auto roles = kanonizo::table_sims(velluma->sims, "+");
  ASSERT_TRUE(roles);
  // The no-break space entry is written as two adjacent literals because `b` is a hexadecimal
  // digit: directly after `\xA0` it would be read as part of the escape. The other texts cover
  // blank lines, rows without outer bars, dashes that only resemble a rule line, and a last line
  // with no newline.
  const std::vector<std::string> texts = {
      "",
      "| a | b |\n|---|---|\n| c |\n",
      "a | b\n\n  \t\n c|d \n|-:|:-|\n|--|--|\n| e |  |\n",
      "|| x ||\n| |\n|\n  |  \n|\t\r a \t b\r|\n",
      "\xC2\xA0| a |\xC2\xA0\n| \xC2\xA0" "b\xC2\xA0 |\n",
      "+-+\n| h |\n---\n| r |",
      "- | x\n| y | z |\n",
  };
  for (const std::string& text : texts) {
    // Each call starts with a new table and a new budget, so no cut affects the next. An error is
    // returned as text, which makes the two roads agree on failures as well.
    auto table = [&](Inlines inlines) {
      ParaBlock t;
      t.symbol = "+";
      t.grammata.emplace_back(ParagraphBlock{std::move(inlines)});
      kanonizo::PadBudget budget;
      auto r = kanonizo::canonize_table(t, *roles, velluma->sims, budget);
      return r ? show(t.grammata) : "error: " + r.error().display();
    };
    const std::string one = table({TextInline{text}});
    // Cuts fall between bytes, not characters, so one of them splits the two-byte no-break space.
    // Neither run is ever empty, and for the empty text the loop does not run at all.
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
      Inlines two;
      two.emplace_back(TextInline{text.substr(0, cut)});
      two.emplace_back(TextInline{text.substr(cut)});
      ASSERT_EQ(table(std::move(two)), one) << text << " cut at " << cut;
    }
  }
}


// A shorthand cell's text: blanks at either end dropped, every inner run of
// spaces, tabs and returns one space, single spaces kept as they are.
TEST(PeltaKanonizo, ShorthandCellBlanks) {
  TempDir dir;
  auto velluma = dialektos::resolve(dir.path(), "velluma");
  ASSERT_TRUE(velluma);
  auto roles = kanonizo::table_sims(velluma->sims, "+");
  ASSERT_TRUE(roles);
  // The no-break space is not a blank here: in `a\xC2\xA0 b` it stays, and the single ordinary
  // space after it stays too. `\t a\r\rb \t` loses both ends and has its two returns turned into
  // one space, giving `a b`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a", "a"},
      {" a b c ", "a b c"},
      {"a  b", "a b"},
      {"a\tb", "a b"},
      {"a \t b", "a b"},
      {"\t a\r\rb \t", "a b"},
      {"a b  c d", "a b c d"},
      {"a b c\td", "a b c d"},
      {"\xCE\xBB\xCF\x8C  x", "\xCE\xBB\xCF\x8C x"},
      {"a\xC2\xA0 b", "a\xC2\xA0 b"},
      {" \t\r ", ""},
  };
  for (const auto& [piece, want] : cases) {
    ParaBlock t;
    t.symbol = "+";
    // The piece goes into the second cell, after a fixed `x`, so the row has a known first cell
    // even when the piece is blank. The whole line is a single text run.
    t.grammata.emplace_back(ParagraphBlock{{TextInline{"| x |" + piece + "|\n"}}});
    kanonizo::PadBudget budget;
    ASSERT_TRUE(kanonizo::canonize_table(t, *roles, velluma->sims, budget)) << piece;
    ASSERT_EQ(t.grammata.size(), 1u) << piece;
    // Called directly, canonize_table leaves the rows as blocks in grammata, so the path is table,
    // row, cell, paragraph, text.
    const Blocks& cells = t.grammata[0].get<ParaBlock>()->grammata;
    ASSERT_EQ(cells.size(), 2u) << piece;
    const Blocks& content = cells[1].get<ParaBlock>()->grammata;
    // A blank cell holds no block at all, not a paragraph with empty text, so the loop must move
    // on before content[0] is read.
    if (want.empty()) {
      EXPECT_TRUE(content.empty()) << piece;
      continue;
    }
    ASSERT_EQ(content.size(), 1u) << piece;
    const Inlines& inlines = content[0].get<ParagraphBlock>()->inlines;
    ASSERT_EQ(inlines.size(), 1u) << piece;
    EXPECT_EQ(inlines[0].get<TextInline>()->text, want) << piece;
  }
}

// The whole check over tables of one text run (rows made in place, their
// cells left unvisited by the later passes) against the same tables split
// into two runs (the general road, every pass over every cell): the same
// blocks, or the same first error, across tables nested and side by side.
TEST(PeltaKanonizo, PlainTablesCheckAsSplitOnes) {
  TempDir dir;
  auto velluma = dialektos::resolve(dir.path(), "velluma");
  ASSERT_TRUE(velluma);
  // The third source fails on its first table, so the two roads are compared on an error too. The
  // last two put a table between paragraphs that carry a taxis, where the numbering has to deal
  // with a table whose cells were not visited.
  const std::vector<std::string> sources = {
      "@+\n| a | b |\n|---|---|\n| c |\n+@\n\n@+\n| d |\n+@\n",
      "@@ x\n\n@+\n| a | b |\n+@\n\n@+-\n@+:\n@+\n| n | m |\n|--|--|\n| o |\n+@\n:+@\n-+@\n",
      "@+\n| a | b |\n|---|---|\n| c | d | e |\n+@\n\n@+\n| f |\n+@\n",
      "@+\n| @+_(2)a | b |\n|---|---|\n| d |\n+@\n",
      "@_-()\nx\n-_@\n@+\n| a |\n+@\n@_-()\ny\n-_@\n",
      "@_-(1)\nx\n-_@\n@+\n| a |\n+@\n@_-(2)\ny\n-_@\n",
  };
  for (const std::string& source : sources) {
    // Parses again on each call, because the check rewrites the blocks. The split has to come
    // between parsing and checking: it is what sends the tables down the general road.
    auto checked = [&](bool split_runs) {
      auto doc = parse_in(dir, "@@@!velluma\n\n" + source);
      if (!doc) return "parse: " + doc.error().display();
      if (split_runs) testing::split_table_runs(doc->blocks);
      auto r = kanonizo::check(*doc, *velluma, dir.path());
      return r ? show(doc->blocks) : "error: " + r.error().display();
    };
    EXPECT_EQ(checked(false), checked(true)) << source;
  }
}

}  // namespace
}  // namespace vesko::pelta

namespace vesko::pelta {
namespace {

// A table of plain cells keeps them as one record and no blocks; the rows
// it stands for are those the blocks' road gives the same table split into
// two runs, and a second check, which reads the record as blocks, keeps them.
TEST(PeltaKanonizo, PlainTablesKeepOneRecord) {
  TempDir dir;
  auto velluma = dialektos::resolve(dir.path(), "velluma");
  ASSERT_TRUE(velluma);
  for (const std::string& source : testing::odd_plain_tables()) {
    SCOPED_TRACE(source);
    // Two separate parses of one source: the first keeps its tables as single runs, the second is
    // split and serves as the reference.
    auto one = parse_in(dir, source);
    auto split = parse_in(dir, source);
    ASSERT_TRUE(one && split);
    testing::split_table_runs(split->blocks);
    ASSERT_TRUE(kanonizo::check(*one, *velluma, dir.path()));
    ASSERT_TRUE(kanonizo::check(*split, *velluma, dir.path()));
    std::size_t records = 0;
    for (const Block& b : one->blocks) {
      const ParaBlock* p = b.get<ParaBlock>();
      if (p == nullptr || !p->plain) continue;
      ++records;
      EXPECT_TRUE(p->grammata.empty());
      // The address difference is the block's index, which finds the same table in the split
      // document. This needs both documents to have the same top-level blocks in the same order.
      EXPECT_EQ(p->plain->blocks(), split->blocks[&b - one->blocks.data()].get<ParaBlock>()->grammata);
    }
    // A source that writes rows out as `@+-` has its shorthand table inside a cell, and no
    // top-level table is expected to hold a record. Any other source must give at least one.
    const bool nested = source.find("@+-") != std::string::npos;
    EXPECT_EQ(records != 0, !nested);
    for (const Block& b : split->blocks) {
      if (const ParaBlock* p = b.get<ParaBlock>()) {
        // Splitting the runs rules out the record, which shows that the reference really took the
        // other road.
        EXPECT_FALSE(p->plain);
      }
    }
    const std::string once = show(one->blocks);
    EXPECT_EQ(once, show(split->blocks));
    // Printing must give the same text whether the rows are still in the record or have become
    // blocks, so the comparison is on show and not on the fields.
    ASSERT_TRUE(kanonizo::check(*one, *velluma, dir.path()));
    EXPECT_EQ(show(one->blocks), once);
  }
}

}  // namespace
}  // namespace vesko::pelta
