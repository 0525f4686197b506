"""Inputs read through linked C libraries (cmark-gfm for Markdown,
tree-sitter for source code) under an address-space limit from far too
small to enough: each run answers or raises MemoryError, and the
interpreter never dies inside the library."""

import pytest

from child_process import run_child

READ = """
import sys, _vesko
try:
    print(_vesko.open(sys.argv[1]).values(sys.argv[2]))
except MemoryError:
    print("MemoryError")
"""


def sections(path, count):
    with open(path, "w") as f:
        for i in range(count):
            f.write(f"## Section {i}\n\nSome *emphasis* and **strong** text with `code` and a [link](http://x/{i}).\n\n"
                    f"| a | b | c |\n|---|---|---|\n| {i} | x{i} | *y* |\n| 1 | 2 | 3 |\n\n"
                    "- item one\n  - nested *a*\n    - deeper **b**\n- item two\n\n")


@pytest.fixture(scope="module")
def markdown(tmp_path_factory):
    path = tmp_path_factory.mktemp("md") / "many.md"
    sections(path, 8_000)  # about 1.7 MB
    return str(path)


@pytest.fixture(scope="module")
def python_source(tmp_path_factory):
    path = tmp_path_factory.mktemp("py") / "many.py"
    with open(path, "w") as f:
        for i in range(8_000):
            f.write(f"def f{i}(a, b):\n    x = [a + {i}, b * 2, {{'k': (a, b)}}]\n"
                    "    if a > b:\n        return x[0]\n    return sum(x[:2])\n\n")
    return str(path)


@pytest.mark.parametrize("source,target,query", [
    ("markdown", "", "//* @| count"),
    ("markdown", "text:", "//* @| count"),
    ("python_source", "", "//* @| count"),
], ids=["markdown-html", "markdown-text", "source-code"])
def test_answers_or_raises_memory_error_under_limits(request, source, target, query):
    path = request.getfixturevalue(source)
    whole = run_child(READ, target + path, query, timeout=120)
    assert whole.returncode == 0, whole.stderr
    answer = whole.stdout.strip()
    assert answer.startswith("[") and answer != "[0]"
    outcomes = set()
    for room in range(8 << 20, 160 << 20, 8 << 20):
        done = run_child(READ, target + path, query, room=room, timeout=120)
        assert done.returncode == 0, (room, done.returncode, done.stderr[-500:])
        assert done.stdout.strip() in (answer, "MemoryError"), room
        outcomes.add(done.stdout.strip())
    # The rooms run from too small to enough for the reading.
    assert outcomes == {answer, "MemoryError"}
