"""CSV and TSV text read by format word."""
import csv
import io
import json
import random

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


# A number column whose fields are integers written every way the number
# reader takes them (leading zeros, signs, past 15 and 18 digits, where a
# double or 64 bits no longer hold them), beside forms that are no plain
# integer (an exponent, white space, a fraction, a word, an empty field).
NUMBERS = ["007", "+5", "-3", "-0", "10", "123456789012345678", "1234567890123456789", "1e3", " 8", "12a", "",
           "5", "9007199254740993", "-123456789012345", "4.5"]
NUMBER_TABLE = "id,v\n" + "".join(f"r{i},{v}\n" for i, v in enumerate(NUMBERS))


@pytest.mark.parametrize(
    "bound,above",
    [("5", 7), ("-1", 11), ("0", 10), ("4.5", 9), ("1e18", 1), ("123456789012345677", 2),
     ("1234567890123456788", 1)],
)
def test_counted_order_filter_reads_integers_as_the_rows_do(bound, above):
    # The count is taken over the fields without rows; the listing walks them.
    assert _vesko.run(f"/*[::v > {bound}] @| count", NUMBER_TABLE, "csv") == [str(above)]
    assert len(_vesko.run(f"/*[::v > {bound}]::id", NUMBER_TABLE, "csv")) == above
    assert _vesko.run(f"/*[::v <= {bound}] @| count", NUMBER_TABLE, "csv") == [str(13 - above)]


@pytest.mark.parametrize(
    "stage,ids",
    [
        # Ties ("+5" and "5") keep input order; the 16-digit integer ranks
        # as the double it reads as; a text ranks above every number, the
        # empty field too, which is the empty text.
        ("top(20; ::v)", "r9 r10 r6 r5 r12 r7 r4 r8 r0 r1 r11 r14 r3 r2 r13"),
        ("bottom(20; ::v)", "r13 r2 r3 r14 r1 r11 r0 r8 r4 r7 r12 r5 r6 r10 r9"),
        ("group(::v) | count", "1 2 1 1 1 1 1 1 1 1 1 1 1 1"),
    ],
)
def test_keyed_stages_key_integer_texts_as_numbers(stage, ids):
    query = f"/* @| {stage}" + (" | ::id" if "count" not in stage else "")
    assert _vesko.run(query, NUMBER_TABLE, "csv") == ids.split()


# Records end at a line feed, a carriage return and line feed, or a lone
# carriage return, as Python's csv module reads them, on every road.
@pytest.mark.parametrize("ending", ["\r", "\r\n", "\n"])
def test_csv_line_ends_read_as_pythons_csv_reads_them(tmp_path, ending):
    rnd = random.Random(171)
    pieces = ["pen", "a;b", "x, y", 'say "hi"', "two\nlines", "cr\rhere", "", "7"]
    rows = [["note", "name", "n"]] + [[rnd.choice(pieces) for _ in range(3)] for _ in range(30)]
    # A header without the delimiter and a later semicolon: one column.
    single = [["note"], ["a;b"], ["c"]]
    for table in (rows, single):
        # Quoted where a field holds a delimiter, a quote or a line end of either kind.
        text = "".join(",".join('"' + f.replace('"', '""') + '"' if any(c in f for c in ',"\r\n') else f
                                for f in row) + ending for row in table)
        path = tmp_path / "t.csv"
        path.write_bytes(text.encode())
        expected = list(csv.reader(io.StringIO(text, newline="")))
        assert expected == table
        for doc in (_vesko.open(str(path)), _vesko.loads(text, "csv")):
            for j, column in enumerate(table[0]):
                assert doc.values(f"/row::{column}") == [r[j] for r in table[1:]], (ending, column)


# A header that names two columns alike: a row written whole keeps each
# column's field, the repeated name once holding them in column order, as
# repeated children are written; `::name` still reads the first such column.
def test_repeated_column_name_keeps_every_field(tmp_path):
    text = "id,name,id\n1,ann,9\n2,,\n"
    path = tmp_path / "r.csv"
    path.write_text(text)
    header, *rows = list(csv.reader(io.StringIO(text, newline="")))
    want = [{"id": [r[0], r[2]], "name": r[1]} for r in rows]
    doc = _vesko.open(str(path))
    assert [json.loads(v) for v in doc.values("/* | json")] == want
    assert [r["r"] for r in doc.records("/* | %(r = $_)")] == want
    assert doc.values("/* | %(r = $_) | $_:r") == want
    for i, written in enumerate(doc.values("/* | tesk")):
        back = tmp_path / f"r{i}.tesk"
        back.write_text(written)
        assert json.loads(_vesko.open(str(back)).values("/@results/0 | json")[0]) == want[i]
    assert doc.values("/*::id") == ["1", "2"]


@pytest.mark.parametrize("columns", [2, 3, 4])
def test_short_plain_rows_read_as_pythons_csv_reads_them(tmp_path, columns):
    # Blocks of many short lines are read a block at a time: every field, a
    # blank line (no record) or a CRLF among them, held to Python's csv.
    rng = random.Random(216 + columns)
    bits = ["", "a", "7", "é", "北", "xy", "-1"]
    lines = [",".join("c%d" % c for c in range(columns))]
    for i in range(6000):
        lines.append(",".join(rng.choice(bits) for _ in range(columns)))
        if i % 997 == 5:
            lines.append("")
    text = "".join(line + ("\r\n" if rng.randrange(9) == 0 else "\n") for line in lines)
    path = tmp_path / "short.csv"
    path.write_bytes(text.encode())
    rows = [r for r in csv.reader(io.StringIO(text, newline="")) if r]
    for doc in (_vesko.load(str(path)), _vesko.loads(text, "csv")):
        assert doc.values("/* @| count") == [len(rows) - 1]
        for c in range(columns):
            assert doc.values("/*::c%d" % c) == [r[c] for r in rows[1:]], c
    # A line of another field count fails where it stands, as read line by line.
    bad = text.replace("\n", "\n" + ",".join(["z"] * (columns + 1)) + "\n", 1)
    with pytest.raises(ValueError, match="line 2: the record has %d fields" % (columns + 1)):
        _vesko.loads(bad, "csv")
