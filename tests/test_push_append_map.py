"""Pushes with a body ('| .name(expr)', '| .name(query)'), the append
pipes ('+| x', '+|! x', '+| %(…)') with the shapes and refusals of their
library, and the map pipe ('$| stage'), end to end."""

import json

import pytest

import _vesko

ITEMS = json.dumps(
    {
        "items": [
            {"n": "a", "p": 3, "tags": ["x", "y"]},
            {"n": "b", "p": 1, "tags": []},
            {"n": "c", "p": 2, "tags": ["z"]},
        ]
    }
)

CASES = [
    # A node query gives its count; the body sees the registers before the push.
    ("/items/* | .k(::p) | .n(/tags/* @| count) | %.", ['{"k": 3, "n": 2}', '{"k": 1, "n": 0}', '{"k": 2, "n": 1}']),
    ("/items/* | .(/tags/* @| count) | %%.", ['{".1": 2}', '{".1": 0}', '{".1": 1}']),
    # A body ending on nodes gives their count, bare or piped; one ending on
    # a value stage gives what the nodes hold.
    ("/items/* | .n(/tags/*)", ["2", "0", "1"]),
    ("/items/* | .k(::p) | .n(/tags/*) | %.", ['{"k": 3, "n": 2}', '{"k": 1, "n": 0}', '{"k": 2, "n": 1}']),
    ("/items/* | .n(/tags/* @| first) | $.n", ["1", "0", "1"]),
    ("/items/* | .n(/tags/* | $_) | $.n", ['["x", "y"]', "", "z"]),
    ("/items/* | .n(/tags | $_) | $.n", ['["x", "y"]', "[]", '["z"]']),
    ("/items/* | .n(/tags/* | json) | $.n", ['["\\"x\\"", "\\"y\\""]', "", '"z"']),
    ("/items/* | .n(/zz | $_) | $.n", ["", "", ""]),
    # A value query gives Null, its value, or the list of its values.
    ("/items/* | .t(/tags/*::)", ['["x", "y"]', "", "z"]),
    ("/items/* | .t(/tags/*::) | $.t", ['["x", "y"]', "", "z"]),
    ("/items/* | .n(/tags/* @| count)", ["2", "0", "1"]),
    ("/items/* | .v(::p) | %.", ['{"v": 3}', '{"v": 1}', '{"v": 2}']),
    ("/items/* | .v(::missing) | %.", ['{"v": null}', '{"v": null}', '{"v": null}']),
    # Appends take their shape from the topic.
    ("/items/* | %(n = ::n) +| %(a = 1)", ['{"n": "a", "a": 1}', '{"n": "b", "a": 1}', '{"n": "c", "a": 1}']),
    ("/items/* | %(n = ::n) +|! %(n = 1)", ['{"n": 1}', '{"n": 1}', '{"n": 1}']),
    ("/items/* | %(n = ::n) +| %(m = ::p)", ['{"n": "a", "m": 3}', '{"n": "b", "m": 1}', '{"n": "c", "m": 2}']),
    ("/items/* | @(1; 2) +| %(a = 1)", ['[1, 2, {"a": 1}]'] * 3),
    ("/items/* | @(1; 2) +| ::p", ["[1, 2, 3]", "[1, 2, 1]", "[1, 2, 2]"]),
    # A list appended is spliced one level deep.
    ("/items/* | @(1; 2) +| @(@(3); 4)", ["[1, 2, [3], 4]"] * 3),
    # The map pipe: items of a list one by one, any other topic as one item.
    ("/items/* | ::p $| %(a = 1)", ['{"a": 1}'] * 3),
    ("/items/* $| %(a = 1)", ['{"a": 1}'] * 3),  # over the node's record as one item
    ("/items/* | .t(/tags/*::) $| %(t = 1)", ['[{"t": 1}, {"t": 1}]', "", '{"t": 1}']),
    ("/items/* | @(1; 2) $| @(9; 8)", ["[[9, 8], [9, 8]]"] * 3),
    ("/items/* | @() $| %(a = 1)", ["[]"] * 3),
]


@pytest.mark.parametrize("query, expected", CASES)
def test_stages(query, expected):
    assert _vesko.run(query, ITEMS, "json") == expected


REFUSALS = [
    ("/items/* | %(n = ::n) +| %(n = 1)", "'n' is already a field of the record; '+|' never overwrites ('+|!' does)"),
    ("/items/* | @(1; 2) +| %(1)", "a positional row appends to a table; a list takes named fields (%(name = value))"),
    ("/items/* | @(1; 2) +|! ::p", "'+|!' overwrites a record's fields; a list takes '+|'"),
    ("/items/* | %(n = ::n) +| 5", "a record appends fields; a number has no name to be one"),
    ("/items/* | ::p +| 5", "a number takes no append: the left side of '+|' is a list, a record or a table, which gives the shape"),
    ("/items/* | ::missing +| 5", "null takes no append: the left side of '+|' is a list, a record or a table, which gives the shape"),
]


@pytest.mark.parametrize("query, message", REFUSALS)
def test_append_refusals(query, message):
    with pytest.raises(ValueError) as e:
        _vesko.run(query, ITEMS, "json")
    assert str(e.value) == "refused: +|: " + message



TABLES = [
    # An array grows a row by position; a frame by name, a new name adding a
    # column with null in the older rows.
    ("/items/0 | (#(%(1; 2); %(3; 4))) +| %(5; 6)", "#(%(1; 2);\n  %(3; 4);\n  %(5; 6))"),
    ('/items/0 | (#(@("x"; "y"); %(1; 2))) +| %(y = 3; z = 4)', "#(@(x; y; z);\n  %(1; 2; null);\n  %(null; 3; 4))"),
    ('/items/0 | (#(@("x"; "y"); %(1; 2))) +| %(y = 3; 4)', "#(@(x; y);\n  %(1; 2);\n  %(4; 3))"),
]


@pytest.mark.parametrize("query, expected", TABLES)
def test_appends_to_tables(query, expected):
    assert _vesko.run(query, ITEMS, "json") == [expected]


TABLE_REFUSALS = [
    ("/items/0 | (#(%(1; 2))) +| %(1; 2; 3)", "row 2 has more values than the table has columns (2)"),
    ("/items/0 | (#(%(1; 2))) +|! %(1; 2)", "'+|!' overwrites a record's fields; a table takes '+|'"),
    ("/items/0 | (#(%(1; 2))) +| %(x = 1)", "row 2: 'x' names no column of an array (its columns are positions)"),
    ("/items/0 | (#(%(1; 2))) +| %(@(1); 2)", "row 2: a cell holds a list; a table is flat, its cell a scalar or null"),
]


@pytest.mark.parametrize("query, message", TABLE_REFUSALS)
def test_table_append_refusals(query, message):
    with pytest.raises(ValueError) as e:
        _vesko.run(query, ITEMS, "json")
    assert str(e.value) == "refused: +|: " + message
