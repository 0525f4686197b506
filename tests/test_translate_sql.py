"""translate(source, "sql"): texts, messages, and answers against sqlite3."""
import pathlib
import re
import sqlite3
import warnings

import pytest

import sql_peer
from translate_support import assert_parses

DATA = pathlib.Path(__file__).parent / "data" / "translate" / "sql"
STAR_NOTE = "SELECT *: the result is the row nodes (their locators print)"


def translate(vesko, source):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return vesko.translate(source, "sql")


# A column is the row's child in any ASCII case, as SQLite reads a JSON
# value (`:::sql`), else its property as written or in any ASCII case (CSV
# fields are properties).
# A row of TEXT columns (CSV) holds the empty text where its field is empty,
# and refuses the run where its header lacks the column.


def blank(pattern, name):
    return (f' ?? (::::affinity = "TEXT" ? (( /..::::columns == (/{pattern}/)) ? "" : '
            f'"${{null:?no such column: {name}}}") : null)')


A = f"( /(/(?i)^a$/):::sql ?? ::a ?? ::(/(?i)^a$/){blank('(?i)^a$', 'a')})"
# Its affinity, which the SQLite file tells and decides SQL's conversions.
A_AFF = "( /(/(?i)^a$/)::::affinity ?? ::::affinity)"
A_TEXT = f'({A} | json) == "\\""*'
# LIKE reads the column as SQL writes it, a real as SQL's text of it (its
# answers are checked against sqlite3 below): {LIKE} stands for that operand.
LIKE_A = "{LIKE}"


def refused(name):
    """The condition that refuses the run naming a table the document lacks."""
    return f'"${{null:?no such table: {name}}}" = ""'


def header_terms(columns):
    """The test of a table's header for the columns a statement names:
    (pattern, name as written) pairs."""
    tests = " && ".join(f'(::::columns == (/{p}/) || "${{null:?no such column: {n}}}" = "")' for p, n in columns)
    return f"(!(::::columns != null) || ({tests}))"


def header(columns):
    return f" && {header_terms(columns)}" if columns else ""


def found(test, columns, other=None):
    """The test that the table is missing, asking the header of the one found
    (in a join of two, once the other table is found too)."""
    if not columns:
        return f"( /{test})"
    wait = f"!( /../{other}) || " if other else ""
    return f"( /{test}[{wait}{header_terms(columns)}])"


def rows(test, name, columns=()):
    """The rows of the table a name test finds (every column named in its
    header), or of the one table a document is when it holds no table of
    that name (and every column named is in its header); else the run is
    refused naming the table."""
    pattern = test[2:-2] if test.startswith("(/") else re.escape(test)
    return (f"( /{test}|/{{0}}[!{found(test, columns)} && ((( !( /*/*) && !( /*<scalar>) && (!(::::table != null) || "
            f"::::table == (/{pattern}/))){header(columns)}) || {refused(name)})])/*")


def joined_rows(test, name, own=(), other=None):
    """A table of a join of two: found by name with the columns the statement
    names of it in its header, or the one table a document is when that is
    its name (a CSV file's stem), else the run is refused."""
    pattern = test[2:-2] if test.startswith("(/") else re.escape(test)
    return (f"( /{test}|/{{0}}[!{found(test, own, other)} && ((( !( /*/*) && !( /*<scalar>) && (::::table != null && "
            f"::::table == (/{pattern}/)))) || {refused(name)})])/*")


A_T = rows("(/(?i)^t$/)", "t", [("(?i)^a$", "a")])
DOT_X = blank(r"(?i)^\.x$", ".x")

# The text itself, where it is what the statement tests: names and literals
# as written, regex escapes of LIKE. (SQL, query text)
TEXT_FORMS = [
    ("SELECT * FROM users", rows("(/^[Uu][Ss][Ee][Rr][Ss]$/)", "users")),
    ("SELECT * FROM emp", rows("(/(?i)^emp$/)", "emp")),
    # quoted names match in any ASCII case too, one name test for every case
    ('"select" * FROM "T"', rows("(/(?i)^t$/)", "T")),
    ("SELECT `a b` AS `c d` FROM `my table`",
     rows("(/(?i)^my table$/)", "my table", [("(?i)^a b$", "a b")]) +
     f" | %(\"c d\" = ( /(/(?i)^a b$/):::sql ?? ::'a b' ?? ::(/(?i)^a b$/){blank('(?i)^a b$', 'a b')}))"),
    ('SELECT "and", ".x", "" FROM "t"',
     rows("(/(?i)^t$/)", "t", [("(?i)^and$", "and"), (r"(?i)^\.x$", ".x"), ("^$", "")]) + f" | %(\"and\" = ( /(/(?i)^and$/):::sql ?? ::'and' ?? ::(/(?i)^and$/){blank('(?i)^and$', 'and')}); "
     f"\".x\" = ( /(/(?i)^\\.x$/):::sql ?? ::'.x' ?? ::(/(?i)^\\.x$/){DOT_X}); "
     f"\"\" = ( /'':::sql ?? ::''{blank('^$', '')}))"),
    ('SELECT é_1, Éa, _1 FROM "t"',
     rows("(/(?i)^t$/)", "t", [("^é_1$", "é_1"), ("^É[Aa]$", "Éa"), ("^_1$", "_1")]) + f' | %("é_1" = ( /é_1:::sql ?? ::é_1{blank("^é_1$", "é_1")}); '
     f'"Éa" = ( /(/^É[Aa]$/):::sql ?? ::Éa ?? ::(/^É[Aa]$/){blank("^É[Aa]$", "Éa")}); '
     f'"_1" = ( /_1:::sql ?? ::_1{blank("^_1$", "_1")}))'),
    ("SELECT a FROM \"t\" LIMIT 9223372036854775807", A_T + f' @| [..9223372036854775807] | %("a" = {A})'),
    # a text literal compares as a text: its text form matched, the kind
    # tested only where a number or a boolean could be written so; a number
    # equal to it only in a column of numeric affinity
    ("SELECT * FROM \"t\" WHERE \"a\" = 'a$b'", A_T + f'[{A} == "a\\$b"]'),
    ("SELECT * FROM \"t\" WHERE \"a\" = 'say \"hi\" `x` \\'", A_T + f'[{A} == "say \\"hi\\" \\`x\\` \\\\"]'),
    ("SELECT * FROM \"t\" WHERE \"a\" = 30", A_T + f'[({A} == "30" && (({A_AFF} = "TEXT") || !({A_TEXT})))]'),
    ("SELECT * FROM \"t\" WHERE \"a\" = 'true'", A_T + f'[({A} == "true" && {A_TEXT})]'),
    ("SELECT * FROM \"t\" WHERE \"a\" = '007'", A_T + f'[(({A} == "007" && {A_TEXT}) || ((({A_AFF} == '
     f'(/^(INTEGER|REAL|NUMERIC)$/)) && {A} = "007") && !({A_TEXT})))]'),
    # a number literal is written as SQL reads it: 007 is 7, past 64 bits a
    # real, which every integer stands below
    ("SELECT * FROM \"t\" WHERE \"a\" > 007",
     A_T + f'[({A_TEXT} ? (({A_AFF} = "TEXT") ? "~${{{A}}}" > "~7" : true) : {A} > 7)]'),
    ("SELECT * FROM \"t\" WHERE \"a\" < 99999999999999999999",
     A_T + f'[({A_TEXT} ? (({A_AFF} = "TEXT") && "~${{{A}}}" < "~1.0e+20") : ({A} != null && (({A} | tesk) *= '
     f'"!float" ? ({A} < 1e+20) : true)))]'),
    # a whole real is the integer, compared exactly
    ("SELECT * FROM \"t\" WHERE \"a\" < 9007199254740993.0",
     A_T + f'[({A_TEXT} ? (({A_AFF} = "TEXT") && "~${{{A}}}" < "~9.00719925474099e+15") : {A} < 9007199254740992)]'),
    # LIKE: regex characters escaped; the engine's caseless mode would fold
    # the Kelvin sign into k
    ("SELECT * FROM \"t\" WHERE \"a\" LIKE '%(a+b)*?%'", A_T + "[" + LIKE_A + " == (/(?i)\\(a\\+b\\)\\*\\?/)]"),
    ("SELECT * FROM \"t\" WHERE \"a\" LIKE '^[x]{2}|$/\\'",
     A_T + "[" + LIKE_A + " == (/(?i)^\\^\\[x\\]\\{2\\}\\|\\$\\/\\\\\\z/)]"),
    ("SELECT * FROM \"t\" WHERE \"a\" LIKE 'k%'", A_T + "[" + LIKE_A + " == (/^[Kk]/)]"),
    ("SELECT * FROM \"t\" WHERE \"a\" LIKE '%'", A_T + "[" + LIKE_A + " == (/^/)]"),
    # IN over a few integers: one match of the text, the kind tested once
    ('SELECT * FROM "t" WHERE "a" IN (1, -30)',
     A_T + f'[({A} == (/^(?:1|-30)\\z/) && (({A_AFF} = "TEXT") || !({A_TEXT})))]'),
    # AND terms: what keeps fewest rows first (IS NULL, then LIKE, then an order)
    ('SELECT * FROM "t" WHERE "a" > 1 AND "a" LIKE \'x%\' AND "a" IS NULL',
     A_T + f'[!({A} != null) && {LIKE_A} == (/(?i)^x/) && ({A_TEXT} ? (({A_AFF} = "TEXT") ? "~${{{A}}}" > "~1" : true) '
     f': {A} > 1)]'),
]


def like_operand(vesko):
    """What LIKE matches its pattern against, as the translation writes it."""
    text = translate(vesko, 'SELECT * FROM "t" WHERE "a" LIKE \'x\'')
    return text[len(A_T) + 1:text.rindex(" == (/")]


@pytest.mark.parametrize("sql,text", TEXT_FORMS)
def test_translation_text(vesko, sql, text):
    text = text.replace("{LIKE}", like_operand(vesko))
    assert translate(vesko, sql) == text
    assert_parses(vesko, text)


def test_join_terms_of_one_table_filter_its_rows(vesko):
    # a qualified column is refused by its qualified name where the header lacks it
    eq = f'[({A} == "1" && (({A_AFF} = "TEXT") || !({A_TEXT})))]'.replace("no such column: a}", "no such column: y.a}")
    y_a_col = ("(?i)^a$", "y.a")
    u_rows = joined_rows("(/(?i)^u$/)", "u", [y_a_col], "(/(?i)^t$/)")
    # a count over per-table terms counts each table's passing rows by key: no pair is made
    count = translate(vesko, 'SELECT COUNT(*) FROM "t" x JOIN "u" y ON x."a" = y."a" WHERE y."a" = 1')
    y_a = A.replace("no such column: a}", "no such column: y.a}")
    assert f"( {u_rows}{eq}[{y_a} != null] @| group(" in count and "| .lb |" not in count
    assert_parses(vesko, count)
    # otherwise the rows are filtered before the pairs; a term of both tables waits for them
    pairs = translate(vesko, 'SELECT x."a" FROM "t" x JOIN "u" y ON x."a" = y."a" WHERE y."a" = 1 AND x."a" < y."b"')
    t_rows = joined_rows("(/(?i)^t$/)", "t", [("(?i)^a$", "x.a")], "(/(?i)^u$/)")
    u_rows = joined_rows("(/(?i)^u$/)", "u", [y_a_col, ("(?i)^b$", "y.b")], "(/(?i)^t$/)")
    assert pairs.startswith(f"{t_rows} || {u_rows}{eq} | @(")
    assert "| .b | [" in pairs
    assert_parses(vesko, pairs)


# A FROM or a JOIN naming no table of the document refuses the run by name,
# as sqlite3 refuses the statement; a table that is there but empty answers
# no row, and a document of one table (a CSV file) is the table read.
MISSING = [
    ("SELECT id FROM nosuch", "nosuch"),
    ("SELECT COUNT(*) FROM NoSuch", "NoSuch"),
    ("SELECT a.id FROM t a JOIN nosuch b ON a.id = b.id", "nosuch"),
    ("SELECT COUNT(*) FROM t a JOIN nosuch b ON a.id = b.id", "nosuch"),
    ("SELECT COUNT(*) FROM gone a JOIN t b ON a.id = b.id", "gone"),
    ("SELECT COUNT(*) FROM gone a JOIN gone b ON a.id = b.id", "gone"),
    ('SELECT id FROM "no such{$x}"', "no such??x?"),
]


@pytest.fixture
def table_documents(vesko, tmp_path):
    path = tmp_path / "t.sqlite"
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE t (id INTEGER)")
    con.execute("CREATE TABLE empty (id INTEGER)")
    con.executemany("INSERT INTO t VALUES (?)", [(1,), (2,)])
    con.commit()
    con.close()
    return {"json": vesko.loads('{"t": [{"id": 1}, {"id": 2}], "empty": []}', "json"), "sqlite": vesko.open(str(path))}


@pytest.mark.parametrize("sql,name", MISSING)
def test_missing_table_is_refused_by_name(vesko, table_documents, sql, name):
    text = translate(vesko, sql)
    for road, doc in table_documents.items():
        with pytest.raises(ValueError, match=re.escape(f"no such table: {name}")):
            doc.values(text)
    # where the table is there, the statement answers as before
    for road, doc in table_documents.items():
        assert doc.values(translate(vesko, "SELECT COUNT(*) FROM T")) == [2], road
        assert doc.values(translate(vesko, "SELECT id FROM empty")) == [], road
        assert doc.values(translate(vesko, "SELECT COUNT(*) FROM t a JOIN t b ON a.id = b.id")) == [2], road


def test_one_table_document_is_the_table_read(vesko, tmp_path):
    path = tmp_path / "people.csv"
    path.write_text("Id,naME\n1,ann\n2,bob\n", encoding="utf-8")
    for doc in (vesko.open(str(path)), vesko.mount([str(path)])):
        assert doc.values(translate(vesko, "SELECT COUNT(*) FROM people a JOIN people b ON a.Id = b.Id")) == [2]
        assert doc.values(translate(vesko, "SELECT name FROM people")) == [{"name": "ann"}, {"name": "bob"}]


# A CSV or TSV file is the table its file's stem names, in any ASCII case;
# a FROM naming another is refused by name. A text read without a file name
# is its one table under any name.
ONE_TABLE = [
    ("SELECT naME FROM nosuch", "nosuch"),
    ("SELECT COUNT(*) FROM peoples", "peoples"),
    ("SELECT a.naME FROM nosuch a JOIN nosuch b ON a.Id = b.Id", "nosuch"),
    ("SELECT COUNT(*) FROM nosuch a JOIN NOSUCH b ON a.Id = b.Id", "nosuch"),
    ("SELECT COUNT(*) FROM people a JOIN nosuch b ON a.Id = b.Id", "nosuch"),
]


@pytest.mark.parametrize("sql,name", ONE_TABLE)
@pytest.mark.parametrize("suffix,sep", [(".csv", ","), (".tsv", "\t")])
def test_one_table_document_goes_by_its_file_name(vesko, tmp_path, sql, name, suffix, sep):
    text = f"Id{sep}naME\n1{sep}ann\n2{sep}bob\n"
    path = tmp_path / f"people{suffix}"
    path.write_text(text, encoding="utf-8")
    for doc in (vesko.open(str(path)), vesko.mount([str(path)])):
        with pytest.raises(ValueError, match=re.escape(f"no such table: {name}")):
            doc.values(translate(vesko, sql))
        assert doc.values(translate(vesko, "SELECT COUNT(*) FROM PeoPle")) == [2]
    # a text with no file name answers the statement as its one table
    loaded = vesko.loads(text, suffix[1:])
    assert loaded.values(translate(vesko, "SELECT COUNT(*) FROM nosuch a JOIN nosuch b ON a.Id = b.Id")) == [2]
    assert loaded.values(translate(vesko, "SELECT naME FROM nosuch")) == [{"naME": "ann"}, {"naME": "bob"}]


# A column the CSV header lacks is refused by name, as sqlite3 refuses the
# statement over the table .import made; an empty field of a column it has
# is the empty text.
MISSING_COLUMN = [
    ("SELECT nope FROM people", "nope"),
    ("SELECT Id FROM people WHERE nope IS NULL", "nope"),
    ("SELECT Id FROM people WHERE nope = ''", "nope"),
    ("SELECT COUNT(nope) FROM people", "nope"),
    ("SELECT COUNT(*) FROM people WHERE nope IS NULL", "nope"),
    ("SELECT nope, COUNT(*) FROM people GROUP BY nope", "nope"),
    ("SELECT Id FROM people ORDER BY nope", "nope"),
    ("SELECT a.nope FROM people a JOIN people b ON a.Id = b.Id", "a.nope"),
    ("SELECT COUNT(*) FROM people a JOIN people b ON a.Id = b.nope", "b.nope"),
    # named only in a term no row reaches
    ("SELECT Id FROM people WHERE naME = 'zz' AND nope = 1", "nope"),
    ("SELECT COUNT(*) FROM people WHERE naME = 'zz' AND nope = 1", "nope"),
]


@pytest.mark.parametrize("sql,name", MISSING_COLUMN)
def test_column_the_header_lacks_is_refused(vesko, tmp_path, sql, name):
    path = tmp_path / "people.csv"
    path.write_text("Id,naME,age\n1,ann,\n2,bob,40\n", encoding="utf-8")
    con = sqlite3.connect(":memory:")
    con.execute('CREATE TABLE people ("Id" TEXT, "naME" TEXT, "age" TEXT)')
    with pytest.raises(sqlite3.OperationalError, match=re.escape(f"no such column: {name}")):
        con.execute(sql)
    for doc in (vesko.open(str(path)), vesko.loads(path.read_text(), "csv"), vesko.mount([str(path)])):
        with pytest.raises(ValueError, match=re.escape(f"no such column: {name}")):
            doc.values(translate(vesko, sql))
        assert doc.values(translate(vesko, "SELECT Id FROM people WHERE AGE = ''")) == [{"Id": "1"}]
        assert doc.values(translate(vesko, "SELECT COUNT(*) FROM people WHERE age IS NULL")) == [0]


# In a mount of CSV files and in a SQLite file each table is found by name,
# and its own header says which columns it has, rows or none: a column of
# the other table of a join is that table's to have.
MOUNTED_MISSING = [
    ("SELECT nope FROM none", "nope"),
    ("SELECT COUNT(*) FROM none WHERE nope = 1", "nope"),
    ("SELECT Id FROM people WHERE naME = 'zz' AND nope = 1", "nope"),
    ("SELECT COUNT(*) FROM people p JOIN none b ON p.Id = b.nope", "b.nope"),
    ("SELECT p.naME FROM people p JOIN none b ON p.Id = b.k WHERE b.nope = 1", "b.nope"),
    ("SELECT b.k FROM none b JOIN people p ON b.k = p.Id WHERE p.nope IS NULL", "p.nope"),
]
# Both tables are found before any column: the missing one is refused.
MOUNTED_MISSING_TABLE = [
    ("SELECT p.nope FROM people p JOIN nosuch b ON p.Id = b.k", "no such table: nosuch"),
    ("SELECT COUNT(*) FROM nosuch b JOIN people p ON b.k = p.nope", "no such table: nosuch"),
]


@pytest.mark.parametrize("sql,message", [(sql, f"no such column: {name}") for sql, name in MOUNTED_MISSING]
                         + MOUNTED_MISSING_TABLE)
def test_column_a_mounted_table_lacks_is_refused(vesko, tmp_path, sql, message):
    (tmp_path / "people.csv").write_text("Id,naME\n1,ann\n2,bob\n", encoding="utf-8")
    (tmp_path / "none.csv").write_text("k,v\n", encoding="utf-8")
    db = tmp_path / "both.db"
    con = sqlite3.connect(db)
    con.execute('CREATE TABLE people ("Id" TEXT, "naME" TEXT)')
    con.execute("INSERT INTO people VALUES ('1', 'ann'), ('2', 'bob')")
    con.execute('CREATE TABLE none ("k" TEXT, "v" TEXT)')
    con.commit()
    with pytest.raises(sqlite3.OperationalError, match=re.escape(message)):
        con.execute(sql)
    con.close()
    mounted = vesko.mount([str(tmp_path / "people.csv"), str(tmp_path / "none.csv")])
    for doc in (mounted, vesko.open(str(db))):
        with pytest.raises(ValueError, match=re.escape(message)):
            doc.values(translate(vesko, sql))
        # the columns each table has still answer
        assert doc.values(translate(vesko, "SELECT COUNT(*) FROM people p JOIN none b ON p.Id = b.k")) == [0]
        assert doc.values(translate(vesko, "SELECT COUNT(*) FROM people WHERE naME = 'bob'")) == [1]
        assert doc.values(translate(vesko, "SELECT v FROM none")) == []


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
    ('SELECT 1 FROM t', UNS + 'cannot translate a value or an expression in the select list: 1'),
    ("SELECT 'x' FROM t", UNS + "cannot translate a value or an expression in the select list: 'x'"),
    ('SELECT a, FROM t', SYN + 'expected a select item'),
    ("SELECT a,", SYN + "expected a select item"),
    ('SELECT a b FROM t', UNS + 'cannot translate an alias without AS: a b'),
    ('SELECT a', UNS + 'cannot translate a SELECT without FROM: SELECT a'),
    ("SELECT * AS x FROM t", SYN + "expected FROM"),
    ('SELECT a AS 5 FROM t', SYN + 'expected an identifier, found 5'),
    ("SELECT a AS FROM t", SYN + 'expected FROM'),
    ('SELECT a FROM', SYN + 'expected an identifier, found the end of the statement'),
    ("SELECT a FROM 't'", SYN + "expected an identifier, found 't'"),
    ('SELECT a. FROM t', SYN + 'expected an identifier, found FROM'),
    ('SELECT a.* FROM t', UNS + 'cannot translate all the columns of one table: a.*'),
    ("SELECT COUNT(x FROM t", SYN + "expected ')' after aggregate"),
    ("SELECT COUNT(*", SYN + "expected ')' after aggregate"),
    ('SELECT COUNT() FROM t', SYN + 'expected an identifier, found )'),
    ("SELECT * FROM a LEFT JOIN b ON a.x = b.y", UNS + "an outer JOIN (Vesko's '<=>' correlation is inner/existential)"),
    ("SELECT * FROM a right JOIN b ON a.x = b.y", UNS + "an outer JOIN (Vesko's '<=>' correlation is inner/existential)"),
    ("SELECT * FROM a x FULL JOIN b ON a.x = b.y", UNS + "an outer JOIN (Vesko's '<=>' correlation is inner/existential)"),
    ("SELECT * FROM a CROSS JOIN b", UNS + "CROSS JOIN"),
    ("SELECT * FROM a INNER b ON a.x = b.y", SYN + "expected JOIN"),
    ("SELECT * FROM a JOIN b WHERE a.x = 1", SYN + "expected ON"),
    ("SELECT * FROM a JOIN b c d", SYN + "expected ON"),
    ('SELECT * FROM a JOIN', SYN + 'expected an identifier, found the end of the statement'),
    ("SELECT * FROM a JOIN b ON a.x < b.y", UNS + "non-equi JOIN"),
    ("SELECT * FROM a JOIN b ON a.x", UNS + "non-equi JOIN"),
    ("SELECT * FROM a JOIN b ON a.x = b.y JOIN c ON c.z = a.x", UNS + "more than one JOIN (chain resolutions with '-->' instead)"),
    ("SELECT * FROM a JOIN b ON a.x = b.y left join c", UNS + "more than one JOIN (chain resolutions with '-->' instead)"),
    ("SELECT * FROM t GROUP a", SYN + "expected BY"),
    ("SELECT * FROM t ORDER a", SYN + "expected BY"),
    ('SELECT * FROM t LIMIT x', UNS + 'cannot translate a LIMIT that is not a count of rows: LIMIT x'),
    ("SELECT * FROM t LIMIT", SYN + "LIMIT takes a number"),
    ('SELECT * FROM t LIMIT -1', UNS + 'cannot translate a LIMIT that is not a count of rows: LIMIT -1'),
    ('SELECT * FROM t LIMIT 1.5', UNS + 'cannot translate a LIMIT that is not a count of rows: LIMIT 1.5'),
    ('SELECT * FROM t LIMIT 1.', UNS + 'cannot translate a LIMIT that is not a count of rows: LIMIT 1.'),
    ('SELECT * FROM t LIMIT 9223372036854775808', UNS + 'cannot translate a LIMIT that is not a count of rows: LIMIT 9223372036854775808'),
    ('SELECT * FROM t; ;', UNS + 'cannot translate more than one statement: ;'),
    ('SELECT * FROM t GROUP BY a, b', UNS + 'cannot translate a GROUP BY of more than one term: GROUP BY a, b'),
    ('SELECT * FROM t ORDER BY a, b', UNS + 'cannot translate an ORDER BY of more than one term: ORDER BY a, b'),
    ('SELECT * FROM t LIMIT 10 OFFSET 5', UNS + 'cannot translate LIMIT with an offset: LIMIT 10 OFFSET 5'),
    ('SELECT * FROM s.t', UNS + 'cannot translate a table in another schema: s.t'),
    ('SELECT * FROM orders outer', UNS + 'cannot translate the SQL after the query: outer'),
    ('SELECT * FROM t ORDER BY a WHERE b = 1', UNS + 'cannot translate the SQL after the query: WHERE b = 1'),
    ('SELECT * FROM t WHERE a = 1)', UNS + 'cannot translate the SQL after the query: )'),
    ('SELECT * FROM t UNION SELECT * FROM u', UNS + 'cannot translate a compound SELECT: UNION SELECT *'),
    ("SELECT * FROM t WHERE a = 'x\ty'z", UNS + 'cannot translate the SQL after the query: z'),
    ('SELECT * FROM t x "a\tb\\"', UNS + 'cannot translate the SQL after the query: "a b\\"'),
    # conditions
    ("SELECT * FROM t WHERE (a = 1", SYN + "expected ')'"),
    ("SELECT * FROM t WHERE (a = 1 OR (b = 2)", SYN + "expected ')'"),
    ('SELECT * FROM t WHERE a LIKE b', UNS + 'cannot translate LIKE with a pattern that is no text literal: a LIKE b'),
    ("SELECT * FROM t WHERE a IN 1", SYN + "IN takes a parenthesized list"),
    ("SELECT * FROM t WHERE a IN (1, 2", SYN + "expected ')' after IN list"),
    ("SELECT * FROM t WHERE a IN (1 2)", SYN + "expected ')' after IN list"),
    ('SELECT * FROM t WHERE a IN ()', UNS + 'cannot translate an empty IN list: a IN ()'),
    ('SELECT * FROM t WHERE a IS 5', UNS + 'cannot translate IS with a value other than NULL: a IS 5'),
    ("SELECT * FROM t WHERE a IS NOT", SYN + "expected NULL"),
    ("SELECT * FROM t WHERE a NOT LIKE 'x'", UNS + "cannot translate NOT LIKE: a NOT LIKE 'x'"),
    ('SELECT * FROM t WHERE a BETWEEN 1 AND 2', UNS + 'cannot translate BETWEEN: a BETWEEN 1 AND 2'),
    ('SELECT * FROM t WHERE a', UNS + 'cannot translate a column or an aggregate alone as a condition: a'),
    ('SELECT * FROM t WHERE COUNT(*)', UNS + 'cannot translate a column or an aggregate alone as a condition: COUNT(*)'),
    ('SELECT * FROM t WHERE a = -b', UNS + 'cannot translate a negated expression: -b'),
    ("SELECT * FROM t WHERE a = -", SYN + "expected a number after '-'"),
    ("SELECT * FROM t WHERE a = 0x10000000000000000", SYN + "hex literal too big: 0x10000000000000000"),
    ('SELECT * FROM t WHERE a == 1', UNS + 'cannot translate the operator ==: a == 1'),
    ('SELECT * FROM t WHERE a =', SYN + 'expected a value, found the end of the statement'),
    ('SELECT * FROM t WHERE a = 1 AND', SYN + 'expected an identifier, found the end of the statement'),
    ('SELECT * FROM t WHERE 5 = a', UNS + 'cannot translate a condition that starts with a value: 5 = a'),
    ('SELECT * FROM t WHERE NOT', SYN + 'expected an identifier, found the end of the statement'),
    # statement checks
    ("SELECT COUNT(*) FROM t HAVING count > 1", UNS + "HAVING without GROUP BY (a whole-table group)"),
    ("SELECT a FROM x JOIN y ON x.k = y.k", UNS + "unqualified column 'a' in a JOIN (qualify it)"),
    ("SELECT x.a FROM x JOIN y ON k = y.k", UNS + "unqualified column 'k' in a JOIN (qualify it)"),
    ("SELECT x.a FROM x JOIN y ON x.k = y.k WHERE b = 1", UNS + "unqualified column 'b' in a JOIN (qualify it)"),
    ("SELECT z.a FROM x JOIN y ON x.k = y.k", SYN + "unknown table qualifier 'z'"),
    ("SELECT x.a FROM x JOIN y ON z.k = y.k", SYN + "unknown table qualifier 'z'"),
    ('SELECT x.a FROM x a JOIN y b ON a.k = b.k ORDER BY x.k, y', UNS + 'cannot translate an ORDER BY of more than one term: ORDER BY x.k, y'),
    ("SELECT \"it's\" FROM t", UNS + 'the identifier "it\'s" (a quote inside a quoted identifier)'),
    ("SELECT \"x'y\" FROM t", UNS + 'the identifier "x\'y" (a quote inside a quoted identifier)'),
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
    ("SELECT a, COUNT(*) FROM t GROUP BY a HAVING a = 1 AND count > 1", UNS + "HAVING translates for a single comparison"),
    ("SELECT a, COUNT(*) FROM t GROUP BY a HAVING a IS NULL", UNS + "HAVING translates for a single comparison"),
    ("SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(id) >= 2", UNS + "HAVING refers to an aggregate not in the select list"),
    ("SELECT a, SUM(x) FROM t GROUP BY a HAVING SUM(*) >= 2", UNS + "HAVING refers to an aggregate not in the select list"),
    ("SELECT a, COUNT(*) FROM t GROUP BY a HAVING b > 1", UNS + "the HAVING column 'b' (name the aggregate or the group key)"),
    ("SELECT a, COUNT(*) AS n FROM t GROUP BY a HAVING count > 1", UNS + "the HAVING column 'count' (name the aggregate or the group key)"),
    ("SELECT a, COUNT(*) FROM t GROUP BY a HAVING count > b", UNS + "HAVING compares against a literal"),
    ("SELECT a, COUNT(*) FROM t", UNS + "mixing aggregates and columns without GROUP BY"),
    ("SELECT COUNT(*), SUM(x) FROM t", UNS + "mixing aggregates and columns without GROUP BY"),
    ("SELECT DISTINCT COUNT(*) FROM t", UNS + "SELECT DISTINCT with an aggregate"),
    ("SELECT DISTINCT * FROM t", UNS + "SELECT DISTINCT *"),
    ("SELECT DISTINCT a, b FROM t", UNS + "SELECT DISTINCT translates for a single column"),
    ("SELECT *, a FROM t", UNS + "mixing * with named columns"),
    ("SELECT a, * FROM t", UNS + "mixing * with named columns"),
    ("SELECT SUM(*) FROM t", UNS + "SUM(*) (SQL aggregates a column: SUM(x))"),
    ("SELECT a, MAX(*) FROM t GROUP BY a", UNS + "MAX(*) (SQL aggregates a column: MAX(x))"),
    ("SELECT a, a FROM t", UNS + "the output column 'a' twice (name one with AS)"),
    ("SELECT a, COUNT(*) AS a FROM t GROUP BY a", UNS + "the output column 'a' twice (name one with AS)"),
    ("SELECT * FROM a JOIN b ON a.x = a.y", UNS + "a JOIN whose ON condition does not compare the two tables"),
    # SQL's answer has no text that keeps it
    ("SELECT * FROM a x JOIN b y ON x.k = y.k",
     UNS + "cannot translate SELECT * with a JOIN keeping its meaning: the result would be the FROM table's rows, without the joined table's columns"),
    ("SELECT DISTINCT a FROM t ORDER BY b",
     UNS + "cannot translate SELECT DISTINCT … ORDER BY another column keeping its meaning: SQL orders each distinct value by any one of its rows"),
    ("SELECT dept, COUNT(*) FROM emp GROUP BY dept ORDER BY count",
     UNS + "cannot translate ORDER BY 'count' after GROUP BY keeping its meaning: SQL orders each group by one of its rows, not by the group key or the aggregate"),
    ("SELECT dept, AVG(age) AS m FROM emp GROUP BY dept ORDER BY e.x",
     UNS + "cannot translate ORDER BY 'x' after GROUP BY keeping its meaning: SQL orders each group by one of its rows, not by the group key or the aggregate"),
]


@pytest.mark.parametrize("sql,message", ERRORS)
def test_translation_error(vesko, sql, message):
    with pytest.raises(ValueError) as info:
        translate(vesko, sql)
    assert str(info.value) == message


PARAMETER = "a parameter ('?', ':name', '@name' or '$name'): it has no value here"


# SQL that sqlite3 accepts and the translation leaves out: each refused by
# the construct it names, with its SQL, never as a syntax error.
OUTSIDE = [
    ("SELECT name, age FROM t ORDER BY age DESC, name", "an ORDER BY of more than one term: ORDER BY age DESC, name"),
    ("SELECT name FROM t WHERE age BETWEEN 18 AND 30", "BETWEEN: age BETWEEN 18 AND 30"),
    ("SELECT age*salary AS v FROM t", "an expression: age*salary AS v"),
    ("SELECT UPPER(name) FROM t", "the function UPPER: UPPER(name)"),
    ("SELECT dept, COUNT(*) FROM t GROUP BY dept ORDER BY COUNT(*) DESC", "ORDER BY an aggregate: COUNT(*) DESC"),
    ("SELECT name n FROM t", "an alias without AS: name n"),
    ("SELECT 1 FROM t", "a value or an expression in the select list: 1"),
    ("SELECT t.* FROM t", "all the columns of one table: t.*"),
    ("SELECT COUNT(DISTINCT dept) FROM t", "an aggregate over DISTINCT or ALL values: COUNT(DISTINCT dept)"),
    ("SELECT SUM(age + 1) FROM t", "an expression inside an aggregate: SUM(age + 1)"),
    ("SELECT name FROM t WHERE name NOT LIKE 'a%'", "NOT LIKE: name NOT LIKE 'a%'"),
    ("SELECT name FROM t WHERE age NOT IN (1, 2)", "NOT IN: age NOT IN (1, 2)"),
    ("SELECT name FROM t WHERE age == 18", "the operator ==: age == 18"),
    ("SELECT name FROM t WHERE age IS 18", "IS with a value other than NULL: age IS 18"),
    ("SELECT name FROM t WHERE age + 1 > 18", "an expression: age + 1 > 18"),
    ("SELECT name FROM t WHERE 18 < age", "a condition that starts with a value: 18 < age"),
    ("SELECT name FROM t WHERE age IN (SELECT age FROM t)", "a subquery: (SELECT age FROM t)"),
    ("SELECT name FROM t WHERE age", "a column or an aggregate alone as a condition: age"),
    ("SELECT name FROM t ORDER BY 1", "ORDER BY a position: 1"),
    ("SELECT dept, COUNT(*) FROM t GROUP BY dept, city", "a GROUP BY of more than one term: GROUP BY dept, city"),
    ("SELECT name FROM t LIMIT 2 OFFSET 1", "LIMIT with an offset: LIMIT 2 OFFSET 1"),
    ("SELECT name FROM t LIMIT -1", "a LIMIT that is not a count of rows: LIMIT -1"),
    ("SELECT name FROM t UNION SELECT city FROM t", "a compound SELECT: UNION SELECT city"),
    ("SELECT a.name FROM t a, t b WHERE a.age = b.age", "a join of tables listed with commas: t a, t b"),
    ("SELECT name FROM main.t", "a table in another schema: main.t"),
    ("SELECT name FROM (SELECT name FROM t)", "a subquery in FROM: (SELECT name FROM t)"),
    ("SELECT a.name FROM t a JOIN t b USING (age)", "JOIN … USING: JOIN t b USING (age)"),
    ("SELECT name FROM t ORDER BY name NULLS LAST", "NULLS FIRST or NULLS LAST: NULLS LAST"),
    ("SELECT name || city FROM t", "an expression: name || city"),
    ("SELECT 1", "a value or an expression in the select list: 1"),
    ("SELECT CASE WHEN age > 1 THEN 'a' ELSE 'b' END AS c FROM t",
     "a CASE expression: CASE WHEN age > 1 THEN 'a' ELSE 'b' END"),
    ("SELECT name FROM t WHERE CASE WHEN age > 1 THEN 1 END = 1", "a CASE expression: CASE WHEN age > 1 THEN 1 END"),
    ("SELECT SUM(CASE WHEN age > 1 THEN 1 ELSE 0 END) FROM t", "a CASE expression: CASE WHEN age > 1 THEN 1 ELSE 0 END"),
    ("SELECT name FROM t WHERE age > +salary", "a unary '+' before an expression: +salary"),
    # a column alone before the next clause, valid statements once read as syntax errors
    ("SELECT name FROM t WHERE age ORDER BY name", "a column or an aggregate alone as a condition: age"),
    ("SELECT name FROM t WHERE NOT age LIMIT 2", "a column or an aggregate alone as a condition: age"),
    ("SELECT dept FROM t WHERE age GROUP BY dept", "a column or an aggregate alone as a condition: age"),
    ("SELECT name FROM t WHERE (age, salary) = (1, 2)", "a row value (a list of values compared at once): (age, salary) = (1, 2)"),
    ("SELECT name FROM t WHERE age = ?", PARAMETER),
    ("SELECT name FROM t WHERE age = :v", PARAMETER),
    ("SELECT name FROM t WHERE age IN (@a, $b)", PARAMETER),
    ("SELECT name FROM t WHERE name = X'41'", "a blob literal (X'…')"),
    ("SELECT name FROM t INDEXED BY t_age WHERE age > 1", "INDEXED BY: INDEXED BY t_age"),
    ("SELECT name FROM t NOT INDEXED", "NOT INDEXED: NOT INDEXED"),
]


@pytest.mark.parametrize("sql,construct", OUTSIDE)
def test_sql_outside_the_subset_is_refused_by_name(vesko, sql, construct):
    con = sqlite3.connect(":memory:")
    con.execute("CREATE TABLE t (name TEXT, age INTEGER, salary REAL, dept TEXT, city TEXT)")
    con.execute("CREATE INDEX t_age ON t (age)")
    # sqlite3 accepts it, its parameters bound
    names = re.findall(r"[:@$](\w+)", sql)
    con.execute(sql, {n: None for n in names} if names else (None,) * sql.count("?"))
    with pytest.raises(ValueError) as info:
        translate(vesko, sql)
    assert str(info.value) == UNS + "cannot translate " + construct


def test_no_message_shows_a_token_dump(vesko):
    for sql, _ in ERRORS:
        try:
            translate(vesko, sql)
        except ValueError as e:
            assert not re.search(r"\b(Some|Word|Sym|Num|Str|Op2)\(|\bNone\b", str(e)), (sql, str(e))


def test_a_number_past_a_real_is_refused(vesko):
    with pytest.raises(ValueError) as info:
        translate(vesko, "SELECT * FROM t WHERE a > 1" + "0" * 400 + ".5")
    message = str(info.value)
    assert message.startswith(UNS + "the number 1000") and message.endswith(" (beyond the range of a real)")


def test_messages_carry_no_raw_control_character(vesko):
    for sql in ("SELECT a FROM t x \"\x1b[31m\"", "SELECT a\x1b FROM t"):
        with pytest.raises(ValueError) as info:
            translate(vesko, sql)
        assert "\x1b" not in str(info.value)


def test_long_statements_translate(vesko):
    # About a megabyte each; the condition grammar nests left, so a chain this
    # long must not recurse per link.
    n = 100_000
    last = f'({A} == "100000" && (({A_AFF} = "TEXT") || !({A_TEXT})))'
    chain = 'SELECT COUNT(*) FROM "t" WHERE ' + " OR ".join(f'"a" = {i}' for i in range(1, n + 1))
    text = translate(vesko, chain)
    assert text.startswith(A_T + "[" + "(" * n + f'{A} == "1"'), text[:300]
    assert text.endswith(last + ")] @| count")
    in_list = 'SELECT COUNT(*) FROM "t" WHERE "a" IN (' + ", ".join(str(i) for i in range(1, n + 1)) + ")"
    assert translate(vesko, in_list).endswith(last + ")] @| count")
    nested = 'SELECT * FROM "t" WHERE ' + "(" * n + '"a" IS NULL' + ")" * n
    assert translate(vesko, nested) == A_T + f"[!({A} != null)]"


def test_only_select_star_warns(vesko):
    # The row nodes stand for SQL's rows; every other note became exact.
    with pytest.warns(UserWarning) as caught:
        assert vesko.translate("SELECT * FROM users WHERE age > 1 ORDER BY age DESC LIMIT 2", "sql")
    assert [str(w.message) for w in caught] == [STAR_NOTE]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for sql in ("SELECT name FROM t WHERE name LIKE 'a%'", "SELECT dept, COUNT(email) FROM t GROUP BY dept",
                    "SELECT a.name, b.name FROM t a JOIN t b ON a.age = b.age", "SELECT COUNT(email) FROM t"):
            vesko.translate(sql, "sql")


# ---- answers against sqlite3 ----
#
# Every statement below is answered by sqlite3 and by its translation over
# the same rows, as JSON and as the SQLite file (tests/sql_peer.py).

CUSTOM = {
    "odd": (
        ['"first name" TEXT', '"and" INTEGER', '".x" TEXT', '"a-b" INTEGER', '"c+d" TEXT', "é_1 INTEGER", '"Éa" TEXT', '"a b" TEXT'],
        [
            ("Ann Lee", 1, "x", 5, "p", 7, "É", "k"),
            ("Bo", 2, None, 6, "q", None, "é", "k"),
            (None, 3, "z", None, None, 9, None, None),
            ("(a+b)*?", 4, "K", 7, "^[x]{2}|$/\\", 1, "e", "\u212aelvin"),
            ("ann\n", 5, "Ann", 8, "a\tb", 2, "E", "kelvin"),
        ],
    ),
}


def read_corpus(path):
    """(notes, statement) pairs of a corpus file: 'count<TAB>SQL' lines."""
    cases = []
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        notes, statement = line.split("\t", 1)
        cases.append((int(notes), statement))
    return cases


@pytest.fixture(scope="module")
def peer(vesko, tmp_path_factory):
    tables = {p.stem: sql_peer.csv_table(p) for p in sorted(DATA.glob("*.csv"))}
    tables.update(CUSTOM)
    return sql_peer.Peer(vesko, tmp_path_factory.mktemp("sql") / "fixture.sqlite", tables)


def assert_answers_as_sqlite(peer, statement, notes=None):
    outcome = sql_peer.Outcome()
    peer.check(statement, outcome)
    assert outcome.cases == 1, "sqlite3 refused the statement"
    assert not outcome.refused, outcome.refused
    assert not outcome.differences, "\n".join(outcome.differences[0])
    if notes is not None:
        assert sum(len(n) for _, n in outcome.warned) == notes


CORPUS = read_corpus(DATA / "corpus.tsv")


@pytest.mark.parametrize("notes,sql", CORPUS, ids=[s for _, s in CORPUS])
def test_corpus_answers_as_sqlite(peer, notes, sql):
    assert_answers_as_sqlite(peer, sql, notes)


# The shapes of the translation, each answered as SQL answers it.
ANSWERS = [
    "select * from users;",
    "SELECT * FROM users;;;",
    "SELECT DISTINCT city FROM users",
    "SELECT MIN(age) FROM t ORDER BY age DESC LIMIT 3",
    "SELECT MAX(t.age) FROM t",
    "SELECT COUNT(*) FROM t LIMIT 0",
    # ORDER BY an output of the grouping orders by that output
    "SELECT dept AS d, SUM(salary) FROM emp GROUP BY dept ORDER BY d",
    "SELECT dept AS d, SUM(salary) AS s FROM emp GROUP BY dept ORDER BY DEPT DESC",
    "SELECT dept, MAX(age) AS oldest FROM t GROUP BY dept ORDER BY oldest LIMIT 2",
    "SELECT COUNT(*), dept FROM t GROUP BY dept",
    "SELECT COUNT(*) FROM t GROUP BY city",
    "SELECT dept, COUNT(id) FROM emp GROUP BY dept HAVING COUNT(ID) >= -2",
    "SELECT dept AS a, dept AS b, MAX(salary) FROM emp GROUP BY dept",
    "SELECT dept AS a, dept, MIN(salary) FROM emp GROUP BY dept HAVING dept = 'ops'",
    "SELECT dept, COUNT(*) AS cnt FROM t WHERE age > 1 GROUP BY dept HAVING CNT < 3",
    "SELECT dept AS k, COUNT(*) FROM t GROUP BY dept HAVING k <> 'eng'",
    # a sum of no values is NULL, which no comparison matches
    "SELECT city, SUM(salary) AS s FROM t GROUP BY city HAVING s <> 80",
    "SELECT city, COUNT(*) AS n FROM t GROUP BY city HAVING n <> 3",
    'SELECT city, COUNT(*) AS "n n" FROM t GROUP BY city',
    'SELECT city, SUM(age) AS "1n" FROM t GROUP BY city',
    'SELECT city AS "k-1", COUNT(*) FROM t GROUP BY city HAVING city = \'Oslo\'',
    'SELECT "a b", COUNT(*) FROM odd GROUP BY "a b" HAVING "a b" = \'k\'',
    # joins: every pair, NULL keys never match, qualifiers in any case
    "SELECT o.id, c.name FROM orders o JOIN customers c ON c.id = o.cust WHERE c.country = 'NO'",
    "SELECT orders.id, customers.name AS n FROM orders INNER JOIN customers ON orders.cust = customers.id",
    "SELECT O.ID FROM ORDERS o JOIN Customers C ON o.CUST = c.ID",
    "SELECT COUNT(*) FROM orders o JOIN customers c ON o.cust = c.id WHERE c.name = o.id OR o.amount > 5",
    "SELECT DISTINCT c.country FROM orders o JOIN customers c ON o.cust = c.id ORDER BY c.country",
    "SELECT a.name, b.name FROM t a JOIN t b ON a.dept = b.dept WHERE a.age < b.age",
    # conditions
    "SELECT * FROM t WHERE name LIKE 'Jo%' OR name LIKE '%A%' OR name LIKE '' OR name LIKE 'x'",
    "SELECT * FROM t WHERE city LIKE '%o' AND NOT city LIKE 'b%'",
    "SELECT * FROM t WHERE age IN (18, 'a', NULL)",
    "SELECT * FROM t WHERE age IN (-1.5, salary)",
    "SELECT * FROM t WHERE age = 18 OR salary = 80 AND NOT age = 18",
    "SELECT * FROM t WHERE (age = 18 OR salary = 80) AND city = 'Bergen'",
    "SELECT * FROM t WHERE NOT (age = 18 AND salary < 90)",
    "SELECT * FROM t WHERE ((age > 40))",
    "SELECT * FROM t WHERE age <> 18 AND salary != 80 AND age <= 30",
    "SELECT * FROM t WHERE age = -5 OR email IS NULL",
    "SELECT * FROM t WHERE NOT (email IS NULL OR NOT city LIKE 'b%')",
    "SELECT * FROM t WHERE NOT age IN (18, 30)",
    "SELECT * FROM t WHERE NOT NOT age > 40",
    "SELECT * FROM t WHERE age = 18.",
    "SELECT name FROM t WHERE salary > age",
    # names: in any case unquoted, as written quoted, the qualifier dropped
    "select count(*) from T where AGE > 40;",
    "SELECT t.name FROM t",
    "SELECT name FROM t o WHERE o.age = 18",
    "SELECT name AS n FROM t ORDER BY n DESC",
    "SELECT name FROM t ORDER BY age ASC LIMIT 0",
    'SELECT "first name", "and", ".x", "a-b", "c+d", é_1, "Éa" FROM odd',
    "SELECT ÉA FROM odd",
    # LIKE: regex characters are text, ASCII letters alone fold, a line
    # feed is a character
    'SELECT "and" FROM odd WHERE "first name" LIKE \'%(A+B)*?%\' OR "c+d" LIKE \'^[x]{2}|$/\\\'',
    'SELECT "and" FROM odd WHERE "a b" LIKE \'k%\' OR "Éa" LIKE \'é\' OR "first name" LIKE \'ann\'',
    'SELECT "and" FROM odd WHERE NOT "a b" LIKE \'%N\'',
    "SELECT `a b` AS `c d` FROM `odd`",
]


@pytest.mark.parametrize("sql", ANSWERS)
def test_answer_as_sqlite(peer, sql):
    assert_answers_as_sqlite(peer, sql)
