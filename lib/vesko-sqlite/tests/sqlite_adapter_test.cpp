// The SQLite adapter's parts over databases the tests write themselves
// through a separate read-write connection.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "vesko-sqlite/src/sqlite_adapter.hpp"

namespace vesko::sqlite {
namespace {

// Gives each test a directory of its own for the databases it writes. Members are built in SetUp
// rather than the constructor, and connections a test opens are locals of its body, so they are
// closed before TearDown deletes the files under them.
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once apart, and the test name keeps the
    // tests of one process apart, so a name such as "t.db" may be reused between tests.
    dir_ = std::filesystem::temp_directory_path() /
           ("vesko-sqlite-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Builds a database from a script and returns its path. The writing connection is closed before
  // the return, so the read-only connection a test opens next finds the finished file and no lock.
  // Failures are recorded with EXPECT, since ASSERT can't be used in a function that returns a
  // value; the path comes back even then.
  std::string write_db(const std::string& name, const std::string& sql) {
    const std::string path = (dir_ / name).string();
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    // One call runs all the statements of the script in turn and stops at the first that fails.
    // Only a failure fills err, with memory SQLite allocated, which is why it goes back through
    // sqlite3_free; on success it stays null and freeing it does nothing.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
    return path;
  }

  std::filesystem::path dir_;
};

// A value that reads as a number is bound twice, first as the number and then as its text, because
// a column may hold either form.
TEST(SqliteBinds, EveryValueMatchesAsNumberAndText) {
  using K = Bind::Kind;
  struct Case {
    std::vector<Value> values;
    std::vector<Bind> binds;
  };
  // "007" yields the integer 7 and the text "007": a numeric column stores 7, a text column keeps
  // the zeros. Twenty nines exceed the 64-bit integer range (about 9.22e18), so the number becomes
  // the real 1e20. "inf" is bound as text only, a bool as an integer only, and nulls bind nothing,
  // so a list of nulls gives an empty result.
  const std::vector<Case> cases = {
      {{Value::of_int(7), Value::of_text("x")}, {{K::Int, 7, 0, {}}, {K::Text, 0, 0, "7"}, {K::Text, 0, 0, "x"}}},
      {{Value::of_text("2.5")}, {{K::Real, 0, 2.5, {}}, {K::Text, 0, 0, "2.5"}}},
      {{Value::of_text("+5")}, {{K::Int, 5, 0, {}}, {K::Text, 0, 0, "+5"}}},
      {{Value::of_text("007")}, {{K::Int, 7, 0, {}}, {K::Text, 0, 0, "007"}}},
      {{Value::of_int(-4)}, {{K::Int, -4, 0, {}}, {K::Text, 0, 0, "-4"}}},
      {{Value::of_bool(true)}, {{K::Int, 1, 0, {}}}},
      {{Value::of_text("99999999999999999999")}, {{K::Real, 0, 1e20, {}}, {K::Text, 0, 0, "99999999999999999999"}}},
      {{Value::of_text("inf")}, {{K::Text, 0, 0, "inf"}}},
      {{Value::null(), Value::null()}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(bind_list(c.values), c.binds) << c.values.size();
}

TEST_F(SqliteTest, CatalogueTablesViewsKeysAndReferences) {
  // The doubled quotes are SQL's escape, so that table's real name is odd "name". The customer
  // column references customers without naming a column, which is expected below as an empty
  // target column.
  const std::string path = write_db("shop.db", R"(
    CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT);
    CREATE TABLE "odd ""name"""(a, b, PRIMARY KEY(a, b));
    CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INTEGER REFERENCES customers,
                        item TEXT, FOREIGN KEY(item) REFERENCES items(code));
    CREATE TABLE items(code TEXT PRIMARY KEY, parent TEXT REFERENCES items(code)) WITHOUT ROWID;
    CREATE TABLE pairs(x, y, FOREIGN KEY(x, y) REFERENCES "odd ""name"""(a, b));
    CREATE TABLE sqlite1x(v);
    CREATE VIEW names AS SELECT name FROM customers;
    CREATE VIEW both_cols AS SELECT id, name FROM customers;
  )");
  auto db = Connection::open_readonly(path);
  ASSERT_TRUE(db);
  // A pair's left side is either table.column or a bare column that applies wherever it occurs:
  // "name" adds a reference to customers and to both_cols. A declared foreign key wins over a
  // pair, so "customer" and "pairs.y" leave no trace in the expected references.
  const RefPairs refs = {{"orders.id", "ignored"}, {"name", "names"}, {"customer", "elsewhere"}, {"pairs.y", "items"}};
  auto specs = read_catalogue(**db, refs);
  ASSERT_TRUE(specs) << specs.error().display();
  // (name, columns, key column, references as target/column/target column)
  struct Want {
    std::string name;
    std::vector<std::string> columns;
    std::optional<std::size_t> key;
    std::vector<std::tuple<std::string, std::size_t, std::string>> refs;
  };
  // A primary key over two columns gives no key column, as in odd "name", while a view of a single
  // column is keyed by it. References compare in order: declared keys first, the one declared
  // later leading, then those from pairs, hence items, customers, ignored for orders.
  const std::vector<Want> want = {
      {"both_cols", {"id", "name"}, std::nullopt, {{"names", 1, ""}}},
      {"customers", {"id", "name"}, 0, {{"names", 1, ""}}},
      {"items", {"code", "parent"}, 0, {{"items", 1, "code"}}},
      {"names", {"name"}, 0, {}},  // the pair targeting the view itself from its key adds nothing
      {"odd \"name\"", {"a", "b"}, std::nullopt, {}},
      {"orders", {"id", "customer", "item"}, 0, {{"items", 2, "code"}, {"customers", 1, ""}, {"ignored", 0, ""}}},
      {"pairs", {"x", "y"}, std::nullopt, {{"odd \"name\"", 0, "a"}, {"odd \"name\"", 1, "b"}}},
  };
  // Must stop the test on a mismatch, as the loop indexes both lists by the same i.
  ASSERT_EQ(specs->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const TableSpec& s = (*specs)[i];
    EXPECT_EQ(s.name, want[i].name);
    EXPECT_EQ(s.columns, want[i].columns) << s.name;
    EXPECT_EQ(s.key_column, want[i].key) << s.name;
    std::vector<std::tuple<std::string, std::size_t, std::string>> got;
    for (const TableRef& r : s.references) got.emplace_back(r.target_table, r.column, r.target_column);
    EXPECT_EQ(got, want[i].refs) << s.name;
  }
}

TEST_F(SqliteTest, PlannerReadsOnlyTheStatistics) {
  // ANALYZE is run for the sqlite_stat1 table it creates, which a plain CREATE TABLE may not make;
  // its rows are then replaced by chosen figures. The table holds one real row, so an estimate of
  // 1000 can come from the statistics alone. In '1000 50' the first number is the row count and
  // the second the average rows per value of the index's first column.
  const std::string path = write_db("stats.db", R"(
    CREATE TABLE t(a, b, c, d);
    CREATE INDEX ia ON t(a);
    CREATE INDEX ib ON t(b);
    CREATE INDEX icd ON t(c, d);
    CREATE TABLE bare(x);
    INSERT INTO t VALUES (1, 2, 3, 4);
    ANALYZE;
    DELETE FROM sqlite_stat1;
    INSERT INTO sqlite_stat1 VALUES ('t', NULL, '1000'), ('t', 'ia', '1000 50'), ('t', 'ib', '1000 8'),
                                    ('t', 'icd', '1000 2000 1');
  )");
  auto db = Connection::open_readonly(path);
  ASSERT_TRUE(db);
  auto specs = read_catalogue(**db, {});
  ASSERT_TRUE(specs);
  // Specs come in name order, so "bare" is at 0 and "t" at 1.
  const TableSpec& t = (*specs)[1];
  ASSERT_EQ(t.name, "t");
  struct Case {
    std::vector<std::size_t> columns;
    std::uint64_t low, high;
  };
  // Without conditions the count is exact, 1000 to 1000. Any condition drops the low end to 0, and
  // the high end is the smallest figure among the conditions: columns a and b give min(50, 8) = 8.
  // For c the figure 2000 is cut to 1000.
  const std::vector<Case> cases = {
      {{}, 1000, 1000},     {{0}, 0, 50}, {{1}, 0, 8}, {{0, 1}, 0, 8},
      {{3}, 0, 1000},  // d leads no index
      {{2}, 0, 1000},  // a per-key figure past the row count is capped
  };
  for (const Case& c : cases) {
    std::vector<RelCondition> conds;
    // The same text serves every column, as the expected bounds depend on which columns are
    // compared and not on the value.
    for (std::size_t col : c.columns) conds.push_back(RelCondition{col, Value::of_text("anything")});
    auto e = estimate_rows(**db, t, conds);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->nodes.low, c.low) << c.columns.size();
    EXPECT_EQ(e->nodes.high, c.high) << c.columns.size();
    EXPECT_EQ(e->latency, Estimate::Latency::Local);
    EXPECT_EQ(e->confidence, Estimate::Confidence::Guess);
  }
  // A table without statistics, and a database never analysed, are unknown.
  EXPECT_FALSE(estimate_rows(**db, (*specs)[0], {}));
  const std::string plain = write_db("plain.db", "CREATE TABLE t(a);");
  auto db2 = Connection::open_readonly(plain);
  ASSERT_TRUE(db2);
  EXPECT_FALSE(estimate_rows(**db2, TableSpec{std::nullopt, "t", {"a"}, {}}, {}));
}

TEST_F(SqliteTest, OpeningFailuresNameTheCause) {
  const std::string missing = (dir_ / "missing.db").string();
  auto none = SqliteAdapter::open(missing);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().display().starts_with("sqlite: "));
  EXPECT_FALSE(std::filesystem::exists(missing));  // never created
  const std::string junk = (dir_ / "junk.db").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened below.
  std::ofstream(junk) << std::string(4096, 'x');
  auto bad = SqliteAdapter::open(junk);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "sqlite: file is not a database");
  // The explicit length keeps the NUL inside the string; built from the literal alone it would end
  // after "a".
  EXPECT_FALSE(SqliteAdapter::open(std::string("a\0b", 3)));
  EXPECT_FALSE(SqliteAdapter::open("file:" + junk + "?mode=rwc"));  // no URI names
}

// The box the database is opened into walks it as a tree: it must say so, and
// the walk must meet every node once under its own parent, also after a
// keyed read stored some rows before the table was read whole.
TEST_F(SqliteTest, TheBoxedDatabaseIsATree) {
  const std::string path = write_db("tree.db", R"(
    CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT, n INTEGER);
    INSERT INTO t VALUES (1, 'a', 5), (2, NULL, 6), (3, 'c', NULL);
    CREATE TABLE u(x);
    INSERT INTO u VALUES ('p'), ('p');
  )");
  auto opened = SqliteAdapter::open(path);
  ASSERT_TRUE(opened) << opened.error().display();
  // The adapter is moved into the box, so opened must not be used past this line.
  const BoxedAdapter box = SharedAdapter<SqliteAdapter>::make(std::move(*opened)).box();
  EXPECT_TRUE(box.forms_tree());
  ASSERT_EQ(box.children_named(RelationalModel::table_node(0), "2").size(), 1u);  // a keyed read first
  std::vector<NodeId> met;
  // Walks from the root, node 0, with an explicit stack. The root itself is never put in met, so
  // the count below covers tables, rows and cells only.
  std::vector<NodeId> todo{0};
  while (!todo.empty()) {
    const NodeId node = todo.back();
    todo.pop_back();
    for (NodeId child : box.children(node)) {
      EXPECT_EQ(box.parent(child), node);
      met.push_back(child);
      todo.push_back(child);
    }
  }
  // Tables 2, rows 3 + 2, cells 9 + 2: a NULL is a cell of its column too.
  EXPECT_EQ(met.size(), 18u);
  // Sorting brings equal ids together, so one pass over neighbours finds any node met twice. The
  // two equal rows of u must still be separate nodes.
  std::sort(met.begin(), met.end());
  EXPECT_EQ(std::adjacent_find(met.begin(), met.end()), met.end());
}

// Each cell answers its column's affinity by SQLite's rules over the
// declared type; a row or a table answers none.
TEST_F(SqliteTest, CellsAnswerTheirColumnsAffinity) {
  // SQLite looks for substrings in a fixed order, INT first: CHARINT is therefore INTEGER despite
  // CHAR, and FLOATING POINT is INTEGER through the end of "POINT". A column without a type has
  // BLOB affinity, and DECIMAL(5), matching no rule, falls to NUMERIC.
  const std::string path = write_db("aff.db", R"(
    CREATE TABLE t(a INT, b VARCHAR(9), c, d BLOB, e DOUBLE PRECISION, f DECIMAL(5), g FLOATING POINT, h CHARINT);
    INSERT INTO t VALUES (1, 'x', 2, x'00', 1.5, 3, 4.5, 5);
  )");
  auto opened = SqliteAdapter::open(path);
  ASSERT_TRUE(opened) << opened.error().display();
  const SqliteAdapter& db = *opened;
  ASSERT_EQ(db.children(RelationalModel::table_node(0)).size(), 1u);  // the rows read
  const std::vector<std::string> want{"INTEGER", "TEXT", "BLOB", "BLOB", "REAL", "NUMERIC", "INTEGER", "INTEGER"};
  for (std::size_t c = 0; c < want.size(); ++c) {
    const auto aff = db.metadata(RelationalModel::cell_node(0, 0, c), "affinity");
    ASSERT_TRUE(aff && aff->is_text()) << c;
    EXPECT_EQ(aff->text(), want[c]) << c;
  }
  EXPECT_FALSE(db.metadata(RelationalModel::row_node(0, 0), "affinity"));
  EXPECT_FALSE(db.metadata(RelationalModel::table_node(0), "affinity"));
}

}  // namespace
}  // namespace vesko::sqlite

namespace vesko::sqlite {
namespace {

// A statement handed over is one read of the file: anything that writes,
// attaches, sets, loads or runs more than one statement is not answered,
// and the file is as it was.
TEST_F(SqliteTest, HandedStatementsOnlyRead) {
  const std::string path =
      write_db("h.db", "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT); INSERT INTO t VALUES (1, 'x'), (2, 'y');");
  auto db = SqliteAdapter::open(path);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  const std::vector<std::string> tables = {"t"};
  const auto answer = [&](std::string_view sql) {
    // The query only views the text and the table list, so both must outlive the call. It lists no
    // column reads and asks for one answered column.
    HandedQuery q{sql, tables, {}, 1};
    return db->answer(q);
  };
  const auto rows = answer("SELECT \"t\".\"a\" FROM \"t\" ORDER BY \"t\".rowid DESC");
  ASSERT_TRUE(rows.has_value() && rows->has_value());
  ASSERT_EQ((*rows)->size(), 2u);
  EXPECT_EQ((**rows)[0][0].text(), "y");
  const std::string attached = (dir_ / "other.db").string();
  // The first statement starts with a valid SELECT, so looking at the beginning alone would let
  // the DELETE through. sqlite_version() changes nothing but is no aggregate, and the last one
  // doesn't parse.
  for (const std::string& sql : {std::string("SELECT 1; DELETE FROM t"), std::string("DELETE FROM t"),
                                 std::string("INSERT INTO t VALUES (3, 'z')"), std::string("PRAGMA user_version = 3"),
                                 "ATTACH '" + attached + "' AS o", std::string("SELECT load_extension('nothing')"),
                                 std::string("SELECT sqlite_version()"), std::string("SELECT a FROM t UNION SELECT")}) {
    // A refusal is a present outer value holding no rows; the outer error is kept for a pending
    // signal, hence the two separate checks.
    const auto got = answer(sql);
    ASSERT_TRUE(got.has_value()) << sql;
    EXPECT_FALSE(got->has_value()) << sql;
  }
  EXPECT_FALSE(std::filesystem::exists(attached));
  // Asks the same adapter again: two rows mean neither the DELETE nor the INSERT took effect, and
  // that refusals leave it able to answer.
  const auto after = answer("SELECT \"t\".\"a\" FROM \"t\" ORDER BY \"t\".rowid");
  ASSERT_TRUE(after.has_value() && after->has_value());
  EXPECT_EQ((*after)->size(), 2u);
}

}  // namespace
}  // namespace vesko::sqlite
