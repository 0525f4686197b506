"""Files of any size: a large file is mapped where it lies rather than read
into a buffer of its own, and answers as the same text read whole does; no
fixed size refuses a file, and a shortage of memory is a MemoryError naming
the file and the size asked."""

import os
import subprocess
import sys
import textwrap

import pytest

import _vesko

# A large file, read by every road (a file past 1 GiB is mapped: the
# shortage test below reaches that road).
BIG = 65 << 20

CITIES = [f"city{i:02d}" for i in range(37)]


def rows(kind):
    """One block of rows, repeated to the size asked: values vary within a
    block, so sums, groups and orders have something to tell apart."""
    out = []
    for i in range(5000):
        city, amount = CITIES[(i * 7) % 37], (i * 7919) % 10007
        if kind == "csv":
            out.append(f"{i},{city},{amount}\n")
        elif kind == "tsv":
            out.append(f"{i}\t{city}\t{amount}\n")
        elif kind == "jsonl":
            out.append(f'{{"id":{i},"city":"{city}","amount":{amount}}}\n')
        else:
            out.append(f"{i} {city} {amount}\n")
    return "".join(out).encode()


HEADERS = {"csv": b"id,city,amount\n", "tsv": b"id\tcity\tamount\n", "jsonl": b"", "lines": b""}
EXT = {"csv": "csv", "tsv": "tsv", "jsonl": "jsonl", "lines": "txt"}


@pytest.fixture(scope="module")
def big_files(tmp_path_factory):
    root = tmp_path_factory.mktemp("big")
    made = {}
    for kind in HEADERS:
        block = rows(kind)
        data = HEADERS[kind] + block * (BIG // len(block) + 1)
        path = root / f"rows.{EXT[kind]}"
        path.write_bytes(data)
        made[kind] = (str(path), data.decode())
    return made


# The query forms a row file answers, over each kind of row file; the rows
# of `lines:` are lines, read through their text.
FORMS = {
    "count": ("/row @| count", "/* @| count", "/line @| count"),
    "filtered count": ("/row[::amount > 5000] @| count", "/*[::amount > 5000] @| count",
                       '/line[:: *= " city05 "] @| count'),
    "sum": ("/row::amount @| sum", "/*::amount @| sum", '/line:: | s/^.* ([0-9]+)$/$1/ @| sum'),
    "min and max": ("/row::amount @| min", "/*::amount @| max", '/line:: | s/^[0-9]+ //  @| max'),
    "group count": ("/row @| group(::city) | %(c = $.city; n = ($_ @| count))",
                    "/* @| group(::city) | %(c = $.city; n = ($_ @| count))",
                    '/line:: | s/^[0-9]+ ([a-z0-9]+) .*$/$1/ @| frequencies'),
    "top": ("/row @| top(10; ::amount) | ::id", "/* @| top(10; ::amount) | ::id", "/line @| top(3; ::) | ::"),
    "first": ("/row[::city = 'city05'] @| first | ::id", "/*[::city = 'city05'] @| first | ::id",
              '/line[:: *= " city05 "] @| first | ::'),
}


def table_query(kind, form):
    row_query, json_query, line_query = FORMS[form]
    return {"csv": row_query, "tsv": row_query, "jsonl": json_query, "lines": line_query}[kind]


@pytest.mark.parametrize("kind", list(HEADERS))
@pytest.mark.parametrize("form", list(FORMS))
def test_a_mapped_file_answers_as_its_text_read_whole(big_files, kind, form):
    path, text = big_files[kind]
    query = table_query(kind, form)
    opened = _vesko.open(("lines:" if kind == "lines" else "") + path)
    whole = _vesko.loads(text, "text" if kind == "lines" else kind) if kind != "lines" else None
    got = opened.values(query)
    if kind == "lines":
        # The line document read from its whole text, by standard input.
        child = subprocess.run(
            [sys.executable, "-c", "import sys, _vesko; print(repr(_vesko.open('lines:-').values(sys.argv[1])))",
             query], input=text.encode(), capture_output=True, check=True, env=os.environ)
        assert repr(got) == child.stdout.decode().strip()
    else:
        assert got == whole.values(query)
    # load() maps the file too, and answers the same.
    if kind != "lines":
        assert _vesko.load(path).values(query) == got


def test_a_mapped_file_keeps_the_rules_of_its_reading(tmp_path):
    block = rows("csv")
    body = block * (BIG // len(block) + 1)
    # A byte order mark is no part of the header.
    marked = tmp_path / "marked.csv"
    marked.write_bytes(b"\xef\xbb\xbfid,city,amount\n" + body)
    assert _vesko.open(str(marked)).values("/row[1]::id") == ["0"]
    # Bytes that are no UTF-8 are refused where they stand, as in a file read whole.
    bad = tmp_path / "bad.csv"
    head = b"id,city,amount\n" + body
    bad.write_bytes(head + b"\xff\n")
    small = tmp_path / "small.csv"
    small.write_bytes(b"id\n\xff\n")
    with pytest.raises(ValueError) as big_error:
        _vesko.open(str(bad))
    with pytest.raises(ValueError) as small_error:
        _vesko.open(str(small))
    line = head.count(b"\n") + 1
    expected = str(small_error.value).replace(str(small), str(bad)).replace(
        "byte 3", f"byte {len(head)}").replace("line 2", f"line {line}")
    assert str(big_error.value) == expected


SHORTAGE = textwrap.dedent("""
    import resource, sys, _vesko
    vm = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + (256 << 20), resource.RLIM_INFINITY))
    road, path = sys.argv[1], sys.argv[2]
    try:
        if road == "load":
            _vesko.load(path)
        else:
            _vesko.open(("lines:" if road == "lines" else "") + path)
        print("read")
    except MemoryError as e:
        print("MemoryError", e)
    except Exception as e:
        print(type(e).__name__, e)
""")


@pytest.mark.parametrize("road", ["open", "lines", "load"])
def test_a_file_past_the_memory_is_a_memory_error_naming_it(tmp_path, road):
    # A file past 1 GiB is no longer refused by its size: what stops it is the
    # memory there is, said by name.
    path = tmp_path / "huge.json"
    size = (1 << 30) + 1
    with open(path, "wb") as f:
        f.truncate(size)  # sparse: nothing is written
    done = subprocess.run([sys.executable, "-c", SHORTAGE, road, str(path)], capture_output=True, text=True,
                          timeout=120, env=os.environ)
    assert done.stdout.strip() == (
        f"MemoryError reading {path}: out of memory: {size} bytes could not be held"), done.stderr


def tree_texts():
    """A tree file of each kind, with what its reading tells apart: nested
    records, texts with escapes and beyond ASCII, numbers of each kind."""
    people = [{"id": i, "name": f"n{i}\u00e9\\\"q", "city": CITIES[i % 37], "amount": (i * 7919) % 10007 - 300,
               "score": i / 8, "tags": [f"t{i % 5}", f"t{i % 3}"], "ok": i % 2 == 0} for i in range(400)]
    import json as js
    xml = ["<?xml version='1.0' encoding='UTF-8'?>\n<people>"]
    for p in people:
        xml.append(f"<p id='{p['id']}' ok='{str(p['ok']).lower()}'><name>{p['name'].replace('&', '&amp;')}</name>"
                   f"<city>{p['city']}</city><amount>{p['amount']}</amount><!-- c --><![CDATA[<x>{p['id']}]]></p>")
    xml.append("</people>\n")
    yaml = "".join(f"- id: {p['id']}\n  name: {js.dumps(p['name'])}\n  city: {p['city']}\n  amount: {p['amount']}\n"
                   f"  tags: [{', '.join(p['tags'])}]\n" for p in people)
    toml = "".join(f"[[p]]\nid = {p['id']}\nname = {js.dumps(p['name'])}\ncity = \"{p['city']}\"\n"
                   f"amount = {p['amount']}\nscore = {p['score']}\n\n" for p in people)
    return {
        "json": (js.dumps(people, ensure_ascii=False, indent=1),
                 ["/* @| count", "/*::amount @| sum", "/*[::city = 'city05'] | ::name", "/*[17]/tags/*",
                  "/* @| top(5; ::amount) | ::id", "/*[::ok = true] @| count", "/*::score @| max"]),
        "xml": ("".join(xml), ["/people/p @| count", "/people/p/amount:: @| sum", "/people/p[::id = '17']/name::",
                               "/people/p[3]::", "/people/p @| top(3; ::ok) | ::id"]),
        "yaml": (yaml, ["/* @| count", "/*::amount @| sum", "/*[::city = 'city05'] | ::name", "/*[9]/tags/*"]),
        "toml": (toml, ["/p/* @| count", "/p/*::amount @| sum", "/p/*[::city = 'city05'] | ::name",
                        "/p/*::score @| max"]),
    }


@pytest.fixture
def mapped_trees():
    """Every file mapped where it lies, as a file past 1 GiB is."""
    before = _vesko._testing.set_map_input_from(1)
    yield
    _vesko._testing.set_map_input_from(before)


@pytest.mark.parametrize("kind", ["json", "xml", "yaml", "toml"])
def test_a_mapped_tree_file_answers_as_its_copy_and_outlives_its_file(tmp_path, kind):
    text, queries = tree_texts()[kind]
    path = tmp_path / f"tree.{kind}"
    path.write_text(text, encoding="utf-8")
    copied = _vesko.open(str(path))
    want = {q: copied.values(q) for q in queries}
    assert all(want.values()), want
    before = _vesko._testing.set_map_input_from(1)
    try:
        opened = _vesko.open(str(path))
        loaded = _vesko.load(str(path))
    finally:
        _vesko._testing.set_map_input_from(before)
    assert {q: opened.values(q) for q in queries} == want
    assert {q: loaded.values(q) for q in queries} == want
    # The tree keeps nothing of the mapping: the file cut short (or gone)
    # under the live documents faults nothing and changes no answer.
    os.truncate(path, 0)
    path.unlink()
    assert {q: opened.values(q) for q in queries} == want
    assert {q: loaded.values(q) for q in queries} == want


TREE_SHORTAGE = textwrap.dedent("""
    import resource, sys, _vesko
    _vesko._testing.set_map_input_from(1)
    path = sys.argv[1]
    vm = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize:")) * 1024
    # Room for the mapping, not for the tree it would build.
    resource.setrlimit(resource.RLIMIT_AS, (vm + (48 << 20), resource.RLIM_INFINITY))
    try:
        _vesko.open(path).values("/* @| count")
        print("read")
    except MemoryError as e:
        print("MemoryError", e)
    except Exception as e:
        print(type(e).__name__, e)
""")


def test_a_mapped_tree_past_the_memory_is_a_memory_error_naming_it(tmp_path):
    path = tmp_path / "records.json"
    record = '{"id":1,"a":2,"b":3,"c":4,"d":5,"e":6,"f":7,"g":8}'
    path.write_text("[" + ",".join([record] * 600_000) + "]")
    done = subprocess.run([sys.executable, "-c", TREE_SHORTAGE, str(path)], capture_output=True, text=True,
                          timeout=120, env=os.environ)
    out = done.stdout.strip()
    assert out.startswith(f"MemoryError out of memory reading {path}: an allocation of "), (out, done.stderr)
    assert out.endswith(" bytes failed") and int(out.split()[-3]) > 0


@pytest.mark.parametrize("kind", ["json", "xml", "yaml", "toml"])
def test_a_large_tree_file_past_the_memory_there_is_is_refused_naming_its_size(tmp_path, mapped_trees, kind):
    # The tree needs at least about its text's size: where the system has
    # less, the open says so before reading rather than being ended by it.
    text, _ = tree_texts()[kind]
    path = tmp_path / f"tree.{kind}"
    path.write_text(text, encoding="utf-8")
    size = path.stat().st_size
    before = _vesko._testing.assume_memory_available(size - 1)
    try:
        for read in (_vesko.open, _vesko.load):
            with pytest.raises(MemoryError) as refused:
                read(str(path))
            assert str(refused.value) == f"reading {path}: out of memory: {size} bytes could not be held"
    finally:
        _vesko._testing.assume_memory_available(before)
    assert _vesko.open(str(path)).values("/* @| count")
