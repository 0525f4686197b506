"""The whole-stream ordering commands end to end: sort under the value
order, a tergo and under locale collations; first and last with counts,
negative ranks, ranges and the 64-bit limits; unique; reverse."""

import json

import pytest

import _vesko

TEN = json.dumps(list(range(1, 11)))
MIN = "-9223372036854775808"
MAX = "9223372036854775807"


def words(*ws):
    return json.dumps(list(ws), ensure_ascii=False)


def lines(*xs):
    return [str(x) for x in xs]


# (query, JSON, expected lines)
SORTS = [
    ("/*:: @| sort", words(10, 9, "b", "a"), lines(9, 10, "a", "b")),
    ("/*:: @| sort", words(2, None, True, "x", 1.5), ["", "true", "1.5", "2", "x"]),
    ("/*:: @| sort", "[]", []),
    ("/*:: @| sort(atergo)", words("cab", "ab", "b", "ba"), lines("ba", "b", "ab", "cab")),
    ("/*:: @| sort(atergo)", words("ab", "ba", "b"), lines("ba", "b", "ab")),
    ("/*:: @| sort(atergo)", words(10, 9), lines(10, 9)),
    ("/*:: @| sort(atergo)", words("é", "f", "e"), lines("e", "f", "é")),
    ('/*:: @| sort("en")', words("b", "à", "a", "c"), lines("a", "à", "b", "c")),
    ('/*:: @| sort("sv")', words("z", "ö", "o", "a"), lines("a", "o", "z", "ö")),
    ('/*:: @| sort("cs")', words("i", "h", "ch", "c"), lines("c", "h", "ch", "i")),
    ('/*:: @| sort("es")', words("o", "ñ", "nz", "n"), lines("n", "nz", "ñ", "o")),
    ('/*:: @| sort("ru")', words("ёж", "ея"), lines("ея", "ёж")),
    ('/*:: @| sort("ru-x-icu")', words("ея", "ёж"), lines("ёж", "ея")),
    # Letters a tailoring places beyond its alphabet, as CLDR does.
    ('/*:: @| sort("sv")', words("ü", "v", "y"), lines("v", "y", "ü")),
    ('/*:: @| sort("fi")', words("ü", "v", "y"), lines("v", "y", "ü")),
    ('/*:: @| sort("sv")', words("æb", "äa", "øa", "öb"), lines("äa", "æb", "øa", "öb")),
    ('/*:: @| sort("lv")', words("y", "i", "k"), lines("i", "y", "k")),
    ('/*:: @| sort("tr")', words("ia", "ıb", "Ia", "İc"), lines("Ia", "ıb", "ia", "İc")),
    # Canonically equivalent spellings sort alike: "å" written as "a" and a
    # combining ring still follows "z".
    ('/*:: @| sort("sv")', words("a\u030a", "z", "a"), lines("a", "z", "a\u030a")),
    ('/*:: @| sort("en")', words("e\u0301b", "éa"), lines("éa", "e\u0301b")),
    # Under a locale numbers compare as their text forms.
    ('/*:: @| sort("en")', words(10, 9, 2), lines(10, 2, 9)),
    # Ties keep their input order under every comparator.
    ('/*:: @| sort("en")', words("b", "B", "a"), lines("a", "b", "B")),
    ('/*:: @| sort("en")', words("B", "b", "a"), lines("a", "B", "b")),
    ('/*:: @| sort("de"; atergo)', words("ab", "ba", "b"), lines("ba", "b", "ab")),
    ("/*:: @| sort @| reverse", words(2, 3, 1), lines(3, 2, 1)),
]

RANKS = [
    ("first", TEN, lines(1)),
    ("last", TEN, lines(10)),
    ("first(3)", TEN, lines(1, 2, 3)),
    ("first(-2)", TEN, lines(9, 10)),
    ("first(2..4)", TEN, lines(2, 3, 4)),
    ("first(..2)", TEN, lines(1, 2)),
    ("first(5..2)", TEN, []),
    ("first(20)", TEN, lines(*range(1, 11))),
    ("first(0)", TEN, []),
    ("first(-1)", TEN, lines(10)),
    ("first(-3..-2)", TEN, lines(8, 9)),
    ('first("x")', TEN, lines(1)),
    ("first(2.5)", TEN, lines(1)),
    ("last(3)", TEN, lines(8, 9, 10)),
    ("last(-2)", TEN, lines(1, 2)),
    ("last(1..3)", TEN, lines(8, 9, 10)),
    ("last(2..4)", TEN, lines(7, 8, 9)),
    ("last(0)", TEN, []),
    ("last(-1)", TEN, lines(1)),
    ("first", "[]", []),
    ("last", "[]", []),
    ("first(2)", "[]", []),
    # The 64-bit limits: exact, no wrap in n + 1 + k.
    (f"first({MIN})", TEN, lines(*range(1, 11))),
    (f"first({MAX})", TEN, lines(*range(1, 11))),
    (f"last({MIN})", TEN, lines(*range(1, 11))),
    (f"last({MAX})", TEN, lines(*range(1, 11))),
    (f"first({MIN}..{MIN})", TEN, []),
    (f"first({MAX}..)", TEN, []),
    (f"first({MIN}..{MAX})", TEN, lines(*range(1, 11))),
    (f"last({MIN}..)", TEN, lines(*range(1, 11))),
    (f"last(..{MIN})", TEN, []),
    (f"last({MAX}..{MAX})", TEN, []),
]

UNIQUES = [
    ("/*:: @| unique", words(1, 1.0, "x", 1), lines(1, "x")),
    ("/*:: @| unique", words(1, "1", 2, -0.0, 0), lines(1, 2, "-0")),
    ("/*:: @| unique", words(None, None, "", False), ["", "", "false"]),
    ("/*:: @| unique", "[]", []),
    # A node stands for what it holds: two nodes holding the same are one (the
    # first kept), as their values are; two of one name holding different
    # content stay two; a node met twice (the same partner of two rows) is one.
    ("/items/*/name @| unique", json.dumps({"items": [{"name": 1}, {"name": 1}]}), ["/items/0/name"]),
    ("/items/*/name @| unique", json.dumps({"items": [{"name": 1}, {"name": 2}, {"name": 1.0}]}),
     ["/items/0/name", "/items/1/name"]),
    ("/items/* @| unique", json.dumps({"items": [{"a": [1]}, {"a": [1]}, {"a": [2]}, {}, {}]}),
     ["/items/0", "/items/2", "/items/3"]),
    ("/items/* <=> /u/*[::id = _::u] | $$1 @| unique", json.dumps({"items": [{"u": 1}, {"u": 1}], "u": [{"id": 1}]}),
     ["/u/0"]),
]


@pytest.mark.parametrize("query,doc,expected", SORTS)
def test_sort(query, doc, expected):
    assert _vesko.run(query, doc, "json") == expected


@pytest.mark.parametrize("command,doc,expected", RANKS)
def test_first_and_last(command, doc, expected):
    assert _vesko.run("/*:: @| " + command, doc, "json") == expected


@pytest.mark.parametrize("query,doc,expected", UNIQUES)
def test_unique(query, doc, expected):
    assert _vesko.run(query, doc, "json") == expected


@pytest.mark.parametrize("locale", ["ja", "xx", "xx-YY"])
@pytest.mark.parametrize("atergo", ["", "; atergo"])
@pytest.mark.parametrize("doc", ["[]", words("b", "a")])
def test_a_locale_without_collation_refuses_the_run(locale, atergo, doc):
    with pytest.raises(ValueError) as info:
        _vesko.run(f'/*:: @| sort("{locale}"{atergo})', doc, "json")
    assert f"refused: sort: no collation for locale {locale}" in str(info.value)


def test_node_capsae_pass_as_their_nodes():
    doc = json.dumps({"a": 1, "b": 2})
    assert _vesko.run("/* @| reverse", doc, "json") == ["/b", "/a"]
    assert _vesko.run("/* @| first(5)", doc, "json") == ["/a", "/b"]
    # sort orders nodes by their contents, never by their names
    assert _vesko.run("/* @| sort", json.dumps({"a": 2, "b": 1}), "json") == ["/b", "/a"]
    assert _vesko.run("/* @| sort | json", json.dumps({"a": "y", "b": "x", "c": "z"}), "json") == ['"x"', '"y"', '"z"']
    items = json.dumps({"items": [{"a": 1}, {"a": 2}]})
    assert _vesko.run("/items/* @| reverse | json", items, "json") == ['{"a": 2}', '{"a": 1}']


@pytest.mark.parametrize("query,doc,expected", [
    ("/*:: @| sort", "[1, 1.0, 0]", [0, 1, 1.0]),
    ("/*:: @| sort", "[1.0, 1, 0]", [0, 1.0, 1]),
    ("/*:: @| sort(atergo)", "[1.0, 1]", [1.0, 1]),
    ("/*:: @| unique", "[1.0, 1, 0.0, -0.0]", [1.0, 0.0]),
])
def test_equal_keys_keep_the_first_input(query, doc, expected):
    got = _vesko.loads(doc, "json").values(query)
    assert [repr(v) for v in got] == [repr(v) for v in expected]


@pytest.mark.parametrize("how", ['"de"', '"sv"; atergo', "atergo"])
def test_sorted_rows_keep_their_own_registers_and_edges(how):
    # Enough rows for long cycles of moves; every row files its input
    # position, which must still stand beside its own name afterwards.
    names = [f"{'äaöoß'[i % 5]}{(i * 7919) % 1000:03d}{'xyz'[i % 3] * (i % 40)}" for i in range(3000)]
    doc = json.dumps({"items": [{"name": n, "i": i} for i, n in enumerate(names)]}, ensure_ascii=False)
    sorted_names = _vesko.run(f"/items/*::name @| sort({how})", doc, "json")
    positions = _vesko.run(f"/items/* | ::i | .i | ::name @| sort({how}) | ($.i)", doc, "json")
    assert sorted(sorted_names) == sorted(names)
    assert [names[int(i)] for i in positions] == sorted_names
    edges = _vesko.run(f"/items/*/name @| sort({how}) | (@-)", doc, "json")
    assert edges == _vesko.run("/items/*/name | (@-)", doc, "json")


MIXED = json.dumps([3, "b", None, {"k": [1, 2]}, [4, "x"], 2.5, True, -0.0, "a"])


# (command, the slice of the plain values it keeps)
CUTS = [
    ("first", slice(0, 1)), ("first(3)", slice(0, 3)), ("first(-2)", slice(-2, None)), ("first(0)", slice(0, 0)),
    ("first(20)", slice(None)), ("first(-20)", slice(None)), ("first(2..4)", slice(1, 4)),
    ("first(-3..-2)", slice(-3, -1)), ("last", slice(-1, None)), ("last(3)", slice(-3, None)),
    ("last(-2)", slice(0, 2)), ("last(2..4)", slice(-4, -1)), ("last(0)", slice(0, 0)),
    ("reverse", slice(None, None, -1)),
]


@pytest.mark.parametrize("command,kept", CUTS)
@pytest.mark.parametrize("projection", ["::", "::k"])
def test_cuts_keep_any_values_typed(command, kept, projection):
    doc = _vesko.loads(MIXED, "json")
    assert doc.values(f"/*{projection} @| {command}") == doc.values(f"/*{projection}")[kept]
    # Over rows, behind another stage, the same values.
    assert doc.values(f"/*{projection} @| {command} @| reverse @| reverse") == doc.values(f"/*{projection}")[kept]


# Values of every kind a node's content can be, with ties: the zeros, an Int
# beside an equal Float, numeric texts, equal records and lists.
CONTENTS = [3, "b", None, True, 2.5, -0.0, 0, {"a": 1}, [1, 2], "10", "a", False, {"a": 0}, [1], 1e300, -1,
            0.0, 1, 1.0, "2", {"a": 1}, [1, 2], None, 9007199254740993, 9007199254740992.0, "", -1e-300]
NUMBERS = [x for x in CONTENTS if isinstance(x, (int, float)) and not isinstance(x, bool)]


@pytest.mark.parametrize("items", [CONTENTS, NUMBERS], ids=["mixed", "numbers"])
def test_nodes_sort_by_their_contents(items):
    doc = _vesko.loads(json.dumps({"n": items, "m": [x for x in items if x is not None]}), "json")
    # As their contents recalled as values sort, ties in input order.
    assert doc.values("/n/* @| sort | json") == doc.values("/n/* | .c($_) | $.c @| sort | json")
    # As the keyed stage orders them by its own keys (which puts nulls last).
    assert doc.values("/m/* @| sort") == doc.values("/m/* @| sort_by($_)")


def keyed_items(seed, n):
    import random
    rng = random.Random(seed)
    pool = [None, 0, 1, 1.0, -0.0, 2.5, "a", "b", "10", True, [1], {"a": 1}]
    out = []
    for i in range(n):
        item = {"i": i, "j": rng.randrange(3)}
        if rng.random() < 0.9:
            item["k"] = rng.choice(pool) if rng.random() < 0.5 else rng.randrange(n // 4)
        out.append(item)
    return out


# (the rows, the key) as a key is written: a property, two, a register, the
# topic of a value, an expression.
SORT_CUT_KEYS = [("/*", "::k"), ("/*", "::k, ::j"), ("/*", "::j"), ("/* | .r(::k)", "$.r"), ("/*::k", "$_"),
                 ("/*", "::j * -1")]


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("rows,keys", SORT_CUT_KEYS)
def test_a_sort_cut_to_its_first_rows_keeps_the_whole_sorts_order(seed, rows, keys):
    # Only the rows the cut keeps are put in order; they must be the whole
    # sort's first rows, ties and nulls where the whole sort leaves them.
    doc = _vesko.loads(json.dumps(keyed_items(seed, 400)), "json")
    whole = doc.values(f"{rows} @| sort_by({keys}) | json")
    turned = doc.values(f"{rows} @| sort_by({keys}) @| sort_by(-$ord) | json")
    assert turned == whole[::-1]
    for n in [0, 1, 7, 399, 400, 450]:
        assert doc.values(f"{rows} @| sort_by({keys}) @| [..{n}] | json") == whole[:n], n
        assert doc.values(f"{rows} @| sort_by({keys}) @| first({n}) | json") == whole[:n], n
        assert doc.values(f"{rows} @| sort_by({keys}) @| sort_by(-$ord) @| [..{n}] | json") == turned[:n], n
    # A cut that starts further in reads the same first rows: positions
    # count from 1, both ends kept.
    for a, b in [(0, 3), (1, 7), (3, 7), (7, 7), (5, 2), (200, 450)]:
        assert doc.values(f"{rows} @| sort_by({keys}) @| [{a}..{b}] | json") == whole[max(a, 1) - 1:b], (a, b)
        assert doc.values(f"{rows} @| sort_by({keys}) @| sort_by(-$ord) @| [{a}..{b}] | json") == \
            turned[max(a, 1) - 1:b], (a, b)


def test_a_sort_cut_to_its_first_rows_keeps_the_whole_sorts_order_on_tables(tmp_path):
    # The same over a database's rows (NULLs, reals, texts, equal keys) and
    # over a CSV file's fields (empty ones among them).
    import random
    import sqlite3
    rng = random.Random(9)
    pool = [None, 0, 3, 3.0, -1.5, "3", "a", "", 10]
    rows = [(i, rng.choice(pool), rng.randrange(5)) for i in range(300)]
    path = str(tmp_path / "t.db")
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v, w INTEGER)")
    con.execute("CREATE INDEX t_v ON t (v)")
    con.executemany("INSERT INTO t VALUES (?, ?, ?)", rows)
    con.commit()
    con.close()
    csv_path = tmp_path / "t.csv"
    csv_path.write_text("id,v,w\n" + "".join(",".join("" if x is None else str(x) for x in r) + "\n" for r in rows))
    for doc in [_vesko.open(path), _vesko.mount([str(csv_path)])]:
        for key in ["::v", "::w"]:
            whole = doc.values(f"/t/*::id @| sort_by({key})")
            assert sorted(whole) == sorted(doc.values("/t/*::id"))
            turned = whole[::-1]
            for n in [0, 1, 5, 300, 310]:
                assert doc.values(f"/t/* @| sort_by({key}) @| [..{n}] | ::id") == whole[:n], (key, n)
                assert doc.values(f"/t/* @| sort_by({key}) @| sort_by(-$ord) @| first({n}) | ::id") == turned[:n], (key, n)
            for a, b in [(2, 5), (299, 310)]:
                assert doc.values(f"/t/* @| sort_by({key}) @| [{a}..{b}] | ::id") == whole[a - 1:b], (key, a, b)


@pytest.mark.parametrize("fresh", [False, True])
def test_ordered_rows_read_for_one_column_keep_every_cell_for_later_reads(tmp_path, fresh):
    # An order with a limit then `| ::x` reads the rows kept for the order's
    # column and x alone; every answer, and a later read of the same rows
    # whole, is the one a JSON document of the same rows gives.
    import random
    import sqlite3
    rng = random.Random(215)
    pool = [None, 0, 3, 3.0, -1.5, 7, 2.5, 10, 1e15]
    texts = [None, "a", "", "é", "3", "x y"]
    rows = [(i, rng.choice(pool), rng.randrange(6), rng.choice(texts), rng.choice(pool + texts)) for i in range(1, 301)]
    path = str(tmp_path / "t.db")
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v REAL, w INTEGER, s TEXT, u)")
    con.execute("CREATE INDEX t_v ON t (v)")
    con.execute("CREATE INDEX t_w ON t (w)")
    con.executemany("INSERT INTO t VALUES (?, ?, ?, ?, ?)", rows)
    con.commit()
    con.close()
    names = ["id", "v", "w", "s", "u"]
    as_json = _vesko.loads(json.dumps({"t": [dict(zip(names, r)) for r in rows]}), "json")
    queries = []
    for n in [1, 4, 10, 40]:
        for x in ["::u", "::s", "::v", "::id", "::nothere"]:
            queries += [f"/t/* @| top({n}; ::v) | {x}", f"/t/* @| top({n}; ::w) | {x}",
                        f"/t/* @| sort_by(::v) @| first({n}) | {x}",
                        f"/t/* @| sort_by(::w) @| sort_by(-$ord) @| [..{n}] | {x}",
                        f"/t/*[::w >= 3] @| first({n}) | {x}", f"/t/*[::s = \"a\"] @| top({n}; ::v) | {x}"]
        # The same rows read whole after a narrow read.
        whole = " | %(id = ::id; v = ::v; w = ::w; s = ::s; u = ::u)"
        queries += [f"/t/* @| top({n}; ::v){whole}", f"/t/* @| sort_by(::w) @| first({n}){whole}",
                    f"/t/*[::w >= 3] @| first({n}){whole}"]
    queries.append("/t/* | %(id = ::id; v = ::v; w = ::w; s = ::s; u = ::u)")
    doc = _vesko.open(path)
    for q in queries:
        if fresh:
            doc = _vesko.open(path)
        assert doc.values(q) == as_json.values(q), q
