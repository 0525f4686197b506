#!/usr/bin/env python3
"""The README's group form side by side with DuckDB (one thread), on CSV and JSON.

Generates a CSV of N rows (default 1,500,000: id, town, x, note; eight towns,
most of them beyond ASCII) and a JSON array of the same rows as objects, then
times in this one process, warm, the best of --repeat runs of each:

    vesko   load(path).values('/* @| group(::town) | %(t = $.town; n = ($_ @| count))')
    DuckDB  SELECT town, count(*) FROM read_csv(path) GROUP BY town   (threads=1)

and the same with a sum (`s = (::x @| sum)` against `sum(x)`), the bare
`group(::town) | count`, a count written over a field (`(::note @| count)`),
the README's computed key (`group(cheap = ::x < 50000)` with a sum), and
distinct counts (`::town @| unique @| count`). Every vesko timing
includes loading the file, every DuckDB one reading it. The answers are
compared group by group before any figure is printed. Run it pinned to one
core, so both sides share that core's conditions in the same run:

    PYTHONPATH=build/dev/python taskset -c 3 python3 bench/group_records_bench.py [--rows 1500000] [--repeat 5]
"""
import argparse
import json
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _vesko  # noqa: E402
import duckdb  # noqa: E402

from timing import best_of  # noqa: E402

TOWNS = ["Αθήνα", "Москва", "北京", "서울", "São Paulo", "Kraków", "Zürich", "Oslo"]

WORK = [
    ("group count", "/* @| group(::town) | %(t = $.town; n = ($_ @| count))",
     "SELECT town, count(*) FROM {src} GROUP BY town"),
    ("group sum", "/* @| group(::town) | %(t = $.town; s = (::x @| sum))",
     "SELECT town, sum(x) FROM {src} GROUP BY town"),
    ("group count and sum", "/* @| group(::town) | %(t = $.town; n = ($_ @| count); s = (::x @| sum))",
     "SELECT town, count(*), sum(x) FROM {src} GROUP BY town"),
    ("bare group | count", "/* @| group(::town) | count", "SELECT count(*) FROM {src} GROUP BY town"),
    ("group count of a field", "/* @| group(::town) | %(t = $.town; n = (::note @| count))",
     "SELECT town, count(*) FROM {src} GROUP BY town"),
    ("computed key and sum", "/* @| group(cheap = ::x < 50000) | %(cheap = $.cheap; total = (::x @| sum))",
     "SELECT x < 50000, sum(x) FROM {src} GROUP BY 1"),
    ("distinct towns", "/*::town @| unique @| count", "SELECT count(DISTINCT town) FROM {src}"),
    ("distinct notes", "/*::note @| unique @| count", "SELECT count(DISTINCT note) FROM {src}"),
]


def generate(csv_path, json_path, rows, seed=186):
    rng = random.Random(seed)
    with open(csv_path, "w", encoding="utf-8") as c, open(json_path, "w", encoding="utf-8") as j:
        c.write("id,town,x,note\n")
        j.write("[")
        for i in range(rows):
            town = TOWNS[rng.randrange(len(TOWNS))]
            x = rng.randrange(100000)
            note = "n%d" % rng.randrange(1000)
            c.write("%d,%s,%d,%s\n" % (i, town, x, note))
            j.write(("," if i else "") + json.dumps({"id": i, "town": town, "x": x, "note": note}, ensure_ascii=False))
            if i % 100000 == 0:
                j.write("\n")
        j.write("]\n")


def as_groups(rows):
    # {town: (the rest of the row)} from vesko's records or DuckDB's tuples.
    out = {}
    for r in rows:
        if isinstance(r, dict):
            vals = list(r.values())
        elif isinstance(r, (tuple, list)):
            vals = list(r)
        else:
            vals = [r]
        out[str(vals[0])] = tuple(int(v) for v in vals[1:])
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_500_000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--only", default="csv,json")
    ap.add_argument("--dir", default=None)
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(dir=args.dir)
    csv_path = os.path.join(tmp, "rows.csv")
    json_path = os.path.join(tmp, "rows.json")
    generate(csv_path, json_path, args.rows)
    con = duckdb.connect()
    con.execute("SET enable_progress_bar = false")
    con.execute("SET threads = 1")
    print("rows %d, CPU affinity %s, best of %d, both sides in this process" %
          (args.rows, sorted(os.sched_getaffinity(0)), args.repeat))
    for fmt, path in (("csv", csv_path), ("json", json_path)):
        if fmt not in args.only.split(","):
            continue
        src = ("read_csv('%s')" if fmt == "csv" else "read_json('%s', format='array')") % path
        print("%s: %.0f MB" % (fmt, os.path.getsize(path) / 1e6))
        for label, query, sql in WORK:
            run_v = lambda: _vesko.load(path, fmt).values(query)  # noqa: E731
            run_d = lambda: con.sql(sql.format(src=src)).fetchall()  # noqa: E731
            run_v()
            run_d()
            vt, vout = best_of(args.repeat, run_v)
            dt, dout = best_of(args.repeat, run_d)
            if label.startswith("bare"):
                same = sorted(vout) == sorted(r[0] for r in dout)
            else:
                same = as_groups(vout) == as_groups(dout)
            print("  %-22s vesko %7.3fs  duckdb %7.3fs  vesko/duckdb %5.2f%s" %
                  (label, vt, dt, vt / dt, "" if same else "   ANSWERS DIFFER"))
            if not same:
                print("    vesko ", vout[:8])
                print("    duckdb", dout[:8])
    for p in (csv_path, json_path):
        os.unlink(p)
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
