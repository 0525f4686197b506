#pragma once
// OpenDocument texts (the ZIP package, its master form and the flat XML
// document) into the text model.
//
// A package is opened once; "content.xml", "styles.xml" and "meta.xml" are
// inflated through the ZIP module's bounds and decoded by the one rule of the
// source reader. A flat document is decoded once and its body, styles and
// metadata are read from that one text. The body becomes reader events;
// `text::assemble_blocks` builds the model. A package whose content.xml is
// UTF-8 as it stands is read as that member inflates, styles and body in one
// pass; anything else, and any failure, takes the whole road above, so both
// give the same model or the same error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesko-text/src/text_model.hpp"

namespace vesko::zip {
class ZipArchive;
}

namespace vesko::text_odt {

struct OdtError {
  enum class Kind : std::uint8_t { Member, NotZip, MissingContent, MimeType, Xml };
  Kind kind = Kind::Xml;
  std::string name;     // Member: the member; MimeType: the trimmed type; Xml: the part
  std::string message;  // Member, NotZip, Xml: the cause

  std::string display() const;
};

template <class T>
using OdtResult = std::expected<T, OdtError>;

// The texts the reader works on. A flat document holds everything in
// `content`, and its metadata is read from that same text.
struct OdtPackage {
  std::string content;
  std::optional<std::string> styles;
  std::optional<std::string> meta_member;
  bool flat = false;

  std::optional<std::string_view> meta() const {
    if (flat) return std::string_view(content);
    if (meta_member) return std::string_view(*meta_member);
    return std::nullopt;
  }
};

// Parent chains are walked at most this many styles deep (a cycle ends).
inline constexpr std::size_t kMaxStyleChain = 33;
// Notes within notes, tables within tables and spans within spans are
// followed this deep; deeper content joins the enclosing text.
inline constexpr std::size_t kMaxNesting = 64;
// The longest accepted mimetype is 46 bytes; more than this is refused
// without reading on.
inline constexpr std::uint64_t kMaxMimetypeBytes = 4096;

struct StyleInfo {
  std::optional<std::string> parent;
  bool has_outline_level = false;
  std::uint8_t outline_level = 0;
  bool quotation = false;
  bool emphasis = false;
  bool code = false;
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

struct StyleSheet {
  NameMap<StyleInfo> paragraph;
  NameMap<StyleInfo> text;
  NameMap<std::unordered_map<std::uint8_t, bool>> lists;

  // The first outline level along the paragraph style's chain (0: none).
  std::optional<std::uint8_t> heading_level(std::string_view name) const;
  bool quotation(std::string_view name) const;
  bool is_code(std::string_view name) const;
  bool is_emphasis(std::string_view name) const;
  bool list_is_ordered(std::string_view name, std::uint8_t level) const;
};

// The whole file into a model; `label` forces every member's encoding.
OdtResult<text::TextModel> read(std::string_view bytes, const std::optional<std::string>& label);
// The package at `path` (a file that starts "PK") as `read` without a label
// reads its bytes, when its content.xml can be read as it inflates; none
// when the whole road must answer (the caller then reads the file's bytes
// and calls `read`).
std::optional<text::TextModel> read_streamed_file(const std::string& path);
// Whether the bytes are a ZIP whose "mimetype" names an OpenDocument text.
bool sniff(std::string_view bytes);
// The same over an archive already open (a file opened by path).
bool sniff_archive(const zip::ZipArchive& archive);

OdtResult<OdtPackage> read_package(std::string_view bytes, const std::optional<std::string>& label);
// The styles of one part added to the sheet; later definitions replace.
// `until_body`: the styles of the content part, which come before its body;
// the body is left to the body reader, which checks the part to its end.
OdtResult<void> read_styles(StyleSheet& sheet, std::string_view text, std::string_view part, bool until_body = false);
// The body's events, then the note bodies in the order the notes ended.
OdtResult<std::vector<text::BlockEvent>> read_body(const OdtPackage& package);
text::TextMeta read_meta(const OdtPackage& package);

// Exposed for tests.
std::optional<std::string> resolve_entity(std::string_view name);
std::pair<std::string, bool> split_href(std::string_view href);

}  // namespace vesko::text_odt
