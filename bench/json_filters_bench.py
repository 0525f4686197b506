"""Counts under a record's own members over a loaded JSON document, in the
query language (`/emp/*[::dept = "d7"] @| count`), beside sqlite3 counting
the same rows under the same condition in a table without an index, in the
same process; then the first rows of an order (`@| sort_by(::Age) @| [..10]`,
`top`) beside sqlite3's ORDER BY … LIMIT over that table. Every answer is
checked against sqlite3's. Best of several
runs each; with `--before DIR` another build's module (say main's
`build/dev/python`) is timed beside this one on the same text.

    taskset -c 2 env PYTHONPATH=build/dev/python python3 bench/json_filters_bench.py [--rows 100000] [--runs 5]
        [--before OTHER/build/dev/python]
"""

import argparse
import json
import random
import sqlite3
import sys

import _vesko

from timing import best_of, load_build

# (the language's condition, sqlite3's WHERE); the rows' `code` holds texts,
# numbers and nulls, `bonus` is missing from most rows.
CONDITIONS = [
    ('::dept = "d7"', "dept = 'd7'"),
    ('::dept != "d7"', "dept IS NOT 'd7'"),
    ('::dept == "d7"', "dept = 'd7'"),
    ("::Age < 20", "Age < 20"),
    ('::dept = "d7" && ::Age < 30', "dept = 'd7' AND Age < 30"),
    ('::dept = "d7" || ::dept = "d9"', "dept IN ('d7', 'd9')"),
    ("::bonus = 5", "bonus = 5"),
    ('::code = "x1"', "code = 'x1'"),
    ("::id < 700", "id < 700"),
    ("::id >= 5000 && ::id < 6000", "id >= 5000 AND id < 6000"),
]

# (the language's query of ids, sqlite3's statement of the same ids): a sort
# puts a Null key last and keeps equal keys in input order (rowid order
# here); `top` leaves Null keys out.
ORDERS = [
    ("/emp/* @| sort_by(::Age) @| [..10] | ::id", "SELECT id FROM emp ORDER BY Age IS NULL, Age, rowid LIMIT 10"),
    ("/emp/* @| sort_by(::Name) @| sort_by(-$ord) @| [..5] | ::id",
     "SELECT id FROM emp ORDER BY Name DESC, rowid DESC LIMIT 5"),
    ("/emp/* @| sort_by(::code) @| [..10] | ::id",
     "SELECT id FROM emp ORDER BY code IS NULL, CAST(code AS REAL) IS NOT code, code, rowid LIMIT 10"),
    ("/emp/* @| top(10; ::Age) | ::id",
     "SELECT id FROM emp WHERE Age IS NOT NULL ORDER BY Age DESC, rowid LIMIT 10"),
    ("/emp/* @| sort_by(::Age) @| [41..50] | ::id",
     "SELECT id FROM emp ORDER BY Age IS NULL, Age, rowid LIMIT 10 OFFSET 40"),
    ("/emp/* @| sort_by(::Name) @| sort_by(-$ord) @| [6..10] | ::id",
     "SELECT id FROM emp ORDER BY Name DESC, rowid DESC LIMIT 5 OFFSET 5"),
]


def rows_of(n):
    rng = random.Random(199)
    out = []
    for i in range(n):
        row = {"id": i, "Name": f"n{rng.randrange(n)}", "Age": rng.choice([None] + list(range(18, 70))),
               "dept": f"d{rng.randrange(500)}", "code": rng.choice(["007", "x1", "10.0", None])}
        if rng.random() < 0.1:
            row["bonus"] = rng.randrange(10)
        out.append(row)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--before", help="another build's python directory, timed beside this one")
    args = parser.parse_args()
    rows = rows_of(args.rows)
    text = json.dumps({"emp": rows})
    con = sqlite3.connect(":memory:")
    con.execute("CREATE TABLE emp (id INTEGER, Name TEXT, Age INTEGER, dept TEXT, code TEXT, bonus INTEGER)")
    con.executemany("INSERT INTO emp VALUES (?, ?, ?, ?, ?, ?)",
                    [(r["id"], r["Name"], r["Age"], r["dept"], r["code"], r.get("bonus")) for r in rows])
    builds = [("", _vesko)] + ([("before", load_build(args.before))] if args.before else [])
    docs = [(name, m.loads(text, "json")) for name, m in builds]
    print(f"{args.rows} records; ms, best of {args.runs}; each build's time over sqlite3's")
    head = f"{'sqlite3':>9} {'vesko':>9} {'ratio':>6}"
    if args.before:
        head += f" {'before':>9} {'ratio':>6}"
    print(head + "  condition")
    for cond, where in CONDITIONS:
        peer_t, peer = best_of(args.runs, lambda: con.execute(f"SELECT COUNT(*) FROM emp WHERE {where}").fetchone()[0])
        line = f"{peer_t * 1e3:9.3f}"
        for _, doc in docs:
            query = f"/emp/*[{cond}] @| count"
            t, got = best_of(args.runs, lambda: doc.values(query))
            mark = "" if got == [peer] else f" ! {got} != {peer}"
            line += f" {t * 1e3:9.3f} {t / peer_t:6.2f}{mark}"
        print(line + f"  {cond}")
    for query, sql in ORDERS:
        peer_t, peer = best_of(args.runs, lambda: [r[0] for r in con.execute(sql)])
        line = f"{peer_t * 1e3:9.3f}"
        for _, doc in docs:
            t, got = best_of(args.runs, lambda: doc.values(query))
            mark = "" if got == peer else f" ! {got} != {peer}"
            line += f" {t * 1e3:9.3f} {t / peer_t:6.2f}{mark}"
        print(line + f"  {query}")
    con.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
