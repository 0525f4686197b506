#pragma once
// The input of a pipeline stage kept for the operands that read all of it
// ("@*", "x:.name"). Shared, so the evaluations of one stage read one
// snapshot; the index from node to positions and the lists "@*" makes are
// built on first use and then kept, so each capsa of the stage reuses them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "exec/context/capsa.hpp"
#include "exec/context/node_list.hpp"
#include "value/value.hpp"

namespace vesko {

class StreamView {
 public:
  explicit StreamView(const std::vector<CapsaItem>& input)
      : capsae_(std::make_shared<const std::vector<CapsaItem>>(input)) {}
  const std::vector<CapsaItem>& capsae() const { return *capsae_; }
  // The positions of the capsae that stand on the node, in input order.
  std::span<const std::size_t> positions_of(NodeId node) const;

  // One list of the whole input under one projection, with the nodes read to
  // make it; `key` tells the projections apart.
  struct Listing {
    std::string key;
    Value list;
    BareNodeList nodes;
  };
  const Listing* find_listing(std::string_view key) const;
  const Listing& keep_listing(Listing listing) const;

 private:
  std::shared_ptr<const std::vector<CapsaItem>> capsae_;
  mutable std::optional<std::unordered_map<NodeId, std::vector<std::size_t>>> index_;
  // A stage has few distinct projections of its input: a short list.
  mutable std::vector<std::unique_ptr<Listing>> listings_;
};

}  // namespace vesko
