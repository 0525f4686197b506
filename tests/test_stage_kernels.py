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
]


@pytest.mark.parametrize("stage,items,python", CASES)
def test_the_stage_and_each_capsa_agree(stage, items, python):
    whole = values(stage, items)
    # A topic of the other kind first sends the stream down the capsa-by-capsa
    # way; met later, it sends itself and the rest that way.
    other = 7 if isinstance(items[0], str) else "seven"
    one_by_one = values(stage, [other] + items)[1:]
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


def test_lines_of_numbers_read_as_before():
    data = json.dumps([2, 10, 0.5, 1e300, 9.1e18])
    assert _vesko.run("/*:: | sqrt", data, "json") == _vesko.run("/*:: | sqrt", data[:-1] + ', "x"]', "json")[:-1]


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


TITLE_TEXTS = ["москва ЁЛКА ёЛкА", CYRILLIC, " ".join(CYRILLIC), "мир-труд май", "école МИР naïve", "ѐѝ ЀЍ ѠѡѢ"]


def test_title_case_of_basic_cyrillic_agrees_with_python():
    assert values("title", TITLE_TEXTS) == [t.title() for t in TITLE_TEXTS]
    # A combining mark carries its letter's word on, here unlike Python's title.
    assert values("title", ["ж\u0301УК жук"]) == ["Ж\u0301ук Жук"]
