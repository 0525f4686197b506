"""FictionBook 2 e-books read through the koine view and the lit: reading, and
the importer against pandoc's fb2 reader and lxml on generated books, on
structure only."""

import json
import os
import random
import shutil
import subprocess

import pytest

import _vesko

FB2_NS = "http://www.gribuser.ru/xml/fictionbook/2.0"
BOOK = (
    "<?xml version='1.0' encoding='utf-8'?>"
    f"<FictionBook xmlns='{FB2_NS}' xmlns:l='http://www.w3.org/1999/xlink'>"
    "<stylesheet type='text/css'>p {}</stylesheet>"
    "<description><title-info><genre>prose</genre><author><first-name>Ann</first-name><last-name>Roe</last-name>"
    "</author><book-title>Tales</book-title><annotation><p>Short tales.</p></annotation></title-info>"
    "<document-info><author><nickname>maker</nickname></author></document-info></description>"
    "<body><section id='one'><title><p>One</p></title><epigraph><p>Before all.</p><text-author>Sage</text-author>"
    "</epigraph><p>First<a l:href='#n1' type='note'>1</a> para, see <a l:href='#two'>two</a>.</p>"
    "<poem><title><p>Song</p></title><stanza><v>line one</v><v>line two</v></stanza><stanza><v>line three</v>"
    "</stanza><date>1901</date></poem></section>"
    "<section id='two'><title><p>Two</p></title><section><title><p>Inner</p></title><p>Deep, at "
    "<a l:href='https://e.org'>the site</a>.</p><cite><p>Quoted.</p><text-author>Someone</text-author></cite>"
    "<table><tr><th>h</th></tr><tr><td>cell</td></tr></table></section></section></body>"
    "<body name='notes'><title><p>Notes</p></title><section id='n1'><title><p>1</p></title><p>The note.</p></section>"
    "</body><binary id='i.png' content-type='image/png'>QUJD</binary></FictionBook>"
)

# (file name, source template, query, expected values)
CASES = [
    ("b.fb2", "koine:{p}", ".::title", ["Tales"]),
    ("b.fb2", "koine:{p}", "//section::lemma", ["One", "Two", "Inner"]),
    ("b.FB2", "koine:{p}", "//section::level", [1, 1, 2]),
    ("b.fb2", "koine:{p}", "//stichos::text", ["line one", "line two", "line three"]),
    ("b.fb2", "koine:{p}", "//verse @| count", [1]),
    ("b.fb2", "koine:{p}", "/footnote::text", ["The note."]),
    ("b.fb2", "koine:{p}", "//ref::target", ["two", "https://e.org"]),
    ("b.fb2", "koine:{p}", "//blockquote/paragraph::text", ["Before all.", "Quoted."]),
    ("b.fb2", "koine:{p}", "//unordered-item::text", ["h", "cell"]),
    ("b.txt", "koine:{p}?format=fb2", "//section @| count", [3]),
    ("b.xml", "koine:{p}", "//section @| count", [3]),
    ("b.fb2", "lit:{p}", "//section::lemma", ["One", "Two", "Inner"]),
    ("b.fb2", "lit:{p}", "//stichos::text", ["line one", "line two", "line three"]),
    ("b.fb2", "lit:{p}", "/footnote::text", ["The note."]),
    ("b.xml", "lit:{p}", "//section @| count", [3]),
    ("b.fb2", "text:{p}", "//section @| count", [3]),
    ("e.fb2", "koine:{p}", "//paragraph @| count", [0]),
]


@pytest.mark.parametrize("name,template,query,expected", CASES)
def test_fb2_books(tmp_path, monkeypatch, name, template, query, expected):
    monkeypatch.chdir(tmp_path)
    text = "<FictionBook/>" if name.startswith("e.") else BOOK
    (tmp_path / name).write_text(text, encoding="utf-8")
    doc = _vesko.open(template.format(p=name))
    assert doc.format == "text"
    assert doc.values(query) == expected


DEEP = f"<FictionBook xmlns='{FB2_NS}'><body>"

def at(text, marker):
    """Where the first `marker` of `text` stands, as messages end."""
    before = text[:text.index(marker)]
    return f" at line {before.count(chr(10)) + 1} column {len(before) - (before.rfind(chr(10)) + 1) + 1}"


BINARY = DEEP + "<p>x</p></body><binary id='a'>QUJD"
STYLESHEET = f"<FictionBook xmlns='{FB2_NS}'><stylesheet>p"
COMMENT = f"<FictionBook xmlns='{FB2_NS}'><!-- open"
# (text, the ValueError's message after "importing b.fb2 through pelta: ")
FAILURES = [
    (DEEP + "<section>" * 64, "fb2 import: elements nested deeper than 64 levels"),
    (DEEP + "<p>" + "<emphasis>" * 63, "fb2 import: elements nested deeper than 64 levels"),
    (BINARY, "missing or unreadable resource: tei import: unterminated <binary>" + at(BINARY, "<binary")),
    (STYLESHEET, "missing or unreadable resource: tei import: unterminated <stylesheet>" + at(STYLESHEET, "<style")),
    (COMMENT, "missing or unreadable resource: tei import: unterminated comment" + at(COMMENT, "<!--")),
]


@pytest.mark.parametrize("text,expected", FAILURES)
def test_fb2_failures(tmp_path, monkeypatch, text, expected):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "b.fb2").write_text(text, encoding="utf-8")
    with pytest.raises(ValueError) as info:
        _vesko.open("koine:b.fb2")
    assert str(info.value) == "importing b.fb2 through pelta: " + expected
    # At the bound the book reads: the body, 62 sections and the paragraph.
    (tmp_path / "ok.fb2").write_text(DEEP + "<section>" * 62 + "<p>x</p>" + "</section>" * 62 + "</body></FictionBook>",
                                     encoding="utf-8")
    assert _vesko.open("koine:ok.fb2").values("//paragraph::text") == ["x"]


# (book, the fault as the XML reader finds it, as the importers do): an XML
# fault on a later line, on the three roads a FictionBook file is read by.
BROKEN_BOOKS = [
    ("<?xml version='1.0'?>\n<FictionBook>\n<description><publish-info><publisher>x</publisher></description>\n"
     "<body><p>x</p></body>\n</FictionBook>\n", "</description>", "<publish-info>"),
    ("<FictionBook>\n<body>\n<p>a<!-- never closed</p>\n</body></FictionBook>", "<!--", "<!--"),
    ("<FictionBook>\n<body>\n  <p>Hello <a href=\"x</p></body></FictionBook>", "<a ", "<a "),
]


@pytest.mark.parametrize("text,xml_marker,import_marker", BROKEN_BOOKS)
def test_an_xml_fault_of_a_book_says_where_on_every_road(tmp_path, text, xml_marker, import_marker):
    path = tmp_path / "b.fb2"
    path.write_text(text, encoding="utf-8")
    for road, marker in (("", xml_marker), ("text:", import_marker), ("koine:", import_marker)):
        with pytest.raises(ValueError) as info:
            _vesko.open(road + str(path))
        assert str(info.value).endswith(at(text, marker)), (road, str(info.value))


# ---- Differential ---------------------------------------------------------------

WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]

needs_pandoc = pytest.mark.skipif(shutil.which("pandoc") is None and os.environ.get("CI") != "true",
                                  reason="pandoc is not installed")


def words(rng, n=4):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def generated_book(seed):
    """A book of titled sections nested up to three deep holding paragraphs,
    poems and note links; every note link reaches a note."""
    rng = random.Random(seed)
    notes = []

    def paragraph():
        text = words(rng)
        if rng.random() < 0.3:
            n = len(notes) + 1
            notes.append(f"<section id='n{n}'><title><p>{n}</p></title><p>{words(rng, 3)}</p></section>")
            text += f"<a l:href='#n{n}' type='note'>{n}</a> {words(rng, 2)}"
        if rng.random() < 0.3:
            text = f"<emphasis>{rng.choice(WORDS)}</emphasis> " + text
        return f"<p>{text}</p>"

    def poem():
        stanzas = "".join("<stanza>" + "".join(f"<v>{words(rng, 3)}</v>" for _ in range(rng.randint(1, 4)))
                          + "</stanza>" for _ in range(rng.randint(1, 3)))
        return f"<poem>{stanzas}</poem>"

    def section(depth):
        parts = [f"<section><title><p>{words(rng, 2)}</p></title>"]
        for _ in range(rng.randint(1, 4)):
            parts.append(poem() if rng.random() < 0.2 else paragraph())
        if depth < 3:
            for _ in range(rng.randint(0, 2)):
                parts.append(section(depth + 1))
        parts.append("</section>")
        return "".join(parts)

    body = "".join(section(1) for _ in range(rng.randint(2, 5)))
    return (f"<?xml version='1.0' encoding='utf-8'?><FictionBook xmlns='{FB2_NS}' "
            "xmlns:l='http://www.w3.org/1999/xlink'><description><title-info><book-title>Generated</book-title>"
            f"</title-info></description><body>{body}</body><body name='notes'>{''.join(notes)}</body></FictionBook>")


def pandoc_counts(text):
    out = subprocess.run(["pandoc", "-f", "fb2", "-t", "json"], input=text.encode(), capture_output=True,
                         check=True, timeout=300).stdout
    found = {"headings": [], "stanzas": 0, "lines": 0, "notes": 0}

    def walk(node):
        if isinstance(node, list):
            for x in node:
                walk(x)
        elif isinstance(node, dict) and "t" in node:
            t, c = node["t"], node.get("c")
            if t == "Header":
                # pandoc keeps level 1 for a body's title: a top section is a level 2 header.
                found["headings"].append(c[0] - 1)
            elif t == "LineBlock":
                found["stanzas"] += 1
                found["lines"] += len(c)
            elif t == "Note":
                found["notes"] += 1
            if c is not None:
                walk(c)

    walk(json.loads(out)["blocks"])
    found["headings"].sort()
    return found


def our_counts(tmp_path, text):
    path = tmp_path / "g.fb2"
    path.write_text(text, encoding="utf-8")
    doc = _vesko.open("koine:" + str(path))
    return {
        "headings": sorted(doc.values("//section::level")),
        "stanzas": doc.values("//strophe @| count")[0],
        "lines": doc.values("//stichos @| count")[0],
        "notes": doc.values("/footnote @| count")[0],
    }, doc


@needs_pandoc
@pytest.mark.parametrize("seed", range(6))
def test_structure_against_pandoc_and_lxml(tmp_path, seed):
    from lxml import etree

    text = generated_book(seed)
    root = etree.fromstring(text.encode())
    ns = "{" + FB2_NS + "}"
    count = lambda name: sum(1 for _ in root.iter(ns + name))
    ours, doc = our_counts(tmp_path, text)
    # The generator wrote what it meant to: every section titled, every note called once.
    main_sections = sum(1 for _ in root.find(ns + "body").iter(ns + "section"))
    assert len(ours["headings"]) == main_sections
    assert ours["stanzas"] == count("stanza")
    assert ours["lines"] == count("v")
    assert ours["notes"] == count("a")
    assert doc.values("//verse @| count") == [count("poem")]
    assert ours == pandoc_counts(text)
