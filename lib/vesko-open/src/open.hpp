#pragma once
// Opening a source: the entry that splits a plain path's options, the
// dispatcher that decides what the source is and opens it, the per-open
// context its routes share, and the opened result.
//
// The engine's own document kinds (JSON, CSV, XML, HTML, a query's tree)
// come back unboxed, so runs over them stay statically dispatched; every
// other kind comes back boxed with its locator. The decoding of a source read
// as text travels beside the document rather than as a wrapper around it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "adapter/adapter.hpp"
#include "adapter/warnings.hpp"
#include "platform/regular_file.hpp"
#include "reflect/grove.hpp"
#include "source/source.hpp"
#include "vesko-csv/src/csv_document.hpp"
#include "vesko-html/src/html_adapter.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-open/src/open_error.hpp"
#include "vesko-xml/src/xml_adapter.hpp"
#include "vesko-tesk/src/tesk_adapter.hpp"

namespace vesko::fs {
struct FsError;
}

namespace vesko::open {

// The caller's options of one open.
struct OpenOptions {
  std::optional<std::string> refs;
  bool hidden = false;
  bool no_ignore = false;
  bool graft = false;
  bool no_graft = false;
  bool allow_shell = false;
  // Set only by the module's own open() and mount() for the paths their
  // caller passed: a "serve:" source runs a shell command, so it opens from
  // nowhere else (not from a query, a refs file or a document).
  bool from_caller = false;
  // Reads what `-` names, where the host holds standard input itself (an
  // interpreter may have buffered part of descriptor 0, or replaced it);
  // unset, descriptor 0 is read.
  std::function<OpenResult<std::string>()> standard_input;
};

// The encoding a source's bytes were decoded from and how many malformed
// sequences became U+FFFD.
struct DecodeReport {
  std::string encoding;
  std::uint64_t replaced = 0;
};

// The state of one open that its routes share. Options read off the source
// text land here, never back in a path.
struct OpenContext {
  std::optional<std::string> encoding;
  std::optional<std::string> references;
  std::optional<DecodeReport> decoded;
  std::optional<std::uint8_t> csv_delimiter;
  bool csv_decimal_comma = false;
  std::function<OpenResult<std::string>()> standard_input;

  void set_encoding(std::string_view label) { encoding = std::string(label); }
  void set_references(std::optional<std::string> style) { references = std::move(style); }
};

// A boxed adapter with the operation that names its nodes.
struct BoxedSource {
  BoxedAdapter adapter;
  std::function<std::string(NodeId)> locator;
  std::string node_path(NodeId node) const { return locator(node); }
};

// The opened document: an engine kind as itself, any other boxed.
using OpenedDocument = std::variant<json::JsonAdapter, csv::CsvAdapter, xml::XmlAdapter, html::HtmlAdapter,
                                    reflect::QueryGrove, BoxedSource>;

// Files of a prose directory, archive members and chunks that did not read.
using OpenWarnings = Warnings;

struct OpenedSource {
  OpenedDocument document;
  std::string family;                    // the rendering family
  std::optional<DecodeReport> decoded;   // set when the text was decoded from bytes
  // What did not read (files, members, chunks), added to as they are met.
  std::shared_ptr<const OpenWarnings> warnings;
};

// Past this size (1 GiB) a plain UTF-8 file is mapped rather than read: the
// page cache holds it, and no fresh pages are touched for a copy of it.
// Smaller files are copied, so that a document kept over its file (CSV,
// lines) never faults when the file is cut short while it lives; a tree
// document copies what it keeps and lets the mapping go as the open returns.
// A process-wide setting (tests lower it to hold the mapped reading to the
// copied one).
std::uint64_t map_input_from();
void set_map_input_from(std::uint64_t bytes);

// The entry: options split off a plain path, the dispatcher, the decoding
// report attached.
OpenResult<OpenedSource> open_path(std::string_view source, const OpenOptions& options);

// The dispatcher's rules in order over a path whose options are already in
// the context; the first rule that matches is final.
OpenResult<OpenedSource> dispatch(std::string_view path, const OpenOptions& options, OpenContext& context);

// Rule 1: the one place a directory is routed.
OpenResult<OpenedSource> route_directory(std::string_view path, const OpenOptions& options, OpenContext& context);

// The options after the last "?" of a plain path (encoding=, delimiter=,
// decimal=) into the context; the path to dispatch.
OpenResult<std::string> parse_source_options(std::string_view source, OpenContext& context);
// The options after the last "?" of a prefixed reading's rest (encoding=,
// references=) into the context; the path.
OpenResult<std::string> parse_reader_options(std::string_view text, OpenContext& context);
OpenResult<void> apply_references_option(std::string_view value, OpenContext& context);

// The decoding options other components decode bytes with: the context's
// label and the general content sniffer (XML and HTML declarations); an
// unusable label fails with the decoder's message.
OpenResult<source::DecodeOptions> reader_options(const OpenContext& context);

// The source's text: the file, or standard input for "-", decoded by the
// context's label, a byte order mark, a declaration, or as strict UTF-8.
// Sets the context's report.
OpenResult<std::string> read_input(std::string_view path, OpenContext& context);
// A file's text held where it lies; the owner keeps it.
struct HeldText {
  std::string_view text;
  std::shared_ptr<const void> owner;
};
// The file mapped, a UTF-8 byte order mark left out, when it is a regular
// file of `map_input_from()` bytes or more that `read_input` would take as UTF-8
// as written (no other label, mark or declaration); none otherwise, for
// `read_input` to read. A mapping the memory cannot hold fails naming the
// file and its size, with ENOMEM as its system error.
OpenResult<std::optional<HeldText>> map_input(std::string_view path, OpenContext& context);
// The failure of a file whose reading ran out of memory: its name and the
// bytes asked for, with ENOMEM as its system error.
OpenError out_of_memory(std::string_view path, std::uint64_t asked);
// A file that `read_input` would take as UTF-8 by default, read in pieces
// for a reader that holds only the part it is on: what it reads and the
// failures it reports are those of `read_input`.
class Utf8FileStream {
 public:
  // The stream, or none when the file is to be read whole: standard input,
  // a label given, a byte order mark or an encoding the text declares.
  // A file `read_input` refuses is refused here as there.
  static OpenResult<std::shared_ptr<Utf8FileStream>> open(std::string_view path, OpenContext& context);
  Utf8FileStream(platform::RegularFile file, std::string path, std::string head);

  // Up to `room` (at least 4) bytes of checked UTF-8: their count, 0 at the
  // end, or a message when reading or decoding failed.
  std::expected<std::size_t, std::string> read(char* into, std::size_t room);
  std::uint64_t size() const { return size_; }
  // After the reader is done or stopped: the rest read and checked. The
  // failure of reading or decoding comes before the reader's own, as a
  // whole read would have found it first.
  OpenResult<void> finish();

 private:
  std::size_t raw(char* into, std::size_t room);
  platform::RegularFile file_;
  std::string path_;
  std::string head_;  // read at open to choose the decoding, handed out first
  std::size_t head_at_ = 0;
  std::string carry_;  // an unfinished character at the end of the last piece
  std::uint64_t delivered_ = 0, read_ = 0, size_ = 0;
  std::uint64_t line_feeds_ = 0;  // in the bytes delivered, for the line a failure names
  bool ended_ = false;
  std::optional<OpenError> failure_;
};

// Whether the path names standard input ("-", compared as a path).
bool is_standard_input(std::string_view path);
// The bytes of a regular file, whatever its size; a FIFO, device or
// socket is refused rather than waited on.
OpenResult<std::string> read_file_bytes(std::string_view path);
// What `read_file_bytes` would refuse, found without reading: for readers
// that read the file themselves.
OpenResult<void> check_input_file(std::string_view path);
// A reader's failure over a named file or folder, with the errno of reading
// that path when it cannot be read: a library that tells a missing file in
// words of its own still fails as that file's system error.
OpenError unreadable_or(OpenError error, std::string_view path);
// A reader's refusal of the file at `path` under "WHAT PATH: why": the file
// named, unless the reader's own words name it already; then as
// unreadable_or gives it.
OpenError refused_file(std::string_view what, std::string_view path, std::string why);
// A folder that cannot be listed is refused with the system's error, as a
// file that cannot be read is; anything else passes (its reader judges it).
OpenResult<void> check_listable(std::string_view path);
// For a route that refuses a file by its name alone: a file that is not
// there or cannot be read fails with the system's error first, as any read
// of it would; a folder that cannot be listed too. Anything else passes.
OpenResult<void> check_present(std::string_view path);
// A failed walk of a folder: with the system's error when the folder could
// not be listed.
OpenError walk_failure(const fs::FsError& error, std::string_view path);
// The named file open for reading, refused as `read_file_bytes` refuses it:
// for readers that read the descriptor themselves.
OpenResult<platform::RegularFile> open_input_file(std::string_view path);

// A structured data file in the json2 reading (JSON, JSON Lines, YAML, TOML, CBOR).
OpenResult<OpenedSource> parse_structured(std::string_view path, OpenContext& context);
// A file of the tesk family by its lower-case extension word ("tesk", "wesk",
// anything else as "besk"), its text and the folder that holds it (empty: the
// working folder); a failure reads "parsing {kind}: {tesk error}".
OpenResult<tesk::TeskAdapter> open_tesk(std::string_view kind, std::string_view text,
                                        const std::filesystem::path& directory);

// The rendering family of an adapter type from its qualified type name.
std::string render_family(std::string_view type_name);

// A path as messages show it: a password in it never shown, a long one cut
// to an excerpt.
std::string shown(std::string_view path);
// The same, whole: the name a document keeps as its source.
std::string redacted_name(std::string_view path);

// The opened source as one boxed adapter (a shared handle of an engine kind
// boxed too), wrapped to answer "encoding" and "replaced" on its root when
// its text was decoded: the form a holder of many sources keeps.
BoxedAdapter to_boxed(OpenedSource source);

}  // namespace vesko::open
