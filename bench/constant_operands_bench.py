"""A condition's context-free operands, evaluated once per run or once per node.

Generates a JSON document of N nodes (default 200,000) under nested records,
each with a number property k, and runs conditions whose right side reads
nothing of the node: a literal list of 200 values, a literal table, a
constant sum. Each query runs --repeat times and the best is kept; the
document is loaded once, outside the timing.

    PYTHONPATH=build/dev/python python3 bench/constant_operands_bench.py [--nodes 200000] [--repeat 5]
"""

import argparse
import json
import sys

import _vesko

from timing import best_of

VALUES = "@(" + "; ".join(str(i * 7) for i in range(200)) + ")"

QUERIES = [
    ("list of 200", f"//*[::k = {VALUES}] @| count"),
    ("table", "//*[::k = #(@(a; b); %(7; 14); %(21; 28))] @| count"),
    ("constant sum", "//*[::k = 3 * 7 + 1 - 1] @| count"),
    ("no operand", "//*[::k = 21] @| count"),
]


def document(nodes):
    groups = [{f"n{j}": {"k": (i * 10 + j) % 2000} for j in range(10)} for i in range(nodes // 10)]
    return json.dumps({"g": groups})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=200_000)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    doc = _vesko.loads(document(args.nodes), "json")
    print(f"{args.nodes} nodes; best of {args.repeat}")
    for label, query in QUERIES:
        seconds, out = best_of(args.repeat, lambda: doc.values(query))
        print(f"{label:14} {seconds * 1000:9.1f} ms  ({out[0]} nodes)")


if __name__ == "__main__":
    sys.exit(main())
