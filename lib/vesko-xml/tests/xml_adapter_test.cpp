/*
 * Checks an XML document as callers see it through the adapter: navigation, attributes, metadata,
 * references and size estimates, plus the encoding read from an XML declaration. Apart from the
 * encoding test, each test parses one short literal text with load and then names its nodes by
 * number, so adding or moving an element in a text shifts the ids expected after it. Results pass
 * through the two show overloads, which turn a value or an estimate into a short string to
 * compare.
 */
#include "vesko-xml/src/xml_adapter.hpp"
#include "vesko-xml/src/declared_encoding.hpp"

#include <gtest/gtest.h>

namespace vesko::xml {
namespace {

// The kind stands before the value, so the integer 3 ("int 3") cannot pass for the text 3 ("text
// 3"), and an empty text ("text ") stays apart from a missing value ("none").
std::string show(const std::optional<Value>& v) {
  if (!v) return "none";
  if (v->is_int()) return "int " + std::to_string(v->int_value());
  if (v->is_text()) return "text " + std::string(v->text());
  return "other";
}

XmlAdapter load(std::string_view text) {
  auto a = XmlAdapter::parse(text);
  EXPECT_TRUE(a) << (a ? "" : a.error().display());
  return std::move(*a);
}

TEST(XmlAdapter, OperationsThroughTheInterface) {
  // Ids count in document order from the document node: 0 is that node, 1 svg:table, 2 and 3 the
  // rows, 4 a:b:c, which makes 5 the first id out of range.
  const XmlAdapter doc = load("<svg:table xmlns:x='u' id='t' xmlns:svg='s'>a<row k='1'>b</row><row/><a:b:c xmlns:a='a'/></svg:table>");
  const Adapter& a = doc;
  EXPECT_EQ(a.root(), 0u);
  EXPECT_EQ(a.children(0), std::vector<NodeId>{1});
  EXPECT_EQ(a.children(1), (std::vector<NodeId>{2, 3, 4}));
  EXPECT_EQ(a.children_named(1, "row"), (std::vector<NodeId>{2, 3}));
  EXPECT_TRUE(a.children_named(1, "nowhere").empty());
  EXPECT_EQ(a.parent(1), NodeId{0});
  EXPECT_EQ(a.parent(0), std::nullopt);
  EXPECT_FALSE(a.name(0));
  EXPECT_EQ(*a.name(1), "svg:table");
  ASSERT_EQ(a.traits(1).size(), 1u);
  EXPECT_EQ(*a.traits(1)[0], "tabula");
  EXPECT_TRUE(a.traits(0).empty());
  EXPECT_TRUE(a.has_trait(1, "tabula"));
  EXPECT_EQ(show(a.property(1, "xmlns:x")), "text u");
  EXPECT_EQ(show(a.property(1, "k")), "none");
  EXPECT_EQ(show(a.property(0, "id")), "none");
  EXPECT_EQ(a.field_names(1), (std::vector<std::string>{"xmlns:x", "id", "xmlns:svg"}));
  EXPECT_TRUE(a.field_names(0).empty());
  // The attributes in document order, each a text value.
  const std::vector<Property> props = a.properties(1);
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].name, "xmlns:x");
  EXPECT_EQ(show(props[0].value), "text u");
  EXPECT_EQ(props[1].name, "id");
  EXPECT_EQ(show(props[1].value), "text t");
  EXPECT_EQ(a.properties(2).size(), 1u);
  EXPECT_TRUE(a.properties(3).empty());
  EXPECT_TRUE(a.properties(0).empty());
  // Text from every depth is joined in document order: a from svg:table, then b from the first
  // row.
  EXPECT_EQ(show(a.default_value(0)), "text ab");
  EXPECT_EQ(show(a.default_value(3)), "text ");
  EXPECT_TRUE(a.walks_for_references());
  // True here does not mean that a reference exists: row 2 has only k='1' and row 3 has no id.
  EXPECT_EQ(a.may_refer_to(2, 3), true);
  EXPECT_TRUE(a.contains_node(0));
  EXPECT_TRUE(a.contains_node(4));
  EXPECT_FALSE(a.contains_node(5));
  // A prefixed name is quoted, so that the path reads back as its steps.
  EXPECT_EQ(doc.node_path(3), "/\"svg:table\"/row[2]");
}

TEST(XmlAdapter, Metadata) {
  const XmlAdapter doc = load("<a:b:c k='1' l='2' xmlns:a='a'><plain/></a:b:c>");
  struct Row {
    NodeId node;
    const char* key;
    const char* expected;
  };
  // Names split at the first colon, keys are case-sensitive, and the namespace declaration counts
  // as an attribute: k, l and xmlns:a make 3.
  const Row rows[] = {
      {0, "n-attrs", "int 0"},     {0, "tag", "none"},          {0, "local-name", "none"},
      {1, "tag", "text a:b:c"},    {1, "n-attrs", "int 3"},     {1, "ns-prefix", "text a"},
      {1, "local-name", "text b:c"}, {1, "TAG", "none"},        {2, "ns-prefix", "none"},
      {2, "local-name", "text plain"}, {2, "n-attrs", "int 0"},
  };
  for (const Row& r : rows) EXPECT_EQ(show(doc.metadata(r.node, r.key)), r.expected) << r.node << " " << r.key;
}

TEST(XmlAdapter, References) {
  const XmlAdapter doc = load("<r xmlns:xlink='http://www.w3.org/1999/xlink'><t id='x'/><l href='#x'/><m href='y' xlink:href='x'/></r>");
  EXPECT_EQ(doc.resolve(4, "href", "anything"), std::nullopt);  // y names nothing; the hint is unused
  EXPECT_EQ(doc.resolve(4, "xlink:href", std::nullopt), NodeId{2});
  EXPECT_EQ(doc.resolve(3, "href", std::nullopt), NodeId{2});
  // xlink:href is preferred although href is written first.
  EXPECT_EQ(doc.reference_property(4).view(), "xlink:href");
  EXPECT_EQ(doc.reference_property(3).view(), "href");
  EXPECT_FALSE(doc.reference_property(2));
  EXPECT_FALSE(doc.external_target(2, "href", std::nullopt));
}

TEST(XmlAdapter, DeclaredEncodingIsOfferedForDecoders) {
  EXPECT_EQ(xml_declared_encoding("<?xml version='1.0' encoding='ISO-8859-1'?><r/>"), "ISO-8859-1");
  EXPECT_EQ(xml_declared_encoding("<r/>"), std::nullopt);
}

}  // namespace
}  // namespace vesko::xml

namespace vesko::xml {
namespace {

std::string show(const Estimate& e) {
  if (!e.known) return "unknown";
  std::string out = std::to_string(e.nodes.low) + "..";
  out += e.nodes.high == Estimate::kUnbounded ? "" : std::to_string(e.nodes.high);
  out += e.confidence == Estimate::Confidence::Exact ? " exact" : " bound";
  // Bytes and requests show up only when they differ from what the rows expect, no byte figure and
  // exactly 0 requests, so each expected string checks both silently.
  if (e.bytes) out += " bytes";
  if (e.requests != std::uint32_t{0}) out += " requests?";
  return out;
}

TEST(XmlAdapter, Estimates) {
  const XmlAdapter doc = load("<r><i/><i/><j><i/></j><j/></r>");
  const Value v = Value::of_text("x");
  const StepFilter filter{0, "k", &v};
  struct Row {
    std::vector<std::string> path;
    StepRequest request;
    const char* expected;
  };
  // The document has two i children under r, three i elements and six elements in all. No i
  // carries k, yet the filtered row keeps 2 as its high end: a filter only drops the low end to 0.
  const Row rows[] = {
      {{"r"}, StepRequest{"i", false, {}, {}, {}}, "2..2 exact"},
      {{"r"}, StepRequest{"i", false, {&filter, 1}, {}, {}}, "0..2 bound"},
      {{}, StepRequest{"i", true, {}, {}, {}}, "3..3 exact"},
      {{}, StepRequest{std::nullopt, true, {}, {}, {}}, "6..6 exact"},
      {{}, StepRequest{"i", true, {}, 1, {}}, "2.. bound"},
      {{"r", "j"}, StepRequest{"i", false, {}, {}, {}}, "unknown"},  // two j children
      {{"x"}, StepRequest{"i", false, {}, {}, {}}, "unknown"},
  };
  for (const Row& r : rows) EXPECT_EQ(show(doc.estimate(r.path, r.request)), r.expected);
}

}  // namespace
}  // namespace vesko::xml
