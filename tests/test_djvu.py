"""DjVu documents through `open("text:…")`: pages with their sizes and
resolutions, and the zones of each page's plain text layer from the top-left
corner. Documents come from the small writer here (INFO, TXTa, ANTa and
METa chunks); where djvulibre's tools are installed, `djvm -c` bundles the
pages and `djvused` and `djvutxt` are the oracles."""
import random
import shutil
import struct
import subprocess

import pytest

import _vesko


def chunk(cid, data):
    out = cid + struct.pack(">I", len(data)) + data
    return out + (b"\0" if len(data) % 2 else b"")


def form(kind, chunks):
    return chunk(b"FORM", kind + b"".join(chunks))


def info(w, h, dpi=300):
    return chunk(b"INFO", struct.pack(">HHBB", w, h, 24, 0) + struct.pack("<H", dpi) + b"\x16\x00")


def u24(v):
    return struct.pack(">I", v)[1:]


def encode_zone(z, prev, parent, out):
    """z = (kind, x, y, w, h, start, length, children), from the bottom-left."""
    kind, x, y, w, h, start, length, kids = z
    ex, ey, es = x, y, start
    if prev:
        if kind in (1, 4, 5):
            ex, ey = x - prev[1], prev[2] - (y + h)
        else:
            ex, ey = x - (prev[1] + prev[3]), y - prev[2]
        es = start - (prev[5] + prev[6])
    elif parent:
        ex, ey, es = x - parent[1], parent[2] + parent[4] - (y + h), start - parent[5]
    out += bytes([kind]) + struct.pack(">HHHHH", ex + 0x8000, ey + 0x8000, w + 0x8000, h + 0x8000, es + 0x8000)
    out += u24(length) + u24(len(kids))
    for i, k in enumerate(kids):
        encode_zone(k, kids[i - 1] if i else None, z, out)


def txta(text, page_zone):
    out = bytearray(u24(len(text)) + text + b"\x01")
    encode_zone(page_zone, None, None, out)
    return chunk(b"TXTa", bytes(out))


def page_of_lines(width, height, lines, dpi=300, extra=()):
    """A page whose paragraph holds one line zone of word zones per line of words."""
    text = b""
    line_zones = []
    y = height - 60
    for words in lines:
        start = len(text)
        x = 50
        word_zones = []
        for i, word in enumerate(words):
            b = word.encode()
            word_zones.append((6, x, y, 20 * len(b), 30, len(text), len(b), []))
            text += b + (b" " if i + 1 < len(words) else b"\n")
            x += 20 * len(b) + 10
        line_zones.append((5, 50, y, x - 60, 30, start, len(text) - start, word_zones))
        y -= 40
    top = y + 40
    para = (4, 50, top, width - 100, height - 60 + 30 - top, 0, len(text), line_zones)
    page = (1, 0, 0, width, height, 0, len(text), [para])
    return b"AT&T" + form(b"DJVU", [info(width, height, dpi), txta(text, page), *extra])


def save(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def test_pages_zones_and_metadata(tmp_path):
    ant = chunk(b"ANTa", b'(metadata (Title "Scan") (DATE "1999") (ISBN "1") (text "meta"))')
    path = save(tmp_path, "scan.djvu", page_of_lines(1000, 800, [["Hello", "world"], ["second"]], dpi=600,
                                                     extra=[ant]))
    doc = _vesko.open("text:" + path)
    assert doc.format == "text"
    assert doc.values("//line::") == ["Hello world", "second"]
    assert doc.nodes("//line") == ["p1:line@50,30", "p1:line@50,70"]
    assert doc.nodes("/page/*") == ["p1:paragraph@50,30"]
    assert doc.values("//line[1]::::width") == [210]
    assert doc.values("//line::::height") == [30, 30]
    assert doc.values("//line::::page") == [1, 1]
    assert doc.values("/page::::dpi") == [600]
    assert doc.values("/page::::width") == [1000]
    assert doc.values("/page::::text-layer") == [True]
    assert doc.values(".::::n-pages") == [1]
    assert doc.values(".::::text-layer") == [True]
    assert doc.values(".::title") == ["Scan"]
    assert doc.values(".::year") == ["1999"]
    assert doc.values(".::ISBN") == ["1"]
    assert doc.values(".::text") == ["meta"]
    assert doc.values("/page::") == ["Hello world\nsecond"]


def test_a_page_without_text(tmp_path):
    path = save(tmp_path, "blank.djv", b"AT&T" + form(b"DJVU", [info(20, 30)]))
    doc = _vesko.open("text:" + path)
    assert doc.nodes("/*") == ["page 1"]
    assert doc.values("/page::::text-layer") == [False]
    assert doc.values(".::::text-layer") == [False]
    assert doc.values("/page::text") == [None]


@pytest.mark.parametrize("data,message", [
    (b"", "not a DjVu document: not a DjVu file: no FORM chunk"),
    (b"AT&T" + form(b"DJVI", []), "not a DjVu document: not a DjVu file: found form type DJVI"),
])
def test_failures(tmp_path, data, message):
    path = save(tmp_path, "x.djvu", data)
    with pytest.raises(ValueError) as info_:
        _vesko.open("text:" + path)
    assert str(info_.value) == f"reading {path} as DjVu: {message}"


def test_deep_nesting_loads_without_a_crash(tmp_path):
    deep = chunk(b"INFO", b"x")
    for _ in range(5000):
        deep = form(b"DJVI", [deep])
    path = save(tmp_path, "deep.djvu", b"AT&T" + form(b"DJVM", [deep]))
    with pytest.raises(ValueError) as info_:
        _vesko.open("text:" + path)
    assert "chunks nest deeper than 64 levels" in str(info_.value)


def sexp(text):
    tokens, i = [], 0
    while i < len(text):
        c = text[i]
        if c in "()":
            tokens.append(c)
            i += 1
        elif c == '"':
            j = i + 1
            s = ""
            while text[j] != '"':
                if text[j] == "\\":
                    j += 1
                s += text[j]
                j += 1
            tokens.append(("s", s))
            i = j + 1
        elif c.isspace():
            i += 1
        else:
            j = i
            while j < len(text) and not text[j].isspace() and text[j] not in '()"':
                j += 1
            tokens.append(text[i:j])
            i = j

    def read(k):
        if tokens[k] == "(":
            items, k = [], k + 1
            while tokens[k] != ")":
                item, k = read(k)
                items.append(item)
            return items, k + 1
        return tokens[k], k + 1

    out, k = [], 0
    while k < len(tokens):
        e, k = read(k)
        out.append(e)
    return out


NAMES = {"column": "column", "region": "region", "para": "paragraph", "line": "line"}


def oracle_zones(expr, height, page):
    """djvused's zones as our nodes: (word, x, y from the top, width, height, text)."""
    out = []

    def walk(e):
        kind, x0, y0, x1, y1 = e[0], int(e[1]), int(e[2]), int(e[3]), int(e[4])
        rest = e[5:]
        if kind in NAMES:
            text = None
            if kind == "line":
                if rest and isinstance(rest[0], tuple):
                    text = rest[0][1].strip()
                else:
                    text = " ".join(w[5][1].strip() for w in rest if isinstance(w, list) and w[5][1].strip())
            out.append((f"p{page}:{NAMES[kind]}@{x0},{height - y1}", x1 - x0, y1 - y0, text))
            if kind == "line":
                return
        for child in rest:
            if isinstance(child, list):
                walk(child)

    walk(expr)
    return out


@pytest.mark.skipif(not (shutil.which("djvm") and shutil.which("djvused") and shutil.which("djvutxt")),
                    reason="djvulibre's tools are not installed")
def test_generated_document_against_djvused(tmp_path):
    rng = random.Random(5)
    words = "alpha beta gamma delta epsilon zeta eta theta".split()
    parts, sizes = [], []
    for p in range(6):
        w, h = rng.randint(600, 1200), rng.randint(700, 1400)
        lines = [[rng.choice(words) for _ in range(rng.randint(1, 4))] for _ in range(rng.randint(0, 8))]
        sizes.append((w, h))
        if lines:
            data = page_of_lines(w, h, lines, dpi=rng.choice([150, 300, 600]))
        else:
            data = b"AT&T" + form(b"DJVU", [info(w, h)])
        parts.append(save(tmp_path, f"p{p}.djvu", data))
    bundled = str(tmp_path / "book.djvu")
    subprocess.run(["djvm", "-c", bundled, *parts], check=True, timeout=60)
    doc = _vesko.open("text:" + bundled)
    assert doc.values(".::::n-pages") == [6]
    ours_pages = doc.nodes("/page")
    assert ours_pages == [f"page {i}" for i in range(1, 7)]
    for i, (w, h) in enumerate(sizes, 1):
        size = subprocess.run(["djvused", bundled, "-e", f"select {i}; size"], check=True, capture_output=True,
                              text=True, timeout=60).stdout.split()
        assert size == [f"width={w}", f"height={h}"]
        assert doc.values(f"/page[{i}]::::width") == [w]
        assert doc.values(f"/page[{i}]::::height") == [h]
        printed = subprocess.run(["djvused", bundled, "-e", f"select {i}; print-txt"], check=True,
                                 capture_output=True, text=True, timeout=60).stdout
        expected = oracle_zones(sexp(printed)[0], h, i) if printed.strip() else []
        zones = doc.nodes(f"/page[{i}]//*")
        got = list(zip(zones, doc.values(f"/page[{i}]//*::::width"), doc.values(f"/page[{i}]//*::::height"),
                       [t if z.split(":")[1].startswith("line") else None
                        for z, t in zip(zones, doc.values(f"/page[{i}]//*::"))]))
        assert got == expected
    plain = subprocess.run(["djvutxt", bundled], check=True, capture_output=True, text=True, timeout=60).stdout
    oracle_lines = [l.strip() for l in plain.replace("\f", "\n").splitlines() if l.strip()]
    assert doc.values("//line::") == oracle_lines


