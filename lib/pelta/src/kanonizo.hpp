#pragma once
// Bringing a parsed document into canonical form: shorthand tables become
// rows of cells (a table of plain text cells one record of them, read by the
// document's readers in place of its rows), homographs and numbered blocks
// get their taxis, autonym entries their onym, and vocabulary aliases their
// canonical terms.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pelta/src/dialektos/model.hpp"
#include "pelta/src/document.hpp"
#include "pelta/src/error.hpp"

namespace vesko::pelta::kanonizo {

// A table is at most this wide (HTML's colspan limit): spans come from the
// document and a wider grid would cost one counter and one padded cell each.
inline constexpr std::uint64_t kMaxTableColumns = 1000;
// Empty cells padding may add to one document, so a few short rows under a
// wide header cannot grow the document without bound.
inline constexpr std::uint64_t kMaxPaddedCells = 10'000'000;

// The roles a table sim's composition gives its rows and cells.
struct TableSims {
  const dialektos::Sim* row = nullptr;
  const dialektos::Sim* header_row = nullptr;
  const dialektos::Sim* cell = nullptr;
  std::optional<std::string> hspan;
  std::optional<std::string> vspan;
};

using Sims = dialektos::SortedMap<dialektos::Sim>;

// Whether the sim is a table sim (a para whose content is rows).
bool is_table_sim(const dialektos::Sim& sim);
Result<TableSims> table_sims(const Sims& sims, std::string_view table_symbol);
std::string describe_block(const Block& block, const Sims& sims);
void normalize_inlines(Inlines& inlines);
Block make_cell(const dialektos::Sim& cell, Inlines inlines);
// (columns, rows) a cell spans, both at least 1.
Result<std::pair<std::uint64_t, std::uint64_t>> cell_spans(const Block& block, const TableSims& roles);
// The columns one row covers; the sum saturates rather than wrap.
Result<std::uint64_t> row_width_step(const Block& row, const TableSims& roles);

// Cells padded so far in one document.
struct PadBudget {
  std::uint64_t used = 0;
};
// One table's rows and cells, always as blocks.
Result<void> canonize_table(ParaBlock& table, const TableSims& roles, const Sims& sims, PadBudget& budget);
Result<void> check_tables(Blocks& blocks, const dialektos::Dialektos& d);

// The four passes, in place; the first violation is the error.
Result<void> check(Document& document, const dialektos::Dialektos& d, std::string_view base_dir);

// The same passes over a document's top-level blocks handed in one at a
// time, in order; `finish` gives the error `check` would give.
class Checker {
 public:
  Checker(const dialektos::Dialektos& d, std::string_view base_dir);
  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;
  // Brings the block into canonical form; false once any violation is met
  // (the block is then not to be used).
  bool take(Block& b);
  // The same for a para whose children come after it one at a time (taken
  // without them, then each child as the para's own walk would meet it).
  bool take_head(Block& head);
  bool take_child(Block& child);
  Result<void> finish();

 private:
  bool take_one(Block& b, bool child);
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vesko::pelta::kanonizo
