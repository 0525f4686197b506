"""Operands that read the capsa and its setting rather than the document:
registers, the topic, fields, value metadata, the registers of the stage's
other capsae, the ordinal, the served capsa, edges, the stage's input and
now(), in each scope they run in: step conditions, expression stages,
defaults and function arguments."""

import pytest

import _vesko

REGS = '{"r": {"x": 1, "y": 2, "z": 3}}'
FILED = "/r | ::x | .a | ::y | . | ::z | .a"

NESTED = """{"a": [
  {"n": 2, "b": [{"n": 1}, {"n": 2}, {"n": 3}]},
  {"n": 3, "b": [{"n": 1}, {"n": 5}]}
]}"""

SHOP = """{"items": [
  {"name": "pen", "price": 4},
  {"name": "ink", "price": 9},
  {"name": "pad"}
], "tags": {"t": ["a", "b"]}}"""

# (query, JSON, expected lines); a null value prints as an empty line.
REGISTERS = [
    (FILED + " | ($.)", REGS, ["3"]),
    (FILED + " | ($.2)", REGS, ["2"]),
    (FILED + " | ($.0)", REGS, ["1"]),
    (FILED + " | ($.1)", REGS, ["1"]),
    (FILED + " | ($.a)", REGS, ["3"]),
    (FILED + " | ($.9)", REGS, [""]),
    (FILED + " | ($.b)", REGS, [""]),
    (FILED + " | (@.)", REGS, ["[1, 2, 3]"]),
    (FILED + " | %.", REGS, ['{"a": 3}']),
    (FILED + " | %%.", REGS, ['{"a": 3, ".2": 2}']),
    ("/r | ($.)", REGS, [""]),
    ("/r | (@.)", REGS, ["[]"]),
    # a register read in a step's condition is the row's register
    ("/items/* | ::price | .p | /name[$.p > 5]", SHOP, ["/items/1/name"]),
    # a default and a function argument read the capsa's registers too
    ("/items/* | ::price | .p | ::name | (/nothing::) | default($.p)", SHOP, ["4", "9", ""]),
]

TOPICS = [
    ("/items/*::price | ($_)", SHOP, ["4", "9", ""]),
    # a node capsa's topic is the node: it passes on as itself, and its
    # content is what a value reads
    ("/items/* | ($_)", SHOP, ["/items/0", "/items/1", "/items/2"]),
    ("/items/* | %(t = $_)", SHOP, ['{"t": {"name": "pen", "price": 4}}', '{"t": {"name": "ink", "price": 9}}',
                                  '{"t": {"name": "pad"}}']),
    ("/items/*/price | ($_ * 2)", SHOP, ["8", "18"]),
    ("/items/*[$_ = 4]", SHOP, []),  # no topic in a step's condition
    # the topic a path operand pushes is what "$_" reads inside its steps
    ("/a/* | ::n | @(/b/*[::n < $_]::n)", NESTED, ["[1]", "[1]"]),
    ("/a/* | ::n | @(/b/*[::n >= $_]::n)", NESTED, ["[2, 3]", "[5]"]),
    ("/a/*::n | default($_)", NESTED, ["2", "3"]),
]

FIELDS = [
    ("/items/* | ::name | .name | %. | ($_:name)", SHOP, ["pen", "ink", "pad"]),
    ("/items/* | ::name | .name | %. | ($_:other)", SHOP, ["", "", ""]),
    # over lists, field by field, element by element
    ("/items/* | ::name | .name | %. | . | @. | ($_:name)", SHOP, ['[null, "pen"]', '[null, "ink"]', '[null, "pad"]']),
    # a register is read in place: a list it holds gives no field
    ("/items/* | ::name | .name | %. | . | @. | .l | ($.l:name)", SHOP, ["", "", ""]),
    ("/items/* | ::name | .name | %. | .m | ($.m:name)", SHOP, ["pen", "ink", "pad"]),
    ("/items/* | ::name | .name | %. | .m | ($.m:other)", SHOP, ["", "", ""]),
    ("/items/* | ::name | .n | (@.:n)", SHOP, ["", "", ""]),
    ("/items/*::price | ($_:name)", SHOP, ["", "", ""]),
]

METADATA = [
    # the items are nodes 2, 5 and 8 of the document, read before the pipeline
    ("/items/*::price | ($_:::origin)", SHOP, ["2", "5", "8"]),
    ("/items/*::price | ($_:::%origin)", SHOP, ['{"id": 2, "command": 0}', '{"id": 5, "command": 0}', '{"id": 8, "command": 0}']),
    ("/items/*::price | ($_:::@origin)", SHOP, ['[{"id": 2, "command": 0}]', '[{"id": 5, "command": 0}]', '[{"id": 8, "command": 0}]']),
    # a register keeps the nodes behind its value after the capsa moved on
    ("/items/*::price | .p | ::name | ($.p:::origin)", SHOP, ["2", "5", "8"]),
    # read in a stage, the node carries the stage's part number
    ("/items/* | ::price | .p | ($.p:::@origin)", SHOP, ['[{"id": 2, "command": 1}]', '[{"id": 5, "command": 1}]', '[{"id": 8, "command": 1}]']),
    # nothing read: no origin
    ('/items/* | ("x") | ($_:::@origin)', SHOP, ["[]", "[]", "[]"]),
    ('/items/* | ("x") | ($_:::origin)', SHOP, ["", "", ""]),
    ('/items/* | ("x") | ($_:::%origin)', SHOP, ["", "", ""]),
    ("/items/*::price | ($_:::shape)", SHOP, ["", "", ""]),  # not a table
]

PEERS = [
    # the registers of the stage's capsae standing on the nodes of x
    ("/items/* | ::price | .p | (^/items/*[::price > 5]:.p)", SHOP, ["9", "9", "9"]),
    ("/items/* | ::price | .p | (^/items/*[::price > 5]:@.)", SHOP, ["[9]", "[9]", "[9]"]),
    ("/items/* | ::price | .p | (^/items/*:.p)", SHOP, ["4", "9", "", "4", "9", "", "4", "9", ""]),
    ("/items/* | ::price | .p | (^/nothing:.p)", SHOP, ["", "", ""]),
    ("/items/* | ::price | .p | ::name | . | (^/items/*[::price > 5]:.2)", SHOP, ["ink"] * 3),
    ("/items/* | ::price | .p | ::name | . | (^/items/*[::price > 5]:.)", SHOP, ["ink"] * 3),
    ("/items/* | ::price | .p | ::name | . | (^/items/*[::price > 5]:%.)", SHOP, ['{"p": 9}'] * 3),
    # the peer's register keeps its origin: the item read in stage 1
    ("/items/* | ::price | .p | ::name | (^/items/*[::price > 5]:.p:::@origin)", SHOP,
     ['[{"id": 5, "command": 1}]'] * 3),
    # no stage context in a step's condition
    ("/items/* | ::price | .p | /name[^/items/*:.p = 4]", SHOP, []),
]

SCOPES = [
    ("/items/*::price | ($ord)", SHOP, ["1", "2", "3"]),
    # the ordinal is not part of the default's context (DECISIONS): Null
    ("/tags/t/* | ::  | (/nothing::) | default($ord)", SHOP, ["", ""]),
    ("/items/*[$ord = 1]", SHOP, []),  # no ordinal in a step's condition
    ("/items/* | .n(^/items/*[::name = _::name] @| count) | $.n", SHOP, ["1", "1", "1"]),  # a body serves its capsa
]

EDGES = [
    ("/items/*[$- = '[child]']::name", SHOP, ["pen", "ink", "pad"]),
    ("/items/*[$-:: = '[child]']::name", SHOP, ["pen", "ink", "pad"]),
    ("/items/*[$-::w = 1]", SHOP, []),  # JSON links carry no properties
    ("/items/* | ($-)", SHOP, ["", "", ""]),  # no hop under test in a stage
    ("/items/* | (@-)", SHOP, ['["[child]"]'] * 3),
    ("/items/* | (@-::w)", SHOP, ["[null]"] * 3),
    ("/items/*[@- = '[child]']", SHOP, []),  # an empty list inside a condition
    # read stages after the rows were made: they keep the edge till then
    ("/items/* @| last | (@-)", SHOP, ['["[child]"]']),
    ("/items/* @| reverse | ::name | (@-)", SHOP, ['["[child]"]'] * 3),
]

CONTEXT = [
    ("/items/*::price | (@*)", SHOP, ["[4, 9, null]"] * 3),
    # no topics: the nodes' contents, never their names
    ("/items/*/name | (@*)", SHOP, ['["pen", "ink", "pad"]'] * 3),
    ("/items/*::name | (@*::price)", SHOP, ["[4, 9, null]"] * 3),  # a projection ignores topics
    ("/items/*::price | default(@*)", SHOP, ["4", "9", "[4, 9, null]"]),
    ("/items/*[@* = 1]", SHOP, []),  # no stage context in a step's condition
    ("/nothing/* | (@*)", SHOP, []),
]


@pytest.mark.parametrize(
    "query,data,expected", REGISTERS + TOPICS + FIELDS + METADATA + PEERS + SCOPES + EDGES + CONTEXT
)
def test_context_operands(query, data, expected):
    assert _vesko.run(query, data, "json") == expected


@pytest.mark.parametrize("query", ["/items/* | (_::name)", "/items/*[_::name = 'pen']", "/items/* | ((0))::name"])
def test_the_served_node_where_nothing_serves_one_is_refused(query):
    # It would read null for every capsa without a word.
    with pytest.raises(ValueError, match=r"^parse error: the served node '_' \(also written '\$\$0' or '\(\(0\)\)'\)"):
        _vesko.run(query, SHOP, "json")


def test_now_is_one_instant_per_call_at_offset_zero():
    lines = _vesko.run("/items/* | (now())", SHOP, "json")
    assert len(lines) == 3 and len(set(lines)) == 1
    assert lines[0].endswith("Z")
    assert _vesko.run("/items/*[now() = now()]::name", SHOP, "json") == ["pen", "ink", "pad"]
    # a later call reads its own instant
    assert _vesko.run("/items/*[1] | (now())", SHOP, "json")[0] >= lines[0]


def test_function_arguments_see_the_capsa():
    rows = '[{"s": "iso9", "t": "Щука"}, {"s": "gost", "t": "Щука"}]'
    assert _vesko.run("/* | ::s | .s | ::t | translit($.s)", rows, "json") == ["Ŝuka", "Shhuka"]


def test_captures_in_a_step_condition_are_empty():
    # A step's condition has no captures (conditions see no capture scope): "%+" is
    # the empty record, which is not truthy.
    assert _vesko.run("/items/*[%+]", SHOP, "json") == []


# Built-in documents carry no link properties: each edge's property is null.
@pytest.mark.parametrize(
    "query,data,fmt,expected",
    [
        ("/r/* | (@-::w)", "<r><a/><b/></r>", "xml", ["[null]", "[null]"]),
        ("/r/*[$- = '[child]']", "<r><a/><b/></r>", "xml", ["/r/a", "/r/b"]),
        ("/r/*[$-::w]", "<r><a/><b/></r>", "xml", []),
        ("/* | (@-::w)", "x,y\n1,2\n", "csv", ["[null]"]),
        ("/*[$-::w]", "x,y\n1,2\n", "csv", []),
        ("//p | (@-::w)", "<html><body><p>a</p></body></html>", "html", ["[null]"]),
    ],
)
def test_edges_on_other_documents(query, data, fmt, expected):
    assert _vesko.run(query, data, fmt) == expected
