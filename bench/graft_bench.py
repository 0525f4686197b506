#!/usr/bin/env python3
"""Grafted leaves, side by side with Python's readers:

1. a directory of 10,000 generated JSON files (about 100 MB in all):
   `_vesko.open(d, graft=True).values('//price::')` against `os.walk` +
   `json.load` collecting every "price";
2. the same files in one ZIP: `_vesko.open(z).values('//price::')` against
   `zipfile` + `json.loads`;
3. the peak memory growth of (1), against the files' bytes.

Each is timed twice: in one warm process (the best of --repeat runs) and as
whole fresh processes (the best of --repeat), start-up included. The zip
also answers the descendant query `//*::price @| sum` against the Python
sum. Then the same files in folders --deep levels deep. The answers are
compared before any time is shown.

    PYTHONPATH=build/dev/python python3 bench/graft_bench.py [--dir /tmp] [--files 10000] [--mb 100]
        [--deep 6] [--repeat 3] [--keep]
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

# Each contender's work, timed in its process: with a repeat count, once to
# warm up and then the best of that many runs (in one process); with 0, the
# one run of a fresh process. Prints the seconds, how many prices and their
# sum.
HARNESS = """
import sys, time
def measure(work):
    repeat = int(sys.argv[2])
    if repeat:
        work()
    best = None
    for _ in range(max(1, repeat)):
        t = time.perf_counter(); v = work(); t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    print(best, len(v), int(sum(v)))
"""
VESKO_DIR = HARNESS + """
import _vesko
measure(lambda: _vesko.open(sys.argv[1], graft=True).values('//price::'))
"""
VESKO_ZIP = HARNESS + """
import _vesko
measure(lambda: _vesko.open(sys.argv[1]).values('//price::'))
"""
# A descendant query across the members, reduced where it walks.
VESKO_ZIP_SUM = HARNESS + """
import _vesko
measure(lambda: _vesko.open(sys.argv[1]).values('//*::price @| sum'))
"""
PY_PRICES = HARNESS + """
import json, os
def prices(x, out):
    stack = [x]
    while stack:
        y = stack.pop()
        if isinstance(y, dict):
            for k, v in y.items():
                if k == 'price': out.append(v)
                stack.append(v)
        elif isinstance(y, list):
            stack.extend(y)
    return out
def in_dir():
    out = []
    for root, dirs, files in os.walk(sys.argv[1]):
        for f in files:
            with open(os.path.join(root, f)) as fh: prices(json.load(fh), out)
    return out
def in_zip():
    import zipfile
    out = []
    with zipfile.ZipFile(sys.argv[1]) as z:
        for n in z.namelist(): prices(json.loads(z.read(n)), out)
    return out
"""
PY_DIR = PY_PRICES + "measure(in_dir)\n"
PY_ZIP = PY_PRICES + "measure(in_zip)\n"
PY_ZIP_SUM = PY_PRICES + "measure(lambda: [sum(in_zip())])\n"
MEMORY = """
import _vesko, sys
def rss(key):
    for line in open('/proc/self/status'):
        if line.startswith(key): return int(line.split()[1]) * 1024
before = rss('VmRSS:')
v = _vesko.open(sys.argv[1], graft=True).values('//price::')
print(rss('VmHWM:') - before)
"""


def item(rnd):
    return {"id": rnd.randrange(10**6), "name": "item-%d" % rnd.randrange(10**6), "price": rnd.randrange(1, 1000),
            "tags": ["a", "b", "c"], "note": "x" * rnd.randrange(20, 120)}


def make(dir_, files, mb, seed=7, depth=1, item=item):
    """`files` JSON files of about `mb` MB in all under dir_/tree, and the
    same as dir_/tree.zip; each file a list of `item(rnd)`. The files sit in
    50 folders, or with `depth` above 1 in folders that many deep, three a
    level. Gives the folder, the zip and the files' bytes."""
    rnd = random.Random(seed)
    per = mb * 1_000_000 // files
    d = os.path.join(dir_, "tree")
    os.makedirs(d, exist_ok=True)
    z = zipfile.ZipFile(os.path.join(dir_, "tree.zip"), "w", zipfile.ZIP_DEFLATED)
    total = 0
    for i in range(files):
        items, size = [], 0
        while size < per:
            one = item(rnd)
            items.append(one)
            size += len(json.dumps(one))
        text = json.dumps({"file": i, "items": items})
        folder = "sub%02d" % (i % 50) if depth == 1 else "/".join("d%d" % (i // 3**k % 3) for k in range(depth))
        name = "%s/f%05d.json" % (folder, i)
        os.makedirs(os.path.join(d, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(d, name), "w") as fh:
            fh.write(text)
        z.writestr(name, text)
        total += len(text)
    z.close()
    return d, os.path.join(dir_, "tree.zip"), total


def run(code, arg, repeat):
    """(in-process seconds, whole-process seconds, prices, their sum): the best
    of `repeat` runs in one warm process, and the best of `repeat` processes
    timed from outside, start-up and imports included."""
    def one(n):
        t = time.perf_counter()
        out = subprocess.run([sys.executable, "-c", code, arg, str(n)], capture_output=True, text=True,
                             check=True).stdout.split()
        return time.perf_counter() - t, float(out[0]), int(out[1]), int(out[2])
    _, inner, n, total = one(repeat)
    whole = min(one(0)[0] for _ in range(repeat))
    return inner, whole, n, total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default=tempfile.gettempdir())
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--deep", type=int, default=6, help="the folder depth of the second tree")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    rows = (("directory", VESKO_DIR, PY_DIR, 0), ("zip", VESKO_ZIP, PY_ZIP, 1),
            ("zip, //*::price @| sum", VESKO_ZIP_SUM, PY_ZIP_SUM, 1))
    # Files in 50 folders, then the same files in folders --deep levels deep.
    for depth in (1, a.deep):
        work = tempfile.mkdtemp(dir=a.dir, prefix="vesko-graft-")
        try:
            made = make(work, a.files, a.mb, depth=depth)
            total = made[2]
            print(f"{a.files} files, {total / 1e6:.1f} MB of JSON, folders {depth} deep")
            for label, ours, theirs, at in rows:
                v, p = run(ours, made[at], a.repeat), run(theirs, made[at], a.repeat)
                assert v[2:] == p[2:], (label, v, p)
                print(f"  {label}: in one process vesko {v[0]:.3f} s, python {p[0]:.3f} s, ratio {v[0] / p[0]:.2f}; "
                      f"whole processes {v[1]:.3f} s, {p[1]:.3f} s, ratio {v[1] / p[1]:.2f} ({v[2]} prices)")
            if depth == 1:
                grew = int(subprocess.run([sys.executable, "-c", MEMORY, made[0]], capture_output=True, text=True,
                                          check=True).stdout)
                print(f"  peak memory growth {grew / 1e6:.1f} MB = {grew / total:.2f} x the files' bytes")
        finally:
            if not a.keep:
                shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
