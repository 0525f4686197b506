#pragma once
// The adapter every cloud log document is: its nodes in a `LogArena` (a
// root, optional groups or tables, the entries, value nodes below an entry),
// children listed once and kept, names lent from the arena, and a value
// node's children, properties and default read from its `LogValue`. A
// source answers for its own groups and entries through the hooks below; a
// window read short says so on the run each time the root is listed.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "vesko-logs/src/arena.hpp"

namespace vesko::logs {

// What the adapter reads of a source's state, which derives from it; the
// adapter owns the state.
struct LogCore {
  virtual ~LogCore() = default;
  LogArena arena;
  // Why the window was read short, when it was.
  std::optional<std::string> short_read;
};

class LogAdapter : public AdapterBase<LogAdapter> {
 public:
  static constexpr bool kChildrenFormTree = true;

  std::string locator(NodeId node) const;

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::optional<Value> default_value(NodeId node) const override;
  bool walks_for_references() const override { return false; }
  bool defines_references() const override { return false; }

 protected:
  explicit LogAdapter(std::unique_ptr<LogCore> core) : core_(std::move(core)) {}
  // The source's own state.
  template <class State>
  State& core() const {
    return static_cast<State&>(*core_);
  }

  // The children of a root, group or entry not listed yet, kept by the
  // source where they are to be kept.
  virtual std::vector<NodeId> own_children(NodeId node, const LogNode& n) const = 0;
  // A property and the default of a root, group or entry.
  virtual std::optional<Value> own_property(NodeId node, std::string_view name) const = 0;
  virtual std::optional<Value> own_default(NodeId node) const = 0;

 private:
  std::unique_ptr<LogCore> core_;
};

}  // namespace vesko::logs
