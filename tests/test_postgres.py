"""PostgreSQL databases through open(): the catalogue, cells against
psycopg's text of the same row, lazy and keyed reads (counted in the
server's statement log), the planner's estimates, and connections: each way
of signing in, TLS, the environment ignored, time limits. Every database is
made here by the tests on a server started once per run."""

import csv
import io
import json
import os
import re
import socket
import sqlite3
import subprocess
import sys
import textwrap
import threading

import pytest
from pushdown_support import conjunction_steps, differences, engine_answer

import _vesko
from postgres_fixture import PASSWORDS, postgres_server  # noqa: F401  (fixture)


SHOP = """
CREATE TABLE customers(id integer PRIMARY KEY, name text);
CREATE TABLE orders(id integer PRIMARY KEY, customer_id integer REFERENCES customers(id), total numeric,
                    note text);
CREATE INDEX orders_customer ON orders(customer_id);
INSERT INTO customers VALUES (1, 'ann'), (2, 'bob'), (7, 'cy');
INSERT INTO orders VALUES (1042, 7, 10.50, 'a'), (1043, 2, 3.00, NULL), (1044, 7, 1.00, 'c'), (1045, NULL, 2, 'd');
"""


@pytest.fixture
def shop(postgres_server):
    db = postgres_server.database(SHOP)
    return postgres_server, db, postgres_server.url(db=db)


def selects(server, db):
    """The reads of tables the server ran (catalogue and plans left out)."""
    return [s for s in server.statements(db) if re.search(r"SELECT .* FROM \"", s.split(": ", 1)[-1])
            and "information_schema" not in s and "pg_catalog" not in s and "EXPLAIN" not in s]


# ---- The catalogue --------------------------------------------------------------------

CATALOGUE = """
CREATE SCHEMA other;
CREATE TABLE other.far(id integer PRIMARY KEY, v text);
CREATE TABLE zeta(a integer, b integer, label bpchar(4), PRIMARY KEY (a, b));
CREATE TABLE alpha(code text PRIMARY KEY, price numeric(6,2), ratio float4, tags text[], doc jsonb, u uuid,
                   za integer, zb integer, far_id integer REFERENCES other.far(id),
                   FOREIGN KEY (za, zb) REFERENCES zeta(a, b));
CREATE TABLE "mid dle"(x integer);
CREATE VIEW v AS SELECT code FROM alpha;
INSERT INTO other.far VALUES (1, 'far');
INSERT INTO zeta VALUES (1, 2, 'ab'), (3, 4, NULL);
INSERT INTO alpha VALUES ('k1', 12.50, 0.1, '{x,"y z"}', '{"a": [1, 2]}', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11',
                          1, 2, 1);
INSERT INTO "mid dle" VALUES (5), (NULL);
"""


def test_catalogue_public_base_tables_keys_and_references(postgres_server):
    db = postgres_server.database(CATALOGUE)
    doc = _vesko.open(postgres_server.url(db=db))
    # Name order, no view, no other schema's table; nothing read at open.
    assert doc.nodes("/*") == ["/alpha", "/mid dle", "/zeta"]
    assert selects(postgres_server, db) == []
    # A one-column key names rows; a two-column key and no key name them by position.
    assert doc.nodes("/alpha/*") == ["/alpha/k1"]
    assert doc.nodes("/zeta/*") == ["/zeta/1", "/zeta/2"]
    assert doc.nodes("/'mid dle'/*") == ["/mid dle/1", "/mid dle/2"]
    # Two-column and cross-schema foreign keys are declared references: the
    # pair (za, zb) finds zeta's row; other.far is no table of the document.
    assert doc.nodes("/alpha/k1 -> *") == ["/zeta/1"]
    assert doc.nodes("/zeta/1 <- *") == ["/alpha/k1"]


# ---- Values: per type, against psycopg's ::text of the same row ------------------------

TYPES = [
    # (declared, SQL value, expected Value)
    ("integer", "-7", -7),
    ("smallint", "32767", 32767),
    ("bigint", "9223372036854775807", 9223372036854775807),
    ("boolean", "true", True),
    ("real", "0.1", 0.10000000149011612),
    ("double precision", "2.5e300", 2.5e300),
    ("text", "'it''s'", "it's"),
    ("varchar(5)", "'abc'", "abc"),
    ("char(4)", "'ab'", "ab  "),
    ("numeric", "12.50", "12.50"),
    ("jsonb", """'{"b": 1, "a": [true]}'""", None),
    ("uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"),
    ("integer[]", "'{1,2,NULL}'", "{1,2,NULL}"),
    ("date", "'2024-02-29'", "2024-02-29"),
    ("money", "NULL", None),
    ("integer", "NULL", None),
]


def test_cells_by_type_against_psycopg(postgres_server):
    cols = ", ".join(f"c{i} {t}" for i, (t, _, _) in enumerate(TYPES))
    vals = ", ".join(v for _, v, _ in TYPES)
    db = postgres_server.database(f"CREATE TABLE t(id integer PRIMARY KEY, {cols}); INSERT INTO t VALUES (1, {vals});")
    doc = _vesko.open(postgres_server.url(db=db))
    with postgres_server.connect(db) as c:
        # Native text types as they are (bpchar keeps its padding), the rest as ::text.
        native = ("text", "varchar(5)", "char(4)")
        texts = c.execute("SELECT " + ", ".join(f"c{i}" if t in native else f"c{i}::text"
                                                for i, (t, _, _) in enumerate(TYPES)) + " FROM t").fetchone()
    for i, (declared, _, expected) in enumerate(TYPES):
        got = doc.values(f"/t/1::c{i}")
        if texts[i] is None:
            assert got == [] or got == [None], declared
            continue
        assert len(got) == 1, declared
        if isinstance(got[0], (bool, int, float)):
            assert got[0] == expected, declared
        else:
            # Every text cell is the server's own text form of the value.
            assert got[0] == texts[i], declared
            if expected is not None:
                assert got[0] == expected, declared


# ---- Lazy and keyed reads ---------------------------------------------------------------


def test_rows_read_on_first_use_and_by_key(shop):
    server, db, url = shop
    doc = _vesko.open(url)
    assert doc.values("/orders::::n-loaded") == [0]
    assert doc.nodes("/orders/1042") == ["/orders/1042"]
    assert doc.values("/orders::::n-loaded") == [1]
    assert doc.nodes("/orders/*[::customer_id = 7]") == ["/orders/1042", "/orders/1044"]
    assert doc.values("/orders::::loaded") == [False]
    assert doc.values("/orders/1042::total") == ["10.50"]
    assert len(selects(server, db)) == 2
    assert doc.values("/orders/*::note") == ["a", None, "c", "d"]
    assert doc.values("/orders::::loaded") == [True]
    assert doc.nodes("/orders/*") == ["/orders/1042", "/orders/1043", "/orders/1044", "/orders/1045"]
    whole = selects(server, db)[-1]
    assert whole.endswith('SELECT "id", "customer_id", "total"::text, "note" FROM "orders" ORDER BY "orders"."id"')


def test_a_row_keeps_its_nulls_in_column_order(shop):
    _, _, url = shop
    doc = _vesko.open(url)
    assert [json.loads(j) for j in doc.values("/orders/1043 | json")] == [
        {"id": 1043, "customer_id": 2, "total": "3.00", "note": None}]
    assert doc.nodes("/orders/1045/*") == ["/orders/1045/id", "/orders/1045/customer_id", "/orders/1045/total",
                                           "/orders/1045/note"]
    [written] = doc.values("/orders/* @| csv")
    assert list(csv.reader(io.StringIO(written))) == [
        ["id", "customer_id", "total", "note"], ["1042", "7", "10.50", "a"], ["1043", "2", "3.00", ""],
        ["1044", "7", "1.00", "c"], ["1045", "", "2", "d"]]


KEYED = """
CREATE TABLE k(id integer PRIMARY KEY, i integer, s text, n numeric, f double precision);
CREATE INDEX ki ON k(i); CREATE INDEX ks ON k(s);
INSERT INTO k SELECT g, g % 50, 'v' || (g % 40), (g % 30) * 1.5, (g % 20) / 2.0 FROM generate_series(1, 1000) g;
INSERT INTO k VALUES (2001, NULL, NULL, NULL, NULL), (2002, 7, '7', 7, 7);
"""


# (query filter, column, values asked, keyed statements sent)
KEYED_CASES = [
    ("::i = 7", "i", [7], 1),
    ('::i = "007"', "i", ["007"], 1),
    ('::i = "x"', "i", ["x"], 0),          # an integer column: 'x' equals no cell, nothing is sent
    ('::s = "v7"', "s", ["v7"], 1),
    ("::s = 7", "s", [7], 0),              # a number against text: filtered over the whole table
    ('::n = "4.5"', "n", ["4.5"], 0),      # numeric reads as text: "4.50" would equal it too
    ('::n = "x"', "n", ["x"], 1),          # "n"::text against a text that is no number
    ('::f = "3.5"', "f", ["3.5"], 1),
    ("::f = 7", "f", [7], 1),
]


def test_keyed_reads_in_the_columns_type(postgres_server):
    db = postgres_server.database(KEYED)
    url = postgres_server.url(db=db)
    whole = _vesko.open(url)
    whole.nodes("/k/*")
    for flt, column, _values, sent in KEYED_CASES:
        doc = _vesko.open(url)
        before = len(selects(postgres_server, db))
        got = doc.nodes(f"/k/*[{flt}]")
        after = selects(postgres_server, db)[before:]
        assert got == whole.nodes(f"/k/*[{flt}]"), flt
        keyed = [s for s in after if "ANY($1" in s]
        assert len(keyed) == sent, (flt, after)
        if sent:
            # Only the asked rows came over; the table was not read whole.
            assert doc.values("/k::::loaded") == [False], flt
            assert doc.values("/k::::n-loaded")[0] == len(got), flt


ORDERS = ("CREATE TABLE orders(id integer PRIMARY KEY, customer integer, total double precision, note text,"
          " price numeric);"
          "CREATE INDEX orders_customer ON orders(customer);"
          "INSERT INTO orders SELECT g, g % 10, g, 'n' || (g % 10), g FROM generate_series(1, 300) g;")

# (query, answer, rows read, whether the count went to the server): a count
# by a column's value never reads the table whole, whatever follows the filter.
COUNT_FORMS = [
    ("/orders/*[::customer = 7] @| count", [30], 0, True),
    ('/orders/*[::customer = "7"] @| count', [30], 0, True),
    ('/orders/*[::note = "n7"] @| count', [30], 0, True),
    ("/orders/*[::total = 17] @| count", [1], 0, True),
    ("/orders/*[::customer = 70] @| count", [0], 0, True),
    ('/orders/*[::customer = "x"] @| count', [0], 0, False),
    ("/orders/*[::customer = 7]::id @| count", [30], 30, False),
    ("(/orders/*[::customer = 7]) @| count", [30], 30, False),
    ("/orders/*[::customer = 7]::total @| sum", [float(sum(i for i in range(1, 301) if i % 10 == 7))], 30, False),
    ("/orders/*[::customer = 7][::total > 100] @| count", [20], 30, False),
    # A numeric column reads as text: the engine filters the rows.
    ("/orders/*[::price = 17] @| count", [1], 300, False),
    # The same condition written otherwise, and conjunctions of equalities,
    # are counted by the server too.
    ("/orders/*[::customer = 7.0] @| count", [30], 0, True),
    ("/orders/*[7 = ::customer] @| count", [30], 0, True),
    ('/orders/*["n7" = ::note] @| count', [30], 0, True),
    ('/orders/*[::customer = 7 && ::note = "n7"] @| count', [30], 0, True),
    ('/orders/*["n7" = ::note && 17.0 = ::total] @| count', [1], 0, True),
    ('/orders/*[::customer = 7][::note = "n3"] @| count', [0], 0, True),
    ('/orders/*[::customer = 7 && ::customer = "x"] @| count', [0], 0, False),
    # Brackets around the condition, a float no integer equals.
    ("/orders/*[(::customer = 7)] @| count", [30], 0, True),
    ("/orders/*[(::customer = 7 && (::total = 17))] @| count", [1], 0, True),
    # No integer equals 7.5: answered with no statement sent.
    ("/orders/*[::customer = 7.5] @| count", [0], 0, False),
    ("/orders/*[::total = 17.5] @| count", [0], 0, True),
    # Rows read by the first equality of a conjunction, the rest the engine's.
    ("/orders/*[::customer = 7.0]::id @| count", [30], 30, False),
    ("/orders/*[::total > 100 && 7 = ::customer] @| count", [20], 30, False),
    ("/orders/*[::customer = 7 && ::price = 17] @| count", [1], 30, False),
]


@pytest.mark.parametrize("query, answer, read, counted", COUNT_FORMS)
def test_counts_by_a_columns_value_read_only_those_rows(postgres_server, query, answer, read, counted):
    db = postgres_server.database(ORDERS)
    url = postgres_server.url(db=db)
    doc = _vesko.open(url)
    assert doc.values(query) == answer
    assert doc.values("/orders::::n-loaded") == [read]
    assert doc.values("/orders::::loaded") == [read == 300]
    counts = [s for s in postgres_server.statements(db) if "count(*)" in s]
    assert len(counts) == (1 if counted else 0), counts
    # A document that has read the table whole asks the server all the same.
    whole = _vesko.open(url)
    whole.nodes("/orders/*")
    assert whole.values(query) == answer
    again = [s for s in postgres_server.statements(db) if "count(*)" in s]
    assert len(again) == (2 if counted else 0), again


BIG = 2 ** 53
# Cells and literals where the server and the engine may compare apart:
# integers about 2^53 (a double holds them no more), floats, float4 cells,
# texts that spell numbers loosely.
NUMBERS = [BIG - 1, BIG, BIG + 1, BIG + 2, BIG + 3, -BIG - 1, 2 ** 62 + 1, 7, -3, 0]
FLOATS = [float(BIG), float(BIG + 2), 1e16, 0.5, 0.1, 7.0, 7.5, 16777217.0]
TEXTS = ["9007199254740993", "9007199254740992.0", "7", "007", "7.0", "+7", "1e3", " 7", "0.1", "1,234", "1234",
         "x", ""]


def literal(v):
    if isinstance(v, str):
        return "'" + v + "'"
    return repr(v) if isinstance(v, float) else str(v)


def near_2_53_database(postgres_server, rng):
    """A table t whose bigint, double, real, text and numeric columns hold
    values about 2^53, and the rows as psycopg reads them."""
    rows = []
    for k in range(1, 121):
        rows.append("({}, {}, {}, {}, {}, {})".format(
            k, rng.choice(NUMBERS + ["NULL"]), rng.choice(NUMBERS + FLOATS + ["NULL"]), rng.choice(FLOATS + ["NULL"]),
            "'" + rng.choice(TEXTS + [str(v) for v in NUMBERS + FLOATS]) + "'",
            rng.choice([str(v) for v in NUMBERS] + ["7.50", "0.1", "NULL"])))
    db = postgres_server.database(
        "CREATE TABLE t(id integer PRIMARY KEY, i bigint, f double precision, r real, x text, n numeric);"
        + "".join(f"CREATE INDEX t_{c} ON t({c});" for c in "ifrxn")
        + "INSERT INTO t VALUES " + ", ".join(rows) + ";")
    with postgres_server.connect(db) as con:
        cells = con.execute("SELECT i, f, r, x, n FROM t").fetchall()
    return db, cells


def test_pushed_down_conditions_select_what_the_engines_comparison_does(postgres_server):
    import random

    rng = random.Random(53)
    db, _ = near_2_53_database(postgres_server, rng)
    url = postgres_server.url(db=db)
    whole = _vesko.open(url)
    whole.nodes("/t/*")
    assert whole.values("/t::::loaded") == [True]
    failures = []
    for column in "ifrxn":
        # Only an equality goes to the server: each gets a fresh document,
        # the orders share one.
        orders = _vesko.open(url)
        for v in NUMBERS + FLOATS + [9007199254740993.0] + [t for t in TEXTS if t]:
            equality = _vesko.open(url)
            for op in ("=", "!=", "<", "<=", ">", ">="):
                step = f"/t/*[::{column} {op} {literal(v)}]"
                doc = equality if op == "=" else orders
                for query, method in ((step, "nodes"), (step + " @| count", "values"),
                                      (step + "::id @| count", "values")):
                    got = getattr(doc, method)(query)
                    want = engine_answer(whole, query, method)
                    if got != want:
                        failures.append(f"{query}: {got} != {want}")
    assert failures == [], "\n".join(failures)


def test_conjunctions_and_equalities_either_way_round_select_what_the_engine_does(postgres_server):
    import random

    rng = random.Random(54)
    db, cells = near_2_53_database(postgres_server, rng)
    url = postgres_server.url(db=db)
    whole = _vesko.open(url)
    whole.nodes("/t/*")
    values = NUMBERS + FLOATS + [9007199254740993.0, -0.0] + [t for t in TEXTS if t]
    steps = [f"/t/*[{literal(v)} = ::{c}]" for c in "ifrxn" for v in values]
    for _ in range(120):
        # The numeric column's cell as its text; mostly the columns the
        # server compares as the engine does.
        row = {c: (str(v) if c == "n" and v is not None else v) for c, v in zip("ifrxn", rng.choice(cells))}
        steps += conjunction_steps(rng, "t", row, "ifx" if rng.random() < 0.7 else "ifrxn", literal)
    failures = [f"{q}: {g} != {w}" for q, g, w in differences(lambda: _vesko.open(url), whole, steps)]
    assert failures == [], "\n".join(failures)
    counted = [s for s in postgres_server.statements(db) if "count(*)" in s and "$2" in s]
    assert len(counted) > 10, len(counted)


def test_references_follow_by_keyed_batches(postgres_server):
    # More than 400 rows follow one reference each: batches, never one per row.
    db = postgres_server.database(
        "CREATE TABLE c(id integer PRIMARY KEY, name text);"
        "CREATE TABLE o(id integer PRIMARY KEY, c_id integer REFERENCES c(id));"
        "INSERT INTO c SELECT g, 'c' || g FROM generate_series(1, 600) g;"
        "INSERT INTO o SELECT g, g FROM generate_series(1, 450) g;")
    doc = _vesko.open(postgres_server.url(db=db))
    names = doc.values("/o/* -> * ::name")
    assert len(names) == 450 and names[0] == "c1" and names[-1] == "c450"
    with postgres_server.connect(db) as c:
        assert names == [r[0] for r in c.execute("SELECT c.name FROM o JOIN c ON c.id = o.c_id ORDER BY o.id")]
    keyed = [s for s in selects(postgres_server, db) if "ANY($1" in s]
    assert 1 <= len(keyed) <= 4


def test_a_failed_whole_read_is_the_loading_diagnostic(postgres_server):
    db = postgres_server.database("CREATE TABLE gone(id integer PRIMARY KEY); INSERT INTO gone VALUES (1);")
    doc = _vesko.open(postgres_server.url(db=db))
    with postgres_server.connect(db) as c:
        c.execute("DROP TABLE gone")
    with pytest.raises(ValueError) as e:
        doc.nodes("/gone/*")
    assert "loading table 'gone': " in str(e.value)
    assert 'relation "gone" does not exist' in str(e.value)


# ---- The planner ------------------------------------------------------------------------


def plan_figures(doc, query):
    text = doc.plan(query)
    estimate = text[text.index("(/plan/estimate)"):] if "(/plan/estimate)" in text else ""
    return {k: int(v) for k, v in re.findall(r'"?(nodes-min|nodes-max|bytes-max|requests)"?=(\d+)', estimate)}


def test_estimates_from_the_live_planner(postgres_server):
    db = postgres_server.database(KEYED + "ANALYZE k;")
    doc = _vesko.open(postgres_server.url(db=db))
    whole = plan_figures(doc, "/k/*")
    one = plan_figures(doc, "/k/*[::i = 7]")
    assert whole["nodes-min"] == 0 and 900 <= whole["nodes-max"] <= 1100, whole
    assert one["nodes-min"] == 0 and 1 <= one["nodes-max"] <= 100, one
    assert one["requests"] == 1 and one["bytes-max"] > 0
    assert doc.values("/k::::n-loaded") == [0]
    explains = [s.split(": ", 1)[-1] for s in postgres_server.statements(db) if "EXPLAIN" in s]
    assert 'EXPLAIN SELECT * FROM "k" WHERE "i" = 7' in explains, explains
    assert selects(postgres_server, db) == []


# ---- Connections ------------------------------------------------------------------------


def connect_cases(server):
    port = server.port
    sp, mp, tp = PASSWORDS["scram_user"], PASSWORDS["md5_user"], PASSWORDS["tls_user"]
    return [
        (f"postgresql://trust_user@127.0.0.1:{port}/postgres", None),
        (f"postgres://scram_user:{sp}@127.0.0.1:{port}/postgres", None),
        (f"postgres://scram_user:wrong-{sp}@127.0.0.1:{port}/postgres", "password authentication failed"),
        (f"host=127.0.0.1 port={port} user=md5_user password={mp} dbname=postgres", None),
        (f"host=127.0.0.1 port={port} user=md5_user password=wrong-{mp} dbname=postgres",
         "password authentication failed"),
        (f"postgresql://tls_user:{tp}@127.0.0.1:{port}/postgres?sslmode=require", None),
        (f"postgresql://tls_user:{tp}@127.0.0.1:{port}/postgres", None),  # prefer: the server offers TLS
        (f"postgresql://tls_user:{tp}@127.0.0.1:{port}/postgres?sslmode=disable", "no pg_hba.conf entry"),
        (f"postgresql://scram_user@127.0.0.1:{port}/postgres", "no password"),
        (f"postgresql://trust_user@127.0.0.1:{port}/postgres?sslmode=verify-full&sslrootcert=/nonexistent/ca.crt",
         "root certificate file"),
        (f"host=127.0.0.1 port={port} service=prod", "service files are not read"),
        (f"host=127.0.0.1 port={port} user=tls_user password={tp} dbname=postgres sslmode=verify-full "
         f"sslrootcert={server.folder}/data/server.crt", None),
        (f"postgresql://trust_user@127.0.0.1:{port}/no_such_db", 'database "no_such_db" does not exist'),
    ]


def test_connections_by_auth_method_and_tls(postgres_server):
    for target, failure in connect_cases(postgres_server):
        if failure is None:
            doc = _vesko.open(target)
            assert doc.nodes("/*") == [], target
            continue
        with pytest.raises(ValueError) as e:
            _vesko.open(target)
        message = str(e.value)
        assert message.startswith("connecting to PostgreSQL: postgres: "), message
        assert failure in message, message
        for pw in PASSWORDS.values():
            assert pw not in message


def test_the_environment_is_not_read(postgres_server, tmp_path):
    # PG* variables, a password file and a service file naming working
    # credentials are all ignored: the target alone decides.
    port = postgres_server.port
    pgpass = tmp_path / "pgpass"
    pgpass.write_text(f"127.0.0.1:{port}:*:scram_user:{PASSWORDS['scram_user']}\n")
    pgpass.chmod(0o600)
    env = dict(os.environ, PGPASSWORD=PASSWORDS["scram_user"], PGPASSFILE=str(pgpass), PGUSER="scram_user",
               PGDATABASE="no_such_db", PGSSLMODE="disable", PGSERVICE="no_such_service", PGHOST="203.0.113.1", PGPORT="1",
               PYTHONPATH=os.pathsep.join(sys.path))
    script = textwrap.dedent(f"""
        import _vesko
        for target in ["postgresql://scram_user@127.0.0.1:{port}/postgres",
                       "postgresql://tls_user:{PASSWORDS['tls_user']}@127.0.0.1:{port}/postgres",
                       "host=127.0.0.1 port={port} user=trust_user dbname=postgres"]:
            try:
                _vesko.open(target)
                print("opened")
            except ValueError as e:
                print(e)
    """)
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    lines = out.stdout.splitlines()
    assert len(lines) == 3, out.stderr
    assert "no password" in lines[0]
    assert lines[1] == "opened"  # PGSSLMODE=disable would have refused the hostssl line
    assert lines[2] == "opened"  # neither PGHOST nor PGPORT nor PGDATABASE was used


def test_a_silent_server_ends_at_the_time_limit():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    accepted = []
    threading.Thread(target=lambda: accepted.append(listener.accept()), daemon=True).start()
    env = dict(os.environ, VESKO_HTTP_TIMEOUT="1", PYTHONPATH=os.pathsep.join(sys.path))
    script = textwrap.dedent(f"""
        import _vesko
        try:
            _vesko.open("postgresql://u:secret-pw@127.0.0.1:{port}/db")
        except ValueError as e:
            print(e)
    """)
    try:
        out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    finally:
        listener.close()
    assert out.stdout.strip() == f"connecting to PostgreSQL: postgres: connecting to 127.0.0.1:{port}: no answer within 1 s"


def test_open_refused_when_nothing_listens():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with pytest.raises(ValueError) as e:
        _vesko.open(f"postgresql://u:secret-pw@127.0.0.1:{port}/db?sslmode=disable")
    assert str(e.value).startswith("connecting to PostgreSQL: postgres: ")
    assert "Connection refused" in str(e.value)
    assert "secret-pw" not in str(e.value)


LOCKED = "CREATE TABLE held(id integer PRIMARY KEY, v text); INSERT INTO held VALUES (1, 'x');"


def test_a_statement_ends_at_the_time_limit_and_the_connection_stays_closed(postgres_server):
    db = postgres_server.database(LOCKED)
    env = dict(os.environ, VESKO_HTTP_TIMEOUT="1", PYTHONPATH=os.pathsep.join(sys.path))
    script = textwrap.dedent(f"""
        import _vesko
        doc = _vesko.open({postgres_server.url(db=db)!r})
        for _ in range(2):
            try:
                print(doc.nodes("/held/*"))
            except ValueError as e:
                print(e)
        try:
            print(doc.nodes("/*"), _vesko.open({postgres_server.url(db=db)!r}).nodes("/*"))
        except ValueError as e:
            print(e)
    """)
    with postgres_server.connect(db) as holder:
        holder.autocommit = False
        holder.execute("LOCK TABLE held IN ACCESS EXCLUSIVE MODE")
        out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
        holder.rollback()
    lines = out.stdout.splitlines()
    assert len(lines) == 3, out.stderr
    assert lines[0].endswith(f"loading table 'held': waiting for 127.0.0.1:{postgres_server.port}: no answer within 1 s"), lines[0]
    # The failed read is not sent again, and a later run over the table is
    # refused with the same reason, never answered as an empty table.
    assert lines[1] == lines[0]
    # The document's other nodes stand; a new open connects afresh.
    assert lines[2] == "['/held'] ['/held']"


def test_the_lock_is_released_while_waiting(postgres_server, monkeypatch):
    # The read blocks on a table lock that only another Python thread can
    # lift: it can run only while the read has released the interpreter lock.
    monkeypatch.setenv("VESKO_HTTP_TIMEOUT", "60")
    db = postgres_server.database(LOCKED)
    doc = _vesko.open(postgres_server.url(db=db))
    holder = postgres_server.connect(db)
    holder.autocommit = False
    holder.execute("LOCK TABLE held IN ACCESS EXCLUSIVE MODE")
    lifted = threading.Event()

    def lift():
        with postgres_server.connect(db) as watcher:
            while not watcher.execute("SELECT count(*) FROM pg_locks WHERE NOT granted").fetchone()[0]:
                threading.Event().wait(0.02)
        lifted.set()
        holder.rollback()

    t = threading.Thread(target=lift, daemon=True)
    t.start()
    try:
        assert doc.values("/held/*::v") == ["x"]
        assert lifted.is_set()
    finally:
        t.join(30)
        holder.close()


def test_pushdown_answers_as_the_whole_table_does(postgres_server):
    # Every column type against probes of every kind, a fresh document per
    # query: the answer equals the whole read's, and the mismatched types
    # (an integer against text, "x" against an integer) fail nothing.
    db = postgres_server.database("""
        CREATE TABLE r(id integer PRIMARY KEY, i integer, b bigint, s text, v varchar(8), c char(3), n numeric,
                       f real, d double precision, t boolean, u uuid, j jsonb);
        INSERT INTO r SELECT g, g % 9 - 3, g % 5, (ARRAY['7', 'x', '007', 'a b', 'it''s', '', '+5'])[g % 7 + 1],
                             'v' || g % 4, (ARRAY['ab', 'x', '7'])[g % 3 + 1], (g % 6) * 0.5, (g % 4) * 0.25,
                             (g % 3) * 1.5, g % 2 = 0, NULL, ('{"k": ' || g % 3 || '}')::jsonb
          FROM generate_series(1, 120) g;
        INSERT INTO r(id) VALUES (500);
    """)
    url = postgres_server.url(db=db)
    whole = _vesko.open(url)
    whole.nodes("/r/*")
    probes = ['7', '"7"', '"x"', '"007"', '"+5"', '0', '-3', '"a b"', '"it\'s"', '""', '"v1"', '"ab"', '"1.5"',
              '"0.25"', '"true"', '2', '"2"', '"nothing"', '"{\\"k\\": 1}"']
    columns = ["id", "i", "b", "s", "v", "c", "n", "f", "d", "t", "u", "j"]
    for column in columns:
        for probe in probes:
            query = f"/r/*[::{column} = {probe}]"
            fresh = _vesko.open(url)
            assert fresh.nodes(query) == whole.nodes(query), query
    for name in ["1", "01", "+1", "500", "999", "x"]:
        assert _vesko.open(url).nodes(f"/r/'{name}'") == whole.nodes(f"/r/'{name}'"), name


# A translated statement reads a boolean column as SQLite reads one, 1 and 0,
# in conditions pushed down or not, in aggregates and in what it answers;
# before, `on_ = 1` matched no row and `SUM(on_)` was null.
BOOLEAN_STATEMENTS = [
    "SELECT id FROM t WHERE on_ = 1",
    "SELECT id FROM t WHERE on_ = 0",
    "SELECT id FROM t WHERE on_ < 1",
    "SELECT id FROM t WHERE on_ IS NULL",
    "SELECT COUNT(*) FROM t WHERE on_ = 1",
    "SELECT MAX(on_) FROM t",
    "SELECT SUM(on_) FROM t",
    "SELECT on_ FROM t ORDER BY id",
]


def test_translated_sql_reads_booleans_as_sqlite_does(postgres_server):
    rows = [(1, True), (2, False), (3, None), (4, True)]
    db = postgres_server.database("CREATE TABLE t (id integer PRIMARY KEY, on_ boolean);"
                                  "INSERT INTO t VALUES (1, true), (2, false), (3, NULL), (4, true);")
    doc = _vesko.open(postgres_server.url(db=db))
    con = sqlite3.connect(":memory:")
    con.execute("CREATE TABLE t (id integer PRIMARY KEY, on_ boolean)")
    con.executemany("INSERT INTO t VALUES (?, ?)", rows)
    for sql in BOOLEAN_STATEMENTS:
        got = doc.values(_vesko.translate(sql, "sql"))
        got = [next(iter(r.values())) if isinstance(r, dict) else r for r in got]
        assert got == [r[0] for r in con.execute(sql)], sql
