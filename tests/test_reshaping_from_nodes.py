"""Reshaping records made of node properties, and measures of two node
properties, over JSON Lines: `/* | %(fields) @| pivot/melt` and
`/* @| corr(::x; ::y)` read the nodes without rows. Each case runs twice,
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
]


@pytest.mark.parametrize("query,records", CASES)
def test_reshaping_records_of_node_properties(query, records):
    fast, rows = both_roads(query, records, "reshaper")
    assert fast == rows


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
