#pragma once
// The binding searches over the join positions (declared in join.hpp):
// written here, after the operand evaluator, because they decide conditions.

#include <algorithm>
#include <vector>

#include "exec/correlate/join.hpp"
#include "exec/operand/operand.hpp"
#include "exec/steps/steps.hpp"

namespace vesko::correlate {

template <class Candidates, class Test>
bool search_bindings(const JoinState& state, Binding& binding, Candidates&& candidates, Test&& test) {
  const std::size_t from = binding.size();
  const std::size_t to = state.positions();
  if (!test(from)) return false;
  if (from >= to) return true;
  if (to - from == 1) {
    // One position, the common join: no stack of levels.
    const CandidateList list = candidates(from);
    for (std::size_t i = 0; i < list.size(); ++i) {
      binding.push_back(list[i]);
      if (list.decided || test(to)) return true;
      binding.pop_back();
    }
    if (!state.is_outer(from)) return false;
    binding.emplace_back();
    if (test(to)) return true;
    binding.pop_back();
    return false;
  }
  struct Level {
    CandidateList list;
    std::size_t next = 0;
    bool unbound_tried = false;
  };
  std::vector<Level> levels;
  levels.reserve(to - from);
  levels.push_back(Level{candidates(from)});
  while (!levels.empty()) {
    const std::size_t p = from + levels.size() - 1;  // the binding holds p entries here
    Level& level = levels.back();
    bool deeper = false;
    for (;;) {
      std::optional<NodeId> choice;
      if (level.next < level.list.size()) {
        choice = level.list[level.next++];
      } else if (!level.unbound_tried && state.is_outer(p)) {
        // An outer part stays unbound only after every candidate failed.
        level.unbound_tried = true;
      } else {
        break;
      }
      binding.push_back(choice);
      // A decided list's candidates hold the position's conditions.
      if (!(choice && level.list.decided) && !test(p + 1)) {
        binding.pop_back();
        continue;
      }
      if (p + 1 == to) return true;
      deeper = true;
      break;
    }
    if (deeper) {
      levels.push_back(Level{candidates(p + 1)});
      continue;
    }
    levels.pop_back();
    if (!levels.empty()) binding.pop_back();
  }
  return false;
}

template <class Doc>
bool bind_joined(const Doc& doc, NodeId node, std::span<const BracketPredicate> run, const steps::CondScope& scope,
                 const JoinState& state) {
  const std::size_t positions = state.positions();
  struct Cond {
    const Predicate* predicate;
    const JoinRefs* refs;
    std::size_t depth;  // decided once the binding is this long
  };
  std::vector<Cond> conds;
  conds.reserve(run.size());
  std::size_t depth = 0;
  for (const BracketPredicate& p : run) {
    const auto* where = std::get_if<BracketPredicate::Where>(&p.form);
    if (where == nullptr) continue;
    const JoinRefs& refs = state.refs_of(*where->condition);
    // A reference beyond the positions reads nothing, bound or not.
    for (std::uint64_t r : refs) {
      if (r >= 1 && r <= positions) depth = std::max<std::size_t>(depth, r);
    }
    // The longest prefix whose references are bound: order is kept, so a
    // condition waits for every position an earlier one waits for.
    conds.push_back(Cond{where->condition.get(), &refs, depth});
  }
  Binding binding;
  binding.reserve(positions);
  const auto test = [&](std::size_t d) {
    for (const Cond& c : conds) {
      if (c.depth != d) continue;
      const bool waits = std::any_of(c.refs->begin(), c.refs->end(), [&](std::uint64_t r) {
        return r >= 1 && r <= binding.size() && !binding[r - 1].has_value();
      });
      if (waits) continue;
      ActiveJoin fixed(&state, &binding);
      if (!steps::condition_holds(doc, node, *c.predicate, scope)) return false;
    }
    return true;
  };
  const auto candidates = [&](std::size_t p) {
    CandidateList list;
    list.all = state.candidates[p];
    return list;
  };
  if (!search_bindings(state, binding, candidates, test)) return false;
  if (positions > 0) state.record_witness(node, binding);
  return true;
}

}  // namespace vesko::correlate
