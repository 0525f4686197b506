"""open("text:…") and open("corpus:…"): prose from files, directories, treebanks and archives."""

import io
import os
import tarfile
import zipfile

import pytest
from os_error_text import said

import _vesko
from archive_writer import archive_bytes
from pdf_fixtures import text_pdf
from test_djvu import page_of_lines

TEI = ('<TEI xmlns="http://www.tei-c.org/ns/1.0"><teiHeader><fileDesc><titleStmt><title>Odes</title>'
       "</titleStmt></fileDesc></teiHeader><text><body><p>First para.</p></body></text></TEI>")
XML_IDENTITY = ("the file declares no XML identity the text model knows (no namespace, DOCTYPE, or unambiguous root)"
                " \u2014 name the vocabulary with koine:FILE?format=tei|docbook|jats|usx|osis|fb2|rnc|opencorpora|"
                "proiel, or read the markup itself with xml:FILE")
PELTA = "@@@!velluma\n@# Intro\nHello @*world*@.\n\nSecond para.\n#@(intro)\n"
CONLLU = "1\tHi\thi\tINTJ\t_\t_\t0\troot\t_\t_\n\n"
DASH = " \u2014 "


def write(directory, name, data):
    path = directory / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    return str(path)


def open_message(source, **flags):
    with pytest.raises(ValueError) as info:
        _vesko.open(source, **flags)
    return str(info.value)


# (file name, body, query, result or "!" + message with {p} for the path)
TEXT_FILE_CASES = [
    ("n.txt", "One.\n\nTwo.\n", "//paragraph::text", ["One.", "Two."]),
    ("bom.txt", "\ufeffOne.\n", "//paragraph::text", ["One."]),
    ("notes", "Plain words\n", "//paragraph::text", ["Plain words"]),
    ("tb", CONLLU, "//sentence @| count", [1]),
    ("tb.txt", CONLLU, "//sentence @| count", [0]),
    ("tb.cfg", CONLLU, "//sentence @| count", [0]),
    ("tb.Conllu", CONLLU + CONLLU, "//sentence @| count", [2]),
    ("bad.conllu", "x\tHi\n", None, "!reading CoNLL-U: "),
    ("n.md", "# 2. T\n\nx [see @k, p. 3; @o]\n", "/section/paragraph/cit::target", ["k", "o"]),
    ("n.HTML", "<h1>T</h1><p>x <a href='#t'>y</a></p>", "//section/paragraph/ref::target", ["#t"]),
    ("n.tex", "x\n\n\\section{S}y", "//paragraph::text", ["x", "y"]),
    ("n.rtf", "{\\rtf1 x\\par y}", "//paragraph::text", ["x", "y"]),
    ("n.rtf", "x", None, "!reading RTF: not an RTF document (no `{{\\rtf` header)"),
    ("e.xml", "<root/>", None, "!" + XML_IDENTITY),
    ("e.TEI", "<root/>", None, "!" + XML_IDENTITY),
    ("e.xml", TEI, "//paragraph::text", ["Odes", "First para."]),
    ("e.tei", TEI, "//paragraph::text", ["Odes", "First para."]),
    ("edition", "\n " + TEI, "//paragraph::text", ["Odes", "First para."]),
    ("j.xml", "<!DOCTYPE article PUBLIC '-//NLM//DTD x'><article><body><p>J.</p></body></article>",
     "//paragraph::text", ["J."]),
    ("jats", "<!DOCTYPE article PUBLIC '-//NLM//DTD x'><article><body><p>J.</p></body></article>",
     "//paragraph::text", ["J."]),
    ("j.xml", "<!DOCTYPE article PUBLIC '-//NLM//DTD x'><note/>", None,
     "!reading jats through the koine route: missing or unreadable resource: jats import: unexpected <note/> at document level"),
    ("b.usfm", "\\id GEN\n\\p In the beginning.\n", "//paragraph::text", ["gen", "In the beginning."]),
    ("b.sfm", "\\p x\n", None, "!reading USFM: missing or unreadable resource: usfm import: missing \\id"),
    ("b.fb2", "<FictionBook><body><p>Tale.</p></body></FictionBook>", "//paragraph::text", ["Tale."]),
    ("b.fb2", "<FictionBook><binary id='i'>QUJD", None,
     "!reading FictionBook: missing or unreadable resource: tei import: unterminated <binary>"),
    # Native pelta documents lower into the text model, by extension or by
    # their header when no extension chose a reader.
    ("a.pld", PELTA, "//paragraph::text", ["Hello world.", "Second para."]),
    ("a.PLK", PELTA, "//section @| count", [1]),
    ("a.note", "#!/usr/bin/env x\n" + PELTA, "//paragraph::text", ["Hello world.", "Second para."]),
    ("a.txt", PELTA, "//paragraph @| count", [2]),
    ("bad.pld", "@@@!velluma\n@/x\n", None, "!reading {p} as a pelta document: "),
    ("page", "  <p>x</p>", "//paragraph::text", ["x"]),
    ("r.docx", "PK", None, "!reading {p}: as Word: not a docx (zip) container: "),
    ("o.doc", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(64), None,
     "!reading {p}: as Word 97: not an OLE2 compound file: not a compound file"),
    ("p.pdf", "%PDF-1.4", None, "!reading {p} as PDF: not a PDF: unable to find trailer dictionary while "
     "recovering damaged file"),
    ("s.DjVu", "", None, "!reading {p} as DjVu: not a DjVu document: not a DjVu file: no FORM chunk"),
    ("i.ofd", "", None, "!reading {p} as OFD: not an OFD package: "),
    ("r.bib", "@book{a,}", "//bib::onym", ["a"]),
    ("r.bib", "@book(a)", None, "!reading {p} as BibTeX through citora: missing or unreadable resource: bibtex "
     "import: expected `{{` after @book"),
    ("n.txt?references=gost", None, "//bib @| count", [0]),
    ("n.txt?references=apa", None, None, "!references=apa" + DASH + "references= takes gost, gb7714, cmos, ams"),
]


@pytest.mark.parametrize("name,body,query,expected", TEXT_FILE_CASES)
def test_text_reads_a_file_by_extension_then_content(tmp_path, name, body, query, expected):
    if body is None:  # the options ride on a file written under its plain name
        path = write(tmp_path, name.split("?")[0], "One.\n") + "?" + name.split("?")[1]
    else:
        path = write(tmp_path, name, body if isinstance(body, bytes) else body.encode("utf-8"))
    if isinstance(expected, str):
        assert open_message("text:" + path).startswith(expected[1:].format(p=path))
    else:
        doc = _vesko.open("text:" + path)
        assert doc.format == "text"
        assert doc.values(query) == expected


def test_text_over_a_treebank_directory_is_one_model(tmp_path):
    write(tmp_path, "tb/b/two.conllu", CONLLU + CONLLU)
    write(tmp_path, "tb/one.conllu", CONLLU)
    write(tmp_path, "tb/readme.txt", "beside the treebank\n")
    doc = _vesko.open("text:" + str(tmp_path / "tb"))
    assert doc.format == "text"
    assert doc.values("//sentence @| count") == [3]
    assert doc.values("//paragraph @| count") == [0]


def test_text_over_a_directory_grafts_each_file(tmp_path):
    tree = tmp_path / "tree"
    write(tree, "a.txt", "Alpha.\n")
    write(tree, "sub/b.rst", "Beta.\n")
    # A name that looks like options is only a name.
    write(tree, "c?encoding=klingon&references=apa.txt", "Gamma.\n")
    write(tree, "d.rtf", "no header")
    write(tmp_path, "outside/secret.txt", "Secret.\n")
    os.symlink(tmp_path / "outside" / "secret.txt", tree / "key.txt")
    os.mkfifo(tree / "pipe.txt")
    doc = _vesko.open("text:" + str(tree))
    assert doc.format == "fs"
    assert sorted(doc.values("//paragraph::text")) == ["Alpha.", "Beta.", "Gamma."]
    # A file that does not read stands as an empty text.
    assert doc.values("//paragraph @| count") == [3]


def test_text_over_an_empty_directory_opens_grafted(tmp_path):
    (tmp_path / "empty").mkdir()
    assert _vesko.open("text:" + str(tmp_path / "empty")).format == "fs"


def test_text_over_an_archive_reads_its_members_as_prose(tmp_path):
    path = tmp_path / "notes.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("a.txt", "One.\n\nTwo.\n")
        z.writestr("d.json", '{"k": 1}')
    doc = _vesko.open("text:" + str(path))
    assert doc.format == "archive"
    assert doc.values("//paragraph::text") == ["One.", "Two."]
    assert doc.values("//k::") == [1]
    # Without the prefix the text member is not read as prose.
    assert _vesko.open(str(path)).values("//paragraph @| count") == [0]
    assert doc.warnings == []


def test_an_archive_member_that_does_not_read_is_a_warning(tmp_path):
    path = tmp_path / "site.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("a.fb2", "<FictionBook><body><p>Tale.</p></body></FictionBook>")
        z.writestr("b.txt", "Words.\n")
        z.writestr("c.md", "# Title\n\nMarked *up*.\n")
        z.writestr("d.fb2", "<FictionBook><binary id='i'>QUJD")
    doc = _vesko.open("text:" + str(path))
    assert sorted(doc.values("//paragraph::text")) == ["Marked up.", "Tale.", "Words."]
    # Named as the archive's own warnings name a member.
    assert doc.warnings == [
        f"text: {path}: d.fb2 not read, its fields answer null: missing or unreadable resource: tei import: "
        "unterminated <binary> at line 1 column 14"]


def docx_of(words):
    body = f'<w:p><w:r><w:t>{words}</w:t></w:r></w:p>'
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("word/document.xml", '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/'
                   f'2006/main"><w:body>{body}</w:body></w:document>')
    return buf.getvalue()


# Each reads alone through text:, by a reader of its own; its words.
DOCUMENTS = {
    "a.docx": (docx_of("Docx words."), ["Docx words."]),
    "b.md": (b"Markdown words.\n", ["Markdown words."]),
    "c.rtf": (rb"{\rtf1\ansi Rtf words.\par}", ["Rtf words."]),
    "d.pdf": (text_pdf(["BT /F1 12 Tf 72 700 Td (Pdf words.) Tj ET"]), ["Pdf words."]),
    "e.djvu": (page_of_lines(800, 600, [["Djvu", "words."]]), ["Djvu words."]),
}
# Each does not read, and how its warning ends.
DAMAGED = {
    "cut.pdf": (text_pdf(["BT /F1 12 Tf (x) Tj ET"])[:60], "not a PDF: "),
    "bad.epub": (b"PK\x03\x04nonsense", "not an epub (zip) container: Not a zip archive"),
    "cut.docx": (docx_of("x")[:40], "not a docx (zip) container: "),
    "bad.txt": (b"caf\xe9\n", "not valid UTF-8 at line 1 (byte 3) (no byte-order mark, no declaration); say its encoding "
                "with ?encoding=LABEL"),
}


def folder_zip_and_tar(tmp_path, members):
    """The members as a folder, a zip and a tar.gz: (source, how a member is named in a warning)."""
    folder = tmp_path / "docs"
    folder.mkdir()
    for name, data in members.items():
        (folder / name).write_bytes(data)
    with zipfile.ZipFile(tmp_path / "docs.zip", "w") as z:
        for name, data in members.items():
            z.writestr(name, data)
    with tarfile.open(tmp_path / "docs.tar.gz", "w:gz") as t:
        for name in members:
            t.add(folder / name, name)
    return [(str(folder), f"{folder}/"), (str(tmp_path / "docs.zip"), f"{tmp_path / 'docs.zip'}: "),
            (str(tmp_path / "docs.tar.gz"), f"{tmp_path / 'docs.tar.gz'}: ")]


def test_text_over_a_folder_or_an_archive_reads_every_document_it_reads_alone(tmp_path):
    members = {name: data for name, (data, _) in DOCUMENTS.items()}
    for name, (_, words) in DOCUMENTS.items():
        (tmp_path / name).write_bytes(members[name])
        assert _vesko.open("text:" + str(tmp_path / name)).values("/*[::text != null]::text") == words, name
    expected = sorted(w for _, words in DOCUMENTS.values() for w in words)
    for source, _ in folder_zip_and_tar(tmp_path, members):
        doc = _vesko.open("text:" + source)
        # Each member's first blocks: its words, once each.
        assert sorted(doc.values("/*/*[::text != null]::text")) == expected, source
        assert doc.warnings == [], source


def test_every_member_that_does_not_read_is_a_warning_naming_it(tmp_path):
    members = {name: data for name, (data, _) in DAMAGED.items()}
    members["ok.md"] = b"Fine words.\n"
    for source, named in folder_zip_and_tar(tmp_path, members):
        doc = _vesko.open("text:" + source)
        assert doc.values("//paragraph::text") == ["Fine words."], source
        assert len(doc.warnings) == len(DAMAGED), (source, doc.warnings)
        for name, (_, ending) in DAMAGED.items():
            head = (f"graft: {named}{name} does not decode, it stands ungrafted: " if name.endswith(".txt") else
                    f"text: {named}{name} not read, its fields answer null: ")
            [warning] = [w for w in doc.warnings if w.startswith(head)] or [None]
            assert warning and ending in warning, (source, name, doc.warnings)


# (source after the prefix, with {d} for the folder; message prefix)
CORPUS_CASES = [
    ("{d}/a.txt?", "unknown corpus option \"\"" + DASH + "supported: conllu=, sentences=, annotate=, kobr=, "
     "cast=, places=, modernize=, notes=, format=, encoding="),
    ("{d}/a.txt?format=CONLLU", "corpus: format=CONLLU is not a treebank format" + DASH + "format= takes conllu"),
    ("{d}/a.txt?encoding=klingon", "unknown encoding label \"klingon\""),
    ("{d}/p.pdf?format=conllu", "corpus: needs a prose reading, and a PDF's is line geometry" + DASH +
     "text:{d}/p.pdf reads its lines"),
    ("{d}/a.txt?notes=Omit", "corpus: notes=Omit" + DASH + "notes= takes omit (a note is part of the text by default)"),
    ("{d}/a.txt?annotate=cat", "corpus: annotate= runs a command; pass --allow-shell to permit it"),
    ("{d}/t.CONLLU?annotate=cat", "corpus: {d}/t.CONLLU is its own annotation" + DASH +
     "conllu= and annotate= apply to prose"),
    ("{d}/empty", "corpus: over a directory reads its treebank" + DASH + "{d}/empty holds no .conllu file"),
    ("{d}/a.txt?kobr={d}/missing.kobr", "?[Errno 2] No such file or directory: '{d}/missing.kobr'"),
    ("{d}/a.txt?kobr={d}/bad.kobr", "reading {d}/bad.kobr: line 2: unclosed /regex/"),
    ("{d}/a.txt?kobr={d}/odd.kobr", "reading {d}/odd.kobr: line 1: unknown directive #!frobnicate"),
    # The layers of given sentences, analyses, persons and places, each
    # after the options it follows.
    ("{d}/a.txt?sentences={d}/s.txt&kobr={d}/x.kobr", "corpus: sentences= gives the sentences as they are; "
     "kobr= does not apply"),
    ("{d}/a.txt?sentences={d}/none.txt", "?[Errno 2] No such file or directory: '{d}/none.txt'\nreading {d}/none.txt as sentences: No such file or directory"),
    ("{d}/a.txt?sentences={d}/empty", "!reading {d}/empty as sentences: "),
    ("{d}/a.txt?sentences={d}/two.txt", "corpus: {d}/two.txt: sentences line 3 (Two.) has no text left to match"),
    ("{d}/a.txt?conllu={d}/t.CONLLU", 'corpus: CoNLL-U sentence 1, token 1: "Hi" does not align with the text at '
     'offset 0 ("One.")'),
    ("{d}/a.txt?conllu={d}/none.conllu", "?[Errno 2] No such file or directory: '{d}/none.conllu'\n"
     "reading {d}/none.conllu as CoNLL-U: No such file or directory"),
    ("{d}/a.txt?conllu={d}/x.kobr", "corpus: CoNLL-U line 1: "),
    ("{d}/a.txt?cast={d}/c.tsv", "?[Errno 2] No such file or directory: '{d}/c.tsv'\n"
     "corpus: reading the cast table {d}/c.tsv: No such file or directory"),
    ("{d}/a.txt?kobr={d}/x.kobr&places={d}/c.tsv", "?[Errno 2] No such file or directory: '{d}/c.tsv'\n"
     "corpus: reading the places table {d}/c.tsv: No such file or directory"),
    ("{d}/a.txt?cast={d}/x.kobr", "corpus: reading the cast table {d}/x.kobr: a cast table needs an id column "
     "(found: Mr.)"),
    ("{d}/t.CONLLU?places={d}/empty", "!corpus: reading the places table {d}/empty: "),
]


@pytest.mark.parametrize("source,message", CORPUS_CASES)
def test_corpus_options_and_refusals(tmp_path, source, message):
    write(tmp_path, "a.txt", "One.\n")
    write(tmp_path, "t.CONLLU", CONLLU)
    write(tmp_path, "x.kobr", "Mr.\n")
    write(tmp_path, "two.txt", "One.\n\nTwo.\n")
    write(tmp_path, "bad.kobr", "Mr.\n/Dr\\.\n")
    write(tmp_path, "odd.kobr", "#!frobnicate\n")
    write(tmp_path, "p.pdf", "%PDF-1.4\n")
    (tmp_path / "empty").mkdir()
    d = str(tmp_path)
    # "?" marks a layer file that is not there: the interpreter's own error;
    # "!" one that is no regular file (a folder): an OSError, as load raises.
    kind = {"?": FileNotFoundError, "!": OSError}.get(message[:1], ValueError)
    with pytest.raises(kind) as info:
        _vesko.open("corpus:" + source.format(d=d))
    text = said(info.value) if kind is FileNotFoundError else str(info.value)
    assert text.startswith(message.lstrip("?!").format(d=d))


def test_corpus_reads_treebanks(tmp_path):
    path = write(tmp_path, "t.txt", CONLLU + CONLLU)
    doc = _vesko.open("corpus:" + path + "?format=conllu&modernize=long-s")
    assert doc.format == "text" and doc.values("//sentence @| count") == [2]
    write(tmp_path, "tb/x.conllu", CONLLU)
    assert _vesko.open("corpus:" + str(tmp_path / "tb")).values("//sentence @| count") == [1]


NOVEL = "Mr. Smith met Dr. Brown. They talked.\n\nIt rained. See Ch. Two at last.\n"


def test_corpus_cuts_prose_into_sentences_and_tokens(tmp_path):
    novel = write(tmp_path, "novel.txt", NOVEL)
    doc = _vesko.open("corpus:" + novel)
    assert doc.format == "text"
    # The Unicode rules alone end a sentence after every abbreviation.
    plain = doc.values("//sentence::text")
    assert plain[:3] == ["Mr.", "Smith met Dr.", "Brown."]
    assert doc.values("//paragraph[1]/sentence @| count") == [4]
    assert doc.values("//paragraph[1]/sentence[2]/token::lower") == ["smith", "met", "dr", "."]
    # Bond lists hold a sentence together after their abbreviations and
    # patterns; two lists merge, in the order given.
    write(tmp_path, "titles.kobr", "# titles\nMr.\nDr.\n")
    write(tmp_path, "more.kobr", "Dr.\n/Ch\\. Two/\n")
    both = _vesko.open("corpus:" + novel + "?kobr=" + str(tmp_path / "titles.kobr") + "&kobr=" +
                       str(tmp_path / "more.kobr"))
    assert both.values("//sentence::text") == [
        "Mr. Smith met Dr. Brown.", "They talked.", "It rained.", "See Ch. Two at last."]
    one = _vesko.open("corpus:" + novel + "?kobr=" + str(tmp_path / "titles.kobr"))
    assert one.values("//sentence @| count") == [5]
    assert doc.values("//sentence @| count") == [7]
    # A list may include another beside it.
    write(tmp_path, "lists/all.kobr", "#!include ../titles.kobr\n")
    inc = _vesko.open("corpus:" + novel + "?kobr=" + str(tmp_path / "lists" / "all.kobr"))
    assert inc.values("//paragraph[1]/sentence @| count") == [2]
    # Omitted notes and the modernized spelling come before the cut.
    assert _vesko.open("corpus:" + novel + "?notes=omit&modernize=long-s").values("//sentence @| count") == [7]


def test_corpus_reads_editions_and_pelta_documents(tmp_path):
    tei = write(tmp_path, "e.xml", TEI)
    doc = _vesko.open("corpus:" + tei)
    assert doc.values("//paragraph::text") == ["Odes", "First para."]
    assert doc.values("//paragraph[2]/sentence/token::lower") == ["first", "para", "."]
    native = write(tmp_path, "n.pld", PELTA)
    assert _vesko.open("corpus:" + native + "?notes=omit").values("//sentence::text") == [
        "Intro", "Hello world.", "Second para."]
    assert _vesko.open("text:" + native + "?references=gost").values("//bib @| count") == [0]
    usfm = write(tmp_path, "u.usfm", "\\id GEN\n\\p In the beginning.\n")
    assert _vesko.open("corpus:" + usfm).values("//paragraph[2]/sentence/token::lower") == ["in", "the", "beginning", "."]
    plain = write(tmp_path, "plain.xml", "<root/>")
    assert open_message("corpus:" + plain).startswith(plain + " declares no XML identity this route knows")


def test_prose_directories_read_editions_and_pelta_files(tmp_path):
    tree = tmp_path / "tree"
    write(tree, "e.xml", TEI)
    write(tree, "n.pld", PELTA)
    write(tree, "data.xml", "<rows><row>1</row></rows>")
    write(tree, "b.fb2", "<FictionBook><body><p>Tale.</p></body></FictionBook>")
    doc = _vesko.open("text:" + str(tree))
    assert sorted(doc.values("//paragraph::text")) == ["First para.", "Hello world.", "Odes", "Second para.", "Tale."]
    # An XML file of no known vocabulary stays an XML document.
    assert doc.values("//row @| count") == [1]
    assert doc.warnings == []
    corpus = _vesko.open("corpus:" + str(tree) + "?notes=omit")
    # The edition's title heads its sentences and is a paragraph of its own.
    assert sorted(corpus.values("//sentence::text")) == ["First para.", "Hello world.", "Intro", "Odes", "Odes",
                                                          "Second para.", "Tale."]


def test_corpus_takes_a_given_segmentation(tmp_path):
    novel = write(tmp_path, "novel.txt", NOVEL)
    given = write(tmp_path, "novel.sent", "Mr. Smith met\n  Dr.Brown. They talked.\n\nIt rained.\nSee Ch. Two at last.\n")
    doc = _vesko.open("corpus:" + novel + "?sentences=" + given)
    assert doc.values("//sentence::text") == [
        "Mr. Smith met", "Dr. Brown. They talked.", "It rained.", "See Ch. Two at last."]
    assert doc.values("//paragraph[1]/sentence[1]/token::lower") == ["mr", ".", "smith", "met"]
    wrong = write(tmp_path, "wrong.sent", "mr. Smith met Dr. Brown. They talked.\n")
    assert open_message("corpus:" + novel + "?sentences=" + wrong).startswith(
        "corpus: " + wrong + ": sentences line 1 does not match the text at ")


def conllu(*sentences):
    out = []
    for words in sentences:
        for n, w in enumerate(words, 1):
            wid, form = (w if isinstance(w, tuple) else (str(n), w))
            out.append(f"{wid}\t{form}\t{form.lower()}\tX\t_\t_\t{0 if n == 1 else 1}\t{'root' if n == 1 else 'dep'}\t_\t_")
        out.append("")
    return "\n".join(out) + "\n"


def test_corpus_lays_an_analysis_over_its_prose(tmp_path):
    essay = write(tmp_path, "essay.txt", "Hello  world.\n\nAl mar\n\nvamos. Tail left over.\n")
    analysis = write(tmp_path, "essay.conllu", conllu(
        ["Hello", "world", "."],
        # A multiword token: the range is matched, its words are not.
        [("1-2", "Al"), ("1", "A"), ("2", "el"), ("3", "mar"), ("4", "vamos"), ("5", ".")]))
    doc = _vesko.open("corpus:" + essay + "?conllu=" + analysis)
    assert doc.values("//sentence::text") == ["Hello world.", "Al mar", "vamos."]
    # A sentence across two paragraphs has a block in each, with one number.
    assert doc.values("//paragraph[2]/sentence/token::text") == ["A", "el", "mar"]
    assert doc.values("//paragraph[3]/sentence/token::text") == ["vamos", "."]
    assert doc.values("//token @| count") == [8]
    assert doc.values("//paragraph[1]/sentence/token[2]->(head)::text") == ["Hello"]
    # The multiword token's words stand at its start.
    assert doc.values("//paragraph[2]/sentence/token::::at") == [0, 0, 3]
    # A form that differs only in case does not align; the offset counts
    # the separators of the joined prose.
    wrong = write(tmp_path, "wrong.conllu", conllu(["Hello", "world", "."], ["al", "mar"]))
    assert open_message("corpus:" + essay + "?conllu=" + wrong) == (
        'corpus: CoNLL-U sentence 2, token 1: "al" does not align with the text at offset 14 ("Al mar\\n\\nvamos. Tail left")')


@pytest.mark.parametrize("outer,inner", [("zip", "zip"), ("zip", "tar.gz"), ("tar.gz", "zip"), ("tar.gz", "tar.gz")])
def test_text_over_an_archive_reads_the_archives_inside_it(tmp_path, outer, inner):
    innermost = archive_bytes("zip", {"d.txt": b"Deepest.\n"})
    middle = archive_bytes(inner, {"b.md": b"Inside.\n", "deeper.zip": innermost})
    path = tmp_path / f"outer.{outer}"
    path.write_bytes(archive_bytes(outer, {f"inner.{inner}": middle, "c.md": b"Beside.\n"}))
    doc = _vesko.open("text:" + str(path))
    assert sorted(doc.values("//paragraph::text")) == ["Beside.", "Deepest.", "Inside."]
    assert doc.warnings == []


def test_an_archive_inside_a_prose_directory_keeps_the_prose_reading(tmp_path):
    with zipfile.ZipFile(tmp_path / "inner.zip", "w") as z:
        z.writestr("a.txt", "Inside.\n")
    write(tmp_path, "b.txt", "Beside.\n")
    doc = _vesko.open("text:" + str(tmp_path))
    assert sorted(doc.values("//paragraph::text")) == ["Beside.", "Inside."]


def test_files_that_do_not_read_are_warnings_of_the_document(tmp_path):
    write(tmp_path, "a.txt", "Alpha.\n")
    rtf = write(tmp_path, "d.rtf", "no header")
    doc = _vesko.open("text:" + str(tmp_path))
    assert doc.warnings == []  # nothing is read before a query walks in
    assert doc.values("//paragraph::text") == ["Alpha."]
    assert doc.warnings == [
        "text: " + rtf + " not read, its fields answer null: not an RTF document (no `{\\rtf` header)"]
    assert _vesko.loads("{}", "json").warnings == []
