#!/usr/bin/env python3
"""CSV load and count at 1×, 4× and 16× the rows, beside DuckDB (one thread).

The rows are those of peers.py's `csv-wide-quoted` file (names, cities and
notes beyond ASCII, two quoted fields a row, doubled quotes, a line break in
one note in fifty), N, 4N and 16N of them (default N = 75,000). Each size is
timed in this one process, warm, the best of --repeat runs:

    vesko   load(path, "csv").values("/* @| count")
    DuckDB  SELECT count(*) FROM read_csv(path)      (threads=1)

and the answers compared. A linear reader takes 4× the time for 4× the rows;
the growth of each step is printed beside DuckDB's. Pin it to one core:

    PYTHONPATH=build/dev/python taskset -c 3 python3 bench/csv_growth_bench.py [--rows 75000] [--repeat 5]
"""
import argparse
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _vesko  # noqa: E402
import duckdb  # noqa: E402

from peers import WIDE_CITIES, WIDE_NAMES, WIDE_NOTES  # noqa: E402
from timing import best_of  # noqa: E402


def generate(path, rows, seed=5):
    rng = random.Random(seed)
    with open(path, "w", encoding="utf-8") as out:
        out.write("id,name,qty,price,city,note\n")
        for i in range(rows):
            name = '"%s %d, ""x"""' % (rng.choice(WIDE_NAMES), i % 1000)
            note = rng.choice(WIDE_NOTES)
            note = '"%s\nline 2"' % note if rng.random() < 0.02 else '"%s"' % note
            out.write("%d,%s,%d,%.2f,%s,%s\n" % (i, name, rng.randrange(100), rng.random() * 1000,
                                                  rng.choice(WIDE_CITIES), note))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=75_000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--query", default="/* @| count")
    args = ap.parse_args()
    con = duckdb.connect()
    con.execute("SET enable_progress_bar = false")
    con.execute("SET threads = 1")
    tmp = tempfile.mkdtemp()
    print("CPU affinity %s, best of %d, both sides in this process" % (sorted(os.sched_getaffinity(0)), args.repeat))
    last = None
    for scale in (1, 4, 16):
        rows = args.rows * scale
        path = os.path.join(tmp, "rows%d.csv" % scale)
        generate(path, rows)
        run_v = lambda: _vesko.load(path, "csv").values(args.query)  # noqa: E731
        run_d = lambda: con.sql("SELECT count(*) FROM read_csv('%s')" % path).fetchall()  # noqa: E731
        run_v()
        run_d()
        vt, vout = best_of(args.repeat, run_v)
        dt, dout = best_of(args.repeat, run_d)
        same = vout == [dout[0][0]]
        growth = "" if last is None else "   growth vesko ×%.2f, duckdb ×%.2f" % (vt / last[0], dt / last[1])
        print("%9d rows %6.1f MB  vesko %7.3fs  duckdb %7.3fs  vesko/duckdb %5.2f%s%s" %
              (rows, os.path.getsize(path) / 1e6, vt, dt, vt / dt, growth, "" if same else "  ANSWERS DIFFER"))
        last = (vt, dt)
        os.unlink(path)
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
