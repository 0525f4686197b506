"""A node that passes a whole-stream stage is still that node: every writer
and reader after the stage gives what it gives of the same nodes picked
without the stage. Each stage's answer is held against the union of the
nodes it keeps, in its order ('P[3] || P[1]'), over JSON, YAML, XML, CSV and
a sheet made here. Wherever a node stands as a value it is its content,
never its name."""

import json

import pytest

import _vesko

RECORDS = [(10, "pen"), (11, "ink"), (12, "cap")]


def sheet(path):
    openpyxl = pytest.importorskip("openpyxl")
    book = openpyxl.Workbook()
    book.active.title = "S"
    for row in [("id", "item"), *RECORDS]:
        book.active.append(row)
    book.save(path)
    return path


# Each source: the document, its result lines for a query (the `run` road),
# the path to its three record nodes and how an operand reads a record's id.
def sources(tmp_path, name):
    objects = [{"id": i, "item": t} for i, t in RECORDS]
    texts = {
        "json": (json.dumps({"o": objects}), "json", "/o/*", "::id"),
        "yaml": ("o:\n" + "".join(f"  - id: {i}\n    item: {t}\n" for i, t in RECORDS), "yaml", "/o/*", "::id"),
        "xml": ("<r>" + "".join(f'<o id="{i}" item="{t}"/>' for i, t in RECORDS) + "</r>", "xml", "/r/o", "::id"),
        "xml-elements": (
            "<r>" + "".join(f"<o><id>{i}</id><item>{t}</item></o>" for i, t in RECORDS) + "</r>",
            "xml",
            "/r/o",
            "/id::",
        ),
        "csv": ("id,item\n" + "".join(f"{i},{t}\n" for i, t in RECORDS), "csv", "/*", "::id"),
    }
    if name == "xlsx":
        path = str(sheet(tmp_path / "s.xlsx"))
        # run_file reads text formats only: no lines road for a workbook
        return _vesko.open(path), lambda q: None, "/S/*", "::id"
    text, fmt, path, key = texts[name]
    return _vesko.loads(text, fmt), lambda q: _vesko.run(q, text, fmt), path, key


# Each stage, with the positions of the nodes it keeps, in its order.
STAGES = [
    ("@| first(2)", [0, 1]),
    ("@| first", [0]),
    ("@| first(2..3)", [1, 2]),
    ("@| [2..3]", [1, 2]),
    ("| [KEY > 10]", [1, 2]),
    ("@| last(2)", [1, 2]),
    ("@| last", [2]),
    ("@| reverse", [2, 1, 0]),
    ("@| unique", [0, 1, 2]),
    ("@| sort", [0, 1, 2]),  # by content: the ids rise
    ("@| sort_by(KEY)", [0, 1, 2]),
    ("@| top(2; KEY)", [2, 1]),
    ("@| unique_by(KEY)", [0, 1, 2]),
    ("@| bottom(2; KEY)", [0, 1]),
    ("@| min_by(KEY)", [0]),
    ("@| max_by(KEY)", [2]),
    ("@| group(k = KEY) @| ungroup", [0, 1, 2]),
    ("@| group(k = KEY) @| last(2) @| ungroup", [1, 2]),
    ("@| reverse @| first(2) @| reverse", [1, 2]),
    ("| $_", [0, 1, 2]),
    ("<=> P[KEY == _KEY] | $$1", [0, 1, 2]),  # each row's partner is itself
]

# What reads or writes the stream after the stage; "" are the Python values.
WRITERS = [
    "",
    "| json",
    "| tesk",
    "| xml",
    "@| json",
    "@| jsonl",
    "@| tesk",
    "@| csv",
    "@| csv(id; item)",
    "@| table",
    "@| table(id; item)",
    "@| pretty",
    "| ::item",
    "@| count",
    "| json @| count",
    "| xml @| count",
    "| $_ @| count",
    "| $_ | json",
    "| ($_ | json)",
    "| %(r = $_) | json",
    "| .o($_) | $.o | json",
    "@| .all(json) | $.all",
    "@| %(all = ($_ @| json))",
    "@| window(1) | json",
    "@| shift(0) | json",
    "@| group(k = KEY) | ($_ @| json)",
    "@| group(k = KEY) | ($_ @| first | json)",
]


def answers(doc, lines, query):
    """Every face of one query's answer: its values, its nodes where it has
    them, and its result lines."""
    out = {"values": doc.values(query), "lines": lines(query)}
    try:
        out["nodes"] = doc.nodes(query)
    except TypeError:
        out["nodes"] = "values"
    return out


@pytest.mark.parametrize("stage,kept", STAGES, ids=[s for s, _ in STAGES])
@pytest.mark.parametrize("source", ["json", "yaml", "xml", "xml-elements", "csv", "xlsx"])
def test_a_stage_passes_its_nodes_to_every_writer(tmp_path, source, stage, kept):
    doc, lines, path, key = sources(tmp_path, source)
    staged = f"{path} " + stage.replace("P[", path + "[").replace("KEY", key)
    picked = " || ".join(f"{path}[{k + 1}]" for k in kept)
    for writer in WRITERS:
        writer = writer.replace("KEY", key)
        got = answers(doc, lines, f"{staged} {writer}")
        want = answers(doc, lines, f"{picked} {writer}")
        assert got == want, (staged, writer)
    for columns in ["", "(id; item)"]:
        got = doc.table(f"{staged} @| table{columns}")[:2]
        assert got == doc.table(f"{picked} @| table{columns}")[:2], (staged, columns)
        assert got[0] and not any(isinstance(row, str) and row.startswith("/") for row in got[0])


@pytest.mark.parametrize(
    "text,fmt,path",
    [
        ('{"n": [5, 7, 9]}', "json", "/n/*"),
        ("n: [5, 7, 9]\n", "yaml", "/n/*"),
        ("<n><v>5</v><v>7</v><v>9</v></n>", "xml", "/n/v"),
    ],
)
def test_leaves_stand_by_their_values_not_their_names(text, fmt, path):
    doc = _vesko.loads(text, fmt)
    for stage in ["", "@| first(2)", "@| reverse", "@| sort", "@| window(2) @| last"]:
        for fn in ["sum", "max", "min", "mean", 'join(",")', "frequencies", "hapax", "pairs", "jsonl"]:
            got = doc.values(f"{path} {stage} @| {fn}")
            assert got == doc.values(f"{path}:: {stage} @| {fn}"), (stage, fn)
    assert doc.values(f"{path} @| sum") in ([21], ["21"], [21.0])


KV = [{"k": "a", "v": 1}, {"k": "b", "v": 2}, {"k": "a", "v": 3}]
A1, B2, A3 = KV

# A group's or a window's members are the nodes themselves until a stage
# reads the values they stand for: counting, cutting and turning the stream,
# spreading the members and records that read no topic pass them on, and
# whatever reads them, or the end of the query, gives their contents.
MEMBERS = [
    ("@| group(::k) @| first(5) | count", [2, 1]),
    ("@| group(::k) @| reverse @| [1] | count", [1]),
    ("@| group(::k) @| [2]", [[B2]]),
    ("@| group(::k) @| last", [[B2]]),
    ("@| group(::k) @| first | json", ['[{"k": "a", "v": 1}, {"k": "a", "v": 3}]']),
    ("@| group(::k) @| ungroup | ::v", [1, 3, 2]),
    ("@| group(::k) @| count", [2]),
    ("@| group(::k) | %(k = $.k; s = (::v @| sum))", [{"k": "a", "s": 4}, {"k": "b", "s": 2}]),
    ("@| group(::k) | %(k = $.k; all = $_)", [{"k": "a", "all": [A1, A3]}, {"k": "b", "all": [B2]}]),
    ("@| group(::k) | %(k = $.k; n = ($_ @| count))", [{"k": "a", "n": 2}, {"k": "b", "n": 1}]),
    ("@| group(::k) | %(k = $.k) | json", ['{"k": "a"}', '{"k": "b"}']),
    ("@| group(::k) @| group(::k) | count", [1, 1]),
    ("@| window(2) | count", [1, 2, 2]),
    ("@| window(1..2) | count", [2, 1, 0]),
    ("@| window(1..2)", [[B2, A3], [A3], []]),
    ("@| window(2) @| count", [3]),
    ("@| window(2) @| last", [[B2, A3]]),
    ("@| window(2) @| reverse @| first(2) | json",
     ['[{"k": "b", "v": 2}, {"k": "a", "v": 3}]', '[{"k": "a", "v": 1}, {"k": "b", "v": 2}]']),
    ("@| window(2) | %(n = (::v @| sum))", [{"n": 1}, {"n": 3}, {"n": 5}]),
    ("@| window(2) | %(w = $_)", [{"w": [A1]}, {"w": [A1, B2]}, {"w": [B2, A3]}]),
    ("@| window(..) @| last | count", [3]),
    ("@| window(..)", [KV, KV, KV]),
    ("@| window(2) @| window(2) @| last | json", ['[[{"k": "a", "v": 1}, {"k": "b", "v": 2}], [{"k": "b", "v": 2}, {"k": "a", "v": 3}]]']),
    ("@| %(n = (::v @| sum))", [{"n": 6}]),
    ("@| %(all = $_)", [{"all": KV}]),
    ("@| .s(::v @| sum) | $.s", [6, 6, 6]),
    ("@| .s($_ @| count) | $.s", [3, 3, 3]),
]


@pytest.mark.parametrize("stages,expected", MEMBERS, ids=[s for s, _ in MEMBERS])
@pytest.mark.parametrize("fmt", ["json", "yaml"])
def test_members_stay_nodes_until_read(fmt, stages, expected):
    text = json.dumps({"o": KV}) if fmt == "json" else "o:\n" + "".join(f"  - k: {r['k']}\n    v: {r['v']}\n" for r in KV)
    assert _vesko.loads(text, fmt).values(f"/o/* {stages}") == expected


# A join partner read as a pipe's source is the node it is bound to: its
# writers give its content, as they do for the same node picked by a path.
PARTNER_STAGES = ["| json", "| tesk", "@| json", "| ::item", "| %(r = $_) | json"]


@pytest.mark.parametrize("source", ["json", "yaml", "xml", "xml-elements", "csv", "xlsx"])
def test_a_join_partner_piped_is_written_with_its_content(tmp_path, source):
    doc, lines, path, key = sources(tmp_path, source)
    # Each row is bound to the next one: the partner is never the row itself.
    joined = f"{path} <=> {path}[{key} == _{key} + 1]"
    for stage in PARTNER_STAGES:
        got = answers(doc, lines, f"{joined} | %(p = ($$1 {stage}))")
        want = answers(doc, lines, f"{path}[2] || {path}[3] | %(p = ($_ {stage}))")
        assert got == want, (source, stage)


# A function after '|' works on a node's content as it does on the value
# (a leaf's own value, a record's fields); 'default' keeps a node that has
# content; '+|' appends to it and '$|' maps over it. The stage forms read the
# node; the forms after '::' or ':x' the value.
LEAF_FUNCTIONS = ["upper", "cc", "sha256", "round(1)", "floor", "abs", 'default("z")', "number", 'pad(7; ".")']


@pytest.mark.parametrize(
    "text,fmt,path",
    [
        ('{"n": [5.25, -7, 9], "t": ["ab", "Cd", "", null]}', "json", "/*/*"),
        ("n: [5.25, -7, 9]\nt: [ab, Cd, '', null]\n", "yaml", "/*/*"),
        ("<r><n>5.25</n><n>-7</n><n>9</n><t>ab</t><t>Cd</t></r>", "xml", "/r/*"),
    ],
)
def test_functions_read_a_node_by_its_content(text, fmt, path):
    doc = _vesko.loads(text, fmt)
    for stage in ["", "@| first(4)", "@| reverse", "| $_"]:
        for fn in LEAF_FUNCTIONS:
            got = doc.values(f"{path} {stage} | {fn}")
            assert got == doc.values(f"{path}:: {stage} | {fn}"), (stage, fn)
    assert doc.values(f"{path} | upper")[4] == "CD"
    if fmt != "xml":
        assert doc.values("/n $| $_ * 2 +| 0") == [[10.5, -14, 18, 0]]


# (A text function refuses a record on either road: none stands here.)
RECORD_FUNCTIONS = ["| sha256", '| default("z") | json', "+| %(z = 1) | json", "+|! %(id = 1)"]


@pytest.mark.parametrize("source", ["json", "yaml", "xml", "xml-elements", "csv", "xlsx"])
def test_a_record_node_in_a_function_or_a_field_is_its_content(tmp_path, source):
    doc, lines, path, key = sources(tmp_path, source)
    for fn in RECORD_FUNCTIONS:
        got = answers(doc, lines, f"{path} @| reverse {fn}")
        assert got == answers(doc, lines, f"{path}[3] || {path}[2] || {path}[1] | %(x = $_) | :x {fn}"), fn
    # A node that a field, a register or a pipe's values take: a group's
    # member through a whole-stream stage, a join partner.
    want = {writer: answers(doc, lines, f"{path} | %(x = $_) {writer}") for writer in ["", "| json", "| ::k"]}
    grouped = f"{path} @| group(k = {key})"
    joined = f"{path} <=> {path}[{key} == _{key}]"
    for query in [
        f"{grouped} | %(x = ($_ @| first))",
        f"{grouped} | %(x = ($_ @| reverse))",
        f"{grouped} | %(x = ($_ | $_))",
        f"{joined} | %(x = $$1)",
        f"{joined} | %(x = ($$1 | $_))",
        f"{joined} | .r($$1) | %(x = $.r)",
    ]:
        for writer, answer in want.items():
            assert answers(doc, lines, f"{query} {writer}") == answer, (query, writer)


# Where a condition tests it, a node a pipe ends on (or a join partner) is
# true, as a path's node is, whatever it holds: '[(/b | $_)]' holds where a b
# exists. A comparison, a field or a register reads the node's content.
HOLDERS = '{"a": [{"b": 0, "n": 1}, {"b": "", "n": 2}, {"n": 3}, {"b": 5, "n": 4}, {"b": false, "n": 5}]}'
HAVE_B = [1, 2, 4, 5]
CONDITIONS = [
    ("/a/*[(/b | $_)]::n", HAVE_B),
    ("/a/*[(/b @| first)]::n", HAVE_B),
    ("/a/*[(/b @| [1])]::n", HAVE_B),
    ("/a/*[(/b | default(1))]::n", [1, 2, 3, 4, 5]),
    ("/a/*[!(/b | $_)]::n", [3]),
    ("/a/*[(/b | $_) && ::n > 0]::n", HAVE_B),
    ("/a/*[::n > 100 || (/b | $_)]::n", HAVE_B),
    ("/a/* | [(/b | $_)] | ::n", HAVE_B),
    # a choice's test, and the operand a tested choice chooses
    ('/a/* | ((/b | $_) ? "y" : "n")', ["y", "y", "n", "y", "y"]),
    ("/a/*[((/b | $_) ?? 7)]::n", [1, 2, 3, 4, 5]),
    ("/a/*[(::n ?= 1 ? (/b | $_) : 0)]::n", [1]),
    # read once over a group's members, its nodes still true on each member
    ("/a/* @| group(k = ::n) | (((/b @| first) ? 1 : 0) + ::n)", [2, 3, 3, 5, 6]),
    ("/a/* <=> /a/*/b | (($$1) ? 1 : 2)", [1] * 5),
    ("/a/*[(/b | $_) == 0]::n", [1]),
    ("/a/* | %(x = (/b | $_))", [{"x": v} for v in [0, "", None, 5, False]]),
    ("/a/* | %(x = ((/b | $_) ?? 7))", [{"x": v} for v in [0, "", 7, 5, False]]),
    ("/a/* <=> /a/*/b | %(x = $$1)", [{"x": 0}] * 5),
]


@pytest.mark.parametrize("query,want", CONDITIONS, ids=[q for q, _ in CONDITIONS])
def test_a_condition_reads_a_node_a_pipe_ends_on_as_true(query, want):
    assert _vesko.loads(HOLDERS, "json").values(query) == want


# Forms that hold a node in place of the stream's own: a shift, a choice of
# one node, a register of one node's reading. Each with the positions of the
# nodes it puts in the stream, in order, after any slot it leaves empty.
HELD = [
    ("@| shift(1) @| last(2)", [0, 1]),
    ("@| shift(2) @| last", [0]),
    ("@| shift(-1) @| first(2)", [1, 2]),
    ("| (/zz ?? $_)", [0, 1, 2]),
    ("| (::zz ?? $_)", [0, 1, 2]),
    ('| ($_ ?? "none")', [0, 1, 2]),
    ("| (true ? $_ : 1)", [0, 1, 2]),
    ("| (1 ?= 2 ? 3 : (/zz ?? $_))", [0, 1, 2]),
    ("| .r(/zz ?? $_) | $.r", [0, 1, 2]),
    ("| .r(false ? 1 : $_) @| reverse | $.r", [2, 1, 0]),
    ("| .r($_) | $.r", [0, 1, 2]),
    ("| .r(. | $_) | $.r", [0, 1, 2]),
    ("| .r($_) | $.r @| shift(-1) @| first(2)", [1, 2]),
    # A reading pushed and only moved before it is recalled is kept as its
    # node until then.
    ("| .r(. | $_) @| reverse @| reverse | $.r", [0, 1, 2]),
    ("| .r($_) @| last(2) | $.r", [1, 2]),
    ("| .r(. | $_) @| [2..3] | $.r", [1, 2]),
    ("| .r($_) @| first(2) @| reverse | $.r", [1, 0]),
    # '| $_' of a pushed reading hands it on as it is.
    ("| .r(. | $_) | $_ @| last(2) | $_ | $.r", [1, 2]),
    ("| .r($_) | $_ | $_ @| reverse | $.r", [2, 1, 0]),
]

# What reads the node after the form; the writers of WRITERS besides.
READERS = [
    "| :::path",
    "| :::index",
    "| %(k = (KEY))",
    "| [(KEY) > 10] | json",
    "| (KEY)",
]


@pytest.mark.parametrize("form,kept", HELD, ids=[s for s, _ in HELD])
@pytest.mark.parametrize("source", ["json", "yaml", "xml", "xml-elements", "csv", "xlsx"])
def test_a_node_held_by_a_form_is_read_and_written_as_that_node(tmp_path, source, form, kept):
    doc, lines, path, key = sources(tmp_path, source)
    staged = f"{path} " + form
    picked = " || ".join(f"{path}[{k + 1}]" for k in kept)
    # The form gives values where the picked nodes are nodes: the Python
    # face of a bare result differs by kind, not by what it reads.
    for reader in READERS + WRITERS[1:]:
        reader = reader.replace("KEY", key)
        assert doc.values(f"{staged} {reader}") == doc.values(f"{picked} {reader}"), (staged, reader)
        if source != "xlsx":
            assert lines(f"{staged} {reader}") == lines(f"{picked} {reader}"), (staged, reader)


# A writer that only a count reads counts what it would write, over nodes
# moved in, places a shift leaves empty, readings still to be made and
# groups and windows of them.
COUNTED = ["@| shift(1)", "@| shift(-2)", "| .r($_)", "| .r(. | $_) | $_", "| (/zz ?? $_)", "| .r($_) @| shift(1)",
           "@| window(2)", "@| window(1..2) @| reverse", "@| shift(1) @| window(2)", "@| group(::id)",
           "@| window(2) @| window(2)"]


@pytest.mark.parametrize("form", COUNTED)
@pytest.mark.parametrize("source", ["json", "yaml", "xml", "csv"])
def test_a_writer_only_counted_counts_what_it_writes(tmp_path, source, form):
    doc, lines, path, _ = sources(tmp_path, source)
    for writer in ["| json", "| xml", "| $_ | json", "| $_ | $_ | xml"]:
        q = f"{path} {form} {writer}"
        written = doc.values(q)
        assert len(written) == len(RECORDS), q
        assert doc.values(q + " @| count") == [len(written)], q
        assert lines(q + " @| count") == [str(len(written))], q


# A list of nodes' readings followed only by stages that move or count the
# stream is made where something reads it: whatever follows gives what it
# gives when a stage that reads each topic ('| [true]') comes first.
LISTED = ["| @($_)", "| @($_; $_)", "| @(KEY; $_)"]
LISTED_AFTER = ["", "@| count", "| json @| count", "| xml @| count", "| xml", "| json", "@| reverse | xml",
                "@| first(2) | json", "@| last(2) @| count", "@| [2] | xml", "| $_ @| count", "| $_ | xml",
                "@| reverse @| json"]


@pytest.mark.parametrize("source", ["json", "yaml", "xml", "xml-elements", "csv"])
def test_a_list_of_readings_left_unmade_reads_as_one_made(tmp_path, source):
    doc, lines, path, key = sources(tmp_path, source)
    for form in LISTED:
        form = form.replace("KEY", key)
        for after in LISTED_AFTER:
            q = f"{path} {form} {after}"
            made = f"{path} {form} | [true] {after}"
            assert (doc.values(q), lines(q)) == (doc.values(made), lines(made)), q
