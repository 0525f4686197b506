"""One thousand capsae through `| sh("cat")` against a Python loop of
subprocess.run(["sh", "-c", "cat"], input=...), in one run.

The module never grants the shell to a query from Python, so the engine's
side is the Google Benchmark binary bench_shell_stage_bench (the same query
over 1,000 texts, with the shell granted through the run options); this
script runs it and the Python loop and prints both with their ratio. Each
side keeps its best of --repeat runs.

    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKO_BENCH=ON \
        -DVESKO_BUILD_TESTS=OFF -DVESKO_PYTHON=OFF
    cmake --build build/bench --target bench_shell_stage_bench
    python3 bench/shell_bench.py [--bin build/bench/vesko/bench_shell_stage_bench]
"""

import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from timing import best_of  # noqa: E402

CAPSAE = 1000


def python_loop():
    out = []
    for i in range(CAPSAE):
        done = subprocess.run(["sh", "-c", "cat"], input=("line %d\n" % i).encode(), stdout=subprocess.PIPE)
        out.append(done.stdout.decode().removesuffix("\n"))
    return out


def engine(binary, repeats):
    done = subprocess.run(
        [binary, "--benchmark_format=json", "--benchmark_repetitions=%d" % repeats],
        check=True,
        stdout=subprocess.PIPE,
    )
    runs = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs or any("error_occurred" in b and b["error_occurred"] for b in runs):
        raise SystemExit("the engine's benchmark reported an error: %r" % runs)
    # real_time is per iteration (one whole run of the query) in the unit given.
    scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}
    return min(b["real_time"] * scale[b["time_unit"]] for b in runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join("build", "bench", "vesko", "bench_shell_stage_bench"))
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    if not os.path.exists(args.bin):
        raise SystemExit("build %s first (see this script's docstring)" % args.bin)

    loop_s, lines = best_of(args.repeat, python_loop)
    assert lines[-1] == "line %d" % (CAPSAE - 1)
    engine_s = engine(args.bin, args.repeat)
    print("%-44s %9.1f ms" % ('vesko: 1,000 capsae | sh("cat")', engine_s * 1e3))
    print("%-44s %9.1f ms" % ("python: 1,000 x subprocess.run(sh -c cat)", loop_s * 1e3))
    print("%-44s %9.2fx" % ("vesko / python", engine_s / loop_s))


if __name__ == "__main__":
    main()
