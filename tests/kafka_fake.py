"""A loopback fake Kafka broker for the Kafka tests and benchmark (asyncio on
127.0.0.1, a free port, one thread per broker). It answers ApiVersions,
Metadata, ListOffsets, Fetch, SaslHandshake and SaslAuthenticate from topics
the test describes as record batches it encodes here (each codec, control
batches, gaps, aborted transactions, records past the last stable offset),
runs PLAIN and SCRAM on its side, serves TLS when given a certificate, and
records every request it decodes so the tests can check what the client
sent. It proves the client side only."""

import asyncio
import base64
import dataclasses
import gzip
import hashlib
import hmac
import os
import ssl
import struct
import threading

import cramjam
import lz4.frame
import zstandard

# "zstd-wide": a frame that asks its decoder for a 128 MiB window.
CODECS = {"none": 0, "gzip": 1, "snappy": 2, "lz4": 3, "zstd": 4, "xerial": 2, "zstd-wide": 4}

# ---- encoding -----------------------------------------------------------------


def _crc32c_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    return table


_TABLE = _crc32c_table()


def crc32c(data):
    c = 0xFFFFFFFF
    for b in data:
        c = _TABLE[(c ^ b) & 0xFF] ^ (c >> 8)
    return c ^ 0xFFFFFFFF


def varint(n):
    z = (n << 1) ^ (n >> 63)
    out = bytearray()
    while True:
        b = z & 0x7F
        z >>= 7
        if z:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def vbytes(b):
    if b is None:
        return varint(-1)
    return varint(len(b)) + b


def string(s):
    if s is None:
        return struct.pack(">h", -1)
    b = s.encode() if isinstance(s, str) else s
    return struct.pack(">h", len(b)) + b


def as_bytes(v):
    if v is None or isinstance(v, bytes):
        return v
    return v.encode()


@dataclasses.dataclass
class Rec:
    value: object = None
    key: object = None
    ts: int = 0  # milliseconds
    headers: tuple = ()
    offset: int = None  # absolute; default: next after the previous


def xerial(data):
    block = cramjam.snappy.compress_raw(data)
    return (b"\x82SNAPPY\x00" + struct.pack(">ii", 1, 1) + struct.pack(">i", len(bytes(block))) + bytes(block))


def compress(codec, data):
    if codec == "none":
        return data
    if codec == "gzip":
        return gzip.compress(data)
    if codec == "snappy":
        return bytes(cramjam.snappy.compress_raw(data))
    if codec == "xerial":
        return xerial(data)
    if codec == "lz4":
        return lz4.frame.compress(data)
    if codec == "zstd":
        return zstandard.ZstdCompressor().compress(data)
    if codec == "zstd-wide":
        # Streamed, the size unknown, so the window is kept as asked.
        params = zstandard.ZstdCompressionParameters(window_log=27)
        stream = zstandard.ZstdCompressor(compression_params=params).compressobj()
        return stream.compress(data) + stream.flush()
    raise ValueError(codec)


def batch(base_offset, records, codec="none", control=False, transactional=False, producer_id=-1,
          log_append_ts=None, crc=True):
    """One record batch v2; `records` are Rec with absolute offsets."""
    base_ts = records[0].ts if records else 0
    body = bytearray()
    for r in records:
        rec = bytearray(b"\x00")
        rec += varint(r.ts - base_ts) + varint(r.offset - base_offset)
        rec += vbytes(as_bytes(r.key)) + vbytes(as_bytes(r.value))
        rec += varint(len(r.headers))
        for hk, hv in r.headers:
            rec += vbytes(as_bytes(hk)) + vbytes(as_bytes(hv))
        body += varint(len(rec)) + rec
    payload = compress(codec, bytes(body))
    attributes = CODECS[codec] | (0x08 if log_append_ts is not None else 0) | (0x10 if transactional else 0) | \
        (0x20 if control else 0)
    last_delta = (records[-1].offset - base_offset) if records else 0
    max_ts = log_append_ts if log_append_ts is not None else max((r.ts for r in records), default=0)
    after_crc = struct.pack(">hiqqqhii", attributes, last_delta, base_ts, max_ts, producer_id, 0, 0,
                            len(records)) + payload
    crc_value = crc32c(after_crc) if crc else 0
    inner = struct.pack(">ibI", 0, 2, crc_value) + after_crc
    return struct.pack(">qi", base_offset, len(inner)) + inner


def control_batch(offset, producer_id, commit=True):
    marker = Rec(value=struct.pack(">hi", 0, 0), key=struct.pack(">hh", 0, 1 if commit else 0), offset=offset)
    return batch(offset, [marker], control=True, transactional=True, producer_id=producer_id)


class Partition:
    """Pre-encoded batches with their offsets; `earliest` and `latest` as
    ListOffsets answers them."""

    def __init__(self, earliest=0):
        self.batches = []  # (base offset, last offset, bytes)
        self.earliest = earliest
        self.latest = None
        self.aborted = []  # (producer id, first offset)
        self._next = earliest
        self.error = 0  # a broker error for every request on the partition
        self.fetch_errors = []  # errors answered by the next fetches, in turn
        self.per_fetch = None  # the most batches one fetch answers

    def add(self, records, codec="none", **kw):
        recs = []
        for r in records:
            if not isinstance(r, Rec):
                r = Rec(value=r)
            if r.offset is None:
                r.offset = self._next
            self._next = r.offset + 1
            recs.append(r)
        base = recs[0].offset
        self.batches.append((base, recs[-1].offset, batch(base, recs, codec, **kw)))
        return self

    def add_raw(self, base, last, data):
        self.batches.append((base, last, data))
        self._next = last + 1
        return self

    def end(self):
        return self.latest if self.latest is not None else self._next


class Broker:
    def __init__(self, tls=None, users=None):
        self.topics = {}  # name -> list of Partition
        self.internal = set()
        self.requests = []  # (api key, version, decoded fields)
        self.tls = tls  # (cert, key)
        self.users = users or {}  # name -> password; SASL required when set
        self.mechanisms = ["PLAIN", "SCRAM-SHA-256", "SCRAM-SHA-512"]
        self.connections = 0
        # Exactly the versions this fake speaks, so other clients keep to them.
        # Produce is listed (never answered) because some clients infer the
        # record format from it.
        self.api_versions = {0: (3, 3), 1: (4, 4), 2: (2, 2), 3: (1, 4), 17: (1, 1), 18: (0, 2), 36: (0, 0)}
        self.silent = False
        # The port the metadata names for this broker (a relay in front of it), when not its own.
        self.advertised_port = None
        self.loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._run, daemon=True)
        ready = threading.Event()
        self._ready = ready
        self._thread.start()
        ready.wait()

    def _run(self):
        asyncio.set_event_loop(self.loop)
        context = None
        if self.tls:
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(*self.tls)
        self.server = self.loop.run_until_complete(
            asyncio.start_server(self._serve, "127.0.0.1", 0, ssl=context))
        self.port = self.server.sockets[0].getsockname()[1]
        self._ready.set()
        self.loop.run_forever()

    def close(self):
        async def stop():
            self.server.close()
            tasks = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
            for task in tasks:
                task.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)
        asyncio.run_coroutine_threadsafe(stop(), self.loop).result()
        self.loop.call_soon_threadsafe(self.loop.stop)
        self._thread.join()

    def address(self):
        return f"127.0.0.1:{self.port}"

    def topic(self, name, partitions=1, internal=False):
        self.topics[name] = [Partition() for _ in range(partitions)]
        if internal:
            self.internal.add(name)
        return self.topics[name]

    def clear(self):
        self.requests.clear()

    def seen(self, key):
        return [fields for k, _, fields in self.requests if k == key]

    async def _serve(self, reader, writer):
        self.connections += 1
        state = {"authenticated": not self.users, "mechanism": None, "scram": None}
        try:
            while True:
                head = await reader.readexactly(4)
                (size,) = struct.unpack(">i", head)
                data = await reader.readexactly(size)
                key, version, corr = struct.unpack(">hhi", data[:8])
                (cid_len,) = struct.unpack(">h", data[8:10])
                body = data[10 + max(cid_len, 0):]
                if self.silent:
                    continue
                answer = self._answer(key, version, body, state)
                if answer is None:
                    break
                out = struct.pack(">i", corr) + answer
                writer.write(struct.pack(">i", len(out)) + out)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError):
            pass
        finally:
            writer.close()

    # ---- answers ----------------------------------------------------------------

    def _answer(self, key, version, body, state):
        if key == 18:
            self.requests.append((key, version, {}))
            items = b"".join(struct.pack(">hhh", k, lo, hi) for k, (lo, hi) in sorted(self.api_versions.items()))
            if version > 2:  # answered in the v0 form, refusing the version
                return struct.pack(">hi", 35, len(self.api_versions)) + items
            out = struct.pack(">hi", 0, len(self.api_versions)) + items
            return out + (struct.pack(">i", 0) if version >= 1 else b"")
        if key == 17:
            (n,) = struct.unpack(">h", body[:2])
            mech = body[2:2 + n].decode()
            self.requests.append((key, version, {"mechanism": mech}))
            state["mechanism"] = mech
            ok = mech in self.mechanisms
            mechs = b"".join(string(m) for m in self.mechanisms)
            return struct.pack(">h", 0 if ok else 33) + struct.pack(">i", len(self.mechanisms)) + mechs
        if key == 36:
            (n,) = struct.unpack(">i", body[:4])
            return self._sasl(body[4:4 + n], state)
        if not state["authenticated"]:
            return None
        if key == 3:
            return self._metadata(body, version)
        if key == 2:
            return self._list_offsets(body)
        if key == 1:
            return self._fetch(body)
        return None

    def _sasl(self, data, state):
        mech = state["mechanism"]
        self.requests.append((36, 0, {"mechanism": mech, "bytes": data}))

        def reply(code, message=None, out=b""):
            return struct.pack(">h", code) + string(message) + struct.pack(">i", len(out)) + out
        if mech == "PLAIN":
            _, user, password = data.split(b"\x00")
            if self.users.get(user.decode()) == password.decode():
                state["authenticated"] = True
                return reply(0)
            return reply(58, "Authentication failed: Invalid username or password")
        algo = hashlib.sha256 if mech == "SCRAM-SHA-256" else hashlib.sha512
        if state["scram"] is None:
            msg = data.decode()
            bare = msg.split(",", 2)[2]
            attrs = dict(p.split("=", 1) for p in bare.split(","))
            user = attrs["n"]
            salt = os.urandom(12)
            server_nonce = attrs["r"] + base64.b64encode(os.urandom(9)).decode()
            first = f"r={server_nonce},s={base64.b64encode(salt).decode()},i=4096"
            state["scram"] = (user, salt, bare, first, server_nonce)
            return reply(0, out=first.encode())
        user, salt, bare, first, server_nonce = state["scram"]
        final = data.decode()
        without_proof, proof = final.rsplit(",p=", 1)
        password = self.users.get(user)
        if password is None or f"r={server_nonce}" not in without_proof:
            return reply(58, "Authentication failed")
        salted = hashlib.pbkdf2_hmac(algo().name, password.encode(), salt, 4096)
        client_key = hmac.new(salted, b"Client Key", algo).digest()
        stored = algo(client_key).digest()
        auth = f"{bare},{first},{without_proof}".encode()
        signature = hmac.new(stored, auth, algo).digest()
        expected = base64.b64encode(bytes(a ^ b for a, b in zip(client_key, signature))).decode()
        if proof != expected:
            return reply(58, "Authentication failed during authentication due to invalid credentials")
        state["authenticated"] = True
        server_key = hmac.new(salted, b"Server Key", algo).digest()
        verifier = base64.b64encode(hmac.new(server_key, auth, algo).digest()).decode()
        return reply(0, out=f"v={verifier}".encode())

    def _metadata(self, body, version):
        (n,) = struct.unpack(">i", body[:4])
        fields = {"topics": n}
        if version >= 4:
            fields["auto_create"] = body[4]
        self.requests.append((3, version, fields))
        out = struct.pack(">i", 0) if version >= 3 else b""
        out += struct.pack(">i", 1) + struct.pack(">i", 0) + string("127.0.0.1") + struct.pack(">i", self.advertised_port or self.port) + \
            string(None)
        if version >= 2:
            out += string("fake-cluster")
        out += struct.pack(">i", 0)
        out += struct.pack(">i", len(self.topics))
        for name, parts in self.topics.items():
            out += struct.pack(">h", 0) + string(name) + struct.pack(">b", 1 if name in self.internal else 0)
            out += struct.pack(">i", len(parts))
            for i, _ in enumerate(parts):
                out += struct.pack(">hii", 0, i, 0) + struct.pack(">ii", 1, 0) + struct.pack(">ii", 1, 0)
        return out

    def _list_offsets(self, body):
        replica, isolation = struct.unpack(">ib", body[:5])
        at = 5
        (nt,) = struct.unpack(">i", body[at:at + 4])
        at += 4
        answers = b""
        asked = []
        for _ in range(nt):
            (ln,) = struct.unpack(">h", body[at:at + 2])
            name = body[at + 2:at + 2 + ln].decode()
            at += 2 + ln
            (np_,) = struct.unpack(">i", body[at:at + 4])
            at += 4
            parts = b""
            for _ in range(np_):
                index, ts = struct.unpack(">iq", body[at:at + 12])
                at += 12
                asked.append((name, index, ts))
                part = self.topics.get(name, [])
                if index >= len(part):
                    parts += struct.pack(">ihqq", index, 3, -1, -1)
                    continue
                p = part[index]
                offset = p.earliest if ts == -2 else p.end()
                parts += struct.pack(">ihqq", index, p.error, -1, offset)
            answers += string(name) + struct.pack(">i", np_) + parts
        self.requests.append((2, 2, {"replica": replica, "isolation": isolation, "asked": asked}))
        return struct.pack(">i", 0) + struct.pack(">i", nt) + answers

    def _fetch(self, body):
        replica, wait, min_bytes, max_bytes, isolation = struct.unpack(">iiiib", body[:17])
        at = 17
        (nt,) = struct.unpack(">i", body[at:at + 4])
        at += 4
        answers = b""
        asked = []
        for _ in range(nt):
            (ln,) = struct.unpack(">h", body[at:at + 2])
            name = body[at + 2:at + 2 + ln].decode()
            at += 2 + ln
            (np_,) = struct.unpack(">i", body[at:at + 4])
            at += 4
            parts = b""
            for _ in range(np_):
                index, offset, part_max = struct.unpack(">iqi", body[at:at + 16])
                at += 16
                asked.append((name, index, offset, part_max))
                p = self.topics[name][index]
                if p.fetch_errors:
                    parts += struct.pack(">ihqq", index, p.fetch_errors.pop(0), -1, -1) + struct.pack(">i", 0) + \
                        struct.pack(">i", -1)
                    continue
                chunks = []
                size = 0
                for base, last, encoded in p.batches:
                    if last < offset:
                        continue
                    if chunks and (size + len(encoded) > part_max or len(chunks) == p.per_fetch):
                        break
                    chunks.append(encoded)
                    size += len(encoded)
                data = b"".join(chunks)
                aborted = b"".join(struct.pack(">qq", pid, first) for pid, first in p.aborted)
                parts += struct.pack(">ihqq", index, p.error, p._next, p.end()) + \
                    struct.pack(">i", len(p.aborted)) + aborted + struct.pack(">i", len(data)) + data
            answers += string(name) + struct.pack(">i", np_) + parts
        self.requests.append((1, 4, {"replica": replica, "wait": wait, "min": min_bytes, "max": max_bytes,
                                     "isolation": isolation, "asked": asked}))
        return struct.pack(">i", 0) + struct.pack(">i", nt) + answers
