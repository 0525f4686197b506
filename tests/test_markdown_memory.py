"""Markdown read as HTML or as text, under an address-space limit from far
too small to enough: each run answers or raises MemoryError, and the
interpreter never dies inside the Markdown library."""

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


@pytest.mark.parametrize("target,query", [("", "//* @| count"), ("text:", "//* @| count")], ids=["html", "text"])
def test_markdown_answers_or_raises_memory_error_under_limits(markdown, target, query):
    whole = run_child(READ, target + markdown, query, timeout=120)
    assert whole.returncode == 0, whole.stderr
    answer = whole.stdout.strip()
    assert answer.startswith("[") and answer != "[0]"
    outcomes = set()
    for room in range(8 << 20, 160 << 20, 8 << 20):
        done = run_child(READ, target + markdown, query, room=room, timeout=120)
        assert done.returncode == 0, (room, done.returncode, done.stderr[-500:])
        assert "[cmark]" not in done.stderr, room
        assert done.stdout.strip() in (answer, "MemoryError"), room
        outcomes.add(done.stdout.strip())
    # The rooms run from too small to enough for the reading.
    assert outcomes == {answer, "MemoryError"}
