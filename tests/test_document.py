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
    reads = [lambda: _vesko.loads(text, "jsonl"), lambda: _vesko.loads(text, "ndjson"), lambda: _vesko.load(path),
             lambda: _vesko.run_file("/", str(path)), lambda: _vesko.open(str(path)),
             lambda: _vesko.open("json2:" + str(path))]
    for read in reads:
        with pytest.raises(ValueError) as info:
            read()
        assert str(info.value) == f"parsing JSONL: {where}: {error}"


def test_load_infers_the_word_from_the_extension(tmp_path):
    path = tmp_path / "events.ndjson"
    path.write_text('{"a": 1}\n')
    assert _vesko.load(path).format == "jsonl"


def _in_thread(fn):
    box = {}

    def target():
        try:
            box["result"] = fn()
        except BaseException as e:  # the panic exception is not an Exception
            box["error"] = e

    t = threading.Thread(target=target)
    t.start()
    t.join()
    return box


def test_document_is_bound_to_its_thread():
    doc = _vesko.loads("{}", "json")
    box = _in_thread(lambda: doc.format)
    err = box["error"]
    assert not isinstance(err, Exception) and isinstance(err, BaseException)
    assert "_vesko::Document is unsendable, but sent to another thread" in str(err)
    assert "sent to another thread" in str(_in_thread(lambda: repr(doc))["error"])
    assert "sent to another thread" in str(_in_thread(lambda: doc.values("/a"))["error"])
    # Still usable on its own thread afterwards.
    assert doc.format == "json"


def test_dropping_on_a_foreign_thread_warns_and_survives():
    code = """
import threading, _vesko
docs = [_vesko.loads('{"a": 1}', 'json')]
def drop():
    docs.pop()
t = threading.Thread(target=drop); t.start(); t.join()
print("alive")
"""
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert run.returncode == 0 and run.stdout.strip() == "alive"
    assert "_vesko::Document is unsendable, but is being dropped on another thread" in run.stderr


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
        ("<a>", "parsing XML: unclosed element '<a>'"),
        ("", "parsing XML: no root element"),
        ("<a>&nbsp;</a>", "parsing XML: unknown entity reference '&nbsp;'"),
        ("<a></b>", "parsing XML: ill-formed document: expected `</a>`, but `</b>` was found"),
    ],
)
def test_xml_errors_carry_the_context(text, message):
    with pytest.raises(ValueError) as info:
        _vesko.loads(text, "xml")
    assert str(info.value) == message
