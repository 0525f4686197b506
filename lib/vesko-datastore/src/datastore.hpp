#pragma once
// One Google Cloud Datastore database opened as a document: the root's
// children are its kinds (as the service lists them, "__" kinds hidden), a
// kind's children its entities (every page read on first visit), an
// entity's children its properties, arrays and embedded entities below
// them. Key properties are links and resolve to the entity they name.
//
// The package, file by file: this header; query.cpp (the target, the
// runQuery request, keys and typed values); datastore.cpp (the node table
// and the adapter's operations). It calls the core and vesko-http.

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

namespace vesko::datastore {

struct EntityKey {
  std::string kind;
  std::string ident;  // "Shelf:north/Book:17" for an entity with ancestors
  friend bool operator==(const EntityKey&, const EntityKey&) = default;
};

struct DatastoreValue;
using PropertyList = std::vector<std::pair<std::string, DatastoreValue>>;

// A typed value of Google's document stores: Datastore's (keys, embedded
// entities) or Firestore's (references, maps).
struct DatastoreValue {
  enum class Kind : std::uint8_t { Scalar, Key, Reference, Array, Map };
  Kind kind = Kind::Scalar;
  Value scalar;  // Null, Bool, Int, Float or Text
  EntityKey key;
  std::string reference;  // the document path a Firestore reference names
  std::vector<DatastoreValue> array;
  PropertyList map;
};

std::optional<std::string> path_element_ident(simdjson::dom::element element);
std::optional<EntityKey> decode_key(simdjson::dom::element key);
enum class TypedDialect : std::uint8_t { Datastore, Firestore };
DatastoreValue decode_value(simdjson::dom::element value, TypedDialect dialect = TypedDialect::Datastore);
// The trait word of a value node: "key", "reference", "array", "map",
// "boolean", "number", "string" or "null".
std::string_view typed_trait(const DatastoreValue& value);
// One answer of Google's JSON interfaces, nested at most 128 levels, parsed
// into `holder`; the failure is the parser's description.
std::expected<simdjson::dom::element, std::string> parse_answer(simdjson::dom::parser& holder, std::string_view text);

// The document path of a resource name: what follows its first "/documents/",
// or the whole text.
std::string_view document_path(std::string_view name);

struct Target {
  std::string project;
  std::string database;  // empty: the default database
  std::optional<std::string> account;
};

std::expected<Target, DatastoreError> parse_target(std::string_view text);

// The request half. The send seam lets the C++ tests answer without a server.
class Client {
 public:
  using Send = std::function<http::Outcome(const http::Request&)>;
  Client(Target target, std::string token, Send send = {});
  // Where the project's queries go, as messages name it.
  std::string project_url() const;

  // One runQuery with `query` (a JSON object's text); the answer's document
  // is kept in `holder`.
  std::expected<simdjson::dom::element, DatastoreError> run_query(std::string_view query, simdjson::dom::parser& holder,
                                                                  std::size_t* body_bytes = nullptr) const;
  std::expected<std::vector<std::string>, DatastoreError> list_kinds() const;
  // Every entity of a kind, page after page, and why paging stopped before
  // the service's last page, if it did. A failure says whether pages were
  // read before it.
  struct Entity {
    EntityKey key;
    PropertyList properties;
  };
  struct Entities {
    std::vector<Entity> entities;
    std::optional<std::string> stopped;
  };
  struct ListFailure {
    DatastoreError error;
    bool after_first_page = false;
  };
  std::expected<Entities, ListFailure> list_entities(std::string_view kind) const;

 private:
  Target target_;
  std::string token_;
  Send send_;
};

class DatastoreAdapter final : public AdapterBase<DatastoreAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_datastore::DatastoreAdapter";
  static constexpr bool kChildrenFormTree = false;

  static std::expected<DatastoreAdapter, DatastoreError> open(std::string_view target);
  // The open after the target and token are read (tests pass their own client).
  static std::expected<DatastoreAdapter, DatastoreError> open_with(Client client);

  DatastoreAdapter(DatastoreAdapter&&) noexcept;
  DatastoreAdapter& operator=(DatastoreAdapter&&) noexcept;
  ~DatastoreAdapter() override;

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
  explicit DatastoreAdapter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vesko::datastore
