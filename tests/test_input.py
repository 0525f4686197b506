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
    with pytest.raises(FileNotFoundError) as info:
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
