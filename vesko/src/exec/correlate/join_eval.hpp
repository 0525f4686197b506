#pragma once
// The evaluation of a query with joined parts: each part once, the driver's
// rows, the driver's own stages, the binding of every row to the parts
// (first witness, inner parts drop unmatched rows), then the other stages.
// Included at the end of correlate.hpp, where the evaluator is complete.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "exec/correlate/join.hpp"
#include "exec/correlate/join_search.hpp"
#include "exec/operand/capsa_scope.hpp"
#include "value/index_key.hpp"

namespace vesko::correlate {

namespace join_detail {

// "_::name": the row's own property, read without a scope.
inline const Projection* served_property(const Operand& side) {
  const auto* outer = std::get_if<Operand::Outer>(&side.form);
  if (outer == nullptr) return nullptr;
  const auto* path = std::get_if<Operand::Path>(&outer->operand->form);
  if (path == nullptr) return nullptr;
  const Branch& b = path->branch;
  if (!std::holds_alternative<PathStart::Relative>(b.start.form) || !b.elements.empty() || !b.projection) {
    return nullptr;
  }
  return &*b.projection;
}

// Whether two values of this one's key always hold `=` with it: numbers
// (keyed by their exact value) but NaN, truth values, and texts that do not
// read as numbers (their key is the text). Null is left to the condition: a
// missing property reads as Null here.
inline bool key_decides(const Value& v, std::string_view key) {
  switch (v.kind()) {
    case ValueKind::Int: return true;
    case ValueKind::Float: return !std::isnan(v.float_value());
    case ValueKind::Bool: return true;
    case ValueKind::Text: return key.starts_with("s:");
    default: return false;
  }
}

// The index of one position by one property, built over every candidate.
template <class Doc>
std::shared_ptr<const JoinIndex> build_index(const Doc& doc, const std::vector<NodeId>& candidates,
                                             const Operand& candidate_side) {
  auto index = std::make_shared<JoinIndex>(candidates.size());
  const auto& path = std::get<Operand::Path>(candidate_side.form).branch;
  std::string key;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Value v = steps::node_property(doc, candidates[i], *path.projection);
    key.clear();
    const auto place = static_cast<std::uint32_t>(i);
    if (!value::append_index_key(v, key)) {
      index->unkeyed.push_back(place);
      continue;
    }
    index->add(key, place, key_decides(v, key));
  }
  return index;
}

}  // namespace join_detail

// The candidates of position p worth trying for a row: narrowed by the
// index of the first condition that compares a property of the candidate
// with the row's ("::x = _::x"), else all of them.
// The first indexable condition of a position's conditions, if any: it
// alone decides the index, even when it falls back to every candidate.
inline std::optional<IndexableEquality> first_indexable(const std::vector<Predicate>& conditions) {
  for (const Predicate& c : conditions) {
    if (auto eq = find_index_key(c)) {
      eq->alone = conditions.size() == 1 && std::holds_alternative<Predicate::Compare>(c.form);
      return eq;
    }
  }
  return std::nullopt;
}

template <class Doc, class RowScope>
CandidateList join_candidates(const Doc& doc, NodeId row_node, const RowScope& row_side_scope,
                              const std::optional<IndexableEquality>& eq, std::size_t p, const JoinState& state) {
  CandidateList list;
  list.all = state.candidates[p];
  if (!eq || state.candidates[p].empty()) return list;
  // The row's keys first: a value without a key means every candidate.
  Value single;
  std::string single_key;
  std::vector<Value> many;
  std::vector<std::string> many_keys;
  std::span<const std::string> row_keys;
  const Projection* own = join_detail::served_property(*eq->row_side);
  if (own != nullptr) {
    single = steps::node_property(doc, row_node, *own);
    if (!value::append_index_key(single, single_key)) return list;
    row_keys = {&single_key, 1};
  } else {
    // May run a nested query, and so this very function: nothing shared is held.
    operand::eval_operand(doc, row_node, *eq->row_side, row_side_scope(), many);
    many_keys.resize(many.size());
    for (std::size_t i = 0; i < many.size(); ++i) {
      if (!value::append_index_key(many[i], many_keys[i])) return list;
    }
    row_keys = many_keys;
  }
  const JoinIndex* index = state.find_index(p, eq->name);
  if (index == nullptr) {
    // Built with no lookup held: reading candidates may run a nested query.
    index = state.keep_index(p, eq->name, join_detail::build_index(doc, state.candidates[p], *eq->candidate_side));
  }
  list.by_place = true;
  JoinIndex::Filed only;
  std::size_t found = 0;
  for (const std::string& k : row_keys) {
    if (JoinIndex::Filed filed = index->find(k); !filed.places.empty()) {
      only = filed;
      ++found;
    }
  }
  if (index->unkeyed.empty() && found <= 1 && row_keys.size() <= 1) {
    list.places = only.places;
    // The row's one value and every candidate filed with it are equal by
    // their key: the comparison, the position's only condition, holds.
    list.decided = eq->alone && own != nullptr && only.exact && !only.places.empty() &&
                   join_detail::key_decides(single, single_key);
    return list;
  }
  list.owned = index->unkeyed;
  for (const std::string& k : row_keys) {
    const JoinIndex::Filed filed = index->find(k);
    list.owned.insert(list.owned.end(), filed.places.begin(), filed.places.end());
  }
  std::sort(list.owned.begin(), list.owned.end());
  list.owned.erase(std::unique(list.owned.begin(), list.owned.end()), list.owned.end());
  list.places = list.owned;
  return list;
}

// Binds each row to the joined parts, keeping the rows that bind, in order.
template <class Doc>
void bind_rows(std::vector<CapsaItem>& rows, const Doc& doc, const std::vector<std::vector<Predicate>>& conditions,
               const JoinState& state, std::size_t base) {
  Binding binding;
  binding.reserve(state.positions());
  std::vector<std::optional<IndexableEquality>> indexable;
  indexable.reserve(conditions.size());
  for (const auto& c : conditions) indexable.push_back(first_indexable(c));
  // Rows that hold nothing beside their node and topic, bound to a node of
  // one joined part, share one block of parts per node bound (copies share
  // it until one is written): a million rows bound to a hundred thousand
  // nodes hold a hundred thousand bindings. They are given it once every
  // row is bound, by node, so each block is made once and met in turn.
  std::vector<std::pair<NodeId, std::size_t>> bound_to;  // the node, the row's place among those kept
  bound_to.reserve(rows.size());                         // at most one a row, and never copied growing
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    CapsaItem& row = rows[i];
    bool bound = false;
    {
      // A condition reads the candidate through relative paths and the row
      // through "_", its registers, topic, captures and marks. Made at the
      // first condition that runs: a row decided by the index needs none.
      std::optional<operand::CapsaScope> row_scope;
      steps::CondScope candidate;
      const auto scope = [&]() -> const steps::CondScope& {
        if (!row_scope) {
          row_scope.emplace(row, i + 1);
          candidate = row_scope->scope;
          candidate.node.reset();
          candidate.outer = &row_scope->scope;
          candidate.members = {};
          candidate.capsa = nullptr;
          candidate.context = nullptr;
        }
        return candidate;
      };
      binding.assign(base, std::nullopt);
      const ActiveJoin fixed(&state, &binding);
      const auto candidates = [&](std::size_t p) {
        return join_candidates(doc, row.node, scope, indexable[p - base], p, state);
      };
      const auto test = [&](std::size_t len) {
        if (len <= base) return true;
        const std::optional<NodeId>& entry = binding[len - 1];
        if (!entry) return true;  // an outer part left unbound tests nothing
        for (const Predicate& c : conditions[len - 1 - base]) {
          if (!operand::eval_predicate(doc, *entry, c, scope())) return false;
        }
        return true;
      };
      bound = search_bindings(state, binding, candidates, test);
    }
    if (!bound) continue;
    // The row carries its binding; no later reader of this evaluation asks
    // the witness table for a bound row's node, so it is not filed there.
    if (binding.size() == 1 && binding.front() && !row.holds_rare()) {
      bound_to.emplace_back(*binding.front(), kept);
    } else {
      row.set_joined(binding);
    }
    if (i != kept) rows[kept] = std::move(row);
    ++kept;
  }
  rows.resize(kept);
  // The indexes served the search, and no list read from them is held now:
  // their room goes to the blocks made next. A later reader (a stage's
  // condition naming a joined part) builds one again.
  state.indexes.clear();
  std::sort(bound_to.begin(), bound_to.end());
  CapsaItem holder;
  for (std::size_t at = 0; at < bound_to.size(); ++at) {
    if (at == 0 || bound_to[at].first != bound_to[at - 1].first) {
      holder = CapsaItem{};
      holder.set_joined(Binding{bound_to[at].first});
    }
    CapsaItem& row = rows[bound_to[at].second];
    CapsaItem shared = holder;
    shared.node = row.node;
    shared.topic = std::move(row.topic);
    shared.nodes = std::move(row.nodes);
    row = std::move(shared);
  }
}

// `A <=> B[::k = _::j] @| count`: a row of A is kept when its `j` equals
// the `k` of some node of B, so where B's keys are few plain values the
// count is that of A's rows whose `j` equals one of them, which the source
// counts through its index without a row bound. None for any other shape,
// or where the source declines.
// A group's arity is 16 bits; the source writes a long list of keys as one.
inline constexpr std::size_t kCountedKeys = 65534;

template <class Doc>
std::optional<std::uint64_t> joined_count(const Query& query, const Doc& doc, NodeId served,
                                          const CapsaItem* enclosing, const JoinState& state,
                                          const std::vector<std::vector<Predicate>>& conditions, std::size_t base) {
  if (enclosing != nullptr || base != 0 || join_nesting() != 1 || query.joins.size() != 1 ||
      query.joins.front().outer || query.stages_before_join != 0 || query.branches.size() != 1 ||
      query.pipeline.size() != 1 || conditions.size() != 1 || conditions.front().size() != 1 ||
      state.candidates.size() != 1 || !state.witnesses.empty())
    return std::nullopt;
  const auto* agg = std::get_if<Command::Aggregate>(&query.pipeline.front().stage);
  if (agg == nullptr || agg->call.name != "count" || !agg->call.operands.empty()) return std::nullopt;
  const std::optional<IndexableEquality> eq = first_indexable(conditions.front());
  if (!eq || !eq->alone) return std::nullopt;
  const Projection* own = join_detail::served_property(*eq->row_side);
  if (own == nullptr || own->kind != ProjectionKind::Property || !own->key) return std::nullopt;
  const auto* side = std::get_if<Operand::Path>(&eq->candidate_side->form);
  if (side == nullptr || !side->branch.projection) return std::nullopt;
  const std::vector<NodeId>& candidates = state.candidates.front();
  if (candidates.empty()) return std::nullopt;
  // Each distinct key once; a value that is no plain number or text (a
  // null, a list) is left to the general road, as is a NaN, equal to nothing.
  std::vector<Value> keys;
  std::unordered_set<std::string> seen;
  // Room for the keys most lists hold, without one bucket a candidate of a long list.
  seen.reserve(std::min<std::size_t>(candidates.size(), std::size_t{1} << 18));
  std::string tag;
  for (NodeId c : candidates) {
    Value v = steps::node_property(doc, c, *side->branch.projection);
    if (!v.is_text() && !v.is_int() && !v.is_float()) return std::nullopt;
    if (v.is_float() && std::isnan(v.float_value())) return std::nullopt;
    tag.assign(1, static_cast<char>(v.kind()));
    if (v.is_text()) {
      tag += v.text();
    } else if (!value::append_index_key(v, tag)) {
      return std::nullopt;
    }
    if (!seen.insert(tag).second) continue;
    keys.push_back(std::move(v));
  }
  // Past a group's arity the keys are offered a group at a time and the
  // counts summed: only where no row equals two keys (integers, or texts no
  // comparison reads as a number), so that the groups count apart.
  if (keys.size() > kCountedKeys &&
      !std::all_of(keys.begin(), keys.end(), [](const Value& k) { return k.is_int(); }) &&
      !std::all_of(keys.begin(), keys.end(), [](const Value& k) { return k.is_text() && !value::as_number(k); }))
    return std::nullopt;
  std::uint64_t total = 0;
  std::vector<StepFilter> extra;
  for (std::size_t from = 0; from < keys.size(); from += kCountedKeys) {
    const std::size_t n = std::min(kCountedKeys, keys.size() - from);
    extra.clear();
    extra.reserve(n + 1);
    if (n > 1) {
      StepFilter either;
      either.kind = 14;
      either.arity = static_cast<std::uint16_t>(n);
      extra.push_back(either);
    }
    for (std::size_t k = from; k < from + n; ++k) {
      StepFilter f;
      f.kind = 0;
      f.property = *own->key;
      f.value = &keys[k];
      extra.push_back(f);
    }
    const std::optional<std::uint64_t> counted = source_count(query.branches.front(), doc, served, extra);
    if (!counted) return std::nullopt;
    total += *counted;
  }
  return total;
}

inline constexpr std::size_t kJoinNestingLimit = 64;
inline constexpr std::string_view kJoinNestingMessage =
    "joined parts and sub-queries nest deeper than 64 levels; flatten the query";

template <class Doc>
EvalResult evaluate_joined(const Query& query, const Doc& doc, NodeId served, const CapsaItem* enclosing) {
  struct Depth {
    Depth() { ++join_nesting(); }
    ~Depth() { --join_nesting(); }
  } depth;
  if (join_nesting() > kJoinNestingLimit) {
    run::note_diagnostic(std::string(kJoinNestingMessage));
    return EvalResult{{}, result_kind(query)};
  }
  JoinState state;
  // A query nested in a joined one numbers its parts after the enclosing ones.
  if (const JoinFrame* f = active_join(); f != nullptr && f->state != nullptr && enclosing != nullptr) {
    state.outer = f->state->outer;
    state.outer.resize(f->state->positions(), 0);
    state.candidates = f->state->candidates;
  }
  const std::size_t base = state.positions();
  std::vector<std::vector<Predicate>> conditions;
  conditions.reserve(query.joins.size());
  {
    // Each part on its own: it sees no position of this query or around it.
    // Its rows become its candidate nodes, so unless it reads "@-" they are
    // made without the edges they arrived by.
    const JoinState none;
    for (const Query& part : query.joins) {
      const ActiveJoin fresh(&none, nullptr, !reads_arrived_edges(part));
      PreparedPart prepared = prepare_part(part);
      EvalResult evaluated = evaluate(prepared.query, doc, served, nullptr);
      ResultList list = rows_to_result(std::move(evaluated.rows), evaluated.kind, doc);
      if (auto* nodes = std::get_if<ResultList::Nodes>(&list.form)) {
        state.candidates.push_back(std::move(nodes->ids));
      } else {
        state.candidates.emplace_back();  // values are no nodes to bind
      }
      state.outer.push_back(part.outer ? 1 : 0);
      conditions.push_back(std::move(prepared.conditions));
    }
  }
  if (auto count = joined_count(query, doc, served, enclosing, state, conditions, base)) {
    std::vector<CapsaItem> rows;
    rows.push_back(count_row(doc, *count));
    return EvalResult{std::move(rows), ResultKind::Values};
  }
  const ActiveJoin frame(&state, nullptr);
  // The rows of a query evaluated on its own, not inside another, keep the
  // edges they arrived by only when something in it reads them.
  const bool with_edges = enclosing != nullptr || join_nesting() > 1 || reads_arrived_edges(query);
  std::vector<CapsaItem> rows = eval_path_rows(query.branches, doc, served, enclosing, with_edges);
  if (!state.witnesses.empty()) {
    for (CapsaItem& row : rows) {
      if (const Binding* w = state.witness(row.node)) row.set_joined(*w);
    }
  }
  const std::size_t k = std::min<std::uint64_t>(query.pipeline.size(), query.stages_before_join);
  const std::span<const Command> stages(query.pipeline);
  commands::run_pipeline(stages.subspan(0, k), 0, enclosing == nullptr, rows, doc);
  bind_rows(rows, doc, conditions, state, base);
  commands::run_pipeline(stages.subspan(k), static_cast<std::uint32_t>(k), enclosing == nullptr, rows, doc);
  return EvalResult{std::move(rows), result_kind(query)};
}

}  // namespace vesko::correlate
