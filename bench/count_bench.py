"""Counting a path without rows: `Q @| count` beside the same count taken
over rows (`Q @| [1..] @| count`, a stage that keeps every row), on one
parsed document so that reading the text is left out.

Generates N records (default 1,000,000) of a few fields each, some nested.

    PYTHONPATH=build/bench/python python3 bench/count_bench.py [--records 1000000]
"""

import argparse
import json
import random
import sys

import _vesko

from timing import best_of

QUERIES = [
    "/records/*",
    "//uid",
    "/records/*/tags/*",
    "/records/*[::amount > 250]",
    "//*<number>",
    "/records/*::uid",
]


def generate(n):
    rng = random.Random(26)
    records = []
    for i in range(n):
        r = {"uid": rng.randrange(100000), "amount": rng.randrange(500)}
        if i % 3 == 0:
            r["tags"] = ["a", "b"]
        records.append(r)
    return json.dumps({"records": records})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--records", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    doc = _vesko.loads(generate(args.records), "json")
    print(f"{args.records} records; best of {args.repeat}")
    for q in QUERIES:
        walked, a = best_of(args.repeat, lambda: doc.values(q + " @| count"))
        rows, b = best_of(args.repeat, lambda: doc.values(q + " @| [1..] @| count"))
        assert a == b, (q, a, b)
        print(f"{q:32} {a[0]:>9}  walked {walked:7.3f} s  rows {rows:7.3f} s  x{rows / walked:5.1f}")


if __name__ == "__main__":
    sys.exit(main())
