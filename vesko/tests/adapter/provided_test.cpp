// The answers an adapter gets for every operation it does not answer itself,
// through the virtual interface and through the static base alike.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "adapter/adapter.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

// Answers only the four operations every adapter must answer, over the tree
// root(0) -> a(1) [-> c(4)], b(2), nameless(3).
template <class Base>
class MinimalOps : public Base {
 public:
  std::vector<NodeId> children(NodeId node) const override {
    if (node == 0) return {1, 2, 3};
    if (node == 1) return {4};
    return {};
  }
  AdapterText name(NodeId node) const override {
    static constexpr std::array<std::string_view, 5> names = {"", "a", "b", "", "c"};
    if (node == 0 || node == 3 || node >= names.size()) return {};
    return AdapterText::lend(names[node]);
  }
  std::optional<NodeId> parent(NodeId node) const override {
    static constexpr std::array<NodeId, 5> parents = {0, 0, 0, 0, 1};
    if (node == 0 || node >= parents.size()) return std::nullopt;
    return parents[node];
  }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
};

class VirtualMinimal : public MinimalOps<Adapter> {};
class StaticMinimal final : public MinimalOps<AdapterBase<StaticMinimal>> {};

template <class T>
class ProvidedAnswers : public ::testing::Test {};
using MinimalKinds = ::testing::Types<VirtualMinimal, StaticMinimal>;
TYPED_TEST_SUITE(ProvidedAnswers, MinimalKinds);

TYPED_TEST(ProvidedAnswers, EveryOperationAnswersAsTabled) {
  const TypeParam doc;
  const Value one = Value::of_int(1);
  const std::vector<std::string> path = {"a"};
  const StepRequest unnamed;
  const NodeId ids[] = {2};

  EXPECT_EQ(doc.root(), 0u);
  EXPECT_TRUE(doc.traits(1).empty());
  EXPECT_FALSE(doc.property(1, "x"));
  EXPECT_TRUE(doc.properties(1).empty());
  EXPECT_FALSE(doc.walks_for_references());
  EXPECT_EQ(doc.may_refer_to(1, 2), std::nullopt);
  EXPECT_TRUE(doc.reference_properties_to(1, 2).empty());
  EXPECT_FALSE(doc.reference_lacks_target(1, "x"));
  EXPECT_FALSE(doc.container_label(1));
  EXPECT_TRUE(doc.source_roots().empty());
  EXPECT_EQ(doc.field_names(1), std::vector<std::string>{"c"});
  EXPECT_TRUE(doc.defines_references());
  EXPECT_FALSE(doc.find_by_value("/", "x", one));
  EXPECT_FALSE(doc.referrers_in("/", "x", std::nullopt, 1));
  EXPECT_TRUE(doc.non_tree_nodes().empty());
  EXPECT_EQ(doc.child_host(2), 2u);
  EXPECT_EQ(doc.children_named(0, "b"), std::vector<NodeId>{2});
  EXPECT_TRUE(doc.has_name(1, "a"));
  EXPECT_FALSE(doc.has_trait(1, "a"));
  EXPECT_FALSE(doc.default_value(1));
  EXPECT_TRUE(doc.metadata_keys(1).empty());
  EXPECT_TRUE(doc.links(1).empty());
  EXPECT_TRUE(doc.backlinks(1).empty());
  EXPECT_FALSE(doc.resolve(1, "x", std::nullopt));
  EXPECT_FALSE(doc.external_target(1, "x", "h"));
  EXPECT_FALSE(doc.resolve_fragment(1, "f"));
  EXPECT_FALSE(doc.reference_property(1));
  EXPECT_FALSE(doc.reference_label(1, "x"));
  EXPECT_FALSE(doc.link_property(1, "l", 2, "x"));
  EXPECT_FALSE(doc.locate("a"));
  EXPECT_FALSE(doc.referrers(1, std::nullopt, std::nullopt));
  EXPECT_FALSE(doc.descendants_with_trait(0, "a"));
  EXPECT_FALSE(doc.descendants_where(0, "a", "x", one));
  EXPECT_FALSE(doc.select_children(0, unnamed));
  EXPECT_FALSE(doc.select_path(path, unnamed));
  EXPECT_FALSE(doc.estimate(path, unnamed).known);
  EXPECT_FALSE(doc.count_children(0, unnamed));
  doc.prefetch_properties(ids, path);
  doc.prefetch_links(ids, true);
  EXPECT_EQ(doc.quantifier_bound(), 32u);
  Provenance p = doc.provenance(1);
  EXPECT_TRUE(!p.source && !p.path && !p.dpid && !p.instant && !p.instant_from);
  EXPECT_TRUE(doc.contains_node(0));
  EXPECT_TRUE(doc.contains_node(4));
  ProvenanceChain chain = doc.provenance_chain(1);
  EXPECT_TRUE(chain.entries.empty());
  EXPECT_EQ(chain.elided, 0u);
  auto km = doc.unit("km");
  ASSERT_TRUE(km);
  EXPECT_EQ(km->factor, 1000.0);
  EXPECT_EQ(km->expansion, "m");
  EXPECT_FALSE(doc.unit(""));
}

TYPED_TEST(ProvidedAnswers, ContainsNodeTestsParentThenName) {
  const TypeParam doc;
  EXPECT_TRUE(doc.contains_node(0));   // the root, though it has neither parent nor name
  EXPECT_TRUE(doc.contains_node(3));   // nameless, but has a parent
  EXPECT_FALSE(doc.contains_node(5));  // neither
  EXPECT_FALSE(doc.contains_node(~NodeId{0}));
}

TEST(ProvidedFieldNames, PropertiesThenReferencePropertyThenChildNames) {
  test::TreeAdapter t;
  NodeId n = t.add(0, "n");
  t.set_property(n, "a", Value::of_int(1)).set_property(n, "b", Value::of_int(2)).set_reference_property(n, "b");
  t.add(n, "c");
  t.add(n, "a");
  t.add(n, std::nullopt);
  t.add(n, "c");
  EXPECT_EQ(t.field_names(n), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ProvidedFieldNames, RepeatedPropertyNamesStayAndLaterSourcesAddOnlyNewNames) {
  test::TreeAdapter t;
  NodeId n = t.add(0, "n");
  t.set_property(n, "a", Value::of_int(1)).set_property(n, "a", Value::of_int(2)).set_reference_property(n, "r");
  t.add(n, "r");
  t.add(n, "a");
  t.add(n, "z");
  EXPECT_EQ(t.field_names(n), (std::vector<std::string>{"a", "a", "r", "z"}));
}

TEST(ProvidedChildrenNamed, EqualNamesInOrderAndNamelessNeverMatch) {
  test::TreeAdapter t;
  NodeId x1 = t.add(0, "x");
  t.add(0, "y");
  NodeId unnamed = t.add(0, std::nullopt);
  NodeId x2 = t.add(0, "x");
  NodeId empty = t.add(0, std::string());
  EXPECT_EQ(t.children_named(0, "x"), (std::vector<NodeId>{x1, x2}));
  EXPECT_EQ(t.children_named(0, ""), std::vector<NodeId>{empty});
  EXPECT_TRUE(t.children_named(0, "X").empty());
  EXPECT_TRUE(t.children_named(unnamed, "x").empty());
}

TEST(ProvidedHasName, AbsentNameMatchesNothingEmptyNameMatchesEmpty) {
  test::TreeAdapter t;
  NodeId unnamed = t.add(0, std::nullopt);
  NodeId empty = t.add(0, std::string());
  NodeId a = t.add(0, "a");
  EXPECT_FALSE(t.has_name(unnamed, ""));
  EXPECT_TRUE(t.has_name(empty, ""));
  EXPECT_TRUE(t.has_name(a, "a"));
  EXPECT_FALSE(t.has_name(a, "A"));
}

TEST(ProvidedReferences, FromTheReferencePropertyAlone) {
  test::TreeAdapter t;
  NodeId plain = t.add(0, "p");
  NodeId ref = t.add(0, "r");
  t.set_reference_property(ref, "parent_id");
  EXPECT_EQ(t.may_refer_to(plain, ref), std::nullopt);
  EXPECT_EQ(t.may_refer_to(ref, plain), true);
  EXPECT_TRUE(t.reference_properties_to(plain, ref).empty());
  EXPECT_EQ(t.reference_properties_to(ref, plain), std::vector<std::string>{"parent_id"});
}

struct TraitCase {
  std::vector<std::string> group;
  std::vector<std::string> traits;
  bool matches;
};

TEST(TraitGroupMatches, PatternForms) {
  const TraitCase cases[] = {
      {{"*", "!*"}, {}, true},
      {{"*", "!*"}, {"t"}, true},
      {{"!*"}, {}, true},
      {{"!*"}, {"t"}, false},
      {{"*"}, {}, false},
      {{}, {"t"}, false},
      {{}, {}, false},
      {{"!x"}, {"xy"}, true},
      {{"!x"}, {"x"}, false},
      {{"!"}, {"x"}, true},         // "!" and the empty name: no trait is empty
      {{"!"}, {""}, false},
      {{""}, {""}, true},           // the empty text is a plain name
      {{"a", "b"}, {"b"}, true},
      {{"A"}, {"a"}, false},        // byte for byte
  };
  for (const TraitCase& c : cases) {
    test::TreeAdapter t;
    NodeId n = t.add(0, "n");
    for (const std::string& trait : c.traits) t.add_trait(n, trait);
    bool has_any = !t.traits(n).empty();
    EXPECT_EQ(adapter::trait_group_matches(c.group, has_any, t, n), c.matches)
        << "group size " << c.group.size() << ", first " << (c.group.empty() ? "-" : c.group[0]);
  }
}

TEST(ProvidedProvenanceChain, PathAloneGivesNoEntries) {
  Provenance path_only;
  path_only.path = "/a";
  EXPECT_TRUE(adapter::single_chain(path_only).entries.empty());
  Provenance with_source = path_only;
  with_source.source = "file.json";
  ProvenanceChain chain = adapter::single_chain(with_source);
  ASSERT_EQ(chain.entries.size(), 1u);
  EXPECT_EQ(chain.entries[0].source, "file.json");
  EXPECT_EQ(chain.entries[0].path, "/a");
  EXPECT_EQ(chain.elided, 0u);
  Provenance with_instant;
  with_instant.instant = Temporal{};
  EXPECT_EQ(adapter::single_chain(with_instant).entries.size(), 1u);
}

// A tree whose two descendant lookups can be switched on, to show which one
// the default child selection consults.
class LookupTree final : public test::OverTree {
 public:
  bool where_answers = false;
  bool trait_answers = false;
  mutable std::string asked;

  std::optional<std::vector<DepthPair>> descendants_where(NodeId, std::string_view name, std::string_view property,
                                                          const Value&) const override {
    asked += "where(" + std::string(name) + "," + std::string(property) + ")";
    if (!where_answers) return std::nullopt;
    return std::vector<DepthPair>{{7, 3}};
  }
  std::optional<std::vector<DepthPair>> descendants_with_trait(NodeId, std::string_view name) const override {
    asked += "trait(" + std::string(name) + ")";
    if (!trait_answers) return std::nullopt;
    return std::vector<DepthPair>{{8, 2}, {9, 4}};
  }
};

TEST(SelectChildrenDefault, ChildRequests) {
  LookupTree d;
  NodeId x1 = d.tree.add(0, "x");
  d.tree.add(0, std::nullopt);
  NodeId x2 = d.tree.add(0, "x");
  const Value v = Value::of_text("v");
  const StepFilter filter{0, "p", &v};

  StepRequest unnamed;
  EXPECT_FALSE(d.select_children(0, unnamed));

  StepRequest named;
  named.name = "x";
  named.filters = std::span<const StepFilter>(&filter, 1);
  auto sel = d.select_children(0, named);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->nodes, (std::vector<DepthPair>{{x1, 1}, {x2, 1}}));
  EXPECT_EQ(sel->applied, std::vector<bool>{false});

  named.name = "none";
  named.filters = {};
  sel = d.select_children(0, named);
  ASSERT_TRUE(sel);  // present and empty: the step selects nothing, no walk
  EXPECT_TRUE(sel->nodes.empty());
  EXPECT_TRUE(sel->applied.empty());
  EXPECT_EQ(d.asked, "");  // child requests never consult the descendant lookups
}

TEST(SelectChildrenDefault, DescendantRequests) {
  const Value v = Value::of_text("v");
  const StepFilter filters[] = {{0, "lower", &v}, {0, "other", &v}};
  const StepFilter other_kind{1, "lower", &v};
  StepRequest req;
  req.name = "token";
  req.descendants = true;

  struct Case {
    bool where, trait;
    std::span<const StepFilter> filters;
    std::optional<Selection> expected;
    std::string asked;
  };
  const Case cases[] = {
      {false, false, {}, std::nullopt, "trait(token)"},
      {true, false, filters, Selection{{{7, 3}}, {true, false}}, "where(token,lower)"},
      {false, true, filters, Selection{{{8, 2}, {9, 4}}, {false, false}}, "where(token,lower)trait(token)"},
      {true, true, std::span<const StepFilter>(&other_kind, 1), Selection{{{8, 2}, {9, 4}}, {false}}, "trait(token)"},
      {false, false, filters, std::nullopt, "where(token,lower)trait(token)"},
  };
  for (const Case& c : cases) {
    LookupTree d;
    d.where_answers = c.where;
    d.trait_answers = c.trait;
    req.filters = c.filters;
    auto sel = d.select_children(0, req);
    EXPECT_EQ(d.asked, c.asked);
    ASSERT_EQ(sel.has_value(), c.expected.has_value()) << c.asked;
    if (sel) {
      EXPECT_EQ(sel->nodes, c.expected->nodes);
      EXPECT_EQ(sel->applied, c.expected->applied);
    }
  }
  req.name.reset();
  LookupTree d;
  d.trait_answers = true;
  EXPECT_FALSE(d.select_children(0, req));  // no name: absent whatever the lookups could say
}

TEST(ExternalTargetText, SplitsAtTheFirstHash) {
  struct Case {
    std::string_view text;
    std::string location;
    std::optional<std::string> fragment;
    std::string_view back;
  };
  const Case cases[] = {
      {"page.html#top", "page.html", "top", "page.html#top"},
      {"page.html#", "page.html", std::nullopt, "page.html"},
      {"#top", "", "top", "#top"},
      {"a#b#c", "a", "b#c", "a#b#c"},
      {"plain", "plain", std::nullopt, "plain"},
      {"", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ExternalTarget t = ExternalTarget::parse(c.text);
    EXPECT_EQ(t.location, c.location) << c.text;
    EXPECT_EQ(t.fragment, c.fragment) << c.text;
    EXPECT_EQ(t.to_text(), c.back) << c.text;
  }
}

TEST(AdapterOpNames, FixedOrder) {
  EXPECT_EQ(adapter_op_name(AdapterOp::Root), "root");
  EXPECT_EQ(adapter_op_name(AdapterOp::ChildrenNamed), "children_named");
  EXPECT_EQ(static_cast<int>(AdapterOp::SelectChildren) + 1, 38);
  EXPECT_EQ(static_cast<int>(AdapterOp::ContainsNode) + 1, 46);
  EXPECT_EQ(adapter_op_name(AdapterOp::Unit), "unit");
}

}  // namespace
}  // namespace vesko
