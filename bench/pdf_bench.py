#!/usr/bin/env python3
"""PDF views side by side with their peers, each run in its own process.

Text view: a generated text PDF (default 500 pages of 48 lines, made once by
fpdf2, content compressed) opened as `open("text:" + f)` with its lines
counted, `//line @| count`, against pdfminer.six's `extract_text(f)`
(target: at most 0.1 of its time) and against pdftotext (poppler-utils), the
fastest peer, as whole processes writing the text to /dev/null.

Object view: `open(f)` and a walk of every node (`//* @| count`) against
pikepdf opening the same file and visiting every object (each indirect
object, and every dictionary and array value inside it, recursively),
on the text PDF and on a generated file of many small objects (default
200,000: dictionaries with names, numbers, strings, arrays and references)
(target: at most 2 times pikepdf's time).

Named destinations: generated files (tests/pdf_fixtures.named_outline_pdf,
content compressed) with one page of one line per bookmark, an outline of
those bookmarks, each going to its page through a name of the catalog's
Names tree, and a tree of that many names in leaves of 64 under nodes of 64
kids; rows of names at --bookmarks bookmarks, then of bookmarks at the
largest name count. The text view's open with its sections counted, against
pdftotext's whole process; the time per name plus bookmark should stay
flat down the rows (linear in both).

Figures are the best of --repeat runs of each process's own timed section.

    PYTHONPATH=build/dev/python python3 bench/pdf_bench.py [--pages 500] [--objects 200000]
        [--names 1000,10000,50000] [--bookmarks 1000] [--more-bookmarks 250,4000]
        [--only text,objects,names] [--repeat 3] [--dir /tmp] [--keep]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

VESKO_TEXT = r"""
import sys, time
import _vesko
t = time.perf_counter()
n = _vesko.open("text:" + sys.argv[1]).values("//line @| count")[0]
print(n, time.perf_counter() - t)
"""

PDFMINER = r"""
import sys, time
from pdfminer.high_level import extract_text
t = time.perf_counter()
text = extract_text(sys.argv[1])
print(len(text.splitlines()), time.perf_counter() - t)
"""

VESKO_SECTIONS = r"""
import sys, time
import _vesko
t = time.perf_counter()
n = _vesko.open("text:" + sys.argv[1]).values("//section @| count")[0]
print(n, time.perf_counter() - t)
"""

VESKO_OBJECTS = r"""
import sys, time
import _vesko
t = time.perf_counter()
n = _vesko.open(sys.argv[1]).values("//* @| count")[0]
print(n, time.perf_counter() - t)
"""

PIKEPDF = r"""
import sys, time
import pikepdf
t = time.perf_counter()
n = 0
with pikepdf.open(sys.argv[1]) as pdf:
    stack = []
    for obj in pdf.objects:
        n += 1
        stack.append(obj)
        while stack:
            o = stack.pop()
            if isinstance(o, (pikepdf.Dictionary, pikepdf.Stream)):
                for k in o.keys():
                    v = o.get(k)
                    if isinstance(v, (pikepdf.Dictionary, pikepdf.Array)) and not v.is_indirect:
                        n += 1
                        stack.append(v)
                    else:
                        n += 1
            elif isinstance(o, pikepdf.Array):
                for v in o:
                    n += 1
                    if isinstance(v, (pikepdf.Dictionary, pikepdf.Array)) and not v.is_indirect:
                        stack.append(v)
print(n, time.perf_counter() - t)
"""

WORDS = ("the of and to in a is that for it as was with be by on not he this are or his from at which but have "
         "an they you were her she there been one all we their has would when if so no will more other its into "
         "time only new some could these two may first then do any like my now over such our man me even most made").split()


def make_text(path, pages, outline=False, seed=11, lines=48, words=(8, 16), size=9, split=False, levels=0,
              entries=0):
    """`pages` pages of `lines` lines of `words` words at font `size`; with
    `outline`, a book's outline too: a chapter every 50 pages and a section
    every 10 (the same pages and lines either way). With `levels`, the
    outline has an entry a page instead, its level cycling through that
    many; with `entries`, that many entries a page, spread down the page
    (the first a chapter, the others its sections). With `split`, each word
    is drawn as a text object of its own."""
    from fpdf import FPDF
    rng = random.Random(seed)
    pdf = FPDF()
    pdf.set_font("helvetica", size=size)
    pdf.set_auto_page_break(False)
    step = min(5.5, 265 / lines)
    for p in range(pages):
        pdf.add_page()
        if levels:
            pdf.start_section(f"Entry {p + 1}", level=p % levels)
        elif outline and p % 10 == 0:
            if p % 50 == 0:
                pdf.start_section(f"Chapter {p // 50 + 1}", level=0)
            pdf.start_section(f"Section {p // 10 + 1}", level=1)
        for i in range(lines):
            pdf.set_xy(15, 15 + i * step)
            if entries and i * entries // lines != (i - 1) * entries // lines:
                k = i * entries // lines
                pdf.start_section(f"Chapter {p + 1}" if k == 0 else f"Section {p + 1}.{k}", level=min(k, 1))
            line = [rng.choice(WORDS) for _ in range(rng.randint(*words))]
            if not split:
                pdf.cell(text=" ".join(line))
                continue
            for word in line:
                pdf.cell(text=word + " ")
    pdf.output(path)


def fixtures():
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
    import pdf_fixtures
    return pdf_fixtures


def thing(k, ref, rng):
    return (f"<< /Type /Thing /N {k} /R {rng.random():.4f} /S (item {k}) /Next {ref} 0 R "
            f"/Box [0 0 {rng.randint(1, 999)} {rng.randint(1, 999)}] /Sub << /A /Name /B [{ref} 0 R true] >> >>")


def make_objects(path, count, seed=5, body=thing):
    """A file of `count` objects, each `body(k, ref, rng)` (a dictionary of
    names, numbers, strings, arrays and a reference to object `ref`)."""
    pdf_fixtures = fixtures()
    rng = random.Random(seed)
    # A catalog, a page tree of one page (which pikepdf needs), then the things.
    objs = ["<< /Type /Catalog /Pages 2 0 R /Things [" + " ".join(f"{k} 0 R" for k in range(4, min(count, 1000) + 1)) +
            "] >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"]
    for k in range(4, count + 1):
        objs.append(body(k, rng.randint(1, count), rng))
    with open(path, "wb") as f:
        f.write(pdf_fixtures.write(objs))


def run(code, path, repeat):
    best, n = None, None
    for _ in range(repeat):
        out = subprocess.run([sys.executable, "-c", code, path], check=True, capture_output=True, text=True).stdout.split()
        n, t = int(out[0]), float(out[1])
        best = t if best is None else min(best, t)
    return n, best


VESKO_TEXT_PROCESS = r"""
import sys
import _vesko
for line in _vesko.open("text:" + sys.argv[1]).values("//line::text"):
    sys.stdout.write(line + "\n")
"""


def whole_process(argv, repeat):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def text_and_objects(args, only):
    text = os.path.join(args.dir, f"vesko-pdf-bench-{args.pages}p.pdf")
    objects = os.path.join(args.dir, f"vesko-pdf-bench-{args.objects}o.pdf")
    if not os.path.exists(text):
        make_text(text, args.pages)
    print(f"text PDF: {args.pages} pages, {os.path.getsize(text) / 1e6:.1f} MB")
    if "text" in only:
        text_view(args, text)
    if "objects" in only:
        if not os.path.exists(objects):
            make_objects(objects, args.objects)
        print(f"objects PDF: {args.objects} objects, {os.path.getsize(objects) / 1e6:.1f} MB")
        object_view(args, text, objects)
    if not args.keep:
        for path in (text, objects):
            if os.path.exists(path):
                os.remove(path)


def text_view(args, text):
    lines, ours = run(VESKO_TEXT, text, args.repeat)
    peer_lines, peer = run(PDFMINER, text, 1)
    print(f"text view   vesko {ours:8.3f} s ({lines} lines)   pdfminer.six extract_text {peer:8.3f} s "
          f"({peer_lines} text lines)   ratio {ours / peer:.3f} (target <= 0.1)")
    if shutil.which("pdftotext"):
        ours = whole_process([sys.executable, "-c", VESKO_TEXT_PROCESS, text], args.repeat)
        peer = whole_process(["pdftotext", text, "-"], args.repeat)
        print(f"text view, whole processes   vesko {ours:8.3f} s   pdftotext {peer:8.3f} s   ratio {ours / peer:.3f}")


def object_view(args, text, objects):
    for name, path in (("text PDF", text), ("objects PDF", objects)):
        nodes, ours = run(VESKO_OBJECTS, path, args.repeat)
        visited, peer = run(PIKEPDF, path, args.repeat)
        print(f"object view ({name})   vesko {ours:8.3f} s ({nodes} nodes)   pikepdf {peer:8.3f} s "
              f"({visited} values)   ratio {ours / peer:.3f} (target <= 2)")


def named_destinations(args):
    names = [int(n) for n in args.names.split(",")]
    rows = [(n, args.bookmarks) for n in names]
    rows += [(max(names), int(b)) for b in args.more_bookmarks.split(",") if b]
    peer = shutil.which("pdftotext")
    print(f"named destinations: {'names':>7} {'bookmarks':>9} {'MB':>6} {'sections':>8} {'vesko s':>9} "
          f"{'us/(name+bm)':>13} {'pdftotext s':>11}")
    for n, b in rows:
        path = os.path.join(args.dir, f"vesko-pdf-bench-{n}n-{b}b.pdf")
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(fixtures().named_outline_pdf(n, b, compress=True))
        sections, ours = run(VESKO_SECTIONS, path, args.repeat)
        theirs = whole_process(["pdftotext", path, "-"], args.repeat) if peer else float("nan")
        print(f"{'':>20}{n:>7} {b:>9} {os.path.getsize(path) / 1e6:>6.2f} {sections:>8} {ours:>9.3f} "
              f"{ours / (n + b) * 1e6:>13.2f} {theirs:>11.3f}")
        if not args.keep:
            os.remove(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=500)
    ap.add_argument("--objects", type=int, default=200_000)
    ap.add_argument("--names", default="1000,10000,50000")
    ap.add_argument("--bookmarks", type=int, default=1000)
    ap.add_argument("--more-bookmarks", default="250,4000", help="bookmark counts tried at the largest name count")
    ap.add_argument("--only", default="text,objects,names")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir", default=tempfile.gettempdir())
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    only = set(args.only.split(","))
    if only & {"text", "objects"}:
        text_and_objects(args, only)
    if "names" in only:
        named_destinations(args)

if __name__ == "__main__":
    main()
