"""Reading input by format word and by file extension."""
import errno
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

import _vesko


@pytest.mark.parametrize(
    "name",
    ["notes", "archive.tar.gz", ".json", "data.", "dir.json/notes", "x.md5"],
)
def test_no_format_for_extension_is_reported_before_reading(tmp_path, name):
    path = tmp_path / name  # never created: inference fails first
    with pytest.raises(ValueError, match="^cannot infer format from extension: "):
        _vesko.run_file("x", str(path))
    with pytest.raises(ValueError) as info:
        _vesko.load(path)
    assert str(info.value) == f"cannot infer format from extension: {path}"


@pytest.mark.parametrize(
    "name", ["a.JSON", "b.ndjson", "c.yml", "d.Markdown", "e.htm", "f.txt", "g.tsv", "h.toml", "i.xml"]
)
def test_known_extensions_are_read(tmp_path, name):
    # The word is inferred, so the missing file is what fails.
    with pytest.raises(FileNotFoundError):
        _vesko.run_file("x", str(tmp_path / name))


@pytest.mark.parametrize("word", ["JSON", "md", "yml", "htm", "txt", "nonsense", "json "])
def test_unknown_format_words(word):
    with pytest.raises(ValueError) as info:
        _vesko.loads("{}", word)
    assert str(info.value) == f"unknown format: {word}"


def test_file_errors_come_before_the_word_check(tmp_path):
    with pytest.raises(FileNotFoundError):
        _vesko.load(str(tmp_path / "missing.json"), "nonsense")
    existing = tmp_path / "there.json"
    existing.write_text("{}")
    with pytest.raises(ValueError, match="^unknown format: nonsense$"):
        _vesko.load(str(existing), "nonsense")
    with pytest.raises(IsADirectoryError):
        _vesko.load(str(tmp_path), "json")


def test_invalid_utf8_file(tmp_path):
    bad = tmp_path / "bad.json"
    bad.write_bytes(b'{"a": "\xff"}')
    with pytest.raises(OSError) as info:
        _vesko.load(bad)
    assert type(info.value) is OSError
    assert str(info.value) == "stream did not contain valid UTF-8"


def the_interpreters_own_error(path):
    try:
        open(path, encoding="utf-8").close()
    except OSError as err:
        return err
    raise AssertionError(f"{path} opened")


@pytest.mark.parametrize(
    "call",
    [
        lambda path: _vesko.load(path),
        lambda path: _vesko.load(path, "json"),
        lambda path: _vesko.run_file("/a", path),
    ],
    ids=["load", "load-with-word", "run_file"],
)
@pytest.mark.parametrize("where", ["missing.json", "sub/missing.json", "there.json/x.json", "dir.json"])
def test_file_errors_name_their_file_as_open_does(tmp_path, call, where):
    (tmp_path / "there.json").write_text("{}")
    (tmp_path / "dir.json").mkdir()
    path = str(tmp_path / where)
    expected = the_interpreters_own_error(path)
    with pytest.raises(OSError) as info:
        call(path)
    err = info.value
    assert type(err) is type(expected)
    assert (err.errno, err.filename, str(err)) == (expected.errno, path, str(expected))
    assert path in str(err)


def test_open_names_a_missing_file(tmp_path):
    path = str(tmp_path / "missing.json")
    with pytest.raises(FileNotFoundError) as info:
        _vesko.open(path)
    assert str(info.value) == f"reading {path}: No such file or directory"


# Every road of open that reads a named file, each over the file {f} plus
# its extension; {ok} is a readable text beside it, for the options that
# name a file of their own. The readers' messages differ; each names the
# file and fails as the interpreter's OSError for it.
ROADS = [
    "{f}.json", "{f}.md", "{f}.txt", "{f}.csv", "{f}.pdf", "{f}.db", "{f}.zip", "{f}.docx", "{f}.xlsx", "{f}.py",
    "{f}.pld", "{f}.tesk", "{f}.cbor", "{f}.conllu",
    "text:{f}.md", "text:{f}.docx", "text:{f}.pdf", "text:{f}.zip", "corpus:{f}.txt", "corpus:{f}.conllu",
    "koine:{f}.pld", "koine:{f}.md", "lit:{f}.xml", "lit:{f}.pld", "lines:{f}.txt", "json2:{f}.json",
    "json2:{f}.cbor", "code:{f}.py", "mail:{f}.mbox", "web:{f}.zip", "web:{f}.db", "git:{f}.git",
    "corpus:{ok}?conllu={f}.conllu", "corpus:{ok}?sentences={f}.txt", "corpus:{ok}?cast={f}.tsv",
    "corpus:{ok}?kobr={f}.kobr",
]

ROAD_PROBE = r"""
import json, os, sys, _vesko
d, sources = sys.argv[1], json.loads(sys.argv[2])
if sys.argv[3] == "unreadable" and os.geteuid() == 0:
    # Root reads every file: the unreadable ones are read as nobody.
    os.setgid(65534)
    os.setuid(65534)
out = []
for source in sources:
    for call in (_vesko.open, lambda s: _vesko.mount([s]), lambda s: _vesko.mount([d + "/ok.json", s])):
        try:
            call(source)
            out.append([source, "opened"])
        except Exception as err:
            out.append([source, type(err).__name__, getattr(err, "errno", None), str(err)])
print(json.dumps(out))
"""


def road_failures(directory, name, make, kind):
    ok = directory / "ok.txt"
    ok.write_text("One.\n")
    (directory / "ok.json").write_text("{}")
    sources = []
    for road in ROADS:
        source = road.format(f=directory / name, ok=ok)
        path = Path(road.format(f=directory / name, ok="").split(":", 1)[-1].split("=")[-1])
        make(path)
        sources.append((source, str(path)))
    done = subprocess.run([sys.executable, "-c", ROAD_PROBE, str(directory), json.dumps([s for s, _ in sources]), kind],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    named = dict(sources)
    return [(named[source], rest) for source, *rest in json.loads(done.stdout)]


def test_a_missing_file_is_file_not_found_on_every_road(tmp_path):
    for path, (kind, number, message) in road_failures(tmp_path, "gone", lambda path: None, "missing"):
        assert (kind, number) == ("FileNotFoundError", errno.ENOENT), (path, kind, message)
        assert path in message, message


def test_an_unreadable_file_is_a_permission_error_on_every_road():
    # Not under pytest's own folder, which nobody but its owner may enter.
    directory = Path(tempfile.mkdtemp())
    try:
        directory.chmod(0o755)

        def unreadable(path):
            if path.suffix == ".git":
                path.mkdir()
            else:
                path.write_text("x")
            path.chmod(0)

        for path, (kind, number, message) in road_failures(directory, "locked", unreadable, "unreadable"):
            assert (kind, number) == ("PermissionError", errno.EACCES), (path, kind, message)
            assert path in message, message
    finally:
        shutil.rmtree(directory)


@pytest.mark.parametrize("call", ["load", "run_file"])
@pytest.mark.parametrize("size", [0, 5, 1 << 20, 3 << 20])
def test_files_are_read_whole_across_the_readers_steps(tmp_path, call, size):
    # Items past the first megabyte, each with a plain and an escaped text,
    # then one last member: a read step's end loses no byte. (A FIFO, which
    # states no size, is refused rather than read.)
    items = []
    total = 0
    while total < size:
        item = '{"n":%d,"s":"plain %d","e":"tab\\t%d"}' % (len(items), len(items), len(items))
        items.append(item)
        total += len(item) + 1
    data = ('{"items":[%s],"last":"end"}' % ",".join(items)).encode()
    queries = ["/items/*::s", "/items/*::e", ".::last"]
    if call == "load":
        path = tmp_path / "whole.json"
        path.write_bytes(data)
        doc = _vesko.load(path)
        got = [doc.values(q) for q in queries]
    else:
        path = tmp_path / "whole.json"
        path.write_bytes(data)
        got = [_vesko.run_file(q, str(path)) for q in queries]
    n = len(items)
    assert got[0] == ["plain %d" % i for i in range(n)]
    assert got[1] == ["tab\t%d" % i for i in range(n)]
    assert got[2] == ["end"]
