"""sparql: targets against a real oxigraph server: classes, instances,
properties, links and backlinks compared with pyoxigraph answering the same
queries in process; names through a key predicate in the wanted language,
batched; the complete flag; IRIs that could rewrite a query; failures and the
body and time limits of the agent."""

import gc
import json
import re
import urllib.parse
import urllib.request

import pytest
from os_error_text import said

import _vesko
from http_fixture import Reply, http_server  # noqa: F401  (fixture)
from unbounded_server import open_message
from sparql_fixture import THINGS, graph_text, sparql_server  # noqa: F401  (fixture)

EX = "http://ex.org/"
BAD_IRI = "http://ex.org/odd>%20{x}"


@pytest.fixture(autouse=True)
def _collect_documents():
    yield
    gc.collect()


@pytest.fixture(scope="module")
def oracle():
    pyoxigraph = pytest.importorskip("pyoxigraph")
    store = pyoxigraph.Store()
    store.load(graph_text(), format=pyoxigraph.RdfFormat.TURTLE, lenient=True)
    return store


def local(iri):
    tail = iri.rsplit("#", 1)
    if len(tail) == 2 and tail[1]:
        return tail[1]
    stripped = iri.rstrip("/")
    return stripped.rsplit("/", 1)[-1] if stripped else iri


def iris(oracle, query, var):
    return [row[var].value for row in oracle.query(query)]


def readable(iri):
    return not any(c in iri for c in ' <>"{}|^`\\') and all(ord(c) > 0x20 for c in iri)


def open_sparql(server, options=""):
    return _vesko.open(f"sparql:{server.url}" + (f"#{options}" if options else ""))


def test_classes_and_instances_match_the_oracle(sparql_server, oracle):
    doc = open_sparql(sparql_server)
    classes = iris(oracle, "SELECT DISTINCT ?t WHERE { ?s a ?t } ORDER BY ?t", "t")
    assert doc.nodes("/*") == ["/" + local(c) for c in classes]
    assert doc.values("/*::::iri") == classes
    for c in classes:
        members = iris(oracle, f"SELECT ?s WHERE {{ ?s a <{c}> }} ORDER BY ?s", "s")
        names = [n.rsplit("/", 1)[-1] for n in doc.nodes(f"/{local(c)}/*")]
        assert names == [local(m) for m in members if readable(m)], c
    # An instance of two classes keeps the class it was first listed under.
    assert doc.nodes("/Person/carol") == ["/Employee/carol"]
    # The IRI holding ">" is in the data, and left out of the listing.
    assert BAD_IRI in iris(oracle, f"SELECT ?s WHERE {{ ?s a <{EX}Person> }}", "s")
    assert doc.values("/Person/* @| count") == [3]
    assert doc.values("/Person::::n-rows") == [4]
    assert doc.values("/Person/alice::::iri") == [EX + "alice"]
    assert doc.values("/Person/alice::::n-rows") == [None]


def test_properties_are_typed_by_datatype(sparql_server, oracle):
    doc = open_sparql(sparql_server)
    rows = [
        ("/Person/alice::age", [30]),
        ("/Person/alice::nick", ["ally"]),  # "al"@fr is not English
        ("/Person/alice::label", ["Alice"]),
        ("/Person/bob::age", [-9223372036854775808]),
        ("/Person/bob::flag", [True]),
        ("/Person/carol::score", [2.5]),
        ("/Person/carol::big", ["9223372036854775808"]),
        ("/City/paris::pop", [2100000]),
        ("/Person/bob::friend", [None]),  # a blank node is neither property nor link
    ]
    for query, expected in rows:
        assert doc.values(query) == expected, query
    born = doc.values("/Person/alice::born")[0]
    assert (born.year, born.month, born.day) == (1990, 5, 1)
    wait = doc.values("/Person/bob::wait")[0]
    assert wait.total_seconds() == 5400
    # The oracle's literals for the same resource, English or untagged only.
    answers = oracle.query(f"SELECT ?p ?o WHERE {{ <{EX}alice> ?p ?o }}")
    literal_labels = {local(r["p"].value) for r in answers
                      if hasattr(r["o"], "datatype") and getattr(r["o"], "language", None) in (None, "en")}
    for label in literal_labels:
        assert doc.values(f"/Person/alice::{label}") != [None], label


def test_links_and_backlinks_match_the_oracle(sparql_server, oracle):
    doc = open_sparql(sparql_server)
    # Links follow the predicate order; rdf:type is a link too, to the class
    # IRI met as a resource (not the class node).
    assert doc.nodes("/Person/alice -> *") == ["/Person/bob", "/Person"]
    subjects = [r for r in iris(oracle, f"SELECT ?s WHERE {{ ?s ?p <{EX}alice> }} ORDER BY ?p ?s", "s")
                if readable(r)]
    back = doc.nodes("/Person/alice <- *")
    assert [n.rsplit("/", 1)[-1] for n in back] == [local(s) for s in subjects]
    assert "/dave" in back  # a resource met only through a backlink has a one-segment locator
    # A fresh document meets paris first as a link target.
    fresh = open_sparql(sparql_server)
    assert fresh.nodes("/Person/bob -> *") == ["/paris", "/Person"]
    assert fresh.nodes("/City/*") == ["/paris"]  # keeps its first parent: none
    assert fresh.nodes("/*[1]") == ["/City"]


@pytest.mark.parametrize("lang, names", [
    ("en", ["Alice", "Bob", "Carol"]),
    ("de", ["Alicia", "Robert", "Carol"]),
    ("", ["alice", "bob", "Carol"]),
    ("EN-gb", ["alice", "Bob", "Carol"]),
])
def test_names_through_the_key_in_the_wanted_language(sparql_server, lang, names):
    doc = open_sparql(sparql_server, f"key=rdfs:label&lang={lang}")
    assert [n.rsplit("/", 1)[-1] for n in doc.nodes("/Person/*")] == names


def test_a_key_iri_may_write_its_hash_encoded(sparql_server):
    for key in ("http://www.w3.org/2000/01/rdf-schema%23label", "http://www.w3.org/2000/01/rdf-schema#label"):
        doc = open_sparql(sparql_server, f"limit=500&key={key}&lang=de")
        assert [n.rsplit("/", 1)[-1] for n in doc.nodes("/Person/*")] == ["Alicia", "Robert", "Carol"], key


def counting_proxy(http_server, upstream):
    """A loopback server that forwards each form POST to `upstream` and keeps
    the query texts it saw."""
    queries = []

    def script(seen):
        query = urllib.parse.parse_qs(seen.body.decode())["query"][0]
        queries.append(query)
        req = urllib.request.Request(upstream, data=seen.body, headers={
            "content-type": seen.headers["content-type"], "accept": seen.headers["accept"]})
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return Reply(200, (("content-type", "application/sparql-results+json"),), r.read())
        except urllib.error.HTTPError as e:
            return Reply(e.code, (), e.read())

    return http_server(script), queries


def test_names_are_asked_in_batches_with_the_same_answers(sparql_server, oracle, http_server):
    proxy, queries = counting_proxy(http_server, sparql_server.url)
    doc = _vesko.open(f"sparql:{proxy.url('/query')}#key=rdfs:label&lang=en&limit=100000")
    names = [n.rsplit("/", 1)[-1] for n in doc.nodes("/Thing/*")]
    members = iris(oracle, f"SELECT ?s WHERE {{ ?s a <{EX}Thing> }} ORDER BY ?s", "s")
    expected = []
    for m in members:
        one = list(oracle.query(f"SELECT ?n WHERE {{ <{m}> <http://www.w3.org/2000/01/rdf-schema#label> ?n . "
                                "FILTER (lang(?n) = '' || langMatches(lang(?n), 'en')) } LIMIT 1"))
        expected.append(one[0]["n"].value if one else local(m))
    assert names == expected and len(names) == THINGS
    batches = [q for q in queries if "VALUES" in q]
    assert len(batches) == -(-THINGS // 200)
    assert len(queries) == 2 + len(batches)  # classes, the listing, the batches
    # The request is a form POST with the agreed headers.
    seen = proxy.log[-1]
    assert seen.method == "POST"
    assert seen.headers["content-type"] == "application/x-www-form-urlencoded"
    assert seen.headers["accept"] == "application/sparql-results+json"
    assert seen.headers["user-agent"].startswith("vesko-sparql (")


def test_unsafe_text_never_rewrites_a_query(sparql_server, http_server):
    proxy, queries = counting_proxy(http_server, sparql_server.url)
    doc = _vesko.open(f"sparql:{proxy.url('/query')}#key=rdfs:label&lang=x') }} LIMIT 0 #")
    assert [n.rsplit("/", 1)[-1] for n in doc.nodes("/Person/*")] == ["alice", "bob", "Carol"]
    assert all("odd>" not in q for q in queries)
    assert any("'x\\') } LIMIT 0 #'" in q for q in queries)
    # A key that could close the IRI is refused by name.
    with pytest.raises(ValueError, match="^connecting to the SPARQL endpoint: sparql: the key option is not an IRI"):
        _vesko.open(f"sparql:{sparql_server.url}#key=http://x/a>b")


@pytest.mark.parametrize("limit, complete, count", [
    (THINGS - 1, False, THINGS - 1),
    (THINGS, False, THINGS),
    (THINGS + 1, True, THINGS),
    (10, False, 10),
])
def test_complete_with_limits_around_the_class_size(sparql_server, limit, complete, count):
    doc = open_sparql(sparql_server, f"limit={limit}")
    assert doc.values("/Thing::::complete") == [complete]
    assert doc.values("/Thing/* @| count") == [count]


def test_limit_zero_lists_nothing(sparql_server):
    doc = open_sparql(sparql_server, "limit=0")
    assert doc.nodes("/*") == []


@pytest.mark.parametrize("target", ["sparql:", "sparql:#limit=5", "SPARQL:http://h/q", "sparql"])
def test_bad_targets(target):
    # Without the prefix as written, the text names a file, which is not there.
    prefixed = target.startswith("sparql:")
    with pytest.raises(ValueError if prefixed else FileNotFoundError) as info:
        _vesko.open(target)
    if prefixed:
        assert str(info.value) == (f"connecting to the SPARQL endpoint: sparql target: {target} "
                                   "(expected sparql:URL[#limit=N&key=PRED&lang=L])")
    else:
        assert said(info.value) == f"[Errno 2] No such file or directory: '{target}'"


def test_endpoint_failures(http_server):
    down = http_server(lambda seen: Reply(500, (), b"boom"))
    with pytest.raises(ValueError, match="^connecting to the SPARQL endpoint: sparql: .*500"):
        _vesko.open(f"sparql:{down.url('/q')}")
    junk = http_server(lambda seen: Reply(200, (), b"not json"))
    with pytest.raises(ValueError, match="^connecting to the SPARQL endpoint: sparql: decoding response: "):
        _vesko.open(f"sparql:{junk.url('/q')}")
    ask = http_server(lambda seen: Reply(200, (), b'{"boolean": true}'))
    assert _vesko.open(f"sparql:{ask.url('/q')}").nodes("/*") == []
    with pytest.raises(ValueError, match="^connecting to the SPARQL endpoint: sparql: .*Insecure"):
        _vesko.open("sparql:http://192.0.2.1/q")


@pytest.mark.parametrize("mode, expected", [
    ("endless", "sparql: http://127.0.0.1:PORT/: the response body exceeds 268435456 bytes"),
    ("silent", "sparql: reading the response body: http://127.0.0.1:PORT/q: no answer within 1 s"),
    ("mute", "sparql: Network Error: http://127.0.0.1:PORT/q: no answer within 1 s"),
])
def test_the_agent_bounds_bodies_and_waits(mode, expected):
    message = open_message("sparql:http://127.0.0.1:PORT/q", mode)
    pattern = re.escape("connecting to the SPARQL endpoint: " + expected).replace("PORT", r"\d+")
    assert re.match(pattern, message), message
