"""The value match '::a=>(scope::b)' end to end over JSON and CSV: scoped and
unscoped, equal values across kinds, the context node matching itself,
positions within the matched list and the edge each hop leaves."""

import pytest

import _vesko

JSON = """{
  "users": [
    {"id": 1, "name": "ann"},
    {"id": "2", "name": "bob"},
    {"id": 3.0, "name": "cy"},
    {"id": [1], "name": "lst"},
    {"name": "noid"},
    {"id": 1, "name": "ann2"},
    {"id": null, "name": "nul"},
    {"id": true, "name": "yes"}
  ],
  "orders": [
    {"uid": 2},
    {"uid": 1},
    {"uid": 3},
    {"uid": 9},
    {"other": 1},
    {"uid": "1.0"},
    {"uid": null},
    {"uid": true},
    {"uid": [1]},
    {"uid": {"k": 1}}
  ],
  "self": {"a": 5, "b": 5},
  "pair": [{"a": 7, "b": 8}, {"a": 8, "b": 7}]
}"""

JSON_CASES = [
    # each matched user once, in first-occurrence order
    ("/orders/*::uid=>(/users/*::id)", ["/users/1", "/users/0", "/users/5", "/users/2", "/users/6", "/users/7"]),
    ("/orders/*[1..4]::uid=>(/users/*::id)", ["/users/1", "/users/0", "/users/5", "/users/2"]),
    ("/orders/0::uid=>(/users/*::id)", ["/users/1"]),
    # the integer 1 and the text "1.0" meet the same users
    ("/orders/1::uid=>(/users/*::id)", ["/users/0", "/users/5"]),
    ("/orders/5::uid=>(/users/*::id)", ["/users/0", "/users/5"]),
    ("/orders/2::uid=>(/users/*::id)", ["/users/2"]),
    ("/orders/3::uid=>(/users/*::id)", []),
    # a context node without the property selects nothing
    ("/orders/4::uid=>(/users/*::id)", []),
    # null meets null, true meets true
    ("/orders/6::uid=>(/users/*::id)", ["/users/6"]),
    ("/orders/7::uid=>(/users/*::id)", ["/users/7"]),
    # unscoped: the whole arbor, in document order
    ("/orders/1::uid=>(::id)", ["/users/0", "/users/5"]),
    ("/orders/1::uid=>(::uid)", ["/orders/1", "/orders/5"]),
    # the context node may select itself
    ("/self::a=>(::b)", ["/self"]),
    ("/pair/0::a=>(/pair/*::b)", ["/pair/1"]),
    ("/pair/*::a=>(/pair/*::b)", ["/pair/1", "/pair/0"]),
    # positions count within the matched list
    ("/orders/1::uid=>(/users/*::id)[1]", ["/users/0"]),
    ("/orders/1::uid=>(/users/*::id)[2]", ["/users/5"]),
    ("/orders/1::uid=>(/users/*::id)[3]", []),
    # conditions on the matched nodes
    ("/orders/*::uid=>(/users/*::id)[::name = 'ann2']", ["/users/5"]),
    # the scope's own conditions narrow the candidates
    ("/orders/1::uid=>(/users/*[::name = 'ann']::id)", ["/users/0"]),
    # '$-' in the conditions reads the hop's label "a=b"
    ("/orders/1::uid=>(/users/*::id)[$- = 'uid=id']", ["/users/0", "/users/5"]),
    ("/orders/1::uid=>(/users/*::id)[$- = 'id']", []),
    # a scope that is empty, a property no candidate has
    ("/orders/1::uid=>(/nosuch/*::id)", []),
    ("/orders/1::uid=>(/users/*::nosuch)", []),
]


@pytest.mark.parametrize("query,lines", JSON_CASES)
def test_json(query, lines):
    assert _vesko.run(query, JSON, "json") == lines


def test_the_hop_edges_after_the_step():
    got = _vesko.run("/orders/*[1..6]::uid=>(/users/*::id) | @-", JSON, "json")
    # /users/0 and /users/5 are reached from two orders each
    assert got == ['["uid=id"]', '["uid=id", "uid=id"]', '["uid=id", "uid=id"]', '["uid=id"]']


@pytest.mark.parametrize("order", [8, 9])
def test_a_list_or_record_equals_nothing(order):
    # no key narrows such a probe: every user is a candidate, and the
    # engine's equality refuses each, the user whose id is [1] too
    assert _vesko.run("/orders/%d::uid=>(/users/*::id)" % order, JSON, "json") == []


CSV = "id,name,boss\n1,ann,\n2,bob,1.0\n3,cy,1\n4,dee,2\n"

CSV_CASES = [
    # the text 1.0 meets the text 1 as a number
    ("/row[2]::boss=>(/*::id)", ["/row[1]"]),
    # an empty boss meets no id
    ("/row[1]::boss=>(/*::id)", []),
    ("/*::boss=>(/*::id)", ["/row[1]", "/row[2]"]),
    ("/*::boss=>(::id)", ["/row[1]", "/row[2]"]),
    # every row matches itself
    ("/*::id=>(/*::id)", ["/row[1]", "/row[2]", "/row[3]", "/row[4]"]),
    ("/row[2]::boss=>(/*::boss)", ["/row[2]", "/row[3]"]),
    ("/row[2]::boss=>(/*::boss)[2]", ["/row[3]"]),
    ("/row[2]::boss=>(/*::boss)[::name = 'cy']", ["/row[3]"]),
    ("/row[4]::boss=>(/*::id)[$- = 'boss=id']", ["/row[2]"]),
    ("/*::boss=>(/*::nosuch)", []),
]


@pytest.mark.parametrize("query,lines", CSV_CASES)
def test_csv(query, lines):
    assert _vesko.run(query, CSV, "csv") == lines


def test_many_context_nodes_share_one_index():
    n = 3000
    users = ",".join('{"id": %d}' % i for i in range(n))
    orders = ",".join('{"uid": %d}' % ((i * 7) % n) for i in range(4 * n))
    text = '{"users": [%s], "orders": [%s]}' % (users, orders)
    got = _vesko.run("/orders/*::uid=>(/users/*::id)", text, "json")
    assert got == ["/users/%d" % ((i * 7) % n) for i in range(n)]
    assert _vesko.run("/orders/*::uid=>(/users/*::id) @| count", text, "json") == [str(n)]
