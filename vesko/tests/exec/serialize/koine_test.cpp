/*
 * Builds small trees in memory, renders them through koine and compares the exact bytes written as
 * Markdown, HTML, plain text, Pelta and CoNLL-U. The builders block, list and tokens fill a
 * TreeAdapter; a parent's text is written by hand and usually repeats the texts of its children,
 * because the renderer subtracts those to find what the parent says itself. LendingTree wraps such
 * a tree to check that lent texts and child lists give the same output as the plain operations.
 * Some tests compare with a second computation instead of a literal: a byte-wise escaper, or
 * blocks rendered singly and joined.
 */
#include "exec/serialize/koine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

using koine::OutputFormat;
using test::TreeAdapter;

constexpr OutputFormat kMd = OutputFormat::Markdown;
constexpr OutputFormat kHtml = OutputFormat::Html;
constexpr OutputFormat kTxt = OutputFormat::PlainText;
constexpr OutputFormat kPld = OutputFormat::Pelta;

Value T(std::string_view s) { return Value::of_text(s); }
Value I(std::int64_t i) { return Value::of_int(i); }

// A text-model node: its name, its text, and an optional lemma.
NodeId block(TreeAdapter& doc, NodeId parent, const char* name, std::string_view text, const char* lemma = nullptr) {
  const NodeId n = doc.add(parent, std::string(name));
  // Nothing is derived from the children added later: a parent that should cover them needs their
  // texts in its own, one per line, as in "Title\na < b & c".
  doc.set_value(n, T(text));
  // A null lemma leaves the property unset, which is a different case from an empty lemma.
  if (lemma) doc.set_property(n, "lemma", T(lemma));
  return n;
}

TEST(Koine, FormNamesAreExact) {
  EXPECT_EQ(koine::output_format("md"), kMd);
  EXPECT_EQ(koine::output_format("markdown"), kMd);
  EXPECT_EQ(koine::output_format("html"), kHtml);
  for (const char* n : {"txt", "text", "plain"}) EXPECT_EQ(koine::output_format(n), kTxt) << n;
  EXPECT_EQ(koine::output_format("pld"), kPld);
  EXPECT_EQ(koine::output_format("pelta"), kPld);
  EXPECT_EQ(koine::output_format("conllu"), OutputFormat::Conllu);
  // Near misses give an empty optional: names are matched by case, are not trimmed, and have no
  // default for an unknown or empty name.
  for (const char* n : {"Markdown", "HTML", " md", "json", ""}) EXPECT_FALSE(koine::output_format(n)) << n;
}

// Plain text is passed a word at a time: each special is found at every
// offset in and across a word, and bytes a bit away from one are left alone.
TEST(Koine, EscapesEverySpecialAtEveryOffset) {
  const std::pair<char, std::string_view> specials[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}};
  // Neighbours in the code table catch a comparison that ignores a bit: '=' (0x3D) differs from
  // '<' (0x3C) in one bit, as '?' (0x3F) does from '>' (0x3E) and '$' (0x24) from '&' (0x26). The
  // two bytes of the accented letter have the high bit set.
  const std::string tail = "=?:;'%$\"\n\xC3\xA9 0123456789";
  for (const auto& [c, entity] : specials) {
    // Offsets 0 to 19 put the special in every position of two eight-byte words, then past a
    // sixteen-byte block.
    for (std::size_t at = 0; at < 20; ++at) {
      const std::string plain(at, 'x');
      EXPECT_EQ(koine::escape_xml(plain + c + tail), plain + std::string(entity) + tail) << c << " at " << at;
    }
  }
}

// Runs of specials, dense and sparse, at every length around the sixteen-byte
// blocks and the 16 KiB slices, against a byte-at-a-time escaper.
TEST(Koine, EscapesRunsAgainstAByteAtATimeEscaper) {
  const auto reference = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out += c;
    }
    return out;
  };
  // The order matters: the loop below draws specials from indices 0 to 2 and harmless bytes from 3
  // to 8. A new entry means changing both ranges there. The zero byte checks that the length, not
  // a terminator, ends the text.
  const char alphabet[] = {'&', '<', '>', 'a', '=', '\xC3', '\xA9', '\0', '?'};
  std::uint32_t seed = 12345;
  // The seed is fixed, so a failing text comes back on every run. Each call advances the seed,
  // with unsigned wraparound, and returns bits 16 to 30, since the low bits of such a generator
  // repeat after short periods.
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 70; ++n) lengths.push_back(n);
  // These straddle the slice size of 16384: 16367, 16383, 16384, 16385 and 16399, then 49159,
  // which is three full slices and seven bytes.
  for (std::size_t n : {16u * 1024 - 17, 16u * 1024 - 1, 16u * 1024, 16u * 1024 + 1, 16u * 1024 + 15, 3u * 16 * 1024 + 7}) {
    lengths.push_back(n);
  }
  for (std::size_t n : lengths) {
    for (unsigned density : {0u, 1u, 8u, 100u}) {  // in hundredths
      std::string text(n, 'x');
      // Density 0 can't pass the test, so the text has no specials; density 100 passes for every
      // byte, so the text is nothing but specials and grows the most.
      for (char& c : text) c = next() % 100 < density ? alphabet[next() % 3] : alphabet[3 + next() % 6];
      EXPECT_EQ(koine::escape_xml(text), reference(text)) << n << " bytes, density " << density;
    }
  }
}

TEST(Koine, SharedPieces) {
  EXPECT_EQ(koine::escape_xml("a < b & \"c\" > 'd'"), "a &lt; b &amp; \"c\" &gt; 'd'");
  EXPECT_EQ(koine::attribution("Ann"), "\u2014 Ann");
  // A leading hyphen, en dash or em dash counts as an attribution mark already present, even with
  // no space after it, so no second dash is added.
  for (const char* kept : {"- Ann", "\u2014Ann", "\u2013 Ann"}) EXPECT_EQ(koine::attribution(kept), kept);
  // Trailing blanks of the prefix go too: an empty text gives ">" and not "> ".
  EXPECT_EQ(koine::prefix_lines("", "> ", "> "), ">");
  // The first prefix goes on the first line and the second on later ones. The carriage return and
  // the final line feed are dropped, and the empty middle line stays empty instead of holding two
  // spaces.
  EXPECT_EQ(koine::prefix_lines("a\r\n\nb\n", "- ", "  "), "- a\n\n  b");
  // A non-breaking space at the end of a line is trimmed like an ordinary one.
  EXPECT_EQ(koine::prefix_lines("a \u00a0\nb", "1. ", "   "), "1. a\n   b");
}

// One paragraph, section or code block per case.
struct BlockCase {
  const char* what;
  OutputFormat form;
  const char* want;
};

TEST(Koine, ParagraphsAndHeadings) {
  TreeAdapter doc;
  // The section's text holds its title and its paragraph. Both are subtracted, so each appears
  // once in the output and no extra paragraph is made from the section itself.
  const NodeId s = block(doc, doc.root(), "section", "Title\na < b & c", "Title");
  block(doc, s, "paragraph", "a < b & c");
  const std::vector<BlockCase> cases = {
      {"md", kMd, "# Title\n\na < b & c"},
      {"html", kHtml, "<h1>Title</h1>\n\n<p>a &lt; b &amp; c</p>"},
      {"txt", kTxt, "Title\n\na < b & c"},
      {"pelta", kPld, "@@@!velluma\n\n@# Title\n\na < b & c\n\n#@"},
  };
  for (const BlockCase& c : cases) EXPECT_EQ(koine::render(doc, doc.root(), c.form), c.want) << c.what;
}

TEST(Koine, SectionLevelsClampAndPeltaCountsOpenSections) {
  struct Case {
    std::optional<std::int64_t> level;
    OutputFormat form;
    const char* want;
  };
  // Levels are held to 1 through 6: 0 gives one '#', and 9 gives six for A and also for B, which
  // has no deeper level to go to. A missing level counts as 1. Pelta ignores the stored 5 and
  // writes one '#' for the outer section and two for the inner.
  const std::vector<Case> cases = {
      {0, kMd, "# A\n\n## B"},
      {9, kMd, "###### A\n\n###### B"},
      {2, kHtml, "<h2>A</h2>\n\n<h3>B</h3>"},
      {std::nullopt, kMd, "# A\n\n## B"},
      {5, kPld, "@@@!velluma\n\n@# A\n\n@## B\n\n##@\n\n#@"},
  };
  for (const Case& c : cases) {
    TreeAdapter doc;
    const NodeId a = block(doc, doc.root(), "section", "A\nB", "A");
    // B gets no level of its own, so its heading shows the one derived from A: with A at 2, B
    // becomes h3.
    if (c.level) doc.set_metadata(a, "level", I(*c.level));
    block(doc, a, "section", "B", "B");
    EXPECT_EQ(koine::render(doc, doc.root(), c.form), c.want) << c.want;
  }
  // No lemma: "# " in Markdown, an empty heading block in plain text.
  TreeAdapter doc;
  const NodeId s = doc.add(doc.root(), "section");
  block(doc, s, "paragraph", "x");
  EXPECT_EQ(koine::render(doc, doc.root(), kMd), "# \n\nx");
  EXPECT_EQ(koine::render(doc, s, kTxt), "\n\nx");
}

TEST(Koine, CodeBlocks) {
  const std::vector<BlockCase> with = {
      {"md", kMd, "```sql\nselect 1 < 2\n```"},
      {"html", kHtml, "<pre><code class=\"language-sql\">select 1 &lt; 2</code></pre>"},
      {"pelta", kPld, "@@@!velluma\n\n@@@\"\nselect 1 < 2\n\"@@@.sql"},
      {"txt", kTxt, "select 1 < 2"},
  };
  const std::vector<BlockCase> without = {
      {"md", kMd, "```\nselect 1 < 2\n```"},
      {"html", kHtml, "<pre><code>select 1 &lt; 2</code></pre>"},
      {"pelta", kPld, "@@@!velluma\n\n@@@\"\nselect 1 < 2\n\"@@@"},
  };
  TreeAdapter doc;
  const NodeId v = block(doc, doc.root(), "verbatim", "select 1 < 2");
  // The cases without a language must run first, because the same node gets its language below and
  // is rendered again.
  for (const BlockCase& c : without) EXPECT_EQ(koine::render(doc, v, c.form), c.want) << c.what;
  doc.set_metadata(v, "lang", T("sql"));
  for (const BlockCase& c : with) EXPECT_EQ(koine::render(doc, v, c.form), c.want) << c.what;
  TreeAdapter odd;
  const NodeId w = block(odd, odd.root(), "verbatim", "select 1 < 2");
  // Inside the attribute the quote has to become &quot; or it would end the value early; in
  // element text escape_xml leaves quotes as they are.
  odd.set_metadata(w, "lang", T("a\"<b"));
  EXPECT_EQ(koine::render(odd, w, kHtml), "<pre><code class=\"language-a&quot;&lt;b\">select 1 &lt; 2</code></pre>");
}

TEST(Koine, Quotations) {
  TreeAdapter doc;
  // The attribution is part of the quotation's text as well as its hypograph property. It is
  // subtracted like a child's text, so "Ann" is written once, in the place each form has for it:
  // after a dash, in a footer, or behind the closing mark.
  const NodeId q = block(doc, doc.root(), "blockquote", "Hello\nAnn");
  doc.set_property(q, "hypograph", T("Ann"));
  block(doc, q, "paragraph", "Hello");
  const std::vector<BlockCase> cases = {
      {"md", kMd, "> Hello\n>\n> \u2014 Ann"},
      {"txt", kTxt, "Hello\n\u2014 Ann"},
      {"html", kHtml, "<blockquote>\n<p>Hello</p>\n<footer>Ann</footer>\n</blockquote>"},
      {"pelta", kPld, "@@@!velluma\n\n@\"/\nHello\n/\"@ Ann"},
  };
  for (const BlockCase& c : cases) EXPECT_EQ(koine::render(doc, q, c.form), c.want) << c.what;
  TreeAdapter dashed;
  // The name brings its own hyphen, which is kept, and the last line "- Ann" still has to be
  // recognised as the attribution and removed from the body.
  const NodeId d = block(dashed, dashed.root(), "blockquote", "Hello\n- Ann");
  dashed.set_property(d, "hypograph", T("- Ann"));
  block(dashed, d, "paragraph", "Hello");
  EXPECT_EQ(koine::render(dashed, d, kTxt), "Hello\n- Ann");

  // Own text before the children, title and attribution subtracted.
  TreeAdapter own;
  // Taking "Inner" and "Bea" away leaves "Lead in" and two spaces; the spaces are trimmed and the
  // rest becomes a paragraph ahead of the child.
  const NodeId o = block(own, own.root(), "blockquote", "Lead in  \nInner\nBea");
  own.set_property(o, "hypograph", T("Bea"));
  block(own, o, "paragraph", "Inner");
  EXPECT_EQ(koine::render(own, o, kMd), "> Lead in\n>\n> Inner\n>\n> \u2014 Bea");

  TreeAdapter empty;
  // With neither text nor children each form still writes its frame: a bare ">", an empty element,
  // or the Pelta marks around an empty line.
  const NodeId e = empty.add(empty.root(), "blockquote");
  EXPECT_EQ(koine::render(empty, e, kMd), ">");
  EXPECT_EQ(koine::render(empty, e, kHtml), "<blockquote>\n</blockquote>");
  EXPECT_EQ(koine::render(empty, e, kPld), "@@@!velluma\n\n@\"\n\n\"@");
}

// A list of items with texts, optional numbers and labels.
NodeId list(TreeAdapter& doc, NodeId parent, bool ordered, std::vector<std::string> texts,
            std::vector<std::int64_t> numbers = {}, std::vector<const char*> labels = {}) {
  // The list node gets no text here; a test that needs one sets it on the returned id.
  const NodeId l = doc.add(parent, std::string(ordered ? "ordered-list" : "unordered-list"));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const NodeId item = block(doc, l, ordered ? "ordered-item" : "unordered-item", texts[i]);
    // Numbers and labels are paired with texts by position and may be shorter; items past their
    // end, or with a null label, go without the property.
    if (i < numbers.size()) doc.set_property(item, "taxis", I(numbers[i]));
    if (i < labels.size() && labels[i]) doc.set_property(item, "lemma", T(labels[i]));
  }
  return l;
}

TEST(Koine, Lists) {
  {
    TreeAdapter doc;
    const NodeId l = list(doc, doc.root(), false, {"a", "b"});
    EXPECT_EQ(koine::render(doc, l, kMd), "- a\n- b");
    EXPECT_EQ(koine::render(doc, l, kTxt), "- a\n- b");
    EXPECT_EQ(koine::render(doc, l, kHtml), "<ul>\n<li>a</li>\n<li>b</li>\n</ul>");
    EXPECT_EQ(koine::render(doc, l, kPld), "@@@!velluma\n\n@--\n@-\na\n-@\n@-\nb\n-@\n--@");
  }
  {
    TreeAdapter doc;
    // HTML carries the first number in the start attribute, while Markdown and Pelta write the
    // number of each item.
    const NodeId l = list(doc, doc.root(), true, {"a", "b"}, {3, 4});
    EXPECT_EQ(koine::render(doc, l, kMd), "3. a\n4. b");
    EXPECT_EQ(koine::render(doc, l, kHtml), "<ol start=\"3\">\n<li>a</li>\n<li>b</li>\n</ol>");
    EXPECT_EQ(koine::render(doc, l, kPld), "@@@!velluma\n\n@..\n@.-(3)\na\n-.@\n@.-(4)\nb\n-.@\n..@");
    TreeAdapter plain;
    // Without numbers Markdown counts from 1, and HTML leaves the start attribute out.
    const NodeId p = list(plain, plain.root(), true, {"a", "b"});
    EXPECT_EQ(koine::render(plain, p, kMd), "1. a\n2. b");
    EXPECT_EQ(koine::render(plain, p, kHtml), "<ol>\n<li>a</li>\n<li>b</li>\n</ol>");
  }
  {
    // Markers of 3 and 4 bytes indent their continuation lines to match.
    TreeAdapter doc;
    const NodeId l = list(doc, doc.root(), true, {"a\nx", "b\ny"}, {9, 10});
    EXPECT_EQ(koine::render(doc, l, kMd), "9. a\n   x\n10. b\n    y");
  }
  {
    // A nested list follows after one line feed; a second paragraph after a blank line.
    TreeAdapter doc;
    const NodeId l = doc.add(doc.root(), std::string("unordered-list"));
    const NodeId item = block(doc, l, "unordered-item", "a\nx");
    block(doc, item, "paragraph", "a");
    // The nested list needs the text "x" so that the children's texts, "a" and "x", account for
    // the whole of the item's "a\nx" and nothing is left over as its own.
    doc.set_value(list(doc, item, false, {"x"}), T("x"));
    const NodeId two = block(doc, l, "unordered-item", "p\nq");
    block(doc, two, "paragraph", "p");
    block(doc, two, "paragraph", "q");
    EXPECT_EQ(koine::render(doc, l, kMd), "- a\n  - x\n- p\n\n  q");
    // Text that belongs to an item stands bare inside li, as in the flat lists above; paragraph
    // children keep their p tags.
    EXPECT_EQ(koine::render(doc, l, kHtml), "<ul>\n<li><p>a</p>\n<ul>\n<li>x</li>\n</ul></li>\n<li><p>p</p>\n<p>q</p></li>\n</ul>");
  }
  {
    // Labelled items make a definition list; the label prefix leaves the body.
    TreeAdapter doc;
    // "term: meaning" loses its label and the colon, leaving "meaning". The second item has a
    // label but no text, so an em dash stands in as its body.
    const NodeId l = list(doc, doc.root(), false, {"term: meaning", ""}, {}, {"term", "bare"});
    EXPECT_EQ(koine::render(doc, l, kPld),
              "@@@!velluma\n\n@::;\n@:: term\n@;\nmeaning\n;@\n::@\n@:: bare\n@;\n\u2014\n;@\n::@\n;::@");
    TreeAdapter mixed;
    // One item without a label is enough to turn the whole list back into plain bullets.
    const NodeId m = list(mixed, mixed.root(), false, {"a", "b"}, {}, {"a", nullptr});
    EXPECT_EQ(koine::render(mixed, m, kPld), "@@@!velluma\n\n@--\n@-\na\n-@\n@-\nb\n-@\n--@");
  }
  {
    TreeAdapter doc;
    const NodeId l = list(doc, doc.root(), false, {"a"});
    // A lemma on the list itself becomes a paragraph of its own before the list.
    doc.set_property(l, "lemma", T("Steps"));
    EXPECT_EQ(koine::render(doc, doc.root(), kMd), "Steps\n\n- a");
    EXPECT_EQ(koine::render(doc, doc.root(), kHtml), "<p>Steps</p>\n\n<ul>\n<li>a</li>\n</ul>");
    TreeAdapter empty;
    // An empty list is nothing at all in Markdown, but HTML and Pelta still write the opening and
    // closing marks.
    const NodeId e = list(empty, empty.root(), true, {});
    EXPECT_EQ(koine::render(empty, e, kMd), "");
    EXPECT_EQ(koine::render(empty, e, kHtml), "<ol>\n</ol>");
    EXPECT_EQ(koine::render(empty, e, kPld), "@@@!velluma\n\n@..\n..@");
  }
}

// An item's children render from the texts read for its own text: a number
// child is written from its text form, and a text beside the children is
// kept, in every form.
TEST(Koine, ItemChildrenRenderFromTheirTexts) {
  TreeAdapter doc;
  const NodeId l = doc.add(doc.root(), std::string("unordered-list"));
  // The children cover "42" and "b & c", which leaves "lead" as the item's own text. The number
  // child has to be compared by its text form, or "42" would appear twice.
  const NodeId item = block(doc, l, "unordered-item", "lead\n42\nb & c");
  const NodeId n = doc.add(item, std::string("paragraph"));
  doc.set_value(n, I(42));
  block(doc, item, "paragraph", "b & c");
  EXPECT_EQ(koine::render(doc, l, kHtml), "<ul>\n<li>lead\n<p>42</p>\n<p>b &amp; c</p></li>\n</ul>");
  EXPECT_EQ(koine::render(doc, l, kMd), "- lead\n\n  42\n\n  b & c");
  EXPECT_EQ(koine::render(doc, l, kPld), "@@@!velluma\n\n@--\n@-\nlead\n\n42\n\nb & c\n-@\n--@");
}

// A document of some megabytes renders as its blocks rendered one by one and
// joined: the growing answer loses and repeats nothing.
TEST(Koine, LargeDocumentsAreTheirBlocksJoined) {
  TreeAdapter doc;
  std::vector<NodeId> blocks;
  for (int i = 0; i < 30000; ++i) {
    // The padding runs from 0 to 96 bytes, so block boundaries fall at ever different offsets in
    // the growing output.
    const std::string text = "paragraph " + std::to_string(i) + " with <b> & more text, " + std::string(i % 97, 'x');
    // Every fifth block is a list, ordered when i is even: 4 gives an ordered one, 9 a bulleted
    // one.
    if (i % 5 == 4) blocks.push_back(list(doc, doc.root(), i % 2 == 0, {text, "two"}));
    else blocks.push_back(block(doc, doc.root(), "paragraph", text));
  }
  // Pelta can't be checked this way, because each block rendered alone would start with its own
  // header line.
  for (OutputFormat form : {kHtml, kMd}) {
    std::string want;
    for (NodeId b : blocks) {
      if (!want.empty()) want += "\n\n";
      want += koine::render(doc, b, form);
    }
    const std::string got = koine::render(doc, doc.root(), form);
    ASSERT_GT(got.size(), 2u << 20);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of megabytes.
    EXPECT_TRUE(got == want) << "form " << static_cast<int>(form);
  }
}

// A tree that lends its texts and child lists as the text model does, for
// all but the nodes it is told to keep them for, and that may list an
// ancestor again below a node (a loop), in its lists both lent and made.
class LendingTree final : public Forwarding<LendingTree> {
 public:
  // Each loop is a pair: the node that gets an extra child, then the ancestor listed there again.
  LendingTree(const TreeAdapter& tree, std::vector<NodeId> withheld, std::vector<std::pair<NodeId, NodeId>> loops)
      : tree_(&tree), withheld_(std::move(withheld)), loops_(std::move(loops)) {
    // Relies on node ids running from 0 to size() - 1, so that a node's id is its index in texts_.
    // The texts are copied now, while child lists are read from the tree on each call, so finish
    // the tree before wrapping it.
    for (NodeId n = 0; n < tree.size(); ++n) {
      const std::optional<Value> v = tree.default_value(n);
      // A number has no text to lend, so its slot stays empty and the renderer must ask for the
      // value instead.
      texts_.push_back(v && v->is_text() ? std::optional<std::string>(std::string(v->text())) : std::nullopt);
    }
  }
  const TreeAdapter& forwarded() const { return *tree_; }
  std::vector<NodeId> children(NodeId node) const override {
    std::vector<NodeId> out;
    // Both ways of listing children go through children_to, so they agree on order and on loops.
    children_to(node, out);
    return out;
  }
  // An empty answer means "not lent", not "no text". The view points into texts_ and is valid as
  // long as this object keeps that string.
  std::optional<std::string_view> lend_text(NodeId node) const {
    if (node >= texts_.size() || !texts_[node] || kept(node)) return std::nullopt;
    return *texts_[node];
  }
  bool children_to(NodeId node, std::vector<NodeId>& out) const {
    // Appends without clearing out, real children first and repeated ancestors after them.
    for (NodeId c : tree_->children(node)) out.push_back(c);
    for (const auto& [at, again] : loops_) {
      if (at == node) out.push_back(again);
    }
    return true;
  }

 private:
  bool kept(NodeId node) const { return std::find(withheld_.begin(), withheld_.end(), node) != withheld_.end(); }
  // Not owned: the tree must outlive this object and any box that holds it.
  const TreeAdapter* tree_;
  std::vector<NodeId> withheld_;
  std::vector<std::pair<NodeId, NodeId>> loops_;
  std::vector<std::optional<std::string>> texts_;
};

// Every node renders the same in every form whether its document lends its
// texts and child lists or only answers its operations: over sections,
// paragraphs, lists with own texts, numbers and labels, quotations, code,
// tokens, number values, a loop, a deep chain, and a document of megabytes
// whose answer's room is asked for from its text.
TEST(Koine, LentTextsAndListsRenderAsTheOperations) {
  TreeAdapter doc;
  const NodeId s = block(doc, doc.root(), "section", "Title\nlead & more\nsub\ninner", "Title");
  const NodeId lead = block(doc, s, "paragraph", "lead & more");
  const NodeId sub = block(doc, s, "section", "sub\ninner", "sub");
  doc.set_metadata(sub, "level", I(3));
  block(doc, sub, "paragraph", "inner");
  const NodeId l = list(doc, doc.root(), true, {"a < b", "c"}, {3});
  const NodeId item = block(doc, l, "ordered-item", "own text\nkid\n42");
  block(doc, item, "paragraph", "kid");
  const NodeId number = doc.add(item, std::string("paragraph"));
  doc.set_value(number, I(42));
  list(doc, item, false, {"nested"});
  const NodeId labelled = list(doc, doc.root(), false, {"term: meaning", "x"}, {}, {"term", "x"});
  doc.set_property(labelled, "lemma", T("Caption"));
  const NodeId q = block(doc, doc.root(), "blockquote", "said\nAnn");
  doc.set_property(q, "hypograph", T("Ann"));
  block(doc, q, "paragraph", "said");
  const NodeId code = block(doc, doc.root(), "verbatim", "x = 1 < 2");
  doc.set_metadata(code, "lang", T("py"));
  block(doc, doc.root(), "token", "skipped");
  NodeId at = block(doc, doc.root(), "blockquote", "deep");
  // The chain reaches depth 141 below the root, past the depth where DeepAndLoopingTreesEnd shows
  // the descent stop, so that cut is compared as well.
  for (int i = 0; i < 140; ++i) at = block(doc, at, i % 2 ? "section" : "unordered-item", "level " + std::to_string(i));
  // Both wrappers carry the same loops; otherwise their outputs would differ for a reason other
  // than lending.
  const LendingTree plain(doc, {}, {{item, l}, {sub, s}});
  const BoxedAdapter lending = BoxedAdapter::of(LendingTree(doc, {lead, number, item}, {{item, l}, {sub, s}}));
  // These two checks keep the comparison from being empty: one text really is lent, and a withheld
  // one really is not.
  ASSERT_TRUE(lending.lender().text(q));
  EXPECT_FALSE(lending.lender().text(lead));
  for (OutputFormat form : {kMd, kHtml, kTxt, kPld}) {
    // Each node in turn is the starting point, so the renders also begin inside the loops and at
    // every level of the chain.
    for (NodeId n = 0; n < doc.size(); ++n) {
      EXPECT_EQ(koine::render(lending.held(), n, form, lending.lender()), koine::render(plain, n, form))
          << "node " << n << ", form " << static_cast<int>(form);
    }
  }

  TreeAdapter large;
  std::string all;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = "paragraph " + std::to_string(i) + " with <b> & more, " + std::string(i % 97, 'x');
    if (i % 5 == 4) list(large, large.root(), i % 2 == 0, {text, "two"});
    else block(large, large.root(), "paragraph", text);
    all += text + "\n";
  }
  // Has to come before the wrappers below, which copy the texts when they are built.
  large.set_value(large.root(), T(all));
  const LendingTree large_plain(large, {}, {});
  const BoxedAdapter large_lending = BoxedAdapter::of(LendingTree(large, {}, {}));
  for (OutputFormat form : {kMd, kHtml, kPld}) {
    const std::string got = koine::render(large_lending.held(), large.root(), form, large_lending.lender());
    ASSERT_GT(got.size(), 1u << 20);
    EXPECT_TRUE(got == koine::render(large_plain, large.root(), form)) << "form " << static_cast<int>(form);
  }
}

TEST(Koine, DeepAndLoopingTreesEnd) {
  // 200 nameless levels: the node at depth 129 becomes one paragraph.
  TreeAdapter doc;
  NodeId at = doc.root();
  for (int i = 0; i < 200; ++i) {
    at = doc.add(at, std::nullopt);
    // The text names the node's depth below the root: i = 0 gives "level 1". The output therefore
    // tells where the descent stopped; the nameless levels above 129 pass through to their
    // children and add nothing.
    doc.set_value(at, T("level " + std::to_string(i + 1)));
  }
  EXPECT_EQ(koine::render(doc, doc.root(), kMd), "level 129");
  EXPECT_EQ(koine::render(doc, doc.root(), kHtml), "<p>level 129</p>");
}

// Any node renders: unknown names are paragraphs of their text, tokens none.
TEST(Koine, OtherNamesAreParagraphs) {
  TreeAdapter doc;
  block(doc, doc.root(), "p", "one");
  // The skipped token leaves no gap: the neighbours are still joined by a single blank line.
  block(doc, doc.root(), "token", "skipped");
  const NodeId n = doc.add(doc.root(), std::string("n"));
  doc.set_value(n, I(42));
  EXPECT_EQ(koine::render(doc, doc.root(), kHtml), "<p>one</p>\n\n<p>42</p>");
  TreeAdapter empty;
  // With no block to write, even the Pelta header is left out, unlike the empty list, which is a
  // block.
  EXPECT_EQ(koine::render(empty, empty.root(), kPld), "");
}

TEST(Koine, RenderAllOfValues) {
  const std::vector<Value> values = {I(1), T("x < y")};
  EXPECT_EQ(koine::render_all(values, kHtml), "<p>1</p>\n<p>x &lt; y</p>\n");
  // Values are separated by a blank line in Markdown and Pelta but by one line feed in HTML and
  // plain text, and a final line feed is added. No values give an empty string, without header or
  // line feed.
  EXPECT_EQ(koine::render_all(values, kMd), "1\n\nx < y\n");
  EXPECT_EQ(koine::render_all(values, kPld), "@@@!velluma\n\n1\n\nx < y\n");
  EXPECT_EQ(koine::render_all(values, kTxt), "1\nx < y\n");
  EXPECT_EQ(koine::render_all({}, kPld), "");
}

// ---- CoNLL-U ---------------------------------------------------------------

struct Tok {
  const char* form;
  std::int64_t sentence;
  const char* lemma = nullptr;
  const char* deprel = nullptr;
  int head = -1;  // index into the tokens; -1: no link
  // The range that the multiword token spans, such as "1-2"; mwt_form is the surface word written
  // on that range's row.
  const char* mwt = nullptr;
  const char* mwt_form = nullptr;
};

// A sentence node "s1" (text "Hi there") holding the tokens, in order.
std::vector<NodeId> tokens(TreeAdapter& doc, const std::vector<Tok>& toks) {
  const NodeId s = doc.add(doc.root(), std::string("sentence"));
  doc.set_property(s, "id", T("s1"));
  std::vector<NodeId> ids;
  for (const Tok& t : toks) {
    const NodeId n = block(doc, s, "token", t.form);
    doc.set_metadata(n, "sentence", I(t.sentence));
    if (t.lemma) doc.set_property(n, "lemma", T(t.lemma));
    if (t.deprel) doc.set_property(n, "deprel", T(t.deprel));
    if (t.mwt) doc.set_metadata(n, "mwt", T(t.mwt));
    // The key "mwt" is used twice: the range is metadata and the surface form is a property, so
    // neither overwrites the other.
    if (t.mwt_form) doc.set_property(n, "mwt", T(t.mwt_form));
    ids.push_back(n);
  }
  // Links are added in a second pass because a head may come later in the sentence and has no node
  // id until all tokens exist.
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].head >= 0) doc.add_link(ids[i], "head", ids[static_cast<std::size_t>(toks[i].head)]);
  }
  return ids;
}

TEST(Koine, ConlluSentencesHeadsAndDefaults) {
  TreeAdapter doc;
  // "Hi" has a relation but no head link, which gives HEAD 0; "there" points to index 0, the token
  // at position 1.
  const std::vector<NodeId> ids = tokens(doc, {{"Hi", 1, "hi", "root"}, {"there", 1, "there", "advmod", 0}});
  doc.set_property(ids[0], "sentence", T("Hi there"));
  doc.set_property(ids[0], "upos", T("INTJ"));
  doc.set_property(ids[1], "upos", T("ADV"));
  EXPECT_EQ(koine::render(doc, doc.root(), OutputFormat::Conllu),
            "# sent_id = s1\n# text = Hi there\n"
            "1\tHi\thi\tINTJ\t_\t_\t0\troot\t_\t_\n"
            "2\tthere\tthere\tADV\t_\t_\t1\tadvmod\t_\t_\n");
  // A single token is a sentence of one; an "id" overrides the position.
  EXPECT_EQ(koine::render(doc, ids[1], OutputFormat::Conllu),
            "# sent_id = s1\n1\tthere\tthere\tADV\t_\t_\t1\tadvmod\t_\t_\n");
  // The head's id shows up in the HEAD column even when the head is not among the nodes written.
  // "there" has no id, so its own number is still its position, 1.
  doc.set_property(ids[0], "id", T("7"));
  EXPECT_EQ(koine::write_conllu(doc, std::vector<NodeId>{ids[1]}),
            "# sent_id = s1\n1\tthere\tthere\tADV\t_\t_\t7\tadvmod\t_\t_\n");
}

TEST(Koine, ConlluRunsMultiwordsAndUnsafeValues) {
  TreeAdapter doc;
  // A sentence is a run of neighbours with the same number: 1, 1, 2, 1 gives three sentences, each
  // counted from 1 again, and the last does not join the first. Both parts carry the range "1-2",
  // but its row is written once, before the first. "le" has a relation and no head, so HEAD is 0;
  // tokens with neither show "_".
  const std::vector<NodeId> ids = tokens(doc, {{"de", 1, nullptr, nullptr, -1, "1-2", "du"},
                                               {"le", 1, nullptr, "det", -1, "1-2", "du"},
                                               {"x", 2},
                                               {"a\tb\nc", 1, "l\r\nm"}});
  // In the comment line a line feed becomes a space but the tab stays, since tabs separate columns
  // in token rows alone. In a column both are replaced, byte for byte, so "l\r\nm" ends up with
  // two spaces.
  doc.set_property(ids[3], "sentence", T("two\nlines\tkept"));
  doc.set_property(ids[3], "misc", T("k=v\tw"));
  EXPECT_EQ(koine::render(doc, doc.root(), OutputFormat::Conllu),
            "# sent_id = s1\n"
            "1-2\tdu\t_\t_\t_\t_\t_\t_\t_\t_\n"
            "1\tde\t_\t_\t_\t_\t_\t_\t_\t_\n"
            "2\tle\t_\t_\t_\t_\t0\tdet\t_\t_\n"
            "\n# sent_id = s1\n"
            "1\tx\t_\t_\t_\t_\t_\t_\t_\t_\n"
            "\n# sent_id = s1\n# text = two lines\tkept\n"
            "1\ta b c\tl  m\t_\t_\t_\t_\t_\t_\tk=v w\n");
  // A tree without tokens gives an empty string, not a sentence header.
  TreeAdapter empty;
  empty.add(empty.root(), std::string("p"));
  EXPECT_EQ(koine::render(empty, empty.root(), OutputFormat::Conllu), "");
}

}  // namespace
}  // namespace vesko
