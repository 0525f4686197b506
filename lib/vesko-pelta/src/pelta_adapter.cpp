// The adapter operations over the node table, and the locator.

#include "vesko-pelta/src/pelta_adapter.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pelta/src/text.hpp"

namespace vesko::pelta {

// Returns views of string literals, so the result outlives any adapter and can be held freely.
// Document has no construct name and gives an empty view.
std::string_view construct_name(PeltaNodeKind k) {
  switch (k) {
    case PeltaNodeKind::Document: return {};
    case PeltaNodeKind::Para: return "para";
    case PeltaNodeKind::Paragraph: return "paragraph";
    case PeltaNodeKind::Stichoi: return "stichoi";
    case PeltaNodeKind::Strophe: return "strophe";
    case PeltaNodeKind::Stichos: return "stichos";
    case PeltaNodeKind::Endo: return "endo";
    case PeltaNodeKind::Mono: return "mono";
    case PeltaNodeKind::Deixis: return "deixis";
    case PeltaNodeKind::Diaphane: return "diaphane";
    case PeltaNodeKind::Verbatim: return "verbatim";
    case PeltaNodeKind::Englossis: return "englossis";
    case PeltaNodeKind::Enmedia: return "enmedia";
    case PeltaNodeKind::Anaphor: return "anaphor";
    case PeltaNodeKind::Axioma: return "axioma";
    case PeltaNodeKind::AxiomaRef: return "axioma-ref";
    case PeltaNodeKind::Anchor: return "anchor";
    case PeltaNodeKind::Milestone: return "milestone";
    case PeltaNodeKind::Lemma: return "lemma";
    case PeltaNodeKind::Hypograph: return "hypograph";
  }
  // Reached only by a value that matches no enumerator above. With no default label, a compiler
  // that checks switches can point out a newly added kind.
  return {};
}

// Groups kinds under a broader word. Kinds without a group, such as Strophe or Verbatim, give an
// empty view, and traits then adds no category for them.
std::string_view category(PeltaNodeKind k) {
  switch (k) {
    case PeltaNodeKind::Para:
    case PeltaNodeKind::Paragraph:
    case PeltaNodeKind::Stichoi:
    case PeltaNodeKind::Englossis:
    case PeltaNodeKind::Enmedia:
    case PeltaNodeKind::Anaphor: return "block";
    case PeltaNodeKind::Endo:
    case PeltaNodeKind::Deixis:
    case PeltaNodeKind::Anchor:
    case PeltaNodeKind::Milestone: return "inline";
    case PeltaNodeKind::Mono: return "mono";
    default: return {};
  }
}

// ---- storage reads ---------------------------------------------------------

std::string_view PeltaAdapter::text_of(NodeId id) const {
  if (id >= nodes_.size()) return {};
  const Span s = nodes_[id].text;
  // An unknown id, an absent span and an empty one all come back as the same empty view, so
  // callers cannot tell them apart here.
  if (!s.present() || s.len == 0) return {};
  return std::string_view(text_.data() + s.off, s.len);
}

// Appends the stretches of the node's text that lie between its children: n children give n + 1
// pieces, some possibly empty. With the parent at offset 10, length 20, and children at 12 (length
// 3) and 20 (length 5), the pieces cover 10-12, 15-20 and 25-30.
void PeltaAdapter::own_texts(NodeId node, std::span<const NodeId> children, std::vector<std::string_view>& pieces) const {
  if (node >= nodes_.size()) return;
  const Span whole = nodes_[node].text;
  if (!whole.present()) return;
  // Offsets are widened before the addition so that the end of a span is computed in 64 bits.
  const std::uint64_t lo = whole.off, hi = std::uint64_t{whole.off} + whole.len;
  // Each child's piece lies within the parent's text, in order; where one
  // does not, the parent's own text is not known and none is given.
  std::uint64_t at = lo;
  // Cuts are gathered here first and turned into pieces only after the last child has passed, so
  // an early return leaves the caller's vector untouched.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cut;
  cut.reserve(children.size());
  for (NodeId c : children) {
    if (c >= nodes_.size()) return;
    const Span s = nodes_[c].text;
    // A child with no text span also stops the whole operation, just as one that overlaps its
    // predecessor or runs past the parent does.
    if (!s.present() || s.off < at || std::uint64_t{s.off} + s.len > hi) return;
    cut.emplace_back(at, s.off);
    at = std::uint64_t{s.off} + s.len;
  }
  // The tail after the last child; for a node without children this is its whole text.
  cut.emplace_back(at, hi);
  for (const auto& [from, to] : cut) pieces.emplace_back(text_.data() + from, static_cast<std::size_t>(to - from));
}

// Binary search over extra_owners_, which must be sorted and run parallel to extras_: owner i
// holds extras_[i]. The position found is not compared with the id, so has_extra() must be set
// only on nodes listed there.
const PeltaExtra* PeltaAdapter::extra(NodeId id) const {
  if (id >= nodes_.size() || !nodes_[id].has_extra()) return nullptr;
  const auto it = std::lower_bound(extra_owners_.begin(), extra_owners_.end(), static_cast<std::uint32_t>(id));
  return &extras_[static_cast<std::size_t>(it - extra_owners_.begin())];
}

// Reads from strings_, whereas text_of and opt_text read from text_. A Span does not say which
// buffer it indexes, so each field must go through the right helper: onym, param, value and scheme
// here, lemma and hypograph through opt_text.
std::string_view PeltaAdapter::str(Span s) const {
  if (!s.present() || s.len == 0) return {};
  return std::string_view(strings_.data() + s.off, s.len);
}

// Keeps absent apart from empty: nullopt means no span, an empty view means a span of length 0.
std::optional<std::string_view> PeltaAdapter::opt_str(Span s) const {
  if (!s.present()) return std::nullopt;
  return str(s);
}

std::optional<std::string_view> PeltaAdapter::opt_text(Span s) const {
  if (!s.present()) return std::nullopt;
  if (s.len == 0) return std::string_view();
  return std::string_view(text_.data() + s.off, s.len);
}

std::string_view PeltaAdapter::pool(std::uint32_t i) const {
  return i < pool_.size() ? std::string_view(pool_[i]) : std::string_view();
}

// The text without its lemma in front and its hypograph behind, trailing
// white space dropped.
std::string PeltaAdapter::grammata(NodeId id) const {
  std::string_view t = text_of(id);
  if (const PeltaExtra* x = extra(id)) {
    // The lemma is cut only if the text really begins with it, along with one newline after it.
    // For the text "A\nbody \nZ" with lemma "A" and hypograph "Z", this step leaves "body \nZ",
    // the next leaves "body ", and the final trim gives "body".
    if (auto lemma = opt_text(rare(*x).lemma); lemma && !lemma->empty() && t.starts_with(*lemma)) {
      t.remove_prefix(lemma->size());
      if (t.starts_with('\n')) t.remove_prefix(1);
    }
    // Tested against the already shortened text, so characters taken as the lemma cannot be taken
    // again as the hypograph.
    if (auto hyp = opt_text(rare(*x).hypograph); hyp && !hyp->empty() && t.ends_with(*hyp)) {
      t.remove_suffix(hyp->size());
      if (t.ends_with('\n')) t.remove_suffix(1);
    }
  }
  return std::string(trim_end(t));
}

// ---- the adapter -------------------------------------------------------------

std::vector<NodeId> PeltaAdapter::children(NodeId node) const {
  std::vector<NodeId> out;
  each_child(node, [&](NodeId c) {
    out.push_back(c);
    return true;
  });
  return out;
}

AdapterText PeltaAdapter::name(NodeId node) const {
  if (node >= nodes_.size() || sim(nodes_[node]) == kNoIndex) return {};
  return AdapterText::lend(pool(sim(nodes_[node])));
}

std::optional<NodeId> PeltaAdapter::parent(NodeId node) const {
  if (node >= nodes_.size() || nodes_[node].parent == kNoIndex) return std::nullopt;
  return NodeId{nodes_[node].parent};
}

// The order is fixed: category, construct name, reference and target marks, note marks, autonym,
// then the node's own genoses. Node 0 and unknown ids have no traits.
std::vector<AdapterText> PeltaAdapter::traits(NodeId node) const {
  std::vector<AdapterText> out;
  if (node >= nodes_.size() || node == 0) return out;
  const PeltaNode& n = nodes_[node];
  if (auto c = category(kind(n)); !c.empty()) out.push_back(AdapterText::lend(c));
  out.push_back(AdapterText::lend(construct_name(kind(n))));
  const PeltaExtra* x = extra(node);
  if (x && x->ref != RefState::None) {
    out.push_back(AdapterText::lend("ref"));
    // An unresolved reference is marked as dangling only when it is allowed to dangle; otherwise
    // it shows just "ref".
    if (x->ref == RefState::Unresolved && x->may_dangle) out.push_back(AdapterText::lend("dangling"));
  }
  // A Milestone counts as a target even without an onym; other kinds need one.
  if ((x && x->onym.present()) || kind(n) == PeltaNodeKind::Milestone) out.push_back(AdapterText::lend("target"));
  if (is_note_target(node)) {
    out.push_back(AdapterText::lend("note"));
    out.push_back(AdapterText::lend("noted"));
  }
  if (facts(n) != kNoIndex && facts_[facts(n)].autonym) out.push_back(AdapterText::lend("autonym"));
  if (x && x->genoses != kNoIndex) {
    for (const std::string& g : genoses_[x->genoses]) out.push_back(AdapterText::lend(g));
  }
  return out;
}

// The names tested first can be answered without an extra record; the rest need one. An unknown
// name or a missing value gives nullopt.
std::optional<Value> PeltaAdapter::property(NodeId node, std::string_view name) const {
  if (node >= nodes_.size()) return std::nullopt;
  const PeltaNode& n = nodes_[node];
  const PeltaExtra* x = extra(node);
  auto text_of_span = [&](Span s) -> std::optional<Value> {
    if (!s.present()) return std::nullopt;
    return Value::of_text(str(s));
  };
  if (name == "text") return Value::of_text(text_of(node));
  if (name == "sim") {
    if (sim(n) == kNoIndex) return std::nullopt;
    return Value::of_text(pool(sim(n)));
  }
  if (name == "symbol") {
    if (facts(n) == kNoIndex || facts_[facts(n)].symbol == kNoIndex) return std::nullopt;
    return Value::of_text(pool(facts_[facts(n)].symbol));
  }
  if (name == "genoses") {
    std::vector<Value> items;
    if (x && x->genoses != kNoIndex) {
      for (const std::string& g : genoses_[x->genoses]) items.push_back(Value::of_text(g));
    }
    // A node without genoses gives an empty list, not nullopt.
    return value::share_list(std::move(items));
  }
  if (name == "body" || name == "grammata") {
    std::string g = grammata(node);
    // A node whose text is nothing but lemma, hypograph and white space has no body at all, rather
    // than an empty one.
    if (g.empty()) return std::nullopt;
    return Value::of_text(g);
  }
  if (name == "dialect") {
    if (node == 0) return Value::of_text(dialektos_);
    if (kind(n) == PeltaNodeKind::Englossis && x) return text_of_span(x->param);
    return std::nullopt;
  }
  // Everything below dereferences x, so a property that can exist without an extra record must be
  // handled above this line.
  if (!x) return std::nullopt;
  if (name == "ord" || name == "taxis") {
    if (!rare(*x).has_ord) return std::nullopt;
    return Value::of_int(static_cast<std::int64_t>(rare(*x).ord));
  }
  if (name == "onym") return text_of_span(x->onym);
  if (name == "lemma" || name == "title") {
    auto l = opt_text(rare(*x).lemma);
    if (!l) return std::nullopt;
    return Value::of_text(*l);
  }
  if (name == "hypograph" || name == "attribution") {
    auto h = opt_text(rare(*x).hypograph);
    if (!h) return std::nullopt;
    return Value::of_text(*h);
  }
  if (name == "param") return text_of_span(x->param);
  if (name == "value") return text_of_span(rare(*x).value);
  if (name == "scheme") return text_of_span(rare(*x).scheme);
  if (name == "target") {
    if (x->ref == RefState::None) return std::nullopt;
    // Gives the reference as stored in param, whether or not it resolved; resolve is the way to
    // get the node itself.
    return Value::of_text(str(x->param));
  }
  return std::nullopt;
}

// A plain node yields its text, except Mono, which yields its param or nothing. A resolved
// reference yields what it points at, and any other reference falls back to its own param.
std::optional<Value> PeltaAdapter::default_value(NodeId node) const {
  if (node >= nodes_.size()) return std::nullopt;
  const PeltaNode& n = nodes_[node];
  const PeltaExtra* x = extra(node);
  if (!x || x->ref == RefState::None) {
    if (kind(n) == PeltaNodeKind::Mono) {
      if (!x || !x->param.present()) return std::nullopt;
      return Value::of_text(str(x->param));
    }
    return Value::of_text(text_of(node));
  }
  if (x->ref == RefState::Resolved && x->target < nodes_.size()) {
    const PeltaExtra* t = extra(x->target);
    // A lemma that is present wins over the target's text even when it is empty, since opt_text
    // still returns a value for it.
    if (t && rare(*t).lemma.present()) return Value::of_text(*opt_text(rare(*t).lemma));
    return Value::of_text(text_of(x->target));
  }
  return Value::of_text(str(x->param));
}

std::optional<Value> PeltaAdapter::metadata(NodeId node, std::string_view key) const {
  if (node >= nodes_.size()) return std::nullopt;
  const PeltaNode& n = nodes_[node];
  const PeltaExtra* x = extra(node);
  const SimFacts* f = facts(n) != kNoIndex ? &facts_[facts(n)] : nullptr;
  // Taking a pointer to member lets one lambda serve the four text facts; a node without facts and
  // a fact that is not set both give nullopt.
  auto fact = [&](const std::optional<std::string> SimFacts::*field) -> std::optional<Value> {
    if (!f || !(f->*field)) return std::nullopt;
    return Value::of_text(*(f->*field));
  };
  if (key == "form") return fact(&SimFacts::form);
  if (key == "keyword") return fact(&SimFacts::keyword);
  if (key == "long-desc") return fact(&SimFacts::long_desc);
  if (key == "short-desc") return fact(&SimFacts::short_desc);
  if (key == "bracket-matching") {
    // The optional is tested before its value, so a stored false is reported as false and not as
    // missing.
    if (!f || !f->bracket_matching) return std::nullopt;
    return Value::of_bool(*f->bracket_matching);
  }
  if (key == "dialect") {
    if (node == 0) return Value::of_text(dialektos_);
    if (kind(n) == PeltaNodeKind::Englossis && x && x->param.present()) return Value::of_text(str(x->param));
    return std::nullopt;
  }
  if (key == "dialect-version") {
    if (node != 0 || !dialektos_version_) return std::nullopt;
    return Value::of_text(*dialektos_version_);
  }
  if (!x) return std::nullopt;
  if (key == "lang") {
    if (kind(n) != PeltaNodeKind::Verbatim || x->genoses == kNoIndex) return std::nullopt;
    // front() needs a non-empty list, so an index other than kNoIndex must name one with at least
    // one entry.
    return Value::of_text(genoses_[x->genoses].front());
  }
  if (key == "media") {
    if (kind(n) != PeltaNodeKind::Enmedia || !x->param.present()) return std::nullopt;
    return Value::of_text(str(x->param));
  }
  if (key == "sha256") {
    if (kind(n) != PeltaNodeKind::Enmedia || !rare(*x).value.present()) return std::nullopt;
    return Value::of_text(str(rare(*x).value));
  }
  if (key == "resolved") {
    // Absent for nodes that are not references, so false means a reference that did not resolve.
    if (x->ref == RefState::None) return std::nullopt;
    return Value::of_bool(x->ref == RefState::Resolved);
  }
  return std::nullopt;
}

std::vector<Link> PeltaAdapter::links(NodeId node) const {
  const PeltaExtra* x = extra(node);
  // extra returns null for unknown ids, which covers the range check. A node has at most one
  // outgoing link.
  if (!x || x->ref != RefState::Resolved) return {};
  return {Link{std::string(pool(x->label)), NodeId{x->target}}};
}

// backlinks_ must be sorted by target. The comparison looks at target alone, so the zeros in the
// search key play no part: with targets 2, 5, 5, 9, node 5 yields two links.
std::vector<Link> PeltaAdapter::backlinks(NodeId node) const {
  if (node >= nodes_.size()) return {};
  const auto [from, to] = std::equal_range(
      backlinks_.begin(), backlinks_.end(), PeltaBacklink{static_cast<std::uint32_t>(node), 0, 0},
      [](const PeltaBacklink& a, const PeltaBacklink& b) { return a.target < b.target; });
  std::vector<Link> out;
  out.reserve(static_cast<std::size_t>(to - from));
  for (auto it = from; it != to; ++it) out.push_back(Link{std::string(pool(it->label)), NodeId{it->referrer}});
  return out;
}

std::optional<NodeId> PeltaAdapter::resolve(NodeId node, std::string_view property,
                                            std::optional<std::string_view> label) const {
  const PeltaExtra* x = extra(node);
  if (!x) return std::nullopt;
  std::optional<NodeId> candidate;
  auto by_onym = [&](Span s) -> std::optional<NodeId> {
    if (!s.present()) return std::nullopt;
    // The explicit this-> is needed because the lambda has the same name as the member function
    // and hides it.
    const std::uint32_t found = this->by_onym(str(s));
    if (found == kNoIndex) return std::nullopt;
    return NodeId{found};
  };
  if (property == "onym") {
    candidate = by_onym(x->onym);
  } else if (property == "param" || property == "target") {
    // A target already resolved is used directly; otherwise param is looked up as an onym at the
    // time of the call.
    candidate = x->ref == RefState::Resolved ? std::optional<NodeId>(x->target) : by_onym(x->param);
  }
  // Without a label the candidate stands as found; with one, its name must match or the result is
  // nullopt.
  if (!candidate || !label) return candidate;
  const AdapterText n = name(*candidate);
  return n.is(*label) ? candidate : std::nullopt;
}

// Relies on a node's descendants having the ids from node + 1 up to, but not including, its end. A
// result of nullopt means no count is given, as with filters, while 0 is a real count.
std::optional<std::uint64_t> PeltaAdapter::count_children(NodeId node, const StepRequest& request) const {
  if (node >= nodes_.size() || !request.filters.empty()) return std::nullopt;
  const std::uint32_t end = nodes_[node].end;
  std::uint32_t want = kNoIndex;
  if (request.name) {
    // The name is turned into a pool index once, so the loops compare integers. A name that is not
    // in the pool cannot belong to any node.
    const auto it = std::find(pool_.begin(), pool_.end(), *request.name);
    if (it == pool_.end()) return 0;
    want = static_cast<std::uint32_t>(it - pool_.begin());
  }
  std::uint64_t n = 0;
  if (request.descendants) {
    // A node with id 3 and end 8 has descendants 4 to 7, and 8 - 3 - 1 = 4.
    if (want == kNoIndex) return end - node - 1;
    for (std::uint32_t c = static_cast<std::uint32_t>(node) + 1; c < end; ++c) n += sim(nodes_[c]) == want;
    return n;
  }
  // Jumping to a child's end skips its subtree and lands on the next sibling. In the range 4 to 7,
  // if child 4 ends at 6, the loop visits 4 and then 6. Each end must be greater than its own id,
  // or the loop would not advance.
  for (std::uint32_t c = static_cast<std::uint32_t>(node) + 1; c < end; c = nodes_[c].end) {
    n += want == kNoIndex || sim(nodes_[c]) == want;
  }
  return n;
}

// Collects segments from the node upwards and joins them in reverse, giving a path such as
// "/a/b[2]/c(x)". Nodes without a sim add no segment.
std::string PeltaAdapter::locator(NodeId id) const {
  if (id >= nodes_.size()) return {};
  std::vector<std::string> segments;
  // A parent always has a smaller id, so the walk ends within the table.
  for (NodeId at = id; at < nodes_.size();) {
    const PeltaNode& n = nodes_[at];
    if (this->sim(n) != kNoIndex) {
      const PeltaExtra* x = extra(at);
      const std::string_view sim = pool(this->sim(n));
      // An onym takes precedence over the place among siblings; a place of 0 leaves the bare sim.
      if (x && x->onym.present()) {
        segments.push_back(fmt::format("{}({})", sim, str(x->onym)));
      } else if (const std::uint32_t place = sibling(n); place != 0) {
        segments.push_back(fmt::format("{}[{}]", sim, place));
      } else {
        segments.emplace_back(sim);
      }
    }
    if (n.parent == kNoIndex || n.parent >= at) break;
    at = n.parent;
  }
  std::string joined;
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (!joined.empty()) joined += '/';
    joined += *it;
  }
  // A known node with no named node on its path gives "/", while an unknown id gives an empty
  // string.
  return "/" + joined;
}

}  // namespace vesko::pelta
