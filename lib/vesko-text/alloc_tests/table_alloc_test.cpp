// This binary counts its own allocations: a table's cells are many, and a
// cell must cost its block alone, not a title and a rare record of its own.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/replaced_new.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::text {
namespace {

struct Shape {
  std::string name;
  std::optional<std::vector<std::string>> header;
  std::optional<std::string> label;  // every cell's own label, when given
  std::string cell;                  // every cell's text
  // A text too long to sit in its block is copied there from the event
  // first: those copies (two a cell) are the reader's, not the table's.
  std::size_t own_text_copies = 0;
};

TEST(TableAllocation, CellsMakeNoAllocationOfTheirOwn) {
  constexpr std::size_t kRows = 500, kColumns = 8;
  const std::vector<std::string> header{"name", "a", "b", "c", "d", "e", "f", "g"};
  const std::vector<Shape> shapes = {
      {"a header labels every cell", header, std::nullopt, "lorem", 0},
      {"cells longer than a block holds in place", header, std::nullopt, "a cell text well past sixteen bytes", 2},
      {"each cell its own label", std::nullopt, std::string("who"), "dolor", 0},
  };
  for (const Shape& s : shapes) {
    ev::Table table;
    table.header = s.header;
    for (std::size_t r = 0; r < kRows; ++r) table.rows.emplace_back(kColumns, Cell{s.cell, s.label});
    Assembler assembler(16 + 3 * kRows + kRows * kColumns);
    const std::size_t before = test::heap::allocations.load();
    assembler.add(std::move(table));
    TextModel m = std::move(assembler).finish();
    const std::size_t made = test::heap::allocations.load() - before;
    // The table's and the model's lists, and a few a row; none a cell.
    EXPECT_LT(made, kRows + s.own_text_copies * kRows * kColumns) << s.name;
    // The cells read as before: their column's name their title, their text their own.
    std::size_t cells = 0;
    for (const TextBlock& b : m.blocks) {
      if (!b.cell) continue;
      ++cells;
      const std::string title = s.label ? *s.label : header[cells % kColumns == 0 ? kColumns - 1 : cells % kColumns - 1];
      ASSERT_TRUE(b.title()) << s.name;
      EXPECT_EQ(std::string(*b.title()), title) << s.name;
      EXPECT_EQ(b.own_text(), s.cell) << s.name;
      EXPECT_EQ(b.text(), s.cell) << s.name;
    }
    EXPECT_EQ(cells, kRows * kColumns) << s.name;
  }
}

}  // namespace
}  // namespace vesko::text
