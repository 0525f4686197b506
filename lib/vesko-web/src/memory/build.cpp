// The build of a memory store: one parse per page, then the tree, the term
// pages, the indexes, the links and the link figures.

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "encoding/binary_text.hpp"
#include "value/temporal.hpp"
#include "vesko-html/src/url.hpp"
#include "vesko-text-html/src/text_html.hpp"
#include "vesko-text/src/text_model.hpp"
#include "vesko-web/src/db/analyze/analyze.hpp"
#include "vesko-web/src/lib/keys.hpp"
#include "vesko-web/src/memory/memory_store.hpp"

namespace vesko::web::memory {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool html_name(std::string_view rel) {
  const std::string lower = ascii_lower(rel);
  return lower.ends_with(".html") || lower.ends_with(".htm");
}

// Every leading "./", then every leading "/".
std::string_view site_relative(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  while (path.starts_with("/")) path.remove_prefix(1);
  return path;
}

bool has_class_token(std::string_view classes, std::string_view token) {
  std::size_t i = 0;
  while (i < classes.size()) {
    while (i < classes.size() && (classes[i] == ' ' || classes[i] == '\t' || classes[i] == '\n' ||
                                  classes[i] == '\r' || classes[i] == '\f')) {
      ++i;
    }
    std::size_t j = i;
    while (j < classes.size() && !(classes[j] == ' ' || classes[j] == '\t' || classes[j] == '\n' ||
                                   classes[j] == '\r' || classes[j] == '\f')) {
      ++j;
    }
    if (j > i && classes.substr(i, j - i) == token) return true;
    i = j;
  }
  return false;
}

// Gives the container's memory back; assigning `{}` to a vector keeps it.
template <class T>
void release(T& container) {
  T().swap(container);
}

}  // namespace

PageFacts read_page(const html::HtmlDocument& doc) {
  PageFacts facts;
  text::TextMeta meta = text_html::read_metadata(doc);
  facts.canonical = canonical_link(doc);
  if (auto field = meta.get("canonical"); field && field->is_text()) facts.canonical_field = std::string(field->text());
  facts.title = std::move(meta.title);
  facts.description = std::move(meta.description);
  facts.section = std::move(meta.category);
  facts.keywords = std::move(meta.tags);
  facts.published = std::move(meta.published);
  facts.modified = std::move(meta.modified);
  facts.base_href = text_html::base_href(doc);
  const auto& names = doc.names();
  const auto sym = [&](std::string_view n) { return names.lookup(n); };
  const auto s_a = sym("a"), s_body = sym("body");
  std::optional<html::NodeIndex> body;
  if (s_body) {
    for (html::NodeIndex n = 1; n < doc.size(); ++n) {
      if (doc.record(n).name == *s_body) {
        body = n;
        break;
      }
    }
  }

  // The body walk: furniture skipped with everything inside it.
  if (body) {
    std::vector<Symbol> skip;
    for (std::string_view furniture : {"header", "footer", "script", "style", "nav"}) {
      if (auto s = sym(furniture)) skip.push_back(*s);
    }
    std::vector<html::NodeIndex> stack{*body};
    while (!stack.empty()) {
      const html::NodeIndex n = stack.back();
      stack.pop_back();
      const auto& rec = doc.record(n);
      if (n != *body && std::find(skip.begin(), skip.end(), rec.name) != skip.end()) {
        continue;
      }
      if (s_a && rec.name == *s_a) {
        if (auto href = doc.attribute(n, "href")) {
          const std::string_view t = trim_white(*href);
          if (!t.empty()) {
            const auto cls = doc.attribute(n, "class");
            facts.links.push_back({std::string(t), cls && has_class_token(*cls, "new")});
          }
        }
      }
      // Children pushed last-first so the first is taken next.
      const std::size_t mark = stack.size();
      for (auto c = doc.first_child(n); c != html::kNoNode; c = doc.next_sibling(c)) stack.push_back(c);
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
  }
  return facts;
}

std::vector<PageLink> resolve_links(const PageFacts& facts, const std::optional<std::string>& page_url,
                                    const std::optional<std::string>& site_base, const FindPath& find_path,
                                    PageId self) {
  std::vector<PageLink> out;
  if (!page_url) return out;
  out.reserve(facts.links.size());
  const auto parsed_page = parse_url(*page_url);
  if (!parsed_page) return out;
  std::string link_base = *parsed_page;
  if (facts.base_href) {
    if (auto b = resolve_url(*facts.base_href, *parsed_page)) link_base = std::move(*b);
  }
  const std::string_view base_host = site_base ? url_host(*site_base) : std::string_view();
  // The page's links share one base: it is read once.
  const html::url::Base prepared = html::url::prepare_base(link_base);
  std::vector<PageId> kept;
  for (const PageFacts::RawLink& raw : facts.links) {
    const html::url::Parsed p = html::url::parse_with_base(raw.href, prepared);
    if (p.status == html::url::Parsed::Status::Other) {
      // Another scheme (mailto:, javascript:): no page, and no host.
      out.push_back({std::nullopt, raw.red || (site_base && base_host.empty())});
      continue;
    }
    if (p.status != html::url::Parsed::Status::Http) continue;
    const std::string_view url = html::url::without_fragment(p.serialized);
    std::optional<PageId> target;
    if (site_base) {
      if (auto key = page_key(url, *site_base)) {
        const auto candidates = page_key_candidates(*key);
        for (const bool pages_only : {true, false}) {
          for (const std::string& c : candidates) {
            if (const auto found = find_path(c); found && (found->second || !pages_only)) {
              target = found->first;
              break;
            }
          }
          if (target) break;
        }
      }
    }
    if (target) {
      if (*target == self || std::find(kept.begin(), kept.end(), *target) != kept.end()) continue;
      kept.push_back(*target);
      out.push_back({target, raw.red});
    } else {
      out.push_back({std::nullopt, raw.red || (site_base && url_host(url) == base_host)});
    }
  }
  // Kept for the store's life: no room for the links that were dropped.
  out.shrink_to_fit();
  return out;
}

namespace {

// The site base a page's canonical link gives: the canonical URL with its
// path cut to the part before the file's own path (or that path without
// "index.html" or ".html").
std::optional<std::string> base_from_canonical(std::string_view rel, const std::string& canon) {
  const auto parts = html::url::components(canon);
  const std::string path = lossy_utf8(encoding::percent_decode(parts.path));
  std::vector<std::string_view> suffixes{rel};
  if (rel.ends_with("index.html")) suffixes.push_back(rel.substr(0, rel.size() - 10));
  if (rel.ends_with(".html")) suffixes.push_back(rel.substr(0, rel.size() - 5));
  for (std::string_view suffix : suffixes) {
    if (!std::string_view(path).ends_with(suffix)) continue;
    const std::string_view prefix = std::string_view(path).substr(0, path.size() - suffix.size());
    std::string base(canon.substr(0, static_cast<std::size_t>(parts.path.data() - canon.data())));
    base += prefix.empty() ? std::string_view("/") : prefix;
    return parse_url(base);
  }
  return std::nullopt;
}

// A page's URL: its canonical field as written, else its canonical link,
// else its path against the site base.
std::optional<std::string> page_url(const PageFacts& f, std::string_view path,
                                    const std::optional<std::string>& site_base) {
  if (f.canonical_field) return f.canonical_field;
  if (f.canonical) return f.canonical;
  if (site_base) return resolve_url(path, *site_base);
  return std::nullopt;
}

}  // namespace

MemoryStore MemoryStore::build(std::string base, std::optional<std::string> snapshot,
                               std::vector<std::pair<std::string, std::string>> files) {
  return *build_from(std::move(base), std::move(snapshot), std::move(files), nullptr, {}, {});
}

std::expected<MemoryStore, std::string> MemoryStore::build(std::string base, std::optional<std::string> snapshot,
                                                           std::vector<SiteFile> files, const ReadPage& first,
                                                           ReadPage again) {
  std::vector<std::pair<std::string, std::string>> names;
  std::unordered_map<std::size_t, std::string> places;
  names.reserve(files.size());
  for (SiteFile& f : files) {
    if (f.place) places.emplace(names.size(), std::move(*f.place));
    names.emplace_back(std::move(f.rel), std::string());
  }
  release(files);
  return build_from(std::move(base), std::move(snapshot), std::move(names), &first, std::move(places), std::move(again));
}

std::expected<MemoryStore, std::string> MemoryStore::build_from(std::string base, std::optional<std::string> snapshot,
                                                                std::vector<std::pair<std::string, std::string>> files,
                                                                const ReadPage* read,
                                                                std::unordered_map<std::size_t, std::string> places,
                                                                ReadPage again) {
  MemoryStore store;

  // Page files: rel paths, a later file replacing an earlier one of the same path.
  struct PageFile {
    std::string rel;
    std::size_t input = 0;
  };
  std::vector<PageFile> page_files;
  page_files.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string_view rel = site_relative(files[i].first);
    bool page = html_name(rel);
    if (!page && !rel.empty()) {
      const std::size_t slash = rel.rfind('/');
      const std::string_view last = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
      const std::string& content = files[i].second;
      const std::size_t first = content.find_first_not_of(" \t\r\n\f");
      page = last.find('.') == std::string_view::npos && first != std::string::npos && content[first] == '<';
    }
    if (page) page_files.push_back({std::string(rel), i});
  }
  std::stable_sort(page_files.begin(), page_files.end(),
                   [](const PageFile& a, const PageFile& b) { return a.rel < b.rel; });
  {
    std::vector<PageFile> unique;
    unique.reserve(page_files.size());
    for (std::size_t i = 0; i < page_files.size(); ++i) {
      if (i + 1 < page_files.size() && page_files[i + 1].rel == page_files[i].rel) continue;  // the later wins
      unique.push_back(std::move(page_files[i]));
    }
    page_files = std::move(unique);
  }
  // A folder's files are read by their paths, which the pages hold now.
  if (read) release(files);

  // Directories and entries, in path order, a directory before a page of its
  // path; an entry's position gives its id.
  struct Entry {
    std::string_view path;
    std::optional<std::size_t> page;  // index into page_files
  };
  // The folders on the way to each page, as views of the pages' paths: the
  // pages come in path order, so a folder met at its depth just before is
  // not listed again.
  std::vector<std::string_view> dirs;
  {
    std::vector<std::string_view> last;  // by depth
    for (const PageFile& f : page_files) {
      const std::string_view rel = f.rel;
      std::size_t depth = 0;
      for (std::size_t k = rel.find('/'); k != std::string_view::npos; k = rel.find('/', k + 1), ++depth) {
        const std::string_view dir = rel.substr(0, k);
        if (depth < last.size() && last[depth] == dir) continue;
        if (depth >= last.size()) last.resize(depth + 1);
        last[depth] = dir;
        dirs.push_back(dir);
      }
    }
  }
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  std::vector<Entry> entries;
  entries.reserve(dirs.size() + page_files.size());
  for (std::string_view d : dirs) entries.push_back({d, std::nullopt});
  for (std::size_t i = 0; i < page_files.size(); ++i) entries.push_back({page_files[i].rel, i});
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.path != b.path) return a.path < b.path;
    return !a.page && b.page;
  });
  std::vector<PageId> id_of_page(page_files.size());
  for (std::size_t pos = 0; pos < entries.size(); ++pos) {
    if (entries[pos].page) id_of_page[*entries[pos].page] = static_cast<PageId>(pos + 1);
  }
  // The last entry of a path, found in the sorted entries: the links are
  // resolved through it, with no table of the paths beside them.
  const auto last_entry = [&](std::string_view path) -> std::optional<std::size_t> {
    const auto it = std::upper_bound(entries.begin(), entries.end(), path,
                                     [](std::string_view p, const Entry& e) { return p < e.path; });
    if (it == entries.begin() || std::prev(it)->path != path) return std::nullopt;
    return static_cast<std::size_t>(std::prev(it) - entries.begin());
  };
  const FindPath find_path = [&](std::string_view path) -> std::optional<std::pair<PageId, bool>> {
    const auto pos = last_entry(path);
    if (!pos) return std::nullopt;
    return std::pair<PageId, bool>{static_cast<PageId>(*pos + 1), entries[*pos].page.has_value()};
  };

  // The records of the entries, made before the pages are read so that a
  // page's facts go into its record as soon as they are read; the term
  // pages' room is added once their count is known.
  const std::size_t page_kind_count = page_files.size();
  std::vector<Slot>& slots = store.slots_;
  TextHeap& texts = store.texts_;
  slots.reserve(entries.size());
  for (const Entry& e : entries) {
    Slot r;
    r.container = PageContainer::Pages;
    r.path = texts.add(e.path);
    const std::size_t slash = e.path.rfind('/');
    if (slash != std::string_view::npos) {
      // The latest record of the parent's path made so far: the page when a
      // directory and a page share it.
      const std::string_view parent_path = e.path.substr(0, slash);
      if (const auto at = last_entry(parent_path); at) r.parent = static_cast<std::uint32_t>(*at + 1);
    }
    r.name = texts.add(slash == std::string_view::npos ? e.path : e.path.substr(slash + 1));
    r.kind = e.page ? PageKind::Page : PageKind::Dir;
    slots.push_back(r);
  }
  const auto position_of = [&](std::size_t k) { return static_cast<std::size_t>(id_of_page[k] - 1); };
  // Each page's categories and tags, in the order it gives them, as it is
  // read: the terms (keys of the maps, which never move) by position.
  std::map<std::string, std::vector<std::size_t>> category_map;
  std::map<std::string, std::vector<std::size_t>> tag_map;
  std::vector<std::pair<std::size_t, const std::string*>> category_uses, tag_uses;

  // One parse per page, in path order: everything the build reads of it. The
  // links are resolved as soon as the site base is known (given, or from the
  // first file whose canonical link fits its path), so only the pages before
  // that file keep their raw links for a while; the rest of what a page
  // gives goes into its record at once.
  std::vector<PageFacts> facts;  // of the pages read before the site base is known, by k
  // The links go into one list in position order (pages are resolved in
  // their order), a count by position beside it until the list is done.
  std::vector<PageLink>& links = store.links_;
  std::vector<std::size_t>& link_start = store.link_start_;
  link_start.assign(entries.size() + 1, 0);
  std::string base_text = base;
  std::optional<std::string> site_base;
  bool base_known = !base_text.empty();
  if (base_known) site_base = parse_url(base_text);
  const auto resolve_page = [&](std::size_t k, const PageFacts& f) {
    const std::optional<std::string> url = page_url(f, page_files[k].rel, site_base);
    slots[position_of(k)].url = texts.add_opt(url);
    const std::vector<PageLink> got = resolve_links(f, url, site_base, find_path, id_of_page[k]);
    links.insert(links.end(), got.begin(), got.end());
    link_start[position_of(k)] = got.size();
  };
  const auto settle_base = [&](std::string text) {
    base_text = std::move(text);
    site_base = parse_url(base_text);
    base_known = true;
    for (std::size_t k = 0; k < facts.size(); ++k) resolve_page(k, facts[k]);
    release(facts);
  };
  for (std::size_t k = 0; k < page_files.size(); ++k) {
    const std::size_t input = page_files[k].input;
    PageFacts f;
    if (read) {
      // A folder's page, read for this one parse: its text goes with it.
      const auto place = places.find(input);
      auto text = (*read)(place != places.end() ? place->second : page_files[k].rel);
      if (!text) return std::unexpected(std::move(text.error()));
      auto doc = html::HtmlDocument::parse(*text);
      if (doc) f = read_page(*doc);
    } else if (auto doc = html::HtmlDocument::parse(files[input].second)) {
      f = read_page(*doc);
    }
    const std::size_t pos = position_of(k);
    Slot& r = slots[pos];
    r.title = texts.add_opt(f.title);
    r.description = texts.add_opt(f.description);
    if (f.section) {
      const auto it = category_map.try_emplace(*f.section).first;
      it->second.push_back(pos);
      category_uses.emplace_back(pos, &it->first);
    }
    for (const std::string& t : f.keywords) {
      const auto it = tag_map.try_emplace(t).first;
      it->second.push_back(pos);
      tag_uses.emplace_back(pos, &it->first);
    }
    if (f.modified || f.published) {
      store.dated_.emplace(static_cast<std::uint32_t>(pos), Dated{std::move(f.modified), std::move(f.published)});
    }
    if (base_known) {
      resolve_page(k, f);
      continue;
    }
    const bool infer = html_name(page_files[k].rel) && f.canonical;
    facts.push_back(std::move(f));
    if (infer) {
      if (auto inferred = base_from_canonical(page_files[k].rel, *facts.back().canonical)) settle_base(std::move(*inferred));
    }
  }
  if (!base_known) settle_base("https://localhost/");
  store.base_url_ = site_base;

  // The host.
  std::string host;
  if (site_base && !url_host(*site_base).empty()) {
    host = std::string(url_host(*site_base));
  } else {
    host = base_text;
    while (!host.empty() && host.back() == '/') host.pop_back();
  }

  const std::size_t entry_count = slots.size();
  // Tree order: children by name, a depth-first walk on an explicit stack.
  std::unordered_map<PageId, std::vector<std::size_t>> groups;  // parent id (0: roots) -> positions
  for (std::size_t i = 0; i < entry_count; ++i) groups[slots[i].parent].push_back(i);
  for (auto& [parent, members] : groups) {
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return texts.at(slots[a].name) < texts.at(slots[b].name);
    });
  }
  {
    std::int64_t rank = 0;
    struct Frame {
      const std::vector<std::size_t>* members;
      std::size_t next;
      std::uint32_t depth;
    };
    std::vector<Frame> stack;
    store.by_rank_[0].reserve(entry_count);
    if (auto roots = groups.find(0); roots != groups.end()) stack.push_back({&roots->second, 0, 1});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.members->size()) {
        stack.pop_back();
        continue;
      }
      const std::size_t pos = (*top.members)[top.next++];
      const std::uint32_t depth = top.depth;
      Slot& r = slots[pos];
      r.tree_rank = static_cast<std::uint32_t>(++rank);
      r.depth = depth;
      const auto id = static_cast<PageId>(pos + 1);
      store.by_rank_[0].push_back(id);
      if (auto kids = groups.find(id); kids != groups.end()) stack.push_back({&kids->second, 0, depth + 1});
    }
  }

  // Category and tag pages.
  std::map<const std::string*, PageId> category_ids, tag_ids;
  const auto rank_of = [&](PageId id) { return slots[static_cast<std::size_t>(id - 1)].tree_rank; };
  const auto add_terms = [&](const std::map<std::string, std::vector<std::size_t>>& terms, PageKind kind,
                             PageContainer container, std::map<const std::string*, PageId>& ids) {
    std::vector<PageId>& top = store.children_[child_key(container, std::nullopt)];
    std::uint32_t rank = 0;
    for (const auto& [term, members] : terms) {
      Slot r;
      const auto id = static_cast<PageId>(slots.size() + 1);
      r.container = container;
      r.kind = kind;
      r.name = texts.add(term);
      r.path = texts.add(text::slug(term));
      r.title = r.name;
      r.depth = 1;
      r.tree_rank = ++rank;
      std::vector<PageId> member_ids;
      member_ids.reserve(members.size());
      for (std::size_t m : members) member_ids.push_back(static_cast<PageId>(m + 1));
      std::stable_sort(member_ids.begin(), member_ids.end(),
                       [&](PageId a, PageId b) { return rank_of(a) < rank_of(b); });
      store.term_pages_[id] = std::move(member_ids);
      ids[&term] = id;
      top.push_back(id);
      store.by_rank_[static_cast<std::size_t>(container)].push_back(id);
      slots.push_back(r);
    }
  };
  slots.reserve(slots.size() + category_map.size() + tag_map.size());
  add_terms(category_map, PageKind::Category, PageContainer::Categories, category_ids);
  add_terms(tag_map, PageKind::Tag, PageContainer::Tags, tag_ids);
  {
    // The uses, in position order (each page's own order kept), become the
    // pages' lists of term pages.
    const auto by_position = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(category_uses.begin(), category_uses.end(), by_position);
    std::stable_sort(tag_uses.begin(), tag_uses.end(), by_position);
    const auto make_lists = [&](PageLists& lists, const std::vector<std::pair<std::size_t, const std::string*>>& uses,
                                const std::map<const std::string*, PageId>& ids) {
      lists.start.reserve(entry_count + 1);
      lists.ids.reserve(uses.size());
      lists.start.push_back(0);
      std::size_t u = 0;
      for (std::size_t i = 0; i < entry_count; ++i) {
        for (; u < uses.size() && uses[u].first == i; ++u) lists.ids.push_back(ids.at(uses[u].second));
        lists.start.push_back(lists.ids.size());
      }
    };
    make_lists(store.page_categories_, category_uses, category_ids);
    make_lists(store.page_tags_, tag_uses, tag_ids);
  }

  // Children in the pages container, in tree order (the group order).
  for (const auto& [parent, members] : groups) {
    std::vector<PageId>& list =
        store.children_[child_key(PageContainer::Pages, parent == 0 ? std::nullopt : std::optional<PageId>(parent))];
    list.reserve(members.size());
    for (std::size_t m : members) list.push_back(static_cast<PageId>(m + 1));
  }

  // Path and URL indexes.
  for (std::size_t pos = 0; pos < slots.size(); ++pos) {
    const Slot& r = slots[pos];
    if (r.kind == PageKind::Page && r.container == PageContainer::Pages) {
      store.page_path_index_.push_back(static_cast<std::uint32_t>(pos));
    }
    if (r.url != TextHeap::kNone) store.url_index_.push_back(static_cast<std::uint32_t>(pos));
  }
  {
    // Equal keys stay in position order: the first of a path serves, and
    // the last of a URL.
    const auto by_path = [&](std::uint32_t a, std::uint32_t b) { return store.path_key(a) < store.path_key(b); };
    const auto by_url = [&](std::uint32_t a, std::uint32_t b) { return store.url_key(a) < store.url_key(b); };
    std::vector<std::uint32_t>& paths = store.page_path_index_;
    std::stable_sort(paths.begin(), paths.end(), by_path);
    paths.erase(std::unique(paths.begin(), paths.end(),
                            [&](std::uint32_t a, std::uint32_t b) { return store.path_key(a) == store.path_key(b); }),
                paths.end());
    std::vector<std::uint32_t>& urls = store.url_index_;
    std::stable_sort(urls.begin(), urls.end(), by_url);
    std::reverse(urls.begin(), urls.end());  // the last of a URL first
    urls.erase(std::unique(urls.begin(), urls.end(),
                           [&](std::uint32_t a, std::uint32_t b) { return store.url_key(a) == store.url_key(b); }),
               urls.end());
    std::reverse(urls.begin(), urls.end());
    paths.shrink_to_fit();
    urls.shrink_to_fit();
  }

  // Links, and the texts moved into the store.
  links.shrink_to_fit();
  // The counts become where each position's links start.
  link_start.resize(slots.size() + 1, 0);
  for (std::size_t i = 0, at = 0; i < link_start.size(); ++i) at += std::exchange(link_start[i], at);
  store.html_.resize(slots.size());
  for (std::size_t pos = 0; pos < entry_count; ++pos) {
    if (!entries[pos].page) continue;
    const std::size_t k = *entries[pos].page;
    if (!read) {
      store.html_[pos] = std::make_unique<std::string>(std::move(files[page_files[k].input].second));
    } else if (auto place = places.find(page_files[k].input); place != places.end()) {
      store.places_.emplace(pos, std::move(place->second));
    }
  }
  if (read) store.read_again_ = std::move(again);
  // What only the build needed goes before the link figures are made.
  release(files);
  release(groups);
  release(entries);
  release(dirs);
  release(page_files);
  release(id_of_page);
  release(category_ids);
  release(tag_ids);
  release(category_uses);
  release(tag_uses);
  release(category_map);
  release(tag_map);

  // Link figures and backlinks.
  std::vector<PageId> nodes;
  nodes.reserve(page_kind_count);
  std::vector<std::pair<PageId, PageId>> edges;
  {
    std::size_t targets = 0;
    for (const PageLink& l : links) targets += l.target() ? 1 : 0;
    edges.reserve(targets);
  }
  std::unordered_map<PageId, std::uint32_t> redlinks;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const Slot& r = slots[i];
    const auto id = static_cast<PageId>(i + 1);
    if (r.kind == PageKind::Page || (r.kind == PageKind::Category && store.html_[i])) nodes.push_back(id);
    std::uint32_t red = 0;
    for (const PageLink& l : store.links_at(i)) {
      if (const auto t = l.target()) edges.emplace_back(id, *t);
      if (l.redlink()) ++red;
    }
    if (red != 0) redlinks[id] = red;
  }
  for (const analyze::LinkMetrics& m : analyze::link_metrics(nodes, edges, redlinks)) {
    Slot& r = slots[static_cast<std::size_t>(m.id - 1)];
    r.pagerank = m.pagerank;
    r.in_degree = m.in_degree;
    r.out_degree = m.out_degree;
    r.mutual_degree = m.mutual_degree;
    r.redlinks = m.redlinks;
  }
  {
    // Each target's sources placed in edge order by a count of them, then
    // put in tree order once each.
    PageLists& back = store.backlinks_;
    back.start.assign(slots.size() + 1, 0);
    for (const auto& [from, to] : edges) ++back.start[static_cast<std::size_t>(to)];
    for (std::size_t i = 1; i < back.start.size(); ++i) back.start[i] += back.start[i - 1];
    back.ids.resize(edges.size());
    {
      std::vector<std::size_t> next(back.start.begin(), back.start.end() - 1);
      for (const auto& [from, to] : edges) back.ids[next[static_cast<std::size_t>(to - 1)]++] = from;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i + 1 < back.start.size(); ++i) {
      const auto first = back.ids.begin() + static_cast<std::ptrdiff_t>(back.start[i]);
      const auto last = back.ids.begin() + static_cast<std::ptrdiff_t>(back.start[i + 1]);
      std::stable_sort(first, last, [&](PageId a, PageId b) { return rank_of(a) < rank_of(b); });
      const auto end = std::unique(first, last);
      const auto to = back.ids.begin() + static_cast<std::ptrdiff_t>(kept);
      back.start[i] = kept;
      // Lists only move left, over duplicates dropped before them.
      if (to != first) std::copy(first, end, to);
      kept += static_cast<std::size_t>(end - first);
    }
    back.start.back() = kept;
    back.ids.resize(kept);
  }

  // The site.
  SiteRecord site;
  site.id = 1;
  site.host = std::move(host);
  site.base_url = std::move(base_text);
  site.snapshot = std::move(snapshot);
  site.page_count = static_cast<std::int64_t>(page_kind_count);
  site.link_count = static_cast<std::int64_t>(edges.size());
  store.sites_.push_back(std::move(site));
#if defined(__GLIBC__)
  // Each page's parse and what only the build needed were freed between
  // the records' allocations: those holes would stay resident for the
  // store's life.
  ::malloc_trim(0);
#endif
  return store;
}

}  // namespace vesko::web::memory
