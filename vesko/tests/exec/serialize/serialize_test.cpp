#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "exec/serialize/serialize.hpp"
#include "support/tree_adapter.hpp"
#include "support/value_builders.hpp"

namespace vesko {
namespace {

using namespace vesko::testing;

struct Child {
  std::optional<std::string> name;
  std::optional<Value> value;
};

struct Case {
  const char* what;
  std::vector<Child> children;
  std::vector<std::pair<std::string, Value>> properties;
  std::optional<Value> own;
  const char* json;
  // What the node's source says it is ("object", "map", "array"), if anything.
  const char* type = nullptr;
};

// A node under the root with the given children (leaves holding their
// values), properties, default value and source type.
std::pair<test::TreeAdapter, NodeId> build(const Case& c) {
  test::TreeAdapter doc;
  const NodeId node = doc.add(doc.root(), "n");
  for (const Child& child : c.children) {
    const NodeId id = doc.add(node, child.name);
    if (child.value) doc.set_value(id, *child.value);
  }
  for (const auto& [name, value] : c.properties) doc.set_property(node, name, value);
  if (c.own) doc.set_value(node, *c.own);
  if (c.type) doc.set_metadata(node, "type", T(c.type));
  return {std::move(doc), node};
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"a leaf without a value", {}, {}, std::nullopt, "null"},
      {"a leaf's value", {}, {}, I(5), "5"},
      {"positions make a list", {{"0", I(1)}, {"1", I(2)}}, {}, std::nullopt, "[1, 2]"},
      {"numeric names sorted into a list", {{"2", T("c")}, {"0", T("a")}, {"1", T("b")}}, {}, std::nullopt,
       "[\"a\", \"b\", \"c\"]"},
      {"sorted names not from 0 stay a record", {{"1", I(1)}, {"2", I(2)}}, {}, std::nullopt, "{\"1\": 1, \"2\": 2}"},
      {"sorted by number, not text", {{"10", I(10)}, {"9", I(9)}}, {}, std::nullopt, "{\"9\": 9, \"10\": 10}"},
      {"a single 0 is a list", {{"0", T("x")}}, {}, std::nullopt, "[\"x\"]"},
      {"a single 1 is a record", {{"1", T("x")}}, {}, std::nullopt, "{\"1\": \"x\"}"},
      {"+0 reads as a number, yet is no position", {{"+0", I(0)}, {"1", I(1)}}, {}, std::nullopt,
       "{\"+0\": 0, \"1\": 1}"},
      {"+0 sorted before 1", {{"1", I(1)}, {"+0", I(0)}}, {}, std::nullopt, "{\"+0\": 0, \"1\": 1}"},
      {"00 is no position", {{"00", I(0)}, {"1", I(1)}}, {}, std::nullopt, "{\"00\": 0, \"1\": 1}"},
      {"equal numbers keep their order", {{"1", T("a")}, {"01", T("b")}, {"0", T("z")}}, {}, std::nullopt,
       "{\"0\": \"z\", \"1\": \"a\", \"01\": \"b\"}"},
      {"a name past the 64-bit range is no number", {{"18446744073709551616", I(1)}, {"0", I(0)}}, {}, std::nullopt,
       "{\"18446744073709551616\": 1, \"0\": 0}"},
      {"a list guess undone by a later name", {{"0", I(0)}, {"1", I(1)}, {"x", I(2)}}, {}, std::nullopt,
       "{\"0\": 0, \"1\": 1, \"x\": 2}"},
      {"a broken guess restored by sorting", {{"0", I(0)}, {"2", I(2)}, {"1", I(1)}}, {}, std::nullopt, "[0, 1, 2]"},
      {"nameless children share the empty key", {{std::nullopt, I(1)}, {std::nullopt, I(2)}}, {}, std::nullopt,
       "{\"\": [1, 2]}"},
      // A repeated name is one member holding its fields' values in order,
      // where the name first came.
      {"a repeated name holds an array", {{"b", T("1")}, {"c", T("3")}, {"b", T("2")}}, {}, std::nullopt,
       "{\"b\": [\"1\", \"2\"], \"c\": \"3\"}"},
      {"a property named like repeated children is dropped", {{"b", I(1)}, {"b", I(2)}}, {{"b", I(9)}, {"a", I(0)}},
       std::nullopt, "{\"b\": [1, 2], \"a\": 0}"},
      {"repeated numbers sorted, then grouped", {{"2", I(2)}, {"1", I(1)}, {"2", I(3)}}, {}, std::nullopt,
       "{\"1\": 1, \"2\": [2, 3]}"},
      {"repeated positions are no list", {{"0", I(0)}, {"0", I(1)}}, {}, std::nullopt, "{\"0\": [0, 1]}"},
      // What the source says a node is decides over any guess from its names.
      {"an object keeps index-like keys in their order", {{"1", I(5)}, {"0", I(6)}}, {}, std::nullopt,
       "{\"1\": 5, \"0\": 6}", "object"},
      {"an object's only key 0", {{"0", I(5)}}, {}, std::nullopt, "{\"0\": 5}", "object"},
      {"a map keeps +0 and 1 in order", {{"1", I(2)}, {"+0", I(0)}}, {}, std::nullopt, "{\"1\": 2, \"+0\": 0}", "map"},
      {"an object of positions in order", {{"0", I(1)}, {"1", I(2)}}, {}, std::nullopt, "{\"0\": 1, \"1\": 2}", "object"},
      {"an object's properties alike", {}, {{"12", I(1)}, {"007", I(2)}}, std::nullopt, "{\"12\": 1, \"007\": 2}",
       "object"},
      {"an object's repeated key holds an array", {{"0", I(1)}, {"0", I(2)}}, {}, std::nullopt, "{\"0\": [1, 2]}",
       "object"},
      {"an array is a list", {{"0", I(1)}, {"1", I(2)}}, {}, std::nullopt, "[1, 2]", "array"},
      {"an array's items as properties", {}, {{"0", T("a")}, {"1", T("b")}}, std::nullopt, "[\"a\", \"b\"]", "array"},
      {"an array's children and items in position order", {{"1", T("b")}}, {{"0", T("a")}, {"2", T("c")}}, std::nullopt,
       "[\"a\", \"b\", \"c\"]", "array"},
      {"another type leaves the guess", {{"1", I(1)}, {"0", I(0)}}, {}, std::nullopt, "[0, 1]", "string"},
      {"properties named like a field dropped, the first of a name kept",
       {{"a", I(1)}},
       {{"a", I(2)}, {"b", I(3)}, {"b", I(4)}},
       std::nullopt,
       "{\"a\": 1, \"b\": 3}"},
      {"a property continues the positions", {{"0", I(0)}, {"1", I(1)}}, {{"2", I(2)}}, std::nullopt, "[0, 1, 2]"},
      {"properties alone make the fields", {}, {{"k", T("v")}}, I(9), "{\"k\": \"v\"}"},
      {"keys escaped", {{"a\"b", T("x\ny")}}, {}, std::nullopt, "{\"a\\\"b\": \"x\\ny\"}"},
  };
  return table;
}

TEST(SubtreeSerialization, JsonTextByRule) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const auto [doc, node] = build(c);
    EXPECT_EQ(serialize::node_to_json_value(doc, node), c.json);
  }
}

TEST(SubtreeSerialization, ValueFormAgreesWithJson) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const auto [doc, node] = build(c);
    EXPECT_EQ(value::to_json(serialize::node_to_value(doc, node)), c.json);
  }
}

TEST(SubtreeSerialization, NestedLevelsCompleteChildrenFirst) {
  test::TreeAdapter doc;
  const NodeId a = doc.add(doc.root(), "a");
  const NodeId item = doc.add(a, "0");
  doc.set_value(doc.add(item, "b"), T("x"));
  const NodeId second = doc.add(a, "1");
  doc.set_value(doc.add(second, "1"), I(1));
  doc.set_value(doc.add(second, "0"), I(0));
  doc.set_value(doc.add(a, "c"), N());
  EXPECT_EQ(serialize::node_to_json_value(doc, a), "{\"0\": {\"b\": \"x\"}, \"1\": [0, 1], \"c\": null}");
  const Value v = serialize::node_to_value(doc, a);
  ASSERT_TRUE(v.is_record());
  EXPECT_TRUE(v.record()[1].value.is_list());
}

TEST(SubtreeSerialization, RepeatedNamesAtEveryDepth) {
  // <a><b><x>1</x><x>2</x></b><b><y>3</y></b><c/></a>, as an XML reader
  // hands it over: no source type anywhere.
  test::TreeAdapter doc;
  const NodeId a = doc.add(doc.root(), "a");
  const NodeId b1 = doc.add(a, "b");
  doc.set_value(doc.add(b1, "x"), T("1"));
  doc.set_value(doc.add(b1, "x"), T("2"));
  const NodeId b2 = doc.add(a, "b");
  doc.set_value(doc.add(b2, "y"), T("3"));
  doc.add(a, "c");
  const char* json = "{\"b\": [{\"x\": [\"1\", \"2\"]}, {\"y\": \"3\"}], \"c\": null}";
  EXPECT_EQ(serialize::node_to_json_value(doc, a), json);
  EXPECT_EQ(value::to_json(serialize::node_to_value(doc, a)), json);
  // XML keeps every element as it came.
  EXPECT_EQ(serialize::node_to_xml(doc, a, "a"), "<a><b><x>1</x><x>2</x></b><b><y>3</y></b><c></c></a>");
}

TEST(SubtreeSerialization, ManyRepeatedNamesGroupAlike) {
  // Past a few fields the members are found by hashing: the same answer.
  test::TreeAdapter doc;
  const NodeId node = doc.add(doc.root(), "n");
  std::string a = "[", b = "[";
  for (int i = 0; i < 40; ++i) {
    doc.set_value(doc.add(node, i % 2 ? "b" : "a"), I(i));
    std::string& list = i % 2 ? b : a;
    if (list.size() > 1) list += ", ";
    list += std::to_string(i);
  }
  doc.set_value(doc.add(node, "c"), I(99));
  const std::string json = "{\"a\": " + a + "], \"b\": " + b + "], \"c\": 99}";
  EXPECT_EQ(serialize::node_to_json_value(doc, node), json);
  EXPECT_EQ(value::to_json(serialize::node_to_value(doc, node)), json);
}

TEST(SubtreeSerialization, EmptyContainersKeepTheirForm) {
  // A node without fields or value is Null unless its source calls it an
  // object, a map or an array; a value of its own always wins.
  struct Row {
    const char* type;
    std::optional<Value> own;
    const char* json;
    const char* xml;
  };
  const Row rows[] = {
      {nullptr, std::nullopt, "null", "<n></n>"},   {"object", std::nullopt, "{}", "<n></n>"},
      {"map", std::nullopt, "{}", "<n></n>"},       {"array", std::nullopt, "[]", "<n></n>"},
      {"string", std::nullopt, "null", "<n></n>"},  {"array", I(3), "3", "<n>3</n>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type ? r.type : "no type");
    test::TreeAdapter doc;
    const NodeId node = doc.add(doc.root(), "n");
    if (r.type) doc.set_metadata(node, "type", T(r.type));
    if (r.own) doc.set_value(node, *r.own);
    EXPECT_EQ(serialize::node_to_json_value(doc, node), r.json);
    EXPECT_EQ(value::to_json(serialize::node_to_value(doc, node)), r.json);
    EXPECT_EQ(serialize::node_to_xml(doc, node, "n"), r.xml);
  }
  // Inside a parent the empty forms are fields like any other.
  test::TreeAdapter doc;
  const NodeId top = doc.add(doc.root(), "t");
  doc.set_metadata(doc.add(top, "a"), "type", T("object"));
  doc.set_metadata(doc.add(top, "b"), "type", T("array"));
  EXPECT_EQ(serialize::node_to_json_value(doc, top), "{\"a\": {}, \"b\": []}");
  EXPECT_EQ(value::to_json(serialize::node_to_value(doc, top)), "{\"a\": {}, \"b\": []}");
}

TEST(SubtreeSerialization, DropExcludedFields) {
  // Dropped byte for byte, order kept, duplicates of a kept name both kept;
  // past eight exclusions the lookup hashes and answers alike.
  struct Row {
    std::vector<std::string> fields;
    std::vector<std::string_view> exclusions;
    std::vector<std::string> kept;
  };
  std::vector<std::string_view> many = {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "b"};
  const Row rows[] = {
      {{"a", "b", "c"}, {}, {"a", "b", "c"}},
      {{"a", "b", "c"}, {"b"}, {"a", "c"}},
      {{"a", "B", "b", "a"}, {"b", "x"}, {"a", "B", "a"}},
      {{}, {"a"}, {}},
      {{"e8", "x", "b", "y"}, many, {"x", "y"}},
      {{"a"}, {""}, {"a"}},
      {{"", "a"}, {""}, {"a"}},
  };
  serialize::NameSet scratch;
  for (const Row& r : rows) {
    std::vector<Property> fields;
    for (const std::string& f : r.fields) fields.push_back(Property{f, I(1)});
    for (const bool reuse : {false, true}) {
      const std::vector<Property> kept = reuse ? serialize::drop_excluded_fields(fields, r.exclusions, scratch)
                                               : serialize::drop_excluded_fields(fields, r.exclusions);
      std::vector<std::string> names;
      for (const Property& p : kept) names.push_back(p.name);
      EXPECT_EQ(names, r.kept);
    }
  }
}

TEST(SubtreeSerialization, ManyPropertiesDedupedByName) {
  test::TreeAdapter doc;
  const NodeId node = doc.add(doc.root(), "n");
  for (int i = 0; i < 40; ++i) doc.set_value(doc.add(node, "c" + std::to_string(i)), I(i));
  for (int i = 0; i < 60; ++i) doc.set_property(node, "c" + std::to_string(i), I(-i));
  const Value v = serialize::node_to_value(doc, node);
  ASSERT_TRUE(v.is_record());
  ASSERT_EQ(v.record().size(), 60u);
  EXPECT_EQ(v.record()[39].value.int_value(), 39);
  EXPECT_EQ(v.record()[40].value.int_value(), -40);
  const std::string json = serialize::node_to_json_value(doc, node);
  EXPECT_NE(json.find("\"c39\": 39, \"c40\": -40"), std::string::npos);
}

struct XmlCase {
  const char* what;
  std::vector<Child> children;
  std::vector<std::pair<std::string, Value>> properties;
  std::optional<Value> own;
  const char* xml;
};

TEST(SubtreeSerialization, XmlByRule) {
  const std::vector<XmlCase> table = {
      {"an empty leaf", {}, {}, std::nullopt, "<t></t>"},
      {"a leaf's text escaped", {}, {}, T("a<b & 'c'"), "<t>a&lt;b &amp; &apos;c&apos;</t>"},
      {"controls XML forbids replaced", {}, {}, T("a\x01" "b\tc\x1F"), "<t>a\xEF\xBF\xBD" "b\tc\xEF\xBF\xBD</t>"},
      {"children in order, no folding", {{"1", I(1)}, {"0", I(0)}}, {}, std::nullopt, "<t><item>1</item><item>0</item></t>"},
      {"nameless and invalid names are items", {{std::nullopt, I(1)}, {"2nd", I(2)}, {"a b", I(3)}, {"dc:title", I(4)}},
       {}, std::nullopt, "<t><item>1</item><item>2</item><item>3</item><dc:title>4</dc:title></t>"},
      {"properties after children, dropped when named like a named child",
       {{"a", I(1)}, {std::nullopt, I(2)}},
       {{"a", I(9)}, {"b", I(3)}, {"b", I(4)}, {"", I(5)}},
       std::nullopt,
       "<t><a>1</a><item>2</item><b>3</b><b>4</b><item>5</item></t>"},
      {"properties replace the default value", {}, {{"k", T("v")}}, T("own"), "<t><k>v</k></t>"},
  };
  for (const XmlCase& c : table) {
    SCOPED_TRACE(c.what);
    const auto [doc, node] = build(Case{c.what, c.children, c.properties, c.own, ""});
    EXPECT_EQ(serialize::node_to_xml(doc, node, "t"), c.xml);
  }
}

TEST(SubtreeSerialization, XmlFragmentOfNamedAndNamelessNodes) {
  test::TreeAdapter doc;
  const NodeId titled = doc.add(doc.root(), "title");
  doc.set_value(titled, T("x"));
  const NodeId odd = doc.add(doc.root(), "2nd");
  const NodeId nameless = doc.add(doc.root(), std::nullopt);
  doc.set_value(doc.add(nameless, "a"), I(1));
  doc.set_value(doc.add(nameless, "b c"), I(2));
  doc.set_value(doc.add(nameless, std::nullopt), I(3));
  const NodeId bare = doc.add(doc.root(), std::nullopt);
  doc.set_value(bare, I(7));
  EXPECT_EQ(serialize::node_xml_fragment(doc, titled), "<title>x</title>");
  EXPECT_EQ(serialize::node_xml_fragment(doc, odd), "<item></item>");
  EXPECT_EQ(serialize::node_xml_fragment(doc, nameless), "<a>1</a><item>2</item><item>3</item>");
  EXPECT_EQ(serialize::node_xml_fragment(doc, bare), "");
}

// A chain of nodes, each the only child of the one before; with `loop` the
// last node's child is the first again.
class ChainAdapter final : public AdapterBase<ChainAdapter> {
 public:
  ChainAdapter(NodeId length, bool loop) : length_(length), loop_(loop) {}
  std::vector<NodeId> children(NodeId node) const override {
    if (node + 1 < length_) return {node + 1};
    return loop_ ? std::vector<NodeId>{0} : std::vector<NodeId>{};
  }
  AdapterText name(NodeId node) const override { return AdapterText::lend(node % 2 ? "a" : "b"); }
  std::optional<NodeId> parent(NodeId node) const override {
    return node == 0 ? std::nullopt : std::optional<NodeId>(node - 1);
  }
  std::optional<Value> default_value(NodeId) const override { return Value::of_int(1); }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }

 private:
  NodeId length_;
  bool loop_;
};

TEST(SubtreeSerialization, AMillionLevelsWithoutRecursion) {
  constexpr NodeId kDepth = 1'000'000;
  const ChainAdapter doc(kDepth, false);
  const std::string json = serialize::node_to_json_value(doc, 0);
  EXPECT_EQ(json.size(), (kDepth - 1) * std::string("{\"a\": }").size() + 1);
  EXPECT_TRUE(json.starts_with("{\"a\": {\"b\": {\"a\": "));
  const std::string xml = serialize::node_to_xml(doc, 0, "r");
  EXPECT_TRUE(xml.ends_with("</b></a></r>"));
  Value v = serialize::node_to_value(doc, 0);
  EXPECT_TRUE(v.is_record());
}

TEST(SubtreeSerialization, ALoopingChildRelationEnds) {
  const ChainAdapter doc(3, true);
  EXPECT_EQ(serialize::node_to_json_value(doc, 0), "{\"a\": {\"b\": 1}}");
  EXPECT_EQ(serialize::node_to_xml(doc, 0, "r"), "<r><a><b>1</b></a></r>");
  EXPECT_EQ(value::to_json(serialize::node_to_value(doc, 0)), "{\"a\": {\"b\": 1}}");
  std::vector<NodeId> tokens;
  serialize::collect_tokens(doc, 0, tokens);
  EXPECT_TRUE(tokens.empty());
}

// A tree that also says how its nodes are written whole: own texts between
// children (keyed by the node and the child they precede, 0 for the end),
// member names, and where its properties stand among its children.
class WholeTree final : public Forwarding<WholeTree> {
 public:
  explicit WholeTree(test::TreeAdapter tree) : tree_(std::move(tree)) {}
  const test::TreeAdapter& forwarded() const { return tree_; }
  test::TreeAdapter& tree() { return tree_; }

  void own_texts(NodeId node, std::span<const NodeId> children, std::vector<std::string_view>& pieces) const {
    for (std::size_t i = 0; i <= children.size(); ++i) {
      const NodeId before = i < children.size() ? children[i] : 0;
      std::string_view piece;
      for (const auto& [at, text] : texts_) {
        if (at == std::pair<NodeId, NodeId>{node, before}) piece = text;
      }
      pieces.push_back(piece);
    }
  }
  AdapterText member_name(NodeId node) const {
    for (const auto& [n, name] : names_) {
      if (n == node) return AdapterText::lend(name);
    }
    return {};
  }
  bool member_places(NodeId node, std::vector<std::uint32_t>& places) const {
    if (node != placed_) return false;
    places = places_;
    return true;
  }

  std::vector<std::pair<std::pair<NodeId, NodeId>, std::string>> texts_;
  std::vector<std::pair<NodeId, std::string>> names_;
  NodeId placed_ = ~NodeId{0};
  std::vector<std::uint32_t> places_;

 private:
  test::TreeAdapter tree_;
};

TEST(SubtreeSerialization, WhatADocumentSaysOfItsNodesWrittenWhole) {
  // <p k="v">Hello <em>big</em> world</p>, an array marked "@tags" whose key
  // is "tags", and a node whose property stands between its children
  test::TreeAdapter t;
  const NodeId p = t.add(t.root(), "p");
  t.set_property(p, "k", T("v"));
  const NodeId em = t.add(p, "em");
  t.set_value(em, T("big"));
  const NodeId tags = t.add(t.root(), "@tags");
  t.set_value(t.add(tags, "0"), T("x"));
  const NodeId mixed = t.add(t.root(), "m");
  t.set_value(t.add(mixed, "a"), I(1));
  t.set_value(t.add(mixed, "c"), I(3));
  t.set_property(mixed, "b", I(2));
  t.set_property(mixed, "d", I(4));
  WholeTree doc(std::move(t));
  doc.texts_ = {{{p, em}, "Hello "}, {{p, 0}, " world"}, {{mixed, 0}, " \n "}};
  doc.names_ = {{tags, "tags"}};
  doc.placed_ = mixed;
  doc.places_ = {1, 2};
  const BoxedAdapter box = BoxedAdapter::lending_kind(doc);
  const auto json = [&](NodeId n) {
    return std::pair{serialize::node_to_json_value(doc, n), serialize::node_to_json_value(box, n)};
  };
  const std::string text = "{\"em\": \"big\", \"k\": \"v\", \"#text\": \"Hello  world\"}";
  EXPECT_EQ(json(p), std::pair(text, text));
  EXPECT_EQ(value::to_json(serialize::node_to_value(doc, p)), text);
  EXPECT_EQ(value::to_json(serialize::node_to_value(box, p)), text);
  EXPECT_EQ(serialize::node_to_xml(doc, p, "p"), "<p>Hello <em>big</em> world<k>v</k></p>");
  EXPECT_EQ(serialize::node_to_xml(box, p, "p"), "<p>Hello <em>big</em> world<k>v</k></p>");
  // the member name is the key; white space alone is no text
  const std::string root = "{\"p\": " + text + ", \"tags\": [\"x\"], \"m\": {\"a\": 1, \"b\": 2, \"c\": 3, \"d\": 4}}";
  EXPECT_EQ(json(doc.root()), std::pair(root, root));
  EXPECT_EQ(value::to_json(serialize::node_to_value(box, doc.root())), root);
  EXPECT_EQ(serialize::node_to_xml(box, mixed, "m"), "<m><a>1</a><c>3</c><b>2</b><d>4</d></m>");
}

TEST(TokenGathering, TokensInOrderNotInsideTokensNotTooDeep) {
  test::TreeAdapter doc;
  const NodeId sentence = doc.add(doc.root(), "sentence");
  const NodeId t1 = doc.add(sentence, "token");
  doc.add(t1, "token");  // inside a token: not gathered
  const NodeId group = doc.add(sentence, "group");
  const NodeId t2 = doc.add(group, "token");
  const NodeId t3 = doc.add(sentence, "token");
  std::vector<NodeId> found;
  serialize::collect_tokens(doc, sentence, found);
  EXPECT_EQ(found, (std::vector<NodeId>{t1, t2, t3}));
  found.clear();
  serialize::collect_tokens(doc, t1, found);
  EXPECT_EQ(found, std::vector<NodeId>{t1});

  // A token 129 levels below the start is found; 130 levels below is not.
  for (int depth : {129, 130}) {
    test::TreeAdapter deep;
    NodeId at = deep.add(deep.root(), "s");
    const NodeId start = at;
    for (int i = 1; i < depth; ++i) at = deep.add(at, "w");
    deep.add(at, "token");
    std::vector<NodeId> got;
    serialize::collect_tokens(deep, start, got);
    EXPECT_EQ(got.size(), depth == 129 ? 1u : 0u) << depth;
  }
}

TEST(FieldNames, NumbersAndPositions) {
  EXPECT_EQ(serialize::field_number("+7"), 7u);
  EXPECT_EQ(serialize::field_number("18446744073709551615"), 18446744073709551615u);
  for (std::string_view bad : {"", "+", "-", "-1", "1a", "18446744073709551616", " 1"})
    EXPECT_FALSE(serialize::field_number(bad)) << bad;
  EXPECT_TRUE(serialize::is_position("10", 10));
  EXPECT_FALSE(serialize::is_position("010", 10));
  EXPECT_FALSE(serialize::is_position("+1", 1));
}

}  // namespace
}  // namespace vesko
