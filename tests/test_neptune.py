"""neptune:// targets against a loopback fake (client side only: no Neptune
here) that recomputes every request's SigV4 signature with botocore from the
same credentials and x-amz-date, serves the statistics summary (or 404) and
answers openCypher by statement shape."""

import gc
import json
import re
import urllib.parse

import pytest

import _vesko
from http_fixture import Reply, http_server  # noqa: F401  (fixture)

botocore = pytest.importorskip("botocore")
from botocore.auth import SigV4Auth  # noqa: E402
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402

KEY, SECRET, TOKEN = "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "session-token"


@pytest.fixture(autouse=True)
def _env(monkeypatch, tmp_path):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", KEY)
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", SECRET)
    monkeypatch.setenv("AWS_SESSION_TOKEN", TOKEN)
    for name in ("AWS_REGION", "AWS_DEFAULT_REGION", "AWS_PROFILE"):
        monkeypatch.delenv(name, raising=False)
    yield
    gc.collect()


def signature_ok(seen, port, region):
    auth = seen.headers.get("authorization", "")
    m = re.fullmatch(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/neptune-db/aws4_request, "
                     r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})", auth)
    if not m or m[1] != KEY or m[3] != region:
        return False
    signed = m[4].split(";")
    headers = {h: seen.headers[h] for h in signed if h != "host" and h in seen.headers}
    headers.pop("x-amz-date", None)
    headers.pop("x-amz-security-token", None)
    req = AWSRequest(method=seen.method, url=f"http://127.0.0.1:{port}{seen.path}", data=seen.body,
                     headers=headers)
    signer = SigV4Auth(Credentials(KEY, SECRET, TOKEN), "neptune-db", region)
    req.context["timestamp"] = seen.headers["x-amz-date"]
    signer._modify_request_before_signing(req)
    canonical = signer.canonical_request(req)
    expected = signer.signature(signer.string_to_sign(req, canonical), req)
    return expected == m[5]


class NeptuneFake:
    def __init__(self, nodes, rels, summary=True, region="eu-west-1"):
        self.nodes, self.rels, self.summary, self.region = nodes, rels, summary, region
        self.queries, self.bad_signatures = [], 0
        self.fail = lambda q: None

    def node(self, i):
        labels, props = self.nodes[i]
        return {"~id": i, "~entityType": "node", "~labels": labels, "~properties": props}

    def __call__(self, seen):
        if not signature_ok(seen, self.port, self.region):
            self.bad_signatures += 1
            return Reply(403, body=json.dumps({"message": "bad signature"}).encode())
        if seen.path == "/propertygraph/statistics/summary":
            if not self.summary:
                return Reply(404, body=b"{}")
            labels = ["b"] + sorted({l for ls, _ in self.nodes.values() for l in ls}) + ["b"]
            labels = [l for l in labels if l in {x for ls, _ in self.nodes.values() for x in ls}]
            return Reply(200, body=json.dumps({"payload": {"graphSummary": {"nodeLabels": labels}}}).encode())
        assert seen.path == "/openCypher" and seen.headers["content-type"] == "application/x-www-form-urlencoded"
        query = urllib.parse.parse_qs(seen.body.decode())["query"][0]
        self.queries.append(query)
        failure = self.fail(query)
        if failure:
            return Reply(failure[0], body=failure[1])
        return Reply(200, body=json.dumps({"results": self.answer(query)}).encode())

    def answer(self, q):
        if q == "MATCH (n) UNWIND labels(n) AS l RETURN DISTINCT l ORDER BY l":
            return [{"l": l} for l in sorted({l for ls, _ in self.nodes.values() for l in ls})]
        m = re.fullmatch(r"MATCH \(m:`([^`]*)`\) RETURN count\(m\) AS c", q)
        if m:
            return [{"c": sum(1 for ls, _ in self.nodes.values() if m[1] in ls)}]
        m = re.fullmatch(r"MATCH \(m:`([^`]*)`\) RETURN m ORDER BY (.*)", q)
        if m:
            members = sorted(i for i, (ls, _) in self.nodes.items() if m[1] in ls)
            return [{"m": self.node(i)} for i in members]
        m = re.fullmatch(r"MATCH \(n\)(-\[r\]->|<-\[r\]-)\(m\) WHERE id\(n\) = '(.*)' RETURN r, m "
                         r"ORDER BY type\(r\), id\(m\)", q)
        if m:
            incoming, n = m[1] == "<-[r]-", m[2]
            rows = [r for r in self.rels if (r[2] if incoming else r[0]) == n]
            return [{"r": {"~type": r[1], "~properties": r[3]}, "m": self.node(r[0] if incoming else r[2])}
                    for r in sorted(rows, key=lambda r: (r[1], r[0] if incoming else r[2]))]
        raise AssertionError(q)


def graph():
    nodes = {"alice": (["Person"], {"name": "Alice", "age": 30}), "bob": (["Person", "b"], {"name": "Bob"}),
             "x1": (["b"], {"title": "B one"})}
    rels = [("alice", "KNOWS", "bob", {"since": 2001}), ("bob", "LIKES", "x1", {})]
    return nodes, rels


def start(http_server, **kw):
    fake = NeptuneFake(*graph(), **kw)
    server = http_server(fake)
    fake.port = server.port
    return fake


def test_summary_labels_members_links_all_signed(http_server):
    fake = start(http_server)
    doc = _vesko.open(f"neptune://db.example:8182?region=eu-west-1&key=name&endpoint=http://127.0.0.1:{fake.port}/")
    assert doc.nodes("/*") == ["/Person", "/b"]  # sorted, duplicates gone
    assert [p.rsplit("/", 1)[-1] for p in doc.nodes("/Person/*")] == ["Alice", "Bob"]
    assert doc.nodes("/b/*") == ["/Person/Bob", "/b/x1"]
    assert doc.values("/Person/Alice::age") == [30]
    assert doc.values("/Person/Alice::::id") == ["alice"]
    assert doc.values("/Person::::n-rows") == [2]
    assert doc.nodes("/Person/Alice -> *[$-::since = 2001]") == ["/Person/Bob"]
    assert doc.nodes("/Person/Bob <- KNOWS") == ["/Person/Alice"]
    assert fake.bad_signatures == 0
    assert "MATCH (n) UNWIND labels(n) AS l RETURN DISTINCT l ORDER BY l" not in fake.queries


def test_failed_relationship_read_is_not_kept_and_a_refused_run_asks_no_more(http_server):
    fake = start(http_server)
    doc = _vesko.open(f"neptune://h?region=eu-west-1&key=name&endpoint=http://127.0.0.1:{fake.port}")
    assert len(doc.nodes("/Person/*")) == 2
    fake.fail = lambda q: (500, b"busy") if "-[r]->" in q else None
    with pytest.raises(ValueError, match="neptune: reading the relationships of a node: neptune: 500: busy"):
        doc.nodes("/Person/* -> *")
    # Alice's read failed and refused the run: Bob's links were not asked.
    assert sum(1 for q in fake.queries if "-[r]->" in q) == 1
    fake.fail = lambda q: None
    assert doc.nodes("/Person/Alice -> *") == ["/Person/Bob"]


def test_fallback_scan_and_errors(http_server):
    fake = start(http_server, summary=False)
    doc = _vesko.open(f"neptune://h?region=eu-west-1&endpoint=http://127.0.0.1:{fake.port}")
    assert doc.nodes("/*") == ["/Person", "/b"]
    assert fake.queries[0] == "MATCH (n) UNWIND labels(n) AS l RETURN DISTINCT l ORDER BY l"
    cases = [
        ((400, json.dumps({"detailedMessage": "x", "message": "y"}).encode()), "neptune: 400: x"),
        ((400, json.dumps({"message": "y"}).encode()), "neptune: 400: y"),
        # A long text is cut past 500 bytes where a character starts, so it
        # stays UTF-8, and says how long it was.
        ((500, b"plain " * 1000), "neptune: 500: " + ("plain " * 1000)[:500] + "… (cut from 6000 bytes)"),
        ((400, json.dumps({"message": "é" * 1000}).encode()), "neptune: 400: " + "é" * 250 + "… (cut from 2000 bytes)"),
        ((400, ("x" + "é" * 1000).encode()), "neptune: 400: x" + "é" * 250 + "… (cut from 2001 bytes)"),
        # What a terminal would act on is escaped.
        ((400, b"denied\x1b[2J"), "neptune: 400: denied\\u{1b}[2J"),
    ]
    for failure, text in cases:
        fake.fail = lambda q, failure=failure: failure
        with pytest.raises(Exception) as caught:
            _vesko.open(f"neptune://h?region=eu-west-1&endpoint=http://127.0.0.1:{fake.port}")
        assert str(caught.value) == "connecting to Neptune: " + text


def test_credentials_and_targets(http_server, monkeypatch):
    hits = []
    server = http_server(lambda seen: hits.append(seen) or Reply(500))
    with pytest.raises(Exception, match="sent only over TLS or to a loopback host"):
        _vesko.open("neptune://h?endpoint=http://db.example:8182")
    for target in ("neptune://", "neptune://?region=r"):
        with pytest.raises(Exception, match="connecting to Neptune: neptune target: "):
            _vesko.open(target)
    monkeypatch.delenv("AWS_ACCESS_KEY_ID")
    with pytest.raises(Exception, match=r"neptune: no credentials in the chain"):
        _vesko.open(f"neptune://h?endpoint=http://127.0.0.1:{server.port}")
    assert hits == []
