#pragma once
// A query that only counts a path holding quantified groups ("(/*)+ @| count",
// "//s(/a/*){1;3}[::n] @| count") over a source whose children form a tree.
// A group of child hops there reaches each node along one walk only: walks
// never meet, no hop can lead back onto a visited node, and the walks carry
// no registers or marks, so a round is a plain list of node ids and no walk,
// visited set or row is made. The rounds, the selection, the bound refusals
// and the probe are those of exec/steps/quantified.hpp, run start by start
// as the rows would run them; only the count comes out.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/node_index.hpp"
#include "exec/context/node_list.hpp"
#include "exec/correlate/count_pushdown.hpp"
#include "exec/correlate/count_walk.hpp"
#include "exec/correlate/join.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"

namespace vesko::correlate {

// Whether a group counts over node ids: a single alternative made of child
// steps only (no marks, pushes or nested groups).
inline bool countable_group(const Group& group) {
  if (group.alts.size() != 1 || group.alts.front().empty()) return false;
  for (const PathElement& e : group.alts.front()) {
    const auto* step = std::get_if<Step>(&e.element);
    if (step == nullptr || step->axis.kind != AxisKind::Child) return false;
  }
  return true;
}

// Runs countable groups from single start nodes; its lists are kept from one
// start to the next, so a round allocates nothing once they have grown.
template <class Doc>
class GroupCount {
 public:
  explicit GroupCount(const Doc& doc) : doc_(doc) {}

  // The group from `start`: each node it selects goes to `emit`, in the
  // order its rows would come. False when the run is refused (the diagnostic
  // is noted); what was emitted then counts for nothing.
  template <class Emit>
  bool run(const Group& group, NodeId start, Emit&& emit) {
    steps::NestingGuard guard;
    if (!guard.entered()) return false;
    const std::uint64_t bound = steps::group_bound(doc_);
    std::uint64_t last_round = bound;
    if (group.max) {
      if (*group.max > bound) {
        run::note_diagnostic(steps::ceiling_refusal(*group.max, bound));
        return false;
      }
      last_round = *group.max;
    } else if (group.min > bound) {
      run::note_diagnostic(steps::minimum_refusal(group.min, bound));
      return false;
    }
    const std::vector<PathElement>& alt = group.alts.front();
    const Step& last = std::get<Step>(alt.back().element);
    // Only the group's conditions read the hop a walk arrived by.
    const bool track_left = !group.predicates.empty();
    const bool farthest = group.reach == Reach::Farthest;
    // With "!", the nodes of the latest round that admitted any.
    deepest_.clear();
    bool found = false;
    if (group.min == 0 && admits(group, last, start, std::nullopt)) {
      found = true;
      if (farthest) {
        deepest_.push_back(start);
      } else {
        emit(start);
      }
    }
    frontier_.assign(1, start);
    left_.clear();
    bool cut_short = true;  // the rounds ran to the last one with walks left
    for (std::uint64_t round = 1; round <= last_round; ++round) {
      next_.clear();
      next_left_.clear();
      for (NodeId node : frontier_) {
        if (!walk(alt, node, next_, track_left ? &next_left_ : nullptr)) return false;
      }
      if (run::has_diagnostic()) return false;
      frontier_.swap(next_);
      left_.swap(next_left_);
      if (frontier_.empty()) {
        cut_short = false;
        break;
      }
      if (round < group.min) continue;
      const bool decided = found;  // a nearest selection already made
      bool fresh = true;
      for (std::size_t k = 0; k < frontier_.size(); ++k) {
        const NodeId node = frontier_[k];
        if (!admits(group, last, node, track_left ? std::optional<NodeId>(left_[k]) : std::nullopt)) continue;
        found = true;
        if (farthest) {
          if (fresh) deepest_.clear();
          fresh = false;
          deepest_.push_back(node);
        } else if (group.reach == Reach::None || !decided) {
          emit(node);
        }
      }
      if (run::has_diagnostic()) return false;
      if (group.reach == Reach::Nearest && found) {
        cut_short = false;
        break;
      }
    }
    if (cut_short && !group.max) {
      // Past the bound: refused when any walk could still take a hop.
      for (NodeId node : frontier_) {
        probe_.clear();
        if (!walk(alt, node, probe_, nullptr) || run::has_diagnostic()) return false;
        if (!probe_.empty()) {
          run::note_diagnostic(steps::probe_refusal(bound));
          return false;
        }
      }
    }
    for (NodeId node : deepest_) emit(node);
    return true;
  }

 private:
  // The nodes the alternative's steps reach from `node`, appended to `out`
  // in order, and for each the node its last hop left appended to `left`;
  // false when the user asked to stop.
  bool walk(const std::vector<PathElement>& alt, NodeId node, std::vector<NodeId>& out, std::vector<NodeId>* left) {
    static const std::vector<steps::Mark> no_marks;
    static const std::vector<registers::Register> no_registers;
    const steps::CondScope scope{&no_marks, &no_registers};
    here_.assign(1, node);
    for (std::size_t i = 0; i < alt.size(); ++i) {
      const Step& step = std::get<Step>(alt[i].element);
      const bool last = i + 1 == alt.size();
      if (!last) there_.clear();
      for (NodeId from : here_) {
        steps::select_child_step(doc_, from, step, found_, scope);
        if (steps::stop_for_signal(found_.size() + 1)) return false;
        if (!last) {
          there_.insert(there_.end(), found_.begin(), found_.end());
          continue;
        }
        out.insert(out.end(), found_.begin(), found_.end());
        if (left != nullptr) left->insert(left->end(), found_.size(), from);
      }
      if (!last) {
        here_.swap(there_);
        if (here_.empty()) return true;
      }
    }
    return true;
  }

  // The group's admission test at `node`, which a hop from `left` reached
  // (none for the start).
  bool admits(const Group& group, const Step& last, NodeId node, std::optional<NodeId> left) {
    if (group.traits.empty() && group.predicates.empty()) return true;
    steps::GroupWalk walk;
    walk.node = node;
    if (left) walk.last_edge = steps::edge_of(doc_, *left, last, node);
    return steps::group_admits(doc_, group, walk);
  }

  const Doc& doc_;
  std::vector<NodeId> frontier_, next_, left_, next_left_, deepest_, probe_;
  std::vector<NodeId> here_, there_, found_;
};

// Whether walks of `group` from two nodes of `set` can meet: one of them
// lies no deeper below another than the group's walks descend. Past a few
// dozen levels the answer is yes without climbing.
template <class Doc>
bool starts_may_meet(const Doc& doc, const Group& group, const std::vector<NodeId>& set) {
  constexpr std::uint64_t kClimbMax = 64;
  const std::uint64_t rounds = group.max ? *group.max : steps::group_bound(doc);
  const std::uint64_t hops = group.alts.front().size();
  if (rounds > kClimbMax / hops) return true;
  const std::uint64_t reach = rounds * hops;
  NodeIndex starts(set.size());
  for (NodeId node : set) starts.find_or_insert(node, 0);
  for (NodeId node : set) {
    NodeId at = node;
    for (std::uint64_t level = 0; level < reach; ++level) {
      const std::optional<NodeId> up = doc.parent(at);
      if (!up) break;
      if (starts.contains(*up)) return true;
      at = *up;
    }
  }
  return false;
}

// The count row of a plain "@| count" over a path of child and descendant
// steps and at least one countable group, from the served node or the root,
// outside any capsa and any join; none for every other shape. A refused run
// answers a row too: the noted diagnostic fails the run.
template <class Doc>
std::optional<CapsaItem> counted_through_groups(const Query& query, const Doc& doc, NodeId served,
                                                const CapsaItem* enclosing) {
  if constexpr (!steps::is_arena_tree<Doc>) {
    return std::nullopt;
  } else {
    if (enclosing != nullptr || !counts_only(query)) return std::nullopt;
    if (const JoinFrame* f = active_join(); f != nullptr && f->state != nullptr && f->state->positions() > 0) {
      return std::nullopt;
    }
    const Branch& path = query.branches.front();
    // Other projections may note a diagnostic per row.
    if (path.projection && path.projection->kind != ProjectionKind::Property) return std::nullopt;
    bool grouped = false;
    for (const PathElement& e : path.elements) {
      if (const auto* step = std::get_if<Step>(&e.element)) {
        if (!walkable_step(*step)) return std::nullopt;
        continue;
      }
      const auto* group = std::get_if<Box<Group>>(&e.element);
      if (group == nullptr || !countable_group(**group)) return std::nullopt;
      grouped = true;
    }
    if (!grouped) return std::nullopt;

    GroupCount<Doc> groups(doc);
    // The group's nodes from every node of `set`, without repeats: walks
    // from nested starts reach the same nodes, whose rows would merge.
    const auto run_group = [&](const Group& group, const std::vector<NodeId>& set, auto&& take) {
      std::optional<NodeIndex> seen;
      if (set.size() > 1 && starts_may_meet(doc, group, set)) seen.emplace(set.size() * 4);
      for (NodeId start : set) {
        const bool ran = groups.run(group, start, [&](NodeId node) {
          if (!seen || !seen->find_or_insert(node, 0)) take(node);
        });
        if (!ran) return false;
      }
      return true;
    };
    std::vector<NodeId> set{std::holds_alternative<PathStart::Root>(path.start.form) ? doc.root() : served};
    const std::vector<PathElement>& elements = path.elements;
    for (std::size_t i = 0; i + 1 < elements.size() && !set.empty(); ++i) {
      if (const auto* step = std::get_if<Step>(&elements[i].element)) {
        set = walk_step(doc, set, *step);
        if (run::has_diagnostic()) return count_row(doc, 0);
        continue;
      }
      std::vector<NodeId> reached;
      if (!run_group(*std::get<Box<Group>>(elements[i].element), set,
                     [&](NodeId node) { reached.push_back(node); })) {
        return count_row(doc, 0);
      }
      set = std::move(reached);
    }
    const bool collect = path.projection.has_value();
    if (const auto* step = std::get_if<Step>(&elements.back().element)) return count_last_from(doc, set, *step, collect);
    const std::uint32_t part = run::current_part();
    std::uint64_t count = 0;
    BareNodeList nodes;
    if (!run_group(*std::get<Box<Group>>(elements.back().element), set, [&](NodeId node) {
          ++count;
          if (collect) nodes.push_unique(node, part);
        })) {
      return count_row(doc, 0);
    }
    CapsaItem row = count_row(doc, count);
    if (!nodes.refs.empty() || nodes.elided != 0) row.nodes = NodeList::copy_bare(nodes);
    return row;
  }
}

}  // namespace vesko::correlate
