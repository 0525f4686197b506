"""EPUB as prose: open("text:book.epub") reads the spine's documents in order."""

import zipfile

import pytest

import _vesko

CONTAINER = """<?xml version="1.0"?>
<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0">
<rootfiles><rootfile full-path="{path}" media-type="application/oebps-package+xml"/></rootfiles></container>"""


def package(items, spine):
    manifest = "".join('<item id="%s" href="%s" media-type="application/xhtml+xml"/>' % i for i in items)
    refs = "".join('<itemref idref="%s"%s/>' % ((r, "") if isinstance(r, str) else r) for r in spine)
    return ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">'
            "<manifest>%s</manifest><spine>%s</spine></package>" % (manifest, refs))


def xhtml(body):
    return ('<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" '
            'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>x</title></head><body>%s</body></html>' % body)


def book(tmp_path, members, name="book.epub"):
    path = tmp_path / name
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/epub+zip")
        for member, data in members.items():
            z.writestr(member, data)
    return str(path)


def standard(tmp_path, **extra):
    members = {
        "META-INF/container.xml": CONTAINER.format(path="OEBPS/content.opf"),
        "OEBPS/content.opf": package(
            [("c1", "Text/ch1.xhtml"), ("c2", "Text/Chapter%202.xhtml#start"), ("nav", "nav.xhtml"), ("cv", "../cover.xhtml")],
            ["cv", "c1", ("nav", ' linear="no"'), "c2", "missing"]),
        "cover.xhtml": xhtml("<p>Cover</p>"),
        "OEBPS/nav.xhtml": xhtml("<p>Navigation</p>"),
        "OEBPS/Text/ch1.xhtml": xhtml('<h1 id="c1">One</h1><p>See <a href="Chapter%202.xhtml#s2">two</a>'
                                      '<a epub:type="noteref" href="#n1">1</a>, <a href="#c1">top</a>, '
                                      '<a href="https://e.org/">web</a>.</p>'
                                      '<aside epub:type="footnote" id="n1"><p>Note.</p></aside>'),
        "OEBPS/Text/Chapter 2.xhtml": xhtml('<h1 id="s2">Two</h1><p>End.</p>'),
    }
    members.update(extra)
    return book(tmp_path, members)


def test_the_spine_reads_in_order_with_links_rebased(tmp_path):
    doc = _vesko.open("text:" + standard(tmp_path))
    assert doc.format == "text"
    assert doc.values("//paragraph::text")[:2] == ["Cover", "See two, top, web."]
    assert doc.values("/section::title") == ["One", "Two"]
    assert "Navigation" not in doc.values(".::text")[0]
    assert doc.values("/section::onym") == ["Text/ch1.xhtml#c1", "Text/Chapter 2.xhtml#s2"]
    assert doc.values("//ref::target") == ["Text/Chapter 2.xhtml#s2", "Text/ch1.xhtml#c1", "https://e.org/"]
    assert doc.values("/footnote::onym") == ["n1"]
    assert doc.values("//paragraph/footnote::onym") == ["n1"]


@pytest.mark.parametrize("hrefs,spine", [
    ([("a", "a.xhtml")], ["a", "a"]),
    ([("a", "a.xhtml#o1"), ("b", "a.xhtml#o2"), ("c", "./a.xhtml"), ("z", "z.xhtml")], ["a", "z", "b", "c"]),
])
def test_a_document_named_again_is_read_once(tmp_path, hrefs, spine):
    members = {
        "META-INF/container.xml": CONTAINER.format(path="content.opf"),
        "content.opf": package(hrefs, spine),
        "a.xhtml": xhtml('<p id="o1">Once</p><p id="o2">only</p>'),
        "z.xhtml": xhtml("<p>Last</p>"),
    }
    doc = _vesko.open("text:" + book(tmp_path, members))
    assert doc.values("//paragraph::text") == ["Once", "only"] + (["Last"] if "z" in spine else [])


@pytest.mark.parametrize(
    "members,message",
    [
        ({"x.txt": "no"}, "META-INF/container.xml is missing \u2014 not an EPUB"),
        ({"meta-inf/container.xml": CONTAINER.format(path="c.opf")}, "META-INF/container.xml is missing"),
        ({"META-INF/container.xml": "<container><rootfile/></container>"}, "container.xml names no package rootfile"),
        ({"META-INF/container.xml": "<container><rootfile"}, "container.xml names no package rootfile"),
        ({"META-INF/container.xml": CONTAINER.format(path="OPS/p.opf")}, "the package (OPS/p.opf) is missing from the archive"),
        ({"META-INF/container.xml": CONTAINER.format(path="p.opf"), "p.opf": package([("a", "a.xhtml")], ["a"]),
          "a.xhtml": b"<p>\xff</p>"}, "member a.xhtml: "),
    ],
)
def test_each_failure_names_what_is_wrong(tmp_path, members, message):
    with pytest.raises(ValueError) as info:
        _vesko.open("text:" + book(tmp_path, members))
    assert "as EPUB" in str(info.value)
    assert message in str(info.value)


def test_not_a_zip_is_refused(tmp_path):
    p = tmp_path / "b.epub"
    p.write_bytes(b"plain bytes, not a zip")
    with pytest.raises(ValueError) as info:
        _vesko.open("text:" + str(p))
    assert "not an epub (zip) container: " in str(info.value)


def test_a_member_past_the_ratio_bound_is_refused_by_name(tmp_path):
    members = {
        "META-INF/container.xml": CONTAINER.format(path="p.opf"),
        "p.opf": package([("a", "big.xhtml")], ["a"]),
        "big.xhtml": "<p>" + " " * (80 << 20) + "</p>",
    }
    with pytest.raises(ValueError) as info:
        _vesko.open("text:" + book(tmp_path, members))
    assert "member big.xhtml: " in str(info.value)


def test_spine_order_agrees_with_ebooklib(tmp_path):
    epub = pytest.importorskip("ebooklib.epub")
    b = epub.EpubBook()
    b.set_identifier("id")
    b.set_title("T")
    chapters = []
    for i in range(12):
        c = epub.EpubHtml(title="c%d" % i, file_name="c%02d.xhtml" % i)
        c.content = "<h1>Chapter %d</h1><p>Body %d.</p>" % (i, i)
        b.add_item(c)
        chapters.append(c)
    order = chapters[5:] + chapters[:5]
    b.spine = order
    b.toc = order
    b.add_item(epub.EpubNcx())
    path = str(tmp_path / "gen.epub")
    epub.write_epub(path, b)
    read = epub.read_epub(path)
    by_id = {item.id: item for item in read.get_items()}
    expected = []
    for idref, _ in read.spine:
        item = by_id[idref]
        heading = [line for line in item.get_content().decode().split("<h1>")[1:]]
        expected.append(heading[0].split("</h1>")[0])
    assert len(expected) == 12
    assert _vesko.open("text:" + path).values("/section::title") == expected


# Notes as writers mark them up: (what, the chapter's body, the notes' texts,
# the paragraphs' texts).
NOTE_MARKUPS = [
    ("pandoc's footnotes section",
     '<p>Text.<a href="#fn1" class="footnote-ref" id="fnref1" epub:type="noteref">1</a></p>'
     '<section class="footnotes" epub:type="footnotes"><hr /><ol>'
     '<li id="fn1" epub:type="footnote"><p>The body.<a href="#fnref1" class="footnote-back" '
     'role="doc-backlink">\u21a9\ufe0e</a></p></li></ol></section>',
     ["The body."], ["Text."]),
    ("DPUB-ARIA roles", '<p>Text.<a role="doc-noteref" href="#e1">1</a></p><ol>'
                        '<li role="doc-endnote" id="e1">End note <a role="doc-backlink" href="#r1">back</a></li></ol>',
     ["End note"], ["Text."]),
    ("a list that is not only notes stays a list", '<ol><li>kept</li><li epub:type="footnote" id="n">n</li></ol>',
     ["n"], []),
]


@pytest.mark.parametrize("body,notes,paragraphs", [c[1:] for c in NOTE_MARKUPS], ids=[c[0] for c in NOTE_MARKUPS])
def test_notes_keep_their_words_and_leave_nothing_behind(tmp_path, body, notes, paragraphs):
    members = {
        "META-INF/container.xml": CONTAINER.format(path="content.opf"),
        "content.opf": package([("c1", "ch1.xhtml")], ["c1"]),
        "ch1.xhtml": xhtml(body),
    }
    doc = _vesko.open("text:" + book(tmp_path, members))
    assert doc.values("/*<note>::text") == notes
    assert doc.values("/paragraph::text") == paragraphs
    kept = ["kept"] if "kept" in body else []
    assert doc.values("//ordered-item::text") == kept


def test_a_pandoc_book_with_footnotes_reads_its_notes(tmp_path):
    import shutil
    import subprocess
    if not shutil.which("pandoc"):
        pytest.skip("pandoc is not installed")
    source = tmp_path / "n.md"
    source.write_text("---\ntitle: Notes\n---\n\n# One\n\nFirst claim.[^a] Second claim.[^b]\n\n"
                      "[^a]: Where it comes from.\n\n[^b]: Another *source*.\n", encoding="utf-8")
    for version, ext in (("epub3", "epub"), ("html5", "html")):
        path = tmp_path / f"n-{version}.{ext}"
        subprocess.run(["pandoc", "-s", str(source), "-t", version, "-o", str(path)], check=True, timeout=120,
                       capture_output=True)
        doc = _vesko.open(f"text:{path}")
        assert doc.values("/*<note>::text") == ["Where it comes from.", "Another source."], version
        assert doc.values("//ordered-list @| count") == [0], version
        assert "\u21a9" not in doc.values(".::text")[0], version
