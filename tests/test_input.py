"""Reading input by format word and by file extension."""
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
