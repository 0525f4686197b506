"""Locale sorts of one million words against glibc's collation, in one run.

Times `/*:: @| sort("de")` and `sort("sv")` end to end from JSON text next to
Python's `sorted(json.loads(text), key=locale.strxfrm)` under the glibc locale
of the same language, and plain `sorted` as the floor. The glibc locales are
compiled into a temporary directory with `localedef` when the system lacks them.

    PYTHONPATH=build/bench/python python3 bench/sort_words.py [--words 1000000]
"""

import argparse
import json
import locale
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from timing import best_of  # noqa: E402

import _vesko  # noqa: E402

LETTERS = "abcdefghijklmnopqrstuvwxyzäöüßåéABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÜÅ"


def words(n, seed=7):
    rng = random.Random(seed)
    return ["".join(rng.choice(LETTERS) for _ in range(rng.randint(3, 12))) for _ in range(n)]


def install_glibc_locales(names):
    """Compiles the locales the system lacks into a temporary LOCPATH, before
    any of them is asked for (glibc remembers a name it failed to load)."""
    missing = []
    for name in names:
        try:
            locale.setlocale(locale.LC_COLLATE, name)
        except locale.Error:
            missing.append(name)
    locale.setlocale(locale.LC_COLLATE, "C")
    if not missing:
        return
    where = tempfile.mkdtemp(prefix="vesko-locales-")
    for name in missing:
        subprocess.run(["localedef", "-i", name.split(".")[0], "-f", "UTF-8", os.path.join(where, name)], check=True)
    os.environ["LOCPATH"] = where


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--words", type=int, default=1_000_000)
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()
    text = json.dumps(words(args.words), ensure_ascii=False)
    print(f"{args.words} words, {len(text) / 1e6:.1f} MB of JSON; best of {args.repeats}")
    plain, _ = best_of(args.repeats, lambda: sorted(json.loads(text)))
    print(f"{'sorted (code points)':34} {plain:7.3f} s")
    pairs = (("de", "de_DE.UTF-8"), ("sv", "sv_SE.UTF-8"))
    install_glibc_locales([glibc for _, glibc in pairs])
    for lang, glibc in pairs:
        locale.setlocale(locale.LC_COLLATE, glibc)
        ours, lines = best_of(args.repeats, lambda: _vesko.run(f'/*:: @| sort("{lang}")', text, "json"))
        peer, expected = best_of(args.repeats, lambda: sorted(json.loads(text), key=locale.strxfrm))
        agree = sum(a == b for a, b in zip(lines, expected)) / max(1, len(expected))
        print(f"{'@| sort(' + repr(lang) + ')':34} {ours:7.3f} s   "
              f"strxfrm {glibc} {peer:7.3f} s   ratio {ours / peer:5.2f}x   same place {agree:.1%}")


if __name__ == "__main__":
    main()
