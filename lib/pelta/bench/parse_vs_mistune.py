#!/usr/bin/env python3
"""Parsing a koine-style pelta document with the pelta parser against mistune 3
parsing a Markdown text of the same size and shape to its AST, side by side.

    python3 lib/pelta/bench/parse_vs_mistune.py [--mb 50] [--bench build/bench/lib/pelta/bench_parse_document]

The script writes both texts (paragraphs with emphasis, strong runs, page
milestones and footnote callouts, sections with three subsections each, a
block quotation per subsection, a footnote per section) to a temporary
folder, times mistune in this process and runs the C++ benchmark binary on the
pelta file (mistune: best of three; pelta: the mean of three parses).
"""
import argparse
import json
import os
import subprocess
import tempfile
import time

WORDS = ["lorem", "ipsum", "dolor", "sit", "amet", "λόγος", "слово", "consectetur", "adipiscing", "elit", "sed", "do",
         "eiusmod", "tempor", "ἀρχή", "incididunt", "ut", "labore"]

DIALEKTOS = """@@@!pelta
@=== section
@#[(taxis)] lemma
grammata
#@
===@
@=== subsection
@##[(taxis)] lemma
grammata
##@
===@
@=== emphasis
@/ grammata /@
===@
@=== strong
@* grammata *@
===@
@=== footnote
@^
grammata
^@
===@
@=== blockquote
@"
grammata
"@ [hypograph]
===@
"""


class Stream:
    def __init__(self):
        self.x = 88172645463325252

    def next(self):
        m = (1 << 64) - 1
        self.x ^= (self.x << 13) & m
        self.x ^= self.x >> 7
        self.x ^= (self.x << 17) & m
        return self.x


def sentence(rng, n, md):
    out = []
    for _ in range(n):
        r = rng.next()
        w = WORDS[r % len(WORDS)]
        k = r % 31
        if k == 0:
            out.append(f"*{w}*" if md else f"@/{w}/@")
        elif k == 1:
            out.append(f"**{w}**" if md else f"@*{w}*@")
        else:
            out.append(w)
    return " ".join(out) + "."


def generate(size, md):
    rng = Stream()
    parts = ["" if md else "@@@!koine\n\n"]
    total = 0
    section = 0
    while total < size:
        section += 1
        chunk = [f"# Section {section}\n\n" if md else f"@#({section}) Section {section}\n\n"]
        for sub in range(1, 4):
            chunk.append(f"## Part {sub}\n\n" if md else f"@## Part {sub}\n\n")
            for p in range(4):
                page = section * 16 + sub * 4 + p
                mark = f'<span class="page">{page}</span>' if md else f'@("page:{page}")'
                line = sentence(rng, 40, md) + "\n" + mark + sentence(rng, 30, md)
                if p == 0:
                    line += f" [^n{section}]" if md else f" @^(n{section})"
                chunk.append(line + "\n\n")
            q = sentence(rng, 20, md)
            chunk.append(f"> {q}\n>\n> — Author\n\n" if md else f'@"\n{q}\n"@ Author\n\n##@\n\n')
        chunk.append("" if md else "#@\n\n")
        note = sentence(rng, 15, md)
        chunk.append(f"[^n{section}]: {note}\n\n" if md else f"@^\n{note}\n^@(n{section})\n\n")
        text = "".join(chunk)
        total += len(text.encode())
        parts.append(text)
    return "".join(parts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=50)
    ap.add_argument("--bench", default="build/bench/lib/pelta/bench_parse_document")
    ap.add_argument("--runs", type=int, default=3, help="mistune runs (the best is kept)")
    args = ap.parse_args()
    size = int(args.mb * 1_000_000)
    md = generate(size, True)
    pld = generate(size, False)
    import mistune

    parse = mistune.create_markdown(renderer=None, plugins=["footnotes"])
    best = None
    for _ in range(args.runs):
        t = time.perf_counter()
        parse(md)
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    print(f"mistune {mistune.__version__} AST      {len(md.encode()) / 1e6:7.1f} MB  {best:8.3f} s")
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "koine.lektos"), "w", encoding="utf-8") as f:
            f.write(DIALEKTOS)
        path = os.path.join(tmp, "doc.pld")
        with open(path, "w", encoding="utf-8") as f:
            f.write(pld)
        if not os.path.exists(args.bench):
            print(f"pelta parse_document: no benchmark binary at {args.bench} (configure with -DVESKO_BENCH=ON)")
            return
        out = subprocess.run([args.bench, "--benchmark_format=json"], env={**os.environ, "PELTA_BENCH_FILE": path},
                             check=True, capture_output=True, text=True).stdout
        run = json.loads(out)["benchmarks"][0]
        secs = run["real_time"] / 1000.0
        print(f"pelta parse_document    {len(pld.encode()) / 1e6:7.1f} MB  {secs:8.3f} s"
              f"  (document holds {run['document_x_input']:.2f}x input, peak resident growth"
              f" {run['peak_growth_x_input']:.2f}x)")
        print(f"ratio pelta / mistune   {secs / best:.3f}")


if __name__ == "__main__":
    main()
