"""A SQL statement answered by sqlite3 and, translated, by the engine over the
same rows: as the SQLite file that sqlite3 answered from; as JSON, which
answers as sqlite3 does over the same values in columns with no type; and as
CSV files mounted together, one a table, whose headers write each column in
mixed case and whose fields are texts (NULL written as the empty field),
which answer as sqlite3 does over those texts as its .import holds them:
every column TEXT, an empty field the empty text.

`Peer.check` is the one comparison: every engine answer must equal sqlite3's,
as a multiset of rows unless ORDER BY fixes the order. Rows that ORDER BY
leaves as ties may come in any order, and a LIMIT may keep any of the rows
that SQL leaves it free to keep.
"""
import csv
import json
import math
import pathlib
import re
import sqlite3
import warnings


def csv_table(path):
    """Declared columns and rows of a CSV fixture: empty fields are NULL, a
    column of numbers is INTEGER or REAL, any other column TEXT."""
    with open(path, encoding="utf-8", newline="") as f:
        reader = csv.reader(f)
        header = next(reader)
        raw = list(reader)

    def number(field):
        for kind in (int, float):
            try:
                return kind(field)
            except ValueError:
                pass
        return None

    columns, kinds = [], []
    for i, name in enumerate(header):
        fields = [r[i] for r in raw if r[i] != ""]
        numbers = [number(f) for f in fields]
        if fields and all(n is not None for n in numbers):
            kind = "INTEGER" if all(isinstance(n, int) for n in numbers) else "REAL"
        else:
            kind = "TEXT"
        columns.append(f'"{name}" {kind}')
        kinds.append(kind)
    rows = [
        tuple(None if f == "" else (number(f) if k != "TEXT" else f) for f, k in zip(r, kinds)) for r in raw
    ]
    return columns, rows


def norm(value):
    """A value as the comparison sees it: numbers by value (sqlite3 and the
    engine may differ in int against float, and in the last bits of a mean),
    integers past 2^53 exactly."""
    if value is None:
        return ("null",)
    if isinstance(value, bool):
        return ("bool", value)
    if isinstance(value, int) and abs(value) > 2**53:
        return ("num", value)
    if isinstance(value, (int, float)):
        f = float(value)
        return ("num", float(f"{f:.12g}") if math.isfinite(f) else f)
    return ("text", value)


def norm_row(row):
    return tuple(norm(v) for v in row)


def ordered_agree(got, full, limit):
    """`got`, in order, against sqlite3's (row, key) pairs in SQL order: rows
    of one key may come in any order, and a LIMIT may end inside a key."""
    expected = len(full) if limit is None else min(limit, len(full))
    if len(got) != expected:
        return False
    classes = []
    for row, key in full:
        if classes and classes[-1][0] == key:
            classes[-1][1].append(row)
        else:
            classes.append((key, [row]))
    at = 0
    for row in got:
        while at < len(classes) and not classes[at][1]:
            at += 1
        if at == len(classes) or row not in classes[at][1]:
            return False
        classes[at][1].remove(row)
    return True


ORDER = re.compile(r" ORDER BY (\S+?)( DESC| ASC)?(?= LIMIT |$)", re.IGNORECASE)
LIMIT = re.compile(r" LIMIT (\d+)$", re.IGNORECASE)


def bare(name):
    return name.rsplit(".", 1)[-1].strip(';"`[]').lower()


def mixed_case(name):
    """The name with every other ASCII letter's case turned: "Name" as "NAmE"."""
    out, turn = [], False
    for c in name:
        if c.isascii() and c.isalpha():
            out.append(c.swapcase() if turn else c)
            turn = not turn
        else:
            out.append(c)
    return "".join(out)


def field_text(value):
    """A value as a CSV field holds it: its text, NULL as the empty field."""
    return "" if value is None else str(value)


class Outcome:
    def __init__(self):
        self.cases = 0
        self.refused = []
        self.warned = []
        self.differences = []

    def summary(self):
        return (f"{self.cases} statements: {len(self.differences)} answers differ, {len(self.refused)} refused, "
                f"{len(self.warned)} with warnings")


class Peer:
    """Tables made by sqlite3 from declared columns and rows, the JSON
    document of the same rows as sqlite3 stored them, and beside it the same
    values in tables whose columns have no type, which answer for JSON."""

    def __init__(self, vesko, path, tables):
        self.vesko = vesko
        self.path = str(path)
        self.untyped = str(path) + ".untyped"
        self.texts = str(path) + ".texts"
        folder = pathlib.Path(str(path) + ".csv")
        folder.mkdir()
        con = sqlite3.connect(self.path)
        plain = sqlite3.connect(self.untyped)
        texts = sqlite3.connect(self.texts)
        csv_files = []
        self.csv_rows = {}
        try:
            doc = {}
            for name, (columns, rows) in tables.items():
                con.execute(f'CREATE TABLE "{name}" ({", ".join(columns)})')
                con.executemany(f'INSERT INTO "{name}" VALUES ({", ".join("?" * len(columns))})', rows)
                cur = con.execute(f'SELECT * FROM "{name}" ORDER BY rowid')
                header = [d[0] for d in cur.description]
                stored = cur.fetchall()
                doc[name] = [dict(zip(header, row)) for row in stored]
                plain.execute(f'CREATE TABLE "{name}" ({", ".join(chr(34) + h + chr(34) for h in header)})')
                plain.executemany(f'INSERT INTO "{name}" VALUES ({", ".join("?" * len(header))})', stored)
                fields = [tuple(field_text(v) for v in row) for row in stored]
                # An empty field is the empty text, as sqlite3's .import holds it.
                held = fields
                written = [mixed_case(h) for h in header]
                # Every column TEXT, as sqlite3's .import makes it.
                texts.execute(f'CREATE TABLE "{name}" ({", ".join(chr(34) + h + chr(34) + " TEXT" for h in written)})')
                texts.executemany(f'INSERT INTO "{name}" VALUES ({", ".join("?" * len(header))})', held)
                csv_files.append(str(folder / f"{name}.csv"))
                with open(csv_files[-1], "w", encoding="utf-8", newline="") as f:
                    writer = csv.writer(f, lineterminator="\n")
                    writer.writerow(written)
                    writer.writerows(fields)
                self.csv_rows[name.lower()] = held
            con.commit()
            plain.commit()
            texts.commit()
        finally:
            con.close()
            plain.close()
            texts.close()
        self.rows = {name.lower(): rows for name, rows in doc.items()}
        self.roads = [("json", vesko.loads(json.dumps(doc), "json"), self.untyped),
                      ("sqlite", vesko.open(self.path), self.path),
                      ("csv", vesko.mount(csv_files), self.texts)]
        # Each CSV file alone, a document of one table, answers a statement
        # over that table; a mount of one file is that file.
        self.single = {pathlib.Path(p).stem.lower(): (vesko.open(p), vesko.mount([p])) for p in csv_files}

    def expected(self, statement, path=None):
        """sqlite3's answer, and what fixes its order: (rows, (row, key) pairs
        in SQL order or None, limit or None); None when sqlite3 refuses it."""
        # sqlite3 runs one statement: the semicolons after it go, as they go
        # before translating.
        statement = statement.rstrip().rstrip(";")
        con = sqlite3.connect(path or self.path)
        try:
            try:
                cur = con.execute(statement)
                rows = [norm_row(r) for r in cur.fetchall()]
            except sqlite3.Error:
                return None
            names = [bare(d[0]) for d in cur.description]
            limit_match = LIMIT.search(statement)
            limit = int(limit_match.group(1)) if limit_match else None
            unlimited = statement[: limit_match.start()] if limit_match else statement
            order = ORDER.search(unlimited)
            if order is None:
                if limit is None:
                    return rows, None, None
                # SQL keeps any `limit` rows of the whole answer.
                return rows, [(norm_row(r), 0) for r in con.execute(unlimited).fetchall()], limit
            term = order.group(1)
            if bare(term) in names:
                at = names.index(bare(term))
                full = [(norm_row(r), norm(r[at])) for r in con.execute(unlimited).fetchall()]
            else:
                # The key beside each row: the select list and the key.
                head, rest = unlimited.split(" FROM ", 1)
                keyed = con.execute(f"{head}, {term} FROM {rest}").fetchall()
                full = [(norm_row(r[:-1]), norm(r[-1])) for r in keyed]
            return rows, full, limit
        finally:
            con.close()

    def engine(self, doc, road, text, star, statement):
        values = doc.values(text)
        out = []
        for v in values:
            if isinstance(v, dict):
                out.append(tuple(v.values()))
            elif star:
                # A locator names its row: by position in JSON, by rowid in
                # SQLite, as "row[k]" in a CSV file.
                words = statement.split()
                name = bare(words[[w.upper() for w in words].index("FROM") + 1])
                last = v.rsplit("/", 1)[1]
                if road == "csv":
                    out.append(self.csv_rows[name][int(re.fullmatch(r"row\[(\d+)\]", last).group(1)) - 1])
                    continue
                index = int(last)
                out.append(tuple(self.rows[name][index if road == "json" else index - 1].values()))
            else:
                out.append((v,))
        return [norm_row(r) for r in out]

    def check(self, statement, outcome):
        """Runs the statement on every road; records refusals, warnings and
        answers that differ from sqlite3's."""
        if self.expected(statement) is None:
            return
        outcome.cases += 1
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                text = self.vesko.translate(statement, "sql")
            except ValueError as e:
                outcome.refused.append((statement, str(e)))
                return
        notes = [str(w.message) for w in caught]
        if notes:
            outcome.warned.append((statement, notes))
        star = any(n.startswith("SELECT *") for n in notes)
        roads = list(self.roads)
        words = statement.split()
        upper = [w.upper() for w in words]
        table = bare(words[upper.index("FROM") + 1])
        # A CSV file alone is its one table, joined with itself too.
        if "JOIN" not in upper or bare(words[upper.index("JOIN") + 1]) == table:
            alone = self.single[table]
            roads += [("csv", alone[0], self.texts), ("csv", alone[1], self.texts)]
        for road, doc, path in roads:
            rows, full, limit = self.expected(statement, path)
            try:
                got = self.engine(doc, road, text, star, statement)
            except ValueError as e:
                outcome.differences.append((statement, text, road, f"engine error: {e}"))
                continue
            except (IndexError, KeyError, ValueError, AttributeError):
                outcome.differences.append((statement, text, road, "engine answers no row locators"))
                continue
            same = ordered_agree(got, full, limit) if full is not None else sorted(got) == sorted(rows)
            if not same:
                outcome.differences.append((statement, text, road, f"engine {got}, sqlite3 {rows}"))


class JsonPeer:
    """Rows of JSON objects, booleans, objects and arrays among their values,
    as sqlite3 holds them loaded with json_extract into columns with no type
    (true as 1, an object or an array as its JSON text), beside the JSON
    document the engine answers from."""

    def __init__(self, vesko, path, tables):
        self.vesko = vesko
        self.path = str(path)
        con = sqlite3.connect(self.path)
        try:
            for name, (columns, rows) in tables.items():
                con.execute(f'CREATE TABLE "{name}" ({", ".join(chr(34) + c + chr(34) for c in columns)})')
                picks = ", ".join(f"json_extract(value, '$.\"{c}\"')" for c in columns)
                con.execute(f'INSERT INTO "{name}" SELECT {picks} FROM json_each(?)', (json.dumps(rows),))
            con.commit()
        finally:
            con.close()
        self.doc = vesko.loads(json.dumps({name: rows for name, (_, rows) in tables.items()}), "json")

    def check(self, statement, outcome):
        """As Peer.check, over the one JSON road."""
        expected = Peer.expected(self, statement)
        if expected is None:
            return
        outcome.cases += 1
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                text = self.vesko.translate(statement, "sql")
            except ValueError as e:
                outcome.refused.append((statement, str(e)))
                return
        rows, full, limit = expected
        try:
            got = [norm_row(tuple(v.values()) if isinstance(v, dict) else (v,)) for v in self.doc.values(text)]
        except ValueError as e:
            outcome.differences.append((statement, text, "json", f"engine error: {e}"))
            return
        same = ordered_agree(got, full, limit) if full is not None else sorted(got) == sorted(rows)
        if not same:
            outcome.differences.append((statement, text, "json", f"engine {got}, sqlite3 {rows}"))
