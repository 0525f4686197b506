#!/usr/bin/env python3
"""Writing elements back as XML: vesko's '| xml' against lxml's tostring, side
by side in one run, over one generated document (deterministic) of namespaced
elements with attributes and mixed text.

Measured, each the best of --rounds runs:
  - '/r | xml': the whole document element at once, beside etree.tostring(root);
  - '/r/* | xml': each child of the root on its own (the namespace declarations
    in force written into each), beside etree.tostring of each child.

    PYTHONPATH=build/dev/python python3 bench/xml_write_vs_lxml.py [--elements 200000] [--rounds 5]

Pin it (taskset -c N) on a shared machine.
"""

import argparse
import time

import _vesko
from lxml import etree


def make(n):
    parts = ['<r xmlns:dc="urn:dc" xmlns="urn:default">']
    for i in range(n):
        parts.append(f'<dc:e id="{i}" k="v{i % 7}">t{i}<b x="1">y</b>z</dc:e>')
    parts.append("</r>")
    return "".join(parts)


def best(rounds, f):
    out = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        f()
        out = min(out, time.perf_counter() - start)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--elements", type=int, default=200_000)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    text = make(args.elements)
    doc = _vesko.loads(text, "xml")
    root = etree.fromstring(text.encode())
    rows = [
        ("/r | xml", best(args.rounds, lambda: doc.values("/r | xml")),
         best(args.rounds, lambda: etree.tostring(root))),
        ("/r/* | xml", best(args.rounds, lambda: doc.values("/r/* | xml")),
         best(args.rounds, lambda: [etree.tostring(e, with_tail=False) for e in root])),
    ]
    print(f"{len(text) / 1e6:.1f} MB, {args.elements} elements below the root")
    for name, ours, theirs in rows:
        print(f"{name:12} vesko {ours:.3f}s  lxml {theirs:.3f}s  ratio {ours / theirs:.2f}")


if __name__ == "__main__":
    main()
