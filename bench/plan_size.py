"""Plan text size and time against query size, 1 KB to 100 KB of query.

The plan of a long path must grow in proportion to the query: each step
writes one bounded record and the source is not asked again past a step
that reaches nothing. Prints one line per size: query bytes, plan bytes,
their ratio and the seconds `Document.plan` took.

Run: PYTHONPATH=build/dev/python python3 bench/plan_size.py
"""

import time

import _vesko


def main():
    doc = _vesko.loads('{"a": {"a": {"a": 1}}}', "json")
    for kib in (1, 10, 100):
        query = "/a" * (kib * 512)
        start = time.perf_counter()
        plan = doc.plan(query)
        seconds = time.perf_counter() - start
        print(f"query {len(query):>7} B  plan {len(plan):>10} B  ratio {len(plan) / len(query):7.1f}  {seconds:.3f} s")


if __name__ == "__main__":
    main()
