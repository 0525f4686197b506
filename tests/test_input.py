"""Reading input by format word and by file extension."""
import os

import pytest

import _vesko


@pytest.mark.parametrize(
    "name",
    ["notes", "archive.tar.gz", ".json", "data.", "dir.json/notes", "x.md5"],
)
def test_no_format_for_extension_is_reported_before_reading(tmp_path, name):
    path = tmp_path / name  # never created: inference fails first
    with pytest.raises(ValueError, match="^cannot infer format from extension: "):
        _vesko.run_file("x", str(path))
    with pytest.raises(ValueError) as info:
        _vesko.load(path)
    assert str(info.value) == f"cannot infer format from extension: {path}"


@pytest.mark.parametrize(
    "name", ["a.JSON", "b.ndjson", "c.yml", "d.Markdown", "e.htm", "f.txt", "g.tsv", "h.toml", "i.xml"]
)
def test_known_extensions_are_read(tmp_path, name):
    # The word is inferred, so the missing file is what fails.
    with pytest.raises(FileNotFoundError):
        _vesko.run_file("x", str(tmp_path / name))


@pytest.mark.parametrize("word", ["JSON", "md", "yml", "htm", "txt", "nonsense", "json "])
def test_unknown_format_words(word):
    with pytest.raises(ValueError) as info:
        _vesko.loads("{}", word)
    assert str(info.value) == f"unknown format: {word}"


def test_file_errors_come_before_the_word_check(tmp_path):
    with pytest.raises(FileNotFoundError):
        _vesko.load(str(tmp_path / "missing.json"), "nonsense")
    existing = tmp_path / "there.json"
    existing.write_text("{}")
    with pytest.raises(ValueError, match="^unknown format: nonsense$"):
        _vesko.load(str(existing), "nonsense")
    with pytest.raises(IsADirectoryError):
        _vesko.load(str(tmp_path), "json")


def test_invalid_utf8_file(tmp_path):
    bad = tmp_path / "bad.json"
    bad.write_bytes(b'{"a": "\xff"}')
    with pytest.raises(OSError) as info:
        _vesko.load(bad)
    assert type(info.value) is OSError
    assert str(info.value) == "stream did not contain valid UTF-8"


def the_interpreters_own_error(path):
    try:
        open(path, encoding="utf-8").close()
    except OSError as err:
        return err
    raise AssertionError(f"{path} opened")


@pytest.mark.parametrize(
    "call",
    [
        lambda path: _vesko.load(path),
        lambda path: _vesko.load(path, "json"),
        lambda path: _vesko.run_file("/a", path),
    ],
    ids=["load", "load-with-word", "run_file"],
)
@pytest.mark.parametrize("where", ["missing.json", "sub/missing.json", "there.json/x.json", "dir.json"])
def test_file_errors_name_their_file_as_open_does(tmp_path, call, where):
    (tmp_path / "there.json").write_text("{}")
    (tmp_path / "dir.json").mkdir()
    path = str(tmp_path / where)
    expected = the_interpreters_own_error(path)
    with pytest.raises(OSError) as info:
        call(path)
    err = info.value
    assert type(err) is type(expected)
    assert (err.errno, err.filename, str(err)) == (expected.errno, path, str(expected))
    assert path in str(err)


def test_open_names_a_missing_file(tmp_path):
    path = str(tmp_path / "missing.json")
    with pytest.raises(ValueError) as info:
        _vesko.open(path)
    assert str(info.value) == f"reading {path}: No such file or directory"


@pytest.mark.parametrize("call", ["load", "run_file"])
@pytest.mark.parametrize("size", [0, 5, 1 << 20, 3 << 20])
def test_files_are_read_whole_across_the_readers_steps(tmp_path, call, size):
    # Items past the first megabyte, each with a plain and an escaped text,
    # then one last member: a read step's end loses no byte. (A FIFO, which
    # states no size, is refused rather than read.)
    items = []
    total = 0
    while total < size:
        item = '{"n":%d,"s":"plain %d","e":"tab\\t%d"}' % (len(items), len(items), len(items))
        items.append(item)
        total += len(item) + 1
    data = ('{"items":[%s],"last":"end"}' % ",".join(items)).encode()
    queries = ["/items/*::s", "/items/*::e", ".::last"]
    if call == "load":
        path = tmp_path / "whole.json"
        path.write_bytes(data)
        doc = _vesko.load(path)
        got = [doc.values(q) for q in queries]
    else:
        path = tmp_path / "whole.json"
        path.write_bytes(data)
        got = [_vesko.run_file(q, str(path)) for q in queries]
    n = len(items)
    assert got[0] == ["plain %d" % i for i in range(n)]
    assert got[1] == ["tab\t%d" % i for i in range(n)]
    assert got[2] == ["end"]


# ---- YAML files, read a piece at a time ----------------------------------------------

def yaml_records(n, start=0):
    # Multi-byte characters throughout, so the pieces' ends fall inside them.
    return "".join(f"- n: {i}\n  s: \"é€ {i} 😀\"\n  t: [a, ü]\n" for i in range(start, start + n))


LONG = yaml_records(6000)  # about 230 kB: some pieces
MERGED = "base: &b {x: 1, y: &y [1, 2]}\nitems:\n" + yaml_records(3000).replace("- n:", "- <<: *b\n  n:") + "again: *y\n"
# The merge value's own anchor, used after the merge took the value apart.
TAKEN_APART = "a: {<<: &m {x: 1}, z: 2}\n" + "b: *m\nitems:\n" + yaml_records(3000)


@pytest.mark.parametrize("data, text", [
    (LONG.encode(), LONG),
    (MERGED.encode(), MERGED),
    (TAKEN_APART.encode(), TAKEN_APART),
    (b"", ""),
    # A byte order mark: the text it decodes to, malformed bytes replaced.
    (b"\xef\xbb\xbf" + LONG.encode() + b"- \xff\n", LONG + "- \ufffd\n"),
    (b"\xff\xfe" + LONG.encode("utf-16-le"), LONG),
    # Refusals name the place in the whole text.
    ((LONG + "- [unclosed\n").encode(), LONG + "- [unclosed\n"),
    ((LONG + "---\nmore\n").encode(), LONG + "---\nmore\n"),
], ids=["long", "merged", "taken-apart", "empty", "utf8-mark", "utf16-mark", "unclosed", "two-documents"])
def test_yaml_files_answer_as_their_text(tmp_path, data, text):
    path = tmp_path / "doc.yaml"
    path.write_bytes(data)
    try:
        want = _vesko.loads(text, "yaml").values("^ | json")
    except ValueError as err:
        with pytest.raises(ValueError) as info:
            _vesko.load(path)
        assert str(info.value) == str(err)
        return
    assert _vesko.load(path).values("^ | json") == want


@pytest.mark.parametrize("data", [
    LONG.encode()[:150_000] + b"\xff" + LONG.encode()[150_000:],
    LONG.encode() + b"- \xe2\x82",
    # Malformed bytes anywhere come before a YAML error seen earlier.
    b"[unclosed\n" + LONG.encode() + b"\xc0\xaf",
], ids=["middle", "cut-at-the-end", "after-a-yaml-error"])
def test_yaml_files_not_utf8_are_refused_as_any_file(tmp_path, data):
    path = tmp_path / "bad.yaml"
    path.write_bytes(data)
    with pytest.raises(OSError) as info:
        _vesko.load(path)
    assert type(info.value) is OSError
    assert str(info.value) == "stream did not contain valid UTF-8"
