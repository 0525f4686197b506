"""What pricing a query costs: the static plan and the budget check against
the run they guard.

Uses the file of steps_bench.py (default 100 MB), parses it once into a
Document, then times (best of a few runs) `Document.values` of QUERY with a
budget and without one, and `Document.plan` of the same query alone. Pricing
should cost at most a few per cent of the run.

    PYTHONPATH=build/bench/python python3 bench/plan_bench.py [--mb 100] [--repeats 5] [--keep PATH]
"""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _vesko  # noqa: E402
import steps_bench  # noqa: E402
from timing import best_of  # noqa: E402

QUERY = "/items/*"
BUDGET = "nodes=10M"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--keep", help="write the generated JSON file here and keep it")
    args = ap.parse_args()
    path = args.keep or tempfile.mkstemp(suffix=".json")[1]
    try:
        if not (args.keep and os.path.exists(path)):
            steps_bench.generate(path, args.mb)
        doc = _vesko.load(path)
        print(f"file: {os.path.getsize(path) / 1e6:.1f} MB")
        plain, rows = best_of(args.repeats, lambda: doc.values(QUERY))
        priced, priced_rows = best_of(args.repeats, lambda: doc.values(QUERY, BUDGET))
        assert len(rows) == len(priced_rows)
        plan, text = best_of(args.repeats, lambda: doc.plan(QUERY))
        plan_capped, _ = best_of(args.repeats, lambda: doc.plan(QUERY, BUDGET))
        print(f"{'call':40} {'ms':>10}")
        print(f"{'values(' + QUERY + ')':40} {plain * 1e3:10.3f}   ({len(rows)} results)")
        print(f"{'values(' + QUERY + ', ' + BUDGET + ')':40} {priced * 1e3:10.3f}")
        print(f"{'plan(' + QUERY + ')':40} {plan * 1e3:10.3f}")
        print(f"{'plan(' + QUERY + ', ' + BUDGET + ')':40} {plan_capped * 1e3:10.3f}")
        print(f"pricing: {100 * (priced - plain) / plain:+.2f}% of the run; the plan alone {100 * plan / plain:.3f}%")
    finally:
        if not args.keep:
            os.unlink(path)


if __name__ == "__main__":
    main()
