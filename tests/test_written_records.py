"""What '| json' and '| tesk' write of a node reads back as its source held
it: an object (map, table) stays a record with its keys in their order
whatever they look like, a sheet's row keeps its cells, and a repeated child
name is one member holding the array of its children's values. Each written
text is checked against json.loads of it; inputs are made here, seeded."""

import json
import random
import struct
import xml.etree.ElementTree as ET

import pytest

import _vesko
from http_fixture import Reply, http_server  # noqa: F401  (fixture)


def pairs(text):
    """The written JSON with every object as its list of (key, value) pairs,
    so that order and repeated keys show."""
    return json.loads(text, object_pairs_hook=lambda kv: ("obj", [(k, v) for k, v in kv]))


def as_pairs(value):
    if isinstance(value, dict):
        return ("obj", [(k, as_pairs(v)) for k, v in value.items()])
    if isinstance(value, list):
        return [as_pairs(v) for v in value]
    return value


# Keys that look like array indexes, numbers or neither.
INDEX_KEYS = ["0", "1", "2", "3", "10", "12"]
NUMBER_KEYS = ["+0", "007", "00", "-1", "1.5", "1e3", " 1", "18446744073709551616"]
PLAIN_KEYS = ["a", "name", "", "x y", "é"]


def random_value(rng, depth):
    roll = rng.random()
    if depth < 3 and roll < 0.3:
        return random_object(rng, depth + 1)
    if depth < 3 and roll < 0.45:
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 3))]
    return rng.choice([1, -2, 2.5, "ink", "", True, False, None])


def random_object(rng, depth=0):
    keys = rng.choice([INDEX_KEYS, INDEX_KEYS + NUMBER_KEYS, INDEX_KEYS + NUMBER_KEYS + PLAIN_KEYS])
    chosen = rng.sample(keys, rng.randint(0, min(5, len(keys))))
    return {k: random_value(rng, depth) for k in chosen}


@pytest.mark.parametrize(
    "text,fmt,written",
    [
        ('{"x": {"1": 5, "0": 6}}', "json", '{"1": 5, "0": 6}'),
        ('{"x": {"0": 5}}', "json", '{"0": 5}'),
        ('{"x": {"1": 2, "+0": {"a": 1}}}', "json", '{"1": 2, "+0": {"a": 1}}'),
        ('{"x": {"12": [], "007": {}}}', "json", '{"12": [], "007": {}}'),
        ('{"x": {"2": "pen", "0": "ink", "1": "lamp"}}', "json", '{"2": "pen", "0": "ink", "1": "lamp"}'),
        ('{"x": ["a", {"1": 1, "0": 0}]}', "json", '["a", {"1": 1, "0": 0}]'),
        ("x:\n  '1': a\n  '0': b\n", "yaml", '{"1": "a", "0": "b"}'),
        ("x:\n  1: a\n  0: b\n", "yaml", '{"1": "a", "0": "b"}'),
        ('[x]\n"1" = "a"\n"0" = "b"\n', "toml", '{"1": "a", "0": "b"}'),
    ],
)
def test_a_record_with_index_like_keys_stays_a_record(text, fmt, written):
    assert _vesko.run("/x | json", text, fmt) == [written]


def test_generated_records_read_back_key_for_key():
    rng = random.Random(160)
    records = [random_object(rng) for _ in range(400)]
    text = json.dumps({"r": records})
    doc = _vesko.loads(text, "json")
    written = doc.values("/r/* | json")
    assert [pairs(w) for w in written] == [as_pairs(r) for r in records]
    # the compact layout keeps an object's scalars apart from its other
    # members, so only their order within each kind is known
    compact = _vesko.loads(text, "json2").values("/r/* | json")
    assert [json.loads(w) for w in compact] == records
    yaml = pytest.importorskip("yaml")
    from_yaml = _vesko.loads(yaml.safe_dump({"r": records}, sort_keys=False), "yaml").values("/r/* | json")
    assert [pairs(w) for w in from_yaml] == [as_pairs(r) for r in records]


def cbor(value):
    """A small CBOR writer: maps with text keys, arrays, texts, small ints."""
    def head(major, n):
        if n < 24:
            return bytes([major << 5 | n])
        return bytes([major << 5 | 25]) + struct.pack(">H", n)
    if isinstance(value, dict):
        return head(5, len(value)) + b"".join(cbor(k) + cbor(v) for k, v in value.items())
    if isinstance(value, list):
        return head(4, len(value)) + b"".join(cbor(v) for v in value)
    if isinstance(value, str):
        data = value.encode()
        return head(3, len(data)) + data
    return head(0, value)


def test_a_cbor_map_stays_a_record(tmp_path):
    path = tmp_path / "d.cbor"
    path.write_bytes(cbor({"x": {"1": 5, "0": 6}, "y": [7, 8], "z": {"0": "a"}}))
    doc = _vesko.open(str(path))
    assert doc.values("/x | json") == ['{"1": 5, "0": 6}']
    assert doc.values("/y | json") == ["[7, 8]"]
    assert doc.values("/z | json") == ['{"0": "a"}']


def test_tesk_keeps_index_labels(tmp_path):
    pandas = pytest.importorskip("pandas")
    labelled = pandas.Series(["pen", "ink", "lamp"], index=[2, 0, 1]).to_json()
    [text] = _vesko.run("/x | tesk", '{"x": ' + labelled + "}", "json")
    path = tmp_path / "out.tesk"
    path.write_text(text, encoding="utf-8")
    back = _vesko.open(str(path))
    assert back.nodes("/@results/0/*") == ["/@results/0::2", "/@results/0::0", "/@results/0::1"]
    assert back.values("/@results/0/*::") == ["pen", "ink", "lamp"]


# A workbook of one sheet S holding the rows given, the first naming the columns.
def xlsx(path, rows):
    openpyxl = pytest.importorskip("openpyxl")
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "S"
    for row in rows:
        sheet.append(row)
    book.save(path)


def xls(path, rows):
    xlwt = pytest.importorskip("xlwt")
    book = xlwt.Workbook()
    sheet = book.add_sheet("S")
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            sheet.write(r, c, v)
    book.save(str(path))


def ods(path, rows):
    pytest.importorskip("odf")
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableCell, TableRow
    from odf.text import P

    book = OpenDocumentSpreadsheet()
    table = Table(name="S")
    for row in rows:
        tr = TableRow()
        for v in row:
            if isinstance(v, bool):
                cell = TableCell(valuetype="boolean", booleanvalue="true" if v else "false")
            elif isinstance(v, (int, float)):
                cell = TableCell(valuetype="float", value=repr(v))
            else:
                cell = TableCell(valuetype="string")
                cell.addElement(P(text=v))
            tr.addElement(cell)
        table.addElement(tr)
    book.spreadsheet.addElement(table)
    book.save(str(path))


def random_rows(rng):
    names = rng.sample(["item", "cost", "n", "ok", "note", "when"], rng.randint(1, 4))
    cell = [lambda: rng.choice(["pen", "ink", " pad ", "é"]), lambda: rng.randint(-99, 99),
            lambda: rng.choice([2.5, -0.25, 1e9 + 0.5])]
    return [names] + [[rng.choice(cell)() for _ in names] for _ in range(rng.randint(1, 5))]


@pytest.mark.parametrize("writer,ext", [(xlsx, "xlsx"), (xls, "xls"), (ods, "ods")])
def test_a_sheet_row_is_written_with_its_cells(tmp_path, writer, ext):
    path = tmp_path / f"b.{ext}"
    writer(path, [["item", "cost"], ["pen", 2.5]])
    doc = _vesko.open(str(path))
    assert doc.values("/S/2::item") == ["pen"]
    assert doc.values("/S/2 | json") == ['{"item": "pen", "cost": 2.5}']
    assert doc.values("/S | json") == ['{"2": {"item": "pen", "cost": 2.5}}']
    assert "item=pen" in doc.values("/S/2 | tesk")[0]
    rng = random.Random(ext)
    for k in range(4):
        rows = random_rows(rng)
        path = tmp_path / f"g{k}.{ext}"
        writer(path, rows)
        doc = _vesko.open(str(path))
        written = [json.loads(w) for w in doc.values("/S/* | json")]
        assert written == [dict(zip(rows[0], row)) for row in rows[1:]]


def test_a_google_sheet_row_is_written_with_its_cells(http_server):
    def script(seen):
        if "/values/" not in seen.path:
            return Reply(200, (), json.dumps({"sheets": [{"properties": {"title": "S"}}]}).encode())
        return Reply(200, (), json.dumps({"values": [["item", "cost"], ["pen", 2.5]]}).encode())

    server = http_server(script)
    _vesko._testing.set_endpoint("gsheet", server.url(""))
    try:
        doc = _vesko.open("gsheet://ID?key=K")
        assert doc.values("/S/2 | json") == ['{"item": "pen", "cost": 2.5}']
    finally:
        _vesko._testing.set_endpoint("gsheet", "")


def expected_json(element):
    """Children grouped by name in the order names first come, a name met
    more than once holding the list of its values; a leaf is its text."""
    kids = list(element)
    if not kids:
        return element.text or ""
    grouped = {}
    for kid in kids:
        grouped.setdefault(kid.tag, []).append(expected_json(kid))
    return ("obj", [(k, v[0] if len(v) == 1 else v) for k, v in grouped.items()])


def random_element(rng, tag, depth):
    element = ET.Element(tag)
    if depth == 3 or rng.random() < 0.3:
        element.text = rng.choice(["1", "two", "x y"])
        return element
    for _ in range(rng.randint(1, 5)):
        element.append(random_element(rng, rng.choice("bcd"), depth + 1))
    return element


def test_repeated_names_are_one_member_holding_their_values():
    assert _vesko.loads("<a><b>1</b><b>2</b><c>3</c></a>", "xml").values("/a | json") == ['{"b": ["1", "2"], "c": "3"}']
    rng = random.Random(3)
    for _ in range(200):
        root = random_element(rng, "a", 0)
        text = ET.tostring(root, encoding="unicode")
        [written] = _vesko.run("/a | json", text, "xml")
        assert pairs(written) == expected_json(root), text


@pytest.mark.parametrize(
    "text,fmt,written",
    [
        # an object's repeated key keeps both values
        ('{"x": {"b": 1, "c": 2, "b": 3}}', "json", '{"b": [1, 3], "c": 2}'),
        # an attribute named like repeated children is written once, as them
        ('<x b="0"><b>1</b><b>2</b></x>', "xml", '{"b": ["1", "2"]}'),
        ("<table><tr><td>a</td><td>b</td></tr></table>", "html", '{"td": ["a", "b"]}'),
    ],
)
def test_repeated_names_of_each_reader(text, fmt, written):
    query = "//tr | json" if fmt == "html" else "/x | json"
    assert _vesko.run(query, text, fmt) == [written]


def test_a_docx_table_is_written_with_every_cell(tmp_path):
    docx = pytest.importorskip("docx")
    made = docx.Document()
    table = made.add_table(rows=2, cols=2)
    for r, row in enumerate([["item", "cost"], ["pen", "2.5"]]):
        for c, text in enumerate(row):
            table.cell(r, c).text = text
    path = tmp_path / "t.docx"
    made.save(str(path))
    [written] = _vesko.open(f"text:{path}").values("/* | json")
    rows = json.loads(written)["ordered-item"]
    assert [r["unordered-list"]["unordered-item"] for r in rows] == [["item", "cost"], ["pen", "2.5"]]
