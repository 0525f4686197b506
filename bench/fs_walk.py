#!/usr/bin/env python3
"""Opening a generated directory tree of N entries (default 1,000,000, with a
.gitignore in one directory in ten) as a document, side by side with Python's
os.walk sorting each directory's names and with `git ls-files --others
--exclude-standard` in the same tree made a repository. Each walker runs in
its own process, once; the figures are wall time and, for the document, the
growth of the process's peak RSS over the open, against the total bytes of
the paths it holds. Then the whole listing, start-up included, against
`fd -j1` (Debian's `fdfind`), which honours the same ignore files: both
print every path, in paired rounds (medians), and the paths must agree; and
vesko's listing in one warm process (the best of the rounds) beside them.
The listing is then repeated on other shapes of --shape-entries entries: one
flat directory of names sharing a long start, and a deep tree.

    PYTHONPATH=build/dev/python python3 bench/fs_walk.py [--entries 1000000] [--dir /tmp] [--keep] [--rounds 11]
        [--shapes flat,deep] [--shape-entries 50000]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

VESKO = r"""
import resource, sys, time
import _vesko
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.perf_counter()
doc = _vesko.open(sys.argv[1])
elapsed = time.perf_counter() - t
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
count = len(doc.nodes("//*")) + 1
print(count, elapsed, grown)
"""

OS_WALK = r"""
import os, sys, time
t = time.perf_counter()
count = 1
for dirpath, dirnames, filenames in os.walk(sys.argv[1]):
    dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
    count += len(dirnames) + len(sorted(f for f in filenames if not f.startswith(".")))
print(count, time.perf_counter() - t, 0)
"""

VESKO_LIST = r"""
import sys, _vesko
paths = _vesko.open(sys.argv[1]).nodes("//*")
sys.stdout.write("\n".join(paths) + "\n")
"""

# The same listing in one warm process: the best of argv[2] runs after one.
VESKO_LIST_IN_PROCESS = r"""
import sys, time, _vesko
def listing():
    return "\n".join(_vesko.open(sys.argv[1]).nodes("//*")) + "\n"
listing()
best = None
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    listing()
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print(best)
"""


def against_fd(root, rounds, shape="the tree"):
    """Median wall seconds of the two whole listings, run in turn, and
    vesko's listing in one warm process against fd's whole one."""
    fd = shutil.which("fdfind") or shutil.which("fd")
    if fd is None:
        print("fd is not installed (apt-get install fd-find): the listing comparison is skipped")
        return
    sides = {"vesko": [sys.executable, "-c", VESKO_LIST, root], "fd": [fd, "-j1", ".", root]}
    times = {name: [] for name in sides}
    listed = {}
    for _ in range(rounds):
        for name, argv in sides.items():
            t = time.perf_counter()
            out = subprocess.run(argv, capture_output=True, check=True, env=os.environ | {"GIT_CONFIG_NOSYSTEM": "1"})
            times[name].append(time.perf_counter() - t)
            listed[name] = out.stdout
    paths = {name: sorted(p.rstrip(b"/") for p in out.splitlines()) for name, out in listed.items()}
    same = "" if paths["vesko"] == paths["fd"] else "   (the listings differ)"
    v, f = statistics.median(times["vesko"]), statistics.median(times["fd"])
    print(f"{shape}: whole listing, {rounds} paired rounds: vesko {v * 1000:.1f} ms, fd -j1 {f * 1000:.1f} ms "
          f"({len(paths['fd'])} paths; vesko/fd {v / f:.2f}x, goal <= 1.0x){same}")
    inner = float(subprocess.run([sys.executable, "-c", VESKO_LIST_IN_PROCESS, root, str(rounds)], capture_output=True,
                                 text=True, check=True).stdout)
    print(f"{shape}: vesko's listing in one process {inner * 1000:.1f} ms, against fd's whole process "
          f"{inner / f:.2f}x (goal <= 1.0x)")


def generate(root, entries):
    """Directories of 100 entries: top directories, each with subdirectories of
    files. One directory in ten has a .gitignore that drops its *.tmp files.
    Gives the number of entries a walk that honours the ignore files keeps and
    the total bytes of their paths."""
    os.makedirs(root)
    per_dir = 100
    top = max(1, -(-entries // (1 + (per_dir - 1) * per_dir)))
    kept, path_bytes, made = 1, len(root), 0
    for i in range(top):
        d = os.path.join(root, f"d{i:03d}")
        os.mkdir(d)
        kept += 1
        path_bytes += len(d)
        made += 1
        for j in range(per_dir - 1):
            if made >= entries:
                break
            sub = os.path.join(d, f"s{j:02d}")
            os.mkdir(sub)
            kept += 1
            path_bytes += len(sub)
            made += 1
            ignoring = (i * per_dir + j) % 10 == 0
            if ignoring:
                with open(os.path.join(sub, ".gitignore"), "w") as f:
                    f.write("# scratch files\n*.tmp\n!keep.tmp\nbuild/\n")
            for k in range(per_dir - 1):
                if made >= entries:
                    break
                name = f"f{k:02d}.tmp" if k % 4 == 0 else f"f{k:02d}.txt"
                p = os.path.join(sub, name)
                open(p, "w").close()
                made += 1
                if not (ignoring and name.endswith(".tmp")):
                    kept += 1
                    path_bytes += len(p)
    return kept, path_bytes, made


def flat(root, entries):
    """One directory of `entries` files whose names share a long start."""
    os.makedirs(root)
    for i in range(entries):
        open(os.path.join(root, f"file{i:07d}.txt"), "w").close()


def deep(root, entries, fan=3, files=2):
    """A tree as deep as `entries` allows, each directory with `files` files
    and `fan` subdirectories."""
    os.makedirs(root)
    made, frontier = 0, [root]
    while made < entries:
        below = []
        for d in frontier:
            for k in range(files + fan):
                if made >= entries:
                    break
                p = os.path.join(d, f"leaf{k}.dat" if k < files else f"dir{k - files}")
                if k < files:
                    open(p, "w").close()
                else:
                    os.mkdir(p)
                    below.append(p)
                made += 1
        frontier = below


def run(code, root):
    out = subprocess.run([sys.executable, "-c", code, root], capture_output=True, text=True, check=True,
                         env=os.environ | {"GIT_CONFIG_NOSYSTEM": "1"})
    count, elapsed, grown = out.stdout.split()
    return int(count), float(elapsed), int(grown)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--entries", type=int, default=1_000_000)
    ap.add_argument("--dir", default=tempfile.gettempdir())
    ap.add_argument("--keep", action="store_true", help="leave the generated tree in place")
    ap.add_argument("--rounds", type=int, default=11, help="paired rounds of the listing against fd")
    ap.add_argument("--shapes", default="flat,deep", help="other trees listed against fd: flat, deep")
    ap.add_argument("--shape-entries", type=int, default=50_000, help="the entries of each of those trees")
    args = ap.parse_args()
    root = os.path.join(args.dir, f"vesko-fs-bench-{args.entries}")
    if os.path.exists(root):
        shutil.rmtree(root)
    t = time.perf_counter()
    kept, path_bytes, made = generate(root, args.entries)
    subprocess.run(["git", "init", "-q", root], check=True)
    print(f"tree: {made} entries made ({kept} kept by the ignore files), {path_bytes / 1e6:.1f} MB of paths, "
          f"generated in {time.perf_counter() - t:.1f} s")
    # One warm-up listing so that every walker meets the same cached tree.
    run(OS_WALK, root)

    count, vesko_s, grown_kb = run(VESKO, root)
    print(f"vesko open(tree):        {vesko_s:7.2f} s  {count} nodes  peak RSS growth {grown_kb / 1024:.1f} MiB "
          f"({grown_kb * 1024 / path_bytes:.2f}x the path bytes)")
    walked, walk_s, _ = run(OS_WALK, root)
    print(f"python os.walk, sorted:  {walk_s:7.2f} s  {walked} entries  (vesko/os.walk {vesko_s / walk_s:.2f}x)")
    t = time.perf_counter()
    listed = subprocess.run(["git", "-C", root, "ls-files", "--others", "--exclude-standard", "-z"],
                            capture_output=True, check=True, env=os.environ | {"GIT_CONFIG_NOSYSTEM": "1"}).stdout
    git_s = time.perf_counter() - t
    print(f"git ls-files --others:   {git_s:7.2f} s  {listed.count(0)} files  (vesko/git {vesko_s / git_s:.2f}x)")
    against_fd(root, args.rounds)
    if not args.keep:
        shutil.rmtree(root)
    for shape in filter(None, args.shapes.split(",")):
        other = os.path.join(args.dir, f"vesko-fs-bench-{shape}-{args.shape_entries}")
        if os.path.exists(other):
            shutil.rmtree(other)
        {"flat": flat, "deep": deep}[shape](other, args.shape_entries)
        against_fd(other, args.rounds, f"{shape}, {args.shape_entries} entries")
        if not args.keep:
            shutil.rmtree(other)


if __name__ == "__main__":
    main()
