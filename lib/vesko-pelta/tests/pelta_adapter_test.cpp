/*
 * Checks the node table built from a document, and the adapter's answers over it, by turning both
 * into strings that can be compared. The fixture puts a dialect in a temporary folder, and its
 * open() prefixes each body with the header naming that dialect. Small printers flatten values,
 * traits, tables and links, so one mismatch shows the whole view. Literal ids in the expectations
 * are pre-order numbers, so adding a construct to a body shifts the ids after it. Some tests hold
 * no fixed answer but open the same document two ways and require equal output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/parse.hpp"
#include "pelta/tests/fixtures.hpp"
#include "pelta/tests/tables.hpp"
#include "vesko-pelta/src/pelta_adapter.hpp"

namespace vesko::pelta {
namespace {

using testing::TempDir;

// A folder holding the test dialect "t" beside the documents.
class PeltaAdapterTest : public ::testing::Test {
 protected:
  // The header "@@@!t" is resolved in the folder passed as base directory, so the definition must
  // be on disk before the first open.
  PeltaAdapterTest() { dir.write("t.dia", std::string(testing::kTestDialektos)); }

  PeltaAdapter open(std::string_view body) {
    auto a = PeltaAdapter::open("@@@!t\n" + std::string(body), dir.path());
    if (!a) ADD_FAILURE() << a.error().display();
    return a ? std::move(*a) : *PeltaAdapter::open("@@@!t\n", dir.path());
  }

  // Members are built before the constructor's body runs, so the folder exists when the dialect is
  // written into it.
  TempDir dir;
};

std::string text(const std::optional<Value>& v) {
  if (!v) return "<none>";
  if (v->is_text()) return std::string(v->text());
  return "<" + value::to_literal(*v) + ">";
}

// Keeps the order given, so expectations check the order of traits as well as their presence. No
// traits give an empty string.
std::string joined(const std::vector<AdapterText>& ts) {
  std::string out;
  for (const AdapterText& t : ts) {
    if (!out.empty()) out += ",";
    out += t.view();
  }
  return out;
}

// id: name [text]
std::string table(const PeltaAdapter& a) {
  // A parent follows as "^id", which the root lacks. Each node ends with a space, the last
  // included, which is why the expected strings end with one.
  std::string out;
  for (NodeId id = 0; id < a.node_count(); ++id) {
    out += std::to_string(id) + ":" + std::string(a.name(id).view()) + "[" + std::string(a.text_of(id)) + "]";
    if (auto p = a.parent(id)) out += "^" + std::to_string(*p);
    out += " ";
  }
  return out;
}

TEST_F(PeltaAdapterTest, NodesAreNumberedInPreOrderWithTheirTexts) {
  struct Case {
    std::string body;
    std::string want;
  };
  // In the second case paragraph 1 holds emphasis 2, so the next paragraph is 3: a subtree is
  // numbered to its end before its sibling. The document's text joins its blocks' texts with one
  // newline, "a" and "b" giving "a\nb".
  const std::vector<Case> cases = {
      {"", "0:[] "},
      {"@/a/@\n\n@/b/@\n", "0:[a\nb] 1:paragraph[a]^0 2:emphasis[a]^1 3:paragraph[b]^0 4:emphasis[b]^3 "},
      {"@# Title\nBody @*x*@\n#@\n",
       "0:[Title\nBody x] 1:section[Title\nBody x]^0 2:lemma[Title]^1 3:paragraph[Body x]^1 4:strong[x]^3 "},
      // An empty lemma makes no part; the text begins with the body.
      {"@\"\nq\n\"@ Author\n", "0:[q\nAuthor] 1:blockquote[q\nAuthor]^0 2:paragraph[q]^1 3:hypograph[Author]^1 "},
      // The strophe keeps the empty line's place, the stichoi skips it.
      {"@~\na\n@>(x)\nb\n\nc\n~@\n",
       "0:[a\nb\nc] 1:verse[a\nb\nc]^0 2:strophe[a\n\nb]^1 3:stichos[a]^2 4:stichos[]^2 5:ref[]^4 6:stichos[b]^2 "
       "7:strophe[c]^1 8:stichos[c]^7 "},
      {"@@@\"\ncode\n\"@@@.py\n", "0:[code\n] 1:verbatim[code\n]^0 "},
      {"a @(here) b @(\"verse:1\")\n", "0:[a  b ] 1:paragraph[a  b ]^0 2:anchor[]^1 3:milestone[]^1 "},
  };
  for (const Case& c : cases) EXPECT_EQ(table(open(c.body)), c.want) << c.body;
}

TEST_F(PeltaAdapterTest, PropertiesOfAParaSimmere) {
  // Ids: 1 the section, 2 its lemma, 3 the body paragraph. "grammata" and "body" leave the lemma
  // out, while "text" and the default value join the two with a newline.
  auto a = open("@#(1) Title\nBody\n#@(sec).long\n");
  EXPECT_EQ(text(a.property(1, "lemma")), "Title");
  EXPECT_EQ(text(a.property(1, "title")), "Title");
  EXPECT_EQ(text(a.property(1, "grammata")), "Body");
  EXPECT_EQ(text(a.property(1, "body")), "Body");
  EXPECT_EQ(text(a.property(1, "text")), "Title\nBody");
  EXPECT_EQ(text(a.default_value(1)), "Title\nBody");
  EXPECT_EQ(text(a.property(1, "ord")), "<1>");
  EXPECT_EQ(text(a.property(1, "taxis")), "<1>");
  EXPECT_EQ(text(a.property(1, "sim")), "section");
  EXPECT_EQ(text(a.property(1, "symbol")), "#");
  EXPECT_EQ(text(a.property(1, "onym")), "sec");
  // Property names match by exact case. Metadata keys do too, as "Form" shows below.
  EXPECT_EQ(text(a.property(1, "Onym")), "<none>");
  EXPECT_EQ(text(a.property(1, "genoses")), "<@(\"long\")>");
  // A node without genoses answers an empty list, whereas a hypograph that was not written is
  // absent altogether.
  EXPECT_EQ(text(a.property(2, "genoses")), "<@()>");
  EXPECT_EQ(text(a.property(1, "hypograph")), "<none>");
  EXPECT_EQ(joined(a.traits(1)), "block,para,target,long");
  EXPECT_EQ(text(a.metadata(1, "form")), "para");
  EXPECT_EQ(text(a.metadata(1, "short-desc")), "section");
  EXPECT_EQ(text(a.metadata(1, "Form")), "<none>");
  EXPECT_EQ(a.locator(1), "/section(sec)");
  EXPECT_EQ(a.locator(3), "/section(sec)/paragraph");
}

TEST_F(PeltaAdapterTest, TheDocumentNode) {
  auto a = open("one\n\ntwo\n");
  EXPECT_FALSE(a.name(0).has_value());
  EXPECT_TRUE(a.traits(0).empty());
  EXPECT_EQ(text(a.default_value(0)), "one\ntwo");
  EXPECT_EQ(text(a.property(0, "dialect")), "t");
  EXPECT_EQ(text(a.metadata(0, "dialect")), "t");
  EXPECT_EQ(text(a.metadata(0, "dialect-version")), "<none>");
  EXPECT_EQ(a.locator(0), "/");
  // A place is written only when siblings share a name: two paragraphs give [1] and [2], and the
  // lone one further down gives plain "/paragraph".
  EXPECT_EQ(a.locator(1), "/paragraph[1]");
  EXPECT_EQ(a.locator(2), "/paragraph[2]");
  auto versioned = PeltaAdapter::open("@@@!t@1.2\nx\n", dir.path());
  ASSERT_TRUE(versioned);
  EXPECT_EQ(text(versioned->metadata(0, "dialect-version")), "1.2");
  EXPECT_EQ(versioned->locator(1), "/paragraph");
}

TEST_F(PeltaAdapterTest, MonosimsReferOnlyToOnymsMadeBeforeThem) {
  // "who" is neither the onym nor the key keyword: a mono refers only to an
  // onym already defined when it is added.
  auto a = open("@?:(p)\n\n@# P\nx\n#@(p)\n\n@?:(p)\n\n@>(p)\n\n@>(zz)\n");
  // Ids: 1 and 2 the first paragraph and its mono, 3 to 5 the section with lemma and body, then a
  // paragraph and its mono in turn: 6 and 7, 8 and 9, 10 and 11. Node 2 comes before the section
  // that defines "p", so it stays a plain mono, without the "ref" trait or a link.
  EXPECT_EQ(joined(a.traits(2)), "mono,mono");
  EXPECT_EQ(text(a.default_value(2)), "p");
  EXPECT_TRUE(a.links(2).empty());
  EXPECT_EQ(text(a.metadata(2, "resolved")), "<none>");
  EXPECT_EQ(text(a.metadata(2, "keyword")), "who");
  ASSERT_EQ(a.name(7).view(), "prosopon");
  EXPECT_EQ(joined(a.traits(7)), "mono,mono,ref");
  EXPECT_EQ(a.links(7), (std::vector<Link>{{"prosopon", 3}}));
  // A resolved reference reads as its target's lemma, "P", not as the section's text "P\nx".
  // Unresolved, nodes 2 and 11 read as their own keys.
  EXPECT_EQ(text(a.default_value(7)), "P");
  EXPECT_EQ(text(a.metadata(7, "resolved")), "<true>");
  // "onym" keyword: a reference whatever comes after, dangling when unmet.
  EXPECT_EQ(joined(a.traits(9)), "mono,mono,ref");
  EXPECT_EQ(a.links(9), (std::vector<Link>{{"ref", 3}}));
  EXPECT_EQ(joined(a.traits(11)), "mono,mono,ref,dangling");
  EXPECT_EQ(text(a.metadata(11, "resolved")), "<false>");
  EXPECT_EQ(text(a.default_value(11)), "zz");
  EXPECT_EQ(text(a.property(11, "target")), "zz");
  // Referrers come in document order, each labelled with its own name. Node 2 is missing because
  // it never became a link.
  EXPECT_EQ(a.backlinks(3), (std::vector<Link>{{"prosopon", 7}, {"ref", 9}}));
  EXPECT_EQ(a.resolve(7, "param", std::nullopt), std::optional<NodeId>(3));
  // The label here is the name of the node looked for, not the link's "prosopon", and its case
  // counts.
  EXPECT_EQ(a.resolve(7, "target", "section"), std::optional<NodeId>(3));
  EXPECT_EQ(a.resolve(7, "target", "Section"), std::nullopt);
  EXPECT_EQ(a.resolve(3, "onym", std::nullopt), std::optional<NodeId>(3));
  EXPECT_EQ(a.resolve(3, "text", std::nullopt), std::nullopt);
  // Resolving looks up the key on request, so node 2 finds the section although it has no link to
  // it.
  EXPECT_EQ(a.resolve(2, "param", std::nullopt), std::optional<NodeId>(3));
}

TEST_F(PeltaAdapterTest, DeixisMarksItsNote) {
  auto a = open("see @^(n1)\n\n@^\nthe note\n^@(n1)\n");
  // The call and the note are both named "footnote"; only their traits and texts tell node 2 from
  // node 3. The call adds no text to its paragraph, which stays "see " with the space kept.
  ASSERT_EQ(table(a), "0:[see \nthe note] 1:paragraph[see ]^0 2:footnote[]^1 3:footnote[the note]^0 "
                      "4:paragraph[the note]^3 ");
  EXPECT_EQ(joined(a.traits(2)), "inline,deixis,ref");
  EXPECT_EQ(a.links(2), (std::vector<Link>{{"footnote", 3}}));
  EXPECT_EQ(joined(a.traits(3)), "block,para,target,note,noted");
  EXPECT_EQ(a.backlinks(3), (std::vector<Link>{{"footnote", 2}}));
  EXPECT_EQ(a.locator(2), "/paragraph/footnote");
}

TEST_F(PeltaAdapterTest, AxiomaAndReferences) {
  auto a = open("@@@:\nx\n:@@@(thm)\n\nby @@(:thm:) and @@(:nope:)\n");
  EXPECT_EQ(a.locator(1), "/axioma(thm)");
  EXPECT_EQ(joined(a.traits(1)), "axioma,target");
  // The two references are nodes 4 and 5. The first meets the onym "thm"; the second meets none,
  // so it is marked dangling and reads as its key.
  ASSERT_EQ(a.name(4).view(), "axioma-ref");
  EXPECT_EQ(a.links(4), (std::vector<Link>{{"axioma", 1}}));
  EXPECT_EQ(joined(a.traits(5)), "axioma-ref,ref,dangling");
  EXPECT_EQ(text(a.default_value(5)), "nope");
}

TEST_F(PeltaAdapterTest, IdsPastTheTableAnswerNothing) {
  auto a = open("x\n");
  // The document has two nodes, 0 and 1, so this is 2, the first id out of range. Queries must
  // check the id before they index the table, and answer empty or absent instead of failing.
  const NodeId past = a.node_count();
  EXPECT_TRUE(a.contains_node(0));
  EXPECT_TRUE(a.contains_node(1));
  EXPECT_FALSE(a.contains_node(past));
  EXPECT_FALSE(a.contains_node(~NodeId{0}));
  EXPECT_FALSE(a.name(past).has_value());
  EXPECT_FALSE(a.parent(past));
  EXPECT_TRUE(a.children(past).empty());
  EXPECT_TRUE(a.traits(past).empty());
  EXPECT_FALSE(a.property(past, "text"));
  EXPECT_FALSE(a.default_value(past));
  EXPECT_FALSE(a.metadata(past, "dialect"));
  EXPECT_TRUE(a.links(past).empty());
  EXPECT_TRUE(a.backlinks(past).empty());
  EXPECT_FALSE(a.resolve(past, "onym", std::nullopt));
  EXPECT_EQ(a.locator(past), "");
}

TEST_F(PeltaAdapterTest, OpeningFailures) {
  auto def = PeltaAdapter::open("@@@!pelta\n@=== x\n@~~ grammata ~~@\n===@\n", dir.path());
  ASSERT_FALSE(def);
  EXPECT_EQ(def.error().display(), "input is a pelta dialektos definition, not a document");
  auto missing = PeltaAdapter::open("@@@!nope\nx\n", dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, PeltaAdapterError::Kind::Pelta);
  EXPECT_NE(missing.error().display().find("nope"), std::string::npos);
  auto syntax = PeltaAdapter::open("@@@!t\n@/x\n", dir.path());
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().display().find("<memory>.pld:2"), std::string::npos) << syntax.error().display();
}

// What a view shows of each node: its place, text and number.
std::string shown(const PeltaAdapter& a) {
  // Traits and links are not printed, so two equal strings say nothing about those.
  std::string out = table(a);
  for (NodeId id = 0; id < a.node_count(); ++id) out += a.locator(id) + "=" + text(a.property(id, "ord")) + " ";
  return out;
}

// Opening a source checks and builds each top-level block as it is parsed;
// it must give what the whole parsed document gives, and the same error when
// a document breaks several rules in different blocks.
TEST_F(PeltaAdapterTest, OpeningAsItParsesAgreesWithTheWholeDocument) {
  // The first piece numbers its blocks 1 then 3; the second puts three cells under two columns.
  // They are joined in both orders so that which error is reported first depends on their position
  // in the source.
  const std::string taxis_gap = "@_-(1)\nx\n-_@\n\n@_-(3)\ny\n-_@\n\n";
  const std::string wide_row = "@+\n| a | b |\n|---|---|\n| c | d | e |\n+@\n";
  const std::vector<std::string> sources = {
      "@@@!velluma\n\n@_-()\nx\n-_@\n@_-()\ny\n-_@\n\npara\n\n@_-()\nz\n-_@\n@_-()\nw\n-_@\n",
      "@@@!velluma\n\n@+\n| a | b |\n|---|---|\n| c |\n+@\n\nafter\n",
      "@@@!velluma\n\n" + taxis_gap + wide_row,
      "@@@!velluma\n\n" + wide_row + taxis_gap,
      "@@@!velluma\n\n" + taxis_gap + "@/x\n",
      "@@@!dictora\n\n@!() bank\nx\n!@\n\n@!() bank\ny\n!@\n",
      "@@@!dictora\n\n@!(2) zeta\nx\n!@\n\n@! bank\nx\n!@\n\n@! bank\ny\n!@\n",
      "@@@!dictora\n\n@!(2) zeta\nx\n!@\n\n@! bank\nx\n!@\n",
      "@@@!nowhere\n\nx\n",
  };
  for (const std::string& source : sources) {
    auto streamed = PeltaAdapter::open(source, dir.path());
    // The path is the one open() uses when it gets no origin, so the messages of both routes can
    // be compared whole.
    auto parsed = parse_document(source, dir.file("<memory>.pld"));
    // When parsing fails, the streamed open must have failed as well, or reading its error below
    // would be invalid.
    ASSERT_TRUE(parsed || !streamed) << source;
    if (!parsed) {
      EXPECT_EQ(streamed.error().display(), parsed.error().display()) << source;
      continue;
    }
    auto whole = PeltaAdapter::from_document(std::get<Document>(std::move(*parsed)), dir.path());
    // Both must succeed or both fail: the branches below dereference the two results, or read the
    // two errors, after testing only one.
    ASSERT_EQ(bool(streamed), bool(whole)) << source;
    if (whole) {
      EXPECT_EQ(shown(*streamed), shown(*whole)) << source;
    } else {
      EXPECT_EQ(streamed.error().display(), whole.error().display()) << source;
    }
  }
}

// Nested quotations store their text once: the arena stays near the size of
// the document's text however deep the nesting.
TEST_F(PeltaAdapterTest, NestedTextsShareOneArena) {
  const int depth = 200;
  std::string body;
  const std::string line(1000, 'q');
  for (int i = 0; i < depth; ++i) body += "@\"\n" + line + "\n";
  for (int i = 0; i < depth; ++i) body += "\"@\n";
  auto a = open(body);
  // Each quotation adds itself and one paragraph, so 200 of them and the document make 401 nodes.
  // The text is 200 lines of 1000 characters with 199 newlines between, 200,199 bytes. Separate
  // copies for each quotation would need about 20 million, far past the 64 bytes of slack.
  ASSERT_EQ(a.node_count(), 1u + 2u * depth);
  EXPECT_EQ(a.text_of(0).size(), depth * (line.size() + 1) - 1);
  EXPECT_LE(a.arena_bytes(), a.text_of(0).size() + 64);
  EXPECT_EQ(a.text_of(2 * depth - 1), line);  // the innermost quotation
}

// A document nested deeper than the view follows is an error, not a deep
// recursion.
TEST_F(PeltaAdapterTest, NestingIsBounded) {
  // Builds the document directly, since the parser would stop such nesting at 256 levels. It grows
  // from the inside out: the block so far is moved into a new wrapper, which then takes its place.
  auto nested = [](int n) {
    Document d;
    d.dialektos = "t";
    Block b = ParagraphBlock{{TextInline{"x"}}};
    for (int i = 0; i < n; ++i) {
      DiaphaneBlock dia;
      dia.blocks.push_back(std::move(b));
      b = Block(std::move(dia));
    }
    d.blocks.push_back(std::move(b));
    return d;
  };
  // 510 wrappers still leave room for the paragraph and its text; 517 are past the bound of 512 on
  // their own. The one "x" must reach the document node through all the levels.
  auto ok = PeltaAdapter::from_document(nested(kMaxViewNesting - 2), dir.path());
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->text_of(0), "x");
  auto deep = PeltaAdapter::from_document(nested(kMaxViewNesting + 5), dir.path());
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().display(), "nesting exceeds 512 levels");
}

}  // namespace
}  // namespace vesko::pelta

namespace vesko::pelta {
namespace {

TEST_F(PeltaAdapterTest, CountsComeFromTheTable) {
  auto a = open("@# A\nx @/y/@\n\nz\n#@\n\nw\n");
  auto count = [&](NodeId node, std::optional<std::string_view> name, bool descendants) {
    StepRequest r;
    r.name = name;
    r.descendants = descendants;
    return a.count_children(node, r);
  };
  // Seven nodes: the document, the section, its lemma, a paragraph with an emphasis, another
  // paragraph, and the last one outside the section. So three paragraphs lie below the document
  // but only one is its child. An unknown name counts 0, while an id past the table gives no
  // count.
  EXPECT_EQ(count(0, std::nullopt, true), std::optional<std::uint64_t>(a.node_count() - 1));
  EXPECT_EQ(count(0, "paragraph", true), std::optional<std::uint64_t>(3));
  EXPECT_EQ(count(0, "paragraph", false), std::optional<std::uint64_t>(1));
  EXPECT_EQ(count(1, std::nullopt, false), std::optional<std::uint64_t>(3));
  EXPECT_EQ(count(0, "nothing", true), std::optional<std::uint64_t>(0));
  EXPECT_EQ(count(a.node_count(), std::nullopt, true), std::nullopt);
}

}  // namespace
}  // namespace vesko::pelta

namespace vesko::pelta {
namespace {

// A plain table's record builds the nodes and texts of the rows it stands
// for: the same documents with their tables split into two runs, whose rows
// the check makes as blocks, give the same view, opened whole or streamed.
TEST_F(PeltaAdapterTest, PlainTableRecordsBuildTheirRows) {
  for (const std::string& source : testing::odd_plain_tables()) {
    SCOPED_TRACE(source);
    // A failure is returned as a string marked with "!", so both forms are compared even when they
    // are refused.
    auto view = [&](bool split) -> std::string {
      auto parsed = parse_document(source, dir.file("<memory>.pld"));
      if (!parsed) return "!" + parsed.error().display();
      Document doc = std::get<Document>(std::move(*parsed));
      if (split) testing::split_table_runs(doc.blocks);
      auto a = PeltaAdapter::from_document(std::move(doc), dir.path());
      return a ? shown(*a) : "!" + a.error().display();
    };
    const std::string one = view(false);
    EXPECT_EQ(one, view(true));
    // Two equal error messages would also pass the comparison above; finding a cell shows that
    // table nodes were really built.
    EXPECT_NE(one.find("cell"), std::string::npos);
    auto streamed = PeltaAdapter::open(source, dir.path());
    ASSERT_TRUE(streamed) << streamed.error().display();
    EXPECT_EQ(shown(*streamed), one);
  }
}

}  // namespace
}  // namespace vesko::pelta

namespace vesko::pelta {
namespace {

// Every node as the adapter answers it: where, what text, which traits and
// links either way.
std::string answers(const PeltaAdapter& a) {
  // Links are written ">label:id" and backlinks "<label:id", so a reference lost or turned to
  // another node changes the string on both ends.
  std::string out;
  for (NodeId id = 0; id < a.node_count(); ++id) {
    out += a.locator(id) + "[" + std::string(a.text_of(id)) + "]" + joined(a.traits(id));
    for (const Link& l : a.links(id)) out += ">" + l.label + ":" + std::to_string(l.node);
    for (const Link& l : a.backlinks(id)) out += "<" + l.label + ":" + std::to_string(l.node);
    out += "\n";
  }
  return out;
}

TEST_F(PeltaAdapterTest, ReadThroughGivesTheTextBackAndAnswersTheSame) {
  // Pages of notes, then a comment whose closer is looked for over every
  // line, and a note called back from the end.
  std::string body;
  // Two hundred thousand bytes put many pages between the first note and the end. Each round has
  // its own onym, so each call has one note to find.
  for (int k = 0; body.size() < 200'000; ++k) {
    const std::string n = std::to_string(k);
    body += "see @^(n" + n + ") here\n\n@^\nthe note " + n + "\n^@(n" + n + ")\n\n";
  }
  // The last line calls the note of the first round, whose source lies at the far end of the text
  // and may already be handed back. The note then has two referrers.
  body += "@@@/\na remark\n/@@@\n\nagain @^(n0)\n";
  const std::string source = "@@@!t\n" + body;
  auto kept = PeltaAdapter::open(source, dir.path());
  ASSERT_TRUE(kept) << kept.error().display();
  // Reading through wipes the string it is given, so it works on a copy.
  std::string spent = source;
  auto read = PeltaAdapter::open_read_through(spent, dir.path());
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(answers(*read), answers(*kept));
  // The parsed pages went back: they read as zeros.
  EXPECT_EQ(spent[spent.size() / 2], '\0');
  // The header line, six bytes with its newline, is expected to keep its bytes.
  EXPECT_EQ(spent.substr(0, 6), "@@@!t\n");
}

}  // namespace
}  // namespace vesko::pelta

namespace vesko::pelta {
namespace {

TEST_F(PeltaAdapterTest, PlacesPastANodesBitsAreKeptApart) {
  // One place more than a node's bits hold, and a list after them whose
  // items' places fit again.
  const std::size_t n = PeltaNode::kPlacesPacked + 1;
  std::string body;
  body.reserve(n * 3 + 64);
  for (std::size_t k = 0; k < n; ++k) body += "a\n\n";
  body += "@--\n@-\nx\n-@\n@-\ny\n-@\n--@\n";
  auto opened = PeltaAdapter::open("@@@!velluma\n\n" + body, dir.path());
  ASSERT_TRUE(opened) << opened.error().display();
  const PeltaAdapter& a = *opened;
  // The document, n paragraphs, then five more: the list, and two items with a paragraph each.
  // That makes the second item n + 4 and its paragraph n + 5.
  ASSERT_EQ(a.node_count(), n + 6);
  EXPECT_EQ(a.locator(1), "/paragraph[1]");
  EXPECT_EQ(a.locator(n - 1), "/paragraph[" + std::to_string(n - 1) + "]");
  EXPECT_EQ(a.locator(n), "/paragraph[" + std::to_string(n) + "]");
  // Places count among siblings of one parent, so the item's is 2 however many paragraphs came
  // before, and it is read from the node's own bits.
  EXPECT_EQ(a.locator(n + 5), "/unordered-list/unordered-item[2]/paragraph");
  EXPECT_EQ(a.text_of(n + 5), "y");
}

}  // namespace
}  // namespace vesko::pelta
