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

std::optional<std::span<const PageLink>> MemoryStore::links_of(PageId id) const {
  if (!has(id)) return std::nullopt;
  return links_at(position(id));
}

std::uint64_t MemoryStore::TextHeap::add(std::string_view t) {
  const std::size_t n = sizeof(std::uint32_t) + t.size();
  char* at = nullptr;
  std::uint64_t address = 0;
  if (n > kChunk / 4) {
    // A text larger than a chunk's quarter has one of its own, so the open
    // chunk's tail is not wasted on it.
    chunks_.emplace_back(new char[n]);
    at = chunks_.back().get();
    address = std::uint64_t{chunks_.size() - 1} << 32;
  } else {
    if (open_ == kNoChunk || used_ + n > kChunk) {
      chunks_.emplace_back(new char[kChunk]);
      open_ = chunks_.size() - 1;
      used_ = 0;
    }
    at = chunks_[open_].get() + used_;
    address = std::uint64_t{open_} << 32 | used_;
    used_ += n;
  }
  const auto size = static_cast<std::uint32_t>(t.size());
  std::memcpy(at, &size, sizeof size);
  if (!t.empty()) std::memcpy(at + sizeof size, t.data(), t.size());
  return address;
}

PageRecord MemoryStore::make_record(std::size_t pos) const {
  const Slot& s = slots_[pos];
  PageRecord r;
  r.id = static_cast<PageId>(pos + 1);
  r.site_id = 1;
  r.container = s.container;
  if (s.parent) r.parent_id = static_cast<PageId>(s.parent);
  r.kind = s.kind;
  r.name = std::string(texts_.at(s.name));
  r.path = std::string(texts_.at(s.path));
  r.title = texts_.opt(s.title);
  r.url = texts_.opt(s.url);
  r.depth = s.depth;
  r.tree_rank = s.tree_rank;
  for (const PageId c : page_categories_.of(r.id)) r.categories.emplace_back(texts_.at(slots_[position(c)].name));
  if (!r.categories.empty()) r.category = r.categories.front();
  for (const PageId t : page_tags_.of(r.id)) r.tags.emplace_back(texts_.at(slots_[position(t)].name));
  r.description = texts_.opt(s.description);
  if (const auto it = dated_.find(static_cast<std::uint32_t>(pos)); it != dated_.end()) {
    r.modified = it->second.modified;
    r.published = it->second.published;
  }
  r.in_degree = s.in_degree;
  r.out_degree = s.out_degree;
  r.mutual_degree = s.mutual_degree;
  r.pagerank = s.pagerank;
  r.redlinks = s.redlinks;
  return r;
}

std::optional<PageId> MemoryStore::page_by_url(std::string_view url) const {
  url = url.substr(0, url.find('#'));
  const auto by_url = [this](std::uint32_t pos) { return url_key(pos); };
  if (const auto found = look_up(url_index_, url, by_url)) return found;
  if (!base_url_) return std::nullopt;
  const auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  const auto key = page_key(*parsed, *base_url_);
  if (!key) return std::nullopt;
  // The lowest id among the candidates' pages.
  std::optional<PageId> best;
  for (const std::string& c : page_key_candidates(*key)) {
    const auto found = look_up(page_path_index_, c, [this](std::uint32_t pos) { return path_key(pos); });
    if (found && (!best || *found < *best)) {
      best = found;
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
      if (texts_.at(slots_[position(id)].name) == name) out.push_back(id);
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
    if (!has(*scope)) return out;
    const Slot& s = slots_[position(*scope)];
    scope_rank = s.tree_rank;
    scope_depth = s.depth;
  }
  // The container's ids in tree order: the records past the scope's rank
  // start right after it.
  const auto& ranked = by_rank_[static_cast<std::size_t>(container)];
  auto it = std::upper_bound(ranked.begin(), ranked.end(), scope_rank,
                             [&](std::int64_t rank, PageId id) { return rank < slots_[position(id)].tree_rank; });
  for (; it != ranked.end(); ++it) {
    const Slot& r = slots_[position(*it)];
    if (r.depth <= scope_depth) break;
    if (r.kind == kind) out.emplace_back(*it, r.depth - scope_depth);
  }
  return out;
}

std::optional<PageRecord> MemoryStore::page(PageId id) const {
  if (!has(id)) return std::nullopt;
  return make_record(position(id));
}

std::vector<PageRecord> MemoryStore::pages(std::span<const PageId> ids) const {
  std::vector<PageRecord> out;
  out.reserve(ids.size());
  for (PageId id : ids) {
    if (has(id)) out.push_back(make_record(position(id)));
  }
  return out;
}

std::optional<std::string> MemoryStore::html(PageId id) const {
  if (!has(id)) return std::nullopt;
  const auto pos = position(id);
  const Slot& r = slots_[pos];
  if (html_[pos]) return *html_[pos];
  if (!read_again_ || r.kind != PageKind::Page || r.container != PageContainer::Pages) return std::nullopt;
  if (unread_.contains(pos)) return std::nullopt;
  const auto place = places_.find(pos);
  auto text = read_again_(place != places_.end() ? place->second : std::string(texts_.at(r.path)));
  if (!text) {
    unread_.insert(pos);
    warnings_->push(std::move(text.error()));
    return std::nullopt;
  }
  return std::move(*text);
}

std::vector<PageId> MemoryStore::related(PageId id, SiteRelation relation, bool reverse) const {
  std::vector<PageId> out;
  if (!has(id)) return out;
  std::span<const PageId> list;
  switch (relation) {
    case SiteRelation::Link:
      if (reverse) {
        list = backlinks_.of(id);
      } else {
        for (const PageLink& l : links_at(position(id))) {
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
