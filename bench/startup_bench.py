"""What `import _vesko` costs a process: the median time and the resident
memory of `python -c "import _vesko"` beside `python -c pass`, whole
processes run in turn (paired rounds, medians), and the same through
`-X importtime` for the module alone.

    PYTHONPATH=build/dev/python .venv/bin/python bench/startup_bench.py [runs]

Goals: at most 10 ms and 8 MiB over the bare interpreter.
"""
import re
import statistics
import subprocess
import sys
import time

MEASURE = "import resource, sys; {body}; print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)"


def run_once(body):
    start = time.perf_counter()
    done = subprocess.run([sys.executable, "-c", MEASURE.format(body=body)], capture_output=True, text=True,
                          check=True)
    return time.perf_counter() - start, int(done.stdout.split()[-1])


def paired(bodies, runs):
    """Each body once per round, in turn, so that a loaded machine slows
    every side alike; the medians of time and peak per body."""
    seen = {body: ([], []) for body in bodies}
    for _ in range(runs):
        for body in bodies:
            t, kb = run_once(body)
            seen[body][0].append(t)
            seen[body][1].append(kb)
    return [(statistics.median(seen[b][0]), statistics.median(seen[b][1])) for b in bodies]


def module_import_us(runs):
    found = []
    for _ in range(runs):
        done = subprocess.run([sys.executable, "-X", "importtime", "-c", "import _vesko"], capture_output=True,
                              text=True, check=True)
        found.append(int(re.search(r"\|\s+(\d+) \| _vesko$", done.stderr, re.M).group(1)))
    return statistics.median(found)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 21
    (bare_t, bare_kb), (mod_t, mod_kb) = paired(["pass", "import _vesko"], runs)
    print(f"python -c pass:          {bare_t * 1000:6.1f} ms  {bare_kb / 1024:6.1f} MiB")
    print(f"python -c 'import _vesko': {mod_t * 1000:6.1f} ms  {mod_kb / 1024:6.1f} MiB")
    print(f"over the bare interpreter: {(mod_t - bare_t) * 1000:6.1f} ms  {(mod_kb - bare_kb) / 1024:6.1f} MiB"
          "  (goal 10 ms, 8 MiB)")
    print(f"the import itself (-X importtime): {module_import_us(runs) / 1000:6.1f} ms")


if __name__ == "__main__":
    main()
