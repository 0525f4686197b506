#!/usr/bin/env python3
"""A generated Word document (default 10 MB, made once by python-docx: headings,
nested lists, tables, long paragraphs) read into the text model and its
paragraphs counted, `open("text:big.docx").values("//paragraph @| count")`,
side by side with python-docx loading it and joining every paragraph's and
cell's text, and `pandoc -t plain` as a second peer. Each runs in its own
process, once; the figures are wall time and the growth of the peak resident
set against the inflated size of the package's members.

    PYTHONPATH=build/dev/python python3 bench/docx_bench.py [--mb 10] [--dir /tmp] [--keep]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

VESKO = r"""
import sys, time
import _vesko
def peak():
    # VmHWM is this process's own high-water mark; ru_maxrss would carry the
    # peak of the bench process that forked it.
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
before = peak()
t = time.perf_counter()
count = _vesko.open("text:" + sys.argv[1]).values("//paragraph @| count")[0]
elapsed = time.perf_counter() - t
grown = peak() - before
print(count, elapsed, grown * 1024)
"""

PEER = r"""
import sys, time
import docx
def peak():
    # VmHWM is this process's own high-water mark; ru_maxrss would carry the
    # peak of the bench process that forked it.
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
before = peak()
t = time.perf_counter()
d = docx.Document(sys.argv[1])
parts = [p.text for p in d.paragraphs]
for table in d.tables:
    for row in table.rows:
        for cell in row.cells:
            parts.append(cell.text)
text = "\n".join(parts)
# The paragraphs the text model calls paragraphs: neither headings (section
# titles) nor list items (items), whose texts were joined above all the same.
plain = sum(1 for p in d.paragraphs if not p.style.name.startswith(("Heading", "List")))
elapsed = time.perf_counter() - t
grown = peak() - before
print(plain, elapsed, grown * 1024)
"""

WORDS = ("the of and to in a is that for it as was with be by on not he this are or his from at which but have "
         "an they you were her she there been one all we their has would when if so no will more other its into "
         "time only new some could these two may first then do any like my now over such our man me even most made").split()


def make(path, mb):
    import docx
    rng = random.Random(7)
    d = docx.Document()
    words = lambda n: " ".join(rng.choice(WORDS) for _ in range(n))
    target = mb << 20
    section = 0
    while True:
        section += 1
        d.add_heading(f"Section {section} " + words(4), level=1 + section % 3)
        for _ in range(6):
            d.add_paragraph(words(rng.randint(60, 160)))
        for i in range(6):
            d.add_paragraph(words(8), style="List Number" if i % 2 else "List Bullet 2" if i % 3 == 1 else "List Bullet")
        table = d.add_table(rows=5, cols=4)
        for r in table.rows:
            for c in r.cells:
                c.text = words(5)
        if section % 40 == 0:
            d.save(path)
            with zipfile.ZipFile(path) as z:
                if sum(i.file_size for i in z.infolist()) >= target:
                    return


def run(code, path):
    out = subprocess.run([sys.executable, "-c", code, path], check=True, capture_output=True, text=True).stdout.split()
    return int(out[0]), float(out[1]), int(out[2])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=10, help="inflated size of the package's members")
    ap.add_argument("--dir", default=tempfile.gettempdir())
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    path = os.path.join(args.dir, f"vesko-docx-bench-{args.mb}mb.docx")
    if not os.path.exists(path):
        make(path, args.mb)
    with zipfile.ZipFile(path) as z:
        inflated = sum(i.file_size for i in z.infolist())
    print(f"document: {os.path.getsize(path) / 1e6:.1f} MB packed, {inflated / 1e6:.1f} MB inflated")
    count, ours, grown = run(VESKO, path)
    print(f"vesko       {ours:8.3f} s  {count} paragraphs  peak +{grown / 1e6:.1f} MB ({grown / inflated:.2f}x inflated)")
    n, peer, peer_grown = run(PEER, path)
    print(f"python-docx {peer:8.3f} s  {n} paragraphs  peak +{peer_grown / 1e6:.1f} MB  ratio {ours / peer:.3f}x")
    if n != count:
        print(f"the counts differ: vesko {count}, python-docx {n}")
    if shutil.which("pandoc"):
        t = time.perf_counter()
        subprocess.run(["pandoc", "-t", "plain", path], check=True, capture_output=True)
        print(f"pandoc      {time.perf_counter() - t:8.3f} s  (-t plain, process included)")
    if not args.keep:
        os.remove(path)


if __name__ == "__main__":
    main()
