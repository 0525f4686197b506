"""Archives written byte by byte for the tests: ZIP members of methods
zipfile cannot write, deflate streams of repeated data made in
proportion to one chunk rather than to their output, and plain zip and
tar.gz archives of members held in memory."""

import io
import struct
import tarfile
import zipfile
import zlib


def zip_of_members(path, members, count=None):
    """A ZIP of `members`, each (name, packed, method, size, crc[, flags]):
    its data `packed`, already compressed by `method`, declaring `size`
    bytes of output with the CRC `crc`. `count`, when given, is the number
    of entries the end record claims."""
    body, central = b"", b""
    for name, packed, method, size, crc, *rest in members:
        flags = rest[0] if rest else 0
        raw_name = name.encode()
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, flags, method, 0, 0x21, crc, len(packed), size,
                            len(raw_name), 0) + raw_name + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, flags, method, 0, 0x21, crc, len(packed),
                               size, len(raw_name), 0, 0, 0, 0, 0, offset) + raw_name
    n = len(members) if count is None else count
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(central), len(body), 0)
    path.write_bytes(body + central + end)
    return str(path)


def zip_of_packed(path, name, packed, method, size, crc, flags=0):
    """A one-member ZIP whose data is `packed`, already compressed by
    `method`, declaring `size` bytes of output with the CRC `crc`."""
    return zip_of_members(path, [(name, packed, method, size, crc, flags)])


def zip_of_text(path, name, text, method, packed, flags=0):
    data = text.encode()
    return zip_of_packed(path, name, packed, method, len(data), zlib.crc32(data), flags)


def flushed(data, level=9):
    """`data` as raw deflate blocks ending at a full flush: such pieces
    concatenate into one stream."""
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush(zlib.Z_FULL_FLUSH)


# A final empty block: ends a stream of flushed pieces.
DEFLATE_END = b"\x03\x00"


def repeated_deflate(chunk, times, head=b""):
    """A raw deflate stream of `head` and then `chunk` `times` over."""
    return (flushed(head) if head else b"") + flushed(chunk) * times + DEFLATE_END


def gzip_of_deflate(raw):
    """A gzip member around a raw deflate stream (its trailer's CRC not
    made: a reader stopped before the end never checks it)."""
    return b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff" + raw + b"\0" * 8


def archive_bytes(kind, members):
    """A "zip" or "tar.gz" archive of {name: bytes}, in memory."""
    buf = io.BytesIO()
    if kind == "zip":
        with zipfile.ZipFile(buf, "w") as z:
            for name, data in members.items():
                z.writestr(name, data)
    else:
        with tarfile.open(fileobj=buf, mode="w:gz") as t:
            for name, data in members.items():
                info = tarfile.TarInfo(name)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return buf.getvalue()
