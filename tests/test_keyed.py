"""The keyed functions (sort_by, unique_by, min_by, max_by, top, bottom,
group, and group fused with count), end to end."""

import json

import pytest

import _vesko

ITEMS = json.dumps(
    {
        "items": [
            {"n": "a", "p": 3, "t": "x"},
            {"n": "b", "p": 1, "t": "y"},
            {"n": "c", "p": None, "t": "x"},
            {"n": "d", "p": 3, "t": "y"},
            {"n": "e", "p": 2.0, "t": "x"},
        ]
    }
)
MIN = "-9223372036854775808"


# (stage over /items/*, names of the capsae that come out)
KEYED = [
    # Null keys last, ties keep input order; 2.0 sorts with the integers.
    ("@| sort_by(::p)", "b e a d c"),
    ("@| sort_by(::t; ::n)", "a c e b d"),
    ("@| sort_by(::missing)", "a b c d e"),
    # Null is a key like any other; the first of each key stays.
    ("@| unique_by(::t)", "a b"),
    ("@| unique_by(::p)", "a b c e"),
    ("@| unique_by(::missing)", "a"),
    # Every capsa tied for the extreme key, Nulls left out.
    ("@| max_by(::p)", "a d"),
    ("@| min_by(::p)", "b"),
    ("@| max_by(::t)", "b d"),
    ("@| min_by(::missing)", ""),
    ("@| top(2; ::p)", "a d"),
    ("@| top(2..3; ::p)", "d e"),
    ("@| top(-1; ::p)", "b"),
    ("@| top(0; ::p)", ""),
    (f"@| top({MIN}; ::p)", "a d e b"),
    ("@| top(9..; ::p)", ""),
    ("@| bottom(2; ::p)", "b e"),
    ("@| bottom(-2; ::p)", "a d"),
]


@pytest.mark.parametrize("stage, names", KEYED)
def test_keyed_functions(stage, names):
    assert _vesko.run(f"/items/* {stage} | ::n", ITEMS, "json") == names.split()


def test_equal_keys_across_kinds_are_one_key():
    # 1, 1.0 and "1" are one key, as are -0.0 and 0; Null is a key too.
    doc = json.dumps([1, 1.0, "1", -0.0, 0, None, None, "x"])
    assert _vesko.run("/* @| unique_by(::)", doc, "json") == ["/0", "/3", "/5", "/7"]


GROUPS = [
    # One capsa per key in order of first appearance; its topic lists the
    # members' values (node names here), its registers hold the keys.
    # a group's topic lists its members' contents (here their "n" fields)
    ("/items/* @| group(::t) | $_:n", ['["a", "c", "e"]', '["b", "d"]']),
    ("/items/* @| group(k = ::t) | %.", ['{"k": "x"}', '{"k": "y"}']),
    ("/items/* @| group(::t; ::p) | %.", ['{"t": "x", "p": 3}', '{"t": "y", "p": 1}', '{"t": "y", "p": 3}', '{"t": "x", "p": 2}']),
    # A Null key keeps the capsa out of every group.
    ("/items/* @| group(::p) | count", ["2", "1", "1"]),
    ("/items/* @| group(::t) | count", ["3", "2"]),
    ("/items/* @| group(::t) | count | %.", ['{"t": "x"}', '{"t": "y"}']),
    ("/items/* @| group(::missing)", []),
    # Keys read the topic too.
    ("/items/*::p @| sort_by($_)", ["1", "2", "3", "3", ""]),
    ("/none/* @| group(::t) | count", []),
    # Keyed functions with '|' work inside each group.
    ("/items/* @| group(::t) | sort_by(::p) | $_:n", ['["e", "a", "c"]', '["b", "d"]']),
    ("/items/* @| group(::t) | max_by(::p) | $_:n", ['["a"]', '["d"]']),
    ("/items/* @| group(::t) | sort_by(::p) @| ungroup | ::n", ["e", "a", "c", "b", "d"]),
    # A capsa without members passes a per-group stage unchanged.
    ("/items/* @| group(::t) @| ungroup | sort_by(::p) | ::n", ["a", "c", "e", "b", "d"]),
]


@pytest.mark.parametrize("query, expected", GROUPS)
def test_group(query, expected):
    assert _vesko.run(query, ITEMS, "json") == expected


# '@| group(k) | count' inside a pipe keeps counts, never the members: the
# same rows as a stage between the two ('| [true]', which keeps every group
# whole) and as the query's own pipeline.
PIPED_COUNTS = [
    "group(::t) | count",
    "group(::p) | count | %(p = $.p; n = $_)",
    "group(::t; ::p) | count | %.",
    "group(k = ::missing) | count",
    'group("k", (::p | json)) | count | %(k = $.k; n = $_)',
]


@pytest.mark.parametrize("stage", PIPED_COUNTS)
def test_a_group_counted_in_a_pipe_is_the_groups_counted(stage):
    piped = _vesko.run(f"= @(( /items/* @| {stage} ))", ITEMS, "json")
    kept = _vesko.run(f"= @(( /items/* @| {stage.replace(' | count', ' | [true] | count', 1)} ))", ITEMS, "json")
    assert piped == kept
    assert json.loads(piped[0]) == [json.loads(v) for v in _vesko.run(f"/items/* @| {stage}", ITEMS, "json")]


def test_group_of_values_lists_the_topics():
    doc = json.dumps([3, 1, 3, 2, 1])
    assert _vesko.run("/*:: @| group(v = ::) | count", doc, "json") == ["2", "2", "1"]


# ---- A computed key, and a member's property counted, on the road that folds the groups -----------


def generated_rows(seed, n=400):
    import random
    rng = random.Random(seed)
    rows = []
    for i in range(n):
        price = rng.choice([rng.randrange(100), rng.randrange(100) + 0.5, None, "", "n/a", -rng.randrange(50),
                            "007", "-0", "1e2", "12.50", " 5"])
        rows.append({"id": i, "town": rng.choice(["Oslo", "Αθήνα", "北京"]), "price": price,
                     "ref": rng.choice(["r1", "r2", None])})
    return rows


def as_csv(rows):
    def cell(v):
        return "" if v is None else str(v)
    return "id,town,price,ref\n" + "".join(",".join(cell(r[k]) for k in ("id", "town", "price", "ref")) + "\n"
                                            for r in rows)


# Each key in the folded form beside the same key read through a pipe, which
# takes the general road: both must give the same groups and ranks.
COMPUTED_KEYS = [
    ("cheap = ::price < 50", "cheap = (::price | $_) < 50"),
    ("d = ::price * 2 > 60", "d = (::price | $_) * 2 > 60"),
    ("band = (::price > 30 ? 'high' : 'low')", "band = ((::price | $_) > 30 ? 'high' : 'low')"),
    ("t = \"${::town}-${::price}\"", "t = \"${::town | $_}-${::price | $_}\""),
    ("p = ::price ?? 0", "p = (::price | $_) ?? 0"),
    # One property beside a literal, either way round, under each operator.
    ("low = 50 >= ::price", "low = 50 >= (::price | $_)"),
    ("one = ::ref = 'r1'", "one = (::ref | $_) = 'r1'"),
    ("other = ::ref != 'r1'", "other = (::ref | $_) != 'r1'"),
    ("half = ::price == '\\.5$'", "half = (::price | $_) == '\\.5$'"),
    ("whole = ::price !== '\\.'", "whole = (::price | $_) !== '\\.'"),
    ("has = ::town *= 'Os'", "has = (::town | $_) *= 'Os'"),
    ("ten = ::price = 10", "ten = (::price | $_) = 10"),
    # A number literal of either kind: the property's plain numbers are
    # read once for the comparison and the sum over it.
    ("fr = 10.5 < ::price", "fr = 10.5 < (::price | $_)"),
    ("neg = ::price >= -0.0", "neg = (::price | $_) >= -0.0"),
    ("seven = ::price = 7.0", "seven = (::price | $_) = 7.0"),
    ("word = ::price < 'm'", "word = (::price | $_) < 'm'"),
    ("none = ::price = null", "none = (::price | $_) = null"),
]


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("kind", ["json", "csv"])
@pytest.mark.parametrize("key,general", COMPUTED_KEYS)
def test_computed_keys_fold_as_the_general_road_groups(seed, kind, key, general):
    rows = generated_rows(seed)
    text, path = (json.dumps(rows), "/*") if kind == "json" else (as_csv(rows), "/row")
    fields = "n = ($_ @| count); r = (::ref @| count); s = (::id @| sum); p = (::price @| sum)"
    for stage in [f"group({key}) | %({fields})", f"group({key}) | count", f"top(5; {key.split(' = ', 1)[1]}) | ::id"]:
        folded = _vesko.run(f"{path} @| {stage}", text, kind)
        walked = _vesko.run(f"{path} @| {stage.replace(key, general).replace(key.split(' = ', 1)[1], general.split(' = ', 1)[1])}", text, kind)
        assert folded == walked, stage
        assert folded, stage


# ---- The key that puts every text after every number, its value read once -----------------------


def mixed_rows(seed, n=300):
    import random
    rng = random.Random(seed)
    pool = [3, 3.0, -1, 2 ** 53 + 1, 0.5, "3", "007", "", "a", "B", "ä", True, False, None, [1, "x"], [], {"q": 1},
            "1e2", " 5"]
    rows = []
    for i in range(n):
        row = {"id": i}
        if rng.random() < 0.9:
            row["v"] = rng.choice(pool)
        if rng.random() < 0.1:
            row["V"] = rng.choice(pool)  # a second member the name test in any case finds
        if rng.random() < 0.5:
            row["w"] = rng.choice(pool)
        rows.append(row)
    return rows


# The subject read three times by the key, and the same key written so that
# it is evaluated as written (its last fallback is not the bare false).
TEXT_KEYED_SUBJECTS = ["::v", "( /(/(?i)^v$/):::sql ?? ::v ?? ::w)", "(::v ?? ::w)", "/v/*", "::missing"]


@pytest.mark.parametrize("seed", [3, 4])
@pytest.mark.parametrize("subject", TEXT_KEYED_SUBJECTS)
def test_a_key_ordering_texts_after_numbers_reads_as_written_out(seed, subject):
    doc = _vesko.loads(json.dumps(mixed_rows(seed)), "json")
    once = f'(({subject} | json) == "\\""* ? "~${{{subject}}}" : ({subject} ?? false))'
    written = once.replace("?? false)", "?? false ?? false)")
    assert written != once
    record = "%(k = $.key; n = ($_ @| count); s = (::id @| sum))"
    for stage in [f'group("key", KEY) | {record}', 'group("key", KEY) | count', "sort_by(KEY) | ::id",
                  "sort_by(KEY; ::id) @| first(40) | ::id", "top(7; KEY) | ::id"]:
        got = doc.values("/* @| " + stage.replace("KEY", once))
        assert got == doc.values("/* @| " + stage.replace("KEY", written)), stage
        assert got, stage


# ---- Short text keys found again by their bytes ---------------------------------------------------


def near_keys():
    """Keys of every length from 1 to 20, each alike with another but at one
    byte (the first, a middle one, the last): two of one length share their
    first and last words but for that byte."""
    keys = []
    for n in range(1, 21):
        base = "abcdefghijklmnopqrst"[:n]
        keys.append(base)
        for at in sorted({0, n // 2, n - 1}):
            keys.append(base[:at] + "Z" + base[at + 1:])
    return keys


@pytest.mark.parametrize("kind", ["csv", "json"])
def test_group_counts_of_near_short_keys(kind):
    import random
    from collections import Counter
    rng = random.Random(7)
    picked = [rng.choice(near_keys()) for _ in range(3000)]
    if kind == "csv":
        text, path = "k,v\n" + "".join(f"{k},{i}\n" for i, k in enumerate(picked)), "/row"
    else:
        text, path = json.dumps([{"k": k, "v": i} for i, k in enumerate(picked)]), "/*"
    doc = _vesko.loads(text, kind)
    record = "%(k = $.k; n = ($_ @| count); s = (::v @| sum))"
    folded = doc.values(f"{path} @| group(::k) | {record}")
    assert folded == doc.values(f"{path} @| group(k = (::k | $_)) | {record}")
    sums = Counter()
    for i, k in enumerate(picked):
        sums[k] += i
    assert {r["k"]: (r["n"], r["s"]) for r in folded} == {k: (n, sums[k]) for k, n in Counter(picked).items()}
    assert len(doc.values(f"{path} @| group(::k) | count")) == len(set(picked))


# ---- top and bottom over a column of integers, many of them tied ----------------------------------


def integer_rows(seed, mixed, n=3000):
    import random
    rng = random.Random(seed)
    big = 2 ** 53
    rows = []
    for i in range(n):
        x = rng.choice([rng.randrange(-50, 50), rng.randrange(-50, 50), big + rng.randrange(3), -big - rng.randrange(3),
                        2 ** 63 - 1] + (["7.5", "n/a", "", "007", "-0"] if mixed else []))
        rows.append((i, x))
    return rows


@pytest.mark.parametrize("mixed", [False, True])
@pytest.mark.parametrize("stage", ["top(10; ::x)", "bottom(10; ::x)", "top(2..5; ::x)", "bottom(1; ::x)",
                                   "top(0; ::x)", "top(-3; ::x)"])
def test_ranked_integer_fields_as_the_general_road_ranks(mixed, stage):
    rows = integer_rows(5, mixed)
    text = "id,x\n" + "".join(f"{i},{x}\n" for i, x in rows)
    doc = _vesko.loads(text, "csv")
    folded = doc.values(f"/row @| {stage} | ::id")
    assert folded == doc.values(f"/row @| {stage.replace('::x', '(::x | $_)')} | ::id")
    if not mixed and stage in ("top(10; ::x)", "bottom(10; ::x)"):
        # The first ten in the stage's order, the earlier row first among equals.
        sign = -1 if stage.startswith("top") else 1
        assert [int(i) for i in folded] == [i for _, i in sorted(((x, i) for i, x in rows),
                                                                 key=lambda p: (sign * p[0], p[1]))[:10]]
