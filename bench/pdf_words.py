#!/usr/bin/env python3
"""The words of real PDF files as the text view reads them, against pdftotext.

Each file is read page by page through `open("text:" + f)` (the lines of
each page, by their page number) and through `pdftotext -enc UTF-8` (pages
cut at form feeds). Both sides are normalised alike: NFKC (ligatures,
compatibility forms), quotes and dashes to ASCII, control and format
characters dropped, a word broken by a hyphen
at a line's end joined again, runs of leader dots dropped; then split at
white space. The score of a page is the share of pdftotext's words found in
the view's words in order (difflib's matching blocks over the two word
sequences); a file's score is over all its pages' words. Two more figures
tell lost words from words read in another order: "any order", the share
of pdftotext's words found at all on their page (as a multiset), and "no
num", the share in order once words made of digits and punctuation alone
(line numbers in a margin, table figures, page numbers) are left out of
both sides. Files go in the table with their producer (and the program
that wrote the PostScript, for a file distilled from groff's or dvips's). Seconds: the view's open and text read (in a
child process of its own) beside pdftotext's whole run, best of --repeat.

The files are the caller's: real manuals, such as those Debian's
documentation packages ship (`apt-get download PACKAGE`, `dpkg-deb -x`), made
by pdfTeX, LuaTeX, groff and Ghostscript, kept outside the repository.
--made DIR adds the right-to-left files bench/rtl_pdfs.py makes there
(LibreOffice, Chromium and wkhtmltopdf pages of the Arabic, Hebrew and Urdu
message catalogues' strings and of the English strings they translate, one
and two columns), never committed; a file
with the text it was made from beside it (NAME.txt) is also scored against
that text ("source": its words in order over the whole file, beside
pdftotext's "peer src"), which then decides whether it reads lower than
in the --compare run.

    PYTHONPATH=build/dev/python python3 bench/pdf_words.py FILE_OR_DIR... [--repeat 1]
        [--json out.json] [--compare before.json] [--worst N] [--made DIR]

--json writes the figures; --compare prints a run's figures beside those of
an earlier --json, file by file. --worst N prints, for each file, the N pages
that score lowest with a few of the words the view missed. --pdfminer adds
the in-order score against pdfminer.six's text of each page ("miner"). At the
end, the figures of each producer (its name's first word, the program that
wrote the PostScript kept), over all its files' words, with the files that
score lower than in the --compare run.
"""
import argparse
import difflib
import json
import os
import re
import subprocess
import sys
import time
import unicodedata

VESKO_PAGES = r"""
import json, sys, time
import _vesko
t = time.perf_counter()
doc = _vesko.open("text:" + sys.argv[1])
texts = doc.values("//line::")
pages = doc.values("//line::::page")
t = time.perf_counter() - t
out = {}
for p, s in zip(pages, texts):
    out.setdefault(str(p), []).append(s)
print(json.dumps({"seconds": t, "pages": out}))
"""

QUOTES = str.maketrans({
    "\u2018": "'", "\u2019": "'", "\u201a": "'", "\u201b": "'", "\u2032": "'", "\u00b4": "'", "`": "'",
    "\u201c": '"', "\u201d": '"', "\u201e": '"', "\u201f": '"', "\u2033": '"', "\u00ab": '"', "\u00bb": '"',
    "\u2010": "-", "\u2011": "-", "\u2012": "-", "\u2013": "-", "\u2014": "-", "\u2212": "-", "\u00ad": "-",
})
LEADERS = re.compile(r"(?:\.\s*){3,}")
BROKEN = re.compile(r"(\w)-\n(\w)")


def words(lines):
    text = unicodedata.normalize("NFKC", "\n".join(l.strip() for l in lines)).translate(QUOTES)
    # Control and format characters are no letters: pdftotext writes a code
    # it has no text for as a control character, and marks the direction
    # of right-to-left runs with format characters.
    text = "".join(c for c in text if c in "\n\t" or unicodedata.category(c) not in ("Cc", "Cf"))
    text = BROKEN.sub(r"\1\2", text)
    text = LEADERS.sub(" ", text)
    return text.split()


def pdftotext_pages(path):
    start = time.perf_counter()
    out = subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], capture_output=True, check=True, timeout=600)
    seconds = time.perf_counter() - start
    pages = out.stdout.decode("utf-8", "replace").split("\f")
    return seconds, {str(k): p.splitlines() for k, p in enumerate(pages, 1) if p.strip()}


def pdfminer_pages(path):
    from pdfminer.high_level import extract_text

    pages = extract_text(path).split("\f")
    return {str(k): p.splitlines() for k, p in enumerate(pages, 1) if p.strip()}


def vesko_pages(path):
    out = subprocess.run([sys.executable, "-c", VESKO_PAGES, path], capture_output=True, check=True, text=True,
                         timeout=600)
    got = json.loads(out.stdout)
    return got["seconds"], got["pages"]


def producer(path):
    try:
        out = subprocess.run(["pdfinfo", path], capture_output=True, timeout=60).stdout.decode("utf-8", "replace")
    except OSError:
        return "?"
    fields = dict(line.split(":", 1) for line in out.splitlines() if ":" in line)
    made = fields.get("Producer", "?").strip() or "?"
    creator = fields.get("Creator", "").strip().lower()
    for program in ("groff", "dvips"):
        if program in creator and program not in made.lower():
            made = program + " + " + made
    return made[:28]


NUMBER = re.compile(r"^[\d\W_]+$")


def found_any_order(reference, ours):
    counts = {}
    for w in ours:
        counts[w] = counts.get(w, 0) + 1
    n = 0
    for w in reference:
        if counts.get(w, 0) > 0:
            counts[w] -= 1
            n += 1
    return n


def without_numbers(words):
    return [w for w in words if not NUMBER.match(w)]


def found_in_order(reference, ours):
    if not reference:
        return 0
    matcher = difflib.SequenceMatcher(None, reference, ours, autojunk=False)
    return sum(b.size for b in matcher.get_matching_blocks())


def measure(path, repeat, worst, miner=False):
    ours_s, peer_s = float("inf"), float("inf")
    for _ in range(repeat):
        s, ours = vesko_pages(path)
        ours_s = min(ours_s, s)
        s, theirs = pdftotext_pages(path)
        peer_s = min(peer_s, s)
    total = found = anywhere = lettered = lettered_found = 0
    per_page = []
    for page, lines in theirs.items():
        ref = words(lines)
        got = words(ours.get(page, []))
        n = found_in_order(ref, got)
        total += len(ref)
        found += n
        anywhere += found_any_order(ref, got)
        ref_l = without_numbers(ref)
        lettered += len(ref_l)
        lettered_found += found_in_order(ref_l, without_numbers(got))
        per_page.append((n / len(ref) if ref else 1.0, page, ref, got))
    miner_total = miner_found = 0
    if miner:
        for page, lines in pdfminer_pages(path).items():
            ref = words(lines)
            miner_total += len(ref)
            miner_found += found_in_order(ref, words(ours.get(page, [])))
    row = {"file": os.path.basename(path), "producer": producer(path), "pages": len(theirs), "words": total,
           "found": found / total if total else 1.0,
           "any_order": anywhere / total if total else 1.0,
           "no_numbers": lettered_found / lettered if lettered else 1.0, "seconds": ours_s, "pdftotext": peer_s}
    if miner:
        row["miner"] = miner_found / miner_total if miner_total else 1.0
    source = path[:-4] + ".txt"
    if os.path.exists(source):
        with open(source, encoding="utf-8") as f:
            ref = words(f.read().splitlines())
        pages = lambda got: [w for k in sorted(got, key=int) for w in words(got[k])]
        row["source"] = found_in_order(ref, pages(ours)) / len(ref) if ref else 1.0
        row["peer_source"] = found_in_order(ref, pages(theirs)) / len(ref) if ref else 1.0
    if worst:
        per_page.sort(key=lambda p: p[0])
        for score, page, ref, got in per_page[:worst]:
            matcher = difflib.SequenceMatcher(None, ref, got, autojunk=False)
            missed = [" ".join(ref[i1:i2]) + " -> " + " ".join(got[j1:j2])
                      for tag, i1, i2, j1, j2 in matcher.get_opcodes() if tag != "equal"][:6]
            print(f"   {row['file']} p{page} {score:.3f}: " + " | ".join(missed))
    return row


def files_of(args):
    for a in args:
        if os.path.isdir(a):
            for name in sorted(os.listdir(a)):
                if name.lower().endswith(".pdf"):
                    yield os.path.join(a, name)
        else:
            yield a


def family(made):
    """A producer's name without its version: its first word, after the
    program that wrote the PostScript when there was one."""
    head, _, rest = made.rpartition(" + ")
    names = [re.sub(r"-?\d.*$", "", w).rstrip(",") for w in rest.split()] or ["?"]
    # "GNU Ghostscript", "MiKTeX pdfTeX", "Acrobat Distiller": two words name it.
    name = " ".join(names[:2]) if names[0] in ("GNU", "ESP", "MiKTeX", "Acrobat") and len(names) > 1 else names[0]
    return f"{head} + {name}" if head else name


def lower_than(row, old):
    # A file made from a text is judged by that text: the peers read
    # right-to-left lines in their own ways.
    key = "source" if "source" in row and "source" in old else "found"
    return key in old and row[key] < old[key] - 0.0005


def by_producer(rows, before):
    groups = {}
    for r in rows:
        groups.setdefault(family(r["producer"]), []).append(r)
    print(f"\n{'producer':28} {'files':>5} {'words':>7} {'found':>6} {'any':>6}" + (f" {'before':>6}" if before else "") +
          f" {'vesko s':>8} {'pdftotext s':>11}")
    for name, rs in sorted(groups.items(), key=lambda g: -sum(r["words"] for r in g[1])):
        n = sum(r["words"] for r in rs) or 1
        line = f"{name[:28]:28} {len(rs):5d} {n:7d} {sum(r['found'] * r['words'] for r in rs) / n:6.3f}"
        line += f" {sum(r['any_order'] * r['words'] for r in rs) / n:6.3f}"
        if before:
            old = [before[r["file"]] for r in rs if r["file"] in before]
            m = sum(o["words"] for o in old)
            line += f" {sum(o['found'] * o['words'] for o in old) / m:6.3f}" if m else f" {'':6}"
        line += f" {sum(r['seconds'] for r in rs):8.2f} {sum(r['pdftotext'] for r in rs):11.2f}"
        lower = [r["file"] for r in rs if r["file"] in before and lower_than(r, before[r["file"]])]
        if lower:
            line += "  lower: " + ", ".join(lower)
        print(line)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("inputs", nargs="*")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--json")
    ap.add_argument("--compare")
    ap.add_argument("--worst", type=int, default=0)
    ap.add_argument("--pdfminer", action="store_true")
    ap.add_argument("--made", metavar="DIR", help="make the right-to-left files there and read them too")
    args = ap.parse_args()
    if args.made:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import rtl_pdfs

        args.inputs += rtl_pdfs.make(args.made)
    before = {}
    if args.compare:
        with open(args.compare) as f:
            before = {r["file"]: r for r in json.load(f)}
    rows = []
    head = f"{'file':28} {'producer':28} {'pages':>5} {'words':>7} {'found':>6} {'any':>6} {'no num':>6}"
    head += f" {'before':>6}" if before else ""
    head += f" {'vesko s':>8} {'pdftotext s':>11}"
    head += f" {'before s':>8}" if before else ""
    print(head)
    for path in files_of(args.inputs):
        row = measure(path, args.repeat, args.worst, args.pdfminer)
        rows.append(row)
        line = f"{row['file'][:28]:28} {row['producer']:28} {row['pages']:5d} {row['words']:7d} {row['found']:6.3f}"
        line += f" {row['any_order']:6.3f} {row['no_numbers']:6.3f}"
        b = before.get(row["file"])
        if before:
            line += f" {b['found']:6.3f}" if b else f" {'':6}"
        line += f" {row['seconds']:8.2f} {row['pdftotext']:11.2f}"
        if before:
            line += f" {b['seconds']:8.2f}" if b else f" {'':8}"
        if "miner" in row:
            line += f" miner {row['miner']:.3f}"
        if "source" in row:
            line += f" source {row['source']:.3f} peer src {row['peer_source']:.3f}"
            if b and "source" in b:
                line += f" before src {b['source']:.3f}"
        print(line, flush=True)
    by_producer(rows, before)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
