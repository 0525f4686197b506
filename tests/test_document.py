import subprocess
import sys
import threading

import pytest

import _vesko


def test_repr_and_format_keep_the_word_as_given():
    assert repr(_vesko.loads('{"a": 1}', "json")) == "<vesko.Document format='json'>"
    doc = _vesko.loads('{"a": 1}\n{"a": 2}', "ndjson")
    assert repr(doc) == "<vesko.Document format='ndjson'>" and doc.format == "ndjson"
    assert _vesko.loads("a: 1", "yaml").format == "yaml"


@pytest.mark.parametrize(
    "text,word,prefix",
    [
        ("{", "json", "parsing JSON: "),
        ("", "json", "parsing JSON: "),
        ("[1,", "json2", "parsing JSON: "),
        ('{}\n{"a"', "jsonl", "parsing JSONL: "),
        ("a: [", "yaml", "parsing YAML: "),
        ("x =", "toml", "parsing TOML: "),
    ],
)
def test_reader_errors_carry_their_context(text, word, prefix):
    with pytest.raises(ValueError) as info:
        _vesko.loads(text, word)
    assert str(info.value).startswith(prefix) and len(str(info.value)) > len(prefix)


@pytest.mark.parametrize(
    "text,where,error",
    [
        # Blank lines are lines of the text, not records; the column is the
        # one within the record's own line.
        ('{"a": 1}\n\n{"a": 2}\r\n{"a" 3}\n{"a": 4}\n', "record 3, line 4", "expected `:` at line 1 column 6"),
        ("\n\n  [1,\n", "record 1, line 3", "EOF while parsing a value at line 1 column 5"),
        ("{}\n" * 10 + "{}x\n", "record 11, line 11", "trailing characters at line 1 column 3"),
    ],
)
def test_a_bad_json_lines_record_names_its_line_in_the_text(tmp_path, text, where, error):
    path = tmp_path / "events.jsonl"
    path.write_bytes(text.encode())
    reads = [lambda: _vesko.loads(text, "jsonl"), lambda: _vesko.loads(text, "ndjson")]
    for read in reads:
        with pytest.raises(ValueError) as info:
            read()
        assert str(info.value) == f"parsing JSONL: {where}: {error}"
    # Read from a file by name, whichever function reads it, the message names it.
    for read in [lambda: _vesko.load(path), lambda: _vesko.run_file("/", str(path)), lambda: _vesko.open(str(path)),
                 lambda: _vesko.open("json2:" + str(path))]:
        with pytest.raises(ValueError) as info:
            read()
        assert str(info.value) == f"reading {path}: parsing JSONL: {where}: {error}"


# (file name, its malformed text, what the reader says of the place)
MALFORMED_FILES = [
    ("a.json", '{\n "a": [1,\n', "parsing JSON: EOF while parsing a value at line 3 column 0"),
    ("a.yaml", "a: [1\nb: 2\n", "parsing YAML: did not find expected ',' or ']' at line 2 column 2, while parsing a "
                                 "flow sequence at line 1 column 4"),
    ("a.yml", "a: 1\n b: 2\n", "parsing YAML: mapping values are not allowed in this context at line 2 column 3"),
    ("nul.yaml", 'a: 1\nb: "x\0y"\n', "parsing YAML: control characters are not allowed at line 2 (byte 10)"),
    ("a.toml", "x = 1\ny = \n", "parsing TOML: Error while parsing key-value pair: expected value, saw '\\n' at line 2 "
                                "column 5"),
    ("a.jsonl", '{"a":1}\n{"b":\n', "parsing JSONL: record 2, line 2: EOF while parsing a value at line 1 column 5"),
    ("a.csv", "a,b\n1,2,3\n", "parsing CSV: line 2: the record has 3 fields but the header has 2"),
    ("a.tsv", "a\tb\n1\n", "parsing CSV: line 2: the record has 1 field but the header has 2"),
    ("a.xml", "<a>\n<b></a>", "parsing XML: ill-formed document: expected `</b>`, but `</a>` was found at line 2 column 4"),
    ("a.conllu", "x\tHi\n\n", "reading CoNLL-U: CoNLL-U line 1: malformed token id x"),
]


@pytest.mark.parametrize("name,body,error", MALFORMED_FILES, ids=[m[0] for m in MALFORMED_FILES])
def test_a_malformed_file_read_by_name_is_named_with_the_place(tmp_path, name, body, error):
    path = tmp_path / name
    path.write_text(body)
    for read in [lambda: _vesko.load(path), lambda: _vesko.load(str(path)), lambda: _vesko.run_file("/*", str(path)),
                 lambda: _vesko.open(str(path))]:
        with pytest.raises(ValueError) as info:
            read()
        assert str(info.value) == f"reading {path}: {error}"
    # The same text handed over as a string has no file to name.
    word = {"yml": "yaml", "conllu": "conllu"}.get(name.split(".")[1], name.split(".")[1])
    with pytest.raises(ValueError) as info:
        _vesko.loads(body, word)
    assert str(info.value) == error


def test_a_format_word_that_names_no_reader_is_not_blamed_on_the_file(tmp_path):
    path = tmp_path / "a.json"
    path.write_text("{}")
    with pytest.raises(ValueError) as info:
        _vesko.load(path, "klingon")
    assert str(info.value) == "unknown format: klingon"


def test_load_infers_the_word_from_the_extension(tmp_path):
    path = tmp_path / "events.ndjson"
    path.write_text('{"a": 1}\n')
    assert _vesko.load(path).format == "jsonl"


def _in_thread(fn):
    box = {}

    def target():
        try:
            box["result"] = fn()
        except Exception as e:
            box["error"] = e

    t = threading.Thread(target=target)
    t.start()
    t.join()
    return box


def test_document_is_bound_to_its_thread():
    doc = _vesko.loads("{}", "json")
    box = _in_thread(lambda: doc.format)
    err = box["error"]
    # An error of its own that `except Exception` catches, not the engine's panic.
    assert type(err) is RuntimeError
    assert "_vesko::Document is unsendable, but sent to another thread" in str(err)
    assert "sent to another thread" in str(_in_thread(lambda: repr(doc))["error"])
    assert "sent to another thread" in str(_in_thread(lambda: doc.values("/a"))["error"])
    # Still usable on its own thread afterwards.
    assert doc.format == "json"


# A Document dropped on another thread than its maker's is freed there: the
# database file it holds open is closed, and nothing is reported.
DROPPED_ELSEWHERE = """
import concurrent.futures, os, sqlite3, sys, threading, _vesko
path = sys.argv[1]
con = sqlite3.connect(path)
con.execute("create table t (a)")
con.executemany("insert into t values (?)", [(i,) for i in range(100)])
con.commit()
con.close()
reports = []
sys.unraisablehook = lambda report: reports.append(str(report.exc_value))
def held():
    return sum(os.path.realpath(f"/proc/self/fd/{fd}") == path for fd in os.listdir("/proc/self/fd"))
def made():
    doc = _vesko.open(path)
    assert doc.values("/t/* @| count") == [100]
    return doc
with concurrent.futures.ThreadPoolExecutor(1) as pool:
    # made on the worker, dropped on this thread
    doc = pool.submit(made).result()
    assert held() == 1
    del doc
    print("main", held(), reports)
    # made on this thread, dropped on the worker
    docs = [made()]
    pool.submit(docs.pop).result()
    print("worker", held(), reports)
"""


def test_a_document_dropped_on_another_thread_is_freed_there(tmp_path):
    path = str(tmp_path / "t.db")
    run = subprocess.run([sys.executable, "-c", DROPPED_ELSEWHERE, path], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split("\n")[:2] == ["main 0 []", "worker 0 []"]


def test_methods_take_query_and_budget_by_keyword():
    doc = _vesko.loads("{}", "json")
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'query'"):
        doc.values()
    with pytest.raises(TypeError, match="argument 'budget'"):
        doc.values("/a", budget=5)


@pytest.mark.parametrize(
    "text,word",
    [("<r a='1'>t</r>", "xml"), ("", "html"), ("<p>x", "html"), ("# T\n\n| a |\n|---|\n| 1 |\n", "markdown")],
)
def test_xml_html_and_markdown_build_documents(text, word):
    assert _vesko.loads(text, word).format == word


@pytest.mark.parametrize(
    "text,message",
    [
        ("<a>", "parsing XML: unclosed element '<a>' at line 1 column 1"),
        ("", "parsing XML: no root element"),
        ("<a>&nbsp;</a>", "parsing XML: unknown entity reference '&nbsp;' at line 1 column 4"),
        ("<a>\n  </b>", "parsing XML: ill-formed document: expected `</a>`, but `</b>` was found at line 2 column 3"),
        # Nothing but markup and white space stands outside the root element.
        ("<r/>tail words", "parsing XML: content after the root element at line 1 column 5"),
        ("<r/>\n<!-- c -->\n x", "parsing XML: content after the root element at line 3 column 2"),
        ("lead <r/>", "parsing XML: ill-formed document: text before the root element at line 1 column 1"),
        ("<r/>&#65;", "parsing XML: content after the root element at line 1 column 5"),
        ("<r/><![CDATA[x]]>", "parsing XML: content after the root element at line 1 column 5"),
        ("<r><p:e/></r>", "parsing XML: ill-formed document: the namespace prefix of `p:e` is not declared "
                          "at line 1 column 4"),
        ("<r q:a='1'/>", "parsing XML: ill-formed document: the namespace prefix of `q:a` is not declared "
                         "at line 1 column 4"),
    ],
)
def test_xml_errors_carry_the_context(text, message):
    with pytest.raises(ValueError) as info:
        _vesko.loads(text, "xml")
    assert str(info.value) == message


# ---- YAML merge keys ---------------------------------------------------------------

COMPOSE = """\
x-defaults: &defaults
  image: app:1.0
  restart: always
  environment: &env
    LOG: info
services:
  web:
    <<: *defaults
    ports: ["80:80"]
  worker:
    <<: *defaults
    image: app:2.0
    environment:
      <<: *env
      QUEUE: jobs
  cron: {<<: *defaults}
"""


def test_merge_keys_in_a_compose_file_on_every_yaml_road(tmp_path):
    path = tmp_path / "compose.yaml"
    path.write_text(COMPOSE)
    for doc in (_vesko.loads(COMPOSE, "yaml"), _vesko.open(str(path))):
        assert doc.values("/services/*/image::") == ["app:1.0", "app:2.0", "app:1.0"]
        assert doc.values("/services/worker/environment/*::") == ["info", "jobs"]
        assert doc.values("/services/cron/*::") == ["app:1.0", "always", None]
        assert doc.nodes("/services/*/'<<'") == []
    # The compact layout holds scalars as properties.
    compact = _vesko.open("json2:" + str(path))
    assert compact.values("/services/*::image") == ["app:1.0", "app:2.0", "app:1.0"]
    assert compact.values("/services/worker/environment::QUEUE") == ["jobs"]


def merge_document(rng):
    """A YAML text of anchored mappings and mappings that merge them: aliases,
    lists of aliases, mappings written in place, merged mappings that merge
    in turn, keys written beside a merge, in block and flow style."""
    keys = [f"k{i}" for i in range(6)]
    anchors = []
    # The anchors each anchored mapping merges, itself included. A list of
    # merges names mappings of disjoint lines only: where two share a merged
    # mapping, PyYAML 6.0.5 lets the later one's own keys win, against the
    # rule that the first mapping named wins (the readers' own tests hold it).
    lines = {}
    merged = set()

    def scalar():
        return rng.choice([str(rng.randint(-5, 99)), f"w{rng.randint(0, 9)}", f'"q {rng.randint(0, 9)}"', "null"])

    def merge_value():
        form = rng.random()
        if anchors and form < 0.45:
            name = rng.choice(anchors)
            merged.update(lines[name])
            return "*" + name
        if anchors and form < 0.8:
            named = []
            for name in rng.sample(anchors, len(anchors)):
                if len(named) < 3 and all(not (lines[name] & lines[n]) for n in named):
                    named.append(name)
            for name in named:
                merged.update(lines[name])
            return "[" + ", ".join("*" + a for a in named) + "]"
        return "{" + ", ".join(f"{k}: {scalar()}" for k in rng.sample(keys, rng.randint(1, 3))) + "}"

    def entries(depth):
        written = rng.sample(keys, rng.randint(0, 4))
        out = [(k, nested(depth) if depth < 2 and rng.random() < 0.2 else scalar()) for k in written]
        if rng.random() < 0.8:
            out.insert(rng.randint(0, len(out)), ("<<", merge_value()))
        return out

    def nested(depth):
        return "{" + ", ".join(f"{k}: {v}" for k, v in entries(depth + 1)) + "}"

    def block(items, indent):
        pad = " " * indent
        return "".join(f"{pad}{k}: {v}\n" for k, v in items) or f"{pad}k9: 0\n"

    text = ""
    for i in range(rng.randint(1, 4)):
        name = f"a{i}"
        merged = set()
        text += f"{name}: &{name}\n" + block(entries(1), 2)
        lines[name] = merged | {name}
        anchors.append(name)
    for i in range(rng.randint(1, 4)):
        if rng.random() < 0.3:
            text += f"use{i}: " + nested(0) + "\n"
        else:
            text += f"use{i}:\n" + block(entries(0), 2)
    return text


def test_merge_keys_read_as_pyyaml_reads_them(tmp_path):
    import json
    import random

    import yaml

    rng = random.Random(152)
    path = tmp_path / "m.yaml"
    merged = 0
    for _ in range(300):
        text = merge_document(rng)
        want = yaml.safe_load(text)
        path.write_text(text)
        for doc in (_vesko.loads(text, "yaml"), _vesko.open(str(path)), _vesko.open("json2:" + str(path))):
            assert json.loads(doc.values("^ | json")[0]) == want, text
        merged += "<<" in text
    assert merged > 250


@pytest.mark.parametrize("text, named", [
    ("p: &p 80\nq:\n  <<: *p\n", "*p is a scalar at line 3 column 7"),
    ("p: &p [1]\nq: {<<: *p}\n", "item 1 of *p is a scalar at line 2 column 9"),
    ("p: &p {x: 1}\nq: {<<: [*p, 2]}\n", "item 2 of the list is a scalar at line 2 column 9"),
])
def test_a_merge_of_what_is_no_mapping_is_refused_naming_it(tmp_path, text, named):
    import yaml

    with pytest.raises(yaml.YAMLError):
        yaml.safe_load(text)
    path = tmp_path / "bad.yaml"
    path.write_text(text)
    for read in (lambda: _vesko.loads(text, "yaml"), lambda: _vesko.open(str(path)),
                 lambda: _vesko.open("json2:" + str(path))):
        with pytest.raises(ValueError) as info:
            read()
        assert str(info.value).endswith(
            "parsing YAML: a merge key '<<' takes a mapping or a list of mappings, and " + named), info.value
