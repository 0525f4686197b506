#!/usr/bin/env python3
"""Building the JSON document from a 100 MB file, against two references.

Generates a JSON file (nested objects and arrays, numbers, strings with
escapes and non-ASCII text), then runs, each as a whole process from file to
document, several times: our loader (full and compact layouts), simdjson's DOM
parse (a small reference program compiled here against Debian's libsimdjson),
and Python's json.loads. Prints wall time (median) and peak resident memory.

    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKO_BENCH=ON \
          -DVESKO_BUILD_TESTS=OFF -DVESKO_PYTHON=OFF
    cmake --build build/bench --target bench_json_load
    python3 lib/vesko-json/bench/json_bench.py [--size-mb 100] [--runs 3]
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))

WORDS = ["alpha", "beta", "gamma", "delta", "omega", "rust", "leaf", "stone", "river", "cloud",
         "Zürich", "Ñandú", "東京", "Москва", "Αθήνα", "café", "naïve", "😀", "ƒ", "señor"]
CITIES = ["Zürich", "São Paulo", "Kraków", "東京", "Москва", "Reykjavík", "Αθήνα", "Montréal", "Berlin"]


def sentence(rng, n):
    parts = []
    for _ in range(n):
        w = rng.choice(WORDS)
        r = rng.random()
        if r < 0.08:
            w = '"' + w + '"'
        elif r < 0.12:
            w = w + "\n"
        elif r < 0.15:
            w = w + "\t\\"
        parts.append(w)
    return " ".join(parts)


def record(rng, i):
    return {
        "id": i,
        "uuid": "%032x" % rng.getrandbits(128),
        "name": sentence(rng, 2),
        "email": "user%d@example.com" % i,
        "active": rng.random() < 0.5,
        "score": round(rng.uniform(-1000, 1000), rng.randint(0, 6)),
        "balance": rng.randint(-2**40, 2**62),
        "ratio": rng.random() * 10 ** rng.randint(-20, 20),
        "tags": [rng.choice(WORDS) for _ in range(rng.randint(0, 6))],
        "address": {
            "street": "%d %s St." % (rng.randint(1, 9999), rng.choice(WORDS)),
            "city": rng.choice(CITIES),
            "zip": "%05d" % rng.randint(0, 99999),
            "geo": [round(rng.uniform(-90, 90), 6), round(rng.uniform(-180, 180), 6)],
        },
        "history": [
            {"ts": 1700000000 + rng.randint(0, 10**7), "event": rng.choice(WORDS), "ok": rng.random() < 0.9,
             "note": sentence(rng, rng.randint(1, 8)) if rng.random() < 0.5 else None}
            for _ in range(rng.randint(1, 4))
        ],
        "bio": sentence(rng, rng.randint(5, 20)),
        "matrix": [[rng.randint(0, 99) for _ in range(3)] for _ in range(2)],
        "empty": {} if i % 7 else [],
    }


def generate(path, size_mb):
    rng = random.Random(20261216)
    target = size_mb * 1024 * 1024
    written = 0
    with open(path, "w", encoding="utf-8") as f:
        head = '{"generated": "vesko json benchmark", "version": 1, "records": [\n'
        f.write(head)
        written += len(head.encode())
        i = 0
        while written < target:
            # Every fifth record escapes its non-ASCII text as \\u sequences.
            text = json.dumps(record(rng, i), ensure_ascii=(i % 5 == 0))
            chunk = (",\n" if i else "") + text
            f.write(chunk)
            written += len(chunk.encode())
            i += 1
        f.write("\n]}\n")
    return i


def run_measured(cmd):
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    out = p.stdout.read().decode().strip()
    err = p.stderr.read().decode(errors="replace")
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), err))
    return wall, usage.ru_maxrss * 1024, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size-mb", type=int, default=100)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--loader", default=os.path.join(ROOT, "build", "bench", "lib", "vesko-json", "bench_json_load"))
    ap.add_argument("--workdir", default=None)
    args = ap.parse_args()
    if not os.path.exists(args.loader):
        sys.exit("build bench_json_load first (see this script's docstring): " + args.loader)

    work = args.workdir or tempfile.mkdtemp(prefix="vesko-json-bench-")
    os.makedirs(work, exist_ok=True)
    data = os.path.join(work, "data.json")
    t0 = time.perf_counter()
    n = generate(data, args.size_mb)
    size = os.path.getsize(data)
    print("generated %s: %.1f MB, %d records (%.1f s)" % (data, size / 1e6, n, time.perf_counter() - t0))

    ref = os.path.join(work, "simdjson_load")
    subprocess.check_call(["g++", "-O3", "-std=c++17", "-o", ref, os.path.join(HERE, "tools", "simdjson_load.cpp"),
                           "-lsimdjson"])
    py = [sys.executable, "-c",
          "import json,sys,time\n"
          "t=open(sys.argv[1],encoding='utf-8').read()\n"
          "t0=time.perf_counter(); json.loads(t)\n"
          "print('loads_ms=%.1f' % ((time.perf_counter()-t0)*1000))", data]
    tools = [
        ("vesko full", [args.loader, data]),
        ("vesko compact", [args.loader, data, "--compact"]),
        ("simdjson dom", [ref, data]),
        ("python json.loads", py),
    ]
    results = {}
    for name, cmd in tools:
        walls, rss, outs = [], [], []
        for _ in range(args.runs):
            w, r, o = run_measured(cmd)
            walls.append(w)
            rss.append(r)
            outs.append(o)
        results[name] = (statistics.median(walls), max(rss), outs[-1])

    print("\n%-18s %9s %12s %9s  %s" % ("", "time s", "peak RSS MB", "RSS/file", "own report"))
    for name, (w, r, o) in results.items():
        print("%-18s %9.3f %12.1f %9.2f  %s" % (name, w, r / 1e6, r / size, o))
    full = results["vesko full"][0]
    print("\nvesko full vs simdjson: %.2fx the time; vs json.loads: %.2fx faster" %
          (full / results["simdjson dom"][0], results["python json.loads"][0] / full))
    if not args.workdir:
        os.remove(data)
        os.remove(ref)
        os.rmdir(work)


if __name__ == "__main__":
    main()
