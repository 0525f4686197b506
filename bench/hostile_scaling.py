#!/usr/bin/env python3
"""How loading scales on shapes that defeat naive tree builders.

Each case is loaded through the module (`_vesko.loads`) in a fresh child
process with a time cap, so one runaway size does not stop the rest:
  - HTML nested <div> elements, 10k to 200k deep;
  - one HTML element with 20k to 200k attributes;
  - HTML whose depth comes from elements a later tag closes implicitly
    (table cells, list items, paragraphs with formatting, links) or that the
    tree builder reopens, and tables nested in cells that leave a formatting
    element open (beside the same tables without one);
  - Markdown block quotes written as one line of ">" characters, nested list
    items and quotes holding list items;
  - many Markdown lines, each a list nested 100 or 300 deep, beside plain
    Markdown of the same size (per MB the nested lines make about twenty
    times the nodes, so compare seconds per node, printed for these);
  - Markdown read as prose ("text-markdown", the road of `open("text:…")`)
    with many link reference definitions `[dI]: /uI`, written before or after
    a paragraph that uses every seventh: the definitions are learned apart
    from the pieces the text is read in.
Select cases by a substring of their label with --only.
Reports seconds per case (best of --repeat runs), the bytes of input and the
seconds per MB; a case that runs past --cap seconds prints as "> cap".

    PYTHONPATH=build/dev/python python3 bench/hostile_scaling.py [--repeat 1] [--cap 60]
"""

import argparse
import os
import subprocess
import sys
import textwrap

MB = 1024 * 1024


def nested_divs(n):
    return "<!DOCTYPE html><html><body>" + "<div>" * n + "x" + "</div>" * n + "</body></html>"


def many_attributes(n):
    return "<!DOCTYPE html><html><body><p " + " ".join(f"a{i}=v{i}" for i in range(n)) + ">x</p></body></html>"


def html_page(body):
    return "<!DOCTYPE html><html><body>" + body + "x</body></html>"


def html_repeat(unit):
    return lambda n: html_page(unit * n)


def quotes(n):
    return ">" * n + " x\n"


def markdown_repeat(unit):
    return lambda n: unit * n + "x\n"


PLAIN_LINE = "Some plain *text* with a [link](http://x) and words here.\n\n"


def markdown_lines(unit, depth):
    return lambda n: (unit * depth + "x\n") * n


def reference_definitions(after):
    def make(n):
        defs = "".join(f"[d{i}]: /u{i}\n" for i in range(n))
        uses = " ".join(f"see [x][d{i}]" for i in range(0, n, 7)) + "\n\n"
        return uses + defs if after else defs + "\n" + uses
    return make


HTML_SHAPES = [
    ("html <table><td>", html_repeat("<table><td>")),
    ("html <ul><li>", html_repeat("<ul><li>")),
    ("html <li><ul>", html_repeat("<li><ul>")),
    ("html <p><b>", html_repeat("<p><b>x")),
    ("html <p><b class>", lambda n: html_page("".join(f"<p><b class=c{i}>x" for i in range(n)))),
    ("html <a>", html_repeat("<a href=x>x")),
    ("html <a><div>", html_repeat("<a>x<div>")),
    ("html <a><span><div>", html_repeat("<a><span><div>")),
    ("html <a><b><div>", html_repeat("<a><b><div>")),
    ("html <b><div>", html_repeat("<b>x<div>")),
    ("html <b><p></b>", html_repeat("<b>x<p>y</b>")),
    ("html <dl><dt>", html_repeat("<dl><dt>")),
    ("html <h1><div>", html_repeat("<h1><div>")),
    ("html <option><div>", html_repeat("<option><div>")),
    ("html <rt><div>", html_repeat("<rt><div>")),
    ("html <td><div>", html_repeat("<td><div>")),
    ("html <select>", html_repeat("<select><div>")),
    ("html <svg><g>", html_repeat("<svg><g>")),
]

# Tables nested in cells with a formatting element left open: each cell
# leaves a marker and the element on the list of active formatting elements.
TABLE_FORMATTING_SHAPES = [
    ("html <td><b> tables", html_repeat("<table><tr><td><b>")),
    ("html <td><a href> tables", html_repeat("<table><tr><td><a href=x>")),
    ("html <td><font> tables", html_repeat("<table><tr><td><font>")),
    ("html <td><i> tables", html_repeat("<table><tr><td><i>")),
    ("html <th><strong> tables", html_repeat("<table><tr><th><strong>")),
    ("html <td> tables", html_repeat("<table><tr><td>")),
]


CASES = (
    [("html nesting", n, "html", nested_divs) for n in (10_000, 50_000, 100_000, 200_000)]
    + [("html attributes", n, "html", many_attributes) for n in (20_000, 50_000, 100_000, 200_000)]
    + [(label, n, "html", make) for label, make in HTML_SHAPES for n in (10_000, 50_000, 100_000, 200_000)]
    + [(label, n, "html", make) for label, make in TABLE_FORMATTING_SHAPES for n in (50_000, 100_000, 200_000, 400_000)]
    + [("markdown quotes", n, "markdown", quotes) for n in (10_000, 50_000, 100_000, 200_000)]
    + [("markdown - lists", n, "markdown", markdown_repeat("- ")) for n in (10_000, 50_000, 100_000, 200_000)]
    + [("markdown > - lists", n, "markdown", markdown_repeat("> - ")) for n in (10_000, 50_000, 100_000, 200_000)]
    + [("markdown 1. lists", n, "markdown", markdown_repeat("1. ")) for n in (10_000, 50_000, 100_000)]
    + [("markdown plain lines", n, "markdown", lambda n: PLAIN_LINE * n) for n in (10_000, 20_000, 40_000)]
    + [("markdown lines - x300", n, "markdown", markdown_lines("- ", 300)) for n in (1_000, 2_000, 4_000)]
    + [("markdown lines - x100", n, "markdown", markdown_lines("- ", 100)) for n in (3_000, 6_000, 12_000)]
    + [("markdown lines 1. x300", n, "markdown", markdown_lines("1. ", 300)) for n in (1_000, 2_000, 4_000)]
    + [("text-md definitions", n, "text-markdown", reference_definitions(False)) for n in (5_000, 40_000, 80_000)]
    + [("text-md defs after", n, "text-markdown", reference_definitions(True)) for n in (5_000, 40_000, 80_000)]
)

CHILD = textwrap.dedent(
    """
    import sys, time, _vesko
    text = sys.stdin.read()
    start = time.perf_counter()
    doc = _vesko.loads(text, sys.argv[1])
    seconds = time.perf_counter() - start
    print(seconds, doc.value("//* @| count") if sys.argv[2] == "nodes" else 0)
    """
)


def time_case(text, word, cap, count_nodes):
    try:
        done = subprocess.run(
            [sys.executable, "-c", CHILD, word, "nodes" if count_nodes else "-"],
            input=text,
            capture_output=True,
            text=True,
            timeout=cap,
            env=dict(os.environ),
        )
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:
        raise SystemExit(done.stderr)
    seconds, nodes = done.stdout.split()
    return float(seconds), int(nodes)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--cap", type=float, default=60.0)
    parser.add_argument("--only", default="", help="run the cases whose label holds this text")
    args = parser.parse_args()
    print(f"{'case':<22} {'size':>8} {'bytes':>10} {'seconds':>9} {'s/MB':>8} {'us/node':>8}")
    for label, n, word, make in CASES:
        if args.only not in label:
            continue
        text = make(n)
        count_nodes = "lines" in label
        runs = [time_case(text, word, args.cap, count_nodes) for _ in range(args.repeat)]
        if any(r is None for r in runs):
            print(f"{label:<22} {n:>8} {len(text):>10} {'> ' + str(int(args.cap)):>9} {'-':>8}")
            continue
        best, nodes = min(runs)
        per_node = f"{best / nodes * 1e6:>8.2f}" if nodes else f"{'-':>8}"
        print(f"{label:<22} {n:>8} {len(text):>10} {best:>9.3f} {best / (len(text) / MB):>8.2f} {per_node}", flush=True)


if __name__ == "__main__":
    main()
