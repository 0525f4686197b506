"""The text functions per capsa, end to end from JSON text: lower, casefold,
split, substr and title over a generated array of short texts, each timed
beside json.loads followed by the matching Python str operation.

    PYTHONPATH=build/dev/python python3 bench/text_functions_bench.py [--n 1000000]
"""

import argparse
import json
import random

import _vesko

from timing import best_of

WORDS = ["alpha", "Beta", "GAMMA", "delta", "Straße", "école", "Москва", "ёлка", "x", "42", "o'neil", "naïve"]


def generate(n, seed=7):
    rng = random.Random(seed)
    return json.dumps([",".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4))) for _ in range(n)],
                      ensure_ascii=False)


# (stage, the Python reference over the parsed texts)
CASES = [
    ("lower", lambda texts: [t.lower() for t in texts]),
    ("casefold", lambda texts: [t.casefold() for t in texts]),
    ('split(",")', lambda texts: [p for t in texts for p in t.split(",")]),
    ("substr(2..5)", lambda texts: [t[1:5] for t in texts]),
    ("title", lambda texts: [t.title() for t in texts]),
]



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    text = generate(args.n)
    print(f"{args.n} texts, {len(text.encode()) / 1e6:.1f} MB of JSON; best of {args.repeats}")
    for stage, reference in CASES:
        ours, got = best_of(args.repeats, lambda: _vesko.run(f"/*:: | {stage}", text, "json"))
        python, want = best_of(args.repeats, lambda: reference(json.loads(text)))
        assert len(got) == len(want), stage
        print(f"| {stage:14} vesko {ours:6.3f} s   json.loads + str {python:6.3f} s   ratio {ours / python:5.2f}")


if __name__ == "__main__":
    main()
