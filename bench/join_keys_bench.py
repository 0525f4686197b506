"""A counted join over a SQLite file whose keys are many: `/e/* <=> /d/*[::k
= _::j] @| count` beside sqlite3's `SELECT COUNT(*) FROM e JOIN d ON e.j =
d.k`, the answers compared. The keys of `d` are distinct texts, distinct
integers, or texts of a table that holds each key twice; `e.j` is indexed.
Best of several runs, sqlite3 and each build in turn.

    taskset -c 2 env PYTHONPATH=build/dev/python python3 bench/join_keys_bench.py [--rows 200000] [--keys 300,20000,60000,150000] [--before DIR]
"""

import argparse
import os
import random
import sqlite3
import sys
import tempfile
import time

import _vesko
from timing import load_build

SHAPES = {
    # (the column type, a key of number i, how many times d holds each key)
    "texts": ("TEXT", lambda i: f"k{i}", 1),
    "integers": ("INTEGER", lambda i: i * 7, 1),
    "texts twice": ("TEXT", lambda i: f"name-{i:06d}", 2),
}


def make_db(path, rows, keys, shape):
    kind, key, times = SHAPES[shape]
    rng = random.Random(keys)
    con = sqlite3.connect(path)
    con.execute(f"CREATE TABLE e (id INTEGER PRIMARY KEY, j {kind})")
    con.execute(f"CREATE TABLE d (id INTEGER PRIMARY KEY, k {kind})")
    # A third of e's keys are in no row of d.
    con.executemany("INSERT INTO e (j) VALUES (?)", ((key(rng.randrange(keys + keys // 2)),) for _ in range(rows)))
    con.executemany("INSERT INTO d (k) VALUES (?)", ((key(i),) for _ in range(times) for i in range(keys)))
    con.execute("CREATE INDEX e_j ON e (j)")
    con.commit()
    con.close()


def best_of(runs, f):
    best, answer = float("inf"), None
    for _ in range(runs):
        start = time.perf_counter()
        answer = f()
        best = min(best, time.perf_counter() - start)
    return best, answer


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--keys", default="300,20000,60000,150000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--before", help="another build's python directory, timed beside this one")
    args = parser.parse_args()
    builds = [_vesko] + ([load_build(args.before)] if args.before else [])
    query = "/e/* <=> /d/*[::k = _::j] @| count"
    # sqlite3's fastest form: the join itself, over d's distinct keys where
    # d holds one twice (the query counts e's rows, not the pairs).
    sqls = {1: "SELECT COUNT(*) FROM e JOIN d ON e.j = d.k",
            2: "SELECT COUNT(*) FROM e JOIN (SELECT DISTINCT k FROM d) AS u ON e.j = u.k"}
    print(f"{args.rows} rows in e; ms, best of {args.runs}; each build's time over sqlite3's")
    print(f"{'shape':12} {'keys':>7} {'sqlite3':>9} {'vesko':>9} {'ratio':>6}" + (f" {'before':>9} {'ratio':>6}" if args.before else ""))
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        for shape in SHAPES:
            for keys in (int(k) for k in args.keys.split(",")):
                path = os.path.join(tmp, f"{shape.replace(' ', '-')}-{keys}.db")
                make_db(path, args.rows, keys, shape)
                con = sqlite3.connect(path)
                sql = sqls[SHAPES[shape][2]]
                peer_t, peer = best_of(args.runs, lambda: con.execute(sql).fetchone()[0])
                line = f"{shape:12} {keys:7} {peer_t * 1e3:9.2f}"
                for m in builds:
                    doc = m.open(path)
                    t, got = best_of(args.runs, lambda: doc.values(query)[0])
                    failed |= got != peer
                    line += f" {t * 1e3:9.2f} {t / peer_t:6.2f}" + ("" if got == peer else f" ! {got} != {peer}")
                print(line, flush=True)
                con.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
