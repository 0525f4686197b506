/*
 * Turns a table's compact text record into ordinary para blocks, and gives node kinds their
 * display words. Readers borrow the built rows through grammata_of, which leaves the para as it
 * is, while expand_plain stores them in the para and drops the record.
 */
#include "pelta/src/document.hpp"

#include <algorithm>

namespace vesko::pelta {

// Defaulted here because these types hold vectors of Inline or Block, which are still incomplete
// where the structs are defined.
bool EndoInline::operator==(const EndoInline&) const = default;
bool DiaphaneInline::operator==(const DiaphaneInline&) const = default;
bool AxiomaInline::operator==(const AxiomaInline&) const = default;
bool ParaBlock::operator==(const ParaBlock&) const = default;
bool DiaphaneBlock::operator==(const DiaphaneBlock&) const = default;
bool EnglossisBlock::operator==(const EnglossisBlock&) const = default;
bool AxiomaBlock::operator==(const AxiomaBlock&) const = default;

namespace {

// The initializers are positional and must follow ParaBlock's field order.
Box<ParaBlock> role_para(const PlainTable::Role& role) {
  return Box<ParaBlock>(std::unique_ptr<ParaBlock>(
      new ParaBlock{role.episim_mirrored, role.symbol, {}, {}, {}, {}, std::nullopt, Taxis::none()}));
}

}  // namespace

// With width 3, text "a" and ends {1, 1}, a row ending at 2 gives a cell with paragraph "a", an
// empty cell and one padding cell.
Blocks PlainTable::blocks() const {
  Blocks out;
  out.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    Box<ParaBlock> row = role_para(is_header(r) ? header_row : this->row);
    Blocks& cells = row.get()->grammata;
    cells.reserve(std::max<std::size_t>(width, row_end(r) - row_begin(r)));
    for (std::size_t k = row_begin(r); k < row_end(r); ++k) {
      Box<ParaBlock> c = role_para(cell);
      if (const std::string_view t = cell_text(k); !t.empty()) {
        Inlines one;
        one.emplace_back(TextInline{std::string(t)});
        c.get()->grammata.emplace_back(ParagraphBlock{std::move(one)});
      }
      cells.emplace_back(std::move(c));
    }
    while (cells.size() < width) cells.emplace_back(role_para(cell));
    out.emplace_back(std::move(row));
  }
  return out;
}

// The result refers to p or to made, so both must outlive its use.
const Blocks& grammata_of(const ParaBlock& p, Blocks& made) {
  if (!p.plain) return p.grammata;
  made = p.plain->blocks();
  return made;
}

void expand_plain(ParaBlock& p) {
  if (!p.plain) return;
  p.grammata = p.plain->blocks();
  p.plain.reset();
}

std::string_view kind_word(const Block& b) {
  // Indexed by the variant's position, so the order must match Block::Variant.
  static constexpr std::string_view kWords[] = {"paragraph", "para",    "stichoi", "diaphane", "verbatim",   "englossis",
                                                "enmedia",   "enmedia", "anaphor", "anaphor",  "axioma",     "axioma-ref"};
  return kWords[b.index()];
}

std::string_view kind_word(const Inline& i) {
  static constexpr std::string_view kWords[] = {"",       "endo",      "verbatim", "diaphane", "mono",
                                                "anchor", "milestone", "deixis",   "axioma",   "axioma-ref"};
  return kWords[i.index()];
}

}  // namespace vesko::pelta
