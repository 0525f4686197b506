"""DjVu documents through `open("text:…")`: pages with their sizes and
resolutions, and the zones of each page's plain text layer from the top-left
corner. Documents come from the small writer here (INFO, TXTa, ANTa and
METa chunks); where djvulibre's tools are installed, `djvm -c` bundles the
pages and `djvused` and `djvutxt` are the oracles."""
import os
import random
import re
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


def test_a_form_type_that_is_not_text_shows_its_bytes(tmp_path):
    path = save(tmp_path, "f.djvu", b"AT&TFORM\x00\x00\x00\x04\x83C\xc07")
    with pytest.raises(ValueError) as info_:
        _vesko.open("text:" + path)
    assert str(info_.value) == \
        f"reading {path} as DjVu: not a DjVu document: not a DjVu file: found form type \\x{{83}}C\\x{{c0}}7"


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
        expected = oracle_zones(sexps(printed)[0], h, i) if printed.strip() else []
        zones = doc.nodes(f"/page[{i}]//*")
        got = list(zip(zones, doc.values(f"/page[{i}]//*::::width"), doc.values(f"/page[{i}]//*::::height"),
                       [t if z.split(":")[1].startswith("line") else None
                        for z, t in zip(zones, doc.values(f"/page[{i}]//*::"))]))
        assert got == expected
    plain = subprocess.run(["djvutxt", bundled], check=True, capture_output=True, text=True, timeout=60).stdout
    oracle_lines = [l.strip() for l in plain.replace("\f", "\n").splitlines() if l.strip()]
    assert doc.values("//line::") == oracle_lines


# ---------------------------------------------------------------------------
# Documents as djvulibre's own tools write them: text layers (TXTz), outlines
# (NAVM), metadata (ANTz in a shared component), bundled and indirect. Each
# document is written by one djvused call and read back by another, which is
# the oracle. CI runs a seeded sample of VESKO_DJVU_DOCS documents (default
# 8); VESKO_DJVU_DOCS=200 runs the full set.

TOOLS = ("djvm", "djvused", "djvutxt", "djvmcvt")
needs_tools = pytest.mark.skipif(not all(shutil.which(t) for t in TOOLS), reason="djvulibre's tools are not installed")

WORDS = ("alpha beta gamma текст слово δέκα λόγος 中文 字 ümlaut café naïve 😀 a\"b back\\slash x y z "
         "the of and to in is that for it as was with be by on not").split()


def unescape(s):
    """A djvused string body (`-u` output): backslash escapes and octal bytes."""
    out, i = bytearray(), 0
    raw = s.encode()
    simple = {ord("n"): 10, ord("t"): 9, ord("r"): 13, ord("b"): 8, ord("f"): 12, ord("v"): 11, ord("a"): 7}
    while i < len(raw):
        c = raw[i]
        if c == 92 and i + 1 < len(raw):
            d = raw[i + 1]
            if 48 <= d <= 55:
                j = i + 1
                while j < len(raw) and j < i + 4 and 48 <= raw[j] <= 55:
                    j += 1
                out.append(int(raw[i + 1:j], 8))
                i = j
                continue
            out.append(simple.get(d, d))
            i += 2
            continue
        out.append(c)
        i += 1
    return out.decode()


def sexps(text):
    """The s-expressions of djvused's output: lists, ("s", text) strings, atoms."""
    tokens, i = [], 0
    while i < len(text):
        c = text[i]
        if c in "()":
            tokens.append(c)
            i += 1
        elif c == '"':
            j = i + 1
            while text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            tokens.append(("s", unescape(text[i + 1:j])))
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


def quoted(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def page_sexp(rng, w, h, lines):
    """A djvused text layer: lines of words in paragraphs, some inside a column and region."""
    paras, y = [], h - 100
    for chunk_lines in [lines[i:i + rng.randint(1, 12)] for i in range(0, len(lines), 12)]:
        line_exprs, top = [], y
        for words in chunk_lines:
            x, word_exprs = 50, []
            for word in words:
                ww = 10 + 12 * len(word)
                word_exprs.append(f"(word {x} {y - 30} {x + ww} {y} {quoted(word)})")
                x += ww + rng.randint(5, 20)
            line_exprs.append(f"(line 50 {y - 30} {x} {y} {' '.join(word_exprs)})")
            y -= 40
        para = f"(para 40 {y + 5} {w - 40} {top + 5} {' '.join(line_exprs)})"
        if rng.random() < 0.3:
            para = f"(column 30 {y} {w - 30} {top + 10} (region 35 {y + 2} {w - 35} {top + 8} {para}))"
        paras.append(para)
    return f"(page 0 0 {w} {h} {' '.join(paras)})"


def random_outline(rng, pages, ids, depth=1, budget=None):
    budget = budget if budget is not None else [rng.randint(1, 25)]
    items = []
    while budget[0] > 0 and (depth == 1 or rng.random() < 0.7) and len(items) < 4:
        budget[0] -= 1
        target = rng.choice([f"#{rng.randint(1, pages)}", f"#{rng.randint(1, pages)}", f"#{rng.choice(ids)}",
                             str(rng.randint(1, pages)), f"#+{rng.randint(1, pages)}", "#0", f"#{pages + 1}", "",
                             "#-1", "http://example.org/x"])
        title = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3)))
        kids = random_outline(rng, pages, ids, depth + 1, budget) if depth < 6 else []
        items.append((title, target, kids))
    return items


def outline_text(items):
    return " ".join(f"({quoted(t)} {quoted(u)} {outline_text(k)})" for t, u, k in items)


def expected_sections(outline, pages, ids):
    """The view's placement: bookmark entries by page, sections hung by level."""
    entries = []

    def walk(items, depth):
        for title, target, kids in items:
            r = target[1:] if target.startswith("#") else target
            page = None
            if r and r not in ("+", "-"):
                digits = r[1:] if r.startswith("+") else r
                if digits.isdigit() and digits.isascii():
                    n = int(digits)
                    page = n - 1 if 1 <= n <= pages else "none"
            if page is None:
                page = ids.index(r) if r in ids else "none"
            if page != "none":
                entries.append((page, title, depth))
            walk(kids, depth + 1)

    walk(outline, 1)
    entries.sort(key=lambda e: e[0])
    order, levels, parents, stack, e = [], [], {}, [], 0
    for i in range(pages):
        while e < len(entries) and entries[e][0] == i:
            _, title, level = entries[e]
            while stack and stack[-1][0] >= level:
                stack.pop()
            order.append(f"section '{title}'")
            levels.append(level)
            stack.append((level, f"section '{title}'"))
            e += 1
        order.append(f"page {i + 1}")
        parents[i + 1] = stack[-1][1] if stack else "/"
    return order, levels, parents


META_KEYS = [("Title", "title"), ("AUTHOR", "author"), ("Description", "subject"), ("publisher", "publisher"),
             ("Date", "year"), ("keyword", "keywords"), ("ISBN", "ISBN"), ("Editor", "Editor"), ("note", "note")]


def write_document(tmp_path, rng, n_pages, n_lines):
    """A bundled document with text, an outline and metadata; what went in."""
    sizes = [(rng.randint(800, 2500), rng.randint(1000, 3500)) for _ in range(n_pages)]
    parts = []
    for i, (w, h) in enumerate(sizes, 1):
        parts.append(save(tmp_path, f"pg{i}.djvu", b"AT&T" + form(b"DJVU", [info(w, h, rng.choice([150, 300, 600]))])))
    path = str(tmp_path / "doc.djvu")
    subprocess.run(["djvm", "-c", path, *parts], check=True, timeout=60)
    ids = [f"pg{i}.djvu" for i in range(1, n_pages + 1)]
    per_page = [[] for _ in range(n_pages)]
    for _ in range(n_lines):
        per_page[rng.randrange(n_pages)].append([rng.choice(WORDS) for _ in range(rng.randint(1, 8))])
    script = []
    for i, lines in enumerate(per_page):
        if not lines:
            continue
        w, h = sizes[i]
        # Lines past the page's height are left for the next pages' room.
        lines = lines[:max(1, (h - 200) // 40)]
        per_page[i] = lines
        txt = tmp_path / f"t{i + 1}.txt"
        txt.write_text(page_sexp(rng, w, h, lines) + "\n", encoding="utf-8")
        script.append(f"select {i + 1}\nset-txt {txt}")
    outline = random_outline(rng, n_pages, ids)
    (tmp_path / "outline.txt").write_text(f"(bookmarks {outline_text(outline)})\n", encoding="utf-8")
    keys = rng.sample(META_KEYS, rng.randint(1, len(META_KEYS)))
    meta = {k: " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4))) for k, _ in keys}
    (tmp_path / "meta.txt").write_text("".join(f"{k}\t{quoted(v)}\n" for k, v in meta.items()), encoding="utf-8")
    script += ["select", f"set-outline {tmp_path / 'outline.txt'}", f"set-meta {tmp_path / 'meta.txt'}"]
    (tmp_path / "script.txt").write_text("\n".join(script) + "\n", encoding="utf-8")
    subprocess.run(["djvused", path, "-f", str(tmp_path / "script.txt"), "-s"], check=True, timeout=120)
    return path, sizes, ids, dict(keys)


def balanced_end(text):
    """Where the s-expression that opens the text ends."""
    depth, i = 0, 0
    while True:
        c = text[i]
        if c == '"':
            i += 1
            while text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1


def read_back(path, n_pages):
    """djvused's view of the document: outline, metadata, and per page its size and text."""
    listing = subprocess.run(["djvused", "-u", path, "-e", "ls"], check=True, capture_output=True, text=True,
                             timeout=120).stdout
    ids = [line.split()[3] for line in listing.splitlines() if line.split()[1:2] == ["P"]]
    cmds = "print-outline; print-meta; " + "; ".join(f"select {i}; size; print-txt" for i in range(1, n_pages + 1))
    out = subprocess.run(["djvused", "-u", path, "-e", cmds], check=True, capture_output=True, text=True,
                         timeout=120).stdout
    chunks = out.split("width=")
    head, pages = chunks[0], chunks[1:]
    outline_text_ = head[:balanced_end(head)] if head.startswith("(bookmarks") else ""
    meta_lines = head[len(outline_text_):].strip().splitlines()
    meta = {}
    for line in meta_lines:
        key, value = line.split("\t", 1)
        meta[key] = unescape(value.strip()[1:-1])
    outline = []
    if outline_text_:
        def conv(items):
            return [(i[0][1], i[1][1], conv(i[2:])) for i in items]
        outline = conv(sexps(outline_text_)[0][1:])
    result = []
    for chunk_ in pages:
        size_line, _, rest = chunk_.partition("\n")
        w, h = size_line.replace("height=", "").split()
        result.append((int(w), int(h), sexps(rest)[0] if rest.strip() else None))
    return outline, meta, result, ids


def our_page_zones(doc, page):
    q = f"//page[::::page = {page}]"
    zones = doc.nodes(q + "//*")
    texts = doc.values(q + "//*::")
    return list(zip(zones, doc.values(q + "//*::::width"), doc.values(q + "//*::::height"),
                    [t if z.split(":")[1].startswith("line") else None for z, t in zip(zones, texts)]))


def check_against_djvused(doc, path, n_pages, keys):
    outline, meta, pages, ids = read_back(path, n_pages)
    assert doc.values(".::::n-pages") == [n_pages]
    order, levels, parents = expected_sections(outline, n_pages, ids)
    assert [n for n in doc.nodes("//*") if not n.startswith("p") or n.startswith("page ")] == order
    assert doc.values("//section::::level") == levels
    for i, (w, h, expr) in enumerate(pages, 1):
        q = f"//page[::::page = {i}]"
        assert doc.values(q + "::::width") == [w] and doc.values(q + "::::height") == [h]
        assert doc.nodes(q + "/..") == [parents[i]]
        expected = oracle_zones(expr, h, i) if expr is not None else []
        assert our_page_zones(doc, i) == expected, f"page {i}"
        assert doc.values(q + "::::text-layer") == [any(z[3] for z in expected)]
    assert set(meta) == set(keys)
    for key, value in meta.items():
        assert doc.values(f".::{keys[key]}") == [value], key
    plain = subprocess.run(["djvutxt", path], check=True, capture_output=True, text=True, timeout=120).stdout
    assert doc.values("//line::") == [l.strip() for l in plain.replace("\f", "\n").splitlines() if l.strip()]


DOC_SEEDS = range(int(os.environ.get("VESKO_DJVU_DOCS", "8")))


@needs_tools
@pytest.mark.parametrize("seed", DOC_SEEDS)
def test_documents_written_by_djvused_read_as_djvused_reads_them(tmp_path, seed):
    rng = random.Random(seed)
    # The sample spans one page of few lines to fifty pages of 5,000 lines.
    n_pages = [1, 50, 7, 23][seed % 4] if seed < 4 else rng.randint(1, 50)
    n_lines = [1, 5000, 300, 1200][seed % 4] if seed < 4 else rng.randint(1, 5000)
    path, sizes, ids, keys = write_document(tmp_path, rng, n_pages, n_lines)
    doc = _vesko.open("text:" + path)
    check_against_djvused(doc, path, n_pages, keys)
    # The same document made indirect: an index file and its components.
    if seed % 2 == 0:
        folder = tmp_path / "indirect"
        folder.mkdir()
        subprocess.run(["djvmcvt", "-i", path, str(folder), "index.djvu"], check=True, timeout=120)
        indirect = _vesko.open("text:" + str(folder / "index.djvu"))
        assert indirect.nodes("//*") == doc.nodes("//*")
        assert indirect.values("//*::") == doc.values("//*::")
        assert [indirect.values(f".::{k}") for k in keys.values()] == [doc.values(f".::{k}") for k in keys.values()]


def bzz(tmp_path, data):
    src, out = tmp_path / "list.bin", tmp_path / "list.bzz"
    src.write_bytes(data)
    subprocess.run(["bzz", "-e", str(src), str(out)], check=True, timeout=60)
    return out.read_bytes()


def indirect_index(tmp_path, names):
    """An index file whose directory lists one page component per name."""
    listing = b"".join(u24(0) for _ in names) + b"\x01" * len(names) + b"".join(n + b"\0" for n in names)
    dirm = chunk(b"DIRM", b"\x01" + struct.pack(">H", len(names)) + bzz(tmp_path, listing))
    return b"AT&T" + form(b"DJVM", [dirm])


@pytest.mark.skipif(not shutil.which("bzz"), reason="djvulibre's tools are not installed")
@pytest.mark.parametrize("name,make,shown", [
    (b"missing.djvu", None, "missing.djvu"),
    (b"../outside.djvu", "outside", "../outside.djvu"),
    (b"sub/page.djvu", "subdir", "sub/page.djvu"),
    (b"link.djvu", "symlink out", "link.djvu"),
    (b"fifo.djvu", "fifo", "fifo.djvu"),
    (b"dir.djvu", "directory", "dir.djvu"),
    ("страница.djvu".encode(), None, "страница.djvu"),
    (b"a\nb.djvu", None, "a\\nb.djvu"),
    (b"\xff.djvu", None, "\\xff.djvu"),
])
def test_indirect_components_resolve_beside_the_index_only(tmp_path, name, make, shown):
    folder = tmp_path / "doc"
    folder.mkdir()
    page = b"AT&T" + form(b"DJVU", [info(10, 10)])
    if make == "outside":
        (tmp_path / "outside.djvu").write_bytes(page)
    elif make == "subdir":
        (folder / "sub").mkdir()
        (folder / "sub" / "page.djvu").write_bytes(page)
    elif make == "symlink out":
        (tmp_path / "real.djvu").write_bytes(page)
        os.symlink(tmp_path / "real.djvu", folder / "link.djvu")
    elif make == "fifo":
        os.mkfifo(folder / "fifo.djvu")
    elif make == "directory":
        (folder / "dir.djvu").mkdir()
    index = folder / "index.djvu"
    index.write_bytes(indirect_index(tmp_path, [name]))
    with pytest.raises(ValueError) as info_:
        _vesko.open("text:" + str(index))
    assert str(info_.value) == (f"reading {index} as DjVu: not a DjVu document: "
                                f"failed to resolve indirect page '{shown}'")


@pytest.mark.skipif(not shutil.which("bzz"), reason="djvulibre's tools are not installed")
def test_indirect_components_by_name_and_by_link_inside_the_folder(tmp_path):
    folder = tmp_path / "doc"
    folder.mkdir()
    (folder / "a.djvu").write_bytes(b"AT&T" + form(b"DJVU", [info(10, 20)]))
    (folder / "real-b.djvu").write_bytes(b"AT&T" + form(b"DJVU", [info(30, 40)]))
    os.symlink("real-b.djvu", folder / "b.djvu")
    (folder / "index.djvu").write_bytes(indirect_index(tmp_path, [b"a.djvu", b"b.djvu"]))
    # A bare file name resolves against the current directory.
    cwd = os.getcwd()
    os.chdir(folder)
    try:
        doc = _vesko.open("text:index.djvu")
    finally:
        os.chdir(cwd)
    assert doc.nodes("/*") == ["page 1", "page 2"]
    assert doc.values("/page::::width") == [10, 30]


@pytest.mark.skipif(not shutil.which("bzz"), reason="djvulibre's tools are not installed")
@pytest.mark.parametrize("cid,what", [
    (b"TXTz", "the text layer (TXTz) of page 1"),
    (b"ANTz", "the ANTz chunk"),
])
def test_a_chunk_that_declares_more_than_it_can_hold_is_refused_by_name(tmp_path, cid, what):
    # Two million bytes from fifteen: past both the floor and a thousand
    # times the chunk's size.
    packed = bzz(tmp_path, b"\0" * 2000000)
    path = save(tmp_path, "bomb.djvu", b"AT&T" + form(b"DJVU", [info(10, 10), chunk(cid, packed)]))
    with pytest.raises(ValueError) as info_:
        _vesko.open("text:" + path)
    assert str(info_.value) == (f"reading {path} as DjVu: not a DjVu document: {what}: a BZZ block of 2000000 "
                                f"bytes passes the bound of 1048576 bytes (0 decoded before it)")


# ---- Damaged documents: what is whole reads, and the document says what is not ----

def bundled(pages, dirm=None):
    """A bundled document of page forms (their bytes without "AT&T")."""
    return b"AT&T" + form(b"DJVM", ([dirm] if dirm else []) + list(pages))


def bundled_with_directory(pages, listing):
    """A bundled document of page forms whose directory, of the compressed
    `listing`, places each where it lies."""
    size = len(chunk(b"DIRM", b"\x81" + struct.pack(">H", len(pages)) + b"\0" * 4 * len(pages) + listing))
    offsets, at = [], 4 + 12 + size
    for page in pages:
        offsets.append(at)
        at += len(page) + len(page) % 2
    dirm = chunk(b"DIRM", b"\x81" + struct.pack(">H", len(pages)) + b"".join(struct.pack(">I", o) for o in offsets) +
                 listing)
    return bundled(pages, dirm)


def with_size(doc, cid, size):
    """The document with its first `cid` chunk declaring `size` bytes."""
    raw = bytearray(doc)
    at = raw.find(cid)
    raw[at + 4:at + 8] = struct.pack(">I", size)
    return bytes(raw)


PAGE = page_of_lines(100, 100, [["Hello", "world"]])
# A directory flagged bundled, listing two components, whose list is no BZZ stream.
GARBAGE_DIRM = chunk(b"DIRM", b"\x81\x00\x02" + b"\0" * 8 + b"garbage!")
DIRM_NOTE = ("the directory (DIRM) does not read (the directory's component list: a BZZ block of 10002060 bytes "
             "passes the bound of 1048576 bytes (0 decoded before it))")


# (id, the document, its pages' lines, its notes)
DAMAGED = [
    ("text layer that does not decode", b"AT&T" + form(b"DJVU", [info(100, 100), chunk(b"TXTz", b"\xff\x00garbage")]),
     [], ["the text layer (TXTz) of page 1 does not decode (a BZZ block has no end-of-block marker); it is not read"]),
    ("INFO declaring 0xFFFFFFFF bytes", with_size(PAGE, b"INFO", 0xFFFFFFFF), [],
     ["the INFO chunk of page 1 declares 4294967295 bytes where 120 remain: it is cut short and read as far as "
      "it goes"]),
    ("text layer declaring past its form", with_size(PAGE, b"TXTa", 100000), ["Hello world"],
     ["the TXTa chunk of page 1 declares 100000 bytes where 102 remain: it is cut short and read as far as it goes"]),
    ("file cut short", PAGE[:-10], [],
     ["the TXTa chunk of page 1 declares 101 bytes where 92 remain: it is cut short and read as far as it goes",
      "the text layer (TXTa) of page 1 is cut short; it is not read"]),
    ("directory that does not read", bundled([PAGE[4:], PAGE[4:]], GARBAGE_DIRM), ["Hello world", "Hello world"],
     [DIRM_NOTE + "; the pages are read in their order in the file"]),
]


@pytest.mark.parametrize("data,lines,notes", [d[1:] for d in DAMAGED], ids=[d[0] for d in DAMAGED])
def test_a_damaged_document_reads_what_is_whole_and_names_what_is_not(tmp_path, data, lines, notes):
    path = save(tmp_path, "damaged.djvu", data)
    doc = _vesko.open("text:" + path)
    assert doc.values("//line::") == lines
    assert doc.warnings == [f"reading {path} as DjVu: {n}" for n in notes]
    assert _vesko.open("text:" + save(tmp_path, "whole.djvu", PAGE)).warnings == []


@pytest.mark.parametrize("data,message", [
    (bundled([], chunk(b"DIRM", b"\x01\x00\x02garbage")),
     "the directory (DIRM) does not read (the directory's component list: a BZZ block of 10002060 bytes passes the "
     "bound of 1048576 bytes (0 decoded before it))"),
    (bundled([]), "the directory (DIRM) is missing"),
], ids=["garbage directory", "no directory"])
def test_a_multipage_document_without_a_directory_to_find_its_pages_is_refused(tmp_path, data, message):
    path = save(tmp_path, "nopages.djvu", data)
    with pytest.raises(ValueError) as info_:
        _vesko.open("text:" + path)
    assert str(info_.value) == f"reading {path} as DjVu: not a DjVu document: {message}"


def text_layer(text, zones):
    """A text layer's bytes: the text, the version, then the zone records."""
    return u24(len(text)) + text + b"\x01" + zones


def zone_record(kind, length, children):
    return bytes([kind]) + struct.pack(">HHHHH", 0x8000, 0x8000, 0x8010, 0x8010, 0x8000) + u24(length) + u24(children)


@pytest.mark.skipif(not shutil.which("bzz"), reason="djvulibre's tools are not installed")
def test_small_chunks_cannot_add_up_to_gigabytes(tmp_path):
    # 1,900 pages, each text layer a megabyte of one letter from a chunk of
    # tens of bytes: each under its own floor, together 1.9 GB.
    from child_process import run_child
    text = b"a" * 1_000_000
    layer = text_layer(text, zone_record(1, len(text), 1) + zone_record(5, len(text), 0))
    page = form(b"DJVU", [info(10, 10), chunk(b"TXTz", bzz(tmp_path, layer))])
    n = 1900
    listing = u24(0) * n + b"\x01" * n + b"".join(b"p%04d\0" % i for i in range(n))
    path = save(tmp_path, "many.djvu", bundled_with_directory([page] * n, bzz(tmp_path, listing)))
    assert os.path.getsize(path) < 500_000
    done = run_child(f"""
        try:
            _vesko.open("text:" + {path!r})
            print("finished")
        except ValueError as e:
            print(e)
    """, room=512 << 20, timeout=120)
    import re
    out = done.stdout.strip()
    found = re.fullmatch(re.escape(f"reading {path} as DjVu: not a DjVu document: the text layer (TXTz) of page ") +
                         r"\d+: the document's compressed chunks would decode past 1000 times their \d+ bytes "
                         r"\((\d+) decoded before it\); refused as a decompression bomb", out)
    assert found, out + done.stderr[-2000:]
    # Refused once the pages together pass the document's floor, not at their end.
    assert int(found.group(1)) <= 16 << 20


@pytest.mark.skipif(not shutil.which("bzz"), reason="djvulibre's tools are not installed")
def test_zone_counts_reserve_no_more_than_the_layer_holds(tmp_path):
    # Sixty zones nested, each claiming as many children as the rest of the
    # layer could hold on its own: reserved level by level, hundreds of
    # megabytes from a chunk of a few hundred bytes.
    from child_process import run_child
    size = 1_000_000
    zones = b""
    for _ in range(60):
        zones += zone_record(2, 0, (size - len(zones) - 17) // 17)
    layer = text_layer(b"", zones)
    layer += b"\0" * (size - len(layer))
    path = save(tmp_path, "claims.djvu", b"AT&T" + form(b"DJVU", [info(10, 10), chunk(b"TXTz", bzz(tmp_path, layer))]))
    done = run_child(f"""
        doc = _vesko.open("text:" + {path!r})
        print(doc.values("/page::::text-layer"), doc.warnings)
    """, room=128 << 20, timeout=120)
    assert done.stdout.strip() == (f"[False] ['reading {path} as DjVu: the text layer (TXTz) of page 1 is cut short; "
                                   "it is not read']"), done.stderr[-2000:]


def tool_bundle(tmp_path, texts):
    """A bundled document made by djvulibre's tools: one cjb2 page per text,
    each given its text layer by djvused."""
    pbm = tmp_path / "blank.pbm"
    pbm.write_bytes(b"P4\n64 64\n" + bytes(8 * 64))
    pages = []
    for i in range(len(texts)):
        page = str(tmp_path / f"p{i + 1}.djvu")
        subprocess.run(["cjb2", str(pbm), page], check=True, timeout=60)
        pages.append(page)
    path = str(tmp_path / "bundle.djvu")
    subprocess.run(["djvm", "-c", path, *pages], check=True, timeout=60)
    script = []
    for i, text in enumerate(texts, 1):
        (tmp_path / f"t{i}.txt").write_text(f'(page 0 0 64 64 (line 0 0 64 64 "{text}"))\n')
        script.append(f"select {i}\nset-txt {tmp_path / f't{i}.txt'}")
    (tmp_path / "script.txt").write_text("\n".join(script) + "\nsave\n")
    subprocess.run(["djvused", path, "-f", str(tmp_path / "script.txt")], check=True, timeout=60)
    return path


def overwrite(at, data):
    def damage(raw, third):
        raw[third + at:third + at + 4] = data
    return damage


def cut_out(raw, third):
    # The whole chunk taken out, the document's FORM size made to agree.
    size = struct.unpack(">I", raw[third + 4:third + 8])[0]
    del raw[third:third + 8 + size + (size & 1)]
    raw[8:12] = struct.pack(">I", len(raw) - 12)


PAGE3_NOTE = "page 3 ('p3.djvu') does not read: {}; the page is left without its text"
HOLDS = "the file holds {} where the directory lists it"


def place_page3(at):
    def damage(raw, third):
        struct.pack_into(">I", raw, raw.index(b"DIRM") + 8 + 3 + 4 * 2, at(third))
    return damage


# (what, the damage done to page 3's FORM chunk or its place, page 3's text,
# the note with {at} for page 3's place, page 3's text as djvutxt reads it
# when it reads the document and agrees)
DAMAGED_FORMS = [
    ("FORM id", overwrite(0, b"XXXX"), "", PAGE3_NOTE.format(HOLDS.format("a XXXX chunk")), ""),
    # djvutxt reads a form of any type as a page.
    ("form type", overwrite(8, b"DJVX"), "", PAGE3_NOTE.format(HOLDS.format("a FORM:DJVX chunk")), None),
    ("chunk gone", cut_out, "", PAGE3_NOTE.format("the directory places it at byte {at}, past the file's end"), ""),
    ("placed on page 2", None, "two", "page 3 ('p3.djvu') is read from byte {at}, where the directory places page 2 too",
     "two"),
    ("placed past the end", place_page3(lambda third: 1 << 20), "",
     PAGE3_NOTE.format("the directory places it at byte {at}, past the file's end"), ""),
    # djvutxt refuses the whole document.
    ("placed at 0", place_page3(lambda third: 0), "", PAGE3_NOTE.format("the directory gives it no place in the file"),
     None),
    ("placed into a chunk", place_page3(lambda third: third + 12), "",
     PAGE3_NOTE.format("the directory places it at byte {at}, where no chunk of the file begins"), ""),
]


@pytest.mark.skipif(not all(shutil.which(t) for t in ("cjb2", "djvm", "djvused", "djvutxt")),
                    reason="djvulibre's tools are not installed")
@pytest.mark.parametrize("damage,third_text,note,peer", [d[1:] for d in DAMAGED_FORMS],
                         ids=[d[0] for d in DAMAGED_FORMS])
def test_a_page_is_read_where_the_directory_places_it_and_named_when_it_does_not_read(tmp_path, damage, third_text,
                                                                                     note, peer):
    path = tool_bundle(tmp_path, ["one", "two", "three"])
    raw = bytearray(open(path, "rb").read())
    assert raw[:4] == b"AT&T" and raw[12:16] == b"DJVM"
    forms = [i for i in range(len(raw)) if raw[i:i + 4] == b"FORM" and raw[i + 8:i + 12] == b"DJVU"]
    damage = damage or place_page3(lambda third: forms[1])
    damage(raw, forms[2])
    open(path, "wb").write(bytes(raw))
    at = struct.unpack(">I", raw[raw.index(b"DIRM") + 8 + 3 + 8:][:4])[0]
    doc = _vesko.open("text:" + path)
    # Three pages, as the directory lists them.
    assert doc.values(".::::n-pages") == [3]
    lines = ["one", "two"] + ([third_text] if third_text else [])
    assert doc.values("//line::") == lines
    assert doc.values("//line::::page") == [1, 2, 3][:len(lines)]
    assert doc.warnings == [f"reading {path} as DjVu: {note.format(at=at)}"]
    if peer is not None:
        read = subprocess.run(["djvutxt", "--page=3", path], capture_output=True, text=True, timeout=60)
        assert read.stdout.strip() == peer, read.stderr


# Text that no line zone holds, as djvused writes it: (the page's zones, the
# page's line nodes). djvutxt is the oracle for each page's text; where loose
# words and a line zone stand side by side it runs them into one line, and
# the zones stay lines of their own here, with the same words in order.
LOOSE_TEXT = [
    ("the page's own text", '"whole page text only"', ["p1:line@0,0"]),
    ("words under the page", '(word 10 700 50 730 "alpha") (word 60 700 100 730 "beta") '
                             '(word 10 600 50 630 "gamma")', ["p1:line@10,70"]),
    ("characters under the page", '(char 10 700 20 730 "o") (char 20 700 30 730 "k")', ["p1:line@10,70"]),
    ("words under a paragraph, then a line",
     '(para 0 0 600 800 (word 10 700 50 730 "alpha") (word 60 700 100 730 "beta")) (line 10 600 50 630 "lone")',
     ["p1:line@10,70", "p1:line@10,170"]),
    ("a column's and a paragraph's own text",
     '(column 0 400 600 800 "column text") (region 0 0 600 400 (para 0 0 600 400 "para text"))',
     ["p1:line@0,0", "p1:line@0,400"]),
    ("words around a line", '(word 10 700 50 730 "one") (line 10 600 50 630 "two") (word 10 500 50 530 "three") '
                            '(word 60 500 90 530 "four")', ["p1:line@10,70", "p1:line@10,170", "p1:line@10,270"],
     ["one", "two", "three four"]),
    ("lines only", '(line 10 700 50 730 (word 10 700 50 730 "just")) (line 10 600 50 630 "lines")',
     ["p1:line@10,70", "p1:line@10,170"]),
]


@pytest.mark.skipif(not all(shutil.which(t) for t in ("cjb2", "djvused", "djvutxt")),
                    reason="djvulibre's tools are not installed")
@pytest.mark.parametrize("zones,lines,texts", [(c[1], c[2], c[3] if len(c) > 3 else None) for c in LOOSE_TEXT],
                         ids=[c[0] for c in LOOSE_TEXT])
def test_text_that_no_line_holds_reads_as_djvutxt_reads_it(tmp_path, zones, lines, texts):
    pbm = tmp_path / "blank.pbm"
    pbm.write_bytes(b"P4\n600 800\n" + bytes(75 * 800))
    path = str(tmp_path / "page.djvu")
    subprocess.run(["cjb2", str(pbm), path], check=True, timeout=60)
    (tmp_path / "t.txt").write_text(f"(page 0 0 600 800 {zones})\n")
    subprocess.run(["djvused", path, "-e", f"select 1; set-txt {tmp_path / 't.txt'}", "-s"], check=True, timeout=60)
    plain = subprocess.run(["djvutxt", path], check=True, capture_output=True, text=True, timeout=60).stdout
    expected = [l.strip() for l in re.split(r"[\n\v\f\x1c-\x1f]", plain) if l.strip()]
    doc = _vesko.open("text:" + path)
    assert doc.values("/page::::text-layer") == [True]
    assert " ".join(doc.values("//line::")).split() == " ".join(expected).split()
    expected = texts or expected
    assert doc.values("//line::") == expected
    assert doc.values("/page::text") == ["\n".join(expected)]
    assert doc.nodes("//line") == lines
