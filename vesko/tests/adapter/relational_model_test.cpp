#include <gtest/gtest.h>

#include "adapter/relational_model.hpp"

namespace vesko {
namespace {

RelationalModel sample() {
  std::vector<std::pair<TableSpec, std::vector<SourceRow>>> tables;
  tables.push_back({TableSpec{std::nullopt, "people", {"name", "age"}, {}},
                    {SourceRow{2, {Value::of_text("ann"), Value::of_int(30)}},
                     SourceRow{3, {Value::of_text("bob"), Value::null()}}}});
  tables.push_back({TableSpec{std::nullopt, "empty", {}, {}}, {}});
  return RelationalModel::from_tables(std::move(tables));
}

TEST(RelationalModel, HandlesAndTree) {
  RelationalModel m = sample();
  const NodeId table = RelationalModel::table_node(0);
  const NodeId row = RelationalModel::row_node(0, 0);
  const NodeId cell = RelationalModel::cell_node(0, 0, 0);
  EXPECT_EQ(table, 17592186044416u);
  EXPECT_EQ(row, 17592186048512u);
  EXPECT_EQ(cell, 17592186048513u);
  EXPECT_EQ(m.children(0), (std::vector<NodeId>{table, RelationalModel::table_node(1)}));
  EXPECT_EQ(m.children(table).size(), 2u);
  EXPECT_EQ(m.parent(cell), row);
  EXPECT_EQ(m.parent(row), table);
  EXPECT_EQ(m.parent(table), NodeId{0});
  EXPECT_FALSE(m.parent(0));
  EXPECT_TRUE(m.name(table).is("people"));
  EXPECT_TRUE(m.name(row).is("2"));
  EXPECT_TRUE(m.name(cell).is("name"));
  EXPECT_FALSE(m.name(0));
  // a row's children are its non-null cells
  const NodeId bob = RelationalModel::row_node(0, 1);
  EXPECT_EQ(m.children(bob).size(), 1u);
  EXPECT_TRUE(m.property(bob, "age")->is_null());
  EXPECT_FALSE(m.property(bob, "missing"));
  EXPECT_TRUE(m.children_named(bob, "age").empty());
  EXPECT_EQ(m.children_named(table, "3"), (std::vector<NodeId>{bob}));
  EXPECT_TRUE(m.children_named(table, "03").empty());
  EXPECT_EQ(m.children_named(0, "empty"), (std::vector<NodeId>{RelationalModel::table_node(1)}));
  EXPECT_EQ(m.default_value(RelationalModel::cell_node(0, 0, 1))->int_value(), 30);
  EXPECT_FALSE(m.default_value(row));
  // handles that name nothing
  for (NodeId bad : {NodeId{5}, RelationalModel::table_node(2), RelationalModel::row_node(0, 2),
                     RelationalModel::cell_node(0, 0, 2), RelationalModel::cell_node(1, 0, 0)}) {
    EXPECT_TRUE(m.children(bad).empty()) << bad;
    EXPECT_FALSE(m.name(bad)) << bad;
    EXPECT_FALSE(m.parent(bad)) << bad;
  }
}

TEST(RelationalModel, MetadataPathsAndReferences) {
  RelationalModel m = sample();
  const NodeId table = RelationalModel::table_node(0);
  const NodeId row = RelationalModel::row_node(0, 0);
  EXPECT_EQ(m.metadata(table, "n-rows")->int_value(), 2);
  EXPECT_EQ(m.metadata(table, "columns")->list().size(), 2u);
  EXPECT_TRUE(m.metadata(table, "loaded")->bool_value());
  EXPECT_EQ(m.metadata(row, "table")->text(), "people");
  EXPECT_EQ(m.metadata(row, "rowid")->int_value(), 2);
  EXPECT_FALSE(m.metadata(0, "n-rows"));
  EXPECT_EQ(m.path(0), "/");
  EXPECT_EQ(m.path(table), "/people");
  EXPECT_EQ(m.path(RelationalModel::cell_node(0, 1, 1)), "/people/3/age");
  EXPECT_TRUE(m.container_label(row).is("people"));
  EXPECT_EQ(m.may_refer_to(row, RelationalModel::row_node(0, 1)), false);
  EXPECT_EQ(m.may_refer_to(RelationalModel::cell_node(0, 0, 0), row), std::nullopt);
  EXPECT_TRUE(m.reference_lacks_target(row, "name"));
  EXPECT_FALSE(m.reference_lacks_target(row, "nope"));
  EXPECT_EQ(m.referrers(row, std::nullopt, "other"), std::vector<NodeId>{});
}

// Every cell comes back as it was stored, whatever mix of kinds, runs of
// counting integers, nulls and long texts a column holds, and a row is named
// by its key cell, or by its rowid when it came without one.
TEST(RelationalModel, CellsComeBackAsStored) {
  const std::string long_text(70000, 'x');
  const std::string mid_text(300, 'y');
  struct Case {
    std::optional<std::int64_t> rowid;
    std::vector<Value> cells;  // k, mix, seq, text
    std::string name;
  };
  std::vector<Value> items{Value::of_int(1)};
  const std::vector<Case> cases{
      {1, {Value::of_text("a"), Value::of_int(5), Value::of_int(1), Value::null()}, "a"},
      {2, {Value::of_int(7), Value::of_text("five"), Value::of_int(2), Value::of_text(long_text)}, "7"},
      {3, {Value::of_float(2.5), Value::null(), Value::of_int(3), Value::of_text("")}, "2.5"},
      {std::nullopt, {Value::null(), Value::of_bool(true), Value::of_int(10), Value::of_text(mid_text)}, ""},
      {9, {Value::of_text("z"), value::share_list(items), Value::null(), Value::of_text("short")}, "z"},
      {4, {}, "4"},
  };
  std::vector<SourceRow> rows;
  for (const Case& c : cases) rows.push_back(SourceRow{c.rowid, c.cells});
  std::vector<std::pair<TableSpec, std::vector<SourceRow>>> tables;
  tables.push_back({TableSpec{0, "t", {"k", "mix", "seq", "text"}, {}}, std::move(rows)});
  RelationalModel m = RelationalModel::from_tables(std::move(tables));
  const std::vector<std::string> columns{"k", "mix", "seq", "text"};
  ASSERT_EQ(m.children(RelationalModel::table_node(0)).size(), cases.size());
  for (std::size_t r = 0; r < cases.size(); ++r) {
    const NodeId row = RelationalModel::row_node(0, r);
    EXPECT_TRUE(m.name(row).is(cases[r].name)) << r;
    EXPECT_EQ(m.path(row), "/t/" + cases[r].name) << r;
    if (cases[r].rowid) {
      EXPECT_EQ(m.metadata(row, "rowid")->int_value(), *cases[r].rowid) << r;
    } else {
      EXPECT_EQ(m.metadata(row, "rowid")->int_value(), static_cast<std::int64_t>(r) + 1) << r;
    }
    std::size_t present = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const Value want = c < cases[r].cells.size() ? cases[r].cells[c] : Value::null();
      const Value got = *m.property(row, columns[c]);
      EXPECT_EQ(got.kind(), want.kind()) << r << " " << c;
      EXPECT_EQ(value::display_text(got), value::display_text(want)) << r << " " << c;
      present += want.is_null() ? 0 : 1;
    }
    EXPECT_EQ(m.children(row).size(), present) << r;
  }
  EXPECT_EQ(m.children_named(RelationalModel::table_node(0), "4"),
            (std::vector<NodeId>{RelationalModel::row_node(0, 5)}));
  EXPECT_EQ(m.children_named(RelationalModel::table_node(0), "2.5"),
            (std::vector<NodeId>{RelationalModel::row_node(0, 2)}));
}

// Long columns read back cell for cell across the store's changes of form:
// a narrow column widened by a late large number, a counting column broken,
// texts repeated and then mostly distinct, past the heap's first blocks.
TEST(RelationalCellStore, LongColumnsReadBackAsStored) {
  constexpr std::size_t kRows = 200000;
  auto cell_of = [](std::size_t c, std::size_t r) -> Value {
    switch (c) {
      case 0: return Value::of_int(r + 1 == kRows ? std::int64_t{1} << 40 : static_cast<std::int64_t>(r % 977) - 400);
      case 1: return Value::of_int(r < 150000 ? static_cast<std::int64_t>(r) + 7 : -static_cast<std::int64_t>(r));
      case 2: return Value::of_text(r < 1000 ? "same" : "t" + std::to_string(r * 7919 % kRows));
      case 3: return r % 5 == 0 ? Value::null() : Value::of_float(static_cast<double>(r) / 3);
      default: return Value::of_text(std::string(r % 300, static_cast<char>('a' + r % 26)));
    }
  };
  relational::CellStore store;
  store.set_width(5);
  for (std::size_t r = 0; r < kRows; ++r) {
    std::vector<Value> cells;
    for (std::size_t c = 0; c < 5; ++c) cells.push_back(cell_of(c, r));
    store.append(r % 3 == 0 ? std::nullopt : std::optional<std::int64_t>(r), cells);
  }
  ASSERT_EQ(store.rows(), kRows);
  for (std::size_t r = 0; r < kRows; ++r) {
    for (std::size_t c = 0; c < 5; ++c) {
      const Value want = cell_of(c, r);
      const Value got = store.cell(r, c);
      ASSERT_EQ(got.kind(), want.kind()) << r << " " << c;
      ASSERT_EQ(value::display_text(got), value::display_text(want)) << r << " " << c;
    }
    ASSERT_EQ(store.rowid(r), r % 3 == 0 ? std::nullopt : std::optional<std::int64_t>(r)) << r;
  }
  store.truncate(10);
  EXPECT_EQ(store.rows(), 10u);
  EXPECT_EQ(store.cell(9, 2).text(), "same");
}

}  // namespace
}  // namespace vesko
