"""An expression in a group's parentheses is read on every member, as the
same expression after `$_ |` is; sqlite3 computes the same sums."""

import json
import math
import random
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


# ---- A function around an aggregate, seeded -----------------------------------
#
# Over seeded rows, every group's aggregate is what sqlite3 answers for it,
# and a function written around the aggregate works on that one value: it
# answers what the same function answers after the aggregate's own pipe, in
# a group and over the whole stream alike.

def seeded_rows(seed=171, n=40):
    rnd = random.Random(seed)
    return [(rnd.choice("abcd"), rnd.randint(-20, 40), round(rnd.uniform(-5, 5), 2)) for _ in range(n)]


SEEDED = seeded_rows()

# (the aggregate in the query, the same in sqlite3)
AGGREGATES = [
    ("::q @| sum", "sum(q)"),
    ("::p @| mean", "avg(p)"),
    ("::q @| min", "min(q)"),
    ("::p @| max", "max(p)"),
    ("::q @| count", "count(q)"),
    ('::q @| join("-")', "group_concat(q, '-')"),
]

# Calls with the aggregate as X: the reference's functions of a number or a
# text, nested calls and arithmetic inside a call among them.
CALLS = [
    "round(X; 1)", "round(X)", "floor(X)", "ceil(X)", "abs(X)", "sqrt(abs(X))", "log10(abs(X) + 1)",
    "pow(X; 2)", "exp(X div 100)", "number(X)", "default(X; 0)",
    "upper(X)", "lower(X)", "title(X)", "trim(X)", "cc(X)", "bc(X)", "wc(X)", "sha256(X)", "base64(X)",
    "hex(X)", "repeat(X; 2)", "substr(X; 1..3)", "lpad(X; 40)", "casefold(X)",
]


def seeded_text():
    return json.dumps([{"k": k, "q": q, "p": p} for k, q, p in SEEDED])


def seeded_db():
    db = sqlite3.connect(":memory:")
    db.execute("create table t (k, q, p)")
    db.executemany("insert into t values (?, ?, ?)", SEEDED)
    return db


def grouped(fields):
    out = _vesko.run(f"/* @| group(::k) | %(k = $.k; {fields})", seeded_text(), "json")
    return {r["k"]: r for r in map(json.loads, out)}


def whole(fields):
    [record] = _vesko.run(f"/* @| %({fields})", seeded_text(), "json")
    return json.loads(record)


def agrees(answer, sql):
    return answer == sql if isinstance(sql, str) else answer == pytest.approx(sql)


@pytest.mark.parametrize("aggregate,sql", AGGREGATES)
def test_functions_of_an_aggregate_take_its_one_value(aggregate, sql):
    db = seeded_db()
    by_key = dict(db.execute(f"select k, {sql} from t group by k"))
    total = db.execute(f"select {sql} from t").fetchone()[0]
    fields = "; ".join([f"a = ({aggregate})"] + [f"c{i} = {call.replace('X', f'({aggregate})')}; "
                                                 f"d{i} = ({aggregate} | {pipe_form(call)})"
                                                 for i, call in enumerate(CALLS)])
    for answer, expected in [(r, by_key[k]) for k, r in grouped(fields).items()] + [(whole(fields), total)]:
        assert agrees(answer["a"], expected)
        for i, call in enumerate(CALLS):
            # One value, never a list of the members' values.
            assert not isinstance(answer[f"c{i}"], list), call
            assert answer[f"c{i}"] == answer[f"d{i}"], call


def pipe_form(call):
    """The call written as a stage after the aggregate: "round(X; 1)" is
    "round(1)", "sqrt(abs(X))" is "abs | sqrt"."""
    name, rest = call.split("(", 1)
    inner = rest[:-1]
    if inner.startswith("X; "):
        return f"{name}({inner[3:]})"
    if inner == "X":
        return name
    if inner.startswith("abs(X)"):
        return f"abs | ({'$_' + inner[6:]}) | {name}"
    if inner == "X div 100":
        return f"$_ div 100 | {name}"
    raise AssertionError(call)


def test_functions_of_an_aggregate_answer_as_python():
    db = seeded_db()
    sums = dict(db.execute("select k, sum(q) from t group by k"))
    means = dict(db.execute("select k, avg(p) from t group by k"))
    answers = grouped("s = abs((::q @| sum)); f = floor((::p @| mean)); c = ceil((::p @| mean)); "
                      "r = round((::p @| mean); 2); u = upper((::k @| join(\"\"))); n = cc((::q @| join(\",\")))")
    for k, r in answers.items():
        qs = [q for kk, q, _ in SEEDED if kk == k]
        assert r["s"] == abs(sums[k]) and r["f"] == math.floor(means[k]) and r["c"] == math.ceil(means[k])
        assert r["r"] == pytest.approx(means[k], abs=0.005)
        assert r["u"] == k.upper() * len(qs) and r["n"] == len(",".join(map(str, qs)))


# An expression over members that no aggregate closes gives one value per
# member, in member order (one member: that value alone), never the first
# member's value for the group; an aggregate inside it is the group's.
# (body, the value for one member (q, p) among all of its group's)
MEMBER_FORMS = [
    ("::q * 2", lambda q, p, group: q * 2),
    ("- ::q", lambda q, p, group: -q),
    ("::q + ::p", lambda q, p, group: q + p),
    ("(::q > 0 ? ::q : 0)", lambda q, p, group: q if q > 0 else 0),
    ("(::q > 0)", lambda q, p, group: q > 0),
    ('"${::q}"', lambda q, p, group: str(q)),
    ("::q ?? 0", lambda q, p, group: q),
    ("round(::p)", lambda q, p, group: math.copysign(math.floor(abs(p) + 0.5), p)),
    ("::q * 2 + (::q @| count)", lambda q, p, group: q * 2 + len(group)),
    ("::q * 100 div (::q @| sum)", lambda q, p, group: q * 100 / sum(g for g, _ in group)),
    ("::p - (::p @| mean)", lambda q, p, group: p - sum(g for _, g in group) / len(group)),
    ("(::q == (::q @| max) ? 1 : 0)", lambda q, p, group: int(q == max(g for g, _ in group))),
]


def collapsed(values):
    return values[0] if len(values) == 1 else values


@pytest.mark.parametrize("body,per_member", MEMBER_FORMS)
def test_member_expressions_give_each_member_value(body, per_member):
    for k, r in grouped(f"x = {body}").items():
        group = [(q, p) for kk, q, p in SEEDED if kk == k]
        assert r["x"] == pytest.approx(collapsed([per_member(q, p, group) for q, p in group])), k
    everyone = [(q, p) for _, q, p in SEEDED]
    assert whole(f"x = {body}")["x"] == pytest.approx([per_member(q, p, everyone) for q, p in everyone])


def test_member_expressions_in_stages_and_pushes():
    text = stream_text()
    # After a group, a value stage and a push give every member's value; a
    # condition holds where some member's does.
    assert [json.loads(v) for v in _vesko.run("/* @| group(::k) | ::q * 2 | json", text, "json")] == [
        [4, 6, 2], 10, [8, 0]]
    assert _vesko.run("/* @| group(::k) | .x(- ::q) | $.x | json", text, "json") == [
        '[-2, -3, -1]', '-5', '[-4, 0]']
    assert _vesko.run("/* @| group(::k) | [::q * 2 > 9] | $.k", text, "json") == ["b"]
    assert _vesko.run("/* @| group(::k) | [::q + 1 > 4] | $.k", text, "json") == ["b", "c"]
    assert json.loads(_vesko.run("/* @| %(x = ::q)", text, "json")[0]) == {"x": [q for _, q, _ in ROWS]}


# A stage that opens with an operator takes the topic on its left ("| - 3" is
# "$_ - 3"); a negation is a group, "| (- x)": sqlite3's -q.
def test_a_stage_opening_with_an_operator_and_a_negation():
    text = stream_text()
    qs = [q for _, q, _ in ROWS]
    assert _vesko.run("/*::q | - 3", text, "json") == [str(q - 3) for q in qs]
    assert _vesko.run("/*::q | - $_", text, "json") == ["0"] * len(qs)
    assert _vesko.run("/*::q | (- $_)", text, "json") == [str(-q) for q in qs]
    assert _vesko.run("/* | (- ::q)", text, "json") == [str(-q) for q in qs]
    assert _vesko.run("/*::q | * 2", text, "json") == [str(q * 2) for q in qs]
    assert _vesko.run("/*::q | + 1 * 2", text, "json") == [str(q + 2) for q in qs]
    assert group_sums("$_ | (- ::q) @| sum") == sqlite_sums("-q")
    assert _vesko.run("/* | (- ::q) @| sum", text, "json") == [str(sqlite_total("-q"))]
    with pytest.raises(ValueError, match=r"a value expression after '@\|' has no result to read"):
        _vesko.run("/* @| ($_ | (- ::q) @| sum)", text, "json")


# ---- Call arguments that read the members -------------------------------------
#
# A call whose argument reads the members ("round(::p; ::d)") is read on each
# member, its argument with it: every member's value is what the same call
# gives on that member's node alone, never the first member's argument.

def digit_rows(seed=172, n=24):
    rnd = random.Random(seed)
    return [{"k": rnd.choice("abc"), "p": round(rnd.uniform(-50, 50), 4), "d": rnd.randint(0, 3), "s": "xyzw"[:rnd.randint(1, 4)]}
            for _ in range(n)]


MEMBER_CALLS = [
    "round(::p; ::d)",
    "(::p | round(::d))",
    "($_ | ::p | round(::d))",
    "round(::p; ::d) * 2",
    "(::p | round(::d) | json)",
    "lpad(::s; ::d + 3)",
    "round(::p; ::d - (::d @| min))",
]


@pytest.mark.parametrize("call", MEMBER_CALLS)
def test_call_arguments_are_read_on_each_member(call):
    rows = digit_rows()
    text = json.dumps(rows)
    alone = [json.loads(v) for v in _vesko.run(f"/* | %(x = {call})", text, "json")]
    # "::d - (::d @| min)" takes the minimum over the group (or the stream).
    if "@| min" in call:
        lows = {}
        for r in rows:
            lows[r["k"]] = min(lows.get(r["k"], r["d"]), r["d"])
        alone = [json.loads(_vesko.run(f"= {r['p']} | round({r['d'] - lows[r['k']]})", "{}", "json")[0]) for r in rows]
        overall = min(r["d"] for r in rows)
        whole_expected = [json.loads(_vesko.run(f"= {r['p']} | round({r['d'] - overall})", "{}", "json")[0]) for r in rows]
    else:
        alone = [a["x"] for a in alone]
        whole_expected = alone
    out = _vesko.run(f"/* @| group(::k) | %(k = $.k; x = {call})", text, "json")
    for record in map(json.loads, out):
        members = [a for r, a in zip(rows, alone) if r["k"] == record["k"]]
        assert record["x"] == collapsed(members), (call, record["k"])
    [record] = _vesko.run(f"/* @| %(x = {call})", text, "json")
    assert json.loads(record)["x"] == whole_expected, call


def test_call_arguments_per_member_before_an_aggregate_and_refused_after():
    rows = digit_rows()
    text = json.dumps(rows)
    rounded = [json.loads(v) for v in _vesko.run("/* | ::p | round(::d)", text, "json")]
    out = _vesko.run("/* @| group(::k) | %(k = $.k; s = (::p | round(::d) @| sum))", text, "json")
    for record in map(json.loads, out):
        assert record["s"] == pytest.approx(sum(v for r, v in zip(rows, rounded) if r["k"] == record["k"]))
    # After the aggregate, or on the group's own capsa, the members have no
    # value each for the argument to take.
    for query in ("/* @| group(::k) | %(s = (::p @| sum | round(::d)))", "/* @| group(::k) | round(::d)",
                  "/* @| %(s = (::p @| sum | round(::d)))"):
        with pytest.raises(ValueError, match=r"refused: round: the argument '::d' reads each member"):
            _vesko.run(query, text, "json")


def test_a_nested_query_pushed_on_a_group_starts_at_every_member():
    # sqlite3's sums a group; a nested query reads all of its members, not
    # the first one's alone.
    text = stream_text()
    sums = sqlite_sums("q")
    out = _vesko.run("/* @| group(::k) | .s(::q @| sum) | %(k = $.k; s = $.s)", text, "json")
    assert {r["k"]: r["s"] for r in map(json.loads, out)} == sums
    out = _vesko.run("/* @| group(::k) | .n(/* @| count) | .q(::q) | %(k = $.k; n = $.n; q = $.q)", text, "json")
    assert [json.loads(r) for r in out] == [{"k": "a", "n": 9, "q": [2, 3, 1]}, {"k": "b", "n": 3, "q": 5},
                                            {"k": "c", "n": 6, "q": [4, 0]}]


@pytest.mark.parametrize("stage", ["@| corr(::q; ::p)", "@| number(::q)", "@| outline(::q; ::k)", "@| timeline(::q)",
                                   "| round(::q)"])
def test_stage_arguments_over_group_capsae_are_refused_by_name(stage):
    name = stage.split("| ")[1].split("(")[0]
    with pytest.raises(ValueError, match=rf"refused: {name}: the argument '::q' reads each member"):
        _vesko.run(f"/* @| group(::k) {stage}", stream_text(), "json")
