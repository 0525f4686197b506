"""The context stages of the aggregate pipe end to end: shift, window,
zscore, number, outline, timeline and the pairwise measures, each over
partitions of the stream."""

import json
import random

import pytest

import _vesko

MIN = "-9223372036854775808"
MAX = "9223372036854775807"


def items(*rows):
    return json.dumps({"items": list(rows)})


GROUPED = items(
    {"g": "a", "v": 10}, {"g": "b", "v": 20}, {"g": "a", "v": 30}, {"g": "b", "v": 40}
)
FIVE = items(*({"v": v} for v in (1, 2, 3, 4, 5)))
KEYS = items({"g": 1, "v": 1}, {"g": 1.0, "v": 2}, {"g": None, "v": 3}, {"g": "1", "v": 4})
PAIRS = items({"x": 1, "y": 2}, {"x": 2, "y": 4}, {"x": 3, "y": 6}, {"y": 9}, {"x": "4", "y": "8"})
LABELS = items(
    {"t": True, "p": True}, {"t": False, "p": True}, {"t": True, "p": False}, {"t": None, "p": True}
)
DEPTHS = items(
    {"d": 1, "t": "Intro"}, {"d": 2, "t": "Scope"}, {"d": 2, "t": "Terms"},
    {"d": 1, "t": "Method"}, {"d": 3, "t": "Tools"},
)

# (query, document, lines)
CASES = [
    # shift: lag and lead, the limits, partitions.
    ("/items/*::v @| shift(1)", GROUPED, ["", "10", "20", "30"]),
    ("/items/*::v @| shift(-1)", GROUPED, ["20", "30", "40", ""]),
    ("/items/*::v @| shift(0)", GROUPED, ["10", "20", "30", "40"]),
    ("/items/*::v @| shift(5)", GROUPED, ["", "", "", ""]),
    (f"/items/*::v @| shift({MAX})", GROUPED, ["", "", "", ""]),
    (f"/items/*::v @| shift({MIN})", GROUPED, ["", "", "", ""]),
    ("/items/*::v @| shift(1; ::g)", GROUPED, ["", "", "10", "20"]),
    ("/items/*::v @| shift(-1, ::g)", GROUPED, ["30", "40", "", ""]),
    # 1, 1.0 and "1" sort as one key; a Null key stands alone.
    ("/items/*::v @| shift(1; ::g)", KEYS, ["", "1", "", "2"]),
    # A capsa without a topic gives its node's content, never its name.
    ("/items/*/v @| shift(1)", GROUPED, ["", "10", "20", "30"]),
    ("/items/*/v @| shift(0)", GROUPED, ["10", "20", "30", "40"]),
    ("/none/* @| shift(1)", GROUPED, []),
    # Members are emptied: ungroup has nothing to unfold.
    ("/items/* @| group(::g) @| shift(0) @| ungroup", GROUPED,
     ['[{"g": "a", "v": 10}, {"g": "a", "v": 30}]', '[{"g": "b", "v": 20}, {"g": "b", "v": 40}]']),
    # window: ranges, counts, open ends, partitions.
    ("/items/*::v @| window(-1..1)", FIVE, ["[1, 2]", "[1, 2, 3]", "[2, 3, 4]", "[3, 4, 5]", "[4, 5]"]),
    ("/items/*::v @| window(3)", FIVE, ["[1]", "[1, 2]", "[1, 2, 3]", "[2, 3, 4]", "[3, 4, 5]"]),
    ("/items/*::v @| window(0..0)", FIVE, ["[1]", "[2]", "[3]", "[4]", "[5]"]),
    ("/items/*::v @| window(..)", FIVE, ["[1, 2, 3, 4, 5]"] * 5),
    ("/items/*::v @| window(1..2)", FIVE, ["[2, 3]", "[3, 4]", "[4, 5]", "[5]", "[]"]),
    ("/items/*::v @| window(-2..)", FIVE,
     ["[1, 2, 3, 4, 5]", "[1, 2, 3, 4, 5]", "[1, 2, 3, 4, 5]", "[2, 3, 4, 5]", "[3, 4, 5]"]),
    (f"/items/*::v @| window({MIN}..{MAX})", FIVE, ["[1, 2, 3, 4, 5]"] * 5),
    (f"/items/*::v @| window({MAX}..{MAX})", FIVE, ["[]"] * 5),
    ("/items/*::v @| window(-1..0; ::g)", GROUPED, ["[10]", "[20]", "[10, 30]", "[20, 40]"]),
    ("/items/*::v @| window(..0, ::g)", GROUPED, ["[10]", "[20]", "[10, 30]", "[20, 40]"]),
    ("/items/*::v @| window(3; ::g)", KEYS, ["[1]", "[1, 2]", "[3]", "[1, 2, 4]"]),
    ("/items/*/v @| window(-1..0)", GROUPED, ["[10]", "[10, 20]", "[20, 30]", "[30, 40]"]),
    ("/none/* @| window(3)", FIVE, []),
    # The window's capsae, as they were, are the members the pipe reads next.
    ("/items/*::v @| window(-1..1) | count", FIVE, ["2", "3", "3", "3", "2"]),
    ("/items/*::v @| window(-1..0) @| ungroup", FIVE, ["1", "1", "2", "2", "3", "3", "4", "4", "5"]),
    ("/items/* @| window(..) @| ungroup | ::v", FIVE, ["1", "2", "3", "4", "5"] * 5),
    ("/items/* @| window(-1..0) | corr(::x; ::y)", PAIRS, ["", "1", "1", "", ""]),
    # zscore: population, sample, partitions, readings.
    ("/items/*::v @| zscore", items({"v": 1}, {"v": 2}, {"v": 3}),
     ["-1.224744871391589", "0", "1.224744871391589"]),
    ("/items/*::v @| zscore(sample)", items({"v": 1}, {"v": 2}, {"v": 3}), ["-1", "0", "1"]),
    ("/items/*::v @| zscore", items(*({"v": v} for v in (2, 4, 4, 4, 5, 5, 7, 9))),
     ["-1.5", "-0.5", "-0.5", "-0.5", "0", "0", "1", "2"]),
    ("/items/*::v @| zscore", items({"v": "4"}, {"v": True}, {"v": "6"}), ["-1", "", "1"]),
    ("/items/*::v @| zscore", items({"v": 3}, {"v": 3}), ["", ""]),
    ("/items/*::v @| zscore", items({"v": 3}), [""]),
    ("/items/*::v @| zscore", items({"v": 1}, {"v": "nan"}, {"v": 3}), ["", "", ""]),
    ("/items/*::v @| zscore(::g)", GROUPED, ["-1", "-1", "1", "1"]),
    ("/items/*::v @| zscore(sample; ::g)", GROUPED, ["-0.7071067811865475", "-0.7071067811865475",
                                                    "0.7071067811865475", "0.7071067811865475"]),
    ("/items/*::v @| zscore(::g)", KEYS, ["-1.0690449676496978", "-0.2672612419124245", "", "1.3363062095621219"]),
    ("/* @| zscore", json.dumps([5, 6, 7]), ["-1.224744871391589", "0", "1.224744871391589"]),
    ("/none/* @| zscore", GROUPED, []),
    # A list topic has no reading; the window's members are dropped.
    ("/items/*::v @| window(-1..0) @| zscore @| ungroup", FIVE, ["", "", "", "", ""]),
    ("/items/*::v @| zscore @| window(..) @| ungroup", items({"v": 1}, {"v": 3}), ["-1", "1", "-1", "1"]),
    # number and outline.
    ("/items/*::v @| number", items(*({"v": v} for v in (1, 2, 2, 1, 3))), ["1", "1.1", "1.2", "2", "2.1.1"]),
    ("/items/*::v @| number", items({"v": 2}, {"v": 1}), ["1.1", "2"]),
    ("/items/*::v @| number", items({"v": 1}, {"v": "x"}, {"v": 2}), ["1", "2", "2.1"]),
    ("/items/*::v @| number", items({"v": -1}, {"v": 0.9}), ["1", "1.1"]),
    # A node's name is where it stands, not its level: array members named
    # 0, 1, 2 and keys named as numbers run 1, 2, 3; their values are levels.
    ("/items/* @| number", items({"v": "a"}, {"v": "b"}, {"v": "c"}), ["1", "2", "3"]),
    ("/* @| number", json.dumps({"5": 1, "3": 2, "7": 2}), ["1", "2", "3"]),
    ("/items/*:: @| number", json.dumps({"items": [1, 2, 2, 1]}), ["1", "1.1", "1.2", "2"]),
    ("/items/*::t @| number", DEPTHS, ["1", "2", "3", "4", "5"]),
    ("/items/* @| number(::d)", DEPTHS, ["1", "1.1", "1.2", "2", "2.1.1"]),
    ("/items/* @| outline(::d; ::t)", DEPTHS, ["Intro", "  Scope", "  Terms", "Method", "    Tools"]),
    ("/items/* @| outline(::d; ::t; \"1.\")", DEPTHS,
     ["1 Intro", "  1.1 Scope", "  1.2 Terms", "2 Method", "    2.1.1 Tools"]),
    ("/items/* @| outline(::d; ::missing; \"1.\")", items({"d": 1}, {"d": 2}), ["1 ", "  1.1 "]),
    ("/items/* @| outline", DEPTHS, ["", "", "", "", ""]),
    ("/items/*::v @| number", items({"v": 5}, {"v": 69}), ["1", "1" + ".1" * 64]),
    ("/none/* @| number", DEPTHS, []),
    # timeline: numbers as years, texts that are no time, the word forward
    # as the mode (the tables of times are in test_timex.py).
    ("/items/* @| timeline(::v) | $_:when", GROUPED, ["0010", "0020", "0030", "0040"]),
    ("/items/* @| timeline(::g) | %(v = $_:value; w = $_:when)", GROUPED,
     ['{"v": "a", "w": null}', '{"v": "b", "w": null}', '{"v": "a", "w": null}', '{"v": "b", "w": null}']),
    ("/items/*/v @| timeline(forward) | $_:value", GROUPED, ["10", "20", "30", "40"]),
    ("/none/* @| timeline", DEPTHS, []),
    # The measures over the whole context: one capsa.
    ("/items/* @| corr(::x; ::y)", PAIRS, ["1"]),
    ("/items/* @| cosine(::x; ::y)", PAIRS, ["1"]),
    ("/items/* @| delta(::x; ::y)", PAIRS, ["2.5"]),
    ("/items/* @| spearman(::x; ::y)", items({"x": 1, "y": 3}, {"x": 1, "y": 2}, {"x": 2, "y": 1}),
     ["-0.8660254037844387"]),
    ("/items/* @| dp(::x; ::y)", items({"x": 2, "y": 0}, {"x": 0, "y": 2}), ["1"]),
    ("/items/* @| corr(::x; ::y)", items({"x": 1, "y": 2}), [""]),
    ("/none/* @| corr(::x; ::y)", PAIRS, [""]),
    ("/items/* @| precision(::t; ::p)", LABELS, ["0.5"]),
    ("/items/* @| recall(::t; ::p)", LABELS, ["0.5"]),
    ("/items/* @| f1(::t; ::p)", LABELS, ["0.5"]),
    ("/items/* @| kappa(::t; ::p)", LABELS, ["-0.5000000000000001"]),
    ("/items/* @| kappa(::g; ::g)", GROUPED, ["1"]),
    ("/items/* @| group(::g) | kappa(::v; ::v)", GROUPED, ["1", "1"]),
    # Without members a capsa's measure is Null.
    ("/items/* | corr(::x; ::y)", PAIRS, ["", "", "", "", ""]),
    # Keys and levels from registers and metadata.
    ("/items/* | .w(::g) | ::v @| zscore($.w)", GROUPED, ["-1", "-1", "1", "1"]),
    ("/items/* | .w(::g) | ::v @| shift(1; $.w)", GROUPED, ["", "", "10", "20"]),
    ("/a//b @| number(:::depth)", json.dumps({"a": {"b": {"x": {"b": {"b": 1}}}, "y": {"b": 2}}}),
     ["1", "1.1.1", "1.1.1.1", "1.2"]),
]


@pytest.mark.parametrize("query, doc, lines", CASES)
def test_context_stages(query, doc, lines):
    assert _vesko.run(query, doc, "json") == lines


def test_measure_capsa_stands_on_the_first_node_without_registers():
    # The capsa stands on the first input node; registers are dropped.
    assert _vesko.run("/items/* | .r @| corr(::x; ::y) | $.r", PAIRS, "json") == [""]
    assert _vesko.run("/items/* @| corr(::x; ::y) | ::x", PAIRS, "json") == ["1"]
    assert _vesko.run("/none/* @| corr(::x; ::y) | ::x", PAIRS, "json") == [""]


def test_shift_keeps_its_own_node_and_registers():
    got = _vesko.run("/items/*::v | .n @| shift(1) | %(n = $.n; s = $_; v = ::v)", GROUPED, "json")
    assert got[:2] == ['{"n": 10, "s": null, "v": 10}', '{"n": 20, "s": 10, "v": 20}']


REFUSED = [
    ("/items/*::v @| number", items({"v": 1}, {"v": 66}),
     "number: level 66 is more than 64 levels below the shallowest (1)"),
    ("/items/* @| outline(::d; ::t)", items({"d": 5, "t": "a"}, {"d": 70, "t": "b"}),
     "outline: level 70 is more than 64 levels below the shallowest (5)"),
]


@pytest.mark.parametrize("query, doc, message", REFUSED)
def test_refusals(query, doc, message):
    with pytest.raises(ValueError) as err:
        _vesko.run(query, doc, "json")
    assert message in str(err.value)


PARSE_ERRORS = [
    ("@| window(0)", "window takes an offset range or a count"),
    ("@| window()", "window takes an offset range or a count"),
    ("@| window(2..1)", "window(2..1) is empty: the range needs start <= end"),
    ("@| shift($.g)", "shift takes an integer distance"),
    ("@| zscore(population)", "zscore takes the word sample"),
    ("@| corr(::x)", "corr needs two value-expression keys"),
]


@pytest.mark.parametrize("stage, message", PARSE_ERRORS)
def test_parse_errors(stage, message):
    with pytest.raises(Exception) as err:
        _vesko.run("/items/* " + stage, GROUPED, "json")
    assert message in str(err.value)


def test_windows_past_the_bound_are_refused():
    # Distinct wide windows would copy about 3 * 10^8 capsae.
    doc = items(*({"v": i} for i in range(20000)))
    with pytest.raises(ValueError) as err:
        _vesko.run("/items/*::v @| window(-10000..10000)", doc, "json")
    assert "window: the windows hold" in str(err.value)
    assert "more than 100000000" in str(err.value)
    # One window over the whole stream is shared by every capsa: no refusal.
    assert _vesko.run("/items/*::v @| window(..) @| last | count", doc, "json") == ["20000"]


# A window reduced at once ('| mean', '| avg', '| sum' right after it) gives
# what the window's list gives, and keeps the window's capsae as members.
REDUCED = [
    ("/items/*::v @| window(-2..0) | mean", FIVE, ["1", "1.5", "2", "3", "4"]),
    ("/items/*::v @| window(-1..1; ::g) | sum", GROUPED, ["40", "60", "40", "60"]),
    ("/items/*::v @| window(..0, ::g) | avg", GROUPED, ["10", "20", "20", "30"]),
    ("/items/*::v @| window(1..2) | mean", FIVE, ["2.5", "3.5", "4.5", "5", ""]),
    ("/items/*::v @| window(..) | sum", FIVE, ["15"] * 5),
    ("/items/*::v @| window(3) | mean", items({"v": "4"}, {"v": "x"}, {"v": 6}, {"v": True}), ["4", "4", "5", "6"]),
    ("/items/*/v @| window(-1..0) | sum", GROUPED, ["10", "30", "50", "70"]),
    ("/items/*::v @| window(-1..0) | mean @| ungroup", FIVE, ["1", "1", "2", "2", "3", "3", "4", "4", "5"]),
    ("/items/*::v @| window(-1..0) | sum | count", FIVE, ["1", "1", "1", "1", "1"]),
    ("/none/* @| window(3) | mean", FIVE, []),
]


@pytest.mark.parametrize("query, doc, lines", REDUCED)
def test_window_reduced_at_once(query, doc, lines):
    assert _vesko.run(query, doc, "json") == lines


def listed(values):
    return "[" + ", ".join(str(v) for v in values) + "]"


@pytest.mark.parametrize("lower, upper, key", [(-60, 60, None), (-200, 0, None), (0, 200, "::g"), (-90, 30, "::g")])
def test_wide_windows_share_their_capsae_and_keep_results(lower, upper, key):
    # Wide overlapping windows: each capsa's list and members are its own
    # neighbours, as if every window had been copied out.
    rows = [{"g": i % 3, "v": i} for i in range(300)]
    doc = items(*rows)
    parts = {}
    for r in rows:
        parts.setdefault(r["g"] if key else 0, []).append(r["v"])
    windows = []
    for r in rows:
        part = parts[r["g"] if key else 0]
        rank = part.index(r["v"])
        windows.append(part[max(0, rank + lower): max(0, rank + upper + 1)])
    stage = f"window({lower}..{upper}{'; ' + key if key else ''})"
    assert _vesko.run(f"/items/*::v @| {stage}", doc, "json") == [listed(w) for w in windows]
    spread = _vesko.run(f"/items/*::v @| {stage} @| ungroup", doc, "json")
    assert spread == [str(v) for w in windows for v in w]


def mixed_rows(seed, n):
    # Keys that meet (1, 1.0, "1"), Null and missing keys; values that are
    # numbers, numeric texts, other texts, booleans, Null or missing.
    rng = random.Random(seed)
    keys = ["a", "b", None, 1, 1.0, "1", "missing"]
    values = [1, 2.5, -3, "4", "x", True, None, "missing", 0, 7]
    rows = []
    for _ in range(n):
        row = {}
        key, value = rng.choice(keys), rng.choice(values)
        if key != "missing":
            row["g"] = key
        if value != "missing":
            row["v"] = value
        rows.append(row)
    return items(*rows)


# Stages over a projected path read the values and keys straight from the
# walk; navigating to the value in a stage of its own first takes the road
# over rows. Both must give the same lines.
ROAD_STAGES = [
    "shift(1)", "shift(-2)", "shift(0; ::g)", "shift(2; ::g)", "shift(-1; ::g)", f"shift({MIN}; ::g)",
    "window(-2..0) | mean", "window(1..2) | sum", "window(..) | avg", "window(..0) | mean",
    "window(-1..1; ::g) | mean", "window(1..3; ::g) | sum", "window(..; ::g) | avg", "window(3; ::g) | mean",
    f"window({MAX}..{MAX}; ::g) | sum", f"window({MIN}..0; ::g) | mean",
    "zscore", "zscore(sample)", "zscore(::g)", "zscore(sample; ::g)",
]


@pytest.mark.parametrize("stage", ROAD_STAGES)
@pytest.mark.parametrize("seed, n", [(7, 60), (38, 200), (1, 1), (2, 0)])
def test_projected_stages_agree_with_rows(stage, seed, n):
    doc = mixed_rows(seed, n)
    direct = _vesko.run(f"/items/*::v @| {stage}", doc, "json")
    assert len(direct) == n
    assert direct == _vesko.run(f"/items/* | ::v @| {stage}", doc, "json")


def test_projected_windows_reduce_over_partition_ends_and_empty_windows():
    doc = items(
        {"g": "a", "v": 1}, {"v": 2}, {"g": "a", "v": "x"}, {"g": None, "v": 4},
        {"g": "a", "v": 5}, {"g": 1, "v": 6}, {"g": 1.0, "v": True}, {"g": "1", "v": "8"},
    )
    # Missing and Null keys stand alone; a window past a partition's end is
    # empty and its mean Null; texts that are no number and booleans are
    # left out.
    assert _vesko.run("/items/*::v @| window(0..1; ::g) | mean", doc, "json") == [
        "1", "2", "5", "4", "5", "6", "8", "8"]
    assert _vesko.run("/items/*::v @| window(1..1; ::g) | sum", doc, "json") == [
        "", "", "5", "", "", "", "8", ""]
    assert _vesko.run("/items/*::v @| shift(1; ::g)", doc, "json") == ["", "", "1", "", "x", "", "6", "true"]


# A shift over nodes moves the nodes: whatever reads the stream after it
# reads the node moved into each place, and an empty place reads nothing.
# The answers are Python's shift of the records as json.load reads them.
SHIFT_ROWS = [{"n": 1, "s": "a", "total": 5}, {"n": 2, "s": "b", "total": 7}, {"n": 3, "s": "c", "total": 9},
              {"n": 4, "s": "d", "total": 2}]


def shifted(distance):
    n = len(SHIFT_ROWS)
    return [SHIFT_ROWS[i - distance] if 0 <= i - distance < n else None for i in range(n)]


def cell(v):
    return "" if v is None else json.dumps(v) if isinstance(v, dict) else str(v)


SHIFT_READS = [
    # (reader, what a moved record gives, what an empty place gives)
    ("| ::n", lambda r: r["n"], None),
    ("| ::s", lambda r: r["s"], None),
    ("| %(n = ::n)", lambda r: {"n": r["n"]}, {"n": None}),
    ("| %(prev = ::total)", lambda r: {"prev": r["total"]}, {"prev": None}),
    ("| :::index", lambda r: SHIFT_ROWS.index(r) + 1, None),
    ("| :::path", lambda r: f"/o/{SHIFT_ROWS.index(r)}", None),
    ("| json", lambda r: r, "null"),
    ("| (/s ?? \"none\")", lambda r: r["s"], "none"),
]


@pytest.mark.parametrize("distance", [1, 2, -1, -3, 4])
@pytest.mark.parametrize("reader,of_record,of_empty", SHIFT_READS, ids=[r for r, _, _ in SHIFT_READS])
@pytest.mark.parametrize("fmt", ["json", "yaml"])
def test_shift_over_nodes_moves_the_nodes(fmt, distance, reader, of_record, of_empty):
    if fmt == "json":
        text = json.dumps({"o": SHIFT_ROWS})
    else:
        text = "o:\n" + "".join(f"  - n: {r['n']}\n    s: {r['s']}\n    total: {r['total']}\n" for r in SHIFT_ROWS)
    want = [cell(of_empty if r is None else of_record(r)) for r in shifted(distance)]
    assert _vesko.run(f"/o/* @| shift({distance}) {reader}", text, fmt) == want


@pytest.mark.parametrize("fmt", ["json", "yaml"])
def test_a_filter_after_a_shift_tests_the_moved_nodes(fmt):
    # JSON text reads as YAML too.
    text = json.dumps({"o": SHIFT_ROWS})
    want = [json.dumps(r) for r in shifted(1) if r is not None and r["n"] > 1]
    assert _vesko.run("/o/* @| shift(1) | [::n > 1] | json", text, fmt) == want
    # Twice shifted: the place left empty stays empty.
    assert _vesko.run("/o/* @| shift(1) @| shift(1) | ::s", text, fmt) == ["", "", "a", "b"]
