"""PDF structure that grows past what the file's bytes would suggest: page
trees nested tens of thousands deep, content streams and forms drawn by many
pages, outlines of thousands of entries in one level. Each reads whole or is
refused by name; none crashes, none is cut without a word."""
import random
import zlib

import pytest

from child_process import run_child
from pdf_fixtures import extra_base, stream, text_pdf, write

TEXT_LINES = """
import sys, _vesko
try:
    doc = _vesko.open("text:" + sys.argv[1])
    print(repr((doc.values("//page @| count")[0], doc.values("//line::")[:3], doc.warnings)))
except ValueError as e:
    print(repr(str(e)))
"""


def deep_tree(depth, packed=False, plain=True):
    """One leaf page under `depth` single-kid /Pages nodes, the fonts on the
    top node alone (each node between inherits them). Not `plain`: one node
    in the middle has no /Type, which the page lister reading the tree's own
    tokens leaves to qpdf."""
    leaf = depth + 2
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    for k in range(depth):
        number = 2 + k
        kind = b"" if not plain and k == depth // 2 else b"/Type /Pages "
        up = b" /Parent %d 0 R" % (number - 1) if k else b" /Resources << /Font << /F1 %d 0 R >> >>" % (leaf + 2)
        objects.append(b"<< " + kind + b"/Kids [%d 0 R] /Count 1%s >>" % (number + 1, up))
    objects.append(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R >>" % (leaf - 1, leaf + 1))
    objects.append(stream(b"BT /F1 12 Tf 72 700 Td (deep leaf) Tj ET"))
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    return write(objects, packed=set(range(2, leaf + 1)) if packed else ())


@pytest.mark.parametrize("depth,packed,plain", [
    (300, False, True),
    (33_000, False, True),
    (33_000, False, False),
    (90_000, True, True),
], ids=["300", "33000", "33000 repaired", "90000 in object streams"])
def test_a_deep_page_tree_reads_its_page(tmp_path, depth, packed, plain):
    path = tmp_path / "deep.pdf"
    path.write_bytes(deep_tree(depth, packed, plain))
    done = run_child(TEXT_LINES + "print(_vesko.open(sys.argv[1]).values('/objects/* @| count'))", str(path),
                     timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    text, objects = done.stdout.splitlines()
    assert text == repr((1, ["deep leaf"], []))
    assert objects == f"[{depth + 4 + (2 if packed else 0)}]"  # and the object and table streams


def lines_content(lines, seed):
    rng = random.Random(seed)
    words = "sorrel meadow lagoon violet amber cinder willow harbour quartz ember".split()
    out = [b"BT /F1 9 Tf 12 TL 20 780 Td"]
    for _ in range(lines):
        line = " ".join(rng.choice(words) for _ in range(80))[:500].rstrip()
        out.append(b"(" + line.encode() + b") '")
    out.append(b"ET")
    return b"\n".join(out)


def shared_pdf(pages, kids=None, parts=1, form=False):
    """`pages` page objects that all draw one content stream of 200 lines of
    500 letters, each `parts` times (with `form`, each page's own content
    draws one form holding those lines); with `kids`, one page listed that
    many times in the tree instead."""
    content = zlib.compress(lines_content(200, 1))
    n = 1 if kids else pages
    listed = b" ".join(b"%d 0 R" % (4 + (0 if kids else k)) for k in range(kids or pages))
    shared = 4 + n
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [" + listed + b"] /Count %d >>" % (kids or pages),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    resources = b"/Font << /F1 3 0 R >>" + (b" /XObject << /X1 %d 0 R >>" % shared if form else b"")
    for k in range(n):
        # With a form, each page's own content draws it.
        drawn = b"%d 0 R" % (shared + 1 + k) if form else b"[" + b" ".join([b"%d 0 R" % shared] * parts) + b"]"
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + resources +
                       b" >> /Contents " + drawn + b" >>")
    if form:
        objects.append(stream(content, b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode"))
        objects.extend(stream(b"/X1 Do") for _ in range(n))
    else:
        objects.append(stream(content, b"/Filter /FlateDecode"))
    return write(objects)


DRAWN_AGAIN = ("bytes of text to a file of {size} bytes, beyond a character a byte of code shown "
               "(the last: {what} drawn again)")
SHARED = [
    # (case, the file, the pages read whole, or the end of the refusal)
    ("a content stream drawn by 250 pages", lambda: shared_pdf(250), "a content stream"),
    ("one page listed 250 times", lambda: shared_pdf(0, kids=250), "a content stream"),
    ("a content stream listed 250 times by one page", lambda: shared_pdf(1, parts=250), "a content stream"),
    ("a form drawn once by each of 250 pages", lambda: shared_pdf(250, form=True), "a form"),
    ("a content stream drawn by 20 pages", lambda: shared_pdf(20), 20),
    ("a form drawn by 20 pages", lambda: shared_pdf(20, form=True), 20),
]


@pytest.mark.parametrize("case,make,outcome", SHARED, ids=[s[0] for s in SHARED])
def test_content_drawn_again_is_charged_or_refused_by_name(tmp_path, case, make, outcome):
    path = tmp_path / "shared.pdf"
    path.write_bytes(make())
    done = run_child(TEXT_LINES, str(path), room=1 << 30, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    answer = eval(done.stdout)
    if isinstance(outcome, int):
        assert isinstance(answer, tuple), answer
        pages, first, warnings = answer
        assert (pages, warnings) == (outcome, [])
        assert first[0] == lines_content(1, 1).split(b"(")[1].split(b")")[0].decode()
    else:
        assert isinstance(answer, str), answer
        # The file is a PDF: the message says what was refused, and only that.
        assert answer.startswith(f"reading {path} as PDF: page ")
        assert "not a PDF" not in answer
        assert answer.endswith(DRAWN_AGAIN.format(size=path.stat().st_size, what=outcome))


def outline_pdf(entries, nested):
    """`entries` pages of one line each and an outline entry for each page:
    all in the top level, or (`nested`) all under one chapter on page 1."""
    pages = [f"BT /F1 12 Tf 72 700 Td (line of page {k + 1}) Tj ET" for k in range(entries)]
    base = extra_base(entries)
    items = list(range(entries))
    if nested:
        chapter = base + 1
        first = base + 2
        extra = [f"<< /Type /Outlines /First {chapter} 0 R /Last {chapter} 0 R /Count 1 >>",
                 f"<< /Title (Chapter) /Parent {base} 0 R /First {first} 0 R /Last {first + entries - 1} 0 R "
                 f"/Count {entries} /Dest [6 0 R /Fit] >>"]
        parent = chapter
    else:
        first = base + 1
        extra = [f"<< /Type /Outlines /First {first} 0 R /Last {first + entries - 1} 0 R /Count {entries} >>"]
        parent = base
    for k in items:
        links = (f" /Prev {first + k - 1} 0 R" if k else "") + (f" /Next {first + k + 1} 0 R" if k + 1 < entries else "")
        extra.append(f"<< /Title (Entry {k + 1}) /Parent {parent} 0 R{links} /Dest [{6 + k} 0 R /XYZ 0 792 0] >>")
    return text_pdf(pages, catalog=f"/Outlines {base} 0 R".encode(), extra=extra)


@pytest.mark.parametrize("entries,nested", [(6000, False), (5000, True)], ids=["top level", "one chapter"])
def test_every_outline_entry_of_one_level_is_kept(tmp_path, entries, nested):
    import _vesko
    import pypdf

    path = tmp_path / "outline.pdf"
    path.write_bytes(outline_pdf(entries, nested))
    outline = pypdf.PdfReader(path).outline
    peer = outline[1] if nested else outline
    assert len(peer) == entries
    doc = _vesko.open(f"text:{path}")
    level = "/section/section" if nested else "/section"
    assert doc.values(f"{level}::lemma") == [str(e.title) for e in peer]
    # Each entry holds the line of its own page, in page order.
    assert doc.values(f"{level}/line::") == [f"line of page {k + 1}" for k in range(entries)]
    assert doc.warnings == []


def listed_again_pdf(blank_mib, listings):
    """One page whose /Contents lists a stream of `blank_mib` MiB of white
    space `listings` times, then a stream of one line: a small file."""
    blank = zlib.compress(b" " * (blank_mib << 20), 9)
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
               b"/Contents [" + b"5 0 R " * listings + b"6 0 R] >>",
               stream(blank, b"/Filter /FlateDecode"),
               stream(b"BT /F1 12 Tf 72 700 Td (after the blank) Tj ET")]
    return write(objects)


@pytest.mark.parametrize("listings,outcome", [(16, "read"), (100, "refused")])
def test_a_stream_listed_many_times_by_a_page_is_read_once_or_refused_by_name(tmp_path, listings, outcome):
    # 16 listings of 16 MiB would hold 256 MiB joined; they read under 160 MiB
    # of room. 100 listings read 1.6 GiB again from a file of some 16 KB.
    path = tmp_path / "listed.pdf"
    path.write_bytes(listed_again_pdf(16, listings))
    done = run_child(TEXT_LINES, str(path), room=160 << 20, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    answer = eval(done.stdout)
    if outcome == "read":
        assert answer == (1, ["after the blank"], [])
    else:
        size = path.stat().st_size
        assert answer == (f"reading {path} as PDF: page 1: content streams and forms drawn again read more than "
                          f"{(1 << 30) + 64 * size} bytes for a file of {size} bytes (the last: content stream 5 0)")


def vector_mark_pdf(pages, mark_bytes, shared=True):
    """`pages` pages each with a line of text and a path-only form of some
    `mark_bytes` bytes: one form all pages draw, or one of each page's own."""
    rng = random.Random(7)
    ops = []
    while sum(map(len, ops)) < mark_bytes:
        ops.append(b"%d %d m %d %d l %d %d %d %d %d %d c h f" % tuple(rng.randrange(600) for _ in range(10)))
    mark = b"q 0.2 0.4 0.6 rg\n" + b"\n".join(ops) + b"\nQ"
    forms = 1 if shared else pages
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (4 + k) for k in range(pages)) +
               b"] /Count %d >>" % pages,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    first_content, first_form = 4 + pages, 4 + 2 * pages
    for k in range(pages):
        form = first_form + (0 if shared else k)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                       b"/XObject << /Logo %d 0 R >> >> /Contents %d 0 R >>" % (form, first_content + k))
    for k in range(pages):
        objects.append(stream(b"q /Logo Do Q BT /F1 12 Tf 72 700 Td (page %d of the marked book) Tj ET" % (k + 1)))
    for _ in range(forms):
        objects.append(stream(zlib.compress(mark), b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                                   b"/Filter /FlateDecode"))
    return write(objects)


@pytest.mark.parametrize("pages,mark_bytes,shared", [(700, 60_000, True), (150, 300_000, True),
                                                      (600, 60_000, False)],
                         ids=["700 pages, one 60 KB mark", "150 pages, one 300 KB mark", "600 pages, a mark each"])
def test_a_vector_mark_on_every_page_never_refuses_the_document(tmp_path, pages, mark_bytes, shared):
    import shutil
    import subprocess
    path = tmp_path / "marked.pdf"
    path.write_bytes(vector_mark_pdf(pages, mark_bytes, shared))
    done = run_child("import sys, _vesko\nprint(repr(_vesko.open('text:' + sys.argv[1]).values('//line::')))",
                     str(path), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = eval(done.stdout)
    assert lines == [f"page {k + 1} of the marked book" for k in range(pages)]
    if shutil.which("pdftotext"):
        out = subprocess.run(["pdftotext", "-enc", "UTF-8", str(path), "-"], capture_output=True, check=True,
                             timeout=120).stdout.decode()
        assert [l for l in out.replace("\f", "\n").splitlines() if l.strip()] == lines
