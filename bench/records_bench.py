"""Record, push and filter stages against jq on one generated JSON file.

Uses the file and the harness of steps_bench.py (default 100 MB) and times,
in one run, record making per row next to the jq filter that prints the same
lines.

    PYTHONPATH=build/bench/python python3 bench/records_bench.py [--mb 100] [--keep PATH]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import steps_bench  # noqa: E402

QUERIES = [
    # (vesko query, jq filter printing the same lines)
    ("/items/* | %(t = ::name; p = ::price)", ".items[] | {t: .name, p: .price} | tojson"),
    ("/items/* | .r%(t = ::name; p = ::price)", ".items[] | {t: .name, p: .price} | tojson"),
    ("/items/* @| %(n = /name::)", "{n: .items[0].name} | tojson"),
    # a condition per capsa, and a nested query's count filed per capsa
    ("/items/* | [::price > 3] | ::id", ".items[] | select(.price > 3) | .id"),
    ("/items/* | .n(/tags/*)", ".items[] | (.tags | length)"),
]

if __name__ == "__main__":
    steps_bench.QUERIES = QUERIES
    steps_bench.main()
