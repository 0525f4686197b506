#pragma once
// What the readers of office packages (ZIP archives of XML parts) share:
// members by exact name, each inflated once within the ZIP module's bounds
// and decoded by the one rule of the source reader; a lenient attribute
// lookup; and a pull reader that tells a cut main part from a whole one.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesko-text/src/text_model.hpp"
#include "vesko-xml/src/pull_reader.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::office {

// Tables as both readers gather them: a frame per table being read, nested
// tables on a stack whose texts join the enclosing cell.
struct TableRow {
  bool header = false;
  std::vector<text::Cell> cells;
};
struct TableFrame {
  std::vector<TableRow> rows;
  std::optional<TableRow> row;
  std::optional<std::string> cell;
  bool in_header_rows = false;  // OpenDocument's header-rows group
};
// Ends the innermost of nested frames: its cell texts, joined by spaces,
// join the cell open in the frame around it.
void close_nested_table(std::vector<TableFrame>& frames);
// The outermost table once read: its first row is the header when marked
// so; none for a table without rows.
std::optional<text::ev::Table> table_event(TableFrame& frame);

// A member that exists but cannot be read or decoded.
struct MemberError {
  std::string member;
  std::string message;
};

// The length of the longest valid UTF-8 prefix (the core's answer): a whole
// valid text is found so by simdjson's vector check in one pass; only invalid
// input takes the core's scalar walk.
std::size_t utf8_valid_prefix(std::string_view bytes);

// A member's bytes as text: the caller's label, else a byte order mark, else
// the member's XML declaration, else strict UTF-8; the failure is the
// decoding message.
std::expected<std::string, std::string> decode_member(std::string bytes, const std::optional<std::string>& label);

// The member by exact name, decoded; none when the archive has no such
// member. A refusal of the ZIP module's bounds names the bound.
std::expected<std::optional<std::string>, MemberError> read_member(const zip::ZipArchive& archive,
                                                                  std::string_view name,
                                                                  const std::optional<std::string>& label);

// What a read refused or failed by: a bound passed, or the library's text.
std::string read_failure_text(const zip::ReadFailure& f);

// The member names in the archive's own order.
std::vector<std::string_view> member_names(const zip::ZipArchive& archive);

// An attribute of a start or empty tag by its name as written. A malformed
// attribute is passed over and the next one still found; a value whose
// references cannot be expanded counts as absent.
std::optional<std::string> attribute(const xml::Event& tag, std::string_view name);

// The raw value (references as written) of the first well-formed attribute
// whose local name (after its last ":") is `local`.
std::optional<std::string_view> raw_attribute_local(const xml::Event& tag, std::string_view local);

// A character reference or one of the five predefined entities; nothing for
// any other name.
std::optional<std::string> resolve_entity(std::string_view name);

// The pull reader over one part. A main part may not end with elements still
// open: that is a cut part, an error, not a shorter document. Auxiliary parts
// end quietly.
//
// Alternate content is resolved as Markup Compatibility says: of the branches
// of an `mc:AlternateContent` the first `mc:Choice` is read (its wrapper tags
// pass through) and every later branch, the `mc:Fallback` included, is
// skipped with its content; a Fallback with no Choice before it is read. So
// a text box that Word writes twice (a drawing and its VML copy) reads once.
class PartReader {
 public:
  PartReader(std::string_view text, bool main) : reader_(text), main_(main) {}
  // The part read from `feed` in pieces of at least `piece` bytes.
  PartReader(xml::Feed& feed, bool main, std::size_t piece = std::size_t{64} << 10)
      : reader_(feed, piece), main_(main) {}
  xml::ReadResult<xml::Event> next();

 private:
  xml::ReadResult<xml::Event> raw_next();

  xml::PullReader reader_;
  bool main_;
  // One flag per open `mc:AlternateContent`: a branch has been taken.
  std::vector<bool> alternates_;
  std::size_t skip_ = 0;  // open elements of a branch being skipped
};

}  // namespace vesko::office
