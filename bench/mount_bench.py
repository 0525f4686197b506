#!/usr/bin/env python3
"""A mount of two generated JSON files, side by side with each file alone and
with jq:

1. `//price::`, `/*/items/*::price`, the count `//price @| count` and the sum
   `/*/items/*::price @| sum` over `_vesko.mount([a, b])` against the sum of the
   same queries over each file opened alone (`/items/...` there: the mount
   adds its one level above each file), the query time with the documents
   already open (target: the mount at most 1.05 times the sum);
2. the whole road, opening included: `_vesko.mount([a, b])` then
   `/*/items/*::price`, against `jq -c '.items[].price' a.json b.json`
   (target: at most half of jq's time);
3. the peak memory of the mount against the two files opened alone, each in
   a process of its own (target: at most their sum plus 5%).

Each contender runs in its own process, best of three; the answers are
compared before any time is shown.

    PYTHONPATH=build/dev/python python3 bench/mount_bench.py [--dir /tmp] [--mb 50] [--keep]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

QUERY_TIMES = """
import _vesko, resource, sys, time
sys.path.insert(0, sys.argv[1])
from timing import best_of
paths, queries = sys.argv[2].split(","), sys.argv[3].split(";")
doc = _vesko.mount(paths) if len(paths) > 1 else _vesko.open(paths[0])
for q in queries:
    t, v = best_of(3, lambda: doc.values(q))
    print(q, t, len(v), sum(v), sep="\t")
print("peak", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
"""
WHOLE_ROAD = """
import _vesko, sys, time
sys.path.insert(0, sys.argv[1])
from timing import best_of
paths = sys.argv[2].split(",")
t, v = best_of(3, lambda: _vesko.mount(paths).values("/*/items/*::price"))
print(t, len(v), sum(v))
"""
BASELINE = """
import resource
import _vesko
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
"""


def write_json(path, mb, seed):
    rng = random.Random(seed)
    with open(path, "w") as f:
        f.write('{"shop": "s%d", "items": [' % seed)
        size, first = 0, True
        while size < mb * 1_000_000:
            row = '{"name": "item-%d", "price": %d, "qty": %d, "tags": ["t%d", "t%d"], "part": {"kind": "k%d"}}' % (
                rng.randrange(10**6), rng.randrange(1000), rng.randrange(50), rng.randrange(9), rng.randrange(9),
                rng.randrange(5))
            f.write(row if first else "," + row)
            first = False
            size += len(row) + 1
        f.write("]}\n")


def run(script, *args):
    out = subprocess.run([sys.executable, "-c", script, *args], check=True, capture_output=True, text=True)
    return out.stdout.split("\n")


def query_times(bench_dir, paths, queries):
    lines = run(QUERY_TIMES, bench_dir, ",".join(paths), ";".join(queries))
    times = {}
    for line in lines:
        parts = line.split("\t")
        if parts[0].startswith("peak "):
            peak = int(parts[0].split(" ")[1])
        elif len(parts) == 4:
            times[parts[0]] = (float(parts[1]), int(parts[2]), int(parts[3]))
    return times, peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default=None)
    ap.add_argument("--mb", type=int, default=50)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    bench_dir = os.path.dirname(os.path.abspath(__file__))
    work = tempfile.mkdtemp(dir=args.dir)
    try:
        a, b = os.path.join(work, "a.json"), os.path.join(work, "b.json")
        write_json(a, args.mb, 1)
        write_json(b, args.mb, 2)

        # (query over the mount, the same over one file, whether the answer
        # is one aggregate: the mount's then adds up the files' answers)
        rows = [("//price::", "//price::", False), ("/*/items/*::price", "/items/*::price", False),
                ("//price @| count", "//price @| count", True),
                ("/*/items/*::price @| sum", "/items/*::price @| sum", True)]
        mounted, mount_peak = query_times(bench_dir, [a, b], [r[0] for r in rows])
        alone_a, peak_a = query_times(bench_dir, [a], [r[1] for r in rows])
        alone_b, peak_b = query_times(bench_dir, [b], [r[1] for r in rows])
        base = int(run(BASELINE)[0])
        for q_mount, q_alone, aggregate in rows:
            m, x, y = mounted[q_mount], alone_a[q_alone], alone_b[q_alone]
            if aggregate:
                assert (m[1], x[1], y[1]) == (1, 1, 1) and m[2] == x[2] + y[2], (q_mount, m, x, y)
            else:
                assert (m[1], m[2]) == (x[1] + y[1], x[2] + y[2]), (q_mount, m, x, y)
            both = x[0] + y[0]
            print(f"{q_mount:26} mount {m[0]:.3f} s, alone {x[0]:.3f} + {y[0]:.3f} = {both:.3f} s: "
                  f"{m[0] / both:.2f}x (target <= 1.05x)")

        road, count, total = (lambda p: (float(p[0]), int(p[1]), int(p[2])))(run(WHOLE_ROAD, bench_dir, f"{a},{b}")[0].split())
        best_jq = float("inf")
        import time
        for _ in range(3):
            start = time.perf_counter()
            out = subprocess.run(["jq", "-c", ".items[].price", a, b], check=True, capture_output=True, text=True)
            best_jq = min(best_jq, time.perf_counter() - start)
        prices = [int(x) for x in out.stdout.split()]
        assert (count, total) == (len(prices), sum(prices))
        print(f"open + /*/items/*::price  mount {road:.3f} s, jq {best_jq:.3f} s: {road / best_jq:.2f}x (target <= 0.5x)")

        grown = mount_peak - base
        alone = (peak_a - base) + (peak_b - base)
        print(f"peak memory over the interpreter: mount {grown / 1e6:.0f} MB, alone {alone / 1e6:.0f} MB: "
              f"{grown / alone:.3f}x (target <= 1.05x)")
    finally:
        if not args.keep:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
