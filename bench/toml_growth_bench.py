#!/usr/bin/env python3
"""TOML load time and peak memory at 1×, 4× and 16× the input, beside tomllib.

For each TOML shape of bench/shapes/toml.py (flat keys, sub-tables coming
back after another table, dotted keys two to five deep, tables of one key,
nested headers, arrays of tables, inline tables, quoted non-ASCII keys, dates
and reals, multi-line and long non-ASCII strings) a file of --mb, 4× and 16×
that is loaded in a child process per side, the best of --repeat loads:

    vesko    _vesko.load(path).values("//* @| count")
    tomllib  tomllib.load(open(path, "rb"))

With --before DIR a third side runs the module found in DIR (a copy of an
earlier build's python/ folder), interleaved with the others, for a figure
before and after a change. Each side reports its best time and the peak
resident size the first load added (VmHWM after clear_refs, over the size
before), as a ratio to the input's bytes. The node counts are checked
against the values tomllib reads (tables, arrays and scalars, the root left
out), and the goal of the shape is printed: the larger of --ratio × input
and 32 B × nodes. A linear reader takes about 4× the time for 4× the input;
each step's growth is printed beside tomllib's. Pin it to one core:

    PYTHONPATH=build/dev/python taskset -c 3 python3 bench/toml_growth_bench.py \
        [--mb 1] [--repeat 5] [--shapes flat-keys,...] [--before /tmp/old-python]

On a loaded machine, one pinned core, best of 3, time at 1 / 4 / 16 MB and
added peak at 16 MB, before the name table kept hashes in its slots and the
table tree shared the document's names, then after:

    flat-keys             0.014 0.059 0.322 s 3.15×  ->  0.015 0.061 0.251 s 3.30×  (tomllib 4.13 s)
    one-key-tables        0.018 0.074 0.463 s 3.46×  ->  0.019 0.072 0.306 s 3.72×  (tomllib 9.02 s)
    sub-tables-returning  0.033 0.144 0.841 s 7.44×  ->  0.026 0.115 0.574 s 7.40×  (tomllib 9.80 s)
    dotted-keys-deep      0.022 0.088 0.360 s 3.62×  ->  0.023 0.091 0.366 s 3.62×  (tomllib 20.9 s)

Then before and after strings and dates that read as written were read in
place from the text kept, the table tree was made 24 bytes a node with room
for all its nodes up front, and its keys were interned once:

    flat-keys             0.015 0.061 0.237 s 3.28×  ->  0.014 0.053 0.217 s 3.04×  (tomllib 4.23 s 9.16×)
    one-key-tables        0.018 0.073 0.301 s 3.72×  ->  0.018 0.068 0.282 s 3.48×  (tomllib 9.14 s 45.3×)
    sub-tables-returning  0.026 0.107 0.507 s 7.39×  ->  0.018 0.083 0.372 s 5.64×  (tomllib 10.5 s 45.4×)
    dotted-keys-deep      0.023 0.092 0.363 s 3.62×  ->  0.022 0.085 0.343 s 3.42×  (tomllib 20.9 s 116×)

Then before and after a large file was read a window at a time, never held
whole, through the table tree too (its tables read again from the start);
load time at 1 / 4 / 16 MB and added peak at 16 MB, one pinned core, best
of 3, a heavily loaded machine:

    flat-keys             0.015 0.057 0.236 s 3.04×  ->  0.017 0.064 0.275 s 2.34×  (tomllib 4.37 s 9.16×)
    one-key-tables        0.018 0.073 0.311 s 3.48×  ->  0.020 0.075 0.314 s 2.70×  (tomllib 9.48 s 45.3×)
    sub-tables-returning  0.018 0.089 0.484 s 5.64×  ->  0.019 0.093 0.491 s 5.33×  (tomllib 10.7 s 45.4×)

Then before and after the name table kept four-byte slots and placed its
names again from their texts with their homes fetched in batches, the table
tree looked through tables of a few members rather than indexing them and
handed its decoded strings to the document; time at 1 / 4 / 16 / 64 MB
(the growth of each step) and added peak at 16 MB, one pinned core, best of
5 (3 at 64 MB), a loaded machine:

    flat-keys             0.016 0.062 0.255 1.237 s (×3.81 ×4.11 ×4.78) 2.34×  ->
                          0.014 0.057 0.237 1.144 s (×4.01 ×4.18 ×4.82) 1.93×  (tomllib ×4.08 ×4.03 ×3.97, 9.16×)
    sub-tables-returning  0.019 0.087 0.418 2.250 s (×4.66 ×4.78 ×5.00) 5.34×  ->
                          0.016 0.073 0.313 1.495 s (×4.62 ×4.29 ×4.55) 4.22×  (tomllib ×4.92 ×4.03 ×4.01, 45.4×)

The peaks count the text the file is read into where it is read whole, and at 1 MB the module's
code paged in during the first load too (bench/memory.py makes it resident
first).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from shapes import toml as shapes  # noqa: E402

CHILD = r"""
import json, sys, time
path, side, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
if side == "tomllib":
    import tomllib
    def run():
        with open(path, "rb") as f:
            return tomllib.load(f)
    def nodes(v):
        if isinstance(v, dict):
            return sum(1 + nodes(x) for x in v.values())
        if isinstance(v, list):
            return sum(1 + nodes(x) for x in v)
        return 0
else:
    import _vesko
    def run():
        return _vesko.load(path).values("//* @| count")[0]
    def nodes(v):
        return v
def status(key):
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith(key + ":"))
base = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
best, count, added = float("inf"), None, None
for i in range(repeat):
    start = time.perf_counter()
    out = run()
    best = min(best, time.perf_counter() - start)
    if i == 0:
        added = status("VmHWM") - base
        count = nodes(out)
    out = None
print(json.dumps({"time": best, "added": added, "nodes": count}))
"""


def child(path, side, repeat, pythonpath):
    env = dict(os.environ)
    if pythonpath:
        env["PYTHONPATH"] = pythonpath
    out = subprocess.run([sys.executable, "-c", CHILD, path, side, str(repeat)], env=env,
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=1.0)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--shapes", default=None)
    ap.add_argument("--before", default=None, help="a folder holding an earlier build's _vesko module")
    ap.add_argument("--ratio", type=float, default=2.0, help="the goal's ratio to the input (default 2.0)")
    args = ap.parse_args()
    # One file a shape: the row of many small files has no sizes to grow.
    chosen = [s for s in shapes.SHAPES
              if s.row == "toml-load" and (not args.shapes or s.name in args.shapes.split(","))]
    sides = [("vesko", "vesko", None)]
    if args.before:
        sides.insert(0, ("before", "vesko", args.before))
    sides.append(("tomllib", "tomllib", None))
    tmp = tempfile.mkdtemp()
    print("CPU affinity %s, best of %d, each side in a child process" % (sorted(os.sched_getaffinity(0)), args.repeat))
    for shape in chosen:
        last = None
        for scale in (1, 4, 16):
            path = os.path.join(tmp, "%s-%d.toml" % (shape.name, scale))
            shape.make(path, int(args.mb * scale * 1_000_000), 7)
            size = os.path.getsize(path)
            got = {name: child(path, side, args.repeat, pp) for name, side, pp in sides}
            counts = {r["nodes"] for r in got.values()}
            goal = max(args.ratio * size, 32 * got["tomllib"]["nodes"]) / size
            cells = []
            for name, _, _ in sides:
                r = got[name]
                grow = "" if last is None else " ×%.2f" % (r["time"] / last[name])
                cells.append("%s %6.3fs%-6s %5.2f×" % (name, r["time"], grow, r["added"] / size))
            print("%-22s %5.1f MB  %s  goal %.2f×%s" %
                  (shape.name, size / 1e6, "  ".join(cells), goal,
                   "" if len(counts) == 1 else "  NODE COUNTS DIFFER %s" % counts))
            sys.stdout.flush()
            last = {name: got[name]["time"] for name, _, _ in sides}
            os.unlink(path)
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
