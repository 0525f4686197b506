#!/usr/bin/env python3
"""Archives opened as documents, side by side with Python's readers:

1. listing a generated ZIP of 100,000 members: `_vesko.open` (the central
   directory read, every local header checked, names decoded, the member
   tree built) against `zipfile.ZipFile(p).infolist()`;
2. every member text of a generated tar.gz of about 200 MB: `_vesko.open`
   (every member decoded at open) and the texts taken into Python, against
   `tarfile` and `libarchive-c` reading and decoding every member;
3. every member text of a ZIP of the same members (deflated), read on
   demand: `_vesko.open` and the texts taken into Python, against `zipfile`
   reading and decoding every member;
4. the peak memory of opening a tar.xz of the same members, against the bytes
   of their texts.

Each contender runs in its own process, best of three for the times; the
memory figure is the growth of the process's peak RSS (VmHWM) over its RSS before the open, the
module already loaded.

    PYTHONPATH=build/dev/python python3 bench/archives_bench.py [--dir /tmp] [--mb 200] [--keep]
"""
import argparse
import io
import lzma
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

RUN = r"""
import sys, time
import _vesko, zipfile, tarfile, libarchive
which, path = sys.argv[1], sys.argv[2]
def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    return 0
def vesko_list():
    import _vesko
    doc = _vesko.open(path)
    return doc.values(".::::n-entries")[0]
def zipfile_list():
    import zipfile
    return len(zipfile.ZipFile(path).infolist())
def vesko_texts():
    import _vesko
    doc = _vesko.open(path)
    return sum(len(t) for t in doc.values("//*<file>::"))
def tarfile_texts():
    import tarfile
    n = 0
    with tarfile.open(path) as t:
        for m in t:
            if m.isfile():
                n += len(t.extractfile(m).read().decode("utf-8"))
    return n
def libarchive_texts():
    import libarchive
    n = 0
    with libarchive.file_reader(path) as a:
        for e in a:
            if e.isfile:
                n += len(b"".join(e.get_blocks()).decode("utf-8"))
    return n
def vesko_zip_texts():
    import _vesko
    return sum(len(t) for t in _vesko.open(path).values("//*<file>::"))
def zipfile_texts():
    import zipfile
    with zipfile.ZipFile(path) as z:
        return sum(len(z.read(i).decode("utf-8")) for i in z.infolist() if not i.is_dir())
def vesko_open():
    import _vesko
    return _vesko.open(path).values(".::::n-entries")[0]
f = globals()[which]
best = float("inf")
for _ in range(int(sys.argv[3])):
    before = status("VmRSS:")
    t = time.perf_counter()
    out = f()
    best = min(best, time.perf_counter() - t)
    grown = status("VmHWM:") - before
print(out, best, grown // 1024)
"""


def run(which, path, repeats=3):
    done = subprocess.run([sys.executable, "-c", RUN, which, path, str(repeats)], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{which} failed: {done.stderr.strip()}")
    out = done.stdout.split()
    return int(out[0]), float(out[1]), int(out[2]) * 1024


WORDS = [w for w in ("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho "
                     "sigma tau upsilon phi chi psi omega \u0434\u043e\u043c \u043b\u0435\u0441 \u0433\u043e\u0440\u0430 "
                     "river stone tree cloud rain wind fire earth water light dark north south east west").split()]


def make_zip(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(members):
            z.writestr(f"d{i // 1000:03d}/m{i:06d}.txt", f"member {i}\n")


def make_tar(path, megabytes):
    """Members of about 10 KB of words, about `megabytes` MB of text in all;
    gives the bytes of their texts."""
    rng = random.Random(7)
    total = 0
    target = megabytes * 1_000_000
    # Sixteen distinct blocks of 1 MB, members cut from them at random.
    blocks = [" ".join(rng.choices(WORDS, k=180_000)).encode()[:1_000_000] for _ in range(16)]
    with tarfile.open(path, "w") as t:
        i = 0
        while total < target:
            block = blocks[i % 16]
            start = rng.randrange(0, len(block) - 20_000)
            end = start + rng.randrange(5_000, 15_000)
            # Cut at character boundaries: every member is valid UTF-8.
            while (block[start] & 0xC0) == 0x80:
                start += 1
            while (block[end] & 0xC0) == 0x80:
                end -= 1
            data = block[start:end]
            info = tarfile.TarInfo(f"d{i // 500:03d}/m{i:06d}.txt")
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
            total += len(data)
            i += 1
    return total, i


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default=tempfile.gettempdir())
    ap.add_argument("--mb", type=int, default=200)
    ap.add_argument("--members", type=int, default=100_000)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="vesko-archives-", dir=args.dir)
    try:
        zpath = os.path.join(work, "many.zip")
        make_zip(zpath, args.members)
        n, vt, _ = run("vesko_list", zpath)
        m, zt, _ = run("zipfile_list", zpath)
        print(f"list a ZIP of {m:,} members: vesko {vt * 1000:.0f} ms ({n:,} nodes), "
              f"zipfile.infolist {zt * 1000:.0f} ms, ratio {vt / zt:.2f}")

        tar = os.path.join(work, "texts.tar")
        text_bytes, count = make_tar(tar, args.mb)
        tgz = tar + ".gz"
        with open(tar, "rb") as src, open(tgz, "wb") as dst:
            subprocess.run(["gzip", "-6", "-c"], stdin=src, stdout=dst, check=True)
        txz = tar + ".xz"
        with open(tar, "rb") as src, open(txz, "wb") as dst:
            dst.write(lzma.compress(src.read(), format=lzma.FORMAT_XZ, preset=1))
        print(f"tar: {count:,} members, {text_bytes / 1e6:.0f} MB of text; tar.gz {os.path.getsize(tgz) / 1e6:.0f} MB, "
              f"tar.xz {os.path.getsize(txz) / 1e6:.0f} MB")
        _, vt, _ = run("vesko_texts", tgz)
        _, tt, _ = run("tarfile_texts", tgz)
        _, lt, _ = run("libarchive_texts", tgz)
        print(f"every member text of the tar.gz: vesko {vt:.2f} s, tarfile {tt:.2f} s (ratio {vt / tt:.2f}), "
              f"libarchive-c {lt:.2f} s (ratio {vt / lt:.2f})")
        zipped = tar + ".zip"
        with tarfile.open(tar) as t, zipfile.ZipFile(zipped, "w", zipfile.ZIP_DEFLATED) as z:
            for m in t.getmembers():
                z.writestr(m.name, t.extractfile(m).read())
        n, vt, _ = run("vesko_zip_texts", zipped)
        m, zt, _ = run("zipfile_texts", zipped)
        assert n == m, (n, m)
        print(f"every member text of the same members zipped: vesko {vt:.2f} s, zipfile {zt:.2f} s "
              f"(ratio {vt / zt:.2f})")
        _, xt, grown = run("vesko_open", txz, repeats=1)
        print(f"open the tar.xz: {xt:.2f} s, peak RSS grew {grown / 1e6:.0f} MB for {text_bytes / 1e6:.0f} MB "
              f"of member texts (ratio {grown / text_bytes:.2f})")
    finally:
        if args.keep:
            print("kept", work)
        else:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
