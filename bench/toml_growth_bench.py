#!/usr/bin/env python3
"""TOML load time at 1×, 4× and 16× the input, beside tomllib.

For each TOML shape of bench/shapes/toml.py (flat keys, sub-tables coming
back after another table, dotted keys, nested headers, arrays of tables,
inline tables) a file of --mb, 4× and 16× that is timed in this one
process, the best of --repeat runs of each side:

    vesko    _vesko.load(path).values("//* @| count")
    tomllib  tomllib.load(open(path, "rb"))

The node counts are checked against the values tomllib reads (tables,
arrays and scalars, the root left out). A linear reader takes about 4× the
time for 4× the input; each step's growth is printed beside tomllib's. Pin
it to one core:

    PYTHONPATH=build/dev/python taskset -c 3 python3 bench/toml_growth_bench.py [--mb 1] [--repeat 5] [--shapes flat-keys,...]
"""
import argparse
import os
import sys
import tempfile
import tomllib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _vesko  # noqa: E402

from shapes import toml as shapes  # noqa: E402
from timing import best_of  # noqa: E402


def nodes(v):
    if isinstance(v, dict):
        return sum(1 + nodes(x) for x in v.values())
    if isinstance(v, list):
        return sum(1 + nodes(x) for x in v)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=1.0)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--shapes", default=None)
    args = ap.parse_args()
    chosen = [s for s in shapes.SHAPES if not args.shapes or s.name in args.shapes.split(",")]
    tmp = tempfile.mkdtemp()
    print("CPU affinity %s, best of %d, both sides in this process" % (sorted(os.sched_getaffinity(0)), args.repeat))
    for shape in chosen:
        last = None
        for scale in (1, 4, 16):
            path = os.path.join(tmp, "%s-%d.toml" % (shape.name, scale))
            shape.make(path, int(args.mb * scale * 1_000_000), 7)

            def run_v():
                return _vesko.load(path).values("//* @| count")[0]

            def run_t():
                with open(path, "rb") as f:
                    return tomllib.load(f)
            vt, vn = best_of(args.repeat, run_v)
            tt, tv = best_of(args.repeat, run_t)
            same = vn == nodes(tv)
            tv = None
            growth = "" if last is None else "  growth vesko ×%.2f, tomllib ×%.2f" % (vt / last[0], tt / last[1])
            print("%-22s %6.1f MB  vesko %7.3fs  tomllib %7.3fs  vesko/tomllib %5.2f%s%s" %
                  (shape.name, os.path.getsize(path) / 1e6, vt, tt, vt / tt, growth,
                   "" if same else "  NODE COUNTS DIFFER %s %s" % (vn, nodes(tv) if tv else "")))
            last = (vt, tt)
            os.unlink(path)
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
