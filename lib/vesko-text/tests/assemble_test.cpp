/*
 * Checks how a list of block events becomes a tree of blocks, and how blocks store their texts,
 * child lists and rarer fields. Events go through assemble_blocks or through an Assembler driven
 * by hand; the model is then compared with a dumped tree, with a model built another way, or with
 * plain vectors and values changed in step with it. The cases of event_cases serve two tests, so a
 * case added there is also checked with gathered texts. Several checks compare addresses instead
 * of contents, because they ask whether a text is held once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "vesko-text/src/text_model.hpp"
#include "vesko-text/tests/tree_dump.hpp"

namespace vesko::text {
namespace {

using test::dump;

// One event list with the dump it must give. The events are moved out when the case runs, while
// the name and the tree stay for the failure message and the comparison.
struct TreeCase {
  const char* what;
  std::vector<BlockEvent> events;
  std::string tree;
};

// Opens an ordered list without a title; the argument is the number its first item takes.
ev::Open open_list(std::uint64_t start) { return ev::Open{std::nullopt, ev::OrderedList{start}}; }
// Opens a note body. In the trees below kind 0 is dumped as a footnote and kind 1 as an endnote,
// and the label becomes the body's onym.
ev::Open assemble_note(std::uint8_t kind, std::string label) { return ev::Open{std::nullopt, ev::Note{kind, 0, std::move(label)}}; }

// In the expected dumps two blanks of indent stand for one level, a quoted string is the block's
// whole text and is left out when empty, and "@0-5" is a range in the host's text. Numbers after
// "body=" and "to=" are block numbers: the root is 0 and blocks count up in the order they are
// made.
std::vector<TreeCase> event_cases() {
  std::vector<TreeCase> cases;
  cases.push_back({"nothing", {}, ""});
  // The last two bytes are a no-break space in UTF-8, so the blank test must know white space
  // beyond ASCII.
  cases.push_back({"a blank paragraph makes no block", {ev::Paragraph{" \t\n\xC2\xA0"}}, ""});
  // "B" goes into "A" and "x" into "B"; the second level-1 heading closes both sections and starts
  // a new one at the top. A section's text begins with its title, which is why "A" reads as title,
  // "B" and "x" on three lines.
  cases.push_back({"headings 1, 2, 1: the second level-1 closes the level-2",
                   {ev::Heading{1, "A"}, ev::Heading{2, "B"}, ev::Paragraph{"x"}, ev::Heading{1, "C"}},
                   "section \"A\nB\nx\" title=A level=1\n"
                   "  section \"B\nx\" title=B level=2\n"
                   "    paragraph \"x\"\n"
                   "section \"C\" title=C level=1\n"});
  // Levels need not start at 1. "b" closes "a1" and "a", and "c", though of a higher rank than
  // both earlier sections, stands beside them because nothing encloses it.
  cases.push_back({"a heading of the top section's level replaces it as a sibling",
                   {ev::Heading{2, "a"}, ev::Heading{3, "a1"}, ev::Heading{2, "b"}, ev::Heading{1, "c"}},
                   "section \"a\na1\" title=a level=2\n"
                   "  section \"a1\" title=a1 level=3\n"
                   "section \"b\" title=b level=2\n"
                   "section \"c\" title=c level=1\n"});
  // The title is trimmed to nothing but still counts as set, shown by "title=" in the dump. It
  // adds no line to the section's text, which is just "p".
  cases.push_back({"an empty heading keeps an empty title",
                   {ev::Heading{2, "  "}, ev::Paragraph{"p"}},
                   "section \"p\" title= level=2\n  paragraph \"p\"\n"});
  // The heading makes no section inside the quotation. The span that follows it takes "hello" from
  // the first paragraph, which shows that the paragraph inside the quotation did not become the
  // block that later spans attach to. The closing attribution is trimmed and joins the quotation's
  // text.
  cases.push_back({"a heading in a blockquote is its paragraph; spans stay on the last block",
                   {ev::Paragraph{"hello there"}, ev::Open{std::nullopt, ev::Blockquote{}}, ev::Heading{1, "Inner"},
                    ev::Span{0, 5, "em", {}, {}}, ev::Close{std::string(" said  ")}},
                   "paragraph \"hello there\"\n"
                   "  span:em \"hello\" @0-5\n"
                   "blockquote \"Inner\nsaid\" by=said\n"
                   "  paragraph \"Inner\"\n"});
  // The paragraph is block 1, the call 2 and the body 3, hence "body=3". The call comes before its
  // body, so calls can be matched only after the bodies are known, and its label " 1 " is trimmed
  // before the comparison.
  cases.push_back({"an empty note body; its call resolves",
                   {ev::Paragraph{"see"}, ev::NoteCall{0, 0, std::nullopt, " 1 "}, assemble_note(0, "1"), ev::Close{}},
                   "paragraph \"see\"\n"
                   "  footnote onym=1 body=3 deixis\n"
                   "footnote onym=1\n"});
  // Unlike the paragraph in the quotation above, one inside a note does take what follows it.
  cases.push_back({"an anchor after a paragraph inside a note hangs under that paragraph",
                   {assemble_note(0, "n"), ev::Paragraph{"inside"}, ev::Anchor{"a1"}, ev::Close{}},
                   "footnote \"inside\" onym=n\n"
                   "  paragraph \"inside\"\n"
                   "    anchor onym=a1\n"});
  // The calls are blocks 2 to 4 and the bodies 5 to 7. The label "x" goes to body 5, the earlier
  // of two. Kind 255 accepts a body of either kind here, finds endnote 7 and is dumped as an
  // endnote itself. A call with an empty label finds nothing and dangles.
  cases.push_back({"two bodies of one kind and label: calls go to the first; any kind finds an endnote",
                   {ev::Paragraph{"p"}, ev::NoteCall{0, 0, 1u, "x"}, ev::NoteCall{255, 0, std::nullopt, "e"},
                    ev::NoteCall{1, 0, std::nullopt, ""}, assemble_note(0, "x"), ev::Text{"first"}, ev::Close{},
                    assemble_note(0, "x"), ev::Text{"second"}, ev::Close{}, assemble_note(1, "e"), ev::Text{"end"}, ev::Close{}},
                   "paragraph \"p\"\n"
                   "  footnote onym=x @1-1 body=5 deixis\n"
                   "  endnote onym=e body=7 deixis\n"
                   "  endnote deixis dangling\n"
                   "footnote \"first\" onym=x\n"
                   "footnote \"second\" onym=x\n"
                   "endnote \"end\" onym=e\n"});
  // The footnote call for "e" dangles although an endnote "e" exists: a call of a stated kind
  // looks among bodies of that kind. The two endnote calls share body 6.
  cases.push_back({"calls that find no body keep their labels, as do those that find one",
                   {ev::Paragraph{"p"}, ev::NoteCall{0, 0, std::nullopt, "lost"}, ev::NoteCall{0, 0, std::nullopt, "e"},
                    ev::NoteCall{1, 0, std::nullopt, "e"}, ev::NoteCall{1, 0, std::nullopt, "e"}, assemble_note(1, "e"),
                    ev::Text{"end"}, ev::Close{}},
                   "paragraph \"p\"\n"
                   "  footnote onym=lost deixis dangling\n"
                   "  footnote onym=e deixis dangling\n"
                   "  endnote onym=e body=6 deixis\n"
                   "  endnote onym=e body=6 deixis\n"
                   "endnote \"end\" onym=e\n"});
  // The label "Label" joins the third item's text as "Label: c" but does not disturb the count, so
  // that item is still number 7.
  cases.push_back({"an ordered list from 5 numbers its items 5, 6, 7 and labels nothing",
                   {open_list(5), ev::Open{std::nullopt, ev::Item{}}, ev::Text{"a"}, ev::Close{},
                    ev::Open{std::nullopt, ev::Item{}}, ev::Text{"b"}, ev::Close{},
                    ev::Open{std::string("Label"), ev::Item{}}, ev::Text{"c"}, ev::Close{}, ev::Close{}},
                   "ordered-list \"a\nb\nLabel: c\"\n"
                   "  ordered-item \"a\" ord=5\n"
                   "  ordered-item \"b\" ord=6\n"
                   "  ordered-item \"Label: c\" title=Label ord=7\n"});
  // Ranges are half-open byte ranges. The search for a home must go back past "two" (11-15) and
  // past the hidden span, which sits at 16-16, to find "one" (0-10) for 2-5. "deeper" (3-4) then
  // goes down two levels, through "one" into "in-one".
  cases.push_back({"a span inside an earlier sibling's range nests there, past the later siblings and a hidden one",
                   {ev::Paragraph{"abcdefghijklmnop"}, ev::Span{0, 10, "one", {}, {}}, ev::Span{11, 15, "two", {}, {}},
                    ev::HiddenSpan{"h", "x", {}, {}}, ev::Span{2, 5, "in-one", {}, {}},
                    ev::Span{12, 14, "in-two", {}, {}}, ev::Span{3, 4, "deeper", {}, {}}},
                   "paragraph \"abcdefghijklmnop\"\n"
                   "  span:one \"abcdefghij\" @0-10\n"
                   "    span:in-one \"cde\" @2-5\n"
                   "      span:deeper \"d\" @3-4\n"
                   "  span:two \"lmno\" @11-15\n"
                   "    span:in-two \"mn\" @12-14\n"
                   "  span:h \"x\" @16-16 #hidden\n"});
  // The outer list resumes at 4 after the inner list has counted its own 1; the table's rows count
  // from 1 and the last list from 10. One counter shared between lists would break each of these.
  cases.push_back({"items are numbered in each list, a nested list and a table's rows apart",
                   {open_list(3), ev::Open{std::nullopt, ev::Item{}}, ev::Text{"a"}, open_list(1),
                    ev::Open{std::nullopt, ev::Item{}}, ev::Text{"a1"}, ev::Close{}, ev::Close{}, ev::Close{},
                    ev::Open{std::nullopt, ev::Item{}}, ev::Text{"b"}, ev::Close{}, ev::Close{},
                    ev::Table{std::nullopt, std::nullopt, {{Cell{"r1", std::nullopt}}, {Cell{"r2", std::nullopt}}}},
                    open_list(10), ev::Open{std::nullopt, ev::Item{}}, ev::Text{"c"}, ev::Close{}, ev::Close{}},
                   "ordered-list \"a\na1\nb\"\n"
                   "  ordered-item \"a\na1\" ord=3\n"
                   "    ordered-list \"a1\"\n"
                   "      ordered-item \"a1\" ord=1\n"
                   "  ordered-item \"b\" ord=4\n"
                   "ordered-list \"r1\nr2\" tabula\n"
                   "  ordered-item \"r1\" ord=1 row\n"
                   "    unordered-list \"r1\"\n"
                   "      unordered-item \"r1\" cell\n"
                   "  ordered-item \"r2\" ord=2 row\n"
                   "    unordered-list \"r2\"\n"
                   "      unordered-item \"r2\" cell\n"
                   "ordered-list \"c\"\n"
                   "  ordered-item \"c\" ord=10\n"});
  // Span "b" has the very range of "a" and becomes its sibling. Span "c" (1-3) would fit in either
  // and goes into "b", the later one. The empty span at 2-2 is strictly inside "c".
  cases.push_back({"a span with an equal range is a sibling, one strictly inside a child",
                   {ev::Paragraph{"abcdef"}, ev::Span{0, 4, "a", {}, {}}, ev::Span{0, 4, "b", {}, {}},
                    ev::Span{1, 3, "c", {}, {}}, ev::Span{2, 2, "d", {}, {}}},
                   "paragraph \"abcdef\"\n"
                   "  span:a \"abcd\" @0-4\n"
                   "  span:b \"abcd\" @0-4\n"
                   "    span:c \"bc\" @1-3\n"
                   "      span:d @2-2\n"});
  // The text is four bytes long, with a two-byte character at 1 and 2. Range 1-2 cuts that
  // character, 3-9 runs past the end and 3-1 runs backwards: each keeps its range and has no text.
  // "back" goes under "past" because 3 is not below 3 and 1 is not above 9. Range 1-3 covers the
  // whole character.
  cases.push_back({"spans before any block are dropped; bad offsets give empty texts and nest by the plain containment test",
                   {ev::Span{0, 1, "x", {}, {}}, ev::Paragraph{"d\xC3\xAD" "a"}, ev::Span{1, 2, "cut", {}, {}},
                    ev::Span{3, 9, "past", {}, {}}, ev::Span{3, 1, "back", {}, {}}, ev::Span{1, 3, "whole", {}, {}}},
                   "paragraph \"d\xC3\xAD" "a\"\n"
                   "  span:cut @1-2\n"
                   "  span:past @3-9\n"
                   "    span:back @3-1\n"
                   "  span:whole \"\xC3\xAD" "\" @1-3\n"});
  // Inner white space is collapsed to single blanks, and the empty range lies at the host's
  // length, here 2-2.
  cases.push_back({"a hidden span sits at the end of its host with the trait hidden",
                   {ev::Paragraph{"ab"}, ev::HiddenSpan{"gloss", " x  y ", {"t"}, {{"k", "v"}}}},
                   "paragraph \"ab\"\n  span:gloss \"x y\" @2-2 k:v #t #hidden\n"});
  // Offset 2 falls inside the span 0-4, so that milestone goes under it. The largest 32-bit value
  // asks for the end of the host, which is 6 and outside the span.
  cases.push_back({"milestones nest into spans and default to the end of the host",
                   {ev::Paragraph{"abcdef"}, ev::Span{0, 4, "s", {}, {}}, ev::Milestone{2, "page", "12"},
                    ev::Milestone{0xFFFFFFFFu, "page", "13"}},
                   "paragraph \"abcdef\"\n"
                   "  span:s \"abcd\" @0-4\n"
                   "    milestone @2-2 scheme:page value:12\n"
                   "  milestone @6-6 scheme:page value:13\n"});
  // The section is block 1, hence "to=1". With a first value of 1 the target is looked up and
  // dangles if nothing carries the name; with 0 it is kept as given and never marked.
  cases.push_back({"refs: '#intro' resolves, an external one is left alone, a missing one dangles",
                   {ev::Heading{1, "Intro"}, ev::Id{"intro"}, ev::Paragraph{"see"}, ev::Ref{1, std::nullopt, "#intro"},
                    ev::Ref{0, std::string("site"), "http://x/"}, ev::Ref{1, std::string("gone"), "nowhere"}},
                   "section \"Intro\nsee\" title=Intro onym=intro level=1\n"
                   "  paragraph \"see\"\n"
                   "    ref target=#intro to=1\n"
                   "    ref \"site\" target=http://x/\n"
                   "    ref \"gone\" target=nowhere dangling\n"});
  // The entry already has the onym "k1", so the later Id becomes an anchor of its own. The
  // citation of "other" still dangles although that anchor bears the name, because an anchor is no
  // bibliography entry. Attributes with an empty name or a blank value are dropped.
  cases.push_back({"citations find bibliography entries only; Id on a block with an onym adds an anchor at the attach point",
                   {ev::Bib{std::string(" book "), " k1 ", "Some  book", {{" author ", " A  B "}, {"", "x"}, {"y", " "}}},
                    ev::Id{"other"}, ev::Paragraph{"as said"}, ev::Cit{std::string(" p. 4 "), "k1"}, ev::Cit{std::nullopt, "other"}},
                   "bib \"Some book\" onym=k1 author:A B\n"
                   "anchor onym=other\n"
                   "paragraph \"as said\"\n"
                   "  cit target=k1 to=1\n"
                   "  cit target=other dangling\n"});
  // Lines are numbered through the whole verse, not afresh in each strophe, and the blank line
  // takes no number: "four" is 4 after "three" at 3. White space is cut at a line's end but kept
  // at its start. In the verse's text an empty line stands between strophes.
  cases.push_back({"verse: strophes and lines numbered, blank lines skipped, text joined",
                   {ev::Verse{std::string("Title"), std::string("Poet"), {{"one  ", "  two"}, {"three", "   ", "four", "five"}}}},
                   "verse \"Title\none\n  two\n\nthree\nfour\nfive\nPoet\" title=Title by=Poet\n"
                   "  strophe \"one\n  two\" ord=1\n"
                   "    stichos \"one\" ord=1\n"
                   "    stichos \"  two\" ord=2\n"
                   "  strophe \"three\nfour\nfive\" ord=2\n"
                   "    stichos \"three\" ord=3\n"
                   "    stichos \"four\" ord=4\n"
                   "    stichos \"five\" ord=5\n"});
  // A cell's text is its own, its column's name its title; the header's
  // names are the table's own text.
  // An empty cell and one missing at a row's end are cells of their columns.
  cases.push_back({"tables lower to lists; an empty or missing cell is a cell of its column",
                   {ev::Table{std::string("Cities"), std::vector<std::string>{"name", "city"},
                              {{Cell{"", std::nullopt}, Cell{"Paris", std::nullopt}}, {Cell{"Ann", std::string("who")}}}}},
                   "ordered-list \"Cities\nname\ncity\nParis\nAnn\" title=Cities tabula\n"
                   "  ordered-item \"Paris\" ord=1 row\n"
                   "    unordered-list \"Paris\"\n"
                   "      unordered-item title=name cell\n"
                   "      unordered-item \"Paris\" title=city cell\n"
                   "  ordered-item \"Ann\" ord=2 row\n"
                   "    unordered-list \"Ann\"\n"
                   "      unordered-item \"Ann\" title=who cell\n"
                   "      unordered-item title=city cell\n"});
  // Two texts in one container are joined by a blank. The second Close matches nothing and is
  // passed over, and an empty text makes no block.
  cases.push_back({"text outside containers becomes paragraphs; inside, the container's own text",
                   {ev::Text{" a "}, ev::Open{std::nullopt, ev::UnorderedList{}}, ev::Text{"b"}, ev::Text{"c"},
                    ev::Close{}, ev::Close{}, ev::Text{""}},
                   "paragraph \"a\"\n"
                   "unordered-list \"b c\"\n"});
  // The onym is the lemma when one is given and the title otherwise. The span 0-2 directly after
  // the entry opens is read from "Word", so an entry's title can carry spans before it has any
  // text.
  cases.push_back({"entries and senses: lemma or title as onym, spans on the entry's title",
                   {ev::Open{std::string("Word"), ev::Entry{2u, std::nullopt}}, ev::Span{0, 2, "hw", {}, {}},
                    ev::Open{std::nullopt, ev::Sense{1u}}, ev::Text{"meaning"}, ev::Close{}, ev::Close{},
                    ev::Open{std::string("T"), ev::Entry{std::nullopt, std::string(" lem ")}}, ev::Close{}},
                   "entry \"Word\nmeaning\" title=Word onym=Word ord=2\n"
                   "  span:hw \"Wo\" @0-2\n"
                   "  sense \"meaning\" ord=1\n"
                   "entry \"T\" title=T onym=lem\n"});
  // Attributes and traits fall on the block made last, here the first speech, and a trait given
  // twice is kept once. A speech with a blank speaker and text makes no block. The code of a
  // verbatim block keeps its leading blanks and its newline, and an empty language is not shown.
  cases.push_back({"speech, dialogue lines, characters, attributes and traits",
                   {ev::Character{"ham", " Hamlet ", "a prince", {"lead"}}, ev::Speech{true, "HAMLET", "To be"},
                    ev::Attributes{{{"prosopon", "ham"}}}, ev::Traits{{"x", "x", "y"}}, ev::Speech{false, "", "  "},
                    ev::DialogueLine{"Hi", {"quoted"}, {{"k", "v"}}}, ev::Verbatim{std::string(""), "  code\n"}},
                   "character \"Hamlet\na prince\" title=Hamlet onym=ham #lead\n"
                   "dialogue \"To be\" title=HAMLET prosopon:ham #x #y\n"
                   "dialogue-line \"Hi\" k:v #quoted\n"
                   "verbatim \"  code\n\"\n"});
  // A mark with nothing before the bar still makes a block, only without an onym. The Close at the
  // head of the list has nothing to close and changes nothing.
  cases.push_back({"index marks keep the term before the bar; unpaired closes are ignored",
                   {ev::Close{}, ev::Paragraph{"p"}, ev::IndexMark{" Rome | city "}, ev::IndexMark{"|x"}},
                   "paragraph \"p\"\n  index-mark onym=Rome\n  index-mark\n"});
  return cases;
}

// The cases are taken by plain reference because the events are moved out of them; the name and
// the tree are read afterwards.
TEST(Assemble, EventListsBuildTheseTrees) {
  for (TreeCase& c : event_cases()) {
    const TextModel m = assemble_blocks(std::move(c.events));
    EXPECT_EQ(dump(m), c.tree) << c.what;
    // A parent's number is below its child's in these models, since a block is appended after the
    // block it hangs under. The loop starts at 1 because the root has no parent.
    for (std::uint64_t b = 1; b < m.blocks.size(); ++b) {
      ASSERT_TRUE(m.blocks[b].parent) << c.what;
      EXPECT_LT(*m.blocks[b].parent, b) << c.what;
    }
  }
}

// The paragraph is 1, the calls 2 and 3, the note body 4 with its paragraph 5, the section 6 and
// the references 7 and 8. The targets "s" and "##s" both reach section 6, so leading number signs
// do not count in the lookup.
TEST(Assemble, NoteCallsAndReferrersAreListedOnTheirTargets) {
  TextModel m = assemble_blocks({ev::Paragraph{"p"}, ev::NoteCall{0, 0, std::nullopt, "n"},
                                 ev::NoteCall{0, 0, std::nullopt, "n"}, assemble_note(0, "n"), ev::Paragraph{"body"},
                                 ev::Close{}, ev::Heading{1, "S"}, ev::Id{"s"}, ev::Ref{1, std::nullopt, "s"},
                                 ev::Ref{1, std::nullopt, "##s"}});
  EXPECT_EQ(m.note_calls(4), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(m.blocks[6].extra().links().referrers, (std::vector<std::uint64_t>{7, 8}));
  EXPECT_EQ(m.find_id("s"), 6u);
  // Notes and references are not identifiers.
  EXPECT_FALSE(m.find_id("n").has_value());
}

// The first Word event comes before any block and leaves no trace. The word at 2-3 arrives while
// the quotation is open and still joins the paragraph, which therefore has two words and the
// quotation none.
TEST(Assemble, GivenWordsAndSentencesGoToTheLastBlock) {
  WordAnalysis analysis;
  analysis.lemma = "a";
  TextModel m = assemble_blocks({ev::Word{0, 1, std::nullopt, {}}, ev::Paragraph{"a b"},
                                 ev::Word{0, 1, std::string("w1"), {analysis}},
                                 ev::Sentence{0, 3, std::string("s1")}, ev::Open{std::nullopt, ev::Blockquote{}},
                                 ev::Word{2, 3, std::nullopt, {}}, ev::Close{}});
  const BlockExtra::Links& p = m.blocks[1].extra().links();
  ASSERT_EQ(p.given_words.size(), 2u);  // the blockquote never became the last block
  EXPECT_EQ(p.given_words[0].id, std::optional<std::string>("w1"));
  EXPECT_EQ(p.given_words[0].analyses.at(0).lemma, std::optional<std::string>("a"));
  EXPECT_EQ(p.given_words[1].start, 2u);
  ASSERT_EQ(p.given_sentences.size(), 1u);
  EXPECT_EQ(p.given_sentences[0].end, 3u);
  EXPECT_TRUE(m.blocks[2].extra().links().given_words.empty());
}

TEST(Assemble, APlainParagraphStoresItsTextOnce) {
  TextModel m = assemble_blocks({ev::Paragraph{"some words here"}});
  const TextBlock& p = m.blocks[1];
  EXPECT_EQ(p.text(), "some words here");
  // Comparing addresses is the point: equal contents would also pass if the text were stored
  // twice.
  EXPECT_EQ(p.text().data(), p.own_text().data());
  EXPECT_EQ(m.blocks[0].text(), "some words here");
}

// The root's text is laid out once, and the texts of the section, the list, the item and the
// quotations are stretches of it. The loop checks each block against its direct parent, so nested
// stretches are covered step by step up to the root.
TEST(Assemble, ContainerTextsAreViewsIntoTheirParentsText) {
  TextModel m = assemble_blocks({ev::Heading{1, "A"}, ev::Paragraph{"one"},
                                 ev::Open{std::nullopt, ev::UnorderedList{}}, ev::Open{std::string("k"), ev::Item{}},
                                 ev::Paragraph{"two"}, ev::Close{}, ev::Close{},
                                 ev::Open{std::nullopt, ev::Blockquote{}}, ev::Paragraph{"three"},
                                 ev::Close{std::string("someone")}, ev::Heading{2, "B"}, ev::Paragraph{"four"}});
  EXPECT_EQ(m.blocks[0].text(), "A\none\nk: two\nthree\nsomeone\nB\nfour");
  for (std::uint64_t b = 1; b < m.blocks.size(); ++b) {
    const TextBlock& x = m.blocks[b];
    // Both ends have to lie in the parent's text; a correct start with a wrong length would pass a
    // test of the start alone.
    const std::string_view whole = m.blocks[*x.parent].text();
    ASSERT_FALSE(x.text().empty()) << b;
    if (x.text().data() == x.own_text().data()) continue;  // a paragraph's text is its own
    // A composed text is stored once: inside its parent's.
    EXPECT_GE(x.text().data(), whole.data()) << b;
    EXPECT_LE(x.text().data() + x.text().size(), whole.data() + whole.size()) << b;
  }
}

// After composition the first paragraph's own text is a view into the root's text. Appending to it
// must first make a copy, or the root's text would change underneath. The root keeps its former
// text until compose_texts runs again and picks up both changes.
TEST(Assemble, AnOwnTextLentToItsParentsTextIsCopiedBeforeItChanges) {
  const std::string one = "the first paragraph, long enough to be held apart";
  const std::string two = "the second paragraph, as long as the first";
  TextModel m = assemble_blocks({ev::Paragraph{one}, ev::Paragraph{two}});
  const std::string_view whole = m.blocks[0].text();
  ASSERT_EQ(whole, one + "\n" + two);
  OwnText& own = m.blocks[1].own_text();
  EXPECT_EQ(own.data(), whole.data());  // stored once, inside the parent's text
  own += " more";
  EXPECT_EQ(own, one + " more");
  EXPECT_EQ(m.blocks[0].text(), one + "\n" + two);
  // Replaced whole where the other paragraph was appended to, so both ways of changing a lent text
  // go through the second composition.
  m.blocks[2].own_text() = "three";
  compose_texts(m);
  EXPECT_EQ(m.blocks[0].text(), one + " more\nthree");
  EXPECT_EQ(m.blocks[1].text(), one + " more");
}

// The address is noted before the move; finding it again shows that the string's buffer was taken
// over and the 10000 bytes were not copied. The copy further down must have storage of its own,
// which the last line checks by a differing address.
TEST(Assemble, ALongOwnTextMovesInWithoutACopy) {
  std::string long_text(10000, 'a');
  const char* at = long_text.data();
  OwnText own;
  own = std::move(long_text);
  EXPECT_EQ(own.data(), at);
  own += "b";
  EXPECT_EQ(own.size(), 10001u);
  EXPECT_TRUE(own.ends_with("ab"));
  const OwnText copy = own;
  EXPECT_EQ(copy, own.view());
  EXPECT_NE(copy.data(), own.data());
}

// A step of 1 passes through each length from 1 to 200, while a step of 40 jumps from nothing to
// 40 and on to 200, so a boundary is met both exactly and in one leap.
TEST(Assemble, OwnTextsGrowAcrossEveryStorageBoundary) {
  // Appended a piece at a time and set whole, through the sizes where a text
  // leaves its place in the block, and past a lent view.
  for (const std::size_t step : {1u, 3u, 7u, 13u, 40u}) {
    OwnText own;
    std::string want;
    for (std::size_t i = 0; want.size() < 200; ++i) {
      const std::string piece(step, static_cast<char>('a' + i % 26));
      own += piece;
      want += piece;
      ASSERT_EQ(own, want) << step;
      // The same contents are also set in one go on a fresh object and then moved, so growing,
      // setting and moving are compared at each length reached.
      OwnText set;
      set = std::string_view(want);
      ASSERT_EQ(set, want) << step;
      OwnText moved = std::move(set);
      ASSERT_EQ(moved, want) << step;
    }
    const std::string heap = want + want;
    // Only a pointer is handed over; the length stays what it was. The string at that address
    // begins with the same text, so the contents read the same from the new place. Appending then
    // has to leave that string alone and give the text storage of its own.
    own.lend(heap.data());
    ASSERT_EQ(own.data(), heap.data());
    own += "z";
    EXPECT_EQ(own, want + "z");
    EXPECT_NE(own.data(), heap.data());
  }
}

TEST(Assemble, ChildListsReadAsVectorsThroughEveryChange) {
  // One block's list is changed the same way as a vector, by hand and by
  // blocks added under it, while blocks added under many other parents lay
  // every list out again; each list reads as its vector throughout.
  struct Change {
    const char* name;
    void (*apply)(TextModel&, std::vector<std::vector<std::uint64_t>>&);
  };
  // Block 1, the first child of the root, is the one whose list the hand-made changes edit.
  static constexpr std::uint64_t kX = 1;
  const std::vector<Change> changes = {
      {"add", [](TextModel& m, std::vector<std::vector<std::uint64_t>>& v) {
         // Each added block also gets an empty list of its own in the vectors. That keeps their
         // count equal to the number of blocks, which is asserted in each round.
         v[kX].push_back(m.add_block(BlockKind::Paragraph, kX));
         v.emplace_back();
       }},
      {"push", [](TextModel& m, std::vector<std::vector<std::uint64_t>>& v) {
         // The number written need not belong to an existing block. The lists are only read back
         // here, not walked as a tree, so distinct values serve better than real ones.
         m.edit_children(kX).push_back(static_cast<std::uint32_t>(v[kX].size() * 7 + 1));
         v[kX].push_back(v[kX].size() * 7 + 1);
       }},
      {"push zero", [](TextModel& m, std::vector<std::vector<std::uint64_t>>& v) {
         // Zero has to be stored and read back like another entry and not be taken for a missing
         // child.
         m.edit_children(kX).push_back(0);
         v[kX].push_back(0);
       }},
      {"insert first", [](TextModel& m, std::vector<std::vector<std::uint64_t>>& v) {
         auto& c = m.edit_children(kX);
         c.insert(c.begin(), 99);
         v[kX].insert(v[kX].begin(), 99);
       }},
      {"pop", [](TextModel& m, std::vector<std::vector<std::uint64_t>>& v) {
         // Taking from an empty vector is undefined, so the change does nothing on an empty list,
         // on both sides alike.
         if (v[kX].empty()) return;
         m.edit_children(kX).pop_back();
         v[kX].pop_back();
       }},
      {"erase first", [](TextModel& m, std::vector<std::vector<std::uint64_t>>& v) {
         if (v[kX].empty()) return;
         auto& c = m.edit_children(kX);
         c.erase(c.begin());
         v[kX].erase(v[kX].begin());
       }},
      {"clear", [](TextModel& m, std::vector<std::vector<std::uint64_t>>& v) {
         m.edit_children(kX).clear();
         v[kX].clear();
       }},
      {"add under many", [](TextModel& m, std::vector<std::vector<std::uint64_t>>& v) {
         // More parents changed than the store keeps apart: all laid out again.
         const std::size_t n = v.size();
         // Gives one child each to blocks 2 to 201. The bound was read before the loop because the
         // vectors grow inside it; the blocks added here are not parents in the same pass.
         for (std::size_t p = 2; p < n && p < 2 + 200; ++p) {
           v[p].push_back(m.add_block(BlockKind::Span, p));
           v.emplace_back();
         }
       }},
  };
  // Eight changes give 64 ordered pairs, each run for six rounds on a model of its own. The order
  // matters: clearing before adding meets another state of the store than adding before clearing.
  for (const Change& first : changes) {
    for (const Change& second : changes) {
      TextModel m;
      std::vector<std::vector<std::uint64_t>> v(1);
      // The 300 blocks under the root make sure that the 200 parents of the last change exist from
      // the start.
      for (int i = 0; i < 300; ++i) {
        v[0].push_back(m.add_block(BlockKind::Blockquote, 0));
        v.emplace_back();
      }
      for (int round = 0; round < 6; ++round) {
        first.apply(m, v);
        second.apply(m, v);
        // Relies on the plain "add" being first in the table. It ends each round with an ordinary
        // append after whatever the pair left behind.
        changes[0].apply(m, v);
        ASSERT_EQ(m.blocks.size(), v.size());
        // Every list is read, not just the edited one, because laying the store out again could
        // damage a list that nobody touched.
        for (std::uint64_t b = 0; b < v.size(); ++b) {
          ASSERT_EQ(m.child_list(b), v[b]) << first.name << ", " << second.name << ", round " << round << ", block " << b;
        }
        // Walks the list backwards as well, since the reverse iterators and back have their own
        // way to the last entry.
        const auto x = m.child_list(kX);
        ASSERT_EQ(std::vector<std::uint64_t>(x.rbegin(), x.rend()), std::vector<std::uint64_t>(v[kX].rbegin(), v[kX].rend()));
        if (!v[kX].empty()) {
          ASSERT_EQ(x.back(), v[kX].back());
        }
      }
    }
  }
  // A list past the blocks reads as empty; a model moved keeps its lists.
  TextModel m;
  m.add_block(BlockKind::Paragraph, 0);
  EXPECT_TRUE(m.child_list(5).empty());
  const TextModel moved = std::move(m);
  EXPECT_EQ(moved.child_list(0), (std::vector<std::uint64_t>{1}));
}

TEST(Assemble, ListsOfOneFollowingChildReadAsTheirBlocksAdded) {
  // Lists of one child right after its parent (a note's one paragraph) are
  // kept apart from the other lists: each shape, given as each block's
  // parent, reads its lists laid out while appended and from the parents at
  // once, then after a list of one grows, one is emptied, one is made and
  // every list is laid out again.
  struct Shape {
    // Entry i is the parent of block i + 1. In the first shape blocks 1, 3 and 5 each have just
    // the next block as a child; in the third, the only child of block 1 is block 3, which must
    // not be mistaken for such a list.
    const char* what;
    std::vector<std::uint64_t> parents;  // of blocks 1, 2, ...
  };
  const std::vector<Shape> shapes = {
      {"notes of one paragraph", {0, 1, 0, 3, 0, 5}},
      {"a chain", {0, 1, 2, 3, 4}},
      {"one child, not the next", {0, 0, 1}},
      {"one following child and more", {0, 1, 1, 0, 4, 0, 6, 6}},
      {"a note of one paragraph beside its text", {0, 1, 1, 0, 4, 0, 6, 0, 8}},
  };
  for (const Shape& s : shapes) {
    // Each shape is built twice: with the lists kept up as blocks are added, and with them put off
    // and laid out in one go from the parents. In the second way the layout must be asked for
    // before the first list is read.
    for (const bool deferred : {false, true}) {
      TextModel m;
      if (deferred) m.defer_child_lists();
      std::vector<std::vector<std::uint64_t>> v(1);
      for (const std::uint64_t p : s.parents) {
        v[p].push_back(m.add_block(BlockKind::Paragraph, p));
        v.emplace_back();
      }
      if (deferred) m.lay_out_child_lists();
      // A failed ASSERT leaves only this lambda, so the steps after it still run. The label says
      // at which stage a list went wrong.
      const auto check = [&](const char* when) {
        ASSERT_EQ(m.blocks.size(), v.size());
        for (std::uint64_t b = 0; b < v.size(); ++b) {
          const ChildSpan got = m.child_list(b);
          ASSERT_EQ(got, v[b]) << s.what << (deferred ? ", deferred, " : ", ") << when << ", block " << b;
          // A copy reads its own list, the first since given another.
          ChildSpan first = got;
          const ChildSpan copy = first;
          ChildSpan assigned;
          assigned = first;
          // The copies are read after the object they came from has been overwritten. If a copy
          // pointed into that object instead of holding its own entry, it would now read 12345.
          first = ChildSpan::of_one(12345);
          for (const ChildSpan& c : {copy, assigned}) {
            ASSERT_EQ(std::vector<std::uint64_t>(c.rbegin(), c.rend()),
                      std::vector<std::uint64_t>(v[b].rbegin(), v[b].rend()))
                << s.what << ", " << when << ", block " << b;
          }
        }
      };
      check("laid out");
      const std::uint64_t one = 1;  // block 1's list: its next block alone in most shapes
      // The number of the last block is appended to the list of block 1. That block is then in two
      // lists, which does no harm here: parents are not consulted, only lists.
      m.edit_children(one).push_back(static_cast<std::uint32_t>(v.size() - 1));
      v[one].push_back(v.size() - 1);
      check("grown");
      m.edit_children(one).clear();
      v[one].clear();
      check("emptied");
      // The last block but one, so that the list made for it consists of the very next block. It
      // is written by assignment and not by adding a block, the other way such a list can come
      // about.
      const std::uint64_t last = v.size() - 2;
      m.edit_children(last) = {static_cast<std::uint32_t>(last + 1)};
      v[last] = {last + 1};
      check("made");
      // More parents changed than the store keeps apart: all laid out again.
      for (std::uint64_t p = 0; p < 200; ++p) {
        // Each block added becomes the parent of the next, a chain of 200 in which every new list
        // has one following child.
        const std::uint64_t parent = m.blocks.size() - 1;
        v[parent].push_back(m.add_block(BlockKind::Span, parent));
        v.emplace_back();
      }
      check("laid out again");
    }
  }
}

TEST(Assemble, LongListsAndManyParentsReadAsTheirBlocksAdded) {
  // A first list of `long_list` children, then each of the next `parents`
  // blocks with `each` children: lists whose starts span up to and past
  // 16 bits within one group of parents, and many groups after them; laid
  // out while appended and from the parents at once.
  struct Shape {
    // The first list belongs to the root. The blocks from 1 up to the number of parents then get
    // their children in turn.
    const char* what;
    std::uint64_t long_list, parents, each;
  };
  // Laid end to end, the lists of the first shape start at 0 for the root, 65473 for block 1 and
  // 65473 + 62 = 65535 for block 63. One more child in the root's list moves that last start to
  // 65536, the first value that no longer fits 16 bits.
  const std::vector<Shape> shapes = {
      {"a group's starts span 65535", 65473, 63, 1},
      {"a group's starts span 65536", 65474, 63, 1},
      {"a long list and many small", 70000, 3000, 3},
      {"many small lists", 5, 5000, 2},
  };
  for (const Shape& s : shapes) {
    for (const bool deferred : {false, true}) {
      TextModel m;
      if (deferred) m.defer_child_lists();
      std::vector<std::vector<std::uint64_t>> v(1);
      for (std::uint64_t i = 0; i < s.long_list; ++i) {
        v[0].push_back(m.add_block(BlockKind::Paragraph, 0));
        v.emplace_back();
      }
      // In the last shape only blocks 1 to 5 exist at first, and parent 6 is the first child added
      // under block 1. Two children for each parent keep the blocks ahead of the counter, so a
      // parent always exists when its turn comes.
      for (std::uint64_t p = 1; p <= s.parents; ++p) {
        for (std::uint64_t k = 0; k < s.each; ++k) {
          v[p].push_back(m.add_block(BlockKind::Span, p));
          v.emplace_back();
        }
      }
      if (deferred) m.lay_out_child_lists();
      ASSERT_EQ(m.blocks.size(), v.size());
      for (std::uint64_t b = 0; b < v.size(); ++b) {
        // The order of the children counts as well as their number, as both sides are compared
        // entry by entry.
        ASSERT_EQ(m.child_list(b), v[b]) << s.what << (deferred ? ", deferred" : "") << ", block " << b;
      }
    }
  }
}

TEST(Assemble, ALoneNameTargetOrLanguageReadsAsTheWholeRecordDoes) {
  // Each text set alone, then beside another rare field, replaced, cleared,
  // copied and moved: the block reads as one whose record holds them all.
  using Get = TextRef (TextBlock::*)() const;
  using Set = void (TextBlock::*)(OptText);
  // Getter and setter are kept as member pointers so that the same steps run for each field. All
  // sixteen ordered pairs are tried, also a field with itself, where the second text replaces the
  // first.
  const std::vector<std::tuple<const char*, Get, Set>> texts = {
      {"onym", &TextBlock::onym, &TextBlock::set_onym},
      {"target", &TextBlock::target, &TextBlock::set_target},
      {"lang", &TextBlock::lang, &TextBlock::set_lang},
      {"title", &TextBlock::title, &TextBlock::set_title},
  };
  for (const auto& [name, get, set] : texts) {
    for (const auto& [other, other_get, other_set] : texts) {
      TextBlock x;
      (x.*set)(OptText("one"));
      EXPECT_EQ((x.*get)(), std::optional<std::string>("one")) << name;
      EXPECT_TRUE(x.extra().attributes.empty());
      // Copied while the block holds one text. Later changes to the first block must not show
      // here, which the last lines test by clearing the copy's field and setting another.
      TextBlock copy = x;
      EXPECT_EQ((copy.*get)(), std::optional<std::string>("one")) << name;
      (x.*other_set)(OptText("two"));
      EXPECT_EQ((x.*other_get)(), std::optional<std::string>("two")) << name << " " << other;
      // When both names are the same the first text has just been replaced by "two", so there is
      // no "one" left to find.
      if (std::string_view(other) != name) {
        EXPECT_EQ((x.*get)(), std::optional<std::string>("one")) << name << " " << other;
      }
      // Asking for the whole record moves texts kept outside it into it or beside it; either way
      // they must still read the same.
      x.more().attributes.emplace_back("k", "v");
      EXPECT_EQ((x.*other_get)(), std::optional<std::string>("two")) << name << " " << other;
      TextBlock moved = std::move(x);
      EXPECT_EQ(moved.attributes().size(), 1u);
      (moved.*set)(std::nullopt);
      EXPECT_FALSE((moved.*get)()) << name;
      (copy.*set)(std::nullopt);
      EXPECT_FALSE((copy.*get)()) << name;
      (copy.*other_set)(OptText(""));
      // An empty text and no text are different states, and the getter must tell them apart.
      EXPECT_EQ((copy.*other_get)(), std::optional<std::string>("")) << other;  // an empty text is still a text
    }
  }
}

TEST(Assemble, AnyTwoOrThreeRareTextsReadBackThroughEveryChange) {
  // Every ordered pair and third text: set, copied, one cleared, a third
  // added; each read agrees with a plain record of what was set last.
  using Get = TextRef (TextBlock::*)() const;
  using Set = void (TextBlock::*)(OptText);
  // Four fields, each a pair of getter and setter; the index into this table is also the index
  // into the list of expected values.
  const std::vector<std::pair<Get, Set>> texts = {
      {&TextBlock::onym, &TextBlock::set_onym},
      {&TextBlock::target, &TextBlock::set_target},
      {&TextBlock::lang, &TextBlock::set_lang},
      {&TextBlock::title, &TextBlock::set_title},
  };
  // Compares all four fields each time, so a text that slipped into a neighbouring field is
  // noticed. The line is passed in because a failure inside the lambda would otherwise point here
  // and not at the step.
  const auto expect = [&](const TextBlock& x, const std::vector<std::optional<std::string>>& want, int line) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto got = (x.*texts[i].first)();
      EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, want[i]) << "field " << i << " line " << line;
    }
  };
  // The first two fields differ, the third may be either of them, which gives 4 x 3 x 4 = 48 runs.
  // A repeated field is a replacement, a new one takes the block from two texts to three.
  for (std::size_t a = 0; a < texts.size(); ++a) {
    for (std::size_t b = 0; b < texts.size(); ++b) {
      if (a == b) continue;
      for (std::size_t c = 0; c < texts.size(); ++c) {
        std::vector<std::optional<std::string>> want(texts.size());
        TextBlock x;
        (x.*texts[a].second)(OptText("first text of some length"));
        want[a] = "first text of some length";
        (x.*texts[b].second)(OptText("b"));
        want[b] = "b";
        // Read while the block holds two texts and looked at again after a third has come, to show
        // that a text handed out earlier stays readable when the block changes its storage.
        const TextRef kept = (x.*texts[a].first)();
        expect(x, want, __LINE__);
        TextBlock copy = x;
        expect(copy, want, __LINE__);
        (x.*texts[b].second)(OptText("b2"));
        want[b] = "b2";
        expect(x, want, __LINE__);
        (x.*texts[c].second)(OptText("c"));
        want[c] = "c";
        expect(x, want, __LINE__);
        // A text read before the block took its whole record is still there.
        if (c != a) {
          // Left out when the third field is the first again, because then that very text has been
          // replaced.
          EXPECT_EQ(*kept, "first text of some length");
        }
        (x.*texts[b].second)(std::nullopt);
        want[b] = std::nullopt;
        expect(x, want, __LINE__);
        TextBlock moved = std::move(x);
        expect(moved, want, __LINE__);
        // The copy lost one of its two texts, then the other.
        (copy.*texts[a].second)(std::nullopt);
        // The copy was taken before the later changes, so it still holds the first text and "b".
        // With the first cleared just "b" may remain, in its own field.
        std::vector<std::optional<std::string>> only_b(texts.size());
        only_b[b] = "b";
        expect(copy, only_b, __LINE__);
        (copy.*texts[b].second)(std::nullopt);
        // Blocks that have no whole record all answer with the same shared empty one, so equal
        // addresses mean that the copy holds none. The same test is used further down wherever a
        // small form of storage is expected.
        EXPECT_EQ(&copy.extra(), &TextBlock().extra());
        expect(copy, std::vector<std::optional<std::string>>(texts.size()), __LINE__);
      }
    }
  }
}

// Six texts here have three distinct values: "py" as a language twice and as a target once, "c" as
// a language, and one web address as the target of two references. The words of the references are
// texts of their own and are not counted among them.
TEST(Assemble, RepeatedLanguagesAndTargetsAreKeptOnceAndChangeAlone) {
  TextModel m = assemble_blocks({ev::Verbatim{"py", "x = 1"}, ev::Verbatim{"py", "y = 2"}, ev::Verbatim{"c", "z;"},
                                 ev::Paragraph{"p"}, ev::Ref{0, "a", "https://e.org"}, ev::Ref{0, "b", "https://e.org"},
                                 ev::Ref{0, "c", "py"}});
  std::vector<std::uint64_t> code, refs;
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    if (m.blocks[b].kind == BlockKind::Verbatim) code.push_back(b);
    if (m.blocks[b].kind == BlockKind::Ref) refs.push_back(b);
  }
  ASSERT_EQ(code.size(), 3u);
  ASSERT_EQ(refs.size(), 3u);
  // One text a value: a language and a target of the same text share it.
  EXPECT_EQ(m.rare_texts.size(), 3u);
  // Equal addresses show sharing, first between two languages, then between two targets, then
  // between a target and a language.
  EXPECT_EQ(m.blocks[code[0]].lang()->data(), m.blocks[code[1]].lang()->data());
  EXPECT_EQ(m.blocks[refs[0]].target()->data(), m.blocks[refs[1]].target()->data());
  EXPECT_EQ(m.blocks[refs[2]].target()->data(), m.blocks[code[0]].lang()->data());
  // Held over the changes to the neighbours and read again at the end of the block, so a change
  // that wrote into the shared text would be seen.
  const TextRef py = m.blocks[code[1]].lang();
  EXPECT_EQ(m.blocks[code[2]].lang(), std::optional<std::string>("c"));
  EXPECT_EQ(m.blocks[refs[2]].target(), std::optional<std::string>("py"));
  // Sharing the characters must not mix up the fields: a block with the target "py" has no
  // language, and the block with that language has no target.
  EXPECT_FALSE(m.blocks[refs[2]].lang());
  EXPECT_FALSE(m.blocks[code[0]].target());
  // A change to one block's text, or a field beside it, leaves the others.
  m.blocks[code[0]].set_lang(OptText("rust"));
  m.blocks[refs[0]].set_title(OptText("T"));
  m.blocks[refs[1]].more().attributes.emplace_back("k", "v");
  EXPECT_EQ(m.blocks[code[0]].lang(), std::optional<std::string>("rust"));
  EXPECT_EQ(m.blocks[code[1]].lang(), std::optional<std::string>("py"));
  EXPECT_EQ(m.blocks[refs[0]].target(), std::optional<std::string>("https://e.org"));
  EXPECT_EQ(m.blocks[refs[0]].title(), std::optional<std::string>("T"));
  EXPECT_EQ(m.blocks[refs[1]].target(), std::optional<std::string>("https://e.org"));
  EXPECT_EQ(m.blocks[refs[1]].attributes().size(), 1u);
  EXPECT_EQ(*py, "py");
  // A copy owns its text and outlives the model.
  std::optional<TextBlock> copy;
  {
    // The model is moved into this scope so that it ends at the closing brace, along with the
    // texts it lends. The copy is then read with nothing of the model left.
    TextModel gone = std::move(m);
    copy.emplace(gone.blocks[code[1]]);
    EXPECT_NE(copy->lang()->data(), gone.blocks[code[1]].lang()->data());
  }
  EXPECT_EQ(copy->lang(), std::optional<std::string>("py"));
  // The copy's text is its own by now, and clearing it must work without the model that first lent
  // it.
  copy->set_lang(std::nullopt);
  EXPECT_FALSE(copy->lang());
}

// Each length makes four blocks: a paragraph "short", a long paragraph, a quotation and a verbatim
// block. The two texts in the quotation are joined by a blank into one own text.
TEST(Assemble, OwnTextsOfEveryLengthOutliveTheAssembler) {
  // Short, middling and long texts, set whole and appended, at the top and
  // inside containers: each reads back once the assembler is gone.
  const std::string mid(200, 'm');
  const std::string big(5000, 'b');
  std::vector<BlockEvent> events;
  for (const std::string* t : {&mid, &big}) {
    events.push_back(ev::Text{"short"});
    events.push_back(ev::Paragraph{*t});
    events.push_back(ev::Open{std::nullopt, ev::Blockquote{}});
    events.push_back(ev::Text{*t});
    events.push_back(ev::Text{"more"});
    events.push_back(ev::Close{});
    events.push_back(ev::Verbatim{std::nullopt, *t + "\n"});
  }
  TextModel m = assemble_blocks(std::move(events));
  std::vector<std::string> own, text;
  for (const TextBlock& b : m.blocks) {
    // The root is passed over because its text is all the others joined; what remains has no
    // children and no titles, so the own text and the whole text must agree.
    if (b.kind == BlockKind::Root) continue;
    // Copied into strings, so the comparison below does not depend on views into the model.
    own.emplace_back(b.own_text().view());
    text.emplace_back(b.text());
  }
  const std::vector<std::string> want = {"short", mid, mid + " more", mid + "\n",
                                         "short", big, big + " more", big + "\n"};
  EXPECT_EQ(own, want);
  EXPECT_EQ(text, want);
}

// A reader that gathers its own texts in the arena gets the model that
// texts moved in one by one give: every tree of the cases above, and a long
// document whose texts fill many of the arena's pieces, given back while the
// heap is laid (long link texts, which no parent's text holds, containers
// with texts of their own, labelled items, texts past the adopted size).
TEST(Assemble, TextsGatheredInTheArenaReadAsTextsMovedIn) {
  // Builds the model as a reader would that lets the assembler keep its texts. Gathering is
  // switched on before the first event is added, and the finishing call uses the assembler up.
  const auto gathered = [](std::vector<BlockEvent> events) {
    Assembler a(events.size());
    a.gather_texts();
    for (BlockEvent& e : events) a.add(std::move(e));
    return std::move(a).finish();
  };
  // Takes both texts of each block as strings of their own, so two models can be compared after
  // one of them has been destroyed.
  const auto texts = [](const TextModel& m) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const TextBlock& b : m.blocks) out.emplace_back(b.own_text().view(), b.text());
    return out;
  };
  std::vector<TreeCase> cases = event_cases();
  std::vector<BlockEvent> many;
  // Each round adds twelve events, and rounds 0, 5000, 10000 and 15000 add a paragraph of 5000
  // characters, 240004 events in all. Heading levels run 1, 2, 3, so sections keep opening and
  // closing, and every other item has a label.
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    many.push_back(ev::Heading{static_cast<std::uint8_t>(1 + i % 3), "Heading number " + n});
    many.push_back(ev::Paragraph{"A paragraph of middling length, number " + n + ", with a link in it."});
    many.push_back(ev::Ref{0, std::string("a link text longer than fits in place " + n), "https://e.org/" + n});
    many.push_back(ev::Open{std::nullopt, ev::UnorderedList{}});
    many.push_back(ev::Open{i % 2 ? std::optional<std::string>("label " + n) : std::nullopt, ev::Item{}});
    many.push_back(ev::Text{"an item's own text, number " + n});
    many.push_back(ev::Open{std::nullopt, ev::Blockquote{}});
    many.push_back(ev::Paragraph{"quoted inside the item, " + n});
    many.push_back(ev::Close{});
    many.push_back(ev::Close{});
    many.push_back(ev::Close{});
    if (i % 5000 == 0) many.push_back(ev::Paragraph{std::string(5000, 'x')});
    many.push_back(ev::Verbatim{std::string("py"), "x = " + n + "  # a line of code\n"});
  }
  // The tree is left empty because this test does not read it; the two models are compared with
  // each other.
  cases.push_back({"a long document", std::move(many), ""});
  for (TreeCase& c : cases) {
    // Built from a copy of the events, and before the next line moves them away. The other order
    // would compare against an empty list.
    const TextModel want = assemble_blocks(c.events);
    auto got = std::make_unique<TextModel>(gathered(std::move(c.events)));
    EXPECT_EQ(dump(*got), dump(want)) << c.what;
    // Compared inside EXPECT_TRUE, so a failure does not print the texts of the long document.
    EXPECT_TRUE(texts(*got) == texts(want)) << c.what;
    // A copy's blocks read the same once the first model is gone.
    std::vector<TextBlock> copy = got->blocks;
    got.reset();
    std::vector<std::pair<std::string, std::string>> copied;
    for (const TextBlock& b : copy) copied.emplace_back(b.own_text().view(), b.text());
    EXPECT_TRUE(copied == texts(want)) << c.what;
  }
}

// Each text of the events' model, its texts moved in or gathered, reads as
// the copying composition lays it; the root's text is longer than
// `min_root`.
void expect_laid_as_by_copies(const std::vector<BlockEvent>& events, std::size_t min_root) {
  // Takes each event by value, because the same list is used for both rounds and again for the
  // reference model.
  const auto gathered = [&] {
    Assembler a(events.size());
    a.gather_texts();
    for (BlockEvent e : events) a.add(std::move(e));
    return std::move(a).finish();
  };
  for (const bool arena : {false, true}) {
    SCOPED_TRACE(arena ? "texts gathered" : "texts moved in");
    // Round one moves the texts in, round two gathers them; both must match the same reference,
    // and so each other.
    const TextModel got = arena ? gathered() : assemble_blocks(events);
    // The first child listed twice: every text laid by copies.
    TextModel copied = assemble_blocks(events);
    // The reference is the same model with its first child listed a second time and composed
    // again. A block that stands in two places cannot lend one stretch of text to both, which
    // forces the composition by copies.
    const std::uint64_t first = copied.child_list(0)[0];
    copied.edit_children(0).push_back(first);
    compose_texts(copied);
    ASSERT_EQ(got.blocks.size(), copied.blocks.size());
    // Makes sure the document is long enough to reach the way of laying that these tests are
    // about. With a shorter list the comparison would pass without testing it.
    ASSERT_GT(got.blocks[0].text().size(), min_root);
    // The repeated child adds a newline and its own text at the end of the reference's root, so
    // exactly that is appended before comparing. The loop after it starts at 1 for the same
    // reason.
    EXPECT_EQ(std::string(got.blocks[0].text()) + "\n" + std::string(copied.blocks[first].text()),
              copied.blocks[0].text());
    for (std::uint64_t b = 1; b < got.blocks.size(); ++b) {
      ASSERT_EQ(got.blocks[b].text(), copied.blocks[b].text()) << "block " << b;
      ASSERT_EQ(got.blocks[b].own_text().view(), copied.blocks[b].own_text().view()) << "block " << b;
    }
  }
}

// The shape of a scripture book read flat: many paragraphs straight under
// the root, with note bodies, quotations, labelled items and verses between
// them; a root this long copies its paragraphs in at their own turns, the
// small containers at theirs.
TEST(Assemble, ARootOfManyOwnTextsReadsAsTheCopyingCompositionLaysIt) {
  // Seven shapes take turns, so short paragraphs kept in the block, long ones, containers and
  // verses stand next to each other under one root. The running number in the texts makes a text
  // laid in the wrong place show up.
  std::vector<BlockEvent> events;
  for (int i = 0; i < 6000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 7) {
      case 0: events.push_back(ev::Paragraph{"p" + n}); break;  // kept in place
      case 1: events.push_back(ev::Paragraph{"a paragraph long enough to leave its place, " + n}); break;
      case 2:
        events.push_back(ev::Paragraph{"a call in here " + n});
        // Each call has a label of its own, so it finds the one body that follows it, and no body
        // gathers the calls of another.
        events.push_back(ev::NoteCall{0, 0, std::nullopt, "n" + n});
        events.push_back(assemble_note(0, "n" + n));
        events.push_back(ev::Paragraph{"the note's own text, number " + n});
        events.push_back(ev::Close{});
        break;
      case 3:
        events.push_back(ev::Open{std::nullopt, ev::Blockquote{}});
        events.push_back(ev::Paragraph{"quoted " + n});
        events.push_back(ev::Paragraph{"and quoted at more length, " + n});
        events.push_back(ev::Close{std::string("by " + n)});
        break;
      case 4:
        events.push_back(ev::Open{std::nullopt, ev::UnorderedList{}});
        events.push_back(ev::Open{std::string("label " + n), ev::Item{}});
        events.push_back(ev::Text{"an item's own text " + n});
        events.push_back(ev::Close{});
        events.push_back(ev::Close{});
        break;
      case 5: events.push_back(ev::Verse{std::nullopt, std::nullopt, {{"line " + n, "and the next line " + n}, {"c"}}}); break;
      default: events.push_back(ev::Paragraph{std::string(i % 2 ? 5000 : 300, static_cast<char>('a' + i % 26))});
    }
  }
  // The paragraphs of 5000 characters come where the index is odd and leaves 6 when divided by 7.
  // There are 428 of them, 2140000 bytes, which alone exceed the limit of 2097152.
  expect_laid_as_by_copies(events, std::size_t{2} << 20);
}

// A root as long of paragraphs of a word or two, and of such paragraphs
// between quotations and items: its paragraphs are copied in at the root's
// turn (a place noted for each would weigh more than their texts).
TEST(Assemble, ARootOfManyShortOwnTextsReadsAsTheCopyingCompositionLaysIt) {
  // The first round has nothing but paragraphs, the second puts a quotation and a labelled item
  // into every fifty entries, so that short own texts lie between composed ones.
  for (const bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "between quotations and items" : "paragraphs alone");
    std::vector<BlockEvent> events;
    for (int i = 0; i < 150'000; ++i) {
      const std::string n = std::to_string(i);
      if (mixed && i % 50 == 3) {
        events.push_back(ev::Open{std::nullopt, ev::Blockquote{}});
        events.push_back(ev::Paragraph{"quoted " + n});
        events.push_back(ev::Close{});
      } else if (mixed && i % 50 == 7) {
        events.push_back(ev::Open{std::nullopt, ev::UnorderedList{}});
        events.push_back(ev::Open{std::string("label " + n), ev::Item{}});
        events.push_back(ev::Text{"item " + n});
        events.push_back(ev::Close{});
        events.push_back(ev::Close{});
      } else {
        // Numbers, words and newlines make a root of 1288889 bytes in the round without
        // containers, above the limit of 1048576 given below, though each paragraph has at most
        // eleven characters.
        events.push_back(ev::Paragraph{i % 3 ? "w" + n : "arma " + n});
      }
    }
    expect_laid_as_by_copies(events, std::size_t{1} << 20);
  }
}

// A link's own text, which no parent's text holds, is laid in the model's
// heap when the arena goes, not copied into a record of its own; it reads
// the same, and a copy of its block keeps it once the model is gone.
TEST(Assemble, GatheredTextsNoParentHoldsAreLaidInTheModelsHeap) {
  // Lengths on both sides of what a block holds in itself, so that some of these texts need the
  // heap and others do not.
  const std::vector<std::string> links = {"the site", "a link text longer than a block holds in place", "12345678",
                                          "short"};
  Assembler a(16);
  a.gather_texts();
  a.add(ev::Paragraph{"A paragraph with links in it."});
  for (const std::string& t : links) a.add(ev::Ref{0, t, "https://e.org/"});
  // Held by pointer so that it can be destroyed in the middle of the test.
  auto m = std::make_unique<TextModel>(std::move(a).finish());
  ASSERT_TRUE(m->text_heap);
  const std::string_view heap = *m->text_heap;
  std::vector<std::string> got;
  std::vector<TextBlock> copies;
  for (const TextBlock& b : m->blocks) {
    if (b.kind != BlockKind::Ref) continue;
    got.emplace_back(b.text());
    EXPECT_EQ(b.own_text().view(), b.text());
    // A text small enough to sit in the block is neither lent nor in the heap, so the two checks
    // apply to the longer ones alone. Both ends are tested against the heap's bounds.
    if (!OwnText::in_place(b.own_text().size())) {
      EXPECT_TRUE(b.own_text().lent()) << b.text();
      EXPECT_TRUE(b.own_text().data() >= heap.data() && b.own_text().data() + b.own_text().size() <= heap.data() + heap.size())
          << b.text();
    }
    copies.push_back(b);
  }
  EXPECT_EQ(got, links);
  // The same list is now read from the copies alone. A copy that had kept a view into the heap
  // would be reading freed memory.
  m.reset();
  got.clear();
  for (const TextBlock& b : copies) got.emplace_back(b.text());
  EXPECT_EQ(got, links);
}

TEST(Assemble, ABlockWithAnOwnTextAndAComposedOneKeepsBoth) {
  // A container's composed text shares the room of its (empty) own text; a
  // block with both keeps the composed one aside. Each must read back
  // through composition by heap and by copies, block copies and moves, a
  // change of its rare fields and a change of the own text.
  const std::string long_own(40, 'o');
  // The last field is the text expected after composition: the title, the own text and the child's
  // "para", with the separator that the kind uses between the title and what follows.
  struct Case {
    const char* what;
    BlockKind kind;
    std::string title, own, want;
  };
  const std::vector<Case> cases = {
      {"a titled section with an own text", BlockKind::Section, "T", "own", "T\nown\npara"},
      {"a titled section without one", BlockKind::Section, "T", "", "T\npara"},
      {"a labelled item with a long own text", BlockKind::UnorderedItem, "k", long_own, "k: " + long_own + "\npara"},
      {"a blockquote with an own text only", BlockKind::Blockquote, "", "q", "q\npara"},
  };
  for (const Case& c : cases) {
    // In the second round the paragraph is also listed under a quotation beside the block, so the
    // root's text ends in a second "para".
    for (const bool twice : {false, true}) {  // a child listed twice is composed by copies
      SCOPED_TRACE(std::string(c.what) + (twice ? ", copied" : ""));
      TextModel m;
      // Blocks are numbered as they are added: the block under test is 1, then the quotation if
      // there is one, then the paragraph. The resize further down relies on this.
      const std::uint64_t b = m.add_block(c.kind, 0);
      const std::uint64_t q = twice ? m.add_block(BlockKind::Blockquote, 0) : 0;
      const std::uint64_t p = m.add_block(BlockKind::Paragraph, b);
      if (twice) m.edit_children(q).push_back(p);
      if (!c.title.empty()) m.blocks[b].set_title(OptText(c.title));
      m.blocks[b].own_text() = c.own;
      m.blocks[p].own_text() = "para";
      compose_texts(m);
      // The additional quotation has no words of its own, so it adds just a newline and the shared
      // paragraph to the root.
      const std::string whole = c.want + (twice ? "\npara" : "");
      EXPECT_EQ(m.blocks[0].text(), whole);
      EXPECT_EQ(m.blocks[b].text(), c.want);
      EXPECT_EQ(m.blocks[b].own_text(), c.own);
      EXPECT_EQ(m.blocks[p].text(), "para");
      const TextBlock copy = m.blocks[b];
      EXPECT_EQ(copy.text(), c.want);
      EXPECT_EQ(copy.own_text(), c.own);
      for (int i = 0; i < 100; ++i) m.blocks.emplace_back();  // moves every block
      EXPECT_EQ(m.blocks[b].text(), c.want);
      m.blocks[b].set_onym(OptText("name"));
      m.blocks[b].more().attributes.emplace_back("k", "v");
      EXPECT_EQ(m.blocks[b].text(), c.want);
      EXPECT_EQ(m.blocks[b].own_text(), c.own);
      // Takes the hundred empty blocks off again and leaves the root and the two or three blocks
      // of the case; they would otherwise stay for the next composition.
      m.blocks.resize(twice ? 4 : 3);
      m.blocks[b].own_text() = "new";
      compose_texts(m);
      // What the title contributes: for the item "k" it is "k: ", for the section "T" a line of
      // its own, and nothing when there is none. The two compositions that follow change just the
      // part after it.
      const std::string title = c.title.empty() ? "" : c.kind == BlockKind::UnorderedItem ? c.title + ": " : c.title + "\n";
      EXPECT_EQ(m.blocks[b].text(), title + "new\npara");
      EXPECT_EQ(m.blocks[b].own_text(), "new");
      // An emptied own text must leave no blank line behind: the section then reads "T" and "para"
      // on two lines.
      m.blocks[b].own_text() = "";
      compose_texts(m);
      EXPECT_EQ(m.blocks[b].text(), title + "para");
      EXPECT_TRUE(m.blocks[b].own_text().empty());
      EXPECT_EQ(copy.text(), c.want);  // the copy owns its texts
    }
  }
}

TEST(Assemble, AnItemsComposedTextBesideItsOwnTakesTheSmallRecord) {
  // An item with its own words and a list inside (an ordered one with its
  // number) keeps the composed text in the small record, not the whole one;
  // each later field reads back beside it, through copies and moves.
  enum Later { kNothing, kOrd, kNoOrd, kRange, kTitle, kBody, kAttribute, kDrop };
  for (const BlockKind kind : {BlockKind::UnorderedItem, BlockKind::OrderedItem, BlockKind::Blockquote}) {
    for (const Later later : {kNothing, kOrd, kNoOrd, kRange, kTitle, kBody, kAttribute, kDrop}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " " + std::to_string(later));
      TextModel m;
      // A block with words of its own and a list inside: its whole text is "words" and "inner" on
      // two lines, while its own text stays "words", so the two cannot be stored as one.
      const std::uint64_t item = m.add_block(kind, 0);
      const std::uint64_t list = m.add_block(BlockKind::UnorderedList, item);
      const std::uint64_t sub = m.add_block(BlockKind::UnorderedItem, list);
      m.blocks[item].own_text() = "words";
      m.blocks[sub].own_text() = "inner";
      std::optional<std::uint64_t> ord;
      // The ordinal is set before composition, so it is already there when the composed text has
      // to find room.
      if (kind == BlockKind::OrderedItem) m.blocks[item].set_ord(ord = 7);
      compose_texts(m);
      TextBlock& x = m.blocks[item];
      EXPECT_EQ(x.text(), "words\ninner");
      // Before any later change the block must do without the whole record, the ordered item with
      // its 7 included.
      EXPECT_EQ(&x.extra(), &TextBlock().extra());
      std::string text = "words\ninner";
      std::optional<std::string> title;
      std::optional<std::uint64_t> body;
      std::optional<std::pair<std::uint32_t, std::uint32_t>> range;
      // Each branch changes the block and the expected value in one statement, so the two cannot
      // drift apart when a branch is edited.
      switch (later) {
        case kNothing: break;
        case kOrd: x.set_ord(ord = 9); break;
        case kNoOrd: x.set_ord(std::nullopt), ord.reset(); break;
        case kRange: x.set_range(OptRange(*(range = std::pair<std::uint32_t, std::uint32_t>{1, 2}))); break;
        case kTitle: x.set_title(OptText(*(title = "T"))); break;
        case kBody: x.set_note_body(*(body = 2)); break;
        case kAttribute: x.more().attributes.emplace_back("k", "v"); break;
        // Drops the composed text, and the block reads as its own words again.
        case kDrop: x.set_text_to_own(), text = "words"; break;
      }
      // The entries of a braced list are evaluated from left to right, so the copy is taken before
      // the block is moved from. The block is not used after this loop.
      for (const TextBlock& y : {TextBlock(x), TextBlock(std::move(x))}) {
        EXPECT_EQ(y.text(), text);
        EXPECT_EQ(y.own_text(), "words");
        EXPECT_EQ(y.ord(), OptIndex(ord));
        EXPECT_EQ(y.title(), title);
        EXPECT_EQ(y.note_body(), body);
        EXPECT_EQ(y.range(), OptRange(range));
        EXPECT_EQ(y.attributes().size(), later == kAttribute ? 1u : 0u);
      }
    }
  }
}

TEST(Assemble, ATableHandedOverInPartsIsTheTableHandedOverWhole) {
  // Rows of label-less cells, with an empty cell before a full one, a row
  // wider than the header and one with a label of its own, in parts of any
  // size, as blocks or as plain cells; rows handed over after another event
  // belong to no table.
  std::vector<std::vector<Cell>> rows;
  // Rows have three, four or five cells under a header of three names, so two of every three rows
  // are wider than the header. Cells are empty where row plus column is divisible by 7, and rows
  // 5, 16, 27 and 38 give their second cell a label.
  for (int r = 0; r < 40; ++r) {
    std::vector<Cell> row;
    for (int c = 0; c < 3 + r % 3; ++c) row.push_back(Cell{(r + c) % 7 == 0 ? "" : std::to_string(r * 10 + c), {}});
    if (r % 11 == 5) row[1].label = "own";
    rows.push_back(std::move(row));
  }
  const auto table = [](std::vector<std::vector<Cell>> part) {
    return ev::Table{std::string("Caption"), std::vector<std::string>{"h1", "h2", "h3"}, std::move(part)};
  };
  for (const bool plain : {false, true}) {
    // The first part goes in with the table event and the rest with add_rows. Parts of 16 hand
    // over 16, 16 and 8 rows; a part of 40 leaves the loop nothing to do and gives the model the
    // others are measured by.
    const auto model = [&](std::size_t part) {
      Assembler a;
      // Chosen before the first event, so that the whole table is stored in one form.
      if (plain) a.keep_plain_cells();
      a.add(ev::Paragraph{"before"});
      std::vector<std::vector<Cell>> first(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(part, rows.size())));
      a.add(table(std::move(first)));
      for (std::size_t at = part; at < rows.size(); at += part) {
        a.add_rows({rows.begin() + static_cast<std::ptrdiff_t>(at),
                    rows.begin() + static_cast<std::ptrdiff_t>(std::min(at + part, rows.size()))});
      }
      a.add(ev::Paragraph{"after"});
      // These two rows follow a paragraph and must vanish. The whole model gets them as well, so
      // comparing models would not notice them; the count of 40 at the end does.
      a.add_rows({rows.begin(), rows.begin() + 2});
      return std::move(a).finish();
    };
    const TextModel whole = model(rows.size());
    for (const std::size_t part : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
      const TextModel parts = model(part);
      EXPECT_EQ(test::dump(parts), test::dump(whole)) << plain << " " << part;
      EXPECT_EQ(parts.plain_cells.size(), whole.plain_cells.size()) << plain << " " << part;
    }
    // Shows that the switch had its effect. Otherwise both rounds might test the same form of
    // storage.
    EXPECT_EQ(whole.plain_cells.empty(), !plain);
    EXPECT_EQ(std::count_if(whole.blocks.begin(), whole.blocks.end(), [](const TextBlock& b) { return b.row; }), 40);
  }
}

// 255 and 256 lie on either side of what a byte holds, and the value of 2 to the 40th is past 32
// bits too. The second item must be numbered one above the first for each of them.
TEST(Assemble, AnOrderedListsFirstNumberOfEveryRangeNumbersItsItems) {
  // Kept in the level's byte up to 255, beyond it in the links record.
  for (const std::uint64_t start : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{5}, std::uint64_t{255},
                                    std::uint64_t{256}, std::uint64_t{1} << 40}) {
    const TextModel m = assemble_blocks({ev::Open{std::nullopt, ev::OrderedList{start}}, ev::Open{std::nullopt, ev::Item{}},
                                         ev::Text{"a"}, ev::Close{}, ev::Open{std::nullopt, ev::Item{}}, ev::Text{"b"},
                                         ev::Close{}, ev::Close{}});
    ASSERT_EQ(m.blocks.size(), 4u);
    const TextBlock copy = m.blocks[1];
    for (const TextBlock* list : {&m.blocks[1], &copy}) {
      EXPECT_EQ(list->list_start(), start);
      // The first number may share storage with the heading level, so a list that starts at 5 must
      // not claim to be at level 5.
      EXPECT_FALSE(list->level());
    }
    EXPECT_EQ(m.blocks[2].ord(), OptIndex(start));
    EXPECT_EQ(m.blocks[3].ord(), OptIndex(start + 1));
  }
  // A level set after the first number and a first number set after the level each leave the other
  // as it was.
  TextBlock x;
  x.set_list_start(9);
  x.set_level(2);
  EXPECT_EQ(x.list_start(), 9u);
  EXPECT_EQ(x.level(), std::optional<std::uint8_t>(2));
  x.set_list_start(3);
  EXPECT_EQ(x.list_start(), 3u);
  EXPECT_EQ(x.level(), std::optional<std::uint8_t>(2));
  TextBlock y;
  // Goes from a value past a byte to small ones, so the larger storage must not go on answering.
  // The last value, 1, is also what a block reads when none was set.
  y.set_list_start(1000);
  y.set_list_start(4);
  EXPECT_EQ(y.list_start(), 4u);
  y.set_list_start(1);
  EXPECT_EQ(y.list_start(), 1u);
}

TEST(Assemble, OrdinalsOfEveryRangeReadBackBesideTheOtherRareFields) {
  // Small ordinals stay in the block, up to 4094; larger ones go beside
  // its other rare fields.
  const std::vector<std::optional<std::uint64_t>> ords = {
      std::nullopt, 0, 1, 4094, 4095, 0xFFFFFFFEu, 0xFFFFFFFFu, std::uint64_t{1} << 32, (std::uint64_t{1} << 61) - 1,
      std::uint64_t{1} << 61, ~std::uint64_t{0} - 1};
  // What else the block carries, set before or after its ordinal: the own
  // text and a level share the room a small ordinal takes.
  enum With { kNothing, kTitleBefore, kTitleAfter, kTwoTexts, kRecord, kShared, kLevelAfter, kStartAfter };
  // Declared before the blocks that borrow from it, so it is destroyed after them.
  RarePool pool;
  const RareEntry* shared = pool.add("py");
  for (const auto& ord : ords) {
    // Eleven ordinals, counting the absent one, meet eight companions. Some are set before the
    // ordinal and some after, because the block has to make room in either order.
    for (const With with : {kNothing, kTitleBefore, kTitleAfter, kTwoTexts, kRecord, kShared, kLevelAfter, kStartAfter}) {
      SCOPED_TRACE(testing::Message() << (ord ? std::to_string(*ord) : "none") << " with " << int(with));
      TextBlock b;
      b.own_text() = "its own words";
      if (with == kTitleBefore || with == kTwoTexts) b.set_title(OptText("T"));
      if (with == kShared) b.lend_text(TextBlock::kLang, shared, pool);
      b.set_ord(ord, &pool);
      if (with == kTitleAfter) b.set_title(OptText("T"));
      if (with == kTwoTexts) b.set_onym(OptText("n"));
      if (with == kRecord) b.more().attributes.emplace_back("k", "v");
      if (with == kLevelAfter) b.set_level(3);
      if (with == kStartAfter) b.set_list_start(9);
      EXPECT_EQ(b.ord(), OptIndex(ord));
      EXPECT_EQ(b.own_text(), "its own words");
      EXPECT_EQ(b.level(), with == kLevelAfter ? std::optional<std::uint8_t>(3) : std::nullopt);
      // 1 is the answer of a block on which no first number was set, so it shows that the ordinal
      // did not leak into that field.
      EXPECT_EQ(b.list_start(), with == kStartAfter ? 9u : 1u);
      // Kept aside untouched while the moved block goes through further changes, and compared
      // again at the end to show that the two share nothing that changes.
      const TextBlock copy = b;
      EXPECT_EQ(copy.ord(), OptIndex(ord));
      TextBlock moved = std::move(b);
      EXPECT_EQ(moved.ord(), OptIndex(ord));
      EXPECT_EQ(moved.title().has_value(), with == kTitleBefore || with == kTitleAfter || with == kTwoTexts);
      EXPECT_EQ(moved.onym().has_value(), with == kTwoTexts);
      EXPECT_EQ(moved.lang().has_value(), with == kShared);
      EXPECT_EQ(moved.attributes().size(), with == kRecord ? 1u : 0u);
      // A later text or record keeps the ordinal; changing it keeps the rest.
      moved.set_target(OptText("t"));
      EXPECT_EQ(moved.ord(), OptIndex(ord));
      // Goes down from whatever the ordinal was to 7, a value the block could hold itself, and
      // then to none. The other fields must outlast both steps.
      moved.set_ord(7);
      EXPECT_EQ(moved.ord(), OptIndex(7));
      EXPECT_EQ(moved.target(), std::optional<std::string>("t"));
      moved.set_ord(std::nullopt);
      EXPECT_FALSE(moved.ord());
      EXPECT_EQ(moved.title().has_value(), with == kTitleBefore || with == kTitleAfter || with == kTwoTexts);
      EXPECT_EQ(moved.own_text(), "its own words");
      EXPECT_EQ(moved.level(), with == kLevelAfter ? std::optional<std::uint8_t>(3) : std::nullopt);
      EXPECT_EQ(copy.ord(), OptIndex(ord));
      EXPECT_EQ(copy.own_text(), "its own words");
      EXPECT_EQ(copy.list_start(), with == kStartAfter ? 9u : 1u);
    }
  }
}

// Each case names the text of the root, which is where the separators show: ": " after a label, a
// newline between blocks and an empty line between strophes.
TEST(Assemble, TextsAreJoinedFromEveryKindOfPiece) {
  struct Case {
    const char* what;
    std::vector<BlockEvent> events;
    std::string root;
  };
  std::vector<Case> cases;
  // A label with nothing after it is the whole text, without a colon.
  cases.push_back({"an item with its label alone", {ev::Open{std::string("k"), ev::Item{}}, ev::Close{}}, "k"});
  cases.push_back({"an item with a label and a paragraph",
                   {ev::Open{std::string("k"), ev::Item{}}, ev::Paragraph{"p"}, ev::Close{}}, "k: p"});
  cases.push_back({"a quotation with its attribution",
                   {ev::Open{std::nullopt, ev::Blockquote{}}, ev::Paragraph{"q"}, ev::Close{std::string("by")}},
                   "q\nby"});
  cases.push_back({"a titled quotation with no text", {ev::Open{std::string("T"), ev::Blockquote{}}, ev::Close{}}, "T"});
  cases.push_back({"a verse's stanzas", {ev::Verse{std::string("V"), std::nullopt, {{"a", "b"}, {"c"}}}},
                   "V\na\nb\n\nc"});
  // An empty child adds neither its text nor a separator, so there is one newline between "x" and
  // "y".
  cases.push_back({"an empty quotation between two paragraphs",
                   {ev::Paragraph{"x"}, ev::Open{std::nullopt, ev::Blockquote{}}, ev::Close{}, ev::Paragraph{"y"}},
                   "x\ny"});
  std::vector<BlockEvent> many;
  std::string joined;
  for (int i = 0; i < 5000; ++i) {
    many.push_back(ev::Paragraph{"p" + std::to_string(i)});
    // The separator goes before each piece but the first, so the expected text has no newline at
    // its end.
    joined += (i ? "\n" : "") + ("p" + std::to_string(i));
  }
  cases.push_back({"many children", std::move(many), joined});
  for (const Case& c : cases) {
    const TextModel m = assemble_blocks(c.events);
    EXPECT_EQ(m.blocks[0].text(), c.root) << c.what;
    // The first child listed twice: composed by copies.
    TextModel twice = assemble_blocks(c.events);
    // Listing the first child again makes the composition copy texts instead of lending them. The
    // same cases so cover both ways of joining.
    const std::uint64_t first = twice.child_list(0)[0];
    twice.edit_children(0).push_back(first);
    compose_texts(twice);
    const std::string_view again = twice.blocks[first].text();
    // Had the first child no text, the second listing would add nothing, not even a newline; the
    // condition keeps the helper right for such a case.
    EXPECT_EQ(twice.blocks[0].text(), again.empty() ? c.root : c.root + "\n" + std::string(again)) << c.what;
  }
}

// The ends of the byte's range are included because a level of 0 or 255 must still be told apart
// from no level at all, which is what the paragraph in the same model has.
TEST(Assemble, HeadingLevelsKeepEveryValue) {
  for (const int level : {0, 1, 6, 254, 255}) {
    TextModel m = assemble_blocks({ev::Heading{static_cast<std::uint8_t>(level), "H"}, ev::Paragraph{"p"}});
    ASSERT_GE(m.blocks.size(), 2u);
    ASSERT_TRUE(m.blocks[1].level().has_value()) << level;
    EXPECT_EQ(*m.blocks[1].level(), level);
    TextBlock copy = m.blocks[1];
    EXPECT_EQ(copy.level(), m.blocks[1].level());
    copy.set_level(std::nullopt);
    EXPECT_FALSE(copy.level().has_value());
    EXPECT_FALSE(m.blocks[2].level().has_value());
  }
}

// 3000 sections share 2000 names, so the names 0 to 999 occur twice. The sections are all of level
// 1 and therefore children of the root in order, which makes child i the first bearer of name i.
TEST(Assemble, IdentifiersAreFoundAmongManyAndTheFirstOfANameWins) {
  std::vector<BlockEvent> events;
  for (int i = 0; i < 3000; ++i) {
    events.push_back(ev::Heading{1, "S"});
    events.push_back(ev::Id{"id-" + std::to_string(i % 2000)});
  }
  events.push_back(ev::Paragraph{"p"});
  events.push_back(ev::Ref{1, std::nullopt, "#id-1999"});
  events.push_back(ev::Ref{1, std::nullopt, "#id-2000"});
  TextModel m = assemble_blocks(std::move(events));
  for (int i = 0; i < 2000; ++i) {
    const auto b = m.find_id("id-" + std::to_string(i));
    ASSERT_TRUE(b.has_value()) << i;
    EXPECT_EQ(*m.blocks[*b].onym(), "id-" + std::to_string(i));
    // The first section of a name; the later ones of the same name are not it.
    EXPECT_EQ(*b, m.child_list(0)[i]) << i;
  }
  // Number 2000 was never given, the empty name finds nothing, and "S" is a title, which is no
  // identifier.
  EXPECT_FALSE(m.find_id("id-2000").has_value());
  EXPECT_FALSE(m.find_id("").has_value());
  EXPECT_FALSE(m.find_id("S").has_value());
  std::vector<std::uint64_t> refs;
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    if (m.blocks[b].kind == BlockKind::Ref) refs.push_back(b);
  }
  ASSERT_EQ(refs.size(), 2u);
  // The resolved reference has to agree with the direct lookup; the other asks for a name that
  // does not exist and must be marked.
  EXPECT_EQ(m.blocks[refs[0]].target_block(), m.find_id("id-1999"));
  EXPECT_TRUE(m.blocks[refs[1]].dangling);
}

TEST(Assemble, RareTextsOfEveryLengthLentByThePoolReadBackThroughEveryChange) {
  // Sections with a title (many of them the same) and a name, a code block,
  // a span and a quotation's attribution: texts around the lengths where the
  // pool's records and chunks change, and one larger than a chunk. Each reads
  // back after the model moves, through a copy that outlives it, and after
  // the changes a layer makes (a new title, a cleared name, a whole record).
  const std::vector<std::size_t> lengths = {0, 1, 3, 4, 5, 11, 12, 13, 255, 256, 4095, 16385, 70000};
  // Ends the run of letters with its length, so texts of different length also differ in their
  // last characters, and the length 0 still gives the text "0".
  const auto text_of = [](char c, std::size_t n) { return std::string(n, c) + std::to_string(n); };
  std::vector<BlockEvent> events;
  std::vector<std::string> titles, names;
  // Forty rounds over thirteen lengths make 520 sections. In even rounds all titles are "Chapter",
  // in odd rounds they vary with the length; names carry the round and so never repeat.
  for (int round = 0; round < 40; ++round) {
    for (const std::size_t n : lengths) {
      titles.push_back(round % 2 ? text_of('t', n) : "Chapter");
      names.push_back(text_of('n', n) + "-" + std::to_string(round));
      events.push_back(ev::Heading{1, titles.back()});
      events.push_back(ev::Id{names.back()});
    }
  }
  events.push_back(ev::Paragraph{"some text"});
  events.push_back(ev::Span{0, 4, text_of('s', 300), {}, {}});
  events.push_back(ev::Verbatim{text_of('l', 20), "x"});
  events.push_back(ev::Open{std::nullopt, ev::Blockquote{}});
  events.push_back(ev::Paragraph{"q"});
  events.push_back(ev::Close{text_of('a', 5000)});
  // The pool must then hold 537 texts: "Chapter", thirteen other titles, 520 names, and one each
  // for the span's name, the language and the attribution.
  TextModel built = assemble_blocks(std::move(events));
  // Each distinct title once, each name, the span's name, language and attribution.
  EXPECT_EQ(built.rare_texts.size(), 1 + lengths.size() + names.size() + 3);
  TextModel m = std::move(built);
  std::vector<std::uint64_t> sections;
  std::optional<std::uint64_t> span, code, quote;
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    const BlockKind k = m.blocks[b].kind;
    if (k == BlockKind::Section) sections.push_back(b);
    if (k == BlockKind::Span) span = b;
    if (k == BlockKind::Verbatim) code = b;
    if (k == BlockKind::Blockquote) quote = b;
  }
  ASSERT_EQ(sections.size(), titles.size());
  ASSERT_TRUE(span && code && quote);
  std::vector<TextBlock> copies;
  {
    // Moves the model into a scope of its own and back at the end, so the blocks are read from
    // both places while their texts stay in the pool that travels with them.
    TextModel gone = std::move(m);
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const TextBlock& x = gone.blocks[sections[i]];
      ASSERT_TRUE(x.title() && x.onym()) << i;
      EXPECT_EQ(*x.title(), titles[i]) << i;
      EXPECT_EQ(*x.onym(), names[i]) << i;
      copies.push_back(x);
    }
    // The first and third sections are both from round 0 and share the title "Chapter", which must
    // be one text at one address.
    EXPECT_EQ(gone.blocks[sections[0]].title()->data(), gone.blocks[sections[2]].title()->data());
    EXPECT_EQ(gone.blocks[*span].span_name(), std::optional<std::string>(text_of('s', 300)));
    EXPECT_EQ(gone.blocks[*code].lang(), std::optional<std::string>(text_of('l', 20)));
    EXPECT_EQ(gone.blocks[*quote].attribution(), std::optional<std::string>(text_of('a', 5000)));
    // Added after the sections: the span is then the last copy but one and the quotation the last,
    // which the index arithmetic after the scope relies on.
    copies.push_back(gone.blocks[*span]);
    copies.push_back(gone.blocks[*quote]);
    m = std::move(gone);
  }
  EXPECT_EQ(copies[copies.size() - 2].span_name(), std::optional<std::string>(text_of('s', 300)));
  EXPECT_EQ(copies.back().attribution(), std::optional<std::string>(text_of('a', 5000)));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    TextBlock& x = m.blocks[sections[i]];
    TextBlock& copy = copies[i];
    EXPECT_EQ(copy.title(), std::optional<std::string>(titles[i])) << i;
    EXPECT_NE(copy.title()->data(), x.title()->data()) << i;
    // Read before the change. Two of the branches look at it again after the block has taken other
    // storage.
    const TextRef name = x.onym();
    // Sections take the four changes in turn, so a section that drops or replaces its title or
    // name lies among others that still borrow the same texts.
    switch (i % 4) {
      case 0:  // a new title beside the lent name
        x.set_title(OptText("new"));
        EXPECT_EQ(x.title(), std::optional<std::string>("new")) << i;
        EXPECT_EQ(x.onym(), std::optional<std::string>(names[i])) << i;
        break;
      case 1:  // the name cleared: the title alone
        x.set_onym(std::nullopt);
        EXPECT_FALSE(x.onym()) << i;
        EXPECT_EQ(x.title(), std::optional<std::string>(titles[i])) << i;
        break;
      case 2:  // the whole record, a text read before still in place
        x.more().attributes.emplace_back("k", "v");
        EXPECT_EQ(*name, names[i]) << i;
        EXPECT_EQ(x.title(), std::optional<std::string>(titles[i])) << i;
        x.set_onym(std::nullopt);
        EXPECT_FALSE(x.onym()) << i;
        break;
      default:  // a third text
        x.set_lang(OptText("la"));
        EXPECT_EQ(*name, names[i]) << i;
        EXPECT_EQ(x.lang(), std::optional<std::string>("la")) << i;
        EXPECT_EQ(x.title(), std::optional<std::string>(titles[i])) << i;
        break;
    }
    // A section's change leaves the others holding the same lent title.
    EXPECT_EQ(copy.onym(), std::optional<std::string>(names[i])) << i;
    // The copy is changed as well, after its section, to show that a copy taken from borrowed
    // texts can give up one text and keep the other.
    copy.set_title(std::nullopt);
    EXPECT_FALSE(copy.title()) << i;
    EXPECT_EQ(copy.onym(), std::optional<std::string>(names[i])) << i;
  }
  // Goes back to the sections that took the whole record, after all neighbours have been changed,
  // and finds their titles still in place.
  for (std::size_t i = 2; i < sections.size(); i += 4) {
    EXPECT_EQ(m.blocks[sections[i]].title(), std::optional<std::string>(titles[i])) << i;
  }
}

TEST(Assemble, AModelMovedOverAnotherLetsItsBlocksGoBeforeThePoolTheyBorrowFrom) {
  // The model moved over holds blocks whose texts its pool lends, beside
  // texts of their own; those blocks are gone before that pool is.
  const auto model = [](const std::string& title, int sections) {
    std::vector<BlockEvent> events;
    for (int i = 0; i < sections; ++i) {
      events.push_back(ev::Heading{1, title});
      events.push_back(ev::Id{title + "-" + std::to_string(i)});
      events.push_back(ev::Verbatim{"py", "x"});
    }
    return assemble_blocks(std::move(events));
  };
  TextModel m = model("old", 300);
  // Gives every third block a language of its own, so the model to be replaced holds both borrowed
  // and owned texts when it is let go.
  for (std::uint64_t b = 0; b < m.blocks.size(); b += 3) m.blocks[b].set_lang(OptText("own"));
  // The assignment has to dispose of the old blocks and the old pool in the right order. A block
  // destroyed after its pool would touch memory already given back.
  m = model("new", 200);
  std::size_t sections = 0;
  for (const TextBlock& x : m.blocks) {
    if (x.kind != BlockKind::Section) continue;
    EXPECT_EQ(x.title(), std::optional<std::string>("new"));
    EXPECT_EQ(x.onym(), std::optional<std::string>("new-" + std::to_string(sections++)));
  }
  EXPECT_EQ(sections, 200u);
  TextModel empty;
  // Moving from a fresh model leaves just the root, and the pool of 200 sections goes the same way
  // as the one before.
  m = std::move(empty);
  EXPECT_EQ(m.blocks.size(), 1u);
}

TEST(Assemble, ASpanKeepsItsFieldsInTheSmallRecordAndReferringListsGoToTheRarerOne) {
  // A span's name, range, traits, attributes and members need no rarer
  // record; the lists of blocks that refer to a block, and given words,
  // live there, each read back through a copy and a move.
  TextModel m = assemble_blocks({ev::Paragraph{"some text"}, ev::Span{0, 4, "hi", {"t"}, {{"k", "v"}}}});
  // The root, the paragraph and the span, which is therefore block 2.
  ASSERT_EQ(m.blocks.size(), 3u);
  TextBlock& span = m.blocks[2];
  span.more().members.push_back(1);
  EXPECT_EQ(span.span_name(), std::optional<std::string>("hi"));
  // Equal addresses mean that the span reads the shared empty links and has no record for them,
  // even with a name, a range, a trait, an attribute and a member.
  EXPECT_EQ(&span.extra().links(), &TextBlock().extra().links());
  TextBlock x;
  x.set_title(OptText("T"));
  // Each list gets a value of its own, so a mix-up between them in copying or moving would be
  // noticed.
  x.more().more_links().note_calls.push_back(3);
  x.more().more_links().referrers.push_back(4);
  x.more().more_links().mentions.push_back(5);
  x.more().more_links().given_words.push_back(GivenWord{{}, std::string("w"), 0, 1});
  x.more().more_links().given_sentences.push_back(GivenSentence{0, 1, std::nullopt});
  x.more().attributes.emplace_back("k", "v");
  // The same comparison serves both blocks. For the span the lists are empty and must stay so; for
  // the other they must arrive complete.
  for (const TextBlock* y : {&span, &x}) {
    TextBlock copy = *y;
    TextBlock moved = std::move(copy);
    EXPECT_EQ(moved.extra().links().note_calls, y->extra().links().note_calls);
    EXPECT_EQ(moved.extra().links().referrers, y->extra().links().referrers);
    EXPECT_EQ(moved.extra().links().mentions, y->extra().links().mentions);
    EXPECT_EQ(moved.extra().links().given_words.size(), y->extra().links().given_words.size());
    EXPECT_EQ(moved.extra().links().given_sentences.size(), y->extra().links().given_sentences.size());
    EXPECT_EQ(moved.extra().members, y->extra().members);
    EXPECT_EQ(moved.attributes(), y->attributes());
    EXPECT_EQ(moved.traits(), y->traits());
    EXPECT_EQ(moved.span_name(), y->span_name());
    EXPECT_EQ(moved.title(), std::optional<std::string>(y->title()));
    EXPECT_EQ(OptRange(moved.range()), OptRange(y->range()));
  }
  EXPECT_EQ(x.extra().links().given_words[0].id, std::optional<std::string>("w"));
  EXPECT_EQ(x.extra().links().note_calls, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(span.traits(), (std::vector<std::string>{"t"}));
  EXPECT_EQ(span.extra().members, (std::vector<std::uint64_t>{1}));
}

TEST(Assemble, PairsOfEveryLengthReadBackThroughEveryChange) {
  // Lengths on each side of the one-byte length form, and long ones.
  const std::vector<std::size_t> lengths = {0, 1, 15, 16, 254, 255, 256, 65535, 65536, 70000};
  Pairs want;
  PairList got;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    // The name's length is taken three places further on than the value's, so a short name meets a
    // long value and the reverse. The first pair has a name of 16 characters and an empty value.
    std::string name(lengths[(i + 3) % lengths.size()], static_cast<char>('a' + i));
    std::string value(lengths[i], static_cast<char>('A' + i));
    got.emplace_back(name, value);
    want.emplace_back(std::move(name), std::move(value));
    ASSERT_EQ(got, want) << "after pair " << i;
    ASSERT_EQ(got.size(), want.size());
  }
  // A pair made of the list's own texts, added while the list grows.
  for (int round = 0; round < 8; ++round) {
    // The two texts are views into the list that is about to grow. It must copy them before it
    // gives up its storage, and eight rounds make it likely that growth falls on one of them.
    const auto& [n, v] = *got.begin();
    got.emplace_back(v, n);
    want.emplace_back(want.front().second, want.front().first);
  }
  EXPECT_EQ(got, want);
  std::size_t i = 0;
  // Reads the pairs by walking, where each step depends on the lengths of the pair before, and
  // counts them in the end to catch a walk that stops early.
  for (const auto& [n, v] : got) {
    EXPECT_EQ(std::string_view(n), want[i].first) << i;
    EXPECT_EQ(std::string_view(v), want[i].second) << i;
    ++i;
  }
  EXPECT_EQ(i, want.size());
  PairList copy = got;
  PairList moved = std::move(copy);
  EXPECT_EQ(moved, got);
  // A list that was moved from is empty here, and this test holds it to that.
  EXPECT_TRUE(copy.empty());
  PairList assigned;
  assigned = want;
  EXPECT_EQ(assigned, got);
  assigned = Pairs{};
  EXPECT_TRUE(assigned.empty());
  EXPECT_EQ(assigned.begin(), assigned.end());
}

// The genus is not a pair but is kept beside them. The test changes the pairs in each way there is
// here, adding, replacing and clearing, and expects the genus to change only through set_genus.
TEST(Assemble, ABibliographyEntrysGenusStaysWithItsFieldsThroughEveryChange) {
  TextModel m = assemble_blocks({ev::Bib{std::string(" liber "), "k1", "", {{" title ", " A  long\n title "}, {"note", " "}, {"", "x"}, {"year", "1999"}}},
                                 ev::Bib{std::nullopt, "k2", "", {}}});
  ASSERT_EQ(m.blocks.size(), 3u);
  TextBlock& a = m.blocks[1];
  // Names trimmed, values collapsed, empty names and values left out.
  EXPECT_EQ(a.attributes(), (Pairs{{"title", "A long title"}, {"year", "1999"}}));
  EXPECT_EQ(a.genus(), std::optional<std::string>("liber"));
  EXPECT_FALSE(m.blocks[2].genus());
  EXPECT_TRUE(m.blocks[2].attributes().empty());
  // The entry needs no rarer record.
  EXPECT_EQ(&a.extra().links(), &TextBlock().extra().links());
  // The first step copies and moves the entry as it was made, the second after another pair has
  // made its list grow.
  for (int step = 0; step < 2; ++step) {
    TextBlock copy = a;
    TextBlock moved = std::move(copy);
    EXPECT_EQ(moved.attributes(), a.attributes());
    EXPECT_EQ(moved.genus(), std::optional<std::string>("liber"));
    a.more().attributes.emplace_back("pages", "1--9");
  }
  EXPECT_EQ(a.genus(), std::optional<std::string>("liber"));
  a.more().attributes = Pairs{{"author", "Roe"}};
  EXPECT_EQ(a.genus(), std::optional<std::string>("liber"));
  a.more().attributes.clear();
  EXPECT_TRUE(a.attributes().empty());
  EXPECT_EQ(a.genus(), std::optional<std::string>("liber"));
  // An empty RareStr takes the genus away. Setting it again on a list without pairs, and adding a
  // pair afterwards, must give both.
  a.more().attributes.set_genus(RareStr());
  EXPECT_FALSE(a.genus());
  a.more().attributes.set_genus(RareStr("acta"));
  a.more().attributes.emplace_back("year", "2001");
  EXPECT_EQ(a.genus(), std::optional<std::string>("acta"));
  EXPECT_EQ(a.attributes(), (Pairs{{"year", "2001"}}));
}

TEST(Assemble, ANoteCallsBodyBesideItsLabelSurvivesEveryLaterField) {
  // A call's body is set on a block holding nothing or one text, then each
  // other field is set or cleared: every value reads back, through a copy
  // and a move.
  enum Later { kNothing, kRange, kTitle, kOtherOnym, kNoOnym, kOrd, kNoBody, kOtherBody, kTarget };
  // 0 is a bare block, 1 has a label and 2 a title, so the body's number arrives beside no text,
  // the usual one and another.
  for (const int start : {0, 1, 2}) {
    for (const Later later : {kNothing, kRange, kTitle, kOtherOnym, kNoOnym, kOrd, kNoBody, kOtherBody, kTarget}) {
      TextBlock x;
      if (start == 1) x.set_onym(OptText("n1"));
      if (start == 2) x.set_title(OptText("T"));
      x.set_note_body(3);
      EXPECT_EQ(x.note_body(), std::optional<std::uint64_t>(3));
      // The expected values start from the chosen beginning and are changed by the branches
      // together with the block.
      std::optional<std::string> onym = start == 1 ? std::optional<std::string>("n1") : std::nullopt;
      std::optional<std::string> title = start == 2 ? std::optional<std::string>("T") : std::nullopt;
      std::optional<std::uint64_t> body = 3;
      switch (later) {
        case kNothing: break;
        case kRange: x.set_range(OptRange(std::pair<std::uint32_t, std::uint32_t>{2, 5})); break;
        case kTitle: x.set_title(OptText("U")), title = "U"; break;
        case kOtherOnym: x.set_onym(OptText("n2")), onym = "n2"; break;
        case kNoOnym: x.set_onym(std::nullopt), onym.reset(); break;
        case kOrd: x.set_ord(std::uint64_t{2}); break;
        case kNoBody: x.set_note_body(std::nullopt), body.reset(); break;
        case kOtherBody: x.set_note_body(9), body = 9; break;
        case kTarget: x.set_target_block(4); break;
      }
      // The copy comes first in the list and is made before the block is moved from, so both start
      // from the full contents.
      for (const TextBlock& y : {TextBlock(x), TextBlock(std::move(x))}) {
        EXPECT_EQ(y.note_body(), body) << start << " " << later;
        EXPECT_EQ(y.onym(), onym) << start << " " << later;
        EXPECT_EQ(y.title(), title) << start << " " << later;
        EXPECT_EQ(y.range().has_value(), later == kRange);
        EXPECT_EQ(y.ord(), later == kOrd ? OptIndex(std::uint64_t{2}) : OptIndex());
        EXPECT_EQ(y.target_block(), later == kTarget ? std::optional<std::uint64_t>(4) : std::nullopt);
      }
    }
  }
}

TEST(Assemble, ANoteBodysCallsBesideItsLabelSurviveEveryLaterField) {
  // One call, then more, or another field set or cleared, on a body holding
  // nothing or one text: the calls and every value read back, through a copy
  // and a move.
  enum Later { kNothing, kSecondCall, kRange, kTitle, kNoOnym, kBody, kNoBody };
  for (const int start : {0, 1, 2}) {
    for (const Later later : {kNothing, kSecondCall, kRange, kTitle, kNoOnym, kBody, kNoBody}) {
      TextBlock x;
      if (start == 1) x.set_onym(OptText("n1"));
      if (start == 2) x.set_title(OptText("T"));
      // A first call is added on its own; a body called once is the form that must then make room
      // for whatever follows.
      x.add_note_call(7);
      std::optional<std::string> onym = start == 1 ? std::optional<std::string>("n1") : std::nullopt;
      std::optional<std::string> title = start == 2 ? std::optional<std::string>("T") : std::nullopt;
      std::vector<std::uint64_t> calls{7};
      switch (later) {
        case kNothing: break;
        case kSecondCall: x.add_note_call(9), calls.push_back(9); break;
        case kRange: x.set_range(OptRange(std::pair<std::uint32_t, std::uint32_t>{2, 5})); break;
        case kTitle: x.set_title(OptText("U")), title = "U"; break;
        case kNoOnym: x.set_onym(std::nullopt), onym.reset(); break;
        case kBody: x.set_note_body(3); break;
        // Clears a body that was never set. This must not take the call away, which is a link of
        // another kind.
        case kNoBody: x.set_note_body(std::nullopt); break;
      }
      for (const TextBlock& y : {TextBlock(x), TextBlock(std::move(x))}) {
        const auto got = y.note_calls();
        EXPECT_EQ(std::vector<std::uint64_t>(got.begin(), got.end()), calls) << start << " " << later;
        EXPECT_EQ(y.note_body(), later == kBody ? std::optional<std::uint64_t>(3) : std::nullopt);
        EXPECT_EQ(y.onym(), onym) << start << " " << later;
        EXPECT_EQ(y.title(), title) << start << " " << later;
        EXPECT_EQ(y.range().has_value(), later == kRange);
      }
    }
  }
}

TEST(Assemble, ALoneLinkAndRangeBesideALabelSurviveEveryLaterField) {
  // A call's body, a body's call or a reference's target set on a block
  // holding nothing, one text, a range or both, or room reserved for the
  // link first (a note's, with no room for a range until one comes), then
  // each other field set or cleared: every value reads back through a copy
  // and a move, and the block takes its whole record only once it holds
  // more than one text, a range and one link, or a third call (or a second
  // beside a range).
  enum Link { kBodyLink, kCallLink, kTargetLink };
  enum Start { kBare, kOnym, kTitle, kRanged, kRangedOnym, kReserved, kReservedOnym, kReservedPooled };
  enum Later {
    kNothing, kRange, kNoRange, kOtherTitle, kOtherOnym, kNoOnym, kOrd, kClearLinks, kSameLink, kBody, kCall,
    kTarget, kCharacter, kAttribute
  };
  using Range = std::pair<std::uint32_t, std::uint32_t>;
  // Three links, eight beginnings and fourteen later changes give 336 combinations. The message
  // for a failure carries the three numbers.
  for (const Link link : {kBodyLink, kCallLink, kTargetLink}) {
    for (const Start start : {kBare, kOnym, kTitle, kRanged, kRangedOnym, kReserved, kReservedOnym, kReservedPooled}) {
      for (const Later later : {kNothing, kRange, kNoRange, kOtherTitle, kOtherOnym, kNoOnym, kOrd, kClearLinks,
                                kSameLink, kBody, kCall, kTarget, kCharacter, kAttribute}) {
        const std::string at = std::to_string(link) + " " + std::to_string(start) + " " + std::to_string(later);
        // Declared before the block, which may keep its small record in this pool, so the pool is
        // the later of the two to be destroyed.
        RarePool pool;
        TextBlock x;
        // Room is reserved before anything else is set, since it is meant for the link that
        // follows; the third beginning takes that room from the pool.
        if (start == kReserved || start == kReservedOnym) x.reserve_link(nullptr);
        if (start == kReservedPooled) x.reserve_link(&pool);
        std::optional<std::string> onym, title;
        std::optional<Range> range;
        std::optional<std::uint64_t> body, target, ord, character;
        std::vector<std::uint64_t> calls;
        bool attribute = false;
        if (start == kOnym || start == kRangedOnym || start == kReservedOnym) x.set_onym(OptText("n1")), onym = "n1";
        if (start == kTitle) x.set_title(OptText("T")), title = "T";
        if (start == kRanged || start == kRangedOnym) x.set_range(OptRange(Range{2, 5})), range = Range{2, 5};
        switch (link) {
          case kBodyLink: x.set_note_body(3), body = 3; break;
          case kCallLink: x.add_note_call(7), calls = {7}; break;
          case kTargetLink: x.set_target_block(4), target = 4; break;
        }
        // One link beside at most one text and a range must fit the small record for every
        // beginning, before any later change.
        EXPECT_EQ(&x.extra(), &TextBlock().extra()) << at;
        switch (later) {
          case kNothing: break;
          case kRange: x.set_range(OptRange(Range{1, 1})), range = Range{1, 1}; break;
          case kNoRange: x.set_range(std::nullopt), range.reset(); break;
          case kOtherTitle: x.set_title(OptText("U")), title = "U"; break;
          case kOtherOnym: x.set_onym(OptText("n2")), onym = "n2"; break;
          case kNoOnym: x.set_onym(std::nullopt), onym.reset(); break;
          case kOrd: x.set_ord(std::uint64_t{2}), ord = 2; break;
          case kClearLinks:
            // Clears the two links that can be cleared and leaves the calls as they are. A block
            // with a call therefore keeps it through this change.
            x.set_note_body(std::nullopt), body.reset();
            x.set_target_block(std::nullopt), target.reset();
            break;
          // Sets the link the block already has: a body or a target is replaced, while a call is
          // added to the first one.
          case kSameLink:
            if (link == kBodyLink) x.set_note_body(9), body = 9;
            if (link == kCallLink) x.add_note_call(9), calls.push_back(9);
            if (link == kTargetLink) x.set_target_block(8), target = 8;
            break;
          case kBody: x.set_note_body(11), body = 11; break;
          case kCall: x.add_note_call(12), calls.push_back(12); break;
          case kTarget: x.set_target_block(13), target = 13; break;
          case kCharacter: x.set_character(5), character = 5; break;
          case kAttribute: x.more().attributes.emplace_back("k", "v"), attribute = true; break;
        }
        // Counts kinds of link, not calls. A label with a call and then a target makes two and
        // needs the whole record; a label with two calls makes one and fits as long as there is no
        // range.
        const int links = (body ? 1 : 0) + (target ? 1 : 0) + (calls.empty() ? 0 : 1);
        // A body's second call takes the range's room.
        const bool small = !ord && !character && !attribute && !(onym && title) && links <= 1 &&
                           (calls.size() <= 1 || (calls.size() == 2 && !range));
        // Tested in both directions: the whole record must be taken when it is needed and must not
        // be taken when the small one would do.
        EXPECT_EQ(&x.extra() == &TextBlock().extra(), small) << at;
        for (const TextBlock& y : {TextBlock(x), TextBlock(std::move(x))}) {
          EXPECT_EQ(y.note_body(), body) << at;
          const auto got = y.note_calls();
          EXPECT_EQ(std::vector<std::uint64_t>(got.begin(), got.end()), calls) << at;
          EXPECT_EQ(y.target_block(), target) << at;
          EXPECT_EQ(y.onym(), onym) << at;
          EXPECT_EQ(y.title(), title) << at;
          EXPECT_EQ(y.range(), OptRange(range)) << at;
          EXPECT_EQ(y.ord(), OptIndex(ord)) << at;
          EXPECT_EQ(y.character(), character) << at;
          EXPECT_EQ(y.attributes().size(), attribute ? 1u : 0u) << at;
        }
      }
    }
  }
}

TEST(Assemble, ANotesReservedLinkTakesAComposedTextBesideItsOwnAndThenARange) {
  // Room reserved for a note's link has none for a range or an aside text:
  // a composed text beside the own one, then a range, each widen it, and
  // every value reads back through a copy and a move.
  for (const bool pooled : {false, true}) {
    RarePool pool;
    RarePool* p = pooled ? &pool : nullptr;
    // Starts with the narrowest room, a reserved link, then a label and a body. The composed text
    // differs from the own one, so it needs a place of its own.
    TextBlock x;
    x.reserve_link(p);
    x.set_onym(OptText("n1"));
    x.set_note_body(3, p);
    x.own_text() = "own words";
    x.set_text("own words and more", p);
    // The first round reads the block as it is, the second after a range has been added to the
    // same block. The readings are made from copies, as the block has to last for both rounds.
    for (const bool ranged : {false, true}) {
      if (ranged) x.set_range(OptRange(std::pair<std::uint32_t, std::uint32_t>{1, 2}), p);
      for (const TextBlock& y : {TextBlock(x), TextBlock(TextBlock(x))}) {
        EXPECT_EQ(y.text(), "own words and more") << pooled << ranged;
        EXPECT_EQ(y.own_text().view(), "own words") << pooled << ranged;
        EXPECT_EQ(y.onym(), std::optional<std::string>("n1")) << pooled << ranged;
        EXPECT_EQ(y.note_body(), std::optional<std::uint64_t>(3)) << pooled << ranged;
        EXPECT_EQ(y.range().has_value(), ranged) << pooled;
      }
    }
  }
}

TEST(Assemble, PlacedNoteCallsAndReferencesKeepTheirLinksInTheSmallRecord) {
  // A placed call (its range, label and body) and a reference (its target's
  // word and block) hold no whole record, and read the same after the
  // references are linked again and through copied blocks.
  TextModel m = assemble_blocks({ev::Paragraph{"para"}, ev::NoteCall{0, 0, 2u, "n"}, assemble_note(0, "n"),
                                 ev::Paragraph{"body"}, ev::Close{}, ev::Heading{1, "S"}, ev::Id{"s"},
                                 ev::Ref{1, std::nullopt, "#s"}});
  // The paragraph is 1, the call 2, the note 3 with its paragraph 4, the section 5 and the
  // reference 6. The checks below use these numbers.
  ASSERT_EQ(m.blocks.size(), 7u);
  // Takes the blocks alone, without the model, so the same checks can run on a copied vector.
  const auto check = [](const std::vector<TextBlock>& blocks, const std::string& when) {
    const TextBlock& call = blocks[2];
    EXPECT_EQ(call.note_body(), std::optional<std::uint64_t>(3)) << when;
    EXPECT_EQ(call.range(), OptRange(std::pair<std::uint32_t, std::uint32_t>{2, 2})) << when;
    EXPECT_EQ(call.onym(), std::optional<std::string>("n")) << when;
    const auto calls = blocks[3].note_calls();
    EXPECT_EQ(std::vector<std::uint64_t>(calls.begin(), calls.end()), (std::vector<std::uint64_t>{2})) << when;
    const TextBlock& ref = blocks[6];
    EXPECT_EQ(ref.kind, BlockKind::Ref) << when;
    EXPECT_EQ(ref.target_block(), std::optional<std::uint64_t>(5)) << when;
    EXPECT_EQ(ref.target(), std::optional<std::string>("#s")) << when;
    EXPECT_FALSE(ref.dangling) << when;
    EXPECT_EQ(blocks[5].extra().links().referrers, (std::vector<std::uint64_t>{6})) << when;
    // The call, the body and the reference get by without the whole record. Section 5 is not in
    // this list: it holds the blocks that refer to it.
    for (const std::uint64_t b : {2, 3, 6}) EXPECT_EQ(&blocks[b].extra(), &TextBlock().extra()) << when << " " << b;
  };
  check(m.blocks, "assembled");
  const std::string tree = dump(m);
  // Linking again starts from a model that is already linked. The referrer must not be listed
  // twice, and the dump must stay the same.
  relink_references(m);
  check(m.blocks, "relinked");
  EXPECT_EQ(dump(m), tree);
  const std::vector<TextBlock> copied = m.blocks;
  check(copied, "copied");
}

TEST(Assemble, OrdinalsRangesAndLinksKeepEveryValueBesideALoneText) {
  // Ordinals below and past what the block keeps in place, and the fields of
  // the rare record set on a block that holds a lone text, each read back
  // through a copy and a move, with the lone text unchanged.
  for (const std::uint64_t ord : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{0xFFFFFFFD},
                                  std::uint64_t{0xFFFFFFFE}, std::uint64_t{0xFFFFFFFF}, std::uint64_t{1} << 40,
                                  ~std::uint64_t{0} - 1}) {
    for (const bool lone : {false, true}) {
      TextBlock x;
      if (lone) x.set_title(OptText("T"));
      EXPECT_FALSE(x.ord());
      x.set_ord(ord);
      // All fields are set one after another on the same block, each with a different number, so a
      // value written over another would be found.
      x.set_range(OptRange(std::pair<std::uint32_t, std::uint32_t>{2, 5}));
      x.set_note_body(3);
      x.set_target_block(4);
      x.set_character(5);
      x.set_place(6);
      for (const TextBlock& y : {TextBlock(x), TextBlock(std::move(x))}) {
        ASSERT_TRUE(y.ord()) << ord;
        EXPECT_EQ(*y.ord(), ord);
        ASSERT_TRUE(y.range());
        EXPECT_EQ(y.range()->first, 2u);
        EXPECT_EQ(y.range()->second, 5u);
        EXPECT_EQ(y.note_body(), std::optional<std::uint64_t>(3));
        EXPECT_EQ(y.target_block(), std::optional<std::uint64_t>(4));
        EXPECT_EQ(y.character(), std::optional<std::uint64_t>(5));
        EXPECT_EQ(y.place(), std::optional<std::uint64_t>(6));
        EXPECT_EQ(y.title(), lone ? std::optional<std::string>("T") : std::nullopt);
      }
    }
  }
  // One block takes an ordinal past 32 bits, then a small one, then none, and each reading must
  // show the latest state and not what the larger storage held.
  TextBlock x;
  x.set_ord(std::uint64_t{1} << 40);
  x.set_ord(9);
  EXPECT_EQ(x.ord(), OptIndex(9));
  x.set_ord(std::nullopt);
  EXPECT_FALSE(x.ord());
  x.set_character(2);
  x.set_character(std::nullopt);
  EXPECT_FALSE(x.character());
  // Clearing what is absent makes no record.
  TextBlock bare;
  // A block with just a label. Clearing fields it never had must neither disturb the label nor
  // create a record, which the address test at the end shows.
  bare.set_onym(OptText("n"));
  bare.set_range(std::nullopt);
  bare.set_place(std::nullopt);
  bare.set_title(std::nullopt);
  EXPECT_EQ(bare.onym(), std::optional<std::string>("n"));
  EXPECT_EQ(&bare.extra(), &TextBlock().extra());
}

// The paragraph is made under the first quotation and then listed under the second as well, so
// each quotation and the root must hold its text. Composing again has to start from the own texts
// and not add to what the last composition left.
TEST(Assemble, AChildUnderTwoParentsIsComposedIntoEach) {
  TextModel m;
  const std::uint64_t a = m.add_block(BlockKind::Blockquote, 0);
  const std::uint64_t b = m.add_block(BlockKind::Blockquote, 0);
  const std::uint64_t p = m.add_block(BlockKind::Paragraph, a);
  m.edit_children(b).push_back(p);
  m.blocks[p].own_text() = "x";
  compose_texts(m);
  EXPECT_EQ(m.blocks[a].text(), "x");
  EXPECT_EQ(m.blocks[b].text(), "x");
  EXPECT_EQ(m.blocks[0].text(), "x\nx");
  m.blocks[p].own_text() = "y z";
  compose_texts(m);  // composed again after a change
  EXPECT_EQ(m.blocks[0].text(), "y z\ny z");
  // With its list emptied, the second quotation has no text, and the root ends after the first
  // without a newline.
  m.edit_children(b).clear();
  compose_texts(m);
  EXPECT_EQ(m.blocks[0].text(), "y z");
  EXPECT_EQ(m.blocks[b].text(), "");
}

// Containers beyond the limit are not opened. Their titles, "t256" to "t9999", become words of the
// innermost open one, followed by "deep". The first 256, "t0" to "t255", are blocks 1 to 256, so
// the limit is also the number of the innermost.
TEST(Assemble, DeepNestingIsBoundedAndComposedWithoutRecursion) {
  std::vector<BlockEvent> events;
  for (int i = 0; i < 10000; ++i) {
    events.emplace_back(ev::Open{std::string("t") + std::to_string(i), ev::Blockquote{}});
  }
  events.emplace_back(ev::Text{"deep"});
  // One Close for each Open, also for those that made no container. If only real containers were
  // counted, the first 256 would empty the stack too soon; the paragraph after them must stand at
  // the root either way.
  for (int i = 0; i < 10000; ++i) events.emplace_back(ev::Close{});
  events.emplace_back(ev::Paragraph{"after"});
  const TextModel m = assemble_blocks(std::move(events));
  // 256 containers, then the paragraph after all closes at the top.
  ASSERT_EQ(m.blocks.size(), 1u + kMaxOpenContainers + 1u);
  // Its own text holds the surplus titles in order, so none of them is lost.
  const TextBlock& innermost = m.blocks[kMaxOpenContainers];
  EXPECT_TRUE(innermost.own_text().starts_with("t256 t257"));
  EXPECT_TRUE(innermost.own_text().ends_with("t9999 deep"));
  EXPECT_EQ(m.blocks.back().parent, std::optional<std::uint64_t>(0));
  EXPECT_EQ(m.blocks.back().kind, BlockKind::Paragraph);
}

// Each span lies inside the one before: 0-30000, 1-29999, 2-29998 and so on, which would nest
// 10000 deep without a limit.
TEST(Assemble, DeepSpanNestingIsBounded) {
  std::vector<BlockEvent> events{ev::Paragraph{std::string(30000, 'a')}};
  for (std::uint32_t i = 0; i < 10000; ++i) events.emplace_back(ev::Span{i, 30000 - i, "s", {}, {}});
  const TextModel m = assemble_blocks(std::move(events));
  std::size_t depth = 0;
  // Climbs from the last span to the first block that is no span. The number of steps is the limit
  // plus one.
  for (std::uint64_t b = m.blocks.size() - 1; m.blocks[b].kind == BlockKind::Span; b = *m.blocks[b].parent) ++depth;
  EXPECT_EQ(depth, kMaxSpanDepth + 1);
  // Spans past the limit are not dropped; the root, the paragraph and all 10000 spans are there.
  EXPECT_EQ(m.blocks.size(), 2u + 10000u);
}

TEST(Assemble, SpansInTextOrderAreSiblings) {
  // Spans 0-2, 2-4, 4-6 and so on touch but do not overlap, so each is a sibling of the others.
  // The number is large enough that a search through all earlier siblings for each span would be
  // slow.
  const std::uint32_t n = 100000;
  std::vector<BlockEvent> events{ev::Paragraph{std::string(2 * n, 'a')}};
  for (std::uint32_t i = 0; i < n; ++i) events.emplace_back(ev::Span{2 * i, 2 * i + 2, "w", {}, {}});
  events.emplace_back(ev::Span{3, 4, "inner", {}, {}});
  // Span i is block 2 + i. The last one, 3-4, lies in 2-4, which is span 1 and so block 3. It does
  // not count among the paragraph's children, whose number stays that of the spans in a row.
  const TextModel m = assemble_blocks(std::move(events));
  EXPECT_EQ(m.child_list(1).size(), n);
  // A span inside an earlier one still finds it.
  EXPECT_EQ(m.blocks.back().parent, std::optional<std::uint64_t>(3));
}

TEST(Assemble, SpeakersLinkBothWaysAndRelinkingChangesNothing) {
  // The characters are blocks 1 to 3 and the paragraphs 4 and 5. Two characters share the name
  // "a", and the first paragraph names two speakers.
  TextModel m = assemble_blocks({ev::Character{"a", "A", "", {}}, ev::Character{"a", "A2", "", {}},
                                 ev::Character{"b", "B", "", {}}, ev::Paragraph{"one"},
                                 ev::Attributes{{{"prosopon", "a"}, {"prosopon", "b"}}}, ev::Paragraph{"two"},
                                 ev::Attributes{{{"prosopon", "nobody"}}}});
  // Row 7 is given before row 3, yet the mentions are expected with row 3 first, so their order
  // must not depend on the order of these lines.
  m.node_attributes[node_id::row(7)] = {{"prosopon", "a"}};
  m.node_attributes[node_id::row(3)] = {{"x", "y"}, {"prosopon", "a"}};
  m.blocks[5].character() = 2;  // a stale link the next pass must remove
  m.link_speakers();
  // Writes the character and the mentions of each block, then the links of the nodes, as plain
  // lines, so two states can be compared as a whole.
  const auto snapshot = [&] {
    std::vector<std::string> out;
    for (const TextBlock& b : m.blocks) {
      std::string line = b.character() ? std::to_string(*b.character()) : "-";
      for (auto x : b.extra().links().mentions) line += " " + std::to_string(x);
      out.push_back(line);
    }
    for (const auto& [n, c] : m.node_characters) out.push_back(std::to_string(n) + ">" + std::to_string(c));
    return out;
  };
  const auto once = snapshot();
  // The first speaker named decides, and of two characters with one name the first is taken: block
  // 1, not 2 or 3.
  EXPECT_EQ(m.blocks[4].character(), std::optional<std::uint64_t>(1));
  EXPECT_FALSE(m.blocks[5].character());
  EXPECT_EQ(m.blocks[1].extra().links().mentions,
            (std::vector<std::uint64_t>{4, node_id::row(3), node_id::row(7)}));
  EXPECT_TRUE(m.blocks[2].extra().links().mentions.empty());
  // A second pass must rebuild the links and not add to them; doubled mentions would change the
  // lines.
  m.link_speakers();
  EXPECT_EQ(snapshot(), once);
}

// A labelled item's text is its title, ": " and its own text, read from its
// parent's text; what changes it afterwards sees the same text as before.
TEST(Assemble, ALabelledItemReadsItsTextThroughItsTitle) {
  // Longer than a block can hold in itself, so one cell's own text has to live elsewhere while the
  // short ones do not.
  const std::string long_cell = "a cell text well past what a block holds in place";
  // The three events of one labelled item: open with the title, its words, close.
  const auto item = [](std::string title, std::string text) -> std::vector<BlockEvent> {
    return {ev::Open{std::move(title), ev::Item{}}, ev::Text{std::move(text)}, ev::Close{}};
  };
  // Makes two lists, the first with the items "k" and "long", the second with "own". It is called
  // afresh for each step, so a change never carries over.
  const auto table = [&] {
    std::vector<BlockEvent> events = {ev::Open{std::nullopt, ev::UnorderedList{}}};
    for (auto part : {item("k", "v"), item("long", long_cell), std::vector<BlockEvent>{ev::Close{}},
                      std::vector<BlockEvent>{ev::Open{std::nullopt, ev::UnorderedList{}}}, item("own", "w"),
                      std::vector<BlockEvent>{ev::Close{}}}) {
      for (BlockEvent& e : part) events.push_back(std::move(e));
    }
    return assemble_blocks(std::move(events));
  };
  // A change made to one cell and the text that cell must show afterwards.
  struct Step {
    std::string name;
    void (*change)(TextModel&, std::uint64_t cell);
    std::string text;  // the cell's text after the change
  };
  // A title set or dropped later does not alter the composed text until it is composed again.
  // Writing the own text is different: the block shows it at once, without the label, and the
  // label returns with the next composition.
  const std::vector<Step> steps = {
      {"as made", [](TextModel&, std::uint64_t) {}, "k: v"},
      {"a new title keeps the composed text", [](TextModel& m, std::uint64_t c) { m.blocks[c].set_title("longer title"); },
       "k: v"},
      {"a title dropped keeps the composed text", [](TextModel& m, std::uint64_t c) { m.blocks[c].set_title(std::nullopt); },
       "k: v"},
      {"composed again after a new title", [](TextModel& m, std::uint64_t c) {
         m.blocks[c].set_title("t");
         compose_texts(m);
       }, "t: v"},
      {"an own text written is the text", [](TextModel& m, std::uint64_t c) { m.blocks[c].own_text() = "x"; }, "x"},
      {"composed again after a new own text", [](TextModel& m, std::uint64_t c) {
         m.blocks[c].own_text() = "x";
         compose_texts(m);
       }, "k: x"},
  };
  for (const Step& s : steps) {
    TextModel m = table();
    std::vector<std::uint64_t> cells;
    for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
      if (m.blocks[b].kind == BlockKind::UnorderedItem) cells.push_back(b);
    }
    ASSERT_EQ(cells.size(), 3u);
    // Only the first cell is changed. The other two are read after each step to show that a change
    // to one cell, or a new composition, leaves their texts as they were.
    s.change(m, cells[0]);
    EXPECT_EQ(m.blocks[cells[0]].text(), s.text) << s.name;
    EXPECT_EQ(m.blocks[cells[1]].text(), "long: " + long_cell) << s.name;
    EXPECT_EQ(m.blocks[cells[1]].own_text(), long_cell) << s.name;
    EXPECT_EQ(m.blocks[cells[2]].text(), "own: w") << s.name;
    // Held once, inside the row's text.
    const std::string_view row = m.blocks[*m.blocks[cells[1]].parent].text();
    // The cell's text must lie between the ends of its row's text, also after a step that composed
    // again and laid the texts anew.
    EXPECT_GE(m.blocks[cells[1]].text().data(), row.data()) << s.name;
    EXPECT_LE(m.blocks[cells[1]].text().data() + m.blocks[cells[1]].text().size(), row.data() + row.size()) << s.name;
  }
  // The row's text holds its cells' texts and the separators between them.
  {
    const TextModel m = table();
    std::vector<std::string_view> rows;
    for (const TextBlock& b : m.blocks) {
      if (b.kind == BlockKind::UnorderedList) rows.push_back(b.text());
    }
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "k: v\nlong: " + long_cell);
    EXPECT_EQ(rows[1], "own: w");
  }
  // A copy owns its texts: it reads them after the model is gone. A moved
  // block still lends the model's rare texts: it goes first.
  std::optional<TextBlock> copy;
  {
    TextModel m = table();
    // Declared after the model, and so destroyed before it.
    std::optional<TextBlock> moved;
    for (TextBlock& b : m.blocks) {
      const bool labelled = b.kind == BlockKind::UnorderedItem;
      // The first labelled item found is copied and the second moved, so the two ways of taking a
      // block out are tried on different cells.
      if (labelled && !copy) {
        copy.emplace(b);
      } else if (labelled && !moved) {
        moved.emplace(std::move(b));
      }
    }
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->text(), "long: " + long_cell);
  }
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->text(), "k: v");
  EXPECT_EQ(copy->own_text(), "v");
}

TEST(Assemble, NoteCallsOutsideTheTextHoldTheirLabelsWithNoRecord) {
  // Calls with no place in their parent's text keep their labels in their
  // own word and their bodies' links in the model; placed calls keep the
  // small record. Each shape reads the same bodies, calls and labels.
  struct Shape {
    const char* name;
    std::vector<BlockEvent> events;
    // Each call's block, whether it holds its label, its label and its body.
    std::vector<std::tuple<std::uint64_t, bool, std::optional<std::string>, std::optional<std::uint64_t>>> calls;
  };
  // In the third shape the first paragraph is 1, the call of "a" 2, its body 3, the paragraph in
  // it 4, the call of "b" 5 and the body of "b" 6. One body so contains the call of another.
  const std::vector<Shape> shapes = {
      {"called before its body",
       {ev::Paragraph{"p"}, ev::NoteCall{0, 0, std::nullopt, "n"}, assemble_note(0, "n"), ev::Paragraph{"b"},
        ev::Close{}},
       {{2, true, "n", 3}}},
      {"called after its body and twice",
       {assemble_note(0, "n"), ev::Paragraph{"b"}, ev::Close{}, ev::Paragraph{"p"},
        ev::NoteCall{0, 0, std::nullopt, "n"}, ev::NoteCall{0, 0, std::nullopt, "n"}},
       {{4, true, "n", 1}, {5, true, "n", 1}}},
      {"called from another body",
       {ev::Paragraph{"p"}, ev::NoteCall{0, 0, std::nullopt, "a"}, assemble_note(0, "a"), ev::Paragraph{"q"},
        ev::NoteCall{0, 0, std::nullopt, "b"}, ev::Close{}, assemble_note(0, "b"), ev::Paragraph{"r"}, ev::Close{}},
       {{2, true, "a", 3}, {5, true, "b", 6}}},
      {"dangling, and of any kind",
       {ev::Paragraph{"p"}, ev::NoteCall{0, 0, std::nullopt, "gone"}, ev::NoteCall{255, 0, std::nullopt, "e"},
        assemble_note(1, "e"), ev::Close{}},
       {{2, true, "gone", std::nullopt}, {3, true, "e", 4}}},
      {"placed beside one that is not",
       {ev::Paragraph{"para"}, ev::NoteCall{0, 0, 2u, "n"}, ev::NoteCall{0, 0, std::nullopt, "n"},
        assemble_note(0, "n"), ev::Close{}},
       {{2, false, "n", 4}, {3, true, "n", 4}}},
  };
  for (const Shape& s : shapes) {
    const TextModel m = assemble_blocks(s.events);
    // Collects for each body the calls that the table assigns to it, in order, to be compared
    // further down with what the model lists.
    std::vector<std::vector<std::uint64_t>> calls_of(m.blocks.size());
    for (const auto& [b, held, label, body] : s.calls) {
      ASSERT_LT(b, m.blocks.size()) << s.name;
      const TextBlock& x = m.blocks[b];
      EXPECT_TRUE(x.deixis) << s.name << " " << b;
      EXPECT_EQ(x.holds_label(), held) << s.name << " " << b;
      if (held) {
        // A label held in the block's own word needs no record. The placed call is left out
        // because it has a range to keep as well.
        EXPECT_EQ(&x.extra(), &TextBlock().extra()) << s.name << " " << b;
      }
      EXPECT_EQ(x.onym(), label) << s.name << " " << b;
      EXPECT_EQ(m.call_body(b), body) << s.name << " " << b;
      EXPECT_EQ(x.dangling, !body) << s.name << " " << b;
      EXPECT_EQ(x.text(), "") << s.name << " " << b;
      if (body) {
        // The entries are compared as such and not by their characters: the call must use the very
        // entry of its body.
        calls_of[*body].push_back(b);
        // A resolved call lends its body's label.
        EXPECT_EQ(x.onym().entry(), m.blocks[*body].onym().entry()) << s.name << " " << b;
      }
      // A copy owns its label, in a record of its own.
      const TextBlock copy(x);
      // The copy must read the same label from an entry of its own, because it may outlive the
      // pool that lent the first.
      EXPECT_EQ(copy.onym(), label) << s.name << " " << b;
      EXPECT_NE(copy.onym().entry(), x.onym().entry()) << s.name << " " << b;
    }
    for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
      // Leaves the note bodies: calls are of a note kind too but are marked by deixis.
      if (m.blocks[b].deixis || !is_note_kind(m.blocks[b].kind)) continue;
      const auto got = m.note_calls(b);
      EXPECT_EQ(std::vector<std::uint64_t>(got.begin(), got.end()), calls_of[b]) << s.name << " " << b;
      // A body whose calls all hold their labels lists none itself: its
      // label takes the smaller record, and the model links both ways.
      const bool all_held = std::all_of(calls_of[b].begin(), calls_of[b].end(),
                                        [&](std::uint64_t c) { return m.blocks[c].holds_label(); });
      // The model's list has just been checked for each body. If all calls hold their labels, the
      // body itself lists none, and its links are found through the model alone. The placed call
      // in the last shape makes its body an exception.
      if (all_held) {
        EXPECT_TRUE(m.blocks[b].note_calls().empty()) << s.name << " " << b;
      }
    }
  }
}

TEST(Assemble, ALabelHeldInPlaceKeepsItsTextBesideEveryLaterField) {
  // A block holding its label in place, then given each other field: the
  // label and the field read back, through a copy and a move.
  enum Later { kRange, kTitle, kOrd, kFarOrd, kLevel, kText, kBody, kCalls, kRelabel, kNoLabel };
  for (const Later later : {kRange, kTitle, kOrd, kFarOrd, kLevel, kText, kBody, kCalls, kRelabel, kNoLabel}) {
    for (const bool pooled : {false, true}) {
      RarePool pool;
      RarePool* p = pooled ? &pool : nullptr;
      TextBlock x;
      // The call reports whether the block took the label; the steps after it make sense only if
      // it did.
      ASSERT_TRUE(x.hold_label(pool.add("lbl"))) << later;
      ASSERT_TRUE(x.holds_label());
      std::optional<std::string> label = "lbl";
      switch (later) {
        case kRange: x.set_range(OptRange(std::pair<std::uint32_t, std::uint32_t>{2, 2}), p); break;
        case kTitle: x.set_title(OptText("T")); break;
        case kOrd: x.set_ord(5, p); break;
        case kFarOrd: x.set_ord(std::uint64_t{1} << 40, p); break;
        case kLevel: x.set_level(2); break;
        case kText: x.set_text("composed", p); break;
        case kBody: x.set_note_body(3, p); break;
        // Three calls, more than the small record is expected to keep in the test of lone links
        // above.
        case kCalls: x.add_note_call(2, p), x.add_note_call(4, p), x.add_note_call(6, p); break;
        case kRelabel:
          ASSERT_TRUE(x.hold_label(pool.add("two")));
          label = "two";
          break;
        case kNoLabel:
          // A null entry takes the label away, the counterpart of the branch before, which puts
          // another in its place.
          x.lend_text(TextBlock::kOnym, nullptr, pool);
          label.reset();
          break;
      }
      // The move is made from a copy because the block itself is read once more after the loop.
      TextBlock moved_from(x);
      for (const TextBlock& y : {TextBlock(x), TextBlock(std::move(moved_from))}) {
        EXPECT_EQ(y.onym(), label) << later << pooled;
        EXPECT_EQ(y.range(), later == kRange ? OptRange(std::pair<std::uint32_t, std::uint32_t>{2, 2}) : OptRange())
            << later;
        EXPECT_EQ(y.title(), later == kTitle ? std::optional<std::string>("T") : std::nullopt) << later;
        EXPECT_EQ(y.ord(), later == kOrd ? OptIndex(5) : later == kFarOrd ? OptIndex(std::uint64_t{1} << 40) : OptIndex())
            << later;
        EXPECT_EQ(y.level(), later == kLevel ? std::optional<std::uint8_t>(2) : std::nullopt) << later;
        EXPECT_EQ(y.text(), later == kText ? "composed" : "") << later;
        EXPECT_EQ(y.note_body(), later == kBody ? OptBlock(3) : OptBlock()) << later;
        const auto calls = y.note_calls();
        const std::vector<std::uint32_t> want = later == kCalls ? std::vector<std::uint32_t>{2, 4, 6} : std::vector<std::uint32_t>();
        EXPECT_EQ(std::vector<std::uint32_t>(calls.begin(), calls.end()), want) << later;
      }
      EXPECT_EQ(x.onym(), label) << later << pooled;
    }
  }
  // Only a block with nothing else takes it.
  RarePool pool;
  // A block that already has words or a title refuses the label and stays as it was. The answer is
  // false, and the label is not kept elsewhere, so whoever calls this has to look at the result.
  TextBlock texted;
  texted.own_text() = "words";
  EXPECT_FALSE(texted.hold_label(pool.add("x")));
  EXPECT_EQ(texted.own_text(), "words");
  TextBlock titled;
  titled.set_title(OptText("T"));
  EXPECT_FALSE(titled.hold_label(pool.add("x")));
  EXPECT_FALSE(titled.onym());
}

}  // namespace
}  // namespace vesko::text
