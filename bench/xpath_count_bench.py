"""Translated XPath counts run by the engine, side by side with lxml on the same XML.

Documents of N elements (default 100,000) in several shapes: flat in no
namespace, flat under a default namespace, nested with a default namespace
undone below, and a few prefixed names among many plain ones. Each
expression runs in lxml (`tree.xpath`) and, translated
(`translate(x, "xpath")`), in the engine on the text read with `loads`.
Reading is not timed; each side runs --repeat times and the best is kept.
Every answer is checked against lxml's.

With `--before DIR` a second build's module (`DIR/_vesko*.so`) runs in the same
process on the same texts, and the engine's ratio is shown before and after.

    PYTHONPATH=build/dev/python python3 bench/xpath_count_bench.py [--elements 100000] [--before OTHER/build/dev/python]
"""

import argparse
import os
import sys

import _vesko
from lxml import etree

from timing import best_of, load_build

EXPRESSIONS = ["count(//w)", "count(/r/w)", "count(//w[@i])", "count(//r/w/v)", "count(//*)"]


def shapes(n):
    flat = "".join(f'<w i="{k}">t</w>' for k in range(n))
    nested = "".join(f'<w i="{k}"><v/></w>' if k % 2 else f'<w xmlns="" i="{k}"><v/></w>' for k in range(n // 2))
    prefixed = "".join(f'<p:w i="{k}"/>' if k % 100 == 0 else f"<w i=\"{k}\"/>" for k in range(n))
    return {
        "flat": f"<r>{flat}</r>",
        "default-ns": f'<r xmlns="urn:d">{flat}</r>',
        "undone": f'<r xmlns="urn:d">{nested}</r>',
        "prefixed": f'<r xmlns:p="urn:p">{prefixed}</r>',
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--elements", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--before", help="another build's python directory, run beside this one")
    args = parser.parse_args()
    builds = [_vesko] + ([load_build(args.before)] if args.before else [])
    print(f"{args.elements} elements; milliseconds, best of {args.repeat}; the engine's time over lxml's"
          + (", before -> after" if args.before else ""))
    print(f"{'shape':>11} {'lxml':>8} {'engine':>8} {'ratio':>13}  expression")
    for shape, text in shapes(args.elements).items():
        tree = etree.fromstring(text.encode()).getroottree()
        docs = [m.loads(text, "xml") for m in builds]
        for x in EXPRESSIONS:
            peer_time, peer = best_of(args.repeat, lambda: tree.xpath(x))
            want = [str(int(peer))]
            ratios, mine = [], None
            for m, doc in zip(builds, docs):
                query = m.translate(x, "xpath")
                t, got = best_of(args.repeat, lambda: doc.values(query))
                mark = "" if [str(g) for g in got] == want else "!"
                mine = mine if mine is not None else t
                ratios.append(f"{t / peer_time:.1f}{mark}")
            shown = " -> ".join(reversed(ratios)) if args.before else ratios[0]
            print(f"{shape:>11} {peer_time * 1000:8.2f} {mine * 1000:8.2f} {shown:>13}  {x}")
    print("(! marks an answer that differs from lxml's)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
