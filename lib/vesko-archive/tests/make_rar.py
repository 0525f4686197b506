#!/usr/bin/env python3
"""Writes tiny stored (uncompressed) RAR archives from the published format
notes, since no free program writes RAR: tests/data/archives/rarfour.rar
(RAR 1.5-4.x format) and rarfive.rar (RAR 5.0 format). Run once; the output
is committed.

    python3 lib/vesko-archive/tests/make_rar.py

Both hold the same entries, in this order: a directory "docs" with nothing
below it written as its own entry, "docs\\readme.txt" (a backslash in the
name), "notes/a.txt", "cp1251.txt" (bytes that are not UTF-8) and
"empty.txt".
"""
import os
import struct
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
OUT = os.path.join(ROOT, "tests", "data", "archives")

ENTRIES = [
    ("dir", "docs", b""),
    ("file", "docs\\readme.txt", "Read me first.\n".encode()),
    ("file", "notes/a.txt", "Привет, RAR.\n".encode()),
    ("file", "cp1251.txt", "Привет".encode("cp1251")),
    ("file", "empty.txt", b""),
]

# 2024-01-02 03:04:06 as a DOS date and time.
DOS_TIME = (3 << 11) | (4 << 5) | (6 // 2) | (((2024 - 1980) << 9) | (1 << 5) | 2) << 16


def rar4():
    out = bytearray(b"Rar!\x1a\x07\x00")

    def block(head_type, flags, body):
        head = struct.pack("<BHH", head_type, flags, 7 + len(body)) + body
        crc = zlib.crc32(head) & 0xFFFF
        return struct.pack("<H", crc) + head

    out += block(0x73, 0x0000, struct.pack("<HI", 0, 0))  # archive header
    for kind, name, data in ENTRIES:
        raw = name.encode("ascii") if name.isascii() else name.encode("utf-8")
        flags = 0x8000  # LONG_BLOCK: the data size follows
        if kind == "dir":
            flags |= 0x00E0
        attr = 0x10 if kind == "dir" else 0x20
        body = struct.pack(
            "<IIBIIBBHI",
            len(data),            # PACK_SIZE
            len(data),            # UNP_SIZE
            0,                    # HOST_OS: MS-DOS
            zlib.crc32(data),     # FILE_CRC
            DOS_TIME,             # FTIME
            20,                   # UNP_VER
            0x30,                 # METHOD: store
            len(raw),             # NAME_SIZE
            attr,                 # ATTR
        ) + raw
        out += block(0x74, flags, body) + data
    out += block(0x7B, 0x4000, b"")  # end of archive
    return bytes(out)


def vint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def rar5():
    out = bytearray(b"Rar!\x1a\x07\x01\x00")

    def header(fields):
        size = vint(len(fields))
        return struct.pack("<I", zlib.crc32(size + fields)) + size + fields

    out += header(vint(1) + vint(0) + vint(0))  # main archive header
    for kind, name, data in ENTRIES:
        raw = name.encode("utf-8")
        file_flags = 0x0004 | (0x0001 if kind == "dir" else 0)  # CRC32 present; directory
        fields = vint(2)  # file header
        fields += vint(0x0002)  # header flags: a data area follows
        fields += vint(len(data))  # data size
        fields += vint(file_flags)
        fields += vint(len(data))  # unpacked size
        fields += vint(0x10 if kind == "dir" else 0x20)  # attributes
        fields += struct.pack("<I", zlib.crc32(data))
        fields += vint(0)  # compression: version 0, store, smallest dictionary
        fields += vint(0)  # host OS: Windows
        fields += vint(len(raw)) + raw
        out += header(fields) + data
    out += header(vint(5) + vint(0) + vint(0))  # end of archive
    return bytes(out)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in (("rarfour.rar", rar4()), ("rarfive.rar", rar5())):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
