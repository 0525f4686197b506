import re
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import _vesko
import pdf_fixtures

ROOT = Path(__file__).resolve().parent.parent

FUNCTIONS = {
    "closes_with_table": "(query)",
    "run": "(query, input, format)",
    "load": "(path, format=None)",
    "mount": "(paths, graft=False, no_graft=False, descend=False)",
    "highlight": "(query)",
    "translate": "(source, lang)",
    "loads": "(text, format)",
    "open": "(path, graft=False, no_graft=False, descend=False)",
    "parse_defs": "(text)",
    "run_file": "(query, path)",
}


def test_fresh_interpreter_imports_module_with_attributes_in_order():
    code = (
        "import _vesko;"
        "print([n for n in vars(_vesko) if not n.startswith('__') or n == '__version__'])"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert eval(out) == [
        "__version__", "TABLE_CSS", "closes_with_table", "Document", "DocumentWarning", "Quantity",
        "loads", "load", "open", "mount", "translate", "parse_defs", "highlight", "run", "run_file",
        # The private settings and probes of the tests.
        "_testing",
        # What unpickling calls to make a Quantity again.
        "_quantity",
    ]


def test_version_and_doc():
    assert _vesko.__version__ == "0.38.1"
    assert _vesko.__spec__.origin.endswith(".abi3.so")
    # Short, and every name it quotes is one of the module's or a Document's.
    doc = _vesko.__doc__
    assert doc and len(doc) < 600
    quoted = set(re.findall(r"`(\w+)`", doc))
    assert {"open", "Document", "run"} <= quoted
    assert not {n for n in quoted if not hasattr(_vesko, n) and not hasattr(_vesko.Document, n)}


def test_table_css_is_exact():
    css = _vesko.TABLE_CSS
    lines = css.split("\r\n")
    assert lines[-1] == "" and "\n" not in css.replace("\r\n", "") and "\r" not in css.replace("\r\n", "")
    assert lines[0].startswith("/*") and lines[5].endswith("*/")
    assert "http" not in css and "www" not in css and "" not in lines[:-1]
    expected_rules = """\
.vesko-table {
  border-collapse: collapse;
  margin: 0.5em 0;
  font-family: var(--vesko-font, inherit);
  font-size: var(--vesko-table-size, 0.92em);
  line-height: 1.35;
  color: var(--vesko-fg, inherit);
  background: var(--vesko-bg, transparent);
}
.vesko-table th,
.vesko-table td {
  padding: 0.3em 0.75em;
  text-align: left;
  vertical-align: top;
  white-space: pre-wrap;
  border-bottom: 1px solid var(--vesko-rule, rgba(128, 128, 128, 0.25));
}
.vesko-table thead th {
  font-weight: 600;
  border-bottom: 2px solid var(--vesko-rule-strong, rgba(128, 128, 128, 0.55));
}
.vesko-table th.num,
.vesko-table td.num {
  text-align: right;
  font-variant-numeric: tabular-nums;
}
.vesko-table tbody tr:nth-child(even) {
  background: var(--vesko-zebra, rgba(128, 128, 128, 0.07));
}
.vesko-table tbody tr:hover {
  background: var(--vesko-hover, rgba(128, 128, 128, 0.16));
}
.vesko-table td.null::after {
  content: "null";
  opacity: 0.45;
}
.vesko-table td.nested,
.vesko-table td.time {
  font-family: var(--vesko-mono, ui-monospace, SFMono-Regular, Menlo, monospace);
  font-size: 0.95em;
}
.vesko-table caption {
  caption-side: bottom;
  padding-top: 0.4em;
  text-align: left;
  font-size: 0.9em;
  opacity: 0.6;
}
"""
    assert "\r\n".join(lines[6:]) == expected_rules.replace("\n", "\r\n")


@pytest.mark.parametrize("name,signature", FUNCTIONS.items())
def test_function_signature_and_doc(name, signature):
    fn = getattr(_vesko, name)
    assert fn.__text_signature__ == signature
    assert fn.__doc__ and not fn.__doc__.startswith(name)


def documented_objects():
    for name in dir(_vesko):
        obj = getattr(_vesko, name)
        if callable(obj) and obj.__doc__:
            yield name, obj
            for member in dir(obj) if isinstance(obj, type) else ():
                if not member.startswith("_") and getattr(obj, member).__doc__:
                    yield f"{name}.{member}", getattr(obj, member)


def test_documentation_names_no_program_the_package_lacks():
    lacking = re.compile(r"\bvko\b|\bCLI\b|--jq|--xpath|--sql|JupyterLab|notebook|session layer")
    # What the module holds is named through the module's own name.
    other_module = re.compile(r"(?<![\w.])vesko\.(" + "|".join(n for n in dir(_vesko) if not n.startswith("__")) + r")\b")
    for name, obj in [("_vesko", _vesko), *documented_objects()]:
        assert not lacking.search(obj.__doc__), name
        assert not other_module.search(obj.__doc__), name
    assert _vesko.Quantity.__text_signature__ == "(magnitude, unit, written=None)"
    assert _vesko.Document.values.__text_signature__ == "($self, query, budget=None)"


def test_open_documents_every_prefix_the_dispatcher_reads():
    dispatch = (ROOT / "lib/vesko-open/src/dispatch.cpp").read_text(encoding="utf-8")
    prefixes = set(re.findall(r'(?:starts_with|rest_after)\("([a-z0-9+]+(?::|://))"\)', dispatch))
    prefixes |= set(re.findall(r'\{"([a-z0-9+]+(?::|://))", "[^"]+"\}', dispatch))
    assert {"text:", "corpus:", "koine:", "lit:", "web:", "git:", "s3://", "imap://"} <= prefixes
    documented = _vesko.open.__doc__
    assert not {p for p in prefixes if p not in documented}


def test_classes():
    for cls, name in ((_vesko.Document, "Document"), (_vesko.Quantity, "Quantity")):
        assert cls.__module__ == "vesko" and cls.__name__ == name
    with pytest.raises(TypeError, match="cannot create 'vesko.Document' instances"):
        _vesko.Document()


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: _vesko.run("q", "i"), "missing 1 required positional argument: 'format'"),
        (lambda: _vesko.run("q", "i", "json", "x"), "takes 3 positional arguments but 4 were given"),
        (lambda: _vesko.run("q", "i", "json", query="q"), "multiple values for argument 'query'"),
        (lambda: _vesko.highlight(query="q", extra=1), "unexpected keyword argument 'extra'"),
        (lambda: _vesko.run(1, "i", "json"), "argument 'query': "),
        (lambda: _vesko.mount("a.json"), "argument 'paths': Can't extract `str` to `Vec`"),
        (lambda: _vesko.mount(["a", 3]), "argument 'paths': "),
        (lambda: _vesko.open("a", graft=1), "argument 'graft': "),
        (lambda: _vesko.open(__import__("pathlib").Path("a")), "argument 'path': "),
        (lambda: _vesko.load(3), "argument 'path': "),
        (lambda: _vesko.Quantity("x", "m"), "argument 'magnitude': "),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert message in str(info.value)


def test_keyword_calls_reach_the_body():
    with pytest.raises(ValueError, match="^unknown format: JSON$"):
        _vesko.run(query="a", input="{}", format="JSON")
    with pytest.raises(FileNotFoundError):
        _vesko.load(__import__("pathlib").Path("/nonexistent/x.json"))


def test_quantity_fields():
    q = _vesko.Quantity(5, "m")
    assert (q.magnitude, q.unit, q.written) == (5.0, "m", None)
    assert _vesko.Quantity(magnitude=1.5, unit="s", written="1.5 s").written == "1.5 s"


@pytest.mark.parametrize("form", ["json", "csv", "xml"])
def test_run_lines_of_every_length_come_back_whole(form):
    # Lines around the lengths a line buffer may treat apart, empty and
    # non-ASCII ones among them, as values and as node paths.
    texts = ["", "a", "é" * 127, "x" * 254, "y" * 255, "z" * 256, "ü" * 300, "w" * 70000, "v", "u" * (1 << 20 | 5), "t"]
    keys = ["k" * n for n in (1, 253, 254, 255, 256, 1000)]
    if form == "json":
        import json
        doc = json.dumps({"rows": [{"t": t} for t in texts], **{k: 1 for k in keys}})
        assert _vesko.run("/rows/*::t", doc, form) == texts
        assert _vesko.run("/*", doc, form) == ["/rows"] + ["/" + k for k in keys]
    elif form == "csv":
        given = [t for t in texts if t]
        doc = "t\n" + "".join('"%s"\n' % t for t in given)
        assert _vesko.run("/*::t", doc, form) == given
    else:
        doc = "<r>" + "".join("<%s/>" % k for k in keys) + "".join("<t>%s</t>" % t for t in texts) + "</r>"
        assert _vesko.run("/r/t::text", doc, form) == _vesko.run("/r/t | ::text", doc, form)
        assert len(_vesko.run("/r/*", doc, form)) == len(keys) + len(texts)


@pytest.mark.parametrize("letters", ["é", "Ж", "€", "😀", "aЖ", "Ж😀b"])
def test_non_ascii_input_reads_whole_across_slices(letters):
    import json
    # Texts long enough to be read in several slices, a letter of each
    # width at every slice edge, as run and loads read them.
    texts = [letters * (16384 // len(letters) + k) for k in (-1, 0, 1)] + ["x" + letters * 9000, "plain"]
    doc = json.dumps(texts, ensure_ascii=False)
    assert _vesko.run("/*::", doc, "json") == texts
    assert _vesko.loads(doc, "json").values("/*::") == texts
    # A lone surrogate anywhere is refused as for any text argument.
    for at in (1, len(doc) // 2, len(doc) - 2):
        bad = doc[:at] + "\ud800" + doc[at:]
        with pytest.raises(TypeError, match=r"argument 'input': the text is not valid Unicode \(it holds a lone surrogate\)"):
            _vesko.run("/*::", bad, "json")


def test_plain_values_of_numbers_keep_their_kinds_and_bits():
    import json
    import math
    # Ints on both sides of where a float stops being exact, the zeros, and
    # values of other kinds between them, as values and as lines.
    stream = [2**53, 2**53 + 1, -(2**53) - 1, -(2**53), 2**63 - 1, -(2**63), -0.0, 0.0, 0, 1.5, 1e300, "x", None, 3]
    text = json.dumps(stream)
    got = _vesko.loads(text, "json").values("/*::")
    assert [type(v) for v in got] == [type(v) for v in stream]
    assert got == stream
    assert [math.copysign(1, v) for v in got[6:8]] == [-1, 1]
    assert _vesko.run("/*::", text, "json") == [str(v) for v in stream[:6]] + [
        "-0", "0", "0", "1.5", "1e+300", "x", "", "3"]
    # Floats the document does not hold as JSON numbers go as before.
    assert [repr(v) for v in _vesko.loads("a: [.nan, .inf, -.inf, -0.0]", "yaml").values("/a/*::")] == [
        "nan", "inf", "-inf", "-0.0"]


LAZY = r"""
import json, sys
def mapped():
    return open("/proc/self/maps").read()
libraries = ("libcurl", "libpq", "libldap", "libarchive", "libzip", "libssl", "libcrypto", "libstemmer", "libqpdf",
             "_vesko-pdf")
# What the interpreter maps of its own is no load of the module's.
held = {lib for lib in libraries if lib in mapped()}
import _vesko
before = {lib: lib in mapped() and lib not in held for lib in libraries}
for target in ("postgresql://127.0.0.1:1/x", "ldap://127.0.0.1:1/dc=x", "imap://127.0.0.1:1/INBOX"):
    try:
        _vesko.open(target)
    except (OSError, ValueError):
        pass
assert _vesko.open(sys.argv[1]).nodes("/objects/*")[0] == "/objects/catalog(1 0)"
assert _vesko.open("text:" + sys.argv[1]).values("//*::text") == ["one", "one"]
after = {lib: lib in mapped() for lib in ("libcurl", "libpq", "libldap", "libqpdf", "_vesko-pdf")}
print(json.dumps([before, after]))
"""


def test_the_clients_of_servers_load_on_first_use_not_at_import(tmp_path):
    env = {k: v for k, v in __import__("os").environ.items() if k in ("PATH", "PYTHONPATH")}
    pdf = tmp_path / "one.pdf"
    pdf.write_bytes(pdf_fixtures.text_pdf(["BT /F1 12 Tf 72 700 Td (one) Tj ET"]))
    done = subprocess.run([sys.executable, "-c", LAZY, str(pdf)], capture_output=True, text=True, timeout=60,
                          env={**env, "VESKO_HTTP_TIMEOUT": "2"})
    assert done.returncode == 0, done.stderr
    before, after = __import__("json").loads(done.stdout)
    assert not any(before.values()), before
    assert all(after.values()), after


FORMAT_LIBRARIES = ("libsqlite3", "libcmark-gfm", "libpcre2-8", "libyaml", "libchm", "libz.so", "libbz2", "liblzma",
                    "libzstd", "liblz4", "libsnappy", "libisal")

FORMATS_LAZY = r"""
import json, sys
libraries = json.loads(sys.argv[2])
def mapped():
    maps = open("/proc/self/maps").read()
    return [lib for lib in libraries if lib in maps]
# What the interpreter maps of its own (Debian's python3 links zlib) is no
# load of the module's.
held = mapped()
import _vesko
seen = {"held": [None, held], "import": [None, mapped()]}
cases = json.loads(sys.argv[3])
for name, (opener, source, query, _, _) in cases.items():
    doc = _vesko.loads(source, opener) if opener else _vesko.open(sys.argv[1] + "/" + source)
    seen[name] = [doc.values(query), mapped()]
try:
    _vesko.loads("{}", "json").values("/(/[/)::")
except ValueError as e:
    seen["bad regex"] = [str(e), mapped()]
print(json.dumps(seen))
"""

# name: (format for loads, or a file to open; the source; the query; its answer; the library it loads)
FORMAT_CASES = {
    "regex": ("json", '{"ab": 1, "b": 2}', "/(/^a/)::", [1], "libpcre2-8"),
    "markdown": ("markdown", "# T\n\none *two*\n", "//*::", ["T\none two\n", "", "T\none two\n", "T", "one two", "two"],
                 "libcmark-gfm"),
    "yaml": ("yaml", "a: [1, 2]", "/a/*::", [1, 2], "libyaml"),
    "sqlite": (None, "c.sqlite3", "//*::", [None, None, "one"], "libsqlite3"),
    "bz2": (None, "t.tar.bz2", "//*<file>::", ["one\n"], "libbz2"),
    "xz": (None, "t.tar.xz", "//*<file>::", ["one\n"], "liblzma"),
    "gzip": (None, "t.tar.gz", "//*<file>::", ["one\n"], "libisal"),
    "zip": (None, "z.zip", "//*<file>::", ["one\n" * 100], "libz.so"),
}


def test_the_libraries_of_single_formats_load_on_first_use_not_at_import(tmp_path):
    import io
    import json
    import sqlite3
    import tarfile
    import zipfile
    db = sqlite3.connect(tmp_path / "c.sqlite3")
    db.execute("create table t(a text)")
    db.execute("insert into t values ('one')")
    db.commit()
    db.close()
    for name, mode in (("t.tar.bz2", "w:bz2"), ("t.tar.xz", "w:xz"), ("t.tar.gz", "w:gz")):
        with tarfile.open(tmp_path / name, mode) as t:
            info = tarfile.TarInfo("a.txt")
            info.size = 4
            t.addfile(info, io.BytesIO(b"one\n"))
    with zipfile.ZipFile(tmp_path / "z.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", "one\n" * 100)
    env = {k: v for k, v in __import__("os").environ.items() if k in ("PATH", "PYTHONPATH")}
    done = subprocess.run([sys.executable, "-c", FORMATS_LAZY, str(tmp_path), json.dumps(FORMAT_LIBRARIES),
                           json.dumps(FORMAT_CASES)], capture_output=True, text=True, timeout=60, env=env)
    assert done.returncode == 0, done.stderr
    seen = json.loads(done.stdout)
    held = set(seen["held"][1])
    assert set(seen["import"][1]) == held, seen["import"]
    loaded = held
    for name, (_, _, _, answer, library) in FORMAT_CASES.items():
        got, mapped = seen[name]
        assert got == answer, name
        # Loaded by the first document that needs it, not before; one the
        # interpreter holds already shows no load of its own.
        if library not in held:
            assert library in mapped and library not in loaded, (name, mapped, loaded)
        loaded = set(mapped)
    message, _ = seen["bad regex"]
    assert "bad regex" in message and "missing terminating ]" in message, message


MISSING_READER = r"""
import sys, _vesko
for target in (sys.argv[1], "text:" + sys.argv[1]):
    try:
        _vesko.open(target)
    except Exception as e:
        print(type(e).__name__, e)
"""


def test_a_module_without_its_pdf_reader_refuses_pdf_files_with_the_reason(tmp_path):
    module = Path(_vesko.__file__)
    alone = tmp_path / "alone"
    alone.mkdir()
    (alone / module.name).write_bytes(module.read_bytes())
    pdf = tmp_path / "one.pdf"
    pdf.write_bytes(pdf_fixtures.text_pdf(["BT /F1 12 Tf 72 700 Td (one) Tj ET"]))
    done = subprocess.run([sys.executable, "-c", MISSING_READER, str(pdf)], capture_output=True, text=True,
                          timeout=60, env={"PATH": __import__("os").environ["PATH"], "PYTHONPATH": str(alone)})
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 2, done.stdout
    assert all("the PDF reader could not be loaded: " in line and "_vesko-pdf.so" in line for line in lines), lines


def test_a_query_leaves_the_collector_as_it_found_it():
    import gc

    doc = _vesko.loads('{"o": [{"a": [1, {"b": 2}]}, {"a": []}]}', "json")
    roads = [lambda: doc.values("/o/* | $_"), lambda: doc.records("/o/* | %(a = ::a)"),
             lambda: doc.table("/o/* @| table")]
    was = gc.isenabled()
    try:
        for enabled in [True, False]:
            (gc.enable if enabled else gc.disable)()
            for road in roads:
                assert road()
                assert gc.isenabled() == enabled
    finally:
        (gc.enable if was else gc.disable)()
