"""Time functions per capsa, end to end from JSON text: 1M generated instants
written under strftime("%a %d %b %Y %H:%M"), read under
strptime("%Y-%m-%d %H:%M:%S") and numbered by isoweek, each timed beside
json.loads followed by the matching Python code (datetime.fromisoformat and
strftime, datetime.strptime, date.isocalendar).

    PYTHONPATH=build/dev/python python3 bench/time_functions_bench.py [--n 1000000]
"""

import argparse
import datetime
import json
import random

import _vesko

from timing import best_of

EPOCH = datetime.datetime(1970, 1, 1)


def instants(n, seed=7):
    rng = random.Random(seed)
    low = int((datetime.datetime(1900, 1, 1) - EPOCH).total_seconds())
    high = int((datetime.datetime(2100, 1, 1) - EPOCH).total_seconds())
    return [EPOCH + datetime.timedelta(seconds=rng.randint(low, high)) for _ in range(n)]


def isoweek(t):
    year, week, _ = datetime.date.fromisoformat(t[:10]).isocalendar()
    return f"{year:04d}-W{week:02d}"


# (data, stage, the Python reference over the parsed texts, target ratio)
CASES = [
    ("iso", 'strftime("%a %d %b %Y %H:%M")',
     lambda ts: [datetime.datetime.fromisoformat(t).strftime("%a %d %b %Y %H:%M") for t in ts], 0.5),
    ("plain", 'strptime("%Y-%m-%d %H:%M:%S")',
     lambda ts: [datetime.datetime.strptime(t, "%Y-%m-%d %H:%M:%S") for t in ts], 0.2),
    ("iso", "isoweek", lambda ts: [isoweek(t) for t in ts], 0.5),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    points = instants(args.n)
    data = {
        "iso": json.dumps([p.isoformat() for p in points]),
        "plain": json.dumps([p.strftime("%Y-%m-%d %H:%M:%S") for p in points]),
    }
    print(f"{args.n} instants per case; best of {args.repeats}")
    for kind, stage, reference, target in CASES:
        text = data[kind]
        ours, got = best_of(args.repeats, lambda: _vesko.run(f"/*:: | {stage}", text, "json"))
        python, want = best_of(args.repeats, lambda: reference(json.loads(text)))
        assert len(got) == len(want), stage
        ratio = ours / python
        mark = "ok" if ratio <= target else f"above {target}"
        print(f"| {stage:32} vesko {ours:6.3f} s   json.loads + Python {python:6.3f} s   ratio {ratio:5.2f} ({mark})")


if __name__ == "__main__":
    main()
