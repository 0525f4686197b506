#include "exec/steps/steps.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace vesko::steps {

namespace {

void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }

}  // namespace

std::size_t RowKeyHash::operator()(const RowKey& k) const {
  std::size_t h = std::hash<NodeId>{}(k.node);
  const std::hash<std::string> text;
  for (const auto& [name, key] : k.registers) {
    mix(h, name ? text(*name) + 1 : 0);
    mix(h, text(key));
  }
  for (const auto& [name, node] : k.marks) {
    mix(h, name ? text(*name) + 1 : 0);
    mix(h, std::hash<NodeId>{}(node));
  }
  return h;
}

// Whether rows whose keys are equal hold the same registers: a long list is
// keyed by its length and a 64-bit digest, so equal keys are confirmed by
// the lists' full texts before two rows become one.
bool long_lists_agree(const std::vector<Register>& a, const std::vector<Register>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const Value& x = a[i].value;
    const Value& y = b[i].value;
    if (!x.is_list() || x.list().size() <= kRegisterListKeyMax || x.same_shared(y)) continue;
    if (value::display_text(x) != value::display_text(y)) return false;
  }
  return true;
}

RowKey row_key(const std::vector<Register>& regs, NodeId node, const std::vector<Mark>& marks) {
  RowKey key;
  key.node = node;
  key.registers.reserve(regs.size());
  for (const Register& r : regs) key.registers.emplace_back(r.name, register_key_text(r.value));
  key.marks.reserve(marks.size());
  for (const Mark& m : marks) key.marks.emplace_back(m.name, m.node);
  return key;
}

namespace {

struct EdgeHash {
  std::size_t operator()(const Edge& e) const {
    std::size_t h = std::hash<std::string>{}(e.label);
    mix(h, std::hash<NodeId>{}(e.from));
    mix(h, std::hash<NodeId>{}(e.to));
    return h;
  }
};

// The edges of the kept rows that gathered many, hashed: a node reached
// from a great many rows (a target that many references designate) merges
// in linear time.
using EdgeSets = std::unordered_map<const StepRow*, std::unordered_set<Edge, EdgeHash>>;
constexpr std::size_t kEdgeScanMax = 16;

void merge_into(StepRow& kept, StepRow& row, EdgeSets& sets) {
  const std::size_t n = std::min(kept.registers.size(), row.registers.size());
  for (std::size_t i = 0; i < n; ++i) kept.registers[i].origin.extend_unique(row.registers[i].origin);
  if (kept.edges.size() + row.edges.size() <= kEdgeScanMax && !sets.contains(&kept)) {
    for (Edge& e : row.edges) {
      if (std::find(kept.edges.begin(), kept.edges.end(), e) == kept.edges.end()) kept.edges.push_back(std::move(e));
    }
    return;
  }
  auto [it, fresh] = sets.try_emplace(&kept);
  if (fresh) it->second.insert(kept.edges.begin(), kept.edges.end());
  for (Edge& e : row.edges) {
    if (it->second.insert(e).second) kept.edges.push_back(std::move(e));
  }
}

}  // namespace

void merge_step_rows(std::vector<StepRow>& rows) {
  const bool by_node = std::all_of(rows.begin(), rows.end(),
                                   [](const StepRow& r) { return r.registers.empty() && r.marks.empty(); });
  std::size_t kept = 0;
  // Kept rows stay in their slots while the pass runs, so a slot's address
  // names its row.
  EdgeSets sets;
  if (by_node) {
    NodeIndex index(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (auto at = index.find_or_insert(rows[i].node, kept)) {
        merge_into(rows[*at], rows[i], sets);
        continue;
      }
      if (i != kept) rows[kept] = std::move(rows[i]);
      ++kept;
    }
  } else {
    kept = merge_keyed_rows(
        rows, [](const StepRow& r) { return row_key(r.registers, r.node, r.marks); },
        [&](StepRow& into, StepRow& from) { merge_into(into, from, sets); });
  }
  rows.resize(kept);
}

}  // namespace vesko::steps
