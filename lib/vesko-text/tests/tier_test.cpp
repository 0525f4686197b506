/*
 * Checks how a document is cut into tokens and sentences, and in which order its prose is read.
 * Segmentation has two outcomes: in tier mode each block gets a compact tier, built when it is
 * first asked for, while given annotations or a second call produce sentence blocks and token rows
 * instead. A test builds a model from plain text or from events, edits it if need be, drops what
 * was derived, segments, and then reads. Block 0 is the root, so the first paragraph or heading is
 * block 1.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

#include "encoding/utf8.hpp"
#include "kombrisa/src/kombrisa.hpp"
#include "vesko-text/src/conllu.hpp"
#include "vesko-text/src/text_model.hpp"
#include "vesko-text/tests/tree_dump.hpp"

namespace vesko::text {
namespace {

using test::lit;

// Kind 0 is a footnote and kind 1 an endnote. The label is what ties a note to its `ev::NoteCall`,
// so the call may come long before the body, and the events after this one belong to the note
// until an `ev::Close`.
ev::Open open_note(std::uint8_t kind, std::string label) {
  return ev::Open{std::nullopt, ev::Note{kind, 0, std::move(label)}};
}

std::vector<std::string> unit_texts(const TextModel& m) {
  std::vector<std::string> out;
  for (std::uint64_t u : prose_units(m)) out.emplace_back(m.blocks[u].text());
  return out;
}

// The tokens of a tier as "text/class/sentence".
std::vector<std::string> tokens(const TextModel& m, std::uint64_t b) {
  std::vector<std::string> out;
  const TierView* t = m.tier(b);
  if (!t) return out;
  for (std::size_t i = 0; i < t->tokens().size(); ++i) {
    const TierToken& k = t->tokens()[i];
    out.push_back(std::string(m.span_text(b, k.start, k.end())) + "/" + std::to_string(k.cls()) + "/" +
                  std::to_string(t->sentence_of(i)));
  }
  return out;
}

// The loop condition tests `t` first, so a block without a tier gives an empty list. Dereferencing
// `sentence_text` relies on `i` staying below the sentence count, since an index past it yields
// `nullopt`.
std::vector<std::string> sentences(const TextModel& m, std::uint64_t b) {
  std::vector<std::string> out;
  const TierView* t = m.tier(b);
  for (std::uint32_t i = 0; t && i < t->sentences().size(); ++i) out.push_back(*m.sentence_text(b, i));
  return out;
}

// Leaves the model in tier mode with no tier built yet; the first read of a block builds its tier.
// Calling `segment_sentences` once more on the result turns it into sentence blocks and rows,
// which some tests below do on purpose.
TextModel corpus(std::string_view text, std::shared_ptr<const kombrisa::Bonds> bonds = nullptr) {
  TextModel m = from_plain(text);
  m.drop_derived();
  segment_sentences(m, std::move(bonds));
  return m;
}

// Parses a bond list given as text. The text has to be a well-formed list, since the result is
// dereferenced straight after the check.
std::shared_ptr<const kombrisa::Bonds> list(std::string_view text) {
  kombrisa::IncludeStack stack;
  auto parsed = kombrisa::parse_list(text, std::nullopt, stack);
  EXPECT_TRUE(parsed);
  return std::make_shared<const kombrisa::Bonds>(std::move(*parsed));
}

TEST(ProseUnits, ReadingOrderPlacesNotesAfterTheirCalls) {
  struct Case {
    std::string name;
    std::vector<BlockEvent> events;
    bool omit;
    std::vector<std::string> want;
  };
  std::vector<Case> cases;
  cases.push_back({"no notes: block order", {ev::Paragraph{"a"}, ev::Heading{1, "S"}, ev::Paragraph{"b"}}, false,
                   {"a", "b"}});
  // The note's body arrives after `p2` in the events, yet is read before it: the call stands
  // behind `p1`, and the place of the call decides, not that of the body.
  cases.push_back({"a footnote comes right after the unit that calls it",
                   {ev::Paragraph{"p1"}, ev::NoteCall{0, 0, std::nullopt, "1"}, ev::Paragraph{"p2"},
                    open_note(0, "1"), ev::Paragraph{"f1"}, ev::Close{}},
                   false,
                   {"p1", "f1", "p2"}});
  cases.push_back({"an endnote trails, however early its call",
                   {ev::Paragraph{"p1"}, ev::NoteCall{1, 0, std::nullopt, "e"}, ev::Paragraph{"p2"},
                    open_note(1, "e"), ev::Paragraph{"e1"}, ev::Close{}, ev::Paragraph{"p3"}},
                   false,
                   {"p1", "p2", "p3", "e1"}});
  cases.push_back({"notes omitted: their units do not appear",
                   {ev::Paragraph{"p1"}, ev::NoteCall{0, 0, std::nullopt, "1"}, ev::Paragraph{"p2"},
                    open_note(0, "1"), ev::Paragraph{"f1"}, ev::Close{}},
                   true,
                   {"p1", "p2"}});
  cases.push_back({"a note called from nowhere trails",
                   {ev::Paragraph{"p1"}, open_note(0, "lost"), ev::Paragraph{"f1"}, ev::Close{}, ev::Paragraph{"p2"}},
                   false,
                   {"p1", "p2", "f1"}});
  // A title is not a prose unit, so a call made from it has no unit to follow, and the footnote
  // goes to the end as if nothing called it.
  cases.push_back({"a note called from a section title trails",
                   {ev::Heading{1, "Title"}, ev::NoteCall{0, 0, std::nullopt, "t"}, ev::Paragraph{"p1"},
                    open_note(0, "t"), ev::Paragraph{"f1"}, ev::Close{}},
                   false,
                   {"p1", "f1"}});
  // Placement recurses: `f` is called from `p1` and `g` from `fa`, so the body of `f` is
  // interrupted after its first paragraph. The order is `p1`, `fa`, `ga`, then `fb`, and only then
  // `p2`.
  cases.push_back({"a footnote in a footnote follows the unit of the outer note that calls it",
                   {ev::Paragraph{"p1"}, ev::NoteCall{0, 0, std::nullopt, "f"}, ev::Paragraph{"p2"},
                    open_note(0, "f"), ev::Paragraph{"fa"}, ev::NoteCall{0, 0, std::nullopt, "g"},
                    ev::Paragraph{"fb"}, open_note(0, "g"), ev::Paragraph{"ga"}, ev::Close{}, ev::Close{}},
                   false,
                   {"p1", "fa", "ga", "fb", "p2"}});
  // The calls come as `a`, `b`, but the bodies as `b`, `a`, and the bodies decide. Both paragraphs
  // of `a` stay together.
  cases.push_back({"two notes called from one unit follow it in the order of their bodies",
                   {ev::Paragraph{"p1"}, ev::NoteCall{0, 0, std::nullopt, "a"}, ev::NoteCall{0, 0, std::nullopt, "b"},
                    ev::Paragraph{"p2"}, open_note(0, "b"), ev::Paragraph{"fb"}, ev::Close{}, open_note(0, "a"),
                    ev::Paragraph{"fa1"}, ev::Paragraph{"fa2"}, ev::Close{}},
                   false,
                   {"p1", "fb", "fa1", "fa2", "p2"}});
  // `a` is placed after `p1`, and its second call from `p2` adds nothing. `e` is an endnote and
  // trails, and `c`, though a footnote, trails with it because its call stands in `e1`.
  cases.push_back({"a note called twice follows its first call once; a trailing note's own call follows it",
                   {ev::Paragraph{"p1"}, ev::NoteCall{0, 0, std::nullopt, "a"}, ev::Paragraph{"p2"},
                    ev::NoteCall{0, 0, std::nullopt, "a"}, open_note(1, "e"), ev::Paragraph{"e1"},
                    ev::NoteCall{0, 0, std::nullopt, "c"}, ev::Close{}, open_note(0, "a"), ev::Paragraph{"fa"},
                    ev::Close{}, open_note(0, "c"), ev::Paragraph{"fc"}, ev::Close{}},
                   false,
                   {"p1", "fa", "p2", "e1", "fc"}});
  // The loop variable is not const because the events are moved out of the case, which can
  // therefore be assembled only once.
  for (Case& c : cases) {
    TextModel m = assemble_blocks(std::move(c.events));
    if (c.omit) m.omit_notes();
    EXPECT_EQ(unit_texts(m), c.want) << c.name << "\n" << test::dump(m);
  }
  TextModel two = assemble_blocks({ev::Paragraph{"A"}, ev::Paragraph{"B"}});
  EXPECT_EQ(prose_text(two), "A\n\nB");
  EXPECT_EQ(prose_text(assemble_blocks({})), "");
}

TEST(ProseUnits, UnitTests) {
  // A note whose only text is its own is a unit; with a paragraph inside,
  // the paragraph is, and the note is not.
  TextModel m = assemble_blocks({ev::Paragraph{"p"}, ev::NoteCall{0, 0, std::nullopt, "a"},
                                 ev::NoteCall{0, 0, std::nullopt, "b"}, open_note(0, "a"), ev::Text{"plain"},
                                 ev::Close{}, open_note(0, "b"), ev::Paragraph{"inner"}, ev::Close{},
                                 ev::Heading{1, "S"}, ev::Open{std::nullopt, ev::Blockquote{}},
                                 ev::Open{std::nullopt, ev::Blockquote{}}, ev::Paragraph{"deep"}, ev::Close{},
                                 ev::Close{}});
  std::vector<std::string> units;
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    if (m.is_prose_unit(b)) units.push_back(std::string(*kind_word(static_cast<std::uint8_t>(m.blocks[b].kind))) + ":" + std::string(m.blocks[b].text()));
  }
  EXPECT_EQ(units, (std::vector<std::string>{"paragraph:p", "footnote:plain", "paragraph:inner", "paragraph:deep"}))
      << test::dump(m);
  // Counted from the end, the last four blocks are the section, its two nested quotes and the
  // paragraph `deep`. An event added after them shifts this index, which the check of the kind
  // then reports.
  const std::uint64_t section = m.blocks.size() - 4;
  ASSERT_EQ(m.blocks[section].kind, BlockKind::Section) << test::dump(m);
  EXPECT_TRUE(m.has_prose_unit(section));  // a paragraph three levels down
  EXPECT_FALSE(m.has_prose_unit(2));       // a note call: no unit, no children
}

// Child lists that do not form a tree: every block is still judged once,
// those out of the root's reach too, and a block's answer does not depend
// on how it was reached.
TEST(ProseUnits, ChildListsThatAreNoTree) {
  // Rewrites only the child list and leaves the `parent` fields alone, so a case that wants both
  // to change sets `parent` itself. Being `static constexpr`, it can be used in the lambdas below
  // without a capture, and only lambdas that capture nothing convert to the plain function pointer
  // in `Case`.
  static constexpr auto set_children = [](TextModel& m, std::uint64_t b, std::initializer_list<std::uint64_t> list) {
    m.edit_children(b).clear();
    for (std::uint64_t c : list) m.edit_children(b).push_back(c);
  };
  struct Case {
    const char* what;
    void (*change)(TextModel&);
    std::vector<std::string> want;
    std::vector<bool> has_unit;  // per block
  };
  const std::vector<Case> cases = {
      {"as built", [](TextModel&) {}, {"a", "b", "c"}, {true, true, true, true}},
      {"a block under two parents", [](TextModel& m) { m.edit_children(1).push_back(2); }, {"a", "b", "c"},
       {true, true, true, true}},
      {"a block listed twice", [](TextModel& m) { m.edit_children(0).push_back(1); }, {"a", "b", "c"},
       {true, true, true, true}},
      {"a block its own child, out of reach",
       [](TextModel& m) {
         // Block 2 is taken off the root's list and made its own parent and only child, so no walk
         // from the root meets it and a walk along its children never ends by itself. Its text is
         // still expected in the units.
         set_children(m, 0, {1, 3});
         m.blocks[2].parent = 2;
         set_children(m, 2, {2});
       },
       {"a", "b", "c"}, {true, true, true, true}},
      {"a loop of two, out of reach",
       [](TextModel& m) {
         // Blocks 2 and 3 now name each other as parent and child. Neither hangs from the root,
         // and both still have to be found and judged without going round the loop.
         set_children(m, 0, {1});
         m.blocks[2].parent = 3;
         m.blocks[3].parent = 2;
         set_children(m, 2, {3});
         set_children(m, 3, {2});
       },
       {"a", "b", "c"}, {true, true, true, true}},
      {"a child past the end", [](TextModel& m) { m.edit_children(1).push_back(99); }, {"a", "b", "c"},
       {true, true, true, true}},
      {"an emptied block under another",
       [](TextModel& m) {
         // Block 2 moves from the root to under block 3, with `parent` and child lists in
         // agreement. Once emptied it is no unit, so `b` drops out and its flag is false, while
         // block 3 remains a unit through its own text `c`.
         set_children(m, 0, {1, 3});
         m.blocks[2].parent = 3;
         set_children(m, 3, {2});
         m.blocks[2].own_text() = std::string();
         m.blocks[2].set_text_to_own();
       },
       {"a", "c"}, {true, true, false, true}},
  };
  for (const Case& c : cases) {
    TextModel m = assemble_blocks({ev::Paragraph{"a"}, ev::Paragraph{"b"}, ev::Paragraph{"c"}});
    // The root and three paragraphs make four blocks. The cases name blocks by number and
    // `has_unit` has one entry for each, so the count has to hold before anything is indexed.
    ASSERT_EQ(m.blocks.size(), 4u) << c.what;
    c.change(m);
    // The edits went straight into the blocks and child lists, so derived answers are dropped here
    // and the reads below work from the changed lists.
    m.drop_derived();
    EXPECT_EQ(unit_texts(m), c.want) << c.what << "\n" << test::dump(m);
    for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
      EXPECT_EQ(m.has_prose_unit(b), c.has_unit[b]) << c.what << ", block " << b;
      EXPECT_FALSE(m.is_heading(b)) << c.what << ", block " << b;
    }
    // Asked again, the kept flags give the same answer.
    EXPECT_EQ(unit_texts(m), c.want) << c.what;
  }
}

TEST(TokenTier, TokensAndSentences) {
  const TextModel a = corpus("Hello,  world!");
  // Each entry reads text, class, sentence. The double space leaves no token behind, and the comma
  // and the exclamation mark are tokens of class 2. In the next text `3.50` stays one number,
  // since its point does not split it, while the final stop stands alone.
  EXPECT_EQ(tokens(a, 1), (std::vector<std::string>{"Hello/0/0", ",/2/0", "world/0/0", "!/2/0"}));
  const TextModel b = corpus("It costs 3.50 \xE2\x82\xAC.");
  EXPECT_EQ(tokens(b, 1), (std::vector<std::string>{"It/0/0", "costs/0/0", "3.50/1/0", "\xE2\x82\xAC/2/0", "./2/0"}));
  const TextModel c = corpus("Mr. Smith came.");
  // By the rules alone the stop after `Mr` ends a sentence. With `Mr.` in the bond list the same
  // text is one sentence, but the list changes no token: `Mr`, `.`, `Smith`, `came` and `.` still
  // make five.
  EXPECT_EQ(sentences(c, 1), (std::vector<std::string>{"Mr.", "Smith came."}));
  const TextModel d = corpus("Mr. Smith came.", list("Mr.\n"));
  EXPECT_EQ(sentences(d, 1), (std::vector<std::string>{"Mr. Smith came."}));
  EXPECT_EQ(tokens(d, 1).size(), 5u);
  // 'don't' and 'e.g' stay one token; '½' is a number.
  const TextModel e = corpus("don't e.g \xC2\xBD 2024 3a");
  EXPECT_EQ(tokens(e, 1), (std::vector<std::string>{"don't/0/0", "e.g/0/0", "\xC2\xBD/1/0", "2024/1/0", "3a/0/0"}));

  const BlockTier empty = build_tier("", {});
  // Empty text still has one sentence, an empty one, so a reader can count on a first sentence.
  // `sentence_starts` has one entry more than there are sentences: the tokens of sentence i run
  // from entry i up to entry i + 1.
  EXPECT_EQ(empty.sentences, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}}));
  EXPECT_TRUE(empty.tokens.empty());
  EXPECT_EQ(empty.sentence_starts, (std::vector<std::uint32_t>{0, 0}));
  // A token a given boundary cuts through stays one and belongs where it starts.
  const BlockTier given = build_tier("abc def", {{0, 5}, {5, 7}});
  // `def` covers 4 to 7 and the given boundary is at 5. It starts in the first sentence and so
  // belongs there, which leaves the second without tokens: the starts are 0, 2, 2.
  ASSERT_EQ(given.tokens.size(), 2u);
  EXPECT_EQ(given.sentence_of(1), 0u);
  EXPECT_EQ(given.sentence_starts, (std::vector<std::uint32_t>{0, 2, 2}));
}

TEST(TokenTier, TokensKeepTheirSpanAndClassAndFindTheirSentence) {
  struct Span {
    std::uint32_t start, end;
    std::uint8_t cls;
  };
  // The constructor takes an end and `end()` has to give the same one back. The spans include an
  // empty one, one whose end is the highest 32-bit value, and one of exactly `kMaxLength`, so
  // neither length nor class may spill into the other.
  for (const Span& c : std::vector<Span>{{0, 0, 0}, {3, 9, 1}, {7, 8, 2}, {0, 0, TierToken::kNone},
                                         {0xFFFFFFF0u, 0xFFFFFFFFu, 2}, {5, 5 + TierToken::kMaxLength, 1}}) {
    const TierToken k(c.start, c.end, c.cls);
    EXPECT_EQ(k.start, c.start);
    EXPECT_EQ(k.end(), c.end);
    EXPECT_EQ(k.cls(), c.cls);
  }
  // Sentences without tokens are passed over: token 0 is the second
  // sentence's, and the last one is empty.
  BlockTier t{{{0, 1}, {1, 5}, {5, 9}, {9, 9}}, {{1, 2, 0}, {3, 4, 0}, {6, 8, 0}}, {0, 0, 2, 3, 3}};
  // The starts 0, 0, 2, 3, 3 give sentence 0 no tokens, sentence 1 tokens 0 and 1, sentence 2
  // token 2 and sentence 3 none. Where starts are equal, the last of them is the one that holds
  // the token, so token 0 answers 1 and not 0.
  std::vector<std::uint32_t> of;
  for (std::size_t k = 0; k < t.tokens.size(); ++k) of.push_back(t.sentence_of(k));
  EXPECT_EQ(of, (std::vector<std::uint32_t>{1, 1, 2}));
  // A hand-made tier out of order still answers within its sentences.
  t.sentence_starts = {7, 1, 0};
  // The loop also runs past the three tokens. For starts that are out of order or too few, the
  // answer may be any existing sentence or `kNoSentence`, but never an index that would read
  // outside `sentences`.
  for (std::size_t k = 0; k < 9; ++k) {
    const std::uint32_t s = t.sentence_of(k);
    EXPECT_TRUE(s == BlockTier::kNoSentence || s < t.sentences.size()) << k;
  }
  t.sentence_starts.clear();
  EXPECT_EQ(t.sentence_of(0), BlockTier::kNoSentence);
}

// A kept tier reads back exactly what was set, whichever form its tokens
// take: four bytes while every token starts below 64 KiB and is shorter
// than 16 KiB, else eight; one token past either bound keeps the whole
// tier wide.
TEST(TokenTier, KeptTiersReadBackEveryTokenInEitherForm) {
  using Tokens = std::vector<TierToken>;
  // The bounds apply to start and length, not to the end: the token at 0xFFFF of length 0x3FFF
  // ends at 0x13FFE and is still narrow. Sixteen bits of start and fourteen of length leave two of
  // the thirty-two for the class. A start of 0x10000 or a length of 0x4000 is the first value too
  // large.
  const std::vector<Tokens> cases = {
      {},
      {{0, 5, 0}, {6, 9, 1}, {9, 10, 2}, {0, 0, TierToken::kNone}},
      {{0xFFFF, 0xFFFF + 0x3FFF, 2}, {0, 0x3FFF, 0}},             // both bounds, still narrow
      {{0, 5, 0}, {0x10000, 0x10003, 0}},                          // a start past 64 KiB
      {{1, 1 + 0x4000, 1}, {0x4001, 0x4002, 2}},                   // a token of 16 KiB
      {{9, 2, 1}, {0xFFFFFFF0u, 0xFFFFFFFFu, TierToken::kNone}},  // hand-made nonsense
  };
  TextModel m = assemble_blocks({ev::Paragraph{"one"}});
  // Each case overwrites the tier of the same block, so narrow and wide forms replace one another
  // in turn. `cut` alternates as well, to show that it is stored with the tier and not worked out
  // from it.
  for (std::size_t c = 0; c < cases.size(); ++c) {
    BlockTier t{{{0, 3}, {3, 7}}, cases[c], {0, 1, static_cast<std::uint32_t>(cases[c].size())}};
    t.cut = c % 2 == 1;
    m.set_tier(1, t);
    const TierView* v = m.tiers.find(1);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->tokens().size(), cases[c].size()) << c;
    std::size_t k = 0;
    for (const TierToken got : v->tokens()) {
      const TierToken& want = cases[c][k++];
      EXPECT_EQ(got.start, want.start) << c << " " << k;
      EXPECT_EQ(got.end(), want.end()) << c << " " << k;
      EXPECT_EQ(got.cls(), want.cls()) << c << " " << k;
    }
    EXPECT_EQ(std::vector(v->sentences().begin(), v->sentences().end()), t.sentences) << c;
    EXPECT_EQ(std::vector(v->sentence_starts().begin(), v->sentence_starts().end()), t.sentence_starts) << c;
    EXPECT_EQ(v->cut, t.cut) << c;
    // The index runs one past the last token, so the kept view and the tier it was made from have
    // to agree on that answer too.
    for (std::size_t i = 0; i < cases[c].size() + 1; ++i) EXPECT_EQ(v->sentence_of(i), t.sentence_of(i)) << c;
  }
  EXPECT_EQ(m.tiers.size(), 1u);  // set again, not added
}

// Tiers are laid in chunks and named by a chunk's number and a place in
// it: many small tiers, some too large for a chunk of their own size, and
// ones set again, each read back as it was set, the earlier ones included.
TEST(TokenTier, ManyTiersReadBackWhereverTheyAreLaid) {
  TierCache cache;
  const std::size_t blocks = 30000;
  // The round goes into the token count and into every token's end, so a tier left from the
  // earlier round cannot pass for the newer one. Block 101 has two tokens in round 0 and three in
  // round 1; a large tier keeps its count, but its ends move by one.
  const auto tier_of = [](std::size_t b, std::size_t round) {
    // Every 997th block a tier of some hundred kilobytes, past a chunk's quarter.
    const std::size_t tokens = b % 997 == 0 ? 30000 + b % 7 : (b + round) % 9;
    BlockTier t;
    t.sentences = {{0, static_cast<std::uint32_t>(tokens + round)}};
    for (std::size_t k = 0; k < tokens; ++k) {
      t.tokens.emplace_back(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k + 1 + round), 0);
    }
    t.sentence_starts = {0, static_cast<std::uint32_t>(tokens)};
    return t;
  };
  std::vector<int> round(blocks, -1);  // the round each block's tier was last set in
  // The step of 1 + b % 3 visits 0, 1, 3, 4, 6, 7 and so on, leaving out each block with b % 3 ==
  // 2. The second pass, in steps of 101, then sets some tiers again, such as block 202, and others
  // for the first time, such as block 101.
  for (std::size_t b = 0; b < blocks; b += 1 + b % 3) cache.set(b, tier_of(b, 0), blocks), round[b] = 0;
  for (std::size_t b = 0; b < blocks; b += 101) cache.set(b, tier_of(b, 1), blocks), round[b] = 1;
  for (std::size_t b = 0; b < blocks; ++b) {
    const TierView* v = cache.find(b);
    if (round[b] < 0) {
      EXPECT_EQ(v, nullptr) << b;
      continue;
    }
    ASSERT_NE(v, nullptr) << b;
    const BlockTier want = tier_of(b, static_cast<std::size_t>(round[b]));
    ASSERT_EQ(v->tokens().size(), want.tokens.size()) << b;
    EXPECT_EQ(std::vector(v->sentences().begin(), v->sentences().end()), want.sentences) << b;
    std::size_t k = 0;
    for (const TierToken got : v->tokens()) ASSERT_EQ(got.end(), want.tokens[k++].end()) << b << " " << k;
  }
}

TEST(TokenTier, HeadingsAndNotes) {
  TextModel m = assemble_blocks({ev::Heading{1, "Chapter One"}, ev::Paragraph{"p"},
                                 ev::NoteCall{0, 0, std::nullopt, "1"}, open_note(0, "1"), ev::Paragraph{"in note"},
                                 ev::Close{}, ev::Heading{1, "Blank"}, ev::Paragraph{"q"}});
  // Titles as a reader might leave them (assembly trims its own).
  m.blocks[1].set_title(std::string("  Chapter One  "));
  // The index of the second section depends on how many blocks the note takes, so it is found by
  // its title. That title becomes three characters of white space, which assembly would have
  // trimmed away.
  for (TextBlock& b : m.blocks) {
    if (b.kind == BlockKind::Section && b.title() && *b.title() == "Blank") b.set_title(std::string(" \t "));
  }
  m.drop_derived();
  segment_sentences(m, nullptr);
  ASSERT_TRUE(m.tier_mode);
  const TierView* h = m.tier(1);
  ASSERT_NE(h, nullptr);
  // The sentence leaves out the white space around the title: two leading spaces, then eleven
  // characters, so 2 to 13. A title of white space alone, further down, gets one empty sentence at
  // its end, 3 to 3, and no tokens.
  EXPECT_EQ(std::vector(h->sentences().begin(), h->sentences().end()), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 13}}));
  EXPECT_EQ(h->tokens().size(), 2u);
  std::uint64_t blank = 0, in_note = 0;
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    if (m.blocks[b].kind == BlockKind::Section && b != 1) blank = b;
    if (m.blocks[b].text() == "in note" && m.blocks[b].kind == BlockKind::Paragraph) in_note = b;
  }
  const TierView* w = m.tier(blank);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::vector(w->sentences().begin(), w->sentences().end()), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 3}}));
  EXPECT_TRUE(w->tokens().empty());
  EXPECT_EQ(m.sentence_text(blank, 0), std::optional<std::string>(""));
  EXPECT_EQ(m.sentence_text(blank, 1), std::nullopt);
  EXPECT_TRUE(m.has_tier(in_note));
  // The reading order of tiers: the heading, its paragraph, the note's.
  EXPECT_EQ(m.tier_blocks().front(), 1u);
  // Leaving notes out also takes away the tiers inside them, even though the model was segmented
  // before. Blocks outside the notes are not affected.
  m.omit_notes();
  EXPECT_FALSE(m.has_tier(in_note));
  EXPECT_TRUE(m.has_tier(2));  // the paragraph with the note call keeps its tier
  // Sentence numbers run over the document in reading order.
  EXPECT_EQ(lit(m.metadata(node_id::sentence(2, 0), "n")), "2");
}

TEST(TokenTier, TiersAreBuiltPerBlockOnFirstUse) {
  TextModel m = corpus("One two.\n\nThree four.\n\nFive.");
  EXPECT_TRUE(m.tiers.empty());
  // Asking for a paragraph's children needs its sentences, so this read builds the tier of block 2
  // and leaves those of blocks 1 and 3 unbuilt.
  const auto kids = m.children(2);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(m.tiers.size(), 1u);  // only the paragraph asked for
  const auto first = m.shared_tier(2);
  EXPECT_EQ(m.shared_tier(2).get(), first.get());  // shared, not rebuilt
  // `One two.` and `Three four.` give three tokens each, so `Five` is number 7. A number counts
  // everything before it in the document, which is why reading one costs the tiers of all blocks.
  EXPECT_EQ(lit(m.metadata(node_id::token(3, 0), "n")), "7");  // numbering builds every tier
  EXPECT_EQ(m.tiers.size(), 3u);
}

TEST(TokenTier, CapsAtTheIdSpaceAndSaysSo) {
  // One paragraph of 2^20 words: the last one does not fit.
  std::string words;
  words.reserve(2u << 20);
  // `<=` writes one word more than `kTierItemLimit`, at two bytes a word. The tier then holds
  // exactly the limit, and `cut` records that something was left out.
  for (std::uint32_t i = 0; i <= kTierItemLimit; ++i) words += "a ";
  TextModel m = corpus(words);
  const TierView* t = m.tier(1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tokens().size(), kTierItemLimit);
  EXPECT_TRUE(t->cut);
  // One word less fits whole.
  words.resize(words.size() - 2);
  TextModel fits = corpus(words);
  EXPECT_EQ(fits.tier(1)->tokens().size(), kTierItemLimit);
  EXPECT_FALSE(fits.tier(1)->cut);

  // Sentences are capped too: their ids never reach the block bits.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  // One sentence over the limit, each a single character wide. The text is one unbroken run of
  // letters, so `cut` can only come from the sentences here, not from the tokens.
  for (std::uint32_t i = 0; i <= kTierItemLimit; ++i) spans.emplace_back(i, i + 1);
  const std::string text(kTierItemLimit + 1, 'x');
  const BlockTier many = build_tier(text, spans);
  EXPECT_EQ(many.sentences.size(), kTierItemLimit);
  EXPECT_TRUE(many.cut);
  EXPECT_LE(many.tokens.size(), 1u);
}

TEST(Segmentation, TierModeWithoutGivenAnnotations) {
  TextModel m = from_plain("A b. C d.");
  auto bonds = list("b.\n");
  segment_sentences(m, bonds);
  EXPECT_TRUE(m.tier_mode);
  // The model shares the caller's list and does not copy it: the pointers are the same. The list
  // is also why `A b. C d.` stays one sentence.
  EXPECT_EQ(m.bonds.get(), bonds.get());
  EXPECT_TRUE(m.token_rows.empty());
  EXPECT_EQ(m.blocks.size(), 2u);  // no sentence blocks
  EXPECT_EQ(sentences(m, 1), std::vector<std::string>{"A b. C d."});
  // A second call materializes: blocks and rows.
  segment_sentences(m, nullptr);
  EXPECT_FALSE(m.token_rows.empty());
}

TEST(Segmentation, MaterializesGivenWordsAndSentences) {
  // A slash in `pos` separates the two tag sets: the part before it reads back as `upos`, the rest
  // as `xpos`.
  WordAnalysis punct;
  punct.pos = "PUNCT/$.";
  WordAnalysis ny;
  ny.lemma = "New York";
  ny.pos = "PROPN";
  ny.features = "Case=Nom,Number=Sing";
  ny.semantic = "place";
  ny.head = "w3";
  WordAnalysis alt;
  alt.lemma = "new";
  alt.pos = "ADJ";
  WordAnalysis odd;
  odd.features = "Case=Nom|Foreign";
  odd.head = "nobody";
  // Offsets count in the text as assembled, where the double space is already one: `is` stands at
  // 9 to 11 and the stop at 16 to 17. Words that were not given, such as `big`, are still found by
  // tokenizing the gaps. The sentence from 5 to 3 runs backwards and leaves no trace in the
  // result.
  TextModel m = assemble_blocks({ev::Heading{1, "Head Line"}, ev::Paragraph{"New York  is big . Then more"},
                                 ev::Word{0, 8, std::string("w1"), {ny, alt}}, ev::Word{9, 11, std::string("w3"), {odd}},
                                 ev::Word{16, 17, std::nullopt, {punct}}, ev::Sentence{0, 17, std::string("s1")},
                                 ev::Sentence{5, 3, std::nullopt}});
  segment_sentences(m, nullptr);
  EXPECT_FALSE(m.tier_mode);
  const std::string tree = test::dump(m);
  // Section 1: its heading sentence first; paragraph 2: sentence s1, then
  // the words past every given sentence join the last one.
  const auto section = m.child_list(1);
  ASSERT_GE(section.size(), 2u) << tree;
  const TextBlock& hs = m.blocks[section.front()];
  EXPECT_EQ(hs.kind, BlockKind::Sentence) << tree;
  EXPECT_EQ(hs.text(), "Head Line");
  EXPECT_EQ(hs.ord(), OptIndex(1));
  std::vector<std::string> forms;
  for (std::uint32_t r = 0; r < m.token_rows.size(); ++r) {
    // Each row reads form, sentence, position. Sentences and positions count from 1 and run on
    // through the document, so the paragraph goes on at sentence 2 and position 3 after the
    // heading's two words.
    forms.push_back(std::string(m.row_form(r)) + "@" + std::to_string(m.row_sentence(m.token_rows[r])) + "#" +
                    std::to_string(m.token_rows[r].position));
  }
  EXPECT_EQ(forms, (std::vector<std::string>{"Head@1#1", "Line@1#2", "New York@2#3", "is@2#4", "big@2#5", ".@2#6",
                                             "Then@2#7", "more@2#8"}))
      << tree;
  const auto row = [&](std::uint32_t r, std::string_view name) { return lit(m.property(node_id::row(r), name)); };
  EXPECT_EQ(row(2, "upos"), "\"PROPN\"");
  EXPECT_EQ(row(2, "feats"), "\"Case=Nom,Number=Sing\"");
  EXPECT_EQ(row(2, "Number"), "\"Sing\"");  // comma-separated pairs
  EXPECT_EQ(row(2, "sem"), "\"place\"");
  // The first analysis of a word supplies its properties; the second is kept only as `alt`, here
  // lemma and tag joined by a space.
  EXPECT_EQ(row(2, "alt"), "\"new ADJ\"");
  EXPECT_EQ(row(2, "id"), "\"w1\"");
  EXPECT_EQ(row(3, "feats"), "\"Case=Nom|Foreign\"");
  EXPECT_EQ(row(3, "Case"), "none");  // one piece without "=": no pairs
  EXPECT_EQ(row(5, "upos"), "\"PUNCT\"");
  EXPECT_EQ(row(5, "xpos"), "\"$.\"");
  // `Then` had no given id, so its position in the document stands in: row 6 counts from 0,
  // position 7 from 1.
  EXPECT_EQ(row(6, "id"), "\"7\"");
  // A head is stored as the index of its row, not as a position: `w3` is `is`, which is row 3 and
  // position 4.
  EXPECT_EQ(m.token_rows[2].head, OptSym(3u));  // w1's head is w3, in this unit
  EXPECT_FALSE(m.token_rows[3].head);           // an unknown head stays absent
  // The given sentence's id is on its block; words and sentences are consumed.
  const std::uint64_t s1 = m.token_rows[2].block;
  EXPECT_EQ(lit(m.property(s1, "sent_id")), "\"s1\"");
  EXPECT_TRUE(m.blocks[2].extra().links().given_words.empty());
  EXPECT_TRUE(m.blocks[2].extra().links().given_sentences.empty());
}

TEST(Segmentation, MaterializedEdgeCases) {
  // Without given words: a text of two sentences and a blank run.
  WordAnalysis none;
  // None of these ranges can be used: 99 to 100 lies past the fifteen bytes of the assembled text,
  // 1 to 2 is only the `n` of `One`, and the sentence ends at 30. The tokens are then those of the
  // bare text, but the paragraph is not cut after `two.`, where the rules would end a sentence.
  TextModel m = assemble_blocks({ev::Paragraph{"One  two. Three. "}, ev::Word{99, 100, std::nullopt, {none}},
                                 ev::Word{1, 2, std::nullopt, {none}}, ev::Sentence{1, 30, std::nullopt}});
  // Given offsets off the text or off character boundaries are not used.
  segment_sentences(m, nullptr);
  std::vector<std::string> texts;
  for (std::uint64_t c : m.child_list(1)) texts.emplace_back(m.blocks[c].text());
  EXPECT_EQ(texts, std::vector<std::string>{"One two. Three."});  // no usable given sentence: one range
  std::vector<std::string> forms;
  for (std::uint32_t r = 0; r < m.token_rows.size(); ++r) forms.emplace_back(m.row_form(r));
  EXPECT_EQ(forms, (std::vector<std::string>{"One", "two", ".", "Three", "."}));

  TextModel multi = assemble_blocks({ev::Paragraph{"d\xC3\xAD" "a x"}, ev::Word{0, 2, std::nullopt, {none}},
                                     ev::Sentence{0, 2, std::nullopt}});
  // The accented letter takes bytes 1 and 2, so the given word and sentence, both 0 to 2, end in
  // the middle of it. Using either would put half a character into a row or a block.
  segment_sentences(multi, nullptr);
  for (std::uint32_t r = 0; r < multi.token_rows.size(); ++r) EXPECT_TRUE(utf8::valid(multi.row_form(r)));
  for (const TextBlock& b : multi.blocks) EXPECT_TRUE(utf8::valid(b.text()));
  EXPECT_EQ(multi.row_form(0), "d\xC3\xAD" "a");
}

TEST(SpanMembers, BothModes) {
  const auto events = [] {
    return std::vector<BlockEvent>{ev::Paragraph{"alpha beta gamma"}, ev::Span{3, 10, "s", {}, {}},
                                   ev::Span{6, 16, "inner", {}, {}}, ev::Span{0, 0, "none", {}, {}}};
  };
  // Spans have no members until segmentation, since there are no tokens to point at before.
  // `alpha` is at 0 to 5, `beta` at 6 to 10 and `gamma` at 11 to 16. A token belongs to a span
  // that contains its start, so 3 to 10 holds `beta` alone, 6 to 16 holds `beta` and `gamma`, and
  // 0 to 0 holds nothing.
  TextModel tiered = assemble_blocks(events());
  for (const TextBlock& b : tiered.blocks) EXPECT_TRUE(b.extra().members.empty());
  segment_sentences(tiered, nullptr);
  std::vector<std::vector<std::uint64_t>> members;
  for (const TextBlock& b : tiered.blocks) {
    if (b.kind == BlockKind::Span) members.push_back(b.extra().members);
  }
  // 'alpha' starts before the range; 'beta' starts inside it and ends after.
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0], std::vector<std::uint64_t>{node_id::token(1, 1)});
  EXPECT_EQ(members[1], (std::vector<std::uint64_t>{node_id::token(1, 1), node_id::token(1, 2)}));
  EXPECT_TRUE(members[2].empty());

  TextModel rows = assemble_blocks(events());
  rows.token_rows.push_back(TokenRow{});  // any row: the model materializes
  rows.token_rows.clear();
  WordAnalysis a;
  // One given word is enough for segmentation to write rows, so the member is named by a row id
  // and not by a tier token. `beta` was not given, but as the second token it is row 1.
  TextModel given = assemble_blocks({ev::Paragraph{"alpha beta gamma"}, ev::Span{3, 10, "s", {}, {}},
                                     ev::Word{0, 5, std::nullopt, {a}}});
  segment_sentences(given, nullptr);
  std::vector<std::uint64_t> span_members;
  for (const TextBlock& b : given.blocks) {
    if (b.kind == BlockKind::Span) span_members = b.extra().members;
  }
  EXPECT_EQ(span_members, std::vector<std::uint64_t>{node_id::row(1)});
}

TEST(TierReads, TokenIndexWordTokensAndOffsets) {
  TextModel m = corpus("Stra\xC3\x9F" "e STRASSE. Ok.\n\nstrasse");
  // The match is on the lower-case form, so `STRASSE` and `strasse` are found but the spelling
  // with a sharp s is not. Depth counts from the node asked about: 3 from the root, 2 from the
  // paragraph.
  const auto found = m.descendants_where(0, "token", "lower", Value::of_text("strasse"));
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].node, node_id::token(1, 1));
  EXPECT_EQ((*found)[0].depth, 3u);  // token, sentence, paragraph, root
  EXPECT_EQ((*found)[1].node, node_id::token(2, 0));
  const auto below = m.descendants_where(2, "token", "lower", Value::of_text("strasse"));
  ASSERT_TRUE(below);
  ASSERT_EQ(below->size(), 1u);
  EXPECT_EQ(below->front().depth, 2u);
  EXPECT_EQ(m.descendants_where(0, "token", "lower", Value::of_text("stra\xC3\x9F" "e"))->size(), 1u);
  // An empty list and no list differ: here the lookup answers that nothing matches, while for
  // `a1`, for an empty value or from inside a sentence it gives no answer at all. Callers have to
  // tell the two apart.
  EXPECT_TRUE(m.descendants_where(0, "token", "lower", Value::of_text("absent"))->empty());
  EXPECT_FALSE(m.descendants_where(0, "token", "lower", Value::of_text("a1")));
  EXPECT_FALSE(m.descendants_where(0, "token", "lower", Value::of_text("")));
  EXPECT_FALSE(m.descendants_where(node_id::sentence(1, 0), "token", "lower", Value::of_text("ok")));

  std::vector<std::string> words;
  // Word tokens leave out punctuation, so index 2 is `Ok`, and `group` names the sentence that it
  // stands in.
  for (const WordToken& w : m.word_tokens()) words.push_back(w.text);
  EXPECT_EQ(words, (std::vector<std::string>{"Stra\xC3\x9F" "e", "STRASSE", "Ok", "strasse"}));
  EXPECT_EQ(m.word_tokens()[2].group, node_id::sentence(1, 1));

  TextModel dia = corpus("d\xC3\xAD" "a");
  // Converts bytes to characters: the word has four bytes but three characters, so its end at byte
  // 4 is offset 3.
  EXPECT_EQ(dia.char_offset(1, 4), 3u);
  EXPECT_EQ(dia.char_offset(1, 2), 0u);  // inside a character
  EXPECT_EQ(dia.span_text(1, 1, 2), "");  // off a boundary: empty, never a broken character
}

TEST(Segmentation, MaterializedAndTierModeCutAlike) {
  const std::string text = "Mr. Smith came. He left at 3.50 p.m.\n\nOne more, \xC2\xABquoted\xC2\xBB line! Done";
  // Runs with and without a list, because the bonds move sentence ends and both modes have to move
  // them alike. Both models start from the same `corpus` call, so only the second segmentation
  // sets them apart.
  for (const auto& bonds : {std::shared_ptr<const kombrisa::Bonds>(), list("Mr.\np.m.\n")}) {
    TextModel tiered = corpus(text, bonds);
    TextModel rows = corpus(text, bonds);
    segment_sentences(rows, bonds);  // already in tier mode: this call materializes
    ASSERT_FALSE(rows.token_rows.empty());
    std::vector<std::string> from_tiers, from_rows, tier_sentences, block_sentences;
    for (std::uint64_t b : tiered.tier_blocks()) {
      for (const TierToken& k : tiered.tier(b)->tokens()) {
        from_tiers.push_back(std::string(tiered.span_text(b, k.start, k.end())) + "@" + std::to_string(k.start));
      }
      for (const auto& s : sentences(tiered, b)) tier_sentences.push_back(s);
    }
    for (std::uint32_t r = 0; r < rows.token_rows.size(); ++r) {
      from_rows.push_back(std::string(rows.row_form(r)) + "@" + std::to_string(rows.token_rows[r].offset));
    }
    for (const TextBlock& b : rows.blocks) {
      // `derived` limits this to sentence blocks that segmentation made itself.
      if (b.kind == BlockKind::Sentence && b.derived) block_sentences.emplace_back(b.text());
    }
    EXPECT_EQ(from_rows, from_tiers);
    EXPECT_EQ(block_sentences, tier_sentences);
    // Token and sentence numbers agree too.
    EXPECT_EQ(lit(tiered.metadata(node_id::token(2, 2), "n")),
              lit(rows.metadata(node_id::row(static_cast<std::uint32_t>(from_tiers.size() - tiered.tier(2)->tokens().size() + 2)), "n")));
  }
}

TEST(Segmentation, WithListFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("tier-kobr-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The file lists only `vs.`; that `Mr.` holds as well comes from the `#!cldr en` line. Each
  // stream is a temporary that closes at the end of its statement, so the files are complete
  // before they are read.
  std::ofstream(dir / "mine.kobr") << "#!cldr en\nvs.\n";
  std::ofstream(dir / "bad.kobr") << "ok.\n/x\n";
  TextModel m = from_plain("Ask Mr. Smith vs. Jones. Done.");
  const std::vector<std::string> paths{(dir / "mine.kobr").string()};
  ASSERT_TRUE(segment_with_lists(m, paths));
  EXPECT_EQ(sentences(m, 1), (std::vector<std::string>{"Ask Mr. Smith vs. Jones.", "Done."}));
  TextModel bad = from_plain("x");
  const std::vector<std::string> broken{(dir / "bad.kobr").string()};
  const auto failed = segment_with_lists(bad, broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (dir / "bad.kobr").string() + ": line 2: unclosed /regex/");
  EXPECT_FALSE(bad.tier_mode);
  std::filesystem::remove_all(dir);
}

TEST(GivenSentences, MatchIgnoresWhiteSpaceOnly) {
  struct Case {
    std::string_view text, line;
    std::optional<std::size_t> end;
  };
  // The result is the byte offset in the text just after the match. In the first case it is 14
  // because the extra spaces are counted though not compared; in the last, two spaces and five
  // bytes of letters give 7, and the ` x` behind is left for the next line.
  const std::vector<Case> cases = {
      {"Hello  world .", "Hello world.", 14},
      {"Helloworld. Next", "Hello world.", 11},
      {"hello world.", "Hello world.", std::nullopt},
      {"Hello", "Hello world.", std::nullopt},
      {"  \xC3\xA9t\xC3\xA9 x", "\xC3\xA9 t\xC3\xA9", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(match_sentence_line(c.text, 0, c.line), c.end) << c.text;
}

TEST(GivenSentences, FileCutsTheTiers) {
  TextModel m = from_plain("One two. Three\n\nFour.  \n");
  // Blank lines and lines of spaces only shift the numbers.
  ASSERT_TRUE(apply_sentences_file(m, "\n  One two. Three  \r\n \nFour.\n"));
  ASSERT_TRUE(m.tier_mode);
  EXPECT_EQ(sentences(m, 1), (std::vector<std::string>{"One two. Three"}));
  EXPECT_EQ(sentences(m, 2), (std::vector<std::string>{"Four."}));
  EXPECT_EQ(tokens(m, 1).size(), 4u);
  // Lines may split what the rules would not.
  TextModel split = from_plain("One two three.");
  ASSERT_TRUE(apply_sentences_file(split, "One two\nthree."));
  EXPECT_EQ(sentences(split, 1), (std::vector<std::string>{"One two", "three."}));

  // Each failure names its line or block, and leaves the model as it was.
  const auto fails = [](std::string_view prose, std::string_view file, std::string want) {
    // `{1}` and `{2}` in the expected message stand for the paths of blocks 1 and 2, filled in
    // from the model so that the cases need not spell out how a path looks.
    TextModel f = from_plain(prose);
    want = [&] {
      for (std::size_t at; (at = want.find("{1}")) != std::string::npos;) want.replace(at, 3, f.node_path(1));
      for (std::size_t at; (at = want.find("{2}")) != std::string::npos;) want.replace(at, 3, f.node_path(2));
      return want;
    }();
    const auto r = apply_sentences_file(f, file);
    ASSERT_FALSE(r) << file;
    EXPECT_EQ(r.error(), want);
    EXPECT_FALSE(f.tier_mode) << file;
    EXPECT_TRUE(f.given_spans.empty()) << file;
  };
  fails("A b.\n\nC d.\n", "A b.\n\nC d.\nE.\n", "sentences line 4 (E.) has no text left to match");
  fails("A b.\n\nC d.\n", "A b.\n", "the sentences file ends before {2} is covered (at C d.)");
  fails("A b.\n\nC d.\n", "A b. C d.\n",
        "sentences line 1 does not match the text at {1} (A b. C d.): the text reads A b.");
  fails("Hello world.", "hello world.",
        "sentences line 1 does not match the text at {1} (hello world.): the text reads Hello world.");
  // The message quotes only the first 24 characters of the text, so a long paragraph does not
  // flood it.
  fails("Twenty-five characters and more.", "x",
        "sentences line 1 does not match the text at {1} (x): the text reads Twenty-five characters a");
  // CoNLL-U input arrives with token rows, and a sentences file cannot cut text whose tokens are
  // already fixed.
  TextModel rows = from_conllu_corpus("1\tHi\thi\tINTJ\t_\t_\t0\troot\t_\t_\n\n").value();
  ASSERT_FALSE(rows.token_rows.empty());
  const auto tokenized = apply_sentences_file(rows, "Hi");
  ASSERT_FALSE(tokenized);
  EXPECT_EQ(tokenized.error(), "the document is already tokenized");
}

TEST(Analysis, RefusesWhatItCannotLayOver) {
  TextModel empty = from_plain("");
  const auto none = align_analysis(empty, "1\tA\ta\tX\t_\t_\t0\troot\t_\t_\n\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the document has no prose to annotate");
  TextModel tiered = corpus("A.");
  // Tier mode alone counts as tokenized, even though no tier has been built at this point.
  const auto cut = align_analysis(tiered, "1\tA\ta\tX\t_\t_\t0\troot\t_\t_\n\n");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "the document is already tokenized");
  // Text after the last word is allowed; a unit without words gets no
  // sentence; the rows' offsets are relative to their unit.
  TextModel m = from_plain("Say  hi.\n\nNothing here.\n");
  ASSERT_TRUE(align_analysis(m, "1\tSay\tsay\tX\t_\t_\t0\troot\t_\t_\n2\thi\thi\tX\t_\t_\t1\tobj\t_\t_\n\n"));
  EXPECT_FALSE(m.tier_mode);
  ASSERT_EQ(m.token_rows.size(), 2u);
  // `hi` is at 4, not 5, because the offset counts the double space after `Say` as one.
  EXPECT_EQ(m.token_rows[1].offset, 4u);
  std::size_t sentence_blocks = 0;
  // The comparison adds 0 or 1 per block. The second paragraph received no words, so only the
  // first one has a sentence block.
  for (const auto& b : m.blocks) sentence_blocks += b.kind == BlockKind::Sentence;
  EXPECT_EQ(sentence_blocks, 1u);
  // A second analysis is refused.
  EXPECT_FALSE(align_analysis(m, "1\tSay\tsay\tX\t_\t_\t0\troot\t_\t_\n\n"));
}

}  // namespace
}  // namespace vesko::text
