#pragma once
// Word documents (the ZIP package of XML parts) into the text model.
//
// The archive is opened once; every member is inflated once through the ZIP
// module's bounds and decoded by the one rule of the source reader (the
// caller's label, a byte order mark, the member's XML declaration, UTF-8).
// The body, the notes, the bibliography sources and the core properties
// become reader events; `text::assemble_blocks` builds the model.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesko-text/src/text_model.hpp"

namespace vesko::zip {
class ZipArchive;
}

namespace vesko::text_docx {

struct DocxError {
  enum class Kind : std::uint8_t { Member, NotZip, MissingDocument, Xml };
  Kind kind = Kind::Xml;
  std::string name;     // Member: the member; Xml: the part
  std::string message;  // Member, NotZip, Xml: the cause

  std::string display() const;
};

template <class T>
using DocxResult = std::expected<T, DocxError>;

using Relationships = std::unordered_map<std::string, std::string>;

struct Style {
  std::optional<std::string> based_on;
  bool has_outline = false;
  std::uint8_t outline_level = 0;
  bool quote = false;
  // The style's own numbering (`w:numPr`), which its paragraphs inherit.
  std::optional<std::string> num_id;
  std::optional<std::uint8_t> ilvl;
};
using Styles = std::unordered_map<std::string, Style>;

struct Numbering {
  std::unordered_map<std::string, std::string> instances;  // numId -> abstractNumId
  std::unordered_map<std::string, std::string> formats;    // abstractNumId + '\0' + level -> numFmt
};

// Nesting of tables is bounded; deeper tables join the enclosing cell's text.
inline constexpr std::size_t kMaxTableDepth = 64;

// The whole file into a model; `label` forces every member's encoding.
DocxResult<text::TextModel> read(std::string_view bytes, const std::optional<std::string>& label);
// The reader events of the body, the bibliography and the notes.
DocxResult<std::vector<text::BlockEvent>> read_body(std::string_view bytes, const std::optional<std::string>& label);
// The core properties.
DocxResult<text::TextMeta> read_metadata(std::string_view bytes, const std::optional<std::string>& label);

// The parts, each over its decoded text (exposed for tests).
Styles read_styles(std::string_view text);
Numbering read_numbering(std::string_view text);
Relationships read_relationships(std::string_view text);
DocxResult<std::vector<text::BlockEvent>> walk_body(std::string_view text, const Styles& styles,
                                                    const Numbering& numbering, const Relationships& rels);
// Appends each note's events to `out`; with `drain`, hands `out` over (and
// clears it) whenever it holds a batch, as the body's walk does.
DocxResult<void> read_notes(std::string_view text, std::string_view part, std::string_view element,
                            std::uint8_t note_kind, std::vector<text::BlockEvent>& out,
                            const std::function<void(std::vector<text::BlockEvent>&)>& drain = nullptr);
std::vector<text::BlockEvent> read_bibliography(std::string_view text);
text::TextMeta read_core_properties(std::string_view text);


// Field instructions.
std::optional<std::string> parse_index_entry(std::string_view instruction);
struct Citation {
  std::string key;
  std::optional<std::string> locator;
};
std::optional<Citation> parse_citation(std::string_view instruction);
struct LinkTarget {
  std::string target;
  bool internal = false;
};
std::optional<LinkTarget> parse_link_field(std::string_view instruction);

}  // namespace vesko::text_docx
