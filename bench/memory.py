"""The memory a document adds while it is opened and queried, row by row,
beside its goal and the peer's whole-process figure, then the same over
inputs of many shapes and the worst shape of each row.

    PYTHONPATH=build/dev/python .venv/bin/python bench/memory.py [--rows a,b] [--baseline FILE]
    ... bench/memory.py --shapes [--rows a,b] [--mb N | --mb 1,4,16]
    ... bench/memory.py --scale 10,100 [--rows a,b]

Each row runs in a child process. The child does the caller's own set-up
first (imports `_vesko`, and for a `str` road reads the text), resets its
peak resident size through /proc/self/clear_refs, opens and queries the
document, and reports the peak (VmHWM) over the resident size it had before,
less the file pages mapped meanwhile. The pages of the files already mapped
(the module's code) are made resident before: which of them a run faults
in, and how many a fault maps, follows the page cache, not the document.
That figure is divided by the input's bytes (a table: the text of its cells;
an archive: its members' inflated text). A peer's figure is its whole
process's peak, less that of an interpreter that imported the same modules,
over the same input.

After the rows' own inputs come the shapes of bench/shapes/: seeded inputs
of each row's format that vary what drives a reader's memory (depth, children
a node, attributes, cell counts, text a node, implied end tags), each of
about `--mb` MB (default 8) and run through its row's own open and query. A
line is shown per shape, with the added peak a node (the nodes that
`//* @| count` finds), then each row's worst shape against its goal (a
shape may carry a goal of its own). A shape's goal is the larger of its
ratio times the input's bytes and 32 bytes times its nodes: no node record
meets a ratio on an input of a few bytes a node. `--shapes` runs the shapes
alone. With several sizes (`--mb 1,4,16`) the shapes run at each, and a
last table shows each shape's figure at every size and how its time grew
against its input from the smallest to the largest (near 1 when linear).

With `--baseline FILE` the times and answers are saved there on the first
run, and later runs show each time as a ratio to it and mark an answer that
changed. With `--scale 10,100` each document row is made at both sizes
instead and its peaks compared, to see the build grow linearly with its
input. Inputs are generated once under bench/out/memory/ (the shapes under
shapes-NMB/ there); delete them when done.
"""
import argparse
import contextlib
import dataclasses
import fcntl
import functools
import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import zipfile
import zlib
from typing import Callable, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "out", "memory")
# With `--scale`, every input is made at SCALE times its size, under a
# folder of its own.
SCALE = 1.0
# Each shape's size by default: a few megabytes, so that the whole matrix
# runs in minutes; `--mb` makes them larger.
SHAPE_MB = 8.0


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
nodes = {nodes!r}
env = {{"_vesko": _vesko, "args": sys.argv[1:]}}
exec(setup, env)
# Every page of the files mapped so far (the module's code, its libraries)
# is made resident first: which of them the work would fault in, and how
# many pages a fault maps, follow the page cache rather than the document.
import ctypes
for line in open("/proc/self/maps"):
    fields = line.split()
    if len(fields) >= 6 and fields[5].startswith("/") and fields[1].startswith("r"):
        low, high = (int(x, 16) for x in fields[0].split("-"))
        for page in range(low, high, 4096):
            ctypes.string_at(page, 1)
base, base_file = status("VmRSS"), status("RssFile")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
start = time.perf_counter()
exec(work, env)
elapsed = time.perf_counter() - start
# Files mapped during the work (a library loaded for it) are left out too.
code = max(0, status("RssFile") - base_file)
added = status("VmHWM") - base - code
# The nodes the document holds, counted after the peak is taken, for the
# floor of 32 bytes a node under a shape's goal.
exec(nodes, env)
print(json.dumps({{"added": added, "code": code, "time": elapsed,
                  "answer": repr(env.get("answer"))[:200], "nodes": env.get("nodes")}}))
"""

# The nodes of a document as `//* @| count` finds them: the opened document's
# own, each part's for a list of them; none where the work kept no document
# or the count fails (the shape's figure stands without a floor).
NODES = """
def count_nodes(d):
    return d.values('//* @| count')[0]
try:
    if "doc" in globals():
        nodes = count_nodes(doc)
    elif "docs" in globals():
        nodes = sum(count_nodes(d) for d in docs)
except Exception:
    nodes = None
"""

# The peer's own peak is its VmHWM: the rusage maximum outlives exec, so
# it would hold the peak of the process that started the peer.
PEER = r"""
import sys, time
start = time.perf_counter()
{code}
peak = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmHWM:"))
print(peak * 1024, time.perf_counter() - start)
"""


def child(setup, work, *args, nodes=NODES):
    script = CHILD.format(setup=setup, work=work, nodes=nodes)
    done = subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": done.stderr.strip().splitlines()[-1] if done.stderr.strip() else f"exit {done.returncode}"}
    return json.loads(done.stdout.splitlines()[-1])


def peak_of(text, *args):
    done = subprocess.run([sys.executable, "-c", PEER.format(code=text), *args], capture_output=True, text=True)
    return int(done.stdout.split()[-2]) if done.returncode == 0 else None


@functools.cache
def bare_peak(imports):
    return peak_of(imports)


def peer(code, *args):
    """The peer's peak over that of an interpreter that only imported what
    the peer's code imports, so small inputs are not drowned by the
    interpreter itself."""
    imports = "\n".join(line for line in code.split("\n") if line.startswith(("import ", "from ")))
    full, bare = peak_of(code, *args), bare_peak(imports or "pass")
    return None if full is None or bare is None else max(0, full - bare)


def path(*parts):
    p = os.path.join(OUT, *parts)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    return p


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


def sqlite_csv_input():
    """150,000 orders of 31 columns, as a user's table of orders has them."""
    from shapes import sqlite as tables
    p, marker = path("orders31.db"), path("orders31.bytes")
    with made_once("orders31.db"):
        if not os.path.exists(marker):
            total = tables.write_table(p, tables.mixed, rows=scaled(150_000), seed=1)
            with open(marker, "w") as f:
                f.write(str(total))
    with open(marker) as f:
        return p, int(f.read())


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
    """A folder of the mounted parts, mounted in the order of their names."""
    import mount_bench

    def write(d):
        for i in (1, 2):
            mount_bench.write_json(os.path.join(d, f"shop{i}.json"), 20, i)
        return sum(os.path.getsize(os.path.join(d, n)) for n in os.listdir(d))
    return made_tree("mount", write)


def folder_parts(d):
    return sorted(os.path.join(d, n) for n in os.listdir(d))


def join_input():
    import joins_bench
    return made("join.json", lambda p: joins_bench.generate(p, scaled(1_000_000), scaled(100_000)))


def html_input():
    import xml_html_vs_lxml
    return made("page.html", lambda p: xml_html_vs_lxml.make_html(p, scaled(20_000_000)))


def xml_input():
    import xml_html_vs_lxml
    return made("catalog.xml", lambda p: xml_html_vs_lxml.make_xml(p, scaled(40_000_000)))


def yaml_input():
    """The YAML benchmark's document of records (bench/peers.py)."""
    import peers
    return made("records.yaml", lambda p: peers.gen_yaml(p, scaled(20)))


def toml_files_input():
    """15,000 small files of a package's settings, as the TOML shapes make them."""
    from shapes import toml
    return made_tree("toml-files", lambda d: toml.small_files(15_000)(d, 0, 7))


def toml_input():
    """Arrays of tables, as the TOML shapes make them."""
    from shapes import toml
    return made("records.toml", lambda p: toml.arrays_of_tables(p, scaled(20_000_000), 7), size=os.path.getsize)


def web_input():
    import web_open
    return made_tree("site", lambda d: web_open.generate(d, 2000, 40))


COUNT = "answer = doc.values({q!r})"


def opened(prefix, query):
    return "doc = _vesko.open({!r} + args[0])\n".format(prefix) + COUNT.format(q=query)


@dataclasses.dataclass
class Row:
    """A road through the module and the row's own input. `made()` makes the
    input once and gives its target and byte count; `args(target)` gives the
    child's arguments for a target, the row's own or a shape's. `ext` is the
    suffix a shape's input is written under, so that the road reads it as
    it reads the row's own. `unit` says what the figure is: "x" the added
    peak over the input's bytes, "B/m" bytes a member above three times the
    members' text, "B/f" bytes a file of a folder's files, "MiB" the added
    peak alone. `nodes` is the code, run in
    the child after the peak is taken, that sets `nodes` to the input's node
    count (by default that of the `doc` or `docs` the work opened)."""
    name: str
    made: Callable
    work: str
    goal: Optional[float] = None
    peer: Optional[str] = None
    setup: str = ""
    args: Callable = lambda target: [target]
    ext: str = ""
    unit: str = "x"
    nodes: str = NODES


def zip_members(p):
    with zipfile.ZipFile(p) as z:
        return len(z.infolist())


def figure(row, added, size, target):
    """The row's figure for a run, as a number (compared with the goal) and
    as shown."""
    if row.unit == "B/m":
        value = max(0, added - 3 * size) / zip_members(target)
        return value, f"{value:6.0f} B/m"
    if row.unit == "MiB":
        return added / 2**20, f"{added / 2**20:5.1f} MiB"
    if row.unit == "B/f":
        value = added / len(os.listdir(target))
        return value, f"{value:6.0f} B/f"
    return added / size, f"{added / size:.2f}"


def peer_figure(row, peak, size, target):
    """The peer's peak as the row shows its own figure: a ratio to the
    input, or bytes a file."""
    if peak is None:
        return "-"
    if row.unit == "B/f":
        return f"{peak / len(os.listdir(target)):.0f}"
    return f"{peak / size:.2f}"


def goal_text(row, goal):
    if goal is None:
        return "-"
    return f"{goal:.0f} B" if row.unit in ("B/m", "B/f") else f"{goal:.2f}"


def rows():
    """Every row, in the order shown. A row makes its input only when it is
    run; the inputs are cached, so rows sharing one make it once."""
    md = functools.cache(markdown_input)
    yield Row("markdown-text", md, opened("text:", "//paragraph @| count"), 3.0, ext=".md")
    yield Row("markdown-koine", md, opened("koine:", "//paragraph @| count"), 4.0, ext=".md")
    # The default reading of `.md`: rendered by cmark-gfm and read as HTML.
    # The peer renders the same extensions and parses the page into a tree.
    yield Row("markdown-html", md, opened("", "//p @| count"), 8.0,
              "from markdown_it import MarkdownIt\nimport lxml.html\n"
              "md = MarkdownIt('commonmark').enable(['table', 'strikethrough'])\n"
              "lxml.html.document_fromstring(md.render(open(sys.argv[1], encoding='utf-8').read()))", ext=".md")
    lxml_parse = "from lxml import etree\netree.parse(sys.argv[1].partition('?')[0])"
    yield Row("tei-lit", tei_input, opened("lit:", "//paragraph @| count"), 4.0,
              "from lxml import etree\netree.parse(sys.argv[1])", ext=".xml")
    yield Row("pld", pld_input, opened("", "//paragraph @| count"), 3.0, ext=".pld")
    yield Row("koine-tables", pipe_tables_input, opened("koine:", "//* @| count"), 4.0, ext=".pld")
    # The other pelta importers through `koine:` (sniffed or by extension;
    # JATS by its word, as the sample declares no DOCTYPE).
    for kind, peer_code, ext in (("docbook", lxml_parse, ".xml"), ("jats", lxml_parse, ".xml"),
                                 ("html", "import lxml.html\nlxml.html.parse(sys.argv[1])", ".html")):
        option = "?format=jats" if kind == "jats" else ""
        yield Row(f"{kind}-koine", functools.partial(tagged_input, kind), opened("koine:", "//paragraph @| count"),
                  4.0, peer_code, args=lambda target, option=option: [target + option], ext=ext)
    yield Row("fb2-koine", fb2_input, opened("koine:", "//paragraph @| count"), 4.0, lxml_parse, ext=".fb2")
    bible = functools.cache(scripture_inputs)
    for kind, ext in (("usfm", ".usfm"), ("usx", ".usx"), ("osis", ".xml")):
        yield Row(f"{kind}-koine", lambda kind=kind: bible()[kind], opened("koine:", "//paragraph @| count"), 4.0,
                  None if kind == "usfm" else lxml_parse, ext=ext)
    for ext, word in (("dj", "djot"), ("org", "org"), ("rst", "rst")):
        yield Row(f"{word}-koine", functools.partial(markup_input, ext), opened("koine:", "//paragraph @| count"),
                  4.0, ext="." + ext)
    yield Row("bibtex-koine", bibtex_input, opened("koine:", "//* @| count"), 4.0, ext=".bib")
    pdf = functools.cache(pdf_input)
    for name, maker, ext in (("docx-text", docx_input, ".docx"), ("odt-text", odt_input, ".odt"),
                             ("pdf-text", pdf, ".pdf")):
        yield Row(name, maker, opened("text:", "//*::text @| count"), 3.0, ext=ext)
    yield Row("pdf-text-20mb", pdf_20mb_input, opened("text:", "//*::text @| count"), 3.0, ext=".pdf")
    # The same PDF as its object tree.
    yield Row("pdf-tree", pdf, opened("", "//* @| count"), 3.0, ext=".pdf")
    yield Row("pdf-text-outline", pdf_outline_input, opened("text:", "//*::text @| count"), 3.0, ext=".pdf")
    yield Row("conllu-corpus", conllu_input, opened("corpus:", "//token @| count"), 2.5, ext=".conllu")
    yield Row("sqlite-whole", sqlite_input, opened("", "/orders/*::note @| count"), 2.0,
              "import sqlite3\nsqlite3.connect(sys.argv[1]).execute('SELECT * FROM orders').fetchall()", ext=".db")
    # Thirty columns rendered: the CSV text is the answer the caller holds.
    from shapes.sqlite import COLUMNS, CSV_QUERY
    yield Row("sqlite-csv", sqlite_csv_input, opened("", CSV_QUERY), 2.0,
              "import csv\nimport io\nimport sqlite3\nout = io.StringIO()\n"
              "csv.writer(out).writerows(sqlite3.connect(sys.argv[1]).execute("
              f"'SELECT {', '.join(COLUMNS)} FROM orders'))\nanswer = out.getvalue()", ext=".db")
    # One member of the same shape: what any first query of a ZIP costs (the
    # code it runs, paged in), which the 10,000-member row's figure includes.
    yield Row("zip-1", lambda: zip10k_input(1, "one.zip"), opened("", "//price @| count"), ext=".zip", unit="MiB")
    yield Row("zip-10k", zip10k_input, opened("", "//price @| count"), 256,
              "import json\nimport zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
              "docs = [json.loads(z.read(n)) for n in z.namelist()]", ext=".zip", unit="B/m")
    # A value read from every node, members' own nodes and folders too.
    yield Row("zip-10k-sum", zip10k_input, opened("", "//*::price @| sum"), 256,
              "import json\nimport zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
              "docs = [json.loads(z.read(n)) for n in z.namelist()]", ext=".zip", unit="B/m")
    graft = functools.cache(graft_input)
    yield Row("graft-dir", lambda: (graft()[0], graft()[2]),
              "doc = _vesko.open(args[0], graft=True)\nanswer = doc.values('//price @| count')", 3.0)
    yield Row("graft-zip", lambda: (graft()[1], graft()[2]), opened("", "//price @| count"), 3.0, ext=".zip")
    # The parts of a mount are the files of its folder.
    yield Row("mount", mount_input, "doc = _vesko.mount(args)\nanswer = doc.values('//price @| count')",
              args=folder_parts)
    yield Row("mount-parts", mount_input, "docs = [_vesko.open(p) for p in args]\n"
              "answer = [d.values('//price @| count') for d in docs]", args=folder_parts)
    # The query comes from the join benchmark, imported with the caller's own
    # set-up: it imports pandas and DuckDB, which are no part of the join.
    yield Row("join", join_input, "answer = len(_vesko.run(joins_bench.QUERY, text, 'json'))", 5.0,
              "import pandas as pd\nimport json\nd = json.load(open(sys.argv[1]))\n"
              "pd.DataFrame(d['orders']).merge(pd.DataFrame(d['users']), left_on='uid', right_on='id')",
              setup="text = open(args[0], encoding='utf-8').read()\nimport joins_bench", ext=".json",
              nodes="nodes = _vesko.loads(text, 'json').values('//* @| count')[0]")
    html_peer = "import lxml.html\nlxml.html.parse(sys.argv[1])"
    yield Row("html-load", html_input, "doc = _vesko.load(args[0])\nanswer = doc.values('//p @| count')", 4.0,
              html_peer, ext=".html")
    yield Row("html-text", html_input, opened("text:", "//paragraph @| count"), 3.0, html_peer, ext=".html")
    yield Row("html-loads", html_input, "doc = _vesko.loads(text, 'html')\nanswer = doc.values('//p @| count')",
              4.0, setup="text = open(args[0], encoding='utf-8').read()", ext=".html")
    yield Row("xml-load", xml_input, "doc = _vesko.load(args[0])\nanswer = doc.values('//* @| count')", 2.5,
              "from lxml import etree\netree.parse(sys.argv[1])", ext=".xml")
    yield Row("yaml-load", yaml_input, "doc = _vesko.load(args[0])\nanswer = doc.values('//* @| count')", 2.0,
              "import yaml\nyaml.load(open(sys.argv[1], encoding='utf-8').read(), Loader=yaml.CSafeLoader)",
              ext=".yaml")
    yield Row("toml-load", toml_input, "doc = _vesko.load(args[0])\nanswer = doc.values('//* @| count')", 2.0,
              "import tomllib\ntomllib.load(open(sys.argv[1], 'rb'))", ext=".toml")
    # Small files kept open at once, each a document of its own: bytes a
    # file, against what tomllib keeps of each.
    yield Row("toml-files", toml_files_input,
              "import os\ndocs = [_vesko.load(os.path.join(args[0], n)) for n in sorted(os.listdir(args[0]))]\n"
              "answer = len(docs)", 647,
              "import os\nimport tomllib\ndocs = [tomllib.load(open(os.path.join(sys.argv[1], n), 'rb'))\n"
              "        for n in sorted(os.listdir(sys.argv[1]))]", unit="B/f")
    # The site graph itself: `//page` is answered from the store's page list.
    # `//*<page>` would walk into every page's text, and the text models a
    # site keeps once read are the pages' documents, not its graph.
    yield Row("web-site", web_input, opened("web:", "//page @| count"), 1.3)
    # Every node, the pages' texts too: read a page at a time, not kept.
    yield Row("web-site-all", web_input, opened("web:", "//* @| count"), 4.0)
    # The pages by their trait, each page's title read from its record.
    yield Row("web-site-titles", web_input, opened("web:", "//*<page>::title @| count"), 1.3)


# The least a shape's goal allows a node, in bytes: a dense shape of a few
# input bytes a node meets no ratio with any node record.
NODE_FLOOR = 32


# Rows whose inputs are not one document of a size to scale.
NOT_SCALED = {"zip-1", "zip-10k", "zip-10k-sum", "graft-dir", "graft-zip", "mount", "mount-parts", "web-site", "web-site-all",
              "web-site-titles", "toml-files"}


def scale_rows(wanted, sizes):
    """Each document row made at two sizes (in MB of the rows' usual 20):
    the peak over the input at each, and the larger's over the smaller's,
    which stays near 1 (or below, as fixed costs weigh less) when a
    document's build grows linearly with its input."""
    global OUT, SCALE
    home = OUT
    names = [row.name for row in rows() if row.name not in NOT_SCALED and (not wanted or row.name in wanted)]
    small, large = sizes
    print(f"{'row':16} {f'at {small:g} MB':>16} {f'at {large:g} MB':>16} {'ratio':>6}", flush=True)
    for name in names:
        runs = []
        for mb in sizes:
            SCALE, OUT = mb / 20, os.path.join(home, f"scale-{mb:g}mb")
            row = {r.name: r for r in rows()}[name]
            target, size = row.made()
            runs.append((size, child(row.setup, row.work, *row.args(target), nodes="")))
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


class Baseline:
    """Times and answers saved on a first run (`--baseline FILE`), and this
    run's shown against them: a time as its ratio, an answer that changed
    by a mark. An entry may be a bare time, as older files hold."""

    def __init__(self, file):
        self.file, self.saved, self.now = file, {}, {}
        if file and os.path.exists(file):
            with open(file) as f:
                self.saved = json.load(f)

    def note(self, key, got):
        self.now[key] = {"time": got["time"], "answer": got["answer"]}
        base = self.saved.get(key)
        if base is None:
            return "-"
        if isinstance(base, dict):
            vs = f"{got['time'] / base['time']:.2f}"
            return vs if base["answer"] == got["answer"] else vs + " answer changed"
        return f"{got['time'] / base:.2f}"

    def save(self):
        if self.file and not self.saved:
            with open(self.file, "w") as f:
                json.dump(self.now, f, indent=1)


def run_rows(chosen, baseline):
    print(f"{'row':16} {'input MB':>9} {'added/input':>12} {'goal':>6} {'peer':>6} {'time s':>8} {'vs base':>8}",
          flush=True)
    added = {}
    for row in chosen:
        target, size = row.made()
        args = row.args(target)
        got = child(row.setup, row.work, *args, nodes="")
        if "error" in got:
            print(f"{row.name:16} {size / 1e6:9.1f} error: {got['error'][:80]}", flush=True)
            continue
        added[row.name] = got["added"]
        _, shown = figure(row, got["added"], size, target)
        peer_peak = peer(row.peer, *args) if row.peer else None
        peer_text = peer_figure(row, peer_peak, size, target)
        vs = baseline.note(row.name, got)
        print(f"{row.name:16} {size / 1e6:9.1f} {shown:>12} {goal_text(row, row.goal):>6} {peer_text:>6} "
              f"{got['time']:8.2f} {vs:>8}", flush=True)
    for name in ("zip-10k", "zip-10k-sum"):
        if name in added and "zip-1" in added:
            # The 10,000-member row less the one-member row, per further member.
            extra = (added[name] - added["zip-1"]) / 9_999
            z_text = zip10k_input()[1]
            print(f"{name} over zip-1: {extra:.0f} B a member, {extra - 3 * z_text / 10_000:.0f} above 3x its text "
                  "(goal at most 256)")
    if "mount" in added and "mount-parts" in added:
        print(f"mount over its parts: {added['mount'] / added['mount-parts']:.3f} (goal at most 1.05)")


def shape_input(shape, row, mb):
    """The shape's input under OUT, made once at `mb` MB with the shape's own
    seed, and the byte count its `make` returned (kept beside it)."""
    stem = f"{row.name}--{shape.name}"
    p, marker = path(f"shapes-{mb:g}mb", stem + row.ext), path(f"shapes-{mb:g}mb", stem + ".bytes")
    with made_once(os.path.join(f"shapes-{mb:g}mb", stem)):
        if not os.path.exists(marker):
            if os.path.isdir(p):
                shutil.rmtree(p)
            total = shape.make(p, round(mb * 1_000_000), zlib.crc32(stem.encode()))
            with open(marker, "w") as f:
                f.write(str(total))
    with open(marker) as f:
        return p, int(f.read())


def run_shapes(chosen, mb, baseline):
    """Every shape of the chosen rows through its row's road, a line each,
    then the worst shape of each row: the one farthest over (or nearest
    to) its goal, else the largest figure where the row has no goal."""
    import shapes
    by_row = {row.name: row for row in rows()}
    known = set(by_row)
    listed = shapes.all_shapes()
    stray = sorted({s.row for s in listed} - known)
    if stray:
        sys.exit(f"shapes name rows that bench/memory.py does not have: {', '.join(stray)}")
    order = {row.name: k for k, row in enumerate(chosen)}
    listed = sorted((s for s in listed if s.row in order), key=lambda s: order[s.row])
    print(f"\n{'row':16} {'shape':26} {'MB':>5} {'added/input':>12} {'B/node':>6} {'goal':>6} {'peer':>6} "
          f"{'time s':>7} {'vs base':>8}  answer", flush=True)
    worst, failed, figures = {}, {}, {}
    for shape in listed:
        row = by_row[shape.row]
        target, size = shape_input(shape, row, mb)
        args = row.args(target)
        got = child(row.setup, row.work, *args, nodes=row.nodes)
        if "error" in got:
            print(f"{row.name:16} {shape.name:26} {size / 1e6:5.1f} error: {got['error'][:80]}", flush=True)
            failed.setdefault(row.name, []).append(shape.name)
            continue
        goal = shape.goal if shape.goal is not None else row.goal
        nodes = got.get("nodes")
        per_node = f"{got['added'] / nodes:6.1f}" if nodes else "-"
        if goal is not None and nodes and row.unit == "x":
            # No node record meets a ratio on an input of a few bytes a
            # node: the goal is at least NODE_FLOOR bytes a node.
            goal = max(goal, NODE_FLOOR * nodes / size)
        value, shown = figure(row, got["added"], size, target)
        peer_code = shape.peer if shape.peer is not None else row.peer
        peer_peak = peer(peer_code, *args) if peer_code else None
        peer_text = peer_figure(row, peer_peak, size, target)
        # A size other than the default is a key of its own, so that the
        # sizes of one run are not compared with one another.
        key = f"{row.name}/{shape.name}" + ("" if mb == SHAPE_MB else f"@{mb:g}")
        vs = baseline.note(key, got)
        figures[(row.name, shape.name)] = (shown.strip(), got["time"], size)
        print(f"{row.name:16} {shape.name:26} {size / 1e6:5.1f} {shown:>12} {per_node:>6} {goal_text(row, goal):>6} "
              f"{peer_text:>6} {got['time']:7.2f} {vs:>8}  {got['answer'][:24]}", flush=True)
        rank = value / goal if goal else value
        if row.name not in worst or rank > worst[row.name][0]:
            worst[row.name] = (rank, shape.name, shown, goal, peer_text)
    if worst or failed:
        print(f"\n{'worst shape':16} {'shape':26} {'added/input':>12} {'goal':>6} {'peer':>6}")
        for name in [row.name for row in chosen if row.name in worst or row.name in failed]:
            if name in worst:
                rank, shape_name, shown, goal, peer_text = worst[name]
                over = " over" if goal and rank > 1 else ""
                print(f"{name:16} {shape_name:26} {shown:>12} {goal_text(by_row[name], goal):>6} {peer_text:>6}{over}")
            if name in failed:
                print(f"{name:16} failed: {', '.join(failed[name])}")
    return figures


def show_growth(sizes, runs):
    """Each shape's figure at every size, then its time a byte at the
    largest size over that at the smallest: a build that grows linearly
    with its input stays near 1."""
    print(f"\n{'growth':16} {'shape':26} " + " ".join(f"{f'{mb:g} MB':>12}" for mb in sizes) + f" {'time/B':>7}")
    keys = list(dict.fromkeys(key for run in runs for key in run))
    for key in keys:
        cells = [run[key][0] if key in run else "error" for run in runs]
        growth = "-"
        if key in runs[0] and key in runs[-1] and runs[0][key][1] > 0:
            (_, t0, s0), (_, t1, s1) = runs[0][key], runs[-1][key]
            growth = f"{(t1 / s1) / (t0 / s0):.2f}"
        print(f"{key[0]:16} {key[1]:26} " + " ".join(f"{c:>12}" for c in cells) + f" {growth:>7}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", help="comma-separated row names (default: all)")
    ap.add_argument("--baseline", help="a file of times and answers to save, or to compare with")
    ap.add_argument("--scale", help="two sizes in MB (as 10,100): each document row made at both, "
                    "to see that its peak grows linearly with its input")
    ap.add_argument("--shapes", action="store_true", help="only the shapes of the rows, not the rows' own inputs")
    ap.add_argument("--mb", default=str(SHAPE_MB), help=f"the size of each shape in MB (default {SHAPE_MB:g}), "
                    "or several (as 1,4,16) to see each shape grow")
    opts = ap.parse_args()
    wanted = set(opts.rows.split(",")) if opts.rows else None
    if wanted and wanted - {row.name for row in rows()}:
        ap.error(f"no such row: {', '.join(sorted(wanted - {row.name for row in rows()}))}")
    os.environ["PYTHONPATH"] = os.pathsep.join([HERE, os.environ.get("PYTHONPATH", "")])
    if opts.scale:
        sizes = [float(x) for x in opts.scale.split(",")]
        if len(sizes) != 2 or min(sizes) <= 0:
            ap.error("--scale takes two sizes in MB, as 10,100")
        scale_rows(wanted, sizes)
        return
    try:
        sizes = [float(x) for x in opts.mb.split(",")]
    except ValueError:
        sizes = []
    if not sizes or min(sizes) <= 0:
        ap.error("--mb takes sizes above 0, as 8 or 1,4,16")
    baseline = Baseline(opts.baseline)
    chosen = [row for row in rows() if not wanted or row.name in wanted]
    if not opts.shapes:
        run_rows(chosen, baseline)
    runs = [run_shapes(chosen, mb, baseline) for mb in sizes]
    if len(sizes) > 1:
        show_growth(sizes, runs)
    baseline.save()


if __name__ == "__main__":
    main()
