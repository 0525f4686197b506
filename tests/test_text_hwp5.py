"""open("text:report.hwp"): HWP 5 compound files read into the text model."""

import struct

import olefile
import pytest

import _vesko
from hwp5_writer import (CTRL_DATA, NUMBERING, bookmark, ctrl, deflate, file_header, hwp5, hyperlink, note, para,
                         para_shape, rec, summary, table, units)

# Shapes 0 plain, 1 outline level 0, 2 outline level 1, 3 numbered (list 1),
# 4 numbered level 1, 5 bullet, 6 a 31-byte numbered shape (list id 0).
DOCINFO = (rec(NUMBERING, 0, b"\0" * 8) + para_shape() + para_shape(1, 0) + para_shape(1, 1)
           + para_shape(2, 0, 1) + para_shape(2, 1, 1) + para_shape(3, 0, 2) + para_shape(2, 0, 7, size=31))


def write(tmp_path, data, name="d.hwp"):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def opened(tmp_path, *sections, **kw):
    kw.setdefault("docinfo", DOCINFO)
    return _vesko.open("text:" + write(tmp_path, hwp5(list(sections), **kw)))


def failure(source):
    with pytest.raises(ValueError) as info:
        _vesko.open(source)
    return str(info.value)


def test_the_fixture_is_a_compound_file_olefile_reads(tmp_path):
    path = write(tmp_path, hwp5([para(0, "x")], DOCINFO))
    ole = olefile.OleFileIO(path)
    assert ["BodyText", "Section0"] in ole.listdir()
    assert ole.openstream("FileHeader").read().startswith(b"HWP Document File")


# (what, sections, query, expected)
BODY_CASES = [
    ("plain paragraphs", [para(0, "One") + para(0, "Two")], "//paragraph::text", ["One", "Two"]),
    ("outline shapes are headings", [para(0, "Top", shape=1) + para(0, "Sub", shape=2) + para(0, "x")],
     "//section::level", [1, 2]),
    ("numbered lists start at 1 and nest",
     [para(0, "a", shape=3) + para(0, "inner", shape=4) + para(0, "b", shape=3)],
     "//ordered-item::text", ["a\ninner", "inner", "b"]),
    ("a 31-byte shape keeps its kind", [para(0, "x", shape=6)], "//ordered-item::text", ["x"]),
    ("an unknown shape is plain", [para(0, "x", shape=99)], "//paragraph::text", ["x"]),
    ("control units", [para(0, "A", 9, "B", 10, "C", 13, 24, "D", 30, "E", 31, "F", 2, "G")],
     "//paragraph::text", ["A B C-D E FG"]),
    ("sections in number order",
     [], "//paragraph::text", None),
    ("a hyperlink takes its field span",
     [para(0, "see ", 3, "intro", 4, " end", controls=hyperlink(1, "#intro;1;0;0;"))], "//ref::text", ["intro"]),
    ("a hyperlink's target", [para(0, 3, "x", 4, controls=hyperlink(1, " #intro ;1"))], "//ref::target", ["#intro"]),
    ("another field shifts the index",
     [para(0, 3, "one", 4, 3, "mid", 4, 3, "three", 4,
           controls=hyperlink(1, "http://a/") + ctrl(1, "%clk") + hyperlink(1, "http://c/"))],
     "//ref::text", ["one", "three"]),
    ("an empty command adds no link but shifts the index",
     [para(0, 3, "one", 4, 3, "two", 4, controls=hyperlink(1, ";x") + hyperlink(1, "http://b/"))],
     "//ref::text", ["two"]),
    ("bookmarks at the probed positions", [para(0, "a", controls=bookmark(1, "top")) + para(0, "b", controls=bookmark(1, "mid", 10))],
     "//anchor::anchor", ["top", "mid"]),
    ("notes numbered across sections, bodies at the end",
     [para(0, "one", controls=note(1, "F1")) + para(0, "two", controls=note(1, "F2")),
      para(0, "three", controls=note(1, "E1", kind="en  "))],
     "/*::text", ["one", "two", "three", "F1", "F2", "E1"]),
    ("note anchors", [para(0, "a", controls=note(1, "F")) + para(0, "b", controls=note(1, "E", kind="en  "))],
     "/endnote::anchor", ["n2"]),
    ("headers and footers are skipped", [para(0, "body", controls=ctrl(1, "head") + para(2, "page head"))],
     "//paragraph::text", ["body"]),
    ("a table after its paragraph with a header row",
     [para(0, "lead", controls=table(1, [(0, "H1", 1, True), (0, "H2", 1, True), (1, "a", 1, False),
                                         (1, "b", 1, False)])) + para(0, "after")],
     "/*::text", ["lead", "H1\nH2\na\nb", "after"]),
    ("one header row alone is a body row", [para(0, controls=table(1, [(0, "H", 1, True)]))],
     "//ordered-item::text", ["H"]),
    ("a spanning header names its first column",
     [para(0, controls=table(1, [(0, "H", 2, True), (0, "I", 1, True), (1, "a", 1, False), (1, "b", 1, False),
                                 (1, "c", 1, False)]))],
     "//*<cell>::title", ["H", None, "I"]),
    ("control characters of a link command are dropped",
     [para(0, 3, "x", 4, controls=hyperlink(1, "\x01table"))], "//ref::target", ["table"]),
]


def numbered_sections():
    return {"/BodyText/Section10": deflate(para(0, "ten")), "/BodyText/Section2": deflate(para(0, "two")),
            "/BodyText/Section+1": deflate(para(0, "one")), "/BodyText/Section-3": deflate(para(0, "minus")),
            "/BodyText/SectionX": deflate(para(0, "letter")), "/BodyText/Section": deflate(para(0, "bare"))}


@pytest.mark.parametrize("what,sections,query,expected", BODY_CASES, ids=[c[0] for c in BODY_CASES])
def test_body(tmp_path, what, sections, query, expected):
    if expected is None:
        doc = _vesko.open("text:" + write(tmp_path, hwp5([], DOCINFO, extra=numbered_sections())))
        assert doc.values(query) == ["one", "two", "ten"]
        return
    assert opened(tmp_path, *sections).values(query) == expected


def test_stored_streams_and_a_docinfo_that_will_not_inflate(tmp_path):
    stored = hwp5([para(0, "plain", shape=1) + para(0, "x")], DOCINFO, flags=0)
    assert _vesko.open("text:" + write(tmp_path, stored)).values("//section::level") == [1]
    raw = hwp5([para(0, "x", shape=1) + para(0, "y")], flags=1,
               extra={"/DocInfo": DOCINFO})  # stored bytes where deflate was announced
    assert _vesko.open("text:" + write(tmp_path, raw, "r.hwp")).values("//section::level") == [1]


def utf16_prop(pid, text, terminated=True):
    raw = text.encode("utf-16-le") + (b"\0\0" if terminated else b"")
    return (pid, 31, raw, len(raw) // 2)


def test_summary_properties(tmp_path):
    props = [utf16_prop(2, "Title"), utf16_prop(3, "Subj"), utf16_prop(4, "Ann"), utf16_prop(5, "a; b,a"),
             utf16_prop(6, "About"), (2, 30, b"  \0", 3), utf16_prop(9, "ignored")]
    doc = opened(tmp_path, para(0, "x"), meta=summary(props))
    assert doc.values(".::title") == ["Title"]
    assert doc.values(".::author") == ["Ann"]
    assert doc.values(".::description") == ["Subj"]
    assert doc.values(".::tags") == [["a", "b"]]


def test_summary_reads_64_properties_at_most(tmp_path):
    props = [(1, 31, b"", 0)] * 64 + [utf16_prop(2, "late")]
    assert opened(tmp_path, para(0, "x"), meta=summary(props)).values(".::title") == [None]
    props = [(1, 31, b"", 0)] * 63 + [utf16_prop(2, "last")]
    assert opened(tmp_path, para(0, "x"), meta=summary(props)).values(".::title") == ["last"]


def test_summary_offsets_near_the_32_bit_end(tmp_path):
    meta = bytearray(summary([utf16_prop(2, "T")]))
    struct.pack_into("<I", meta, 48 + 12, 0xFFFFFFF8)  # O + P + 8 wraps to O in 32 bits
    assert opened(tmp_path, para(0, "x"), meta=bytes(meta)).values(".::title") == [None]
    meta = bytearray(summary([utf16_prop(2, "T")]))
    struct.pack_into("<I", meta, 44, 0xFFFFFFFC)
    assert opened(tmp_path, para(0, "x"), meta=bytes(meta)).values("//paragraph::text") == ["x"]


def test_routes_and_sniffing(tmp_path):
    good = write(tmp_path, hwp5([para(0, "read")], DOCINFO), "a.hwp")
    assert _vesko.open("text:" + good).values("//paragraph::text") == ["read"]
    # The encryption flag is not sniffed: the reader refuses the document.
    locked = write(tmp_path, hwp5([para(0, "x")], flags=3), "d.hwp")
    assert failure("text:" + locked) == (f"reading {locked}: as Hangul Word Processor 5: not a readable HWP 5 document: "
                                         "the document is password-protected (its streams are encrypted)")


HEAD = "as Hangul Word Processor 5: not a readable HWP 5 document: "
GOOD = hwp5([para(0, "x")], DOCINFO)


# (what, the file's bytes, the reason the refusal gives)
UNREADABLE = [
    ("wrong header signature", hwp5([para(0, "x")], header=b"Not a Hangul file" + b"\0" * 100),
     "FileHeader carries no HWP signature"),
    ("cut header signature", hwp5([para(0, "x")], header=b"HWP Document Fil"), "FileHeader carries no HWP signature"),
    ("compound file cut short", GOOD[:700], "not a compound file: "),
    ("compound signature then garbage", GOOD[:8] + bytes(range(256)) * 8, "not a compound file: "),
    ("no compound file at all", b"\x81\xfe plain garbage \xff" * 40, "not a compound file"),
    ("an empty file", b"", "not a compound file"),
]


@pytest.mark.parametrize("data,reason", [c[1:] for c in UNREADABLE], ids=[c[0] for c in UNREADABLE])
def test_a_file_named_hwp_that_does_not_read_says_why(tmp_path, data, reason):
    path = write(tmp_path, data, "bad.hwp")
    message = failure("text:" + path)
    assert message.startswith(f"reading {path}: {HEAD}{reason}")
    assert message.count("not a compound file") <= 1


@pytest.mark.parametrize("prefix", ["text:", "corpus:"])
def test_a_header_without_a_body_is_an_empty_document_and_a_warning(tmp_path, prefix):
    path = write(tmp_path, hwp5([], DOCINFO), "empty.hwp")
    doc = _vesko.open(prefix + path)
    assert doc.values("//paragraph::text") == []
    assert doc.warnings == [f"reading {path} as Hangul Word Processor 5: the document has no body text "
                            "(no BodyText section stream)"]
    # An empty section is a body: nothing to warn of.
    assert _vesko.open(prefix + write(tmp_path, hwp5([b""], DOCINFO), "blank.hwp")).warnings == []
    # In a folder read as prose, the file is named the same way.
    folder = tmp_path / "dir"
    folder.mkdir()
    (folder / "empty.hwp").write_bytes(hwp5([], DOCINFO))
    (folder / "n.txt").write_text("Note.\n")
    grafted = _vesko.open(prefix + str(folder))
    assert grafted.values("//paragraph::text") == ["Note."]
    assert grafted.warnings == [f"reading {folder / 'empty.hwp'} as Hangul Word Processor 5: the document has no "
                                "body text (no BodyText section stream)"]


def test_a_seventeen_byte_header_is_accepted(tmp_path):
    doc = opened(tmp_path, para(0, "x", shape=1) + para(0, "y"), header=b"HWP Document File", flags=0)
    assert doc.values("//section::level") == [1]


def nested_notes(depth):
    inner = b""
    for d in reversed(range(depth)):
        level = 1 + 2 * d
        inner = ctrl(level, "fn  ") + rec(72, level + 1, b"\0" * 8) + para(level + 1, "n", controls=inner)
    return para(0, "top", controls=inner)


def test_hostile_inputs(tmp_path):
    # Notes nested as deep as 10-bit levels allow: bounded, deeper text joins the note at the bound.
    doc = opened(tmp_path, nested_notes(500))
    assert doc.values("/footnote @| count") == [64]
    assert doc.values("/footnote[1]::text")[0].replace(" ", "") == "n" * (500 - 63)
    # Row indexes and spans that would pad 65,535 rows or cells from a few bytes.
    wide = para(0, controls=table(1, [(0, "a", 65535, False), (65535, "b", 1, False), (65535, "c", 1, False)]))
    doc = opened(tmp_path, wide)
    assert doc.values("//ordered-list/ordered-item @| count") == [1002]
    assert doc.values("//ordered-item::text")[-1] == "b\nc"


def section_with_record_claiming(size):
    # A PARA_TEXT whose extended size runs far past the stream's end.
    return para(0, "before") + struct.pack("<II", 67 | 1 << 10 | 0xFFF << 20, size) + para(0, "after")


@pytest.mark.parametrize("sections,extra,why", [
    ([], {"/BodyText/Section0": b"\xff\xff\xff"}, "stream /BodyText/Section0 is corrupt: invalid block type"),
    ([], {"/BodyText/Section0": deflate(para(0, "cut off") * 50)[:40]},
     "stream /BodyText/Section0 is cut short: its deflate data ends before the stream's end"),
    ([section_with_record_claiming(0xFFFFFFFF)], None,
     "stream /BodyText/Section0: the record at byte 42 declares 4294967295 bytes, past the stream's end at byte 90"),
], ids=["corrupt", "cut", "4 GB record"])
def test_a_section_that_does_not_read_is_an_error_naming_it(tmp_path, sections, extra, why):
    path = write(tmp_path, hwp5(sections, DOCINFO, extra=extra))
    assert failure("text:" + path) == f"reading {path}: as Hangul Word Processor 5: not a readable HWP 5 document: {why}"


def test_a_section_longer_than_its_sectors_is_an_error_naming_it(tmp_path):
    data = bytearray(hwp5([para(0, "text")], DOCINFO))
    # The directory entry's size field, 120 bytes into the entry that the
    # UTF-16 name opens: more than the stream's sectors hold.
    entry = data.find("Section0".encode("utf-16-le"))
    struct.pack_into("<I", data, entry + 120, 1000)
    path = write(tmp_path, bytes(data))
    assert failure("text:" + path) == (f"reading {path}: as Hangul Word Processor 5: not a readable HWP 5 document: "
                                       "stream /BodyText/Section0 cannot be read: compound file: stream is truncated")
