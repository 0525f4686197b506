"""A row's cell read by its name or by a regex (`/name::`, `/(/(?i)^name$/)::`,
as the SQL translation reads a column) takes the child step alone, without
the rows of the step driver: over a JSON object's members where they lie, over
a table row's cells by their columns' names; and `(x | json)` writes x's
values without making capsae. A condition that keeps every child (`[true]`)
and a stage that keeps every capsa (`| [true]`) send the same reads the
general way; both must give the same values, in the same order, from the same
nodes."""

import sqlite3

import pytest

import _vesko

# Names in either case, a name twice, a Kelvin sign and a long s (which a
# caseless regex folds into k and s), a final line feed ("$" matches before
# it), members that are no scalars, and rows that are no objects.
JSON_TEXT = (
    '{"rows": [{"Name": "a", "name": "b", "x": {"y": 1}, "key": 7}, {"name": null, "k": [1, 2]},'
    ' {"a": 1, "a": 2.5, "\\u212aey": "kelvin", "\\u017fet": "long s", "set": 3},'
    ' {"a\\n": "lf", "A": "up", "NAME": "q\\"t"}, 5, ["name", "a"], {}]}'
)
XML_TEXT = "<r><row><Name>a</Name><name>b</name><name>c</name><a x='1'/></row><row/><row><A>up</A></row></r>"
CSV_TEXT = "Name,a,KEY\nx,1,7\n,2,\ny,,9\n"

TESTS = ["name", "a", "(/(?i)^name$/)", "(/^[Nn][Aa][Mm][Ee]$/)", "(/(?i)^key$/)", "(/(?i)^set$/)",
         "(/(?i)^a$/)", "(/(?i)^a\\z/)", "(/^na/)", "(/(?i)^nothing$/)"]


def reads(rows, test):
    """(fast, general) pairs of one read of a cell by the name test."""
    keep = test + "[true]"
    return [
        (f"{rows} | ( /{test}::)", f"{rows} | ( /{keep}::)"),
        (f"{rows} | ( /{test}::) | ($_:::@origin)", f"{rows} | ( /{keep}::) | ($_:::@origin)"),
        (f"{rows} | (( /{test}:: | json))", f"{rows} | (( /{test}:: | json | [true]))"),
        (f"{rows} | (( /{test}:: | json)) | ($_:::@origin)", f"{rows} | (( /{test}:: | json | [true])) | ($_:::@origin)"),
        (f"{rows} | ( /{test}::) | ($_ | json)", f"{rows} | ( /{test}::) | ($_ | json | [true])"),
        (f'{rows}[/{test}:: == "b" || /{test}:: = 7]', f'{rows}[/{keep}:: == "b" || /{keep}:: = 7]'),
        (f"{rows}[/{test}:: != null] @| count", f"{rows}[/{keep}:: != null] @| count"),
    ]


def sqlite_doc(tmp_path):
    path = tmp_path / "cells.db"
    con = sqlite3.connect(path)
    con.execute('CREATE TABLE rows(id INTEGER PRIMARY KEY, "Name" TEXT, a REAL, "KEY" INTEGER, b)')
    con.executemany("INSERT INTO rows VALUES (?, ?, ?, ?, ?)",
                    [(1, "a", 1.5, 7, b"\x00"), (2, None, None, None, "x"), (3, "b", 2.0, 9, None)])
    con.commit()
    con.close()
    return _vesko.open(str(path))


@pytest.mark.parametrize("test", TESTS)
def test_cells_read_by_a_name_test_answer_as_the_general_road(tmp_path, test):
    docs = [
        ("/rows/*", _vesko.loads(JSON_TEXT, "json")),
        ("/r/row", _vesko.loads(XML_TEXT, "xml")),
        ("/*", _vesko.loads(CSV_TEXT, "csv")),
        ("/rows/*", sqlite_doc(tmp_path)),
    ]
    for rows, doc in docs:
        for fast, general in reads(rows, test):
            assert doc.values(fast) == doc.values(general), fast


def test_a_caseless_name_reads_every_spelling_of_it():
    doc = _vesko.loads(JSON_TEXT, "json")
    assert doc.values("/rows/*/(/(?i)^name$/)::") == ["a", "b", None, 'q"t']
    # The Kelvin sign is a k, the long s an s, to the caseless engine; a name
    # spelt by letter classes keeps to ASCII.
    assert doc.values("/rows/*/(/(?i)^key$/)::") == [7, "kelvin"]
    assert doc.values("/rows/*/(/(?i)^set$/)::") == ["long s", 3]
    assert doc.values("/rows/*/(/^[Kk][Ee][Yy]$/)::") == [7]
    # "$" takes a name with a final line feed, "\z" does not.
    assert doc.values("/rows/*/(/(?i)^a$/)::") == [1, 2.5, "lf", "up"]
    assert doc.values("/rows/*/(/(?i)^a\\z/)::") == [1, 2.5, "up"]


# `::(/re/)` reads the first property whose name the pattern matches, in the
# source's order: a CSV row's fields (which no child step reaches), an XML
# element's attributes, a JSON object's members; null where none matches.
PROPERTY_MATCHES = [
    ("csv", "Name,a,NAME\nx,1,z\n", "/*::(/(?i)^name$/)", ["x"]),
    ("csv", "firstName,Age\nana,45\n", "/*[::(/(?i)^age$/) = 45]::(/(?i)^FIRSTNAME$/)", ["ana"]),
    ("csv", "a\n1\n", "/*::(/^b/)", [None]),
    ("xml", "<r><e Kind='p' kind='q'/></r>", "/r/e::(/^kind$/)", ["q"]),
    ("json", '[{"Zeta": 1, "zeta": 2}]', "/*::(/(?i)^ZETA$/)", [1]),
]


@pytest.mark.parametrize("kind,text,query,want", PROPERTY_MATCHES)
def test_a_property_read_by_a_name_pattern(tmp_path, kind, text, query, want):
    path = tmp_path / f"doc.{kind}"
    path.write_text(text, encoding="utf-8")
    assert _vesko.open(str(path)).values(query) == want
    # the query's plan writes the read back as it was written
    assert "query=" + query + "\n" in _vesko.open(str(path)).plan(query)
