"""The whole-stream writers '@| json' and '@| jsonl' write what each node
holds, as '| json' writes it node by node; the node's name is not its value."""

import json

import pytest

import _vesko

ITEMS = [{"name": "pen", "price": 2, "tags": ["a", "b"]}, {"name": "lamp", "price": 30.5, "tags": []},
         {"name": "ink", "price": None, "tags": [{"k": 1}]}]

SOURCES = [
    ("json", json.dumps({"items": ITEMS}), "/items/*"),
    ("yaml", "items:\n  - {name: pen, price: 2}\n  - {name: ink, price: 5}\n", "/items/*"),
    ("xml", "<r><item id='1'><name>pen</name></item><item id='2'><name>ink</name></item></r>", "/r/item"),
]


@pytest.mark.parametrize("fmt,text,path", SOURCES)
def test_stream_json_holds_each_node_as_the_plain_pipe_writes_it(fmt, text, path):
    each = [json.loads(v) for v in _vesko.run(f"{path} | json", text, fmt)]
    [whole] = _vesko.run(f"{path} @| json", text, fmt)
    assert json.loads(whole) == each
    [lines] = _vesko.run(f"{path} @| jsonl", text, fmt)
    assert [json.loads(line) for line in lines.splitlines()] == each


def test_stream_json_of_array_members_gives_their_values_not_their_names():
    [whole] = _vesko.run("/items/* @| json", json.dumps({"items": ITEMS}), "json")
    assert json.loads(whole) == ITEMS
    # Values already made keep going through as they are.
    [prices] = _vesko.run("/items/*::price @| json", json.dumps({"items": ITEMS}), "json")
    assert json.loads(prices) == [2, 30.5, None]
