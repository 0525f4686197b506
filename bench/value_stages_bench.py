"""Value stages against jq on one generated JSON file.

Uses the file and the harness of steps_bench.py (default 100 MB) and times,
in one run, a spread of list topics and an expression stage followed by a
default, next to the jq filters that print the same lines.

    PYTHONPATH=build/bench/python python3 bench/value_stages_bench.py [--mb 100] [--keep PATH]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import steps_bench  # noqa: E402

QUERIES = [
    # (vesko query, jq filter printing the same lines)
    ("/items/*::tags | ...", ".items[].tags[]"),
    ("/items/* | ::price | default(0)", ".items[] | .price // 0"),
]

if __name__ == "__main__":
    steps_bench.QUERIES = QUERIES
    steps_bench.main()
