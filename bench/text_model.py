#!/usr/bin/env python3
"""A flat plain text of paragraphs (default 100 MB) opened as a text document
and counted, `open(t).values("//paragraph @| count")`, side by side with
mistune 3.4 parsing the same text to its syntax tree
(`mistune.create_markdown(renderer=None)`). Each runs in its own process,
once; the figures are wall time and, for the document, the memory the
document holds after the open (resident set) and the growth of the peak
resident set, against the size of the text. The plan's estimate of
`//paragraph` on the document is printed too (exact, or stopped at 2,000,000
visits).

    PYTHONPATH=build/dev/python python3 bench/text_model.py [--mb 100] [--dir /tmp] [--keep]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

VESKO = r"""
import resource, sys, time
import _vesko
def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()
# A small document first, so the engine's code is paged in before the count.
warm = sys.argv[1] + ".warm.txt"
with open(warm, "w") as f:
    f.write("a\n\nb\n")
_vesko.open(warm).values("//paragraph @| count")
import os
os.unlink(warm)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
held_before = resident()
t = time.perf_counter()
doc = _vesko.open(sys.argv[1])
count = doc.values("//paragraph @| count")[0]
elapsed = time.perf_counter() - t
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
held = resident() - held_before
plan = doc.plan("//paragraph")
print(count, elapsed, grown * 1024, held)
print(plan, file=sys.stderr)
"""

MISTUNE = r"""
import sys, time
import mistune
text = open(sys.argv[1], encoding="utf-8").read()
t = time.perf_counter()
tree = mistune.create_markdown(renderer=None)(text)
elapsed = time.perf_counter() - t
print(sum(1 for n in tree if n["type"] == "paragraph"), elapsed, 0, 0)
"""

WORDS = ("the of and to in a is that for it as was with be by on not he this are or his from at which but have "
         "an they you were her she there been one all we their has would when if so no will more other its into "
         "time only new some could these two may first then do any like my now over such our man me even most made "
         "after also did many before must through back years where much your way well down should because each "
         "just those people how too little state good very make world still own see men work long get here between "
         "both life being under never day same another know while last might us great old year off come since "
         "against go came right used take three").split()


def write_text(path, megabytes):
    rng = random.Random(7)
    target = megabytes * 1_000_000
    written = 0
    with open(path, "w", encoding="utf-8") as f:
        while written < target:
            lines = []
            for _ in range(rng.randint(2, 6)):
                words = [rng.choice(WORDS) for _ in range(rng.randint(6, 16))]
                words[0] = words[0].capitalize()
                lines.append(" ".join(words) + ".")
            para = "\n".join(lines) + "\n\n"
            f.write(para)
            written += len(para)
    return written


def run(script, path):
    out = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True, check=True)
    count, elapsed, grown, held = out.stdout.split()
    return int(count), float(elapsed), int(grown), int(held), out.stderr.strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--dir", default=None)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    fd, path = tempfile.mkstemp(suffix=".txt", dir=args.dir)
    os.close(fd)
    try:
        size = write_text(path, args.mb)
        print(f"text: {size / 1e6:.1f} MB")
        n, ours, grown, held, plan = run(VESKO, path)
        print(f"vesko open + //paragraph @| count: {n} paragraphs in {ours:.2f} s")
        print(f"  the document holds {held / 1e6:.0f} MB = {held / size:.2f}x the text; "
              f"peak RSS grew {grown / 1e6:.0f} MB = {grown / size:.2f}x (the file's text read whole included)")
        estimate = {k: v for k, v in (line.split("=", 1) for line in plan.splitlines() if "=" in line)}
        print(f"  plan of //paragraph: nodes {estimate.get('nodes-min')}..{estimate.get('nodes-max')}, "
              f"confidence {estimate.get('confidence')}")
        m, peer, _, _, _ = run(MISTUNE, path)
        print(f"mistune 3.4 AST: {m} paragraphs in {peer:.2f} s; vesko/mistune = {ours / peer:.3f}")
    finally:
        if not args.keep:
            os.unlink(path)


if __name__ == "__main__":
    main()
