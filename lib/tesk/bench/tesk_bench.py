#!/usr/bin/env python3
"""Side by side, one run each:

  * the std/net/uri pattern over generated URLs: the tesk pattern engine
    against google-re2 (target: at most 2x re2's time);
  * lexing a generated .besk data stream against tomllib.loads of the same
    records written as TOML (target: at most 0.1x tomllib's time).

    python3 lib/tesk/bench/tesk_bench.py [--urls 1000000] [--megabytes 20] [--probe build/dev/lib/tesk/tesk-probe]

The tesk side runs in the probe program (lib/tesk/tools/probe.cpp), which
times only the matching or the lexing, not the reading of the file.
"""
import argparse
import os
import subprocess
import tempfile
import time
import tomllib
from pathlib import Path

SCHEMES = ["http", "https", "ftp", "mailto", "urn", "file", "git+ssh"]
HOSTS = ["example.com", "a.b.c.example.org", "127.0.0.1", "[::1]", "[2001:db8::7]", "host-1", "xn--bcher-kva.ch",
         "user:pw@example.net", "192.168.0.254"]
PATHS = ["", "/", "/index.html", "/a/b/c", "/search", "/%7Euser/docs", "/a;b=c/d", "/x/y/z/w/v/u"]
QUERIES = ["", "?q=1", "?a=b&c=d", "?x=%20y", "?long=" + "v" * 20]
FRAGS = ["", "#top", "#sec-2.1", "#"]


def xorshift(seed: int):
    x = seed
    mask = (1 << 64) - 1
    while True:
        x ^= (x << 13) & mask
        x ^= x >> 7
        x ^= (x << 17) & mask
        yield x


def urls(n: int) -> list[str]:
    r = xorshift(88172645463325252)
    out = []
    for _ in range(n):
        s = SCHEMES[next(r) % len(SCHEMES)]
        if s in ("mailto", "urn"):
            u = f"{s}:user{next(r) % 1000}@example.com" if s == "mailto" else f"urn:isbn:{next(r) % 10**10}"
        else:
            port = f":{next(r) % 65536}" if next(r) % 4 == 0 else ""
            u = f"{s}://{HOSTS[next(r) % len(HOSTS)]}{port}{PATHS[next(r) % len(PATHS)]}"
        u += QUERIES[next(r) % len(QUERIES)] + FRAGS[next(r) % len(FRAGS)]
        if next(r) % 50 == 0:
            u = u.replace(":", " ", 1)  # a few that fail
        out.append(u)
    return out


def records(megabytes: int) -> tuple[str, str]:
    r = xorshift(2463534242)
    besk = [".!besk\n"]
    toml = []
    size = 0
    i = 0
    while size < megabytes * 1_000_000:
        name = f"Person {next(r) % 100000}"
        age = next(r) % 100
        score = (next(r) % 10000) / 100
        mail = f"p{i}@example.com"
        lines = (f"!str'/people/@p::name={name}\n!int'/people/@p::age={age}\n"
                 f"!float'/people/@p::score={score}\n!std/net/email'/people/@p::mail={mail}\n")
        besk.append(lines)
        toml.append(f'[[people]]\nname = "{name}"\nage = {age}\nscore = {score}\nmail = "{mail}"\n')
        size += len(lines)
        i += 1
    return "".join(besk), "".join(toml)


def run_probe(probe: Path, request: str) -> list[str]:
    out = subprocess.run([str(probe)], input=request + "\n", capture_output=True, text=True, check=True)
    return out.stdout.split()


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--urls", type=int, default=1_000_000)
    ap.add_argument("--megabytes", type=int, default=20)
    ap.add_argument("--probe", default=str(Path(__file__).resolve().parents[3] / "build/dev/lib/tesk/tesk-probe"))
    args = ap.parse_args()
    probe = Path(args.probe)
    import re2

    with tempfile.TemporaryDirectory() as tmp:
        listing = urls(args.urls)
        path = Path(tmp) / "urls.txt"
        path.write_text("\n".join(listing) + "\n")
        matched, seconds = run_probe(probe, f"bench-uri {path}")
        # The same pattern text, as the library holds it.
        (uri,) = run_probe(probe, "uri-pattern")
        compiled = re2.compile(uri)
        t = time.perf_counter()
        re2_matched = sum(1 for u in listing if compiled.search(u))
        re2_seconds = time.perf_counter() - t
        print(f"uri pattern, {args.urls} URLs: tesk {float(seconds):.3f} s ({matched} match), "
              f"re2 {re2_seconds:.3f} s ({re2_matched} match), ratio {float(seconds) / re2_seconds:.2f}")

        besk, toml = records(args.megabytes)
        bpath = Path(tmp) / "data.besk"
        bpath.write_text(besk)
        lines, lex_seconds = run_probe(probe, f"bench-lex {bpath}")
        t = time.perf_counter()
        tomllib.loads(toml)
        toml_seconds = time.perf_counter() - t
        print(f"lex {len(besk) / 1e6:.1f} MB .besk ({lines} lines): tesk {float(lex_seconds):.3f} s, "
              f"tomllib.loads of {len(toml) / 1e6:.1f} MB TOML {toml_seconds:.3f} s, "
              f"ratio {float(lex_seconds) / toml_seconds:.3f}")


if __name__ == "__main__":
    main()
