"""The loose ends of the engine (issue 67), each through `run`: long operator
chains, the frontier cap, captures behind "!(...)", expression heads, the
default's context and the served capsa of a push body."""

import json

import pytest

import _vesko

TERMS = 100_000
K = '{"k":{"k":12}}'


def run(query, doc=K, kind="json"):
    return _vesko.run(query, doc, kind)


def chain(term, op, count):
    return op.join([term] * count)


# ---- 1. Long chains: evaluated term by term, never a stack overflow ---------

CHAINS = [
    # "&&" and "||" in a step's condition and in a filter stage
    ("/k[" + chain("::k = 12", " && ", TERMS) + "]", ["/k"]),
    ("/k[" + chain("::k = 13", " || ", TERMS) + " || ::k = 12]", ["/k"]),
    ("/k[" + chain("::k = 13", " || ", TERMS) + "]", []),
    ("/k | [" + chain("::k = 12", " && ", TERMS) + "]", ["/k"]),
    ("/k | [" + chain("::k = 12", " && ", TERMS - 1) + " && ::k = 13]", []),
    # the first term that decides stops the chain: "$.x" is never read past it
    ("/k[::k = 12 || " + chain("::k:a:b = 1", " || ", TERMS) + "]", ["/k"]),
    # a parenthesised chain, a choice, a sum and a chain of reads as values
    ("/k | .a((" + chain("::k = 12", " && ", TERMS) + ")) | $.a", ["true"]),
    ("/k | .a(" + chain("::zz", " ?? ", TERMS) + " ?? 12) | $.a", ["12"]),
    ("/k[(" + chain("::zz", " ?? ", TERMS) + " ?? 12) = 12]", ["/k"]),
    ("/k | .a(" + chain("::k", " - ", TERMS) + ") | $.a", [str(12 - 12 * (TERMS - 1))]),
    ("/k | .a($_" + ":a" * TERMS + ") | $.a", [""]),
    ("/k | .a(@(1; 2)" + "[1..2]" * TERMS + "[2]) | $.a", ["2"]),
    ("/k | .a($_" + ":::source" * TERMS + ") | $.a", [""]),
    # many stages and many branches
    ("/k" + " | [::k = 12]" * TERMS + " | ::k", ["12"]),
]


@pytest.mark.parametrize("query,expected", CHAINS, ids=range(len(CHAINS)))
def test_long_chains_run(query, expected):
    assert run(query) == expected


# ---- 2. The frontier cap counts the merged frontier of a round ---------------

def siblings(count):
    return json.dumps({"r": {f"k{i}": i for i in range(count)}})


def test_frontier_cap_counts_merged_walks():
    # Fifteen siblings: the walks before merging and the results summed over
    # the rounds pass the cap (1,000,000); no merged round comes near it.
    assert run("/r/k0(>>*|<<*)+ @| count", siblings(15)) == ["14"]
    assert run("/r/k0(>>*|<<*){1;2} @| count", siblings(15)) == ["14"]


# ---- 3. "!" before a parenthesised comparison is looked through --------------

CAPTURES = [
    ("/* | [!(::n == (/(x)/)) || ::k] | $1", '[{"n":"x","k":1}]', ["x"]),
    ("/* | [!(::n == (/(y)/)) || ::k] | $1", '[{"n":"x","k":1}]', [""]),
    ("/* | [(::n == (/(x)/))] | $1", '[{"n":"x","k":1}]', ["x"]),
    ("/* | [!!(::n == (/(x)(z)?/)) && ::k] | @($1; $2)", '[{"n":"x","k":1}]', ['["x", ""]']),
]


@pytest.mark.parametrize("query,doc,expected", CAPTURES)
def test_parenthesised_captures(query, doc, expected):
    assert run(query, doc) == expected


# ---- 6. Expression heads ------------------------------------------------------

HEADS = [
    ("= 1 + 2", ["3"]),
    # the list is one value: "sort" sorts it, "@| sort" would sort the stream
    ("= @(3, 1, 2) | sort", ["[1, 2, 3]"]),
    ('= "text"', ["text"]),
    ('= "text" | upper', ["TEXT"]),
    ("= 1 + 2 | ($_ * 2)", ["6"]),
    ("= @(1; 2)[2]", ["2"]),
    ("= /k/k:: + 1", ["13"]),
    ("= @(1; 2; 3) | count", ["3"]),
    # a macro whose body is an expression head: its text is the query
    ('macro &m: = "/k/k::" ; &m', ["12"]),
    ('macro &m($a): = $a ; /k[::k = &m(12)]', ["/k"]),
]


@pytest.mark.parametrize("query,expected", HEADS)
def test_expression_heads(query, expected):
    assert run(query) == expected


def test_expression_head_in_values():
    doc = _vesko.loads('{"a":1}', "json")
    assert doc.values("= 1 + 2") == [3]
    assert doc.values("= @(1; 2) | count") == [2]
    # the topic read at the root: a text loaded in place has no source
    assert doc.values("= $_:::source") == [None]


# ---- 8. "$ord" is not part of the default's context --------------------------

DEFAULTS = [
    ("/* | (/nothing::) | default($ord)", '[1, 2]', ["", ""]),
    ("/* | (/nothing::) | default($ord ?? 'none')", '[1, 2]', ["none", "none"]),
    ("/* | (/nothing::) | default(7)", '[1, 2]', ["7", "7"]),
]


@pytest.mark.parametrize("query,doc,expected", DEFAULTS)
def test_default_has_no_ordinal(query, doc, expected):
    assert run(query, doc) == expected


# ---- 7. The served capsa of a push body ----------------------------------------

SERVED = '{"a":{"n":5,"b":[{"n":1},{"n":10},{"n":3}]}}'

PUSH_BODIES = [
    # inside the body "_" is the capsa the body runs for: /a, whose n is 5
    ("/a | .c(/b/*[::n < _::n] @| count) | $.c", ["2"]),
    # a body ending on nodes gives their count, bare or piped; one ending on
    # a value stage what the nodes hold
    ("/a | .c(/b/*[::n < _::n]) | $.c", ["2"]),
    ("/a | .c(/b/*[::n < _::n] | $_) | $.c", ['[{"n": 1}, {"n": 3}]']),
    ("/a | .c(/b/* | [::n < _::n]) | $.c", ["2"]),
    ("/a | .c(/b/*[::n > _::n]::n) | $.c", ["10"]),
    ("/a | .c(/b/* | (_::n)) | $.c", ["[5, 5, 5]"]),
]


@pytest.mark.parametrize("query,expected", PUSH_BODIES)
def test_served_capsa_of_a_push_body(query, expected):
    assert run(query, SERVED) == expected


# Outside a body (or a join) nothing serves a capsa: '_' would read null.
@pytest.mark.parametrize("query", ["/a | (_::n)", "/a/b/*[::n < _::n]"])
def test_the_served_capsa_outside_a_body_is_refused(query):
    with pytest.raises(ValueError, match="^parse error: the served node '_'"):
        run(query, SERVED)


def test_served_capsa_issue_example():
    served = '{"a":{"n":5,"b":[{"n":1},{"n":10}]}}'
    assert run("/a | .c(/b/*[::n < _::n] @| count) | $.c", served) == ["1"]
    assert run("/a | .c(/b/*[::n < _::n]) | $.c", served) == ["1"]
    assert run("/a | .c(/b/*[::n < _::n] | $_) | $.c", served) == ['{"n": 1}']


# ---- 13. "$N" and "%+" in a step's condition ------------------------------------

ROWS = '{"items":[{"v":"abc","k":1},{"v":"zzz","k":2},{"v":"abx","k":3}]}'

STEP_CAPTURES = [
    # a step's condition has no captures (conditions see no capture scope): "$N"
    # reads Null and "%+" the empty record, not even the captures of the
    # capsa a navigation starts from
    ("/items/*[$1 = 'a']", []),
    ("/items/*[!$1]::k", ["1", "2", "3"]),
    ("/items/*[!%+]::k", ["1", "2", "3"]),
    ("/items/* | [::v == (/(a)/)] | /v[$1 = 'a']", []),
    ("/items/* | [::v == (/(a)/)] | /v[$1 = null] | $1", ["a", "a"]),
    ("/items <=> /items/*[$1 > 3]", []),
]


@pytest.mark.parametrize("query,expected", STEP_CAPTURES)
def test_captures_in_step_conditions(query, expected):
    assert run(query, ROWS) == expected


# ---- 14. Context-free operands of a condition, once per run -----------------------

CONSTANTS = [
    ("//*[::k = @(1; 3)]::k", ["1", "3"]),
    ("//*[::k = @(" + "; ".join(str(i) for i in range(3, 203)) + ")]::k", ["3"]),
    ("//*[::k = 1..2]::k", ["1", "2"]),
    ("//*[::k = 4 - 1]::k", ["3"]),
    ("//*[::k = - -2]::k", ["2"]),
    ("//*[::k * (2 * 3) = 6]::k", ["1"]),
    ("//*[::k = #(@(a); %(1); %(3))]::k", []),
    # the same operand in two stages keeps one value for the run
    ("//*[::k = @(1; 2)] | [::k = @(1; 2)] | ::k", ["1", "2"]),
    # a diagnostic of a context-free operand is the run's, as before
    ("//*[::k = 1 div 0]::k", []),
]


@pytest.mark.parametrize("query,expected", CONSTANTS)
def test_context_free_operands(query, expected):
    assert run(query, ROWS) == expected
