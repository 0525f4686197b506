/*
 * Checks how a TextModel answers questions about its nodes: children, parents, names, traits,
 * values, properties, paths, links and size estimates. The models are built in memory, from block
 * events, from plain text or by pushing token rows, and the expectations then address nodes by id.
 * Block ids are plain numbers in the order the events create blocks, with 0 as the root, while
 * sentences, tier tokens and rows get their ids from node_id. Two hand-built models are shared:
 * tiered() holds sentence and token ranges over block text, and with_rows() holds tokens as rows
 * of their own. Small helpers flatten answers into strings, so one comparison covers both content
 * and order.
 */
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <vector>

#include "vesko-text/src/text_model.hpp"
#include "vesko-text/tests/tree_dump.hpp"

namespace vesko::text {
namespace {

using test::lit;

// A node without a name still takes a place in the result, as "-", so a missing name can't shift
// the others unnoticed. For ids 0 and 1 of tiered() the result is "- section".
std::string names(const TextModel& m, const std::vector<NodeId>& ids) {
  std::string out;
  for (NodeId id : ids) {
    if (!out.empty()) out += ' ';
    AdapterText n = m.name(id);
    out += n ? std::string(n.view()) : "-";
  }
  return out;
}

// Keeps the model's order and any repeats, so the expected strings below fix the order of traits
// as well as their presence. No traits gives an empty string.
std::string traits(const TextModel& m, NodeId id) {
  std::string out;
  for (const AdapterText& t : m.traits(id)) {
    if (!out.empty()) out += ' ';
    out += t.view();
  }
  return out;
}

// Writes a link as label>id. Ids of rows are large numbers, so tests on rows build the expected
// text with std::to_string instead of spelling it out.
std::string links(const std::vector<Link>& ls) {
  std::string out;
  for (const Link& l : ls) {
    if (!out.empty()) out += ' ';
    out += l.label + ">" + std::to_string(l.node);
  }
  return out;
}

// 1 section "Title One"; 2 paragraph "Hello there. Bye." with 3 span "name"
// over "Hello" (who=Ann); 4 paragraph "«Hi»". Tiers, hand-made: the section's
// title is one sentence of two tokens; the paragraph has two sentences.
TextModel tiered() {
  // The span covers bytes 0 to 5 of the paragraph before it, "Hello". Each guillemet takes two
  // bytes in UTF-8, so the last paragraph is 2 + 2 + 2 = 6 bytes long, which its tier ranges below
  // rely on.
  TextModel m = assemble_blocks({ev::Heading{1, "Title One"}, ev::Paragraph{"Hello there. Bye."},
                                 ev::Span{0, 5, "name", {}, {{"who", "Ann"}}}, ev::Paragraph{"\xC2\xAB" "Hi" "\xC2\xBB"}});
  // The block says who=Bob while its span says who=Ann, so a lookup from a token shows which of
  // the two wins. The key "where" is on the block alone.
  m.blocks[2].more().attributes = {{"who", "Bob"}, {"where", "Rome"}};
  m.tier_mode = true;
  // A tier is three lists: sentence ranges, tokens as begin, end and class, and token boundaries.
  // Ranges are half-open byte offsets. The boundary list has one entry more than there are
  // sentences: {0, 2} gives sentence 0 the tokens 0 and 1.
  m.set_tier(1, BlockTier{{{0, 9}}, {{0, 5, 0}, {6, 9, 0}}, {0, 2}});
  // The second sentence starts at byte 12, on the space after the first full stop, though its
  // first token starts at 13. Boundaries {0, 3, 5} give it tokens 3 and 4. Class 0 reads back as a
  // word and class 2 as punctuation.
  m.set_tier(2, BlockTier{{{0, 12}, {12, 17}},
                          {{0, 5, 0}, {6, 11, 0}, {11, 12, 2}, {13, 16, 0}, {16, 17, 2}},
                          {0, 3, 5}});
  // The fourth entry has class 255 and stands for no token, yet the boundary list {0, 4} counts
  // it. It shows that such an entry gets neither a parent nor traits.
  m.set_tier(4, BlockTier{{{0, 6}}, {{0, 2, 2}, {2, 4, 0}, {4, 6, 2}, {0, 0, 255}}, {0, 4}});
  return m;
}

TEST(TextNodes, ChildrenPutTitleSentencesFirstAndProseSentencesLast) {
  const TextModel m = tiered();
  EXPECT_EQ(m.children(1), (std::vector<NodeId>{node_id::sentence(1, 0), 2, 4}));
  // Node 3 is the span, a child block of the paragraph, and so comes before the sentences. In the
  // section above it is the title's sentence that comes before the child blocks.
  EXPECT_EQ(m.children(2), (std::vector<NodeId>{3, node_id::sentence(2, 0), node_id::sentence(2, 1)}));
  EXPECT_EQ(m.children(node_id::sentence(2, 1)), (std::vector<NodeId>{node_id::token(2, 3), node_id::token(2, 4)}));
  EXPECT_EQ(names(m, m.children(node_id::sentence(2, 0))), "token token token");
  // Indexes count from 0, so with two sentences index 2 is the first one past the end. It answers
  // with an empty list.
  EXPECT_TRUE(m.children(node_id::sentence(2, 2)).empty());
  EXPECT_TRUE(m.children(node_id::token(2, 0)).empty());
  EXPECT_EQ(m.parent(node_id::token(2, 4)), std::optional<NodeId>(node_id::sentence(2, 1)));
  EXPECT_EQ(m.parent(node_id::sentence(2, 1)), std::optional<NodeId>(2));
  EXPECT_FALSE(m.parent(node_id::token(2, 9)));
  EXPECT_FALSE(m.parent(node_id::token(4, 3)));  // class 255 is no token
  EXPECT_EQ(names(m, {0, 1, 3, node_id::sentence(2, 0), node_id::token(2, 0)}), "- section name sentence token");
  // A block without a tier has no sentences, even in tier mode.
  EXPECT_FALSE(m.name(node_id::sentence(3, 0)));
}

TEST(TextNodes, TraitsOfTiersAndRows) {
  const TextModel m = tiered();
  EXPECT_EQ(traits(m, node_id::sentence(2, 0)), "derived");
  EXPECT_EQ(traits(m, node_id::token(2, 0)), "word");
  EXPECT_EQ(traits(m, node_id::token(2, 2)), "punct");
  // The first token of block 4 is the opening guillemet. Quotation marks get "quote" after
  // "punct", where the full stop above gets "punct" alone.
  EXPECT_EQ(traits(m, node_id::token(4, 0)), "punct quote");
  EXPECT_EQ(traits(m, node_id::token(4, 3)), "");
  EXPECT_EQ(traits(m, 2), "block");
  EXPECT_EQ(traits(m, 3), "");
}

TEST(TextNodes, TierValuesPropertiesAndNumbers) {
  const TextModel m = tiered();
  const auto T = [](std::string_view s) { return lit(Value::of_text(s)); };
  const auto I = [](std::int64_t i) { return lit(Value::of_int(i)); };
  EXPECT_EQ(lit(m.default_value(node_id::sentence(2, 1))), T("Bye."));
  EXPECT_EQ(lit(m.default_value(node_id::sentence(1, 0))), T("Title One"));
  EXPECT_EQ(lit(m.default_value(node_id::token(2, 1))), T("there"));
  // The stored range starts at byte 12, but the sentence is reported from 13 and its value is
  // "Bye.", so the leading space is left out. The end stays at 17.
  EXPECT_EQ(lit(m.metadata(node_id::sentence(2, 1), "at")), I(13));
  EXPECT_EQ(lit(m.metadata(node_id::sentence(2, 1), "end")), I(17));
  EXPECT_EQ(lit(m.metadata(node_id::token(4, 1), "at")), I(1));  // after the two-byte «
  // Numbers run through the whole document from 1. The title has two tokens, so tokens 0 to 3 of
  // block 2 are numbers 3 to 6. The title's sentence is 1, which makes the second sentence of the
  // paragraph 3.
  EXPECT_EQ(lit(m.metadata(node_id::token(2, 3), "n")), I(6));
  EXPECT_EQ(lit(m.metadata(node_id::token(2, 3), "sentence")), I(3));
  EXPECT_EQ(lit(m.property(node_id::sentence(2, 1), "ord")), I(3));
  // Only the sentence answers "ord"; for a token the running number is found in the metadata "n".
  EXPECT_EQ(lit(m.property(node_id::token(2, 3), "ord")), "none");
  EXPECT_EQ(lit(m.property(node_id::token(2, 0), "lower")), T("hello"));
  EXPECT_EQ(lit(m.property(node_id::token(2, 4), "class")), T("punct"));
  // The same word gives the sentence's text as a property and its number as metadata, so the two
  // lookups can't stand in for each other.
  EXPECT_EQ(lit(m.property(node_id::token(2, 4), "sentence")), T("Bye."));
  // Own attributes, then covering spans, then the block and its ancestors.
  EXPECT_EQ(lit(m.property(node_id::token(2, 0), "who")), T("Ann"));
  // This token covers bytes 6 to 11, outside the span at 0 to 5, so the search goes on to the
  // block and finds Bob. The token before it lies under the span and gets Ann.
  EXPECT_EQ(lit(m.property(node_id::token(2, 1), "who")), T("Bob"));
  EXPECT_EQ(lit(m.property(node_id::token(2, 1), "where")), T("Rome"));
  EXPECT_EQ(lit(m.property(node_id::token(2, 1), "nothing")), "none");
  EXPECT_EQ(lit(m.metadata(2, "n")), "none");
}

TEST(TextNodes, NodePathsCountSiblingsOfTheSameKind) {
  TextModel m = tiered();
  EXPECT_EQ(m.node_path(0), "/");
  // An index appears only where siblings share a name. The one section has none, while two
  // paragraphs under it make this one paragraph[1].
  EXPECT_EQ(m.node_path(2), "/section/paragraph[1]");
  // A span is named as a name test finds it.
  EXPECT_EQ(m.node_path(3), "/section/paragraph[1]/name");
  EXPECT_EQ(m.node_path(node_id::sentence(1, 0)), "/section/sentence");
  // Path indexes count from 1 and start again in each sentence: token 4 of the block is the second
  // token of sentence 2, after token 3.
  EXPECT_EQ(m.node_path(node_id::token(2, 4)), "/section/paragraph[1]/sentence[2]/token[2]");
  EXPECT_EQ(m.node_path(node_id::token(2, 1)), "/section/paragraph[1]/sentence[1]/token[2]");
  // A token number past the end falls back to the path of its block, whereas an unknown block
  // number gives an empty path.
  EXPECT_EQ(m.node_path(node_id::token(2, 77)), "/section/paragraph[1]");
  EXPECT_EQ(m.node_path(999), "");
  // Ids here: sections 1 and 2, paragraphs 3 and 4, verbatim 5, paragraphs 6 and 7, spans 8 and 9.
  // The verbatim block between the paragraphs doesn't count among them, so block 6 is
  // paragraph[3]. The two spans have different names and need no index.
  TextModel two = assemble_blocks({ev::Heading{1, "A"}, ev::Heading{1, "B"}, ev::Paragraph{"x"}, ev::Paragraph{"y"},
                                   ev::Verbatim{std::nullopt, "v"}, ev::Paragraph{"z"}, ev::Paragraph{"w"},
                                   ev::Span{0, 1, "a", {}, {}}, ev::Span{0, 1, "b", {}, {}}});
  EXPECT_EQ(two.node_path(1), "/section[1]");
  EXPECT_EQ(two.node_path(6), "/section[2]/paragraph[3]");
  EXPECT_EQ(two.node_path(5), "/section[2]/verbatim");
  EXPECT_EQ(two.node_path(9), "/section[2]/paragraph[4]/b");
  TextMeta meta;
  meta.title = "One. Two.";
  two.set_meta(meta);
  two.tier_mode = true;
  // The ranges refer to the title "One. Two.", nine bytes, which serves as the root's text. There
  // are no tokens, so all three boundaries are 0.
  two.set_tier(0, BlockTier{{{0, 4}, {4, 9}}, {}, {0, 0, 0}});
  // The root's own sentences sit one step below "/".
  EXPECT_EQ(two.node_path(node_id::sentence(0, 1)), "/sentence[2]");
  EXPECT_EQ(two.children(0).front(), node_id::sentence(0, 0));
}

// Rows: 1 paragraph "New York", 2 a derived sentence under it with rows
// "New" (SpaceAfter=No, head York, compound) and "York" (an enhanced link to
// itself).
TextModel with_rows() {
  TextModel m = assemble_blocks({ev::Paragraph{"New York"}});
  // The new block gets number 2, under paragraph 1. Tests that use this model rely on that number.
  const std::uint64_t s = m.add_block(BlockKind::Sentence, 1);
  m.blocks[s].derived = true;
  m.blocks[s].set_text_to_own();
  m.blocks[s].set_ord(1);
  TokenRow a;
  a.form = m.symbols.intern("New");
  a.id = m.symbols.intern("1");
  a.more().props = {{m.symbols.intern("SpaceAfter"), m.symbols.intern("No")}};
  // A head is the number of a row in the model, counted from 0, not the written id: 1 means
  // "York", whose own id is "2".
  a.head = 1;
  a.deprel = m.symbols.intern("compound");
  TokenRow::Columns columns;
  columns.upos = m.symbols.intern("PROPN");
  a.block = static_cast<std::uint32_t>(s);
  a.in_parent = true;
  a.position = 1;
  // Copied only after the shared fields are set, so "York" keeps the block, the parent flag and
  // the relation. What belongs to "New" alone is then cleared or overwritten: the SpaceAfter
  // entry, the head, the offset and the position.
  TokenRow b = a;
  b.form = m.symbols.intern("York");
  b.id = m.symbols.intern("2");
  b.more().props.clear();
  b.head.reset();
  b.dep_links = {{1, m.symbols.intern("self")}};
  // "York" starts at byte 4 of "New York", after three letters and a space. With four letters its
  // end is 8, as the metadata reports.
  b.offset = 4;
  b.position = 2;
  // The order of these two calls makes "New" row 0 and "York" row 1. The head, the enhanced link
  // and the entity's nodes all depend on those numbers.
  m.push_row(s, a, columns);
  m.push_row(s, b, columns);
  m.entities.push_back(EntitySpan{std::string("e1"), std::string("GPE"), {node_id::row(0), node_id::row(1)}});
  // Entity numbers count from 1, so 1 means the first entry of the entity list, "e1".
  m.token_rows[0].more().entity_numbers = {1};
  m.token_rows[1].more().entity_numbers = {1};
  return m;
}

// Rows appended to blocks in any order: each block lists its own in the
// order given, whether they came in order one block after another (no
// array kept), interleaved (a run that moves to the end of the array), to
// a block met again late, or numbered out of order.
TEST(TextNodes, RowsByBlockKeepEachBlocksRowsInOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> adds;
  };
  // The second case gives block 1 the rows 0, 2, 4, 6 and 8, with other blocks' rows between them.
  // In the last one row 1 is skipped at first and given to block 3 at the end, after higher
  // numbers.
  std::vector<Case> cases = {
      {"block after block", {{1, 0}, {1, 1}, {2, 2}, {2, 3}, {2, 4}, {5, 5}}},
      {"interleaved", {{1, 0}, {2, 1}, {1, 2}, {2, 3}, {1, 4}, {2, 5}, {1, 6}, {3, 7}, {1, 8}}},
      {"a block met again after others", {{4, 0}, {4, 1}, {0, 2}, {7, 3}, {4, 4}, {0, 5}, {4, 6}}},
      {"in order, then an earlier block again", {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {0, 5}, {2, 6}, {1, 7}}},
      {"a row number passed over", {{1, 0}, {1, 2}, {2, 3}, {2, 4}, {3, 1}}},
  };
  // Many rows over a few blocks in a seeded order: runs move many times.
  Case mixed{"seeded mix", {}};
  // A fixed seed gives the same sequence on every run, since unsigned arithmetic wraps at 32 bits
  // by definition. The high half of the state picks a block from 0 to 12: the first step gives
  // 52332, and 52332 % 13 = 7, so row 0 goes to block 7.
  std::uint32_t seed = 7;
  for (std::uint32_t r = 0; r < 5000; ++r) {
    seed = seed * 1103515245u + 12345u;
    mixed.adds.emplace_back((seed >> 16) % 13, r);
  }
  cases.push_back(mixed);
  for (const Case& c : cases) {
    RowsByBlock rows;
    // A plain map filled by the same additions serves as the reference for both the lookup and the
    // walk below.
    std::map<std::uint64_t, std::vector<std::uint32_t>> want;
    for (const auto& [block, row] : c.adds) {
      rows.add(block, row);
      want[block].push_back(row);
    }
    // Runs past the highest block any case uses, 12, so blocks without rows are looked up too and
    // must give an empty list.
    for (std::uint64_t b = 0; b < 16; ++b) {
      const auto got = rows.find(b);
      const auto it = want.find(b);
      EXPECT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()),
                it == want.end() ? std::vector<std::uint32_t>{} : it->second)
          << c.what << ", block " << b;
    }
    std::map<std::uint64_t, std::vector<std::uint32_t>> seen;
    // Assigning replaces the earlier list, so a block handed over in pieces would keep only its
    // last piece and fail. A block without rows must not be visited at all, because it would add
    // an empty entry that the reference lacks.
    rows.each([&](std::uint64_t b, const RowsByBlock::Rows& list) { seen[b].assign(list.begin(), list.end()); });
    EXPECT_EQ(seen, want) << c.what;
    EXPECT_TRUE(rows.find(1000).empty()) << c.what;
  }
}

TEST(TextNodes, ChildrenFormATreeUnlessABlockOrRowIsListedTwice) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so a change can work only
    // on the model it is given.
    void (*change)(TextModel&);
    bool tree;
  };
  const std::vector<Case> cases = {
      {"as read", [](TextModel&) {}, true},
      {"a block under two parents", [](TextModel& m) { m.edit_children(0).push_back(2); }, false},
      {"a block listed twice", [](TextModel& m) { m.edit_children(0).push_back(1); }, false},
      {"a loop", [](TextModel& m) {
         // Leaves 1 under 2 and 2 under 1, with nothing under the root. Neither block is listed
         // twice, so counting listings alone would not reveal that the root no longer reaches
         // them.
         m.edit_children(0).clear();
         m.edit_children(2).push_back(1);
       }, false},
      {"a row under two blocks", [](TextModel& m) { m.rows_by_block.add(1, 0); }, false},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh model, so no change carries over. The changes name blocks 1 and 2
    // and row 0 directly, hence the size check that ends the test early if the numbering differs.
    TextModel m = with_rows();
    ASSERT_EQ(m.blocks.size(), 3u) << c.what;
    c.change(m);
    EXPECT_EQ(m.forms_tree(), c.tree) << c.what;
  }
}

TEST(TextNodes, TokenRows) {
  const TextModel m = with_rows();
  const NodeId r0 = node_id::row(0), r1 = node_id::row(1);
  const auto T = [](std::string_view s) { return lit(Value::of_text(s)); };
  EXPECT_EQ(m.children(2), (std::vector<NodeId>{r0, r1}));
  EXPECT_EQ(m.parent(r1), std::optional<NodeId>(2));
  EXPECT_EQ(m.node_path(r1), "/paragraph/sentence/token[2]");
  EXPECT_EQ(traits(m, r0), "word");
  EXPECT_EQ(lit(m.default_value(r0)), T("New"));
  // The key was stored as "SpaceAfter" and is found in lower case.
  EXPECT_EQ(lit(m.property(r0, "spaceafter")), T("No"));
  EXPECT_EQ(lit(m.property(r0, "upos")), T("PROPN"));
  // The words of the entity are joined without a space because the row "New" carries
  // SpaceAfter=No, even though the paragraph itself reads "New York".
  EXPECT_EQ(lit(m.property(r0, "mention")), T("NewYork"));
  EXPECT_EQ(lit(m.property(r1, "entity")), T("GPE"));
  EXPECT_EQ(lit(m.property(r1, "sentence")), T(""));
  EXPECT_EQ(lit(m.metadata(r1, "at")), lit(Value::of_int(4)));
  EXPECT_EQ(lit(m.metadata(r1, "end")), lit(Value::of_int(8)));
  EXPECT_EQ(lit(m.metadata(r1, "entity")), T("e1"));
  EXPECT_EQ(links(m.links(r0)), "head>" + std::to_string(r1));
  EXPECT_EQ(links(m.links(r1)), "ehead>" + std::to_string(r1));
  // Backlinks of one node list the plain head first and the enhanced link after it. The link from
  // "York" to itself appears here as well as among its own links.
  EXPECT_EQ(links(m.backlinks(r1)), "head>" + std::to_string(r0) + " ehead>" + std::to_string(r1));
  EXPECT_EQ(lit(m.link_property(r0, "head", r1, "rel")), T("compound"));
  EXPECT_EQ(lit(m.link_property(r1, "ehead", r1, "rel")), T("self"));
  // "York" kept the relation "compound" when it was copied, but its head was reset. Without the
  // link there is no relation to report.
  EXPECT_EQ(lit(m.link_property(r1, "head", r0, "rel")), "none");
  // Words come out in the order of the ids given, not in text order. "York" has no SpaceAfter=No,
  // so a space follows it.
  EXPECT_EQ(m.surface_text({r1, r0}), "York New");
  // Bit 53 is read before bit 54.
  EXPECT_EQ(m.name(node_id::kTokenBit | r1).view(), "token");
  EXPECT_EQ(m.parent(node_id::kTokenBit | r1), std::optional<NodeId>(2));
  EXPECT_EQ(lit(m.default_value(node_id::kTokenBit | r1)), T("York"));
  // Word lookups answer from the index, with the depth below the scope.
  const auto found = m.descendants_where(1, "token", "lower", Value::of_text("york"));
  ASSERT_TRUE(found);
  // The depth counts steps below the scope: from paragraph 1 to sentence 2 is one, and on to the
  // row is two.
  EXPECT_EQ(*found, (std::vector<DepthPair>{{r1, 2}}));
  // The index holds lower-case forms, so "York" is a valid question with no match and gets an
  // empty list. The three lookups after it get no list at all, which means that the index doesn't
  // answer them: a number, an empty word, and a scope that is itself a token.
  EXPECT_TRUE(m.descendants_where(1, "token", "lower", Value::of_text("York"))->empty());
  EXPECT_FALSE(m.descendants_where(1, "token", "lower", Value::of_text("1990")));
  EXPECT_FALSE(m.descendants_where(1, "token", "lower", Value::of_text("")));
  EXPECT_FALSE(m.descendants_where(r0, "token", "lower", Value::of_text("york")));
}

// What the model lends a reader of many nodes answers as the operations do:
// a lent text is the default value's text, and a child list written into a
// caller's list is `children` after what the list held. Blocks whose value
// is made from other fields (references, citations, bibliography entries,
// index marks, anchors, note calls) lend nothing, and no row, sentence or
// token does.
TEST(TextNodes, LentTextsAndChildListsAnswerAsTheOperations) {
  std::vector<TextModel> models;
  models.push_back(tiered());
  models.push_back(with_rows());
  models.push_back(assemble_blocks({ev::Heading{1, "Intro"}, ev::Id{"intro"}, ev::Paragraph{"see below"},
                                    ev::Ref{1, std::nullopt, "intro"}, ev::Ref{0, std::nullopt, "raw"},
                                    ev::Bib{std::nullopt, "k", "", {{"author", "A"}, {"Title", "T"}}},
                                    ev::Bib{std::string("book"), "k2", "Some book", {}},
                                    ev::Cit{std::string("p. 4"), "k2"}, ev::IndexMark{"term"},
                                    ev::NoteCall{0, 0, std::nullopt, "n"},
                                    ev::Open{std::nullopt, ev::Note{0, 0, "n"}}, ev::Text{"note"}, ev::Close{}}));
  models.push_back(assemble_blocks({ev::Heading{1, "A"}, ev::Paragraph{"one < two"},
                                    ev::Open{std::nullopt, ev::UnorderedList{}}, ev::Open{std::string("k"), ev::Item{}},
                                    ev::Paragraph{"two"}, ev::Close{}, ev::Open{std::nullopt, ev::Item{}}, ev::Text{"own"},
                                    ev::Close{}, ev::Close{}, ev::Open{std::nullopt, ev::Blockquote{}},
                                    ev::Paragraph{"three"}, ev::Close{std::string("someone")},
                                    ev::Verbatim{std::string("py"), "x = 1\n"}, ev::Heading{2, "B"},
                                    ev::Paragraph{""}, ev::Paragraph{"four"}}));
  {
    // Children past one run of the lender's buffer, and past two.
    std::vector<BlockEvent> many{ev::Heading{1, "Many"}};
    // With the list added below, the section ends up with 41 children, enough to need several
    // runs.
    for (int i = 0; i < 40; ++i) many.push_back(ev::Paragraph{"p" + std::to_string(i)});
    many.push_back(ev::Open{std::nullopt, ev::OrderedList{}});
    for (int i = 0; i < 16; ++i) {
      many.push_back(ev::Open{std::nullopt, ev::Item{}});
      many.push_back(ev::Text{"i" + std::to_string(i)});
      many.push_back(ev::Close{});
    }
    many.push_back(ev::Close{});
    models.push_back(assemble_blocks(std::move(many)));
  }
  // Placed first in every output list, so a call that replaces the caller's contents instead of
  // adding to them fails the comparison.
  const NodeId sentinel = 987654321;
  for (std::size_t k = 0; k < models.size(); ++k) {
    const TextModel& m = models[k];
    std::vector<NodeId> ids;
    // Goes two past the last block, and asks for three sentences and three tokens of each block
    // whether it has a tier or not. Ids that name nothing thus go through the same checks as real
    // ones.
    for (NodeId b = 0; b < m.blocks.size() + 2; ++b) {
      ids.push_back(b);
      for (std::uint64_t n = 0; n < 3; ++n) ids.push_back(node_id::sentence(b, n));
      for (std::uint64_t n = 0; n < 3; ++n) ids.push_back(node_id::token(b, n));
    }
    for (std::uint32_t r = 0; r < m.token_rows.size() + 1; ++r) ids.push_back(node_id::row(r));
    std::size_t lent = 0, declined_blocks = 0;
    for (NodeId id : ids) {
      const std::optional<std::string_view> text = m.lend_text(id);
      const std::optional<Value> value = m.default_value(id);
      // A lent text must agree with the default value, and the assertion on the value has to come
      // before its text is read. Where nothing is lent, only numbers of real blocks are counted as
      // declined.
      if (text) {
        ++lent;
        EXPECT_EQ(node_id::kind(id), node_id::Kind::Block) << k << ": " << id;
        ASSERT_TRUE(value && value->is_text()) << k << ": " << id;
        EXPECT_EQ(*text, value->text()) << k << ": " << id;
        // Lent from the model itself, not from a copy.
        EXPECT_EQ(text->data(), m.blocks[id].text().data()) << k << ": " << id;
      } else if (id < m.blocks.size()) {
        ++declined_blocks;
      }
      std::vector<NodeId> listed{sentinel};
      // Success is expected even for unknown ids: they have an empty child list, which isn't a
      // failure.
      EXPECT_TRUE(m.children_to(id, listed)) << k << ": " << id;
      std::vector<NodeId> want{sentinel};
      for (NodeId c : m.children(id)) want.push_back(c);
      EXPECT_EQ(listed, want) << k << ": " << id;
      // Handed over in runs: the same children in order; a visitor that
      // stops after a run is given no other.
      std::vector<NodeId> runs{sentinel};
      std::size_t calls = 0;
      // Returning true asks for the next run. A node without children must cause no call at all,
      // since an empty run counts as an error here.
      const auto all = [&](std::span<NodeId> run) {
        ++calls;
        EXPECT_FALSE(run.empty()) << k << ": " << id;
        runs.insert(runs.end(), run.begin(), run.end());
        return true;
      };
      EXPECT_TRUE(m.child_runs(id, ChildRuns(all))) << k << ": " << id;
      EXPECT_EQ(runs, want) << k << ": " << id;
      // Stopping early can only be seen when there is more than one run. The size assertion proves
      // that something was left out, and it also keeps the iterator arithmetic after it within the
      // expected list.
      if (calls > 1) {
        std::vector<NodeId> first{sentinel};
        const auto one = [&](std::span<NodeId> run) {
          first.insert(first.end(), run.begin(), run.end());
          return false;
        };
        m.child_runs(id, ChildRuns(one));
        ASSERT_LT(first.size(), want.size()) << k << ": " << id;
        EXPECT_EQ(first, std::vector<NodeId>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(first.size())))
            << k << ": " << id;
      }
      // A visitor that stops after its first j children has seen just those.
      for (std::size_t j = 1; j < want.size(); ++j) {
        std::vector<NodeId> seen{sentinel};
        m.each_child(id, [&](NodeId c) {
          seen.push_back(c);
          return seen.size() <= j;
        });
        EXPECT_EQ(seen, std::vector<NodeId>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(j) + 1))
            << k << ": " << id << " after " << j;
      }
    }
    // Guards against a model that lends nothing, for which the checks on lent texts would pass
    // without having run.
    EXPECT_GT(lent, 0u) << k;
    if (k == 4) {
      EXPECT_EQ(m.children(1).size(), 41u);  // the section: 40 paragraphs and the list
    }
    if (k == 2) {
      EXPECT_EQ(declined_blocks, 7u);  // two refs, two bibs, the citation, the mark, the call
    }
  }
}

TEST(TextNodes, UnknownIdsAnswerNothing) {
  const TextModel m = with_rows();
  // The ids fail in different ways: no such block, a row past the two that exist, a sentence of an
  // absent block, a token of a block without a tier, and a block number that would become 0, a
  // real block, if cut to 32 bits.
  for (NodeId id : {NodeId{999}, node_id::row(5), node_id::sentence(77, 0), node_id::token(1, 0),
                    node_id::sentence(1ull << 32, 3)}) {
    EXPECT_FALSE(m.name(id)) << id;
    EXPECT_FALSE(m.parent(id)) << id;
    EXPECT_TRUE(m.children(id).empty()) << id;
    EXPECT_TRUE(m.traits(id).empty()) << id;
    EXPECT_FALSE(m.default_value(id)) << id;
    EXPECT_FALSE(m.property(id, "text")) << id;
    EXPECT_FALSE(m.metadata(id, "n")) << id;
    EXPECT_TRUE(m.links(id).empty()) << id;
    EXPECT_TRUE(m.backlinks(id).empty()) << id;
    EXPECT_FALSE(m.contains_node(id)) << id;
    // The list of metadata keys doesn't depend on the node being there: four keys come back even
    // for an unknown id.
    EXPECT_EQ(m.metadata_keys(id).size(), 4u);
  }
  EXPECT_TRUE(m.contains_node(0));
  EXPECT_TRUE(m.contains_node(node_id::row(1)));
}

TEST(TextNodes, BlockTraitsInOrder) {
  TextModel m = assemble_blocks({ev::Paragraph{"p"}, ev::NoteCall{0, 0, std::nullopt, "n"},
                                 ev::NoteCall{2, 0, std::nullopt, "zz"}, ev::Cit{std::string("4"), "nobody"},
                                 ev::Open{std::nullopt, ev::Note{0, 0, "n"}}, ev::Close{},
                                 ev::Open{std::nullopt, ev::Note{2, 0, "a"}}, ev::Close{},
                                 ev::Bib{std::string("book"), "k", "", {}}, ev::Traits{{"book", "x"}},
                                 ev::Heading{1, "H"}, ev::Id{"h"}, ev::Table{std::nullopt, std::nullopt, {{Cell{"c", {}}}}}});
  TextMeta meta;
  // Tags turn into single words: the space becomes a hyphen and the case is kept, so the first two
  // stay distinct. The third, made only of punctuation, yields no trait.
  meta.tags = {"Poetry Now", "poetry-now", "!!!"};
  meta.category = "Verse";
  m.set_meta(meta);
  EXPECT_EQ(traits(m, 0), "tag:Poetry-Now tag:poetry-now category:Verse");
  EXPECT_EQ(traits(m, 1), "block");
  EXPECT_EQ(traits(m, 2), "deixis");
  // No note is labelled "zz", so this call is dangling, while the one before it finds the note
  // "n". The citation below is dangling in the same way, and its "4" adds "locator".
  EXPECT_EQ(traits(m, 3), "deixis dangling");
  EXPECT_EQ(traits(m, 4), "dangling locator");
  EXPECT_EQ(traits(m, 5), "block note");
  EXPECT_EQ(traits(m, 6), "block");
  // The traits given by the event come first, in their order, and the entry's own type follows.
  // "book" is listed twice because repeats aren't merged.
  EXPECT_EQ(traits(m, 7), "block book x book");
  EXPECT_EQ(traits(m, 8), "block target");
  EXPECT_EQ(traits(m, 9), "block tabula");
  EXPECT_EQ(traits(m, 10), "block row");
  EXPECT_EQ(traits(m, 12), "block cell");
}

TEST(TextNodes, BlockValuesAndProperties) {
  TextModel m = assemble_blocks({ev::Heading{1, "Intro"}, ev::Id{"intro"}, ev::Paragraph{"see below"},
                                 ev::Ref{1, std::nullopt, "intro"}, ev::Ref{0, std::nullopt, "raw"},
                                 ev::Bib{std::nullopt, "k", "", {{"author", "A"}, {"Title", "T"}}},
                                 ev::IndexMark{"term"}, ev::NoteCall{0, 0, std::nullopt, "n"},
                                 ev::Open{std::nullopt, ev::Note{0, 0, "n"}}, ev::Text{"note"}, ev::Close{}});
  // 1 section, 2 paragraph, 3 ref, 4 ref, 5 bib, 6 index-mark (under the
  // paragraph, the last block), 7 note call, 8 note.
  m.set_bib_aliases({{"name", "Title"}});
  const auto T = [](std::string_view s) { return lit(Value::of_text(s)); };
  // An internal reference takes the title of the section it points to; the other one, block 4,
  // gives its target as written.
  EXPECT_EQ(lit(m.default_value(3)), T("Intro"));
  EXPECT_EQ(lit(m.default_value(4)), T("raw"));
  EXPECT_EQ(lit(m.default_value(5)), T("A. T"));
  EXPECT_EQ(lit(m.default_value(6)), T("term"));
  EXPECT_EQ(lit(m.default_value(7)), T("note"));
  EXPECT_EQ(lit(m.property(5, "text")), "none");
  EXPECT_EQ(lit(m.property(5, "NAME")), T("T"));
  EXPECT_EQ(lit(m.property(5, "title")), "none");  // no alias: compared unchanged
  EXPECT_EQ(lit(m.property(5, "AUTHOR")), "none");
  EXPECT_EQ(lit(m.property(6, "term")), T("term"));
  EXPECT_EQ(lit(m.property(2, "term")), "none");
  // The paragraph has no id of its own, so the anchor comes from the section around it.
  EXPECT_EQ(lit(m.property(2, "anchor")), T("intro"));
  EXPECT_EQ(lit(m.property(2, "text")), T("see below"));
  EXPECT_EQ(lit(m.property(3, "target")), T("intro"));
  EXPECT_EQ(lit(m.property(0, "tags")), "none");
  EXPECT_EQ(lit(m.property(0, "title")), T("Intro"));
  EXPECT_EQ(lit(m.metadata(1, "level")), lit(Value::of_int(1)));
  EXPECT_EQ(lit(m.metadata(3, "resolved")), lit(Value::of_bool(true)));
  EXPECT_EQ(lit(m.metadata(4, "resolved")), "none");
  EXPECT_EQ(lit(m.metadata(7, "resolved")), lit(Value::of_bool(true)));
  EXPECT_EQ(lit(m.property(2, "link")), "none");
  // Links need a base address, so the same property was none just before. The address is then
  // followed by the section's id and the paragraph's text as a text fragment, with its space
  // written as %20.
  m.set_base_url("https://x.org/a.html");
  EXPECT_EQ(lit(m.property(2, "link")),
            lit(Value::of_record({Field{"title", Value::of_text("Intro")},
                                  Field{"href", Value::of_text("https://x.org/a.html#intro:~:text=see%20below")},
                                  Field{"text", Value::of_text("see below")}})));
  TextMeta meta;
  meta.add("keywords", "a");
  meta.fields.emplace_back("empty", std::vector<std::string>{});
  m.set_meta(meta);
  // A field with one value answers as plain text, and a field with no values as an empty list
  // rather than none.
  EXPECT_EQ(lit(m.metadata(0, "keywords")), T("a"));
  EXPECT_EQ(lit(m.metadata(0, "empty")), lit(Value::of_list({})));
}

// Each property word is matched whole and case for case: a near word or an
// unknown one falls through to the block's attributes, and a known word a
// block lacks answers none even where an attribute bears its name.
TEST(TextNodes, BlockPropertyWordsAreMatchedWhole) {
  TextModel m = assemble_blocks({ev::Heading{1, "Intro"}, ev::Paragraph{"p"}, ev::Open{std::nullopt, ev::Blockquote{}},
                                 ev::Paragraph{"q"}, ev::Close{std::string("Ann")}});
  // 1 section, 2 paragraph, 3 blockquote, 4 paragraph.
  m.blocks[2].more().attributes = {{"lemm", "a"},  {"lemmas", "b"}, {"Lemma", "c"},    {"texts", "d"},
                                   {"lemma", "e"}, {"hypograph", "f"}, {"id", "g"}, {"or", "h"},
                                   {"tag", "i"},   {"citation", "j"},  {"taxiS", "k"}, {"", "l"}};
  const auto T = [](std::string_view s) { return lit(Value::of_text(s)); };
  struct Case {
    NodeId node;
    std::string_view name;
    std::string want;
  };
  // The section's text joins its title, its paragraphs and the quotation's attribution with line
  // breaks. The root has no title of its own and takes the first heading's.
  const std::vector<Case> cases{
      {1, "lemma", T("Intro")},   {1, "title", T("Intro")}, {1, "lemm", "none"},    {1, "lemmas", "none"},
      {1, "Lemma", "none"},       {1, "hypograph", "none"}, {1, "text", T("Intro\np\nq\nAnn")}, {2, "lemma", "none"},
      {2, "title", "none"},       {2, "hypograph", "none"}, {2, "onym", "none"},    {2, "text", T("p")},
      {2, "lemm", T("a")},        {2, "lemmas", T("b")},    {2, "Lemma", T("c")},   {2, "texts", T("d")},
      {2, "id", T("g")},          {2, "or", T("h")},        {2, "tag", T("i")},     {2, "citation", T("j")},
      {2, "taxiS", T("k")},       {2, "", T("l")},          {2, "ord", "none"},     {2, "nothing", "none"},
      {3, "hypograph", T("Ann")}, {3, "attribution", T("Ann")}, {3, "hypographs", "none"}, {3, "lemma", "none"},
      {4, "hypograph", "none"},   {0, "lemma", T("Intro")}, {0, "lemmas", "none"},  {0, "author", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(lit(m.property(c.node, c.name)), c.want) << c.node << " " << c.name;
}

TEST(TextNodes, LinksBacklinksAndResolution) {
  TextModel m = assemble_blocks({ev::Paragraph{"p"}, ev::Anchor{"pt"}, ev::Heading{1, "S"}, ev::Id{"s"},
                                 ev::Paragraph{"q"}, ev::Ref{1, std::nullopt, "pt"}, ev::Ref{1, std::nullopt, "s"},
                                 ev::Ref{0, std::nullopt, "other.html#frag"}, ev::Ref{0, std::nullopt, "mailto:a@b"},
                                 ev::Ref{0, std::nullopt, "#local"}, ev::NoteCall{1, 0, std::nullopt, "e"},
                                 ev::Open{std::nullopt, ev::Note{1, 0, "e"}}, ev::Close{}, ev::Character{"c", "C", "", {}}});
  // 1 paragraph, 2 anchor, 3 section, 4 paragraph, 5-9 refs, 10 endnote call,
  // 11 endnote, 12 character.
  m.blocks[5].set_character(12);
  // Block 5 also points to the anchor "pt", yet only the character is listed. A reference to a
  // section, as in block 6, does give a "ref" link.
  EXPECT_EQ(links(m.links(5)), "character>12");
  EXPECT_EQ(links(m.links(6)), "ref>3");
  EXPECT_EQ(links(m.links(10)), "endnote>11");
  EXPECT_EQ(links(m.backlinks(11)), "endnote>10");
  EXPECT_EQ(links(m.backlinks(3)), "ref>6");
  // Without a wanted kind, or with "point", the anchor itself is the answer; with "block" it is
  // the paragraph that holds it. A section is not a point, so block 6 gives nothing for "point".
  EXPECT_EQ(m.resolve(5, "target", std::nullopt), std::optional<NodeId>(2));
  EXPECT_EQ(m.resolve(5, "target", "point"), std::optional<NodeId>(2));
  EXPECT_EQ(m.resolve(5, "target", "block"), std::optional<NodeId>(1));
  EXPECT_FALSE(m.resolve(6, "target", "point"));
  EXPECT_EQ(m.resolve(6, "target", "block"), std::optional<NodeId>(3));
  EXPECT_FALSE(m.resolve(6, "other", std::nullopt));
  EXPECT_EQ(m.reference_property(5).view(), "target");
  EXPECT_FALSE(m.reference_property(1));
  // The fragment is given without its "#"; with the sign it matches no id.
  EXPECT_EQ(m.resolve_fragment(0, "s"), std::optional<NodeId>(3));
  EXPECT_FALSE(m.resolve_fragment(0, "#s"));
  EXPECT_FALSE(m.external_target(7, "target", std::nullopt));  // no base
  m.set_base_url("https://x.org/dir/page.html");
  // The relative target replaces the last part of the base path, page.html, and its fragment is
  // returned apart from the address.
  EXPECT_EQ(m.external_target(7, "target", std::nullopt),
            (std::optional<ExternalTarget>(ExternalTarget{"https://x.org/dir/other.html", "frag"})));
  // Once set, the canonical address is used in place of the base. It ends in a slash, so the
  // target's file name is added after it.
  m.set_canonical_url("http://canon.net/a/");
  EXPECT_EQ(m.external_target(7, "target", "*"),
            (std::optional<ExternalTarget>(ExternalTarget{"http://canon.net/a/other.html", "frag"})));
  // Neither a mail address nor a bare fragment leads to another document, so both give no external
  // target.
  EXPECT_FALSE(m.external_target(8, "target", std::nullopt));
  EXPECT_FALSE(m.external_target(9, "target", std::nullopt));
  EXPECT_FALSE(m.external_target(6, "target", std::nullopt));  // internal
  // An anchor right under the root resolves to no block.
  TextModel top = assemble_blocks({ev::Anchor{"a"}, ev::Paragraph{"x"}, ev::Ref{1, std::nullopt, "a"}});
  EXPECT_FALSE(top.resolve(3, "target", "block"));
}

TEST(TextNodes, EstimatesCountByWalking) {
  const TextModel m = from_plain("a\n\nb\n\nc");
  StepRequest all_paragraphs{std::string_view("paragraph"), true, {}, std::nullopt, std::nullopt};
  // An empty path starts at the root. Blank lines separate three paragraphs, and an exact count
  // shows as equal low and high bounds.
  const Estimate e = m.estimate({}, all_paragraphs);
  EXPECT_TRUE(e.known);
  EXPECT_EQ(e.nodes.low, 3u);
  EXPECT_EQ(e.nodes.high, 3u);
  EXPECT_EQ(e.confidence, Estimate::Confidence::Exact);
  const TextModel two = assemble_blocks({ev::Heading{1, "a"}, ev::Heading{1, "b"}});
  const std::vector<std::string> path{"section"};
  // The path "section" fits two nodes here, and the estimate comes back as unknown instead of
  // covering one of them or both.
  EXPECT_FALSE(two.estimate(path, all_paragraphs).known);
}

}  // namespace
}  // namespace vesko::text
