"""gs:// and az:// buckets against loopback fakes: the GCS JSON listing (the
fixed host replaced through the agent's test seam) and the Azure List Blobs
XML with Shared Key signatures recomputed here and a several-parameter SAS.
These prove the client side only."""

import gc
import base64
import itertools
import json
import os
import urllib.parse

import pytest

import _vesko
from child_process import run_child
from http_fixture import Reply, http_server  # noqa: F401  (fixtures)


@pytest.fixture(autouse=True)
def _collect_documents():
    """Documents caught in a failure's traceback are dropped here, on their
    own thread, not by a later collection on a server's thread."""
    yield
    gc.collect()


@pytest.fixture
def gcs(http_server, monkeypatch):
    pages = {
        "": {"prefixes": ["logs/"], "items": [{"name": "top.json", "size": "12", "updated": "2024-05-01T00:00:00Z"},
                                              {"name": "num", "size": 5}, {"name": "marker/"}],
             "nextPageToken": "p2"},
        "p2": {"items": [{"name": "late.txt", "size": "4"}]},
    }
    seen = []

    def script(request):
        seen.append(request)
        url = urllib.parse.urlsplit(request.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if url.path == "/storage/v1/b/gb/o" and query.get("prefix", "") == "":
            return Reply(200, (), json.dumps(pages[query.get("pageToken", "")]).encode())
        if url.path == "/storage/v1/b/gb/o":
            return Reply(200, (), json.dumps({"items": [{"name": query["prefix"] + "in.txt", "size": "1"}]}).encode())
        if url.path.startswith("/storage/v1/b/gb/o/") and query.get("alt") == "media":
            return Reply(200, (), b"content of " + url.path.rsplit("/", 1)[1].encode())
        return Reply(404, (), json.dumps({"error": {"message": "no such thing"}}).encode())

    server = http_server(script)
    _vesko._testing.set_endpoint("storage", server.url("")[:-1] if server.url("").endswith("/") else server.url(""))
    monkeypatch.setenv("VESKO_GCP_TOKEN", "  tok-123  ")
    yield seen
    _vesko._testing.set_endpoint("storage", "")


def test_gcs_listing_pages_sizes_and_tokens(gcs):
    doc = _vesko.open("gs://gb?auth=1")
    assert doc.nodes("/*") == ["/logs", "/top.json", "/num", "/late.txt"]
    assert doc.values("/num::::size") == [None]
    assert "12" in str(doc.values("/top.json::::size")[0])
    assert doc.values("/logs/*::::key") == ["logs/in.txt"]
    assert doc.values("/top.json::") == ["content of top.json"]
    assert all(r.headers.get("authorization") == "Bearer tok-123" for r in gcs)
    # The probe read one page only.
    assert sum("pageToken" in r.path for r in gcs) == 1


def test_gcs_without_auth_is_anonymous(gcs):
    doc = _vesko.open("gs://gb")
    assert doc.values("/late.txt::::key") == ["late.txt"]
    assert all("authorization" not in r.headers for r in gcs)


KEY = b"azure-test-key-bytes"


def shared_key(account, request):
    """The Authorization azure-storage-blob's Shared Key policy gives the
    request as it arrived (its x-ms headers, path and query)."""
    from types import SimpleNamespace

    from azure.storage.blob._shared.authentication import SharedKeyCredentialPolicy

    url = "http://127.0.0.1" + request.path
    query = urllib.parse.urlsplit(url).query
    raw_query = dict(p.partition("=")[::2] for p in query.split("&") if p)
    headers = {k: v for k, v in request.headers.items() if k.startswith("x-ms-")}
    http_request = SimpleNamespace(url=url, method="GET", headers=headers, query=raw_query)
    pipeline = SimpleNamespace(http_request=http_request, context=SimpleNamespace(transport=None))
    SharedKeyCredentialPolicy(account, base64.b64encode(KEY).decode()).on_request(pipeline)
    return headers["Authorization"]


def test_azure_shared_key_sas_and_folder_names(http_server, monkeypatch):
    pytest.importorskip("azure.storage.blob", reason="azure-storage-blob is the signature oracle")
    monkeypatch.setenv("AZURE_STORAGE_KEY", base64.b64encode(KEY).decode())
    bad = []

    def script(request):
        got = request.headers.get("authorization")
        if got != shared_key("acct", request):
            bad.append(request.path)
        if "sig=abc%2B" not in request.path or "sv=2020-10-02" not in request.path:
            bad.append(("sas", request.path))
        if "comp=list" in request.path and "prefix=sub%2F" in request.path:
            # Two pages: the marker goes back encoded, signed, before the SAS.
            if "&marker=" not in request.path:
                name, marker = "one.txt", "<NextMarker>m 2/x</NextMarker>"
            elif "&marker=m%202%2Fx&sv=" in request.path:
                name, marker = "two.txt", "<NextMarker></NextMarker>"
            else:
                return Reply(400, (), b"bad marker")
            xml = (f"<EnumerationResults><Blobs><Blob><Name>sub/{name}</Name></Blob></Blobs>{marker}"
                   "</EnumerationResults>")
            return Reply(200, (), xml.encode())
        if "comp=list" in request.path:
            xml = ("<?xml version='1.0'?><EnumerationResults><Blobs>"
                   "<Blob><Name>dir/</Name><Properties><Content-Length>0</Content-Length></Properties></Blob>"
                   "<Blob><Name>a.txt</Name><Properties><Content-Length>3</Content-Length>"
                   "<Last-Modified>Sun, 06 Nov 1994 08:49:37 GMT</Last-Modified></Properties></Blob>"
                   "<BlobPrefix><Name>sub/</Name></BlobPrefix></Blobs><NextMarker /></EnumerationResults>")
            return Reply(200, (), xml.encode())
        return Reply(200, (), b"abc")

    server = http_server(script)
    doc = _vesko.open(f"az://acct/cont?endpoint=http://127.0.0.1:{server.port}&sas=sv=2020-10-02&sp=r&sig=abc%2B")
    assert doc.nodes("/*") == ["/sub", "/dir/", "/a.txt"]
    assert doc.values("/a.txt::") == ["abc"]
    assert doc.values("/a.txt::::updated") == ["Sun, 06 Nov 1994 08:49:37 GMT"]
    assert doc.nodes("/sub/*") == ["/sub/one.txt", "/sub/two.txt"]
    assert not bad, bad


def test_a_repeated_s3_token_ends_the_listing_with_a_diagnostic(http_server):
    def script(request):
        page = ("<ListBucketResult><Contents><Key>k{}</Key><Size>1</Size></Contents>"
                "<NextContinuationToken>same</NextContinuationToken></ListBucketResult>")
        n = len([r for r in server.log if "list-type" in r.path])
        return Reply(200, (), page.format(n).encode())

    server = http_server(script)
    doc = _vesko.open(f"s3://fake?endpoint=http://127.0.0.1:{server.port}&anon=1")
    # The probe asked for one page only.
    assert len(server.log) == 1
    with pytest.raises(ValueError) as info:
        doc.nodes("/*")
    assert (f"objstore: bucket fake: listing its root at http://127.0.0.1:{server.port}/fake/: "
            "paging stopped: the service repeated a continuation token") in str(info.value)
    # Each listing: the first page, then the one asked with the token, then
    # the repeat stops it.
    seen = [r.path.count("continuation-token=same") for r in server.log[1:]]
    assert seen and seen == [0, 1] * (len(seen) // 2)
    # A level cut short is not kept: the next query lists it again.
    with pytest.raises(ValueError):
        doc.nodes("/*")
    assert len(server.log) > 1 + len(seen)


ENDLESS_CHILD = r"""
import json, sys
import _vesko
try:
    print(json.dumps(["opened", _vesko.open(sys.argv[1]).nodes("/sub/*")[:3]]))
except BaseException as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


def test_an_s3_listing_whose_tokens_never_end_takes_one_whole_limit(http_server):
    fresh = itertools.count()

    def script(request):
        page = ("<ListBucketResult><Contents><Key>sub/k{0}</Key><Size>1</Size></Contents>"
                "<IsTruncated>true</IsTruncated><NextContinuationToken>t{0}</NextContinuationToken>"
                "</ListBucketResult>")
        return Reply(200, (), page.format(next(fresh)).encode())

    server = http_server(script)
    done = run_child(ENDLESS_CHILD, f"s3://vbk?endpoint=http://127.0.0.1:{server.port}&anon=1", timeout=90,
                     env={"VESKO_HTTP_TIMEOUT": "1"})
    kind, message = json.loads(done.stdout.strip().splitlines()[-1])
    assert kind == "ValueError", message
    assert (f"bucket vbk: listing its root at http://127.0.0.1:{server.port}/vbk/: "
            "paging stopped: the listing did not complete within 5 s") in message, message
    # The probe's page, then one listing of each level the query walks: none
    # is listed again once the run is refused.
    firsts = [r.path for r in server.log if "continuation-token" not in r.path]
    assert len(firsts) <= 3, firsts


@pytest.mark.parametrize("script_text,expected", [
    ("#!/bin/sh\necho \"  tok-from-$3-$#  \"\n", "Bearer tok-from-me@x-3"),
    ("#!/bin/sh\nexit 1\n", None),
])
def test_gcs_token_from_gcloud_or_anonymous(gcs, monkeypatch, tmp_path, script_text, expected):
    fake = tmp_path / "gcloud"
    fake.write_text(script_text)
    fake.chmod(0o755)
    monkeypatch.setenv("PATH", f"{tmp_path}:{os.environ['PATH']}")
    monkeypatch.setenv("VESKO_GCP_TOKEN", "   ")
    doc = _vesko.open("gs://gb?account=me@x")
    assert doc.values("/late.txt::::key") == ["late.txt"]
    assert {r.headers.get("authorization") for r in gcs} == {expected}


def dynamo_fake(http_server, answers):
    """A DynamoDB JSON 1.0 fake: answers[operation](body) -> (status, json)."""
    def script(request):
        op = request.headers["x-amz-target"].split(".", 1)[1]
        status, body = answers[op](json.loads(request.body))
        return Reply(status, (), body if isinstance(body, bytes) else json.dumps(body).encode())
    return http_server(script)


def test_dynamodb_table_pages_and_error_messages(http_server, monkeypatch):
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", "AKIDFAKE")
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "fake-secret")
    errors = iter([
        (400, {"message": "lower", "Message": "upper"}, "lower"),
        (400, {"Message": "upper"}, "upper"),
        (500, b"not json", "not json"),
        (400, {"other": 1}, '{"other": 1}'),
    ])
    current = {}

    def list_tables(body):
        if "ExclusiveStartTableName" not in body:
            return 200, {"TableNames": ["b", "A", 7], "LastEvaluatedTableName": "A"}
        return 200, {"TableNames": ["a"]}

    def describe(body):
        status, payload, _ = current["error"]
        return status, payload

    server = dynamo_fake(http_server, {"ListTables": list_tables, "DescribeTable": describe})
    doc = _vesko.open(f"dynamodb://eu-west-1?endpoint=http://127.0.0.1:{server.port}//&endpoint=http://no")
    assert doc.nodes("/*") == ["/A", "/a", "/b"]
    for error in errors:
        current["error"] = error
        with pytest.raises(ValueError) as info:
            doc.nodes("/a/*")
        assert f"dynamodb: scanning table a: dynamodb: DescribeTable: {error[0]}: {error[2]}" in str(info.value)
    signed = [r.headers["authorization"] for r in server.log]
    assert all("/eu-west-1/dynamodb/aws4_request" in a for a in signed)
    assert all("fake-secret" not in a for a in signed)
    del doc, info  # dropped here, on their own thread (info holds this frame)


def test_dynamodb_resolutions_are_kept(http_server, monkeypatch):
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", "AKIDFAKE")
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "fake-secret")
    schemas = {"owners": [{"AttributeName": "id", "KeyType": "HASH"}],
               "docs": [{"AttributeName": "d", "KeyType": "HASH"}]}
    items = [{"d": {"S": f"d{i}"}, "owner_id": {"N": str(i % 2)}} for i in range(6)]
    answers = {
        "ListTables": lambda body: (200, {"TableNames": ["owners", "docs"]}),
        "DescribeTable": lambda body: (200, {"Table": {"KeySchema": schemas[body["TableName"]]}}),
        "Scan": lambda body: (200, {"Items": items}),
        "GetItem": lambda body: (200, {"Item": {"id": body["Key"]["id"], "name": {"S": "o" + body["Key"]["id"]["N"]}}}),
    }
    server = dynamo_fake(http_server, answers)
    doc = _vesko.open(f"dynamodb:?endpoint=http://127.0.0.1:{server.port}")
    for _ in range(3):
        # The six items reach two items: the same node each time.
        assert doc.values("/docs/*::owner_id-->::name") == ["o0", "o1"]
    gets = [json.loads(r.body) for r in server.log if r.headers["x-amz-target"].endswith(".GetItem")]
    # One request per distinct key, however often the items refer to it.
    assert sorted(g["Key"]["id"]["N"] for g in gets) == ["0", "1"]
    assert doc.nodes("/docs/d2::owner_id-->") == ["/0"]
    del doc


def test_dynamodb_repeated_page_keys_end_the_loops(http_server, monkeypatch):
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", "AKIDFAKE")
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "fake-secret")
    scans = []

    def scan(body):
        scans.append(body)
        n = len(scans)
        return 200, {"Items": [{"id": {"S": f"i{n}"}}], "LastEvaluatedKey": {"id": {"S": "again"}}}

    answers = {
        "ListTables": lambda body: (200, {"TableNames": ["t"]}),
        "DescribeTable": lambda body: (200, {"Table": {"KeySchema": [{"AttributeName": "id", "KeyType": "HASH"}]}}),
        "Scan": scan,
    }
    server = dynamo_fake(http_server, answers)
    doc = _vesko.open(f"dynamodb:?endpoint=http://127.0.0.1:{server.port}")
    with pytest.raises(ValueError) as info:
        doc.nodes("/t/*")
    # The refusal names the table and where it was read.
    assert (f"dynamodb: scanning table t at http://127.0.0.1:{server.port}: paging stopped: the service repeated "
            "a continuation token") in str(info.value)
    # Each scan: the first page, the one asked with the key, then the repeat
    # stops it.
    seen = [("ExclusiveStartKey" in b) for b in scans]
    assert seen and seen == [False, True] * (len(seen) // 2)
    with pytest.raises(ValueError):
        doc.nodes("/t/*")
    assert len(scans) > len(seen)
    del doc, info


def test_dynamodb_a_repeated_table_name_ends_the_listing(http_server, monkeypatch):
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", "AKIDFAKE")
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "fake-secret")
    pages = []

    def list_tables(body):
        pages.append(body)
        return 200, {"TableNames": [f"t{len(pages)}"], "LastEvaluatedTableName": "t1"}

    server = dynamo_fake(http_server, {"ListTables": list_tables})
    # Opening has no run to refuse: a list cut short fails the open.
    with pytest.raises(Exception) as info:
        _vesko.open(f"dynamodb:?endpoint=http://127.0.0.1:{server.port}")
    assert str(info.value) == (f"connecting to DynamoDB: dynamodb: ListTables at http://127.0.0.1:{server.port}: "
                               "paging stopped: the service repeated a continuation token")
    assert len(pages) == 2


@pytest.mark.parametrize("options,scope", [
    ("", "/us-east-1/s3/aws4_request"),
    ("&region=eu-north-1", "/eu-north-1/s3/aws4_request"),
    ("&anon", "/us-east-1/s3/aws4_request"),  # no "=": the lookup stays
    ("&anon=", None),
    ("&anon=1&region=eu-north-1", None),
])
def test_s3_targets_choose_the_signing(http_server, monkeypatch, tmp_path, options, scope):
    monkeypatch.setenv("HOME", str(tmp_path))
    for name in ("AWS_REGION", "AWS_DEFAULT_REGION", "AWS_PROFILE", "AWS_SESSION_TOKEN"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", "AKIDFAKE")
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "fake-secret")
    server = http_server(lambda request: Reply(200, (), b"<ListBucketResult></ListBucketResult>"))
    doc = _vesko.open(f"s3://bk/p/q//?endpoint=http://127.0.0.1:{server.port}/{options}")
    assert doc.nodes("/*") == []
    # Path-style under the endpoint; the prefix without its trailing slashes.
    assert [r.path for r in server.log] == ["/bk/?list-type=2&delimiter=/&prefix=p%2Fq%2F"] * 2
    for r in server.log:
        auth = r.headers.get("authorization")
        if scope is None:
            assert auth is None and "x-amz-date" not in r.headers
        else:
            assert auth.startswith("AWS4-HMAC-SHA256 Credential=AKIDFAKE/") and scope in auth
