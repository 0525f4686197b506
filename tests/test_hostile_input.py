"""Input an attacker controls: paths, targets with passwords, patterns that
reach the matcher's limits, definitions that multiply, interrupts, memory
exhaustion and byte order marks."""

import bz2
import json
import re
import shutil
import signal
import subprocess
import sys
import time
import zipfile

import pytest
from os_error_text import said
from child_process import interrupt_probe, run_child

import _vesko

# ---- A path holding a NUL ---------------------------------------------------

NUL_CALLS = [
    ("load", lambda p: _vesko.load(p)),
    ("load with a word", lambda p: _vesko.load(p, "text")),
    ("run_file", lambda p: _vesko.run_file("/", p)),
    ("open", lambda p: _vesko.open(p)),
    ("mount of one", lambda p: _vesko.mount([p])),
    ("mount of two", lambda p: _vesko.mount(["/no/such/a.json", p])),
]


@pytest.mark.parametrize("call", [c for _, c in NUL_CALLS], ids=[n for n, _ in NUL_CALLS])
def test_a_path_with_a_nul_is_refused_before_reading(tmp_path, call):
    secret = tmp_path / "secret.txt"
    secret.write_text('{"password": "hunter2"}')
    with pytest.raises(ValueError) as info:
        call(str(secret) + "\x00.json")
    assert str(info.value) == "embedded null byte"


# ---- Passwords in messages ----------------------------------------------------

# (target, what the message shows instead)
TARGETS = [
    ("postgres://user:s3cret@host/db?sslmode=bogus", "postgres://user:***@host/db?sslmode=bogus"),
    # A known extension: the file is looked for, and the missing file named.
    ("https://user:pw-four@host/x.json", "https://user:***@host/x.json"),
    ("redis://u:pw-one@h:port", "redis://u:***@h:port"),
    ("git:https://tok:pw-two@host/r", "git:***@host/r"),
    ("s3://KEY:pw-three@b", "s3://KEY:***@b"),
    ("mysql://root:pw:with@signs@db.example/x?y=1", "mysql://root:***@db.example/x?y=1"),
]
SECRETS = ["s3cret", "pw-one", "pw-two", "pw-three", "pw:with@signs", "pw-four"]

TARGET_CALLS = [
    ("open", lambda t: _vesko.open(t)),
    ("load", lambda t: _vesko.load(t)),
    ("run_file", lambda t: _vesko.run_file("/", t)),
    ("mount", lambda t: _vesko.mount([t])),
    ("mount of two", lambda t: _vesko.mount([t, t + "/other"])),
]


@pytest.mark.parametrize("target,shown", TARGETS)
@pytest.mark.parametrize("call", [c for _, c in TARGET_CALLS], ids=[n for n, _ in TARGET_CALLS])
def test_messages_never_show_a_password(target, shown, call):
    with pytest.raises((ValueError, OSError)) as info:
        call(target)
    message = str(info.value)
    for secret in SECRETS:
        assert secret not in message
    assert "***" in message or target not in message


# What open says of each target, and as what: a scheme whose reader is not
# built is refused by name without the target; a plain path that is missing
# is named redacted, as the interpreter's FileNotFoundError.
OPEN_MESSAGES = {
    "postgres://user:s3cret@host/db?sslmode=bogus":
        (ValueError, 'connecting to PostgreSQL: postgres: invalid sslmode value: "bogus"'),
    "redis://u:pw-one@h:port":
        (ValueError, "connecting to Redis: redis target: {shown} (expected redis://[USER:PASS@]HOST[:PORT][/DB])"),
    # git's own message names the path, its password redacted.
    "git:https://tok:pw-two@host/r": (FileNotFoundError, "[Errno 2] No such file or directory: 'https://tok:***@host/r'\n"
                                      "opening git repository: git: fatal: cannot change to "
                                      "'https://tok:***@host/r': No such file or directory"),
    # A bucket name with user information is malformed: no request is made.
    "s3://KEY:pw-three@b": (ValueError, "connecting to bucket: objstore target: {shown} (expected gs://BUCKET[/PREFIX], "
                                        "s3://BUCKET[/PREFIX], or az://ACCOUNT/CONTAINER[/PREFIX])"),
    "mysql://root:pw:with@signs@db.example/x?y=1": (FileNotFoundError, "[Errno 2] No such file or directory: '{shown}'"),
    "https://user:pw-four@host/x.json": (FileNotFoundError, "[Errno 2] No such file or directory: '{shown}'"),
}


@pytest.mark.parametrize("target,shown", TARGETS)
def test_open_names_the_redacted_target(target, shown):
    kind, message = OPEN_MESSAGES[target]
    with pytest.raises(kind) as info:
        _vesko.open(target)
    text = said(info.value) if kind is FileNotFoundError else str(info.value)
    assert type(info.value) is kind and text == message.format(shown=shown)


def test_a_colliding_mount_names_the_redacted_inputs(tmp_path):
    for name in ("a", "b"):
        d = tmp_path / name
        d.mkdir()
        (d / "x.json").write_text("{}")
    first = f"{tmp_path}/a/x.json"
    with pytest.raises(ValueError) as info:
        _vesko.mount([first, f"u:pw-four@{tmp_path}/b/x.json"])
    assert "pw-four" not in str(info.value)
    assert "u:***@" in str(info.value)


# ---- Patterns at the matcher's limits ---------------------------------------------


def doc_with_member(name):
    return json.dumps({name: 1, "other": 2})


# (member name, pattern, selected)
ORDINARY_PATTERNS = [
    ("ab" * 1000, "^(a|b)*$", True),
    ("ab" * 5000, "^(a|b)*$", True),
    ("ab" * 5000, "^(ab)+$", True),
    ("x" * 10000, "^(x|y)*z$", False),
    ("a" * 10000 + "b", "^(?:a|a?)*b$", True),
]


@pytest.mark.parametrize("name,pattern,selected", ORDINARY_PATTERNS)
def test_ordinary_patterns_decide_on_long_names(name, pattern, selected):
    lines = _vesko.run(f"//(/{pattern}/)", doc_with_member(name), "json")
    assert lines == ([f"/{name}"] if selected else [])


# Patterns whose search explodes: each refuses the run, naming the pattern.
RUNAWAY_PATTERNS = [
    ("a" * 40 + "!", r"^(\w+\s?)*$"),
    ("a" * 40 + "!", r"^(a|aa)*$"),
    ("ab" * 30 + "!", r"^((a|b)+)+$"),
]


@pytest.mark.parametrize("name,pattern", RUNAWAY_PATTERNS)
def test_a_pattern_at_a_limit_refuses_the_run(name, pattern):
    with pytest.raises(ValueError) as info:
        _vesko.run(f"//(/{pattern}/)", doc_with_member(name), "json")
    message = str(info.value)
    assert message.startswith(f"refused: a name test: the pattern /{pattern}/ reached the ")
    assert "limit" in message


def test_a_limit_is_reported_once_and_stops_the_searches():
    doc = json.dumps({("a" * 40 + f"!{i}"): i for i in range(50)})
    with pytest.raises(ValueError, match=r"^refused: a name test: the pattern "):
        _vesko.run(r"//(/^(\w+\s?)*$/)", doc, "json")


# ---- Definitions that multiply ---------------------------------------------------


def doubling(levels):
    defs = ["def &f0: /a ;"]
    defs += [f"def &f{k}: &f{k - 1} &f{k - 1} ;" for k in range(1, levels + 1)]
    return " ".join(defs)


def test_moderate_doubling_still_expands():
    # 2**10 steps named "a" below the root: the deepest reaches nothing.
    assert _vesko.run(doubling(10) + " &f10", '{"a": {"a": 1}}', "json") == []
    assert _vesko.run(doubling(1) + " &f1", '{"a": {"a": 1}}', "json") == ["/a/a"]


@pytest.mark.parametrize("levels", [20, 25, 40])
def test_doubling_definitions_are_refused_by_the_budget(levels):
    with pytest.raises(ValueError) as info:
        _vesko.run(doubling(levels) + f" &f{levels}", "{}", "json")
    message = str(info.value)
    assert message.startswith("parse error: fragment '&f")
    assert "expands the query past 1000000 tokens" in message


def test_doubling_definitions_are_refused_in_a_definitions_file():
    with pytest.raises(ValueError, match="expands the query past 1000000 tokens"):
        _vesko.parse_defs(doubling(40))


def test_many_small_calls_share_one_budget():
    body = " || ".join(["&g"] * 400)
    defs = "def &g: " + "".join(["/a"] * 2000) + " ; "
    with pytest.raises(ValueError, match="expands the query past 1000000 tokens"):
        _vesko.run(defs + body, "{}", "json")


# ---- Interrupts and memory, in a child process ---------------------------------------


INTERRUPTED_CALLS = [
    # a long walk: every element of a deep chain searched below every other
    ("walk", "_vesko.run('//*//*//z', doc, 'xml')"),
    ("document walk", "_vesko.loads(doc, 'xml').nodes('//*//*//z')"),
    # the same search in one step's condition, on a path walked depth first
    ("conditioned walk", "_vesko.run('/n//*[//*[//z]]/z', doc, 'xml')"),
    ("document conditioned walk", "_vesko.loads(doc, 'xml').nodes('/n//*[//*[//z]]/z')"),
]


# Readers of large inputs: each takes a second or more to finish here, several
# times the wait before the signal, so it comes while the reader runs.
INTERRUPTED_LOADS = [
    ("html", "'<div><p>some text <b>bold</b> here</p></div>' * 2_000_000", "_vesko.loads(doc, 'html')"),
    ("markdown", "'- item *one* two\\n' * 2_000_000", "_vesko.loads(doc, 'markdown')"),
    ("yaml", "'- a: 1\\n  b: text\\n' * 6_000_000", "_vesko.loads(doc, 'yaml')"),
    ("toml", "''.join(f'[t{i}]\\na = {i}\\nb = \"text\"\\n' for i in range(2_000_000))", "_vesko.loads(doc, 'toml')"),
    ("xml", "'<r>' + '<a b=\"1\"><c>text</c></a>' * 6_000_000 + '</r>'", "_vesko.loads(doc, 'xml')"),
    ("json", "'[' + '{\"a\": 1, \"b\": \"text\"},' * 6_000_000 + '{}]'", "_vesko.loads(doc, 'json')"),
    ("json run", "'[' + '{\"a\": 1, \"b\": \"text\"},' * 6_000_000 + '{}]'", "_vesko.run('/*[::a = 2] @| count', doc, 'json')"),
]


# Stages, sub-queries and the conversions to Python: each runs for minutes
# (a body or a field that walks the document for every row) or for seconds
# (3,000,000 rows grouped, converted, tabled) uninterrupted.
ROWS = "'{\"items\":[' + ','.join('{\"name\":\"n%d\",\"g\":%d}' % (i % 1000, i % 97) for i in range(3_000_000)) + ']}'"
INTERRUPTED_STAGES = [
    ("csv body per row", "_vesko.loads('id,g\\n' + ''.join(f'{i},{i % 97}\\n' for i in range(50_000)), 'csv')",
     "doc.values('/row | .n(^/row[::g = _::g] @| count) | $.n')"),
    ("json field sub-query per row", "_vesko.loads('{\"items\":[' + ','.join('{\"g\":%d}' % (i % 97) for i in range(60_000)) + ']}', 'json')",
     "doc.values('/items/* | %(n = (^/items/*[::g = 3] @| count))')"),
    ("json group", f"_vesko.loads({ROWS}, 'json')", "doc.values('/items/* @| group(::name) @| count')"),
    ("json values", f"_vesko.loads({ROWS}, 'json')", "doc.values('/items/*')"),
    ("json table", f"_vesko.loads({ROWS}, 'json')", "doc.table('/items/* @| table')"),
]


@pytest.mark.parametrize("doc,call", [(d, c) for _, d, c in INTERRUPTED_STAGES], ids=[n for n, _, _ in INTERRUPTED_STAGES])
def test_a_signal_stops_a_long_stage(doc, call):
    interrupt_child(doc, call)


@pytest.mark.parametrize("call", [c for _, c in INTERRUPTED_CALLS], ids=[n for n, _ in INTERRUPTED_CALLS])
def test_a_signal_stops_a_long_call(call):
    interrupt_child('"<n>" * 6000 + "</n>" * 6000', call)


@pytest.mark.parametrize("doc,call", [(d, c) for _, d, c in INTERRUPTED_LOADS], ids=[n for n, _, _ in INTERRUPTED_LOADS])
def test_a_signal_stops_a_long_load(doc, call):
    interrupt_child(doc, call)


def interrupt_child(doc, call):
    # The signal comes from outside: a thread of the child could not run
    # while the call holds the interpreter.
    # The child takes its own handler whatever it inherits: a shell runs a
    # background job with SIGINT ignored, and the child would inherit that.
    # A call deaf to the signal still ends in KeyboardInterrupt, raised once
    # it has returned.
    code = interrupt_probe("SIGINT", call, before=f'doc = {doc}\nprint("ready", flush=True)')
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "ready"
    # The call begins as soon as "ready" is out; a short wait is enough for
    # it to be under way, and a fast machine may finish a reader in well
    # under a second.
    time.sleep(0.1)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=120)
    assert child.returncode == 0, err
    # Each call runs for many seconds uninterrupted, so the signal arrives
    # while it runs; "inside" says the call itself stopped for it.
    assert out.strip() == "inside"


def test_running_out_of_memory_raises_memory_error():
    code = """
        import resource, _vesko
        text = "[" + ",".join(["{}"] * 3_000_000) + "]"
        # The address space in use now: the peak a child reports may be its parent's.
        used = int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (64 << 20), resource.RLIM_INFINITY))
        try:
            docs = [_vesko.loads(text, "json") for _ in range(50)]
            print("loaded")
        except MemoryError as e:
            print("MemoryError")
            print(e)
        except Exception as e:
            print("Exception", type(e).__name__)
        except BaseException as e:
            print("BaseException", type(e).__name__)
    """
    done = run_child(code)
    # The error says what was being read and how much the failed allocation asked.
    kind, said = done.stdout.split("\n")[:2]
    assert kind == "MemoryError", done.stdout + done.stderr
    assert re.fullmatch(r"out of memory reading a json text of 9000001 bytes: an allocation of [1-9]\d* bytes failed",
                        said), said


# Texts built past the memory left: every builder fails cleanly, whatever the
# failed allocation leaves behind.
TEXT_BUILDERS = ["repeat(60000000)", "pad(60000000)", "lpad(60000000)", "rpad(60000000)", "indent(30000000)"]


@pytest.mark.parametrize("builder", TEXT_BUILDERS)
def test_a_text_past_the_memory_left_raises_memory_error(builder):
    code = f"""
        import json, resource, _vesko
        doc = json.dumps({{"items": list(range(50))}})
        # Room for a few of the texts: memory runs out before the run's bound.
        # The address space in use now: the peak a child reports may be its parent's.
        used = int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (300 << 20), resource.RLIM_INFINITY))
        try:
            _vesko.run("/items/* | 'x' | {builder}", doc, "json")
            print("finished")
        except MemoryError as e:
            print("MemoryError", e)
        except Exception as e:
            print("Exception", type(e).__name__, e)
    """
    done = run_child(code)
    assert done.returncode == 0, done.stderr[-2000:]
    said = done.stdout.strip()
    prefix = f"MemoryError out of memory running the query \"/items/* | 'x' | {builder}\" over a json text"
    assert said.startswith(prefix), done.stdout + done.stderr
    # The text asked for is tens of megabytes: the size said is the failed request's.
    asked = re.fullmatch(r": an allocation of (\d+) bytes failed", said[len(prefix):])
    assert asked and int(asked[1]) >= 30_000_000, said


@pytest.fixture(scope="module")
def many_member_zip(tmp_path_factory):
    # Enough members that the query's peak lies within the steps below.
    path = tmp_path_factory.mktemp("many") / "many.zip"
    with zipfile.ZipFile(path, "w") as z:
        for i in range(100000):
            z.writestr(f"d{i % 100}/m{i}.json", '{"k": %d}' % i)
    return path


# The first exception a thread throws makes the runtime's per-thread state;
# memory running out at that moment must still end as MemoryError, on the
# importing thread and on a thread of the caller's own. Limits in steps over
# the address space in use, so that one of them runs out mid-query.
@pytest.mark.parametrize("where", ["importing thread", "new thread"])
def test_memory_running_out_at_the_first_exception_raises_memory_error(many_member_zip, where):
    outcomes = []
    for extra in range(16, 80, 4):
        code = f"""
            import resource, threading, _vesko
            status = open("/proc/self/status").read()
            size = int(status.split("VmSize:")[1].split()[0]) * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size + ({extra} << 20), resource.RLIM_INFINITY))
            out = []
            def query():
                try:
                    out.append(len(_vesko.open({str(many_member_zip)!r}).values("//k::")))
                except MemoryError:
                    out.append("MemoryError")
            if {where == "new thread"}:
                t = threading.Thread(target=query)
                t.start()
                t.join()
            else:
                query()
            print(out[0])
        """
        done = run_child(code)
        assert done.returncode == 0, (extra, done.stdout, done.stderr[-2000:])
        outcomes.append(done.stdout.strip())
    assert "MemoryError" in outcomes, outcomes


# Memory running out while an archive's members are read, wherever it runs
# out, is MemoryError: never a member read as damaged, so never an answer
# that lacks members.
def test_memory_running_out_mid_archive_never_answers_short(many_member_zip):
    outcomes = []
    for extra in range(16, 80, 4):
        code = f"""
            import resource, _vesko
            status = open("/proc/self/status").read()
            size = int(status.split("VmSize:")[1].split()[0]) * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size + ({extra} << 20), resource.RLIM_INFINITY))
            try:
                print(len(_vesko.open({str(many_member_zip)!r}).values("//k::")))
            except MemoryError:
                print("MemoryError")
        """
        done = run_child(code)
        assert done.returncode == 0, (extra, done.stdout, done.stderr[-2000:])
        outcomes.append(done.stdout.strip())
    assert set(outcomes) <= {"100000", "MemoryError"}, outcomes


def tar_with_window(path, compress):
    # A member of its own bytes, in a tar compressed with a decoder window far
    # past the room the child is given.
    import io
    import tarfile
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w") as t:
        data = b"windowed" * 64
        info = tarfile.TarInfo("a.txt")
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    path.write_bytes(compress(raw.getvalue()))


def xz_with_window(data):
    import lzma
    return lzma.compress(data, preset=9)  # a 64 MiB dictionary


def zstd_with_window(data):
    # Read from a pipe the size is unknown, so the frame keeps its 128 MiB window.
    return subprocess.run(["zstd", "-q", "-c", "--long=27"], input=data, capture_output=True, check=True).stdout


def seven_zip_with_window(path):
    py7zr = pytest.importorskip("py7zr")
    filters = [{"id": py7zr.FILTER_LZMA2, "preset": 9}]  # a 64 MiB dictionary
    with py7zr.SevenZipFile(path, "w", filters=filters) as z:
        z.writestr(b"windowed" * 64, "a.txt")


# (suffix, maker, room): bzip2's 900 kB blocks take some 3.6 MB to decode.
WINDOWED = [
    ("tar.xz", lambda p: tar_with_window(p, xz_with_window), 24 << 20),
    ("tar.zst", lambda p: tar_with_window(p, zstd_with_window), 24 << 20),
    ("tar.bz2", lambda p: tar_with_window(p, lambda d: bz2.compress(d, 9)), 2 << 20),
    ("7z", seven_zip_with_window, 24 << 20),
]


# A decoder whose window cannot be allocated ran out of memory: that is
# MemoryError, never an archive read as damaged.
@pytest.mark.parametrize("suffix,make,room", WINDOWED, ids=[w[0] for w in WINDOWED])
def test_an_archive_whose_window_cannot_be_allocated_raises_memory_error(tmp_path, suffix, make, room):
    if suffix == "tar.zst" and not shutil.which("zstd"):
        pytest.skip("zstd is not installed (deps/apt/tests/vesko-archive.txt)")
    path = tmp_path / f"w.{suffix}"
    make(path)
    assert _vesko.open(str(path)).values("/a.txt::") == ["windowed" * 64]
    code = f"""
        try:
            print(_vesko.open({str(path)!r}).values("/a.txt::"))
        except MemoryError:
            print("MemoryError")
        except Exception as e:
            print("Exception", type(e).__name__, e)
    """
    done = run_child(code, room=room)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "MemoryError", done.stdout


# ---- Byte order marks and declared encodings ------------------------------------------

BOM = b"\xef\xbb\xbf"

# (file name, bytes, query, lines)
MARKED_FILES = [
    ("a.json", BOM + b'{"a": 1}', "/a", ["/a"]),
    ("b.jsonl", BOM + b'{"a": 1}\n{"a": 2}\n', "//a", ["/0/a", "/1/a"]),
    ("c.yaml", BOM + b"a: 1\n", "/a", ["/a"]),
    ("d.toml", BOM + b"a = 1\n", "/a", ["/a"]),
    ("e.xml", BOM + b"<r><a/></r>", "/r/a", ["/r/a"]),
    ("g.json", b"\xff\xfe" + '{"\u00e9": 1}'.encode("utf-16-le"), "/\u00e9", ["/\u00e9"]),
    ("h.json", b"\xfe\xff" + '{"a": 1}'.encode("utf-16-be"), "/a", ["/a"]),
]


@pytest.mark.parametrize("name,data,query,lines", MARKED_FILES)
def test_a_byte_order_mark_chooses_the_encoding_and_is_dropped(tmp_path, name, data, query, lines):
    path = tmp_path / name
    path.write_bytes(data)
    assert _vesko.run_file(query, str(path)) == lines


# A str that still starts with U+FEFF (text decoded without dropping the
# mark): the one leading mark is dropped for every format, as from a file.
# (format, text after the mark, query, lines)
MARKED_STRINGS = [
    ("json", '{"a": 1}', "/a::", ["1"]),
    ("json", '{"a": 1}', "/*", ["/a"]),
    ("json", '{"\u00e9": [1, 2]}', "/\u00e9/*::", ["1", "2"]),
    ("jsonl", '{"a": 1}\n{"a": 2}\n', "//a::", ["1", "2"]),
    ("yaml", "a: 1\n", "/a::", ["1"]),
    ("toml", "a = 1\n", "/a::", ["1"]),
    ("xml", "<r><a k='v'/></r>", "/r/a::k", ["v"]),
    ("html", "<p>x</p>", "//p::", ["x"]),
    ("csv", "a,b\n1,2\n", "/*::a", ["1"]),
    ("tsv", "a\tb\n1\t2\n", "/*::a", ["1"]),
]


@pytest.mark.parametrize("fmt,text,query,lines", MARKED_STRINGS)
def test_a_leading_mark_in_a_str_is_dropped(fmt, text, query, lines):
    assert _vesko.run(query, "\ufeff" + text, fmt) == lines
    assert _vesko.loads("\ufeff" + text, fmt).values(query) == _vesko.loads(text, fmt).values(query)


def test_only_one_leading_mark_is_dropped():
    # A second mark, or one past the start, is the text's own.
    with pytest.raises(ValueError, match="parsing JSON"):
        _vesko.loads('\ufeff\ufeff{"a": 1}', "json")
    assert _vesko.run("/a::", '{"a": "\ufeffx"}', "json") == ["\ufeffx"]
    assert _vesko.run("/r::", "\ufeff<r>\ufeff</r>", "xml") == ["\ufeff"]


# (bytes of an XML file, the name of its element)
DECLARED_XML = [
    (b"<?xml version='1.0' encoding='ISO-8859-1'?><r><caf\xe9/></r>", "caf\u00e9"),
    (b'<?xml version="1.0" encoding="windows-1251"?><r><\xcf\xf0\xe8/></r>', "\u041f\u0440\u0438"),
    (b'<?xml version="1.0" encoding="UTF-8"?><r><caf\xc3\xa9/></r>', "caf\u00e9"),
    (b'\xff\xfe' + '<?xml version="1.0"?><r><caf\u00e9/></r>'.encode("utf-16-le"), "caf\u00e9"),
]


@pytest.mark.parametrize("data,name", DECLARED_XML)
def test_an_xml_declaration_chooses_the_encoding(tmp_path, data, name):
    path = tmp_path / "doc.xml"
    path.write_bytes(data)
    assert _vesko.run_file("/r/*", str(path)) == [f"/r/{name}"]


def test_an_unknown_declared_encoding_is_a_decoding_error(tmp_path):
    path = tmp_path / "doc.xml"
    path.write_bytes(b'<?xml version="1.0" encoding="no-such-thing"?><r/>')
    message = 'decoding error: the XML declaration names the unknown encoding "no-such-thing"'
    with pytest.raises(ValueError) as info:
        _vesko.load(str(path))
    assert str(info.value) == message
    with pytest.raises(ValueError) as info:
        _vesko.open(str(path))
    assert str(info.value) == (
        f"reading {path}: unknown encoding label no-such-thing"
        " (labels are the Encoding Standard's: utf-8, windows-1251, koi8-r, iso-8859-2, …)"
    )


def test_unmarked_bytes_that_are_not_utf8_stay_refused(tmp_path):
    path = tmp_path / "bad.json"
    path.write_bytes(b'{"a": "\xe9"}')
    with pytest.raises(ValueError, match=r"^reading .*bad\.json: not valid UTF-8 at line 1 \(byte 7\)$"):
        _vesko.load(str(path))


# ---- Deep HTML and Markdown ----------------------------------------------------

CAP = 512


def deepest(doc, query="//*"):
    return max(path.count("/") for path in doc.values(query))


# (name, text, format, the deepest element's depth at most, what holds the "x")
DEEP = [
    ("divs", "<div>" * 20000 + "x", "html", CAP + 2, "//div"),
    ("lists", "<ul><li>" * 20000 + "x", "html", 2 * CAP + 2, "//li"),
    ("items in lists", "<li><ol>" * 20000 + "x", "html", 2 * CAP + 3, "//li"),
    ("definitions", "<dl><dt>" * 20000 + "x", "html", 2 * CAP + 2, "//dt"),
    ("adopted links", "<a>x<div>" * 20000, "html", 2 * CAP + 2, "//a"),
    ("links around spans", "<a><span><div>" * 20000 + "x", "html", 3 * CAP + 2, "//div"),
    ("links around formatting", "<a><b><div>" * 20000 + "x", "html", 3 * CAP + 2, "//b"),
    ("headings in blocks", "<h1><div>" * 20000 + "x", "html", 2 * CAP + 3, "//h1"),
    ("mismatched headings", "<h1><div>x</h2>" * 20000, "html", 4, "//h1"),
    ("options in blocks", "<option><div>" * 20000 + "x", "html", 2 * CAP + 3, "//option"),
    ("ruby text in blocks", "<rt><div>" * 20000 + "x", "html", 2 * CAP + 3, "//rt"),
    ("quotes", ">" * 20000 + " x\n", "markdown", CAP + 3, "//p"),
    ("bullet lists", "- " * 20000 + "x\n", "markdown", 2 * CAP + 2, "//li"),
    ("numbered lists", "1. " * 20000 + "x\n", "markdown", 2 * CAP + 2, "//li"),
    ("lists in quotes", "> - " * 20000 + "x\n", "markdown", 3 * CAP + 2, "//li"),
]


@pytest.mark.parametrize("text,word,bound,holder", [c[1:] for c in DEEP], ids=[c[0] for c in DEEP])
def test_deep_nesting_attaches_near_the_cap(text, word, bound, holder):
    doc = _vesko.loads(text, word)
    assert min(CAP, bound) <= deepest(doc) <= bound
    assert doc.values(holder)


# Markdown that nests little reads as it always has.
ORDINARY_MARKDOWN = [
    (
        "> a\n> > b\n\n- x\n  - y\n    1. z\n",
        [
            "/html/body/blockquote",
            "/html/body/blockquote/p",
            "/html/body/blockquote/blockquote",
            "/html/body/blockquote/blockquote/p",
            "/html/body/ul",
            "/html/body/ul/li",
            "/html/body/ul/li/ul",
            "/html/body/ul/li/ul/li",
            "/html/body/ul/li/ul/li/ol",
            "/html/body/ul/li/ul/li/ol/li",
        ],
    ),
    (
        "* loose\n\n* list\n\n  > q\n  > - r\n",
        [
            "/html/body/ul",
            "/html/body/ul/li[1]",
            "/html/body/ul/li[1]/p",
            "/html/body/ul/li[2]",
            "/html/body/ul/li[2]/p",
            "/html/body/ul/li[2]/blockquote",
            "/html/body/ul/li[2]/blockquote/p",
            "/html/body/ul/li[2]/blockquote/ul",
            "/html/body/ul/li[2]/blockquote/ul/li",
        ],
    ),
    (
        "| h |\n|---|\n| c |\n\n- [x] done\n",
        [
            "/html/body/table",
            "/html/body/table/thead",
            "/html/body/table/thead/tr",
            "/html/body/table/thead/tr/th",
            "/html/body/table/tbody",
            "/html/body/table/tbody/tr",
            "/html/body/table/tbody/tr/td",
            "/html/body/ul",
            "/html/body/ul/li",
            "/html/body/ul/li/input",
        ],
    ),
]


@pytest.mark.parametrize("text,paths", ORDINARY_MARKDOWN)
def test_ordinary_markdown_reads_as_before(text, paths):
    assert _vesko.loads(text, "markdown").values("/html/body//*") == paths


def test_formatting_left_open_is_opened_again_only_within_a_bound():
    n = 2000
    doc = _vesko.loads("".join(f"<p><b class=c{i}>x" for i in range(n)), "html")
    assert len(doc.values("//p")) == n
    # Opened again in every later paragraph, the run would hold n * n / 2.
    assert n <= len(doc.values("//b")) <= 25 * n


@pytest.mark.parametrize("road,query,answer", [("text:", "//*::text", "['x']"), ("", "//i @| count", "[1000000]")],
                         ids=["text", "elements"])
def test_formatting_left_open_past_the_depth_bound_reads_in_bounded_memory(tmp_path, road, query, answer):
    # Past the depth bound each element is placed unopened: it holds nothing,
    # so none is made again at each later tag, and no walk lists its siblings.
    path = tmp_path / "open.html"
    path.write_text("<b><i>" * 1_000_000 + "x")
    done = run_child("""
        import sys, _vesko
        print(_vesko.open(sys.argv[1] + sys.argv[2]).values(sys.argv[3]))
    """, road, str(path), query, room=320 << 20)
    assert done.returncode == 0, done.stderr[-300:]
    assert done.stdout.strip() == answer


ORDINARY_HTML = [
    ("<p><b>x<p>y", "//b", ["/html/body/p[1]/b", "/html/body/p[2]/b"]),
    ("<p><b class=a>x<p><i class=b>y<p>z", "//p/*", ["/html/body/p[1]/b", "/html/body/p[2]/b", "/html/body/p[3]/b"]),
    ("<ul><li>a<li>b<ul><li>c</ul></ul>", "//li", ["/html/body/ul/li[1]", "/html/body/ul/li[2]", "/html/body/ul/li[2]/ul/li"]),
    ("<a href=1>x<div>y<a href=2>z</div>", "//a", ["/html/body/a", "/html/body/div/a[1]", "/html/body/div/a[2]"]),
]


@pytest.mark.parametrize("text,query,paths", ORDINARY_HTML)
def test_ordinary_html_reads_as_before(text, query, paths):
    assert _vesko.loads(text, "html").values(query) == paths


# ---- Deep values reach Python without recursion -----------------------------

def nested_records(levels):
    return "= 1" + " | %(a = $_)" * levels


@pytest.mark.parametrize("levels", [1, 2000, 10_000])
def test_deep_values_convert_without_recursion_error(levels):
    (value,) = _vesko.loads("{}", "json").values(nested_records(levels))
    depth = 0
    while isinstance(value, dict):
        value = value["a"]
        depth += 1
    assert (depth, value) == (levels, 1)


def test_a_value_past_the_depth_limit_is_a_value_error():
    with pytest.raises(ValueError, match="nested too deeply to convert: more than 10000 levels"):
        _vesko.loads("{}", "json").values(nested_records(10_001))


# ---- Macro expansions share the expansion budget ----------------------------

DOUBLING_MACRO = 'macro &d($a): = "${/a::form} + ${/a::form}" ; /x[:: == '


def doubling_calls(levels):
    return DOUBLING_MACRO + "&d(" * levels + "1" + ")" * levels + "]"


def test_moderate_macro_nesting_still_expands():
    doc = _vesko.loads('{"x": 1024}', "json")
    assert doc.values(doubling_calls(10)) == ["/x"]


@pytest.mark.parametrize("levels", [18, 22, 30])
def test_doubling_macros_are_refused_by_the_budget(levels):
    with pytest.raises(ValueError) as raised:
        _vesko.loads('{"x": 1}', "json").values(doubling_calls(levels))
    message = str(raised.value)
    assert "macro '&d' expands the query past 1000000 tokens" in message
    assert len(message) < 1000


# ---- Messages quote an excerpt of a long input ------------------------------

LONG = 200_000
EXCERPTS = [
    ("a long literal where a path belongs", lambda: _vesko.loads("{}", "json").values('"' + "y" * LONG + '"')),
    ("a long unknown command", lambda: _vesko.loads("{}", "json").values("/x | " + "q" * LONG)),
    ("a long macro expansion that does not parse",
     lambda: _vesko.loads("{}", "json").values(
         'macro &b($a): = "${/a::form} ((" ; /x[:: == &b("' + "y" * LONG + '")]')),
    ("a long LIKE pattern", lambda: _vesko.translate("SELECT * FROM t WHERE a LIKE '" + "a_" * (LONG // 2) + "'", "sql")),
]


@pytest.mark.parametrize("call", [c for _, c in EXCERPTS], ids=[n for n, _ in EXCERPTS])
def test_messages_quote_an_excerpt_with_the_full_length(call):
    with pytest.raises(ValueError) as raised:
        call()
    message = str(raised.value)
    assert len(message) < 1000, message[:200]
    assert "\u2026 (" in message and " characters)" in message


X = "x" * LONG
# Queries whose error quotes a name, a number or a token of 200,000 characters.
QUERY_EXCERPTS = [
    ("a positional index", "/a[" + "9" * LONG + "]"),
    ("an unknown fragment", "/a &" + X),
    ("a fragment given arguments it lacks", "def &" + X + ": /a; /b &" + X + "(1)"),
    ("a fragment defined twice", "def &" + X + ": /a; def &" + X + ": /b; /c"),
    ("a pure macro called as data-aware", "macro &" + X + ": ^ | 'b'; /a &" + X + "!()"),
    ("a number with two thousands separators", "/a[::x = " + "1" * LONG + ",000,000]"),
    ("a push dot glued to a name", "/a | " + X + ".(1)"),
    ("a record field read on a path", "/a:" + X),
    ("a csv delimiter", '/a @| csv("' + X + '")'),
    ("an encoding label", '/a | encoding("' + X + '")'),
    ("a decode scheme", "/a | decode(" + X + ")"),
    ("a property before '<--'", "/a::" + X + " <--(::b)"),
    ("an index on a value", "/a | (1)[" + X + "]"),
    ("a call operand without a topic", "/a | [" + X + "() = 1]"),
    ("a bare word in a body", "/a | .(" + X + ")"),
    ("a join position", "/a[$$" + "9" * LONG + " = 1]"),
    ("a retired join reference", "/a[$*" + "9" * LONG + " = 1]"),
    ("an interpolation hole", '/a | "${' + X + '}"'),
]


@pytest.mark.parametrize("query", [q for _, q in QUERY_EXCERPTS], ids=[n for n, _ in QUERY_EXCERPTS])
def test_query_errors_quote_an_excerpt_with_the_full_length(query):
    with pytest.raises(ValueError) as raised:
        _vesko.run(query, "{}", "json")
    message = str(raised.value)
    assert len(message) < 1500, message[:200]
    assert "\u2026 (" in message and " characters)" in message, message[:200]
    if message.startswith("parse error"):
        assert re.search(r"\(at character \d+\)$", message), message[-100:]


def test_a_definitions_file_error_quotes_an_excerpt():
    with pytest.raises(ValueError) as raised:
        _vesko.parse_defs("def &a: /b;\n" + X)
    message = str(raised.value)
    assert len(message) < 1000 and "\u2026 (" in message, message[:200]


# ---- A plan grows with its query ---------------------------------------------

@pytest.mark.parametrize("steps", [1_000, 10_000])
def test_a_long_path_plans_in_proportion(steps):
    doc = _vesko.loads('{"a": {"a": 1}}', "json")
    query = "/a" * steps
    plan = doc.plan(query)
    # Every step writes one bounded record; none repeats the whole path before it.
    assert len(plan) < 1000 * steps
    assert plan.count("[/plan/@steps]") == steps
    assert doc.values(query, budget="nodes=1000") == []


# ---- One run's generated values share one bound ---------------------------------

ITEMS = json.dumps({"items": list(range(50))})

# Each value alone is within its own cap; fifty of them are not.
GENERATING = [
    ("/items/* | 'x' | repeat(30000000)", "repeat"),
    ("/items/* | 'x' | rpad(30000000)", "rpad"),
    ("/items/* | (1..10000000) @| sum", "a spread of values"),
]


@pytest.mark.parametrize("query,what", GENERATING)
def test_generated_values_share_the_runs_bound(query, what):
    with pytest.raises(ValueError, match=f"refused: {what}: the values one run generates would exceed 1073741824 bytes"):
        _vesko.run(query, ITEMS, "json")


# A range that is only counted is never listed: the answer is the spread's
# count, as where the bounds read the node and the range is listed.
@pytest.mark.parametrize("query, answer", [
    ("/items/* | (1..10000000) @| count", "500000000"),
    ("/items/* | (10000000..1..-3) @| count", str(50 * 3333334)),
])
def test_a_counted_range_is_not_listed(query, answer):
    assert _vesko.run(query, ITEMS, "json") == [answer]


@pytest.mark.parametrize("counted, listed", [
    ("/* | (1..3) @| count", "/* | (1..(::n)) @| count"),
    ("/* | (2..-3..-2) @| count", "/* | (2..(::m)..-2) @| count"),
    ("/* @| group(::k) | (1..3) @| count", "/* @| group(::k) @| count"),
])
def test_a_counted_range_answers_as_the_listed_one(counted, listed):
    doc = _vesko.loads('{"a": {"n": 3, "m": -3, "k": "x"}, "b": {"n": 3, "m": -3, "k": "x"},'
                       ' "c": {"n": 3, "m": -3, "k": "y"}}', "json")
    assert doc.values(counted) == doc.values(listed)


def test_values_within_the_runs_bound_still_generate():
    assert _vesko.run("/items/* | (1..1000) @| count", ITEMS, "json") == ["50000"]
    assert _vesko.run("/items/* | 'x' | repeat(1000000) | cc @| sum", ITEMS, "json") == ["50000000"]


# ---- A node-id start over many ids ---------------------------------------------

@pytest.mark.parametrize("text, fmt, nodes", [
    ('{"a": {"b": 1, "c": 2}}', "json", 3),
    ("a: {b: 1, c: 2}\n", "yaml", 3),
    ("<a><b/><c/></a>", "xml", 3),
    ("<p>x</p>", "html", 4),
])
def test_ids_past_the_document_are_dropped_without_a_fault_each(text, fmt, nodes):
    doc = _vesko.loads(text, fmt)
    assert doc.values("//* @| count") == [nodes]
    assert doc.values("((!@(1..1000000))) @| count") == [nodes]
