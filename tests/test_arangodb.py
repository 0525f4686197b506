"""arango:// targets against a loopback fake of the collection and cursor
interface (client side only): collections, documents by key, attribute
trees, edges as links with their attributes, references through
DOCUMENT(), cursor paging, refusals, redirects and masked targets."""

import base64
import gc
import itertools
import json

import pytest

import _vesko
from arango_fake import ArangoFake
from child_process import run_child
from http_fixture import Reply, http_server  # noqa: F401  (fixture)


@pytest.fixture(autouse=True)
def _collect_documents():
    yield
    gc.collect()


def shop():
    collections = {
        "users": [
            {"_key": "bob", "name": "Bob", "_secret": 1, "city": "cities/paris", "home": "paris",
             "tags": ["a", "b"], "meta": {"_inner": 1, "x~y": 2, "deep": {"z": None}}, "none": None},
            {"_key": "alice", "name": "Alice", "age": 30, "big": 18446744073709551615},
            {"_key": "carol", "name": "Carol"},
        ],
        "cities": [{"_key": "paris", "name": "Paris"}],
        "Zeta": [],
    }
    edges = {
        "knows": [
            {"_key": "k2", "_from": "users/alice", "_to": "users/bob", "since": 2001, "_hidden": 1},
            {"_key": "k1", "_from": "users/alice", "_to": "users/bob", "since": 1999},
            {"_key": "k3", "_from": "users/bob", "_to": "users/gone"},
        ],
        "lives": [{"_key": "l1", "_from": "users/bob", "_to": "cities/paris", "since": 2010}],
    }
    return collections, edges


@pytest.fixture
def fake(http_server):
    collections, edges = shop()
    f = ArangoFake("shop", collections, edges, user="reader", password="pw")
    server = http_server(f)
    f.server = server
    f.target = lambda: f"arango://reader:pw@127.0.0.1:{server.port}/shop"
    return f


def names(paths):
    return [p.rsplit("/", 1)[-1] for p in paths]


def test_collections_documents_and_attributes(fake):
    doc = _vesko.open(fake.target())
    # Byte order; floats and other types are no collections.
    assert doc.nodes("/*") == ["/Zeta", "/cities", "/users"]
    assert doc.values(".::::collections") == [["Zeta", "cities", "users"]]
    assert doc.values(".::::edge-collections") == [["knows", "lives"]]
    # Three documents in pages of two: one POST and one PUT.
    assert names(doc.nodes("/users/*")) == ["alice", "bob", "carol"]
    assert fake.puts == 1
    # Attributes beginning with "_" are hidden on documents only.
    assert names(doc.nodes("/users/bob/*")) == ["name", "city", "home", "tags", "meta", "none"]
    assert names(doc.nodes("/users/bob/meta/*")) == ["_inner", "x~y", "deep"]
    assert doc.values("/users/bob/tags/* @| count") == [2]
    assert doc.values('/users/bob::"meta/x~0y"') == [2]
    assert doc.values('/users/bob::"meta/deep"') == ['{"z":null}']
    assert doc.values("/users/bob::_secret") == [None]
    assert doc.values("/users/bob::meta") == ['{"_inner":1,"x~y":2,"deep":{"z":null}}']
    assert doc.values("/users/bob::tags") == [["a", "b"]]
    assert doc.values("/users/alice::big") == [1.8446744073709552e19]
    assert doc.values("/users/bob::::id") == ["users/bob"]
    assert doc.values("/users/bob::::rev") == ["rbob"]
    assert doc.values("/users::::n-rows") == [3]
    assert doc.values("/users::::n-rows") == [3]
    assert [q for q, _ in fake.queries].count("RETURN LENGTH(@@c)") == 2


def test_edges_links_and_link_properties(fake):
    doc = _vesko.open(fake.target())
    doc.nodes("/users/*")
    # Both parallel edges, in key order; the edge to a vanished document is dropped.
    assert doc.nodes("/users/alice -> *") == ["/users/bob"]
    assert doc.nodes("/users/bob -> *") == ["/cities/paris"]
    assert doc.nodes("/users/bob <- knows") == ["/users/alice"]
    # The first edge in key order gives the attributes.
    assert doc.nodes("/users/alice -> knows[$-::since = 1999]") == ["/users/bob"]
    asked = len(fake.queries)
    doc.nodes("/users/alice -> *")
    assert len(fake.queries) == asked  # link lists are kept per node and direction
    assert doc.nodes("/users -> *") == [] and len(fake.queries) == asked


def test_references_through_document(fake):
    doc = _vesko.open(fake.target())
    # A document met through a reference before its collection keeps its node.
    assert doc.nodes("/users/bob::city-->cities") == []  # the label joins again: cities/cities/paris
    assert doc.nodes("/users/bob::home-->cities") == ["/cities/paris"]
    assert doc.nodes("/cities/*") == ["/cities/paris"]
    before = len(fake.queries)
    assert doc.nodes("/users/bob::name-->nowhere") == []
    assert [q for q, _ in fake.queries[before:]] == ["RETURN DOCUMENT(@id)"]


def test_refusals_are_diagnostics_and_not_kept(fake):
    doc = _vesko.open(fake.target())
    fake.failing = [("SORT d._key", 400, '{"error":true,"errorMessage":"AQL: syntax error","code":400}')]
    with pytest.raises(ValueError, match="arangodb: listing collection users: arangodb: 400: AQL: syntax error"):
        doc.nodes("/users/*")
    fake.failing = [("LENGTH", 500, "plain text failure")]
    with pytest.raises(ValueError, match="arangodb: counting a collection: arangodb: 500: plain text failure"):
        doc.values("/users::::n-rows")
    fake.failing = [("LENGTH", 503, "")]
    with pytest.raises(ValueError, match="arangodb: counting a collection: arangodb: 503: $"):
        doc.values("/users::::n-rows")
    fake.failing = [("@@ec", 400, '{"errorMessage":"no edges"}')]
    with pytest.raises(ValueError, match="arangodb: reading the edges of users/alice in knows: arangodb: 400: no edges"):
        doc.nodes("/users/alice -> *")
    fake.failing = []
    assert names(doc.nodes("/users/*")) == ["alice", "bob", "carol"]
    assert doc.nodes("/users/alice -> *") == ["/users/bob"]


def test_a_refused_run_asks_no_more(fake):
    doc = _vesko.open(fake.target())
    doc.nodes("/users/*")
    fake.failing = [("@@ec", 400, '{"errorMessage":"no edges"}')]
    before = len(fake.queries)
    with pytest.raises(ValueError, match="arangodb: reading the edges of users/alice in knows: "):
        doc.nodes("/users/* -> *")
    # The first read failed and refused the run: no other collection or node was asked.
    assert len(fake.queries) - before == 1
    fake.failing = []
    assert doc.nodes("/users/alice -> *") == ["/users/bob"]


def test_paging_stops_on_an_empty_page(fake):
    fake.empty_pages_say_more = True
    doc = _vesko.open(fake.target())
    assert names(doc.nodes("/users/*")) == ["alice", "bob", "carol"]
    assert fake.puts == 2  # the second page, then an empty one that still says more


def test_an_empty_page_that_says_more_is_followed(fake):
    # Every other page is empty yet says there is more: the pages after it count.
    real, turns = fake.next_page, {}

    def gapped(cursor):
        turns[cursor] = turns.get(cursor, 0) + 1
        if turns[cursor] % 2 == 0 and fake.cursors[cursor]:
            return fake.json({"result": [], "hasMore": True, "id": cursor, "error": False, "code": 201})
        return real(cursor)

    fake.page = 1
    fake.next_page = gapped
    doc = _vesko.open(fake.target())
    assert names(doc.nodes("/users/*")) == ["alice", "bob", "carol"]
    assert doc.values("/users/* @| count") == [3]


ENDLESS_CHILD = r"""
import json, sys
import _vesko
try:
    print(json.dumps(["opened", _vesko.open(sys.argv[1]).nodes("/users/*")[:3]]))
except BaseException as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


@pytest.mark.parametrize("empty", [False], ids=["new documents"])
def test_a_cursor_whose_pages_never_end_stops_at_the_whole_exchange_limit(fake, empty):
    # A page of one new document (or none) each time, and always more to come.
    fresh = itertools.count()
    fake.next_page = lambda cursor: fake.json({"result": [] if empty else [{"_key": f"u{next(fresh)}", "_id": "users/x"}],
                                               "hasMore": True, "id": cursor, "error": False, "code": 201})
    done = run_child(ENDLESS_CHILD, fake.target(), timeout=90, env={"VESKO_HTTP_TIMEOUT": "1"})
    kind, message = json.loads(done.stdout.strip().splitlines()[-1])
    assert kind == "ValueError" and "the cursor's pages did not complete within 5 s" in message, message
    assert f"http://127.0.0.1:{fake.server.port}/_db/shop" in message and "pw" not in message
    assert fake.puts > 10


def test_credentials_headers_and_redirects(http_server, monkeypatch):
    collections, edges = shop()
    f = ArangoFake("my db?x", collections, edges, user="u", password="p@ss:w")
    server = http_server(f)
    # The password holds "@" and ":": the user part ends at the last "@"; the
    # database name is one path segment.
    doc = _vesko.open(f"arango://u:p@ss:w@127.0.0.1:{server.port}/my db?x")
    assert doc.nodes("/*") == ["/Zeta", "/cities", "/users"]
    assert server.log[0].path == "/_db/my%20db%3Fx/_api/collection?excludeSystem=true"
    # A user alone takes VESKO_ARANGO_PASS.
    monkeypatch.setenv("VESKO_ARANGO_PASS", "env-pw")
    g = ArangoFake("shop", *shop(), user="v", password="env-pw")
    server = http_server(g)
    _vesko.open(f"arango://v@127.0.0.1:{server.port}/shop")
    assert server.log[0].headers["authorization"] == "Basic " + base64.b64encode(b"v:env-pw").decode()
    # No user: no header, whatever the environment holds.
    h = ArangoFake("shop", *shop())
    server = http_server(h)
    _vesko.open(f"arango://127.0.0.1:{server.port}/shop")
    assert "authorization" not in server.log[0].headers
    # A redirect to another origin drops the credentials.
    seen = []
    target = http_server(lambda s: seen.append(s.headers.get("authorization")) or h(s))
    front = http_server(lambda s: Reply(307, (("Location", f"http://127.0.0.1:{target.port}{s.path}"),)))
    _vesko.open(f"arango://u:pw@127.0.0.1:{front.port}/shop")
    assert seen and seen[0] is None


@pytest.mark.parametrize("target, shown", [
    ("arango://u:secret/w@h", "arangodb target: arango://u:***@h (expected arango://[USER:PASS@]HOST[:8529]/DB)"),
    ("arango://u:secret@h", "arangodb target: arango://u:***@h (expected"),
    ("arango://u:secret@/db", "arangodb target: arango://u:***@/db (expected"),
    ("arango+s://h/", "arangodb target: arango+s://h/ (expected"),
    ("arango://h", "arangodb target: arango://h (expected"),
])
def test_target_refusals_are_masked(target, shown):
    with pytest.raises(Exception) as caught:
        _vesko.open(target)
    assert "connecting to ArangoDB: " + shown in str(caught.value)
    assert "secret" not in str(caught.value)


def test_failed_open_and_plain_http_elsewhere(http_server, monkeypatch):
    server = http_server(lambda s: Reply(500, body=b"down"))
    with pytest.raises(Exception, match="connecting to ArangoDB: arangodb: .*500"):
        _vesko.open(f"arango://127.0.0.1:{server.port}/shop")
    # A password written into a plain target goes as the target says: the
    # request is made (and fails on the name), not refused.
    with pytest.raises(Exception, match="connecting to ArangoDB: arangodb: Dns Failed") as caught:
        _vesko.open("arango://u:secret@db.invalid/shop")
    assert "secret" not in str(caught.value)
    # One taken from the environment goes only over TLS or to loopback.
    monkeypatch.setenv("VESKO_ARANGO_PASS", "env-secret")
    with pytest.raises(Exception, match="VESKO_ARANGO_PASS is sent only over TLS or to a loopback host") as caught:
        _vesko.open("arango://u@db.invalid/shop")
    assert "env-secret" not in str(caught.value)
