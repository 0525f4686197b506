#include "exec/commands/capsa_makers.hpp"

#include <bit>
#include <unordered_map>

namespace vesko::commands {

namespace {

constexpr std::size_t kMix = 0x9e3779b97f4a7c15ULL;

std::size_t mix(std::size_t h, std::size_t v) { return (h ^ v) * kMix + (h >> 29); }

// Scalars by payload; a list or record by its size and the hashes of its
// first few items one level down, so the hash costs little on deep values.
std::size_t hash_at(const Value& v, int depth) {
  std::size_t h = mix(0, static_cast<std::size_t>(v.kind()));
  switch (v.kind()) {
    case ValueKind::Null: return h;
    case ValueKind::Bool: return mix(h, v.bool_value() ? 1 : 0);
    case ValueKind::Int: return mix(h, static_cast<std::size_t>(v.int_value()));
    case ValueKind::Float: {
      // -0.0 equals 0.0; NaN equals nothing, so any hash will do.
      const double f = v.float_value() == 0.0 ? 0.0 : v.float_value();
      return mix(h, std::bit_cast<std::uint64_t>(f));
    }
    case ValueKind::Text: return mix(h, std::hash<std::string_view>{}(v.text()));
    case ValueKind::List: {
      const auto items = v.list();
      h = mix(h, items.size());
      if (depth > 0) {
        for (std::size_t i = 0; i < items.size() && i < 4; ++i) h = mix(h, hash_at(items[i], depth - 1));
      }
      return h;
    }
    default: return h;
  }
}

struct ValueHash {
  std::size_t operator()(const Value* v) const { return structural_hash(*v); }
};
struct ValueEqual {
  bool operator()(const Value* a, const Value* b) const { return value::equals(*a, *b); }
};

CapsaItem result_capsa(Value v, NodeId node, const BareNodeList& nodes,
                       const SparseList<registers::Register>& registers) {
  CapsaItem c;
  c.node = node;
  c.topic = std::move(v);
  c.nodes = NodeList::copy_bare(nodes);
  c.set_registers(registers);
  return c;
}

}  // namespace

std::size_t structural_hash(const Value& v) { return hash_at(v, 2); }

std::vector<CapsaItem> capsae_from_results(std::vector<Value> values, NodeId node, const BareNodeList& nodes,
                                           const SparseList<registers::Register>& registers) {
  std::vector<CapsaItem> out;
  out.reserve(values.size());
  for (Value& v : values) out.push_back(result_capsa(std::move(v), node, nodes, registers));
  return out;
}

std::vector<CapsaItem> capsae_from_aggregate(std::vector<Value> results, const std::vector<Value>& inputs,
                                             const std::vector<NodeList>& input_nodes, const BareNodeList& fallback,
                                             NodeId node, const SparseList<registers::Register>& registers) {
  // The first input of each distinct value, by position.
  std::unordered_map<const Value*, std::size_t, ValueHash, ValueEqual> first;
  const std::size_t n = std::min(inputs.size(), input_nodes.size());
  first.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A value unequal to itself (NaN, or a list holding one) matches no result.
    if (value::equals(inputs[i], inputs[i])) first.try_emplace(&inputs[i], i);
  }
  std::vector<CapsaItem> out;
  out.reserve(results.size());
  for (Value& v : results) {
    const auto it = first.find(&v);
    const BareNodeList& nodes = it != first.end() ? input_nodes[it->second].head() : fallback;
    out.push_back(result_capsa(std::move(v), node, nodes, registers));
  }
  return out;
}

std::vector<Value> key_field_values(const std::vector<KeyField>& fields) {
  std::vector<Value> out;
  out.reserve(fields.size());
  for (const KeyField& f : fields) out.push_back(f.value);
  return out;
}

}  // namespace vesko::commands
