"""Archives opened as documents: listings and texts compared with Python's own
readers (zipfile, tarfile, py7zr, email) and with lsar for RAR, the open
route's errors and options, metadata, and the bounds as a user meets them."""

import bz2
import email
import email.policy
import gzip
import io
import lzma
import os
import shutil
import subprocess
import tarfile
import zipfile

import pytest
from os_error_text import said

import _vesko
from archive_writer import zip_of_text

DATA = os.path.join(os.path.dirname(__file__), "data", "archives")

MEMBERS = [
    ("docs/readme.txt", "Read me.\n"),
    ("docs/deep/a.json", '{"a": 1}'),
    ("b.txt", "\u041f\u0440\u0438\u0432\u0435\u0442"),
    ("empty.txt", ""),
]


def member_paths(doc):
    # Nodes inside a grafted member ("…!…") are the member's document, not members.
    return [p for p in doc.nodes("//*") if "!" not in p]


def write_tar(path, mode, members=MEMBERS):
    with tarfile.open(path, mode) as t:
        for name, text in members:
            data = text.encode()
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return str(path)


def expected_tree(names):
    """The node paths a listing of member names gives, depth first: a
    directory once, where first met; every member its own node."""
    root = []  # children: [path, children]
    dirs = {"": root}
    for name in names:
        parts = [p for p in name.split("/") if p not in ("", ".")]
        for i in range(1, len(parts)):
            path = "/".join(parts[:i])
            if path not in dirs:
                dirs[path] = []
                dirs["/".join(parts[:i - 1])].append(("/" + path, dirs[path]))
        dirs["/".join(parts[:-1])].append(("/" + "/".join(parts), []))
    out = []

    def walk(children):
        for path, below in children:
            out.append(path)
            walk(below)
    walk(root)
    return out


def by_path(doc):
    return dict(zip(doc.nodes("//*<file>"), doc.values("//*<file>::")))


@pytest.mark.parametrize("name,mode", [
    ("t.tar", "w"), ("t.tar.gz", "w:gz"), ("t.tgz", "w:gz"), ("t.tar.bz2", "w:bz2"), ("t.tar.xz", "w:xz"),
])
def test_tar_listings_and_texts_match_tarfile(tmp_path, name, mode):
    path = write_tar(tmp_path / name, mode)
    doc = _vesko.open(path)
    assert doc.format == "archive"
    with tarfile.open(path) as t:
        names = [m.name for m in t.getmembers() if m.isfile()]
        texts = {"/" + m.name: t.extractfile(m).read().decode() for m in t.getmembers() if m.isfile()}
    assert member_paths(doc) == expected_tree(names)
    assert by_path(doc) == texts


def test_tar_over_zstd(tmp_path):
    zstandard = pytest.importorskip("zstandard")
    plain = write_tar(tmp_path / "t.tar", "w")
    with open(plain, "rb") as f:
        packed = zstandard.ZstdCompressor().compress(f.read())
    (tmp_path / "t.tar.zst").write_bytes(packed)
    doc = _vesko.open(str(tmp_path / "t.tar.zst"))
    assert by_path(doc) == {"/" + n: t for n, t in MEMBERS}


def test_zip_listing_texts_and_metadata_match_zipfile(tmp_path):
    path = str(tmp_path / "z.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("docs/", "")
        for name, text in MEMBERS:
            z.writestr(name, text)
        z.writestr("docs/readme.txt", "second copy")  # a duplicate: two nodes
    doc = _vesko.open(path)
    with zipfile.ZipFile(path) as z:
        infos = [i for i in z.infolist() if not i.is_dir()]
        names = [i.filename for i in infos]
        texts = [z.read(i).decode() for i in infos]
    assert member_paths(doc) == expected_tree(names)
    files = doc.nodes("//*<file>")
    assert sorted(zip(files, doc.values("//*<file>::"))) == sorted(zip(["/" + n for n in names], texts))
    assert doc.values("/docs/readme.txt::") == ["Read me.\n", "second copy"]
    sizes = [(q.magnitude, c) for q, c in zip(doc.values("//*<file>::::size"), doc.values("//*<file>::::compressed"))]
    assert sorted(zip(files, sizes)) == sorted(("/" + i.filename, (i.file_size, i.compress_size)) for i in infos)
    assert doc.values("//*<dir>") == ["/docs", "/docs/deep"]
    assert doc.values(".::::n-entries") == [len(member_paths(doc))]
    assert doc.values("/b.txt::::encoding") == ["UTF-8"]
    assert doc.values("/b.txt::::replaced") == [0]
    assert doc.values("/docs::::size") == [None]


def test_seven_zip_listing_and_texts_match_py7zr(tmp_path):
    py7zr = pytest.importorskip("py7zr")
    path = str(tmp_path / "s.7z")
    with py7zr.SevenZipFile(path, "w") as z:
        for name, text in MEMBERS:
            z.writestr(text.encode(), name)
    doc = _vesko.open(path)
    with py7zr.SevenZipFile(path) as z:
        names = [f.filename for f in z.list() if not f.is_directory]
    out = tmp_path / "oracle"
    with py7zr.SevenZipFile(path) as z:
        z.extractall(path=out)
    texts = {"/" + n: (out / n).read_text() for n in names}
    assert member_paths(doc) == expected_tree(names)
    assert by_path(doc) == texts


def test_a_seven_zip_backslash_name_is_a_path(tmp_path):
    py7zr = pytest.importorskip("py7zr")
    path = str(tmp_path / "b.7z")
    with py7zr.SevenZipFile(path, "w") as z:
        z.writestr(b"inside", "dir\\file.txt")
    doc = _vesko.open(path)
    assert member_paths(doc) == ["/dir", "/dir/file.txt"]
    assert doc.values("/dir/file.txt::") == ["inside"]


@pytest.mark.parametrize("name", ["rarfour.rar", "rarfive.rar"])
def test_rar_listing_matches_lsar(name):
    doc = _vesko.open(os.path.join(DATA, name))
    # lsar (Debian unar) is the oracle; setup installs it, so CI always has it.
    assert shutil.which("lsar") or not os.environ.get("CI")
    if shutil.which("lsar"):
        listed = subprocess.run(["lsar", os.path.join(DATA, name)], capture_output=True, text=True).stdout
        names = ["/" + line.replace("\\", "/").rstrip("/") for line in listed.splitlines()[1:]]
        parents = {n.rsplit("/", 1)[0] for n in names if n.count("/") > 1}
        assert sorted(set(names) | parents) == sorted(member_paths(doc))
    assert doc.values("/notes/a.txt::") == ["\u041f\u0440\u0438\u0432\u0435\u0442, RAR.\n"]
    # Bytes that are not UTF-8: listed with their size, no text, until a label says.
    assert doc.values("/cp1251.txt::") == [None]
    assert doc.values("/cp1251.txt::::size")[0].magnitude == 6
    labelled = _vesko.open(os.path.join(DATA, name) + "?encoding=windows-1251")
    assert labelled.values("/cp1251.txt::") == ["\u041f\u0440\u0438\u0432\u0435\u0442"]


def test_chm_pages_decode_by_the_locale():
    doc = _vesko.open(os.path.join(DATA, "pages.chm"))
    assert "/sub/two.html" in member_paths(doc)
    assert not any(p.startswith(("/#", "/$", "/::")) for p in member_paths(doc))
    assert doc.values("/index.html::::encoding") == ["windows-1251"]
    assert "\u041f\u0440\u0438\u0432\u0435\u0442" in doc.values("/index.html::")[0]


def mhtml_message():
    msg = email.message.EmailMessage()
    msg["Subject"] = "saved page"
    msg.set_content("<p>caf\u00e9 \u2014 page</p>", subtype="html", cte="quoted-printable")
    msg.make_related()
    msg.add_related(b"\x89PNG\r\n\x1a\nimage", maintype="image", subtype="png", cid="<img001.png.01D0>")
    msg.add_related("body { color: red; }", subtype="css", cte="base64")
    msg.get_payload()[0]["Content-Location"] = "https://example.org/dir/"
    msg.get_payload()[2]["Content-Location"] = "https://example.org/s.css?v=2"
    return msg


def test_mhtml_names_and_bodies_match_email(tmp_path):
    msg = mhtml_message()
    path = tmp_path / "page.mht"
    path.write_bytes(msg.as_bytes(policy=email.policy.SMTP))
    doc = _vesko.open(str(path))
    parsed = email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
    parts = [p for p in parsed.walk() if not p.is_multipart()]
    assert member_paths(doc) == ["/example.org", "/example.org/dir", "/example.org/dir/index.html",
                                 "/example.org/s.css", "/img001.png.01D0.png"]
    assert doc.values("/example.org/dir/index.html::") == [parts[0].get_content()]
    assert doc.values("/example.org/s.css::") == [parts[2].get_content()]
    # The image is no text; its size is the decoded body's.
    assert doc.values("/img001.png.01D0.png::") == [None]
    assert doc.values("/img001.png.01D0.png::::size")[0].magnitude == len(parts[1].get_content())


def test_an_mht_file_opens_whatever_its_content(tmp_path):
    path = tmp_path / "s.mht"
    path.write_bytes(b"From: x\nSubject: s\nContent-Type: text/html\n\n<p>hi</p>")
    assert _vesko.open(str(path), no_graft=True).values("//*::") == ["<p>hi</p>"]
    assert _vesko.open(str(path), no_graft=True).nodes("//*") == ["/part-1.html"]
    # Grafted (the default), the HTML part answers as its document.
    assert _vesko.open(str(path)).values("//p::") == ["hi"]
    assert _vesko.open(str(path)).nodes("//p") == ["/part-1.html!/html/body/p"]


@pytest.mark.parametrize("charset,words", [("utf-8", "caf\u00e9 \u2014 one"), ("windows-1251", "\u0430\u043b\u044c\u0444\u0430 \u0431\u0435\u0442\u0430")])
def test_text_reads_every_page_of_an_mhtml_as_the_plain_road_finds_them(tmp_path, charset, words):
    # Two HTML pages, one quoted-printable and one base64, in the charset
    # their parts declare: read as prose, their paragraphs are the plain
    # road's.
    msg = email.message.EmailMessage()
    msg["Subject"] = "saved pages"
    pages = ["".join(f"<p>{words} {i}.{k}</p>" for k in range(3)) for i in range(2)]
    msg.set_content(f"<html><body>{pages[0]}</body></html>", subtype="html", cte="quoted-printable",
                    charset=charset)
    msg.make_related()
    msg.add_related(f"<html><body>{pages[1]}</body></html>", subtype="html", cte="base64", charset=charset)
    for i, part in enumerate(msg.get_payload()):
        part["Content-Location"] = f"https://example.org/p{i}.html"
    path = tmp_path / "pages.mht"
    path.write_bytes(msg.as_bytes(policy=email.policy.SMTP))
    plain = _vesko.open(str(path)).values("//p::")
    assert plain == [f"{words} {i}.{k}" for i in range(2) for k in range(3)]
    prose = _vesko.open("text:" + str(path))
    assert prose.values("//paragraph::text") == plain
    assert prose.warnings == []


@pytest.mark.parametrize("stray", ["*", "~", "!", "%", "\x00", "="])
@pytest.mark.parametrize("how", ["inserted", "in place of one"])
def test_a_stray_character_in_base64_reads_as_the_email_package_reads_it(tmp_path, stray, how):
    msg = email.message.EmailMessage()
    msg["Subject"] = "saved page"
    words = [f"paragraph {k} of the saved page" for k in range(30)]
    msg.set_content("<html><body>" + "".join(f"<p>{w}</p>" for w in words) + "</body></html>", subtype="html",
                    cte="base64")
    msg["Content-Location"] = "https://example.org/p.html"
    head, _, body = msg.as_bytes(policy=email.policy.SMTP).partition(b"\r\n\r\n")
    lines = body.split(b"\r\n")
    lines[2] = lines[2][:10] + stray.encode() + lines[2][10 + (how != "inserted"):]
    path = tmp_path / "page.mht"
    path.write_bytes(head + b"\r\n\r\n" + b"\r\n".join(lines))
    parsed = email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
    shown = parsed.get_payload(decode=True).decode("utf-8", "replace")
    expected = [w for w in words if f"<p>{w}</p>" in shown]
    assert expected
    if how == "inserted" and stray != "=":
        assert expected == words
    got = _vesko.open(str(path)).values("//p::")
    assert [w for w in got if w in words] == expected
    # The prose road reads the page, or names it where its bytes no longer decode.
    prose = _vesko.open("text:" + str(path))
    read = [w for w in prose.values("//paragraph::text") if w in words]
    assert read == expected or (read == [] and any("p.html does not decode" in w for w in prose.warnings))


def open_message(source):
    with pytest.raises(ValueError) as info:
        _vesko.open(source)
    return str(info.value)


def write_legacy_named_zip(path, name, utf8_flag=False):
    """A zip of one member named by `name`'s bytes, with the UTF-8 flag
    (general purpose bit 11) set or clear in both headers."""
    stand_in = "n" * (len(name) - 4) + ".txt"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(stand_in, "x")
    raw = bytearray(open(path, "rb").read().replace(stand_in.encode(), name))
    cd = raw.find(b"PK\x01\x02")
    for flags in (6, cd + 8):
        raw[flags + 1] = (raw[flags + 1] | 0x08) if utf8_flag else (raw[flags + 1] & 0xF7)
    open(path, "wb").write(bytes(raw))


# Names as DOS-era writers leave them: IBM437 bytes, no UTF-8 flag.
LEGACY_NAMES = [b"r\x82sum\x82.md", b"\x8e\x99\x9a.txt", b"caf\x82 \xe1.txt", b"\xc3\x28.txt"]


@pytest.mark.parametrize("name", LEGACY_NAMES)
def test_a_zip_name_without_the_utf8_flag_reads_as_ibm437(tmp_path, name):
    path = str(tmp_path / "dos.zip")
    write_legacy_named_zip(path, name)
    with zipfile.ZipFile(path) as z:
        expected = z.namelist()
    assert expected == [name.decode("cp437")]
    for source in (path, path + "?encoding=cp437", path + "?encoding=IBM437", "text:" + path):
        doc = _vesko.open(source)
        assert doc.nodes("/*") == ["/" + n for n in expected], source
    assert _vesko.open(path).values("/*::") == ["x"]


# Tar names in the code pages writers leave them in: no header says which.
TAR_NAMES = {"latin-1": "café.txt".encode("latin-1"), "shift-jis": "日本語.txt".encode("shift_jis"),
             "broken utf-8": b"\xc3\x28.txt"}


def escaped(raw):
    """A name as messages and paths show bytes that are not UTF-8."""
    text = raw.decode("utf-8", "surrogateescape")
    return "".join(f"\\x{{{ord(c) - 0xDC00:x}}}" if 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)


@pytest.mark.parametrize("mode", ["w", "w:gz"])
@pytest.mark.parametrize("code", list(TAR_NAMES))
def test_a_tar_name_that_is_not_utf8_is_read_by_its_bytes(tmp_path, code, mode):
    raw = TAR_NAMES[code]
    path = str(tmp_path / ("t.tar" + (".gz" if mode.endswith("gz") else "")))
    with tarfile.open(path, mode, format=tarfile.GNU_FORMAT, encoding="utf-8", errors="surrogateescape") as t:
        for name, data in ((raw.decode("utf-8", "surrogateescape"), b"odd"), ("plain.txt", b"plain")):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    with tarfile.open(path, encoding="utf-8", errors="surrogateescape") as t:
        expected = [os.fsencode(n) for n in t.getnames()]
    assert expected == [raw, b"plain.txt"]
    doc = _vesko.open(path)
    assert doc.nodes("/*") == ["/" + escaped(raw), "/plain.txt"]
    assert doc.values("/*::") == ["odd", "plain"]


def test_open_errors_name_the_archive_reader(tmp_path):
    (tmp_path / "empty.zip").write_bytes(b"")
    # The refusal names the file, as load's does.
    assert open_message(str(tmp_path / "empty.zip")) == (
        f"opening archive {tmp_path / 'empty.zip'}: archive: unrecognized format (expected zip, 7z, rar, chm, mhtml, or tar plain / gzip / "
        "xz / bzip2 / zstd)")
    path = str(tmp_path / "cp866.zip")
    write_legacy_named_zip(path, b"abc\x82\x82.txt", utf8_flag=True)
    # A name its entry calls UTF-8 that is not.
    assert open_message(path) == (
        f"opening archive {path}: archive: entry name not valid UTF-8 at line 1 (byte 3) (no byte-order mark, no declaration); "
        "say its encoding with ?encoding=LABEL")
    assert member_paths(_vesko.open(path + "?encoding=cp866")) == ["/abc\u0412\u0412.txt"]
    assert open_message(path + "?encoding=klingon") == (
        path + '?encoding=klingon: unknown encoding label "klingon"')
    missing = str(tmp_path / "missing.zip")
    with pytest.raises(FileNotFoundError) as info:
        _vesko.open(missing)
    assert said(info.value) == (f"[Errno 2] No such file or directory: '{missing}'\n"
                                f"opening archive: archive: {missing}: No such file or directory")


def vli(n):
    out = bytearray()
    while True:
        out.append((n & 0x7F) | (0x80 if n >= 0x80 else 0))
        n >>= 7
        if not n:
            return bytes(out)


def xz_declaring(stream, uncompressed):
    """A one-block xz stream whose index is rewritten to declare
    `uncompressed` bytes (checksums made to match)."""
    import struct
    import zlib
    backward = struct.unpack("<I", stream[-8:-4])[0]
    index_start = len(stream) - 12 - (backward + 1) * 4
    index = stream[index_start:len(stream) - 12]
    assert index[0] == 0 and index[1] == 1
    pos, unpadded = 2, 0
    shift = 0
    while True:
        b = index[pos]
        unpadded |= (b & 0x7F) << shift
        pos += 1
        shift += 7
        if not b & 0x80:
            break
    body = b"\0\x01" + vli(unpadded) + vli(uncompressed)
    body += b"\0" * (-len(body) % 4)
    body += struct.pack("<I", zlib.crc32(body))
    flags = stream[-4:-2]
    tail = struct.pack("<I", len(body) // 4 - 1) + flags
    return stream[:index_start] + body + struct.pack("<I", zlib.crc32(tail)) + tail + b"YZ"


def test_bounds_refuse_with_the_member_named(tmp_path):
    # A member whose declared size lies is held to it: it is left out with a
    # warning naming it, and the others read.
    path = tmp_path / "lie.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("big.txt", "a" * 100000)
        z.writestr("ok.txt", "fine")
    raw = bytearray(path.read_bytes())
    cd = raw.find(b"PK\x01\x02")
    raw[cd + 24:cd + 28] = (100).to_bytes(4, "little")
    raw[22:26] = (100).to_bytes(4, "little")
    path.write_bytes(bytes(raw))
    doc = _vesko.open(str(path))
    assert doc.values("/ok.txt::") == ["fine"]
    assert doc.values("/big.txt::") == [None]
    assert doc.warnings == [f"archive: {path}: big.txt not read, its value is null: its data give more than the "
                            "100 bytes its header declares"]
    # An xz index that declares 2 GiB, checked before anything is decoded.
    big = tmp_path / "big.tar.xz"
    big.write_bytes(xz_declaring(lzma.compress(b"tiny", format=lzma.FORMAT_XZ), 2 << 30))
    assert open_message(str(big)) == (
        f"opening archive {big}: archive: (xz stream): the members read so far exceed 1073741824 bytes decompressed; "
        "this reading holds a tar or 7z archive in memory")


def test_names_that_climb_are_listed_inside_and_nothing_is_written(tmp_path, monkeypatch):
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    path = tmp_path / "evil.tar"
    with tarfile.open(path, "w") as t:
        for name in ["../../x", "/abs/y", "C:\\z"]:
            info = tarfile.TarInfo(name)
            info.size = 3
            t.addfile(info, io.BytesIO(b"bad"))
    doc = _vesko.open(str(path))
    assert member_paths(doc) == ["/x", "/abs", "/abs/y", "/C:\\z"]
    assert doc.values("//*<file>::") == ["bad"] * 3
    assert os.listdir(work) == []
    assert sorted(os.listdir(tmp_path)) == ["evil.tar", "work"]


def test_a_gzip_of_two_members_is_read_as_its_first(tmp_path):
    first = tmp_path / "a.tar"
    write_tar(first, "w", [("a.txt", "a")])
    second = tmp_path / "b.tar"
    write_tar(second, "w", [("b.txt", "b")])
    both = tmp_path / "both.tgz"
    both.write_bytes(gzip.compress(first.read_bytes()) + gzip.compress(second.read_bytes()))
    assert member_paths(_vesko.open(str(both))) == ["/a.txt"]
    bz = tmp_path / "both.tbz2"
    bz.write_bytes(bz2.compress(first.read_bytes()) + bz2.compress(second.read_bytes()))
    assert member_paths(_vesko.open(str(bz))) == ["/a.txt"]


def zip_lzma_without_end_flag(text):
    # zipfile's own LZMA member, its flag promising an end marker cleared: the
    # reader then stops at the declared size.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_LZMA) as z:
        z.writestr("m.txt", text)
    info = zipfile.ZipFile(buf).getinfo("m.txt")
    raw = buf.getvalue()
    start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
    return raw[start:start + info.compress_size]


METHOD_TEXT = "Packed members read back as written. \u0436\u0443\u0440\u043d\u0430\u043b\n" * 3000


def zstd_packed(text):
    return pytest.importorskip("zstandard").ZstdCompressor().compress(text.encode())


# (name, how the member is made)
PACKED_MEMBERS = [
    ("xz", lambda p: zip_of_text(p, "m.txt", METHOD_TEXT, 95, lzma.compress(METHOD_TEXT.encode()))),
    ("zstd", lambda p: zip_of_text(p, "m.txt", METHOD_TEXT, 93, zstd_packed(METHOD_TEXT))),
    ("lzma without end marker", lambda p: zip_of_text(p, "m.txt", METHOD_TEXT, 14,
                                                        zip_lzma_without_end_flag(METHOD_TEXT))),
]


def zipfile_member(method):
    def make(path):
        with zipfile.ZipFile(path, "w", method) as z:
            z.writestr("m.txt", METHOD_TEXT)
        return str(path)
    return make


@pytest.mark.parametrize("make", [zipfile_member(m) for m in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED,
                                                             zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA)]
                         + [m for _, m in PACKED_MEMBERS],
                         ids=["stored", "deflate", "bzip2", "lzma"] + [n for n, _ in PACKED_MEMBERS])
def test_zip_members_of_every_method_read_as_written(tmp_path, make):
    doc = _vesko.open(make(tmp_path / "m.zip"))
    assert doc.values("/m.txt::") == [METHOD_TEXT]


def gnu_tar():
    tar = shutil.which("tar")
    if not tar or b"GNU tar" not in subprocess.run([tar, "--version"], capture_output=True).stdout:
        pytest.skip("GNU tar makes the sparse members")
    return tar


@pytest.mark.parametrize("options", [
    ["--format=gnu"], ["--format=pax", "--sparse-version=0.0"], ["--format=pax", "--sparse-version=0.1"],
    ["--format=pax", "--sparse-version=1.0"],
], ids=["gnu", "pax-0.0", "pax-0.1", "pax-1.0"])
def test_sparse_members_read_as_tarfile_reads_them(tmp_path, options):
    # Thirty runs of text between holes: more runs than the GNU header holds.
    work = tmp_path / "w"
    work.mkdir()
    with open(work / "sparse.txt", "wb") as f:
        for i in range(30):
            f.seek(i * 33000)
            f.write(f"run {i} of text\n".encode())
        f.truncate(1_000_000)
    path = tmp_path / "s.tar"
    subprocess.run([gnu_tar(), *options, "--sparse", "-cf", str(path), "-C", str(work), "sparse.txt"], check=True)
    with tarfile.open(path) as t:
        assert t.getmember("sparse.txt").issparse()
        expected = t.extractfile("sparse.txt").read().decode()
    doc = _vesko.open(str(path))
    assert member_paths(doc) == ["/sparse.txt"]
    assert doc.values("/sparse.txt::") == [expected]


# Opens the archive named first under a low descriptor limit, reads every
# leaf on the archive road and as prose with both documents alive, and then
# opens the other files named: prints the descriptors held and what each
# other file gave.
DESCRIPTOR_PROBE = """
import json, os, resource, sys, warnings, _vesko
warnings.simplefilter("ignore")
resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))
before = len(os.listdir("/proc/self/fd"))
doc = _vesko.open(sys.argv[1])
leaves = doc.values("//*.txt::")
prose = _vesko.open("text:" + sys.argv[1])
paragraphs = prose.values("//paragraph::text")
held = len(os.listdir("/proc/self/fd")) - before
others = [_vesko.open(p).values("//*.txt::") for p in sys.argv[2:]]
print(json.dumps({"held": held, "leaves": len(leaves), "paragraphs": len(paragraphs), "others": others,
                  "warnings": doc.warnings[:3]}))
"""


@pytest.mark.parametrize("inner", ["zip", "zip in zip"])
def test_inner_archives_hold_no_descriptor_while_their_document_lives(tmp_path, inner):
    from child_process import run_child
    import json
    count = 400  # past the limit the child runs under

    def small_zip(i):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.writestr(f"leaf{i}.txt", f"leaf {i} words\n")
        return buf.getvalue()

    outer = tmp_path / "outer.zip"
    with zipfile.ZipFile(outer, "w") as z:
        for i in range(count):
            data = small_zip(i)
            if inner == "zip in zip":
                buf = io.BytesIO()
                with zipfile.ZipFile(buf, "w") as middle:
                    middle.writestr(f"in{i}.zip", data)
                data = buf.getvalue()
            z.writestr(f"box{i}.zip", data)
    other = tmp_path / "other.zip"
    with zipfile.ZipFile(other, "w") as z:
        z.writestr("inner.zip", small_zip(-1))
    done = run_child(DESCRIPTOR_PROBE, str(outer), str(other), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    out = json.loads(done.stdout)
    assert out["warnings"] == []
    assert out["leaves"] == count and out["paragraphs"] == count
    assert out["others"] == [["leaf -1 words\n"]]
    assert out["held"] < 16


def zstd_frames(data):
    return pytest.importorskip("zstandard").ZstdCompressor().compress(data)


# One compressed file of each kind, read as the decompressing tools read it:
# (extension, compress, Python's decompression as the oracle).
SINGLE_FILES = [
    ("gz", gzip.compress, gzip.decompress),
    ("bz2", bz2.compress, bz2.decompress),
    ("xz", lzma.compress, lzma.decompress),
    ("zst", zstd_frames, lambda b: pytest.importorskip("zstandard").ZstdDecompressor().decompressobj().decompress(b)),
]
SINGLE_TEXTS = [
    ("short", "boot ok\nd\u00e9marrage\n"),
    ("past a block", "".join(f"{i} kernel: line {i}\n" for i in range(400))),
    ("past a read step", "".join(f"{i} \u0436\u0443\u0440\u043d\u0430\u043b {i * 7919 % 10007}\n"
                                for i in range(300000))),
    ("empty", ""),
]


@pytest.mark.parametrize("ext,pack,unpack", SINGLE_FILES, ids=[f[0] for f in SINGLE_FILES])
@pytest.mark.parametrize("text", [t[1] for t in SINGLE_TEXTS], ids=[t[0] for t in SINGLE_TEXTS])
def test_a_single_compressed_file_reads_through_its_compression(tmp_path, ext, pack, unpack, text):
    # Two members (a rotated log appended to): the tools read both.
    halves = (text[:len(text) // 3], text[len(text) // 3:])
    packed = pack(halves[0].encode()) + pack(halves[1].encode())
    assert unpack(packed[:len(pack(halves[0].encode()))]) + unpack(pack(halves[1].encode())) == text.encode()
    path = tmp_path / f"sys.log.{ext}"
    path.write_bytes(packed)
    doc = _vesko.open(str(path))
    assert member_paths(doc) == ["/sys.log"]
    assert doc.values("/sys.log::") == [text]
    assert _vesko.open(f"lines:{path}").values("/*::") == text.splitlines()
    # A document compressed alone is grafted as its own file is.
    data = tmp_path / f"data.json.{ext}"
    data.write_bytes(pack(b'{"a": [1, 2]}'))
    assert _vesko.open(str(data)).values("/data.json/a/*::") == [1, 2]


def test_single_compressed_files_that_do_not_read_say_so(tmp_path):
    packed = gzip.compress("".join(f"line {i}\n" for i in range(5000)).encode())
    cut = tmp_path / "cut.log.gz"
    cut.write_bytes(packed[:len(packed) // 2])
    doc = _vesko.open(str(cut))
    assert doc.values("/cut.log::") == [None]
    assert doc.warnings == [f"archive: {cut}: cut.log not read, its value is null: unexpected end of file"]
    assert open_message(f"lines:{cut}") == f"reading {cut}: cut.log does not decompress whole: unexpected end of file"
    # Decompression stays bounded: the ratio refuses, naming the file.
    bomb = tmp_path / "bomb.log.bz2"
    bomb.write_bytes(bz2.compress(b"a" * (80 << 20)))
    assert open_message(str(bomb)) == (f"opening archive {bomb}: archive: bomb.log: decompresses past 1000 times the "
                                      "compressed bytes read; refused as a decompression bomb")
    # A compressed tar holds files, not lines.
    tgz = tmp_path / "two.tgz"
    write_tar(tgz, "w:gz")
    assert open_message(f"lines:{tgz}") == f"{tgz}: a compressed tar archive reads as an archive of its files \u2014 {tgz}"
