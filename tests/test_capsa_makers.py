"""The capsae the aggregate and keyed stages make from their results: where
each result's value came from, the registers it keeps, and the groups with
their members' lineage."""

import pytest

import _vesko

DOC = '{"a": [5, 9, 2, 9], "g": [{"k": "x", "v": 1}, {"k": "y", "v": 2}, {"k": "x", "v": 3}]}'


@pytest.fixture(scope="module")
def doc():
    return _vesko.loads(DOC, "json")


# (query, values)
MADE = [
    # a picked value keeps the origins of the first input equal to it
    ("/a/*:: @| max | ($_:::path)", ["/a/1"]),
    ("/a/*:: @| min | ($_:::path)", ["/a/2"]),
    # a computed value stands on the whole input
    ("/a/*:: @| sum | ($_:::path)", ["/a/0"]),
    ("/a/*:: @| sum", [25]),
    # registers every input shares survive; one that differs does not
    ("/a/* | .r(1) @| count | $.r", [1]),
    ("/a/* | .r(::) @| count | $.r", [None]),
    # one group per key in order of first appearance, the key its register
    ("/g/* @| group(::k) | $.k", ["x", "y"]),
    ("/g/* @| group(::k)", [[{"k": "x", "v": 1}, {"k": "x", "v": 3}], [{"k": "y", "v": 2}]]),
    ("/g/*::v @| group(big = ($_ > 1))", [[1], [2, 3]]),
    ("/g/*::v @| group(big = ($_ > 1)) | $.big", [False, True]),
    # spreading a group gives each member its own lineage back
    ("/g/* @| group(::k) | ... | ($_:::path)", ["/g/0", "/g/2", "/g/1"]),
    ("/g/*::v @| group(big = ($_ > 1)) | ... | ($_:::path)", ["/g/0", "/g/1", "/g/2"]),
    # the groups' own registers go on to the next aggregate
    ("/g/* @| group(::k) | .n(1) @| count | $.n", [1]),
    ("/nothing @| group(::k)", []),
]


@pytest.mark.parametrize("query,values", MADE)
def test_made_capsae(doc, query, values):
    assert doc.values(query) == values
