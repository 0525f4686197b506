#include "exec/commands/conversions.hpp"

#include "exec/commands/expression_stage.hpp"

namespace vesko::commands {

std::vector<Value> capsa_topics(std::vector<CapsaItem> capsae) {
  std::vector<Value> out;
  out.reserve(capsae.size());
  for (CapsaItem& c : capsae) out.push_back(c.topic ? std::move(*c.topic) : Value::null());
  return out;
}


ResultRow result_row(CapsaItem&& capsa) {
  return ResultRow{capsa.topic ? std::move(*capsa.topic) : Value::null(), std::move(capsa.nodes)};
}

std::vector<ResultRow> capsa_results(std::vector<CapsaItem> capsae) {
  std::vector<ResultRow> out;
  out.reserve(capsae.size());
  for (CapsaItem& c : capsae) out.push_back(result_row(std::move(c)));
  return out;
}

void expression_capsae(CapsaItem&& source, std::vector<Value> values, const NodeList& nodes,
                       std::vector<CapsaItem>& out) {
  if (values.empty()) return;
  source.topic.reset();
  source.nodes = NodeList{};
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    CapsaItem& copy = out.emplace_back(source);
    copy.topic = std::move(values[i]);
    copy.nodes = NodeList::copy_bare(nodes);
  }
  source.topic = std::move(values.back());
  source.nodes = NodeList::copy_bare(nodes);
  out.push_back(std::move(source));
}

void node_capsae(CapsaItem&& source, std::span<const NodeId> nodes, std::vector<CapsaItem>& out) {
  if (nodes.empty()) return;
  const std::uint32_t part = run::current_part();
  source.topic.reset();
  source.nodes = NodeList{};
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    CapsaItem& copy = out.emplace_back(source);
    copy.node = nodes[i];
    copy.nodes = NodeList::single(nodes[i], part);
  }
  source.node = nodes.back();
  source.nodes = NodeList::single(source.node, part);
  out.push_back(std::move(source));
}

}  // namespace vesko::commands
