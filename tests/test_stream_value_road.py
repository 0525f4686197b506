"""A whole-stream function that is a query's whole pipeline over a plain
projected path runs over the values as read, without rows. Each case runs
the same function twice: alone, and behind two reversals that force the
rows to be made; both must answer the same typed values, or the same
refusal, through `Document.values` and through `_vesko.run`."""

import json
import math

import pytest

import _vesko

FUNCTIONS = [
    "sum", "mean", "avg", "median", "percentile(90)", "percentile(0)", "var", "var(sample)", "variance",
    "std", "std(sample)", "stddev", "min", "max", "product", "entropy", "yule_k", "frequencies",
    "frequencies(2)", "hapax", "ttr", "sort", "unique",
    "first", "last(2)", "first(-2)", "last(2..3)", "reverse", "ngrams(3)", "bigrams", "trigrams", "skipgrams(2; 1)",
    "combinations(2)", "pairs", "triples", "jaccard", 'jaccard("a"; 1)', "json", "jsonl", "mtld", 'join("-")',
    # A function that keeps some of the values, then their count.
    "unique @| count", "hapax @| count", "sort @| count", "reverse @| count", "first(2) @| count",
    "last(2..3) @| count",
]

STREAMS = {
    "empty": [],
    "ints": [3, -1, 4, 1, -5, 9, 2, 6, 5, 3],
    "floats": [0.5, -2.25, 1e300, 3.0, -0.0, 0.0, 2.5],
    "ints and floats": [1, 1.0, 2, 2.5, -3, 0, -0.0],
    "one value": [7],
    "ties": [2, 2, 1, 1, 2.0, "2", 3],
    "texts": ["pear", "apple", "fig", "apple", "Pear", "b", "", "fig"],
    "numeric texts": ["10", "9", "1e1", "-0", "0", "x"],
    "nulls": [None, 1, None, 2, None],
    "only nulls": [None, None],
    "mixed kinds": [1, "a", None, True, False, 2.5, [1, 2], {"k": 1}, "b", [1, 2]],
    "durations": ["PT1S", "PT2M", "PT0.5S", "PT1S"],
    "quantities": ["5 km", "300 m", "2 km", "5 km"],
    "quantities and numbers": ["5 km", 3, "2 s"],
    "huge ints": [2**62, 2**62, -(2**63), 2**63 - 1],
    "ints past the float": [2**53 + 1, 2**53, 9007199254740992.0, 2**53 + 1, -0.0, 0, 2**53 - 1],
    "texts that may read": [" 7", "7", "\u00a05", "inf", "nan", "in", "no", "P1D", "Pa", "+1", ".5", "7"],
    "plain texts repeated": ["kiwi", "fig", "a-much-longer-text-than-inline", "fig", "kiwi", "a", "fig"],
    # Plain numbers until late: the numeric reductions give up their running
    # reading at the first other value.
    "numbers then a numeric text": [4, 1.5, 2, 8, "3"],
    "numbers then a null": [4, 1.5, 2, None, 8],
    "numbers then a quantity": [4, 2, 1, "5 km"],
    "numbers then a duration": [1, 2, "PT1S"],
    "numbers then a bool": [1, 2, 3, True],
    "int total past the Int": [2**63 - 1, 1, 2, -5],
    "float sum that reassociation changes": [1e16, 1.0, -1e16, 1.0, 0.1, 0.2, 0.3],
    "negative zeros": [-0.0, -0.0],
    "even count of ints": [4, 1, 3, 2],
    # Plain numbers are told apart and ordered as they are read; a later
    # value of another kind gives them back as values.
    "numbers of one reading": [0, -0.0, 0.0, 1.0, 1, -0.0, 2, 2.0, 1, 0],
    "numbers then a text": [3, 1, 3.0, "x", 1, -0.0],
    "numbers then an int past the float": [3, 1.5, 3.0, 2**53 + 1, 1],
    # Texts are told apart by their bytes as they are read; one that reads
    # as a number meets its equals of other spellings, and a later value of
    # another kind gives the texts back as values.
    "texts that read, repeated": ["1", "x", "1.0", " 1", "x", "nan", "NaN", "2", "2e0", "x", "inf", "1"],
    "texts then a number": ["b", "a", 1, "a", "1"],
    "texts then a null": ["a", None, "a", "b"],
    "texts then a list": ["a", "b", [1], "a"],
    "texts sharing long prefixes": ["prefix-shared-a", "prefix-shared-b", "prefix-shared-a", "prefix-shared-", "p"],
}


def same(a, b):
    """Equal values of equal Python types, recursively; NaNs equal, zeros by sign."""
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        if a == 0.0:
            return math.copysign(1.0, a) == math.copysign(1.0, b)
    return a == b


def outcome(call):
    try:
        return ("values", call())
    except ValueError as refused:
        return ("refused", str(refused))


def both_roads(text, path, command, kind="json"):
    doc = _vesko.loads(text, kind)
    direct = path + " @| " + command
    through_rows = path + " @| reverse @| reverse @| " + command
    return (outcome(lambda: doc.values(direct)), outcome(lambda: doc.values(through_rows)),
            outcome(lambda: _vesko.run(direct, text, kind)), outcome(lambda: _vesko.run(through_rows, text, kind)))


@pytest.mark.parametrize("stream", list(STREAMS), ids=list(STREAMS))
@pytest.mark.parametrize("command", FUNCTIONS)
def test_the_value_road_answers_what_the_rows_answer(command, stream):
    values_direct, values_rows, run_direct, run_rows = both_roads(json.dumps(STREAMS[stream]), "/*::", command)
    assert values_direct[0] == values_rows[0]
    assert same(values_direct[1], values_rows[1]) if values_direct[0] == "values" else values_direct == values_rows
    assert run_direct == run_rows


def csv_column(stream):
    """The stream as a table's column `v` beside another, each value as its
    text (a null as an empty field), quoted where it must be."""
    import csv
    import io
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\n")
    w.writerow(["id", "v", "w"])
    for i, v in enumerate(stream):
        w.writerow([i, "" if v is None else v if isinstance(v, str) else json.dumps(v), "x"])
    return out.getvalue()


CSV_STREAMS = dict(STREAMS)
CSV_STREAMS["quoted fields"] = ["a,b", "line\r\nbreak", '"q"', "\u00fc", "a,b", "", "line\r\nbreak", "\u5317\u4eac"]
CSV_STREAMS["a number column, then a text"] = ["3", "1", "3.0", "x", "1"]


@pytest.mark.parametrize("stream", list(CSV_STREAMS), ids=list(CSV_STREAMS))
@pytest.mark.parametrize("command", FUNCTIONS)
def test_a_table_column_answers_what_the_rows_answer(command, stream):
    # A table lends a column's fields as they lie: the same answers as rows.
    values_direct, values_rows, run_direct, run_rows = both_roads(csv_column(CSV_STREAMS[stream]), "/*::v", command,
                                                                  "csv")
    assert values_direct[0] == values_rows[0]
    assert same(values_direct[1], values_rows[1]) if values_direct[0] == "values" else values_direct == values_rows
    assert run_direct == run_rows


# Paths of other shapes: a named projection, conditions, deeper steps, and
# a projection that reads nothing.
PATHS = [
    ("/*::v", [{"v": 3}, {"v": "a"}, {"w": 1}, {"v": None}, {"v": 3.0}]),
    ("/*[::v > 1]::v", [{"v": 3}, {"v": 1}, {"v": 2.5}, {"v": 7}]),
    ("//n::", {"a": {"n": 2}, "b": [{"n": "x"}, {"n": 2.0}], "n": 1}),
    ("/*::missing", [1, 2, 3]),
    ("/*/*::", [[1, 2.5], [3], [], [4, "x"]]),
    ("/k/*::", {"k": [5, 1, 2.0, 4], "j": [9]}),
    ("/*[::v]::v", [{"v": 2}, {"w": 1}, {"v": 1.5}]),
]


@pytest.mark.parametrize("path,data", PATHS, ids=[p for p, _ in PATHS])
@pytest.mark.parametrize("command", ["sum", "mean", "median", "sort", "unique", "frequencies", "min", "var(sample)",
                                     "std"])
def test_other_paths_agree_too(path, data, command):
    values_direct, values_rows, run_direct, run_rows = both_roads(json.dumps(data), path, command)
    assert values_direct[0] == values_rows[0]
    assert same(values_direct[1], values_rows[1]) if values_direct[0] == "values" else values_direct == values_rows
    assert run_direct == run_rows


@pytest.mark.parametrize("command", ["percentile(101)", "percentile(-1)", "product", "sort(\"zz-nowhere\")"])
def test_refusals_are_the_same(command):
    text = json.dumps(["3 km", "2 km", 4])
    values_direct, values_rows, run_direct, run_rows = both_roads(text, "/*::", command)
    assert values_direct == values_rows
    assert run_direct == run_rows


def test_an_empty_result_is_still_a_value_result():
    doc = _vesko.loads("[]", "json")
    for command in ("sort", "unique", "frequencies", "hapax"):
        assert doc.values("/*:: @| " + command) == []
        with pytest.raises(TypeError):
            doc.nodes("/*:: @| " + command)


def test_a_large_stream_sorts_stably_and_counts_exactly():
    # Equal keys of different kinds keep stream order; frequencies count them as one.
    stream = [i % 7 if i % 3 else float(i % 7) for i in range(20000)] + [str(i % 7) for i in range(100)]
    values_direct, values_rows, _, _ = both_roads(json.dumps(stream), "/*::", "sort")
    assert same(values_direct[1], values_rows[1])
    freq_direct, freq_rows, _, _ = both_roads(json.dumps(stream), "/*::", "frequencies")
    assert same(freq_direct[1], freq_rows[1])
    assert sum(entry["n"] for entry in freq_direct[1]) == len(stream)


# Streams of nulls, booleans and numbers are sorted and told apart on one
# numeric axis and written out again from it: every value must come back
# with its kind, its digits and the sign of its zero.
LIGHT_STREAMS = {
    "ints and floats": [5, 2.5, -1, 2, 2.0, -0.0, 0, 0.0, 1e300, -1e-300, 7, 2],
    "with nulls and booleans": [True, None, 3, False, 1.5, None, True, -2, 0],
    "ints at the float's edge": [2**53, -(2**53), 2**53 - 1, 1, -1, 2**53],
    "negative zeros only": [-0.0, -0.0, 0.0],
    "many": [((i * 7919) % 1001 - 500) / (1 if i % 2 else 4) for i in range(3000)],
}


def light_rank(v):
    """The value order of light values: null, false, true, then numbers."""
    if v is None:
        return (0, 0.0)
    if isinstance(v, bool):
        return (2 if v else 1, 0.0)
    return (3, float(v) + 0.0)  # both zeros at one point


def distinct_light(stream, with_nulls):
    seen, out = {}, []
    for v in stream:
        if v is None and not with_nulls:
            continue
        key = light_rank(v)
        if key not in seen:
            seen[key] = len(out)
            out.append([v, 0])
        out[seen[key]][1] += 1
    return out


@pytest.mark.parametrize("stream", list(LIGHT_STREAMS), ids=list(LIGHT_STREAMS))
def test_light_values_come_back_whole(stream):
    data = LIGHT_STREAMS[stream]
    doc = _vesko.loads(json.dumps(data), "json")
    assert same(doc.values("/*:: @| sort"), sorted(data, key=light_rank))
    assert same(doc.values("/*:: @| unique"), [v for v, _ in distinct_light(data, True)])
    # Higher counts first, equal counts in value order; the first of equals stands for them.
    entries = sorted(distinct_light(data, False), key=lambda e: (-e[1], light_rank(e[0])))
    assert same(doc.values("/*:: @| frequencies"), [{"value": v, "n": n} for v, n in entries])


def scattered(base, extras, every):
    """`base` with the values of `extras` put in after every `every`-th value, in turn."""
    out = []
    for i, v in enumerate(base):
        out.append(v)
        if i % every == every - 1:
            out.append(extras[(i // every) % len(extras)])
    return out


# Large streams of plain numbers whose whole Floats (2.0, 0.0, -0.0, 1e300)
# are few, many, or none, interleaved with Ints of the same values: after
# `sort` every number keeps its kind and the sign of its zero, and equal
# numbers keep stream order whatever their kinds.
SORTED_NUMBER_STREAMS = {
    "fractions only": [((i * 7919) % 10007 - 5003) / 8 + 0.125 for i in range(0, 20000, 2)],
    "ints only": [(i * 7919) % 10007 - 5003 for i in range(10000)],
    "few whole floats among ints of their values": scattered(
        [(i * 7919) % 101 - 50 for i in range(10000)], [2.0, -7.0, 50.0, -50.0, 2.0], 997),
    "few zeros of three kinds among ints and fractions": scattered(
        [(i * 7919) % 101 - 50 if i % 2 else i / 64 - 50.5 / 3 for i in range(10000)], [0.0, -0.0, 0, -0.0], 499),
    "whole floats past the ints": scattered(
        [(i * 7919) % 1001 - 500 + (0.5 if i % 3 else 0) for i in range(6000)],
        [1e300, -1e300, float(2**60), 2**60, 4503599627370497.0, -0.0], 301),
    "many whole floats": [float(v) if v % 3 else v for v in ((i * 7919) % 301 - 150 for i in range(10000))],
    "one whole float a word": [float(i % 9) if i % 64 == 63 else i % 9 for i in range(1000)],
    "bit words ending short": [(3.0 if i == 64 else i % 5) for i in range(65)],
    "large, with few whole floats": scattered(
        [v if i % 2 else v / 8 + 1 / 16 for i, v in enumerate((i * 7919) % 200003 - 100001 for i in range(280000))],
        [2.0, -0.0, 0.0, 5.0, 0], 5003),
}


@pytest.mark.parametrize("stream", list(SORTED_NUMBER_STREAMS), ids=list(SORTED_NUMBER_STREAMS))
def test_sorted_numbers_keep_their_kinds_in_stream_order(stream):
    data = SORTED_NUMBER_STREAMS[stream]
    values_direct, values_rows, run_direct, run_rows = both_roads(json.dumps(data), "/*::", "sort")
    assert values_direct[0] == "values"
    assert same(values_direct[1], sorted(data, key=light_rank))
    assert same(values_direct[1], values_rows[1])
    assert run_direct == run_rows


def text_frequencies(stream):
    """Distinct texts by their bytes with their counts: higher counts first,
    equal counts in byte order, each text as first seen."""
    counts = {}
    for t in stream:
        counts[t] = counts.get(t, 0) + 1
    entries = sorted(counts.items(), key=lambda e: (-e[1], e[0].encode()))
    return [{"value": t, "n": n} for t, n in entries]


# Plain texts ordered by their first bytes and, where those are shared,
# whole: long shared prefixes, a text and itself with a NUL added, and
# groups of one count large and small.
TEXT_STREAMS = {
    "shared prefixes": [f"prefix-{(i * 37) % 150:03d}" for i in range(150)] * 2
    + [f"prefix-{i:03d}" for i in range(0, 150, 7)],
    "NUL endings": ["ab", "ab\u0000", "ab", "a", "ab\u0000\u0000", "abcdefgh", "abcdefgh\u0000", "b"],
    "counts apart": [chr(97 + i % 26) * (1 + i % 9) for i in range(2000)] + ["z" * 20, "y" * 20],
    "non-ASCII": ["é", "e", "ż", "z", "é", "日本", "日本語", "e"],
}


@pytest.mark.parametrize("stream", list(TEXT_STREAMS), ids=list(TEXT_STREAMS))
def test_text_frequencies_in_byte_order(stream):
    data = TEXT_STREAMS[stream]
    doc = _vesko.loads(json.dumps(data), "json")
    assert doc.values("/*:: @| frequencies") == text_frequencies(data)
    assert doc.values("/*:: @| reverse @| reverse @| frequencies") == text_frequencies(data)
    assert doc.values("/*:: @| frequencies(3)") == text_frequencies(data)[:3]


def test_texts_that_read_as_other_keys_take_their_place_among_plain_texts():
    # Texts that read as numbers, booleans, quantities or durations key as
    # those; within one count they stand where `sort` puts them.
    readers = ["inf", "nan", "7", "-2.5", "true", "no", "5 km", "PT1S", "null", "1e3"]
    plain = [f"w{(i * 53) % 151:03d}x" for i in range(151)]
    data = readers + plain + readers[:4] + plain[:70]
    doc = _vesko.loads(json.dumps(data), "json")
    distinct = doc.values("/*:: @| unique")
    key_order = {v: i for i, v in enumerate(_vesko.loads(json.dumps(distinct), "json").values("/*:: @| sort"))}
    counts = {v: data.count(v) for v in distinct}
    expected = sorted(distinct, key=lambda v: (-counts[v], key_order[v]))
    assert doc.values("/*:: @| frequencies") == [{"value": v, "n": counts[v]} for v in expected]


def test_a_large_stream_of_texts_is_told_apart_as_its_values_are():
    # Many distinct texts and many repeats, some that read as numbers, so
    # that texts told apart by their bytes meet texts told apart by keys.
    words = [f"w{i % 5000}" for i in range(0, 40000, 3)]
    readings = [str(i % 50) for i in range(0, 3000, 7)] + [f"{i % 50}.0" for i in range(0, 3000, 11)]
    stream = [w for pair in zip(words, readings * 10) for w in pair] + words[:100]
    for command in ("unique", "hapax", "frequencies", "frequencies(40)", "unique @| count"):
        for text, path, kind in ((json.dumps(stream), "/*::", "json"), (csv_column(stream), "/*::v", "csv")):
            values_direct, values_rows, run_direct, run_rows = both_roads(text, path, command, kind)
            assert values_direct[0] == "values"
            assert same(values_direct[1], values_rows[1])
            assert run_direct == run_rows



def test_lent_texts_that_turn_to_another_kind_after_many_answer_as_values():
    # Texts lent past several batches of the distinct index, then a value of
    # another kind (a number, a null or an empty field): the texts read so
    # far are values again, and the answers are the rows' answers.
    texts = [f"t{(i * 7919) % 613}" for i in range(1500)] + ["12345678", "123456789abcdefg", "é" * 9]
    for later in (5, None, [1]):
        stream = texts + [later] + texts[:300]
        for command in ("unique", "hapax", "frequencies", "frequencies(5)", "unique @| count", "hapax @| count"):
            for text, path, kind in ((json.dumps(stream), "/*::", "json"), (csv_column(stream), "/*::v", "csv")):
                values_direct, values_rows, run_direct, run_rows = both_roads(text, path, command, kind)
                assert values_direct[0] == "values"
                assert same(values_direct[1], values_rows[1])
                assert run_direct == run_rows


@pytest.mark.parametrize("size", range(0, 20))
def test_texts_of_every_short_size_are_told_apart_by_all_their_bytes(size):
    # Texts of one size that differ in one byte only, first, middle or last,
    # with repeats: each is its own entry, as the rows tell them apart.
    base = "abcdefghijklmnopqrst"[:size]
    variants = [base] + [base[:k] + "Z" + base[k + 1:] for k in range(size)] + [base + "\u0000"]
    stream = [variants[(i * 5) % len(variants)] for i in range(3 * len(variants))]
    for command in ("unique", "frequencies", "hapax @| count"):
        for text, path, kind in ((json.dumps(stream), "/*::", "json"), (csv_column(stream), "/*::v", "csv")):
            values_direct, values_rows, _, _ = both_roads(text, path, command, kind)
            assert values_direct[0] == "values"
            assert same(values_direct[1], values_rows[1])
    assert len(_vesko.loads(json.dumps(stream), "json").values("/*:: @| unique")) == len(set(stream))


@pytest.mark.parametrize("seed", range(3))
def test_short_texts_across_page_ends_are_told_apart_as_pythons_csv_reads_them(tmp_path, seed):
    # A file of many pages whose short fields (0 to 17 bytes, some beyond
    # ASCII, some quoted with CR/LF inside) fall at every place of a page,
    # its end among them: each distinct text one entry, counted as Python's
    # csv module counts them.
    import collections
    import csv
    import io
    import random

    rnd = random.Random(2130 + seed)
    alphabet = "ab\u00e9\u5317,\"\r\n"
    rows = []
    for i in range(20000):
        t = "".join(rnd.choice(alphabet) for _ in range(rnd.randint(0, 9)))
        if rnd.random() < 0.3:
            t = t + "x" * rnd.randint(0, 8)
        rows.append([str(i), t, str(rnd.randrange(50))])
    out = io.StringIO(newline="")
    # A field holding a lone "\r" is quoted minimally only where "\r" ends lines.
    ending = rnd.choice(["\n", "\r\n"])
    quoting = csv.QUOTE_ALL if ending == "\n" else csv.QUOTE_MINIMAL
    csv.writer(out, lineterminator=ending, quoting=quoting).writerows([["id", "v", "k"]] + rows)
    path = tmp_path / "pages.csv"
    path.write_bytes(out.getvalue().encode())
    doc = _vesko.load(str(path))
    peer = [r[1] for r in list(csv.reader(io.StringIO(out.getvalue(), newline="")))[1:]]
    counts = collections.Counter(peer)
    assert doc.values("/*::v @| unique @| count") == [len(counts)]
    assert dict((f["value"], f["n"]) for f in doc.values("/*::v @| frequencies")) == counts
    groups = doc.values("/* @| group(::v) | %(v = $.v; n = ($_ @| count))")
    assert {g["v"]: g["n"] for g in groups} == counts


# Texts of every length about the eight, fifteen and sixteen bytes a text
# index reads as words: each one beside texts that differ from it only in
# its last byte, or by a NUL byte after it (a word padded with zeros holds
# the same bits), non-ASCII among them, each met a few times apart.
def boundary_texts():
    base = "abcdefghijklmnopqrstu\u00e9vwxyz0123456789"
    texts = set()
    for n in range(1, 34):
        t = base[:n]
        texts.update({t, t[:-1] + "#", t + "\x00", "\u00df" + t[1:]})
    return sorted(texts)


@pytest.mark.parametrize("kind", ["json", "csv"])
def test_texts_about_the_lengths_a_table_reads_as_words_are_told_apart(kind):
    import collections
    import random
    texts = boundary_texts()
    if kind == "csv":
        texts = [t for t in texts if "\x00" not in t]
    rnd = random.Random(216)
    column = [t for t in texts for _ in range(rnd.randint(1, 4))]
    rnd.shuffle(column)
    rows = [{"id": i, "v": t} for i, t in enumerate(column)]
    if kind == "json":
        text = json.dumps(rows)
    else:
        text = "id,v\n" + "".join("%d,%s\n" % (r["id"], r["v"]) for r in rows)
    doc = _vesko.loads(text, kind)
    counts = collections.Counter(column)
    assert doc.values("/*::v @| unique @| count") == [len(counts)]
    assert doc.values("/*::v @| unique") == list(dict.fromkeys(column))
    assert {f["value"]: f["n"] for f in doc.values("/*::v @| frequencies")} == counts
    # The same texts as a stream of values rather than a column's fields.
    assert doc.values("/* | ::v @| unique @| count") == [len(counts)]
    # And as group keys, counted without a row per member.
    groups = doc.values("/* @| group(::v) | %(v = $.v; n = ($_ @| count))")
    assert [g["v"] for g in groups] == list(dict.fromkeys(column))
    assert {g["v"]: g["n"] for g in groups} == counts
    assert doc.values("/* @| group(::v) | count") == [counts[t] for t in dict.fromkeys(column)]


# A group record read without a row per member, then stages that read only
# the records: the same answers as when the rows are made (two reversals
# before the group force them), over a table and a JSON array.
GROUP_RECORD = "@| group(::town) | %(t = $.town; n = ($_ @| count); s = (::x @| sum))"
AFTER_RECORD = [
    "@| sort_by(-$_:n)", "@| sort_by($_:s) | $_:t", "@| sort_by(-$_:n; $_:t) @| [..3] | json",
    "@| top(3; $_:s)", "@| bottom(2; $_:n) | $_:t", "@| first(2)", "@| count", "| $_:s @| sum", "| json",
    "| [$_:n > 1] | %(t = $_:t; twice = $_:n * 2)", "| $_:missing",
    # Stages that read the members or registers: the road leaves them to the rows.
    "@| sort_by(-::x)", "| $.town", "| ($_ @| count)", "| ::s @| sum",
]


def group_rows(count, towns):
    rows = []
    for i in range(count):
        row = {"id": i, "town": towns[(i * 7) % len(towns)] if i % 13 else towns[0]}
        if i % 5:
            row["x"] = (i * 37) % 101 if i % 11 else None
        rows.append(row)
    return rows


def group_text(rows, kind):
    if kind == "json":
        return json.dumps(rows)
    import csv
    import io
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\n")
    w.writerow(["id", "town", "x"])
    for r in rows:
        w.writerow([r["id"], r["town"], "" if r.get("x") is None else r["x"]])
    return out.getvalue()


# Near 90,000 groups: keys that are their own texts, among numeric texts
# that join one group by the number they read as.
MANY_KEYS = ["r%d" % k for k in range(90_000)]
MANY_KEYS[10::9_000] = ["1", "01", "1.0", "-0", "0", "+1", "0.0", "1e0", "00", "x"]
# The same with empty keys and keys past sixteen bytes among them, every few
# rows, so that rows read otherwise fall between those read together.
MIXED_KEYS = list(MANY_KEYS)
MIXED_KEYS[3::17] = [""] * len(MIXED_KEYS[3::17])
MIXED_KEYS[5::29] = ["a key of more than sixteen bytes %d" % (k % 300) for k in range(len(MIXED_KEYS[5::29]))]


@pytest.mark.parametrize("kind", ["json", "csv"])
@pytest.mark.parametrize("rows", [group_rows(3000, ["Oslo", "S\u00e3o, Paulo", "\u5317\u4eac", "1", "1.0", "a"]),
                                  group_rows(40, ["one"]), []], ids=["many", "one group", "empty"])
def test_stages_after_a_group_record_answer_what_the_rows_answer(rows, kind):
    text = group_text(rows, kind)
    doc = _vesko.loads(text, kind)
    for tail in AFTER_RECORD:
        direct = "/* " + GROUP_RECORD + " " + tail
        through_rows = "/* @| reverse @| reverse " + GROUP_RECORD + " " + tail
        a, b = outcome(lambda: doc.values(direct)), outcome(lambda: doc.values(through_rows))
        assert a[0] == b[0], tail
        assert (same(a[1], b[1]) if a[0] == "values" else a == b), tail
        assert outcome(lambda: _vesko.run(direct, text, kind)) == outcome(lambda: _vesko.run(through_rows, text, kind))


@pytest.mark.parametrize("kind", ["json", "csv"])
@pytest.mark.parametrize("keys", [MANY_KEYS, MIXED_KEYS], ids=["short", "mixed"])
def test_a_group_record_over_many_keys_answers_what_the_rows_answer(kind, keys):
    text = group_text(group_rows(90_000, keys), kind)
    doc = _vesko.loads(text, kind)
    for form in [GROUP_RECORD, GROUP_RECORD + " @| sort_by(-$_:n)", GROUP_RECORD + " @| top(3; $_:s)",
                 GROUP_RECORD + " | json", "@| group(::town) | count"]:
        direct = doc.values("/* " + form)
        through_rows = doc.values("/* @| reverse @| reverse " + form)
        assert len(direct) == 3 if "top" in form else len(direct) > 70_000, form
        assert same(direct, through_rows), form
