"""The one timing rule of the side-by-side benchmarks: the best of a few runs."""

import time


def best_of(repeats, f):
    """The shortest of `repeats` runs of f, in seconds, and f's last result."""
    best = float("inf")
    out = None
    for _ in range(repeats):
        # The last run's result is let go before the clock starts: freeing it
        # is no part of the next run.
        out = None
        start = time.perf_counter()
        out = f()
        best = min(best, time.perf_counter() - start)
    return best, out
