"""Archives an attacker or a careless tool made: large and sparse members,
bombs, deep paths, cut streams. Each runs in a child process under an
address-space limit and a timeout, so a reader that grows without bound
fails its test rather than the machine."""

import os
import subprocess

import pytest
from child_process import interrupt_probe, run_child

GiB = 1 << 30


def run_limited(code, room=3 * GiB, timeout=240):
    """(stdout, stderr's tail) of `code` in a child whose address space may
    grow by `room` past what it holds once `_vesko` is imported."""
    done = run_child(code, room=room, timeout=timeout)
    return done.stdout.strip(), done.stderr[-3000:]


def refusal(call, room=3 * GiB):
    """(the message of the ValueError that `call` raises in a limited child, or
    "finished"; stderr's tail)."""
    return run_limited(f"""
        try:
            {call}
            print("finished")
        except ValueError as e:
            print(e)
    """, room=room)


# ---- Large members -----------------------------------------------------------------


@pytest.mark.parametrize("size", [70_000_000, 200_000_000])
def test_a_large_tar_member_reads_as_tarfile_reads_it(tmp_path, size):
    path = tmp_path / "r.tar"
    out, err = run_limited(f"""
        import base64, io, os, tarfile
        text = base64.encodebytes(os.urandom({size} * 3 // 4 + 3))[:{size}]
        with tarfile.open({str(path)!r}, "w") as t:
            info = tarfile.TarInfo("r.txt")
            info.size = len(text)
            t.addfile(info, io.BytesIO(text))
        del text
        with tarfile.open({str(path)!r}) as t:
            expected = t.extractfile("r.txt").read().decode()
        got = _vesko.open({str(path)!r}).values("/r.txt::")
        print(len(got[0]) if got else None, got == [expected])
    """)
    assert out == f"{size} True", err


def sparse_file_tar(path, sizes):
    """A tar whose regular members declare `sizes`, their data left as holes
    of the file, so it takes no room on disk."""
    import tarfile
    with open(path, "wb") as f:
        for i, size in enumerate(sizes):
            info = tarfile.TarInfo(f"m{i}.txt")
            info.size = size
            f.write(info.tobuf(format=tarfile.USTAR_FORMAT))
            f.seek(size + (-size % 512), os.SEEK_CUR)
        f.write(b"\0" * 1024)


def test_members_declaring_past_the_bound_are_refused_within_memory(tmp_path):
    path = tmp_path / "holes.tar"
    sparse_file_tar(path, [600 << 20, 500 << 20])
    out, err = refusal(f"_vesko.open({str(path)!r})")
    assert out == (f"opening archive {path}: archive: m1.txt: the members read so far exceed 1073741824 bytes "
                   "decompressed; this reading holds a tar or 7z archive in memory"), err


# ---- Bombs and long inflates ---------------------------------------------------------

MiB = 1 << 20


def tar_header(name, size):
    import tarfile
    info = tarfile.TarInfo(name)
    info.size = size
    return info.tobuf(format=tarfile.USTAR_FORMAT)


def write_packed(path, kind, chunk, times):
    """A member `chunk` × `times` long, as a ZIP deflate member or a tar.gz,
    made in proportion to the chunk."""
    from archive_writer import gzip_of_deflate, repeated_deflate, zip_of_packed
    size = len(chunk) * times
    if kind == "zip":
        return zip_of_packed(path.with_suffix(".zip"), "big.txt", repeated_deflate(chunk, times), 8, size, 0)
    path = path.with_suffix(".tgz")
    path.write_bytes(gzip_of_deflate(repeated_deflate(chunk, times, head=tar_header("big.txt", size))))
    return str(path)


# The query that reads the member: a ZIP member is read when asked for, a
# tar member when the archive opens.
READ_MEMBER = 'list(_vesko.open(path).values("/big.txt::"))'


@pytest.mark.parametrize("kind", ["zip", "tgz"])
def test_a_bomb_is_refused_as_its_bytes_come_out(tmp_path, kind):
    # 1 GiB of zeros from 1 MiB: refused where the ratio shows, long before
    # the member's end, in memory that could never hold the whole.
    path = write_packed(tmp_path / "bomb", kind, bytes(16 * MiB), 64)
    out, err = refusal(f"path = {path!r}; {READ_MEMBER}", room=512 * MiB)
    assert "big.txt: " in out and "refused as a decompression bomb" in out, out + err


@pytest.mark.parametrize("kind", ["zip", "tgz"])
def test_a_member_whose_start_compresses_well_is_no_bomb(tmp_path, kind):
    # 80 MiB of spaces, then 20 MiB of base64: five to one overall, though
    # the first 64 MiB come from a few tens of kilobytes.
    path = str(tmp_path / f"spaces.{kind}")
    out, err = run_limited(f"""
        import base64, io, os, tarfile, zipfile
        text = b" " * (80 << 20) + base64.encodebytes(os.urandom(15 << 20))[:20 << 20]
        if {kind!r} == "zip":
            with zipfile.ZipFile({path!r}, "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("m.txt", text)
        else:
            with tarfile.open({path!r}, "w:gz") as t:
                info = tarfile.TarInfo("m.txt")
                info.size = len(text)
                t.addfile(info, io.BytesIO(text))
        try:
            print(_vesko.open({path!r}).values("/m.txt::") == [text.decode()])
        except ValueError as e:
            print(e)
    """)
    assert out == "True", out + err


@pytest.mark.parametrize("kind", ["zip", "tgz"])
def test_a_signal_stops_a_long_inflate(tmp_path, kind):
    import random
    # Text of letters that inflates at a few hundred times its size: no bomb,
    # only long to read.
    rng = random.Random(7)
    chunk = bytearray(b"a" * (16 * MiB))
    chunk[::997] = bytes(rng.choice(b"bcdefghij") for _ in range(len(chunk[::997])))
    path = write_packed(tmp_path / "long", kind, bytes(chunk), 40)
    # The alarm comes while the call runs; a handler run in the profile
    # hook's frame says the call only let it through once it had returned.
    out, err = run_limited(interrupt_probe("SIGALRM", READ_MEMBER, before=f"path = {path!r}",
                                           arm="signal.setitimer(signal.ITIMER_REAL, 0.2)"))
    assert out == "inside", out + err


# ---- Deep member paths -------------------------------------------------------------------


def write_deep(path, kind, depth):
    import io
    import tarfile
    import zipfile
    name = "d/" * (depth - 1) + "x.txt"
    if kind == "zip":
        path = path.with_suffix(".zip")
        with zipfile.ZipFile(path, "w") as z:
            z.writestr(name, "deep")
    else:
        path = path.with_suffix(".tar")
        with tarfile.open(path, "w", format=tarfile.PAX_FORMAT) as t:
            info = tarfile.TarInfo(name)
            info.size = 4
            t.addfile(info, io.BytesIO(b"deep"))
    return str(path)


@pytest.mark.parametrize("kind", ["zip", "tar"])
@pytest.mark.parametrize("depth", [128, 129, 30_000])
def test_member_paths_are_bounded_in_depth(tmp_path, kind, depth):
    path = write_deep(tmp_path / "deep", kind, depth)
    out, err = run_limited(f"""
        try:
            doc = _vesko.open({path!r})
            print(len(doc.nodes("//*")), doc.values("//x.txt::"))
        except ValueError as e:
            print(e)
    """, room=512 * MiB)
    if depth <= 128:
        assert out == f"{depth} ['deep']", err
    else:
        name = "d/" * (depth - 1) + "x.txt"
        shown = name if len(name) <= 300 else f"{name[:300]}… ({len(name)} characters)"
        assert out == f"opening archive {path}: archive: member path {shown} is deeper than 128 levels", err


# ---- Cut streams --------------------------------------------------------------------------


def compressed_tar(kind, data):
    import io
    import tarfile
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w") as t:
        info = tarfile.TarInfo("a.txt")
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    if kind == "zst":
        return pytest.importorskip("zstandard").ZstdCompressor().compress(buf.getvalue())
    import bz2
    import gzip
    import lzma
    return {"xz": lzma.compress, "gz": gzip.compress, "bz2": bz2.compress}[kind](buf.getvalue())


@pytest.mark.parametrize("kind,message", [
    ("gz", "unexpected end of file"),
    ("bz2", "unexpected end of file"),
    ("zst", "incomplete frame"),
])
def test_a_cut_compressed_tar_says_it_ends_early(tmp_path, kind, message):
    # The member the cut falls in stands without its text, named. (Two
    # megabytes: bzip2's first block, with the member's header, stays whole.)
    import _vesko
    packed = compressed_tar(kind, os.urandom(2_000_000))
    path = tmp_path / f"cut.tar.{kind}"
    path.write_bytes(packed[:len(packed) // 2])
    doc = _vesko.open(str(path))
    assert doc.values("/a.txt::") == [None]
    assert doc.warnings == [f"archive: {path}: a.txt not read, its value is null: {message}; nothing after it reads"]


def test_a_cut_xz_tar_is_refused_before_anything_is_decompressed(tmp_path):
    # Without the index at its end the declared size is unknown: no bound holds.
    import _vesko
    packed = compressed_tar("xz", os.urandom(300_000))
    path = tmp_path / "cut.tar.xz"
    path.write_bytes(packed[:len(packed) // 2])
    with pytest.raises(ValueError) as info:
        _vesko.open(str(path))
    assert str(info.value) == (f"opening archive {path}: archive: (xz stream): the stream is truncated: it ends without "
                               "its index")


def test_a_damaged_xz_index_is_named(tmp_path):
    import _vesko
    packed = bytearray(compressed_tar("xz", b"text"))
    # The index's first byte, found from the footer's backward size, must be 0.
    import struct
    backward = struct.unpack("<I", packed[-8:-4])[0]
    packed[len(packed) - 12 - (backward + 1) * 4] = 1
    path = tmp_path / "bad.tar.xz"
    path.write_bytes(bytes(packed))
    with pytest.raises(ValueError) as info:
        _vesko.open(str(path))
    assert str(info.value) == f"opening archive {path}: archive: (xz stream): the index at its end does not read: the stream is damaged"


# ---- HWP 5 bombs ------------------------------------------------------------------------------


def test_an_hwp_bomb_is_refused_as_its_bytes_come_out(tmp_path):
    from archive_writer import repeated_deflate
    from hwp5_writer import hwp5
    path = tmp_path / "bomb.hwp"
    path.write_bytes(hwp5([], extra={"/BodyText/Section0": repeated_deflate(bytes(16 * MiB), 64)}))
    out, err = refusal(f'_vesko.open("text:" + {str(path)!r})', room=512 * MiB)
    assert out.endswith("stream /BodyText/Section0 inflates past 1000 times its compressed size"), out + err


def test_a_dictionary_bomb_is_refused_as_its_bytes_come_out(tmp_path):
    from archive_writer import gzip_of_deflate, repeated_deflate
    path = tmp_path / "bomb.dsl.dz"
    path.write_bytes(gzip_of_deflate(repeated_deflate(bytes(16 * MiB), 64)))
    out, err = refusal(f'_vesko.open("koine:" + {str(path)!r})', room=512 * MiB)
    assert out.endswith("inflates more than 1000 times its size, the most a dictionary read takes"), out + err


@pytest.mark.parametrize("options", [["--format=gnu"], ["--format=pax"]])
def test_a_sparse_member_of_holes_is_refused_as_a_bomb(tmp_path, options):
    import shutil
    tar = shutil.which("tar")
    if not tar or b"GNU tar" not in subprocess.run([tar, "--version"], capture_output=True).stdout:
        pytest.skip("GNU tar makes the sparse members")
    work = tmp_path / "w"
    work.mkdir()
    with open(work / "holes.txt", "wb") as f:
        f.write(b"x")
        f.truncate(1 << 30)
    path = tmp_path / "holes.tar"
    subprocess.run([tar, *options, "--sparse", "-cf", str(path), "-C", str(work), "holes.txt"], check=True)
    out, err = refusal(f"_vesko.open({str(path)!r})", room=512 * MiB)
    assert out == (f"opening archive {path}: archive: holes.txt: decompresses past 1000 times the compressed bytes read; "
                   "refused as a decompression bomb"), err


def test_a_refusal_quotes_an_excerpt_of_a_long_member_name(tmp_path):
    import tarfile
    import _vesko
    name = "n" * 5000 + ".txt"
    path = tmp_path / "long.tar"
    with open(path, "wb") as f:
        info = tarfile.TarInfo(name)
        info.size = (1 << 30) + 1
        f.write(info.tobuf(format=tarfile.PAX_FORMAT))
        f.truncate(f.tell() + info.size + 1024)
    with pytest.raises(ValueError) as info:
        _vesko.open(str(path))
    assert str(info.value) == (f"opening archive {path}: archive: {name[:300]}… ({len(name)} characters): the members read "
                               "so far exceed 1073741824 bytes decompressed; this reading holds a tar or 7z archive "
                               "in memory")
