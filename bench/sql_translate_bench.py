"""Translated SQL run by the engine, side by side with sqlite3 on the same rows.

Generates N employees (default 100,000) and M departments (default 1,000, two
rows per department code) in a SQLite file and in a JSON file; each
statement below runs in sqlite3, and its translation (`translate(sql, "sql")`)
runs on the SQLite file opened with `open` and on the JSON document loaded
with `loads`. Reading the files is not timed; each side runs --repeat times
and the best is kept. Every answer is checked against sqlite3's. `emp.id` is
indexed, so that a range count has an index to use.

With `--before DIR` a second build's module (`DIR/_vesko*.so`, say the main
branch's `build/dev/python`) runs in the same process on the same files, and
each road's ratio is shown before and after.

    PYTHONPATH=build/dev/python python3 bench/sql_translate_bench.py [--employees 100000] [--departments 1000]
        [--before OTHER/build/dev/python]
"""

import argparse
import json
import os
import random
import sqlite3
import sys
import tempfile
import warnings

import _vesko

from timing import best_of, load_build

STATEMENTS = [
    "SELECT COUNT(*) FROM emp WHERE Age >= 30 AND code = '007'",
    "SELECT Name, Age FROM emp WHERE dept = 'd7' ORDER BY id DESC LIMIT 10",
    "SELECT dept, COUNT(salary) AS n FROM emp GROUP BY dept ORDER BY dept LIMIT 5",
    "SELECT DISTINCT code FROM emp ORDER BY code",
    "SELECT MAX(Name) FROM emp",
    "SELECT COUNT(*) FROM emp e JOIN dept d ON e.dept = d.dcode",
    "SELECT COUNT(*) FROM emp WHERE Age > 50 AND Name LIKE 'n1%'",
    "SELECT MAX(Name) FROM emp WHERE NOT (Age < 20)",
    "SELECT DISTINCT dept FROM emp WHERE Age IN (20, 30, 40)",
    "SELECT COUNT(*) FROM emp e JOIN dept d ON e.dept = d.dcode WHERE e.Age > 60 AND d.dname = 'D7'",
    "SELECT COUNT(*) FROM emp WHERE Age IS NULL OR Age < 25",
    "SELECT DISTINCT code FROM emp WHERE Age < 20",
    "SELECT COUNT(*) FROM emp WHERE id >= 5000 AND id < 6000",
    "SELECT Name, salary FROM emp ORDER BY salary LIMIT 10",
    "SELECT Name FROM emp ORDER BY Name DESC LIMIT 5",
]


def generate(directory, employees, departments):
    rng = random.Random(154)
    codes = ["007", "7", "10", "10.0", "x1", None]
    emp = [
        (i, f"n{rng.randrange(employees)}", rng.choice([None] + list(range(18, 70))),
         f"d{rng.randrange(departments // 2)}", rng.choice(codes), rng.choice([None, 10.5, 80.0, 120.25]))
        for i in range(employees)
    ]
    dept = [(f"d{i // 2}", f"D{i}") for i in range(departments)]
    path = os.path.join(directory, "t.sqlite")
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE emp (id INTEGER, Name TEXT, Age INTEGER, dept TEXT, code TEXT, salary REAL)")
    con.executemany("INSERT INTO emp VALUES (?, ?, ?, ?, ?, ?)", emp)
    con.execute("CREATE INDEX emp_id ON emp (id)")
    con.execute("CREATE TABLE dept (dcode TEXT, dname TEXT)")
    con.executemany("INSERT INTO dept VALUES (?, ?)", dept)
    con.commit()
    con.close()
    doc = {
        "emp": [dict(zip(["id", "Name", "Age", "dept", "code", "salary"], r)) for r in emp],
        "dept": [dict(zip(["dcode", "dname"], r)) for r in dept],
    }
    text = json.dumps(doc)
    return path, text


def values_of(rows):
    out = []
    for r in rows:
        r = tuple(r.values()) if isinstance(r, dict) else r if isinstance(r, tuple) else (r,)
        out.append(tuple(float(v) if isinstance(v, (int, float)) else v for v in r))
    return out


def timed(repeat, module, doc, sql, peer_time, peer):
    """The road's best time over sqlite3's, marked with ! where it answers otherwise."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        query = module.translate(sql, "sql")
    t, got = best_of(repeat, lambda: doc.values(query))
    # Every ORDER BY here orders by a key without ties, or keeps the first
    # rows of equal keys as sqlite3's sorter does.
    if " ORDER BY " in sql:
        same = values_of(got) == values_of(peer)
    else:
        same = sorted(map(repr, values_of(got))) == sorted(map(repr, values_of(peer)))
    return t, t / peer_time, "" if same else "!"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--employees", type=int, default=100_000)
    parser.add_argument("--departments", type=int, default=1_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--before", help="another build's python directory, run beside this one")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        path, text = generate(directory, args.employees, args.departments)
        con = sqlite3.connect(path)
        builds = [("", _vesko)] + ([("before", load_build(args.before))] if args.before else [])
        roads = {name: [("open", m.open(path)), ("loads", m.loads(text, "json"))] for name, m in builds}
        print(f"{args.employees} employees, {args.departments} departments; seconds, best of {args.repeat};"
              " then each road's time over sqlite3's" + (", before -> after" if args.before else ""))
        if args.before:
            print(f"{'sqlite3':>9} {'open':>9} {'loads':>9} {'x open':>13} {'x loads':>13}  statement")
        else:
            print(f"{'sqlite3':>9} {'open':>9} {'loads':>9} {'x open':>7} {'x loads':>7}  statement")
        for sql in STATEMENTS:
            peer_time, peer = best_of(args.repeat, lambda: con.execute(sql).fetchall())
            times, ratios = [], []
            for i, (_, doc) in enumerate(roads[""]):
                t, ratio, mark = timed(args.repeat, _vesko, doc, sql, peer_time, peer)
                times.append(f"{t:9.3f}" + mark)
                if args.before:
                    _, was, was_mark = timed(args.repeat, builds[1][1], roads["before"][i][1], sql, peer_time, peer)
                    ratios.append(f"{was:6.1f}{was_mark or ' '}->{ratio:5.1f}")
                else:
                    ratios.append(f"{ratio:7.1f}")
            print(f"{peer_time:9.3f} {' '.join(times)} {' '.join(ratios)}  {sql}")
        con.close()
    print("(! marks an answer that differs from sqlite3's)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
