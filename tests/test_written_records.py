"""What '| json' and '| tesk' write of a node reads back as its source held
it: an object (map, table) stays a record with its keys in their order
whatever they look like, a sheet's row keeps its cells, and a repeated child
name is one member holding the array of its children's values. Each written
text is checked against json.loads of it; inputs are made here, seeded."""

import csv
import io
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


def cbor(value):
    """A small CBOR writer: maps with text keys, arrays, texts, the simple
    values, floats, and integers of any size (tags 2 and 3 past 64 bits)."""
    def head(major, n):
        if n < 24:
            return bytes([major << 5 | n])
        if n < 65536:
            return bytes([major << 5 | 25]) + struct.pack(">H", n)
        return bytes([major << 5 | 27]) + struct.pack(">Q", n)
    if value is None or isinstance(value, bool):
        return {None: b"\xf6", True: b"\xf5", False: b"\xf4"}[value]
    if isinstance(value, dict):
        return head(5, len(value)) + b"".join(cbor(k) + cbor(v) for k, v in value.items())
    if isinstance(value, list):
        return head(4, len(value)) + b"".join(cbor(v) for v in value)
    if isinstance(value, str):
        data = value.encode()
        return head(3, len(data)) + data
    if isinstance(value, float):
        return b"\xfb" + struct.pack(">d", value)
    magnitude = value if value >= 0 else -1 - value
    if magnitude >= 2**64:
        data = magnitude.to_bytes((magnitude.bit_length() + 7) // 8, "big")
        return (b"\xc2" if value >= 0 else b"\xc3") + head(2, len(data)) + data
    return head(0 if value >= 0 else 1, magnitude)


def as_read(value):
    """A value as the JSON reader reads it: integers past 64 bits as floats."""
    if isinstance(value, dict):
        return {k: as_read(v) for k, v in value.items()}
    if isinstance(value, list):
        return [as_read(v) for v in value]
    if isinstance(value, int) and not isinstance(value, bool) and not -(2**63) <= value < 2**63:
        return float(value)
    return value


def yaml_text(value):
    yaml = pytest.importorskip("yaml")
    return yaml.safe_dump(value, sort_keys=False, allow_unicode=True)


# Every source, in both layouts where it has two: the compact one keeps an
# object's scalars apart from its other members, yet writes them in order.
@pytest.mark.parametrize("source", ["json", "json2", "yaml", "json2:yaml", "cbor", "json2:cbor"])
def test_generated_records_read_back_key_for_key(tmp_path, source):
    rng = random.Random(160)
    records = [random_object(rng) for _ in range(400)]
    if source in ("json", "json2", "yaml"):
        text = yaml_text({"r": records}) if source == "yaml" else json.dumps({"r": records})
        doc = _vesko.loads(text, source)
    else:
        kind = source.split(":")[-1]
        path = tmp_path / f"r.{kind}"
        if kind == "cbor":
            path.write_bytes(cbor({"r": records}))
        else:
            path.write_text(yaml_text({"r": records}), encoding="utf-8")
        doc = _vesko.open(("json2:" if source.startswith("json2:") else "") + str(path))
    written = doc.values("/r/* | json")
    assert [pairs(w) for w in written] == [as_pairs(r) for r in records]


def test_a_cbor_map_stays_a_record(tmp_path):
    path = tmp_path / "d.cbor"
    path.write_bytes(cbor({"x": {"1": 5, "0": 6}, "y": [7, 8], "z": {"0": "a"}}))
    doc = _vesko.open(str(path))
    assert doc.values("/x | json") == ['{"1": 5, "0": 6}']
    assert doc.values("/y | json") == ["[7, 8]"]
    assert doc.values("/z | json") == ['{"0": "a"}']


# A big number is a number with its sign, as the JSON reader reads a number
# of that size; past the range of a float the document is refused, as JSON
# refuses it.
BIG = [2**64 - 1, 2**64, -(2**64), -(2**64) - 1, -(10**30), 10**30, 2**1023, -(2**1023), 12345678901234567890123]


@pytest.mark.parametrize("prefix", ["", "json2:"])
def test_cbor_big_numbers_read_as_json_reads_them(tmp_path, prefix):
    path = tmp_path / "n.cbor"
    path.write_bytes(cbor({"x": {"n": BIG, "m": -(10**30)}}))
    doc = _vesko.open(prefix + str(path))
    assert doc.values("/x | json") == _vesko.run("/x | json", json.dumps({"x": {"n": BIG, "m": -(10**30)}}), "json")
    assert json.loads(doc.values("/x | json")[0]) == {"n": [float(b) for b in BIG], "m": -1e30}
    path.write_bytes(cbor({"n": 2**1024}))
    with pytest.raises(ValueError, match="number out of range"):
        _vesko.open(prefix + str(path))


def tesk_back(tmp_path, text, name="out"):
    path = tmp_path / f"{name}.tesk"
    path.write_text(text, encoding="utf-8")
    return _vesko.open(str(path))


def test_tesk_keeps_index_labels(tmp_path):
    pandas = pytest.importorskip("pandas")
    labelled = pandas.Series(["pen", "ink", "lamp"], index=[2, 0, 1]).to_json()
    [text] = _vesko.run("/x | tesk", '{"x": ' + labelled + "}", "json")
    back = tesk_back(tmp_path, text)
    assert back.nodes("/@results/0/*") == ["/@results/0::2", "/@results/0::0", "/@results/0::1"]
    assert back.values("/@results/0/*::") == ["pen", "ink", "lamp"]
    # a frame through | json, that text read again and written as tesk
    frame = pandas.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "z"]}, index=[2, 0, 1]).to_json()
    [written] = _vesko.run("/x | json", '{"x": ' + frame + "}", "json")
    [text] = _vesko.run("/x | tesk", '{"x": ' + written + "}", "json")
    assert pairs(tesk_back(tmp_path, text).values("/@results/0 | json")[0]) == pairs(frame)


# What '| tesk' writes reads back through the tesk reader as it was: records
# stay records with their keys as written and in order, lists stay lists, no
# key gains the array mark the text writes a list under.
TESK_RECORDS = [
    {"k": {"1": "a", "0": "b"}},
    {"k": [1, 2]},
    {"k": {"007": 1, "+1": 2}},
    {"@k": {"0": 1}, "k": [[1, 2], [], [{"c": 3}]], "a b": [{"c": 2}, 3], "@id": 7, "#text": "t"},
    {"l": [[[1]], {"0": [2]}], "e": {}, "f": []},
]


def test_tesk_reads_back_key_for_key(tmp_path):
    rng = random.Random(169)
    generated = [random_object(rng) for _ in range(300)]
    # a tesk name is never empty: such a record is refused by name
    records = TESK_RECORDS + [r for r in generated if '"": ' not in json.dumps(r)]
    written = _vesko.run("/r/* | tesk", json.dumps({"r": records}), "json")
    for k, (record, text) in enumerate(zip(records, written)):
        back = tesk_back(tmp_path, text, f"r{k}").values("/@results/0 | json")
        want = as_pairs(record) if record else ("obj", [])
        assert [pairs(b) for b in back] == [want], text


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


def test_a_csv_row_is_written_with_every_field(tmp_path):
    # an empty field is the row's field, the empty text: written as the peer reads it
    text = 'item,cost,note\nink,5,\n"a,b",,"x\r\ny"\n'
    rows = list(csv.DictReader(io.StringIO(text, newline="")))
    path, other = tmp_path / "t.csv", tmp_path / "o.json"
    path.write_text(text, encoding="utf-8", newline="")
    other.write_text("{}", encoding="utf-8")
    for doc in [_vesko.loads(text, "csv"), _vesko.open(str(path)), _vesko.mount([str(other), str(path)])]:
        assert [json.loads(w) for w in doc.values("//row | json")] == rows
    doc = _vesko.loads(text, "csv")
    assert doc.values("/*::note") == ["", "x\r\ny"]
    assert [tesk_back(tmp_path, t, f"c{k}").values("/@results/0 | json") for k, t in enumerate(doc.values("/* | tesk"))] \
        == [[json.dumps(r, ensure_ascii=False)] for r in rows]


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
        # an attribute named like repeated children is one more value of that name
        ('<x b="0"><b>1</b><b>2</b></x>', "xml", '{"b": ["1", "2", "0"]}'),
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


# An element's own text, beside its attributes or child elements, is the
# member "#text" after them: its pieces joined in document order, white
# space alone between elements no text. '| xml' writes it back where it stood.
@pytest.mark.parametrize(
    "text,fmt,query,written",
    [
        ('<r><td span="2">a</td><td>b</td></r>', "xml", "/r", '{"td": [{"span": "2", "#text": "a"}, "b"]}'),
        ('<b x="2">t</b>', "xml", "/b", '{"x": "2", "#text": "t"}'),
        ("<p>Hello <em>big</em> world</p>", "xml", "/p", '{"em": "big", "#text": "Hello  world"}'),
        ("<r>\n  <a>1</a>\n  <a>2</a>\n</r>", "xml", "/r", '{"a": ["1", "2"]}'),
        ('<r> <a x="1"> </a> tail </r>', "xml", "/r", '{"a": {"x": "1"}, "#text": " tail "}'),
        ("<r>x<![CDATA[<y>]]>&amp;<a/>z</r>", "xml", "/r", '{"a": "", "#text": "x<y>&z"}'),
        ('<table><tr><td rowspan="2">a</td><td>b</td></tr></table>', "html", "//tr",
         '{"td": [{"rowspan": "2", "#text": "a"}, "b"]}'),
        ("Hello *big* world\n", "markdown", "//p", '{"em": "big", "#text": "Hello  world"}'),
    ],
)
def test_an_element_keeps_its_own_text(text, fmt, query, written):
    assert _vesko.run(query + " | json", text, fmt) == [written]
    # the value read whole, and the XML written back, carry it alike
    [tesk] = _vesko.run(query + " | tesk", text, fmt)
    assert '"#text"' in tesk or "#text" not in written
    [xml] = _vesko.run(query + " | xml", text, fmt)
    tag = query.strip("/")
    assert _vesko.run(f"/{tag} | json", xml, "xml") == [written]


def test_own_text_on_every_road_to_a_document(tmp_path):
    # opened (boxed), decoded by its declaration, and a member of a mount
    path = tmp_path / "d.xml"
    path.write_bytes('<?xml version="1.0" encoding="windows-1251"?><b x="2">\u044f <i>i</i></b>'.encode("cp1251"))
    want = ['{"i": "i", "x": "2", "#text": "\u044f "}']
    assert _vesko.open(str(path)).values("/b | json") == want
    other = tmp_path / "e.json"
    other.write_text('{"a": 1}', encoding="utf-8")
    assert _vesko.mount([str(other), str(path)]).values("/d/b | json") == want
    assert _vesko.open(str(path)).values("/b | xml") == ['<b x="2">\u044f <i>i</i></b>']


def test_a_text_models_container_keeps_its_own_text(tmp_path):
    # a section's title and a table's header are the container's own text
    path = tmp_path / "t.md"
    path.write_text("# Title\n\nIntro.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n", encoding="utf-8")
    [written] = _vesko.open(f"text:{path}").values("/section | json")
    table = {"ordered-item": {"unordered-list": {"unordered-item": ["1", "2"]}}, "#text": "a\nb"}
    assert json.loads(written) == {"paragraph": "Intro.", "ordered-list": table, "#text": "Title"}


def test_a_pelta_construct_keeps_its_own_text(tmp_path):
    path = tmp_path / "p.pld"
    path.write_text("@@@!velluma\nHello @*world*@.\n", encoding="utf-8")
    doc = _vesko.open(str(path))
    assert doc.values("//paragraph | json") == ['{"strong": "world", "#text": "Hello ."}']
    assert doc.values("//paragraph | xml") == ["<paragraph>Hello <strong>world</strong>.</paragraph>"]


def own_text(element):
    pieces = [element.text or ""] + [kid.tail or "" for kid in element]
    return "".join(p for p in pieces if p.strip(" \t\r\n"))


def expected_element(element):
    """Children grouped by name, an attribute named like a child one more
    value of that name, then the other attributes, then "#text"; with neither
    children nor attributes, the text."""
    kids, attrs = list(element), dict(element.attrib)
    if not kids and not attrs:
        return element.text or ""
    grouped = {}
    for kid in kids:
        grouped.setdefault(kid.tag, []).append(expected_element(kid))
    for k, v in attrs.items():
        grouped.setdefault(k, []).append(v)
    fields = [(k, v[0] if len(v) == 1 else v) for k, v in grouped.items()]
    if own_text(element):
        fields.append(("#text", own_text(element)))
    return ("obj", fields)


def mixed_element(rng, tag, depth):
    element = ET.Element(tag)
    for name in rng.sample(["span", "id", "c", "b"], rng.randint(0, 2)):
        element.set(name, rng.choice(["1", "v w", ""]))
    pieces = ["a", "two words", " pad ", "", "  ", "\n"]
    if depth < 3 and rng.random() < 0.6:
        if rng.random() < 0.5:
            element.text = rng.choice(pieces)
        for _ in range(rng.randint(1, 3)):
            kid = mixed_element(rng, rng.choice("bcd"), depth + 1)
            if rng.random() < 0.5:
                kid.tail = rng.choice(pieces)
            element.append(kid)
    else:
        element.text = rng.choice(pieces)
    return element


def test_generated_mixed_content_reads_back():
    rng = random.Random(169)
    roots = [mixed_element(rng, "r", 0) for _ in range(200)]
    text = "<all>" + "".join(ET.tostring(r, encoding="unicode") for r in roots) + "</all>"
    doc = _vesko.loads(text, "xml")
    want = [expected_element(r) for r in roots]
    assert [pairs(w) for w in doc.values("/all/* | json")] == want
    back = [_vesko.run("/r | json", x, "xml")[0] for x in doc.values("/all/* | xml")]
    assert [pairs(w) for w in back] == want
