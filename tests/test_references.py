"""References end to end: '-->' and '<--' over JSON pointers and "$ref",
XML href, HTML href/src, the edge each hop leaves, and the refusals."""

import pytest

import _vesko

JSON = """{
  "targets": [{"id": 1}, {"id": 2}, {"id": 3}],
  "items": [
    {"to": "/targets/0", "also": "/targets/1"},
    {"to": "/targets/1"},
    {"to": "#/targets/0"},
    {"to": "nowhere"},
    {"also": "/targets/2"}
  ],
  "r": {"$ref": "#/targets/1"},
  "s": {"$ref": "#/s"},
  "ext": {"$ref": "other.json#/a"},
  "big": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, {"deep": {"x": 1}}, 11],
  "p": {"$ref": "#/big/10/deep"},
  "q": {"$ref": "#/big/12"},
  "z": {"$ref": "#/big/010"}
}"""

XML = """<doc><sec id="a"><p/></sec><sec id="b"/><see href="#a"/><see href="b"/><see href="#nosuch"/><see/></doc>"""

HTML = """<html><body><h2 id="t">T</h2><h3 id="u">U</h3>
<a href="#t" rel="next">x</a><a href="#t">y</a><a href="#u" rel="">w</a><img src="#t"></body></html>"""

CSV = "name,ref\nann,1\nbob,2\n"

JSON_CASES = [
    # forward: a named property holding a pointer, "#" pointers, "$ref"
    ("/items/*::to-->", ["/targets/0", "/targets/1"]),
    ("/items/*::also-->", ["/targets/1", "/targets/2"]),
    ("/r-->", ["/targets/1"]),
    ("/s-->", ["/s"]),
    ("/items/*-->", []),  # no default reference property on the items
    ("/items/*::to-->[::id = 2]", ["/targets/1"]),
    ("/items/*::to-->[1]", ["/targets/0", "/targets/1"]),
    ("/items/*::to--><object>", ["/targets/0", "/targets/1"]),
    ("/items/*::to--><array>", []),
    # pointers into arrays by position, leading zeros and positions past the end
    ("/p-->", ["/big/10/deep"]),
    ("/q-->", []),
    ("/z-->", []),
    # a label after the arrow is handed to the document, which ignores it
    ("/items/*::to-->t", ["/targets/0", "/targets/1"]),
    # '$-' inside the conditions reads the property, or "$ref" for the default
    ("/items/*::to-->[$- = 'to']", ["/targets/0", "/targets/1"]),
    ("/r-->[$- = '$ref']", ["/targets/1"]),
    ("/r-->[$- = 'ref']", []),
    # reverse: scoped by a named property, the scope's nodes in order, each once
    ("/targets/*<--(/items/*::to)", ["/items/0", "/items/2", "/items/1"]),
    ("/targets/0<--(/items/*::to)", ["/items/0", "/items/2"]),
    ("/targets/1<--(/items/*::also)", ["/items/0"]),
    ("/targets/2<--(/items/*::to)", []),
    ("/targets/0<--(/items/*::to)[2]", ["/items/2"]),
    ("/targets/0<--(/items/*::to)[::to = '/targets/0']", ["/items/0"]),
    # a scope whose predicates keep nothing passes when its shape can refer
    ("/targets/1<--(/*[::nosuch = 1])", []),
    # every property: the first field that designates the target
    ("/targets/1<--(/items/*::*)", ["/items/0", "/items/1"]),
    ("/targets/1<--(/items/*::*)[$- = 'also']", ["/items/0"]),
    ("/targets/1<--(/items/*::*)[$- = 'to']", ["/items/1"]),
    # unscoped: the declared "$ref" over the whole arbor; never its own referrer
    ("/targets/1<--", ["/r"]),
    ("/targets/*<--", ["/r"]),
    ("/targets/1<--(::to)", ["/items/1"]),
    ("/s<--", []),
    ("/s<--(/*::*)", []),
    ("/targets/1<--[$- = '$ref']", ["/r"]),
]

XML_CASES = [
    ("//see-->", ["/doc/sec[1]", "/doc/sec[2]"]),
    ("//see::href-->", ["/doc/sec[1]", "/doc/sec[2]"]),
    ("//sec<--", ["/doc/see[1]", "/doc/see[2]"]),
    ("/doc/sec[1]<--", ["/doc/see[1]"]),
    ("//sec<--(//see::href)", ["/doc/see[1]", "/doc/see[2]"]),
    ("//sec<--(//see)", ["/doc/see[1]", "/doc/see[2]"]),
    ("//sec<--(//see::*)", ["/doc/see[1]", "/doc/see[2]"]),
    ("//see-->[$- = 'href']", ["/doc/sec[1]", "/doc/sec[2]"]),
    ("//sec<--[$- = 'href']", ["/doc/see[1]", "/doc/see[2]"]),
    ("/doc/sec[2]<--(//see[::href = 'b']::href)", ["/doc/see[2]"]),
]

HTML_CASES = [
    ("//a-->", ["/html/body/h2", "/html/body/h3"]),
    ("//img::src-->", ["/html/body/h2"]),
    ("//h2<--", ["/html/body/a[1]", "/html/body/a[2]"]),
    # the link's "rel" labels the reference, else the property's name
    ("//a-->[$- = 'next']", ["/html/body/h2"]),
    ("//a-->[$- = 'href']", ["/html/body/h2", "/html/body/h3"]),
    ("//img::src-->[$- = 'src']", ["/html/body/h2"]),
    ("//h2<--[$- = 'next']", ["/html/body/a[1]"]),
    ("//h2<--[$- = 'href']", ["/html/body/a[2]"]),
    ("//h2<--(//a::href)", ["/html/body/a[1]", "/html/body/a[2]"]),
    ("//h2<--(//*::*)", ["/html/body/a[1]", "/html/body/a[2]", "/html/body/img"]),
]


@pytest.mark.parametrize("query,lines", JSON_CASES)
def test_json(query, lines):
    assert _vesko.run(query, JSON, "json") == lines


@pytest.mark.parametrize("query,lines", XML_CASES)
def test_xml(query, lines):
    assert _vesko.run(query, XML, "xml") == lines


@pytest.mark.parametrize("query,lines", HTML_CASES)
def test_html(query, lines):
    assert _vesko.run(query, HTML, "html") == lines


DEFINES_NONE = (
    "refused: resolution follows references, and this source defines none (no keys, no reference properties): "
    "match by value instead — '::a=>(/scope/*::b)' — or declare the reference in a model "
    "('ref /scope/*::a --> target;')"
)
REVERSE_DEFINES_NONE = (
    "refused: reverse resolution follows references, and this source defines none (no keys, no reference "
    "properties): match by value instead — 't::id=>(/scope/*::y)' — or declare the reference in a model "
    "('ref /scope/*::y --> target;')"
)
NO_PROPERTY_SCOPED = (
    "refused: reverse resolution with no property named: the scoped nodes declare no reference property that "
    "can point at this node's container, so there is nothing to read — name the property, '<--(…::y)'"
)
NO_PROPERTY = (
    "refused: reverse resolution with no property named: this source declares no reference property that "
    "can point at this node's container, so there is nothing to read — name the property, '<--(…::y)'"
)

REFUSALS = [
    ("/*-->", CSV, "csv", DEFINES_NONE),
    ("/*::ref-->", CSV, "csv", DEFINES_NONE),
    ("/*::ref-->t", CSV, "csv", DEFINES_NONE),
    ("/*<--", CSV, "csv", REVERSE_DEFINES_NONE),
    ("/*<--(/*::ref)", CSV, "csv", REVERSE_DEFINES_NONE),
    ("/*<--(/*::*)", CSV, "csv", REVERSE_DEFINES_NONE),
    # nothing in the scope declares a reference property
    ("/targets/*<--(/items/*)", JSON, "json", NO_PROPERTY_SCOPED),
    ("/r<--", '{"r": {"$ref": "#/r"}}', "json", NO_PROPERTY),
    # neither the scope nor its predicate-free shape declares a reference
    ("/targets/0<--(/items/*[::also])", JSON, "json", NO_PROPERTY_SCOPED),
]


@pytest.mark.parametrize("query,text,kind,message", REFUSALS)
def test_refusals(query, text, kind, message):
    with pytest.raises(ValueError) as info:
        _vesko.run(query, text, kind)
    assert str(info.value) == message


def test_a_scope_that_yields_nothing_selects_nothing_without_a_refusal():
    assert _vesko.run("/targets/*<--(/nosuch/*::to)", JSON, "json") == []
    # the level above the empty scope holds nodes that may refer: no refusal
    assert _vesko.run("/targets/0<--(/items/*/nosuch)", JSON, "json") == []


def test_an_unresolved_external_reference_selects_nothing():
    assert _vesko.run("/ext-->", JSON, "json") == []


HOP_EDGES = [
    # a resolution: the written property, else "ref"
    # /targets/0 is reached from two items: its row keeps both hops
    ("/items/*::to--> | @-", ['["to", "to"]', '["to"]']),
    ("/r--> | @-", ['["ref"]']),
    # a reverse resolution: the named property, else the referrer's reference property, else "ref"
    ("/targets/1<-- | @-", ['["$ref"]']),
    ("/targets/1<--(/items/*::*) | @-", ['["ref"]', '["ref"]']),
    ("/targets/1<--(/items/*::also) | @-", ['["also"]']),
]


@pytest.mark.parametrize("query,lines", HOP_EDGES)
def test_the_hop_edges_after_the_step(query, lines):
    assert _vesko.run(query, JSON, "json") == lines


def test_many_targets_share_one_index():
    n = 2000
    targets = ",".join('{"id": %d}' % i for i in range(n))
    items = ",".join('{"to": "/targets/%d"}' % (i % n) for i in range(3 * n))
    text = '{"targets": [%s], "items": [%s]}' % (targets, items)
    got = _vesko.run("/targets/*<--(/items/*::to)", text, "json")
    assert len(got) == 3 * n
    assert got[:3] == ["/items/0", "/items/%d" % n, "/items/%d" % (2 * n)]
    forward = _vesko.run("/items/*::to-->", text, "json")
    assert forward == ["/targets/%d" % i for i in range(n)]


def test_a_target_that_many_items_designate_keeps_every_hop():
    n = 50000
    items = ",".join('{"to": "/t/%d"}' % (i % 2) for i in range(n))
    text = '{"t": [{}, {}], "items": [%s]}' % items
    assert _vesko.run("/items/*::to-->", text, "json") == ["/t/0", "/t/1"]
    hops = _vesko.run("/items/*[1..4]::to--> | @-", text, "json")
    assert hops == ['["to", "to"]', '["to", "to"]']
