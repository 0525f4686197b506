"""Text documents: plain text opened or loaded as the text model, queried by
name, trait, property and metadata; link targets resolved against a base."""

import pytest

import _vesko

NOTES = "First  paragraph\nstill first.\r\n\n\n\nSecond one.\n \t\nThird\xa0one, last line"


@pytest.fixture
def notes(tmp_path):
    p = tmp_path / "notes.txt"
    p.write_text(NOTES, encoding="utf-8")
    return str(p)


def test_open_gives_a_text_document_of_paragraphs(notes):
    doc = _vesko.open(notes)
    assert doc.format == "text"
    assert doc.values("//paragraph @| count") == [3]
    assert doc.values("//paragraph::text") == ["First paragraph still first.", "Second one.", "Third one, last line"]
    assert doc.nodes("//paragraph") == ["/paragraph[1]", "/paragraph[2]", "/paragraph[3]"]
    # The document is named by its path: a file that is not a page is its own address.
    assert doc.values("//paragraph::href") == [notes] * 3
    # No sections and no milestones: nothing to cite by.
    assert doc.values("//paragraph::cite") == [None] * 3
    assert doc.values(".::text") == ["First paragraph still first.\nSecond one.\nThird one, last line"]


@pytest.mark.parametrize(
    "read",
    [
        lambda path: _vesko.loads(open(path, encoding="utf-8").read(), "text"),
        lambda path: _vesko.load(path),
        lambda path: _vesko.load(path, "text"),
    ],
    ids=["loads", "load by extension", "load by word"],
)
def test_load_and_loads_read_the_same_model(notes, read):
    doc = read(notes)
    assert doc.format == "text"
    assert doc.values("//paragraph::text") == _vesko.open(notes).values("//paragraph::text")
    assert doc.nodes("//paragraph[2]") == ["/paragraph[2]"]


QUERIES = [
    # (query, text, lines)
    ("//paragraph", "one", ["/paragraph"]),
    ("//paragraph<block>", "a\n\nb", ["/paragraph[1]", "/paragraph[2]"]),
    ("//paragraph<dangling>", "a\n\nb", []),
    ("/*::ord", "a", [""]),
    ("//paragraph[::text = 'b c']", "a\n\nb\nc", ["/paragraph[2]"]),
    ("//paragraph::body", "  x  ", ["x"]),
    ("//paragraph::::level", "a", [""]),
    ("//sentence", "a. b.", []),
    ("//token", "a b", []),
    ("//paragraph @| count", "", ["0"]),
    ("//paragraph @| count", "\n\n \n", ["0"]),
]


@pytest.mark.parametrize("query,text,lines", QUERIES)
def test_queries_over_plain_text(query, text, lines):
    assert _vesko.run(query, text, "text") == lines


def test_a_byte_order_mark_is_no_part_of_the_text(tmp_path):
    p = tmp_path / "bom.txt"
    p.write_bytes(b"\xef\xbb\xbfword\n")
    assert _vesko.open(str(p)).values("//paragraph::text") == ["word"]


def test_text_that_is_not_utf8_is_refused_with_a_way_out(tmp_path):
    p = tmp_path / "bad.txt"
    p.write_bytes(b"ok\n\n\xc3\x28 bad\n")
    with pytest.raises(ValueError) as info:
        _vesko.open(str(p))
    assert "not valid UTF-8 at line 3 (byte 4)" in str(info.value)
    assert _vesko.open(str(p) + "?encoding=latin1").values("//paragraph @| count") == [2]


@pytest.mark.parametrize("word", ["corpus-html", "corpus-markdown", "text-html", "text-markdown"])
def test_the_prose_words_read_their_markup(word):
    text = "<p>One. Two.</p>" if word.endswith("html") else "One. Two.\n"
    doc = _vesko.loads(text, word)
    assert doc.values("//paragraph::text") == ["One. Two."]
    assert doc.values("//sentence @| count") == ([2] if word.startswith("corpus") else [0])


def test_a_large_flat_text_counts_every_paragraph():
    text = "\n\n".join("paragraph %d with a few words" % i for i in range(100_000))
    doc = _vesko.loads(text, "text")
    assert doc.values("//paragraph @| count") == [100_000]
    assert doc.nodes("//paragraph[::text = 'paragraph 99999 with a few words']") == ["/paragraph[100000]"]


# ---- URL resolution against a base, held to an independent parser ----------

BASES = [
    "https://example.org/a/b/c.html?q=1#top",
    "http://Example.ORG:8080/dir/",
    "https://h.net",
    "http://[::1]/x/y",
]
INPUTS = [
    "d.html",
    "./d",
    "../x",
    "../../../../up",
    "/root/p?x=1",
    "//other.net/p",
    "?only=query",
    "#frag",
    "",
    "sub/dir/",
    "a b%20c",
    "https:relative",
    "http://abs.io/z",
    "HTTPS://Abs.IO:443/z/./y/../w",
    "\\back\\slash",
    "caf\u00e9/\u00fc",
    "x?a=\u00e9#\u00e9",
    "mailto:a@b",
    "..",
    "./",
    "%2e%2e/x",
]


@pytest.mark.parametrize("base", BASES)
def test_url_resolution_matches_an_independent_parser(base):
    ada_url = pytest.importorskip("ada_url")
    for given in INPUTS:
        try:
            expected = ada_url.join_url(base, given)
        except ValueError:
            expected = None
        if expected is not None and not expected.startswith(("http:", "https:")):
            expected = None
        assert _vesko._testing.url_join(given, base) == expected, (base, given)


# ---- Table cells: their own text, their column's name a property ---------------------

def table_files():
    """A table of a header (Name, Size) and two rows, one cell of which reads
    like a label ("Name: ink"), in each reader's format that has header rows."""
    import test_text_docx as docx
    import test_text_epub as epub
    import test_text_odt as odt

    rows = [("Name", "Size"), ("pen", "2"), ("Name: ink", "3")]
    html = "<table><tr><th>Name</th><th>Size</th></tr>" + "".join(
        f"<tr><td>{a}</td><td>{b}</td></tr>" for a, b in rows[1:]) + "</table>"
    odt_cells = lambda a, b: (f"<table:table-row><table:table-cell>{odt.p(a)}</table:table-cell>"
                              f"<table:table-cell>{odt.p(b)}</table:table-cell></table:table-row>")

    def write(name, data):
        def make(tmp):
            (tmp / name).write_text(data, encoding="utf-8")
            return str(tmp / name)
        return make

    return [
        ("Markdown", write("t.md", "".join(f"| {a} | {b} |\n" + ("| --- | --- |\n" if k == 0 else "")
                                          for k, (a, b) in enumerate(rows)))),
        ("HTML", write("t.html", f"<html><body>{html}</body></html>")),
        ("DOCX", lambda tmp: docx.write_docx(tmp, {"word/document.xml": docx.document(
            "<w:tbl>" + docx.row(*rows[0], header=True) + "".join(docx.row(*r) for r in rows[1:]) + "</w:tbl>")})),
        ("ODT", lambda tmp: odt.write(tmp, odt.package({"content.xml": odt.content(
            "<table:table><table:table-header-rows>" + odt_cells(*rows[0]) + "</table:table-header-rows>"
            + "".join(odt_cells(*r) for r in rows[1:]) + "</table:table>")}))),
        ("EPUB", lambda tmp: epub.book(tmp, {
            "META-INF/container.xml": epub.CONTAINER.format(path="content.opf"),
            "content.opf": epub.package([("c", "c.xhtml")], ["c"]), "c.xhtml": epub.xhtml(html)})),
    ]


@pytest.mark.parametrize("case,make", table_files(), ids=[t[0] for t in table_files()])
def test_a_cell_holds_its_own_text_and_names_its_column(tmp_path, case, make):
    doc = _vesko.open("text:" + make(tmp_path))
    assert doc.values("//*<cell>::text") == ["pen", "2", "Name: ink", "3"]
    assert doc.values('//*<cell>[::text = "2"]::title') == ["Size"]
    assert doc.values("//*<cell>::body") == ["pen", "2", "Name: ink", "3"]
    # The header's names are in the table's text once.
    assert doc.values("//*<tabula>::text") == ["Name\nSize\npen\n2\nName: ink\n3"]
    assert doc.values("//*<tabula> | #") == [[{"Name": "pen", "Size": 2}, {"Name": "Name: ink", "Size": 3}]]
