"""Upward and sideways steps end to end: parents, ancestors and siblings over
JSON, XML and CSV, with positions, the reach and the edge each hop arrives by;
link steps, which these formats give nothing to follow."""

import pytest

import _vesko

JSON = """{"r": {"a": 1, "x": 2, "b": 3, "c": {"d": {"e": 5, "a": 6}}, "b2": 4}}"""

XML = """<lib><sec n="1"><item id="a"/><note/><item id="b"/><sec n="2"><item id="c"/></sec></sec><item id="d"/></lib>"""

CSV = "name,age\nann,30\nbob,40\ncid,50\n"

# (query, expected lines)
JSON_CASES = [
    # ancestors in climb order, the root last
    ("/r/c/d/e\\\\*", ["/r/c/d", "/r/c", "/r", "/"]),
    ("/r/c/d/e\\\\", ["/r/c/d", "/r/c", "/r", "/"]),
    ("/r/c/d/e\\\\?*", ["/r/c/d"]),
    ("/r/c/d/e\\\\!*", ["/"]),
    ("/r/c/d/e\\\\c", ["/r/c"]),
    ("/r/c/d/e\\\\nothing", []),
    ("/r/c/d/e\\\\*[2]", ["/r/c"]),
    ("/r/c/d/e\\\\*[-1]", ["/"]),
    ("/r/c/d/e\\\\*[2..]", ["/r/c", "/r", "/"]),
    ("/r/c/d/e\\\\*<object>", ["/r/c/d", "/r/c", "/r", "/"]),
    # the reach after the predicates: the nearest ancestor for which the condition holds
    ("/r/c/d/e\\\\?*[::b = 3]", ["/r"]),
    ("/r/c/d/e\\\\*[1][::b = 3]", []),
    # from the root: nothing above it
    ("/r\\\\!*\\\\*", []),
    ("/r\\\\*", ["/"]),
    # parent: one level, by name only when the parent bears it
    ("/r/c/d/e\\", ["/r/c/d"]),
    ("/r/c/d/e\\d", ["/r/c/d"]),
    ("/r/c/d/e\\c", []),
    ("/r\\\\!*\\", []),
    ("/r/*\\", ["/r"]),
    # adjacent siblings: the very next or previous only
    ("/r/a>*", ["/r/x"]),
    ("/r/a>b", []),
    ("/r/x>b", ["/r/b"]),
    ("/r/b2>*", []),
    ("/r/x<*", ["/r/a"]),
    ("/r/a<*", []),
    ("/r/a>*[1]", ["/r/x"]),
    ("/r/a>*[2]", []),
    ("/r/c/d>*", []),
    # sibling ranges: distances count places, not matches
    ("/r/a>>?b", ["/r/b"]),
    ("/r/a>>!b*", ["/r/b2"]),
    ("/r/a>>b*", ["/r/b", "/r/b2"]),
    ("/r/x>>*", ["/r/b", "/r/c", "/r/b2"]),
    ("/r/x>>*[2]", ["/r/c"]),
    ("/r/x>>*[-1]", ["/r/b2"]),
    ("/r/c<<*", ["/r/a", "/r/x", "/r/b"]),
    ("/r/c<<?*", ["/r/b"]),
    ("/r/c<<!*", ["/r/a"]),
    ("/r/c<<*[1]", ["/r/a"]),
    ("/r/c<<*[-1]", ["/r/b"]),
    ("/r/c<<*$", ["/r/a", "/r/x", "/r/b"]),
    ("/r/b2>>*", []),
    ("/r/a<<*", []),
    ("/r/x>>?*[/d]", ["/r/c"]),
    # rows from several context nodes merge in first-seen order
    ("/r/*>>?*", ["/r/x", "/r/b", "/r/c", "/r/b2"]),
    ("/r/c/d/*\\\\*", ["/r/c/d", "/r/c", "/r", "/"]),
    ("//a\\\\*", ["/r", "/", "/r/c/d", "/r/c"]),
    # the edge each candidate arrived by, read by '$-' in the step's condition
    ("/r/*[$- = '[child]']", ["/r/a", "/r/x", "/r/b", "/r/c", "/r/b2"]),
    ("//e[$- = '[child]']", ["/r/c/d/e"]),
    ("/r/c/d/e\\[$- = '[parent]']", ["/r/c/d"]),
    ("/r/c/d/e\\\\*[$- = '[parent]']", ["/r/c/d", "/r/c", "/r", "/"]),
    ("/r/c/d/e\\\\*[$- = '[child]']", []),
    ("/r/a>*[$- = '[next]']", ["/r/x"]),
    ("/r/x<*[$- = '[prev]']", ["/r/a"]),
    ("/r/a>>*[$- = '[next]']", ["/r/x", "/r/b", "/r/c", "/r/b2"]),
    ("/r/c<<*[$- = '[prev]']", ["/r/a", "/r/x", "/r/b"]),
    ("/r/c<<*[$- = '[next]']", []),
]

XML_CASES = [
    ("//item\\\\*", ["/lib/sec", "/lib", "/", "/lib/sec/sec"]),
    ("//item\\\\sec", ["/lib/sec", "/lib/sec/sec"]),
    ("//item\\\\?sec", ["/lib/sec", "/lib/sec/sec"]),
    ("//item\\\\!sec", ["/lib/sec"]),
    ("//item\\\\!*", ["/"]),
    ("//item\\", ["/lib/sec", "/lib/sec/sec", "/lib"]),
    ("//item>*", ["/lib/sec/note", "/lib/sec/sec"]),
    ("//item>item", []),
    ("//item>>?item", ["/lib/sec/item[2]"]),
    ("//item<*", ["/lib/sec/note", "/lib/sec"]),
    ("//item<<*", ["/lib/sec/item[1]", "/lib/sec/note", "/lib/sec"]),
    ("//item>>?*", ["/lib/sec/note", "/lib/sec/sec"]),
    ("/lib/sec/sec\\\\*[::n = 1]", ["/lib/sec"]),
    ("/lib/sec/sec/item\\\\?sec[::n = 1]", ["/lib/sec"]),
    ("//item[::id = 'a']>>*[$- = '[next]']", ["/lib/sec/note", "/lib/sec/item[2]", "/lib/sec/sec"]),
    ("//item\\\\*[$- = '[parent]']", ["/lib/sec", "/lib", "/", "/lib/sec/sec"]),
]

CSV_CASES = [
    ("/*[2]\\\\*", ["/"]),
    ("/*[2]\\", ["/"]),
    ("/*\\\\*", ["/"]),
    ("/*[1]>*", ["/row[2]"]),
    ("/*[3]<*", ["/row[2]"]),
    ("/*[3]<<*", ["/row[1]", "/row[2]"]),
    ("/*[3]<<!*", ["/row[1]"]),
    ("/*[1]>>?*[::age = 50]", ["/row[3]"]),
    ("/*[1]>*::name", ["bob"]),
    ("/*>*[$- = '[next]']", ["/row[2]", "/row[3]"]),
    ("/*\\\\*[$- = '[parent]']", ["/"]),
]


@pytest.mark.parametrize("query,lines", JSON_CASES)
def test_json(query, lines):
    assert _vesko.run(query, JSON, "json") == lines


@pytest.mark.parametrize("query,lines", XML_CASES)
def test_xml(query, lines):
    assert _vesko.run(query, XML, "xml") == lines


@pytest.mark.parametrize("query,lines", CSV_CASES)
def test_csv(query, lines):
    assert _vesko.run(query, CSV, "csv") == lines


def test_sibling_steps_across_a_wide_parent():
    # every child's next and nearest following sibling of a large parent
    n = 3000
    text = "[" + ",".join(str(i) for i in range(n)) + "]"
    assert _vesko.run("/*>*", text, "json") == ["/%d" % i for i in range(1, n)]
    assert _vesko.run("/*>>?*", text, "json") == ["/%d" % i for i in range(1, n)]
    assert _vesko.run("/*<<!*", text, "json") == ["/0"]


def test_a_capture_in_a_value_match_scope_reads_null():
    # A step's condition has no captures (conditions see no capture scope): "$1" is Null.
    assert _vesko.run("/r/a::b=>(/r/*[$1 > 3]::c)", JSON, "json") == []


HTML = "<html><body><p id='a'><a href='#b'>x</a></p><p id='b'>y</p></body></html>"

# Link steps in every form; none of these formats declares links, so each
# selects nothing, and says nothing.
LINK_STEPS = [
    "{n}->*",
    "{n}<-*",
    "{n}--*",
    "{n}->x",
    "{n}<-(x || y)",
    "{n}->(x && !y)",
    "{n}--(!x)",
    "{n}->*[1]",
    "{n}--*[-1]",
    "{n}<-*[$- = 'x']",
    "{n}->*::",
    "{n}--*<object>",
    "{n}->*/*",
    "{n}[{n}->*]",
    "{n}(->*)+",
    "{n}(--x){{1;3}}",
]

LINK_SOURCES = [
    (JSON, "json", "/r/*"),
    (XML, "xml", "//item"),
    (CSV, "csv", "/*"),
    (HTML, "html", "//*"),
]


@pytest.mark.parametrize("text,fmt,nodes", LINK_SOURCES)
@pytest.mark.parametrize("form", LINK_STEPS)
def test_link_steps_select_nothing_without_links(text, fmt, nodes, form):
    assert _vesko.run(nodes, text, fmt) != []
    assert _vesko.run(form.format(n=nodes), text, fmt) == []


def test_link_steps_leave_other_branches_alone():
    assert _vesko.run("/r/a->* || /r/x", JSON, "json") == ["/r/x"]
    assert _vesko.run("/r/*[!(->*)]", JSON, "json") == ["/r/a", "/r/x", "/r/b", "/r/c", "/r/b2"]
    assert _vesko.run("/r/* @| count", JSON, "json") == ["5"]
    assert _vesko.run("/r/*->* @| count", JSON, "json") == ["0"]
