"""koine: and lit: sources: pelta documents, native or imported, read as text documents."""

import gzip
import os
import subprocess
import sys

import pytest
from os_error_text import said

import _vesko

DASH = "\u2014"

DOC = "@@@!velluma\n@# Intro\nHello @*world*@.\n\nSecond para.\n#@(intro)\n"
TEI = ('<TEI xmlns="http://www.tei-c.org/ns/1.0"><teiHeader><fileDesc><titleStmt><title>Odes</title>'
       "</titleStmt></fileDesc></teiHeader><text><body><div><head>One</head><p>First para.</p>"
       "<p>Second <hi>para</hi>.</p></div></body></text></TEI>")


def message(source, kind=ValueError):
    with pytest.raises(kind) as info:
        _vesko.open(source)
    return said(info.value) if issubclass(kind, OSError) else str(info.value)


# (file name, file body, source template, the paragraphs' texts, "!message" of
# a refusal or "?message" of a file that is not there); {p} is the path.
ROUTE_CASES = [
    ("a.pld", DOC, "koine:{p}", ["Hello world.", "Second para."]),
    ("a.PLK", DOC, "koine:{p}", ["Hello world.", "Second para."]),
    ("a.txt", DOC, "koine:{p}?format=pld", ["Hello world.", "Second para."]),
    ("bom.pld", "\ufeff" + DOC, "koine:{p}", ["Hello world.", "Second para."]),
    ("e.xml", TEI, "koine:{p}", ["Odes", "First para.", "Second para."]),
    ("e.XML", TEI, "koine:{p}?encoding=utf-8", ["Odes", "First para.", "Second para."]),
    ("e.txt", TEI, "koine:{p}?format=tei", ["Odes", "First para.", "Second para."]),
    ("b.xml", "\ufeff" + TEI, "koine:{p}", ["Odes", "First para.", "Second para."]),
    ("e.xml", TEI, "koine:{p}?format=TEI", "!unknown koine format TEI " + DASH + " known: md, html, rst, org, djot, "
     "tei, docbook, jats, usx, osis, fb2, usfm, docx, dsl, pld"),
    ("e.xml", TEI, "koine:{p}?fmt=md", "!unknown koine option fmt=md " + DASH + " supported: format=, encoding=, "
     "references="),
    ("e.xml", TEI, "koine:{p}?format", "!unknown koine option format " + DASH + " supported: format=, encoding=, "
     "references="),
    ("e.xml", TEI, "koine:{p}?encoding=klingon", '!unknown encoding label "klingon"'),
    ("e.xml", TEI, "koine:{p}?references=apa", "!references=apa " + DASH + " references= takes gost, gb7714, cmos, ams"),
    ("plain.xml", "<root/>", "koine:{p}", "!{p} declares no XML identity this route knows (no namespace, DOCTYPE, or "
     "unambiguous root) " + DASH + " force one with koine:{p}?format=tei|docbook|jats|usx|osis|fb2|rnc|opencorpora|proiel"),
    ("j.xml", "<!DOCTYPE article PUBLIC '-//NLM//DTD x'><article/>", "koine:{p}",
     []),
    ("n.md", "# hi\n\nsome text\n", "koine:{p}", ["some text"]),
    ("n.Html", "<p>x</p>", "koine:{p}", ["x"]),
    ("n.txt", "x", "koine:{p}?format=md", ["x"]),
    ("d.dsl.dz", "<p>y</p>", "koine:{p}?format=html", ["y"]),
    ("n.txt", "x", "koine:{p}", "!no pelta import for this format yet " + DASH + " the native reading is text:{p}"),
    ("noext", "x", "koine:{p}", "!no pelta import for this format yet " + DASH + " the native reading is text:{p}"),
    ("p.pdf", "%PDF", "koine:{p}", "!pelta cannot import a PDF " + DASH + " the print reading is text:{p}"),
    ("p.OFD", "PK", "koine:{p}", "!pelta cannot import an OFD " + DASH + " the print reading is text:{p}"),
    # Refused by their names once they are there; a missing one says so.
    (None, None, "koine:nowhere.pdf", "?[Errno 2] No such file or directory: 'nowhere.pdf'"),
    ("bad.pld", "@@@!velluma\n@/x\n", "koine:{p}", "!reading {p} as a pelta document: {p}:2:4: unmatched sim"),
    ("def.pld", "@@@!pelta\n", "koine:{p}?format=plk",
     "!reading {p} as a pelta document: input is a pelta dialektos definition, not a document"),
    ("doc.pld", "@@@!pelta\nsome words\n", "koine:{p}",
     "!reading {p} as a pelta document: {p}:1:1: invalid dialektos declaration: `pelta` declares a dialektos "
     "definition file, not a document; process it as a definition"),
    ("a.pld", DOC, "koine:{p}?references=gost", ["Hello world.", "Second para."]),
    # lit:
    ("a.pld", DOC, "lit:{p}?scheme=bcv", ["Hello world.", "Second para."]),
    ("e.xml", TEI, "lit:{p}", ["Odes", "First para.", "Second para."]),
    ("e.tei", TEI, "lit:{p}?format=tei&scheme=bcv", ["Odes", "First para.", "Second para."]),
    ("e.xml", TEI, "lit:{p}?format=TEI", "!lit: reads TEI, USX, OSIS, USFM, RNC, OpenCorpora, PROIEL and velluma "
     + DASH + " not TEI (koine:{p} reads the other XML vocabularies)"),
    ("e.xml", TEI, "lit:{p}?format=usx", "!reading {p} as usx: missing or unreadable resource: usx import: unexpected "
     '<TEI xmlns="http://www.tei-c.org/ns/1.0"> at book level'),
    ("d.xml", '<book xmlns="http://docbook.org/ns/docbook"/>', "lit:{p}", "!lit: reads TEI, USX, OSIS, USFM, RNC, "
     "OpenCorpora, PROIEL and velluma " + DASH + " not docbook (koine:{p} reads the other XML vocabularies)"),
    ("plain.xml", "<root/>", "lit:{p}", "!lit: reads TEI, USX, OSIS, FictionBook, RNC, OpenCorpora, PROIEL and velluma "
     + DASH + " {p} declares none of them (koine:{p} reads the other XML vocabularies)"),
    ("p.txt", "prose", "lit:{p}", "!lit: reads TEI, USX, OSIS, FictionBook, RNC, OpenCorpora, PROIEL and velluma "
     + DASH + " corpus:{p} reads plain prose"),
    ("w.docx", "x", "lit:{p}?format=tei", "!lit: reads TEI, USX, OSIS, USFM, FictionBook, RNC, OpenCorpora, PROIEL "
     "and velluma " + DASH + " {p} is a Word document, whose prose corpus:{p} reads (text:{p} its structure)"),
    ("d.dsl", "x", "lit:{p}", "!lit: reads TEI, USX, OSIS, USFM, FictionBook, RNC, OpenCorpora, PROIEL and velluma "
     + DASH + " {p} is a dictionary, no literary edition; koine:{p} reads it (text:{p} and corpus:{p} alike)"),
    (None, None, "lit:x.ofd?fmt=1", "!unknown lit option \"fmt=1\" " + DASH + " supported: conllu=, sentences=, "
     "annotate=, kobr=, cast=, places=, format=, scheme=, modernize=, notes=, encoding="),
    (None, None, "lit:x.ofd?&format=tei", "!unknown lit option \"\" " + DASH + " supported: conllu=, sentences=, "
     "annotate=, kobr=, cast=, places=, format=, scheme=, modernize=, notes=, encoding="),
    (None, None, "lit:x.ofd?encoding=klingon", '!unknown encoding label "klingon"'),
    ("x.ofd", "PK", "lit:{p}", "!lit: reads TEI, USX, OSIS, USFM, FictionBook, RNC, OpenCorpora, PROIEL and velluma "
     + DASH + " x.ofd is an OFD, a fixed layout whose lines text:x.ofd reads"),
    (None, None, "lit:x.ofd", "?[Errno 2] No such file or directory: 'x.ofd'"),
    # The corpus options, labelled lit.
    ("e.xml", TEI, "lit:{p}?conllu=x.conllu", "?[Errno 2] No such file or directory: 'x.conllu'\nreading x.conllu as CoNLL-U: No such file or directory"),
    ("e.xml", TEI, "lit:{p}?conllu=e.xml", "!lit: CoNLL-U line 1: "),
    ("e.xml", TEI, "lit:{p}?notes=Omit", "!lit: notes=Omit " + DASH + " notes= takes omit (a note is part of the "
     "text by default)"),
    ("e.xml", TEI, "lit:{p}?annotate=cat", "!lit: annotate= runs a command; pass --allow-shell to permit it"),
    ("e.xml", TEI, "lit:{p}?sentences=s.txt&kobr=k.kobr", "!lit: sentences= gives the sentences as they are; "
     "kobr= does not apply"),
    ("e.xml", TEI, "lit:{p}?kobr=missing.kobr", "?[Errno 2] No such file or directory: 'missing.kobr'"),
    ("e.xml", TEI, "lit:{p}?format=tei&cast=c.tsv", "?[Errno 2] No such file or directory: 'c.tsv'\nlit: reading the cast table c.tsv: No such file or directory"),
    ("e.xml", TEI, "lit:{p}?notes=omit&modernize=long-s", ["Odes", "First para.", "Second para."]),
    ("bad.pld", "@@@!velluma\n@/x\n", "lit:{p}", "!reading {p} as a pelta document: {p}:2:4: unmatched sim"),
]


@pytest.mark.parametrize("name,body,template,expected", ROUTE_CASES)
def test_routes(tmp_path, monkeypatch, name, body, template, expected):
    monkeypatch.chdir(tmp_path)
    p = ""
    if name is not None:
        (tmp_path / name).write_text(body, encoding="utf-8")
        p = name
    source = template.format(p=p)
    if isinstance(expected, str):
        kind = FileNotFoundError if expected.startswith("?") else ValueError
        assert message(source, kind).startswith(expected[1:].format(p=p))
    else:
        doc = _vesko.open(source)
        assert doc.format == "text"
        assert doc.values("//paragraph::text") == expected


def test_lit_cuts_its_edition_into_sentences(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "e.xml").write_text(TEI.replace("First para.", "Dr. Who came. He left."))
    assert _vesko.open("lit:e.xml").values("//paragraph[2]/sentence::text") == ["Dr.", "Who came.", "He left."]
    (tmp_path / "titles.kobr").write_text("Dr.\n")
    doc = _vesko.open("lit:e.xml?kobr=titles.kobr&scheme=bcv")
    assert doc.values("//paragraph[2]/sentence::text") == ["Dr. Who came.", "He left."]
    assert doc.values("//paragraph[2]/sentence[1]/token::lower") == ["dr", ".", "who", "came", "."]


# Text whose root holds text of its own (a TEI header's title) and named
# spans: every path the model prints finds its node again.
PATH_SOURCES = [
    ("e.xml", TEI.replace("<p>Second", '<p><hi>a</hi> <hi>b</hi> <title>c</title> Second'), "lit:{p}"),
    ("n.md", "# Plans\n\nShip the **lamp** in May.\n\n- pen\n- ink\n", "text:{p}"),
]


@pytest.mark.parametrize("name,body,template", PATH_SOURCES)
def test_every_printed_path_finds_its_node(tmp_path, monkeypatch, name, body, template):
    monkeypatch.chdir(tmp_path)
    (tmp_path / name).write_text(body)
    doc = _vesko.open(template.format(p=name))
    paths = doc.nodes("//*")
    assert len(paths) >= 5
    assert [p for p in paths if p.startswith("//")] == []
    assert [p for p in paths if doc.nodes(p) != [p]] == []


def test_lit_over_a_prose_directory_reads_each_edition(tmp_path):
    tree = tmp_path / "editions"
    (tree / "sub").mkdir(parents=True)
    (tree / "a.xml").write_text(TEI)
    (tree / "sub" / "n.pld").write_text(DOC)
    (tree / "notes.txt").write_text("Plain prose.\n")  # no edition: the compose's own reading
    (tree / "rows.xml").write_text("<rows/>")
    # A file's name is only a name: its options are the directory's.
    (tree / "b?notes=Omit&x.xml").write_text(TEI)
    doc = _vesko.open("lit:" + str(tree) + "?notes=omit")
    assert doc.format == "fs"
    assert sorted(doc.values("//paragraph::text")) == sorted(
        ["Odes", "First para.", "Second para."] * 2 + ["Hello world.", "Second para.", "Plain prose."])
    assert doc.values("//sentence @| count") != [0]
    assert doc.warnings == []
    bad = _vesko.open("lit:" + str(tree) + "?notes=Omit")
    assert bad.values("//paragraph::text") == ["Plain prose."]
    assert sorted(bad.warnings) == sorted(
        "lit: " + str(tree / name) + " not read, its fields answer null: lit: notes=Omit " + DASH +
        " notes= takes omit (a note is part of the text by default)"
        for name in ["a.xml", "b?notes=Omit&x.xml", "sub/n.pld"])
    assert message("lit:" + str(tree) + "?bogus=1").startswith('unknown lit option "bogus=1"')


def test_a_name_never_becomes_options(tmp_path, monkeypatch):
    # The options are read at the first "?": the rest of a name stays a name.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a?format=pld&x.xml").write_text(TEI)
    assert message("koine:a?format=pld&x.xml") == (
        "unknown koine option x.xml " + DASH + " supported: format=, encoding=, references="
    )


def test_koine_sections_and_notes(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "n.pld").write_text("@@@!velluma\n@# One\nSee @^(n1).\n#@\n\n@^\nThe note.\n^@(n1)\n")
    doc = _vesko.open("koine:n.pld")
    assert doc.values("//section @| count") == [1]
    assert doc.values("//footnote::text") != []


def test_dictionary_bytes_are_bounded(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "d.dsl.dz").write_bytes(gzip.compress(b"#NAME \"x\"\n"))
    assert _vesko.open("koine:d.dsl.dz").values("//entry @| count") == [0]
    (tmp_path / "liar.dsl.dz").write_bytes(b"plain text")
    assert message("koine:liar.dsl.dz").startswith("importing liar.dsl.dz as a Lingvo DSL dictionary: liar.dsl.dz: ")
    os.mkfifo(tmp_path / "pipe.dsl")
    assert message("koine:pipe.dsl").startswith("importing pipe.dsl as a Lingvo DSL dictionary: pipe.dsl: ")


STDIN = "import sys, _vesko\ntry:\n    print(_vesko.open(sys.argv[1]).values('//paragraph::text'))\n" \
        "except ValueError as e:\n    print('error', e)\n"


@pytest.mark.parametrize("source,data,expected", [
    ("koine:-", DOC.encode(), "error no pelta import for this format yet " + DASH + " the native reading is text:-"),
    ("lit:-", TEI.encode(), "['Odes', 'First para.', 'Second para.']"),
    ("koine:-?format=tei", TEI.encode(), "['Odes', 'First para.', 'Second para.']"),
])
def test_standard_input(source, data, expected):
    result = subprocess.run([sys.executable, "-c", STDIN, source], input=data, capture_output=True, timeout=60,
                            env=dict(os.environ))
    assert result.stdout.decode().strip() == expected, result.stderr.decode()


TABLES = ("@@@!velluma\n@# Intro\n@+ Caption\n| h1 | h2 | h3 |\n|---|---|---|\n| a | | c |\n| d | e |\n|  | f | g |\n"
          "| p q   r | s | t |\n+@\n\n@+\n@+-\n@+: Own\nx1\n:+@\n@+:\nx2\n:+@\n-+@\n@+-\n@+:\n@+>(2)\nwide\n:+@\n-+@\n"
          "@+-\n@+:\nplain1\n:+@\n@+:\nplain2\n:+@\n-+@\n+@\n\n@+\n| only | one |\n+@\n#@(intro)\n")
TABLE_QUERIES = ["//*", "//* @| count", "//*::text", "//*::title", "//*::body", "//*::cite", "//*::anchor",
                 "//*<cell>", "//*<!cell>::text", "//unordered-item[2]", "//unordered-item/..", "//unordered-item/*",
                 "//unordered-list/*[3]::text", "//*[::title = \"h2\"]", "//*<tabula> | #", "//ordered-list | markdown",
                 "//*<tabula> | html"]


@pytest.mark.parametrize("query", TABLE_QUERIES)
def test_koine_tables_answer_as_their_text_reading(tmp_path, query):
    # koine: keeps plain cells apart from the blocks; text: reads the same
    # lowering with a block a cell.
    path = tmp_path / "t.pld"
    path.write_text(TABLES, encoding="utf-8")
    koine, text = _vesko.open(f"koine:{path}"), _vesko.open(f"text:{path}")
    assert koine.values(query) == text.values(query)
    if "::" not in query and "|" not in query:
        assert koine.nodes(query) == text.nodes(query)
