"""The per-capsa renderers, subtree serialization, the table reading '| #'
of table nodes, and Document.table."""

import pytest

import _vesko

STORE = '{"items": [{"name": "pen", "price": 1.5, "tags": ["a", "b"]}, {"name": "ink", "price": 2}]}'

XML = (
    '<doc><h:table xmlns:h="u"><h:tr><h:th>k</h:th></h:tr><h:tr><h:td colspan="2">5</h:td></h:tr></h:table>'
    '<p id="x">t<b>y</b></p><e link="http://z"/></doc>'
)

# (query, input, format, lines)
RENDERS = [
    ("/items/* | json", STORE, "json",
     ['{"name": "pen", "price": 1.5, "tags": ["a", "b"]}', '{"name": "ink", "price": 2}']),
    ("/items/* | jsonl", STORE, "json",
     ['{"name": "pen", "price": 1.5, "tags": ["a", "b"]}', '{"name": "ink", "price": 2}']),
    (". | json", '[{"a": 1}, {"b": [2, 3]}]', "json", ['[{"a": 1}, {"b": [2, 3]}]']),
    # an object keeps its keys in their order, whatever they look like
    ("/o | json", '{"o": {"2": "x", "0": "y", "1": "z"}}', "json", ['{"2": "x", "0": "y", "1": "z"}']),
    ("/o | json", '{"o": {"1": 1, "2": 2}}', "json", ['{"1": 1, "2": 2}']),
    ("/o | json", '{"o": {"10": 1, "9": 2}}', "json", ['{"10": 1, "9": 2}']),
    ("/o | json", '{"o": {"+0": 1, "1": 2}}', "json", ['{"+0": 1, "1": 2}']),
    ("/o | json", '{"o": {"0": 1}}', "json", ['{"0": 1}']),
    ("/o | json", '{"o": {"00": 1, "1": 2}}', "json", ['{"00": 1, "1": 2}']),
    ("/s | json", '{"s": "a\\"b\\n"}', "json", ['"a\\"b\\n"']),
    # a value capsa is written from its topic
    ("/items/*::price | json", STORE, "json", ["1.5", "2"]),
    ("/items/*::tags | json", STORE, "json", ['["a", "b"]', "null"]),
    ("/items/* | %(n = ::name, p = ::price) | jsonl", STORE, "json", ['{"n": "pen", "p": 1.5}', '{"n": "ink", "p": 2}']),
    # XML: elements in child order, invalid and missing names as item
    ("/items/* | xml", STORE, "json",
     ["<item><name>pen</name><price>1.5</price><tags><item>a</item><item>b</item></tags></item>",
      "<item><name>ink</name><price>2</price></item>"]),
    (". | xml", '[{"a": 1}, {"b": [2, 3]}]', "json",
     ["<item><a>1</a></item><item><b><item>2</item><item>3</item></b></item>"]),
    (". | xml", '{"2nd": 1, "a b": 2, "ok": 3, "na\u00efve": 4}', "json",
     ["<item>1</item><item>2</item><ok>3</ok><na\u00efve>4</na\u00efve>"]),
    ("/o | xml", '{"o": {"2": "x", "0": "y"}}', "json", ["<o><item>x</item><item>y</item></o>"]),
    ("/t | xml", '{"t": "a<b & \'c\' \\"d\\""}', "json", ["<t>a&lt;b &amp; &apos;c&apos; &quot;d&quot;</t>"]),
    ("/t | xml", '{"t": "a\\u0001b\\u001fc\\td"}', "json", ["<t>a\ufffdb\ufffdc\td</t>"]),
    ("/t | xml", '{"t": null}', "json", ["<t></t>"]),
    ("/items/*::name | xml", STORE, "json", ["<item>pen</item>", "<item>ink</item>"]),
    ("/items/* | %(\"#text\" = ::name) | xml", STORE, "json", ["<item>pen</item>", "<item>ink</item>"]),
    ("/items/* | %(n = ::name, \"@id\" = ::price) | xml", STORE, "json",
     ['<item id="1.5"><n>pen</n></item>', '<item id="2"><n>ink</n></item>']),
    # attributes are written after the children, each as an element; an
    # element's own text where it stands
    ("/doc | xml", XML, "xml",
     ['<doc><h:table xmlns:h="u"><h:tr><h:th>k</h:th></h:tr><h:tr><h:td colspan="2">5</h:td></h:tr></h:table>'
      '<p id="x">t<b>y</b></p><e link="http://z"></e></doc>']),
    ("//e | link", XML, "xml", ["http://z"]),
]


@pytest.mark.parametrize("query,text,fmt,lines", RENDERS)
def test_renderers(query, text, fmt, lines):
    assert _vesko.run(query, text, fmt) == lines


# The properties of a node in all three forms: XML and HTML attributes; the
# empty containers of JSON keep their form.
PROPERTIES = [
    # an element's own text beside its attributes: "#text" after them; in
    # XML the element as it was read
    ("/* | xml", '<r><a k="v">t</a><b/></r>', "xml", ['<r><a k="v">t</a><b></b></r>']),
    ("/* | json", '<r><a k="v">t</a><b/></r>', "xml", ['{"a": {"k": "v", "#text": "t"}, "b": ""}']),
    ("/r/a | jsonl", '<r><a k="1" l="2"/><a/></r>', "xml", ['{"k": "1", "l": "2"}', '""']),
    # an attribute and a child of one name are two values of that name
    ("/r | json", '<r k="attr"><k>child</k></r>', "xml", ['{"k": ["child", "attr"]}']),
    ("/r | xml", '<r k="attr"><k>child</k></r>', "xml", ['<r k="attr"><k>child</k></r>']),
    # past eight named children, alike
    ("/r | xml", '<r c9="x" z="y">' + "".join(f"<c{i}/>" for i in range(10)) + "</r>", "xml",
     ['<r c9="x" z="y">' + "".join(f"<c{i}></c{i}>" for i in range(10)) + "</r>"]),
    ("/r | json", '<r c9="x" z="y">' + "".join(f"<c{i}/>" for i in range(10)) + "</r>", "xml",
     ['{' + ", ".join(f'"c{i}": ""' for i in range(9)) + ', "c9": ["", "x"], "z": "y"}']),
    ("//p | xml", '<p a="1 &lt; 2" b="&quot;q&quot;">t</p>', "html", ['<p a="1 &lt; 2" b="&quot;q&quot;">t</p>']),
    # attributes stay attributes, a reserved prefix undeclared
    ("/r | xml", '<r xml:lang="en" data-x="1"/>', "xml", ['<r xml:lang="en" data-x="1"></r>']),
    ("//a | json", '<p><a href="/x" class="c">t</a></p>', "html", ['{"href": "/x", "class": "c", "#text": "t"}']),
    ("//a | xml", '<p><a href="">t</a></p>', "html", ['<a href="">t</a>']),
    ("/* | json", '{"a": {}, "b": [], "c": null}', "json", ["{}", "[]", "null"]),
    ("/* | jsonl", '{"a": [{}, [], [[]]]}', "json", ["[{}, [], [[]]]"]),
    (". | json", "{}", "json", ["{}"]),
    (". | json", "[]", "json", ["[]"]),
    # an empty container has no text of its own
    ("/* | xml", '{"a": {}, "b": []}', "json", ["<a></a>", "<b></b>"]),
    # the node's own value is unchanged: an object or array has none
    # An object node's own value is none; a list node's is its list.
    ("/*::", '{"a": {}, "b": []}', "json", ["", "[]"]),
]


@pytest.mark.parametrize("query,text,fmt,lines", PROPERTIES)
def test_properties_are_serialized(query, text, fmt, lines):
    assert _vesko.run(query, text, fmt) == lines


def test_json_and_jsonl_agree_and_keep_count_and_order():
    doc = _vesko.loads(STORE, "json")
    assert doc.values("/items/* | json") == doc.values("/items/* | jsonl")
    assert doc.values("/nothing/* | json") == []


def test_link_reads_the_node_even_under_a_topic():
    doc = _vesko.loads(XML, "xml")
    assert doc.values("//p | link") == [None]
    assert doc.values("//e::missing | link") == ["http://z"]


HTML = (
    "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody>"
    "<tr><td rowspan=2>1</td><td>x</td></tr><tr><td>2.5</td></tr></tbody></table>"
    "<table><tr><th>007</th><th>n</th></tr><tr><td colspan=2>  </td></tr><tr><th>h</th><td>1,234.5</td></tr></table>"
    "<table><tr><td>out<table><tr><td>in</td></tr></table></td></tr></table>"
    "<table><tr><td colspan=1000000000 rowspan=99999999>z</td></tr><tr><td>y</td></tr></table>"
    "<p>q</p>"
)


def test_table_reading_of_html_tables():
    doc = _vesko.loads(HTML, "html")
    first, second, third, fourth = doc.values("/html/body/table | #")
    assert first == [{"a": 1, "b": "x"}, {"a": 1, "b": 2.5}]
    # a header cell "007" names its column "007" as written; a blank cell reads as the empty
    # text (a document's table has no NULL); a th row after the body is a body row
    assert second == [{"007": "", "n": ""}, {"007": "h", "n": 1234.5}]
    # a table inside a cell is not seen: the cell reads its own text
    assert _vesko.run("/html/body/table[3] | #", HTML, "html") == ['#(%("outin"))']
    assert len(third) == 1
    # spans past the HTML limits are read at them: 1000 columns, carried down
    assert [len(row) for row in fourth] == [1001, 1001]
    assert fourth[1][999] == "z" and fourth[1][1000] == "y"


def test_table_lines_and_refusals():
    assert _vesko.run("//table[1] | #", HTML, "html") == ['#(@(a; b);\n  %(1; "x");\n  %(1; 2.5))']
    with pytest.raises(ValueError) as err:
        _vesko.run("//p | #", HTML, "html")
    assert str(err.value) == (
        "refused: #: 'p' is not a table: '//*<tabula>' finds the tables of a document, "
        "'@| #' reads a stream of rows as one"
    )
    with pytest.raises(ValueError) as err:
        _vesko.run("/table | #", "<table><thead><table><tr><td>1</td></tr></table></thead></table>", "xml")
    assert str(err.value) == (
        "refused: #: a nested table is not read with its outer one: address it on its own ('//*<tabula>')"
    )
    assert _vesko.run("//nothing | #", HTML, "html") == []


def test_xml_tables_by_local_name():
    assert _vesko.run("//*<tabula> | #", XML, "xml") == ['#(@(k; "");\n  %(5; 5))']


def test_document_table_of_records():
    doc = _vesko.loads(STORE, "json")
    rows, text, html = doc.table("/items/* | %(n = ::name, p = ::price) @| table")
    assert rows == [{"n": "pen", "p": 1.5}, {"n": "ink", "p": 2}]
    assert text == "n    p\n---  ---\npen  1.5\nink  2"
    assert html == (
        '<table class="vesko-table">\n<thead>\n<tr><th>n</th><th class="num">p</th></tr>\n</thead>\n<tbody>\n'
        '<tr><td>pen</td><td class="num">1.5</td></tr>\n'
        '<tr><td>ink</td><td class="num">2</td></tr>\n</tbody>\n</table>'
    )
    assert doc.table("/items/* | %(n = ::name, p = ::price) @| pretty") == (rows, text, html)


def test_document_table_of_nodes():
    doc = _vesko.loads(STORE, "json")
    # a node without columns is its content, never its path or name
    rows, text, html = doc.table("/items/* @| table")
    assert rows == [{"name": "pen", "price": 1.5, "tags": ["a", "b"]}, {"name": "ink", "price": 2}]
    assert text.splitlines()[0].split() == ["name", "price", "tags"]
    assert doc.table("/items/* @| reverse @| table")[0] == rows[::-1]
    rows, text, html = doc.table("/items/* @| table('name', 'nope', 'price')")
    assert rows == [{"name": "pen", "nope": None, "price": 1.5}, {"name": "ink", "nope": None, "price": 2}]
    assert text == "name  nope  price\n----  ----  -----\npen         1.5\nink         2"
    assert '<tr><td>pen</td><td class="null"></td><td class="num">1.5</td></tr>' in html


def test_document_table_mixed_columns_and_escapes():
    doc = _vesko.loads('[1, 2.5, true, null, "x<y & \'z\'"]', "json")
    rows, text, html = doc.table("/*:: @| table")
    assert rows == [1, 2.5, True, None, "x<y & 'z'"]
    assert html == (
        '<table class="vesko-table">\n<thead>\n<tr><th>value</th></tr>\n</thead>\n<tbody>\n'
        '<tr><td class="num">1</td></tr>\n'
        '<tr><td class="num">2.5</td></tr>\n'
        '<tr><td class="bool">true</td></tr>\n'
        '<tr><td class="null"></td></tr>\n'
        '<tr><td>x&lt;y &amp; &#39;z&#39;</td></tr>\n</tbody>\n</table>'
    )
    assert text == "value\n---------\n1\n2.5\ntrue\n\nx<y & 'z'"


@pytest.mark.parametrize("query", [
    "/items/* @| table",
    "/items/* @| table('tags', 'name')",
    "/items/* | %(n = ::name; t = (/tags/*::); m = %(a = @(1; 2.5); b = null); d = 2024-05-01T10:00:00Z) @| table",
    '= @(@("x\\"y"; %(k = @())); 1e300; "a, b") @| table',
])
def test_document_table_text_is_what_the_table_stage_writes(query):
    # The rows are taken out of the run, their text is the one the closing
    # stage would have written; only the HTML writes nested values its own way.
    doc = _vesko.loads(STORE, "json")
    assert doc.table(query)[1] == doc.values(query)[0]


def test_document_table_of_nothing():
    rows, text, html = _vesko.loads(STORE, "json").table("/nothing @| table")
    assert rows == [] and text == "value\n-----"
    assert html == '<table class="vesko-table">\n<thead>\n<tr><th>value</th></tr>\n</thead>\n<tbody>\n</tbody>\n</table>'


@pytest.mark.parametrize("query", ["/items/*", "/items/* | count", "/items/* | html"])
def test_document_table_refuses_before_running(query):
    # '| html' would fail the run by name; the missing table stage is told first.
    with pytest.raises(ValueError) as err:
        _vesko.loads(STORE, "json").table(query)
    assert str(err.value) == "the query does not close in @| table"


def test_document_table_reports_parse_errors():
    with pytest.raises(ValueError) as err:
        _vesko.loads(STORE, "json").table("/items/[ @| table")
    assert "parse error" in str(err.value)
