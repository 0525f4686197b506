#pragma once
// The prose readings of `open`: the "text:" and "corpus:" prefixes.
//
// - `text_file.cpp`: one file into the text model, by extension then content
//   (`read_text_file`), the document formats and their sniffers
//   (`document_format`, `open_document`), the references style.
// - `prose_dir.cpp`: directories read as prose: the treebank test and
//   reading, the bounded link-safe walk of `holds_readable_files`, the
//   per-file `FileReader` of a grafted directory, the reader of an archive's
//   members under "text:", and their warnings.
// - `text_route.cpp`: the "text:" rule's sub-rules, and the one reading of a
//   file or member that a folder's files and an archive's members share.
// - `corpus.cpp`: the "corpus:" options, classification and layers.
// - `annotator.cpp`: the annotator child of `annotate=`.
//
// Readers that are not in this build refuse by name: "not yet supported:
// reading {what} into the text model". A format's reader plugs in at its row
// of `open_document` or `read_text_file`.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesko-compose/src/compose_adapter.hpp"
#include "vesko-open/src/open.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::open {

// ---------------------------------------------------------------------------
// One file into the text model

// The document-reader formats, found by name and, for some extensions, by a
// look at the file's first bytes.
enum class DocumentFormat : std::uint8_t { Docx, Epub, Odt, Hwpx, Uof, Hwp, Doc, Dsl };
std::string_view format_word(DocumentFormat format);

// How many leading bytes the sniffers look at.
inline constexpr std::size_t kSniffBytes = std::size_t{1} << 16;

// The sniffers, on a file's leading bytes.
bool sniff_uof(std::string_view head);   // the UOF root within the first 4096 bytes
bool sniff_doc(std::string_view head);   // the compound-file signature
bool sniff_odt(std::string_view head);   // a whole zip whose "mimetype" names an OpenDocument text

// The format of a file by its name and `head`, its leading bytes (only the
// extensions that need a look read them; `head` may be the whole file).
std::optional<DocumentFormat> document_format_of(std::string_view path, std::string_view head);
// The same, reading at most kSniffBytes of a regular file, and only for the
// extensions that need them. Never fails: an unreadable file has no format.
std::optional<DocumentFormat> document_format(std::string_view path);

// The bytes `open_document` takes for a file of the format: none for a
// reader that reads the file itself, once the file is found readable.
OpenResult<std::string> document_bytes(DocumentFormat format, std::string_view path);
// A document of a known format into the text model, from the file's bytes.
// What of it the reader could not read goes to `warnings`, when given.
// `on_disk` clear: `path` only names an archive's member, and no reader
// reads a file by it.
OpenResult<text::TextModel> open_document(DocumentFormat format, std::string_view bytes, std::string_view path,
                                          const OpenContext& context, OpenWarnings* warnings = nullptr,
                                          bool on_disk = true);

// A decoded text into the text model: by the path's extension, else by the
// content (CoNLL-U only when there is no usable extension).
OpenResult<text::TextModel> read_text_file(std::string_view text, std::optional<std::string_view> path);
// Whether the extension (lower case) decides the text reading at once.
bool has_text_reader(std::string_view ext);
// The references style the open names, laid over the model.
OpenResult<text::TextModel> apply_references_style(text::TextModel model, const OpenContext& context);
OpenResult<text::TextModel> open_text_file(std::string_view text, std::optional<std::string_view> path,
                                           const OpenContext& context);
// The same over a text handed over, read from byte `from`: a Markdown text
// is let go before its model is composed (the others are read in place).
OpenResult<text::TextModel> open_text_file_owned(std::string text, std::size_t from, std::optional<std::string_view> path,
                                                 const OpenContext& context);

// A file's bytes decoded as `read_input` decodes them; sets the report.
OpenResult<std::string> decode_input(std::string bytes, std::string_view path, OpenContext& context);
// A failure naming a reader this build does not have.
OpenError not_yet_reading(std::string_view what);

// ---------------------------------------------------------------------------
// Directories

// The CoNLL-U files of a treebank directory, as (relative name, text), and
// the warnings naming what below it could not be read.
struct TreebankFiles {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> skipped;
};

// The files of a treebank directory under the default decoding; none when the
// directory holds none or one does not read.
std::optional<TreebankFiles> treebank_files(std::string_view dir);
bool is_treebank_dir(std::string_view dir);
// Whether some regular file below the directory has a prose reading. Stops at
// the first; follows links only inside the directory; never opens a FIFO,
// device or socket; visits at most kMaxProbeEntries entries.
inline constexpr std::size_t kMaxProbeEntries = 1'000'000;
bool holds_readable_files(std::string_view dir);

// One model of every CoNLL-U file below the directory, a section per file.
// `files`, when given, were listed under the default decoding and are used
// when the context names no encoding. `label` heads a listing failure. What
// below the directory could not be read goes to `warnings`.
OpenResult<text::TextModel> open_treebank_dir(std::string_view dir, const OpenContext& context,
                                              std::optional<TreebankFiles> files, std::string_view label,
                                              bool corpus, OpenWarnings& warnings);

// The options of a corpus reading, parsed once: a file's name never adds to
// them.
struct CorpusOptions {
  std::optional<std::string> conllu, sentences, annotate, cast, places, modernize, notes, format, encoding;
  std::vector<std::string> kobr;
};

enum class ReadingLabel : std::uint8_t { Text, Corpus, Lit };
std::string_view label_word(ReadingLabel label);

// The per-file reader of a grafted prose directory. Its context is a copy
// of the opening context, so a file's reading never changes the open's.
struct FileReader {
  ReadingLabel label = ReadingLabel::Text;
  CorpusOptions options;  // "corpus" only
  // "lit" only: the format word and scheme the directory's source gave.
  std::optional<std::string> lit_format, lit_scheme;
  bool allow_shell = false;
  OpenContext context;
  std::shared_ptr<OpenWarnings> warnings;

  // A file's document, or none to leave it to the compose's own reading. A
  // failed reading is an empty text and a warning, never a failed open.
  std::optional<compose::LeafDocument> read(const std::string& path);
};

// The reader of a directory reading: a copy of the context's fields.
FileReader make_file_reader(ReadingLabel label, CorpusOptions options, bool allow_shell, const OpenContext& context,
                            std::shared_ptr<OpenWarnings> warnings);

// Whether text: reads an archive's member by a reader of its own, by its
// name (plain text, Markdown and HTML are the compose's).
bool text_reads_member(std::string_view name);
// The member's document as text: reads it alone, its bytes taken unless it
// is declined (an XML member of no vocabulary the text model knows: none).
// `shown` names it in a warning; a failed reading is an empty text and that
// warning.
std::optional<compose::LeafDocument> read_text_member(std::string_view name, std::string_view shown,
                                                      std::string& bytes, OpenContext& context,
                                                      OpenWarnings& warnings);

// A directory walked and grafted with the prose flag and the reader.
OpenResult<OpenedSource> open_dir_grafted(std::string_view dir, const OpenOptions& options, FileReader reader);
// An archive grafted with the prose flag.
OpenResult<OpenedSource> open_prose_archive(std::string_view path, OpenContext& context);

// ---------------------------------------------------------------------------
// The routes

// Rule 9: the text after "text:".
OpenResult<OpenedSource> open_text_route(std::string_view rest, const OpenOptions& options, OpenContext& context);
// What one text: reading reads: a file by its path, or an archive's member
// by its name and bytes (which are handed over).
struct TextInput {
  std::string_view name;
  std::optional<std::string> bytes;
  std::optional<std::string_view> shown;  // what messages call a member, when not its name
};
// The text: reading of one file or member (never a folder), its reader
// chosen by the name, then by the content.
OpenResult<OpenedSource> open_text_input(TextInput input, OpenContext& context);
// Rule 8: the text after "corpus:".
OpenResult<OpenedSource> open_corpus_route(std::string_view rest, const OpenOptions& options, OpenContext& context);

// The corpus options after the first "?"; an `encoding=` goes into the
// context at once. Returns the path before the "?".
OpenResult<std::string> parse_corpus_options(std::string_view source, CorpusOptions& out, OpenContext& context);
// One source (a file or a treebank directory) read as a corpus. What of it
// its reader could not read goes to `warnings`.
OpenResult<text::TextModel> open_corpus(std::string_view path, const CorpusOptions& options, bool allow_shell,
                                        OpenContext& context, OpenWarnings& warnings);
// The layers a corpus reading asks for, laid over a prose model.
OpenResult<text::TextModel> apply_corpus_options(text::TextModel model, const CorpusOptions& options,
                                                 bool allow_shell, ReadingLabel label, OpenContext& context);

// ---------------------------------------------------------------------------
// The annotator

struct AnnotatorLimits {
  std::chrono::milliseconds wall{std::chrono::minutes(10)};
  std::size_t output_cap = std::size_t{1} << 30;  // the most the alignment reads
};
// Runs `sh -c command` with `input` on its standard input; its standard
// output, which must be UTF-8. Waits with the interpreter lock released and
// leaves no process behind.
OpenResult<std::string> run_annotator(std::string_view command, std::string_view input, AnnotatorLimits limits = {});

}  // namespace vesko::open
