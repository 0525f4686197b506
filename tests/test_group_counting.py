"""Counting a path with quantified groups (`Q @| count`) gives the number of
results of Q, and refuses exactly when Q refuses, whether the count walks node
ids or counts rows."""

import pytest

import _vesko
from counting_doc import JSON


XML = (
    '<lib><sec n="1"><item id="a"/><note/><item id="b"/>'
    '<sec n="2"><item id="c"/><sec n="3"><item id="e"/><note/><sec n="4"/></sec></sec></sec>'
    '<item id="d"/><sec n="5"><item id="f"/></sec></lib>'
)


def chain(depth):
    """Nested objects {"a": {"a": ... 1}} of the given depth."""
    text = "1"
    for _ in range(depth):
        text = '{"a":' + text + "}"
    return text


# Group shapes: every quantifier form, single hops, hop lists, names, traits,
# conditions on the group and on its steps, the reach, groups after steps,
# steps after groups, several groups, projections, and starts nested in one
# another whose walks meet the same nodes. The last ones are shapes the count
# leaves to the rows; they must agree all the same.
JSON_QUERIES = [
    "(/*)+",
    "(/*)*",
    "(/*){0}",
    "(/*){1}",
    "(/*){2}",
    "(/*){1;3}",
    "(/*){2;}",
    "(/*){4;}",
    "(/*)(+1;2)",
    "(/*)(+2;)",
    "/*{2}",
    "/*+",
    "(/*/*)+",
    "(/*/*){1;2}",
    "(/box)+",
    "(/box)*",
    "(/items/*)+",
    "(/b*)+",
    "(/*[1])+",
    "(/*[-1])*",
    "(/*[::price])+",
    "(/*[::name = 'pen'])+",
    "(/*)+[::price]",
    "(/*)+[::price > 3]",
    "(/*)*[::price > 3]",
    "(/*)+[$- = '[child]']",
    "(/*)+[/price]",
    "(/*)+<object>",
    "(/*)*<!object>",
    "(/*)+<array>[/*]",
    "(/*)+?",
    "(/*)+!",
    "(/*)*?",
    "(/*)*!",
    "(/*){2;}?",
    "(/*)+[::price > 3]?",
    "(/*)+[::price > 3]!",
    "(/*)*[::price > 100]!",
    "(/*)+[::name]!",
    "/items(/*)+",
    "/items/*(/*)+",
    "/items/*(/*){1;2}[::price]",
    "/box(/box)+",
    "//box(/box)*",
    "//box(/box)+!",
    "//box(/box)+?",
    "//box(/*){2}",
    "//*(/*){1;2}",
    "//*(/*)+<object>",
    "/items//*(/*)*",
    "(/*)+/price",
    "(/*)+//price",
    "(/*)+/*[1]",
    "(/items)+(/*)+",
    "(/*){1;2}(/*){1;2}",
    "//box(/box)+//price",
    "(/*)+::price",
    "//box(/*)+::price",
    "(/nothing)+",
    "/nothing(/*)+",
    "/price(/*)+",
    "(/*)+/nothing",
    # left to the rows
    "(/*|/box)+",
    "(/* .v(::price))+",
    "(/* .m)+",
    "(\\)+",
    "((/*){1})+",
    "(//box)+",
    "(/*)+//?price",
]

XML_QUERIES = [
    "(/*)+",
    "(/*)*",
    "/lib(/sec)+",
    "/lib(/sec)*::n",
    "/lib(/sec){2}",
    "/lib(/sec){2;}",
    "/lib(/sec)+!",
    "/lib(/sec)+?",
    "//sec(/sec)*",
    "//sec(/sec)+!",
    "//sec(/*){1;2}",
    "//sec(/*)+[::id]",
    "//sec(/*)+<element>",
    "(/*)+/item",
    "/lib(/sec/sec)+",
    "(/*[::n > 1])+",
    "(/*)+[::n > 1]!",
    "//sec(/sec)+//item",
]


def count(query, doc, form):
    return _vesko.run(query + " @| count", doc, form)


def cases(queries, doc, form):
    return [pytest.param(q, doc, form, id=f"{form}:{q}") for q in queries]


@pytest.mark.parametrize("query,doc,form", cases(JSON_QUERIES, JSON, "json") + cases(XML_QUERIES, XML, "xml"))
def test_count_is_the_number_of_results(query, doc, form):
    results = _vesko.run(query, doc, form)
    assert count(query, doc, form) == [str(len(results))]
    # A stage that keeps every row sends the count down the row road.
    assert _vesko.run(query + " @| [1..] @| count", doc, form) == [str(len(results))]


def bound_refusal(round_):
    return (
        f"refused: quantifier bound reached at round {round_} with edges still to take \u2014 "
        "the closure would be silently incomplete; raise --quantifier-bound"
    )


CEILING = "refused: the pattern's explicit ceiling (40) exceeds the quantifier bound (32); raise --quantifier-bound"
MINIMUM = "refused: the pattern's minimum (33) exceeds the quantifier bound (32); raise --quantifier-bound"

# (query, document, the count or the exact refusal): chains exactly as long as
# the bound and one deeper, from one start and from nested starts.
BOUND_CASES = [
    ("(/*)+", chain(32), 32),
    ("(/*)*", chain(32), 33),
    ("(/*)+!", chain(32), 1),
    ("(/*){32}", chain(40), 1),
    ("(/*){1;32}", chain(40), 32),
    ("(/*)+?", chain(40), 1),
    ("(/*)*?", chain(40), 1),
    ("(/*)+<object>?", chain(40), 1),
    ("(/*)+<number>?", chain(32), 1),
    ("/a(/*)+", chain(33), 32),
    ("//a(/*)+", chain(33), 32),
    ("//a(/*)+!", chain(33), 1),
    ("(/*)+/a", chain(32), 31),
    ("(/*)+", chain(33), bound_refusal(32)),
    ("(/*)*", chain(33), bound_refusal(32)),
    ("(/*)+!", chain(33), bound_refusal(32)),
    ("(/*)+<object>?", chain(33), 1),
    ("(/*)+<number>?", chain(33), bound_refusal(32)),
    ("(/*){5;}", chain(40), bound_refusal(32)),
    ("//a(/*)+", chain(34), bound_refusal(32)),
    ("(/*/*)+", chain(64), 32),
    ("(/*/*)+", chain(65), 32),
    ("(/*/*)+", chain(66), bound_refusal(32)),
    ("(/*){40}", chain(3), CEILING),
    ("(/*){1;40}", chain(3), CEILING),
    ("(/*){33;}", chain(3), MINIMUM),
    ("(/*)(+33;)", chain(3), MINIMUM),
    ("(/*)+(/*){40}", chain(3), CEILING),
    ("(/*){33;}/a", chain(3), MINIMUM),
    # no row reaches the group: nothing refuses
    ("/b(/*){40}", chain(3), 0),
    ("/b(/*)+", chain(40), 0),
    ("(/*){2}(/*){33;}", chain(1), 0),
]


@pytest.mark.parametrize("query,doc,expected", BOUND_CASES)
def test_bounds_refuse_as_the_rows_do(query, doc, expected):
    for q in (query, query + " @| count", query + " @| [1..] @| count"):
        if isinstance(expected, str):
            with pytest.raises(ValueError) as err:
                _vesko.run(q, doc, "json")
            assert str(err.value) == expected, q
        else:
            lines = _vesko.run(q, doc, "json")
            assert (len(lines) if q == query else int(lines[0])) == expected, q


def test_count_fails_as_the_rows_fail():
    # A condition that stops at the match limit inside a group refuses the
    # run on every road.
    doc = '{"a": [{"s": "x"}, {"s": "%sb"}]}' % ("a" * 40)
    for query in ("/a(/*)+[::s == (/(a+)+$/)]", "/a(/*[::s == (/(a+)+$/)])+"):
        for q in (query, query + " @| count", query + " @| [1..] @| count"):
            with pytest.raises(ValueError, match="match limit"):
                _vesko.run(q, doc, "json")
    assert _vesko.run("/a(/*)+[::s == (/x/)] @| count", doc, "json") == ["1"]


def test_count_inside_a_condition_counts_from_the_node_under_test():
    lines = _vesko.run("/items/*[((/*)+[::price] @| count) > 1]::name", JSON, "json")
    assert lines == ["ink"]
    assert _vesko.run("/items/*[((/*)+[::price] @| count) > 1] @| count", JSON, "json") == ["1"]
