#!/usr/bin/env python3
"""The per-capsa renderers on large files, in one run each.

`/items/* | json` on a generated JSON file (default 100 MB) against
`jq -c '.items[]'` on the same file, and `/* | xml` on a generated XML file
(default 100 MB) against lxml's `etree.tostring` of the same element. Each
side runs in a fresh process and is timed twice: from the text (parse and
render) and, where the tool allows, the rendering alone over a document
already parsed.

    PYTHONPATH=build/dev/python python3 bench/render_bench.py [--mb 100] [--xml-mb 100]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import steps_bench  # noqa: E402

VESKO = r"""
import sys, time
sys.path.insert(0, sys.argv[4]) if sys.argv[4] else None
import _vesko
text = open(sys.argv[1], encoding="utf-8").read()
t0 = time.perf_counter()
doc = _vesko.loads(text, sys.argv[3])
t1 = time.perf_counter()
lines = doc.values(sys.argv[2])
t2 = time.perf_counter()
print(t2 - t0, t2 - t1, len(lines), sum(len(l) for l in lines))
"""

LXML = r"""
import sys, time
from lxml import etree
data = open(sys.argv[1], "rb").read()
t0 = time.perf_counter()
root = etree.fromstring(data)
t1 = time.perf_counter()
out = etree.tostring(root)
t2 = time.perf_counter()
print(t2 - t0, t2 - t1, 1, len(out))
"""


def child(code, *args):
    out = subprocess.run([sys.executable, "-c", code, *args], check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1]), int(out[2]), int(out[3])


def jq(path):
    t0 = time.perf_counter()
    subprocess.run(["jq", "-c", ".items[]", path], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--xml-mb", type=int, default=100)
    args = ap.parse_args()
    pythonpath = os.environ.get("PYTHONPATH", "")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "data.json")
        steps_bench.generate(path, args.mb)
        print(f"JSON file: {os.path.getsize(path) / 1e6:.1f} MB")
        total, render, n, size = child(VESKO, path, "/items/* | json", "json", pythonpath)
        jq_time = jq(path)
        print(f"  vesko '/items/* | json': {total:.2f} s from the text ({render:.2f} s rendering), "
              f"{n} lines, {size / 1e6:.1f} MB")
        print(f"  jq -c '.items[]':        {jq_time:.2f} s")
        print(f"  ratio vesko/jq: {total / jq_time:.2f}")
        os.remove(path)

        xml_path = os.path.join(tmp, "data.xml")
        steps_bench.generate_xml(xml_path, args.xml_mb)
        print(f"XML file: {os.path.getsize(xml_path) / 1e6:.1f} MB")
        total, render, n, size = child(VESKO, xml_path, "/* | xml", "xml", pythonpath)
        l_total, l_render, _, l_size = child(LXML, xml_path)
        print(f"  vesko '/* | xml':        {total:.2f} s from the text ({render:.2f} s rendering), {size / 1e6:.1f} MB")
        print(f"  lxml etree.tostring:     {l_total:.2f} s from the text ({l_render:.2f} s rendering), {l_size / 1e6:.1f} MB")
        print(f"  ratio vesko/lxml: {total / l_total:.2f} from the text, {render / l_render:.2f} rendering")


if __name__ == "__main__":
    main()
