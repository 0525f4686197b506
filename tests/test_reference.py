"""Every example of the language reference (docs/reference/*.md), run as
written: each "$ python examples/run_query.py …" line of a console block with
the lines under it as its output, each pycon block as a doctest, and each row
of a function table as its query and the answer in its last cell. The
function pages hold an entry for every function of the library's table."""

import doctest
import json
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
PAGES = sorted((ROOT / "docs" / "reference").glob("*.md"))
SCRIPT = "examples/run_query.py"


def page_text(page):
    return page.read_text(encoding="utf-8")


def blocks(page, language):
    """The fenced blocks of one language in a page, each as its first line number and text."""
    text = page_text(page)
    return [(text.count("\n", 0, m.start()) + 2, m.group(1))
            for m in re.finditer(r"^```" + language + r"\n(.*?)^```$", text, re.M | re.S)]


def console_examples():
    """(page:line, the script's arguments before the source (options, then the query), source,
    expected output lines) of every console block."""
    examples = []
    for page in PAGES:
        for first, text in blocks(page, "console"):
            start = len(examples)
            for offset, line in enumerate(text.splitlines()):
                where = f"{page.name}:{first + offset}"
                if line.startswith("$ "):
                    # python SCRIPT [options] QUERY SOURCE
                    words = shlex.split(line[2:])
                    assert words[:2] == ["python", SCRIPT] and len(words) >= 4, where
                    examples.append([where, words[2:-1], words[-1], []])
                else:
                    assert len(examples) > start, f"{where}: output before a command"
                    examples[-1][3].append(line)
    return examples


def unescape(cell):
    return cell.replace("\\|", "|")


# A table row of a function page: | `name`[, `alias`] | what it gives | `query`[ over `source`] | answer |
# The source is the page's table fixture unless the row names one. The
# answer is each printed line in backticks (`null` for a null, which prints
# as an empty line), or "—" for no line at all.
ROW = re.compile(r"^\| ((?:`[^`]+`(?:, )?)+) \| (.*?) \| `(.+?)`(?: over `([^`]+)`)? \| (.*) \|$")


def table_rows():
    rows = []
    for page in PAGES:
        text = page_text(page)
        fixture = re.search(r"^Table fixture: `([^`]+)`", text, re.M)
        for number, line in enumerate(text.splitlines(), 1):
            match = ROW.match(line)
            if not match:
                continue
            assert fixture, f"{page.name}:{number}: a function table needs its fixture named"
            names = re.findall(r"`([^`]+)`", match.group(1))
            answer = match.group(5).strip()
            expected = [] if answer == "—" else [
                "" if item == "null" else unescape(item) for item in re.findall(r"`([^`]*)`", answer)]
            source = match.group(4) or fixture.group(1)
            rows.append([f"{page.name}:{number}", names, unescape(match.group(3)), source, expected])
    return rows


EXAMPLES = console_examples()
ROWS = table_rows()


def run_query(args, source):
    """The script run with its arguments (options, then the query) over the source."""
    done = subprocess.run([sys.executable, SCRIPT, *args, source], cwd=ROOT, capture_output=True, text=True,
                          timeout=60)
    return done, done.stdout.splitlines() + done.stderr.splitlines()


@pytest.mark.parametrize("where,args,source,expected", EXAMPLES, ids=[e[0] for e in EXAMPLES])
def test_a_reference_query_prints_what_the_reference_shows(made_examples, where, args, source, expected):
    done, printed = run_query(args, source)
    assert printed == expected, where
    assert done.returncode == (1 if done.stderr else 0), where


@pytest.mark.parametrize("where,names,query,source,expected", ROWS, ids=[r[0] for r in ROWS])
def test_a_function_table_row_answers_as_shown(made_examples, where, names, query, source, expected):
    done, printed = run_query([query], source)
    assert (done.returncode, done.stderr) == (0, ""), where
    assert printed == expected, where


@pytest.fixture(scope="module")
def made_examples():
    subprocess.run([sys.executable, "examples/make_examples.py"], cwd=ROOT, check=True, timeout=120)


def test_the_reference_sessions_run_as_shown(monkeypatch, tmp_path, made_examples):
    monkeypatch.chdir(ROOT)
    # The sessions' own files land in the test's folder.
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    parser = doctest.DocTestParser()
    failed = []
    count = 0
    for page in PAGES:
        shared = {}
        for first, text in blocks(page, "pycon"):
            test = parser.get_doctest(text, shared, page.name, str(page), first - 1)
            assert test.examples
            count += 1
            runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
            runner.run(test, out=sys.stdout.write, clear_globs=False)
            shared = test.globs
            if runner.failures:
                failed.append(f"{page.name}:{first}")
    assert count >= 1
    assert not failed, failed


def library_names():
    """Every function name of the library's table, in its order."""
    header = (ROOT / "vesko/src/stdlib/stdlib.hpp").read_text(encoding="utf-8")
    names = re.findall(r'^\s*\{"([^"]+)", "', header[header.index("function_table"):], re.M)
    declared = int(re.search(r"function_count = (\d+);", header).group(1))
    assert len(names) == declared
    return names


def test_every_library_function_has_an_entry_with_an_example_or_a_reason():
    entries = {}
    for where, names, *_ in ROWS:
        for name in names:
            assert name not in entries, f"{name} listed at {entries.get(name)} and {where}"
            entries[name] = where
    # Entries that cannot run over a fixture (a shell, a closing renderer)
    # are listed with the reason in a table of their own.
    for page in PAGES:
        if not re.search(r"^Table fixture: ", page_text(page), re.M):
            continue
        for line in page_text(page).splitlines():
            match = re.match(r"^\| ((?:`[^`]+`(?:, )?)+) \| ((?:[^|\\]|\\.)+) \|$", line)
            if match:
                for name in re.findall(r"`([^`]+)`", match.group(1)):
                    assert name not in entries, name
                    entries[name] = page.name
    missing = [name for name in library_names() if name not in entries]
    assert not missing
    unknown = sorted(set(entries) - set(library_names()))
    assert not unknown


def test_the_reference_covers_the_language_and_every_source_family():
    assert len(EXAMPLES) >= 100
    assert len(ROWS) >= 100
    pages = {page.name for page in PAGES}
    assert {"language.md", "functions.md", "sources.md"} <= pages
    # Every page is reached from the index, and every relative link lands.
    for page in PAGES:
        for target in re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", page_text(page)):
            assert (page.parent / target).exists(), (page.name, target)
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    assert "docs/reference" in readme


def test_the_fixture_shown_is_the_fixture_read():
    shown = page_text(ROOT / "docs/reference/language.md")
    blocks_json = [json.loads(text) for _, text in blocks(ROOT / "docs/reference/language.md", "json")]
    assert json.loads((ROOT / "examples/store.json").read_text()) in blocks_json
    assert json.loads((ROOT / "docs/reference/shop.json").read_text()) in blocks_json
    assert "shop.json" in shown


def test_the_module_and_its_entry_points_name_the_reference():
    import _vesko

    for obj in (_vesko, _vesko.open, _vesko.run, _vesko.translate):
        named = re.findall(r"docs/reference/[\w.]*", obj.__doc__)
        assert named, obj
        for path in named:
            assert (ROOT / path).exists(), path
