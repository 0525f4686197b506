"""Tesk documents through `open` and results written as tesk: files the tests
write, a project registry beside them, quantities against query literals,
and `| tesk` read back through the reader."""

import base64
import datetime
import json
import random
import re

import pytest

import _vesko


def write(folder, name, text):
    path = folder / name
    path.write_text(text, encoding="utf-8")
    return str(path)


SHOP = """.!tesk
.!types std/time
.?survey Field survey 2024
(/shop)
!float:kg
weight=2.5
!int[0,10]
n=5
!str#[1,5]
s=abc
!std/time/datetime
at=2024-01-02T03:04:05Z
!float:h
d=1.5
!float:KiB
size=1
?survey@20240102T030405Z#p1
x=1
[@item]
price=4
ref=$price
[@item]
price=6
()
"""


@pytest.fixture()
def shop(tmp_path):
    return _vesko.open(write(tmp_path, "shop.tesk", SHOP))


def test_a_tesk_file_opens_as_typed_leaves(shop):
    assert shop.format == "tesk"
    weight, n, s, at, d, size, x = shop.values("/shop/*::")[:7]
    assert (n, s, x) == (5, "abc", "1")
    assert at == datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc)
    assert d == datetime.timedelta(hours=1.5)
    assert shop.values("/shop/@item/*/price::") == ["4", "6"]
    assert shop.values("/shop/@item/0/ref::") == ["4"]
    assert shop.values("//price") == ["/shop/@item/0::price", "/shop/@item/1::price"]


def test_metadata_keys_and_the_provenance_chain(shop):
    got = {k: shop.value("/shop/x::::" + k) for k in ["source", "sources", "dpid", "timestamp", "source-uri", "type"]}
    assert got == {
        "source": "survey",
        "sources": ["survey"],
        "dpid": "p1",
        "timestamp": "2024-01-02T03:04:05Z",
        "source-uri": "Field survey 2024",
        "type": None,
    }
    assert shop.value("/shop/at::::type") == "std/time/datetime"
    assert shop.value("/shop/weight::::unit") == "kg"
    [record] = shop.values("/shop/x:: | ($_:::@provenance)")
    assert record[0]["source"] == "Field survey 2024"
    assert record[0]["instant"] == datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc)


def test_quantities_equal_the_query_literals(shop):
    # Data sizes in the engine's bases: 1 KiB read from tesk is the query's 1 KiB.
    literal = _vesko.loads('["1 KiB", "1024 B"]', "json").values("/*:: | quantity")
    assert shop.values("/shop/size::") == literal[:1]
    assert shop.values('/shop/size:: | convert("B")') == literal[1:]
    [weight] = shop.values("/shop/weight::")
    assert (weight.magnitude, weight.unit) == (2.5, "kg")


def test_a_field_reads_by_its_namepath(tmp_path):
    doc = _vesko.open(write(tmp_path, "s.besk", ".!besk\n!float'/shop/item::price=5\n!str'/shop/item::name=pen\n"))
    assert doc.values("/shop/item::price") == [5.0]
    assert doc.values("/shop/item::name") == ["pen"]
    assert doc.values("/shop/item/price") == ["/shop/item::price"]


@pytest.mark.parametrize(
    "name,text,values",
    [
        ("a.tesk", ".!tesk\n!int\nn=5\n", [5]),
        ("a.TESK", ".!tesk\nn=5\n", ["5"]),
        ("b.wesk", ".!wesk\n!int'::a=1\n!int'::n=$a$a\n", [1, 11]),
        ("c.besk", ".!besk\n!int'::a=1\n!bool'::n=true\n", [1, True]),
        ("d.besk", ".!besk\n!int[0,10]'::a=5\n!str#[1,5]'::n=abc\n", [5, "abc"]),
    ],
)
def test_each_extension_opens(tmp_path, name, text, values):
    doc = _vesko.open(write(tmp_path, name, text))
    assert doc.format == "tesk"
    assert doc.values("/*::") == values


@pytest.mark.parametrize(
    "name,text,message",
    [
        ("u.wesk", ".!wesk\n'::a=$nope\n", "parsing wesk: UndefinedReferenceError"),
        ("u.tesk", ".!tesk\n!int\n\nx=1\n", "parsing tesk: MetadataWithoutTargetError"),
        ("u.besk", ".!besk\nno operator\n", "parsing besk: MISSING_OPERATOR_ERROR (line 2)"),
        ("v.tesk", ".!wesk\n", "parsing tesk: FORMAT_KIND_ERROR (line 1)"),
    ],
)
def test_failures_name_the_kind(tmp_path, name, text, message):
    with pytest.raises(ValueError) as err:
        _vesko.open(write(tmp_path, name, text))
    assert str(err.value).startswith(message)


def test_a_project_registry_supplies_unit_libraries(tmp_path):
    (tmp_path / "libs" / "u").mkdir(parents=True)
    write(tmp_path / "libs" / "u", "trade.jesk", ".!jesk u/trade\nm 0.3048\n&foot=\n&ft=foot\n")
    text = ".!tesk\n.!units u/trade\n!float:foot\nlen=10\n!float:ft\nshort=1\n"
    path = write(tmp_path, "d.tesk", text)
    # Without the project file the library is not found: compiling fails on the unit.
    with pytest.raises(ValueError, match="^parsing tesk: "):
        _vesko.open(path)
    write(tmp_path, "tesk.tesk", ".!tesk\n(/registries)\nu=libs\n()\n")
    doc = _vesko.open(path)
    [q] = doc.values("/len::")
    assert (q.magnitude, q.unit) == (pytest.approx(3.048), "m")
    # An alias is written as its target.
    assert doc.value("/short::::unit") == "foot"
    # A besk file naming a missing unit library still opens; the unit stays unresolved.
    other = _vesko.open(write(tmp_path, "e.besk", ".!besk\n.!units u/missing\n!float:foot'::len=2\n"))
    assert other.values("/len::") == [2.0]
    assert other.value("/len::::unit") == "foot"


def test_a_broken_project_file_is_passed_over(tmp_path):
    write(tmp_path, "tesk.tesk", ".!tesk\n!int\n")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "tesk.tesk").mkdir()  # a folder by that name is no project file either
    assert _vesko.open(write(tmp_path, "a.tesk", ".!tesk\n!int\nn=1\n")).values("/n::") == [1]
    assert _vesko.open(write(tmp_path / "sub", "b.besk", ".!besk\n!int'::n=2\n")).values("/n::") == [2]


def test_a_million_segment_path_opens(tmp_path):
    path = "/s" * 1_000_000
    doc = _vesko.open(write(tmp_path, "deep.besk", ".!besk\n!int'" + path + "::x=1\n"))
    assert doc.values("//x::") == [1]


def test_two_hundred_thousand_nested_headers_open(tmp_path):
    n = 200_000
    text = ".!tesk\n" + "".join(f"(/a{i})\n" for i in range(n)) + "x=1\n" + "()\n" * n + "y=2\n"
    doc = _vesko.open(write(tmp_path, "nested.tesk", text))
    [x] = doc.nodes("//x")
    assert x.count("/") == n and x.endswith(f"/a{n - 1}::x")
    assert doc.values("//x::") == ["1"] and doc.values("/y::") == ["2"]


def test_doubling_lines_stop_at_the_limit(tmp_path):
    lines = [".!tesk", ".v0=ab"] + [f".v{i}=$.v{i - 1}$.v{i - 1}" for i in range(1, 31)] + ["x=$.v30"]
    with pytest.raises(ValueError, match="tesk output passes its limit of 67108864 bytes"):
        _vesko.open(write(tmp_path, "grow.tesk", "\n".join(lines) + "\n"))
    stream = [".!wesk", "'::v0=ab"] + [f"'::v{i}=$v{i - 1}$v{i - 1}" for i in range(1, 31)]
    with pytest.raises(ValueError, match="^parsing wesk: tesk output passes its limit"):
        _vesko.open(write(tmp_path, "grow.wesk", "\n".join(stream) + "\n"))


STORE = (
    '{"items": [{"name": "pen", "first name": "Ada", "price": 1.5, "tags": ["x", "y"],'
    ' "addr": {"city": "Oslo"}, "n": null, "ok": true, "note": "two\\nlines"}]}'
)


@pytest.mark.parametrize(
    "query,text",
    [
        ("= 42 | tesk", ".!tesk\n\n[/@results]\n!int\nvalue=42\n[]\n"),
        ('= "a" | tesk', ".!tesk\n\n/@results+:=value=a\n"),
        ("= 2.5 | tesk", ".!tesk\n\n[/@results]\n!float\nvalue=2.5\n[]\n"),
        ("= true | tesk", ".!tesk\n\n[/@results]\n!bool\nvalue=true\n[]\n"),
        ("= null | tesk", ".!tesk\n\n[/@results]\n!null\nvalue=\n[]\n"),
        ('= "3 km" | quantity | tesk', ".!tesk\n\n[/@results]\n!float:km\nvalue=3\n[]\n"),
        ("= 90 | seconds | tesk", ".!tesk\n\n[/@results]\n!float:s\nvalue=90\n[]\n"),
    ],
)
def test_tesk_per_value_kind(query, text):
    assert _vesko.run(query, "[]", "json") == [text]


def test_records_keys_lists_and_a_multi_line_text_read_back(tmp_path):
    [text] = _vesko.run("/items/0 | tesk", STORE, "json")
    assert '/@results/0::"first-name"=Ada' in text
    assert ".!types std/enc" in text and "dHdvCmxpbmVz" in text
    doc = _vesko.open(write(tmp_path, "out.tesk", text))
    assert doc.values("//first-name::") == ["Ada"]
    assert doc.values("//city::") == ["Oslo"]
    assert doc.values("//@tags/*::") == ["x", "y"]
    assert doc.values("//price::") == [1.5]


def test_the_stream_form_writes_one_document():
    [text] = _vesko.run('/items/*/name:: @| tesk', '{"items": [{"name": "a"}, {"name": "b"}]}', "json")
    assert text == ".!tesk\n\n/@results+:=value=a\n/@results+:=value=b\n"


def test_plan_texts_read_back_as_tesk(tmp_path):
    doc = _vesko.loads('{"a": [1, 2, 3]}', "json")
    for query in ["/a/*", "/a/*[:: > 1]", "//a", "= 1"]:
        plan = _vesko.open(write(tmp_path, "plan.tesk", doc.plan(query)))
        assert plan.values("/meta/contract::") == ["vesko/plan"]
        assert plan.values("/meta/query::") == [query]


def read_results(tmp_path, text):
    [found] = _vesko.open(write(tmp_path, "out.tesk", text)).values("/@results | json")
    return json.loads(found)


def sanitized(name):
    return re.sub(r"[^A-Za-z0-9_]+", "-", name).strip("-") or "value"


def as_written(value):
    """What a result reads back as: keys made tesk keys (unique within their
    record), a list under "@" and its key, empty lists and records as text,
    texts no line can carry base64url-embedded."""
    if isinstance(value, dict):
        if not value:
            return "%()"
        out, used = {}, set()
        for name, item in value.items():
            key, n = sanitized(name), 2
            while key in used:
                key, n = f"{sanitized(name)}-{n}", n + 1
            used.add(key)
            if isinstance(item, list) and item:
                out["@" + key] = [as_written(i) for i in item]
            else:
                out[key] = as_written(item)
        return out
    if isinstance(value, list):
        return ""
    if isinstance(value, str) and (value.startswith("$") or any(c in value for c in "\n\r\0")):
        return base64.urlsafe_b64encode(value.encode()).decode().rstrip("=")
    return value


@pytest.mark.parametrize(
    "record",
    [
        {"name": "pen", "tags": ["a", "b"], "addr": {"city": "Oslo"}},
        {"x": 1, "k e y": "quoted", "y": 2},
        {"": "empty key", "1st": {"k": 1}, "12": 3, "a b": 4, "a-b": 5},
        {"mixed": [1, {"a": 2}, 3], "after": "x"},
        {"people": [{"n": "a", "tags": ["p"], "z": 1}, {"n": "b"}], "last": True},
    ],
)
def test_every_field_of_a_result_reads_back_under_it(tmp_path, record):
    [text] = _vesko.run("/x | tesk", json.dumps({"x": record}), "json")
    assert read_results(tmp_path, text) == [as_written(record)]


def test_the_stream_form_writes_nodes_as_values():
    [text] = _vesko.run("/items/* @| tesk", '{"items": [{"name": "pen"}, {"name": "ink"}]}', "json")
    assert text == ".!tesk\n\n/@results+:=name=pen\n/@results+:=name=ink\n"


KEYS = ["name", "a", "b", "k e y", "", "a-b", "a b", "1st", "12", "@id", "é", "_x", "tags", "value"]
TEXTS = ["pen", "", "a|b", "x;y", "{}", " lead", "tail ", "a=b", "two\nlines", "$cost", "Café", "!int", "(x)", "[y]"]


def random_value(rng, depth):
    roll = rng.random()
    if depth < 3 and roll < 0.2:
        return random_record(rng, depth + 1)
    if depth < 3 and roll < 0.35:
        return [random_value(rng, depth + 1) if rng.random() < 0.5 else rng.choice(TEXTS)
                for _ in range(rng.randint(0, 4))]
    return rng.choice([
        lambda: rng.choice(TEXTS),
        lambda: rng.randint(-10**12, 10**12),
        lambda: rng.choice([0.5, -2.25, 1e-7, 3.0e20]),
        lambda: rng.choice([True, False]),
        lambda: None,
    ])()


def random_record(rng, depth=0):
    return {rng.choice(KEYS): random_value(rng, depth) for _ in range(rng.randint(0 if depth else 1, 5))}


def flat_lists(value):
    # A list directly inside a list is written as one text: none is generated.
    if isinstance(value, dict):
        return {k: flat_lists(v) for k, v in value.items()}
    if isinstance(value, list):
        return [flat_lists(i) if not isinstance(i, list) else "x" for i in value]
    return value


def test_random_records_read_back_as_written(tmp_path):
    rng = random.Random(20240301)
    records = [flat_lists(random_record(rng)) for _ in range(300)]
    [text] = _vesko.run("/items/* @| tesk", json.dumps({"items": records}), "json")
    assert read_results(tmp_path, text) == [as_written(r) for r in records]
