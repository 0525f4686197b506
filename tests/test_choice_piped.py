"""Operands that choose ("?:", "??", "?="), interpolated texts, the piped
operand "(x | stages)" with its source and stage rules, and nested queries
reduced to one value, with the nodes each result stands for."""

import pytest

import _vesko

DOC = """{"r": {"n": 5, "k": "y", "f": false, "e": "", "z": null, "w": "abc",
               "b": [1, 2], "c": [3, 4, 5]},
          "items": [{"name": "pen", "price": 4, "tags": ["a", "b"]},
                    {"name": "ink", "price": 9, "tags": ["c"]},
                    {"name": "pad", "price": 2, "tags": []}]}"""

# Node ids of the document: /r/b/0 is 9, /r/b/1 10, /r/c/0..2 are 12..14.

# (query, expected lines); a null value prints as an empty line.
CHOICE = [
    ('/r | (::n > 9 ? "ok" : "no")', ["no"]),
    ('/r | (::n > 1 ? "ok" : "no")', ["ok"]),
    ("/r | (::n > 1 ? @(1; 2) : 0)", ["[1, 2]"]),
    # the chosen branch's values, none included
    ("/r | (::n > 1 ? /none:: : 0) | default(\"d\")", ["d"]),
    # only the chosen branch runs: the other would refuse the run
    ('/r | (::n > 1 ? "ok" : "${::zz:?}")', ["ok"]),
    ('/r | (::n ?? "${::zz:?}")', ["5"]),
    ("/r | (::n ?? (::k x 2))", ["5"]),
    ('/r | (::n > 1 ? "ok" : (::k x 2))', ["ok"]),
    ('/r | (::n ?? "d")', ["5"]),
    ('/r | (::f ?? "d")', ["false"]),
    ('/r | (::e ?? "d")', [""]),
    ('/r | (::z ?? "d")', ["d"]),
    ('/r | (::zz ?? "d")', ["d"]),
    ('/r | (/c/*:: ?? "d")', ["[3, 4, 5]"]),
    ("/r | (::zz ?? /c/*::)", ["3", "4", "5"]),
    ('/r | (::k ?= "x" ? 1 : "y" ? 2 : 3)', ["2"]),
    ('/r | (::k ?= "x" ? 1 : "z" ? 2 : 3)', ["3"]),
    # the first arm that fits wins; later patterns are not evaluated
    ('/r | (::k ?= "y" ? 1 : "${::zz:?}" ? 2 : 3)', ["1"]),
    ("/r | (::n ?= \"5\" ? 1 : 3)", ["1"]),
    ("/r | (::w ?= (/b+/) ? 1 : 3)", ["1"]),
    ("/r | (::w ?= (/^b/) ? 1 : 3)", ["3"]),
    ("/r | (::w ?= (/B/i) ? 1 : 3)", ["1"]),
    # a regex arm never fits Null; a plain Null arm does
    ("/r | (::z ?= (/.*/) ? 1 : null ? 2 : 3)", ["2"]),
    ("/r | (::zz ?= (/.*/) ? 1 : 3)", ["3"]),
    # an uncompilable pattern fits nothing, without a diagnostic
    ("/r | (::w ?= (/(/) ? 1 : 3)", ["3"]),
]

# What a choice's result stands for: the chosen branch's nodes only.
ORIGINS = [
    ("/r | (/b/*[1]:: = 1 ? /c/*[1]:: : 0) | ($_:::origin)", ["12"]),
    ("/r | (/b/*[1]:: = 2 ? 0 : /c/*[2]::) | ($_:::origin)", ["13"]),
    ("/r | (/b/*[1]:: ?= /c/*[1]:: ? 1 : /c/*[3]::) | ($_:::origin)", ["14"]),
    ("/r | (/zz:: ?? /c/*[3]::) | ($_:::origin)", ["14"]),
    ("/r | (/c/*[2]:: ?? /b/*[1]::) | ($_:::origin)", ["13"]),
    ('/r | "a${/c/*[1]::}" | ($_:::origin)', ["12"]),
    ("/r | (/c/* @| [2]) | ($_:::origin)", ["13"]),
    ("/r | (/c/* @| count) | ($_:::@origin)",
     ['[{"id": 12, "command": 1}, {"id": 13, "command": 1}, {"id": 14, "command": 1}]']),
]

INTERP = [
    ('/r | "x${::n}y"', ["x5y"]),
    ('/r | "${::zz}|${::z}|${::e}"', ["||"]),
    ('/r | "${/c/*::}"', ["[3, 4, 5]"]),  # several nodes are their list, as json writes it
    ('/r | "${::zz:-d}"', ["d"]),
    ('/r | "${::z:-d}"', ["d"]),
    ('/r | "${::e:-d}"', [""]),
    ('/r | "${::f:-d}"', ["false"]),
    ('/r | "${::zz:-::n}"', ["5"]),
    ('/r | "${::n:?}!"', ["5!"]),
    ('/r | "${::n * 2}"', ["10"]),
    ('/items/* | "${::name}: ${::price}"', ["pen: 4", "ink: 9", "pad: 2"]),
    ('/r | "a\\$b"', ["a$b"]),
]

REFUSED = [
    # the branch taken is evaluated, with its diagnostic
    ('/r | (::n > 9 ? "ok" : (::k x 2))', "x is the matrix product"),
    ('/r | "${::zz:?}"', "the strict expansion '${::zz:?}' produced nothing"),
    ('/r | "${::z:?}"', "the strict expansion '${::z:?}' produced nothing"),
    ('/r | "${::zz:?no value here}"', "no value here"),
]

PIPED = [
    # path sources: one capsa per node, its content for a node that stays one
    ("/r | (/b/* @| count)", ["2"]),
    ("/r | (/b/* @| [1])", ["1"]),
    ("/r | (/b/*:: @| [2])", ["2"]),
    ("/r | (/c/*::)", ["3", "4", "5"]),
    ("/r[(/b/* @| count) = 2]::n", ["5"]),
    ("/r[(/b/* @| count) = 3]::n", []),
    ("/items/*[(/tags/* @| count) > 1]::name", ["pen"]),
    # a source that yields nothing seeds default
    ('/r | (/none::x | default("d"))', ["d"]),
    ("/r | (/none::x @| count)", ["0"]),
    ('/r | (/c/* | default("d"))', ["3", "4", "5"]),  # a node holding a value keeps it
    ('/r | (/c/*:: | default("d"))', ["3", "4", "5"]),
    # one list spreads before a stream stage, not before a per-capsa one
    ("/r | (@(10; 20; 30) @| [2])", ["20"]),
    ("/r | (@(10; 20; 30) @| count)", ["3"]),
    ("/r | (@(10; 20; 30) | count)", ["3"]),
    ("/r | (::c @| [3])", ["5"]),
    ("/r | (@() @| count)", ["0"]),
    # a per-capsa function's operand argument is read once, outside
    ("/items/*::price | (@(null; 7) @| [1] | default($_))", ["4", "9", "2"]),
    # the fields of a record are read per capsa
    ("/items/*::price | (@(1; 2) @| [2] | %(v = $_))", ['{"v": 2}'] * 3),
    # the seed: the capsa's topic
    ("/r | ::n | ( count )", ["1"]),
    ("/r | ::c | ( count )", ["3"]),
    ("/r | ( count )", ["1"]),
]

GROUPS = [
    # "$_" and the seed over a group's members
    ("/items/* @| group(p = ::price > 3) | ($_ @| count)", ["2", "1"]),
    ("/items/*::price @| group(p = $_ > 3) | ($_ @| [2])", ["9", ""]),
    ("/items/*::price @| group(p = $_ > 3) | ($_ @| count)", ["2", "1"]),
    ("/items/* @| group(p = ::price > 3) | ( count )", ["[1, 1]", "1"]),
    # relative paths of a group capsa start at its members
    ("/items/* @| group(p = ::price > 3) | (::name)", ['["pen", "ink"]', "pad"]),
    ("/items/* @| group(p = ::price > 3) | (/tags/* @| count)", ["3", "0"]),
    ("/items/* @| group(p = ::price > 3) | ($.p)", ["true", "false"]),
]

SUBQUERIES = [
    # A body ending on nodes gives their count, bare or piped.
    ("/r | .s(/c/*) | ($.s)", ["3"]),
    ("/r | .s(/c/*[2]) | ($.s)", ["1"]),
    ("/r | .s(/none/*) | ($.s)", ["0"]),
    ("/r | .s(/c/* @| count) | ($.s)", ["3"]),
    ("/r | .s(/none/* @| count) | ($.s)", ["0"]),
    ("/r | .s(/c/*) | ($.s:::@origin)",
     ['[{"id": 12, "command": 1}, {"id": 13, "command": 1}, {"id": 14, "command": 1}]']),
    ("/r | .s(/none::) | ($.s)", [""]),
    ("/r | .s(/c/*[2]::) | ($.s)", ["4"]),
    ("/r | .s(/c/*[2]::) | ($.s:::origin)", ["13"]),
    ("/r | .s(/c/*::) | ($.s)", ["[3, 4, 5]"]),
    ("/r | .s(/c/*::) | ($.s:::@origin)",
     ['[{"id": 12, "command": 1}, {"id": 13, "command": 1}, {"id": 14, "command": 1}]']),
]


@pytest.mark.parametrize("query,expected", CHOICE + ORIGINS + INTERP + PIPED + GROUPS + SUBQUERIES)
def test_lines(query, expected):
    assert _vesko.run(query, DOC, "json") == expected


@pytest.mark.parametrize("query,message", REFUSED)
def test_refused(query, message):
    with pytest.raises(ValueError) as err:
        _vesko.run(query, DOC, "json")
    assert message in str(err.value)


def test_node_query_counts_every_node_and_lists_eight():
    many = '{"a": [' + ", ".join(str(i) for i in range(12)) + "]}"
    assert _vesko.run("/a | .s(/* @| count) | ($.s)", many, "json") == ["12"]
    assert _vesko.run("/a | .s(/*) | ($.s)", many, "json") == ["12"]
    for body in ["/*", "/* @| count"]:
        origins = _vesko.run(f"/a | .s({body}) | ($.s:::@origin)", many, "json")
        assert origins[0].count('"id"') == 8
