"""Whole queries on large documents through the engine compiled for the kind
itself (the static road) and through the boxed adapter's one compilation
(the boxed road), side by side: the figures that decide which kinds keep an
instantiation of their own (`run/entry_<kind>.cpp`).

For each of JSON, XML, CSV and HTML, generates a document of the requested
number of items, parses it once, then times each query of QUERIES through
both roads (the best of a few runs, `Document.nodes`/`Document.values`), each
road in a process of its own (VESKO_BOXED_ENGINE=1 sends every kind through
the box), and checks that both give the same results. A kind keeps its static road where
its queries run clearly faster that way; every other kind goes boxed.

    PYTHONPATH=build/dev/python python3 bench/engine_roads.py [--items 200000] [--repeats 5] [--only json,xml]
"""

import argparse
import hashlib
import json
import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _vesko  # noqa: E402
from timing import best_of  # noqa: E402


def json_text(n):
    rows = ",".join(
        '{"name":"n%d","price":%d,"qty":%d,"tags":["t%d","t%d"],"part":{"kind":"k%d"}}'
        % (i, (i * 37) % 1000, i % 13, i % 7, i % 11, i % 5)
        for i in range(n)
    )
    return '{"items":[' + rows + "]}"


def xml_text(n):
    rows = "".join(
        '<item id="%d"><name>n%d</name><price>%d</price><qty>%d</qty><tag>t%d</tag><tag>t%d</tag></item>'
        % (i, i, (i * 37) % 1000, i % 13, i % 7, i % 11)
        for i in range(n)
    )
    return "<items>" + rows + "</items>"


def csv_text(n):
    lines = ["name,price,qty,tag"]
    lines += ["n%d,%d,%d,t%d" % (i, (i * 37) % 1000, i % 13, i % 7) for i in range(n)]
    return "\n".join(lines) + "\n"


def html_text(n):
    rows = "".join(
        '<tr class="r%d"><td>n%d</td><td>%d</td><td><a href="/p/%d">t%d</a></td></tr>'
        % (i % 2, i, (i * 37) % 1000, i, i % 7)
        for i in range(n)
    )
    return "<html><body><table>" + rows + "</table></body></html>"


# (format, document maker, [(method, query)]): descendant walks, child steps
# with a condition per node, property reads, and a pipeline over the rows.
# The lookups of one element are timed for their own sake: they take
# microseconds on either road and stay out of the means that decide them.
QUERIES = [
    ("json", json_text, [
        ("values", "//price @| count"),
        ("nodes", "/items/*[::price > 900]"),
        ("values", "/items/*::name"),
        ("values", "/items/*/tags/* @| count"),
        ("values", "/items/*[::qty = 3]/part::kind @| count"),
        # one element by its name or its place, near either end
        ("values", "/items/0::price"),
        ("values", "/items/150000::price"),
        ("values", "/items/*[-1]::price"),
    ]),
    ("xml", xml_text, [
        ("values", "//price @| count"),
        ("nodes", "/items/item[/price::text > 900]"),
        ("values", "/items/item/name::text"),
        ("values", "//tag @| count"),
    ]),
    ("csv", csv_text, [
        ("values", "/* @| count"),
        ("nodes", "/*[::price > 900]"),
        ("values", "/*::name"),
        ("values", "/*[::qty = 3] @| count"),
    ]),
    ("html", html_text, [
        ("values", "//td @| count"),
        ("nodes", "//tr[::class = \"r1\"]"),
        ("values", "//a @| count"),
        ("values", "//tr/td @| count"),
    ]),
]


LOOKUPS = {"/items/0::price", "/items/150000::price", "/items/*[-1]::price"}


def run(doc, method, query):
    return getattr(doc, method)(query)


def measure(args, only):
    """This process's road: {(format, query): [seconds, digest of the results]}."""
    out = {}
    for fmt, make, queries in QUERIES:
        if only and fmt not in only:
            continue
        doc = _vesko.loads(make(args.items), fmt)
        for method, query in queries:
            seconds, result = best_of(args.repeats, lambda: run(doc, method, query))
            out[fmt + " " + query] = [seconds, hashlib.sha256(repr(result).encode()).hexdigest()]
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--items", type=int, default=200000)
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--only", default="")
    ap.add_argument("--measure", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    only = set(filter(None, args.only.split(",")))
    if args.measure:
        json.dump(measure(args, only), sys.stdout)
        return

    # Each road in a process of its own: the module reads VESKO_BOXED_ENGINE once.
    roads = {}
    for road, flag in (("static", "0"), ("boxed", "1")):
        env = dict(os.environ, VESKO_BOXED_ENGINE=flag)
        cmd = [sys.executable, os.path.abspath(__file__), "--measure", "--items", str(args.items),
               "--repeats", str(args.repeats), "--only", args.only]
        roads[road] = json.loads(subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout)

    print(f"{'kind':5} {'query':45} {'static ms':>10} {'boxed ms':>10} {'boxed/static':>12}")
    ratios = {}
    for key, (static_s, static_digest) in roads["static"].items():
        boxed_s, boxed_digest = roads["boxed"][key]
        if static_digest != boxed_digest:
            sys.exit(f"{key}: the two roads disagree")
        fmt, query = key.split(" ", 1)
        ratio = boxed_s / static_s if static_s > 0 else float("nan")
        if query not in LOOKUPS:
            ratios.setdefault(fmt, []).append(ratio)
        print(f"{fmt:5} {query:45} {static_s * 1e3:10.3f} {boxed_s * 1e3:10.3f} {ratio:12.2f}")
    for fmt, rs in ratios.items():
        rs = [r for r in rs if r == r]
        print(f"{fmt:5} {'geometric mean':45} {'':10} {'':10} {math.prod(rs) ** (1.0 / len(rs)):12.2f}")


if __name__ == "__main__":
    main()
