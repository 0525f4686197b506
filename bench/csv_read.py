#!/usr/bin/env python3
"""Reading a 100 MB generated CSV: vesko's CSV document against Python's csv
module and pandas.read_csv (when installed). Each reader runs in its own
process, once; the figures are wall time and that process's peak RSS.

    python3 bench/csv_read.py [--size-mb 100] [--bench build/bench/bench_csv_read]

Build the C++ side first:
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKO_BENCH=ON \
        -DVESKO_BUILD_TESTS=OFF -DVESKO_PYTHON=OFF && cmake --build build/bench --target bench_csv_read
"""
import argparse
import json
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

PY_CSV = r"""
import csv, resource, sys, time
t = time.perf_counter()
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
print(len(rows) - 1, time.perf_counter() - t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""

PANDAS = r"""
import resource, sys, time
import pandas
t = time.perf_counter()
frame = pandas.read_csv(sys.argv[1])
print(len(frame), time.perf_counter() - t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def generate(path, size_mb):
    rng = random.Random(7)
    target = size_mb * 1024 * 1024
    written = 0
    with open(path, "w", encoding="utf-8", newline="") as f:
        header = "id,name,price,qty,when,note\n"
        f.write(header)
        written += len(header)
        i = 0
        chunk = []
        while written < target:
            note = '"with, comma and ""quotes"""' if i % 7 == 0 else "plain"
            line = f"{i},item-{rng.randrange(100000)},{rng.randrange(10000)}.{rng.randrange(100)},{rng.randrange(50)},2024-03-{rng.randrange(10, 28)},{note}\n"
            chunk.append(line)
            written += len(line)
            i += 1
            if len(chunk) >= 10000:
                f.write("".join(chunk))
                chunk.clear()
        f.write("".join(chunk))


def run_python(script, path):
    out = subprocess.run([sys.executable, "-c", script, path], check=True, capture_output=True, text=True)
    rows, seconds, rss_kb = out.stdout.split()
    return int(rows), float(seconds), int(rss_kb)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size-mb", type=int, default=100)
    ap.add_argument("--bench", default="build/bench/lib/vesko-csv/bench_csv_read")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "data.csv")
        generate(path, args.size_mb)
        size = os.path.getsize(path)
        print(f"file: {size / 1e6:.1f} MB")
        results = []

        t = time.perf_counter()
        out = subprocess.run([args.bench, f"--file={path}"], check=True, capture_output=True, text=True)
        wall = time.perf_counter() - t
        v = json.loads(out.stdout)
        results.append(("vesko CsvAdapter (read file + build)", v["rows"], v["read_seconds"] + v["build_seconds"], v["peak_rss_kb"]))
        print(f"  vesko build alone: {v['build_seconds']:.3f} s (process wall {wall:.3f} s); "
              f"document alone: {v['document_rss_kb'] / 1024:.1f} MB = {v['document_rss_kb'] * 1024 / size:.2f} x file")

        results.append(("python csv.reader -> list", *run_python(PY_CSV, path)))
        try:
            import pandas  # noqa: F401
            results.append(("pandas.read_csv", *run_python(PANDAS, path)))
        except ImportError:
            print("  pandas not installed: skipped")

        print(f"{'reader':40} {'rows':>10} {'seconds':>9} {'peak RSS MB':>12} {'RSS / file':>10}")
        for name, rows, seconds, rss_kb in results:
            print(f"{name:40} {rows:>10} {seconds:>9.3f} {rss_kb / 1024:>12.1f} {rss_kb * 1024 / size:>10.2f}")


if __name__ == "__main__":
    main()
