#pragma once
// Crossings between capsae and values: the topics a pipeline ends with, the
// rows of a nested query, and capsae made from values. Each consumes its
// input and keeps its order.

#include <utility>
#include <vector>

#include "exec/context/capsa.hpp"

namespace vesko::commands {

// Each capsa's topic, Null for one without.
std::vector<Value> capsa_topics(std::vector<CapsaItem> capsae);

struct ResultRow {
  Value value;
  NodeList nodes;
};
// A capsa's topic (Null without) and its node list, moved out.
ResultRow result_row(CapsaItem&& capsa);
std::vector<ResultRow> capsa_results(std::vector<CapsaItem> capsae);

}  // namespace vesko::commands
