"""Kubernetes clusters opened through kubectl: a fake program named by
VESKO_KUBECTL serves canned API documents per path (so this proves the
client side only), and the real kubectl once, against a loopback fake API
server through a kubeconfig the test writes."""

import datetime
import http.server
import json
import os
import shutil
import threading
import time

import pytest

import _vesko
from kube_fake import FakeKubectl


def res(name, kind, namespaced=True, verbs=("get", "list", "watch")):
    return {"name": name, "kind": kind, "namespaced": namespaced, "verbs": list(verbs)}


CORE = {"kind": "APIResourceList", "groupVersion": "v1", "resources": [
    res("pods", "Pod"), res("pods/log", "Pod"), res("nodes", "Node", False),
    res("namespaces", "Namespace", False), res("events", "Event"),
    res("bindings", "Binding", verbs=("create",)),
]}
APPS = {"groupVersion": "apps/v1", "resources": [res("deployments", "Deployment"), res("replicasets", "ReplicaSet")]}
EVENTS = {"groupVersion": "events.k8s.io/v1", "resources": [res("events", "Event")]}


def groups(*versions):
    return {"kind": "APIGroupList", "groups": [
        {"name": v.split("/")[0], "preferredVersion": {"groupVersion": v}} for v in versions]}


def pod(name, ns="default", **more):
    meta = {"name": name, "namespace": ns, "uid": f"uid-{name}", "creationTimestamp": "2024-05-01T10:00:00Z",
            "labels": {"app": "web", "name": "label-name", "n": 5}}
    meta.update(more.pop("metadata", {}))
    return {"metadata": meta, "spec": {"nodeName": "worker-1", **more.pop("spec", {})},
            "status": {"phase": "Running"}, **more}


@pytest.fixture
def kube(tmp_path, monkeypatch):
    return FakeKubectl(tmp_path / "kubectl", monkeypatch)


@pytest.fixture
def cluster(kube):
    kube.answer("/api/v1", CORE)
    kube.answer("/apis", groups("apps/v1", "events.k8s.io/v1"))
    kube.answer("/apis/apps/v1", APPS)
    kube.answer("/apis/events.k8s.io/v1", EVENTS)
    owned = {"ownerReferences": [{"kind": "ReplicaSet", "name": "web-1"}, {"kind": "Gadget", "name": "g"},
                                 {"kind": 7}]}
    kube.answer("/api/v1/pods", {"items": [pod("web-0", metadata=owned), pod("web", ns="other"),
                                           {"metadata": {"namespace": "x"}}]})
    kube.answer("/api/v1/nodes", {"items": [{"metadata": {"name": "worker-1"}, "big": 18446744073709551615,
                                             "neg": -5, "word": "éèêëà", "flag": "True", "list": [1, [2]]}]})
    kube.answer("/api/v1/nodes/worker-1", {"kind": "Node", "metadata": {"name": "worker-1"}})
    kube.answer("/api/v1/namespaces", {"items": [{"metadata": {"name": "default"}, "spec": {}, "status": {}}]})
    kube.answer("/api/v1/namespaces/default", {"kind": "Namespace", "metadata": {"name": "default"}})
    kube.answer("/api/v1/namespaces/default/pods", {"items": [pod("web-0", metadata=owned)]})
    kube.answer("/apis/apps/v1/namespaces/default/replicasets/web-1",
                {"kind": "ReplicaSet", "metadata": {"name": "web-1", "namespace": "default"}})
    return kube


def test_targets_choose_the_context_and_program(cluster, monkeypatch):
    cases = [
        ("k8s:", ["get", "--raw", "/api/v1"]),
        ("k8s:prod", ["--context", "prod", "get", "--raw", "/api/v1"]),
        ("kubernetes:prod", ["--context", "prod", "get", "--raw", "/api/v1"]),
        ("kubernetes:", ["get", "--raw", "/api/v1"]),
    ]
    for target, argv in cases:
        cluster.clear()
        doc = _vesko.open(target)
        assert doc.nodes("/*")[0] == "/deployments", target
        assert cluster.argvs()[0] == argv, target
    with pytest.raises(ValueError) as info:
        _vesko.open("k8s:--kubeconfig=/tmp/x")
    assert str(info.value) == ("connecting to Kubernetes: kubernetes target: k8s:--kubeconfig=/tmp/x "
                               "(expected k8s: or k8s:CONTEXT)")
    monkeypatch.setenv("VESKO_KUBECTL", "")
    with pytest.raises(ValueError, match="^connecting to Kubernetes: kubectl: running : "):
        _vesko.open("k8s:")


def test_discovery_keys_the_listable_resources(cluster):
    doc = _vesko.open("k8s:")
    assert doc.nodes("/*") == ["/deployments", "/events", "/events.events.k8s.io", "/namespaces", "/nodes",
                               "/pods", "/replicasets"]
    # The groups are read, and nothing is listed at open.
    assert sorted(cluster.calls()) == ["/api/v1", "/apis", "/apis/apps/v1", "/apis/events.k8s.io/v1"]
    assert doc.values("/*::::path") == ["/deployments", "/events", "/events.events.k8s.io", "/namespaces",
                                        "/nodes", "/pods", "/replicasets"]


def test_groups_read_together_merge_in_their_listed_order(kube):
    kube.answer("/api/v1", CORE)
    versions = [f"g{i}.io/v1" for i in range(12)]
    kube.answer("/apis", groups(*versions))
    for i, v in enumerate(versions):
        # The first group answers last; its "widgets" still keeps the plain key.
        kube.answer(f"/apis/{v}", {"groupVersion": v, "resources": [res("widgets", f"Widget{i}")]},
                    sleep=0.3 if i == 0 else 0)
    doc = _vesko.open("k8s:")
    widgets = [n for n in doc.nodes("/*") if n.startswith("/widgets")]
    assert widgets == ["/widgets"] + sorted(f"/widgets.g{i}.io" for i in range(1, 12))
    kube.clear()
    kube.answer("/apis/g0.io/v1/widgets", {"items": []})
    assert doc.nodes("/widgets/*") == []
    assert kube.calls() == ["/apis/g0.io/v1/widgets"]


DISCOVERY_FAILURES = [
    # (what the fake changes, the root's children)
    ({"/apis": dict(code=1, stderr="forbidden")}, ["/events", "/namespaces", "/nodes", "/pods"]),
    ({"/apis/apps/v1": dict(code=1, stderr="forbidden")},
     ["/events", "/events.events.k8s.io", "/namespaces", "/nodes", "/pods"]),
    ({"/apis": dict(raw='{"groups": 3}')}, ["/events", "/namespaces", "/nodes", "/pods"]),
]


@pytest.mark.parametrize("changes,expected", DISCOVERY_FAILURES)
def test_group_failures_leave_the_group_out(cluster, changes, expected):
    for path, entry in changes.items():
        cluster.answer(path, **entry)
    assert _vesko.open("k8s:").nodes("/*") == expected


OPEN_FAILURES = [
    (dict(code=1, stderr="error: the server doesn't have a resource type\n"),
     "kubectl: get --raw /api/v1: error: the server doesn't have a resource type"),
    (dict(raw='{"resources": []} trailing'), "kubectl: decoding /api/v1: "),
    (dict(raw='{"resources": [{"name": "pods/log", "verbs": ["list"]}]}\n  '),
     "kubectl: discovery returned no listable resources"),
    (dict(raw="[" * 200 + "]" * 200), "kubectl: decoding /api/v1: "),
]


@pytest.mark.parametrize("entry,message", OPEN_FAILURES)
def test_open_failures_say_what_failed(kube, entry, message):
    kube.answer("/api/v1", **entry)
    kube.answer("/apis", {"groups": []})
    with pytest.raises(ValueError) as info:
        _vesko.open("k8s:")
    assert str(info.value).startswith("connecting to Kubernetes: " + message)


def test_objects_properties_and_members(cluster):
    doc = _vesko.open("k8s:")
    created = datetime.datetime(2024, 5, 1, 10, 0, tzinfo=datetime.timezone.utc)
    cases = [
        ("/pods/*", ["/pods/web-0", "/pods/web"]),
        ("/pods/web-0/*", ["/pods/web-0/metadata", "/pods/web-0/spec", "/pods/web-0/status"]),
        ("/pods/web-0::name", ["web-0"]),
        ("/pods/web-0::kind", ["Pod"]),
        ("/pods/web-0::uid", ["uid-web-0"]),
        ("/pods/web-0::phase", ["Running"]),
        ("/pods/web-0::node", ["worker-1"]),
        ("/pods/web-0::namespace", ["default"]),
        ("/pods/web-0::owner", ["ReplicaSet/web-1"]),
        ("/pods/web::owner", [None]),
        ("/pods/web-0::app", ["web"]),
        ("/pods/web-0::n", [None]),  # a label that is no string
        ("/pods/web-0::created", [created]),
        ("/pods/web-0/metadata/creationTimestamp::", [created]),
        ("/pods/web-0::::n-fields", [3]),
        ("/pods/web-0/metadata::::length", [6]),
        ("/nodes/worker-1/big::", [18446744073709551615.0]),
        ("/nodes/worker-1/neg::", [-5]),
        ("/nodes/worker-1/word::::length", [5]),
        ("/nodes/worker-1/flag::", ["True"]),
        ("/nodes/worker-1/list/*", ["/nodes/worker-1/list/0", "/nodes/worker-1/list/1"]),
        ("/nodes/worker-1/list/1/0::", [2]),
        ("/pods/web-0/metadata::::path", ["/pods/web-0/metadata"]),
    ]
    for query, expected in cases:
        got = doc.values(query) if "::" in query else doc.nodes(query)
        assert got == expected, query
    # The label named "name" never hides the object's name.
    assert doc.values("/pods/web-0::name") == ["web-0"]


def test_namespaces_hold_their_resources(cluster):
    doc = _vesko.open("k8s:")
    assert doc.nodes("/namespaces/default/*") == [
        "/namespaces/default/metadata", "/namespaces/default/spec", "/namespaces/default/status",
        "/namespaces/default/deployments", "/namespaces/default/events", "/namespaces/default/events.events.k8s.io",
        "/namespaces/default/pods", "/namespaces/default/replicasets"]
    cluster.clear()
    assert doc.nodes("/namespaces/default/pods/*") == ["/namespaces/default/pods/web-0"]
    assert cluster.calls() == ["/api/v1/namespaces/default/pods"]
    assert doc.values("/namespaces/default/pods/web-0/metadata/labels/app::::path") == [
        "/namespaces/default/pods/web-0/metadata/labels/app"]


def test_links_and_references_read_their_targets_once(cluster):
    doc = _vesko.open("k8s:")
    cluster.clear()
    assert doc.nodes("/pods/web-0->*") == ["/replicasets/web-1", "/nodes/worker-1"]
    assert cluster.calls() == ["/api/v1/pods", "/apis/apps/v1/namespaces/default/replicasets/web-1",
                               "/api/v1/nodes/worker-1"]
    assert doc.nodes("/pods/web-0::owner-->") == ["/replicasets/web-1"]
    assert doc.nodes("/pods/web-0::node-->") == ["/nodes/worker-1"]
    assert doc.nodes("/pods/web-0::namespace-->") == ["/namespaces/default"]
    assert cluster.calls()[3:] == ["/api/v1/namespaces/default"]


def test_failed_reads_are_diagnostics_and_retried(cluster):
    doc = _vesko.open("k8s:")
    cluster.answer("/apis/apps/v1/deployments", code=1, stderr="Error from server (Forbidden): no\n")
    with pytest.raises(ValueError) as info:
        doc.nodes("/deployments/*")
    assert str(info.value) == ("refused: kubernetes: reading /apis/apps/v1/deployments: kubectl: get --raw "
                               "/apis/apps/v1/deployments: Error from server (Forbidden): no")
    cluster.answer("/apis/apps/v1/deployments", {"items": [{"metadata": {"name": "d"}}]})
    assert doc.nodes("/deployments/*") == ["/deployments/d"]
    # A deleted owner: a diagnostic, and the next call asks again.
    cluster.forget("/apis/apps/v1/namespaces/default/replicasets/web-1")
    with pytest.raises(ValueError, match="refused: kubernetes: reading /apis/apps/v1/namespaces/default/"
                                         "replicasets/web-1: kubectl: get --raw "):
        doc.nodes("/pods/web-0::owner-->")
    cluster.clear()
    with pytest.raises(ValueError):
        doc.nodes("/pods/web-0::owner-->")
    assert cluster.calls() == ["/apis/apps/v1/namespaces/default/replicasets/web-1"]


@pytest.mark.parametrize("name", ["a/b", "a?b", "a#b", "..", "x..y"])
def test_names_from_documents_never_shape_a_path(cluster, name):
    cluster.answer("/api/v1/pods", {"items": [pod("p", spec={"nodeName": name})]})
    doc = _vesko.open("k8s:")
    cluster.clear()
    with pytest.raises(ValueError, match="is not one path segment"):
        doc.nodes("/pods/p::node-->")
    assert cluster.calls() == ["/api/v1/pods"]


def test_a_slow_kubectl_meets_the_wall_limit(cluster, monkeypatch):
    monkeypatch.setenv("VESKO_HTTP_TIMEOUT", "1")
    doc = _vesko.open("k8s:")
    cluster.answer("/api/v1/nodes", {"items": []}, sleep=5)
    with pytest.raises(ValueError, match="get --raw /api/v1/nodes: no answer within 1 s; stopped"):
        doc.nodes("/nodes/*")


# ---- the real kubectl against a loopback API server ---------------------------

class ApiHandler(http.server.BaseHTTPRequestHandler):
    documents = {}
    seen = []

    def do_GET(self):
        self.seen.append(self.path)
        body = self.documents.get(self.path.split("?")[0])
        if body is None:
            self.send_response(404)
            payload = json.dumps({"kind": "Status", "status": "Failure", "message": "not found", "code": 404})
        else:
            self.send_response(200)
            payload = json.dumps(body)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload.encode())

    def log_message(self, *args):
        pass


@pytest.mark.skipif(shutil.which("kubectl") is None, reason="kubectl is not installed (deps/apt/tests/vesko-kubernetes.txt)")
def test_the_real_kubectl_reads_a_loopback_api_server(tmp_path, monkeypatch):
    ApiHandler.documents = {"/api/v1": CORE, "/apis": groups("apps/v1"), "/apis/apps/v1": APPS,
                            "/api/v1/pods": {"items": [pod("web-0")]}}
    ApiHandler.seen = []
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ApiHandler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        config = tmp_path / "config"
        config.write_text(json.dumps({
            "apiVersion": "v1", "kind": "Config", "current-context": "fake",
            "clusters": [{"name": "fake", "cluster": {"server": f"http://127.0.0.1:{server.server_port}"}}],
            "users": [{"name": "u", "user": {}}],
            "contexts": [{"name": "fake", "context": {"cluster": "fake", "user": "u"}},
                         {"name": "other", "context": {"cluster": "fake", "user": "u"}}]}))
        monkeypatch.setenv("KUBECONFIG", str(config))
        monkeypatch.delenv("VESKO_KUBECTL", raising=False)
        doc = _vesko.open("k8s:other")
        assert doc.nodes("/*") == ["/deployments", "/events", "/namespaces", "/nodes", "/pods", "/replicasets"]
        assert doc.values("/pods/web-0::phase") == ["Running"]
        with pytest.raises(ValueError, match="refused: kubernetes: reading /api/v1/nodes: kubectl: get --raw "
                                             "/api/v1/nodes: "):
            doc.nodes("/nodes/*")
        assert {"/api/v1", "/apis", "/apis/apps/v1", "/api/v1/pods", "/api/v1/nodes"} <= set(ApiHandler.seen)
    finally:
        server.shutdown()
        server.server_close()
