#pragma once
// New capsae made from one: each carries the source's registers, node and
// context lists with a new topic, but never the source's own members.

#include <vector>

#include "exec/context/capsa.hpp"

namespace vesko::commands {

// One capsa per value, in order, with the source's node list.
std::vector<CapsaItem> fan_out_values(const CapsaItem& source, std::vector<Value> values);
// As fan_out_values, appending to `out`.
void append_fanned_values(const CapsaItem& source, std::vector<Value> values, std::vector<CapsaItem>& out);
// One capsa per (value, node list) pair, as many as the shorter list holds.
std::vector<CapsaItem> fan_out_rows(const CapsaItem& source, std::vector<Value> values, std::vector<NodeList> nodes);

}  // namespace vesko::commands
