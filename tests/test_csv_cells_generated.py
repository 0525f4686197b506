"""Generated tables read as Python's csv module reads them: every field of
every row, an empty one the empty text, through property reads, conditions,
groups, frequencies and unique, by `open` and by `loads`; and the same cell
rule over every other table source made here."""

import collections
import csv
import io
import json
import random
import sqlite3

import pytest

import _vesko
from postgres_fixture import postgres_server  # noqa: F401  (fixture)

PIECES = ["", "", "a", "b", "7", "-0", "x, y", 'say "hi"', "two\nlines", "Zürich", "北京", " sp ", "a\r\nb"]
HEADERS = ["k", "v", "w", "", "k", "ключ", "col 2"]


def quoted(field, delimiter):
    if any(c in field for c in delimiter + '"\r\n') or field.strip() != field:
        return '"' + field.replace('"', '""') + '"'
    return field


def table(rnd):
    """A header (maybe with a repeated or empty name) and rows, some with empty fields."""
    width = rnd.randint(1, 5)
    header = [rnd.choice(HEADERS) for _ in range(width)]
    header[0] = "k"
    rows = [[rnd.choice(PIECES) for _ in range(width)] for _ in range(rnd.randint(1, 12))]
    # A one-column row of an empty field is a blank line, no record: keep such a table readable.
    if width == 1:
        rows = [r if r[0] else ["a"] for r in rows]
    return header, rows


def text_of(header, rows, delimiter, ending):
    return "".join(delimiter.join(quoted(f, delimiter) for f in r) + ending for r in [header] + rows)


def first_column(header, name):
    return header.index(name)


CASES = [(seed, delimiter, ending) for seed in range(24) for delimiter, ending in
         [(",", "\n"), (",", "\r\n"), ("\t", "\n"), (";", "\r\n")]]


@pytest.fixture(params=["whole", "pieces"])
def road(request):
    """The rows indexed whole, or read a piece of a few dozen bytes at a time."""
    if request.param == "whole":
        yield
        return
    before = _vesko._testing.set_pieces_from(1, 64)
    yield
    _vesko._testing.set_pieces_from(*before)


@pytest.mark.parametrize("seed,delimiter,ending", CASES)
def test_every_field_reads_as_pythons_csv_reads_it(tmp_path, road, seed, delimiter, ending):
    rnd = random.Random(seed)
    header, rows = table(rnd)
    text = text_of(header, rows, delimiter, ending)
    peer = list(csv.reader(io.StringIO(text, newline=""), delimiter=delimiter))
    assert peer == [header] + rows
    path = tmp_path / ("t.tsv" if delimiter == "\t" else "t.csv")
    path.write_bytes(text.encode())
    form = "tsv" if delimiter == "\t" else "csv"
    source = str(path) + (f"?delimiter={delimiter}" if delimiter == ";" else "")
    docs = [_vesko.open(source)]
    if delimiter != ";":
        docs += [_vesko.load(str(path)), _vesko.loads(text, form)]
    names = list(dict.fromkeys(header))
    for doc in docs:
        for name in names:
            j = first_column(header, name)
            column = [r[j] for r in rows]
            q = json.dumps(name, ensure_ascii=False)
            assert doc.values(f"/row::{q}") == column, name
            assert doc.values(f"/row[::{q} = \"\"] @| count") == [column.count("")]
            assert doc.values(f"/row[::{q} = \"\"]::k") == [r[0] for r in rows if r[j] == ""]
            # the empty text groups and counts as any other key
            counts = collections.Counter(column)
            assert doc.values(f"/row @| group(::{q}) | count") == [counts[v] for v in counts]
            freq = [(f["value"], f["n"]) for f in doc.values(f"/row::{q} @| frequencies")]
            assert dict(freq) == counts and len(freq) == len(counts)
            assert [n for _, n in freq] == sorted(counts.values(), reverse=True)
            assert doc.values(f"/row::{q} @| unique") == list(counts)
        # a row written whole holds every column, as the peer's row does
        [written] = doc.values("/row @| csv")
        assert list(csv.reader(io.StringIO(written, newline=""))) == [header] + rows


@pytest.mark.parametrize("seed", range(8))
def test_a_short_row_is_refused_where_pythons_csv_reads_it_short(tmp_path, seed):
    rnd = random.Random(1000 + seed)
    header, rows = table(rnd)
    header = header + ["extra"]
    rows = [r + ["z"] for r in rows]
    short = rnd.randrange(len(rows))
    rows[short] = rows[short][:-1]
    text = text_of(header, rows, ",", "\n")
    peer = list(csv.reader(io.StringIO(text, newline="")))
    assert len(peer[short + 1]) == len(header) - 1
    with pytest.raises(ValueError, match=f"the record has {len(header) - 1} field"):
        _vesko.loads(text, "csv")


QUOTED_PIECES = ['say "hi"', '""', '"', "a\r\nb", "a\nb", "a\rb", "x, y", "Zürich", "北京", "", "7", "plain"]


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("quoting", [csv.QUOTE_MINIMAL, csv.QUOTE_ALL])
def test_quoted_fields_read_in_any_order_as_pythons_csv_reads_them(tmp_path, road, seed, quoting):
    # Hundreds of rows written by Python's csv module: quoted fields holding
    # doubled quotes and CR, LF or CRLF, read last column first, then
    # grouped and counted, beside a document that read the first column first.
    rnd = random.Random(500 + seed)
    width = rnd.randint(2, 6)
    header = ["k"] + ["c%d" % i for i in range(1, width)]
    rows = [[rnd.choice(QUOTED_PIECES) + rnd.choice(["", str(r)]) for _ in range(width)] for r in range(400)]
    out = io.StringIO(newline="")
    # A field holding a lone "\r" is quoted minimally only where "\r" ends lines.
    ending = rnd.choice(["\n", "\r\n"]) if quoting == csv.QUOTE_ALL else "\r\n"
    csv.writer(out, quoting=quoting, lineterminator=ending).writerows([header] + rows)
    text = out.getvalue()
    assert list(csv.reader(io.StringIO(text, newline=""))) == [header] + rows
    path = tmp_path / "q.csv"
    path.write_bytes(text.encode())
    backward, forward = _vesko.load(str(path)), _vesko.open(str(path))
    for j in reversed(range(width)):
        assert backward.values(f"/row::{header[j]}") == [r[j] for r in rows], header[j]
    for j in range(width):
        column = [r[j] for r in rows]
        counts = collections.Counter(column)
        for doc in (forward, backward):
            assert doc.values(f"/row @| group(::{header[j]}) | count") == [counts[v] for v in counts]
            assert dict((f["value"], f["n"]) for f in doc.values(f"/row::{header[j]} @| frequencies")) == counts
            assert doc.values(f"/row::{header[j]} @| unique @| count") == [len(counts)]


@pytest.mark.parametrize("seed", range(4))
def test_group_sums_and_tops_over_two_columns_as_pythons_csv_reads_them(tmp_path, road, seed):
    # Thousands of rows, a key and a number in each, the number of one to
    # ten digits or none at all (short ones read without a branch): some
    # rows quoted with CR/LF and doubled quotes inside, lines ended by LF,
    # CRLF or nothing at the text's end; group sums, a computed key and top.
    rnd = random.Random(213 + seed)
    header = ["id", "town", "x", "note"]
    towns = ["Oslo", "Zürich", "北京", 'a "q", b', "x\r\ny", "Αθήνα"]
    rows = []
    for i in range(3000):
        x = str(rnd.randrange(10 ** rnd.randint(1, 10)))
        if i % 53 == 7:
            x = rnd.choice(["", "-12", "1.5", "0007", "x"])
        rows.append([str(i), rnd.choice(towns), x, rnd.choice(["n", "two\nlines", 'say "hi"'])])
    out = io.StringIO(newline="")
    csv.writer(out, lineterminator=rnd.choice(["\n", "\r\n"])).writerows([header] + rows)
    text = out.getvalue().rstrip("\r\n") if seed % 2 else out.getvalue()
    assert list(csv.reader(io.StringIO(text, newline=""))) == [header] + rows
    path = tmp_path / "g.csv"
    path.write_bytes(text.encode())
    doc = _vesko.load(str(path))

    def number(x):
        return int(x) if x.lstrip("-").isdigit() else float(x)

    sums = collections.defaultdict(int)
    for r in rows:
        if r[2] not in ("", "x"):
            sums[r[1]] += number(r[2])
    got = doc.values("/row @| group(::town) | %(t = $.town; n = ($_ @| count); s = (::x @| sum))")
    assert {g["t"]: g["s"] for g in got} == pytest.approx(dict(sums))
    assert {g["t"]: g["n"] for g in got} == collections.Counter(r[1] for r in rows)
    cheap = collections.defaultdict(int)
    for r in rows:
        if r[2] not in ("", "x"):
            cheap[number(r[2]) < 50000] += number(r[2])
    got = doc.values("/row @| group(cheap = ::x < 50000) | %(cheap = $.cheap; s = (::x @| sum))")
    assert {g["cheap"]: g["s"] for g in got} == pytest.approx(dict(cheap))
    # Texts rank after numbers: the lowest ten are numbers.
    numbers = sorted(number(r[2]) for r in rows if r[2] not in ("", "x"))
    low = doc.values("/row @| bottom(10; ::x) | ::x")
    assert [number(t) for t in low] == numbers[:10]
    # Rows a condition picks, as a list of nodes rather than runs.
    assert [str(t) for t in doc.values("/row[::x != 'x'] @| top(3; ::id) | ::x")] == [
        r[2] for r in reversed(rows) if r[2] != "x"][:3]


# ---- the other table sources --------------------------------------------------

ROWS = [["k", "v", "w"], ["", "1", "x"], ["a", "", "y"], ["b", "2", ""], ["", "", "z"]]


def xlsx(path):
    openpyxl = pytest.importorskip("openpyxl")
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    for r in ROWS:
        ws.append([c or None for c in r])
    wb.save(path)
    return "/S/*"


def ods(path):
    pytest.importorskip("odf")
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableCell, TableRow
    from odf.text import P
    doc = OpenDocumentSpreadsheet()
    t = Table(name="S")
    for r in ROWS:
        tr = TableRow()
        for v in r:
            cell = TableCell(valuetype="string") if v else TableCell()
            if v:
                cell.addElement(P(text=v))
            tr.addElement(cell)
        t.addElement(tr)
    doc.spreadsheet.addElement(t)
    doc.save(str(path))
    return "/S/*"


def sqlite_text(path):
    with sqlite3.connect(path) as con:
        con.execute("CREATE TABLE t(k, v, w)")
        con.executemany("INSERT INTO t VALUES (?, ?, ?)", ROWS[1:])
    con.close()
    return "/t/*"


def csv_file(path):
    path.write_text(text_of(ROWS[0], ROWS[1:], ",", "\r\n"), newline="")
    return "/row"


@pytest.mark.parametrize("name,make", [("t.xlsx", xlsx), ("t.ods", ods), ("t.db", sqlite_text), ("t.csv", csv_file)])
def test_each_row_source_reads_an_empty_cell_as_the_empty_text(tmp_path, name, make):
    path = tmp_path / name
    rows = make(path)
    assert_empty_cells_kept(_vesko.open(str(path)), rows)


def test_a_postgresql_table_reads_an_empty_text_as_the_empty_text(postgres_server):
    values = ", ".join("(" + ", ".join(f"'{c}'" for c in r) + ")" for r in ROWS[1:])
    db = postgres_server.database(f"CREATE TABLE t (k text, v text, w text); INSERT INTO t VALUES {values};")
    assert_empty_cells_kept(_vesko.open(postgres_server.url(db=db)), "/t/*")


def assert_empty_cells_kept(doc, rows):
    header, body = ROWS[0], ROWS[1:]
    for j, col in enumerate(header):
        column = [r[j] for r in body]
        assert doc.values(f"{rows}::{col}") == column, col
        assert doc.values(f'{rows}[::{col} = ""]::k') == [r[0] for r in body if r[j] == ""]
        counts = collections.Counter(column)
        assert doc.values(f"{rows} @| group(::{col}) | count") == list(counts.values())
        assert doc.values(f"{rows}::{col} @| unique") == list(counts)
    assert [json.loads(j) for j in doc.values(f"{rows} | json")] == [dict(zip(header, r)) for r in body]


def test_a_database_null_stays_null_beside_the_empty_text(tmp_path):
    path = tmp_path / "n.db"
    with sqlite3.connect(path) as con:
        con.execute("CREATE TABLE t(k, v)")
        con.executemany("INSERT INTO t VALUES (?, ?)", [("", None), (None, ""), ("a", "b")])
    con.close()
    doc = _vesko.open(str(path))
    assert doc.values("/t/*::k") == ["", None, "a"]
    assert doc.values("/t/*::v") == [None, "", "b"]
    assert doc.values('/t/*[::k = ""]::v') == [None]
    assert [json.loads(j) for j in doc.values("/t/* | json")] == [{"k": "", "v": None}, {"k": None, "v": ""},
                                                                  {"k": "a", "v": "b"}]


@pytest.mark.parametrize("source,form,query", [
    ("| k | v |\n|---|---|\n|  | 1 |\n| a |  |\n| b |\n", "text-markdown", "//*<tabula> | # | json"),
    ("<table><tr><th>k</th><th>v</th></tr><tr><td></td><td>1</td></tr><tr><td>a</td><td></td></tr>"
     "<tr><td>b</td></tr></table>", "html", "//table | # | json"),
    ("<table><tr><th>k</th><th>v</th></tr><tr><td></td><td>1</td></tr><tr><td>a</td><td/></tr>"
     "<tr><td>b</td></tr></table>", "xml", "/table | # | json"),
])
def test_a_markup_table_keeps_an_empty_and_a_missing_trailing_cell(source, form, query):
    [out] = _vesko.loads(source, form).values(query)
    records = json.loads(out)
    assert [list(r) for r in records] == [["k", "v"]] * 3
    assert [str(r["k"]) for r in records] == ["", "a", "b"]
    assert [str(r["v"]) for r in records] == ["1", "", ""]


def test_an_odt_table_keeps_empty_and_repeated_empty_cells(tmp_path):
    from test_text_odt import open_body, p

    def row(*cells):
        return "<table:table-row>" + "".join(cells) + "</table:table-row>"

    def cell(text):
        return f"<table:table-cell>{p(text)}</table:table-cell>"

    empty = "<table:table-cell/>"
    twice = '<table:table-cell table:number-columns-repeated="2"/>'
    body = ("<table:table>" + row(cell("k"), cell("v"), cell("w")) + row(empty, cell("1"), cell("x"))
            + row(cell("a"), twice) + row(cell("b"), empty, cell("z")) + "</table:table>")
    [out] = open_body(tmp_path, body).values("//*<tabula> | # | json")
    assert json.loads(out) == [["k", "v", "w"], ["", 1, "x"], ["a", "", ""], ["b", "", "z"]]
