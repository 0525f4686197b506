"""Step conditions decided through their layout give the evaluator's answers.

A condition that reads a row's cells (`/(re)::`, alone or heading a "??"
chain, as the SQL translation writes a column) is laid out once per run and
decided per candidate with each cell read once; the forms it does not hold
go to the evaluator. Every answer here is held to the same query with
layouts turned off, over rows of every shape a cell read can meet: members
missing, Null, in two cases, holding objects or arrays, numbers, texts that
read as numbers, booleans and non-ASCII texts; on JSON, on the SQLite file
and on CSV.
"""
import json
import random
import sqlite3
import warnings

import pytest

import _vesko
from _vesko import _testing

COLUMNS = ["id", "Age", "name", "code", "v"]
VALUES = [None, 0, 7, -3, 30, 2.5, 30.0, 1e20, "7", "007", "30", "x", "X", "abc", "", " 30", "é", "Éve", "true",
          True, False]
SHAPES = [[1, 2], {"a": 1}, [], {}]


def json_rows(rng, n):
    rows = []
    for i in range(n):
        row = {"id": i}
        for c in COLUMNS[1:]:
            pick = rng.random()
            if pick < 0.08:
                continue  # missing
            if pick < 0.12:
                row[c.upper() if c != c.upper() else c.lower()] = rng.choice(VALUES)
            if pick < 0.16:
                row[c] = rng.choice(SHAPES)
                continue
            row[c] = rng.choice(VALUES)
        rows.append(row)
    return rows


TEXTS = ["'7'", "'007'", "'30'", "'x'", "'abc'", "''", "' 30'", "'é'", "'true'"]
NUMBERS = ["7", "30", "2.5", "-3", "0", "30.0", "1e20"]
LIKES = ["'a%'", "'%c'", "'%b%'", "'X'", "'é%'", "'3%'", "'%'"]
OPS = ["=", "<>", "<", "<=", ">", ">="]


def condition(rng, depth=0):
    pick = rng.random()
    if depth < 2 and pick < 0.2:
        return f"{condition(rng, depth + 1)} AND {condition(rng, depth + 1)}"
    if depth < 2 and pick < 0.35:
        return f"({condition(rng, depth + 1)} OR {condition(rng, depth + 1)})"
    if depth < 2 and pick < 0.42:
        return f"NOT ({condition(rng, depth + 1)})"
    column = rng.choice(["Age", "AGE", "name", "code", "V", '"v"'])
    kind = rng.random()
    if kind < 0.5:
        return f"{column} {rng.choice(OPS)} {rng.choice(TEXTS + NUMBERS)}"
    if kind < 0.62:
        return f"{column} IS {'NOT ' if rng.random() < 0.5 else ''}NULL"
    if kind < 0.78:
        return f"{column} IN ({', '.join(rng.sample(TEXTS + NUMBERS, rng.randint(1, 4)))})"
    if kind < 0.9:
        return f"{column} LIKE {rng.choice(LIKES)}"
    return f"{column} {rng.choice(OPS)} {rng.choice(['age', 'code', 'id'])}"


def statements(rng, n, table="t"):
    for _ in range(n):
        where = condition(rng)
        shape = rng.random()
        if shape < 0.4:
            yield f"SELECT COUNT(*) FROM {table} WHERE {where}"
        elif shape < 0.7:
            yield f"SELECT id FROM {table} WHERE {where}"
        elif shape < 0.8:
            yield f"SELECT DISTINCT code FROM {table} WHERE {where}"
        else:
            # MAX and MIN keep one row, read through the layout per row.
            column = rng.choice(["name", "Age", "code", "v", "id"])
            tail = f" WHERE {where}" if rng.random() < 0.7 else ""
            yield f"SELECT {rng.choice(['MAX', 'MIN'])}({column}) FROM {table}{tail}"


# MAX and MIN over rows whose values tie in kind-crossing ways (7 and 7.0,
# "7" and 7) keep the first row of the extreme; a cell holding an object or
# a list is read as the evaluator reads it.
TIES = [{"v": 7}, {"v": 7.0}, {"v": "7"}, {"v": 3.0}, {"v": 7}, {"v": [1]}, {"v": {"a": 1}}, {"v": None},
        {"v": True}, {"V": "~"}, {"w": 1}, {"v": "~7"}, {"v": 3}, {"v": 7.0}]


# Conditions of the query language itself over the same cells: choices,
# fallbacks, texts made from cells, comparisons between two cells, and parts
# the layout hands to the evaluator (arithmetic, a function).
WRITTEN = [
    '/t/*[/(/(?i)^age$/):: > 5 || /(/(?i)^code$/):: == "0"*]',
    '/t/*[(/(/(?i)^age$/):: ?? ::age ?? 0) >= 7]',
    '/t/*[( /(/(?i)^v$/):: ?? "none") = "none"]',
    '/t/*[("~${/(/(?i)^name$/)::}" > "~b") && !(/(/(?i)^code$/):: = null)]',
    # a list or a record in a text is written as JSON
    '/t/*[("~${/(/(?i)^v$/)::}" == "~["*) || ("~${/(/(?i)^code$/)::}" == "~{"*)]',
    '/t/*[(/(/(?i)^age$/):: | json) == "\\""* ? /(/(?i)^age$/):: = "7" : /(/(?i)^age$/):: < 10]',
    '/t/*[(/(/(?i)^v$/):: | json) == "["*]',
    '/t/*[/(/(?i)^age$/):: = /(/(?i)^code$/)::]',
    '/t/*[/(/(?i)^age$/):: * 2 > 10 && /(/(?i)^name$/):: != null]',
    '/t/*[/(/(?i)^code$/):: * 1 != null || 1 - /(/(?i)^v$/):: >= -6]',
    '/t/*[(/(/(?i)^name$/):: | upper) == "A"*]',
    '/t/*[/(/(?i)^name$/):: == (/^[a-x]/)]',
    '/t/*[((/(/(?i)^age$/):: > 3) = true) || /age::::type = "number"]',
    '/t/*[/(/(?i)^age$/)::::affinity = null && /(/(?i)^age$/):: != 30]',
    '/t/*[/v:: = 7 || /(/(?i)^v$/):: = "7"]',
    # a node a pipe ends on is true in a condition, whatever it holds
    '/t/*[/(/(?i)^age$/):: > 5 || (/v | $_)]',
    '/t/*[((/v | $_) ?? /(/(?i)^age$/)::) && /(/(?i)^name$/):: != null]',
]


def answers(doc, query, how):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return getattr(doc, how)(query)
        except ValueError as e:
            return ("refused", str(e))


def held_to_evaluator(doc, queries):
    """Each query's answer with layouts on, then off; the pairs that differ."""
    differ = []
    for query, how in queries:
        laid_out = answers(doc, query, how)
        _testing.use_row_conditions(False)
        try:
            evaluated = answers(doc, query, how)
        finally:
            _testing.use_row_conditions(True)
        # repr tells 7 from 7.0, which == would take for one.
        if repr(laid_out) != repr(evaluated):
            differ.append((query, laid_out, evaluated))
    return differ


def translated(sql):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return _vesko.translate(sql, "sql")


@pytest.mark.parametrize("seed", [154, 7])
def test_layouts_answer_as_the_evaluator_on_json(seed):
    rng = random.Random(seed)
    doc = _vesko.loads(json.dumps({"t": json_rows(rng, 300)}), "json")
    queries = [(translated(s), "values") for s in statements(rng, 120)]
    queries += [(q, "nodes") for q in WRITTEN] + [(q + " @| count", "values") for q in WRITTEN]
    before = _testing.row_conditions_laid_out()
    assert held_to_evaluator(doc, queries) == []
    # The layouts were used: every translated condition reads cells.
    assert _testing.row_conditions_laid_out() - before >= 120


def test_extremes_keep_the_first_row_of_the_extreme():
    doc = _vesko.loads(json.dumps({"t": TIES}), "json")
    queries = [(translated(f"SELECT {f}(v) FROM t{w}"), "values") for f in ("MAX", "MIN")
               for w in ("", " WHERE v <> 'x'", " WHERE v IS NULL", " WHERE v < 10", " WHERE v > 1")]
    queries += [(q.replace("@| % | ($_:m)", "@| json"), "values") for q, _ in queries]
    assert held_to_evaluator(doc, queries) == []


@pytest.mark.parametrize("seed", [154, 7])
def test_sort_keys_read_through_layouts_answer_as_the_evaluator(seed):
    # Keys of every kind a cell can hold, ties among them, rows the key
    # misses; whole sorts and sorts cut to their first rows.
    rng = random.Random(seed)
    doc = _vesko.loads(json.dumps({"t": json_rows(rng, 300)}), "json")
    queries = []
    for column in ["Age", "AGE", "name", "code", "v", "id"]:
        for way in ["", " DESC"]:
            for limit in ["", " LIMIT 1", " LIMIT 25"]:
                queries.append((translated(f"SELECT id FROM t ORDER BY {column}{way}{limit}"), "values"))
        if column != "id":
            queries.append((translated(f"SELECT id, {column} FROM t WHERE id > 20 ORDER BY {column} LIMIT 40"), "values"))
    for key in ["::name", "::Age, ::code", "(/(/(?i)^v$/):: ?? ::w ?? 0)", "::v | json"]:
        queries.append((f"/t/* @| sort_by({key}) | ::id", "values"))
        queries.append((f"/t/* @| sort_by({key}) @| sort_by(-$ord) @| [..30] | ::id", "values"))
    assert held_to_evaluator(doc, queries) == []


@pytest.fixture
def query_road():
    """Translated statements run as the queries they are, not handed to
    SQLite whole: the layouts decide their conditions."""
    _testing.use_sql_handover(False)
    yield
    _testing.use_sql_handover(True)


@pytest.mark.usefixtures("query_road")
def test_layouts_answer_as_the_evaluator_on_sqlite_and_csv(tmp_path):
    rng = random.Random(2026)
    path = str(tmp_path / "t.db")
    con = sqlite3.connect(path)
    con.execute('CREATE TABLE t (id INTEGER PRIMARY KEY, Age INTEGER, name TEXT, code TEXT, v)')
    # A view's rows are read as a table's: typed, untyped and computed columns.
    con.execute("CREATE VIEW w AS SELECT id, Age, name, code || '' AS code, v FROM t")
    pool = [v for v in VALUES if not isinstance(v, bool)]
    rows = [(i, rng.choice(pool), rng.choice(pool), rng.choice(pool), rng.choice(pool)) for i in range(300)]
    con.executemany("INSERT INTO t VALUES (?, ?, ?, ?, ?)", rows)
    con.commit()
    con.close()
    csv_path = tmp_path / "t.csv"
    csv_path.write_text("id,AGE,Name,code,v\n" + "".join(
        ",".join("" if x is None else str(x) for x in r) + "\n" for r in rows), encoding="utf-8")
    queries = [(translated(s), "values") for s in statements(rng, 80)] + [(q, "nodes") for q in WRITTEN]
    views = [(translated(s), "values") for s in statements(rng, 40, "w")]
    views += [(q.replace("/t/", "/w/"), "nodes") for q in WRITTEN]
    doc = _vesko.open(path)
    before = _testing.row_conditions_laid_out()
    assert held_to_evaluator(doc, queries + views) == []
    # The table's and the view's rows were read through the layouts.
    assert _testing.row_conditions_laid_out() - before >= 80
    assert held_to_evaluator(_vesko.mount([str(csv_path)]), queries) == []


def qualified(rng, alias):
    """A condition on one side of a join, its columns qualified."""
    column = rng.choice(["Age", "name", "code", "v"])
    kind = rng.random()
    if kind < 0.6:
        return f"{alias}.{column} {rng.choice(OPS)} {rng.choice(TEXTS + NUMBERS)}"
    if kind < 0.8:
        return f"{alias}.{column} IS {'NOT ' if rng.random() < 0.5 else ''}NULL"
    return f"{alias}.{column} IN ({', '.join(rng.sample(TEXTS + NUMBERS, rng.randint(1, 3)))})"


@pytest.mark.parametrize("seed", [31, 2027])
def test_layouts_answer_as_the_evaluator_inside_a_list_of_pipes(seed):
    # A translated join counts each side in a pipe of its own inside a list,
    # whose walks gather no origins: their conditions are laid out there too.
    rng = random.Random(seed)
    rows = json_rows(rng, 300)
    # Keys past 2^53 and ties across kinds, so that a side's groups meet them.
    for row, big in zip(rows, [2**53, 2**53 + 1, float(2**53), "9007199254740993"] * 4):
        row["code"] = big
    doc = _vesko.loads(json.dumps({"t": rows, "u": rows[::3]}), "json")
    sqls = []
    for _ in range(40):
        on = rng.choice(["a.code = b.code", "a.code = b.name", "a.Age = b.v", "a.name = b.name"])
        sqls.append(f"SELECT COUNT(*) FROM t a JOIN u b ON {on} WHERE {qualified(rng, 'a')} AND {qualified(rng, 'b')}")
    queries = [(translated(s), "values") for s in sqls]
    queries += [("= @(" + q.split("[", 1)[0] + "[" + q.split("[", 1)[1] + " @| count)", "values")
                for q in WRITTEN if q.startswith("/t/*")]
    before = _testing.row_conditions_laid_out()
    assert held_to_evaluator(doc, queries) == []
    assert _testing.row_conditions_laid_out() - before >= 40


# Records of members of every kind under names a member read meets: texts
# that read as numbers or not, numbers, Null, booleans, lists of scalars and
# of containers, objects, missing members, keys that need escaping, and a
# key written twice (the first member of a name is the one read).
KINDS = [None, True, False, 0, 7, 7.0, -3, 2.5, 1e20, "7", "7.0", "007", " 7", "d7", "D7", "d70", "", "x", "é",
         "nan", "inf", "a\"b", [7], ["d7", 1], [[7]], [{"a": 1}], [], {"a": "d7"}, {}]
KEYS = ["dept", "Age", "code", 'we"ird', "back\\slash", "sp ace"]


def member_rows_text(rng, n):
    rows = []
    for i in range(n):
        members = [("id", i)]
        for key in KEYS:
            pick = rng.random()
            if pick < 0.15:
                continue
            members.append((key, rng.choice(KINDS)))
            if pick < 0.22:
                members.append((key, rng.choice(KINDS)))
        rng.shuffle(members)
        rows.append("{" + ", ".join(f"{json.dumps(k)}: {json.dumps(v)}" for k, v in members) + "}")
    return '{"t": [' + ", ".join(rows) + "]}"


def member_conditions(rng, n):
    names = ["::dept", "::Age", "::code", '::"we\\"ird"', '::"back\\\\slash"', '::"sp ace"', "::nothere", "::id"]
    literals = ['"d7"', '"7"', '"x"', '""', '"é"', '"a\\"b"', '"nan"', "7", "7.0", "2.5", "null", "true", '"D7"']
    ops = ["=", "!=", "<", ">=", "=="]

    def one(depth):
        pick = rng.random()
        if depth < 2 and pick < 0.15:
            return f"{one(depth + 1)} && {one(depth + 1)}"
        if depth < 2 and pick < 0.25:
            return f"({one(depth + 1)} || {one(depth + 1)})"
        if depth < 2 and pick < 0.3:
            return f"!({one(depth + 1)})"
        name = rng.choice(names)
        if pick < 0.38:
            return name
        if pick < 0.45:
            return f"{name} = {rng.choice(names)}"
        op = rng.choice(ops)
        literal = rng.choice(literals)
        if op == "==":
            literal = literal if literal.startswith('"') else f'"{literal}"'
        return f"{name} {op} {literal}"

    return [one(0) for _ in range(n)]


@pytest.mark.parametrize("seed", [3, 199])
def test_member_conditions_answer_as_the_evaluator(seed):
    # A condition on the record's own members (`::name`) is read through the
    # layout, a JSON member from its slot; each answer is held to the
    # evaluator's, as nodes and as counts.
    rng = random.Random(seed)
    doc = _vesko.loads(member_rows_text(rng, 400), "json")
    queries = []
    for cond in member_conditions(rng, 150):
        queries += [(f"/t/*[{cond}]::id", "values"), (f"/t/*[{cond}] @| count", "values")]
    before = _testing.row_conditions_laid_out()
    assert held_to_evaluator(doc, queries) == []
    assert _testing.row_conditions_laid_out() - before >= 150
    # The compact layout keeps scalar members apart; XML's attributes are
    # read as the other kinds read a property.
    compact = _vesko.loads(member_rows_text(rng, 200), "json2")
    xml = _vesko.loads("<t>" + "".join(
        f'<r id="{i}"' + "".join(f' {k}="{rng.choice(["d7", "7", "7.0", "", "x", "D7"])}"'
                                 for k in ("dept", "Age", "code") if rng.random() < 0.8) + "/>"
        for i in range(200)) + "</t>", "xml")
    assert held_to_evaluator(compact, queries[:120]) == []
    assert held_to_evaluator(xml, [(q.replace("/t/*", "/t/r"), how) for q, how in queries[:120]]) == []


def ordered_rows_text(rng, n, spoil):
    """Rows whose `id` rises through the array, but where `spoil` says: a
    repeated id, one out of order, a real, a text, a missing one, an `ID`
    beside it, a row that is no object."""
    ids = sorted(rng.sample(range(n * 3), n))
    rows = [{"id": i, "dept": f"d{rng.randrange(12)}", "Age": rng.choice([None, 17, 20, 30, "30", 45]),
             "Name": rng.choice(["a", "b", "é", None, 7])} for i in ids]
    at = rng.randrange(1, n - 1)
    if spoil == "repeat":
        rows[at]["id"] = rows[at - 1]["id"]
    elif spoil == "order":
        rows[at]["id"], rows[at + 1]["id"] = rows[at + 1]["id"], rows[at]["id"]
    elif spoil == "real":
        rows[at]["id"] = rows[at]["id"] + 0.5
    elif spoil == "text":
        rows[at]["id"] = str(rows[at]["id"])
    elif spoil == "missing":
        del rows[at]["id"]
    elif spoil == "twice":
        rows[at]["ID"] = -1
    elif spoil == "scalar":
        rows[at] = 5
    return json.dumps({"t": rows})


@pytest.mark.parametrize("spoil", [None, "repeat", "order", "real", "text", "missing", "twice", "scalar"])
def test_orders_over_rising_keys_answer_as_the_evaluator(spoil):
    # An order with a limit over rows whose key rises through the array is
    # read from that end until the limit is kept, and a bound on the key
    # tests only the rows within it; any row that spoils the rise sends the
    # query the whole way. Either way the answer is the evaluator's over
    # every row.
    rng = random.Random(hash(spoil) % 1000)
    doc = _vesko.loads(ordered_rows_text(rng, 3000, spoil), "json")
    wheres = ["", " WHERE dept = 'd7'", " WHERE dept = 'd1' AND Age >= 20", " WHERE Name = 'é' OR Age IS NULL",
              " WHERE dept = 'none'"]
    sqls = [f"SELECT id, Name, Age FROM t{w} ORDER BY id{d} LIMIT {k}" for w in wheres
            for d in ("", " DESC") for k in (1, 10, 400)]
    sqls += [f"SELECT {f}(id) FROM t{w}" for w in wheres for f in ("MAX", "MIN")]
    # Bounds on the rising key narrow the rows tested; a bound under "||"
    # or "!" narrows nothing.
    bounds = ["id >= 900 AND id < 1500", "id > 8000", "id <= 12", "id = 777", "id = 0777", "id = 2.5",
              "id >= 300 AND id <= 310 AND id <> 305", "(id > 8990 OR id < 5)", "NOT (id < 8000)", "id >= 100 AND id < 50",
              "id < 4000.5 AND dept = 'd2'", "id IN (3, 30, 300)", "Age > 20 AND id > 5000 AND id <= 5100"]
    sqls += [f"SELECT COUNT(*) FROM t WHERE {b}" for b in bounds]
    sqls += [f"SELECT id FROM t WHERE {b}" for b in bounds]
    queries = [(translated(s), "values") for s in sqls]
    queries += [(f"/t/*[{c}] @| count", "values") for c in
                ["::id < 700", "::id = 7.0", "::id >= 8000 && ::dept = \"d3\"", "::id > 10 || ::id < 3",
                 "!(::id > 10)", "::ID < 700"]]
    queries += [(q, "values") for q in ['/t/*[::dept = "d3"] @| top(5; ::id) | ::Name',
                                        '/t/*[::Age > 20] @| sort_by(::id) @| first(7) | ::id',
                                        '/t/*[::dept = "d3"]::id @| max', '/t/*[::dept != "d3"]::id @| min']]
    # Asked twice: the second time the rise is known.
    assert held_to_evaluator(doc, queries + queries) == []


def grouped(rng, table="t"):
    """A grouped statement: an aggregate of a column under a WHERE or none,
    by a column, with a HAVING or none, ordered and cut or not."""
    by = rng.choice(["Age", "name", "code", "v"])
    of = rng.choice(["Age", "code", "v", "id", "*"])
    fn = "COUNT" if of == "*" else rng.choice(["SUM", "AVG", "MIN", "MAX", "COUNT"])
    where = f" WHERE {condition(rng)}" if rng.random() < 0.7 else ""
    having = ""
    pick = rng.random()
    if pick < 0.3:
        having = f" HAVING {fn}({of}) {rng.choice(OPS)} {rng.choice(NUMBERS + TEXTS)}"
    elif pick < 0.45 and fn == "COUNT":
        having = f" HAVING COUNT({of}) > {rng.randint(0, 30)}"
    tail = f" ORDER BY {by} LIMIT {rng.randint(1, 6)}" if rng.random() < 0.3 else ""
    return f"SELECT {by}, {fn}({of}) FROM {table}{where} GROUP BY {by}{having}{tail}"


@pytest.mark.parametrize("seed", [215, 9])
def test_grouped_statements_read_through_layouts_answer_as_the_evaluator(seed):
    # The cast of an aggregated column and the group's keys are read per row
    # through layouts: Nulls, texts among numbers, reals, booleans, missing
    # members, members in another case, objects and lists; groups a WHERE
    # leaves empty or holding only Nulls; and counts over a join under a
    # WHERE, whose sides group their rows by the joined column.
    rng = random.Random(seed)
    rows = json_rows(rng, 300)
    doc = _vesko.loads(json.dumps({"t": rows, "u": rows[::3]}), "json")
    sqls = [grouped(rng) for _ in range(60)]
    sqls += [f"SELECT {c}, SUM(v) FROM t WHERE v IS NULL GROUP BY {c}" for c in ("code", "Age")]
    sqls += ["SELECT code, AVG(Age) FROM t WHERE Age = 'nothing' GROUP BY code",
             "SELECT code, MAX(v) FROM t WHERE id > 1000 GROUP BY code HAVING MAX(v) > 0"]
    for _ in range(12):
        on = rng.choice(["a.code = b.code", "a.Age = b.v", "a.name = b.name"])
        sqls.append(f"SELECT COUNT(*) FROM t a JOIN u b ON {on} WHERE {qualified(rng, 'a')}")
    queries = [(translated(s), "values") for s in sqls]
    assert held_to_evaluator(doc, queries) == []


# Expressions of a row's cells as a stage and as a group's key: the cells a
# branch taken reads are the value's origins, those a test reads are not.
STAGED = [
    "( /(/(?i)^v$/):: ?? ::w ?? 0)",
    "( /(/(?i)^v$/):::sql ?? ::v ?? ::(/(?i)^v$/))",
    '( /(/(?i)^age$/):: != null ? (( /(/(?i)^age$/):: | json) == "\\""* ? "t" : /(/(?i)^age$/)::) : null)',
    "( /(/(?i)^code$/):: | json)",
    "( /(/(?i)^age$/):: > 5 ? /(/(?i)^name$/):: : /(/(?i)^code$/)::)",
    "(::Age ?? ::code)",
    "(( /(/(?i)^age$/):: > 3))",
    '("~${ /(/(?i)^name$/)::}")',
    "( /(/(?i)^v$/):: * 2 ?? /(/(?i)^code$/)::)",
    "( /(/(?i)^nothing$/)::)",
    "( /(/(?i)^code$/):: * 1)",
    '( /(/(?i)^name$/):: + "1")',
]


@pytest.mark.parametrize("seed", [5, 215])
def test_cell_expressions_read_through_layouts_keep_the_evaluators_origins(seed):
    rng = random.Random(seed)
    doc = _vesko.loads(json.dumps({"t": json_rows(rng, 200)}), "json")
    queries = []
    for x in STAGED:
        queries += [(f"/t/* | {x}", "values"), (f"/t/* | {x} | ($_:::@origin)", "values"),
                    (f"/t/* | {x} | ($_:::origin)", "values"),
                    (f'/t/* | {x} @| group("k", ($_ | json)) | count | %(k = $.k; n = $_)', "values"),
                    (f'/t/* @| group("k", {x}) | ($_:::@origin)', "values"),
                    (f'/t/* @| group("k", {x}; "c", ::code) | count | %(k = $.k; c = $.c; n = $_)', "values")]
    assert held_to_evaluator(doc, queries) == []
