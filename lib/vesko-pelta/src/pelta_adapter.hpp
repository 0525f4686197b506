#pragma once
// A native pelta document as an arbor: every block, inline, lemma and
// hypograph part is a node, numbered in pre-order.
//
// - `pelta_adapter.hpp` (this file): the node table and the adapter.
// - `build.cpp`: opening (parse, resolve, canonical checks) and the one
//   traversal that fills the table, then reference resolution.
// - `pelta_adapter.cpp`: the adapter operations and the locator.
//
// Texts live in one arena: a node's text is an offset and a length into it,
// so a construct's text is stored once however many constructs enclose it
// (a strophe that keeps an empty line is the one text stored apart). A
// subtree's ids are contiguous, so a node keeps the id past its last
// descendant instead of a child list.
//
// It may call the core (`adapter/`, `value/`) and `lib/pelta`.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "pelta/src/document.hpp"
#include "pelta/src/error.hpp"
#include "platform/mapped_array.hpp"

namespace vesko::pelta {

inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
// How deep the table builder follows blocks and inlines. The parser stops at
// 256 levels; a parsed level may add a part node on top, hence twice that.
inline constexpr std::uint32_t kMaxViewNesting = 512;

enum class PeltaNodeKind : std::uint8_t {
  Document, Para, Paragraph, Stichoi, Strophe, Stichos, Endo, Mono, Deixis, Diaphane, Verbatim, Englossis,
  Enmedia, Anaphor, Axioma, AxiomaRef, Anchor, Milestone, Lemma, Hypograph,
};
// "para" ...; empty for the document node.
std::string_view construct_name(PeltaNodeKind k);
// "block", "inline", "mono"; empty when the kind has no category.
std::string_view category(PeltaNodeKind k);

// A piece of one of the adapter's arenas; absent when `off` is kNoIndex.
struct Span {
  std::uint32_t off = kNoIndex;
  std::uint32_t len = 0;
  bool present() const { return off != kNoIndex; }
};

// What a node keeps of its sim's declaration.
struct SimFacts {
  std::uint32_t symbol = kNoIndex;  // in the name pool
  std::optional<std::string> short_desc, long_desc, keyword, form;
  bool autonym = false;
  std::optional<bool> bracket_matching;
};

enum class RefState : std::uint8_t { None, Unresolved, Resolved };

// The fields fewer nodes still carry: numbers, milestones, media, lemmas.
struct PeltaRare {
  std::uint64_t ord = 0;  // when has_ord
  Span scheme, value;     // in the strings arena
  Span lemma, hypograph;  // in the text arena
  bool has_ord = false;
};

// The fields few nodes carry: names and references, which a document dense
// with notes gives every other node. A reference's key is always the node's
// param.
struct PeltaExtra {
  Span onym, param;  // in the strings arena
  std::uint32_t genoses = kNoIndex;
  std::uint32_t target = kNoIndex;
  std::uint32_t label = kNoIndex;  // in the name pool
  std::uint32_t rare = kNoIndex;   // in the rare table
  RefState ref = RefState::None;
  bool may_dangle = false;
  // A note's deixis points here. Every target has an onym, so an extra.
  bool note_target = false;
};
static_assert(sizeof(PeltaExtra) <= 36);

// One resolved link seen from its target: the table is sorted by target, a
// target's referrers in their document order.
struct PeltaBacklink {
  std::uint32_t target = 0;
  std::uint32_t label = 0;  // in the name pool
  std::uint32_t referrer = 0;
};

// What nodes alike share: their kind, name and sim's facts, so a node keeps
// one index for the three.
struct PeltaDesign {
  std::uint32_t sim = kNoIndex;    // the name, in the name pool
  std::uint32_t facts = kNoIndex;  // a node made from a sim's declaration: its facts and symbol
  PeltaNodeKind kind = PeltaNodeKind::Document;
};

// Ids stay below the extras bit.
inline constexpr std::uint32_t kMaxNodes = 0x7FFFFFFFu;

// Five words a node: its design, its place among its siblings and whether it
// has extras share one. A design or place past its bits is kept in a side
// table and the node's bits say so.
struct PeltaNode {
  static constexpr std::uint32_t kDesignBits = 10, kPlaceBits = 21;
  static constexpr std::uint32_t kDesignsPacked = (1U << kDesignBits) - 1;  // this and above: apart
  static constexpr std::uint32_t kPlacesPacked = (1U << kPlaceBits) - 1;
  static constexpr std::uint32_t kHasExtra = 1U << 31;

  Span text;
  std::uint32_t parent = kNoIndex;
  std::uint32_t end = 0;  // one past the last descendant
  // The design (in the design table; the first is the document's), the
  // 1-based place among same-named siblings when there are two or more
  // (else 0), and kHasExtra.
  std::uint32_t packed = 0;

  bool has_extra() const { return (packed & kHasExtra) != 0; }
  std::uint32_t packed_design() const { return packed & kDesignsPacked; }
  std::uint32_t packed_place() const { return (packed >> kDesignBits) & kPlacesPacked; }
};
// A record per node: a few words, the rest in side tables.
static_assert(sizeof(PeltaNode) <= 20);

// Node ids by onym, the first node of each onym kept. The onyms stay where
// the nodes keep them (`key_of(id)`), so an entry is its id and hash.
class OnymIndex {
 public:
  template <class KeyOf>
  std::uint32_t find(std::string_view key, const KeyOf& key_of) const {
    if (slots_.empty()) return kNoIndex;
    const std::size_t h = hash(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.id == kNoIndex) return kNoIndex;
      if (s.hash == static_cast<std::uint32_t>(h) && key_of(s.id) == key) return s.id;
    }
  }
  template <class KeyOf>
  void add(std::uint32_t id, std::string_view key, const KeyOf& key_of) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    const std::size_t h = hash(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.id == kNoIndex) {
        s = Slot{id, static_cast<std::uint32_t>(h)};
        ++size_;
        return;
      }
      if (s.hash == static_cast<std::uint32_t>(h) && key_of(s.id) == key) return;
    }
  }

 private:
  struct Slot {
    std::uint32_t id = kNoIndex;
    std::uint32_t hash = 0;
  };
  static std::size_t hash(std::string_view s) {
    // Spread so the low bits that pick a slot are not the ones kept.
    return std::hash<std::string_view>{}(s) * 0x9E3779B97F4A7C15ull >> 16;
  }
  // The hashes kept are the low 32 bits, enough to place every entry again
  // while the table is below 2^32 slots.
  void grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.id == kNoIndex) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].id != kNoIndex) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

struct PeltaAdapterError {
  enum class Kind : std::uint8_t { NotADocument, Pelta };
  Kind kind = Kind::Pelta;
  Error error;
  std::string display() const;
};

class PeltaAdapter final : public AdapterBase<PeltaAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_pelta::PeltaAdapter";
  static constexpr bool kChildrenFormTree = true;

  // Parses the text as a document located in base_directory ("." when
  // empty), resolves its dialektos there, checks its canonical form and
  // builds the table. A message places what it quotes in `origin`, the
  // file the text was read from, or "<memory>.pld" in base_directory when
  // it came from none.
  static std::expected<PeltaAdapter, PeltaAdapterError> open(std::string_view text, std::string_view base_directory,
                                                             std::string_view origin = {});
  // The same over a text the caller owns and reads no more: the pages of
  // its parsed part go back to the system as the table grows, so the text
  // and the table are not both whole at once. The text reads as zeros
  // after.
  static std::expected<PeltaAdapter, PeltaAdapterError> open_read_through(std::string& text,
                                                                          std::string_view base_directory,
                                                                          std::string_view origin = {});
  // The same over a document already parsed (an importer's, say).
  // `text_hint` is the size the texts are reserved for (the source's size).
  static std::expected<PeltaAdapter, PeltaAdapterError> from_document(Document document,
                                                                     std::string_view base_directory,
                                                                     std::size_t text_hint = 0);

  std::size_t node_count() const { return nodes_.size(); }
  const PeltaNode* node(NodeId id) const { return id < nodes_.size() ? &nodes_[id] : nullptr; }
  std::string_view text_of(NodeId id) const;
  std::size_t arena_bytes() const { return text_.size(); }
  const std::string& dialektos() const { return dialektos_; }
  const std::optional<std::string>& dialektos_version() const { return dialektos_version_; }
  // "/" for the document node; "/para(onym)/paragraph[2]" below it.
  std::string locator(NodeId id) const;
  std::string node_path(NodeId id) const { return locator(id); }

  template <class F>
  void each_child(NodeId id, F&& f) const {
    if (id >= nodes_.size()) return;
    const std::uint32_t end = nodes_[id].end;
    for (std::uint32_t c = static_cast<std::uint32_t>(id) + 1; c < end; c = nodes_[c].end) {
      if (!f(NodeId{c})) return;
    }
  }

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  bool walks_for_references() const override { return true; }
  bool defines_references() const override { return true; }
  std::optional<Value> default_value(NodeId node) const override;
  // A construct's own text beside its children, for subtrees written whole:
  // a child's text is a piece of its parent's, so what lies between two
  // children's pieces is the parent's own. Empty where a child's text is
  // kept apart (a strophe composed after the flow).
  void own_texts(NodeId node, std::span<const NodeId> children, std::vector<std::string_view>& pieces) const;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::vector<Link> links(NodeId node) const override;
  std::vector<Link> backlinks(NodeId node) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> label) const override;
  // Counted from the table: a subtree's ids are one range.
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override;

 private:
  friend class TableBuilder;
  friend class StreamingBuild;
  // `owned`: the text's own bytes when they are read through, else null.
  static std::expected<PeltaAdapter, PeltaAdapterError> open_text(std::string_view text,
                                                                  std::string_view base_directory,
                                                                  std::string_view origin, char* owned);

  const PeltaExtra* extra(NodeId id) const;
  // An extra's rare fields, all absent when it has none.
  const PeltaRare& rare(const PeltaExtra& x) const {
    static const PeltaRare none;
    return x.rare == kNoIndex ? none : rares_[x.rare];
  }
  // `n` is one of the table's own records.
  std::uint32_t design_index(const PeltaNode& n) const {
    const std::uint32_t d = n.packed_design();
    return d < PeltaNode::kDesignsPacked ? d : apart(designs_apart_, n);
  }
  // The 1-based place among same-named siblings, or 0.
  std::uint32_t sibling(const PeltaNode& n) const {
    const std::uint32_t p = n.packed_place();
    return p < PeltaNode::kPlacesPacked ? p : apart(places_apart_, n);
  }
  std::uint32_t apart(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& table, const PeltaNode& n) const {
    const auto id = static_cast<std::uint32_t>(&n - nodes_.begin());
    const auto it = std::lower_bound(table.begin(), table.end(), std::pair<std::uint32_t, std::uint32_t>{id, 0});
    return it != table.end() && it->first == id ? it->second : 0;
  }
  const PeltaDesign& design(const PeltaNode& n) const { return designs_[design_index(n)]; }
  PeltaNodeKind kind(const PeltaNode& n) const { return design(n).kind; }
  std::uint32_t sim(const PeltaNode& n) const { return design(n).sim; }
  std::uint32_t facts(const PeltaNode& n) const { return design(n).facts; }
  std::string_view str(Span s) const;
  std::optional<std::string_view> opt_str(Span s) const;
  std::optional<std::string_view> opt_text(Span s) const;
  std::string_view pool(std::uint32_t i) const;
  // The node with this onym, the first in the document; kNoIndex when none.
  std::uint32_t by_onym(std::string_view onym) const {
    return onym_index_.find(onym, [this](std::uint32_t id) { return str(extra(id)->onym); });
  }
  std::string grammata(NodeId id) const;
  bool is_note_target(NodeId id) const {
    const PeltaExtra* x = extra(id);
    return x != nullptr && x->note_target;
  }

  platform::MappedArray<PeltaNode> nodes_;
  // Designs and places past a node's bits, by node id, in id order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> designs_apart_, places_apart_;
  std::vector<PeltaDesign> designs_;
  // The few nodes' fields, in the order of their nodes' ids. Mapped, as the
  // nodes: a document dense with notes has an extra every few nodes, and a
  // vector grown by doubling held a copy of them while it grew.
  platform::MappedArray<PeltaExtra, 1024> extras_;
  platform::MappedArray<std::uint32_t> extra_owners_;
  std::vector<PeltaRare> rares_;
  std::vector<char> text_;     // node texts
  std::vector<char> strings_;  // onyms, params, schemes, values
  std::vector<std::string> pool_;  // sim names, symbols, labels
  std::vector<std::vector<std::string>> genoses_;
  std::vector<SimFacts> facts_;
  std::string dialektos_;
  std::optional<std::string> dialektos_version_;
  OnymIndex onym_index_;
  std::vector<PeltaBacklink> backlinks_;
};

}  // namespace vesko::pelta
