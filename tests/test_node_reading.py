"""A node means one thing wherever a value is read from it: its content, as
`(path | $_)` gives it and as Python receives the node. Every operand form
(a bare path, `$_`, `$$N`, a register, a pipe's value, a template's hole, a
choice, a function's argument, the key of a whole-stream stage) is held
against that one reading over every source made here; a condition still
tests whether the node exists. A list node is its list to every function
after `|`; a record nested in a group's or a stream's record reads the
whole group; `:::path` of a node finds that node alone."""

import json
import random

import pytest

import _vesko

# Each source: its text, format and the path of its record nodes, each of
# which may hold a child `b` (a number, a text, a list, a record, or none).
SOURCES = {
    "json": (json.dumps({"o": [{"b": 0}, {"b": 7}, {"c": 1}, {"b": [4, 5]}, {"b": {"x": 1}}, {"b": "w"}]}), "json", "/o/*"),
    "yaml": ("o:\n  - b: 0\n  - b: 7\n  - c: 1\n  - b: [4, 5]\n  - b: {x: 1}\n  - b: w\n", "yaml", "/o/*"),
    "toml": (
        '[[o]]\nb = 0\n[[o]]\nb = 7\n[[o]]\nc = 1\n[[o]]\nb = [4, 5]\n[[o]]\nb = {x = 1}\n[[o]]\nb = "w"\n',
        "toml",
        "/o/*",
    ),
    "xml": ("<r><o><b>0</b></o><o><b>7</b></o><o><c>1</c></o><o><b><x>1</x></b></o><o><b>w</b></o></r>", "xml", "/r/o"),
    "html": (
        "<html><body><div><p>0</p></div><div><p>7</p></div><div><i>1</i></div><div><p>w</p></div></body></html>",
        "html",
        "//div",
    ),
    "csv": ("b,c\n0,\n7,\n,1\nw,\n", "csv", "/*"),
}

# Each form with X where the bare path stands; the reading it must agree
# with is the same form with `(B | $_)` in X's place.
FORMS = [
    "P | %(x = X)",
    "P | .r(X | $_) | %(x = $.r)",
    "P | .r(X | $_) | $.r",
    "P[X = 7]",
    "P[X == \"w\"]",
    "P | (X ?? \"none\")",
    "P | \"${X}\"",
    "P | %(x = \"<${X}>\")",
    "P @| sort_by(X)",
    "P @| group(h = X) | $.h",
    "P | %(x = (X | first))",
    "P | %(x = (X | json))",
    "P | %(x = @(X; 1))",
    "P | %(x = %(y = X))",
    "P | (X | default(\"none\"))",
    "P | (null | default(X))",
    "P | %(x = (X + 1))",
    "P | %(x = (X ? X : \"no\"))",
]


def child(fmt):
    return "/p" if fmt == "html" else "/b"


@pytest.mark.parametrize("name", sorted(SOURCES))
@pytest.mark.parametrize("form", FORMS)
def test_a_bare_path_in_a_value_reads_the_node_content(name, form):
    text, fmt, records = SOURCES[name]
    doc = _vesko.loads(text, fmt)
    b = child(fmt)
    query = form.replace("P", records)
    assert doc.values(query.replace("X", b)) == doc.values(query.replace("X", f"({b} | $_)"))


def test_a_bare_path_in_a_sheet_reads_the_cell(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    book = openpyxl.Workbook()
    book.active.title = "S"
    for row in [("b", "c"), (0, None), (7, None), (None, 1), ("w", None)]:
        book.active.append(row)
    book.save(tmp_path / "s.xlsx")
    doc = _vesko.open(str(tmp_path / "s.xlsx"))
    for form in FORMS:
        query = form.replace("P", "/S/*")
        assert doc.values(query.replace("X", "/b")) == doc.values(query.replace("X", "(/b | $_)")), form


@pytest.mark.parametrize("name", sorted(SOURCES))
def test_the_one_reading_is_the_node_as_python_receives_it(name):
    text, fmt, records = SOURCES[name]
    doc = _vesko.loads(text, fmt)
    b = child(fmt)
    content = [json.loads(t) for t in doc.values(f"{records}{b} | json")]
    # Every form that reads a node gives what the JSON writer writes of it.
    reads = {
        "path": f"{records}[{b}] | %(x = {b})",
        "topic": f"{records}{b} | %(x = $_)",
        "pipe": f"{records}[{b}] | %(x = ({b} | $_))",
        "register": f"{records}{b} | .r($_) | %(x = $.r)",
        "partner": f"{records}{b} <=> {records}{b}[:::id == _:::id] | %(x = $$1)",
    }
    for form, query in reads.items():
        values = [r["x"] for r in doc.values(query)]
        assert values == content, form


@pytest.mark.parametrize("name", sorted(SOURCES))
def test_a_condition_tests_that_the_node_exists(name):
    text, fmt, records = SOURCES[name]
    doc = _vesko.loads(text, fmt)
    b = child(fmt)
    having = doc.nodes(f"{records}[{b}]")
    assert having == doc.nodes(f"{records}[({b} | $_) || !({b} | $_)][{b}]")
    # A b holding 0 or an empty text is there all the same.
    assert len(having) == len(doc.values(records + b))
    assert doc.values(f"{records} | ({b} ? 1 : 0)") == [1 if n in having else 0 for n in doc.nodes(records)]


LIST_FUNCTIONS = [
    "sum",
    "count",
    "sort",
    "first",
    'join("-")',
    "unique",
    "mean",
    "max",
    "min",
    "median",
    "product",
    "reverse",
    "last",
    "ttr",
]

LISTS = {
    "json": ('{"l": [3, 1, 2, 3]}', "json"),
    "yaml": ("l: [3, 1, 2, 3]\n", "yaml"),
    "toml": ("l = [3, 1, 2, 3]\n", "toml"),
}


@pytest.mark.parametrize("name", sorted(LISTS))
@pytest.mark.parametrize("function", LIST_FUNCTIONS)
def test_a_list_node_is_its_list_to_a_function_after_a_pipe(name, function):
    doc = _vesko.loads(*LISTS[name])
    expected = doc.values(f"/l | .v($_) | $.v | {function}")
    assert doc.values(f"/l | {function}") == expected
    assert doc.values(f"= @(3; 1; 2; 3) | {function}") == expected


def test_a_list_node_reads_as_python_reads_the_list():
    doc = _vesko.loads('{"l": [3, 1, 2, 3]}', "json")
    items = [3, 1, 2, 3]
    checks = {
        "sum": sum(items),
        "count": len(items),
        "sort": sorted(items),
        "first": items[0],
        "last": items[-1],
        "reverse": items[::-1],
        "unique": [3, 1, 2],
        'join("-")': "-".join(map(str, items)),
        "max": max(items),
        "min": min(items),
        "product": 18,
    }
    for function, expected in checks.items():
        assert doc.values(f"/l | {function}") == [expected], function


def test_a_record_node_after_a_pipe_stays_one_value():
    doc = _vesko.loads('{"o": [{"a": 1, "b": 2}, {"a": 3}]}', "json")
    assert doc.values("/o/* | count") == [1, 1]
    assert doc.values("/o/* | first") == [{"a": 1, "b": 2}, {"a": 3}]


# Nested records over groups and whole streams, against Python.
def seeded_members(seed, n=30):
    rng = random.Random(seed)
    return [{"u": rng.randrange(4), "t": rng.randrange(-50, 100)} for _ in range(n)]


def nested(depth, body):
    for _ in range(depth - 1):
        body = f"%(in = {body})"
    return body


def unwrap(value, depth):
    for _ in range(depth - 1):
        value = value["in"]
    return value


@pytest.mark.parametrize("depth", [1, 2, 3])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_a_nested_record_reads_the_whole_group(depth, seed):
    members = seeded_members(seed)
    doc = _vesko.loads(json.dumps({"o": members}), "json")
    inner = "%(s = (::t @| sum); m = (::t @| max); n = (::t @| count))"
    query = f"/o/* @| group(::u) | %(u = $.u; in = {nested(depth, inner)})"
    got = {r["u"]: unwrap(r["in"], depth) for r in doc.values(query)}
    expected = {}
    for m in members:
        expected.setdefault(m["u"], []).append(m["t"])
    assert got == {u: {"s": sum(ts), "m": max(ts), "n": len(ts)} for u, ts in expected.items()}


@pytest.mark.parametrize("depth", [1, 2, 3])
def test_a_nested_record_reads_the_whole_stream(depth):
    members = seeded_members(9)
    doc = _vesko.loads(json.dumps({"o": members}), "json")
    ts = [m["t"] for m in members]
    inner = "%(s = (::t @| sum); m = (::t @| min))"
    (record,) = doc.values(f"/o/* @| %(in = {nested(depth, inner)})")
    assert unwrap(record["in"], depth) == {"s": sum(ts), "m": min(ts)}


def test_the_examples_of_nested_records():
    doc = _vesko.loads(json.dumps({"o": [{"u": 1, "t": 12}, {"u": 2, "t": 30}, {"u": 1, "t": 5}]}), "json")
    got = doc.values("/o/* @| group(::u) | %(u = $.u; in = %(s = (::t @| sum); m = (::t @| max)))")
    assert got == [{"u": 1, "in": {"s": 17, "m": 12}}, {"u": 2, "in": {"s": 30, "m": 30}}]
    assert doc.values("/o/* @| %(in = %(s = (::t @| sum)))") == [{"in": {"s": 47}}]


# `:::path` of every node, read back as a query, finds that node alone.
def seeded_tree(rng, depth=0):
    names = ["a", "b", "c"]
    if depth >= 3 or rng.random() < 0.3:
        return rng.randrange(10)
    return {rng.choice(names) + str(i % 2): seeded_tree(rng, depth + 1) for i in range(rng.randrange(1, 4))}


def xml_of(rng, depth=0):
    kids = "".join(xml_of(rng, depth + 1) for _ in range(rng.randrange(0, 4))) if depth < 3 else ""
    name = rng.choice(["i", "j"])
    return f"<{name}>{kids or rng.randrange(10)}</{name}>"


def path_documents(tmp_path, seed):
    rng = random.Random(seed)
    tree = {"top": [seeded_tree(rng) for _ in range(3)], "x": seeded_tree(rng)}
    rows = "h,h,k\n" + "".join(f"{rng.randrange(9)},{rng.randrange(9)},{rng.choice('pq')}\n" for _ in range(4))
    xml = "<r>" + "".join(xml_of(rng) for _ in range(4)) + "</r>"
    html = "<html><body>" + "".join(f"<p><b>{i}</b><b>x</b></p>" for i in range(3)) + "</body></html>"
    folder = tmp_path / f"f{seed}"
    (folder / "sub").mkdir(parents=True)
    for name, body in [("a.json", "{}"), ("b.txt", "t"), ("sub/c.txt", "c"), ("sub/d e.txt", "d")]:
        (folder / name).write_text(body)
    # Names that would read as other steps, repeated among siblings.
    odd = ["a b", "x/y", "_", "a--b", "[1]", "..", "1.5", "and", "${x}"]
    marked = "<r>" + "".join(f'<{n}><{n}>1</{n}><{n}>2</{n}></{n}>' for n in ["a-b", "c.d", "_e"]) + "</r>"
    sheets = {}
    try:
        import openpyxl
    except ImportError:
        openpyxl = None
    if openpyxl is not None:
        book = openpyxl.Workbook()
        book.active.title = "S"
        for line in rows.splitlines():
            book.active.append(line.split(","))
        book.save(tmp_path / f"s{seed}.xlsx")
        sheets["xlsx"] = _vesko.open(str(tmp_path / f"s{seed}.xlsx"))
    return sheets | {
        "json": _vesko.loads(json.dumps(tree), "json"),
        "odd names": _vesko.loads(json.dumps({n: {n: i, "k": [i, i]} for i, n in enumerate(odd)}), "json"),
        "xml names": _vesko.loads(marked, "xml"),
        "yaml": _vesko.loads(json.dumps(tree), "yaml"),
        "csv": _vesko.loads(rows, "csv"),
        "tsv": _vesko.loads(rows.replace(",", "\t"), "tsv"),
        "xml": _vesko.loads(xml, "xml"),
        "html": _vesko.loads(html, "html"),
        "folder": _vesko.open(str(folder)),
    }


@pytest.mark.parametrize("seed", [1, 2])
def test_the_path_of_a_node_finds_it_alone(tmp_path, seed):
    for name, doc in path_documents(tmp_path, seed).items():
        nodes = doc.nodes("//*")
        paths = doc.values("//*:::path")
        assert len(paths) == len(nodes) > 1, name
        for node, path in zip(nodes, paths):
            assert doc.nodes(path) == [node], (name, path)
