"""Whole-stream stages over record nodes: time and peak memory, build beside build.

Generates N records (default 200,000; seeded, of a few shapes: nested records
and lists, missing and extra fields) in one JSON file, and their id, g and v
in a CSV file for the cases marked "csv", then runs each query of
CASES through `Document.values` over the loaded document, each case in a fresh
process pinned to one CPU (taskset), for every build named with --build. A
case's time is the best and the median of --repeat runs, and the least
processor time one of them took (steadier than either on a busy machine); its peak is the
resident high-water mark the query adds over the loaded document (the mark is
reset through /proc/self/clear_refs before the first run), the least of
--procs processes. Each answer is hashed, and an answer that differs from the
first build's (or --same-as's) is marked with '*'.

    python3 bench/stage_nodes_bench.py --build old=/path/to/old/python \
        --build new=build/dev/python [--rows 200000] [--repeat 5] [--cpu 3] [--only window,sort]
"""

import argparse
import hashlib
import json
import os
import random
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
    with open(path, "w", encoding="utf-8") as out, open(path + ".csv", "w", encoding="utf-8") as csv:
        out.write('{"items": [')
        csv.write("id,g,v\n")
        for i in range(rows):
            if i:
                out.write(",")
            r = record(rng, i)
            out.write(json.dumps(r, separators=(",", ":")))
            csv.write(f"{r['id']},{r['g']},{r.get('v', '')}\n")
        out.write("]}\n")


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
    answer = doc.values(query)
    times.append(time.perf_counter() - start)
    cpu.append(time.process_time() - start_cpu)
    if len(times) == 1:
        peak = status("VmHWM") - before
digest = hashlib.sha1(repr(answer).encode()).hexdigest()[:12]
print(json.dumps({"times": times, "cpu": cpu, "peak_kib": peak, "hash": digest, "n": len(answer)}))
"""


def run_case(pythonpath, path, query, repeat, cpu, fmt="json"):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    cmd = [sys.executable, "-c", CHILD, path + (".csv" if fmt == "csv" else ""), query, str(repeat), fmt]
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
    ap.add_argument("--same-as", help="the build whose answers the others must give (default: the first)")
    ap.add_argument("--keep", help="reuse or keep the generated file here")
    args = ap.parse_args()
    builds = [b.split("=", 1) for b in args.build]
    names = [n for n, _ in builds]
    reference = args.same_as or names[0]
    path = args.keep or os.path.join(tempfile.mkdtemp(), "stage_nodes.json")
    if not os.path.exists(path) or not os.path.exists(path + ".csv"):
        generate(path, args.rows)
    only = set(args.only.split(",")) if args.only else None
    print(f"{args.rows} records, {os.path.getsize(path) / 1e6:.1f} MB; "
          f"best/median of {args.repeat} runs, added peak least of {args.procs} processes; "
          f"'*' marks an answer that differs from {reference}'s")
    head = f"{'case':18}" + "".join(f" {n + ' ms':>16} {'cpu':>5} {n + ' MB':>9}" for n in names)
    print(head)
    for case, query, *fmt in CASES:
        fmt = fmt[0] if fmt else "json"
        if only and case not in only:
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
        line = f"{case:18}"
        for n in names:
            best, median, best_cpu, peak, digest = cells[n]
            mark = "*" if reference in cells and digest != cells[reference][4] else " "
            line += f" {best:7.0f}/{median:<7.0f}{mark} {best_cpu:5.0f} {peak:9.1f}"
        print(line, flush=True)
    if not args.keep:
        os.remove(path)
        os.remove(path + ".csv")


if __name__ == "__main__":
    sys.exit(main())
