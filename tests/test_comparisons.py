"""Glob, regular-expression and containment comparisons in conditions, end to end over JSON."""

import json

import pytest

import _vesko

ROWS = json.dumps(
    {
        "items": [
            {"id": "a", "nick": "abc", "n": 12345, "w": "xababa", "p": "^x"},
            {"id": "b", "nick": "aaa", "n": 3124, "w": "plain", "p": "("},
            {"id": "c", "nick": None, "n": None, "w": None, "p": "z"},
            {"id": "d", "nick": ["ab", "cd"], "n": [7, 12], "w": "ab, cd", "p": "cd$"},
            {"id": "e", "nick": "Straße", "n": 0.5, "w": "", "p": "ß"},
            {"id": "f", "nick": "abcd", "n": "02", "w": "nan", "alpha_3": "nan"},
        ]
    }
)

ALL = ["a", "b", "c", "d", "e", "f"]

GLOB = [
    # The list ["ab", "cd"] reads "ab, cd".
    ('/items/*[::nick == "a"*]::id', ["a", "b", "d", "f"]),
    ('/items/*[::nick !== "a"*]::id', ["c", "e"]),
    ('/items/*[::nick == *"b"*]::id', ["a", "d", "f"]),
    ('/items/*[::nick == *"c"]::id', ["a"]),
    ('/items/*[::nick == *"aa"]::id', ["b"]),
    ('/items/*[::w == "x"*"aba"]::id', ["a"]),
    # One quoted string alone is an exact match.
    ('/items/*[::nick == "abc"]::id', ["a"]),
    ('/items/*[::nick !== "abc"]::id', ["b", "c", "d", "e", "f"]),
    # A star and the empty text: anything but Null.
    ('/items/*[::nick == *""]::id', ["a", "b", "d", "e", "f"]),
    # Null matches no glob, so "!==" holds for it.
    ('/items/*[::w !== *""]::id', ["c"]),
    # A list is globbed as its text form.
    ('/items/*[::nick == "ab"*"cd"]::id', ["d", "f"]),
    ('/items/*[::nick == "ab, "*]::id', ["d"]),
    # Numbers by their text form; exact bytes, no case folding.
    ('/items/*[::n == "12"*]::id', ["a"]),
    ('/items/*[::nick == *"ß"*]::id', ["e"]),
    ('/items/*[::nick == "ABC"]::id', []),
]

REGEX = [
    ("/items/*[::nick == (/^a.c/)]::id", ["a", "f"]),
    ("/items/*[::nick !== (/^a.c/)]::id", ["b", "c", "d", "e"]),
    # Unanchored; lists element by element; Null fails "==" and satisfies "!==".
    ("/items/*[::nick == (/b/)]::id", ["a", "d", "f"]),
    ("/items/*[::nick == (/^cd$/)]::id", ["d"]),
    # Existential per element: "ab" does not match, so the list satisfies "!==".
    ("/items/*[::nick !== (/^cd$/)]::id", ALL),
    # Any operand whose text is the pattern, document texts included; an
    # invalid pattern ("(") makes both false; a missing pattern is Null.
    ("/items/*[::w == ::p]::id", ["a", "d"]),
    ("/items/*[::w !== ::p]::id", ["c", "e", "f"]),
    ("/items/*[::n == 12]::id", ["a", "b", "d"]),
    ("/items/*[::nick == @('(')]::id", []),
    # Null satisfies "!==" before the pattern is read.
    ("/items/*[::nick !== @('(')]::id", ["c"]),
    # After "!==" a lone quoted string is an exact glob, not an expression.
    ("/items/*[::nick !== '(']::id", ALL),
    ("/items/*[::nick == (/(?i)STRASSE|^STRA/)]::id", ["e"]),
]

CONTAINS = [
    ("/items/*[::n *= 23]::id", ["a"]),
    ("/items/*[::nick *= 'bc']::id", ["a", "f"]),
    # Null contains nothing; every other value contains the empty text.
    ("/items/*[::w *= '']::id", ["a", "b", "d", "e", "f"]),
    ("/items/*[::w *= ', ']::id", ["d"]),
    # A list on the left is tested element by element.
    ("/items/*[::nick *= ', ']::id", []),
    ("/items/*[::nick *= 'd']::id", ["d", "f"]),
    ("/items/*[::n *= '.5']::id", ["e"]),
    ("/items/*[!(::nick *= 'a')]::id", ["c"]),
]

EQUALITY = [
    # Identical texts are equal even when they spell a non-finite number.
    ("/items/*[::alpha_3 = 'nan']::id", ["f"]),
    ("/items/*[::w = 'nan']::id", ["f"]),
    ("/items/*[::w != 'nan']::id", ["a", "b", "c", "d", "e"]),
    # Finite numeric texts still compare as numbers.
    ("/items/*[::n = 2]::id", ["f"]),
    ("/items/*[::id = 'a' && ::n = '12345.0']::id", ["a"]),
]


@pytest.mark.parametrize("query,lines", GLOB + REGEX + CONTAINS + EQUALITY)
def test_comparison_lines(query, lines):
    assert _vesko.run(query, ROWS, "json") == lines


def test_pushed_equality_reads_numeric_texts():
    assert _vesko.run("/*[::id = '02']::id", '[{"id": 2}, {"id": "2"}, {"id": 3}]', "json") == ["2", "2"]


def test_a_pattern_literal_after_a_plain_equal_is_refused():
    with pytest.raises(ValueError) as err:
        _vesko.run('/items/*[::nick = "a"*]', ROWS, "json")
    assert "is retired" in str(err.value)


def test_a_search_that_reaches_a_limit_refuses_the_run():
    doc = json.dumps({"rows": [{"s": "a" * 40 + "!"}]})
    with pytest.raises(ValueError) as err:
        _vesko.run("/rows/*[::s !== (/^(a|aa)+$/)]::s", doc, "json")
    assert "refused" in str(err.value) and "reached" in str(err.value)


def test_a_long_glob_over_a_long_run_answers():
    doc = json.dumps({"rows": [{"s": "a" * 20000}, {"s": "a" * 20000 + "b"}]})
    pattern = "*" + '"a"*' * 25 + '"b"'
    assert len(_vesko.run(f"/rows/*[::s == {pattern}]::s", doc, "json")) == 1


# An integer and a real compare by their exact values everywhere: in
# conditions, numeric texts, group and distinct keys, a join's index, and a
# CSV document's own filters. 9007199254740993 is not 9007199254740992.0,
# which its double would be; 2^63 - 1 stands below 2^63.
EXACT = json.dumps({"rows": [
    {"id": "i", "v": 9007199254740993}, {"id": "f", "v": 9007199254740992.0}, {"id": "j", "v": 9007199254740992},
    {"id": "t", "v": "9007199254740993"}, {"id": "s", "v": "9007199254740992.0"},
    {"id": "m", "v": 9223372036854775807}, {"id": "g", "v": 9223372036854775808.0},
]})
EXACT_CSV = "v\n9007199254740993\n9007199254740992.0\n9007199254740992\n9223372036854775807\n"

EXACT_CASES = [
    ("/rows/*[::v = 9007199254740992.0]::id", ["f", "j", "s"]),
    ("/rows/*[::v = 9007199254740993]::id", ["i", "t"]),
    ("/rows/*[::v = \"9007199254740993\"]::id", ["i", "t"]),
    ("/rows/*[::v > 9007199254740992.0]::id", ["i", "t", "m", "g"]),
    ("/rows/*[::v < 9223372036854775808.0]::id", ["i", "f", "j", "t", "s", "m"]),
    ("/rows/*[::v >= 9223372036854775807]::id", ["m", "g"]),
    ("/rows/* @| group(::v) | count", [2, 3, 1, 1]),
    ("/rows/*::v @| unique @| count", [4]),
    ("/rows/* @| sort_by(::v) | ::id", ["f", "j", "s", "i", "t", "m", "g"]),
    ("/rows/* <=>? /rows/*[::v = _::v] | $$1::id", ["i", "f", "f", "i", "f", "m", "g"]),
]


@pytest.mark.parametrize("query,want", EXACT_CASES)
def test_integers_and_reals_compare_exactly(query, want):
    assert _vesko.loads(EXACT, "json").values(query) == want


@pytest.mark.parametrize("condition,count", [("::v > 9007199254740992.0", 2), ("::v = 9007199254740993", 1),
                                             ("::v = 9007199254740992", 2), ("::v < 9223372036854775808.0", 4)])
def test_a_csv_filter_compares_exactly(tmp_path, condition, count):
    path = tmp_path / "n.csv"
    path.write_text(EXACT_CSV, encoding="utf-8")
    assert _vesko.open(str(path)).values(f"/*[{condition}] @| count") == [count]
