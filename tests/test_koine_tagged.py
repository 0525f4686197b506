"""HTML, DocBook, JATS and BibTeX files read through the koine view."""

import pytest

import _vesko

HTML = (
    "<!DOCTYPE html><html><head><title>Gone</title></head><body>"
    "<h1>Title</h1><p>Hello <em>world</em>, see <a href='https://e.org'>the site</a>.</p>"
    "<h2>Part</h2><ul><li>one</li><li>two</li></ul><ol><li>first</li></ol>"
    "<blockquote><p>quoted</p></blockquote><pre><code>print(1)</code></pre>"
    "<table><tr><th>h</th></tr><tr><td>cell</td></tr></table>"
    "<div class='verse'><p class='verse-title'>Song</p><p class='strophe'>line one<br>line two</p></div>"
    "</body></html>"
)
DOCBOOK = (
    "<?xml version='1.0'?><article xmlns='http://docbook.org/ns/docbook' xmlns:xlink='http://www.w3.org/1999/xlink'>"
    "<info><title>Book</title><author><personname>A</personname></author></info>"
    "<section><title>One</title><para>First<footnote><para>The note.</para></footnote> para.</para>"
    "<section><title>Inner</title><itemizedlist><listitem><para>item</para></listitem></itemizedlist>"
    "<programlisting language='C'><![CDATA[a &lt; b]]></programlisting></section></section>"
    "<section><title>Two</title><para>See <link xlink:href='https://e.org'>here</link>.</para></section></article>"
)
JATS = (
    "<!DOCTYPE article PUBLIC '-//NLM//DTD JATS (Z39.96) Journal Archiving and Interchange DTD v1.2//EN' 'x.dtd'>"
    "<article xmlns:xlink='http://www.w3.org/1999/xlink'><front><article-meta><title-group><article-title>Paper"
    "</article-title></title-group><contrib-group><contrib><name><surname>Quill</surname>"
    "<given-names>Mara</given-names></name></contrib></contrib-group><abstract><p>Short.</p></abstract>"
    "</article-meta></front><body><sec><title>Intro</title><p>As shown <xref ref-type='bibr' rid='r1'>[1]</xref>"
    "<fn><p>A note.</p></fn>, and <xref ref-type='bibr' rid='r9'/>.</p></sec></body><back><ref-list><ref id='r1'>"
    "<element-citation publication-type='journal'><person-group><name><surname>Roe</surname>"
    "<given-names>A</given-names></name></person-group><article-title>On Things</article-title>"
    "<source>J</source><year>2001</year></element-citation></ref><ref id='r2'><mixed-citation "
    "publication-type='book'>Poe E. <source>Tales</source>. 1845.</mixed-citation></ref></ref-list></back></article>"
)
BIB = (
    "@Article{roe2001, author = {Roe, Ann}, title = {On {Things}}, journal = \"J\", year = 2001}\n"
    "@comment{ignored}\n"
    "@book{poe1845, author = {Poe, Edgar}, title = {Tales}, year = {1845}}\n"
)

# (file name, text, source template, query, expected values)
CASES = [
    ("p.html", HTML, "koine:{p}", "//section @| count", [2]),
    ("p.Html", HTML, "koine:{p}", "//paragraph::text",
     ["Hello world, see the site (https://e.org).", "one", "two", "first", "quoted"]),
    ("p.htm", HTML, "koine:{p}", "//ref::target", ["https://e.org"]),
    ("p.html", HTML, "koine:{p}", "//verbatim::text", ["print(1)"]),
    ("p.html", HTML, "koine:{p}", "//verse @| count", [1]),
    ("p.html", HTML, "koine:{p}", "//stichos::text", ["line one", "line two"]),
    ("p.txt", HTML, "koine:{p}?format=html", "//section @| count", [2]),
    ("b.xml", DOCBOOK, "koine:{p}", ".::title", ["Book"]),
    ("b.xml", DOCBOOK, "koine:{p}", "//section::lemma", ["One", "Inner", "Two"]),
    ("b.xml", DOCBOOK, "koine:{p}", "//paragraph::text",
     ["Book", "First para.", "item", "The note.", "See here (https://e.org)."]),
    ("b.xml", DOCBOOK, "koine:{p}", "/footnote::text", ["The note."]),
    ("b.xml", DOCBOOK, "koine:{p}", "//verbatim::text", ["a &lt; b"]),
    ("b.txt", DOCBOOK, "koine:{p}?format=docbook", "//section @| count", [3]),
    ("j.xml", JATS, "koine:{p}", ".::title", ["Paper"]),
    ("j.xml", JATS, "koine:{p}", "//section::lemma", ["Intro"]),
    ("j.xml", JATS, "koine:{p}", "/footnote::text", ["A note."]),
    ("j.xml", JATS, "koine:{p}", "//bib::onym", ["r1", "r2"]),
    ("j.txt", JATS, "koine:{p}?format=jats", "//bib @| count", [2]),
    ("r.bib", BIB, "koine:{p}", "//bib::onym", ["roe2001", "poe1845"]),
    ("r.BIB", BIB, "koine:{p}", "//bib @| count", [2]),
    ("r.bib", BIB, "text:{p}", "//bib::onym", ["roe2001", "poe1845"]),
    ("e.bib", "", "koine:{p}", "//bib @| count", [0]),
]


@pytest.mark.parametrize("name,text,template,query,expected", CASES)
def test_tagged_documents(tmp_path, monkeypatch, name, text, template, query, expected):
    monkeypatch.chdir(tmp_path)
    (tmp_path / name).write_bytes(text.encode("utf-8"))
    doc = _vesko.open(template.format(p=name))
    assert doc.format == "text"
    assert doc.values(query) == expected


def test_citations_find_their_references(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "j.xml").write_text(JATS, encoding="utf-8")
    doc = _vesko.open("koine:j.xml")
    # r1 is in the reference list, r9 is not: both citations stay.
    assert doc.values("//cit::target") == ["r1", "r9"]
    assert doc.values("//bib[::onym = 'r1']::title") == ["On Things"]


# (file name, text, the ValueError's message)
FAILURES = [
    ("t.html", "<p>x</p> loose", "importing t.html through pelta: html import: bare text at block level: `loose`"),
    ("t.html", "<p>a<br>b</p>", "importing t.html through pelta: html import: unsupported inline element: `<br>`"),
    ("q.html", "<blockquote>" * 70, "importing q.html through pelta: html import: nesting deeper than 64 levels"),
    ("d.xml", "<book xmlns='http://docbook.org/ns/docbook'><chapter/></book>",
     "importing d.xml through pelta: missing or unreadable resource: docbook import: unsupported <chapter/> at "
     "block level"),
    ("j.xml", "<!DOCTYPE article PUBLIC '-//NLM//DTD x'><article><body><p><bold>" * 1 + "<bold>" * 80,
     "importing j.xml through pelta: missing or unreadable resource: jats import: nesting deeper than 64 levels"),
    ("j.xml", "<!DOCTYPE article PUBLIC '-//NLM//DTD x'><article><body><sec><p>x</p></sec></body></article>",
     "importing j.xml through pelta: missing or unreadable resource: jats import: sec without a title"),
    ("r.bib", "@string{a = {b}}", "importing r.bib through pelta: missing or unreadable resource: bibtex import: "
     "@string is not supported"),
    ("r.bib", "@misc{k, a=" + "{" * 70, "importing r.bib through pelta: missing or unreadable resource: bibtex import: "
     "nesting deeper than 64 levels"),
]


@pytest.mark.parametrize("name,text,expected", FAILURES)
def test_import_failures(tmp_path, monkeypatch, name, text, expected):
    monkeypatch.chdir(tmp_path)
    (tmp_path / name).write_text(text, encoding="utf-8")
    with pytest.raises(ValueError) as info:
        _vesko.open("koine:" + name)
    assert str(info.value) == expected
    # The nesting counter is back at zero: the next import on this thread succeeds.
    (tmp_path / "ok.html").write_text("<blockquote>" * 60 + "</blockquote>" * 60, encoding="utf-8")
    assert _vesko.open("koine:ok.html").values("//blockquote @| count") == [60]


def test_text_reads_bibtex_with_its_context_line(tmp_path):
    (tmp_path / "r.bib").write_text("@misc(k)", encoding="utf-8")
    with pytest.raises(ValueError) as info:
        _vesko.open("text:" + str(tmp_path / "r.bib"))
    assert str(info.value) == ("reading " + str(tmp_path / "r.bib") + " as BibTeX through citora: missing or "
                               "unreadable resource: bibtex import: expected `{` after @misc")


TEI = ("<TEI xmlns='http://www.tei-c.org/ns/1.0'><teiHeader><fileDesc><titleStmt><title>Odes</title></titleStmt>"
       "</fileDesc></teiHeader><text><body><div><head>One</head><p>First <hi>para</hi>.</p></div></body></text></TEI>")
FB2 = ("<FictionBook xmlns='http://www.gribuser.ru/xml/fictionbook/2.0'><description><title-info>"
       "<book-title>B</book-title></title-info></description><body><section><p>A line.</p></section></body>"
       "</FictionBook>")
OSIS = ("<osis xmlns='http://www.bibletechnologies.net/2003/OSIS/namespace'><osisText><header><work osisWork='x'/>"
        "</header><div type='book' osisID='Gen'><chapter osisID='Gen.1'><p><verse osisID='Gen.1.1'>In the "
        "beginning.</verse></p></chapter></div></osisText></osis>")
PREFIXED = [("TEI", TEI, "t", "koine:{p}"), ("TEI", TEI, "t", "lit:{p}"), ("TEI", TEI, "tei", "text:{p}"),
            ("DocBook", DOCBOOK, "db", "koine:{p}"), ("FictionBook", FB2, "fb", "koine:{p}"),
            ("OSIS", OSIS, "o", "lit:{p}")]


@pytest.mark.parametrize("vocabulary,text,prefix,template", PREFIXED,
                         ids=[f"{v} {t.split(':')[0]}" for v, _, _, t in PREFIXED])
def test_a_vocabulary_written_with_a_prefix_reads_as_without(tmp_path, monkeypatch, vocabulary, text, prefix,
                                                             template):
    # Namespace-aware writers (ElementTree here) put a prefix on every name
    # of the namespace they were given one for.
    import xml.etree.ElementTree as ET

    monkeypatch.chdir(tmp_path)
    root = ET.fromstring(text)
    ET.register_namespace(prefix, root.tag[1:].split("}")[0])
    prefixed = ET.tostring(root, encoding="unicode")
    assert prefixed.startswith(f"<{prefix}:")
    (tmp_path / "plain.xml").write_text(text, encoding="utf-8")
    (tmp_path / "prefixed.xml").write_text(prefixed, encoding="utf-8")
    plain = _vesko.open(template.format(p="plain.xml")).values("//paragraph::text")
    assert plain
    assert _vesko.open(template.format(p="prefixed.xml")).values("//paragraph::text") == plain


# Refusals of every XML vocabulary show the tag as written, never a token's inner form.
TAG_REFUSALS = [
    ("t.xml", TEI.replace("<div>", "<div><frob a='1 &amp; 2'/>"), "unsupported <frob a=\"1 &amp; 2\"/> at block level"),
    ("t.xml", TEI.replace("</teiHeader>", "</teiHeader>stray words"), "unexpected text \"stray words\" at document level"),
    ("t.xml", TEI.replace("<teiHeader>", "</div><teiHeader>"), "unexpected </div> at document level"),
    ("d.xml", DOCBOOK.replace("<section>", "<section><frob/>", 1), "unsupported <frob/> at block level"),
]


@pytest.mark.parametrize("name,text,expected", TAG_REFUSALS)
def test_refusals_show_tags_as_written(tmp_path, monkeypatch, name, text, expected):
    monkeypatch.chdir(tmp_path)
    (tmp_path / name).write_text(text, encoding="utf-8")
    with pytest.raises(ValueError) as info:
        _vesko.open("koine:" + name)
    assert str(info.value).endswith(expected)
