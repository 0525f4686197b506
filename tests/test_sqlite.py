"""SQLite databases through open(): the catalogue, cells, lazy reads, rows
fetched by key, references, failures. Every database is written here with
Python's sqlite3; sqlite3 is also the oracle of the differential test."""

import hashlib
import json
import random
import re
import sqlite3
import subprocess
import sys
import textwrap

import pytest
from os_error_text import said
from pushdown_support import conjunction_steps, differences, engine_answer

import _vesko
from _vesko import _testing


def make_db(path, script, rows=()):
    con = sqlite3.connect(path)
    con.executescript(script)
    for sql, values in rows:
        con.execute(sql, values)
    con.commit()
    con.close()
    return str(path)


@pytest.fixture
def query_road():
    """Translated statements run as the queries they are, not handed to
    SQLite whole: the tests that use it watch which rows that road reads."""
    _testing.use_sql_handover(False)
    yield
    _testing.use_sql_handover(True)


def refusal(message):
    return ValueError("refused: " + message)


SHOP = """
CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INTEGER REFERENCES customers(id), total REAL);
CREATE INDEX orders_customer ON orders(customer);
INSERT INTO customers VALUES (1, 'ann'), (2, 'bob'), (7, 'cy');
INSERT INTO orders VALUES (1042, 7, 10.5), (1043, 2, 3.0), (1044, 7, 1.0), (1045, NULL, 2.0);
"""


@pytest.fixture
def shop(tmp_path):
    return make_db(tmp_path / "shop.db", SHOP)


# ---- The catalogue ---------------------------------------------------------------

# (schema, table paths, {table: columns}, {table: row locators})
CATALOGUES = [
    (
        "CREATE TABLE b(k TEXT PRIMARY KEY, v); CREATE TABLE a(x, y);"
        "INSERT INTO b VALUES ('one', 1); INSERT INTO a VALUES (1, 2), (3, 4);",
        ["/a", "/b"],
        {"a": ["x", "y"], "b": ["k", "v"]},
        {"a": ["/a/1", "/a/2"], "b": ["/b/one"]},
    ),
    (
        # A composite key names rows by rowid; a view with one column by that column.
        "CREATE TABLE pair(a, b, PRIMARY KEY(a, b)); INSERT INTO pair VALUES ('p', 'q'), ('r', 's');"
        "CREATE VIEW firsts AS SELECT a FROM pair; CREATE VIEW both_ AS SELECT a, b FROM pair;",
        ["/both_", "/firsts", "/pair"],
        {"firsts": ["a"], "both_": ["a", "b"]},
        {"pair": ["/pair/1", "/pair/2"], "firsts": ["/firsts/p", "/firsts/r"], "both_": ["/both_/1", "/both_/2"]},
    ),
    (
        # Tables without rowid read through the second form; SQLite's own tables stay hidden,
        # and so does a user table the pattern also matches.
        "CREATE TABLE w(code TEXT PRIMARY KEY, n) WITHOUT ROWID; INSERT INTO w VALUES ('z', 1), ('a', 2);"
        "CREATE TABLE sqlite1x(v); CREATE INDEX wn ON w(n); ANALYZE;",
        ["/w"],
        {"w": ["code", "n"]},
        {"w": ["/w/a", "/w/z"]},
    ),
    (
        'CREATE TABLE "my table"("a col" INTEGER PRIMARY KEY, "q""uote"); '
        "INSERT INTO \"my table\" VALUES (5, 'v');",
        ['/my table'],
        {"my table": ["a col", 'q"uote']},
        {"my table": ["/my table/5"]},
    ),
]


@pytest.mark.parametrize("schema,tables,columns,rows", CATALOGUES)
def test_the_catalogue_names_tables_columns_and_rows(tmp_path, schema, tables, columns, rows):
    doc = _vesko.open(make_db(tmp_path / "c.sqlite3", schema))
    assert doc.format == "sqlite"
    assert doc.nodes("/*") == tables
    for table, names in columns.items():
        assert doc.values(f"/'{table}'::::columns") == [names]
    for table, locators in rows.items():
        assert doc.nodes(f"/'{table}'/*") == locators


def test_cells_by_storage_class(tmp_path):
    path = make_db(
        tmp_path / "cells.db",
        "CREATE TABLE c(id INTEGER PRIMARY KEY, i, r, t, b, n);",
        [("INSERT INTO c VALUES (1, 5, 2.5, 'text', ?, NULL)", (b"abc",)),
         ("INSERT INTO c VALUES (2, -9, 1e300, CAST(? AS TEXT), ?, NULL)", (b"\xffok", b""))],
    )
    doc = _vesko.open(path)
    assert doc.values("/c/1/*::") == [1, 5, 2.5, "text", "<blob 3 bytes>", None]
    assert doc.values("/c/2::t") == ["\ufffdok"]
    assert doc.values("/c/2::b") == ["<blob 0 bytes>"]
    assert doc.values("/c/1::n") == [None]
    # a NULL is a field of its column too
    assert doc.nodes("/c/1/*") == ["/c/1/id", "/c/1/i", "/c/1/r", "/c/1/t", "/c/1/b", "/c/1/n"]


@pytest.mark.parametrize("query,text", [
    ("/c/* @| csv(id; t; r; b)", 'id,t,r,b\n1,"a,b",57,\n2,,0.1,<blob 3 bytes>\n3,"say ""hi""",-2.5,'),
    ('/c/* @| csv(";"; t; id)', 't;id\na,b;1\n;2\n"say ""hi""";3'),
])
def test_rows_written_as_csv(tmp_path, query, text):
    path = make_db(tmp_path / "csv.db", "CREATE TABLE c(id INTEGER PRIMARY KEY, t TEXT, r REAL, b BLOB);",
                   [("INSERT INTO c VALUES (?, ?, ?, ?)", row)
                    for row in [(1, "a,b", 57.0, None), (2, None, 0.1, b"xyz"), (3, 'say "hi"', -2.5, None)]])
    assert _vesko.open(path).values(query) == [text]


WHOLE_TABLES = """
CREATE TABLE c(id INTEGER PRIMARY KEY, t TEXT, r REAL, b BLOB);
INSERT INTO c VALUES (1, 'a,b', 57.0, NULL), (2, NULL, 0.1, x'78797a'), (3, 'say "hi"', -2.5, NULL),
                     (4, 'line
break', 1e300, NULL), (5, 'é', NULL, x'');
CREATE VIEW v AS SELECT t, id FROM c WHERE id > 1;
CREATE TABLE w(k TEXT PRIMARY KEY, n) WITHOUT ROWID;
INSERT INTO w VALUES ('b', 2), ('a', NULL), ('c', 3.5);
CREATE TABLE e(x);
"""


# A table not read yet is written out as its rows are read, and not kept; the
# text is the one written from the rows kept, whatever the document read of
# the table before: nothing, every row, or one row by its key.
@pytest.mark.parametrize("table,query,key", [
    ("c", "/c/* @| csv(id; t; r; b; nothing)", "2"),
    ("c", '/c/* @| csv(";"; t; id)', "3"),
    ("v", "/v/* @| csv(t; id)", "3"),
    ("w", "/w/* @| csv(n; k)", "c"),
    ("e", "/e/* @| csv(x)", "1"),
])
@pytest.mark.parametrize("before", ["nothing", "every row", "one row"])
def test_a_whole_table_written_as_csv_as_it_is_read(tmp_path, table, query, key, before):
    path = make_db(tmp_path / "whole.db", WHOLE_TABLES)
    kept = _vesko.open(path)
    kept.nodes(f"/{table}/*")
    answer = kept.values(query)
    doc = _vesko.open(path)
    if before == "every row":
        doc.nodes(f"/{table}/*")
    elif before == "one row":
        doc.nodes(f"/{table}/{key}")
    assert doc.values(query) == answer
    if before == "nothing":
        assert doc.values(f"/{table}::::n-loaded") == [0]
        assert doc.values(f"/{table}::::loaded") == [False]
    assert doc.values(query) == answer


# A long answer, written in pages and handed to Python a part at a time,
# reads back exactly across every boundary; ASCII or not, whether the table
# was kept or written out as it was read. (What it holds is measured by the
# sqlite-csv row of bench/memory.py.)
@pytest.mark.parametrize("text", ["plain words", "d\u00e9j\u00e0 vu"])
@pytest.mark.parametrize("kept", [True, False])
@pytest.mark.parametrize("rows", [100_000, 3_000])
def test_a_long_csv_answer_reads_back_whole(tmp_path, text, kept, rows):
    cell = lambda i: f"{text} {i % 977} " * 6
    path = make_db(tmp_path / "long.db", "CREATE TABLE c(id INTEGER PRIMARY KEY, t TEXT);",
                   [("INSERT INTO c VALUES (?, ?)", (i, cell(i))) for i in range(1, rows + 1)])
    doc = _vesko.open(path)
    if kept:
        doc.values("/c/*::t @| count")
        assert doc.values("/c::::loaded") == [True]
    assert doc.values("/c/* @| csv(id; t)") == ["id,t\n" + "\n".join(f"{i},{cell(i)}" for i in range(1, rows + 1))]


@pytest.mark.parametrize("query,answer", [
    ("/c/* @| csv(id; t) | upper", ['ID,T\n1,"A,B"\n2,\n3,"SAY ""HI"""']),
    ("/c/*[::id > 1] @| csv(id)", ["id\n2\n3"]),
    ("//c/* @| csv(r; id)", ["r,id\n57,1\n0.1,2\n-2.5,3"]),
    ("/*/* @| csv(id) @| count", [1]),
    ("/c/* @| csv(id) | ::x", [None]),
])
def test_rows_written_as_csv_as_the_rows_one_by_one(tmp_path, query, answer):
    # A parenthesised path makes its rows one by one before the stage: the
    # path's nodes written straight out must give what those rows give.
    path = make_db(tmp_path / "csv.db", "CREATE TABLE c(id INTEGER PRIMARY KEY, t TEXT, r REAL);",
                   [("INSERT INTO c VALUES (?, ?, ?)", row)
                    for row in [(1, "a,b", 57.0), (2, None, 0.1), (3, 'say "hi"', -2.5)]])
    doc = _vesko.open(path)
    head, rest = query.split(" @|", 1)
    assert doc.values(query) == answer
    assert doc.values("(" + head + ") @|" + rest) == answer


def test_hostile_names_reach_sql_only_as_identifiers(tmp_path):
    table = 'x"; DROP TABLE t; --'
    column = "c\" = 1 OR \"1"
    path = make_db(
        tmp_path / "hostile.db",
        f'CREATE TABLE "{table.replace(chr(34), chr(34) * 2)}"("{column.replace(chr(34), chr(34) * 2)}" TEXT '
        "PRIMARY KEY, w); CREATE TABLE t(a); INSERT INTO t VALUES (1);",
        [(f'INSERT INTO "{table.replace(chr(34), chr(34) * 2)}" VALUES (?, ?)', (k, w))
         for k, w in [("k1", "x' OR 1=1 --"), ("k2", "plain")]],
    )
    before = hashlib.sha256(open(path, "rb").read()).hexdigest()
    doc = _vesko.open(path)
    assert doc.nodes("/*") == ["/t", "/" + table]
    # Lookups by key and by value bind their values; nothing matches by injection.
    assert doc.nodes(f"/'{table}'/k2") == ["/" + table + "/k2"]
    assert doc.nodes(f"/'{table}'/*[::w = \"x' OR 1=1 --\"]") == ["/" + table + "/k1"]
    assert doc.nodes(f"/'{table}'/*[::w = \"' OR ''='\"]") == []
    assert doc.values(f"/'{table}'::::loaded") == [False]
    assert doc.values(f"/'{table}'/*::w") == ["x' OR 1=1 --", "plain"]
    assert doc.values("/t/*::a") == [1]
    assert hashlib.sha256(open(path, "rb").read()).hexdigest() == before


# ---- Lazy reads and push-down ------------------------------------------------------


def test_tables_read_on_first_listing_and_rows_by_key_before(shop):
    doc = _vesko.open(shop)
    meta = "/orders::::n-loaded, /orders::::loaded"
    assert doc.values("/orders::::n-loaded") == [0]
    assert doc.nodes("/orders/1042") == ["/orders/1042"]
    assert doc.values("/orders::::n-loaded") == [1]
    assert doc.nodes('/orders/*[::customer = "7"]') == ["/orders/1042", "/orders/1044"]
    assert doc.values("/orders::::n-loaded") == [2]
    assert doc.values("/orders::::loaded") == [False]
    assert doc.nodes("/orders/9999") == []
    assert doc.values("/orders/1044::::rowid") == [1044]
    assert doc.values("/orders/1044::::table") == ["orders"]
    # "n-rows" reads the table whole; the fetched rows keep their place.
    assert doc.values("/orders::::n-rows") == [4]
    assert doc.values("/orders::::loaded") == [True]
    assert doc.nodes("/orders/*") == ["/orders/1042", "/orders/1043", "/orders/1044", "/orders/1045"]
    assert doc.values("/orders/* @| count") == [4]
    assert doc.values("/orders/*::total @| sum") == [16.5]
    del meta


# (query, answer, rows read): a count by a column's value never reads the
# table whole, whatever follows the filter.
COUNT_FORMS = [
    ("/orders/*[::customer = 7] @| count", [30], 0),
    ('/orders/*[::customer = "7"] @| count', [30], 0),
    ('/orders/*[::note = "n7"] @| count', [30], 0),
    ("/orders/*[::customer = 7]::id @| count", [30], 30),
    ("(/orders/*[::customer = 7]) @| count", [30], 30),
    ("/orders/*[::customer = 7]::total @| sum", [sum(i for i in range(1, 301) if i % 10 == 7)], 30),
    ("/orders/*[::customer = 7][::total > 100] @| count", [20], 0),
    ("/orders/*[::customer = 70] @| count", [0], 0),
    # The same condition written otherwise, and conjunctions of equalities,
    # are counted by the source too.
    ("/orders/*[::customer = 7.0] @| count", [30], 0),
    ("/orders/*[7 = ::customer] @| count", [30], 0),
    ('/orders/*["n7" = ::note] @| count', [30], 0),
    ('/orders/*[::customer = 7 && ::note = "n7"] @| count', [30], 0),
    ('/orders/*["n7" = ::note && 7.0 = ::customer] @| count', [30], 0),
    ('/orders/*[::customer = 7][::note = "n3"] @| count', [0], 0),
    # Brackets around the condition, a float no integer equals.
    ("/orders/*[(::customer = 7)] @| count", [30], 0),
    ("/orders/*[(::customer = 7 && (::total = 17))] @| count", [1], 0),
    ("/orders/*[::customer = 7.5] @| count", [0], 0),
    ("/orders/*[::total = 17.5] @| count", [0], 0),
    # Rows read by the first equality of a conjunction, the rest the engine's.
    ("/orders/*[::customer = 7.0]::id @| count", [30], 30),
    ("/orders/*[::total > 100 && 7 = ::customer] @| count", [20], 0),
    # Orders against a number and "||" between comparisons, as the query
    # writes them, are counted by the source too.
    ("/orders/*[::total > 100] @| count", [200], 0),
    ("/orders/*[100 < ::total] @| count", [200], 0),
    ("/orders/*[::total >= 10 && ::total < 20] @| count", [10], 0),
    ("/orders/*[::customer <= 1.5 || ::total > 290.5] @| count", [68], 0),
    ("/orders/*[::customer = 3 || ::note = \"n4\"] @| count", [60], 0),
    ('/orders/*[::customer = 7 && ::note = "n7"]::id @| count', [30], 30),
]


@pytest.mark.parametrize("query, answer, read", COUNT_FORMS)
def test_counts_by_a_columns_value_read_only_those_rows(tmp_path, query, answer, read):
    path = make_db(tmp_path / "orders.db",
                   "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INTEGER, total REAL, note TEXT);"
                   "CREATE INDEX orders_customer ON orders(customer);",
                   [("INSERT INTO orders VALUES (?, ?, ?, ?)", (i, i % 10, float(i), f"n{i % 10}"))
                    for i in range(1, 301)])
    doc = _vesko.open(path)
    assert doc.values(query) == answer
    assert doc.values("/orders::::n-loaded") == [read]
    assert doc.values("/orders::::loaded") == [False]
    whole = _vesko.open(path)
    whole.nodes("/orders/*")
    assert whole.values(query) == answer


# Orders of a property against a number over a numeric column that also
# holds reals, NULLs and, in the second table, texts (one reading as a
# number) and a blob: SQLite counts where no text is among the candidates,
# and the answer is always the one over the table read whole.
# A literal from 2^53 on is the engine's to compare.
ORDER_QUERIES = [("/{t}/*[::a > 5] @| count", True), ("/{t}/*[::a <= 2.5] @| count", True),
                 ("/{t}/*[::a >= 3 && ::a < 9.5] @| count", True), ("/{t}/*[::a < 0 || ::a > 8] @| count", True),
                 ("/{t}/*[::a > 9007199254740993] @| count", False), ("/{t}/*[::a < -1e300] @| count", False)]


@pytest.mark.parametrize("query, counted", ORDER_QUERIES)
def test_orders_against_numbers_count_as_over_the_whole_table(tmp_path, query, counted):
    numbers = [(i, v) for i, v in enumerate([1, 2.5, None, 3, 7, 9.5, -4, 8, 8.0, 12, None, 2**60])]
    mixed = numbers + [(20, "x"), (21, " 42"), (22, b"\x01")]
    path = make_db(tmp_path / "o.db", "CREATE TABLE n(id INTEGER PRIMARY KEY, a INTEGER); CREATE INDEX n_a ON n(a);"
                   "CREATE TABLE m(id INTEGER PRIMARY KEY, a INTEGER); CREATE INDEX m_a ON m(a);",
                   [(f"INSERT INTO {t} VALUES (?, ?)", r) for t, rows in (("n", numbers), ("m", mixed)) for r in rows])
    for table, pushed in (("n", counted), ("m", False)):
        q = query.format(t=table)
        doc = _vesko.open(path)
        got = doc.values(q)
        whole = _vesko.open(path)
        whole.nodes(f"/{table}/*")
        assert got == whole.values(q), q
        assert (doc.values(f"/{table}::::n-loaded") == [0]) == pushed, q


def test_cells_that_read_as_other_texts_are_found_by_their_reading(tmp_path):
    # A blob reads as "<blob N bytes>", a text that is not UTF-8 with U+FFFD
    # in place of its bad bytes: looked up by that reading, by value or by
    # name, the row is found as over the table read whole.
    path = make_db(tmp_path / "b.db", "CREATE TABLE b(k TEXT PRIMARY KEY, t TEXT, v);"
                   "INSERT INTO b VALUES ('a', 'x', x'00ff'), (CAST(x'ff41' AS TEXT), CAST(x'ff41' AS TEXT), 7);")
    whole = _vesko.open(path)
    whole.nodes("/b/*")
    for query in ('/b/*[::v = "<blob 2 bytes>"]', '/b/*[::t = "\ufffdA"]', "/b/'\ufffdA'",
                  '/b/*[/v:: == "<blob 2 bytes>"]', '/b/*[/(/(?i)^T$/):: == "\ufffdA"]'):
        assert _vesko.open(path).nodes(query) == whole.nodes(query) != [], query


# A SQL comparison as the translation writes it (its name in any case, its
# text form matched, texts and numbers each compared as their kind) is
# counted by SQLite where SQLite decides it as the engine does, and by the
# engine elsewhere: a column holding a blob, an order over a UTF-16 database.
SQL_TERMS = ["{c} = {v}", "{c} < {v}", "{c} <= {v}", "{c} > {v}", "{c} >= {v}"]
SQL_LITERALS = ["'7'", "'007'", "'30'", "'x'", "'abc'", "''", "' 30'", "'1e1'", "'-0'", "'true'", "'é'", "7", "30",
                "2.5", "-3", "0", "30.0", "'A'"]


def sql_column_counts(path, table, columns, rng, n):
    """(terms, pushed, engine's answer, pushed answer) for n generated counts."""
    for _ in range(n):
        terms = [(rng.choice(SQL_TERMS), rng.choice(columns), rng.choice(SQL_LITERALS))
                 for _ in range(rng.choice((1, 2)))]
        sql = f"SELECT COUNT(*) FROM {table} WHERE " + " AND ".join(t.format(c=c, v=v) for t, c, v in terms)
        query = _vesko.translate(sql, "sql")
        fresh = _vesko.open(path)
        got = fresh.values(query)
        # Counted by SQLite: not a row read, by key or whole.
        pushed = fresh.values(f'/"{table}"::::n-loaded') == [0]
        whole = _vesko.open(path)
        whole.nodes(f'/"{table}"/*')
        yield sql, terms, pushed, engine_answer(whole, query, "values"), got


def ordered_beyond_ascii(terms):
    return any(" = " not in t and not v.isascii() for t, _, v in terms)


def by_affinity(terms):
    """Whether a term's meaning turns on its column's affinity, past what
    SQLite is asked to count: an equality with a real (an order against a
    number or a text, an equality with an integer or a text SQLite counts by
    the column's affinity)."""
    def turns(t, v):
        return " = " in t and not v.startswith("'") and not re.fullmatch(r"-?[1-9]\d{0,14}", v)
    return any(turns(t, v) for t, _, v in terms)


@pytest.mark.usefixtures("query_road")
@pytest.mark.parametrize("seed", [154, 3, 2026])
def test_translated_sql_comparisons_count_in_sqlite_as_the_engine_counts(tmp_path, seed):
    rng = random.Random(seed)
    pool = [0, 1, 7, -3, 30, 45, 2.5, 30.0, -0.0, "7", "007", "30", "x", "X", "abc", "ABC", "", " 30", "1e1", "-0",
            "true", "é", "~", None]
    texts = [p for p in pool if not isinstance(p, (int, float))]
    rows = [(i, rng.choice(pool), rng.choice(pool), rng.choice(texts), rng.choice(pool), rng.choice(["a", "A", None]))
            for i in range(1, 200)]
    path = make_db(tmp_path / "mix.db",
                   'CREATE TABLE m(id INTEGER PRIMARY KEY, n INTEGER, r REAL, t TEXT, u, "Mixed" TEXT COLLATE NOCASE);'
                   "CREATE TABLE b(id INTEGER PRIMARY KEY, t TEXT, v);"
                   "INSERT INTO b VALUES (1, 'x', x'00ff'), (2, CAST(x'ff41' AS TEXT), 7), (3, 'A', 'x');",
                   [("INSERT INTO m VALUES (?, ?, ?, ?, ?, ?)", r) for r in rows])
    columns = ["n", "R", "t", '"t"', "U", "mixed", "ID"]
    for sql, terms, pushed, want, got in sql_column_counts(path, "m", columns, rng, 150):
        assert got == want, sql
        # An order is decided by SQLite against an ASCII text only. A count
        # the engine makes reads rows, unless a keyed read finds none.
        if by_affinity(terms):
            continue
        if not ordered_beyond_ascii(terms):
            assert pushed, sql
        elif want != [0]:
            assert not pushed, sql
    # A text that is not UTF-8 orders against an ASCII text as its bytes do;
    # a blob reads as the text "<blob 2 bytes>", so its column is the
    # engine's to count.
    for sql, _, _, want, got in sql_column_counts(path, "b", ["t", "V"], rng, 40):
        assert got == want, sql
    for sql, want in (("SELECT COUNT(*) FROM b WHERE V > '<'", [2]),
                      ("SELECT COUNT(*) FROM b WHERE V = '<blob 2 bytes>'", [1])):
        assert _vesko.open(path).values(_vesko.translate(sql, "sql")) == want, sql

    utf16 = str(tmp_path / "utf16.db")
    con = sqlite3.connect(utf16)
    con.execute("PRAGMA encoding = 'UTF-16le'")
    con.execute("CREATE TABLE w(id INTEGER PRIMARY KEY, t TEXT)")
    con.executemany("INSERT INTO w VALUES (?, ?)", [(1, "a"), (2, "\u0100"), (3, "b"), (4, None)])
    con.commit()
    con.close()
    # UTF-16 orders "\u0100" before "a" byte for byte: the engine orders.
    for sql, pushed, want in (("SELECT COUNT(*) FROM w WHERE t > 'a'", False, [2]),
                              ("SELECT COUNT(*) FROM w WHERE t = 'a'", True, [1])):
        doc = _vesko.open(utf16)
        assert doc.values(_vesko.translate(sql, "sql")) == want, sql
        assert (doc.values("/w::::n-loaded") == [0]) == pushed, sql


# A text literal that reads as a number, compared by the column's affinity:
# texts with the text, and in a column of numeric affinity numbers with the
# number it reads as, every text above it. Counted by SQLite below 2^53 (a
# column of numbers, texts, NULLs, a view's column, a name in another case);
# a literal from 2^53 on is the engine's to compare with numbers.
AFFINITY_ROWS = [(1, 7, 7.0, 7, "007", "007", 2**53 + 1), (2, "x", "7", "007", 7, " 7", 2**63 - 1),
                 (3, None, 10.0, 10, "1e1", 10, None), (4, 2**53 + 1, None, "x", None, "x", 7)]


@pytest.mark.usefixtures("query_road")
@pytest.mark.parametrize("literal,pushed", [("'007'", True), ("'7'", True), ("' 7'", True), ("'7.0'", True),
                                            ("'1e1'", True), ("'9007199254740993'", False)])
def test_a_text_literal_that_reads_as_a_number_compares_by_affinity_in_sqlite_counts(tmp_path, literal, pushed):
    path = make_db(tmp_path / "aff.db",
                   "CREATE TABLE a(id INTEGER PRIMARY KEY, n INTEGER, r REAL, m NUMERIC, t TEXT, u, big INTEGER);"
                   "CREATE VIEW v AS SELECT id, n, t FROM a;",
                   [("INSERT INTO a VALUES (?, ?, ?, ?, ?, ?, ?)", r) for r in AFFINITY_ROWS])
    con = sqlite3.connect(path)
    # (table, column, of numeric affinity): elsewhere the text alone is compared.
    for table, column, numeric in (("a", "N", True), ("a", "r", True), ("a", "M", True), ("a", "t", False),
                                   ("a", "U", False), ("a", "big", True), ("v", "n", True), ("v", "T", False)):
        for op in ("=", "<", ">="):
            sql = f"SELECT COUNT(*) FROM {table} WHERE {column} {op} {literal}"
            doc = _vesko.open(path)
            assert doc.values(_vesko.translate(sql, "sql")) == [con.execute(sql).fetchone()[0]], sql
            assert (doc.values(f"/{table}::::n-loaded") == [0]) == (pushed or not numeric), sql
    con.close()


# IS NULL, IS NOT NULL, LIKE and comparisons joined by OR, as the translation
# writes them, are counted by SQLite with no row read: over typed, untyped
# and view columns, names in any case and quoted. LIKE over a column that
# holds a real (read as SQL writes it) or a blob is the engine's to count.
NULL_TESTS = ["{c} IS NULL", "{c} IS NOT NULL"]
LIKE_PATTERNS = ["'a%'", "'%b'", "'%Ab%'", "'7%'", "'%0'", "'ks%'", "'%'", "''", "'x'", "'%.5'", "'é%'"]


def or_like_term(rng, columns):
    """A term and whether SQLite is to count it."""
    column = rng.choice(columns)
    pick = rng.random()
    if pick < 0.25:
        return rng.choice(NULL_TESTS).format(c=column), True
    if pick < 0.5:
        pattern = rng.choice(LIKE_PATTERNS)
        return f"{column} LIKE {pattern}", column != "R" and pattern.isascii()
    term = (rng.choice(SQL_TERMS), column, rng.choice(SQL_LITERALS))
    return term[0].format(c=column, v=term[2]), not by_affinity([term]) and not ordered_beyond_ascii([term])


@pytest.mark.parametrize("seed", [154, 3])
def test_null_tests_likes_and_ors_count_in_sqlite_as_the_engine_and_sqlite_count(tmp_path, seed):
    rng = random.Random(seed)
    pool = [0, 7, -3, 30, 2.5, "7", "007", "30", "x", "X", "abc", "ABC", "aXb", "", " 30", "kS", "\u017fs", "é",
            "70", "a%b", None, None]
    no_reals = [p for p in pool if not isinstance(p, float)]
    rows = [(i, rng.choice(no_reals), rng.choice(pool), rng.choice(no_reals), rng.choice(no_reals),
             rng.choice(["a", "A", "ab", None])) for i in range(1, 160)]
    path = make_db(tmp_path / "or.db",
                   'CREATE TABLE m(id INTEGER PRIMARY KEY, n INTEGER, r REAL, t TEXT, u, "Mixed Name" TEXT);'
                   'CREATE VIEW v AS SELECT id, n, t, u FROM m;'
                   "CREATE TABLE b(id INTEGER PRIMARY KEY, v);"
                   "INSERT INTO b VALUES (1, 'ab'), (2, x'6162'), (3, NULL), (4, 7);",
                   [("INSERT INTO m VALUES (?, ?, ?, ?, ?, ?)", r) for r in rows])
    con = sqlite3.connect(path)
    cases = 0
    for table, columns in (("m", ["n", "R", "t", "U", '"mixed name"', "ID"]), ("v", ["N", "t", '"U"'])):
        for _ in range(60):
            terms = [or_like_term(rng, columns) for _ in range(rng.choice((1, 2, 3)))]
            where = (" OR " if rng.random() < 0.7 else " AND ").join(t for t, _ in terms)
            if rng.random() < 0.3:
                last = or_like_term(rng, columns)
                where = f"({where}) AND {last[0]}"
                terms.append(last)
            sql = f"SELECT COUNT(*) FROM {table} WHERE {where}"
            query = _vesko.translate(sql, "sql")
            fresh = _vesko.open(path)
            got = fresh.values(query)
            whole = _vesko.open(path)
            whole.nodes(f"/{table}/*")
            assert got == engine_answer(whole, query, "values") == [con.execute(sql).fetchone()[0]], sql
            if all(pushed for _, pushed in terms):
                assert fresh.values(f"/{table}::::n-loaded") == [0], sql
                cases += 1
    assert cases > 40
    # A blob reads as "<blob 2 bytes>": its column's LIKE is the engine's,
    # its null tests SQLite's.
    for sql, want, pushed in (("SELECT COUNT(*) FROM b WHERE v LIKE 'a%'", 1, False),
                              ("SELECT COUNT(*) FROM b WHERE v IS NULL OR id = 4", 2, True)):
        doc = _vesko.open(path)
        assert doc.values(_vesko.translate(sql, "sql")) == [want], sql
        assert (doc.values("/b::::n-loaded") == [0]) == pushed, sql
    con.close()


def test_a_failed_whole_read_refuses_the_run(tmp_path):
    path = make_db(tmp_path / "v.db", "CREATE VIEW bad AS SELECT json_extract('not json', '$') AS x;")
    doc = _vesko.open(path)
    assert doc.nodes("/*") == ["/bad"]
    with pytest.raises(ValueError) as e:
        doc.nodes("/bad/*")
    assert str(e.value).startswith("refused: loading table 'bad': sqlite: ")
    # The table is not read again, and no later run takes it for an empty one.
    for query in ("/bad/*", "/bad/* @| count", "/bad/*::x", "/bad::::n-rows", "/bad/1"):
        with pytest.raises(ValueError) as again:
            doc.values(query)
        assert str(again.value) == str(e.value), query


def random_database(path, rng):
    con = sqlite3.connect(path)
    # Columns of integer, text and no affinity: SQLite keeps a spelling such
    # as "007" only where the affinity is not numeric.
    con.execute("CREATE TABLE k(id INTEGER PRIMARY KEY, c INTEGER, d TEXT, e)")
    con.execute("CREATE TABLE p(c, d TEXT)")  # no key: rows named by rowid
    con.execute("CREATE TABLE s(code TEXT PRIMARY KEY, c NUMERIC)")
    con.execute("CREATE INDEX kc ON k(c)")
    pool = [0, 1, 2, 7, -3, 7.0, 2.5, "7", "x", "+5", "007", "5", None, "a b", "it's", "2.5"]
    for i in range(1, 300):
        con.execute("INSERT INTO k VALUES (?, ?, ?, ?)", (i * 3, rng.choice(pool), rng.choice(pool), rng.choice(pool)))
        con.execute("INSERT INTO p VALUES (?, ?)", (rng.choice(pool), rng.choice(pool)))
    for i in range(60):
        con.execute("INSERT INTO s VALUES (?, ?)", (rng.choice(["", "x", "+5", "007"]) + str(i), rng.choice(pool)))
    con.commit()
    con.close()


def as_number(x):
    if isinstance(x, (int, float)):
        return float(x)
    try:
        return float(x)
    except ValueError:
        return None


def oracle_names(con, table, column, value):
    """The rows the query's equality keeps: numbers and texts that spell
    numbers compare as numbers, other texts as texts."""
    key = {"k": "id", "p": "rowid", "s": "code"}[table]
    rows = con.execute(f"SELECT {key}, {column} FROM {table} ORDER BY rowid").fetchall()
    out = []
    for name, cell in rows:
        if cell is None:
            continue
        a, b = as_number(cell), as_number(value)
        if (a == b) if a is not None and b is not None else (isinstance(cell, str) and cell == value):
            out.append(str(name))
    return out


# (table, column, whether a numeric probe is fetched by key there)
COLUMNS = [("k", "c", True), ("k", "d", False), ("k", "e", False), ("p", "c", False), ("p", "d", False),
           ("s", "c", True)]


def test_pushdown_answers_as_the_whole_table_and_sqlite_do(tmp_path):
    rng = random.Random(109)
    path = str(tmp_path / "rand.db")
    random_database(path, rng)
    con = sqlite3.connect(path)
    whole = _vesko.open(path)
    for table in ("k", "p", "s"):
        whole.nodes(f"/{table}/*")  # read whole: push-down no longer applies
        assert whole.values(f"/{table}::::loaded") == [True]
    probes = ["7", "x", "+5", "007", "5", "0", "-3", "a b", "it's", "nothing", "2.5", "7.0"]
    pushed = 0
    for table, column, numeric in COLUMNS:
        for value in probes:
            query = f'/{table}/*[::{column} = "{value}"]'
            fresh = _vesko.open(path)
            got = fresh.nodes(query)
            assert got == whole.nodes(query), query
            assert got == [f"/{table}/{n}" for n in oracle_names(con, table, column, value)], query
            if numeric or as_number(value) is None:
                assert fresh.values(f"/{table}::::loaded") == [False], query
                pushed += 1
    assert pushed > 30
    # An integer literal is offered as well.
    for table, column, numeric in COLUMNS:
        for value in (7, 0, -3, 5):
            query = f"/{table}/*[::{column} = {value}]"
            fresh = _vesko.open(path)
            got = fresh.nodes(query)
            assert got == whole.nodes(query) == [f"/{table}/{n}" for n in oracle_names(con, table, column,
                                                                                      str(value))], query
            assert fresh.values(f"/{table}::::loaded") == [not numeric], query
    # Lookups by name, including names that spell numbers loosely.
    names = ["3", "6", "03", "+3", "600", "x1", "+55", "0075", "1", "7"]
    for table in ("k", "p", "s"):
        for name in names:
            fresh = _vesko.open(path)
            assert fresh.nodes(f"/{table}/'{name}'") == whole.nodes(f"/{table}/'{name}'"), (table, name)
    con.close()


BIG = 2 ** 53
# Cells and literals where a database and the engine may compare apart:
# integers about 2^53 (a double holds them no more), floats, texts that
# spell numbers loosely.
NEAR_2_53 = [BIG - 1, BIG, BIG + 1, BIG + 2, BIG + 3, -BIG - 1, 2 ** 62 + 1, float(BIG), float(BIG + 2), 1e16, 0.5,
             7, 7.0, 7.5, -3, 0, 1234, "9007199254740993", "9007199254740992.0", "7", "007", "7.0", "+7", "1e3",
             " 7", "1,234", "1'234", "0x10", "nan", "inf", "x", "", None]


def literal(v):
    if isinstance(v, str):
        return ('"' if "'" in v else "'") + v + ('"' if "'" in v else "'")
    return repr(v) if isinstance(v, float) else str(v)


def differential_queries(columns, literals):
    for column in columns:
        for v in literals:
            for op in ("=", "!=", "<", "<=", ">", ">="):
                step = f"/t/*[::{column} {op} {literal(v)}]"
                yield step, "nodes"
                yield step + " @| count", "values"
                yield step + "::id @| count", "values"


def near_2_53_database(path, rng):
    # Integer, real, numeric, text and no affinity: SQLite keeps a cell as
    # written only where the affinity lets it.
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, i INTEGER, r REAL, n NUMERIC, x TEXT, b)")
    for column in ("i", "r", "n", "x", "b"):
        con.execute(f"CREATE INDEX t_{column} ON t({column})")
    pool = [v for v in NEAR_2_53 if v is None or not isinstance(v, float) or v == v]
    con.executemany("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)",
                    [(k, *(rng.choice(pool) for _ in range(5))) for k in range(1, 121)])
    con.commit()
    con.close()


def test_pushed_down_conditions_select_what_the_engines_comparison_does(tmp_path):
    rng = random.Random(53)
    path = str(tmp_path / "big.db")
    near_2_53_database(path, rng)
    whole = _vesko.open(path)
    whole.nodes("/t/*")
    assert whole.values("/t::::loaded") == [True]
    literals = [v for v in NEAR_2_53 if v is not None and v != ""] + [9007199254740993.0]
    failures = []
    for query, method in differential_queries(["i", "r", "n", "x", "b"], literals):
        got = getattr(_vesko.open(path), method)(query)
        want = engine_answer(whole, query, method)
        if got != want:
            failures.append((query, got, want))
    assert failures == [], "\n".join(f"{q}: {g} != {w}" for q, g, w in failures)


def test_conjunctions_and_equalities_either_way_round_select_what_the_engine_does(tmp_path):
    rng = random.Random(54)
    path = str(tmp_path / "big.db")
    near_2_53_database(path, rng)
    # Beside t, whose columns all hold texts (so numbers stay with the
    # engine), u holds numbers in its numeric columns: there the source counts.
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE u(id INTEGER PRIMARY KEY, i INTEGER, r REAL, x TEXT)")
    numbers = [BIG - 1, BIG, BIG + 1, -3, 0, 7, 7.0, 7.5, 1234, float(BIG), None]
    con.executemany("INSERT INTO u VALUES (?, ?, ?, ?)",
                    [(k, rng.choice(numbers), rng.choice(numbers), rng.choice(["t7", "x", "a b", "7", None]))
                     for k in range(1, 121)])
    con.commit()
    tables = {"t": ("irnxb", con.execute("SELECT i, r, n, x, b FROM t").fetchall()),
              "u": ("irx", con.execute("SELECT i, r, x FROM u").fetchall())}
    con.close()
    whole = _vesko.open(path)
    whole.nodes("/t/*")
    whole.nodes("/u/*")
    literals = [v for v in NEAR_2_53 if v is not None and v != ""] + [9007199254740993.0, -0.0, 1234.0]
    steps = [f"/{t}/*[{literal(v)} = ::{c}]" for t, (columns, _) in tables.items() for c in columns for v in literals]
    for _ in range(200):
        table = rng.choice("tu")
        columns, rows = tables[table]
        steps += conjunction_steps(rng, table, dict(zip(columns, rng.choice(rows))), columns, literal)
    opened = []

    def fresh():
        opened.append(_vesko.open(path))
        return opened[-1]

    failures = [f"{q}: {g} != {w}" for q, g, w in differences(fresh, whole, steps)]
    assert failures == [], "\n".join(failures)
    # Of the counts over u (every second document), most went to the source.
    counted = sum(doc.values("/u::::n-loaded") == [0]
                  for step, doc in zip(steps, opened[1::2]) if step.startswith("/u/"))
    assert counted > 100, counted


def plan_figures(doc, query):
    text = doc.plan(query)
    estimate = text[text.index("(/plan/estimate)"):] if "(/plan/estimate)" in text else ""
    return {k: int(v) for k, v in re.findall(r"\"?(nodes-min|nodes-max)\"?=(\d+)", estimate)}


def test_plan_estimates_come_from_the_statistics_without_a_row_read(tmp_path):
    script = ("CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INTEGER, note TEXT);"
              "CREATE INDEX oc ON orders(customer);")
    rows = [("INSERT INTO orders VALUES (?, ?, ?)", (i, i % 100, "n")) for i in range(1, 1001)]
    analysed = _vesko.open(make_db(tmp_path / "a.db", script + "", rows + [("ANALYZE", ())]))
    # (query, nodes-min, nodes-max): the row count, and the rows per key of the index on customer
    for query, low, high in [("/orders/*", 1000, 1000), ("/orders/*[::customer = 7]", 0, 10),
                             ('/orders/*[::note = "n"]', 0, 1000)]:
        assert plan_figures(analysed, query) == {"nodes-min": low, "nodes-max": high}, query
    assert analysed.values("/orders::::n-loaded") == [0]
    # Never analysed: no figures, and still nothing read.
    plain = _vesko.open(make_db(tmp_path / "p.db", script, rows))
    assert plan_figures(plain, "/orders/*[::customer = 7]") == {}
    assert plain.values("/orders::::n-loaded") == [0]


# ---- References -------------------------------------------------------------------

REFS = """
CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT, referrer INTEGER REFERENCES customers(id));
CREATE TABLE addresses(a INTEGER, b INTEGER, city TEXT, PRIMARY KEY(a, b));
CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INTEGER REFERENCES customers,
                    billing INTEGER REFERENCES customers(id), a INTEGER, b INTEGER,
                    FOREIGN KEY(a, b) REFERENCES addresses(a, b));
INSERT INTO customers VALUES (1, 'ann', NULL), (2, 'bob', 1), (3, 'cy', 2);
INSERT INTO addresses VALUES (10, 20, 'Oslo'), (11, 21, 'Rome');
INSERT INTO orders VALUES (100, 2, 3, 10, 20), (101, 2, 2, 11, 21), (102, NULL, 1, 99, 99);
"""


def test_links_and_backlinks_follow_foreign_keys(tmp_path):
    doc = _vesko.open(make_db(tmp_path / "r.db", REFS))
    # Links sorted by label; a multi-column key gives one link per column that finds a row.
    # (a step answers each node once: both columns of the address key reach one row)
    assert doc.nodes("/orders/100 -> *") == ["/addresses/1", "/customers/3", "/customers/2"]
    assert doc.nodes("/orders/102 -> *") == ["/customers/1"]
    # Backlinks by table, then by reference in the catalogue's order (billing before customer).
    assert doc.nodes("/customers/2 <- *") == ["/customers/3", "/orders/101", "/orders/100"]
    # A self-reference walks up and ends.
    assert doc.values("/customers/3 -> * -> * ::name") == ["ann"]
    assert doc.values("/orders::::loaded") == [False]


# ---- Failures ---------------------------------------------------------------------


def test_a_file_that_is_not_a_database(tmp_path):
    path = tmp_path / "junk.db"
    path.write_bytes(b"x" * 5000)
    with pytest.raises(ValueError, match=f"^opening SQLite database {re.escape(str(path))}: sqlite: file is not a database$"):
        _vesko.open(str(path))
    # A database that is not there is named, with the system's own error.
    missing = tmp_path / "missing.sqlite"
    with pytest.raises(FileNotFoundError) as info:
        _vesko.open(str(missing))
    assert said(info.value) == f"[Errno 2] No such file or directory: '{missing}'"
    assert not missing.exists()


def test_the_header_alone_chooses_the_reader(tmp_path, shop):
    plain = tmp_path / "no-extension"
    plain.write_bytes(open(shop, "rb").read())
    assert _vesko.open(str(plain)).nodes("/*") == ["/customers", "/orders"]


def test_a_locked_database_waits_then_fails(tmp_path, shop):
    # A writer in another process holds the exclusive lock past the busy wait.
    holder = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(f"""
            import sqlite3, sys
            con = sqlite3.connect({shop!r}, isolation_level=None)
            con.execute("BEGIN EXCLUSIVE")
            print("locked", flush=True)
            sys.stdin.read()
        """)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "locked"
        with pytest.raises(ValueError, match=f"^opening SQLite database {re.escape(str(shop))}: sqlite: database is locked"):
            _vesko.open(shop)
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)
    assert _vesko.open(shop).values("/customers/7::name") == ["cy"]


def test_no_lock_outlives_the_open_or_a_request(shop):
    # A writer that does not wait commits after the open and after a request
    # of each road (a count, rows under a condition, an order, a statement
    # handed over); a lock left held would make its commit fail.
    doc = _vesko.open(shop)
    writer = sqlite3.connect(shop, timeout=0)
    requests = [
        ("/orders/*[::customer = 7] @| count", [2]),
        ("/orders/*[::customer = 7]::id", [1042, 1044]),
        ("/orders/* @| sort_by(::total) @| first(1) | ::id", [1044]),
        (_vesko.translate("SELECT COUNT(*) FROM orders WHERE customer = 7", "sql"), [2]),
    ]
    for query, expected in [(None, None)] + requests:
        if query is not None:
            assert doc.values(query) == expected, query
        writer.execute("UPDATE customers SET name = name WHERE id = 1")
        writer.commit()
    writer.close()


# ---- Rows read under conditions and orders through SQLite's indexes ---------------

def mixed_database(path, rng, rows=150):
    """`n` holds numbers and NULLs alone (SQLite orders it as the engine
    does); `m` numbers, texts, a blob and NULLs; both indexed."""
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, m, w TEXT)")
    con.execute("CREATE INDEX t_n ON t(n)")
    con.execute("CREATE INDEX t_m ON t(m)")
    pool_m = [3, 3.5, 7, "7", "x", "", b"\x00\x01", None, 12, -4]
    con.executemany("INSERT INTO t VALUES (?, ?, ?, ?)",
                    [(k, rng.choice([None, *range(-5, 40), 7.5, 2.0]), rng.choice(pool_m), f"w{k}")
                     for k in range(1, rows + 1)])
    con.commit()
    con.close()


# (query, whether a fresh document answers it without reading the table whole)
ROW_QUERIES = [
    ("/t/*[::id = 77]::w", True),
    ("/t/*[::id > 140]::w", True),
    ("/t/*[::n >= 10 && ::n < 13]::w", True),
    ("/t/*[::n = 7 || ::n < -3]::w", True),
    ("/t/*[::m = 7]::w", False),  # texts spelling 7 in a column of no affinity: the engine compares
    ("/t/*[::m > 5]::w", False),  # a blob among the cells: the engine compares
    ("/t/* @| top(5; ::n) | ::w", True),
    ("/t/*[::id > 20] @| top(4; ::n) | ::w", True),
    ("/t/* @| sort_by(::n) @| first(6) | ::w", True),
    ("/t/*[::n < 30] @| sort_by(::id) @| first(3) | ::w", True),
    ("/t/* @| top(5; ::m) | ::w", False),  # texts among the numbers
    ("/t/* @| sort_by(::m) @| first(5) | ::w", False),
    ("/t/* @| top(1; ::n) | ::w", True),  # ties of the extreme: the first in listing order
    ("/t/*[::id > 20] @| sort_by(::n) @| first(1) | ::w", True),
    ("/t/*::n @| max", True),
    ("/t/*[::id > 20]::n @| min", True),
    ("/t/*[::n < 0]::id @| max", True),
    ("/t/*::m @| max", False),  # texts among the numbers
    # The first rows in listing order: the rowid's order, with a limit.
    ("/t/* @| first(4) | ::w", True),
    ("/t/*[::n < 30] @| first(3) | ::w", True),
    ("/t/*[::n >= 10] @| [..2] | ::w", True),
    ("/t/*[::id > 140 && ::n < 20] @| first(50) | ::w", True),
    ("/t/*[::m = 7] @| first(2) | ::w", False),
]


@pytest.mark.parametrize("query, pushed", ROW_QUERIES)
def test_rows_under_conditions_and_orders_are_read_through_the_index(tmp_path, query, pushed):
    path = str(tmp_path / "mixed.db")
    mixed_database(path, random.Random(199))
    whole = _vesko.open(path)
    whole.nodes("/t/*")
    # The engine's own answer: a condition no source is offered keeps every
    # row with the engine.
    want = whole.values(query.replace("/t/*", "/t/*[true]", 1))
    fresh = _vesko.open(path)
    assert fresh.values(query) == want
    assert fresh.values("/t::::loaded") == [not pushed]
    # A table read whole answers from the source all the same.
    assert whole.values(query) == want


@pytest.mark.usefixtures("query_road")
def test_translated_orders_and_limits_answer_as_sqlite(tmp_path):
    path = str(tmp_path / "mixed.db")
    mixed_database(path, random.Random(7), rows=300)
    con = sqlite3.connect(path)
    # (statement, whether a fresh document answers it without reading the table whole)
    statements = [
        ("SELECT w FROM t WHERE id = 123", True),
        ("SELECT w FROM t WHERE n IN (3, 9) OR id > 295 ORDER BY id", True),
        ("SELECT w FROM t WHERE n IN (3, 9) AND id < 200 ORDER BY id", True),
        ("SELECT w FROM t WHERE n IN (3, 9) OR (n >= 20 AND n <= 22) ORDER BY id", True),
        ("SELECT COUNT(*) FROM t WHERE (id > 100 AND n < 0) OR n = 7 OR (n > 35 AND id < 50)", True),
        ("SELECT w FROM t WHERE n IN (0, 9) ORDER BY id", False),  # 0 equals -0.0, whose text is another
        ("SELECT w FROM t WHERE n = 3 OR n = 9 OR id > 295 ORDER BY id", True),
        ("SELECT id, n FROM t WHERE n > 30 ORDER BY id DESC LIMIT 4", True),
        ("SELECT id FROM t WHERE n = 7 ORDER BY id LIMIT 3", True),
        ("SELECT id, w FROM t ORDER BY id DESC LIMIT 5", True),
        ("SELECT n FROM t ORDER BY n LIMIT 12", True),
        ("SELECT n FROM t ORDER BY n DESC LIMIT 12", True),
        ("SELECT id, m FROM t ORDER BY m LIMIT 3", False),  # texts and a blob among the numbers
        ("SELECT MAX(n) FROM t WHERE id > 10", True),
        ("SELECT MIN(n) FROM t WHERE n > 3 OR id = 4", True),
        ("SELECT MAX(id) FROM t WHERE n < 0", True),
        ("SELECT MAX(w) FROM t", False),  # texts
    ]
    for sql, pushed in statements:
        want = [list(r) for r in con.execute(sql).fetchall()]
        text = _vesko.translate(sql, "sql")
        fresh = _vesko.open(path)
        got = fresh.values(text)
        got = [list(r.values()) if isinstance(r, dict) else [r] for r in got]
        assert got == want, sql
        assert fresh.values("/t::::loaded") == [not pushed], sql
    con.close()


# Generated rows read under conditions and orders, a fresh document (whose
# reads go to SQLite) against the engine's own answer (a first `[true]`, which
# no source is offered, keeps every row with the engine): texts among
# numbers, NULLs, blobs, reals, -0.0, negative and wide integers, a name in
# mixed case, indexed columns and one with no index.
GEN_POOLS = {
    "n": [None, -7, -3, 0, 1, 2, 5, 7, 12, 40, 2.5, -0.0, 7.0],
    "u": [None, -3, 0, 7, 12, 2.5, "7", "x", "", "abc", b"\x01"],
    "t": [None, "a", "ab", "B", "7", "x", "é"],
    "Wide": [None, 3, -3, 2**62, -(2**62), 2**53 + 1, 9],
    "s": [None, 4, 1, 9, -2, 3.5],
}
GEN_VALUES = {"n": [0, 2, 5, 7, -3, 2.5, 40], "u": [0, 7, 12, 2.5], "t": ["'a'", "'B'"], "Wide": [3, 9, -3],
              "s": [1, 4, -2], "id": [3, 50, 118, 119]}


def generated_database(path, rng, rows=120):
    con = sqlite3.connect(path)
    con.execute('CREATE TABLE m(id INTEGER PRIMARY KEY, n INTEGER, u, t TEXT, "Wide" INTEGER, s REAL)')
    for column in ("n", "u", "t", '"Wide"'):
        con.execute(f"CREATE INDEX m_{column.strip(chr(34))} ON m({column})")
    con.executemany("INSERT INTO m VALUES (?, ?, ?, ?, ?, ?)",
                    [(k, *(rng.choice(GEN_POOLS[c]) for c in ("n", "u", "t", "Wide", "s"))) for k in range(1, rows + 1)])
    con.commit()
    con.close()


def native_query(rng):
    """A query over `m` and the columns it reads."""
    columns = [rng.choice(["n", "n", "u", "id", "Wide", "s"]) for _ in range(rng.choice((0, 1, 1, 2, 3)))]
    terms = [f"::{c} {rng.choice(['=', '<', '<=', '>', '>='])} {rng.choice(GEN_VALUES[c])}" for c in columns]
    joint = rng.choice([" && ", " || "])
    if len(terms) == 3:
        terms = [terms[0], f"({terms[1]} && {terms[2]})"]
        joint = " || "
    step = "/m/*" + (f"[{joint.join(terms)}]" if terms else "")
    key = rng.choice(["n", "n", "id", "s", "u", "Wide"])
    k = rng.choice((1, 3, 10))
    tail = rng.choice([f"::id", f" @| top({k}; ::{key}) | ::id", f" @| sort_by(::{key}) @| first({k}) | ::id",
                       f" @| sort_by(::{key}) @| [..{k}] | ::id", f"::{key} @| {rng.choice(['max', 'min'])}",
                       f" @| first({k}) | ::id"])
    if not terms and tail == "::id":
        tail = f" @| top({k}; ::{key}) | ::id"
    return step + tail, {*columns, key}


def sql_query(rng):
    """A translated statement over `m` and the columns it reads."""
    terms, columns = [], set()
    for _ in range(rng.choice((0, 1, 1, 2, 3))):
        column = rng.choice(["n", "u", "t", "id", "wide", "s"])
        columns.add(column)
        pick = rng.random()
        if pick < 0.15:
            terms.append(f"{column} IS {rng.choice(['', 'NOT '])}NULL")
        elif pick < 0.25:
            terms.append(f"{column} IN ({', '.join(str(v) for v in rng.sample(GEN_VALUES.get(column, GEN_VALUES['Wide']), 2))})")
        elif pick < 0.35:
            terms.append(f"t LIKE '{rng.choice(['a', 'B', 'x'])}%'")
            columns.add("t")
        else:
            values = GEN_VALUES["Wide" if column == "wide" else column]
            terms.append(f"{column} {rng.choice(['=', '<', '<=', '>', '>='])} {rng.choice(values)}")
    if len(terms) == 3:
        # A conjunction among disjuncts.
        where = f" WHERE ({terms[0]} AND {terms[1]}) OR {terms[2]}"
    else:
        where = (" WHERE " + rng.choice([" AND ", " OR "]).join(terms)) if terms else ""
    key = rng.choice(["id", "n", "s", "u", "wide"])
    if rng.random() < 0.2:
        sql = f"SELECT {rng.choice(['MAX', 'MIN'])}({key}) FROM m{where}"
        return _vesko.translate(sql, "sql"), columns | {key}
    order = f" ORDER BY {key}{rng.choice(['', ' DESC'])} LIMIT {rng.choice((1, 4, 10))}" if rng.random() < 0.6 or not terms else ""
    sql = f"SELECT id{'' if key == 'id' else ', ' + key} FROM m{where}{order}"
    return _vesko.translate(sql, "sql"), columns | {key, "id"}


def engine_only(query):
    """The query with `[true]` first on the table's step."""
    at = query.index(")/*") + 3 if query.startswith("(") else len("/m/*")
    return query[:at] + "[true]" + query[at:]


@pytest.mark.parametrize("seed", [199, 5, 77])
def test_generated_rows_read_through_sqlite_equal_the_engines_walk(tmp_path, seed):
    rng = random.Random(seed)
    path = str(tmp_path / "gen.db")
    generated_database(path, rng)
    whole = _vesko.open(path)
    whole.nodes("/m/*")
    pushed = {}
    for _ in range(70):
        for query, columns in (native_query(rng), sql_query(rng)):
            want = whole.values(engine_only(query))
            fresh = _vesko.open(path)
            assert fresh.values(query) == want, query
            assert whole.values(query) == want, query
            # Numbers alone, below 2^53, in `n`, `s` and the rowid: the
            # order and conditions over them are SQLite's to read.
            if columns <= {"n", "id", "s"}:
                pushed.setdefault(query.startswith("("), []).append(fresh.values("/m::::loaded") == [False])
    for translated, flags in pushed.items():
        assert len(flags) > 10 and sum(flags) >= len(flags) * 0.8, (translated, sum(flags), len(flags))


# A join only counted: the rows of `m` whose column equals the key of some
# row of `k`. A fresh document has SQLite count them under the few keys, where
# it compares as the engine does; the engine binds every row otherwise (a
# first `[true]`). Keys are numbers (ties, reals equal to integers, past
# 2^53), texts (some spelling numbers) or a mix with NULLs and a blob.
JOIN_KEYS = {
    "numbers": [0, 2, 5, 7, 7.0, -3, 2.5, 40, 2**53 + 1, 2**62, 9, 12],
    "texts": ["a", "B", "7", "007", "x", "é", "", "ab"],
    "mixed": [None, 7, "7", "x", 2.5, b"\x01", 12],
}


@pytest.mark.parametrize("seed", [199, 5, 77])
def test_a_counted_join_is_counted_by_sqlite_as_the_engine_binds_rows(tmp_path, seed):
    rng = random.Random(seed)
    path = str(tmp_path / "gen.db")
    generated_database(path, rng)
    whole = _vesko.open(path)
    whole.nodes("/m/*")
    pushed = []
    for pool, keys in JOIN_KEYS.items():
        con = sqlite3.connect(path)
        con.execute("DROP TABLE IF EXISTS k")
        con.execute("CREATE TABLE k(id INTEGER PRIMARY KEY, a, b TEXT)")
        con.executemany("INSERT INTO k VALUES (?, ?, ?)",
                        [(i, rng.choice(keys), rng.choice(keys)) for i in range(1, rng.choice((2, 6, 12)))])
        con.commit()
        con.close()
        whole = _vesko.open(path)
        whole.nodes("/m/*")
        for _ in range(12):
            column = rng.choice(["n", "u", "t", "Wide", "s", "id"])
            side = rng.choice(["a", "b"])
            query = rng.choice([f"/m/* <=> /k/*[::{side} = _::{column}] @| count",
                                f"/m/*[::id > 30] <=> /k/*[_::{column} = ::{side}] @| count",
                                f"/m/* <=> /k/*[::id <= 3][::{side} = _::{column}] @| count"])
            want = whole.values(query.replace("/m/*", "/m/*[true]", 1))
            fresh = _vesko.open(path)
            assert fresh.values(query) == want, (pool, query)
            assert whole.values(query) == want, (pool, query)
            pushed.append(fresh.values("/m::::loaded") == [False])
    assert sum(pushed) >= len(pushed) // 3, (sum(pushed), len(pushed))


@pytest.mark.parametrize("keys", [40, 300, 1200])
def test_a_counted_join_over_many_keys_is_counted_by_sqlite_as_the_engine_binds_rows(tmp_path, keys):
    # Past a few dozen keys SQLite is handed them as one list (past a few
    # hundred, as one JSON array): texts (non-ASCII, empty, holding NUL),
    # integers and reals, numbers past 2^53, texts spelling numbers, NULLs.
    rng = random.Random(keys)
    path = str(tmp_path / "many.db")
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE m(id INTEGER PRIMARY KEY, n INTEGER, t TEXT, u)")
    for column in ("n", "t", "u"):
        con.execute(f"CREATE INDEX m_{column} ON m({column})")
    texts = [f"k{i}" for i in range(keys)] + ["é", "", "a\0b", "K1"]
    numbers = list(range(keys)) + [2.5, -0.0, 7.0, 2**53 + 1]
    spelled = ["7", "007", " 12", "2.5"]
    rows = [(i, rng.choice(numbers + [None]), rng.choice(texts + spelled + [None]),
             rng.choice(texts + spelled + numbers + [None])) for i in range(1, 3001)]
    con.executemany("INSERT INTO m VALUES (?, ?, ?, ?)", rows)
    pools = {"texts": texts, "numbers": [v for v in numbers if v != 2**53 + 1], "big": numbers,
             "spelled": texts + spelled, "mixed": texts[::2] + numbers[::2] + [None]}
    pushed = []
    for pool, values in pools.items():
        con.execute("DROP TABLE IF EXISTS k")
        con.execute("CREATE TABLE k(id INTEGER PRIMARY KEY, a)")
        con.executemany("INSERT INTO k VALUES (?, ?)", [(i, v) for i, v in enumerate(values * 2, 1)])
        con.commit()
        whole = _vesko.open(path)
        whole.nodes("/m/*")
        for column in ("n", "t", "u"):
            query = f"/m/* <=> /k/*[::a = _::{column}] @| count"
            want = whole.values(query.replace("/m/*", "/m/*[true]", 1))
            fresh = _vesko.open(path)
            assert fresh.values(query) == want, (pool, column)
            pushed.append((pool, column, fresh.values("/m::::loaded") == [False]))
            # The same list OR'd in the language, rows read and counted.
            literals = [json.dumps(v, ensure_ascii=False) for v in values[:60] if v is not None and (not isinstance(v, str) or "\0" not in v)]
            ors = " || ".join(f"::{column} = {lit}" for lit in literals)
            for tail in ["::id", " @| count"]:
                read = f"/m/*[{ors}]{tail}"
                assert _vesko.open(path).values(read) == whole.values(read.replace("/m/*", "/m/*[true]", 1)), \
                    (pool, column, tail)
    con.close()
    # Lists of one kind are counted by SQLite, not by a walk of the rows.
    assert all(p for pool, column, p in pushed if (pool, column) in {("texts", "t"), ("numbers", "n")}), pushed


def test_a_counted_join_past_a_groups_arity_of_keys_counts_each_row_once(tmp_path):
    # Past 65,534 distinct keys they are counted a group at a time: where no
    # row can equal two keys (integers; texts that read as no number). Texts
    # that spell numbers ("7", "007" equal 7) are bound by the engine.
    keys = 70_000
    rng = random.Random(7)
    path = str(tmp_path / "wide.db")
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE m(id INTEGER PRIMARY KEY, n INTEGER, t TEXT)")
    con.execute("CREATE INDEX m_n ON m(n)")
    con.execute("CREATE INDEX m_t ON m(t)")
    words = [f"k{i}" for i in range(keys)] + ["K1", "é"]
    rows = [(i, rng.choice([None, 7.0, rng.randrange(keys + 500)]),
             rng.choice([None, "7", "007", "K1", f"k{rng.randrange(keys + 500)}"])) for i in range(1, 4001)]
    con.executemany("INSERT INTO m VALUES (?, ?, ?)", rows)
    pools = {("words", "t"): words + words[:100], ("integers", "n"): list(range(keys)) * 2,
             ("spelled", "t"): words + ["7", "007"], ("spelled", "n"): list(range(keys)) + ["7", "007", "x"]}
    for (pool, column), values in pools.items():
        con.execute("DROP TABLE IF EXISTS k")
        con.execute("CREATE TABLE k(id INTEGER PRIMARY KEY, a)")
        con.executemany("INSERT INTO k VALUES (?, ?)", list(enumerate(values, 1)))
        con.commit()
        query = f"/m/* <=> /k/*[::a = _::{column}] @| count"
        want = _vesko.open(path).values(query.replace("/m/*", "/m/*[true]", 1))
        fresh = _vesko.open(path)
        assert fresh.values(query) == want, (pool, column)
        assert fresh.values("/m::::loaded") == [pool == "spelled"], (pool, column)
    # A long OR chain in the language, its values repeated, counts each row once.
    for column, literals in [("t", [f'"k{i % 150}"' for i in range(400)]), ("n", [str(i % 150) for i in range(400)])]:
        ors = " || ".join(f"::{column} = {lit}" for lit in literals)
        fresh = _vesko.open(path)
        assert fresh.values(f"/m/*[{ors}] @| count") == _vesko.open(path).values(f"/m/*[true][{ors}] @| count")
        assert fresh.values("/m::::loaded") == [False], column
    con.close()


# Rows found through an index read only the columns its conditions and the
# key name; the others are read when a later stage asks for them. Tables
# with a rowid key, a text key and no rowid, and a view, with numbers alone,
# texts among numbers, reals, NULLs, and blobs in columns in no index.
COVER_POOLS = {
    "a": [None, -4, 0, 1, 3, 7, 12, 40, 2**40],
    "b": [None, -2, 3, 3.5, 7, "7", "x", "", "1,234", " 12", 12],
    "c": [None, "a", "ab", "B", "7", "é", "zz"],
    "r": [None, -1.5, 0.0, 2.25, 7.0, 99.5],
    "note": [None, "n1", "n2", 5, 2.5, b"\x01", "é"],
    "x": [None, b"\x03\x04", "plain", 0],
}
COVER_TERMS = {
    "a": ["< 3", ">= 7", "= 12", "> -4"], "b": ["= 7", "< 4", "> 3", ">= 1000", "= 1234"], "c": ['= "a"', '= "7"'],
    "r": ["> 2", "<= 0"], "k": ["> 100", "<= 9"],
}
COVER_TABLES = {
    "p": ("k", ["a", "b", "c", "r", "note", "x"]),
    "q": ("name", ["a", "note"]),  # a text key, no rowid
    "s": ("code", ["a", "b", "note"]),  # a text key beside the rowid
    "pv": ("k", ["a", "note"]),  # a view
}


def covered_database(path, rng, rows=160):
    con = sqlite3.connect(path)
    con.executescript("""
        CREATE TABLE p(k INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT, r REAL, note, x);
        CREATE INDEX p_a ON p(a); CREATE INDEX p_b ON p(b); CREATE INDEX p_c ON p(c); CREATE INDEX p_r ON p(r);
        CREATE TABLE q(name TEXT PRIMARY KEY, a INTEGER, note) WITHOUT ROWID;
        CREATE INDEX q_a ON q(a);
        CREATE TABLE s(code TEXT PRIMARY KEY, a INTEGER, b INTEGER, note);
        CREATE INDEX s_a ON s(a); CREATE INDEX s_b ON s(b);
        CREATE VIEW pv AS SELECT k, a, note FROM p WHERE k % 3 <> 0;
    """)
    pick = lambda c: rng.choice(COVER_POOLS[c])
    con.executemany("INSERT INTO p VALUES (?, ?, ?, ?, ?, ?, ?)",
                    [(k, *(pick(c) for c in ("a", "b", "c", "r", "note", "x"))) for k in range(1, rows + 1)])
    con.executemany("INSERT INTO q VALUES (?, ?, ?)", [(f"q{k:03}", pick("a"), pick("note")) for k in range(rows)])
    con.executemany("INSERT INTO s VALUES (?, ?, ?, ?)",
                    [(f"s{k}", pick("a"), pick("b"), pick("note")) for k in range(rows)])
    con.commit()
    con.close()


def covered_query(rng):
    table = rng.choice(["p", "p", "p", "q", "s", "pv"])
    key, columns = COVER_TABLES[table]
    conditioned = [c for c in columns + [key] if c in COVER_TERMS]
    chosen = rng.sample(conditioned, min(len(conditioned), rng.choice((1, 1, 2))))
    terms = [f"::{c} {rng.choice(COVER_TERMS[c])}" for c in chosen]
    step = f"/{table}/*[{rng.choice([' && ', ' || ']).join(terms)}]"
    read = rng.choice(columns + [key])
    tail = rng.choice([f"::{read}", f"::{columns[0]}", f" | %({key} = ::{key}; v = ::{read}; w = ::{columns[-1]})",
                       " @| count", f"::{read} @| first(2)", f" | ::{key}", ""])
    return table, step + tail


@pytest.mark.parametrize("seed", [199, 13, 4])
def test_rows_found_through_an_index_read_their_other_columns_as_the_engines_walk(tmp_path, seed):
    rng = random.Random(seed)
    path = str(tmp_path / "cover.db")
    covered_database(path, rng)
    whole = _vesko.open(path)
    for table in COVER_TABLES:
        whole.nodes(f"/{table}/*")
    # One document kept across the queries: rows found by one are met again
    # by the next, some with columns still unread, some read since.
    kept = _vesko.open(path)
    unread = 0
    for _ in range(60):
        table, query = covered_query(rng)
        at = query.index("/*") + 2
        want = whole.values(query[:at] + "[true]" + query[at:])
        fresh = _vesko.open(path)
        assert fresh.values(query) == want, query
        assert kept.values(query) == want, query
        unread += table == "p" and fresh.values("/p::::loaded") == [False]
    assert unread >= 10, unread
    # Translated statements, as the queries they are.
    _testing.use_sql_handover(False)
    try:
        for sql in ("SELECT note, x FROM p WHERE a < 3", "SELECT k, b FROM p WHERE b > 3 OR r <= 0",
                    "SELECT note FROM s WHERE a >= 7", "SELECT a, note FROM q WHERE a = 12"):
            text = _vesko.translate(sql, "sql")
            assert kept.values(text) == whole.values(text), sql
            assert _vesko.open(path).values(text) == whole.values(text), sql
    finally:
        _testing.use_sql_handover(True)
    # Every table read whole after those finds holds every row once, whole.
    for table, (key, columns) in COVER_TABLES.items():
        query = f"/{table}/* | %(" + "; ".join(f"{c} = ::{c}" for c in [key] + columns) + ")"
        assert kept.values(query) == whole.values(query), table


@pytest.mark.parametrize("seed", [199, 2, 31])
def test_rows_met_again_by_finds_of_other_columns_keep_every_cell(tmp_path, seed):
    """Finds of few rows each, overlapping, each reading other columns: a
    row found by one keeps what every later one read of it, and what none
    read is read when asked."""
    rng = random.Random(seed)
    path = str(tmp_path / "overlap.db")
    con = sqlite3.connect(path)
    con.executescript("""
        CREATE TABLE p(k INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT, note, x REAL);
        CREATE INDEX p_a ON p(a); CREATE INDEX p_b ON p(b); CREATE INDEX p_c ON p(c);
    """)
    con.executemany("INSERT INTO p VALUES (?, ?, ?, ?, ?, ?)",
                    [(k, k % 20, k * 7 % 20, f"c{k % 13}", rng.choice([None, "n", 4, b"\x05", f"t{k}"]),
                      rng.choice([None, k / 4])) for k in range(1, 401)])
    con.commit()
    con.close()
    whole = _vesko.open(path)
    whole.nodes("/p/*")
    conditions = ["::a = 3", "::b = 5", '::c = "c4"', "::a = 3 || ::b = 9", "::b >= 18"]
    reads = ["::k", "::a", "::b", "::c", "::note", "::x", " | %(n = ::note; x = ::x; b = ::b)", " @| first(3) | ::x"]
    pairs = [(c, r) for c in conditions for r in reads]
    for _ in range(4):
        doc = _vesko.open(path)
        for condition, read in rng.sample(pairs, 14):
            query = f"/p/*[{condition}]{read}"
            assert doc.values(query) == whole.values(f"/p/*[true][{condition}]{read}"), query
        assert doc.values("/p::::loaded") == [False]
