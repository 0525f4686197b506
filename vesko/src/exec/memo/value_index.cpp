#include "exec/memo/value_index.hpp"

#include <algorithm>

namespace vesko::memo {

std::vector<NodeId> nodes_at_merged(const std::vector<NodeId>& nodes, std::span<const std::uint64_t> a,
                                    std::span<const std::uint64_t> b) {
  std::vector<NodeId> out;
  out.reserve(a.size() + b.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) out.push_back(nodes[a[i] < b[j] ? a[i++] : b[j++]]);
  for (; i < a.size(); ++i) out.push_back(nodes[a[i]]);
  for (; j < b.size(); ++j) out.push_back(nodes[b[j]]);
  return out;
}

}  // namespace vesko::memo
