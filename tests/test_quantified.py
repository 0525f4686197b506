"""Quantified groups end to end: every quantifier form over one hop and over a
choice of step lists, the reach, group traits and conditions, pushes inside a
group, cycles, and the bound refusals."""

import pytest

import _vesko

JSON = '{"r": {"a": {"b": {"c": {"n": 3}, "n": 2}, "n": 1}, "x": {"n": 5}}}'

XML = '<lib><sec n="1"><item id="a"/><sec n="2"><item id="c"/><sec n="3"/></sec></sec><item id="d"/></lib>'


def chain(depth):
    """Nested objects {"a": {"a": ... 1}} of the given depth."""
    text = "1"
    for _ in range(depth):
        text = '{"a":' + text + "}"
    return text


def refusal(text):
    return "refused: " + text


def bound_refusal(round_):
    return refusal(
        f"quantifier bound reached at round {round_} with edges still to take \u2014 "
        "the closure would be silently incomplete; raise --quantifier-bound"
    )


# (query, expected lines)
JSON_CASES = [
    # the quantifier forms over a parenthesised hop
    ("/r/a(/*){2}", ["/r/a/b/c", "/r/a/b/n"]),
    ("/r/a(/*){1;2}", ["/r/a/b", "/r/a/n", "/r/a/b/c", "/r/a/b/n"]),
    ("/r/a(/*)*", ["/r/a", "/r/a/b", "/r/a/n", "/r/a/b/c", "/r/a/b/n", "/r/a/b/c/n"]),
    ("/r/a(/*)+", ["/r/a/b", "/r/a/n", "/r/a/b/c", "/r/a/b/n", "/r/a/b/c/n"]),
    ("/r/a(/*){0}", ["/r/a"]),
    ("/r/a(/*){1;}", ["/r/a/b", "/r/a/n", "/r/a/b/c", "/r/a/b/n", "/r/a/b/c/n"]),
    ("/r/a(/*){3;}", ["/r/a/b/c/n"]),
    ("/r/a(/*)(+1;2)", ["/r/a/b", "/r/a/n", "/r/a/b/c", "/r/a/b/n"]),
    ("/r/a(/*)(+2;)", ["/r/a/b/c", "/r/a/b/n", "/r/a/b/c/n"]),
    ("/r/a(/*){4}", []),
    # a plain group is one repetition
    ("/r(/a|/x)", ["/r/a", "/r/x"]),
    # the quantifier on a single hop
    ("/r/a/{2}", ["/r/a/b/c", "/r/a/b/n"]),
    ("/r/a/b{1}", ["/r/a/b"]),
    # reach: the first or the deepest round that admitted anything
    ("/r/a(/*)+?", ["/r/a/b", "/r/a/n"]),
    ("/r/a(/*)+!", ["/r/a/b/c/n"]),
    ("/r/a(/*)*?", ["/r/a"]),
    ("/r/a(/*)+[::n = 3]?", ["/r/a/b/c"]),
    ("/r/a(/*)+[::n > 1]!", ["/r/a/b/c"]),
    # conditions filter what is emitted, never where the walk goes
    ("/r/a(/*)+[::n > 1]", ["/r/a/b", "/r/a/b/c"]),
    ("/r/a(/*){1;3}[::n = 3]", ["/r/a/b/c"]),
    ("/r(/*)*[::n = 1]", ["/r/a"]),
    # group traits
    ("/r/a(/*)+<object>", ["/r/a/b", "/r/a/b/c"]),
    ("/r/a(/*)*<!object>", ["/r/a/n", "/r/a/b/n", "/r/a/b/c/n"]),
    # a choice of step lists, one of them two hops long
    ("/r(/a/b|/x)", ["/r/a/b", "/r/x"]),
    ("/r(/a >*|/x)", ["/r/x"]),
    # a walk never re-enters a node: sideways cycles end without a refusal
    ("/r/a(>*|<*)+", ["/r/x"]),
    ("/r/a(\\|/*)+ @| count", ["9"]),
    # walks reaching a node by different routes come out as one row
    ("(//*)+ @| count", ["9"]),
    ("//*(\\)+", ["/", "/r", "/r/a", "/r/a/b", "/r/a/b/c", "/r/x"]),
    # a nested group carries the walk's visited set: the walk never climbs
    # back onto its start
    ("/r/a((/*){1}|\\)+", ["/r/a/b", "/r/a/n", "/r", "/r/a/b/c", "/r/a/b/n", "/r/x", "/", "/r/a/b/c/n", "/r/x/n"]),
    ("/r/a(/*|\\)+", ["/r/a/b", "/r/a/n", "/r", "/r/a/b/c", "/r/a/b/n", "/r/x", "/", "/r/a/b/c/n", "/r/x/n"]),
    # a group's conditions see its marks and last hop, not the registers
    ("/r/a(/* .v(::n))+[$.v = 2]", []),
    ("/r/a(/* .v(::n))+ | [$.v = 2]", ["/r/a/b"]),
    ("/r/a(/*)+[\\::n = 1]", ["/r/a/b", "/r/a/n"]),
    # nested groups
    ("/r((/*){2})+", ["/r/a/b", "/r/a/n", "/r/x/n", "/r/a/b/c/n"]),
    # pushes inside a group: one register per round, read back in the pipeline
    ("/r/a(/* .v(::n))+ | $.v", ["2", "", "3", "", ""]),
    ("/r/a(/*[::n] .(::n))+ | $.", ["2", "3"]),
    ("/r/a(/*[::n] .v(::n))+ | %.", ['{"v": 2}', '{"v": 3}']),
    # a push whose body is a query
    ("/r(/* .k(/* @| count))+[::n = 2] | $.k", ["2"]),
]

XML_CASES = [
    ("/lib(/sec)+", ["/lib/sec", "/lib/sec/sec", "/lib/sec/sec/sec"]),
    ("/lib(/sec)+::n", ["1", "2", "3"]),
    ("/lib(/sec)+!::n", ["3"]),
    ("/lib/sec{2}::n", ["2"]),
    ("/lib/sec(+1;2)::n", ["1", "2"]),
    ("/lib/sec(/*){1;2}[::id]", ["/lib/sec/item", "/lib/sec/sec/item"]),
    ("/lib(/sec)+(/item)::id", ["a", "c"]),
    ("/lib((/sec)+/item)+::id", ["a", "c"]),
    ("/lib(/sec .s(::n))+ | $.s", ["1", "2", "3"]),
    ("/lib/sec(/sec .(/* @| count))* | $.", ["", "2", "0"]),
    ("/lib(/sec .m)+ | $$.m", ["/lib/sec", "/lib/sec/sec", "/lib/sec/sec/sec"]),
    # the sibling hops of a group never step back onto the start
    ("/lib/sec(>*|<*)+", ["/lib/item"]),
]


@pytest.mark.parametrize("query,expected", JSON_CASES)
def test_json(query, expected):
    assert _vesko.run(query, JSON, "json") == expected


@pytest.mark.parametrize("query,expected", XML_CASES)
def test_xml(query, expected):
    assert _vesko.run(query, XML, "xml") == expected


# (query, document, expected lines or the exact refusal)
BOUND_CASES = [
    # a chain exactly as long as the bound is answered whole
    ("(/*)+ @| count", chain(32), ["32"]),
    ("(/*)* @| count", chain(32), ["33"]),
    ("(/*){32} @| count", chain(40), ["1"]),
    ("(/*){1;32} @| count", chain(40), ["32"]),
    # one level more: the closure would be cut short
    ("(/*)+ @| count", chain(33), bound_refusal(32)),
    ("(/*)* @| count", chain(33), bound_refusal(32)),
    ("(/*){5;} @| count", chain(40), bound_refusal(32)),
    # the first round that admits decides a nearest selection before the bound
    ("(/*)+? @| count", chain(40), ["1"]),
    # ceilings and minimums above the bound
    ("/r(/*){40}", JSON, refusal(
        "the pattern's explicit ceiling (40) exceeds the quantifier bound (32); raise --quantifier-bound")),
    ("/r(/*){1;33}", JSON, refusal(
        "the pattern's explicit ceiling (33) exceeds the quantifier bound (32); raise --quantifier-bound")),
    ("/r(/*){33;}", JSON, refusal(
        "the pattern's minimum (33) exceeds the quantifier bound (32); raise --quantifier-bound")),
    ("/r(/*)(+33;)", JSON, refusal(
        "the pattern's minimum (33) exceeds the quantifier bound (32); raise --quantifier-bound")),
    # a refusal inside a nested group refuses the whole run
    ("/r((/*){40})+", JSON, refusal(
        "the pattern's explicit ceiling (40) exceeds the quantifier bound (32); raise --quantifier-bound")),
]


@pytest.mark.parametrize("query,doc,expected", BOUND_CASES)
def test_bounds(query, doc, expected):
    if isinstance(expected, str):
        with pytest.raises(ValueError) as err:
            _vesko.run(query, doc, "json")
        assert str(err.value) == expected
    else:
        assert _vesko.run(query, doc, "json") == expected


def test_frontier_cap_refuses_instead_of_exploding():
    # Twenty siblings: walking "(>>*|<<*)" enumerates simple paths through
    # them, far more than the cap within a handful of rounds.
    doc = "[" + ",".join(str(i) for i in range(20)) + "]"
    with pytest.raises(ValueError) as err:
        _vesko.run("/0(>>*|<<*)+ @| count", doc, "json")
    assert str(err.value) == refusal(
        "the pattern's walks exceed the frontier cap (1000000) in one round; narrow the pattern or its start")
    # below the cap nothing changes
    assert _vesko.run("/0(>>*|<<*){1;3} @| count", "[0,1,2,3,4]", "json") == ["4"]


def test_deep_nesting_is_an_error_not_a_crash():
    query = "/r" + "(" * 200 + "/*" + ")+" * 200
    with pytest.raises(ValueError):
        _vesko.run(query, JSON, "json")
