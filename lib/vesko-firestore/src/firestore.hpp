#pragma once
// One Cloud Firestore database opened as a document: the root's children
// are the top-level collections, a collection's children its documents
// (every page read on first visit), a document's children its fields (maps
// and arrays nest further) followed by its subcollections. Reference fields
// are links and resolve to the document they name, read by path when it is
// not yet known.
//
// The package: this header and firestore.cpp. Typed values are decoded by
// vesko-datastore's reader of Google's typed-value JSON; requests go through
// vesko-http.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "vesko-http/src/agent.hpp"

namespace vesko::firestore {

struct Target {
  std::string project;
  std::string database;
  std::optional<std::string> account;
};

std::expected<Target, FirestoreError> parse_target(std::string_view text);

class FirestoreAdapter final : public AdapterBase<FirestoreAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_firestore::FirestoreAdapter";
  static constexpr bool kChildrenFormTree = false;
  // Each node is made once, below the one node whose listing made it: a
  // box over it walks as a tree, with no set of nodes already met.
  bool forms_tree() const { return true; }
  using Send = std::function<http::Outcome(const http::Request&)>;

  static std::expected<FirestoreAdapter, FirestoreError> open(std::string_view target);
  // The open after the target and token are read; tests pass their own send.
  static std::expected<FirestoreAdapter, FirestoreError> open_with(Target target, std::string token, Send send = {});

  FirestoreAdapter(FirestoreAdapter&&) noexcept;
  FirestoreAdapter& operator=(FirestoreAdapter&&) noexcept;
  ~FirestoreAdapter() override;

  std::string locator(NodeId node) const;

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  bool has_name(NodeId node, std::string_view name) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::vector<Link> links(NodeId node) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> label) const override;
  bool contains_node(NodeId node) const override;
  bool walks_for_references() const override { return false; }
  bool defines_references() const override { return true; }

  struct State;

 private:
  explicit FirestoreAdapter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vesko::firestore
