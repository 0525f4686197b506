"""Counting, cutting, number, corpus, quantity, duration, encoding and decoding
functions as pipeline stages, one capsa at a time, end to end over JSON: the
values each topic gives, or the exact refusal that fails the run."""

import base64
import datetime
import hashlib
import json
import math
import sqlite3

import pytest

import _vesko

INT_MIN = -(2**63)
INT_MAX = 2**63 - 1
NAN = float("nan")


def run_values(stage, topic):
    document = _vesko.loads(json.dumps([topic], ensure_ascii=False), "json")
    return document.values("/*:: | " + stage)


def refusal(message):
    return ValueError("refused: " + message)


KEYNESS_USAGE = "{0} takes the corpus size, then the other count and size — {0}(na; b; nb), {0}(::a; ::na; ::b; ::nb)"
PAIR_USAGE = "{0} takes the two words' counts and the corpus size — {0}(fx; fy; n), {0}(::fxy; ::fx; ::fy; ::n)"

# (stage, topic, the values it gives, or the exact refusal)
CASES = [
    # counts; null's text is empty
    ("cc", "e\u0301", [2]),
    ("gc", "e\u0301", [1]),
    ("bc", "e\u0301", [3]),
    ("cc", None, [0]),
    ("wc", "  a  b ", [2]),
    ("wc", "a\u00a0b\u2003c", [3]),
    ("lc", "", [0]),
    ("lc", "\n", [1]),
    ("lc", "a\r\nb\n", [2]),
    ("sc", "One. Two! Three?", [3]),
    # cuts: each piece a capsa, none for a text without pieces
    ("lines", "a\r\nb\n", ["a", "b"]),
    ("lines", "", []),
    ("lines", "a\rb", ["a\rb"]),
    ("words", " x  y\tz ", ["x", "y", "z"]),
    ("sentences", "Hi there.  How are you? ", ["Hi there.", "How are you?"]),
    ("ngrams", "a b c", ["a b", "b c"]),
    ("ngrams(3)", "a b c", ["a b c"]),
    ("ngrams(4)", "a b c", []),
    ("ngrams(0)", "a b c", ["a", "b", "c"]),
    # comparing
    ('levenshtein("kitten")', "sitting", [3]),
    ('levenshtein("кит")', "кот", [1]),
    ("levenshtein(null)", "x", [None]),
    ('levenshtein("ab")', None, [2]),
    ("levenshtein", "x", refusal('levenshtein takes the other text — levenshtein("word"), levenshtein(::name)')),
    ('jaro_winkler("abc")', "xyz", [0.0]),
    ('jaro_winkler("abc")', None, [None]),
    ("jaro_winkler", "x", refusal('jaro_winkler takes the other text — jaro_winkler("word"), jaro_winkler(::name)')),
    # number: Int and Float unchanged, texts read under the locale
    ("number", 7, [7]),
    ("number", "1,234.5", [1234.5]),
    ('number("de")', "1.234,5", [1234.5]),
    ("number", "nan", [None]),
    ("number", "-inf", [None]),
    ("number", "x", [None]),
    ("number", [1], [None]),
    ('number("xx")', 5, refusal("number: no number conventions for locale xx")),
    # rounding: integral results are Int below 9.2e18
    ("round", 2.5, [3]),
    ("round", -2.5, [-3]),
    ("round(1)", 2.45, [2.5]),
    ("round(-2)", 1234, [1200.0]),
    ("round(40)", 1.5, [1.5 * 10.0**30 / 10.0**30]),
    ("round(30)", 1e308, [1e308]),
    ("round", INT_MAX, [9.223372036854776e18]),
    ("round", 9.1e18, [9100000000000000000]),
    ("floor", 9.3e18, [9.3e18]),
    ("floor", 1e19, [1e19]),
    ("floor", -0.5, [-1]),
    ("floor", "3.7", [3]),
    ("floor", True, [None]),
    ("ceil", 0.1, [1]),
    ("ceil", INT_MIN, [-9.223372036854776e18]),
    ('round("x")', 2.5, refusal("round: the digits must be an integer, not text")),
    ("round(1.5)", 2.5, refusal("round: the digits must be an integer, not a number")),
    ("round(null)", 2.5, refusal("round: the digits must be an integer, not a value")),
    # abs, logarithms, roots, powers
    ("abs", -4, [4]),
    ("abs", INT_MIN, [9.223372036854775808e18]),
    ("abs", "-4", [4.0]),
    ("abs", "x", [None]),
    ("log(2)", 8, [3.0]),
    ("log(10)", 1000, [2.9999999999999996]),
    ("log(1)", 8, [None]),
    ("log(0)", 8, [None]),
    ('log("x")', 8, [None]),
    ("log", 0, [None]),
    ("log10", 1000, [3.0]),
    ("log2", 1024, [10.0]),
    ("exp", 1000, [None]),
    ("sqrt", -4, [None]),
    ("sqrt", 2, [math.sqrt(2)]),
    ("pow(3)", 2, [8]),
    ("pow(63)", -2, [INT_MIN]),
    ("pow(64)", 2, [18446744073709551616.0]),
    ("pow(-1)", 2, [0.5]),
    ("pow(0)", 0, [1]),
    ("pow(0.5)", 2, [1.4142135623730951]),
    ("pow(0.5)", -4, [None]),
    ("pow(400)", 10, [None]),
    ("pow(2)", "x", [None]),
    ("pow", 2, refusal("pow takes the exponent — pow(2), pow(::a; ::b)")),
    ('pow("x")', 2, refusal("pow takes the exponent — pow(2), pow(::a; ::b)")),
    # keyness and collocation
    ("loglik(1000; 20; 1000)", 10, [pytest.approx(-3.397980735907945)]),
    ("loglik(1000; 0; 1000)", 0, [None]),
    ("chi2(1000; 20; 1000)", 10, [pytest.approx(-3.3841, abs=1e-4)]),
    ("chi2(1000; 2000; 1000)", 10, [None]),
    ("loglik(1000; 20)", 10, refusal(KEYNESS_USAGE.format("loglik"))),
    ("chi2", 10, refusal(KEYNESS_USAGE.format("chi2"))),
    ("mi(20; 40; 1000)", 10, [pytest.approx(3.643856189774724)]),
    ("mi(20; 40; 0)", 10, [None]),
    ("mi(20; 40; 1000)", 50, [None]),
    ("t_score(20; 40; 1000)", 10, [pytest.approx((10 - 20 * 40 / 1000) / math.sqrt(10))]),
    ("tscore(20; 40; 1000)", 10, [pytest.approx((10 - 20 * 40 / 1000) / math.sqrt(10))]),
    ("dice(10; 20)", 5, [pytest.approx(1 / 3)]),
    ("dice(4; 20)", 5, [None]),
    ("log_dice(10; 20)", 5, [pytest.approx(14 + math.log2(1 / 3))]),
    ("logdice(10; 20)", 5, [pytest.approx(14 + math.log2(1 / 3))]),
    ('dice(10; "x")', 5, [None]),
    ("mi(20; 40)", 10, refusal(PAIR_USAGE.format("mi"))),
    ("dice(10)", 5, refusal(PAIR_USAGE.format("dice"))),
    ("logdice(10)", 5, refusal(PAIR_USAGE.format("logdice"))),
    ("log_dice", 5, refusal("log_dice takes the two words' counts — log_dice(fx; fy), log_dice(::fxy; ::fx; ::fy)")),
    ("haversine(2.3522; 51.5074; -0.1278)", 48.8566, [pytest.approx(343.556, abs=1e-3)]),
    ("haversine(48.8566; 2.3522; 51.5074; -0.1278)", "ignored", [pytest.approx(343.556, abs=1e-3)]),
    ("haversine(2.3522; 51.5074)", 48.8566, [None]),
    ("haversine(0; 0; 180)", 0, [pytest.approx(20015.087, abs=1e-3)]),
    # durations
    ("seconds", 1.25, [datetime.timedelta(seconds=1.25)]),
    ("seconds", -1.5, [datetime.timedelta(seconds=-1.5)]),
    ("minutes", 1.5, [datetime.timedelta(seconds=90)]),
    ("days", 2, [datetime.timedelta(days=2)]),
    ("seconds", "x", [None]),
    ("seconds", None, [None]),
    # encodings over the text's UTF-8 bytes
    ("sha256", "", [hashlib.sha256(b"").hexdigest()]),
    ("sha256", None, [hashlib.sha256(b"").hexdigest()]),
    ("sha256", "héllo", [hashlib.sha256("héllo".encode()).hexdigest()]),
    ("base64", "hello", ["aGVsbG8="]),
    ("base64url", "hello", ["aGVsbG8"]),
    ("base64url", "\u00fb\u00ff", [base64.urlsafe_b64encode("\u00fb\u00ff".encode()).decode().rstrip("=")]),
    ("base32", "hello", ["NBSWY3DP"]),
    ("crockford32", "a", ["C4"]),
    ("hex", "hello", ["68656c6c6f"]),
    ("hex", 12, ["3132"]),
    # decoding: failures are null, silently
    ('decode("hex")', "6869", ["hi"]),
    ('decode("hex")', "686", [None]),
    ('decode("hex")', "ff", [None]),
    ('dec("base64")', "aGVs\nbG8", ["hello"]),
    ('decode("base32")', "nbswy3dp", ["hello"]),
    ('decode("crockford32")', "c4", ["a"]),
    ('decode("crockford32")', "cu", [None]),
    ('decode("json")', '{"a": [1, 2.5]}', [{"a": [1, 2.5]}]),
    ('decode("json")', "[1, 2.5, 18446744073709551615, -3]", [[1, 2.5, 1.8446744073709552e19, -3]]),
    ('decode("json")', "{", [None]),
    ('decode("json")', "[" * 200 + "]" * 200, [None]),
    ('decode("yaml")', "b: 1\na: [x, true]\n", [{"b": 1, "a": ["x", True]}]),
    ('decode("toml")', 'n = 1\n[t]\nx = "y"\n', [{"n": 1, "t": {"x": "y"}}]),
    ('decode("toml")', "= 1", [None]),
    ('decode("toml")', "t = 07:32:00\nd = 1979-05-27T07:32:00Z\n",
     [{"t": "07:32:00", "d": datetime.datetime(1979, 5, 27, 7, 32, tzinfo=datetime.timezone.utc)}]),
    ('decode("xml")', "<a><b>1</b><b>2</b><c/></a>", [{"b": ["1", "2"], "c": ""}]),
    ('decode("xml")', '<a x="1">hi</a>', [{"@x": "1", "#text": "hi"}]),
    ('decode("xml")', "<a x=\"1\" x=\"2\" y='2'/>", [{"@x": "1", "@y": "2"}]),
    ('decode("xml")', "<a>&#169;</a>", ["\u00a9"]),
    ('decode("xml")', "<a>&copy;</a>", [None]),
    ('decode("xml")', "<a/><b/>", [None]),
    ('decode("xml")', "", [None]),
    ('decode("xml")', '<!DOCTYPE a [<!ENTITY e "boom">]><a>&e;</a>', [None]),
    ('decode("xml")', "<a>" * 20000 + "</a>" * 20000, [None]),
    # default
    ("default(0)", None, [0]),
    ("default(0)", 5, [5]),
    ("default", None, [None]),
]


def same(got, expected):
    if len(got) != len(expected):
        return False
    for g, e in zip(got, expected):
        if isinstance(e, float) and isinstance(g, float) and math.isnan(e):
            if not math.isnan(g):
                return False
        elif not (g == e and type(g) is type(e) if not hasattr(e, "expected") else g == e):
            return False
    return True


@pytest.mark.parametrize("stage,topic,expected", CASES, ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_function(stage, topic, expected):
    if isinstance(expected, ValueError):
        with pytest.raises(ValueError) as info:
            run_values(stage, topic)
        assert str(info.value) == str(expected)
        return
    got = run_values(stage, topic)
    assert same(got, expected), (got, expected)


def test_the_examples_of_the_issue():
    assert _vesko.run("/*:: | floor", "[9.1e18, 9.3e18]", "json") == ["9100000000000000000", "9.3e+18"]
    assert _vesko.run("/*:: | quantity @| sum", '["2 km", "3 km"]', "json") == ["5 km"]
    with pytest.raises(ValueError, match="pow takes the exponent"):
        _vesko.run("/*:: | pow", "[2]", "json")


QUANTITY_CASES = [
    ("quantity", "5 km", "5 km"),
    ("quantity", "10 min", None),
    ('convert("km")', "42000 m", "42 km"),
    ('convert("kg")', "42000 m", None),
    ('convert("parsec")', "42 m", None),
    ("round(1)", "2.345 km", "2.3 km"),
    ("round(-1)", "1234 m", "1230 m"),
    ("floor", "2.7 kg", "2 kg"),
    ("ceil", "2.1 kg", "3 kg"),
]


@pytest.mark.parametrize("stage,topic,shown", QUANTITY_CASES)
def test_quantity_functions(stage, topic, shown):
    query = "/*:: | quantity | " + stage if stage != "quantity" else "/*:: | quantity"
    if stage.startswith("convert"):
        query = "/*:: | " + stage
    assert _vesko.run(query, json.dumps([topic]), "json") == [shown if shown is not None else ""]


def test_rounding_a_quantity_recomputes_its_magnitude():
    [q] = _vesko.loads('["2.345 km"]', "json").values("/*:: | quantity | round(1)")
    assert (q.magnitude, q.unit) == (2300, "m")


STREAM_CASES = [
    ("sum", '["2 km", "3 km"]', "quantity", ["5 km"]),
    ("mean", '["2 km", "3 km"]', "quantity", ["2.5 km"]),
    ("sum", '["2 kg", "500 g"]', "quantity", ["2.5 kg"]),
    ("sum", "[1, 2]", None, ["3"]),
    ("sum", f"[{INT_MAX}, 1]", None, ["9.223372036854776e+18"]),
    ("mean", "[1, 2]", None, ["1.5"]),
    ("avg", "[1, 2]", None, ["1.5"]),
    ("sum", '[1, "x", 2.5]', None, ["3.5"]),
    ("sum", "[]", None, [""]),
    ("mean", "[]", None, [""]),
    ("sum", '["a", "b"]', None, [""]),
    ("sum", "[1.6, 1.7]", "seconds", ["PT3.3S"]),
    ("mean", "[1, 2]", "seconds", ["PT1.5S"]),
]


@pytest.mark.parametrize("function,data,first,shown", STREAM_CASES)
def test_stream_sum_and_mean(function, data, first, shown):
    stage = f" | {first}" if first else ""
    assert _vesko.run(f"/*::{stage} @| {function}", data, "json") == shown


@pytest.mark.parametrize("cells", [["1", "2", "3", "4"], ["9007199254740993", "1"], ["-5", "12", "0"],
                                   ["1", "2.5"], ["1", "x", "3"], ["1e3", "2"]])
def test_number_texts_sum_as_sqlite3_sums_them(tmp_path, cells):
    # CSV cells are texts: an integer text adds as an integer, every digit
    # kept, as sqlite3 adds the same column.
    db = sqlite3.connect(":memory:")
    db.execute("create table t (a text)")
    db.executemany("insert into t values (?)", [(c,) for c in cells])
    expected = db.execute("select sum(a) from t").fetchone()[0]
    path = tmp_path / "t.csv"
    path.write_text("a\n" + "".join(c + "\n" for c in cells))
    for doc, query in ((_vesko.open(str(path)), "/*::a @| sum"), (_vesko.loads(path.read_text(), "csv"), "/*::a @| sum"),
                       (_vesko.loads(json.dumps(cells), "json"), "/*:: @| sum")):
        [total] = doc.values(query)
        assert total == expected and type(total) is type(expected), (cells, total)


def test_integer_texts_multiply_as_integers():
    [whole] = _vesko.loads('["2", "3", 7]', "json").values("/*:: @| product")
    [real] = _vesko.loads('["2", "3.5"]', "json").values("/*:: @| product")
    assert (whole, type(whole), real, type(real)) == (42, int, 7.0, float)


def test_a_quantity_beside_a_number_sums_to_null():
    doc = _vesko.loads('["2 km", 3]', "json")
    assert doc.values("/0:: | quantity @| sum") == [_vesko.loads('["2 km"]', "json").values("/*:: | quantity")[0]]
    assert doc.values("/*:: | quantity @| sum") == [None]


def test_comparing_long_texts_is_refused_not_run_for_minutes():
    long_text = "a" * 40000
    document = json.dumps([long_text])
    with pytest.raises(ValueError) as info:
        _vesko.run('/*:: | levenshtein("' + "b" * 30000 + '")', document, "json")
    assert str(info.value) == ("refused: levenshtein: texts of 40000 and 30000 characters are too long to compare")


def test_tesk_renders_each_value():
    assert _vesko.run("/*:: | tesk", '["a"]', "json") == [".!tesk\n\n/@results+:=value=a\n"]
