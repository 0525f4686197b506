#pragma once
// What the pieces of the DOCX importer share: the import's state, the
// token operations and the walks that call one another.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "pelta/src/document.hpp"
#include "pelta/src/endo/xml.hpp"
#include "pelta/src/error.hpp"

namespace vesko::pelta::docx {

enum class Role : std::uint8_t {
  ListUnordered, ListOrdered, Body, Heading, Title, Subtitle, Author, Abstract, Quote, Code, Caption,
};

struct ParagraphItem {
  Inlines inlines;
  Blocks blocks;
  Role role = Role::Body;
  std::uint8_t level = 0;
};
using BodyItem = std::variant<Block, ParagraphItem>;

struct Rel {
  std::string target;
  bool external = false;
};
struct NoteRecord {
  std::string symbol;
  std::string onym;
  Blocks blocks;
};
struct Field {
  std::string instruction;
  Inlines result;
};
enum class NoteKind : std::uint8_t { Footnote, Endnote, Comment };
// A kind is marked as loading before its bodies are walked, so that a note
// that refers to a note of its own kind does not read the part again.
enum class NoteState : std::uint8_t { Unread, Loading, Loaded };

struct State {
  // Entry name to part text (XML parts) or nothing (media, checked only).
  std::unordered_map<std::string, std::string> package;
  std::unordered_map<std::string, std::uint8_t> outline_levels;
  std::unordered_map<std::string, std::string> based_on;
  // A style's own numbering (`w:numPr`: numbering id, level), which its
  // paragraphs inherit.
  std::unordered_map<std::string, std::pair<std::optional<std::string>, std::optional<std::uint8_t>>> style_numbering;
  std::unordered_map<std::string, std::string> num_to_abstract;
  std::unordered_map<std::string, std::map<std::uint8_t, std::string>> level_formats;
  std::unordered_map<std::string, Rel> relationships;

  std::vector<NoteRecord> notes;
  std::vector<std::pair<std::string, Block>> citation_entries;
  std::optional<Field> field;
  bool in_result = false;
  bool suppress = false;
  std::array<std::unordered_map<std::string, Blocks>, 3> notes_of;
  std::array<NoteState, 3> note_state{NoteState::Unread, NoteState::Unread, NoteState::Unread};
  std::array<std::unordered_set<std::string>, 3> loading_ids;
  std::array<std::vector<std::pair<std::size_t, std::string>>, 3> pending;  // record index, note id
  std::unordered_map<std::string, std::string> note_onyms;
  unsigned table_depth = 0;
  unsigned inline_depth = 0;

  const std::string* part_text(std::string_view name) const;
  Result<endo::XmlTokens> part_tokens(std::string_view name) const;
};

Error error(std::string_view detail);

// Token operations: attribute names match ASCII case-insensitively (the
// scanner keeps them as written).
std::optional<std::string_view> attr_of(const endo::XmlTokens& toks, std::size_t i, std::string_view name);
// Past the end tag of the element opened at `open` (paired in one pass over
// the list), or "unterminated <name>".
Result<std::size_t> extent(const endo::XmlTokens& toks, std::size_t open);
std::pair<std::string, std::size_t> text_until_close(const endo::XmlTokens& toks, std::size_t i, std::string_view name);
std::string inline_text(const Inlines& inlines);
Inline mono_inline(std::string symbol, std::string param);
Inline endo_inline(std::string symbol, Inlines grammata);
Block sim_paragraph(std::string symbol, Inlines inlines);
Block para(std::string symbol, Blocks grammata);

Blocks build_structure(std::vector<BodyItem> items);
Result<std::pair<std::vector<BodyItem>, std::size_t>> read_blocks(State& st, const endo::XmlTokens& toks,
                                                                  std::size_t i, std::string_view container);
Result<std::size_t> read_inline_content(State& st, const endo::XmlTokens& toks, std::size_t i,
                                        std::string_view container, Inlines& inlines, Blocks& blocks);
Result<std::pair<Block, std::size_t>> read_table(State& st, const endo::XmlTokens& toks, std::size_t i);
Result<void> note_callout(State& st, NoteKind kind, std::optional<std::string_view> id, Inlines& inlines);

// Citations and sources.
void interpret_field(State& st, std::string_view instruction, Inlines result, Inlines& out);
Result<Blocks> read_bibliography_sources(const State& st);
Blocks merge_bibliography(Blocks sources, std::vector<std::pair<std::string, Block>> entries);

}  // namespace vesko::pelta::docx
