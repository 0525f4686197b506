"""The per-row floor: what a row costs when a query does almost nothing.

Generates one JSON array of short texts (default one million) and times, in
one process, `_vesko.run(query, text, "json")` for queries that only list,
count or lower-case the items, next to Python's own `json.loads` (and
`str.lower` over its result), which read the same text and build the same
strings. Each figure is the median of a few runs; the ratio column is vesko
over the Python line beside it.

    PYTHONPATH=build/dev/python python3 bench/floor_bench.py [--rows 1000000] [--repeats 5]
"""

import argparse
import json
import os
import random
import statistics
import sys
import time

import _vesko


def generate(rows, seed=22):
    rng = random.Random(seed)
    alphabet = "abcdefghXY \u00e9\u00c9,"
    return json.dumps(["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 16))) for _ in range(rows)])


def median_of(repeats, f):
    times = []
    out = None
    for _ in range(repeats):
        start = time.perf_counter()
        out = f()
        times.append(time.perf_counter() - start)
    return statistics.median(times), out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    text = generate(args.rows)
    loads, items = median_of(args.repeats, lambda: json.loads(text))
    lowered, lower_items = median_of(args.repeats, lambda: [s.lower() for s in json.loads(text)])
    count, _ = median_of(args.repeats, lambda: len(json.loads(text)))

    cases = [
        # (query, the Python line beside it, its time, the lines it must give)
        ("/*::", "json.loads", loads, items),
        ("/*", "json.loads", loads, None),
        ("/*:: @| count", "len(json.loads)", count, [str(len(items))]),
        ("/*:: | lower", "json.loads + str.lower", lowered, lower_items),
    ]
    print(f"{args.rows} texts, {len(text) / 1e6:.1f} MB, medians of {args.repeats} runs, load {os.getloadavg()[0]:.1f}")
    print(f"{'query':<16} {'vesko s':>8}  {'python line':<24} {'python s':>8} {'ratio':>6}")
    for query, beside, python_s, expected in cases:
        seconds, out = median_of(args.repeats, lambda: _vesko.run(query, text, "json"))
        if expected is not None and out != expected:
            sys.exit(f"{query}: the lines differ from Python's")
        print(f"{query:<16} {seconds:8.3f}  {beside:<24} {python_s:8.3f} {seconds / python_s:6.2f}")


if __name__ == "__main__":
    main()
