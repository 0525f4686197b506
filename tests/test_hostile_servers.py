"""Servers an attacker controls and targets that carry secrets: loopback
servers started here (slow, echoing, garbage, not UTF-8), each open run in a
child process under a time and an address-space limit, so that a hang or a
runaway allocation fails the test instead of the run."""

import base64
import concurrent.futures
import json
import socket
import struct
import threading

import pytest
from child_process import run_child

SECRET = "SECRETPW"
CHILD_SECONDS = 90
# Room over what the interpreter and the module map at start.
CHILD_MEMORY_MARGIN = 768 << 20

CHILD = r"""
import json, sys
import _vesko
if len(sys.argv) > 1:
    _vesko._testing.set_endpoint(sys.argv[1], sys.argv[2])
try:
    doc = _vesko.open(sys.stdin.read())
    print(json.dumps(["opened", doc.nodes("/*")[:5]]))
except BaseException as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


def open_in_child(target, env=None, endpoint=None):
    """(exception type name, message) of opening `target` in a child, or
    ("opened", first children)."""
    # The target goes through stdin: an argument is limited to 128 KiB.
    done = run_child(CHILD, *(endpoint or ()), room=CHILD_MEMORY_MARGIN, timeout=CHILD_SECONDS, input=target,
                     env=env)
    assert done.returncode == 0, done.stderr[-2000:]
    return tuple(json.loads(done.stdout.strip().splitlines()[-1]))


class RawServer:
    """A loopback TCP server handing each connection to `serve(conn)`; it
    stops at the end of its test, and so do the connections it serves."""

    def __init__(self, serve):
        self.serve = serve
        self.stopping = threading.Event()
        self.requests = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._one, args=(conn,), daemon=True).start()

    def _one(self, conn):
        with conn:
            conn.settimeout(5)
            try:
                self.serve(self, conn)
            except OSError:
                pass

    def sleep(self, seconds):
        """False once the server stops."""
        return not self.stopping.wait(seconds)

    def close(self):
        self.stopping.set()
        self.sock.close()
        self.thread.join(5)


@pytest.fixture
def raw_server():
    servers = []

    def start(serve):
        server = RawServer(serve)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.close()


def read_http_request(server, conn):
    """The whole request as bytes (head and a Content-Length body)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    request = head + b"\r\n\r\n" + body
    server.requests.append(request)
    return request


def http_reply(status, body, headers=()):
    head = [f"HTTP/1.1 {status} X", f"Content-Length: {len(body)}", "Connection: close", *headers]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


def request_headers(request):
    head = request.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")[1:]
    return {name.strip().lower(): value.strip() for name, _, value in (line.partition(":") for line in head)}


# ---- Passwords in every kind of target --------------------------------------------

# Every prefix the opening dispatcher knows for a remote source, each target
# pointing at a closed loopback port.
SCHEMES = [
    "redis://", "rediss://", "s3://", "gs://", "az://", "cosmos://", "datastore://", "firestore://",
    "firebase://", "gsheet://", "neo4j://", "neo4j+s://", "memgraph://", "neptune://", "falkor://",
    "falkors://", "arango://", "arango+s://", "age://", "ldap://", "ldaps://", "postgres://",
    "postgresql://", "imap://", "imaps://",
    "git:", "dynamodb:", "azl:", "azlogs:", "cfl:", "cflogs:", "cwl:", "cloudwatch:", "ddl:", "datadog:",
    "gcl:", "gcplogs:", "sparql:", "github:", "gitlab:", "k8s:", "kubernetes:", "kafka:", "mail:",
    "hollvard:", "hv:",
]
# Each place a target carries a secret.
PLACES = {
    "user information": f"u:{SECRET}@127.0.0.1:1/db/o/r",
    "key=": f"127.0.0.1:1/db/o/r?key={SECRET}",
    "token=": f"127.0.0.1:1/db/o/r?token={SECRET}",
    "sas=": f"127.0.0.1:1/db/o/r?sas={SECRET}",
    "password=": f"127.0.0.1:1/db/o/r?password={SECRET}",
}


def scheme_target(scheme, place):
    # A prefix without "//" takes an address of its own ("k8s:http://…").
    rest = PLACES[place]
    return scheme + rest if scheme.endswith("//") else scheme + "http://" + rest


@pytest.fixture(scope="module")
def target_messages():
    """Every scheme × place opened at once, each in its own child."""
    cases = [(s, p) for s in SCHEMES for p in PLACES]
    env = {"VESKO_HTTP_TIMEOUT": "3", "AWS_ACCESS_KEY_ID": "AKIDTEST", "AWS_SECRET_ACCESS_KEY": "test-secret"}
    with concurrent.futures.ThreadPoolExecutor(max_workers=12) as pool:
        found = pool.map(lambda c: open_in_child(scheme_target(*c), env), cases)
        return dict(zip(cases, found))


@pytest.mark.parametrize("place", list(PLACES))
@pytest.mark.parametrize("scheme", SCHEMES)
def test_no_target_shows_its_secret(target_messages, scheme, place):
    kind, message = target_messages[(scheme, place)]
    assert kind != "opened"
    assert SECRET not in message, message


# ---- Reply bodies in messages -----------------------------------------------------

SESSION_TOKEN = "SESSIONTOKEN-never-shown-0123456789"
COSMOS_KEY = base64.b64encode(b"cosmos account key never shown").decode()
AWS_ENV = {"AWS_ACCESS_KEY_ID": "AKIDTEST", "AWS_SECRET_ACCESS_KEY": "secret-access-key-never-shown",
           "AWS_SESSION_TOKEN": SESSION_TOKEN, "AWS_REGION": "us-east-1", "AZURE_COSMOS_KEY": COSMOS_KEY}

# (service, target for a port) of the services that quote a refused reply.
REFUSING = [
    ("dynamodb", "dynamodb://us-east-1?endpoint=http://127.0.0.1:{port}/"),
    ("cosmos", "cosmos://acct/db?endpoint=http://127.0.0.1:{port}"),
    ("neptune", "neptune://h?region=us-east-1&endpoint=http://127.0.0.1:{port}"),
]
HTTP_SERVICES = REFUSING + [("arangodb", "arango://root:" + SECRET + "@127.0.0.1:{port}/db")]
# What the server answers with status 403, made from the request it saw.
BODIES = {
    "a megabyte": lambda request: b"x" * (1 << 20),
    "the request echoed": lambda request: request,
    "the request echoed as the message": lambda request: json.dumps(
        {"message": request.decode("latin-1"), "errorMessage": request.decode("latin-1")}).encode(),
    "the request echoed a thousand times": lambda request: request * 1000,
}
SECRET_HEADERS = ("authorization", "x-amz-security-token")


@pytest.mark.parametrize("body", list(BODIES))
@pytest.mark.parametrize("service,target", REFUSING, ids=[s for s, _ in REFUSING])
def test_a_refused_reply_is_quoted_bounded_without_credentials(raw_server, service, target, body):
    def serve(server, conn):
        request = read_http_request(server, conn)
        conn.sendall(http_reply(403, BODIES[body](request)))

    server = raw_server(serve)
    kind, message = open_in_child(target.format(port=server.port), AWS_ENV)
    assert kind == "ValueError"
    assert "403" in message
    assert len(message) < 1200, message[:2000]
    sent = [v for r in server.requests for n, v in request_headers(r).items() if n in SECRET_HEADERS]
    assert sent
    for secret in [SESSION_TOKEN, SECRET, *sent, *(part for v in sent for part in v.split() if len(part) > 8)]:
        assert secret not in message


# ---- Servers that trickle ---------------------------------------------------------------


def trickle_body(server, conn):
    read_http_request(server, conn)
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n")
    while server.sleep(0.5):
        conn.sendall(b" ")


def trickle_head(server, conn):
    read_http_request(server, conn)
    conn.sendall(b"HTTP/1.1 200 OK\r\n")
    line = 0
    while server.sleep(0.5):
        line += 1
        conn.sendall(b"X-Slow-%d: a\r\n" % line)


TRICKLES = {"body": trickle_body, "head": trickle_head}


@pytest.fixture(scope="module")
def trickled():
    """Every service against both trickles at once, each in its own child:
    (service, trickle) -> (port, exception type name, message)."""
    cases = [(service, target, name) for service, target in HTTP_SERVICES for name in TRICKLES]
    servers = [RawServer(TRICKLES[name]) for _, _, name in cases]
    env = {**AWS_ENV, "VESKO_HTTP_TIMEOUT": "1"}
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            found = list(pool.map(lambda c: open_in_child(c[0][1].format(port=c[1].port), env), zip(cases, servers)))
    finally:
        for server in servers:
            server.close()
    return {(c[0], c[2]): (server.port, *f) for c, server, f in zip(cases, servers, found)}


@pytest.mark.parametrize("trickle", list(TRICKLES))
@pytest.mark.parametrize("service", [s for s, _ in HTTP_SERVICES])
def test_a_trickling_reply_ends_at_the_whole_request_limit(trickled, service, trickle):
    port, kind, message = trickled[(service, trickle)]
    assert kind == "ValueError"
    assert f"http://127.0.0.1:{port}/" in message
    assert "did not complete within 5 seconds" in message
    assert SECRET not in message


# ---- Server texts that are not UTF-8 ----------------------------------------------------


def redis_error(server, conn):
    conn.recv(65536)
    conn.sendall(b"-ERR bad \xff\xfe reply \xc3\r\n")


def postgres_error(server, conn):
    def startup():
        size = struct.unpack("!i", conn.recv(4))[0]
        return conn.recv(size - 4)

    packet = startup()
    if struct.unpack("!i", packet[:4])[0] in (80877103, 80877104):  # TLS or GSS request: refused
        conn.sendall(b"N")
        startup()
    fields = b"SFATAL\0VFATAL\0C28000\0Mbad \xff\xfe password \xc3\0\0"
    conn.sendall(b"E" + struct.pack("!i", len(fields) + 4) + fields)


@pytest.mark.parametrize("serve,target", [
    (redis_error, "redis://127.0.0.1:{port}"),
    (postgres_error, "postgres://u@127.0.0.1:{port}/db?sslmode=disable"),
], ids=["redis", "postgres"])
def test_a_server_text_that_is_not_utf8_is_shown_in_the_debug_form(raw_server, serve, target):
    server = raw_server(serve)
    kind, message = open_in_child(target.format(port=server.port))
    assert kind == "ValueError", message
    assert "bad \\x{ff}\\x{fe} " in message


# ---- Bucket listings that are no listing -----------------------------------------------

GARBAGE = {
    "text": b"hello, this is not a listing",
    "JSON": b'{"Contents": [], "IsTruncated": false}',
    "an error document": b"<?xml version='1.0'?><Error><Code>AccessDenied</Code><Message>no</Message></Error>",
    "HTML": b"<html><body>proxy login</body></html>",
    "empty": b"",
}
BUCKETS = {
    "s3": ("s3://vbk?endpoint=http://127.0.0.1:{port}", None),
    "az": ("az://acct/vbk?endpoint=http://127.0.0.1:{port}&sas=sv=1", None),
    "gs": ("gs://vbk?auth=1", "storage"),
}
# Any root element reads as an Azure listing; a GCS listing is any JSON
# object, so its garbage JSON is an array.
BUCKET_GARBAGE = [(k, g) for k in BUCKETS for g in GARBAGE if not (k == "az" and g == "HTML")]


@pytest.mark.parametrize("kind,garbage", BUCKET_GARBAGE)
def test_a_listing_that_does_not_parse_names_the_bucket(raw_server, kind, garbage):
    target, service = BUCKETS[kind]
    body = b"[1, 2]" if (kind, garbage) == ("gs", "JSON") else GARBAGE[garbage]

    def serve(server, conn):
        read_http_request(server, conn)
        conn.sendall(http_reply(200, body, ("Content-Type: application/xml",)))

    server = raw_server(serve)
    endpoint = (service, f"http://127.0.0.1:{server.port}") if service else None
    found, message = open_in_child(target.format(port=server.port), {**AWS_ENV, "VESKO_GCP_TOKEN": "tok-123"},
                                   endpoint)
    assert found == "ValueError", message
    assert "bucket vbk: listing" in message


# ---- Messages over huge inputs ---------------------------------------------------------

HUGE = 200_000
# (name, file name and text, or None and a target): each refused, its message
# quoting an excerpt of what it names.
HUGE_INPUTS = [
    ("pelta dialektos", "d.pld", "@@@!" + "x" * HUGE + "\n"),
    ("XML close tag", "c.xml", "<a>t</" + "b" * HUGE + ">"),
    ("XML entity", "e.xml", "<a>&" + "e" * HUGE + ";</a>"),
    ("XML open tag", "u.xml", "<" + "n" * HUGE + ">text"),
    ("Redis target", None, "redis://h:" + "9" * HUGE),
    ("Redis host", None, "redis://" + "h" * HUGE),
    ("Neo4j target", None, "neo4j://" + "h:" * HUGE),
    ("Kafka broker", None, "kafka:" + "x" * HUGE),
    ("a missing file", None, "/nonexistent/" + "f" * HUGE + ".json"),
    ("a text route", None, "text:/" + "t" * HUGE),
]
# A path the system cannot even look up (too long a name) fails as its OSError.
UNREADABLE_PATHS = {"a missing file", "a text route"}


@pytest.mark.parametrize("name,file,text", HUGE_INPUTS, ids=[n for n, _, _ in HUGE_INPUTS])
def test_a_message_quotes_an_excerpt_of_a_huge_input(tmp_path, name, file, text):
    if file:
        (tmp_path / file).write_text(text)
        text = str(tmp_path / file)
    kind, message = open_in_child(text, {"VESKO_HTTP_TIMEOUT": "3"})
    assert kind == ("OSError" if name in UNREADABLE_PATHS else "ValueError")
    assert len(message) < 1000, message[:1000]
    assert " characters)" in message
