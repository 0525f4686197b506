"""A query that only counts (`Q @| count`) gives the number of results of Q,
whichever road answers it: the source counting, a walk over node ids, or
rows counted by the count stage."""

import pytest

import _vesko
from counting_doc import JSON


XML = (
    '<lib><sec n="1"><item id="a"/><note/><item id="b"/>'
    '<sec n="2"><item id="c"/><sec n="3"><item id="e"/><note/></sec></sec></sec>'
    '<item id="d"/></lib>'
)

CSV = "name,age\nann,30\nbob,50\ncid,50\n"

# Queries over the JSON document: child and descendant steps, names, globs,
# regular expressions, traits, the leaf anchor, conditions (some never
# holding), projections, and nodes met from two context nodes.
JSON_QUERIES = [
    "/items",
    "/items/*",
    "/items/*/price",
    "/items/*/*",
    "//price",
    "//box",
    "//box//price",
    "//box/box",
    "//box//box",
    "/box//box//box",
    "//items//price",
    "//items/*//name",
    "//*",
    "//*//*",
    "/items//*",
    "/items/*/n*",
    "//(/^pr/)",
    "/items/*/(/e$/)",
    "//*<number>",
    "//*<object || array>",
    "/items/*/*<string && !number>",
    "//*<null>",
    "//*$",
    "/items/*/*$",
    "//box$",
    "//price[. > 3]",
    "//price[. > 1000]",
    "//*[::name = 'pen']",
    "//*[::name = 'pen'][::id = 4]",
    "//*[::name = 'pen' && ::id = 1]",
    "//*[::name = 'nobody']",
    "/items/*[::price]",
    "/items/*[/box::price = 30]",
    "//*[/price]",
    "//*[/box/box]//price",
    "/items/*[::id = 3]",
    "/items/*[$- = '[child]']",
    "//price[$- = '[child]']",
    "//box[(::price @| count) = 0]",
    "/items/*[(//price @| count) > 3]",
    "/items/*::name",
    "//price::",
    "//*::name",
    "//box//price::",
    "/items/*/price::",
    "/nothing",
    "/nothing//*",
    "/price/*",
    "//nothing/price",
    "/items/*/nothing//*",
    # forms the walk leaves to the rows
    "//price[1]",
    "/items/*[2]/name",
    "//?price",
    "//!box",
    "*//price",
    "/items/* . /name",
    "/items || //price",
    "/items/*/price\\",
]

XML_QUERIES = [
    "//item",
    "//sec//item",
    "//sec/item",
    "//sec//sec//item",
    "//sec//*",
    "//sec//note",
    "/lib/sec//item[::id = 'c']",
    "//sec[::n > 1]//item",
    "//sec//item[::id = 'zz']",
    "//*$",
    "//sec//*$",
    "//item::id",
    "//sec//item::id",
    "//*<element>",
]

CSV_QUERIES = [
    "/*",
    "/*/age",
    "/*[::age = 50]",
    "/*[::age > 40]/name",
    "//age",
    "//*[. = 50]",
    "/*::name",
]


# One condition `::p = "text"` on the last step, which the source may apply
# while it counts: property values of every kind against texts, texts that
# read as numbers, missing properties, and forms that keep the condition in
# the engine (two conditions, a number on the right, a position).
FILTER_JSON = """{
  "rows": [
    {"k": "a", "n": 1, "t": "1.0", "b": true, "z": null, "l": ["a", "1"], "s": "01"},
    {"k": "b", "n": 1.0, "t": "1", "b": false, "z": "", "l": [], "s": "x"},
    {"k": "a", "n": "1", "t": "1e0", "b": "true", "z": "null", "s": " 1"},
    {"k": "A", "n": 2.5, "t": "nan", "l": "a", "s": "1,000"},
    {"k": "", "n": 9007199254740993, "t": "inf", "s": "1000"},
    {"n": {"k": "a"}, "row": [{"k": "a", "n": "1.0"}]}
  ],
  "k": "a"
}"""

FILTER_XML = (
    '<t k="a"><row k="a" n="1"/><row k="b" n="1.0"/><row k="a" n="01"><row k="a" n="x"/></row>'
    '<row n=""/><other k="a" n="1e0"/><row k="A" n=" 1 "/></t>'
)

FILTER_CSV = "k,n,s\na,1,x\nb,1.0,\na,01,1e3\nA,,1000\n,x,nan\na,+1,inf\n"

FILTERS = [
    "[::k = 'a']",
    "[::k = 'A']",
    "[::k = '']",
    "[::k = 'nobody']",
    "[::n = '1']",
    "[::n = '1.0']",
    "[::n = '01']",
    "[::n = '+1']",
    "[::n = '2.50']",
    "[::n = 'x']",
    "[::n = '']",
    "[::n = '9007199254740992']",
    "[::t = '1']",
    "[::t = 'nan']",
    "[::t = 'inf']",
    "[::b = 'true']",
    "[::b = 'false']",
    "[::z = 'null']",
    "[::z = '']",
    "[::l = 'a']",
    "[::l = '1.0']",
    "[::s = '1']",
    "[::s = '1000']",
    "[::s = '1e3']",
    "[::s = 'nan']",
    "[::s = 'x']",
    "[::missing = '']",
    "[::missing = 'a']",
    # the engine keeps these
    "[::k = 'a'][::n = '1']",
    "[::n = '1'][::k = 'a']",
    "[::k = 'a' && ::n = '1']",
    "[::n = 1]",
    "[::k = 'a'][1]",
    "[::k != 'a']",
]

FILTER_PATHS = {
    "json": ["/rows/*", "//*", "/rows//*", "//row", "/rows/*/row/*"],
    "xml": ["/t/row", "/t/*", "//row", "/t//row", "//*"],
    "csv": ["/*", "/row", "//row", "//*", "/other"],
}


def filter_cases():
    docs = {"json": FILTER_JSON, "xml": FILTER_XML, "csv": FILTER_CSV}
    return [
        pytest.param(path + f, docs[form], form, id=f"{form}:{path}{f}")
        for form, paths in FILTER_PATHS.items()
        for path in paths
        for f in FILTERS
    ]


@pytest.mark.parametrize("query,doc,form", filter_cases())
def test_a_counted_condition_counts_what_the_rows_give(query, doc, form):
    results = _vesko.run(query, doc, form)
    assert count(query, doc, form) == len(results)
    assert _vesko.run(query + " @| [1..] @| count", doc, form) == [str(len(results))]


def test_a_counted_condition_reads_numbers_in_texts():
    # Not every case above may hold a match: these must.
    assert count("/*[::n = '1']", FILTER_CSV, "csv") == 4
    assert count("/*[::s = '1000']", FILTER_CSV, "csv") == 2
    assert count("/*[::k = 'a']", FILTER_CSV, "csv") == 3
    assert count("/rows/*[::n = '1']", FILTER_JSON, "json") == 3


def count(query, doc, form):
    return int(_vesko.run(query + " @| count", doc, form)[0])


def cases(queries, doc, form):
    return [pytest.param(q, doc, form, id=f"{form}:{q}") for q in queries]


@pytest.mark.parametrize(
    "query,doc,form", cases(JSON_QUERIES, JSON, "json") + cases(XML_QUERIES, XML, "xml") + cases(CSV_QUERIES, CSV, "csv")
)
def test_count_is_the_number_of_results(query, doc, form):
    results = _vesko.run(query, doc, form)
    assert count(query, doc, form) == len(results)
    # A stage that keeps every row sends the count down the row road.
    assert _vesko.run(query + " @| [1..] @| count", doc, form) == [str(len(results))]


def test_count_from_the_served_node_of_a_nested_query():
    # A query inside a condition counts from the node under test.
    lines = _vesko.run("/items/*[(/*/price @| count) > 0]::name", JSON, "json")
    assert lines == ["ink"]
    assert _vesko.run("/items/*[(/*/price @| count) > 0] @| count", JSON, "json") == [str(len(lines))]


def test_count_fails_as_the_rows_fail():
    # A condition that stops at the match limit refuses the run on every road.
    doc = '{"a": [{"s": "x"}, {"s": "%sb"}]}' % ("a" * 40)
    query = "/a/*[::s == (/(a+)+$/)]"
    for q in (query, query + " @| count", query + " @| [1..] @| count"):
        with pytest.raises(ValueError, match="match limit"):
            _vesko.run(q, doc, "json")
    assert _vesko.run("/a/*[::s == (/x/)] @| count", doc, "json") == ["1"]


# One order of a property against a number literal, which the CSV source may
# apply while it counts: fields that read as numbers in several spellings,
# that do not, and that read as non-finite numbers, against integer and
# float literals on both sides of each field.
ORDER_FIELDS = [
    "", "1,5", " 7", "7 ", "1e3", "1E3", "nan", "NaN", "inf", "-inf", "-0", "0", "+5", "5000", "5000.0",
    "4999.999", "5000.5", "0x10", "1_000", "x", "99999999999999999999", "-99999999999999999999",
    "9223372036854775807", "9223372036854775808", "-9223372036854775809", "9007199254740993", ".5", "5.",
]
ORDER_LITERALS = ["0", "7", "1000", "5000", "0.5", "5000.0", "1.5e3", "9223372036854775807", "9007199254740992",
                  "1e30"]


def order_csv():
    quoted = ['"%s"' % f if "," in f else f for f in ORDER_FIELDS]
    return "k,p\n" + "".join("r%d,%s\n" % (i, f) for i, f in enumerate(quoted))


@pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
@pytest.mark.parametrize("literal", ORDER_LITERALS)
def test_a_counted_number_order_counts_what_the_rows_give(op, literal):
    doc = order_csv()
    query = "/*[::p %s %s]" % (op, literal)
    results = _vesko.run(query, doc, "csv")
    assert count(query, doc, "csv") == len(results)
    assert _vesko.run(query + " @| [1..] @| count", doc, "csv") == [str(len(results))]


def test_a_counted_number_order_reads_numbers_in_texts():
    # Not every case above may hold a match: these must.
    doc = order_csv()
    assert count("/*[::p > 4999]", doc, "csv") >= 5
    assert count("/*[::p <= 0]", doc, "csv") >= 3
