"""End-to-end step queries against jq on one generated JSON file, and the
upward and sideways steps against lxml on one generated XML file.

Generates a JSON file of the requested size (default 100 MB), then times, in
one run, `_vesko.run` from the text for each query of QUERIES (paths, a
condition per row with '@| count', then a glob, a regular expression and a
containment test per row, a piped operand in a condition and an
interpolated text per row) next to `jq` running the equivalent filter on the same file, and reports the time
ratios and the peak memory of each vesko query (in a fresh process) against
the file size.

Then generates an XML file (default 100 MB) of nested sections holding items
and notes, and times each query of XML_QUERIES from the text (parse and
query, each in a fresh process) next to lxml parsing the same text and
running the equivalent XPath, and next to the same selection written as a
loop over lxml's tree (iterancestors, getnext), which is linear where
libxml2's XPath axes are not.

    PYTHONPATH=build/bench/python python3 bench/steps_bench.py [--mb 100] [--xml-mb 100] [--only json|xml] [--keep PATH]
"""

import argparse
import json
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

QUERIES = [
    # (vesko query, jq filter printing the same lines)
    ("//price", 'paths | select(.[-1] == "price") | "/" + (map(tostring) | join("/"))'),
    ("/items/*::price", ".items[].price"),
    # one step from each of many rows
    ("/items/*/price", '.items | keys[] | "/items/\\(.)/price"'),
    # positions among many siblings
    ("/items/*:::index", ".items | keys[] + 1"),
    # a condition per row, then the aggregate stage
    ("/items/*[::price > 3] @| count", "[.items[] | select(.price > 3)] | length"),
    # a glob, a regular expression and a containment test per row
    ('/items/*[::name == "ab"*]', '.items[] | select(.name | startswith("ab")) | .id'),
    ("/items/*[::name == (/^a.c/)]", '.items[] | select(.name | test("^a.c")) | .id'),
    ('/items/*[::name *= "xy"]', '.items[] | select(.name | contains("xy")) | .id'),
    # the stage's input read by every capsa, and a register read back
    ("/items/*::price | [$_ > (@*)[-1]] @| count",
     "[.items[].price] as $a | [$a[] | select(. > $a[-1])] | length"),
    ("/items/*::price | .p | ($.p * 2)", ".items[].price as $p | $p * 2"),
    # the same reads in forms every build runs
    ("/items/*::price | (@*) @| count", "[.items[].price] as $a | [$a[] | $a] | length"),
    ("/items/*::price | .p | ($.p)", ".items[].price as $p | $p"),
    # membership in a range, decided from its bounds per row
    ("/items/*[::price = 0..1000000..3]", ".items[] | select(.price >= 0 and .price <= 1000000 and .price % 3 == 0)"),
    # arithmetic per row in the expression stage
    ("/items/* | ::price * 2 + 1", ".items[].price * 2 + 1"),
    # a piped operand in a condition, and an interpolated text per row
    ("/items/*[(/tags/* @| count) > 1]", ".items[] | select((.tags | length) > 1)"),
    ('/items/* | "${::name}: ${::price}"', '.items[] | "\\(.name): \\(.price)"'),
    # a built-in attribute of every node, counted; the last item of a large stream
    ("//*:::depth @| count", "[paths] | length"),
    ("/items/* @| [-1]", ".items[-1] | tojson"),
]


XML_QUERIES = [
    # (vesko query, lxml XPath selecting the same nodes, the same by a loop over lxml's tree)
    ("//item\\\\section", "//item/ancestor::section", "ancestors"),
    ("//item>>?*", "//item/following-sibling::*[1]", "next"),
]


def generate(path, megabytes):
    rng = random.Random(7)
    target = megabytes * 1_000_000
    with open(path, "w", encoding="utf-8") as out:
        out.write('{"store":"bench","items":[')
        written = 0
        i = 0
        while written < target:
            item = {
                "id": i,
                "name": "item %d" % i,
                "price": round(rng.uniform(1, 500), 2),
                "tags": ["t%d" % (i % 17), "u%d" % (i % 5)],
                "stock": {"count": i % 100, "where": "shelf %d" % (i % 40), "price": i % 9},
            }
            text = ("," if i else "") + json.dumps(item, separators=(",", ":"))
            out.write(text)
            written += len(text)
            i += 1
        out.write("]}")
    return i


CHILD = r"""
import resource, sys, time
sys.path.insert(0, sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else None
import _vesko
text = open(sys.argv[1], encoding="utf-8").read()
with open("/proc/self/statm") as f:
    before = int(f.read().split()[1]) * resource.getpagesize()
t0 = time.perf_counter()
lines = _vesko.run(sys.argv[2], text, "json")
t1 = time.perf_counter()
print(t1 - t0, len(lines), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024, before)
"""


def run_vesko(path, query):
    out = subprocess.run([sys.executable, "-c", CHILD, path, query, os.environ.get("PYTHONPATH", "")],
                         check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2]), int(out[3])


def baseline_rss():
    code = "import resource, _vesko; print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)"
    return int(subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout)


def generate_xml(path, megabytes):
    rng = random.Random(11)
    target = megabytes * 1_000_000
    with open(path, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<library>\n')
        written = 0
        i = 0
        while written < target:
            parts = ['<section id="s%d">' % i]
            for j in range(rng.randint(2, 12)):
                parts.append('<item n="%d"><title>item %d.%d</title><price>%.2f</price></item>'
                             % (j, i, j, rng.uniform(1, 500)))
                if rng.random() < 0.3:
                    parts.append("<note>see %d</note>" % j)
            if rng.random() < 0.5:
                parts.append('<section id="s%d.1"><item n="0"><title>inner</title></item><note/></section>' % i)
            parts.append("</section>\n")
            text = "".join(parts)
            out.write(text)
            written += len(text)
            i += 1
        out.write("</library>\n")


XML_CHILD = r"""
import sys, time
sys.path.insert(0, sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else None
text = open(sys.argv[1], encoding="utf-8").read()
t0 = time.perf_counter()
if sys.argv[4] == "vesko":
    import _vesko
    n = len(_vesko.run(sys.argv[2], text, "xml"))
elif sys.argv[4] == "xpath":
    from lxml import etree
    n = len(etree.fromstring(text.encode()).getroottree().xpath(sys.argv[2]))
else:
    from lxml import etree
    root = etree.fromstring(text.encode())
    seen, found = set(), []
    for item in root.iter("item"):
        for hit in (item.iterancestors("section") if sys.argv[2] == "ancestors" else [item.getnext()]):
            if hit is not None and hit not in seen:
                seen.add(hit)
                found.append(hit)
    n = len(found)
print(time.perf_counter() - t0, n)
"""


def run_xml(path, query, who, timeout=None):
    """Seconds and result count, or (None, None) past the timeout."""
    try:
        out = subprocess.run([sys.executable, "-c", XML_CHILD, path, query, os.environ.get("PYTHONPATH", ""), who],
                             check=True, capture_output=True, text=True, timeout=timeout).stdout.split()
    except subprocess.TimeoutExpired:
        return None, None
    return float(out[0]), int(out[1])


def xml_part(megabytes, keep, xpath_timeout):
    path = keep or tempfile.mkstemp(suffix=".xml")[1]
    try:
        if not (keep and os.path.exists(path)):
            generate_xml(path, megabytes)
        size = os.path.getsize(path)
        print(f"xml file: {size / 1e6:.1f} MB (times from the text: parse and query, each in a fresh process)")
        print(f"{'query':22} {'vesko s':>9} {'xpath s':>9} {'ratio':>7} {'loop s':>9} {'ratio':>7} {'lines':>9}")
        for query, xpath, loop in XML_QUERIES:
            vt, vn = run_xml(path, query, "vesko")
            xt, xn = run_xml(path, xpath, "xpath", xpath_timeout)
            lt, ln = run_xml(path, loop, "loop")
            for who, n in (("xpath", xn), ("loop", ln)):
                if n is not None and n != vn:
                    print(f"  result counts differ: vesko {vn}, lxml {who} {n}")
            xs = f"{xt:9.2f} {vt / xt:7.2f}" if xt is not None else f"{'>' + str(xpath_timeout):>9} {'<' + format(vt / xpath_timeout, '.3f'):>7}"
            print(f"{query:22} {vt:9.2f} {xs} {lt:9.2f} {vt / lt:7.2f} {vn:9d}")
    finally:
        if not keep:
            os.unlink(path)


def run_jq(path, flt):
    t0 = time.perf_counter()
    proc = subprocess.run(["jq", "-r", flt, path], check=True, capture_output=True)
    t1 = time.perf_counter()
    return t1 - t0, proc.stdout.count(b"\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--xml-mb", type=int, default=100)
    ap.add_argument("--only", choices=["json", "xml"])
    ap.add_argument("--xpath-timeout", type=float, default=300,
                    help="seconds before lxml's XPath run is abandoned (its ancestor and sibling axes are superlinear)")
    ap.add_argument("--keep", help="write the generated JSON file here and keep it")
    ap.add_argument("--keep-xml", help="write the generated XML file here and keep it")
    args = ap.parse_args()
    if args.only != "json":
        xml_part(args.xml_mb, args.keep_xml, args.xpath_timeout)
    if args.only == "xml":
        return
    path = args.keep or tempfile.mkstemp(suffix=".json")[1]
    try:
        if not (args.keep and os.path.exists(path)):
            generate(path, args.mb)
        size = os.path.getsize(path)
        base = baseline_rss()
        print(f"file: {size / 1e6:.1f} MB")
        print(f"{'query':32} {'vesko s':>9} {'jq s':>9} {'ratio':>7} {'lines':>9} {'peak MB':>9} {'peak/file':>9} {'run/file':>9}")
        for query, flt in QUERIES:
            try:
                vt, vn, rss, before = run_vesko(path, query)
            except subprocess.CalledProcessError as err:
                # a form this build refuses by name is reported, not timed
                print(f"{query:32} {err.stderr.strip().splitlines()[-1] if err.stderr else 'failed'}")
                continue
            jt, jn = run_jq(path, flt)
            if vn != jn:
                print(f"  line counts differ: vesko {vn}, jq {jn}")
            # peak: the process beyond the bare interpreter, the caller's
            # str of the file included; run: the peak beyond what the
            # process held when the call began (document, rows and lines).
            peak = rss - base
            own = rss - before
            print(f"{query:32} {vt:9.2f} {jt:9.2f} {vt / jt:7.2f} {vn:9d} {peak / 1e6:9.1f} {peak / size:9.2f}"
                  f" {own / size:9.2f}")
    finally:
        if not args.keep:
            os.unlink(path)


if __name__ == "__main__":
    main()
