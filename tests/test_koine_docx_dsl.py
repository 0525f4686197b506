"""Word documents and DSL dictionaries read through the koine view, with
python-docx, pandoc and pyglossary as peers on their structure."""

import gzip
import io
import json
import shutil
import subprocess
import zipfile

import pytest

import _vesko

docx = pytest.importorskip("docx")

FOOTNOTES = (
    '<w:footnotes xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
    '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
    '<w:footnote w:id="1"><w:p><w:r><w:t>The note.</w:t></w:r></w:p></w:footnote></w:footnotes>'
)
CSL = json.dumps({"citationItems": [{"id": "k1", "itemData": {
    "type": "book", "title": "Tales", "author": [{"family": "Poe", "given": "Edgar"}],
    "issued": {"date-parts": [[1845]]}}}]})
FIELD = (
    '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> ADDIN CSL_CITATION '
    + CSL.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")
    + '</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>(Poe 1845)</w:t></w:r>'
    '<w:r><w:fldChar w:fldCharType="end"/></w:r>'
)


def paper(path):
    d = docx.Document()
    d.core_properties.title = "Paper"
    d.core_properties.author = "Ann"
    d.add_heading("Intro", 1)
    d.add_paragraph("Hello")
    p = d.add_paragraph("Second ")
    p.add_run("bold").bold = True
    d.add_comment(p.runs, text="A remark", author="X")
    t = d.add_table(rows=2, cols=2)
    for r in range(2):
        for c in range(2):
            t.cell(r, c).text = f"c{r}{c}"
    d.add_heading("Two", 1)
    d.add_paragraph("Cited")
    buf = io.BytesIO()
    d.save(buf)
    # python-docx writes no footnotes or fields: add them to its package.
    src = zipfile.ZipFile(io.BytesIO(buf.getvalue()))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for info in src.infolist():
            data = src.read(info.filename)
            if info.filename == "word/document.xml":
                text = data.decode()
                text = text.replace("Hello</w:t></w:r>", 'Hello</w:t></w:r><w:r><w:footnoteReference w:id="1"/></w:r>', 1)
                text = text.replace("Cited</w:t></w:r>", "Cited</w:t></w:r>" + FIELD, 1)
                data = text.encode()
            out.writestr(info, data)
        out.writestr("word/footnotes.xml", FOOTNOTES)
    return path


@pytest.fixture
def paper_doc(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    paper(tmp_path / "paper.docx")
    return _vesko.open("koine:paper.docx")


@pytest.mark.parametrize("query,expected", [
    (".::title", ["Paper"]),
    ("//section::lemma", ["Intro", "Two"]),
    ("//section @| count", [2]),
    ("/footnote::text", ["The note."]),
    ("//bib::onym", ["k1"]),
    ("//bib::title", ["Tales"]),
])
def test_paper_answers_sections_notes_and_bibliography(paper_doc, query, expected):
    assert paper_doc.values(query) == expected


def test_broken_packages_fail_by_name(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "no.docx").write_bytes(b"not a zip")
    with zipfile.ZipFile(tmp_path / "other.docx", "w") as z:
        z.writestr("Word/document.xml", "<w:document/>")
    with pytest.raises(ValueError, match="docx import: not a zip: "):
        _vesko.open("koine:no.docx")
    with pytest.raises(ValueError, match="word/document.xml is missing: not a Word document"):
        _vesko.open("koine:other.docx")


def test_structure_against_python_docx_and_pandoc(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    d = docx.Document()
    # Its template's title and author would add head paragraphs.
    d.core_properties.title = d.core_properties.author = ""
    for k in range(30):
        d.add_paragraph(f"Paragraph {k} with some words.")
        if k % 10 == 0:
            t = d.add_table(rows=3, cols=3)
            for r in range(3):
                for c in range(3):
                    t.cell(r, c).text = f"r{r}c{c}"
    d.save(tmp_path / "s.docx")
    doc = _vesko.open("koine:s.docx")
    peer = docx.Document(tmp_path / "s.docx")
    cells = sum(len(row.cells) for t in peer.tables for row in t.rows)
    body_paragraphs = len(peer.paragraphs)
    # A table is an ordered list of rows, each an unordered list of its cells.
    assert doc.values("//unordered-item @| count") == [cells]
    assert doc.values("//paragraph @| count") == [body_paragraphs]
    if shutil.which("pandoc"):
        ast = json.loads(subprocess.run(["pandoc", "-f", "docx", "-t", "json", str(tmp_path / "s.docx")],
                                        capture_output=True, check=True, timeout=60).stdout)
        paras = [b for b in ast["blocks"] if b["t"] in ("Para", "Plain")]
        assert body_paragraphs == len(paras)


DICT = (
    "#NAME \"Test\"\n#INDEX_LANGUAGE \"English\"\n#CONTENTS_LANGUAGE \"Russian\"\n#INCLUDE \"abbr.dsl\"\n"
    "bank\n\t[p]n.[/p]\n\t1. [trn]берег[/trn]\n\t2. [trn]банк[/trn], see <<money>>\n\n"
    "bank\n\t[p]v.[/p] to bank\n\nmoney {{a comment}}\n\t[b]деньги[/b]\n\t@ money box\n\tкопилка\n"
)


def test_dictionary_answers_entry_queries(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "dict.dsl").write_text(DICT, encoding="utf-8")
    (tmp_path / "abbr.dsl").write_text("n.\n\tnoun\n", encoding="utf-8")
    doc = _vesko.open("koine:dict.dsl")
    assert doc.values("//entry @| count") == [4]
    assert doc.values("/entry::lemma") == ["bank", "bank", "money"]
    assert doc.values("/entry::onym") == ["bank-1", "bank-2", "money"]
    (tmp_path / "out.dsl").write_text("#INCLUDE \"../etc/passwd\"\nw\n\tx\n", encoding="utf-8")
    with pytest.raises(ValueError, match="included file outside the dictionary's directory: ../etc/passwd"):
        _vesko.open("koine:out.dsl")


@pytest.mark.parametrize("prefix", ["text:", "corpus:"])
def test_a_dictionary_reads_through_the_text_route_as_through_koine(tmp_path, monkeypatch, prefix):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "dict.dsl").write_text(DICT, encoding="utf-8")
    (tmp_path / "abbr.dsl").write_text("n.\n\tnoun\n", encoding="utf-8")
    (tmp_path / "small.dsl.dz").write_bytes(gzip.compress("#NAME \"x\"\nw\n\tmeaning\n".encode()))
    for name in ["dict.dsl", "small.dsl.dz"]:
        doc = _vesko.open(prefix + name)
        peer = _vesko.open("koine:" + name)
        for query in ["//entry @| count", "/entry::lemma", "/entry::onym", "//paragraph::text"]:
            assert doc.values(query) == peer.values(query), (name, query)
    assert _vesko.open(prefix + "dict.dsl").values("/entry::lemma") == ["bank", "bank", "money"]


# (file name, bytes, the message after "reading NAME: ")
BROKEN_DICTIONARIES = [
    ("liar.dsl.dz", b"plain text", "as a Lingvo DSL dictionary: liar.dsl.dz: invalid gzip header"),
    ("out.dsl", b'#INCLUDE "../etc/passwd"\nw\n\tx\n',
     "as a Lingvo DSL dictionary: included file outside the dictionary's directory: ../etc/passwd"),
    ("empty.dsl", b"\xff\xfe\x00",
     "as a Lingvo DSL dictionary: missing or unreadable resource: dsl import: no cards and no #NAME header"),
]


@pytest.mark.parametrize("name,body,message", BROKEN_DICTIONARIES)
def test_a_broken_dictionary_through_the_text_route_names_the_reader(tmp_path, monkeypatch, name, body, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / name).write_bytes(body)
    with pytest.raises(ValueError) as info:
        _vesko.open("text:" + name)
    assert str(info.value) == f"reading {name}: {message}"


def test_cards_against_pyglossary(tmp_path, monkeypatch):
    glossary = pytest.importorskip("pyglossary.glossary_v2")
    monkeypatch.chdir(tmp_path)
    lines = ["#NAME \"G\"", "#INDEX_LANGUAGE \"English\"", "#CONTENTS_LANGUAGE \"English\"", ""]
    for k in range(50):
        lines += [f"word{k}", f"\tmeaning [b]{k}[/b]", ""]
    (tmp_path / "g.dsl").write_text("\n".join(lines), encoding="utf-8")
    doc = _vesko.open("koine:g.dsl")
    glossary.Glossary.init()
    g = glossary.Glossary()
    assert g.directRead(str(tmp_path / "g.dsl"), format="ABBYYLingvoDSL")
    peer = [e for e in g if not e.isData()]
    assert doc.values("/entry @| count") == [len(peer)]
    assert doc.values("/entry::lemma") == [e.l_word[0] for e in peer]


def test_footnotes_against_pandoc(tmp_path, monkeypatch):
    if not shutil.which("pandoc"):
        pytest.skip("pandoc is not installed")
    monkeypatch.chdir(tmp_path)
    paper(tmp_path / "paper.docx")
    doc = _vesko.open("koine:paper.docx")
    ast = json.dumps(json.loads(subprocess.run(
        ["pandoc", "-f", "docx", "-t", "json", "--track-changes=all", "paper.docx"],
        capture_output=True, check=True, timeout=60).stdout))
    assert doc.values("/footnote @| count") == [ast.count('"Note"')]
