// The koine: and lit: routes: a document imported into pelta (or a native
// one) read through the koine view. Options are split off at the first "?"
// and travel apart from the path from then on, so a file's name never
// becomes an option.

#include <sys/stat.h>

#include "encoding/quote.hpp"
#include "error/error.hpp"
#include "platform/regular_file.hpp"
#include "source/source.hpp"
#include "vesko-open/src/finish.hpp"
#include "vesko-open/src/kinds.hpp"
#include "vesko-open/src/koine_route.hpp"
#include "vesko-text-koine/src/koine.hpp"

namespace vesko::open {

namespace {

// An em dash in UTF-8 with a space on either side, put between what is refused and the hint that
// follows.
constexpr std::string_view kKoineDash = " \xE2\x80\x94 ";

std::unexpected<OpenError> refuse(std::string message) { return std::unexpected(OpenError::message(std::move(message))); }

// Worded through VeskoError, so the message reads like other unsupported errors though it travels
// as an OpenError.
std::unexpected<OpenError> refuse_not_yet(std::string what) {
  return refuse(VeskoError::unsupported(std::move(what)).to_string());
}

std::unexpected<OpenError> not_yet_import(std::string_view name) {
  return refuse_not_yet("the koine import of " + std::string(name));
}

// The source's text through the context, a leading byte-order mark dropped.
OpenResult<std::string> read_koine_text(std::string_view path, OpenContext& context) {
  auto text = read_input(path, context);
  if (!text) return std::unexpected(std::move(text.error()));
  // These three bytes are the mark in UTF-8; left in, they would stand before the first character
  // the sniffer or importer sees.
  if (text->starts_with("\xEF\xBB\xBF")) text->erase(0, 3);
  return std::move(*text);
}

bool is_directory_path(std::string_view path) {
  // stat follows symbolic links, so a link to a directory counts; a path that cannot be examined
  // counts as no directory.
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One koine import, by the importer's word; `line` is the context line of a
// failure.
OpenResult<text::TextModel> koine_import(std::string_view word, std::string_view path, OpenContext& context,
                                         const std::string& line, bool plain_cells = false) {
  // A FIFO, socket or device fails here as on every other road that names it.
  if (auto kind = platform::check_regular(std::string(path)); !kind && kind.error().err == 0 && !is_directory_path(path)) {
    // Reached only when the check failed without a system error number and the path is no
    // directory. A missing file or a directory goes on to the reader below, which reports it in
    // its own way.
    return std::unexpected(OpenError::not_regular("reading " + shown(path), kind.error().reason()));
  }
  // The pelta reader is given the path rather than decoded text, so the context and its encoding
  // play no part on this branch. It is also the only branch that uses plain_cells.
  if (word == "pld" || word == "plk") {
    auto model = koine::open_pelta(path, plain_cells);
    if (!model) {
      return std::unexpected(unreadable_or(
          OpenError::context("reading " + shown(path) + " as a pelta document", model.error().display()), path));
    }
    return std::move(*model);
  }
  // Asked before any input is read, so a word without an importer is refused at no cost.
  if (auto name = koine::missing_importer(word)) return not_yet_import(*name);
  if (word == "docx") {
    // A Word document is a zip package, so it is read as raw bytes and never passes through text
    // decoding.
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto model = koine::import_docx(*bytes);
    if (!model) return std::unexpected(OpenError::context(line, model.error().display()));
    return std::move(*model);
  }
  if (word == "dsl") {
    auto model = koine::import_dsl(path);
    if (!model) return std::unexpected(unreadable_or(OpenError::context(line, model.error().display()), path));
    return std::move(*model);
  }
  auto text = read_koine_text(path, context);
  if (!text) return std::unexpected(std::move(text.error()));
  // The text is moved into the importer and must not be used afterwards. Despite its name,
  // import_xml_owned also receives md, html, rst, org and the other markup words; the word tells
  // it which one it has.
  auto model = word == "bib" ? koine::import_bibtex(*text) : koine::import_xml_owned(std::move(*text), word);
  if (!model) return std::unexpected(OpenError::context(line, model.error().display()));
  return std::move(*model);
}

}  // namespace

OpenResult<text::TextModel> open_koine(std::string_view rest, OpenContext& context) {
  // For "a.xml?format=tei&encoding=utf-8" the path is "a.xml" and the list is
  // "format=tei&encoding=utf-8". Without a "?", q is npos and substr takes the whole text.
  const std::size_t q = rest.find('?');
  const std::string path(rest.substr(0, q));
  if (auto listable = check_listable(path); !listable) return std::unexpected(std::move(listable.error()));
  // Clears a style the context may carry from before, so that only a references= in this list can
  // set one. The choice of plain cells at the end depends on it.
  context.set_references(std::nullopt);
  std::optional<std::string> format;
  if (q != std::string_view::npos) {
    std::string_view list = rest.substr(q + 1);
    while (!list.empty()) {
      const std::size_t amp = list.find('&');
      const std::string_view pair = list.substr(0, amp);
      list = amp == std::string_view::npos ? std::string_view() : list.substr(amp + 1);
      // Empty items are passed over, so "a.xml?", a doubled "&" and a trailing "&" are accepted
      // here, unlike in the lit: options.
      if (pair.empty()) continue;
      const std::size_t eq = pair.find('=');
      const std::string_view key = pair.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      if (eq != std::string_view::npos && key == "format") {
        // The last format= wins. The word is not checked here but in open_koine_path, after the
        // file is known to be present.
        format = std::string(value);
      } else if (eq != std::string_view::npos && key == "encoding") {
        // The label is checked first, so an unknown one never reaches the context.
        if (!source::encoding_for_label(value)) return refuse("unknown encoding label " + debug_quote(value));
        context.set_encoding(value);
      } else if (eq != std::string_view::npos && key == "references") {
        if (auto r = apply_references_option(value, context); !r) return std::unexpected(std::move(r.error()));
      } else {
        // Also catches a known key written without "=", such as a bare "format".
        return refuse("unknown koine option " + std::string(pair) + std::string(kKoineDash) +
                      "supported: format=, encoding=, references=");
      }
    }
  }
  // Not segmented, and with no references style laid over it: its plain
  // table cells need no blocks.
  return open_koine_path(path, format, context, !context.references);
}

// Picks the importer in a fixed order: a format word given by the caller, then the dictionary
// sniff, then the extension, and for .xml the content itself. Each step returns once it has
// decided, so a forced format overrides both name and content. The path is taken whole, with no
// option split off, so a "?" in a file name is kept.
OpenResult<text::TextModel> open_koine_path(std::string_view path_view, const std::optional<std::string>& format,
                                            OpenContext& context, bool plain_cells) {
  const std::string path(path_view);
  const std::string shown_path = shown(path);
  // What is refused by its name below is first a file that is there.
  if (auto present = check_present(path); !present) return std::unexpected(std::move(present.error()));
  if (format) {
    static constexpr std::string_view kXml[] = {"tei",  "docbook", "jats", "usx",         "osis",
                                                "fb2",  "rnc",     "opencorpora", "proiel"};
    // Compared as written, while extensions are lower-cased first: BOOK.FB2 is recognised, but
    // format=FB2 is refused.
    const std::string& w = *format;
    const std::string line = "importing " + shown_path + " through pelta as " + w;
    if (w == "pld" || w == "plk") return koine_import(w, path, context, line, plain_cells);
    // Both spellings become "usfm", the one word the importer is asked for.
    if (w == "sfm" || w == "usfm") return koine_import("usfm", path, context, line);
    if (std::find(std::begin(kXml), std::end(kXml), w) != std::end(kXml)) return koine_import(w, path, context, line);
    if (w == "md" || w == "markdown" || w == "dj" || w == "djot" || w == "html" || w == "rst" || w == "org" ||
        w == "docx" || w == "dsl") {
      return koine_import(w, path, context, line);
    }
    return refuse("unknown koine format " + w + std::string(kKoineDash) +
                  "known: md, html, rst, org, djot, tei, docbook, jats, usx, osis, fb2, usfm, docx, dsl, pld");
  }
  // Stands ahead of the extension tests, so a file the sniff accepts is imported as a dictionary
  // whatever its name ends in.
  if (koine::sniff_dsl(path)) {
    auto model = koine::import_dsl(path);
    if (!model) {
      // A dictionary feature not supported yet is refused in its own words, without the importing
      // context line and without asking whether the file could be read.
      if (model.error().kind == koine::KoineError::Kind::NotYet) return refuse(model.error().display());
      return std::unexpected(unreadable_or(
          OpenError::context("importing " + shown_path + " as a Lingvo DSL dictionary", model.error().display()), path));
    }
    return std::move(*model);
  }
  const std::string ext = lower_extension(path);
  const std::string line = "importing " + shown_path + " through pelta";
  if (ext == "pld" || ext == "plk") return koine_import(ext, path, context, line, plain_cells);
  // PDF and OFD would end in the general refusal at the bottom anyway; they are named here so that
  // the message can point to the print reading.
  if (ext == "pdf") return refuse("pelta cannot import a PDF" + std::string(kKoineDash) + "the print reading is text:" + shown_path);
  if (ext == "ofd") return refuse("pelta cannot import an OFD" + std::string(kKoineDash) + "the print reading is text:" + shown_path);
  if (ext == "sfm" || ext == "usfm") return koine_import("usfm", path, context, line);
  if (ext == "fb2" || ext == "usx") return koine_import(ext, path, context, line);
  if (ext == "md" || ext == "markdown" || ext == "dj" || ext == "djot" || ext == "htm" || ext == "html" ||
      ext == "rst" || ext == "org" || ext == "docx" || ext == "bib") {
    return koine_import(ext, path, context, line);
  }
  if (ext == "xml") {
    // The .xml extension says nothing about the vocabulary, so the text is read here, sniffed, and
    // the same string imported, without opening the file twice.
    auto text = read_koine_text(path, context);
    if (!text) return std::unexpected(std::move(text.error()));
    auto word = koine::sniff_xml(*text);
    if (!word) {
      return refuse(shown_path + " declares no XML identity this route knows (no namespace, DOCTYPE, or unambiguous "
                    "root)" + std::string(kKoineDash) + "force one with koine:" + shown_path +
                    "?format=tei|docbook|jats|usx|osis|fb2|rnc|opencorpora|proiel");
    }
    if (auto name = koine::missing_importer(*word)) return not_yet_import(*name);
    auto model = koine::import_xml(*text, *word);
    if (!model) return std::unexpected(OpenError::context(line, model.error().display()));
    return std::move(*model);
  }
  // Also the end for a path with no extension, whose ext is the empty string.
  return refuse("no pelta import for this format yet" + std::string(kKoineDash) + "the native reading is text:" +
                shown_path);
}

OpenResult<text::TextModel> open_pelta_text(std::string_view path) {
  auto model = koine::open_pelta(path);
  if (!model) {
    return std::unexpected(unreadable_or(
        OpenError::context("reading " + shown(path) + " as a pelta document", model.error().display()), path));
  }
  return std::move(*model);
}

// open_koine has to run first: it parses references= into the context, and apply_references_style
// then lays that style over the model. finish comes last, on the styled model.
OpenResult<OpenedSource> open_koine_source(std::string_view rest, OpenContext& context) {
  auto model = open_koine(rest, context);
  if (!model) return std::unexpected(std::move(model.error()));
  auto styled = apply_references_style(std::move(*model), context);
  if (!styled) return std::unexpected(std::move(styled.error()));
  return finish(std::move(*styled));
}

// ---- lit: ----------------------------------------------------------------------

namespace {

// The three heads differ by one name. This one opens refusals by kind of file (OFD, dictionary,
// prose document), the next is used when sniffing finds no identity, and the last when the word is
// known but lit: does not read it.
constexpr std::string_view kLitHead = "lit: reads TEI, USX, OSIS, USFM, FictionBook, RNC, OpenCorpora, PROIEL and velluma";
constexpr std::string_view kLitHeadNoUsfm = "lit: reads TEI, USX, OSIS, FictionBook, RNC, OpenCorpora, PROIEL and velluma";
constexpr std::string_view kLitHeadNoFb2 = "lit: reads TEI, USX, OSIS, USFM, RNC, OpenCorpora, PROIEL and velluma";

// The prose documents the text: route reads, by extension.
std::optional<std::string_view> prose_phrase(std::string_view ext) {
  // The comparisons are exact, so the extension must arrive lower-cased, as open_lit_file passes
  // it.
  if (ext == "docx") return "a Word document";
  if (ext == "epub") return "an EPUB";
  if (ext == "odt") return "an OpenDocument text";
  if (ext == "hwpx" || ext == "hwp") return "a Hangul Word Processor document";
  if (ext == "uof") return "a Uniform Office Format text";
  if (ext == "doc") return "a Word 97 document";
  return std::nullopt;
}

}  // namespace

// Sorts the options to three places: encoding= goes into the context, format= and scheme= into
// their own fields, and the rest into the corpus list as key and value pairs. The encoding takes
// effect as soon as it is met, before later items are checked.
OpenResult<LitOptions> parse_lit_options(std::string_view list, OpenContext& context) {
  LitOptions o;
  static constexpr std::string_view kKeys[] = {"conllu", "sentences", "annotate", "kobr",     "cast",    "places",
                                               "format", "scheme",    "modernize", "notes",   "encoding"};
  std::size_t from = 0;
  for (;;) {
    const std::size_t amp = list.find('&', from);
    // For "cast=x&notes=y" the first "&" is at 6, giving "cast=x"; from becomes 7 and the second
    // round takes "notes=y" to the end.
    const std::string_view item = list.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from);
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    // Split at the first "=" only, so "scheme=a=b" has the value "a=b".
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    // An empty item has no "=" and is refused, which covers an empty list and a trailing "&".
    if (eq == std::string_view::npos || std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
      return refuse("unknown lit option " + debug_quote(item) + std::string(kKoineDash) +
                    "supported: conllu=, sentences=, annotate=, kobr=, cast=, places=, format=, scheme=, modernize=, "
                    "notes=, encoding=");
    }
    if (key == "encoding") {
      if (!source::encoding_for_label(value)) return refuse("unknown encoding label " + debug_quote(value));
      context.set_encoding(value);
    } else if (key == "format") {
      o.format = std::string(value);
    } else if (key == "scheme") {
      o.scheme = std::string(value);
    } else if (key == "kobr") {
      // The one key that accumulates: each kobr= is kept, in the order given.
      o.corpus.emplace_back(key, value);
    } else {
      // A later occurrence replaces an earlier one.
      auto it = std::find_if(o.corpus.begin(), o.corpus.end(), [&](const auto& p) { return p.first == key; });
      if (it != o.corpus.end()) {
        it->second = std::string(value);
      } else {
        o.corpus.emplace_back(key, value);
      }
    }
    if (amp == std::string_view::npos) break;
    from = amp + 1;
  }
  return o;
}

CorpusOptions corpus_options_of(const LitOptions& options) {
  CorpusOptions out;
  // Relies on parse_lit_options for known keys; a key without a branch here would be dropped
  // silently, so a new corpus option must be added in both functions.
  for (const auto& [key, value] : options.corpus) {
    if (key == "kobr") out.kobr.push_back(value);
    else if (key == "conllu") out.conllu = value;
    else if (key == "sentences") out.sentences = value;
    else if (key == "annotate") out.annotate = value;
    else if (key == "cast") out.cast = value;
    else if (key == "places") out.places = value;
    else if (key == "modernize") out.modernize = value;
    else if (key == "notes") out.notes = value;
  }
  return out;
}

OpenResult<text::TextModel> open_lit_path(std::string_view path, const LitOptions& options, bool allow_shell,
                                          OpenContext& context) {
  return open_lit_file(path, corpus_options_of(options), options.format, options.scheme, allow_shell, context);
}

// Refuses by kind first, then settles on a format word, then builds the model and applies the
// corpus options. The word comes from the caller's format, else from the extension, else from
// sniffing the text. The refusals come before the format word is looked at, so format=tei does not
// open a .docx or an archive.
OpenResult<text::TextModel> open_lit_file(std::string_view path, const CorpusOptions& corpus,
                                          const std::optional<std::string>& format,
                                          const std::optional<std::string>& scheme_word, bool allow_shell,
                                          OpenContext& context) {
  const std::string p = shown(path);
  const std::string ext = lower_extension(path);
  // What is refused by its name below is first a file that is there.
  if (auto present = check_present(path); !present) return std::unexpected(std::move(present.error()));
  if (ext == "ofd") {
    return refuse(std::string(kLitHead) + std::string(kKoineDash) + p + " is an OFD, a fixed layout whose lines text:" + p +
                  " reads");
  }
  const bool dictionary = koine::sniff_dsl(path);
  const auto phrase = prose_phrase(ext);
  // A .docx is itself a zip and begins with "PK", so without the phrase test it would be refused
  // as an archive and lose its own message.
  if (!dictionary && !phrase && is_archive_file(path)) {
    return refuse("lit: over an archive is not supported yet" + std::string(kKoineDash) + "mount it as text:" + p +
                  ", or lit: one member");
  }
  if (dictionary) {
    return refuse(std::string(kLitHead) + std::string(kKoineDash) + p + " is a dictionary, no literary edition; koine:" + p +
                  " reads it (text:" + p + " and corpus:" + p + " alike)");
  }
  if (phrase) {
    return refuse(std::string(kLitHead) + std::string(kKoineDash) + p + " is " + std::string(*phrase) +
                  ", whose prose corpus:" + p + " reads (text:" + p + " its structure)");
  }
  std::string word;
  // Filled only when the word had to be sniffed; otherwise the text is read once the word has been
  // accepted.
  std::optional<std::string> text;
  if (format) {
    word = *format;
  } else if (ext == "pld" || ext == "plk") {
    word = "pld";
  } else if (ext == "usx" || ext == "fb2") {
    word = ext;
  } else if (ext == "sfm" || ext == "usfm") {
    word = "usfm";
  } else {
    auto read = read_input(path, context);
    if (!read) return std::unexpected(std::move(read.error()));
    if (read->starts_with("\xEF\xBB\xBF")) read->erase(0, 3);
    auto sniffed = koine::sniff_xml(*read);
    if (!sniffed) {
      // The path counts here too: a .html file with no known identity is not taken as XML and gets
      // the plain prose hint instead.
      if (is_xml_file(path, *read)) {
        return refuse(std::string(kLitHeadNoUsfm) + std::string(kKoineDash) + p +
                      " declares none of them (koine:" + p + " reads the other XML vocabularies)");
      }
      return refuse(std::string(kLitHeadNoUsfm) + std::string(kKoineDash) + "corpus:" + p + " reads plain prose");
    }
    word = *sniffed;
    text = std::move(*read);
  }
  // A view into the caller's string, which has to outlive the import calls below.
  const std::optional<std::string_view> scheme =
      scheme_word ? std::optional<std::string_view>(*scheme_word) : std::nullopt;
  text::TextModel model;
  if (word == "pld" || word == "plk") {
    auto m = koine::open_lit(path, scheme);
    if (!m) {
      return std::unexpected(
          unreadable_or(OpenError::context("reading " + p + " as a pelta document", m.error().display()), path));
    }
    model = std::move(*m);
  } else if (word == "tei" || word == "usx" || word == "fb2" || word == "rnc" || word == "osis" || word == "usfm" ||
             word == "proiel" || word == "opencorpora") {
    // Comes before the read below, so a word whose importer is missing does not cost reading the
    // file.
    if (auto name = koine::missing_importer(word)) return not_yet_import(*name);
    // The sniffed text serves again: the same file through the same context.
    if (!text) {
      auto read = read_koine_text(path, context);
      if (!read) return std::unexpected(std::move(read.error()));
      text = std::move(*read);
    }
    // Handed over: the input goes before the model is built and segmented.
    auto m = koine::import_lit_owned(std::move(*text), word, scheme);
    // The optional still holds a moved-from string after the call; reset destroys it, along with
    // whatever storage it may have kept.
    text.reset();
    if (!m) return std::unexpected(OpenError::context("reading " + p + " as " + word, m.error().display()));
    model = std::move(*m);
  } else {
    // Words that only koine: reads, such as docbook, end here whether forced or sniffed, as does a
    // misspelt format=.
    return refuse(std::string(kLitHeadNoFb2) + std::string(kKoineDash) + "not " + word + " (koine:" + p +
                  " reads the other XML vocabularies)");
  }
  // Set now because the next statement moves the model away.
  model.set_source(redacted_name(path));
  return apply_corpus_options(std::move(model), corpus, allow_shell, ReadingLabel::Lit, context);
}

// Handles a single file or a directory of prose. A directory goes to open_dir_grafted with a
// reader that carries the options to its files; anything else, a treebank directory included, goes
// through open_lit_path as one source.
OpenResult<OpenedSource> open_lit_source(std::string_view rest, const OpenOptions& open_options,
                                         OpenContext& context) {
  const std::size_t q = rest.find('?');
  const std::string_view path = rest.substr(0, q);
  if (auto listable = check_listable(path); !listable) return std::unexpected(std::move(listable.error()));
  // A directory of prose (no treebank) reads file by file, its options
  // parsed once into a context of its own.
  const bool prose_dir =
      is_directory_path(path) && !is_treebank_dir(path) && holds_readable_files(path);
  // Options parsed for a directory change this copy, so an encoding= among them does not reach the
  // caller's context. For a single source, reading refers to the caller's context and the change
  // stays there.
  OpenContext own = context;
  OpenContext& reading = prose_dir ? own : context;
  LitOptions options;
  if (q != std::string_view::npos) {
    auto parsed = parse_lit_options(rest.substr(q + 1), reading);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    options = std::move(*parsed);
  }
  if (prose_dir) {
    FileReader reader = make_file_reader(ReadingLabel::Lit, corpus_options_of(options), open_options.allow_shell, own,
                                         std::make_shared<OpenWarnings>());
    // make_file_reader is not given the format and scheme, so both have to be set before the
    // reader is moved into the call below.
    reader.lit_format = options.format;
    reader.lit_scheme = options.scheme;
    return open_dir_grafted(path, open_options, std::move(reader));
  }
  auto model = open_lit_path(path, options, open_options.allow_shell, context);
  if (!model) return std::unexpected(std::move(model.error()));
  return finish(std::move(*model));
}

}  // namespace vesko::open
