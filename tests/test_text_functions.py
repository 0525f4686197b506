"""The text functions as pipeline stages '| name(args)', one capsa at a time,
end to end over JSON: the values each topic gives, or the exact refusal."""

import json

import pytest

import _vesko

ACUTE = "\u0301"
STEM_CODES = "ar, da, nl, en, fi, fr, de, el, hu, it, no, pt, ro, ru, es, sv, ta, tr"
SUBSTR_USAGE = "substr takes a range — substr(1..3), substr(..3), substr(2..), substr(-2..) — or one position"
STRESS_USAGE = "stress takes a vowel position — stress(3), stress(-1); positions are 1-based, negative from the end"
ACCENT_USAGE = ('accent takes a style — accent("acute"), accent("upper"), accent("apostrophe"), '
                'accent("none") — not \'{}\'')


def run_values(stage, topic):
    document = _vesko.loads(json.dumps([topic], ensure_ascii=False), "json")
    return document.values("/*:: | " + stage)


# (stage, topic, the values it gives, or the exact refusal)
CASES = [
    # case mappings; null's text is empty unless null stays null
    ("upper", None, [""]),
    ("upper", "straße", ["STRASSE"]),
    ("upper", 12, ["12"]),
    ("lower", "ΟΔΟΣ ΟΔΟΣ", ["οδος οδος"]),
    ("lower", "ÀB", ["àb"]),
    ("title", "ÉCOLE d'été", ["École D'Été"]),
    ("title", "3rd o'neil", ["3Rd O'Neil"]),
    ("title", "E" + ACUTE + "COLE", ["E" + ACUTE + "cole"]),
    ("casefold", None, [None]),
    ("casefold", "Straße ﬃ ΣΊΣΥΦΟΣ", ["strasse ffi σίσυφοσ"]),
    ("casefold", "İ", ["i\u0307"]),
    ("casefold", "ẞ ß µ ÿ İ ÀÞ×÷ Ωx", ["ss ss µ ÿ i\u0307 àþ×÷ ωx"]),
    ("title", "ßa ÿb µc ªd àÉ×ÿ", ["SSa Ÿb Μc ªd Àé×Ÿ"]),
    ("title", "xµßY", ["Xµßy"]),
    # white space and character classes
    ("trim", "\u00a0 a b\u3000\n", ["a b"]),
    ("ltrim", "  a  ", ["a  "]),
    ("rtrim", "  a  ", ["  a"]),
    ("trim", None, [""]),
    ('alpha("-")', "ab-12 c", ["ab-c"]),
    ("digit", "x²3", ["²3"]),
    ("alnum", "a-1 é!", ["a1é"]),
    ("alpha(3)", "a1", "refused: alpha: argument 1 must be text, not a number"),
    # accents, normalization, stems
    ("deaccent", "ёлка Café", ["ёлка Cafe"]),
    ("deaccent(ru)", "ёлка Café", ["елка Cafe"]),
    ("deaccent", "Cafe" + ACUTE + " йод", ["Cafe йод"]),
    ("deaccent(en)", "x", "refused: deaccent takes nothing, or ru to fold ё as well: deaccent(ru)"),
    ("deaccent(en)", None, [None]),
    ("nfc", "e" + ACUTE, ["é"]),
    ("nfd", "é", ["e" + ACUTE]),
    ("nfc", None, [None]),
    ("stem(en)", "running dogs, 42 cats!", ["run dog, 42 cat!"]),
    ("stem(ru)", "книги", ["книг"]),
    ("stem(EN)", "x", "refused: stem takes a language the stemmer ships — stem(en), stem(ru); one of " + STEM_CODES),
    ("stem", "x", "refused: stem takes a language the stemmer ships — stem(en), stem(ru); one of " + STEM_CODES),
    # substitution
    ('s("a"; "o"; "gi")', "BAnana", ["Bonono"]),
    ('s("a"; "o")', "Banana", ["Bonana"]),
    ("s/(?<x>a)n/[${x}$1$$]/g", "Banana", ["B[aa$][aa$]a"]),
    ('s(""; "-"; "g")', "äb", ["-ä-b-"]),
    ('s("("; "x")', "a(b", ["a(b"]),
    # cutting
    ("split", "a,b,,c", ["a", "b", "", "c"]),
    ("split", "", [""]),
    ('split(" - ")', "a - b", ["a", "b"]),
    ('split("")', "a,b", ["a,b"]),
    ('split("é")', "aébéc", ["a", "b", "c"]),
    ("split(3)", "a,b", "refused: split: argument 1 must be text, not a number"),
    ("substr(-2..)", "hello", ["lo"]),
    ("substr(2)", "hello", ["e"]),
    ("substr(4..2)", "hello", [""]),
    ("substr(2..3)", "привет", ["ри"]),
    ("substr(..10)", "привет", ["привет"]),
    ("substr(2..3)", "e" + ACUTE + "xé", [ACUTE + "x"]),
    ("substr(-2..)", "cafe" + ACUTE, ["e" + ACUTE]),
    ("substr(2..4)", "abé" + ACUTE + "cd", ["bé" + ACUTE]),
    ("substr(3)", 12345, ["3"]),
    ("substr(0..2)", "hello", "refused: substr(0): positions are 1-based — 1 is the first character, -1 the last"),
    ('substr("2")', "hello", "refused: " + SUBSTR_USAGE),
    ("substr", "hello", "refused: " + SUBSTR_USAGE),
    # padding and repetition; widths count grapheme clusters
    ('pad(7; "-")', "abc", ["--abc--"]),
    ('pad(6; "-")', "abc", ["-abc--"]),
    ('lpad(5; "xy")', "abc", ["xyabc"]),
    ("rpad(2)", "abc", ["abc"]),
    ("lpad(3)", "e" + ACUTE, ["  e" + ACUTE]),
    ("rpad(3)", "👍🏽", ["👍🏽  "]),
    ('rpad(4; "")', "ab", ["ab"]),
    ("lpad(1000000000000)", "ab", "refused: lpad(1000000000000): the result would exceed 67108864 bytes"),
    ("repeat(3)", "ab", ["ababab"]),
    ("repeat(0)", "ab", [""]),
    ("repeat(-3)", "ab", [""]),
    ("repeat(100000000)", "ab", "refused: repeat(100000000): the result would exceed 67108864 bytes"),
    ("repeat(2.0)", "ab", "refused: repeat: argument 1 must be an integer, not a number"),
    ("indent(2)", "a\nb", ["    a\nb"]),
    ('indent(2.9; "-")', "a", ["--a"]),
    ("indent(-1)", "a", ["a"]),
    # vowels and stress, counted on the composed text
    ("vowels", "Mama", [2]),
    ("vowels", "й", [0]),
    ("vowels", "e" + ACUTE, [0]),
    ('vowels("ao")', "Banana", [3]),
    ("vowels", None, [None]),
    ("stress(2)", "молоко", ["моло" + ACUTE + "ко"]),
    ("stress(-1)", "мама", ["мама" + ACUTE]),
    ("stress(2.7)", "мама", ["мама" + ACUTE]),
    ("stress(1)", "ёлка", ["ёлка"]),
    ("stress(5)", "дом", [None]),
    ('stress(1; "ö")', "Öl", ["Ö" + ACUTE + "l"]),
    ("stress(0)", None, "refused: " + STRESS_USAGE),
    ("stress", "дом", "refused: " + STRESS_USAGE),
    ("stress(1)", None, [None]),
    ("stress_at", "ёлка", [1]),
    ("stress_at", "дом", [1]),
    ("stress_at", "мама", [None]),
    ("stress_at", "ма" + ACUTE + "ма", [1]),
    ("stress_at", "молоко" + ACUTE, [3]),
    ("stress_at", "café", [1]),
    ("stress_at", "cafe" + ACUTE, [1]),
    ("unstress", "ма" + ACUTE + "ма", ["мама"]),
    ("unstress", "café", ["café"]),
    ("unstress", "cafe" + ACUTE, ["café"]),
    ("unstress", None, [None]),
    # accent stays on the decomposed word
    ('accent("upper")', "ма" + ACUTE + "ма", ["мАма"]),
    ('accent("apostrophe")', "ма" + ACUTE + "ма", ["ма'ма"]),
    ('accent("none")', "ме" + ACUTE + "сто", ["место"]),
    ("accent", "ме" + ACUTE + "сто", ["ме" + ACUTE + "сто"]),
    ("accent", "ёлка", ["е\u0308лка"]),
    ('accent("bogus")', "мама", ["мама"]),
    ('accent("bold")', "ма" + ACUTE + "ма", "refused: " + ACCENT_USAGE.format("bold")),
    ("accent", None, [None]),
    # tokens
    ("tokens", "Hi, 2 you!", ["Hi", ",", "2", "you", "!"]),
    ("tokens(punct)", "Hi, 2 you!", [",", "!"]),
    ("tokens(number)", "pi 3.14 a1", ["3.14"]),
    ("tokens(word)", "two.three four", ["two.three", "four"]),
    ("tokens", "  \n ", []),
    ("tokens", None, [None]),
    ("tokens(noun)", "x",
     "refused: tokens takes nothing, or a class to keep: tokens(word), tokens(number), tokens(punct)"),
    # the transliterations keep their own null rule
    ("translit(iso9)", None, [None]),
]


@pytest.mark.parametrize("stage,topic,expected", CASES, ids=[f"{c[0]}:{c[1]!r}" for c in CASES])
def test_text_function(stage, topic, expected):
    if isinstance(expected, str):
        with pytest.raises(ValueError) as info:
            run_values(stage, topic)
        assert str(info.value) == expected
    else:
        assert run_values(stage, topic) == expected


def test_each_piece_is_a_capsa_of_its_own():
    document = _vesko.loads('["a,b", "c"]', "json")
    assert document.values("/*:: | split | upper") == ["A", "B", "C"]
    # a text without tokens drops its capsa from the stream
    assert _vesko.loads('["", "x y"]', "json").values("/*:: | tokens") == ["x", "y"]


def test_the_first_misuse_of_a_run_is_reported():
    with pytest.raises(ValueError) as info:
        _vesko.run('/*:: | substr | repeat("x")', '["a", "b"]', "json")
    assert str(info.value) == "refused: " + SUBSTR_USAGE


def test_an_unknown_name_is_refused_before_the_run():
    with pytest.raises(ValueError) as info:
        _vesko.run("/*:: | frobnicate", '["a"]', "json")
    assert str(info.value) == "parse error: unknown pipeline command 'frobnicate' (at character 8)"


def test_the_example_of_the_title_function():
    assert _vesko.run("/*:: | title", '["ÉCOLE d\'été"]', "json") == ["École D'Été"]


# Every character of the first two blocks, alone and beside letters of other
# scripts, and texts long enough to leave a value's inline storage.
CASE_TEXTS = ([chr(c) for c in range(1, 0x100)] +
              ["x" + chr(c) + "Ω" for c in range(0xA0, 0x100)] +
              ["ÀÉÎÕÜ àéîõü ÿßµ " * 3, "Straße", "ÇA ×÷ ÞÐ", "İstanbul", "ΟΔΟΣ", "plain ascii text past the inline size"])


@pytest.mark.parametrize("stage", ["lower", "upper"])
def test_case_mappings_agree_with_the_full_mappings(stage):
    text = json.dumps(CASE_TEXTS, ensure_ascii=False)
    mapped = _vesko.run("/*:: | " + stage, text, "json")
    assert mapped == [getattr(s, stage)() for s in CASE_TEXTS]


@pytest.mark.parametrize("stage", ["lower", "upper"])
def test_a_case_mapping_over_a_stream_of_mixed_topics(stage):
    # texts, numbers and null in one stream: each topic as it would be alone
    topics = ["Ab", 12, None, "Éé", 2.5, "straße"]
    together = _vesko.loads(json.dumps(topics, ensure_ascii=False), "json").values("/*:: | " + stage)
    assert together == [v for t in topics for v in run_values(stage, t)]


# A long stream (several thousand capsae) of texts, numbers and nulls.
LONG_STREAM = json.dumps([t for i in range(3000) for t in (f"Ab,{i} Éé", i, None, "x y,z")], ensure_ascii=False)


@pytest.mark.parametrize("stages", ["upper", "lower", "upper | lower", "split", "tokens", "title", "trim", "vowels",
                                    "stress"])
def test_a_long_stream_gives_what_it_gives_after_a_stage_that_keeps_it(stages):
    def outcome(query):
        try:
            return _vesko.run(query, LONG_STREAM, "json")
        except ValueError as error:
            return str(error)

    # '@| [1..]' keeps every capsa in order; the stages then see the same input
    assert outcome("/*:: | " + stages) == outcome("/*:: @| [1..] | " + stages)



def test_fold_and_title_agree_with_python_over_latin1():
    # Python's lower less ß, and its title where every letter is cased: ß,
    # ª and º and the final sigma are where the two differ by definition.
    texts = [t for t in CASE_TEXTS if all(ord(ch) < 0x100 or ch == "Ω" for ch in t) and not any(ch in t for ch in "ßªº")]
    text = json.dumps(texts, ensure_ascii=False)
    assert _vesko.run("/*:: | casefold", text, "json") == [t.lower() for t in texts]
    assert _vesko.run("/*:: | title", text, "json") == [t.title() for t in texts]
    folded = ["ÀÉÎÕÜ àéîõü ÿßµ " * 3, "Straße", "ẞ"]
    assert _vesko.run("/*:: | casefold", json.dumps(folded), "json") == [t.lower().replace("ß", "ss") for t in folded]

# A stream of texts alone is mapped a slice at a time without a call per
# capsa; one non-text topic sends the same texts through the call per capsa.
MIXED_TEXTS = CASE_TEXTS + ["a,b,,c", ",", "", "e" + ACUTE + ",x" + ACUTE, "Москва,ёлка", "ÿ,ß,µ,İ", "x" * 40 + ",y"]


@pytest.mark.parametrize("stage", ["casefold", "title", "substr(2..5)", "substr(-3..)", "substr(2)", 'split(",")',
                                   'split("")', 'split("é")', "lower | split"])
def test_a_stream_of_texts_gives_what_each_text_gives_alone(stage):
    texts = _vesko.run("/*:: | " + stage, json.dumps(MIXED_TEXTS, ensure_ascii=False), "json")
    with_number = _vesko.run("/*:: | " + stage, json.dumps(MIXED_TEXTS + [7], ensure_ascii=False), "json")
    assert texts == with_number[:len(texts)]
    assert len(with_number) > len(texts)


MARKUP = '<r><p class="x">Hello <b>big</b> world</p></r>'


# A text function over an element reads the element's text, what '::' gives,
# in XML as in HTML; never the literal form of its attributes and children.
@pytest.mark.parametrize("fmt", ["xml", "html"])
@pytest.mark.parametrize("stage,expected", [
    ("upper", ["HELLO BIG WORLD"]),
    ("s/big/small/", ["Hello small world"]),
    ("s/x/Z/", ["Hello big world"]),
    ("wc", [3]),
    ("cc", [15]),
    ("trim | lower", ["hello big world"]),
])
def test_a_text_function_reads_an_elements_text(fmt, stage, expected):
    doc = _vesko.loads(MARKUP if fmt == "xml" else "<html><body>" + MARKUP + "</body></html>", fmt)
    assert doc.values("//p::") == ["Hello big world"]
    assert doc.values("//p | " + stage) == expected


@pytest.mark.parametrize("query,kind", [
    ("/items/0 | upper", "a record"),
    ("/items/0 | wc", "a record"),
    ("/tags | upper", "a list"),
    ("/tags | s/a/b/", "a list"),
])
def test_a_text_function_refuses_a_record_or_a_list(query, kind):
    doc = _vesko.loads('{"items": [{"name": "pen", "price": 2}], "tags": ["a", "b"]}', "json")
    with pytest.raises(ValueError) as info:
        doc.values(query)
    name = query.split("| ")[1].split("/")[0]
    assert f"{name}: {kind}" in str(info.value) and "is no text" in str(info.value), str(info.value)
