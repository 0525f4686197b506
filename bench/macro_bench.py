"""Data-aware macros next to the same queries run directly, over one input.

Generates a JSON file of the requested size (default 100 MB), opens it once,
then times, in one run, two pairs: the direct query `//price @| count` and a
query whose data-aware macro runs `/data//price @| count` at parse time over
the input grafted under "data" and expands to the count; then the same with
rows rather than a bare count, `//price:::name @| count` next to a macro
whose body is `/data//price:::name @| count` (every selected node is
interned and its name read). Reports the times, each pair's ratio (target:
at most 1.5) and checks that both sides of a pair give the same answer.

    PYTHONPATH=build/dev/python python3 bench/macro_bench.py [--mb 100] [--repeats 3] [--keep PATH]
"""

import argparse
import json
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402

import _vesko  # noqa: E402

# (name, direct query, the same through a data-aware macro)
PAIRS = [
    ("count", "//price @| count", "macro &c!: /data//price @| count ; /items/0 | .n(&c!) | $.n"),
    ("rows", "//price:::name @| count", "macro &c!: /data//price:::name @| count ; /items/0 | .n(&c!) | $.n"),
]


def generate(path, mb):
    rng = random.Random(47)
    target = mb * 1024 * 1024
    with open(path, "w", encoding="utf-8") as out:
        out.write('{"items": [')
        written = 0
        i = 0
        while written < target:
            row = {
                "id": i,
                "name": "item%d" % i,
                "price": rng.randint(1, 500),
                "tags": ["t%d" % rng.randint(0, 50), "t%d" % rng.randint(0, 50)],
                "box": {"price": rng.randint(1, 90), "size": rng.choice(["s", "m", "l"])},
            }
            text = ("," if i else "") + json.dumps(row)
            out.write(text)
            written += len(text)
            i += 1
        out.write("]}")
    return i


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--keep", help="write the input here and keep it")
    args = ap.parse_args()
    path = args.keep or os.path.join(tempfile.mkdtemp(), "macro_bench.json")
    if not os.path.exists(path):
        rows = generate(path, args.mb)
        print("generated %s: %d rows, %.1f MB" % (path, rows, os.path.getsize(path) / 1e6))
    doc = _vesko.open(path)
    for name, direct_query, macro_query in PAIRS:
        direct_s, direct = best_of(args.repeats, lambda: doc.values(direct_query))
        macro_s, expanded = best_of(args.repeats, lambda: doc.values(macro_query))
        assert direct == expanded, (direct, expanded)
        print("%-70s %8.3f s  -> %s" % (direct_query, direct_s, direct))
        print("%-70s %8.3f s  -> %s" % (macro_query, macro_s, expanded))
        print("%s: macro / direct: %.2fx (target <= 1.5x)" % (name, macro_s / direct_s))
    if not args.keep:
        os.remove(path)


if __name__ == "__main__":
    main()
