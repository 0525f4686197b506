#pragma once
// The join record of one evaluation of a query with joined parts ("<=>",
// "<=>?"): the candidates of every join position, the first binding that
// admitted each node (its witness), and the candidate indexes; plus the
// reading of join conditions out of a joined part. Light on purpose: the
// step machinery includes it to search bindings for conditions that name
// joined nodes ("$$N").

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"

namespace vesko::steps {
struct CondScope;
}

namespace vesko::correlate {

// One entry per join position searched so far: the bound node, or none for
// an outer part left unbound. "$$N" reads entry N-1.
using Binding = std::vector<std::optional<NodeId>>;

// The candidates of one position filed by the keys of one property:
// places (indexes into the position's candidate list), ascending.
// Open addressing over seeded hashes of the key texts: keys come from the
// document, so no input can be made to collide on purpose. A short key and
// its first place sit in the slot itself, so the common lookup (a short key
// that one candidate has) reads one slot; a long key, or a key with more
// places, keeps them beside the slots.
class JoinIndex {
 public:
  std::vector<std::uint32_t> unkeyed;  // values without a key: always tried

  // What a key finds: its places, and whether every value filed under it
  // equals any value of the same key (then the key alone decides `=`).
  struct Filed {
    std::span<const std::uint32_t> places;
    bool exact = false;
  };

  explicit JoinIndex(std::size_t expected = 0);
  JoinIndex(const JoinIndex&) = delete;
  JoinIndex& operator=(const JoinIndex&) = delete;
  // The places filed under a key, none when no candidate has it.
  Filed find(std::string_view key) const;
  // Files a place under a key. Places come in ascending order; a place
  // filed twice under one key is kept once. `exact`: the value's key alone
  // decides its equality.
  void add(std::string_view key, std::uint32_t place, bool exact);
  std::size_t key_count() const { return count_; }

 private:
  static constexpr std::size_t kInline = 13;  // the longest key a slot holds
  static constexpr std::uint8_t kLong = 0xFF;
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t first = 0;  // the first place filed under the key
    std::uint32_t spill = 0;  // 1 + index into spills_; 0: the slot holds all
    std::uint8_t used = 0;
    std::uint8_t length = 0;  // of the key in `key`; kLong: in the spill
    bool exact = true;
    char key[kInline] = {};
  };
  static_assert(sizeof(Slot) == 32);
  struct Spill {
    std::string key;                    // a long key; empty for a short one
    std::vector<std::uint32_t> places;  // every place, the first included
  };
  bool holds(const Slot& s, std::string_view key, std::uint64_t hash) const;
  std::size_t locate(std::string_view key, std::uint64_t hash) const;
  void grow();
  std::vector<Slot> slots_;
  std::vector<Spill> spills_;
  std::size_t count_ = 0;
};

// The candidates to try at one position: the whole candidate list, or the
// places an index proposes, in candidate-list order.
struct CandidateList {
  std::span<const NodeId> all;
  std::span<const std::uint32_t> places;  // used when `by_place`
  bool by_place = false;
  std::vector<std::uint32_t> owned;  // places merged from several buckets

  // Every candidate listed holds the position's conditions: the index key
  // decided them, and the first is the witness without a test.
  bool decided = false;

  std::size_t size() const { return by_place ? places.size() : all.size(); }
  NodeId operator[](std::size_t i) const { return by_place ? all[places[i]] : all[i]; }
};

// The "$$N" references of a condition (anywhere in it), distinct, ascending.
using JoinRefs = std::vector<std::uint64_t>;

struct JoinState {
  std::vector<std::uint8_t> outer;                 // per position: 1 for "<=>?"
  std::vector<std::vector<NodeId>> candidates;     // per position, in the part's result order
  // Written while the search runs, only between condition tests, never
  // while one runs (a condition may search again over the same record).
  mutable std::unordered_map<NodeId, Binding> witnesses;
  // Per position, the indexes built so far by property name (usually one).
  mutable std::vector<std::vector<std::pair<std::string, std::shared_ptr<const JoinIndex>>>> indexes;
  mutable std::unordered_map<const Predicate*, JoinRefs> refs;

  std::size_t positions() const { return candidates.size(); }
  bool is_outer(std::size_t p) const { return p < outer.size() && outer[p] != 0; }
  // Keeps the first witness of a node.
  void record_witness(NodeId node, const Binding& binding) const { witnesses.try_emplace(node, binding); }
  const Binding* witness(NodeId node) const {
    auto it = witnesses.find(node);
    return it == witnesses.end() ? nullptr : &it->second;
  }
  const JoinRefs& refs_of(const Predicate& condition) const;
  // An index lives as long as the record, so the places read from it may
  // be held while the record lives.
  const JoinIndex* find_index(std::size_t p, std::string_view name) const {
    if (p >= indexes.size()) return nullptr;
    for (const auto& [n, index] : indexes[p]) {
      if (n == name) return index.get();
    }
    return nullptr;
  }
  // Keeps an index built first, should a nested evaluation have built one meanwhile.
  const JoinIndex* keep_index(std::size_t p, std::string_view name, std::shared_ptr<const JoinIndex> index) const {
    if (const JoinIndex* kept = find_index(p, name)) return kept;
    if (p >= indexes.size()) indexes.resize(p + 1);
    indexes[p].emplace_back(std::string(name), std::move(index));
    return indexes[p].back().second.get();
  }
};

// The innermost join the thread evaluates under, with the binding fixed by
// the search that runs a condition now (none outside such a test).
struct JoinFrame {
  const JoinState* state = nullptr;
  const Binding* fixed = nullptr;
  // The frame of a joined part evaluated on its own that reads no arrived
  // edge anywhere: its rows become candidate nodes, so nothing evaluated
  // for it needs the edges its rows arrived by.
  bool edgeless = false;
};
const JoinFrame* active_join();

// Pushes a frame for its lifetime.
class ActiveJoin {
 public:
  ActiveJoin(const JoinState* state, const Binding* fixed, bool edgeless = false);
  ~ActiveJoin();
  ActiveJoin(const ActiveJoin&) = delete;
  ActiveJoin& operator=(const ActiveJoin&) = delete;
};

// The join a step's conditions must search bindings for: the innermost
// frame, when it has positions and no fixed binding.
inline const JoinState* searching_join() {
  const JoinFrame* f = active_join();
  return f != nullptr && f->fixed == nullptr && f->state != nullptr && f->state->positions() > 0 ? f->state
                                                                                                  : nullptr;
}

// Whether the innermost frame is an edgeless part's.
inline bool in_edgeless_part() {
  const JoinFrame* f = active_join();
  return f != nullptr && f->edgeless;
}

// How deep joined evaluations nest on this thread now.
std::size_t& join_nesting();

// Whether a condition needs a driver row: it names a joined node ("$$N"),
// the served node ("_"), a register, the topic, "$ord", a capture, or starts
// a path at a mark.
bool is_join_condition(const Predicate& condition);

// A joined part ready for its own evaluation, with the join conditions
// taken out of the last step of each of its paths, paths in written order.
struct PreparedPart {
  Query query;
  std::vector<Predicate> conditions;
};
PreparedPart prepare_part(const Query& part);

// The first comparison under "&&" that the candidate index answers:
// "::name = _…" either way round.
struct IndexableEquality {
  std::string name;
  const Operand* candidate_side = nullptr;
  const Operand* row_side = nullptr;
  bool alone = false;  // the position's only condition is this comparison
};
std::optional<IndexableEquality> find_index_key(const Predicate& condition);

// The "$$N" references of a condition.
JoinRefs joined_refs(const Predicate& condition);

// Whether anything in the query, its joined parts and sub-queries included,
// reads the edges a row arrived by ("@-").
bool reads_arrived_edges(const Query& query);

// Searches, depth-first from position `binding.size()`, the first complete
// binding (part 1 slowest, candidates in order, an outer part's unbound
// choice after all its candidates) for which `test(depth)` holds at every
// depth; `test` is called with the binding filled up to that depth,
// starting with the depth on entry. `candidates(p)` lists what to try at
// position p; a candidate of a decided list binds without `test`. On success the binding holds the result; otherwise it is back
// at its length on entry. Iterative: the depth is the number of positions.
template <class Candidates, class Test>
bool search_bindings(const JoinState& state, Binding& binding, Candidates&& candidates, Test&& test);

// The first witness of a node under a run of a step's conditions: the search
// of every complete binding of the join positions, each condition decided
// as soon as the positions it names are bound and skipped when one of them
// is unbound. The witness is recorded in the join record.
template <class Doc>
bool bind_joined(const Doc& doc, NodeId node, std::span<const BracketPredicate> run, const steps::CondScope& scope,
                 const JoinState& state);

}  // namespace vesko::correlate
