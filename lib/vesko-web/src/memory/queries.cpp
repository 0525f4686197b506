// The store operations of a memory store: lookups in what the build made.

#include <algorithm>

#include "vesko-web/src/lib/keys.hpp"
#include "vesko-web/src/memory/memory_store.hpp"

namespace vesko::web::memory {

const std::vector<PageId>* MemoryStore::child_list(PageContainer c, std::optional<PageId> parent) const {
  if (parent && *parent <= 0) return nullptr;
  const auto it = children_.find(child_key(c, parent));
  return it == children_.end() ? nullptr : &it->second;
}

const std::vector<PageId>* MemoryStore::in_map(const std::unordered_map<PageId, std::vector<PageId>>& map,
                                               PageId id) const {
  const auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

const std::vector<PageLink>* MemoryStore::links_of(PageId id) const {
  return record(id) ? &links_[static_cast<std::size_t>(id - 1)] : nullptr;
}

std::optional<PageId> MemoryStore::page_by_url(std::string_view url) const {
  url = url.substr(0, url.find('#'));
  if (auto it = url_index_.find(url); it != url_index_.end()) return it->second;
  if (!base_url_) return std::nullopt;
  const auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  const auto key = page_key(*parsed, *base_url_);
  if (!key) return std::nullopt;
  // The lowest id among the candidates' pages.
  std::optional<PageId> best;
  for (const std::string& c : page_key_candidates(*key)) {
    if (auto it = page_path_index_.find(c); it != page_path_index_.end() && (!best || it->second < *best)) {
      best = it->second;
    }
  }
  return best;
}

// The store has one site, id 1; another site id names nothing here, so that
// a container of a site the store does not have never shows this site's pages.
std::vector<PageId> MemoryStore::children(SiteId site, PageContainer container, std::optional<PageId> parent) const {
  const auto* list = site == 1 ? child_list(container, parent) : nullptr;
  return list ? *list : std::vector<PageId>{};
}

std::vector<PageId> MemoryStore::child_named(SiteId site, PageContainer container, std::optional<PageId> parent,
                                             std::string_view name) const {
  std::vector<PageId> out;
  if (const auto* list = site == 1 ? child_list(container, parent) : nullptr) {
    for (PageId id : *list) {
      if (record(id)->name == name) out.push_back(id);
    }
  }
  return out;
}

std::vector<std::pair<PageId, std::uint32_t>> MemoryStore::subtree(SiteId site, PageContainer container,
                                                                   std::optional<PageId> scope, PageKind kind) const {
  std::vector<std::pair<PageId, std::uint32_t>> out;
  if (site != 1) return out;
  std::int64_t scope_rank = 0;
  std::uint32_t scope_depth = 0;
  if (scope) {
    const PageRecord* s = record(*scope);
    if (!s) return out;
    scope_rank = s->tree_rank;
    scope_depth = s->depth;
  }
  // The container's ids in tree order: the records past the scope's rank
  // start right after it.
  const auto& ranked = by_rank_[static_cast<std::size_t>(container)];
  auto it = std::upper_bound(ranked.begin(), ranked.end(), scope_rank,
                             [&](std::int64_t rank, PageId id) { return rank < record(id)->tree_rank; });
  for (; it != ranked.end(); ++it) {
    const PageRecord& r = *record(*it);
    if (r.depth <= scope_depth) break;
    if (r.kind == kind) out.emplace_back(r.id, r.depth - scope_depth);
  }
  return out;
}

std::optional<PageRecord> MemoryStore::page(PageId id) const {
  const PageRecord* r = record(id);
  if (!r) return std::nullopt;
  return *r;
}

std::vector<PageRecord> MemoryStore::pages(std::span<const PageId> ids) const {
  std::vector<PageRecord> out;
  out.reserve(ids.size());
  for (PageId id : ids) {
    if (const PageRecord* r = record(id)) out.push_back(*r);
  }
  return out;
}

std::optional<std::string> MemoryStore::html(PageId id) const {
  const PageRecord* r = record(id);
  if (!r) return std::nullopt;
  const auto pos = static_cast<std::size_t>(id - 1);
  if (html_[pos] || !read_again_ || r->kind != PageKind::Page || r->container != PageContainer::Pages) return html_[pos];
  const auto place = places_.find(pos);
  auto text = read_again_(place != places_.end() ? place->second : r->path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::vector<PageId> MemoryStore::related(PageId id, SiteRelation relation, bool reverse) const {
  std::vector<PageId> out;
  if (!record(id)) return out;
  std::span<const PageId> list;
  switch (relation) {
    case SiteRelation::Link:
      if (reverse) {
        list = backlinks_.of(id);
      } else {
        for (const PageLink& l : links_[static_cast<std::size_t>(id - 1)]) {
          if (const auto t = l.target()) out.push_back(*t);
        }
        return out;
      }
      break;
    case SiteRelation::Category:
    case SiteRelation::Tag:
      if (reverse) {
        if (const auto* members = in_map(term_pages_, id)) list = *members;
      } else {
        list = (relation == SiteRelation::Category ? page_categories_ : page_tags_).of(id);
      }
      break;
    case SiteRelation::Redirect:
      return out;
  }
  out.assign(list.begin(), list.end());
  return out;
}

}  // namespace vesko::web::memory
