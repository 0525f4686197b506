"""The memory a document adds while it is opened and queried, row by row,
beside its goal and the peer's whole-process figure.

    PYTHONPATH=build/dev/python .venv/bin/python bench/memory.py [--rows a,b] [--baseline FILE]
    ... bench/memory.py --scale 10,100 [--rows a,b]

Each row runs in a child process. The child does the caller's own set-up
first (imports `_vesko`, and for a `str` road reads the text), resets its
peak resident size through /proc/self/clear_refs, opens and queries the
document, and reports the peak (VmHWM) over the resident size it had before.
That figure is divided by the input's bytes (a table: the text of its cells;
an archive: its members' inflated text). A peer's figure is its whole
process's peak, less that of an interpreter that imported the same modules,
over the same input. With `--baseline FILE` the times are
saved there on the first run and shown as ratios to it on later runs. With
`--scale 10,100` each document row is made at both sizes instead and its
peaks compared, to see the build grow linearly with its input.
Inputs are generated once under bench/out/memory/.
"""
import argparse
import contextlib
import fcntl
import functools
import json
import os
import random
import sqlite3
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "out", "memory")
# With `--scale`, every input is made at SCALE times its size, under a
# folder of its own.
SCALE = 1.0


def scaled(n):
    return max(1, round(n * SCALE))
sys.path.insert(0, HERE)

CHILD = r"""
import json, sys, time
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024
import _vesko
setup = {setup!r}
work = {work!r}
env = {{"_vesko": _vesko, "args": sys.argv[1:]}}
exec(setup, env)
base = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
start = time.perf_counter()
exec(work, env)
elapsed = time.perf_counter() - start
print(json.dumps({{"added": status("VmHWM") - base, "time": elapsed, "answer": repr(env.get("answer"))[:200]}}))
"""

PEER = r"""
import resource, sys, time
start = time.perf_counter()
{code}
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024, time.perf_counter() - start)
"""


def child(setup, work, *args):
    script = CHILD.format(setup=setup, work=work)
    done = subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": done.stderr.strip().splitlines()[-1] if done.stderr.strip() else f"exit {done.returncode}"}
    return json.loads(done.stdout.splitlines()[-1])


def peer(code, *args):
    """The peer's peak over that of an interpreter that only imported what
    the peer's code imports, so small inputs are not drowned by the
    interpreter itself."""
    def peak_of(text):
        done = subprocess.run([sys.executable, "-c", PEER.format(code=text), *args], capture_output=True, text=True)
        return int(done.stdout.split()[-2]) if done.returncode == 0 else None
    imports = "\n".join(line for line in code.split("\n") if line.startswith(("import ", "from ")))
    full, bare = peak_of(code), peak_of(imports or "pass")
    return None if full is None or bare is None else max(0, full - bare)


def path(*parts):
    os.makedirs(OUT, exist_ok=True)
    return os.path.join(OUT, *parts)


# Inputs, each made once.

@contextlib.contextmanager
def made_once(name):
    """Holds the lock of input `name`: two runs sharing OUT must not write
    the same input at once, nor read one half written."""
    with open(path(name + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield

def made(name, make, size=os.path.getsize):
    """The input `name` under OUT, written by `make(path)` the first time,
    and its size in bytes as `size(path)` counts it."""
    p = path(name)
    with made_once(name):
        if not os.path.exists(p):
            make(p)
    return p, size(p)


def made_tree(name, make):
    """The folder `name` under OUT, filled by `make(folder)` the first time,
    and the byte count that `make` returned (kept beside it)."""
    d, marker = path(name), path(name + ".total")
    with made_once(name):
        if not os.path.exists(marker):
            os.makedirs(d, exist_ok=True)
            total = make(d)
            with open(marker, "w") as f:
                f.write(str(total))
    with open(marker) as f:
        return d, int(f.read())


def inflated(p):
    with zipfile.ZipFile(p) as z:
        return sum(i.file_size for i in z.infolist())


def write_tei(p):
    rng = random.Random(5)
    words = ["arma", "virum", "cano", "troiae", "qui", "primus", "ab", "oris", "italiam", "fato", "profugus"]
    with open(p, "w", encoding="utf-8") as f:
        f.write('<TEI xmlns="http://www.tei-c.org/ns/1.0"><teiHeader><fileDesc><titleStmt><title>Bench'
                "</title></titleStmt></fileDesc></teiHeader><text><body>\n")
        size, d = 0, 0
        while size < scaled(20_000_000):
            d += 1
            part = [f"<div><head>Book {d}</head>"]
            for _ in range(30):
                text = " ".join(rng.choice(words) for _ in range(40))
                part.append(f"<p>{text} <hi>{rng.choice(words)}</hi>.</p>\n")
            part.append("</div>\n")
            chunk = "".join(part)
            f.write(chunk)
            size += len(chunk)
        f.write("</body></text></TEI>\n")


def pelta_bench_module(name):
    sys.path.insert(0, os.path.join(HERE, "..", "lib", "pelta", "bench"))
    return __import__(name)


def tagged_input(kind):
    """HTML, DocBook or JATS: the tagged importers' benchmark sample
    (headings, paragraphs with inline markup and notes, lists, tables,
    quotes) repeated to 20 MB."""
    tagged = pelta_bench_module("tagged_vs_peers")
    sample = {"html": tagged.HTML, "docbook": tagged.DOCBOOK, "jats": tagged.JATS}[kind]
    if kind == "html":
        # A cell spanning past the header's columns is refused by the
        # document's checks, which the importer's own benchmark skips.
        sample = tuple(part.replace(' colspan="2"', "") for part in sample)
    ext = "html" if kind == "html" else "xml"

    def write(p):
        with open(p, "w", encoding="utf-8") as f:
            f.write(tagged.repeat(sample, scaled(20_000_000)))
    return made(f"tagged-{kind}.{ext}", write)


def bibtex_input():
    tagged = pelta_bench_module("tagged_vs_peers")

    def write(p):
        with open(p, "w", encoding="utf-8") as f:
            f.write(tagged.bib(scaled(150_000)))
    return made("entries.bib", write)


def markup_input(ext):
    """Djot, Org or reStructuredText: the markup importers' benchmark sample
    (headings, inline markup, links, lists, quotes, code, notes) repeated to
    20 MB."""
    markup = pelta_bench_module("markup_vs_peers")

    def write(p):
        with open(p, "w", encoding="utf-8") as f:
            f.write(markup.generate(ext, scaled(20_000_000)))
    return made(f"markup.{ext}", write)


def fb2_input():
    """A FictionBook of chapters (epigraphs, poems, notes, links, inline
    markup) and their notes, 20 MB of text and one small picture: the
    FictionBook benchmark's chapters without its megabytes of base64."""
    fb2 = pelta_bench_module("fb2_vs_peers")

    def write(p):
        text = fb2.book(scaled(40_000_000))
        cut = text.index("<binary ")
        with open(p, "w", encoding="utf-8") as f:
            f.write(text[:cut] + '<binary id="img1.png" content-type="image/png">' + "Q" * 76 + "\n</binary>\n"
                    + "</FictionBook>\n")
    return made("book.fb2", write)


def scripture_inputs():
    """USFM, USX and OSIS of one generated Bible (sections, poetry, notes,
    character spans): 20 MB as USFM, the XML forms larger."""
    import scripture_bench
    d = path("bible")
    marker = path("bible.done")
    with made_once("bible"):
        if not os.path.exists(marker):
            os.makedirs(d, exist_ok=True)
            scripture_bench.make(d, scaled(20), "bible")
            open(marker, "w").close()
    return {ext: (os.path.join(d, "bible" + suffix), os.path.getsize(os.path.join(d, "bible" + suffix)))
            for ext, suffix in (("usfm", ".usfm"), ("usx", ".usx"), ("osis", ".xml"))}


def markdown_input():
    import pelta_bench
    return made("doc.md", lambda p: pelta_bench.markdown(OUT, os.path.basename(p), scaled(20)))


def pld_input():
    import pelta_bench
    return made("doc.pld", lambda p: pelta_bench.make(OUT, scaled(20)))


def pipe_tables_input():
    sys.path.insert(0, os.path.join(HERE, "..", "lib", "pelta", "bench"))
    import kanonizo_vs_csv

    def write(p):
        with open(p, "w", encoding="utf-8") as f:
            f.write(kanonizo_vs_csv.generate(scaled(20_000_000)))
    return made("koine-tables.pld", write)


def tei_input():
    return made("edition.xml", write_tei)


def docx_input():
    import docx_bench
    return made("doc.docx", lambda p: docx_bench.make(p, scaled(20)), inflated)


def odt_input():
    import odt_bench
    return made("doc.odt", lambda p: odt_bench.make(p, scaled(20)), inflated)


def pdf_input():
    import pdf_bench
    # Several megabytes, so that the reader's fixed cost does not pass for
    # a cost per byte.
    return made("text.pdf", lambda p: pdf_bench.make_text(p, scaled(5000)))


def pdf_20mb_input():
    import pdf_bench
    # About 20 MB, within the range a new user's books fall in, where the
    # reader's fixed cost weighs less than on the row above.
    return made("text-20mb.pdf", lambda p: pdf_bench.make_text(p, scaled(12_000)))


def pdf_outline_input():
    import pdf_bench
    # The same pages under a book's outline, which hangs the lines under
    # sections instead.
    return made("text-outline.pdf", lambda p: pdf_bench.make_text(p, scaled(5000), outline=True))


def conllu_input():
    import conllu_bench
    return made("treebank.conllu", lambda p: conllu_bench.write_treebank(p, scaled(20)))


def sqlite_input():
    import sqlite_bench
    p = path("orders.db")
    with made_once("orders.db"):
        sqlite_bench.make_db(p, scaled(400_000))
    return p, sqlite_bench.rows_text(p)


def zip10k_input(members=10_000, name="small.zip"):
    rng = random.Random(3)
    texts = [json.dumps({"id": i, "name": f"item-{rng.randrange(10**6)}", "price": rng.randrange(1, 1000)})
             for i in range(members)]

    def write(p):
        with zipfile.ZipFile(p, "w", zipfile.ZIP_DEFLATED) as z:
            for i, t in enumerate(texts):
                z.writestr(f"d{i % 100:02d}/m{i:05d}.json", t)

    p, _ = made(name, write)
    return p, sum(len(t) for t in texts)


def graft_input():
    import graft_bench
    d, total = made_tree("graft", lambda d: graft_bench.make(d, 2000, 100)[2])
    return os.path.join(d, "tree"), os.path.join(d, "tree.zip"), total


def mount_input():
    import mount_bench
    parts = [made(f"shop{i}.json", lambda p, i=i: mount_bench.write_json(p, 20, i))[0] for i in (1, 2)]
    return parts, sum(os.path.getsize(p) for p in parts)


def join_input():
    import joins_bench
    return made("join.json", lambda p: joins_bench.generate(p, scaled(1_000_000), scaled(100_000)))


def html_input():
    import xml_html_vs_lxml
    return made("page.html", lambda p: xml_html_vs_lxml.make_html(p, scaled(20_000_000)))


def xml_input():
    import xml_html_vs_lxml
    return made("catalog.xml", lambda p: xml_html_vs_lxml.make_xml(p, scaled(40_000_000)))


def web_input():
    import web_open
    return made_tree("site", lambda d: web_open.generate(d, 2000, 40))


COUNT = "answer = doc.values({q!r})"


def opened(prefix, query):
    return "doc = _vesko.open({!r} + args[0])\n".format(prefix) + COUNT.format(q=query)


# Each row: name, then a thunk giving (input bytes, set-up, work, args, goal,
# peer code or None). A thunk makes its input only when its row is run; the
# inputs are cached, so rows sharing one make it once.
def rows():
    md = functools.cache(markdown_input)
    yield "markdown-text", lambda: (md()[1], "", opened("text:", "//paragraph @| count"), [md()[0]], 3.0, None)
    yield "markdown-koine", lambda: (md()[1], "", opened("koine:", "//paragraph @| count"), [md()[0]], 4.0, None)
    tei = functools.cache(tei_input)
    yield "tei-lit", lambda: (tei()[1], "", opened("lit:", "//paragraph @| count"), [tei()[0]], 4.0,
                              "from lxml import etree\netree.parse(sys.argv[1])")
    pld = functools.cache(pld_input)
    yield "pld", lambda: (pld()[1], "", opened("", "//paragraph @| count"), [pld()[0]], 3.0, None)
    tables = functools.cache(pipe_tables_input)
    yield "koine-tables", lambda: (tables()[1], "", opened("koine:", "//* @| count"), [tables()[0]], 4.0, None)
    # The other pelta importers through `koine:` (sniffed or by extension;
    # JATS by its word, as the sample declares no DOCTYPE).
    lxml_parse = "from lxml import etree\netree.parse(sys.argv[1].partition('?')[0])"
    for kind, peer_code in (("docbook", lxml_parse), ("jats", lxml_parse),
                            ("html", "import lxml.html\nlxml.html.parse(sys.argv[1])")):
        given = functools.cache(lambda kind=kind: tagged_input(kind))
        option = "?format=jats" if kind == "jats" else ""
        yield f"{kind}-koine", lambda given=given, option=option, peer_code=peer_code: (
            given()[1], "", opened("koine:", "//paragraph @| count"), [given()[0] + option], 4.0, peer_code)
    fb2 = functools.cache(fb2_input)
    yield "fb2-koine", lambda: (fb2()[1], "", opened("koine:", "//paragraph @| count"), [fb2()[0]], 4.0, lxml_parse)
    bible = functools.cache(scripture_inputs)
    for kind in ("usfm", "usx", "osis"):
        yield f"{kind}-koine", lambda kind=kind: (bible()[kind][1], "", opened("koine:", "//paragraph @| count"),
                                                  [bible()[kind][0]], 4.0, None if kind == "usfm" else lxml_parse)
    for ext, word in (("dj", "djot"), ("org", "org"), ("rst", "rst")):
        given = functools.cache(lambda ext=ext: markup_input(ext))
        yield f"{word}-koine", lambda given=given: (given()[1], "", opened("koine:", "//paragraph @| count"),
                                                    [given()[0]], 4.0, None)
    bib = functools.cache(bibtex_input)
    yield "bibtex-koine", lambda: (bib()[1], "", opened("koine:", "//* @| count"), [bib()[0]], 4.0, None)
    pdf = functools.cache(pdf_input)
    for name, maker in (("docx-text", docx_input), ("odt-text", odt_input), ("pdf-text", pdf)):
        yield name, lambda maker=maker: (maker()[1], "", opened("text:", "//*::text @| count"), [maker()[0]], 3.0,
                                         None)
    pdf20 = functools.cache(pdf_20mb_input)
    yield "pdf-text-20mb", lambda: (pdf20()[1], "", opened("text:", "//*::text @| count"), [pdf20()[0]], 3.0, None)
    # The same PDF as its object tree.
    yield "pdf-tree", lambda: (pdf()[1], "", opened("", "//* @| count"), [pdf()[0]], 3.0, None)
    pdf_outline = functools.cache(pdf_outline_input)
    yield "pdf-text-outline", lambda: (pdf_outline()[1], "", opened("text:", "//*::text @| count"), [pdf_outline()[0]],
                                       None, None)
    yield "conllu-corpus", lambda: (conllu_input()[1], "", opened("corpus:", "//token @| count"),
                                    [conllu_input()[0]], 2.5, None)
    db = functools.cache(sqlite_input)
    yield "sqlite-whole", lambda: (db()[1], "", opened("", "/orders/*::note @| count"), [db()[0]], 2.0,
                                   "import sqlite3\nsqlite3.connect(sys.argv[1]).execute('SELECT * FROM orders')"
                                   ".fetchall()")
    # One member of the same shape: what any first query of a ZIP costs (the
    # code it runs, paged in), which the 10,000-member row's figure includes.
    z1 = functools.cache(lambda: zip10k_input(1, "one.zip"))
    yield "zip-1", lambda: (z1()[1], "", opened("", "//price @| count"), [z1()[0]], None, None)
    z = functools.cache(zip10k_input)
    yield "zip-10k", lambda: (z()[1], "", opened("", "//price @| count"), [z()[0]], None,
                              "import json\nimport zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                              "docs = [json.loads(z.read(n)) for n in z.namelist()]")
    graft = functools.cache(graft_input)
    yield "graft-dir", lambda: (graft()[2], "",
                                "doc = _vesko.open(args[0], graft=True)\nanswer = doc.values('//price @| count')",
                                [graft()[0]], 3.0, None)
    yield "graft-zip", lambda: (graft()[2], "", opened("", "//price @| count"), [graft()[1]], 3.0, None)
    mount = functools.cache(mount_input)
    yield "mount", lambda: (mount()[1], "", "doc = _vesko.mount(args)\nanswer = doc.values('//price @| count')",
                            mount()[0], None, None)
    yield "mount-parts", lambda: (mount()[1], "",
                                  "docs = [_vesko.open(p) for p in args]\n"
                                  "answer = [d.values('//price @| count') for d in docs]", mount()[0], None, None)
    # The query comes from the join benchmark, imported with the caller's own
    # set-up: it imports pandas and DuckDB, which are no part of the join.
    yield "join", lambda: (join_input()[1], "text = open(args[0], encoding='utf-8').read()\nimport joins_bench",
                           "answer = len(_vesko.run(joins_bench.QUERY, text, 'json'))", [join_input()[0]], 5.0,
                           "import pandas as pd\nimport json\nd = json.load(open(sys.argv[1]))\n"
                           "pd.DataFrame(d['orders']).merge(pd.DataFrame(d['users']), left_on='uid', right_on='id')")
    html = functools.cache(html_input)
    yield "html-load", lambda: (html()[1], "", "doc = _vesko.load(args[0])\nanswer = doc.values('//p @| count')",
                                [html()[0]], 4.0, "import lxml.html\nlxml.html.parse(sys.argv[1])")
    yield "html-loads", lambda: (html()[1], "text = open(args[0], encoding='utf-8').read()",
                                 "doc = _vesko.loads(text, 'html')\nanswer = doc.values('//p @| count')",
                                 [html()[0]], 4.0, None)
    yield "xml-load", lambda: (xml_input()[1], "", "doc = _vesko.load(args[0])\nanswer = doc.values('//* @| count')",
                               [xml_input()[0]], 2.5, "from lxml import etree\netree.parse(sys.argv[1])")
    # The site graph itself: `//page` is answered from the store's page list.
    # `//*<page>` would walk into every page's text, and the text models a
    # site keeps once read are the pages' documents, not its graph.
    yield "web-site", lambda: (web_input()[1], "", opened("web:", "//page @| count"), [web_input()[0]], 1.3, None)


# Rows whose inputs are not one document of a size to scale.
NOT_SCALED = {"zip-1", "zip-10k", "graft-dir", "graft-zip", "mount", "mount-parts", "web-site"}


def scale_rows(wanted, sizes):
    """Each document row made at two sizes (in MB of the rows' usual 20):
    the peak over the input at each, and the larger's over the smaller's,
    which stays near 1 (or below, as fixed costs weigh less) when a
    document's build grows linearly with its input."""
    global OUT, SCALE
    home = OUT
    names = [name for name, _ in rows() if name not in NOT_SCALED and (not wanted or name in wanted)]
    small, large = sizes
    print(f"{'row':16} {f'at {small:g} MB':>16} {f'at {large:g} MB':>16} {'ratio':>6}", flush=True)
    for name in names:
        runs = []
        for mb in sizes:
            SCALE, OUT = mb / 20, os.path.join(home, f"scale-{mb:g}mb")
            size, setup, work, args, _, _ = dict(rows())[name]()
            runs.append((size, child(setup, work, *args)))
        cells = [f"{size / 1e6:6.1f} MB {got['added'] / size:6.2f}" if "error" not in got else "error"
                 for size, got in runs]
        ratio = "-"
        if all("error" not in got for _, got in runs):
            (s1, g1), (s2, g2) = runs
            ratio = f"{(g2['added'] / s2) / (g1['added'] / s1):.2f}"
        print(f"{name:16} {cells[0]:>16} {cells[1]:>16} {ratio:>6}", flush=True)
        for size, got in runs:
            if "error" in got:
                print(f"  {name} at {size / 1e6:.1f} MB: {got['error'][:100]}", flush=True)
    SCALE, OUT = 1.0, home


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", help="comma-separated row names (default: all)")
    ap.add_argument("--baseline", help="a file of times to save, or to compare with")
    ap.add_argument("--scale", help="two sizes in MB (as 10,100): each document row made at both, "
                    "to see that its peak grows linearly with its input")
    opts = ap.parse_args()
    wanted = set(opts.rows.split(",")) if opts.rows else None
    if opts.scale:
        sizes = [float(x) for x in opts.scale.split(",")]
        if len(sizes) != 2 or min(sizes) <= 0:
            ap.error("--scale takes two sizes in MB, as 10,100")
        os.environ["PYTHONPATH"] = os.pathsep.join([HERE, os.environ.get("PYTHONPATH", "")])
        scale_rows(wanted, sizes)
        return
    baseline = {}
    if opts.baseline and os.path.exists(opts.baseline):
        with open(opts.baseline) as f:
            baseline = json.load(f)
    sys.path.insert(0, HERE)
    env_path = os.pathsep.join([HERE, os.environ.get("PYTHONPATH", "")])
    os.environ["PYTHONPATH"] = env_path
    times = {}
    print(f"{'row':16} {'input MB':>9} {'added/input':>12} {'goal':>6} {'peer':>6} {'time s':>8} {'vs base':>8}")
    added = {}
    for name, row in rows():
        if wanted and name not in wanted:
            continue
        size, setup, work, args, goal, peer_code = row()
        got = child(setup, work, *args)
        if "error" in got:
            print(f"{name:16} {size / 1e6:9.1f} error: {got['error'][:80]}")
            continue
        added[name] = got["added"]
        times[name] = got["time"]
        if name == "zip-10k":
            # Per member above three times the members' text.
            shown, goal_text = f"{max(0, got['added'] - 3 * size) / 10_000:6.0f} B/m", "256 B"
        elif name == "zip-1":
            shown, goal_text = f"{got['added'] / 2**20:5.1f} MiB", "-"
        else:
            shown, goal_text = f"{got['added'] / size:.2f}", f"{goal:.2f}" if goal else "-"
        peer_peak = peer(peer_code, *args) if peer_code else None
        peer_text = f"{peer_peak / size:.2f}" if peer_peak is not None else "-"
        base = baseline.get(name)
        vs = f"{got['time'] / base:.2f}" if base else "-"
        print(f"{name:16} {size / 1e6:9.1f} {shown:>12} {goal_text:>6} {peer_text:>6} {got['time']:8.2f} {vs:>8}")
    if "zip-10k" in added and "zip-1" in added:
        # The 10,000-member row less the one-member row, per further member.
        extra = (added["zip-10k"] - added["zip-1"]) / 9_999
        z_text = zip10k_input()[1]
        print(f"zip-10k over zip-1: {extra:.0f} B a member, {extra - 3 * z_text / 10_000:.0f} above 3x its text (goal at most 256)")
    if "mount" in added and "mount-parts" in added:
        print(f"mount over its parts: {added['mount'] / added['mount-parts']:.3f} (goal at most 1.05)")
    if opts.baseline and not baseline:
        with open(opts.baseline, "w") as f:
            json.dump(times, f, indent=1)


if __name__ == "__main__":
    main()
