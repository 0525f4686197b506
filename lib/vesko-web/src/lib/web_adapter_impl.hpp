#pragma once
// The member definitions of `WebAdapter<Store>`; included by the one file
// that instantiates the adapter for a store type.

#include <algorithm>

#include "vesko-text-html/src/text_html.hpp"
#include "vesko-text/src/text_model.hpp"
#include "vesko-web/src/lib/web_adapter.hpp"

namespace vesko::web {

namespace detail {

inline bool marker_tag(std::string_view t) { return t == "noindex" || t == "hiddencat" || t == "disambiguation"; }

inline bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

inline std::optional<Value> text_value(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  return Value::of_text(*t);
}

inline Value texts(const std::vector<std::string>& list) { return text::texts_value(list); }

// A text of a page's model, copied: the model may be let go (a few are kept)
// while the caller still holds what it lent.
inline AdapterText kept(const AdapterText& t) { return t ? AdapterText(std::string(t.view())) : AdapterText(); }

inline std::vector<AdapterText> kept(std::vector<AdapterText> list) {
  for (AdapterText& t : list) t = kept(t);
  return list;
}

}  // namespace detail

template <class Store>
WebAdapter<Store>::WebAdapter(Store store) : store_(std::move(store)) {}

template <class Store>
const SiteRecord* WebAdapter<Store>::site(SiteId id) const {
  for (const SiteRecord& s : store_.sites()) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

template <class Store>
NodeId WebAdapter<Store>::page_node(PageId page) const {
  // A store that holds its pages numbers them from 1 with no gaps, fewer
  // than the slots can name: a page's slot is its id, with no table of the
  // pages met.
  if constexpr (LendingStore<Store>) return kPageBase + (NodeId{static_cast<std::uint32_t>(page - 1)} << 20);
  auto it = slot_of_page_.find(page);
  std::uint32_t slot = 0;
  if (it != slot_of_page_.end()) {
    slot = it->second;
  } else {
    // Stores hold fewer pages than the slots can name (checked at opening).
    slot = static_cast<std::uint32_t>(page_slots_.size());
    page_slots_.push_back(page);
    slot_of_page_.emplace(page, slot);
  }
  return kPageBase + (NodeId{slot} << 20);
}

template <class Store>
std::optional<PageId> WebAdapter<Store>::page_of(NodeId id) const {
  const SiteNode n = decode_node(id);
  if constexpr (LendingStore<Store>) {
    if (n.kind != SiteNode::Kind::Page) return std::nullopt;
    return PageId{n.slot} + 1;
  }
  if (n.kind != SiteNode::Kind::Page || n.slot >= page_slots_.size()) return std::nullopt;
  return page_slots_[n.slot];
}

template <class Store>
std::shared_ptr<const PageRecord> WebAdapter<Store>::page_record(PageId page) const {
  if constexpr (LendingStore<Store>) return store_.record(page);
  if (auto it = record_cache_.find(page); it != record_cache_.end()) return it->second;
  auto r = store_.page(page);
  if (!r) return nullptr;
  auto shared = std::make_shared<const PageRecord>(std::move(*r));
  if (record_cache_.size() >= kRecordCacheLimit) record_cache_.clear();
  record_cache_.insert_or_assign(page, shared);
  return shared;
}

template <class Store>
std::shared_ptr<const text::TextModel> WebAdapter<Store>::page_text(PageId page) const {
  for (std::size_t i = 0; i < text_cache_.size(); ++i) {
    if (text_cache_[i].page != page) continue;
    if (i != 0) std::rotate(text_cache_.begin(), text_cache_.begin() + static_cast<std::ptrdiff_t>(i),
                            text_cache_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return text_cache_.front().model;
  }
  std::optional<std::string> owned;
  std::optional<std::string_view> html;
  if constexpr (LendingStore<Store>) {
    // A page whose text the store does not keep is read again.
    html = store_.html_text(page);
    if (!html && (owned = store_.html(page))) html = *owned;
  } else if ((owned = store_.html(page))) {
    html = *owned;
  }
  if (!html) return nullptr;
  auto model = text_html::read(*html);
  if (!model) return nullptr;
  if (const auto r = page_record(page)) {
    // The page's own address is the base of its relative links, in place of
    // any base the HTML declares; an address that does not parse leaves none.
    if (r->url) {
      model->set_canonical_url(*r->url);
      model->set_base_url(*r->url);
    }
    model->set_source(r->path);
  }
  auto shared = std::make_shared<const text::TextModel>(std::move(*model));
  // The texts used least lately go first; the one just read always stays.
  text_cache_.insert(text_cache_.begin(), KeptText{page, shared, html->size()});
  text_cache_bytes_ += html->size();
  while (text_cache_.size() > 1 &&
         (text_cache_.size() > kTextCachePages || text_cache_bytes_ > kTextCacheBytes)) {
    text_cache_bytes_ -= text_cache_.back().bytes;
    text_cache_.pop_back();
  }
  return shared;
}

template <class Store>
std::optional<typename WebAdapter<Store>::InPage> WebAdapter<Store>::page_model(NodeId node) const {
  const auto page = page_of(node);
  if (!page) return std::nullopt;
  auto model = page_text(*page);
  if (!model) return std::nullopt;
  const NodeId page_node = node & ~NodeId{kInnerMask};
  const NodeId inner = node & kInnerMask;
  const NodeId at = inner == 0 ? model->root() : inner - 1;
  return InPage{std::move(model), page_node, at};
}

template <class Store>
std::optional<NodeId> WebAdapter<Store>::text_id(const InPage& at, NodeId model_node) {
  const auto inner = inner_id(model_node, at.model->root());
  if (!inner) return std::nullopt;
  return at.page + *inner;
}

template <class Store>
std::vector<NodeId> WebAdapter<Store>::text_ids(const InPage& at, const std::vector<NodeId>& model_nodes) const {
  std::vector<NodeId> out;
  out.reserve(model_nodes.size());
  for (NodeId t : model_nodes) {
    if (auto id = text_id(at, t)) out.push_back(*id);
  }
  return out;
}

template <class Store>
std::vector<NodeId> WebAdapter<Store>::text_children_named(const InPage& at, std::string_view name) const {
  std::vector<NodeId> out;
  for (NodeId t : at.model->children(at.node)) {
    const AdapterText n = at.model->name(t);
    if (!n || n.view() != name) continue;
    if (auto id = text_id(at, t)) out.push_back(*id);
  }
  return out;
}

template <class Store>
std::vector<Link> WebAdapter<Store>::text_links(const InPage& at, std::vector<Link> model_links) const {
  std::vector<Link> out;
  out.reserve(model_links.size());
  for (Link& l : model_links) {
    if (auto id = text_id(at, l.node)) out.push_back({std::move(l.label), *id});
  }
  return out;
}

template <class Store>
void WebAdapter<Store>::prefetch_records(const std::vector<PageId>& pages) const {
  if constexpr (LendingStore<Store>) return;  // nothing to fetch: made when asked for
  std::vector<PageId> missing;
  for (PageId p : pages) {
    if (!record_cache_.contains(p)) missing.push_back(p);
  }
  if (missing.size() <= 1) return;
  for (std::size_t i = 0; i < missing.size(); i += kPrefetchChunk) {
    const std::size_t n = std::min(kPrefetchChunk, missing.size() - i);
    std::vector<PageRecord> got = store_.pages(std::span<const PageId>(missing.data() + i, n));
    if (got.size() + record_cache_.size() > kRecordCacheLimit) record_cache_.clear();
    for (PageRecord& r : got) {
      const PageId id = r.id;
      record_cache_.insert_or_assign(id, std::make_shared<const PageRecord>(std::move(r)));
    }
  }
}

template <class Store>
std::shared_ptr<const PageRecord> WebAdapter<Store>::page_node_record(NodeId node) const {
  const SiteNode n = decode_node(node);
  if (n.kind != SiteNode::Kind::Page || n.inner != 0) return nullptr;
  const auto page = page_of(node);
  return page ? page_record(*page) : nullptr;
}

template <class Store>
std::vector<NodeId> WebAdapter<Store>::as_nodes(const std::vector<PageId>& pages) const {
  std::vector<NodeId> out;
  out.reserve(pages.size());
  for (PageId p : pages) out.push_back(page_node(p));
  return out;
}

template <class Store>
std::vector<NodeId> WebAdapter<Store>::child_pages(const PageRecord& r) const {
  return as_nodes(store_.children(r.site_id, r.container, r.id));
}

// ---------------------------------------------------------------------------
// Navigation

template <class Store>
std::vector<NodeId> WebAdapter<Store>::children(NodeId node) const {
  const SiteNode n = decode_node(node);
  switch (n.kind) {
    case SiteNode::Kind::Root:
      return {kSitesId};
    case SiteNode::Kind::Sites: {
      std::vector<NodeId> out;
      for (const SiteRecord& s : store_.sites()) out.push_back(site_node(s.id));
      return out;
    }
    case SiteNode::Kind::Site:
      return {container_node(n.site, PageContainer::Pages), container_node(n.site, PageContainer::Categories),
              container_node(n.site, PageContainer::Tags)};
    case SiteNode::Kind::Container:
      return as_nodes(store_.children(n.site, n.container, std::nullopt));
    case SiteNode::Kind::Page:
      break;
  }
  if (n.inner != 0) {
    const auto at = page_model(node);
    return at ? text_ids(*at, at->model->children(at->node)) : std::vector<NodeId>{};
  }
  const auto r = page_node_record(node);
  if (!r) return {};
  // A page lists the nodes of its text only; a category its child pages, then its text.
  std::vector<NodeId> out;
  if (r->kind != PageKind::Page) out = child_pages(*r);
  if (r->kind == PageKind::Page || r->kind == PageKind::Category) {
    if (const auto at = page_model(node)) {
      for (NodeId id : text_ids(*at, at->model->children(at->node))) out.push_back(id);
    }
  }
  return out;
}

template <class Store>
AdapterText WebAdapter<Store>::name(NodeId node) const {
  const SiteNode n = decode_node(node);
  switch (n.kind) {
    case SiteNode::Kind::Root:
      return {};
    case SiteNode::Kind::Sites:
      return AdapterText(std::string("sites"));
    case SiteNode::Kind::Site: {
      const SiteRecord* s = site(n.site);
      return AdapterText(s ? s->host : std::string());
    }
    case SiteNode::Kind::Container:
      return AdapterText(std::string(container_word(n.container)));
    case SiteNode::Kind::Page:
      break;
  }
  if (n.inner != 0) {
    const auto at = page_model(node);
    return at ? detail::kept(at->model->name(at->node)) : AdapterText{};
  }
  const auto r = page_node_record(node);
  if (!r) return {};
  return AdapterText(r->name);
}

template <class Store>
std::optional<NodeId> WebAdapter<Store>::parent(NodeId node) const {
  const SiteNode n = decode_node(node);
  switch (n.kind) {
    case SiteNode::Kind::Root:
      return std::nullopt;
    case SiteNode::Kind::Sites:
      return NodeId{0};
    case SiteNode::Kind::Site:
      return kSitesId;
    case SiteNode::Kind::Container:
      return site_node(n.site);
    case SiteNode::Kind::Page:
      break;
  }
  if (n.inner != 0) {
    const auto at = page_model(node);
    if (!at) return std::nullopt;
    const auto up = at->model->parent(at->node);
    if (!up) return std::nullopt;
    return text_id(*at, *up);
  }
  const auto r = page_node_record(node);
  if (!r) return std::nullopt;
  if (r->parent_id) {
    // A parent comes before its rows in tree order; a stored parent that
    // does not (a loop of parent ids) is no parent, so an upward walk ends.
    const auto up = page_record(*r->parent_id);
    if (up && up->tree_rank < r->tree_rank && up->site_id == r->site_id && up->container == r->container) {
      return page_node(*r->parent_id);
    }
  }
  return container_node(r->site_id, r->container);
}

template <class Store>
std::vector<AdapterText> WebAdapter<Store>::traits(NodeId node) const {
  const SiteNode n = decode_node(node);
  if (n.kind == SiteNode::Kind::Site) return {AdapterText(std::string("site"))};
  if (n.kind == SiteNode::Kind::Page && n.inner != 0) {
    const auto at = page_model(node);
    return at ? detail::kept(at->model->traits(at->node)) : std::vector<AdapterText>{};
  }
  const auto r = page_node_record(node);
  if (!r) return {};
  std::vector<AdapterText> out;
  out.emplace_back(std::string(kind_word(r->kind)));
  if (r->kind == PageKind::Category) {
    for (const std::string& t : r->tags) {
      if (detail::marker_tag(t)) out.emplace_back(t);
    }
  } else if (r->kind == PageKind::Page) {
    if (r->category) out.emplace_back("category:" + text::slug(*r->category));
    for (const std::string& t : r->tags) {
      out.emplace_back("tag:" + text::slug(t));
      if (detail::marker_tag(t)) out.emplace_back(t);
    }
    if (r->in_degree == 0) out.emplace_back(std::string("orphan"));
    // Then the traits of the text's root that are not listed yet.
    if (const auto at = page_model(node)) {
      for (AdapterText& t : at->model->traits(at->node)) {
        const bool listed = std::any_of(out.begin(), out.end(), [&](const AdapterText& o) { return o.view() == t.view(); });
        if (!listed) out.push_back(detail::kept(t));
      }
    }
  }
  return out;
}

template <class Store>
bool WebAdapter<Store>::has_name(NodeId node, std::string_view s) const {
  const SiteNode n = decode_node(node);
  if (n.kind != SiteNode::Kind::Page) {
    const AdapterText t = name(node);
    return t && t.view() == s;
  }
  if (n.inner != 0) {
    const auto at = page_model(node);
    if (!at) return false;
    const AdapterText t = at->model->name(at->node);
    return t && t.view() == s;
  }
  const auto r = page_node_record(node);
  if (!r) return false;
  if (s == kind_word(r->kind) || s == r->name) return true;
  if (r->kind == PageKind::Page) {
    for (std::string_view ending : {std::string_view(".html"), std::string_view(".htm")}) {
      if (detail::ends_with_ci(r->name, ending)) {
        if (std::string_view(r->name).substr(0, r->name.size() - ending.size()) == s) return true;
        break;
      }
    }
  }
  return r->title && *r->title == s;
}

template <class Store>
bool WebAdapter<Store>::has_trait(NodeId node, std::string_view s) const {
  const SiteNode n = decode_node(node);
  if (n.kind == SiteNode::Kind::Site) return s == "site";
  const auto text_has = [&](NodeId id) {
    const auto at = page_model(id);
    if (!at) return false;
    const auto traits = at->model->traits(at->node);
    return std::any_of(traits.begin(), traits.end(), [&](const AdapterText& t) { return t.view() == s; });
  };
  if (n.kind == SiteNode::Kind::Page && n.inner != 0) return text_has(node);
  const auto r = page_node_record(node);
  if (!r) return false;
  if (s == kind_word(r->kind)) return true;
  if (r->kind == PageKind::Page) {
    if (s.starts_with("tag:")) {
      const std::string_view rest = s.substr(4);
      return std::any_of(r->tags.begin(), r->tags.end(), [&](const std::string& t) { return text::slug(t) == rest; });
    }
    if (s.starts_with("category:")) return r->category && text::slug(*r->category) == s.substr(9);
    if (detail::marker_tag(s)) return std::find(r->tags.begin(), r->tags.end(), s) != r->tags.end();
    if (s == "orphan") return r->in_degree == 0;
    return text_has(node);
  }
  if (r->kind == PageKind::Category) {
    return detail::marker_tag(s) && std::find(r->tags.begin(), r->tags.end(), s) != r->tags.end();
  }
  return false;
}

template <class Store>
std::vector<NodeId> WebAdapter<Store>::children_named(NodeId node, std::string_view s) const {
  const SiteNode n = decode_node(node);
  const auto filtered = [&](const std::vector<NodeId>& kids) {
    std::vector<NodeId> out;
    for (NodeId c : kids) {
      if (has_name(c, s)) out.push_back(c);
    }
    return out;
  };
  const auto named = [&](SiteId site_id, PageContainer c, std::optional<PageId> parent) {
    auto ids = store_.child_named(site_id, c, parent, s);
    if (ids.empty() && c == PageContainer::Pages) ids = store_.child_named(site_id, c, parent, std::string(s) + ".html");
    return as_nodes(ids);
  };
  switch (n.kind) {
    case SiteNode::Kind::Root:
    case SiteNode::Kind::Sites:
    case SiteNode::Kind::Site:
      return filtered(children(node));
    case SiteNode::Kind::Container:
      if (kind_from_word(s)) return filtered(children(node));
      return named(n.site, n.container, std::nullopt);
    case SiteNode::Kind::Page:
      break;
  }
  if (n.inner != 0) {
    const auto at = page_model(node);
    return at ? text_children_named(*at, s) : std::vector<NodeId>{};
  }
  const auto r = page_node_record(node);
  if (!r) return {};
  if (r->kind == PageKind::Page) {
    const auto at = page_model(node);
    return at ? text_children_named(*at, s) : std::vector<NodeId>{};
  }
  if (kind_from_word(s)) return filtered(children(node));
  auto out = named(r->site_id, r->container, r->id);
  if (r->kind == PageKind::Category) {
    if (const auto at = page_model(node)) {
      for (NodeId id : text_children_named(*at, s)) out.push_back(id);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Values

template <class Store>
std::optional<Value> WebAdapter<Store>::record_property(const PageRecord& r, std::string_view name) const {
  if (name == "url" || name == "href") return detail::text_value(r.url);
  if (name == "path") return Value::of_text(r.path);
  if (name == "title") return detail::text_value(r.title);
  if (name == "category") return detail::text_value(r.category);
  if (name == "description") return detail::text_value(r.description);
  if (name == "tags") return detail::texts(r.tags);
  if (name == "categories") return detail::texts(r.categories);
  if (name == "depth") return Value::of_int(r.depth);
  if (name == "in_degree" || name == "in-degree") return Value::of_int(r.in_degree);
  if (name == "out_degree" || name == "out-degree") return Value::of_int(r.out_degree);
  if (name == "mutual_degree" || name == "mutual-degree") return Value::of_int(r.mutual_degree);
  if (name == "redlinks") return Value::of_int(r.redlinks);
  if (name == "pagerank") return Value::of_float(r.pagerank);
  if (name == "modified") return r.modified;
  if (name == "published") return r.published;
  if (name == "link" && r.kind == PageKind::Page) {
    const auto or_null = [](const std::optional<std::string>& t) { return t ? Value::of_text(*t) : Value::null(); };
    Record fields;
    fields.push_back({"title", or_null(r.title)});
    fields.push_back({"href", or_null(r.url)});
    fields.push_back({"text", or_null(r.description)});
    return Value::of_record(std::move(fields));
  }
  return std::nullopt;
}

template <class Store>
std::optional<Value> WebAdapter<Store>::property(NodeId node, std::string_view name) const {
  const SiteNode n = decode_node(node);
  if (n.kind == SiteNode::Kind::Site) {
    const SiteRecord* s = site(n.site);
    if (!s) return std::nullopt;
    if (name == "host") return Value::of_text(s->host);
    if (name == "url" || name == "href") return Value::of_text(s->base_url);
    if (name == "pages") return Value::of_int(s->page_count);
    if (name == "links") return Value::of_int(s->link_count);
    if (name == "snapshot") return detail::text_value(s->snapshot);
    return std::nullopt;
  }
  if (n.kind != SiteNode::Kind::Page) return std::nullopt;
  if (n.inner != 0) {
    const auto at = page_model(node);
    return at ? at->model->property(at->node, name) : std::nullopt;
  }
  const auto r = page_node_record(node);
  if (!r) return std::nullopt;
  if (auto v = record_property(*r, name)) return v;
  // What the record lacks, a page or a category asks of its text.
  if (r->kind != PageKind::Page && r->kind != PageKind::Category) return std::nullopt;
  const auto at = page_model(node);
  return at ? at->model->property(at->node, name) : std::nullopt;
}

template <class Store>
std::optional<Value> WebAdapter<Store>::default_value(NodeId node) const {
  const SiteNode n = decode_node(node);
  if (n.kind != SiteNode::Kind::Page) return std::nullopt;
  if (n.inner != 0) {
    const auto at = page_model(node);
    return at ? at->model->default_value(at->node) : std::nullopt;
  }
  const auto r = page_node_record(node);
  if (!r) return std::nullopt;
  if (r->kind == PageKind::Page || r->kind == PageKind::Category) {
    const auto at = page_model(node);
    auto v = at ? at->model->default_value(at->node) : std::nullopt;
    if (v || r->kind == PageKind::Page) return v;
  }
  return detail::text_value(r->title);
}

template <class Store>
std::optional<Value> WebAdapter<Store>::metadata(NodeId node, std::string_view key) const {
  const SiteNode n = decode_node(node);
  if (n.kind == SiteNode::Kind::Root) {
    if (key == "n-sites") return Value::of_int(static_cast<std::int64_t>(store_.sites().size()));
    if (key == "lowering") return Value::of_text(store_.lowering());
    return std::nullopt;
  }
  if (n.kind == SiteNode::Kind::Site) {
    const SiteRecord* s = site(n.site);
    if (!s) return std::nullopt;
    if (key == "base") return Value::of_text(s->base_url);
    if (key == "n-pages") return Value::of_int(s->page_count);
    if (key == "n-links") return Value::of_int(s->link_count);
    if (key == "hierarchy") return Value::of_text(s->hierarchy ? "categories" : "directories");
    return std::nullopt;
  }
  if (n.kind != SiteNode::Kind::Page) return std::nullopt;
  if (n.inner != 0) {
    const auto at = page_model(node);
    return at ? at->model->metadata(at->node, key) : std::nullopt;
  }
  const auto r = page_node_record(node);
  if (!r) return std::nullopt;
  if (key == "key") return Value::of_int(r->id);
  if (key == "path") return Value::of_text(r->path);
  if (key == "rank") return Value::of_int(r->tree_rank);
  if (key == "kind") return Value::of_text(kind_word(r->kind));
  if (key == "depth") return Value::of_int(r->depth);
  // Only a page of kind page asks its text for the rest.
  if (r->kind != PageKind::Page) return std::nullopt;
  const auto at = page_model(node);
  return at ? at->model->metadata(at->node, key) : std::nullopt;
}

template <class Store>
MetadataKeys WebAdapter<Store>::metadata_keys(NodeId node) const {
  static constexpr std::string_view kTextKeys[] = {"level", "lang", "form"};
  const SiteNode n = decode_node(node);
  if (n.kind == SiteNode::Kind::Page && n.inner != 0) return MetadataKeys(kTextKeys);
  return {};
}

template <class Store>
Provenance WebAdapter<Store>::provenance(NodeId node) const {
  Provenance p;
  const SiteNode n = decode_node(node);
  if (n.kind == SiteNode::Kind::Site) {
    if (const SiteRecord* s = site(n.site)) p.source = s->base_url;
    return p;
  }
  if (n.kind != SiteNode::Kind::Page) return p;
  // The nodes inside a page share its provenance.
  const auto page = page_of(node);
  const auto r = page ? page_record(*page) : nullptr;
  if (!r || r->kind != PageKind::Page) return p;
  p.source = r->url;
  p.path = "/";
  p.dpid = r->path;
  if (r->modified && r->modified->is_instant()) {
    p.instant = r->modified->instant();
    p.instant_from = InstantFrom::Node;
  }
  return p;
}

// ---------------------------------------------------------------------------
// Links, references, lookups

template <class Store>
std::vector<Link> WebAdapter<Store>::build_links(const PageRecord& r) const {
  std::vector<Link> out;
  if (r.kind == PageKind::Dir || r.kind == PageKind::Tag) return out;
  const auto targets = store_.related(r.id, SiteRelation::Link, false);
  prefetch_records(targets);
  for (PageId t : targets) out.push_back({"link", page_node(t)});
  for (PageId t : store_.related(r.id, SiteRelation::Category, false)) out.push_back({"category", page_node(t)});
  if (r.kind == PageKind::Category) return out;
  for (PageId t : store_.related(r.id, SiteRelation::Tag, false)) out.push_back({"tag", page_node(t)});
  if (r.redirect_to) out.push_back({"redirect", page_node(*r.redirect_to)});
  return out;
}

template <class Store>
std::vector<Link> WebAdapter<Store>::build_backlinks(const PageRecord& r) const {
  std::vector<Link> out;
  if (r.kind == PageKind::Dir) return out;
  if (r.kind != PageKind::Tag) {
    const auto sources = store_.related(r.id, SiteRelation::Link, true);
    prefetch_records(sources);
    for (PageId s : sources) out.push_back({"link", page_node(s)});
  }
  if (r.kind == PageKind::Page || r.kind == PageKind::Redirect) {
    for (PageId s : store_.related(r.id, SiteRelation::Redirect, true)) out.push_back({"redirect", page_node(s)});
    return out;
  }
  const auto members =
      store_.related(r.id, r.kind == PageKind::Category ? SiteRelation::Category : SiteRelation::Tag, true);
  prefetch_records(members);
  for (PageId m : members) {
    const auto mr = page_record(m);
    out.push_back({std::string(mr ? kind_word(mr->kind) : std::string_view("page")), page_node(m)});
  }
  return out;
}

template <class Store>
std::vector<Link> WebAdapter<Store>::links(NodeId node) const {
  const auto page = page_of(node);
  if (!page) return {};
  if (decode_node(node).inner != 0) {
    const auto at = page_model(node);
    return at ? text_links(*at, at->model->links(at->node)) : std::vector<Link>{};
  }
  if (auto it = links_cache_.find(*page); it != links_cache_.end()) return *it->second;
  const auto r = page_record(*page);
  if (!r) return {};
  auto list = std::make_shared<const std::vector<Link>>(build_links(*r));
  if (links_cache_.size() >= kLinkCacheLimit) links_cache_.clear();
  links_cache_.insert_or_assign(*page, list);
  return *list;
}

template <class Store>
std::vector<Link> WebAdapter<Store>::backlinks(NodeId node) const {
  const auto page = page_of(node);
  if (!page) return {};
  if (decode_node(node).inner != 0) {
    const auto at = page_model(node);
    return at ? text_links(*at, at->model->backlinks(at->node)) : std::vector<Link>{};
  }
  if (auto it = backlinks_cache_.find(*page); it != backlinks_cache_.end()) return *it->second;
  const auto r = page_record(*page);
  if (!r) return {};
  auto list = std::make_shared<const std::vector<Link>>(build_backlinks(*r));
  if (backlinks_cache_.size() >= kLinkCacheLimit) backlinks_cache_.clear();
  backlinks_cache_.insert_or_assign(*page, list);
  return *list;
}

template <class Store>
std::optional<NodeId> WebAdapter<Store>::resolve(NodeId node, std::string_view property,
                                                 std::optional<std::string_view> label) const {
  const SiteNode n = decode_node(node);
  if (n.kind != SiteNode::Kind::Page) return std::nullopt;
  if (n.inner != 0) {
    const auto at = page_model(node);
    if (!at) return std::nullopt;
    if (auto inside = at->model->resolve(at->node, property, label)) return text_id(*at, *inside);
    // A URL written in one page may name another page of the site.
    if (auto out = at->model->external_target(at->node, property, label)) return locate(out->to_text());
    return std::nullopt;
  }
  const auto r = page_node_record(node);
  if (!r) return std::nullopt;
  if (property == "redirect") {
    if (r->redirect_to) return page_node(*r->redirect_to);
    return std::nullopt;
  }
  if (property == "category") {
    const auto cats = store_.related(r->id, SiteRelation::Category, false);
    if (!cats.empty()) return page_node(cats.front());
  }
  return std::nullopt;
}

template <class Store>
std::optional<ExternalTarget> WebAdapter<Store>::external_target(NodeId node, std::string_view property,
                                                                 std::optional<std::string_view> label) const {
  const auto at = page_model(node);
  if (!at) return std::nullopt;
  auto out = at->model->external_target(at->node, property, label);
  if (!out) return std::nullopt;
  // A target the site holds is reached by resolve instead.
  if (store_.page_by_url(out->to_text())) return std::nullopt;
  return out;
}

template <class Store>
std::optional<NodeId> WebAdapter<Store>::resolve_fragment(NodeId node, std::string_view fragment) const {
  const auto at = page_model(node);
  if (!at) return std::nullopt;
  const auto found = at->model->resolve_fragment(at->node, fragment);
  if (!found) return std::nullopt;
  return text_id(*at, *found);
}

template <class Store>
AdapterText WebAdapter<Store>::reference_property(NodeId node) const {
  if (decode_node(node).inner == 0) return {};
  const auto at = page_model(node);
  return at ? detail::kept(at->model->reference_property(at->node)) : AdapterText{};
}

// The text model declares no reference labels.
template <class Store>
AdapterText WebAdapter<Store>::reference_label(NodeId, std::string_view) const {
  return {};
}

template <class Store>
std::optional<NodeId> WebAdapter<Store>::locate(std::string_view text) const {
  const auto page = store_.page_by_url(text);
  if (!page) return std::nullopt;
  const NodeId page_id = page_node(*page);
  const auto hash = text.find('#');
  if (hash == std::string_view::npos || hash + 1 == text.size()) return page_id;
  if (const auto at = page_model(page_id)) {
    if (auto found = at->model->resolve_fragment(at->node, text.substr(hash + 1))) {
      if (auto id = text_id(*at, *found)) return id;
    }
  }
  return page_id;
}

template <class Store>
std::optional<std::vector<DepthPair>> WebAdapter<Store>::descendants_with_trait(NodeId scope,
                                                                                std::string_view trait) const {
  const auto kind = kind_from_word(trait);
  if (!kind) return std::nullopt;
  struct Item {
    SiteId site;
    PageContainer container;
    std::optional<PageId> scope;
    std::uint64_t offset;
  };
  std::vector<Item> items;
  const auto whole_site = [&](SiteId s, std::uint64_t offset) {
    for (PageContainer c : {PageContainer::Pages, PageContainer::Categories, PageContainer::Tags}) {
      items.push_back({s, c, std::nullopt, offset});
    }
  };
  const SiteNode n = decode_node(scope);
  switch (n.kind) {
    case SiteNode::Kind::Root:
    case SiteNode::Kind::Sites:
      for (const SiteRecord& s : store_.sites()) whole_site(s.id, n.kind == SiteNode::Kind::Root ? 3 : 2);
      break;
    case SiteNode::Kind::Site:
      whole_site(n.site, 1);
      break;
    case SiteNode::Kind::Container:
      items.push_back({n.site, n.container, std::nullopt, 0});
      break;
    case SiteNode::Kind::Page: {
      const auto r = page_node_record(scope);
      if (!r || (r->kind != PageKind::Dir && r->kind != PageKind::Category)) return std::nullopt;
      items.push_back({r->site_id, r->container, r->id, 0});
      break;
    }
  }
  std::vector<DepthPair> out;
  for (const Item& item : items) {
    const auto found = store_.subtree(item.site, item.container, item.scope, *kind);
    if constexpr (!LendingStore<Store>) {
      // The records the caller reads next, fetched in chunks rather than one by one.
      std::vector<PageId> ids;
      ids.reserve(found.size());
      for (const auto& [id, depth] : found) {
        if (!record_cache_.contains(id)) ids.push_back(id);
      }
      for (std::size_t i = 0; i < ids.size(); i += kPrefetchChunk) {
        const std::size_t len = std::min(kPrefetchChunk, ids.size() - i);
        std::vector<PageRecord> got = store_.pages(std::span<const PageId>(ids.data() + i, len));
        if (got.size() + record_cache_.size() > kRecordCacheLimit) record_cache_.clear();
        for (PageRecord& r : got) {
          const PageId id = r.id;
          record_cache_.insert_or_assign(id, std::make_shared<const PageRecord>(std::move(r)));
        }
      }
    }
    for (const auto& [id, depth] : found) out.push_back({page_node(id), std::uint64_t{depth} + item.offset});
  }
  return out;
}

template <class Store>
std::string WebAdapter<Store>::locator(NodeId node) const {
  const SiteNode n = decode_node(node);
  const auto host = [&](SiteId id) {
    const SiteRecord* s = site(id);
    return s ? s->host : std::string();
  };
  switch (n.kind) {
    case SiteNode::Kind::Root:
      return "/";
    case SiteNode::Kind::Sites:
      return "/sites";
    case SiteNode::Kind::Site:
      return "/sites/" + host(n.site);
    case SiteNode::Kind::Container:
      return "/sites/" + host(n.site) + "/" + std::string(container_word(n.container));
    case SiteNode::Kind::Page:
      break;
  }
  const auto page = page_of(node);
  if (!page) return "/?";
  const auto r = page_record(*page);
  if (!r) return "/?" + std::to_string(*page);
  std::string out = "/sites/" + host(r->site_id) + "/" + std::string(container_word(r->container)) + "/" + r->path;
  if (n.inner != 0) {
    if (const auto at = page_model(node)) {
      out += '!';
      out += at->model->node_path(at->node);
    }
  }
  return out;
}

}  // namespace vesko::web
