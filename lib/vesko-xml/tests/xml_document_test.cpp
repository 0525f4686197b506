/*
 * Checks how XML text becomes a flat list of records, how errors are located, and how ids, names,
 * default namespaces and size limits behave. Record 0 is the document node, and elements follow in
 * document order from 1, which is why the tests can address nodes by plain index. The two table
 * tests at the top turn a whole parse into one string through records, while the later tests query
 * the parsed document directly. The last ones build large or deep inputs to check limits and
 * memory use.
 */
#include "vesko-xml/src/xml_document.hpp"
#include "support/resident_peak.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

namespace vesko::xml {
namespace {

// One line per record: index, path, parent, attributes and the quoted text.
std::string records(std::string_view input) {
  auto doc = XmlDocument::parse(input);
  // Errors come back in the same string form, so well-formed and failing inputs can share one kind
  // of table.
  if (!doc) return "ERR " + doc.error().display();
  std::string out;
  for (NodeIndex i = 0; i < doc->size(); ++i) {
    out += std::to_string(i) + " " + doc->node_path(i);
    // The condition asks whether there is a parent, not whether its index is nonzero: children of
    // record 0 still print ^0.
    if (auto p = doc->parent(i)) out += " ^" + std::to_string(*p);
    for (auto a : doc->attribute_names(i)) out += " @" + std::string(a) + "=" + std::string(*doc->attribute(i, a));
    out += " [" + std::string(doc->text(i)) + "]\n";
  }
  return out;
}

struct Case {
  const char* input;
  const char* expected;
};

TEST(XmlDocument, RecordsOfWellFormedInput) {
  // A record's text includes that of its descendants, so <a>x<b>y</b>z</a> gives xyz for a and y
  // for b. Comments add nothing, and white space outside the root element is dropped. A \r\n
  // becomes \n in ordinary text but stays as it is inside CDATA. A path step gets a number only
  // where siblings share the name: /r/i[1] but /r/j.
  const Case cases[] = {
      {"<r/>", "0 / []\n1 /r ^0 []\n"},
      {"<a>x<b>y</b>z</a>", "0 / [xyz]\n1 /a ^0 [xyz]\n2 /a/b ^1 [y]\n"},
      {"<a>\n  <b>t</b>\n</a>", "0 / [\n  t\n]\n1 /a ^0 [\n  t\n]\n2 /a/b ^1 [t]\n"},
      {"<a>x<!-- c -->y<![CDATA[<z>]]></a>", "0 / [xy<z>]\n1 /a ^0 [xy<z>]\n"},
      {"<a>1\r\n2<![CDATA[3\r\n4]]></a>", "0 / [1\n2" "3\r\n4]\n1 /a ^0 [1\n2" "3\r\n4]\n"},
      {"<a>&lt;&#65;&#x42;&quot;</a>", "0 / [<AB\"]\n1 /a ^0 [<AB\"]\n"},
      {"<r><i/><i/><j/></r>", "0 / []\n1 /r ^0 []\n2 /r/i[1] ^1 []\n3 /r/i[2] ^1 []\n4 /r/j ^1 []\n"},
      {" <?pi?> <a>t</a> \n", "0 / [t]\n1 /a ^0 [t]\n"},
      {"<a k='&lt;v&#33;' xmlns:x='u'/>", "0 / []\n1 /a ^0 @k=<v! @xmlns:x=u []\n"},
      {"<!DOCTYPE r [<!ENTITY nbsp '&#160;'>]><r>a</r>", "0 / [a]\n1 /r ^0 [a]\n"},
      {"<a><b><c>1</c></b><b>2</b></a>",
       "0 / [12]\n1 /a ^0 [12]\n2 /a/b[1] ^1 [1]\n3 /a/b[1]/c ^2 [1]\n4 /a/b[2] ^1 [2]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(records(c.input), c.expected) << c.input;
}

TEST(XmlDocument, Failures) {
  // Each says where: the line and the column (in bytes) of the markup at fault.
  const Case cases[] = {
      {"<a>&nbsp;</a>", "ERR unknown entity reference '&nbsp;' at line 1 column 4"},
      {"<!DOCTYPE r [<!ENTITY nbsp '&#160;'>]><r>&nbsp;</r>", "ERR unknown entity reference '&nbsp;' at line 1 column 42"},
      {"<a k='&nbsp;'/>", "ERR at 7..11: unrecognized entity `nbsp` at line 1 column 7"},
      {"", "ERR no root element"},
      {"  \n ", "ERR no root element"},
      {"<?xml version='1.0'?><!-- c -->", "ERR no root element"},
      {"<a/><b/>", "ERR content after the root element at line 1 column 5"},
      {"<a/><b>", "ERR unclosed element '<b>' at line 1 column 5"},
      {"<a>\n  <b>", "ERR unclosed element '<b>' at line 2 column 3"},
      {"<a><b></a>", "ERR ill-formed document: expected `</b>`, but `</a>` was found at line 1 column 7"},
      {"<a>\n<b>\n</a>", "ERR ill-formed document: expected `</b>`, but `</a>` was found at line 3 column 1"},
      {"<a>&#xD800;</a>", "ERR invalid character reference: `55296` is not a valid codepoint at line 1 column 4"},
      {"<a b c/>",
       "ERR error while parsing attribute: position 5: attribute key must be directly followed by `=` or space at line 1 "
       "column 6"},
  };
  for (const Case& c : cases) EXPECT_EQ(records(c.input), c.expected) << c.input;
}

TEST(XmlDocument, DeepNestingIsRefused) {
  std::string deep;
  // The <= opens one element more than the limit. With 10000 levels of three bytes each before it,
  // the offending <a> starts at column 30001. Nothing is closed, so the depth error must come
  // before any complaint about unclosed elements.
  for (std::size_t i = 0; i <= kMaxDepth; ++i) deep += "<a>";
  auto doc = XmlDocument::parse(deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().display(), "ill-formed document: elements nested deeper than 10000 levels at line 1 column 30001");
  std::string ok;
  // Exactly kMaxDepth levels must still parse: the limit itself is allowed.
  for (std::size_t i = 0; i < kMaxDepth; ++i) ok += "<a>";
  for (std::size_t i = 0; i < kMaxDepth; ++i) ok += "</a>";
  EXPECT_TRUE(XmlDocument::parse(ok));
}

TEST(XmlDocument, IdIndexAndReferences) {
  // Indices: 1 is r, then a to d are 2 to 5, l to o are 6 to 9, and p is 10. The xlink prefix is
  // bound to an arbitrary name here, so xlink:href is recognised by its written name.
  auto doc = XmlDocument::parse(
      "<r xmlns:xlink='l'><a xml:id='x'/><b id='x'/><c id='y'/><d id='#y'/>"
      "<l href='x'/><m href='#y'/><n href='##y'/><o href='x' xlink:href='#y'/><p/></r>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->find_id("x"), 2u);  // xml:id came first
  EXPECT_EQ(doc->resolve(6, "href"), 2u);
  EXPECT_EQ(doc->resolve(7, "href"), 4u);
  EXPECT_EQ(doc->resolve(8, "href"), 5u);  // ##y looks up #y
  EXPECT_EQ(doc->reference_property(9), "xlink:href");
  // The preferred reference attribute does not override the one asked for: href still leads to x,
  // xlink:href to y.
  EXPECT_EQ(doc->resolve(9, "href"), 2u);
  EXPECT_EQ(doc->resolve(9, "xlink:href"), 4u);
  EXPECT_EQ(doc->reference_property(7), "href");
  EXPECT_EQ(doc->reference_property(10), std::nullopt);
  EXPECT_EQ(doc->resolve(10, "href"), std::nullopt);
  EXPECT_EQ(doc->reference_property(0), std::nullopt);
}

TEST(XmlDocument, NamesTraitsAndAttributes) {
  auto doc = XmlDocument::parse("<svg:table xmlns:x='u' xmlns:svg='s' xmlns:table='t' xmlns:a='a'><tables/><table:x/><a:b:c k=''/></svg:table>");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->is_table(1));
  // Only the whole local name counts: tables is longer, and table:x has table merely as its
  // prefix.
  EXPECT_FALSE(doc->is_table(2));
  EXPECT_FALSE(doc->is_table(3));
  EXPECT_FALSE(doc->is_table(0));
  EXPECT_EQ(doc->ns_prefix(4), "a");
  EXPECT_EQ(doc->local_name(4), "b:c");
  EXPECT_EQ(doc->ns_prefix(2), std::nullopt);
  EXPECT_EQ(doc->local_name(2), "tables");
  EXPECT_EQ(doc->attribute(1, "xmlns:x"), "u");
  // An attribute set to an empty text is present, unlike a missing one, which gives no value.
  EXPECT_EQ(doc->attribute(4, "k"), "");
  EXPECT_EQ(doc->attribute(4, "nowhere"), std::nullopt);
  EXPECT_EQ(doc->attribute(2, "k"), std::nullopt);
  EXPECT_EQ(doc->attribute_count(0), 0u);
  EXPECT_EQ(doc->name(0), std::nullopt);
  EXPECT_EQ(doc->children(0), std::vector<NodeIndex>{1});
  EXPECT_EQ(doc->children(1), (std::vector<NodeIndex>{2, 3, 4}));
}

// Which elements stand unprefixed in a default namespace: declared on an
// element or an ancestor, undone by xmlns="", never a prefixed name; past 64
// elements the marks stay each its own.
TEST(XmlDocument, ElementsInADefaultNamespace) {
  // In the first input, c and its first a are marked, p:a is not for its prefix, e and its a are
  // not because xmlns='' undoes the default, and b and its a are marked again.
  const struct {
    const char* input;
    const char* marked;  // a character per record after the root: 'd' marked
  } cases[] = {
      {"<r xmlns:p='urn:p'><a/><c xmlns='urn:d'><a/><p:a/><e xmlns=''><a/></e><b><a/></b></c><a/></r>", "..dd...dd."},
      {"<r xmlns='u'><a xmlns=''/><b/></r>", "d.d"},
      {"<p:r xmlns:p='u' xmlns='v'><a/></p:r>", ".d"},
      {"<r><a/></r>", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto doc = XmlDocument::parse(c.input);
    ASSERT_TRUE(doc);
    std::string got;
    for (NodeIndex i = 1; i < doc->size(); ++i) got += doc->in_default_namespace(i) ? 'd' : '.';
    EXPECT_EQ(got, c.marked);
    EXPECT_FALSE(doc->in_default_namespace(0));
  }
  std::string many = "<r>";
  for (int i = 0; i < 200; ++i) many += i % 3 == 0 ? "<a xmlns='u'/>" : "<a/>";
  many += "</r>";
  auto doc = XmlDocument::parse(many);
  ASSERT_TRUE(doc);
  // Record 0 is the document and 1 is r, so element i of the loop above has index i + 2.
  for (NodeIndex i = 2; i < doc->size(); ++i) EXPECT_EQ(doc->in_default_namespace(i), (i - 2) % 3 == 0) << i;
}

// Records nested deep with many attributes each: the attributes and their
// values are laid once, in room the input bounds, never grown by copying
// (which held them twice at once: two to three times the text, where the
// whole document takes a third more than it).
TEST(XmlDocument, ManyAttributesAreHeldOnce) {
  std::string text = "<data>";
  std::size_t elements = 0;
  for (int record = 0; text.size() < (std::size_t{8} << 20); ++record) {
    for (int d = 0; d < 20; ++d, ++elements) {
      text += "<rec id=\"r" + std::to_string(record) + "-" + std::to_string(d) + "\"";
      // Each element gets between 5 and 20 attributes besides its id, so a4 is present on every
      // one, with the value v4, whichever record comes last.
      for (int a = 0; a < 5 + (record + d) % 16; ++a) text += " a" + std::to_string(a) + "=\"v" + std::to_string(a % 7) + "\"";
      text += ">";
    }
    for (int d = 0; d < 20; ++d) text += "</rec>";
  }
  text += "</data>";
  std::optional<XmlDocument> doc;
  const auto peak = test::resident_peak_of([&] {
    auto parsed = XmlDocument::parse(text);
    if (parsed) doc.emplace(std::move(*parsed));
  });
  ASSERT_TRUE(doc);
  // The two extra records are the document node and data.
  EXPECT_EQ(doc->size(), elements + 2);
  EXPECT_EQ(doc->attribute(doc->size() - 1, "a4"), "v4");
  // The content checks above run even where memory cannot be measured; only the bound is skipped.
  if (!peak) GTEST_SKIP() << "no resident figure here";
  // The bound of 1.7 times the text lies between the expected third more and the twofold cost of
  // copying.
  EXPECT_LT(*peak, text.size() * 17 / 10) << *peak << " bytes for " << text.size();
}

TEST(XmlDocument, InputOf4GiBIsRefused) {
  // A view of that length is never read: the size check comes first.
  const char byte = '<';
  // 2^32 is 4294967296, the smallest length refused.
  std::string_view huge(&byte, std::size_t{1} << 32);
  auto doc = XmlDocument::parse(huge);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().display(), "input too large: 4294967296 bytes (XML texts must be smaller than 4 GiB)");
}

}  // namespace
}  // namespace vesko::xml
