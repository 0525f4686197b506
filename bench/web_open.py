#!/usr/bin/env python3
"""Opening a generated site of N saved pages (default 10,000 pages, about
200 MB of HTML in nested folders, each page with head metadata, a canonical
link and some forty body links) as `web:DIR`, side by side with lxml.html
parsing the same files. Each side runs in its own process, once; the figures
are wall time and, for the site, the growth of the process's peak RSS over
the open against the total bytes of the pages.

    PYTHONPATH=build/dev/python python3 bench/web_open.py [--pages 10000] [--mb 200] [--dir /tmp] [--keep]

With `--titles 500,2000,8000`, sites of that many small pages (about 650
bytes each) instead: the open and `//*<page>::title @| count` beside an
`os.walk` whose lxml.html reads each page's title, best of `--runs`, the two
interleaved (pin the process with taskset on a loaded machine).
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

VESKO = r"""
import resource, sys, time
import _vesko
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.perf_counter()
doc = _vesko.open("web:" + sys.argv[1] + "?base=https://bench.example/site/")
elapsed = time.perf_counter() - t
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(doc.values("/sites/*::pages")[0], elapsed, grown * 1024)
"""

LXML = r"""
import os, sys, time
import lxml.html
t = time.perf_counter()
count = 0
for dirpath, dirnames, filenames in os.walk(sys.argv[1]):
    dirnames.sort()
    for name in sorted(filenames):
        if name.endswith(".html"):
            with open(os.path.join(dirpath, name), "rb") as f:
                lxml.html.document_fromstring(f.read())
            count += 1
print(count, time.perf_counter() - t, 0)
"""

TITLES_VESKO = r"""
import sys, time
import _vesko
t = time.perf_counter()
doc = _vesko.open("web:" + sys.argv[1])
n = doc.values("//*<page>::title @| count")[0]
print(n, time.perf_counter() - t, 0)
"""

TITLES_LXML = r"""
import os, sys, time
import lxml.html
t = time.perf_counter()
count = 0
for dirpath, dirnames, filenames in os.walk(sys.argv[1]):
    for name in filenames:
        if name.endswith(".html"):
            with open(os.path.join(dirpath, name), "rb") as f:
                if lxml.html.document_fromstring(f.read()).findtext(".//title") is not None:
                    count += 1
print(count, time.perf_counter() - t, 0)
"""

WORDS = ("site page guide release notes install setup usage query graph tree node link "
         "category tag index archive folder reader engine value text").split()


def generate(root, pages, total_mb, seed=7, links_a_page=40):
    """`pages` pages of about `total_mb` MiB in all, in folders up to three
    deep, each page with `links_a_page` links to others; gives their bytes."""
    rng = random.Random(seed)
    paths = []
    for i in range(pages):
        depth = rng.randint(0, 3)
        folders = "/".join(f"d{rng.randint(0, 9)}" for _ in range(depth))
        paths.append(f"{folders}/p{i}.html" if folders else f"p{i}.html")
    per_page = total_mb * 1024 * 1024 // pages
    written = 0
    for i, rel in enumerate(paths):
        links = "".join(f'<li><a href="/site/{paths[rng.randrange(pages)]}">{rng.choice(WORDS)}</a></li>'
                        for _ in range(links_a_page))
        head = (f"<title>Page {i}</title><link rel=\"canonical\" href=\"https://bench.example/site/{rel}\">"
                f"<meta name=\"description\" content=\"About {rng.choice(WORDS)}\">"
                f"<meta name=\"keywords\" content=\"{rng.choice(WORDS)}, {rng.choice(WORDS)}\">"
                f"<meta property=\"article:section\" content=\"{rng.choice(WORDS).title()}\">")
        body = [f"<nav><a href=\"/site/index.html\">home</a></nav><h1>Page {i}</h1><ul>{links}</ul>"]
        size = len(head) + len(body[0])
        while size < per_page:
            para = "<p>" + " ".join(rng.choice(WORDS) for _ in range(60)) + "</p>\n"
            body.append(para)
            size += len(para)
        text = f"<!DOCTYPE html><html><head>{head}</head><body>{''.join(body)}</body></html>"
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        written += len(text)
    return written


def run(script, root):
    out = subprocess.run([sys.executable, "-c", script, root], check=True, capture_output=True, text=True,
                         env=os.environ).stdout.split()
    return int(out[0]), float(out[1]), int(out[2])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, default=10_000)
    parser.add_argument("--mb", type=int, default=200)
    parser.add_argument("--dir", default=None)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--titles", help="page counts of small-page sites, as 500,2000,8000")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if args.titles:
        return titles(args)
    root = tempfile.mkdtemp(prefix="vesko-web-bench-", dir=args.dir)
    try:
        size = generate(root, args.pages, args.mb)
        n_site, t_site, grown = run(VESKO, root)
        n_lxml, t_lxml, _ = run(LXML, root)
        print(f"pages {n_site} ({n_lxml} parsed by lxml), {size / 1e6:.1f} MB of HTML")
        print(f"web:DIR open   {t_site:7.2f} s   peak growth {grown / 1e6:7.1f} MB ({grown / size:.2f}x the pages)")
        print(f"lxml.html      {t_lxml:7.2f} s")
        print(f"ratio          {t_site / t_lxml:7.2f}x")
    finally:
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


def titles(args):
    print(f"{'pages':>6} {'MB':>5} {'web: s':>8} {'lxml s':>8} {'ratio':>6}")
    for pages in (int(n) for n in args.titles.split(",")):
        root = tempfile.mkdtemp(prefix="vesko-web-titles-", dir=args.dir)
        try:
            # Pages of their head and five links: about 650 bytes each.
            size = generate(root, pages, 0, links_a_page=5)
            best = {"web": float("inf"), "lxml": float("inf")}
            for _ in range(args.runs):
                n_site, t_site, _ = run(TITLES_VESKO, root)
                n_lxml, t_lxml, _ = run(TITLES_LXML, root)
                if n_site != n_lxml:
                    sys.exit(f"{pages} pages: web: counts {n_site} titles, lxml {n_lxml}")
                best["web"] = min(best["web"], t_site)
                best["lxml"] = min(best["lxml"], t_lxml)
            print(f"{pages:6} {size / 1e6:5.2f} {best['web']:8.3f} {best['lxml']:8.3f} {best['web'] / best['lxml']:6.2f}")
        finally:
            if not args.keep:
                shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
