#pragma once
// Node builders and per-item steps the importers and the canonical-form
// checks share: pieces of a document in the shapes of the built-in dialektoi.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/src/document.hpp"
#include "pelta/src/error.hpp"

namespace vesko::pelta {

// A field block: a ":" para whose lemma is the name and whose content is one
// paragraph holding the value.
Block field_block(std::string name, std::string value);

namespace endo {
// The TEI key rule: trimmed, leading "#" removed, blank runs become "-".
std::string pointer_key(std::string_view word);
// One field block per pair whose value is not empty.
Blocks field_blocks(std::vector<std::pair<std::string, std::string>> pairs);
// An `eidos` monosim ("?%") per word, its parameter the word's key.
Inlines eidos_monosims(std::string_view text);
// Each line without its leading "> " or ">".
std::vector<std::string> strip_quote_markers(std::span<const std::string> lines);
// The tokens of a pointer attribute without their first character; tokens of
// one character are skipped.
std::vector<std::string> pointer_tokens(std::string_view attribute);
// A citation (">[") or reference (">") monosim for one pointer key.
Inline pointer_monosim(std::string key, bool bibliographic, const std::set<std::string, std::less<>>& bibl_ids);

// The name as a one-genos list, ASCII letters lowered ("persName" -> "persname").
Genoses genos_from_name(std::string_view name);
// Appends a "," span holding the trimmed content, even when it is empty.
void push_span(Inlines& out, std::string genos, Inlines content);
// Appends a "said" span led by a prosopon monosim for a non-empty key;
// nothing when the trimmed content is empty.
void push_said(Inlines& out, std::string who, Inlines content);
// Appends a field block unless the value is empty.
void push_field(Blocks& out, std::string_view name, std::string value);
// A "+" table with the caption as lemma and the rows as content.
Block table_block(Inlines caption, Blocks rows);
// Trimmed, each inner run of Unicode white space as one space.
std::string collapse_space(std::string_view text);
std::string escape_ampersands(std::string_view text);
// Each occurrence of the pattern, left to right without overlap, as "-".
std::string replace_with_hyphen(std::string_view text, std::string_view pattern);
// Whether any milestone anywhere in the blocks has exactly this scheme.
bool has_milestone(const Blocks& blocks, std::string_view scheme);

Error tei_unterminated_tag();
Error tei_unterminated(std::string_view element);
Error osis_missing_book_id();
Error usfm_missing_book_code();
}  // namespace endo

namespace docx {
Inline make_monosim(std::string symbol, std::string param);
Blocks field_blocks(std::vector<std::pair<std::string, std::optional<std::string>>> pairs);
Inlines cite_monosims(std::span<const std::string> keys);
// The first of the twelve known paragraph styles among the names.
std::optional<std::string> known_style(std::span<const std::string> names);
std::vector<std::string> custom_xml_parts(std::span<const std::string> part_names);
// Each row's cells' starting columns, from the cells' column spans.
std::vector<std::vector<std::size_t>> cell_start_columns(std::span<const std::vector<std::size_t>> row_spans);
}  // namespace docx

namespace dsl {
struct Sense {
  Blocks blocks;
  std::vector<Sense> subsenses;
};
// ":" blocks numbered from 1 at each level, sub-senses nested inside.
void sense_blocks(std::vector<Sense> senses, Blocks& out);
// Each endo inline replaced by its content, one level deep.
Inlines unwrap_endo(Inlines inlines);
}  // namespace dsl

namespace kanonizo {
// Removes the lines that hold nothing but blank text runs.
void drop_blank_lines(std::vector<Inlines>& lines);
}  // namespace kanonizo

}  // namespace vesko::pelta
