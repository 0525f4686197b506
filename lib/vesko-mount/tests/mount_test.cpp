#include <gtest/gtest.h>

#include <bit>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "value/value.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-mount/src/mount_adapter.hpp"
#include "vesko-open/src/finish.hpp"

namespace vesko::mount {
namespace {

constexpr NodeId kAllOnes = node_tag::kLocalMask;
constexpr NodeId kHigh = NodeId{1} << 56;  // past the bits a mount can tag

// A small source whose node ids are chosen by the test, so one source can hand
// out ids at and above the mount's limit. It records what the mount passes it.
class IdSource final : public AdapterBase<IdSource> {
 public:
  struct Node {
    std::optional<std::string> name;
    std::optional<NodeId> parent;
    std::vector<NodeId> kids;
  };

  explicit IdSource(NodeId root) : root_(root) { nodes_[root] = Node{}; }

  IdSource& add(NodeId parent, NodeId id, std::string name) {
    nodes_[id] = Node{std::move(name), parent, {}};
    nodes_[parent].kids.push_back(id);
    return *this;
  }

  struct Log {
    std::vector<std::string> scopes;
    std::vector<std::vector<NodeId>> prefetched;
  };
  std::shared_ptr<Log> log = std::make_shared<Log>();
  bool walks = true;
  bool defines = false;
  std::uint64_t bound = 32;
  std::optional<std::string> reference;  // every node's reference property
  Estimate below = Estimate::unknown();
  std::optional<NodeId> locates;
  bool lends = false;  // hands its children over in runs, as a walked document does

  template <class F>
  void each_child(NodeId node, F&& f) const {
    for (NodeId k : children(node)) {
      if (!f(k)) return;
    }
  }
  bool child_runs(NodeId node, const ChildRuns& visit) const {
    return lends && adapter::lend_child_runs(*this, node, visit);
  }
  bool lends_child_runs() const { return lends; }

  NodeId root() const override { return root_; }
  std::vector<NodeId> children(NodeId node) const override {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? std::vector<NodeId>{} : it->second.kids;
  }
  AdapterText name(NodeId node) const override {
    auto it = nodes_.find(node);
    if (it == nodes_.end() || !it->second.name) return {};
    return AdapterText(*it->second.name);
  }
  std::optional<NodeId> parent(NodeId node) const override {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? std::nullopt : it->second.parent;
  }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
  bool walks_for_references() const override { return walks; }
  bool defines_references() const override { return defines; }
  std::uint64_t quantifier_bound() const override { return bound; }
  AdapterText reference_property(NodeId) const override {
    return reference ? AdapterText(*reference) : AdapterText{};
  }
  std::optional<bool> may_refer_to(NodeId, NodeId) const override { return false; }  // the source's own word
  std::optional<std::vector<NodeId>> find_by_value(std::string_view scope, std::string_view,
                                                   const Value&) const override {
    log->scopes.emplace_back(scope);
    return children(root_);
  }
  std::optional<std::vector<NodeId>> referrers_in(std::string_view scope, std::string_view,
                                                  std::optional<std::string_view>, NodeId) const override {
    log->scopes.emplace_back(scope);
    return children(root_);
  }
  std::vector<Link> links(NodeId node) const override {
    std::vector<Link> out;
    for (NodeId k : children(node)) out.push_back(Link{"to", k});
    return out;
  }
  std::optional<NodeId> locate(std::string_view) const override { return locates; }
  Estimate estimate(std::span<const std::string> path, const StepRequest&) const override {
    if (!path.empty()) {
      Estimate e = below;
      e.known = true;
      e.nodes = {path.size(), path.size()};
      return e;
    }
    return below;
  }
  void prefetch_links(std::span<const NodeId> ids, bool) const override {
    log->prefetched.emplace_back(ids.begin(), ids.end());
  }
  std::vector<SourceRoot> source_roots() const override { return {{"own:", root_}, {"far:", kHigh}}; }
  Provenance provenance(NodeId node) const override {
    Provenance p;
    if (node != root_) p.dpid = "d" + std::to_string(node);
    return p;
  }

 private:
  NodeId root_;
  std::map<NodeId, Node> nodes_;
};

struct Fixture {
  MountAdapter mount;
  std::shared_ptr<IdSource::Log> a_log, b_log;
};

// Entry 0 "fleet": root 0, hosts (1) with host h1 (2).
// Entry 1 "cmdb": root 5, row (6), then ids at and past the limit, then 7.
Fixture make(std::optional<std::string> b_path = std::nullopt, bool lend = false) {
  IdSource a(0);
  a.lends = lend;
  a.add(0, 1, "hosts").add(1, 2, "h1");
  a.bound = 100;
  IdSource b(5);
  b.add(5, 6, "row").add(5, kAllOnes, "ones").add(5, kHigh, "high").add(5, 7, "row");
  b.walks = false;
  b.lends = lend;
  b.defines = true;
  b.reference = "ref";
  Estimate known;
  known.known = true;
  known.nodes = {3, 3};
  known.confidence = Estimate::Confidence::Exact;
  a.below = known;
  auto a_log = a.log;
  auto b_log = b.log;
  std::vector<MountSource> sources;
  sources.push_back({"fleet", std::nullopt, BoxedAdapter::of(std::move(a))});
  sources.push_back({"cmdb", b_path, BoxedAdapter::of(std::move(b))});
  auto m = create(std::move(sources));
  EXPECT_TRUE(m.has_value());
  return Fixture{std::move(*m), a_log, b_log};
}

constexpr NodeId e0(NodeId inner) { return node_tag::from_member(0, inner); }
constexpr NodeId e1(NodeId inner) { return node_tag::from_member(1, inner); }

TEST(Mount, TreeOperationsForwardAndRetag) {
  Fixture f = make();
  const MountAdapter& m = f.mount;
  struct Case {
    const char* what;
    std::vector<NodeId> got;
    std::vector<NodeId> want;
  };
  const auto parent = [&](NodeId n) {
    auto p = m.parent(n);
    return p ? std::vector<NodeId>{*p} : std::vector<NodeId>{};
  };
  const Case cases[] = {
      {"children of the root: the mount points in order", m.children(0), {e0(0), e1(5)}},
      {"any id with tag 0 is the root", m.children(42), {e0(0), e1(5)}},
      {"children of a mount point", m.children(e0(0)), {e0(1)}},
      {"the all-ones mount point is the same node", m.children(e0(kAllOnes)), {e0(1)}},
      {"ids that would alias are left out", m.children(e1(5)), {e1(6), e1(7)}},
      {"a node of entry 0", m.children(e0(1)), {e0(2)}},
      {"tag 255 names no entry", m.children(NodeId{0xff} << 56), {}},
      {"a tag past the entries", m.children(node_tag::from_member(2, 0)), {}},
      {"parent of a mount point is the root", parent(e1(5)), {0}},
      {"parent of the all-ones mount point", parent(e1(kAllOnes)), {0}},
      {"parent of a child of a mount point is the mount point", parent(e0(1)), {e0(0)}},
      {"parent of the root", parent(0), {}},
      {"parent past the entries", parent(node_tag::from_member(7, 1)), {}},
      {"children named at the root", m.children_named(0, "cmdb"), {e1(5)}},
      {"children named below", m.children_named(e1(5), "row"), {e1(6), e1(7)}},
      {"non-tree nodes", m.non_tree_nodes(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  EXPECT_FALSE(m.name(0).has_value());
  EXPECT_EQ(m.name(e0(0)).view(), "fleet");
  EXPECT_EQ(m.name(e1(kAllOnes)).view(), "cmdb");
  EXPECT_EQ(m.name(e0(2)).view(), "h1");
  EXPECT_FALSE(m.name(NodeId{0xff} << 56).has_value());
  EXPECT_TRUE(m.has_name(e1(kAllOnes), "cmdb"));
  EXPECT_FALSE(m.has_name(0, "cmdb"));
  EXPECT_TRUE(m.has_name(e0(1), "hosts"));
  EXPECT_EQ(m.child_host(0), 0u);
  EXPECT_EQ(m.child_host(e0(1)), e0(1));

  std::vector<Link> links = m.links(e1(5));
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[1], (Link{"to", e1(7)}));
}

TEST(Mount, MembershipAndTwoIdOperations) {
  Fixture f = make();
  const MountAdapter& m = f.mount;
  // Only 0 itself is the root for membership.
  EXPECT_TRUE(m.contains_node(0));
  EXPECT_FALSE(m.contains_node(3));
  EXPECT_TRUE(m.contains_node(e0(0)));
  EXPECT_TRUE(m.contains_node(e1(kAllOnes)));
  EXPECT_TRUE(m.contains_node(e0(2)));
  EXPECT_FALSE(m.contains_node(node_tag::from_member(5, 0)));
  EXPECT_FALSE(m.contains_node(NodeId{0xff} << 56));

  // Within one entry: the source's own answer; across entries: its reference
  // property decides; from the root: none.
  EXPECT_EQ(m.may_refer_to(e1(6), e1(7)), false);
  EXPECT_EQ(m.may_refer_to(e1(6), e0(1)), true);
  EXPECT_EQ(m.may_refer_to(e0(1), e1(6)), std::nullopt);
  EXPECT_EQ(m.may_refer_to(0, e1(6)), std::nullopt);
  EXPECT_EQ(m.reference_properties_to(e1(6), 0), std::vector<std::string>{"ref"});
  EXPECT_TRUE(m.reference_properties_to(0, e1(6)).empty());
  EXPECT_EQ(m.link_property(e0(1), "to", e1(6), "x"), std::nullopt);

  EXPECT_FALSE(m.walks_for_references());
  EXPECT_TRUE(m.defines_references());
  EXPECT_EQ(m.quantifier_bound(), 100u);
}

TEST(Mount, ScopePathsSelectTheEntryAndPassTheRest) {
  Fixture f = make();
  const MountAdapter& m = f.mount;
  const Value v = Value::of_int(1);
  auto found = m.find_by_value("/fleet/hosts", "p", v);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, std::vector<NodeId>{e0(1)});
  EXPECT_EQ(f.a_log->scopes, std::vector<std::string>{"/hosts"});
  EXPECT_EQ(m.find_by_value("/fleet", "p", v), std::nullopt);
  EXPECT_EQ(m.find_by_value("fleet/hosts", "p", v), std::nullopt);
  EXPECT_EQ(m.find_by_value("/nobody/x", "p", v), std::nullopt);
  // The source's ids past the limit are left out here too.
  auto rows = m.find_by_value("/cmdb/", "p", v);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<NodeId>{e1(6), e1(7)}));
  // referrers_in: the scope must name the target's own entry.
  EXPECT_EQ(m.referrers_in("/fleet/hosts", "p", std::nullopt, e1(6)), std::nullopt);
  EXPECT_EQ(m.referrers_in("/fleet/hosts", "p", std::nullopt, 0), std::nullopt);
  EXPECT_EQ(m.referrers_in("/cmdb/x", "p", std::nullopt, e1(6)), (std::vector<NodeId>{e1(6), e1(7)}));
  EXPECT_EQ(f.b_log->scopes.back(), "/x");
}

TEST(Mount, EstimatesPrefetchAndLookups) {
  Fixture f = make();
  const MountAdapter& m = f.mount;
  StepRequest child;
  child.name = "x";
  Estimate e = m.estimate({}, child);
  EXPECT_TRUE(e.known);
  EXPECT_EQ(e.nodes, (Estimate::Range{0, 1}));
  EXPECT_EQ(e.confidence, Estimate::Confidence::Exact);
  e = m.estimate({}, StepRequest{});
  EXPECT_EQ(e.nodes, (Estimate::Range{2, 2}));
  StepRequest below;
  below.descendants = true;
  EXPECT_FALSE(m.estimate({}, below).known);  // cmdb cannot say
  const std::vector<std::string> path = {"fleet", "a", "b"};
  e = m.estimate(path, below);
  EXPECT_TRUE(e.known);
  EXPECT_EQ(e.nodes, (Estimate::Range{2, 2}));  // the source saw two segments
  EXPECT_FALSE(m.estimate(std::vector<std::string>{"nobody"}, below).known);

  const std::vector<NodeId> ids = {e1(6), 0, e0(1), e1(kAllOnes), e0(2), NodeId{0xff} << 56};
  m.prefetch_links(ids, false);
  EXPECT_EQ(f.a_log->prefetched, (std::vector<std::vector<NodeId>>{{1, 2}}));
  EXPECT_EQ(f.b_log->prefetched, (std::vector<std::vector<NodeId>>{{6, 5}}));

  EXPECT_EQ(m.locate("anything"), std::nullopt);
}

TEST(Mount, DescendantStepAtTheRootCollectsEverySource) {
  Fixture f = make();
  StepRequest req;
  req.name = "row";
  req.descendants = true;
  // The test sources leave descendant steps to the engine, so the mount does too.
  EXPECT_EQ(f.mount.select_children(0, req), std::nullopt);
  StepRequest named;
  named.name = "cmdb";
  auto s = f.mount.select_children(0, named);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->nodes, (std::vector<DepthPair>{{e1(5), 1}}));
}

// A mount of JSON documents, each boxed as a mount boxes a walked source.
auto json_mount(std::initializer_list<std::pair<const char*, const char*>> parts) {
  std::vector<MountSource> sources;
  for (const auto& [name, text] : parts) {
    auto doc = json::JsonAdapter::parse(std::string_view(text));
    EXPECT_TRUE(doc.has_value()) << text;
    if (doc) sources.push_back({name, std::nullopt, boxed_source(open::finish(std::move(*doc)))});
  }
  return create(std::move(sources));
}

// Two JSON documents boxed as a mount boxes them: a named descendant step at
// the root is answered by one walk per source, in document order, each node
// one level deeper than in its source.
TEST(Mount, DescendantStepAtTheRootOverWalkedSources) {
  auto m = json_mount({{"a", R"({"price": 1, "items": [{"price": 2}]})"},
                       {"price", R"({"items": [{"price": 3}, {"x": 4}]})"}});
  ASSERT_TRUE(m.has_value());
  StepRequest req;
  req.name = "price";
  req.descendants = true;
  auto s = m->select_children(0, req);
  ASSERT_TRUE(s.has_value());
  std::vector<std::string> got;
  for (const DepthPair& p : s->nodes) got.push_back(m->node_path(p.node) + "@" + std::to_string(p.depth));
  // The second mount point is itself named "price".
  EXPECT_EQ(got, (std::vector<std::string>{"/a/price@2", "/a/items/0/price@4", "/price@1", "/price/items/0/price@4"}));
  // Walked below a mount point too, through the forwarding.
  auto below = m->select_children(m->mount_point(1), req);
  ASSERT_TRUE(below.has_value());
  ASSERT_EQ(below->nodes.size(), 1u);
  const auto three = m->default_value(below->nodes[0].node);
  ASSERT_TRUE(three.has_value() && three->is_int());
  EXPECT_EQ(three->int_value(), 3);
}

// Over walked documents the mount is a tree and counts a named descendant
// step at the root with one count per source, the mount points of that name
// included; sources it cannot vouch for leave both to the engine.
TEST(Mount, WalkedSourcesFormATreeAndCountDescendantSteps) {
  auto m = json_mount({{"a", R"({"price": 1, "items": [{"price": 2}]})"},
                       {"price", R"({"items": [{"price": 3}, {"x": 4}]})"}});
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->forms_tree());
  EXPECT_TRUE(BoxedAdapter::of(std::move(*m)).forms_tree());

  auto one = json_mount({{"price", R"({"items": [{"price": 3}, {"price": 5}]})"}});
  ASSERT_TRUE(one.has_value());
  StepRequest req;
  req.name = "price";
  req.descendants = true;
  EXPECT_EQ(one->count_children(0, req), std::optional<std::uint64_t>(3));
  EXPECT_EQ(one->count_children(one->mount_point(0), req), std::optional<std::uint64_t>(2));
  StepRequest children;
  children.name = "price";
  EXPECT_EQ(one->count_children(0, children), std::nullopt);

  Fixture f = make();
  EXPECT_FALSE(f.mount.forms_tree());
  EXPECT_EQ(f.mount.count_children(0, req), std::nullopt);
}

// A plain child count through the mount answers the length of the node's
// child list for every node of walked JSON sources (containers, empty ones,
// scalars), and a named or descendant count still counts its own step.
TEST(Mount, PlainChildCountsOfWalkedSourcesMatchTheirLists) {
  auto m = json_mount({{"a", R"({"s": "x", "e": [], "o": {}, "items": [{"price": 2, "t": [1, [2, 3]]}, 4]})"},
                       {"b", R"([[], {"k": {"price": 1}}, null, [true, false, 1.5]])"}});
  ASSERT_TRUE(m.has_value());
  std::vector<NodeId> stack = m->children(0);
  std::size_t seen = 0;
  while (!stack.empty()) {
    const NodeId node = stack.back();
    stack.pop_back();
    const std::vector<NodeId> kids = m->children(node);
    EXPECT_EQ(m->count_children(node, StepRequest{}), std::optional<std::uint64_t>(kids.size())) << m->node_path(node);
    stack.insert(stack.end(), kids.begin(), kids.end());
    ++seen;
  }
  EXPECT_EQ(seen, 23u);
  StepRequest named;
  named.name = "price";
  EXPECT_EQ(m->count_children(m->mount_point(0), named), std::optional<std::uint64_t>(0));
  named.descendants = true;
  EXPECT_EQ(m->count_children(m->mount_point(0), named), std::optional<std::uint64_t>(1));
  EXPECT_EQ(m->count_children(m->mount_point(1), named), std::optional<std::uint64_t>(1));
}

// A named descendant step at the root written straight into the mount's list
// selects what a pre-order walk of the mount's own children selects, with the
// same depths, for names on mount points, inner nodes, leaves and nowhere; a
// source that leaves the step to the engine leaves all of it there.
TEST(Mount, RootDescendantStepsMatchTheWalkOfTheMount) {
  auto m = json_mount({{"a", R"({"price": 1, "items": [{"price": 2, "a": {"price": [3]}}], "x": {"items": []}})"},
                       {"price", R"([[{"price": {"price": 4}}], {"x": 5}, []])"},
                       {"x", R"({"items": [{"a": 6}, {"price": null}]})"}});
  ASSERT_TRUE(m.has_value());
  for (const char* name : {"price", "items", "a", "x", "none"}) {
    std::vector<DepthPair> walked;
    std::vector<DepthPair> stack;
    const std::vector<NodeId> top = m->children(0);
    for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(DepthPair{*it, 1});
    while (!stack.empty()) {
      const DepthPair at = stack.back();
      stack.pop_back();
      if (m->has_name(at.node, name)) walked.push_back(at);
      const std::vector<NodeId> kids = m->children(at.node);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(DepthPair{*it, at.depth + 1});
    }
    StepRequest req;
    req.name = name;
    req.descendants = true;
    const auto s = m->select_children(0, req);
    ASSERT_TRUE(s.has_value()) << name;
    ASSERT_EQ(s->nodes.size(), walked.size()) << name;
    for (std::size_t k = 0; k < walked.size(); ++k) {
      EXPECT_EQ(s->nodes[k].node, walked[k].node) << name << " " << k;
      EXPECT_EQ(s->nodes[k].depth, walked[k].depth) << name << " " << k;
    }
    EXPECT_EQ(m->count_children(0, req), std::optional<std::uint64_t>(walked.size())) << name;
  }

  auto doc = json::JsonAdapter::parse(std::string_view(R"({"row": 1})"));
  ASSERT_TRUE(doc.has_value());
  std::vector<MountSource> mixed;
  mixed.push_back({"j", std::nullopt, boxed_source(open::finish(std::move(*doc)))});
  IdSource ids(0);
  ids.add(0, 1, "row");
  mixed.push_back({"ids", std::nullopt, BoxedAdapter::of(std::move(ids))});
  auto mm = create(std::move(mixed));
  ASSERT_TRUE(mm.has_value());
  StepRequest rows;
  rows.name = "row";
  rows.descendants = true;
  EXPECT_FALSE(mm->select_children(0, rows).has_value());
}

// A box over the mount reads a number leaf of a walked JSON document where the
// document keeps it; other nodes, and sources that keep no numbers, say none.
TEST(Mount, NumberLeavesAreReadThroughTheBox) {
  auto m = json_mount({{"shop", R"({"items": [{"price": 3}, {"price": 2.5}, {"price": "x"}]})"}});
  ASSERT_TRUE(m.has_value());
  StepRequest req;
  req.name = "price";
  req.descendants = true;
  const auto prices = m->select_children(0, req);
  ASSERT_TRUE(prices.has_value());
  ASSERT_EQ(prices->nodes.size(), 3u);
  const BoxedAdapter box = BoxedAdapter::of(std::move(*m));
  const auto three = box.default_number(prices->nodes[0].node);
  EXPECT_EQ(three, (std::optional<std::pair<std::uint64_t, bool>>{{3, true}}));
  const auto half = box.default_number(prices->nodes[1].node);
  ASSERT_TRUE(half.has_value());
  EXPECT_FALSE(half->second);
  EXPECT_EQ(std::bit_cast<double>(half->first), 2.5);
  EXPECT_EQ(box.default_number(prices->nodes[2].node), std::nullopt);
  EXPECT_EQ(box.default_number(0), std::nullopt);
  EXPECT_EQ(box.default_number(node_tag::from_member(7, 1)), std::nullopt);

  Fixture f = make();
  EXPECT_EQ(BoxedAdapter::of(std::move(f.mount)).default_number(e0(2)), std::nullopt);
}

// Every child of `node` as the box's walk meets them, and (stopping after
// `stop_after`) as a walk that stops meets them.
std::pair<std::vector<NodeId>, std::vector<NodeId>> walked_children(const BoxedAdapter& box, NodeId node,
                                                                     std::size_t stop_after) {
  std::vector<NodeId> all, stopped;
  adapter::for_each_child(box, node, [&](NodeId c) { all.push_back(c); });
  adapter::for_each_child(box, node, [&](NodeId c) {
    stopped.push_back(c);
    return stopped.size() < stop_after;
  });
  return {all, stopped};
}

// A box over a mount of walked documents hands their children over in runs,
// tagged as the mount's list tags them, longer lists across several runs; a
// walk that stops ends the runs. A mount's own root, and a mount of sources
// that lend nothing, answer through the list.
TEST(Mount, ChildrenAreLentInRunsThroughTheBox) {
  std::string items = R"({"items": [)";
  for (int k = 0; k < 600; ++k) items += (k == 0 ? "" : ",") + std::to_string(k);
  items += "]}";
  auto m = json_mount({{"a", R"({"x": 1, "y": [2, 3]})"}, {"b", items.c_str()}});
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->lends_child_runs());
  const std::vector<NodeId> list_items = m->children_named(m->mount_point(1), "items");
  ASSERT_EQ(list_items.size(), 1u);
  const NodeId array = list_items[0];
  const std::vector<NodeId> points = {m->mount_point(0), m->mount_point(1)};
  const std::vector<NodeId> kids_a = m->children(points[0]);
  const std::vector<NodeId> kids_array = m->children(array);
  ASSERT_EQ(kids_array.size(), 600u);
  const BoxedAdapter box = BoxedAdapter::of(std::move(*m));
  ASSERT_TRUE(box.lends_child_runs());

  struct Case {
    NodeId node;
    std::vector<NodeId> expected;
  };
  for (const Case& c : {Case{0, points}, Case{points[0], kids_a}, Case{array, kids_array}}) {
    const auto [all, stopped] = walked_children(box, c.node, 300);
    EXPECT_EQ(all, c.expected);
    const std::size_t n = std::min<std::size_t>(300, c.expected.size());
    EXPECT_EQ(stopped, std::vector<NodeId>(c.expected.begin(), c.expected.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  EXPECT_FALSE(box.child_runs(0, ChildRuns([](std::span<NodeId>) { return true; })));
  EXPECT_TRUE(adapter::has_children(box, array));
  EXPECT_FALSE(adapter::has_children(box, kids_array[0]));

  Fixture f = make();
  EXPECT_FALSE(f.mount.lends_child_runs());
  const BoxedAdapter plain = BoxedAdapter::of(std::move(f.mount));
  EXPECT_FALSE(plain.lends_child_runs());
  EXPECT_EQ(walked_children(plain, e0(1), 9).first, (std::vector<NodeId>{e0(2)}));
}

// A property read through a box over the mount goes to the source that holds
// the node and answers as the mount does: mount points, inner nodes, the
// mount's own root and an id whose tag names no entry.
TEST(Mount, PropertiesThroughTheBoxAnswerAsTheMount) {
  auto m = json_mount({{"a", R"({"price": 1, "items": [{"price": 2, "name": "n"}]})"},
                       {"b", R"({"price": "p", "items": []})"}});
  ASSERT_TRUE(m.has_value());
  std::vector<NodeId> nodes = {0, m->mount_point(0), m->mount_point(1), node_tag::from_member(7, 1)};
  for (NodeId item : m->children(m->children_named(m->mount_point(0), "items").at(0))) nodes.push_back(item);
  std::vector<std::optional<Value>> expected;
  for (NodeId n : nodes) {
    for (std::string_view name : {"price", "name", "none"}) expected.push_back(m->property(n, name));
  }
  const BoxedAdapter box = BoxedAdapter::of(std::move(*m));
  std::vector<std::optional<Value>> got;
  for (NodeId n : nodes) {
    for (std::string_view name : {"price", "name", "none"}) got.push_back(box.property(n, name));
  }
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].has_value(), expected[k].has_value()) << k;
    if (got[k] && expected[k]) {
      EXPECT_EQ(value::to_json(*got[k]), value::to_json(*expected[k])) << k;
    }
  }
  EXPECT_TRUE(got[3].has_value());  // the first mount point's price
  EXPECT_TRUE(got[13].has_value());  // the item's name
}

// An id whose tag names a JSON source but whose own part that source never
// issued (one past its last record, far past it, just under the tag bits) is
// no node of the mount: every operation answers none, empty or false, through
// the mount and through a box over it, and nothing unwinds out of either.
TEST(Mount, IdsASourceNeverIssuedAnswerNothing) {
  auto m = json_mount({{"a", R"({"price": 1, "items": [{"price": 2}]})"}, {"b", R"([3, {"k": "v"}])"}});
  ASSERT_TRUE(m.has_value());
  StepRequest all;
  StepRequest named;
  named.name = "price";
  StepRequest below = named;
  below.descendants = true;
  const auto nothing = [&](const MountAdapter& mount, NodeId id) {
    std::vector<std::string> answered;
    const auto check = [&](const char* what, bool empty) {
      if (!empty) answered.emplace_back(what);
    };
    check("children", mount.children(id).empty());
    check("children_named", mount.children_named(id, "price").empty());
    check("count", !mount.count_children(id, all).has_value() || *mount.count_children(id, all) == 0);
    check("count named", !mount.count_children(id, below).has_value() || *mount.count_children(id, below) == 0);
    const auto sel = mount.select_children(id, all);
    check("select", !sel || sel->nodes.empty());
    const auto sel_below = mount.select_children(id, below);
    check("select below", !sel_below || sel_below->nodes.empty());
    check("name", !mount.name(id));
    check("parent", !mount.parent(id));
    check("traits", mount.traits(id).empty());
    check("property", !mount.property(id, "price"));
    check("properties", mount.properties(id).empty());
    check("field_names", mount.field_names(id).empty());
    check("has_name", !mount.has_name(id, "price"));
    check("has_trait", !mount.has_trait(id, "object"));
    check("default_value", !mount.default_value(id));
    check("default_number", !mount.default_number(id));
    check("metadata", !mount.metadata(id, "type"));
    check("metadata_keys", mount.metadata_keys(id).empty());
    check("links", mount.links(id).empty());
    check("contains_node", !mount.contains_node(id));
    check("child_host", mount.child_host(id) == id);
    check("child_runs", !mount.child_runs(id, ChildRuns([](std::span<NodeId>) { return true; })));
    return answered;
  };
  const std::vector<NodeId> never = {e0(9), e0(10), e0(1000), e1(5), e1(NodeId{1} << 40), e1(kAllOnes - 1)};
  for (NodeId id : never) {
    std::vector<std::string> answered;
    EXPECT_NO_THROW(answered = nothing(*m, id)) << id;
    EXPECT_EQ(answered, std::vector<std::string>{}) << id;
  }
  // The ids the sources did issue still answer.
  EXPECT_EQ(m->children(m->mount_point(1)).size(), 2u);
  EXPECT_TRUE(m->property(m->children(m->children_named(m->mount_point(0), "items").at(0)).at(0), "price"));

  const BoxedAdapter box = BoxedAdapter::of(std::move(*m));
  for (NodeId id : never) {
    EXPECT_NO_THROW({
      EXPECT_FALSE(box.property(id, "price")) << id;
      EXPECT_FALSE(box.default_number(id)) << id;
      EXPECT_TRUE(box.children(id).empty()) << id;
      std::size_t met = 0;
      adapter::for_each_child(box, id, [&](NodeId) { ++met; });
      EXPECT_EQ(met, 0u) << id;
    }) << id;
  }
}

std::vector<std::string>* g_diagnostics = nullptr;

TEST(Mount, AnIdPastTheTagBitsIsNamedInADiagnostic) {
  std::vector<std::string> seen;
  g_diagnostics = &seen;
  value::set_diagnostic_writer([](std::string message) { g_diagnostics->push_back(std::move(message)); });
  Fixture f = make();
  EXPECT_EQ(f.mount.children(e1(5)).size(), 2u);
  EXPECT_EQ(f.mount.parent(e1(6)), e1(5));  // fits: no diagnostic
  // Lent in runs through the box: the same ids kept, the same diagnostic.
  Fixture lent = make(std::nullopt, true);
  const BoxedAdapter box = BoxedAdapter::of(std::move(lent.mount));
  ASSERT_TRUE(box.lends_child_runs());
  std::vector<NodeId> walked;
  adapter::for_each_child(box, e1(5), [&](NodeId c) { walked.push_back(c); });
  EXPECT_EQ(walked, (std::vector<NodeId>{e1(6), e1(7)}));
  value::set_diagnostic_writer(nullptr);
  g_diagnostics = nullptr;
  ASSERT_EQ(seen.size(), 2u);
  for (const std::string& message : seen) EXPECT_NE(message.find("\"cmdb\""), std::string::npos) << message;
}

TEST(Mount, ProvenanceAndRootsAreRedacted) {
  Fixture f = make(std::string("ftp://user:secret@example.org/db.csv#part"));
  const MountAdapter& m = f.mount;
  const Provenance p = m.provenance(e1(6));
  EXPECT_EQ(p.dpid, "d6");  // the source's field wins
  EXPECT_EQ(p.path, "/row");
  ASSERT_TRUE(p.source.has_value());
  EXPECT_EQ(p.source->find("secret"), std::string::npos) << *p.source;
  EXPECT_FALSE(p.instant.has_value());
  const Provenance q = m.provenance(e0(2));
  EXPECT_EQ(q.source, "fleet");  // no path: the mount name
  EXPECT_EQ(q.path, "/hosts/h1");
  EXPECT_TRUE(m.provenance(0).source == std::nullopt);

  const ProvenanceChain chain = m.provenance_chain(e0(0));
  ASSERT_EQ(chain.entries.size(), 1u);
  EXPECT_EQ(chain.entries[0].path, "/");

  const std::vector<SourceRoot> roots = m.source_roots();
  // fleet has no path: only its own roots; cmdb: its URL, then its own roots
  // (the one past the limit left out).
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0], (SourceRoot{"own:", e0(0)}));
  EXPECT_EQ(roots[1].node, e1(5));
  EXPECT_EQ(roots[1].path.find("secret"), std::string::npos) << roots[1].path;
  EXPECT_EQ(roots[1].path.find("#part"), std::string::npos) << roots[1].path;
  EXPECT_EQ(roots[2], (SourceRoot{"own:", e1(5)}));
}

TEST(Mount, TooManySourcesAreRefused) {
  std::vector<MountSource> sources;
  for (int i = 0; i < 255; ++i) sources.push_back({std::to_string(i), std::nullopt, BoxedAdapter::of(IdSource(0))});
  auto m = create(std::move(sources));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error(), "255 mounts; at most 254 can be mounted together");
  std::vector<MountSource> most;
  for (int i = 0; i < 254; ++i) most.push_back({std::to_string(i), std::nullopt, BoxedAdapter::of(IdSource(0))});
  auto ok = create(std::move(most));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->children(0).back(), node_tag::from_member(253, 0));
  EXPECT_EQ(ok->name(node_tag::from_member(253, kAllOnes)).view(), "253");
}

TEST(Mount, NodePathsClimbWithABound) {
  Fixture f = make();
  EXPECT_EQ(f.mount.node_path(e0(2)), "/fleet/hosts/h1");
  EXPECT_EQ(f.mount.node_path(0), "/");
  EXPECT_EQ(node_path(f.mount.entry(0), 2), "/hosts/h1");
  // A parent chain that loops ends the climb.
  IdSource loop(0);
  loop.add(0, 1, "a");
  loop.add(1, 2, "b");
  loop.add(2, 1, "a");  // 1's parent is now 2, 2's parent is 1
  const std::string path = node_path(loop, 2);
  EXPECT_FALSE(path.empty());
}

}  // namespace
}  // namespace vesko::mount
