"""Archives an attacker or a careless tool made: large and sparse members,
bombs, deep paths, cut streams. Each runs in a child process under an
address-space limit and a timeout, so a reader that grows without bound
fails its test rather than the machine."""

import os
import subprocess
import sys
import textwrap

import pytest

GiB = 1 << 30


def run_limited(code, room=3 * GiB, timeout=240):
    """Runs `code` in a child whose address space may grow by `room` past
    what it holds once `_vesko` is imported; returns (stdout, stderr)."""
    prelude = f"""
        import resource, _vesko
        def _address_space():
            with open("/proc/self/status") as f:
                for line in f:
                    if line.startswith("VmSize:"):
                        return int(line.split()[1]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (_address_space() + {room}, resource.RLIM_INFINITY))
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(prelude) + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout, env=dict(os.environ))
    return done.stdout.strip(), done.stderr[-3000:]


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
    out, err = run_limited(f"""
        try:
            _vesko.open({str(path)!r})
            print("opened")
        except ValueError as e:
            print(e)
    """)
    assert out == ("opening archive: archive: m1.txt: the members read so far exceed 1073741824 bytes "
                   "decompressed; this reading holds a tar or 7z archive in memory"), err
