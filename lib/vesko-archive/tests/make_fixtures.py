#!/usr/bin/env python3
"""Writes the committed fixtures of the archive tests into tests/data/archives/:

- pages.chm, with Free Pascal's CHM compiler `chmcmd` (Debian fp-utils): two
  pages, one of them windows-1251 bytes, under the LCID 0x0419;
- small.7z with py7zr: "first.txt" (600 bytes) and "dir/second.txt" (500
  bytes), so that a limit of 1000 refuses the second;
- locked.7z with py7zr: the same members under a password with the header
  encrypted.

The RAR fixtures have their own generator (make_rar.py). Run once; the output
is committed.

    python3 lib/vesko-archive/tests/make_fixtures.py
"""
import os
import shutil
import subprocess
import tempfile

import py7zr

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
OUT = os.path.join(ROOT, "tests", "data", "archives")

HHP = """[OPTIONS]
Compatibility=1.1 or later
Compiled file=pages.chm
Default topic=index.html
Language=0x419 Russian
Title=Pages

[FILES]
index.html
sub/two.html
"""


def chm():
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "sub"))
        with open(os.path.join(work, "index.html"), "wb") as f:
            f.write("<html><head><title>Index</title></head><body>Привет</body></html>".encode("cp1251"))
        with open(os.path.join(work, "sub", "two.html"), "wb") as f:
            f.write(b"<html><body>Page two</body></html>")
        with open(os.path.join(work, "pages.hhp"), "w") as f:
            f.write(HHP)
        subprocess.run(["chmcmd", "pages.hhp"], cwd=work, check=True, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(work, "pages.chm"), os.path.join(OUT, "pages.chm"))


def seven_zip():
    members = {"first.txt": b"a" * 600, "dir/second.txt": b"b" * 500}
    with py7zr.SevenZipFile(os.path.join(OUT, "small.7z"), "w") as z:
        for name, data in members.items():
            z.writestr(data, name)
    with py7zr.SevenZipFile(os.path.join(OUT, "locked.7z"), "w", password="secret") as z:
        z.set_encrypted_header(True)
        for name, data in members.items():
            z.writestr(data, name)


def main():
    os.makedirs(OUT, exist_ok=True)
    chm()
    seven_zip()


if __name__ == "__main__":
    main()
