"""Arithmetic, ranges, table literals, record arrays and indexes as operands,
in step conditions and in the expression stage, end to end over JSON."""

import json

import pytest

import _vesko

DOC = json.dumps({
    "a": {"n": 2, "s": "2", "f": 2.0, "t": "12", "d1": "2024-03-01", "d2": "2024-02-29",
          "secs": 86400, "words": "abc", "b": [{"n": 5}, {"n": 7}]},
    "b": [{"n": 5}, {"n": 7}],
    "items": [{"n": i} for i in range(1, 11)],
    "mixed": [{"n": "3"}, {"n": 4.0}, {"n": 4.5}, {"n": "x"}, {"n": True}, {}],
})


def lines(query):
    return _vesko.run(query, DOC, "json")


def table(*items):
    """A table as the run prints it: its header and rows, one a line."""
    return "#(" + ";\n  ".join(items) + ")"


def refused(query):
    with pytest.raises(ValueError) as info:
        lines(query)
    text = str(info.value)
    assert text.startswith("refused: "), text
    return text[len("refused: "):]


# ---- Ranges ---------------------------------------------------------------

RANGE_VALUES = [
    ("1..5", "[1, 2, 3, 4, 5]"),
    ("5..1", "[5, 4, 3, 2, 1]"),
    ("1..10..3", "[1, 4, 7, 10]"),
    ("1..10..4", "[1, 5, 9]"),
    ("1..10..-4", "[2, 6, 10]"),
    ("10..1..3", "[10, 7, 4, 1]"),
    ("10..1..-4", "[9, 5, 1]"),
    ("10..2..-3", "[8, 5, 2]"),
    ("1..9..-3", "[3, 6, 9]"),
    ("3..3", "[3]"),
    ("3..3..-1", "[3]"),
    ("1..4..2", "[1, 3]"),
    ("1..10..20", "[1]"),
    ("1..10..-20", "[10]"),
    ('("2")..("4")', "[2, 3, 4]"),
    ("1..(::n + 1)", "[1, 2, 3]"),
    ("(::s)..3", "[2, 3]"),
    ("9223372036854775805..9223372036854775807", "[9223372036854775805, 9223372036854775806, 9223372036854775807]"),
    ("-9223372036854775807..-9223372036854775808", "[-9223372036854775807, -9223372036854775808]"),
    ("-9223372036854775808..9223372036854775807..-9223372036854775808", "[-1, 9223372036854775807]"),
    ("1; 1..3; 4", "[1, 1, 2, 3, 4]"),
]


@pytest.mark.parametrize("written,expected", RANGE_VALUES)
def test_range_values(written, expected):
    assert lines(f"/a | @({written})") == [expected]


def test_a_range_spreads_in_the_expression_stage():
    assert lines("/a | (2..4)") == ["2", "3", "4"]


RANGE_REFUSALS = [
    ("1..(2.5)", "a range's end is an integer, not a number"),
    ("1..5..0", "a range's step is not zero"),
    ('1..("x")', "a range's end is an integer, not text"),
    ("(::nothing)..3", "a range's start is an integer, not null"),
    ("(/b/*::n)..3", "a range's start is an integer, not a list"),
    ("(2.5)..(::nothing)..0", "a range's start is an integer, not a number"),  # the first failure wins
    ("1..3..(true)", "a range's step is an integer, not a boolean"),
    ("0..9223372036854775807", "a range lists at most 10000000 integers"),
    ("-9223372036854775808..9223372036854775807", "a range lists at most 10000000 integers"),
]


@pytest.mark.parametrize("written,message", RANGE_REFUSALS)
def test_range_refusals(written, message):
    assert refused(f"/a | @({written})").startswith(message)


RANGE_CONDITIONS = [
    ("/items/*[::n = 1..10..-4]::n", ["2", "6", "10"]),
    ("/items/*[::n = 0..1000000..3]::n", ["3", "6", "9"]),
    ("/items/*[3..5 = ::n]::n", ["3", "4", "5"]),
    ("/items/*[::n != 3..3]::n", ["1", "2", "4", "5", "6", "7", "8", "9", "10"]),
    ("/items/*[::n != 3..4]::n", [str(i) for i in range(1, 11)]),
    ("/items/*[::n < 1..3]::n", ["1", "2"]),
    ("/items/*[::n >= 8..12]::n", ["8", "9", "10"]),
    ("/items/*[8..12 <= ::n]::n", ["8", "9", "10"]),
    ("/items/*[::n = 5..(::n)..2]::n", ["1", "3", "5", "7", "9"]),
    ("/items/*[::n = (::n - 1)..(::n + 1)..2]::n", []),
    # Texts read as numbers, integral floats match, others never do.
    ("/mixed/*[::n = 1..10]::n", ["3", "4"]),
    ("/mixed/*[::n != 4..4]::n", ["3", "4.5", "x", "true", ""]),
    ("/items/*[::n = -9223372036854775808..9223372036854775807..4611686018427387904]::n", []),
    ("/items/*[::n = 9223372036854775807..0..-9223372036854775807]::n", []),
]


@pytest.mark.parametrize("query,expected", RANGE_CONDITIONS)
def test_range_in_conditions(query, expected):
    assert lines(query) == expected


def test_the_first_failure_of_a_comparison_is_its_message():
    assert refused("/items/*[1..5..0 = (@(1; 2) + @(1))]") == "a range's step is not zero"
    assert refused("/items/*[(@(1; 2) + @(1)) = 1..5..0]").startswith("+: lists of 2 and 1")


def test_a_range_too_long_to_list_is_refused_in_a_condition_too():
    assert refused("/items/*[::n = 0..9223372036854775807]").startswith("a range lists at most")


# ---- Arithmetic and negation ----------------------------------------------

ARITHMETIC = [
    ("/a | (1 + 2)", ["3"]),
    ("/a | /b/*::n + 1", ["[6, 8]"]),  # several nodes act as their list
    ("/a | ::n * 3 - 1", ["5"]),
    ("/a | (7 idiv 2)", ["3"]),
    ("/a | (7 mod 2)", ["1"]),
    ("/a | (7 div 2)", ["3.5"]),
    ("/a | ::nothing + 1", [""]),
    ("/a | (- ::t)", ["-12"]),
    ("/a | (- ::f)", ["-2"]),
    ('/a | (- "12")', ["-12"]),
    ("/a | (- ::words)", [""]),
    ("/a | (- ::nothing)", [""]),
    ('/a | (- "1d")', [""]),
    ("/a | (-(-9223372036854775808))", ["9.223372036854776e+18"]),
    # Literal texts read as times before the operator; texts from a path do not.
    ('/a | "2024-03-01" - "2024-02-29" | ::secs', None),
    ("/a | ::d1 - ::d2", [""]),
    ('/a | ("2024-03-01" + "1d")', ["2024-03-02"]),
    ('/a | ("2024-03-01T10:00+02:00" + "1h")', ["2024-03-01T11:00:00+02:00"]),
    ('/a | ("12h" * 2)', ["P1D"]),
    ('/a | ("3kg" + "2kg")', ["5 kg"]),
    ('/a | ("12" + 1)', ["13"]),
    ('/a | ("abc" + 1)', [""]),
]


@pytest.mark.parametrize("query,expected", [c for c in ARITHMETIC if c[1] is not None])
def test_arithmetic(query, expected):
    assert lines(query) == expected


def test_arithmetic_in_conditions():
    assert lines("/items/*[::n * 2 > 15]::n") == ["8", "9", "10"]
    assert lines("/items/*[(::n mod 4) = 1]::n") == ["1", "5", "9"]
    assert lines("/items/*[- ::n < -9]::n") == ["10"]


def test_literal_times_are_read_before_the_operator():
    assert lines('/a[::secs = ("2024-03-01" - "2024-02-29")]::secs') == ["86400"]
    assert lines('/a[::secs = (::d1 - ::d2)]::secs') == []


# ---- Containers -------------------------------------------------------------

REC = '@%(@(a; b; c); %(1; "x"; 3))[1]'

CONTAINERS = [
    ("@(@(1; 2); @(3; 4)) + @(10; 20)", "[[11, 22], [13, 24]]"),
    ("@(10; 20) - @(@(1; 2); @(3; 4))", "[[9, 18], [7, 16]]"),
    ('@(1; "a"; @(2; 3)) * 2', '[2, "a", [4, 6]]'),
    ('@("5"; 1) + 1', '["5", 2]'),
    ("10 - @(1; @(2))", "[9, [8]]"),
    ("@(1; 2) x @(3; 4)", "11"),
    ("@(1.5; 2) x @(3; 4)", "12.5"),
    (f"{REC} + @(10; null; 30)", '{"a": 11, "b": "x", "c": 33}'),
    (f"{REC} + 10", '{"a": 11, "b": "x", "c": 13}'),
    ("10 - @%(@(a); %(3))[1]", '{"a": 7}'),
    ("@(1; 2) - @%(@(a; b); %(10; 20))[1]", '{"a": -9, "b": -18}'),
    ("@%(@(x; y); %(1; 2))[1] + @%(@(y; x); %(10; 20))[1]", '{"x": 21, "y": 12}'),
    ("@%(@(a); %(@(1; 2)))[1] * 2", '{"a": [2, 4]}'),
    ("#(%(1; 2); %(3; 4)) x @(1; 1)", "[3, 7]"),
    ("@(1; 1) x #(%(1; 2); %(3; 4))", "[4, 6]"),
    ("#(%(1; 2); %(3; 4)) x #(%(1; 0); %(0; 1))", table("%(1; 2)", "%(3; 4)")),
    ("#(%(1; 2); %(3; 4)) x #(%(0; 1); %(1; 0))", table("%(2; 1)", "%(4; 3)")),
    ("#(%(1; 2; 3)) x #(%(1); %(2); %(3))", table("%(14)")),
    ("#(%(2)) x #(%(3))", table("%(6)")),
    ('#(@(a; b); %(1; "x")) * 2', table("@(a; b)", '%(2; "x")')),
    ('#(@(a; b); %(1; "x")) + @(1; null)', table("@(a; b)", '%(2; "x")')),
    ("#(%(1; 2); %(3; 4)) + #(%(10; 20); %(30; 40))", table("%(11; 22)", "%(33; 44)")),
    ("#(%(1; 2)) - @(1; 1)", table("%(0; 1)")),
    ("@(1; 1) - #(%(1; 2))", table("%(0; -1)")),
]


@pytest.mark.parametrize("expr,expected", CONTAINERS)
def test_container_arithmetic(expr, expected):
    assert lines(f"/a | ({expr})") == [expected]


CONTAINER_REFUSALS = [
    ("@(1; 2; 3) + @(1; 2)", "+: lists of 3 and 2 elements differ in shape"),
    ("@() x @()", "x is the matrix product: it takes a matrix (an array of one numeric type) or a vector "
                  "(a list of numbers) on each side, not a list and a list"),
    ('"a" x 2', "x is the matrix product: it takes a matrix (an array of one numeric type) or a vector "
                "(a list of numbers) on each side, not text and a number"),
    ("#(%(1; 2; 3); %(4; 5; 6)) x @(1; 2)",
     "x: a matrix of 2\u00d73 against a vector of 2: the inner dimensions differ (3 and 2)"),
    ("#(%(1; 2); %(3; 4)) x #(%(1; 2; 3))",
     "x: matrices of 2\u00d72 and 1\u00d73: the inner dimensions differ (2 and 1)"),
    ("@(1; 2; 3) x #(%(1; 2); %(3; 4))",
     "x: a vector of 3 against a matrix of 2\u00d72: the inner dimensions differ (3 and 2)"),
    ("@(1; 2) x @(1; 2; 3)", "x: vectors of 2 and 3: the lengths differ"),
    ("#(@(a); %(1)) x @(1)", "x is the matrix product"),  # a frame is never a matrix
    ("#(%(1; null)) x @(1; 1)", "x is the matrix product"),
    (f"{REC} - @(10; 20; 30)", "-: field 'b' is text and takes no -"),
    (f"{REC} + @(1; 2)", "+: a list of 2 against a record of 3 fields: a list goes coordinate by field"),
    ("@%(@(a; b); %(1; 2))[1] + @%(@(a; c); %(1; 2))[1]", "+: the records differ in shape, fields a, b and a, c"),
    (f"{REC} * #(%(1))", "*: a record against a table has no rule; a list goes coordinate by column, "
                         "a record of one shape against a record"),
    ("#(%(1)) * @%(@(a); %(1))[1]", "*: a record against a table has no rule"),
    ("#(%(1; 2)) + @(1)", "+: a list of 1 against a table of 2 columns: a list goes coordinate by column"),
    ('#(@(a; b); %(1; "x")) + @(1; 1)',
     "+: column 'b' is text and takes no +; a null coordinate leaves it as it is"),
    ('#(%(1; "x")) + @(1; 1)', "+: column '2' is text and takes no +; a null coordinate leaves it as it is"),
    ("#(@(a; b); %(1; 2); %(3; 4)) + #(@(a; b); %(1; 2); %(3; 4); %(5; 6))",
     "+: the tables differ in shape, 2\u00d72 and 3\u00d72"),
    ("#(%(1; 2)) + #(@(a; b); %(1; 2))", "+: the tables differ in shape, 1\u00d72 and 1\u00d72 (and in their headers)"),
    # The first failure anywhere inside ends the whole operation.
    ("@(@(1; 2); @(1; 2; 3); @(1)) + @(10; 20)", "+: lists of 3 and 2 elements differ in shape"),
]


@pytest.mark.parametrize("expr,message", CONTAINER_REFUSALS)
def test_container_refusals(expr, message):
    assert refused(f"/a | ({expr})").startswith(message)


def test_a_refused_shape_in_a_condition_refuses_the_run():
    assert refused("/items/*[::n = (@(1; 2) + @(1))]").startswith("+: lists of 2 and 1")


# ---- Table literals -------------------------------------------------------

TABLES = [
    ("#()", "#()"),
    ("#(@(a; b))", "#(@(a; b))"),
    ('#(@(name; age); %("Rirevi"; 22))', table("@(name; age)", '%("Rirevi"; 22)')),
    ("#(%(1; 2); %(3; 4))", table("%(1; 2)", "%(3; 4)")),
    ("#(@(a; b); %(b = 1; 2))", table("@(a; b)", "%(2; 1)")),
    ("#(@(a; b); %(a = 1; 2))", table("@(a; b)", "%(2; null)")),
    ("#(@(a; b; c); %(1))", table("@(a; b; c)", "%(1; null; null)")),
    ('#(%(name = "a"; age = 1); %(age = 2; name = "b"))', table("@(name; age)", '%("a"; 1)', '%("b"; 2)')),
    ("#(%(1; 2); %(3))", table("%(1; 2)", "%(3; null)")),
    ("#(%(1; ::nothing))", table("%(1; null)")),
    ("#(%(a = 1; a = 2))", table("@(a; a)", "%(2; null)")),
    ("#(%(::n; ::n * 2))", table("%(2; 4)")),
]


@pytest.mark.parametrize("literal,shown", TABLES)
def test_table_literals(literal, shown):
    assert lines(f"/a | ({literal})") == [shown]


TABLE_REFUSALS = [
    ("#(%(1; 2); %(3; 4; 5))", "row 2 has 3 values, the table 2 columns"),
    ("#(%(); %(1))", "row 2 has 1 values, the table 0 columns"),
    ("#(%(1; 2); %(a = 3))",
     "row 2: 'a' names no column of an array (its columns are positions); write the header first"),
    ("#(%(a = 1; 2))", "row 1: item 2 has no name while the others name their columns"),
    ("#(@(a; b); %(1; 2; 3))", "row 1 has 3 values, the header 2 columns"),
    ("#(@(a; b); %(c = 1))", "row 1: 'c' is not a column of the table (the header: a, b)"),
    ("#(@(Name); %(name = 1))", "row 1: 'name' is not a column of the table (the header: Name)"),
    ("#(%(1; @(2; 3)))", "row 1, column 2: a table is flat, its cell a scalar or null, not a list"),
    ("#(@(a); %(/b/*::n))", "row 1, column 1: a table is flat, its cell a scalar or null, not a list"),
]


@pytest.mark.parametrize("literal,message", TABLE_REFUSALS)
def test_table_literal_refusals(literal, message):
    assert refused(f"/a | ({literal})") == message


# ---- Record arrays ----------------------------------------------------------

RECORD_ARRAYS = [
    ('@%(@(name; age); %("Quilby"; 41); %(name = "Tolmer"; age = 22; class = 3))',
     '[{"name": "Quilby", "age": 41, "class": null}, {"name": "Tolmer", "age": 22, "class": 3}]'),
    ("@%(@(a; b); %(1; 2); %(b = 3; c = 4))", '[{"a": 1, "b": 2, "c": null}, {"a": null, "b": 3, "c": 4}]'),
    ("@%(@(a; b; c); %(1))", '[{"a": 1, "b": null, "c": null}]'),
    ("@%(@(a; b); %(a = 1; a = 2))", '[{"a": 2, "b": null}]'),
    ("@%(@(a; b); %(b = 1; 2))", '[{"a": 2, "b": 1}]'),
    ("@%(@(a; b); %(a = 1; 2))", '[{"a": 2, "b": null}]'),
    ("@%(@(a); %(/b/*::n); %(::nothing))", '[{"a": [5, 7]}, {"a": null}]'),
    ("@%(@(a; b))", "[]"),
    ("@%(@(a); %(A = 1))", '[{"a": null, "A": 1}]'),
]


@pytest.mark.parametrize("literal,expected", RECORD_ARRAYS)
def test_record_arrays(literal, expected):
    assert lines(f"/a | {literal}") == [expected]


RECORD_ARRAY_REFUSALS = [
    ("@%(@(a); %(1; 2))", "row 1 has more positional values than the header has names (1); name the rest"),
    ("@%(@(a); %(1); %(2); %(3; 4))", "row 3 has more positional values than the header has names (1); name the rest"),
]


@pytest.mark.parametrize("literal,message", RECORD_ARRAY_REFUSALS)
def test_record_array_refusals(literal, message):
    assert refused(f"/a | {literal}") == message


# ---- Indexes ------------------------------------------------------------------

TABLE = '#(@(name; age); %("a"; 1); %("b"; 2); %("c"; 3))'
ARRAY = "#(%(1; 2; 3); %(4; 5; 6))"

INDEXES = [
    ("@(10; 20; 30)[2]", "20"),
    ("@(10; 20; 30)[-1]", "30"),
    ("@(10; 20; 30)[0]", ""),
    ("@(10; 20; 30)[4]", ""),
    ("@(10; 20; 30)[2..]", "[20, 30]"),
    ("@(10; 20; 30)[..2]", "[10, 20]"),
    ("@(10; 20; 30)[-2..-1]", "[20, 30]"),
    ("@(10; 20; 30)[3..2]", "[]"),
    ('@%(@(name; age); %("x"; 7))[1]["age"]', "7"),
    ('@%(@(name; age); %("x"; 7))[1][2]', "7"),
    ('@%(@(name; age); %("x"; 7))[1]["none"]', ""),
    ('@%(@(name; age); %("x"; 7))[1][2..]', '{"age": 7}'),
    (f"{TABLE}[2]", '{"name": "b", "age": 2}'),
    (f"{TABLE}[2; \"age\"]", "2"),
    (f"{TABLE}[-1; 1]", "c"),
    (f"{TABLE}[9; 7]", ""),
    (f"{TABLE}[1..2; \"name\"]", '["a", "b"]'),
    (f"{TABLE}[2; 1..2]", '{"name": "b", "age": 2}'),
    (f"{TABLE}[2..3]", table("@(name; age)", '%("b"; 2)', '%("c"; 3)')),
    (f"{TABLE}[2..3; 2..2]", table("@(age)", "%(2)", "%(3)")),
    (f"{TABLE}[5..]", "#(@(name; age))"),
    (f"{ARRAY}[2; 2..3]", '{"2": 5, "3": 6}'),
    (f"{ARRAY}[2]", "[4, 5, 6]"),
    ("@(/b/*::n)[-1]", "7"),
]


@pytest.mark.parametrize("expr,expected", INDEXES)
def test_indexes(expr, expected):
    assert lines(f"/a | ({expr})") == [expected]


INDEX_REFUSALS = [
    ('"abc"[1]', "a string is not indexed: 'substr' and 'cc' read its characters"),
    ("@(1; 2)[1; 2]", "a list has one dimension: '[i]' or '[a..b]', not '[i; j]'"),
    ('@(1; 2)["a"]', "a list is indexed by position, not by name ('a'); a record's field is ':a'"),
    ("@%(@(a); %(1))[1][1; 1]", "a record has one dimension: '[i]', not '[i; j]'"),
    ("@(1)[5][1]", "null has no index"),
    ("@(3)[1][1]", "a number has no index"),
    (f'{TABLE}["a"]', "rows are indexed by position, not by name ('a')"),
    (f"{TABLE}[1; 3]", "no column 3: the table has 2"),
    (f'{TABLE}[1; "x"]', "no column 'x' (the header: name, age)"),
    (f'{ARRAY}[1; "x"]', "'x' names no column: the table has no header, its columns are positions"),
]


@pytest.mark.parametrize("expr,message", INDEX_REFUSALS)
def test_index_refusals(expr, message):
    assert refused(f"/a | ({expr})") == message


def test_long_operator_chains_do_not_exhaust_the_stack():
    chain = " + ".join(["1"] * 100000)
    try:
        result = lines(f"/a | ({chain})")
    except ValueError as error:
        assert "nest" in str(error) or "deep" in str(error)
    else:
        assert result == ["100000"]


# A path that reaches several nodes reads as the list of their contents in
# every value position, as the list made of each node alone reads there.
SEVERAL_SOURCES = [
    ('{"p": [{"b": 7}, {"b": 8}], "q": [{"b": 3}]}', "json"),
    ("p:\n  - b: 7\n  - b: 8\nq:\n  - b: 3\n", "yaml"),
    ("<r><p><b>7</b></p><p><b>8</b></p><q><b>3</b></q></r>", "xml"),
]

SEVERAL_FORMS = [
    "(X * 2)",
    "(X + 1)",
    "(10 - X)",
    '"${X}"',
    '"<${X}>"',
    "%(x = X)",
    '(X ?= 8 ? "hit" : "miss")',
    '(X ?= 7 ? "hit" : "miss")',
    '(X ?= 9 ? "hit" : "miss")',
]


@pytest.mark.parametrize("text,fmt", SEVERAL_SOURCES, ids=[f for _, f in SEVERAL_SOURCES])
@pytest.mark.parametrize("form", SEVERAL_FORMS)
def test_several_nodes_read_as_their_list(text, fmt, form):
    doc = _vesko.loads(text, fmt)
    top = "/r" if fmt == "xml" else "."
    p = "/p" if fmt == "xml" else "/p/*"
    several = doc.values(f"{top} | " + form.replace("X", f"{p}/b"))
    listed = doc.values(f"{top} | " + form.replace("X", f"@({p}[1]/b; {p}[2]/b)"))
    if "?=" in form:
        # The list made by hand is one value; the nodes are matched one by one.
        assert several == [("hit" if form[form.index("?=") + 3] in "78" else "miss")]
    else:
        assert several == listed
    # One node is its content, never a list of one.
    q = "/q" if fmt == "xml" else "/q/*"
    one = doc.values(f"{top} | " + form.replace("X", f"{q}/b"))
    assert one == doc.values(f"{top} | " + form.replace("X", f"({q}/b | $_)"))
