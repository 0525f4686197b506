"""Counts under conditions over a SQLite file, written in the query language
and as translated SQL, beside sqlite3 answering the same SQL in the same
process: a table of 300,000 rows whose integer column `a` is indexed (random
values below 1,000,000, seeded). Best of several runs each; every answer is
checked against sqlite3's.

    taskset -c 2 env PYTHONPATH=build/dev/python python3 bench/sqlite_ranges_bench.py [--rows 300000] [--runs 5]

Cases: a lower bound, a range of two bounds, an OR of two bounds and an
equality, each in the language (`[::a > 999000] @| count`) and translated
(`SELECT COUNT(*) FROM t WHERE a > 999000`).
"""

import argparse
import os
import random
import sqlite3
import tempfile
import time

import _vesko

CASES = [
    ("lower bound", "/t/*[::a > 999000] @| count", "SELECT COUNT(*) FROM t WHERE a > 999000"),
    ("range", "/t/*[::a >= 5000 && ::a < 6000] @| count", "SELECT COUNT(*) FROM t WHERE a >= 5000 AND a < 6000"),
    ("or", "/t/*[::a < 100 || ::a > 999900] @| count", "SELECT COUNT(*) FROM t WHERE a < 100 OR a > 999900"),
    ("equality", "/t/*[::a = 5000] @| count", "SELECT COUNT(*) FROM t WHERE a = 5000"),
]


def make_db(path, rows):
    rng = random.Random(7)
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b TEXT)")
    con.executemany("INSERT INTO t VALUES (?, ?, ?)", ((i, rng.randrange(1_000_000), f"x{i % 7}") for i in range(rows)))
    con.execute("CREATE INDEX t_a ON t (a)")
    con.commit()
    con.close()


def best(run, runs):
    out, least = None, float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        out = run()
        least = min(least, time.perf_counter() - start)
    return least, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=300_000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "ranges.db")
        make_db(path, args.rows)
        con = sqlite3.connect(path)
        doc = _vesko.open(path)
        print(f"{'case':12} {'form':10} {'engine ms':>10} {'sqlite3 ms':>11} {'ratio':>8}")
        for name, query, sql in CASES:
            peer_time, peer = best(lambda: con.execute(sql).fetchone()[0], args.runs)
            for form, text in (("language", query), ("translated", _vesko.translate(sql, "sql"))):
                took, got = best(lambda: doc.values(text), args.runs)
                assert got == [peer], (name, form, got, peer)
                print(f"{name:12} {form:10} {took * 1e3:10.3f} {peer_time * 1e3:11.3f} {took / peer_time:8.1f}")
        con.close()


if __name__ == "__main__":
    main()
