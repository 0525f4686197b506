#!/usr/bin/env python3
"""A generated CoNLL-U treebank (default 10 MB) read in the corpus reading and
counted, `loads(text, "corpus-conllu").values("//token @| count")`, side by
side with PyPI conllu 6.0 `conllu.parse` of the same text. Each runs in its
own process, once, after reading the file into a str; the figures are wall
time and the growth of the peak resident set against the size of the text.

    PYTHONPATH=build/dev/python python3 bench/conllu_bench.py [--mb 10] [--dir /tmp] [--keep]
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
_vesko.loads("1\ta\n", "corpus-conllu").values("//token @| count")  # page the code in
text = open(sys.argv[1], encoding="utf-8").read()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.perf_counter()
doc = _vesko.loads(text, "corpus-conllu")
count = doc.values("//token @| count")[0]
elapsed = time.perf_counter() - t
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(count, elapsed, grown * 1024)
"""

PEER = r"""
import resource, sys, time
import conllu
text = open(sys.argv[1], encoding="utf-8").read()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.perf_counter()
sentences = conllu.parse(text)
elapsed = time.perf_counter() - t
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
# Words and empty nodes, as the corpus reading counts rows.
print(sum(1 for s in sentences for tok in s if not isinstance(tok["id"], tuple) or tok["id"][1] == "."),
      elapsed, grown * 1024)
"""

WORDS = ("the of and to in a is that for it as was with be by on not he this are or his from at which but have "
         "an they you were her she there been one all we their has would when if so no will more other its into "
         "time only new some could these two may first then do any like my now over such our man me even most made").split()
UPOS = ["NOUN", "VERB", "DET", "ADP", "PRON", "ADJ", "ADV", "AUX", "CCONJ", "PUNCT", "NUM", "PROPN"]
FEATS = ["_", "Number=Sing", "Number=Plur", "Definite=Def|PronType=Art", "Mood=Ind|Tense=Past|VerbForm=Fin",
         "Case=Nom|Number=Sing|Person=3|PronType=Prs"]
RELS = ["nsubj", "obj", "det", "case", "nmod", "amod", "advmod", "aux", "cc", "conj", "punct", "nmod:poss"]


def write_treebank(path, megabytes, seed=11, lengths=(5, 30), comments=0, bare=False):
    """Sentences of `lengths` words, each with `comments` comment lines
    beside its id and text; with `bare`, the words' columns are empty but
    for the form and the tree."""
    rng = random.Random(seed)
    target = megabytes * 1_000_000
    written = 0
    n_sent = 0
    with open(path, "w", encoding="utf-8") as f:
        while written < target:
            n_sent += 1
            n = rng.randint(*lengths)
            forms = [rng.choice(WORDS) for _ in range(n)]
            lines = [f"# sent_id = s{n_sent}", "# text = " + " ".join(forms)]
            lines += [f"# note{k} = {rng.choice(WORDS)}" for k in range(comments)]
            root = rng.randint(1, n)
            for i, form in enumerate(forms, 1):
                if i == 4 and n > 6 and rng.random() < 0.2:
                    lines.append(f"4-5\t{form}{forms[4]}\t_\t_\t_\t_\t_\t_\t_\t_")
                head = 0 if i == root else root
                rel = "root" if head == 0 else rng.choice(RELS)
                misc = "SpaceAfter=No" if rng.random() < 0.1 else "_"
                if bare:
                    lines.append(f"{i}\t{form}\t_\t_\t_\t_\t{head}\t{rel}\t_\t_")
                    continue
                lines.append(f"{i}\t{form}\t{form}\t{rng.choice(UPOS)}\t_\t{rng.choice(FEATS)}\t{head}\t{rel}\t"
                             f"{head}:{rel}\t{misc}")
                if i == 2 and rng.random() < 0.05:
                    lines.append(f"2.1\t{form}\t{form}\tVERB\t_\t_\t_\t_\t{root}:conj\t_")
            block = "\n".join(lines) + "\n\n"
            f.write(block)
            written += len(block.encode("utf-8"))
    return written


def run(script, path):
    out = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True, check=True)
    count, elapsed, grown = out.stdout.split()
    return int(count), float(elapsed), int(grown)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=10)
    ap.add_argument("--dir", default=None)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    fd, path = tempfile.mkstemp(suffix=".conllu", dir=args.dir)
    os.close(fd)
    try:
        size = write_treebank(path, args.mb)
        print(f"treebank: {size / 1e6:.1f} MB")
        n, ours, grown = run(VESKO, path)
        print(f"vesko loads(corpus-conllu) + //token @| count: {n} rows in {ours:.3f} s; "
              f"peak RSS grew {grown / 1e6:.1f} MB = {grown / size:.2f}x the file")
        m, peer, peer_grown = run(PEER, path)
        print(f"conllu 6.0 parse: {m} words and empty nodes in {peer:.3f} s; peak RSS grew {peer_grown / 1e6:.1f} MB")
        print(f"vesko/conllu = {ours / peer:.3f} (aim: at most 0.05)")
    finally:
        if not args.keep:
            os.unlink(path)


if __name__ == "__main__":
    main()
