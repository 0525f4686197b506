"""Named files that are not regular files: a FIFO nobody writes to, a device
(or a link named like a document that points at one), a socket. Every road
that reads a named file refuses them before reading; each case runs in a
child, so a read that waits or never ends fails by its timeout instead of
hanging the run."""

import os
import socket
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent(
    """
    import resource, sys, _vesko
    # A device read whole would exhaust this long before the input bound.
    resource.setrlimit(resource.RLIMIT_AS, (768 << 20, resource.RLIM_INFINITY))
    road, path = sys.argv[1], sys.argv[2]
    try:
        if road == "load":
            _vesko.load(path)
        elif road == "load-with-word":
            _vesko.load(path, "json")
        elif road == "run_file":
            _vesko.run_file("/", path)
        elif road == "mount":
            _vesko.mount([path])
        else:
            _vesko.open(road.replace("PATH", path))
        print("opened")
    except (ValueError, OSError) as e:
        print(type(e).__name__, e)
    """
)

# (road, file name): a road is load, run_file, mount, or the source text
# given to open with PATH standing for the file.
ROADS = [
    ("PATH", "x.bin"),
    ("PATH", "notes.txt"),
    ("PATH", "data.json"),
    ("PATH", "book.pld"),
    ("PATH", "table.csv"),
    ("PATH", "pack.zip"),
    ("PATH", "pack.tar"),
    ("PATH", "book.xlsx"),
    ("PATH", "book.xls"),
    ("PATH", "paper.pdf"),
    ("PATH", "data.cbor"),
    ("PATH", "store.sqlite"),
    ("PATH", "script.py"),
    ("PATH?encoding=koi8-r", "notes.json"),
    ("text:PATH", "fifo.txt"),
    ("text:PATH", "report.docx"),
    ("text:PATH", "paper.pdf"),
    ("text:PATH", "page.html"),
    ("corpus:PATH", "fifo.txt"),
    ("koine:PATH", "dict.dsl"),
    ("koine:PATH", "refs.bib"),
    ("koine:PATH", "report.docx"),
    ("lit:PATH", "play.tei"),
    ("lines:PATH", "log.txt"),
    ("json2:PATH", "data.json"),
    ("code:PATH", "script.py"),
    ("mail:PATH", "inbox.mbox"),
    ("load", "data.json"),
    ("load-with-word", "data"),
    ("run_file", "data.json"),
    ("mount", "data.json"),
]


def make(kind, path):
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "device":
        os.symlink("/dev/zero", path)
    else:
        s = socket.socket(socket.AF_UNIX)
        s.bind(str(path))
        s.close()


def opened_in_a_child(road, path, what):
    """What the child printed for the road over `path`: "opened" or the error."""
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, road, str(path)], capture_output=True, text=True,
                              timeout=30, env=dict(os.environ))
    except subprocess.TimeoutExpired:
        pytest.fail(f"{road} of {what} did not end")
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout.strip()


@pytest.mark.parametrize("kind", ["fifo", "device", "socket"])
@pytest.mark.parametrize("road,name", ROADS)
def test_a_file_of_another_kind_is_refused_before_reading(tmp_path, kind, road, name):
    path = tmp_path / name
    make(kind, path)
    out = opened_in_a_child(road, path, f"a {kind} named {name}")
    assert "not a regular file" in out, out
    assert str(path) in out, out


@pytest.mark.parametrize("kind", ["fifo", "device", "socket"])
@pytest.mark.parametrize("road", ["PATH", "koine:PATH"])
@pytest.mark.parametrize("dialect", ["mydia.lektos", "mydia.dia"])
def test_a_dialect_file_of_another_kind_is_refused_by_name(tmp_path, kind, road, dialect):
    # The document is a regular file; the dialect it declares is not, and is
    # neither read nor passed over for the next file or the library.
    book = tmp_path / "book.pld"
    book.write_text("@@@!mydia\n\nHello.\n")
    make(kind, tmp_path / dialect)
    out = opened_in_a_child(road, book, f"a document whose dialect is a {kind}")
    assert f"{tmp_path / dialect}: not a regular file" in out, out
