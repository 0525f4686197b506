#!/usr/bin/env python3
"""The TEI token scanner and the whole TEI import side by side with Python's
expat (no handlers) and lxml's etree.fromstring, on one generated TEI file.

    python3 lib/pelta/bench/tei_vs_expat.py [--mb 100] [--bench build/bench/lib/pelta/bench_tei_import]

The script writes a TEI prose edition (chapters with heads, paragraphs with
hi, persName, page breaks, entities and a note per chapter) to a temporary
folder, times expat and lxml in this process (best of three) and runs the C++
benchmark binary on the same file (the mean of three runs of each benchmark).
"""
import argparse
import json
import os
import subprocess
import tempfile
import time
import xml.parsers.expat

WORDS = ["lorem", "ipsum", "dolor", "sit", "amet", "λόγος", "слово", "consectetur", "adipiscing", "elit", "sed", "do",
         "eiusmod", "tempor", "ἀρχή", "incididunt", "ut", "labore"]


def generate(size):
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<TEI xmlns="http://www.tei-c.org/ns/1.0"><teiHeader><fileDesc>'
           '<titleStmt><title>Bench</title><author>Anon</author></titleStmt></fileDesc></teiHeader><text><body>\n']
    total = len(out[0])
    x = 88172645463325252
    mask = (1 << 64) - 1
    page = 1
    chapter = 0
    while total < size:
        chapter += 1
        part = [f'<div type="chapter" n="{chapter}"><head>Chapter {chapter}</head>\n']
        for p in range(12):
            words = []
            for w in range(60):
                x ^= (x << 13) & mask
                x ^= x >> 7
                x ^= (x << 17) & mask
                word = WORDS[x % len(WORDS)]
                r = x % 37
                if r == 0:
                    words.append(f'<hi rend="italic">{word}</hi>')
                elif r == 1:
                    words.append(f'<persName ref="#p1">{word}</persName>')
                elif r == 2:
                    words.append(f'{word} &amp; &#233;')
                elif r == 3:
                    words.append(f'<pb n="{page}"/>{word}')
                    page += 1
                else:
                    words.append(word)
            note = '<note place="foot">A note on <hi>this</hi>.</note>' if p == 3 else ''
            part.append('<p>' + ' '.join(words) + note + '.</p>\n')
        part.append('</div>\n')
        chunk = ''.join(part)
        out.append(chunk)
        total += len(chunk.encode())
    out.append('</body></text></TEI>\n')
    return ''.join(out).encode()


def best_of(f, n=3):
    best = None
    for _ in range(n):
        t = time.perf_counter()
        f()
        d = time.perf_counter() - t
        best = d if best is None else min(best, d)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--bench", default="build/bench/lib/pelta/bench_tei_import")
    args = ap.parse_args()
    data = generate(args.mb << 20)
    mb = len(data) / (1 << 20)
    print(f"TEI file: {mb:.1f} MiB")

    def expat_parse():
        p = xml.parsers.expat.ParserCreate()
        p.Parse(data, True)

    t = best_of(expat_parse)
    print(f"expat (no handlers):     {t * 1000:8.0f} ms  {mb / t:7.1f} MiB/s")
    try:
        from lxml import etree
        t = best_of(lambda: etree.fromstring(data, etree.XMLParser(huge_tree=True)))
        print(f"lxml etree.fromstring:   {t * 1000:8.0f} ms  {mb / t:7.1f} MiB/s")
    except ImportError:
        print("lxml: not installed")
    if not os.path.exists(args.bench):
        print(f"no benchmark binary at {args.bench} (configure with -DVESKO_BENCH=ON)")
        return
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "bench.xml")
        with open(path, "wb") as f:
            f.write(data)
        out = subprocess.run([args.bench, "--benchmark_format=json"], env={**os.environ, "PELTA_BENCH_FILE": path},
                             check=True, capture_output=True, text=True).stdout
    for run in json.loads(out)["benchmarks"]:
        ms = run["real_time"]
        print(f"{run['name']:<24} {ms:8.0f} ms  {mb / (ms / 1000):7.1f} MiB/s")


if __name__ == "__main__":
    main()
