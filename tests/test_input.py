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
from os_error_text import said

import _vesko


@pytest.mark.parametrize(
    "name",
    ["notes", "archive.tar.gz", ".json", "data.", "dir.json/notes", "x.md5"],
)
def test_no_format_for_extension_is_reported_before_reading(tmp_path, name):
    path = tmp_path / name  # there, and not read: inference fails first
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"\xff{")
    with pytest.raises(ValueError, match="^cannot infer format from extension: "):
        _vesko.run_file("x", str(path))
    with pytest.raises(ValueError) as info:
        _vesko.load(path)
    assert str(info.value) == f"cannot infer format from extension: {path}"


MISSING_NAMES = ["a.odt", "b.epub", "c.pdf", "d.zip", "e.docx", "f.doc", "g.rtf", "h.tex", "i.djvu", "j.ofd",
                 "k.hwp", "l.hwpx", "m.chm", "n.7z", "o.rar", "p.tar.gz", "q.xlsx", "r.ods", "s.xls", "t.cbor",
                 "u.mht", "v.uof", "w.pelta", "x.bib", "notes", "y.md5"]


@pytest.mark.parametrize("name", MISSING_NAMES)
def test_a_missing_file_is_file_not_found_whatever_its_name(tmp_path, name):
    path = str(tmp_path / name)
    for read in (lambda: _vesko.load(path), lambda: _vesko.run_file("/*", path)):
        with pytest.raises(FileNotFoundError) as info:
            read()
        assert info.value.errno == errno.ENOENT and info.value.filename == path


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


@pytest.mark.parametrize("name,what", [("d.cbor", "CBOR"), ("b.xlsx", "workbooks"), ("b.ODS", "workbooks")])
def test_formats_only_open_reads_are_refused_by_name(tmp_path, name, what):
    path = tmp_path / name
    path.write_bytes(b"\xa1\x61a\x01" if what == "CBOR" else b"PK\x03\x04\xff\xfe")
    advice = f" (load, loads, run and run_file read text by its format; open(path) reads {what})"
    for read in (lambda: _vesko.load(path), lambda: _vesko.run_file("/*", str(path))):
        with pytest.raises(ValueError) as info:
            read()
        assert str(info.value) == f"cannot infer format from extension: {path}{advice}"
    # A word given is refused as a word, not for the bytes' encoding.
    word = name.rsplit(".", 1)[1]
    for read in (lambda: _vesko.load(path, word), lambda: _vesko.loads("x", word)):
        with pytest.raises(ValueError) as info:
            read()
        assert str(info.value) == f"unknown format: {word}{advice}"
    if what == "CBOR":
        assert _vesko.open(str(path)).values("/a::") == [1]


def test_file_errors_come_before_the_word_check(tmp_path):
    with pytest.raises(FileNotFoundError):
        _vesko.load(str(tmp_path / "missing.json"), "nonsense")
    existing = tmp_path / "there.json"
    existing.write_text("{}")
    with pytest.raises(ValueError, match="^unknown format: nonsense$"):
        _vesko.load(str(existing), "nonsense")
    with pytest.raises(IsADirectoryError):
        _vesko.load(str(tmp_path), "json")


@pytest.mark.parametrize("data,line,byte", [
    (b'{"a": "\xff"}', 1, 7),
    (b'{\n  "a": 1,\n  "b": "x\xc3"\n}', 3, 21),
    (b'[\n' + b'1,\n' * 70_000 + b'"\xe2\x82"]', 70_002, 210_003),
], ids=["first-line", "cut-character", "far-down"])
def test_invalid_utf8_file_is_malformed_not_unreadable(tmp_path, data, line, byte):
    bad = tmp_path / "bad.json"
    bad.write_bytes(data)
    for read in (lambda: _vesko.load(bad), lambda: _vesko.run_file("/*", str(bad))):
        with pytest.raises(ValueError) as info:
            read()
        assert str(info.value) == f"reading {bad}: not valid UTF-8 at line {line} (byte {byte})"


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
    assert said(info.value) == f"[Errno 2] No such file or directory: '{path}'"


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
    # Kinds a road refuses by their names: a file that is not there says so first.
    "koine:{f}", "koine:{f}.txt", "koine:{f}.pdf", "lit:{f}.zip", "lit:{f}.ofd", "corpus:{f}.zip", "corpus:{f}.pdf",
    "{f}.mbox", "{f}.djvu", "{f}.hwp", "{f}.rtf",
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


# ---- YAML files, read a piece at a time ----------------------------------------------

def yaml_records(n, start=0):
    # Multi-byte characters throughout, so the pieces' ends fall inside them.
    return "".join(f"- n: {i}\n  s: \"é€ {i} 😀\"\n  t: [a, ü]\n" for i in range(start, start + n))


LONG = yaml_records(6000)  # about 230 kB: some pieces
MERGED = "base: &b {x: 1, y: &y [1, 2]}\nitems:\n" + yaml_records(3000).replace("- n:", "- <<: *b\n  n:") + "again: *y\n"
# The merge value's own anchor, used after the merge took the value apart.
TAKEN_APART = "a: {<<: &m {x: 1}, z: 2}\n" + "b: *m\nitems:\n" + yaml_records(3000)


@pytest.mark.parametrize("data, text", [
    (LONG.encode(), LONG),
    (MERGED.encode(), MERGED),
    (TAKEN_APART.encode(), TAKEN_APART),
    (b"", ""),
    # A byte order mark: the text it decodes to, malformed bytes replaced.
    (b"\xef\xbb\xbf" + LONG.encode() + b"- \xff\n", LONG + "- \ufffd\n"),
    (b"\xff\xfe" + LONG.encode("utf-16-le"), LONG),
    # Refusals name the place in the whole text.
    ((LONG + "- [unclosed\n").encode(), LONG + "- [unclosed\n"),
    ((LONG + "---\nmore\n").encode(), LONG + "---\nmore\n"),
], ids=["long", "merged", "taken-apart", "empty", "utf8-mark", "utf16-mark", "unclosed", "two-documents"])
def test_yaml_files_answer_as_their_text(tmp_path, data, text):
    path = tmp_path / "doc.yaml"
    path.write_bytes(data)
    try:
        want = _vesko.loads(text, "yaml").values("^ | json")
    except ValueError as err:
        with pytest.raises(ValueError) as info:
            _vesko.load(path)
        # The same refusal, the file named in front.
        assert str(info.value) == f"reading {path}: {err}"
        return
    assert _vesko.load(path).values("^ | json") == want


@pytest.mark.parametrize("data", [
    LONG.encode()[:150_000] + b"\xff" + LONG.encode()[150_000:],
    LONG.encode() + b"- \xe2\x82",
    # Malformed bytes anywhere come before a YAML error seen earlier.
    b"[unclosed\n" + LONG.encode() + b"\xc0\xaf",
], ids=["middle", "cut-at-the-end", "after-a-yaml-error"])
def test_yaml_files_not_utf8_are_refused_as_any_file(tmp_path, data):
    path = tmp_path / "bad.yaml"
    path.write_bytes(data)
    with pytest.raises(UnicodeDecodeError) as decoding:
        data.decode()
    bad = decoding.value.start
    line = data[:bad].count(b"\n") + 1
    with pytest.raises(ValueError) as info:
        _vesko.load(path)
    assert str(info.value) == f"reading {path}: not valid UTF-8 at line {line} (byte {bad})"


# `-` reads what the interpreter's sys.stdin holds: the text its buffer
# already took in, a stream the caller put there, or a refusal naming it.
STDIN_CASES = {
    "read-ahead": ("sys.stdin.readline()", "skip\n[1, 2, 3]\n", "/*::", "[1, 2, 3]"),
    "byte-order-mark-kept": ("sys.stdin.readline()", b"skip\n\xef\xbb\xbf[\"caf\xc3\xa9\"]\n", "/*::", "['café']"),
    "text-stream": ("sys.stdin = io.StringIO('{\"a\": 1}')", "", "/a::", "[1]"),
    "bytes-stream": ("sys.stdin = io.BytesIO(b'{\"a\": 2}')", "", "/a::", "[2]"),
    "none": ("sys.stdin = None", "", "/a", "ValueError: reading standard input: sys.stdin is None"),
    "raises": ("class In:\n    def read(self): raise RuntimeError('boom')\nsys.stdin = In()", "", "/a",
               "RuntimeError: boom"),
    "odd-value": ("class In:\n    def read(self): return 5\nsys.stdin = In()", "", "/a",
                  "ValueError: reading standard input: sys.stdin.read() gave int, not bytes or str"),
}


@pytest.mark.parametrize("case", STDIN_CASES)
def test_standard_input_is_what_sys_stdin_holds(case):
    setup, sent, query, want = STDIN_CASES[case]
    code = ("import io, sys, _vesko\n" + setup + "\n"
            "try:\n    print(_vesko.open('-').values(" + repr(query) + "))\n"
            "except Exception as e:\n    print(type(e).__name__ + ': ' + str(e))\n")
    done = subprocess.run([sys.executable, "-c", code], input=sent if isinstance(sent, bytes) else sent.encode(),
                          capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.decode().strip() == want


# A file name that is not UTF-8, in every form Python's own open takes it.
ODD_NAME = b"caf\xe9 \x82\xa0.json"
PATH_FORMS = {
    "str, surrogate-escaped": lambda p: os.fsdecode(p),
    "bytes": lambda p: p,
    "pathlib.Path": lambda p: Path(os.fsdecode(p)),
    "a plain name as pathlib.Path": None,
}


@pytest.mark.parametrize("form", list(PATH_FORMS))
def test_a_path_is_taken_as_python_takes_it(tmp_path, form):
    name = b"plain.json" if PATH_FORMS[form] is None else ODD_NAME
    raw = os.fsencode(tmp_path) + b"/" + name
    with open(raw, "wb") as f:
        f.write(b'{"a": [1, 2]}')
    given = (PATH_FORMS[form] or (lambda p: Path(os.fsdecode(p))))(raw)
    assert _vesko.load(given).values("/a/* @| count") == [2]
    assert _vesko.open(given).values("/a/* @| count") == [2]
    assert _vesko.run_file("/a/* @| count", given) == ["2"]
    assert _vesko.mount([given]).values("//a/* @| count") == [2]
    # A missing file of that name is named as Python names it.
    missing = (PATH_FORMS[form] or (lambda p: Path(os.fsdecode(p))))(raw + b".gone.json")
    for call in (_vesko.load, _vesko.open, lambda p: _vesko.run_file("/*", p)):
        with pytest.raises(FileNotFoundError):
            call(missing)
