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


def chain_outline_pdf(depth):
    """One page and an outline of `depth` levels, each item the only kid of
    the one above it, all pointing at the page."""
    base = extra_base(1)
    extra = [f"<< /Type /Outlines /First {base + 1} 0 R /Last {base + 1} 0 R /Count 1 >>"]
    for k in range(depth):
        me = base + 1 + k
        kids = f" /First {me + 1} 0 R /Last {me + 1} 0 R /Count 1" if k + 1 < depth else ""
        extra.append(f"<< /Title (Level {k + 1}) /Parent {me - 1} 0 R{kids} /Dest [6 0 R /XYZ 0 792 0] >>")
    return text_pdf(["BT /F1 12 Tf 72 700 Td (the one line) Tj ET"], catalog=f"/Outlines {base} 0 R".encode(),
                    extra=extra)


@pytest.mark.parametrize("depth", [70, 120, 200, 300])
def test_every_level_of_a_deep_outline_is_read(tmp_path, depth):
    import _vesko

    path = tmp_path / "deep.pdf"
    path.write_bytes(chain_outline_pdf(depth))
    doc = _vesko.open(f"text:{path}")
    assert doc.values("//section::lemma") == [f"Level {k + 1}" for k in range(depth)]
    # Sections nest as deep as a level holds (255); deeper ones follow at that level.
    nested = min(depth, 255)
    assert doc.values("/section" * nested + "::lemma") == [f"Level {k + 1}" for k in range(nested - 1, depth)]
    assert doc.values("/section" * nested + "/line::") == ["the one line"]
