"""Positions on list and table values, pivot, melt, mtld, join and
skipgrams, end to end over JSON: each subject is decoded from JSON text, so
lists and records reach the functions as values. A case gives the values
the stage yields, or the exact refusal that fails the run."""

import json

import pytest

import _vesko


def run(stage, items):
    document = _vesko.loads(json.dumps([json.dumps(x) for x in items]), "json")
    return document.values('/*:: | decode("json") ' + stage)


def refusal(message):
    return ValueError("refused: " + message)


LONG = [{"k": "a", "c": "x", "v": 1}, {"k": "a", "c": "y", "v": 2}, {"k": "b", "c": "x", "v": 3}]
WIDE = [{"k": "a", "x": 1, "y": 2}, {"k": "b", "x": 3, "y": None}]
RECORDS = [{"a": 1, "b": 2}, {"a": 3, "c": "x"}]

# (stage, the stream of subjects, the values or the exact refusal)
CASES = [
    # positions and ranges on a list topic
    ("| [1]", [[10, 20, 30]], [10]),
    ("| [-1]", [[10, 20, 30]], [30]),
    ("| [0]", [[10, 20, 30]], [None]),
    ("| [4]", [[10, 20, 30]], [None]),
    ("| [2..]", [[10, 20, 30]], [[20, 30]]),
    ("| [..-2]", [[10, 20, 30]], [[10, 20]]),
    ("| [3..2]", [[10, 20, 30]], [[]]),
    ("| [1]", [[]], [None]),
    ("| [1..]", [[]], [[]]),
    ("| [2]", [[[1], [2, 3]]], [[2, 3]]),
    ("| [2]", [5], refusal("[]: positional selection is whole-context; write '@| [n]' / '@| [a..b]' (a plain "
                           "'| [cond]' filters per capsa; on a table or a list value, '| [n]' is the row or the "
                           "item)")),
    ("| [1]", [{"a": 1}], refusal("[]: positional selection is whole-context; write '@| [n]' / '@| [a..b]' (a plain "
                                  "'| [cond]' filters per capsa; on a table or a list value, '| [n]' is the row or "
                                  "the item)")),
    # rows of frames and arrays, ragged rows padded by the table reading
    ("@| # | [2]", RECORDS, [{"a": 3, "b": None, "c": "x"}]),
    ("@| # | [-2..1]", RECORDS, [[{"a": 1, "b": 2, "c": None}]]),
    ("@| # | [5]", RECORDS, [None]),
    ("| # | [2]", [[[1, 2], [3]]], [[3, None]]),
    ("| # | [2..] | dim", [[[1, 2], [3], [4, 5]]], [[2, 2]]),
    ("| # | [1]", [[7, 8]], [7]),
    # pivot
    ("@| pivot", LONG, WIDE),
    ('@| pivot("k"; "c"; "v")', [{"v": 1, "c": "x", "k": "a"}, {"c": "y", "k": "a", "v": 2},
                                 {"k": "b", "v": 3, "c": "x"}], WIDE),
    ("| pivot", [LONG], [WIDE]),
    ("| pivot", [LONG[0]], [[{"k": "a", "x": 1}]]),
    ("@| pivot", [], []),
    ("@| pivot", [{"k": 1, "c": "x", "v": 1}, {"k": "1", "c": "y", "v": 2}], [{"k": 1, "x": 1, "y": 2}]),
    ("@| pivot", [{"k": "a", "c": None, "v": 1}, {"k": None, "c": "z", "v": 2}],
     [{"k": "a", "": 1, "z": None}, {"k": None, "": None, "z": 2}]),
    ('@| pivot("k"; "c")', LONG, refusal("pivot takes the row, column and value fields (pivot(row; column; value)), "
                                         "or no operand to read the first three fields by position")),
    ("@| pivot", [{"k": "a", "c": "x", "v": 1}, {"k": "a", "c": "x", "v": 5}],
     refusal("pivot: two values for row 'a', column 'x' (1 and 5); aggregate before the pivot")),
    ("@| pivot", [LONG[0], 7], refusal("pivot: value 2 is a number, not a record")),
    ('@| pivot("k"; "c"; "w")', LONG, refusal("pivot: record 1 has no field 'w'")),
    ("@| pivot", [LONG[0], {"k": "a", "c": "y"}], refusal("pivot: record 2 has 2 field(s); three are needed (row, "
                                                           "column, value)")),
    # melt
    ("@| melt(id)", [{"id": 1, "a": 2, "b": 3}],
     [{"id": 1, "name": "a", "value": 2}, {"id": 1, "name": "b", "value": 3}]),
    ("@| melt(id)", [{"a": [1]}], [{"id": None, "name": "a", "value": [1]}]),
    ("@| melt(id; k)", [{"k": "p", "x": 1, "id": 9}], [{"id": 9, "k": "p", "name": "x", "value": 1}]),
    ("@| melt(id; --name=field --value=v)", [{"id": 1, "a": 2}], [{"id": 1, "field": "a", "v": 2}]),
    ("@| melt", [{"a": 1}, {}], [{"name": "a", "value": 1}]),
    ("| melt(id)", [[{"id": 1, "a": 2}]], [[{"id": 1, "name": "a", "value": 2}]]),
    ("@| melt(id)", [3], refusal("melt: value 1 is a number, not a record")),
    ("@| melt(id)", [{"id": 1}, "t"], refusal("melt: value 2 is text, not a record")),
    # An id named as the name or value field would be overwritten.
    ("@| melt(name)", [{"name": "n", "city": "Oslo"}],
     refusal("melt: the id field 'name' is also the field of the melted names: call that one otherwise with --name=…")),
    ("@| melt(k; value)", [{"value": 1, "k": 2}],
     refusal("melt: the id field 'value' is also the field of the melted values: call that one otherwise with "
             "--value=…")),
    ("@| melt(id; --name=v --value=v)", [{"id": 1, "a": 2}],
     refusal("melt: the melted fields' names and values would both be the field 'v': give them apart with --name=… "
             "or --value=…")),
    ("@| melt(name; --name=field)", [{"name": "n", "city": "Oslo"}], [{"name": "n", "field": "city", "value": "Oslo"}]),
    ("@| pivot(id; name; value)", [{"id": 1, "name": "a", "value": 2}, {"id": 1, "name": "b", "value": 3}],
     [{"id": 1, "a": 2, "b": 3}]),
    # mtld
    ("@| mtld", ["a", "a", "a", "a"], [2.0]),
    ("@| mtld(0.5)", ["a", "b", "a", "b"], [4.0]),
    ("@| mtld", ["a", "b", "c"], [None]),
    ("@| mtld", [], [None]),
    ("@| mtld", [1, "1", 1.0, "1"], [2.0]),
    ("@| mtld(1)", ["a"], refusal("mtld takes a type-token ratio between 0 and 1 \u2014 mtld(0.72)")),
    ("@| mtld(0.0)", ["a"], refusal("mtld takes a type-token ratio between 0 and 1 \u2014 mtld(0.72)")),
    # join
    ('@| join(", ")', [1, "x", None], ["1, x, "]),
    ('@| join(", ")', [], [""]),
    ("@| join", ["a", "b"], ["ab"]),
    # skipgrams
    ("@| skipgrams(2; 1)", ["a", "b", "c"], [["a", "b"], ["a", "c"], ["b", "c"]]),
    ("@| skipgrams(2; 0)", ["a", "b", "c"], [["a", "b"], ["b", "c"]]),
    ("@| skipgrams(3; 0)", ["a", "b"], []),
    ("@| skipgrams(1; 0)", ["a", "b"], [["a"], ["b"]]),
    ("@| skipgrams(3; 2)", list("abcde"),
     [list(w) for w in ["abc", "abd", "abe", "acd", "ace", "ade", "bcd", "bce", "bde", "cde"]]),
    # measures of two expressions over the capsae: ties in both ranks
    ("@| spearman(:p; :q)", [{"p": 1, "q": 2}, {"p": 2, "q": 2}, {"p": 3, "q": 5}, {"p": 3, "q": 1}], [0.0]),
    ("@| spearman(:p; :q)", [{"p": 1, "q": 10}, {"p": 1, "q": 10}, {"p": 2, "q": 30}], [1.0]),
    ("@| kappa(:a; :b)", [{"a": "x", "b": "x"}, {"a": "y", "b": "x"}, {"a": "y", "b": "y"}, {"a": "x", "b": "x"}],
     [0.5]),
    ("@| skipgrams(2; 100000000) | count", list(range(5000)),
     refusal("skipgrams: 5000 values give more than 10000000 sequences; narrow the stream first")),
]


@pytest.mark.parametrize("stage,items,expected", CASES)
def test_reshaping(stage, items, expected):
    if isinstance(expected, Exception):
        with pytest.raises(ValueError) as info:
            run(stage, items)
        assert str(info.value) == str(expected)
    else:
        assert run(stage, items) == expected


def test_range_of_a_long_list_holds_only_its_items():
    assert run("| [-3..] ", [list(range(100000))]) == [[99997, 99998, 99999]]


def test_pivot_of_sparse_keys_is_refused_before_it_is_built():
    # every row its own column: 20,000 rows of 20,000 columns
    records = [{"k": i, "c": i, "v": 1} for i in range(20000)]
    with pytest.raises(ValueError) as info:
        run("@| pivot | count", records)
    assert str(info.value) == ("refused: pivot: 20000 rows and 20000 columns make more than 100000000 cells; "
                               "narrow the stream first")


def test_melt_then_pivot_restores_the_records():
    wide = [{"id": i, "a": i * 2, "b": str(i)} for i in range(50)]
    assert run("@| melt(id) @| pivot(id; name; value)", wide) == wide


def mtld_reference(tokens, threshold):
    def factors(seq):
        types, count, total, ratio = set(), 0, 0.0, 1.0
        for t in seq:
            types.add(t)
            count += 1
            ratio = len(types) / count
            if ratio <= threshold:
                total, types, count, ratio = total + 1, set(), 0, 1.0
        if count:
            total += (1 - ratio) / (1 - threshold)
        return total

    forward, backward = factors(tokens), factors(reversed(tokens))
    if forward <= 0 or backward <= 0:
        return None
    return (len(tokens) / forward + len(tokens) / backward) / 2


@pytest.mark.parametrize("seed", range(5))
def test_mtld_agrees_with_the_two_passes(seed):
    import random

    rng = random.Random(seed)
    # a long run of new words then short repeats: segments of every size
    tokens = [f"w{i}" for i in range(rng.randrange(50, 300))]
    tokens += [rng.choice("abcdefg") for _ in range(rng.randrange(200, 2000))]
    rng.shuffle(tokens[: len(tokens) // 3])
    expected = mtld_reference(tokens, 0.72)
    (got,) = run("@| mtld", tokens)
    assert got == pytest.approx(expected, rel=1e-12)
