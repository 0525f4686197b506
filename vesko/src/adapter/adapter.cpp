#include "adapter/adapter.hpp"

#include <array>
#include <mutex>

#include "error/failure.hpp"

namespace vesko {

namespace {

constexpr std::array<std::string_view, kAdapterOpCount> kOpNames = {
    "root", "children", "name", "parent", "traits", "property", "properties", "walks_for_references",
    "may_refer_to", "reference_properties_to", "reference_lacks_target", "container_label", "source_roots",
    "field_names", "defines_references", "find_by_value", "referrers_in", "non_tree_nodes", "child_host",
    "children_named", "has_name", "has_trait", "default_value", "metadata", "metadata_keys", "links", "backlinks",
    "resolve", "external_target", "resolve_fragment", "reference_property", "reference_label", "link_property",
    "locate", "referrers", "descendants_with_trait", "descendants_where", "select_children", "select_path",
    "estimate", "count_children", "prefetch_properties", "prefetch_links", "quantifier_bound", "provenance",
    "contains_node", "provenance_chain", "unit",
};
static_assert(static_cast<std::size_t>(AdapterOp::Unit) + 1 == kAdapterOpCount);

}  // namespace

std::string_view adapter_op_name(AdapterOp op) {
  auto i = static_cast<std::size_t>(op);
  return i < kOpNames.size() ? kOpNames[i] : std::string_view{};
}

std::string_view instant_from_text(InstantFrom from) {
  switch (from) {
    case InstantFrom::Node: return "node";
    case InstantFrom::Source: return "source";
    case InstantFrom::Access: return "access";
  }
  return "node";
}

ExternalTarget ExternalTarget::parse(std::string_view reference) {
  ExternalTarget t;
  std::size_t hash = reference.find('#');
  if (hash == std::string_view::npos) {
    t.location = std::string(reference);
    return t;
  }
  t.location = std::string(reference.substr(0, hash));
  if (hash + 1 < reference.size()) t.fragment = std::string(reference.substr(hash + 1));
  return t;
}

std::string ExternalTarget::to_text() const {
  if (!fragment) return location;
  std::string out = location;
  out += '#';
  out += *fragment;
  return out;
}

// The provided operations of the virtual interface: the same templates over
// the interface itself, for adapters that derive from Adapter directly.
std::optional<bool> Adapter::may_refer_to(NodeId referrer, NodeId target) const {
  return adapter::may_refer_to_default(*this, referrer, target);
}
std::vector<std::string> Adapter::reference_properties_to(NodeId referrer, NodeId target) const {
  return adapter::reference_properties_to_default(*this, referrer, target);
}
std::vector<std::string> Adapter::field_names(NodeId node) const { return adapter::field_names_default(*this, node); }
std::vector<NodeId> Adapter::children_named(NodeId node, std::string_view name) const {
  return adapter::children_named_default(*this, node, name);
}
bool Adapter::has_name(NodeId node, std::string_view name) const {
  return adapter::has_name_default(*this, node, name);
}
bool Adapter::has_trait(NodeId node, std::string_view trait) const {
  return adapter::has_trait_default(*this, node, trait);
}
std::optional<Selection> Adapter::select_children(NodeId node, const StepRequest& request) const {
  return adapter::select_children_default(*this, node, request);
}
bool Adapter::contains_node(NodeId node) const { return adapter::contains_node_default(*this, node); }
ProvenanceChain Adapter::provenance_chain(NodeId node) const {
  return adapter::provenance_chain_default(*this, node);
}
std::optional<UnitDef> Adapter::unit(std::string_view name) const { return adapter::unit_default(name); }

namespace adapter {

constinit thread_local bool in_adapter = false;

namespace {

// Owns the reporter that was in force when it was installed; silent for the
// faults of a thread inside a guarded call.
struct QuietFailureHook {
  failure::Reporter previous;
  void operator()(const failure::FailureInfo& info) const {
    if (in_adapter) return;
    if (previous) previous(info);
  }
};

std::once_flag hook_installed;

}  // namespace

void ensure_quiet_hook() {
  std::call_once(hook_installed, [] {
    failure::wrap_reporter([](failure::Reporter previous) {
      return failure::Reporter(QuietFailureHook{std::move(previous)});
    });
  });
}

}  // namespace adapter

namespace node_tag {

void tag_all(std::size_t member, std::vector<NodeId>& ids) {
  for (NodeId& id : ids) id = from_member(member, id);
}
void tag_all(std::size_t member, std::vector<DepthPair>& pairs) {
  for (DepthPair& p : pairs) p.node = from_member(member, p.node);
}
void tag_all(std::size_t member, std::vector<Link>& links) {
  for (Link& l : links) l.node = from_member(member, l.node);
}
void tag_all(std::size_t member, Selection& selection) { tag_all(member, selection.nodes); }

}  // namespace node_tag

std::optional<Value> EncodingAdapter::metadata(NodeId node, std::string_view key) const {
  if (node == inner_.root()) {
    if (key == "encoding") return Value::of_text(encoding_);
    if (key == "replaced") return Value::of_int(static_cast<std::int64_t>(replaced_));
  }
  return inner_.metadata(node, key);
}

}  // namespace vesko
