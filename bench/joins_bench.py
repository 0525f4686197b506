"""A join of orders against users by id, side by side with pandas and DuckDB.

Generates N orders (default 1,000,000) and M users (default 100,000) in one
JSON file; a tenth of the orders name no user. Each side reads the file
and answers the user name of every order that has one, in order:

    vesko:  /orders/* <=> /users/*[::id = _::uid] | $$1::name
    pandas: json.load, DataFrame(orders).merge(DataFrame(users), uid = id)
    DuckDB: read_json, unnest both lists, JOIN ... ON id = uid

Every timing includes reading the file; each side runs --repeat times and
the best is kept. pandas and DuckDB are optional (deps/pip/tests/bench.txt,
installed by scripts/setup --tests).

    PYTHONPATH=build/bench/python python3 bench/joins_bench.py [--orders 1000000] [--users 100000] [--keep PATH]
"""

import argparse
import json
import os
import random
import sys
import tempfile

import _vesko

from timing import best_of

try:
    import pandas
except ImportError:
    pandas = None
try:
    import duckdb
except ImportError:
    duckdb = None

QUERY = "/orders/* <=> /users/*[::id = _::uid] | $$1::name"


def generate(path, orders, users, seed=26):
    rng = random.Random(seed)
    with open(path, "w", encoding="utf-8") as out:
        out.write('{"users": [')
        out.write(",".join('{"id": %d, "name": "user%d"}' % (i, i) for i in range(users)))
        out.write('], "orders": [')
        chunk = []
        for i in range(orders):
            # a tenth of the orders name an id no user has
            uid = rng.randrange(users) if rng.random() < 0.9 else users + rng.randrange(users)
            chunk.append('{"oid": %d, "uid": %d, "amount": %d.%02d}' % (i, uid, rng.randrange(500), rng.randrange(100)))
            if len(chunk) == 10000:
                out.write(("," if i >= 10000 else "") + ",".join(chunk))
                chunk.clear()
        if chunk:
            out.write(("," if orders > len(chunk) else "") + ",".join(chunk))
        out.write("]}\n")


def run_vesko(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return _vesko.run(QUERY, text, "json")


def run_pandas(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    orders = pandas.DataFrame(doc["orders"])
    users = pandas.DataFrame(doc["users"])
    joined = orders.merge(users, left_on="uid", right_on="id", how="inner")
    return joined["name"].tolist()


def run_duckdb(path):
    con = duckdb.connect()
    sql = """
        WITH doc AS (SELECT * FROM read_json(?, maximum_object_size = 2000000000)),
             o AS (SELECT unnest(orders, recursive := true), generate_subscripts(orders, 1) AS pos FROM doc),
             u AS (SELECT unnest(users, recursive := true) FROM doc)
        SELECT u.name FROM o JOIN u ON u.id = o.uid ORDER BY o.pos
    """
    out = [r[0] for r in con.execute(sql, [path]).fetchall()]
    con.close()
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orders", type=int, default=1_000_000)
    ap.add_argument("--users", type=int, default=100_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--keep", help="reuse or keep the generated file here")
    args = ap.parse_args()
    path = args.keep or os.path.join(tempfile.mkdtemp(), "joins.json")
    if not os.path.exists(path):
        generate(path, args.orders, args.users)
    print(f"{args.orders} orders, {args.users} users, {os.path.getsize(path) / 1e6:.1f} MB; best of {args.repeat}")
    ours, names = best_of(args.repeat, lambda: run_vesko(path))
    print(f"{'vesko':8} {ours:8.3f} s  ({len(names)} rows)")
    for label, module, fn in (("pandas", pandas, run_pandas), ("duckdb", duckdb, run_duckdb)):
        if module is None:
            print(f"{label:8} {'-':>8}    (not installed)")
            continue
        theirs, rows = best_of(args.repeat, lambda: fn(path))
        assert rows == names, (label, len(rows), len(names))
        print(f"{label:8} {theirs:8.3f} s  vesko/{label} {ours / theirs:5.2f}")
    if not args.keep:
        os.remove(path)


if __name__ == "__main__":
    sys.exit(main())
