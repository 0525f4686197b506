"""Macros end to end: expansion at every call position, the refusals with
their exact words, data-aware macros over the input, and saved query files
opened as documents."""

import json

import pytest

import _vesko

DOC = json.dumps({
    "x": {"y": 1, "z": 2},
    "items": [{"name": "pen", "price": 3}, {"name": "ink", "price": 5}],
    "price": 7,
})

# A macro that emits the text it is handed as a string literal.
EMIT = "macro &t($s): /s/literal::value ; "


def run(query):
    return _vesko.run(query, DOC, "json")


# (definitions + query, expected lines)
EXPANSIONS = [
    # branch head: the argument's query text, read back as the body's value
    ("macro &m($a): /a::form ; &m(/x/y)", ["/x/y"]),
    ("macro &m($a): /a::form ; &m(/x/y) || /price", ["/x/y", "/price"]),
    # one text holding a union expands to a union
    (EMIT + '&t("/x/y || /x/z")', ["/x/y", "/x/z"]),
    # a walk continues after a spliced expansion
    (EMIT + '&t("/x")/z', ["/x/z"]),
    # middle of a walk
    (EMIT + '/x&t("/z")', ["/x/z"]),
    # operand position: an expression, and an argument's own text
    (EMIT + '/items/*[::price > &t("2 + 2")]', ["/items/1"]),
    ("macro &m($a): /a::form ; /items/*[::price == &m(1 + 2)]", ["/items/0"]),
    # after a pipe, both pipes
    (EMIT + '/items/* | &t("| ::name")', ["pen", "ink"]),
    (EMIT + '/items/* @| &t("@| count")', ["2"]),
    # a rest parameter holds every remaining argument, in order
    ("macro &r($f; @r): /r/*[2]::form ; &r(/nothing, /x/z, /price)", ["/price"]),
    ("macro &r($f; @r): /r/* @| count ; /items/*[::price > &r(/a, /b, /c, /d)]", ["/items/1"]),
    ("macro &r(@r): /r/* @| count ; /items/*[::price > &r]", ["/items/0", "/items/1"]),
    # an earlier fragment is visible inside the expansion
    ("def &p: /price ; " + EMIT + '&t("&p")', ["/price"]),
    # positions and built-in attributes over the arbor
    ("macro &s($a; $b): /b:::n-siblings ; /items/*[::price > &s(1; 2)]", ["/items/0", "/items/1"]),
    ("macro &s($a; $b): /b:::index ; /items/*[::price > &s(1; 2)]", ["/items/0", "/items/1"]),
    ("macro &s($a; $b): /*:::name @| [2] ; /x/&s(1; 2)", None),
]


@pytest.mark.parametrize("query, expected", [e for e in EXPANSIONS if e[1] is not None])
def test_expansion(query, expected):
    assert run(query) == expected


X = "\u2014"

# (definitions + query, exact error text)
REFUSALS = [
    ("macro &m($a): /a ; &m(/x)",
     "parse error: macro '&m' must produce query text; its body returned nodes (project or interpolate)"),
    ("macro &m(@r): /r/*::form ; &m(/a, /b)",
     "expansion error: macro '&m' expanded to 2 branch-shaped values; space-joined they would read as one path "
     + X + " join them into a union (@| join(' || ')) or emit a single group"),
    (EMIT + '&t("   ")', "expansion error: macro '&t' expanded to nothing"),
    ("macro &n($a, @r): /a::form ; &n", "parse error: macro '&n' takes 1+ argument(s), got 0"),
    ("macro &n($a): /a::form ; &n(/a, /b)", "parse error: macro '&n' takes 1 argument(s), got 2"),
    (EMIT + '/items/*[&t("::x ::y")]',
     "parse error: macro '&t' expanded to text with trailing content ('::x ::y')"),
    (EMIT + '/items/* | &t("/a")',
     "parse error: macro '&t' expanded to a query fragment ('/a'); invoke it at path position " + X
     + " or have the body emit a leading '| ' to splice as pipeline commands"),
    (EMIT + '/items/* | &t("@| count")',
     "parse error: macro '&t' expanded to a '@|' pipeline ('@| count') but was invoked with '|'"),
    (EMIT + '/items/* | &t("| upper extra")',
     "parse error: macro '&t' expanded to text with trailing content ('| upper extra')"),
    (EMIT + '&t("| count")',
     "expansion error: macro '&t' expanded to a pipeline fragment ('| count'); invoke it after a pipe"),
    (EMIT + '/x&t("| count")',
     "expansion error: macro '&t' expanded to a pipeline fragment ('| count'); at path position it must expand "
     "to navigation steps"),
    (EMIT + '&t("/a[")', "expansion error: in expansion of '&t' ('/a[')"),
    (EMIT + '= &t("1 +")', "expansion error: in expansion of '&t' ('1 +')"),
    (EMIT + '&t("/a \\"open")', "expansion error: in expansion of '&t' ('/a \"open')"),
    (EMIT + '&t("/a") &t("/b")', None),
    # upper refuses the argument's tree, a record, so the body gives no query text
    ("macro &m($a): ^ | upper ; &m(1)", "expansion error: macro '&m' expanded to nothing"),
    ("macro &m($a): /a ; /x | &m(1)",
     "parse error: macro '&m' must produce query text; its body returned nodes (project or interpolate)"),
]


@pytest.mark.parametrize("query, message", [r for r in REFUSALS if r[1] is not None])
def test_refusal(query, message):
    with pytest.raises(ValueError) as caught:
        run(query)
    assert str(caught.value).startswith(message)


def test_expansion_wrapper_carries_the_inner_error():
    with pytest.raises(ValueError) as caught:
        run(EMIT + '&t("/a[")')
    text = str(caught.value)
    assert text.startswith("expansion error: in expansion of '&t' ('/a[')")
    assert "parse error" in text


def test_self_call_is_unknown_inside_the_expansion():
    with pytest.raises(ValueError) as caught:
        run('macro &s($a): /a/literal::value ; &s("&s(1)")')
    assert "unknown fragment '&s'" in str(caught.value)


# Data-aware macros read the input under /data. (definitions + query, lines)
DATA_AWARE = [
    ("macro &c!: /data//price @| count ; /items/*[::price > &c!]", ["/items/1"]),
    ("macro &d!: /data/items/*::price @| [2] ; /items/*[::price == &d!]", ["/items/1"]),
    ("macro &d!: /data/items/*[::price > 4]:::index ; /items/*[:::index == &d!]", ["/items/1"]),
    # the data root is the last child of the arbor's root
    ("macro &d!($a): /data:::n-siblings ; /items/*[::price > &d!(1) + 2]", ["/items/1"]),
    ("macro &d!($a): /*:::name @| [-1] ; /items/*[::name == &d!(1) + \"\"]", None),
    # arguments and data in one walk
    ("macro &d!($a): /data//price[::price == 0] || /a::form ; &d!(/x/y)", None),
    ("macro &d!($a): /data/items/*[::price > $a]::price ; /items/*[::price == &d!(4)]", ["/items/1"]),
]


@pytest.mark.parametrize("query, expected", [d for d in DATA_AWARE if d[1] is not None])
def test_data_aware(query, expected):
    assert run(query) == expected


def test_data_aware_needs_the_bang():
    with pytest.raises(ValueError) as caught:
        run("macro &c!: /data//price @| count ; /items/*[::price > &c]")
    assert str(caught.value).startswith(
        "parse error: macro '&c' is data-aware (its expansion reads the dataset); invoke it as '&c!(...)'")


def test_pure_macro_sees_no_data():
    # a pure macro runs over the arbor alone: /data finds nothing there
    assert run("macro &c: /data//price @| count ; /items/*[::price > &c]") == ["/items/0", "/items/1"]


# Registers a macro pushes may be recalled outside only when handed to it.
EMIT2 = "macro &t($s; $n): /s/literal::value ; "


def test_capture_refused_when_not_invited():
    with pytest.raises(ValueError) as caught:
        run(EMIT2 + '/items/* | &t("| .x"; "y") | $.x')
    assert str(caught.value).startswith(
        "parse error: macro '&t' pushes the register '.x', and the surrounding query recalls '$.x' " + X
        + " capture must be invited through an argument: pass '$.x' (or the bare name) to '&t', or rename the "
        "emitted push")


@pytest.mark.parametrize("query", [
    # handed the name
    EMIT2 + '/items/* | &t("| .x"; "x") | $.x',
    # recalled only inside the expansion
    EMIT2 + '/items/* | &t("| .x | $.x"; "y")',
    # pushed but never recalled
    EMIT2 + '/items/* | &t("| .x"; "y")',
])
def test_capture_allowed(query):
    assert len(run(query)) == 2


# ---- saved query files --------------------------------------------------

def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def test_open_saved_query(tmp_path):
    doc = _vesko.open(write(tmp_path, "q.vesko", b"/a/b | upper | count"))
    assert doc.format == "vesko"
    assert doc.values("/query/pipeline/cmd::name") == ["upper", "count"]


@pytest.mark.parametrize("name", ["Q.VESKO", "q.Vesko"])
def test_open_any_case_extension_with_bom(tmp_path, name):
    doc = _vesko.open(write(tmp_path, name, b"\xef\xbb\xbf/a | upper"))
    assert doc.format == "vesko"
    assert doc.values("/query/pipeline/cmd::name") == ["upper"]


def test_open_saved_query_siblings(tmp_path):
    doc = _vesko.open(write(tmp_path, "q.vesko", b"/a | upper | lower | count"))
    assert doc.values("/query/pipeline/cmd[1]:::n-siblings") == [2]
    assert doc.values("/query:::n-siblings") == [0]


@pytest.mark.parametrize("data, kind", [(b"/a[", "parse error"), (b'/a "open', "lex error")])
def test_open_bad_query_file(tmp_path, data, kind):
    path = write(tmp_path, "bad.vesko", data)
    with pytest.raises(ValueError) as caught:
        _vesko.open(path)
    assert "parsing Vesko query: " + kind in str(caught.value)


# Steps over a saved query: node tests, traits (none on a query tree), the
# leaf flag, positions and the single-candidate steps.
GROVE_STEPS = [
    ("/query/branch/*", ["/query/branch/step[1]", "/query/branch/step[2]"]),
    ("/query/branch/*$", ["/query/branch/step[2]"]),
    ("/query/branch/*<*>", []),
    ("/query/branch/*<a>", []),
    ("/query/branch/*<!*>", ["/query/branch/step[1]", "/query/branch/step[2]"]),
    ("/query/branch/*<(a || !b) && !c>", ["/query/branch/step[1]", "/query/branch/step[2]"]),
    ("/query/branch/step[1]/*", ["/query/branch/step[1]/predicate"]),
    ("//step::matcher", ["a", "b"]),
    ("/query/pipeline/*:::name", ["cmd", "push"]),
    ("/query/pipeline/*:::index", [1, 2]),
    ("/query/pipeline/* @| [2]", ["/query/pipeline/push"]),
    ("/query/pipeline/cmd/..", ["/query/pipeline"]),
    ("/query/pipeline/cmd >> *", ["/query/pipeline/push"]),
    ("/query/pipeline/push >> *", []),
    ("/query/pipeline/cmd << *", []),
    ("/query\\\\*", ["/"]),
    ("/query:::n-siblings", [0]),
    ("/query/pipeline/cmd:::n-siblings", [1]),
    ("/query | xml", ["<query><branch><step><predicate><compare><path><projection>x</projection></path>"
                      "<literal>1</literal></compare></predicate></step><step>b</step></branch>"
                      "<pipeline><cmd>upper</cmd><push>t</push></pipeline></query>"]),
    # the nameless root writes only its children
    ("^ | xml", ["<query><branch><step><predicate><compare><path><projection>x</projection></path>"
                 "<literal>1</literal></compare></predicate></step><step>b</step></branch>"
                 "<pipeline><cmd>upper</cmd><push>t</push></pipeline></query>"]),
]


@pytest.mark.parametrize("query, expected", GROVE_STEPS)
def test_steps_over_a_saved_query(tmp_path, query, expected):
    doc = _vesko.open(write(tmp_path, "q.vesko", b"/a[::x > 1]/b | upper | .t"))
    assert doc.values(query) == expected


# Over the arbor with the data grafted in: the arbor's nodes first, then the
# data; climbs from the data end at the arbor's root.
GRAFT = [
    # x, the data root, the arbor's root
    ("macro &d!: /data/x/y\\\\* @| count ; /items/*[::price > &d! + 1]", ["/items/1"]),
    # the first node of a whole walk is the parameter's
    ("macro &d!($a): //* @| [1] | :::name ; /x/*[:::name == &d!(1) + 'y']", None),
    # leaves: the argument's literal and the data's scalars
    ("macro &d!($a): //*$ @| count ; /items/*[::price * 2 > &d!(1)]", ["/items/1"]),
    # the arbor's root is never a leaf: the data hangs below it
    ("macro &d!: /*$ @| count ; /items/*[::price > &d!]", ["/items/0", "/items/1"]),
]


@pytest.mark.parametrize("query, expected", [g for g in GRAFT if g[1] is not None])
def test_steps_over_the_graft(query, expected):
    assert run(query) == expected


def test_saved_query_expands_its_macros(tmp_path):
    doc = _vesko.open(write(tmp_path, "m.vesko", b"macro &m($a): /a::form ;\n&m(/x/y)"))
    assert doc.values("//step::matcher") == ["x", "y"]
