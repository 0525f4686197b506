"""Ordering stages against jq on one generated JSON file.

Uses the file and the harness of steps_bench.py (default 100 MB) and times,
in one run, whole-stream sorts and keyed stages next to the jq filters that print the same
lines (texts sort as texts, numbers as numbers in both).

    PYTHONPATH=build/bench/python python3 bench/ordering_bench.py [--mb 100] [--keep PATH]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import steps_bench  # noqa: E402

QUERIES = [
    # (vesko query, jq filter printing the same lines)
    ("/items/*::price @| sort", ".items | map(.price) | sort | .[]"),
    ("/items/*::price @| unique", ".items | map(.price) | unique | .[]"),
    ("/items/*::price @| last(10)", ".items | map(.price) | .[-10:] | .[]"),
    # keyed stages: a stable sort by a key, and groups counted without members
    ("/items/* @| sort_by(::price) | ::id", ".items | sort_by(.price) | .[].id"),
    ("/items/* @| group(t = /tags/0::) | count", ".items | group_by(.tags[0]) | map(length) | .[]"),
]

if __name__ == "__main__":
    steps_bench.QUERIES = QUERIES
    steps_bench.main()
