#!/usr/bin/env python3
"""How opening a tesk document scales with the nesting of its headers.

Each document opens N namespace headers, each inside the one before, and
holds one field at the bottom; beside it the same headers each closed with
"()", and N sections inside one namespace 50 deep (each field's line
names its whole path, so a deeper one would measure the output's size).
Opening one should take time in proportion to N: the seconds per 10k
headers stay level from 10k to 100k.

    PYTHONPATH=build/dev/python python3 bench/tesk_nesting_bench.py [--sizes 10000,30000,100000] [--repeat 3]
"""

import argparse
import os
import tempfile
import time

import _vesko


def nested(n):
    return ".!tesk\n" + "".join(f"(/a{i})\n" for i in range(n)) + "x=1\n"


def flat(n):
    return ".!tesk\n" + "".join(f"(/a{i})\n()\n" for i in range(n)) + "x=1\n"


def sections_deep(n):
    depth = 50
    return ".!tesk\n" + "".join(f"(/a{i})\n" for i in range(depth)) + "".join(f"[@s]\nk={i}\n" for i in range(n))


def best(path, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        _vesko.open(path)
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="10000,30000,100000")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'shape':<14}{'headers':>10}{'seconds':>10}{'s per 10k':>11}")
        for label, make in [("nested", nested), ("closed", flat), ("sections", sections_deep)]:
            for n in sizes:
                path = os.path.join(folder, f"{label}-{n}.tesk")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(make(n))
                s = best(path, args.repeat)
                print(f"{label:<14}{n:>10}{s:>10.3f}{s * 10000 / n:>11.4f}")


if __name__ == "__main__":
    main()
