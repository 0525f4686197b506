"""The one timing rule of the side-by-side benchmarks: the best of a few runs;
and another build's module, to time beside the one on the path."""

import glob
import importlib.util
import os
import sys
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


def load_build(directory):
    """Another build's module, loaded beside the one on the path."""
    found = sorted(glob.glob(os.path.join(directory, "_vesko.*so")))
    if not found:
        sys.exit(f"no _vesko module in {directory}")
    spec = importlib.util.spec_from_file_location("_vesko", found[0])
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def interleaved(runners, runs):
    """Each runner's best time and last result, the runners taking turns
    within each run, so that a loaded machine weighs on every side alike."""
    least = [float("inf")] * len(runners)
    outs = [None] * len(runners)
    for _ in range(runs):
        for i, run in enumerate(runners):
            outs[i] = None
            start = time.perf_counter()
            outs[i] = run()
            least[i] = min(least[i], time.perf_counter() - start)
    return least, outs
