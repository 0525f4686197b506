#pragma once
// Uniform Office Format word-processing documents (a ZIP package or one XML
// file whose root is uof:UOF, with Chinese element names) into the text
// model.
//
// The document text is held once and read by three pull passes: the
// definition tables and the metadata (both stopping before the body), then
// the body walk. Elements are known by their local names alone.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vesko-text/src/text_model.hpp"

namespace vesko::zip {
class ZipArchive;
}

namespace vesko::text_uof {

struct UofError {
  enum class Kind : std::uint8_t { NotUof, Xml, Package };
  Kind kind = Kind::NotUof;
  std::string message;   // NotUof: the reason; Xml: the parser's; Package: the archive's
  std::string context;   // Xml: the stage that was reading ("body", "note", ...)

  std::string display() const;
};

template <class T>
using UofResult = std::expected<T, UofError>;

// Notes within notes are followed this deep; deeper notes are skipped whole.
inline constexpr std::size_t kMaxNoteDepth = 64;
// Detection reads at most this much of a member, and looks for the marker in it.
inline constexpr std::size_t kMarkerWindow = 4096;
// All candidate members read while opening a package, together.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;

struct UofTables {
  std::unordered_map<std::string, std::uint8_t> style_levels;
  std::unordered_map<std::string, bool> numbering_bullets;
  std::unordered_map<std::string, std::string> link_targets;
  std::unordered_map<std::string, std::string> bookmark_names;
};

struct NoteCallInline {
  std::string id;
  std::uint32_t position = 0;
  bool endnote = false;
};
struct BookmarkInline {
  std::string name;
};
struct HyperlinkInline {
  std::string target;
  std::optional<std::string> text;
  bool internal = false;
};
using UofInline = std::variant<NoteCallInline, BookmarkInline, HyperlinkInline>;

struct UofParagraph {
  std::string text;
  std::vector<UofInline> inlines;
  std::optional<std::string> numbering_ref;
  std::uint8_t numbering_level = 0;
  std::optional<std::uint8_t> outline_level;
};

// The whole input into a model.
UofResult<text::TextModel> read(std::string_view bytes);
// Whether the input is a UOF document this reader opens. A package's members
// are read only up to the marker window.
bool sniff(std::string_view bytes);
bool sniff_archive(const zip::ZipArchive& archive);
// The document text: the plain file decoded, or the package's UOF member.
UofResult<std::string> open_package(std::string_view bytes);
// Whether the first bytes of a text hold ":UOF" or "<UOF".
bool has_marker(std::string_view text);

// The three passes.
UofResult<UofTables> read_tables(std::string_view text);
UofResult<text::TextMeta> read_metadata(std::string_view text);
// `utf8_checked`: the caller has found the whole text well-formed UTF-8, so
// no character run is checked again.
UofResult<std::vector<text::BlockEvent>> read_body(std::string_view text, const UofTables& tables,
                                                   bool utf8_checked = false);
UofResult<std::pair<std::vector<text::BlockEvent>, text::TextMeta>> walk(std::string_view text,
                                                                         bool utf8_checked = false);

void push_inline_blocks(std::vector<text::BlockEvent>& out, std::vector<UofInline> inlines);
// A level text: an optional '+', then decimal digits, at most 255.
std::optional<std::uint8_t> parse_level(std::string_view text);

}  // namespace vesko::text_uof
