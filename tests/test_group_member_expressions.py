"""An expression in a group's parentheses is read on every member, as the
same expression after `$_ |` is; sqlite3 computes the same sums."""

import json
import sqlite3

import pytest

import _vesko

ROWS = [("a", 2, 1.5), ("a", 3, 10), ("a", 1, 4), ("b", 5, 2), ("c", 4, -1), ("c", 0, 0.25)]


def sqlite_sums(expression):
    db = sqlite3.connect(":memory:")
    db.execute("create table t (k, q, p)")
    db.executemany("insert into t values (?, ?, ?)", ROWS)
    return dict(db.execute(f"select k, sum({expression}) from t group by k order by k"))


def group_sums(body):
    text = json.dumps([{"k": k, "q": q, "p": p} for k, q, p in ROWS])
    out = _vesko.run(f"/* @| group(::k) | %(k = $.k; s = ({body}))", text, "json")
    return {r["k"]: r["s"] for r in map(json.loads, out)}


@pytest.mark.parametrize("body,sql", [
    ("::q @| sum", "q"),
    ("::q * 2 @| sum", "q * 2"),
    ("::q * ::p @| sum", "q * p"),
    ("::q + ::p @| sum", "q + p"),
    ("::q - ::p * 2 @| sum", "q - p * 2"),
    ("- ::q @| sum", "-q"),
    ("(::q > 1 ? ::q : 0) @| sum", "case when q > 1 then q else 0 end"),
])
def test_member_arithmetic_sums_as_sqlite(body, sql):
    assert group_sums(body) == pytest.approx(sqlite_sums(sql))


@pytest.mark.parametrize("body", ["::q * ::p @| sum", "::q + 1 @| max", "::q * 2 @| count"])
def test_parentheses_read_members_as_the_topic_pipe(body):
    assert group_sums(body) == group_sums("$_ | " + body)


def test_group_values_outside_the_members_stay_one():
    # Neither a register nor a literal reads the members: one value a group.
    assert group_sums("$.k @| count") == {"a": 1, "b": 1, "c": 1}
    assert group_sums("1 @| sum") == {"a": 1, "b": 1, "c": 1}


def test_member_expression_written_as_json_gives_every_member():
    assert group_sums("::q * 2 | json") == {"a": ["4", "6", "2"], "b": "10", "c": ["8", "0"]}


def test_csv_rows_group_as_json_records(tmp_path):
    path = tmp_path / "rows.csv"
    path.write_text("k,q,p\n" + "".join(f"{k},{q},{p}\n" for k, q, p in ROWS))
    doc = _vesko.open(str(path))
    out = doc.values("/* @| group(::k) | %(k = $.k; s = (::q * ::p @| sum))")
    assert {r["k"]: r["s"] for r in out} == pytest.approx(sqlite_sums("q * p"))


def stream_text():
    return json.dumps([{"k": k, "q": q, "p": p} for k, q, p in ROWS])


def sqlite_total(expression):
    db = sqlite3.connect(":memory:")
    db.execute("create table t (k, q, p)")
    db.executemany("insert into t values (?, ?, ?)", ROWS)
    return db.execute(f"select sum({expression}) from t").fetchone()[0]


# The whole stream reads a relative path on every capsa, as a group reads it
# on every member: a record over it and a push onto it sum all the rows.
@pytest.mark.parametrize("body,sql", [
    ("::q @| sum", "q"),
    ("::q * ::p @| sum", "q * p"),
    ("- ::q @| sum", "-q"),
])
def test_whole_stream_record_and_push_read_every_capsa(body, sql):
    expected = sqlite_total(sql)
    [record] = _vesko.run(f"/* @| %(s = ({body}))", stream_text(), "json")
    assert json.loads(record)["s"] == pytest.approx(expected)
    pushed = _vesko.run(f"/* @| .s({body}) | $.s", stream_text(), "json")
    assert [json.loads(v) for v in pushed] == pytest.approx([expected] * len(ROWS))


def test_whole_stream_record_counts_and_picks_over_every_capsa():
    db = sqlite3.connect(":memory:")
    db.execute("create table t (k, q, p)")
    db.executemany("insert into t values (?, ?, ?)", ROWS)
    n, m = db.execute("select count(q), max(p * 2) from t").fetchone()
    [record] = _vesko.run("/* @| %(n = (::q @| count); m = (::p * 2 @| max); j = (::k | json))", stream_text(), "json")
    assert json.loads(record) == {"n": n, "m": m, "j": [json.dumps(k) for k, _, _ in ROWS]}
