"""Counting the rows of one column's value, `/orders/*[::customer = 7] @| count`,
and the same condition written otherwise (`7.0`, `7 = ::customer`, a
conjunction with a second equality, in brackets, a float that no integer
equals), over 1,000,000 orders with an index on the column: each on a fresh
document and on one that has already read the table whole through another
query, through open() beside sqlite3's and psycopg's `SELECT count(*)
... WHERE ...` on the same table. Each side opens once (left out of the time) and runs the count a few
times; the best run counts. The rows the
document read after the count are shown (none is the goal; a document that
read the table whole shows all of them).

    PYTHONPATH=build/dev/python python3 bench/count_where_bench.py [--rows 1000000] [--db /tmp/x.db]

The PostgreSQL side starts the tests' server (initdb in a temporary folder);
it is left out when no server can be started.
"""

import argparse
import os
import sqlite3
import sys

import _vesko

from timing import best_of

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

# (name, query, the peer's condition with %s for each parameter, parameters)
QUERIES = [
    ("count where", "/orders/*[::customer = 7] @| count", "customer = %s", (7,)),
    ("count where, text literal", '/orders/*[::customer = "7"] @| count', "customer = %s", (7,)),
    ("count where, float literal", "/orders/*[::customer = 7.0] @| count", "customer = %s", (7,)),
    ("count where, literal first", "/orders/*[7 = ::customer] @| count", "customer = %s", (7,)),
    ("count where, conjunction", '/orders/*[::customer = 7 && ::note = "note 7"] @| count',
     "customer = %s AND note = %s", (7, "note 7")),
    ("count where, two numbers", "/orders/*[::customer = 7 && ::store = 3] @| count",
     "customer = %s AND store = %s", (7, 3)),
    ("count where, in brackets", "/orders/*[(::customer = 7)] @| count", "customer = %s", (7,)),
    ("count where, fraction", "/orders/*[::customer = 7.5] @| count", "customer = %s", (7.5,)),
]
# A query the engine answers over the rows, which reads the table whole.
WHOLE_READ = "/orders/*[::total > 99.99] @| count"
REPEATS = 7


def vesko_side(url, query, after_whole_read=False):
    # One document, asked again: the count is the source's each time, and
    # the document's connection is as warm as the peer's.
    doc = _vesko.open(url)
    if after_whole_read:
        doc.values(WHOLE_READ)
    seconds, answer = best_of(REPEATS, lambda: doc.values(query)[0])
    return seconds, answer, doc.values("/orders::::n-loaded")[0]


def report(name, vesko, peer_name, peer):
    seconds, answer, loaded = vesko
    print(f"{name:35} vesko {seconds * 1000:7.3f} ms (answer {answer}, n-loaded {loaded}) | "
          f"{peer_name} {peer[0] * 1000:7.3f} ms (answer {peer[1]}) | ratio {seconds / peer[0]:.2f}")


def sqlite_side(path, rows):
    if not os.path.exists(path):
        con = sqlite3.connect(path)
        con.execute("CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INTEGER, total REAL, note TEXT, "
                    "store INTEGER)")
        con.executemany("INSERT INTO orders VALUES (?, ?, ?, ?, ?)",
                        ((i, i % 1000, i / 4, "note %d" % (i % 997), i % 7) for i in range(1, rows + 1)))
        con.execute("CREATE INDEX orders_customer ON orders(customer)")
        con.commit()
        con.close()
    con = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
    print(f"SQLite, {rows} rows")
    for name, query, where, params in QUERIES:
        sql = "SELECT count(*) FROM orders WHERE " + where.replace("%s", "?")
        peer = best_of(REPEATS, lambda: con.execute(sql, params).fetchone()[0])
        report(name, vesko_side(path, query), "sqlite3", peer)
        report(name + ", after", vesko_side(path, query, True), "sqlite3", peer)
    con.close()


def postgres_side(rows):
    try:
        import psycopg  # noqa: F401
        from postgres_fixture import running_server
    except ImportError as e:
        print("PostgreSQL left out:", e)
        return

    def absent(reason):
        raise RuntimeError(reason)

    try:
        with running_server(absent) as server:
            db = server.database(f"""
                CREATE TABLE orders(id integer PRIMARY KEY, customer integer, total double precision, note text,
                                    store integer);
                INSERT INTO orders SELECT g, g % 1000, g / 4.0, 'note ' || (g % 997), g % 7
                  FROM generate_series(1, {rows}) g;
                CREATE INDEX orders_customer ON orders(customer);
                ANALYZE orders;
            """)
            with server.connect(db) as c:
                print(f"PostgreSQL, {rows} rows")
                for name, query, where, params in QUERIES:
                    peer = best_of(REPEATS, lambda: c.execute(
                        "SELECT count(*) FROM orders WHERE " + where, params).fetchone()[0])
                    report(name, vesko_side(server.url(db=db), query), "psycopg", peer)
                    report(name + ", after", vesko_side(server.url(db=db), query, True), "psycopg", peer)
    except RuntimeError as e:
        print("PostgreSQL left out:", e)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--db", default="/tmp/vesko-count-where-stores-1m.db")
    args = ap.parse_args()
    sqlite_side(args.db, args.rows)
    postgres_side(args.rows)


if __name__ == "__main__":
    main()
