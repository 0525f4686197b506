"""translate(source, "sql"): texts, messages, and a differential check against sqlite3."""
import csv
import io
import math
import pathlib
import sqlite3

import pytest

from translate_support import assert_parses

DATA = pathlib.Path(__file__).parent / "data" / "translate" / "sql"


def translate(vesko, source):
    return vesko.translate(source, "sql")


# (SQL, query text)
TRANSLATIONS = [
    ("SELECT * FROM users", "/users/*"),
    ("select * from users;", "/users/*"),
    ("SELECT * FROM users;;;", "/users/*"),
    (
        "SELECT name, age AS years FROM users WHERE age >= 18 ORDER BY name DESC LIMIT 10",
        '/users/*[::age >= 18] @| sort_by(::name) @| sort_by(::name != null) @| reverse @| [..10] | %(::name; "years" = ::age)',
    ),
    ("SELECT DISTINCT city FROM users ORDER BY city LIMIT 5", "/users/* @| sort_by(::city) @| sort_by(::city != null) | ::city @| unique @| [..5]"),
    ("SELECT DISTINCT city FROM users", "/users/* | ::city @| unique"),
    ("SELECT COUNT(*) FROM users WHERE active = 1", "/users/*[::active = 1] @| count"),
    ("SELECT COUNT(email) FROM users", "/users/*[::email != null] @| count"),
    ("SELECT AVG(age) AS a FROM users", "/users/* | ::age @| mean"),
    ("SELECT SUM(*) FROM t", "/t/* @| sum"),
    ("SELECT MIN(x) FROM t ORDER BY x DESC LIMIT 3", "/t/* | ::x @| min @| sort_by(::x) @| sort_by(::x != null) @| reverse @| [..3]"),
    ("SELECT MAX(t.x) FROM t", "/t/* | ::x @| max"),
    (
        "SELECT dept, COUNT(*) AS n FROM emp GROUP BY dept HAVING n > 5 ORDER BY n DESC",
        "/emp/* @| group(::dept) | count | .n | [$_ > 5] | %. @| sort_by($.n) @| reverse",
    ),
    # ORDER BY an output of the grouping orders by that output's register;
    # another name stays a property of the row
    (
        "SELECT dept AS d, SUM(salary) FROM emp GROUP BY dept ORDER BY d",
        '/emp/* | ::salary @| group("d", ::dept) | sum | .sum | %. @| sort_by($.d)',
    ),
    (
        "SELECT dept AS d, SUM(salary) AS s FROM emp GROUP BY dept ORDER BY DEPT DESC",
        '/emp/* | ::salary @| group("d", ::dept) | sum | .s | %. @| sort_by($.d) @| reverse',
    ),
    (
        "SELECT dept, MAX(age) AS oldest FROM t GROUP BY dept ORDER BY oldest LIMIT 2",
        "/t/* | ::age @| group(::dept) | max | .oldest | %. @| sort_by($.oldest) @| sort_by($.oldest != null) @| [..2]",
    ),
    # without an alias the aggregate has no output name SQL could order by
    ("SELECT dept, COUNT(*) FROM emp GROUP BY dept ORDER BY count", 
     "/emp/* @| group(::dept) | count | .count | %. @| sort_by(::count) @| sort_by(::count != null)"),
    (
        "SELECT dept AS d, SUM(salary) FROM emp GROUP BY dept HAVING dept <> 'x'",
        '/emp/* | ::salary @| group("d", ::dept) | sum | .sum | [$.d != "x"] | %.',
    ),
    (
        "SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING COUNT(*) >= 2",
        "/emp/* @| group(::dept) | count | .count | [$_ >= 2] | %.",
    ),
    (
        "SELECT dept, COUNT(id) FROM emp GROUP BY dept HAVING COUNT(ID) >= -2",
        "/emp/*[::id != null] @| group(::dept) | count | .count | [$_ >= -2] | %.",
    ),
    (
        "SELECT dept, AVG(age) AS m FROM emp GROUP BY dept HAVING DEPT = 'x' ORDER BY e.x LIMIT 4",
        '/emp/* | ::age @| group(::dept) | mean | .m | [$.dept = "x"] | %. @| sort_by(::x) @| sort_by(::x != null) @| [..4]',
    ),
    (
        "SELECT dept AS a, dept AS b, MAX(x) FROM emp GROUP BY dept",
        '/emp/* | ::x @| group("b", ::dept) | max | .max | %.',
    ),
    (
        "SELECT dept AS a, dept, MIN(x) FROM emp GROUP BY dept HAVING dept = 'q'",
        '/emp/* | ::x @| group(::dept) | min | .min | [$.dept = "q"] | %.',
    ),
    (
        "SELECT dept, COUNT(*) AS cnt FROM emp WHERE age > 1 GROUP BY dept HAVING CNT < 3",
        "/emp/*[::age > 1] @| group(::dept) | count | .cnt | [$_ < 3] | %.",
    ),
    (
        "SELECT o.id, c.name FROM orders o JOIN customers c ON o.cust = c.id WHERE c.country = 'NO'",
        '/orders/* <=> /customers/*[::id = _::cust && ::id != null && ::country = "NO"] | %(::id; "c.name" = $$1::name)',
    ),
    (
        "SELECT o.id, c.name FROM orders o JOIN customers c ON c.id = o.cust WHERE c.country = 'NO'",
        '/orders/* <=> /customers/*[::id = _::cust && ::id != null && ::country = "NO"] | %(::id; "c.name" = $$1::name)',
    ),
    (
        "SELECT orders.id, customers.name AS n FROM orders INNER JOIN customers ON orders.cust = customers.id",
        '/orders/* <=> /customers/*[::id = _::cust && ::id != null] | %(::id; "n" = $$1::name)',
    ),
    (
        "SELECT * FROM a AS x JOIN b AS y ON x.k = y.k WHERE x.v = y.w OR y.n IS NULL",
        "/a/* <=> /b/*[::k = _::k && ::k != null && (_::v = ::w && _::v != null && ::w != null || ::n = null)]",
    ),
    (
        "SELECT COUNT(*) FROM a JOIN b ON a.k = b.k WHERE b.z = a.z",
        "/a/* <=> /b/*[::k = _::k && ::k != null && ::z = _::z && ::z != null && _::z != null] @| count",
    ),
    ("SELECT * FROM t WHERE name LIKE 'Jo%'", "/t/*[::name == (/(?i)^Jo/)]"),
    ("SELECT * FROM t WHERE name LIKE '%a.b%'", "/t/*[::name == (/(?i)a\\.b/)]"),
    ("SELECT * FROM t WHERE name LIKE '%'", "/t/*[::name == (/(?i)/)]"),
    ("SELECT * FROM t WHERE name LIKE '%%'", "/t/*[::name == (/(?i)/)]"),
    ("SELECT * FROM t WHERE name LIKE ''", "/t/*[::name == (/(?i)^$/)]"),
    ("SELECT * FROM t WHERE name LIKE 'x'", "/t/*[::name == (/(?i)^x$/)]"),
    ("SELECT * FROM t WHERE name LIKE '%son'", "/t/*[::name == (/(?i)son$/)]"),
    ("SELECT * FROM t WHERE name LIKE '%(a+b)*?%'", "/t/*[::name == (/(?i)\\(a\\+b\\)\\*\\?/)]"),
    ("SELECT * FROM t WHERE name LIKE '^[x]{2}|$/\\'", "/t/*[::name == (/(?i)^\\^\\[x\\]\\{2\\}\\|\\$\\/\\\\$/)]"),
    ("SELECT * FROM t WHERE x IN (1, 'a', NULL)", '/t/*[(::x = 1 || ::x = "a")]'),
    ("SELECT * FROM t WHERE x IN (-1.5, y)", "/t/*[(::x = -1.5 || ::x = ::y && ::y != null)]"),
    ("SELECT * FROM t WHERE a = 1 OR b = 2 AND NOT c = 3", "/t/*[(::a = 1 || ::b = 2 && ::c != 3 && ::c != null)]"),
    ("SELECT * FROM t WHERE (a = 1 OR b = 2) AND c = 3", "/t/*[(::a = 1 || ::b = 2) && ::c = 3]"),
    ("SELECT * FROM t WHERE a = 1 OR b = 2 OR c = 3", "/t/*[((::a = 1 || ::b = 2) || ::c = 3)]"),
    ("SELECT * FROM t WHERE NOT (a = 1 AND b < 2)", "/t/*[(::a != 1 && ::a != null || ::b != null && !(::b < 2))]"),
    ("SELECT * FROM t WHERE ((a > 1))", "/t/*[::a > 1]"),
    ("SELECT * FROM t WHERE a <> 1 AND b != 2 AND c <= 3", "/t/*[::a != 1 && ::a != null && ::b != 2 && ::b != null && ::c <= 3]"),
    ("SELECT * FROM t WHERE a = -5 AND b IS NULL AND c = nullx",
     "/t/*[::a = -5 && ::b = null && ::c = ::nullx && ::c != null && ::nullx != null]"),
    ("SELECT * FROM t WHERE a IS NOT NULL AND b is null", "/t/*[::a != null && ::b = null]"),
    # SQL's NOT keeps a comparison with a NULL field unknown: it is carried
    # down to the comparisons, each leaving out the rows it cannot compare
    ("SELECT COUNT(*) FROM t WHERE NOT (dept = 'eng' OR city = 'Oslo')",
     '/t/*[::dept != "eng" && ::dept != null && ::city != "Oslo" && ::city != null] @| count'),
    ("SELECT * FROM t WHERE NOT (a IS NULL OR NOT b LIKE 'x%')",
     "/t/*[::a != null && ::b == (/(?i)^x/)]"),
    ("SELECT * FROM t WHERE NOT a IN (1, 2)", "/t/*[::a != null && !(::a = 1 || ::a = 2)]"),
    ("SELECT * FROM t WHERE NOT NOT a > 1", "/t/*[::a > 1]"),
    # unquoted names are read in lower case, quoted ones as written
    ("select count(*) from T where AGE > 40;", "/t/*[::age > 40] @| count"),
    ('SELECT "Name", `AGE` FROM "T" ORDER BY Name', '/T/* @| sort_by(::name) @| sort_by(::name != null) | %(::Name; ::AGE)'),
    ("SELECT X.a FROM X JOIN Y ON X.K = y.k", "/x/* <=> /y/*[::k = _::k && ::k != null] | %(::a)"),
    # a sum of no values is NULL, which no comparison matches
    ("SELECT dept, SUM(x) AS s FROM t GROUP BY dept HAVING s <> 3",
     "/t/* | ::x @| group(::dept) | sum | .s | [$_ != 3 && $_ != null] | %."),
    ("SELECT dept, COUNT(*) AS n FROM t GROUP BY dept HAVING n <> 3",
     "/t/* @| group(::dept) | count | .n | [$_ != 3] | %."),
    ("SELECT * FROM t WHERE a = 1.", "/t/*[::a = 1.]"),
    ("SELECT \"first name\" FROM t", "/t/* | %(::'first name')"),
    ('SELECT "and", "AND", ".x", "" FROM t', "/t/* | %(::'and'; ::AND; ::'.x'; ::'')"),
    ("SELECT `a b` AS `c d` FROM `my table`", "/'my table'/* | %(\"c d\" = ::'a b')"),
    ("SELECT * FROM t WHERE a = 'a$b'", '/t/*[::a = "a\\$b"]'),
    ("SELECT * FROM t WHERE a = 'say \"hi\" `x` \\'", '/t/*[::a = "say \\"hi\\" \\`x\\` \\\\"]'),
    ("SELECT * FROM t WHERE a = 'it''s'", "/t/*[::a = \"it's\"]"),
    ("SELECT t.a FROM t", "/t/* | %(::a)"),
    ("SELECT x.a FROM t", "/t/* | %(::a)"),
    ("SELECT a FROM t ORDER BY x.b", "/t/* @| sort_by(::b) @| sort_by(::b != null) | %(::a)"),
    ("SELECT a FROM t ORDER BY b ASC LIMIT 0", "/t/* @| sort_by(::b) @| sort_by(::b != null) @| [..0] | %(::a)"),
    ("SELECT a FROM t LIMIT 9223372036854775807", "/t/* @| [..9223372036854775807] | %(::a)"),
    ("SELECT a FROM t o WHERE o.a = 1", "/t/*[::a = 1] | %(::a)"),
    ('SELECT "a-b", "c+d", é_1 FROM t', "/t/* | %(::a-b; ::c+d; ::é_1)"),
    ('"select" * FROM t', "/t/*"),
    ("SELECT a FROM t WHERE a = 1 ORDER BY a", "/t/*[::a = 1] @| sort_by(::a) @| sort_by(::a != null) | %(::a)"),
]


@pytest.mark.parametrize("sql,text", TRANSLATIONS)
def test_translation_text(vesko, sql, text):
    assert translate(vesko, sql) == text
    assert_parses(vesko, text)


SYN = "SQL syntax error: "
UNS = "unsupported SQL construct: "
NULL_NEVER = "a comparison with NULL is never true in SQL (IS NULL tests for NULL)"

# (SQL, the whole ValueError text)
ERRORS = [
    # tokens
    ("SELECT * FROM t WHERE a = 'abc", SYN + "unterminated string"),
    ("SELECT \"abc FROM t", SYN + "unterminated quoted identifier"),
    ("SELECT `abc\" FROM t", SYN + "unterminated quoted identifier"),
    ("DELETE FROM t WHERE a = !b", SYN + "unexpected character '!'"),
    ("SELECT a FROM t WHERE a = 1 ?", SYN + "unexpected character '?'"),
    ("SELECT a\x01 FROM t", SYN + "unexpected character '\\u{1}'"),
    ("SELECT a\u200b FROM t", SYN + "unexpected character '\\u{200b}'"),
    # statement shape
    ("", UNS + "only SELECT statements translate"),
    ("  ;; ", UNS + "only SELECT statements translate"),
    ("DELETE FROM t", UNS + "only SELECT statements translate"),
    ("'SELECT' * FROM t", UNS + "only SELECT statements translate"),
    ("SELECT", SYN + "expected a select item"),
    ("SELECT 1 FROM t", SYN + "expected a select item"),
    ("SELECT 'x' FROM t", SYN + "expected a select item"),
    ("SELECT a, FROM t", SYN + "expected FROM"),
    ("SELECT a,", SYN + "expected a select item"),
    ("SELECT a b FROM t", SYN + "expected FROM"),
    ("SELECT a", SYN + "expected FROM"),
    ("SELECT * AS x FROM t", SYN + "expected FROM"),
    ("SELECT a AS 5 FROM t", SYN + 'expected an identifier, found Some(Num("5"))'),
    ("SELECT a AS FROM t", SYN + 'expected FROM'),
    ("SELECT a FROM", SYN + "expected an identifier, found None"),
    ("SELECT a FROM 't'", SYN + 'expected an identifier, found Some(Str("t"))'),
    ("SELECT a. FROM t", SYN + "expected FROM"),
    ("SELECT a.* FROM t", SYN + "expected an identifier, found Some(Sym('*'))"),
    ("SELECT COUNT(x FROM t", SYN + "expected ')' after aggregate"),
    ("SELECT COUNT(*", SYN + "expected ')' after aggregate"),
    ("SELECT COUNT() FROM t", SYN + "expected an identifier, found Some(Sym(')'))"),
    ("SELECT * FROM a LEFT JOIN b ON a.x = b.y", UNS + "an outer JOIN (Vesko's '<=>' correlation is inner/existential)"),
    ("SELECT * FROM a right JOIN b ON a.x = b.y", UNS + "an outer JOIN (Vesko's '<=>' correlation is inner/existential)"),
    ("SELECT * FROM a x FULL JOIN b ON a.x = b.y", UNS + "an outer JOIN (Vesko's '<=>' correlation is inner/existential)"),
    ("SELECT * FROM a CROSS JOIN b", UNS + "CROSS JOIN"),
    ("SELECT * FROM a INNER b ON a.x = b.y", SYN + "expected JOIN"),
    ("SELECT * FROM a JOIN b WHERE a.x = 1", SYN + "expected ON"),
    ("SELECT * FROM a JOIN b c d", SYN + "expected ON"),
    ("SELECT * FROM a JOIN", SYN + "expected an identifier, found None"),
    ("SELECT * FROM a JOIN b ON a.x < b.y", UNS + "non-equi JOIN"),
    ("SELECT * FROM a JOIN b ON a.x", UNS + "non-equi JOIN"),
    ("SELECT * FROM a JOIN b ON a.x = b.y JOIN c ON c.z = a.x", UNS + "more than one JOIN (chain resolutions with '-->' instead)"),
    ("SELECT * FROM a JOIN b ON a.x = b.y left join c", UNS + "more than one JOIN (chain resolutions with '-->' instead)"),
    ("SELECT * FROM t GROUP a", SYN + "expected BY"),
    ("SELECT * FROM t ORDER a", SYN + "expected BY"),
    ("SELECT * FROM t LIMIT x", SYN + "LIMIT takes a number"),
    ("SELECT * FROM t LIMIT", SYN + "LIMIT takes a number"),
    ("SELECT * FROM t LIMIT -1", SYN + "LIMIT takes a number"),
    ("SELECT * FROM t LIMIT 1.5", SYN + "LIMIT takes a number"),
    ("SELECT * FROM t LIMIT 1.", SYN + "LIMIT takes a number"),
    ("SELECT * FROM t LIMIT 9223372036854775808", SYN + "LIMIT takes a number"),
    ("SELECT * FROM t; ;", UNS + "trailing SQL after the query (Sym(';'))"),
    ("SELECT * FROM t GROUP BY a, b", UNS + "trailing SQL after the query (Sym(','))"),
    ("SELECT * FROM t ORDER BY a, b", UNS + "trailing SQL after the query (Sym(','))"),
    ("SELECT * FROM t LIMIT 10 OFFSET 5", UNS + 'trailing SQL after the query (Word("OFFSET"))'),
    ("SELECT * FROM s.t", UNS + "trailing SQL after the query (Sym('.'))"),
    ("SELECT * FROM orders outer", UNS + 'trailing SQL after the query (Word("outer"))'),
    ("SELECT * FROM t ORDER BY a WHERE b = 1", UNS + 'trailing SQL after the query (Word("WHERE"))'),
    ("SELECT * FROM t WHERE a = 1)", UNS + "trailing SQL after the query (Sym(')'))"),
    ("SELECT * FROM t UNION SELECT * FROM u", UNS + 'trailing SQL after the query (Word("UNION"))'),
    ("SELECT * FROM t WHERE a = 'x\ty'z", UNS + 'trailing SQL after the query (Word("z"))'),
    ('SELECT * FROM t x "a\tb\\"', UNS + 'trailing SQL after the query (Word("a\\tb\\\\"))'),
    # conditions
    ("SELECT * FROM t WHERE (a = 1", SYN + "expected ')'"),
    ("SELECT * FROM t WHERE (a = 1 OR (b = 2)", SYN + "expected ')'"),
    ("SELECT * FROM t WHERE a LIKE b", SYN + "LIKE takes a string pattern"),
    ("SELECT * FROM t WHERE a IN 1", SYN + "IN takes a parenthesized list"),
    ("SELECT * FROM t WHERE a IN (1, 2", SYN + "expected ')' after IN list"),
    ("SELECT * FROM t WHERE a IN (1 2)", SYN + "expected ')' after IN list"),
    ("SELECT * FROM t WHERE a IN ()", SYN + "expected a value, found Some(Sym(')'))"),
    ("SELECT * FROM t WHERE a IS 5", SYN + "expected NULL"),
    ("SELECT * FROM t WHERE a IS NOT", SYN + "expected NULL"),
    ("SELECT * FROM t WHERE a NOT LIKE 'x'", SYN + 'expected an operator, found Some(Word("NOT"))'),
    ("SELECT * FROM t WHERE a BETWEEN 1 AND 2", SYN + 'expected an operator, found Some(Word("BETWEEN"))'),
    ("SELECT * FROM t WHERE a", SYN + "expected an operator, found None"),
    ("SELECT * FROM t WHERE COUNT(*)", SYN + "expected an operator, found None"),
    ("SELECT * FROM t WHERE a = -b", SYN + "expected a number after '-'"),
    ("SELECT * FROM t WHERE a = -", SYN + "expected a number after '-'"),
    ("SELECT * FROM t WHERE a == 1", SYN + "expected a value, found Some(Sym('='))"),
    ("SELECT * FROM t WHERE a =", SYN + "expected a value, found None"),
    ("SELECT * FROM t WHERE a = 1 AND", SYN + "expected an identifier, found None"),
    ("SELECT * FROM t WHERE 5 = a", SYN + 'expected an identifier, found Some(Num("5"))'),
    ("SELECT * FROM t WHERE NOT", SYN + "expected an identifier, found None"),
    # statement checks
    ("SELECT COUNT(*) FROM t HAVING count > 1", UNS + "HAVING without GROUP BY (a whole-table group)"),
    ("SELECT a FROM x JOIN y ON x.k = y.k", UNS + "unqualified column 'a' in a JOIN (qualify it)"),
    ("SELECT x.a FROM x JOIN y ON k = y.k", UNS + "unqualified column 'k' in a JOIN (qualify it)"),
    ("SELECT x.a FROM x JOIN y ON x.k = y.k WHERE b = 1", UNS + "unqualified column 'b' in a JOIN (qualify it)"),
    ("SELECT z.a FROM x JOIN y ON x.k = y.k", SYN + "unknown table qualifier 'z'"),
    ("SELECT x.a FROM x JOIN y ON z.k = y.k", SYN + "unknown table qualifier 'z'"),
    ("SELECT x.a FROM x a JOIN y b ON a.k = b.k ORDER BY x.k, y", UNS + "trailing SQL after the query (Sym(','))"),
    ("SELECT \"it's\" FROM t", UNS + 'the identifier "it\'s" (a quote inside a quoted identifier)'),
    ("SELECT a FROM \"x'y\"", UNS + 'the identifier "x\'y" (a quote inside a quoted identifier)'),
    ("SELECT COUNT(*) FROM t WHERE COUNT(*) > 1", UNS + "an aggregate in WHERE (SQL puts it in HAVING)"),
    # a translation that would change the answer is refused
    ("SELECT * FROM t WHERE a = -5 AND b = NULL", UNS + "cannot translate 'b = NULL' keeping its meaning: " + NULL_NEVER),
    ("SELECT COUNT(*) FROM users WHERE city = NULL", UNS + "cannot translate 'city = NULL' keeping its meaning: " + NULL_NEVER),
    ("SELECT * FROM t WHERE NOT a <> NULL", UNS + "cannot translate 'a != NULL' keeping its meaning: " + NULL_NEVER),
    ("SELECT * FROM t WHERE a IN (NULL)", UNS + "cannot translate 'a IN (NULL)' keeping its meaning: " + NULL_NEVER),
    ("SELECT * FROM t WHERE NOT a IN (1, NULL)",
     UNS + "cannot translate NOT over 'a IN (…)' keeping its meaning: a NULL in the list makes NOT IN never true in SQL"),
    ("SELECT dept, AVG(age) AS m FROM emp GROUP BY dept HAVING DEPT = NULL",
     UNS + "cannot translate a HAVING comparison with NULL keeping its meaning: " + NULL_NEVER),
    ("SELECT a, COUNT(*) FROM t GROUP BY a HAVING count > NULL",
     UNS + "cannot translate a HAVING comparison with NULL keeping its meaning: " + NULL_NEVER),
    ("SELECT * FROM t WHERE name LIKE 'a_b'", UNS + "LIKE pattern 'a_b' (only simple %x%, x%, %x forms translate)"),
    ("SELECT * FROM t WHERE name LIKE '%a%b%'", UNS + "LIKE pattern '%a%b%' (only simple %x%, x%, %x forms translate)"),
    ("SELECT DISTINCT a, COUNT(*) FROM t GROUP BY a", UNS + "SELECT DISTINCT with GROUP BY"),
    ("SELECT a FROM t GROUP BY a", UNS + "GROUP BY translates with exactly one aggregate in the select list"),
    ("SELECT a, COUNT(*), SUM(b) FROM t GROUP BY a", UNS + "GROUP BY translates with exactly one aggregate in the select list"),
    ("SELECT *, COUNT(*) FROM t GROUP BY a", UNS + "SELECT * with GROUP BY"),
    ("SELECT a, b, COUNT(*) FROM t GROUP BY a", UNS + "the non-aggregate column 'b' is not the GROUP BY key"),
    ("SELECT a, COUNT(*) AS \"n n\" FROM t GROUP BY a", UNS + 'the aggregate alias "n n" (not a plain register name)'),
    ("SELECT a, COUNT(*) AS \"1n\" FROM t GROUP BY a", UNS + 'the aggregate alias "1n" (not a plain register name)'),
    ("SELECT a, COUNT(*) FROM t GROUP BY a HAVING a = 1 AND count > 1", UNS + "HAVING translates for a single comparison"),
    ("SELECT a, COUNT(*) FROM t GROUP BY a HAVING a IS NULL", UNS + "HAVING translates for a single comparison"),
    ("SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(id) >= 2", UNS + "HAVING refers to an aggregate not in the select list"),
    ("SELECT a, SUM(x) FROM t GROUP BY a HAVING SUM(*) >= 2", UNS + "HAVING refers to an aggregate not in the select list"),
    ("SELECT a, COUNT(*) FROM t GROUP BY a HAVING b > 1", UNS + "the HAVING column 'b' (name the aggregate or the group key)"),
    ("SELECT a, COUNT(*) AS n FROM t GROUP BY a HAVING count > 1", UNS + "the HAVING column 'count' (name the aggregate or the group key)"),
    ("SELECT \"a b\", COUNT(*) FROM t GROUP BY \"a b\" HAVING \"a b\" = 1", UNS + 'the group key "a b" in HAVING (not a plain register name)'),
    ("SELECT a AS \"k-1\", COUNT(*) FROM t GROUP BY a HAVING a = 1", UNS + 'the group key "k-1" in HAVING (not a plain register name)'),
    ("SELECT a, COUNT(*) FROM t GROUP BY a HAVING count > b", UNS + "HAVING compares against a literal"),
    ("SELECT a, COUNT(*) FROM t", UNS + "mixing aggregates and columns without GROUP BY"),
    ("SELECT COUNT(*), SUM(x) FROM t", UNS + "mixing aggregates and columns without GROUP BY"),
    ("SELECT DISTINCT COUNT(*) FROM t", UNS + "SELECT DISTINCT with an aggregate"),
    ("SELECT DISTINCT * FROM t", UNS + "SELECT DISTINCT *"),
    ("SELECT DISTINCT a, b FROM t", UNS + "SELECT DISTINCT translates for a single column"),
    ("SELECT *, a FROM t", UNS + "mixing * with named columns"),
    ("SELECT a, * FROM t", UNS + "mixing * with named columns"),
]


@pytest.mark.parametrize("sql,message", ERRORS)
def test_translation_error(vesko, sql, message):
    with pytest.raises(ValueError) as info:
        translate(vesko, sql)
    assert str(info.value) == message


def test_messages_carry_no_raw_control_character(vesko):
    for sql in ("SELECT a FROM t x \"\x1b[31m\"", "SELECT a\x1b FROM t"):
        with pytest.raises(ValueError) as info:
            translate(vesko, sql)
        assert "\x1b" not in str(info.value)


def test_long_statements_translate(vesko):
    # About a megabyte each; the condition grammar nests left, so a chain this
    # long must not recurse per link.
    n = 100_000
    chain = "SELECT COUNT(*) FROM t WHERE " + " OR ".join(f"a = {i}" for i in range(n))
    text = translate(vesko, chain)
    assert text.startswith("/t/*[" + "(" * (n - 1) + "::a = 0 || ::a = 1)")
    assert text.endswith(" || ::a = 99999)] @| count")
    in_list = "SELECT COUNT(*) FROM t WHERE a IN (" + ", ".join(str(i) for i in range(n)) + ")"
    assert translate(vesko, in_list).endswith(" || ::a = 99999)] @| count")
    nested = "SELECT * FROM t WHERE " + "(" * n + "a = 1" + ")" * n
    assert translate(vesko, nested) == "/t/*[::a = 1]"


# ---- differential check against sqlite3 ----
#
# A translation is compared with a peer only when it carries no note (the
# translator says nothing about a meaning difference) and the engine can
# evaluate it. The CSV document's root is the table itself, so the
# translation's "/<table>/*" step over the table's rows becomes "/*" there.


def read_corpus(path):
    """(notes, statement) pairs of a corpus file: 'count<TAB>SQL' lines."""
    cases = []
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        notes, statement = line.split("\t", 1)
        cases.append((int(notes), statement))
    return cases


def csv_rows(text):
    """Header and rows, typed as a CSV import into SQL would type them:
    empty fields are NULL, numeric texts numbers."""

    def typed(field):
        if field == "":
            return None
        for kind in (int, float):
            try:
                return kind(field)
            except ValueError:
                pass
        return field

    reader = csv.reader(io.StringIO(text))
    header = next(reader)
    return header, [[typed(f) for f in row] for row in reader]


def sqlite_lines(sql, tables):
    """The peer's answer as result lines (one per row, values joined by a
    blank) over every table of `tables` (name -> CSV text)."""
    con = sqlite3.connect(":memory:")
    try:
        for table, csv_text in tables.items():
            header, rows = csv_rows(csv_text)
            columns = ", ".join(f'"{h}"' for h in header)
            con.execute(f'CREATE TABLE "{table}" ({columns})')
            con.executemany(f'INSERT INTO "{table}" VALUES ({", ".join("?" * len(header))})', rows)
        return [" ".join(render_peer_value(v) for v in row) for row in con.execute(sql)]
    finally:
        con.close()


def render_peer_value(value):
    if isinstance(value, float) and value.is_integer() and math.isfinite(value):
        return str(int(value))
    return "null" if value is None else str(value)


def engine_lines(vesko, query, tables):
    """The translated query over the CSV document of its FROM table, or None
    with the reason when the engine does not evaluate it yet."""
    table = query[1:].split("/", 1)[0]
    prefix = f"/{table}/*"
    assert query.startswith(prefix) and table in tables, query
    try:
        return vesko.run("/*" + query[len(prefix):], tables[table], "csv"), None
    except ValueError as e:
        if str(e).startswith("not yet supported"):
            return None, str(e)
        raise


def engine_values(vesko, query, tables):
    """The translated query's values over its FROM table, written as the
    peer's are (a missing property is NULL)."""
    table = query[1:].split("/", 1)[0]
    doc = vesko.loads(tables[table], "csv")
    values = doc.values("/*" + query[len(f"/{table}/*"):])
    return [" ".join(render_peer_value(f) for f in v.values()) if isinstance(v, dict) else render_peer_value(v)
            for v in values]


CORPUS = read_corpus(DATA / "corpus.tsv")
TABLES = {p.stem: p.read_text(encoding="utf-8") for p in sorted(DATA.glob("*.csv"))}

# Grouped statements carry the GROUP BY note (SQL keeps a NULL-key group);
# over keys that are never NULL the meanings agree, and the order of the
# groups is the one ORDER BY asks. Each engine line is one record, its values
# in select-list order.
GROUPED = [
    "SELECT dept, COUNT(*) AS n FROM emp GROUP BY dept ORDER BY n DESC",
    "SELECT dept, COUNT(*) AS n FROM emp GROUP BY dept ORDER BY n",
    "SELECT dept, COUNT(*) AS n FROM emp GROUP BY dept HAVING n > 1 ORDER BY n DESC",
    "SELECT dept, SUM(salary) AS total FROM t GROUP BY dept ORDER BY total DESC",
    "SELECT dept, MAX(age) AS oldest FROM t GROUP BY dept ORDER BY oldest",
    "SELECT dept, MAX(age) AS oldest FROM t GROUP BY dept ORDER BY oldest DESC LIMIT 2",
    "SELECT dept AS d, SUM(salary) AS s FROM emp GROUP BY dept ORDER BY d DESC",
    "SELECT dept, MIN(salary) AS low FROM emp GROUP BY dept ORDER BY dept DESC",
]


@pytest.mark.parametrize("sql", GROUPED)
def test_grouped_order_against_sqlite(vesko, sql):
    import json

    text = translate(vesko, sql)
    assert "sort_by($." in text, text
    got, reason = engine_lines(vesko, text, TABLES)
    assert got is not None, reason
    rows = [" ".join(render_peer_value(v) for v in json.loads(line).values()) for line in got]
    assert rows == sqlite_lines(sql, TABLES), text


@pytest.mark.parametrize("notes,sql", CORPUS, ids=[s for _, s in CORPUS])
def test_corpus_against_sqlite(vesko, notes, sql):
    text = translate(vesko, sql)
    assert_parses(vesko, text)
    # The notes of these differ from SQL by design: row nodes in place of
    # rows, a join bound to its first witness, groups without a NULL key.
    # Records, the COUNT(column) filter and LIKE keep SQL's answer.
    staged = " | " in text or " @| " in text
    if notes and ("<=>" in text or not staged or "group(" in text):
        pytest.skip("the translation carries notes: its meaning differs from SQL's by design")
    got, reason = engine_lines(vesko, text, TABLES)
    if got is None:
        pytest.skip(f"engine: {reason}")
    assert engine_values(vesko, text, TABLES) == sqlite_lines(sql, TABLES), text
