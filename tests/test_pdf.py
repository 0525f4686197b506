"""PDF files through `open`: the text view (`text:`: pages or outline sections
of lines) and the object view (indirect objects with links and backlinks).
Fixtures come from our own writer (exact bytes) and fpdf2; pdfminer.six,
pypdf and pikepdf are the oracles."""
import struct
import zlib

import pytest
from os_error_text import said

import _vesko
import pdf_fixtures as fx

pdfminer = pytest.importorskip("pdfminer")
pypdf = pytest.importorskip("pypdf")
pikepdf = pytest.importorskip("pikepdf")
pytest.importorskip("fpdf")


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def save(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


# ---- Opening: formats and messages -------------------------------------------------

def test_formats_of_the_two_views(tmp_path):
    path = save(tmp_path, "a.pdf", fx.text_pdf(["BT /F1 1 Tf 72 700 Td (x) Tj ET"]))
    assert _vesko.open("text:" + path).format == "text"
    assert _vesko.open(path).format == "pdf"
    assert repr(_vesko.open(path)) == "<vesko.Document format='pdf'>"


@pytest.mark.parametrize("prefix", ["", "text:"])
def test_failures_name_the_step(tmp_path, prefix):
    missing = str(tmp_path / "missing.pdf")
    with pytest.raises(FileNotFoundError) as info:
        _vesko.open(prefix + missing)
    assert said(info.value) == f"[Errno 2] No such file or directory: '{missing}'"
    damaged = save(tmp_path, "damaged.pdf", b"%PDF-1.7\nnothing here")
    with pytest.raises(ValueError) as info:
        _vesko.open(prefix + damaged)
    assert str(info.value) == (f"reading {damaged} as PDF: not a PDF: unable to find trailer dictionary while "
                               "recovering damaged file")


def test_encrypted_files_open_in_a_fresh_process(tmp_path):
    # The first PDF a process opens loads the reader; its cipher library
    # starts only once a file turns out to be encrypted, so each kind of
    # encryption is read first in an interpreter of its own.
    from child_process import run_child

    plain = save(tmp_path, "plain.pdf", fx.text_pdf(["BT /F1 1 Tf 72 700 Td (sealed words) Tj ET"]))
    kinds = {"rc4-40": dict(R=2, aes=False, metadata=False), "rc4-128": dict(R=3, aes=False, metadata=False), "aes-128": dict(R=4),
             "aes-256": dict(R=6), "user-password": dict(R=4, user="u")}
    for name, kind in kinds.items():
        path = str(tmp_path / f"{name}.pdf")
        with pikepdf.open(plain) as pdf:
            pdf.save(path, encryption=pikepdf.Encryption(owner="o", **{"user": "", **kind}))
        done = run_child("""
            import sys, _vesko
            for target, query in ((sys.argv[1], "//line::"), (sys.argv[2], "/objects/*::id"),
                                  (sys.argv[2], "/objects/*::::stream-length")):
                try:
                    print(_vesko.open(target).values(query))
                except ValueError as e:
                    print(e)
        """, "text:" + path, path)
        assert done.returncode == 0, done.stderr[-500:]
        if name == "user-password":
            assert done.stdout.splitlines() == 3 * [f"reading {path} as PDF: not a PDF: invalid password"]
            continue
        expected = pikepdf_objects(path)
        ids = sorted(expected)
        assert done.stdout.splitlines() == ["['sealed words']", repr([f"{i} {g}" for i, g in ids]),
                                            repr([expected[i] for i in ids])], name


# ---- Text view ---------------------------------------------------------------------

def three_pages():
    return fx.text_pdf([
        "BT /F1 1 Tf 72 700 Td (one) Tj 0 -14 Td (two) Tj ET",
        "BT /F2 1 Tf 72 712.3 Td " + fx.encode_cid("Caf\u00e9") + " Tj ET",
        "BT /F1 1 Tf 300 650 Td (right) Tj ET BT /F1 1 Tf 72 650 Td (left) Tj ET BT /F1 1 Tf 72 700 Td (top) Tj ET",
    ], compress=True)


def test_pages_lines_and_their_metadata(tmp_path):
    doc = _vesko.open("text:" + save(tmp_path, "t.pdf", three_pages()))
    assert doc.nodes("/*") == ["page 1", "page 2", "page 3"]
    # Two columns drawn at one baseline are one line, read from the left.
    assert doc.values("//line::") == ["one", "two", "Caf\u00e9", "top", "left right"]
    assert doc.values("//page[3]/line @| count") == [2]
    assert doc.values("/page[3]/line::::x") == [72.0, 72.0]
    assert doc.values("/page[2]/line::::y") == [f32(712.3)]
    assert doc.values("//line::::page") == [1, 1, 2, 3, 3]
    assert doc.values("/page::::page") == [1, 2, 3]
    # Locators: y in the shortest digits of the double, the float32 real widened.
    assert doc.nodes("//line") == ["p1:y700", "p1:y686", "p2:y712.2999877929688", "p3:y700", "p3:y650"]
    assert doc.values("/page[1]::text") == ["one\ntwo"]
    assert doc.values("/page[1]::") == ["one\ntwo"]
    assert doc.values(".::")[0].startswith("one\ntwo\nCaf\u00e9")
    # Names that do not apply give nothing.
    assert doc.values("/page::::x") == [None, None, None]
    assert doc.values("//line::lemma") == [None] * 5


OUTLINE = [
    # 1: the outline dictionary; 2: X (page 1, y 500) with its child 3; 4: Y by a named destination.
    "<< /Type /Outlines /First {2} >>",
    "<< /Title (X) /Dest [{p1} /XYZ 0 500 0] /First {3} /Next {4} >>",
    "<< /Title <FEFF0058002E0031> /A << /S /GoTo /D [{p2} /Fit] >> >>",
    "<< /Title (Y) /Dest (why) >>",
]


def outline_pdf():
    pages = ["BT /F1 1 Tf 72 700 Td (p1 top) Tj 0 -300 Td (p1 low) Tj ET",
             "BT /F1 1 Tf 72 700 Td (p2) Tj ET", "BT /F1 1 Tf 72 700 Td (p3) Tj ET"]
    base = fx.extra_base(len(pages))
    fill = lambda s: (s.replace("{p1}", "6 0 R").replace("{p2}", "7 0 R").replace("{p3}", "8 0 R")
                      .replace("{2}", f"{base + 1} 0 R").replace("{3}", f"{base + 2} 0 R")
                      .replace("{4}", f"{base + 3} 0 R"))
    catalog = f"/Outlines {base} 0 R /Names << /Dests << /Names [(why) << /D [8 0 R /Fit] >>] >> >>".encode()
    return fx.text_pdf(pages, catalog=catalog, extra=[fill(o) for o in OUTLINE])


def test_outline_sections_hold_the_lines(tmp_path):
    doc = _vesko.open("text:" + save(tmp_path, "o.pdf", outline_pdf()))
    assert doc.nodes("/*") == ["p1:y700", "section 'X'", "section 'Y'"]
    assert doc.nodes("/section[1]/*") == ["p1:y400", "section 'X.1'"]
    assert doc.values("//section::lemma") == ["X", "X.1", "Y"]
    assert doc.values("//section::::level") == [1, 2, 1]
    assert doc.values("//section::text") == ["p1 low\np2", "p2", "p3"]
    assert doc.values("//section::::page") == [None, None, None]
    assert doc.nodes("//page") == []  # a view by sections has no pages
    assert doc.nodes('/section[::lemma = "Y"]/line') == ["p3:y700"]


# A long document is read in several passes over the file: its shared font
# and its outline's targets lie across them.
@pytest.mark.parametrize("pages, lines", [(4, 6), (150, 3)])
def test_fpdf_outlines_against_pypdf_and_pdfminer(tmp_path, pages, lines):
    path = fx.fpdf_document(str(tmp_path / "f.pdf"), pages=pages, lines=lines)
    ours = _vesko.open("text:" + path)
    expected = expected_tree(path)
    assert tree_of(ours) == expected


# The oracle: pdfminer.six reads each glyph (its position, font size and
# width, by its own reading of fonts, matrices and spacing; its reals narrowed
# to 32 bits as the view reads them), the lines are made from them by the
# view's rule (baselines within a tenth of the font size, read from the left,
# a space where the gap passes a tenth of it), pypdf gives the outline, and
# the sections take the lines as the view hands them out.

def pdfminer_lines(path):
    from pdfminer.pdfdevice import PDFTextDevice
    from pdfminer.pdfinterp import PDFPageInterpreter, PDFResourceManager
    from pdfminer.pdfpage import PDFPage
    from pdfminer.psparser import PSBaseParser

    original = PSBaseParser._parse_float

    def narrowed(self, s, i):
        n = len(self._tokens)
        j = original(self, s, i)
        if len(self._tokens) > n and isinstance(self._tokens[-1][1], float):
            pos, v = self._tokens[-1]
            self._tokens[-1] = (pos, f32(v))
        return j

    class Device(PDFTextDevice):
        def __init__(self, rsrcmgr):
            super().__init__(rsrcmgr)
            self.page = 0
            self.glyphs = []

        def render_char(self, matrix, font, fontsize, scaling, rise, cid, ncs, graphicstate):
            a, b, c, d, e, f = matrix
            width = font.char_width(cid) * fontsize * scaling
            try:
                text = font.to_unichr(cid)
            except Exception:
                text = chr(cid) if not font.is_multibyte() and 32 <= cid <= 126 else ""
            x, y = e + rise * c, f + rise * d
            self.glyphs.append((self.page, x, y, x + width * a, fontsize * abs(d), text))
            return width

    PSBaseParser._parse_float = narrowed
    try:
        rsrc = PDFResourceManager()
        device = Device(rsrc)
        interp = PDFPageInterpreter(rsrc, device)
        with open(path, "rb") as fp:
            for n, page in enumerate(PDFPage.get_pages(fp), 1):
                device.page = n
                interp.process_page(page)
    finally:
        PSBaseParser._parse_float = original
    lines = {}  # (page, y of its first glyph) -> glyphs
    for g in device.glyphs:
        page, _, y, _, size, _ = g
        near = [k for k in lines if k[0] == page and abs(k[1] - y) <= 0.1 * max(size, lines[k][0][4])]
        key = min(near, key=lambda k: abs(k[1] - y)) if near else (page, y)
        lines.setdefault(key, []).append(g)
    out = []
    for (page, y), glyphs in lines.items():
        glyphs.sort(key=lambda g: g[1])
        text, reach, size = "", None, 0
        for _, x, _, end, gsize, t in glyphs:
            if not t:
                continue
            if reach is not None and x - reach > 0.1 * max(size, gsize) and text[-1:] != " " and t[:1] != " ":
                text += " "
            text += t
            reach = end if reach is None else max(reach, end)
            size = gsize
        out.append((page, y, glyphs[0][1], text.strip()))
    out.sort(key=lambda l: (l[0], -l[1], l[2]))
    return out


def pypdf_outline(path):
    reader = pypdf.PdfReader(path)
    pages = {p.indirect_reference.idnum: n for n, p in enumerate(reader.pages, 1)}
    entries = []

    def walk(items, level):
        for item in items:
            if isinstance(item, list):
                walk(item, level + 1)
                continue
            page = pages.get(item.page.idnum) if hasattr(item.page, "idnum") else None
            if page is None or not item.title:
                continue
            top = item.top if item.typ == "/XYZ" and item.top is not None else None
            entries.append((item.title, level, page, None if top is None else f32(float(top))))

    walk(reader.outline, 1)
    return entries


def expected_tree(path):
    lines = pdfminer_lines(path)
    entries = pypdf_outline(path)
    if not entries:
        out, page = [], None
        for l in lines:
            if l[0] != page:
                page = l[0]
                out.append(("page", page, []))
            out[-1][2].append(("line", l[0], l[1], l[3]))
        return out

    def at_or_after(line, entry):
        _, _, page, top = entry
        if top is None:
            return line[0] >= page
        return line[0] > page or (line[0] == page and line[1] <= top)

    root = []
    stack = []
    i = 0

    def top_children():
        return stack[-1][1][3] if stack else root

    for entry in entries:
        while i < len(lines) and not at_or_after(lines[i], entry):
            top_children().append(("line", lines[i][0], lines[i][1], lines[i][3]))
            i += 1
        while stack and stack[-1][0] >= entry[1]:
            stack.pop()
        node = ("section", entry[0], entry[1], [])
        top_children().append(node)
        stack.append((entry[1], node))
    while i < len(lines):
        top_children().append(("line", lines[i][0], lines[i][1], lines[i][3]))
        i += 1
    return root


def tree_of(doc):
    """The view as the oracle writes it, read through queries."""
    def walk(path):
        out = []
        for loc in doc.nodes(path + "/*"):
            index = len(out) + 1
            child = f"{path}/*[{index}]"
            if loc.startswith("section "):
                out.append(("section", doc.values(child + "::lemma")[0], doc.values(child + "::::level")[0],
                            walk(child)))
            elif loc.startswith("page "):
                out.append(("page", doc.values(child + "::::page")[0], walk(child)))
            else:
                out.append(("line", doc.values(child + "::::page")[0], doc.values(child + "::::y")[0],
                            doc.values(child + "::")[0]))
        return out
    return walk("")


@pytest.mark.parametrize("ttf", [False, True])
def test_lines_against_pdfminer(tmp_path, ttf):
    if ttf and not fx.have_dejavu():
        pytest.skip("DejaVu Sans is not installed (fonts-dejavu-core)")
    path = fx.fpdf_document(str(tmp_path / "f.pdf"), pages=5, lines=12, outline=False, ttf=ttf, seed=3)
    ours = _vesko.open("text:" + path)
    assert tree_of(ours) == expected_tree(path)
    if ttf:
        assert any("caf\u00e9 \u00fcber" in t for t in ours.values("//line::"))


def test_our_own_content_against_pdfminer(tmp_path):
    path = save(tmp_path, "t.pdf", three_pages())
    assert tree_of(_vesko.open("text:" + path)) == expected_tree(path)
    path = save(tmp_path, "o.pdf", outline_pdf())
    assert tree_of(_vesko.open("text:" + path)) == expected_tree(path)


def test_hostile_content_opens(tmp_path):
    # Ten million q, and a million nested arrays, in one page each.
    qs = b"q " * 10_000_000 + b"BT /F1 1 Tf 5 5 Td (z) Tj ET " + b"Q " * 10_000_000
    arrays = b"BT /F1 1 Tf 2 2 Td " + b"[" * 1_000_000 + b"]" * 1_000_000 + b" TJ (y) Tj ET"
    doc = _vesko.open("text:" + save(tmp_path, "h.pdf", fx.text_pdf([qs, arrays], compress=True)))
    assert doc.nodes("//line") == ["p1:y5", "p2:y2"]


def test_long_damaged_file_reads_every_page(tmp_path):
    # The table sends page 100's content to the file's start, so qpdf repairs
    # the file partway through a long read.
    n = 140
    data = bytearray(fx.text_pdf([f"BT /F1 1 Tf 72 700 Td (page {k + 1}) Tj ET" for k in range(n)]))
    row = data.rindex(b"xref\n0 ") + len(b"xref\n0 %d\n" % (fx.extra_base(n) + 1)) + 20 * (fx.extra_base(n) - n + 99)
    data[row:row + 10] = b"%010d" % 20
    doc = _vesko.open("text:" + save(tmp_path, "r.pdf", bytes(data)))
    assert doc.values("//line::") == [f"page {k + 1}" for k in range(n)]


# ---- Object view --------------------------------------------------------------------

def objects_pdf(packed=()):
    return fx.write([
        "<< /Type /Catalog /Pages 2 0 R /Zeta << /B 1 >> /Alpha [3 0 R] >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Gone 99 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100.5 50] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Widths [250 0.1] >>",
        fx.stream(zlib.compress(b"BT ET"), b"/Filter /FlateDecode"),
    ], trailer=b"/Root 1 0 R /Info << /Title <FEFF0041> >>", packed=packed)


@pytest.mark.parametrize("packed", [(), (1, 2, 4, 5)])
def test_object_tree_links_and_backlinks(tmp_path, packed):
    doc = _vesko.open(save(tmp_path, "x.pdf", objects_pdf(packed)))
    objects = ["/objects/catalog(1 0)", "/objects/pages(2 0)", "/objects/page(3 0)", "/objects/page(4 0)",
               "/objects/font(5 0)", "/objects/object(6 0)"]
    if packed:
        objects += ["/objects/objstm(7 0)", "/objects/xref(8 0)"]
    assert doc.nodes("/objects/*") == objects
    assert doc.values("/objects/*::id")[:6] == ["1 0", "2 0", "3 0", "4 0", "5 0", "6 0"]
    # File order of entries, nested ones keeping their key as name.
    assert doc.nodes("/objects/catalog/*") == ["/objects/catalog(1 0)/Zeta", "/objects/catalog(1 0)/Alpha"]
    assert doc.nodes("/objects/font/Widths/*") == ["/objects/font(5 0)/Widths/item"] * 2
    assert doc.values("/objects/font/Widths/*::") == [250, f32(0.1)]
    assert doc.values("/objects/page/MediaBox/*[3]::") == [612, 100.5]
    # References: links from the dictionary that holds them, and back.
    assert doc.nodes("/objects/pages->*") == ["/objects/page(3 0)", "/objects/page(4 0)"]
    assert doc.nodes("/objects/pages->Kids") == ["/objects/page(3 0)", "/objects/page(4 0)"]
    assert doc.nodes("/objects/catalog->*") == ["/objects/pages(2 0)", "/objects/page(3 0)"]
    assert doc.nodes("/objects/page[1]<-*") == ["/objects/catalog(1 0)", "/objects/pages(2 0)"]
    # The cross-reference stream of a packed file is an object too, and names the catalog.
    assert doc.nodes("/objects/catalog<-*") == ["/trailer"] + (["/objects/xref(8 0)"] if packed else [])
    assert doc.nodes("/trailer->Root") == ["/objects/catalog(1 0)"]
    assert doc.values("/trailer/Info::Title") == ["A"]
    assert doc.values("/objects/pages::Gone") == [None]
    # Streams: their dictionary, and the length of their data as stored.
    assert doc.values("/objects/*[6]::::stream-length") == [len(zlib.compress(b"BT ET"))]
    assert doc.values("/objects/*[6]::Filter") == ["FlateDecode"]
    assert doc.values("/objects/page::::stream-length") == [None, None]


def pikepdf_objects(path):
    with pikepdf.open(path) as pdf:
        # pikepdf may make objects of its own (an inherited MediaBox made
        # indirect); the file's are those numbered below the trailer's Size.
        size = int(pdf.trailer.Size)
        out = {}
        for obj in pdf.objects:
            if obj.objgen == (0, 0) or obj.objgen[0] >= size:
                continue
            length = len(obj.read_raw_bytes()) if isinstance(obj, pikepdf.Stream) else None
            out[obj.objgen] = length
        return out


@pytest.mark.parametrize("make", ["fpdf", "ttf", "ours", "packed"])
def test_object_ids_and_stream_lengths_against_pikepdf(tmp_path, make):
    if make == "ttf" and not fx.have_dejavu():
        pytest.skip("DejaVu Sans is not installed (fonts-dejavu-core)")
    if make in ("fpdf", "ttf"):
        path = fx.fpdf_document(str(tmp_path / "f.pdf"), pages=3, ttf=make == "ttf")
    else:
        path = save(tmp_path, "o.pdf", objects_pdf((1, 2, 4, 5) if make == "packed" else ()))
    doc = _vesko.open(path)
    expected = pikepdf_objects(path)
    ids = [tuple(int(p) for p in i.split()) for i in doc.values("/objects/*::id")]
    assert ids == sorted(i for i in expected)
    assert doc.values("/objects/*::::stream-length") == [expected[i] for i in ids]


def key_order(obj, reader):
    """What pypdf read, in its order, as the view should show it: the keys whose
    values become children (dictionaries, arrays), and the targets of the
    links (references, also those inside arrays, which the dictionary owns)."""
    children, links = [], []

    def name_of(ref):
        target = reader.get_object(ref)
        kind = target.get("/Type") if isinstance(target, pypdf.generic.DictionaryObject) else None
        word = kind[1:].lower() if isinstance(kind, pypdf.generic.NameObject) else "object"
        return f"/objects/{word}({ref.idnum} {ref.generation})"

    def array_links(array):
        for item in array:
            if isinstance(item, pypdf.generic.IndirectObject):
                links.append(name_of(item))
            elif isinstance(item, pypdf.generic.ArrayObject):
                array_links(item)

    for key, value in obj.items():
        if isinstance(value, pypdf.generic.IndirectObject):
            links.append(name_of(value))
        elif isinstance(value, pypdf.generic.ArrayObject):
            children.append(key[1:])
            array_links(value)
        elif isinstance(value, pypdf.generic.DictionaryObject):
            children.append(key[1:])
    # A step along links gives each target once, at its first link.
    return children, list(dict.fromkeys(links))


SHUFFLED = [
    "<< /Zed 2 0 R /Type /Catalog /Mid << /Q 1 /A [1 2] >> /Alpha 3 0 R /Arr [4 0 R] /Last << >> >>",
    "<< /Type /T2 /Y 1 /X << /Inner 1 0 R >> /W [[1] [4 0 R 3 0 R]] >>",
    "<< /Type /T3 >>",
    "<< /Type /T4 >>",
]


@pytest.mark.parametrize("packed", [(), (1, 2, 3)])
def test_dictionary_key_order_against_pypdf(tmp_path, packed):
    path = save(tmp_path, "k.pdf", fx.write(SHUFFLED, trailer=b"/Zz 2 0 R /Root 1 0 R", packed=packed))
    doc = _vesko.open(path)
    reader = pypdf.PdfReader(path)
    for n in (1, 2):
        children, links = key_order(reader.get_object(n), reader)
        loc = f"/objects/*[{n}]"
        assert [c.rsplit("/", 1)[1] for c in doc.nodes(loc + "/*")] == children, (packed, n)
        assert doc.nodes(loc + "->*") == links, (packed, n)
    # Sorted keys would give other orders.
    assert doc.nodes("/objects/*[1]/*")[0].endswith("/Mid")
    assert doc.nodes("/trailer->*")[:2] == ["/objects/t2(2 0)", "/objects/catalog(1 0)"]


# A long document is read in several passes over the file, its links
# crossing from one to another.
@pytest.mark.parametrize("pages", [2, 200])
def test_fpdf_key_order_against_pypdf(tmp_path, pages):
    path = fx.fpdf_document(str(tmp_path / "f.pdf"), pages=pages)
    doc = _vesko.open(path)
    reader = pypdf.PdfReader(path)
    ids = [tuple(int(p) for p in i.split()) for i in doc.values("/objects/*::id")]
    for k, (num, gen) in enumerate(ids, 1):
        obj = reader.get_object(pypdf.generic.IndirectObject(num, gen, reader))
        if isinstance(obj, pypdf.generic.StreamObject) or not isinstance(obj, pypdf.generic.DictionaryObject):
            continue
        children, links = key_order(obj, reader)
        assert [c.rsplit("/", 1)[1] for c in doc.nodes(f"/objects/*[{k}]/*")] == children, (num, gen)
        assert doc.nodes(f"/objects/*[{k}]->*") == links, (num, gen)


def test_deep_nesting_is_refused_by_name(tmp_path):
    # A million levels (past qpdf's bound) and 300 (past the view's): the
    # open ends with a refusal naming the object, not with the object emptied.
    for name, depth in (("d.pdf", 1_000_000), ("m.pdf", 300)):
        data = fx.write(["<< /Type /Catalog /K " + "[" * depth + "1 0 R" + "]" * depth + " >>"])
        path = save(tmp_path, name, data)
        with pytest.raises(ValueError, match=r": object 1 0 nests arrays or dictionaries too deeply to be read$"):
            _vesko.open(path)


def test_loops_end(tmp_path):
    # A page tree that lists itself, and an outline item that is its own
    # child and sibling: both opens end.
    data = fx.write([
        "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
        "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
        "<< /First 7 0 R >>",
        fx.stream(b"BT /F1 1 Tf 5 5 Td (x) Tj ET"),
        "<< /Type /Font /Subtype /Type1 >>",
        "<< /Title (T) /Dest [3 0 R /Fit] /Next 7 0 R /First 7 0 R >>",
    ])
    path = save(tmp_path, "loop.pdf", data)
    # qpdf refuses to list the pages of a looping tree: the view has none.
    assert _vesko.open("text:" + path).nodes("//*") == []
    doc = _vesko.open(path)
    assert doc.nodes("/objects/pages->*") == ["/objects/pages(2 0)", "/objects/page(3 0)"]
    assert doc.nodes("/objects/pages<-*") == ["/objects/catalog(1 0)", "/objects/pages(2 0)", "/objects/page(3 0)"]


# Bookmarks that go to named destinations of a large tree, five levels deep
# with eight kids a node, or two levels with 64: each finds its page as pypdf
# resolves it.
@pytest.mark.parametrize("names, bookmarks, fanout", [(5000, 300, 8), (20000, 500, 64)])
def test_named_destinations_of_a_large_tree_against_pypdf(tmp_path, names, bookmarks, fanout):
    path = save(tmp_path, "n.pdf", fx.named_outline_pdf(names, bookmarks, fanout))
    doc = _vesko.open("text:" + path)
    ours = list(zip(doc.values("//section::lemma"), doc.values("//section::::level"),
                    doc.values("//section/line::::page")))
    assert ours == [(title, level, page) for title, level, page, _ in pypdf_outline(path)]
    assert len(ours) == bookmarks


# ---- Simple fonts, form XObjects, gaps and deep objects, against pdftotext and pdfminer.six ----

def pdftotext_lines(path):
    import shutil
    import subprocess

    if not shutil.which("pdftotext"):
        pytest.skip("pdftotext is not installed (poppler-utils)")
    out = subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], capture_output=True, check=True, timeout=60)
    return [l.strip() for l in out.stdout.decode("utf-8").replace("\f", "\n").splitlines() if l.strip()]


def pdfminer_texts(path):
    return [l[3] for l in pdfminer_lines(path)]


def pdfminer_layout_lines(path):
    """The lines of pdfminer.six's own layout analysis."""
    from pdfminer.high_level import extract_text

    return [l.strip() for l in extract_text(path).splitlines() if l.strip()]


def fpdf_core_line(path, text):
    from fpdf import FPDF

    pdf = FPDF()
    pdf.core_fonts_encoding = "windows-1252"  # the core fonts' WinAnsiEncoding
    pdf.set_compression(False)
    pdf.add_page()
    pdf.set_font("helvetica", size=12)
    pdf.cell(text=text)
    pdf.output(path)


def fpdf_core_font_line(path, font, text):
    from fpdf import FPDF

    pdf = FPDF()
    pdf.set_compression(False)
    pdf.add_page()
    pdf.set_font(font, size=12)
    pdf.cell(text=text)
    pdf.output(path)


def reportlab_line(path, font, text, encoding=None, embed=False):
    pytest.importorskip("reportlab")
    from reportlab.pdfbase import _fontdata, pdfmetrics
    from reportlab.pdfgen import canvas

    _fontdata.standardFonts.__embed__ = embed
    try:
        if encoding:
            pdfmetrics.registerFont(pdfmetrics.Font(font + "-" + encoding, font, encoding))
            font = font + "-" + encoding
        c = canvas.Canvas(path, pageCompression=0)
        c.setFont(font, 14)
        c.drawString(72, 700, text)
        c.save()
    finally:
        _fontdata.standardFonts.__embed__ = False


def handmade_font_line(path, font, content, extra=()):
    data = fx.write([
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        fx.stream(content),
        font,
        *extra,
    ])
    with open(path, "wb") as f:
        f.write(data)


# A Type 1 program's cleartext part, with an encoding of its own; the
# encrypted part is left out (no reader here draws the glyphs).
TYPE1_PROGRAM = (b"%!PS-AdobeFont-1.0: Own 001.000\n11 dict begin\n/FontName /Own def\n"
                 b"/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
                 b"dup 65 /Gamma put\ndup 66 /Lambda put\ndup 67 /C put\ndup 39 /quotesingle put\n"
                 b"readonly def\ncurrentdict end\ncurrentfile eexec\n")


def own_type1(encoding):
    return ("<< /Type /Font /Subtype /Type1 /BaseFont /Own " + encoding +
            "/FirstChar 0 /LastChar 255 /FontDescriptor 6 0 R >>")


OWN_TYPE1_EXTRA = [
    "<< /Type /FontDescriptor /FontName /Own /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 "
    "/Descent -200 /CapHeight 700 /StemV 80 /FontFile 7 0 R >>",
    fx.stream(TYPE1_PROGRAM, b"/Length1 %d /Length2 0 /Length3 0" % len(TYPE1_PROGRAM)),
]

SIMPLE_FONTS = [
    # (case, writer, the line, the peers that agree)
    ("fpdf2 Helvetica, WinAnsiEncoding",
     lambda p: fpdf_core_line(p, "Caf\u00e9 na\u00efve \u00fcber \u00a3100 \u00bd \u2013 \u201cq\u201d \u20ac \u2022 \u2026"),
     "Caf\u00e9 na\u00efve \u00fcber \u00a3100 \u00bd \u2013 \u201cq\u201d \u20ac \u2022 \u2026", ("pdftotext", "pdfminer")),
    ("reportlab Helvetica, MacRomanEncoding",
     lambda p: reportlab_line(p, "Helvetica", "Mac:caf\u00e9,\u00f1\u00c6\u2022\u2018q\u2019", "MacRomanEncoding"),
     "Mac:caf\u00e9,\u00f1\u00c6\u2022\u2018q\u2019", ("pdftotext", "pdfminer")),
    # Embedded without an Encoding: the program's own array (Greek at the Latin letters).
    ("reportlab Symbol, embedded", lambda p: reportlab_line(p, "Symbol", "\u03b1\u03b2\u03b3\u2211\u2192", embed=True),
     "\u03b1\u03b2\u03b3\u2211\u2192", ("pdftotext",)),
    # No writer here sets these: Differences over the standard encoding, with glyph names of every form.
    ("Differences over StandardEncoding",
     lambda p: handmade_font_line(
         p, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
            "/Differences [65 /Gamma /uni03B4 /u1F600 233 /eacute.sc 128 /bullet] >> >>",
         b"BT /F1 12 Tf 72 700 Td (ABC\\351\\200D it's) Tj ET"),
     "\u0393\u03b4\U0001F600\u00e9\u2022D it\u2019s", ("pdftotext",)),
    ("an embedded Type 1 font's own encoding",
     lambda p: handmade_font_line(p, own_type1(""), b"BT /F1 12 Tf 72 700 Td (ABC') Tj ET", OWN_TYPE1_EXTRA),
     "\u0393\u039bC'", ("pdftotext", "pdfminer")),
    ("Differences over a Type 1 font's own encoding",
     lambda p: handmade_font_line(p, own_type1("/Encoding << /Differences [66 /eacute] >> "),
                                  b"BT /F1 12 Tf 72 700 Td (ABC) Tj ET", OWN_TYPE1_EXTRA),
     "\u0393\u00e9C", ("pdftotext",)),  # pdfminer puts the standard encoding under the Differences
    # Not embedded and without an Encoding: the standard symbol fonts' own encodings.
    ("reportlab Symbol, not embedded",
     lambda p: reportlab_line(p, "Symbol", "\u03b1\u03b2\u03b3 \u2211\u2192 \u2126 \u2202 \u2264 \u221e"),
     "\u03b1\u03b2\u03b3 \u2211\u2192 \u2126 \u2202 \u2264 \u221e", ("pdftotext",)),
    ("reportlab ZapfDingbats, not embedded", lambda p: reportlab_line(p, "ZapfDingbats", "\u2701\u2702 \u27a2 \u2605 \u2460"),
     "\u2701\u2702 \u27a2 \u2605 \u2460", ("pdftotext",)),
    ("fpdf2 core Symbol", lambda p: fpdf_core_font_line(p, "symbol", "abg SWp"), "\u03b1\u03b2\u03b3 \u03a3\u2126\u03c0",
     ("pdftotext",)),
    ("Differences over Symbol's own encoding",
     lambda p: handmade_font_line(p, "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /Encoding << /Type /Encoding "
                                     "/Differences [98 /bullet] >> >>", b"BT /F1 12 Tf 72 700 Td (abg) Tj ET"),
     "\u03b1\u2022\u03b3", ("pdftotext",)),
]


@pytest.mark.parametrize("case,make,line,peers", SIMPLE_FONTS, ids=[c[0] for c in SIMPLE_FONTS])
def test_simple_fonts_decode_through_their_encoding(tmp_path, case, make, line, peers):
    path = str(tmp_path / "s.pdf")
    make(path)
    assert _vesko.open("text:" + path).values("//line::") == [line]
    if "pdftotext" in peers:
        assert pdftotext_lines(path) == [line]
    if "pdfminer" in peers:
        assert pdfminer_texts(path) == [line]


# Codes of a TeX-like font: ligatures at 11, 14, 15 and at 174, 175 the other
# way round from the standard encoding.
LIGATURES = {0x20: "space", 0x61: "a", 0x63: "c", 0x65: "e", 0x6e: "n", 0x6f: "o", 0x74: "t", 0x77: "w",
             11: "ff", 14: "ffi", 15: "ffl", 174: "fl", 175: "fi"}
LIGATURE_TEXT = b"BT /F1 12 Tf 72 700 Td (e\\013ect o\\016ce \\256ow \\257ne wa\\017e) Tj ET"


def cff_line(path, program, text, subtype=b"Type1C", encoding=b"", flags=4):
    pytest.importorskip("fontTools")
    with open(path, "wb") as f:
        f.write(fx.font_page(fx.embedded_font(program(), subtype, encoding, flags), text))


CFF_FONTS = [
    # (case, writer, the line, whether pdftotext reads it too)
    ("own encoding", lambda p: cff_line(p, lambda: fx.cff_font(LIGATURES), LIGATURE_TEXT),
     "effect office flow fine waffle", True),
    # A symbolic font whose program says it is in the standard encoding.
    ("standard encoding",
     lambda p: cff_line(p, lambda: fx.cff_font({0xAE: "fi", 0xAF: "fl", 0x6C: "l", 0x65: "e", 0x6F: "o", 0x77: "w"},
                                               "StandardEncoding"), b"BT /F1 12 Tf 72 700 Td (\\256le \\257ow) Tj ET"),
     "file flow", True),
    ("expert encoding",
     lambda p: cff_line(p, lambda: fx.cff_font({86: "ff", 87: "fi", 188: "onequarter", 189: "onehalf", 32: "space"},
                                               "ExpertEncoding"), b"BT /F1 12 Tf 72 700 Td (VW \\274\\275) Tj ET"),
     "fffi \u00bc\u00bd", True),
    ("Differences over the program's encoding",
     lambda p: cff_line(p, lambda: fx.cff_font(LIGATURES), b"BT /F1 12 Tf 72 700 Td (\\257\\256) Tj ET",
                        encoding=b"/Encoding << /Differences [174 /eacute] >>"),
     "fi\u00e9", True),
    # Cut short, the program says nothing: a font that is not symbolic is in the standard encoding.
    ("a damaged program",
     lambda p: cff_line(p, lambda: fx.cff_font(LIGATURES)[:100], b"BT /F1 12 Tf 72 700 Td (\\257ow) Tj ET", flags=32),
     "flow", True),
    # pdftotext reads an OpenType font's codes through the standard encoding, not its program's.
    ("inside an OpenType font",
     lambda p: cff_line(p, lambda: fx.cff_font(LIGATURES, opentype=True), LIGATURE_TEXT, b"OpenType"),
     "effect office flow fine waffle", False),
]


@pytest.mark.parametrize("case,make,line,peer", CFF_FONTS, ids=[c[0] for c in CFF_FONTS])
def test_compact_fonts_decode_through_their_program(tmp_path, case, make, line, peer):
    path = str(tmp_path / "c.pdf")
    make(path)
    assert _vesko.open("text:" + path).values("//line::") == [line]
    if peer:
        assert pdftotext_lines(path) == [line]


def reportlab_forms(path, nested):
    pytest.importorskip("reportlab")
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(path, pageCompression=0)
    c.beginForm("logo")
    c.setFont("Helvetica", 12)
    c.drawString(10, 20, "Inside the form")
    c.endForm()
    if nested:
        c.beginForm("frame")
        c.saveState()
        c.translate(5, 5)
        c.doForm("logo")
        c.restoreState()
        c.setFont("Helvetica", 12)
        c.drawString(0, 80, "Around it")
        c.endForm()
    c.saveState()
    c.translate(100, 500)
    c.doForm("frame" if nested else "logo")
    c.restoreState()
    c.setFont("Helvetica", 12)
    c.drawString(72, 700, "On the page")
    c.save()


def form_pdf(forms, content, resources=b"/XObject << /X1 5 0 R >>", extra=()):
    """Page content drawing forms 5, 6, ...: each (dictionary entries, content)."""
    objs = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 %d 0 R >> "
        % (5 + len(forms)) + resources + b" >> /Contents 4 0 R >>",
        fx.stream(content),
    ]
    for entries, body in forms:
        objs.append(fx.stream(body, b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + entries))
    objs.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    objs.append("<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>")
    objs.extend(extra)
    return fx.write(objs)


FORMS = [
    ("reportlab form", lambda p: reportlab_forms(p, False), ("pdftotext", "pdfminer")),
    ("reportlab form in a form", lambda p: reportlab_forms(p, True), ("pdftotext", "pdfminer")),
    # A matrix, fonts of the form's own, a font set before the drawing (pdfminer starts a form without one),
    # and an image beside the form.
    ("matrix and own resources", lambda p: open(p, "wb").write(form_pdf(
        [(b"/Matrix [2 0 0 2 10 10] /Resources << /Font << /G1 8 0 R >> /XObject << /Y 6 0 R >> >>",
          b"BT /G1 12 Tf 5 5 Td (own font) Tj ET /Y Do"),
         (b"", b"BT 0 40 Td (inherited font) Tj ET"),
         ],
        b"BT /F1 12 Tf 72 700 Td (page) Tj ET q 1 0 0 1 100 100 cm /F1 12 Tf /X1 Do Q /Im Do",
        b"/XObject << /X1 5 0 R /Im 9 0 R >>",
        [fx.stream(b"\x00", b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                             b"/BitsPerComponent 8")])),
     ("pdftotext",)),
]


@pytest.mark.parametrize("case,make,peers", FORMS, ids=[c[0] for c in FORMS])
def test_form_xobjects_are_read(tmp_path, case, make, peers):
    path = str(tmp_path / "f.pdf")
    make(path)
    doc = _vesko.open("text:" + path)
    assert len(doc.values("//line::")) > 1
    assert sorted(doc.values("//line::")) == sorted(pdftotext_lines(path))
    if "pdfminer" in peers:
        assert tree_of(doc) == expected_tree(path)
    else:
        assert doc.values("//line::") == ["page", "inherited font", "own font"]
        assert doc.nodes("//line") == ["p1:y700", "p1:y190", "p1:y120"]  # 100 + 10 + 2 * (5, 40)


def form_chain(n, draws=1):
    """Form k draws form k + 1 `draws` times; the last shows one string."""
    forms = []
    for k in range(n):
        if k + 1 < n:
            forms.append((b"/Resources << /XObject << /N %d 0 R >> /Font << /F1 %d 0 R >> >>" % (6 + k, 5 + n),
                          b"/N Do " * draws))
        else:
            forms.append((b"", b"BT /F1 1 Tf (x) Tj ET"))
    return form_pdf(forms, b"/X1 Do")


@pytest.mark.parametrize("data,message", [
    (form_pdf([(b"/Resources << /XObject << /X1 5 0 R >> >>", b"BT /F1 1 Tf (x) Tj ET /X1 Do")], b"/X1 Do"),
     "page 1: form XObjects drawn inside one another more than 32 deep"),
    (form_chain(40), "page 1: form XObjects drawn inside one another more than 32 deep"),
    (form_chain(28, draws=2),
     "page 1: form XObjects hold more than 8388608 operators and operands in all, counted each time a form is drawn again"),
], ids=["draws itself", "40 deep", "doubling"])
def test_form_xobjects_past_their_bounds_refuse(tmp_path, data, message):
    path = save(tmp_path, "f.pdf", data)
    with pytest.raises(ValueError) as info:
        _vesko.open("text:" + path)
    assert str(info.value) == f"reading {path} as PDF: {message}"
    assert len(_vesko.open("text:" + save(tmp_path, "ok.pdf", form_chain(32))).values("//line::")) == 1


def fpdf_justified(path):
    from fpdf import FPDF

    pdf = FPDF()
    pdf.set_compression(False)
    pdf.add_page()
    pdf.add_font("dejavu", fname=fx.DEJAVU)
    pdf.set_font("dejavu", size=11)
    pdf.multi_cell(w=60, text="This is a justified line of text that should wrap over a few lines in the cell, "
                              "with words of every length in it.", align="J")
    pdf.output(path)


@pytest.mark.parametrize("content,line", [
    ("[(This ) -250 (is) -250 ( a) -250 (line)]", "This is a line"),
    ("[(one) -250 (two) -250 (  ) -250 (three)]", "one two  three"),  # the text's own spaces stay
    ("[-250 (x) -250 -250 (y) -250]", "x y"),
    (f"/F2 1 Tf [{fx.encode_cid('two ')} -250 {fx.encode_cid('words')}]", "two words"),
])
def test_gaps_add_no_space_beside_white_space(tmp_path, content, line):
    path = save(tmp_path, "g.pdf", fx.text_pdf([f"BT /F1 12 Tf 72 700 Td {content} TJ ET"]))
    assert _vesko.open("text:" + path).values("//line::") == [line]
    assert pdfminer_texts(path) == [line]


def test_justified_fpdf_lines_against_peers(tmp_path):
    if not fx.have_dejavu():
        pytest.skip("DejaVu Sans is not installed (fonts-dejavu-core)")
    path = str(tmp_path / "j.pdf")
    fpdf_justified(path)
    lines = _vesko.open("text:" + path).values("//line::")
    assert len(lines) > 2 and not any("  " in l for l in lines)
    assert lines == pdftotext_lines(path)
    assert tree_of(_vesko.open("text:" + path)) == expected_tree(path)


DEEP = "[" * 100_000 + "]" * 100_000


@pytest.mark.parametrize("objects,message", [
    (["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /K " + DEEP + " /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      fx.stream(b"BT /F1 1 Tf 5 5 Td (x) Tj ET"), "<< /Type /Font /Subtype /Type1 >>"],
     "page 1: object 3 0 nests arrays or dictionaries too deeply to be read"),
    (["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      fx.stream(b"BT /F1 1 Tf 5 5 Td (x) Tj ET"), "<< /Type /Font /Subtype /Type1 /K " + DEEP + " >>"],
     "page 1: object 5 0 nests arrays or dictionaries too deeply to be read"),
    (["<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
      fx.stream(b"BT /F1 1 Tf 5 5 Td (x) Tj ET"), "<< /First 6 0 R >>",
      "<< /Title (T) /Dest [3 0 R /Fit] /K " + DEEP + " >>", "<< /Type /Font /Subtype /Type1 >>"],
     "outline: object 6 0 nests arrays or dictionaries too deeply to be read"),
], ids=["page", "font", "outline item"])
def test_objects_nested_too_deeply_refuse_by_name(tmp_path, objects, message):
    # No writer makes these: the bytes are our own.
    path = save(tmp_path, "d.pdf", fx.write(objects))
    with pytest.raises(ValueError) as info:
        _vesko.open("text:" + path)
    assert str(info.value) == f"reading {path} as PDF: {message}"


# ---- Words from where the glyphs lie, against pdftotext and pdfminer.six ----

def times_line(path, content):
    handmade_font_line(path, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>", content)


def courier_gap(path, gap):
    # "ab" is 12 wide at 10 in Courier; "cd" starts `gap` after it.
    handmade_font_line(path, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
                       b"BT /F1 10 Tf 72 700 Td (ab) Tj %.2f 0 Td (cd) Tj ET" % (12 + gap))


def reportlab_text(path, steps):
    """A reportlab text object built by (method, arguments) steps."""
    pytest.importorskip("reportlab")
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(path, pageCompression=0)
    t = c.beginText(72, 700)
    t.setFont("Helvetica", 10)
    for name, *args in steps:
        getattr(t, name)(*args)
    c.drawText(t)
    c.save()


def reportlab_two_fonts(path):
    pytest.importorskip("reportlab")
    from reportlab.pdfbase.pdfmetrics import stringWidth
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(path, pageCompression=0)
    c.setFont("Helvetica", 10)
    c.drawString(72, 700, "INTEGER")
    c.setFont("Times-Roman", 10)
    c.drawString(72 + stringWidth("INTEGER", "Helvetica", 10), 700, ";")
    c.save()


def reportlab_typewriter_accents(path):
    # As TeX's typewriter fonts do: the accent, then the letter over it.
    pytest.importorskip("reportlab")
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(path, pageCompression=0)
    c.setFont("Courier", 10)
    for x, text in ((72, "r"), (78, "\u00a8"), (78, "aksm"), (102, "\u00a8"), (102, "org")):
        c.drawString(x, 700, text)
    c.save()


def reportlab_mirrored_logo(path):
    # As the logo of XeTeX is set: the first E mirrored left to right, both
    # E's lowered, the letters kerned together.
    pytest.importorskip("reportlab")
    from reportlab.pdfbase.pdfmetrics import stringWidth
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(path, pageCompression=0)
    c.setFont("Times-Roman", 10)
    c.drawString(72, 700, "The")
    x = 72 + stringWidth("The X", "Times-Roman", 10) - 0.9
    c.drawString(72 + stringWidth("The ", "Times-Roman", 10), 700, "X")
    e = stringWidth("E", "Times-Roman", 10)
    c.saveState()
    c.transform(-1, 0, 0, 1, 2 * x + e, 0)
    c.drawString(x, 697.8, "E")
    c.restoreState()
    x += e - 1.2
    c.drawString(x, 700, "T")
    x += stringWidth("T", "Times-Roman", 10) - 1.7
    c.drawString(x, 697.8, "E")
    c.drawString(x + e - 1.2, 700, "X engine")
    c.save()


def reportlab_subscripts(path, n):
    pytest.importorskip("reportlab")
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(path, pageCompression=0)
    t = c.beginText(72, 700)
    for k in range(n):
        t.setFont("Helvetica", 10)
        t.setRise(0)
        t.textOut((" + " if k else "") + chr(65 + k))
        t.setFont("Helvetica", 7)
        t.setRise(-2)
        t.textOut("i")
    c.drawText(t)
    c.save()


def reportlab_curve(path):
    # Glyph by glyph over the top of a circle, each turned to the curve.
    import math

    pytest.importorskip("reportlab")
    from reportlab.pdfbase.pdfmetrics import stringWidth
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(path, pageCompression=0)
    c.setFont("Helvetica", 12)
    c.drawString(72, 550, "Around the arc:")
    angle = math.pi
    for ch in "text set along a curve":
        c.saveState()
        c.translate(300 + 100 * math.cos(angle), 400 + 100 * math.sin(angle))
        c.rotate(math.degrees(angle - math.pi / 2))
        c.drawString(0, 0, ch)
        c.restoreState()
        angle -= stringWidth(ch, "Helvetica", 12) / 100
    c.save()


def reportlab_big_and_small(path):
    pytest.importorskip("reportlab")
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(path, pageCompression=0)
    c.setFont("Helvetica", 60)
    c.drawString(72, 600, "Big")
    c.setFont("Helvetica", 10)
    c.drawString(90, 625, "small")
    c.save()


# Lines that pdftotext reads in an order of its own: its words, whatever
# their order, are ours.
LAYOUTS = [
    # (case, writer, the lines)
    # pdftotext reads a few letters at a time, pdfminer.six the letters of the first words one by one.
    ("text set along a curve", reportlab_curve, ["Around the arc:", "text set along a curve"]),
    # Small text within a huge letter's height is no script of it; pdfminer.six joins them.
    ("small text over a huge letter", reportlab_big_and_small, ["small", "Big"]),
]


@pytest.mark.parametrize("case,make,lines", LAYOUTS, ids=[c[0] for c in LAYOUTS])
def test_words_where_pdftotext_reads_another_order(tmp_path, case, make, lines):
    path = str(tmp_path / "l.pdf")
    make(path)
    assert _vesko.open("text:" + path).values("//line::") == lines
    letters = lambda ls: sorted("".join(ls).replace(" ", ""))
    assert letters(pdftotext_lines(path)) == letters(lines)


def type3_line(path, font_matrix, content, width):
    """A Type 3 font of the letters of "node and the" (each `width` wide in
    its glyph space, a box glyph) showing `content` as F1."""
    letters = "adehnot"
    codes = [ord(c) for c in letters]
    widths = b" ".join(b"%d" % (width if chr(c) in letters else 0) for c in range(codes[0], codes[-1] + 1))
    font = (b"<< /Type /Font /Subtype /Type3 /FontMatrix " + font_matrix + b" /FontBBox [0 0 0 0] /Resources << >> "
            b"/CharProcs << " + b" ".join(b"/%s 6 0 R" % c.encode() for c in letters) + b" >> "
            b"/Encoding << /Type /Encoding /Differences [" + b" ".join(b"%d /%s" % (ord(c), c.encode()) for c in letters) +
            b"] >> /FirstChar %d /LastChar %d /Widths [" % (codes[0], codes[-1]) + widths + b"] >>")
    handmade_font_line(path, font, content, [fx.stream(b"%d 0 0 0 %d %d d1 0 0 %d %d re f" % (
        width, width, width, width, width))])


def reportlab_logo_beside_column(path, rise):
    # A lowered (or raised) letter in the left column whose baseline is that
    # of a line in the right column.
    pytest.importorskip("reportlab")
    from reportlab.pdfbase.pdfmetrics import stringWidth
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(path, pageCompression=0)
    c.setFont("Times-Roman", 10)
    x = 72 + stringWidth("The T", "Times-Roman", 10) - 1.7
    c.drawString(72, 700, "The T")
    c.drawString(x, 700 - rise, "E")
    c.drawString(x + stringWidth("E", "Times-Roman", 10) - 1.2, 700, "X book")
    c.drawString(320, 700 - rise, "a line of the next column")
    c.save()


def reportlab_struck_twice(path, turn, offset):
    # Each letter drawn twice over itself: turned up to `turn` degrees about
    # its origin, then upright `offset` pt higher (a typewriter's letters, or
    # letters made bold by overprinting); no glyph for the space.
    pytest.importorskip("reportlab")
    from reportlab.pdfbase.pdfmetrics import stringWidth
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(path, pageCompression=0)
    c.setFont("Courier", 12)
    x = 72
    for k, ch in enumerate("The Typewriter"):
        if ch != " ":
            c.saveState()
            c.translate(x, 700)
            c.rotate(turn * ((k * 7) % 5 - 2) / 2)
            c.drawString(0, 0, ch)
            c.restoreState()
            c.drawString(x, 700 + offset, ch)
        x += stringWidth(ch, "Courier", 12)
    c.save()


def fpdf_lines(path, parts):
    """fpdf2 writing (text, vertical position, style) parts into one line."""
    from fpdf import FPDF

    pdf = FPDF()
    pdf.set_compression(False)
    pdf.add_page()
    for text, vpos, style in parts:
        pdf.set_font("helvetica", style=style, size=12)
        pdf.char_vpos = vpos
        pdf.write(text=text)
    pdf.output(path)


WORDS = [
    # (case, writer, the lines, the peers that agree)
    *[(f"a gap of {gap} pt at 10 pt", lambda p, g=gap: courier_gap(p, g), [line], ("pdftotext", "pdfminer"))
      for gap, line in ((0, "abcd"), (0.5, "abcd"), (1.0, "abcd"), (1.1, "ab cd"), (1.5, "ab cd"), (-2, "abcd"))],
    ("a word in two fonts", reportlab_two_fonts, ["INTEGER;"], ("pdftotext", "pdfminer")),
    ("fpdf2 styles in one line",
     lambda p: fpdf_lines(p, [("plain ", "LINE", ""), ("bold", "LINE", "B"), (", then plain", "LINE", "")]),
     ["plain bold, then plain"], ("pdftotext", "pdfminer")),
    # Ghostscript's word spaces from groff: character spacing, kerned away inside the words.
    ("character spacing as word spaces",
     lambda p: times_line(p, b"BT /F1 10 Tf 72 700 Td 0.667 Tw (The inde) Tj 3.167 Tc 35.7871 0 Td "
                             b"[(xo)316.681(ft)]TJ 0 Tc 22.4441 0 Td 0.666 Tw (he current) Tj ET"),
     ["The index of the current"], ("pdftotext", "pdfminer")),
    ("character spacing as letter spacing", lambda p: reportlab_text(p, [("setCharSpace", 3), ("textLine", "letters spaced")]),
     ["letters spaced"], ("pdftotext",)),
    ("word spacing", lambda p: reportlab_text(p, [("setWordSpace", 20), ("textLine", "wide word spaces")]),
     ["wide word spaces"], ("pdfminer",)),  # pdftotext takes the words for columns
    # Baselines 1e-5 apart, one reached through Td steps and one set directly.
    ("baselines 1e-5 apart",
     lambda p: times_line(p, b"BT /F1 10 Tf 1 0 0 1 100 600 Tm 0 10.7 Td 0.00001 0.00001 Td -19 0 Td (parser2tree) Tj ET "
                             b"BT /F1 10 Tf 1 0 0 1 60 610.7 Tm (asn1) Tj ET"),
     ["asn1 parser2tree"], ("pdftotext", "pdfminer")),
    ("superscript and subscript", lambda p: reportlab_text(p, [
        ("textOut", "E=mc"), ("setFont", "Helvetica", 7), ("setRise", 4), ("textOut", "2"), ("setRise", 0),
        ("setFont", "Helvetica", 10), ("textOut", " and H"), ("setFont", "Helvetica", 7), ("setRise", -2),
        ("textOut", "2"), ("setRise", 0), ("setFont", "Helvetica", 10), ("textOut", "O")]),
     ["E=mc2 and H2O"], ("pdftotext",)),
    ("fpdf2 superscript and subscript",
     lambda p: fpdf_lines(p, [("E=mc", "LINE", ""), ("2", "SUP", ""), (" and H", "LINE", ""), ("2", "SUB", ""),
                              ("O", "LINE", "")]),
     ["E=mc2 and H2O"], ("pdftotext",)),
    ("accents drawn over their letters", reportlab_typewriter_accents, ["r\u00e4ksm\u00f6rg"], ("pdftotext",)),
    ("a mirrored letter in a logo", reportlab_mirrored_logo, ["The XETEX engine"], ("pdftotext", "pdfminer.six")),
    # The letter joins its word, not the line of the next column on its baseline.
    *[(f"a logo's letter {rise} pt down beside a column", lambda p, r=rise: reportlab_logo_beside_column(p, r),
       lines, peers)
      for rise, lines, peers in ((2.2, ["The TEX book", "a line of the next column"], ("pdftotext",)),
                                 # pdftotext reads the columns as blocks, the left one first.
                                 (-2.2, ["a line of the next column", "The TEX book"], ()))],
    # Letters drawn twice over themselves read once.
    *[(f"letters struck twice, turned {turn} degrees, {offset} pt apart",
       lambda p, t=turn, o=offset: reportlab_struck_twice(p, t, o), ["The Typewriter"], ("pdftotext",))
      for turn, offset in ((3, 0.2), (6, 0.3), (0, 0.3), (0, 0))],
    # The standard fonts' ligatures have widths of their own: what follows them at their advance joins them.
    *[(f"a standard font's ligature {name}", lambda p, c=content: handmade_font_line(
        p, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic /Encoding << /Differences [3 /fi 4 /fl] >> >>",
        b"BT /F1 10 Tf 72 700 Td " + c + b" ET"), [line], ("pdftotext",))
      for name, content, line in (("fi", b"(\\003) Tj 5 0 Td (nd) Tj", "find"),
                                  ("fl", b"(\\004oat) Tj 17.78 0 Td (s) Tj", "floats"))],
    ("a run of many subscripts", lambda p: reportlab_subscripts(p, 13),
     [" + ".join(chr(65 + k) + "i" for k in range(13))], ("pdftotext", "pdfminer.six")),
    # Type 3 glyphs in a space of their own: kerns of 0.3 pt and word spaces of 3 pt at about 10 pt.
    *[(f"Type 3 font, {case}", lambda p, m=matrix, c=content, w=width: type3_line(p, m, c, w), lines, peers)
      for case, matrix, content, width, lines, peers in (
        ("its matrix flipped as dvips writes it", b"[1 0 0 -1 0 0]",
         b"BT /F1 1 Tf 0.1 0 0 -0.1 72 700 Tm [(no) -3000 (de) -30000 (and) -30000 (the)] TJ ET", 50, ["node and the"],
         ("pdftotext", "pdfminer.six")),
        # pdfminer.six makes two lines of them.
        ("baselines 0.5 pt apart", b"[1 0 0 -1 0 0]",
         b"BT /F1 1 Tf 0.1 0 0 -0.1 72 700 Tm (node) Tj 0.1 0 0 -0.1 95 700.5 Tm (and) Tj ET", 50, ["node and"],
         ("pdftotext",)),
        ("in hundredths", b"[0.01 0 0 0.01 0 0]",
         b"BT /F1 10 Tf 72 700 Td [(no) -30 (de) -300 (and) -300 (the)] TJ ET", 50, ["node and the"],
         ("pdftotext", "pdfminer.six")),
        ("in thousandths", b"[0.001 0 0 0.001 0 0]",
         b"BT /F1 10 Tf 72 700 Td [(no) -30 (de) -300 (and) -300 (the)] TJ ET", 500, ["node and the"],
         ("pdftotext", "pdfminer.six")))],
]


@pytest.mark.parametrize("case,make,lines,peers", WORDS, ids=[c[0] for c in WORDS])
def test_words_from_the_glyphs_against_peers(tmp_path, case, make, lines, peers):
    import unicodedata

    path = str(tmp_path / "w.pdf")
    make(path)
    assert _vesko.open("text:" + path).values("//line::") == lines
    # pdftotext leaves an accent it combines as a combining mark.
    if "pdftotext" in peers:
        assert [unicodedata.normalize("NFC", l) for l in pdftotext_lines(path)] == lines
    if "pdfminer" in peers:
        assert pdfminer_texts(path) == lines
    if "pdfminer.six" in peers:
        assert pdfminer_layout_lines(path) == lines


# ---- ToUnicode maps in any layout, marked content's actual text, directions ----

def hexes(*codes):
    return "".join("<%04X>" % c for c in codes)


def mapped_fonts_pdf(content, cmap, properties=b"", extra=()):
    """One page showing `content` with T0 (a Type0 font, Identity-H, every
    glyph 600 wide), S1 (a symbolic simple TrueType font) and T3 (a Type 3
    font), all three with the ToUnicode map `cmap` (object 7), and U0 (a Type0
    font with no map); `extra` are objects 11 on."""
    widths = b"/FirstChar 0 /LastChar 255 /Widths [" + b"600 " * 256 + b"]"
    return fx.write([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /T0 5 0 R /S1 6 0 R "
        b"/T3 8 0 R /U0 9 0 R >> " + properties + b" >> /Contents 4 0 R >>",
        fx.stream(content),
        b"<< /Type /Font /Subtype /Type0 /BaseFont /Own /Encoding /Identity-H /ToUnicode 7 0 R "
        b"/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Own /DW 600 "
        b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>] >>",
        b"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Own " + widths + b" /ToUnicode 7 0 R "
        b"/FontDescriptor << /Type /FontDescriptor /FontName /ABCDEF+Own /Flags 4 /FontBBox [0 0 1000 1000] "
        b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >> >>",
        fx.stream(cmap),
        b"<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 600 700] "
        b"/Resources << >> /CharProcs << /g 10 0 R >> /Encoding << /Differences [0 " + b"/g " * 256 + b"] >> " +
        widths + b" /ToUnicode 7 0 R >>",
        b"<< /Type /Font /Subtype /Type0 /BaseFont /Own /Encoding /Identity-H "
        b"/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Own /DW 600 "
        b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>] >>",
        fx.stream(b"600 0 0 0 600 700 d1 0 0 600 700 re f"),
        *extra,
    ])


HELLO = [0x48, 0x65, 0x6C, 0x6F, 0x20, 0x77, 0x72, 0x64]  # codes 1 to 8
HELLO_CODES = (1, 2, 3, 3, 4, 5, 6, 4, 7, 3, 8)
HELLO_TJ = b"BT /T0 10 Tf 72 700 Td <" + b"".join(b"%04X" % c for c in HELLO_CODES) + b"> Tj ET"
HELLO_BFCHAR = ("8 beginbfchar " + " ".join("<%04X> <%04X>" % (k, u) for k, u in enumerate(HELLO, 1)) +
                " endbfchar").encode()
CMAP_HEAD = b"/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"

MAPS = [
    # (case, map, content, the line)
    # As Qt writes them: several pairs on one line.
    ("bfchar pairs on one line", CMAP_HEAD + HELLO_BFCHAR + b"\nendcmap", HELLO_TJ, "Hello world"),
    # As "Microsoft: Print To PDF" writes them: a range with an array of destinations.
    ("a range of an array", CMAP_HEAD + b"1 beginbfrange\n<0001> <0008> [" +
     " ".join("<%04X>" % u for u in HELLO).encode() + b"]\nendbfrange\nendcmap", HELLO_TJ, "Hello world"),
    ("hex strings across lines, comments", CMAP_HEAD + b"% codes\n8 beginbfchar\n" +
     b"".join(b"<00\n%02X> <00%02X\n> %% code %d\n" % (k, u, k) for k, u in enumerate(HELLO, 1)) + b"endbfchar",
     HELLO_TJ, "Hello world"),
    # One-byte fonts read the same ranges.
    *[(f"a range of an array in a {kind} font", CMAP_HEAD + b"1 beginbfrange <01> <03> [<0048> <0069> <00660069>] "
       b"endbfrange 1 beginbfchar <04> <0020> endbfchar", b"BT /%s 10 Tf 72 700 Td <0102030402> Tj ET" % font, "Hifi i")
      for kind, font in (("TrueType", b"S1"), ("Type 3", b"T3"))],
]


@pytest.mark.parametrize("case,cmap,content,line", MAPS, ids=[m[0] for m in MAPS])
def test_to_unicode_maps_in_any_layout(tmp_path, case, cmap, content, line):
    path = save(tmp_path, "m.pdf", mapped_fonts_pdf(content, cmap))
    assert _vesko.open("text:" + path).values("//line::") == [line]
    assert pdftotext_lines(path) == [line]


def test_a_code_the_map_lacks_shows_nothing(tmp_path):
    # Not its byte as a letter (pdftotext shows "X!Y&%"), in a font whose
    # encoding says nothing; the encoding gives the codes the map lacks.
    cmap = CMAP_HEAD + b"2 beginbfchar <41> <0058> <42> <0059> endbfchar"
    path = save(tmp_path, "m.pdf", mapped_fonts_pdf(b"BT /S1 10 Tf 72 700 Td (A!B&%) Tj ET", cmap))
    assert _vesko.open("text:" + path).values("//line::") == ["XY"]


ABC_MAP = CMAP_HEAD + b"1 beginbfrange <41> <5A> <0041> endbfrange 1 beginbfrange <0041> <005A> <0041> endbfrange"

ACTUAL_TEXTS = [
    # (case, content, properties, the line, whether pdftotext reads it too)
    ("in place of its glyphs", b"BT /S1 10 Tf 72 700 Td (A) Tj /Span << /ActualText (xyz) >> BDC (BC) Tj EMC (D) Tj ET",
     b"", "AxyzD", True),
    ("across strings and a TJ", b"BT /S1 10 Tf 72 700 Td (A) Tj /Span << /MCID 3 /ActualText <FEFF00E9> >> BDC (B) Tj "
     b"[(C) 20 (D)] TJ EMC (E) Tj ET", b"", "A\u00e9E", True),
    # pdftotext reads no property list by name.
    ("in the resources' properties", b"BT /S1 10 Tf 72 700 Td /Span /P0 BDC (AB) Tj EMC (C) Tj ET",
     b"/Properties << /P0 << /ActualText (\\351t\\351) >> >>", "\u00e9t\u00e9C", False),
    # The outer text stands for everything it encloses (pdftotext reads "inCD").
    ("nested", b"BT /S1 10 Tf 72 700 Td /Span << /ActualText (out) >> BDC (A) Tj /Span << /ActualText (in) >> BDC "
     b"(B) Tj EMC (C) Tj EMC (D) Tj ET", b"", "outD", False),
    # Without glyphs there is nothing to stand for; other marked content changes nothing.
    ("around no glyph", b"BT /S1 10 Tf 72 700 Td (A) Tj /Span << /ActualText (gone) >> BDC EMC "
     b"/Artifact BMC (B) Tj EMC /P << /MCID 0 >> BDC (C) Tj EMC ET", b"", "ABC", True),
    ("over a font without a map", b"BT /U0 10 Tf 72 700 Td /Span << /ActualText (Word) >> BDC <00010002> Tj EMC ET",
     b"", "Word", True),
    # An empty text stands for nothing (pdftotext leaves a space in its place).
    ("empty", b"BT /S1 10 Tf 72 700 Td (A) Tj /Span << /ActualText () >> BDC (-) Tj EMC (B) Tj ET", b"", "AB", False),
    # A span left open in a form ends with the form (pdftotext loses the rest of the page).
    ("left open in a form", b"BT /S1 10 Tf 72 700 Td (A) Tj ET /X1 Do BT /S1 10 Tf 90 700 Td (B) Tj ET",
     b"/XObject << /X1 11 0 R >>", "A x B", False),
]


@pytest.mark.parametrize("case,content,properties,line,peer", ACTUAL_TEXTS, ids=[a[0] for a in ACTUAL_TEXTS])
def test_actual_text_stands_for_its_glyphs(tmp_path, case, content, properties, line, peer):
    form = fx.stream(b"BT /S1 10 Tf 80 700 Td /Span << /ActualText (x) >> BDC (C) Tj ET",
                     b"/Type /XObject /Subtype /Form /BBox [0 0 612 792]")
    path = save(tmp_path, "a.pdf", mapped_fonts_pdf(content, ABC_MAP, properties, extra=[form]))
    assert _vesko.open("text:" + path).values("//line::") == [line]
    if peer:
        assert pdftotext_lines(path) == [line]


# Text that the file's bytes do not pay for: one map entry or one actual
# text shown over and over, a form drawn again and again, a range copying a
# long destination to every code. Each is refused by name within a bounded
# peak; the same forms within the bound still read.
def long_entry_map(units):
    return CMAP_HEAD + b"1 beginbfchar <0001> <" + b"0041" * units + b"> endbfchar"


X_FORM = fx.stream(b"BT /S1 10 Tf 72 700 Td (" + b"X" * 100_000 + b") Tj ET",
                   b"/Type /XObject /Subtype /Form /BBox [0 0 612 792]")
ADDED_TEXT = [
    # (case, the file, the end of the refusal, or the length of the one line read)
    ("an entry shown over and over",
     mapped_fonts_pdf(b"BT /T0 1 Tf 72 700 Td <" + b"0001" * 100_000 + b"> Tj ET", long_entry_map(20_000)),
     "(the last: font /T0's code <0001>, 20000 bytes)"),
    ("a named actual text used over and over",
     mapped_fonts_pdf(b"BT /S1 10 Tf 72 700 Td " + b"/Span /P0 BDC (A) Tj EMC " * 100_000 + b"ET", ABC_MAP,
                      b"/Properties << /P0 << /ActualText (" + b"y" * 200_000 + b") >> >>"),
     "(the last: an actual text of 200000 bytes)"),
    ("a form drawn again and again",
     mapped_fonts_pdf(b"/X1 Do " * 1000, ABC_MAP, b"/XObject << /X1 11 0 R >>", extra=[X_FORM]),
     "(the last: a form drawn again)"),
    ("a range copying a long destination",
     mapped_fonts_pdf(b"BT /T0 1 Tf 72 700 Td <0001> Tj ET",
                      CMAP_HEAD + b"1 beginbfrange <0000> <FFFF> <" + b"0041" * 20_000 + b"> endbfrange"),
     "the ToUnicode map of object 7 0 holds more than 1048576 entries or 16777216 bytes of text"),
    ("an entry shown a few times", mapped_fonts_pdf(b"BT /T0 1 Tf 72 700 Td <" + b"0001" * 100 + b"> Tj ET",
                                                    long_entry_map(2000)), 200_000),
    ("a form drawn a few times",
     mapped_fonts_pdf(b"/X1 Do " * 20, ABC_MAP, b"/XObject << /X1 11 0 R >>", extra=[X_FORM]), 2_000_000),
]


@pytest.mark.parametrize("case,data,outcome", ADDED_TEXT, ids=[a[0] for a in ADDED_TEXT])
def test_text_the_file_does_not_pay_for_is_bounded(tmp_path, case, data, outcome):
    from child_process import run_child

    path = save(tmp_path, "a.pdf", data)
    done = run_child("""
        import sys, _vesko
        try:
            print(len(_vesko.open("text:" + sys.argv[1]).values("//line::")[0]))
        except ValueError as e:
            print(e)
    """, path, room=512 << 20)
    assert done.returncode == 0, done.stderr[-500:]
    if isinstance(outcome, int):
        assert done.stdout.strip() == str(outcome)
    else:
        # A PDF refused by a bound is said to be no less a PDF.
        assert done.stdout.strip().startswith(f"reading {path} as PDF: ")
        assert "not a PDF" not in done.stdout
        assert done.stdout.strip().endswith(outcome)


def visual_codes(text, letters):
    """The codes of a right-to-left `text` in the order its glyphs lie from
    left to right: its characters backwards, a number's digits kept in order."""
    import re

    parts = re.findall(r"\d+|\D", text)
    return "".join("%04X" % (letters.index(ch) + 1) for part in reversed(parts) for ch in part)


RIGHT_TO_LEFT = [
    # (case, the text as it reads, whether pdftotext reads it so)
    ("Arabic", "\u0639\u0644\u0649 \u062e\u0644\u0627\u0641 \u0642\u0648\u0627\u0639\u062f", True),
    ("Hebrew", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", True),
    # pdftotext keeps the spaces beside a number in their places on the page: "2024" joins the next word.
    ("Arabic with a number", "\u0633\u0646\u0629 2024 \u0645\u064a\u0644\u0627\u062f\u064a\u0629", False),
]


@pytest.mark.parametrize("case,text,peer", RIGHT_TO_LEFT, ids=[r[0] for r in RIGHT_TO_LEFT])
def test_right_to_left_runs_read_in_logical_order(tmp_path, case, text, peer):
    import unicodedata

    letters = sorted(set(text))
    cmap = CMAP_HEAD + b"%d beginbfchar " % len(letters) + b" ".join(
        b"<%04X> <%04X>" % (k, ord(ch)) for k, ch in enumerate(letters, 1)) + b" endbfchar"
    content = b"BT /T0 10 Tf 72 700 Td <" + visual_codes(text, letters).encode() + b"> Tj ET"
    path = save(tmp_path, "r.pdf", mapped_fonts_pdf(content, cmap))
    assert _vesko.open("text:" + path).values("//line::") == [text]
    if not peer:
        return
    # pdftotext marks the runs' directions with format characters.
    assert ["".join(c for c in l if unicodedata.category(c) != "Cf") for l in pdftotext_lines(path)] == [text]


def test_ligatures_of_a_map_read_as_their_letters(tmp_path):
    # pdftotext keeps a map's ligatures as they are, and writes a glyph named fi as "fi".
    cmap = CMAP_HEAD + b"1 beginbfrange <01> <07> [<FB00> <FB01> <FB02> <FB03> <FB04> <FB05> <FB06>] endbfrange"
    path = save(tmp_path, "l.pdf", mapped_fonts_pdf(b"BT /S1 10 Tf 72 700 Td (\\001 \\002 \\003 \\004 \\005 \\006 \\007) Tj ET",
                                                   cmap + b" 1 beginbfchar <20> <0020> endbfchar"))
    assert _vesko.open("text:" + path).values("//line::") == ["ff fi fl ffi ffl \u017ft st"]


TITLE = "A title over both of the columns below it, running across the gap between them"
FOOTER = "A footer across the page, as wide as the title above the columns and the gap"


def columns_pdf(path, numbers=False, narrow=False):
    """A title across the page, then two columns of six lines each whose
    baselines lie apart (the right one 5 pt lower), a footer across the page;
    with `numbers`, a line number in the left margin of each left line; with
    `narrow`, a gutter of 10 pt (at 10 pt) that the left lines end at a
    rounding apart, and a page number in it below the columns."""
    pytest.importorskip("reportlab")
    from reportlab.pdfgen import canvas

    left = ["alpha beta gamma", "delta epsilon", "zeta eta theta", "iota kappa", "lambda mu nu", "xi omicron"]
    right = ["one two three", "four five six", "seven eight", "nine ten", "eleven twelve", "thirteen"]
    c = canvas.Canvas(path, pageCompression=0)
    c.setFont("Helvetica", 10)
    c.drawString(72, 740, TITLE)
    for k, (a, b) in enumerate(zip(left, right)):
        y = 700 - 14 * k
        if narrow:
            c.drawRightString(310 + 0.001 * (k % 3), y, a)
        else:
            c.drawString(100, y, a)
        c.drawString(320, y - 5, b)
        if numbers:
            c.drawRightString(85, y, str(k + 1))
    if narrow:
        c.drawString(312.2, 612, "7")
    c.drawString(72, 600, FOOTER)
    c.save()
    return [TITLE], left, right, [FOOTER]


def loose_lines_pdf(path):
    """A paragraph of one column whose middle lines are set loose: a space
    stretched to 14 pt after a sentence, at another place on each
    line, with a band 8.5 pt wide that no word of them crosses."""
    pytest.importorskip("reportlab")
    from reportlab.pdfgen import canvas

    lines = [("The first line of this paragraph runs on across it", None),
             ("It ends a sentence.", "Then it goes on"),
             ("A second one ends.", "And one more"),
             ("The third ends too.", "So the last"),
             ("Lines of the paragraph set tight again run on across", None),
             ("and the paragraph ends on a line as wide as the rest", None)]
    ends, starts = [195, 198, 201], [209.5, 212, 214.5]
    c = canvas.Canvas(path, pageCompression=0)
    c.setFont("Helvetica", 10)
    for k, (a, b) in enumerate(lines):
        y = 700 - 12 * k
        if b is None:
            c.drawString(72, y, a)
        else:
            c.drawRightString(ends[k - 1], y, a)
            c.drawString(starts[k - 1], y, b)
    c.save()
    return [a if b is None else a + " " + b for a, b in lines]


def test_words_a_loose_line_sets_apart_make_no_column(tmp_path):
    # The words right of the band start at three places, no column's edge.
    path = str(tmp_path / "loose.pdf")
    lines = loose_lines_pdf(path)
    assert _vesko.open("text:" + path).values("//line::") == lines
    assert pdftotext_lines(path) == lines


@pytest.mark.parametrize("numbers,narrow", [(False, False), (True, False), (False, True)],
                         ids=["two columns", "with line numbers", "a narrow gutter with a page number"])
def test_columns_are_read_one_after_the_other(tmp_path, numbers, narrow):
    path = str(tmp_path / "c.pdf")
    title, left, right, footer = columns_pdf(path, numbers, narrow)
    numbered = [str(k + 1) for k in range(len(left))] if numbers else []
    lines = title + numbered + left + right + (["7"] if narrow else []) + footer
    assert _vesko.open("text:" + path).values("//line::") == lines
    assert pdftotext_lines(path) == lines


# ---- Right-to-left text as the converters draw it ------------------------------------

def shaped_pdf(draws):
    """One page of glyphs as a shaping converter draws them: each draw is
    (x, y, the texts of its glyphs), shown at (x, y) at 10 pt with R0, a
    Type0 font whose map gives each glyph's text (one code a distinct text)
    and whose glyphs are 600 wide, combining marks 0; or (an actual text,
    the draws it stands for)."""
    import unicodedata

    plain = [d for entry in draws for d in (entry[1] if isinstance(entry[0], str) else [entry])]
    texts = sorted({t for _, _, glyphs in plain for t in glyphs})
    code = {t: k for k, t in enumerate(texts, 1)}
    hex16 = lambda t: "".join("%04X" % ord(c) for c in t)
    cmap = CMAP_HEAD + b"%d beginbfchar " % len(texts) + b" ".join(
        b"<%04X> <%s>" % (code[t], hex16(t).encode()) for t in texts) + b" endbfchar endcmap"
    marks = [code[t] for t in texts if all(unicodedata.category(c) == "Mn" for c in t)]
    widths = b" ".join(b"%d [0]" % c for c in marks)
    content = b"BT /R0 10 Tf "
    for entry in draws:
        actual, inner = (entry[0], entry[1]) if isinstance(entry[0], str) else (None, [entry])
        if actual is not None:
            content += b"/Span << /ActualText <FEFF%s> >> BDC " % hex16(actual).encode()
        for x, y, glyphs in inner:
            content += b"1 0 0 1 %g %g Tm <%s> Tj " % (x, y, "".join("%04X" % code[t] for t in glyphs).encode())
        if actual is not None:
            content += b"EMC "
    return fx.write([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /R0 5 0 R >> >> "
        b"/Contents 4 0 R >>",
        fx.stream(content + b"ET"),
        b"<< /Type /Font /Subtype /Type0 /BaseFont /Own /Encoding /Identity-H /ToUnicode 6 0 R "
        b"/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Own /DW 600 /W [" + widths + b"] "
        b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>] >>",
        fx.stream(cmap),
    ])


def drawn_from_the_left(text):
    """The glyphs of right-to-left text as they lie from the left: its
    characters backwards, a mark before its letter."""
    return list(reversed(text))


def drawn_in_reading_order(x, y, glyphs):
    """Glyphs drawn as they are read, each left of the one before (a mark
    over the letter it follows, raised): draws of one glyph each."""
    import unicodedata

    out = []
    for g in glyphs:
        if all(unicodedata.category(c) == "Mn" for c in g):
            out.append((x + 2, y + 1, [g]))
        else:
            x -= 6
            out.append((x, y, [g]))
    return out


def ending_at(right, y, glyphs):
    """A draw of glyphs set to end at `right` (a line of a right-to-left paragraph)."""
    import unicodedata

    return (right - 6 * sum(1 for g in glyphs if not all(unicodedata.category(c) == "Mn" for c in g)), y, glyphs)


ALEF, LAM, LAM_ALEF = "\u0627", "\u0644", "\u0644\u0627"
SHALOM = "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd"  # with its niqqud
SHALOM_GLYPHS = ["\u05e9", "\u05b8\u05c1", "\u05dc", "\u05d5", "\u05b9", "\u05dd"]
HEBREW = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"
SHAPED = [
    # (case, draws, the lines)
    # LibreOffice: the glyphs from the left, each mark before its letter, a
    # sign of two marks one glyph.
    ("marks before their letters", [(72, 700, drawn_from_the_left(SHALOM_GLYPHS))], [SHALOM]),
    # ... and a mark raised over the last letter of a word, drawn first, a piece of its own.
    ("a raised mark drawn first", [(72.5, 702, ["\u064e"]), (72, 700, ["\u0628", "\u062a", "\u0643"])],
     ["\u0643\u062a\u0628\u064e"]),
    ("the lam-alef ligature", [(72, 700, ["\u0645", LAM_ALEF, "\u0633", LAM, ALEF, " ", LAM_ALEF])],
     [LAM_ALEF + " " + ALEF + LAM + "\u0633" + LAM_ALEF + "\u0645"]),
    ("brackets as the map gives them", [(72, 700, drawn_from_the_left("\u0627\u0644\u0645\u0644\u0641 (\u0645\u0624\u0642\u062a) "
                                                                     "[\u0646\u0639\u0645]"))],
     ["\u0627\u0644\u0645\u0644\u0641 (\u0645\u0624\u0642\u062a) [\u0646\u0639\u0645]"]),
    # Chromium: each letter with its marks an actual text, the mark drawn first, raised.
    ("actual texts of letters with their marks",
     [("\u0647\u064f", [(72.5, 703, ["\u064f"]), (72, 700, ["\u0647"])]),
      ("\u0633\u064e", [(78.5, 703, ["\u064e"]), (78, 700, ["\u0633"])]), (84, 700, ["\u0631", "\u062f"])],
     ["\u062f\u0631\u0633\u064e\u0647\u064f"]),
    # Qt: the glyphs in the order they are read, each mark after its
    # letter; brackets named by the shapes drawn; words parted by TAB.
    ("glyphs in reading order", drawn_in_reading_order(300, 700, SHALOM_GLYPHS + ["\t", ")"] +
                                                      list("\u05e2\u05d5\u05dc\u05dd") + ["("]),
     [SHALOM + " (\u05e2\u05d5\u05dc\u05dd)"]),
    ("words parted by TAB", [(72, 700, list("The\tquick\tbrown fox"))], ["The quick brown fox"]),
    # A page in a right-to-left script reads its lines that hold
    # right-to-left letters from the right, whatever script has more of
    # them, but for a line set from the left and ragged on the right.
    ("mixed lines of a right-to-left page",
     [ending_at(560, 700, drawn_from_the_left(" ".join([HEBREW] * 8))),
      ending_at(560, 686, list("autoremove") + drawn_from_the_left("\u05e0\u05d3\u05e8\u05e9 \u05de\u05d0\u05d2\u05e8 \u05d5\u05be") +
                list(" Name of the source code")),
      ending_at(560, 672, drawn_from_the_left("\u05d0\u05d9\u05e0\u05d5") + list(" PNM") +
                drawn_from_the_left("\u05d4\u05e7\u05d5\u05d1\u05e5 \u05d4\u05be")),
      ending_at(560, 658, [")"] + drawn_from_the_left("\u05e2\u05d1\u05e8\u05d9\u05ea") + ["(", " "] +
                list("Sun Type 7 USB .1")),
      (560 - 6 * 79, 644, list("Name of the source code ") + drawn_from_the_left("\u05de\u05d0\u05d2\u05e8") +
       list(" autoremove"))],
     [" ".join([HEBREW] * 8), "Name of the source code \u05e0\u05d3\u05e8\u05e9 \u05de\u05d0\u05d2\u05e8 \u05d5\u05beautoremove",
      "\u05d4\u05e7\u05d5\u05d1\u05e5 \u05d4\u05bePNM \u05d0\u05d9\u05e0\u05d5",
      "1. Sun Type 7 USB (\u05e2\u05d1\u05e8\u05d9\u05ea)", "Name of the source code \u05de\u05d0\u05d2\u05e8 autoremove"]),
]


@pytest.mark.parametrize("case,draws,lines", SHAPED, ids=[s[0] for s in SHAPED])
def test_right_to_left_text_as_converters_draw_it(tmp_path, case, draws, lines):
    path = save(tmp_path, "s.pdf", shaped_pdf(draws))
    assert _vesko.open("text:" + path).values("//line::") == lines


def test_a_right_to_left_page_reads_its_right_column_first(tmp_path):
    words = ["\u05e9\u05dc\u05d5\u05dd", "\u05e2\u05d5\u05dc\u05dd", "\u05e1\u05e4\u05e8", "\u05d1\u05d9\u05ea"]
    numbered = [f"{k}. " + " ".join(words[(k + j) % 4] for j in range(3)) for k in range(1, 13)]
    draws = []
    for k, line in enumerate(numbered):
        # Numbers first on the right: "1." lies right of its words.
        glyphs = drawn_from_the_left(line.split(". ", 1)[1]) + [" ", "."] + list(line.split(".")[0])
        draws.append((400 if k < 6 else 150, 700 - 14 * (k % 6), glyphs))
    path = save(tmp_path, "c.pdf", shaped_pdf(draws))
    assert _vesko.open("text:" + path).values("//line::") == numbered
