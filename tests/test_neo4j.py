"""neo4j:// targets against a loopback fake of the HTTP transactional
endpoint (client side only): labels and members named and ordered by keys,
links and backlinks with their properties, counts, references, batched
prefetch, failed statements, and the safety of credentials and bodies."""

import gc
import json

import pytest

import _vesko
from http_fixture import Reply, http_server  # noqa: F401  (fixture)
from neo4j_fake import Graph, Neo4jFake
from unbounded_server import open_message


@pytest.fixture(autouse=True)
def _collect_documents():
    yield
    gc.collect()


def movies():
    nodes = {
        1: (["Person"], {"name": "Keanu", "born": 1964}),
        2: (["Person", "Actor"], {"name": "Carrie", "born": 1967}),
        3: (["Movie"], {"title": "Matrix", "rating": 8.7, "meta": {"a": 1}, "gone": None}),
        4: (["Person"], {"born": 1970, "title": "Dr"}),
        5: (["Later"], {"name": "Ghost"}),
        6: (["Person"], {"born": 1980, "likes": 3}),
    }
    rels = [
        (1, "ACTED_IN", 3, {"roles": ["Neo"], "year": 1999}),
        (2, "ACTED_IN", 3, {"roles": ["Trinity"], "note": None}),
        (1, "KNOWS", 2, {}),
        (1, "KNOWS", 2, {"second": True}),
        (1, "KNOWS", 1, {}),
        (5, "HAUNTS", 1, {}),
    ]
    return Graph(nodes, rels, labels=["Person", "Movie", "Actor", "Person"])


@pytest.fixture
def fake(http_server):
    f = Neo4jFake(movies(), user="reader", password="pw")
    server = http_server(f)
    f.target = lambda query="": f"neo4j://reader:pw@127.0.0.1:{server.port}{query}"
    f.server = server
    return f


def names(paths):
    return [p.rsplit("/", 1)[-1] for p in paths]


def test_labels_members_and_names(fake):
    doc = _vesko.open(fake.target("?key=name,title"))
    # Sorted by bytes, duplicates kept.
    assert doc.nodes("/*") == ["/Actor", "/Movie", "/Person", "/Person"]
    assert doc.values(".::::labels") == [["Actor", "Movie", "Person", "Person"]]
    assert doc.values(".::::rel-types") == [["ACTED_IN", "HAUNTS", "KNOWS"]]
    assert doc.values("/Movie::::loaded") == [False]
    # Named by the first key a node has, else the element id's tail; ordered by
    # the same keys on the server.
    assert names(doc.nodes("/Movie/*")) == ["Matrix"]
    assert doc.values("/Movie::::loaded") == [True]
    assert names(doc.nodes("/Actor/*")) == ["Carrie"]
    # Listing Actor read only that label.
    assert not [s for s, p in fake.statements if s.startswith("MATCH (m:`Person`) RETURN elementId")]
    # A node of two labels is one node, placed under its first label.
    assert doc.nodes("/Actor/*") == ["/Person/Carrie"]
    assert doc.values("/Person/Carrie::::labels") == [["Person", "Actor"]]
    assert doc.values("/Person/Carrie::::element-id") == ["4:db:2"]
    assert doc.values("/Movie::::n-rows") == [1]
    assert doc.values("/Movie/Matrix::rating") == [8.7]
    assert doc.values("/Movie/Matrix::meta") == ['{"a":1}']
    assert doc.values("/Movie/Matrix::gone") == [None]


def test_member_order_and_listing_once(fake):
    doc = _vesko.open(fake.target("?key=name,title"))
    before = len(fake.statements)
    first = doc.nodes("/Person[1]/*")
    assert names(first) == ["6", "Carrie", "Dr", "Keanu"]
    doc.nodes("/Person[1]/*")
    listings = [s for s, _ in fake.statements[before:] if "ORDER BY" in s]
    assert listings == ["MATCH (m:`Person`) RETURN elementId(m), labels(m), properties(m) ORDER BY "
                        "coalesce(m.`name`, m.`title`, toString(id(m)))"]
    plain = _vesko.open(fake.target())
    assert names(plain.nodes("/Person[1]/*")) == ["1", "2", "4", "6"]


def test_links_backlinks_and_properties(fake):
    doc = _vesko.open(fake.target("?key=name,title"))
    doc.nodes("/Person[1]/*")
    # A self loop is a link and a backlink of the node itself.
    assert sorted(doc.nodes("/Person/Keanu -> *")) == ["/Movie/Matrix", "/Person/Carrie", "/Person/Keanu"]
    # Incoming: from a node whose label came later (no container).
    assert doc.nodes("/Person/Keanu <- HAUNTS") == ["/Ghost"]
    assert doc.nodes("/Person/Keanu <- KNOWS") == ["/Person/Keanu"]
    assert doc.nodes("/Person/Keanu -> *[$-::year = 1999]") == ["/Movie/Matrix"]
    # Of two KNOWS to one node, the first row's properties are kept.
    assert doc.nodes("/Person/Keanu -> KNOWS[$-::second]") == []
    assert doc.values("/Person/Keanu::::out-degree") == [4]
    assert doc.values("/Person/Keanu::::in-degree") == [2]
    before = len(fake.statements)
    doc.nodes("/Person/Keanu -> *")
    assert len(fake.statements) == before  # cached
    assert doc.nodes("/Movie/* -> *") == []
    assert doc.nodes("/Movie -> *") == []


def test_failed_statements_are_diagnostics(fake):
    fake.fail = lambda s, p: ("Neo.ClientError.Statement.SyntaxError", None) if "`Movie`" in s else None
    doc = _vesko.open(fake.target())
    with pytest.raises(ValueError, match="neo4j: listing label Movie: neo4j: Neo.ClientError.Statement.SyntaxError: "
                                          "unknown error"):
        doc.nodes("/Movie/*")
    fake.fail = lambda s, p: None
    assert names(doc.nodes("/Movie/*")) == ["3"]  # a failure keeps nothing: asked again


def test_prefetch_batches(http_server):
    # 1,001 people who each know the next: a hop from all of them asks in
    # batches of 500, and a failing batch stops the later ones.
    n = 1001
    nodes = {i: (["P"], {"name": f"p{i:04}"}) for i in range(1, n + 1)}
    rels = [(i, "KNOWS", i % n + 1, {}) for i in range(1, n + 1)]
    fake = Neo4jFake(Graph(nodes, rels))
    server = http_server(fake)
    doc = _vesko.open(f"neo4j://127.0.0.1:{server.port}?key=name")
    assert doc.values("/P/* -> * @| count") == [n]
    hops = [p["eids"] for s, p in fake.statements if "IN $eids" in s]
    assert [len(h) for h in hops] == [500, 500, 1]
    assert sum(1 for s, _ in fake.statements if "elementId(n) = $eid MATCH" in s) == 0

    for size, batches in ((499, [499]), (500, [500]), (501, [500, 1])):
        fake = Neo4jFake(Graph({i: nodes[i] for i in range(1, size + 1)},
                               [(i, "KNOWS", i % size + 1, {}) for i in range(1, size + 1)]))
        server = http_server(fake)
        doc = _vesko.open(f"neo4j://127.0.0.1:{server.port}?key=name")
        assert doc.values("/P/* -> * @| count") == [size]
        assert [len(p["eids"]) for s, p in fake.statements if "IN $eids" in s] == batches, size


def test_prefetch_failing_batch_keeps_earlier(http_server):
    n = 1001
    nodes = {i: (["P"], {"name": f"p{i:04}"}) for i in range(1, n + 1)}
    fake = Neo4jFake(Graph(nodes, [(i, "KNOWS", i % n + 1, {}) for i in range(1, n + 1)]))
    calls = []

    def fail(s, p):
        if "IN $eids" in s:
            calls.append(1)
            if len(calls) == 2:
                return ("Neo.TransientError.General.Timeout", "slow")
        return None
    fake.fail = fail
    server = http_server(fake)
    doc = _vesko.open(f"neo4j://127.0.0.1:{server.port}?key=name")
    with pytest.raises(ValueError, match="neo4j: reading the relationships of a hop: neo4j: "
                                         "Neo.TransientError.General.Timeout: slow"):
        doc.values("/P/* -> * @| count")
    assert len(calls) == 2
    # The first batch stayed cached; the refused run asked nothing more.
    assert sum(1 for s, _ in fake.statements if "elementId(n) = $eid MATCH" in s) == 0
    fake.fail = lambda s, p: None
    before = len(fake.statements)
    assert doc.values("/P/* -> * @| count") == [n]
    # The next run reads the 501 the failure left unread, in batches again.
    assert [len(p["eids"]) for s, p in fake.statements[before:]] == [500, 1]


@pytest.mark.parametrize("target, message", [
    ("neo4j://u:secret@:7474", "connecting to Neo4j: neo4j target: neo4j://u:***@:7474 "
                               "(expected neo4j://[USER:PASS@]HOST[:7474][/DBNAME][?key=PROP])"),
    ("neo4j://h:70000", "connecting to Neo4j: neo4j target: neo4j://h:70000"),
    ("neo4j://u:secret@db.example", "plain http goes to loopback hosts only, not to db.example: use neo4j+s://"),
])
def test_open_refusals(target, message):
    with pytest.raises(Exception) as caught:
        _vesko.open(target)
    assert message in str(caught.value)
    assert "secret" not in str(caught.value)


def test_environment_password_only_over_tls_or_loopback(http_server, monkeypatch):
    monkeypatch.setenv("VESKO_NEO4J_PASS", "from-env")
    hits = []
    server = http_server(lambda seen: hits.append(seen) or Reply(500))
    with pytest.raises(Exception, match="VESKO_NEO4J_PASS is sent only over TLS or to a loopback host") as caught:
        _vesko.open("neo4j://reader@db.example:7474")
    assert "from-env" not in str(caught.value)
    assert hits == []
    fake = Neo4jFake(movies(), user="reader", password="from-env")
    server = http_server(fake)
    doc = _vesko.open(f"neo4j://reader@127.0.0.1:{server.port}")
    assert doc.values(".::::rel-types") == [["ACTED_IN", "HAUNTS", "KNOWS"]]
    # No user named: no Authorization at all, whatever the environment holds.
    bare = Neo4jFake(movies())
    server = http_server(bare)
    _vesko.open(f"neo4j://127.0.0.1:{server.port}")
    assert bare.statements


def test_redirect_to_another_port_drops_authorization(http_server):
    fake = Neo4jFake(movies())
    target = http_server(fake)
    seen_auth = []

    def redirect(seen):
        seen_auth.append(seen.headers.get("authorization"))
        return Reply(307, headers=(("Location", f"http://127.0.0.1:{target.port}{seen.path}"),))
    front = http_server(redirect)

    def record(seen):
        seen_auth.append(("target", seen.headers.get("authorization")))
        return fake(seen)
    target.script = record
    _vesko.open(f"neo4j://reader:pw@127.0.0.1:{front.port}")
    assert seen_auth[0] is not None
    assert ("target", None) in seen_auth


def test_errors_and_odd_answers(http_server):
    answers = {
        "status": Reply(503, body=b"down"),
        "not json": Reply(200, body=b"<html>"),
        "no data": Reply(200, body=json.dumps({"results": [], "errors": []}).encode()),
    }
    for what, reply in answers.items():
        server = http_server(lambda seen, reply=reply: reply)
        if what == "no data":
            doc = _vesko.open(f"neo4j://127.0.0.1:{server.port}")
            assert doc.nodes("/*") == []
            continue
        with pytest.raises(Exception) as caught:
            _vesko.open(f"neo4j://127.0.0.1:{server.port}")
        text = str(caught.value)
        assert text.startswith("connecting to Neo4j: neo4j: ") or "connecting to Neo4j: neo4j: " in text, text
        if what == "not json":
            assert "decoding response: " in text


@pytest.mark.parametrize("mode", ["endless", "silent"])
def test_endless_and_silent_servers_end(mode):
    message = open_message("neo4j://127.0.0.1:PORT", mode)
    assert "connecting to Neo4j: neo4j: " in message, message
