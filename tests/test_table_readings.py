"""Table readings and the records renderer, per capsa and over the stream,
end to end over JSON: each subject is decoded from JSON text, so lists and
records reach the readings as values. A case gives the values the stage
yields, or the exact refusal that fails the run."""

import json

import pytest

import _vesko


def run(stage, items):
    document = _vesko.loads(json.dumps([json.dumps(x) for x in items]), "json")
    return document.values('/*:: | decode("json") ' + stage)


def refusal(message):
    return ValueError("refused: " + message)


RECORDS = [{"a": 1, "b": 2}, {"a": 3, "c": "x"}]
FRAME_ROWS = [{"a": 1, "b": 2, "c": None}, {"a": 3, "b": None, "c": "x"}]

# (stage, the stream of subjects, the values or the exact refusal)
CASES = [
    # the table reading: frames, arrays, samples, records of lists
    ("@| #", RECORDS, [FRAME_ROWS]),
    ("@| # | dim", RECORDS, [[2, 3]]),
    ("@| # | header", RECORDS, [["a", "b", "c"]]),
    ("@| # | types", RECORDS, [["integer", "integer", "text"]]),
    ("| #", [[[1, 2, 3], [4]]], [[[1, 2, 3], [4, None, None]]]),
    ("| # | dim", [[]], [[0, 0]]),
    ("| #", [[[1], [2, 3]]], refusal("#: row 2 has 2 values, the table 1 columns")),
    ("| #", [[[1, [2]]]], refusal("#: a table is flat, its cell a scalar or null: row 1, column 2 holds a list; "
                                  "the lists keep their shape")),
    ("| #", [[{"a": {"b": 1}}]], refusal("#: a table is flat, its cell a scalar or null: 'a' holds a record in row 1; "
                                         "the records keep their shape")),
    ("| #", [[1, [2]]], refusal("#: a table reads a list of records (a frame), a list of lists (an array) or a list "
                                "of values (a sample); the rows here are of mixed kinds")),
    ("| # | dim", [[1, 2, None]], [[3, 1]]),
    ("| # | dim", [{"a": [1, 2], "b": [3, 4]}], [[2, 2]]),
    ("| # | header", [{"a": 1}], [["a"]]),
    ("| #", ["t"], refusal("#: a table reads a list of records, a list of lists or a record of lists, not text")),
    # laying a list out into rows
    ("| #(2)", [[1, 2, 3, 4]], [[[1, 2], [3, 4]]]),
    ("| #(@(k; v))", [["x", 1, "y", 2]], [[{"k": "x", "v": 1}, {"k": "y", "v": 2}]]),
    ("| #(3)", [[1, 2, 3, 4, 5, 6, 7]], refusal("#: #(3): 7 items do not divide into rows of 3")),
    ("| #(0)", [[1]], refusal("#: #(0): a table has at least one column")),
    ("| #(@(a; b))", ["t"], refusal("#: #(@(a; b)) lays out a list into rows; text is not a list")),
    ("| #(2)", [[1, [2]]], refusal("#: #(2): item 2 holds a list; a table is flat, its cell a scalar or null")),
    # values and columns
    ("@| values", RECORDS, [[1, 2], [3, "x"]]),
    ("| values", [{"a": 1, "b": None}], [[1, None]]),
    ("| values", [[]], refusal("values: values reads a list of records, one list of values per record; "
                               "this list is not all records")),
    ("| values", [3], refusal("values: values reads a record's values or a table's rows, not a number")),
    ("@| %", RECORDS, [{"a": [1, 3], "b": [2, None], "c": [None, "x"]}]),
    ("| columns", [[]], [{}]),
    ("| %", [{"a": 1}], [{"a": 1}]),
    ("| %", [[{"a": 1}, 2]], refusal("%: the rows have no field names (a number among them); a list of records reads "
                                     "by column, transpose exchanges the rows and columns of a list of lists")),
    ("@| # | %", RECORDS, [{"a": [1, 3], "b": [2, None], "c": [None, "x"]}]),
    # transpose
    ("| transpose", [[[1, 2, 3], [4, 5, 6]]], [[[1, 4], [2, 5], [3, 6]]]),
    ("| transpose", [[]], [[]]),
    ("| transpose", [[[1, 2], [3]]], refusal("transpose: row 1 holds 2 values, row 2 holds 1; the rows must be of one "
                                             "length")),
    ("| transpose", [[[1], 2]], refusal("transpose: row 2 is a number, not a list; transpose takes an array or a list "
                                        "of lists")),
    ("| transpose", [[{"a": 1}]], refusal("transpose: transpose takes an array or a list of lists; a list of records "
                                          "reads as a table first ('| #'), and its values as the array ('| values')")),
    ("| # | transpose", [[{"a": 1, "b": 2}] * 3], refusal(
        "transpose: a frame 3\u00d72 names its columns, and the header is no row; '| values' sheds it "
        "(t | values | transpose)")),
    # flatten
    ("| flatten(1)", [[1, [2, [3]]]], [[1, 2, [3]]]),
    ("| flatten", [[1, [2, [3]], [], None]], [[1, 2, 3, None]]),
    ("| flatten(0)", [[1, [2]]], [[1, [2]]]),
    ("| flatten(-1)", [[1]], refusal("flatten: flatten takes the number of levels to open, flatten(1), or none for "
                                     "every level")),
    ("| flatten", [{"a": 1}], refusal("flatten: flatten opens lists; a record has fields, not items (its values: "
                                      "'| %' reads a table's columns, a record's are its fields)")),
    ("| # | flatten", [[[1, 2], [3, 4]]], [[1, 2, 3, 4]]),
    ("| flatten", ["t"], ["t"]),
    # rows
    ("| @", [{"a": [1, 2], "b": [3, 4]}], [[{"a": 1, "b": 3}, {"a": 2, "b": 4}]]),
    ("| rows", [{"a": [], "b": []}], [[]]),
    ("| @", [{"a": [1, 2], "b": [3]}], refusal("@: field 'a' holds 2 values, 'b' holds 1; the columns must be of one "
                                               "length")),
    ("| @", [{"a": 1}], refusal("@: a record reads as rows when every field is a list (one column each); this one's "
                                "are not")),
    ("| @", [5], [5]),
    ("@| # | @", RECORDS, [FRAME_ROWS]),
    # cells and shapes
    ('@| # | cell(2; "c")', RECORDS, ["x"]),
    ("@| # | cell(-1; 1)", RECORDS, [3]),
    ("@| # | cell(5; 9)", RECORDS, [None]),
    ('@| # | cell(1; "z")', RECORDS, refusal("cell: no column 'z' (the header: a, b, c)")),
    ("@| # | cell(1; 4)", RECORDS, refusal("cell: no column 4: the table has 3")),
    ("@| # | cell(1)", RECORDS, refusal("cell: cell(i; j) takes a row position and a column position or name")),
    ("| cell(1; 1)", [[1]], refusal("cell: cell(i; j) reads a table, not a list")),
    ("@| header", RECORDS, ["a", "b", "c"]),
    ("| header", [[[1, 2]]], [None]),
    ("| keys", [{"a": 1, "b": 2}], [["a", "b"]]),
    ("@| keys", RECORDS, [["a", "b"], ["a", "c"]]),
    ("| keys", [[]], refusal("keys: keys reads a list of records, one list of names per record; this list is not all "
                             "records")),
    ("| # | keys", [[[1]]], [None]),
    ("| keys", [3], refusal("keys: keys reads a record's field names or a table's header, not a number")),
    # moving the header
    ("| row-to-header", [[["x", "y"], [1, 2]]], [[{"x": 1, "y": 2}]]),
    ("| row-to-header", [[]], refusal("row-to-header: row-to-header: the table has no row to lift")),
    ("@| # | header-to-row | dim", RECORDS, [[3, 3]]),
    ("| header-to-row", [[[1, 2]]], [[[1, 2]]]),
    # null keys: a record field named by an empty name is a column like any
    ("| # | header", [[{"": 1}, {"a": None}]], [["", "a"]]),
]


@pytest.mark.parametrize("stage,items,expected", CASES)
def test_reading(stage, items, expected):
    if isinstance(expected, Exception):
        with pytest.raises(ValueError) as info:
            run(stage, items)
        assert str(info.value) == str(expected)
    else:
        assert run(stage, items) == expected


RENDERED = [
    ('@| csv(";")', [{"a": "x;y"}, {"a": 'q"r', "b": 1}],
     'a;b\n"x;y";\n"q""r";1'),
    ("@| csv", [{"a": "x\ny"}, 2], 'a,value\n"x\ny",\n,2'),
    ('@| csv("tab")', [{"a": "x,y"}], "a\nx,y"),
    ("@| pretty", [{"a": "e\u0301", "bb": 1}, {"a": "long"}],
     "a     bb\n----  --\ne\u0301     1\nlong"),
    ("@| pretty", [], "value\n-----"),
    ("@| csv", [], "value"),
    ("@| table", [1, 22], "value\n-----\n1\n22"),
    ("@| csv(b)", [{"a": 1, "b": [1, 2]}], 'b\n"[1, 2]"'),
    ("| # | pretty", [[[1, 2, 3], [4, 5, 6]]], "1  2  3\n-  -  -\n1  2  3\n4  5  6"),
    ("| # | csv", [[{"a": 1, "b": "x,y"}]], 'a,b\n1,"x,y"'),
    ('| # | csv(";"; b)', [[{"a": 1, "b": "x;y"}]], 'b\n"x;y"'),
    ("| # | table", [[]], "value\n-----"),
    ("| pretty", [[1, 2]], "@(1;\n  2)"),
    ("| pretty", [{"a b": 1, "c": [1]}], '%("a b" = 1;\n  c = @(1))'),
    ("| pretty", ["t"], "t"),
    ("@| # | pretty", [{"\u6f22\u5b57": "x"}], "\u6f22\u5b57\n--\nx"),
    # a number holding the delimiter is quoted like a text
    ('@| csv(".")', [{"a": 1.5, "b": "x"}, {"a": 2}], 'a.b\n"1.5".x\n2.'),
    ('| # | csv(".")', [[{"a": 1.5, "b": "x.y"}]], 'a.b\n"1.5"."x.y"'),
    # records of other shapes and orders among records of one shape
    ("@| # | csv", [{"a": 1, "b": 2}, {"a": 3}, {"b": 4, "a": 5}, {"c": 6}, {"a": 7, "b": 8}],
     "a,b,c\n1,2,\n3,,\n5,4,\n,,6\n7,8,"),
]


@pytest.mark.parametrize("stage,items,text", RENDERED)
def test_renderer(stage, items, text):
    assert run(stage, items) == [text]


NODE_ITEMS = {"items": [{"a": "x;y", "b": 1.5, "c": None}, {"a": 'q"r', "b": [1, 2]},
                        {"b": {"k": "v"}, "a": "l\nm", "c": True}]}

# Nodes under named columns: each cell is the node's property, quoted as a text.
NODE_RENDERED = [
    ("/items/* @| csv(a; b; c)", 'a,b,c\nx;y,1.5,\n"q""r","[1, 2]",\n"l\nm",,true'),
    ('/items/* @| csv(";"; a; b)', 'a;b\n"x;y";1.5\n"q""r";[1, 2]\n"l\nm";'),
    ("/items/* @| csv(b; a; b)", 'b,a,b\n1.5,x;y,1.5\n"[1, 2]","q""r","[1, 2]"\n,"l\nm",'),
    # a lone empty field is written "": an empty line is no record to a reader
    ("/items/* @| csv(zz)", 'zz\n""\n""\n""'),
    ("/nothing/* @| csv(a)", "a"),
]


@pytest.mark.parametrize("query,text", NODE_RENDERED)
def test_renderer_over_nodes(query, text):
    assert _vesko.loads(json.dumps(NODE_ITEMS), "json").values(query) == [text]


def test_flatten_opens_nesting_as_deep_as_decode_reads():
    depth = 100
    text = "[" * depth + "1" + "]" * depth
    document = _vesko.loads(json.dumps([text, text]), "json")
    assert document.values('/*:: | decode("json") | flatten') == [[1], [1]]
    assert document.values('/*:: | decode("json") | flatten(2) | flatten(1) | count') == [1, 1]


def test_document_table_draws_grapheme_widths():
    doc = _vesko.loads(json.dumps({"items": [{"n": "e\u0301e\u0301", "v": 1}, {"n": "x", "v": 22}]}), "json")
    rows, text, html = doc.table("/items/* | %(n = ::n; v = ::v) @| table")
    assert text == "n   v\n--  --\ne\u0301e\u0301  1\nx   22"
