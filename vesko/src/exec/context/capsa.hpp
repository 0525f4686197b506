#pragma once
// The capsa: one result of a query, the unit that flows through a pipeline.
//
// Result rows cost what they carry. A capsa holds its node, topic and origins
// inline; registers, members, captures, marks, joined parts and edges are each
// a `SparseList` in one `CapsaRare` block behind one pointer, null while every
// part is empty and shared between copies until one writes (emptying drops the
// storage, so an empty part is an absent one), and a node list without parts
// holds no parts list. `CapsaItem::derive` makes a capsa from another's
// registers, captures, marks, bound nodes and edges.
//
// The module `context/` holds this record and: node lists and node indexes,
// with the one-inline `SmallList` of node references and edges
// (`node_list.hpp`, `node_index.hpp`); the labels of hops, literals or texts
// interned once for the process (`edge_label.hpp`: `EdgeLabel`); a stage's kept
// input (`stream_view.hpp`: `StreamView`, its index by node and the "@*" lists,
// each built on first use); the sparse lists of a capsa's parts, shared between
// copies until one is written (`sparse_list.hpp`); the member capsae of a group
// or window capsa, a run of one shared list copied only when written, so
// overlapping windows store each capsa once (`run_list.hpp`).
//
// It may call `exec/identity/`, `exec/register/`, `adapter/` and `value/`.

#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "exec/identity/identity.hpp"
#include "exec/context/edge_label.hpp"
#include "exec/context/node_list.hpp"
#include "exec/context/run_list.hpp"
#include "exec/context/sparse_list.hpp"
#include "exec/register/register.hpp"
#include "value/value.hpp"

namespace vesko {

// A labelled hop by which a path reached a capsa's node: the node it left
// (with the part number current then) and the node it reached, the link's
// two ends as the hop read them, so a pipeline stage asks a link's
// properties of the same pair a step condition does.
struct ArrivedEdge {
  EdgeLabel label;
  NodeRef at;
  NodeId to = 0;
  friend bool operator==(const ArrivedEdge&, const ArrivedEdge&) = default;
};

// The edges of a row: mostly one, held inline.
using ArrivedEdges = SmallList<ArrivedEdge>;

struct CapsaItem;

// The parts of a capsa that a capsa derived from it carries over, borrowed:
// registers, captures, named captures, marks, bound nodes and edges. A
// missing part is an empty one.
struct CapsaParts {
  const std::vector<registers::Register>* registers = nullptr;
  const std::vector<std::string>* captures = nullptr;
  const std::vector<std::pair<std::string, std::string>>* named_captures = nullptr;
  const std::vector<identity::Mark>* marks = nullptr;
  const std::vector<std::optional<NodeId>>* joined = nullptr;
  const ArrivedEdges* edges = nullptr;
  // The capsa these parts are, when they are one capsa's: a derived capsa
  // then shares its storage instead of copying it.
  const CapsaItem* whole = nullptr;
};

// Whether a group or window capsa's topic, the list of its members' values,
// is still to be made: the capsa holds a Null in its place meanwhile. A
// pipeline leaves it so only between stages that read no topic, and makes
// it before any other stage and when the pipeline ends. `Read`: the topic
// is the content of the node the last register holds unmade (a push of one
// node's reading), left so while the stages after it only move, count or
// recall the capsae. `Listed`: the topic is the list of the contents of the
// nodes the capsa's held list notes ('@($_)'), left so on the same terms.
enum class MemberTopic : std::uint8_t { Made, Group, Window, Read, Listed };

// A list a stage made of nodes' readings ('@($_)'), with the node each item
// is the reading of (none for an item that is a value): '| xml' writes such
// an item as its node was read while the topic is still that very list. The
// list is Null while it is still to be made (MemberTopic::Listed).
struct HeldList {
  Value list;
  std::vector<std::optional<NodeId>> nodes;
};

// The parts of a capsa that most rows never fill. Each list keeps its own
// storage shared between copies until it is written (the members a run of
// one shared list).
struct CapsaRare {
  SparseList<registers::Register> registers;  // filing order
  RunList<CapsaItem> members;                 // of a group or window capsa
  MemberTopic member_topic = MemberTopic::Made;
  SparseList<std::string> captures;
  SparseList<std::pair<std::string, std::string>> named_captures;
  SparseList<identity::Mark> marks;
  SparseList<std::optional<NodeId>> joined;  // one per joined part
  ArrivedEdges edges;
  // The capsa stands on no node: a shift found nothing to move into its
  // place, so its topic is Null and what reads its node reads nothing.
  bool vacant = false;
  std::shared_ptr<const HeldList> held;

  bool empty() const;
};

// What a row uses is what it holds: its node, its topic and the topic's
// origins inline; every other part behind one pointer, null while they are
// all empty, the block shared between copies until one of them writes. A
// row of a plain path costs a node reference and little more. The parts are
// read through the accessors (an absent block reads as empty parts) and
// written through edit_rare() or the setters; a setter that leaves every
// part empty lets the block go, so an emptied part is an absent one.
struct CapsaItem {
  NodeId node = 0;
  std::optional<Value> topic;  // absent: the capsa stands for its node only
  NodeList nodes;              // origins of the topic; empty without a read

  CapsaItem() = default;
  CapsaItem(const CapsaItem& other);
  CapsaItem(CapsaItem&& other) noexcept;
  CapsaItem& operator=(const CapsaItem& other);
  CapsaItem& operator=(CapsaItem&& other) noexcept;
  ~CapsaItem();

  const SparseList<registers::Register>& registers() const { return rare().registers; }
  const RunList<CapsaItem>& members() const { return rare().members; }
  const SparseList<std::string>& captures() const { return rare().captures; }
  const SparseList<std::pair<std::string, std::string>>& named_captures() const { return rare().named_captures; }
  const SparseList<identity::Mark>& marks() const { return rare().marks; }
  const SparseList<std::optional<NodeId>>& joined() const { return rare().joined; }
  const ArrivedEdges& edges() const { return rare().edges; }
  // Whether the topic is still to be made from the members (MemberTopic).
  bool member_topic_pending() const { return rare_ != nullptr && rare_->parts.member_topic != MemberTopic::Made; }
  // Whether the topic is the content of the node its last register holds
  // unmade (MemberTopic::Read).
  bool read_topic_pending() const { return rare_ != nullptr && rare_->parts.member_topic == MemberTopic::Read; }
  // Whether the topic is the list of its held nodes' contents, unmade
  // (MemberTopic::Listed).
  bool listed_topic_pending() const { return rare_ != nullptr && rare_->parts.member_topic == MemberTopic::Listed; }
  // The topic now set is the capsa's own: none is to be made any more.
  void settle_member_topic() {
    if (member_topic_pending()) edit_rare().member_topic = MemberTopic::Made;
  }

  // The parts, read: a shared empty block when there are none.
  const CapsaRare& rare() const;
  // The parts for writing: the block made on first use and unshared first.
  CapsaRare& edit_rare();
  // Whether a block is held (never when every part is empty after a setter
  // or settle()).
  bool holds_rare() const { return rare_ != nullptr; }
  // Whether both capsae read the same block.
  bool shares_rare_with(const CapsaItem& other) const { return rare_ != nullptr && rare_ == other.rare_; }
  // Whether a block is held that no other capsa shares.
  bool holds_rare_alone() const { return rare_ != nullptr && rare_->refs.load(std::memory_order_acquire) == 1; }
  // Lets the block go when every part is empty.
  void settle();
  // When the block is held alone: its parts move to a fresh block and the
  // old one, emptied, goes to `keeper`, to be let go when the keeper is.
  void renew_rare(CapsaItem& keeper) {
    if (!holds_rare_alone()) return;
    Block* fresh = new Block{std::move(rare_->parts)};
    keeper.release();
    keeper.rare_ = std::exchange(rare_, fresh);
  }

  // Each part replaced; an empty value makes no block.
  template <class V>
  void set_registers(V&& v) { set_part(&CapsaRare::registers, std::forward<V>(v)); }
  template <class V>
  void set_members(V&& v) { set_part(&CapsaRare::members, std::forward<V>(v)); }
  template <class V>
  void set_captures(V&& v) { set_part(&CapsaRare::captures, std::forward<V>(v)); }
  template <class V>
  void set_named_captures(V&& v) { set_part(&CapsaRare::named_captures, std::forward<V>(v)); }
  template <class V>
  void set_marks(V&& v) { set_part(&CapsaRare::marks, std::forward<V>(v)); }
  template <class V>
  void set_joined(V&& v) { set_part(&CapsaRare::joined, std::forward<V>(v)); }
  template <class V>
  void set_edges(V&& v) { set_part(&CapsaRare::edges, std::forward<V>(v)); }
  void clear_members() {
    if (rare_ != nullptr && !rare_->parts.members.empty()) set_members(RunList<CapsaItem>());
  }
  // Whether the capsa stands on no node (CapsaRare::vacant).
  bool vacant() const { return rare_ != nullptr && rare_->parts.vacant; }
  void set_vacant(bool vacant) {
    if (vacant == this->vacant()) return;
    edit_rare().vacant = vacant;
    if (!vacant) settle();
  }
  // The capsa stands on `at` now, its topic still to be read from it.
  void stand_on(NodeId at, NodeList origins) {
    node = at;
    topic.reset();
    nodes = std::move(origins);
    set_vacant(false);
  }

  // A capsa standing on `node` with that topic and origins and the parent's
  // carried-over parts; no members.
  static CapsaItem derive(const CapsaParts& parent, NodeId node, std::optional<Value> topic, NodeList nodes);
  CapsaParts parts() const {
    const CapsaRare& r = rare();
    return CapsaParts{&r.registers.view(), &r.captures.view(), &r.named_captures.view(),
                      &r.marks.view(),     &r.joined.view(),   &r.edges, this};
  }
  // The topic (Null without one) and its origins; the rest is released.
  static std::pair<Value, NodeList> into_topic_and_sources(CapsaItem&& c) {
    return {c.topic ? std::move(*c.topic) : Value::null(), std::move(c.nodes)};
  }

 private:
  struct Block {
    CapsaRare parts;
    std::atomic<std::size_t> refs{1};
  };

  template <class Part, class V>
  void set_part(Part CapsaRare::*part, V&& v) {
    const bool empty = std::empty(v);
    if (empty && rare_ == nullptr) return;
    edit_rare().*part = std::forward<V>(v);
    if (empty) settle();
  }
  void release() noexcept;

  Block* rare_ = nullptr;
};

inline bool CapsaRare::empty() const {
  return registers.empty() && members.empty() && captures.empty() && named_captures.empty() && marks.empty() &&
         joined.empty() && edges.empty() && !vacant && !held;
}

inline CapsaItem::CapsaItem(const CapsaItem& other)
    : node(other.node), topic(other.topic), nodes(other.nodes), rare_(other.rare_) {
  if (rare_ != nullptr) rare_->refs.fetch_add(1, std::memory_order_relaxed);
}
inline CapsaItem::CapsaItem(CapsaItem&& other) noexcept
    : node(other.node), topic(std::move(other.topic)), nodes(std::move(other.nodes)),
      rare_(std::exchange(other.rare_, nullptr)) {}
inline CapsaItem& CapsaItem::operator=(const CapsaItem& other) {
  if (this == &other) return *this;
  node = other.node;
  topic = other.topic;
  nodes = other.nodes;
  if (other.rare_ != nullptr) other.rare_->refs.fetch_add(1, std::memory_order_relaxed);
  release();
  rare_ = other.rare_;
  return *this;
}
inline CapsaItem& CapsaItem::operator=(CapsaItem&& other) noexcept {
  if (this == &other) return *this;
  node = other.node;
  topic = std::move(other.topic);
  nodes = std::move(other.nodes);
  release();
  rare_ = std::exchange(other.rare_, nullptr);
  return *this;
}
inline CapsaItem::~CapsaItem() { release(); }

inline void CapsaItem::release() noexcept {
  if (rare_ != nullptr && rare_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rare_;
  rare_ = nullptr;
}

inline const CapsaRare& CapsaItem::rare() const {
  static const CapsaRare none;
  return rare_ != nullptr ? rare_->parts : none;
}

inline CapsaRare& CapsaItem::edit_rare() {
  if (rare_ == nullptr) {
    rare_ = new Block{};
  } else if (rare_->refs.load(std::memory_order_acquire) > 1) {
    Block* own = new Block{rare_->parts};
    release();
    rare_ = own;
  }
  return rare_->parts;
}

inline void CapsaItem::settle() {
  if (rare_ != nullptr && rare_->parts.empty()) release();
}

inline CapsaItem CapsaItem::derive(const CapsaParts& parent, NodeId node, std::optional<Value> topic,
                                   NodeList nodes) {
  CapsaItem c;
  c.node = node;
  c.topic = std::move(topic);
  c.nodes = std::move(nodes);
  if (parent.whole != nullptr) {
    // The parent's block as it is when it has no members to leave behind.
    if (parent.whole->rare_ == nullptr) return c;
    if (parent.whole->rare_->parts.members.empty() && !parent.whole->rare_->parts.vacant &&
        parent.whole->rare_->parts.member_topic == MemberTopic::Made) {
      c.rare_ = parent.whole->rare_;
      c.rare_->refs.fetch_add(1, std::memory_order_relaxed);
      return c;
    }
    const CapsaRare& from = parent.whole->rare();
    c.set_registers(from.registers);
    c.set_captures(from.captures);
    c.set_named_captures(from.named_captures);
    c.set_marks(from.marks);
    c.set_joined(from.joined);
    c.set_edges(from.edges);
    return c;
  }
  if (parent.registers != nullptr) c.set_registers(*parent.registers);
  if (parent.captures != nullptr) c.set_captures(*parent.captures);
  if (parent.named_captures != nullptr) c.set_named_captures(*parent.named_captures);
  if (parent.marks != nullptr) c.set_marks(*parent.marks);
  if (parent.joined != nullptr) c.set_joined(*parent.joined);
  if (parent.edges != nullptr) c.set_edges(*parent.edges);
  return c;
}

// Rows move, never copy, when a vector of them grows.
static_assert(std::is_nothrow_move_constructible_v<CapsaItem>);

}  // namespace vesko
