"""open("text:report.hwpx"): Hangul word-processor packages read into the text model."""

import io
import zipfile

import pytest

import _vesko

CONTAINER = ('<?xml version="1.0" encoding="UTF-8"?><ocf:container xmlns:ocf="urn:x-test:container"><ocf:rootfiles>'
             '{}</ocf:rootfiles></ocf:container>')
PACKAGE_MEDIA = "application/hwpml-package+xml"


def rootfile(path, media=PACKAGE_MEDIA):
    attrs = (f' full-path="{path}"' if path is not None else "") + (f' media-type="{media}"' if media else "")
    return f"<ocf:rootfile{attrs}/>"


def hpf(items, metadata=""):
    manifest = "".join(f'<opf:item id="{i}" href="{h}"/>' for i, h in items)
    return (f'<?xml version="1.0" encoding="UTF-8"?><opf:package xmlns:opf="urn:x-test:package">'
            f"<opf:metadata>{metadata}</opf:metadata><opf:manifest>{manifest}</opf:manifest></opf:package>")


HEADER = ('<?xml version="1.0" encoding="UTF-8"?><hh:head xmlns:hh="urn:x-test:head"><hh:refList>'
          '<hh:paraPr id="h1"><hh:heading type="OUTLINE" level="0"/></hh:paraPr>'
          '<hh:paraPr id="h2"><hh:heading type="OUTLINE" level="1"/></hh:paraPr>'
          '<hh:paraPr id="hmax"><hh:heading type="OUTLINE" level="255"/></hh:paraPr>'
          '<hh:paraPr id="n0"><hh:heading type="NUMBER" idRef="3" level="0"/></hh:paraPr>'
          '<hh:paraPr id="n1"><hh:heading type="NUMBER" idRef="3" level="1"/></hh:paraPr>'
          '<hh:paraPr id="z0"><hh:heading type="NUMBER" idRef="4" level="0"/></hh:paraPr>'
          '<hh:paraPr id="b0"><hh:heading type="BULLET" idRef="1" level="0"/></hh:paraPr>'
          '<hh:paraPr id="plain"><hh:heading type="NONE"/></hh:paraPr>'
          '<hh:numbering id="3" start="5"/><hh:numbering id="4" start="-3"/>'
          '</hh:refList></hh:head>')


def sec(body):
    return f'<?xml version="1.0" encoding="UTF-8"?><hs:sec xmlns:hs="urn:x-test:sec" xmlns:hp="urn:x-test:p">{body}</hs:sec>'


def p(*runs, shape=None):
    attr = f' paraPrIDRef="{shape}"' if shape is not None else ""
    return f"<hp:p{attr}><hp:run>" + "".join(runs) + "</hp:run></hp:p>"


def t(text):
    return f"<hp:t>{text}</hp:t>"


def note(text, kind="footNote"):
    return f"<hp:ctrl><hp:{kind}><hp:subList>{p(t(text))}</hp:subList></hp:{kind}></hp:ctrl>"


def field(kind, params="", name=None):
    attrs = f' type="{kind}"' + (f' name="{name}"' if name is not None else "")
    return f"<hp:ctrl><hp:fieldBegin{attrs}><hp:parameters>{params}</hp:parameters></hp:fieldBegin></hp:ctrl>"


def param(name, value):
    return f'<hp:stringParam name="{name}">{value}</hp:stringParam>'


END = "<hp:ctrl><hp:fieldEnd/></hp:ctrl>"


def cell(text, header=False, span=None):
    attr = ' header="1"' if header else ""
    extra = f'<hp:cellSpan colSpan="{span}" rowSpan="1"/>' if span is not None else ""
    return f"<hp:tc{attr}><hp:subList>{p(t(text))}</hp:subList>{extra}</hp:tc>"


def table(*rows):
    return "<hp:tbl>" + "".join("<hp:tr>" + "".join(r) + "</hp:tr>" for r in rows) + "</hp:tbl>"


def package(members, container=None):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/hwp+zip", compress_type=zipfile.ZIP_STORED)
        if container is not None:
            z.writestr("META-INF/container.xml", CONTAINER.format(container))
        for name, data in members.items():
            z.writestr(name, data)
    return out.getvalue()


def document(*sections, metadata="", header=HEADER):
    members = {"Contents/content.hpf": hpf([("header", "header.xml")] + [(f"s{i}", f"section{i}.xml")
                                                                       for i in range(len(sections))], metadata),
               "Contents/header.xml": header}
    for i, body in enumerate(sections):
        members[f"Contents/section{i}.xml"] = sec(body)
    return package(members, rootfile("Contents/content.hpf"))


def write(tmp_path, data, name="d.hwpx"):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def opened(tmp_path, *sections, **kw):
    return _vesko.open("text:" + write(tmp_path, document(*sections, **kw)))


def failure(source):
    with pytest.raises(ValueError) as info:
        _vesko.open(source)
    return str(info.value)


# (what, sections, query, expected)
BODY_CASES = [
    ("outline shapes are headings one level down", [p(t("Top"), shape="h1") + p(t("Sub"), shape="h2") + p(t("x"))],
     "//section::level", [1, 2]),
    ("heading level 255 stays 255", [p(t("Deep"), shape="hmax") + p(t("x"))], "//section::level", [255]),
    ("a numbering's start", [p(t("a"), shape="n0") + p(t("b"), shape="n0")], "//ordered-item::ord", [5, 6]),
    ("a start below 2 is 1", [p(t("a"), shape="z0")], "//ordered-item::ord", [1]),
    ("nested items and a bullet list after a numbered one",
     [p(t("one"), shape="n0") + p(t("inner"), shape="n1") + p(t("two"), shape="n0") + p(t("dot"), shape="b0")],
     "//ordered-item::text", ["one\ninner", "inner", "two"]),
    ("a bullet list after a numbered one", [p(t("one"), shape="n0") + p(t("dot"), shape="b0")],
     "/*/*::text", ["one", "dot"]),
    ("lists stay open across sections", [p(t("a"), shape="n0"), p(t("b"), shape="n0")],
     "//ordered-list @| count", [1]),
    ("an unknown shape is a plain paragraph", [p(t("x"), shape="nope") + p(t("y"), shape="plain")],
     "//paragraph::text", ["x", "y"]),
    ("tabs and line breaks", [p(t("A"), "<hp:tab/>", t("B"), "<hp:lineBreak/>", t("C"))],
     "//paragraph::text", ["A B C"]),
    ("tracked deletions are left out",
     [p(t("keep "), "<hp:deleteBegin/>", t("gone"), "<hp:deleteEnd/>", t("end")) + p("<hp:deleteEnd/>", t("free"))
      + p("<hp:deleteBegin/>", t("silent")) + p(t("back"))],
     "//paragraph::text", ["keep end", "free", "back"]),
    ("a hyperlink's command up to its first semicolon",
     [p(field("HYPERLINK", param("Command", "#intro;1;0;0;")), t("see intro"), END, t(" after"))],
     "//ref::target", ["#intro"]),
    ("the link's text is the field's", [p(field("HYPERLINK", param("Command", "http://x.org/;1")), t(" site "), END)],
     "//ref::text", ["site"]),
    ("an empty command adds no link",
     [p(field("HYPERLINK", param("Command", ";1;0")), t("plain"), END) + p(field("HYPERLINK", param("Command", "")),
                                                                        t("words"), END)],
     "//ref @| count", [0]),
    ("bookmarks by attribute, else by parameter",
     [p(field("BOOKMARK", param("Name", "top"), name=""), t("a")) + p(field("BOOKMARK", name="mid"), t("b"))
      + p(field("BOOKMARK"), t("c"))],
     "//anchor::anchor", ["top", "mid"]),
    ("notes numbered across sections, bodies at the end",
     [p(t("one"), note("F1")) + p(t("two"), note("F2")), p(t("three"), note("E1", "endNote"))],
     "/*::text", ["one", "two", "three", "F1", "F2", "E1"]),
    ("note anchors", [p(t("a"), note("F1")), p(t("b"), note("E1", "endNote"))],
     "/endnote::anchor", ["n2"]),
    ("drawings and captions contribute nothing",
     [p(t("in"), "<hp:pic><hp:caption>" + p(t("cap")) + "</hp:caption></hp:pic>", t("side"))],
     "//paragraph::text", ["inside"]),
    ("an empty paragraph element adds nothing", ["<hp:p/>" + p(t("x"))], "//paragraph::text", ["x"]),
    ("a header row names the cells' columns",
     [p(t("before"), table([cell("H1", True), cell("H2", True)], [cell("a"), cell("b")]))],
     "//*<cell>::title", ["H1", "H2"]),
    ("a single header row is a body row", [p(table([cell("H1", True), cell("H2", True)]))],
     "//ordered-item @| count", [1]),
    ("a mixed first row is no header", [p(table([cell("H1", True), cell("x")], [cell("a"), cell("b")]))],
     "//ordered-item @| count", [2]),
    ("a spanning header cell names the first column it covers",
     [p(table([cell("H", True, span=2), cell("I", True)], [cell("a"), cell("b"), cell("c")]))],
     "//*<cell>::title", ["H", None, "I"]),
    ("a table with no rows adds nothing", [p(t("x"), "<hp:tbl></hp:tbl>")], "//ordered-list @| count", [0]),
    ("a table's carrier follows its paragraph", [p(t("lead"), table([cell("c")])) + p(t("after"))],
     "/*::text", ["lead", "c", "after"]),
    ("a table in a cell leaves no trace",
     [p(table(["<hp:tc><hp:subList>" + p(t("out"), table([cell("in")])) + "</hp:subList></hp:tc>"]))],
     "//ordered-item::text", ["out"]),
    ("control characters never cut a cell", [p(table([cell("a&#2;b&#3;c")]))], "//ordered-item::text", ["abc"]),
    ("entities expand", [p(t("A &amp; B &#x41;"))], "//paragraph::text", ["A & B A"]),
    # Control and line-end bytes early, late and in the tail of long runs.
    ("control bytes anywhere in a long cell text",
     [p(table([cell("\x02" + "a" * 40), cell("b" * 20 + "\x03" + "b" * 20), cell("c" * 35 + "\x01d")]))],
     "//ordered-item::text", ["a" * 40 + "\n" + "b" * 40 + "\n" + "c" * 35 + "d"]),
    ("a control byte in a long paragraph", [p(t("한국어 문장입니다" * 3 + "\x02끝"))], "//paragraph::text",
     ["한국어 문장입니다" * 3 + "끝"]),
    ("line ends anywhere in long runs",
     [p(t("A" * 17 + "\r\nB")) + p(t("x\u0085" + "y" * 20)) + p(t("z" * 30 + "\u2028w")) + p(t("n" * 33 + "\r"))],
     "//paragraph::text", ["A" * 17 + " B", "x " + "y" * 20, "z" * 30 + " w", "n" * 33]),
]


@pytest.mark.parametrize("what,sections,query,expected", BODY_CASES, ids=[c[0] for c in BODY_CASES])
def test_body(tmp_path, what, sections, query, expected):
    assert opened(tmp_path, *sections).values(query) == expected


def test_link_to_the_carrier_target_is_a_plain_link(tmp_path):
    doc = opened(tmp_path, p(field("HYPERLINK", param("Command", "&#1;table")), t("x"), END))
    assert doc.values("//ref::target") == ["table"]
    assert doc.values("//ordered-list @| count") == [0]


METADATA = ('<opf:title>One</opf:title><opf:title>Two</opf:title><opf:language>ko</opf:language>'
            '<opf:meta name="creator">Ann</opf:meta><opf:meta name="subject">Subj</opf:meta>'
            '<opf:meta name="description">Desc</opf:meta><opf:meta name="keyword">a; b,a , , c</opf:meta>'
            '<opf:meta name="CreatedDate">2020-01-02T03:04:05Z</opf:meta><opf:meta name="lastsaveby"> </opf:meta>')


def test_metadata(tmp_path):
    doc = opened(tmp_path, p(t("x")), metadata=METADATA)
    assert doc.values(".::title") == ["Two"]
    assert doc.values(".::author") == ["Ann"]
    assert doc.values(".::description") == ["Subj"]
    assert doc.values(".::tags") == [["a", "b", "c"]]
    assert doc.values(".::published") == ["2020-01-02T03:04:05Z"]


def sectioned(items, members, container=rootfile("Contents/content.hpf"), path="Contents/content.hpf"):
    files = {path: hpf(items)}
    files.update(members)
    return package(files, container)


# (what, items, members, container, expected paragraph texts)
def package_cases():
    s = lambda text: sec(p(t(text)))
    return [
        ("no container reads the default package path", [("a", "section0.xml")],
         {"Contents/section0.xml": s("zero")}, None, ["zero"]),
        ("the rootfile of the package media type",
         [("a", "section0.xml")], {"Contents/section0.xml": s("zero"), "Other/content.hpf": hpf([("a", "x0.xml")])},
         rootfile("Other/content.hpf", "text/plain") + rootfile("Contents/content.hpf"), ["zero"]),
        ("a rootfile without a path drops the fallback", [("a", "section0.xml")],
         {"Contents/section0.xml": s("zero")},
         rootfile("Elsewhere/content.hpf", "text/plain") + rootfile(None), ["zero"]),
        ("sections by number, not by manifest order",
         [("a", "Contents/section10.xml"), ("b", "Contents/section2.xml"), ("c", "section+3.xml")],
         {"Contents/section10.xml": s("ten"), "Contents/section2.xml": s("two"), "Contents/section+3.xml": s("three")},
         rootfile("Contents/content.hpf"), ["two", "three", "ten"]),
        ("names that are no section", [(str(i), h) for i, h in enumerate(
            ["section-1.xml", "section.xml", "section+.xml", "Section1.xml", "sectionA.xml", "section4294967296.xml",
             "section1.XML"])] + [("z", "section7.xml")],
         {"Contents/section7.xml": s("seven"), "Contents/section0.xml": s("default")},
         rootfile("Contents/content.hpf"), ["seven"]),
        ("leading slashes are removed", [("a", "//Contents/section1.xml")], {"Contents/section1.xml": s("one")},
         rootfile("Contents/content.hpf"), ["one"]),
        ("an href found at the root is taken there", [("a", "section0.xml")],
         {"section0.xml": s("root"), "Contents/section0.xml": s("dir")}, rootfile("Contents/content.hpf"), ["root"]),
        ("equal numbers by path bytes", [("a", "section1.xml"), ("b", "section01.xml")],
         {"Contents/section1.xml": s("one"), "Contents/section01.xml": s("zero one")},
         rootfile("Contents/content.hpf"), ["zero one", "one"]),
        ("no section items read section0", [("h", "header.xml")], {"Contents/section0.xml": s("zero")},
         rootfile("Contents/content.hpf"), ["zero"]),
        ("absent sections are left out", [("a", "section0.xml"), ("b", "section1.xml")],
         {"Contents/section1.xml": s("one")}, rootfile("Contents/content.hpf"), ["one"]),
        ("invalid UTF-8 reads as U+FFFD", [("a", "section0.xml")],
         {"Contents/section0.xml": sec(p(t("caf\udce9"))).encode("utf-8", "surrogateescape")},
         rootfile("Contents/content.hpf"), ["caf\ufffd"]),
    ]


@pytest.mark.parametrize("what,items,members,container,expected", package_cases(), ids=[c[0] for c in package_cases()])
def test_package(tmp_path, what, items, members, container, expected):
    data = sectioned(items, members, container)
    assert _vesko.open("text:" + write(tmp_path, data)).values("//paragraph::text") == expected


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


def bomb():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Contents/content.hpf", hpf([("a", "section0.xml")]))
        z.writestr("Contents/section0.xml", sec(p(t("x"))) + " " * (80 << 20))
    return out.getvalue()


# (what, bytes, message tail after "as Hangul Word Processor: ")
def failure_cases():
    one = {"Contents/section0.xml": sec(p(t("x")))}
    return [
        ("not a zip", b"PK but no archive", "not an HWPX package: "),
        ("no package file", package(one), "not an HWPX package: no Contents/content.hpf (the OWPML package file)"),
        ("the container's package file missing", package(one, rootfile("Else/pkg.hpf")),
         "not an HWPX package: no Else/pkg.hpf (the OWPML package file)"),
        ("a broken package file", package({"Contents/content.hpf": "<opf:package><opf:x></opf:package>"}),
         "content.hpf: "),
        ("a broken header", sectioned([("h", "header.xml")], dict(one, **{"Contents/header.xml": "<hh:head><a></b>"})),
         "header.xml: "),
        ("a broken section", sectioned([("a", "section0.xml")], {"Contents/section0.xml": "<hs:sec><hp:p></hs:sec>"}),
         "section: "),
        ("a cut section", sectioned([("a", "section0.xml")], {"Contents/section0.xml": sec(p(t("x")))[:-12]}),
         "section: "),
        ("an encrypted section", encrypted(sectioned([("a", "section0.xml")], one), "Contents/section0.xml"),
         "not an HWPX package: member Contents/section0.xml cannot be read: "),
        ("an inflate bomb", bomb(), "not an HWPX package: member Contents/section0.xml cannot be read: inflates past "),
    ]


@pytest.mark.parametrize("what,data,tail", failure_cases(), ids=[c[0] for c in failure_cases()])
def test_failures(tmp_path, what, data, tail):
    path = write(tmp_path, data)
    message = failure("text:" + path)
    assert message.startswith(f"reading {path}: as Hangul Word Processor: {tail}"), message


def test_hostile_nesting_and_spans(tmp_path):
    depth = 10_000
    notes = p(t("top"), ("<hp:footNote><hp:subList><hp:p><hp:run><hp:t>n</hp:t>" * depth)
              + ("</hp:run></hp:p></hp:subList></hp:footNote>" * depth))
    tables = p(("<hp:tbl><hp:tr><hp:tc><hp:subList><hp:p><hp:run><hp:t>c</hp:t>" * depth)
               + ("</hp:run></hp:p></hp:subList></hp:tc></hp:tr></hp:tbl>" * depth))
    doc = opened(tmp_path, notes + tables)
    texts = doc.values("//*::text")
    assert texts and all(isinstance(x, str) for x in texts)
    assert doc.values("/footnote @| count") == [64]
    assert "n" * (depth - 64) in doc.values("/footnote[1]::text")[0].replace(" ", "")
    huge = opened(tmp_path, p(table([cell("H", True, span=2**64 - 1)], [cell("a"), cell("b", span=2**64 - 1)])))
    assert huge.values("//ordered-item::text") == ["a\nb"]
    # The columns a span covers are cells of their own, to the bound on columns.
    assert huge.values("//*<cell>::title") == ["H"] + [None] * 999
