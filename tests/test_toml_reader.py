"""TOML read against tomllib: seeded documents of every shape the format
allows (tables written in order and coming back to earlier ones, arrays of
tables, dotted keys, inline tables, every scalar kind) give tomllib's values
in tomllib's key order, in the full and the compact layout; texts tomllib
refuses are refused with their place; a large document reads in bounded
memory."""

import datetime
import json
import math
import random
import tomllib

import pytest

import _vesko
from child_process import run_child


def expected(value):
    """tomllib's value as the document writes it: dates and times as their
    text (a zero offset as Z, no trailing zeros in a fraction), and numbers
    that JSON cannot hold as null."""
    if isinstance(value, dict):
        return {k: expected(v) for k, v in value.items()}
    if isinstance(value, list):
        return [expected(v) for v in value]
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, (datetime.datetime, datetime.time)):
        text = value.isoformat()
        if "." in text:
            head, _, rest = text.partition(".")
            digits = rest[:6].rstrip("0")
            text = head + ("." + digits if digits else "") + rest[6:]
        return text.replace("+00:00", "Z")
    if isinstance(value, datetime.date):
        return value.isoformat()
    return value


KEYS = ["a", "b", "c", "key", "k-1", "k_2", "0", "1", "é", "a b", "a.b", ""]
SCALARS = ["0", "-17", "+42", "9223372036854775807", "-9223372036854775808", "1_000", "0x1F", "0o17", "0b1_01",
           "0xdead_BEEF", "3.25", "-0.0", "1e10", "-2.5E-3", "6.02e23", "1_000.5", "1e1_0", "inf", "-inf", "nan",
           "true", "false", '"plain"', '"esc \\" \\\\ \\n \\t \\u00e9 \\U0001F600"', "'lit \\ \"'", '""', "''",
           '"""\nline\\\n   joined"""', '"""a\nb""""', "'''\nraw\\n'''", "'''x'''''", "1979-05-27", "2000-02-29",
           "1979-05-27T07:32:00", "1979-05-27 07:32:00.5", "1979-05-27T07:32:00Z", "1979-05-27t07:32:00.123456-07:30",
           "1979-05-27T00:00:00+00:00", "07:32:00", "23:59:59.999999"]


def key(rng):
    k = rng.choice(KEYS)
    if k and k.isascii() and all(ch.isalnum() or ch in "-_" for ch in k) and rng.random() < 0.7:
        return k
    return json.dumps(k, ensure_ascii=rng.random() < 0.5) if rng.random() < 0.7 else "'" + k + "'"


def dotted(rng):
    return " . ".join(key(rng) for _ in range(rng.choice([1, 1, 1, 2, 3])))


def value(rng, depth=0):
    r = rng.random()
    if depth > 2 or r < 0.7:
        return rng.choice(SCALARS)
    if r < 0.85:
        items = [value(rng, depth + 1) for _ in range(rng.randint(0, 3))]
        return "[\n  " + ", # note\n  ".join(items) + rng.choice(["", ","]) + "\n]" if rng.random() < 0.3 \
            else "[" + ", ".join(items) + "]"
    return "{ " + ", ".join(f"{dotted(rng)} = {value(rng, depth + 1)}" for _ in range(rng.randint(0, 3))) + " }"


def document(rng):
    lines, tables = [], [[]]
    for _ in range(rng.randint(1, 30)):
        r = rng.random()
        if r < 0.6:
            lines.append(f"{dotted(rng)} = {value(rng)}")
        elif r < 0.8:
            path = rng.choice(tables) + [key(rng) for _ in range(rng.randint(0, 2))] or [key(rng)]
            tables.append(path)
            lines.append("[" + ".".join(path) + "]")
        elif r < 0.93:
            path = rng.choice(tables) + [key(rng)]
            tables.append(path)
            lines.append("[[ " + ".".join(path) + " ]]")
        else:
            lines.append(rng.choice(["", "# a comment", "  \t", "  # x"]))
    return "\n".join(lines) + rng.choice(["\n", "", "\r\n"])


def documents(seed, n):
    """The generated documents that tomllib reads (about a third of them)."""
    rng = random.Random(seed)
    out = []
    while len(out) < n:
        text = document(rng)
        try:
            out.append((text, tomllib.loads(text)))
        except tomllib.TOMLDecodeError:
            pass
    return out


def ordered(value):
    """Objects as lists of their members, so that key order counts."""
    if isinstance(value, dict):
        return [(k, ordered(v)) for k, v in value.items()]
    if isinstance(value, list):
        return [ordered(v) for v in value]
    return value


def whole(doc):
    return json.loads(doc.values(". | json")[0])


def test_generated_documents_read_as_tomllib_reads_them(tmp_path):
    for text, parsed in documents(174, 400):
        want = expected(parsed)
        assert ordered(whole(_vesko.loads(text, "toml"))) == ordered(want), text
        path = tmp_path / "d.toml"
        path.write_text(text, newline="")
        assert ordered(whole(_vesko.load(str(path)))) == ordered(want), text
        assert ordered(whole(_vesko.open("json2:" + str(path)))) == ordered(want), text


REFUSED = [
    ("a = 1\na = 2\n", "line 2 column 1"),
    ("a.b = 1\na = 2\n", "line 2 column 1"),
    ("[a]\n[a]\n", "line 2 column 1"),
    ("a = 1\n[a]\n", "line 2 column 1"),
    ("[a]\nb.c = 1\n[a.b]\n", "line 3 column 1"),
    ("a = {b = 1}\na.c = 2\n", "line 2 column 1"),
    ("a = [1]\n[[a]]\n", "line 2 column 1"),
    ("[[a]]\n[a]\n", "line 2 column 1"),
    ("a = {}\n[a.b]\n", "line 2 column 1"),
    ("x = 1\ny = \n", "line 2 column 5"),
    ("a = 1 b = 2\n", "line 1 column 7"),
    # Integers are 64-bit and floats binary64 (tomllib reads any integer,
    # and a float past the range as infinity).
    ("a = 1e400\n", "line 1 column 10"),
    ("a = 01\n", "line 1 column 6"),
    ("a = 1__0\n", "line 1 column 7"),
    ("a = 1979-02-29\n", "line 1 column 15"),
    ("a = 24:00:00\n", "line 1 column 7"),
    ('a = "\\x41"\n', "line 1 column 7"),
    ('a = "\\uD800"\n', "line 1 column 6"),
    ("a = \"x\nb = 1\n", "line 1 column 7"),
    ("a = {x = 1,}\n", "line 1 column 12"),
    ("a = [1,,2]\n", "line 1 column 8"),
    ("# \x01\n", "line 1 column 3"),
    ("a = 1\rb = 2\n", "line 1 column 7"),
    ("[ [a] ]\n", "line 1 column 3"),
]


@pytest.mark.parametrize("text,where", REFUSED, ids=[r[0] for r in REFUSED])
def test_texts_tomllib_refuses_are_refused_with_their_place(text, where):
    if "e400" not in text:
        with pytest.raises(tomllib.TOMLDecodeError):
            tomllib.loads(text)
    with pytest.raises(ValueError, match="^parsing TOML: .* at " + where + "$"):
        _vesko.loads(text, "toml")


def test_a_large_document_reads_within_a_few_times_its_size(tmp_path):
    # Each table's records are written as they come, not through a tree of
    # the whole text beside the document: the tree came to 28 times it.
    rng = random.Random(7)
    path = tmp_path / "big.toml"
    path.write_text("".join(f'[[item]]\nid = {i}\nname = "n{rng.randrange(1000)}"\nprice = {rng.random():.3f}\n'
                            for i in range(200_000)))
    done = run_child("""
        import sys, _vesko
        print(_vesko.load(sys.argv[1]).values("/item/* @| count"))
    """, str(path), room=96 << 20)
    assert done.returncode == 0, done.stderr[-300:]
    assert done.stdout.strip() == "[200000]"


# The tails, after 3,000 of `[rN]`, `[qN]`, `[rN.sub]`: refused ones at
# their first line.
TAILS = [
    ("", False),
    ("[r1234.sub]\nz = 1\n", True),
    ("[r77]\nx = 2\n", True),
    ("[q2999]\ny = 2\n", True),
    ("[r5.sub]\nw = 1\n", True),
    ("[r5.other]\nw = 1\n", False),
]


@pytest.mark.parametrize("tail,refused", TAILS, ids=[t[0] or "none" for t in TAILS])
def test_many_returning_tables_keep_their_members_apart(tail, refused):
    # Thousands of tables read through the table tree: members of every
    # table are found again after the member index has grown many times.
    rng = random.Random(5)
    text = "".join(f"[r{i}]\nx = {rng.randrange(100)}\n[q{i}]\ny = {i}\n[r{i}.sub]\nz = \"s{i}\"\n"
                   for i in range(3000)) + tail
    if not refused:
        assert ordered(whole(_vesko.loads(text, "toml"))) == ordered(expected(tomllib.loads(text)))
        return
    with pytest.raises(tomllib.TOMLDecodeError):
        tomllib.loads(text)
    with pytest.raises(ValueError, match="^parsing TOML: .* at line 18001 column 1$"):
        _vesko.loads(text, "toml")


# Tails after tables of a few to many members, each left and come back to:
# a member taken up again is refused at its line, a new one read.
WIDE_TAILS = [
    ("[t.m5]\n", True),
    ("[t.m0.x]\nz = 1\n", True),
    ("[t.sub]\nw = 1\n", True),
    ("[t.sub.m3]\nw = 1\n", True),
    ("[t.sub.more]\nw = 1\n", False),
    ("[t.new]\nw = 1\n", False),
    ("[t]\n", True),
]


@pytest.mark.parametrize("members", [7, 8, 9, 10, 40])
@pytest.mark.parametrize("tail,refused", WIDE_TAILS, ids=[t[0] for t in WIDE_TAILS])
def test_tables_of_few_and_many_members_coming_back(members, tail, refused):
    # A table of a few members is looked through, one of more has them
    # indexed: either way each member is found again, under its own table.
    fields = "".join(f"m{k} = {k}\n" for k in range(members))
    text = f"[t]\n{fields}[u]\n{fields}[t.sub]\n{fields}[u.sub]\nm0 = 1\n" + tail
    if not refused:
        assert ordered(whole(_vesko.loads(text, "toml"))) == ordered(expected(tomllib.loads(text)))
        return
    with pytest.raises(tomllib.TOMLDecodeError):
        tomllib.loads(text)
    line = text.count("\n") - tail.count("\n") + 1
    with pytest.raises(ValueError, match=f"^parsing TOML: .* at line {line} column 1$"):
        _vesko.loads(text, "toml")


@pytest.mark.parametrize("tree", [False, True], ids=["in-order", "tables-coming-back"])
@pytest.mark.parametrize("end,mark", [("\n", ""), ("\r\n", ""), ("\n", "\ufeff")], ids=["lf", "crlf", "bom"])
def test_a_large_file_reads_its_strings_and_dates_as_written_or_decoded(tmp_path, tree, end, mark):
    # A large file's strings and dates are read in place where they stand
    # as written, else decoded: every form of them, in both roads, past the
    # size from which the text is kept, read as tomllib reads it.
    rng = random.Random(11)
    texts = [s for s in SCALARS if s[0] in "\"'" or "-" in s[1:] or ":" in s]
    parts = []
    for i in range(6000):
        parts.append(f"[t{i}]\na = {rng.choice(texts)}\nb = {rng.choice(texts)}\n")
        if tree and i:
            parts.append(f"[t{i - 1}.back]\nc = {rng.choice(texts)}\n")
    text = "".join(parts).replace("\n", end)
    assert len(text) > 1 << 17
    path = tmp_path / "strings.toml"
    path.write_bytes((mark + text).encode("utf-8"))
    want = ordered(expected(tomllib.loads(text)))
    assert ordered(whole(_vesko.load(str(path)))) == want
    assert ordered(whole(_vesko.open(str(path)))) == want
    assert ordered(whole(_vesko.loads(text, "toml"))) == want


def pieces_cases():
    """Large texts read a window at a time: characters of two to four bytes
    wherever a piece may end, statements longer than the window, a table
    coming back, and a fault far in."""
    rng = random.Random(23)
    wide = ["é", "мир", "道", "ثمر", "😀", "ἄνδρα"]

    def word():
        return "".join(rng.choice(wide) for _ in range(rng.randint(1, 9)))

    escapes = ["", " \\u00e9", " \\n"]
    lines = [f'"{word()} {i}" = "{word()}{rng.choice(escapes)}"\n' for i in range(40_000)]
    keys = "".join(lines)

    def split(at):
        cut = keys.index("\n", at) + 1
        return keys[:cut], keys[cut:]

    yield "wide-characters", keys, None
    head, tail = split(300_000)
    yield "long-string", head + 'long = "' + word() * 30_000 + '"\n' + tail, None
    numbers = ",\n".join(str(rng.randrange(10**6)) for _ in range(60_000))
    head, tail = split(200_000)
    yield "long-array", head + f"array = [\n{numbers}\n]\n" + tail, None
    yield "multi-line", keys + 's = """\n' + "\n".join(word() for _ in range(30_000)) + '\n"""\n', None
    back = "[t]\na = 1\n[u]\n" + keys + "[t.v]\nb = 2\n"
    yield "coming-back", back, None
    yield "coming-back-refused", back + "[t]\n", f"line {back.count(chr(10)) + 1} column 1"
    head, tail = split(700_000)
    yield "fault-far-in", head + "x = 1 y\n" + tail, f"line {head.count(chr(10)) + 1} column 7"


@pytest.mark.parametrize("name,text,fault", list(pieces_cases()), ids=lambda v: v if isinstance(v, str) and len(v) < 20 else "")
def test_a_large_file_read_in_pieces_reads_as_the_whole_text(tmp_path, name, text, fault):
    # A large file that writes its tables in order is read a window at a
    # time; whatever the window cannot hold is read whole. Either way the
    # file reads as its text does.
    path = tmp_path / f"{name}.toml"
    path.write_bytes(text.encode("utf-8"))
    assert path.stat().st_size > 1 << 20
    if fault:
        with pytest.raises(tomllib.TOMLDecodeError):
            tomllib.loads(text)
        with pytest.raises(ValueError, match=f"parsing TOML: .* at {fault}$"):
            _vesko.load(str(path))
        return
    assert ordered(whole(_vesko.load(str(path)))) == ordered(expected(tomllib.loads(text)))


def large_shapes():
    """Large texts of a few shapes, each past the size read in pieces: many
    keys of their own (the name table grows many times), tables whose
    sub-tables come back with strings to decode (read through the table
    tree), and a few long strings over several lines (a document of few
    records that gives back the room it did not use)."""
    rng = random.Random(31)
    yield "unique-keys", "".join(f'k{i} = {rng.choice(SCALARS)}\n"q é {i}" = {i}\n' for i in range(120_000))
    yield "sub-tables-coming-back", "".join(
        f'[r{i}]\nx = "a\\tb {i}"\n[q{i}]\ny = {rng.choice(SCALARS)}\n[r{i}.sub]\nz = "\\u00e9{i}"\n'
        for i in range(40_000))
    yield "long-strings", "".join(
        f's{i} = """\n' + "\n".join(" ".join(rng.choice(KEYS) for _ in range(12)) for _ in range(40)) + '\n"""\n'
        for i in range(2_000))


@pytest.mark.parametrize("name,text", list(large_shapes()), ids=lambda v: v if len(v) < 30 else "")
def test_large_files_of_each_shape_read_as_tomllib_reads_them(tmp_path, name, text):
    path = tmp_path / f"{name}.toml"
    path.write_bytes(text.encode("utf-8"))
    assert path.stat().st_size > 1 << 20
    want = ordered(expected(tomllib.loads(text)))
    assert ordered(whole(_vesko.load(str(path)))) == want
    assert ordered(whole(_vesko.loads(text, "toml"))) == want
