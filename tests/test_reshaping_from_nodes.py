"""Reshaping records made of node properties, measures of two node
properties, and keyed stages over node properties: `/* | %(fields) @|
pivot/melt`, `/* @| corr(::x; ::y)`, `@| group(::k) | count` and `@| top(n;
::v)` read the nodes without rows (the keyed stages over JSON Lines, CSV
and XML, the others over JSON Lines). Each case runs twice,
once in that shape and once with `@| reverse @| reverse` in the pipeline,
which changes nothing but takes the road through rows; the result lines,
the typed values and the refusals must agree."""

import json

import pytest

import _vesko

IDENTITY = " @| reverse @| reverse"


def jsonl(records):
    return "".join(json.dumps(r, ensure_ascii=False) + "\n" for r in records)


def outcome(call):
    try:
        return ("ok", call())
    except ValueError as e:
        return ("refused", str(e))
    except TypeError as e:  # nodes asked of values, or values of nodes
        return ("other kind", str(e))


def both_roads(query, records, reshaper):
    """The result lines and the typed values of `query` and of its road
    through rows (the identity stages set between the record stage and the
    reshaper, or before the measure)."""
    text = jsonl(records)
    head, tail = query.split(" @| ", 1)
    slow = head + IDENTITY + " @| " + tail if reshaper is None else query + IDENTITY
    document = _vesko.loads(text, "jsonl")
    fast = (outcome(lambda: _vesko.run(query, text, "jsonl")), outcome(lambda: document.values(query)))
    rows = (outcome(lambda: _vesko.run(slow, text, "jsonl")), outcome(lambda: document.values(slow)))
    return fast, rows


RAGGED = [
    {"id": 1, "k": "a", "c": "x", "v": 1, "note": 'says "hi"\n'},
    {"id": 2, "k": "a", "c": "y"},
    {"k": "b", "c": "x", "v": [1, 2], "note": "caf\u00e9, \u4e2d"},
    {"id": None, "k": None, "c": None, "v": {"deep": 1}},
    {"id": 5, "k": 1, "c": "y", "v": 2.5, "note": None},
    {"id": 6, "k": "1", "c": "z", "v": True},
]
LONG = [{"k": f"r{i // 3}", "c": f"c{i % 3}", "v": i} for i in range(30)]
TIED = [{"k": "a", "c": "x", "v": 1}, {"k": "b", "c": "x", "v": 2}, {"k": "a", "c": "x", "v": 3}]
R = "/* | %(id = ::id; k = ::k; c = ::c; v = ::v; note = ::note)"

# (query, records): every query is answered the same by both roads
CASES = [
    (R + ' @| pivot("k"; "c"; "v")', LONG),
    (R + ' @| pivot("k"; "c"; "v")', RAGGED[1:]),
    (R + ' @| pivot("k"; "c"; "id")', RAGGED),
    ("/* | %(k = ::k; c = ::c; v = ::v) @| pivot", LONG),
    ("/* | %(::k; ::c; ::v) @| pivot", RAGGED),
    ("/* | %(k = ::k; c = ::c; v = ::v) @| pivot", TIED),
    (R + ' @| pivot("k"; "c"; "w")', LONG),
    ("/* | %(k = ::k; c = ::c) @| pivot", LONG),
    (R + ' @| pivot("k"; "c")', LONG),
    (R + " @| pivot", []),
    (R + " @| pivot", LONG),
    (R + ' @| pivot("v"; "c"; "k")', LONG),
    (R + ' @| pivot("k"; "k"; "v")', LONG),
    (R + ' @| pivot("c"; "k"; "note")', RAGGED),
    ("/* | %(k = ::k; c = ::c; v = ::v) @| pivot", LONG + TIED),
    (R + " @| melt(id)", RAGGED),
    (R + " @| melt(id; k)", RAGGED),
    (R + " @| melt(k; id)", RAGGED),
    (R + " @| melt(nid)", RAGGED),
    (R + " @| melt", RAGGED),
    (R + " @| melt(id; --name=field --value=cell)", RAGGED),
    ('/* | %(id = ::id; tag = "t"; n = 3; v = ::v) @| melt(id)', RAGGED),
    ("/* | %(id = ::id) @| melt(id)", RAGGED),
    ("/* | %(::id; ::note) @| melt(id)", RAGGED),
    (R + " @| melt(id)", []),
    ("/* | %(name = ::k; ::c) @| melt(name)", RAGGED),
    ("/* | %(k = ::k; value = ::v) @| melt(value)", RAGGED),
]


@pytest.mark.parametrize("query,records", CASES)
def test_reshaping_records_of_node_properties(query, records):
    fast, rows = both_roads(query, records, "reshaper")
    assert fast == rows


def test_melt_refuses_an_id_it_would_overwrite():
    # pandas refuses such a melt too: the ids would be lost.
    with pytest.raises(ValueError, match="melt: the id field 'name' is also the field of the melted names"):
        _vesko.run("/* | %(name = ::k; ::c) @| melt(name)", jsonl(RAGGED), "jsonl")


def test_melt_lines_are_the_records_json():
    text = jsonl(RAGGED)
    lines = _vesko.run(R + " @| melt(id)", text, "jsonl")
    values = _vesko.loads(text, "jsonl").values(R + " @| melt(id)")
    assert [json.loads(line) for line in lines] == values
    assert len(lines) == 4 * len(RAGGED)


PAIRS = [{"x": i, "y": (i * 7) % 11} for i in range(40)]
MIXED = [
    {"x": 1, "y": 2, "a": "p", "b": "p"},
    {"x": "2.5", "y": 3, "a": "q", "b": None},
    {"x": "n/a", "y": 4, "a": None, "b": "q"},
    {"y": 5, "a": "q", "b": "q"},
    {"x": 4, "a": "p", "b": "q"},
    {"x": 5, "y": 1, "a": "p", "b": "p"},
    {"x": 6, "y": [1], "a": 3, "b": "3"},
    {"x": 7, "y": 1.5, "a": "q", "b": "q"},
]

MEASURES = [
    ("/* @| corr(::x; ::y)", PAIRS),
    ("/* @| corr(::x; ::y)", MIXED),
    ("/* @| spearman(::x; ::y)", MIXED),
    ("/* @| spearman(::x; ::y)", [{"x": 1, "y": 2}, {"x": 1, "y": 2}, {"x": 2, "y": 2}, {"x": 3, "y": 5}]),
    ("/* @| cosine(::x; ::y)", MIXED),
    ("/* @| kappa(::a; ::b)", MIXED),
    ("/* @| f1(::a; ::b)", MIXED),
    ("/* @| corr(::x; ::y)", PAIRS[:1]),
    ("/* @| corr(::x; ::y)", []),
]


@pytest.mark.parametrize("query,records", MEASURES)
def test_measures_of_node_properties(query, records):
    fast, rows = both_roads(query, records, None)
    assert fast == rows


def test_corr_of_node_properties_is_pearsons():
    from statistics import correlation

    xs = [p["x"] for p in PAIRS]
    ys = [p["y"] for p in PAIRS]
    (got,) = _vesko.loads(jsonl(PAIRS), "jsonl").values("/* @| corr(::x; ::y)")
    assert got == pytest.approx(correlation(xs, ys), rel=1e-12)


# Keyed stages over node properties: `@| group(keys) | count`, `@| top` and
# `@| bottom` read each node's keys once, without a row per node, and make
# rows only for the nodes that leave. The same records are read as JSON
# Lines, CSV and XML (attributes), so each road meets its own reading of
# the values: typed values in JSON, texts that read as numbers in the others.
KEYED_RECORDS = {
    "ties": [{"id": i, "k": "abc"[i % 3], "v": [2, 2.0, 1, 2, 3, 1.0][i % 6]} for i in range(12)],
    "nulls": [{"id": 1, "k": None, "v": 4}, {"id": 2, "k": "a"}, {"id": 3, "v": None},
              {"id": 4, "k": "a", "v": 1}, {"k": "b", "v": 4}, {"id": 6, "k": "b", "v": None}],
    "mixed kinds": [{"id": i, "k": k, "v": v} for i, (k, v) in enumerate(
        [(1, "1"), ("1", 1), (1.0, 2.5), (True, "true"), ("a", "b"), ("PT1S", "PT2S"), ("5 km", "300 m"),
         ("", 0), ("x", -0.0), (2.5, "2.5"), ("a", 1e300), (1, "nan")])],
    "one row": [{"id": 7, "k": "a", "v": 3}],
    "no rows": [],
    "many": [{"id": i, "k": (i * 7919) % 13, "v": (i * 104729) % 97 + (0.5 if i % 5 == 0 else 0)}
             for i in range(3000)],
}
COLUMNS = ["id", "k", "v"]


def keyed_text(records, kind):
    """The records as text of `kind`, and the path that reaches them."""
    if kind == "jsonl":
        return jsonl(records), "/*"
    if kind == "csv":
        def cell(v):
            if v is None:
                return ""
            text = json.dumps(v) if isinstance(v, bool) else str(v)
            return '"' + text.replace('"', '""') + '"' if any(c in text for c in ',"\n') else text
        rows = [",".join(cell(r.get(c)) for c in COLUMNS) for r in records]
        return "\n".join([",".join(COLUMNS)] + rows) + "\n", "/*"
    from xml.sax.saxutils import quoteattr
    def element(r):
        attrs = "".join(" %s=%s" % (c, quoteattr(json.dumps(r[c]) if isinstance(r[c], bool) else str(r[c])))
                        for c in COLUMNS if r.get(c) is not None)
        return "<r%s/>" % attrs
    return "<rows>" + "".join(element(r) for r in records) + "</rows>", "/*/*"


KEYED_STAGES = [
    "@| group(::k) | count",
    "@| group(::k; ::v) | count",
    "@| group(name = ::k; \"tag\" = 1) | count",
    "@| group(::missing) | count",
    "@| top(3; ::v)",
    "@| top(3; ::v) | ::id",
    "@| bottom(4; ::v) | ::id",
    "@| top(5; ::v; ::k) | ::id",
    "@| bottom(2; ::k; ::v) | %(::id; ::k)",
    "@| top(0; ::v) | ::id",
    "@| top(-2; ::v) | ::id",
    "@| top(2..4; ::v) | ::id",
    "@| bottom(-3; ::v) | ::id",
    "@| top(11..20; ::v) | ::id",
    "@| top(100; ::v) | ::id @| count",
    "@| top(3; ::missing) | ::id",
    "@| top(2; ::v) | @-",
]
KINDS = ["jsonl", "csv", "xml"]
# Keeps every row in its order and its kind (each key is Null), and sends
# the keyed stage after it down the road through rows.
KEEP_ROWS = " @| sort_by(::no_such_field)"


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("records", list(KEYED_RECORDS), ids=list(KEYED_RECORDS))
@pytest.mark.parametrize("stage", KEYED_STAGES)
def test_keyed_stages_of_node_properties(stage, records, kind):
    text, path = keyed_text(KEYED_RECORDS[records], kind)
    fast, slow = path + " " + stage, path + KEEP_ROWS + " " + stage
    document = _vesko.loads(text, kind)
    def answers(query):
        return (outcome(lambda: _vesko.run(query, text, kind)), outcome(lambda: document.values(query)),
                outcome(lambda: document.nodes(query)))
    assert answers(fast) == answers(slow)


def test_keyed_counts_are_the_groups_sizes():
    records = KEYED_RECORDS["many"]
    text, path = keyed_text(records, "csv")
    counts = {}
    for r in records:
        counts[r["k"]] = counts.get(r["k"], 0) + 1
    assert _vesko.loads(text, "csv").values(path + " @| group(::k) | count") == list(counts.values())
    best = sorted(records, key=lambda r: (-r["v"], r["id"]))[:5]
    assert _vesko.loads(jsonl(records), "jsonl").values("/* @| top(5; ::v) | ::id") == [r["id"] for r in best]
