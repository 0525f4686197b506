"""Stages that give capsae values: expressions, spreads, ungrouping,
register pushes and recalls, and defaults, end to end over JSON."""

import pytest

import _vesko

STORE = """{
  "items": [
    {"name": "pen", "price": 1.5, "tags": ["a", "b"], "dim": {"w": 2, "h": 3}},
    {"name": "ink", "tags": []},
    {"name": "pad", "price": null, "tags": ["c"]}
  ],
  "k": {"x": 1, "y": 2}
}"""

# (query, expected lines); a null topic prints as an empty line.
EXPRESSIONS = [
    ("/items/*::name | timex", []),  # no time in the names: no capsa
    ("/items/*::name | timex(\"de\")", []),
    ("/items/* | ::price", ["1.5", "", ""]),  # absent and null both give Null
    ("/items/* | (/tags/*::)", ["a", "b", "", "c"]),  # two values spread, none is Null
    ("/items/* | (/name::)", ["pen", "ink", "pad"]),
    ("/k | (/*::)", ["1", "2"]),
    ("/items/* | (/nothing::)", ["", "", ""]),
    ("/items/* | (@(1; 2))", ["[1, 2]"] * 3),  # one list value is not spread
    ("/items/*::tags | (/nothing::)", ["", "", ""]),
    ("/nothing/* | ::price", []),
]

SPREADS = [
    ("/items/*::tags | ...", ["a", "b", "c"]),
    ("/items/*::tags | ...?", ["a", "b", "", "c"]),
    ("/items/*::price | ...", ["1.5"]),  # a number spreads to itself; null to nothing
    ("/items/*::price | ...?", ["1.5", "", ""]),
    ("/items/* | ...", []),  # node capsae have nothing to spread
    ("/items/* | ...?", ["", "", ""]),
    ("/items/*[1] | ::name | .a | %. | ...", ['{"a": "pen"}']),  # a record spreads to itself
    ("/items/*::tags | ... | ...", ["a", "b", "c"]),
]

DEFAULTS = [
    ("/items/* | ::price | default(0)", ["1.5", "0", "0"]),
    ("/items/* | ::price | default()", ["1.5", "", ""]),
    ("/items/* | ::price | default(/name::)", ["1.5", "ink", "pad"]),
    ("/items/* | ::price | default(/nothing::)", ["1.5", "", ""]),
    # a node keeps its content
    ("/items/* | default('x')", ['{"name": "pen", "price": 1.5, "tags": ["a", "b"], "dim": {"w": 2, "h": 3}}',
                                 '{"name": "ink", "tags": []}', '{"name": "pad", "price": null, "tags": ["c"]}']),
    ("/items/*::tags | ...? | default('none')", ["a", "b", "none", "c"]),
]

REGISTERS = [
    ("/items/* | ::name | . | @.", ['["pen"]', '["ink"]', '["pad"]']),
    ("/items/* | ::name | .a | ::price | .b | %.", ['{"a": "pen", "b": 1.5}', '{"a": "ink", "b": null}', '{"a": "pad", "b": null}']),
    ("/items/* | ::name | .a | ::price | .a | %.", ['{"a": 1.5}', '{"a": null}', '{"a": null}']),
    ("/items/* | ::name | . | ::price | .p | %%.", ['{".1": "pen", "p": 1.5}', '{".1": "ink", "p": null}', '{".1": "pad", "p": null}']),
    ("/items/* | @.", ["[]", "[]", "[]"]),
    ("/items/* | .here | @.", ["[]", "[]", "[]"]),  # a node capsa is marked, not filed
    ("/items/* | ::name | .a | %. | .% | @.", ['["pen", "pen"]', '["ink", "ink"]', '["pad", "pad"]']),
    ("/items/*::tags | .t | ... | @.", ['[["a", "b"]]', '[["a", "b"]]', '[["c"]]']),
    ("/items/* | ::name | .n @| ungroup | %.", ['{"n": "pen"}', '{"n": "ink"}', '{"n": "pad"}']),
]

REFUSED = [
    ("/items/* | ::name | .%", "the fields push '| .%' takes a record topic, not text; "
                               "a plain '| .' files any topic as one regula"),
    ("/items/*::price | .%", "not a number;"),
    ("/items/*::tags | .%", "not a list;"),
    ("/items/* | .%", "not a node with no topic;"),
    ("/items/*::name | timex(\"nl\")", "timex: no time-expression lists for locale nl (carried: en, zh, es, ar, pt, ru, ja, de, fr, tr, it)"),
    ("/items/*::name | timex(\"por\")", "timex: no time-expression lists for locale por (carried: en, zh, es, ar, pt, ru, ja, de, fr, tr, it)"),
    ("/items/*::name | csv", "csv: on the plain pipe 'csv' renders a table value, not text; "
                             "over a stream of records write '@| csv'"),
    ("/items/*::price | table", "table: on the plain pipe 'table' renders a table value, not a number; "
                                "over a stream of records write '@| table'"),
]


def lines(query):
    return _vesko.run(query, STORE, "json")


@pytest.mark.parametrize("query,expected", EXPRESSIONS)
def test_expression_stage(query, expected):
    assert lines(query) == expected


@pytest.mark.parametrize("query,expected", SPREADS)
def test_spread_stage(query, expected):
    assert lines(query) == expected


@pytest.mark.parametrize("query,expected", DEFAULTS)
def test_default_stage(query, expected):
    assert lines(query) == expected


@pytest.mark.parametrize("query,expected", REGISTERS)
def test_register_stages(query, expected):
    assert lines(query) == expected


@pytest.mark.parametrize("query,message", REFUSED)
def test_refusals_name_their_cause(query, message):
    with pytest.raises(ValueError) as info:
        lines(query)
    assert message in str(info.value)


def test_ungroup_without_groups_changes_nothing():
    assert lines("/items/* @| ungroup") == lines("/items/*")
    assert lines("/items/*::tags | ... @| ungroup") == ["a", "b", "c"]


def test_values_reach_the_document_methods():
    doc = _vesko.loads(STORE, "json")
    assert doc.values("/items/*::tags | ...") == ["a", "b", "c"]
    assert doc.values("/items/* | ::price | default(0)") == [1.5, 0, 0]
