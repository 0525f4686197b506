"""Rows read from a SQLite file under conditions, orders and limits, groups
and joins, in the query language and as translated SQL, beside sqlite3
answering the same SQL in the same process. Every answer is checked against
the translation's or sqlite3's. Best of several runs each.

    taskset -c 2 env PYTHONPATH=build/dev/python python3 bench/sqlite_rows_bench.py [--rows 100000] [--runs 5] [--before DIR] [--query-road] [--json]

Each run times sqlite3, then this build (then the --before build) in turn,
so that a loaded machine weighs on every side alike. With --query-road, a
translated statement is also timed as the query it is, SQLite not asked to
answer it whole (the column "query ms"). With --json, a translated statement
is also timed over a JSON document of the same rows (the column "json ms"),
its answer checked against sqlite3's.

Table `e` (id INTEGER PRIMARY KEY, dept TEXT, salary INTEGER, v INTEGER,
w TEXT), indexes on dept, salary and v; table `d` (id, name) for joins.
"Fresh" cases open the file anew for each run and time the open with the
query, beside sqlite3's connect and the same statement.
"""

import argparse
import json
import os
import random
import sqlite3
import tempfile

import warnings

import _vesko
from _vesko import _testing
from timing import interleaved, load_build

warnings.simplefilter("ignore")


def cases(rows):
    probe = rows // 2 + 7
    top = rows - 5
    return [
        # (name, native query or None, sql, fresh)
        ("id =", f"/e/*[::id = {probe}]::w", f"SELECT w FROM e WHERE id = {probe}", False),
        ("indexed =", "/e/*[::v = 4242]::w", "SELECT w FROM e WHERE v = 4242", False),
        ("id >", f"/e/*[::id > {top}]::w", f"SELECT w FROM e WHERE id > {top}", False),
        ("IN, range", None, "SELECT w FROM e WHERE v IN (10, 20, 30) OR (salary >= 1000 AND salary <= 1010)", False),
        ("text =", None, "SELECT id FROM e WHERE dept = 'd7' AND v < 2000", False),
        # Rows under a range or an OR of an indexed column: found through its
        # index, not by a walk of the table in rowid order.
        ("indexed range", "/e/*[::v >= 5000 && ::v < 6000]::w", "SELECT w FROM e WHERE v >= 5000 AND v < 6000", False),
        ("indexed below", "/e/*[::salary < 100]::w", "SELECT w FROM e WHERE salary < 100", False),
        ("indexed ||", "/e/*[::v = 10 || ::v = 20 || ::v = 30]::w", "SELECT w FROM e WHERE v = 10 OR v = 20 OR v = 30",
         False),
        ("like, range", None, "SELECT id FROM e WHERE w LIKE 'w12%' AND v < 2000", False),
        # Rows found through an index whose columns, with the rowid, are all
        # the query reads: SQLite answers from the index alone, the table's
        # rows unread; the same rows with a column outside the index.
        ("index only", "/e/*[::salary < 100]::id", "SELECT id FROM e WHERE salary < 100", False),
        ("index only range", "/e/*[::v >= 5000 && ::v < 6000]::v", "SELECT v FROM e WHERE v >= 5000 AND v < 6000",
         False),
        ("index only text =", "/e/*[::dept = \"d3\"]::id", "SELECT id FROM e WHERE dept = 'd3'", False),
        ("index, other column", "/e/*[::salary < 100]::w", "SELECT w FROM e WHERE salary < 100", False),
        ("index only fresh", "/e/*[::salary < 100]::id", "SELECT id FROM e WHERE salary < 100", True),
        ("index, other fresh", "/e/*[::salary < 100]::w", "SELECT w FROM e WHERE salary < 100", True),
        ("count range fresh", "/e/*[::v >= 5000 && ::v < 6000] @| count",
         "SELECT COUNT(*) FROM e WHERE v >= 5000 AND v < 6000", True),
        ("count id fresh", f"/e/*[::id > {top}] @| count", f"SELECT COUNT(*) FROM e WHERE id > {top}", True),
        ("first under text =", "/e/*[::dept = \"d3\"] @| first(10) | ::id",
         "SELECT id FROM e WHERE dept = 'd3' LIMIT 10", False),
        ("dept order id desc", None, "SELECT id, salary FROM e WHERE dept = 'd3' ORDER BY id DESC LIMIT 10", False),
        ("order salary", None, "SELECT id, salary FROM e ORDER BY salary LIMIT 10", False),
        ("top v", "/e/* @| top(10; ::v) | ::v", "SELECT v FROM e ORDER BY v DESC LIMIT 10", False),
        ("sort_by first", "/e/* @| sort_by(::v) @| first(10) | ::v", "SELECT v FROM e ORDER BY v LIMIT 10", False),
        ("sum where", "/e/*[::dept = \"d5\"]::salary @| sum", "SELECT SUM(salary) FROM e WHERE dept = 'd5'", False),
        ("sum range", "/e/*[::v > 5000]::salary @| sum", "SELECT SUM(salary) FROM e WHERE v > 5000", False),
        ("max where", "/e/*[::v < 50000]::salary @| max", "SELECT MAX(salary) FROM e WHERE v < 50000", False),
        ("group count", "/e/* @| group(::dept) | %(dept = $.dept; n = ($_ @| count))",
         "SELECT dept, COUNT(*) FROM e GROUP BY dept", False),
        ("group avg", "/e/* @| group(::dept) | %(dept = $.dept; a = (::salary @| mean))",
         "SELECT dept, AVG(salary) FROM e GROUP BY dept", False),
        ("group sum", "/e/* @| group(::dept) | %(dept = $.dept; s = (::salary @| sum))",
         "SELECT dept, SUM(salary) FROM e GROUP BY dept", False),
        ("group count col", None, "SELECT dept, COUNT(salary) FROM e GROUP BY dept", False),
        ("distinct", "/e/*::dept @| unique", "SELECT DISTINCT dept FROM e", False),
        ("distinct count", "/e/*::dept @| unique @| count", "SELECT COUNT(DISTINCT dept) FROM e", False),
        ("join count", "/e/* <=> /d/*[::name = _::dept] @| count", "SELECT COUNT(*) FROM e JOIN d ON e.dept = d.name",
         False),
        ("join count where", None,
         "SELECT COUNT(*) FROM e JOIN d ON e.dept = d.name WHERE e.salary > 1000 AND d.id < 10", False),
        # Groups under a WHERE, grouped MIN, MAX and AVG, HAVING, a join's
        # count under a WHERE on one side, DISTINCT under a WHERE.
        ("group sum where", "/e/*[::v < 300000] @| group(::dept) | %(dept = $.dept; s = (::salary @| sum))",
         "SELECT dept, SUM(salary) FROM e WHERE v < 300000 GROUP BY dept", False),
        ("group max where", None, "SELECT dept, MAX(v) FROM e WHERE salary > 100000 GROUP BY dept", False),
        ("group min", "/e/* @| group(::dept) | %(dept = $.dept; m = (::v @| min))",
         "SELECT dept, MIN(v) FROM e GROUP BY dept", False),
        ("group avg where", None, "SELECT dept, AVG(v) FROM e WHERE dept > 'd5' GROUP BY dept", False),
        ("having", None, "SELECT dept, SUM(v) FROM e GROUP BY dept HAVING SUM(v) > 2500000000", False),
        ("join count where e", None, "SELECT COUNT(*) FROM e JOIN d ON e.dept = d.name WHERE e.v < 100000", False),
        ("distinct where", "/e/*[::salary < 1000]::dept @| unique", "SELECT DISTINCT dept FROM e WHERE salary < 1000",
         False),
    ]


def make_db(path, rows):
    rng = random.Random(11)
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE e (id INTEGER PRIMARY KEY, dept TEXT, salary INTEGER, v INTEGER, w TEXT)")
    con.executemany(
        "INSERT INTO e VALUES (?, ?, ?, ?, ?)",
        ((i, f"d{rng.randrange(20)}", rng.randrange(200_000), rng.randrange(1_000_000), f"w{i}") for i in range(1, rows + 1)),
    )
    con.execute("CREATE INDEX e_dept ON e (dept)")
    con.execute("CREATE INDEX e_salary ON e (salary)")
    con.execute("CREATE INDEX e_v ON e (v)")
    con.execute("CREATE TABLE d (id INTEGER PRIMARY KEY, name TEXT)")
    con.executemany("INSERT INTO d VALUES (?, ?)", ((i, f"d{i}") for i in range(20)))
    con.commit()
    con.close()


def same_answer(got, peer):
    """A native answer beside sqlite3's rows: a record's values in order
    stand for a row; groups and distinct values in any order (the language
    keeps first appearance, SQL an order of its own)."""
    rows = [tuple(r.values()) if isinstance(r, dict) else (r,) for r in got]
    if rows == [tuple(r) for r in peer]:
        return True
    return sorted(rows, key=repr) == sorted((tuple(r) for r in peer), key=repr)


def json_document(con):
    """The tables as a JSON document of row objects, loaded."""
    doc = {}
    for table in ("e", "d"):
        cur = con.execute(f"SELECT * FROM {table} ORDER BY rowid")
        names = [c[0] for c in cur.description]
        doc[table] = [dict(zip(names, r)) for r in cur]
    return _vesko.loads(json.dumps(doc), "json")


def peer_rows(con, sql):
    return [list(r) for r in con.execute(sql).fetchall()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="")
    parser.add_argument("--before", help="another build's python directory, timed beside this one")
    parser.add_argument("--query-road", action="store_true", help="time translated statements as queries too")
    parser.add_argument("--json", action="store_true", help="time translated statements over a JSON document too")
    args = parser.parse_args()
    before = load_build(args.before) if args.before else None
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "rows.db")
        make_db(path, args.rows)
        con = sqlite3.connect(path)
        doc = _vesko.open(path)
        old_doc = before.open(path) if before else None
        json_doc = json_document(con) if args.json else None
        print(f"rows {args.rows}")
        print(f"{'case':20} {'form':10} {'engine ms':>10} {'sqlite3 ms':>11} {'ratio':>8}"
              + (f" {'before ms':>10} {'ratio':>8}" if before else "")
              + (f" {'query ms':>10} {'ratio':>8}" if args.query_road else "")
              + (f" {'json ms':>10} {'ratio':>8}" if args.json else ""))
        for name, native, sql, fresh in cases(args.rows):
            if args.only and args.only not in name:
                continue
            if fresh:
                def peer_run():
                    c = sqlite3.connect(path)
                    out = c.execute(sql).fetchall()
                    c.close()
                    return out
            else:
                def peer_run():
                    return con.execute(sql).fetchall()
            # A statement the translation refuses is timed in the language alone.
            try:
                translated = _vesko.translate(sql, "sql")
            except ValueError:
                translated = None
            # The earlier build hands SQLite the statements it translated itself.
            if before and translated:
                before.translate(sql, "sql")
            expected = doc.values(translated) if translated else None
            forms = ([("translated", translated)] if translated else []) + ([("language", native)] if native else [])
            for form, text in forms:
                if fresh:
                    runners = [peer_run, lambda: _vesko.open(path).values(text)]
                    if before:
                        runners.append(lambda: before.open(path).values(text))
                else:
                    runners = [peer_run, lambda: doc.values(text)]
                    if before:
                        runners.append(lambda: old_doc.values(text))
                queried = args.query_road and form == "translated"
                if queried:
                    def as_query(run=runners[1]):
                        _testing.use_sql_handover(False)
                        try:
                            return run()
                        finally:
                            _testing.use_sql_handover(True)
                    runners.append(as_query)
                over_json = json_doc is not None and form == "translated"
                if over_json:
                    runners.append(lambda: json_doc.values(text))
                times, outs = interleaved(runners, args.runs)
                peer_time, took, got = times[0], times[1], outs[1]
                if form == "translated":
                    assert got == expected, (name, got[:5], expected[:5])
                else:
                    assert same_answer(got, con.execute(sql).fetchall()), (name, form, got[:5])
                line = f"{name:20} {form:10} {took * 1e3:10.3f} {peer_time * 1e3:11.3f} {took / peer_time:8.1f}"
                if before:
                    assert outs[2] == got, (name, form, "before", outs[2][:5], got[:5])
                    line += f" {times[2] * 1e3:10.3f} {times[2] / peer_time:8.1f}"
                if queried:
                    at = -2 if over_json else -1
                    assert outs[at] == got, (name, form, "query road", outs[at][:5], got[:5])
                    line += f" {times[at] * 1e3:10.3f} {times[at] / peer_time:8.1f}"
                if over_json:
                    assert same_answer(outs[-1], con.execute(sql).fetchall()), (name, "json", outs[-1][:5])
                    line += f" {times[-1] * 1e3:10.3f} {times[-1] / peer_time:8.1f}"
                print(line, flush=True)
        con.close()


if __name__ == "__main__":
    main()
