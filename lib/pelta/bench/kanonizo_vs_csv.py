#!/usr/bin/env python3
"""kanonizo::check on shorthand pipe tables side by side with Python's
csv.reader(..., delimiter="|") over the same lines.

    python3 lib/pelta/bench/kanonizo_vs_csv.py [--mb 20] [--bench build/bench/lib/pelta/bench_kanonizo]

Writes the velluma document the C++ benchmark generates, times csv.reader
over its lines in this process (best of three) and runs the benchmark binary
on the same file: three checks in one process, then one check alone.
"""
import argparse
import csv
import json
import os
import subprocess
import tempfile
import time

WORDS = ["lorem", "ipsum", "dolor", "λόγος", "слово", "42", "3.14", "amet", "sed", "elit"]


def generate(size):
    out = ["@@@!velluma\n\n"]
    total = len(out[0])
    x = 88172645463325252
    mask = (1 << 64) - 1
    while total < size:
        part = ["@+\n| name | a | b | c | d | e | f | g |\n|---|---|---|---|---|---|---|---|\n"]
        for r in range(200):
            cells = 7 if r % 7 == 6 else 8
            line = "|"
            for _ in range(cells):
                x ^= (x << 13) & mask
                x ^= x >> 7
                x ^= (x << 17) & mask
                line += " " + WORDS[x % len(WORDS)] + " |"
            part.append(line + "\n")
        part.append("+@\n\n")
        chunk = "".join(part)
        out.append(chunk)
        total += len(chunk)  # byte count differs from the C++ side only by the multibyte words
    return "".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=20)
    ap.add_argument("--bench", default="build/bench/lib/pelta/bench_kanonizo")
    args = ap.parse_args()
    text = generate(args.mb << 20)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "doc.pld")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        best = None
        for _ in range(3):
            t0 = time.perf_counter()
            with open(path, encoding="utf-8", newline="") as f:
                n = sum(1 for _ in csv.reader(f, delimiter="|"))
            t = time.perf_counter() - t0
            best = t if best is None else min(best, t)
        print(f"csv.reader: {best * 1000:.1f} ms for {n} lines")
        if os.path.exists(args.bench):
            env = dict(os.environ, PELTA_BENCH_FILE=path)
            # Each benchmark in a process of its own: the single check must
            # not find the heap the three checks left.
            for name in ("BM_Kanonizo/", "BM_KanonizoOnce/"):
                out = subprocess.run([args.bench, "--benchmark_format=json", "--benchmark_filter=" + name], env=env,
                                     capture_output=True, text=True, check=True, timeout=600)
                for b in json.loads(out.stdout)["benchmarks"]:
                    print(f"{b['name']}: {b['real_time']:.1f} ms ({b['real_time'] / (best * 1000):.2f}x csv.reader)")
        else:
            print(f"benchmark binary {args.bench} not found; build with -DVESKO_BENCH=ON")


if __name__ == "__main__":
    main()
