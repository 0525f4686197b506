"""Pipeline stages against jq on one generated JSON file.

Uses the file and the harness of steps_bench.py (default 100 MB) and times,
in one run, the positional selection over a value stream and a navigation
stage from every row next to the jq filters that print the same lines.

    PYTHONPATH=build/bench/python python3 bench/pipeline_bench.py [--mb 100] [--keep PATH]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import steps_bench  # noqa: E402

QUERIES = [
    # (vesko query, jq filter printing the same lines)
    ("/items/*::price @| [1000..200000]", ".items[999:200000][] | .price"),
    ("/items/* | /price::", ".items[] | .price"),
]

if __name__ == "__main__":
    steps_bench.QUERIES = QUERIES
    steps_bench.main()
