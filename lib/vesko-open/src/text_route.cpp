// The "text:" rule: a directory (a treebank, or files grafted one by one), a
// fixed-layout file, an archive, a document format, or a text file, in that
// order; the first that applies is final. The same reading serves a file of
// a folder and a member of an archive read under the rule.

#include <sys/stat.h>

#include "encoding/quote.hpp"
#include "error/error.hpp"
#include "vesko-open/src/finish.hpp"
#include "vesko-open/src/kinds.hpp"
#include "vesko-open/src/koine_route.hpp"
#include "vesko-open/src/prose.hpp"
#include "vesko-text-djvu/src/djvu_text.hpp"
#include "vesko-text-koine/src/koine.hpp"
#include "vesko-text-ofd/src/ofd_text.hpp"
#include "vesko-text-pdf/src/pdf_text.hpp"

namespace vesko::open {

namespace {

bool is_directory_name(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

OpenResult<OpenedSource> model_source(OpenResult<text::TextModel> model) {
  if (!model) return std::unexpected(std::move(model.error()));
  return finish(std::move(*model));
}

// A native pelta file lowered through the koine view, then the references
// style; the path names the document.
OpenResult<OpenedSource> pelta_text(const std::string& path, const OpenContext& context) {
  auto model = open_pelta_text(path);
  if (!model) return std::unexpected(std::move(model.error()));
  auto styled = apply_references_style(std::move(*model), context);
  if (!styled) return std::unexpected(std::move(styled.error()));
  styled->set_source(redacted_name(path));
  return finish(std::move(*styled));
}

}  // namespace

OpenResult<OpenedSource> open_text_route(std::string_view rest, const OpenOptions& options, OpenContext& context) {
  auto parsed = parse_reader_options(rest, context);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string& path = *parsed;
  if (is_directory_name(path)) {
    if (auto files = treebank_files(path)) {
      auto warnings = std::make_shared<OpenWarnings>();
      auto opened = model_source(open_treebank_dir(path, context, std::move(*files), "text", false, *warnings));
      if (opened && !warnings->kept().empty()) opened->warnings = std::move(warnings);
      return opened;
    }
    return open_dir_grafted(path, options,
                            make_file_reader(ReadingLabel::Text, {}, options.allow_shell, context,
                                             std::make_shared<OpenWarnings>()));
  }
  return open_text_input(TextInput{path, std::nullopt, std::nullopt}, context);
}

OpenResult<OpenedSource> open_text_input(TextInput input, OpenContext& context) {
  const std::string_view path = input.name;
  const bool on_disk = !input.bytes;
  const std::string ext = lower_extension(path);
  const std::string display = input.shown ? excerpt(*input.shown) : shown(path);
  const std::string source_name = input.shown ? std::string(*input.shown) : redacted_name(path);
  // A member's bytes are handed over; a file's are read when a reader needs
  // them whole.
  const auto whole = [&]() -> OpenResult<std::string> {
    if (input.bytes) return std::move(*input.bytes);
    return read_file_bytes(path);
  };
  const auto text = [&]() -> OpenResult<std::string> {
    if (input.bytes) return decode_input(std::move(*input.bytes), path, context);
    return read_input(path, context);
  };
  // The fixed-layout readers and the pelta reading plug in at these rows.
  if (is_ofd_file(path)) {
    auto bytes = whole();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto view = text_ofd::OfdText::open(std::move(*bytes));
    if (!view) return std::unexpected(OpenError::context("reading " + display + " as OFD", view.error().display()));
    return finish(std::move(*view));
  }
  const auto format = on_disk ? document_format(path) : document_format_of(path, *input.bytes);
  if (on_disk && !format && is_archive_file(path)) return open_prose_archive(path, context);
  if (is_pelta_file(ext)) {
    // Its dialektoi are looked up beside it: a member has no folder of its own.
    if (!on_disk) {
      return std::unexpected(OpenError::message("a pelta document reads its dialektoi from its own folder, which a "
                                                "member of an archive has not"));
    }
    return pelta_text(std::string(path), context);
  }
  if (is_pdf_file(ext)) {
    std::optional<platform::RegularFile> file;
    if (on_disk) {
      auto opened = open_input_file(path);
      if (!opened) return std::unexpected(std::move(opened.error()));
      file = std::move(*opened);
    }
    // qpdf reads a file itself, a piece at a time: the view never holds it
    // whole beside the table it builds.
    auto view = file ? text_pdf::PdfText::open_file(file->fd()) : text_pdf::PdfText::open(*input.bytes);
    if (!view) return std::unexpected(OpenError::context("reading " + display + " as PDF", view.error().display()));
    view->warnings()->prefix("reading " + display + " as PDF: ");
    return finish(std::move(*view));
  }
  if (is_djvu_file(path)) {
    auto bytes = whole();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // An indirect document's pages are files beside it; a member's are nowhere.
    const std::optional<std::string> base =
        on_disk ? std::optional<std::string>(text_djvu::base_directory(path)) : std::nullopt;
    auto view = text_djvu::DjvuText::from_bytes(*bytes, base);
    if (!view) return std::unexpected(OpenError::context("reading " + display + " as DjVu", view.error().display()));
    // What of the document was left out, under the same line as a failure.
    view->warnings()->prefix("reading " + display + " as DjVu: ");
    return finish(std::move(*view));
  }
  if (format) {
    auto bytes = on_disk ? document_bytes(*format, path) : OpenResult<std::string>(std::move(*input.bytes));
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto warnings = std::make_shared<OpenWarnings>();
    auto model = open_document(*format, *bytes, path, context, warnings.get(), on_disk);
    if (!model) return std::unexpected(std::move(model.error()).under("reading " + display));
    model->set_source(source_name);
    OpenedSource opened = finish(std::move(*model));
    if (!warnings->kept().empty()) opened.warnings = std::move(warnings);
    return opened;
  }
  if (is_bib_file(ext)) {
    auto read = text();
    if (!read) return std::unexpected(std::move(read.error()));
    std::string_view bib = *read;
    if (bib.starts_with("\xEF\xBB\xBF")) bib.remove_prefix(3);
    auto model = koine::import_bibtex(bib);
    if (!model) {
      return std::unexpected(OpenError::context("reading " + display + " as BibTeX through citora",
                                                model.error().display()));
    }
    model->set_source(source_name);
    return finish(std::move(*model));
  }
  auto read = text();
  if (!read) return std::unexpected(std::move(read.error()));
  std::string_view body = *read;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  // A file that carries the pelta header is a native document whatever its
  // name, unless an extension already chose its reader. Standard input has no
  // folder for its dialektoi, so it stays text, as a member does.
  if (on_disk && path != "-" && !has_text_reader(ext) && has_pelta_header(body)) {
    return pelta_text(std::string(path), context);
  }
  const std::size_t from = static_cast<std::size_t>(body.data() - read->data());
  auto model = open_text_file_owned(std::move(*read), from, path, context);
  if (!model) return std::unexpected(std::move(model.error()));
  // The path names the document, so its blocks have an address and a citation.
  model->set_source(source_name);
  return finish(std::move(*model));
}

}  // namespace vesko::open
