#!/usr/bin/env python3
"""open() against load() on the 100 MB JSON, CSV and XML files, and a line
document against Python's own split, whole processes, one run each.

For each format: a process that opens the file through the dispatcher and
reads every price with Document.values, beside one that does the same after
load(); the figures are wall time and peak RSS (target: open at most 1.05x
load in both). Then open('lines:' + f) on a 200 MB generated log beside
f.read().split('\\n') (target: at most 0.5x the time, a peak at most 1.3x the
file).

    PYTHONPATH=build/dev/python python3 bench/open_bench.py [--mb 100] [--log-mb 200]
        [--dir /tmp/vesko-bench] [--repeat 1]
"""
import argparse
import os
import random
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import peers  # noqa: E402

PY = sys.executable

OPEN_OR_LOAD = """
import sys, time, _vesko
t = time.perf_counter()
doc = _vesko.open(sys.argv[1]) if sys.argv[3] == "open" else _vesko.load(sys.argv[1])
values = doc.values(sys.argv[2])
print(len(values), doc.format)
"""

LINES_VESKO = """
import sys, _vesko
doc = _vesko.open("lines:" + sys.argv[1])
print(doc.format)
"""

LINES_PYTHON = """
import sys
with open(sys.argv[1], encoding="utf-8") as f:
    lines = f.read().split("\\n")
print(len(lines))
"""


def gen_log(path, mb):
    rng = random.Random(19)
    target = mb * 1_000_000
    levels = ["INFO", "WARN", "DEBUG", "ERROR"]
    with open(path, "w", encoding="utf-8") as out:
        written = 0
        i = 0
        chunk = []
        while written < target:
            line = "2026-12-18T08:%02d:%02d.%03dZ %s worker-%d request %d took %d ms path=/api/v%d/items/%d\n" % (
                i // 60 % 60, i % 60, i % 1000, levels[i % 4], i % 16, i, rng.randrange(2000), i % 3, rng.randrange(10**6))
            if i % 50 == 0:
                line += "\n"
            chunk.append(line)
            written += len(line)
            i += 1
            if len(chunk) >= 10000:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))


def run(argv, repeat):
    times, peaks, out = [], [], b""
    for _ in range(repeat):
        t, p, out = peers.whole_process(argv)
        times.append(t)
        peaks.append(p)
    return statistics.median(times), max(peaks), out.decode().strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--log-mb", type=int, default=200)
    ap.add_argument("--dir", default="/tmp/vesko-bench")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--only", default="json,csv,xml,lines")
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    only = set(args.only.split(","))

    def data(kind, mb, gen):
        path = os.path.join(args.dir, "data-%d.%s" % (mb, kind))
        if not os.path.exists(path):
            code = "import sys; sys.path.insert(0, sys.argv[1]); import %s as m; m.%s(sys.argv[2], int(sys.argv[3]))"
            module = "peers" if gen is not gen_log else "open_bench"
            subprocess.run([PY, "-c", code % (module, gen.__name__), os.path.dirname(os.path.abspath(__file__)),
                            path + ".part", str(mb)], check=True)
            os.rename(path + ".part", path)
        return path, os.path.getsize(path)

    cases = [
        ("json", peers.gen_json, "/items/*::price"),
        ("csv", peers.gen_csv, "/*::price"),
        ("xml", peers.gen_xml, "/catalog/item/price::"),
    ]
    print("%-6s %-28s %9s %11s" % ("", "", "time", "peak"))
    for kind, gen, query in cases:
        if kind not in only:
            continue
        path, size = data(kind, args.mb, gen)
        ot, op, oout = run([PY, "-c", OPEN_OR_LOAD, path, query, "open"], args.repeat)
        lt, lp, lout = run([PY, "-c", OPEN_OR_LOAD, path, query, "load"], args.repeat)
        same = "" if oout.split()[0] == lout.split()[0] else "   (answers differ: %s vs %s)" % (oout, lout)
        print("%-6s %-28s %8.2fs %8.0f MB" % (kind, "open + values(%s)" % query[:12], ot, op / 1e6))
        print("%-6s %-28s %8.2fs %8.0f MB" % ("", "load + values", lt, lp / 1e6))
        print("%-6s %-28s %8.3fx %9.3fx   (%.0f MB input)%s" % ("", "open / load", ot / lt, op / lp, size / 1e6, same))
        sys.stdout.flush()

    if "lines" in only:
        path, size = data("log", args.log_mb, gen_log)
        vt, vp, _ = run([PY, "-c", LINES_VESKO, path], args.repeat)
        pt, pp, _ = run([PY, "-c", LINES_PYTHON, path], args.repeat)
        print("lines  %-28s %8.2fs %8.0f MB = %.2fx the file" % ("open('lines:' + f)", vt, vp / 1e6, vp / size))
        print("       %-28s %8.2fs %8.0f MB = %.2fx the file" % ("f.read().split('\\n')", pt, pp / 1e6, pp / size))
        print("       %-28s %8.3fx" % ("vesko / Python time", vt / pt))


if __name__ == "__main__":
    main()
