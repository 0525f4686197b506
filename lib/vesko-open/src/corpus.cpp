// The "corpus:" reading: its options, the classification of its source
// (refusals first, then treebanks, then prose) and the layers it lays over a
// prose model. The options are parsed once, from the source the caller
// wrote; a file's name inside a directory never adds to them.

#include <sys/stat.h>

#include "encoding/quote.hpp"
#include "error/error.hpp"
#include "source/source.hpp"
#include "vesko-open/src/finish.hpp"
#include "vesko-open/src/kinds.hpp"
#include "vesko-open/src/koine_route.hpp"
#include "vesko-open/src/prose.hpp"
#include "vesko-text/src/conllu.hpp"
#include "vesko-text/src/layers.hpp"

namespace vesko::open {

namespace {

// Sets a refusal apart from the advice that follows it. It is a view, so each use wraps it in
// `std::string` before adding it to a message.
constexpr std::string_view kDash = " \xE2\x80\x94 ";

// Follows links, and any failure of `stat` counts as "no directory". A path that is missing or
// cannot be looked up therefore goes on to the file checks, which report it.
bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

OpenError fail(std::string text) { return OpenError::message(std::move(text)); }

// Both treebank readers call this before they read anything. Presence is what counts: `annotate=`
// with nothing after it is refused like a full command, because the option is set either way.
OpenResult<void> refuse_treebank_annotation(const CorpusOptions& options, std::string_view path) {
  if (options.conllu || options.annotate) {
    return std::unexpected(fail("corpus: " + shown(path) + " is its own annotation" + std::string(kDash) +
                                "conllu= and annotate= apply to prose"));
  }
  return {};
}

// A file a layer option names, decoded under the open's encoding label (its
// report is not the source's): its text, or what went wrong, without the
// path in front (the system's error number kept).
OpenResult<std::string> layer_file_text(const std::string& path, const OpenContext& context) {
  // The exact text that is cut from the front of a cause, so that a caller's own heading does not
  // name the file twice. With the path shown as `a.txt`, "reading a.txt: no such file" becomes "no
  // such file"; a message that begins otherwise is kept whole.
  const std::string head = "reading " + shown(path) + ": ";
  const auto cause = [&](const OpenError& e) {
    std::string text = e.chain().back();
    if (text.starts_with(head)) text.erase(0, head.size());
    return OpenError::message(std::move(text)).with_file_of(e);
  };
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(cause(bytes.error()));
  // Decoding writes its report into the context it is given. The copy carries the encoding label
  // in and is dropped with its report, which leaves the caller's context describing the source
  // alone.
  OpenContext scratch = context;
  auto text = decode_input(std::move(*bytes), path, scratch);
  if (!text) return std::unexpected(cause(text.error()));
  return std::move(*text);
}

// "reading {path} as {what}" heads a failure.
OpenResult<std::string> read_layer_file(const std::string& path, std::string_view what, const OpenContext& context) {
  auto text = layer_file_text(path, context);
  if (!text) return std::unexpected(std::move(text.error()).under("reading " + shown(path) + " as " + std::string(what)));
  return std::move(*text);
}

// The persons layer of `cast=`, then the places layer of `places=`.
OpenResult<text::TextModel> apply_cast_options(text::TextModel model, const CorpusOptions& options,
                                               ReadingLabel label, const OpenContext& context) {
  const std::string word(label_word(label));
  // Each pass works on the model the pass before it left, so the order is part of the result. An
  // option that was not given is skipped, and the first failure ends the open with no model
  // returned.
  for (const bool persons : {true, false}) {
    const std::optional<std::string>& path = persons ? options.cast : options.places;
    if (!path) continue;
    const std::string which = persons ? "cast" : "places";
    // Built before the read because it heads two failures: a table that cannot be read and one
    // that reads but does not parse. A table that parses but cannot be laid gets a heading of its
    // own.
    const std::string line = word + ": reading the " + which + " table " + shown(*path);
    auto text = layer_file_text(*path, context);
    if (!text) return std::unexpected(std::move(text.error()).under(line));
    auto entries = text::read_cast_table(*text);
    if (!entries) return std::unexpected(OpenError::context(line, std::move(entries.error())));
    // The layer goes into `model` itself. What comes back is looked at only for an error, and
    // `model` is what the function returns.
    auto laid = persons ? text::prosopon_layer(model, *entries) : text::chora_layer(model, *entries);
    if (!laid) {
      return std::unexpected(
          OpenError::context(word + ": laying the " + which + " table " + shown(*path) + " over the text", laid.error()));
    }
  }
  return model;
}

// The options a treebank takes once it is read: `modernize=` first, then the cast and places
// layers. The sentences and tokens stay those of the treebank, so no segmentation happens on this
// path.
OpenResult<text::TextModel> apply_treebank_options(text::TextModel model, const CorpusOptions& options,
                                                   const OpenContext& context) {
  if (options.modernize) {
    if (auto set = model.set_modernize(*options.modernize); !set) return std::unexpected(fail("corpus: " + set.error()));
  }
  return apply_cast_options(std::move(model), options, ReadingLabel::Corpus, context);
}

// A CoNLL-U source read as a treebank; `text` when it was already read.
OpenResult<text::TextModel> treebank_source(std::string_view path, std::optional<std::string> text,
                                            const CorpusOptions& options, OpenContext& context) {
  if (auto refused = refuse_treebank_annotation(options, path); !refused) return std::unexpected(refused.error());
  if (!text) {
    // UTF-8 read as it is parsed: the model holds no copy of the file.
    auto stream = Utf8FileStream::open(path, context);
    if (!stream) return std::unexpected(std::move(stream.error()));
    // A null stream is no error: it means the file cannot be read piece by piece, and the whole
    // read below takes over.
    if (*stream) {
      // The reading function holds its own share of the stream, so the stream lives as long as the
      // parser may still ask for bytes, and `finish` can be called on it afterwards.
      const std::shared_ptr<Utf8FileStream> from = *stream;
      text::ConlluInput input{std::nullopt, {}, [from](char* into, std::size_t room) { return from->read(into, room); },
                              from->size()};
      auto model = text::from_conllu_documents({std::move(input)}, true);
      // Asked before the model is looked at. A read or decoding failure ends the input early, and
      // the parser might then report bad CoNLL-U, or accept a shortened file, when the real cause
      // lies in the stream.
      if (auto rest = from->finish(); !rest) return std::unexpected(std::move(rest.error()));
      if (!model) return std::unexpected(fail("reading " + shown(path) + " as CoNLL-U: " + model.error()));
      model->set_source(redacted_name(path));
      return apply_treebank_options(std::move(*model), options, context);
    }
    auto read = read_input(path, context);
    if (!read) return std::unexpected(std::move(read.error()));
    text = std::move(*read);
  }
  // Reached with text the caller had already read, or with text just read whole because it could
  // not be streamed. The steps after the parse match those of the streamed branch and must stay in
  // step with it.
  auto model = text::from_conllu_corpus(*text);
  if (!model) return std::unexpected(fail("reading " + shown(path) + " as CoNLL-U: " + model.error()));
  model->set_source(redacted_name(path));
  return apply_treebank_options(std::move(*model), options, context);
}

// A directory that is no prose directory: its treebank, with the files
// already listed when the caller has them.
OpenResult<text::TextModel> treebank_dir(std::string_view path, const CorpusOptions& options, OpenContext& context,
                                         std::optional<TreebankFiles> files, OpenWarnings& warnings) {
  if (auto refused = refuse_treebank_annotation(options, path); !refused) return std::unexpected(refused.error());
  auto model = open_treebank_dir(path, context, std::move(files), "corpus", true, warnings);
  if (!model) return model;
  return apply_treebank_options(std::move(*model), options, context);
}

// A file through the koine readings, then the open's references style.
OpenResult<text::TextModel> koine_styled(std::string_view path, OpenContext& context) {
  auto model = open_koine_path(path, std::nullopt, context);
  if (!model) return model;
  return apply_references_style(std::move(*model), context);
}

}  // namespace

// Cuts the source at its first "?", fills `out` from the items after it and returns the path
// before it. `a.txt?kobr=x&kobr=y&notes=omit` gives the path `a.txt`, the lists x and y in that
// order, and notes "omit". Without a "?" the source is returned whole. On failure, `out` and
// `context` may already hold the items before the bad one.
OpenResult<std::string> parse_corpus_options(std::string_view source, CorpusOptions& out, OpenContext& context) {
  const std::size_t q = source.find('?');
  if (q == std::string_view::npos) return std::string(source);
  std::string_view list = source.substr(q + 1);
  for (;;) {
    const std::size_t amp = list.find('&');
    // Items end at "&" and nothing is unescaped, so a value cannot contain "&". An empty item, as
    // in `a.txt?` or after a trailing "&", is refused as an unknown option.
    const std::string_view item = list.substr(0, amp);
    // The first "=" divides key from value, so later ones belong to the value: `annotate=tool
    // --x=1` keeps `tool --x=1` as its command.
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    // Stays null for an unknown key and for an item without "=". Once set, it also tells the
    // checks below which option was read, by comparing addresses.
    std::optional<std::string>* slot = nullptr;
    if (eq != std::string_view::npos) {
      if (key == "conllu") slot = &out.conllu;
      else if (key == "sentences") slot = &out.sentences;
      else if (key == "annotate") slot = &out.annotate;
      else if (key == "cast") slot = &out.cast;
      else if (key == "places") slot = &out.places;
      else if (key == "modernize") slot = &out.modernize;
      else if (key == "notes") slot = &out.notes;
      else if (key == "format") slot = &out.format;
      else if (key == "encoding") slot = &out.encoding;
    }
    // A repeated single option replaces the earlier value, while each `kobr=` adds to the list.
    if (slot) {
      *slot = std::string(value);
    } else if (eq != std::string_view::npos && key == "kobr") {
      out.kobr.emplace_back(value);
    } else {
      return std::unexpected(fail("unknown corpus option " + debug_quote(item) + std::string(kDash) +
                                  "supported: conllu=, sentences=, annotate=, kobr=, cast=, places=, modernize=, "
                                  "notes=, format=, encoding="));
    }
    // The label is checked before it reaches the context, where it governs the source and the
    // layer files alike.
    if (slot == &out.encoding) {
      if (!source::encoding_for_label(value)) return std::unexpected(fail("unknown encoding label " + debug_quote(value)));
      context.set_encoding(value);
    }
    // As every other value is refused here, later code need only ask whether `format` is set to
    // know that it says conllu.
    if (slot == &out.format && value != "conllu") {
      return std::unexpected(fail("corpus: format=" + std::string(value) + " is not a treebank format" +
                                  std::string(kDash) + "format= takes conllu"));
    }
    if (amp == std::string_view::npos) break;
    list.remove_prefix(amp + 1);
  }
  return std::string(source.substr(0, q));
}

// Chooses a reading by elimination, so the order of the tests matters: presence, refusals by kind,
// treebanks by name or `format=`, directories, then prose. The prose readings end in
// `apply_corpus_options`; treebanks return earlier, through `apply_treebank_options`.
OpenResult<text::TextModel> open_corpus(std::string_view path, const CorpusOptions& options, bool allow_shell,
                                        OpenContext& context, OpenWarnings& warnings) {
  const std::string name(path);
  const std::string ext = lower_extension(path);
  // Refused by its name before anything is read, once it is there.
  if (auto present = check_present(path); !present) return std::unexpected(std::move(present.error()));
  if (ext == "ofd") {
    return std::unexpected(fail("corpus: needs a prose reading, and an OFD's is line geometry" + std::string(kDash) +
                                "text:" + shown(path) + " reads its lines"));
  }
  // Some document formats are themselves archives; `document_format` lets those pass on to the
  // prose readings.
  if (is_archive_file(path) && !document_format(path)) {
    return std::unexpected(fail("corpus: over an archive is not supported yet" + std::string(kDash) +
                                "mount it as text:" + shown(path) + ", or corpus: one member"));
  }
  if (ext == "pdf") {
    return std::unexpected(fail("corpus: needs a prose reading, and a PDF's is line geometry" + std::string(kDash) +
                                "text:" + shown(path) + " reads its lines"));
  }
  // Stands ahead of the directory test, so the name or `format=` decides even for a directory. The
  // `listed` test in `open_corpus_route` repeats these conditions and must change with them.
  if (ext == "conllu" || ext == "conllup" || options.format) return treebank_source(path, std::nullopt, options, context);
  if (is_directory(name)) return treebank_dir(path, options, context, std::nullopt, warnings);

  // Prose.
  OpenResult<text::TextModel> model = std::unexpected(fail(""));
  if (ext == "pld" || ext == "plk" || ext == "sfm" || ext == "usfm") {
    model = koine_styled(path, context);
    if (!model) return model;
  } else if (const auto format = document_format(path)) {
    auto bytes = document_bytes(*format, path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    model = open_document(*format, *bytes, path, context, &warnings);
    if (!model) return std::unexpected(std::move(model.error()).under("reading " + shown(path)));
  } else {
    auto read = read_input(path, context);
    if (!read) return std::unexpected(std::move(read.error()));
    // Needs the text as well as the name, so it can only be asked after the read. The koine
    // reading then starts again from the path.
    if (is_xml_file(path, *read)) {
      model = koine_styled(path, context);
      if (!model) return model;
      model->set_source(redacted_name(path));
      return apply_corpus_options(std::move(*model), options, allow_shell, ReadingLabel::Corpus, context);
    }
    // Content is tried only where the name has no extension: CoNLL-U inside a `.txt` file is read
    // as prose. The text moves into the call, so nothing after this line could use it.
    if (ext.empty() && text::looks_like_conllu(*read)) return treebank_source(path, std::move(*read), options, context);
    model = open_text_file(*read, path, context);
    if (!model) return model;
  }
  model->set_source(redacted_name(path));
  return apply_corpus_options(std::move(*model), options, allow_shell, ReadingLabel::Corpus, context);
}

// Sentences come from one of three places: a `sentences=` file, an analysis from `conllu=` or
// `annotate=`, or segmentation. Each way ends in `apply_cast_options`, so the cast and places
// layers meet a text whose sentences are settled. `notes=` and `modernize=` are applied before
// that choice, and conflicting options are refused before any layer file is read or command run.
OpenResult<text::TextModel> apply_corpus_options(text::TextModel model, const CorpusOptions& options,
                                                 bool allow_shell, ReadingLabel label, OpenContext& context) {
  const std::string head = std::string(label_word(label)) + ": ";
  if (options.notes) {
    if (*options.notes != "omit") {
      return std::unexpected(fail(head + "notes=" + *options.notes + std::string(kDash) +
                                  "notes= takes omit (a note is part of the text by default)"));
    }
    model.omit_notes();
  }
  if (options.modernize) {
    if (auto set = model.set_modernize(*options.modernize); !set) return std::unexpected(fail(head + set.error()));
  }
  // Sentences and tokens, by the options given: a segmentation of the
  // file's, an analysis laid over the prose, or the model's own cut.
  if (options.sentences) {
    if (options.conllu || options.annotate) {
      return std::unexpected(
          fail(head + "sentences= is a given segmentation of its own; it takes neither conllu= nor annotate="));
    }
    if (!options.kobr.empty()) {
      return std::unexpected(fail(head + "sentences= gives the sentences as they are; kobr= does not apply"));
    }
    const std::string& path = *options.sentences;
    auto text = read_layer_file(path, "sentences", context);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto given = text::apply_sentences_file(model, *text); !given) {
      return std::unexpected(fail(head + shown(path) + ": " + given.error()));
    }
    return apply_cast_options(std::move(model), options, label, context);
  }
  if (options.conllu && options.annotate) return std::unexpected(fail(head + "takes conllu= or annotate=, not both"));
  if (options.conllu || options.annotate) {
    std::string analysis;
    if (options.conllu) {
      auto text = read_layer_file(*options.conllu, "CoNLL-U", context);
      if (!text) return std::unexpected(std::move(text.error()));
      analysis = std::move(*text);
    } else {
      // The permission is checked before the command is started. Both sources of an analysis then
      // meet in `analysis` and are aligned by the same call.
      if (!allow_shell) return std::unexpected(fail(head + "annotate= runs a command; pass --allow-shell to permit it"));
      auto output = run_annotator(*options.annotate, text::prose_text(model));
      if (!output) return std::unexpected(std::move(output.error()));
      analysis = std::move(*output);
    }
    if (auto aligned = text::align_analysis(model, analysis); !aligned) {
      return std::unexpected(fail(head + aligned.error()));
    }
    return apply_cast_options(std::move(model), options, label, context);
  }
  // Sentence segmentation: the Unicode rules, held back after the
  // abbreviations and patterns of the kobr= lists, merged in the order given.
  if (options.kobr.empty()) {
    model.segment_default();
  } else if (auto cut = text::segment_with_lists(model, options.kobr); !cut) {
    // The list that failed heads the message: one that cannot be read fails
    // as its system error.
    OpenError error = fail("reading " + cut.error());
    // The failure comes as text alone, so the list at fault is found by matching the "path: " at
    // its start against the lists in the order given. When none matches, the message is returned
    // as it stands.
    for (const std::string& path : options.kobr) {
      if (cut.error().starts_with(path + ": ")) return std::unexpected(unreadable_or(std::move(error), path));
    }
    return std::unexpected(std::move(error));
  }
  return apply_cast_options(std::move(model), options, label, context);
}

OpenResult<OpenedSource> open_corpus_route(std::string_view rest, const OpenOptions& options, OpenContext& context) {
  // The path is cut out before the options are parsed, because what the directory holds decides
  // which context those options are written to.
  const std::string dir(rest.substr(0, rest.find('?')));
  std::optional<TreebankFiles> files;
  const bool directory = is_directory(dir);
  if (directory) {
    if (auto listable = check_listable(dir); !listable) return std::unexpected(std::move(listable.error()));
    files = treebank_files(dir);
  }
  // A directory with treebank files skips this branch and is read from its listing. One with
  // neither treebank files nor readable files also goes on, to `open_corpus`, which reports on it
  // as a treebank directory.
  if (directory && !files && holds_readable_files(dir)) {
    // A directory of prose: its options go to every file, through a copy
    // of the context of its own.
    OpenContext own = context;
    CorpusOptions parsed;
    auto path = parse_corpus_options(rest, parsed, own);
    if (!path) return std::unexpected(std::move(path.error()));
    return open_dir_grafted(*path, options,
                            make_file_reader(ReadingLabel::Corpus, std::move(parsed), options.allow_shell, own,
                                             std::make_shared<OpenWarnings>()));
  }
  CorpusOptions parsed;
  auto path = parse_corpus_options(rest, parsed, context);
  if (!path) return std::unexpected(std::move(path.error()));
  // A treebank the test above listed is read from that listing.
  const std::string ext = lower_extension(*path);
  const bool listed = files && !parsed.format && ext != "conllu" && ext != "conllup";
  auto warnings = std::make_shared<OpenWarnings>();
  auto model = listed ? treebank_dir(*path, parsed, context, std::move(files), *warnings)
                      : open_corpus(*path, parsed, options.allow_shell, context, *warnings);
  if (!model) return std::unexpected(std::move(model.error()));
  OpenedSource opened = finish(std::move(*model));
  // Warnings are attached only when some were kept, so a caller can take their presence as a sign
  // that there is something to show.
  if (!warnings->kept().empty()) opened.warnings = std::move(warnings);
  return opened;
}

}  // namespace vesko::open
