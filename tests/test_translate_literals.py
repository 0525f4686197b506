"""String literals of SQL, XPath and jq are plain text after translation.

A double-quoted query text opens holes at "${" and "(," and reads backslash
escapes; a literal of the source language has none of that. Each text below
is matched by the translated query exactly where the language's own engine
(SQLite, lxml, jq) matches it, and never runs as an expression.
"""

import json
import shutil
import sqlite3
import subprocess
from xml.sax.saxutils import quoteattr

import pytest

TEXTS = [
    "${::s}",
    "${sh('id')}",
    "${1+1}",
    "a(,b",
    "(,",
    "\\${x}",
    "back\\slash",
    "end\\",
    "\\",
    'say "hi"',
    "it's",
    "`tick`",
    "$",
    "${",
    "plain",
]
ROWS = [{"s": t, "n": i} for i, t in enumerate(TEXTS)]


def sql_literal(text):
    return "'" + text.replace("'", "''") + "'"


def xpath_literal(text):
    return "'" + text + "'" if '"' in text else '"' + text + '"'


@pytest.mark.parametrize("text", TEXTS)
def test_sql_literal_against_sqlite(vesko, text):
    statement = "SELECT n FROM t WHERE s = " + sql_literal(text)
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (s TEXT, n INTEGER)")
    db.executemany("INSERT INTO t VALUES (?, ?)", [(r["s"], r["n"]) for r in ROWS])
    want = [str(n) for (n,) in db.execute(statement)]
    query = vesko.translate(statement, "sql")
    got = [str(json.loads(line)["n"]) for line in vesko.run(query, json.dumps({"t": ROWS}), "json")]
    assert got == want == [str(TEXTS.index(text))], query


@pytest.mark.parametrize("text", TEXTS)
def test_xpath_literal_against_lxml(vesko, text):
    etree = pytest.importorskip("lxml.etree")
    document = "<r>" + "".join(f"<a s={quoteattr(t)}/>" for t in TEXTS) + "</r>"
    source = "//a[@s = " + xpath_literal(text) + "]"
    root = etree.fromstring(document.encode())
    want = [root.getroottree().getpath(e) for e in root.xpath(source)]
    query = vesko.translate(source, "xpath")
    assert vesko.run(query, document, "xml") == want == [f"/r/a[{TEXTS.index(text) + 1}]"], query


@pytest.mark.skipif(shutil.which("jq") is None, reason="the jq program is not installed")
@pytest.mark.parametrize("text", TEXTS)
def test_jq_literal_against_jq(vesko, text):
    source = ".[] | select(.s == " + json.dumps(text) + ") | .n"
    document = json.dumps(ROWS)
    peer = subprocess.run(["jq", "-c", source], input=document, capture_output=True, text=True, check=True)
    want = peer.stdout.split()
    query = vesko.translate(source, "jq")
    assert vesko.run(query, document, "json") == want == [str(TEXTS.index(text))], query
