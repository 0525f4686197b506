#pragma once
// One database of an Azure Cosmos DB account opened as a document: the
// root's children are its collections (byte order), a collection's children
// its documents (every page read on first visit, ordered by id bytes), a
// document's children its members (system members, "_" first, kept out and
// served as metadata), nested members and elements below them. Every request
// is signed with the account's master key and sent through the shared agent.
//
// The package, file by file: this header; client.cpp (the target, the
// signature, the three requests); cosmos.cpp (the node arena and the
// adapter's operations). It calls the core, vesko-http, vesko-aws (HMAC)
// and vesko-cypher (JSON scalars as values).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "vesko-http/src/agent.hpp"

namespace vesko::cosmos {

struct Target {
  std::string account;
  std::string database;
  std::string endpoint;  // without a trailing "/"
};

// cosmos://ACCOUNT/DATABASE[?endpoint=URL]; the first endpoint= piece counts.
std::expected<Target, CosmosError> parse_target(std::string_view text);
// AZURE_COSMOS_KEY, trimmed and base64-decoded.
std::expected<std::string, CosmosError> read_key();

// "Tue, 05 Mar 2024 09:07:02 GMT" for whole seconds since 1970 (none before).
std::optional<std::string> rfc1123_date(std::int64_t seconds);
// The master-key authorization value, percent-encoded, for one request.
std::string authorization(std::string_view key, std::string_view verb, std::string_view resource_type,
                          std::string_view resource_link, std::string_view date);

// A parsed answer: the document owns the tape its root points into.
struct Answer {
  std::unique_ptr<simdjson::dom::document> document;
  simdjson::dom::element root;
  std::optional<std::string> continuation;  // the x-ms-continuation header
  std::size_t bytes = 0;                    // the body's size
};

// The request half: target fields and the signed requests. The send seam
// lets the C++ tests answer without a server.
class Client {
 public:
  using Send = std::function<http::Outcome(const http::Request&)>;

  Client(std::string key, Target target, Send send = {});

  std::expected<Answer, CosmosError> request(std::string_view verb, std::string_view path,
                                             std::string_view resource_type, std::string_view resource_link,
                                             std::optional<std::string> body, const http::Headers& extra) const;
  std::expected<std::vector<std::string>, CosmosError> list_collections() const;
  // Every page of one collection, in the order received, and why paging
  // stopped before the service's last page, if it did. A failure names
  // whether pages had been read before it (`after_first_page`).
  struct Pages {
    std::vector<Answer> pages;
    std::optional<std::string> stopped;
  };
  struct ListFailure {
    CosmosError error;
    bool after_first_page = false;
  };
  std::expected<Pages, ListFailure> list_documents(std::string_view collection) const;
  std::expected<std::optional<Answer>, CosmosError> find_document(std::string_view collection,
                                                                 std::string_view id) const;
  const Target& target() const { return target_; }

 private:
  std::string key_;
  Target target_;
  Send send_;
};

class CosmosAdapter final : public AdapterBase<CosmosAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_cosmos::CosmosAdapter";
  static constexpr bool kChildrenFormTree = false;
  // Each node is made once, below the one node whose listing made it: a
  // box over it walks as a tree, with no set of nodes already met.
  bool forms_tree() const { return true; }

  static std::expected<CosmosAdapter, CosmosError> open(std::string_view target);
  // The open after the target and key are read (tests pass their own client).
  static std::expected<CosmosAdapter, CosmosError> open_with(Client client);

  CosmosAdapter(CosmosAdapter&&) noexcept;
  CosmosAdapter& operator=(CosmosAdapter&&) noexcept;
  ~CosmosAdapter() override;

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
  AdapterText container_label(NodeId node) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> label) const override;
  bool contains_node(NodeId node) const override;
  bool walks_for_references() const override { return false; }
  bool defines_references() const override { return true; }

  struct State;

 private:
  explicit CosmosAdapter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vesko::cosmos
