"""PDF fixtures made by the tests: a small writer of our own for exact bytes
(content streams, ToUnicode maps, outlines, named destinations, object
streams, dictionaries in a chosen key order), and fpdf2 for ordinary
documents with pages, fonts and outlines."""
import os
import zlib

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def stream(data, dict_entries=b""):
    if isinstance(data, str):
        data = data.encode("latin-1")
    return b"<< " + dict_entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def write(objects, trailer=b"/Root 1 0 R", packed=()):
    """Object k + 1 is objects[k], written between "obj" and "endobj". The
    numbers in `packed` go into one object stream (then the table is a
    cross-reference stream)."""
    objects = [o.encode("latin-1") if isinstance(o, str) else o for o in objects]
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for k, body in enumerate(objects, 1):
        if k in packed:
            continue
        offsets[k] = len(out)
        out += b"%d 0 obj\n" % k + body + b"\nendobj\n"
    size = len(objects) + 1
    if not packed:
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for k in range(1, size):
            out += b"%010d 00000 n \n" % offsets[k]
        out += b"trailer\n<< /Size %d " % size + trailer + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
        return bytes(out)
    stm, xrefs = size, size + 1
    # Lists joined once: a stream of many objects is written in linear time.
    header, body, index, at = [], [], {}, 0
    for i, n in enumerate(sorted(packed)):
        header.append(b"%d %d " % (n, at))
        body.append(objects[n - 1] + b"\n")
        at += len(body[-1])
        index[n] = i
    header, body = b"".join(header), b"".join(body)
    stm_offset = len(out)
    out += b"%d 0 obj\n" % stm + stream(header + body, b"/Type /ObjStm /N %d /First %d" % (len(packed), len(header)))
    out += b"\nendobj\n"
    xref_offset = len(out)
    # The third field holds an object's index in its stream: four bytes past 65,535 of them.
    w = 2 if len(packed) < 1 << 16 else 4
    rows = bytearray(b"\x00\x00\x00\x00\x00" + b"\xff" * w)
    for n in range(1, size):
        if n in packed:
            rows += bytes([2]) + stm.to_bytes(4, "big") + index[n].to_bytes(w, "big")
        else:
            rows += bytes([1]) + offsets[n].to_bytes(4, "big") + bytes(w)
    rows += bytes([1]) + stm_offset.to_bytes(4, "big") + bytes(w)
    rows += bytes([1]) + xref_offset.to_bytes(4, "big") + bytes(w)
    out += b"%d 0 obj\n" % xrefs + stream(bytes(rows), b"/Type /XRef /Size %d /W [1 4 %d] " % (xrefs + 1, w) + trailer)
    out += b"\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_offset
    return bytes(out)


# A ToUnicode map for two-byte codes: <0001>..<005E> are ASCII 0x21.. (a range),
# <0060> is "é", <0061> is "ﬁ" as "fi" (a two-character destination).
TO_UNICODE = (b"/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
              b"1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
              b"2 beginbfchar\n<0060> <00E9>\n<0061> <00660069>\n<0000> <0020>\nendbfchar\n"
              b"1 beginbfrange\n<0001> <005E> <0021>\nendbfrange\n"
              b"endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n")


def encode_cid(text):
    """Text in the codes of TO_UNICODE, as a hex string operand."""
    out = []
    for ch in text:
        if ch == " ":
            out.append("0000")
        elif ch == "é":
            out.append("0060")
        else:
            out.append("%04X" % (ord(ch) - 0x20))
    return "<" + "".join(out) + ">"


def text_pdf(pages, catalog=b"", extra=(), compress=False):
    """Pages of content streams, fonts F1 (Helvetica, no ToUnicode) and F2
    (Type0 with TO_UNICODE) on each; objects: 1 catalog, 2 pages, 3 F1, 4 F2,
    5 the map, then the pages (6..), their contents, then `extra` (whose first
    number `extra_base(len(pages))` gives)."""
    n = len(pages)
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R " + catalog + b" >>",
        b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (6 + k) for k in range(n)) + b"] /Count %d >>" % n,
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode 5 0 R "
        b"/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDToGIDMap /Identity "
        b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>] >>",
        stream(zlib.compress(TO_UNICODE), b"/Filter /FlateDecode"),
    ]
    for k in range(n):
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    b"/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents %d 0 R >>" % (6 + n + k))
    for content in pages:
        data = content.encode("latin-1") if isinstance(content, str) else content
        objs.append(stream(zlib.compress(data), b"/Filter /FlateDecode") if compress else stream(data))
    objs.extend(e.encode("latin-1") if isinstance(e, str) else e for e in extra)
    return write(objs)


def extra_base(pages):
    return 6 + 2 * pages


def fpdf_document(path, pages=3, lines=5, outline=True, ttf=False, seed=1):
    """An fpdf2 document: pages of lines of words, with an outline of one
    section per page (and a subsection on even pages) when asked."""
    import random

    from fpdf import FPDF

    words = ("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau "
             "upsilon phi chi psi omega").split()
    rng = random.Random(seed)
    pdf = FPDF()
    pdf.set_compression(False)
    if ttf:
        pdf.add_font("dejavu", fname=DEJAVU)
        pdf.set_font("dejavu", size=11)
    else:
        pdf.set_font("helvetica", size=11)
    for p in range(pages):
        pdf.add_page()
        if outline:
            pdf.start_section(f"Chapter {p + 1}", level=0)
        for i in range(lines):
            if outline and p % 2 == 1 and i == lines // 2:
                pdf.start_section(f"Part {p + 1}.{i}", level=1)
            text = " ".join(rng.choice(words) for _ in range(rng.randint(3, 9)))
            if ttf and i == 0:
                text += " caf\u00e9 \u00fcber"
            pdf.cell(text=text, new_x="LMARGIN", new_y="NEXT")
    pdf.output(path)
    return path


def have_dejavu():
    return os.path.exists(DEJAVU)


def cff_font(codes, encoding=None, opentype=False):
    """A compact (CFF) font program made by fontTools: a box glyph for each
    name of `codes` (code -> glyph name). Its built-in encoding is those
    codes, or `encoding` ("StandardEncoding", "ExpertEncoding") when given.
    The bare program, or with `opentype` the whole OpenType font."""
    import io

    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.t2CharStringPen import T2CharStringPen

    names = [".notdef"] + sorted(set(codes.values()))
    charstrings = {}
    for name in names:
        pen = T2CharStringPen(600, None)
        pen.moveTo((50, 0))
        pen.lineTo((550, 0))
        pen.lineTo((550, 700))
        pen.closePath()
        charstrings[name] = pen.getCharString()
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({})
    fb.setupCFF("Own", {"FullName": "Own"}, charstrings, {})
    fb.setupHorizontalMetrics({n: (600, 0) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Own", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    top = fb.font["CFF "].cff.topDictIndex[0]
    if encoding:
        top.Encoding = encoding
    else:
        table = [".notdef"] * 256
        for code, name in codes.items():
            table[code] = name
        top.Encoding = table
    if opentype:
        out = io.BytesIO()
        fb.save(out)
        return out.getvalue()
    return fb.font["CFF "].compile(fb.font)


def embedded_font(program, subtype, encoding=b"", flags=4):
    """A simple font (object 5 of `font_page`) whose program is `program`,
    kept as FontFile3 of `subtype` (b"Type1C", b"OpenType"), every glyph
    600 units wide: the font and its two further objects."""
    return [
        b"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Own " + encoding +
        b" /FirstChar 0 /LastChar 255 /Widths [" + b"600 " * 256 + b"] /FontDescriptor 6 0 R >>",
        b"<< /Type /FontDescriptor /FontName /ABCDEF+Own /Flags %d /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
        b"/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 7 0 R >>" % flags,
        stream(program, b"/Subtype /" + subtype),
    ]


def font_page(font_objects, content):
    """One page showing `content` with font F1, object 5 (and the objects
    after it that `font_objects` holds)."""
    return write([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        b"/Contents 4 0 R >>",
        stream(content),
        *font_objects,
    ])


def named_outline_pdf(names, bookmarks, fanout=64, compress=False):
    """`bookmarks` pages of one line each ("page j") and an outline of as
    many items, item j going to page j through a named destination. The
    catalog's Names tree holds `names` names (n0000000 on, at least
    `bookmarks`), name k going to page k % bookmarks + 1, in leaves of
    `fanout` names under nodes of `fanout` kids, with their Limits; each
    item names one of its page's names, spread over the tree."""
    assert names >= bookmarks
    pages = ["BT /F1 10 Tf 72 700 Td (page %d) Tj ET" % (j + 1) for j in range(bookmarks)]
    base = extra_base(bookmarks)
    per_page = names // bookmarks
    name = lambda k: "n%07d" % k
    extra = ["<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (base + 1, base + bookmarks, bookmarks)]
    for j in range(bookmarks):
        k = j + bookmarks * (j * 7919 % per_page)
        links = "".join([" /Prev %d 0 R" % (base + j) if j else "",
                         " /Next %d 0 R" % (base + j + 2) if j + 1 < bookmarks else ""])
        extra.append("<< /Title (Section %d) /Parent %d 0 R /Dest (%s)%s >>" % (j + 1, base, name(k), links))
    # The tree, leaves first, each level's nodes numbered after the last's.
    first = base + 1 + bookmarks
    level = []  # (object number, first key, last key) of the level below
    nodes = []
    for at in range(0, names, fanout):
        keys = range(at, min(at + fanout, names))
        pairs = " ".join("(%s) [%d 0 R /XYZ 0 700 0]" % (name(k), 6 + k % bookmarks) for k in keys)
        nodes.append("<< /Limits [(%s) (%s)] /Names [%s] >>" % (name(keys[0]), name(keys[-1]), pairs))
        level.append((first + len(nodes) - 1, name(keys[0]), name(keys[-1])))
    while len(level) > 1:
        above = []
        for at in range(0, len(level), fanout):
            group = level[at:at + fanout]
            kids = " ".join("%d 0 R" % n for n, _, _ in group)
            nodes.append("<< /Limits [(%s) (%s)] /Kids [%s] >>" % (group[0][1], group[-1][2], kids))
            above.append((first + len(nodes) - 1, group[0][1], group[-1][2]))
        level = above
    root = level[0][0]
    catalog = ("/Outlines %d 0 R /Names << /Dests %d 0 R >>" % (base, root)).encode()
    return text_pdf(pages, catalog=catalog, extra=extra + nodes, compress=compress)
