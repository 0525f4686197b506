"""A per-capsa function over a stream whose every topic suits it runs once per
stage over all of them; a stream with one topic of another kind runs it one
capsa at a time. Both ways must give the same values, and the values Python
computes."""

import base64
import hashlib
import json
import math

import pytest

import _vesko

TEXTS = ["", "a", "ab", "abc", "abcd", "abcde", "caf\u00e9", "\u00ff\u0100", "\U0001f600 x",
         "  two  words ", "a\u00a0b\u2003c\u3000d\u200be", "x\u0085y\u1680z\u180ew", "l1\nl2\r\nl3\n"]
NUMBERS = [0, 1, -1, 2, 0.5, 1e-300, 1e300, 2.5, -2.5, 123.456789, 9.1e18, -(2**63), 2**63 - 1]


def values(stage, items):
    return _vesko.loads(json.dumps(items, ensure_ascii=False), "json").values("/*:: | " + stage)


def each_capsa(stage, items):
    # A filter stage first keeps the whole stream in rows, and a topic of the
    # other kind at the end makes the stage run capsa by capsa: the values
    # of the items are the first ones.
    other = "seven" if items and not isinstance(items[0], str) else 7
    return values("[true] | " + stage, items + [other])


def same(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b))


# (stage, items, the Python value of one item or None to compare the two ways only)
CASES = [
    ("cc", TEXTS, len),
    ("bc", TEXTS, lambda t: len(t.encode())),
    ("wc", TEXTS, None),
    ("lc", TEXTS, None),
    ("sha256", TEXTS, lambda t: hashlib.sha256(t.encode()).hexdigest()),
    ("base64", TEXTS, lambda t: base64.b64encode(t.encode()).decode()),
    ("base64url", TEXTS, lambda t: base64.urlsafe_b64encode(t.encode()).decode().rstrip("=")),
    ("base32", TEXTS, lambda t: base64.b32encode(t.encode()).decode()),
    ("crockford32", TEXTS, None),
    ("hex", TEXTS, lambda t: t.encode().hex()),
    ("log", NUMBERS, None),
    ("log(2)", NUMBERS, None),
    ("log(1)", NUMBERS, None),
    ("log2", NUMBERS, None),
    ("log10", NUMBERS, None),
    ("exp", NUMBERS, None),
    ("sqrt", NUMBERS, None),
    ("abs", NUMBERS, None),
    ("round", NUMBERS, None),
    ("round(2)", NUMBERS, None),
    ("round(-1)", NUMBERS, None),
    ("floor", NUMBERS, None),
    ("ceil", NUMBERS, None),
    ("pow(2)", NUMBERS, None),
    ("pow(0.5)", NUMBERS, None),
    ("pow(-1)", NUMBERS, None),
    ("pow(63)", NUMBERS, None),
]


@pytest.mark.parametrize("stage,items,python", CASES)
def test_the_stage_and_each_capsa_agree(stage, items, python):
    whole = values(stage, items)
    # Streamed, a topic of another kind goes the rows' way alone, in its place.
    other = 7 if isinstance(items[0], str) else "seven"
    one_by_one = each_capsa(stage, items)[:-1]
    assert len(whole) == len(items)
    assert all(same(a, b) for a, b in zip(whole, one_by_one)), (whole, one_by_one)
    assert [type(a) for a in whole] == [type(b) for b in one_by_one]
    mixed = values(stage, items + [other] + items)
    assert same(mixed[len(items)], values(stage, [other])[0])
    both = whole + [None] + one_by_one
    assert all(same(a, b) for i, (a, b) in enumerate(zip(mixed, both)) if i != len(items)), mixed
    assert [type(a) for a in mixed] == [type(b) for b in both[: len(items)]] + [type(mixed[len(items)])] + [
        type(b) for b in one_by_one
    ]
    if python is not None:
        assert whole == [python(t) for t in items]


def test_number_reads_texts_and_numbers_alike_each_way():
    items = NUMBERS + ["12", " 3.5 ", "1e400", "x", "-0", "0x10"]
    assert values("number", items) == values("[true] | number", items + [True])[:-1]
    assert values('number("de")', ["3,5", "1.000,25", 2.5]) == [3.5, 1000.25, 2.5]


# Topics and per-item arguments of the number functions whose argument is
# read per capsa; each item's value must be the one the call with that
# argument written out gives.
ARGUMENT_CASES = [
    ("round", [2.456, -2.5, 7, 0, 9.1e18, "12", None, True, {"q": 1}], [0, 2, -1, 3]),
    ("log", [8, 0.5, 100, -1, 0, "8", None], [2, 10, 0.5, 1, -2, None]),
    ("pow", [2, -3, 0.5, 10, 2**62, "4", None], [0, 1, 2, 63, 0.5, -1, 2**32]),
    ("number", [2.5, "3,5", "1.000,25", "7", "x", None, False], [None, "de", "en", ""]),
    # An argument the function does not read is read and set aside.
    ("sqrt", [4, 2.25, "9", None, -1], [1, "x", None]),
    ("wc", ["two words", "", 5], [1, "x"]),
]


@pytest.mark.parametrize("name,topics,arguments", ARGUMENT_CASES)
def test_arguments_read_per_capsa_give_what_the_written_argument_gives(name, topics, arguments):
    items = [{"v": v, "a": a} for a in arguments for v in topics]
    got = _vesko.loads(json.dumps(items), "json").values("/*::v | %s(::a)" % name)
    # A null item after it sends the written call down the function's own
    # road rather than a kernel's.
    want = [
        _vesko.loads(json.dumps([item, {"v": None}]), "json").values(
            "/*::v | [true] | %s(%s)" % (name, json.dumps(item["a"])))[0]
        for item in items
    ]
    assert len(got) == len(want)
    assert all(same(a, b) for a, b in zip(got, want)), (got, want)
    assert [type(a) for a in got] == [type(b) for b in want]


@pytest.mark.parametrize("query,message", [
    ("round(::a)", "refused: round: the digits must be an integer, not text"),
    ("pow(::a)", "refused: pow takes the exponent — pow(2), pow(::a; ::b)"),
])
def test_an_argument_refused_after_computed_ones_still_fails_the_run(query, message):
    items = [{"v": 2.5, "a": 1}] * 5 + [{"v": 2.5, "a": "x"}]
    with pytest.raises(ValueError) as refused:
        _vesko.run("/*::v | " + query, json.dumps(items), "json")
    assert str(refused.value) == message


def test_lines_of_numbers_read_as_before():
    data = json.dumps([2, 10, 0.5, 1e300, 9.1e18])
    assert _vesko.run("/*:: | sqrt", data, "json") == _vesko.run("/*:: | [true] | sqrt", data[:-1] + ', "x"]', "json")[:-1]


CYRILLIC = "".join(chr(c) for c in range(0x0400, 0x0460))
# Texts of the blocks mapped without the case library, and beside them one
# character each way past their edges.
CASE_TEXTS = [CYRILLIC, CYRILLIC[::-1], "Москва ЁЛКА ёлка", "Ñandú МИР Straße", "ÀÉÎÕÜ àéîõü ÿ µ",
              "Ѡѡ Ѐ", "Ǆǅǆ МИР", "Ͽ Ѐ ѯ", "\u00b5\u00df\u00ff\u0400", "\u0410\u0301", "x\U0001f600Ж"]


def casefold_keeping_micro(text):
    # This library's folding leaves the micro sign as it is.
    return "".join(c if c == "\u00b5" else c.casefold() for c in text)


@pytest.mark.parametrize("stage,python", [("lower", str.lower), ("upper", str.upper), ("casefold", casefold_keeping_micro)])
def test_case_mappings_of_two_byte_blocks_agree_with_python(stage, python):
    assert values(stage, CASE_TEXTS) == [python(t) for t in CASE_TEXTS]
    assert [values(stage, [t])[0] for t in CASE_TEXTS] == [python(t) for t in CASE_TEXTS]


@pytest.mark.parametrize("stage,python", [("lower", str.lower), ("upper", str.upper), ("casefold", casefold_keeping_micro)])
def test_case_mappings_of_random_two_byte_texts_agree_with_python(stage, python):
    import random

    # Every character of the blocks mapped without the case library, in
    # texts long enough that characters fall across every offset.
    rng = random.Random(7)
    alphabet = "".join(map(chr, [*range(0x20, 0x7F), *range(0xA0, 0x100), *range(0x400, 0x460)]))
    texts = ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40))) for _ in range(4000)]
    texts += ["a" * k + "\u0416" + "\u00df" * 3 for k in range(40)]
    assert _vesko.run("/*:: | " + stage, json.dumps(texts, ensure_ascii=False), "json") == [python(t) for t in texts]
    assert values(stage, texts) == [python(t) for t in texts]


TITLE_TEXTS = ["москва ЁЛКА ёЛкА", CYRILLIC, " ".join(CYRILLIC), "мир-труд май", "école МИР naïve", "ѐѝ ЀЍ ѠѡѢ"]


def test_title_case_of_basic_cyrillic_agrees_with_python():
    assert values("title", TITLE_TEXTS) == [t.title() for t in TITLE_TEXTS]
    # Every cased character of the blocks titled without the case library,
    # across every offset; ª, µ and º are cased in Python's title, not letters
    # here, and ß starting a word rises to "SS" here.
    import random

    rng = random.Random(11)
    alphabet = "".join(c for c in map(chr, [*range(0x20, 0x7F), *range(0xA0, 0x100), *range(0x400, 0x460)])
                       if c not in "\u00aa\u00b5\u00ba\u00df")
    texts = ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40))) for _ in range(4000)]
    assert values("title", texts) == [t.title() for t in texts]
    assert _vesko.run("/*:: | title", json.dumps(texts, ensure_ascii=False), "json") == [t.title() for t in texts]
    # A combining mark carries its letter's word on, here unlike Python's title.
    assert values("title", ["ж\u0301УК жук"]) == ["Ж\u0301ук Жук"]


# Texts whose mappings leave the two-byte blocks, or change length, or hang
# on context, beside the ASCII letters' edges ("@" "[" "`" "{") inside and
# across eight-byte runs.
TRICKY_TEXTS = ["", "\u00df", "STRASSE Stra\u00dfe \u1e9e", "\u0149 \u0149a", "\u01c5ungla \u01c6 \u01c4",
                "\u039f\u0394\u039f\u03a3 \u039f\u0394\u039f\u03a3. \u03c3\u03c2 \u03a3", "\u0130stanbul i\u0307",
                "e\u0301te\u0301 E\u0301", "\U00010400\U00010428 x", "\ufb03 \ufb01", "\u00b5 \u00ff \u0178 \u00aa \u00ba \u00d7\u00f7",
                "@AZ[`az{ @AZ[`az{ @AZ[`az{", "ABCDEFGHIJKLMNOP", "abcdefghijklmnopqrstuvwxyz0123456789",
                "MiXeD CaSe wOrDs, WITH, commas", "\u0436\u0301\u0423\u041a \u0436\u0443\u043a",
                "\u041c\u043e\u0441\u043a\u0432\u0430 \u0401\u041b\u041a\u0410 \u0451\u043b\u043a\u0430 \u0400\u045d",
                "\u01f0 \u0390", "a,,b,", ",", "x\u0085y", "\u00c0\u00c9\u00ce\u00d5\u00dc \u00e0\u00e9\u00ee\u00f5\u00fc",
                "o'neil x42y \u00e9cole \u00dfa \u00ffb"]
ASCII_TEXTS = ["@AZ[`az{ @AZ[`az{ @AZ[`az{", "ABCDEFGHIJKLMNOP", "abcdefghijklmnopqrstuvwxyz0123456789",
               "MiXeD CaSe wOrDs, WITH, commas", "o'neil x42y", "\x00\x7f~ Z"]

TEXT_STAGES = ["lower", "upper", "casefold", "title", "substr(2..5)", "substr(-3..)", "substr(..2)",
               "substr(4..2)", 'split(",")', 'split("")', 'split(", ")', 'lower | split(",") | title',
               'split(",") | substr(2..3) | upper', 'title | split(" ") | split("E") | casefold']


@pytest.mark.parametrize("stage", TEXT_STAGES)
def test_text_kernels_and_each_capsa_agree(stage):
    for items in (TRICKY_TEXTS, TEXTS):
        whole = values(stage, items)
        one_by_one = each_capsa(stage, items)
        assert whole == one_by_one[:len(whole)]
        assert len(one_by_one) > len(whole)


@pytest.mark.parametrize("stage", TEXT_STAGES)
def test_text_kernel_lines_keep_the_order_of_each_capsa(stage):
    # The lines of a run map each text straight to its results; a topic of
    # another kind in between goes capsa by capsa and keeps its place.
    items = TRICKY_TEXTS[:6] + [7, None] + TRICKY_TEXTS[6:] + [True] + TEXTS
    data = json.dumps(items, ensure_ascii=False)
    want = ["" if v is None else v for v in values("[true] | " + stage, items)]
    assert _vesko.run("/*:: | " + stage, data, "json") == want
    texts = json.dumps(TRICKY_TEXTS, ensure_ascii=False)
    assert _vesko.run("/*:: | " + stage, texts, "json") == values(stage, TRICKY_TEXTS)


@pytest.mark.parametrize("stage,python", [("lower", str.lower), ("upper", str.upper), ("casefold", str.casefold),
                                          ("title", str.title), ("substr(2..5)", lambda t: t[1:5]),
                                          ('split(",")', lambda t: t.split(","))])
def test_text_kernels_of_ascii_agree_with_python(stage, python):
    want = []
    for t in ASCII_TEXTS:
        got = python(t)
        want.extend(got if isinstance(got, list) else [got])
    assert _vesko.run("/*:: | " + stage, json.dumps(ASCII_TEXTS), "json") == want
    assert values(stage, ASCII_TEXTS) == want


@pytest.mark.parametrize("stage", ["lower", "upper", "casefold", "title", "substr(3..9)", 'split(",")'])
def test_text_kernels_agree_with_each_capsa_over_random_texts(stage):
    import random

    rng = random.Random(41)
    alphabet = "@AZ[`az{ ,.'-0x\u00c0\u00c9\u00df\u00ff\u00b5\u00aa\u00d7\u00f7\u00fe\u00de\u0401\u0416\u0451\u0436\u0400\u045d\u0460\u01c5\u0130\u03a3\u03c3\u03c2\u0301\U00010400\u0149\ufb03"
    texts = ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 30))) for _ in range(3000)]
    one_by_one = each_capsa(stage, texts)[:-1]
    assert _vesko.run("/*:: | " + stage, json.dumps(texts, ensure_ascii=False), "json") == one_by_one
    assert values(stage, texts) == one_by_one


SUBSTR_BOUNDS = [(1, 1), (2, 5), (3, None), (None, 4), (5, 2), (40, 50), (2, 40), (-3, None), (-5, -2), (2, -2),
                 (-40, 3), (None, -40), (None, None)]


@pytest.mark.parametrize("first,last", SUBSTR_BOUNDS)
def test_substr_takes_the_characters_python_slices(first, last):
    def python(t):
        n = len(t)
        a = 1 if first is None else first if first > 0 else max(first + n + 1, 1)
        b = n if last is None else min(last, n) if last > 0 else last + n + 1
        return t[a - 1:b] if b >= a else ""

    stage = "substr(" + ("" if first is None else str(first)) + ".." + ("" if last is None else str(last)) + ")"
    texts = TRICKY_TEXTS + TEXTS
    want = [python(t) for t in texts]
    assert _vesko.run("/*:: | " + stage, json.dumps(texts, ensure_ascii=False), "json") == want
    assert values(stage, texts) == want
    assert each_capsa(stage, texts)[:-1] == want
