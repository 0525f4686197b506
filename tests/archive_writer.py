"""Archives written byte by byte for the tests: ZIP members of methods
zipfile cannot write, and deflate streams of repeated data made in
proportion to one chunk rather than to their output."""

import struct
import zlib


def zip_of_packed(path, name, packed, method, size, crc, flags=0):
    """A one-member ZIP whose data is `packed`, already compressed by
    `method`, declaring `size` bytes of output with the CRC `crc`."""
    raw_name = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, flags, method, 0, 0x21, crc, len(packed), size,
                        len(raw_name), 0) + raw_name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, flags, method, 0, 0x21, crc, len(packed),
                          size, len(raw_name), 0, 0, 0, 0, 0, 0) + raw_name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + len(packed), 0)
    path.write_bytes(local + packed + central + end)
    return str(path)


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
