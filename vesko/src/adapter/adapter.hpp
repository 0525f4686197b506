#pragma once
// The Adapter: the one interface through which the engine reads every source.
//
// No operation reports an error: absent, empty or false is the answer of a
// source that has nothing to say or cannot answer.
//
// The seam, as every source and the engine meet at it:
//
// - `Adapter` is an abstract class whose virtual table is the table of the 48
//   operations, in their fixed order (`AdapterOp` numbers them). Boxed,
//   shared, composite and remote sources are reached through it.
// - The provided answers (`field_names`, `children_named`, `has_name`,
//   `has_trait`, `may_refer_to`, `reference_properties_to`, `select_children`,
//   `contains_node`, `provenance_chain`, `unit`) are written once, as
//   templates over the adapter type in namespace `vesko::adapter`
//   (`adapter::select_children_default(a, node, request)` and so on). A
//   replacing adapter calls them for the cases it hands back.
// - Built-in document kinds are `final` classes deriving from
//   `AdapterBase<Self>` (CRTP), which routes the provided operations to those
//   templates over `Self`. Engine code is a template over the document type
//   (`template <class Doc> ... const Doc& doc`): for `JsonAdapter`,
//   `XmlAdapter`, `HtmlAdapter` and `CsvAdapter` every call, provided ones
//   included, resolves statically and inlines; there is no virtual call per
//   node on a walk. `BoxedAdapter` is itself a `final` adapter whose
//   operations make exactly one virtual call into the held adapter; every
//   other document kind runs through it. Over a composite whose ids carry
//   its parts' tags (a mount), a property or number read goes from the tag
//   straight to the part (`TaggedPart`).
// - `LentAdapter<A>` (`lent_adapter.hpp`) borrows a document of known type
//   where only an `Adapter` is held (the input of a data-aware macro, read
//   through the macro grove): it forwards every operation statically and
//   answers a named step to all nodes below, and the count of a step, by
//   walking the document in its own code (`adapter::walk_below`) when the
//   document leaves them to the engine, so the holder makes one virtual call
//   per step rather than several per node.
// - `SharedAdapter<A>` is the reference-counted handle (plain counter; a
//   document stays on its thread) whose virtual table is A's handle table; it
//   forwards to A statically. `BoxedAdapter` owns any adapter;
//   `EncodingAdapter` wraps a box and answers the root's "encoding" and
//   "replaced" metadata. All four derive from `Forwarding<Self>`, which
//   forwards each of the 48 operations, provided ones too, to
//   `Self::forwarded()` (so a held adapter's own answer always wins); each
//   layer overrides only what it changes.
// - Answers use owned containers, except texts: `AdapterText` is either lent
//   from storage the adapter never moves (an arena or interner built at load)
//   or owned, so arena documents answer names without allocating. A box
//   also learns whether its held adapter lends nodes' texts in place and
//   lists children into a caller's list (`lend_text`, `children_to`: the
//   text model), for readers of many texts (`Lender`), beside the default
//   values and child lists, which are made anew per call; and how it writes
//   its nodes whole where the operations do not say it all (`WholeForm`:
//   own texts beside children, member names and places, a row's fields).
// - Children, the operation every walk repeats per node, are answered through
//   one seam, `adapter::for_each_child(a, node, f)` (`f(child)` in order;
//   answering false stops the walk). An adapter whose children sit in storage
//   it never moves lends them: it declares `template <class F> void
//   each_child(NodeId, F&&) const`, walking its own records (the JSON arena,
//   the element arena of XML and HTML, the counted rows of CSV), so the
//   engine's walks allocate nothing per node; the visitor may call back into
//   the adapter while it runs. Any other adapter answers `children(node)` with
//   an owned list, and the seam walks that list. A new adapter starts there;
//   it adds `each_child` when its storage can lend, and keeps `children`
//   either way (the boxed and forwarding layers reach only it, unless the
//   held adapter hands its children over in runs through `child_runs`, as a
//   mount of lending documents or a CSV document does: one call per run of
//   ids). An adapter whose child relation is a tree by construction also
//   declares `static constexpr bool kChildrenFormTree = true`, so the
//   descendant walk keeps no set of visited nodes and a step from one row
//   skips the merge.
// - Each roster type declares `static constexpr std::string_view type_name`,
//   spelled as in `kAdapterRoster` (`roster.hpp`); the rendering family is
//   read from that text, never from `typeid`.
// - `contains_node` runs its parent/name check through
//   `adapter::call_guarded`: an internal fault (any exception) inside it
//   answers false, and the quiet hook installed in front of the failure
//   reporter (`error/failure.hpp`) keeps it off standard error. Faults
//   elsewhere are reported and reach the Python boundary as the panic
//   exception.
// - `vesko/tests/support/tree_adapter.hpp` (`vesko::test::TreeAdapter`) is the
//   small in-memory arbor that engine tests build their documents from.
//
// The module `adapter/` holds this interface and its provided operations; the
// roster (`roster.hpp`); the error kinds of the adapter packages
// (`errors.hpp`), kept in the core so every package and the module share one
// definition; and what the in-memory documents share: the element arena of XML
// and HTML (`element_arena.hpp`: records, attributes, texts, the id index built
// on the first lookup, element paths) and the adapter operations both answer
// alike (`element_adapter.hpp`); the lent view above; the bounded estimate walk
// of every in-memory document (`estimate_walk.hpp`, over a child visitor so a
// large child list is counted without a copy), the sum of two estimates
// (`Estimate::add`, saturating, in `estimate.cpp`); a mount's estimate of a
// step into a source not opened yet (`mount_estimate.hpp`); the table model
// behind table sources (`relational_model.hpp`: `RelationalModel`, tables, rows
// and non-null cells as a tree with packed node handles, eager or read lazily
// through a database's hooks, with keyed reads and push-down in
// `relational_pushdown.cpp` and declared references in `relational_refs.cpp`);
// the node table of the fixed-layout text views (`layout_table.hpp`: PDF, OFD
// and DjVu sections, pages and lines, their locators and the section-stack
// builder); the locator walk and reference candidates the remote stores'
// adapters share (`remote_paths.hpp`); and OLE2 compound files, the legacy
// Office containers of xls and the other legacy readers (`compound_file.hpp`:
// `cfb::CompoundFile`).
//
// It may call `encoding/`, `error/`, `names/`, `quantity/` and `value/`.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quantity/quantity.hpp"
#include "value/temporal.hpp"
#include "value/value.hpp"

namespace vesko {
class Regex;
}  // namespace vesko

namespace vesko {

// A node handle, meaningful only to the adapter that produced it. An adapter
// keeps its own handles within the low 56 bits so that a mount can tag them.
using NodeId = std::uint64_t;

// ---------------------------------------------------------------------------
// Answer types

// An optional text answered by an adapter (a name, a trait, a label). It is
// either lent from storage that the adapter keeps unmoved for its whole life
// (an arena built at load, an interner with stable storage, static text) or
// owned. An adapter that fills its tables lazily, where stored text may move,
// answers owned texts. Callers use a lent text while the adapter lives.
class AdapterText {
 public:
  AdapterText() = default;  // absent
  AdapterText(std::nullopt_t) {}
  AdapterText(std::string text) : state_(State::Owned), owned_(std::move(text)) {}
  AdapterText(const char* text) = delete;  // say lend() or pass a std::string

  static AdapterText lend(std::string_view text) {
    AdapterText t;
    t.state_ = State::Lent;
    t.lent_ = text;
    return t;
  }

  bool has_value() const { return state_ != State::Absent; }
  explicit operator bool() const { return has_value(); }
  // The text; empty when absent.
  std::string_view view() const { return state_ == State::Owned ? std::string_view(owned_) : lent_; }
  std::string_view operator*() const { return view(); }
  // Present and byte-equal to the text.
  bool is(std::string_view text) const { return has_value() && view() == text; }
  std::optional<std::string> to_optional() const {
    if (!has_value()) return std::nullopt;
    return std::string(view());
  }

 private:
  enum class State : std::uint8_t { Absent, Lent, Owned };
  State state_ = State::Absent;
  std::string_view lent_;
  std::string owned_;
};

struct Property {
  std::string name;
  Value value;
};

struct Link {
  std::string label;
  NodeId node = 0;
  friend bool operator==(const Link&, const Link&) = default;
};

// A node and its distance below a scope node (a child of the scope has depth 1).
struct DepthPair {
  NodeId node = 0;
  std::uint64_t depth = 0;
  friend bool operator==(const DepthPair&, const DepthPair&) = default;
};

// An entry point of a source: its path text and its node.
struct SourceRoot {
  std::string path;
  NodeId node = 0;
  friend bool operator==(const SourceRoot&, const SourceRoot&) = default;
};

// Where a reference that leaves its source points.
struct ExternalTarget {
  std::string location;                 // the other document (a URL, a file name), possibly empty
  std::optional<std::string> fragment;  // the part after the first "#", never empty when present

  // Splits at the first "#"; a "#" at the very end leaves no fragment.
  static ExternalTarget parse(std::string_view reference);
  std::string to_text() const;
  friend bool operator==(const ExternalTarget&, const ExternalTarget&) = default;
};

// What a provenance instant is the time of.
enum class InstantFrom : std::uint8_t { Node = 0, Source = 1, Access = 2 };
std::string_view instant_from_text(InstantFrom from);  // "node", "source", "access"

struct Provenance {
  std::optional<std::string> source;
  std::optional<std::string> path;
  std::optional<std::string> dpid;
  std::optional<Temporal> instant;
  std::optional<InstantFrom> instant_from;  // set and cleared together with `instant`

  // No source, no dpid and no instant (a path alone does not count).
  bool is_empty() const { return !source && !dpid && !instant; }

  // Each text from `first` when present there, else from `second`; the instant
  // and what it is the time of travel together, from `first` when it has one.
  static Provenance merge(const Provenance& first, const Provenance& second);
};

struct ProvenanceChain {
  std::vector<Provenance> entries;
  std::uint32_t elided = 0;  // entries the source left out
};

// Every record of the chain completed from `fallback` (the chain's fields
// win); an empty chain becomes `fallback` alone when it is not empty.
ProvenanceChain merge_chain(ProvenanceChain chain, const Provenance& fallback);

// The plan's estimate of one step. `known` false is the unknown estimate, in
// which no other field means anything.
struct Estimate {
  static constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};
  enum class Latency : std::uint8_t { Memory = 0, Local = 1, Remote = 2 };
  enum class Confidence : std::uint8_t { Guess = 0, Bound = 1, Exact = 2 };
  struct Range {
    std::uint64_t low = 0;
    std::uint64_t high = kUnbounded;
    friend bool operator==(const Range&, const Range&) = default;
  };

  bool known = false;
  Range nodes;
  std::optional<Range> bytes;
  std::optional<std::uint32_t> requests;
  Latency latency = Latency::Memory;
  Confidence confidence = Confidence::Guess;

  static Estimate unknown() { return {}; }
  // Two estimates side by side (the union of their nodes): ranges and
  // requests add, saturating rather than wrapping so a sum never slips under
  // a budget; latency the greater, confidence the lesser. Both must be known.
  static Estimate add(const Estimate& first, const Estimate& second);
};

// One filter offered with a step. The adapter holds it only during the
// call; what it points to is borrowed from the query.
//
// Kinds 0 to 5 compare the candidate's property as the query's comparison
// does. Kinds 6 to 11 read the value of the candidate's child that the name
// (or `name_test`, when set) selects, a row's cell, and hold where:
//   6: its text form is `value`'s text (the pattern `== "x"`); with
//      `text_affinity`, a text so written holds only in a column of TEXT
//      affinity, elsewhere only a number so written;
//   7: it is a text equal to `value` byte for byte, or a number equal to
//      `number` (none when absent); with `text_affinity` and no `number`,
//      only in a column of numeric affinity (INTEGER, REAL, NUMERIC), a
//      number equal to `value`'s text as the query's equality reads it;
//   8 to 11 (for "<", "<=", ">", ">="): it is a text that orders so against
//      `value`'s text byte for byte, or a number that orders so against
//      `number`; with no `number`, every number when `numbers` is set, else none.
//      With `text_affinity`, a text orders so only in a column of TEXT
//      affinity; elsewhere every text stands above `number`. With
//      `text_affinity` and no `number`, in a column of numeric affinity
//      (INTEGER, REAL, NUMERIC) a number orders so against the number
//      `value`'s text reads as, above which every text stands; elsewhere as
//      without `text_affinity`.
//   12: there is no value (SQL's IS NULL); 13: there is one (IS NOT NULL);
//      `value` is absent for both;
//   14: some one of the `arity` filters that follow holds (each of kinds 0
//      and 2 to 13, or 15, or a group of kind 16 with its own); they count
//      as this one filter;
//   16: within a group of kind 14 only, every one of the `arity` filters
//      that follow holds (each of kinds 0 and 2 to 13, or 15); they count
//      as this one member of the group;
//   15: it is a text or an integer whose text `value`, a LIKE pattern, is
//      matched by (ASCII letters in either case, `\` before a `%`, `_` or
//      `\` that stands for itself).
// (a SQL column compared as SQL compares it: texts as texts, numbers as numbers)
struct StepFilter {
  std::uint8_t kind = 0;  // the planner's operator codes: 0 "=", 2 "<", 3 "<=", 4 ">", 5 ">="; 6 to 15 above
  std::string_view property;
  const Value* value = nullptr;
  const Regex* name_test = nullptr;
  const Value* number = nullptr;
  bool numbers = false;
  bool text_affinity = false;
  std::uint16_t arity = 0;  // kinds 14 and 16
};

// The first `limit` children of an order that a stage after the step keeps
// (a sort with a limit, `top`): ordered by the value a child's column holds
// (the cell the name or `name_test` selects, none when absent), as the
// engine's sort keys order values; equal values in listing order, or in the
// reverse of it with `ties_descending`. With no property and no name test,
// the children in listing order (`first(n)`).
struct StepOrder {
  std::string_view property;
  const Regex* name_test = nullptr;
  bool descending = false;
  bool ties_descending = false;
  std::uint64_t limit = 0;
};

// What the engine asks of an adapter for one path step, lent for one call.
struct StepRequest {
  std::optional<std::string_view> name;  // the step's plain name, absent for any other name test
  bool descendants = false;              // false: children; true: all nodes below
  std::span<const StepFilter> filters;   // in predicate order; the engine offers at most one
  std::optional<std::uint64_t> node_cap;  // read by `estimate` only
  std::optional<std::uint64_t> byte_cap;  // read by `estimate` only
  // A child step's regex name test, lent: a source may answer the children
  // whose names it matches (the engine tests each answered name again).
  const Regex* name_test = nullptr;
  // Every condition of the step's predicates, where each is one a source may
  // apply (the conjunction a count offers, kinds as in `StepFilter`): a
  // source may answer from them the children they keep and any others; the
  // engine tests every answered child again.
  std::span<const StepFilter> conditions = {};
  // With `conditions` covering every predicate of the step (or with none):
  // the source may answer, of the children they keep, a set that holds the
  // first `limit` of the order (and any others), where it decides the order
  // and the conditions exactly as the engine does; the stage then orders them.
  const StepOrder* order = nullptr;
  // What the query reads of the children the step keeps, where it is
  // known: the properties `reads` names alone (`Named`), or each child
  // whole (`Whole`, its values written out). A source that reads its
  // children's fields may read those up front and others only when asked.
  enum class Reads : std::uint8_t { Unknown, Named, Whole };
  Reads reads_of = Reads::Unknown;
  std::span<const std::string> reads = {};
};

// A present answer of `select_children`.
struct Selection {
  std::vector<DepthPair> nodes;  // in the order the engine keeps; depth 1 for a child
  std::vector<bool> applied;     // one per offered filter: already applied by the source
};

// ---------------------------------------------------------------------------
// The operations, numbered in their fixed order.

enum class AdapterOp : std::uint8_t {
  Root, Children, Name, Parent, Traits, Property, Properties, WalksForReferences,
  MayReferTo, ReferencePropertiesTo, ReferenceLacksTarget, ContainerLabel, SourceRoots,
  FieldNames, DefinesReferences, FindByValue, ReferrersIn, NonTreeNodes, ChildHost,
  ChildrenNamed, HasName, HasTrait, DefaultValue, Metadata, MetadataKeys, Links, Backlinks,
  Resolve, ExternalTarget, ResolveFragment, ReferenceProperty, ReferenceLabel, LinkProperty,
  Locate, Referrers, DescendantsWithTrait, DescendantsWhere, SelectChildren, SelectPath,
  Estimate, CountChildren, PrefetchProperties, PrefetchLinks, QuantifierBound, Provenance,
  ContainsNode, ProvenanceChain, Unit,
};
inline constexpr std::size_t kAdapterOpCount = 48;
// "root", "children", ...: the operation's name.
std::string_view adapter_op_name(AdapterOp op);

// Metadata keys live in static storage.
using MetadataKeys = std::span<const std::string_view>;

// ---------------------------------------------------------------------------
// The interface

class Adapter {
 public:
  virtual ~Adapter() = default;

  // 1-10
  virtual NodeId root() const { return 0; }
  virtual std::vector<NodeId> children(NodeId node) const = 0;
  virtual AdapterText name(NodeId node) const = 0;
  virtual std::optional<NodeId> parent(NodeId node) const = 0;
  virtual std::vector<AdapterText> traits(NodeId) const { return {}; }
  virtual std::optional<Value> property(NodeId, std::string_view) const { return std::nullopt; }
  virtual std::vector<Property> properties(NodeId) const { return {}; }
  virtual bool walks_for_references() const { return false; }
  virtual std::optional<bool> may_refer_to(NodeId referrer, NodeId target) const;
  virtual std::vector<std::string> reference_properties_to(NodeId referrer, NodeId target) const;
  // 11-20
  virtual bool reference_lacks_target(NodeId, std::string_view) const { return false; }
  virtual AdapterText container_label(NodeId) const { return {}; }
  virtual std::vector<SourceRoot> source_roots() const { return {}; }
  virtual std::vector<std::string> field_names(NodeId node) const;
  virtual bool defines_references() const { return true; }
  virtual std::optional<std::vector<NodeId>> find_by_value(std::string_view /*scope_path*/, std::string_view /*property*/,
                                                           const Value&) const {
    return std::nullopt;
  }
  virtual std::optional<std::vector<NodeId>> referrers_in(std::string_view /*scope_path*/, std::string_view /*property*/,
                                                          std::optional<std::string_view> /*label*/,
                                                          NodeId /*target*/) const {
    return std::nullopt;
  }
  virtual std::vector<NodeId> non_tree_nodes() const { return {}; }
  virtual NodeId child_host(NodeId node) const { return node; }
  virtual std::vector<NodeId> children_named(NodeId node, std::string_view name) const;
  // 21-30
  virtual bool has_name(NodeId node, std::string_view name) const;
  virtual bool has_trait(NodeId node, std::string_view trait) const;
  virtual std::optional<Value> default_value(NodeId) const { return std::nullopt; }
  virtual std::optional<Value> metadata(NodeId node, std::string_view key) const = 0;
  virtual MetadataKeys metadata_keys(NodeId) const { return {}; }
  virtual std::vector<Link> links(NodeId) const { return {}; }
  virtual std::vector<Link> backlinks(NodeId) const { return {}; }
  virtual std::optional<NodeId> resolve(NodeId, std::string_view /*property*/,
                                        std::optional<std::string_view> /*hint*/) const {
    return std::nullopt;
  }
  virtual std::optional<ExternalTarget> external_target(NodeId, std::string_view /*property*/,
                                                        std::optional<std::string_view> /*hint*/) const {
    return std::nullopt;
  }
  virtual std::optional<NodeId> resolve_fragment(NodeId, std::string_view /*fragment*/) const { return std::nullopt; }
  // 31-40
  virtual AdapterText reference_property(NodeId) const { return {}; }
  virtual AdapterText reference_label(NodeId, std::string_view /*property*/) const { return {}; }
  virtual std::optional<Value> link_property(NodeId /*source*/, std::string_view /*label*/, NodeId /*target*/,
                                             std::string_view /*name*/) const {
    return std::nullopt;
  }
  virtual std::optional<NodeId> locate(std::string_view /*locator*/) const { return std::nullopt; }
  virtual std::optional<std::vector<NodeId>> referrers(NodeId /*target*/, std::optional<std::string_view> /*property*/,
                                                       std::optional<std::string_view> /*label*/) const {
    return std::nullopt;
  }
  virtual std::optional<std::vector<DepthPair>> descendants_with_trait(NodeId /*scope*/,
                                                                       std::string_view /*name*/) const {
    return std::nullopt;
  }
  virtual std::optional<std::vector<DepthPair>> descendants_where(NodeId /*scope*/, std::string_view /*name*/,
                                                                  std::string_view /*property*/,
                                                                  const Value&) const {
    return std::nullopt;
  }
  virtual std::optional<Selection> select_children(NodeId node, const StepRequest& request) const;
  virtual std::optional<std::vector<bool>> select_path(std::span<const std::string> /*path*/,
                                                       const StepRequest&) const {
    return std::nullopt;
  }
  virtual Estimate estimate(std::span<const std::string> /*path*/, const StepRequest&) const {
    return Estimate::unknown();
  }
  // 41-48
  virtual std::optional<std::uint64_t> count_children(NodeId, const StepRequest&) const { return std::nullopt; }
  virtual void prefetch_properties(std::span<const NodeId>, std::span<const std::string>) const {}
  virtual void prefetch_links(std::span<const NodeId>, bool /*incoming*/) const {}
  virtual std::uint64_t quantifier_bound() const { return 32; }
  virtual Provenance provenance(NodeId) const { return {}; }
  virtual bool contains_node(NodeId node) const;
  virtual ProvenanceChain provenance_chain(NodeId node) const;
  virtual std::optional<UnitDef> unit(std::string_view name) const;
};

// ---------------------------------------------------------------------------
// Guarded calls

namespace adapter {

// True on a thread while it is inside a guarded adapter call.
extern constinit thread_local bool in_adapter;

// Installs, once per process, the quiet hook in front of the failure reporter:
// it drops the reports of faults raised while the thread's `in_adapter` is set
// and passes every other report to the reporter it replaced.
void ensure_quiet_hook();

// Runs `check` with `in_adapter` set; a fault (any exception) inside it is
// dropped unreported and answers false. The flag is put back as it was on the
// way out, so a guarded call nested in another keeps the outer one silent.
template <class Check>
bool call_guarded(Check&& check) {
  ensure_quiet_hook();
  const bool outer = in_adapter;
  in_adapter = true;
  try {
    bool answer = static_cast<bool>(check());
    in_adapter = outer;
    return answer;
  } catch (...) {
    in_adapter = outer;
    return false;
  }
}

// ---------------------------------------------------------------------------
// Child iteration: the one seam, answered in one of two ways
//
// An adapter whose children sit in storage it never moves (an arena built at
// load) lends them: it declares
//     template <class F> void each_child(NodeId node, F&& f) const;
// which calls f(child) for each child in order and stops when f returns
// false. A walk over such an adapter reads the adapter's own storage and
// allocates nothing per node. Every other adapter answers `children` with an
// owned list, which `for_each_child` walks in the same way. An adapter whose
// child relation is a tree by construction (each node reached from exactly
// one parent, no cycles) also declares
//     static constexpr bool kChildrenFormTree = true;
// so that walks need not guard against meeting a node twice.

template <class A>
concept LendsChildren = requires(const A& a, NodeId n, bool (*f)(NodeId)) { a.each_child(n, f); };

}  // namespace adapter

// The visitor of children handed over a run at a time, for a holder that
// reaches its adapter through a table of operations (a box): one call per
// run of ids rather than an owned list, and none per child. Each run is the
// lender's buffer, lent for the call; the visitor may rewrite the ids in
// place (a mount tags them) and answers false to stop the walk.
class ChildRuns {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, ChildRuns>)
  explicit ChildRuns(const F& f)
      : context_(&f),
        call_([](const void* c, std::span<NodeId> run) { return static_cast<bool>((*static_cast<const F*>(c))(run)); }) {}
  bool operator()(std::span<NodeId> run) const { return call_(context_, run); }

 private:
  const void* context_;
  bool (*call_)(const void*, std::span<NodeId>);
};

// The visitor of every node below one, in pre-order with its depth below it
// (children at 1), handed over a run at a time as ChildRuns hands children:
// for a holder through a table of operations whose held adapter walks a
// whole subtree in its own code (a grafted member's document), one call per
// run rather than one per node. Answering false stops the walk.
class BelowRuns {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, BelowRuns>)
  explicit BelowRuns(const F& f)
      : context_(&f),
        call_([](const void* c, std::span<const DepthPair> run) {
          return static_cast<bool>((*static_cast<const F*>(c))(run));
        }) {}
  bool operator()(std::span<const DepthPair> run) const { return call_(context_, run); }

 private:
  const void* context_;
  bool (*call_)(const void*, std::span<const DepthPair>);
};

// The visitor of children's cells handed over as a source reads them (the
// rows of a database table read whole), for a caller that writes each child
// out and keeps none: the child's id and its value under each column asked,
// null where it has none, lent for the call. It refers to the callable it
// is made from, which must outlive it (made in the call that takes it).
class ChildCells {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, ChildCells>)
  explicit ChildCells(const F& f)
      : context_(&f), call_([](const void* c, NodeId child, std::span<const Value* const> cells) {
          (*static_cast<const F*>(c))(child, cells);
        }) {}
  void operator()(NodeId child, std::span<const Value* const> cells) const { call_(context_, child, cells); }

 private:
  const void* context_;
  void (*call_)(const void*, NodeId, std::span<const Value* const>);
};

// What an adapter lends a reader of many nodes beyond its operations (a box
// learns it when it is made): nodes' texts borrowed from storage it keeps
// unmoved, and child lists written into the reader's own list, so a reader
// such as the markup renderers copies no text into a value and makes no list
// per node. Empty where the adapter lends nothing; each answer says where
// the operations (`default_value`, `children`) are to be asked instead.
class Lender {
 public:
  using Text = std::optional<std::string_view> (*)(const Adapter&, NodeId);
  using Children = bool (*)(const Adapter&, NodeId, std::vector<NodeId>&);
  Lender() = default;
  Lender(const Adapter& doc, Text text, Children children) : doc_(&doc), text_(text), children_(children) {}
  // The node's text, none where its default value is to be asked.
  std::optional<std::string_view> text(NodeId node) const {
    return text_ != nullptr ? text_(*doc_, node) : std::nullopt;
  }
  // The node's children appended to `out`; false, with nothing appended,
  // where `children` is to be asked.
  bool children_to(NodeId node, std::vector<NodeId>& out) const {
    return children_ != nullptr && children_(*doc_, node, out);
  }

 private:
  const Adapter* doc_ = nullptr;
  Text text_ = nullptr;
  Children children_ = nullptr;
};

// How a document writes its nodes whole (the subtree walks of `serialize/`)
// where children, names, properties and default values do not say all of
// it; a box learns it when it is made. An adapter declares what it needs of
//     void own_texts(NodeId node, std::span<const NodeId> children,
//                    std::vector<std::string_view>& pieces) const;
//         the node's own text around its children (given in order, as its
//         `children`): one piece before each child and one after the last,
//         appended, each empty where there is none (a markup element's text
//         beside its child elements, a section's title);
//     AdapterText member_name(NodeId node) const;
//         the name the node is written under as a member of its parent, where
//         that is not its name (tesk: an array's mark is no part of its key);
//     bool member_places(NodeId node, std::vector<std::uint32_t>& places) const;
//         for each of the node's properties in order, how many of its
//         children come before it, where the document keeps its members so
//         apart (the compact JSON layout); false where they all follow;
//     bool whole_properties(NodeId node, std::vector<Property>& out) const;
//         the properties the node is written with, where they are more than
//         `properties` answers (a CSV row's empty fields); false where
//         `properties` says all;
//     bool keyed_record(NodeId node) const;
//         whether the node is a record keyed by its names as written and in
//         their order, whatever they look like (a table row under its
//         header: the header says what the row is);
//     bool markup_element(NodeId node) const;
//         whether the node is an element read from markup (XML, HTML): its
//         properties are its attributes, values apart from any child of the
//         same name, and it is written as XML as it was read.
class WholeForm {
 public:
  using OwnText = void (*)(const Adapter&, NodeId, std::span<const NodeId>, std::vector<std::string_view>&);
  using MemberName = AdapterText (*)(const Adapter&, NodeId);
  using MemberPlaces = bool (*)(const Adapter&, NodeId, std::vector<std::uint32_t>&);
  using WholeProperties = bool (*)(const Adapter&, NodeId, std::vector<Property>&);
  using KeyedRecord = bool (*)(const Adapter&, NodeId);
  using MarkupElement = bool (*)(const Adapter&, NodeId);

  template <class A>
  static WholeForm of(const A& doc);

  bool writes_own_text() const { return own_text_ != nullptr; }
  bool names_members() const { return member_name_ != nullptr; }
  bool places_members() const { return member_places_ != nullptr; }
  bool widens_properties() const { return whole_properties_ != nullptr; }
  // Nothing appended where the document says nothing of its own texts.
  void own_texts(NodeId node, std::span<const NodeId> children, std::vector<std::string_view>& pieces) const {
    if (own_text_ != nullptr) own_text_(*doc_, node, children, pieces);
  }
  // Empty where the node's name is the one to write.
  AdapterText member_name(NodeId node) const {
    return member_name_ != nullptr ? member_name_(*doc_, node) : AdapterText();
  }
  bool member_places(NodeId node, std::vector<std::uint32_t>& places) const {
    return member_places_ != nullptr && member_places_(*doc_, node, places);
  }
  bool whole_properties(NodeId node, std::vector<Property>& out) const {
    return whole_properties_ != nullptr && whole_properties_(*doc_, node, out);
  }
  bool keyed_record(NodeId node) const { return keyed_record_ != nullptr && keyed_record_(*doc_, node); }
  bool markup_element(NodeId node) const { return markup_element_ != nullptr && markup_element_(*doc_, node); }

 private:
  const Adapter* doc_ = nullptr;
  OwnText own_text_ = nullptr;
  MemberName member_name_ = nullptr;
  MemberPlaces member_places_ = nullptr;
  WholeProperties whole_properties_ = nullptr;
  KeyedRecord keyed_record_ = nullptr;
  MarkupElement markup_element_ = nullptr;
};

namespace adapter {

template <class A>
concept WritesOwnText = requires(const A& a, NodeId n, std::span<const NodeId> k, std::vector<std::string_view>& p) {
  { a.own_texts(n, k, p) } -> std::same_as<void>;
};
template <class A>
concept NamesMembers = requires(const A& a, NodeId n) {
  { a.member_name(n) } -> std::same_as<AdapterText>;
};
template <class A>
concept PlacesMembers = requires(const A& a, NodeId n, std::vector<std::uint32_t>& v) {
  { a.member_places(n, v) } -> std::same_as<bool>;
};
template <class A>
concept WidensProperties = requires(const A& a, NodeId n, std::vector<Property>& v) {
  { a.whole_properties(n, v) } -> std::same_as<bool>;
};
template <class A>
concept KeysRecords = requires(const A& a, NodeId n) {
  { a.keyed_record(n) } -> std::same_as<bool>;
};
template <class A>
concept ReadsMarkup = requires(const A& a, NodeId n) {
  { a.markup_element(n) } -> std::same_as<bool>;
};
// A layer that learned a held adapter's form at run time hands it on.
template <class A>
concept HandsWholeForm = requires(const A& a) {
  { a.whole_form() } -> std::same_as<WholeForm>;
};

}  // namespace adapter

template <class A>
WholeForm WholeForm::of(const A& doc) {
  WholeForm w;
  if constexpr (adapter::HandsWholeForm<A>) {
    return doc.whole_form();
  } else {
    w.doc_ = &doc;
    if constexpr (adapter::WritesOwnText<A>) {
      w.own_text_ = [](const Adapter& a, NodeId n, std::span<const NodeId> kids, std::vector<std::string_view>& pieces) {
        static_cast<const A&>(a).own_texts(n, kids, pieces);
      };
    }
    if constexpr (adapter::NamesMembers<A>) {
      w.member_name_ = [](const Adapter& a, NodeId n) { return static_cast<const A&>(a).member_name(n); };
    }
    if constexpr (adapter::PlacesMembers<A>) {
      w.member_places_ = [](const Adapter& a, NodeId n, std::vector<std::uint32_t>& v) {
        return static_cast<const A&>(a).member_places(n, v);
      };
    }
    if constexpr (adapter::WidensProperties<A>) {
      w.whole_properties_ = [](const Adapter& a, NodeId n, std::vector<Property>& v) {
        return static_cast<const A&>(a).whole_properties(n, v);
      };
    }
    if constexpr (adapter::KeysRecords<A>) {
      w.keyed_record_ = [](const Adapter& a, NodeId n) { return static_cast<const A&>(a).keyed_record(n); };
    }
    if constexpr (adapter::ReadsMarkup<A>) {
      w.markup_element_ = [](const Adapter& a, NodeId n) { return static_cast<const A&>(a).markup_element(n); };
    }
  }
  return w;
}

namespace adapter {

// An adapter that can hand its children over in runs declares
//     bool child_runs(NodeId node, const ChildRuns& visit) const;
// answering false, with nothing visited, where it cannot (its list then
// answers).
template <class A>
concept LendsChildRuns = requires(const A& a, NodeId n, const ChildRuns& v) {
  { a.child_runs(n, v) } -> std::same_as<bool>;
};

// An adapter that can hand over its children's cells as its source reads
// them, keeping none, declares
//     std::optional<std::uint64_t> child_cells(NodeId node, std::span<const std::string> columns,
//                                              const ChildCells& visit) const;
// answering how many children it visited, in their order; none where it
// cannot, and none too when its read failed part way, after which the caller
// drops what it was given and asks the operations, which report the failure.
template <class A>
concept HandsChildCells = requires(const A& a, NodeId n, std::span<const std::string> columns, const ChildCells& v) {
  { a.child_cells(n, columns, v) } -> std::same_as<std::optional<std::uint64_t>>;
};

// A table source whose rows hold their cells under their table's columns
// declares
//     std::optional<adapter::RowColumns> row_columns(NodeId row) const;
//     std::optional<Value> row_cell(NodeId row, std::size_t column) const;
// the first naming, for a row, its table (by a number of the adapter's) and
// that table's columns in order, none for any other node; the second the
// row's cell in a column, none where the cell holds no value. Such a row is
// its own child host, its children are exactly its cells that hold a value
// (each named by its column, its default value the cell's) and its field
// names their columns.
struct RowColumns {
  std::uint64_t table = 0;
  std::span<const std::string> columns;
};
template <class A>
concept LendsRowCells = requires(const A& a, NodeId n, std::size_t c) {
  { a.row_columns(n) } -> std::same_as<std::optional<adapter::RowColumns>>;
  { a.row_cell(n, c) } -> std::same_as<std::optional<Value>>;
};

// A table whose rows hold each property as a text where it lies declares
//     std::optional<std::size_t> lent_column(std::string_view name) const;
//     std::string_view lent_field(NodeId row, std::size_t column) const;
// the first naming the column that a property read of `name` reads, none
// where such a read is not the field's text as it lies (a number
// rewritten); the second a row's field there, empty where `property`
// answers none or the empty text (a reader then asks `property`, which
// tells them apart). A reader of one column over many rows then makes no
// value per row.
template <class A>
concept LendsFieldTexts = requires(const A& a, NodeId n, std::size_t c, std::string_view name) {
  { a.lent_column(name) } -> std::same_as<std::optional<std::size_t>>;
  { a.lent_field(n, c) } -> std::same_as<std::string_view>;
};

// The children that `each_child` walks (it calls its visitor with each,
// stopping when that answers false), made ids by `id`, handed to `visit` in
// runs of a fixed buffer, in order.
template <std::size_t N = 16, class EachChild, class Id>
bool child_runs_of(const EachChild& each_child, const Id& id, const ChildRuns& visit) {
  std::array<NodeId, N> run;
  std::size_t n = 0;
  bool open = true;
  each_child([&](auto c) {
    run[n++] = id(c);
    if (n == run.size()) {
      open = visit(std::span<NodeId>(run.data(), n));
      n = 0;
    }
    return open;
  });
  if (open && n != 0) visit(std::span<NodeId>(run.data(), n));
  return true;
}

// The children of a lending adapter in runs of a fixed buffer, in order.
template <class A>
  requires LendsChildren<A>
bool lend_child_runs(const A& a, NodeId node, const ChildRuns& visit) {
  return child_runs_of([&](const auto& f) { a.each_child(node, f); }, [](NodeId c) { return c; }, visit);
}

template <class A>
inline constexpr bool children_form_tree = requires { requires A::kChildrenFormTree; };

// Whether this document's children form a tree: always for a kind that
// declares it, else as a box answers of what it holds.
template <class A>
bool forms_tree(const A& a) {
  if constexpr (children_form_tree<A>) {
    return true;
  } else if constexpr (requires { { a.forms_tree() } -> std::convertible_to<bool>; }) {
    return a.forms_tree();
  } else {
    return false;
  }
}

// An adapter whose nodes never carry traits declares
// `static constexpr bool kNodesCarryNoTraits = true`: a step's trait test is
// then decided by its written groups alone, no node's traits read.
template <class A>
inline constexpr bool nodes_carry_no_traits = requires { requires A::kNodesCarryNoTraits; };

// Calls f(child) for each child in order; f returns bool (false stops the
// walk) or nothing.
template <class A, class F>
void for_each_child(const A& a, NodeId node, F&& f) {
  auto step = [&](NodeId c) -> bool {
    if constexpr (std::is_void_v<decltype(f(c))>) {
      f(c);
      return true;
    } else {
      return static_cast<bool>(f(c));
    }
  };
  if constexpr (LendsChildren<A>) {
    a.each_child(node, step);
  } else {
    if constexpr (LendsChildRuns<A>) {
      const auto each = [&](std::span<NodeId> run) {
        for (NodeId c : run) {
          if (!step(c)) return false;
        }
        return true;
      };
      if (a.child_runs(node, ChildRuns(each))) return;
    }
    for (NodeId c : a.children(node)) {
      if (!step(c)) return;
    }
  }
}

template <class A>
bool has_children(const A& a, NodeId node) {
  if constexpr (LendsChildren<A>) {
    bool any = false;
    a.each_child(node, [&](NodeId) {
      any = true;
      return false;
    });
    return any;
  } else {
    if constexpr (LendsChildRuns<A>) {
      bool any = false;
      const auto first = [&](std::span<NodeId> run) {
        any = any || !run.empty();
        return !any;
      };
      if (a.child_runs(node, ChildRuns(first))) return any;
    }
    return !a.children(node).empty();
  }
}

// ---------------------------------------------------------------------------
// Provided operations, over any adapter type

template <class A>
std::vector<std::string> field_names_default(const A& a, NodeId node) {
  std::vector<std::string> names;
  for (Property& p : a.properties(node)) names.push_back(std::move(p.name));
  // Property names keep their duplicates; the later sources add only new names.
  std::unordered_set<std::string> seen(names.begin(), names.end());
  auto add = [&](std::string_view name) {
    std::string text(name);
    if (seen.insert(text).second) names.push_back(std::move(text));
  };
  if (AdapterText ref = a.reference_property(node)) add(ref.view());
  for_each_child(a, node, [&](NodeId child) {
    if (AdapterText n = a.name(child)) add(n.view());
  });
  return names;
}

template <class A>
std::vector<NodeId> children_named_default(const A& a, NodeId node, std::string_view name) {
  std::vector<NodeId> kids;
  for_each_child(a, node, [&](NodeId child) {
    if (a.name(child).is(name)) kids.push_back(child);
  });
  return kids;
}

template <class A>
bool has_name_default(const A& a, NodeId node, std::string_view name) {
  return a.name(node).is(name);
}

template <class A>
bool has_trait_default(const A& a, NodeId node, std::string_view trait) {
  for (const AdapterText& t : a.traits(node)) {
    if (t.is(trait)) return true;
  }
  return false;
}

template <class A>
std::optional<bool> may_refer_to_default(const A& a, NodeId referrer, NodeId /*target*/) {
  if (a.reference_property(referrer)) return true;
  return std::nullopt;
}

template <class A>
std::vector<std::string> reference_properties_to_default(const A& a, NodeId referrer, NodeId /*target*/) {
  std::vector<std::string> out;
  if (AdapterText ref = a.reference_property(referrer)) out.emplace_back(ref.view());
  return out;
}

// The root test runs outside the guard; the check of parent, then name, inside.
template <class A>
bool contains_node_default(const A& a, NodeId node) {
  if (node == a.root()) return true;
  return call_guarded([&] {
    if (a.parent(node)) return true;
    return a.name(node).has_value();
  });
}

inline ProvenanceChain single_chain(Provenance record) {
  ProvenanceChain chain;
  if (!record.is_empty()) chain.entries.push_back(std::move(record));
  return chain;
}

template <class A>
ProvenanceChain provenance_chain_default(const A& a, NodeId node) {
  return single_chain(a.provenance(node));
}

inline std::optional<UnitDef> unit_default(std::string_view name) {
  if (name.empty()) return std::nullopt;
  return quantity::resolve_unit(name);
}

// Named steps through `children_named` (children) or the two descendant
// lookups; absent for an unnamed request and for a descendant request that
// neither lookup answers.
template <class A>
std::optional<Selection> select_children_default(const A& a, NodeId node, const StepRequest& request) {
  if (!request.name) return std::nullopt;
  const std::size_t n = request.filters.size();
  if (request.descendants) {
    if (n >= 1 && request.filters[0].kind == 0 && request.filters[0].value != nullptr) {
      const StepFilter& f = request.filters[0];
      if (auto found = a.descendants_where(node, *request.name, f.property, *f.value)) {
        Selection s{std::move(*found), std::vector<bool>(n, false)};
        s.applied[0] = true;
        return s;
      }
    }
    if (auto found = a.descendants_with_trait(node, *request.name)) {
      return Selection{std::move(*found), std::vector<bool>(n, false)};
    }
    return std::nullopt;
  }
  std::vector<NodeId> kids = a.children_named(node, *request.name);
  Selection s;
  s.nodes.reserve(kids.size());
  for (NodeId k : kids) s.nodes.push_back(DepthPair{k, 1});
  s.applied.assign(n, false);
  return s;
}

// Whether some group tests for any trait at all ("*" or "!*"), the one test
// that reads the node's whole list of traits.
inline bool tests_any_trait(const std::vector<std::vector<std::string>>& groups) {
  for (const std::vector<std::string>& group : groups) {
    for (const std::string& pattern : group) {
      if (pattern == "*" || pattern == "!*") return true;
    }
  }
  return false;
}

// One group of a step's trait tests: the first pattern that matches makes the
// group match. "*": the node has a trait; "!*": it has none; "!name": no trait
// equals name; any other text: a trait equals it.
template <class A>
bool trait_group_matches(std::span<const std::string> group, bool has_any_trait, const A& a, NodeId node) {
  for (const std::string& pattern : group) {
    if (pattern == "*") {
      if (has_any_trait) return true;
    } else if (pattern == "!*") {
      if (!has_any_trait) return true;
    } else if (!pattern.empty() && pattern[0] == '!') {
      if (!a.has_trait(node, std::string_view(pattern).substr(1))) return true;
    } else if (a.has_trait(node, pattern)) {
      return true;
    }
  }
  return false;
}

}  // namespace adapter

// ---------------------------------------------------------------------------
// Static dispatch for concrete adapters

// Routes the provided operations to the templates above over `Derived`. A
// concrete adapter `class X final : public AdapterBase<X>` overrides the
// operations it answers itself; calls on a `const X&` (the engine's templates
// over the document kind) then reach X's operations directly, and the
// provided operations reach them without a virtual call.
template <class Derived>
class AdapterBase : public Adapter {
 public:
  std::optional<bool> may_refer_to(NodeId referrer, NodeId target) const override {
    return adapter::may_refer_to_default(self(), referrer, target);
  }
  std::vector<std::string> reference_properties_to(NodeId referrer, NodeId target) const override {
    return adapter::reference_properties_to_default(self(), referrer, target);
  }
  std::vector<std::string> field_names(NodeId node) const override {
    return adapter::field_names_default(self(), node);
  }
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override {
    return adapter::children_named_default(self(), node, name);
  }
  bool has_name(NodeId node, std::string_view name) const override {
    return adapter::has_name_default(self(), node, name);
  }
  bool has_trait(NodeId node, std::string_view trait) const override {
    return adapter::has_trait_default(self(), node, trait);
  }
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override {
    return adapter::select_children_default(self(), node, request);
  }
  bool contains_node(NodeId node) const override { return adapter::contains_node_default(self(), node); }
  ProvenanceChain provenance_chain(NodeId node) const override {
    return adapter::provenance_chain_default(self(), node);
  }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
};

// ---------------------------------------------------------------------------
// Mount tags: the top byte of a handle names the mount member

namespace node_tag {

inline constexpr unsigned kShift = 56;
inline constexpr NodeId kLocalMask = (NodeId{1} << kShift) - 1;  // the 56 bits an adapter owns
inline constexpr std::size_t kMaxMembers = 254;

// 0 for the mount's own nodes, k + 1 for member k.
constexpr std::uint8_t tag(NodeId id) { return static_cast<std::uint8_t>(id >> kShift); }
constexpr NodeId local(NodeId id) { return id & kLocalMask; }
constexpr bool is_mount_own(NodeId id) { return tag(id) == 0; }
// The member index that the handle's tag names, absent for the mount's own nodes.
constexpr std::optional<std::size_t> member_index(NodeId id) {
  if (tag(id) == 0) return std::nullopt;
  return static_cast<std::size_t>(tag(id)) - 1;
}
// The handle that names member k's root before the member is opened.
constexpr NodeId member_root(std::size_t member) {
  return (static_cast<NodeId>(member + 1) << kShift) | kLocalMask;
}
constexpr bool names_member_root(NodeId id) { return tag(id) != 0 && local(id) == kLocalMask; }
// The member's own handle: the tag stripped, the all-ones form replaced by the
// member's real root.
constexpr NodeId to_member(NodeId id, NodeId member_real_root) {
  return local(id) == kLocalMask ? member_real_root : local(id);
}
// Whether a member's own handle can carry a tag without naming another node:
// its top byte clear, and the all-ones form only when it is the member's root
// (which that form names anyway).
constexpr bool fits(NodeId member_id, NodeId member_real_root) {
  return member_id < kLocalMask || (member_id == kLocalMask && member_id == member_real_root);
}
// A member's handle in the mount's id space: the tag OR-ed over the handle,
// which must fit (check with `fits` first; a masked handle would name another
// node).
constexpr NodeId from_member(std::size_t member, NodeId member_id) {
  return (static_cast<NodeId>(member + 1) << kShift) | member_id;
}

// Tag every handle of a member's answer in place, one OR each; handles that do
// not fit are left out of the answer. Answers how many were left out.
std::size_t tag_all(std::size_t member, std::vector<NodeId>& ids, NodeId member_root = 0);
std::size_t tag_all(std::size_t member, std::vector<DepthPair>& pairs, NodeId member_root = 0);
std::size_t tag_all(std::size_t member, std::vector<Link>& links, NodeId member_root = 0);
std::size_t tag_all(std::size_t member, Selection& selection, NodeId member_root = 0);

}  // namespace node_tag

// ---------------------------------------------------------------------------
// Forwarding layers

// An owned adapter of any type, standing wherever an adapter is expected. Each
// of the 48 operations forwards unchanged to the held adapter, provided ones
// included, so the held adapter's own answer always wins. A moved-from box may
// only be destroyed or assigned.
// Every one of the 48 operations forwarded unchanged to `Self::forwarded()`,
// provided ones included, so the forwarded adapter's own answer always wins.
// The forwarding layers below derive from it and override only what they
// change; `forwarded()` returns the held adapter by its own type, so a final
// type is called without a second virtual dispatch.
template <class Self>
class Forwarding : public Adapter {
 public:

  NodeId root() const override { return to().root(); }
  std::vector<NodeId> children(NodeId node) const override { return to().children(node); }
  AdapterText name(NodeId node) const override { return to().name(node); }
  std::optional<NodeId> parent(NodeId node) const override { return to().parent(node); }
  std::vector<AdapterText> traits(NodeId node) const override { return to().traits(node); }
  std::optional<Value> property(NodeId node, std::string_view name) const override {
    return to().property(node, name);
  }
  std::vector<Property> properties(NodeId node) const override { return to().properties(node); }
  bool walks_for_references() const override { return to().walks_for_references(); }
  std::optional<bool> may_refer_to(NodeId referrer, NodeId target) const override {
    return to().may_refer_to(referrer, target);
  }
  std::vector<std::string> reference_properties_to(NodeId referrer, NodeId target) const override {
    return to().reference_properties_to(referrer, target);
  }
  bool reference_lacks_target(NodeId node, std::string_view property) const override {
    return to().reference_lacks_target(node, property);
  }
  AdapterText container_label(NodeId node) const override { return to().container_label(node); }
  std::vector<SourceRoot> source_roots() const override { return to().source_roots(); }
  std::vector<std::string> field_names(NodeId node) const override { return to().field_names(node); }
  bool defines_references() const override { return to().defines_references(); }
  std::optional<std::vector<NodeId>> find_by_value(std::string_view scope_path, std::string_view property,
                                                   const Value& value) const override {
    return to().find_by_value(scope_path, property, value);
  }
  std::optional<std::vector<NodeId>> referrers_in(std::string_view scope_path, std::string_view property,
                                                  std::optional<std::string_view> label,
                                                  NodeId target) const override {
    return to().referrers_in(scope_path, property, label, target);
  }
  std::vector<NodeId> non_tree_nodes() const override { return to().non_tree_nodes(); }
  NodeId child_host(NodeId node) const override { return to().child_host(node); }
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override {
    return to().children_named(node, name);
  }
  bool has_name(NodeId node, std::string_view name) const override { return to().has_name(node, name); }
  bool has_trait(NodeId node, std::string_view trait) const override { return to().has_trait(node, trait); }
  std::optional<Value> default_value(NodeId node) const override { return to().default_value(node); }
  std::optional<Value> metadata(NodeId node, std::string_view key) const override {
    return to().metadata(node, key);
  }
  MetadataKeys metadata_keys(NodeId node) const override { return to().metadata_keys(node); }
  std::vector<Link> links(NodeId node) const override { return to().links(node); }
  std::vector<Link> backlinks(NodeId node) const override { return to().backlinks(node); }
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override {
    return to().resolve(node, property, hint);
  }
  std::optional<ExternalTarget> external_target(NodeId node, std::string_view property,
                                                std::optional<std::string_view> hint) const override {
    return to().external_target(node, property, hint);
  }
  std::optional<NodeId> resolve_fragment(NodeId node, std::string_view fragment) const override {
    return to().resolve_fragment(node, fragment);
  }
  AdapterText reference_property(NodeId node) const override { return to().reference_property(node); }
  AdapterText reference_label(NodeId node, std::string_view property) const override {
    return to().reference_label(node, property);
  }
  std::optional<Value> link_property(NodeId source, std::string_view label, NodeId target,
                                     std::string_view name) const override {
    return to().link_property(source, label, target, name);
  }
  std::optional<NodeId> locate(std::string_view locator) const override { return to().locate(locator); }
  std::optional<std::vector<NodeId>> referrers(NodeId target, std::optional<std::string_view> property,
                                               std::optional<std::string_view> label) const override {
    return to().referrers(target, property, label);
  }
  std::optional<std::vector<DepthPair>> descendants_with_trait(NodeId scope, std::string_view name) const override {
    return to().descendants_with_trait(scope, name);
  }
  std::optional<std::vector<DepthPair>> descendants_where(NodeId scope, std::string_view name,
                                                          std::string_view property,
                                                          const Value& value) const override {
    return to().descendants_where(scope, name, property, value);
  }
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override {
    return to().select_children(node, request);
  }
  std::optional<std::vector<bool>> select_path(std::span<const std::string> path,
                                               const StepRequest& request) const override {
    return to().select_path(path, request);
  }
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override {
    return to().estimate(path, request);
  }
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override {
    return to().count_children(node, request);
  }
  void prefetch_properties(std::span<const NodeId> nodes, std::span<const std::string> names) const override {
    to().prefetch_properties(nodes, names);
  }
  void prefetch_links(std::span<const NodeId> nodes, bool incoming) const override {
    to().prefetch_links(nodes, incoming);
  }
  std::uint64_t quantifier_bound() const override { return to().quantifier_bound(); }
  Provenance provenance(NodeId node) const override { return to().provenance(node); }
  bool contains_node(NodeId node) const override { return to().contains_node(node); }
  ProvenanceChain provenance_chain(NodeId node) const override { return to().provenance_chain(node); }
  std::optional<UnitDef> unit(std::string_view name) const override { return to().unit(name); }

 private:
  decltype(auto) to() const { return static_cast<const Self&>(*this).forwarded(); }
};

class BoxedAdapter;
namespace json {
class JsonAdapter;
}

// One part of a composite whose ids carry the part's tag (a mount): the
// adapter that answers the part's properties, the part's root, which the
// all-ones id names, the part's own box, which reads its numbers, and the
// bound below which the part issues its ids (an id at or past it is no node
// of the part, and is never handed to it).
struct TaggedPart {
  const Adapter* props = nullptr;
  NodeId root = 0;
  const BoxedAdapter* box = nullptr;
  NodeId limit = ~NodeId{0};
  // The part's own JSON document, where the part is one the engine runs as
  // itself: a query made of the parts' answers runs each part there.
  const json::JsonAdapter* json = nullptr;
};

class BoxedAdapter final : public Forwarding<BoxedAdapter> {
 public:
  explicit BoxedAdapter(std::unique_ptr<Adapter> held) : owned_(std::move(held)), held_(owned_.get()), props_(held_) {}
  template <class A>
    requires std::is_base_of_v<Adapter, std::remove_cvref_t<A>>
  static BoxedAdapter of(A&& adapter) {
    using T = std::remove_cvref_t<A>;
    auto owned = std::make_unique<T>(std::forward<A>(adapter));
    const Known known = Known::of(*owned);
    std::span<const TaggedPart> parts;
    if constexpr (requires(const T& t) { { t.tagged_parts() } -> std::same_as<std::span<const TaggedPart>>; }) {
      parts = owned->tagged_parts();
    }
    const Adapter* props = owned.get();
    if constexpr (requires(const T& t) { { t.property_answerer() } -> std::same_as<const Adapter&>; }) {
      props = &owned->property_answerer();
    }
    BoxedAdapter box(std::move(owned));
    box.know(known);
    box.parts_ = parts;
    box.props_ = props;
    return box;
  }
  // A box over an adapter the caller keeps alive for as long as the box: the
  // engine's one compilation for every kind runs over it without a copy.
  static BoxedAdapter lending(const Adapter& adapter) { return BoxedAdapter(&adapter); }
  // The same over an adapter of a known type, which the box knows as `of`
  // knows what it owns: a tree kind is walked as a tree, numbers are read in
  // place and children taken in runs where that type does so.
  template <class T>
    requires std::is_base_of_v<Adapter, T>
  static BoxedAdapter lending_kind(const T& adapter) {
    BoxedAdapter box(&adapter);
    box.know(Known::of(adapter));
    return box;
  }

  const Adapter& held() const { return *held_; }
  const Adapter& forwarded() const { return *held_; }
  // Whether the held adapter said, when boxed, that its children form a tree
  // (a mount of tree documents does, at run time): the engine's one
  // compilation then walks the box as it walks a tree kind.
  bool forms_tree() const { return tree_; }
  // A number leaf's value where the held adapter keeps it (its bits, and
  // whether they are an Int's, else a Float's), when the held adapter reads
  // numbers in place (a mount of JSON documents); none for any other node,
  // and for every node of any other adapter: its default value then says.
  std::optional<std::pair<std::uint64_t, bool>> default_number(NodeId node) const {
    // A part's number is read by the part's own box, as the composite reads it.
    if (const std::size_t tag = node_tag::tag(node); tag != 0 && tag <= parts_.size() && parts_[tag - 1].box) {
      const TaggedPart& p = parts_[tag - 1];
      const NodeId inner = node_tag::to_member(node, p.root);
      if (inner >= p.limit) return std::nullopt;
      return p.box->default_number(inner);
    }
    if (numbers_ == nullptr) return std::nullopt;
    return numbers_(*held_, node);
  }
  // The children in runs where the held adapter hands them over so (a mount
  // of documents that lend theirs); false, with nothing visited, where it
  // does not, and `children` answers.
  bool lends_child_runs() const { return runs_ != nullptr; }
  bool child_runs(NodeId node, const ChildRuns& visit) const { return runs_ != nullptr && runs_(*held_, node, visit); }
  // A property read handed to the part that holds the node where the held
  // adapter is made of parts (a mount): one call into the part's own
  // adapter rather than a call through every layer between.
  std::optional<Value> property(NodeId node, std::string_view name) const override {
    if (const std::size_t tag = node_tag::tag(node); tag != 0 && tag <= parts_.size()) {
      const TaggedPart& p = parts_[tag - 1];
      const NodeId inner = node_tag::to_member(node, p.root);
      if (inner >= p.limit) return std::nullopt;
      return p.props->property(inner, name);
    }
    return held_->property(node, name);
  }
  // The JSON document that holds a node, and the node's id there, where the
  // held adapter hands every read of that node to that document unchanged
  // (a grafted member's nodes); none for any other node, and for every node
  // of an adapter that does not say. A reader of many nodes then reads each
  // in the document's own code, one call through the box a node.
  const json::JsonAdapter* json_part(NodeId node, NodeId& inner) const {
    return json_part_ == nullptr ? nullptr : json_part_(*held_, node, inner);
  }
  // Every node below `node` in pre-order, in runs, where the held adapter
  // walks that node's whole subtree in one document's code (a grafted
  // member, or a node in one); false, with nothing visited, for any other
  // node and every node of an adapter that does not say.
  bool below_runs(NodeId node, const BelowRuns& visit) const {
    return below_ != nullptr && below_(*held_, node, visit);
  }
  // The adapter whose `property` answers as this box's for every node: the
  // held one, or the document a layer of it wraps unchanged.
  const Adapter& property_answerer() const { return *props_; }
  // The held composite's parts by tag (empty unless it is made of parts).
  std::span<const TaggedPart> parts() const { return parts_; }
  // The children's cells under the columns, handed over as the held
  // adapter reads them where it declares so (`adapter::HandsChildCells`);
  // none, with nothing visited, where it does not.
  std::optional<std::uint64_t> child_cells(NodeId node, std::span<const std::string> columns,
                                           const ChildCells& visit) const {
    return cells_ == nullptr ? std::nullopt : cells_(*held_, node, columns, visit);
  }
  // A row's table and columns, and its cells by column, where the held
  // adapter declares them (`adapter::LendsRowCells`); none for every node of
  // any other adapter.
  std::optional<adapter::RowColumns> row_columns(NodeId node) const {
    return rows_ == nullptr ? std::nullopt : rows_(*held_, node);
  }
  std::optional<Value> row_cell(NodeId node, std::size_t column) const {
    return row_cell_ == nullptr ? std::nullopt : row_cell_(*held_, node, column);
  }
  // The column whose fields the held adapter lends for property reads of
  // `name` (`adapter::LendsFieldTexts`); none for any other adapter, and
  // for one made of parts, whose nodes are its parts'.
  std::optional<std::size_t> lent_column(std::string_view name) const {
    if (column_of_ == nullptr || !parts_.empty() || props_ != held_) return std::nullopt;
    return column_of_(*held_, name);
  }
  // A row's field in a column lent_column named.
  std::string_view lent_field(NodeId node, std::size_t column) const { return field_of_(*held_, node, column); }
  // What the held adapter lends where it declares it
  // (`std::optional<std::string_view> lend_text(NodeId) const`,
  // `bool children_to(NodeId, std::vector<NodeId>&) const`); empty for every
  // other adapter.
  Lender lender() const { return Lender(*held_, texts_, kids_); }
  // How the held adapter writes its nodes whole, where it declares it (see
  // `WholeForm`); empty for every other adapter. A composite of parts (a
  // mount) answers for each part's nodes through that part's box.
  WholeForm whole_form() const { return whole_; }
  bool writes_own_text() const { return whole_.writes_own_text() || parts_declare(&WholeForm::writes_own_text); }
  bool names_members() const { return whole_.names_members() || parts_declare(&WholeForm::names_members); }
  bool places_members() const { return whole_.places_members() || parts_declare(&WholeForm::places_members); }
  bool widens_properties() const {
    return whole_.widens_properties() || parts_declare(&WholeForm::widens_properties);
  }
  void own_texts(NodeId node, std::span<const NodeId> children, std::vector<std::string_view>& pieces) const {
    if (const TaggedPart* p = part_of(node)) {
      if (p->box == nullptr) return;
      std::vector<NodeId> inner;
      inner.reserve(children.size());
      for (NodeId c : children) inner.push_back(node_tag::to_member(c, p->root));
      p->box->own_texts(node_tag::to_member(node, p->root), inner, pieces);
      return;
    }
    whole_.own_texts(node, children, pieces);
  }
  AdapterText member_name(NodeId node) const {
    if (const TaggedPart* p = part_of(node)) {
      return p->box != nullptr ? p->box->member_name(node_tag::to_member(node, p->root)) : AdapterText();
    }
    return whole_.member_name(node);
  }
  bool member_places(NodeId node, std::vector<std::uint32_t>& places) const {
    if (const TaggedPart* p = part_of(node)) {
      return p->box != nullptr && p->box->member_places(node_tag::to_member(node, p->root), places);
    }
    return whole_.member_places(node, places);
  }
  bool whole_properties(NodeId node, std::vector<Property>& out) const {
    if (const TaggedPart* p = part_of(node)) {
      return p->box != nullptr && p->box->whole_properties(node_tag::to_member(node, p->root), out);
    }
    return whole_.whole_properties(node, out);
  }
  bool keyed_record(NodeId node) const {
    if (const TaggedPart* p = part_of(node)) {
      return p->box != nullptr && p->box->keyed_record(node_tag::to_member(node, p->root));
    }
    return whole_.keyed_record(node);
  }
  bool markup_element(NodeId node) const {
    if (const TaggedPart* p = part_of(node)) {
      return p->box != nullptr && p->box->markup_element(node_tag::to_member(node, p->root));
    }
    return whole_.markup_element(node);
  }

 private:
  using NumberReader = std::optional<std::pair<std::uint64_t, bool>> (*)(const Adapter&, NodeId);
  using RunLender = bool (*)(const Adapter&, NodeId, const ChildRuns&);
  using CellHander = std::optional<std::uint64_t> (*)(const Adapter&, NodeId, std::span<const std::string>,
                                                      const ChildCells&);
  using RowShaper = std::optional<adapter::RowColumns> (*)(const Adapter&, NodeId);
  using RowCellReader = std::optional<Value> (*)(const Adapter&, NodeId, std::size_t);
  using ColumnLender = std::optional<std::size_t> (*)(const Adapter&, std::string_view);
  using FieldLender = std::string_view (*)(const Adapter&, NodeId, std::size_t);
  using JsonPart = const json::JsonAdapter* (*)(const Adapter&, NodeId, NodeId&);
  using BelowWalker = bool (*)(const Adapter&, NodeId, const BelowRuns&);

  explicit BoxedAdapter(const Adapter* lent) : held_(lent), props_(lent) {}

  // The part that holds a tagged node, where the held adapter is made of
  // parts and the node is one of a part's below its root's bound.
  const TaggedPart* part_of(NodeId node) const {
    const std::size_t tag = node_tag::tag(node);
    if (tag == 0 || tag > parts_.size()) return nullptr;
    const TaggedPart& p = parts_[tag - 1];
    return node_tag::to_member(node, p.root) < p.limit ? &p : nullptr;
  }
  bool parts_declare(bool (WholeForm::*declares)() const) const {
    for (const TaggedPart& p : parts_) {
      if (p.box != nullptr && (p.box->whole_form().*declares)()) return true;
    }
    return false;
  }

  template <class T>
  static RunLender run_lender(const T& held) {
    if constexpr (adapter::LendsChildRuns<T>) {
      // A held adapter that lends for only some nodes says whether it
      // lends enough to be walked so (a mount: every part lends).
      if constexpr (requires { { held.lends_child_runs() } -> std::same_as<bool>; }) {
        if (!held.lends_child_runs()) return nullptr;
      }
      return [](const Adapter& a, NodeId n, const ChildRuns& v) { return static_cast<const T&>(a).child_runs(n, v); };
    } else {
      return nullptr;
    }
  }

  // What the box learns of a held adapter whose type it sees, owned or lent:
  // whether its children form a tree (declared by the kind or answered by
  // the document), how it reads numbers in place, how it lends child runs.
  struct Known {
    bool tree = false;
    NumberReader numbers = nullptr;
    RunLender runs = nullptr;
    Lender::Text texts = nullptr;
    Lender::Children kids = nullptr;
    CellHander cells = nullptr;
    RowShaper rows = nullptr;
    RowCellReader row_cell = nullptr;
    ColumnLender column_of = nullptr;
    FieldLender field_of = nullptr;
    JsonPart json_part = nullptr;
    BelowWalker below = nullptr;
    WholeForm whole;
    template <class T>
    static Known of(const T& held) {
      Known k;
      k.whole = WholeForm::of(held);
      if constexpr (requires(const T& t, NodeId n, NodeId& inner) {
                      { t.json_part(n, inner) } -> std::same_as<const json::JsonAdapter*>;
                    }) {
        k.json_part = [](const Adapter& a, NodeId n, NodeId& inner) {
          return static_cast<const T&>(a).json_part(n, inner);
        };
      }
      if constexpr (requires(const T& t, NodeId n, const BelowRuns& v) {
                      { t.below_runs(n, v) } -> std::same_as<bool>;
                    }) {
        k.below = [](const Adapter& a, NodeId n, const BelowRuns& v) {
          return static_cast<const T&>(a).below_runs(n, v);
        };
      }
      if constexpr (adapter::LendsFieldTexts<T>) {
        k.column_of = [](const Adapter& a, std::string_view name) { return static_cast<const T&>(a).lent_column(name); };
        k.field_of = [](const Adapter& a, NodeId n, std::size_t c) { return static_cast<const T&>(a).lent_field(n, c); };
      }
      if constexpr (adapter::LendsRowCells<T>) {
        k.rows = [](const Adapter& a, NodeId n) { return static_cast<const T&>(a).row_columns(n); };
        k.row_cell = [](const Adapter& a, NodeId n, std::size_t c) { return static_cast<const T&>(a).row_cell(n, c); };
      }
      if constexpr (adapter::HandsChildCells<T>) {
        k.cells = [](const Adapter& a, NodeId n, std::span<const std::string> columns, const ChildCells& v) {
          return static_cast<const T&>(a).child_cells(n, columns, v);
        };
      }
      k.tree = adapter::forms_tree(held);
      if constexpr (requires(const T& t, NodeId n) {
                      { t.lend_text(n) } -> std::same_as<std::optional<std::string_view>>;
                    }) {
        k.texts = [](const Adapter& a, NodeId n) { return static_cast<const T&>(a).lend_text(n); };
      }
      if constexpr (requires(const T& t, NodeId n, std::vector<NodeId>& out) {
                      { t.children_to(n, out) } -> std::same_as<bool>;
                    }) {
        k.kids = [](const Adapter& a, NodeId n, std::vector<NodeId>& out) {
          return static_cast<const T&>(a).children_to(n, out);
        };
      }
      if constexpr (requires(const T& t, NodeId n) {
                      { t.default_number(n) } -> std::same_as<std::optional<std::pair<std::uint64_t, bool>>>;
                    }) {
        k.numbers = [](const Adapter& a, NodeId n) { return static_cast<const T&>(a).default_number(n); };
      }
      k.runs = run_lender(held);
      return k;
    }
  };
  void know(const Known& k) {
    tree_ = k.tree;
    numbers_ = k.numbers;
    runs_ = k.runs;
    texts_ = k.texts;
    kids_ = k.kids;
    cells_ = k.cells;
    rows_ = k.rows;
    row_cell_ = k.row_cell;
    column_of_ = k.column_of;
    field_of_ = k.field_of;
    json_part_ = k.json_part;
    below_ = k.below;
    whole_ = k.whole;
  }

  std::unique_ptr<Adapter> owned_;  // empty when lent
  const Adapter* held_;
  bool tree_ = false;
  NumberReader numbers_ = nullptr;
  RunLender runs_ = nullptr;
  Lender::Text texts_ = nullptr;
  Lender::Children kids_ = nullptr;
  CellHander cells_ = nullptr;
  RowShaper rows_ = nullptr;
  RowCellReader row_cell_ = nullptr;
  ColumnLender column_of_ = nullptr;
  FieldLender field_of_ = nullptr;
  JsonPart json_part_ = nullptr;
  BelowWalker below_ = nullptr;
  WholeForm whole_;
  std::span<const TaggedPart> parts_;  // the held composite's, by tag; it never moves them
  const Adapter* props_;  // answers `property` as the box does
};

// The wrapper that the open path puts around a source decoded from bytes: it
// forwards every operation except `metadata`, which answers "encoding" and
// "replaced" on the root itself. `metadata_keys` is forwarded: the two keys
// are answered but not listed.
class EncodingAdapter final : public Forwarding<EncodingAdapter> {
 public:
  EncodingAdapter(BoxedAdapter inner, std::string encoding, std::uint64_t replaced)
      : encoding_(std::move(encoding)), inner_(std::move(inner)), replaced_(replaced) {}

  const std::string& encoding() const { return encoding_; }
  std::uint64_t replaced() const { return replaced_; }
  const BoxedAdapter& inner() const { return inner_; }
  const BoxedAdapter& forwarded() const { return inner_; }
  bool forms_tree() const { return inner_.forms_tree(); }
  WholeForm whole_form() const { return inner_.whole_form(); }

  std::optional<Value> metadata(NodeId node, std::string_view key) const override;

 private:
  // Declared in this order so that `inner` is dropped before `encoding`.
  std::string encoding_;
  BoxedAdapter inner_;
  std::uint64_t replaced_;
};

// The stand-in a mount keeps for a source it could not open: only the root
// (id 0), no children, no names, every other operation at its provided answer.
class EmptyAdapter final : public AdapterBase<EmptyAdapter> {
 public:
  std::vector<NodeId> children(NodeId) const override { return {}; }
  AdapterText name(NodeId) const override { return {}; }
  std::optional<NodeId> parent(NodeId) const override { return std::nullopt; }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
};

// A reference-counted handle to one opened adapter of type A, itself an
// adapter whose 48 operations call A's operations unchanged (statically: A is
// a final class). Its virtual table is the handle table of A. The count is a
// plain counter: a handle and its copies stay on the thread that opened the
// source. A moved-from handle may only be destroyed or assigned.
template <class A>
class SharedAdapter final : public Forwarding<SharedAdapter<A>> {
 public:
  // A's children are the handle's: a tree kind stays one in the box the
  // handle makes, which the engine then walks without a set of nodes met.
  static constexpr bool kChildrenFormTree = adapter::children_form_tree<A>;

  // A new block holding an adapter built from the arguments; count 1.
  template <class... Args>
  static SharedAdapter make(Args&&... args) {
    return SharedAdapter(new Block{1, A(std::forward<Args>(args)...)});
  }

  SharedAdapter(const SharedAdapter& other) : block_(other.block_) {
    if (block_) ++block_->count;
  }
  SharedAdapter(SharedAdapter&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedAdapter& operator=(SharedAdapter other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedAdapter() override {
    if (block_ && --block_->count == 0) delete block_;
  }

  const A& adapter() const { return block_->adapter; }
  const A& forwarded() const { return block_->adapter; }
  std::size_t use_count() const { return block_ ? block_->count : 0; }
  // The type name that the held adapter type carries.
  static constexpr std::string_view type_name()
    requires requires { std::string_view(A::type_name); }
  {
    return A::type_name;
  }
  bool forms_tree() const
    requires requires(const A& a) { a.forms_tree(); }
  {
    return adapter().forms_tree();
  }
  std::optional<std::pair<std::uint64_t, bool>> default_number(NodeId node) const
    requires requires(const A& a) { a.default_number(NodeId{}); }
  {
    return adapter().default_number(node);
  }
  std::optional<std::string_view> lend_text(NodeId node) const
    requires requires(const A& a) { { a.lend_text(NodeId{}) } -> std::same_as<std::optional<std::string_view>>; }
  {
    return adapter().lend_text(node);
  }
  bool children_to(NodeId node, std::vector<NodeId>& out) const
    requires requires(const A& a, std::vector<NodeId>& v) { { a.children_to(NodeId{}, v) } -> std::same_as<bool>; }
  {
    return adapter().children_to(node, out);
  }
  bool child_runs(NodeId node, const ChildRuns& visit) const
    requires adapter::LendsChildRuns<A>
  {
    return adapter().child_runs(node, visit);
  }
  bool lends_child_runs() const
    requires requires(const A& a) { { a.lends_child_runs() } -> std::same_as<bool>; }
  {
    return adapter().lends_child_runs();
  }
  std::span<const TaggedPart> tagged_parts() const
    requires requires(const A& a) { { a.tagged_parts() } -> std::same_as<std::span<const TaggedPart>>; }
  {
    return adapter().tagged_parts();
  }
  std::optional<std::uint64_t> child_cells(NodeId node, std::span<const std::string> columns,
                                           const ChildCells& visit) const
    requires adapter::HandsChildCells<A>
  {
    return adapter().child_cells(node, columns, visit);
  }
  std::optional<adapter::RowColumns> row_columns(NodeId node) const
    requires adapter::LendsRowCells<A>
  {
    return adapter().row_columns(node);
  }
  std::optional<Value> row_cell(NodeId node, std::size_t column) const
    requires adapter::LendsRowCells<A>
  {
    return adapter().row_cell(node, column);
  }
  std::optional<std::size_t> lent_column(std::string_view name) const
    requires adapter::LendsFieldTexts<A>
  {
    return adapter().lent_column(name);
  }
  std::string_view lent_field(NodeId node, std::size_t column) const
    requires adapter::LendsFieldTexts<A>
  {
    return adapter().lent_field(node, column);
  }
  void own_texts(NodeId node, std::span<const NodeId> children, std::vector<std::string_view>& pieces) const
    requires adapter::WritesOwnText<A>
  {
    adapter().own_texts(node, children, pieces);
  }
  AdapterText member_name(NodeId node) const
    requires adapter::NamesMembers<A>
  {
    return adapter().member_name(node);
  }
  bool member_places(NodeId node, std::vector<std::uint32_t>& places) const
    requires adapter::PlacesMembers<A>
  {
    return adapter().member_places(node, places);
  }
  bool whole_properties(NodeId node, std::vector<Property>& out) const
    requires adapter::WidensProperties<A>
  {
    return adapter().whole_properties(node, out);
  }
  bool keyed_record(NodeId node) const
    requires adapter::KeysRecords<A>
  {
    return adapter().keyed_record(node);
  }
  bool markup_element(NodeId node) const
    requires adapter::ReadsMarkup<A>
  {
    return adapter().markup_element(node);
  }
  const json::JsonAdapter* json_part(NodeId node, NodeId& inner) const
    requires requires(const A& a, NodeId& i) { { a.json_part(NodeId{}, i) } -> std::same_as<const json::JsonAdapter*>; }
  {
    return adapter().json_part(node, inner);
  }
  bool below_runs(NodeId node, const BelowRuns& visit) const
    requires requires(const A& a, const BelowRuns& v) { { a.below_runs(NodeId{}, v) } -> std::same_as<bool>; }
  {
    return adapter().below_runs(node, visit);
  }
  // Pairs a copy of this handle with A's handle table.
  BoxedAdapter box() const { return BoxedAdapter::of(SharedAdapter(*this)); }

 private:
  struct Block {
    std::size_t count;
    A adapter;
  };
  explicit SharedAdapter(Block* block) : block_(block) {}

  Block* block_;
};

}  // namespace vesko
