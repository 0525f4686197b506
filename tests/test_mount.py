"""mount([...]): several sources under one root, addressed by their mount names."""
import datetime
import json
import os

import pytest

import _vesko
from _vesko import _testing

FLEET = """hosts:
  - name: web
    ip: 10.0.0.1
  - name: db
    ip: 10.0.0.2
"""
CMDB = "ip,owner\n10.0.0.2,ann\n10.0.0.9,bob\n10.0.0.1,cy\n"
PRICES = '{"items": [{"price": 3}, {"price": 5}]}'


@pytest.fixture
def files(tmp_path):
    (tmp_path / "fleet.yaml").write_text(FLEET)
    (tmp_path / "cmdb.csv").write_text(CMDB)
    (tmp_path / "shop.json").write_text(PRICES)
    return tmp_path


@pytest.fixture
def mounted(files):
    return _vesko.mount([str(files / "fleet.yaml"), str(files / "cmdb.csv"), str(files / "shop.json")])


def test_the_mount_points_are_the_sources_in_order(mounted):
    assert mounted.format == "mount"
    assert mounted.nodes("/*") == ["/fleet", "/cmdb", "/shop"]
    assert mounted.values("/* | :::name") == ["fleet", "cmdb", "shop"]
    assert mounted.nodes("/cmdb/..") == ["/"]
    assert mounted.nodes("/fleet/hosts/..") == ["/fleet"]


@pytest.mark.parametrize(
    "query,expected",
    [
        ("/fleet/hosts/*::name", ["web", "db"]),
        ("/cmdb/row::owner", ["ann", "bob", "cy"]),
        ("/shop/items/*::price", [3, 5]),
        ("//price::", [3, 5]),
        ("/*/items/*::price", [3, 5]),
        ("//ip::", ["10.0.0.1", "10.0.0.2"]),
    ],
)
def test_paths_by_mount_name(mounted, query, expected):
    assert mounted.values(query) == expected


def test_nodes_are_shown_by_their_path_through_the_mount(mounted):
    assert mounted.nodes("/fleet/hosts/*") == ["/fleet/hosts/0", "/fleet/hosts/1"]
    assert mounted.nodes("//price")[:1] == ["/shop/items/0/price"]


def test_a_join_correlates_two_sources(mounted):
    query = "/fleet/hosts/* <=> /cmdb/row[::ip = _::ip] | $$1::owner"
    assert mounted.values(query) == ["cy", "ann"]


def test_provenance_of_a_mounted_node(files):
    os.utime(files / "shop.json", (1_000_000_000, 1_000_000_000))
    os.mkdir(files / "dir")
    (files / "dir" / "a.json").write_text("{}")
    doc = _vesko.mount([str(files / "shop.json"), str(files / "fleet.yaml")])
    record = doc.value("/shop/items/1 | :::%provenance")
    assert record["source"] == str(files / "shop.json")
    assert record["path"] == "/items/1"
    assert record["instant-from"] == "source"
    assert record["instant"] == datetime.datetime.fromtimestamp(1_000_000_000, datetime.timezone.utc)
    # The mount point: the source's root, path "/".
    assert doc.value("/fleet | :::%provenance")["path"] == "/"


def test_a_directory_has_no_file_time(files):
    os.mkdir(files / "d")
    (files / "d" / "note.md").write_text("# hi\n")
    doc = _vesko.mount([str(files / "d"), str(files / "shop.json")])
    record = doc.value("/d | :::%provenance")
    # A directory source gives its own provenance; the mount adds no file time
    # of the folder (the run completes an absent time with the access time).
    assert record["instant-from"] != "source"


def test_source_roots(files, monkeypatch):
    os.mkdir(files / "d")
    monkeypatch.chdir(files)
    doc = _vesko.mount(["d", "lines:" + str(files / "shop.json"), "./fleet.yaml", "cmdb.csv?delimiter=,"])
    roots = _testing.source_roots(doc)
    texts = [text for text, _ in roots]
    # A directory: its absolute path ending in "/"; a prefixed source: the
    # prefix dropped; a relative path made absolute; a text that names no file
    # (here a path with its options) kept as written. ("lines:shop.json" would
    # read as a URL and stay as it is.)
    assert (str(files / "d") + "/", "/d") in roots
    assert (str(files / "shop.json"), "/shop") in roots
    assert (str(files / "fleet.yaml"), "/fleet") in roots
    assert ("cmdb.csv?delimiter=,", "/cmdb") in roots
    # Entry order, each mount point before the source's own roots.
    assert texts.index(str(files / "d") + "/") < texts.index(str(files / "shop.json"))


def test_a_password_in_a_mounted_path_is_never_shown(files, monkeypatch):
    # A relative path that reads as a target with a password.
    (files / "u:pw-sekrit@host").mkdir()
    (files / "u:pw-sekrit@host" / "a.json").write_text('{"k": 1}')
    monkeypatch.chdir(files)
    doc = _vesko.mount(["u:pw-sekrit@host/a.json", str(files / "shop.json")])
    assert doc.values("/a/k::") == [1]
    record = doc.value("/a/k | :::%provenance")
    assert record["source"] == "u:***@host/a.json"
    assert record["path"] == "/k"
    roots = _testing.source_roots(doc)
    assert (str(files / "u:***@host/a.json"), "/a") in roots
    assert all("pw-sekrit" not in text for text, _ in roots)


def estimate_of(plan):
    return plan.split("(/plan/estimate)\n")[1]


def test_the_estimate_of_a_mount(files):
    doc = _vesko.mount([str(files / "shop.json"), str(files / "fleet.yaml")])
    # A first segment hands the rest of the path to its source.
    step = doc.plan("/shop/items/*").split("[/plan/@steps]")[3]
    alone = _vesko.open(str(files / "shop.json")).plan("/items/*").split("[/plan/@steps]")[2]
    assert step.split("residual=0\n")[1].split("[]")[0] == alone.split("residual=0\n")[1].split("[]")[0]
    # A child step at the root is exact: the mount points, no bytes read.
    exact = '!int\n"nodes-min"=2\n!int\n"nodes-max"=2\n!int\n"bytes-min"=0\n!int\n"bytes-max"=0\n'
    assert estimate_of(doc.plan("/*")).startswith(exact)
    named = estimate_of(doc.plan("/shop"))
    assert named.startswith('!int\n"nodes-min"=0\n!int\n"nodes-max"=1\n') and "confidence=exact" in named
    # A descendant step sums what the sources estimate: two prices, no ip in
    # the shop and two in the fleet.
    assert estimate_of(doc.plan("//price")).startswith('!int\n"nodes-min"=2\n!int\n"nodes-max"=2\n')
    assert estimate_of(doc.plan("//ip")).startswith('!int\n"nodes-min"=2\n!int\n"nodes-max"=2\n')


def test_a_descendant_step_over_a_source_without_an_estimate_is_unknown(files):
    (files / "notes.txt").write_text("one\n")
    doc = _vesko.mount([str(files / "shop.json"), "lines:" + str(files / "notes.txt")])
    assert "(/plan/estimate)" not in doc.plan("//price")


def test_a_budget_prices_a_mount_before_reading(files):
    doc = _vesko.mount([str(files / "shop.json"), str(files / "fleet.yaml")])
    with pytest.raises(ValueError, match="^refused: "):
        doc.values("/*", "nodes=1")
    assert doc.values("/*", "nodes=2") is not None


def test_any_source_kind_open_gives_mounts(files):
    (files / "notes.txt").write_text("one\ntwo\n")
    os.mkdir(files / "tree")
    (files / "tree" / "x.json").write_text("{}")
    doc = _vesko.mount([str(files / "tree"), "lines:" + str(files / "notes.txt"), str(files / "shop.json")])
    assert doc.nodes("/*") == ["/tree", "/notes", "/shop"]
    assert len(doc.nodes("/notes/*")) == 2


# Two JSON documents with nested items: over the mount each query answers what
# it answers over each document in turn, the mount's level above them added.
SHOP_A = ('{"items": [{"name": "x", "price": 3, "tags": ["t1", "t2"]},'
          ' {"name": "y", "price": 1.5, "sub": {"items": [{"price": 7, "name": "z"}]}}]}')
# A number past 2**53 is read exactly, not through a double.
SHOP_B = ('{"shop": "b", "items": [{"name": "w", "price": 2, "tags": ["t3"]},'
          ' {"name": "v", "price": 9, "sub": {"items": [{"price": 9007199254740993, "name": "u"}]}}]}')


@pytest.fixture
def shops(tmp_path):
    (tmp_path / "a.json").write_text(SHOP_A)
    (tmp_path / "b.json").write_text(SHOP_B)
    parts = [_vesko.open(str(tmp_path / "a.json")), _vesko.open(str(tmp_path / "b.json"))]
    return _vesko.mount([str(tmp_path / "a.json"), str(tmp_path / "b.json")]), parts


@pytest.mark.parametrize(
    "over_mount,over_part,kind",
    [
        ("//price::", "//price::", "values"),
        ("/*/items/*::price", "/items/*::price", "values"),
        ("/*/items/*[::price > 2]::name", "/items/*[::price > 2]::name", "values"),
        ("/*/items/*/tags/*::", "/items/*/tags/*::", "values"),
        ("/*//name::", "//name::", "values"),
        ("//items//price::", "//items//price::", "values"),
        ("//price @| count", "//price @| count", "total"),
        ("/*/items/* @| count", "/items/* @| count", "total"),
        ("/*/items/*::price @| sum", "/items/*::price @| sum", "total"),
        ("//price", "//price", "nodes"),
        ("/*/items/*/tags/*", "/items/*/tags/*", "nodes"),
        ("//items//price", "//items//price", "nodes"),
    ],
)
def test_a_mount_of_documents_answers_as_its_parts_in_turn(shops, over_mount, over_part, kind):
    mounted, parts = shops
    if kind == "nodes":
        expected = [prefix + path for prefix, part in zip(["/a", "/b"], parts) for path in part.nodes(over_part)]
        assert mounted.nodes(over_mount) == expected
    elif kind == "total":
        assert mounted.values(over_mount) == [sum(part.values(over_part)[0] for part in parts)]
    else:
        assert mounted.values(over_mount) == [v for part in parts for v in part.values(over_part)]


def test_each_mounted_document_answers_how_its_text_was_decoded(tmp_path):
    (tmp_path / "menu.json").write_bytes(b'{"x": "caf\xe9"}')
    (tmp_path / "page.xml").write_bytes("<r>café</r>".encode())
    mounted = _vesko.mount([str(tmp_path / "menu.json") + "?encoding=windows-1252", str(tmp_path / "page.xml")])
    assert mounted.values("/*::::encoding") == ["windows-1252", "UTF-8"]
    assert mounted.values("/*::::replaced") == [0, 0]
    assert mounted.values("/*/*::::encoding") == [None, None]
    assert mounted.values("//x::") == ["café"]


# Mount names that are also names inside the documents, numbers that a double
# would round, a part that answers nothing for some steps.
NAMED_A = ('{"items": [{"name": "x", "price": 3, "tags": ["t1", "t2"]},'
           ' {"name": "y", "price": 1.5, "sub": {"items": [{"price": 7, "name": "z"}]}}], "price": 0.1}')
NAMED_B = '[{"price": 2, "items": [{"price": 0.2}]}, {"name": "v", "price": 9007199254740993}]'


@pytest.fixture
def named_parts(tmp_path):
    (tmp_path / "price.json").write_text(NAMED_A)
    (tmp_path / "items.json").write_text(NAMED_B)
    return _vesko.mount([str(tmp_path / "price.json"), str(tmp_path / "items.json")])


@pytest.mark.parametrize(
    "query,expected",
    [
        ("/*/items/*::price", [3, 1.5]),
        ("/*//price::", [3, 1.5, 7, 0.1, 2, 0.2, 9007199254740993]),
        ("/*/*::price", [None, None, 2, 9007199254740993]),
        ("/*//items/*::name", ["x", "y", "z", None]),
        # A list node's own value is its list.
        ("/*/*/*::", [None, None, 2, [{"price": 0.2}], "v", 9007199254740993]),
        ("/*/items/*/tags/*::", ["t1", "t2"]),
        ("/*/price::", [0.1]),
        ("/*/0::price", [2]),
        ("/*/*$::", [0.1]),
        ("/*/none::price", []),
    ],
)
def test_a_path_through_every_mount_point_answers_as_each_point_in_turn(named_parts, query, expected):
    assert named_parts.values(query) == expected
    # A condition on the first step that holds everywhere: the same answer,
    # found by walking the mount itself.
    assert named_parts.values(query.replace("/*", "/*[true]", 1)) == expected


def test_a_path_through_every_mount_point_keeps_the_single_and_node_forms(named_parts):
    assert named_parts.value("/*/price::") == 0.1
    with pytest.raises(ValueError):
        named_parts.value("/*/*::price")
    with pytest.raises(TypeError):
        named_parts.nodes("/*/items/*::price")
    assert named_parts.nodes("/*/items/*") == ["/price/items/0", "/price/items/1"]


# Sums whose bits depend on the order of the additions: 1e16 + 1.0 loses the
# 1.0, so adding each document's total would answer 4.0, not 4.7.
ORDERED_A = ('{"items": [{"name": "a", "price": 1e16, "qty": 1}, {"name": "b", "price": 1.0, "qty": 2},'
             ' {"name": "a", "price": 0.1, "qty": 3}]}')
ORDERED_B = ('{"items": [{"name": "c", "price": -1e16, "qty": 4}, {"name": "b", "price": 1.0, "qty": 5},'
             ' {"name": "d", "price": 0.7, "qty": 1}, {"name": "e", "price": 3, "qty": 0}]}')


@pytest.fixture
def ordered_parts(tmp_path):
    (tmp_path / "a.json").write_text(ORDERED_A)
    (tmp_path / "b.json").write_text(ORDERED_B)
    return _vesko.mount([str(tmp_path / "a.json"), str(tmp_path / "b.json")])


@pytest.mark.parametrize(
    "query,expected",
    [
        ("/*/items/*::price @| sum", [4.7]),
        ("//price:: @| sum", [4.7]),
        ("/*//price:: @| sum", [4.7]),
        ("/*/items/*::price @| mean", [4.7 / 7]),
        ("/*/items/*::price @| median", [1.0]),
        ("/*/items/*::price @| sort", [-1e16, 0.1, 0.7, 1.0, 1.0, 3, 1e16]),
        ("/*/items/*::price @| unique", [1e16, 1.0, 0.1, -1e16, 0.7, 3]),
        ("/*/items/*::name @| unique", ["a", "b", "c", "d", "e"]),
        ("/*/items/*::price @| shift(1)", [None, 1e16, 1.0, 0.1, -1e16, 1.0, 0.7]),
        ("/*/items/*::price @| first(2)", [1e16, 1.0]),
        ("/*/items/* @| count", [7]),
        ("/*/items/* @| corr(::price; ::qty)", None),
        ("/*/items/*::price @| zscore", None),
        ("/*/items/*::price @| frequencies", None),
    ],
)
def test_a_function_over_every_mount_point_takes_the_values_in_mount_order(ordered_parts, query, expected):
    got = ordered_parts.values(query)
    if expected is not None:
        assert got == expected
    # Bit for bit as the walk of the mount itself answers.
    assert repr(got) == repr(ordered_parts.values(query.replace("/*", "/*[true]", 1)))


@pytest.fixture
def three_parts(tmp_path):
    # A part with nothing to answer first, then parts whose answers together
    # pass the point where repeated small numbers start to be shared.
    docs = [{"items": []}, {"items": [{"price": i % 300, "n": f"a{i % 7}"} for i in range(400)]},
            {"items": [{"price": 299}, {"n": "b"}, {"price": 2.5}]}]
    paths = []
    for i, doc in enumerate(docs):
        (tmp_path / f"p{i}.json").write_text(json.dumps(doc))
        paths.append(str(tmp_path / f"p{i}.json"))
    return _vesko.mount(paths), docs


@pytest.mark.parametrize("key", ["price", "n"])
def test_parts_answer_in_turn_into_one_list(three_parts, key):
    mounted, docs = three_parts
    expected = [item.get(key) for doc in docs for item in doc["items"]]
    got = mounted.values(f"/*/items/*::{key}")
    assert got == expected and [type(x) for x in got] == [type(x) for x in expected]
    assert got == mounted.values(f"/*[true]/items/*::{key}")
    with pytest.raises(TypeError):
        mounted.nodes(f"/*/items/*::{key}")
    with pytest.raises(ValueError):
        mounted.value(f"/*/items/*::{key}")


# A mounted source's node is written as its mount point's name and then its
# path as its own document writes it: rows of one name apart by position.
@pytest.mark.parametrize("name,text", [("x.csv", "id,v\n1,a\n2,b\n3,c\n"), ("x.xml", "<r><e/><e/><f/><e/></r>"),
                                       ("x.json", '{"a": [1, 2]}'), ("x.xml", "<r xmlns:dc='urn:dc'><dc:e/><dc:e/></r>"),
                                       ("x.json", '{"a b": {"c:d": 1}}')])
def test_each_mounted_node_has_a_locator_that_finds_it(tmp_path, name, text):
    (tmp_path / name).write_text(text, encoding="utf-8")
    (tmp_path / "y.json").write_text('[{"a": 1}, {"a": 2}]', encoding="utf-8")
    doc = _vesko.mount([str(tmp_path / name), str(tmp_path / "y.json")])
    alone = _vesko.open(str(tmp_path / name))
    nodes = doc.nodes("/x//*")
    assert nodes == ["/x" + path for path in alone.nodes("//*")]
    assert len(set(nodes)) == len(nodes)
    for locator in nodes:
        assert doc.nodes(locator) == [locator]


def test_a_mount_point_whose_name_needs_quotes_is_written_quoted(tmp_path):
    (tmp_path / "my data.json").write_text('{"a": 1}', encoding="utf-8")
    (tmp_path / "y.json").write_text('{"b": 2}', encoding="utf-8")
    doc = _vesko.mount([str(tmp_path / "my data.json"), str(tmp_path / "y.json")])
    assert doc.nodes("/*/*") == ['/"my data"/a', "/y/b"]
    assert doc.nodes('/"my data"/a') == ['/"my data"/a']
