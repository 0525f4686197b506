// The "text:" rule: a directory (a treebank, or files grafted one by one), a
// fixed-layout file, an archive, a document format, or a text file, in that
// order; the first that applies is final.

#include <sys/stat.h>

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
  const std::string ext = lower_extension(path);
  // The fixed-layout readers and the pelta reading plug in at these rows.
  if (is_ofd_file(path)) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto view = text_ofd::OfdText::open(std::move(*bytes));
    if (!view) return std::unexpected(OpenError::context("reading " + shown(path) + " as OFD", view.error().display()));
    return finish(std::move(*view));
  }
  const auto format = document_format(path);
  if (!format && is_archive_file(path)) return open_prose_archive(path, context);
  if (is_pelta_file(ext)) return pelta_text(path, context);
  if (is_pdf_file(ext)) {
    // qpdf reads the file itself, a piece at a time: the view never holds
    // it whole beside the table it builds.
    auto file = open_input_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto view = text_pdf::PdfText::open_file(file->fd());
    if (!view) return std::unexpected(OpenError::context("reading " + shown(path) + " as PDF", view.error().display()));
    return finish(std::move(*view));
  }
  if (is_djvu_file(path)) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto view = text_djvu::DjvuText::from_bytes(*bytes, text_djvu::base_directory(path));
    if (!view) return std::unexpected(OpenError::context("reading " + shown(path) + " as DjVu", view.error().display()));
    // What of the document was left out, under the same line as a failure.
    view->warnings()->prefix("reading " + shown(path) + " as DjVu: ");
    return finish(std::move(*view));
  }
  if (format) {
    auto bytes = document_bytes(*format, path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto warnings = std::make_shared<OpenWarnings>();
    auto model = open_document(*format, *bytes, path, context, warnings.get());
    if (!model) return std::unexpected(std::move(model.error()).under("reading " + shown(path)));
    model->set_source(redacted_name(path));
    OpenedSource opened = finish(std::move(*model));
    if (!warnings->kept().empty()) opened.warnings = std::move(warnings);
    return opened;
  }
  if (is_bib_file(ext)) {
    auto read = read_input(path, context);
    if (!read) return std::unexpected(std::move(read.error()));
    std::string_view bib = *read;
    if (bib.starts_with("\xEF\xBB\xBF")) bib.remove_prefix(3);
    auto model = koine::import_bibtex(bib);
    if (!model) {
      return std::unexpected(OpenError::context("reading " + shown(path) + " as BibTeX through citora",
                                                model.error().display()));
    }
    model->set_source(redacted_name(path));
    return finish(std::move(*model));
  }
  auto read = read_input(path, context);
  if (!read) return std::unexpected(std::move(read.error()));
  std::string_view text = *read;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // A file that carries the pelta header is a native document whatever its
  // name, unless an extension already chose its reader. Standard input has no
  // folder for its dialektoi, so it stays text.
  if (path != "-" && !has_text_reader(ext) && has_pelta_header(text)) return pelta_text(path, context);
  const std::size_t from = static_cast<std::size_t>(text.data() - read->data());
  auto model = open_text_file_owned(std::move(*read), from, path, context);
  if (!model) return std::unexpected(std::move(model.error()));
  // The path names the document, so its blocks have an address and a citation.
  model->set_source(redacted_name(path));
  return finish(std::move(*model));
}

}  // namespace vesko::open
