#include "vesko-compose/src/compose_adapter.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adapter/lent_adapter.hpp"
#include "adapter/parted_adapter_impl.hpp"
#include "encoding/quote.hpp"
#include "error/interrupt.hpp"
#include "platform/regular_file.hpp"
#include "value/value.hpp"
#include "vesko-archive/src/archive.hpp"
#include "vesko-code/src/code_model.hpp"
#include "vesko-csv/src/csv_document.hpp"
#include "vesko-fs/src/fs_adapter.hpp"
#include "vesko-html/src/html_adapter.hpp"
#include "vesko-html/src/markup_kind.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-tree-sitter/src/ast_cache.hpp"
#include "vesko-xml/src/xml_adapter.hpp"

namespace vesko::compose {

namespace {

// A parent chain inside a leaf document is walked at most this far.
constexpr std::size_t kMaxNameDepth = 4096;
// A base's text of at least this many bytes is lent to its leaf document;
// a smaller JSON text is read into the shared forest.
constexpr std::size_t kLendText = 4096;
// The records of the first forest, doubled for each of the next few.
constexpr std::size_t kForestRecords = 4096;
constexpr unsigned kForestDoublings = 4;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The part after the last ".", lowered; the whole name when it has none.
std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return lower_ascii(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// A tree document held by value, which answers a named step to all nodes
// below, and a step's count, by walking itself in its own code (as its lent
// view does), so a query across many leaves makes one call per leaf.
template <class A>
class WalkedLeaf final : public Forwarding<WalkedLeaf<A>> {
 public:
  explicit WalkedLeaf(A doc) : doc_(std::move(doc)) {}

  const A& document() const { return doc_; }
  const A& forwarded() const { return doc_; }
  // The document to add to, for its only writer.
  A& growing() { return doc_; }
  std::optional<std::pair<std::uint64_t, bool>> default_number(NodeId node) const
    requires requires(const A& a) { a.default_number(NodeId{}); }
  {
    return doc_.default_number(node);
  }
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override {
    return LentAdapter<A>(doc_).select_children(node, request);
  }
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override {
    return LentAdapter<A>(doc_).count_children(node, request);
  }

 private:
  A doc_;
};

// The document boxed by itself, no shared handle between: a grafted archive
// holds thousands of small ones. The path reader points into the box, whose
// document never moves while the leaf holds both.
template <class T>
LeafDocument make_leaf(T&& doc) {
  using A = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<A, json::JsonAdapter>) {
    static_assert(adapter::children_form_tree<A>, "boxed as every tree is");
    std::shared_ptr<const Warnings> said = doc.warnings();
    BoxedAdapter box = BoxedAdapter::of(WalkedLeaf<A>(std::forward<T>(doc)));
    const A* held = &static_cast<const WalkedLeaf<A>&>(box.held()).document();
    return LeafDocument{std::move(box), [held](NodeId node) { return held->node_path(node); }, std::move(said), held};
  } else if constexpr (adapter::children_form_tree<A>) {
    BoxedAdapter box = BoxedAdapter::of(WalkedLeaf<A>(std::forward<T>(doc)));
    const A* held = &static_cast<const WalkedLeaf<A>&>(box.held()).document();
    return LeafDocument{std::move(box), [held](NodeId node) { return held->node_path(node); }};
  } else {
    BoxedAdapter box = BoxedAdapter::of(std::forward<T>(doc));
    const A* held = &static_cast<const A&>(box.held());
    return LeafDocument{std::move(box), [held](NodeId node) { return held->node_path(node); }};
  }
}

template <class E>
std::string error_text(const E& error) {
  if constexpr (requires { error.to_string(); }) {
    return error.to_string();
  } else {
    return std::string(error.display());
  }
}

// The reader's document, or none with its error in `failure` (when asked).
template <class R>
std::optional<LeafDocument> leaf_of(R&& result, std::string* failure = nullptr) {
  if (!result) {
    if (failure) *failure = error_text(result.error());
    return std::nullopt;
  }
  return make_leaf(std::move(*result));
}

std::optional<LeafDocument> csv_leaf(std::string_view text, std::uint8_t delimiter, const CsvOptions& csv,
                                     std::string* failure) {
  csv::CsvDialect dialect;
  if (csv.delimiter) {
    dialect.has_delimiter = true;
    dialect.delimiter = *csv.delimiter;
  }
  dialect.decimal_comma = csv.decimal_comma;
  return leaf_of(csv::sniff_csv_dialect(text, delimiter, dialect), failure);
}

bool is_unicode_space_prefix(std::string_view text, std::size_t& at) {
  // ASCII white space, NBSP (C2 A0) and the U+2000 block's spaces (E2 80 8x)
  // and U+3000 (E3 80 80); a byte order mark is skipped too.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (at < text.size() && (b(at) == ' ' || (b(at) >= 9 && b(at) <= 13))) return ++at, true;
  if (at + 1 < text.size() && b(at) == 0xC2 && (b(at + 1) == 0xA0 || b(at + 1) == 0x85)) return at += 2, true;
  if (at + 2 < text.size() && b(at) == 0xE2 && b(at + 1) == 0x80 &&
      ((b(at + 2) >= 0x80 && b(at + 2) <= 0x8A) || b(at + 2) == 0xA8 || b(at + 2) == 0xA9 || b(at + 2) == 0xAF))
    return at += 3, true;
  if (at + 2 < text.size() && b(at) == 0xE3 && b(at + 1) == 0x80 && b(at + 2) == 0x80) return at += 3, true;
  if (at + 2 < text.size() && b(at) == 0xEF && b(at + 1) == 0xBB && b(at + 2) == 0xBF) return at += 3, true;
  return false;
}

}  // namespace

bool is_archive_name(std::string_view name) { return archive::is_archive_extension(extension_of(name)); }

bool is_graftable_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return true;
  static constexpr std::string_view kTable[] = {"md",  "markdown", "xml",  "svg",  "xhtml", "fb2",
                                               "htm", "html",     "yml",  "yaml", "toml",  "csv",
                                               "tsv", "json",     "jsonl", "ndjson"};
  // Text leaves (txt) wait for their reader: they fail here, so they are
  // never read.
  const std::string ext = lower_ascii(name.substr(dot + 1));
  return std::find(std::begin(kTable), std::end(kTable), ext) != std::end(kTable) || tree_sitter::has_grammar(ext);
}

bool is_prose_name(std::string_view name) {
  return is_graftable_name(name) || (name.rfind('.') != std::string_view::npos && extension_of(name) == "txt");
}

namespace {

// How parse_leaf reads a leaf: by its extension, else by its first bytes.
enum class Reading : std::uint8_t { None, Code, Markdown, Html, Xml, Json, JsonLines, Yaml, Toml, Csv, Tsv, Syntax };

// The reading's name in a leaf's warning.
std::string_view reading_word(Reading r) {
  switch (r) {
    case Reading::None: return "";
    case Reading::Code: return "a code model";
    case Reading::Markdown: return "Markdown";
    case Reading::Html: return "HTML";
    case Reading::Xml: return "XML";
    case Reading::Json: return "JSON";
    case Reading::JsonLines: return "JSON Lines";
    case Reading::Yaml: return "YAML";
    case Reading::Toml: return "TOML";
    case Reading::Csv: return "CSV";
    case Reading::Tsv: return "TSV";
    case Reading::Syntax: return "a syntax tree";
  }
  return "";
}

Reading reading_of(std::string_view name, std::string_view ext, std::string_view text, bool code) {
  // The code-level view: a model that fails to build leaves the file as it is.
  if (code && tree_sitter::has_grammar(ext)) return Reading::Code;
  if (ext == "md" || ext == "markdown") return Reading::Markdown;
  if (ext == "htm" || ext == "html") return Reading::Html;
  if (ext == "xml" || ext == "svg" || ext == "xhtml" || ext == "fb2") return Reading::Xml;
  if (ext == "json") return Reading::Json;
  if (ext == "jsonl" || ext == "ndjson") return Reading::JsonLines;
  if (ext == "yml" || ext == "yaml") return Reading::Yaml;
  if (ext == "toml") return Reading::Toml;
  if (ext == "csv") return Reading::Csv;
  if (ext == "tsv") return Reading::Tsv;
  // Source files as their syntax trees; a parse that fails leaves the file.
  if (tree_sitter::has_grammar(ext)) return Reading::Syntax;
  // Text leaves: no reader in this build.
  if (ext == "txt") return Reading::None;
  if (name.find('.') != std::string_view::npos) return Reading::None;
  std::size_t at = 0;
  while (is_unicode_space_prefix(text, at)) {
  }
  const std::string_view rest = text.substr(at);
  if (rest.empty()) return Reading::None;
  if (rest.front() == '{' || rest.front() == '[') return Reading::Json;
  // Markup without a name: XML by its declaration or a first element that
  // HTML does not have; an HTML page without its extension stays a file.
  if (html::markup_is_xml(rest)) return Reading::Xml;
  return Reading::None;
}

}  // namespace

namespace {

std::optional<LeafDocument> read_leaf(Reading reading, std::string_view ext, std::string_view text,
                                      const CsvOptions& csv, std::shared_ptr<const void> owner, std::string* failure) {
  switch (reading) {
    case Reading::None: return std::nullopt;
    case Reading::Code: return leaf_of(code::CodeModel::from_source(std::string(text), ext), failure);
    case Reading::Markdown: return leaf_of(html::HtmlAdapter::parse_markdown(text), failure);
    case Reading::Html: return leaf_of(html::HtmlAdapter::parse(text), failure);
    case Reading::Xml: return leaf_of(xml::XmlAdapter::parse(text), failure);
    case Reading::Json: return leaf_of(json::JsonAdapter::parse_with(text, false, std::move(owner)), failure);
    case Reading::JsonLines:
      return leaf_of(json::JsonAdapter::parse_lines_with(text, false, std::move(owner)), failure);
    case Reading::Yaml: return leaf_of(json::JsonAdapter::from_yaml(text, false), failure);
    case Reading::Toml: return leaf_of(json::JsonAdapter::from_toml(text, false), failure);
    case Reading::Csv: return csv_leaf(text, ',', csv, failure);
    case Reading::Tsv: return csv_leaf(text, '\t', csv, failure);
    case Reading::Syntax: return leaf_of(tree_sitter::parse_cached(std::string(text), ext), failure);
  }
  return std::nullopt;
}

}  // namespace

std::optional<LeafDocument> parse_leaf(std::string_view name, std::string_view text, const CsvOptions& csv,
                                       bool code, std::shared_ptr<const void> owner) {
  const std::string ext = extension_of(name);
  return read_leaf(reading_of(name, ext, text, code), ext, text, csv, std::move(owner), nullptr);
}

// ---------------------------------------------------------------------------

ComposeCore::ComposeCore(BoxedAdapter base, std::function<std::string(NodeId)> base_locator,
                         ComposeSettings settings)
    : base_(std::move(base)), base_locator_(std::move(base_locator)), settings_(std::move(settings)) {}
ComposeCore::ComposeCore(ComposeCore&&) noexcept = default;
ComposeCore::~ComposeCore() = default;

std::optional<ComposeCore::Entry> ComposeCore::entry(NodeId id) const {
  if ((id & kGraftBit) == 0) return std::nullopt;
  const std::uint64_t packed_slot = (id & ~kGraftBit) >> kInnerBits;
  if (packed_slot != kTabledSlot) {
    // An id that names no node of its leaf (past the leaves, or outside the
    // leaf's own numbers) names none: it never stands for another leaf's.
    if (packed_slot >= spans_.size()) return std::nullopt;
    const Span& s = spans_[packed_slot];
    const NodeId inner = id & kInnerMask;
    if (inner <= s.root || inner >= s.end) return std::nullopt;
    return Entry{packed_slot, inner};
  }
  const NodeId k = id & kInnerMask;
  if (k >= table_.size()) return std::nullopt;
  const std::uint32_t held = table_[k];
  const NodeId inner = held == kWideInner ? wide_.at(k) : NodeId{held};
  // A walk asks about the nodes of one leaf after another: the run last
  // found answers most lookups without a search.
  if (last_run_ < runs_.size() && runs_[last_run_].start <= k &&
      (last_run_ + 1 == runs_.size() || k < runs_[last_run_ + 1].start)) {
    return Entry{runs_[last_run_].slot, inner};
  }
  const auto run = std::upper_bound(runs_.begin(), runs_.end(), k,
                                    [](std::uint64_t at, const Run& r) { return at < r.start; });
  last_run_ = static_cast<std::size_t>(std::prev(run) - runs_.begin());
  return Entry{std::prev(run)->slot, inner};
}

NodeId ComposeCore::grafted_id(std::uint64_t slot, NodeId inner) const {
  if (const Span& s = spans_[slot]; slot < kTabledSlot && inner > s.root && inner < s.end) {
    return kGraftBit | static_cast<NodeId>(slot) << kInnerBits | inner;
  }
  const Leaf& l = leaves_[slot];
  if (inner == l.doc_root) return l.leaf;
  Owner& o = owners_[l.owner];
  // The arena documents number their nodes densely: a vector by inner id
  // then serves as the index, four bytes per node; any other id is hashed.
  if (inner < o.dense.size() && o.dense[inner] != 0) {
    return static_cast<NodeId>(o.dense[inner] - 1) | kTabledSlot << kInnerBits | kGraftBit;
  }
  const auto key = std::make_pair(slot, inner);
  if (auto it = index_.find(key); it != index_.end()) return it->second;
  // Dense while the ids stay within twice what the vector holds, so a sparse
  // id never makes it large.
  const bool dense = inner < kDenseInner && inner <= o.dense.size() * 2 + 4096 && table_.size() < UINT32_MAX;
  // Past the packing's room a node is shown as its leaf rather than under an
  // id that another node could hold; unreachable within any real memory.
  if (table_.size() >= kInnerMask) return l.leaf;
  const NodeId id = static_cast<NodeId>(table_.size()) | kTabledSlot << kInnerBits | kGraftBit;
  if (runs_.empty() || runs_.back().slot != slot) runs_.push_back(Run{table_.size(), slot});
  if (inner >= kWideInner) {
    wide_.emplace(table_.size(), inner);
    table_.push_back(kWideInner);
  } else {
    table_.push_back(static_cast<std::uint32_t>(inner));
  }
  if (dense) {
    // Grown as vectors grow, its room past the ids met never written.
    if (inner >= o.dense.size()) o.dense.resize(inner + 1, 0);
    o.dense[inner] = static_cast<std::uint32_t>(table_.size());  // the new entry's index + 1
  } else {
    index_.emplace(key, id);
  }
  return id;
}

std::vector<NodeId> ComposeCore::mapped(std::uint64_t slot, std::vector<NodeId> ids) const {
  for (NodeId& id : ids) id = grafted_id(slot, id);
  return ids;
}

std::optional<std::vector<DepthPair>> ComposeCore::mapped(std::uint64_t slot,
                                                          std::optional<std::vector<DepthPair>> pairs) const {
  if (pairs) {
    for (DepthPair& p : *pairs) p.node = grafted_id(slot, p.node);
  }
  return pairs;
}

std::vector<Link> ComposeCore::mapped(std::uint64_t slot, std::vector<Link> links) const {
  for (Link& l : links) l.node = grafted_id(slot, l.node);
  return links;
}

std::optional<ComposeCore::Part> ComposeCore::part(NodeId node) const {
  if (auto e = entry(node)) return Part{&doc(e->slot), e->inner, e->slot};
  return Part{&base_, node, kBasePart};
}

std::optional<NodeId> ComposeCore::outward(const Part& part, NodeId inner) const {
  if (part.key == kBasePart) return inner;
  return grafted_id(part.key, inner);
}

void ComposeCore::outward_list(std::uint64_t key, std::vector<NodeId>& ids) const {
  if (key != kBasePart) ids = mapped(key, std::move(ids));
}

void ComposeCore::outward_list(std::uint64_t key, std::vector<Link>& links) const {
  if (key != kBasePart) links = mapped(key, std::move(links));
}

void ComposeCore::outward_list(std::uint64_t key, std::vector<DepthPair>& pairs) const {
  if (key == kBasePart) return;
  for (DepthPair& p : pairs) p.node = grafted_id(key, p.node);
}

std::optional<std::string> ComposeCore::read_leaf_file(NodeId id, const std::string& path) const {
  // Regular files only: a FIFO or device named like a leaf is never opened
  // for reading in a way that could block.
  auto file = platform::RegularFile::open(path);
  if (!file) {
    // Only a file that is there and cannot be read is said: a FIFO or a
    // device is no leaf to read.
    if (file.error().err != 0) warn_leaf(id, "not read", file.error().reason());
    return std::nullopt;
  }
  const int fd = file->fd();
  const std::uint64_t size = file->size();
  if (size > kMaxLeafBytes) {
    const AdapterText n = base_.name(id);
    diagnostics_.push_back("graft: " + std::string(n.view()) + ": " + std::to_string(size) +
                           " bytes pass the leaf bound of " + std::to_string(kMaxLeafBytes) +
                           " bytes; left ungrafted");
    value::record_diagnostic(diagnostics_.back());
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // Part of a document is no document: the leaf is not grafted.
      warn_leaf(id, "not read", std::strerror(errno));
      return std::nullopt;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  bytes.resize(got);
  return bytes;
}

void ComposeCore::warn_leaf(NodeId id, std::string_view what, std::string_view reason) const {
  if (!settings_.warnings || !warned_.insert(id).second) return;
  const std::string name = settings_.leaf_name ? settings_.leaf_name(id) : base_locator_(id);
  settings_.warnings->push("graft: " + name + " " + std::string(what) + ", it stands ungrafted: " +
                           std::string(reason));
}

void ComposeCore::say_of_leaf(NodeId id, std::string_view text) const {
  if (!settings_.warnings) return;
  const std::string name = settings_.leaf_name ? settings_.leaf_name(id) : base_locator_(id);
  settings_.warnings->push("graft: " + name + ": " + std::string(text));
}

std::optional<ComposeCore::Decided> ComposeCore::decide(NodeId id, std::optional<source::Decoded>& report) const {
  if (!base_.children(id).empty()) return std::nullopt;
  const std::uint64_t slot = leaves_.size();  // the slot the leaf takes if it grafts
  const AdapterText n = base_.name(id);
  if (!n) return std::nullopt;
  const std::string name(n.view());
  const bool prose = settings_.prose && settings_.prose_leaf;
  std::optional<std::string> path;
  if (settings_.leaf_path) {
    auto where = settings_.leaf_path(id);
    if (where) {
      path = std::move(*where);
    } else if (!where.error().empty()) {
      // A file that was to be read and cannot be (a link that leads nowhere,
      // a FIFO, a file gone since the walk) is named.
      const bool read = (prose && settings_.leaf_reader && *settings_.leaf_reader) || is_archive_name(name) ||
                        (prose ? is_prose_name(name) : is_graftable_name(name));
      if (read) warn_leaf(id, "not read", where.error());
      return std::nullopt;
    }
  }
  if (is_archive_name(name) && (path || settings_.member_archive)) {
    // Archives within archives are read to a bound, as every nested input is.
    if (settings_.archive_depth >= kMaxArchiveDepth) {
      warn_leaf(id, "not read", "archives within archives pass " + std::to_string(kMaxArchiveDepth) + " levels");
      return std::nullopt;
    }
    std::function<bool(std::string_view)> keeps = keeps_archive_bytes;
    if (settings_.prose && settings_.member_reader) keeps = prose_keeps_bytes(settings_.member_reader);
    std::optional<std::expected<archive::ArchiveAdapter, std::string>> nested;
    if (path) {
      struct stat st {};
      if (::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        archive::Limits limits;
        limits.keeps_bytes = std::move(keeps);
        auto opened = archive::open(*path, settings_.decode, limits);
        if (opened) {
          nested.emplace(std::move(*opened));
        } else {
          nested.emplace(std::unexpected(opened.error().display()));
        }
      }
    } else {
      nested.emplace(settings_.member_archive(id, std::move(keeps)));
    }
    if (nested && *nested) {
      // The nested adapter keeps the outer options; what of it does not
      // read is the outer's to say.
      (*nested)->report_to(settings_.warnings);
      auto inner = over_archive(std::move(**nested), settings_.decode, settings_.csv, settings_.archive_depth + 1);
      if (settings_.prose) inner.set_prose(settings_.prose_leaf, {}, settings_.member_reader);
      return owned(make_leaf(std::move(inner)), slot);
    }
    if (nested) warn_leaf(id, "does not read as an archive", nested->error());
  }
  if (settings_.leaf_reader && *settings_.leaf_reader && path) {
    if (auto doc = (*settings_.leaf_reader)(*path)) return owned(std::move(doc), slot);
  }
  // An archive's members under a text route are read as their bytes: its own
  // reader takes the documents, and the rest decode here as a file's do.
  const bool by_bytes = prose && settings_.member_reader && settings_.leaf_bytes;
  const bool taken = by_bytes && settings_.member_reader->takes(name);
  if (!taken && !(prose ? is_prose_name(name) : is_graftable_name(name))) return std::nullopt;
  const auto parsed = [&](std::string_view text, std::shared_ptr<const void> lender = {}) -> std::optional<Decided> {
    if (prose) {
      if (auto doc = settings_.prose_leaf(name, text)) return owned(std::move(doc), slot);
    }
    const std::string ext = extension_of(name);
    const Reading reading = reading_of(name, ext, text, settings_.code);
    // A reading the name chose that fails is said; one guessed from the
    // first bytes of a name without an extension only did not apply.
    const bool named = name.find('.') != std::string::npos;
    // A small JSON leaf costs less as one more root of a shared document
    // than as a document of its own.
    if (text.size() < kLendText && reading == Reading::Json) {
      // A forest says only its first wide integer: said once a forest.
      const json::JsonAdapter* before = forest_;
      const bool had = before != nullptr && !before->document().wide_integer().empty();
      auto root = forest_root(text, slot);
      if (root && forest_ != nullptr && !forest_->document().wide_integer().empty() && (forest_ != before || !had)) {
        say_of_leaf(id, json::JsonAdapter::wide_integer_warning(forest_->document().wide_integer()));
      }
      if (!root && named) {
        // Read again alone for the reader's message: only a failure pays it.
        std::string failure;
        if (!read_leaf(reading, ext, text, settings_.csv, {}, &failure)) {
          warn_leaf(id, "does not read as JSON", failure);
        }
      }
      return root;
    }
    std::string failure;
    auto doc = read_leaf(reading, ext, text, settings_.csv, std::move(lender), named ? &failure : nullptr);
    if (!doc && named && reading != Reading::None) {
      warn_leaf(id, "does not read as " + std::string(reading_word(reading)), failure);
    }
    if (doc && doc->said) {
      for (const std::string& said : doc->said->kept()) say_of_leaf(id, said);
    }
    return owned(std::move(doc), slot);
  };
  const auto decoded_from = [&](std::string bytes) -> std::optional<Decided> {
    // Valid UTF-8 becomes the text without a copy.
    auto decoded = source::decode_owned(settings_.decode, name, std::move(bytes), archive::utf8_valid_prefix);
    if (!decoded) {
      // A name without an extension may name anything, bytes of a program
      // as well as a text.
      if (name.find('.') != std::string::npos) {
        warn_leaf(id, "does not decode", archive::to_text_decode_error(decoded.error()).display());
      }
      return std::nullopt;
    }
    auto doc = parsed(decoded->text);
    if (doc) {
      decoded->text.clear();
      decoded->text.shrink_to_fit();
      report = std::move(*decoded);
    }
    return doc;
  };
  if (path) {
    // A file that is not regular, is over the bound or cannot be read is not
    // tried through the base's value, which would read the same file.
    auto bytes = read_leaf_file(id, *path);
    if (!bytes) return std::nullopt;
    return decoded_from(std::move(*bytes));
  }
  if (by_bytes) {
    // A member that does not read is named by the archive.
    auto bytes = settings_.leaf_bytes(id);
    if (!bytes) return std::nullopt;
    if (taken) {
      const std::string shown = settings_.leaf_name ? settings_.leaf_name(id) : base_locator_(id);
      if (auto doc = settings_.member_reader->read(name, shown, *bytes)) return owned(std::move(doc), slot);
      if (!is_prose_name(name)) return std::nullopt;
    }
    return decoded_from(std::move(*bytes));
  }
  if (settings_.leaf_text) {
    auto text = settings_.leaf_text(id);
    if (!text) return std::nullopt;
    return parsed(*text);
  }
  auto value = base_.default_value(id);
  if (!value || !value->is_text()) return std::nullopt;
  // A base that keeps its texts (an archive's members) lends a large one to
  // the document rather than have it copied; a small one costs less copied
  // than the holder of the loan.
  if (value->text().size() >= kLendText) {
    auto held = std::make_shared<const Value>(std::move(*value));
    const std::string_view text = held->text();
    return parsed(text, std::move(held));
  }
  // Read without a lender, every document copies what it keeps of the text.
  auto decided = parsed(value->text());
  if (decided && settings_.text_copied) settings_.text_copied(id);
  return decided;
}

std::optional<ComposeCore::Decided> ComposeCore::owned(std::optional<LeafDocument> doc, std::uint64_t slot) const {
  if (!doc) return std::nullopt;
  const NodeId root = doc->doc.root();
  // A JSON document of the full layout numbers its nodes from its root up,
  // one record each: its nodes' ids are packed as a forest root's are, with
  // no table entry.
  std::uint32_t end = 0;
  if (const json::JsonAdapter* j = doc->json; j != nullptr && !j->compact() && root == 0 &&
                                              j->document().size() <= kInnerMask) {
    end = static_cast<std::uint32_t>(j->document().size());
  }
  owners_.push_back(Owner{std::move(*doc), slot, {}});
  return Decided{static_cast<std::uint32_t>(owners_.size() - 1), root, end};
}

std::optional<ComposeCore::Decided> ComposeCore::forest_root(std::string_view text, std::uint64_t slot) const {
  for (bool fresh = false;; fresh = true) {
    if (forest_) {
      std::uint32_t root = 0;
      switch (forest_->append_root(text, root)) {
        case json::Appended::Root:
          // The root's records are the forest's last, from the root on.
          return Decided{forest_owner_, root, static_cast<std::uint32_t>(forest_->document().size())};
        case json::Appended::Invalid: return std::nullopt;
        case json::Appended::Full: break;
      }
      // A forest just made for the text holds it: never reached.
      if (fresh) return std::nullopt;
    }
    // Each forest has twice the room of the one before, up to a bound, and
    // room for the text whatever it is; what it reserves and never fills is
    // never touched.
    const std::size_t records =
        std::max<std::size_t>(kForestRecords << std::min(forests_, kForestDoublings), text.size() / 2 + 3);
    const std::size_t bytes = 4 * std::max(records, text.size());
    BoxedAdapter box = BoxedAdapter::of(WalkedLeaf<json::JsonAdapter>(json::JsonAdapter::forest(records, bytes)));
    // The box holds the forest, made here and not const, for the adapter's
    // life: it alone grows it.
    forest_ = &const_cast<WalkedLeaf<json::JsonAdapter>&>(static_cast<const WalkedLeaf<json::JsonAdapter>&>(box.held()))
                   .growing();
    const json::JsonAdapter* held = forest_;
    owners_.push_back(
        Owner{LeafDocument{std::move(box), [held](NodeId node) { return held->node_path(node); }, {}, held}, slot, {}});
    forest_owner_ = static_cast<std::uint32_t>(owners_.size() - 1);
    ++forests_;
  }
}

void ComposeCore::set_prose(ProseLeafReader leaf,
                            std::shared_ptr<std::function<std::optional<LeafDocument>(const std::string&)>> file_reader,
                            std::shared_ptr<MemberReader> members) {
  settings_.prose = true;
  settings_.prose_leaf = std::move(leaf);
  if (file_reader) settings_.leaf_reader = std::move(file_reader);
  if (members) settings_.member_reader = std::move(members);
}

std::pair<bool, std::uint64_t> ComposeCore::graft(NodeId id) const {
  // The directory and archive bases number their nodes densely: a vector by
  // base id keeps each decision in four bytes (0 undecided, 1 not grafted,
  // else the slot + 2); any other id is hashed.
  const bool dense = id < kDenseInner && id <= decided_.size() * 2 + 4096;
  if (dense && id < decided_.size() && decided_[id] != 0) {
    const std::uint32_t d = decided_[id];
    return {d >= 2, d >= 2 ? d - 2 : 0};
  }
  if (auto it = cache_.find(id); it != cache_.end()) return {it->second.grafted, it->second.slot};
  std::optional<source::Decoded> report;
  const auto decided = decide(id, report);
  Cached c{false, 0};
  if (decided) {
    c = Cached{true, leaves_.size()};
    const LeafDocument& d = owners_[decided->owner].document;
    leaves_.push_back(Leaf{decided->owner, id, decided->root, &d.doc});
    // A packed leaf's root is below its end, within 32 bits.
    const auto root = static_cast<std::uint32_t>(decided->end != 0 ? decided->root : 0);
    spans_.push_back(Span{root, decided->end, d.json});
    if (report) reports_.emplace(c.slot, std::move(*report));
  }
  if (dense && (!c.grafted || c.slot < UINT32_MAX - 2)) {
    if (id >= decided_.size()) decided_.resize(std::max<std::size_t>(id + 1, decided_.size() * 2), 0);
    decided_[id] = c.grafted ? static_cast<std::uint32_t>(c.slot + 2) : 1;
  } else {
    cache_.emplace(id, c);
  }
  return {c.grafted, c.slot};
}

std::optional<std::uint64_t> ComposeCore::grafted_slot(NodeId base_id) const {
  auto [grafted, slot] = graft(base_id);
  if (!grafted) return std::nullopt;
  return slot;
}

std::string ComposeCore::locator(NodeId node) const {
  auto e = entry(node);
  if (!e) return base_locator_(node);
  const Leaf& l = leaf(e->slot);
  return base_locator_(l.leaf) + "!" + owner(l).document.node_path(e->inner);
}

// ---------------------------------------------------------------------------
// Tree, names and values

std::vector<NodeId> ComposeCore::children(NodeId node) const {
  if (auto e = entry(node)) return mapped(e->slot, doc(e->slot).children(e->inner));
  auto kids = base_.children(node);
  if (!kids.empty()) return kids;
  auto slot = grafted_slot(node);
  if (!slot) return kids;
  const Leaf& l = leaf(*slot);
  return mapped(*slot, doc(l).children(l.doc_root));
}

bool ComposeCore::child_runs(NodeId node, const ChildRuns& visit) const {
  const auto e = entry(node);
  if (!e) return false;
  const json::JsonAdapter* j = spans_[e->slot].json;
  if (j == nullptr) return false;
  const std::uint64_t slot = e->slot;
  return adapter::child_runs_of([&](const auto& f) { j->each_child(e->inner, f); },
                                [&](NodeId c) { return grafted_id(slot, c); }, visit);
}

bool ComposeCore::below_runs(NodeId node, const BelowRuns& visit) const {
  std::uint64_t slot = 0;
  NodeId inner = 0;
  if (const auto e = entry(node)) {
    slot = e->slot;
    inner = e->inner;
  } else {
    // A leaf stands for its document's root, as `children` answers for it.
    if ((node & kGraftBit) != 0 || !base_.children(node).empty()) return false;
    const auto s = grafted_slot(node);
    if (!s) return false;
    slot = *s;
    inner = leaves_[slot].doc_root;
  }
  const json::JsonAdapter* j = spans_[slot].json;
  if (j == nullptr) return false;
  std::array<DepthPair, 32> run;
  std::size_t n = 0;
  bool open = true;
  j->each_below(inner, [&](NodeId c, std::uint64_t depth) {
    run[n++] = DepthPair{grafted_id(slot, c), depth};
    if (n == run.size()) {
      open = visit(std::span<const DepthPair>(run.data(), n));
      n = 0;
    }
    return open;
  });
  if (open && n != 0) visit(std::span<const DepthPair>(run.data(), n));
  return true;
}

const json::JsonAdapter* ComposeCore::json_part(NodeId node, NodeId& inner) const {
  const auto e = entry(node);
  if (!e) return nullptr;
  inner = e->inner;
  return spans_[e->slot].json;
}

AdapterText ComposeCore::name(NodeId node) const {
  if (auto e = entry(node)) return doc(e->slot).name(e->inner);
  return base_.name(node);
}

std::optional<NodeId> ComposeCore::parent(NodeId node) const {
  if (auto e = entry(node)) {
    auto p = doc(e->slot).parent(e->inner);
    if (!p) return std::nullopt;
    return grafted_id(e->slot, *p);
  }
  return base_.parent(node);
}

std::vector<AdapterText> ComposeCore::traits(NodeId node) const {
  if (auto e = entry(node)) return doc(e->slot).traits(e->inner);
  auto list = base_.traits(node);
  auto slot = grafted_slot(node);
  if (!slot) return list;
  const Leaf& l = leaf(*slot);
  for (AdapterText& t : doc(l).traits(l.doc_root)) {
    const bool seen = std::any_of(list.begin(), list.end(), [&](const AdapterText& x) { return x.view() == t.view(); });
    if (!seen) list.push_back(std::move(t));
  }
  return list;
}

std::optional<Value> ComposeCore::property(NodeId node, std::string_view name) const {
  if (auto e = entry(node)) return doc(e->slot).property(e->inner, name);
  if (auto v = base_.property(node, name)) return v;
  auto slot = grafted_slot(node);
  if (!slot) return std::nullopt;
  const Leaf& l = leaf(*slot);
  return doc(l).property(l.doc_root, name);
}

std::vector<NodeId> ComposeCore::children_named(NodeId node, std::string_view name) const {
  if (auto e = entry(node)) return mapped(e->slot, doc(e->slot).children_named(e->inner, name));
  auto list = base_.children_named(node, name);
  if (!list.empty()) return list;
  if (!base_.children(node).empty()) return list;
  auto slot = grafted_slot(node);
  if (!slot) return list;
  const Leaf& l = leaf(*slot);
  return mapped(*slot, doc(l).children_named(l.doc_root, name));
}

bool ComposeCore::has_name(NodeId node, std::string_view name) const {
  if (auto e = entry(node)) return doc(e->slot).has_name(e->inner, name);
  return base_.has_name(node, name);
}

bool ComposeCore::has_trait(NodeId node, std::string_view trait) const {
  if (auto e = entry(node)) return doc(e->slot).has_trait(e->inner, trait);
  if (base_.has_trait(node, trait)) return true;
  auto slot = grafted_slot(node);
  if (!slot) return false;
  const Leaf& l = leaf(*slot);
  return doc(l).has_trait(l.doc_root, trait);
}

std::optional<Value> ComposeCore::default_value(NodeId node) const {
  if (auto e = entry(node)) return doc(e->slot).default_value(e->inner);
  // With an encoding label a file's value is its bytes decoded by it.
  if (settings_.decode.declared && settings_.leaf_path && base_.children(node).empty()) {
    if (auto path = settings_.leaf_path(node)) {
      if (auto bytes = read_leaf_file(node, *path)) {
        const AdapterText n = base_.name(node);
        auto decoded = source::decode_bytes(settings_.decode, n.view(), *bytes);
        if (!decoded) return std::nullopt;
        return Value::of_text(decoded->text);
      }
    }
  }
  return base_.default_value(node);
}

std::optional<Value> ComposeCore::metadata(NodeId node, std::string_view key) const {
  if (auto e = entry(node)) return doc(e->slot).metadata(e->inner, key);
  if (auto v = base_.metadata(node, key)) return v;
  auto slot = grafted_slot(node);
  if (!slot) return std::nullopt;
  const Leaf& l = leaf(*slot);
  const auto report = reports_.find(*slot);
  if (report != reports_.end() && key == "encoding") return Value::of_text(report->second.encoding);
  if (report != reports_.end() && key == "replaced") {
    return Value::of_int(static_cast<std::int64_t>(report->second.replaced));
  }
  return doc(l).metadata(l.doc_root, key);
}

std::vector<NodeId> ComposeCore::non_tree_nodes() const {
  std::vector<NodeId> out;
  // In slot order, as owners are made: a forest holds JSON documents alone,
  // which have none, so the slot an owner's nodes map through is its first.
  for (const Owner& o : owners_) {
    for (NodeId id : o.document.doc.non_tree_nodes()) out.push_back(grafted_id(o.slot, id));
  }
  return out;
}

// ---------------------------------------------------------------------------
// References, links, lookups and provenance

bool ComposeCore::defines_references() const {
  if (base_.defines_references()) return true;
  for (const Owner& o : owners_) {
    if (o.document.doc.defines_references()) return true;
  }
  return false;
}

std::optional<bool> ComposeCore::may_refer_to(NodeId referrer, NodeId target) const {
  auto a = entry(referrer);
  auto b = entry(target);
  if (a && b && a->slot == b->slot) return doc(a->slot).may_refer_to(a->inner, b->inner);
  if (!a && !b) return base_.may_refer_to(referrer, target);
  if (!a) return std::nullopt;
  if (reference_property(referrer)) return true;
  return std::nullopt;
}

std::vector<std::string> ComposeCore::reference_properties_to(NodeId referrer, NodeId target) const {
  auto a = entry(referrer);
  auto b = entry(target);
  if (a && b && a->slot == b->slot) return doc(a->slot).reference_properties_to(a->inner, b->inner);
  if (!a && !b) return base_.reference_properties_to(referrer, target);
  if (!a) return {};
  if (auto p = reference_property(referrer)) return {std::string(p.view())};
  return {};
}

std::optional<std::vector<NodeId>> ComposeCore::referrers_in(std::string_view scope_path, std::string_view property,
                                                             std::optional<std::string_view> label,
                                                             NodeId target) const {
  if (entry(target)) return std::nullopt;
  return base_.referrers_in(scope_path, property, label, target);
}

std::optional<ExternalTarget> ComposeCore::external_target(NodeId node, std::string_view property,
                                                           std::optional<std::string_view> hint) const {
  if (auto e = entry(node)) return doc(e->slot).external_target(e->inner, property, hint);
  return std::nullopt;
}

std::optional<NodeId> ComposeCore::resolve_fragment(NodeId node, std::string_view fragment) const {
  std::uint64_t slot = 0;
  NodeId inner = 0;
  if (auto e = entry(node)) {
    slot = e->slot;
    inner = e->inner;
  } else {
    auto s = grafted_slot(node);
    if (!s) return std::nullopt;
    slot = *s;
    inner = leaf(slot).doc_root;
  }
  auto r = doc(slot).resolve_fragment(inner, fragment);
  if (!r) return std::nullopt;
  return grafted_id(slot, *r);
}

AdapterText ComposeCore::reference_property(NodeId node) const {
  if (auto e = entry(node)) return doc(e->slot).reference_property(e->inner);
  return {};
}

AdapterText ComposeCore::reference_label(NodeId node, std::string_view property) const {
  if (auto e = entry(node)) return doc(e->slot).reference_label(e->inner, property);
  return {};
}

std::optional<Value> ComposeCore::link_property(NodeId source, std::string_view label, NodeId target,
                                                std::string_view name) const {
  auto a = entry(source);
  auto b = entry(target);
  if (a && b && a->slot == b->slot)
    return doc(a->slot).link_property(a->inner, label, b->inner, name);
  return std::nullopt;
}

std::optional<std::vector<DepthPair>> ComposeCore::descendants_with_trait(NodeId scope, std::string_view name) const {
  if (auto e = entry(scope)) return mapped(e->slot, doc(e->slot).descendants_with_trait(e->inner, name));
  return std::nullopt;
}

std::optional<std::vector<DepthPair>> ComposeCore::descendants_where(NodeId scope, std::string_view name,
                                                                     std::string_view property,
                                                                     const Value& value) const {
  if (auto e = entry(scope)) {
    return mapped(e->slot, doc(e->slot).descendants_where(e->inner, name, property, value));
  }
  return std::nullopt;
}

template <class Named, class Below>
bool ComposeCore::walk_grafted(NodeId start, std::optional<std::string_view> name, Named&& named,
                               Below&& below) const {
  struct At {
    NodeId node;
    std::uint64_t depth;
  };
  std::vector<At> stack;
  const auto push = [&](const std::vector<NodeId>& list, std::uint64_t depth) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back(At{*it, depth});
  };
  const auto expand = [&](NodeId n, std::uint64_t depth) {
    if (entry(n)) return push(children(n), depth + 1);
    const auto list = base_.children(n);
    if (!list.empty()) return push(list, depth + 1);
    const auto slot = grafted_slot(n);
    if (!slot || below(*slot, depth)) return;
    push(children(n), depth + 1);
  };
  expand(start, 0);
  while (!stack.empty()) {
    if (interrupt::poll()) return false;
    const At top = stack.back();
    stack.pop_back();
    if (!name || has_name(top.node, *name)) named(top.node, top.depth);
    expand(top.node, top.depth);
  }
  return true;
}

std::optional<Selection> ComposeCore::select_children(NodeId node, const StepRequest& request) const {
  if (auto e = entry(node)) {
    auto s = doc(e->slot).select_children(e->inner, request);
    if (s) {
      for (DepthPair& p : s->nodes) p.node = grafted_id(e->slot, p.node);
    }
    return s;
  }
  if (!request.descendants) return adapter::select_children_default(*this, node, request);
  // A named step to all nodes below, over a tree: each leaf's document
  // answers for its own nodes, so only the nodes selected take grafted ids.
  if (!request.name || !forms_tree()) return std::nullopt;
  StepRequest own = request;
  own.filters = {};  // left to the engine, as the answer says
  Selection s;
  s.applied.assign(request.filters.size(), false);
  const bool done = walk_grafted(
      node, request.name, [&](NodeId n, std::uint64_t depth) { s.nodes.push_back(DepthPair{n, depth}); },
      [&](std::uint64_t slot, std::uint64_t depth) {
        const Leaf& l = leaf(slot);
        auto answer = doc(l).select_children(l.doc_root, own);
        if (!answer) return false;
        for (const DepthPair& p : answer->nodes) s.nodes.push_back(DepthPair{grafted_id(slot, p.node), depth + p.depth});
        return true;
      });
  if (!done) return std::nullopt;  // the engine's own walk reports the stop
  return s;
}

std::optional<std::uint64_t> ComposeCore::count_children(NodeId node, const StepRequest& request) const {
  if (auto e = entry(node)) return doc(e->slot).count_children(e->inner, request);
  if (!request.descendants || !request.filters.empty() || !forms_tree()) return std::nullopt;
  std::uint64_t count = 0;
  const bool done = walk_grafted(
      node, request.name, [&](NodeId, std::uint64_t) { ++count; },
      [&](std::uint64_t slot, std::uint64_t) {
        const Leaf& l = leaf(slot);
        const auto below = doc(l).count_children(l.doc_root, request);
        if (!below) return false;
        count += *below;
        return true;
      });
  if (!done) return std::nullopt;
  return count;
}

void ComposeCore::prefetch_links(std::span<const NodeId> nodes, bool incoming) const {
  std::vector<NodeId> base_ids;
  for (NodeId n : nodes) {
    if (!entry(n)) base_ids.push_back(n);
  }
  if (!base_ids.empty()) base_.prefetch_links(base_ids, incoming);
}

Provenance ComposeCore::leaf_record(const Entry& e) const {
  const Leaf& l = leaf(e.slot);
  // "/" and the names from below the document root down to the node.
  std::vector<std::string> names;
  NodeId at = e.inner;
  for (std::size_t hops = 0; at != l.doc_root && hops < kMaxNameDepth; ++hops) {
    if (auto n = doc(l).name(at)) names.emplace_back(n.view());
    auto p = doc(l).parent(at);
    if (!p) break;
    at = *p;
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + *it;
  if (path.empty()) path = "/";
  Provenance record = base_.provenance(l.leaf);
  record.path = std::move(path);
  if (record.instant) record.instant_from = InstantFrom::Source;
  return record;
}

Provenance ComposeCore::provenance(NodeId node) const {
  auto e = entry(node);
  if (!e) return base_.provenance(node);
  const Provenance inner = doc(e->slot).provenance(e->inner);
  return Provenance::merge(inner, leaf_record(*e));
}

ProvenanceChain ComposeCore::provenance_chain(NodeId node) const {
  auto e = entry(node);
  if (!e) {
    ProvenanceChain chain;
    Provenance p = base_.provenance(node);
    if (!p.is_empty()) chain.entries.push_back(std::move(p));
    return chain;
  }
  return merge_chain(doc(e->slot).provenance_chain(e->inner), leaf_record(*e));
}

bool ComposeCore::contains_node(NodeId node) const {
  if (auto e = entry(node)) return doc(e->slot).contains_node(e->inner);
  if (node & kGraftBit) return false;
  return base_.contains_node(node);
}

// ---------------------------------------------------------------------------
// Constructions

ComposeAdapter<fs::FsAdapter> over_directory(fs::FsAdapter dir, source::DecodeOptions decode, CsvOptions csv,
                                             bool code, std::shared_ptr<Warnings> warnings) {
  // What the folder does not read (folders the walk could not list, files
  // whose value does not read) goes to the one list.
  if (warnings) {
    dir.report_to(warnings);
  } else {
    warnings = dir.warnings();
  }
  auto handle = SharedAdapter<fs::FsAdapter>::make(std::move(dir));
  const fs::FsAdapter* raw = &handle.adapter();
  ComposeSettings settings;
  settings.decode = std::move(decode);
  settings.csv = csv;
  settings.code = code;
  settings.base_tree = adapter::children_form_tree<fs::FsAdapter>;
  settings.warnings = std::move(warnings);
  // Links are followed only while their target stays inside the walked
  // root; the readers take the leaf's own name.
  settings.leaf_path = [raw](NodeId node) -> std::expected<std::string, std::string> {
    auto content = raw->content_path(node);
    if (!content) return std::unexpected(std::move(content.error()));
    // The bytes the platform gave: a name that is no UTF-8 opens as it is.
    return std::string(raw->path_bytes(node));
  };
  // A name that cannot be shown as it is shows its bytes escaped.
  settings.leaf_name = [raw](NodeId node) { return with_invalid_bytes_shown(raw->path_bytes(node)); };
  BoxedAdapter box = handle.box();
  auto locator = [held = std::move(handle)](NodeId node) { return held.adapter().path(node); };
  return ComposeAdapter<fs::FsAdapter>(std::move(box), std::move(locator), std::move(settings));
}

ComposeAdapter<archive::ArchiveAdapter> over_archive(archive::ArchiveAdapter arc, source::DecodeOptions decode,
                                                    CsvOptions csv, unsigned depth) {
  auto handle = SharedAdapter<archive::ArchiveAdapter>::make(std::move(arc));
  ComposeSettings settings;
  settings.decode = std::move(decode);
  settings.csv = csv;
  settings.archive_depth = depth;
  const archive::ArchiveAdapter* outer = &handle.adapter();
  settings.member_archive = [outer](NodeId node, std::function<bool(std::string_view)> keeps)
      -> std::expected<archive::ArchiveAdapter, std::string> {
    auto opened = outer->open_member_archive(node, std::move(keeps));
    if (!opened) return std::unexpected(opened.error().display());
    return std::move(*opened);
  };
  settings.base_tree = adapter::children_form_tree<archive::ArchiveAdapter>;
  settings.warnings = handle.adapter().warnings();
  // A member is named as the archive's own warnings name it.
  const archive::ArchiveAdapter* named = &handle.adapter();
  settings.leaf_name = [named](NodeId node) {
    std::string member = named->node_path(node);
    if (member.starts_with('/')) member.erase(0, 1);
    return named->source() + ": " + member;
  };
  // A small member's text, once its document has copied it, would be held
  // twice (ten thousand small JSON members: 65 bytes each).
  const archive::ArchiveAdapter* raw = &handle.adapter();
  settings.text_copied = [raw](NodeId node) { raw->release_text(node); };
  settings.leaf_bytes = [raw](NodeId node) -> std::optional<std::string> {
    const auto member = raw->node(node);
    if (!member || !member->member) return std::nullopt;
    return raw->take_member_bytes(member->member->slot);
  };
  BoxedAdapter box = handle.box();
  auto locator = [held = std::move(handle)](NodeId node) { return held.adapter().node_path(node); };
  return ComposeAdapter<archive::ArchiveAdapter>(std::move(box), std::move(locator), std::move(settings));
}

ComposeAdapter<fs::FsAdapter> over_prose_directory(fs::FsAdapter dir, source::DecodeOptions decode, CsvOptions csv,
                                                   ProseReading prose) {
  auto out = over_directory(std::move(dir), std::move(decode), csv, false, std::move(prose.warnings));
  out.set_prose(std::move(prose.leaf), std::move(prose.file_reader), std::move(prose.members));
  return out;
}

ComposeAdapter<archive::ArchiveAdapter> over_prose_archive(archive::ArchiveAdapter arc, source::DecodeOptions decode,
                                                          CsvOptions csv, ProseLeafReader leaf,
                                                          std::shared_ptr<MemberReader> reader) {
  auto out = over_archive(std::move(arc), std::move(decode), csv);
  out.set_prose(std::move(leaf), {}, std::move(reader));
  return out;
}

bool keeps_archive_bytes(std::string_view name) { return is_archive_name(name); }

std::function<bool(std::string_view)> prose_keeps_bytes(std::shared_ptr<MemberReader> reader) {
  return [reader = std::move(reader)](std::string_view name) {
    return is_prose_name(name) || is_archive_name(name) || (reader && reader->takes && reader->takes(name));
  };
}

}  // namespace vesko::compose

namespace vesko {
template class PartedAdapter<compose::ComposeCore>;
}  // namespace vesko
