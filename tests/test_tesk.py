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


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def embedded(kind, data):
    """A data stream of one embedded value "::v" of the std/enc kind."""
    return ".!besk\n!std/enc/" + kind + "'::v=" + b64(data) + "\n"


# An embedded value that does not decode is no value: the document is
# refused at open by the type and the field, never read as its encoded
# text. Text kinds hold UTF-8 text (bytes ff fe 61 62 are none); the text is
# unpadded base64url; a JSON document reads whole or not at all.
@pytest.mark.parametrize(
    "name,text,why",
    [
        ("p.tesk", ".!tesk\n!std/enc/plain\na=__5hYg\n", 'std/enc/plain value of "::a" is not UTF-8 text'),
        ("p.besk", ".!besk\n!std/enc/plain'/d::a=__5hYg\n", 'std/enc/plain value of "/d::a" is not UTF-8 text'),
        ("m.besk", ".!besk\n!std/enc/md'::t=gA\n", 'std/enc/md value of "::t" is not UTF-8 text'),
        ("a.besk", ".!besk\n!std/enc/plain'::v=aGV*bG8\n", 'std/enc/plain value of "::v" is not base64url'),
        ("s.besk", ".!besk\n!std/enc/plain'::v=//5hYg\n", 'std/enc/plain value of "::v" is not base64url'),
        ("q.besk", ".!besk\n!std/enc/plain'::v=YW=Jj\n", 'std/enc/plain value of "::v" is not base64url'),
        ("e.besk", ".!besk\n!std/enc/bin'::v=YWJj=\n", 'std/enc/bin value of "::v" is not base64url'),
        ("l.besk", ".!besk\n!std/enc/bin'::v=YWJjZ\n", 'std/enc/bin value of "::v" is not base64url'),
        ("c.besk", embedded("json", b'{"a": '), 'std/enc/json value of "::v" does not read as JSON'),
        ("t.besk", embedded("json", b'{"a": 1} x'), 'std/enc/json value of "::v" does not read as JSON'),
        ("n.besk", embedded("json", b"[" * 200 + b"]" * 200), 'std/enc/json value of "::v" does not read as JSON'),
        ("j.tesk", ".!tesk\n!std/enc/json\nv=\n", 'std/enc/json value of "::v" does not read as JSON'),
    ],
)
def test_an_embedded_value_that_does_not_decode_is_refused_at_open(tmp_path, name, text, why):
    with pytest.raises(ValueError) as err:
        _vesko.open(write(tmp_path, name, text))
    assert str(err.value).startswith(f"parsing {name[2:]}: the {why}")


# Every structured kind reads as its kind or refuses the document: a text
# cut short, a key or table written twice, an alias to no anchor, tags that
# do not nest, two roots, a quote left open.
BROKEN_EMBEDDED = [
    ("yaml", b"a: [1, 2", "YAML"),
    ("yaml", b"a: 1\na: 2\n", "YAML"),
    ("yaml", b"a: *nowhere\n", "YAML"),
    ("toml", b"a = ", "TOML"),
    ("toml", b"[t]\nx = 1\n[t]\ny = 2\n", "TOML"),
    ("toml", b"a = 1\na = 2\n", "TOML"),
    ("xml", b"<r><a>1</r>", "XML"),
    ("xml", b"<r/><s/>", "XML"),
    ("xml", b"<r>", "XML"),
    ("csv", b'a,b\n"1,2\n', "CSV"),
]


# Not well-formed XML, each refused by lxml too: text or a reference
# outside the root element, a prefix no element declares.
NOT_WELL_FORMED_XML = [b"t<r/>", b"<r/>t", b"&amp;<r/>", b"<r/>&#65;", b"<r/><!-- c -->x", b"<p:e/>",
                       b"<r><p:e/></r>", b"<r p:a='1'/>", b"<r xmlns:p='u'/><p:e/>", b"<r><e xmlns:p='u'/><p:e/></r>",
                       b"<r/><![CDATA[x]]>"]
WELL_FORMED_XML = [b"<r/>\n", b"<?xml version='1.0'?>\n<r/>\n<!-- c -->\n<?pi x?>\n", b"<p:r xmlns:p='u'><p:e/></p:r>",
                   b"<r xml:lang='en' xmlns:q='u' q:a='1'/>"]


@pytest.mark.parametrize("form", ["besk", "tesk"])
@pytest.mark.parametrize("data", NOT_WELL_FORMED_XML + WELL_FORMED_XML)
def test_embedded_xml_reads_as_lxml_reads_it(tmp_path, form, data):
    etree = pytest.importorskip("lxml.etree")
    try:
        etree.fromstring(data)
        well_formed = True
    except etree.XMLSyntaxError:
        well_formed = False
    assert well_formed == (data in WELL_FORMED_XML)
    text = embedded("xml", data) if form == "besk" else ".!tesk\n!std/enc/xml\nv=" + b64(data) + "\n"
    path = write(tmp_path, "v." + form, text)
    if well_formed:
        assert _vesko.open(path).values("/v::") == [data.decode()]
        return
    with pytest.raises(ValueError) as err:
        _vesko.open(path)
    assert str(err.value).startswith(f'parsing {form}: the std/enc/xml value of "::v" does not read as XML: ')


@pytest.mark.parametrize("kind,data,label", BROKEN_EMBEDDED)
def test_an_embedded_structured_value_that_does_not_parse_is_refused_at_open(tmp_path, kind, data, label):
    with pytest.raises(ValueError) as err:
        _vesko.open(write(tmp_path, "v.besk", embedded(kind, data)))
    assert str(err.value).startswith(f'parsing besk: the std/enc/{kind} value of "::v" does not read as {label}: ')


@pytest.mark.parametrize("kind,data", [("yaml", b"a: [1, 2]\nb: &x 3\nc: *x\n"), ("toml", b"[t]\nx = 1\n"),
                                       ("xml", b"<r><a>1</a></r>"), ("csv", b'a,b\n"1,2",3\n'),
                                       ("html", b"<p>a<b>c</p>"), ("md", b"*a")])
def test_an_embedded_structured_value_that_parses_reads_as_its_text(tmp_path, kind, data):
    doc = _vesko.open(write(tmp_path, "v.besk", embedded(kind, data)))
    assert doc.values("/v::") == [data.decode()]


def test_embedded_bytes_come_back_as_bytes(tmp_path):
    doc = _vesko.open(write(tmp_path, "b.besk", embedded("bin", b"\xff\xfeab")))
    assert doc.values("/v::") == [b"\xff\xfeab"]
    # a text made of them is no text: refused by name, never a decoding error
    for writer, name in [("json", "json"), ("jsonl", "json"), ("xml", "xml")]:
        with pytest.raises(ValueError, match=f"^refused: {name}: the result holds bytes that are not UTF-8 text"):
            doc.values(f"/v | {writer}")
    assert _vesko.open(write(tmp_path, "u.besk", embedded("bin", b"ok"))).values("/v::") == ["ok"]


def test_embedded_utf8_text_reads(tmp_path):
    doc = _vesko.open(write(tmp_path, "p.tesk", ".!tesk\n!std/enc/plain\na=w6k\n"))
    assert doc.values("/a::") == ["\u00e9"]
    assert [json.loads(t) for t in doc.values("/a | json")] == ["\u00e9"]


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
    assert '/@results/0::"first name"=Ada' in text
    assert ".!types std/enc" in text and "!std/enc/plain" in text
    doc = _vesko.open(write(tmp_path, "out.tesk", text))
    assert doc.values("//note::") == ["two\nlines"]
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


def node_values(results):
    """Every node's value in document order, as the tree the results are
    written to holds them: None for a non-empty record or list, the value of
    each leaf (an empty list or record too)."""
    out = [None]
    stack = list(reversed(results))
    while stack:
        v = stack.pop()
        if isinstance(v, (dict, list)) and v:
            out.append(None)
            stack.extend(reversed(list(v.values()) if isinstance(v, dict) else v))
        else:
            out.append(v)
    return out


def same(a, b):
    """Equal and of the same type all the way down: 2 is not 2.0, -0.0 is not 0.0."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return repr(a) == repr(b)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


def assert_reads_back(tmp_path, query, results):
    """The text the query writes, opened as a .tesk document, gives the
    results back: the tree through the JSON writer, each node's value typed."""
    [text] = _vesko.run(query, json.dumps({"items": results}), "json")
    doc = _vesko.open(write(tmp_path, "out.tesk", text))
    [tree] = doc.values("/@results | json")
    assert json.loads(tree, object_pairs_hook=list) == json.loads(json.dumps(results), object_pairs_hook=list)
    got = doc.values("//*::")
    want = node_values(results)
    bad = [i for i, (g, w) in enumerate(zip(got, want)) if not same(g, w)]
    assert len(got) == len(want) and not bad, [(got[i], want[i]) for i in bad[:5]]


@pytest.mark.parametrize(
    "record",
    [
        {"name": "pen", "tags": ["a", "b"], "addr": {"city": "Oslo"}},
        {"x": 1, "k e y": "quoted", "y": 2, "é0": 3, "1st": {"k": 1}, "12": 4, "a-b": 5},
        {"b": [["l1\nl2"]], "m": [[1, 2], [3]], "e": [], "r": {}, "le": [[], {}, [[]]]},
        {"t": "a\tb\"c'd", "n": "a\x00b", "cr": "x\r\ny\r", "d": "$x", "p": "a|b;c", "q": ' "q" '},
        {"f": 1.7976931348623157e308, "g": 5e-324, "h": 2**53 + 1, "i": -0.0, "j": -(2**63), "k": 2**63 - 1},
        {'"q"': 1, "it's": 2, "a=$b": 3, "x::y": 4, "a/b": 5, " lead": 6, "#h": 7, ".v": 8, "@id": 9},
        {"people": [{"n": "a", "tags": ["p"], "z": 1}, {"n": "b"}], "last": True, "none": None},
    ],
)
def test_every_field_of_a_result_reads_back_under_it(tmp_path, record):
    assert_reads_back(tmp_path, "/items/* | tesk", [record])


KEYS = ["name", "a", "k e y", "a-b", "1st", "12", "01", "@id", "id", "é", "é0", "_x", "tags", "value",
        '"q"', "it's", "a=$b", "x::y", "a/b", " lead", "tab\there", "#h", ".v", "y:", "@"]
TEXTS = ["pen", "", "a|b", "x;y", "{}", " lead", "tail ", "a=b", "two\nlines", "cr\rlf\r\n", "nul\x00byte",
         "tab\there", '"quoted"', "it's", "$cost", "a$$b", "Café", "!int", "(x)", "[y]", "\u2028", "#x", "//y"]
FLOATS = [1.7976931348623157e308, -1.7976931348623157e308, 2.2250738585072014e-308, 5e-324, -0.0, 0.1,
          1e16, 3.0e20, 1e-7, -2.25]
INTS = [2**53 + 1, -(2**53 + 1), 2**63 - 1, -(2**63), 0]


def random_value(rng, depth):
    roll = rng.random()
    if depth < 4 and roll < 0.15:
        return random_record(rng, depth + 1)
    if depth < 4 and roll < 0.3:
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 4))]
    return rng.choice([
        lambda: rng.choice(TEXTS),
        lambda: rng.choice(INTS + [rng.randint(-2**63, 2**63 - 1)]),
        lambda: rng.choice(FLOATS),
        lambda: rng.choice([True, False]),
        lambda: None,
    ])()


def random_record(rng, depth=0):
    out = {}
    for _ in range(rng.randint(0 if depth else 1, 5)):
        key, value = rng.choice(KEYS), random_value(rng, depth)
        out.setdefault(key, value)
    return out


def test_random_records_read_back_as_written(tmp_path):
    rng = random.Random(20240301)
    records = [random_record(rng) for _ in range(300)]
    assert_reads_back(tmp_path, "/items/* @| tesk", records)


# A write the format cannot carry fails the run by name, on every road to
# the writer; its message never stands as a result.
@pytest.mark.parametrize("query", ["/x | tesk", "/x @| tesk", "= tesk(/x)"])
@pytest.mark.parametrize(
    "record,message",
    [
        ({"": 1}, "the key '' in '/@results/0': a tesk name is never empty"),
        ({"a\nb": 1}, r"the key 'a\nb' in '/@results/0': a tesk name holds no line break or NUL"),
    ],
)
def test_a_refused_write_fails_the_run(query, record, message):
    with pytest.raises(ValueError) as err:
        _vesko.run(query, json.dumps({"x": record}), "json")
    assert str(err.value) == "refused: emitting tesk: " + message


def test_the_stream_form_writes_nodes_as_values():
    [text] = _vesko.run("/items/* @| tesk", '{"items": [{"name": "pen"}, {"name": "ink"}]}', "json")
    assert text == ".!tesk\n\n/@results+:=name=pen\n/@results+:=name=ink\n"
