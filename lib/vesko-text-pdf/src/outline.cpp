// The document outline as entries: each item with a title and a destination
// on a known page, nested by depth, in outline order; explicit destinations,
// named ones (the catalog's Dests, then its Names tree) and GoTo actions.
// Every walk is bounded: each referenced item once (which ends a chain of
// siblings or of kids that loops, however long or deep it is), the
// indirection of names and the depth of the name tree. Every level of the
// outline is read, on a stack of the walk's own; a section nested deeper
// than a level holds (255) stands at the deepest level.

#include <algorithm>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "vesko-text-pdf/src/reading.hpp"

namespace vesko::text_pdf {

namespace {

constexpr int kMaxNameIndirection = 8;
constexpr int kMaxNameTreeDepth = 33;

// The document's named destinations, read on the first lookup: the
// catalog's Dests dictionary, and every key of its Names tree (walked once,
// kids in order, the first value given a key kept), so that each lookup
// costs one hash probe however many names and bookmarks there are.
class NamedDestinations {
 public:
  explicit NamedDestinations(QPDF& doc) : doc_(doc) {}

  // The value registered under a name, as stored; none when no entry has it.
  std::optional<QPDFObjectHandle> find(const std::string& name);

 private:
  void read();
  void read_tree(QPDFObjectHandle node, int depth);

  QPDF& doc_;
  bool read_ = false;
  QPDFObjectHandle dests_;  // the catalog's Dests, when it is a dictionary
  std::unordered_map<std::string, QPDFObjectHandle> tree_;
  // The shallowest depth at which each tree node was walked: a node met
  // again no shallower has nothing new to give, so loops and kids listed
  // again end there.
  std::unordered_map<QPDFObjGen, int> walked_;
};

// The walk keeps the items still to read on a stack of its own, as object
// identifiers where they are indirect, so that it can go on in a fresh parse
// of the file: qpdf's objects of one item hold a few kilobytes, and a long
// outline is read a window of items a parse.
class OutlineWalk {
 public:
  OutlineWalk(QPDF& doc, const PageMap& pages) : doc_(&doc), pages_(pages), names_(std::in_place, doc) {}

  // False when a fresh parse could not be had.
  bool walk(QPDFObjectHandle first, const std::function<QPDF*()>& fresh);
  std::vector<OutlineEntry> take() && { return std::move(entries_); }

 private:
  // An item still to read: the rest of a chain of siblings from it.
  struct Pending {
    QPDFObjGen id;            // an indirect item
    QPDFObjectHandle direct;  // else the item in place
    std::uint8_t level;
    int depth;
  };
  void push(QPDFObjectHandle item, std::uint8_t level, int depth);
  // Reads one item: its entry, then its kids and the rest of its chain pushed.
  void read(QPDFObjectHandle item, std::uint8_t level, int depth);
  std::optional<PageTarget> resolve(QPDFObjectHandle dest, int depth);
  std::optional<QPDFObjectHandle> named(const std::string& name);

  QPDF* doc_;
  const PageMap& pages_;
  std::optional<NamedDestinations> names_;
  std::vector<OutlineEntry> entries_;
  std::unordered_set<QPDFObjGen> visited_;
  std::vector<Pending> pending_;
};

void OutlineWalk::push(QPDFObjectHandle item, std::uint8_t level, int depth) {
  if (!item.isInitialized()) return;
  if (item.isIndirect()) {
    pending_.push_back({item.getObjGen(), QPDFObjectHandle(), level, depth});
  } else {
    pending_.push_back({QPDFObjGen(), item, level, depth});
  }
}

bool OutlineWalk::walk(QPDFObjectHandle first, const std::function<QPDF*()>& fresh) {
  // Items read in one parse before the next is taken: what a parse keeps
  // of an item and of the objects it names comes to a couple of kilobytes,
  // and a load costs about what the file's table holds, so a parse reads
  // items as many as a thirty-second of the file's objects, and no fewer
  // than 256: a small file keeps few, and none is loaded more than some
  // thirty times over.
  const std::size_t items_a_parse = std::max<std::size_t>(256, doc_->getXRefTable().size() / 32);
  push(first, 1, 0);
  std::size_t read_here = 0;
  while (!pending_.empty()) {
    if (read_here >= items_a_parse && fresh &&
        std::all_of(pending_.begin(), pending_.end(), [](const Pending& p) { return p.id.isIndirect(); })) {
      names_.reset();
      doc_ = fresh();
      if (!doc_) return false;
      names_.emplace(*doc_);
      read_here = 0;
    }
    const Pending next = std::move(pending_.back());
    pending_.pop_back();
    ++read_here;
    try {
      read(next.id.isIndirect() ? doc_->getObject(next.id) : next.direct, next.level, next.depth);
    } catch (const std::bad_alloc&) {
      throw;  // memory running out is no damage in the file
    } catch (const std::exception&) {
      // The item ends its chain.
    }
  }
  return true;
}

void OutlineWalk::read(QPDFObjectHandle item, std::uint8_t level, int depth) {
  if (item.isIndirect() && !visited_.insert(item.getObjGen()).second) return;
  QPDFObjectHandle dict = as_dictionary(item);
  if (!dict.isInitialized()) return;
  QPDFObjectHandle title_object = dict.getKey("/Title");
  const std::string title = title_object.isString() ? pdf::text_string(title_object.getStringValue()) : std::string();
  std::optional<QPDFObjectHandle> dest;
  if (dict.hasKey("/Dest")) {
    dest = dict.getKey("/Dest");
  } else {
    QPDFObjectHandle action = as_dictionary(dict.getKey("/A"));
    if (action.isInitialized()) {
      QPDFObjectHandle s = action.getKey("/S");
      if (s.isName() && s.getName() == "/GoTo" && action.hasKey("/D")) dest = action.getKey("/D");
    }
  }
  if (dest) {
    if (auto target = resolve(*dest, 0); target && !title.empty()) {
      entries_.push_back(OutlineEntry{*target, title, level});
    }
  }
  // The next sibling waits below the kids, which come first.
  if (dict.hasKey("/Next")) push(dict.getKey("/Next"), level, depth);
  if (dict.hasKey("/First")) push(dict.getKey("/First"), level < 255 ? level + 1 : 255, depth + 1);
}

std::optional<PageTarget> OutlineWalk::resolve(QPDFObjectHandle dest, int depth) try {
  if (depth > kMaxNameIndirection) return std::nullopt;
  if (dest.isName() || dest.isString()) {
    const std::string name = dest.isName() ? dest.getName().substr(1) : dest.getStringValue();
    auto found = named(name);
    if (!found) return std::nullopt;
    return resolve(*found, depth + 1);
  }
  if (!dest.isArray() || dest.getArrayNItems() < 1) return std::nullopt;
  QPDFObjectHandle first = dest.getArrayItem(0);
  if (!first.isIndirect()) return std::nullopt;
  const std::optional<std::uint32_t> page = pages_.find(first.getObjGen());
  if (!page) return std::nullopt;
  PageTarget target;
  target.page = *page;
  if (dest.getArrayNItems() > 3) {
    QPDFObjectHandle kind = dest.getArrayItem(1);
    QPDFObjectHandle top = dest.getArrayItem(3);
    if (kind.isName() && kind.getName() == "/XYZ") {
      if (auto y = pdf::number(top)) {
        target.has_top = true;
        target.top = *y;
      }
    }
  }
  return target;
} catch (const std::bad_alloc&) {
  throw;  // memory running out is no damage in the file
} catch (const std::exception&) {
  return std::nullopt;
}

std::optional<QPDFObjectHandle> OutlineWalk::named(const std::string& name) try {
  std::optional<QPDFObjectHandle> value = names_->find(name);
  if (!value) return std::nullopt;
  QPDFObjectHandle dict = as_dictionary(*value);
  if (dict.isInitialized()) {
    if (!dict.hasKey("/D")) return std::nullopt;
    return dict.getKey("/D");
  }
  return *value;
} catch (const std::bad_alloc&) {
  throw;  // memory running out is no damage in the file
} catch (const std::exception&) {
  return std::nullopt;
}

std::optional<QPDFObjectHandle> NamedDestinations::find(const std::string& name) {
  if (!read_) {
    read_ = true;
    try {
      read();
    } catch (const std::bad_alloc&) {
      throw;  // memory running out is no damage in the file
    } catch (const std::exception&) {
      // What was read before the failure stays.
    }
  }
  // The catalog's Dests first, then the tree.
  if (dests_.isInitialized()) {
    const std::string key = "/" + name;
    if (dests_.hasKey(key)) return dests_.getKey(key);
  }
  auto it = tree_.find(name);
  if (it == tree_.end()) return std::nullopt;
  return it->second;
}

void NamedDestinations::read() {
  QPDFObjectHandle catalog = doc_.getRoot();
  dests_ = as_dictionary(catalog.getKey("/Dests"));
  QPDFObjectHandle names = as_dictionary(catalog.getKey("/Names"));
  if (!names.isInitialized()) return;
  QPDFObjectHandle tree = names.getKey("/Dests");
  QPDFObjectHandle root = as_dictionary(tree);
  if (!root.isInitialized()) return;
  if (tree.isIndirect()) walked_.emplace(tree.getObjGen(), 0);
  read_tree(root, 0);
  walked_ = {};
}

void NamedDestinations::read_tree(QPDFObjectHandle node, int depth) {
  if (depth >= kMaxNameTreeDepth) return;
  QPDFObjectHandle names = node.getKey("/Names");
  if (names.isArray()) {
    const int n = names.getArrayNItems();
    for (int i = 0; i + 1 < n; i += 2) {
      QPDFObjectHandle k = names.getArrayItem(i);
      // A key that names a missing object ends the reading of this node.
      if (k.isIndirect() && k.isNull()) return;
      if (k.isString()) tree_.try_emplace(k.getStringValue(), names.getArrayItem(i + 1));
    }
    return;
  }
  QPDFObjectHandle kids = node.getKey("/Kids");
  if (!kids.isArray()) return;
  for (QPDFObjectHandle kid : kids.aitems()) {
    try {
      QPDFObjectHandle dict = as_dictionary(kid);
      if (!dict.isInitialized()) continue;
      if (kid.isIndirect()) {
        auto [it, fresh] = walked_.try_emplace(kid.getObjGen(), depth + 1);
        if (!fresh) {
          if (it->second <= depth + 1) continue;
          it->second = depth + 1;
        }
      }
      read_tree(dict, depth + 1);
    } catch (const std::bad_alloc&) {
      throw;  // memory running out is no damage in the file
    } catch (const std::exception&) {
      // A kid that cannot be read gives nothing; its siblings still count.
    }
  }
}

}  // namespace

void PageMap::seal() {
  std::stable_sort(pages_.begin(), pages_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  pages_.erase(std::unique(pages_.begin(), pages_.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               pages_.end());
}

std::optional<std::uint32_t> PageMap::find(QPDFObjGen page) const {
  const auto at = std::lower_bound(pages_.begin(), pages_.end(), page,
                                   [](const auto& entry, const QPDFObjGen& og) { return entry.first < og; });
  if (at == pages_.end() || at->first != page) return std::nullopt;
  return at->second;
}

std::optional<std::vector<OutlineEntry>> read_outline(QPDF& doc, const PageMap& pages,
                                                      const std::function<QPDF*()>& fresh) {
  OutlineWalk walk(doc, pages);
  try {
    QPDFObjectHandle outlines = as_dictionary(doc.getRoot().getKey("/Outlines"));
    if (!outlines.isInitialized() || !outlines.hasKey("/First")) return std::vector<OutlineEntry>();
    if (!walk.walk(outlines.getKey("/First"), fresh)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception&) {
  }
  return std::move(walk).take();
}

}  // namespace vesko::text_pdf
