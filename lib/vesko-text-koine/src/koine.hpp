#pragma once
// The koine view: a pelta document, native or imported, lowered into the
// text model's reader events.
//
// - `koine.hpp` (this file): the readings, the driver, the lowering pieces
//   the tests reach, the sniffers.
// - `plain.cpp`: plain texts, sim names, metadata and bibliography records.
// - `lower.cpp`: block and inline lowering (`LoweringState`, `walk_blocks`).
// - `readings.cpp`: the readings and the driver; the streamed readings
//   (Markdown, djot, Org, reStructuredText, USFM, USX, OSIS, HTML, DocBook,
//   JATS), whose importers hand top-level blocks to the checks and
//   lowering one at a time; dictionary bytes (gzip within bounds);
//   `sniff_xml`, `sniff_dsl`.
//
// Each importer plugs in at one line of `import_by_word` / the `import_*`
// readings in `readings.cpp`; until it lands its reading refuses by name.
//
// It may call the core, `lib/pelta`, `lib/vesko-text`, `lib/vesko-xml` (the
// pull reader) and `lib/vesko-archive` (its gzip stream).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pelta/src/dialektos/model.hpp"
#include "pelta/src/document.hpp"
#include "pelta/src/error.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::koine {

// How deep block and inline lowering follow a document; deeper structure is
// an error rather than a deep recursion.
inline constexpr std::uint32_t kMaxLoweringDepth = 512;
// The most a dictionary file, or what its gzip inflates to, may hold.
inline constexpr std::uint64_t kMaxDictionaryBytes = std::uint64_t{1} << 30;
// Inflated bytes per compressed byte, checked once past 64 MiB of output.
inline constexpr std::uint64_t kMaxDictionaryRatio = 1000;

struct KoineError {
  enum class Kind : std::uint8_t { NotADocument, Io, UnknownFormat, Pelta, NotYet };
  Kind kind = Kind::Pelta;
  std::string text;  // Io: the message; UnknownFormat: the word; NotYet: the format named
  pelta::Error error;

  static KoineError io(std::string message) { return {Kind::Io, std::move(message), {}}; }
  static KoineError pelta(pelta::Error e) { return {Kind::Pelta, {}, std::move(e)}; }
  static KoineError not_yet(std::string format) { return {Kind::NotYet, std::move(format), {}}; }
  std::string display() const;
};

template <class T>
using KoineResult = std::expected<T, KoineError>;

// ---- readings ----------------------------------------------------------------

// A native file (regular, at most 1 GiB) parsed, checked against its
// dialektos found beside it, and lowered; `plain_cells`: its tables' plain
// cells kept as one record (`text::PlainCells`), for a reading that is
// never segmented.
KoineResult<text::TextModel> open_pelta(std::string_view path, bool plain_cells = false);
KoineResult<text::TextModel> open_lit(std::string_view path, std::optional<std::string_view> scheme);
// The markup readings; their importers plug in here.
KoineResult<text::TextModel> import_markdown(std::string_view text);
KoineResult<text::TextModel> import_html(std::string_view text);
KoineResult<text::TextModel> import_rst(std::string_view text);
KoineResult<text::TextModel> import_org(std::string_view text);
KoineResult<text::TextModel> import_djot(std::string_view text);
KoineResult<text::TextModel> import_docx(std::string_view bytes);
KoineResult<text::TextModel> import_dsl(std::string_view path);
KoineResult<text::TextModel> import_bibtex(std::string_view text);
// An XML vocabulary (or "usfm") by its word, compared exactly.
KoineResult<text::TextModel> import_xml(std::string_view text, std::string_view word);
// The same over a text handed over: a streamed reading lets it go once its
// blocks are lowered, before the model is composed.
KoineResult<text::TextModel> import_xml_owned(std::string text, std::string_view word);
KoineResult<text::TextModel> import_lit_xml(std::string_view text, std::string_view word,
                                            std::optional<std::string_view> scheme);
// The same over a text handed over: it is let go once the document is
// imported, before the model is built, so the two never stand side by side.
KoineResult<text::TextModel> import_lit_owned(std::string text, std::string_view word,
                                              std::optional<std::string_view> scheme);

// The readable name of a format word ("md", "tei", "dsl", ...) whose
// importer is not in this build; none when it is (or the word is unknown).
// An importer that lands removes its row here and fills its reading.
std::optional<std::string_view> missing_importer(std::string_view word);

// The driver over an imported document: dialektos and checks against the
// working folder, then lowering.
KoineResult<text::TextModel> lower_document(pelta::Document document, bool literary);
// The same over a document located in `base_dir` (native files).
KoineResult<text::TextModel> lower_native(pelta::Document document, std::string_view base_dir, bool literary,
                                          std::optional<std::string_view> scheme);

// The dictionary file's bytes, inflated when gzip (by the "dz" extension or
// the magic bytes) within kMaxDictionaryBytes and kMaxDictionaryRatio.
KoineResult<std::string> read_dictionary_bytes(std::string_view path);

// The vocabulary an XML text declares (namespace, DOCTYPE, root name).
std::optional<std::string> sniff_xml(std::string_view text);
// Whether the file name ends ".dsl" or ".dsl.dz" (ASCII case folded).
bool sniff_dsl(std::string_view path);

// ---- lowering ---------------------------------------------------------------

using Events = std::vector<text::BlockEvent>;

// The events of a whole document; `dictionary` follows the dialektos name.
// Fails only past kMaxLoweringDepth.
KoineResult<Events> lower_blocks(const pelta::Document& document, const pelta::dialektos::Dialektos& d,
                                 bool literary);

// The same events as a queue whose pieces are freed as they are taken, so a
// model built from them grows while the events shrink. The classes that
// follow a record are kept apart until `drain` puts them in place.
struct LoweredEvents {
  std::deque<text::BlockEvent> records;
  std::unordered_map<std::size_t, std::vector<std::vector<std::string>>> classes_after;

  // Every event, in order, moved to `f`.
  template <class F>
  void drain(F&& f) {
    for (std::size_t k = 0; !records.empty(); ++k) {
      f(std::move(records.front()));
      records.pop_front();
      auto it = classes_after.find(k);
      if (it == classes_after.end()) continue;
      for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) f(text::ev::Traits{std::move(*c)});
    }
  }
};
KoineResult<LoweredEvents> lower_queue(const pelta::Document& document, const pelta::dialektos::Dialektos& d,
                                       bool literary);
// The same, dropping the document's top-level blocks as they are lowered and
// handing the events to `sink` after each; what it returns is empty.
using EventSink = std::function<void(text::BlockEvent)>;
KoineResult<LoweredEvents> lower_queue(pelta::Document&& document, const pelta::dialektos::Dialektos& d,
                                       bool literary, const EventSink& sink);
// The same over a document's top-level blocks handed in one at a time, in
// order, each one's events going to `sink` once it is lowered.
class StreamLowering {
 public:
  StreamLowering(const pelta::dialektos::Dialektos& d, std::string_view dialektos, bool literary,
                 const EventSink& sink);
  ~StreamLowering();
  StreamLowering(const StreamLowering&) = delete;
  StreamLowering& operator=(const StreamLowering&) = delete;
  void take(const pelta::Block& b);
  // The same, handing records on as they are made and spending the
  // block's children as they are lowered (the block is left hollow).
  void take_spent(pelta::Block& b);
  // A book taken without its children, which follow one at a time: whether
  // this head can be, then the head, each child, and its end.
  bool opens(const pelta::Block& head) const;
  void take_head(pelta::Block&& head);
  void take_child(pelta::Block& b);
  void close_head();
  KoineResult<LoweredEvents> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
// About how many blocks a document's lowering makes, for reserving them.
std::size_t block_estimate(const pelta::Blocks& blocks);

// Plain texts and names.
std::string inline_plain_text(const pelta::Inlines& inlines);
// The words a reader sees: the plain text without the hidden parameters (an
// attribute's value, a sentence's or a token's keys, the targets before a
// link's words).
std::string inline_shown_text(const pelta::Inlines& inlines);
std::string block_plain_text(const pelta::Block& block);
std::string sim_name(const pelta::dialektos::Dialektos& d, std::string_view symbol);
bool is_separator_line(std::string_view text);
bool is_parsing_symbol(std::string_view symbol);
struct DictoraField {
  std::string_view name;
  std::string_view qualifier;  // "kind", "lang" or empty
};
std::optional<DictoraField> dictora_field(std::string_view sim);

// Metadata and bibliography.
text::TextMeta lower_metadata(const pelta::Blocks& blocks, const pelta::dialektos::Dialektos& d);
// The same a block at a time, in order; false once no later block can add to it.
bool lower_metadata_block(const pelta::Block& b, const pelta::dialektos::Dialektos& d, text::TextMeta& meta);
std::optional<text::ev::Bib> bibliography_entry(const pelta::Block& block, const pelta::dialektos::Dialektos& d);
std::unordered_map<std::string, std::string> bibliography_fields(const pelta::dialektos::Dialektos& d);
// Resolves citora in the working folder and sets its alias table; a failed
// resolution leaves the model as it was.
void attach_bibliography(text::TextModel& model);

}  // namespace vesko::koine
