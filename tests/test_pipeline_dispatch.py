"""Pipeline stages end to end: positional selection, navigation from every
capsa, loop bounds, and named commands that fail by name until they run."""

import pytest

import _vesko

STORE = """{
  "items": [
    {"name": "pen", "price": 1.5, "box": {"price": 30}},
    {"name": "ink", "price": 2},
    {"name": "pad", "price": 3},
    {"name": "cap", "price": 4},
    {"name": "lid", "price": 5}
  ],
  "price": 9
}"""

ITEMS = ["/items/%d" % i for i in range(5)]

# (query, expected lines)
SELECTIONS = [
    ("/items/* @| [2]", ["/items/1"]),
    ("/items/* @| [-1]", ["/items/4"]),
    ("/items/* @| [-5]", ["/items/0"]),
    ("/items/* @| [0]", []),
    ("/items/* @| [6]", []),
    ("/items/* @| [-6]", []),
    ("/items/* @| [2..3]", ["/items/1", "/items/2"]),
    ("/items/* @| [-2..]", ["/items/3", "/items/4"]),
    ("/items/* @| [..0]", []),
    ("/items/* @| [4..2]", []),
    ("/items/* @| [..-2]", ITEMS[:4]),
    ("/items/* @| [-9..2]", ITEMS[:2]),
    ("/items/* @| [-9223372036854775808]", []),
    ("/items/* @| [9223372036854775807]", []),
    ("/items/* @| [..9223372036854775807]", ITEMS),
    ("/items/* @| [-9223372036854775808..]", ITEMS),
    ("/items/* @| [9223372036854775807..]", []),
    ("/items/*::price @| [2]", ["2"]),
    ("/items/*::price @| [-2..]", ["4", "5"]),
    ("/items/*::price @| [2..3] @| [-1]", ["3"]),
    ("/nothing/* @| [1]", []),
]

NAVIGATION = [
    ("/items/* | /price::", ["1.5", "2", "3", "4", "5"]),
    ("/items/* | /price", ["/items/%d/price" % i for i in range(5)]),
    ("/items/* | /box/price::", ["30"]),
    ("/items/* | /nothing", []),
    ("/items/* | //price::", ["1.5", "30", "2", "3", "4", "5"]),
    ("/items/* @| [2..3] | /name::", ["ink", "pad"]),
    ("/items/* | /box @| [1] | /price::", ["30"]),
    ("/items/*/box | /price:: | count", ["1"]),
]

# The time stages over node capsae: timex reads a node's content, a record
# here, which is no text (one null each, as for the record as a value);
# timeline reads their names, and numbers as years.
TIME_STAGES = [
    ("/items/* | timex", [""] * 5),
    # the nodes' contents are records: their fields stay, when and from join them
    ("/items/* @| timeline | $_:name", ["pen", "ink", "pad", "cap", "lid"]),
    ("/items/*::price @| timeline | $_:when", ["", "0002", "0003", "0004", "0005"]),
    ("/items/*::price @| timeline | $_:from", ["", "", "", "", ""]),
]

# A name no command has is a mistake, shown where it stands; a known command
# in the wrong place says where it belongs. (query, the whole message)
MISTAKES = [
    ("/items/* | frobnicate", "parse error: unknown pipeline command 'frobnicate' (at character 12)"),
    ("/items/* | frobnicate(1; 2)", "parse error: unknown pipeline command 'frobnicate' (at character 12)"),
    ("/items/*::name | upper | Lower", "parse error: unknown pipeline command 'Lower' (at character 26)"),
    ("/items/* @| frobnicate", "parse error: unknown aggregate command 'frobnicate' (at character 13)"),
    # An aggregate of the whole stream reads what the stream gives: an argument would be read nowhere.
    ("/items/* @| sum(::price)", "parse error: 'sum' after '@|' takes no argument: it reads the values the stream "
     "gives, so project them first: '::price @| sum' (at character 24)"),
    ("/items/* @| mean(::price * 2)", "parse error: 'mean' after '@|' takes no argument: it reads the values the "
     "stream gives, so project them first: '::price * 2 @| mean' (at character 29)"),
    ("/items/* @| median(:p)", "parse error: 'median' after '@|' takes no argument: it reads the values the stream "
     "gives, so project them first: ':p @| median' (at character 22)"),
    # A value written where a command stands: the expression that gives it.
    *[(f"/items/* | {bare}", f"parse error: unknown pipeline command '{bare}': a stage after '|' is a command; a "
       f"stage that gives a value is an expression, written with a space inside its parentheses for a number: "
       f"'| ( {value} )' (at character 12)")
      for bare, value in [("7", "7"), ("-7", "-7"), ("1_000", "1000"), ("1,5", "1.5"), ("true", "true"),
                          ("null", "null")]],
    ("/items/* @| 7", "parse error: unknown aggregate command '7': a stage after '@|' is a command over the whole "
     "stream; a stage that gives a value is an expression: '| ( 7 )' (at character 13)"),
    # A register is '$.name': a bare name after '$' says so.
    ("/items/* | $x", "parse error: expected '.name' (a register), a capture number ('$1'), '_', '-', 'ord' or '$N' "
     "(a joined node) after '$' in an operand: a register is written '$.x' (at character 13)"),
    # A pipe inside a field or an operand takes its own parentheses.
    ("/items/* @| group(m = ::name | upper)", "parse error: expected ')' to close the command's operands: a pipe "
     "inside a field or an operand takes its own parentheses ('d = (::date | isodate)'), or call the function on the "
     "value ('isodate(::date)') (at character 30)"),
    ("/items/* | %(d = ::name | upper)", "parse error: expected ')' to close the record: a pipe inside a field or an "
     "operand takes its own parentheses ('d = (::date | isodate)'), or call the function on the value "
     "('isodate(::date)') (at character 25)"),
    # An operator glued into a name after '::' is refused with the spaced form; a name that holds one is quoted.
    ("/items/*[::price+1 > 3]", "parse error: '+' is an operator and takes a space on both sides: write "
     "'::price + 1', or quote a name that holds it ('::\"price+1\"') (at character 12)"),
    ("/items/* | %(x = ::price*2)", "parse error: '*' is an operator and takes a space on both sides: write "
     "'::price * 2', or quote a name that holds it ('::\"price*2\"') (at character 20)"),
    # A number glued to an operator is arithmetic without its spaces, not a text.
    ("= 10-2", "parse error: '-' is an operator and takes a space on both sides: write '10 - 2', or quote a text "
     "that holds it ('\"10-2\"') (at character 3)"),
    ("/items/*[::price > 2*3]", "parse error: '*' is an operator and takes a space on both sides: write '2 * 3', or "
     "quote a text that holds it ('\"2*3\"') (at character 20)"),
    # The served node stands only where something serves one.
    *[(q, "parse error: the served node '_' (also written '$$0' or '((0))') is the driver of a join, read in the "
       "joined expression's condition ('A <=> B[::x = _::x]'), or the capsa a body runs for "
       f"('.n(/b/*[::x = _::x])'); this query has neither; for the number 0 in parentheses write '( 0 )' or 0 "
       f"(at character {at})")
      for q, at in [("= ((0))", 3), ("/items/* | $$0", 14), ("/items/*[::price > ((0))]", 25),
                    ("/items/* | %(n = _::name)", 25)]],
    # A lone '-' ending the operands is the void option written bare.
    ("/items/* | upper(::name; -)", "parse error: a lone '-' in the option segment of 'upper' is the void option "
     "and is written '-='; a numeric flag follows it ('-= -9') (at character 27)"),
    ("/items/* | round(::price; -)", "parse error: a lone '-' in the option segment of 'round' is the void option "
     "and is written '-='; a numeric flag follows it ('-= -9') (at character 28)"),
    ("/items/* | window(2)", "not yet supported: pipeline command 'window' ('window' uses '@|')"),
    ("/items/*::name | csv", "refused: csv: on the plain pipe 'csv' renders a table value, not text; "
                             "over a stream of records write '@| csv'"),
]


@pytest.mark.parametrize("query,message", MISTAKES)
def test_mistakes_are_named(query, message):
    with pytest.raises(ValueError) as info:
        _vesko.run(query, STORE, "json")
    assert str(info.value) == message


@pytest.mark.parametrize("query,lines", SELECTIONS)
def test_positional_selection(query, lines):
    assert _vesko.run(query, STORE, "json") == lines


@pytest.mark.parametrize("query,lines", NAVIGATION)
def test_navigation_stage(query, lines):
    assert _vesko.run(query, STORE, "json") == lines


def test_a_looped_push_files_once_per_run():
    assert _vesko.run("/items/* | .a(::price){3} | @.", STORE, "json")[:2] == ["[1.5, 1.5, 1.5]", "[2, 2, 2]"]


@pytest.mark.parametrize("query,lines", TIME_STAGES)
def test_time_stages_over_nodes(query, lines):
    assert _vesko.run(query, STORE, "json") == lines


ENCODING = "refused: the encoding command stands last: '… @| csv @| encoding(windows-1251)'; the tool that prints the output applies it"

# The output encoding is the printing tool's: the engine refuses it as a stage
# wherever it stands, and whatever the context holds.
ENCODING_STAGES = [
    ("/*:: @| csv @| encoding(utf-8)", "[1]"),
    ("/items/* @| encoding(windows-1251)", STORE),
    ("/items/*::price @| encoding(koi8-r) @| count", STORE),
    ("/nothing @| encoding(utf-8)", STORE),
    ("/items/* | .p(::price) @| encoding(utf-8)", STORE),
]


@pytest.mark.parametrize("query,text", ENCODING_STAGES)
def test_the_encoding_stage_is_refused_as_the_tools(query, text):
    with pytest.raises(ValueError) as info:
        _vesko.run(query, text, "json")
    assert str(info.value) == ENCODING


def test_a_condition_after_the_aggregate_pipe_is_a_parse_error():
    with pytest.raises(ValueError) as info:
        _vesko.run("/items/* @| [::price > 2]", STORE, "json")
    assert "parse error" in str(info.value)


def test_document_methods_run_pipelines():
    doc = _vesko.loads(STORE, "json")
    assert doc.values("/items/* | /price:: @| [-1]") == [5]
    assert doc.nodes("/items/* @| [1]") == ["/items/0"]
