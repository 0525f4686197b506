// The adapter operations of links and references.

#include "vesko-html/src/url.hpp"
#include "vesko-html/src/whitespace.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::text {

namespace {

// The name is checked for presence before it is compared, so a span without a name is not a label.
// links, reference_property and resolve use this one test, so a change here alters all three
// together.
bool is_label_span(const TextBlock& x) {
  return x.kind == BlockKind::Span && x.span_name() && *x.span_name() == "label";
}

// The word describes the node that was asked about, not the other end of the link. Spans are
// answered before kind_word is consulted, and a kind that kind_word does not know gives an empty
// string.
std::string link_word(const TextBlock& x) {
  if (x.kind == BlockKind::Span) return "span";
  const auto w = kind_word(static_cast<std::uint8_t>(x.kind));
  return w ? std::string(*w) : std::string();
}

// Serves tokens and rows, whose cast is kept in maps keyed by node id. Blocks read theirs from
// their own fields in links. The character is added before the place, and a node in neither map
// adds nothing.
void map_links(const TextModel& m, NodeId id, std::vector<Link>& out) {
  if (auto it = m.node_characters.find(id); it != m.node_characters.end()) out.push_back({"character", it->second});
  if (auto it = m.node_places.find(id); it != m.node_places.end()) out.push_back({"place", it->second});
}

}  // namespace

// For a block the first case that applies decides the whole answer: a label's abbreviation, the
// cast of anything but a span, a target block, a span's members and cast, then the body of a call.
// Reordering the tests changes which links a block with several of these reports.
std::vector<Link> TextModel::links(NodeId node) const {
  std::vector<Link> out;
  switch (node_id::kind(node)) {
    case node_id::Kind::Sentence:
    case node_id::Kind::Cell:
      return out;
    case node_id::Kind::Token:
      map_links(*this, node, out);
      return out;
    case node_id::Kind::Row: {
      const std::uint32_t r = node_id::row_index(node);
      if (r >= token_rows.size()) return out;
      const TokenRow& row = token_rows[r];
      if (row.head) out.push_back({"head", node_id::row(*row.head)});
      // Only the head row goes into the link. The relation is dropped here and can be asked for
      // through link_property with the label "ehead".
      for (const auto& [h, rel] : row.dep_links) out.push_back({"ehead", node_id::row(h)});
      map_links(*this, node_id::row(r), out);
      return out;
    }
    case node_id::Kind::Block:
      break;
  }
  const TextBlock* x = block(node);
  if (!x) return out;
  if (is_label_span(*x)) {
    // A label whose text is no known abbreviation does not end the search; it goes on through the
    // later cases like any other span.
    if (auto a = abbreviation(x->own_text())) return {{"abbreviation", *a}};
  }
  std::vector<Link> cast;
  if (x->character()) cast.push_back({"character", *x->character()});
  if (x->place()) cast.push_back({"place", *x->place()});
  // A span's cast is held back here so that its member tokens can be listed before it. For other
  // kinds the cast is the full answer, even when the block also has a target.
  if (!cast.empty() && x->kind != BlockKind::Span) return cast;
  if (x->target_block()) return {{x->kind == BlockKind::Cit ? "cit" : "ref", *x->target_block()}};
  if (x->kind == BlockKind::Span && (!x->extra().members.empty() || !cast.empty())) {
    for (std::uint64_t m : x->extra().members) out.push_back({"token", m});
    out.insert(out.end(), cast.begin(), cast.end());
    return out;
  }
  if (const OptBlock body = call_body(node)) return {{link_word(*x), *body}};
  return out;
}

// Gives the sources of links that point at this node. Rows use the head and dependency indexes;
// blocks list referrers first, then note calls, then mentions.
std::vector<Link> TextModel::backlinks(NodeId node) const {
  std::vector<Link> out;
  switch (node_id::kind(node)) {
    case node_id::Kind::Sentence:
    case node_id::Kind::Token:
    case node_id::Kind::Cell:
      return out;
    case node_id::Kind::Row: {
      const std::uint32_t r = node_id::row_index(node);
      if (r >= token_rows.size()) return out;
      if (auto it = head_index().find(r); it != head_index().end()) {
        for (std::uint32_t d : it->second) out.push_back({"head", node_id::row(d)});
      }
      if (auto it = dep_index().find(r); it != dep_index().end()) {
        for (const auto& [d, rel] : it->second) out.push_back({"ehead", node_id::row(d)});
      }
      return out;
    }
    case node_id::Kind::Block:
      break;
  }
  const TextBlock* x = block(node);
  if (!x) return out;
  const BlockExtra::Links& e = x->extra().links();
  for (std::uint64_t r : e.referrers) {
    // A referrer that cannot be looked up is still reported, as "ref"; the null test guards the
    // read of its kind.
    const TextBlock* k = block(r);
    out.push_back({k && k->kind == BlockKind::Cit ? "cit" : "ref", r});
  }
  const std::string word = link_word(*x);
  for (std::uint64_t c : note_calls(node)) out.push_back({word, c});
  const char* cast = x->kind == BlockKind::Place ? "place" : "character";
  for (std::uint64_t m : e.mentions) out.push_back({cast, m});
  return out;
}

// Names the property under which resolve will follow this node, so the two must accept the same
// kinds: "target" for references and citations, "abbreviation" for label spans.
AdapterText TextModel::reference_property(NodeId node) const {
  const TextBlock* x = node_id::kind(node) == node_id::Kind::Block ? block(node) : nullptr;
  if (!x) return {};
  if (x->kind == BlockKind::Ref || x->kind == BlockKind::Cit) return AdapterText::lend("target");
  if (is_label_span(*x)) return AdapterText::lend("abbreviation");
  return {};
}

// The label picks what a target stands for. If the target is an anchor, no label, "*" and "point"
// give the anchor itself, and "block" gives a block around it. If it is any other block, "block"
// gives the target itself and "point" gives nothing.
std::optional<NodeId> TextModel::resolve(NodeId node, std::string_view property,
                                         std::optional<std::string_view> label) const {
  const TextBlock* x = node_id::kind(node) == node_id::Kind::Block ? block(node) : nullptr;
  if (!x) return std::nullopt;
  if (is_label_span(*x)) {
    if (property == "abbreviation" && (!label || *label == "block" || *label == "*")) return abbreviation(x->own_text());
    return std::nullopt;
  }
  // The target index is validated before it is used to index blocks, since a stored target may be
  // out of range.
  if ((x->kind != BlockKind::Ref && x->kind != BlockKind::Cit) || property != "target" || !x->target_block() ||
      !valid_block(*x->target_block())) {
    return std::nullopt;
  }
  const std::uint64_t t = *x->target_block();
  const bool anchor = blocks[t].kind == BlockKind::Anchor;
  if (!label || *label == "*") return t;
  if (*label == "point") return anchor ? std::optional<NodeId>(t) : std::nullopt;
  if (*label != "block") return std::nullopt;
  if (!anchor) return t;
  std::optional<std::uint64_t> at = blocks[t].parent;
  // Climbs from the anchor to the first ancestor that is not a root, index mark, reference or
  // anchor. An anchor directly under the root therefore has no block. The step count ends the walk
  // if the parent links form a loop.
  for (std::size_t steps = 0; at && valid_block(*at) && steps <= blocks.size(); ++steps) {
    const BlockKind k = blocks[*at].kind;
    if (k != BlockKind::Root && k != BlockKind::IndexMark && k != BlockKind::Ref && k != BlockKind::Anchor) return *at;
    at = blocks[*at].parent;
  }
  return std::nullopt;
}

// Answers only for references not marked internal, and only with no label or "*". Blank targets
// and bare fragments give nothing.
std::optional<ExternalTarget> TextModel::external_target(NodeId node, std::string_view property,
                                                         std::optional<std::string_view> label) const {
  const TextBlock* x = node_id::kind(node) == node_id::Kind::Block ? block(node) : nullptr;
  if (!x || x->kind != BlockKind::Ref || x->internal || property != "target" || (label && *label != "*")) {
    return std::nullopt;
  }
  if (!x->target()) return std::nullopt;
  const std::string_view target = html::trim_unicode_space(*x->target());
  if (target.empty() || target.starts_with('#')) return std::nullopt;
  html::url::Parsed parsed = html::url::parse_absolute(target);
  if (parsed.status == html::url::Parsed::Status::Relative) {
    // The canonical address takes precedence over the base address when both are set. With
    // neither, a relative target cannot be completed and gives nothing.
    const std::optional<std::string>& base = canonical_url ? canonical_url : base_url;
    if (!base) return std::nullopt;
    parsed = html::url::parse_with_base(target, *base);
  }
  // Tested after the join, so absolute targets and completed relative ones pass the same check.
  if (parsed.status != html::url::Parsed::Status::Http) return std::nullopt;
  return ExternalTarget::parse(parsed.serialized);
}

// The source node plays no part: a fragment is looked up in the whole model.
std::optional<NodeId> TextModel::resolve_fragment(NodeId, std::string_view fragment) const {
  if (auto b = find_id(fragment)) return *b;
  return std::nullopt;
}

// Only "rel" between two rows is known. For "ehead" the first matching dependency gives the
// relation; for "head" the target must be the row's actual head, and a row without a head matches
// no target.
std::optional<Value> TextModel::link_property(NodeId source, std::string_view label, NodeId target,
                                              std::string_view name) const {
  if (name != "rel" || node_id::kind(source) != node_id::Kind::Row || node_id::kind(target) != node_id::Kind::Row) {
    return std::nullopt;
  }
  const std::uint32_t s = node_id::row_index(source);
  const std::uint32_t t = node_id::row_index(target);
  if (s >= token_rows.size()) return std::nullopt;
  const TokenRow& row = token_rows[s];
  if (label == "ehead") {
    for (const auto& [h, rel] : row.dep_links) {
      if (h == t) return Value::of_text(symbol(rel));
    }
    return std::nullopt;
  }
  if (label == "head" && row.head == t && row.deprel) return Value::of_text(symbol(*row.deprel));
  return std::nullopt;
}

}  // namespace vesko::text
