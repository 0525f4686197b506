#pragma once
// A site store as an arbor: the root, "sites", one node per site, its three
// containers ("pages", "categories", "tags") and the pages in tree order,
// with links, categories, tags and redirects as the pages' links.
//
// Node ids are packed: the root 0, "sites" 2^52, a site 2 x 2^52 + id x 2^20,
// a container 3 x 2^52 + (site x 4 + code) x 2^20, a page 2^54 + slot x 2^20
// + inner id. A page gets its slot the first time it is met and keeps it for
// the adapter's life (slots are never reused), or, from a store that holds its
// pages (`LendingStore`), its id less one; inner id 0 is the page itself,
// inner ids 1 and up are the nodes of the page's text (read from its HTML into
// the text model; a page without HTML has none, and such an id reads as
// absent).
//
// Records and link lists are cached by page id, each cache emptied whole when
// full; cached values are shared, so an emptying never invalidates one in use.
// Page texts are kept for the few pages used last (`kTextCachePages`).
// A store that holds its pages (`LendingStore`) makes each record asked for.
// The store is reached only through its operations (`site_store.hpp`); the
// member definitions are in `web_adapter_impl.hpp`, instantiated once per
// store type.
//
// The package `vesko-web`, file by file:
// - lib/: this adapter, the store vocabulary (`site_store.hpp`), node ids
//   (`node_ids.cpp`), page keys and canonical links (`keys.hpp`);
// - memory/: the memory store (`memory_store.hpp`: build, queries) and its
//   loaders from a folder or an archive (`memory_adapter.hpp`);
// - db/: the site database stores, SQLite (`sqlite/`) and PostgreSQL
//   (`postgres/`), their shared statements and row reading (`rows.hpp`) and
//   their adapters (`db_adapters.hpp`);
// - db/analyze/: link analysis (degrees, redlinks, PageRank).
//
// It may call the core (`adapter/`, `encoding/`, `source/`, `value/`),
// `vesko-html` (the parsed document and the URL reader), `vesko-text` (the
// text model, slugs, white space), `vesko-text-html` (a page's HTML into the
// text model, head metadata, base href), `vesko-archive`, and the
// connections of `vesko-sqlite` and `vesko-postgres`.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapter/adapter.hpp"
#include "vesko-web/src/lib/site_store.hpp"

namespace vesko::text {
class TextModel;
}

namespace vesko::web {

inline constexpr NodeId kSitesId = NodeId{1} << 52;
inline constexpr NodeId kPageBase = NodeId{1} << 54;
inline constexpr std::uint64_t kInnerMask = (std::uint64_t{1} << 20) - 1;
inline constexpr std::size_t kRecordCacheLimit = 500'000;
inline constexpr std::size_t kLinkCacheLimit = 100'000;
inline constexpr std::size_t kPrefetchChunk = 2'000;
// The page texts kept at once, most recently used first: a walk reads a page's
// text nodes together, so a few suffice, and a text read again reads into the
// same ids. Bounded by count and by the HTML they came from, so a site costs
// its store, not its pages' texts: a model takes a little more than its HTML,
// and a site of a few large pages would otherwise be held whole.
inline constexpr std::size_t kTextCachePages = 32;
inline constexpr std::size_t kTextCacheBytes = std::size_t{512} << 10;

// A decoded node id.
struct SiteNode {
  enum class Kind : std::uint8_t { Root, Sites, Site, Container, Page };
  Kind kind = Kind::Root;
  SiteId site = 0;
  PageContainer container = PageContainer::Pages;
  std::uint32_t slot = 0;
  std::uint32_t inner = 0;
};
SiteNode decode_node(NodeId id);
NodeId site_node(SiteId site);
NodeId container_node(SiteId site, PageContainer container);
// The inner id of a node of a page's text: 0 for the text's root, the node
// plus one otherwise; none past the 20 bits, so such a node has no id rather
// than another node's.
std::optional<std::uint32_t> inner_id(NodeId model_node, NodeId model_root);

// A store that holds its pages for its whole life makes a record whenever
// one is asked for, from its own compact one, and lends the texts it keeps:
// the adapter keeps no copies (the memory store, which reads a folder's
// pages again when their texts are first needed). Other stores answer with
// records fetched, which the adapter caches.
template <class Store>
concept LendingStore = requires(const Store& s, PageId id) {
  { s.record(id) } -> std::same_as<std::shared_ptr<const PageRecord>>;
  { s.html_text(id) } -> std::same_as<std::optional<std::string_view>>;
};

template <class Store>
class WebAdapter final : public AdapterBase<WebAdapter<Store>> {
 public:
  static constexpr std::string_view type_name = Store::adapter_type_name;

  explicit WebAdapter(Store store);
  WebAdapter(WebAdapter&&) noexcept = default;
  WebAdapter& operator=(WebAdapter&&) noexcept = default;

  const Store& store() const { return store_; }
  // What of a store that keeps warnings did not read (a page read again
  // after the open that no longer reads).
  const auto& warnings() const
    requires requires(const Store& s) { s.warnings(); }
  {
    return store_.warnings();
  }
  // The id of a page, giving it a slot when it has none.
  NodeId page_node(PageId page) const;
  // The page a page-range id names (any inner id); none for an unassigned slot
  // (every slot of a store that holds its pages names an id, held or not).
  std::optional<PageId> page_of(NodeId id) const;
  // The store's own record where it lends them; a cached copy otherwise.
  std::shared_ptr<const PageRecord> page_record(PageId page) const;
  // The page's text, read from its HTML when it is not among the texts used
  // last; null for a page without HTML (asked again next time).
  std::shared_ptr<const text::TextModel> page_text(PageId page) const;
  void prefetch_records(const std::vector<PageId>& pages) const;
  // "/sites/{host}/{container}/{path}" and its kin.
  std::string locator(NodeId node) const;
  std::string node_path(NodeId node) const { return locator(node); }

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override;
  bool has_name(NodeId node, std::string_view name) const override;
  bool has_trait(NodeId node, std::string_view trait) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  MetadataKeys metadata_keys(NodeId node) const override;
  std::vector<Link> links(NodeId node) const override;
  std::vector<Link> backlinks(NodeId node) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> label) const override;
  std::optional<ExternalTarget> external_target(NodeId node, std::string_view property,
                                                std::optional<std::string_view> label) const override;
  std::optional<NodeId> resolve_fragment(NodeId node, std::string_view fragment) const override;
  AdapterText reference_property(NodeId node) const override;
  AdapterText reference_label(NodeId node, std::string_view property) const override;
  std::optional<NodeId> locate(std::string_view locator) const override;
  std::optional<std::vector<DepthPair>> descendants_with_trait(NodeId scope, std::string_view trait) const override;
  void prefetch_links(std::span<const NodeId>, bool) const override {}
  Provenance provenance(NodeId node) const override;
  bool walks_for_references() const override { return false; }

 private:
  using LinkList = std::shared_ptr<const std::vector<Link>>;
  // A page-range id read as a node of its page's text: the model, the page
  // node, and the model's node (its root for the page node itself).
  struct InPage {
    std::shared_ptr<const text::TextModel> model;
    NodeId page;
    NodeId node;
  };
  std::optional<InPage> page_model(NodeId node) const;
  // A node of a page's text as an id: the root is the page node; a node past
  // the inner ids has none.
  static std::optional<NodeId> text_id(const InPage& at, NodeId model_node);
  std::vector<NodeId> text_ids(const InPage& at, const std::vector<NodeId>& model_nodes) const;
  std::vector<NodeId> text_children_named(const InPage& at, std::string_view name) const;
  std::vector<Link> text_links(const InPage& at, std::vector<Link> model_links) const;
  std::optional<Value> record_property(const PageRecord& r, std::string_view name) const;
  const SiteRecord* site(SiteId id) const;
  // The record of a page node (inner id 0); null for anything else.
  std::shared_ptr<const PageRecord> page_node_record(NodeId node) const;
  std::vector<NodeId> child_pages(const PageRecord& r) const;
  std::vector<NodeId> as_nodes(const std::vector<PageId>& pages) const;
  std::vector<Link> build_links(const PageRecord& r) const;
  std::vector<Link> build_backlinks(const PageRecord& r) const;

  Store store_;
  mutable std::vector<PageId> page_slots_;
  mutable std::unordered_map<PageId, std::uint32_t> slot_of_page_;
  struct KeptText {
    PageId page;
    std::shared_ptr<const text::TextModel> model;
    std::size_t bytes;  // of the HTML it was read from
  };
  mutable std::vector<KeptText> text_cache_;  // most recently used first
  mutable std::size_t text_cache_bytes_ = 0;
  mutable std::unordered_map<PageId, std::shared_ptr<const PageRecord>> record_cache_;
  mutable std::unordered_map<PageId, LinkList> links_cache_;
  mutable std::unordered_map<PageId, LinkList> backlinks_cache_;
};

}  // namespace vesko::web
