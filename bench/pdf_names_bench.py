#!/usr/bin/env python3
"""Opening PDFs whose bookmarks go to named destinations, beside pdftotext.

Each generated file (tests/pdf_fixtures.named_outline_pdf, content
compressed) has one page of one line per bookmark, an outline of those
bookmarks, each going to its page through a name of the catalog's Names
tree, and a tree of `names` names in leaves of 64 under nodes of 64 kids.
Rows: names at a fixed count of bookmarks, then bookmarks at a fixed count
of names. The view's open (`open("text:" + f)` with its sections counted)
is timed in its own process, best of --repeat; its time per name plus
bookmark should stay flat down each column (linear in both). pdftotext
(poppler-utils) is the whole process writing the text to /dev/null.

    PYTHONPATH=build/dev/python python3 bench/pdf_names_bench.py [--names 1000,10000,50000]
        [--bookmarks 1000] [--more-bookmarks 250,4000] [--repeat 3] [--dir /tmp] [--keep]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

VESKO = r"""
import sys, time
import _vesko
t = time.perf_counter()
n = _vesko.open("text:" + sys.argv[1]).values("//section @| count")[0]
print(n, time.perf_counter() - t)
"""


def best_open(path, repeat):
    best, n = None, None
    for _ in range(repeat):
        out = subprocess.run([sys.executable, "-c", VESKO, path], check=True, capture_output=True, text=True).stdout.split()
        n, t = int(out[0]), float(out[1])
        best = t if best is None else min(best, t)
    return n, best


def best_process(argv, repeat):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--names", default="1000,10000,50000")
    ap.add_argument("--bookmarks", type=int, default=1000)
    ap.add_argument("--more-bookmarks", default="250,4000", help="bookmark counts tried at the largest name count")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir", default=tempfile.gettempdir())
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
    import pdf_fixtures

    names = [int(n) for n in args.names.split(",")]
    rows = [(n, args.bookmarks) for n in names]
    rows += [(max(names), int(b)) for b in args.more_bookmarks.split(",") if b]
    peer = shutil.which("pdftotext")
    print(f"{'names':>7} {'bookmarks':>9} {'MB':>6} {'sections':>8} {'vesko s':>9} {'us/(name+bm)':>13} "
          f"{'pdftotext s':>11}")
    for n, b in rows:
        path = os.path.join(args.dir, f"vesko-pdf-names-{n}n-{b}b.pdf")
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(pdf_fixtures.named_outline_pdf(n, b, compress=True))
        sections, ours = best_open(path, args.repeat)
        theirs = best_process(["pdftotext", path, "-"], args.repeat) if peer else float("nan")
        print(f"{n:>7} {b:>9} {os.path.getsize(path) / 1e6:>6.2f} {sections:>8} {ours:>9.3f} "
              f"{ours / (n + b) * 1e6:>13.2f} {theirs:>11.3f}")
        if not args.keep:
            os.remove(path)


if __name__ == "__main__":
    main()
