#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/utf8.hpp"
#include "vesko-text/src/conllu.hpp"
#include "vesko-text/src/layers.hpp"
#include "vesko-text/tests/tree_dump.hpp"

namespace vesko::text::layer_tests {
namespace {

using test::lit;

TextModel tiered(std::string_view text) {
  TextModel m = from_plain(text);
  segment_sentences(m, nullptr);
  return m;
}

std::vector<CastEntry> table(std::string_view csv) {
  auto entries = read_cast_table(csv);
  EXPECT_TRUE(entries) << entries.error();
  return entries ? std::move(*entries) : std::vector<CastEntry>{};
}

// Every word token that carries the attribute, as "text=value", in order.
std::vector<std::string> marked(const TextModel& m, std::string_view name) {
  std::vector<std::string> out;
  for (const WordToken& w : m.word_tokens()) {
    auto it = m.node_attributes.find(w.node);
    if (it == m.node_attributes.end()) continue;
    for (const auto& [n, v] : it->second) {
      if (n == name) out.push_back(w.text + "=" + v);
    }
  }
  return out;
}

std::size_t count_kind(const TextModel& m, BlockKind kind) {
  std::size_t n = 0;
  for (const TextBlock& b : m.blocks) n += b.kind == kind;
  return n;
}

std::optional<std::uint64_t> block_with_onym(const TextModel& m, BlockKind kind, std::string_view onym) {
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    if (m.blocks[b].kind == kind && m.blocks[b].onym() == std::optional<std::string>(std::string(onym))) return b;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Cast tables

TEST(CastTable, HeaderIdAndMatcherRules) {
  struct Case {
    std::string csv;
    std::string error;  // "" when it reads
  };
  const std::vector<Case> failing = {
      {"name,stem\nHamlet,Haml\n", "a cast table needs an id column (found: name, stem)"},
      {" id,name\nx,y\n", "a cast table needs an id column (found:  id, name)"},
      {"", "a cast table needs an id column (found: )"},
      {"id,pattern\nok,[a]\nbad,(ab\n", "cast pattern for bad: "},
  };
  for (const Case& c : failing) {
    auto got = read_cast_table(c.csv);
    ASSERT_FALSE(got) << c.csv;
    EXPECT_TRUE(got.error().starts_with(c.error)) << c.csv << ": " << got.error();
  }
  // A record with another number of fields is the CSV reader's error.
  EXPECT_FALSE(read_cast_table("id,name\na,b,c\n"));

  const auto entries = table(
      "id,name,pattern,stem,mention,extra\n"
      "hamlet, ,,Haml,,\n"
      "prince,The Prince,,, Prince of Denmark ,\n"
      "ophelia,,[Oo]phelia,Oph,,kept\n"
      " ,Nobody,(unclosed,,,\n"
      "horatio,Horatio,,,,\n");
  ASSERT_EQ(entries.size(), 4u);  // the empty id is skipped, pattern and all
  const CastEntry& hamlet = entries[0];
  EXPECT_EQ(hamlet.id, "hamlet");
  EXPECT_EQ(hamlet.label, "hamlet");
  EXPECT_EQ(hamlet.matcher.kind, CastMatcher::Kind::Prefix);
  EXPECT_EQ(hamlet.matcher.literal, "Haml");
  EXPECT_EQ(hamlet.span, 1u);
  EXPECT_EQ(hamlet.attributes, (Pairs{{"stem", "Haml"}}));
  EXPECT_EQ(entries[1].matcher.kind, CastMatcher::Kind::Exact);
  EXPECT_EQ(entries[1].matcher.literal, "Prince of Denmark");
  EXPECT_EQ(entries[1].span, 3u);
  EXPECT_EQ(entries[1].label, "The Prince");
  // A pattern wins over a stem, which stays an attribute.
  EXPECT_EQ(entries[2].matcher.kind, CastMatcher::Kind::Pattern);
  EXPECT_EQ(entries[2].span, 1u);
  EXPECT_EQ(entries[2].attributes, (Pairs{{"pattern", "[Oo]phelia"}, {"stem", "Oph"}, {"extra", "kept"}}));
  EXPECT_EQ(entries[3].matcher.kind, CastMatcher::Kind::None);
  EXPECT_EQ(entries[3].span, 0u);
}

// ---------------------------------------------------------------------------
// The persons and places layers

TEST(PersonsLayer, MentionsByStemMentionAndPattern) {
  TextModel m = tiered(
      "Hamlet spoke to Ophelia. Hamlets are many; the Prince of Denmark came.\n\n"
      "The Prince of. Denmark again. OPHELIA and ophelia.");
  const auto entries = table(
      "id,name,stem,mention,pattern\n"
      "hamlet,Hamlet,Haml,,\n"
      "ophelia,Ophelia,,Ophelia,\n"
      "prince,,,Prince of Denmark,\n"
      "small,,,,^o\\w+a$\n");
  ASSERT_TRUE(prosopon_layer(m, entries));
  // Stems match longer words; a mention of three words marks its first
  // token only, and never across a sentence; matching keeps case unless a
  // pattern says otherwise.
  EXPECT_EQ(marked(m, "prosopon"), (std::vector<std::string>{"Hamlet=hamlet", "Ophelia=ophelia", "Hamlets=hamlet",
                                                             "Prince=prince", "ophelia=small"}))
      << test::dump(m);
  // One character block per entry, under the root, with the entry's fields.
  EXPECT_EQ(count_kind(m, BlockKind::Character), 4u);
  const auto hamlet = block_with_onym(m, BlockKind::Character, "hamlet");
  ASSERT_TRUE(hamlet);
  EXPECT_EQ(m.blocks[*hamlet].parent, OptIndex(0));
  EXPECT_EQ(*m.blocks[*hamlet].title(), "Hamlet");
  const auto prince = block_with_onym(m, BlockKind::Character, "prince");
  ASSERT_TRUE(prince);
  EXPECT_EQ(*m.blocks[*prince].title(), "prince");  // no name: the id
  // Links both ways: the token to its character, the character to what names it.
  const NodeId first = m.word_tokens().front().node;
  const auto links = m.links(first);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].label, "character");
  EXPECT_EQ(links[0].node, *hamlet);
  const auto back = m.backlinks(*hamlet);
  ASSERT_EQ(back.size(), 2u);  // Hamlet, Hamlets
  EXPECT_EQ(back[0].node, first);
  EXPECT_EQ(lit(m.property(first, "prosopon")), "\"hamlet\"");

  // Running again adds no block and no second attribute.
  const std::size_t blocks = m.blocks.size();
  const auto before = marked(m, "prosopon");
  ASSERT_TRUE(prosopon_layer(m, entries));
  EXPECT_EQ(m.blocks.size(), blocks);
  EXPECT_EQ(marked(m, "prosopon"), before);
  EXPECT_EQ(m.backlinks(*hamlet).size(), 2u);
}

TEST(PersonsLayer, TheFirstEntryWinsAndMarkedTokensAreSkipped) {
  TextModel m = tiered("Prince of Denmark and Hamlet.");
  // A token already marked (by a reader) keeps its mark.
  NodeId hamlet_token = 0;
  for (const WordToken& w : m.word_tokens()) {
    if (w.text == "Hamlet") hamlet_token = w.node;
  }
  m.add_attribute(hamlet_token, "prosopon", "reader");
  const auto entries = table("id,mention,stem\nshort,Prince,\nlong,Prince of Denmark,\nham,,Ham\n");
  ASSERT_TRUE(prosopon_layer(m, entries));
  // The earlier entry beats a later one that would match a longer window.
  EXPECT_EQ(marked(m, "prosopon"), (std::vector<std::string>{"Prince=short", "Hamlet=reader"}));
  // A table without matchers makes the blocks and marks nothing.
  TextModel plain = tiered("Hamlet.");
  ASSERT_TRUE(prosopon_layer(plain, table("id,name\nhamlet,Hamlet\n")));
  EXPECT_TRUE(marked(plain, "prosopon").empty());
  EXPECT_EQ(count_kind(plain, BlockKind::Character), 1u);
}

TEST(PersonsLayer, ExistingBlocksChainsAndDialogues) {
  TextModel m = assemble_blocks({ev::Character{"hamlet", "The Dane", "", {}}, ev::Speech{true, "HAMLET", "To be."},
                                 ev::Speech{true, "Hamlet", "Or not."}, ev::Speech{true, "Gertrude", "Sweets."}});
  segment_sentences(m, nullptr);
  ASSERT_TRUE(prosopon_layer(m, table("id,name,stem\nhamlet,Hamlet,Haml\ngertrude,Gertrude,Ger\n")));
  // The reader's character keeps its title; the other gets a block.
  const auto hamlet = block_with_onym(m, BlockKind::Character, "hamlet");
  ASSERT_TRUE(hamlet);
  EXPECT_EQ(*m.blocks[*hamlet].title(), "The Dane") << test::dump(m);
  EXPECT_EQ(count_kind(m, BlockKind::Character), 2u);
  // Dialogue blocks are named by their title, case kept.
  std::vector<std::string> speakers;
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    const TextBlock& x = m.blocks[b];
    if (x.kind != BlockKind::Dialogue) continue;
    speakers.push_back(*x.title() + ":" + (x.character() ? *m.blocks[*x.character()].onym() : "-"));
  }
  EXPECT_EQ(speakers, (std::vector<std::string>{"HAMLET:-", "Hamlet:hamlet", "Gertrude:gertrude"}));

  // A coreference entity claimed by its chain marks its first row.
  TextModel rows = from_conllu_corpus(
      "1\tThe\tthe\tDET\t_\t_\t2\tdet\t_\tEntity=(e7-person-2\n"
      "2\tking\tking\tNOUN\t_\t_\t0\troot\t_\tEntity=e7)\n"
      "3\tsleeps\tsleep\tVERB\t_\t_\t2\tx\t_\t_\n\n")
                      .value();
  ASSERT_TRUE(prosopon_layer(rows, table("id,chain,cluster\nclaudius,e7,e9\nother,,e7\n")));
  EXPECT_EQ(lit(rows.property(node_id::row(0), "prosopon")), "\"claudius\"");
  EXPECT_EQ(lit(rows.property(node_id::row(1), "prosopon")), "none");
}

TEST(PersonsLayer, APatternPastItsLimitFailsNamingTheEntry) {
  TextModel m = tiered(std::string(64, 'a') + "b and more");
  const auto failed = prosopon_layer(m, table("id,pattern\nslow,^(a+)+$\n"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "cast pattern for slow: the pattern /^(a+)+$/ reached the match limit (10000000 steps) before it could "
            "decide; simplify the pattern or anchor it");
}

TEST(PlacesLayer, MentionsAndLinks) {
  TextModel m = tiered("From Elsinore to Wittenberg and back to Elsinore.");
  ASSERT_TRUE(chora_layer(m, table("id,name,mention\nelsinore,Elsinore,Elsinore\nwittenberg,,Wittenberg\n")));
  EXPECT_EQ(marked(m, "chora"),
            (std::vector<std::string>{"Elsinore=elsinore", "Wittenberg=wittenberg", "Elsinore=elsinore"}));
  const auto elsinore = block_with_onym(m, BlockKind::Place, "elsinore");
  ASSERT_TRUE(elsinore);
  EXPECT_EQ(m.backlinks(*elsinore).size(), 2u);
  const NodeId first = m.word_tokens()[1].node;
  ASSERT_EQ(m.links(first).size(), 1u);
  EXPECT_EQ(m.links(first)[0].label, "place");
  // A block whose first "chora" names no place loses its earlier link.
  m.blocks[1].more().attributes.emplace_back("chora", "elsinore");
  ASSERT_TRUE(chora_layer(m, {}));
  EXPECT_EQ(m.blocks[1].place(), OptIndex(*elsinore));
  m.blocks[1].more().attributes = {{"chora", "atlantis"}, {"chora", "elsinore"}};
  ASSERT_TRUE(chora_layer(m, {}));
  EXPECT_FALSE(m.blocks[1].place());
  EXPECT_EQ(m.backlinks(*elsinore).size(), 2u);  // the tokens still
}

TEST(PersonsLayer, RowsOfAnAnalysisAreWordsToo) {
  // Without tiers the words are the token rows, grouped by their sentence.
  TextModel m = from_conllu_corpus(
      "1\tPrince\t_\tPROPN\t_\t_\t0\troot\t_\t_\n2\tof\t_\tADP\t_\t_\t1\tx\t_\t_\n\n"
      "1\tDenmark\t_\tPROPN\t_\t_\t0\troot\t_\t_\n\n"
      "1\tPrince\t_\tPROPN\t_\t_\t0\troot\t_\t_\n2\tof\t_\tADP\t_\t_\t1\tx\t_\t_\n"
      "3\tDenmark\t_\tPROPN\t_\t_\t1\tx\t_\t_\n\n")
                    .value();
  ASSERT_TRUE(prosopon_layer(m, table("id,mention\nprince,Prince of Denmark\n")));
  EXPECT_EQ(lit(m.property(node_id::row(0), "prosopon")), "none");
  EXPECT_EQ(lit(m.property(node_id::row(3), "prosopon")), "\"prince\"");
}

// ---------------------------------------------------------------------------
// The bibliography layer

TEST(Bibliography, OrderedListKeysAndNumericCitations) {
  TextModel m = assemble_blocks({
      ev::Paragraph{"As [2] shows, and [9] does not."},
      ev::Open{std::nullopt, ev::OrderedList{1}},
      ev::Open{std::nullopt, ev::Item{}}, ev::Paragraph{"Smith, John. The Book Title. Chicago: University Press, 2001."},
      ev::Close{},
      ev::Open{std::nullopt, ev::Item{}}, ev::Paragraph{"Jones, Mary. Another Book. London: Verso, 1999."},
      ev::Close{},
      ev::Open{std::nullopt, ev::Item{}}, ev::Paragraph{"See below."}, ev::Close{},
      ev::Close{},
  });
  const auto n = bibliography_fields(m, "cmos");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u) << test::dump(m);
  const auto first = block_with_onym(m, BlockKind::Bib, "1");
  const auto second = block_with_onym(m, BlockKind::Bib, "2");
  ASSERT_TRUE(first && second) << test::dump(m);
  EXPECT_EQ(lit(m.property(*second, "author")), "\"Jones, Mary\"");
  EXPECT_EQ(lit(m.property(*second, "year")), "\"1999\"");
  EXPECT_EQ(lit(m.property(*second, "annus")), "\"1999\"");  // Latin aliases
  EXPECT_EQ(m.blocks[*second].genus(), std::optional<std::string>("book"));
  // The items' paragraphs stay paragraphs; the short item is no reference.
  EXPECT_EQ(count_kind(m, BlockKind::Bib), 2u);
  // [2] resolves to the second entry; [9] is recorded but dangles.
  std::vector<std::string> cits;
  for (const TextBlock& x : m.blocks) {
    if (x.kind != BlockKind::Cit) continue;
    cits.push_back(*x.target() + (x.target_block() ? "->" + *m.blocks[*x.target_block()].onym() : "") +
                   (x.dangling ? " dangling" : ""));
  }
  EXPECT_EQ(cits, (std::vector<std::string>{"2->2", "9 dangling"}));
  EXPECT_EQ(m.backlinks(*second).size(), 1u);
}

TEST(Bibliography, AnEntryMadeOfAnItemKeepsItsText) {
  // The item's text was composed from its paragraph; as an entry it is the
  // entry's own text, read the same before the model is composed again.
  const std::string jones = "Jones, Mary. Another Book. London: Verso, 1999.";
  const std::string smith = "Smith, John. The Book Title. Chicago: University Press, 2001.";
  TextModel m = assemble_blocks({
      ev::Open{std::nullopt, ev::OrderedList{1}},
      ev::Open{std::nullopt, ev::Item{}}, ev::Paragraph{jones}, ev::Close{},
      ev::Open{std::nullopt, ev::Item{}}, ev::Paragraph{smith}, ev::Close{},
      ev::Close{},
  });
  ASSERT_TRUE(bibliography_fields(m, "cmos"));
  std::vector<std::string> texts;
  for (const TextBlock& x : m.blocks) {
    if (x.kind == BlockKind::Bib) texts.emplace_back(x.text());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{jones, smith})) << test::dump(m);
  EXPECT_EQ(m.blocks[1].text(), jones + "\n" + smith);
}

TEST(Bibliography, AuthorYearKeysAndResolution) {
  TextModel m = assemble_blocks({
      ev::Paragraph{"Shown before (Smith 2001, p. 4) but not by (Smyth 2001)."},
      ev::Open{std::nullopt, ev::OrderedList{5}},
      ev::Open{std::nullopt, ev::Item{}}, ev::Paragraph{"[12] Smith, John. The Book Title. Chicago: Press, 2001."},
      ev::Close{},
      ev::Open{std::nullopt, ev::Item{}}, ev::Paragraph{"Doe, Jane. Old Book. Paris: Gallimard, 1950."},
      ev::Close{},
      ev::Close{},
      ev::Paragraph{"Smith, John. The Book Title. Chicago: University Press, 2001."},
      ev::Paragraph{"See below."},
  });
  ASSERT_TRUE(bibliography_fields(m, "cmos"));
  // A label wins; an ordered item counts from its list's start; a
  // paragraph is keyed by author and year.
  EXPECT_TRUE(block_with_onym(m, BlockKind::Bib, "12")) << test::dump(m);
  EXPECT_TRUE(block_with_onym(m, BlockKind::Bib, "6")) << test::dump(m);
  const auto smith = block_with_onym(m, BlockKind::Bib, "Smith2001");
  ASSERT_TRUE(smith) << test::dump(m);
  std::vector<std::string> cits;
  for (const TextBlock& x : m.blocks) {
    if (x.kind == BlockKind::Cit) cits.push_back(*x.target() + "@" + x.extra().links().locator.value_or("-"));
  }
  // The author-year citation finds the first entry of that author and year
  // (the labelled one); the near miss adds nothing.
  // The label written inside the item's paragraph is a citation of its own.
  EXPECT_EQ(cits, (std::vector<std::string>{"12@p. 4", "12@-"}));
}

TEST(Bibliography, StandardsAliasesAndNotes) {
  TextModel m = assemble_blocks({ev::Paragraph{"Smith, John. The Book Title. Chicago: University Press, 2001."}});
  const auto bad = bibliography_fields(m, "apa");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown standard apa for references= \xE2\x80\x94 this build reads gost, gb7714, cmos, ams");
  EXPECT_EQ(count_kind(m, BlockKind::Bib), 0u);
  // An alias table already there is kept.
  m.set_bib_aliases({{"auctor", "creator"}});
  ASSERT_TRUE(bibliography_fields(m, "cmos"));
  EXPECT_EQ(m.bib_aliases.size(), 1u);
  // References inside a live note are no candidates.
  TextModel noted = assemble_blocks({ev::Paragraph{"x"}, ev::NoteCall{0, 0, std::nullopt, "1"},
                                     ev::Open{std::nullopt, ev::Note{0, 0, "1"}},
                                     ev::Paragraph{"Smith, John. The Book Title. Chicago: University Press, 2001."},
                                     ev::Close{}});
  EXPECT_EQ(bibliography_fields(noted, "cmos").value(), 0u);
}

// ---------------------------------------------------------------------------
// The analysis laid over prose

const char* kRow = "\t_\tX\t_\t_\t0\troot\t_\t_\n";

std::string words_of(std::initializer_list<std::pair<const char*, const char*>> tokens) {
  std::string out;
  for (const auto& [id, form] : tokens) out += std::string(id) + "\t" + form + kRow;
  return out + "\n";
}

TEST(Analysis, MultiwordEmptyNodesAndUnits) {
  TextModel m = assemble_blocks({ev::Heading{1, "Title"}, ev::Paragraph{"Vamos al cine."}, ev::Paragraph{"Y luego."}});
  m.blocks[2].own_text() = "Vamos  al cine.";  // two blanks, as readers may keep them
  m.blocks[2].set_text_to_own();
  const std::string analysis = words_of({{"1", "Vamos"}, {"2-3", "al"}, {"2", "a"}, {"3", "el"}, {"3.1", "x"},
                                         {"4", "cine"}, {"5", "."}, {"6", "Y"}}) +
                               words_of({{"1", "luego"}, {"2", "."}});
  ASSERT_TRUE(align_analysis(m, analysis));
  std::vector<std::string> rows;
  for (std::uint32_t r = 0; r < m.token_rows.size(); ++r) {
    const TokenRow& row = m.token_rows[r];
    rows.push_back(std::string(m.row_form(r)) + "@" + std::to_string(m.row_container(row)) + ":" +
                   std::to_string(row.offset) + "#" + std::to_string(row.position) + "s" +
                   std::to_string(m.row_sentence(row)));
  }
  // The heading's sentence comes first; the range's words carry its offset;
  // the empty node takes the cursor and no number; a sentence that runs
  // into the next unit gets a block there with the same number.
  EXPECT_EQ(rows, (std::vector<std::string>{"Title@1:0#1s1", "Vamos@2:0#2s2", "a@2:7#3s2", "el@2:7#4s2", "x@2:0#0s2",
                                            "cine@2:10#5s2", ".@2:14#6s2", "Y@3:0#7s2", "luego@3:2#8s3", ".@3:7#9s3"}))
      << test::dump(m);
  EXPECT_EQ(lit(m.property(node_id::row(2), "mwt")), "\"al\"");
  EXPECT_EQ(lit(m.property(node_id::row(3), "mwt")), "\"al\"");
  std::vector<std::string> sentences;
  for (const TextBlock& b : m.blocks) {
    if (b.kind == BlockKind::Sentence) sentences.push_back(std::to_string(*b.parent) + ":" + std::string(b.text()));
  }
  EXPECT_EQ(sentences, (std::vector<std::string>{"1:Title", "2:Vamos  al cine.", "3:Y", "3:luego."}));
}

TEST(Analysis, MismatchMessages) {
  struct Case {
    std::string prose, analysis, message;
  };
  const std::vector<Case> cases = {
      // Letter case matters; the offset counts the separator between units.
      {"One.\n\nTwo words here.", words_of({{"1", "One"}, {"2", "."}, {"3", "two"}}),
       "CoNLL-U sentence 1, token 3: \"two\" does not align with the text at offset 6 (\"Two words here.\")"},
      // The excerpt is 24 characters, cut on a character boundary, control
      // characters escaped.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       words_of({{"1", "e\"\\"}}),
       "CoNLL-U sentence 1, token 1: \"e\\\"\\\\\" does not align with the text at offset 0 (\"" +
           std::string(48, 'x') + "\")"},
  };
  for (const Case& c : cases) {
    TextModel m = from_plain(c.prose);
    const auto r = align_analysis(m, c.analysis);
    ASSERT_FALSE(r) << c.prose;
    std::string want = c.message;
    if (const auto at = want.find(std::string(48, 'x')); at != std::string::npos) {
      std::string e;
      for (int i = 0; i < 24; ++i) e += "\xC3\xA9";
      want.replace(at, 48, e);
    }
    EXPECT_EQ(r.error(), want);
    EXPECT_TRUE(utf8::valid(r.error()));
  }
  // A tab in the text is escaped in the excerpt.
  TextModel tab = assemble_blocks({ev::Paragraph{"x"}});
  tab.blocks[1].own_text() = "a\tb";
  tab.blocks[1].set_text_to_own();
  const auto escaped = align_analysis(tab, words_of({{"1", "z"}}));
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error(), "CoNLL-U sentence 1, token 1: \"z\" does not align with the text at offset 0 (\"a\\tb\")");
}

// ---------------------------------------------------------------------------
// The sentences file

TEST(GivenSentences, WhiteSpaceBlocksAndAHalfChangeNever) {
  TextModel m = from_plain("One two.\n\nThree.");
  m.blocks[2].own_text() = " \t ";
  m.blocks[2].set_text_to_own();
  m.drop_derived();
  ASSERT_TRUE(apply_sentences_file(m, "One\ntwo.\n"));
  EXPECT_EQ(m.given_spans.at(2).size(), 0u);
  ASSERT_NE(m.tier(2), nullptr);
  EXPECT_EQ(m.tier(2)->sentences().size(), 1u);
  EXPECT_EQ(m.tier(1)->sentences().size(), 2u);
  // A failed file on a model in tier mode leaves its bonds and its tiers.
  TextModel t = tiered("A. B.");
  const auto* before = t.tier(1);
  EXPECT_FALSE(apply_sentences_file(t, "A. B. C.\n"));
  EXPECT_TRUE(t.tier_mode);
  EXPECT_EQ(t.tier(1), before);
  EXPECT_TRUE(t.given_spans.empty());
}

}  // namespace
}  // namespace vesko::text::layer_tests
