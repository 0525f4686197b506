#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stdlib/reshape.hpp"
#include "support/value_builders.hpp"

namespace vesko {
namespace {

using namespace testing;

std::string literal_lines(const stdlib::Reshaped& r) {
  if (!r) return "! " + r.error();
  std::string out;
  for (const Value& v : *r) {
    if (!out.empty()) out += "\n";
    out += value::to_literal(v);
  }
  return out;
}

std::vector<Value> long_records() {
  return {R({{"k", T("a")}, {"c", T("x")}, {"v", I(1)}}), R({{"k", T("a")}, {"c", T("y")}, {"v", I(2)}}),
          R({{"k", T("b")}, {"c", T("x")}, {"v", I(3)}})};
}

TEST(Pivot, RowsAndColumnsInOrderOfFirstAppearance) {
  const std::vector<std::string> none;
  const std::vector<std::string> named = {"k", "c", "v"};
  const std::string wide = "%(k = \"a\"; x = 1; y = 2)\n%(k = \"b\"; x = 3; y = null)";
  EXPECT_EQ(literal_lines(stdlib::pivot(none, long_records())), wide);
  EXPECT_EQ(literal_lines(stdlib::pivot(named, long_records())), wide);
  EXPECT_EQ(literal_lines(stdlib::pivot(none, {})), "");
  // The key is the display text: the number 1 and the text "1" are one row,
  // which keeps the value first seen.
  EXPECT_EQ(literal_lines(stdlib::pivot(none, {R({{"k", I(1)}, {"c", T("x")}, {"v", I(1)}}),
                                              R({{"k", T("1")}, {"c", T("y")}, {"v", I(2)}})})),
            "%(k = 1; x = 1; y = 2)");
}

TEST(Pivot, RefusalsNameTheRecord) {
  const std::vector<std::string> none;
  const std::vector<std::string> two = {"k", "c"};
  const std::vector<std::string> named = {"k", "c", "w"};
  std::vector<Value> twice = long_records();
  twice.push_back(R({{"k", T("a")}, {"c", T("x")}, {"v", I(5)}}));
  EXPECT_EQ(literal_lines(stdlib::pivot(two, long_records())),
            "! pivot takes the row, column and value fields (pivot(row; column; value)), or no operand to read the "
            "first three fields by position");
  EXPECT_EQ(literal_lines(stdlib::pivot(none, std::move(twice))),
            "! pivot: two values for row 'a', column 'x' (1 and 5); aggregate before the pivot");
  EXPECT_EQ(literal_lines(stdlib::pivot(named, long_records())), "! pivot: record 1 has no field 'w'");
  EXPECT_EQ(literal_lines(stdlib::pivot(none, {R({{"k", T("a")}}), I(7)})),
            "! pivot: record 1 has 1 field(s); three are needed (row, column, value)");
  EXPECT_EQ(literal_lines(stdlib::pivot(none, {long_records()[0], I(7)})), "! pivot: value 2 is a number, not a record");
}

TEST(Pivot, ARepeatedCellIsRefusedBeforeALaterRefusal) {
  const std::vector<std::string> none;
  std::vector<Value> repeat_then_number = long_records();
  repeat_then_number.push_back(R({{"k", T("b")}, {"c", T("x")}, {"v", I(9)}}));
  repeat_then_number.push_back(I(7));
  EXPECT_EQ(literal_lines(stdlib::pivot(none, std::move(repeat_then_number))),
            "! pivot: two values for row 'b', column 'x' (3 and 9); aggregate before the pivot");
  std::vector<Value> number_then_repeat = long_records();
  number_then_repeat.push_back(I(7));
  number_then_repeat.push_back(R({{"k", T("b")}, {"c", T("x")}, {"v", I(9)}}));
  EXPECT_EQ(literal_lines(stdlib::pivot(none, std::move(number_then_repeat))),
            "! pivot: value 4 is a number, not a record");
  // Of two repeats the first in stream order is named, whatever its row.
  std::vector<Value> two_repeats = long_records();
  two_repeats.push_back(R({{"k", T("b")}, {"c", T("x")}, {"v", I(8)}}));
  two_repeats.push_back(R({{"k", T("a")}, {"c", T("x")}, {"v", I(9)}}));
  EXPECT_EQ(literal_lines(stdlib::pivot(none, std::move(two_repeats))),
            "! pivot: two values for row 'b', column 'x' (3 and 8); aggregate before the pivot");
}

TEST(Pivot, ManyRowsAndColumnsPlacedByKey) {
  // Rows and columns met in a shuffled order, with null and numeric keys:
  // every cell lands under its own row and column.
  std::vector<Value> cells;
  for (int i = 0; i < 300; ++i) {
    const int row = (i * 7) % 100;
    const int column = i % 3;
    const Value key = row == 0 ? Value::null() : (row % 2 == 0 ? I(row) : T("r" + std::to_string(row)));
    cells.push_back(R({{"k", key}, {"c", column == 2 ? Value::null() : T("c" + std::to_string(column))}, {"v", I(i)}}));
  }
  const stdlib::Reshaped wide = stdlib::pivot({}, cells);
  ASSERT_TRUE(wide);
  ASSERT_EQ(wide->size(), 100u);
  for (const Value& row : *wide) {
    const Record& r = row.record();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1].name, "c0");
    EXPECT_EQ(r[2].name, "c1");
    EXPECT_EQ(r[3].name, "");
    for (std::size_t j = 1; j < 4; ++j) {
      ASSERT_TRUE(r[j].value.is_int());
      const std::int64_t i = r[j].value.int_value();
      const int key = static_cast<int>((i * 7) % 100);
      EXPECT_EQ(value::display_text(r[0].value), key == 0 ? "" : (key % 2 == 0 ? std::to_string(key) : "r" + std::to_string(key)));
      EXPECT_EQ(static_cast<std::size_t>(i % 3) + 1, j);
    }
  }
}

TEST(Melt, LinesAreTheRecordsJson) {
  stdlib::MeltNames names;
  names.ids = {"id", "z"};
  const Value id = T("q\"uote\n\u00e9");
  const std::vector<Value> cells = {I(2), Value::null(), Value::of_float(2.5), T("tab\t"), L({I(3), T("x")}),
                                    R({{"deep", I(1)}})};
  for (const Value& cell : cells) {
    const Value* ids[] = {&id, nullptr};
    std::string line;
    stdlib::write_melt_line(names, ids, "a\"b", cell, line);
    const Value record = R({{"id", id}, {"z", Value::null()}, {"name", T("a\"b")}, {"value", cell}});
    EXPECT_EQ(line, value::to_json(record));
  }
}

TEST(Melt, IdsThenNameThenValue) {
  stdlib::MeltNames names;
  names.ids = {"id", "z"};
  EXPECT_EQ(literal_lines(stdlib::melt(names, {R({{"a", I(2)}, {"id", I(1)}, {"b", L({I(3)})}})})),
            "%(id = 1; z = null; name = \"a\"; value = 2)\n%(id = 1; z = null; name = \"b\"; value = @(3))");
  names.ids.clear();
  names.name = "k";
  names.value = "w";
  EXPECT_EQ(literal_lines(stdlib::melt(names, {R({{"a", I(2)}}), R({})})), "%(k = \"a\"; w = 2)");
  EXPECT_EQ(literal_lines(stdlib::melt(names, {R({}), T("t")})), "! melt: value 2 is text, not a record");
}

TEST(Mtld, PassesAndNulls) {
  const Value repeated = stdlib::mtld(std::vector<Value>{T("a"), T("a"), T("a"), T("a")}, 0.72);
  ASSERT_TRUE(repeated.is_float());
  EXPECT_DOUBLE_EQ(repeated.float_value(), 2.0);
  // Forward: a factor at the fourth token; backward the same: 4 / 1.
  const Value alternating = stdlib::mtld(std::vector<Value>{T("a"), T("b"), T("a"), T("b")}, 0.5);
  ASSERT_TRUE(alternating.is_float());
  EXPECT_DOUBLE_EQ(alternating.float_value(), 4.0);
  // A partial factor: forward a, b, c, c ends at 3/4 with (1 - 0.75) /
  // (1 - 0.72) of a factor, 4.48 tokens per factor; backward c, c makes a
  // whole factor and b, a adds none, 4 per factor.
  const Value partial = stdlib::mtld(std::vector<Value>{T("a"), T("b"), T("c"), T("c")}, 0.72);
  ASSERT_TRUE(partial.is_float());
  EXPECT_NEAR(partial.float_value(), 4.24, 1e-12);
  // Every token new: no pass completes a factor.
  EXPECT_TRUE(stdlib::mtld(std::vector<Value>{T("a"), T("b"), T("c")}, 0.72).is_null());
  EXPECT_TRUE(stdlib::mtld(std::vector<Value>{}, 0.72).is_null());
}

TEST(Join, DisplayTextsWithTheSeparator) {
  EXPECT_EQ(stdlib::join_texts(std::vector<Value>{I(1), T("x"), Value::null()}, ", "), "1, x, ");
  EXPECT_EQ(stdlib::join_texts(std::vector<Value>{}, ", "), "");
}

TEST(Skipgrams, LexicographicAndCountedAlike) {
  const std::vector<Value> abc = {T("a"), T("b"), T("c")};
  std::string grams;
  for (const Value& g : stdlib::skipgrams(abc, 2, 1)) grams += value::to_literal(g);
  EXPECT_EQ(grams, "@(\"a\"; \"b\")@(\"a\"; \"c\")@(\"b\"; \"c\")");
  EXPECT_TRUE(stdlib::skipgrams(std::vector<Value>{T("a"), T("b")}, 3, 0).empty());
  // The count agrees with what is built, near the end of the stream too.
  std::vector<Value> stream;
  for (int i = 0; i < 12; ++i) stream.push_back(I(i));
  for (std::size_t n = 1; n <= 13; ++n) {
    for (std::size_t k = 0; k <= 14; ++k) {
      EXPECT_EQ(stdlib::skipgram_count(stream.size(), n, k, 1'000'000), stdlib::skipgrams(stream, n, k).size())
          << n << " " << k;
    }
  }
  EXPECT_EQ(stdlib::skipgram_count(100'000, 2, 100'000'000, 10'000'000), 10'000'001u);
  EXPECT_EQ(stdlib::skipgram_count(1'000'000, 40, 1'000'000, 10'000'000), 10'000'001u);
}

}  // namespace
}  // namespace vesko
