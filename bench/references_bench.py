"""References against pandas on one generated JSON file.

Generates T targets (default 100,000) and N items (default 1,000,000), each
item referring to a target by a JSON pointer in its "to" member, and times,
in one run, the reverse resolution `/targets/*<--(/items/*::to)` and the
resolution `/items/*::to-->` next to pandas reading the same file and merging
the items with the targets on the pointer. Every timing includes reading the
file; each side is run --repeat times and the best is kept.

    PYTHONPATH=build/bench/python python3 bench/references_bench.py [--items 1000000] [--targets 100000]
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
except ImportError:  # pandas is optional: vesko is timed alone then
    pandas = None


def generate(path, items, targets):
    rng = random.Random(27)
    with open(path, "w", encoding="utf-8") as out:
        out.write('{"targets": [')
        out.write(",".join('{"id": %d, "name": "t%d"}' % (i, i) for i in range(targets)))
        out.write('], "items": [')
        chunk = []
        for i in range(items):
            chunk.append('{"n": %d, "to": "/targets/%d"}' % (i, rng.randrange(targets)))
            if len(chunk) == 10000:
                out.write(("," if i >= 10000 else "") + ",".join(chunk))
                chunk.clear()
        if chunk:
            out.write(("," if items > len(chunk) else "") + ",".join(chunk))
        out.write("]}\n")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def vesko_case(query, path):
    return lambda: len(_vesko.run(query, read(path), "json"))


def pandas_merge(path):
    def run():
        data = json.loads(read(path))
        targets = pandas.DataFrame(data["targets"])
        targets["pointer"] = "/targets/" + targets.index.astype(str)
        items = pandas.DataFrame(data["items"])
        return len(items.merge(targets, left_on="to", right_on="pointer", how="inner"))
    return run


CASES = [
    ("referrers <--", "/targets/*<--(/items/*::to)"),
    ("targets -->", "/items/*::to-->"),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--items", type=int, default=1_000_000)
    ap.add_argument("--targets", type=int, default=100_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--keep", help="reuse or keep the generated file here")
    args = ap.parse_args()
    path = args.keep or os.path.join(tempfile.mkdtemp(), "references.json")
    if not os.path.exists(path):
        generate(path, args.items, args.targets)
    print(f"{args.items} items, {args.targets} targets, {os.path.getsize(path) / 1e6:.1f} MB; best of {args.repeat}")
    print(f"{'case':16} {'vesko s':>9} {'pandas s':>9} {'ratio':>6}")
    them = None
    if pandas is not None:
        them, merged = best_of(args.repeat, pandas_merge(path))
    for name, query in CASES:
        ours, n = best_of(args.repeat, vesko_case(query, path))
        if them is None:
            print(f"{name:16} {ours:9.3f} {'-':>9} {'-':>6}  ({n} lines)")
            continue
        print(f"{name:16} {ours:9.3f} {them:9.3f} {ours / them:6.2f}  ({n} lines; pandas {merged} rows)")
    if not args.keep:
        os.remove(path)


if __name__ == "__main__":
    sys.exit(main())
