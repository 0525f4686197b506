#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stdlib/lists.hpp"
#include "support/value_builders.hpp"

namespace vesko {
namespace {

using namespace testing;

std::string shown(const std::vector<Value>& values) {
  std::string out;
  for (const Value& v : values) {
    if (!out.empty()) out += " | ";
    out += value::to_literal(v);
  }
  return out;
}

TEST(ListKernels, LenientReadsFillNulls) {
  const Table t = Tab({Row({I(1), I(2)}), Row({I(3)}), Row({})});
  EXPECT_EQ(shown(*stdlib::row_cells(t, 0, 0, 4)), "1 | 2 | null | null");
  EXPECT_EQ(shown(*stdlib::row_cells(t, 1, 1, 2)), "null");
  EXPECT_TRUE(stdlib::row_cells(t, 0, 3, 3)->empty());
  EXPECT_TRUE(stdlib::row_cells(t, 0, 4, 2)->empty());
  EXPECT_EQ(shown(*stdlib::column_cells(t, 1, 0, 3)), "2 | null | null");
  EXPECT_EQ(shown(stdlib::column_of_rows(t.rows, 0)), "1 | 3 | null");
  EXPECT_TRUE(stdlib::column_of_rows({}, 0).empty());
  // Broken preconditions are internal errors, never a read past the end.
  EXPECT_FALSE(stdlib::row_cells(t, 3, 0, 1));
  EXPECT_FALSE(stdlib::column_cells(t, 0, 1, 4));
  EXPECT_FALSE(arith::column_of_rows_strict(t.rows, 0));
  EXPECT_EQ(shown(*arith::column_of_rows_strict(std::vector<std::vector<Value>>{Row({I(1), I(2)}), Row({I(3), I(4)})}, 1)),
            "2 | 4");
}

TEST(ListKernels, RowsAndColumnsAsRecords) {
  const std::vector<std::string> names = {"a", "b"};
  const std::vector<std::vector<Value>> rows = {Row({I(1), I(2), I(3)}), Row({I(1)})};
  EXPECT_EQ(shown(stdlib::rows_as_records(names, rows)), "%(a = 1; b = 2) | %(a = 1; b = null)");
  EXPECT_EQ(shown(stdlib::rows_as_records({}, rows)), "%() | %()");
  const Value source = R({{"x", L({I(1), I(2), I(3)})}, {"y", T("k")}});
  EXPECT_EQ(shown(*stdlib::columns_as_records(source.record(), 1, 3)), "%(x = 2; y = null) | %(x = 3; y = null)");
  EXPECT_TRUE(stdlib::columns_as_records(source.record(), 2, 2)->empty());
  EXPECT_FALSE(stdlib::columns_as_records(source.record(), 0, 4));
}

TEST(ListKernels, ColumnTypesTakeTheFirstNonNullCell) {
  EXPECT_EQ(value::to_literal(value::column_types(Tab({}))), "@()");
  EXPECT_EQ(value::to_literal(value::column_types(Tab({}, std::vector<std::string>{"a", "b", "c"}))),
            R"(@("text"; "text"; "text"))");
  const Table mixed = Tab({Row({N(), N(), N()}), Row({I(3), N(), L({I(1)})}), Row({T("x"), N(), I(2)})});
  EXPECT_EQ(value::to_literal(value::column_types(mixed)), R"(@("integer"; "text"; "text"))");
}

TEST(ListKernels, LayingOutOneResultRow) {
  const std::vector<std::string> columns = {"name", "value"};
  EXPECT_EQ(shown(value::row_cells_by_name(I(5), columns)), "null | 5");
  EXPECT_EQ(shown(value::row_cells_by_name(R({{"value", I(1)}}), std::vector<std::string>{"value"})), "1");
  EXPECT_EQ(shown(value::row_cells_by_name(R({{"name", I(1)}, {"name", I(2)}}), columns)), "1 | null");
  int calls = 0;
  const auto format = [&calls](const Value& v) {
    ++calls;
    return "<" + value::display_text(v) + ">";
  };
  const auto texts = stdlib::row_texts_by_name(R({{"value", N()}}), columns, format);
  EXPECT_EQ(texts, (std::vector<std::string>{"", "<>"}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(stdlib::row_texts_by_name(T("a"), columns, format), (std::vector<std::string>{"", "<a>"}));
}

TEST(ListKernels, PicksAndWordNgrams) {
  const std::vector<Value> items = {T("a"), T("b"), T("c")};
  EXPECT_EQ(shown(*stdlib::pick_positions(items, std::vector<std::size_t>{2, 0, 2})), R"("c" | "a" | "c")");
  EXPECT_FALSE(stdlib::pick_positions(items, std::vector<std::size_t>{3}));
  const std::vector<std::string_view> words = {"a", "b", "c"};
  EXPECT_EQ(value::to_literal(stdlib::word_ngrams(words, 2)), R"(@("a b"; "b c"))");
  EXPECT_EQ(value::to_literal(stdlib::word_ngrams(words, 3)), R"(@("a b c"))");
  EXPECT_EQ(value::to_literal(stdlib::word_ngrams(words, 1)), R"(@("a"; "b"; "c"))");
  EXPECT_EQ(value::to_literal(stdlib::word_ngrams(words, 4)), "@()");
}

}  // namespace
}  // namespace vesko
