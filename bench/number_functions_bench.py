"""Number, digest, encoding and comparison functions per capsa, end to end
from JSON text: 1M numbers through round(2), log and sqrt, and 1M short
texts through sha256, base64, levenshtein("kitten") and wc, each timed beside
json.loads followed by the matching Python code (round, math, hashlib,
base64, a plain edit distance, str.split).

    PYTHONPATH=build/dev/python python3 bench/number_functions_bench.py [--n 1000000]
"""

import argparse
import base64
import hashlib
import json
import math
import random

import _vesko

from timing import best_of

WORDS = ["sitting", "kitten", "mitten", "Straße", "école", "Москва", "ёлка", "x", "42", "o'neil", "naïve"]


def numbers(n, seed=7):
    rng = random.Random(seed)
    return json.dumps([rng.uniform(0.001, 1e6) for _ in range(n)])


def texts(n, seed=7):
    rng = random.Random(seed)
    return json.dumps([" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3))) for _ in range(n)],
                      ensure_ascii=False)


def edit_distance(a, b):
    if len(a) < len(b):
        a, b = b, a
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        diagonal, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            above = row[j]
            row[j] = min(above + 1, row[j - 1] + 1, diagonal + (ca != cb))
            diagonal = above
    return row[-1]


# (data, stage, the Python reference over the parsed values, target ratio)
CASES = [
    ("numbers", "round(2)", lambda xs: [round(x, 2) for x in xs], 0.5),
    ("numbers", "log", lambda xs: [math.log(x) for x in xs], 0.5),
    ("numbers", "sqrt", lambda xs: [math.sqrt(x) for x in xs], 0.5),
    ("texts", "sha256", lambda ts: [hashlib.sha256(t.encode()).hexdigest() for t in ts], 0.5),
    ("texts", "base64", lambda ts: [base64.b64encode(t.encode()).decode() for t in ts], 0.5),
    ("texts", 'levenshtein("kitten")', lambda ts: [edit_distance(t, "kitten") for t in ts], 0.2),
    ("texts", "wc", lambda ts: [len(t.split()) for t in ts], 0.5),
]



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    data = {"numbers": numbers(args.n), "texts": texts(args.n)}
    print(f"{args.n} values per case; best of {args.repeats}")
    for kind, stage, reference, target in CASES:
        text = data[kind]
        ours, got = best_of(args.repeats, lambda: _vesko.loads(text, "json").values(f"/*:: | {stage}"))
        python, want = best_of(args.repeats, lambda: reference(json.loads(text)))
        assert len(got) == len(want), stage
        ratio = ours / python
        mark = "ok" if ratio <= target else f"above {target}"
        print(f"| {stage:22} vesko {ours:6.3f} s   json.loads + Python {python:6.3f} s   ratio {ratio:5.2f} ({mark})")


if __name__ == "__main__":
    main()
