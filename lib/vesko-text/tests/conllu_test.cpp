#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "vesko-text/src/conllu.hpp"

namespace vesko::text {
namespace {

// ---------------------------------------------------------------------------
// The reader

// A token as one line: id|form|lemma|upos|head|deps|number|flags, with
// extra columns after "+".
std::string show(const ConlluToken& t) {
  std::string out = std::string(t.id) + "|" + std::string(t.form) + "|" + std::string(t.lemma) + "|" +
                    std::string(t.upos) + "|" + std::string(t.head) + "|" + std::string(t.deps) + "|" +
                    std::to_string(t.number);
  if (t.range) out += "|r" + std::to_string(t.range->first) + "-" + std::to_string(t.range->second);
  if (t.empty_node) out += "|e";
  for (const auto& [k, v] : t.extra_columns) out += "+" + std::string(k) + "=" + std::string(v);
  return out;
}

std::string show_marker(const ConlluMarker& m) {
  if (!m) return "-";
  return *m ? "id:" + std::string(**m) : "bare";
}

std::string show_sentence(const ConlluSentence& s) {
  std::string out = "[doc=" + show_marker(s.newdoc) + " par=" + show_marker(s.newpar);
  for (const auto& [k, v] : s.metadata) out += " " + std::string(k) + "=" + std::string(v);
  out += "]";
  for (const ConlluToken& t : s.tokens) out += " " + show(t);
  return out + ";";
}

std::string show_globals(const ViewPairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out += " g:" + std::string(k) + "=" + std::string(v);
  return out;
}

// The whole read as text: per sentence its markers, comments and tokens; the
// document pairs at the end; or the error.
std::string dump(std::string_view text) {
  auto doc = read_conllu(text);
  if (!doc) return "!" + doc.error();
  std::string out;
  for (const ConlluSentence& s : doc->sentences) out += show_sentence(s);
  return out + show_globals(doc->document_metadata);
}

// The text handed over `piece` bytes at a time.
ConlluChunks pieces_of(std::string_view text, std::size_t piece) {
  auto at = std::make_shared<std::size_t>(0);
  return [text, piece, at](char* into, std::size_t room) -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min({piece, room, text.size() - *at});
    std::memcpy(into, text.data() + *at, n);
    *at += n;
    return n;
  };
}

// The same read through a reader of pieces, each sentence shown before the
// next is read (its views last until then).
std::string dump_chunked(std::string_view text, std::size_t piece, std::size_t buffer) {
  ConlluReader reader(pieces_of(text, piece), buffer);
  std::string out;
  ConlluSentence s;
  for (;;) {
    auto more = reader.next(s);
    if (!more) return "!" + more.error();
    if (!*more) break;
    out += show_sentence(s);
  }
  return out + show_globals(reader.document_metadata());
}

struct ReaderCase {
  std::string_view name, text, want;
};

const ReaderCase kReaderCases[] = {
    {"empty", "", ""},
    {"only comments keep the globals", "# global.Entity = eid\n# a = b\n\n", " g:Entity=eid"},
    {"comment then blank then tokens", "# sent_id = 1\n\n1\ta\n", "[doc=- par=- sent_id=1] 1|a|_|_|_|_|1;"},
    {"blank lines between comments", "# a = 1\n\n# b = 2\n\n\n1\tx\n", "[doc=- par=- a=1 b=2] 1|x|_|_|_|_|1;"},
    {"last sentence without blank line", "1\ta\n\n2\tb", "[doc=- par=-] 1|a|_|_|_|_|1;[doc=- par=-] 2|b|_|_|_|_|2;"},
    {"crlf line ends", "1\ta\r\r\n\r\n2\tb\r\n", "[doc=- par=-] 1|a|_|_|_|_|1;[doc=- par=-] 2|b|_|_|_|_|2;"},
    {"white space only line is blank", "1\ta\n \t \n2\tb\n", "[doc=- par=-] 1|a|_|_|_|_|1;[doc=- par=-] 2|b|_|_|_|_|2;"},
    {"markers", "# newdoc id = d1\n#newpar id=p2\n1\ta\n\n# newdoc\n# newpar\n1\tb\n\n# newdocument\n1\tc\n",
     "[doc=id:d1 par=id:p2] 1|a|_|_|_|_|1;[doc=bare par=bare] 1|b|_|_|_|_|1;[doc=bare par=-] 1|c|_|_|_|_|1;"},
    {"later marker replaces", "# newdoc id = a\n# newdoc id = b\n1\tx\n", "[doc=id:b par=-] 1|x|_|_|_|_|1;"},
    {"text comment and comment without =", "# text = The cat.\n#text\n1\tx\n", "[doc=- par=- text=The cat.] 1|x|_|_|_|_|1;"},
    {"markers are case-sensitive", "# NewDoc id = x\n1\tx\n", "[doc=- par=- NewDoc id=x] 1|x|_|_|_|_|1;"},
    {"duplicates stay", "# a = 1\n# a = 2\n1\tx\n", "[doc=- par=- a=1 a=2] 1|x|_|_|_|_|1;"},
    {"ten columns", "1\tThe\tthe\tDET\tDT\t_\t2\tdet\t2:det\t_\n", "[doc=- par=-] 1|The|the|DET|2|2:det|1;"},
    {"fields past the list ignored", "1\ta\tb\tc\td\te\tf\tg\th\ti\tj\tk\n", "[doc=- par=-] 1|a|b|c|f|h|1;"},
    {"columns declared", "# global.columns = ID FORM UPOS PARSEME:MWE\n1\tcats\tNOUN\t2:VID\n2\tx\n",
     "[doc=- par=-] 1|cats||NOUN|||1+PARSEME-MWE=2:VID 2|x||_|||2; g:columns=ID FORM UPOS PARSEME:MWE"},
    {"lower-case column names", "# global.columns = id form upos\n1\tcats\tNOUN\n", "[doc=- par=-] 1|cats||NOUN|||1; g:columns=id form upos"},
    {"more fields than declared", "# global.columns = ID FORM\n1\tcats\tNOUN\textra\n", "[doc=- par=-] 1|cats|||||1; g:columns=ID FORM"},
    {"declared twice: later wins", "# global.columns = ID FORM FORM\n1\ta\tb\n", "[doc=- par=-] 1|b|||||1; g:columns=ID FORM FORM"},
    {"no ID column", "# global.columns = FORM UPOS\nx\tNOUN\n", "!CoNLL-U line 2: no token id"},
    {"extra column of _ left out", "# global.columns = ID FORM NER\n1\ta\t_\n2\tb\t\n", "[doc=- par=-] 1|a|||||1 2|b|||||2; g:columns=ID FORM NER"},
    {"spaces, not tabs", "1 The the DET\n", "!CoNLL-U line 1: expected tab-separated columns"},
    {"leading tab: no id", "\tThe\n", "!CoNLL-U line 1: no token id"},
    {"spaces before #", "   # x\n", "!CoNLL-U line 1: expected tab-separated columns"},
    {"line numbers count comments and blanks", "# a = b\n\n1\tx\n\nbad\n", "!CoNLL-U line 5: expected tab-separated columns"},
    {"range", "1-2\tdel\n1\tde\n2\tel\n", "[doc=- par=-] 1-2|del|_|_|_|_|1|r1-2 1|de|_|_|_|_|1 2|el|_|_|_|_|2;"},
    {"range of one", "3-3\tx\n", "[doc=- par=-] 3-3|x|_|_|_|_|3|r3-3;"},
    {"range backwards", "2-1\tx\n", "!CoNLL-U line 1: malformed multiword range 2-1"},
    {"range without first", "-1\tx\n", "!CoNLL-U line 1: malformed multiword range -1"},
    {"dash tested before point", "1.1-2\tx\n", "!CoNLL-U line 1: malformed multiword range 1.1-2"},
    {"empty node", "8.1\tx\n", "[doc=- par=-] 8.1|x|_|_|_|_|8|e;"},
    {"empty node tail unchecked", "8.x\tx\n", "[doc=- par=-] 8.x|x|_|_|_|_|8|e;"},
    {"empty node without number", "x.1\tw\n", "!CoNLL-U line 1: malformed empty-node id x.1"},
    {"plus sign", "+3\tx\n", "[doc=- par=-] +3|x|_|_|_|_|3;"},
    {"overflow", "4294967296\tx\n", "!CoNLL-U line 1: malformed token id 4294967296"},
    {"largest id", "4294967295\tx\n", "[doc=- par=-] 4294967295|x|_|_|_|_|4294967295;"},
    {"letters", "a\tx\n", "!CoNLL-U line 1: malformed token id a"},
    {"error discards earlier sentences", "1\ta\n\n1\tb\n\nz\tc\n", "!CoNLL-U line 5: malformed token id z"},
};

TEST(ConlluReader, Table) {
  for (const ReaderCase& c : kReaderCases) EXPECT_EQ(dump(c.text), c.want) << c.name;
}

// Pieces that end anywhere (inside a line, a "\r\n", a character) and
// sentences longer than the buffer read as the whole text does.
TEST(ConlluReader, ReadInPiecesAsWhole) {
  std::string many = "# global.Entity = eid-etype\n";
  for (int i = 0; i < 40; ++i) {
    many += "# newdoc id = d" + std::to_string(i) + "\r\n# text = caf\xC3\xA9 \xF0\x9F\x98\x80\n";
    for (int j = 1; j <= 1 + i % 13; ++j) {
      many += std::to_string(j) + "\tw\xC3\xA9" + std::to_string(j) + "\tl\tX\t_\t_\t1\tdep\t1:dep\t_\n";
    }
    many += i % 3 ? "\n" : "\r\n \n";
  }
  std::vector<std::string> texts{many, many + "1\tlast"};
  for (const ReaderCase& c : kReaderCases) texts.emplace_back(c.text);
  for (const std::string& text : texts) {
    const std::string want = dump(text);
    for (const auto& [piece, buffer] : {std::pair<std::size_t, std::size_t>{1, 64}, {3, 64}, {7, 100}, {64, 64},
                                        {1000, 1 << 20}}) {
      EXPECT_EQ(dump_chunked(text, piece, buffer), want) << text.substr(0, 40) << " piece " << piece;
    }
  }
}

TEST(ConlluReader, AFailedPieceEndsTheRead) {
  int calls = 0;
  ConlluReader reader(
      [&](char* into, std::size_t) -> std::expected<std::size_t, std::string> {
        if (++calls > 1) return std::unexpected(std::string("the disk went away"));
        constexpr std::string_view kText = "1\ta\n\n2\tb";
        std::memcpy(into, kText.data(), kText.size());
        return kText.size();
      },
      64);
  ConlluSentence s;
  auto first = reader.next(s);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(show_sentence(s), "[doc=- par=-] 1|a|_|_|_|_|1;");
  auto second = reader.next(s);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "the disk went away");
}

TEST(ConlluReader, ContentTest) {
  const std::string ten = "# sent_id = 1\n1\ta\tb\tc\td\te\tf\tg\th\ti\n";
  const std::string eight = "1\ta\tb\tc\td\te\tf\tg\n";
  std::string late;
  for (int i = 0; i < 200; ++i) late += "# c\n";
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"", false},
      {ten, true},
      {eight, false},
      {"# global.columns = A B C D E F G H\n" + eight, true},
      {"# global.columns = ID\n1\tx\n", true},
      {"# global.columns = ID\n1\tx\ty\n", false},
      {"\n\n1-2\ta\tb\tc\td\te\tf\tg\th\ti\n", true},
      {"8.1\ta\tb\tc\td\te\tf\tg\th\ti\n", true},
      {"8.\ta\tb\tc\td\te\tf\tg\th\ti\n", false},
      {"x\ta\tb\tc\td\te\tf\tg\th\ti\n", false},
      {late + ten, false},
      {"# only comments\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_conllu(c.text), c.want) << c.text.substr(0, 60);
}

// ---------------------------------------------------------------------------
// Treebank documents and rows

TextModel conllu_corpus(std::string_view text) {
  auto m = from_conllu_corpus(text);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error());
  return m ? std::move(*m) : TextModel();
}

std::string prop(const TextModel& m, NodeId id, std::string_view name) {
  auto v = m.property(id, name);
  return v ? value::display_text(*v) : "-";
}

std::vector<std::uint64_t> sentence_blocks(const TextModel& m) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    if (m.blocks[b].kind == BlockKind::Sentence) out.push_back(b);
  }
  return out;
}

TEST(Treebank, RebuiltText) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"1\tNew\t_\t_\t_\t_\t_\t_\t_\t_\n2\tYork\t_\t_\t_\t_\t_\t_\t_\tSpaceAfter=No\n3\t.\n", "New York."},
      {"1\tNew\n2\tYork\n3\t.\n", "New York ."},
      {"1-2\tdel\t_\t_\t_\t_\t_\t_\t_\t_\n1\tde\n2\tel\n3\tmar\n", "del mar"},
      {"1\ta\n1.1\tghost\n2\tb\n", "a b"},
      {"1\ta\t_\t_\t_\t_\t_\t_\t_\tspaceafter=No|x\n2\tb\n", "ab"},
      {"1\ta\t_\t_\t_\t_\t_\t_\t_\tSpaceAfter=no\n2\tb\n", "a b"},
      {"# text = Given text\n1\tnot\n", "Given text"},
      {"1\t \n2\t\xC2\xA0\n", ""},
      {"1\t a\n", " a"},
  };
  for (const Case& c : cases) {
    auto m = from_conllu(c.text);
    ASSERT_TRUE(m) << m.error();
    const auto sb = sentence_blocks(*m);
    ASSERT_EQ(sb.size(), 1u);
    EXPECT_EQ(m->blocks[sb[0]].own_text(), c.want) << c.text;
    EXPECT_TRUE(m->token_rows.empty());
  }
}

// A sentence's text is read from its "text" attribute: it stays the same
// when the attributes are written after, grown past their room or cleared,
// in both readings, alone in its paragraph or beside others, short enough
// to stay in place or not.
TEST(Treebank, SentenceTextsOutliveTheirAttributes) {
  const std::string text =
      "# newpar\n# sent_id = 1\n# text = a sentence long enough to be lent\n1\ta\n\n"
      "# sent_id = 2\n# text = short\n1\tshort\n\n"
      "# newpar\n# text = the only sentence here\n# sent_id = 3\n1\tthe\n\n";
  const std::vector<std::string> want = {"a sentence long enough to be lent", "short", "the only sentence here"};
  for (const bool corpus : {false, true}) {
    auto m = corpus ? from_conllu_corpus(text) : from_conllu(text);
    ASSERT_TRUE(m) << m.error();
    const auto sb = sentence_blocks(*m);
    ASSERT_EQ(sb.size(), want.size());
    for (std::size_t i = 0; i < sb.size(); ++i) {
      auto& attributes = m->blocks[sb[i]].more().attributes;
      for (int k = 0; k < 40; ++k) attributes.emplace_back("note", std::string(64, static_cast<char>('a' + k % 26)));
    }
    for (std::size_t i = 0; i < sb.size(); ++i) {
      EXPECT_EQ(m->blocks[sb[i]].own_text(), want[i]) << corpus << i;
      m->blocks[sb[i]].more().attributes.clear();
      EXPECT_EQ(m->blocks[sb[i]].text(), want[i]) << corpus << i;
    }
    EXPECT_EQ(m->blocks[m->root_block].text(), want[0] + " " + want[1] + "\n" + want[2]) << corpus;
  }
}

TEST(Treebank, SectionsAndParagraphs) {
  const std::string text =
      "1\ta\n\n"
      "# newdoc id = d1\n# newpar\n1\tb\n\n"
      "1\tc\n\n"
      "# newpar id = p2\n1\td\n\n"
      "# newdoc\n1\te\n";
  auto m = from_conllu(text);
  ASSERT_TRUE(m) << m.error();
  // root: sentence a, section d1 (paragraph (b c), paragraph (d)), section (e)
  const auto root = m->child_list(0);
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(m->blocks[root[0]].kind, BlockKind::Sentence);
  const auto& d1 = m->blocks[root[1]];
  EXPECT_EQ(d1.kind, BlockKind::Section);
  EXPECT_EQ(*d1.title(), "d1");
  EXPECT_EQ(*d1.level(), 1);
  const auto d1_kids = m->child_list(root[1]);
  ASSERT_EQ(d1_kids.size(), 2u);
  EXPECT_EQ(m->child_list(d1_kids[0]).size(), 2u);
  EXPECT_EQ(m->blocks[d1_kids[0]].text(), "b c");
  const auto& bare = m->blocks[root[2]];
  EXPECT_FALSE(bare.title().has_value());
  const auto bare_kids = m->child_list(root[2]);
  ASSERT_EQ(bare_kids.size(), 1u);
  EXPECT_EQ(m->blocks[bare_kids[0]].kind, BlockKind::Sentence);
  std::vector<std::uint64_t> ords;
  for (std::uint64_t b : sentence_blocks(*m)) ords.push_back(*m->blocks[b].ord());
  EXPECT_EQ(ords, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

TEST(Treebank, NamedInputsNumberAcross) {
  const std::string one = "1\ta\n2\tb\n\n1\tc\n\n1\td\n";
  const std::string two = "# newdoc id = x\n1\te\n\n1\tf\n1.1\tg\n2\th\n\n1\ti\n";
  auto m = from_conllu_documents({{"one.conllu", one}, {"two.conllu", two}}, true);
  ASSERT_TRUE(m) << m.error();
  const auto sb = sentence_blocks(*m);
  ASSERT_EQ(sb.size(), 6u);
  EXPECT_EQ(*m->blocks[sb[5]].ord(), 6u);
  const auto root = m->child_list(0);
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(*m->blocks[root[1]].title(), "two.conllu");
  EXPECT_EQ(*m->blocks[root[1]].level(), 1);
  const auto& x = m->blocks[m->child_list(root[1])[0]];
  EXPECT_EQ(*x.title(), "x");
  EXPECT_EQ(*x.level(), 2);
  std::string positions;
  for (const TokenRow& r : m->token_rows) positions += std::to_string(r.position) + " ";
  EXPECT_EQ(positions, "1 2 3 4 5 6 0 7 8 ");

  auto bad = from_conllu_documents({{"one.conllu", one}, {"two.conllu", "1\ta\n\nq\tb\n"}}, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "two.conllu: CoNLL-U line 3: malformed token id q");
  EXPECT_EQ(from_conllu("x.1\tw\n").error(), "CoNLL-U line 1: malformed empty-node id x.1");
}

TEST(Treebank, RowsHeadsAndDeps) {
  const std::string text =
      "# text = Del gato, 3.\n"
      "1-2\tDel\t_\t_\t_\t_\t_\t_\t_\t_\n"
      "1\tDe\tde\tADP\t_\tTypo=Yes\t3\tcase\t3:case\ttypo=x|Typo=No\n"
      "2\tel\tel\tDET\t_\tDefinite=Def||PronType=Art\t3\tdet\t3:det\t_\n"
      "3\tgato\tgato\tNOUN\t_\t_\t0\troot\t0:root\tSpaceAfter=No|Typo\n"
      "3.1\tes\tser\tAUX\t_\t_\t_\t_\t3:cop|3.1x|9:none|nocolon\t_\n"
      "4\t,\t,\tPUNCT\t_\t_\t3\tpunct\t3:punct|3.1:nmod:poss\t_\n"
      "5\t3\t3\tX\t_\t_\t7\tnum\t_\t_\n"
      "6\t.\t.\tPUNCT\t_\t_\t3\tpunct\t_\t_\n";
  TextModel m = conllu_corpus(text);
  ASSERT_EQ(m.token_rows.size(), 7u);
  const auto& rows = m.token_rows;
  // The multiword line has no row; its words carry it.
  EXPECT_EQ(m.symbol(rows[0].mwt()->first), "1-2");
  EXPECT_EQ(m.symbol(rows[1].mwt()->second), "Del");
  EXPECT_FALSE(rows[2].mwt());
  EXPECT_EQ(rows[0].head, 2u);
  EXPECT_EQ(rows[1].head, 2u);
  EXPECT_FALSE(rows[2].head);  // root
  EXPECT_FALSE(rows[3].head);  // empty nodes get no head
  EXPECT_FALSE(rows[5].head);  // no such id
  ASSERT_EQ(rows[3].dep_links.size(), 1u);
  EXPECT_EQ(rows[3].dep_links[0].first, 2u);
  ASSERT_EQ(rows[4].dep_links.size(), 2u);
  EXPECT_EQ(rows[4].dep_links[1].first, 3u);  // to the empty node
  EXPECT_EQ(m.symbol(rows[4].dep_links[1].second), "nmod:poss");
  EXPECT_TRUE(rows[2].dep_links.empty());
  // Properties: FEATS, then MISC; empty pieces dropped; a bare name.
  EXPECT_EQ(m.row_property(1, "Definite"), std::optional<std::string_view>("Def"));
  EXPECT_EQ(m.row_property(1, "PronType"), std::optional<std::string_view>("Art"));
  EXPECT_EQ(m.row_property(0, "Typo"), std::optional<std::string_view>("Yes"));  // FEATS before MISC
  EXPECT_EQ(m.row_property(0, "typo"), std::optional<std::string_view>("x"));    // exact before case-blind
  EXPECT_EQ(m.row_property(0, "TYPO"), std::optional<std::string_view>("Yes"));  // then the first case-blind
  EXPECT_EQ(m.row_property(2, "SpaceAfter"), std::optional<std::string_view>("No"));
  EXPECT_EQ(m.row_property(2, "spaceafter"), std::optional<std::string_view>("No"));
  EXPECT_EQ(m.row_property(2, "Typo"), std::optional<std::string_view>(""));
  EXPECT_FALSE(m.row_property(0, "SpaceAfter"));
  // Classes: upos NUM/PUNCT first, then the form.
  EXPECT_EQ(rows[4].cls, 2);
  EXPECT_EQ(rows[5].cls, 1);  // '3' under X
  EXPECT_EQ(rows[0].cls, 0);
  EXPECT_TRUE(rows[3].empty_node);
  EXPECT_EQ(rows[3].position, 0u);
  EXPECT_EQ(rows[4].position, 4u);
  // Offsets: plain search from a cursor that the words of a multiword token
  // leave in place ('el' is found inside 'Del').
  std::vector<std::uint32_t> offsets;
  for (const TokenRow& r : rows) offsets.push_back(r.offset);
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 1, 4, 0, 8, 10, 11}));
  EXPECT_EQ(m.surface_text({node_id::row(2), node_id::row(4)}), "gato,");
  EXPECT_EQ(m.surface_text({node_id::row(0), node_id::row(1)}), "De el");
  // The node interface over rows.
  EXPECT_EQ(prop(m, node_id::row(1), "lemma"), "el");
  EXPECT_EQ(prop(m, node_id::row(1), "feats"), "Definite=Def||PronType=Art");
  EXPECT_EQ(prop(m, node_id::row(0), "mwt"), "Del");
}

TEST(Treebank, ExtraColumnsComeAfterFeatsAndMisc) {
  TextModel m = conllu_corpus(
      "# global.columns = ID FORM FEATS MISC NER PARSEME:MWE\n"
      "1\ta\tCase=Nom\tCase=Acc|X=1\tB-PER\t_\n"
      "2\tb\t_\t_\tcase=Dat\t1:VID\n");
  EXPECT_EQ(m.row_property(0, "Case"), std::optional<std::string_view>("Nom"));
  EXPECT_EQ(m.row_property(0, "X"), std::optional<std::string_view>("1"));
  EXPECT_EQ(m.row_property(0, "ner"), std::optional<std::string_view>("B-PER"));
  EXPECT_EQ(m.row_property(1, "PARSEME-MWE"), std::optional<std::string_view>("1:VID"));
  EXPECT_EQ(m.row_property(1, "NER"), std::optional<std::string_view>("case=Dat"));
  EXPECT_FALSE(m.row_property(1, "Case"));
  ASSERT_EQ(m.entities.size(), 1u);  // "ner" found in the NER column, ignoring case
}

TEST(Treebank, LongSentenceHeadsFirstMatch) {
  // Past the scanned size: the lookup map keeps the first of duplicate ids.
  std::string text;
  for (int i = 1; i <= 3000; ++i) text += std::to_string(i) + "\tw\t_\t_\t_\t_\t" + std::to_string(i % 7 + 1) + "\tdep\t1:x\t_\n";
  text += "5\tdup\t_\t_\t_\t_\t5\tdep\t_\t_\n";
  TextModel m = conllu_corpus(text);
  ASSERT_EQ(m.token_rows.size(), 3001u);
  EXPECT_EQ(m.token_rows[0].head, 1u);   // 1 % 7 + 1 = 2 -> row 1
  EXPECT_EQ(m.token_rows[3000].head, 4u);  // the first "5", not itself
  EXPECT_EQ(m.token_rows[2999].dep_links.front().first, 0u);
}

// A treebank read in pieces builds the model the whole text builds.
TEST(Treebank, ReadInPiecesAsWhole) {
  std::string text = "# global.Entity = eid-etype-head\n";
  for (int i = 0; i < 300; ++i) {
    if (i % 50 == 0) text += "# newdoc id = d" + std::to_string(i) + "\n";
    if (i % 10 == 0) text += "# newpar\n";
    text += "# sent_id = " + std::to_string(i) + "\n";
    if (i % 2) text += "# text = a-b c\n";
    text += "1-2\ta-b\t_\t_\t_\t_\t_\t_\t_\t_\n1\ta\ta\tX\t_\tN=1\t0\troot\t0:root\tEntity=(e" +
            std::to_string(i) + "-p-1\n2\tb\tb\tX\t_\t_\t1\tdep\t1:dep\tSpaceAfter=No|Entity=e" +
            std::to_string(i) + ")\n2.1\tz\tz\tX\t_\t_\t_\t_\t1:x\t_\n3\tc\tc\tX\t_\t_\t2\tdep\t2:dep\t_\n\n";
  }
  const auto shown = [](const TextModel& m) {
    std::string out;
    for (const TextBlock& b : m.blocks) out += std::to_string(static_cast<int>(b.kind)) + ":" + b.title().value_or("") + "|";
    for (std::uint64_t b : sentence_blocks(m)) out += std::string(m.blocks[b].text()) + "|";
    for (std::uint32_t r = 0; r < m.token_rows.size(); ++r) {
      const TokenRow& row = m.token_rows[r];
      out += std::string(m.row_form(r)) + "@" + std::to_string(row.offset) + "^" +
             (row.head ? std::to_string(*row.head) : "-") + "#" + std::to_string(row.dep_links.size()) + "e" +
             std::to_string(row.entity_numbers().size()) + " ";
    }
    return out + std::to_string(m.entities.size());
  };
  const std::string want = shown(conllu_corpus(text));
  for (std::size_t piece : {5, 333, 1 << 20}) {
    ConlluInput input{std::nullopt, {}, pieces_of(text, piece), text.size()};
    auto m = from_conllu_documents({input}, true);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(shown(*m), want) << piece;
  }
}

// Each input's text may go once it is read: the later inputs, the heads,
// the entities and the composed texts need none of it.
TEST(Treebank, InputsLetGoWhenReadBuildTheSameModel) {
  std::vector<std::string> texts = {
      "# global.Entity = eid-etype-head\n# text = a b\n1\ta\t_\t_\t_\t_\t0\troot\t0:root\tEntity=(e1-p-1\n"
      "2\tb\t_\t_\t_\t_\t1\tdep\t1:dep\tEntity=e1)\n\n",
      "# newdoc id = d2\n1\tc\t_\t_\t_\t_\t0\troot\t_\tner=S-PER\n\n"};
  const auto shown = [](const TextModel& m) {
    std::string out;
    for (const TextBlock& b : m.blocks) out += std::string(b.text()) + "|" + b.title().value_or("") + ";";
    for (std::uint32_t r = 0; r < m.token_rows.size(); ++r) out += std::string(m.row_form(r)) + " ";
    return out + std::to_string(m.entities.size());
  };
  auto kept = from_conllu_documents({{"one", texts[0]}, {"two", texts[1]}}, true);
  ASSERT_TRUE(kept);
  std::vector<int> calls(texts.size(), 0);
  std::vector<ConlluInput> inputs;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    inputs.push_back(ConlluInput{i ? "two" : "one", texts[i], {}, 0, [&, i] {
                                   ++calls[i];
                                   std::fill(texts[i].begin(), texts[i].end(), '#');
                                 }});
  }
  auto let_go = from_conllu_documents(inputs, true);
  ASSERT_TRUE(let_go) << let_go.error();
  EXPECT_EQ(shown(*let_go), shown(*kept));
  EXPECT_EQ(calls, (std::vector<int>{1, 1}));
}

// Links kept in place or in a list of their own read alike, through
// copies, moves, a reserve after the first and a clear.
TEST(Treebank, RowLinksInPlaceOrListed) {
  using Links = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const Links cases[] = {
      {},
      {{0, 0}},
      {{0x7FFFFFFFu, 0xFFFFFFFFu}},
      {{0x80000000u, 7}},  // past the row numbers kept in place
      {{0xFFFFFFFFu, 1}},
      {{3, 1}, {4, 2}},
      {{1, 1}, {0x80000000u, 2}, {5, 3}},
  };
  for (const Links& want : cases) {
    LinkList links;
    for (std::size_t i = 0; i < want.size(); ++i) {
      links.push_back(want[i]);
      if (i == 0) links.reserve(want.size());
    }
    ASSERT_EQ(links.size(), want.size());
    EXPECT_TRUE(links == want);
    const LinkList copy = links;
    LinkList moved = std::move(links);
    EXPECT_TRUE(copy == want);
    EXPECT_TRUE(moved == want);
    EXPECT_EQ(static_cast<Links>(moved), want);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    moved.emplace_back(9u, 8u);
    EXPECT_TRUE(moved == (Links{{9, 8}}));
  }
}

// Rows keep their sentence as the sentence block's ordinal and their
// columns apart from the row: past the ordinals a block keeps in place,
// across the runs of 64 rows the columns are counted in, with columns on
// some rows only, and in a copy that outlives the model it came from.
TEST(Treebank, RowSentencesAndColumnsPastSmallNumbers) {
  constexpr int kSentences = 4200;
  std::string text;
  std::vector<std::string> want;  // sentence, lemma, upos, misc, deprel of each row
  for (int n = 1; n <= kSentences; ++n) {
    const int words = n % 3 + 1;
    for (int w = 1; w <= words; ++w) {
      // Columns on one row in five, and on a run of rows near the end.
      const bool full = (n * 7 + w) % 5 == 0 || (n > 4000 && n < 4040);
      const std::string lemma = full ? "l" + std::to_string(n) : "_";
      const std::string upos = full && w == 1 ? "NOUN" : "_";
      const std::string misc = full && n % 2 ? "Id=" + std::to_string(n) : "_";
      text += std::to_string(w) + "\tw" + std::to_string(n) + "\t" + lemma + "\t" + upos + "\t_\t_\t" +
              (w == 1 ? "0\troot" : "1\tdep") + "\t_\t" + misc + "\n";
      const auto shown = [](const std::string& c) { return c == "_" ? std::string("-") : c; };
      want.push_back(std::to_string(n) + " " + shown(lemma) + " " + shown(upos) + " " + shown(misc) + " " +
                     (w == 1 ? "root" : "dep"));
    }
    text += "\n";
  }
  const TextModel m = conllu_corpus(text);
  ASSERT_EQ(m.token_rows.size(), want.size());
  for (std::uint32_t r = 0; r < m.token_rows.size(); ++r) {
    const NodeId row = node_id::row(r);
    const auto sentence = m.metadata(row, "sentence");
    EXPECT_EQ((sentence ? value::display_text(*sentence) : "-") + " " + prop(m, row, "lemma") + " " +
                  prop(m, row, "upos") + " " + prop(m, row, "misc") + " " + prop(m, row, "deprel"),
              want[r])
        << "row " << r;
  }
}

// A copied row has every field of its own, its rare record a copy.
TEST(Treebank, RowCopiesShareNothing) {
  TokenRow a;
  a.dep_links.push_back({3, 4});
  a.deprel = 5u;
  a.head = 6u;
  a.block = 7;
  a.offset = 8;
  a.form = 9;
  a.position = 10;
  a.id = 11;
  a.empty_node = true;
  a.cls = 2;
  a.feats_stored = true;
  a.in_parent = true;
  a.more().props.emplace_back(12u, 13u);
  const auto fields = [](const TokenRow& r) {
    std::string out;
    for (const auto& [to, label] : r.dep_links) out += std::to_string(to) + ":" + std::to_string(label) + " ";
    for (const auto& [n, v] : r.props()) out += std::to_string(n) + "=" + std::to_string(v) + " ";
    return out + std::to_string(*r.deprel) + " " + std::to_string(*r.head) + " " + std::to_string(r.block) + " " +
           std::to_string(r.offset) + " " + std::to_string(r.form) + " " + std::to_string(r.position) + " " +
           std::to_string(r.id) + " " + std::to_string(r.empty_node) + std::to_string(r.cls) +
           std::to_string(r.feats_stored) + std::to_string(r.in_parent);
  };
  const std::string before = fields(a);
  TokenRow b = a;
  EXPECT_EQ(fields(b), before);
  b.more().props.clear();
  b.dep_links.push_back({1, 2});
  EXPECT_EQ(fields(a), before);
}

TEST(Treebank, RowLimitRefuses) {
  const std::string text = "1\ta\n2\tb\n\n1\tc\n";
  auto m = from_conllu_documents({{std::nullopt, text}}, true, TreebankLimits{2});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "a treebank holds at most 2 token rows (words and empty nodes)");
  EXPECT_TRUE(from_conllu_documents({{std::nullopt, text}}, true, TreebankLimits{3}));
  EXPECT_TRUE(from_conllu_documents({{std::nullopt, text}}, false, TreebankLimits{0}));
  auto big = from_conllu_documents({{std::nullopt, text}}, true, TreebankLimits{100, 10});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(),
            "a treebank of more than 10 bytes of text is refused in the corpus reading (its texts are addressed in 32 bits)");
}

TEST(Treebank, HostileTextGivesAModelOrALineError) {
  // Random lines over the format's own punctuation: every read ends in a
  // model or in one line's message, never in a crash or a wrong row count.
  constexpr std::string_view kIds[] = {"1", "2", "3", "4", "1-2", "2-3", "3-3", "2.1", "1.5", "0", "+2", "x"};
  constexpr std::string_view kComments[] = {"", " ", "\xC2\xA0", "# text = a b", "# newdoc id = d", "# newpar",
                                            "# global.Entity = eid-head-etype", "# global.columns = ID FORM MISC HEAD",
                                            "# global.columns = ID FORM HEAD DEPS MISC", "#", "# sent_id = 1"};
  constexpr std::string_view kPieces[] = {"-", ".", "0", "1", "2", "3", "2.1", "|", "=", ":", "_", "(", ")", "e1",
                                          "ner=B-X", "ner=I-X", "Entity=", "SpaceAfter=No", "\r", " ", "\xE2\x80",
                                          "[1/2]", "nmod:poss"};
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int models = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int lines = static_cast<int>(next() % 40);
    for (int l = 0; l < lines; ++l) {
      if (next() % 4 == 0) {
        text += kComments[next() % std::size(kComments)];
      } else {
        text += kIds[next() % (round % 5 == 0 ? std::size(kIds) : std::size(kIds) - 1)];
        const int fields = static_cast<int>(next() % 10) + (round % 5 == 0 ? 0 : 1);
        for (int f = 0; f < fields; ++f) {
          text += '\t';
          const int n = static_cast<int>(next() % 4);
          for (int i = 0; i < n; ++i) text += kPieces[next() % std::size(kPieces)];
        }
      }
      text += '\n';
    }
    auto m = from_conllu_corpus(text);
    if (!m) {
      EXPECT_TRUE(m.error().starts_with("CoNLL-U line ")) << m.error();
      continue;
    }
    ++models;
    std::size_t rows = 0;
    auto doc = read_conllu(text);
    ASSERT_TRUE(doc) << text;
    for (const ConlluSentence& s : doc->sentences) {
      for (const ConlluToken& t : s.tokens) rows += !t.range;
    }
    EXPECT_EQ(m->token_rows.size(), rows) << text;
    for (const TokenRow& r : m->token_rows) {
      if (r.head) {
        EXPECT_LT(*r.head, m->token_rows.size());
      }
      for (std::uint32_t e : r.entity_numbers()) EXPECT_LE(e, m->entities.size());
    }
  }
  EXPECT_GT(models, 200);  // most texts read, so the builders are exercised
}

// ---------------------------------------------------------------------------
// Entities

// One word per line: "form misc"; sentences split by "/".
std::string words(std::vector<std::string> misc) {
  std::string out;
  int n = 0;
  for (const std::string& m : misc) {
    if (m == "/") {
      out += "\n";
      n = 0;
      continue;
    }
    ++n;
    out += std::to_string(n) + "\tw" + std::to_string(n) + "\t_\t_\t_\t_\t_\t_\t_\t" + m + "\n";
  }
  return out;
}

// Entities as "type:rows" with id when present, e.g. "e1/person:0,1".
std::string entities(const TextModel& m) {
  std::string out;
  for (const EntitySpan& e : m.entities) {
    if (!out.empty()) out += " ";
    if (e.id) out += *e.id + "/";
    out += e.type ? *e.type : "~";
    out += ":";
    for (std::size_t i = 0; i < e.nodes.size(); ++i) {
      if (i) out += ",";
      out += std::to_string(node_id::row_index(e.nodes[i]));
    }
  }
  return out;
}

struct EntityCase {
  std::string_view name;
  std::string prefix;
  std::vector<std::string> misc;
  std::string want;
};

TEST(Entities, Table) {
  const EntityCase cases[] = {
      {"bioes run", "", {"ner=B-PER", "ner=I-PER", "ner=E-PER"}, "PER:0,1,2"},
      {"type change", "", {"ner=B-PER", "ner=I-LOC"}, "PER:0 LOC:1"},
      {"no run across sentences", "", {"ner=B-PER", "ner=I-PER", "/", "ner=I-PER"}, "PER:0,1 PER:2"},
      {"single", "", {"ner=S-LOC", "ner=S-LOC"}, "LOC:0 LOC:1"},
      {"O ends", "", {"ner=B-PER", "ner=O", "ner=I-PER"}, "PER:0 PER:2"},
      {"missing ends", "", {"ner=B-PER", "_", "ner=I-PER"}, "PER:0 PER:2"},
      {"untyped", "", {"ner=B", "ner=I", "ner=E"}, "~:0,1,2"},
      {"typed then untyped", "", {"ner=B-PER", "ner=I"}, "PER:0 ~:1"},
      {"empty type differs from none", "", {"ner=B-", "ner=I"}, ":0 ~:1"},
      {"not tags", "", {"ner=b-PER", "ner=U-PER", "ner=L-PER"}, ""},
      {"E closes", "", {"ner=B-X", "ner=E-X", "ner=I-X"}, "X:0,1 X:2"},
      {"bracket over gap", "", {"Entity=(e1-person-1", "_", "Entity=e1)"}, "e1/person:0,1,2"},
      {"bracket one word", "", {"Entity=(e2-place-1)", "_"}, "e2/place:0"},
      {"bracket and one-word inside", "", {"Entity=(e1-person-1(e2-place-2)", "Entity=e1)"}, "e1/person:0,1 e2/place:0"},
      {"nested", "", {"Entity=(e1-a-1", "Entity=(e2-b-1", "Entity=e2)", "Entity=e1)"}, "e1/a:0,1,2,3 e2/b:1,2"},
      {"across sentences", "", {"Entity=(e1-a-1", "/", "Entity=e1)", "_"}, "e1/a:0,1"},
      {"unmatched close ignored", "", {"Entity=e9)", "Entity=(e1-a-1)"}, "e1/a:1"},
      {"split ids", "", {"Entity=(e5[1/2]-person-1", "Entity=e5[1/2])", "_", "Entity=(e5[2/2]-person-1)"},
       "e5/person:0,1 e5/person:3"},
      {"no type", "", {"Entity=(e1)"}, "e1/~:0"},
      {"layout eid-head-etype", "# global.Entity = eid-head-etype\n", {"Entity=(e1-2-person)"}, "e1/person:0"},
      {"layout eid", "# global.Entity = eid\n", {"Entity=(e1-person-1)"}, "e1-person-1/~:0"},
      {"bioes numbered first", "", {"Entity=(e1-a-1", "ner=S-PER", "Entity=e1)|ner=S-LOC"}, "PER:1 LOC:2 e1/a:0,1,2"},
  };
  for (const EntityCase& c : cases) {
    TextModel m = conllu_corpus(c.prefix + words(c.misc));
    EXPECT_EQ(entities(m), c.want) << c.name;
  }
}

TEST(Entities, StampingAndMentions) {
  TextModel m = conllu_corpus(words({"Entity=(e1-a-1", "Entity=(e2-b-1|SpaceAfter=No", "Entity=e2)", "Entity=e1)"}));
  EXPECT_TRUE(m.token_rows[1].entity_numbers() == (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(m.token_rows[3].entity_numbers() == (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(prop(m, node_id::row(1), "entity"), "a, b");
  EXPECT_EQ(m.surface_text(m.entities[1].nodes), "w2w3");
}

// ---------------------------------------------------------------------------
// The treebank listing

class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("vesko-conllu-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void write(const std::string& rel, std::string_view text) {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string names() {
    auto got = list_conllu_files(root_.string());
    if (!got) return "!" + got.error();
    std::string out;
    for (const auto& [n, t] : *got) out += n + "=" + t + ";";
    return out;
  }
  std::filesystem::path root_;
};

TEST_F(Listing, DepthFirstSortedSkippingDotNames) {
  write("b.conllu", "B");
  write("a/z.CONLLU", "\xEF\xBB\xBF" "AZ");
  write("a/y/x.conllup", "AYX");
  write("a.txt", "no");
  write(".hidden.conllu", "no");
  write(".dir/in.conllu", "no");
  write("c.conllu.bak", "no");
  EXPECT_EQ(names(), "a/y/x.conllup=AYX;a/z.CONLLU=AZ;b.conllu=B;");
}

TEST_F(Listing, Failures) {
  write("a.txt", "x");
  EXPECT_EQ(names(), "!" + root_.string() + " holds no .conllu file");
  write("bad.conllu", "\xFF\xFE\xFD");
  write("bad.conllu", "ok\xC3");
  const std::string got = names();
  EXPECT_TRUE(got.starts_with("!reading " + (root_ / "bad.conllu").string() + ": not valid UTF-8 at line 1 (byte 2)")) << got;
  auto missing = list_conllu_files((root_ / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("reading " + (root_ / "nope").string() + ": ")) << missing.error();
}

TEST_F(Listing, FilesPastTheBoundAreRefusedByName) {
  write("a.conllu", "A");
  write("big.conllu", "");
  // Sparse: the size is checked before a byte is read.
  std::filesystem::resize_file(root_ / "big.conllu", kMaxTreebankFile + 1);
  EXPECT_EQ(names(), "!reading " + (root_ / "big.conllu").string() +
                         ": larger than the limit of 1 GiB (1073741824 bytes) for one file");
  std::filesystem::resize_file(root_ / "big.conllu", 3);
  EXPECT_EQ(names(), "a.conllu=A;big.conllu=" + std::string(3, '\0') + ";");
}

TEST_F(Listing, LinksStayInsideAndSpecialFilesAreSkipped) {
  write("d/a.conllu", "A");
  const auto outside = root_.string() + "-outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/secret.conllu") << "S";
  std::filesystem::create_directory_symlink(outside, root_ / "out");
  std::filesystem::create_directory_symlink(root_, root_ / "d" / "loop");
  std::filesystem::create_symlink(root_ / "d" / "a.conllu", root_ / "e.conllu");
  ASSERT_EQ(::mkfifo((root_ / "f.conllu").c_str(), 0600), 0);
  EXPECT_EQ(names(), "d/a.conllu=A;e.conllu=A;");
  std::filesystem::remove_all(outside);
}

}  // namespace
}  // namespace vesko::text
