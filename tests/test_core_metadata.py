import datetime
import re

import pytest

import _vesko

NULL_RECORD = {"source": None, "path": None, "instant": None, "instant-from": None, "dpid": None}


@pytest.fixture(scope="module")
def doc():
    return _vesko.loads('{"store": {"book": {"t": "x", "p": 3}}, "a": [1, 2, 3, 4, 5, 6, 7, 8, 9]}', "json")


# A value read from no node.
@pytest.mark.parametrize(
    "key,expected",
    [
        ("dpid", None),
        ("path", None),
        ("source", None),
        ("origin", None),
        ("elided", 0),
        ("instant", None),
        ("%origin", None),
        ("@origin", []),
        ("provenance", None),
        ("%provenance", NULL_RECORD),
        ("@provenance", []),
        ("shape", None),
        ("Source", None),
        ("nope", None),
    ],
)
def test_keys_of_a_literal(doc, key, expected):
    assert doc.values(f"/store | ( 1 ) | ($_:::{key})") == [expected]


def _now():
    return datetime.datetime.now(datetime.timezone.utc)


def test_keys_of_one_node_in_a_python_call(doc):
    before = _now().replace(microsecond=0)
    got = {
        key: doc.value(f"/store/book/t:: | ($_:::{key})")
        for key in ["dpid", "path", "source", "Source", "elided", "instant", "provenance", "%provenance", "@provenance"]
    }
    after = _now()
    assert got["dpid"] is None and got["source"] is None and got["Source"] is None
    assert got["path"] == "/store/book/t"
    assert got["elided"] == 0
    assert before <= got["instant"] <= after
    # The access instant is written at whole seconds, in UTC.
    assert re.fullmatch(r"\?@\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", got["provenance"])
    record = got["%provenance"]
    assert (record["source"], record["path"], record["instant-from"], record["dpid"]) == (
        None, "/store/book/t", "access", None)
    assert list(record) == ["source", "path", "instant", "instant-from", "dpid"]
    assert [r["path"] for r in got["@provenance"]] == ["/store/book/t"]


@pytest.mark.parametrize(
    "query,expected",
    [
        # A register keeps the nodes its value was read from.
        ("/store | .s(/book/t::) | ($.s:::path)", "/store/book/t"),
        ("/store | .s(/book/*::) | ($.s:::path)", "/store/book/t"),
        # A record field answers with the origins of that field.
        ("/store/book | %(x = /t::; y = /p::) | ($_:y:::path)", "/store/book/p"),
        ("/store/book | %(x = /t::; y = /p::) | ($_:x:::path)", "/store/book/t"),
        ("/store/book | %(x = /t::; y = /p::) | ($_:::path)", "/store/book/t"),
        ("/store/book | %(x = /t::; y = /p::) | ($_:::elided)", 0),
    ],
)
def test_registers_and_record_fields_carry_their_origins(doc, query, expected):
    assert doc.values(query) == [expected]


def test_two_origins_give_two_records_and_one_text(doc):
    records = doc.value("/store | .s(/book/*::) | ($.s:::@provenance)")
    assert [r["path"] for r in records] == ["/store/book/t", "/store/book/p"]
    assert all(r["instant-from"] == "access" for r in records)
    # Both records read alike once the path is left out: one text.
    text = doc.value("/store | .s(/book/*::) | ($.s:::provenance)")
    assert text.count("@") == 1 and ";" not in text


def test_nine_origins_keep_eight_and_count_the_rest(doc):
    assert len(doc.value("/a | .s(/*::) | ($.s:::@origin)")) == 8
    assert doc.value("/a | .s(/*::) | ($.s:::elided)") == 1
    text = doc.value("/a | .s(/*::) | ($.s:::provenance)")
    assert text.endswith(";+1")


def test_origin_keys(doc):
    origin = doc.value("/store/book/t:: | ($_:::origin)")
    assert isinstance(origin, int)
    assert doc.value("/store/book/t:: | ($_:::%origin)") == {"id": origin, "command": 0}
    assert doc.value("/store/book/t:: | ($_:::@origin)") == [{"id": origin, "command": 0}]


# Every core key reads alike after a register, the topic and a record field
# that hold the same node's value; none is refused.
VALUE_FORMS = [
    "/store | .s(/book/t::) | ($.s:::{})",
    "/store/book/t:: | ($_:::{})",
    "/store/book | %(x = /t::) | ($_:x:::{})",
]


@pytest.mark.parametrize(
    "key,expected",
    [("dpid", None), ("path", "/store/book/t"), ("source", None), ("Source", None), ("elided", 0),
     ("shape", None), ("nope", None)],
)
def test_every_core_key_after_every_value_form(doc, key, expected):
    assert [doc.value(form.format(key)) for form in VALUE_FORMS] == [expected] * len(VALUE_FORMS)


@pytest.mark.parametrize("key", ["origin", "instant", "provenance", "%provenance", "@provenance", "%origin", "@origin"])
def test_keys_read_from_the_node_answer_after_every_value_form(doc, key):
    for form in VALUE_FORMS:
        assert doc.value(form.format(key)) is not None
