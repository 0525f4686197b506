"""An integer past 64 bits (JSON, JSON Lines, YAML, TOML, CBOR) is read as the
nearest real number, never without a word: the document warns, naming the
first such number as written. One within 64 bits stays an exact integer.
Records are made here, seeded; json.loads and PyYAML read the same texts."""

import json
import random
import struct
import tomllib
import warnings

import pytest

import _vesko

yaml = pytest.importorskip("yaml")

EDGES = [2**63 - 1, 2**63, 2**64 - 1, 2**64, -(2**63), -(2**63) - 1, -(2**64), 10**30, -(10**30), 0, 7]


def wide(n):
    return not -(2**63) <= n < 2**63


def cbor_int(n):
    """The CBOR item of an integer: major type 0 or 1 within 64 bits, else a
    bignum (tag 2 or 3 around the magnitude's bytes)."""
    major, m = (0, n) if n >= 0 else (1, -1 - n)
    if m < 2**64:
        for limit, extra, fmt in [(24, 0, None), (2**8, 24, ">B"), (2**16, 25, ">H"), (2**32, 26, ">I"), (2**64, 27, ">Q")]:
            if m < limit:
                head = bytes([(major << 5) | (m if fmt is None else extra)])
                return head + (b"" if fmt is None else struct.pack(fmt, m))
    magnitude = m.to_bytes((m.bit_length() + 7) // 8, "big")
    return bytes([0xC2 if n >= 0 else 0xC3, 0x40 | len(magnitude)]) + magnitude


def cbor_map(pairs):
    out = bytes([0xA0 | len(pairs)])
    for key, n in pairs:
        out += bytes([0x60 | len(key)]) + key.encode() + cbor_int(n)
    return out


def read(fmt, numbers, tmp_path):
    keys = [f"k{i}" for i in range(len(numbers))]
    if fmt == "cbor":
        path = tmp_path / "r.cbor"
        path.write_bytes(cbor_map(list(zip(keys, numbers))))
        return _vesko.open(str(path)), None
    if fmt == "yaml":
        text = "".join(f"{k}: {n}\n" for k, n in zip(keys, numbers))
        return _vesko.loads(text, "yaml"), yaml.safe_load(text)
    if fmt == "toml":
        text = "".join(f"{k} = {n}\n" for k, n in zip(keys, numbers))
        return _vesko.loads(text, "toml"), tomllib.loads(text)
    text = "{" + ", ".join(f'"{k}": {n}' for k, n in zip(keys, numbers)) + "}"
    if fmt == "jsonl":
        return _vesko.loads(text + "\n" + text + "\n", "jsonl"), json.loads(text)
    return _vesko.loads(text, "json"), json.loads(text)


@pytest.mark.parametrize("fmt", ["json", "jsonl", "yaml", "toml", "cbor"])
def test_an_integer_past_64_bits_is_the_nearest_real_and_said(fmt, tmp_path):
    rng = random.Random(fmt)
    silent = 0
    for k in range(60):
        numbers = [rng.choice(EDGES + [rng.randint(-(2**70), 2**70)]) for _ in range(rng.randint(1, 4))]
        doc, peer = read(fmt, numbers, tmp_path)
        if peer is not None:
            assert list(peer.values()) == numbers
        wides = [n for n in numbers if wide(n)]
        want = [f"integers past 64 bits are read as the nearest real number; the first is {wides[0]}"] if wides else []
        query = "/0/* | json" if fmt == "jsonl" else "/* | json"
        with warnings.catch_warnings(record=True) as issued:
            warnings.simplefilter("always")
            written = [json.loads(w) for w in doc.values(query)]
        assert written == [float(n) if wide(n) else n for n in numbers]
        assert [type(w) for w in written] == [float if wide(n) else int for n in numbers]
        silent += doc.warnings != want
        silent += [str(w.message) for w in issued if issubclass(w.category, _vesko.DocumentWarning)] != want
    assert silent == 0


def test_a_toml_radix_integer_past_64_bits_is_said_as_written():
    text = "a = 0x1_0000_0000_0000_0000\nb = 0o7\n"
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        doc = _vesko.loads(text, "toml")
        assert doc.values("/a::") == [float(tomllib.loads(text)["a"])] and doc.values("/b::") == [7]
    assert doc.warnings == ["integers past 64 bits are read as the nearest real number; "
                            "the first is 0x1_0000_0000_0000_0000"]


# A TOML text whose tables come back is read through its table tree: an
# integer past 64 bits there reads and is said as anywhere else, the first
# the text writes named (here after the one its document order puts first).
@pytest.mark.parametrize("filler", [0, 20_000], ids=["small", "read-in-pieces"])
def test_a_toml_wide_integer_in_tables_coming_back_is_said(tmp_path, filler):
    text = ("[a]\nx = 1\n[b]\ny = 0x1_0000_0000_0000_0000\n[a.c]\nz = -18446744073709551616\n[f]\n"
            + "".join(f"k{i} = {i}\n" for i in range(filler)))
    path = tmp_path / "w.toml"
    path.write_text(text)
    peer = tomllib.loads(text)
    said = ["integers past 64 bits are read as the nearest real number; the first is 0x1_0000_0000_0000_0000"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for doc in (_vesko.loads(text, "toml"), _vesko.load(str(path)), _vesko.open(str(path))):
            assert doc.values("/a/c/z::") == [float(peer["a"]["c"]["z"])]
            assert doc.values("/b/y::") == [float(peer["b"]["y"])]
            assert doc.values("/f/* @| count") == [filler]
            assert doc.warnings == said
        compact = json.loads(_vesko.open("json2:" + str(path)).values(". | json")[0])
        assert compact["a"]["c"]["z"] == float(peer["a"]["c"]["z"]) and compact["b"]["y"] == float(peer["b"]["y"])


# run() and run_file() keep no document: the warning goes through Python's
# warnings, on the road that reads the text alone as on the document's.
@pytest.mark.parametrize("fmt,text", [
    ("json", '{"a": 18446744073709551616, "b": 1}'),
    ("yaml", "a: 18446744073709551616\nb: 1\n"),
    ("toml", "a = 18446744073709551616\nb = 1\n"),
])
@pytest.mark.parametrize("query", ["/a::", "/a | json", "/b::", "/*"])
def test_a_run_over_a_wide_integer_says_so(tmp_path, fmt, text, query):
    path = tmp_path / f"w.{fmt}"
    path.write_text(text)
    want = ["integers past 64 bits are read as the nearest real number; the first is 18446744073709551616"]
    for call in (lambda: _vesko.run(query, text, fmt), lambda: _vesko.run_file(query, str(path))):
        with warnings.catch_warnings(record=True) as issued:
            warnings.simplefilter("always")
            call()
        assert [str(w.message) for w in issued if issubclass(w.category, _vesko.DocumentWarning)] == want, query
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert _vesko.run("/b::", text.replace("18446744073709551616", "7"), fmt) == ["1"]


# A grafted file or an archive's member says it too, under its name, once.
def test_a_grafted_leaf_says_its_wide_integers(tmp_path):
    import zipfile
    folder = tmp_path / "d"
    folder.mkdir()
    (folder / "w.json").write_text('{"a": 18446744073709551616, "b": 18446744073709551617}')
    (folder / "n.json").write_text('{"a": 1}')
    (folder / "w.yaml").write_text("a: -9223372036854775809\n")
    with zipfile.ZipFile(tmp_path / "z.zip", "w") as z:
        z.write(folder / "w.json", "w.json")
        z.write(folder / "n.json", "n.json")
    said = "integers past 64 bits are read as the nearest real number; the first is "
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        grafted = _vesko.open(str(folder), graft=True)
        assert grafted.values("//a::") == [1, 1.8446744073709552e19, -9.223372036854775809e18]
        assert sorted(grafted.warnings) == [f"graft: {folder}/w.json: {said}18446744073709551616",
                                            f"graft: {folder}/w.yaml: {said}-9223372036854775809"]
        zipped = _vesko.open(str(tmp_path / "z.zip"))
        assert zipped.values("//a::") == [1.8446744073709552e19, 1]
        assert zipped.warnings == [f"graft: {tmp_path}/z.zip: w.json: {said}18446744073709551616"]


# A query's own integer literal past 64 bits is the nearest real, said through
# Python's warnings as the query is read; one within 64 bits stays exact.
QUERY_LITERALS = [
    ("= 18446744073709551616", "18446744073709551616", float(2**64)),
    ("= -9223372036854775809", "-9223372036854775809", float(-(2**63) - 1)),
    ("= 18_446_744_073_709_551_617", "18_446_744_073_709_551_617", float(2**64 + 1)),
    ("= /b::", None, 1),
    ("= 9223372036854775807", None, 2**63 - 1),
    ("= 1.5e30", None, 1.5e30),
    ("= /b:: + 100000000000000000000", "100000000000000000000", 1 + float(10**20)),
    ("/* | [:: = 18446744073709551616] | :::name", "18446744073709551616", "a"),
]


def answers_and_warnings(query, text, kind):
    """What Document.values and run answer for the query, each with the
    DocumentWarning texts it issued."""
    doc = _vesko.loads(text, kind)
    out = []
    for call in (lambda: doc.values(query), lambda: _vesko.run(query, text, kind)):
        with warnings.catch_warnings(record=True) as issued:
            warnings.simplefilter("always")
            got = call()
        out.append((got, [str(w.message) for w in issued if issubclass(w.category, _vesko.DocumentWarning)]))
    return out


@pytest.mark.parametrize("query,first,want", QUERY_LITERALS)
def test_a_query_literal_past_64_bits_is_the_nearest_real_and_said(query, first, want):
    said = [] if first is None else [
        f"the query's integers past 64 bits are read as the nearest real number; the first is {first}"]
    for got, issued in answers_and_warnings(query, '{"a": 18446744073709551616.0, "b": 1}', "json"):
        assert issued == said, query
        assert got in ([want], [str(want)], [json.dumps(want)]), (query, got)


# A number text past 64 bits that a query reads as a number (a sum, a
# product, a comparison, an order) is the nearest real, said once for the
# answer through Python's warnings: no document carries it. Read as the text
# it is, it is said nowhere.
NUMBER_TEXTS = [
    ("/row::n @| sum", "18446744073709551616", [float(2**64) + 5]),
    ("/row::n | * 2", "18446744073709551616", [float(2**65), 10]),
    ("/row[::n > 9223372036854775807]::n", "18446744073709551616", ["18446744073709551616"]),
    ("/row::n @| max", "18446744073709551616", ["18446744073709551616"]),
    ("/row::n", None, ["18446744073709551616", "5"]),
    ("/row::m @| sum", None, [9223372036854775807]),
]


@pytest.mark.parametrize("query,first,want", NUMBER_TEXTS)
def test_a_number_text_past_64_bits_is_the_nearest_real_and_said(query, first, want):
    text = "n,m\n18446744073709551616,9223372036854775807\n5,0\n"
    said = [] if first is None else [
        f"number texts past 64 bits are read as the nearest real number; the first is {first}"]
    for got, issued in answers_and_warnings(query, text, "csv"):
        assert issued == said, query
        assert got in (want, [str(v) for v in want]), (query, got)
    if first is not None:
        # An error filter makes the warning the call's error in place of the answer.
        with warnings.catch_warnings():
            warnings.simplefilter("error", _vesko.DocumentWarning)
            with pytest.raises(_vesko.DocumentWarning, match="number texts past 64 bits"):
                _vesko.loads(text, "csv").values(query)
