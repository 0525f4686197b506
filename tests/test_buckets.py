"""s3:// buckets against moto's server: the prefix/object tree, metadata,
contents, listings over several pages, targets and their refusals, and the
SigV4 headers checked against botocore through a loopback proxy."""

import gc
import datetime
import http.client
import urllib.parse

import pytest

import _vesko
from http_fixture import Reply, http_server  # noqa: F401  (fixtures)
from moto_fixture import ACCESS_KEY, SECRET_KEY  # noqa: F401  (aws_env and moto come from conftest)

KEYS = {
    "logs/2024/a.json": b'{"items": [1, 2, 3]}',
    "logs/2024/b.txt": b"bee",
    "logs/top.txt": b"top level",
    "logs/dir/": b"",  # a folder marker: not an object
    "logs/bin.dat": b"\xff\xfe not utf-8",
    "logs/raw/blob": b"\xff no name grafting skips",
    "logs/raw/bad.json": b"[\xff]",
    "other/x.txt": b"x",
}


@pytest.fixture(autouse=True)
def _collect_documents():
    """Documents caught in a failure's traceback are dropped here, on their
    own thread, not by a later collection on a server's thread."""
    yield
    gc.collect()


@pytest.fixture(scope="module")
def bucket(moto):
    s3 = moto.client("s3")
    s3.create_bucket(Bucket="vbk")
    for key, body in KEYS.items():
        s3.put_object(Bucket="vbk", Key=key, Body=body)
    return moto


def open_logs(bucket, extra=""):
    return _vesko.open(f"s3://vbk/logs?endpoint={bucket.url}{extra}")


def test_levels_are_prefixes_and_objects(bucket, aws_env):
    doc = open_logs(bucket)
    assert sorted(doc.nodes("/*")) == ["/2024", "/bin.dat", "/dir", "/raw", "/top.txt"]
    assert doc.nodes("/*<prefix>") == ["/2024", "/dir", "/raw"]
    assert sorted(doc.values("//*<object>::::key")) == [
        "logs/2024/a.json", "logs/2024/b.txt", "logs/bin.dat", "logs/raw/bad.json", "logs/raw/blob", "logs/top.txt"]
    # The marker logs/dir/ names a prefix; as an object it is dropped.
    assert doc.nodes("/dir/*") == []
    assert doc.values("/2024::::key") == ["logs/2024"]
    assert doc.values("/2024::::size") == [None]


def test_object_metadata_and_contents(bucket, aws_env):
    doc = open_logs(bucket)
    assert doc.values("/2024/a.json::") == ['{"items": [1, 2, 3]}']
    assert doc.values("/top.txt:::name") == ["top.txt"]
    size = doc.values("/2024/b.txt::::size")[0]
    assert "3" in str(size) and "B" in str(size)
    updated = doc.values("/top.txt::::updated")[0]
    assert updated.startswith(str(datetime.date.today().year))
    assert doc.values("/2024/*<object>::::key @| count") == [2]


def test_objects_that_parse_graft_as_documents_unless_no_graft(bucket, aws_env):
    doc = open_logs(bucket)
    assert doc.format == "objstore"
    assert doc.values("/2024/a.json/items/*::") == [1, 2, 3]
    # The object node stands for its document's root; inner nodes are located
    # inside it.
    assert doc.nodes("/2024/a.json/items") == ["/2024/a.json!/items"]
    assert doc.values("/2024/a.json::::key") == ["logs/2024/a.json"]
    assert doc.values("/2024/a.json::") == ['{"items": [1, 2, 3]}']
    # Text that no reader takes stays a leaf with its value.
    assert doc.nodes("/2024/b.txt/*") == []
    assert doc.values("/2024/b.txt::") == ["bee"]
    # A named step below reaches into every grafted object, past those that
    # cannot be read.
    assert doc.nodes("//items") == ["/2024/a.json!/items"]
    assert doc.values("//items @| count") == [1]
    assert doc.values("//items/*:: @| sum") == [6]
    plain = _vesko.open(f"s3://vbk/logs?endpoint={bucket.url}", no_graft=True)
    assert plain.nodes("/2024/a.json/*") == []
    assert plain.values("/2024/a.json::") == ['{"items": [1, 2, 3]}']


def test_an_object_that_is_not_utf8_has_no_value_and_one_diagnostic(bucket, aws_env):
    doc = open_logs(bucket)
    with pytest.raises(ValueError) as info:
        doc.values("/bin.dat::")
    assert f"objstore: reading logs/bin.dat: {bucket.url}/: the response body is not UTF-8 at byte 0" in str(info.value)
    # Grafting only tries: a walk past objects it cannot read is not refused,
    # asking for their value is.
    assert doc.values("/raw//*<object>::::key") == ["logs/raw/bad.json", "logs/raw/blob"]
    for path in ("/raw/blob", "/raw/bad.json"):
        with pytest.raises(ValueError) as info:
            doc.values(path + "::")
        assert f"objstore: reading logs{path}: {bucket.url}/: the response body is not UTF-8" in str(info.value)


def test_the_whole_bucket_and_anonymous_requests(bucket, aws_env):
    whole = _vesko.open(f"s3://vbk?endpoint={bucket.url}/")
    assert sorted(whole.nodes("/*")) == ["/logs", "/other"]
    assert whole.values("/other/x.txt::") == ["x"]
    # anon= sends unsigned requests (moto accepts them); a bare "anon" sets nothing.
    for option in ("&anon=", "&anon"):
        doc = open_logs(bucket, option)
        assert doc.values("/top.txt::::key") == ["logs/top.txt"]


def test_listings_follow_continuation_tokens(bucket, aws_env):
    s3 = bucket.client("s3")
    s3.create_bucket(Bucket="many")
    for i in range(1105):
        s3.put_object(Bucket="many", Key=f"k/{i:05d}", Body=b"")
    for i in range(3):
        s3.put_object(Bucket="many", Key=f"k/p{i}/x", Body=b"")
    doc = _vesko.open(f"s3://many?endpoint={bucket.url}")
    assert doc.values("/k/*<object> @| count") == [1105]
    assert doc.values("/k/*<prefix> @| count") == [3]


FAILING = [
    # (target, the message's text)
    ("s3://", "connecting to bucket: objstore target: s3:// (expected gs://BUCKET[/PREFIX], s3://BUCKET[/PREFIX], "
              "or az://ACCOUNT/CONTAINER[/PREFIX])"),
    ("s3:///logs", "objstore target: s3:///logs"),
    ("az://account-only", "objstore target: az://account-only"),
    # Without an endpoint the region is part of the host: it may not name another.
    ("s3://vbk?region=x.example.com/#", "connecting to bucket: objstore: region x.example.com/#: not a region name"),
]


@pytest.mark.parametrize("target,message", FAILING)
def test_malformed_targets(aws_env, target, message):
    with pytest.raises(Exception) as info:
        _vesko.open(target)
    assert message in str(info.value)


def test_a_missing_bucket_fails_the_probe(bucket, aws_env):
    with pytest.raises(Exception) as info:
        _vesko.open(f"s3://no-such-bucket?endpoint={bucket.url}")
    text = str(info.value)
    assert text.startswith("connecting to bucket: objstore: probing the bucket: ")
    assert "404" in text
    assert SECRET_KEY not in text


def test_a_plain_endpoint_to_another_host_is_refused_before_a_request(aws_env, http_server):
    # A proxy that would see any request: none reaches it, and the keys stay home.
    for endpoint in ("http://192.0.2.1:9000", "http://example.com", "ftp://127.0.0.1:1"):
        with pytest.raises(Exception) as info:
            _vesko.open(f"s3://vbk?endpoint={endpoint}")
        text = str(info.value)
        assert "refusing the endpoint" in text, text
        assert SECRET_KEY not in text and ACCESS_KEY not in text


def test_sigv4_headers_match_botocore(bucket, aws_env, http_server):
    """A loopback proxy before moto recomputes each signature with botocore's
    S3SigV4Auth at the request's own x-amz-date (a frozen clock)."""
    from botocore.auth import S3SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials

    seen_auth = []
    proxy = None

    def q(text):
        return urllib.parse.quote(urllib.parse.unquote(text), safe="-_.~")

    def forward(seen):
        stamp = seen.headers["x-amz-date"]
        # botocore signs its query as written, so it gets the query as S3
        # reads it: each name and value decoded and encoded again.
        path, _, query = seen.path.partition("?")
        pairs = [p.partition("=")[::2] for p in query.split("&") if p]
        query = "&".join(f"{q(k)}={q(v)}" for k, v in pairs)
        request = AWSRequest(method="GET", url=f"http://127.0.0.1:{proxy.port}{path}" + ("?" + query if query else ""),
                             headers={"X-Amz-Date": stamp,
                                      "X-Amz-Content-SHA256": seen.headers["x-amz-content-sha256"]})
        request.context["timestamp"] = stamp
        auth = S3SigV4Auth(Credentials(ACCESS_KEY, SECRET_KEY), "s3", "eu-west-1")
        canonical = auth.canonical_request(request)
        signature = auth.signature(auth.string_to_sign(request, canonical), request)
        scope = f"{ACCESS_KEY}/{stamp[:8]}/eu-west-1/s3/aws4_request"
        expected = (f"AWS4-HMAC-SHA256 Credential={scope}, "
                    f"SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature={signature}")
        seen_auth.append((seen.path, seen.headers.get("authorization"), expected))
        conn = http.client.HTTPConnection("127.0.0.1", bucket.port, timeout=30)
        conn.request("GET", seen.path, headers={k: v for k, v in seen.headers.items() if k != "host"})
        r = conn.getresponse()
        return Reply(r.status, (("Content-Type", r.getheader("Content-Type", "")),), r.read())

    proxy = http_server(forward)
    doc = _vesko.open(f"s3://vbk/logs?endpoint=http://127.0.0.1:{proxy.port}&region=eu-west-1")
    assert doc.values("/2024/b.txt::") == ["bee"]
    paths = [p for p, _, _ in seen_auth]
    assert any("list-type=2" in p for p in paths) and "/vbk/logs/2024/b.txt" in paths
    for path, got, expected in seen_auth:
        assert got == expected, path


def test_a_listed_level_is_kept_while_the_bucket_changes(bucket, aws_env):
    s3 = bucket.client("s3")
    s3.create_bucket(Bucket="moving")
    s3.put_object(Bucket="moving", Key="d/one.txt", Body=b"1")
    doc = _vesko.open(f"s3://moving?endpoint={bucket.url}")
    assert doc.nodes("/d/*") == ["/d/one.txt"]
    assert doc.values("/d/one.txt::") == ["1"]
    s3.put_object(Bucket="moving", Key="d/two.txt", Body=b"2")
    s3.put_object(Bucket="moving", Key="d/one.txt", Body=b"changed")
    # Listings and contents are read once per document, never refreshed.
    assert doc.nodes("/d/*") == ["/d/one.txt"]
    assert doc.values("/d/one.txt::") == ["1"]
    fresh = _vesko.open(f"s3://moving?endpoint={bucket.url}")
    assert fresh.nodes("/d/*") == ["/d/one.txt", "/d/two.txt"]
    assert fresh.values("/d/one.txt::") == ["changed"]
