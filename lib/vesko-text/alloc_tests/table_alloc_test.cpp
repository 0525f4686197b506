// This binary counts its own allocations: a table's cells are many, and a
// cell must cost its block alone, not a title and a rare record of its own;
// a treebank's files are many, and a small one must cost its own text; a
// page's text may be one run of megabytes, kept once.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/replaced_new.hpp"
#include "vesko-text/src/conllu.hpp"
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

TEST(TreebankAllocation, SmallFilesHoldTheirOwnText) {
  // Each file read in pieces, as an open file is: the reading of one must
  // not keep a sample's room for each of the others.
  constexpr int kFiles = 300;
  const std::string text = "# text = a b\n1\ta\ta\tX\t_\t_\t0\troot\t_\t_\n2\tb\tb\tX\t_\t_\t1\tdep\t_\t_\n\n";
  std::vector<ConlluInput> inputs;
  for (int k = 0; k < kFiles; ++k) {
    ConlluInput in;
    in.name = "f" + std::to_string(k);
    auto at = std::make_shared<std::size_t>(0);
    in.chunks = [&text, at](char* into, std::size_t room) -> std::expected<std::size_t, std::string> {
      const std::size_t n = std::min(room, text.size() - *at);
      std::memcpy(into, text.data() + *at, n);
      *at += n;
      return n;
    };
    in.size = text.size();
    inputs.push_back(std::move(in));
  }
  test::heap::reset_peak();
  const std::size_t before = test::heap::live.load();
  auto m = from_conllu_documents(inputs, true);
  const std::size_t peak = test::heap::peak.load() - before;
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->token_rows.size(), 2u * kFiles);
  // Some hundreds of bytes a file for its model, its text and its reader.
  EXPECT_LT(peak, std::size_t{kFiles} * 4096 + (std::size_t{1} << 17));
}

TEST(TextAllocation, ALongRunOfWordsIsCollapsedWhereItLies) {
  // A megabyte of short words, as a page of formatting elements left open
  // gives it: collapsing its white space makes no list of the words, and
  // neither it nor the paragraph it becomes holds a second copy.
  std::string words;
  for (int i = 0; words.size() < (std::size_t{1} << 20); ++i) words += i % 7 == 0 ? "ab  \n " : "word ";
  for (const bool spaced : {true, false}) {
    std::string text = spaced ? words : collapse_whitespace(words);
    const std::size_t size = text.size();
    Assembler assembler(4);
    ev::Text event{std::move(text)};
    test::heap::reset_peak();
    const std::size_t before = test::heap::live.load();
    assembler.add(std::move(event));
    const std::size_t peak = test::heap::peak.load() - before;
    TextModel m = std::move(assembler).finish();
    EXPECT_LT(peak, size / 8) << spaced;
    ASSERT_EQ(m.blocks.size(), 2u);
    EXPECT_EQ(m.blocks[1].own_text(), collapse_whitespace(words)) << spaced;
  }
}

}  // namespace
}  // namespace vesko::text
