"""The C libraries the module loads on first use: a load that fails while the
process is short of descriptors is an error naming the library and the
reason, and the next use once the shortage is over loads it and answers."""

import json
import os
import subprocess
import sys

import pytest

# Each first use happens while every descriptor is taken, then again once
# they are given back. A failed first load was kept for the process before:
# the pattern and the Markdown answered [] both times, YAML raised an empty
# MemoryError both times.
PROBE = r"""
import json, os, resource, sqlite3, sys, _vesko
import py7zr
sys.path.insert(0, sys.argv[2])
import pdf_fixtures
db = os.path.join(sys.argv[1], "t.db")
con = sqlite3.connect(db)
con.execute("create table t (a)")
con.execute("insert into t values (1)")
con.commit()
con.close()
seven = os.path.join(sys.argv[1], "t.7z")
with py7zr.SevenZipFile(seven, "w") as z:
    z.writestr(b'{"a": 5}', "a.json")
pdf = os.path.join(sys.argv[1], "t.pdf")
with open(pdf, "wb") as f:
    f.write(pdf_fixtures.text_pdf([b"BT /F1 12 Tf 72 720 Td (Hello) Tj ET"]))
CALLS = {
    "pcre2": lambda: _vesko.loads('{"m": [{"name": "Ana"}, {"name": "Bo"}, {"name": "Ari"}]}', "json").values(
        "/m/*[::name == (/^A/)]::name"),
    "markdown": lambda: _vesko.loads("# Title\n\nsome text\n", "markdown").values("//h1::"),
    "yaml": lambda: _vesko.loads("a: [1, 2]\n", "yaml").values("/a/*"),
    "sqlite": lambda: _vesko.open(db).values("/t/* @| count"),
    "7z": lambda: _vesko.open(seven).values("//a"),
    "pdf-text": lambda: _vesko.open("text:" + pdf).values("//*::"),
    "pdf-objects": lambda: _vesko.open(pdf).values("//* @| count"),
}
def attempt(fn):
    try:
        return ["answer", fn()]
    except Exception as e:
        return [type(e).__name__, str(e)]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (64, hard))
held = []
try:
    while True:
        held.append(os.open("/dev/null", os.O_RDONLY))
except OSError:
    pass
during = {name: attempt(fn) for name, fn in CALLS.items()}
for fd in held:
    os.close(fd)
after = {name: attempt(fn) for name, fn in CALLS.items()}
print(json.dumps({"during": during, "after": after}))
"""

# name: what names the failed load, the answer once loaded
CASES = {
    "pcre2": ("libpcre2-8", ["Ana", "Ari"]),
    "markdown": ("libcmark-gfm", ["Title"]),
    "yaml": ("libyaml", ["/a/0", "/a/1"]),
    "sqlite": ("libsqlite3", [1]),
    "7z": ("libarchive", ["/a.json!/a"]),
    "pdf-text": ("the PDF reader", ["Hello", "Hello"]),
    "pdf-objects": ("the PDF reader", [20]),
}
# These may find their own file refused first, for the same reason.
OWN_FILE_FIRST = {"sqlite", "7z", "pdf-text", "pdf-objects"}


@pytest.fixture(scope="module")
def probed(tmp_path_factory):
    done = subprocess.run([sys.executable, "-c", PROBE, str(tmp_path_factory.mktemp("libs")),
                           os.path.dirname(__file__)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("name", CASES)
def test_a_library_that_failed_to_load_names_itself_then_loads(probed, name):
    library, answer = CASES[name]
    kind, said = probed["during"][name]
    # Never an answer while the library cannot be there; the error names it
    # and why; a reader that opens its file itself may find that refused
    # first, as the OSError the interpreter's own open raises.
    assert kind != "answer", said
    assert "Too many open files" in said, said
    if name in OWN_FILE_FIRST:
        assert kind == "OSError", (kind, said)
    else:
        assert f"{library}" in said and "could not be loaded" in said, said
    assert probed["after"][name] == ["answer", answer]
