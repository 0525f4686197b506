"""Joins across parts: `<=>`, `<=>?`, chains, the candidate index, `$$N` and `$*`."""

import pytest

import _vesko

SHOP = """{
  "orders": [
    {"id": 1, "uid": 10, "sku": "p"},
    {"id": 2, "uid": 11, "sku": "q"},
    {"id": 3, "uid": 99, "sku": "p"},
    {"id": 4, "uid": 10, "sku": "z"}
  ],
  "users": [
    {"id": 10, "name": "ann", "tier": 1},
    {"id": 11, "name": "bob", "tier": 2},
    {"id": 10, "name": "ann-again", "tier": 3}
  ],
  "products": [
    {"sku": "p", "title": "pen", "tier": 1},
    {"sku": "q", "title": "quill", "tier": 1},
    {"sku": "q", "title": "quire", "tier": 2}
  ]
}"""


def run(query, doc=SHOP):
    return _vesko.run(query, doc, "json")


# (query, expected lines). Every join is existential: one row per driver
# row, bound to the first witness in candidate order.
JOINS = [
    # inner: unmatched rows leave, matched rows bind their first witness
    ("/orders/* <=> /users/*[::id = _::uid]", ["/orders/0", "/orders/1", "/orders/3"]),
    ("/orders/* <=> /users/*[::id = _::uid] | $$1::name", ["ann", "bob", "ann"]),
    # the same condition written the other way round
    ("/orders/* <=> /users/*[_::uid = ::id] | $$1::name", ["ann", "bob", "ann"]),
    # outer: unmatched rows stay, their part unbound reads one null
    ("/orders/* <=>? /users/*[::id = _::uid] | $$1::name", ["ann", "bob", "", "ann"]),
    # the partner stands as its node; beside the unpaired row's null, as its content
    ("/orders/* <=> /users/*[::id = _::uid] | $$1", ["/users/0", "/users/1", "/users/0"]),
    ("/orders/* <=>? /users/*[::id = _::uid] | $$1",
     ['{"id": 10, "name": "ann", "tier": 1}', '{"id": 11, "name": "bob", "tier": 2}', "",
      '{"id": 10, "name": "ann", "tier": 1}']),
    # the part's own conditions filter its nodes before any row binds
    ("/orders/* <=> /users/*[::tier > 1][::id = _::uid] | $$1::name", ["ann-again", "bob", "ann-again"]),
    ("/orders/* <=> /users/*[::tier > 1 && ::id = _::uid] | $$1::name", ["ann-again", "bob", "ann-again"]),
    # a part without conditions binds its first node
    ("/orders/* <=> /users/* | $$1::name", ["ann", "ann", "ann", "ann"]),
    # rows bound to one node each keep their own registers and edges
    ("/orders/* <=> /users/*[::id = _::uid] | .o(::id) | $.o", ["1", "2", "4"]),
    ("/orders/* <=> /users/*[::id = _::uid] | .o(::id) | $$1::name", ["ann", "bob", "ann"]),
    ("/orders/* <=>? /users/*[::id = _::uid] | .o(::id) | $.o", ["1", "2", "3", "4"]),
    ("/orders/* <=> /users/*[::id = _::uid] | (@-)", ['["[child]"]'] * 3),
    # a part that yields values offers no nodes
    ("/orders/* <=> /users/*::id", []),
    ("/orders/* <=>? /users/*::id | $$1::name", ["", "", "", ""]),
    ("/orders/* <=> /nothing/*", []),
    ("/orders/* <=>? /nothing/*[::id = _::uid] | $$1", ["", "", "", ""]),
    # chains: the later part reads the earlier one's node
    (
        "/orders/* <=> /users/*[::id = _::uid] <=> /products/*[::sku = _::sku && ::tier = $$1::tier] | $$2::title",
        ["pen", "quire"],
    ),
    # an inner part that every choice of an earlier part leaves unmatched drops the row
    (
        "/orders/* <=> /users/*[::id = _::uid] <=> /products/*[::sku = _::sku && ::tier = $$1::tier] | $$1::name",
        ["ann", "bob"],
    ),
    (
        "/orders/* <=> /users/*[::id = _::uid] <=> /products/*[::sku = _::sku && ::tier != $$1::tier] | $$1::name",
        ["ann-again", "bob"],
    ),
    # an outer part falls back to unbound only after every candidate failed
    (
        "/orders/* <=>? /users/*[::id = _::uid] <=> /products/*[::sku = _::sku && ::tier != $$1::tier] | $$1::name",
        ["ann-again", "bob", ""],
    ),
    (
        "/orders/* <=>? /users/*[::id = _::uid] <=>? /products/*[::sku = _::sku] | $$2::title",
        ["pen", "quill", "pen", ""],
    ),
    # the first candidate that lets the later parts bind is the witness
    (
        "/orders/1 <=> /products/*[::sku = _::sku] <=> /users/*[::tier = $$1::tier] | $$1::title",
        ["quill"],
    ),
    (
        "/orders/1 <=> /products/*[::sku = _::sku] <=> /users/*[::tier = $$1::tier + 1] | $$1::title",
        ["quill"],
    ),
    (
        "/orders/1 <=> /products/*[::sku = _::sku] <=> /users/*[::tier = $$1::tier + 1] | $$2::name",
        ["bob"],
    ),
    (
        "/orders/1 <=> /products/*[::sku = _::sku] <=> /users/*[::tier = $$1::tier - 1] | $$1::title",
        ["quire"],
    ),
    # "_" reaches below the row's node
    ("/orders <=> /users/*[::id = _/0::uid] | $$1::name", ["ann"]),
    # stages before the join run on the driver's rows
    ("/orders/* | [::sku = \"p\"] <=> /users/*[::id = _::uid] | $$1::name", ["ann"]),
]


@pytest.mark.parametrize("query,lines", JOINS)
def test_joins(query, lines):
    assert run(query) == lines


KINDS = """{
  "rows": [{"k": "42"}, {"k": 9007199254740993}, {"k": 1.0}, {"m": 1}, {"k": [7, 1]}, {"k": "x"}, {"k": true}],
  "keys": [
    {"k": 42, "n": "int"}, {"k": 42.0, "n": "float"}, {"k": 9007199254740992.0, "n": "big"},
    {"k": 1, "n": "one"}, {"n": "none"}, {"k": {"r": 1}, "n": "record"}, {"k": "x", "n": "text"},
    {"k": true, "n": "bool"}
  ]
}"""

# The same join with the index on (a plain "=" of "::k" and "_::k") and off
# (the comparison in parentheses, under "||", or with "!=" negated): the index
# only narrows, so values that compare equal across kinds still meet.
KIND_FORMS = [
    "/rows/* <=>? /keys/*[::k = _::k] | $$1::n",
    "/rows/* <=>? /keys/*[_::k = ::k] | $$1::n",
    "/rows/* <=>? /keys/*[(::k = _::k)] | $$1::n",
    "/rows/* <=>? /keys/*[::k = _::k || false] | $$1::n",
    "/rows/* <=>? /keys/*[!(::k != _::k)] | $$1::n",
]


@pytest.mark.parametrize("query", KIND_FORMS)
def test_index_on_and_off_agree(query):
    # 9007199254740993 equals no real: 9007199254740992.0 is below it.
    assert run(query, KINDS) == ["int", "", "one", "none", "one", "text", "bool"]


# Rows whose key one candidate shares without being equal to it: integers
# past 2^53 that round to one float, numeric texts, floats and nulls. The
# first candidate that "=" holds equal is the witness, whether the index
# key alone decides or the comparison runs; the forms with the index off
# give the reference.
ROUNDING = """{
  "rows": [{"k": 9007199254740993}, {"k": 9007199254740992}, {"k": 9007199254740991}, {"k": 2.5},
           {"k": "2.5"}, {"k": "y"}, {"k": false}, {"z": 0}, {"k": -9007199254740993}, {"k": 3}],
  "keys": [
    {"k": 9007199254740992, "n": "two-pow"}, {"k": 9007199254740993, "n": "above"},
    {"k": 9007199254740991, "n": "below"}, {"k": "2.5", "n": "text-2.5"}, {"k": 2.5, "n": "float-2.5"},
    {"k": "y", "n": "y"}, {"k": false, "n": "false"}, {"k": null, "n": "null"},
    {"k": -9007199254740992, "n": "neg-two-pow"}, {"k": -9007199254740993, "n": "neg-above"},
    {"k": 3.0, "n": "three-float"}, {"k": 3, "n": "three"}
  ]
}"""


@pytest.mark.parametrize("query", KIND_FORMS)
def test_keys_shared_without_equality_never_bind(query):
    assert run(query, ROUNDING) == [
        "above", "two-pow", "below", "text-2.5", "text-2.5", "y", "false", "null", "neg-above", "three-float"
    ]


def test_long_text_keys_meet_their_first_witness():
    long = "a-rather-long-text-key-"
    keys = [long + "1", long + "2", long + "1", "short"]
    doc = '{"rows": [%s], "keys": [%s]}' % (
        ",".join('{"k": "%s"}' % k for k in [long + "2", long + "1", "short", long + "3"]),
        ",".join('{"k": "%s", "n": %d}' % (k, i) for i, k in enumerate(keys)),
    )
    for query in ("/rows/* <=>? /keys/*[::k = _::k] | $$1::n", "/rows/* <=>? /keys/*[(::k = _::k)] | $$1::n"):
        assert run(query, doc) == ["1", "0", "3", ""]


def test_index_skips_a_later_part_and_keeps_candidate_order():
    doc = '{"a": [{"x": 2}, {"x": 1}], "b": [{"x": 1, "n": "b1"}, {"x": 2, "n": "b2"}, {"x": 1, "n": "b3"}]}'
    assert run("/a/* <=> /b/*[::x = _::x && ::n != \"b1\"] | $$1::n", doc) == ["b2", "b3"]
    assert run("/a/* <=> /b/*[::n != \"b1\" && ::x = _::x] | $$1::n", doc) == ["b2", "b3"]


def test_rows_without_the_property_meet_candidates_without_it():
    doc = '{"a": [{"y": 1}, {"x": null}], "b": [{"x": 5, "n": "five"}, {"n": "none"}]}'
    assert run("/a/* <=> /b/*[::x = _::x] | $$1::n", doc) == ["none", "none"]


def test_join_conditions_read_registers_and_the_topic():
    doc = '{"a": [{"x": 1}, {"x": 2}], "b": [{"x": 2, "n": "two"}, {"x": 1, "n": "one"}]}'
    assert run("/a/* | .v(::x) <=> /b/*[::x = $.v] | $$1::n", doc) == ["one", "two"]


def test_current_node_operand():
    doc = '{"a": [{"x": 1, "c": [5, 6]}, {"x": 2}]}'
    assert run("/a/* | $*::x", doc) == ["1", "2"]
    assert run("/a/0 | $*/c/*::", doc) == ["5", "6"]
    assert run("/a/0 | $*", doc) == ["/a/0"]  # the node itself
    assert run("/a/0 | $*/c/*", doc) == ["/a/0/c/0", "/a/0/c/1"]
    assert run("/a/* | [$*/c]", doc) == ["/a/0"]


def test_bound_node_with_steps():
    doc = '{"a": [{"u": 1}], "u": [{"id": 1, "tags": ["p", "q"]}]}'
    assert run("/a/* <=> /u/*[::id = _::u] | $$1/tags/*::", doc) == ["p", "q"]
    assert run("/a/* <=> /u/*[::id = _::u] | [$$1::id = 1]", doc) == ["/a/0"]


def test_rows_are_never_multiplied_and_keep_their_order():
    users = ",".join('{"id": %d, "n": %d}' % (i % 3, i) for i in range(30))
    rows = ",".join('{"uid": %d}' % (i % 4) for i in range(40))
    doc = '{"rows": [%s], "users": [%s]}' % (rows, users)
    out = run("/rows/* <=> /users/*[::id = _::uid]", doc)
    assert out == ["/rows/%d" % i for i in range(40) if i % 4 != 3]
    # the first user of each id is the witness
    assert run("/rows/* <=> /users/*[::id = _::uid] | $$1::n", doc) == [str(i % 4) for i in range(40) if i % 4 != 3]


# Paths walked from a bound row read "$$N" as that row's binding; before the
# join binds, a node passes when some choice of the joined nodes satisfies
# the conditions. Steps and quantified groups decide alike.
NESTED = '{"a": [{"n": 1, "k": {"n": 2, "k": {"n": 1}}}, {"n": 3, "k": {"n": 4}}], "b": [{"n": 1}, {"n": 2}]}'
BOUND_PATHS = [
    # /a/0 is bound to /b/0 (n = 1): /a/0/k (n = 2) fails, /a/0/k/k (n = 1) passes
    ("/a/* <=> /b/*[::n = _::n] | /k[::n = $$1::n]", []),
    ("/a/* <=> /b/*[::n = _::n] | /k[::n = $$1::n + 1]", ["/a/0/k"]),
    ("/a/* <=> /b/*[::n = _::n] | (/k)+[::n = $$1::n]", ["/a/0/k/k"]),
    ("/a/* <=> /b/*[::n = _::n] | (/k)*[::n = $$1::n]", ["/a/0", "/a/0/k/k"]),
    ("/a/* <=> /b/*[::n = _::n] | [(/k)+[::n = $$1::n]] | $$1::n", ["1"]),
    # before the join: any joined node will do
    ("/a/* | /k[::n = $$1::n] <=> /b/*", ["/a/0/k"]),
    ("/a/* | (/k)+[::n = $$1::n] <=> /b/*", ["/a/0/k", "/a/0/k/k"]),
    ("/a/* | (/k)+[::n = $$1::n + 5] <=> /b/*", []),
]


@pytest.mark.parametrize("query,lines", BOUND_PATHS)
def test_paths_from_rows_read_the_binding(query, lines):
    assert run(query, NESTED) == lines
