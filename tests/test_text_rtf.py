"""open("text:letter.rtf"): RTF files read into the text model."""

import random
import re

import pytest

import _vesko


def write(tmp_path, data, name="letter.rtf"):
    path = tmp_path / name
    path.write_bytes(data if isinstance(data, bytes) else data.encode("latin-1"))
    return str(path)


def rtf(body, head="\\ansi\\deff0"):
    return "{\\rtf1" + head + " " + body + "}"


def open_rtf(tmp_path, body, **kw):
    return _vesko.open("text:" + write(tmp_path, rtf(body, **kw)))


SHEET = ("{\\stylesheet{\\s0 Normal;}{\\s1\\outlinelevel0 heading 1;}{\\s2\\sbasedon1 heading 2 like;}"
         "{\\s3 Quote;}}")
LISTS = ("{\\*\\listtable{\\list{\\listlevel\\levelnfc0}{\\listlevel\\levelnfc23}\\listid5}}"
         "{\\*\\listoverridetable{\\listoverride\\listid5\\ls1}}")
FONTS = "{\\fonttbl{\\f0\\froman Times;}{\\f1\\fmodern Courier;}}"

# LibreOffice writes its headings as styles named "Heading N", without an
# outline level: the name makes the heading, for paragraph styles only.
NAMED = ("{\\stylesheet{\\s0 Normal;}{\\s1\\sbasedon0 Heading 1;}{\\s2 heading 2;}{\\*\\cs3 Heading 3;}"
         "{\\s4 Heading 10;}{\\s5\\outlinelevel3 Heading 1;}{\\s6 Heading 2 Char;}}")
NAMED_BODY = (NAMED + "\\pard\\s1 One\\par\\pard\\s2 Two\\par\\pard Body {\\cs3 styled} text\\par"
              "\\pard\\s4 Ten\\par\\pard\\s5 Four\\par\\pard\\s6 Not\\par")

# (what, body, query, expected)
CASES = [
    ("headings by a style's name", NAMED_BODY, "//section::lemma", ["One", "Two", "Four"]),
    ("a named heading's level, an outline level winning", NAMED_BODY, "//section::level", [1, 2, 4]),
    ("no other style or character style is a heading", NAMED_BODY, "//paragraph::text",
     ["Body styled text", "Ten", "Not"]),
    ("headings by outline level and style chain",
     SHEET + "\\pard\\s1 One\\par\\pard\\s2 Two\\par\\pard\\outlinelevel2 Three\\par\\pard body\\par",
     "//section::lemma", ["One", "Two", "Three"]),
    ("a heading's level", SHEET + "\\pard\\outlinelevel2 Deep\\par", "//section::level", [3]),
    ("quotation style paragraphs join one quote",
     SHEET + "\\pard\\s3 q1\\par\\pard\\s3 q2\\par\\pard after\\par", "//blockquote::text", ["q1 q2"]),
    ("numbered list with a bullet second level",
     LISTS + "\\pard\\ls1 one\\par\\pard\\ls1\\ilvl1 inner\\par\\pard\\ls1 two\\par\\pard end\\par",
     "/ordered-list/ordered-item @| count", [2]),
    ("the nested level is a bullet list",
     LISTS + "\\pard\\ls1 one\\par\\pard\\ls1\\ilvl1 inner\\par", "//unordered-item::text", ["inner"]),
    ("bold and italic runs are emphasis", "Some {\\b bold} and {\\i it} text\\par", "//emphasis::text",
     ["bold", "it"]),
    ("monospace runs are code", FONTS + "Call {\\f1 f(x)} now\\par", "//code::text", ["f(x)"]),
    ("hyperlinks", "See {\\field{\\*\\fldinst HYPERLINK \"http://example.org/\"}{\\fldrslt the site}} here\\par",
     "//ref::target", ["http://example.org/"]),
    ("internal hyperlinks", "{\\field{\\*\\fldinst HYPERLINK \\l \"sec\"}{\\fldrslt there}}\\par",
     "//ref::target", ["sec"]),
    ("Word's escaped link switch names a bookmark",
     "{\\field{\\*\\fldinst{HYPERLINK \\\\l \"mark1\"}}{\\fldrslt{back}}}\\par", "//ref::target", ["mark1"]),
    ("Word's escaped link switch leaves the text alone",
     "{\\field{\\*\\fldinst{HYPERLINK \\\\l \"mark1\"}}{\\fldrslt{back}}}\\par", "//paragraph::text", ["back"]),
    ("a link's tip is no target",
     "{\\field{\\*\\fldinst{HYPERLINK \\\\o \"tip\" \"http://example.org/\"}}{\\fldrslt{site}}}\\par",
     "//ref::target", ["http://example.org/"]),
    ("index entries", "Word{\\xe {entry}}\\par", "//index-mark::term", ["entry"]),
    ("footnotes after the body", "Text{\\footnote \\pard Foot.}. More\\par Next\\par",
     "/*::text", ["Text. More", "Next", "Foot."]),
    ("endnotes", "Text{\\footnote\\ftnalt End.}\\par", "/endnote::text", ["End."]),
    ("bookmarks anchor", "{\\*\\bkmkstart top}Title\\par", "//paragraph::anchor", ["top"]),
    ("tables with a header row",
     "\\trowd\\trhdr\\intbl Name\\cell Age\\cell\\row\\trowd\\intbl Ann\\cell 30\\cell\\row\\pard after\\par",
     "//*<cell>::title", ["Name", "Age"]),
    ("unicode with fallbacks", "caf\\u233\\'e9 \\uc0\\u8364 x\\par", "//paragraph::text", ["caf\u00e9 \u20acx"]),
    ("skipped destinations", "{\\*\\generator Writer;}{\\pict\\bin4 {}}}}x\\par", "//paragraph::text", ["x"]),
]


@pytest.mark.parametrize("what,body,query,expected", CASES, ids=[c[0] for c in CASES])
def test_reads(tmp_path, what, body, query, expected):
    assert open_rtf(tmp_path, body).values(query) == expected


def test_document_information(tmp_path):
    info = ("{\\info{\\title A  Letter}{\\author Ann}{\\subject Mail}{\\doccomm About it}"
            "{\\keywords one; Two,ONE}{\\creatim\\yr2024\\mo3\\dy5\\hr9\\min7}{\\revtim\\yr0\\mo1}}")
    doc = open_rtf(tmp_path, info + "x\\par")
    assert doc.format == "text"
    assert doc.values(".::title") == ["A Letter"]
    assert doc.values(".::author") == ["Ann"]
    assert doc.values(".::category") == ["Mail"]
    assert doc.values(".::description") == ["About it"]
    assert doc.values(".::tags") == [["one", "Two"]]
    # The dates are fields of the document's metadata; a year 0 gives none.
    assert doc.values(".::::created") == ["2024-03-05T09:07:00"]
    assert doc.values(".::::modified") == [None]
    assert doc.values(".::::keywords") == ["one; Two,ONE"]


def test_code_page_decodes_raw_bytes_and_escapes(tmp_path):
    body = "\u041f\u0440\u0438".encode("cp1251") + b" \\'e2\\'e5\\par"
    data = b"{\\rtf1\\ansi\\ansicpg1251 " + body + b"}"
    doc = _vesko.open("text:" + write(tmp_path, data))
    assert doc.values("//paragraph::text") == ["\u041f\u0440\u0438 \u0432\u0435"]
    latin = _vesko.open("text:" + write(tmp_path, b"{\\rtf1\\ansi caf\xe9 \\'e9\\par}", "b.rtf"))
    assert latin.values("//paragraph::text") == ["caf\u00e9 \u00e9"]


def test_refusal(tmp_path):
    path = write(tmp_path, "plain words")
    with pytest.raises(ValueError) as info:
        _vesko.open("text:" + path)
    assert str(info.value) == "reading RTF: not an RTF document (no `{\\rtf` header)"


@pytest.mark.parametrize("what,data", [
    ("a million nested groups", b"{\\rtf1 " + b"{" * 1_000_000 + b"x" + b"}" * 1_000_000 + b"}"),
    ("a million open groups", b"{\\rtf1 " + b"{" * 1_000_000 + b"x"),
    ("binary data full of braces", b"{\\rtf1 a{\\pict\\bin3000 " + b"{}\\" * 1000 + b"}b\\par}"),
])
def test_hostile_input_loads(tmp_path, what, data):
    doc = _vesko.open("text:" + write(tmp_path, data))
    assert doc.values("//paragraph @| count")[0] >= 1


def generated_rtf(rng, paragraphs):
    words = ["alpha", "beta", "gamma", "delta", "caf\\'e9", "na\\u239 ve", "x\\tab y", "end."]
    out = ["{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}"]
    for _ in range(paragraphs):
        parts = []
        for _ in range(rng.randint(1, 12)):
            w = rng.choice(words)
            if rng.random() < 0.2:
                w = "{\\b " + w + "}"
            elif rng.random() < 0.1:
                w = "{\\i " + w + "}"
            parts.append(w)
        out.append("\\pard " + " ".join(parts) + "\\par\n")
    out.append("}")
    return "".join(out)


def test_paragraph_texts_match_striprtf(tmp_path):
    striprtf = pytest.importorskip("striprtf.striprtf")
    rng = random.Random(7)
    data = generated_rtf(rng, 200)
    ours = _vesko.open("text:" + write(tmp_path, data)).values("//paragraph::text")
    theirs = [" ".join(line.split()) for line in striprtf.rtf_to_text(data).split("\n")]
    assert ours == [t for t in theirs if t]


def test_a_libreoffice_rtf_reads_as_the_docx_it_came_from(tmp_path):
    import shutil
    import subprocess
    docx = pytest.importorskip("docx")
    office = shutil.which("soffice")
    if office is None:
        pytest.skip("LibreOffice is not installed")
    made = docx.Document()
    for level, title in ((1, "Top"), (2, "Inner"), (3, "Deepest"), (1, "Second")):
        made.add_heading(title, level=level)
        made.add_paragraph(f"Words under {title.lower()}.")
    source = tmp_path / "made.docx"
    made.save(source)
    subprocess.run([office, "--headless", "--norestore", f"-env:UserInstallation=file://{tmp_path / 'profile'}",
                    "--convert-to", "rtf", "--outdir", str(tmp_path), str(source)], check=True, timeout=180,
                   capture_output=True)
    ours, peer = _vesko.open(f"text:{tmp_path / 'made.rtf'}"), _vesko.open(f"text:{source}")
    for query in ("//section::title", "//section::level", "//paragraph::text", "/*", "//*"):
        method = ours.nodes if query.endswith("*") else ours.values
        assert method(query) == (peer.nodes if query.endswith("*") else peer.values)(query), query
    assert ours.values("//section::title") == ["Top", "Inner", "Deepest", "Second"]
