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
