"""Cosmos DB and Firestore listings against a loopback fake, one run each:
`//*<document> @| count` over 50,000 Cosmos documents in pages of 1,000,
and `/items/*<document> @| count` over 30,000 Firestore documents in pages
of 300 (a descent below Firestore documents would list each one's
subcollections, a request per document), beside Python reading the same
page bodies with http.client, json.loads and sorting them by id, and for
Cosmos DB beside the vendor's client (azure-cosmos, `read_all_items`) over
the same fake, which answers the account and container reads it makes.

    PYTHONPATH=build/dev/python python3 bench/cloud_stores_bench.py [--cosmos 50000] [--firestore 30000]
"""

import argparse
import base64
import http.client
import json
import os
import pathlib
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

import _vesko

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from http_fixture import Reply  # noqa: E402

PREFIX = "projects/b/databases/d/documents/"


class Seen:
    def __init__(self, method, path, headers):
        self.method, self.path, self.headers = method, path, headers


class FastServer:
    """Keep-alive HTTP/1.1 on loopback, each answer written in one send, so
    the figures are the clients' and not the server's."""

    def __init__(self, script):
        owner = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                stream = self.request.makefile("rb")
                while True:
                    line = stream.readline()
                    if not line:
                        return
                    method, path, _ = line.decode().split(" ", 2)
                    headers = {}
                    while (h := stream.readline()) not in (b"\r\n", b""):
                        k, v = h.decode().split(":", 1)
                        headers[k.strip().lower()] = v.strip()
                    if int(headers.get("content-length", 0)):
                        stream.read(int(headers["content-length"]))
                    reply = script(Seen(method, path, headers))
                    head = f"HTTP/1.1 {reply.status} OK\r\nContent-Length: {len(reply.body)}\r\n"
                    head += "".join(f"{k}: {v}\r\n" for k, v in reply.headers) + "\r\n"
                    self.request.sendall(head.encode() + reply.body)

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path=""):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def cosmos_pages(n, size):
    pages = []
    for start in range(0, n, size):
        docs = [{"id": f"d{(i * 7919) % n:06d}", "n": i, "name": f"doc {i}", "tags": ["a", "b"],
                 "_rid": f"r{i}", "_ts": 1700000000 + i} for i in range(start, min(start + size, n))]
        pages.append(json.dumps({"Documents": docs, "_count": len(docs)}).encode())
    return pages


def firestore_pages(n, size):
    pages = []
    for start in range(0, n, size):
        docs = [{"name": PREFIX + f"items/d{i:06d}", "fields": {"n": {"integerValue": str(i)},
                                                              "name": {"stringValue": f"doc {i}"}}}
                for i in range(start, min(start + size, n))]
        body = {"documents": docs}
        if start + size < n:
            body["nextPageToken"] = str(start // size + 1)
        pages.append(json.dumps(body).encode())
    return pages


def python_walk(port, paths, key):
    """The peer: every page over one connection, parsed and sorted."""
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.connect()
    conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    documents = []
    for path, headers in paths:
        conn.request("GET", path, headers=headers)
        documents.extend(json.loads(conn.getresponse().read())[key])
    conn.close()
    documents.sort(key=lambda d: d.get("id") or d.get("name"))
    return len(documents)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cosmos", type=int, default=50000)
    ap.add_argument("--firestore", type=int, default=30000)
    args = ap.parse_args()

    pages = cosmos_pages(args.cosmos, 1000)

    def cosmos_script(request):
        url = urllib.parse.urlsplit(request.path)
        path = url.path.rstrip("/")
        if path == "":
            # The account, as the vendor's client reads it before its first request.
            here = {"name": "local", "databaseAccountEndpoint": server.url("/")}
            return Reply(200, (), json.dumps({"id": "bench", "writableLocations": [here], "readableLocations": [here],
                                              "enableMultipleWriteLocations": False,
                                              "userConsistencyPolicy": {"defaultConsistencyLevel": "Session"},
                                              "queryEngineConfiguration": "{}"}).encode())
        if path.endswith("/colls/items"):
            return Reply(200, (), json.dumps({"id": "items", "_rid": "abc=", "_self": "dbs/db/colls/items/",
                                              "partitionKey": {"paths": ["/id"], "kind": "Hash"}}).encode())
        if url.path.endswith("/colls"):
            return Reply(200, (), b'{"DocumentCollections":[{"id":"items"}]}')
        page = int(request.headers.get("x-ms-continuation", "0"))
        headers = (("x-ms-continuation", str(page + 1)),) if page + 1 < len(pages) else ()
        return Reply(200, headers, pages[page])

    server = FastServer(cosmos_script)
    try:
        os.environ["AZURE_COSMOS_KEY"] = base64.b64encode(b"bench key").decode()
        paths = [("/dbs/db/colls/items/docs", {"x-ms-continuation": str(p)} if p else {}) for p in range(len(pages))]
        t0 = time.perf_counter()
        peer = python_walk(server.port, paths, "Documents")
        t_peer = time.perf_counter() - t0
        t0 = time.perf_counter()
        doc = _vesko.open(f"cosmos://bench/db?endpoint={server.url('')}")
        ours = doc.values("//*<document> @| count")
        # Dropped inside the timing, as the peer's documents are: else the
        # next listing's figure would carry this one's clean-up.
        del doc
        t_ours = time.perf_counter() - t0
        print(f"cosmos: {peer} documents in {len(pages)} pages; python {t_peer:.2f} s, vesko {t_ours:.2f} s "
              f"({t_ours / t_peer:.2f}x); count {ours}")
        try:
            from azure.cosmos import CosmosClient
        except ImportError:
            CosmosClient = None
        if CosmosClient is not None:
            t0 = time.perf_counter()
            client = CosmosClient(server.url("/"), credential=os.environ["AZURE_COSMOS_KEY"])
            items = list(client.get_database_client("db").get_container_client("items").read_all_items())
            del client
            t_vendor = time.perf_counter() - t0
            assert len(items) == ours[0], (len(items), ours)
            del items
            print(f"cosmos: azure-cosmos read_all_items {t_vendor:.2f} s, vesko {t_ours:.2f} s "
                  f"({t_ours / t_vendor:.2f}x, target <= 0.5x)")
    finally:
        server.close()

    pages = firestore_pages(args.firestore, 300)

    def firestore_script(request):
        url = urllib.parse.urlsplit(request.path)
        if request.method == "POST":
            ids = ["items"] if url.path.endswith("documents:listCollectionIds") else []
            return Reply(200, (), json.dumps({"collectionIds": ids}).encode())
        query = dict(urllib.parse.parse_qsl(url.query))
        return Reply(200, (), pages[int(query.get("pageToken", "0"))])

    server = FastServer(firestore_script)
    try:
        os.environ["VESKO_GCP_TOKEN"] = "bench"
        _vesko._testing.set_endpoint("firestore", server.url(""))
        paths = [("/v1/projects/b/databases/d/documents/items?pageSize=300" + (f"&pageToken={p}" if p else ""), {})
                 for p in range(len(pages))]
        t0 = time.perf_counter()
        peer = python_walk(server.port, paths, "documents")
        t_peer = time.perf_counter() - t0
        t0 = time.perf_counter()
        doc = _vesko.open("firestore://b/d")
        ours = doc.values("/items/*<document> @| count")
        del doc
        t_ours = time.perf_counter() - t0
        print(f"firestore: {peer} documents in {len(pages)} pages; python {t_peer:.2f} s, vesko {t_ours:.2f} s "
              f"({t_ours / t_peer:.2f}x); count {ours}")
    finally:
        _vesko._testing.set_endpoint("firestore", "")
        server.close()


if __name__ == "__main__":
    main()
