"""Every example the README shows, run as written: each "$ python
examples/run_query.py …" line of a console block is run with the output
lines under it as its expected output, and the pycon blocks run as doctests.
A query the README shows anywhere else must be one of those examples."""

import doctest
import re
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text(encoding="utf-8")
SCRIPT = "examples/run_query.py"


def blocks(language):
    """The fenced blocks of one language, each as its first line number and text."""
    found = []
    for match in re.finditer(r"^```" + language + r"\n(.*?)^```$", README, re.M | re.S):
        found.append((README.count("\n", 0, match.start()) + 2, match.group(1)))
    return found


def console_examples():
    """(line, query, file, expected output lines) of every console block."""
    examples = []
    for first, text in blocks("console"):
        for offset, line in enumerate(text.splitlines()):
            if line.startswith("$ "):
                words = shlex.split(line[2:])
                assert words[:2] == ["python", SCRIPT] and len(words) == 4, f"README line {first + offset}: {line}"
                examples.append([first + offset, words[2], words[3], []])
            else:
                assert examples and examples[-1][0] >= first, f"README line {first + offset}: output before a command"
                examples[-1][3].append(line)
    return examples


EXAMPLES = console_examples()


def test_the_readme_shows_examples_over_every_example_file():
    assert len(EXAMPLES) >= 12
    assert {Path(path).suffix for _, _, path, _ in EXAMPLES} >= {".json", ".yaml", ".csv", ".xml"}


@pytest.mark.parametrize("line,query,path,expected", EXAMPLES, ids=[f"line{e[0]}" for e in EXAMPLES])
def test_a_readme_query_prints_what_the_readme_shows(line, query, path, expected):
    done = subprocess.run(
        [sys.executable, SCRIPT, query, path], cwd=ROOT, capture_output=True, text=True, timeout=60
    )
    printed = done.stdout.splitlines() + done.stderr.splitlines()
    assert printed == expected, f"README line {line}"
    assert done.returncode == (1 if done.stderr else 0)


def test_every_query_the_readme_runs_is_an_example():
    shown = {(query, path) for _, query, path, _ in EXAMPLES}
    for first, text in blocks("sh"):
        for line in text.splitlines():
            words = shlex.split(line.replace("&&", " && "))
            for i, word in enumerate(words):
                if word == SCRIPT:
                    assert (words[i + 1], words[i + 2]) in shown, f"README line {first}: {line}"


def test_the_python_session_runs_as_shown(monkeypatch):
    monkeypatch.chdir(ROOT)
    parser = doctest.DocTestParser()
    sessions = blocks("pycon")
    assert sessions
    for first, text in sessions:
        test = parser.get_doctest(text, {}, "README", "README.md", first - 1)
        assert test.examples
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
        runner.run(test, out=sys.stdout.write)
        assert runner.summarize(verbose=False).failed == 0
