"""The filter stage '| [cond]' and the captures it files, end to end over JSON."""

import json

import pytest

import _vesko

ROWS = json.dumps(
    {
        "items": [
            {"v": "abc", "k": 1, "w": "x9"},
            {"v": "zzz", "k": 2, "w": "y7"},
            {"v": "abx", "k": 3},
            {"v": None, "k": 4},
            {"v": "für", "k": 5, "w": "ž1"},
        ]
    }
)

FILTERS = [
    ("/items/* | [::k > 2] | ::k", ["3", "4", "5"]),
    ("/items/* | [::k > 9] | ::k", []),
    # '| [c1][c2]' is one conjunction; kept capsae stay in input order.
    ("/items/* | [::k > 1][::k < 4] | ::k", ["2", "3"]),
    ("/items/* | [::v == 'ab'*] | ::k", ["1", "3"]),
    ("/items/* | [::v *= 'z' || ::k = 1] | ::k", ["1", "2"]),
]

CAPTURES = [
    # A text topic is written bare, Null as an empty line.
    # A group that took no part gives the empty text; a number past the end, Null.
    ("/items/* | [::v == (/a(b)(x)?/)] | @($1; $2; $3)", ['["b", "", null]', '["b", "x", null]']),
    ("/items/* | [::v == (/(?<first>a)(?<rest>.*)/)] | %+", ['{"first": "a", "rest": "bc"}', '{"first": "a", "rest": "bx"}']),
    # Both sides of "||" are searched; the last match in written order wins.
    ("/items/*[::k = 1] | [::v == (/(a)/) || ::w == (/(x)/)] | $1", ['x']),
    ("/items/*[::k = 1] | [::v == (/(a)/) || ::w == (/(q)/)] | $1", ['a']),
    ("/items/*[::k = 1] | [::v == (/(a)/) && ::w == (/(9)/)] | $1", ['9']),
    # The condition held through the other side; the captures are still filed.
    ("/items/*[::k = 1] | [::k = 1 || ::v == (/(b)/)] | $1", ['b']),
    # "!" passes through; a bare operand gives none.
    ("/items/*[::k = 1] | [!!::v == (/(c)/)] | $1", ['c']),
    ("/items/*[::k = 2] | [!::v == (/(a)/) && ::k = 2 || ::v == (/(z)/)] | $1", ['z']),
    # The parentheses of a sub-condition are looked through as "!" is:
    # the captures are filed whatever decided the condition.
    ("/items/*[::k = 2] | [!(::v == (/(a)/))] | $1", [""]),
    ("/items/*[::k = 1] | [!(::v == (/(a)/)) || ::k = 1] | $1", ["a"]),
    ("/items/*[::k = 1] | [!(!(::v == (/(b)/))) && ::k = 1] | $1", ["b"]),
    ("/items/*[::k = 1] | [(::v == (/(a)/))] | $1", ["a"]),
    ("/items/*[::k = 1] | [(::k = 1 || (::v == (/(c)/)))] | $1", ["c"]),
    # A group-less expression or a glob keeps the earlier captures; "$1" in
    # the condition reads them.
    ("/items/*[::k = 1] | [::v == (/(b)/)] | [::v == (/c/)] | $1", ['b']),
    ("/items/*[::k = 1] | [::v == (/(b)/)] | [::v == 'a'*] | $1", ['b']),
    ("/items/*[::k = 1] | [::v == (/(b)/)] | [$1 = 'b'] | [::v == (/(c)/)] | $1", ['c']),
    # A Null left value is searched as the empty text.
    ("/items/*[::k = 4] | [::v == (/^(x?)$/) || ::k = 4] | @($1)", ['[""]']),
    # Group texts are exact outside ASCII.
    ("/items/* | [::w == (/^(\\p{L})(\\d)$/)] | @($1; $2)", ['["x", "9"]', '["y", "7"]', '["ž", "1"]']),
    ("/items/*[::k = 5] | [::v == (/f(ü)r/)] | $1", ['ü']),
    # Without a filter there are no captures.
    ("/items/*[::k = 1] | @($1) | %+", ["{}"]),
]


@pytest.mark.parametrize("query,lines", FILTERS + CAPTURES)
def test_filter_lines(query, lines):
    assert _vesko.run(query, ROWS, "json") == lines


def test_a_capture_in_a_path_condition_reads_null():
    # A step's condition has no captures (conditions see no capture scope), not even
    # those of the capsa a navigation starts from.
    assert _vesko.run("/items/*[$1 = 'a']", ROWS, "json") == []
    assert _vesko.run("/items/*[!$1]::k", ROWS, "json") == ["1", "2", "3", "4", "5"]
    assert _vesko.run("/items/* | [::v == (/(a)/)] | /v[$1 = 'a']", ROWS, "json") == []
    assert _vesko.run("/items/* | [::v == (/(a)/)] | /v[$1 = null] | $1", ROWS, "json") == ["a", "a"]


# "(N)" is capture N written short. Where no "==" pattern of the query captures, it is refused with both readings
# in every place an operand stands; with a pattern before it, it reads the capture; a spaced "( N )" is the number.
PRICES = '{"items": [{"name": "pen", "price": 2}, {"name": "lamp", "price": 9}]}'


@pytest.mark.parametrize("query", [
    "= (8)",
    "= 10 - (2)",
    "/items/*[::price > (4)]::name",
    "/items/* | %(a = ::price * (2))",
    "/items/* | round(::price; (1))",
    '/items/* | "${(3)}"',
    "/items/* | [::price = (9)]",
    "= ((8)) + 1",
    # A pattern that captures fewer groups than asked for, as none.
    "/items/*[::name == (/^p/)] | ::price + (1)",
    "/items/*::name | [$_ == (/^(l)/)] | (2)",
    "/items/* | [::name == (/^(p)/)] | %(c = (3))",
    "= (0)",
])
def test_a_glued_number_in_parentheses_without_a_pattern_is_refused_naming_both_readings(query):
    with pytest.raises(ValueError) as refused:
        _vesko.loads(PRICES, "json").values(query)
    message = str(refused.value)
    assert "retired" not in message and "$*" not in message, message
    assert "for the number" in message, message


@pytest.mark.parametrize("query,values", [
    ("= ( 8 )", [8]),
    ("= 10 - ( 2 )", [8]),
    ("/items/*[::price > ( 4 )]::name", ["lamp"]),
    ("/items/* | %(a = ::price * ( 2 ))", [{"a": 4}, {"a": 18}]),
    ("/items/*::name | [$_ == (/^(l)(a)/)] | (2)", ["a"]),
    ("/items/* | [::name == (/^(p)/)] | %(c = (1); n = ::price * ( 2 ))", [{"c": "p", "n": 4}]),
])
def test_a_spaced_number_is_a_number_and_a_glued_one_after_a_pattern_is_its_capture(query, values):
    assert _vesko.loads(PRICES, "json").values(query) == values
