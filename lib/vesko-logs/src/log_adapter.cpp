// The log adapter's walk over its arena.

#include "vesko-logs/src/log_adapter.hpp"

namespace vesko::logs {

std::string LogAdapter::locator(NodeId node) const { return core_->arena.locator(node); }

std::vector<NodeId> LogAdapter::children(NodeId node) const {
  LogArena& arena = core_->arena;
  if (node == 0 && core_->short_read) value::record_diagnostic(*core_->short_read);
  if (const auto* kept = arena.cached(node)) return *kept;
  const LogNode* n = arena.node(node);
  if (n == nullptr) return {};
  if (n->kind == LogNode::Kind::Value) return arena.value_children(node);
  return own_children(node, *n);
}

AdapterText LogAdapter::name(NodeId node) const {
  const LogNode* n = core_->arena.node(node);
  if (n == nullptr || !n->name()) return {};
  return AdapterText::lend(*n->name());
}

std::optional<NodeId> LogAdapter::parent(NodeId node) const {
  const LogNode* n = core_->arena.node(node);
  return n == nullptr ? std::nullopt : n->parent();
}

std::optional<Value> LogAdapter::property(NodeId node, std::string_view name) const {
  const LogNode* n = core_->arena.node(node);
  if (n == nullptr) return std::nullopt;
  if (n->kind == LogNode::Kind::Value) return value_property(*n, name);
  return own_property(node, name);
}

std::optional<Value> LogAdapter::default_value(NodeId node) const {
  const LogNode* n = core_->arena.node(node);
  if (n == nullptr) return std::nullopt;
  if (n->kind == LogNode::Kind::Value) return value_default(*n);
  return own_default(node);
}

}  // namespace vesko::logs
