"""Context stages against pandas on one generated JSON file.

Generates N rows (default 1,000,000) of {"g": group, "v": number} and times,
in one run, `@| shift(1; ::g)`, `@| window(-2..0) | mean` and `@| zscore`
next to pandas' groupby().shift(1), rolling(3, min_periods=1).mean() and
the population z-score. Every timing includes reading the file; each side
is run --repeat times and the best is kept. Then the memory the window
stage adds over 100,000 rows (--memory-rows), each query in a fresh process:
its peak resident size less that of the plain path.

    PYTHONPATH=build/bench/python python3 bench/context_stages_bench.py [--rows 1000000] [--keep PATH]
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time

import _vesko

try:
    import pandas
except ImportError:  # pandas is optional: vesko is timed alone then
    pandas = None


def generate(path, rows):
    rng = random.Random(38)
    with open(path, "w", encoding="utf-8") as out:
        out.write('{"items": [')
        chunk = []
        for i in range(rows):
            chunk.append('{"g": "k%d", "v": %d.%d}' % (rng.randrange(1000), rng.randrange(10000), rng.randrange(10)))
            if len(chunk) == 10000:
                out.write(("," if i >= 10000 else "") + ",".join(chunk))
                chunk.clear()
        if chunk:
            out.write(("," if rows > len(chunk) else "") + ",".join(chunk))
        out.write("]}\n")


def vesko_case(query):
    def run(path):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        return len(_vesko.run(query, text, "json"))
    return run


def frame(path):
    with open(path, encoding="utf-8") as f:
        return pandas.DataFrame(json.load(f)["items"])


def pandas_shift(path):
    df = frame(path)
    return len(df.groupby("g", sort=False)["v"].shift(1))


def pandas_window(path):
    df = frame(path)
    return len(df["v"].rolling(3, min_periods=1).mean())


def pandas_zscore(path):
    df = frame(path)
    v = df["v"]
    return len((v - v.mean()) / v.std(ddof=0))


CASES = [
    ("shift by group", "/items/*::v @| shift(1; ::g)", pandas_shift),
    ("window mean", "/items/*::v @| window(-2..0) | mean", pandas_window),
    ("zscore", "/items/*::v @| zscore", pandas_zscore),
]


MEMORY_QUERIES = [
    "/items/*::v @| window(..) | count",
    "/items/*::v @| window(..) @| last",
    "/items/*::v @| window(-2..0) | mean",
    "/items/*::v @| window(-20..20) @| last",
]

# The high-water mark of the process's own memory: unlike ru_maxrss it
# starts afresh at exec, so the parent's size does not count.
PEAK = """
import sys, _vesko
text = open(sys.argv[1], encoding="utf-8").read()
_vesko.run(sys.argv[2], text, "json")
with open("/proc/self/status") as status:
    print(next(line.split()[1] for line in status if line.startswith("VmHWM:")))
"""


def peak_kib(path, query):
    out = subprocess.run([sys.executable, "-c", PEAK, path, query], check=True, capture_output=True, text=True)
    return int(out.stdout.strip())


def memory(rows):
    path = os.path.join(tempfile.mkdtemp(), "window.json")
    generate(path, rows)
    base = peak_kib(path, "/items/*::v")
    print(f"window memory over {rows} rows, peak MB above the plain path ({base / 1024:.0f} MB)")
    for query in MEMORY_QUERIES:
        print(f"  {query:42} {(peak_kib(path, query) - base) / 1024:8.1f}")
    os.remove(path)


def best(fn, path, repeat):
    times = []
    n = None
    for _ in range(repeat):
        t = time.perf_counter()
        n = fn(path)
        times.append(time.perf_counter() - t)
    return min(times), n


def stage_runs(query):
    try:
        _vesko.run(query, '{"items": [{"v": 1}]}', "json")
        return True
    except ValueError:
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--keep", help="reuse or keep the generated file here")
    ap.add_argument("--memory-rows", type=int, default=100_000)
    args = ap.parse_args()
    path = args.keep or os.path.join(tempfile.mkdtemp(), "context.json")
    if not os.path.exists(path):
        generate(path, args.rows)
    print(f"{args.rows} rows, {os.path.getsize(path) / 1e6:.1f} MB; best of {args.repeat}")
    print(f"{'case':16} {'vesko s':>9} {'pandas s':>9} {'ratio':>6}")
    for name, query, theirs in CASES:
        if not stage_runs(query):
            # The per-capsa mean may not be in this build: count instead.
            query = query.replace("| mean", "| count")
            name = name.replace("mean", "count")
        ours, n = best(vesko_case(query), path, args.repeat)
        if pandas is None:
            print(f"{name:16} {ours:9.3f} {'-':>9} {'-':>6}  ({n} lines)")
            continue
        them, m = best(theirs, path, args.repeat)
        assert n == m, (name, n, m)
        print(f"{name:16} {ours:9.3f} {them:9.3f} {ours / them:6.2f}")
    if not args.keep:
        os.remove(path)
    memory(args.memory_rows)


if __name__ == "__main__":
    sys.exit(main())
