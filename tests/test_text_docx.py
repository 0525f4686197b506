"""open("text:report.docx"): Word packages read into the text model."""

import zipfile

import pytest

import _vesko

W = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
     'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"')
BIB_NS = "http://schemas.openxmlformats.org/officeDocument/2006/bibliography"


def document(body):
    return f'<?xml version="1.0" encoding="UTF-8"?><w:document {W}><w:body>{body}</w:body></w:document>'


def para(text, props=""):
    return f'<w:p><w:pPr>{props}</w:pPr><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def styled(text, style):
    return para(text, f'<w:pStyle w:val="{style}"/>')


def item(text, num, ilvl):
    return para(text, f'<w:numPr><w:ilvl w:val="{ilvl}"/><w:numId w:val="{num}"/></w:numPr>')


def run(text):
    return f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'


def field(instruction, result=""):
    return (f'<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve">{instruction}'
            f'</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>{run(result) if result else ""}'
            '<w:r><w:fldChar w:fldCharType="end"/></w:r>')


def cell(text):
    return f'<w:tc><w:p>{run(text)}</w:p></w:tc>'


def row(*cells, header=False):
    props = "<w:trPr><w:tblHeader/></w:trPr>" if header else ""
    return f'<w:tr>{props}{"".join(cell(c) for c in cells)}</w:tr>'


def text_box(text):
    return f'<w:txbxContent><w:p>{run(text)}</w:p></w:txbxContent>'


def alternate(*branches):
    """A run holding an mc:AlternateContent of (tag, content) branches."""
    inner = "".join(f'<mc:{tag}{REQUIRES if tag == "Choice" else ""}>{content}</mc:{tag}>' for tag, content in branches)
    return f'<w:r><mc:AlternateContent>{inner}</mc:AlternateContent></w:r>'


REQUIRES = ' Requires="wps"'

STYLES = (f'<w:styles {W}>'
          '<w:style w:styleId="Heading1"><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>'
          '<w:style w:styleId="Heading2"><w:basedOn w:val="Heading1"/><w:pPr><w:outlineLvl w:val="1"/></w:pPr></w:style>'
          '<w:style w:styleId="Sub"><w:basedOn w:val="Heading2"/></w:style>'
          '<w:style w:styleId="Quote"/><w:style w:styleId="MyQuote"><w:basedOn w:val="Quote"/></w:style>'
          + "".join(f'<w:style w:styleId="C{i}"><w:basedOn w:val="C{i + 1}"/></w:style>' for i in range(16))
          + '<w:style w:styleId="C16"><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>'
          + "".join(f'<w:style w:styleId="D{i}"><w:basedOn w:val="D{i + 1}"/></w:style>' for i in range(15))
          + '<w:style w:styleId="D15"><w:pPr><w:outlineLvl w:val="2"/></w:pPr></w:style>'
          '<w:style w:styleId="Bullets"><w:pPr><w:numPr><w:numId w:val="6"/></w:numPr></w:pPr></w:style>'
          '<w:style w:styleId="MyBullets"><w:basedOn w:val="Bullets"/></w:style>'
          '<w:style w:styleId="Steps"><w:pPr><w:numPr><w:ilvl w:val="1"/><w:numId w:val="5"/></w:numPr></w:pPr></w:style>'
          '<w:style w:styleId="NumberedHeading"><w:pPr><w:numPr><w:numId w:val="5"/></w:numPr>'
          '<w:outlineLvl w:val="0"/></w:pPr></w:style>'
          '</w:styles>')

NUMBERING = (f'<w:numbering {W}>'
             '<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl>'
             '<w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>'
             '<w:abstractNum w:abstractNumId="2"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>'
             '<w:num w:numId="5"><w:abstractNumId w:val="1"/></w:num>'
             '<w:num w:numId="6"><w:abstractNumId w:val="2"/></w:num></w:numbering>')

RELS = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId9" Type="hyperlink" Target="https://example.org/x?a=1&amp;b=2" TargetMode="External"/>'
        '</Relationships>')


def write_docx(directory, members, name="d.docx", method=zipfile.ZIP_DEFLATED):
    path = directory / name
    with zipfile.ZipFile(path, "w", method) as z:
        for member, data in members.items():
            z.writestr(member, data)
    return str(path)


def open_body(tmp_path, body, **parts):
    members = {"word/document.xml": document(body), "word/styles.xml": STYLES, "word/numbering.xml": NUMBERING,
               "word/_rels/document.xml.rels": RELS}
    members.update(parts)
    return _vesko.open("text:" + write_docx(tmp_path, members))


def failure(source):
    with pytest.raises(ValueError) as info:
        _vesko.open(source)
    return str(info.value)


# (what, body, query, expected)
BODY_CASES = [
    ("a style's outline level makes a section", styled("Intro", "Heading2") + para("x"),
     "//section::title", ["Intro"]),
    ("the level comes from the outline level", styled("A", "Heading1") + styled("B", "Heading2"),
     "//section::level", [1, 2]),
    ("a style without a level finds its base's", styled("S", "Sub"), "//section::level", [2]),
    ("the paragraph's own outline level wins over its style",
     para("Plain", '<w:pStyle w:val="Heading1"/><w:outlineLvl w:val="9"/>'), "//section @| count", [0]),
    ("the own outline level makes a heading without a style", para("Own", '<w:outlineLvl w:val="3"/>'),
     "//section::level", [4]),
    ("a chain of 17 styles is not followed to its root", styled("Deep", "C0"), "//section @| count", [0]),
    ("a chain of 16 styles is", styled("Deep", "D0"), "//section::level", [3]),
    ("an unknown style is a paragraph", styled("P", "Nope"), "//paragraph::text", ["P"]),
    ("runs, a tab and a break join with spaces",
     f'<w:p>{run("Hello")}<w:r><w:tab/></w:r>{run("world")}<w:r><w:br/></w:r>{run("again")}</w:p>',
     "//paragraph::text", ["Hello world again"]),
    ("deleted text is left out, inserted text kept",
     f'<w:p>{run("keep ")}<w:del><w:r><w:delText>gone</w:delText><w:t>gone</w:t></w:r></w:del>'
     f'<w:ins>{run("added")}</w:ins></w:p>', "//paragraph::text", ["keep added"]),
    ("two quote paragraphs make one quotation",
     styled("q1", "Quote") + styled("q2", "MyQuote") + para("after"),
     "//blockquote::text", ["q1 q2"]),
    ("a quotation closes before a plain paragraph", styled("q1", "Quote") + para("after"),
     "//paragraph::text", ["after"]),
    ("an empty heading still closes a quotation",
     styled("q1", "Quote") + styled("", "Heading1") + styled("q2", "Quote"), "//blockquote @| count", [2]),
    ("ilvl 0 1 1 0 nests one list in the first item",
     item("a", 5, 0) + item("b", 5, 1) + item("c", 5, 1) + item("d", 5, 0),
     "//ordered-list/ordered-item::text", ["a\nb\nc", "d"]),
    ("the nested level's format is a bullet",
     item("a", 5, 0) + item("b", 5, 1), "//ordered-list//unordered-item::text", ["b"]),
    ("two lists side by side", item("a", 5, 0) + item("b", 6, 0),
     "//unordered-list/unordered-item::text", ["b"]),
    ("a first item at ilvl 2 opens three lists", item("deep", 5, 2),
     "//unordered-list @| count", [2]),
    ("an unknown numbering is unordered", item("u", 77, 0), "//unordered-item::text", ["u"]),
    ("numId 0 is no list", item("zero", 0, 0), "//paragraph::text", ["zero"]),
    ("a header row from w:tblHeader names the cells' columns",
     f'<w:tbl>{row("H1", "H2", header=True)}{row("a", "b")}</w:tbl>',
     "//*<cell>::title", ["H1", "H2"]),
    ("a w:tblHeader on the second row only is no header",
     f'<w:tbl>{row("a", "b")}{row("c", "d", header=True)}</w:tbl>', "//ordered-item @| count", [2]),
    ("a table without rows adds nothing", "<w:tbl><w:tblPr/></w:tbl>" + para("x"),
     "//ordered-list @| count", [0]),
    ("a nested table's text joins the enclosing cell",
     f'<w:tbl><w:tr>{cell("left")}<w:tc><w:p>{run("outer")}</w:p><w:tbl>{row("in1", "in2")}</w:tbl></w:tc></w:tr>'
     f'{row("x", "y")}</w:tbl>',
     "//ordered-item::text", ["left\nouter in1 in2", "x\ny"]),
    ("text after a nested table is a word of its own",
     f'<w:tbl><w:tr><w:tc><w:p>{run("outer")}</w:p><w:tbl>{row("in1", "in2")}</w:tbl><w:p>{run("after")}</w:p>'
     f'</w:tc></w:tr></w:tbl>',
     "//ordered-item::text", ["outer in1 in2 after"]),
    ("a non-breaking hyphen stays in the word, an optional one shows nothing",
     f'<w:p>{run("non")}<w:r><w:noBreakHyphen/></w:r>{run("stop")}<w:r><w:softHyphen/></w:r>{run("x")}</w:p>',
     "//paragraph::text", ["non-stopx"]),
    ("a non-breaking hyphen in a cell",
     f'<w:tbl><w:tr><w:tc><w:p>{run("non")}<w:r><w:noBreakHyphen/><w:softHyphen/></w:r>{run("stop")}</w:p></w:tc>'
     '</w:tr></w:tbl>', "//ordered-item::text", ["non-stop"]),
    ("a link by anchor is internal",
     f'<w:p>{run("See ")}<w:hyperlink w:anchor="sec2">{run("there")}</w:hyperlink></w:p>',
     "//ref::target", ["sec2"]),
    ("a link by relationship is external",
     f'<w:p><w:hyperlink r:id="rId9">{run("site")}</w:hyperlink></w:p>',
     "//ref::target", ["https://example.org/x?a=1&b=2"]),
    ("a relationship that is missing makes no link",
     f'<w:p><w:hyperlink r:id="rId404">{run("site")}</w:hyperlink></w:p>', "//ref @| count", [0]),
    ("a HYPERLINK \\l field links inside with its result text",
     '<w:p>' + field("HYPERLINK \\l &quot;top&quot;", "Back") + '</w:p>', "//ref::text", ["Back"]),
    ("a REF field", '<w:p>' + field("REF intro \\h", "1") + '</w:p>', "//ref::target", ["intro"]),
    ("a CITATION with a locator", '<w:p>' + field("CITATION Smi20 \\l 1033 \\p 12", "(Smith)") + '</w:p>',
     "//cit::locator", ["12"]),
    ("a quoted locator keeps its space",
     '<w:p>' + field("CITATION Smi20 \\p &quot;12 f.&quot;", "(Smith)") + '</w:p>', "//cit::locator", ["12 f."]),
    ("a simple XE field", f'<w:p>{run("Term")}<w:fldSimple w:instr=\' XE "Term:Sub" \'/></w:p>',
     "//index-mark::term", ["Term:Sub"]),
    ("XE without quotes gives nothing", f'<w:p>{run("T")}<w:fldSimple w:instr="XE Term"/></w:p>',
     "//index-mark @| count", [0]),
    ("a bookmark before the text anchors the paragraph",
     f'<w:p><w:bookmarkStart w:id="0" w:name="intro"/>{run("Text")}<w:bookmarkStart w:id="1" w:name="mid"/></w:p>',
     "//paragraph::anchor", ["intro"]),
    ("a bookmark after text is an anchor block",
     f'<w:p>{run("Text")}<w:bookmarkStart w:id="1" w:name="mid"/></w:p>', "//anchor::anchor", ["mid"]),
    ("a bookmark between paragraphs anchors the next; _GoBack never",
     '<w:bookmarkStart w:id="0" w:name="next"/>' + para("one")
     + '<w:bookmarkStart w:id="1" w:name="_GoBack"/>' + para("two"), "//paragraph::anchor", ["next", None]),
    ("a rendered bibliography leaves no text",
     f'<w:p>{run("Before")}<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>BIBLIOGRAPHY</w:instrText>'
     f'</w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>{run("Smith 2020")}</w:p>'
     f'<w:p>{run("Jones 2021")}<w:r><w:fldChar w:fldCharType="end"/></w:r>{run("After")}</w:p>',
     "//paragraph::text", ["Before", "After"]),
    ("a link started before a BIBLIOGRAPHY field's end",
     f'<w:p>{run("Some words before")}<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>BIBLIOGRAPHY'
     f'</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:hyperlink w:anchor="s">'
     f'{run("long text here")}<w:r><w:fldChar w:fldCharType="end"/></w:r>{run("x")}</w:hyperlink></w:p>',
     "//ref::text", ["x"]),
    ("a text box's paragraphs join the enclosing one",
     f'<w:p>{run("Out")}<w:r><w:pict><w:txbxContent><w:p>{run("box")}</w:p></w:txbxContent></w:pict></w:r></w:p>',
     "//paragraph::text", ["Outbox"]),
    ("entities and character references", para("a &amp; b &#233; &#x41;"), "//paragraph::text", ["a & b é A"]),
    ("a text box read from the Choice, its VML copy in the Fallback skipped",
     f'<w:p>{run("Before box ")}'
     + alternate(("Choice", f'<w:drawing>{text_box("BOX")}</w:drawing>'), ("Fallback", f'<w:pict>{text_box("BOX")}</w:pict>'))
     + f'{run(" after box")}</w:p>', "//paragraph::text", ["Before box BOX after box"]),
    ("only the first of two Choices is read",
     f'<w:p>{alternate(("Choice", run("one")), ("Choice", run("two")), ("Fallback", run("three")))}</w:p>',
     "//paragraph::text", ["one"]),
    ("a Fallback with no Choice is read", f'<w:p>{alternate(("Fallback", run("only")))}</w:p>',
     "//paragraph::text", ["only"]),
    ("alternate content nested in a chosen branch",
     f'<w:p>{alternate(("Choice", alternate(("Choice", run("in")), ("Fallback", run("x")))), ("Fallback", run("y")))}'
     '</w:p>', "//paragraph::text", ["in"]),
    ("alternate content around paragraphs",
     '<mc:AlternateContent><mc:Choice Requires="w14">' + para("new") + '</mc:Choice><mc:Fallback>' + para("old")
     + '</mc:Fallback></mc:AlternateContent>' + para("after"), "//paragraph::text", ["new", "after"]),
    ("a style's numbering makes list items", styled("a", "Bullets") + styled("b", "Bullets"),
     "//unordered-list/unordered-item::text", ["a", "b"]),
    ("numbering through the based-on chain", styled("a", "MyBullets") + para("after"),
     "//unordered-item::text", ["a"]),
    ("the style's level places the item", styled("deep", "Steps"), "//ordered-list//unordered-item::text", ["deep"]),
    ("the paragraph's own level wins over the style's",
     para("top", '<w:pStyle w:val="Steps"/><w:numPr><w:ilvl w:val="0"/></w:numPr>'),
     "//ordered-list/ordered-item::text", ["top"]),
    ("the paragraph's numId 0 takes it out of the style's list",
     para("out", '<w:pStyle w:val="Bullets"/><w:numPr><w:numId w:val="0"/></w:numPr>'), "//paragraph::text", ["out"]),
    ("a numbered heading style stays a heading", styled("Chapter", "NumberedHeading"), "//section::title", ["Chapter"]),
]


@pytest.mark.parametrize("what,body,query,expected", BODY_CASES, ids=[c[0] for c in BODY_CASES])
def test_body(tmp_path, what, body, query, expected):
    assert open_body(tmp_path, body).values(query) == expected


def notes_part(kind, notes):
    return f'<w:{kind}s {W}>' + "".join(notes) + f'</w:{kind}s>'


def test_notes_skip_separators_and_empty_ids(tmp_path):
    footnotes = notes_part("footnote", [
        '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>',
        '<w:footnote w:type="continuationSeparator" w:id="0"><w:p>' + run("cont") + '</w:p></w:footnote>',
        '<w:footnote w:id="1"><w:p>' + run("A note.") + '</w:p></w:footnote>',
        '<w:footnote w:id=""><w:p>' + run("nameless") + '</w:p></w:footnote>'])
    endnotes = notes_part("endnote", ['<w:endnote w:id="2"><w:p>' + run("End.") + '</w:p></w:endnote>'])
    body = f'<w:p>{run("Call")}<w:r><w:footnoteReference w:id="1"/></w:r><w:r><w:endnoteReference w:id="2"/></w:r></w:p>'
    doc = open_body(tmp_path, body, **{"word/footnotes.xml": footnotes, "word/endnotes.xml": endnotes})
    assert doc.values("/footnote::text") == ["A note."]
    assert doc.values("/endnote::text") == ["End."]
    assert doc.values("//paragraph/footnote @| count") == [1]
    assert doc.values("//paragraph::text") == ["Call", "A note.", "End."]


def bibliography(*sources):
    return f'<b:Sources xmlns:b="{BIB_NS}">' + "".join(f"<b:Source>{s}</b:Source>" for s in sources) + "</b:Sources>"


def person(last, first="", middle=""):
    inner = f"<b:Last>{last}</b:Last>" if last else ""
    inner += f"<b:First>{first}</b:First>" if first else ""
    inner += f"<b:Middle>{middle}</b:Middle>" if middle else ""
    return f"<b:Person>{inner}</b:Person>"


SMITH = ("<b:Tag>Smi20</b:Tag><b:SourceType>Book</b:SourceType><b:Author><b:Author><b:NameList>"
         + person("Smith", "John") + "</b:NameList></b:Author></b:Author><b:Title>A History</b:Title><b:Year>2020</b:Year>")


def test_bibliography_sources(tmp_path):
    two = ("<b:Tag>Two</b:Tag><b:SourceType>Misc</b:SourceType><b:Author><b:Author><b:NameList>"
           + person("Roe", "Ann", "Q.") + person("", "Solo") + "</b:NameList><b:Corporate>ACME</b:Corporate></b:Author>"
           "<b:Editor><b:NameList>" + person("Ed") + "</b:NameList></b:Editor></b:Author>"
           "<b:Title>  </b:Title><b:City>Rome</b:City>")
    parts = {
        "customXml/item2.xml": bibliography(two),
        "customXml/item10.xml": bibliography(SMITH, "<b:Title>No key</b:Title>",
                                             "<b:Tag>Odd</b:Tag><b:SourceType>Novel</b:SourceType>"),
        "customXml/item3.xml": "<data>plain custom data</data>",
        "customXml/itemProps1.xml": f'<ds:datastoreItem xmlns:ds="x"><x>{BIB_NS}</x></ds:datastoreItem>',
    }
    doc = open_body(tmp_path, para("x"), **parts)
    assert doc.values("//bib::onym") == ["Smi20", "Odd", "Two"]
    assert doc.values("//bib::auctor") == ["Smith, John", None, "Roe, Ann Q.; Solo; ACME"]
    assert doc.values("//bib::editor") == [None, None, "Ed"]
    assert doc.values("//bib::locus") == [None, None, "Rome"]
    assert doc.values("//bib::titulus") == ["A History", None, None]


CORE = ('<cp:coreProperties xmlns:cp="c" xmlns:dc="d" xmlns:dcterms="t" xmlns:x="o">'
        '<dc:title> The  Report </dc:title><x:title>Other</x:title>'
        '<dc:creator>Ann</dc:creator><dc:creator>Bob</dc:creator>'
        '<dc:subject>Subj</dc:subject><cp:category>Cat</cp:category>'
        '<cp:keywords>alpha; Beta,beta , gamma</cp:keywords><dc:description>   </dc:description>'
        '<dcterms:created>2024-01-02T03:04:05Z</dcterms:created></cp:coreProperties>')


def test_core_properties(tmp_path):
    doc = open_body(tmp_path, para("x"), **{"docProps/core.xml": CORE})
    assert doc.values(".::title") == ["The Report"]
    assert doc.values(".::author") == ["Bob"]
    assert doc.values(".::category") == ["Cat"]
    assert doc.values(".::tags") == [["alpha", "Beta", "gamma"]]
    assert doc.values(".::description") == [None]


def test_category_before_subject_keeps_the_category(tmp_path):
    core = ('<cp:coreProperties xmlns:cp="c" xmlns:dc="d"><cp:category>Cat</cp:category>'
            '<dc:subject>Subj</dc:subject></cp:coreProperties>')
    assert open_body(tmp_path, para("x"), **{"docProps/core.xml": core}).values(".::category") == ["Cat"]


# (what, members or raw bytes, message tail after "as Word: ")
PACKAGE_FAILURES = [
    ("not a zip", b"plain text, no archive", "not a docx (zip) container: "),
    ("no document", {"mimetype": "application/epub+zip"}, "word/document.xml is missing \u2014 not a Word document"),
    ("a member not UTF-8", {"word/document.xml": document(para("caf\xe9"))[38:].encode("latin-1")},
     "member word/document.xml: not valid UTF-8 at byte "),
    ("an unknown declared encoding",
     {"word/document.xml": b'<?xml version="1.0" encoding="klingon"?>' + document("").encode()[38:]},
     'member word/document.xml: unknown encoding label "klingon"'),
    ("a truncated body", {"word/document.xml": document(f'<w:tbl>{row("a", "b")}')[:-25]},
     "malformed OOXML in word/document.xml: "),
    ("a cut footnotes part", {"word/document.xml": document(para("x")),
                              "word/footnotes.xml": f'<w:footnotes {W}><w:footnote w:id="1"><w:p>'},
     "malformed OOXML in word/footnotes.xml: "),
    ("a mismatched end tag", {"word/document.xml": document("<w:p><w:r></w:p>")},
     "malformed OOXML in word/document.xml: "),
]


@pytest.mark.parametrize("what,members,tail", PACKAGE_FAILURES, ids=[c[0] for c in PACKAGE_FAILURES])
def test_package_failures(tmp_path, what, members, tail):
    if isinstance(members, bytes):
        path = tmp_path / "d.docx"
        path.write_bytes(members)
        path = str(path)
    else:
        path = write_docx(tmp_path, members)
    message = failure("text:" + path)
    assert f"as Word: {tail}" in message, message


def test_member_decoding(tmp_path):
    utf16 = write_docx(tmp_path, {"word/document.xml": b"\xff\xfe" + document(para("Grüße")).encode("utf-16-le")},
                       "u16.docx")
    assert _vesko.open("text:" + utf16).values("//paragraph::text") == ["Grüße"]
    declared = ('<?xml version="1.0" encoding="windows-1252"?>' + document(para("café"))[38:]).encode("cp1252")
    path = write_docx(tmp_path, {"word/document.xml": declared}, "decl.docx")
    assert _vesko.open("text:" + path).values("//paragraph::text") == ["café"]
    bare = write_docx(tmp_path, {"word/document.xml": document(para("café")).encode("cp1252"),
                                 "docProps/core.xml": '<c xmlns:dc="d"><dc:title>Ré</dc:title></c>'.encode("cp1252")},
                      "bare.docx")
    assert "not valid UTF-8 at byte" in failure("text:" + bare)
    doc = _vesko.open("text:" + bare + "?encoding=windows-1252")
    assert doc.values("//paragraph::text") == ["café"]
    assert doc.values(".::title") == ["Ré"]


def test_broken_auxiliary_parts_end_quietly(tmp_path):
    styles = STYLES.replace("</w:styles>", "<w:style w:styleId='Late'><w:pPr><w:outlineLvl w:val='0'/>")[:-10]
    doc = open_body(tmp_path, styled("Head", "Heading1") + styled("Tail", "Late"),
                    **{"word/styles.xml": styles, "word/_rels/document.xml.rels": "<Relationships><Relat",
                       "docProps/core.xml": "<c xmlns:dc='d'><dc:title>T</dc:title><oops"})
    assert doc.values("//section::title") == ["Head"]
    assert doc.values("//paragraph::text") == ["Tail"]
    assert doc.values(".::title") == ["T"]


def test_only_the_document(tmp_path):
    path = write_docx(tmp_path, {"word/document.xml": document(styled("H", "Heading1") + item("i", 5, 0))})
    doc = _vesko.open("text:" + path)
    assert doc.values("//section @| count") == [0]
    assert doc.values("//unordered-item::text") == ["i"]


def test_member_past_the_ratio_bound_is_refused(tmp_path):
    # 80 MiB of one byte deflates to a few tens of KiB: past both the 64 MiB floor and the ratio.
    path = tmp_path / "bomb.docx"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("word/document.xml", document(""))
        z.writestr("word/styles.xml", b" " * (80 << 20))
    message = failure("text:" + str(path))
    assert "as Word: member word/styles.xml: inflates past" in message, message


def test_ten_thousand_nested_tables(tmp_path):
    depth = 10_000
    body = ("<w:tbl><w:tr><w:tc>" * depth + "<w:p>" + run("core") + "</w:p>" + "</w:tc></w:tr></w:tbl>" * depth
            + para("after"))
    doc = open_body(tmp_path, body)
    assert doc.values("//ordered-item::text") == ["core"]
    assert doc.values("//paragraph::text") == ["after"]


def test_differential_against_python_docx(tmp_path):
    docx = pytest.importorskip("docx")
    made = docx.Document()
    made.add_heading("Top title", level=1)
    made.add_paragraph("First  paragraph with\ttab.")
    made.add_heading("Second level", level=2)
    made.add_paragraph("bullet one", style="List Bullet")
    made.add_paragraph("number one", style="List Number")
    table = made.add_table(rows=2, cols=2)
    for r, row_cells in enumerate(table.rows):
        for c, cell_ in enumerate(row_cells.cells):
            cell_.text = f"r{r}c{c}"
    made.add_paragraph("Closing words.")
    path = tmp_path / "made.docx"
    made.save(path)
    ours = _vesko.open(f"text:{path}")
    peer = docx.Document(path)
    plain = [" ".join(p.text.split()) for p in peer.paragraphs
             if p.text.strip() and not p.style.name.startswith(("Heading", "Title", "List"))]
    assert ours.values("//paragraph::text") == plain
    headings = [(int(p.style.name.split()[-1]), p.text) for p in peer.paragraphs if p.style.name.startswith("Heading")]
    assert list(zip(ours.values("//section::level"), ours.values("//section::title"))) == headings
    # The template's list styles number through the style alone.
    bullets = [p.text for p in peer.paragraphs if p.style.name == "List Bullet"]
    numbered = [p.text for p in peer.paragraphs if p.style.name == "List Number"]
    assert ours.values("//section/unordered-list/unordered-item::text") == bullets
    rows = ["\n".join(c.text for c in r.cells) for t in peer.tables for r in t.rows]
    assert ours.values("//ordered-item::text") == numbered + rows


def test_hyphens_against_python_docx(tmp_path):
    docx = pytest.importorskip("docx")
    from docx.oxml import OxmlElement
    made = docx.Document()
    table = made.add_table(rows=1, cols=1)
    for paragraph in (made.add_paragraph(), table.cell(0, 0).paragraphs[0]):
        r = paragraph.add_run("non")._r
        for tag in ("w:noBreakHyphen", "w:softHyphen", "w:t"):
            r.append(OxmlElement(tag))
        r[-1].text = "stop"
    path = tmp_path / "hyphens.docx"
    made.save(path)
    peer = docx.Document(path)
    ours = _vesko.open(f"text:{path}")
    assert ours.values("//paragraph::text") == [p.text for p in peer.paragraphs if p.text] == ["non-stop"]
    assert ours.values("//ordered-item::text") == [peer.tables[0].cell(0, 0).text] == ["non-stop"]


def pandoc_json(path):
    import json
    import shutil
    import subprocess
    if not shutil.which("pandoc"):
        pytest.skip("pandoc is not installed")
    out = subprocess.run(["pandoc", "-f", "docx", "-t", "json", path], check=True, capture_output=True, timeout=120)
    return json.loads(out.stdout)


def inline_text(inlines, notes, links):
    out = []
    for node in inlines:
        kind, content = node["t"], node.get("c")
        if kind == "Str":
            out.append(content)
        elif kind in ("Space", "SoftBreak", "LineBreak"):
            out.append(" ")
        elif kind == "Note":
            notes.append(" ".join(" ".join(inline_text(b["c"], [], []).split()) for b in content if b["t"] == "Para"))
        elif kind == "Link":
            links.append(content[2][0])
            out.append(inline_text(content[1], notes, links))
        elif isinstance(content, list) and content and isinstance(content[-1], list):
            out.append(inline_text(content[-1], notes, links))
    return "".join(out)


def pandoc_outline(blocks, depth, headings, items, notes, links):
    for block in blocks:
        kind, content = block["t"], block.get("c")
        if kind == "Header":
            headings.append((content[0], inline_text(content[2], notes, links)))
        elif kind in ("Para", "Plain"):
            inline_text(content, notes, links)
        elif kind in ("BulletList", "OrderedList"):
            for entry in (content if kind == "BulletList" else content[1]):
                for b in entry:
                    if b["t"] in ("Para", "Plain"):
                        items.append((depth, inline_text(b["c"], notes, links)))
                pandoc_outline([b for b in entry if b["t"] not in ("Para", "Plain")], depth + 1, headings, items,
                               notes, links)


def test_differential_against_pandoc(tmp_path):
    styles = (f'<w:styles {W}>'
              '<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>'
              '<w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>'
              '<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/>'
              '<w:pPr><w:outlineLvl w:val="1"/></w:pPr></w:style></w:styles>')
    numbering = (f'<w:numbering {W}><w:abstractNum w:abstractNumId="1">'
                 '<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl>'
                 '<w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/><w:lvlText w:val="-"/></w:lvl></w:abstractNum>'
                 '<w:num w:numId="5"><w:abstractNumId w:val="1"/></w:num></w:numbering>')
    footnotes = notes_part("footnote", [
        '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>',
        '<w:footnote w:id="1"><w:p>' + run("The note text.") + '</w:p></w:footnote>'])
    rels = RELS.replace("</Relationships>", '<Relationship Id="rIdF" Type="http://schemas.openxmlformats.org/'
                        'officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/></Relationships>')
    body = (styled("Alpha", "Heading1") + para("Lead text.") + styled("Beta", "Heading2")
            + item("one", 5, 0) + item("one-a", 5, 1) + item("one-b", 5, 1) + item("two", 5, 0)
            + f'<w:p>{run("Go ")}<w:hyperlink r:id="rId9">{run("out")}</w:hyperlink>'
            f'<w:r><w:footnoteReference w:id="1"/></w:r></w:p>')
    path = write_docx(tmp_path, {
        "[Content_Types].xml": '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="xml" ContentType="application/xml"/><Default Extension="rels" '
        'ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Override PartName="/word/document.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
        "_rels/.rels": '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
        'officeDocument" Target="word/document.xml"/></Relationships>',
        "word/document.xml": document(body), "word/styles.xml": styles, "word/numbering.xml": numbering,
        "word/footnotes.xml": footnotes, "word/_rels/document.xml.rels": rels})
    headings, items, notes, links = [], [], [], []
    pandoc_outline(pandoc_json(path)["blocks"], 0, headings, items, notes, links)
    ours = _vesko.open("text:" + path)
    assert list(zip(ours.values("//section::level"), ours.values("//section::title"))) == headings
    assert ours.values("//ordered-list/ordered-item/unordered-list/unordered-item::text") == \
        [text for depth, text in items if depth == 1]
    assert [t.split("\n")[0] for t in ours.values("//ordered-list/ordered-item::text")] == \
        [text for depth, text in items if depth == 0]
    assert ours.values("/footnote::text") == notes
    assert ours.values("//ref::target") == links


MC_NS = {"w": "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
         "mc": "http://schemas.openxmlformats.org/markup-compatibility/2006"}


def word_text_box(text):
    """A run holding a text box as Word writes it: a drawing, and a VML copy for older readers."""
    from docx.oxml import parse_xml
    content = f'<w:txbxContent><w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:txbxContent>'
    return parse_xml(
        f'<w:r xmlns:w="{MC_NS["w"]}" xmlns:mc="{MC_NS["mc"]}" '
        'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
        'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
        'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" xmlns:v="urn:schemas-microsoft-com:vml">'
        '<mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor><a:graphic><a:graphicData '
        'uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp><wps:txbx>'
        f'{content}</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>'
        f'<mc:Fallback><w:pict><v:shape><v:textbox>{content}</v:textbox></v:shape></w:pict></mc:Fallback>'
        '</mc:AlternateContent></w:r>')


def test_python_docx_text_boxes_and_list_styles(tmp_path):
    docx = pytest.importorskip("docx")
    made = docx.Document()
    boxed = made.add_paragraph("Before box ")
    boxed._p.append(word_text_box("BOXTEXT"))
    boxed.add_run(" after box")
    for text, style in [("b1", "List Bullet"), ("b2", "List Bullet"), ("c1", "List Bullet 2"),
                        ("n1", "List Number"), ("n2", "List Number")]:
        made.add_paragraph(text, style=style)
    made.add_paragraph("plain")
    path = tmp_path / "made.docx"
    made.save(path)
    ours = _vesko.open(f"text:{path}")
    # The text a reader of Markup Compatibility sees: every w:t outside the Fallback branches.
    peer = docx.Document(path)
    from lxml import etree
    expected = "".join(t.text for t in etree.ElementBase.xpath(peer.paragraphs[0]._p,
                                                               ".//w:t[not(ancestor::mc:Fallback)]", namespaces=MC_NS))
    assert ours.values("/paragraph::text")[0] == " ".join(expected.split()) == "Before box BOXTEXT after box"
    headings, items, notes, links = [], [], [], []
    pandoc_outline(pandoc_json(str(path))["blocks"], 0, headings, items, notes, links)
    assert ours.values("//unordered-item::text") + ours.values("//ordered-item::text") == \
        [text for _, text in items] == ["b1", "b2", "c1", "n1", "n2"]
    assert ours.values("//unordered-list @| count") == [2]
