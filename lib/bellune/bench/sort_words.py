#!/usr/bin/env python3
"""Sorting one million words end to end from JSON: `@| sort("de")` and
`@| sort("sv")` in vesko against Python's sorted(words, key=locale.strxfrm)
under a glibc UTF-8 locale and plain sorted(words), side by side in one run.

    PYTHONPATH=build/dev/python python3 lib/bellune/bench/sort_words.py [--words 1000000] [--nfd]

With --nfd the words are written decomposed (a letter and its combining
marks), the spelling whose canonical equivalence the collators keep.

The glibc locale is the first of de_DE.UTF-8, sv_SE.UTF-8, en_US.UTF-8 and
C.UTF-8 that setlocale accepts (LOCPATH may point at locales compiled with
localedef). A vesko run whose query the module cannot answer yet is reported
as such instead of timed.
"""
import argparse
import json
import locale
import time
import unicodedata

PARTS = ["a", "ä", "å", "b", "be", "ch", "d", "der", "e", "é", "en", "f", "g", "ge", "h", "i", "ig", "k", "l", "m",
         "n", "o", "ö", "p", "r", "s", "sch", "ss", "ß", "st", "t", "u", "ü", "un", "v", "w", "z", "Ä", "Ö", "S", "K"]


def words(n: int) -> list[str]:
    # The same xorshift stream as the C++ benchmark, so both sort the same words.
    x = 88172645463325252
    mask = (1 << 64) - 1
    out = []
    for _ in range(n):
        x ^= (x << 13) & mask
        x ^= x >> 7
        x ^= (x << 17) & mask
        y = x
        w = []
        for _ in range(2 + x % 5):
            w.append(PARTS[y % len(PARTS)])
            y //= len(PARTS)
        out.append("".join(w))
    return out


def timed(label: str, fn) -> None:
    t = time.perf_counter()
    try:
        result = fn()
    except Exception as e:  # the module may not carry the stage yet
        print(f"{label:40s} unavailable: {e}")
        return
    print(f"{label:40s} {time.perf_counter() - t:8.3f} s  ({len(result)} results)")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--words", type=int, default=1_000_000)
    ap.add_argument("--nfd", action="store_true")
    args = ap.parse_args()
    ws = words(args.words)
    if args.nfd:
        ws = [unicodedata.normalize("NFD", w) for w in ws]
    doc = json.dumps(ws, ensure_ascii=False)
    chosen = None
    for name in ("de_DE.UTF-8", "sv_SE.UTF-8", "en_US.UTF-8", "C.UTF-8"):
        try:
            locale.setlocale(locale.LC_COLLATE, name)
            chosen = name
            break
        except locale.Error:
            continue
    try:
        import _vesko
    except ImportError as e:
        _vesko = None
        print(f"_vesko not importable: {e}")
    for loc in ("de", "sv"):
        if _vesko is not None:
            timed(f'vesko @| sort("{loc}")', lambda: _vesko.run(f'/*:: @| sort("{loc}")', doc, "json"))
    timed(f"sorted(key=locale.strxfrm) [{chosen}]", lambda: sorted(json.loads(doc), key=locale.strxfrm))
    timed("sorted(words)", lambda: sorted(json.loads(doc)))


if __name__ == "__main__":
    main()
