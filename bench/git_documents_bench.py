#!/usr/bin/env python3
"""Git repositories as documents against git itself and pygit2, whole
processes, one run each (the listing in paired rounds, medians, with
--rounds).

Builds (once, with `git fast-import`) a repository of 100,000 commits over
10,000 small files in 100 folders: the first commit adds every file, each
later one changes one file. Then:

1. `/commits/* @| count` through `open("git:...")` beside
   `git log --all --format=%H%x00%an%x00%s` itself (target: at most 1.5x).
   The walk is one `rev-list` whose records fill the commit cache. Then the
   authors' dates as Python datetimes (`/commits/*::date`) beside the same
   walk's authors (`::author`), in the same paired rounds: what making
   instants adds.
2. Every blob of HEAD's tree read as text (`/HEAD//*<blob>::`) beside pygit2
   reading and decoding the same blobs (target: at most 2x). The blobs go
   through the long-lived `cat-file --batch` child, one request line each.

    PYTHONPATH=build/dev/python python3 bench/git_documents_bench.py [--commits 100000]
        [--files 10000] [--dir /tmp/vesko-bench] [--rounds 1]
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import peers  # noqa: E402

PY = sys.executable

VESKO_COUNT = """
import sys, _vesko
doc = _vesko.open("git:" + sys.argv[1])
print(doc.value("/commits/* @| count"))
"""

VESKO_VALUES = """
import sys, _vesko
doc = _vesko.open("git:" + sys.argv[1])
print(len(doc.values(sys.argv[2])))
"""

VESKO_BLOBS = """
import sys, _vesko
doc = _vesko.open("git:" + sys.argv[1])
texts = doc.values("/HEAD//*<blob>::")
print(len(texts), sum(len(t) for t in texts))
"""

PYGIT2_BLOBS = """
import sys, pygit2
repo = pygit2.Repository(sys.argv[1])
texts = []
stack = [repo.head.peel(pygit2.Commit).tree]
while stack:
    tree = stack.pop()
    for entry in tree:
        obj = repo.get(entry.id)
        if isinstance(obj, pygit2.Tree):
            stack.append(obj)
        elif isinstance(obj, pygit2.Blob):
            texts.append(obj.data.decode("utf-8"))
print(len(texts), sum(len(t) for t in texts))
"""


def build(path, commits, files):
    """A fast-import stream written straight into git: fixed names and dates."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env["GIT_CONFIG_NOSYSTEM"] = "1"
    subprocess.run(["git", "init", "-q", "-b", "main", path], check=True, env=env)
    proc = subprocess.Popen(["git", "-C", path, "fast-import", "--quiet"], stdin=subprocess.PIPE, env=env)
    out = proc.stdin
    folders = max(1, files // 100)

    def name(i):
        return "d%02d/f%04d.txt" % (i % folders, i)

    t0 = 1_700_000_000
    for c in range(commits):
        message = ("commit %d\n\nChanges file %d.\n" % (c, c % files)).encode()
        head = "commit refs/heads/main\nauthor Ann <ann@example.org> %d +0100\ncommitter Cid <cid@example.org> %d +0000\n" % (
            t0 + c * 60, t0 + c * 60)
        out.write(head.encode())
        out.write(b"data %d\n%s" % (len(message), message))
        if c == 0:
            for i in range(files):
                body = ("file %d\nline two\n" % i).encode()
                out.write(b"M 100644 inline %s\ndata %d\n%s\n" % (name(i).encode(), len(body), body))
        else:
            i = c % files
            body = ("file %d changed in %d\nline two\n" % (i, c)).encode()
            out.write(b"M 100644 inline %s\ndata %d\n%s\n" % (name(i).encode(), len(body), body))
        out.write(b"\n")
    out.write(b"reset refs/tags/v1\nfrom refs/heads/main\n\n")
    out.close()
    if proc.wait() != 0:
        raise RuntimeError("git fast-import failed")
    subprocess.run(["git", "-C", path, "checkout", "-q", "main"], check=True, env=env)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--commits", type=int, default=100_000)
    ap.add_argument("--files", type=int, default=10_000)
    ap.add_argument("--dir", default="/tmp/vesko-bench")
    ap.add_argument("--rounds", type=int, default=1, help="paired rounds of the listing (the median is shown)")
    args = ap.parse_args()
    repo = os.path.join(args.dir, "git-%d-%d" % (args.commits, args.files))
    if not os.path.exists(os.path.join(repo, ".git")):
        shutil.rmtree(repo, ignore_errors=True)
        os.makedirs(args.dir, exist_ok=True)
        build(repo, args.commits, args.files)

    git = shutil.which("git")
    # Paired rounds, medians: on a loaded machine both sides meet the same load.
    rounds = {"vesko": [], "git": []}
    for _ in range(args.rounds):
        rounds["vesko"].append(peers.whole_process([PY, "-c", VESKO_COUNT, repo]))
        rounds["git"].append(peers.whole_process([git, "-C", repo, "log", "--all", "--format=%H%x00%an%x00%s"]))
    (vt, vp, vout), (gt, gp, gout) = (sorted(rounds[side], key=lambda r: r[0])[len(rounds[side]) // 2]
                                      for side in ("vesko", "git"))
    print("%-44s %8.2fs %8.0f MB   %s" % ("vesko /commits/* @| count", vt, vp / 1e6, vout.decode().strip()))
    print("%-44s %8.2fs %8.0f MB   %d lines" % ("git log --all --format=%H%x00%an%x00%s", gt, gp / 1e6,
                                                 gout.count(b"\n")))
    print("%-44s %8.3fx  (target <= 1.5x)" % ("vesko / git log", vt / gt))
    sys.stdout.flush()
    pairs = {"::date": [], "::author": []}
    for _ in range(args.rounds):
        for prop in pairs:
            pairs[prop].append(peers.whole_process([PY, "-c", VESKO_VALUES, repo, "/commits/*" + prop]))
    dt, at = (sorted(r[0] for r in pairs[prop])[len(pairs[prop]) // 2] for prop in ("::date", "::author"))
    print("%-44s %8.2fs" % ("vesko /commits/*::date", dt))
    print("%-44s %8.2fs" % ("vesko /commits/*::author", at))
    print("%-44s %8.3fx" % ("dates / authors", dt / at))
    sys.stdout.flush()

    bt, bp, bout = peers.whole_process([PY, "-c", VESKO_BLOBS, repo])
    try:
        import pygit2  # noqa: F401
    except ImportError:
        print("pygit2 is not installed: the blob comparison is skipped")
        return
    pt, pp, pout = peers.whole_process([PY, "-c", PYGIT2_BLOBS, repo])
    same = "" if bout == pout else "   (answers differ: %s vs %s)" % (bout.decode().strip(), pout.decode().strip())
    print("%-44s %8.2fs %8.0f MB   %s" % ("vesko /HEAD//*<blob>::", bt, bp / 1e6, bout.decode().strip()))
    print("%-44s %8.2fs %8.0f MB   %s" % ("pygit2 every blob of HEAD, decoded", pt, pp / 1e6, pout.decode().strip()))
    print("%-44s %8.3fx  (target <= 2x)%s" % ("vesko / pygit2", bt / pt, same))


if __name__ == "__main__":
    main()
