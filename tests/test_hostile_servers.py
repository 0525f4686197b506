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

import re
import urllib.parse

import pytest
from child_process import run_child
from http_fixture import http_server  # noqa: F401  (fixture)
from neo4j_fake import Graph as Neo4jGraph, Neo4jFake
from redis_fixture import fake_redis  # noqa: F401  (fixture)

SECRET = "SECRETPW"
# The same secret as HTTP Basic sends it, with a user name.
BASIC = base64.b64encode(b"ana:" + SECRET.encode()).decode()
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

# A file that exists, its options refused by name.
FILE = "an existing file"
# Every prefix the opening dispatcher knows for a remote source, each target
# pointing at a closed loopback port, and the path road.
SCHEMES = [
    "redis://", "rediss://", "s3://", "gs://", "az://", "cosmos://", "datastore://", "firestore://",
    "firebase://", "gsheet://", "neo4j://", "neo4j+s://", "memgraph://", "neptune://", "falkor://",
    "falkors://", "arango://", "arango+s://", "age://", "ldap://", "ldaps://", "postgres://",
    "postgresql://", "imap://", "imaps://",
    "git:", "dynamodb:", "azl:", "azlogs:", "cfl:", "cflogs:", "cwl:", "cloudwatch:", "ddl:", "datadog:",
    "gcl:", "gcplogs:", "sparql:", "github:", "gitlab:", "k8s:", "kubernetes:", "kafka:", "mail:",
    "hollvard:", "hv:", "mongodb://", "http://", "https://", "web:", "/nonexistent/", "text:", "text:/nonexistent/",
    FILE,
]
ADDRESS = "127.0.0.1:1/db/o/r"
# Each place a target carries a secret.
PLACES = {
    "user information": f"u:{SECRET}@{ADDRESS}",
    "key=": f"{ADDRESS}?key={SECRET}",
    "token=": f"{ADDRESS}?token={SECRET}",
    "sas=": f"{ADDRESS}?sas={SECRET}",
    "password=": f"{ADDRESS}?password={SECRET}",
    "signature=": f"{ADDRESS}?signature={SECRET}",
    "X-Amz-Signature=": f"{ADDRESS}?X-Amz-Date=1&X-Amz-Signature={SECRET}",
    "X-Goog-Signature=": f"{ADDRESS}?X-Goog-Signature={SECRET}",
    "authorization=": f"{ADDRESS}?authorization=Bearer {SECRET}",
    "authorization= encoded": f"{ADDRESS}?authorization=Bearer%20{SECRET}",
    "auth=": f"{ADDRESS}?auth={SECRET}",
    "credentials=": f"{ADDRESS}?credentials={SECRET}",
    "a token in a value": f"{ADDRESS}?env=AWS_SESSION_TOKEN:{SECRET}",
    "a fragment": f"{ADDRESS}#password={SECRET}",
    # A URL in an option, as written, scheme-relative and percent-encoded
    # (the log sources decode their options), once and twice.
    "endpoint=": f"{ADDRESS}?region=us-east-1&endpoint=http://u:{SECRET}@127.0.0.1:1&since=1h",
    "endpoint= scheme-relative": f"{ADDRESS}?frob=//u:{SECRET}@127.0.0.1:1",
    "endpoint= encoded": f"{ADDRESS}?since=1h&endpoint=http%3A%2F%2Fu%3A{SECRET}%40127.0.0.1%3A1",
    "endpoint= encoded, its token": f"{ADDRESS}?since=1h&endpoint=http%3A%2F%2F127.0.0.1%3A1%2F%3Ftoken%3D{SECRET}",
    "endpoint= encoded twice": f"{ADDRESS}?since=1h&endpoint=http%253A%252F%252Fu%253A{SECRET}%2540127.0.0.1%253A1",
    "endpoint= encoded twice, its token":
        f"{ADDRESS}?since=1h&endpoint=http%253A%252F%252F127.0.0.1%253A1%252F%253Ftoken%253D{SECRET}",
    # Keys, passphrases, cookies and sessions by name, and credentials that a
    # value carries whatever its parameter's name.
    "x-api-key=": f"{ADDRESS}?x-api-key={SECRET}",
    "AccountKey=": f"{ADDRESS}?AccountKey={SECRET}",
    "passphrase=": f"{ADDRESS}?passphrase={SECRET}",
    "cookie=": f"{ADDRESS}?cookie=sessionid={SECRET}; csrftoken=x",
    "sessionid=": f"{ADDRESS}?sessionid={SECRET}",
    "a fragment x-api-key=": f"{ADDRESS}#x-api-key={SECRET}",
    "h=Bearer": f"{ADDRESS}?h=Bearer%20{SECRET}",
    "h=Basic": f"{ADDRESS}?h=Basic%20{BASIC}",
    "header=Authorization: Basic": f"{ADDRESS}?header=Authorization: Basic {BASIC}",
    "header=Cookie:": f"{ADDRESS}?header=Cookie: sessionid={SECRET}",
    "a connection string's AccountKey":
        f"{ADDRESS}?connection_string=DefaultEndpointsProtocol=https;AccountName=a;AccountKey={SECRET}+/==;"
        "EndpointSuffix=core.windows.net",
    "a connection string's SharedAccessKey":
        f"{ADDRESS}?conn=Endpoint=sb://h/;SharedAccessKeyName=r;SharedAccessKey={SECRET}",
    "a connection string, encoded": f"{ADDRESS}?conn=AccountName%3Da%3BAccountKey%3D{SECRET}%2B%3D",
    # Credentials after a scheme word and a raw space, whatever the name.
    "hdr=Bearer, a raw space": f"{ADDRESS}?hdr=Bearer {SECRET}",
    "authz=Basic, a raw space": f"{ADDRESS}?authz=Basic {BASIC}",
    # Names written with escapes, as the readers decode them.
    "t%6Fken=": f"{ADDRESS}?t%6Fken={SECRET}",
    "pass%77ord=": f"{ADDRESS}?pass%77ord={SECRET}",
    "api%5Fkey=": f"{ADDRESS}?api%5Fkey={SECRET}",
    "a fragment t%6Fken=": f"{ADDRESS}#t%6Fken={SECRET}",
    # A password holding a raw "@": the user information ends at the last.
    "user information with a raw @": f"u:x@{SECRET}@{ADDRESS}",
    # A password holding a raw "?", "#" or "/": still user information, both halves.
    "user information with a raw ?": f"u:{SECRET}?{SECRET}@{ADDRESS}",
    "user information with a raw #": f"u:{SECRET}#{SECRET}@{ADDRESS}",
    "user information with a raw /": f"u:{SECRET}/{SECRET}@{ADDRESS}",
    # More names of credentials, and a Digest credential's own fields.
    "bearer=": f"{ADDRESS}?bearer={SECRET}",
    "%6Awt=": f"{ADDRESS}?%6Awt={SECRET}",
    "OTP=": f"{ADDRESS}?OTP={SECRET}",
    "Pin=": f"{ADDRESS}?Pin={SECRET}",
    "h=Digest": f'{ADDRESS}?h=Digest username="u", realm="r", nonce="n", response="{SECRET}"',
}


def scheme_target(scheme, place, file=None):
    # A prefix without "//" takes an address of its own ("k8s:http://…").
    rest = PLACES[place]
    if scheme == FILE:
        # The file's own path with the place's options; a path has no user
        # information, so the place's address goes into an option.
        return file + (rest[len(ADDRESS):] if rest.startswith(ADDRESS) else "?endpoint=http://" + rest)
    return scheme + rest if scheme.endswith("//") else scheme + "http://" + rest


# Opens each target of a list, side by side; a path is also loaded and run.
BATCH_CHILD = r"""
import concurrent.futures, json, sys, threading
import _vesko

def tried(target):
    calls = [_vesko.open] + ([_vesko.load, lambda t: _vesko.run_file("/", t)] if target[0] == "/" else [])
    found = []
    for call in calls:
        try:
            call(target)
            found.append(["opened", target])
        except BaseException as e:
            found.append([type(e).__name__, str(e)])
    return found

targets = json.loads(sys.stdin.read())
threading.stack_size(4 << 20)
with concurrent.futures.ThreadPoolExecutor(max_workers=len(targets)) as pool:
    print(json.dumps(list(pool.map(tried, targets))))
"""


@pytest.fixture(scope="module")
def target_messages(tmp_path_factory):
    """Every scheme x place, each scheme's targets opened in a child of its
    own: (scheme, place) -> [(exception type name, message), ...]."""
    file = tmp_path_factory.mktemp("options") / "a.json"
    file.write_text('{"a": 1}')
    # Few malloc arenas: each thread's own would take 64 MiB of the room.
    env = {"VESKO_HTTP_TIMEOUT": "3", "AWS_ACCESS_KEY_ID": "AKIDTEST", "AWS_SECRET_ACCESS_KEY": "test-secret",
           "MALLOC_ARENA_MAX": "2"}

    def one_scheme(scheme):
        targets = [scheme_target(scheme, place, str(file)) for place in PLACES]
        done = run_child(BATCH_CHILD, room=CHILD_MEMORY_MARGIN, timeout=CHILD_SECONDS, input=json.dumps(targets),
                         env=env)
        assert done.returncode == 0, done.stderr[-2000:]
        found = json.loads(done.stdout.strip().splitlines()[-1])
        return {(scheme, place): tried for place, tried in zip(PLACES, found)}

    with concurrent.futures.ThreadPoolExecutor(max_workers=12) as pool:
        return {k: v for part in pool.map(one_scheme, SCHEMES) for k, v in part.items()}


@pytest.mark.parametrize("place", list(PLACES))
@pytest.mark.parametrize("scheme", SCHEMES)
def test_no_target_shows_its_secret(target_messages, scheme, place):
    for kind, message in target_messages[(scheme, place)]:
        assert kind != "opened"
        assert SECRET not in message and BASIC not in message, message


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
    "terminal controls": lambda request: b'{"message": "denied \x1b[2J\x07\xc2\x9b", "errorMessage": "denied \x1b]0;x\x07"}',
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
    # What the server wrote reaches no terminal as controls.
    assert not any(c in message for c in "\x1b\x07\x9b"), message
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
    assert "did not complete within 5 s" in message
    assert SECRET not in message


# ---- Servers that echo the credentials they were sent -----------------------------------

IMAP_CHILD = r"""
import json, sys
import _vesko
target, query = json.loads(sys.stdin.read())
try:
    doc = _vesko.open(target)
    print(json.dumps(["opened", doc.nodes("/*"), doc.values(query) if query else None]))
except BaseException as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


def query_in_child(target, query=None, env=None, room=CHILD_MEMORY_MARGIN):
    """(exception type name, message) of opening `target` and running
    `query` in a child, or ("opened", first children, values)."""
    done = run_child(IMAP_CHILD, room=room, timeout=CHILD_SECONDS, input=json.dumps([target, query]), env=env)
    assert done.returncode == 0, done.stderr[-2000:]
    return tuple(json.loads(done.stdout.strip().splitlines()[-1]))


def imap_answers(**answers):
    """An IMAP server for RawServer: each command word ("LIST", "UID SEARCH",
    "UID FETCH", ...) answered by answers[word](server, conn, tag, command),
    else as a mailbox INBOX of 20 messages answers; the LOGIN line goes to
    server.login. Commands are logged in server.requests."""
    def ordinary(server, conn, tag, command):
        word = imap_word(command)
        if word == b"CAPABILITY":
            reply = b"* CAPABILITY IMAP4rev1\r\n"
        elif word == b"LOGIN":
            server.login = command[6:]
            reply = b""
        elif word == b"LIST":
            reply = b'* LIST () "/" INBOX\r\n'
        elif word == b"EXAMINE":
            reply = b"* 20 EXISTS\r\n"
        elif word == b"UID SEARCH":
            reply = b"* SEARCH " + b" ".join(b"%d" % i for i in range(1, 21)) + b"\r\n"
        elif word == b"UID FETCH":
            uid = int(command.split(b" ")[2])
            head = b"Subject: uid %d\r\n\r\n" % uid
            reply = b"* 1 FETCH (UID %d BODY[HEADER] {%d}\r\n%s)\r\n" % (uid, len(head), head)
        elif word == b"LOGOUT":
            conn.sendall(b"* BYE\r\n" + tag + b" OK done\r\n")
            return False
        else:
            conn.sendall(tag + b" BAD unknown\r\n")
            return True
        conn.sendall(reply + tag + b" OK done\r\n")
        return True

    def serve(server, conn):
        server.login = None
        lines = conn.makefile("rb")
        conn.sendall(b"* OK fake ready\r\n")
        for line in lines:
            tag, _, command = line.rstrip(b"\r\n").partition(b" ")
            server.requests.append(command)
            if not answers.get(imap_word(command).decode(), ordinary)(server, conn, tag, command):
                return

    return serve


def imap_word(command):
    words = command.split(b" ")
    return b" ".join(words[:2]).upper() if words[0].upper() == b"UID" and len(words) > 1 else words[0].upper()


def refuse_echoing_login(server, conn, tag, command):
    conn.sendall(tag + b" NO wrong pass: you sent " + (server.login or b"nothing") + b"\r\n")
    return True


def postgres_packet(conn):
    size = struct.unpack("!i", conn.recv(4))[0]
    return conn.recv(size - 4)


def postgres_startup(conn):
    """Reads a client's startup message, refusing TLS and GSS first."""
    if struct.unpack("!i", postgres_packet(conn)[:4])[0] in (80877103, 80877104):
        conn.sendall(b"N")
        postgres_packet(conn)


def postgres_echoing_password(server, conn):
    postgres_startup(conn)
    conn.sendall(b"R" + struct.pack("!ii", 8, 3))  # a cleartext password, please
    kind = conn.recv(1)
    password = postgres_packet(conn).rstrip(b"\0") if kind == b"p" else b"?"
    fields = b"SFATAL\0VFATAL\0C28P01\0Mpassword " + password + b" is wrong\0\0"
    conn.sendall(b"E" + struct.pack("!i", len(fields) + 4) + fields)


PASSWORDS = {"plain": "Hunter2SecretPW", "quoted": 'Hunter2 "Secret"\\PW'}


def imap_echo_case(where, credentials, password):
    """(serve, target for a port, env, query) of an IMAP server echoing the
    LOGIN line it got when answering `where`."""
    serve = imap_answers(**{where: refuse_echoing_login})
    query = None if where == "LIST" else "/INBOX/*::subject"
    if credentials == "target":
        return serve, f"imap://ana:{urllib.parse.quote(password, safe='')}@127.0.0.1:{{port}}", {}, query
    return serve, "imap://127.0.0.1:{port}", {"VESKO_IMAP_USER": "ana", "VESKO_IMAP_PASS": password}, query


ECHOES = {
    **{f"imap {where} {credentials} {kind}": (lambda w=where, c=credentials, p=pw: imap_echo_case(w, c, p), pw)
       for where in ("LIST", "UID SEARCH", "UID FETCH") for credentials in ("target", "environment")
       for kind, pw in PASSWORDS.items()},
    "age environment": (lambda: (postgres_echoing_password, "age://ana@127.0.0.1:{port}/db/g",
                                 {"VESKO_AGE_PASS": PASSWORDS["plain"]}, None), PASSWORDS["plain"]),
}


@pytest.mark.parametrize("case", list(ECHOES))
def test_a_server_that_echoes_the_password_shows_it_nowhere(raw_server, case):
    make, password = ECHOES[case]
    serve, target, env, query = make()
    server = raw_server(serve)
    kind, message = query_in_child(target.format(port=server.port), query, {**env, "HOME": "/nonexistent"})
    assert kind == "ValueError", message
    assert "***" in message, message
    echoed = [password, urllib.parse.quote(password, safe="")]
    echoed += [part for part in re.split(r'"|\s', (getattr(server, "login", None) or b"").decode("latin-1")) if len(part) > 3]
    for secret in echoed:
        assert secret not in message, message


LOGIN_PASSWORD = "Zq9SecretPw77"
# What a server may echo of the login it was sent: as sent, in another case,
# and in base64, alone or as the "user:password" pair of HTTP Basic.
ECHOED_FORMS = {
    "as sent": lambda user, pw: pw,
    "upper-cased": lambda user, pw: pw.upper(),
    "lower-cased": lambda user, pw: pw.lower(),
    "base64": lambda user, pw: base64.b64encode(pw.encode()).decode(),
    "base64 of user:password": lambda user, pw: base64.b64encode(f"{user}:{pw}".encode()).decode(),
}


def redis_echo(form, raw_server, fake_redis, http_server):
    def script(args):
        if args[0].upper() == b"AUTH":
            return "OK"
        if args[0].upper() == b"SCAN":
            return [b"0", [b"a"]]
        return Exception("ERR " + form("ana", LOGIN_PASSWORD))

    fake = fake_redis(script)
    return f"redis://ana:{LOGIN_PASSWORD}@127.0.0.1:{fake.port}", "/a::::type", {}


def postgres_echo(form, raw_server, fake_redis, http_server):
    def serve(server, conn):
        postgres_startup(conn)
        fields = b"SFATAL\0VFATAL\0C28P01\0Mpassword " + form("ana", LOGIN_PASSWORD).encode() + b" is wrong\0\0"
        conn.sendall(b"E" + struct.pack("!i", len(fields) + 4) + fields)

    server = raw_server(serve)
    return f"postgres://ana:{LOGIN_PASSWORD}@127.0.0.1:{server.port}/db?sslmode=disable", None, {}


def imap_echo(form, raw_server, fake_redis, http_server):
    def refuse(server, conn, tag, command):
        conn.sendall(tag + b" NO you sent " + form("ana", LOGIN_PASSWORD).encode() + b"\r\n")
        return True

    server = raw_server(imap_answers(LIST=refuse))
    return f"imap://ana:{LOGIN_PASSWORD}@127.0.0.1:{server.port}", None, {"HOME": "/nonexistent"}


def neo4j_echo(form, raw_server, fake_redis, http_server):
    fake = Neo4jFake(Neo4jGraph({}, []), user="ana", password=LOGIN_PASSWORD)
    fake.fail = lambda statement, parameters: ("Neo.ClientError.Security", "you sent " + form("ana", LOGIN_PASSWORD))
    server = http_server(fake)
    return f"neo4j://ana@127.0.0.1:{server.port}", None, {"VESKO_NEO4J_PASS": LOGIN_PASSWORD}


ECHOING_SERVERS = {"redis": redis_echo, "postgres": postgres_echo, "imap": imap_echo, "neo4j": neo4j_echo}


@pytest.mark.parametrize("form", list(ECHOED_FORMS))
@pytest.mark.parametrize("service", list(ECHOING_SERVERS))
def test_a_server_that_echoes_a_form_of_the_login_shows_none(raw_server, fake_redis, http_server, service, form):
    target, query, env = ECHOING_SERVERS[service](ECHOED_FORMS[form], raw_server, fake_redis, http_server)
    kind, message = query_in_child(target, query, env)
    assert kind == "ValueError", message
    assert "***" in message, message
    for shown in [f("ana", LOGIN_PASSWORD) for f in ECHOED_FORMS.values()]:
        assert shown.lower() not in message.lower(), message


def test_a_redis_reply_at_query_time_shows_no_password(fake_redis):
    password = PASSWORDS["plain"]

    def script(args):
        word = args[0].upper()
        if word == b"AUTH":
            return "OK"
        if word == b"SCAN":
            return [b"0", [b"a"]]
        return Exception(f"ERR wrong pass {args[-1].decode()} for {word.decode()}: AUTH was {password}")

    fake = fake_redis(script)
    kind, message = query_in_child(f"redis://:{password}@127.0.0.1:{fake.port}", "/a::::type")
    assert kind == "ValueError", message
    assert "redis: TYPE a: ERR wrong pass" in message and password not in message, message


def test_a_neo4j_error_shows_no_password_from_the_environment(http_server):
    password = PASSWORDS["plain"]
    fake = Neo4jFake(Neo4jGraph({}, []), user="ana", password=password)
    fake.fail = lambda statement, parameters: ("Neo.ClientError.Security", f"ana:{password} may not {statement}")
    server = http_server(fake)
    kind, message = query_in_child(f"neo4j://ana@127.0.0.1:{server.port}", env={"VESKO_NEO4J_PASS": password})
    assert kind == "ValueError", message
    assert "Neo.ClientError.Security" in message and password not in message, message


# ---- IMAP replies bounded in bytes and in time ------------------------------------------


def flood(line):
    def answer(server, conn, tag, command):
        chunk = line * 20000
        while server.sleep(0):
            conn.sendall(chunk)
    return answer


@pytest.mark.parametrize("line", [b"* 1 EXISTS\r\n", b"* SEARCH 1\r\n", b"* OK still here\r\n"])
def test_an_untagged_flood_is_bounded_by_what_it_costs(raw_server, line):
    server = raw_server(imap_answers(**{"UID SEARCH": flood(line)}))
    kind, message = query_in_child(f"imap://127.0.0.1:{server.port}", "/INBOX/* @| count",
                                   {"VESKO_HTTP_TIMEOUT": "60", "HOME": "/nonexistent"}, room=512 << 20)
    assert kind == "ValueError", message
    assert "the response exceeds 268435456 bytes" in message


def huge_literal_once(how):
    """A UID FETCH answered once with a literal declared 2 GiB, of which a
    little comes before the stream ends `how`; later tries find the
    connection closed at once."""
    def answer(server, conn, tag, command):
        server.fetches = getattr(server, "fetches", 0) + 1
        if server.fetches > 1:
            return False
        conn.sendall(b"* 1 FETCH (UID 1 BODY[] {2147483648}\r\n" + b"x" * 65536)
        if how == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif how == "stall":
            server.sleep(3)
        return False
    return answer


@pytest.mark.parametrize("how", ["close", "reset", "stall"])
def test_a_literal_past_the_cap_is_refused_by_the_cap_however_it_ends(raw_server, how):
    server = raw_server(imap_answers(**{"UID FETCH": huge_literal_once(how)}))
    kind, message = query_in_child(f"imap://127.0.0.1:{server.port}", "/INBOX/*[1]::subject",
                                   {"VESKO_HTTP_TIMEOUT": "10", "HOME": "/nonexistent"})
    assert kind == "ValueError", message
    assert "the response exceeds 268435456 bytes" in message, message
    assert server.fetches == 1


def trickle(server, conn, tag, command):
    conn.sendall(b"* SEARCH 1")
    while server.sleep(0.5):
        conn.sendall(b" 1")
    return False


def trickle_greeting(server, conn):
    while server.sleep(0.5):
        conn.sendall(b"*")


def redis_trickle(server, conn):
    conn.recv(65536)
    conn.sendall(b"*2\r\n$1\r\n0\r\n*1\r\n$100000\r\n")
    while server.sleep(0.5):
        conn.sendall(b"k")


@pytest.mark.parametrize("serve,target,shown", [
    (imap_answers(**{"UID SEARCH": trickle}), "imap",
     "curl exit 28: imap://127.0.0.1:{port}: UID SEARCH did not complete within 5 s"),
    # No whole line of the greeting within the limit of a response.
    (trickle_greeting, "imap", "curl exit 28: imap://127.0.0.1:{port}: no answer within 1 s"),
    (redis_trickle, "redis", "reading the reply from 127.0.0.1:{port}: the command did not complete within 5 s"),
], ids=["an IMAP command", "the IMAP login", "a Redis command"])
def test_an_exchange_that_trickles_ends_at_the_whole_command_limit(raw_server, serve, target, shown):
    server = raw_server(serve)
    kind, message = query_in_child(f"{target}://127.0.0.1:{server.port}", "/INBOX/* @| count",
                                   {"VESKO_HTTP_TIMEOUT": "1", "HOME": "/nonexistent"})
    assert kind == "ValueError", message
    assert shown.format(port=server.port) in message, message


def test_the_first_timeout_ends_the_query(raw_server):
    def stall(server, conn, tag, command):
        server.sleep(30)
        return False

    server = raw_server(imap_answers(**{"UID FETCH": stall}))
    kind, message = query_in_child(f"imap://127.0.0.1:{server.port}", "/INBOX/*::subject",
                                   {"VESKO_HTTP_TIMEOUT": "1", "HOME": "/nonexistent"})
    assert kind == "ValueError", message
    assert f"imap://127.0.0.1:{server.port}: UID FETCH: no answer within 1 s" in message
    # Twenty messages, one fetch: the run was refused at the first timeout.
    assert [imap_word(c) for c in server.requests].count(b"UID FETCH") == 1


def test_a_folder_name_that_is_not_utf8_shows_its_bytes(raw_server):
    def listing(server, conn, tag, command):
        conn.sendall(b'* LIST () "/" "IN\xffBOX"\r\n* LIST () "/" INBOX\r\n' + tag + b" OK done\r\n")
        return True

    server = raw_server(imap_answers(LIST=listing))
    target = f"imap://127.0.0.1:{server.port}"
    found = query_in_child(target, "/*::::n-messages", {"HOME": "/nonexistent"})
    assert found == ("opened", ["/IN\\x{ff}BOX", "/INBOX"], [20, 20])
    # The folder is named as it shows, and reached by its own bytes.
    found = query_in_child(target + "/IN\\x{ff}BOX", "/*/*[1]::subject", {"HOME": "/nonexistent"})
    assert found == ("opened", ["/IN\\x{ff}BOX"], ["uid 1"])
    assert b'EXAMINE "IN\xffBOX"' in server.requests


# ---- Floods bounded by size on every client ---------------------------------------------


def postgres_message(kind, body):
    return kind + struct.pack("!i", len(body) + 4) + body


def postgres_row_flood(server, conn):
    """Authenticates anyone, then answers the first statement with one text
    column and rows of a megabyte without end."""
    postgres_startup(conn)
    conn.sendall(postgres_message(b"R", struct.pack("!i", 0)) + postgres_message(b"Z", b"I"))
    conn.recv(65536)
    column = b"c\0" + struct.pack("!ihihih", 0, 0, 25, -1, -1, 0)
    conn.sendall(postgres_message(b"1", b"") + postgres_message(b"2", b"") +
                 postgres_message(b"T", struct.pack("!h", 1) + column))
    row = postgres_message(b"D", struct.pack("!hi", 1, 1 << 20) + b"x" * (1 << 20))
    while server.sleep(0):
        conn.sendall(row)


def ber(tag, body):
    n = len(body)
    if n < 0x80:
        return bytes([tag, n]) + body
    size = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + body


def ldap_message(msgid, op):
    return ber(0x30, ber(0x02, bytes([msgid])) + op)


def ldap_entry(msgid, value):
    return ldap_message(msgid, ber(0x64, ber(0x04, b"cn=x,dc=x") + ber(0x30, ber(0x30, ber(0x04, b"cn") +
                                                                               ber(0x31, ber(0x04, value))))))


LDAP_BOUND = ber(0x61, b"\x0a\x01\x00\x04\x00\x04\x00")


def ldap_requests(conn):
    """(message id, operation tag) of each request the client sends."""
    data = b""
    while chunk := conn.recv(65536):
        found, data = ldap_requests_in(data + chunk)
        yield from found


def ldap_requests_in(data):
    found = []
    while len(data) >= 2:
        length, at = data[1], 2
        if length & 0x80:
            n = length & 0x7F
            if len(data) < 2 + n:
                break
            length, at = int.from_bytes(data[2:2 + n], "big"), 2 + n
        if len(data) < at + length:
            break
        body = data[at:at + length]
        found.append((int.from_bytes(body[2:2 + body[1]], "big"), body[2 + body[1]]))
        data = data[at + length:]
    return found, data


def ldap_flood(how):
    """An LDAP server that binds anyone and floods `how`: "the bind" with
    entries of 4 KiB of the bind's own id, "a search" with entries of 64 KiB,
    "one message" with a single entry declared 1 GiB long."""
    def serve(server, conn):
        for msgid, tag in ldap_requests(conn):
            if tag == 0x60 and how != "the bind":
                conn.sendall(ldap_message(msgid, LDAP_BOUND))
                continue
            if tag == 0x60:
                chunk = ldap_entry(msgid, b"v" * 4096) * 64
            elif tag == 0x63 and how == "a search":
                chunk = ldap_entry(msgid, b"v" * 65536) * 16
            elif tag == 0x63:
                conn.sendall(b"\x30\x84" + (1 << 30).to_bytes(4, "big") + b"\x02\x01" + bytes([msgid]))
                chunk = b"x" * (1 << 20)
            else:
                continue
            while server.sleep(0):
                conn.sendall(chunk)
    return serve


# (server, target for a port, limit, whether the cap is reached within the
# limit): each ends naming its server, in a child with little room to grow.
# Every one of them is capped now; the flag keeps room for a flood that
# only time ends.
FLOODS = {
    "postgres rows": (postgres_row_flood, "postgres://u@127.0.0.1:{port}/db?sslmode=disable", "60", True),
    "ldap the bind": (ldap_flood("the bind"), "ldap://127.0.0.1:{port}/dc=x", "3", True),
    "ldap a search": (ldap_flood("a search"), "ldap://127.0.0.1:{port}/dc=x", "60", True),
    "ldap one message": (ldap_flood("one message"), "ldap://127.0.0.1:{port}/dc=x", "60", True),
}


@pytest.mark.parametrize("case", list(FLOODS))
def test_a_flood_is_refused_by_size_naming_its_server(raw_server, case):
    serve, target, limit, capped = FLOODS[case]
    server = raw_server(serve)
    kind, message = query_in_child(target.format(port=server.port), None,
                                   {"VESKO_HTTP_TIMEOUT": limit, "HOME": "/nonexistent"})
    assert kind == "ValueError", (kind, message)
    assert f"127.0.0.1:{server.port}" in message, message
    if capped:
        assert "268435456 bytes" in message, message
    else:
        assert f"within {limit} s" in message, message


# ---- Server texts that are not UTF-8 ----------------------------------------------------


def redis_error(server, conn):
    conn.recv(65536)
    conn.sendall(b"-ERR bad \xff\xfe reply \xc3\r\n")


def postgres_error(server, conn):
    postgres_startup(conn)
    fields = b"SFATAL\0VFATAL\0C28000\0Mbad \xff\xfe password \xc3\0\0"
    conn.sendall(b"E" + struct.pack("!i", len(fields) + 4) + fields)


def imap_error(server, conn, tag, command):
    conn.sendall(tag + b" NO bad \xff\xfe reply \xc3\r\n")
    return True


@pytest.mark.parametrize("serve,target", [
    (redis_error, "redis://127.0.0.1:{port}"),
    (postgres_error, "postgres://u@127.0.0.1:{port}/db?sslmode=disable"),
    (imap_answers(LIST=imap_error), "imap://127.0.0.1:{port}"),
], ids=["redis", "postgres", "imap"])
def test_a_server_text_that_is_not_utf8_is_shown_in_the_debug_form(raw_server, serve, target):
    server = raw_server(serve)
    kind, message = open_in_child(target.format(port=server.port))
    assert kind == "ValueError", message
    assert "bad \\x{ff}\\x{fe} " in message


# ---- Server texts that are long or hold control characters --------------------------


def long_text(size):
    """A server's reason of `size` bytes: a head to find, a control character
    in it, then filler to the size."""
    head = b"bad\x02 reason HEAD-OF-REASON "
    return head + b"z" * (size - len(head))


def redis_long_error(size):
    def serve(server, conn):
        conn.recv(65536)
        conn.sendall(b"-ERR " + long_text(size) + b"\r\n")
    return serve


def postgres_long_error(size):
    def serve(server, conn):
        postgres_startup(conn)
        fields = b"SFATAL\0VFATAL\0C28000\0M" + long_text(size) + b"\0\0"
        conn.sendall(b"E" + struct.pack("!i", len(fields) + 4) + fields)
    return serve


def imap_long_error(size):
    def serve(server, conn, tag, command):
        conn.sendall(tag + b" NO " + long_text(size) + b"\r\n")
        return True
    return imap_answers(LIST=serve)


def ldap_long_error(size):
    """Binds anyone, then refuses the base entry's read with a long reason."""
    def serve(server, conn):
        for msgid, tag in ldap_requests(conn):
            if tag == 0x60:
                conn.sendall(ldap_message(msgid, LDAP_BOUND))
            elif tag == 0x63:
                refused = ber(0x0A, b"\x20") + ber(0x04, b"") + ber(0x04, long_text(size))
                conn.sendall(ldap_message(msgid, ber(0x65, refused)))
    return serve


@pytest.mark.parametrize("size", [5000, 100000])
@pytest.mark.parametrize("serve,target", [
    (ldap_long_error, "ldap://127.0.0.1:{port}/dc=x"),
    (redis_long_error, "redis://127.0.0.1:{port}"),
    (postgres_long_error, "postgres://u@127.0.0.1:{port}/db?sslmode=disable"),
    (imap_long_error, "imap://127.0.0.1:{port}"),
], ids=["ldap", "redis", "postgres", "imap"])
def test_a_long_server_text_is_quoted_bounded_and_escaped(raw_server, serve, target, size):
    server = raw_server(serve(size))
    kind, message = open_in_child(target.format(port=server.port))
    assert kind == "ValueError", message
    assert len(message) < 1000, len(message)
    assert "\x02" not in message
    # libpq names its server its own way, and reads an error message past
    # its bound as no message at all: that much is said.
    if serve is postgres_long_error:
        assert f'server at "127.0.0.1", port {server.port}' in message, message
        if size > 30000:
            assert message.endswith("failed: the server gave no reason that can be read"), message
            return
    else:
        assert f"127.0.0.1:{server.port}" in message, message
    assert "bad\\u{2} reason HEAD-OF-REASON zzz" in message, message
    cut = re.search(r"zzz\u2026 \(cut from (\d+) bytes\)", message)
    assert cut and size <= int(cut.group(1)) < size + 100, message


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
# A reply that stops part way: a lost connection or a proxy's limit, with
# status 200.
CUT = {
    ("s3", "root alone"): b"<ListBucketResult>",
    ("s3", "a cut object"): b"<?xml version='1.0'?><ListBucketResult><Contents><Key>a.json",
    ("s3", "a truncated page without a token"): b"<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>",
    ("az", "a cut blob"): b"<EnumerationResults><Blobs><Blob><Name>a.json",
    ("gs", "a cut item list"): b'{"items": [{"name": "a.json"}',
}
# Any root element reads as an Azure listing; a GCS listing is any JSON
# object, so its garbage JSON is an array.
BUCKET_GARBAGE = [(k, g) for k in BUCKETS for g in GARBAGE if not (k == "az" and g == "HTML")] + list(CUT)


@pytest.mark.parametrize("kind,garbage", BUCKET_GARBAGE)
def test_a_listing_that_does_not_parse_names_the_bucket(raw_server, kind, garbage):
    target, service = BUCKETS[kind]
    body = b"[1, 2]" if (kind, garbage) == ("gs", "JSON") else CUT.get((kind, garbage)) or GARBAGE[garbage]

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
