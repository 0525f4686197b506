/*
 * Builds in-memory tables and checks that their contents read back unchanged, through the node
 * tree of RelationalModel and directly through relational::CellStore. The model tests pass rows to
 * from_tables and then reach them by handles computed from table, row and column positions, with
 * node 0 as the root. The long store tests keep no copy of their data: long_cell and long_rowid
 * compute what belongs at a position, append_long_rows writes it, and expect_long_rows computes it
 * again to compare. Those two functions must therefore depend on nothing but their arguments, and
 * a store gets its width before the first append.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>

#include "adapter/relational_model.hpp"

namespace vesko {
namespace {

// Row 0 carries rowid 2 and row 1 rowid 3, so a mix-up of position and rowid shows up as a wrong
// name. The nullopt at the front of each TableSpec means that no column is the key, which is why
// these rows are named "2" and "3".
RelationalModel sample() {
  std::vector<std::pair<TableSpec, std::vector<SourceRow>>> tables;
  tables.push_back({TableSpec{std::nullopt, "people", {"name", "age"}, {}},
                    {SourceRow{2, {Value::of_text("ann"), Value::of_int(30)}},
                     SourceRow{3, {Value::of_text("bob"), Value::null()}}}});
  // A table without columns or rows is still a child of the root, yet a cell handle inside it
  // names nothing.
  tables.push_back({TableSpec{std::nullopt, "empty", {}, {}}, {}});
  return RelationalModel::from_tables(std::move(tables));
}

TEST(RelationalModel, HandlesAndTree) {
  RelationalModel m = sample();
  // The handle functions are static and do plain arithmetic, so they also give numbers for places
  // the model does not have.
  const NodeId table = RelationalModel::table_node(0);
  const NodeId row = RelationalModel::row_node(0, 0);
  const NodeId cell = RelationalModel::cell_node(0, 0, 0);
  // The exact numbers pin the layout of a handle: table 0 is 2 to the power 44, its row 0 adds
  // 4096, and that row's cell 0 adds 1. Zero is left free for the root.
  EXPECT_EQ(table, 17592186044416u);
  EXPECT_EQ(row, 17592186048512u);
  EXPECT_EQ(cell, 17592186048513u);
  EXPECT_EQ(m.children(0), (std::vector<NodeId>{table, RelationalModel::table_node(1)}));
  EXPECT_EQ(m.children(table).size(), 2u);
  // Climbing from a cell passes its row and its table, then node 0, whose own parent is an empty
  // optional and not 0.
  EXPECT_EQ(m.parent(cell), row);
  EXPECT_EQ(m.parent(row), table);
  EXPECT_EQ(m.parent(table), NodeId{0});
  EXPECT_FALSE(m.parent(0));
  EXPECT_TRUE(m.name(table).is("people"));
  EXPECT_TRUE(m.name(row).is("2"));
  EXPECT_TRUE(m.name(cell).is("name"));
  EXPECT_FALSE(m.name(0));
  // a row's children are every cell of its columns, a NULL one too
  const NodeId bob = RelationalModel::row_node(0, 1);
  EXPECT_EQ(m.children(bob), (std::vector<NodeId>{RelationalModel::cell_node(0, 1, 0), RelationalModel::cell_node(0, 1, 1)}));
  // The result has two levels: a NULL cell gives a present optional holding a null value, while an
  // unknown column gives an empty optional.
  EXPECT_TRUE(m.property(bob, "age")->is_null());
  EXPECT_FALSE(m.property(bob, "missing"));
  EXPECT_EQ(m.children_named(bob, "age"), (std::vector<NodeId>{RelationalModel::cell_node(0, 1, 1)}));
  EXPECT_TRUE(m.default_value(RelationalModel::cell_node(0, 1, 1))->is_null());
  EXPECT_EQ(m.children_named(table, "3"), (std::vector<NodeId>{bob}));
  // Row names are matched as text, so "03" does not find the row with rowid 3.
  EXPECT_TRUE(m.children_named(table, "03").empty());
  EXPECT_EQ(m.children_named(0, "empty"), (std::vector<NodeId>{RelationalModel::table_node(1)}));
  EXPECT_EQ(m.default_value(RelationalModel::cell_node(0, 0, 1))->int_value(), 30);
  EXPECT_FALSE(m.default_value(row));
  // handles that name nothing
  for (NodeId bad : {NodeId{5}, RelationalModel::table_node(2), RelationalModel::row_node(0, 2),
                     RelationalModel::cell_node(0, 0, 2), RelationalModel::cell_node(1, 0, 0)}) {
    // The handles tried are a small number below any table, a table, row and column one past the
    // end, and a cell in the table without rows. All must give empty answers instead of reading
    // out of range.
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
  // The root has no row count, so the key that works on a table gives an empty optional here.
  EXPECT_FALSE(m.metadata(0, "n-rows"));
  EXPECT_EQ(m.path(0), "/");
  EXPECT_EQ(m.path(table), "/people");
  EXPECT_EQ(m.path(RelationalModel::cell_node(0, 1, 1)), "/people/3/age");
  EXPECT_TRUE(m.container_label(row).is("people"));
  // A definite "no" and "cannot tell" are different answers: a row gives false, a cell gives
  // nullopt. A caller that tests the optional as a boolean would mix them up.
  EXPECT_EQ(m.may_refer_to(row, RelationalModel::row_node(0, 1)), false);
  EXPECT_EQ(m.may_refer_to(RelationalModel::cell_node(0, 0, 0), row), std::nullopt);
  // The column "name" exists but leads to no target, so the answer is true. For a column that does
  // not exist there is no reference to speak of, and the answer is false.
  EXPECT_TRUE(m.reference_lacks_target(row, "name"));
  EXPECT_FALSE(m.reference_lacks_target(row, "nope"));
  EXPECT_EQ(m.referrers(row, std::nullopt, "other"), std::vector<NodeId>{});
}

// Every cell comes back as it was stored, whatever mix of kinds, runs of
// counting integers, nulls and long texts a column holds, and a row is named
// by its key cell, or by its rowid when it came without one.
TEST(RelationalModel, CellsComeBackAsStored) {
  // The lengths 70000 and 300 no longer fit in two bytes and in one byte, so texts of clearly
  // different size classes share a column with "short" and "".
  const std::string long_text(70000, 'x');
  const std::string mid_text(300, 'y');
  struct Case {
    std::optional<std::int64_t> rowid;
    std::vector<Value> cells;  // k, mix, seq, text
    std::string name;
  };
  std::vector<Value> items{Value::of_int(1)};
  // The fourth row has a NULL key and no rowid: its name is the empty text and its rowid falls
  // back to position plus one, 3 + 1 = 4. The last row has no cells at all, so it is named by its
  // rowid, "4".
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
  // The leading 0 makes column "k" the key, so a row takes its name from the display text of that
  // cell, such as "2.5" for a float.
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
    for (std::size_t c = 0; c < columns.size(); ++c) {
      // A row shorter than the column list reads as NULL beyond its last cell.
      const Value want = c < cases[r].cells.size() ? cases[r].cells[c] : Value::null();
      const Value got = *m.property(row, columns[c]);
      // Kind and display text are compared together, since the text alone could not tell the
      // integer 7 from the text "7".
      EXPECT_EQ(got.kind(), want.kind()) << r << " " << c;
      EXPECT_EQ(value::display_text(got), value::display_text(want)) << r << " " << c;
    }
    // a NULL or missing cell is a field of its column all the same
    EXPECT_EQ(m.children(row).size(), columns.size()) << r;
  }
  // Two rows report rowid 4 here, the one at position 3 by fallback and the one at position 5 by
  // its own number. The lookup goes by name, so it finds position 5 alone.
  EXPECT_EQ(m.children_named(RelationalModel::table_node(0), "4"),
            (std::vector<NodeId>{RelationalModel::row_node(0, 5)}));
  EXPECT_EQ(m.children_named(RelationalModel::table_node(0), "2.5"),
            (std::vector<NodeId>{RelationalModel::row_node(0, 2)}));
}

// Long columns read back cell for cell across the store's changes of form:
// a narrow column widened by a late large number, a counting column broken,
// texts repeated and then mostly distinct, past the heap's first blocks;
// nulls among numbers and texts, a column of nulls that starts counting, and
// integers that widen step by step past 1, 2 and 4 bytes.
constexpr std::size_t kLongRows = 200000;
// Must match long_cell, whose cases 0 to 6 and default make eight columns.
constexpr std::size_t kLongColumns = 8;

Value long_cell(std::size_t c, std::size_t r) {
  const auto i = static_cast<std::int64_t>(r);
  switch (c) {
    // Values run from -400 to 576 until the row at kLongRows - 1, which holds 2 to the power 40. A
    // test that appends fewer rows never meets the large value.
    case 0: return Value::of_int(r + 1 == kLongRows ? std::int64_t{1} << 40 : i % 977 - 400);
    // Row 149999 holds 150006 and row 150000 holds -150000, which ends the run of counting
    // integers.
    case 1: return Value::of_int(r < 150000 ? i + 7 : -i);
    // 7919 shares no factor with 200000, so rows from 1000 on get distinct texts; row 1000 gives
    // "t119000".
    case 2: return Value::of_text(r < 1000 ? "same" : "t" + std::to_string(r * 7919 % kLongRows));
    case 3: return r % 5 == 0 ? Value::null() : Value::of_float(static_cast<double>(r) / 3);
    // The length cycles from 0 to 299, so rows 0, 300, 600 and so on hold an empty text, which
    // must not come back as NULL.
    case 4: return Value::of_text(std::string(r % 300, static_cast<char>('a' + r % 26)));
    // Two rows in ten hold something: row 3 gives the integer -3 and row 57 the text "v7". The
    // rest are NULL.
    case 5: return r % 10 == 3 ? Value::of_int(-i) : r % 10 == 7 ? Value::of_text("v" + std::to_string(r % 50)) : Value::null();
    // Squares with alternating sign: row 2 gives 4, row 3 gives -9, and row 199999 gives
    // -39999600001, beyond the range of 32 bits.
    case 6: return r % 7 == 0 ? Value::null() : Value::of_int(i * i * (r % 2 == 0 ? 1 : -1));
    // The first number appears at row 100000. From there on one row in 64 is NULL, the first of
    // them row 100037.
    default: return r < 100000 || r % 64 == 5 ? Value::null() : Value::of_int(i);
  }
}

// Rows 0, 3, 6 and so on have no rowid, and the store must report them as missing; unlike the
// model, it puts no position-based number in their place.
std::optional<std::int64_t> long_rowid(std::size_t r) {
  return r % 3 == 0 ? std::nullopt : std::optional<std::int64_t>(r);
}

// Covers rows from "from" up to but not including "to". The contents depend on the row number, so
// "from" has to equal the number of rows already in the store.
void append_long_rows(relational::CellStore& store, std::size_t from, std::size_t to) {
  for (std::size_t r = from; r < to; ++r) {
    std::vector<Value> cells;
    for (std::size_t c = 0; c < kLongColumns; ++c) cells.push_back(long_cell(c, r));
    store.append(long_rowid(r), cells);
  }
}

// Reads from row 0, so rows that were there before a cut or an append are checked again. A failing
// ASSERT leaves this helper but not the test that called it.
void expect_long_rows(const relational::CellStore& store, std::size_t rows) {
  ASSERT_EQ(store.rows(), rows);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < kLongColumns; ++c) {
      const Value want = long_cell(c, r);
      const Value got = store.cell(r, c);
      ASSERT_EQ(got.kind(), want.kind()) << r << " " << c;
      ASSERT_EQ(store.is_null(r, c), want.is_null()) << r << " " << c;
      ASSERT_EQ(value::display_text(got), value::display_text(want)) << r << " " << c;
    }
    ASSERT_EQ(store.rowid(r), long_rowid(r)) << r;
  }
}

TEST(RelationalCellStore, LongColumnsReadBackAsStored) {
  relational::CellStore store;
  store.set_width(kLongColumns);
  append_long_rows(store, 0, kLongRows);
  expect_long_rows(store, kLongRows);
  store.truncate(10);
  EXPECT_EQ(store.rows(), 10u);
  EXPECT_EQ(store.cell(9, 2).text(), "same");
}

// What a store holds follows its cells' text: a column of nulls among a few
// numbers costs bits a cell, a column of digits a byte.
TEST(RelationalCellStore, NarrowAndNullCellsTakeLittle) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator is not the heap counted here";
#endif
  constexpr std::size_t kRows = 100000, kColumns = 30;
  struct Case {
    const char* name;
    double bytes_a_cell;
    std::function<Value(std::size_t, std::size_t)> cell;
  };
  const Case cases[] = {
      {"nine nulls in ten", 0.6,
       [](std::size_t r, std::size_t c) {
         // Exactly three of the 30 cells in a row pass this test, because c runs through 30
         // consecutive numbers; in row 0 they are columns 0, 10 and 20.
         return (r * 31 + c) % 10 == 0 ? Value::of_int(static_cast<std::int64_t>((r + c) % 1000)) : Value::null();
       }},
      {"digits", 1.2, [](std::size_t r, std::size_t c) { return Value::of_int(static_cast<std::int64_t>((r + c) % 10)); }},
  };
  // Large blocks that malloc maps directly are counted in hblkhd and not in uordblks, so both are
  // needed to see the whole heap in use.
  const auto held = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  for (const Case& k : cases) {
    // Taken before the store exists and compared while it is still alive, so the difference covers
    // everything the store holds, its rowids included.
    const std::size_t before = held();
    relational::CellStore store;
    store.set_width(kColumns);
    std::vector<Value> cells(kColumns);
    for (std::size_t r = 0; r < kRows; ++r) {
      for (std::size_t c = 0; c < kColumns; ++c) cells[c] = k.cell(r, c);
      store.append(static_cast<std::int64_t>(r + 1), cells);
    }
    const std::size_t added = held() - before;
    // With 3,000,000 cells the limits come to 1.8 million bytes for the sparse case and 3.6
    // million for the digits.
    EXPECT_LE(static_cast<double>(added), k.bytes_a_cell * kRows * kColumns) << k.name;
  }
}

// A store cut back (a failed read) takes the same rows again: cut inside a
// word of null bits, at a word's end, and back to a column's nulls alone.
TEST(RelationalCellStore, CutColumnsTakeRowsAgain) {
  // A cut at 100005 leaves five integers in the last column, rows 100000 to 100004, and one at
  // 150001 keeps a single row past the break in column 1. Smaller cuts leave the last column with
  // nulls alone.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{128},
                                std::size_t{100005}, std::size_t{150001}}) {
    SCOPED_TRACE(cut);
    relational::CellStore store;
    store.set_width(kLongColumns);
    append_long_rows(store, 0, 160000);
    store.truncate(cut);
    expect_long_rows(store, cut);
    // Refilling starts at the cut and runs past the first fill of 160000 rows, so the store must
    // both overwrite its old ground and grow beyond it.
    append_long_rows(store, cut, 170000);
    expect_long_rows(store, 170000);
  }
}

}  // namespace
}  // namespace vesko
