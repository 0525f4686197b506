#!/usr/bin/env python3
"""Scripture imports through the koine view, side by side with their peers.

A generated Bible (books of chapters of verses, with section headings, poetry,
footnotes, cross-references and character spans; 40 MB of USFM by default) is
written as USFM, USX and OSIS. Then:

1. `_vesko.open("koine:bible.usfm")` and `//paragraph @| count` against
   usfm-grammar's `USFMParser(text).to_usj()` of the same text (the peer reads
   a smaller Bible of the same make, --grammar-mb, its time scaled;
   usfm-grammar is installed by hand, in an environment of its own: it pins
   a tree-sitter runtime other than the one the code model's tests compare
   against, so scripts/setup does not list it);
2. `_vesko.open("koine:bible.usx")` and `koine:bible.xml` (sniffed OSIS)
   against lxml's `etree.fromstring` of the same bytes and a walk over every
   element;
3. the peak memory of each open against the input's size;
4. with --importer (the `bench_scripture_import` program of a build made
   with VESKO_BENCH=ON), the importers alone: their time and the growth of
   the peak memory while they run, against the same peers.

The koine figures are the whole road (import, checks, lowering into the
text model), so they bound the importer's own time from above. Each contender
runs once, in its own process; memory is the growth of the process's peak RSS
(VmHWM) over its RSS before the open, the module already loaded.

    PYTHONPATH=build/dev/python python3 bench/scripture_bench.py [--dir /tmp] [--mb 40] [--grammar-mb 2] [--keep]
        [--importer build/dev/lib/pelta/bench_scripture_import]
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

RUN = r"""
import sys, time
which, path = sys.argv[1], sys.argv[2]
def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    return 0
if which == "koine":
    import _vesko
    before = status("VmRSS:")
    t = time.perf_counter()
    doc = _vesko.open("koine:" + path)
    n = doc.values("//paragraph @| count")[0]
elif which == "grammar":
    from usfm_grammar import USFMParser
    text = open(path, encoding="utf-8").read()
    before = status("VmRSS:")
    t = time.perf_counter()
    usj = USFMParser(text).to_usj()
    n = len(usj["content"])
else:
    from lxml import etree
    data = open(path, "rb").read()
    before = status("VmRSS:")
    t = time.perf_counter()
    root = etree.fromstring(data)
    n = sum(1 for _ in root.iter())
elapsed = time.perf_counter() - t
print(elapsed, status("VmHWM:") - before, n)
"""

WORDS = ["and", "the", "of", "lord", "said", "unto", "land", "people", "king", "house", "day", "god", "son",
         "came", "went", "city", "water", "light", "word", "heaven"]
BOOKS = [("GEN", "Gen"), ("EXO", "Exod"), ("LEV", "Lev"), ("NUM", "Num"), ("DEU", "Deut"), ("JOS", "Josh"),
         ("JDG", "Judg"), ("RUT", "Ruth"), ("1SA", "1Sam"), ("2SA", "2Sam"), ("1KI", "1Kgs"), ("2KI", "2Kgs"),
         ("PSA", "Ps"), ("PRO", "Prov"), ("ISA", "Isa"), ("JER", "Jer"), ("MAT", "Matt"), ("MRK", "Mark"),
         ("LUK", "Luke"), ("JHN", "John"), ("ACT", "Acts"), ("ROM", "Rom"), ("REV", "Rev")]


def sentence(rnd, n):
    return " ".join(rnd.choice(WORDS) for _ in range(n))


def make(directory, mb, stem, one_book=False, seed=11, verse_words=14, poetry_every=5, notes=True):
    """Writes stem.usfm, stem.usx and stem.xml (OSIS); gives their paths.
    With `one_book`, the first book takes every chapter (usfm-grammar reads
    one book per text). A verse has `verse_words` words and a short span;
    every `poetry_every`-th chapter is poetry, a line a verse; a verse of
    prose carries a note unless `notes` is false."""
    rnd = random.Random(seed)
    target = mb * 1_000_000
    paths = [os.path.join(directory, stem + ext) for ext in (".usfm", ".usx", ".xml")]
    usfm, usx, osis = (open(p, "w", encoding="utf-8") for p in paths)
    usx.write('<?xml version="1.0" encoding="utf-8"?>\n<usx version="3.0">\n')
    osis.write('<?xml version="1.0" encoding="utf-8"?>\n<osis xmlns="http://www.bibletechnologies.net/2003/OSIS/'
               'namespace"><osisText osisIDWork="Gen" xml:lang="en"><header><work osisWork="Gen"/></header>\n')
    written = 0
    round_ = 0
    while written < target:
        for code, name in BOOKS:
            if written >= target:
                break
            book = code  # later rounds repeat the codes: more books of the same names
            usfm.write(f"\\id {book}\n\\h {name}\n\\mt1 {name}\n")
            usx.write(f'<book code="{book}" style="id"/>\n<para style="h">{name}</para>\n'
                      f'<para style="mt1">{name}</para>\n')
            osis.write(f'<div type="book" osisID="{name}"><title type="main">{name}</title>\n')
            c = 0
            while c < 50 or (one_book and usfm.tell() < target):
                c += 1
                usfm.write(f"\\c {c}\n\\s1 {sentence(rnd, 4)}\n")
                usx.write(f'<chapter number="{c}" style="c"/>\n<para style="s1">{sentence(rnd, 4)}</para>\n')
                osis.write(f'<chapter osisID="{name}.{c}"><title>{sentence(rnd, 4)}</title>\n')
                poetry = c % poetry_every == 0
                usfm.write("\\q1\n" if poetry else "\\p\n")
                if not poetry:
                    usx.write('<para style="p">')
                    osis.write("<p>")
                else:
                    osis.write("<lg>")
                for v in range(1, 26):
                    words = sentence(rnd, verse_words)
                    span = sentence(rnd, 2)
                    note = sentence(rnd, 5)
                    if poetry:
                        usfm.write(f"\\q{1 + v % 2}\n\\v {v} {words} \\nd {span}\\nd*\n")
                        usx.write(f'<para style="q{1 + v % 2}"><verse number="{v}" style="v"/>{words} '
                                  f'<char style="nd">{span}</char></para>\n')
                        osis.write(f'<l level="{1 + v % 2}"><verse osisID="{name}.{c}.{v}"/>{words} '
                                   f'<divineName>{span}</divineName></l>\n')
                    elif not notes:
                        usfm.write(f"\\v {v} {words} \\add {span}\\add*\n")
                        usx.write(f'<verse number="{v}" style="v"/>{words} <char style="add">{span}</char>\n')
                        osis.write(f'<verse osisID="{name}.{c}.{v}">{words} <transChange type="added">{span}'
                                   '</transChange></verse>\n')
                    else:
                        usfm.write(f"\\v {v} {words} \\add {span}\\add*\\f + \\fr {c}.{v} \\ft {note}\\f*\n")
                        usx.write(f'<verse number="{v}" style="v"/>{words} <char style="add">{span}</char>'
                                  f'<note caller="+" style="f"><char style="fr">{c}.{v} </char><char style="ft">'
                                  f'{note}</char></note>\n')
                        osis.write(f'<verse osisID="{name}.{c}.{v}">{words} <transChange type="added">{span}'
                                   f'</transChange><note><reference>{c}.{v}</reference> {note}</note></verse>\n')
                if not poetry:
                    usx.write("</para>\n")
                    osis.write("</p>")
                else:
                    osis.write("</lg>")
                osis.write("</chapter>\n")
            osis.write("</div>\n")
            written = usfm.tell()
        round_ += 1
    usx.write("</usx>\n")
    osis.write("</osisText></osis>\n")
    for f in (usfm, usx, osis):
        f.close()
    return paths


def run(which, path):
    out = subprocess.run([sys.executable, "-c", RUN, which, path], check=True, capture_output=True, text=True,
                         env=os.environ)
    seconds, peak, n = out.stdout.split()
    return float(seconds), int(peak), int(n)


def import_alone(program, path, fmt):
    out = subprocess.run([program, f"--file={path}", f"--format={fmt}"], check=True, capture_output=True, text=True)
    r = json.loads(out.stdout)
    return r["import_seconds"], r["peak_growth_kb"] * 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default=None)
    ap.add_argument("--mb", type=int, default=40)
    ap.add_argument("--grammar-mb", type=int, default=2)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--importer", default=None)
    args = ap.parse_args()
    directory = args.dir or tempfile.mkdtemp(prefix="scripture-bench-")
    try:
        usfm, usx, osis = make(directory, args.mb, "bible")
        small = make(directory, args.grammar_mb, "small", one_book=True)[0]
        sizes = {p: os.path.getsize(p) for p in (usfm, usx, osis, small)}
        k_usfm = run("koine", usfm)
        k_small = run("koine", small)
        g_small = run("grammar", small)
        scale = sizes[usfm] / sizes[small]
        print(f"USFM {sizes[usfm] / 1e6:.1f} MB: koine {k_usfm[0]:.2f} s ({k_usfm[2]} paragraphs), peak "
              f"{k_usfm[1] / sizes[usfm]:.2f}x the input")
        print(f"  on {sizes[small] / 1e6:.1f} MB: koine {k_small[0]:.3f} s, usfm-grammar {g_small[0]:.2f} s "
              f"(scaled to the large Bible: {g_small[0] * scale:.1f} s); ratio {k_small[0] / g_small[0]:.4f}x")
        if args.importer:
            i = import_alone(args.importer, usfm, "usfm")
            print(f"  importer alone: {i[0]:.2f} s, {i[0] / (g_small[0] * scale):.4f}x usfm-grammar (scaled); peak "
                  f"growth {i[1] / sizes[usfm]:.2f}x the input")
        for label, path in (("USX", usx), ("OSIS", osis)):
            k = run("koine", path)
            x = run("lxml", path)
            if args.importer:
                i = import_alone(args.importer, path, label.lower())
                print(f"  {label} importer alone: {i[0]:.2f} s, {i[0] / x[0]:.2f}x lxml fromstring; peak growth "
                      f"{i[1] / sizes[path]:.2f}x the input")
            print(f"{label} {sizes[path] / 1e6:.1f} MB: koine {k[0]:.2f} s ({k[2]} paragraphs), lxml fromstring "
                  f"{x[0]:.2f} s ({x[2]} elements); ratio {k[0] / x[0]:.2f}x; peak {k[1] / sizes[path]:.2f}x the "
                  f"input")
    finally:
        if not args.keep and args.dir is None:
            shutil.rmtree(directory)


if __name__ == "__main__":
    main()
