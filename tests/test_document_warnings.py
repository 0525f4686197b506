"""What of an opened source does not read reaches a Python caller: each of
the document's warnings is issued once, as `_vesko.DocumentWarning`, with
the first answer returned after it was met, so that an error filter turns a
partial answer into an exception; `Document.warnings` keeps them all. A
folder that cannot be listed is a PermissionError at the top and a warning
below it; a grafted leaf that does not read is a warning naming it. Every
fixture is made here; unreadable folders are read as nobody in a child."""

import csv
import io
import json
import os
import shutil
import tarfile
import tempfile
import tomllib
import warnings
import xml.etree.ElementTree as ET
import zipfile
import zlib
from pathlib import Path

import pytest
import yaml

import _vesko
from archive_writer import zip_of_members
from child_process import run_as_nobody

COUNT = "//*[::price != null] @| count"


def stored(name, data):
    return (name, data, 0, len(data), zlib.crc32(data))


def unread(archive, member, why):
    return f"archive: {archive}: {member} not read, its value is null: {why}"


def priced_folder(tmp_path):
    """A folder holding a zip of three priced members, one with a CRC that
    fails, and a priced file beside it."""
    folder = tmp_path / "folder"
    folder.mkdir()
    bad = b'{"price": 9}'
    archive = zip_of_members(folder / "x.zip", [stored("a.json", b'{"price": 2}'),
                                                ("b.json", bad, 0, len(bad), zlib.crc32(bad) ^ 1),
                                                stored("c.json", b'{"price": 3}')])
    (folder / "other.json").write_text('{"price": 5}')
    return folder, archive


# (road, how it opens the folder, the count of prices that read)
ROADS = [
    ("zip", lambda f: _vesko.open(str(f / "x.zip")), 2),
    ("grafted folder", lambda f: _vesko.open(str(f), graft=True), 3),
    ("prose folder", lambda f: _vesko.open("text:" + str(f)), 3),
    ("prose zip", lambda f: _vesko.open("text:" + str(f / "x.zip")), 2),
    ("mount", lambda f: _vesko.mount([str(f / "x.zip"), str(f / "other.json")]), 3),
    ("mount of a grafted folder", lambda f: _vesko.mount([str(f)], graft=True), 3),
]


@pytest.mark.parametrize("open_doc,count", [r[1:] for r in ROADS], ids=[r[0] for r in ROADS])
def test_each_warning_is_issued_once_with_the_answer_on_every_road(tmp_path, open_doc, count):
    folder, archive = priced_folder(tmp_path)
    doc = open_doc(folder)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        assert doc.value(COUNT) == count
        assert doc.value(COUNT) == count
    assert doc.warnings == [unread(archive, "b.json", "CRC error")]
    assert [(w.category, str(w.message)) for w in seen] == [(_vesko.DocumentWarning, doc.warnings[0])]
    # Shown at the caller's line, as any warning of a call is.
    assert seen[0].filename == __file__


@pytest.mark.parametrize("open_doc,count", [r[1:] for r in ROADS], ids=[r[0] for r in ROADS])
def test_an_error_filter_turns_the_partial_answer_into_an_exception(tmp_path, open_doc, count):
    folder, archive = priced_folder(tmp_path)
    doc = open_doc(folder)
    with warnings.catch_warnings():
        # The category is a UserWarning: a filter on those catches it too.
        warnings.simplefilter("error", UserWarning)
        # Each answer that lacks the member is refused for it, not only the first.
        for _ in range(3):
            with pytest.raises(_vesko.DocumentWarning) as info:
                doc.value(COUNT)
            assert str(info.value) == unread(archive, "b.json", "CRC error")
    # Let through, it is shown once and the answer returned.
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        assert doc.value(COUNT) == count
        assert doc.value(COUNT) == count
    assert [str(w.message) for w in seen] == [unread(archive, "b.json", "CRC error")]


# (method, query, its answer over the zip)
METHODS = [
    ("values", "/*/price::", [2, 3]),
    ("value", "/b.json::", None),
    ("nodes", "/*[::price != null]", ["/a.json", "/c.json"]),
    ("records", "/* | %(::price)", [{"price": 2}, {"price": None}, {"price": 3}]),
    ("table", "/* @| table(price)", None),
]


@pytest.mark.parametrize("method,query,expected", METHODS, ids=[m[0] for m in METHODS])
def test_every_answering_method_issues_them(tmp_path, method, query, expected):
    folder, archive = priced_folder(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        doc = _vesko.open(str(folder / "x.zip"))
        for _ in range(2):
            with pytest.raises(_vesko.DocumentWarning):
                getattr(doc, method)(query)
        warnings.simplefilter("ignore")
        answer = getattr(doc, method)(query)
    if method == "table":
        rows, _, _ = answer
        assert rows == [{"price": 2}, {"price": None}, {"price": 3}]
    else:
        assert answer == expected


def test_a_warning_met_at_opening_waits_for_an_answer_and_outlives_a_failed_query(tmp_path):
    # A tar cut inside its second member: the warning is met as it opens.
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w") as t:
        for name, data in [("a.txt", b"First.\n"), ("b.txt", b"x" * 20000)]:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    path = tmp_path / "cut.tar"
    path.write_bytes(buf.getvalue()[:5000])
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        doc = _vesko.open(str(path))
        doc.plan("/*")
        with pytest.raises(ValueError):
            doc.values("/* | frobnicate")
        assert seen == []
        assert doc.values("/*::") == ["First.\n", None]
    assert [str(w.message) for w in seen] == doc.warnings == [
        unread(str(path), "b.txt", "unexpected end of file; nothing after it reads")]


# Grafted leaves whose name chose a reader that refuses them: (name, bytes,
# what the warning says of it, the peer that refuses them too).
def cut_zip():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("inner.json", '{"k": 1}' * 50)
    return buf.getvalue()[:200]


BAD_LEAVES = [
    ("cut.json", b'{"a": [1, 2', "does not read as JSON", lambda b: json.loads(b)),
    ("long.json", b"[" + b"1," * 4000, "does not read as JSON", lambda b: json.loads(b)),
    ("cut.jsonl", b'{"a": 1}\n{"b":\n', "does not read as JSON Lines",
     lambda b: [json.loads(x) for x in b.splitlines()]),
    ("bad.yaml", b"a: [1\n", "does not read as YAML", lambda b: yaml.safe_load(b)),
    ("bad.toml", b"x = \n", "does not read as TOML", lambda b: tomllib.loads(b.decode())),
    ("bad.xml", b"<a><b></a>", "does not read as XML", lambda b: ET.fromstring(b)),
    ("bad.csv", b'a,b\n"1,2\n', "does not read as CSV",
     lambda b: list(csv.reader(io.StringIO(b.decode()), strict=True))),
    # The folder's own reading: an archive that does not open, a file that
    # is not UTF-8 (an archive decodes its members itself).
    ("cut.zip", cut_zip(), "does not read as an archive", lambda b: zipfile.ZipFile(io.BytesIO(b))),
    ("latin.csv", "a,b\ncaf\u00e9,2\n".encode("latin-1"), "does not decode", lambda b: b.decode("utf-8")),
]
FOLDER_ONLY = {"cut.zip", "latin.csv"}


def leaf_roads(tmp_path, name, data):
    """(how the leaf is named, the opened document) for each road that
    grafts it: a folder, a folder read as prose, and but for the folder's
    own readings a zip and a zip in a folder."""
    folder = tmp_path / "f"
    folder.mkdir()
    (folder / name).write_bytes(data)
    (folder / "good.json").write_text('{"k": 1}')
    # None is a failure: a name without an extension is only guessed at from
    # its first bytes (text or not), and a text has no reader to fail.
    (folder / "noext").write_text('{"a":')
    (folder / "program").write_bytes(b"\x7fELF\xff\xfe")
    (folder / "n.txt").write_text("Plain.\n")
    roads = [(str(folder / name), _vesko.open(str(folder), graft=True)),
             (str(folder / name), _vesko.open("text:" + str(folder)))]
    if name not in FOLDER_ONLY:
        members = [stored(name, data), stored("good.json", b'{"k": 1}')]
        outer = zip_of_members(tmp_path / "leaves.zip", members)
        roads.append((f"{outer}: {name}", _vesko.open(outer)))
        nested = tmp_path / "g"
        nested.mkdir()
        inner = zip_of_members(nested / "in.zip", members)
        roads.append((f"{inner}: {name}", _vesko.open(str(nested), graft=True)))
    return roads


@pytest.mark.parametrize("name,data,what,peer", BAD_LEAVES, ids=[b[0] for b in BAD_LEAVES])
def test_a_grafted_leaf_that_does_not_read_is_a_warning_naming_it(tmp_path, name, data, what, peer):
    with pytest.raises(Exception):
        peer(data)
    for shown, doc in leaf_roads(tmp_path, name, data):
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            assert doc.values("//k::") == [1], shown
        [warning] = doc.warnings
        head = f"graft: {shown} {what}, it stands ungrafted: "
        assert warning.startswith(head) and len(warning) > len(head), warning
        assert [str(w.message) for w in seen] == [warning]


# A child run as nobody (root lists every folder): opens each source, walks
# every node and reads the locked file's value.
AS_NOBODY = r"""
import json, os, sys, warnings
import _vesko
out = []
for source, how in json.loads(sys.argv[1]):
    try:
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            opener = _vesko.mount if how.startswith("mount") else _vesko.open
            doc = opener(source, graft=how.endswith("graft"))
            nodes = doc.nodes("//*")
            doc.values("//secret.json::")
            sentences = doc.values("//sentence::text")
        out.append({"nodes": nodes, "warnings": doc.warnings, "issued": [str(w.message) for w in seen],
                    "kinds": sorted({w.category.__name__ for w in seen}), "format": doc.format,
                    "sentences": sentences})
    except Exception as err:
        out.append({"error": type(err).__name__, "errno": getattr(err, "errno", None), "message": str(err)})
print(json.dumps(out))
"""


def as_nobody(sources):
    done = run_as_nobody(AS_NOBODY, json.dumps(sources))
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture
def shared_dir():
    # Not below pytest's own folder, which nobody but its owner may enter.
    directory = Path(tempfile.mkdtemp())
    directory.chmod(0o755)
    yield directory
    for below in directory.rglob("*"):
        if below.is_dir():
            below.chmod(0o755)
    shutil.rmtree(directory)


def test_an_unreadable_top_folder_is_a_permission_error_on_every_road(shared_dir):
    locked = shared_dir / "locked"
    locked.mkdir()
    (locked / "a.json").write_text('{"k": 1}')
    ok = shared_dir / "ok.json"
    ok.write_text("{}")
    locked.chmod(0)
    top = str(locked)
    sources = [[top, "open"], [top, "graft"], ["text:" + top, "open"], ["corpus:" + top, "open"],
               ["lit:" + top, "open"], ["koine:" + top, "open"], ["code:" + top, "open"],
               [[top], "mount"], [[str(ok), top], "mount"], [[str(ok), top], "mount graft"]]
    for (source, how), got in zip(sources, as_nobody(sources)):
        assert got == {"error": "PermissionError", "errno": 13, "message": f"[Errno 13] Permission denied: '{top}'"}, \
            (source, how)


def test_a_folder_below_the_top_that_cannot_be_listed_is_a_warning(shared_dir):
    top = shared_dir / "top"
    (top / "sub").mkdir(parents=True)
    (top / "sub" / "hidden.json").write_text('{"k": 2}')
    (top / "open").mkdir()
    (top / "open" / "b.json").write_text('{"k": 1}')
    (top / "secret.json").write_text('{"k": 3}')
    (top / "sub").chmod(0)
    (top / "secret.json").chmod(0)
    t, sub, secret = str(top), str(top / "sub"), str(top / "secret.json")
    folder = f"directory: {sub} not read, it stands without its entries: Permission denied"
    leaf = f"graft: {secret} not read, it stands ungrafted: Permission denied"
    value = f"file: {secret} not read, its value is null: Permission denied"
    # (source, how, the warnings its walk and its read give)
    cases = [
        (t, "open", [folder, value]),
        (t, "graft", [folder, leaf, value]),
        ("text:" + t, "open", [folder, leaf, value]),
        ("code:" + t, "open", [folder, leaf, value]),
        ([t], "mount", [folder, value]),
    ]
    results = as_nobody([[source, how] for source, how, _ in cases])
    for (source, how, expected), got in zip(cases, results):
        assert "error" not in got, (source, got)
        assert got["warnings"] == got["issued"] == expected, (source, how)
        assert got["kinds"] == ["DocumentWarning"]
        listed = [n for n in got["nodes"] if n.endswith("/sub")]
        assert len(listed) == 1 and not [n for n in got["nodes"] if "hidden.json" in n], (source, got["nodes"])
        assert [n for n in got["nodes"] if n.endswith("/open/b.json")], (source, got["nodes"])


def test_a_top_folder_that_lists_but_cannot_be_searched_names_each_leaf(shared_dir):
    top = shared_dir / "top"
    (top / "sub").mkdir(parents=True)
    (top / "secret.json").write_text('{"k": 3}')
    top.chmod(0o444)
    t, sub, secret = str(top), str(top / "sub"), str(top / "secret.json")
    why = "Permission denied"
    folder = f"directory: {sub} not read, it stands without its entries: {why}"
    leaf = f"graft: {secret} not read, it stands ungrafted: {why}"
    value = f"file: {secret} not read, its value is null: {why}"
    cases = [(t, "open", [folder, value]), (t, "graft", [folder, leaf, value]), ("text:" + t, "open", [folder, leaf, value])]
    for (source, how, expected), got in zip(cases, as_nobody([[source, how] for source, how, _ in cases])):
        assert got["warnings"] == got["issued"] == expected, (source, how, got)


# A leaf that fails for another reason than its mode: (name, how it is made
# in the folder, the reason its warning gives).
def _gone(folder, name):
    (folder / name).write_text('{"k": 9}')


BROKEN_LEAVES = [
    ("dangling.json", lambda f, n: os.symlink(f / "missing.json", f / n), "No such file or directory"),
    ("loop.json", lambda f, n: os.symlink(f / n, f / n), "Too many levels of symbolic links"),
    ("fifo.json", lambda f, n: os.mkfifo(f / n), "not a regular file"),
    ("gone.json", _gone, "No such file or directory"),  # removed once the folder is listed
    ("out.json", lambda f, n: os.symlink(f.parent / "outside.json", f / n), "its link leads out of the folder"),
]


@pytest.mark.parametrize("road", ["plain", "graft", "text"])
def test_a_folder_leaf_that_does_not_read_is_a_warning_naming_it_and_why(tmp_path, road):
    folder = tmp_path / "top"
    folder.mkdir()
    (tmp_path / "outside.json").write_text('{"k": 8}')
    (folder / "ok.json").write_text('{"k": 1}')
    for name, make, _ in BROKEN_LEAVES:
        make(folder, name)
    doc = _vesko.open(("text:" if road == "text" else "") + str(folder), graft=road == "graft")
    (folder / "gone.json").unlink()
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        if road == "plain":
            assert doc.values("/*::") == [None, None, None, None, '{"k": 1}', None]
        else:
            assert doc.values("//k::") == [1]
    head = "file: {} not read, its value is null: " if road == "plain" else "graft: {} not read, it stands ungrafted: "
    expected = sorted(head.format(folder / name) + why for name, _, why in BROKEN_LEAVES)
    assert sorted(doc.warnings) == sorted(str(w.message) for w in seen) == expected


def conllu(text):
    words = text.rstrip(".").split()
    rows = [f"{i}\t{w}\t{w}\tX\t_\t_\t{0 if i == 1 else 1}\t{'root' if i == 1 else 'dep'}\t_\t_"
            for i, w in enumerate(words, 1)]
    return f"# text = {text}\n" + "\n".join(rows) + "\n\n"


def test_a_treebank_reads_without_a_folder_or_file_below_it_that_cannot_be_read(shared_dir):
    top = shared_dir / "tb"
    for rel, text in [("a/one.conllu", "First one."), ("locked.conllu", "Locked away."),
                      ("sub/two.conllu", "Hidden two."), ("three.conllu", "Third one.")]:
        (top / rel).parent.mkdir(parents=True, exist_ok=True)
        (top / rel).write_text(conllu(text))
    (top / "locked.conllu").chmod(0)
    (top / "sub").chmod(0)
    expected = [f"file: {top / 'locked.conllu'} not read, the treebank stands without it: Permission denied",
                f"directory: {top / 'sub'} not read, the treebank stands without its files: Permission denied"]
    # Both roads read it as the treebank it is, never as a folder of prose.
    for got in as_nobody([["corpus:" + str(top), "open"], ["text:" + str(top), "open"]]):
        assert "error" not in got, got
        assert got["format"] == "text"
        assert got["sentences"] == ["First one.", "Third one."]
        assert got["warnings"] == got["issued"] == expected


def test_a_treebank_file_that_does_not_read_for_another_reason_is_a_warning(tmp_path):
    top = tmp_path / "tb"
    top.mkdir()
    (top / "a.conllu").write_text(conllu("First one."))
    made = [("dangling.conllu", lambda p: os.symlink(top / "missing.conllu", p), "No such file or directory"),
            ("loop.conllu", lambda p: os.symlink(p, p), "Too many levels of symbolic links"),
            ("fifo.conllu", os.mkfifo, "not a regular file")]
    for name, make, _ in made:
        make(top / name)
    expected = sorted(f"file: {top / name} not read, the treebank stands without it: {why}" for name, _, why in made)
    for source in ["text:" + str(top), "corpus:" + str(top)]:
        doc = _vesko.open(source)
        assert doc.values("//sentence::text") == ["First one."]
        assert sorted(doc.warnings) == expected, source


def test_a_bucket_object_that_does_not_read_as_its_name_says_is_a_warning(moto, aws_env):
    s3 = moto.client("s3")
    s3.create_bucket(Bucket="vwarn")
    s3.put_object(Bucket="vwarn", Key="d/cut.json", Body=b'{"a": [1')
    s3.put_object(Bucket="vwarn", Key="d/ok.json", Body=b'{"k": 1}')
    doc = _vesko.open(f"s3://vwarn?endpoint={moto.url}")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        assert doc.values("//k::") == [1]
    assert [str(w.message) for w in seen] == doc.warnings == [
        "graft: objstore: d/cut.json does not read as JSON, it stands ungrafted: EOF while parsing a list at line 1 "
        "column 8"]
