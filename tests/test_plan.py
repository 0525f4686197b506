import base64
import random

import pytest

import _vesko

HEAD = ".!tesk\n.!verbatim\n\n# vesko/plan payload \u2014 engine-emitted.\n(/meta)\n"
STORE = '{"items": [{"name": "pen", "price": 1}, {"name": "ink", "price": 20}, {"name": "pad"}], "a": [1, 2, 3]}'


def meta(query):
    return HEAD + "contract=vesko/plan\nversion=1\nquery=" + query + "\n()\n\n"


def est(low, high=None, confidence="exact", requests=0):
    out = f"!int\n\"nodes-min\"={low}\n"
    if high is not None:
        out += f"!int\n\"nodes-max\"={high}\n"
    return out + f"!int\nrequests={requests}\nlatency=memory\nconfidence={confidence}\n"


def step(branch, j, axis="child", name=None, scope=None, anchored=True, conjunct=None, residual=0, estimate=""):
    out = f"[/plan/@steps]\nbranch={branch}\n!int\nstep={j}\nanchored={'true' if anchored else 'false'}\naxis={axis}\n"
    if name is not None:
        out += f"name={name}\n"
    if scope is not None:
        out += f"scope={scope}\n"
    if conjunct is not None:
        out += f"conjunct={conjunct}\n"
    return out + f"!int\nresidual={residual}\n" + estimate


def total(estimate):
    return "(/plan/estimate)\n" + estimate + "()\n"


@pytest.fixture(scope="module")
def store():
    return _vesko.loads(STORE, "json")


def test_head_is_68_bytes_and_the_document_of_a_two_step_path():
    assert len(HEAD.encode()) == 68
    doc = _vesko.loads('{"a": {"b": 1}}', "json")
    expected = (
        meta("/a/b")
        + step(0, 0, name="a", scope="/", estimate=est(1, 1))
        + step(0, 1, name="b", scope="/a", estimate=est(1, 1))
        + "[]\n\n"
        + total(est(1, 1))
    )
    assert doc.plan("/a/b") == expected
    assert doc.plan(query="/a/b", budget="nodes=1,strict") == expected  # never refuses


ONE = est(1, 1)
CASES = [
    # Every child of a list: the estimate of the last step is the branch's.
    ("/a/*", step(0, 0, name="a", scope="/", estimate=ONE) + step(0, 1, scope="/a", estimate=est(3, 3)), est(3, 3)),
    # Only the first predicate is offered; JSON does not say whether it applies it.
    (
        '/items/*[::price > 10][::name = "x"]',
        step(0, 0, name="items", scope="/", estimate=ONE)
        + step(0, 1, scope="/items", conjunct="::price > 10 (unknown)", residual=2, estimate=est(0, 3, "bound")),
        est(0, 3, "bound"),
    ),
    ('/items/*[::name = "ink"]', None, None),
    # A positional predicate is no conjunct but still residual.
    (
        "/items/*[2]",
        step(0, 0, name="items", scope="/", estimate=ONE) + step(0, 1, scope="/items", residual=1, estimate=est(3, 3)),
        est(3, 3),
    ),
    # A union adds its branches side by side.
    (
        "/a/* || /items",
        step(0, 0, name="a", scope="/", estimate=ONE)
        + step(0, 1, scope="/a", estimate=est(3, 3))
        + step(1, 0, name="items", scope="/", estimate=ONE),
        est(4, 4),
    ),
    # Joined parts come first, with their own branch prefixes.
    (
        "/a/* <=> /items/*",
        step("0.0", 0, name="items", scope="/", estimate=ONE)
        + step("0.0", 1, scope="/items", estimate=est(3, 3))
        + step(0, 0, name="a", scope="/", estimate=ONE)
        + step(0, 1, scope="/a", estimate=est(3, 3)),
        est(6, 6),
    ),
    # After a descendant step the scope is lost; a plain named child step
    # after it is passed over.
    (
        "/items//price/x",
        step(0, 0, name="items", scope="/", estimate=ONE)
        + step(0, 1, axis="descendant", name="price", scope="/items", estimate=est(2, 2))
        + step(0, 2, name="x"),
        est(2, 2),
    ),
    # A step the source is not asked about makes the whole cost unknown.
    (
        "/items\\a",
        step(0, 0, name="items", scope="/", estimate=ONE) + step(0, 1, axis="walk", name="a", scope="/items"),
        None,
    ),
    ("*//name", step(0, 0, axis="walk", name="name", scope="/"), None),
    # Starts elsewhere than the root: not anchored, nothing asked.
    ("$$.x/a", step(0, 0, name="a", anchored=False), None),
    ("((!1))/a/b", step(0, 0, name="a", anchored=False) + step(0, 1, name="b", anchored=False), None),
]


@pytest.mark.parametrize("query,steps,estimate", [c for c in CASES if c[1] is not None])
def test_plan_documents(store, query, steps, estimate):
    expected = meta(query) + steps + "[]\n\n" + (total(estimate) if estimate else "")
    assert store.plan(query) == expected


def test_a_text_literal_is_written_as_query_text(store):
    text = store.plan('/items/*[::name = "ink"]')
    assert 'conjunct=::name = "ink" (unknown)\n' in text


def test_a_plan_without_steps_ends_after_the_meta_section(store):
    assert store.plan("= 1") == meta("= 1")


def read_back(tmp_path, plan):
    path = tmp_path / "plan.tesk"
    path.write_text(plan, encoding="utf-8", newline="")
    return _vesko.open(str(path))


@pytest.mark.parametrize(
    "query,lines",
    [
        # A line carries a tab as it is; a line break or NUL travels embedded.
        ("/a\t/*", ["query=/a\t/*"]),
        ("/a/*  ", ["query=/a/*  "]),
        ("/a\n/*", ["!std/enc/plain", "query=" + base64.urlsafe_b64encode(b"/a\n/*").decode().rstrip("=")]),
        ("/a\r\n/*", ["!std/enc/plain", "query=" + base64.urlsafe_b64encode(b"/a\r\n/*").decode().rstrip("=")]),
    ],
)
def test_the_query_line_holds_the_query(store, query, lines):
    text = store.plan(query)
    assert text.split("\n")[7:7 + len(lines)] == lines
    assert "\r" not in text and text.endswith("\n")


def test_the_plan_reads_back_as_the_query_that_ran(tmp_path):
    doc = _vesko.loads('{"a": ["tab\\there", "tab here"]}', "json")
    query = '/a/*[:: = "tab\there"]'
    assert doc.nodes(query) == ["/a/0"]
    [back] = read_back(tmp_path, doc.plan(query)).values("/meta/query::")
    assert back == query and doc.nodes(back) == ["/a/0"]


# Queries holding every character a line might lose, in names and literals:
# each plan reads back as tesk to its query, its steps to the names walked.
ODD = ["\t", "\n", "\r", "\r\n", "\x0b", "\x0c", "\x85", "\u2028", "\u2029", " ", "#", "=", "$", "(", "]", "é"]


def test_generated_queries_read_back_from_their_plans(tmp_path):
    rng = random.Random(1601)
    doc = _vesko.loads('{"a": {"b": 1}}', "json")
    for _ in range(60):
        name = "".join(rng.choice(ODD + ["x"]) for _ in range(rng.randint(1, 6)))
        literal = "".join(rng.choice(ODD + ["v"]) for _ in range(rng.randint(0, 6)))
        query = rng.choice(["/a/", "/a\n/", "/a\r\n/"]) + f'"{name}"[:: = "{literal}"]'
        plan = read_back(tmp_path, doc.plan(query))
        assert plan.values("/meta/query::") == [query]
        assert plan.values("//name::") == ["a", name]


def test_the_budget_caps_the_estimators_but_never_refuses(store):
    text = store.plan("/a/*", "nodes=2")
    assert step(0, 1, scope="/a", estimate=est(3, None, "bound")) in text
    assert text.endswith(total(est(3, None, "bound")))


@pytest.mark.parametrize(
    "budget,error",
    [
        ("nodes=x", "budget nodes: a count with an optional k/M/G/T or Ki/Mi/Gi/Ti unit; got 'x'"),
        ("depth=3", "budget takes nodes=N, bytes=N, requests=N and strict, comma-separated; got 'depth=3'"),
    ],
)
def test_a_bad_budget_text_is_a_value_error(store, budget, error):
    with pytest.raises(ValueError) as info:
        store.plan("/a", budget)
    assert str(info.value) == error


def test_a_bad_query_is_a_value_error(store):
    with pytest.raises(ValueError, match="^parse error"):
        store.plan("/a/[")


@pytest.mark.parametrize("method", ["values", "nodes", "value", "records"])
@pytest.mark.parametrize(
    "query,budget,message",
    [
        ("/a/*", "nodes=2", "the plan reaches at least 3 nodes; the budget allows 2"),
        ("/a/* || /items/*", "nodes=5", "the plan estimates 6 nodes; the budget allows 5"),
        ("/a/* || /items/*[::price > 10]", "nodes=5", "the plan estimates up to 6 nodes; the budget allows 5"),
        ("/items\\a", "strict", "the plan's cost is unknown (no estimator answers) and the budget is strict"),
        ("/a/*", "nodes=2,strict", "the plan reaches at least 3 nodes; the budget allows 2"),
        ("/a/*", "requests=0,nodes=3", None),
        ("/items\\a", "nodes=1", None),
        ("/items/*[::price > 10]", "nodes=3", None),
    ],
)
def test_budgets_are_priced_against_the_plan(store, method, query, budget, message):
    call = getattr(store, method)
    if message is None:
        try:
            call(query, budget)
        except (TypeError, ValueError) as e:  # a shape the method does not take is not a refusal
            assert not str(e).startswith("refused")
        return
    with pytest.raises(ValueError) as info:
        call(query, budget)
    assert str(info.value) == "refused: " + message


def test_a_mount_of_one_source_or_several_is_planned(tmp_path):
    (tmp_path / "one.json").write_text('{"a": [1, 2]}')
    (tmp_path / "two.json").write_text('{"b": 1}')
    doc = _vesko.mount([str(tmp_path / "one.json")])
    assert doc.plan("/a/*").endswith(total(est(2, 2)))
    both = _vesko.mount([str(tmp_path / "one.json"), str(tmp_path / "two.json")])
    # The mount point's step is exact and reads no bytes, so the total carries
    # a byte range of 0.
    no_bytes = '!int\n"bytes-min"=0\n!int\n"bytes-max"=0\n'
    assert both.plan("/one/a/*").endswith(total(est(2, 2).replace("!int\nrequests", no_bytes + "!int\nrequests")))
    assert both.plan("//b").endswith(total(est(1, 1)))


def test_a_quantified_group_leaves_the_cost_unknown(store):
    text = store.plan("/items(/*)+")
    assert "(/plan/estimate)" not in text
    with pytest.raises(ValueError) as info:
        store.values("/items(/*)+", "nodes=1,strict")
    assert str(info.value) == "refused: the plan's cost is unknown (no estimator answers) and the budget is strict"
