"""Translated SQL over a SQLite file answered by SQLite itself: every answer
is the translation's own answer (the engine running the translated query,
with the handing over turned off), value for value and type for type, and
SQLite's through Python's sqlite3 over the same file. Statements come from a
seeded generator: joins, groups with each aggregate, DISTINCT, WHERE trees,
orders and limits over NULLs, mixed-type columns, integers past 2^53 and
texts that spell numbers."""

import fractions
import random
import signal
import sqlite3
import subprocess
import sys
import time
import warnings

import pytest

import _vesko
from _vesko import _testing

POOL = [None, None, 0, 1, 2, 7, -3, 9007199254740993, -9007199254740993, 2**62, 7.0, 2.5, 0.1, 1e20, -0.5,
        "7", "007", "+5", "2.5", "x", "a b", "Abc", "abc", "", "it's", "\u00e9t\u00e9", "1e3"]
NUMBERS = [None, 0, 1, 2, 7, -3, 9007199254740993, 2**62, 7.0, 2.5, 0.1, -0.5, 12345]
TEXTS = [None, "a", "b", "c", "Abc", "abc", "7", "007", "", "x y", "\u00e9t\u00e9"]

# Columns of each table: (name, pool of its values).
T = [("id", None), ("a", NUMBERS), ("b", TEXTS), ("c", NUMBERS), ("m", POOL), ("n", POOL)]
U = [("id", None), ("k", TEXTS), ("v", NUMBERS), ("m", POOL)]


def make_db(path, rng, rows):
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b TEXT, c REAL, m, n NUMERIC)")
    con.execute("CREATE TABLE u (id INTEGER PRIMARY KEY, k TEXT, v INTEGER, m)")
    # Tables SQLite may not answer for the engine: a blob, a caseless
    # column, a view.
    con.execute("CREATE TABLE w (id INTEGER PRIMARY KEY, a INTEGER, b BLOB, c TEXT COLLATE NOCASE)")
    con.execute("CREATE VIEW tv AS SELECT id, a, b FROM t WHERE a IS NOT NULL")
    for index in ("a", "b", "m"):
        con.execute(f"CREATE INDEX t_{index} ON t ({index})")
    con.execute("CREATE INDEX u_k ON u (k)")
    con.executemany("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)",
                    [(i, *(rng.choice(pool) for _, pool in T[1:])) for i in range(1, rows + 1)])
    con.executemany("INSERT INTO u VALUES (?, ?, ?, ?)",
                    [(i, *(rng.choice(pool) for _, pool in U[1:])) for i in range(1, rows // 3 + 1)])
    con.executemany("INSERT INTO w VALUES (?, ?, ?, ?)",
                    [(i, rng.choice(NUMBERS), rng.choice([None, b"\x00\x01", b"ab", "ab"]), rng.choice(["a", "A", "b"]))
                     for i in range(1, 40)])
    con.commit()
    con.close()


def literal(v):
    if isinstance(v, str):
        return "'" + v.replace("'", "''") + "'"
    if isinstance(v, float):
        return repr(v)
    return str(v)


def some_literal(rng, pool):
    v = rng.choice([x for x in pool if x is not None])
    return literal(v)


def leaf(rng, table, columns, qualify):
    name, pool = rng.choice(columns)
    pool = pool or NUMBERS
    col = f"{qualify}{name}"
    kind = rng.randrange(10)
    if kind < 5:
        return f"{col} {rng.choice(['=', '!=', '<', '<=', '>', '>=', '<>'])} {some_literal(rng, pool)}"
    if kind == 5:
        return f"{col} IN ({', '.join(some_literal(rng, pool) for _ in range(rng.randrange(1, 4)))})"
    if kind == 6:
        return f"{col} IS {rng.choice(['', 'NOT '])}NULL"
    if kind == 7:
        text = rng.choice(["a", "A", "7", "x", "0", "2", "\u00e9"])
        return f"{col} LIKE '{rng.choice(['', '%'])}{text}{rng.choice(['', '%'])}'"
    other, _ = rng.choice(columns)
    return f"{col} {rng.choice(['=', '<', '>='])} {qualify}{other}"


def condition(rng, table, columns, qualify="", depth=0):
    if depth > 2 or rng.random() < 0.5:
        text = leaf(rng, table, columns, qualify)
        return f"NOT ({text})" if rng.random() < 0.15 else text
    op = rng.choice(["AND", "OR"])
    return f"({condition(rng, table, columns, qualify, depth + 1)} {op} {condition(rng, table, columns, qualify, depth + 1)})"


def where(rng, table, columns, qualify=""):
    return f" WHERE {condition(rng, table, columns, qualify)}" if rng.random() < 0.6 else ""


def limit(rng):
    return f" LIMIT {rng.randrange(0, 6)}" if rng.random() < 0.3 else ""


def statement(rng):
    table, columns = rng.choice([("t", T), ("t", T), ("u", U), ("w", T[:3]), ("tv", T[:3])])
    names = [c for c, _ in columns]
    shape = rng.randrange(6)
    if shape == 0:
        picked = rng.sample(names, rng.randrange(1, min(3, len(names)) + 1))
        order = ""
        if rng.random() < 0.6:
            order = f" ORDER BY {rng.choice(names)}{rng.choice(['', ' DESC', ' ASC'])}"
        w = where(rng, table, columns)
        oracle = None if order else (f"SELECT {', '.join(picked)} FROM {table}{w} ORDER BY rowid", "rows")
        return f"SELECT {', '.join(picked)} FROM {table}{w}{order}{limit(rng)}", oracle
    if shape == 1:
        col = rng.choice(names[1:])
        order = f" ORDER BY {col}{rng.choice(['', ' DESC'])}" if rng.random() < 0.4 else ""
        w = where(rng, table, columns)
        oracle = None if order else (f"SELECT {col} FROM {table}{w} ORDER BY rowid", "distinct")
        return f"SELECT DISTINCT {col} FROM {table}{w}{order}{limit(rng)}", oracle
    aggregates = ["COUNT(*)"] + [f"{f}({c})" for f in ("COUNT", "SUM", "AVG", "MIN", "MAX") for c in names[1:]]
    if shape == 2:
        return f"SELECT {rng.choice(aggregates)} FROM {table}{where(rng, table, columns)}", None
    if shape in (3, 4):
        key = rng.choice(names[1:])
        agg = rng.choice(aggregates)
        alias = rng.choice(["", " AS x"])
        items = [key, agg + alias] if rng.random() < 0.8 else [agg + alias, key]
        having = ""
        if rng.random() < 0.25:
            having = f" HAVING {agg} {rng.choice(['>', '<=', '='])} {rng.choice(['1', '2', '2.5', chr(39) + 'b' + chr(39)])}"
        order = ""
        if rng.random() < 0.5:
            by = rng.choice([key, "x"] if alias else [key])
            order = f" ORDER BY {by}{rng.choice(['', ' DESC'])}"
        w = where(rng, table, columns)
        oracle = None if order or having else (f"SELECT {key} FROM {table}{w} ORDER BY rowid", f"keys{items.index(key)}")
        return f"SELECT {', '.join(items)} FROM {table}{w} GROUP BY {key}{having}{order}{limit(rng)}", oracle
    # A join's pairs counted, under terms of either side.
    tc, _ = rng.choice(T[1:])
    uc, _ = rng.choice(U[1:])
    terms = []
    if rng.random() < 0.5:
        terms.append(condition(rng, "t", T, "t."))
    if rng.random() < 0.5:
        terms.append(condition(rng, "u", U, "u."))
    if rng.random() < 0.3:
        # A term over both sides waits for the pairs.
        terms.append(f"t.{rng.choice(T)[0]} {rng.choice(['=', '<', '>='])} u.{rng.choice(U)[0]}")
    w = " WHERE " + " AND ".join(terms) if terms else ""
    return f"SELECT COUNT(*) FROM t JOIN u ON t.{tc} = u.{uc}{w}", None


def run(doc, text):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return ("ok", doc.values(text))
    except ValueError as e:
        return ("error", str(e))


def same_value(v):
    # SQL's group and distinct keys are equal numbers whichever row's
    # spelling (7 or 7.0) stands for them; a sum of reals rounds by the
    # order SQL adds them in, which it does not define.
    if isinstance(v, (int, float)) and not isinstance(v, bool):
        return ("number", fractions.Fraction(float(f"{float(v):.12g}")) if v == v else "nan")
    if isinstance(v, bytes):
        # A blob is answered as its description.
        return ("str", f"<blob {len(v)} bytes>")
    return (type(v).__name__, v)


def as_rows(rows):
    return sorted(repr(tuple(same_value(x) for x in row)) for row in rows)


def first_seen(values):
    out = []
    for v in values:
        if same_value(v) not in out:
            out.append(same_value(v))
    return out


def in_order(con, oracle, values):
    """Whether the answer comes in the order the translation gives, from
    the rows SQLite selects in table order."""
    if oracle is None or values[0] != "ok":
        return True
    sql, how = oracle
    rows = con.execute(sql).fetchall()
    got = answer_rows(values[1])
    if how == "rows":
        return [tuple(same_value(x) for x in r) for r in rows] == [tuple(same_value(x) for x in r) for r in got]
    at = 0 if how == "distinct" else int(how[4:])
    return first_seen(r[0] for r in rows) == [same_value(r[at]) for r in got]


def answer_rows(values):
    return [tuple(v.values()) if isinstance(v, dict) else (v,) for v in values]


def both_roads(path, sql):
    """The translated statement's answer over the file, how many statements
    SQLite was handed for it, and the engine's own answer to it."""
    doc = _vesko.open(path)
    text = _vesko.translate(sql, "sql")
    before = _testing.sql_handed()
    got = doc.values(text)
    handed = _testing.sql_handed() - before
    _testing.use_sql_handover(False)
    try:
        return got, handed, doc.values(text)
    finally:
        _testing.use_sql_handover(True)


@pytest.fixture(autouse=True)
def handing_restored():
    yield
    _testing.use_sql_handover(True)


def test_sqlite_answers_translated_statements_as_the_translation_does(tmp_path):
    rng = random.Random(199)
    path = str(tmp_path / "gen.db")
    make_db(path, rng, 240)
    doc = _vesko.open(path)
    con = sqlite3.connect(path)
    failures = []
    accepted = handed = compared = 0
    for _ in range(700):
        sql, oracle = statement(rng)
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                text = _vesko.translate(sql, "sql")
        except ValueError:
            continue
        accepted += 1
        _testing.use_sql_handover(True)
        before = _testing.sql_handed()
        new = run(doc, text)
        was_handed = _testing.sql_handed() > before
        handed += was_handed
        _testing.use_sql_handover(False)
        old = run(doc, text)
        peer = None
        if " LIMIT " not in sql:
            try:
                peer = ("ok", as_rows(con.execute(sql).fetchall()))
            except sqlite3.Error as e:
                peer = ("error", str(e))
        # repr tells 1 from 1.0 and True from 1.
        if repr(new) != repr(old):
            # Only where the translation's own answer is not SQLite's (a
            # column compared with a column of another affinity, the mean
            # of integers past 2^53) may SQLite's answer differ from it.
            if not (was_handed and peer and peer == ("ok", as_rows(answer_rows(new[1]))) and in_order(con, oracle, new)
                    and old[0] == "ok" and (peer != ("ok", as_rows(answer_rows(old[1])))
                                            or not in_order(con, oracle, old))):
                failures.append(f"{sql}\n  handed {was_handed}: {new!r}\n  translated: {old!r}\n  sqlite3: {peer!r}")
            continue
        if was_handed and peer:
            compared += 1
            if peer != ("ok", as_rows(answer_rows(new[1]))) or not in_order(con, oracle, new):
                failures.append(f"{sql}\n  handed: {new!r}\n  sqlite3: {peer!r}")
    assert failures == [], "\n".join(failures[:40])
    # Most statements went to SQLite; the blob, the caseless column and the
    # view kept theirs with the engine.
    assert accepted > 400 and handed > accepted // 2 and compared > 150, (accepted, handed, compared)


@pytest.mark.parametrize("sql", [
    "SELECT a FROM w WHERE b > 'a'",
    "SELECT MAX(b) FROM w",
    "SELECT DISTINCT c FROM w",
    "SELECT DISTINCT t FROM bad",
    "SELECT id FROM bad ORDER BY t",
    "SELECT a, COUNT(*) FROM tv GROUP BY a",
    "SELECT SUM(a) FROM big",
])
def test_statements_sqlite_would_answer_otherwise_stay_with_the_engine(tmp_path, sql):
    # A blob (read as its description), a caseless collation, texts not
    # UTF-8 (read with U+FFFD), a view (no rowid order), a sum past 64 bits
    # (SQLite refuses it, the engine sums).
    path = str(tmp_path / "kept.db")
    make_db(path, random.Random(7), 30)
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE bad (id INTEGER PRIMARY KEY, t TEXT)")
    con.execute("INSERT INTO bad (t) VALUES (CAST(x'ff41' AS TEXT)), (CAST(x'fe41' AS TEXT)), ('b'), ('\u00e9')")
    con.execute("CREATE TABLE big (id INTEGER PRIMARY KEY, a INTEGER)")
    con.execute("INSERT INTO big (a) VALUES (9223372036854775807), (9223372036854775807)")
    con.commit()
    con.close()
    got, handed, engine = both_roads(path, sql)
    assert handed == 0
    assert repr(engine) == repr(got)


@pytest.mark.parametrize("sql", [
    "SELECT id, b FROM t WHERE b LIKE 'a%'",
    "SELECT id FROM t WHERE a < 3 AND b LIKE '%b%'",
    "SELECT COUNT(*) FROM t WHERE b LIKE '%c'",
    # Seeks in the index of a or m find the rows in its order, not the table's.
    "SELECT id, a FROM t WHERE a >= 0",
    "SELECT id, m FROM t WHERE m > 'a' OR a = 7",
])
def test_statements_sqlite_answers_are_handed_and_come_in_table_order(tmp_path, sql):
    path = str(tmp_path / "order.db")
    make_db(path, random.Random(11), 300)
    got, handed, engine = both_roads(path, sql)
    assert handed == 1
    assert repr(engine) == repr(got)
    ids = [r["id"] for r in got if isinstance(r, dict)]
    assert ids == sorted(ids)


def test_cells_only_answered_are_read_as_the_engine_reads_them(tmp_path):
    # A blob answered, not compared, is its description on both roads.
    path = str(tmp_path / "answered.db")
    make_db(path, random.Random(5), 30)
    got, handed, engine = both_roads(path, "SELECT id, b FROM w WHERE a > 0 ORDER BY id DESC")
    assert handed == 1
    assert any(isinstance(r["b"], str) and r["b"].startswith("<blob ") for r in got)
    assert repr(engine) == repr(got)


def test_a_statement_text_never_translated_here_runs_as_the_query_it_is(tmp_path):
    path = str(tmp_path / "plain.db")
    make_db(path, random.Random(3), 20)
    doc = _vesko.open(path)
    text = _vesko.translate("SELECT a FROM t WHERE id = 3", "sql")
    before = _testing.sql_handed()
    handed = doc.values(text)
    assert _testing.sql_handed() == before + 1
    # The same query written with a space more is a query of its own.
    assert doc.values(text + " ") == handed
    assert _testing.sql_handed() == before + 1
    # Over JSON the text is the engine's.
    json_doc = _vesko.loads('{"t": [{"id": 3, "a": 5}]}', "json")
    assert json_doc.values(text) == [{"a": 5}]
    assert _testing.sql_handed() == before + 1


def test_a_signal_stops_a_long_statement_sqlite_answers(tmp_path):
    # Every row pairs with every other: 900 million pairs for SQLite to count.
    path = str(tmp_path / "pairs.db")
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER)")
    con.executemany("INSERT INTO t (k) VALUES (?)", [(1,)] * 30000)
    con.commit()
    con.close()
    code = f"""
import signal, _vesko
signal.signal(signal.SIGINT, signal.default_int_handler)
doc = _vesko.open({path!r})
text = _vesko.translate("SELECT COUNT(*) FROM t a JOIN t b ON a.k = b.k", "sql")
print("ready", flush=True)
try:
    doc.values(text)
    print("finished")
except KeyboardInterrupt:
    # "poll": the statement itself stopped for the signal.
    print("stopped", _vesko._testing.sql_handed(), _vesko._testing.last_stop())
"""
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "ready"
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=120)
    assert child.returncode == 0, err
    assert out.strip() == "stopped 1 poll"


@pytest.mark.parametrize("sql", [
    "SELECT t, COUNT(*) FROM bad GROUP BY t",
    "SELECT COUNT(*) FROM bad GROUP BY t",
    "SELECT t, COUNT(*) FROM bad GROUP BY t ORDER BY t DESC LIMIT 2",
    "SELECT COUNT(*) FROM bad WHERE t = 'b'",
    "SELECT id FROM bad WHERE t > 'a'",
    "SELECT id FROM bad WHERE t < '\u00e9'",
    "SELECT id FROM bad WHERE t LIKE '%A'",
    "SELECT id FROM bad WHERE t IN ('b', '\u00e9')",
    "SELECT MIN(t) FROM bad",
    "SELECT MAX(t) FROM bad",
    "SELECT DISTINCT t FROM bad",
    "SELECT id FROM bad ORDER BY t LIMIT 3",
    "SELECT SUM(t) FROM bad",
    "SELECT COUNT(*) FROM bad a JOIN bad b ON a.t = b.t",
    "SELECT COUNT(*) FROM bad JOIN good ON bad.t = good.t",
    "SELECT COUNT(*) FROM good JOIN bad ON good.t = bad.t",
    "SELECT COUNT(*) FROM bad JOIN marked ON bad.t = marked.t",
])
def test_texts_not_utf8_answer_as_the_translation_reads_them(tmp_path, sql):
    # Two texts whose bad bytes read as the same U+FFFD, one read as
    # U+FFFD beside "A", and texts of every kind around them.
    path = str(tmp_path / "bad.db")
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE bad (id INTEGER PRIMARY KEY, t TEXT)")
    con.execute("INSERT INTO bad (t) VALUES (CAST(x'ff41' AS TEXT)), ('b'), (CAST(x'fe41' AS TEXT)), ('\u00e9'),"
                " (CAST(x'80' AS TEXT)), ('\ufffdA'), (NULL), ('A'), ('b')")
    # Keys a join pairs those with: all UTF-8, and holding U+FFFD.
    con.execute("CREATE TABLE good (id INTEGER PRIMARY KEY, t TEXT)")
    con.execute("INSERT INTO good (t) VALUES ('b'), ('A'), ('\u00e9'), ('b')")
    con.execute("CREATE TABLE marked (id INTEGER PRIMARY KEY, t TEXT)")
    con.execute("INSERT INTO marked (t) VALUES ('b'), ('\ufffdA'), ('\ufffd')")
    con.commit()
    con.close()
    doc = _vesko.open(path)
    text = _vesko.translate(sql, "sql")
    got = run(doc, text)
    _testing.use_sql_handover(False)
    assert repr(got) == repr(run(doc, text))
