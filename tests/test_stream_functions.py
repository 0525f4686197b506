"""Stream functions over a whole stream ('@| name'): selection, windows and
combinations, distinctness measures, the numeric aggregates and the
whole-stream texts, read back as typed values."""

import json
import math

import pytest

import _vesko


def values(command, stream):
    return _vesko.loads(json.dumps(stream), "json").values("/*:: @| " + command)


def refusal(command, stream):
    with pytest.raises(ValueError) as info:
        values(command, stream)
    return str(info.value)


def same(a, b):
    """Equal values of equal Python types, NaN-free, recursively."""
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, float) and a == 0.0:
        return math.copysign(1.0, a) == math.copysign(1.0, b)
    return a == b


# (command, stream, expected values)
SELECTION = [
    ("count", [], [0]),
    ("count", [None, None, None], [3]),
    ("count", [1, "a", [2]], [3]),
    ("hapax", ["a", "b", "a", None, None, "c"], ["b", "c"]),
    ("hapax", [1, "1", 1.0, 2], [2]),
    ("hapax", [], []),
    ("unique", [None, 1, None, 1.0], [None, 1]),
    # Int 0, Float -0.0 and the text "0" are one value.
    ("unique", [0, -0.0, "0", "a"], [0, "a"]),
    ("unique", [-0.0, 0, "0"], [-0.0]),
]

WINDOWS = [
    ("ngrams(2)", ["a", "b", "c"], [["a", "b"], ["b", "c"]]),
    ("ngrams(1)", ["a", "b", "c"], [["a"], ["b"], ["c"]]),
    ("ngrams(3)", ["a", "b", "c"], [["a", "b", "c"]]),
    ("ngrams(4)", ["a", "b", "c"], []),
    ("bigrams", [1, None, 2], [[1, None], [None, 2]]),
    ("trigrams", [1, 2, 3, 4], [[1, 2, 3], [2, 3, 4]]),
    ("bigrams", [], []),
    ("pairs", [3, 1, 3, None, 2], [[1, 2], [1, 3], [2, 3]]),
    ("triples", ["d", "b", "a", "c"], [["a", "b", "c"], ["a", "b", "d"], ["a", "c", "d"], ["b", "c", "d"]]),
    ("combinations(1)", [2, 1, 2], [[1], [2]]),
    ("combinations(3)", [1, 2, 3], [[1, 2, 3]]),
    ("combinations(5)", [1, 2, 3, 4], []),
    ("combinations(2)", ["b", "a"], [["a", "b"]]),
    ("pairs", [None, None], []),
]

MEASURES = [
    ("ttr", ["a", "b", "a", "b"], [0.5]),
    ("ttr", ["a", None], [1.0]),
    ("ttr", [None, None], [None]),
    ("ttr", [], [None]),
    ("jaccard", ["a"], [0.0]),
    ("jaccard", [], [None]),
    ('jaccard(@("a"; "b"))', ["a", "c", "a"], [1 / 3]),
    ('jaccard("a")', ["a"], [1.0]),
    ('jaccard(@("a"; "b"))', [None], [0.0]),
    ("frequencies", ["a", "b", "a"], [{"value": "a", "n": 2}, {"value": "b", "n": 1}]),
    # Ties ascending by value; nulls left out; the value as first seen.
    ("frequencies", ["b", None, "a", 1.0, 1], [{"value": 1.0, "n": 2}, {"value": "a", "n": 1}, {"value": "b", "n": 1}]),
    ("frequencies(-1)", ["a", "b", "a"], [{"value": "b", "n": 1}]),
    # Plain numbers alone: each entry shows its value's first form.
    ("frequencies", [2, 1.0, 1, 2.0, -0.0, 0, 3.5],
     [{"value": -0.0, "n": 2}, {"value": 1.0, "n": 2}, {"value": 2, "n": 2}, {"value": 3.5, "n": 1}]),
    # Equal counts in the value order: booleans, numbers, texts bytewise.
    ("frequencies", ["b", 2, True, "abcdefghij", -0.5, "abcdefghi", -5, 0, "a", "ab", 1e300],
     [{"value": v, "n": 1} for v in [True, -5, -0.5, 0, 2, 1e300, "a", "ab", "abcdefghi", "abcdefghij", "b"]]),
    ("pairs", [2, "b", -1, "a"], [[-1, 2], [-1, "a"], [-1, "b"], [2, "a"], [2, "b"], ["a", "b"]]),
    ("frequencies(1)", ["a", "b", "a"], [{"value": "a", "n": 2}]),
    ("frequencies(2..3)", ["a", "b", "a", "c", "c", "c", "d"], [{"value": "a", "n": 2}, {"value": "b", "n": 1}]),
    ("frequencies", [], []),
]

NUMBERS = [
    ("min", [3, "2", None, "x"], ["2"]),
    ("max", [1, 1.0], [1.0]),
    ("min", [], [None]),
    ("max", [None, True, "x"], [None]),
    ("product", [], [1]),
    ("product", [2, 3], [6]),
    ("product", [2, None, 3], [6.0]),
    ("product", [None, "x"], [None]),
    ("product", [4611686018427387904, 4], [1.8446744073709552e19]),
    ("median", [1, 2, 3], [2]),
    ("median", [3, 1, 2, 4], [2.5]),
    ("median", [1, 2.0, 3], [2.0]),
    ("median", [1, None, 3], [2.0]),
    ("median", [], [None]),
    ("median", ["x"], [None]),
    ("percentile(50)", [1, 2, 3, 4], [2.5]),
    ("percentile(0)", [4, 3, 2, 1], [1]),
    ("percentile(100)", [1, 2, 3, 4], [4]),
    ("percentile(90)", [7], [7]),
    ("percentile(25.0)", [1, 2, 3, 4, 5], [2]),
    ("percentile(90)", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], [9.1]),
    ("var", [2, 4, 4, 4, 5, 5, 7, 9], [4.0]),
    ("var(sample)", [2, 4, 4, 4, 5, 5, 7, 9], [4.571428571428571]),
    ("variance", [5], [0.0]),
    ("var(sample)", [5], [None]),
    ("var", [], [None]),
    ("std", [2, 4, 4, 4, 5, 5, 7, 9], [2.0]),
    ("stddev(sample)", [1, 2, 3, 4], [1.2909944487358056]),
    ("std", [1, "x", 3], [1.0]),
    ("std(sample)", [1], [None]),
    ("entropy", ["a", "b", "a", "b"], [1.0]),
    ("entropy", [5, 5], [1.0]),
    ("entropy", [0, 0], [None]),
    ("entropy", ["a", "a"], [-0.0]),
    ("entropy", [], [None]),
    ("yule_k", [1, 1, 1, 1], [0.0]),
    ("yule_k", [0, -2], [None]),
    ("yule_k", [2, 2], [2500.0]),
]

TEXTS = [
    ("json", [], ["[]"]),
    ("jsonl", [], [""]),
    ("json", [1, "a", None, True, 2.5], ['[1, "a", null, true, 2.5]']),
    ("jsonl", [1, "b"], ['1\n"b"']),
]


@pytest.mark.parametrize("command,stream,expected", SELECTION + WINDOWS + MEASURES + NUMBERS + TEXTS)
def test_stream_function(command, stream, expected):
    got = values(command, stream)
    assert same(got, expected), got


@pytest.mark.parametrize("command,stream,message", [
    ("percentile(101)", [1], "percentile takes a number from 0 to 100 — percentile(90)"),
    ("percentile(-1)", [1], "percentile takes a number from 0 to 100 — percentile(90)"),
    ("percentile", [1], "percentile takes a number from 0 to 100 — percentile(90)"),
    ('percentile("50")', [1], "percentile takes a number from 0 to 100 — percentile(90)"),
])
def test_refusals_are_worded_exactly(command, stream, message):
    assert refusal(command, stream) == "refused: " + message


def test_combinations_beyond_the_bound_are_refused_not_built():
    stream = list(range(400))
    assert refusal("triples", stream) == (
        "refused: triples: 400 values give more than 10000000 combinations; narrow the stream first")
    assert refusal("combinations(200)", stream) == (
        "refused: combinations: 400 values give more than 10000000 combinations; narrow the stream first")
    # Duplicates count once: 3 distinct values make one triple.
    assert values("triples", [1, 2, 3] * 1000) == [[1, 2, 3]]


# '| name' runs the evaluator on each capsa's list topic (windows make them)
# and puts the result back as one topic: one value bare, any other number of
# values as a list; a list put in order, made unique or counted out stays a
# list however many items it keeps, and 'first' and 'last' give the item.
@pytest.mark.parametrize("stage,stream,expected", [
    ("sort", [3, 1, "B", "b", 2, 1], [[1, 1, 2, 3, "B", "b"]]),
    # Collated ties ("b" and "B") keep their stream order.
    ('sort("en")', ["b", "B", "a"], [["a", "b", "B"]]),
    ('sort("en")', ["B", "b", "a"], [["a", "B", "b"]]),
    ("unique", [1, 1.0, None, "1", None], [[1, None]]),
    ("first(2)", [1, 2, 3], [[1, 2]]),
    ("first(1)", [1, 2, 3], [[1]]),
    ("first", [1, 2, 3], [1]),
    ("last", [1, 2, 3], [3]),
    ("sort", [3], [[3]]),
    ("unique", [4, 4], [[4]]),
    ("reverse", [3], [[3]]),
    ("last(5)", [3], [[3]]),
    ("last(2)", [1, 2, 3], [[2, 3]]),
    ("first(0)", [1, 2, 3], [[]]),
    ("reverse", [1, 2, 3], [[3, 2, 1]]),
    ("median", [3, "x", 1], [2.0]),
    ("count", [None, 1], [2]),
])
def test_the_per_capsa_route(stage, stream, expected):
    query = f"/*:: @| ngrams({len(stream)}) | {stage}"
    assert same(values_of(query, stream), expected)


@pytest.mark.parametrize("query,expected", [
    ("/one | sort", [[5]]),
    ("/one | sort | json", ["[5]"]),
    ("= @(3) | sort", [[3]]),
    ("= @(4; 4) | unique", [[4]]),
    ("/none | sort", [[]]),
    ("/none | first", []),
    ("/none | last", []),
    ("= @() | first", []),
    ("/one | first", [5]),
])
def test_a_list_stays_a_list(query, expected):
    doc = _vesko.loads('{"one": [5], "none": []}', "json")
    assert same(doc.values(query), expected)


def values_of(query, stream):
    return _vesko.loads(json.dumps(stream), "json").values(query)


def test_one_hundred_thousand_values_in_one_pass():
    stream = [i % 1000 for i in range(100_000)]
    got = values("frequencies(3)", stream)
    assert got == [{"value": 0, "n": 100}, {"value": 1, "n": 100}, {"value": 2, "n": 100}]
    assert values("ttr", stream) == [0.01]
    assert values("median", stream) == [499.5]


def test_a_field_chain_of_the_topic_projects_each_item():
    doc = json.dumps({"items": [{"p": 3}, {"p": 1}, {"q": 2}]})
    # The list of records each capsa recalls, projected by ':p' before 'max'.
    query = "/items/* | %(p = ::p) @| .l(@*) | $.l | max(:p)"
    assert _vesko.run(query, doc, "json") == ["3", "3", "3"]
    assert _vesko.run("/items/* | %(p = ::p) @| .l(@*) | $.l | max(:zz)", doc, "json") == ["", "", ""]
