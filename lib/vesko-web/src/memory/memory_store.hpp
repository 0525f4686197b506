#pragma once
// The site store built in memory from the HTML files of one site (a folder
// or an archive of saved pages): one site, its pages tree with a directory
// page for every folder on the way, one page per category and per tag, the
// links of every page resolved to pages where they can be, and the link
// figures. Built once when the site is opened; nothing changes afterwards.
// Each page is kept as a compact record (its texts in one heap, its
// categories and tags as its term pages) and made a full `PageRecord` when
// one is asked for; the indexes are sorted positions, not tables of texts.
//
// - build.cpp: `MemoryStore::build`, the one parse per page (`read_page`:
//   head metadata, canonical link, base href and body links together;
//   links resolved through the sorted entries);
//   a folder's pages are read one at a time, and read again when a page's
//   text is first needed, rather than held all the while (a page changed
//   since reads as it is then; one gone, or no longer inside the site, has
//   no text, and a warning names it);
// - queries.cpp: the store operations and the making of a record;
// - load.cpp: gathering the files of a folder or an archive.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "adapter/warnings.hpp"
#include "source/source.hpp"
#include "vesko-html/src/html_document.hpp"
#include "vesko-web/src/lib/site_store.hpp"

namespace vesko::web::memory {

// One link of a page: the page it leads to, if any, and whether it is marked
// or known to lead to a missing page. One word: a store keeps every page's
// links (page ids are positive, so 0 stands for none).
class PageLink {
 public:
  PageLink(std::optional<PageId> target, bool redlink)
      : bits_((static_cast<std::uint64_t>(target.value_or(0)) << 1) | (redlink ? 1u : 0u)) {}
  std::optional<PageId> target() const {
    const auto id = static_cast<PageId>(bits_ >> 1);
    return id == 0 ? std::nullopt : std::optional<PageId>(id);
  }
  bool redlink() const { return (bits_ & 1u) != 0; }

 private:
  std::uint64_t bits_;
};

// What one parse of a page gives the build.
struct PageFacts {
  std::optional<std::string> canonical;        // the canonical link, serialised
  std::optional<std::string> canonical_field;  // the first link[rel=canonical] href, as written
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> section;
  std::vector<std::string> keywords;
  std::optional<Value> published;
  std::optional<Value> modified;
  std::optional<std::string> base_href;
  struct RawLink {
    std::string href;
    bool red = false;
  };
  std::vector<RawLink> links;  // body links in document order, furniture left out
};
PageFacts read_page(const html::HtmlDocument& doc);

// The page of a path in the site (the last made of that path: the page
// where a directory and a page share it), and whether it is of kind page.
using FindPath = std::function<std::optional<std::pair<PageId, bool>>(std::string_view path)>;

// The links of one page resolved against its URL (or its base href) and
// looked up among the site's pages, a page of kind page first;
// duplicates and self links dropped.
std::vector<PageLink> resolve_links(const PageFacts& facts, const std::optional<std::string>& page_url,
                                    const std::optional<std::string>& site_base, const FindPath& find_path,
                                    PageId self);

// A list of page ids for each page, by position, in one array: the list of
// the page at position i is ids[start[i], start[i + 1]). Positions past
// the last list have none.
struct PageLists {
  std::vector<std::size_t> start;
  std::vector<PageId> ids;

  std::span<const PageId> of(PageId id) const {
    if (id < 1 || static_cast<std::uint64_t>(id) >= start.size()) return {};
    const auto i = static_cast<std::size_t>(id - 1);
    return {ids.data() + start[i], ids.data() + start[i + 1]};
  }
};

// A page file's decoded text by its place (a folder's file: its path in the
// site, or where else it lies), or why it does not read (read again, the
// whole text of the warning that names the page).
using ReadPage = std::function<std::expected<std::string, std::string>(const std::string& place)>;

// A file of a folder: its path in the site, and where it lies when that is
// not the path its reader would make of it (a name that is not UTF-8).
struct SiteFile {
  std::string rel;
  std::optional<std::string> place;
};

class MemoryStore {
 public:
  static constexpr std::string_view adapter_type_name = "vesko_web::WebAdapter<vesko_web::memory::MemoryStore>";
  static constexpr std::string_view kLowering = "vesko-text-html 0.38.1";

  // Files are (path inside the site, decoded text); the build takes them over.
  static MemoryStore build(std::string base, std::optional<std::string> snapshot,
                           std::vector<std::pair<std::string, std::string>> files);
  // The files of a folder, read one at a time by `first` (whose failure is
  // the build's), then by `again` when a page's text is first needed: the
  // store keeps the pages' places, not their texts. Every file named is a
  // page.
  static std::expected<MemoryStore, std::string> build(std::string base, std::optional<std::string> snapshot,
                                                       std::vector<SiteFile> files, const ReadPage& first,
                                                       ReadPage again);
  MemoryStore() = default;
  MemoryStore(MemoryStore&&) noexcept = default;
  MemoryStore& operator=(MemoryStore&&) noexcept = default;
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  const std::vector<SiteRecord>& sites() const { return sites_; }
  std::string_view lowering() const { return kLowering; }
  std::optional<PageId> page_by_url(std::string_view url) const;
  std::vector<PageId> children(SiteId site, PageContainer container, std::optional<PageId> parent) const;
  std::vector<PageId> child_named(SiteId site, PageContainer container, std::optional<PageId> parent,
                                  std::string_view name) const;
  std::vector<std::pair<PageId, std::uint32_t>> subtree(SiteId site, PageContainer container,
                                                        std::optional<PageId> scope, PageKind kind) const;
  std::optional<PageRecord> page(PageId id) const;
  std::vector<PageRecord> pages(std::span<const PageId> ids) const;
  // The page's HTML: kept, or read again from its file. A page whose file
  // no longer reads has none from then on, and the warning naming it is
  // pushed once.
  std::optional<std::string> html(PageId id) const;
  // What did not read after the open: the pages left without their texts.
  const std::shared_ptr<Warnings>& warnings() const { return warnings_; }
  std::vector<PageId> related(PageId id, SiteRelation relation, bool reverse) const;

  // The page's record, made from the store's compact one (a few fields a
  // page, its texts in one heap): the adapter keeps no copy of it.
  std::shared_ptr<const PageRecord> record(PageId id) const {
    return has(id) ? std::make_shared<const PageRecord>(make_record(position(id))) : nullptr;
  }
  bool has(PageId id) const { return id >= 1 && static_cast<std::uint64_t>(id) <= slots_.size(); }
  std::size_t page_count() const { return slots_.size(); }
  // A page's HTML where it lies in the store; none for a page read from
  // its file (`html` reads it).
  std::optional<std::string_view> html_text(PageId id) const {
    if (!has(id) || !html_[position(id)]) return std::nullopt;
    return std::string_view(*html_[position(id)]);
  }
  std::optional<std::span<const PageLink>> links_of(PageId id) const;

 private:
  static std::uint64_t child_key(PageContainer c, std::optional<PageId> parent) {
    return (static_cast<std::uint64_t>(parent.value_or(0)) << 2) | static_cast<std::uint64_t>(c);
  }
  const std::vector<PageId>* child_list(PageContainer c, std::optional<PageId> parent) const;
  const std::vector<PageId>* in_map(const std::unordered_map<PageId, std::vector<PageId>>& map, PageId id) const;

  // The build: a folder's pages read by `read` (their texts not kept),
  // else the texts handed over.
  static std::expected<MemoryStore, std::string> build_from(std::string base, std::optional<std::string> snapshot,
                                                            std::vector<std::pair<std::string, std::string>> files,
                                                            const ReadPage* read,
                                                            std::unordered_map<std::size_t, std::string> places,
                                                            ReadPage again);

  static std::size_t position(PageId id) { return static_cast<std::size_t>(id - 1); }
  std::span<const PageLink> links_at(std::size_t pos) const {
    return {links_.data() + link_start_[pos], links_.data() + link_start_[pos + 1]};
  }

  // The texts of the records, appended in chunks that never move, so that a
  // view of one (the indexes' keys) holds for the store's life. A text is
  // its length and its bytes; its address is its chunk and its place there.
  class TextHeap {
   public:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    std::uint64_t add(std::string_view t);
    std::uint64_t add_opt(const std::optional<std::string>& t) { return t ? add(*t) : kNone; }
    std::string_view at(std::uint64_t a) const {
      const char* p = chunks_[a >> 32].get() + (a & 0xFFFFFFFFu);
      std::uint32_t n;
      std::memcpy(&n, p, sizeof n);
      return {p + sizeof n, n};
    }
    std::optional<std::string> opt(std::uint64_t a) const {
      return a == kNone ? std::nullopt : std::optional<std::string>(std::string(at(a)));
    }

   private:
    static constexpr std::size_t kChunk = 64 * 1024, kNoChunk = ~std::size_t{0};
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t open_ = kNoChunk;  // the chunk small texts go to, and its bytes used
    std::size_t used_ = 0;
  };
  // A page as the store keeps it: what every page has, its texts as heap
  // addresses. Its category and tags are its term pages' names (see
  // `page_categories_`, `page_tags_`), its instants in `dated_`.
  struct Slot {
    std::uint64_t name = TextHeap::kNone, path = TextHeap::kNone, title = TextHeap::kNone, url = TextHeap::kNone,
                  description = TextHeap::kNone;
    double pagerank = 0.0;
    std::uint32_t parent = 0;  // its position plus one; 0: none
    std::uint32_t depth = 0;
    std::uint32_t tree_rank = 0;
    std::uint32_t in_degree = 0, out_degree = 0, mutual_degree = 0, redlinks = 0;
    PageKind kind = PageKind::Page;
    PageContainer container = PageContainer::Pages;
  };
  struct Dated {
    std::optional<Value> modified, published;
  };
  PageRecord make_record(std::size_t pos) const;

  std::vector<SiteRecord> sites_;
  TextHeap texts_;
  std::vector<Slot> slots_;                              // id i + 1 at position i
  std::unordered_map<std::uint32_t, Dated> dated_;       // by position: the pages that give an instant
  std::vector<std::unique_ptr<std::string>> html_;       // by position; pages of kind page only
  // Where the pages whose texts are not kept are read again: by their
  // paths, or by the places kept here (by position).
  ReadPage read_again_;
  std::unordered_map<std::size_t, std::string> places_;
  // The pages whose files did not read again, by position: each is named
  // once, and not read again.
  mutable std::unordered_set<std::size_t> unread_;
  std::shared_ptr<Warnings> warnings_ = std::make_shared<Warnings>();
  // Every page's links, by position: those of position i lie at
  // [link_start_[i], link_start_[i + 1]).
  std::vector<PageLink> links_;
  std::vector<std::size_t> link_start_;
  std::unordered_map<std::uint64_t, std::vector<PageId>> children_;
  PageLists backlinks_;  // each page's sources, in tree order
  std::unordered_map<PageId, std::vector<PageId>> term_pages_;
  PageLists page_categories_;  // each page's category pages
  PageLists page_tags_;        // each page's tag pages
  // The pages by URL (its trailing '#' left out; the last page of a URL)
  // and the pages of kind page in the pages container by path (the first of
  // a path): positions sorted by that text, a word a page where a table of
  // the texts would take some fifty bytes.
  std::vector<std::uint32_t> url_index_;
  std::vector<std::uint32_t> page_path_index_;
  std::string_view url_key(std::uint32_t pos) const {
    std::string_view key = texts_.at(slots_[pos].url);
    while (key.ends_with('#')) key.remove_suffix(1);
    return key;
  }
  std::string_view path_key(std::uint32_t pos) const { return texts_.at(slots_[pos].path); }
  // The page whose key is `key` in an index sorted by `key_of`.
  template <class KeyOf>
  std::optional<PageId> look_up(const std::vector<std::uint32_t>& index, std::string_view key, KeyOf key_of) const {
    const auto it = std::lower_bound(index.begin(), index.end(), key,
                                     [&](std::uint32_t pos, std::string_view k) { return key_of(pos) < k; });
    if (it == index.end() || key_of(*it) != key) return std::nullopt;
    return static_cast<PageId>(*it + 1);
  }
  // Ids of each container in tree order, so a subtree is one range.
  std::vector<PageId> by_rank_[3];
  std::optional<std::string> base_url_;  // the site base URL, parsed and serialised
};

// A bound on the pages one store holds: page slots of the adapter are 32 bits.
inline constexpr std::uint64_t kMaxPages = 0xFFFFFFFFu;

}  // namespace vesko::web::memory
