"""Numbers handed to Python from a run with many results: small whole
numbers are shared among the results that repeat them, so each must read
back as the number it is, of its own type, however often it repeats and
after earlier results were let go."""

import gc
import json
import random

import pytest

import _vesko

# Around the interpreter's own small ints, the shared table's bounds and
# the edges of what a whole number holds; floats that are whole stay floats.
NUMBERS = [0, 1, -1, -5, -6, 255, 256, 257, 1000, 4095, 4096, 4097, 2**53, 2**53 + 1, -(2**63), 2**63 - 1, 2.0, -0.0, 0.5]


def items(repeats=300, seed=7):
    values = NUMBERS * repeats
    random.Random(seed).shuffle(values)
    return values


def same(got, expected):
    return len(got) == len(expected) and all(type(g) is type(e) and g == e for g, e in zip(got, expected))


@pytest.mark.parametrize(
    "query,expected",
    [
        ("/*::", lambda v: v),
        ("/*::n", None),
        ("/*:: @| sort", lambda v: sorted(v)),
        ("/*:: @| unique", lambda v: list(dict.fromkeys(v))),
        ("/*:: @| first(3)", lambda v: v[:3]),
    ],
)
def test_repeated_numbers_read_back_as_themselves(query, expected):
    values = items()
    if expected is None:
        data, want = json.dumps([{"n": x} for x in values]), values
    else:
        data, want = json.dumps(values), expected(values)
    doc = _vesko.loads(data, "json")
    assert same(doc.values(query), want)


def test_shared_numbers_outlive_the_results_before_them():
    values = [257 + (i % 3800) for i in range(20000)]
    doc = _vesko.loads(json.dumps({"v": values}), "json")
    for _ in range(3):
        first = doc.values("/v/*::")
        del first
        gc.collect()
    kept = [doc.values("/v/*::"), doc.values("/v/*::")]
    del kept[0]
    gc.collect()
    assert kept[0] == values
    assert sum(doc.values("/v/*::")) == sum(values)


def test_a_few_results_and_an_empty_run():
    doc = _vesko.loads(json.dumps({"v": [4000, 4000, -3], "w": []}), "json")
    assert doc.values("/v/*::") == [4000, 4000, -3]
    assert doc.values("/w/*::") == []
    assert doc.value("/v/0::") == 4000
