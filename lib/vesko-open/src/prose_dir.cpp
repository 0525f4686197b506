// Directories read as prose: a treebank as one model, any other directory
// grafted with a reader per file. The probes never follow a link out of the
// directory, never open a FIFO, device or socket, and walk with a stack.

#include <cstdlib>
#include <initializer_list>
#include <set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include "error/error.hpp"
#include "encoding/quote.hpp"
#include "vesko-archive/src/archive.hpp"
#include "vesko-compose/src/compose_adapter.hpp"
#include "vesko-fs/src/fs_adapter.hpp"
#include "vesko-open/src/finish.hpp"
#include "vesko-open/src/kinds.hpp"
#include "vesko-open/src/koine_route.hpp"
#include "vesko-open/src/prose.hpp"
#include "vesko-text-koine/src/koine.hpp"
#include "vesko-text/src/conllu.hpp"

namespace vesko::open {

namespace {

std::optional<std::string> real_path(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

bool inside(const std::string& target, const std::string& root) {
  return target == root || target.starts_with(root == "/" ? root : root + "/");
}

bool exact_one_of(std::string_view ext, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (ext == w) return true;
  }
  return false;
}

// The extensions whose files have a prose reading without a look inside.
bool readable_extension(std::string_view ext) {
  return exact_one_of(ext, {"md", "htm", "txt", "tex", "xml", "fb2", "rst", "org", "pld", "plk", "sfm", "html", "djvu",
                      "usfm", "markdown"});
}

bool koine_native(std::string_view ext) { return exact_one_of(ext, {"pld", "plk", "sfm", "fb2", "usfm"}); }

// The file extensions a corpus reading takes besides the native and
// document formats.
bool corpus_extension(std::string_view ext) {
  return exact_one_of(ext, {"md", "htm", "txt", "tex", "xml", "rst", "org", "rtf", "html", "markdown"});
}

bool is_regular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

compose::LeafDocument text_leaf(text::TextModel model) {
  auto handle = SharedAdapter<text::TextModel>::make(std::move(model));
  BoxedAdapter box = handle.box();
  return compose::LeafDocument{std::move(box),
                               [held = std::move(handle)](NodeId node) { return held.adapter().node_path(node); }};
}

// An opened reading as a leaf; what of it did not read joins the folder's
// warnings.
compose::LeafDocument opened_leaf(OpenedSource opened, OpenWarnings& warnings) {
  if (opened.warnings) warnings.copy_from(*opened.warnings);
  return std::visit(
      [](auto&& doc) -> compose::LeafDocument {
        using D = std::remove_cvref_t<decltype(doc)>;
        if constexpr (std::is_same_v<D, BoxedSource>) {
          return compose::LeafDocument{std::move(doc.adapter), std::move(doc.locator)};
        } else {
          auto handle = SharedAdapter<D>::make(std::move(doc));
          BoxedAdapter box = handle.box();
          return compose::LeafDocument{std::move(box),
                                       [held = std::move(handle)](NodeId node) { return held.adapter().node_path(node); }};
        }
      },
      std::move(opened.document));
}

// The empty text that stands for a file that did not read, and its warning.
text::TextModel unread(std::string_view label, std::string_view shown_path, const OpenError& error,
                       OpenWarnings& warnings) {
  warnings.push(std::string(label) + ": " + excerpt(shown_path) + " not read, its fields answer null: " +
                error.chain().back());
  text::TextModel model = text::from_plain("");
  model.set_source(shown_path);
  return model;
}

// A reading as a leaf: a failed one is the empty text and its warning.
compose::LeafDocument leaf_or_unread(OpenResult<OpenedSource> reading, std::string_view label,
                                     std::string_view shown_path, OpenWarnings& warnings) {
  if (!reading) return text_leaf(unread(label, shown_path, reading.error(), warnings));
  return opened_leaf(std::move(*reading), warnings);
}

// The extensions text: reads by a reader of its own, whatever the content:
// text formats with a reader, the fixed layouts, pelta and BibTeX.
bool text_reader_extension(std::string_view ext) {
  return exact_one_of(ext, {"tex", "latex", "rst", "org", "rtf", "sfm", "usfm", "fb2", "tei", "bib", "pdf", "ofd",
                            "djvu", "djv", "pld", "plk"});
}

// The document formats by the name alone (those whose format a look at the
// bytes settles included).
bool document_extension(std::string_view name, std::string_view ext) {
  return document_format_of(name, {}) || exact_one_of(ext, {"uof", "uot", "hwp", "doc"});
}

// The prose side of a leaf the compose reads itself (directory or archive
// member): plain text, and the markup that the text model reads.
compose::ProseLeafReader prose_leaf(ReadingLabel label, std::shared_ptr<OpenWarnings> warnings) {
  return [label, warnings = std::move(warnings)](std::string_view name,
                                                 std::string_view text) -> std::optional<compose::LeafDocument> {
    const std::string ext = lower_extension(name);
    if (!exact_one_of(ext, {"txt", "md", "markdown", "htm", "html", "fb2"})) return std::nullopt;
    auto model = read_text_file(text, name);
    if (!model) return text_leaf(unread(label_word(label), name, model.error(), *warnings));
    model->set_source(name);
    return text_leaf(std::move(*model));
  };
}

compose::CsvOptions prose_csv_options(const OpenContext& context) {
  return compose::CsvOptions{context.csv_delimiter, context.csv_decimal_comma};
}

// The text: reading of an archive's members, over a copy of the context;
// `warnings` is the archive's list, once it is open.
std::shared_ptr<compose::MemberReader> member_reader(const OpenContext& context,
                                                      std::shared_ptr<std::shared_ptr<OpenWarnings>> warnings) {
  auto own = std::make_shared<OpenContext>(make_file_reader(ReadingLabel::Text, {}, false, context, nullptr).context);
  auto reader = std::make_shared<compose::MemberReader>();
  reader->takes = [](std::string_view name) { return text_reads_member(name); };
  reader->read = [own, warnings = std::move(warnings)](std::string_view name, std::string_view shown,
                                                       std::string& bytes) {
    return read_text_member(name, shown, bytes, *own, **warnings);
  };
  return reader;
}

}  // namespace

std::string_view label_word(ReadingLabel label) {
  return label == ReadingLabel::Corpus ? "corpus" : label == ReadingLabel::Lit ? "lit" : "text";
}

std::optional<TreebankFiles> treebank_files(std::string_view dir) {
  TreebankFiles out;
  auto files = text::list_conllu_files(dir, {}, &out.skipped);
  if (!files) return std::nullopt;
  out.files = std::move(*files);
  return out;
}

bool is_treebank_dir(std::string_view dir) { return treebank_files(dir).has_value(); }

bool holds_readable_files(std::string_view dir) {
  const std::string given(dir);
  const auto root = real_path(given);
  if (!root) return false;
  std::set<std::pair<dev_t, ino_t>> walked;  // a directory reached twice through links is walked once
  std::vector<std::string> stack{given};
  std::size_t seen = 0;
  while (!stack.empty()) {
    const std::string at = std::move(stack.back());
    stack.pop_back();
    struct stat self {};
    if (::stat(at.c_str(), &self) != 0 || !walked.insert({self.st_dev, self.st_ino}).second) continue;
    DIR* d = ::opendir(at.c_str());
    if (!d) continue;
    std::vector<std::string> subdirs;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (++seen > kMaxProbeEntries) break;
      const std::string path = at + "/" + std::string(name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        const auto target = real_path(path);
        if (!target || !inside(*target, *root) || ::stat(target->c_str(), &st) != 0) continue;
      }
      if (S_ISDIR(st.st_mode)) {
        subdirs.push_back(path);
      } else if (S_ISREG(st.st_mode)) {
        const std::string ext = lower_extension(name);
        if (readable_extension(ext) || document_format(path)) {
          found = true;
          break;
        }
      }
    }
    ::closedir(d);
    if (found) return true;
    if (seen > kMaxProbeEntries) return false;
    // Depth first, in the order listed.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) stack.push_back(std::move(*it));
  }
  return false;
}

OpenResult<text::TextModel> open_treebank_dir(std::string_view dir, const OpenContext& context,
                                              std::optional<TreebankFiles> files, std::string_view label,
                                              bool corpus, OpenWarnings& warnings) {
  auto decoding = reader_options(context);
  if (!decoding) return std::unexpected(std::move(decoding.error()));
  // Files listed under the default decoding serve unless the open names an
  // encoding of its own.
  if (!files || context.encoding) {
    TreebankFiles relisted;
    auto listed = text::list_conllu_files(dir, *decoding, &relisted.skipped);
    if (!listed) {
      return std::unexpected(OpenError::message(std::string(label) + ": over a directory reads its treebank \xE2\x80\x94 " +
                                                listed.error()));
    }
    relisted.files = std::move(*listed);
    files = std::move(relisted);
  }
  for (std::string& skipped : files->skipped) warnings.push(std::move(skipped));
  std::vector<text::ConlluInput> inputs;
  inputs.reserve(files->files.size());
  // Each file's text goes once it is read: the model never holds the
  // whole treebank's text beside it.
  for (auto& [name, body] : files->files) {
    inputs.push_back(text::ConlluInput{name, body, {}, 0, [&body = body] { std::string().swap(body); }});
  }
  auto model = text::from_conllu_documents(inputs, corpus);
  if (!model) {
    return std::unexpected(OpenError::message("reading " + shown(dir) + " as CoNLL-U: " + model.error()));
  }
  model->set_source(redacted_name(dir));
  return std::move(*model);
}

FileReader make_file_reader(ReadingLabel label, CorpusOptions options, bool allow_shell, const OpenContext& context,
                            std::shared_ptr<OpenWarnings> warnings) {
  FileReader reader;
  reader.label = label;
  reader.options = std::move(options);
  reader.allow_shell = allow_shell;
  reader.context.encoding = context.encoding;
  reader.context.references = context.references;
  reader.context.decoded = context.decoded;
  reader.context.csv_delimiter = context.csv_delimiter;
  reader.context.csv_decimal_comma = context.csv_decimal_comma;
  reader.warnings = std::move(warnings);
  return reader;
}

std::optional<compose::LeafDocument> FileReader::read(const std::string& path) {
  const std::string ext = lower_extension(path);
  if (ext.empty()) return std::nullopt;
  // Plain text and markup are the compose's own prose reading: no look at
  // the file here.
  if (label == ReadingLabel::Text && exact_one_of(ext, {"txt", "md", "markdown", "htm", "html"})) return std::nullopt;
  // Only regular files are read: the compose names a FIFO, device or socket.
  if (!is_regular(path)) return std::nullopt;
  const std::string shown_path = redacted_name(path);
  // An XML file reads as prose only when it declares a vocabulary the koine
  // readings know; any other stays the compose's XML document.
  std::optional<std::string> xml;
  if (ext == "xml") {
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::nullopt;
    auto text = decode_input(std::move(*bytes), path, context);
    if (!text || !koine::sniff_xml(*text)) return std::nullopt;
    xml = std::move(*text);
  }
  OpenResult<text::TextModel> reading = std::unexpected(OpenError::message(""));
  if (label == ReadingLabel::Lit) {
    if (!koine_native(ext) && ext != "xml") return std::nullopt;
    reading = open_lit_file(path, options, lit_format, lit_scheme, allow_shell, context);
  } else if (label == ReadingLabel::Corpus) {
    if (!koine_native(ext) && !corpus_extension(ext) && !document_format(path)) return std::nullopt;
    // The file's path and the directory's options travel apart.
    reading = open_corpus(path, options, allow_shell, context, *warnings);
  } else if (xml) {
    reading = open_text_file(*xml, path, context);
    if (reading) reading->set_source(shown_path);
  } else if (text_reader_extension(ext) || document_format(path)) {
    // What text: reads of the file alone.
    return leaf_or_unread(open_text_input(TextInput{path, std::nullopt, std::nullopt}, context), label_word(label),
                          shown_path, *warnings);
  } else {
    return std::nullopt;
  }
  if (!reading) return text_leaf(unread(label_word(label), shown_path, reading.error(), *warnings));
  return text_leaf(std::move(*reading));
}

bool text_reads_member(std::string_view name) {
  const std::string ext = lower_extension(name);
  return text_reader_extension(ext) || ext == "xml" || document_extension(name, ext);
}

std::optional<compose::LeafDocument> read_text_member(std::string_view name, std::string_view shown,
                                                      std::string& bytes, OpenContext& context,
                                                      OpenWarnings& warnings) {
  const std::string ext = lower_extension(name);
  if (ext == "xml") {
    // Read as prose only when it declares a vocabulary the koine readings
    // know; any other stays the compose's XML document.
    auto text = decode_input(bytes, name, context);
    if (!text || !koine::sniff_xml(*text)) return std::nullopt;
  }
  return leaf_or_unread(open_text_input(TextInput{name, std::move(bytes), shown}, context), "text", shown, warnings);
}

OpenResult<OpenedSource> open_dir_grafted(std::string_view dir, const OpenOptions& options, FileReader reader) {
  auto walked = fs::walk(dir, fs::WalkOptions{options.hidden, !options.no_ignore});
  if (!walked) return std::unexpected(walk_failure(walked.error(), dir));
  auto decoding = reader_options(reader.context);
  if (!decoding) return std::unexpected(std::move(decoding.error()));
  if (!reader.warnings) reader.warnings = std::make_shared<OpenWarnings>();
  std::shared_ptr<OpenWarnings> warnings = reader.warnings;
  const compose::CsvOptions csv = prose_csv_options(reader.context);
  const ReadingLabel label = reader.label;
  // The archives in a folder read as text: reads an archive.
  std::shared_ptr<compose::MemberReader> members;
  if (label == ReadingLabel::Text) {
    members = member_reader(reader.context, std::make_shared<std::shared_ptr<OpenWarnings>>(warnings));
  }
  auto held = std::make_shared<FileReader>(std::move(reader));
  auto file_reader = std::make_shared<std::function<std::optional<compose::LeafDocument>(const std::string&)>>(
      [held](const std::string& path) { return held->read(path); });
  return finish(compose::over_prose_directory(std::move(*walked), std::move(*decoding), csv,
                                             {prose_leaf(label, warnings), std::move(file_reader), warnings,
                                              std::move(members)}));
}

OpenResult<OpenedSource> open_prose_archive(std::string_view path, OpenContext& context) {
  auto decoding = reader_options(context);
  if (!decoding) return std::unexpected(std::move(decoding.error()));
  auto list = std::make_shared<std::shared_ptr<OpenWarnings>>();
  auto members = member_reader(context, list);
  // The members its reader takes stay as their bytes.
  archive::Limits limits;
  limits.keeps_bytes = compose::prose_keeps_bytes(members);
  auto adapter = archive::open(std::string(path), *decoding, limits);
  if (!adapter) {
    return std::unexpected(refused_file("opening archive", path, adapter.error().display()));
  }
  // The members that do not read and the files no reader took: one list.
  std::shared_ptr<OpenWarnings> warnings = adapter->warnings();
  *list = warnings;
  return finish(compose::over_prose_archive(std::move(*adapter), std::move(*decoding), prose_csv_options(context),
                                            prose_leaf(ReadingLabel::Text, warnings), std::move(members)));
}

}  // namespace vesko::open
