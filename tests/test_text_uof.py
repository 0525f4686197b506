"""UOF documents through the text route: plain XML and ZIP packages with the
choice of the document member, the definition tables, metadata, the body
walk (headings, nested lists, tables, notes, links, bookmarks), the
paragraph vocabulary, and the reader's failures with their context words."""

import io
import zipfile

import pytest

import _vesko

NS = ('xmlns:uof="http://schemas.uof.org/cn/2003/uof" '
      'xmlns:字="http://schemas.uof.org/cn/2003/uof-wordproc"')


def t(text):
    return f"<字:文本串>{text}</字:文本串>"


def para(*content, props=""):
    inner = "".join(t(c) if not c.startswith("<") else c for c in content)
    return f"<字:段落>{props}<字:句>{inner}</字:句></字:段落>"


def props(inner="", **attrs):
    a = "".join(f' 字:{k}="{v}"' for k, v in attrs.items())
    return f"<字:段落属性{a}>{inner}</字:段落属性>"


def numbered(text, ref, level=0):
    return para(text, props=props(f'<字:自动编号信息 字:编号引用="{ref}" 字:级别="{level}"/>'))


def uof(body="", meta="", sets=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?><uof:UOF {NS}><uof:元数据>{meta}</uof:元数据>'
            f"<uof:式样集>{sets}</uof:式样集><uof:文字处理><字:主体>{body}</字:主体></uof:文字处理></uof:UOF>")


def write(tmp_path, data, name="d.uof"):
    path = tmp_path / name
    path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
    return str(path)


def opened(tmp_path, data, name="d.uof"):
    return _vesko.open("text:" + write(tmp_path, data, name))


def failure(tmp_path, data, name="d.uof"):
    path = write(tmp_path, data, name)
    with pytest.raises(ValueError) as info:
        _vesko.open("text:" + path)
    message = str(info.value)
    assert message.startswith("reading " + path + ": as Uniform Office Format: "), message
    return message.split(": as Uniform Office Format: ", 1)[1]


def package(members, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method, compresslevel=9) as z:
        for name, data in members:
            z.writestr(name, data)
    return buf.getvalue()


BULLETS = ('<uof:自动编号集><字:自动编号 字:标识符="B"><字:级别><字:项目符号>•</字:项目符号></字:级别></字:自动编号>'
           '<字:自动编号 字:标识符="N"><字:级别/><字:级别><字:项目符号>x</字:项目符号></字:级别></字:自动编号>'
           '<字:自动编号 字:标识符="O"><字:级别/></字:自动编号></uof:自动编号集>')
STYLES = ('<uof:段落式样 字:标识符="H2"><字:大纲级别> 2 </字:大纲级别></uof:段落式样>'
          '<uof:段落式样 字:标识符="Bad"><字:大纲级别>-1</字:大纲级别></uof:段落式样>'
          '<uof:段落式样 字:标识符="Ref"><字:大纲级别>&#53;</字:大纲级别></uof:段落式样>'
          '<字:大纲级别>1</字:大纲级别><uof:段落式样><字:大纲级别>1</字:大纲级别></uof:段落式样>')
LINKS = ('<uof:超级链接集><字:超级链接 字:链源="r1" 字:链宿="#intro"/><字:超级链接 字:链源="r2" 字:链宿="http://x.org/"/>'
         '<字:超级链接 字:链源="r3"/></uof:超级链接集><uof:书签集><uof:书签 uof:名称="fromtable">'
         '<uof:文本位置 字:区域引用="b1"/></uof:书签></uof:书签集>')


def region_start(kind, ident, name=None):
    n = f' 字:名称="{name}"' if name is not None else ""
    return f'<字:区域开始 字:类型="{kind}" 字:标识符="{ident}"{n}/>'


def region_end(ident=None):
    return "<字:区域结束/>" if ident is None else f'<字:区域结束 字:标识符="{ident}"/>'


# (what, body, query, expected)
BODY_CASES = [
    ("paragraphs", para("One") + para("  Two  "), "//paragraph::text", ["One", "Two"]),
    ("a style's outline level makes a heading", para("Head", props=props(式样引用="H2")) + para("x"),
     "//section::title", ["Head"]),
    ("a heading's own level beats the style's",
     para("Top", props=props("<字:大纲级别>1</字:大纲级别>", 式样引用="H2")) + para("Sub", props=props(式样引用="H2")),
     "//section/section::title", ["Sub"]),
    ("outline level 0 is no heading", para("Plain", props=props("<字:大纲级别>0</字:大纲级别>")),
     "//paragraph::text", ["Plain"]),
    ("an unreadable style level", para("NoHead", props=props(式样引用="Bad")), "//section @| count", [0]),
    ("a style level written as a reference", para("Five", props=props(式样引用="Ref")), "//section::level", [5]),
    ("a bullet numbering is an unordered list", numbered("a", "B") + numbered("b", "B"),
     "//unordered-list/unordered-item::text", ["a", "b"]),
    ("a bullet on a later level marks the whole numbering", numbered("a", "N"),
     "//unordered-list @| count", [1]),
    ("a numbering without bullets is ordered", numbered("a", "O") + numbered("b", "O"),
     "//ordered-item::text", ["a", "b"]),
    ("an unknown numbering is ordered", numbered("a", "Z"), "//ordered-item::text", ["a"]),
    ("level 2 first opens three lists", numbered("deep", "O", 2),
     "//ordered-list/ordered-item/ordered-list/ordered-item/ordered-list/ordered-item::text", ["deep"]),
    ("two ids at level 0 are two lists", numbered("a", "O") + numbered("b", "Z"), "//ordered-list @| count", [2]),
    ("a heading closes the lists", numbered("a", "O") + para("H", props=props(式样引用="H2")) + numbered("b", "O"),
     "//ordered-list @| count", [2]),
    ("a table with a header row",
     '<字:文字表><字:行><字:表头行 字:值="true"/><字:单元格>' + para("Name") + '</字:单元格></字:行>'
     '<字:行><字:单元格>' + para("x") + para("y") + '</字:单元格></字:行></字:文字表>',
     "//unordered-item::lemma", ["Name"]),
    ("cell texts join with a space",
     '<字:文字表><字:行><字:单元格>' + para("x") + para("y") + '</字:单元格><字:单元格/><字:单元格>'
     + para("z") + '</字:单元格></字:行></字:文字表>',
     "//unordered-item::text", ["x y", "", "z"]),
    ("a single flagged row stays data",
     '<字:文字表><字:行><字:表头行 字:值="true"/><字:单元格>' + para("only") + '</字:单元格></字:行></字:文字表>',
     "//unordered-item::lemma", [None]),
    ("a table without rows gives nothing", '<字:文字表><字:单元格>' + para("lost") + '</字:单元格></字:文字表>',
     "//ordered-list @| count", [0]),
    ("a table nested in a cell keeps its text in the cell",
     '<字:文字表><字:行><字:单元格>' + para("a") + '<字:文字表><字:行><字:单元格>' + para("in1")
     + '</字:单元格></字:行><字:行><字:单元格>' + para("in2") + '</字:单元格></字:行></字:文字表>'
     + para("b") + '</字:单元格><字:单元格>' + para("c") + '</字:单元格></字:行>'
     '<字:行><字:单元格>' + para("d") + '</字:单元格></字:行></字:文字表>',
     "//ordered-item @| count", [2]),
    ("paragraphs inside sections are found", "<字:分节><字:节>" + para("deep") + "</字:节></字:分节>",
     "//paragraph::text", ["deep"]),
    ("a self-closed paragraph gives nothing", "<字:段落/>" + para("x"), "//paragraph::text", ["x"]),
]


@pytest.mark.parametrize("what, body, query, expected", BODY_CASES, ids=[c[0] for c in BODY_CASES])
def test_body(tmp_path, what, body, query, expected):
    doc = opened(tmp_path, uof(body, sets=STYLES + BULLETS + LINKS))
    assert doc.format == "text"
    assert doc.values(query) == expected


def test_nested_table_texts(tmp_path):
    body = ('<字:文字表><字:行><字:单元格>' + para("a") + '<字:文字表><字:行><字:单元格>' + para("in1")
            + '</字:单元格></字:行><字:行><字:单元格>' + para("in2") + '</字:单元格></字:行></字:文字表>'
            + para("b") + '</字:单元格><字:单元格>' + para("c") + '</字:单元格></字:行>'
            '<字:行><字:单元格>' + para("d") + '</字:单元格></字:行></字:文字表>')
    doc = opened(tmp_path, uof(body))
    assert doc.values("//unordered-item::text") == ["a in1 in2 b", "c", "d"]


def test_lists_nest_and_close(tmp_path):
    body = numbered("a", "O") + numbered("a1", "O", 1) + numbered("a2", "O", 1) + numbered("b", "O") + para("end")
    doc = opened(tmp_path, uof(body, sets=BULLETS))
    assert doc.values("/ordered-list/ordered-item::text") == ["a\na1\na2", "b"]
    assert doc.values("//ordered-list/ordered-item/ordered-list/ordered-item::text") == ["a1", "a2"]
    assert doc.values("/paragraph::text") == ["end"]


# (what, paragraph content, text, extra (query, values) checks)
PARAGRAPH_CASES = [
    ("spaces, breaks and tabs", ["A", "<字:空格符 字:个数=\"3\"/>", "B", "<字:换行符/>", "C", "<字:制表符/>", "D"],
     "A B C D"),  # the builder collapses the tab
    ("text outside a text run is not text", ["<字:句>loose</字:句>", "kept"], "kept"),
    ("references", ["AT&amp;T &#x4E2D;&#20013;&nbsp;!"], "AT&T 中中!"),
    ("a nested paragraph joins without a separator", ["x", "<字:段落><字:句>" + t("y") + "</字:句></字:段落>"], "xy"),
    ("a deletion is left out",
     ["keep ", '<字:修订开始 字:类型="delete"/>', "gone", "<字:修订结束/>", " too"], "keep too"),
    ("other revisions stay", ['<字:修订开始 字:类型="insert"/>', "in", "<字:修订结束/>"], "in"),
    ("two nested deletions need two ends",
     ['<字:修订开始 字:类型="delete"/>', '<字:修订开始 字:类型="delete"/>', "a", "<字:修订结束/>", "b",
      "<字:修订结束/>", "c"], "c"),
    ("anchors, comments and field codes are skipped",
     ["a", "<字:锚点><字:锚点>" + t("x") + "</字:锚点>" + t("y") + "</字:锚点>", "b",
      "<字:批注>" + t("c") + "</字:批注>", "<字:域代码>" + t("PAGE") + "</字:域代码>", "<字:锚点/>", "d"], "abd"),
    ("CDATA and comments are ignored", ["<字:文本串>a<![CDATA[b]]><!-- c -->d</字:文本串>"], "ad"),
]


@pytest.mark.parametrize("what, content, text", PARAGRAPH_CASES, ids=[c[0] for c in PARAGRAPH_CASES])
def test_paragraph_text(tmp_path, what, content, text):
    doc = opened(tmp_path, uof(para(*content)))
    assert doc.values("//paragraph::text") == [text]


def test_outline_levels(tmp_path):
    def level(text):
        return para("h", props=props(f"<字:大纲级别>{text}</字:大纲级别>"))
    cases = [(" 3 ", 3), ("1&#50;", 12), ("+2", 2), ("-1", None), ("256", None), ("2a", None), ("", None)]
    for text, expected in cases:
        doc = opened(tmp_path, uof(level(text)))
        assert doc.values("//section::level") == ([expected] if expected else []), text
    # Two levels: the later wins; a level outside the properties is ignored.
    doc = opened(tmp_path, uof(para("h", props=props("<字:大纲级别>2</字:大纲级别><字:大纲级别>4</字:大纲级别>"))))
    assert doc.values("//section::level") == [4]
    doc = opened(tmp_path, uof(para("<字:大纲级别>2</字:大纲级别>", "p")))
    assert doc.values("//section @| count") == [0]


def test_notes(tmp_path):
    note = "<字:脚注>" + para("The note") + "</字:脚注>"
    end = "<字:尾注>" + para("  ") + "</字:尾注>"
    body = para("Hello  ", note, "x", end) + para("中文\u3000", "<字:脚注/>") + para(note, "after")
    doc = opened(tmp_path, uof(body))
    assert doc.values("/footnote::onym") == ["n1", "n3", "n4"]
    assert doc.values("/endnote::onym") == ["n2"]
    assert doc.values("/footnote::text") == ["The note", "", "The note"]
    assert doc.values("//paragraph/footnote::::at") == [5, 6, 0]
    # After the last letter of "Hello x": the end of the text as kept.
    assert doc.values("//paragraph/endnote::::at") == [7]
    assert doc.values("//paragraph::text")[:3] == ["Hello x", "中文", "after"]


def test_notes_nest_within_bounds(tmp_path):
    # Notes nested far past the bound: the reader neither fails nor recurses without end.
    depth = 200
    body = "<字:段落><字:句>" + t("x") + "<字:脚注>"
    body += "".join("<字:段落><字:句><字:脚注>" for _ in range(depth - 1)) + t("core")
    body += "".join("</字:脚注></字:句></字:段落>" for _ in range(depth))
    doc = opened(tmp_path, uof(body))
    assert doc.values("/footnote @| count") == [64]
    assert doc.values("//paragraph/footnote::onym") == ["n1"]


def test_regions(tmp_path):
    body = para("Go to ", region_start("hyperlink", "r1"), " see here ", region_end("r1"), " and ",
                region_start("hyperlink", "r2"), "out", region_end(), region_start("hyperlink", "r9"), "none",
                region_end(), region_start("bookmark", "b1"), "bm", region_end("b1"),
                region_start("bookmark", "b2", "intro"), region_end(),
                region_start("bookmark", "b1", ""), region_end("zz"),
                region_start("hyperlink", "r3"), "no target", region_end())
    doc = opened(tmp_path, uof(body, sets=LINKS))
    assert doc.values("//ref::target") == ["#intro", "http://x.org/"]
    assert doc.values("//ref::text") == ["see here", "out"]
    assert doc.values("//anchor::onym") == ["fromtable", "intro"]


META = ("<uof:标题>One</uof:标题><uof:标题> Two </uof:标题><uof:主题>S1</uof:主题><uof:主题>S2</uof:主题>"
        "<uof:创建者>Ann</uof:创建者><uof:关键字>a; b,a ,c，d</uof:关键字><uof:摘要>About  it</uof:摘要>"
        "<uof:创建日期>2024-01-02T03:04:05</uof:创建日期><uof:编辑时间>yesterday</uof:编辑时间>"
        "<uof:用户自定义元数据集><uof:用户自定义元数据 名称=\"x\">mine</uof:用户自定义元数据></uof:用户自定义元数据集>"
        "<uof:language>zh-CN</uof:language><uof:关键字集><uof:关键字>k</uof:关键字></uof:关键字集>"
        "<uof:作者/>")


def test_metadata(tmp_path):
    doc = opened(tmp_path, uof(para("x"), meta=META))
    assert doc.values(".::title") == ["Two"]
    assert doc.values(".::::title") == [["One", "Two"]]
    assert doc.values(".::category") == ["S1"]
    assert doc.values(".::author") == ["Ann"]
    assert doc.values(".::description") == ["About  it"]  # members are only trimmed
    assert doc.values(".::::description") == ["About it"]
    assert doc.values(".::tags") == [["a", "b", "c，d", "k"]]
    assert doc.values(".::::keyword") == [["a; b,a ,c，d", "k"]]
    assert doc.values(".::::作者") == [None]
    assert doc.values(".::::用户自定义元数据") == ["mine"]
    assert doc.values(".::::language") == ["zh-CN"]


def test_metadata_after_the_word_processing_part_is_not_read(tmp_path):
    text = (f'<uof:UOF {NS}><uof:文字处理><字:主体>{para("x")}</字:主体></uof:文字处理>'
            f"<uof:元数据><uof:标题>Late</uof:标题></uof:元数据></uof:UOF>")
    assert opened(tmp_path, text).values(".::title") == [None]


def test_definitions_after_the_body_are_not_read(tmp_path):
    text = (f'<uof:UOF {NS}><uof:文字处理><字:主体>{para("h", props=props(式样引用="L"))}</字:主体></uof:文字处理>'
            '<uof:段落式样 字:标识符="L"><字:大纲级别>1</字:大纲级别></uof:段落式样></uof:UOF>')
    assert opened(tmp_path, text).values("//section @| count") == [0]


def test_packages_choose_their_member(tmp_path):
    doc = uof(para("the real one"))
    members = [("a.xml", "<x/>"), ("b.uot", uof(para("uot"))), ("x/content.xml", doc), ("Content.XML", doc)]
    assert opened(tmp_path, package(members)).values("//paragraph::text") == ["the real one"]
    # The first candidate not UTF-8: the next one serves.
    members = [("bad.xml", b"\xff\xfe<uof:UOF>"), ("good.xml", uof(para("good")))]
    assert opened(tmp_path, package(members)).values("//paragraph::text") == ["good"]
    # A plain file with invalid bytes still opens.
    assert opened(tmp_path, uof(para("a")).encode().replace(b">a<", b">a\xff<")).values(
        "//paragraph::text") == ["a\ufffd"]


# (what, document text, error text): the marker passes detection, the walk fails.
FAILURES = [
    ("malformed body", uof(para("x")).replace("</字:主体>", "</字:错>"), "body: "),
    ("malformed paragraph", uof("<字:段落><字:句></字:段落>"), "paragraph: "),
    ("malformed note", uof("<字:段落><字:脚注><字:x></字:脚注></字:段落>"), "note: "),
    ("malformed skip", uof("<字:段落><字:锚点><a></b></字:锚点></字:段落>"), "skip: "),
    ("malformed table", uof("<字:文字表><a></b></字:文字表>"), "table: "),
    ("malformed cell", uof("<字:文字表><字:行><字:单元格><a></b></字:单元格></字:行></字:文字表>"), "cell: "),
    ("malformed sets", f'<uof:UOF {NS}><uof:式样集></uof:x></uof:UOF>', "sets: "),
    ("malformed metadata meets the first pass", f'<uof:UOF {NS}><uof:元数据><uof:标题>x</uof:元数据>', "sets: "),
]


@pytest.mark.parametrize("what, data, message", FAILURES, ids=[c[0] for c in FAILURES])
def test_failures(tmp_path, what, data, message):
    got = failure(tmp_path, data)
    assert got.startswith(message), got
    assert len(got) > len(message)


# Inputs that detection does not take for UOF read as other texts would.
NOT_UOF = [
    ("a Word package", package([("word/document.xml", "<w:document/>"), ("[Content_Types].xml", "<Types/>")])),
    ("an EPUB", package([("mimetype", "application/epub+zip"), ("OEBPS/content.opf", "<package/>")])),
    ("a lone byte", b"<"),
    ("a package without a candidate", package([("Content.XML", uof())])),
]


@pytest.mark.parametrize("what, data", NOT_UOF, ids=[c[0] for c in NOT_UOF])
def test_detection_declines(tmp_path, what, data):
    path = write(tmp_path, data, "x.uof")
    try:
        _vesko.open("text:" + path)
    except ValueError as e:
        assert "Uniform Office Format" not in str(e)


def test_inflation_is_bounded(tmp_path):
    # Detection inflates only the marker window; opening meets the ratio bound
    # and names the member.
    bomb = uof(para("x")) + " " * (80 << 20)
    data = package([("content.xml", bomb)])
    assert len(data) < (1 << 20)
    message = failure(tmp_path, data)
    assert message == "not a UOF package: the member content.xml inflates past 1000 times its compressed size"
