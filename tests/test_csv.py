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


def _fresh_table(rows, tail):
    # Built at run time, so that the str is the caller's own and goes with its last name.
    lines = ["id,name,note"]
    lines += ["%d,%s%d,%s" % (i, tail, i, '"x, ""y"""' if i % 3 == 0 else "plain") for i in range(rows)]
    return "\r\n".join(lines) + "\r\n"


@pytest.mark.parametrize("tail", ["item ", "\u00e9t\u00e9 "])
def test_csv_document_outlives_its_text(tail, tmp_path):
    rows = 2000
    want = ["%s%d" % (tail, i) for i in range(rows)]
    text = _fresh_table(rows, tail)
    doc = _vesko.loads(text, "csv")
    path = tmp_path / "t.csv"
    path.write_text(text, encoding="utf-8", newline="")
    from_file = _vesko.load(path)
    opened = _vesko.open(str(path))
    del text
    # Fresh strings of the same size take the freed memory, if it was freed.
    filler = [_fresh_table(rows, "zzzz ") for _ in range(4)]
    for d in (doc, from_file, opened):
        assert d.values("/*::name") == want
        assert d.values("/*[::id = '3']::note") == ['x, "y"']
    assert filler
