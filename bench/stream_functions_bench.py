"""Whole-stream functions end to end against pandas, in one run.

On 1M numbers and on 1M short texts, each given as one JSON array, times
'@| sum', '@| median', '@| var', '@| unique', '@| frequencies' and
'@| sort' from the JSON text to Python values, next to pandas.read_json
followed by Series.sum / median / var / unique / value_counts /
sort_values. Reading is inside both timings. Prints the times and the
ratio vesko / pandas per case; a function this build refuses is listed with
its message instead.

    PYTHONPATH=build/dev/python python3 bench/stream_functions_bench.py [--n 1000000] [--repeat 3]
"""

import argparse
import io
import json
import random
import string

import pandas

import _vesko

from timing import best_of

CASES = [
    # (vesko command, pandas operation, which streams); count is the floor:
    # reading, the path and the stage with no work of its own.
    ("count", len, ("numbers", "texts")),
    ("sum", lambda s: s.sum(), ("numbers",)),
    ("median", lambda s: s.median(), ("numbers",)),
    ("var(sample)", lambda s: s.var(), ("numbers",)),
    ("unique", lambda s: s.unique(), ("numbers", "texts")),
    ("frequencies", lambda s: s.value_counts(), ("numbers", "texts")),
    ("sort", lambda s: s.sort_values(), ("numbers", "texts")),
]


def streams(n, seed=7):
    rng = random.Random(seed)
    numbers = [rng.randint(-10**6, 10**6) if rng.random() < 0.5 else round(rng.uniform(-1e6, 1e6), 3) for _ in range(n)]
    alphabet = string.ascii_lowercase
    texts = ["".join(rng.choice(alphabet) for _ in range(rng.randint(2, 5))) for _ in range(n)]
    return {"numbers": json.dumps(numbers), "texts": json.dumps(texts)}



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    data = streams(args.n)
    print(f"{'case':<28}{'vesko s':>10}{'pandas s':>10}{'ratio':>8}")
    for command, operation, kinds in CASES:
        for kind in kinds:
            text = data[kind]
            query = "/*:: @| " + command

            def vesko():
                return _vesko.loads(text, "json").values(query)

            def pandas_side():
                series = pandas.read_json(io.StringIO(text), typ="series")
                return operation(series)

            try:
                v = best_of(args.repeat, vesko)[0]
            except ValueError as refused:
                print(f"{command + ' ' + kind:<28}{'—':>10}  ({refused})")
                continue
            p = best_of(args.repeat, pandas_side)[0]
            print(f"{command + ' ' + kind:<28}{v:>10.3f}{p:>10.3f}{v / p:>8.2f}")


if __name__ == "__main__":
    main()
