// The koine readings: each runs its importer or the parser, then the one
// lowering driver. Dictionary bytes and the two sniffers live here too.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <unordered_map>

#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "platform/memory.hpp"
#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/docx/docx.hpp"
#include "pelta/src/dsl/dsl.hpp"
#include "pelta/src/endo/importers.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/scripture.hpp"
#include "pelta/src/endo/tei.hpp"
#include "pelta/src/epimerismos/epimerismos.hpp"
#include "pelta/src/kanonizo.hpp"
#include "pelta/src/parse.hpp"
#include "vesko-archive/src/io.hpp"
#include "vesko-archive/src/streams.hpp"
#include "vesko-text-koine/src/koine.hpp"
#include "vesko-xml/src/pull_reader.hpp"

namespace vesko::koine {

using namespace vesko::pelta;

std::string KoineError::display() const {
  switch (kind) {
    case Kind::NotADocument: return "input is a pelta dialektos definition, not a document";
    case Kind::Io: return text;
    case Kind::UnknownFormat:
      return "unknown koine format " + text + " \xE2\x80\x94 known: md, html, rst, org, djot, tei, docbook, jats, usx, "
             "osis, pld";
    case Kind::Pelta: return error.display();
    case Kind::NotYet: return "not yet supported: the koine import of " + text;
  }
  return {};
}

namespace {

std::unexpected<KoineError> pelta_failure(Error e) { return std::unexpected(KoineError::pelta(std::move(e))); }

// Resolution, checks, lowering: the steps every reading shares. The scheme,
// when given, rewrites the document before its checks and is recorded on
// the model last.
KoineResult<text::TextModel> drive(Document document, std::string_view base_dir, bool literary,
                                   std::optional<std::string_view> scheme) {
  auto d = dialektos::resolve(base_dir, document.dialektos);
  if (!d) return pelta_failure(std::move(d.error()));
  if (scheme) endo::apply_scheme(document, *scheme);
  if (auto checked = kanonizo::check(document, *d, base_dir); !checked) return pelta_failure(std::move(checked.error()));
  text::TextMeta meta = lower_metadata(document.blocks, *d);
  // The document is dropped block by block as the blocks of the model are
  // built from its events, so the two never stand whole side by side.
  text::Assembler assembler(block_estimate(document.blocks));
  bool has_bib = false;
  const EventSink sink = [&](text::BlockEvent e) {
    has_bib = has_bib || std::holds_alternative<text::ev::Bib>(e);
    assembler.add(std::move(e));
  };
  auto events = lower_queue(std::move(document), *d, literary, sink);
  if (!events) return std::unexpected(std::move(events.error()));
  events->drain(sink);
  { Document gone = std::move(document); }
  text::TextModel model = std::move(assembler).finish();
  if (has_bib) attach_bibliography(model);
  model.set_meta(std::move(meta));
  if (scheme) model.set_scheme(*scheme);
  return model;
}

// A native file's text: regular, at most 1 GiB, UTF-8.
KoineResult<std::string> read_native(std::string_view path) {
  auto file = archive::File::open(std::string(path));
  if (!file) return pelta_failure(Error::of(ErrorKind::MissingResource, file.error()));
  if (file->size() > kMaxDictionaryBytes) {
    return pelta_failure(Error::of(ErrorKind::MissingResource,
                                   fmt::format("{}: larger than 1 GiB, the most a pelta document read takes", path)));
  }
  std::string text;
  if (!file->read_at(0, static_cast<std::size_t>(file->size()), text)) {
    return pelta_failure(Error::of(ErrorKind::MissingResource, fmt::format("{}: {}", path, archive::errno_text(errno))));
  }
  if (!utf8::valid(text)) return pelta_failure(Error::of(ErrorKind::InvalidUtf8));
  return text;
}

KoineResult<Document> parse_native(std::string_view path) {
  auto text = read_native(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto document = check_document_source(*text, path); !document) return pelta_failure(std::move(document.error()));
  auto parsed = parse_document(*text, path);
  if (!parsed) return pelta_failure(std::move(parsed.error()));
  if (!std::holds_alternative<Document>(*parsed)) return std::unexpected(KoineError{KoineError::Kind::NotADocument, {}, {}});
  return std::get<Document>(std::move(*parsed));
}

std::string base_of(std::string_view path) {
  std::string dir = std::filesystem::path(std::string(path)).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

// A native document checked, lowered and assembled one top-level block at a
// time as the parser hands it over, so its parsed tree is never whole beside
// the model. The steps and their errors keep the order `drive` gives them.
class NativeStream final : public parser::BlockSink {
 public:
  NativeStream(std::string base, std::size_t expected_blocks, bool literary)
      : base_(std::move(base)), expected_blocks_(expected_blocks), literary_(literary) {}
  // Plain table cells kept apart, with room for this many rows and cells.
  void keep_plain_cells(std::size_t rows, std::size_t cells) { plain_cells_.emplace(rows, cells); }

  void begin(std::string_view dialektos, const std::optional<std::string>&) override {
    auto d = dialektos::resolve(base_, dialektos);
    if (!d) {
      error_ = std::move(d.error());
      return;
    }
    d_.emplace(std::move(*d));
    checker_.emplace(*d_, base_);
    assembler_.emplace(expected_blocks_);
    assembler_->gather_texts();
    if (plain_cells_) assembler_->keep_plain_cells(plain_cells_->first, plain_cells_->second);
    sink_ = [this](text::BlockEvent e) {
      has_bib_ = has_bib_ || std::holds_alternative<text::ev::Bib>(e);
      assembler_->add(std::move(e));
    };
    lowering_.emplace(*d_, dialektos, literary_, sink_);
  }
  void block(Block&& b) override {
    // The checks go on past a violation, as a later block may hold the
    // one the document reports; the lowering stops at it.
    if (checker_ && !checker_->take(b)) stopped_ = true;
    if (checker_ && !stopped_) {
      if (in_front_matter_) in_front_matter_ = lower_metadata_block(b, *d_, meta_);
      lowering_->take_spent(b);
    }
    Block gone = std::move(b);
  }
  // A book comes a child at a time, so it is never whole as a tree: checked
  // and lowered as the whole book's walk would meet each child. A para the
  // lowering cannot take so is gathered and taken whole at its end.
  bool takes_children() const override { return true; }
  void open(Block&& head) override {
    if (!lowering_ || !lowering_->opens(head)) {
      gathered_.emplace(std::move(head));
      return;
    }
    if (checker_ && !checker_->take_head(head)) stopped_ = true;
    if (checker_ && !stopped_) {
      if (in_front_matter_) in_front_matter_ = lower_metadata_block(head, *d_, meta_);
      lowering_->take_head(std::move(head));
      head_lowered_ = true;
    }
  }
  void child(Block&& b) override {
    if (gathered_) {
      gathered_->get<ParaBlock>()->grammata.push_back(std::move(b));
      return;
    }
    if (checker_ && !checker_->take_child(b)) stopped_ = true;
    if (head_lowered_ && !stopped_) lowering_->take_child(b);
    Block gone = std::move(b);
  }
  void close() override {
    if (gathered_) {
      Block whole = std::move(*gathered_);
      gathered_.reset();
      block(std::move(whole));
      return;
    }
    if (head_lowered_) lowering_->close_head();
    head_lowered_ = false;
  }
  // `let_go` runs once every block is lowered into the assembler, before
  // composition: the input is not read after it.
  KoineResult<text::TextModel> finish(const std::function<void()>& let_go = {}) {
    if (error_) return pelta_failure(std::move(*error_));
    if (auto checked = checker_->finish(); !checked) return pelta_failure(std::move(checked.error()));
    auto events = lowering_->finish();
    if (!events) return std::unexpected(std::move(events.error()));
    events->drain(sink_);
    if (let_go) let_go();
    text::TextModel model = std::move(*assembler_).finish();
    if (has_bib_) attach_bibliography(model);
    model.set_meta(std::move(meta_));
    return model;
  }

 private:
  std::string base_;
  std::size_t expected_blocks_;
  bool literary_;
  std::optional<std::pair<std::size_t, std::size_t>> plain_cells_;
  std::optional<Error> error_;
  std::optional<dialektos::Dialektos> d_;
  std::optional<kanonizo::Checker> checker_;
  std::optional<text::Assembler> assembler_;
  EventSink sink_;
  std::optional<StreamLowering> lowering_;
  text::TextMeta meta_;
  bool has_bib_ = false;
  bool in_front_matter_ = true;
  bool stopped_ = false;
  std::optional<Block> gathered_;
  bool head_lowered_ = false;
};

// Blocks to reserve for a native text: every pelta block holds a line that
// is not blank, and its lowering makes about two; a line of a shorthand
// table makes a block a cell besides (its bars count them), and a list item
// or quoted line one more (the item or quote around its paragraph), as a
// model that outgrows its reserve holds its old and new blocks both. Kept
// apart as plain cells, the table lines and their bars bound the rows and
// cells.
struct NativeEstimate {
  std::size_t blocks = 16, table_lines = 0, bars = 0;
};
// A line that opens a list item or a quote in the line-oriented markups.
bool opens_item(std::string_view rest) {
  if (rest.size() >= 2 && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+' || rest[0] == '>') &&
      (rest[1] == ' ' || rest[1] == '\t')) {
    return true;
  }
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  return digits > 0 && digits + 1 < rest.size() && (rest[digits] == '.' || rest[digits] == ')') &&
         rest[digits + 1] == ' ';
}
NativeEstimate estimate_native(std::string_view text) {
  NativeEstimate e;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) lf = text.size();
    const std::string_view line = text.substr(at, lf - at);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos) {
      e.blocks += opens_item(line.substr(first)) ? 3 : 2;
      if (line[first] == '|') {
        ++e.table_lines;
        e.bars += static_cast<std::size_t>(std::count(line.begin() + first, line.end(), '|'));
      }
    }
    at = lf + 1;
  }
  return e;
}
std::size_t native_estimate(std::string_view text) {
  const NativeEstimate e = estimate_native(text);
  return e.blocks + e.bars;
}

// The line-oriented markup importers by their format word; none for any
// other word.
std::optional<KoineResult<Document>> import_markup(std::string_view text, std::string_view word) {
  Result<Document> doc = fail(Error{});
  if (word == "md" || word == "markdown") {
    doc = endo::import_markdown(text);
  } else if (word == "dj" || word == "djot") {
    doc = endo::import_djot(text);
  } else if (word == "org") {
    doc = endo::import_org(text);
  } else if (word == "rst") {
    doc = endo::import_rst(text);
  } else if (word == "htm" || word == "html") {
    doc = endo::import_html(text);
  } else {
    return std::nullopt;
  }
  if (!doc) return KoineResult<Document>(pelta_failure(std::move(doc.error())));
  return KoineResult<Document>(std::move(*doc));
}

// One importer per vocabulary word; an importer that lands replaces its
// refusal in `unbuilt_vocabulary` with a line here.
KoineResult<Document> import_by_word(std::string_view text, std::string_view word,
                                     std::optional<std::string_view> scheme) {
  if (word == "tei") {
    auto doc = endo::import_tei(text, scheme);
    if (!doc) return pelta_failure(std::move(doc.error()));
    return std::move(*doc);
  }
  if (word == "docbook" || word == "jats") {
    auto doc = word == "docbook" ? endo::import_docbook(text) : endo::import_jats(text);
    if (!doc) return pelta_failure(std::move(doc.error()));
    return std::move(*doc);
  }
  if (word == "usfm" || word == "sfm" || word == "usx" || word == "osis") {
    auto doc = word == "usx"    ? endo::import_usx(text)
               : word == "osis" ? endo::import_osis(text)
                                : endo::import_usfm(text);
    if (!doc) return pelta_failure(std::move(doc.error()));
    return std::move(*doc);
  }
  if (word == "fb2") {
    auto doc = endo::import_fb2(text);
    if (!doc) return pelta_failure(std::move(doc.error()));
    return std::move(*doc);
  }
  if (word == "rnc" || word == "proiel" || word == "opencorpora") {
    auto doc = word == "rnc"      ? epimerismos::import_rnc(text)
               : word == "proiel" ? epimerismos::import_proiel(text)
                                  : epimerismos::import_opencorpora(text);
    if (!doc) return pelta_failure(std::move(doc.error()));
    return std::move(*doc);
  }
  if (auto markup = import_markup(text, word)) return std::move(*markup);
  static constexpr std::string_view kVocabularies[] = {"fb2",  "usx",    "rnc",     "usfm",       "jats",
                                                       "osis", "proiel", "docbook", "opencorpora"};
  if (std::find(std::begin(kVocabularies), std::end(kVocabularies), word) != std::end(kVocabularies)) {
    if (auto name = missing_importer(word)) return std::unexpected(KoineError::not_yet(std::string(*name)));
  }
  return std::unexpected(KoineError{KoineError::Kind::UnknownFormat, std::string(word), {}});
}

}  // namespace

std::optional<std::string_view> missing_importer(std::string_view word) {
  // Formats whose importer is not built yet, by format word. Every koine
  // format has its importer now; the table stays for the next one.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 0> kMissing{};
  for (const auto& [w, name] : kMissing) {
    if (w == word) return name;
  }
  return std::nullopt;
}

KoineResult<text::TextModel> lower_document(Document document, bool literary) {
  return drive(std::move(document), ".", literary, std::nullopt);
}

KoineResult<text::TextModel> lower_native(Document document, std::string_view base_dir, bool literary,
                                          std::optional<std::string_view> scheme) {
  return drive(std::move(document), base_dir, literary, scheme);
}

namespace {

// A native file through NativeStream.
KoineResult<text::TextModel> stream_native(std::string_view path, bool literary, bool plain_cells = false) {
  auto text = read_native(path);
  if (!text) return std::unexpected(std::move(text.error()));
  std::optional<KoineResult<text::TextModel>> out;
  {
    const NativeEstimate e = estimate_native(*text);
    NativeStream stream(base_of(path), plain_cells ? e.blocks : e.blocks + e.bars, literary);
    if (plain_cells) stream.keep_plain_cells(e.table_lines, e.bars);
    if (auto document = check_document_source(*text, path); !document) return pelta_failure(std::move(document.error()));
    auto parsed = parse_document(*text, path, stream);
    if (!parsed) return pelta_failure(std::move(parsed.error()));
    if (!std::holds_alternative<Document>(*parsed)) {
      return std::unexpected(KoineError{KoineError::Kind::NotADocument, {}, {}});
    }
    { std::string gone = std::move(*text); }
    out = stream.finish();
  }
  return std::move(*out);
}

// Blocks to reserve for a text marked up by `mark` (`<` of XML, `\` of
// USFM, `[` of the line-oriented markups), besides those of its lines: an
// element, a marker or a bracket (a link, a note's call) makes a block at
// most, where a verse of its own or a line of note calls makes several on
// one line. Reserved room is never touched where it goes unused, while a
// model that outgrows it holds its old and new blocks both.
std::size_t marked_estimate(std::string_view text, char mark) {
  return native_estimate(text) + static_cast<std::size_t>(std::count(text.begin(), text.end(), mark));
}

using ReadTo = std::function<void(std::size_t)>;

// An importer that hands its top-level blocks over one at a time, by its
// word: the line-oriented markup, scripture, HTML, DocBook, JATS,
// FictionBook and TEI. `mark` is what its blocks are counted by besides its lines.
struct StreamedImporter {
  std::string_view word;
  char mark;
  Result<void> (*import)(std::string_view text, parser::BlockSink& sink, const ReadTo& read_to);
};

const StreamedImporter* streamed_import(std::string_view word) {
  using Text = std::string_view;
  using Sink = parser::BlockSink;
  static const StreamedImporter kImporters[] = {
      {"md", '[', [](Text t, Sink& s, const ReadTo& r) { return endo::import_markdown(t, s, r); }},
      {"markdown", '[', [](Text t, Sink& s, const ReadTo& r) { return endo::import_markdown(t, s, r); }},
      {"dj", '[', [](Text t, Sink& s, const ReadTo& r) { return endo::import_djot(t, s, r); }},
      {"djot", '[', [](Text t, Sink& s, const ReadTo& r) { return endo::import_djot(t, s, r); }},
      {"org", '[', [](Text t, Sink& s, const ReadTo& r) { return endo::import_org(t, s, r); }},
      {"rst", '[', [](Text t, Sink& s, const ReadTo& r) { return endo::import_rst(t, s, r); }},
      {"usfm", '\\', [](Text t, Sink& s, const ReadTo& r) { return endo::import_usfm(t, s, r); }},
      {"sfm", '\\', [](Text t, Sink& s, const ReadTo& r) { return endo::import_usfm(t, s, r); }},
      {"usx", '<', [](Text t, Sink& s, const ReadTo&) { return endo::import_usx(t, s); }},
      {"osis", '<', [](Text t, Sink& s, const ReadTo&) { return endo::import_osis(t, s); }},
      {"htm", '<', [](Text t, Sink& s, const ReadTo&) { return endo::import_html(t, s); }},
      {"html", '<', [](Text t, Sink& s, const ReadTo&) { return endo::import_html(t, s); }},
      {"docbook", '<', [](Text t, Sink& s, const ReadTo&) { return endo::import_docbook(t, s); }},
      {"jats", '<', [](Text t, Sink& s, const ReadTo&) { return endo::import_jats(t, s); }},
      {"fb2", '<', [](Text t, Sink& s, const ReadTo& r) { return endo::import_fb2(t, s, r); }},
      {"tei", '<', [](Text t, Sink& s, const ReadTo& r) { return endo::import_tei(t, s, r); }},
  };
  for (const StreamedImporter& i : kImporters) {
    if (i.word == word) return &i;
  }
  return nullptr;
}

// A text handed from its importer to NativeStream a top-level block at a
// time, so the imported document is never whole; the importer's error
// comes before any the checks found, as when the document is imported
// first. A text handed over (`owned`) gives back its pages as they are read
// through, where its importer says how far that is.
KoineResult<text::TextModel> stream_import(std::string_view text, const StreamedImporter& importer,
                                           const std::function<void()>& let_go = {}, bool owned = false,
                                           bool literary = false) {
  const std::size_t estimate = marked_estimate(text, importer.mark);
  NativeStream stream(".", estimate, literary);
  std::size_t kept = 0;
  const auto release = [&](std::size_t end) { kept = platform::release_read_pages(text.data(), kept, end); };
  const ReadTo read_to = owned ? ReadTo(release) : nullptr;
  if (auto r = importer.import(text, stream, read_to); !r) return pelta_failure(std::move(r.error()));
  return stream.finish(let_go);
}

}  // namespace

KoineResult<text::TextModel> open_pelta(std::string_view path, bool plain_cells) {
  return stream_native(path, false, plain_cells);
}

KoineResult<text::TextModel> open_lit(std::string_view path, std::optional<std::string_view> scheme) {
  // A scheme rewrites the whole document before its checks.
  if (!scheme) return stream_native(path, true);
  auto doc = parse_native(path);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return drive(std::move(*doc), base_of(path), true, scheme);
}

KoineResult<text::TextModel> import_markdown(std::string_view text) { return import_xml(text, "md"); }
KoineResult<text::TextModel> import_html(std::string_view text) { return import_xml(text, "html"); }
KoineResult<text::TextModel> import_rst(std::string_view text) { return import_xml(text, "rst"); }
KoineResult<text::TextModel> import_org(std::string_view text) { return import_xml(text, "org"); }
KoineResult<text::TextModel> import_djot(std::string_view text) { return import_xml(text, "djot"); }
KoineResult<text::TextModel> import_docx(std::string_view bytes) {
  auto doc = docx::import(bytes);
  if (!doc) return pelta_failure(std::move(doc.error()));
  return lower_document(std::move(*doc), false);
}
// Bibliography entries only: no other lowering and no checks; the alias
// table comes from citora even when no entry was made.
// The entries go straight from the reader to the model, each field's name
// made canonical once per distinct name: the citora document in between
// cost a handful of records a field.
KoineResult<text::TextModel> import_bibtex(std::string_view text) {
  auto citora = dialektos::resolve(".", "citora");
  if (!citora) {
    // The reader's own fault is the one a caller sees first.
    if (auto r = endo::read_bibtex(text, [](endo::BibEntry&) {}); !r) return pelta_failure(std::move(r.error()));
    return pelta_failure(std::move(citora.error()));
  }
  const dialektos::Vocabulary* genera = citora->vocabularies.find("genera");
  const dialektos::Vocabulary* campi = citora->vocabularies.find("campi");
  std::unordered_map<std::string, std::string> genus_of, field_of;
  const auto canonical = [](const dialektos::Vocabulary* v, std::unordered_map<std::string, std::string>& seen,
                            const std::string& word) -> const std::string& {
    auto it = seen.find(word);
    if (it == seen.end()) {
      it = seen.emplace(word, v ? std::string(dialektos::canonical_term(*v, word)) : word).first;
    }
    return it->second;
  };
  // An entry starts at an `@`: room for the blocks without growth.
  text::Assembler assembler(static_cast<std::size_t>(std::count(text.begin(), text.end(), '@')));
  const std::function<void(endo::BibEntry&)> sink = [&](endo::BibEntry& e) {
    if (trim(e.key).empty()) return;
    text::ev::Bib bib;
    bib.key = std::move(e.key);
    bib.genus = canonical(genera, genus_of, e.type);
    bib.fields.reserve(e.fields.size());
    for (auto& [name, value] : e.fields) bib.fields.emplace_back(canonical(campi, field_of, name), std::move(value));
    assembler.add(std::move(bib));
  };
  if (auto r = endo::read_bibtex(text, sink); !r) return pelta_failure(std::move(r.error()));
  text::TextModel model = std::move(assembler).finish();
  model.set_bib_aliases(bibliography_fields(*citora));
  return model;
}

KoineResult<text::TextModel> import_dsl(std::string_view path) {
  // The bytes are read (and inflated within bounds) before the importer is
  // asked, as the reading will do once the importer lands.
  auto bytes = read_dictionary_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto name = dsl::include_name(*bytes);
  if (!name) return pelta_failure(std::move(name.error()));
  Result<Document> doc;
  if (*name) {
    std::string refusal;
    auto included_path = dsl::include_path(path, **name, refusal);
    if (!included_path) return std::unexpected(KoineError::io(refusal));
    auto included = read_dictionary_bytes(*included_path);
    if (!included) return std::unexpected(std::move(included.error()));
    doc = dsl::import_with_include(*bytes, *included);
  } else {
    doc = dsl::import(*bytes);
  }
  if (!doc) return pelta_failure(std::move(doc.error()));
  return lower_document(std::move(*doc), false);
}

KoineResult<text::TextModel> import_xml(std::string_view text, std::string_view word) {
  if (const StreamedImporter* importer = streamed_import(word)) return stream_import(text, *importer);
  auto doc = import_by_word(text, word, std::nullopt);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return lower_document(std::move(*doc), false);
}

KoineResult<text::TextModel> import_xml_owned(std::string text, std::string_view word) {
  if (const StreamedImporter* importer = streamed_import(word)) {
    return stream_import(text, *importer, [&] { std::string().swap(text); }, true);
  }
  return import_xml(text, word);
}

KoineResult<text::TextModel> import_lit_xml(std::string_view text, std::string_view word,
                                            std::optional<std::string_view> scheme) {
  if (word == "jats" || word == "docbook") {
    return std::unexpected(KoineError{KoineError::Kind::UnknownFormat, std::string(word), {}});
  }
  // A scheme rewrites the whole document before its checks.
  if (word == "tei" && !scheme) return stream_import(text, *streamed_import(word), {}, false, true);
  auto doc = import_by_word(text, word, scheme);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return drive(std::move(*doc), ".", true, scheme);
}

KoineResult<text::TextModel> import_lit_owned(std::string text, std::string_view word,
                                              std::optional<std::string_view> scheme) {
  if (word == "jats" || word == "docbook") {
    return std::unexpected(KoineError{KoineError::Kind::UnknownFormat, std::string(word), {}});
  }
  if (word == "tei" && !scheme) {
    return stream_import(text, *streamed_import(word), [&] { std::string().swap(text); }, true, true);
  }
  auto doc = import_by_word(text, word, scheme);
  // The document owns its texts: the input is no longer read.
  std::string().swap(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return drive(std::move(*doc), ".", true, scheme);
}

// ---- dictionary bytes -----------------------------------------------------------

namespace {

std::optional<std::string_view> file_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

KoineResult<std::string> read_dictionary_bytes(std::string_view path) {
  const std::string p(path);
  auto file = archive::File::open(p);
  if (!file) return std::unexpected(KoineError::io(file.error()));
  if (file->size() > kMaxDictionaryBytes) {
    return std::unexpected(KoineError::io(fmt::format("{}: larger than 1 GiB, the most a dictionary read takes", p)));
  }
  std::string head;
  const auto size = static_cast<std::size_t>(file->size());
  if (!file->read_at(0, std::min<std::size_t>(size, 2), head)) {
    return std::unexpected(KoineError::io(fmt::format("{}: {}", p, archive::errno_text(errno))));
  }
  const auto ext = file_extension(path);
  const bool gzip = (ext && iequals(*ext, "dz")) || (head.size() >= 2 && head[0] == '\x1F' && head[1] == '\x8B');
  if (!gzip) {
    std::string bytes;
    if (!file->read_at(0, size, bytes)) {
      return std::unexpected(KoineError::io(fmt::format("{}: {}", p, archive::errno_text(errno))));
    }
    return bytes;
  }
  const std::uint64_t compressed = file->size();
  auto stream = archive::make_stream(std::move(*file), archive::TarCompression::Gzip, kMaxDictionaryBytes);
  if (!stream) return std::unexpected(KoineError::io(fmt::format("{}: {}", p, stream.error().message)));
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(compressed * 4, kMaxDictionaryBytes)));
  char buf[32 * 1024];
  for (;;) {
    auto n = (*stream)->read(buf, sizeof buf);
    if (!n) {
      if (n.error().bound) {
        return std::unexpected(KoineError::io(fmt::format("{}: inflates past 1 GiB, the most a dictionary read takes", p)));
      }
      return std::unexpected(KoineError::io(fmt::format("{}: {}", p, n.error().message)));
    }
    if (*n == 0) break;
    if (interrupt::poll(*n)) return std::unexpected(KoineError::io(fmt::format("{}: {}", p, interrupt::kInterruptedMessage)));
    out.append(buf, *n);
    if (out.size() > kMaxDictionaryBytes) {
      return std::unexpected(KoineError::io(fmt::format("{}: inflates past 1 GiB, the most a dictionary read takes", p)));
    }
    // The ratio to the compressed bytes read so far: a bomb stops where it shows.
    if (out.size() > (std::uint64_t{64} << 20) && out.size() > (*stream)->consumed() * kMaxDictionaryRatio) {
      return std::unexpected(KoineError::io(
          fmt::format("{}: inflates more than {} times its size, the most a dictionary read takes", p,
                      kMaxDictionaryRatio)));
    }
  }
  return out;
}

// ---- sniffers -----------------------------------------------------------------

namespace {

// The value of the first attribute named exactly `wanted` ("xmlns", or
// "xmlns:p" for a root whose name has the prefix p), read leniently: a
// malformed attribute is passed over, one without a value counts as empty.
std::optional<std::string_view> first_xmlns(std::string_view attrs, bool& found, std::string_view wanted) {
  found = false;
  std::size_t i = 0;
  auto space = [&](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < attrs.size()) {
    while (i < attrs.size() && space(attrs[i])) ++i;
    if (i >= attrs.size()) break;
    const std::size_t ns = i;
    while (i < attrs.size() && !space(attrs[i]) && attrs[i] != '=' && attrs[i] != '/' && attrs[i] != '>') ++i;
    const std::string_view name = attrs.substr(ns, i - ns);
    if (name.empty()) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < attrs.size() && space(attrs[j])) ++j;
    std::optional<std::string_view> value;
    bool malformed = false;
    if (j < attrs.size() && attrs[j] == '=') {
      ++j;
      while (j < attrs.size() && space(attrs[j])) ++j;
      if (j < attrs.size() && (attrs[j] == '"' || attrs[j] == '\'')) {
        const char q = attrs[j];
        const std::size_t close = attrs.find(q, j + 1);
        if (close == std::string_view::npos) return std::nullopt;
        value = attrs.substr(j + 1, close - j - 1);
        i = close + 1;
      } else {
        malformed = true;
        while (j < attrs.size() && !space(attrs[j])) ++j;
        i = j;
      }
    } else {
      value = std::string_view();
    }
    if (malformed) continue;
    if (name == wanted) {
      found = true;
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> sniff_xml(std::string_view text) {
  xml::PullReader reader(text);
  std::optional<std::string> doctype;
  for (;;) {
    auto ev = reader.next();
    if (!ev) return std::nullopt;
    if (ev->kind == xml::EventKind::Eof) return std::nullopt;
    if (ev->kind == xml::EventKind::DocType) {
      doctype = utf8::valid(ev->content) ? std::string(ev->content) : utf8::encode(utf8::decode(ev->content));
      continue;
    }
    if (ev->kind != xml::EventKind::Start && ev->kind != xml::EventKind::Empty) continue;
    bool found = false;
    // The namespace of the root's own name: the default one, or the one its
    // prefix is bound to.
    std::string wanted = "xmlns";
    if (const std::size_t colon = ev->name.find(':'); colon != std::string_view::npos && colon > 0) {
      wanted += ":";
      wanted += ev->name.substr(0, colon);
    }
    const auto raw = first_xmlns(ev->content, found, wanted);
    if (found && raw) {
      std::string ns;
      if (xml::unescape_value(*raw, 0, ns)) {
        if (ns == "http://www.tei-c.org/ns/1.0") return "tei";
        if (ns == "http://docbook.org/ns/docbook") return "docbook";
        if (ns == "http://www.gribuser.ru/xml/fictionbook/2.0") return "fb2";
        if (ns == "http://www.bibletechnologies.net/2003/OSIS/namespace") return "osis";
      }
    }
    if (doctype) {
      if (doctype->find("//NLM//") != std::string::npos) return "jats";
      if (doctype->find("JATS") != std::string::npos) return "jats";
      if (doctype->find("//OASIS//DTD DocBook") != std::string::npos) return "docbook";
      if (doctype->find("//TEI") != std::string::npos) return "tei";
    }
    std::string_view local = ev->name;
    if (const std::size_t colon = local.find(':'); colon != std::string_view::npos) local = local.substr(colon + 1);
    if (local == "TEI" || local == "teiCorpus") return "tei";
    if (local == "usx") return "usx";
    if (local == "book") return "docbook";
    if (local == "osis") return "osis";
    if (local == "proiel") return "proiel";
    if (local == "annotation") return "opencorpora";
    if (local == "FictionBook") return "fb2";
    if (local == "html" && text.find("<ana ") != std::string_view::npos) return "rnc";
    return std::nullopt;
  }
}

bool sniff_dsl(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  const std::string name = p.filename().string();
  if (name.empty() || name == "." || name == ".." || !utf8::valid(name)) return false;
  std::string lowered = name;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.ends_with(".dsl") || lowered.ends_with(".dsl.dz");
}

}  // namespace vesko::koine
