"""Reshaping and table rendering against pandas on one JSON Lines file.

Generates N records (default 1,000,000) of
{"id", "k": row key, "c": column key, "v", "x", "y"} and times, in one run,
`@| pivot("k"; "c"; "v")`, `@| melt(id)`, `@| # | csv` and
`@| corr(::x; ::y)` next to pandas' read_json(lines=True) followed by
pivot, melt, to_csv and Series.corr. Every timing includes reading the
file; each side is run --repeat times and the best is kept.

    PYTHONPATH=build/bench/python python3 bench/tables_bench.py [--rows 1000000] [--keep PATH]
"""

import argparse
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _vesko  # noqa: E402
from timing import best_of  # noqa: E402

try:
    import pandas
except ImportError:  # pandas is optional: vesko is timed alone then
    pandas = None

COLUMNS = 10  # column keys per row key: the pivot has rows / COLUMNS rows
RECORD = "/* | %(id = ::id; k = ::k; c = ::c; v = ::v; x = ::x; y = ::y)"


def generate(path, rows):
    rng = random.Random(44)
    with open(path, "w", encoding="utf-8") as out:
        chunk = []
        for i in range(rows):
            x = rng.random() * 100
            chunk.append('{"id": %d, "k": "r%d", "c": "c%d", "v": %d, "x": %.4f, "y": %.4f}\n'
                         % (i, i // COLUMNS, i % COLUMNS, rng.randrange(1000), x, x * 0.5 + rng.random() * 10))
            if len(chunk) == 10000:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))


def vesko_case(query):
    def run(path):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        return _vesko.run(query, text, "jsonl")
    return run


def frame(path):
    return pandas.read_json(path, lines=True)


def pandas_pivot(path):
    return frame(path).pivot(index="k", columns="c", values="v")


def pandas_melt(path):
    return frame(path).melt(id_vars="id")


def pandas_csv(path):
    return frame(path).to_csv(index=False)


def pandas_corr(path):
    df = frame(path)
    return df["x"].corr(df["y"])


# (name, vesko query, pandas function, how many results each side gives)
CASES = [
    ("pivot", RECORD + ' @| pivot("k"; "c"; "v")', pandas_pivot, len, len),
    ("melt", RECORD + " @| melt(id)", pandas_melt, len, len),
    ("# | csv", RECORD + " @| # | csv", pandas_csv,
     lambda lines: lines[0].count("\n"), lambda text: text.count("\n") - 1),
    ("corr", "/* @| corr(::x; ::y)", pandas_corr,
     lambda lines: round(float(lines[0]), 9), lambda r: round(float(r), 9)),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--keep", help="reuse or keep the generated file here")
    args = ap.parse_args()
    path = args.keep or os.path.join(tempfile.mkdtemp(), "tables.jsonl")
    if not os.path.exists(path):
        generate(path, args.rows)
    print(f"{args.rows} records, {os.path.getsize(path) / 1e6:.1f} MB of JSON Lines; best of {args.repeat}")
    print(f"{'case':10} {'vesko s':>9} {'pandas s':>9} {'ratio':>6}")
    for name, query, theirs, our_size, their_size in CASES:
        ours, lines = best_of(args.repeat, lambda: vesko_case(query)(path))
        n = our_size(lines)
        if pandas is None:
            print(f"{name:10} {ours:9.3f} {'-':>9} {'-':>6}  ({n})")
            continue
        them, result = best_of(args.repeat, lambda: theirs(path))
        m = their_size(result)
        assert n == m, (name, n, m)
        print(f"{name:10} {ours:9.3f} {them:9.3f} {ours / them:6.2f}")
    if not args.keep:
        os.remove(path)


if __name__ == "__main__":
    sys.exit(main())
