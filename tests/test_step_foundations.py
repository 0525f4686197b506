"""Node-id starts, the provenance attributes of nodes, positions over the
whole stream, and the property read forms, end to end from JSON text."""

import json

import pytest

import _vesko

DOC = """{
  "a": {"b": {"c": 1, "d": 2}, "e": {"c": 3}},
  "items": [
    {"name": "pen", "type": "tool"},
    {"name": "ink"},
    {"name": "pad"}
  ]
}"""


def run(query):
    return _vesko.run(query, DOC, "json")


STARTS = [
    ("((!/a/b:::id))/c", ["/a/b/c"]),
    ("((!/a/*:::id))/c", ["/a/b/c", "/a/e/c"]),
    # records re-anchor through their first "id" field
    ("((!/a/*:::%origin))", ["/a/b", "/a/e"]),
    ("((!/a/e:::@origin))/c", ["/a/e/c"]),
    # repeats, negative ids, texts and ids the document lacks are dropped
    ("((!@(-1; 99999; \"0\")))", []),
    ("((!@(/a/b:::id; /a/b:::%origin; /a/b:::@origin)))", ["/a/b"]),
    ("((!/nothing:::id))/c", []),
    # the expression's own order, not document order
    ("((!@(/a/e:::id; /a/b:::id)))", ["/a/e", "/a/b"]),
    ("((!/a/b:::id))/*::", ["1", "2"]),
    ("((!/a/b:::id))\\\\*", ["/a", "/"]),
    # inside a condition the expression reads the candidate
    ("/a/*[((!:::id))/d]", ["/a/b"]),
    ("/a/*[((!^/a/b:::id))/d]", ["/a/b", "/a/e"]),
    ("((!/a/b:::id)) @| count", ["1"]),
]


@pytest.mark.parametrize("query,expected", STARTS)
def test_node_id_starts(query, expected):
    assert run(query) == expected


PROVENANCE = [
    # (key, expected text) for a node of a document read from text
    ("path", "/a/b"),
    ("source", ""),
    ("dpid", ""),
    ("elided", "0"),
]


@pytest.mark.parametrize("key,expected", PROVENANCE)
def test_provenance_keys_of_a_text_document(key, expected):
    assert run("/a/b:::" + key) == [expected]


@pytest.mark.parametrize("path", ["/a/b", "/items/1", "/items/1/name", "/a/e/c"])
def test_path_is_the_name_path(path):
    assert run(path + ":::path") == run(path + ":::name-path")


def test_provenance_records():
    (record,) = run("/a/b:::%provenance")
    rec = json.loads(record)
    assert list(rec) == ["source", "path", "instant", "instant-from", "dpid"]
    assert rec["path"] == "/a/b"
    assert rec["source"] is None and rec["dpid"] is None
    # the call's own instant, marked as the time of access
    assert rec["instant-from"] == "access" and rec["instant"].endswith("Z")
    (records,) = run("/a/b:::@provenance")
    assert [r["path"] for r in json.loads(records)] == ["/a/b"]


def test_provenance_text_and_instant_are_the_access_time():
    (text,) = run("/a/b:::provenance")
    (instant,) = run("/a/b:::instant")
    assert text.startswith("?@") and text.endswith("Z")
    # the text writes whole seconds
    assert text[2:21] == instant[:19]


def test_provenance_keys_are_exact():
    assert run("/a/b:::Path") == [""]
    assert run("/a/b:::provenances") == [""]


POSITIONS = [
    ("/items/* @| [2]", ["/items/1"]),
    ("/items/* @| [-1]", ["/items/2"]),
    ("/items/* @| [-3]", ["/items/0"]),
    ("/items/* @| [-4]", []),
    ("/items/* @| [0]", []),
    ("/items/* @| [4]", []),
    ("/items/* @| [2..]", ["/items/1", "/items/2"]),
    ("/items/* @| [..2]", ["/items/0", "/items/1"]),
    ("/items/* @| [-9..2]", ["/items/0", "/items/1"]),
    ("/items/* @| [0..2]", ["/items/0", "/items/1"]),
    ("/items/* @| [2..0]", []),
    ("/items/* @| [3..2]", []),
    ("/items/* @| [-2..]", ["/items/1", "/items/2"]),
    ("/items/* @| [..-2]", ["/items/0", "/items/1"]),
    # the stream's order, not document order
    ("/items/2 || /items/0 || /items/1 @| [-1]", ["/items/1"]),
    ("/items/*::name @| [2..]", ["ink", "pad"]),
    ("/items/* @| [2..] @| [1]", ["/items/1"]),
]


@pytest.mark.parametrize("query,expected", POSITIONS)
def test_whole_stream_positions(query, expected):
    assert run(query) == expected


PROPERTY_FORMS = [
    # the adapter's metadata only through "::::"
    ("/items/1::::type", ["object"]),
    ("/items/1::type", [""]),
    ("/items/0::type", ["tool"]),
    ("/a/b::::length", ["2"]),
    ("/a/b::length", [""]),
    # the built-in name is never shadowed by a member called "name"
    ("/items/0:::name", ["0"]),
    ("/items/0::name", ["pen"]),
    ("/a/b/c::", ["1"]),
    ("/a/b::id", [""]),
]


@pytest.mark.parametrize("query,expected", PROPERTY_FORMS)
def test_property_forms(query, expected):
    assert run(query) == expected


def test_fields_named_by_their_operands():
    (rec,) = run("/items/0 | %(::name, :::depth, ::::type, :::path, $ord)")
    assert list(json.loads(rec)) == ["name", "depth", "type", "path", "ordinal"]


OTHER_KINDS = [
    # ids past the document's nodes name nothing, whatever the kind
    ("<r><a/><b/></r>", "xml", ["/", "/r", "/r/a", "/r/b"]),
    ("<html><body><p>x</p></body></html>", "html", ["/", "/html", "/html/head", "/html/body", "/html/body/p"]),
    ("a: 1\nb: [2]\n", "yaml", ["/", "/a", "/b", "/b/0"]),
]


@pytest.mark.parametrize("text,kind,expected", OTHER_KINDS)
def test_node_id_starts_keep_only_contained_nodes(text, kind, expected):
    ids = "; ".join(str(i) for i in list(range(12)) + [2**40, 2**63 - 1])
    assert _vesko.run("((!@(" + ids + "))):::name-path", text, kind) == expected
