// The package: OFD.xml, the documents with their pages, templates and
// outline, the pages' contents, and the node table.

#include "vesko-text-ofd/src/ofd_text.hpp"

#include <algorithm>
#include <unordered_map>

#include "value/temporal.hpp"
#include "vesko-text-ofd/src/ofd_xml.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::text_ofd {

namespace {

// All entries read in one open inflate to at most this much together.
constexpr std::uint64_t kPackageBytes = std::uint64_t{1} << 30;

using Pairs = std::vector<std::pair<std::string, std::string>>;

class Package {
 public:
  explicit Package(zip::ZipArchive archive) : zip_(std::move(archive)) {}

  // The entry of exactly that name; absent when it is missing or the reader
  // refuses it (encrypted, an unknown method); a failure while inflating ends
  // the open as "{}: {}".
  std::expected<std::optional<std::string>, OfdTextError> read(const std::string& name) {
    const auto index = zip_.find(name);
    if (!index) return std::optional<std::string>();
    const std::uint64_t left = kPackageBytes - total_;
    zip::ReadLimits limits;
    limits.max_bytes = std::min(limits.max_bytes, left);
    auto bytes = zip_.read(*index, limits);
    if (!bytes) {
      const zip::ReadFailure& f = bytes.error();
      switch (f.kind) {
        case zip::ReadFailure::Kind::Refused: return std::optional<std::string>();
        case zip::ReadFailure::Kind::TooLarge:
          if (f.bound == left && left < zip::kMaxMemberBytes) {
            return std::unexpected(OfdTextError::malformed(
                name + ": the package's entries inflate past the bound of " + std::to_string(kPackageBytes) +
                " bytes in total"));
          }
          return std::unexpected(
              OfdTextError::malformed(name + ": inflates past the bound of " + std::to_string(f.bound) + " bytes"));
        case zip::ReadFailure::Kind::Ratio:
          return std::unexpected(OfdTextError::malformed(name + ": inflates past " + std::to_string(f.bound) +
                                                         " times its compressed size"));
        case zip::ReadFailure::Kind::Failed: return std::unexpected(OfdTextError::malformed(name + ": " + f.message));
      }
    }
    total_ += bytes->size();
    return std::optional<std::string>(std::move(*bytes));
  }

 private:
  zip::ZipArchive zip_;
  std::uint64_t total_ = 0;
};

// OFD.xml: the DocRoots of every DocBody, the metadata of the first.
struct RootWalk {
  std::uint32_t bodies = 0;
  std::vector<std::string> doc_roots;
  Pairs meta;
  std::vector<std::string> keywords;
  std::optional<std::string> custom;

  void start(const OfdTag& tag, const OfdStack&) {
    if (tag.empty()) return;  // empty-element tags are not looked at here
    if (tag.name() == "DocBody") {
      if (bodies < UINT32_MAX) ++bodies;
    } else if (tag.name() == "CustomData") {
      custom = tag.attribute("Name");
    }
  }
  void end(std::string_view, const OfdStack&) {}
  void text(std::string_view run, const OfdStack& stack) {
    const std::string_view t = trim_white(run);
    if (t.empty()) return;
    const std::string_view current = stack.current();
    if (current == "DocRoot") {
      doc_roots.emplace_back(t);
      return;
    }
    if (bodies != 1 || !stack.inside("DocInfo")) return;
    static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
        {"Title", "title"},       {"DocID", "doc-id"},     {"Author", "author"},   {"Subject", "subject"},
        {"Abstract", "abstract"}, {"CreationDate", "created"}, {"ModDate", "modified"}, {"DocUsage", "usage"},
        {"Creator", "creator"},   {"CreatorVersion", "creator-version"},
    };
    for (const auto& [element, key] : kKeys) {
      if (current == element) {
        meta.emplace_back(std::string(key), std::string(t));
        return;
      }
    }
    if (current == "CustomData") {
      if (custom) meta.emplace_back(*custom, std::string(t));
    } else if (current == "Keyword") {
      keywords.emplace_back(t);
    }
  }
};

struct PageRef {
  std::string id;
  std::string path;
};

struct OutlineItem {
  std::string title;
  std::uint8_t level = 1;
  std::optional<std::string> page_id;
  std::optional<double> top;
  std::optional<std::string> bookmark;
};

struct Destination {
  std::string page_id;
  std::optional<double> top;
};

// One document's XML: its pages, templates, bookmarks, outline and page area.
struct DocumentWalk {
  std::string base;
  std::vector<PageRef> pages;
  std::unordered_map<std::string, std::string> templates;
  std::unordered_map<std::string, Destination> bookmarks;
  std::vector<OutlineItem> outline;
  std::uint32_t depth = 0;
  std::optional<std::string> current_bookmark;
  double width = 0;
  double height = 0;

  static std::uint8_t level_of(std::uint32_t d) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(d, 255)); }

  void start(const OfdTag& tag, const OfdStack& stack) {
    const std::string_view name = tag.name();
    if (name == "Page") {
      if (stack.current() != "Pages") return;
      auto id = tag.attribute("ID");
      auto loc = tag.attribute("BaseLoc");
      if (id && loc) pages.push_back(PageRef{std::move(*id), resolve_path(base, *loc)});
    } else if (name == "TemplatePage") {
      auto id = tag.attribute("ID");
      auto loc = tag.attribute("BaseLoc");
      if (id && loc) templates.insert_or_assign(std::move(*id), resolve_path(base, *loc));
    } else if (name == "OutlineElem") {
      OutlineItem item;
      item.title = tag.attribute("Title").value_or(std::string());
      item.level = level_of(depth + 1);
      outline.push_back(std::move(item));
      if (!tag.empty()) ++depth;
    } else if (name == "Bookmark") {
      if (stack.current() == "Bookmarks") {
        current_bookmark = tag.empty() ? std::nullopt : tag.attribute("Name");
      } else if (stack.inside("OutlineElem") && !outline.empty()) {
        outline.back().bookmark = tag.attribute("Name");
      }
    } else if (name == "Dest") {
      auto page_id = tag.attribute("PageID");
      const auto top_text = tag.attribute("Top");
      const std::optional<double> top = top_text ? parse_number(*top_text) : std::nullopt;
      if (stack.inside("OutlineElem")) {
        if (!outline.empty() && !outline.back().page_id) {
          outline.back().page_id = std::move(page_id);
          outline.back().top = top;
        }
      } else if (current_bookmark && page_id) {
        bookmarks.insert_or_assign(*current_bookmark, Destination{std::move(*page_id), top});
      }
    }
  }
  void end(std::string_view name, const OfdStack&) {
    if (name == "OutlineElem") {
      if (depth > 0) --depth;
    } else if (name == "Bookmark") {
      current_bookmark.reset();
    }
  }
  void text(std::string_view run, const OfdStack& stack) {
    if (stack.current() != "PhysicalBox" || !stack.inside("PageArea") || stack.inside("Page")) return;
    if (auto b = parse_box(run)) {
      width = b->width;
      height = b->height;
    }
  }
};

struct PageJob {
  std::string path;
  std::uint32_t page = 0;
  double width = 0;
  double height = 0;
  std::size_t document = 0;  // whose template table
};

struct OutlineEntry {
  PageTarget target;
  std::string title;
  std::uint8_t level = 1;
};

struct PageSize {
  double width = 0;
  double height = 0;
};

std::string directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

struct Built {
  layout::Table table;
  std::vector<OfdText::Extent> extents;
};

Built build_nodes(const std::vector<Line>& lines, const std::vector<OutlineEntry>& outline,
                  const std::vector<PageSize>& sizes) {
  layout::Builder builder;
  std::vector<OfdText::Extent> extents(1);
  std::size_t text = 0;
  for (const Line& l : lines) text += l.text.size();
  for (const OutlineEntry& e : outline) text += e.title.size();
  builder.reserve(1 + lines.size() + outline.size() + sizes.size(), text);
  extents.reserve(1 + lines.size() + outline.size() + sizes.size());
  auto add_line = [&](const Line& l, NodeId parent) {
    builder.add_line(parent, l.text, l.x, l.baseline, l.page);
    extents.push_back(OfdText::Extent{l.width, l.height, l.y});
  };
  if (outline.empty()) {
    std::size_t next = 0;
    for (std::size_t p = 0; p < sizes.size(); ++p) {
      const auto number = static_cast<std::uint32_t>(p + 1);
      const NodeId page = builder.add_page(0, number);
      extents.push_back(OfdText::Extent{sizes[p].width, sizes[p].height, 0});
      while (next < lines.size() && lines[next].page == number) add_line(lines[next++], page);
    }
  } else {
    std::vector<layout::SectionEntry> entries;
    entries.reserve(outline.size());
    for (const OutlineEntry& e : outline) entries.push_back(layout::SectionEntry{e.title, e.level});
    // Sections are made inside the builder; their extents are filled in as
    // the node count moves past them.
    auto sync = [&] { extents.resize(builder.size()); };
    layout::hang_sections(
        builder, entries, lines.size(),
        [&](std::size_t line, std::size_t entry) { return at_or_after(lines[line], outline[entry].target); },
        [&](std::size_t line, NodeId parent) {
          sync();
          add_line(lines[line], parent);
        });
    sync();
  }
  return Built{std::move(builder).finish(), std::move(extents)};
}

}  // namespace

std::expected<OfdText, OfdTextError> OfdText::open(std::string bytes) {
  auto archive = zip::ZipArchive::from_bytes(std::move(bytes));
  if (!archive) return std::unexpected(OfdTextError::zip(ForeignError{std::move(archive.error())}));
  Package package(std::move(*archive));

  auto root_bytes = package.read("OFD.xml");
  if (!root_bytes) return std::unexpected(std::move(root_bytes.error()));
  if (!*root_bytes) return std::unexpected(OfdTextError::malformed("no OFD.xml entry"));
  RootWalk root;
  if (auto done = walk_ofd_xml(**root_bytes, root); !done) {
    return std::unexpected(OfdTextError::malformed("OFD.xml: " + done.error()));
  }
  if (!root.keywords.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < root.keywords.size(); ++i) {
      if (i > 0) joined += "; ";
      joined += root.keywords[i];
    }
    root.meta.emplace_back("keywords", std::move(joined));
  }
  if (root.doc_roots.empty()) return std::unexpected(OfdTextError::malformed("OFD.xml names no DocRoot"));

  std::vector<PageJob> jobs;
  std::vector<OutlineEntry> outline;
  std::vector<std::unordered_map<std::string, std::string>> template_tables;
  for (const std::string& doc_root : root.doc_roots) {
    const std::string path = resolve_path("", doc_root);
    auto doc_bytes = package.read(path);
    if (!doc_bytes) return std::unexpected(std::move(doc_bytes.error()));
    if (!*doc_bytes) return std::unexpected(OfdTextError::malformed("DocRoot " + path + " is not in the package"));
    DocumentWalk doc;
    doc.base = directory_of(path);
    if (auto done = walk_ofd_xml(**doc_bytes, doc); !done) {
      return std::unexpected(OfdTextError::malformed("Document.xml: " + done.error()));
    }
    const auto first = static_cast<std::uint32_t>(jobs.size());
    std::unordered_map<std::string, std::uint32_t> page_ids;
    for (std::size_t i = 0; i < doc.pages.size(); ++i) {
      const auto number = static_cast<std::uint32_t>(first + i + 1);
      page_ids.insert_or_assign(doc.pages[i].id, number);
      jobs.push_back(PageJob{std::move(doc.pages[i].path), number, doc.width, doc.height, template_tables.size()});
    }
    // Items without a target take the next resolved item's; those left at the end are dropped.
    std::vector<std::pair<std::string, std::uint8_t>> pending;
    for (OutlineItem& item : doc.outline) {
      std::optional<PageTarget> target;
      if (item.page_id) {
        if (auto it = page_ids.find(*item.page_id); it != page_ids.end()) target = PageTarget{it->second, item.top};
      } else if (item.bookmark) {
        if (auto b = doc.bookmarks.find(*item.bookmark); b != doc.bookmarks.end()) {
          if (auto it = page_ids.find(b->second.page_id); it != page_ids.end()) {
            target = PageTarget{it->second, b->second.top};
          }
        }
      }
      if (!target) {
        pending.emplace_back(std::move(item.title), item.level);
        continue;
      }
      for (auto& [title, level] : pending) outline.push_back(OutlineEntry{*target, std::move(title), level});
      pending.clear();
      outline.push_back(OutlineEntry{*target, std::move(item.title), item.level});
    }
    template_tables.push_back(std::move(doc.templates));
  }

  // Each template is parsed once, on the first page that names it (which
  // also names it in a failure); later pages take its texts again.
  std::unordered_map<std::string, std::optional<PageContent>> parsed_templates;
  std::vector<PlacedText> placed;
  std::vector<PageSize> sizes;
  sizes.reserve(jobs.size());
  for (const PageJob& job : jobs) {
    auto page_bytes = package.read(job.path);
    if (!page_bytes) return std::unexpected(std::move(page_bytes.error()));
    if (!*page_bytes) return std::unexpected(OfdTextError::malformed("page " + job.path + " is not in the package"));
    auto content = read_page_content(**page_bytes, job.page);
    if (!content) return std::unexpected(OfdTextError::malformed(std::move(content.error())));
    const auto& table = template_tables[job.document];
    for (const std::string& id : content->templates) {
      const auto found = table.find(id);
      if (found == table.end()) continue;
      auto cached = parsed_templates.find(found->second);
      if (cached == parsed_templates.end()) {
        auto template_bytes = package.read(found->second);
        if (!template_bytes) return std::unexpected(std::move(template_bytes.error()));
        std::optional<PageContent> parsed;
        if (*template_bytes) {
          auto read = read_page_content(**template_bytes, job.page);
          if (!read) return std::unexpected(OfdTextError::malformed(std::move(read.error())));
          parsed = std::move(*read);
        }
        cached = parsed_templates.emplace(found->second, std::move(parsed)).first;
      }
      if (!cached->second) continue;
      for (const PlacedText& t : cached->second->texts) {
        placed.push_back(t);
        placed.back().page = job.page;
      }
    }
    for (PlacedText& t : content->texts) placed.push_back(std::move(t));
    sizes.push_back(content->has_size ? PageSize{content->width, content->height} : PageSize{job.width, job.height});
  }

  const std::vector<Line> lines = build_lines(std::move(placed));
  Built built = build_nodes(lines, outline, sizes);
  return OfdText(std::move(built.table), std::move(built.extents), std::move(root.meta),
                 static_cast<std::uint32_t>(jobs.size()));
}

std::vector<NodeId> OfdText::children(NodeId node) const {
  const auto kids = table_.children(node);
  return std::vector<NodeId>(kids.begin(), kids.end());
}

std::optional<Value> OfdText::property(NodeId node, std::string_view key) const {
  return table_.property(node, key, meta_);
}

std::vector<Property> OfdText::properties(NodeId node) const { return table_.properties(node, meta_); }

std::optional<Value> OfdText::metadata(NodeId node, std::string_view key) const {
  const std::optional<layout::Node> n = table_.node(node);
  if (!n) return std::nullopt;
  const Extent& e = extents_[node];
  switch (n->kind) {
    case layout::Kind::Root:
      if (key == "n-pages") return Value::of_int(pages_);
      break;
    case layout::Kind::Section:
      if (key == "level") return Value::of_int(n->tag);
      break;
    case layout::Kind::Page:
      if (key == "page" || key == "number") return Value::of_int(n->page);
      if (key == "width") return Value::of_float(e.width);
      if (key == "height") return Value::of_float(e.height);
      break;
    case layout::Kind::Line:
      if (key == "page") return Value::of_int(n->page);
      if (key == "x") return Value::of_float(n->x);
      if (key == "y") return Value::of_float(e.top);
      if (key == "baseline") return Value::of_float(n->y);
      if (key == "width") return Value::of_float(e.width);
      if (key == "height") return Value::of_float(e.height);
      break;
    default: break;
  }
  return std::nullopt;
}

}  // namespace vesko::text_ofd
