"""Deadlines that hold over a whole reply, on every client of a server: a
relay in front of the real servers the tests start (and of the fakes where
none installs here) hands the reply over a byte at a time; silent servers
answer nothing; a Redis server's SCAN never ends; values stall; brokers
refuse. Each open runs in a child under a short VESKO_HTTP_TIMEOUT, so that a
hang fails its test rather than the run, and each message names the server it
waited on and the limit that passed, written one way ("within 5 s")."""

import concurrent.futures
import json
import re
import socket
import threading

import pytest

from bolt_fake import BoltFake, Graph
from child_process import run_child
from http_fixture import http_server  # noqa: F401  (fixture)
from imap_fixture import dovecot  # noqa: F401  (fixture)
from kafka_fake import Broker
from ldap_fixture import SUFFIX, slapd  # noqa: F401  (fixture)
from postgres_fixture import postgres_server  # noqa: F401  (fixture)
from redis_fixture import STALL, fake_redis, redis_server  # noqa: F401  (fixtures)
from sparql_fixture import sparql_server  # noqa: F401  (fixture)
from trickle_relay import TrickleRelay

CHILD_SECONDS = 90

CHILD = r"""
import json, sys
import _vesko
target, query = json.loads(sys.stdin.read())
try:
    doc = _vesko.open(target)
    print(json.dumps(["opened", doc.values(query) if query else None]))
except BaseException as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


def in_child(target, query=None, env=None, limit="1"):
    """(exception type name, message) of opening `target` and running `query`
    in a child with VESKO_HTTP_TIMEOUT=`limit`, or ("opened", values)."""
    done = run_child(CHILD, timeout=CHILD_SECONDS, input=json.dumps([target, query]),
                     env={"HOME": "/nonexistent", **(env or {}), "VESKO_HTTP_TIMEOUT": limit})
    assert done.returncode == 0, done.stderr[-2000:]
    return tuple(json.loads(done.stdout.strip().splitlines()[-1]))


# ---- Replies handed over a byte at a time ------------------------------------------------
#
# Each case: (upstream port, target for the relay's port, query, environment,
# bytes passed at full speed, seconds between the later bytes, the message's
# expected words with {port} the relay's, and what to tell the server of the
# relay). With a limit of 1 s a wait ends after 1 s without a byte, a whole
# exchange after 5 s.


def postgres_case(request):
    server = request.getfixturevalue("postgres_server")
    db = server.database("CREATE TABLE items(id integer PRIMARY KEY, v integer, pad text); "
                         "INSERT INTO items SELECT i, i, repeat('x', 80) FROM generate_series(1, 4000) i")
    return (server.port, "postgresql://postgres@127.0.0.1:{port}/" + db, "/items/*::v @| sum", {}, 40 << 10, 0.01,
            "waiting for 127.0.0.1:{port}: the statement did not complete within 5 s")


def redis_case(request):
    server = request.getfixturevalue("redis_server")
    db, client = server.fresh_db()
    client.set("big", b"v" * 200_000)
    return (server.port, "redis://127.0.0.1:{port}/%d" % db, "/big::", {}, 40 << 10, 0.01,
            "redis: GET big: reading the reply from 127.0.0.1:{port}: the command did not complete within 5 s")


def ldap_case(request):
    server = request.getfixturevalue("slapd")
    return (server.port, "ldap://127.0.0.1:{port}/" + SUFFIX, "/*", {}, 0, 0.05,
            "ldap://127.0.0.1:{port}: ")


def imap_case(request):
    server = request.getfixturevalue("dovecot")
    return (server.imap_port, "imap://127.0.0.1:{port}", None, server.env(), 0, 0.05,
            "curl exit 28: imap://127.0.0.1:{port}: ")


def sparql_case(request):
    server = request.getfixturevalue("sparql_server")
    upstream = int(re.match(r"http://127\.0\.0\.1:(\d+)/", server.url).group(1))
    return (upstream, "sparql:http://127.0.0.1:{port}/query", None, {}, 0, 0.05,
            "sparql: Network Error: http://127.0.0.1:{port}/query: ")


def memgraph_case(request):
    things = {i: (["Thing"], {"name": f"thing {i:04d} " + "x" * 100}) for i in range(1, 801)}
    fake = BoltFake(Graph(things, []))
    request.addfinalizer(fake.close)
    return (fake.port, "memgraph://127.0.0.1:{port}", "/Thing/* @| count", {}, 40 << 10, 0.01,
            "127.0.0.1:{port}: the answer did not complete within 5 s")


def kafka_case(request):
    broker = Broker()
    request.addfinalizer(broker.close)
    broker.topic("t")[0].add([b"r" * 200 for _ in range(2000)])

    def relayed(port):
        # The broker names the relay as itself, so that the fetch goes through it too.
        broker.advertised_port = port

    return (broker.port, "kafka:127.0.0.1:{port}", "/t/* @| count", {}, 40 << 10, 0.01,
            "Timeout: reading from 127.0.0.1:{port}: the request did not complete within 5 s", relayed)


TRICKLED = {"postgres": postgres_case, "redis": redis_case, "ldap": ldap_case, "imap": imap_case,
            "sparql": sparql_case, "memgraph": memgraph_case, "kafka": kafka_case}


@pytest.fixture(scope="module")
def trickled(request):
    """Every client behind its relay at once, each in a child of its own:
    name -> (relay port, exception type name, message)."""
    cases, relays = {}, []
    try:
        for name, make in TRICKLED.items():
            upstream, target, query, env, fast, gap, shown, *relayed = make(request)
            relay = TrickleRelay(upstream, fast=fast, gap=gap)
            relays.append(relay)
            for hook in relayed:
                hook(relay.port)
            cases[name] = (relay, target.format(port=relay.port), query, env, shown)
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            found = dict(zip(cases, pool.map(lambda c: in_child(c[1], c[2], c[3]), cases.values())))
    finally:
        for relay in relays:
            relay.close()
    return {name: (case[0].port, case[4], *found[name]) for name, case in cases.items()}


@pytest.mark.parametrize("client", list(TRICKLED))
def test_a_reply_handed_over_a_byte_at_a_time_ends_at_its_limit(trickled, client):
    port, shown, kind, message = trickled[client]
    assert kind == "ValueError", message
    assert shown.format(port=port) in message, message
    assert re.search(r"within \d+ s\b", message), message


# ---- Servers that answer nothing --------------------------------------------------------


class Silent:
    """A loopback server that takes connections and never says a word."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self.held.append(self.sock.accept()[0])
            except OSError:
                return

    def close(self):
        self.sock.close()
        for c in self.held:
            c.close()


# (target, the end of the message) for each client of a server, {port} the
# silent server's.
SILENT = {
    "redis": ("redis://127.0.0.1:{port}", "redis: SCAN: reading the reply from 127.0.0.1:{port}: no answer within 1 s"),
    "falkordb": ("falkor://127.0.0.1:{port}/g", "reading the reply from 127.0.0.1:{port}: no answer within 1 s"),
    "postgres": ("postgresql://u@127.0.0.1:{port}/db", "postgres: connecting to 127.0.0.1:{port}: no answer within 1 s"),
    "age": ("age://u@127.0.0.1:{port}/db/g", "connecting to 127.0.0.1:{port}: no answer within 1 s"),
    "ldap": ("ldap://127.0.0.1:{port}/dc=x", "ldap: ldap://127.0.0.1:{port}: no answer within 1 s"),
    "imap": ("imap://127.0.0.1:{port}", "imap: curl exit 28: imap://127.0.0.1:{port}: no answer within 1 s"),
    "sparql": ("sparql:http://127.0.0.1:{port}/q", "sparql: Network Error: http://127.0.0.1:{port}/q: no answer within 1 s"),
    "neo4j": ("neo4j://127.0.0.1:{port}", "http://127.0.0.1:{port}/"),
    "arangodb": ("arango://127.0.0.1:{port}/db", "http://127.0.0.1:{port}/"),
    "memgraph": ("memgraph://127.0.0.1:{port}", "memgraph: 127.0.0.1:{port}: no answer within 1 s"),
    "kafka": ("kafka:127.0.0.1:{port}", "Timeout: reading from 127.0.0.1:{port}: no answer within 1 s"),
}


@pytest.fixture(scope="module")
def silenced():
    """name -> (port, exception type name, message), all at once."""
    servers = {name: Silent() for name in SILENT}
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(SILENT)) as pool:
            found = dict(zip(SILENT, pool.map(lambda n: in_child(SILENT[n][0].format(port=servers[n].port)), SILENT)))
    finally:
        for server in servers.values():
            server.close()
    return {name: (servers[name].port, *found[name]) for name in SILENT}


@pytest.mark.parametrize("client", list(SILENT))
def test_a_silent_server_is_named_with_the_limit_that_passed(silenced, client):
    port, kind, message = silenced[client]
    assert kind == "ValueError", message
    assert SILENT[client][1].format(port=port) in message, message
    assert "within 1 s" in message and " seconds" not in message, message


# ---- Redis: scans that never end, values that stall --------------------------------------


@pytest.mark.parametrize("cursors", [[b"17"], [b"5", b"9"]], ids=["a cursor that stays", "a cycle"])
def test_a_scan_cursor_that_never_comes_back_to_0_is_refused(fake_redis, cursors):
    turn = iter(cursors * 1000)
    fake = fake_redis(lambda args: [next(turn), []] if args[0].upper() == b"SCAN" else Exception("ERR unexpected"))
    kind, message = in_child(fake.url())
    assert kind == "ValueError", message
    assert re.search(rf"SCAN: listing the keys of 127\.0\.0\.1:{fake.port}: the server gave cursor \d+ again without "
                     r"ending the scan at 0 \(a loop\)", message), message
    assert len(fake.commands("SCAN")) == len(cursors) + 1


@pytest.mark.parametrize("new_key", [False, True], ids=["no keys", "a new key a reply"])
def test_a_scan_cursor_that_rises_for_ever_ends_at_the_whole_exchange_limit(fake_redis, new_key):
    # 5, 18, 31, …: never met again, never 0.
    turn = iter(range(5, 1 << 62, 13))

    def script(args):
        if args[0].upper() != b"SCAN":
            return Exception("ERR unexpected")
        cursor = next(turn)
        return [b"%d" % cursor, [b"k%d" % cursor] if new_key else []]

    fake = fake_redis(script)
    kind, message = in_child(fake.url())
    assert kind == "ValueError", message
    assert f"SCAN: listing the keys of 127.0.0.1:{fake.port}: the scan did not complete within 5 s" in message
    assert len(fake.commands("SCAN")) > 100


@pytest.mark.parametrize("command", ["TYPE", "GET"])
def test_a_stalled_value_costs_one_limit_for_the_whole_run(fake_redis, command):
    keys = [b"k%d" % i for i in range(10)]

    def script(args):
        word = args[0].upper().decode()
        if word == "SCAN":
            return [b"0", keys]
        if word == command:
            return STALL
        return "string" if word == "TYPE" else b"v"

    fake = fake_redis(script)
    kind, message = in_child(fake.url(), "/*::")
    assert kind == "ValueError", message
    assert f"redis: {command} k0: reading the reply from 127.0.0.1:{fake.port}: no answer within 1 s" in message
    # One wait, on the one connection: the other keys are not tried once
    # the run is refused.
    assert len(fake.commands(command)) == 1
    assert fake.connections == 1


# ---- Kafka: brokers that turn every connection away ---------------------------------------


def test_kafka_retries_within_the_limit():
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    accepted = []

    def turn_away():
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            accepted.append(1)
            conn.close()

    threading.Thread(target=turn_away, daemon=True).start()
    port = sock.getsockname()[1]
    try:
        kind, message = in_child(f"kafka:127.0.0.1:{port}", limit="2")
    finally:
        sock.close()
    assert kind == "ValueError", message
    assert "All retries failed: Retry exceeded deadline. Source: " in message and f"127.0.0.1:{port}" in message
    # Tries after 0, 0.1, 0.4 and 1.3 s; the next would start past the 2 s
    # limit (a 30 s retry deadline would try twice more, for 12 s).
    assert len(accepted) == 4


# ---- LDAP: a server that floods answers to another request ------------------------------


def ldap_messages(data):
    """The tags of the whole BER messages at the front of `data`, and what is left."""
    tags = []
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
        # Past the message id (an INTEGER), the operation's own tag.
        tags.append(body[2 + body[1]])
        data = data[at + length:]
    return tags, data


def test_an_ldap_server_flooding_answers_holds_the_open_one_limit():
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(4)
    port = sock.getsockname()[1]
    tags = []
    # An entry of message 1 (the bind's), again and again: never the bind's answer.
    entry = b"\x02\x01\x01\x64\x0b\x04\x03a=b\x30\x04\x30\x02\x04\x00"
    flood = (b"\x30" + bytes([len(entry)]) + entry) * 2000

    def serve(conn):
        def listen():
            data = b""
            while chunk := conn.recv(65536):
                found, data = ldap_messages(data + chunk)
                tags.extend(found)

        threading.Thread(target=listen, daemon=True).start()
        try:
            while True:
                conn.sendall(flood)
        except OSError:
            pass

    def accept():
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    try:
        kind, message = in_child(f"ldap://127.0.0.1:{port}/dc=x")
    finally:
        sock.close()
    assert kind == "ValueError", message
    assert f"ldap://127.0.0.1:{port}: no answer within 1 s" in message, message
    # The bind took the open's one limit: no search was asked for after it.
    assert 0x60 in tags and 0x63 not in tags, tags


# ---- Failures other than deadlines name the server --------------------------------------


def cutting_server(answer):
    """A loopback server that reads a request, answers `answer` and closes."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)

    def serve():
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            try:
                conn.recv(65536)
                conn.sendall(answer)
            except OSError:
                pass
            conn.close()

    threading.Thread(target=serve, daemon=True).start()
    return sock


CUT_TARGETS = {"redis": "redis://127.0.0.1:{port}", "memgraph": "memgraph://127.0.0.1:{port}",
               "kafka": "kafka:127.0.0.1:{port}", "sparql": "sparql:http://127.0.0.1:{port}/q",
               "ldap": "ldap://127.0.0.1:{port}/dc=x"}


@pytest.mark.parametrize("answer", [b"", b"\xff" * 64], ids=["cut", "garbage"])
@pytest.mark.parametrize("client", list(CUT_TARGETS))
def test_a_failure_other_than_a_deadline_names_the_server(client, answer):
    sock = cutting_server(answer)
    port = sock.getsockname()[1]
    try:
        kind, message = in_child(CUT_TARGETS[client].format(port=port))
    finally:
        sock.close()
    assert kind == "ValueError", message
    assert f"127.0.0.1:{port}" in message and "within" not in message, message
