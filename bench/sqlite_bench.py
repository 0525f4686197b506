"""A SQLite database of 1,000,000 orders with an indexed customer column,
read through open() side by side with SQLite's own shell, every run a whole
process (interpreter start, import and open included on our side; the shell's
start on its side), paired and interleaved, medians reported.

    PYTHONPATH=build/dev/python python3 bench/sqlite_bench.py [--rows 1000000] [--db /tmp/orders-1m.db] [--runs 5]

Cases:
- keyed: /orders/*[::customer = "7"], against the shell selecting the rows
  whose customer is 7 or '7'; answers: the number of rows.
- count: /orders/* @| count, against SQLite's count(*).
- sum: /orders/*::total @| sum, against SQLite's sum(total).
- whole: the table read whole and written out as CSV (/orders/* @| csv(...))
  to /dev/null, against the shell writing it (`sqlite3 -batch db 'SELECT *
  FROM orders' > /dev/null`); answers: the rows written and a checksum of
  their cells as CSV readers read them back (numbers compared as numbers), from one run of each side
  written to a pipe (the shell's in its CSV mode).
Each side's peak resident memory is the whole process's, beside the text of
the rows (the sum of their cells' text lengths).
"""

import argparse
import csv
import hashlib
import io
import os
import random
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

COLUMNS = ("id", "customer", "total", "note")

QUERIES = {
    "keyed": '/orders/*[::customer = "7"]',
    "count": "/orders/* @| count",
    "sum": "/orders/*::total @| sum",
    "whole": "/orders/* @| csv(" + "; ".join(COLUMNS) + ")",
}

SQL = {
    "keyed": "SELECT count(*) FROM orders WHERE customer IN (7, '7')",
    "count": "SELECT count(*) FROM orders",
    "sum": "SELECT sum(total) FROM orders",
    "whole": "SELECT * FROM orders",
}

CHILD = r"""
import sys
import _vesko
case, query, path = sys.argv[1:4]
doc = _vesko.open(path)
if case == "keyed":
    print(len(doc.nodes(query)))
elif case == "whole":
    sys.stdout.write(doc.values(query)[0])
else:
    print(doc.values(query)[0])
"""


def make_db(path, rows):
    if os.path.exists(path):
        return
    rng = random.Random(1)
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INTEGER, total REAL, note TEXT)")
    con.executemany("INSERT INTO orders VALUES (?, ?, ?, ?)",
                    ((i, rng.randrange(100000), round(rng.random() * 100, 2), "note %d" % rng.randrange(1000))
                     for i in range(1, rows + 1)))
    con.execute("CREATE INDEX orders_customer ON orders(customer)")
    con.execute("ANALYZE")
    con.commit()
    con.close()


def rows_text(path):
    con = sqlite3.connect(path)
    n = 0
    for row in con.execute("SELECT id, customer, total, note FROM orders"):
        n += sum(len(str(c)) for c in row)
    con.close()
    return n


def command(side, case, path, checked=False):
    if side == "vesko":
        return [sys.executable, "-c", CHILD, case, QUERIES[case], path]
    if checked and case == "whole":
        return ["sqlite3", "-batch", "-readonly", "-csv", path,
                "SELECT " + ", ".join(COLUMNS) + " FROM orders ORDER BY rowid"]
    return ["sqlite3", "-batch", "-readonly", path, SQL[case]]


def timed(cmd, out):
    """Wall seconds and peak resident bytes of one whole process. The peak is
    read by GNU time: a child spawned from this process starts with this
    process's peak as its own, a grandchild does not."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + cmd, stdout=out, env=os.environ, check=True)
        seconds = time.perf_counter() - start
        return seconds, int(peak.read().split()[-1]) * 1024


def cell(text):
    """A cell as both sides mean it: the shell writes a whole float as 57.0,
    our rendering as 57."""
    try:
        return repr(float(text))
    except ValueError:
        return text


def answer(side, case, path):
    """What the side prints: a number, or for the whole read the rows and a
    checksum of every rendered cell (the header row left out)."""
    out = subprocess.run(command(side, case, path, checked=True), capture_output=True, text=True, check=True,
                         env=os.environ).stdout
    if case != "whole":
        return out.strip()
    rows = csv.reader(io.StringIO(out))
    if side == "vesko" and next(rows, None) != list(COLUMNS):
        raise SystemExit("the CSV does not start with the column names")
    digest = hashlib.sha256()
    n = 0
    for row in rows:
        digest.update(("\x1f".join(map(cell, row)) + "\x1e").encode())
        n += 1
    return f"{n} rows, cells {digest.hexdigest()[:16]}"


def same(case, a, b):
    if case == "sum":
        return abs(float(a) - float(b)) <= 1e-9 * max(1.0, abs(float(b)))
    return a == b


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--db", default="/tmp/vesko-orders-1m.db")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cases", default="keyed,count,sum,whole")
    args = ap.parse_args()
    make_db(args.db, args.rows)
    text = rows_text(args.db)
    print(f"{args.rows} rows, {os.path.getsize(args.db) / 1e6:.1f} MB file, rows' text {text / 1e6:.1f} MB; "
          f"medians of {args.runs} paired runs")
    failed = False
    for case in args.cases.split(","):
        ours, theirs = answer("vesko", case, args.db), answer("sqlite3", case, args.db)
        agree = same(case, ours, theirs)
        failed = failed or not agree
        runs = {"vesko": [], "sqlite3": []}
        with open(os.devnull, "wb") as null:
            for i in range(args.runs):
                # Interleaved, each pair in alternating order.
                for side in (("vesko", "sqlite3") if i % 2 == 0 else ("sqlite3", "vesko")):
                    runs[side].append(timed(command(side, case, args.db), null))
        v = statistics.median(s for s, _ in runs["vesko"])
        q = statistics.median(s for s, _ in runs["sqlite3"])
        vp = max(p for _, p in runs["vesko"])
        qp = max(p for _, p in runs["sqlite3"])
        print(f"{case:6} | vesko {v * 1000:8.1f} ms, peak {vp / 1e6:5.0f} MB ({vp / text:.2f}x text) | "
              f"sqlite3 {q * 1000:8.1f} ms, peak {qp / 1e6:5.0f} MB | vesko/sqlite3 {v / q:.2f} | "
              f"answers {'agree' if agree else 'DIFFER'}: {ours} / {theirs}")
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
