"""Redis for tests: a real redis-server started once per test run on
127.0.0.1 (a plain port, a TLS port under a test CA made with openssl, an ACL
user), each test on a fresh database of its own; and a scripted RESP fake
(asyncio on 127.0.0.1) for the replies no real server sends. Everything stops
at the end: the server by its PID, the fakes with their test."""

import asyncio
import dataclasses
import itertools
import os
import shutil
import signal
import socket
import ssl
import subprocess
import threading
import time

import pytest

ACL_USER = "tester"
ACL_PASS = "pw-acl-secret"
DATABASES = 64


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_ca(folder, name):
    """A CA and a leaf for localhost and 127.0.0.1 that it signed; gives the
    paths (ca.crt, leaf.crt, leaf.key) in folder."""
    folder.mkdir(parents=True, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", f"/CN={name}",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             cwd=folder)
    _openssl("req", *ec, "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=localhost", cwd=folder)
    (folder / "leaf.ext").write_text("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                     "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    _openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "leaf.crt", "-days", "2", "-extfile", "leaf.ext", cwd=folder)
    return folder / "ca.crt", folder / "leaf.crt", folder / "leaf.key"


@dataclasses.dataclass
class RedisServer:
    port: int
    tls_port: int
    ca: str
    pid: int
    _dbs: itertools.count

    def client(self, db=0):
        import redis
        return redis.Redis(host="127.0.0.1", port=self.port, db=db)

    def fresh_db(self):
        db = next(self._dbs)
        if db >= DATABASES:
            pytest.fail("the test server has no database left")
        c = self.client(db)
        c.flushdb()
        return db, c


def _absent(reason):
    if os.environ.get("CI") == "true":
        pytest.fail(reason + " (CI must run the Redis tests)")
    pytest.skip(reason)


@pytest.fixture(scope="session")
def redis_server(tmp_path_factory):
    if shutil.which("redis-server") is None or shutil.which("openssl") is None:
        _absent("redis-server or openssl is not installed")
    try:
        import redis  # noqa: F401
    except ImportError:
        _absent("the Python package redis is not installed")
    import redis as redis_py
    folder = tmp_path_factory.mktemp("redis")
    ca, crt, key = make_ca(folder / "tls", "vesko redis test CA")
    port, tls_port = _free_port(), _free_port()
    proc = subprocess.Popen(
        ["redis-server", "--bind", "127.0.0.1", "--port", str(port), "--save", "", "--appendonly", "no",
         "--dir", str(folder), "--databases", str(DATABASES), "--tls-port", str(tls_port),
         "--tls-cert-file", str(crt), "--tls-key-file", str(key), "--tls-ca-cert-file", str(ca),
         "--tls-auth-clients", "no"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        client = redis_py.Redis(host="127.0.0.1", port=port)
        deadline = time.monotonic() + 20
        while True:
            try:
                client.ping()
                break
            except redis_py.exceptions.ConnectionError:
                if proc.poll() is not None or time.monotonic() > deadline:
                    pytest.fail("redis-server did not start")
                time.sleep(0.05)
        client.execute_command("ACL", "SETUSER", ACL_USER, "on", ">" + ACL_PASS, "~*", "&*", "+@all")
        yield RedisServer(port, tls_port, str(ca), proc.pid, itertools.count(1))
    finally:
        try:
            os.kill(proc.pid, signal.SIGTERM)
            proc.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait()


# ---- the scripted fake --------------------------------------------------------

STALL_LIMIT = 10.0


def encode(value):
    """A Python value as RESP2: bytes as bulk, str as a simple string, int,
    None as nil, lists as arrays; an Exception as an error reply."""
    if value is None:
        return b"$-1\r\n"
    if isinstance(value, Exception):
        return b"-" + str(value).encode() + b"\r\n"
    if isinstance(value, bool):
        raise TypeError("no booleans in RESP2")
    if isinstance(value, int):
        return b":%d\r\n" % value
    if isinstance(value, str):
        return b"+" + value.encode() + b"\r\n"
    if isinstance(value, bytes):
        return b"$%d\r\n%s\r\n" % (len(value), value)
    return b"*%d\r\n" % len(value) + b"".join(encode(v) for v in value)


STALL = object()  # answer nothing until the test ends


@dataclasses.dataclass
class Late:
    """The reply, sent after `seconds` on the same connection."""
    seconds: float
    reply: object


class FakeRedis:
    """Answers each command with script(args) -> raw bytes, a value for
    encode(), Late(seconds, reply), or STALL. Logs the commands seen and counts connections."""

    def __init__(self, script, tls=None):
        """tls: (certificate file, key file) to serve rediss://; the names
        the clients sent as SNI go to self.server_names."""
        self.script = script
        self.server_names = []
        self.context = None
        if tls is not None:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(*map(str, tls))
            self.context.sni_callback = lambda sock, name, ctx: self.server_names.append(name)
        self.log = []
        self.connections = 0
        self.tasks = []
        self.loop = asyncio.new_event_loop()
        self.stopping = None
        ready = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(ready,), daemon=True)
        self.thread.start()
        ready.wait(10)

    def _run(self, ready):
        asyncio.set_event_loop(self.loop)
        self.stopping = asyncio.Event()

        async def main():
            server = await asyncio.start_server(self._client, "127.0.0.1", 0, ssl=self.context)
            self.port = server.sockets[0].getsockname()[1]
            ready.set()
            async with server:
                await self.stopping.wait()
                for task in self.tasks:
                    task.cancel()
                await asyncio.gather(*self.tasks, return_exceptions=True)

        self.loop.run_until_complete(main())
        self.loop.close()

    async def _read_command(self, reader):
        line = await reader.readline()
        if not line:
            return None
        assert line.startswith(b"*"), line
        args = []
        for _ in range(int(line[1:])):
            size = int((await reader.readline())[1:])
            args.append((await reader.readexactly(size + 2))[:-2])
        return args

    async def _client(self, reader, writer):
        self.connections += 1
        self.tasks.append(asyncio.current_task())
        try:
            while True:
                args = await self._read_command(reader)
                if args is None:
                    break
                self.log.append(args)
                reply = self.script(args)
                if reply is STALL:
                    try:
                        await asyncio.wait_for(self.stopping.wait(), STALL_LIMIT)
                    except asyncio.TimeoutError:
                        pass
                    break
                if isinstance(reply, Late):
                    await asyncio.sleep(reply.seconds)
                    reply = reply.reply
                writer.write(bytes(reply) if isinstance(reply, bytearray) else encode(reply))
                await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError, ssl.SSLError):
            pass
        finally:
            writer.close()

    def url(self, suffix=""):
        return f"redis://127.0.0.1:{self.port}{suffix}"

    def commands(self, name):
        return [a for a in self.log if a[0].upper() == name.encode()]

    def close(self):
        self.loop.call_soon_threadsafe(self.stopping.set)
        self.thread.join(10)


def raw(data):
    """Bytes sent exactly as written (a reply no encoder would make)."""
    return bytearray(data)


@pytest.fixture
def fake_redis():
    fakes = []

    def start(script, tls=None):
        f = FakeRedis(script, tls)
        fakes.append(f)
        return f

    yield start
    for f in fakes:
        f.close()
