/*
 * Checks that parsed and imported documents lower to the expected event lists and text models, and
 * that the different ways of reading one source agree. Small tests turn a source into events
 * through `lower_blocks` and compare them as one flat string made by `show`. Tests of models
 * flatten a model with `shown`, or with the far more detailed `answered`, so two readings can be
 * compared by string equality. Agreement tests read a source twice, by the entry point that works
 * piece by piece and by parsing or importing the whole document first, and want the same model or
 * the same error text. Tests that touch files write them into a `TempDir` of their own before
 * reading them back. The dialect text above the helpers gives the sims their names and marks, so
 * the expected strings of the fixture tests depend on it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/endo/importers.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/scripture.hpp"
#include "pelta/src/endo/tei.hpp"
#include "pelta/src/parse.hpp"
#include "pelta/src/kanonizo.hpp"
#include "pelta/tests/fixtures.hpp"
#include "pelta/tests/tables.hpp"
#include "support/deflate.hpp"
#include "vesko-text-koine/src/koine.hpp"

namespace vesko::koine {
namespace {

using pelta::testing::TempDir;
namespace ev = text::ev;

// A dialect holding the sims the lowering gives meaning to.
constexpr std::string_view kDialect = R"(@@@!pelta

@@/ low: the lowering test dialect
@=== chapter
@##[(taxis)] lemma
grammata
##@
===@

@=== section
@#[(taxis)] lemma
grammata
#@
===@

@=== heading-2
@#+ grammata +#@
===@

@=== heading-7
@#% grammata %#@
===@

@=== title
@= grammata =@
===@

@=== author
@=: grammata :=@
===@

@=== languages
@=% grammata %=@
===@

@=== abstract
@="
grammata
"=@
===@

@=== emphasis
@/ grammata /@
===@

@=== note
@~~ grammata ~~@
===@

@=== link
@>< grammata ><@
===@

@=== index
@% grammata %@
===@

@=== ref
@>(onym)
===@

@=== cite
@%%(key)
===@

@=== footnote
@^
grammata
^@
===@

@=== blockquote
@"
grammata
"@ [hypograph]
===@

@=== ordered-item
@.-
grammata
-.@
===@

@=== unordered-item
@-
grammata
-@
===@

@=== dialogue
@: [lemma]
grammata
:@
===@

@=== box
@[ [lemma]
grammata
]@ [hypograph]
===@

@=== toc
@!!
grammata
!!@
===@

@=== verse
@~ [lemma]
stichos
~@ [hypograph]
===@

@=== table
@| [lemma]
stichos
|@
===@
)";

// Flattens events into one string, a tag and fields for each, so that a whole lowering can be
// compared by equality. Text is copied without quoting or trimming, which makes stray spaces
// visible: `P: H  tail` is a paragraph whose text begins with a space. Changing a tag or separator
// here changes the expected strings of many tests at once.
std::string show(const Events& events) {
  std::string out;
  // The separating space goes before each token except the first, so the result has no trailing
  // space of its own; one at the end of an expected string belongs to an event's text, as in `Ix:
  // a > b > c `.
  auto add = [&](std::string s) {
    if (!out.empty()) out += " ";
    out += s;
  };
  // An absent optional prints as `-`, which keeps it apart from a present but empty string. A
  // value that is itself `-` would look the same.
  auto opt = [](const std::optional<std::string>& s) { return s ? *s : std::string("-"); };
  for (const text::BlockEvent& e : events) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, ev::Heading>) add("H" + std::to_string(x.level) + ":" + x.text);
          else if constexpr (std::is_same_v<T, ev::Paragraph>) add("P:" + x.text);
          else if constexpr (std::is_same_v<T, ev::Speech>) add("S" + std::to_string(x.dialogue) + ":" + x.speaker + ":" + x.text);
          else if constexpr (std::is_same_v<T, ev::Id>) add("Id:" + x.name);
          else if constexpr (std::is_same_v<T, ev::Close>) add("Close:" + opt(x.attribution));
          else if constexpr (std::is_same_v<T, ev::Verbatim>) add("V:" + opt(x.lang) + ":" + x.text);
          else if constexpr (std::is_same_v<T, ev::NoteCall>) {
            // The call's offset into its paragraph follows the `@`; a call without one prints
            // `@-`. `Call0:note-1@2` is thus a call of kind 0, labelled note-1, at offset 2.
            add("Call" + std::to_string(x.kind) + ":" + x.label + "@" + (x.at ? std::to_string(*x.at) : "-"));
          } else if constexpr (std::is_same_v<T, ev::Ref>) add("Ref" + std::to_string(x.internal) + ":" + x.target);
          else if constexpr (std::is_same_v<T, ev::IndexMark>) add("Ix:" + x.term);
          else if constexpr (std::is_same_v<T, ev::Cit>) add("Cit:" + x.target + ":" + opt(x.locator));
          else if constexpr (std::is_same_v<T, ev::Anchor>) add("A:" + x.name);
          else if constexpr (std::is_same_v<T, ev::Traits>) {
            // Traits are joined by commas inside one token, and their order counts: `T:box,outer`
            // does not match `T:outer,box`.
            std::string t;
            for (const auto& s : x.traits) t += (t.empty() ? "" : ",") + s;
            add("T:" + t);
          } else if constexpr (std::is_same_v<T, ev::Span>) {
            // The range is printed half-open, start included and end left out, so `[4,5)` covers a
            // single position and the length is end minus start.
            add("Span:" + x.name + "[" + std::to_string(x.start) + "," + std::to_string(x.end) + ")");
          } else if constexpr (std::is_same_v<T, ev::Verse>) {
            // Lines of a strophe are joined by `/` and strophes by `|`. With the lines a and b in
            // the first strophe and c in the second, the result is `a/b|c`.
            std::string t;
            for (const auto& s : x.strophes) {
              if (!t.empty()) t += "|";
              for (std::size_t k = 0; k < s.size(); ++k) t += (k ? "/" : "") + s[k];
            }
            add("Verse:" + opt(x.title) + ":" + t + ":" + opt(x.attribution));
          } else if constexpr (std::is_same_v<T, ev::Table>) {
            // A comma follows each cell instead of standing between cells, so that empty cells can
            // be counted: `|a,b,,` is a row of three whose last is empty. Each body row starts
            // with a bar, which also ends the header, and a cell's label is added after `=>`.
            std::string t = "Table:" + opt(x.caption) + ":";
            if (x.header) {
              for (const auto& h : *x.header) t += h + ",";
            }
            for (const auto& row : x.rows) {
              t += "|";
              for (const auto& c : row) t += c.text + (c.label ? "=>" + *c.label : "") + ",";
            }
            add(t);
          } else if constexpr (std::is_same_v<T, ev::Open>) {
            // Containers without a branch here print as `other`, with the title in parentheses
            // when there is one. Two different containers of that group therefore compare equal if
            // their titles do.
            std::string kind;
            if (std::holds_alternative<ev::Blockquote>(x.container)) kind = "quote";
            else if (std::holds_alternative<ev::UnorderedList>(x.container)) kind = "ul";
            else if (std::holds_alternative<ev::OrderedList>(x.container)) kind = "ol";
            else if (std::holds_alternative<ev::Item>(x.container)) kind = "item";
            else if (const auto* n = std::get_if<ev::Note>(&x.container)) kind = "note" + std::to_string(n->kind) + "=" + n->label;
            else kind = "other";
            add("Open:" + kind + (x.title ? "(" + *x.title + ")" : ""));
          } else {
            // Event types without a branch print as a bare `?`. They still hold their place in the
            // string, but their contents must be checked by indexing into the events, as the
            // dictionary test does for attributes and hidden spans.
            add("?");
          }
        },
        e);
  }
  return out;
}

// Gives each test a fresh temporary directory that already holds the test dialect. GoogleTest
// builds a new fixture object for every test, so files written by one test are not seen by the
// next.
class KoineTest : public ::testing::Test {
 protected:
  // The file must exist before a test resolves the dialect `low` or opens a document that names
  // it. `dir` is already built here, since members are initialised before the constructor's body
  // runs.
  KoineTest() { dir.write("low.dia", std::string(kDialect)); }

  // Runs a body through parsing, dialect resolution and lowering, then prints the events with
  // `show`. A failing stage returns its message after a `!` instead of stopping the test, so a
  // table of cases reports the failure as a mismatch and goes on.
  std::string lower(std::string_view body, bool literary = false) {
    // The header naming the dialect is put in front here, so cases hold the body alone. The text
    // goes straight to the parser, and doc.pld is just a path handed along; nothing writes it.
    auto parsed = pelta::parse_document("@@@!low\n" + std::string(body), dir.file("doc.pld"));
    if (!parsed) return "!" + parsed.error().display();
    auto d = pelta::dialektos::resolve(dir.path(), "low");
    if (!d) return "!" + d.error().display();
    // The parse result can hold something other than a document, and `std::get` throws in that
    // case. Bodies passed to this helper must therefore not turn the input into a dialect
    // definition.
    auto events = lower_blocks(std::get<pelta::Document>(*parsed), *d, literary);
    if (!events) return "!" + events.error().display();
    return show(*events);
  }

  // Root for both the dialect file and the documents of a test. Resolving against this path is
  // what lets the name `low` be found.
  TempDir dir;
};

// Pins how block sims map to events. Some expected strings are not obvious: the name given after a
// section's closing mark comes out directly after its heading, `H1:A Id:ch`, before the section's
// content. heading-7 gives a plain paragraph, and so does a heading-2 sim with text after it on
// the same line. The toc block yields no events, and a dialogue without a lemma loses its speaker
// and becomes a paragraph.
TEST_F(KoineTest, BlocksLowerToEvents) {
  struct Case {
    std::string body;
    std::string want;
  };
  // List items need no wrapper in the source. Two unordered items in a row share one `Open:ul`,
  // and the ordered item after them closes that list and opens an `ol`; the paragraph at the end
  // closes the last list. Each item still has its own Open and Close, so the closes have to
  // balance across both levels.
  const std::vector<Case> cases = {
      {"one\n\ntwo\n", "P:one P:two"},
      // Sections nest by depth, not by name; headings by name.
      {"@## A\n@# B\nx\n#@\n##@(ch)\n", "H1:A Id:ch H2:B P:x"},
      {"@#+ H +#@\n\n@#% H %#@\n\n@#+ H +#@ tail\n", "H2: H P: H P: H  tail"},
      // Loose items group into lists by kind.
      {"@-\na\n-@\n\n@-\nb\n-@\n\n@.-\nc\n-.@\n\nend\n",
       "Open:ul Open:item P:a Close:- Open:item P:b Close:- Close:- Open:ol Open:item P:c Close:- Close:- P:end"},
      {"@\"\nq\n\"@ Who\n", "Open:quote P:q Close:Who"},
      {"@^\nn\n^@(n1)\n", "Open:note0=n1 P:n Close:-"},
      {"@!!\nhidden\n!!@\n", ""},
      {"@: Ann\nHi.\n\nMore.\n:@\n", "S0:Ann:Hi. P:More."},
      {"@:\nHi.\n:@\n", "P:Hi."},
      {"@[ Lemma\nbody\n]@ Hyp\n", "P:Lemma P:body P:Hyp"},
      {"@~ T\na\nb\n\nc\n~@ By\n", "Verse:T:a/b|c:By"},
      // The bars that open and close a row stand outside its cells.
      {"@|\nh1 | h2\n- --\n1 | 2\n| x |\n|@\n", "Table:-:h1,h2,|1,2,|x,"},
      {"@|\n1 | 2\n|@\n", "Table:-:|1,2,"},
      {"@@@\"\n\n  code\n\n\"@@@.py\n", "V:py:  code"},
  };
  // The source text is streamed into the assertion, because the loop would otherwise not show
  // which case failed.
  for (const Case& c : cases) EXPECT_EQ(lower(c.body), c.want) << c.body;
}

// Inline marks are not placed inside the paragraph's text. They follow it as events of their own,
// with calls carrying an offset, and the body of an inline note comes after all the calls of its
// paragraph.
TEST_F(KoineTest, InlinesLowerWithMarksAfterTheirBlock) {
  struct Case {
    std::string body;
    std::string want;
  };
  // In the first case the calls stand at 2 and 5, after `a ` and after `a ` plus ` b `. The second
  // offset counts the space that ends the paragraph, though the expected text `a  b` no longer has
  // it. Note labels go on counting across paragraphs, so the next one is note-3. A blank link
  // leaves no Ref, and an index term shows just its last step in the text while the mark keeps the
  // whole path with its spaces.
  const std::vector<Case> cases = {
      {"a @~~n1~~@ b @~~n2~~@\n\nc @~~n3~~@\n",
       "P:a  b Call0:note-1@2 Call0:note-2@5 Open:note0=note-1 P:n1 Close:- Open:note0=note-2 P:n2 Close:- "
       "P:c Call0:note-3@2 Open:note0=note-3 P:n3 Close:-"},
      {"see @^(n9)\n", "P:see Call0:n9@-"},
      {"@>< #frag ><@ and @>< http://x ><@ @><  ><@\n", "P: #frag  and  http://x Ref1:#frag Ref0:http://x"},
      {"@% a > b > c %@!\n", "P:c! Ix: a > b > c "},
      {"x @>(here) y @%%(k1)\n", "P:x here y k1 Ref1:here Cit:k1:-"},
      {"@(top) x\n", "P: x A:top"},
      // Outside the literary readings an endo sim leaves only its text.
      {"a @/b/@ c\n", "P:a b c"},
  };
  for (const Case& c : cases) EXPECT_EQ(lower(c.body), c.want) << c.body;
}

// Passes the literary flag, under which inline sims leave spans, box classes leave traits and a
// speech is marked as dialogue; without it the same emphasis is reduced to its text.
TEST_F(KoineTest, LiteraryReadingsKeepSpansAndClasses) {
  // The padding inside the emphasis stays in the text but outside the span. The text is `a`, three
  // spaces, `b`, two spaces, `c`, so the letter b alone is at position 4 and the range is `[4,5)`.
  EXPECT_EQ(lower("a @/  b /@ c\n", true), "P:a   b  c Span:emphasis[4,5)");
  // Traits follow the block they describe. A paragraph in the nested box gets one event for each
  // enclosing box, the outer one first, and the outer box's lemma is marked like its content.
  EXPECT_EQ(lower("@[ L\nx\n\n@[\ny\n]@.inner\n]@.outer\n", true),
            "P:L T:box,outer P:x T:box,outer P:y T:box,outer T:box,inner");
  // The 1 after `S` is the dialogue flag. The same source printed `S0` in the reading without the
  // literary flag.
  EXPECT_EQ(lower("@: Ann\nHi.\n:@\n", true), "S1:Ann:Hi.");
}

// Metadata sims count until the first section. Repeated sims collect under one field in order,
// while the single title is the first one given.
TEST_F(KoineTest, MetadataComesFromTheFrontMatter) {
  // Returns an empty record after a parse failure and records the failure with `ADD_FAILURE`,
  // since the `ASSERT_` macros return without a value and cannot be used in a lambda that returns
  // one.
  auto meta_of = [&](std::string_view body) {
    auto parsed = pelta::parse_document("@@@!low\n" + std::string(body), dir.file("doc.pld"));
    if (!parsed) {
      ADD_FAILURE() << parsed.error().display();
      return text::TextMeta{};
    }
    auto d = pelta::dialektos::resolve(dir.path(), "low");
    return lower_metadata(std::get<pelta::Document>(*parsed).blocks, *d);
  };
  // Holds the edge cases together: a double space inside the title, a language list separated by
  // commas and spaces with one empty entry, a second title, and a third title after the section,
  // which must not appear.
  auto m = meta_of("@= The  Title =@\n\n@=: Ann :=@\n\n@=% grc, la  en,,de %=@\n\n@= Second =@\n\n@# S\nx\n#@\n\n@= Late =@\n");
  EXPECT_EQ(m.title, std::optional<std::string>("The Title"));
  // Three fields for four front matter sims, because both titles share one field. A count of four
  // would mean that repeated titles were no longer grouped.
  ASSERT_EQ(m.fields.size(), 3u);
  EXPECT_EQ(m.fields[0].first, "title");
  // Runs of white space shrink to one space, and `Late` is missing because a section came before
  // it.
  EXPECT_EQ(m.fields[0].second, (std::vector<std::string>{"The Title", "Second"}));
  EXPECT_EQ(m.fields[2].first, "languages");
  // Commas and white space both separate languages, and empty pieces are dropped: `grc, la
  // en,,de` gives four entries, not five.
  EXPECT_EQ(m.fields[2].second, (std::vector<std::string>{"grc", "la", "en", "de"}));
  EXPECT_EQ(m.author, std::optional<std::string>("Ann"));
  // With a section as the first block there is no front matter, so the title after it is ignored
  // and no field is made.
  auto first_section = meta_of("@# S\nx\n#@\n\n@= T =@\n");
  EXPECT_FALSE(first_section.title);
  EXPECT_TRUE(first_section.fields.empty());
  // An abstract is a block with paragraphs of its own, joined here by one space into the
  // description. It does not end the front matter, so the title after it is still read.
  auto abstract = meta_of("@=\"\none\n\ntwo\n\"=@\n\n@= T =@\n");
  EXPECT_EQ(abstract.description, std::optional<std::string>("one two"));
  EXPECT_EQ(abstract.title, std::optional<std::string>("T"));
}

// A table as an importer gives it: rows and cells as sims, spans as monosims.
TEST(KoineTable, SpansPadTheGrid) {
  using namespace pelta;
  // Inlines in `lead` go in front of the cell's text within the same paragraph; that is where the
  // span marks of this test are put.
  auto cell = [](std::string text, std::vector<Inline> lead = {}) {
    ParaBlock c;
    c.symbol = "cell";
    Inlines ins = std::move(lead);
    ins.push_back(TextInline{std::move(text)});
    c.grammata.push_back(ParagraphBlock{std::move(ins)});
    return Block(std::move(c));
  };
  // The span's size is passed as text, as a parameter would be in a document, which lets the test
  // give signed and unreadable numbers.
  auto mono = [](std::string name, std::string param) {
    MonoInline m;
    m.symbol = std::move(name);
    m.param = std::move(param);
    return Inline(std::move(m));
  };
  auto row = [](std::string symbol, std::vector<Block> cells) {
    ParaBlock r;
    r.symbol = std::move(symbol);
    r.grammata = std::move(cells);
    return Block(std::move(r));
  };
  // The header sets three columns. In the first row a covers two rows and b two columns, giving a,
  // b and an empty filler. In the next row the first column is still covered by a, so an empty
  // cell is put there and c and d move to the second and third columns.
  ParaBlock table;
  table.symbol = "table";
  table.lemma.push_back(TextInline{"Cap"});
  table.grammata.push_back(row("header-row", {cell("A"), cell("B"), cell("C")}));
  table.grammata.push_back(row("row", {cell("a", {mono("vspan", "2")}), cell("b", {mono("hspan", "+2")})}));
  // A span that is not a number counts as one column, so d takes a single cell. The `+2` in the
  // row above is read as 2, sign included.
  table.grammata.push_back(row("row", {cell("c"), cell("d", {mono("hspan", "x")})}));
  // A header row after body rows has begun is left out of the result; its cell must appear neither
  // as a header nor as a row.
  table.grammata.push_back(row("header-row", {cell("dropped")}));
  Document doc;
  doc.dialektos = "none";
  doc.blocks.push_back(Block(std::move(table)));
  // An empty dialect defines no sims, so the names given as symbols, such as `table` and `row`,
  // are what the lowering goes by.
  const dialektos::Dialektos empty;
  auto events = lower_blocks(doc, empty, false);
  ASSERT_TRUE(events);
  EXPECT_EQ(show(*events), "Table:Cap:A,B,C,|a,b,,|,c,d,");
}

// Nesting past the limit must come back as an error value. The message spells out 512, so this
// string has to change together with the limit.
TEST(KoineTable, DeepDocumentsAreRefused) {
  using namespace pelta;
  Block b = ParagraphBlock{{TextInline{"x"}}};
  // Builds from the inside out: each round moves the block so far into a new wrapper, which then
  // becomes the block. Four levels beyond the limit leave the result clear of an off-by-one at the
  // boundary.
  for (std::uint32_t i = 0; i < kMaxLoweringDepth + 4; ++i) {
    DiaphaneBlock d;
    d.blocks.push_back(std::move(b));
    b = Block(std::move(d));
  }
  Document doc;
  doc.blocks.push_back(std::move(b));
  const dialektos::Dialektos empty;
  auto events = lower_blocks(doc, empty, false);
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().display(), "nesting exceeds 512 levels");
}

// ---- readings -----------------------------------------------------------------

// A model that outgrows its reserve holds its old and new blocks both at
// once; a shorthand table makes a block a cell, which the reserve counts.
TEST_F(KoineTest, ANativeTablesBlocksFitTheReserve) {
  // Three tables of 300 rows with eight columns. Every seventh row has one cell fewer than the
  // header, so the estimate also meets rows that do not match their header.
  std::string text = "@@@!velluma\n\n";
  for (int t = 0; t < 3; ++t) {
    text += "@+\n| name | a | b | c | d | e | f | g |\n|---|---|---|---|---|---|---|---|\n";
    for (int r = 0; r < 300; ++r) text += r % 7 == 6 ? "| 1 | 2 | 3 | 4 | 5 | 6 | 7 |\n" : "| 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 |\n";
    text += "+@\n\n";
  }
  dir.write("t.pld", text);
  auto model = open_pelta(dir.file("t.pld"));
  ASSERT_TRUE(model) << model.error().display();
  const std::size_t blocks = model->blocks.size();
  // Three times 300 times 8 is 7200 cells, and the rows are blocks as well, so the total has to be
  // higher. This makes sure the cells really became blocks before the capacity is judged.
  EXPECT_GT(blocks, 3u * 300 * 8);
  // Allows a quarter of spare room. A vector that ran out of its reserve and grew by doubling
  // could end with a capacity near twice its size, which this bound would catch.
  EXPECT_LE(model->blocks.capacity(), blocks + blocks / 4);
}

// Every node of a model as the adapter answers it, depth first: path, name,
// parent, traits, value, properties, metadata, links and children.
std::string answered(const text::TextModel& m) {
  // Names are asked of every node whatever its kind. One that gives no answer adds nothing to the
  // line, so a property that appears or vanishes in just one of two models makes the dumps differ.
  static constexpr std::string_view kProps[] = {"text", "title", "body",  "grammata", "cite",   "href",  "link",
                                                "anchor", "onym", "ord",  "lemma",    "id",     "target", "x"};
  static constexpr std::string_view kMeta[] = {"level", "lang", "form", "n", "at", "end", "resolved"};
  std::string out;
  // An explicit stack replaces recursion. Nodes already seen are not remembered, so a child listed
  // twice is printed twice with its whole subtree; the test that repeats a child relies on that.
  std::vector<NodeId> todo{m.root()};
  while (!todo.empty()) {
    const NodeId n = todo.back();
    todo.pop_back();
    out += m.node_path(n) + " " + std::string(m.name(n).view()) + " ^";
    if (auto p = m.parent(n)) out += m.node_path(*p);
    out += " <";
    for (const auto& t : m.traits(n)) out += std::string(t.view()) + ",";
    // Prints the value both as the model returns it and as it lends it, since the two calls could
    // disagree. A node without either shows `-`.
    out += "> =" + (m.default_value(n) ? value::display_text(*m.default_value(n)) : "-") + " lent=" +
           std::string(m.lend_text(n).value_or("-"));
    for (std::string_view p : kProps) {
      if (auto v = m.property(n, p)) out += " " + std::string(p) + "=" + value::display_text(*v);
    }
    for (std::string_view k : kMeta) {
      if (auto v = m.metadata(n, k)) out += " @" + std::string(k) + "=" + value::display_text(*v);
    }
    out += " links=" + std::to_string(m.links(n).size()) + "/" + std::to_string(m.backlinks(n).size());
    // The children are fetched by both routes, as a list and through the callback, and a
    // difference is written into the dump. Returning true from the callback asks for the next
    // child.
    std::vector<NodeId> kids = m.children(n);
    std::vector<NodeId> each;
    m.each_child(n, [&](NodeId c) {
      each.push_back(c);
      return true;
    });
    out += kids == each ? "" : " (each_child differs)";
    out += " kids=" + std::to_string(kids.size()) + "\n";
    // Pushed in reverse, so the first child is on top of the stack and the lines come out in
    // document order.
    todo.insert(todo.end(), kids.rbegin(), kids.rend());
  }
  return out;
}

// A table's plain cells kept apart from the blocks answer every question as
// their blocks do, beside rows that keep blocks: a label of its own, an empty
// or missing cell, spans, a header of fewer columns, no header.
TEST_F(KoineTest, PlainCellsAnswerAsTheirBlocks) {
  // One source mixes the cases in which a cell can be kept apart from the blocks with those in
  // which it cannot: gaps, short rows, labels and spans, and tables with a caption, without a
  // header or with just one column. The section name `intro` is there so that the cells have an
  // anchor to answer with.
  dir.write("t.pld",
            "@@@!velluma\n\n@# Intro\nSome prose.\n\n@+ Caption words\n| h1 | h2 | h3 |\n|---|---|---|\n"
            "| a | | c |\n| d | e |\n|  | f | g |\n| p q   r | s | t |\n+@\n\n"
            "@+\n@+=\n@+:\nH one\n:+@\n@+:\nH two\n:+@\n=+@\n"
            "@+-\n@+: Own\nx1\n:+@\n@+:\nx2\n:+@\n-+@\n"
            "@+-\n@+:\n@+>(2)\nwide\n:+@\n-+@\n"
            "@+-\n@+:\n@+_(2)\ntall\n:+@\n@+:\ny2\n:+@\n-+@\n@+-\n@+:\nz2\n:+@\n-+@\n"
            "@+-\n@+:\nplain1\n:+@\n@+:\nplain2\n:+@\n-+@\n+@\n\n"
            "@+\n| only | one |\n+@\n\n@+\n|---|\n| a |\n| b |\n+@\n\n@+\n| t |\n|---|\n| u v |\n+@\n#@(intro)\n");
  auto blocks = open_pelta(dir.file("t.pld"));
  // The extra argument asks for plain cells to be kept outside the block list; the call before it
  // keeps them as blocks and serves as the reference.
  auto plain = open_pelta(dir.file("t.pld"), true);
  ASSERT_TRUE(blocks) << blocks.error().display();
  ASSERT_TRUE(plain) << plain.error().display();
  // Both models need the same source address before they are dumped, because the href of each cell
  // is built on it.
  for (text::TextModel* m : {&*blocks, &*plain}) m->set_source("https://x.org/doc/");
  // Kept apart: the rows of plain cells, not the label, the gap, the short
  // row (its missing cell is an empty one) or the spans.
  EXPECT_EQ(plain->plain_cells.size(), 12u);
  // Each cell kept apart stands for exactly one block of the other model, so the two stores
  // together must add up. A lost or doubled cell would break the sum.
  EXPECT_EQ(plain->blocks.size() + plain->plain_cells.size(), blocks->blocks.size());
  EXPECT_TRUE(blocks->plain_cells.empty());
  const std::string want = answered(*blocks);
  EXPECT_EQ(answered(*plain), want);
  // Equal dumps alone would also pass if both were wrong in the same way, so a few answers are
  // checked literally. Here a table row is an ordered item, and its cells are the items of an
  // unordered list inside it.
  EXPECT_NE(want.find("/section/ordered-list[1]/ordered-item[4]/unordered-list/unordered-item[3] unordered-item"),
            std::string::npos);
  // The cell s sits in the second column, so its title is that column's header, h2. Its citation
  // is the section's heading, and its link combines the source address, the section name and a
  // text fragment.
  EXPECT_NE(want.find("=s lent=s text=s title=h2 body=s grammata=s cite=Intro href=https://x.org/doc/#intro:~:text="),
            std::string::npos);
  EXPECT_NE(want.find("anchor=intro lemma=h2 links=0/0 kids=0"), std::string::npos);
  // Composed again, then by copying (a child listed twice): still alike.
  for (text::TextModel* m : {&*blocks, &*plain}) text::compose_texts(*m);
  EXPECT_EQ(answered(*plain), want);
  for (text::TextModel* m : {&*blocks, &*plain}) {
    // Node 0 is the root. Listing its first child twice gives the tree a shape that the parser
    // does not produce here, and both models have to be edited alike before their texts are
    // composed again.
    std::vector<std::uint32_t>& kids = m->edit_children(0);
    kids.push_back(kids.front());
    text::compose_texts(*m);
  }
  const std::string twice = answered(*blocks);
  // Proves that the edit had an effect; otherwise the equality after it would just repeat the
  // earlier check.
  EXPECT_NE(twice, want);
  EXPECT_EQ(answered(*plain), twice);
}

// A cell's node id answers only while it names a cell: past a row's cells,
// under a block with none, or a block off the list.
TEST_F(KoineTest, PlainCellIdsOffTheirRowsAnswerNone) {
  dir.write("t.pld", "@@@!velluma\n\n@+\n| a | b |\n|---|---|\n| 1 | 2 |\n+@\n");
  auto m = open_pelta(dir.file("t.pld"), true);
  ASSERT_TRUE(m) << m.error().display();
  ASSERT_EQ(m->plain_cells.size(), 2u);
  // Looks up the list that stands for the body row. Zero doubles as `not found`, which works
  // because block 0 is the root, and the assertion after the loop turns that case into a failure.
  std::uint64_t list = 0;
  for (std::uint64_t b = 0; b < m->blocks.size(); ++b) {
    if (m->blocks[b].kind == text::BlockKind::UnorderedList) list = b;
  }
  ASSERT_NE(list, 0u);
  // Cells are numbered from 0, so 1 names the second cell, whose text is 2. Its parent is the list
  // block itself, even though the cell is not in the block vector.
  EXPECT_EQ(m->default_value(text::node_id::cell(list, 1))->text(), "2");
  EXPECT_EQ(m->parent(text::node_id::cell(list, 1)), std::optional<NodeId>(list));
  // Three ways for an id to miss: index 2 in a row of two cells, a cell under the block before the
  // list, and a block number far past the end. Each question must answer with nothing instead of a
  // neighbour's data or a read out of bounds.
  for (NodeId bad : {text::node_id::cell(list, 2), text::node_id::cell(list - 1, 0), text::node_id::cell(1u << 30, 0)}) {
    EXPECT_FALSE(m->name(bad)) << bad;
    EXPECT_FALSE(m->parent(bad)) << bad;
    EXPECT_FALSE(m->default_value(bad)) << bad;
    EXPECT_FALSE(m->property(bad, "text")) << bad;
    EXPECT_TRUE(m->traits(bad).empty()) << bad;
    EXPECT_TRUE(m->node_path(bad).empty()) << bad;
  }
}

// Goes through files instead of strings. The scheme name is stored by the literary reading, while
// the plain one leaves it unset. A dialect definition is refused with its own message, and a
// missing file is reported as an error of kind Pelta.
TEST_F(KoineTest, NativeReadingsBuildAModel) {
  dir.write("d.pld", "@@@!low\n@= T =@\n\n@# Intro\nHello @/there/@.\n#@(intro)\n");
  auto model = open_pelta(dir.file("d.pld"));
  ASSERT_TRUE(model) << model.error().display();
  EXPECT_EQ(model->meta.title, std::optional<std::string>("T"));
  EXPECT_FALSE(model->scheme);
  auto lit = open_lit(dir.file("d.pld"), "bcv");
  ASSERT_TRUE(lit) << lit.error().display();
  EXPECT_EQ(lit->scheme, std::optional<std::string>("bcv"));
  dir.write("def.pld", "@@@!pelta\n@=== x\n@~~ grammata ~~@\n===@\n");
  EXPECT_EQ(open_pelta(dir.file("def.pld")).error().display(), "input is a pelta dialektos definition, not a document");
  EXPECT_EQ(open_pelta(dir.file("missing.pld")).error().kind, KoineError::Kind::Pelta);
}

// Each block's kind, parent, level and text, and the title.
std::string shown(const text::TextModel& m) {
  // Prints one entry for each block in storage order, with its parent as an index, so equal
  // strings mean the same tree and the same numbering. A missing level prints as 0. Keys, links
  // and traits are left out, so tests that depend on them need a check of their own.
  std::string out = "title=" + m.meta.title.value_or("-") + " ";
  for (const text::TextBlock& b : m.blocks) {
    out += std::to_string(static_cast<int>(b.kind)) + "^" + (b.parent ? std::to_string(*b.parent) : "-") + ":" +
           std::to_string(b.level().value_or(0)) + "[" + std::string(b.text()) + "] ";
  }
  return out;
}

// A native file is checked and lowered a top-level block at a time as it is
// parsed: it must read as the whole parsed document does, and fail with the
// same error when it breaks several rules in different blocks.
TEST_F(KoineTest, NativeReadingsAgreeWithTheWholeDocument) {
  // Numbered items that jump from 1 to 3. On its own this text parses, so the error has to come
  // from the checks that follow parsing.
  const std::string taxis_gap = "@_-(1)\nx\n-_@\n\n@_-(3)\ny\n-_@\n\n";
  // The header has two columns and the body row three, a second broken rule of a different kind
  // from the gap in the numbering.
  const std::string wide_row = "@+\n| a | b |\n|---|---|\n| c | d | e |\n+@\n";
  // Putting the two broken pieces in both orders tests which error is reported when a document has
  // several. The case with the unclosed `@/x` adds a parse error after a rule that is already
  // broken. The reading by blocks may meet these in a different sequence from a pass over the
  // whole text, yet it must report the same one.
  const std::vector<std::string> sources = {
      "@@@!low\n@= T =@\n\n@# Intro\nHello @/there/@.\n#@(intro)\n\n@# Two\nmore\n#@\n",
      "@@@!velluma\n\n@-\none\n-@\n@-\ntwo\n-@\n\npara\n\n@_-()\nx\n-_@\n@_-()\ny\n-_@\n",
      "@@@!velluma\n\n" + taxis_gap + wide_row,
      "@@@!velluma\n\n" + wide_row + taxis_gap,
      "@@@!velluma\n\n" + taxis_gap + "@/x\n",
      "@@@!dictora\n\n@!(2) zeta\nx\n!@\n\n@! bank\nx\n!@\n\n@! bank\ny\n!@\n",
      "@@@!dictora\n\n@!(2) zeta\nx\n!@\n\n@! bank\nx\n!@\n",
      "@@@!nowhere\n\nx\n",
  };
  for (const bool literary : {false, true}) {
    for (const std::string& source : sources) {
      dir.write("s.pld", source);
      // Opens the file through the public entry points, which is why the source is written to disk
      // first; the comparison beside it parses the same string directly.
      auto streamed = literary ? open_lit(dir.file("s.pld"), std::nullopt) : open_pelta(dir.file("s.pld"));
      auto parsed = pelta::parse_document(source, dir.file("s.pld"));
      // A parse error is wrapped in the same way as an opened file's error would be, so both sides
      // have one result type and their messages can be compared.
      KoineResult<text::TextModel> whole =
          parsed ? lower_native(std::get<pelta::Document>(std::move(*parsed)), dir.path(), literary, std::nullopt)
                 : KoineResult<text::TextModel>(std::unexpected(KoineError::pelta(parsed.error())));
      // Stops here when just one side succeeded, because the branches after it dereference a value
      // or an error on both sides.
      ASSERT_EQ(bool(streamed), bool(whole)) << source;
      if (whole) {
        EXPECT_EQ(shown(*streamed), shown(*whole)) << source;
      } else {
        EXPECT_EQ(streamed.error().display(), whole.error().display()) << source;
      }
    }
  }
}

// Markdown goes from its importer to the model a top-level block at a time:
// it must read as the whole imported document does, and fail alike.
TEST(KoineReadings, MarkdownReadsAsTheWholeDocument) {
  // Repeats a part until it passes 128 KiB. Each repeat calls the note before defining it and uses
  // the same label again, so a piece cut at a bad place could tie a call to the wrong definition
  // or lose it.
  std::string long_text;
  while (long_text.size() < (std::size_t{1} << 17)) {
    long_text += "# Part\n\nSee[^a] and *more*.\n\n1. one\n\n2. two\n\n## Sub\n\n[^a]: The note.\n\n```\nx\n\ny\n```\n\n";
  }
  // Notes are defined after their use, before it, and at the end of a later section. The last
  // source adds 64 nested quotes to the long text; the test does not say whether that must fail,
  // just that both readings agree.
  const std::vector<std::string> sources = {
      "",
      "# A\n\ntext[^n]\n\n## B\n\nmore\n\n# C\n\n[^n]: late note\n",
      "[^n]: early note\n\nuse[^n]\n\n# Head\n- a\n- b\n\n  b more\n",
      long_text,
      long_text + std::string(64, '>') + " deep\n",
  };
  for (const std::string& source : sources) {
    // The unqualified call is the one of this namespace and gives a model directly. The one after
    // it, from `pelta::endo`, gives a document, which is then lowered in one go.
    auto streamed = import_markdown(source);
    auto doc = pelta::endo::import_markdown(source);
    KoineResult<text::TextModel> whole = doc ? lower_document(std::move(*doc), false)
                                             : KoineResult<text::TextModel>(std::unexpected(KoineError::pelta(doc.error())));
    // The source is cut to 80 bytes in the message, since one of these texts is over 128 KiB long.
    ASSERT_EQ(bool(streamed), bool(whole)) << source.substr(0, 80);
    if (whole) {
      EXPECT_EQ(shown(*streamed), shown(*whole)) << source.substr(0, 80);
    } else {
      EXPECT_EQ(streamed.error().display(), whole.error().display());
    }
  }
}

// The tagged and scripture importers hand a top-level block at a time, and
// its children are lowered and handed on one by one below it: the model is
// the whole imported document's, a speech's first paragraph and a sim's
// classes (which look back at what was made inside them) included, and an
// HTML table of plain cells handed on as a record.
TEST(KoineReadings, TaggedReadingsLoweredAsReadAgreeWithTheWholeDocument) {
  // Two books with the same content test that nothing carries over from one to the next: chapter
  // and verse numbers start again at 1 in the second book.
  std::string books = "<usx version=\"3.0\">";
  for (const char* code : {"GEN", "EXO"}) {
    books += std::string("<book code=\"") + code + "\" style=\"id\"/><chapter number=\"1\" style=\"c\"/>"
             "<para style=\"s1\">Head</para><para style=\"p\"><verse number=\"1\" style=\"v\"/>in the day "
             "<note caller=\"+\" style=\"f\"><char style=\"ft\">a note</char></note></para>"
             "<para style=\"q1\"><verse number=\"2\" style=\"v\"/>a line</para><para style=\"q2\">two</para>"
             "<chapter number=\"2\" style=\"c\"/><para style=\"p\">more</para>";
  }
  books += "</usx>";
  // Puts a speech with two paragraphs, a division with a type and a rendering, a note inside a
  // paragraph and a group of verse lines into one chapter, next to a division that has no type.
  const std::string tei =
      "<TEI xmlns=\"http://www.tei-c.org/ns/1.0\"><teiHeader><fileDesc><titleStmt><title>T</title></titleStmt>"
      "</fileDesc></teiHeader><text><body><div type=\"chapter\"><head>One</head><sp><speaker>Ann</speaker><p>Hello"
      "</p><p>again</p></sp><div type=\"letter\" rend=\"indent\"><p>Dear<note>n</note></p><p>Yours</p></div>"
      "<said who=\"#b\"><p>said</p></said><lg><l>a</l><l>b</l></lg></div><div><head>Two</head><p>end</p></div>"
      "</body></text></TEI>";
  struct Case {
    std::string_view word;
    std::string text;
    // A plain function pointer, so importers can sit in the table by name. The tei entry uses a
    // lambda without captures, which converts to this type.
    pelta::Result<pelta::Document> (*whole)(std::string_view);
  };
  const Case cases[] = {
      {"usx", books, pelta::endo::import_usx},
      {"usfm", "\\id GEN\n\\c 1\n\\s1 Head\n\\p\n\\v 1 in the day \\f + \\ft a note\\f*\n\\q1\n\\v 2 a line\n"
               "\\id EXO\n\\c 1\n\\p\n\\v 1 more\n",
       pelta::endo::import_usfm},
      {"osis",
       "<osis xmlns=\"http://www.bibletechnologies.net/2003/OSIS/namespace\"><osisText><div type=\"book\" "
       "osisID=\"Gen\"><chapter osisID=\"Gen.1\"><title>Head</title><p><verse osisID=\"Gen.1.1\">in the day"
       "<note>n</note></verse></p><lg><l level=\"1\">a line</l></lg><lg><l>joined</l></lg><p>after</p><lg><l>last"
       "</l></lg></chapter></div><div type=\"book\" "
       "osisID=\"Exod\"><chapter osisID=\"Exod.1\"><p>more</p></chapter></div></osisText></osis>",
       pelta::endo::import_osis},
      {"docbook",
       "<article xmlns=\"http://docbook.org/ns/docbook\"><info><title>T</title></info><section><title>A</title>"
       "<para>x<footnote><para>n</para></footnote></para><section><title>B</title><para>y</para></section>"
       "<blockquote><para>q</para></blockquote></section><section><title>C</title><para>z</para></section></article>",
       pelta::endo::import_docbook},
      {"tei", tei, [](std::string_view t) { return pelta::endo::import_tei(t); }},
      // Tables of plain cells go on as records: a header, short rows, cells
      // before any row, empty and escaped cells, a caption, a cell that is
      // not plain after plain rows, a span, a table in a cell.
      {"html",
       "<!DOCTYPE html><html><body><h1>T</h1><table id=\"t1\"><caption>Cap</caption><tr><th>a</th><th>b</th>"
       "<th>c</th></tr><tr><td>1</td><td> 2 </td></tr><tr><td></td><td>&amp;x</td><td>3</td></tr></table>"
       "<table><td>lone</td><tr><td>x<td>y<tr><td>z</table>"
       "<table><tr><td>1</td></tr><tr><td><em>e</em></td><td>2</td></tr><tr><td colspan=\"2\">w</td></tr>"
       "</table><table><tr><td><table><tr><td>in</td></tr></table></td></tr></table><table></table><p>end</p>"
       "</body></html>",
       pelta::endo::import_html},
      // JATS sections of the body go on by their children once their title
      // is read: notes in a title, nested sections, a quote, a paragraph
      // between sections; one without a title fails alike.
      {"jats",
       "<article xmlns:xlink=\"http://www.w3.org/1999/xlink\"><front><article-meta><title-group><article-title>T"
       "</article-title></title-group></article-meta></front><body><p>lead</p><sec><title>A<fn><p>n</p></fn></title>"
       "<p>x</p><sec><title>A1</title><p>y</p></sec><disp-quote><p>q</p></disp-quote></sec><p>between</p><sec>"
       "<title>B</title></sec><sec><title>C</title><p>z <xref ref-type=\"bibr\" rid=\"r1\">1</xref></p></sec></body>"
       "<back><ref-list><ref id=\"r1\"><element-citation publication-type=\"journal\"><person-group><name>"
       "<surname>Roe</surname></name></person-group><year>2001</year></element-citation></ref></ref-list></back>"
       "</article>",
       pelta::endo::import_jats},
      {"jats", "<article><body><sec><p>untitled</p><bad/></sec></body></article>", pelta::endo::import_jats},
      {"jats", "<article><body><sec><p>untitled</p></sec></body></article>", pelta::endo::import_jats},
      // A row wider than the header fails alike.
      {"html", "<table><tr><th>h</th></tr><tr><td>1</td><td>2</td></tr></table>", pelta::endo::import_html},
  };
  for (const Case& c : cases) {
    for (const bool literary : {false, true}) {
      // The literary reading is compared for tei alone; the other words run once, without the
      // flag.
      if (literary && c.word != "tei") continue;
      auto streamed = literary ? import_lit_xml(c.text, c.word, std::nullopt) : import_xml(c.text, c.word);
      auto doc = c.whole(c.text);
      KoineResult<text::TextModel> whole = doc ? lower_document(std::move(*doc), literary)
                                               : KoineResult<text::TextModel>(std::unexpected(KoineError::pelta(doc.error())));
      ASSERT_EQ(bool(streamed), bool(whole)) << c.word;
      if (!whole) {
        EXPECT_EQ(streamed.error().display(), whole.error().display()) << c.word;
        // When both sides failed with the same message there is no model to compare, so the loop
        // goes on to the next case.
        continue;
      }
      EXPECT_EQ(shown(*streamed), shown(*whole)) << c.word << (literary ? " (lit)" : "");
      // Guards against an agreement between two nearly empty models: each source that can be read
      // must yield at least five blocks.
      EXPECT_GT(streamed->blocks.size(), 4u) << c.word;
    }
  }
}

// A JATS reference list is handed on a lot of entries at a time once no
// body can follow it: the model, or the error, is the whole document's,
// the entries last and in their order wherever the list stands.
TEST(KoineReadings, JatsReferencesReadAsTheWholeDocument) {
  // The namespace declaration sits in the shared opening, so the sources can be put together from
  // pieces in any order.
  const std::string head = "<article xmlns:xlink=\"http://www.w3.org/1999/xlink\">";
  const std::string body = "<body><sec><title>S</title><p>See <xref ref-type=\"bibr\" rid=\"r7\">7</xref>.</p></sec></body>";
  // Left open at the list, because the last source adds a broken entry before closing it. The 300
  // entries are numbered, so their order can be read from their keys.
  std::string refs = "<back><ref-list>";
  for (int k = 0; k < 300; ++k) {
    refs += "<ref id=\"r" + std::to_string(k) + "\"><element-citation publication-type=\"journal\"><person-group><name>"
            "<surname>Roe" + std::to_string(k) + "</surname></name></person-group><year>" + std::to_string(1900 + k) +
            "</year></element-citation></ref>";
  }
  const std::string back = refs + "</ref-list></back>";
  // The list stands after the body, before it, between two bodies, and without a body. In the last
  // source the name and the entry are never closed, so the error appears after 300 good entries
  // may already have been handed on.
  const std::vector<std::string> sources = {
      head + body + back + "</article>",
      head + back + body + "</article>",
      head + body + back + body + "</article>",
      head + back + "</article>",
      head + body + refs + "<ref id='bad'><name><surname>x</surname></ref-list></back></article>",
  };
  // The bibliography blocks' keys in their order, beside the blocks.
  const auto keys = [](const text::TextModel& m) {
    std::string out;
    for (const text::TextBlock& b : m.blocks) {
      if (b.kind == text::BlockKind::Bib) out += b.onym().value_or("-") + " ";
    }
    return out;
  };
  for (const std::string& source : sources) {
    auto streamed = import_xml(source, "jats");
    auto doc = pelta::endo::import_jats(source);
    KoineResult<text::TextModel> whole = doc ? lower_document(std::move(*doc), false)
                                             : KoineResult<text::TextModel>(std::unexpected(KoineError::pelta(doc.error())));
    ASSERT_EQ(bool(streamed), bool(whole)) << source.substr(0, 120);
    if (whole) {
      EXPECT_EQ(shown(*streamed), shown(*whole)) << source.substr(0, 120);
      EXPECT_EQ(keys(*streamed), keys(*whole)) << source.substr(0, 120);
      // Fixes the order itself, not just the agreement: entries come out as r0, r1, r2 even where
      // the list precedes the body in the source.
      EXPECT_TRUE(keys(*whole).starts_with("r0 r1 r2 ")) << source.substr(0, 120);
    } else {
      EXPECT_EQ(streamed.error().display(), whole.error().display());
    }
  }
}

// A text handed over is let go before the model is built: the model, or
// the error, is that of the same text read in place.
TEST(KoineReadings, HandedOverTextReadsAsTheTextInPlace) {
  const std::string tei = "<TEI xmlns=\"http://www.tei-c.org/ns/1.0\">";
  const std::string head = "<teiHeader><fileDesc><titleStmt><title>Bench</title></titleStmt></fileDesc></teiHeader>";
  // Forty repeats of a 45-character phrase make a paragraph of 1800 characters, so the model has a
  // long run of text that must survive after the source string is gone.
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "arma virumque cano troiae qui primus ab oris ";
  // Besides whole documents there is one that breaks off inside a paragraph, and a jats word that
  // the literary reading does not know. Errors too must come out the same once the text has been
  // given away.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {tei + head + "<text><body><div><head>Book 1</head><p>" + long_text + "<hi>fato</hi>.</p><p>Profugus.</p>" +
           "</div></body></text></TEI>",
       "tei"},
      {tei + "<text><body><p>" + long_text + "</p><note>n</note></body></text></TEI>", "tei"},
      {tei + "<text><body><p>" + long_text, "tei"},
      {"<usx version=\"3.0\"><book code=\"GEN\"/><chapter number=\"1\"/><para style=\"p\"><verse number=\"1\"/>" +
           long_text + "</para></usx>",
       "usx"},
      {"<x/>", "jats"},
  };
  for (const auto& [source, word] : cases) {
    auto in_place = import_lit_xml(source, word, std::nullopt);
    // A copy is handed over, because the call takes ownership of its string while `source` is
    // still needed for the messages.
    auto handed = import_lit_owned(std::string(source), word, std::nullopt);
    ASSERT_EQ(handed.has_value(), in_place.has_value()) << source.substr(0, 80);
    if (in_place) {
      EXPECT_EQ(shown(*handed), shown(*in_place)) << source.substr(0, 80);
    } else {
      EXPECT_EQ(handed.error().display(), in_place.error().display());
    }
  }
}

// A Markdown text handed over gives back its pages piece by piece as it is
// read: the model, or the error, is that of the same text read in place,
// with pieces cut after long items, fences and quotes.
TEST(KoineReadings, AHandedOverMarkdownTextReadsAsTheTextInPlace) {
  // Grows to at least 700000 bytes so that the text is read in several pieces. Each repeat has
  // places where a blank line does not end a block: inside a fence, with a line after it that
  // would otherwise be a heading, and inside a list item.
  std::string pieces;
  while (pieces.size() < 700000) {
    pieces += "# Part\n\nSee *more* and [a link](#x).\n\n1. one\n\n2. two\n   still two\n\n> quoted\n> on\n\n";
    pieces += "```\ncode\n\n# not a heading\n```\n\n- item\n\n  after a blank\n\n";
  }
  // The empty and the very short text cover input that has nothing to cut; the last one puts deep
  // quoting after many complete pieces.
  const std::vector<std::string> sources = {"", "# A\n\ntext\n", pieces, pieces + std::string(64, '>') + " deep\n"};
  for (const std::string& source : sources) {
    auto in_place = import_xml(source, "md");
    auto handed = import_xml_owned(std::string(source), "md");
    ASSERT_EQ(handed.has_value(), in_place.has_value()) << source.substr(0, 80);
    if (in_place) {
      EXPECT_EQ(shown(*handed), shown(*in_place)) << source.substr(0, 80);
    } else {
      EXPECT_EQ(handed.error().display(), in_place.error().display());
    }
  }
}

// Format words are case-sensitive, so `TEI` is unknown while `tei` is listed. The set depends on
// the entry point: jats is accepted by `import_xml` but refused by `import_lit_xml`. The escaped
// bytes in the expected message are an em dash in UTF-8.
TEST(KoineReadings, FormatWords) {
  EXPECT_EQ(import_xml("<x/>", "TEI").error().display(),
            "unknown koine format TEI \xE2\x80\x94 known: md, html, rst, org, djot, tei, docbook, jats, usx, osis, pld");
  EXPECT_EQ(import_xml("<x/>", "").error().kind, KoineError::Kind::UnknownFormat);
  EXPECT_EQ(import_lit_xml("<x/>", "jats", std::nullopt).error().kind, KoineError::Kind::UnknownFormat);
  EXPECT_EQ(import_xml("<x/>", "jats").error().display(),
            "missing or unreadable resource: jats import: unexpected <x/> at document level");
  EXPECT_EQ(import_xml("<x/>", "docbook").error().display(),
            "missing or unreadable resource: docbook import: unexpected <x/> at document level");
  // The model's blocks count its root too.
  const std::size_t root = import_html("")->blocks.size();
  auto html = import_html("<h1>T</h1><p>x</p>");
  ASSERT_TRUE(html) << html.error().display();
  // The heading and the paragraph are one block each, hence two more than the baseline.
  EXPECT_EQ(html->blocks.size(), root + 2);
  auto docbook = import_xml("<article><para>x</para><para>y</para></article>", "docbook");
  ASSERT_TRUE(docbook) << docbook.error().display();
  EXPECT_EQ(docbook->blocks.size(), root + 2);
}

// Blocks are made for entries, not for `@comment`. An entry without fields, `@book{poe}`, still
// counts, and parentheses in place of braces are an error that names the entry's type.
TEST(KoineReadings, BibtexEntriesOnly) {
  // No entry still gives the alias table; the model's blocks count its root.
  auto none = import_bibtex("@comment{nothing}");
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_FALSE(none->bib_aliases.empty());
  auto bib = import_bibtex("@article{roe, author={Roe, A}, title={T}}\n@book{poe}");
  ASSERT_TRUE(bib) << bib.error().display();
  EXPECT_EQ(bib->blocks.size(), none->blocks.size() + 2);
  EXPECT_FALSE(bib->bib_aliases.empty());
  EXPECT_EQ(import_bibtex("@misc(k)").error().display(),
            "missing or unreadable resource: bibtex import: expected `{` after @misc");
}

// The format is recognised from the start of the text, without requiring well-formed XML.
TEST(KoineSniff, XmlIdentity) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // The order of the evidence matters. A public identifier in the doctype wins over the root
  // element, and of two default namespaces the first one counts. A prefix is resolved through its
  // own declaration, so `t:text` bound to another namespace is not tei even if the default one is.
  // Attributes without a value or without quotes do not stop the search, and a bare `article` is
  // too vague to name a format.
  const std::vector<Case> cases = {
      {"<TEI xmlns=\"http://www.tei-c.org/ns/1.0\"/>", "tei"},
      {"<TEI/>", "tei"},
      {"<!DOCTYPE article PUBLIC \"-//NLM//DTD x\"><TEI xmlns=\"urn:other\"/>", "jats"},
      {"<t:TEI xmlns:t=\"http://www.tei-c.org/ns/1.0\"/>", "tei"},
      // A root named in TEI's namespace through a prefix is TEI as under the default one.
      {"<t:text xmlns:t=\"http://www.tei-c.org/ns/1.0\"/>", "tei"},
      {"<t:text xmlns=\"http://www.tei-c.org/ns/1.0\" xmlns:t=\"urn:other\"/>", std::nullopt},
      {"<x xmlns=\"http://docbook.org/ns/docbook\" xmlns=\"http://www.tei-c.org/ns/1.0\"/>", "docbook"},
      {"<x bad xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"/>", "fb2"},
      {"<x a=b xmlns=\"http://www.bibletechnologies.net/2003/OSIS/namespace\"/>", "osis"},
      {"<?xml version=\"1.0\"?><!-- c --><usx/>", "usx"},
      {"<!DOCTYPE x SYSTEM \"jats\"><article/>", std::nullopt},
      {"<article/>", std::nullopt},
      {"<html><body/></html><ana x=\"1\"/>", "rnc"},
      {"<html><ana/></html>", std::nullopt},
      {"", std::nullopt},
      {"just text", std::nullopt},
      {"<<", std::nullopt},
      {"<annotation/>", "opencorpora"},
      {"<proiel/>", "proiel"},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_xml(c.text), c.want) << c.text;
}

TEST(KoineSniff, DictionaryNames) {
  // The ending is compared without regard to case and must be `.dsl` or `.dsl.dz`. A `.dz` alone
  // is not enough, and neither is `.dsl` in the middle of a name.
  for (std::string_view yes : {"a.dsl", "x/B.DSL", "c.Dsl.Dz", "d.dsl.dz"}) EXPECT_TRUE(sniff_dsl(yes)) << yes;
  for (std::string_view no : {"a.dsl.gz", "b.dz", "c.dsl.txt", "", "..", "/"}) EXPECT_FALSE(sniff_dsl(no)) << no;
}

using ::vesko::test::gzip;

// Covers reading dictionary files that may be compressed: which ones are inflated, which are
// refused, and what limits the result.
TEST(KoineDictionary, BytesAreInflatedWithinBounds) {
  TempDir dir;
  dir.write("plain.dsl", "#NAME \"x\"\n");
  // Compressed data under a plain `.dsl` name must be inflated as well, so the name alone cannot
  // decide. The file `liar.dz` is the reverse: its name promises compression, its bytes are not
  // gzip, and reading it is an error.
  dir.write("packed.dsl", gzip("#NAME \"y\"\n"));
  dir.write("upper.DSL.DZ", gzip("z"));
  dir.write("liar.dz", "not gzip");
  EXPECT_EQ(*read_dictionary_bytes(dir.file("plain.dsl")), "#NAME \"x\"\n");
  EXPECT_EQ(*read_dictionary_bytes(dir.file("packed.dsl")), "#NAME \"y\"\n");
  EXPECT_EQ(*read_dictionary_bytes(dir.file("upper.DSL.DZ")), "z");
  auto liar = read_dictionary_bytes(dir.file("liar.dz"));
  ASSERT_FALSE(liar);
  EXPECT_EQ(liar.error().kind, KoineError::Kind::Io);
  // A bomb: 200 MiB of zeros in a few hundred kilobytes stops at the ratio.
  const std::string zeros(200u << 20, '\0');
  dir.write("bomb.dsl.dz", gzip(zeros));
  auto bomb = read_dictionary_bytes(dir.file("bomb.dsl.dz"));
  ASSERT_FALSE(bomb);
  EXPECT_NE(bomb.error().display().find("inflates more than 1000 times its size"), std::string::npos)
      << bomb.error().display();
  // A FIFO is refused, never waited on.
  ASSERT_EQ(::mkfifo(dir.file("pipe.dsl").c_str(), 0600), 0);
  auto fifo = read_dictionary_bytes(dir.file("pipe.dsl"));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind, KoineError::Kind::Io);
  EXPECT_TRUE(import_dsl(dir.file("plain.dsl")).has_value());
  EXPECT_EQ(import_dsl(dir.file("missing.dsl")).error().kind, KoineError::Kind::Io);
}

}  // namespace
}  // namespace vesko::koine

namespace vesko::koine {
namespace {

// An entry inside a citora region of a velluma document becomes a Bib block, and the model then
// also carries a table from English field and type names to the names used by the dialect.
TEST(KoineBibliography, EntriesAndTheirAliases) {
  TempDir dir;
  dir.write("b.pld",
            "@@@!velluma\nText.\n\n@@@!(citora)\n@& key1\n@: Author\nAnn Smith\n:@\n\n@: Pages\n1--2\n:@\n&@.book\n!@@@\n");
  auto model = open_pelta(dir.file("b.pld"));
  ASSERT_TRUE(model) << model.error().display();
  EXPECT_EQ(model->bib_aliases.at("author"), "auctor");
  EXPECT_EQ(model->bib_aliases.at("book"), "liber");
  // The pointers refer into the model's own vector, so they hold as long as no block is added or
  // removed.
  std::vector<const text::TextBlock*> bibs;
  for (const auto& b : model->blocks) {
    if (b.kind == text::BlockKind::Bib) bibs.push_back(&b);
  }
  ASSERT_EQ(bibs.size(), 1u);
  EXPECT_EQ(bibs[0]->onym(), std::optional<std::string>("key1"));
  // Without an entry there is no alias table, even beside a citora region.
  dir.write("n.pld", "@@@!velluma\nText.\n");
  auto plain = open_pelta(dir.file("n.pld"));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->bib_aliases.empty());
}

// Builds an entry by hand and checks the record made from it: the key, the genus, and the fields
// with their names translated where the dialect knows them.
TEST(KoineBibliography, EntryRecords) {
  auto citora = pelta::dialektos::resolve(".", "citora");
  ASSERT_TRUE(citora) << citora.error().display();
  using namespace pelta;
  ParaBlock entry;
  entry.symbol = "&";
  entry.lemma.push_back(TextInline{" k "});
  // The spaces around the key are deliberate. They are kept in the record, whereas a lemma of
  // spaces alone gives no record at all.
  entry.genoses = {"Book"};
  ParaBlock field;
  field.symbol = ":";
  field.lemma.push_back(TextInline{"Author"});
  // Two paragraphs in one field are joined with a single space, so the value read back is `Ann
  // Bo`.
  field.grammata.push_back(ParagraphBlock{{TextInline{"Ann"}}});
  field.grammata.push_back(ParagraphBlock{{TextInline{"Bo"}}});
  entry.grammata.push_back(Block(std::move(field)));
  ParaBlock odd;
  odd.symbol = ":";
  // A field name that the dialect does not know is kept as written, and a field without content
  // gives an empty string; neither drops the field.
  odd.lemma.push_back(TextInline{"Zzz"});
  entry.grammata.push_back(Block(std::move(odd)));
  auto bib = bibliography_entry(Block(std::move(entry)), *citora);
  ASSERT_TRUE(bib);
  EXPECT_EQ(bib->key, " k ");
  EXPECT_EQ(bib->genus, std::optional<std::string>("liber"));
  ASSERT_EQ(bib->fields.size(), 2u);
  EXPECT_EQ(bib->fields[0], (std::pair<std::string, std::string>{"auctor", "Ann Bo"}));
  EXPECT_EQ(bib->fields[1], (std::pair<std::string, std::string>{"Zzz", ""}));
  ParaBlock blank;
  blank.symbol = "&";
  blank.lemma.push_back(TextInline{"   "});
  EXPECT_FALSE(bibliography_entry(Block(std::move(blank)), *citora));
}

}  // namespace
}  // namespace vesko::koine

namespace vesko::koine {
namespace {

// A dictionary document as an importer gives it; sims named by their symbols.
TEST(KoineDictora, EntriesSensesAndFields) {
  using namespace pelta;
  // Makes an inline sim whose genoses are optional; for dictionary sims these classes are later
  // sorted into attributes and traits.
  auto endo = [](std::string name, std::string text, Genoses g = {}) {
    EndoInline e;
    e.symbol = std::move(name);
    e.grammata.push_back(TextInline{std::move(text)});
    e.genoses = std::move(g);
    return Inline(std::move(e));
  };
  // Makes a block sim. The taxis defaults to none and is given just for the entry and its sense.
  auto para = [](std::string name, Inlines lemma, Blocks body, Taxis taxis = {}) {
    ParaBlock p;
    p.symbol = std::move(name);
    p.lemma = std::move(lemma);
    p.grammata = std::move(body);
    p.taxis = taxis;
    return Block(std::move(p));
  };
  Blocks sense_body;
  // The paragraph's text is joined without separators: `colloq.` fills 0 to 7, ` a cat` 7 to 13
  // and `chat` 13 to 17, which gives the span ranges expected further on. The inflection and the
  // language add nothing to that text.
  sense_body.push_back(ParagraphBlock{{endo("usage-label", "colloq.", {"reg", "foo"}), TextInline{" a cat"},
                                       endo("equivalent", "chat", {"fr", "de"}),
                                       endo("inflection", "cats", {"sort"}), endo("languages", "en")}});
  Blocks entry_body;
  entry_body.push_back(para("sense", {TextInline{"animal"}}, std::move(sense_body), Taxis::number(1)));
  Document doc;
  doc.dialektos = "dictora";
  // The same empty list is placed before and after the entry. Just the leading one receives
  // attributes, so its place in the document is what counts.
  doc.blocks.push_back(para("definition-list", {}, {}));
  doc.blocks.push_back(para("entry", {TextInline{"cat"}}, std::move(entry_body), Taxis::number(2)));
  doc.blocks.push_back(para("definition-list", {}, {}));
  const dialektos::Dialektos empty;
  auto events = lower_blocks(doc, empty, false);
  ASSERT_TRUE(events);
  std::string shown = show(*events);
  EXPECT_EQ(shown,
            "Open:ul ? Close:- Open:other(cat) Open:other(animal) P:colloq. a catchat Span:label[0,7) "
            "Span:equivalent[13,17) ? Close:- Close:- Open:ul Close:-");
  // The hidden inflection and the attributes of the spans.
  const auto* label = std::get_if<ev::Span>(&(*events)[6]);
  // `get_if` gives null when the event at that index has another type, so the check stops the test
  // before the pointer is used.
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->traits, std::vector<std::string>{"foo"});
  // Of the two classes given, `reg` is recognised and becomes an attribute with its full name,
  // while the unknown `foo` stays behind as a trait.
  EXPECT_EQ(label->attributes, (text::Pairs{{"kind", "register"}}));
  const auto* eq = std::get_if<ev::Span>(&(*events)[7]);
  ASSERT_NE(eq, nullptr);
  // Two languages on one sim yield two pairs with the same name, in source order; the attribute
  // list is not a map with unique keys.
  EXPECT_EQ(eq->attributes, (text::Pairs{{"lang", "fr"}, {"lang", "de"}}));
  const auto* hidden = std::get_if<ev::HiddenSpan>(&(*events)[8]);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden->text, "cats");
  EXPECT_EQ(hidden->attributes, (text::Pairs{{"kind", "sort"}}));
  const auto* first_list = std::get_if<ev::Attributes>(&(*events)[1]);
  ASSERT_NE(first_list, nullptr);
  EXPECT_EQ(first_list->pairs, (text::Pairs{{"kind", "abbreviations"}}));
}

}  // namespace
}  // namespace vesko::koine

namespace vesko::koine {
namespace {

// Applying a scheme rewrites marks in the document itself. A verse needs the chapter before it,
// and a chapter needs the book named by the section's lemma.
TEST(KoineScheme, ChaptersAndVersesBecomeMilestones) {
  using namespace pelta;
  auto mono = [](std::string symbol, std::string param) {
    MonoInline m;
    m.symbol = std::move(symbol);
    m.param = std::move(param);
    return Inline(std::move(m));
  };
  // Lists the milestones and the marks left unconverted, in reading order. It looks inside the
  // first sim that holds blocks and then stops, or, when there is none, at the paragraphs of the
  // document itself.
  auto milestones = [](const Document& d) {
    std::string out;
    for (const Block& b : d.blocks) {
      const Blocks* inner = &d.blocks;
      if (const auto* p = b.get<ParaBlock>()) inner = &p->grammata;
      for (const Block& c : *inner) {
        const auto* para = c.get<ParagraphBlock>();
        if (!para) continue;
        for (const Inline& i : para->inlines) {
          if (const auto* m = i.get<MilestoneInline>()) {
            out += m->scheme + ":" + m->value + (m->genoses.empty() ? "" : "." + m->genoses.front()) + " ";
          } else if (const auto* m = i.get<MonoInline>()) {
            out += "mono" + m->symbol + m->param + " ";
          }
        }
      }
      if (b.get<ParaBlock>()) break;
    }
    return out;
  };
  ParaBlock book;
  book.symbol = "#";
  book.lemma.push_back(TextInline{" matt "});
  // Read from left to right, verse 1 has no chapter yet and stays a mark. Chapter 5 becomes
  // `mat.5`, verse 3 then becomes `mat.5.3`, and the chapter mark with an empty number stays as it
  // was. The lemma ` matt ` is shortened to the code `mat`.
  book.grammata.push_back(ParagraphBlock{{mono("|", "1"), mono("##", "5"), mono("|", "3"), mono("##", "")}});
  Document doc;
  doc.blocks.push_back(Block(std::move(book)));
  pelta::endo::apply_scheme(doc, "bcv");
  EXPECT_EQ(milestones(doc), "mono|1 bcv:mat.5 bcv:mat.5.3 mono## ");
  // A second run must leave milestones already made as they are, and the two marks that could not
  // be converted stay unconverted.
  pelta::endo::apply_scheme(doc, "bcv");  // nothing left to convert
  EXPECT_EQ(milestones(doc), "mono|1 bcv:mat.5 bcv:mat.5.3 mono## ");

  // An existing milestone can also be renamed. Under `cts` the page number keeps its value, and
  // the old scheme name moves into the classes, which gives `12.page`.
  MilestoneInline page;
  page.scheme = "page";
  page.value = "12";
  Document edition;
  edition.blocks.push_back(ParagraphBlock{{Inline(MilestoneInline(page))}});
  pelta::endo::apply_scheme(edition, "cts");
  EXPECT_EQ(milestones(edition), "cts:12.page ");
}

}  // namespace
}  // namespace vesko::koine

namespace vesko::koine {
namespace {

// A plain table's record lowers as the rows it stands for: the same
// documents with their tables split into two runs, whose rows the check
// makes as blocks, give the same events (a table in a cell read as text).
TEST(KoineTable, PlainTableRecordsLowerAsTheirRows) {
  TempDir dir;
  // The directory is still empty, so the dialect cannot come from a file written by the test.
  auto velluma = pelta::dialektos::resolve(dir.path(), "velluma");
  ASSERT_TRUE(velluma);
  for (const std::string& source : pelta::testing::odd_plain_tables()) {
    // Returns events or an error as one string, so the two forms can be compared even when a
    // source is refused.
    auto lowered = [&](bool split) -> std::string {
      auto parsed = pelta::parse_document(source, dir.file("doc.pld"));
      if (!parsed) return "!" + parsed.error().display();
      auto& doc = std::get<pelta::Document>(*parsed);
      // The split has to come before the check, because it is the check that turns the rows of
      // split tables into blocks. Done after it, the lowering would not see the row form that this
      // test compares.
      if (split) pelta::testing::split_table_runs(doc.blocks);
      if (auto r = pelta::kanonizo::check(doc, *velluma, dir.path()); !r) return "!" + r.error().display();
      auto events = lower_blocks(doc, *velluma, false);
      return events ? show(*events) : "!" + events.error().display();
    };
    const std::string one = lowered(false);
    EXPECT_EQ(one, lowered(true)) << source;
    // Two equal error strings would satisfy the comparison before this one, so the output must
    // also contain a table.
    EXPECT_NE(one.find("Table:"), std::string::npos) << source;
  }
}

}  // namespace
}  // namespace vesko::koine
