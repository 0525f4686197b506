"""CSV and TSV text read by format word."""
import pytest

import _vesko


@pytest.mark.parametrize(
    "text,word",
    [
        ("a,b\n1,2\n", "csv"),
        ("a\tb\n1\t2\n", "tsv"),
        ("", "csv"),
        # no comma in the header but a semicolon on every line: read as one column
        ("a;b\n1;2\n", "csv"),
        ("sep=;\na;b\n1;2\n", "csv"),
    ],
)
def test_csv_words_read_text(text, word):
    assert _vesko.loads(text, word).format == word


@pytest.mark.parametrize(
    "text,word,message",
    [
        ("a,b\n1,2,3\n", "csv", "parsing CSV: line 2: the record has 3 fields but the header has 2"),
        ("a\tb\n1\n", "tsv", "parsing CSV: line 2: the record has 1 field but the header has 2"),
        ('a\n"open\n', "csv", "parsing CSV: line 2: a quoted field is not closed before the end of the text"),
    ],
)
def test_csv_reader_errors(text, word, message):
    with pytest.raises(ValueError) as info:
        _vesko.loads(text, word)
    assert str(info.value) == message


def test_csv_file_by_extension(tmp_path):
    path = tmp_path / "people.tsv"
    path.write_text("name\tage\nann\t30\n")
    assert _vesko.load(path).format == "tsv"
