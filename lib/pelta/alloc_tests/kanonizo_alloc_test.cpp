// This binary counts its own allocations: a table its limits refuse must be
// refused before the cells it asks for are made.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/kanonizo.hpp"
#include "pelta/src/parse.hpp"
#include "pelta/tests/fixtures.hpp"
#include "support/replaced_new.hpp"

namespace vesko::pelta {
namespace {

std::string row_of(std::size_t cells, std::string_view cell) {
  std::string out = "|";
  for (std::size_t k = 0; k < cells; ++k) out.append(cell).append("|");
  return out + "\n";
}

std::string rows_of(std::size_t rows, std::string_view line) {
  std::string out;
  for (std::size_t k = 0; k < rows; ++k) out.append(line);
  return out;
}

struct Hostile {
  std::string name;
  std::string table;  // the lines between `@+` and `+@`
  std::uint64_t padded_before;
  std::string message;
};

TEST(KanonizoAllocation, RefusedTablesMakeNoCellsTheyAskFor) {
  testing::TempDir dir;
  auto velluma = dialektos::resolve(dir.path(), "velluma");
  ASSERT_TRUE(velluma);
  auto roles = kanonizo::table_sims(velluma->sims, "+");
  ASSERT_TRUE(roles);
  // Padding left for 200 rows of 999 empty cells, asked for 300.
  const std::uint64_t room = 200 * 999;
  const std::string padding = "table `+`: padding short rows would add more than 10000000 empty cells";
  const std::vector<Hostile> cases = {
      {"plain road, padding", row_of(1000, "h") + "|-|\n" + rows_of(300, "| x |\n"), kanonizo::kMaxPaddedCells - room,
       padding},
      {"general road, padding", "| @+>(1000)h |\n|-|\n" + rows_of(300, "| x |\n"), kanonizo::kMaxPaddedCells - room,
       padding},
      {"plain road, a wide row under a narrow header", "| a | b |\n|---|---|\n| c | d |\n" + row_of(100'000, "e"), 0,
       "table `+`, row 3: cells exceed the 2 column(s) the header names"},
      {"plain road, a wide header", row_of(100'000, "h") + "|-|\n| a |\n", 0,
       "table `+`, row 1: cells exceed the 1000 column(s) the header names"},
      {"general road, a wide row of plain text", "| @+>(2)a |\n|-|\n\n" + row_of(100'000, "e"), 0,
       "table `+`, row 2: cells exceed the 2 column(s) the header names"},
      {"general road, a wide row of other inlines", "| @+>(2)a |\n|-|\n| @+>(2)b |" + row_of(100'000, "e"), 0,
       "table `+`, row 2: cells exceed the 2 column(s) the header names"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_document("@@@!velluma\n\n@+\n" + c.table + "+@\n", dir.file("doc.pelta"));
    ASSERT_TRUE(parsed);
    auto* doc = std::get_if<Document>(&*parsed);
    ASSERT_NE(doc, nullptr);
    ParaBlock* table = doc->blocks[0].get<ParaBlock>();
    ASSERT_NE(table, nullptr);
    kanonizo::PadBudget budget{c.padded_before};
    const std::size_t before = ::vesko::test::heap::allocations.load();
    auto r = kanonizo::canonize_table(*table, *roles, velluma->sims, budget);
    const std::size_t made = ::vesko::test::heap::allocations.load() - before;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    // The rows the source holds, a few allocations a cell: far fewer than
    // the tens of thousands of cells the table asks for.
    EXPECT_LT(made, 10'000u);
  }
}

}  // namespace
}  // namespace vesko::pelta
