"""What `import _vesko` costs a process: the median time and the resident
memory of `python -c "import _vesko"` beside `python -c pass`, whole
processes, and the same through `-X importtime` for the module alone.

    PYTHONPATH=build/dev/python .venv/bin/python bench/startup_bench.py [runs]

Goals: at most 10 ms and 8 MiB over the bare interpreter.
"""
import re
import statistics
import subprocess
import sys
import time

MEASURE = "import resource, sys; {body}; print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)"


def run(body, runs):
    times, peaks = [], []
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run([sys.executable, "-c", MEASURE.format(body=body)], capture_output=True, text=True,
                              check=True)
        times.append(time.perf_counter() - start)
        peaks.append(int(done.stdout.split()[-1]))
    return statistics.median(times), statistics.median(peaks)


def module_import_us(runs):
    found = []
    for _ in range(runs):
        done = subprocess.run([sys.executable, "-X", "importtime", "-c", "import _vesko"], capture_output=True,
                              text=True, check=True)
        found.append(int(re.search(r"\|\s+(\d+) \| _vesko$", done.stderr, re.M).group(1)))
    return statistics.median(found)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 21
    bare_t, bare_kb = run("pass", runs)
    mod_t, mod_kb = run("import _vesko", runs)
    print(f"python -c pass:          {bare_t * 1000:6.1f} ms  {bare_kb / 1024:6.1f} MiB")
    print(f"python -c 'import _vesko': {mod_t * 1000:6.1f} ms  {mod_kb / 1024:6.1f} MiB")
    print(f"over the bare interpreter: {(mod_t - bare_t) * 1000:6.1f} ms  {(mod_kb - bare_kb) / 1024:6.1f} MiB"
          "  (goal 10 ms, 8 MiB)")
    print(f"the import itself (-X importtime): {module_import_us(runs) / 1000:6.1f} ms")


if __name__ == "__main__":
    main()
