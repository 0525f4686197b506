"""A query that only counts (`Q @| count`) gives the number of results of Q,
whichever road answers it: the source counting, a walk over node ids, or
rows counted by the count stage."""

import pytest

import _vesko

JSON = """{
  "items": [
    {"name": "pen", "price": 1.5, "tags": ["blue", "cheap"], "id": 1},
    {"name": "ink", "price": 2, "box": {"price": 30, "size": null, "box": {"price": 4}}, "id": 2},
    {"name": "pad", "empty": {}, "none": [], "id": "3"},
    {"name": "pen", "price": "7", "id": 4, "items": [{"name": "cap", "price": 1}]}
  ],
  "price": 9,
  "note": "x",
  "box": {"box": {"box": {"price": 5}}}
}"""

XML = (
    '<lib><sec n="1"><item id="a"/><note/><item id="b"/>'
    '<sec n="2"><item id="c"/><sec n="3"><item id="e"/><note/></sec></sec></sec>'
    '<item id="d"/></lib>'
)

CSV = "name,age\nann,30\nbob,50\ncid,50\n"

# Queries over the JSON document: child and descendant steps, names, globs,
# regular expressions, traits, the leaf anchor, conditions (some never
# holding), projections, and nodes met from two context nodes.
JSON_QUERIES = [
    "/items",
    "/items/*",
    "/items/*/price",
    "/items/*/*",
    "//price",
    "//box",
    "//box//price",
    "//box/box",
    "//box//box",
    "/box//box//box",
    "//items//price",
    "//items/*//name",
    "//*",
    "//*//*",
    "/items//*",
    "/items/*/n*",
    "//(/^pr/)",
    "/items/*/(/e$/)",
    "//*<number>",
    "//*<object || array>",
    "/items/*/*<string && !number>",
    "//*<null>",
    "//*$",
    "/items/*/*$",
    "//box$",
    "//price[. > 3]",
    "//price[. > 1000]",
    "//*[::name = 'pen']",
    "//*[::name = 'pen'][::id = 4]",
    "//*[::name = 'pen' && ::id = 1]",
    "//*[::name = 'nobody']",
    "/items/*[::price]",
    "/items/*[/box::price = 30]",
    "//*[/price]",
    "//*[/box/box]//price",
    "/items/*[::id = 3]",
    "/items/*[$- = '[child]']",
    "//price[$- = '[child]']",
    "//box[(::price @| count) = 0]",
    "/items/*[(//price @| count) > 3]",
    "/items/*::name",
    "//price::",
    "//*::name",
    "//box//price::",
    "/items/*/price::",
    "/nothing",
    "/nothing//*",
    "/price/*",
    "//nothing/price",
    "/items/*/nothing//*",
    # forms the walk leaves to the rows
    "//price[1]",
    "/items/*[2]/name",
    "//?price",
    "//!box",
    "*//price",
    "/items/* . /name",
    "/items || //price",
    "/items/*/price\\",
]

XML_QUERIES = [
    "//item",
    "//sec//item",
    "//sec/item",
    "//sec//sec//item",
    "//sec//*",
    "//sec//note",
    "/lib/sec//item[::id = 'c']",
    "//sec[::n > 1]//item",
    "//sec//item[::id = 'zz']",
    "//*$",
    "//sec//*$",
    "//item::id",
    "//sec//item::id",
    "//*<element>",
]

CSV_QUERIES = [
    "/*",
    "/*/age",
    "/*[::age = 50]",
    "/*[::age > 40]/name",
    "//age",
    "//*[. = 50]",
    "/*::name",
]


def count(query, doc, form):
    return int(_vesko.run(query + " @| count", doc, form)[0])


def cases(queries, doc, form):
    return [pytest.param(q, doc, form, id=f"{form}:{q}") for q in queries]


@pytest.mark.parametrize(
    "query,doc,form", cases(JSON_QUERIES, JSON, "json") + cases(XML_QUERIES, XML, "xml") + cases(CSV_QUERIES, CSV, "csv")
)
def test_count_is_the_number_of_results(query, doc, form):
    results = _vesko.run(query, doc, form)
    assert count(query, doc, form) == len(results)
    # A stage that keeps every row sends the count down the row road.
    assert _vesko.run(query + " @| [1..] @| count", doc, form) == [str(len(results))]


def test_count_from_the_served_node_of_a_nested_query():
    # A query inside a condition counts from the node under test.
    lines = _vesko.run("/items/*[(/*/price @| count) > 0]::name", JSON, "json")
    assert lines == ["ink"]
    assert _vesko.run("/items/*[(/*/price @| count) > 0] @| count", JSON, "json") == [str(len(lines))]


def test_count_fails_as_the_rows_fail():
    # A condition that stops at the match limit refuses the run on every road.
    doc = '{"a": [{"s": "x"}, {"s": "%sb"}]}' % ("a" * 40)
    query = "/a/*[::s == (/(a+)+$/)]"
    for q in (query, query + " @| count", query + " @| [1..] @| count"):
        with pytest.raises(ValueError, match="match limit"):
            _vesko.run(q, doc, "json")
    assert _vesko.run("/a/*[::s == (/x/)] @| count", doc, "json") == ["1"]
