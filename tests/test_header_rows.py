"""A table row is the record its header names, as written and in column
order, whatever the names look like (numbers, positions, repeats, empty): in
Python values, in '| json', '| tesk', '@| csv' and Document.table, over CSV,
TSV and sheets. What '@| csv' writes, Python's csv module reads back as the
rows it came from. Tables are made here, seeded; the peer is the csv module."""

import csv
import io
import json
import random

import pytest

import _vesko
from test_written_records import ods, pairs, xls, xlsx

# Headers whose names look like positions or numbers, as the cases name them.
HEADERS = [["1", "0"], ["0"], ["2023", "2022", "2021"], ["0", "1"], ["1", "2"], ["a", "0"], ["00", "+1", "-1"]]


def csv_text(rows, delimiter=","):
    out = io.StringIO(newline="")
    csv.writer(out, delimiter=delimiter, lineterminator="\n").writerows(rows)
    return out.getvalue()


def read_back(text):
    return list(csv.reader(io.StringIO(text, newline="")))


def as_record_pairs(header, row):
    return ("obj", list(zip(header, row)))


@pytest.mark.parametrize("header", HEADERS, ids=",".join)
@pytest.mark.parametrize("delimiter,fmt", [(",", "csv"), ("\t", "tsv")])
def test_a_delimited_row_is_keyed_by_its_header(header, delimiter, fmt):
    rows = [[f"{name}v{r}" for name in header] for r in range(2)]
    doc = _vesko.loads(csv_text([header] + rows, delimiter), fmt)
    want = [dict(zip(header, row)) for row in rows]
    assert [pairs(t) for t in doc.values("/row | json")] == [as_record_pairs(header, r) for r in rows]
    values = [r["r"] for r in doc.records("/row | %(r = $_)")]
    assert values == want and [list(v) for v in values] == [header] * len(rows)
    assert [list(r.items()) for r in doc.table("/row @| table")[0]] == [list(w.items()) for w in want]
    assert read_back(doc.values("/row @| csv")[0]) == [header] + rows
    for k, text in enumerate(doc.values("/row | tesk")):
        assert "@value" not in text and all(f"{name}v{k}" in text for name in header), text


@pytest.mark.parametrize("writer,ext", [(xlsx, "xlsx"), (xls, "xls"), (ods, "ods")])
def test_a_sheet_row_is_keyed_by_its_header(tmp_path, writer, ext):
    for k, header in enumerate(HEADERS):
        rows = [[f"{name}v{r}" for name in header] for r in range(2)]
        path = tmp_path / f"h{k}.{ext}"
        writer(path, [header] + rows)
        doc = _vesko.open(str(path))
        assert [pairs(t) for t in doc.values("/S/* | json")] == [as_record_pairs(header, r) for r in rows], header
        values = [r["r"] for r in doc.records("/S/* | %(r = $_)")]
        assert [list(v.items()) for v in values] == [list(zip(header, r)) for r in rows], header
        assert read_back(doc.values("/S/* @| csv")[0]) == [header] + rows, header


# A repeated name is as many columns, an empty lone field is "", and every
# other cell reads back as it was: rows of a seeded generator, written by the
# csv module, read by the project and written again by '@| csv'.
NAMES = ["name", "x", "0", "1", "", "a b", "q\"t", "c,d", "2023"]
CELLS = ["", "ink", "0", "7", "a,b", "say \"hi\"", "two\nlines", " pad ", "é", "[1, 2]"]


def generated_table(rng):
    width = rng.randint(1, 4)
    header = [rng.choice(NAMES) for _ in range(width)]
    rows = [[rng.choice(CELLS) for _ in range(width)] for _ in range(rng.randint(1, 4))]
    return [header] + rows


def test_csv_written_reads_back_as_the_rows_it_came_from():
    rng = random.Random(3)
    failures = []
    for k in range(400):
        table = generated_table(rng)
        text = csv_text(table)
        assert read_back(text) == table
        doc = _vesko.loads(text, "csv")
        written = doc.values("/row @| csv")[0]
        if read_back(written) != table:
            failures.append((table, written))
    assert failures == []


@pytest.mark.parametrize(
    "table",
    [
        [["name", "name", "x"], ["a", "b", "c"], ["", "e", ""]],
        [["v"], [""], ["w"], [""]],
        [["id", "name", "id"], ["1", "ann", "9"]],
    ],
)
def test_repeated_names_and_lone_empty_fields_stay(table):
    doc = _vesko.loads(csv_text(table), "csv")
    assert read_back(doc.values("/row @| csv")[0]) == table
    # A value still holds a repeated name once, its fields' values in order.
    header, first = table[0], table[1]
    grouped = {}
    for name, cell in zip(header, first):
        grouped.setdefault(name, []).append(cell or "")
    assert doc.records("/row | %(r = $_)")[0]["r"] == {n: v[0] if len(v) == 1 else v for n, v in grouped.items()}


def test_a_mounted_row_is_keyed_by_its_header(tmp_path):
    # a mount answers for each part's nodes as that part does
    (tmp_path / "t.csv").write_text("1,0\na,b\n", encoding="utf-8")
    (tmp_path / "o.json").write_text("{}", encoding="utf-8")
    doc = _vesko.mount([str(tmp_path / "o.json"), str(tmp_path / "t.csv")])
    assert doc.values("//row | json") == ['{"1": "a", "0": "b"}']
    assert read_back(doc.values("//row @| csv")[0]) == [["1", "0"], ["a", "b"]]
