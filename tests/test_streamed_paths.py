"""A path of several downward steps with no pipeline hands its results over as
the walk meets them; a stage that keeps every row (`| [true]`) makes the same
path take the rows' way, step after step. Both ways must give the same
results, in the same order, with the same repeats dropped."""

import json

import pytest

import _vesko

JSON_DOC = {
    "items": [
        {"name": "a", "price": 1, "items": [{"name": "b", "price": 2}, {"name": "b2", "price": 8}]},
        {"name": "c", "price": 5, "tags": ["x", "y", "z"]},
        {"name": "d"},
        3,
        [],
        {"name": "e", "price": 4, "items": [{"items": [{"name": "f", "price": 6}]}]},
    ],
    "price": 9,
    "meta": {"items": [{"price": 7, "name": "g"}], "price": {"price": 10}},
}

XML_DOC = (
    "<r><sec><item><name>a</name><sec><item><name>b</name></item><item><name>b2</name></item></sec></item>"
    "<item><name>c</name><name>c2</name></item></sec><sec/><note><name>n</name></note>"
    "<sec><item><sec><item><name>f</name></item></sec></item></sec></r>"
)

JSON_PATHS = [
    "/items/*/price",
    "/items/*/price::",
    "/items/*::price",
    "/items/*/name::",
    "/items/*/items/*/name::",
    "/items/*/items/*/items/*/name",
    "//items/*/price::",
    "//items/*/name",
    "/items//price::",
    "/*//price::",
    "/meta/*//price",
    "/*/*/*",
    "*//items/*/name::",
    "/items/*[1]/name::",
    "/items/*[-1]/name",
    "/items/*[2..3]::price",
    "/items/*/tags/*::",
    "/items/*/tags/*[-1]::",
    "/items/*[::price > 3]/name::",
    "/items/*[::price > 1]/items/*/name::",
    "/items/*[::price > 0]/items/*[::price > 1]/name::",
    "//items/*[::price > 1]/name",
    "/items/*/pr*::",
    "/items/*/(/^na/)::",
    "/(/^it/)/*/(/^na/)::",
    "/items/*[::price > 1]/(/^na/)::",
    # nothing in between, or nothing at the end
    "/nothing/*/price",
    "/items/*/nothing",
    "/items/*/nothing/*",
    "/items/*/tags/*/below",
    # a node reachable along two ways: the rows' merge decides
    "//items//price::",
    "//items//name",
]

XML_PATHS = [
    "/r/sec/item/name",
    "/r/sec/item/name::",
    "/r/*/item/name::",
    "//sec/item/name::",
    "//item/name",
    "/r//name::",
    "/r/sec//item/name::",
    "*//item/name::",
    "/r/sec/item[1]/name::",
    "/r/sec/item/name[-1]::",
    "/r/sec/item[/name:: = 'c']/name::",
    "//item[//name:: = 'b']/name::",
    "/r/nothing/item",
    "/r/sec/nothing/name",
    "/r/note/name/below",
    "//sec//name::",
]


def rows_way(path):
    return path + " | [true]"


def loaded(kind):
    return _vesko.loads(json.dumps(JSON_DOC), "json") if kind == "json" else _vesko.loads(XML_DOC, "xml")


CASES = [("json", p) for p in JSON_PATHS] + [("xml", p) for p in XML_PATHS]


@pytest.mark.parametrize("kind,path", CASES)
def test_the_walk_and_the_rows_agree(kind, path):
    doc = loaded(kind)
    text = json.dumps(JSON_DOC) if kind == "json" else XML_DOC
    if path.endswith("::") or "::" in path.rsplit("/", 1)[-1]:
        assert doc.values(path) == doc.values(rows_way(path))
    else:
        assert doc.nodes(path) == doc.nodes(rows_way(path))
    assert _vesko.run(path, text, kind) == _vesko.run(rows_way(path), text, kind)


def items_lists_in_order(value):
    # Every "items" value below `value`, in pre-order.
    found = []
    stack = [(None, value)]
    while stack:
        key, v = stack.pop()
        if key == "items":
            found.append(v)
        children = list(v.items()) if isinstance(v, dict) else list(enumerate(v)) if isinstance(v, list) else []
        stack.extend(reversed(children))
    return found


def test_the_walk_keeps_the_steps_order_not_the_documents():
    # Step after step: every "items" list found first, then the members of
    # each in turn, so an outer list's members all come before an inner
    # list's, which document order would interleave.
    doc = loaded("json")
    want = [
        m.get("price") if isinstance(m, dict) else None
        for lst in items_lists_in_order(JSON_DOC)
        for m in (lst if isinstance(lst, list) else lst.values())
    ]
    assert doc.values("//items/*::price") == want


def test_the_walk_gives_what_python_finds():
    doc = loaded("json")
    want = [
        inner["name"]
        for outer in JSON_DOC["items"]
        if isinstance(outer, dict)
        for inner in outer.get("items", [])
        if "name" in inner
    ]
    assert doc.values("/items/*/items/*/name::") == want
    wide = {"items": [{"price": i, "name": "n%d" % i} for i in range(5000)]}
    assert _vesko.loads(json.dumps(wide), "json").values("/items/*/price::") == list(range(5000))


# A condition refused for one node only (a range's step of zero where the
# price is 1 or 2), on one step or on two.
REFUSED_PATHS = [
    "/items/*[1..3..(::price - 1) = 2]/name::",
    "/items/*/items/*[1..3..(::price - 2) = 2]/name::",
    "/items/*[1..3..(::price - 1) = 2]/items/*[1..3..(::price - 2) = 2]/name::",
]


@pytest.mark.parametrize("path", REFUSED_PATHS)
def test_a_refused_condition_reads_as_on_the_rows_way(path):
    doc = loaded("json")
    with pytest.raises(ValueError) as walked:
        doc.values(path)
    with pytest.raises(ValueError) as rows:
        doc.values(rows_way(path))
    assert str(walked.value).startswith("refused: ")
    assert str(walked.value) == str(rows.value)


NAMED_DOC = {
    "items": [{"pr\u00efce": "é" * 40, "a/b": {"price": "long text " * 20}, "price": 1.5}, {"price": None}],
    "k\"q": [{"price": "x"}, ["price", {"price": []}]],
}


@pytest.mark.parametrize("path", ["//price", "/items/*/price", "/items//price", "*//price", "/*/*/*", "//(/^pr/)"])
def test_paths_of_names_read_from_a_file_as_from_the_rows(tmp_path, path):
    # A path that reads names only lets the input's text go before the walk;
    # its node paths (keys with escapes and non-ASCII among them) come out as
    # on the rows' way, which reads values and keeps the text.
    text = json.dumps(NAMED_DOC, ensure_ascii=False)
    file = tmp_path / "doc.json"
    file.write_text(text, encoding="utf-8")
    want = _vesko.run(rows_way(path), text, "json")
    assert want
    assert _vesko.run_file(path, str(file)) == want
    assert _vesko.run(path, text, "json") == want


def random_value(rng, depth):
    keys = ["a", "b", "0", "1", "00", "x y", "é", "/", 'q"', "", "type", "length"]
    r = rng.random()
    if depth > 4 or r < 0.3:
        return rng.choice([1, -2.5, -0.0, 1.0, 10**20, "s", "a\nb", None, True, [], {}, [1, "x", None], [1, [2]]])
    if r < 0.6:
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 3))]
    return {rng.choice(keys): random_value(rng, depth + 1) for _ in range(rng.randint(0, 3))}


def random_path(rng):
    names = ["a", "b", "0", "1", "00", "*", '"x y"', "é", '"/"', '"q\\""']
    steps = [rng.choice(["/", "//"]) + rng.choice(names) for _ in range(rng.randint(1, 4))]
    return "".join(steps)


def test_paths_read_from_text_as_from_the_rows():
    # A plain path run over JSON text finds its node paths, or the member
    # each node reached holds, as the text is read, with no document;
    # whatever the shape of the data (repeated keys, escapes, keys that read
    # as indices, empty containers, lists as members), they are the rows'
    # way's, in its order.
    import random
    import re

    rng = random.Random(22)
    for _ in range(400):
        text = json.dumps(random_value(rng, 0), ensure_ascii=rng.random() < 0.5)
        # a key given twice, in some of the objects
        text = re.sub(r'\{"', lambda m: '{"b": 0, "' if rng.random() < 0.3 else m.group(0), text)
        path = random_path(rng)
        assert _vesko.run(path, text, "json") == _vesko.run(rows_way(path), text, "json"), (path, text)


def random_member_list(rng):
    # Objects whose keys may repeat, among other items, as JSON text.
    values = ['1', '-0.0', '1.0', '1e300', '123456789012345678901', '"a\\nb\\u00e9"', '""', 'null', 'true',
              '[]', '[1, "x", null]', '[1, [2]]', '{"b": 1}', '{}']
    items = []
    for _ in range(rng.randint(0, 8)):
        if rng.random() < 0.15:
            items.append(rng.choice(values))
            continue
        members = ['"%s": %s' % (rng.choice(["b", "a", "type", "length", "x y"]), rng.choice(values))
                   for _ in range(rng.randint(0, 4))]
        items.append("{" + ", ".join(members) + "}")
    return '{"items": [' + ", ".join(items) + '], "b": 2}'


def test_members_read_from_text_as_from_the_rows(tmp_path):
    # The member a plain path reads from each node it reaches, found as the
    # text is read (a file's as well): the first of a key given twice, a
    # list of scalars as a list, anything else absent as null, one result
    # per node.
    import random

    rng = random.Random(43)
    file = tmp_path / "doc.json"
    for i in range(300):
        text = random_member_list(rng)
        path = rng.choice(["/items/*", "/*/*", "/items/0", "/items/1", "/items", "/*"]) + "::" + rng.choice(
            ["b", "a", "type", "length", '"x y"'])
        want = _vesko.run(rows_way(path), text, "json")
        assert _vesko.run(path, text, "json") == want, (path, text)
        if i % 10 == 0:
            file.write_text(text, encoding="utf-8")
            assert _vesko.run_file(path, str(file)) == want, (path, text)


@pytest.mark.parametrize("text", ["", "{", '{"b": 1,}', '{"b": 1} x', '{"b": [1 2]}', '{"b": "\\x"}', "[" * 200 + "]" * 200])
def test_text_that_is_not_json_is_refused_as_the_document_refuses_it(text):
    with pytest.raises(ValueError) as walked:
        _vesko.run("//b", text, "json")
    with pytest.raises(ValueError) as loaded_error:
        _vesko.loads(text, "json")
    assert str(walked.value) == str(loaded_error.value)


# Names that no bare step reads back; "é ü" and "ñame" check the letters
# beyond ASCII, "1.5" and "and" names that read bare.
ODD_NAMES = ["a b", "x/y", "c:d", 'q"t', "s'q", "e;f", "g,h", "[1]", "a*", "", "_", "a--b", "..", "a.", "${x}",
             "(,y", "\\", "é ü", "-x", "1.5", "and", "ñame"]


def cbor_text(text):
    data = text.encode()
    assert len(data) < 24
    return bytes([0x60 + len(data)]) + data


def test_a_printed_path_finds_its_node(tmp_path):
    # Every node's path, as results print it, is a query that finds that
    # node alone: names that would read as other steps are quoted.
    doc = {name: {name: i, "k": [i]} for i, name in enumerate(ODD_NAMES)}
    text = json.dumps(doc, ensure_ascii=False)
    assert len(ODD_NAMES) < 24
    (tmp_path / "doc.cbor").write_bytes(bytes([0xA0 + len(ODD_NAMES)]) + b"".join(
        cbor_text(name) + bytes([0xA1]) + cbor_text(name) + bytes([i]) for i, name in enumerate(ODD_NAMES)))
    xml = ("<feed xmlns:dc='urn:dc'><entry><dc:creator>A</dc:creator><dc:creator>B</dc:creator></entry>"
           "<entry><dc:creator>C</dc:creator><x-y.z>D</x-y.z></entry></feed>")
    docs = [_vesko.loads(text, "json"), _vesko.open(str(tmp_path / "doc.cbor")), _vesko.loads(xml, "xml")]
    for found in docs:
        paths = found.nodes("//*")
        assert len(paths) > len(ODD_NAMES) or found is docs[2]
        for path in paths:
            assert found.nodes(path) == [path]
    assert docs[2].nodes("//*")[2:4] == ['/feed/entry[1]/"dc:creator"[1]', '/feed/entry[1]/"dc:creator"[2]']
    assert _vesko.run('/"a b"/*', text, "json") == ['/"a b"/"a b"', '/"a b"/k']
    # The road over JSON text, with no document, writes them so too.
    assert _vesko.run("//*", text, "json") == docs[0].nodes("//*")
