"""The value match of orders to users by id, side by side with pandas and DuckDB.

Generates N orders (default 1,000,000) and M users (default 100,000) in one
JSON file; a tenth of the orders name no user. Each side reads the file and
counts the users that some order names (each matched user once):

    vesko:  /orders/*::uid=>(/users/*::id) @| count
    pandas: json.load, DataFrame(orders).merge(DataFrame(users), uid = id), distinct ids
    DuckDB: read_json, unnest both lists, JOIN ... ON id = uid, count(DISTINCT id)

Every timing includes reading the file; each side runs --repeat times and
the best is kept. pandas and DuckDB are optional (deps/pip/tests/bench.txt,
installed by scripts/setup --tests).

    PYTHONPATH=build/dev/python python3 bench/value_match_bench.py [--orders 1000000] [--users 100000] [--keep PATH]
"""

import argparse
import json
import os
import sys
import tempfile

import _vesko

from joins_bench import duckdb, generate, pandas  # the same orders and users file
from timing import best_of

QUERY = "/orders/*::uid=>(/users/*::id) @| count"


def run_vesko(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return int(_vesko.run(QUERY, text, "json")[0])


def run_pandas(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    orders = pandas.DataFrame(doc["orders"])
    users = pandas.DataFrame(doc["users"])
    joined = orders.merge(users, left_on="uid", right_on="id", how="inner")
    return int(joined["id"].nunique())


def run_duckdb(path):
    con = duckdb.connect()
    sql = """
        WITH doc AS (SELECT * FROM read_json(?, maximum_object_size = 2000000000)),
             o AS (SELECT unnest(orders, recursive := true) FROM doc),
             u AS (SELECT unnest(users, recursive := true) FROM doc)
        SELECT count(DISTINCT u.id) FROM o JOIN u ON u.id = o.uid
    """
    out = int(con.execute(sql, [path]).fetchone()[0])
    con.close()
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orders", type=int, default=1_000_000)
    ap.add_argument("--users", type=int, default=100_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--keep", help="reuse or keep the generated file here")
    args = ap.parse_args()
    path = args.keep or os.path.join(tempfile.mkdtemp(), "value_match.json")
    if not os.path.exists(path):
        generate(path, args.orders, args.users)
    print(f"{args.orders} orders, {args.users} users, {os.path.getsize(path) / 1e6:.1f} MB; best of {args.repeat}")
    ours, count = best_of(args.repeat, lambda: run_vesko(path))
    print(f"{'vesko':8} {ours:8.3f} s  ({count} users matched)")
    for label, module, fn in (("pandas", pandas, run_pandas), ("duckdb", duckdb, run_duckdb)):
        if module is None:
            print(f"{label:8} {'-':>8}    (not installed)")
            continue
        theirs, got = best_of(args.repeat, lambda: fn(path))
        assert got == count, (label, got, count)
        print(f"{label:8} {theirs:8.3f} s  vesko/{label} {ours / theirs:5.2f}")
    if not args.keep:
        os.remove(path)


if __name__ == "__main__":
    sys.exit(main())
