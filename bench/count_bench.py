"""Counting a path without rows: `Q @| count` beside the same count taken
over rows (`Q @| [1..] @| count`, a stage that keeps every row), on one
parsed document so that reading the text is left out.

Generates N records (default 1,000,000) of a few fields each, some nested,
as JSON and as CSV; the CSV table counts its rows, and rows with one field
equal to a text, on its own side.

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
    "/records/*[::uid = '7']",
]

CSV_QUERIES = [
    "/*",
    "/*[::city = 'oslo']",
    "/*[::amount = '250']",
    "/*[::amount = '250.0']",
    "/*[::city = 'oslo'][::amount = '250']",
]

CITIES = ["oslo", "lima", "kyiv", "riga", "bern"]


def generate(n):
    rng = random.Random(26)
    records = []
    for i in range(n):
        r = {"uid": rng.randrange(100000), "amount": rng.randrange(500)}
        if i % 3 == 0:
            r["tags"] = ["a", "b"]
        records.append(r)
    return json.dumps({"records": records})


def generate_csv(n):
    rng = random.Random(26)
    lines = ["uid,city,amount"]
    for _ in range(n):
        lines.append(f"{rng.randrange(100000)},{rng.choice(CITIES)},{rng.randrange(500)}")
    return "\n".join(lines) + "\n"


def run(doc, queries, repeat):
    for q in queries:
        walked, a = best_of(repeat, lambda: doc.values(q + " @| count"))
        rows, b = best_of(repeat, lambda: doc.values(q + " @| [1..] @| count"))
        assert a == b, (q, a, b)
        print(f"{q:40} {a[0]:>9}  counted {walked:7.3f} s  rows {rows:7.3f} s  x{rows / walked:5.1f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--records", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    print(f"{args.records} records; best of {args.repeat}")
    print("json")
    run(_vesko.loads(generate(args.records), "json"), QUERIES, args.repeat)
    print("csv")
    run(_vesko.loads(generate_csv(args.records), "csv"), CSV_QUERIES, args.repeat)


if __name__ == "__main__":
    sys.exit(main())
