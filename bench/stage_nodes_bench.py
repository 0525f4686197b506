"""Whole-stream stages over record nodes: time and peak memory, build beside build.

Generates N records (default 200,000; seeded, of a few shapes: nested records
and lists, missing and extra fields) in one JSON file, their id, g and v
in a CSV file and the same records as elements in an XML file for the cases
marked "csv" or "xml", then runs each query of
CASES through `Document.values` over the loaded document, each case in a fresh
process pinned to one CPU (taskset), for every build named with --build. A
case's time is the best and the median of --repeat runs, and the least
processor time one of them took (steadier than either on a busy machine); its peak is the
resident high-water mark the query adds over the loaded document (the mark is
reset through /proc/self/clear_refs before the first run), the least of
--procs processes. Each answer is hashed, and an answer that differs from the
first build's (or --same-as's) is marked with '*', one refused with '!'.

    python3 bench/stage_nodes_bench.py --build old=/path/to/old/python \
        --build new=build/dev/python [--rows 200000] [--repeat 5] [--cpu 3] [--only window,sort]
"""

import argparse
import hashlib
import json
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile

CASES = [
    # (name, query)
    ("path", "/items/*"),
    ("window", "/items/* @| window(2)"),
    ("window count", "/items/* @| window(2) | count"),
    ("window last json", "/items/* @| window(2) @| last | json"),
    ("group record", "/items/* @| group(::g) | %(k = $.g; s = (::v @| sum))"),
    ("group count", "/items/* @| group(::g) | count"),
    ("group members", "/items/* @| group(::g) @| first(3)"),
    ("sort", "/items/* @| sort"),
    ("sort leaves", "/items/*/v @| sort"),
    ("first", "/items/* @| first(10)"),
    ("reverse", "/items/* @| reverse"),
    ("unique", "/items/* @| unique"),
    ("unique leaves", "/items/*/g @| unique"),
    ("shift", "/items/* @| shift(1)"),
    ("shift count", "/items/* @| shift(1) @| count"),
    ("reverse count", "/items/* @| reverse @| count"),
    ("shift read", "/items/* @| shift(1) | ::id"),
    ("shift lag", "/items/* @| shift(1) | %(prev = ::id)"),
    ("choice json count", "/items/* | (/zz ?? /sub) | json @| count"),
    ("choice leaf json", "/items/* | (/zz ?? /g) | json @| count"),
    ("choice xml count", "/items/* | (/zz ?? /sub) | xml @| count"),
    ("push json count", "/items/* | .r(/sub) | $.r | json @| count"),
    ("push leaf json", "/items/* | .r(/g) | $.r | json @| count"),
    ("push value count", "/items/* | .r(/sub | $_) | $.r | json @| count"),
    ("register topic", "/items/* | .r($_) | $.r | json @| count"),
    ("push written", "/items/* | .r(/sub | $_) | json @| count"),
    ("push topic", "/items/* | .r($_) | $_ @| count"),
    ("shift json count", "/items/* @| shift(1) | json @| count"),
    # Over a CSV file of the same records' id, g and v.
    ("csv choice read", '/* | ($_ ?? "none") | ::id', "csv"),
    ("csv shift read", "/* @| shift(1) | ::id", "csv"),
    ("sum leaves", "/items/*/v @| sum"),
    ("@| json", "/items/* @| json"),
    ("@| csv", "/items/* @| csv"),
    ("sort @| json", "/items/* @| sort @| json"),
]

# Every form that holds or moves a node as a value, over each source, before
# each ending that counts, writes or reads what it holds. P is the source's
# record nodes, S a record's nested node (none in CSV), K how a record's id
# is read.
HOLDING_FORMS = [
    ("shift", "P @| shift(1)"),
    ("window", "P @| window(2)"),
    ("group", "P @| group(::g)"),
    ("reverse", "P @| reverse"),
    ("sort_by", "P @| sort_by(::g)"),
    ("default", 'P | default("none")'),
    ("?? topic", "P | (/zz ?? $_)"),
    ("?? sub", "P | (/zz ?? S)"),
    ("choice", 'P | ((K) >= 0 ? $_ : "none")'),
    ("register", "P | .r($_) | $.r"),
    ("register sub", "P | .r(S) | $.r"),
    ("@($_)", "P | @($_)"),
    # (this join is answered pair by pair: a few thousand rows)
    ("partner", "P[K < 3000] <=> P[K < 3000][K == _K] | $$1"),
]
HOLDING_ENDINGS = ["@| count", "| json @| count", "| xml @| count", "| K"]
# (path, nested node, id reading) of each source's records.
HOLDING_SOURCES = {"json": ("/items/*", "/sub", "::id"), "xml": ("/root/item", "/sub", "::id"),
                   "csv": ("/*", None, "::id")}
for source, (records, nested, key) in HOLDING_SOURCES.items():
    for form, body in HOLDING_FORMS:
        if "S" in body.replace("$_", "") and nested is None:
            continue
        for ending in HOLDING_ENDINGS:
            query = (body + " " + ending).replace("P", records).replace("S", nested or "").replace("K", key)
            CASES.append((f"{source} {form} {ending}", query, source))

WORDS = ["pen", "ink", "cap", "nib", "quill", "paper", "desk", "lamp", "slate", "chalk"]


def record(rng, i):
    r = {"id": i, "g": "k%d" % rng.randrange(1000), "v": rng.randrange(100000) / 10}
    shape = rng.randrange(6)
    if shape == 0:
        r["name"] = rng.choice(WORDS) + str(rng.randrange(100))
    elif shape == 1:
        r["tags"] = [rng.choice(WORDS) for _ in range(rng.randrange(1, 4))]
    elif shape == 2:
        r["at"] = {"x": rng.randrange(1000), "y": rng.randrange(1000), "ok": rng.random() < 0.5}
    elif shape == 3:
        del r["v"]
        r["note"] = None
    elif shape == 4:
        r["rows"] = [{"n": rng.randrange(10), "w": rng.choice(WORDS)} for _ in range(2)]
    r["sub"] = {"k": i % 7, "w": rng.choice(WORDS)}
    return r


def generate(path, rows):
    rng = random.Random(169)
    with (open(path, "w", encoding="utf-8") as out, open(path + ".csv", "w", encoding="utf-8") as csv,
          open(path + ".xml", "w", encoding="utf-8") as xml):
        out.write('{"items": [')
        csv.write("id,g,v\n")
        xml.write("<root>")
        for i in range(rows):
            if i:
                out.write(",")
            r = record(rng, i)
            out.write(json.dumps(r, separators=(",", ":")))
            csv.write(f"{r['id']},{r['g']},{r.get('v', '')}\n")
            v = f' v="{r["v"]}"' if "v" in r else ""
            xml.write(f'<item id="{i}" g="{r["g"]}"{v}><sub k="{r["sub"]["k"]}">{r["sub"]["w"]}</sub>'
                      + "".join(f"<tag>{t}</tag>" for t in r.get("tags", [])) + "</item>")
        out.write("]}\n")
        xml.write("</root>\n")


# One case in a fresh process: the document loaded, the peak mark reset,
# the query run --repeat times; its times, added peak and answer's hash.
CHILD = r"""
import hashlib, json, sys, time
import _vesko
path, query, repeat, fmt = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
with open(path, encoding="utf-8") as f:
    doc = _vesko.loads(f.read(), fmt)
def status(key):
    with open("/proc/self/status") as s:
        return next(int(line.split()[1]) for line in s if line.startswith(key + ":"))
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
times = []
cpu = []
answer = None
for _ in range(repeat):
    answer = None
    start, start_cpu = time.perf_counter(), time.process_time()
    try:
        answer = doc.values(query)
    except Exception as e:
        answer = "error: " + type(e).__name__ + ": " + str(e)
    times.append(time.perf_counter() - start)
    cpu.append(time.process_time() - start_cpu)
    if len(times) == 1:
        peak = status("VmHWM") - before
digest = hashlib.sha1(repr(answer).encode()).hexdigest()[:12]
print(json.dumps({"times": times, "cpu": cpu, "peak_kib": peak, "hash": digest, "n": len(answer),
                  "error": isinstance(answer, str)}))
"""


def run_case(pythonpath, path, query, repeat, cpu, fmt="json"):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    cmd = [sys.executable, "-c", CHILD, path + ("" if fmt == "json" else "." + fmt), query, str(repeat), fmt]
    if cpu is not None:
        cmd = ["taskset", "-c", str(cpu)] + cmd
    out = subprocess.run(cmd, env=env, check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", action="append", required=True, help="name=PYTHONPATH of a build's module")
    ap.add_argument("--rows", type=int, default=200_000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--procs", type=int, default=2, help="fresh processes per case and build")
    ap.add_argument("--cpu", type=int, default=None, help="pin every run to this CPU")
    ap.add_argument("--only", help="comma-separated case names")
    ap.add_argument("--match", help="a regular expression the case names run must match")
    ap.add_argument("--same-as", help="the build whose answers the others must give (default: the first)")
    ap.add_argument("--keep", help="reuse or keep the generated file here")
    args = ap.parse_args()
    builds = [b.split("=", 1) for b in args.build]
    names = [n for n, _ in builds]
    reference = args.same_as or names[0]
    path = args.keep or os.path.join(tempfile.mkdtemp(), "stage_nodes.json")
    if not all(os.path.exists(path + ext) for ext in ("", ".csv", ".xml")):
        generate(path, args.rows)
    only = set(args.only.split(",")) if args.only else None
    print(f"{args.rows} records, {os.path.getsize(path) / 1e6:.1f} MB; "
          f"best/median of {args.repeat} runs, added peak least of {args.procs} processes; "
          f"'*' marks an answer that differs from {reference}'s")
    width = max(18, max(len(c[0]) for c in CASES))
    head = f"{'case':{width}}" + "".join(f" {n + ' ms':>16} {'cpu':>5} {n + ' MB':>9}" for n in names)
    print(head)
    for case, query, *fmt in CASES:
        fmt = fmt[0] if fmt else "json"
        if (only and case not in only) or (args.match and not re.search(args.match, case)):
            continue
        cells = {}
        # Builds interleaved per process, so that a change in the machine's
        # load falls on all of them alike.
        runs = {n: [] for n in names}
        for _ in range(args.procs):
            for n, pythonpath in builds:
                runs[n].append(run_case(pythonpath, path, query, args.repeat, args.cpu, fmt))
        for n in names:
            times = [t for r in runs[n] for t in r["times"]]
            cpu = [t for r in runs[n] for t in r["cpu"]]
            cells[n] = (min(times) * 1000, statistics.median(times) * 1000, min(cpu) * 1000,
                        min(r["peak_kib"] for r in runs[n]) / 1024, runs[n][0]["hash"])
        line = f"{case:{width}}"
        for n in names:
            best, median, best_cpu, peak, digest = cells[n]
            mark = "*" if reference in cells and digest != cells[reference][4] else " "
            if runs[n][0]["error"]:
                mark = "!"
            line += f" {best:7.0f}/{median:<7.0f}{mark} {best_cpu:5.0f} {peak:9.1f}"
        print(line, flush=True)
    if not args.keep:
        os.remove(path)
        os.remove(path + ".csv")
        os.remove(path + ".xml")


if __name__ == "__main__":
    sys.exit(main())
