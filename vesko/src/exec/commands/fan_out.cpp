#include "exec/commands/fan_out.hpp"

#include <algorithm>
#include <utility>

namespace vesko::commands {

namespace {


}  // namespace

CapsaItem template_of(const CapsaItem& source, bool with_nodes) {
  return CapsaItem::derive(source.parts(), source.node, std::nullopt, with_nodes ? source.nodes : NodeList{});
}

std::vector<CapsaItem> fan_out_values(const CapsaItem& source, std::vector<Value> values) {
  std::vector<CapsaItem> out;
  out.reserve(values.size());
  append_fanned_values(source, std::move(values), out);
  return out;
}

void append_fanned_values(const CapsaItem& source, std::vector<Value> values, std::vector<CapsaItem>& out) {
  if (values.empty()) return;
  CapsaItem t = template_of(source, true);
  for (std::size_t i = 0; i < values.size(); ++i) {
    CapsaItem& c = out.emplace_back(i + 1 == values.size() ? std::move(t) : t);
    c.topic = std::move(values[i]);
  }
}

std::vector<CapsaItem> fan_out_rows(const CapsaItem& source, std::vector<Value> values, std::vector<NodeList> nodes) {
  const std::size_t n = std::min(values.size(), nodes.size());
  std::vector<CapsaItem> out;
  if (n == 0) return out;
  out.reserve(n);
  CapsaItem t = template_of(source, false);
  for (std::size_t i = 0; i < n; ++i) {
    CapsaItem& c = out.emplace_back(i + 1 == n ? std::move(t) : t);
    c.topic = std::move(values[i]);
    c.nodes = std::move(nodes[i]);
  }
  return out;
}

}  // namespace vesko::commands
