"""A SQLite database of 1,000,000 orders with an indexed customer column,
read through open() side by side with Python's sqlite3 and with DuckDB's
sqlite scanner over the same file. One run each, every case in a fresh
process (a cold document, its own peak memory).

    PYTHONPATH=build/dev/python python3 bench/sqlite_bench.py [--rows 1000000] [--db /tmp/orders-1m.db]

Cases:
- keyed: open, then /orders/*[::customer = "7"], against sqlite3 connecting and
  running the same SELECT (the rows whose customer is 7 or '7'); n-loaded after.
- count: /orders/* @| count, against sqlite3 fetching all rows and DuckDB's count.
- sum: /orders/*::total @| sum, against sqlite3 fetching all rows and DuckDB's sum.
The peak is the process's peak resident memory above what it held after
opening, beside the text of the rows (the sum of their cells' text lengths).
"""

import argparse
import glob
import json
import os
import random
import resource
import sqlite3
import subprocess
import sys
import time

CHILD = r"""
import json, resource, sys, time
case, reader, path = sys.argv[1:4]
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
out = {}
if reader == "vesko":
    import _vesko
    start = time.perf_counter()
    doc = _vesko.open(path)
    base = peak()
    query = {"keyed": '/orders/*[::customer = "7"]', "count": "/orders/* @| count",
             "sum": "/orders/*::total @| sum"}[case]
    result = doc.nodes(query) if case == "keyed" else doc.values(query)
    out["seconds"] = time.perf_counter() - start
    out["answer"] = len(result) if case == "keyed" else result[0]
    out["n_loaded"] = doc.values("/orders::::n-loaded")[0]
elif reader == "sqlite3":
    import sqlite3
    start = time.perf_counter()
    con = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
    base = peak()
    if case == "keyed":
        rows = con.execute("SELECT rowid, id, customer, total, note FROM orders WHERE customer IN (?, ?) "
                           "ORDER BY rowid", (7, "7")).fetchall()
        answer = len(rows)
    else:
        rows = con.execute("SELECT rowid, id, customer, total, note FROM orders ORDER BY rowid").fetchall()
        answer = len(rows) if case == "count" else sum(r[3] for r in rows)
    out["seconds"] = time.perf_counter() - start
    out["answer"] = answer
else:
    import duckdb, glob, site
    ext = glob.glob(site.getsitepackages()[0] + "/duckdb_ext/extensions/v*/linux_amd64/sqlite_scanner.duckdb_extension")[0]
    start = time.perf_counter()
    con = duckdb.connect()
    con.execute(f"LOAD '{ext}'")
    base = peak()
    sql = {"count": "SELECT count(*) FROM sqlite_scan(?, 'orders')",
           "sum": "SELECT sum(total) FROM sqlite_scan(?, 'orders')"}[case]
    out["answer"] = con.execute(sql, [path]).fetchone()[0]
    out["seconds"] = time.perf_counter() - start
out["peak_above_open"] = peak() - base
print(json.dumps(out))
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


def run(case, reader, path):
    out = subprocess.run([sys.executable, "-c", CHILD, case, reader, path], capture_output=True, text=True,
                         check=True, env=os.environ)
    return json.loads(out.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--db", default="/tmp/vesko-orders-1m.db")
    args = ap.parse_args()
    make_db(args.db, args.rows)
    text = rows_text(args.db)
    print(f"{args.rows} rows, {os.path.getsize(args.db) / 1e6:.1f} MB file, rows' text {text / 1e6:.1f} MB")
    for case, readers in (("keyed", ["vesko", "sqlite3"]), ("count", ["vesko", "sqlite3", "duckdb"]),
                          ("sum", ["vesko", "sqlite3", "duckdb"])):
        results = {r: run(case, r, args.db) for r in readers}
        v = results["vesko"]["seconds"]
        line = [f"{case:6}"]
        for r in readers:
            res = results[r]
            line.append(f"{r} {res['seconds'] * 1000:8.1f} ms (answer {res['answer']}, "
                        f"peak +{res['peak_above_open'] / 1e6:.0f} MB)")
        line.append(f"vesko/sqlite3 {v / results['sqlite3']['seconds']:.2f}")
        if "duckdb" in results:
            line.append(f"vesko/duckdb {v / results['duckdb']['seconds']:.2f}")
        line.append(f"n-loaded {results['vesko']['n_loaded']}")
        line.append(f"vesko peak/text {results['vesko']['peak_above_open'] / text:.2f}")
        print(" | ".join(line))


if __name__ == "__main__":
    main()
