#include "exec/steps/steps.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "exec/context/capsa.hpp"

namespace vesko::steps {

std::optional<NodeId> topic_node(const CondScope& scope) {
  if (scope.topic != nullptr || scope.capsa == nullptr || scope.capsa->topic || !scope.members.empty()) {
    return std::nullopt;
  }
  return scope.capsa->node;
}

bool stands_on_no_node(const CondScope& scope, NodeId node) {
  return scope.capsa != nullptr && scope.capsa->node == node && scope.capsa->vacant();
}

namespace {

void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }

}  // namespace

namespace {

// The key text of a value written into `scratch` unless the value is a text,
// whose key text is itself: no text is built for a text register.
std::string_view key_text(const Value& v, std::string& scratch) {
  if (v.is_text()) return v.text();
  scratch.clear();
  if (v.is_list() && v.list().size() > kRegisterListKeyMax) {
    scratch = registers::display_value(v);
  } else {
    value::write_text(v, scratch);
  }
  return scratch;
}

}  // namespace

std::uint64_t row_key_hash(const RowKeyParts& k) {
  thread_local std::string scratch;
  std::size_t h = std::hash<NodeId>{}(k.node);
  const std::hash<std::string_view> text;
  if (k.registers != nullptr) {
    for (const Register& r : *k.registers) {
      mix(h, r.name ? text(*r.name) + 1 : 0);
      mix(h, text(key_text(r.value(), scratch)));
    }
  }
  if (k.marks != nullptr) {
    for (const Mark& m : *k.marks) {
      mix(h, m.name ? text(*m.name) + 1 : 0);
      mix(h, std::hash<NodeId>{}(m.node));
    }
  }
  return h;
}

bool row_keys_equal(const RowKeyParts& a, const RowKeyParts& b) {
  if (a.node != b.node) return false;
  static const std::vector<Register> no_registers;
  static const std::vector<Mark> no_marks;
  const auto& ra = a.registers ? *a.registers : no_registers;
  const auto& rb = b.registers ? *b.registers : no_registers;
  const auto& ma = a.marks ? *a.marks : no_marks;
  const auto& mb = b.marks ? *b.marks : no_marks;
  if (ra.size() != rb.size() || ma.size() != mb.size()) return false;
  for (std::size_t i = 0; i < ma.size(); ++i) {
    if (ma[i].node != mb[i].node || ma[i].name != mb[i].name) return false;
  }
  thread_local std::string sa;
  thread_local std::string sb;
  for (std::size_t i = 0; i < ra.size(); ++i) {
    if (ra[i].name != rb[i].name) return false;
    if (ra[i].same_reading(rb[i])) continue;
    const Value& x = ra[i].value();
    const Value& y = rb[i].value();
    if (x.same_shared(y)) continue;
    if (key_text(x, sa) != key_text(y, sb)) return false;
  }
  return long_lists_agree(ra, rb);
}

// Whether rows whose keys are equal hold the same registers: a long list is
// keyed by its length and a 64-bit digest, so equal keys are confirmed by
// the lists' full texts before two rows become one.
bool long_lists_agree(const std::vector<Register>& a, const std::vector<Register>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].same_reading(b[i])) continue;
    const Value& x = a[i].value();
    const Value& y = b[i].value();
    if (!x.is_list() || x.list().size() <= kRegisterListKeyMax || x.same_shared(y)) continue;
    if (value::display_text(x) != value::display_text(y)) return false;
  }
  return true;
}

namespace {

struct EdgeHash {
  std::size_t operator()(const Edge& e) const {
    std::size_t h = std::hash<EdgeLabel>{}(e.label);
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
        rows, [](const StepRow& r) { return RowKeyParts{&r.registers, r.node, &r.marks}; },
        [&](StepRow& into, StepRow& from) { merge_into(into, from, sets); });
  }
  rows.resize(kept);
}

}  // namespace vesko::steps
