"""An element read from XML or HTML is written by '| xml' as it was read:
attributes as attributes, the namespace declarations its names need, its own
text and children in document order, as lxml writes that element (both
compared in exclusive canonical form). '| json' and Python values keep an
attribute and a child of one name both. Documents are made here, seeded."""

import json
import random
from collections import Counter

import pytest

import _vesko

etree = pytest.importorskip("lxml.etree")

NAMESPACES = {"dc": "urn:dc", "x": "urn:x", "": "urn:default"}


def canonical(element):
    return etree.tostring(element, method="c14n", exclusive=True, with_tail=False)


def written_canonical(text):
    return canonical(etree.fromstring(text.encode()))


def random_document(rng, namespaced):
    """A document of nested elements with attributes, mixed text and white
    space; with `namespaced`, prefixes declared on the root or further down."""
    counter = [0]

    def name(prefixes):
        local = rng.choice(["a", "b", "id", "item"])
        prefix = rng.choice(prefixes) if prefixes else None
        return f"{prefix}:{local}" if prefix else local

    def text():
        return rng.choice(["", "", " ", "w", "two words", "a&b", "<x>", "\n  ", "é"])

    def element(depth, prefixes):
        declared = ""
        if namespaced and rng.random() < 0.2:
            p = rng.choice(["dc", "x"])
            declared = f' xmlns:{p}="{NAMESPACES[p]}"'
            prefixes = prefixes + [p]
        tag = name(prefixes)
        attrs = {}
        for _ in range(rng.randint(0, 3)):
            attrs[name([p for p in prefixes if p])] = rng.choice(["1", "v w", 'q"t', "a<b", "t\tab", ""])
        attr_text = "".join(f' {k}="{escape_attr(v)}"' for k, v in attrs.items())
        body = escape(text())
        if depth < 3:
            for _ in range(rng.randint(0, 3)):
                body += element(depth + 1, prefixes) + escape(text())
        counter[0] += 1
        return f"<{tag}{declared}{attr_text}>{body}</{tag}>"

    root_decl = ""
    prefixes = [None]
    if namespaced:
        chosen = rng.sample(["dc", "x", ""], rng.randint(1, 3))
        root_decl = "".join(f' xmlns:{p}="{NAMESPACES[p]}"' if p else f' xmlns="{NAMESPACES[p]}"' for p in chosen)
        prefixes += [p for p in chosen if p]
    body = "".join(element(1, prefixes) for _ in range(rng.randint(1, 3)))
    return f"<r{root_decl}>{body}</r>"


def escape(t):
    return t.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def escape_attr(t):
    return escape(t).replace('"', "&quot;").replace("\t", "&#9;")


@pytest.mark.parametrize(
    "text,query,written",
    [
        ('<r><n z="1">w</n></r>', "/r/n | xml", '<n z="1">w</n>'),
        ('<r xmlns:dc="urn:dc"><dc:n>w</dc:n></r>', "/r/* | xml", '<dc:n xmlns:dc="urn:dc">w</dc:n>'),
        ('<r><n>a<b/>c<b/>d</n></r>', "/r/n | xml", "<n>a<b></b>c<b></b>d</n>"),
        ('<r><n a="x&quot;y" b="&lt;"> <i/> </n></r>', "/r/n | xml", '<n a="x&quot;y" b="&lt;"> <i></i> </n>'),
    ],
)
def test_an_element_is_written_as_it_was_read(text, query, written):
    assert _vesko.loads(text, "xml").values(query) == [written]


@pytest.mark.parametrize("namespaced", [False, True])
def test_generated_elements_are_written_as_lxml_writes_them(namespaced):
    rng = random.Random(11 if namespaced else 7)
    changed = total = 0
    for _ in range(150):
        text = random_document(rng, namespaced)
        tree = etree.fromstring(text.encode())
        want = [canonical(e) for e in tree.iter()]
        got = _vesko.loads(text, "xml").values("//* | xml")
        assert len(got) == len(want)
        for g, w in zip(got, want):
            total += 1
            try:
                same = written_canonical(g) == w
            except etree.XMLSyntaxError:
                same = False
            changed += not same
    assert (changed, total) == (0, total)


def test_an_html_cell_keeps_its_attributes():
    html = '<table><tr><td rowspan="2" class="c">a<b>b</b></td></tr></table>'
    got = _vesko.loads(html, "html").values("//td | xml")
    assert len(got) == 1
    element = etree.fromstring(got[0].encode())
    assert (element.tag, dict(element.attrib), element.text, [c.tag for c in element]) == \
        ("td", {"rowspan": "2", "class": "c"}, "a", ["b"])


def leaves(value):
    if isinstance(value, dict):
        return [x for v in value.values() for x in leaves(v)]
    if isinstance(value, list):
        return [x for v in value for x in leaves(v)]
    return [value]


def attribute_values(element):
    """Every attribute value in the element's subtree."""
    return [v for e in element.iter() for v in e.attrib.values()]


@pytest.mark.parametrize(
    "text,written",
    [
        ('<r><a id="1"><id>x</id></a></r>', {"id": ["x", "1"]}),
        ('<r><a id="1"><id>x</id><id>y</id></a></r>', {"id": ["x", "y", "1"]}),
        ('<r><a id="1" b="2"><b>x</b>t</a></r>', {"b": ["x", "2"], "id": "1", "#text": "t"}),
    ],
)
def test_an_attribute_and_a_child_of_one_name_are_both_kept(text, written):
    doc = _vesko.loads(text, "xml")
    assert Counter(leaves(json.loads(doc.values("/r/a | json")[0]))) == Counter(leaves(written))
    assert Counter(leaves(doc.records("/r/a | %(v = $_)")[0]["v"])) == Counter(leaves(written))
    assert doc.values("/r/a::id") == ["1"]


def test_generated_elements_lose_no_attribute_to_a_child():
    rng = random.Random(5)
    lost = 0
    for _ in range(200):
        text = random_document(rng, False)
        tree = etree.fromstring(text.encode())
        doc = _vesko.loads(text, "xml")
        values = [r["v"] for r in doc.records("/r/* | %(v = $_)")]
        for element, written, value in zip(list(tree), doc.values("/r/* | json"), values):
            want = Counter(attribute_values(element))
            lost += bool(want - Counter(leaves(json.loads(written))))
            lost += bool(want - Counter(leaves(value)))
    assert lost == 0


def test_a_mounted_element_is_written_as_it_was_read(tmp_path):
    (tmp_path / "d.xml").write_text('<r xmlns:dc="urn:dc"><dc:n a="1">w</dc:n></r>', encoding="utf-8")
    (tmp_path / "o.json").write_text("{}", encoding="utf-8")
    doc = _vesko.mount([str(tmp_path / "o.json"), str(tmp_path / "d.xml")])
    assert doc.values("/d/r/* | xml") == ['<dc:n a="1" xmlns:dc="urn:dc">w</dc:n>']


# Documents of an element with an attribute, mixed text and a child, then a
# sibling of text alone: (text, format, the first node, both).
HELD_SOURCES = [
    ('<r><n z="1">w<b>x</b>y</n><n>v</n></r>', "xml", "/r/n[1]", "/r/n"),
    ('<r xmlns:dc="urn:dc"><dc:n dc:z="1">w<b>x</b>y</dc:n><dc:n>v</dc:n></r>', "xml", "/r/*[1]", "/r/*"),
    ('<table><tr><td rowspan="2" class="c">w<b>x</b>y</td><td>v</td></tr></table>', "html", "//tr/td[1]", "//tr/td"),
    ('<r xmlns:k="urn:k"><p k:id="7">tea<b>x</b>cup</p><p>v</p></r>', "xml", "/r/p[1]", "/r/p"),
    # Any node held so is written as that node is.
    ('{"r": {"n": {"k": "v", "b": [1, 2]}, "s": "v"}}', "json", "/r/n", "/r/*"),
]

# Forms that hand on one node's reading as a value: each is written as the
# node itself is. `whole`: the value is a list of that one reading.
HELD_FORMS = [
    ("{p} | .o($_) | $.o", False),
    ("{p} | .o($_) | /*[1] | $.o", False),
    ("{p} | .o($_) | .q($.o) | $.q", False),
    ('{p} | ($_ ?? "none")', False),
    ('{p} | (/zz ?? $_)', False),
    ('{p} | (::zz ?? $_)', False),
    ('{p} | (/zz ?? (::zz ?? $_))', False),
    ("{p} | .o(. | $_) | $.o", False),
    ("{p} | .o($_) | ($.o ?? 1)", False),
    ('= ({p} ?? "x")', False),
    # A condition's or a value match's branch, and a choice of one.
    ("{p} | (true ? $_ : 1)", False),
    ("{p} | (false ? 1 : (/zz ?? $_))", False),
    ("{p} | (/zz ?? (true ? $_ : 1))", False),
    ("{p} | (1 ?= 2 ? 3 : $_)", False),
    ("= (true ? {p} : 1)", False),
    ("{p} | .o(true ? $_ : 1) | $.o", False),
    ("{p} | .o(/zz ?? $_) | $.o", False),
    ("{p} | @($_)", True),
    ("{p} | @((/zz ?? $_))", True),
    ("{p} | @((true ? $_ : 1))", True),
    ("{p} @| window(1)", True),
    ("{p} @| group(k = 1)", True),
]


@pytest.mark.parametrize("text,fmt,first,both", HELD_SOURCES)
def test_a_node_held_as_a_value_is_written_as_it_was_read(text, fmt, first, both):
    doc = _vesko.loads(text, fmt)
    [direct] = doc.values(f"{first} | xml")
    [direct_json] = doc.values(f"{first} | json")
    reading = json.loads(direct_json)
    for form, whole in HELD_FORMS:
        query = form.format(p=first)
        [written] = doc.values(f"{query} | xml")
        assert written_canonical(written) == written_canonical(direct), query
        # The value itself, and its JSON, are what they were.
        want = [reading] if whole else reading
        assert json.loads(doc.values(f"{query} | json")[0]) == want, query
        assert doc.values(query) == [want], query
    # Members of a whole stream: each written as read, in order.
    each = doc.values(f"{both} | xml")
    # A shift moves each node into another's place, as read.
    assert doc.values(f"{both} @| shift(1) @| last | xml") == [each[-2]]
    assert doc.values(f"{both} @| shift(-1) @| first | xml") == [each[1]]
    assert doc.values(f"{both} | .o($_) | $.o @| shift(1) @| last | xml") == [each[-2]]
    assert doc.values(f"{both} @| group(k = 1) | xml") == ["".join(each)]
    assert doc.values(f"{both} @| window(2) | xml") == [each[0], each[0] + each[1]]
    # A record the query builds keeps its own writing: an element of its
    # fields, the register's reading among them as a value.
    [built] = doc.values(f"{first} | .o($_) | %(v = $.o) | xml")
    assert built.startswith("<item><v>") and direct not in built


# A choice that reaches several nodes holds them as nodes: an arm before
# the last gives the list of their readings, the last arm each node.
@pytest.mark.parametrize("text,fmt,first,both", HELD_SOURCES)
def test_several_nodes_chosen_are_written_as_read(text, fmt, first, both):
    doc = _vesko.loads(text, fmt)
    each = doc.values(f"{both} | xml")
    readings = [json.loads(j) for j in doc.values(f"{both} | json")]
    for form in [f'= ({both} ?? "x")', f"= @((/zz ?? {both}))", f"= @((::zz ?? {both}))"]:
        assert doc.values(f"{form} | xml") == ["".join(each)], form
        assert [json.loads(j) for j in doc.values(f"{form} | json")] == [readings], form
    for form in [f"= (/zz ?? {both})", f"= (::zz ?? {both})", f"= (/zz ?? (::zz ?? {both}))", f"= (true ? {both} : 1)"]:
        assert doc.values(f"{form} | xml") == each, form
        assert [json.loads(j) for j in doc.values(f"{form} | json")] == readings, form
        assert doc.values(form) == readings, form


@pytest.mark.parametrize("form", [f for f, whole in HELD_FORMS if not whole and "/*[1]" not in f])
def test_a_plain_text_element_held_is_written_as_it_was_read(form):
    doc = _vesko.loads("<r><n>plum</n><n>v</n></r>", "xml")
    assert doc.values(form.format(p="/r/n[1]") + " | xml") == ["<n>plum</n>"]


# Names that XML namespaces cannot carry as they are: an HTML attribute with
# a prefix nothing declares or a character no name holds, a record's field
# named with a colon. Every '| xml' output is read by lxml, each attribute
# kept an attribute.
UNBOUND = [
    ('<html><body><button x:y="z" @click="go" class="c">b</button></body></html>', "html", "//button | xml",
     {"x_y": "z", "_click": "go", "class": "c"}),
    ('<html><body><p x_y="1" x:y="2">t</p></body></html>', "html", "//p | xml", {"x_y": "1", "x_y_2": "2"}),
    ('<html><body><p>t</p></body></html>', "html", '//p | %("dc:z" = 1; "@k:w" = 2) | xml', {"k_w": "2"}),
    ('<r xmlns:k="urn:k"><p k:id="7">t</p></r>', "xml", "/r/p | (/zz ?? $_) | xml", {"{urn:k}id": "7"}),
]


@pytest.mark.parametrize("text,fmt,query,attributes", UNBOUND)
def test_every_xml_output_is_namespace_well_formed(text, fmt, query, attributes):
    for written in _vesko.loads(text, fmt).values(query):
        element = etree.fromstring(written.encode())
        assert dict(element.attrib) == attributes, written
