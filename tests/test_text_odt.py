"""open("text:essay.odt"): OpenDocument texts, packaged and flat, read into the text model."""

import io
import json
import shutil
import subprocess
import zipfile

import pytest

import _vesko

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
      'xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:dc="http://purl.org/dc/elements/1.1/" '
      'xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"')
MIME = "application/vnd.oasis.opendocument.text"

STYLES = (f'<?xml version="1.0" encoding="UTF-8"?><office:document-styles {NS}><office:styles>'
          '<style:style style:family="paragraph" style:name="Heading_20_1" style:default-outline-level="1"/>'
          '<style:style style:family="paragraph" style:name="Heading_20_2" style:default-outline-level="2"/>'
          '<style:style style:family="paragraph" style:name="Sub" style:parent-style-name="Heading_20_2"/>'
          '<style:style style:family="paragraph" style:name="Quote" style:display-name="Quotations"/>'
          '<style:style style:family="text" style:name="Em"><style:text-properties fo:font-style="italic"/>'
          '</style:style>'
          '<style:style style:family="text" style:name="Mono"><style:text-properties style:font-pitch="fixed"/>'
          '</style:style>'
          '<text:list-style style:name="Num"><text:list-level-style-number text:level="1"/>'
          '<text:list-level-style-bullet text:level="2"/></text:list-style>'
          '</office:styles></office:document-styles>')


def content(body, automatic=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {NS}>'
            f'<office:automatic-styles>{automatic}</office:automatic-styles>'
            f'<office:body><office:text>{body}</office:text></office:body></office:document-content>')


def meta(fields):
    return (f'<?xml version="1.0" encoding="UTF-8"?><office:document-meta {NS}><office:meta>{fields}'
            '</office:meta></office:document-meta>')


def flat(body, fields="", automatic=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?><office:document {NS}><office:meta>{fields}</office:meta>'
            f'<office:automatic-styles>{automatic}</office:automatic-styles>'
            f'<office:body><office:text>{body}</office:text></office:body></office:document>')


def package(members, mimetype=MIME):
    """A package as the format asks: "mimetype" stored first, the rest deflated."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        if mimetype is not None:
            z.writestr(zipfile.ZipInfo("mimetype"), mimetype, compress_type=zipfile.ZIP_STORED)
        for name, data in members.items():
            z.writestr(name, data)
    return out.getvalue()


def write(tmp_path, data, name="d.odt"):
    path = tmp_path / name
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    return str(path)


def open_body(tmp_path, body, **parts):
    members = {"content.xml": content(body), "styles.xml": STYLES}
    members.update(parts)
    return _vesko.open("text:" + write(tmp_path, package(members)))


def failure(source):
    with pytest.raises(ValueError) as info:
        _vesko.open(source)
    return str(info.value)


def p(text, style=None):
    attr = f' text:style-name="{style}"' if style else ""
    return f"<text:p{attr}>{text}</text:p>"


def h(text, level=None, style=None):
    attrs = (f' text:outline-level="{level}"' if level is not None else "") + \
            (f' text:style-name="{style}"' if style else "")
    return f"<text:h{attrs}>{text}</text:h>"


def cells(*texts, tag="table:table-row"):
    return f"<{tag}>" + "".join(f"<table:table-cell>{p(t)}</table:table-cell>" for t in texts) + f"</{tag}>"


def note(ident, text, cls="footnote"):
    return (f'<text:note text:id="{ident}" text:note-class="{cls}"><text:note-citation>9</text:note-citation>'
            f'<text:note-body>{p(text)}</text:note-body></text:note>')


# (what, body, query, expected)
BODY_CASES = [
    ("a heading's own outline level", h("Intro", 2) + p("x"), "//section::level", [2]),
    ("a style's default outline level through its parent", p("Sub head", "Sub"), "//section::level", [2]),
    ("outline level 0 is a paragraph even in a heading style", h("Zero", 0, "Heading_20_1"),
     "//paragraph::text", ["Zero"]),
    ("quotation runs share one container and close at a heading",
     p("q1", "Quote") + p("q2", "Quote") + h("H", 1) + p("q3", "Quotations") + p("after"),
     "//blockquote::text", ["q1 q2", "q3"]),
    ("a numbered list style with a bullet second level",
     '<text:list text:style-name="Num"><text:list-item>' + p("one") + p("more")
     + "<text:list><text:list-item>" + p("inner") + "</text:list-item></text:list></text:list-item>"
     "<text:list-item>" + p("two") + "</text:list-item></text:list>",
     "//ordered-list/ordered-item::text", ["one more\ninner", "two"]),
    ("the nested list is unordered", '<text:list text:style-name="Num"><text:list-item>' + p("one")
     + "<text:list><text:list-item>" + p("inner") + "</text:list-item></text:list></text:list-item></text:list>",
     "//unordered-item::text", ["inner"]),
    ("header rows name the cells' columns",
     "<table:table><table:table-header-rows>" + cells("H1", "H2") + "</table:table-header-rows>"
     + cells("a", "b") + "</table:table>", "//*<cell>::title", ["H1", "H2"]),
    ("a table without rows adds nothing", "<table:table/>" + "<table:table></table:table>" + p("x"),
     "//ordered-list @| count", [0]),
    ("a nested table's text joins the enclosing cell",
     "<table:table><table:table-row><table:table-cell>" + p("out")
     + "<table:table>" + cells("in1", "in2") + "</table:table></table:table-cell>"
     "<table:table-cell>" + p("right") + "</table:table-cell></table:table-row>" + cells("x", "y") + "</table:table>",
     "//ordered-item::text", ["out in1 in2\nright", "x\ny"]),
    ("text after a nested table is a word of its own",
     "<table:table><table:table-row><table:table-cell>" + p("out") + "<table:table>" + cells("in1", "in2")
     + "</table:table>" + p("after") + "</table:table-cell></table:table-row></table:table>",
     "//ordered-item::text", ["out in1 in2 after"]),
    ("a note's body in a cell is a word of its own",
     "<table:table><table:table-row><table:table-cell>" + p("4.18" + note("n1", "Older") + " kernels")
     + "</table:table-cell></table:table-row></table:table>",
     "//ordered-item::text", ["4.18 Older kernels"]),
    ("footnote and endnote bodies follow the body in order",
     p("One" + note("n1", "Foot") + " two") + p("E" + note("e1", "End", "endnote")),
     "/*::text", ["One two", "E", "Foot", "End"]),
    ("an endnote's body is an endnote", p("One" + note("n1", "Foot") + " two") + p("E" + note("e1", "End", "endnote")),
     "/endnote::text", ["End"]),
    ("the note's citation is not in the text", p("One" + note("n1", "Foot") + " two"),
     "//paragraph::text", ["One two", "Foot"]),
    ("text:s, tabs and line breaks", p('Hello<text:s text:c="3"/>world<text:tab/><text:line-break/>again'),
     "//paragraph::text", ["Hello world again"]),
    ("a link inside and one outside",
     p('See <text:a xlink:href="#sec|outline">there</text:a> and <text:a xlink:href="http://x.org/">site</text:a>'),
     "//ref::target", ["sec", "http://x.org/"]),
    ("a link of blank text has no text", p('a <text:a xlink:href="#t">   </text:a>'), "//ref::text", [""]),
    ("a bookmark before the text anchors the paragraph",
     p('<text:bookmark text:name="lead"/>Text<text:bookmark text:name="mid"/>'), "//paragraph::anchor", ["lead"]),
    ("a bookmark after text is an anchor block", p('Text<text:bookmark-start text:name="mid"/>'),
     "//anchor::anchor", ["mid"]),
    ("index marks", p('<text:alphabetical-index-mark text:string-value="Term"/>Word'),
     "//index-mark::term", ["Term"]),
    ("annotations and tracked changes are left out",
     "<text:tracked-changes>" + p("deleted") + "</text:tracked-changes>"
     + p('in<office:annotation>' + p("comment") + '</office:annotation>side'), "//paragraph::text", ["inside"]),
    # A shape's paragraphs are the document's words, as a DOCX text box's are;
    # its image, title, description and embedded data are not.
    ("a frame's text box joins its paragraph",
     p('in<draw:frame><draw:text-box>' + p("box") + p("two") + '</draw:text-box></draw:frame>side'),
     "//paragraph::text", ["in box two side"]),
    ("a custom shape's text joins its paragraph",
     p('Before <draw:custom-shape draw:name="Shape1"><svg:title>t</svg:title><svg:desc>d</svg:desc>' + p("BOXTEXT")
       + '<draw:enhanced-geometry draw:type="rect"/></draw:custom-shape><text:s/>after'),
     "//paragraph::text", ["Before BOXTEXT after"]),
    ("a group of shapes and an image",
     p('a<draw:g><draw:rect>' + p("r") + '</draw:rect><draw:frame><draw:image><office:binary-data>QUJD'
       '</office:binary-data></draw:image></draw:frame></draw:g>b'), "//paragraph::text", ["a r b"]),
    ("a frame anchored to the page is a paragraph of its own",
     '<draw:frame text:anchor-type="page"><draw:text-box>' + p("boxed") + '</draw:text-box></draw:frame>'
     + p("body"), "//paragraph::text", ["boxed", "body"]),
    ("character references: lower x only, no surrogates", p("&#x41;&#X42;&#xD800;&#67;&amp;"),
     "//paragraph::text", ["AC&"]),
]


@pytest.mark.parametrize("what,body,query,expected", BODY_CASES, ids=[c[0] for c in BODY_CASES])
def test_body(tmp_path, what, body, query, expected):
    assert open_body(tmp_path, body).values(query) == expected


def test_spans_are_ranged_on_the_paragraph(tmp_path):
    doc = open_body(tmp_path, p('Hello <text:span text:style-name="Em">world</text:span> '
                                '<text:span text:style-name="Mono">x()</text:span>'))
    assert doc.values("//emphasis::text") == ["world"]
    assert doc.values("//code::text") == ["x()"]


def test_content_styles_replace_the_shared_ones(tmp_path):
    automatic = '<style:style style:family="text" style:name="Em"/>'
    members = {"content.xml": content(p('a <text:span text:style-name="Em">b</text:span>'), automatic),
               "styles.xml": STYLES}
    doc = _vesko.open("text:" + write(tmp_path, package(members)))
    assert doc.values("//emphasis @| count") == [0]


FIELDS = ('<meta:initial-creator>Ann</meta:initial-creator><dc:creator>Bob</dc:creator>'
          '<dc:title>One</dc:title><dc:title>Two</dc:title><dc:subject>Subj</dc:subject>'
          '<dc:description>About it</dc:description><meta:keyword>Poetry</meta:keyword>'
          '<meta:keyword>poetry</meta:keyword><meta:keyword>prose</meta:keyword>'
          '<meta:creation-date>2020-01-02T03:04:05</meta:creation-date><dc:date>2021-05-06</dc:date>')


@pytest.mark.parametrize("form", ["package", "flat"])
def test_metadata(tmp_path, form):
    if form == "flat":
        doc = _vesko.open("text:" + write(tmp_path, flat(p("x"), FIELDS), "d.fodt"))
    else:
        doc = open_body(tmp_path, p("x"), **{"meta.xml": meta(FIELDS)})
    assert doc.values(".::title") == ["Two"]
    assert doc.values(".::author") == ["Ann"]
    assert doc.values(".::category") == ["Subj"]
    assert doc.values(".::description") == ["About it"]
    assert doc.values(".::tags") == [["Poetry", "prose"]]
    assert doc.values("//paragraph::text") == ["x"]


# (what, file name, bytes, expected paragraph texts)
def route_cases():
    body = content(p("read"))
    return [
        ("odt", "a.odt", package({"content.xml": body})),
        ("upper case extension", "a.ODT", package({"content.xml": body})),
        ("sxw", "a.sxw", package({"content.xml": body}, "application/vnd.sun.xml.writer")),
        ("master", "a.odt", package({"content.xml": body}, "application/vnd.oasis.opendocument.text-master")),
        ("no mimetype member", "a.odt", package({"content.xml": body}, None)),
        ("mimetype with a trailing newline", "a.odt", package({"content.xml": body}, MIME + "\n")),
        ("flat", "a.fodt", flat(p("read")).encode()),
        ("flat UTF-16 with a byte order mark", "a.fodt", b"\xff\xfe" + flat(p("read")).encode("utf-16-le")),
        ("zip sniffed as a text", "a.zip", package({"content.xml": body})),
        ("zip sniffed with its mimetype last", "b.zip",
         package({"content.xml": body, "mimetype": "application/vnd.sun.xml.writer"}, None)),
    ]


@pytest.mark.parametrize("what,name,data", route_cases(), ids=[c[0] for c in route_cases()])
def test_routes(tmp_path, what, name, data):
    assert _vesko.open("text:" + write(tmp_path, data, name)).values("//paragraph::text") == ["read"]


def test_zip_of_another_kind_is_not_read_as_a_text(tmp_path):
    sheet = write(tmp_path, package({"content.xml": content(p("cell"))}, "application/vnd.oasis.opendocument.spreadsheet"),
                  "s.zip")
    opened = _vesko.open("text:" + sheet)
    assert "cell" not in " ".join(str(t) for t in opened.values("//paragraph::text"))


def encrypted(data, member):
    """The package with `member` flagged as encrypted in both of its headers."""
    raw = bytearray(data)
    name = member.encode()
    at = raw.find(b"PK\x01\x02")
    while at >= 0:
        name_len = int.from_bytes(raw[at + 28:at + 30], "little")
        if raw[at + 46:at + 46 + name_len] == name:
            raw[at + 8] |= 1
            local = int.from_bytes(raw[at + 42:at + 46], "little")
            raw[local + 6] |= 1
        at = raw.find(b"PK\x01\x02", at + 4)
    return bytes(raw)


def bomb(name):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), MIME, compress_type=zipfile.ZIP_STORED)
        z.writestr("content.xml", content(p("x")))
        z.writestr(name, b" " * (80 << 20))
    return out.getvalue()


# (what, file name, bytes, message tail after "as OpenDocument: ")
def failure_cases():
    body = content(p("x"))
    huge_mime = io.BytesIO()
    with zipfile.ZipFile(huge_mime, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", MIME + " " * (1 << 20))
        z.writestr("content.xml", body)
    return [
        ("not a zip", "d.odt", b"PK but no archive", "not an OpenDocument (zip) container: "),
        ("a spreadsheet", "d.odt", package({"content.xml": body}, "application/vnd.oasis.opendocument.spreadsheet"),
         'the package\'s mimetype is "application/vnd.oasis.opendocument.spreadsheet", not an OpenDocument text'),
        ("a mimetype in another case", "d.odt", package({"content.xml": body}, MIME.upper()),
         f'the package\'s mimetype is "{MIME.upper()}", not an OpenDocument text'),
        ("the wrong mimetype before the missing content", "d.odt", package({}, "text/plain"),
         'the package\'s mimetype is "text/plain", not an OpenDocument text'),
        ("no content", "d.odt", package({"styles.xml": STYLES}),
         "content.xml is missing \u2014 not an OpenDocument package"),
        ("encrypted content counts as absent", "d.odt", encrypted(package({"content.xml": body}), "content.xml"),
         "content.xml is missing \u2014 not an OpenDocument package"),
        ("a member not UTF-8", "d.odt", package({"content.xml": body.replace("x", "caf\xe9")[38:].encode("latin-1")}),
         "member content.xml: not valid UTF-8 at byte "),
        ("an unknown declared encoding", "d.odt",
         package({"content.xml": b'<?xml version="1.0" encoding="klingon"?>' + body.encode()[38:]}),
         'member content.xml: unknown encoding label "klingon"'),
        ("a flat document not UTF-8", "d.fodt", flat(p("caf\xe9"))[38:].encode("latin-1"),
         "member (flat document): not valid UTF-8 at byte "),
        ("a flat document not well formed", "d.fodt", flat("<text:p>x</text:h>").encode(),
         "malformed ODF XML in content.xml: "),
        ("a truncated content part", "d.odt",
         package({"content.xml": content("<table:table>" + cells("a"))[:-60]}),
         "malformed ODF XML in content.xml: "),
        ("a content part cut after its body", "d.odt",
         package({"content.xml": body[:-len("</office:document-content>")]}), "malformed ODF XML in content.xml: "),
        ("a content part malformed after its body", "d.odt",
         package({"content.xml": body.replace("</office:body>", "</office:body></office:styles>")}),
         "malformed ODF XML in content.xml: "),
        ("a cut styles part", "d.odt", package({"content.xml": body, "styles.xml": STYLES[:-40]}),
         "malformed ODF XML in styles.xml: "),
        ("a huge mimetype", "d.odt", huge_mime.getvalue(), "member mimetype: inflates past the bound of 4096 bytes"),
        ("a member past the ratio bound", "d.odt", bomb("styles.xml"), "member styles.xml: inflates past "),
    ]


@pytest.mark.parametrize("what,name,data,tail", failure_cases(), ids=[c[0] for c in failure_cases()])
def test_failures(tmp_path, what, name, data, tail):
    path = write(tmp_path, data, name)
    message = failure("text:" + path)
    assert message.startswith(f"reading {path}: as OpenDocument: {tail}"), message


def test_a_broken_meta_part_is_quiet(tmp_path):
    doc = open_body(tmp_path, p("x"), **{"meta.xml": meta("<dc:title>T</dc:title><oops")[:-30]})
    assert doc.values(".::title") == ["T"]


def test_encoding_option_reaches_every_member(tmp_path):
    members = {"content.xml": content(p("café"))[38:].encode("cp1252"),
               "meta.xml": meta("<dc:title>Ré</dc:title>")[38:].encode("cp1252")}
    path = write(tmp_path, package(members))
    assert "not valid UTF-8 at byte" in failure("text:" + path)
    doc = _vesko.open("text:" + path + "?encoding=windows-1252")
    assert doc.values("//paragraph::text") == ["café"]
    assert doc.values(".::title") == ["Ré"]
    fodt = write(tmp_path, flat(p("café"))[38:].encode("cp1252"), "f.fodt")
    assert _vesko.open("text:" + fodt + "?encoding=windows-1252").values("//paragraph::text") == ["café"]


def test_ten_thousand_nested_tables_and_notes(tmp_path):
    depth = 10_000
    tables = ("<table:table><table:table-row><table:table-cell>" * depth + p("core")
              + "</table:table-cell></table:table-row></table:table>" * depth)
    notes = p("top" + "<text:note><text:note-body><text:p>n" * depth + "</text:p></text:note-body></text:note>" * depth)
    doc = open_body(tmp_path, tables + notes + p("after"))
    assert doc.values("//ordered-item::text") == ["core"]
    assert doc.values("/paragraph::text") == ["top", "after"]
    assert doc.values("/footnote @| count") == [64]


# ---------------------------------------------------------------------------
# Differential: documents made with odfpy, read by odfpy and by pandoc

def odfpy_document(path):
    odf = pytest.importorskip("odf")
    from odf.opendocument import OpenDocumentText
    from odf.style import Style, TextProperties
    from odf.text import H, P, List, ListItem, ListStyle, ListLevelStyleNumber, Note, NoteBody, NoteCitation, Span
    from odf.table import Table, TableColumn, TableRow, TableCell
    assert odf
    doc = OpenDocumentText()
    em = Style(name="Em", family="text")
    em.addElement(TextProperties(fontstyle="italic"))
    doc.automaticstyles.addElement(em)
    numbered = ListStyle(name="Numbered")
    numbered.addElement(ListLevelStyleNumber(level=1, numformat="1"))
    doc.automaticstyles.addElement(numbered)
    doc.text.addElement(H(outlinelevel=1, text="Alpha"))
    lead = P(text="Lead text with ")
    lead.addElement(Span(stylename=em, text="emphasis"))
    lead.addText(" and a note")
    n = Note(id="ftn1", noteclass="footnote")
    n.addElement(NoteCitation(text="1"))
    body = NoteBody()
    body.addElement(P(text="The note text."))
    n.addElement(body)
    lead.addElement(n)
    lead.addText(".")
    doc.text.addElement(lead)
    doc.text.addElement(H(outlinelevel=2, text="Beta"))
    items = List(stylename=numbered)
    for word in ("one", "two", "three"):
        item = ListItem()
        item.addElement(P(text=word))
        items.addElement(item)
    doc.text.addElement(items)
    table = Table(name="T")
    table.addElement(TableColumn(numbercolumnsrepeated=2))
    for r in range(2):
        row_ = TableRow()
        for c in range(2):
            cell_ = TableCell()
            cell_.addElement(P(text=f"r{r}c{c}"))
            row_.addElement(cell_)
        table.addElement(row_)
    doc.text.addElement(table)
    doc.text.addElement(P(text="Closing   words."))
    doc.save(str(path))
    return doc


def test_differential_against_odfpy(tmp_path):
    path = tmp_path / "made.odt"
    odfpy_document(path)
    from odf import teletype
    from odf.opendocument import load
    from odf.text import P
    peer = load(str(path))
    ours = _vesko.open(f"text:{path}")
    # Top-level paragraphs (not in lists, tables or notes), the note text removed as the citation is.
    texts = []
    for para in peer.text.getElementsByType(P):
        parent = para.parentNode
        if parent is not peer.text:
            continue
        for child in list(para.childNodes):
            if getattr(child, "qname", (None, None))[1] == "note":
                para.removeChild(child)
        texts.append(" ".join(teletype.extractText(para).split()))
    assert ours.values("/section//paragraph::text") == texts


def pandoc_outline(blocks, out):
    def inline(nodes):
        words = []
        for node in nodes:
            kind, c = node["t"], node.get("c")
            if kind == "Str":
                words.append(c)
            elif kind in ("Space", "SoftBreak", "LineBreak"):
                words.append(" ")
            elif kind == "Note":
                out["notes"].append(" ".join(inline(b["c"]) for b in c if b["t"] in ("Para", "Plain")))
            elif isinstance(c, list) and c and isinstance(c[-1], list):
                words.append(inline(c[-1]))
        return "".join(words)

    for block in blocks:
        kind, c = block["t"], block.get("c")
        if kind == "Header":
            out["headings"].append((c[0], inline(c[2])))
        elif kind in ("Para", "Plain"):
            inline(c)
        elif kind in ("BulletList", "OrderedList"):
            for entry in (c if kind == "BulletList" else c[1]):
                out["items"].append(" ".join(inline(b["c"]) for b in entry if b["t"] in ("Para", "Plain")))
        elif kind == "Table":
            out["cells"].extend(" ".join(" ".join(inline(b["c"]) for b in cell_ if b["t"] in ("Para", "Plain")).split())
                                for cell_ in table_cells(c))
        elif kind == "Div":
            pandoc_outline(c[1], out)


def table_cells(c):
    # pandoc 2.10 and later: [attr, caption, colspecs, head, bodies, foot]
    cells_ = []
    head, bodies = c[3], c[4]
    for row_ in head[1]:
        cells_.extend(cell_[4] for cell_ in row_[1])
    for body in bodies:
        for row_ in body[2] + body[3]:
            cells_.extend(cell_[4] for cell_ in row_[1])
    return cells_


def test_differential_against_pandoc(tmp_path):
    if not shutil.which("pandoc"):
        pytest.skip("pandoc is not installed")
    path = tmp_path / "made.odt"
    odfpy_document(path)
    made = subprocess.run(["pandoc", "-f", "odt", "-t", "json", str(path)], check=True, capture_output=True,
                          timeout=120)
    out = {"headings": [], "items": [], "cells": [], "notes": []}
    pandoc_outline(json.loads(made.stdout)["blocks"], out)
    ours = _vesko.open(f"text:{path}")
    assert list(zip(ours.values("//section::level"), ours.values("//section::title"))) == out["headings"]
    assert ours.values("//ordered-list<!tabula>/ordered-item::text") == out["items"]
    assert [c for row_ in ours.values("//*<tabula>/ordered-item::text") for c in row_.split("\n")] == \
        [c for c in out["cells"] if c]  # pandoc writes an empty header row; the model keeps no empty cell
    assert ours.values("/footnote::text") == out["notes"]


def long_body(n):
    """Paragraphs, headings, spans, notes, lists and tables whose texts hold
    characters of two to four bytes and the format's wider white space, long
    enough to cross many of the pieces a package is inflated in."""
    parts = []
    for i in range(n):
        parts.append(f'<text:h text:outline-level="{1 + i % 3}">Kapitel {i} — é𝄞</text:h>'
                     f'<text:p text:style-name="Quote">ça\u00a0va\u2003{"ж" * (i % 7)} &amp; <text:span '
                     f'text:style-name="Em">naïve {i}</text:span><text:note text:id="n{i}"><text:note-citation>'
                     f'{i}</text:note-citation><text:note-body><text:p>note 𝄞 {i}</text:p></text:note-body>'
                     f'</text:note>\u3000end<text:s text:c="3"/>x</text:p>')
        if i % 10 == 0:
            parts.append('<text:list text:style-name="Num"><text:list-item><text:p>一 二</text:p><text:list>'
                         '<text:list-item><text:p>三</text:p></text:list-item></text:list></text:list-item>'
                         '</text:list><table:table><table:table-row><table:table-cell><text:p>ü</text:p>'
                         '</table:table-cell><table:table-cell/></table:table-row></table:table>')
    return "".join(parts)


LONG_QUERIES = ["//*::text", "//paragraph::text", "//heading::text", "//* @| count", ".::text"]


def test_a_long_package_reads_as_the_whole_member_does(tmp_path):
    # A label makes the reader decode each member whole; without one the
    # body is read as content.xml inflates. Both must give the same model.
    path = write(tmp_path, package({"content.xml": content(long_body(3000)), "styles.xml": STYLES,
                                    "meta.xml": meta("<dc:title>Titel ü</dc:title>")}))
    piecewise = _vesko.open("text:" + path)
    whole = _vesko.open("text:" + path + "?encoding=utf-8")
    for q in LONG_QUERIES:
        assert piecewise.values(q) == whole.values(q), q
    assert piecewise.values(".::title") == ["Titel ü"]
    # every table's empty cell is a node of its column
    assert piecewise.values("//* @| count") == [20700]


@pytest.mark.parametrize("where", [0.5, 0.999])
def test_faults_deep_in_a_long_package_are_reported_as_before(tmp_path, where):
    text = content(long_body(3000)).encode()
    at = text.index(b"<text:p", int(len(text) * where))
    # Invalid UTF-8 far into an undeclared member: the offset of the first bad
    # byte; in a member declared UTF-8 it is replaced, as a whole read does.
    bare = text[38:]
    bad = write(tmp_path, package({"content.xml": bare[:at] + b"\xff" + bare[at:], "styles.xml": STYLES}), "u.odt")
    assert failure("text:" + bad).endswith(f"member content.xml: not valid UTF-8 at byte {at} (no byte-order mark, "
                                           "no declaration); say its encoding with ?encoding=LABEL")
    declared = write(tmp_path, package({"content.xml": text[:at] + b"\xff" + text[at:], "styles.xml": STYLES}),
                     "v.odt")
    assert (_vesko.open("text:" + declared).values("//*::text")
            == _vesko.open("text:" + declared + "?encoding=utf-8").values("//*::text"))
    # A mismatched end tag there: the same message and offset as the whole read.
    broken = text[:at] + b"</text:h>" + text[at:]
    path = write(tmp_path, package({"content.xml": broken, "styles.xml": STYLES}), "x.odt")
    message = failure("text:" + path)
    assert "malformed ODF XML in content.xml: " in message and f"at byte {at}" in message
    assert message == failure("text:" + path + "?encoding=utf-8").replace("?encoding=utf-8", "")
    # The tail cut off: the member's end is where the part is found cut.
    cut = write(tmp_path, package({"content.xml": text[:at], "styles.xml": STYLES}), "c.odt")
    assert failure("text:" + cut) == failure("text:" + cut + "?encoding=utf-8").replace("?encoding=utf-8", "")
    assert "still open" in failure("text:" + cut)


def test_a_libreoffice_odt_reads_its_text_boxes_as_the_docx_it_came_from(tmp_path):
    docx = pytest.importorskip("docx")
    office = shutil.which("soffice")
    if office is None:
        pytest.skip("LibreOffice is not installed")
    from test_text_docx import word_text_box
    made = docx.Document()
    boxed = made.add_paragraph("Before box ")
    boxed._p.append(word_text_box("BOXTEXT"))
    boxed.add_run(" after box")
    made.add_paragraph("plain")
    source = tmp_path / "made.docx"
    made.save(source)
    subprocess.run([office, "--headless", "--norestore", f"-env:UserInstallation=file://{tmp_path / 'profile'}",
                    "--convert-to", "odt", "--outdir", str(tmp_path), str(source)], check=True, timeout=180,
                   capture_output=True)
    assert b"draw:custom-shape" in zipfile.ZipFile(tmp_path / "made.odt").read("content.xml")
    ours, peer = _vesko.open(f"text:{tmp_path / 'made.odt'}"), _vesko.open(f"text:{source}")
    assert ours.values("//paragraph::text") == peer.values("//paragraph::text") == \
        ["Before box BOXTEXT after box", "plain"]
