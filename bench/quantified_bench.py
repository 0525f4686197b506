"""Quantified groups end to end against jq on one generated JSON file.

Generates a JSON file of the requested size (default 100 MB): a list of items,
each with a small "section" object two to three levels deep. Then times, in
one run, `_vesko.run` from the text (parse and query) for each query of
QUERIES next to `jq` running the equivalent filter on the same file (process
start, parse and filter), the best of --repeats runs each, and reports the
ratio and whether both gave the same answer.

    PYTHONPATH=build/dev/python python3 bench/quantified_bench.py [--mb 100] [--repeats 3] [--keep PATH]
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402

import _vesko  # noqa: E402

# The nodes below each section one to three levels down, one line each.
LEVELS = "def lv(n): if n == 0 then empty else (.[]? | (., lv(n - 1))) end; "

QUERIES = [
    # (vesko query, jq filter, how the answers compare)
    # the closure over children from the root: every node but the root,
    # where jq's ".." counts the root as well
    ("(/*)+ @| count", "[..] | length", "count+1"),
    # the nodes one to three levels below every section, one line each
    ("//section(/*){1;3}", LEVELS + ".. | objects | .section? // empty | lv(3) | 1", "lines"),
]


def generate(path, megabytes):
    rng = random.Random(5)
    target = megabytes * 1_000_000
    with open(path, "w", encoding="utf-8") as out:
        out.write('{"store":"bench","items":[')
        written = 0
        i = 0
        while written < target:
            item = {
                "id": i,
                "name": "item %d" % i,
                "price": round(rng.uniform(1, 500), 2),
                "tags": ["t%d" % (i % 17), "u%d" % (i % 5)],
                "section": {
                    "title": "part %d" % i,
                    "meta": {"level": i % 4, "keys": ["k%d" % (i % 7), "k%d" % (i % 11)]},
                    "paras": ["p%d" % j for j in range(rng.randint(1, 4))],
                },
            }
            text = ("," if i else "") + json.dumps(item, separators=(",", ":"))
            out.write(text)
            written += len(text)
            i += 1
        out.write("]}")
    return i


def run_jq(path, flt):
    proc = subprocess.run(["jq", "-r", flt, path], check=True, capture_output=True)
    return proc.stdout.splitlines()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--keep", help="write the generated JSON file here and keep it")
    args = ap.parse_args()
    path = args.keep or tempfile.mkstemp(suffix=".json")[1]
    try:
        if not (args.keep and os.path.exists(path)):
            generate(path, args.mb)
        size = os.path.getsize(path)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        print(f"file: {size / 1e6:.1f} MB (vesko: parse and query from the text; jq: the whole process)")
        print(f"{'query':24} {'vesko s':>9} {'jq s':>9} {'ratio':>7} {'answer':>12}  same")
        for query, flt, how in QUERIES:
            vt, lines = best_of(args.repeats, lambda: _vesko.run(query, text, "json"))
            jt, jq_lines = best_of(args.repeats, lambda: run_jq(path, flt))
            if how == "count+1":
                answer = lines[0]
                same = int(lines[0]) + 1 == int(jq_lines[0])
            else:
                answer = str(len(lines))
                same = len(lines) == len(jq_lines)
            print(f"{query:24} {vt:9.2f} {jt:9.2f} {vt / jt:7.2f} {answer:>12}  {'yes' if same else 'NO'}")
    finally:
        if not args.keep:
            os.unlink(path)


if __name__ == "__main__":
    main()
