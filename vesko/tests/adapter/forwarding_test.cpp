// Forwarding layers: every operation, provided ones included, reaches the held
// adapter's own operation with the same arguments, and its answer comes back
// unchanged.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "adapter/adapter.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

// The show overloads turn answers of unrelated types into text, so one table can hold every
// operation and compare answers as strings. Two answers that differ only in something show leaves
// out would count as equal.
std::string show(NodeId id) { return std::to_string(id); }
std::string show(bool b) { return b ? "true" : "false"; }
std::string show(const std::string& s) { return s; }
// An absent text gets a marker of its own, so that losing the difference between absent and
// present would change the string.
std::string show(const AdapterText& t) { return t ? std::string(t.view()) : "<absent>"; }
// Handles text and integers, the two kinds of value these tests build. Anything that is not text
// goes to int_value(), so another kind needs a branch here first.
std::string show(const Value& v) { return v.is_text() ? std::string(v.text()) : std::to_string(v.int_value()); }
std::string show(const Link& l) { return l.label + ">" + show(l.node); }
std::string show(const DepthPair& p) { return show(p.node) + "@" + std::to_string(p.depth); }
std::string show(const SourceRoot& r) { return r.path + "=" + show(r.node); }
std::string show(const Property& p) { return p.name + "=" + show(p.value); }
std::string show(const ExternalTarget& t) { return t.to_text(); }
std::string show(const UnitDef& u) { return std::to_string(u.factor) + " " + u.expansion; }
std::string show(const Provenance& p) { return p.source.value_or("-") + "|" + p.dpid.value_or("-"); }
// Shows the first entry, or "-" when there is none, and then the elided count. EveryOp's chain for
// node 5 has no entries and reads "-+5".
std::string show(const ProvenanceChain& c) {
  return (c.entries.empty() ? std::string("-") : show(c.entries[0])) + "+" + std::to_string(c.elided);
}
// An unknown estimate reads "unknown" whatever its numbers hold; of a known one just the lower
// node bound is compared.
std::string show(const Estimate& e) { return e.known ? std::to_string(e.nodes.low) : "unknown"; }
// Declared ahead of the templates because show(*o) must find it from there. Lookup by argument
// type searches vesko but not the unnamed namespace inside it, so an overload first declared below
// the templates would not be found for an optional Selection.
std::string show(const Selection& s);
template <class T>
std::string show(const std::vector<T>& items) {
  // Each item is followed by a comma, the last one too: nodes 5 and 6 give "[5,6,]" and an empty
  // list gives "[]". An extra or missing item therefore changes the text.
  std::string out = "[";
  for (const auto& item : items) out += show(item) + ",";
  return out + "]";
}
template <class T>
std::string show(const std::optional<T>& o) {
  // Must stay below the vector template, since optional lists of nodes are shown through it. An
  // absent list gives "<absent>", distinct from the "[]" of a present but empty one.
  return o ? show(*o) : "<absent>";
}
std::string show(const Selection& s) { return show(s.nodes) + show(s.applied); }
std::string show(MetadataKeys keys) {
  std::string out;
  for (std::string_view k : keys) out += std::string(k) + ",";
  return out;
}

// Overrides all 48 operations with answers that no provided answer would give
// and that depend on the arguments, and records which operation was called.
class EveryOp final : public Adapter {
 public:
  // The operations are const, so both records are mutable. The order of calls is kept, as the
  // checks compare the whole sequence and not just whether an operation was reached.
  mutable std::vector<AdapterOp> calls;
  // Prefetching returns nothing to compare, so the two prefetch operations leave a trace of their
  // arguments here. It grows until a test clears it.
  mutable std::string prefetched;

  static constexpr std::string_view kKeys[] = {"own-key"};

  // The comma operator records the call first and then yields the answer; the methods below use
  // the same form. 77 differs from the node 5 the table asks about, which keeps that node off the
  // root.
  NodeId root() const override { return hit(AdapterOp::Root), 77; }
  std::vector<NodeId> children(NodeId n) const override { return hit(AdapterOp::Children), std::vector<NodeId>{n, n + 1}; }
  AdapterText name(NodeId n) const override { return hit(AdapterOp::Name), AdapterText("name" + show(n)); }
  std::optional<NodeId> parent(NodeId n) const override { return hit(AdapterOp::Parent), n + 100; }
  std::vector<AdapterText> traits(NodeId n) const override {
    hit(AdapterOp::Traits);
    std::vector<AdapterText> out;
    out.emplace_back("trait" + show(n));
    return out;
  }
  std::optional<Value> property(NodeId n, std::string_view p) const override {
    return hit(AdapterOp::Property), Value::of_text(std::string(p) + show(n));
  }
  std::vector<Property> properties(NodeId n) const override {
    return hit(AdapterOp::Properties), std::vector<Property>{{"p", Value::of_int(static_cast<std::int64_t>(n))}};
  }
  bool walks_for_references() const override { return hit(AdapterOp::WalksForReferences), true; }
  std::optional<bool> may_refer_to(NodeId r, NodeId t) const override {
    // Depends on the order of the arguments: the table asks with 1 and 2 and gets true, while a
    // layer that swapped them would get false.
    return hit(AdapterOp::MayReferTo), r < t;
  }
  std::vector<std::string> reference_properties_to(NodeId r, NodeId t) const override {
    return hit(AdapterOp::ReferencePropertiesTo), std::vector<std::string>{"rp" + show(r) + show(t)};
  }
  bool reference_lacks_target(NodeId, std::string_view p) const override {
    return hit(AdapterOp::ReferenceLacksTarget), p == "lacks";
  }
  AdapterText container_label(NodeId n) const override {
    return hit(AdapterOp::ContainerLabel), AdapterText("label" + show(n));
  }
  std::vector<SourceRoot> source_roots() const override {
    return hit(AdapterOp::SourceRoots), std::vector<SourceRoot>{{"dir/", 3}};
  }
  std::vector<std::string> field_names(NodeId n) const override {
    return hit(AdapterOp::FieldNames), std::vector<std::string>{"own-field" + show(n)};
  }
  bool defines_references() const override { return hit(AdapterOp::DefinesReferences), false; }
  std::optional<std::vector<NodeId>> find_by_value(std::string_view s, std::string_view p,
                                                   const Value& v) const override {
    // Folds all three arguments into the answer. "/s", "prop" and the value 6 give nodes 2, 4 and
    // 6, so a dropped or exchanged argument alters the list.
    return hit(AdapterOp::FindByValue), std::vector<NodeId>{s.size(), p.size(), static_cast<NodeId>(v.int_value())};
  }
  std::optional<std::vector<NodeId>> referrers_in(std::string_view s, std::string_view p,
                                                  std::optional<std::string_view> l, NodeId t) const override {
    // 99 stands for an absent label and is longer than any label the table passes, so an absent
    // label cannot be mistaken for a forwarded one.
    return hit(AdapterOp::ReferrersIn), std::vector<NodeId>{s.size(), p.size(), l ? l->size() : 99, t};
  }
  std::vector<NodeId> non_tree_nodes() const override { return hit(AdapterOp::NonTreeNodes), std::vector<NodeId>{55}; }
  NodeId child_host(NodeId n) const override { return hit(AdapterOp::ChildHost), n * 2; }
  std::vector<NodeId> children_named(NodeId n, std::string_view name) const override {
    // The table's call with node 5 and "abc" gives 5, 3 and 1234. The constant 1234 is no child
    // that children() would report for that node, so filtering the children by name could not
    // produce this list.
    return hit(AdapterOp::ChildrenNamed), std::vector<NodeId>{n, name.size(), 1234};
  }
  bool has_name(NodeId, std::string_view name) const override { return hit(AdapterOp::HasName), name == "yes"; }
  bool has_trait(NodeId, std::string_view trait) const override { return hit(AdapterOp::HasTrait), trait == "yes"; }
  std::optional<Value> default_value(NodeId n) const override {
    return hit(AdapterOp::DefaultValue), Value::of_int(static_cast<std::int64_t>(n) + 5);
  }
  std::optional<Value> metadata(NodeId n, std::string_view k) const override {
    return hit(AdapterOp::Metadata), Value::of_text(std::string(k) + show(n));
  }
  // The keys come from a static array, which outlives the call.
  MetadataKeys metadata_keys(NodeId) const override { return hit(AdapterOp::MetadataKeys), MetadataKeys(kKeys); }
  std::vector<Link> links(NodeId n) const override { return hit(AdapterOp::Links), std::vector<Link>{{"out", n}}; }
  std::vector<Link> backlinks(NodeId n) const override {
    return hit(AdapterOp::Backlinks), std::vector<Link>{{"in", n}};
  }
  std::optional<NodeId> resolve(NodeId n, std::string_view p, std::optional<std::string_view> h) const override {
    // Adding 1000 shows whether the optional last argument arrived: node 5, "pp" and "h" give 5 +
    // 2 + 1000 = 1007, and without "h" the answer would be 7.
    return hit(AdapterOp::Resolve), n + p.size() + (h ? 1000 : 0);
  }
  std::optional<ExternalTarget> external_target(NodeId, std::string_view p,
                                                std::optional<std::string_view> h) const override {
    return hit(AdapterOp::ExternalTarget), ExternalTarget::parse(std::string(p) + "#" + std::string(h.value_or("")));
  }
  std::optional<NodeId> resolve_fragment(NodeId n, std::string_view f) const override {
    return hit(AdapterOp::ResolveFragment), n + f.size();
  }
  AdapterText reference_property(NodeId n) const override {
    return hit(AdapterOp::ReferenceProperty), AdapterText("ref" + show(n));
  }
  AdapterText reference_label(NodeId, std::string_view p) const override {
    return hit(AdapterOp::ReferenceLabel), AdapterText("rl" + std::string(p));
  }
  std::optional<Value> link_property(NodeId s, std::string_view l, NodeId t, std::string_view n) const override {
    // Joins the four arguments in order. The table's call gives "1l2w", so exchanging the two
    // nodes or the two names would be seen.
    return hit(AdapterOp::LinkProperty), Value::of_text(show(s) + std::string(l) + show(t) + std::string(n));
  }
  std::optional<NodeId> locate(std::string_view l) const override { return hit(AdapterOp::Locate), l.size(); }
  std::optional<std::vector<NodeId>> referrers(NodeId t, std::optional<std::string_view> p,
                                               std::optional<std::string_view> l) const override {
    return hit(AdapterOp::Referrers), std::vector<NodeId>{t, p ? p->size() : 99, l ? l->size() : 99};
  }
  std::optional<std::vector<DepthPair>> descendants_with_trait(NodeId s, std::string_view n) const override {
    return hit(AdapterOp::DescendantsWithTrait), std::vector<DepthPair>{{s, n.size()}};
  }
  std::optional<std::vector<DepthPair>> descendants_where(NodeId s, std::string_view n, std::string_view p,
                                                          const Value& v) const override {
    // Two pairs are needed to carry four arguments. Node 5, "kind", "pp" and the value 6 give
    // "[5@6,6@1,]", where the depth 6 is 4 + 2 from the two names.
    return hit(AdapterOp::DescendantsWhere),
           std::vector<DepthPair>{{s, n.size() + p.size()}, {static_cast<NodeId>(v.int_value()), 1}};
  }
  std::optional<Selection> select_children(NodeId n, const StepRequest& r) const override {
    // One flag more than the request has filters, so the table's single filter gives two flags. A
    // layer that passed on a request without its filters would return one.
    return hit(AdapterOp::SelectChildren), Selection{{{n, 9}}, std::vector<bool>(r.filters.size() + 1, true)};
  }
  std::optional<std::vector<bool>> select_path(std::span<const std::string> path,
                                               const StepRequest&) const override {
    return hit(AdapterOp::SelectPath), std::vector<bool>(path.size(), true);
  }
  Estimate estimate(std::span<const std::string> path, const StepRequest&) const override {
    hit(AdapterOp::Estimate);
    Estimate e;
    e.known = true;
    // With the table's path of two steps the lower bound is 42, which ties the answer to the path
    // that was passed.
    e.nodes.low = path.size() + 40;
    return e;
  }
  std::optional<std::uint64_t> count_children(NodeId n, const StepRequest&) const override {
    return hit(AdapterOp::CountChildren), n + 3;
  }
  void prefetch_properties(std::span<const NodeId> nodes, std::span<const std::string> names) const override {
    hit(AdapterOp::PrefetchProperties);
    // Three nodes and two names append "props32", the two counts side by side. The contents of the
    // lists are not recorded.
    prefetched += "props" + std::to_string(nodes.size()) + std::to_string(names.size());
  }
  void prefetch_links(std::span<const NodeId> nodes, bool incoming) const override {
    hit(AdapterOp::PrefetchLinks);
    prefetched += "links" + std::to_string(nodes.size()) + show(incoming);
  }
  std::uint64_t quantifier_bound() const override { return hit(AdapterOp::QuantifierBound), 7; }
  Provenance provenance(NodeId n) const override {
    hit(AdapterOp::Provenance);
    Provenance p;
    p.dpid = "dpid" + show(n);
    return p;
  }
  bool contains_node(NodeId n) const override { return hit(AdapterOp::ContainsNode), n == 12345; }
  ProvenanceChain provenance_chain(NodeId n) const override {
    hit(AdapterOp::ProvenanceChain);
    // The node number travels back as the elided count, since the list of entries stays empty.
    return ProvenanceChain{{}, static_cast<std::uint32_t>(n)};
  }
  std::optional<UnitDef> unit(std::string_view name) const override {
    return hit(AdapterOp::Unit), UnitDef{2.5, "own-" + std::string(name)};
  }

 private:
  // Const because the operations that call it are const; it writes to the mutable list alone.
  void hit(AdapterOp op) const { calls.push_back(op); }
};

struct OpCall {
  // The operation the call is expected to reach, also used to name it in failure messages.
  AdapterOp op;
  // Takes the base class, so the very same call with the same arguments can be made on the held
  // adapter and on the layer around it.
  std::function<std::string(const Adapter&)> call;
};

std::vector<OpCall> every_call() {
  // These are static because the returned calls use them after this function has ended. They also
  // point at one another: the filter holds the address of v, and the request a span over the
  // filter.
  static const Value v = Value::of_int(6);
  static const StepFilter filter{0, "p", &v};
  static const StepRequest req{"n", true, std::span<const StepFilter>(&filter, 1), std::nullopt, std::nullopt};
  static const std::vector<std::string> path = {"a", "b"};
  static const NodeId ids[] = {1, 2, 3};
  const NodeId n = 5;  // not the root, so the encoding wrapper's metadata forwards too
  using O = AdapterOp;
  // The rows follow the order of AdapterOp, which the checker verifies by comparing each row's
  // position with its operation's number. A new operation needs its row at the matching place.
  return {
      {O::Root, [](const Adapter& a) { return show(a.root()); }},
      {O::Children, [=](const Adapter& a) { return show(a.children(n)); }},
      {O::Name, [=](const Adapter& a) { return show(a.name(n)); }},
      {O::Parent, [=](const Adapter& a) { return show(a.parent(n)); }},
      {O::Traits, [=](const Adapter& a) { return show(a.traits(n)); }},
      {O::Property, [=](const Adapter& a) { return show(a.property(n, "pr")); }},
      {O::Properties, [=](const Adapter& a) { return show(a.properties(n)); }},
      {O::WalksForReferences, [](const Adapter& a) { return show(a.walks_for_references()); }},
      {O::MayReferTo, [](const Adapter& a) { return show(a.may_refer_to(1, 2)); }},
      {O::ReferencePropertiesTo, [](const Adapter& a) { return show(a.reference_properties_to(1, 2)); }},
      {O::ReferenceLacksTarget, [=](const Adapter& a) { return show(a.reference_lacks_target(n, "lacks")); }},
      {O::ContainerLabel, [=](const Adapter& a) { return show(a.container_label(n)); }},
      {O::SourceRoots, [](const Adapter& a) { return show(a.source_roots()); }},
      {O::FieldNames, [=](const Adapter& a) { return show(a.field_names(n)); }},
      {O::DefinesReferences, [](const Adapter& a) { return show(a.defines_references()); }},
      {O::FindByValue, [](const Adapter& a) { return show(a.find_by_value("/s", "prop", v)); }},
      {O::ReferrersIn, [](const Adapter& a) { return show(a.referrers_in("/s", "prop", "lbl", 8)); }},
      {O::NonTreeNodes, [](const Adapter& a) { return show(a.non_tree_nodes()); }},
      {O::ChildHost, [=](const Adapter& a) { return show(a.child_host(n)); }},
      {O::ChildrenNamed, [=](const Adapter& a) { return show(a.children_named(n, "abc")); }},
      {O::HasName, [=](const Adapter& a) { return show(a.has_name(n, "yes")); }},
      {O::HasTrait, [=](const Adapter& a) { return show(a.has_trait(n, "yes")); }},
      {O::DefaultValue, [=](const Adapter& a) { return show(a.default_value(n)); }},
      {O::Metadata, [=](const Adapter& a) { return show(a.metadata(n, "encoding")); }},
      {O::MetadataKeys, [=](const Adapter& a) { return show(a.metadata_keys(n)); }},
      {O::Links, [=](const Adapter& a) { return show(a.links(n)); }},
      {O::Backlinks, [=](const Adapter& a) { return show(a.backlinks(n)); }},
      {O::Resolve, [=](const Adapter& a) { return show(a.resolve(n, "pp", "h")); }},
      {O::ExternalTarget, [=](const Adapter& a) { return show(a.external_target(n, "doc", "frag")); }},
      {O::ResolveFragment, [=](const Adapter& a) { return show(a.resolve_fragment(n, "frag")); }},
      {O::ReferenceProperty, [=](const Adapter& a) { return show(a.reference_property(n)); }},
      {O::ReferenceLabel, [=](const Adapter& a) { return show(a.reference_label(n, "q")); }},
      {O::LinkProperty, [](const Adapter& a) { return show(a.link_property(1, "l", 2, "w")); }},
      {O::Locate, [](const Adapter& a) { return show(a.locate("where")); }},
      {O::Referrers, [](const Adapter& a) { return show(a.referrers(4, "pp", std::nullopt)); }},
      {O::DescendantsWithTrait, [=](const Adapter& a) { return show(a.descendants_with_trait(n, "kind")); }},
      {O::DescendantsWhere, [=](const Adapter& a) { return show(a.descendants_where(n, "kind", "pp", v)); }},
      {O::SelectChildren, [=](const Adapter& a) { return show(a.select_children(n, req)); }},
      {O::SelectPath, [](const Adapter& a) { return show(a.select_path(path, req)); }},
      {O::Estimate, [](const Adapter& a) { return show(a.estimate(path, req)); }},
      {O::CountChildren, [=](const Adapter& a) { return show(a.count_children(n, req)); }},
      {O::PrefetchProperties,
       [](const Adapter& a) {
         // The call returns nothing, so a fixed "done" stands in as the answer and would match
         // even if nothing were forwarded. What proves the forwarding is the recorded call and the
         // text in prefetched.
         a.prefetch_properties(ids, path);
         return std::string("done");
       }},
      {O::PrefetchLinks,
       [](const Adapter& a) {
         a.prefetch_links(ids, true);
         return std::string("done");
       }},
      {O::QuantifierBound, [](const Adapter& a) { return show(a.quantifier_bound()); }},
      {O::Provenance, [=](const Adapter& a) { return show(a.provenance(n)); }},
      {O::ContainsNode, [](const Adapter& a) { return show(a.contains_node(12345)); }},
      {O::ProvenanceChain, [=](const Adapter& a) { return show(a.provenance_chain(n)); }},
      {O::Unit, [](const Adapter& a) { return show(a.unit("km")); }},
  };
}

// Calls every operation on `layer` and on the held adapter directly; each
// answer must match and the held adapter must have seen exactly that call.
// `root_first` names an operation for which the layer asks the root first.
void expect_forwards_every_operation(const Adapter& layer, const EveryOp& held, std::string_view what,
                                     std::optional<AdapterOp> root_first = std::nullopt) {
  const std::vector<OpCall> calls = every_call();
  // Fails when an operation is added to the count without a row here, so that none goes unchecked.
  // ASSERT in a helper returns from the helper only; the calling test carries on after it.
  ASSERT_EQ(calls.size(), kAdapterOpCount);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The operation's number must equal the row index, so a duplicated or misplaced row stops the
    // check at once.
    ASSERT_EQ(static_cast<std::size_t>(calls[i].op), i) << "table order";
    held.calls.clear();
    std::string direct = calls[i].call(held);
    // Cleared a second time so that the direct call just made is not counted as the layer's.
    held.calls.clear();
    std::string through = calls[i].call(layer);
    EXPECT_EQ(through, direct) << what << ": " << adapter_op_name(calls[i].op);
    // Exactly one call is expected. A layer that worked out has_name from name(), say, could
    // return a plausible answer, but the held adapter would have recorded Name instead of HasName.
    std::vector<AdapterOp> expected{calls[i].op};
    // An empty root_first equals no operation, so nothing is inserted for layers that never ask
    // for the root. For the encoding wrapper the Metadata row becomes Root, then Metadata.
    if (root_first == calls[i].op) expected.insert(expected.begin(), AdapterOp::Root);
    EXPECT_EQ(held.calls, expected) << what << ": " << adapter_op_name(calls[i].op);
  }
  // Each prefetch ran twice, once directly and once through the layer, hence every piece appears
  // in pairs. The exact match also means that prefetched must be empty when this function is
  // entered.
  EXPECT_EQ(held.prefetched, "props32props32links3truelinks3true");
}

TEST(Forwarding, BoxedAdapterForwardsEveryOperation) {
  auto owned = std::make_unique<EveryOp>();
  // The raw pointer is taken before ownership moves into the box. Moving a unique_ptr does not
  // move the object, so the pointer still reaches the adapter's records, but only for as long as
  // the box lives.
  const EveryOp* held = owned.get();
  BoxedAdapter box(std::move(owned));
  expect_forwards_every_operation(box, *held, "boxed");
}

TEST(Forwarding, SharedHandleForwardsEveryOperation) {
  auto handle = SharedAdapter<EveryOp>::make();
  expect_forwards_every_operation(handle, handle.adapter(), "shared");
  BoxedAdapter box = handle.box();
  // The first check left its four pieces in prefetched, and the second expects just its own. The
  // list of calls needs no such reset, as the checker clears it for every row.
  handle.adapter().prefetched.clear();
  expect_forwards_every_operation(box, handle.adapter(), "boxed shared");
}

TEST(Forwarding, EncodingWrapperForwardsEveryOperationOffTheRoot) {
  auto owned = std::make_unique<EveryOp>();
  const EveryOp* held = owned.get();
  EncodingAdapter wrapper(BoxedAdapter(std::move(owned)), "windows-1251", 2);
  // Metadata is the one operation for which the wrapper needs the root, to tell whether the node
  // is one it answers for itself. The table asks for "encoding" on node 5 while the root is 77, so
  // the question must still reach the held adapter.
  expect_forwards_every_operation(wrapper, *held, "encoding", AdapterOp::Metadata);
}

TEST(Forwarding, BoxedTreeAnswersLikeTheTree) {
  test::TreeAdapter tree;
  NodeId a = tree.add(0, "a");
  tree.add(a, "b");
  tree.add_trait(a, "t");
  BoxedAdapter box = BoxedAdapter::of(tree);
  StepRequest req;
  req.name = "a";
  // A real tree is used here in place of EveryOp's made-up answers, and the box is compared with
  // the tree itself rather than with fixed values.
  EXPECT_EQ(box.children(0), tree.children(0));
  EXPECT_EQ(show(box.select_children(0, req)), show(tree.select_children(0, req)));
  EXPECT_EQ(box.field_names(a), tree.field_names(a));
  EXPECT_TRUE(box.has_trait(a, "t"));
  EXPECT_TRUE(box.contains_node(a));
  // 99 was never added to the tree, so the box has to pass on a negative answer as well.
  EXPECT_FALSE(box.contains_node(99));
}

class EncodedSource final : public AdapterBase<EncodedSource> {
 public:
  // The whole tree is the root 3 with the single child 4. A root other than 0 makes sure the
  // wrapper asks for the root instead of assuming its number.
  std::vector<NodeId> children(NodeId n) const override { return n == 3 ? std::vector<NodeId>{4} : std::vector<NodeId>{}; }
  AdapterText name(NodeId) const override { return {}; }
  std::optional<NodeId> parent(NodeId n) const override { return n == 4 ? std::optional<NodeId>(3) : std::nullopt; }
  NodeId root() const override { return 3; }
  std::optional<Value> metadata(NodeId n, std::string_view key) const override {
    // Naming the node in the text shows that the source answered, and for which node. The two
    // spellings are both accepted so that the test can see which one the wrapper takes for itself.
    if (key == "encoding" || key == "Encoding") return Value::of_text("source's own " + show(n));
    return std::nullopt;
  }
  MetadataKeys metadata_keys(NodeId) const override {
    static constexpr std::string_view keys[] = {"encoding"};
    return keys;
  }
};

TEST(EncodingWrapper, AnswersTwoKeysOnTheRootOnly) {
  EncodingAdapter wrapper(BoxedAdapter::of(EncodedSource{}), "windows-1251", 0);
  struct Case {
    NodeId node;
    std::string_view key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {3, "encoding", "windows-1251"},            // shadows the source on its root
      {3, "replaced", "0"},
      {3, "Encoding", "source's own 3"},          // another key, answered by the source
      {4, "encoding", "source's own 4"},          // off the root, the source answers
      {4, "replaced", std::nullopt},
      {3, "other", std::nullopt},
  };
  for (const Case& c : cases) {
    // Both sides are compared as text, an absent value as "<absent>". The node and key are added
    // to the message because the rows share one expectation line.
    EXPECT_EQ(show(wrapper.metadata(c.node, c.key)), c.expected ? *c.expected : "<absent>") << c.node << c.key;
  }
  // The table above cannot tell the integer 0 from the text "0", as both show alike, so the type
  // of each of the wrapper's two answers is checked separately.
  auto replaced = wrapper.metadata(3, "replaced");
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->is_int());
  EXPECT_TRUE(wrapper.metadata(3, "encoding")->is_text());
  EXPECT_EQ(show(wrapper.metadata_keys(3)), "encoding,");  // the two keys are answered, not listed

  // A count other than 0 shows that "replaced" reports the number given to the constructor and not
  // a constant.
  EncodingAdapter with_replacements(BoxedAdapter::of(EncodedSource{}), "UTF-8", 3);
  EXPECT_EQ(with_replacements.metadata(3, "replaced")->int_value(), 3);
}

// Counts destructions, to show the held adapter dies exactly once.
struct Counted final : public AdapterBase<Counted> {
  // A made-up name unlike the C++ type's own, so the last check of the test below can tell that
  // the handle reports this declared name.
  static constexpr std::string_view type_name = "vesko_lines::LinesAdapter";
  explicit Counted(int* drops) : drops(drops) {}
  // The source of a move gives up its counter, so destroying the emptied object adds nothing.
  // Otherwise moving an adapter into its holder would count as an extra destruction.
  Counted(Counted&& other) noexcept : drops(std::exchange(other.drops, nullptr)) {}
  ~Counted() override {
    // Null after a move, which is why the pointer is tested before the count goes up.
    if (drops) ++*drops;
  }
  std::vector<NodeId> children(NodeId) const override { return {1}; }
  AdapterText name(NodeId n) const override { return n == 1 ? AdapterText::lend("one") : AdapterText(); }
  std::optional<NodeId> parent(NodeId n) const override { return n == 1 ? std::optional<NodeId>(0) : std::nullopt; }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
  // Borrowed from the test, and written to by the destructor, so the integer has to outlive the
  // adapter.
  int* drops;
};

TEST(SharedHandle, AdapterOutlivesWhicheverHolderDropsFirst) {
  // Declared outside the block below, since the last holder goes at the block's end and the
  // destructor still writes here.
  int drops = 0;
  {
    auto handle = SharedAdapter<Counted>::make(&drops);
    EXPECT_EQ(handle.use_count(), 1u);
    SharedAdapter<Counted> path_fn_copy = handle;  // the node-path function's reference
    EXPECT_EQ(handle.use_count(), 2u);
    {
      // The box counts as a holder like any handle: the count rises to 3 and falls back to 2 when
      // the inner block ends.
      BoxedAdapter box = handle.box();
      EXPECT_EQ(handle.use_count(), 3u);
      EXPECT_EQ(show(box.name(1)), "one");
    }
    EXPECT_EQ(handle.use_count(), 2u);
    // The handle lets go of its own reference and takes over the copy's. The count drops from 2 to
    // 1 without touching 0 on the way, so the adapter stays alive and drops is still 0 below.
    handle = SharedAdapter<Counted>(std::move(path_fn_copy));
    EXPECT_EQ(handle.use_count(), 1u);
    EXPECT_EQ(show(handle.name(1)), "one");
    EXPECT_EQ(drops, 0);
  }
  // Checked after the block, once every holder is gone: 0 would mean the adapter leaked, and 2
  // that it was destroyed twice.
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(SharedAdapter<Counted>::type_name(), "vesko_lines::LinesAdapter");
}


// A tree kind that reads its one number in place, and the same shape
// declaring neither: the box knows each alike whether it owns or lends it.
class DeclaredTree final : public AdapterBase<DeclaredTree> {
 public:
  // The declaration that forms_tree() on a box is expected to reflect; EncodedSource has no such
  // member and its boxes answer false.
  static constexpr bool kChildrenFormTree = true;
  std::vector<NodeId> children(NodeId n) const override { return n == 0 ? std::vector<NodeId>{1} : std::vector<NodeId>{}; }
  AdapterText name(NodeId) const override { return {}; }
  std::optional<NodeId> parent(NodeId n) const override { return n == 1 ? std::optional<NodeId>(0) : std::nullopt; }
  NodeId root() const override { return 0; }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
  MetadataKeys metadata_keys(NodeId) const override { return {}; }
  std::optional<std::pair<std::uint64_t, bool>> default_number(NodeId n) const {
    // Node 1 is the only one with a number, so the test can see both a present and an absent
    // answer through the box.
    if (n != 1) return std::nullopt;
    return std::pair<std::uint64_t, bool>{42, true};
  }
};

TEST(Forwarding, BoxOwnedOrLentKnowsATreeKindAndItsNumbers) {
  // Declared before the box that borrows it, and therefore destroyed after it.
  const DeclaredTree tree;
  const BoxedAdapter owned = BoxedAdapter::of(DeclaredTree{});
  const BoxedAdapter lent = BoxedAdapter::lending_kind(tree);
  // The box a shared handle makes, as an opened source holds its adapter.
  const BoxedAdapter shared = SharedAdapter<DeclaredTree>::make().box();
  // The same expectations run over all three ways of holding the adapter: owned, lent and shared.
  // Pointers are used so that the boxes themselves are not copied into the list.
  for (const BoxedAdapter* box : {&owned, &lent, &shared}) {
    EXPECT_TRUE(box->forms_tree());
    EXPECT_EQ(box->default_number(1), (std::optional<std::pair<std::uint64_t, bool>>{{42, true}}));
    EXPECT_EQ(box->default_number(0), std::nullopt);
  }
  // The counterpart without either declaration: its box must answer false and no number, rather
  // than fail to build or invent an answer.
  const EncodedSource plain;
  EXPECT_FALSE(BoxedAdapter::lending_kind(plain).forms_tree());
  EXPECT_FALSE(BoxedAdapter::of(EncodedSource{}).forms_tree());
  EXPECT_EQ(BoxedAdapter::lending_kind(plain).default_number(4), std::nullopt);
}

}  // namespace
}  // namespace vesko
