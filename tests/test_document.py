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
