// The server-free parts of the PostgreSQL adapter: statement texts, typed
// keyed parameters, plan lines and the connection parameters. The reads
// against a live server are tested from Python (tests/test_postgres.py).

#include "vesko-postgres/src/postgres_adapter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace vesko::postgres {
namespace {

// The match is case- and space-sensitive: "Integer" and " text" fail although PostgreSQL itself
// would take them as type names in SQL. "ARRAY" and "USER-DEFINED" are what information_schema
// reports for array and user-defined types, so such columns are read as text.
TEST(PostgresTypes, NineNativeNamesByteForByte) {
  for (const char* t : {"real", "text", "bigint", "boolean", "integer", "smallint", "character", "double precision",
                        "character varying"}) {
    EXPECT_TRUE(is_native_type(t)) << t;
  }
  for (const char* t : {"numeric", "Integer", " text", "ARRAY", "jsonb", "uuid", "USER-DEFINED", ""}) {
    EXPECT_FALSE(is_native_type(t)) << t;
  }
}

TEST(PostgresStatements, SelectListOrderAndFilter) {
  TableSpec orders;
  orders.name = "orders";
  orders.columns = {"id", "total", "note"};
  orders.key_column = 0;
  const std::vector<std::string> declared{"integer", "numeric", "text"};
  // numeric is not native, so "total" gets the cast. The sort key carries its table name because a
  // bare name in ORDER BY means the output column first: a key selected as "::text" would then
  // sort as text, "10" before "9".
  EXPECT_EQ(select_text(orders, declared, std::nullopt),
            R"(SELECT "id", "total"::text, "note" FROM "orders" ORDER BY "orders"."id")");
  // The filter enters the statement as it is, without quoting, so it must already be finished SQL
  // such as keyed_filter() builds.
  EXPECT_EQ(select_text(orders, declared, std::string_view("x")),
            R"(SELECT "id", "total"::text, "note" FROM "orders" WHERE x ORDER BY "orders"."id")");

  // A double quote inside a name is doubled, which keeps it part of the identifier instead of
  // ending it.
  TableSpec quoted;
  quoted.name = "t\"q";
  quoted.columns = {"k\"ey"};
  quoted.key_column = 0;
  const std::vector<std::string> one{"text"};
  EXPECT_EQ(select_text(quoted, one, std::nullopt), R"(SELECT "k""ey" FROM "t""q" ORDER BY "t""q"."k""ey")");

  // With no columns the select list is empty, which PostgreSQL accepts, and with key_column unset
  // there is no ORDER BY.
  TableSpec empty;
  empty.name = "e";
  EXPECT_EQ(select_text(empty, {}, std::nullopt), R"(SELECT  FROM "e")");

  EXPECT_EQ(keyed_filter(orders, 0, KeyKind::Integer, "integer"), R"("id" = ANY($1::int8[]))");
  // Here the column side is cast as well, so the comparison is between text forms, the same form
  // the column is selected in.
  EXPECT_EQ(keyed_filter(orders, 1, KeyKind::AsText, "numeric"), R"("total"::text = ANY($1::text[]))");
}

TEST(PostgresKeyedParam, ValuesWrittenInTheColumnsType) {
  struct Case {
    const char* declared;
    std::vector<Value> values;
    std::string array;
    std::size_t count;
  };
  // In the first row 7 and "007" both become 7 and count once, while "x" and the null drop out.
  // For bigint, 3.5 and true have no integer form, but "4.0" does. In a text column the number 7
  // equals the text "7". numeric compares as text, so "12.5" and "12.50" stay two values.
  const std::vector<Case> cases{
      {"integer", {Value::of_int(7), Value::of_text("007"), Value::of_text("x"), Value::null()}, R"({"7"})", 1},
      {"bigint", {Value::of_float(3.0), Value::of_float(3.5), Value::of_text("4.0"), Value::of_bool(true)},
       R"({"3","4"})", 2},
      {"integer", {Value::of_text("x"), Value::of_text("1e400")}, "{}", 0},
      {"text", {Value::of_int(7), Value::of_text("a\"b\\c"), Value::of_text("7")}, R"({"7","a\"b\\c"})", 2},
      {"double precision", {Value::of_text("0.5"), Value::of_int(2), Value::of_text("nan")}, R"({"0.5","2"})", 2},
      {"boolean", {Value::of_bool(false), Value::of_text("true")}, R"({"f"})", 1},
      {"numeric", {Value::of_float(12.5), Value::of_text("12.50")}, R"({"12.5","12.50"})", 2},
  };
  for (const Case& c : cases) {
    // The kind comes from key_kind() rather than from the table, so a wrong mapping of a declared
    // type fails here too.
    const KeyedParam p = keyed_param(key_kind(c.declared), c.declared, c.values);
    EXPECT_EQ(p.array, c.array) << c.declared;
    EXPECT_EQ(p.count, c.count) << c.declared;
  }
}

TEST(PostgresPlanner, TopLineFigures) {
  struct Case {
    std::optional<std::string_view> line;
    std::optional<std::uint64_t> rows;
    std::optional<std::uint64_t> bytes;
    std::string note;
  };
  // Bytes are rows times width: 2550 * 12 = 30600. A width of 0 gives a known 0, a missing width
  // gives no figure. A row count beyond 64 bits is no estimate, while a product beyond them stops
  // at the maximum.
  const std::vector<Case> cases{
      {"Seq Scan on orders  (cost=0.00..35.50 rows=2550 width=12)", 2550, 30600, ""},
      {"Index Scan using o_pkey on orders  (cost=0.29..8.30 rows=1 width=0)", 1, 0, ""},
      {"Result  (rows=40)", 40, std::nullopt, ""},
      {"Seq Scan (rows=x width=4)", std::nullopt, std::nullopt, "no row estimate"},
      {"Seq Scan (cost=1)", std::nullopt, std::nullopt, "no row estimate"},
      {"X (rows=99999999999999999999 width=1)", std::nullopt, std::nullopt, "no row estimate"},
      {"X (rows=18446744073709551615 width=2)", 18446744073709551615ULL, 18446744073709551615ULL, ""},
      {std::nullopt, std::nullopt, std::nullopt, "an empty plan"},
  };
  for (const Case& c : cases) {
    const auto e = estimate_from_plan(c.line);
    if (!c.rows) {
      ASSERT_FALSE(e.has_value());
      EXPECT_EQ(e.error(), c.note);
      continue;
    }
    // The message dereferences the line; the one case without a line has no rows either and has
    // already left through the continue above.
    ASSERT_TRUE(e.has_value()) << *c.line;
    EXPECT_TRUE(e->known);
    // The planner's figure is the upper end of a range that starts at 0, not an exact count.
    EXPECT_EQ(e->nodes, (Estimate::Range{0, *c.rows}));
    EXPECT_EQ(e->requests, 1u);
    EXPECT_EQ(e->latency, Estimate::Latency::Remote);
    EXPECT_EQ(e->confidence, Estimate::Confidence::Guess);
    if (c.bytes) {
      ASSERT_TRUE(e->bytes.has_value());
      EXPECT_EQ(*e->bytes, (Estimate::Range{0, *c.bytes}));
    } else {
      EXPECT_FALSE(e->bytes.has_value());
    }
  }
}

TEST(PostgresConnection, ParametersFromTheTextAlone) {
  ::setenv("PGHOST", "env.example", 1);
  ::setenv("PGUSER", "env-user", 1);
  ::setenv("PGPASSWORD", "env-secret", 1);
  ::setenv("PGSSLMODE", "verify-full", 1);
  const auto p = connection_parameters("postgresql://reader:pw@127.0.0.1:5433/shop?sslmode=require");
  ::unsetenv("PGHOST");
  ::unsetenv("PGUSER");
  ::unsetenv("PGPASSWORD");
  ::unsetenv("PGSSLMODE");
  // The variables are unset before this check because a failing ASSERT leaves the test at once and
  // would pass them on to later tests.
  ASSERT_TRUE(p.has_value()) << p.error();
  std::map<std::string, std::string> m(p->begin(), p->end());
  EXPECT_EQ(m["host"], "127.0.0.1");
  EXPECT_EQ(m["port"], "5433");
  EXPECT_EQ(m["user"], "reader");
  EXPECT_EQ(m["password"], "pw");
  EXPECT_EQ(m["dbname"], "shop");
  EXPECT_EQ(m["sslmode"], "require");
  // /dev/null is not a directory, so this path can never exist and libpq finds no password file to
  // read.
  EXPECT_EQ(m["passfile"], "/dev/null/none");
  EXPECT_EQ(m["client_encoding"], "UTF8");

  const auto kv = connection_parameters("host=127.0.0.1 port=5433 dbname=shop");
  ASSERT_TRUE(kv.has_value());
  // operator[] gives an empty string for a missing key, so the checks for "" below hold whether
  // the parameter is absent or empty.
  std::map<std::string, std::string> k(kv->begin(), kv->end());
  EXPECT_EQ(k["host"], "127.0.0.1");
  EXPECT_EQ(k["user"], "");  // libpq's default: the OS user, never PGUSER
  EXPECT_EQ(k["password"], "");
  EXPECT_EQ(k["sslmode"], "prefer");

  // A service name would make libpq take parameters from a service file, outside the text, so it
  // is refused and the message names it.
  const auto service = connection_parameters("host=h service=prod");
  ASSERT_FALSE(service.has_value());
  EXPECT_NE(service.error().find("service"), std::string::npos);
  EXPECT_FALSE(connection_parameters("host='unclosed").has_value());
}

}  // namespace
}  // namespace vesko::postgres
