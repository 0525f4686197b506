"""Stored (uncompressed) RAR archives written byte by byte from the
published format notes, since no free program writes RAR: the RAR 1.5-4.x
format and the RAR 5.0 format, each member with its CRC32, a RAR 5 member
with a BLAKE2sp hash in its place when asked."""

import hashlib
import struct
import zlib

# 2024-01-02 03:04:06 as a DOS date and time.
DOS_TIME = (3 << 11) | (4 << 5) | (6 // 2) | (((2024 - 1980) << 9) | (1 << 5) | 2) << 16


def rar4(members):
    """A RAR 4 archive of `members`, each (name, data[, crc])."""
    out = bytearray(b"Rar!\x1a\x07\x00")

    def block(head_type, flags, body):
        head = struct.pack("<BHH", head_type, flags, 7 + len(body)) + body
        return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head

    out += block(0x73, 0x0000, struct.pack("<HI", 0, 0))
    for name, data, *crc in members:
        raw = name.encode()
        body = struct.pack("<IIBIIBBHI", len(data), len(data), 0, crc[0] if crc else zlib.crc32(data), DOS_TIME, 20,
                           0x30, len(raw), 0x20) + raw
        out += block(0x74, 0x8000, body) + data
    out += block(0x7B, 0x4000, b"")
    return bytes(out)


def vint(n):
    out = bytearray()
    while True:
        b, n = n & 0x7F, n >> 7
        out.append(b | 0x80 if n else b)
        if not n:
            return bytes(out)


def blake2sp(data):
    """BLAKE2sp: eight BLAKE2s leaves taking the 64-byte blocks in turn, and
    a root over their digests."""
    params = dict(digest_size=32, fanout=8, depth=2, inner_size=32)
    leaves = [hashlib.blake2s(node_offset=i, node_depth=0, last_node=(i == 7), **params) for i in range(8)]
    for at in range(0, len(data), 64):
        leaves[(at // 64) % 8].update(data[at:at + 64])
    root = hashlib.blake2s(node_offset=0, node_depth=1, last_node=True, **params)
    for leaf in leaves:
        root.update(leaf.digest())
    return root.digest()


def rar5(members):
    """A RAR 5 archive of `members`, each (name, data[, crc[, blake2]]): a
    member given a BLAKE2sp hash (None: its own) also stores it, a crc of
    None stores none."""
    out = bytearray(b"Rar!\x1a\x07\x01\x00")

    def header(fields):
        size = vint(len(fields))
        return struct.pack("<I", zlib.crc32(size + fields)) + size + fields

    out += header(vint(1) + vint(0) + vint(0))
    for name, data, *rest in members:
        crc = rest[0] if rest else zlib.crc32(data)
        extra = b""
        if len(rest) > 1:
            digest = rest[1] if rest[1] is not None else blake2sp(data)
            record = vint(2) + vint(0) + digest
            extra = vint(len(record)) + record
        raw = name.encode()
        fields = vint(2) + vint(0x0002 | (0x0001 if extra else 0))
        if extra:
            fields += vint(len(extra))
        fields += vint(len(data)) + vint(0x0004 if crc is not None else 0) + vint(len(data)) + vint(0x20)
        if crc is not None:
            fields += struct.pack("<I", crc)
        fields += vint(0) + vint(0) + vint(len(raw)) + raw + extra
        out += header(fields) + data
    out += header(vint(5) + vint(0) + vint(0))
    return bytes(out)
