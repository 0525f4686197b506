"""SELECTs answered by sqlite3 and, translated, by the engine over the same
rows, as JSON and as the SQLite file: chosen statements, then generated ones."""
import random
import sqlite3

import pytest

import sql_peer

# Declared types as a schema gives them; names in mixed case, NULLs,
# duplicate keys, texts that look like numbers.
EMP = (
    ["id INTEGER", "Name TEXT", "Age INTEGER", "dept TEXT", "code TEXT", "salary REAL"],
    [
        (1, "ann", 30, "eng", "007", 100.0),
        (2, "Bob", 17, "ops", "7", 80.5),
        (3, "cid", 45, "eng", "10", None),
        (4, "dee", None, "hr", "10.0", 90.0),
        (5, None, 22, None, "x1", 75.0),
        (6, "ann", 61, "ops", None, 200.0),
        (7, "Éve", 18, "eng", " 10", 80.5),
        (8, "fay", 30, "ENG", "1e1", None),
        (9, "gus", None, "ops", "-5", 120.0),
        (10, "hal", 18, "sales", "", 0.0),
    ],
)
DEPT = (
    ["dcode TEXT", "dname TEXT", "Budget INTEGER", "boss INTEGER"],
    [
        ("eng", "Engineering", 1000, 1),
        ("eng", "Eng two", 500, 3),
        ("ops", "Operations", None, 2),
        ("hr", "Human", 300, None),
        (None, "Nowhere", 10, 9),
        ("ENG", "Upper", 20, 8),
    ],
)

# A column with no type beside typed ones; integers past 2^53 up to 2^63 - 1;
# a NULL in a group.
MIX = (
    ["id INTEGER", "v", "k INTEGER", "g TEXT"],
    [(1, 7, 2**53, "a"), (2, "07", 2**53 + 1, "a"), (3, "5", 2**63 - 1, "b"), (4, "", None, "b"), (5, 2.5, 2**63 - 2, "c")],
)

# Texts in an INTEGER column with and without a numeric prefix; reals whose
# shortest text is not SQLite's (0.1 + 0.2, 1e15 + 0.5, 1e20); reals and
# integers about 2^53 in a REAL and an untyped column.
NUM = (
    ["id INTEGER", "a INTEGER", "r REAL", "u", "g TEXT"],
    [
        (1, 1, 0.1 + 0.2, 9007199254740992.0, "g1"),
        (2, "4x", 1e15 + 0.5, 2**53 + 1, "g1"),
        (3, " 42", 1e20, 1.5, "g2"),
        (4, "30", 75.0, None, "g2"),
        (5, "0x10", 9007199254740992.0, "9007199254740993", "g3"),
        (6, "abc", 88458.45059190365, 2**53 + 2, "g3"),
        (7, None, -2.5e-7, -9007199254740993, None),
    ],
)

EMP_COLUMNS = {"id": "num", "Name": "text", "Age": "num", "dept": "text", "code": "text", "salary": "num"}
DEPT_COLUMNS = {"dcode": "text", "dname": "text", "Budget": "num", "boss": "num"}
MIX_COLUMNS = {"id": "num", "v": "any", "k": "num", "g": "text"}

TEXTS = ["'7'", "'007'", "'10'", "'10.0'", "'x1'", "'ann'", "'eng'", "'ENG'", "''", "' 10'", "'a'", "'Éve'", "'07'",
         "'5'", "'9007199254740993'"]
NUMBERS = ["7", "10", "10.0", "30", "-5", "0", "18", "80.5", "007", "2.5", "9007199254740993", "9007199254740993.0",
           "9223372036854775807", "9223372036854775808", "-9223372036854775809",
           # as SQLite also writes numbers
           "1e1", "8.05E1", ".5", "+7", "0x1E", "TRUE", "FALSE"]
LIKES = ["'a%'", "'%n'", "'%e%'", "'ANN'", "'é%'", "'%1%'", "'1%'", "'%'", "'eng'", "'%S%'", "'b%'", "'%0'"]
OPS = ["=", "<>", "!=", "<", "<=", ">", ">="]


class Gen:
    def __init__(self, rng):
        self.r = rng

    def name(self, column):
        """A column written in any case, quoted or not."""
        pick = self.r.random()
        if pick < 0.1:
            return f'"{column}"'
        if pick < 0.13:
            return f"[{column}]"
        if pick < 0.15:
            return f'"{column.swapcase()}"'
        if pick < 0.4:
            return column.upper()
        if pick < 0.65:
            return column.lower()
        return column

    def table(self, name):
        return self.r.choice([name, name.upper(), name.lower(), f'"{name}"'])

    def column(self, columns, qualifier=None):
        col = self.r.choice(list(columns))
        written = self.name(col)
        return (f"{qualifier}.{written}" if qualifier else written), col

    def leaf(self, scopes):
        qualifier, columns = self.r.choice(scopes)
        written, col = self.column(columns, qualifier)
        kind = self.r.random()
        if kind < 0.5:
            lit = self.r.choice(TEXTS if self.r.random() < 0.6 else NUMBERS)
            return f"{written} {self.r.choice(OPS)} {lit}"
        if kind < 0.6:
            return f"{written} IS {'NOT ' if self.r.random() < 0.5 else ''}NULL"
        if kind < 0.75:
            pool = TEXTS + NUMBERS + ["NULL"]
            return f"{written} IN ({', '.join(self.r.sample(pool, self.r.randint(1, 3)))})"
        if kind < 0.87:
            return f"{written} LIKE {self.r.choice(LIKES)}"
        q2, columns2 = self.r.choice(scopes)
        other, _ = self.column(columns2, q2)
        return f"{written} {self.r.choice(OPS)} {other}"

    def condition(self, scopes, depth=0):
        pick = self.r.random()
        if depth < 2 and pick < 0.2:
            return f"{self.condition(scopes, depth + 1)} AND {self.condition(scopes, depth + 1)}"
        if depth < 2 and pick < 0.35:
            return f"({self.condition(scopes, depth + 1)} OR {self.condition(scopes, depth + 1)})"
        if depth < 2 and pick < 0.45:
            return f"NOT ({self.condition(scopes, depth + 1)})"
        return self.leaf(scopes)

    def statement(self):
        joined = self.r.random() < 0.25
        if joined and self.r.random() < 0.3:
            # a table joined with itself, which a CSV file alone also answers
            scopes = [("a", EMP_COLUMNS), ("b", EMP_COLUMNS)]
            on = self.r.choice([("a.id", "b.id"), ("a.dept", "b.DEPT"), ("a.code", "b.Age"), ("b.name", "a.Name")])
            source = f"{self.table('Emp')} a JOIN {self.table('Emp')} b ON {on[0]} = {on[1]}"
        elif joined:
            scopes = [("e", EMP_COLUMNS), ("d", DEPT_COLUMNS)]
            on = self.r.choice([("e.dept", "d.dcode"), ("d.dcode", "e.dept"), ("e.id", "d.boss"), ("e.code", "d.boss")])
            source = f"{self.table('Emp')} e JOIN {self.table('Dept')} d ON {on[0]} = {on[1]}"
        elif self.r.random() < 0.3:
            scopes = [(None, MIX_COLUMNS)]
            source = self.table("Mix")
        else:
            scopes = [(None, EMP_COLUMNS)]
            source = self.table("Emp")
        where = f" WHERE {self.condition(scopes)}" if self.r.random() < 0.6 else ""
        limit = f" LIMIT {self.r.choice([0, 1, 3])}" if self.r.random() < 0.25 else ""
        desc = " DESC" if self.r.random() < 0.4 else ""
        qualifier, columns = self.r.choice(scopes)
        written, _ = self.column(columns, qualifier)
        order, _ = self.column(*reversed(self.r.choice(scopes)))
        ordered = self.r.random() < 0.5
        shape = self.r.random()
        if shape < 0.05:
            # ORDER BY an output column's alias
            return f"SELECT {written} AS o FROM {source}{where} ORDER BY o{desc}{limit}"
        if shape < 0.3:
            picked, seen = [], set()
            for _ in range(self.r.randint(1, 3)):
                item, col = self.column(columns, qualifier)
                # a record holds each name once
                if col.lower() not in seen:
                    seen.add(col.lower())
                    picked.append(item)
            tail = f" ORDER BY {order}{desc}" if ordered else ""
            return f"SELECT {', '.join(picked)} FROM {source}{where}{tail}{limit}"
        if shape < 0.4:
            # with a join, the FROM table's rows alone would answer: refused
            tail = f" ORDER BY {order}{desc}" if ordered else ""
            return f"SELECT * FROM {source}{where}{tail}{limit}"
        if shape < 0.55:
            # ORDER BY another column picks any row's value: refused
            by = written if self.r.random() < 0.9 else order
            tail = f" ORDER BY {by}{desc}" if ordered else ""
            return f"SELECT DISTINCT {written} FROM {source}{where}{tail}{limit}"
        agg = self.aggregate(scopes)
        if shape < 0.7:
            return f"SELECT {agg} FROM {source}{where}"
        key, _ = self.column(*reversed(self.r.choice(scopes)))
        alias = self.r.choice(["", " AS n", " AS Total"])
        # (An alias that a table also names as a column reads as the column
        # in HAVING: mix has a column k.)
        key_item = self.r.choice([key, f"{key} AS kk", None])
        items = [x for x in (key_item, agg + alias) if x]
        if self.r.random() < 0.3:
            items.reverse()
        statement = f"SELECT {', '.join(items)} FROM {source}{where} GROUP BY {key}"
        if self.r.random() < 0.3:
            lit = self.r.choice(NUMBERS + TEXTS)
            target = self.r.choice([key, agg] + ([alias[4:]] if alias else []) + (["kk"] if key_item and " AS kk" in key_item else []))
            statement += f" HAVING {target} {self.r.choice(OPS)} {lit}"
        if ordered:
            # ORDER BY a column that is neither key nor aggregate: refused
            by = self.r.choice([key] + ([alias[4:]] if alias else []) + ([order] if self.r.random() < 0.1 else []))
            statement += f" ORDER BY {by}{desc}"
        return statement + limit

    def aggregate(self, scopes):
        qualifier, columns = self.r.choice(scopes)
        written, col = self.column(columns, qualifier)
        kind = self.r.choice(["COUNT(*)", "COUNT", "SUM", "AVG", "MIN", "MAX", "MIN", "MAX"])
        if kind == "COUNT(*)":
            return kind
        return f"{kind}({written})"


def generated(seed, count):
    gen = Gen(random.Random(seed))
    return [gen.statement() for _ in range(count)]


@pytest.fixture(scope="module")
def peer(vesko, tmp_path_factory):
    return sql_peer.Peer(vesko, tmp_path_factory.mktemp("sql") / "t.sqlite",
                         {"Emp": EMP, "Dept": DEPT, "Mix": MIX, "Num": NUM})


# Each answered otherwise before the translation kept SQL's meaning.
CHOSEN = [
    # names: unquoted in any ASCII case, quoted as declared; tables too
    "SELECT id, Name FROM emp WHERE Name = 'Bob'",
    "SELECT * FROM emp",
    "SELECT ID, nAmE FROM EMP WHERE AGE > 40",
    'SELECT "Name" FROM "Emp" WHERE "Age" = 30',
    "SELECT Name FROM emp WHERE Name LIKE 'éve'",
    "SELECT Name FROM emp WHERE Name LIKE 'BOB%'",
    # a text compares with a text as a text; the literal takes the column's type
    "SELECT id FROM emp WHERE code = '7'",
    "SELECT id FROM emp WHERE NOT (code < '7')",
    "SELECT id FROM emp WHERE code = 7",
    "SELECT id FROM emp WHERE code > 7.0",
    "SELECT id FROM emp WHERE code = 10.0",
    "SELECT id FROM emp WHERE code = 010",
    "SELECT id FROM emp WHERE Age = '30'",
    "SELECT id FROM emp WHERE Age < 'a'",
    "SELECT id FROM emp WHERE code IN ('10', 7)",
    # IN over integers: texts equal to them only where the column is TEXT
    "SELECT id FROM emp WHERE code IN (7, 10, 0)",
    "SELECT id FROM emp WHERE Age IN (30, 18, -5) AND id IN (1, 2, 3, 4, 5)",
    "SELECT id FROM mix WHERE v IN (7, 10, 1)",
    "SELECT id FROM emp WHERE salary IN (100, 80, 7)",
    "SELECT id FROM mix WHERE k IN (9007199254740993, 1, 3)",
    "SELECT DISTINCT code FROM emp",
    "SELECT code, COUNT(*) FROM emp GROUP BY code",
    "SELECT code FROM emp ORDER BY code",
    "SELECT code FROM emp ORDER BY code DESC LIMIT 4",
    "SELECT id FROM emp WHERE salary LIKE '%0'",
    # MIN and MAX over texts, and over no row
    "SELECT MAX(dept) FROM emp",
    "SELECT MIN(code) FROM emp",
    "SELECT MAX(code) FROM emp",
    "SELECT MIN(Age) FROM emp WHERE id > 99",
    "SELECT dept, MIN(Name) FROM emp GROUP BY dept",
    # groups: COUNT(column) keeps groups that count 0, the NULL key stays
    "SELECT dept, COUNT(salary) FROM emp GROUP BY dept",
    "SELECT dept, COUNT(*) FROM emp GROUP BY dept",
    "SELECT Dept, COUNT(*) AS n FROM emp GROUP BY Dept ORDER BY Dept",
    "SELECT dept, SUM(salary) AS s FROM emp GROUP BY dept HAVING s > 100 ORDER BY s DESC",
    "SELECT id, AVG(id) FROM emp GROUP BY id HAVING AVG(id) >= '7'",
    # SELECT * in descending order answers the rows
    "SELECT * FROM emp ORDER BY Age DESC",
    # a JOIN keeps every matching pair
    "SELECT COUNT(*) FROM emp e JOIN dept d ON e.dept = d.dcode",
    "SELECT e.Name, d.dname FROM emp e JOIN dept d ON e.dept = d.dcode",
    "SELECT e.id, d.dname FROM emp e JOIN dept d ON e.code = d.boss",
    "SELECT d.dcode, COUNT(*) AS n FROM emp e JOIN dept d ON e.dept = d.dcode GROUP BY d.dcode ORDER BY n",
    # WHERE terms of one table filter its rows before they pair; the others wait for the pairs
    "SELECT COUNT(*) FROM emp e JOIN dept d ON e.dept = d.dcode WHERE e.Age > 30 AND d.dname <> 'x' AND NOT (e.code = '7')",
    "SELECT COUNT(*) FROM emp e JOIN dept d ON e.dept = d.dcode WHERE d.dname > 'a' AND (e.code = '7' OR d.boss = e.id)",
    "SELECT e.Name, d.dname FROM emp e JOIN dept d ON e.dept = d.dcode WHERE d.dname LIKE 'e%' AND e.Age >= 30",
    "SELECT a.id, b.id FROM emp a JOIN emp b ON a.dept = b.dept WHERE a.Age > 40 AND b.code = '7'",
    "SELECT COUNT(*) FROM emp a JOIN emp b ON a.dept = b.dept WHERE a.Age > 40 AND b.code IN ('7', 10)",
    # a table joined with itself, its name written in two cases, is still one table
    "SELECT a.id, b.id FROM EMP a JOIN emp b ON a.dept = b.dept WHERE a.Age > 40",
    "SELECT a.id, b.Name FROM Emp a JOIN EMP b ON a.dept = b.dept WHERE b.code = '7' AND a.Age < 30",
    "SELECT COUNT(*) FROM eMP a JOIN emp b ON a.dept = b.dept WHERE a.Age > 40",
    # SQLite's other spellings: ALL, comments, NOT NULL, ISNULL, NOTNULL
    "SELECT ALL dept FROM emp WHERE Age NOT NULL",
    "SELECT id FROM emp /* the young */ WHERE Age < 20 -- and no more",
    "SELECT id FROM emp WHERE Age ISNULL OR code NOTNULL AND dept = 'ops'",
    # a column with no type converts nothing: a text is above every number
    # (on JSON every column is such); a typed one converts by its affinity
    "SELECT id FROM mix WHERE v <= 10",
    "SELECT id FROM mix WHERE v = '7'",
    "SELECT id FROM mix WHERE v > '4'",
    "SELECT id FROM mix WHERE id = '3'",
    "SELECT id FROM mix WHERE g > 5",
    "SELECT id FROM mix WHERE NOT (k > '9007199254740992')",
    "SELECT id FROM mix WHERE v < id",
    "SELECT v, COUNT(*) FROM mix GROUP BY v HAVING v <= 1",
    "SELECT id, COUNT(*) FROM mix GROUP BY id HAVING id >= '3'",
    "SELECT m.id, e.Name FROM mix m JOIN emp e ON m.v = e.id",
    "SELECT COUNT(*) FROM mix m JOIN emp e ON e.id = m.v",
    # integers past 2^53 stay apart; a sum with a NULL stays an integer
    "SELECT DISTINCT k FROM mix",
    "SELECT g, SUM(k) FROM mix GROUP BY g",
    "SELECT SUM(k) FROM mix WHERE g = 'b'",
    # an integer against a real literal compares exactly
    "SELECT id FROM mix WHERE k = 9007199254740993.0",
    "SELECT id FROM mix WHERE k < 9223372036854775808",
    "SELECT id FROM mix WHERE k >= 9223372036854775807.0",
    "SELECT id FROM mix WHERE k > -9223372036854775809",
    # SUM and AVG read a text's numeric prefix; a sum that met one is a real
    "SELECT SUM(a) FROM num",
    "SELECT AVG(a) FROM num",
    "SELECT g, SUM(a) FROM num GROUP BY g",
    "SELECT g, AVG(a) AS m FROM num GROUP BY g HAVING m > 1",
    # LIKE reads a real as SQLite writes it
    "SELECT id FROM num WHERE r LIKE '0.3'",
    "SELECT id FROM num WHERE r LIKE '%.5'",
    "SELECT id FROM num WHERE r LIKE '1.0e+20' OR r LIKE '75.0'",
    "SELECT id FROM num WHERE r LIKE '%e+%' OR r LIKE '%e-%'",
    "SELECT id FROM num WHERE r LIKE '88458.4505919036'",
    "SELECT id FROM num WHERE u LIKE '9%'",
    # a real and an integer about 2^53 compare exactly
    "SELECT id FROM num WHERE r = 9007199254740993",
    "SELECT id FROM num WHERE r < 9007199254740993 AND r >= 9007199254740992",
    "SELECT id FROM num WHERE u = 9007199254740992.0",
    "SELECT id FROM num WHERE u > 9007199254740992",
    "SELECT id FROM num WHERE u <= 9007199254740993",
    "SELECT id FROM num WHERE NOT (u < -9007199254740992.0)",
    "SELECT DISTINCT u FROM num",
    "SELECT u, COUNT(*) FROM num GROUP BY u",
    "SELECT x.id, y.id FROM num x JOIN num y ON x.u = y.r",
    # a table joined with itself, in any case; a CSV file alone answers it
    "SELECT COUNT(*) FROM emp a JOIN EMP b ON a.id = b.id",
    "SELECT COUNT(*) FROM emp a JOIN emp b ON a.dept = b.dept",
    "SELECT a.Name, b.name FROM Emp a JOIN emp b ON a.dept = b.dept WHERE a.id < b.id",
    "SELECT a.dname, b.dname FROM dept a JOIN dept b ON a.boss = b.Budget",
    # a term of both sides beside a term of one: all wait for the pairs
    "SELECT COUNT(*) FROM emp a JOIN emp b ON b.name = a.Name WHERE a.code <> b.dept AND b.Age > 20",
    "SELECT COUNT(*) FROM emp a JOIN emp b ON a.dept = b.dept WHERE a.id < b.id AND a.Age > 20 AND b.Age > 20",
    # literals as SQLite writes them: TRUE and FALSE, exponents, a point
    # before digits, a sign, hexadecimal; names in brackets
    "SELECT id FROM num WHERE id > TRUE AND id < 6 OR id = FALSE",
    "SELECT id FROM num WHERE id IN (1e0, 2.0e0, .3e1)",
    "SELECT id FROM num WHERE r > 1.5e3 OR r = -.25E-6",
    "SELECT id FROM num WHERE id > +3 AND id <> 0x6",
    "SELECT [id] FROM [num] WHERE [g] = 'g1'",
    # quoted names match in any ASCII case
    'SELECT "V" FROM mix',
    'SELECT "ID" FROM "MIX" WHERE "G" = \'a\'',
    'SELECT "G", COUNT(*) FROM "mIx" GROUP BY "g" ORDER BY "G" DESC',
]


def assert_answers_as_sqlite(peer, statement):
    outcome = sql_peer.Outcome()
    peer.check(statement, outcome)
    assert outcome.cases == 1, "sqlite3 refused the statement"
    assert not outcome.refused, outcome.refused
    assert not outcome.differences, "\n".join(outcome.differences[0])


@pytest.mark.parametrize("statement", CHOSEN)
def test_statement_answers_as_sqlite(peer, statement):
    assert_answers_as_sqlite(peer, statement)


def test_generated_statements_answer_as_sqlite(peer):
    outcome = sql_peer.Outcome()
    for statement in generated(154, 400):
        peer.check(statement, outcome)
    print(outcome.summary())
    assert not outcome.differences, "\n\n".join("\n".join(d) for d in outcome.differences[:5])
    # a refusal names the construct; the only note left is SELECT *'s
    for statement, message in outcome.refused:
        assert message.startswith(("unsupported SQL construct: ", "SQL syntax error: ")), (statement, message)
    for statement, notes in outcome.warned:
        assert notes == ["SELECT *: the result is the row nodes (their locators print)"], (statement, notes)
    assert outcome.cases > 350


# Statements whose answer's kind (integer or real) sqlite3 fixes, where the
# comparison of values alone would take 51.0 for 51.
KINDS = [
    "SELECT COUNT(*) FROM emp e JOIN dept d ON e.dept = d.dcode",
    "SELECT COUNT(*) FROM num x JOIN num y ON x.g = y.g",
    "SELECT SUM(a) FROM num",
    "SELECT SUM(a) FROM num WHERE id = 4",
    "SELECT SUM(id) FROM num",
    "SELECT AVG(id) FROM num",
    "SELECT g, SUM(a) FROM num GROUP BY g",
    "SELECT g, SUM(id) FROM num GROUP BY g",
    "SELECT dept, SUM(salary) FROM emp GROUP BY dept",
]


@pytest.mark.parametrize("statement", KINDS)
def test_answers_keep_sqlite_kinds(peer, statement):
    text = peer.vesko.translate(statement, "sql")
    for road, doc, path in peer.roads:
        con = sqlite3.connect(path)
        want = [tuple(type(v).__name__ for v in row) for row in con.execute(statement).fetchall()]
        con.close()
        got = [tuple(type(v).__name__ for v in (r.values() if isinstance(r, dict) else (r,))) for r in doc.values(text)]
        assert sorted(got) == sorted(want), (road, statement)


def test_grouped_sum_of_integers_is_an_integer(peer):
    # Group b holds 2^63 - 1 and a NULL; a float would round it. (In a CSV
    # file the NULL is an empty field, the empty text, and sqlite3's sum of
    # a text that is no integer is a real.)
    statement = "SELECT g, SUM(k) AS s FROM mix GROUP BY g"
    text = peer.vesko.translate(statement, "sql")
    for road, doc, path in peer.roads:
        sums = [r["s"] for r in doc.values(text)]
        con = sqlite3.connect(path)
        want = [s for _, s in con.execute(statement + " ORDER BY g").fetchall()]
        con.close()
        assert sums == want, road
        assert [type(s) for s in sums] == [type(s) for s in want], road
        if road != "csv":
            assert want == [2**54 + 1, 2**63 - 1, 2**63 - 2]


# A CSV row holds its fields as properties, not children: a translated
# column reads them too, in any ASCII case the header may be written in.
CSV_ROWS = [("1", "c", "5"), ("2", "a", "x"), ("3", "c", "07"), ("4", "b", ""), ("5", "c", "5"), ("6", "a", "10")]
CSV_CASES = [
    "SELECT t, COUNT(*) AS n FROM x GROUP BY t ORDER BY n DESC",
    "SELECT id FROM x WHERE t = 'c'",
    "SELECT ID, T FROM x WHERE v = '5' OR t = 'b'",
    'SELECT "Id" FROM x WHERE "T" IN (\'a\', \'b\')',
    "SELECT DISTINCT v FROM x ORDER BY v",
    "SELECT COUNT(v) FROM x WHERE v LIKE '%5'",
    # a number compared with a TEXT column compares as its text
    "SELECT t FROM x WHERE id = 2",
    "SELECT id FROM x WHERE v > 5 OR v = 7",
    "SELECT id FROM x WHERE id IN (1, 3.0, 6)",
    "SELECT COUNT(*) FROM x WHERE v < 10",
    "SELECT COUNT(*) FROM x a JOIN x b ON a.id = b.id",
    "SELECT a.t, b.v FROM x a JOIN X b ON a.t = b.t WHERE a.id = 1",
    # an empty field is the empty text, not NULL
    "SELECT id FROM x WHERE v IS NULL",
    "SELECT id FROM x WHERE v = ''",
    "SELECT COUNT(v) FROM x",
    "SELECT MIN(v) FROM x",
    "SELECT v FROM x WHERE v < '5' ORDER BY v",
    "SELECT v, COUNT(*) FROM x GROUP BY v",
]


@pytest.mark.parametrize("header", [("id", "t", "v"), ("ID", "T", "V")])
@pytest.mark.parametrize("statement", CSV_CASES)
def test_csv_fields_read_as_columns(vesko, tmp_path, header, statement):
    path = tmp_path / "x.csv"
    path.write_text(",".join(header) + "\n" + "".join(",".join(r) + "\n" for r in CSV_ROWS), encoding="utf-8")
    con = sqlite3.connect(":memory:")
    # every column TEXT, as sqlite3's .import makes it
    con.execute(f"CREATE TABLE x ({', '.join(h + ' TEXT' for h in header)})")
    # an empty field is the empty text, as .import holds it
    con.executemany("INSERT INTO x VALUES (?, ?, ?)", CSV_ROWS)
    expected = [tuple(r) for r in con.execute(statement).fetchall()]
    # the one CSV file is the table the statement reads
    got = vesko.open(str(path)).values(vesko.translate(statement, "sql"))
    rows = [tuple(r.values()) if isinstance(r, dict) else (r,) for r in got]
    if " ORDER BY " in statement:
        assert rows == expected
    else:
        assert sorted(rows, key=repr) == sorted(expected, key=repr)


# JSON's own values in columns: booleans beside numbers, objects and arrays
# (nested, empty), NULL and a missing member, texts that spell JSON.
GEAR = (
    ["k", "on", "meta", "tag"],
    [
        {"k": 10, "on": False, "meta": {"z": [1]}, "tag": "a"},
        {"k": 11, "on": True, "meta": [3, "q"], "tag": "b"},
        {"k": 12, "on": 0, "meta": None, "tag": "a"},
        {"k": 13, "on": True, "meta": "plain", "tag": "[3,\"q\"]"},
        {"k": 14, "on": None, "meta": {}, "tag": "{}"},
        {"k": 15, "on": 1, "meta": [], "tag": None},
        {"k": 16, "on": "1", "meta": {"a": {"b": True}, "c": [False, None]}, "tag": "b"},
        {"k": 17, "meta": [[1, 2], {"x": "y z"}]},
        {"k": 18, "on": False, "meta": 2.5, "tag": "true"},
    ],
)
GEAR_COLUMNS = ["k", '"on"', "meta", "tag", "ON", "Meta"]


@pytest.fixture(scope="module")
def json_peer(vesko, tmp_path_factory):
    return sql_peer.JsonPeer(vesko, tmp_path_factory.mktemp("sqljson") / "gear.sqlite", {"gear": GEAR})


# Each answered otherwise before a column read JSON as SQLite reads it.
JSON_CHOSEN = [
    'SELECT MAX("on") FROM gear',
    'SELECT MIN("on") FROM gear',
    'SELECT SUM("on") FROM gear',
    'SELECT AVG("on") FROM gear',
    'SELECT k FROM gear WHERE "on" < 1',
    'SELECT k FROM gear WHERE "on" = 1',
    'SELECT k FROM gear WHERE "on" = TRUE',
    "SELECT k FROM gear WHERE \"on\" IN (1, '1')",
    'SELECT COUNT(*) FROM gear WHERE "on" = 1',
    'SELECT COUNT(*) FROM gear WHERE "on" <> 0',
    'SELECT COUNT(meta) FROM gear',
    'SELECT k FROM gear WHERE meta IS NULL',
    'SELECT COUNT(*) FROM gear WHERE meta IS NOT NULL',
    'SELECT meta FROM gear',
    'SELECT "on", meta FROM gear WHERE k > 12',
    "SELECT k FROM gear WHERE meta = '[3,\"q\"]'",
    "SELECT k FROM gear WHERE meta = '{}' OR meta = '[]'",
    "SELECT k FROM gear WHERE meta = tag",
    "SELECT k FROM gear WHERE meta LIKE '%z%'",
    "SELECT k FROM gear WHERE meta LIKE '{%'",
    "SELECT k FROM gear WHERE meta > 'a'",
    "SELECT k FROM gear WHERE meta < 3",
    'SELECT meta FROM gear ORDER BY meta',
    'SELECT k, meta FROM gear ORDER BY meta DESC LIMIT 3',
    'SELECT DISTINCT "on" FROM gear',
    'SELECT "on", COUNT(*) FROM gear GROUP BY "on"',
    'SELECT meta, COUNT(*) FROM gear GROUP BY meta',
    'SELECT tag, MAX("on") FROM gear GROUP BY tag',
    'SELECT tag, SUM("on") AS s FROM gear GROUP BY tag HAVING s > 0',
    'SELECT MAX(meta) FROM gear',
    'SELECT MIN(meta) FROM gear',
    'SELECT COUNT(*) FROM gear a JOIN gear b ON a."on" = b."on"',
    'SELECT a.k, b.k FROM gear a JOIN gear b ON a.meta = b.tag',
]


@pytest.mark.parametrize("statement", JSON_CHOSEN)
def test_json_values_read_as_sqlite_reads_json(json_peer, statement):
    assert_answers_as_sqlite(json_peer, statement)


class JsonGen(Gen):
    """Statements over the JSON table's columns of every kind."""

    LITERALS = ["0", "1", "TRUE", "FALSE", "2.5", "10", "'1'", "'a'", "'b'", "'plain'", "'{}'", "'[]'",
                "'[3,\"q\"]'", "'{\"z\":[1]}'", "'true'", "''"]
    PATTERNS = ["'%z%'", "'{%'", "'[%'", "'%]'", "'1'", "'%q%'", "'p%'", "'%'"]

    def column(self, columns, qualifier=None):
        col = self.r.choice(GEAR_COLUMNS)
        return (f"{qualifier}.{col}" if qualifier else col), col

    def leaf(self, scopes):
        written, _ = self.column(None)
        kind = self.r.random()
        if kind < 0.45:
            return f"{written} {self.r.choice(OPS)} {self.r.choice(self.LITERALS)}"
        if kind < 0.6:
            return f"{written} IS {'NOT ' if self.r.random() < 0.5 else ''}NULL"
        if kind < 0.75:
            return f"{written} IN ({', '.join(self.r.sample(self.LITERALS, self.r.randint(1, 3)))})"
        if kind < 0.87:
            return f"{written} LIKE {self.r.choice(self.PATTERNS)}"
        other, _ = self.column(None)
        return f"{written} {self.r.choice(OPS)} {other}"

    def statement(self):
        where = f" WHERE {self.condition([(None, None)])}" if self.r.random() < 0.6 else ""
        written, _ = self.column(None)
        shape = self.r.random()
        if shape < 0.3:
            items = list(dict.fromkeys(self.column(None)[0].strip('"').lower() for _ in range(self.r.randint(1, 2))))
            items = [f'"{i}"' for i in items]
            return f"SELECT {', '.join(items)} FROM gear{where}"
        if shape < 0.4:
            desc = " DESC" if self.r.random() < 0.5 else ""
            return f"SELECT k, {written} FROM gear{where} ORDER BY {written}{desc}"
        if shape < 0.5:
            return f"SELECT DISTINCT {written} FROM gear{where}"
        agg = self.r.choice(["COUNT(*)", f"COUNT({written})", f"SUM({written})", f"MIN({written})",
                             f"MAX({written})", f"AVG({written})"])
        if shape < 0.75:
            return f"SELECT {agg} FROM gear{where}"
        key, _ = self.column(None)
        return f"SELECT {key}, {agg} FROM gear{where} GROUP BY {key}"


def test_generated_json_statements_answer_as_sqlite(json_peer):
    gen = JsonGen(random.Random(196))
    outcome = sql_peer.Outcome()
    for _ in range(600):
        json_peer.check(gen.statement(), outcome)
    print(outcome.summary())
    assert not outcome.differences, "\n\n".join("\n".join(d) for d in outcome.differences[:5])
    for statement, message in outcome.refused:
        assert message.startswith(("unsupported SQL construct: ", "SQL syntax error: ")), (statement, message)
    assert outcome.cases > 350


# A CSV file opened alone, as sqlite3's .import holds it: the table its
# file's stem names, every column TEXT, an empty field the empty text.
PEOPLE = ["Id,naME,age,Code", "1,ann,,007", "2,bob,40,7", "3,,17,x", "4,Éve,40,", "5,ann,9,10"]
PEOPLE_COLUMNS = ["Id", "naME", "age", "Code", "ID", "name", "AGE", '"code"']


class CsvGen(Gen):
    """Statements over one CSV file's columns, now and then naming a
    column its header lacks or a table that is not the file's."""

    LITERALS = ["1", "2", "40", "7", "007", "'ann'", "''", "'40'", "'x'", "9", "10.0", "'Éve'"]
    PATTERNS = ["'a%'", "'%0'", "'%'", "''", "'é%'"]

    def column(self, columns, qualifier=None):
        col = "nope" if self.r.random() < 0.04 else self.r.choice(PEOPLE_COLUMNS)
        return (f"{qualifier}.{col}" if qualifier else col), col

    def leaf(self, scopes):
        qualifier = self.r.choice(scopes)[0]
        written, _ = self.column(None, qualifier)
        kind = self.r.random()
        if kind < 0.5:
            return f"{written} {self.r.choice(OPS)} {self.r.choice(self.LITERALS)}"
        if kind < 0.65:
            return f"{written} IS {'NOT ' if self.r.random() < 0.5 else ''}NULL"
        if kind < 0.8:
            return f"{written} IN ({', '.join(self.r.sample(self.LITERALS, self.r.randint(1, 3)))})"
        return f"{written} LIKE {self.r.choice(self.PATTERNS)}"

    def statement(self):
        table = self.r.choice(["people"] * 8 + ["People", "nosuch"])
        if self.r.random() < 0.2:
            scopes = [("a", None), ("b", None)]
            on = f"a.{self.column(None)[1]} = b.{self.column(None)[1]}"
            other = table if self.r.random() < 0.9 else "nosuch"
            source = f"{table} a JOIN {other} b ON {on}"
        else:
            scopes = [(None, None)]
            source = table
        where = f" WHERE {self.condition(scopes)}" if self.r.random() < 0.6 else ""
        qualifier = self.r.choice(scopes)[0]
        written, _ = self.column(None, qualifier)
        shape = self.r.random()
        if shape < 0.35:
            return f"SELECT {written} FROM {source}{where}"
        if shape < 0.45:
            return f"SELECT DISTINCT {written} FROM {source}{where}"
        agg = self.r.choice(["COUNT(*)", f"COUNT({written})", f"MIN({written})", f"MAX({written})", f"SUM({written})"])
        if shape < 0.8 or qualifier:
            return f"SELECT {agg} FROM {source}{where}"
        key, _ = self.column(None)
        return f"SELECT {key}, {agg} FROM {source}{where} GROUP BY {key}"


def test_generated_csv_statements_answer_as_sqlite_import(vesko, tmp_path):
    import shutil
    import subprocess

    if shutil.which("sqlite3") is None:
        pytest.skip("the sqlite3 shell is not installed")
    path = tmp_path / "people.csv"
    path.write_text("\n".join(PEOPLE) + "\n", encoding="utf-8")
    db = tmp_path / "people.db"
    subprocess.run(["sqlite3", str(db), f".import --csv {path} people"], check=True)
    (tmp_path / "other.csv").write_text("k,v\n1,a\n", encoding="utf-8")
    # the file opened alone, and mounted beside another (each table found by name)
    for doc in (vesko.open(str(path)), vesko.mount([str(path), str(tmp_path / "other.csv")])):
        answer_as_sqlite_import(vesko, doc, db)


def answer_as_sqlite_import(vesko, doc, db):
    gen = CsvGen(random.Random(1960))
    answered = refused = 0
    for _ in range(500):
        statement = gen.statement()
        con = sqlite3.connect(db)
        try:
            want = sorted(sql_peer.norm_row(r) for r in con.execute(statement).fetchall())
            error = None
        except sqlite3.Error as e:
            want, error = None, str(e)
        finally:
            con.close()
        try:
            text = vesko.translate(statement, "sql")
        except ValueError as e:
            assert str(e).startswith(("unsupported SQL construct: ", "SQL syntax error: ")), (statement, e)
            continue
        try:
            got = sorted(sql_peer.norm_row(tuple(v.values()) if isinstance(v, dict) else (v,)) for v in doc.values(text))
        except ValueError as e:
            # sqlite3's refusal, in its words
            assert error is not None and str(e) == f"refused: {error}", (statement, text, str(e), error)
            refused += 1
            continue
        assert error is None, (statement, text, got, error)
        assert got == want, (statement, text, got, want)
        answered += 1
    print(f"{answered} answered, {refused} refused as sqlite3 refuses")
    assert answered > 300 and refused > 20
