"""Conditions in step brackets and the '@| count' stage, end to end over JSON."""

import json

import pytest

import _vesko

# Prices of every kind a condition meets: numbers, numeric texts (also with
# grouping), a text that is no number, Null, and a missing property.
SHOP = """{
  "items": [
    {"name": "pen", "price": 1.5, "tags": ["blue", "cheap"]},
    {"name": "ink", "price": "2"},
    {"name": "pad", "price": 30, "box": {"price": 5}},
    {"name": "cap", "price": null},
    {"name": "box"},
    {"name": "big", "price": "1,000"},
    {"name": "odd", "price": "n/a"},
    {"name": "yes", "price": true}
  ]
}"""

ALL = ["pen", "ink", "pad", "cap", "box", "big", "odd", "yes"]

COMPARISONS = [
    ("/items/*[::price > 3]::name", ["pad", "big"]),
    ("/items/*[::price >= 2]::name", ["ink", "pad", "big"]),
    ("/items/*[::price < 2]::name", ["pen"]),
    ("/items/*[::price <= 2]::name", ["pen", "ink"]),
    # A numeric text equals the number; a text that is no number, Null, a
    # missing property and a boolean are unequal to it, so "!=" holds.
    ("/items/*[::price = 2]::name", ["ink"]),
    ("/items/*[::price = '2.0']::name", ["ink"]),
    ("/items/*[::price = 1000]::name", ["big"]),
    ("/items/*[::price != 2]::name", [n for n in ALL if n != "ink"]),
    # Null (and a missing property, read as Null) equals only Null and is never ordered.
    ("/items/*[::price = null]::name", ["cap", "box"]),
    ("/items/*[::price != null]::name", ["pen", "ink", "pad", "big", "odd", "yes"]),
    ("/items/*[::price >= null]::name", []),
    # Texts that are no numbers compare bytewise; booleans are equal but unordered.
    ("/items/*[::price = 'n/a']::name", ["odd"]),
    ("/items/*[::price > 'm']::name", ["odd"]),
    ("/items/*[::price = true]::name", ["yes"]),
    ("/items/*[::price > false]::name", []),
    # Text against text is bytewise unless both read as numbers; a text
    # against a number that it does not read as is unordered.
    ("/items/*[::name > ::price]::name", ["ink", "big", "odd"]),
    # A literal on the left reads the same.
    ("/items/*[3 < ::price]::name", ["pad", "big"]),
]

TRUTH_AND_LOGIC = [
    # A property of Null, false, 0 or the empty text is false; a missing one too.
    ("/items/*[::price]::name", ["pen", "ink", "pad", "big", "odd", "yes"]),
    ("/items/*[!::price]::name", ["cap", "box"]),
    ("/items/*[::price > 1 && ::price < 10]::name", ["pen", "ink"]),
    ("/items/*[::price < 2 || ::price > 20]::name", ["pen", "pad", "big"]),
    ("/items/*[!(::price > 1)]::name", ["cap", "box", "odd", "yes"]),
    ("/items/*[!!(::price > 20)]::name", ["pad", "big"]),
    ("/items/*[::price > 1 && (::name = 'pad' || ::name = 'pen')]::name", ["pen", "pad"]),
    ("/items/*[(::price > 20) = true]::name", ["pad", "big"]),
]

PATH_OPERANDS = [
    # A path without projection: one true per node reached.
    ("/items/*[/box]::name", ["pad"]),
    ("/items/*[/tags/*]::name", ["pen"]),
    ("/items/*[!/price]::name", ["box"]),
    # Projected values of nodes below: existential over them.
    ("/items/*[/box::price = 5]::name", ["pad"]),
    ("/items/*[/tags/*:: = 'cheap']::name", ["pen"]),
    ("/items/*[/tags/*:: != 'blue']::name", ["pen"]),
    ("/items/*[//price:: > 3]::name", ["pad", "big"]),
    # A bare path in a comparison reads what its node holds.
    ("/items/*[/price > 0]::name", ["pen", "ink", "pad", "big"]),
    ("/items/*[/price > 5]::name", ["pad", "big"]),
    # Conditions inside a path operand's own steps.
    ("/items[/*[::price > 20]]", ["/items"]),
    ("/items[/*[::price > 5000]]", []),
    ("/*[/*::price = 30]", ["/items"]),
    # Lists: membership, and their "!=" holds when no element is equal.
    ("/items/*[::price = @(2; 30)]::name", ["ink", "pad"]),
    ("/items/*[::price != @(2; 30)]::name", [n for n in ALL if n not in ("ink", "pad")]),
    ("/items/*[::tags = @('blue'; 'cheap')]::name", ["pen"]),
    ("/items/*[::tags = 'cheap']::name", ["pen"]),
    ("/items/*[::tags != 'cheap']::name", [n for n in ALL if n != "pen"]),
    ("/items/*[::price < @(1; 2)]::name", ["pen"]),
]

# Positions select from the list as the conditions before them left it.
ORDER = [
    ("/items/*[::price > 1][2]::name", ["ink"]),
    ("/items/*[2][::price > 1]::name", ["ink"]),
    ("/items/*[3][::price > 100]::name", []),
    ("/items/*[::price > 1][3]::name", ["pad"]),
    ("/items/*[::price][-1]::name", ["yes"]),
    ("/items/*[2..4][::price]::name", ["ink", "pad"]),
    ("/items/*[::price][2..3][::price > 10]::name", ["pad"]),
    ("/items/*[::price > 1][::price < 10]::name", ["pen", "ink"]),
    ("//price[:: > 4]", ["/items/2/price", "/items/2/box/price", "/items/5/price"]),
    ("//?price[:: > 4]", ["/items/2/price", "/items/5/price"]),
    ("//price[:: > 4][2]", ["/items/2/box/price"]),
]

COUNTS = [
    ("/items/*[::price > 3] @| count", ["2"]),
    ("/items/* @| count", ["8"]),
    ("/items/*[::price > 5000] @| count", ["0"]),
    ("/nothing @| count", ["0"]),
    ("/items/*::price @| count", ["8"]),
    ("//price @| count", ["8"]),
    ("/items/* @| count @| count", ["1"]),
    # Per capsa: a list topic counts its items, anything else counts one.
    ("/items/*[::tags]::tags | count", ["2"]),
    ("/items/*[::price > 3] | count", ["1", "1"]),
]


@pytest.mark.parametrize("query,lines", COMPARISONS + TRUTH_AND_LOGIC + PATH_OPERANDS + ORDER + COUNTS)
def test_condition_lines(query, lines):
    assert _vesko.run(query, SHOP, "json") == lines


def test_array_members_are_named_by_position():
    assert _vesko.run("/*[/1::x = 2]/0::x", '[[{"x": 1}, {"x": 2}], [{"x": 3}]]', "json") == ["1"]


# Stages after a condition: timex reads each node's content, a record that
# is no text (a null each); their names as topics hold no time either.
AFTER_CONDITIONS = [
    ("/items/*[::price > 3] | timex", ["", ""]),
    ("/items/*[::price > 3]::name | timex", []),
    ("/items/*[::price > 3]::name @| timeline | $_:when", ["", ""]),
]


@pytest.mark.parametrize("query,lines", AFTER_CONDITIONS)
def test_time_stages_after_conditions(query, lines):
    assert _vesko.run(query, SHOP, "json") == lines


# Paths counted as their rows arrive: the count is the number of results the
# path lists, repeats merged, whatever the steps and the projection.
COUNTED_PATHS = [
    "//price",
    "//*",
    "/items/*/tags/*",
    "/items/*\\*",
    "/items/*/*\\*",
    "/items/*>*",
    "//*[::price]::name",
    "//*::",
    "/items/*/*::",
    "/items/*::nothing",
    "/items/*[(/tags/* @| count) > 1]::name",
    "/nothing::x",
]


@pytest.mark.parametrize("path", COUNTED_PATHS)
def test_a_count_is_the_number_of_results(path):
    listed = _vesko.run(path, SHOP, "json")
    assert _vesko.run(path + " @| count", SHOP, "json") == [str(len(listed))]
    # later stages see the one counted row
    assert _vesko.run(path + " @| count @| count", SHOP, "json") == ["1"]


@pytest.mark.parametrize("path", [p for p in COUNTED_PATHS if "::" in p.split("]")[-1]])
def test_a_count_stands_for_the_first_values_it_counted(path):
    # the count's origins are its values' own, in arrival order, at most eight
    per_row = [json.loads(line) for line in _vesko.run(path + " | ($_:::@origin)", SHOP, "json")]
    expected = []
    for origins in per_row:
        expected += [o for o in origins if o not in expected]
    counted = _vesko.run(path + " @| count | ($_:::@origin)", SHOP, "json")
    assert [json.loads(line) for line in counted] == [expected[:8]]
