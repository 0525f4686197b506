// One file into the text model: the readers by extension and by content,
// the document formats with their sniffers, and the references style.
//
// A reader plugs in at its row: `kTextReaders` for texts, `kDocumentReaders`
// for document formats. A row without a reader refuses by its name.

#include <array>
#include <cstring>
#include <filesystem>

#include "error/error.hpp"
#include "vesko-open/src/kinds.hpp"
#include "vesko-open/src/prose.hpp"
#include "vesko-text-koine/src/koine.hpp"
#include "vesko-text/src/conllu.hpp"
#include "vesko-text/src/layers.hpp"
#include "vesko-text-html/src/text_html.hpp"
#include "vesko-text-markdown/src/text_markdown.hpp"
#include "vesko-text-epub/src/text_epub.hpp"
#include "vesko-text-doc/src/doc.hpp"
#include "vesko-text-docx/src/docx.hpp"
#include "vesko-text-latex/src/text_latex.hpp"
#include "vesko-text-odt/src/odt.hpp"
#include "vesko-text-uof/src/uof.hpp"
#include "vesko-text-hwpx/src/hwp.hpp"
#include "vesko-text-rtf/src/text_rtf.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::open {

namespace {

using TextReader = std::expected<text::TextModel, std::string> (*)(std::string_view text);

std::expected<text::TextModel, std::string> plain(std::string_view text) { return text::from_plain(text); }
std::expected<text::TextModel, std::string> conllu(std::string_view text) { return text::from_conllu(text); }
std::expected<text::TextModel, std::string> markdown_model(std::string_view text) { return text_markdown::read(text); }
std::expected<text::TextModel, std::string> latex_model(std::string_view text) { return text_latex::read(text); }
// The text arrives decoded by the file's own code page (the RTF sniffer), so
// raw non-ASCII bytes are already text.
std::expected<text::TextModel, std::string> rtf_model(std::string_view text) {
  auto model = text_rtf::read_decoded(text);
  if (!model) return std::unexpected(model.error().display());
  return std::move(*model);
}

struct TextRow {
  std::array<std::string_view, 2> extensions;  // lower case; an empty one unused
  std::string_view name;                       // what a refusal names
  TextReader reader;                           // none: not in this build
  std::string_view failure;                    // the head of a failure, "" when the reader cannot fail
  std::string_view koine = {};                 // an import of the koine readings: its vocabulary, "xml" by identity
};

// The readings an extension decides at once.
constexpr std::array<TextRow, 9> kTextReaders{{
    {{"md", "markdown"}, "Markdown", markdown_model, ""},
    {{"htm", "html"}, "HTML", text_html::read, ""},
    {{"tex", "latex"}, "LaTeX", latex_model, ""},
    {{"txt", ""}, "plain text", plain, ""},
    {{"rtf", ""}, "RTF", rtf_model, "reading RTF"},
    {{"sfm", "usfm"}, "USFM", nullptr, "reading USFM", "usfm"},
    {{"fb2", ""}, "FictionBook", nullptr, "reading FictionBook", "fb2"},
    {{"xml", "tei"}, "XML editions", nullptr, "", "xml"},
    {{"conllu", "conllup"}, "CoNLL-U", conllu, "reading CoNLL-U"},
}};

const TextRow* text_row(std::string_view ext) {
  if (ext.empty()) return nullptr;
  for (const TextRow& row : kTextReaders) {
    if (row.extensions[0] == ext || row.extensions[1] == ext) return &row;
  }
  return nullptr;
}

const TextRow& row_named(std::string_view name) {
  for (const TextRow& row : kTextReaders) {
    if (row.name == name) return row;
  }
  return kTextReaders[3];
}

// A vocabulary of the koine readings imported; an importer not in this build
// refuses by its name.
OpenResult<text::TextModel> koine_import(std::string_view word, std::string_view text, std::string failure) {
  if (auto name = koine::missing_importer(word)) return std::unexpected(not_yet_reading(*name));
  auto model = koine::import_xml(text, word);
  if (!model) return std::unexpected(OpenError::context(std::move(failure), model.error().display()));
  return std::move(*model);
}

OpenResult<text::TextModel> by_identity(std::string_view word, std::string_view text) {
  return koine_import(word, text, "reading " + std::string(word) + " through the koine route");
}

OpenResult<text::TextModel> run_row(const TextRow& row, std::string_view text) {
  if (row.koine == "xml") {
    const auto word = koine::sniff_xml(text);
    if (!word) {
      return std::unexpected(OpenError::message(
          "the file declares no XML identity the text model knows (no namespace, DOCTYPE, or unambiguous root) "
          "\xE2\x80\x94 name the vocabulary with koine:FILE?format=tei|docbook|jats|usx|osis|fb2|rnc|opencorpora|"
          "proiel, or read the markup itself with xml:FILE"));
    }
    return by_identity(*word, text);
  }
  if (!row.koine.empty()) return koine_import(row.koine, text, std::string(row.failure));
  if (!row.reader) return std::unexpected(not_yet_reading(row.name));
  auto model = row.reader(text);
  if (!model) {
    if (row.failure.empty()) return std::unexpected(OpenError::message(std::move(model.error())));
    return std::unexpected(OpenError::context(std::string(row.failure), std::move(model.error())));
  }
  return std::move(*model);
}

// A reader may note what of the document it could not read (`warnings`).
using DocumentReader = std::expected<text::TextModel, std::string> (*)(std::string_view bytes, std::string_view path,
                                                                     const source::DecodeOptions& decoding,
                                                                     std::vector<std::string>& warnings);

struct DocumentRow {
  DocumentFormat format;
  std::string_view word;     // the format word
  std::string_view name;     // what a refusal names
  DocumentReader reader;     // none: not in this build
  std::string_view failure;  // the head of a reader's failure
  bool decoding;             // whether the reader takes the open's decoding
};

std::expected<text::TextModel, std::string> epub(std::string_view bytes, std::string_view,
                                                 const source::DecodeOptions& decoding, std::vector<std::string>&) {
  return text_epub::read(bytes, decoding);
}

std::expected<text::TextModel, std::string> docx(std::string_view bytes, std::string_view,
                                                 const source::DecodeOptions& decoding, std::vector<std::string>&) {
  auto model = text_docx::read(bytes, decoding.declared);
  if (!model) return std::unexpected(model.error().display());
  return std::move(*model);
}

std::expected<text::TextModel, std::string> odt(std::string_view bytes, std::string_view path,
                                                const source::DecodeOptions& decoding, std::vector<std::string>&) {
  std::string whole;
  if (bytes.empty() && !path.empty() && !is_standard_input(path)) {
    // The file was left where it lies (see document_bytes): a package is
    // read from it as content.xml inflates, and its bytes are read whole
    // only when the reader must.
    const auto head = regular_file_head(path, 2);
    if (!decoding.declared && head && head->starts_with("PK")) {
      if (auto model = text_odt::read_streamed_file(std::string(path))) return std::move(*model);
    }
    auto read = read_file_bytes(path);
    if (!read) return std::unexpected(read.error().to_string());
    whole = std::move(*read);
    bytes = whole;
  }
  auto model = text_odt::read(bytes, decoding.declared);
  if (!model) return std::unexpected(model.error().display());
  return std::move(*model);
}

std::expected<text::TextModel, std::string> word97(std::string_view bytes, std::string_view,
                                                   const source::DecodeOptions&, std::vector<std::string>&) {
  auto model = text_doc::read(bytes);
  if (!model) return std::unexpected(model.error().display());
  return std::move(*model);
}

std::expected<text::TextModel, std::string> hwpx(std::string_view bytes, std::string_view,
                                                 const source::DecodeOptions& decoding, std::vector<std::string>&) {
  auto model = text_hwpx::read_hwpx(bytes, decoding.declared);
  if (!model) return std::unexpected(model.error().display());
  return std::move(*model);
}

std::expected<text::TextModel, std::string> uof(std::string_view bytes, std::string_view,
                                                const source::DecodeOptions&, std::vector<std::string>&) {
  auto model = text_uof::read(bytes);
  if (!model) return std::unexpected(model.error().display());
  return std::move(*model);
}

std::expected<text::TextModel, std::string> hwp5(std::string_view bytes, std::string_view,
                                                 const source::DecodeOptions& decoding,
                                                 std::vector<std::string>& warnings) {
  auto model = text_hwpx::read_hwp5(bytes, decoding.declared, &warnings);
  if (!model) return std::unexpected(model.error().display());
  return std::move(*model);
}

// The importer reads the dictionary itself (a .dz one inflated within its
// bounds); the bytes are not used.
std::expected<text::TextModel, std::string> dsl(std::string_view, std::string_view path,
                                                const source::DecodeOptions&, std::vector<std::string>&) {
  if (path.empty()) return std::unexpected(std::string("a dictionary is read from its own file, not from an archive"));
  auto model = koine::import_dsl(path);
  if (!model) return std::unexpected(model.error().display());
  return std::move(*model);
}

constexpr std::array<DocumentRow, 8> kDocumentReaders{{
    {DocumentFormat::Docx, "docx", "Word", docx, "as Word", true},
    {DocumentFormat::Epub, "epub", "EPUB", epub, "as EPUB", true},
    {DocumentFormat::Odt, "odt", "OpenDocument", odt, "as OpenDocument", true},
    {DocumentFormat::Hwpx, "hwpx", "Hangul", hwpx, "as Hangul Word Processor", true},
    {DocumentFormat::Uof, "uof", "UOF", uof, "as Uniform Office Format", true},
    {DocumentFormat::Hwp, "hwp", "Hangul", hwp5, "as Hangul Word Processor 5", true},
    {DocumentFormat::Doc, "doc", "Word 97", word97, "as Word 97", false},
    {DocumentFormat::Dsl, "dsl", "DSL", dsl, "as a Lingvo DSL dictionary", false},
}};

const DocumentRow& document_row(DocumentFormat format) { return kDocumentReaders[static_cast<std::size_t>(format)]; }

std::string lower_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// The extensions whose format needs a look at the bytes.
bool needs_look(std::string_view ext) {
  return ext == "uof" || ext == "uot" || ext == "hwp" || ext == "doc" || ext == "zip";
}

}  // namespace

OpenError not_yet_reading(std::string_view what) {
  return OpenError::message(
      VeskoError::unsupported("reading " + std::string(what) + " into the text model").to_string());
}

std::string_view format_word(DocumentFormat format) { return document_row(format).word; }

bool sniff_uof(std::string_view head) { return text_uof::sniff(head); }

bool sniff_doc(std::string_view head) { return text_doc::sniff(head); }

bool sniff_odt(std::string_view head) { return text_odt::sniff(head); }

std::optional<DocumentFormat> document_format_of(std::string_view path, std::string_view head) {
  const std::string name = lower_name(path);
  if (name.ends_with(".dsl") || name.ends_with(".dsl.dz")) return DocumentFormat::Dsl;
  const std::string ext = lower_extension(path);
  if (ext.empty()) return std::nullopt;
  if (ext == "docx") return DocumentFormat::Docx;
  if (ext == "epub") return DocumentFormat::Epub;
  if (ext == "hwpx") return DocumentFormat::Hwpx;
  if (ext == "odt" || ext == "sxw" || ext == "fodt") return DocumentFormat::Odt;
  if ((ext == "uof" || ext == "uot") && sniff_uof(head)) return DocumentFormat::Uof;
  // Nothing else is named .hwp: a file that is no readable HWP 5 document
  // is refused by the reader, which says what it lacks, never read as text.
  if (ext == "hwp") return DocumentFormat::Hwp;
  if (ext == "doc" && sniff_doc(head)) return DocumentFormat::Doc;
  if (ext == "zip" && sniff_odt(head)) return DocumentFormat::Odt;
  return std::nullopt;
}

std::optional<DocumentFormat> document_format(std::string_view path) {
  const std::string ext = lower_extension(path);
  if (!needs_look(ext)) return document_format_of(path, {});
  if (ext == "zip") {
    // A package's directory sits at its end: the archive is opened where it
    // lies and only its "mimetype" member is read, within a bound.
    if (!regular_file_head(path, 0)) return std::nullopt;
    auto archive = zip::ZipArchive::open(std::string(path));
    if (!archive || !text_odt::sniff_archive(*archive)) return std::nullopt;
    return DocumentFormat::Odt;
  }
  const auto head = regular_file_head(path, kSniffBytes);
  if (!head) return std::nullopt;
  if ((ext == "uof" || ext == "uot") && head->starts_with("PK")) {
    // A package: its directory is at the end, and each candidate member is
    // inflated only up to the marker window.
    auto archive = zip::ZipArchive::open(std::string(path));
    if (!archive || !text_uof::sniff_archive(*archive)) return std::nullopt;
    return DocumentFormat::Uof;
  }
  return document_format_of(path, *head);
}

OpenResult<std::string> document_bytes(DocumentFormat format, std::string_view path) {
  if (format == DocumentFormat::Odt && !is_standard_input(path)) {
    // An OpenDocument file is read by its reader where it lies, so that its
    // bytes are not held while the model is built; what a whole read would
    // refuse is refused here the same way.
    if (auto checked = check_input_file(path); !checked) return std::unexpected(std::move(checked.error()));
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(std::string(path), ec);
    if (ec || size == 0) return read_file_bytes(path);
    return std::string();
  }
  if (format != DocumentFormat::Dsl) return read_file_bytes(path);
  if (auto checked = check_input_file(path); !checked) return std::unexpected(std::move(checked.error()));
  return std::string();
}

OpenResult<text::TextModel> open_document(DocumentFormat format, std::string_view bytes, std::string_view path,
                                          const OpenContext& context, OpenWarnings* warnings, bool on_disk) {
  const DocumentRow& row = document_row(format);
  source::DecodeOptions decoding;
  if (row.decoding) {
    auto options = reader_options(context);
    if (!options) return std::unexpected(std::move(options.error()));
    decoding = std::move(*options);
  }
  if (!row.reader) return std::unexpected(not_yet_reading(row.name));
  std::vector<std::string> noted;
  auto model = row.reader(bytes, on_disk ? path : std::string_view(), decoding, noted);
  if (!model) return std::unexpected(OpenError::context(std::string(row.failure), std::move(model.error())));
  if (warnings) {
    for (std::string& w : noted) {
      warnings->push("reading " + shown(path) + " " + std::string(row.failure) + ": " + std::move(w));
    }
  }
  return std::move(*model);
}

bool has_text_reader(std::string_view ext) { return text_row(ext) != nullptr; }

OpenResult<text::TextModel> read_text_file(std::string_view text, std::optional<std::string_view> path) {
  const std::string ext = path ? lower_extension(*path) : std::string();
  if (const TextRow* row = text_row(ext)) return run_row(*row, text);
  if (is_html_file(std::nullopt, text)) {
    // Markup without a known extension: an edition by its XML identity, else HTML.
    if (const auto word = koine::sniff_xml(text)) return by_identity(*word, text);
    return run_row(row_named("HTML"), text);
  }
  if (ext.empty() && text::looks_like_conllu(text)) return run_row(row_named("CoNLL-U"), text);
  return text::from_plain(text);
}

OpenResult<text::TextModel> apply_references_style(text::TextModel model, const OpenContext& context) {
  if (!context.references) return model;
  if (auto laid = text::bibliography_fields(model, *context.references); !laid) {
    return std::unexpected(OpenError::message(std::move(laid.error())));
  }
  return model;
}

OpenResult<text::TextModel> open_text_file(std::string_view text, std::optional<std::string_view> path,
                                           const OpenContext& context) {
  auto model = read_text_file(text, path);
  if (!model) return model;
  return apply_references_style(std::move(*model), context);
}

OpenResult<text::TextModel> open_text_file_owned(std::string text, std::size_t from, std::optional<std::string_view> path,
                                                 const OpenContext& context) {
  const TextRow* row = text_row(path ? lower_extension(*path) : std::string());
  if (row == &row_named("HTML")) {
    text.erase(0, from);
    // Not segmented, and with no references style laid over it, as
    // Markdown below: its plain table cells need no blocks.
    auto model = text_html::read_owned(std::move(text), !context.references);
    if (!model) return std::unexpected(OpenError::message(std::move(model.error())));
    return apply_references_style(std::move(*model), context);
  }
  if (row != &row_named("Markdown")) return open_text_file(std::string_view(text).substr(from), path, context);
  text.erase(0, from);
  // Not segmented, and with no references style laid over it: its plain
  // table cells need no blocks.
  return apply_references_style(text_markdown::read_owned(std::move(text), !context.references), context);
}

}  // namespace vesko::open
