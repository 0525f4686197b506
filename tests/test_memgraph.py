"""memgraph:// targets against a loopback Bolt fake (client side only):
labels in the server's order, members named by keys or Bolt ids, links and
their properties, counts, failed queries, paging, and the limits of our own
Bolt client. The PyPI neo4j driver reads the same fake to show that it
speaks Bolt as a real client expects."""

import gc
import socket
import threading

import pytest

import _vesko
from bolt_fake import BoltFake, Graph


@pytest.fixture(autouse=True)
def _collect_documents():
    yield
    gc.collect()


def cities():
    nodes = {
        1: (["City"], {"name": "Paris", "pop": 2100000, "meta": {"a": 1, "b": [1, {"c": None}]}}),
        2: (["City", "Capital"], {"name": "Oslo", "big": 9007199254740993}),
        3: (["Person"], {"name": "Zoe", "born": -5}),
        4: (["Person"], {"title": "Dr"}),
        5: (["B", "A"], {}),
    }
    rels = [
        (10, 3, "LIVES_IN", 1, {"since": 1999}),
        (11, 3, "KNOWS", 4, {}),
        (12, 3, "KNOWS", 4, {"second": True}),
        (13, 4, "LIVES_IN", 2, {}),
        (14, 3, "KNOWS", 3, {}),
    ]
    return Graph(nodes, rels, label_order=["Person", "City", "Capital", "B", "A"])


@pytest.fixture
def fake():
    f = BoltFake(cities(), user="reader", password="pw")
    yield f
    f.close()


def names(paths):
    return [p.rsplit("/", 1)[-1] for p in paths]


def test_labels_members_and_links(fake):
    doc = _vesko.open(f"memgraph://reader:pw@127.0.0.1:{fake.port}?key=name,title&db=g")
    assert doc.nodes("/*") == ["/Person", "/City", "/Capital", "/B", "/A"]  # server order
    assert doc.values(".::::labels") == [["Person", "City", "Capital", "B", "A"]]
    assert names(doc.nodes("/Person/*")) == ["Zoe", "Dr"]
    assert names(doc.nodes("/City/*")) == ["Oslo", "Paris"]
    assert doc.nodes("/Capital/*") == ["/City/Oslo"]
    assert doc.nodes("/A/*") == ["/B/5"]  # under its first label; named by its Bolt id
    assert doc.values("/City/Paris::meta") == ['{"a":1,"b":[1,{"c":null}]}']
    assert doc.values("/City/Oslo::big") == [9007199254740993]
    assert doc.values("/City/Oslo::::labels") == [["City", "Capital"]]
    assert doc.values("/City/Oslo::::id") == [2]
    assert doc.values("/City::::n-rows") == [2]
    assert sorted(doc.nodes("/Person/Zoe -> *")) == ["/City/Paris", "/Person/Dr", "/Person/Zoe"]
    assert doc.nodes("/Person/Zoe -> *[$-::since = 1999]") == ["/City/Paris"]
    assert doc.nodes("/Person/Zoe -> KNOWS[$-::second]") == []  # the first row's properties stay
    assert doc.nodes("/City/Oslo <- LIVES_IN") == ["/Person/Dr"]
    # The database option travels with every RUN; one connection serves all.
    runs = [f for tag, f in fake.log if tag == 0x10]
    assert runs and all(f[2] == {"db": "g"} for f in runs)
    assert fake.connections == 1
    # Statements carry no parameters: names are quoted into the text.
    assert all(f[1] == {} for f in runs)


def test_failed_query_is_a_diagnostic_and_the_connection_recovers(fake):
    doc = _vesko.open(f"memgraph://reader:pw@127.0.0.1:{fake.port}")
    orig = fake.graph.answer

    def failing(q):
        if "`City`" in q:
            raise KeyError(q)
        return orig(q)
    fake.graph.answer = failing
    with pytest.raises(ValueError, match="memgraph: listing label City: memgraph: "
                                         "Memgraph.ClientError.Statement.SyntaxError: unknown statement"):
        doc.nodes("/City/*")
    fake.graph.answer = orig
    assert names(doc.nodes("/City/*")) == ["1", "2"]


def test_failed_relationship_read_is_not_kept_and_a_refused_run_asks_no_more(fake):
    doc = _vesko.open(f"memgraph://reader:pw@127.0.0.1:{fake.port}?key=name,title")
    orig = fake.graph.answer

    def failing(q):
        if "-[r]->" in q:
            raise KeyError(q)
        return orig(q)
    fake.graph.answer = failing
    with pytest.raises(ValueError, match="memgraph: reading the relationships of node 3: memgraph: "):
        doc.nodes("/Person/* -> *")
    # Zoe's read failed and refused the run: Dr's links were not asked.
    assert sum(1 for tag, f in fake.log if tag == 0x10 and "-[r]->" in f[0]) == 1
    fake.graph.answer = orig
    assert sorted(doc.nodes("/Person/Zoe -> *")) == ["/City/Paris", "/Person/Dr", "/Person/Zoe"]


def test_paging_by_200(fake):
    nodes = {i: (["P"], {"name": f"p{i:04}"}) for i in range(1, 451)}
    big = BoltFake(Graph(nodes, []))
    try:
        doc = _vesko.open(f"memgraph://127.0.0.1:{big.port}?key=name")
        assert doc.values("/P/* @| count") == [450]
        pulls = [f[0]["n"] for tag, f in big.log if tag == 0x3F]
        assert set(pulls) == {200}
        assert len(pulls) == 1 + 3  # labels, then 200 + 200 + 50
    finally:
        big.close()


def test_driver_reads_the_same_rows(fake):
    neo4j = pytest.importorskip("neo4j")
    query = "MATCH (m:`City`) RETURN m ORDER BY m.`name`"
    with neo4j.GraphDatabase.driver(f"bolt://127.0.0.1:{fake.port}", auth=("reader", "pw")) as driver:
        with driver.session(database="memgraph") as session:
            rows = [(r["m"].id if hasattr(r["m"], "id") else None, dict(r["m"])) for r in session.run(query)]
    doc = _vesko.open(f"memgraph://reader:pw@127.0.0.1:{fake.port}?key=name")
    assert [str(p["name"]) for _, p in rows] == names(doc.nodes("/City/*"))
    assert [p.get("pop") for _, p in rows] == doc.values("/City/*::pop")


@pytest.mark.parametrize("target, message", [
    ("memgraph://reader:wrong@127.0.0.1:PORT", "connecting to Memgraph: memgraph: 127.0.0.1:PORT: "
                                               "Memgraph.ClientError.Security.Unauthenticated: bad credentials"),
    ("memgraph://u:secret@", "connecting to Memgraph: memgraph target: memgraph://u:***@ "
                             "(expected memgraph://[USER:PASS@]HOST[:7687][?key=PROP])"),
])
def test_open_failures(fake, target, message):
    with pytest.raises(Exception) as caught:
        _vesko.open(target.replace("PORT", str(fake.port)))
    message = message.replace("PORT", str(fake.port))
    assert str(caught.value) == message or message in str(caught.value)
    assert "secret" not in str(caught.value) and "wrong" not in str(caught.value)


def test_deep_packstream_is_refused():
    deep = BoltFake(cities(), deep=100)
    try:
        with pytest.raises(Exception, match="PackStream nesting deeper than 64 levels"):
            _vesko.open(f"memgraph://127.0.0.1:{deep.port}")
    finally:
        deep.close()


def test_silent_server_ends(monkeypatch):
    monkeypatch.setenv("VESKO_HTTP_TIMEOUT", "1")
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    held = []
    threading.Thread(target=lambda: held.append(listener.accept()), daemon=True).start()
    port = listener.getsockname()[1]
    try:
        with pytest.raises(Exception, match=f"connecting to Memgraph: memgraph: 127.0.0.1:{port}: no answer within 1 s"):
            _vesko.open(f"memgraph://127.0.0.1:{port}")
    finally:
        listener.close()
        for conn, _ in held:
            conn.close()
