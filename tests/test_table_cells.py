"""Every table source keeps every cell, in column order, with its header as
written, through every writer: each source's table is made here, each
writer's output read back with a peer (pandoc, python-docx, csv, json)."""

import csv
import io
import json
import shutil
import sqlite3
import subprocess

import pytest

import _vesko

docx = pytest.importorskip("docx")
openpyxl = pytest.importorskip("openpyxl")
etree = pytest.importorskip("lxml.etree")


def pandoc_cells(text, form):
    """The table cells pandoc reads in text of the given form, row by row."""
    if shutil.which("pandoc") is None:
        pytest.skip("pandoc is not installed")
    html = subprocess.run(["pandoc", "-f", form, "-t", "html"], input=text, capture_output=True, text=True,
                          check=True).stdout
    tree = etree.fromstring("<r>" + html + "</r>", etree.HTMLParser())
    return [["".join(c.itertext()).strip() for c in tr.xpath("./th|./td")] for tr in tree.iter("tr")]


def csv_rows(text):
    return list(csv.reader(io.StringIO(text)))


# ---- sources made by the tests ------------------------------------------------

MARKDOWN = ["| k | v | w |\n|---|---|---|\n| a |  | c |\n|  | e | f |\n",
            "| x | y |\n|---|---|\n|  |  |\n| 1 |  |\n",
            "| 007 | 1e3 | -0 |\n|---|---|---|\n|  | 2 |  |\n"]


def docx_table(tmp_path, rows, merge=None):
    """A DOCX of one table; `merge` joins two cells as python-docx does."""
    d = docx.Document()
    t = d.add_table(rows=len(rows), cols=len(rows[0]))
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            t.cell(r, c).text = v
    if merge:
        (r1, c1), (r2, c2) = merge
        t.cell(r1, c1).merge(t.cell(r2, c2))
    path = tmp_path / "t.docx"
    d.save(path)
    peer = [[cell.text.replace("\n", " ").strip() for cell in row.cells] for row in docx.Document(path).tables[0].rows]
    return str(path), peer


DOCX = [
    ([["m", "", "o"], ["", "q", ""]], None),
    ([["h1", "h2", "h3"], ["m", "n", "o"], ["p", "q", "r"]], ((1, 0), (2, 0))),  # a vertical merge
    ([["h1", "h2", "h3"], ["m", "n", "o"], ["p", "q", "r"]], ((1, 0), (1, 1))),  # a horizontal span
]


@pytest.mark.parametrize("source", MARKDOWN)
@pytest.mark.parametrize("writer", ["markdown", "html"])
def test_a_text_table_writes_every_cell_in_its_column(source, writer):
    doc = _vesko.loads(source, "text-markdown")
    [out] = doc.values("//*<tabula> | " + writer)
    assert pandoc_cells(out, writer) == pandoc_cells(source, "markdown")


@pytest.mark.parametrize("source", MARKDOWN)
def test_a_text_table_reads_as_a_table_of_every_cell(source):
    [out] = _vesko.loads(source, "text-markdown").values("//*<tabula> | # | json")
    header, *rows = pandoc_cells(source, "markdown")
    assert [list(r.keys()) for r in json.loads(out)] == [header] * len(rows)
    assert [[str(v) for v in r.values()] for r in json.loads(out)] == rows


@pytest.mark.parametrize("rows,merge", DOCX)
def test_a_docx_table_keeps_each_cell_where_python_docx_sees_it(tmp_path, rows, merge):
    path, peer = docx_table(tmp_path, rows, merge)
    doc = _vesko.open("text:" + path)
    [table] = doc.values("//*<tabula> | # | json")
    assert [[str(v) for v in row] for row in json.loads(table)] == peer
    cells = [doc.values(f"//*<tabula>/ordered-item[{i + 1}]//unordered-item::") for i in range(len(peer))]
    assert [[c or "" for c in row] for row in cells] == peer


@pytest.mark.parametrize("cells", [["", "5", "6"], ["4", "", "6"], ["", "", "x"]])
def test_an_rtf_table_keeps_an_empty_cell_in_its_column(tmp_path, cells):
    row = "\\trowd\\cellx1000\\cellx2000\\cellx3000" + "".join(f"\\intbl {c}\\cell" for c in cells) + "\\row"
    path = tmp_path / "t.rtf"
    path.write_text("{\\rtf1\\ansi " + row.replace("{", "") + "\\pard\\par}", encoding="latin-1")
    [table] = _vesko.open("text:" + str(path)).values("//*<tabula> | # | json")
    assert [[str(v) for v in r] for r in json.loads(table)] == [cells]


HEADERS = [["007", "1e3", "-0"], ["1.50", "+1", "NaN"], ["1E1", "0x1", " 2 "], ["x", "x", "y"], ["q", "", "z"]]


@pytest.mark.parametrize("header", HEADERS)
@pytest.mark.parametrize("form", ["html", "xml"])
def test_a_header_read_by_the_table_reader_stays_as_written(header, form):
    cells = ["e", "f", "g"]
    if form == "html":
        src = ("<table><tr>" + "".join(f"<th>{h}</th>" for h in header) + "</tr><tr>"
               + "".join(f"<td>{c}</td>" for c in cells) + "</tr></table>")
        query = "//table | # | json"
    else:
        src = ("<table><tr>" + "".join(f"<th>{h}</th>" for h in header) + "</tr><tr>"
               + "".join(f"<td>{c}</td>" for c in cells) + "</tr></table>")
        query = "/table | # | json"
    [out] = _vesko.loads(src, form).values(query)
    [record] = json.loads(out)
    # trimmed as every cell is; a repeated name is written once, holding its
    # columns' cells in order
    names = [h.strip() for h in header]
    want = {}
    for h, c in zip(names, cells):
        want[h] = [want[h], c] if h in want else c
    assert record == want
    assert list(record) == list(dict.fromkeys(names))


# ---- sheets and databases -----------------------------------------------------

SHEETS = [
    [["a", "b", "c"], [None, 1, 2]],
    [["-0", "1"], [None, 3]],
    [["q", "q", None, "z"], [1, 2, 3, 4]],
    [["x", "y"], [None, None], ["u", None]],
]


def as_written(v):
    return "" if v is None else str(v)


def write_xlsx(path, rows):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    for r in rows:
        ws.append(r)
    wb.save(path)


def write_ods(path, rows):
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableCell, TableRow
    from odf.text import P
    doc = OpenDocumentSpreadsheet()
    table = Table(name="S")
    for r in rows:
        tr = TableRow()
        for v in r:
            cell = TableCell() if v is None else TableCell(valuetype="string")
            if v is not None:
                cell.addElement(P(text=str(v)))
            tr.addElement(cell)
        table.addElement(tr)
    doc.spreadsheet.addElement(table)
    doc.save(str(path))


def write_xls(path, rows):
    xlwt = pytest.importorskip("xlwt")
    wb = xlwt.Workbook()
    ws = wb.add_sheet("S")
    for i, r in enumerate(rows):
        for j, v in enumerate(r):
            if v is not None:
                ws.write(i, j, str(v))
    wb.save(str(path))


@pytest.mark.parametrize("rows", SHEETS)
@pytest.mark.parametrize("ext,write", [("xlsx", write_xlsx), ("ods", write_ods), ("xls", write_xls)])
def test_a_sheet_writes_every_cell_under_its_header(tmp_path, rows, ext, write):
    path = tmp_path / f"t.{ext}"
    write(path, rows)
    doc = _vesko.open(str(path))
    [out] = doc.values("/S/* @| csv")
    assert csv_rows(out) == [[as_written(v) for v in r] for r in rows]
    # '| json' keys a row by its header as written, a repeated name once holding the list
    for written, r in zip(doc.values("/S/* | json"), rows[1:]):
        want = {}
        for h, v in zip(rows[0], r):
            h, v = as_written(h), as_written(v)
            want[h] = (want[h] if isinstance(want[h], list) else [want[h]]) + [v] if h in want else v
        assert {k: as_written(v) if not isinstance(v, list) else [as_written(x) for x in v]
                for k, v in json.loads(written).items()} == want


@pytest.mark.parametrize("rows", [[(None, 1, 2)], [(1, None, None), (None, None, "z")]])
def test_a_database_row_keeps_its_nulls_in_column_order(tmp_path, rows):
    path = tmp_path / "t.db"
    with sqlite3.connect(path) as con:
        con.execute("CREATE TABLE t(a, b, c)")
        con.executemany("INSERT INTO t VALUES (?, ?, ?)", rows)
    con.close()
    doc = _vesko.open(str(path))
    assert [json.loads(j) for j in doc.values("/t/* | json")] == [dict(zip("abc", r)) for r in rows]
    [out] = doc.values("/t/* @| csv")
    assert csv_rows(out) == [["a", "b", "c"]] + [[as_written(v) for v in r] for r in rows]


# ---- writers over rows --------------------------------------------------------

def test_a_null_row_is_a_row_of_empty_fields():
    doc = _vesko.loads("x,y\n1,2\n3,4\n", "csv")
    [out] = doc.values("/row @| shift(1) @| csv")
    assert csv_rows(out) == [["x", "y"], ["", ""], ["1", "2"]]
    rows, text, html = doc.table("/row @| shift(1) @| table")
    assert text.splitlines()[0].split() == ["x", "y"]
    assert "<th>value</th>" not in html


@pytest.mark.parametrize("source,form,query", [
    ('{"a": {"b": 1}}', "json", "/a"),
    ("a,b\n1,2\n", "csv", "/row"),
])
@pytest.mark.parametrize("writer", ["markdown", "html"])
def test_markup_of_a_node_outside_the_text_is_refused_by_name(source, form, query, writer):
    with pytest.raises(ValueError) as err:
        _vesko.loads(source, form).values(f"{query} | {writer}")
    assert str(err.value).startswith(f"refused: {writer}: '{query[1:]}' holds no text blocks to write")


@pytest.mark.parametrize("header", [["x", "x", "y"], ["a", "b", "a", "a"], ["", "", "k"]])
def test_both_roads_of_the_aligned_table_keep_a_repeated_column(header):
    cells = [str(i) for i in range(len(header))]
    doc = _vesko.loads(",".join(header) + "\n" + ",".join(cells) + "\n", "csv")
    rows, text, html = doc.table("/row @| table")
    [stage] = doc.values("/row @| table")
    assert text == stage
    assert text.splitlines()[2].split() == cells
    grid = etree.fromstring(html, etree.HTMLParser())
    assert [th.text or "" for th in grid.iter("th")] == header
    assert ["".join(td.itertext()) for td in grid.iter("td")] == cells
    # a Python record holds a repeated name once, its values in order, as '| json' writes it
    assert rows == [json.loads(j) for j in doc.values("/row | json")]
