#!/usr/bin/env python3
"""Grafted leaves, side by side with Python's readers:

1. a directory of 10,000 generated JSON files (about 100 MB in all):
   `_vesko.open(d, graft=True).values('//price::')` against `os.walk` +
   `json.load` collecting every "price";
2. the same files in one ZIP: `_vesko.open(z).values('//price::')` against
   `zipfile` + `json.loads`;
3. the peak memory growth of (1), against the files' bytes.

Each contender runs in its own process, best of three; the answers are
compared before any time is shown.

    PYTHONPATH=build/dev/python python3 bench/graft_bench.py [--dir /tmp] [--files 10000] [--mb 100] [--keep]
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

VESKO_DIR = """
import _vesko, sys, time
t = time.perf_counter(); v = _vesko.open(sys.argv[1], graft=True).values('//price::'); t = time.perf_counter() - t
print(t, len(v), sum(v))
"""
VESKO_ZIP = """
import _vesko, sys, time
t = time.perf_counter(); v = _vesko.open(sys.argv[1]).values('//price::'); t = time.perf_counter() - t
print(t, len(v), sum(v))
"""
PY_DIR = """
import json, os, sys, time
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
t = time.perf_counter(); out = []
for root, dirs, files in os.walk(sys.argv[1]):
    for f in files:
        with open(os.path.join(root, f)) as fh: prices(json.load(fh), out)
t = time.perf_counter() - t
print(t, len(out), sum(out))
"""
PY_ZIP = PY_DIR.split("t = time.perf_counter(); out")[0] + """
import zipfile
t = time.perf_counter(); out = []
with zipfile.ZipFile(sys.argv[1]) as z:
    for n in z.namelist(): prices(json.loads(z.read(n)), out)
t = time.perf_counter() - t
print(t, len(out), sum(out))
"""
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


def run(code, arg):
    best = None
    for _ in range(3):
        out = subprocess.run([sys.executable, "-c", code, arg], capture_output=True, text=True, check=True).stdout.split()
        t, n, s = float(out[0]), int(out[1]), int(out[2])
        best = (t, n, s) if best is None or t < best[0] else best
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default=tempfile.gettempdir())
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    work = tempfile.mkdtemp(dir=a.dir, prefix="vesko-graft-")
    try:
        d, z, total = make(work, a.files, a.mb)
        print(f"{a.files} files, {total / 1e6:.1f} MB of JSON")
        for label, ours, theirs, arg in (("directory", VESKO_DIR, PY_DIR, d), ("zip", VESKO_ZIP, PY_ZIP, z)):
            v, p = run(ours, arg), run(theirs, arg)
            assert v[1:] == p[1:], (label, v, p)
            print(f"{label}: vesko {v[0]:.2f} s, python {p[0]:.2f} s, ratio {v[0] / p[0]:.2f} ({v[1]} prices)")
        grew = int(subprocess.run([sys.executable, "-c", MEMORY, d], capture_output=True, text=True, check=True).stdout)
        print(f"peak memory growth {grew / 1e6:.1f} MB = {grew / total:.2f} x the files' bytes")
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
