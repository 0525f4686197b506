#!/usr/bin/env python3
"""The markup renderers side by side with peers:

- `/* | xml` over a generated XML document (default 100 MB, attributes on
  most elements) against lxml's `etree.fromstring` and `etree.tostring`,
  each side a whole process that parses the file and renders it whole;
- `. | html` over a generated text model (default 100 MB of pelta text with
  sections, paragraphs and lists, opened through `koine:`) against lxml
  parsing the equivalent XHTML and writing `tostring(tree, method="html")`,
  whole processes that write their output, which is checked to agree;
- `. | conllu` over a generated treebank (default 10 MB, the corpus reading)
  against PyPI conllu's `serialize()` of each parsed sentence, the writing
  alone timed once after the input is loaded.

The whole-process rows report the medians of --rounds paired runs, the ratio
being the median of the paired ratios.

    PYTHONPATH=build/dev/python python3 bench/render_bench.py [--xml-mb 100] [--html-mb 100] [--conllu-mb 10] [--rounds 3]
"""
import argparse
import os
import random
import re
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _vesko  # noqa: E402
import peers  # noqa: E402
import xml_html_vs_lxml  # noqa: E402

WORDS = "alpha beta gamma delta a<b x&y epsilon zeta eta theta iota kappa".split()


def sentence(rng):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14))) + "."


def text_model(rng, size):
    """The pelta text and the XHTML of the same blocks."""
    pelta, html = ["@@@!velluma\n"], ["<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"]
    total, n = 0, 0
    esc = lambda s: s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    while total < size:
        n += 1
        pelta.append("@# Section %d\n" % n)
        html.append("<section><h1>Section %d</h1>" % n)
        for _ in range(rng.randint(2, 6)):
            p = " ".join(sentence(rng) for _ in range(rng.randint(1, 4)))
            pelta.append(p + "\n\n")
            html.append("<p>%s</p>" % esc(p))
            total += len(p)
        items = [sentence(rng) for _ in range(rng.randint(2, 5))]
        pelta.append("@--\n" + "".join("@-\n%s\n-@\n" % i for i in items) + "--@\n")
        html.append("<ul>" + "".join("<li><p>%s</p></li>" % esc(i) for i in items) + "</ul>")
        total += sum(len(i) for i in items)
        pelta.append("#@\n\n")
        html.append("</section>")
    html.append("</body></html>")
    return "".join(pelta), "".join(html)


def treebank(rng, size):
    """Sentences of 3 to 20 words, each with lemma, tags, features, a head
    and a relation; one multiword token in some."""
    out, total, k = [], 0, 0
    while total < size:
        k += 1
        n = rng.randint(3, 20)
        words = [rng.choice(WORDS).replace("<", "").replace("&", "") or "w" for _ in range(n)]
        lines = ["# sent_id = s%d" % k, "# text = " + " ".join(words)]
        root = rng.randint(1, n)
        for i, w in enumerate(words, 1):
            if i == 1 and n > 4 and rng.random() < 0.3:
                lines.append("1-2\t%s%s\t_\t_\t_\t_\t_\t_\t_\t_" % (words[0], words[1]))
            head = 0 if i == root else rng.choice([j for j in range(1, n + 1) if j != i])
            rel = "root" if head == 0 else rng.choice(["nsubj", "obj", "nmod:poss", "det"])
            lines.append("\t".join([str(i), w, w.lower(), rng.choice(["NOUN", "VERB", "DET"]), "_",
                                    rng.choice(["_", "Number=Sing", "Case=Nom|Number=Plur"]), str(head), rel,
                                    "%d:%s" % (head, rel), rng.choice(["_", "SpaceAfter=No"])]))
        block = "\n".join(lines) + "\n"
        out.append(block)
        total += len(block)
    return "\n".join(out)


# Each child parses the file and renders it whole, then prints the
# rendering's own seconds and the output's length; the html children write
# their output to a file, compared afterwards.
XML_VESKO = r"""
import sys, time, _vesko
doc = _vesko.load(sys.argv[1], "xml")
t = time.perf_counter()
(out,) = doc.values("/* | xml")
print(time.perf_counter() - t, len(out))
"""
XML_LXML = r"""
import sys, time
from lxml import etree
root = etree.fromstring(open(sys.argv[1], "rb").read(), parser=etree.XMLParser(huge_tree=True))
t = time.perf_counter()
out = etree.tostring(root, encoding="utf-8")
print(time.perf_counter() - t, len(out))
"""
HTML_VESKO = r"""
import sys, time, _vesko
doc = _vesko.open("koine:" + sys.argv[1])
t = time.perf_counter()
(out,) = doc.values(". | html")
t = time.perf_counter() - t
open(sys.argv[2], "w", encoding="utf-8").write(out)
print(t, len(out))
"""
HTML_LXML = r"""
import sys, time
from lxml import etree
root = etree.fromstring(open(sys.argv[1], "rb").read(), parser=etree.XMLParser(huge_tree=True))
t = time.perf_counter()
out = etree.tostring(root, method="html", encoding="utf-8")
t = time.perf_counter() - t
open(sys.argv[2], "wb").write(out)
print(t, len(out))
"""


def paired(rounds, ours, theirs):
    """Medians of paired whole-process runs: for each side the process's
    wall time, its rendering's own time and its output's length, then the
    two ratios (each the median of the paired ratios)."""
    rows = []
    for _ in range(rounds):
        row = []
        for argv in (ours, theirs):
            t, _, out = peers.whole_process(argv)
            render, length = out.split()
            row.append((t, float(render), int(length)))
        rows.append(row)
    med = lambda f: statistics.median(f(r) for r in rows)
    sides = [(med(lambda r: r[k][0]), med(lambda r: r[k][1]), rows[-1][k][2]) for k in (0, 1)]
    return sides, med(lambda r: r[0][0] / r[1][0]), med(lambda r: r[0][1] / r[1][1])


def show(label, size, peer, sides, whole, render, note=""):
    (vt, vr, vn), (pt, pr, pn) = sides
    print("| %-5s %6.1f MB: vesko %.3f s (rendering %.3f s, %.1f M chars out), %s %.3f s (rendering %.3f s, "
          "%.1f MB out): %.2fx whole, %.2fx rendering%s"
          % (label, size / 1e6, vt, vr, vn / 1e6, peer, pt, pr, pn / 1e6, whole, render, note))


def bench_xml(mb, folder, rounds):
    """`/* | xml` writes the root element with attributes as child elements,
    so the two texts differ in form; their sizes are shown side by side."""
    path = os.path.join(folder, "bench.xml")
    xml_html_vs_lxml.make_xml(path, mb * 1_000_000)
    sides, whole, render = paired(rounds, peers.py(XML_VESKO, path), peers.py(XML_LXML, path))
    show("xml", os.path.getsize(path), "lxml fromstring + tostring", sides, whole, render)


def bench_html(mb, folder, rounds):
    """The pelta text opened and rendered whole against the XHTML of the same
    blocks parsed and written as HTML; the outputs agree once lxml's wrapper
    and namespace and our line breaks between blocks are set aside."""
    pelta, xhtml = text_model(random.Random(1), mb * 1_000_000)
    path = os.path.join(folder, "bench.pld")
    with open(path, "w", encoding="utf-8") as f:
        f.write(pelta)
    xpath = os.path.join(folder, "bench.xhtml")
    with open(xpath, "w", encoding="utf-8") as f:
        f.write(xhtml)
    size = len(pelta.encode("utf-8"))
    del pelta, xhtml
    ours_out, peer_out = os.path.join(folder, "ours.html"), os.path.join(folder, "peer.html")
    sides, whole, render = paired(rounds, peers.py(HTML_VESKO, path, ours_out), peers.py(HTML_LXML, xpath, peer_out))
    with open(ours_out, "rb") as a, open(peer_out, "rb") as b:
        same = body_blocks(a.read()) == body_blocks(b.read())
    show("html", size, "lxml fromstring + tostring", sides, whole, render, "" if same else "   (outputs differ)")


def body_blocks(html):
    """The block markup with the document wrapper and the line breaks
    between blocks removed, the form both sides share."""
    html = html.replace(b"\n", b"")
    html = re.sub(rb"^<html[^>]*><body>|</body></html>$", b"", html)
    return re.sub(rb"</?section>", b"", html)


def bench_conllu(mb, folder):
    import conllu

    text = treebank(random.Random(2), mb * 1_000_000)
    size = len(text.encode("utf-8"))
    doc = _vesko.loads(text, "corpus-conllu")
    t = time.perf_counter()
    (out,) = doc.values(". | conllu")
    ours = time.perf_counter() - t
    sentences = conllu.parse(text)
    t = time.perf_counter()
    peer_out = "".join(s.serialize() for s in sentences)
    peer = time.perf_counter() - t
    print("| conllu  %6.1f MB treebank: vesko %.3f s (%d MB out), conllu serialize %.3f s (%d MB out): %.3fx"
          % (size / 1e6, ours, len(out) // 1_000_000, peer, len(peer_out) // 1_000_000, ours / peer))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--xml-mb", type=int, default=100)
    ap.add_argument("--html-mb", type=int, default=100)
    ap.add_argument("--conllu-mb", type=int, default=10)
    ap.add_argument("--rounds", type=int, default=3, help="paired whole-process runs of the xml and html rows")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        if args.conllu_mb:
            bench_conllu(args.conllu_mb, folder)
        if args.xml_mb:
            bench_xml(args.xml_mb, folder, args.rounds)
        if args.html_mb:
            bench_html(args.html_mb, folder, args.rounds)


if __name__ == "__main__":
    main()
