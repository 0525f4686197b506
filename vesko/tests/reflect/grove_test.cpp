#include "reflect/grove.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter/lent_adapter.hpp"
#include "support/tree_adapter.hpp"

namespace {

using namespace vesko;
using reflect::MacroGrove;
using reflect::QueryGrove;
using reflect::ReflectTree;

constexpr NodeId kData = MacroGrove::kDataBit;

// "/a | upper | .total | $.total": its tree through the parser.
ReflectTree tree_of(std::string_view text) {
  auto tree = reflect::parse_query_tree(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return tree ? std::move(*tree) : ReflectTree{};
}

std::vector<std::string> names_of(const Adapter& a, const std::vector<NodeId>& ids) {
  std::vector<std::string> out;
  for (NodeId id : ids) out.push_back(a.name(id).has_value() ? std::string(a.name(id).view()) : "<none>");
  return out;
}

NodeId first_named(const QueryGrove& g, std::string_view name) {
  for (NodeId i = 0; i < g.tree().size(); ++i) {
    if (g.has_name(i, name)) return i;
  }
  ADD_FAILURE() << "no node named " << name;
  return 0;
}

TEST(QueryGrove, OperationTable) {
  const QueryGrove g(tree_of("/a | upper | .p | count"));
  const NodeId count = g.tree().size();
  EXPECT_EQ(g.root(), 0u);
  EXPECT_FALSE(g.name(0).has_value());
  EXPECT_FALSE(g.parent(0).has_value());
  EXPECT_EQ(names_of(g, g.children(0)), std::vector<std::string>{"query"});
  EXPECT_TRUE(g.children(count).empty());
  EXPECT_FALSE(g.name(count).has_value());
  EXPECT_FALSE(g.parent(count).has_value());

  const NodeId pipeline = g.children_named(first_named(g, "query"), "pipeline").at(0);
  EXPECT_EQ(names_of(g, g.children(pipeline)), (std::vector<std::string>{"cmd", "push", "cmd"}));
  EXPECT_EQ(g.field_names(pipeline), (std::vector<std::string>{"cmd", "push"}));
  EXPECT_EQ(g.children_named(pipeline, "cmd").size(), 2u);
  EXPECT_TRUE(g.has_name(pipeline, "pipeline"));
  EXPECT_FALSE(g.has_name(0, ""));

  const NodeId cmd = g.children_named(pipeline, "cmd").at(0);
  ASSERT_TRUE(g.property(cmd, "name").has_value());
  EXPECT_EQ(g.property(cmd, "name")->text(), "upper");
  EXPECT_TRUE(g.properties(cmd).empty());
  EXPECT_TRUE(g.traits(cmd).empty());
  EXPECT_FALSE(g.has_trait(cmd, "x"));
  EXPECT_EQ(g.default_value(cmd)->text(), "upper");
  EXPECT_FALSE(g.default_value(first_named(g, "query")).has_value());
  EXPECT_EQ(g.default_value(first_named(g, "step"))->text(), "a");

  EXPECT_EQ(g.metadata(0, "vocabulary")->int_value(), 2);
  EXPECT_EQ(g.metadata(0, "source")->text(), "/a | upper | .p | count");
  EXPECT_FALSE(g.metadata(0, "other").has_value());
  EXPECT_FALSE(g.metadata(cmd, "vocabulary").has_value());
  EXPECT_TRUE(g.metadata_keys(0).empty());

  EXPECT_FALSE(g.walks_for_references());
  EXPECT_TRUE(g.defines_references());
  EXPECT_FALSE(g.may_refer_to(cmd, pipeline).has_value());
  EXPECT_TRUE(g.reference_properties_to(cmd, pipeline).empty());
  EXPECT_TRUE(g.links(cmd).empty());
  EXPECT_TRUE(g.backlinks(cmd).empty());
  EXPECT_TRUE(g.contains_node(0));
  EXPECT_TRUE(g.contains_node(cmd));
  EXPECT_FALSE(g.contains_node(count));
}

// (query, the recall's reference, the expected push name or "" for none)
TEST(QueryGrove, RecallResolution) {
  struct Case {
    std::string query;
    std::optional<std::string> pushed;
  };
  const std::vector<Case> cases = {
      {"/a | .p | .q | $.", "q"},
      {"/a | .p | $. | .q", "p"},
      {"/a | .p | $.2 | .q", "q"},
      {"/a | .p | $.0 | .q", std::nullopt},
      {"/a | .p | $.3", std::nullopt},
      {"/a | .total | .total | $.total", "total"},
      {"/a | .p | .q | .r | $.+3", "r"},
  };
  for (const Case& c : cases) {
    const QueryGrove g(tree_of(c.query));
    const NodeId recall = first_named(g, "recall");
    const auto target = g.resolve(recall, "ref", std::nullopt);
    if (!c.pushed) {
      EXPECT_FALSE(target.has_value()) << c.query;
      continue;
    }
    ASSERT_TRUE(target.has_value()) << c.query;
    EXPECT_TRUE(g.has_name(*target, "push")) << c.query;
    EXPECT_EQ(g.property(*target, "name")->text(), *c.pushed) << c.query;
    if (c.query == "/a | .total | .total | $.total") {
      // the later of the two equal names
      EXPECT_EQ(*target, g.children_named(*g.parent(*target), "push").back());
    }
  }
  const QueryGrove g(tree_of("/a | .p | $.p"));
  EXPECT_FALSE(g.resolve(first_named(g, "push"), "ref", std::nullopt).has_value());
  EXPECT_FALSE(g.resolve(first_named(g, "recall"), "other", std::nullopt).has_value());
}

// The inner document: root{items{a, b<t>}, x}.
struct Inner {
  test::TreeAdapter doc;
  NodeId items, a, b, x;
  Inner() {
    items = doc.add(0, "items");
    a = doc.add(items, "a");
    b = doc.add(items, "b");
    x = doc.add(0, "x");
    doc.add_trait(b, "t");
    doc.set_property(a, "v", Value::of_int(7));
  }
};

ReflectTree arbor() {
  ReflectTree tree;
  reflect::add_node(tree, "p", {{"form", Value::of_text("/x")}}, 0);
  reflect::add_node(tree, "q", {}, 0);
  return tree;
}

TEST(MacroGrove, GraftAndInterning) {
  Inner in;
  const MacroGrove g(arbor(), in.doc);
  EXPECT_TRUE(g.data_table().empty());
  const std::vector<NodeId> top = g.children(0);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(names_of(g, top), (std::vector<std::string>{"p", "q", "data"}));
  // the first inner node touched takes position 0
  EXPECT_EQ(top[2], kData);
  EXPECT_EQ(g.parent(kData), NodeId{0});
  EXPECT_EQ(g.children_named(0, "data"), std::vector<NodeId>{kData});
  EXPECT_TRUE(g.has_name(kData, "data"));

  const std::vector<NodeId> below = g.children(kData);
  EXPECT_EQ(names_of(g, below), (std::vector<std::string>{"items", "x"}));
  const NodeId items = below[0];
  EXPECT_EQ(items, kData | 1);
  // the same inner node through another walk keeps its id
  EXPECT_EQ(g.children_named(kData, "items"), std::vector<NodeId>{items});
  const NodeId a = g.children(items)[0];
  EXPECT_EQ(g.parent(a), items);
  EXPECT_EQ(g.parent(items), kData);
  EXPECT_EQ(g.data_table(), (std::vector<NodeId>{0, in.items, in.x, in.a, in.b}));
  // a position past the table is no node, and asks nothing of the inner adapter
  const NodeId beyond = kData | 99;
  EXPECT_FALSE(g.name(beyond).has_value());
  EXPECT_FALSE(g.parent(beyond).has_value());
  EXPECT_TRUE(g.children(beyond).empty());
  EXPECT_FALSE(g.contains_node(beyond));
  EXPECT_EQ(g.intern(in.a), a);
  EXPECT_EQ(g.inner_id(a), in.a);
  EXPECT_FALSE(g.inner_id(1).has_value());
}

TEST(MacroGrove, OwnAndDataRows) {
  Inner in;
  const MacroGrove g(arbor(), in.doc);
  ASSERT_EQ(g.children(0).back(), kData);
  const NodeId items = g.children(kData).at(0);
  const std::vector<NodeId> kids = g.children(items);
  ASSERT_EQ(kids.size(), 2u);
  const NodeId a = kids[0];
  const NodeId b = kids[1];

  EXPECT_EQ(g.property(1, "form")->text(), "/x");
  EXPECT_TRUE(g.properties(1).empty());
  EXPECT_EQ(g.properties(a).size(), 1u);
  EXPECT_EQ(g.property(a, "v")->int_value(), 7);
  EXPECT_TRUE(g.traits(1).empty());
  EXPECT_EQ(g.traits(b).size(), 1u);
  EXPECT_TRUE(g.has_trait(b, "t"));
  EXPECT_FALSE(g.has_trait(1, "t"));
  EXPECT_TRUE(g.field_names(0).empty());
  EXPECT_EQ(g.field_names(kData), (std::vector<std::string>{"items", "x"}));
  EXPECT_FALSE(g.resolve(1, "ref", std::nullopt).has_value());
  EXPECT_FALSE(g.may_refer_to(1, a).has_value());
  EXPECT_TRUE(g.reference_properties_to(1, a).empty());
  EXPECT_FALSE(g.link_property(1, "l", a, "n").has_value());
  EXPECT_EQ(g.metadata(0, "vocabulary")->int_value(), 2);
  EXPECT_EQ(g.metadata(0, "source")->text(), "");
  EXPECT_FALSE(g.metadata(kData, "vocabulary").has_value());
  EXPECT_EQ(g.child_host(1), 1u);
  EXPECT_EQ(g.child_host(a), a);
  EXPECT_TRUE(g.contains_node(0));
  EXPECT_TRUE(g.contains_node(a));
  EXPECT_FALSE(g.contains_node(g.tree().size()));
}

TEST(MacroGrove, LinksKeepLabelsAndIntern) {
  Inner in;
  in.doc.add_link(in.a, "next", in.x);
  const MacroGrove g(arbor(), in.doc);
  ASSERT_EQ(g.children(0).back(), kData);
  const NodeId a = g.children(g.children(kData).at(0)).at(0);
  const std::vector<Link> out = g.links(a);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].label, "next");
  EXPECT_EQ(g.inner_id(out[0].node), in.x);
  const std::vector<Link> back = g.backlinks(out[0].node);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].node, a);
}

// An inner adapter that reaches back into the grove during a call: the
// grove's table grows (and moves) while the outer call is in progress.
class Reentrant final : public AdapterBase<Reentrant> {
 public:
  const MacroGrove* grove = nullptr;
  std::vector<NodeId> children(NodeId node) const override {
    if (grove != nullptr) {
      for (NodeId k = 1000; k < 1100; ++k) grove->intern(k);
    }
    if (node == 0) return {1, 2};
    return {};
  }
  AdapterText name(NodeId node) const override {
    return node == 0 ? AdapterText{} : AdapterText(std::string("n") + std::to_string(node));
  }
  std::optional<NodeId> parent(NodeId node) const override {
    if (node == 1 || node == 2) return NodeId{0};
    return std::nullopt;
  }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
};

TEST(MacroGrove, InnerCallsMayGrowTheTable) {
  Reentrant inner;
  const MacroGrove g(ReflectTree{}, inner);
  inner.grove = &g;
  const NodeId root = g.children(0).at(0);
  const std::vector<NodeId> kids = g.children(root);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(g.inner_id(kids[0]), NodeId{1});
  EXPECT_EQ(g.inner_id(kids[1]), NodeId{2});
  EXPECT_EQ(g.name(kids[1]).view(), "n2");
}

TEST(MacroGrove, InterningManyNodesKeepsOrder) {
  Inner in;
  const MacroGrove g(arbor(), in.doc);
  constexpr NodeId kMany = 200000;
  // Ids in runs and ids far apart (multiples of 2^20) intern alike.
  std::size_t wrong = 0;
  for (NodeId i = 0; i < kMany; ++i) wrong += g.intern(i % 2 == 0 ? i : (i << 20)) != (kData | i);
  for (NodeId i = 0; i < kMany; i += 997) wrong += g.intern(i % 2 == 0 ? i : (i << 20)) != (kData | i);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(g.data_table().size(), kMany);
}

// Every node below `from` in pre-order with its depth, through the grove's
// per-node answers: what a step must select, whoever answers it.
std::vector<DepthPair> walked(const MacroGrove& g, NodeId from, std::optional<std::string_view> name) {
  std::vector<DepthPair> out;
  std::vector<DepthPair> stack;
  const auto push = [&](NodeId n, std::uint64_t depth) {
    const std::vector<NodeId> kids = g.children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(DepthPair{*it, depth});
  };
  push(from, 1);
  while (!stack.empty()) {
    const DepthPair top = stack.back();
    stack.pop_back();
    if (!name || g.has_name(top.node, *name)) out.push_back(top);
    push(top.node, top.depth + 1);
  }
  return out;
}

// The input is itself a query's tree, lent as a tree-shaped document.
constexpr std::string_view kInputQuery = "/a[::x == 1]/b | upper | .p | lower | $.p";

TEST(MacroGrove, StepsBelowDataRunInTheInput) {
  const QueryGrove input(tree_of(kInputQuery));
  const LentAdapter<QueryGrove> lent(input);
  // (name asked for, descendants or children)
  const std::vector<std::pair<std::string, bool>> cases = {
      {"cmd", true}, {"step", true}, {"pipeline", true}, {"push", true}, {"nothing", true}, {"query", false},
  };
  for (const auto& [name, descendants] : cases) {
    const MacroGrove g(arbor(), lent);
    const std::optional<std::string_view> wanted = name;
    StepRequest request;
    request.name = wanted;
    request.descendants = descendants;
    ASSERT_EQ(g.children_named(0, "data"), std::vector<NodeId>{kData});
    const auto answer = g.select_children(kData, request);
    ASSERT_TRUE(answer.has_value()) << name;
    // only what the step selected was interned, after the data root
    EXPECT_EQ(g.data_size(), 1 + answer->nodes.size()) << name;
    std::vector<DepthPair> expected = walked(g, kData, wanted);
    if (!descendants) std::erase_if(expected, [](const DepthPair& p) { return p.depth != 1; });
    EXPECT_EQ(answer->nodes, expected) << name;
    for (const DepthPair& p : answer->nodes) EXPECT_EQ(g.name(p.node).view(), name);
    EXPECT_EQ(g.count_children(kData, request), expected.size()) << name;
  }
  // the counts by hand, so the walk above is not the only witness
  const MacroGrove g(arbor(), lent);
  StepRequest cmds;
  cmds.name = "cmd";
  cmds.descendants = true;
  // the data root is not handed out yet: no node to count below
  EXPECT_FALSE(g.count_children(kData, cmds).has_value());
  ASSERT_EQ(g.children_named(0, "data"), std::vector<NodeId>{kData});
  EXPECT_EQ(g.count_children(kData, cmds), 2u);
  EXPECT_EQ(g.data_size(), 1u);  // a count interns nothing
}

TEST(MacroGrove, OwnNodesAnswerAsBefore) {
  const QueryGrove input(tree_of(kInputQuery));
  const LentAdapter<QueryGrove> lent(input);
  const MacroGrove g(arbor(), lent);
  StepRequest request;
  request.name = "q";
  const auto own = g.select_children(0, request);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->nodes, (std::vector<DepthPair>{{2, 1}}));
  request.name = "data";
  EXPECT_EQ(g.select_children(0, request)->nodes, (std::vector<DepthPair>{{kData, 1}}));
  // below the root the walk is the engine's, through the grove's own answers
  request.descendants = true;
  request.name = "cmd";
  EXPECT_FALSE(g.select_children(0, request).has_value());
  EXPECT_FALSE(g.count_children(0, request).has_value());
  EXPECT_FALSE(g.count_children(kData | 99, request).has_value());
}

// An input that answers steps itself: its answers come back with the ids
// interned in its order, and a declined step stays declined.
class Answering final : public AdapterBase<Answering> {
 public:
  std::vector<NodeId> children(NodeId) const override { return {}; }
  AdapterText name(NodeId) const override { return {}; }
  std::optional<NodeId> parent(NodeId) const override { return std::nullopt; }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override {
    if (node != 0 || !request.name || *request.name != "hit") return std::nullopt;
    return Selection{{{900, 3}, {40, 1}, {900, 3}, {7, 2}}, std::vector<bool>(request.filters.size(), true)};
  }
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest&) const override {
    if (node != 0) return std::nullopt;
    return 12345;
  }
};

TEST(MacroGrove, InputAnswersAreMapped) {
  Answering inner;
  const MacroGrove g(arbor(), inner);
  ASSERT_EQ(g.children_named(0, "data"), std::vector<NodeId>{kData});
  const Value one = Value::of_int(1);
  const StepFilter filter{0, "v", &one};
  StepRequest request;
  request.name = "hit";
  request.descendants = true;
  request.filters = std::span<const StepFilter>(&filter, 1);
  const auto answer = g.select_children(kData, request);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->nodes,
            (std::vector<DepthPair>{{kData | 1, 3}, {kData | 2, 1}, {kData | 1, 3}, {kData | 3, 2}}));
  EXPECT_EQ(answer->applied, std::vector<bool>{true});
  EXPECT_EQ(g.data_table(), (std::vector<NodeId>{0, 900, 40, 7}));
  // A filtered count is the engine's: the grove's properties are read
  // through the grove, not the input.
  EXPECT_FALSE(g.count_children(kData, request).has_value());
  request.filters = {};
  EXPECT_EQ(g.count_children(kData, request), 12345u);
  EXPECT_FALSE(g.count_children(kData | 1, request).has_value());
  request.filters = std::span<const StepFilter>(&filter, 1);
  request.name = "miss";
  EXPECT_FALSE(g.select_children(kData, request).has_value());
}

TEST(MacroGrove, TableSpansManyPages) {
  Inner in;
  const MacroGrove g(arbor(), in.doc);
  constexpr NodeId kMany = 70000;
  std::size_t wrong = 0;
  for (NodeId i = 0; i < kMany; ++i) wrong += g.intern(kMany - i) != (kData | i);
  for (NodeId i = 0; i < kMany; i += 4095) wrong += g.inner_id(kData | i) != std::optional<NodeId>(kMany - i);
  EXPECT_EQ(wrong, 0u);
  EXPECT_FALSE(g.inner_id(kData | kMany).has_value());
  const std::vector<NodeId> table = g.data_table();
  ASSERT_EQ(table.size(), kMany);
  EXPECT_EQ(table.front(), kMany);
  EXPECT_EQ(table.back(), NodeId{1});
}

}  // namespace
