"""Every example the README shows, run as written: each "$ python
examples/run_query.py …" line of a console block is run with the output
lines under it as its expected output, and the pycon blocks run as doctests
(after examples/make_examples.py has written the binary examples). A query
the README shows anywhere else must be one of those examples. What the
README says the system does not do is held to the refusals the code has."""

import doctest
import re
import shlex
import subprocess
import sys
import tarfile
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


def test_the_example_script_ends_quietly_on_a_closed_pipe(tmp_path):
    # More lines than a pipe holds, so that printing meets the closed end.
    source = tmp_path / "many.json"
    source.write_text('{"items": [' + ",".join(str(i) for i in range(200_000)) + "]}")
    child = subprocess.Popen([sys.executable, SCRIPT, "/items/*::", str(source)], cwd=ROOT, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    assert child.stdout.readline() == b"0\n"
    child.stdout.close()
    error = child.stderr.read().decode()
    child.wait(timeout=60)
    assert error == ""
    assert child.returncode == 1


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


@pytest.fixture(scope="module")
def made_examples():
    subprocess.run([sys.executable, "examples/make_examples.py"], cwd=ROOT, check=True, timeout=120)


# The stand-in over every local kind of source the README names, each with
# what the README's sessions answer there; {tmp} holds the small files the
# test writes for the kinds the examples do not have.
STAND_IN_CASES = [
    ("examples/store.json", "/items/*[::price > 4]", ["/items/1", "/items/2"]),
    ("examples/staff.yaml", "/members/*[::role = \"engineer\"]::name", ["Ana", "Chen"]),
    ("examples/books.csv", "/row[::year < 1900]::title", ["Emma"]),
    ("examples/catalog.xml", "/catalog/item/price::", ["2", "30", "5"]),
    ("examples/notes/plans.md", "//li::", ["pen", "ink"]),
    ("text:examples/notes/plans.md", "//paragraph::text", ["Ship the lamp in May."]),
    ("lines:examples/notes/todo.txt", "/line[1]::", ["Call Ana on Monday."]),
    ("examples/notes", "/*::extension", ["md", "json", "txt"]),
    ("text:examples/notes", "//paragraph::text", ["Ship the lamp in May.", "Call Ana on Monday.", "Buy paper."]),
    ("examples/made/shop.zip", "/orders/*/total::", ["12", "30"]),
    ("examples/made/shop.db", "/orders/*[::customer = \"ana\"]::total", ["12", "7.5"]),
    ("examples/made/report.pdf", "/objects/*",
     ["/objects/catalog(1 0)", "/objects/pages(2 0)", "/objects/page(3 0)", "/objects/object(4 0)", "/objects/font(5 0)"]),
    ("text:examples/made/report.pdf", "//line::text", ["Quarterly report", "Sales rose in May."]),
    ("text:examples/made/letter.docx", "//paragraph::text", ["Dear Ana,", "The lamp ships in May.", "Yours, Ben"]),
    ("text:examples/made/scan.djvu", "//line::text", ["Quarterly report", "May"]),
    ("corpus:examples/reads.conllu", "//token[::upos = \"NOUN\"]::lemma", ["book"]),
    ("lit:examples/odes.xml", "//paragraph::text", ["Odes", "First para.", "Second para."]),
    ("examples/hello.pld", "//strong::text", ["world"]),
    ("koine:examples/hello.pld", "//paragraph::text", ["Hello world.", "Second para."]),
    ("examples/settings.tesk", "/server/port::", ["8080"]),
    ("web:examples/site", "//*<page>::title", ["About", "Home"]),
    ("examples/src/calc.py", "//identifier::", ["add", "a", "b", "a", "b", "main", "print", "add"]),
    ("code:examples/src/calc.py", "/*::::n-params", ["2", "0"]),
    ("git:examples/made/repo", "/commits/*::subject", ["Add prices", "First notes"]),
    ("{tmp}/events.jsonl", "/*::n", ["1", "2"]),
    ("{tmp}/prices.tsv", "/row::price", ["2.5", "3"]),
    ("{tmp}/app.toml", "/server/port::", ["8080"]),
    ("json2:{tmp}/app.toml", "/server::port", ["8080"]),
    ("{tmp}/orders.tar.gz", "/orders/*/total::", ["12"]),
    ("mail:{tmp}/box.mbox", "/*::subject", ["Lamp"]),
    # Standard input: the same store as above.
    ("-", "/items/*::name", ["pen", "lamp", "ink"]),
]


@pytest.mark.parametrize("source,query,expected", STAND_IN_CASES, ids=[c[0] for c in STAND_IN_CASES])
def test_the_stand_in_opens_every_kind_of_source(tmp_path, made_examples, source, query, expected):
    if source.endswith(".djvu") and not (ROOT / "examples/made/scan.djvu").exists():
        pytest.skip("no DjVu example: djvulibre's cjb2 and djvused are not installed")
    (tmp_path / "events.jsonl").write_text('{"n": 1}\n{"n": 2}\n')
    (tmp_path / "prices.tsv").write_text("item\tprice\npen\t2.5\nink\t3\n")
    (tmp_path / "app.toml").write_text("[server]\nport = 8080\n")
    with tarfile.open(tmp_path / "orders.tar.gz", "w:gz") as tar:
        order = tmp_path / "1.json"
        order.write_text('{"total": 12}')
        tar.add(order, "orders/1.json")
    (tmp_path / "box.mbox").write_text("From ana@example.org Tue Mar  5 10:00:00 2024\nFrom: ana@example.org\n"
                                       "Subject: Lamp\n\nIt ships in May.\n")
    done = subprocess.run([sys.executable, SCRIPT, query, source.format(tmp=tmp_path)], cwd=ROOT, capture_output=True,
                          text=True, timeout=60, input=(ROOT / "examples/store.json").read_text())
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.splitlines() == expected


def test_the_stand_in_names_a_source_it_cannot_read():
    done = subprocess.run([sys.executable, SCRIPT, "/*", "examples/missing.json"], cwd=ROOT, capture_output=True,
                          text=True, timeout=60)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == "error: [Errno 2] No such file or directory: 'examples/missing.json'\n"


def test_the_python_sessions_run_as_shown(monkeypatch, made_examples):
    monkeypatch.chdir(ROOT)
    parser = doctest.DocTestParser()
    sessions = blocks("pycon")
    assert len(sessions) >= 10
    # The sessions read as one: a block may use what an earlier one imported.
    shared = {}
    failed = []
    for first, text in sessions:
        test = parser.get_doctest(text, shared, "README", "README.md", first - 1)
        assert test.examples
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
        runner.run(test, out=sys.stdout.write, clear_globs=False)
        shared = test.globs
        if runner.failures:
            failed.append(first)
    assert not failed, f"README sessions starting at lines {failed}"


def section(title):
    start = README.index(f"\n## {title}\n")
    end = README.find("\n## ", start + 1)
    return README[start:end if end != -1 else len(README)]


def test_every_source_family_has_its_section_and_a_run_example():
    sources = section("Sources")
    families = ["Data formats", "Files, directories and archives", "Documents as text", "Corpora and editions",
                "Pelta and tesk", "Databases and stores", "Services and logs", "Code and repositories"]
    for family in families:
        start = sources.index(f"### {family}\n")
        end = sources.find("\n### ", start + 1)
        body = sources[start:end if end != -1 else len(sources)]
        assert "```pycon" in body or "not run here" in body.lower(), family


REFUSED = section("What it does not do")


def test_every_refusal_the_readme_names_is_raised_as_shown():
    # Each quoted refusal in the prose is also the message of a traceback in
    # the section's session, which the doctest above runs.
    prose, _, session = REFUSED.partition("```pycon")
    named = {" ".join(text.split()) for text in re.findall(r'"([^"]*(?:not yet supported|not part of)[^"]*)"', prose)}
    raised = set(re.findall(r"^ValueError: (.*)$", session, re.M))
    assert named
    assert named <= raised, named - raised


def refusal_literals():
    """The fixed refusal texts of the code: every "not yet supported: ..."
    string literal that is a whole message rather than the head of one."""
    found = {}
    for path in list((ROOT / "lib").rglob("*.[ch]pp")) + list((ROOT / "vesko" / "src").rglob("*.[ch]pp")):
        if "/tests/" in path.as_posix() or "/fuzz/" in path.as_posix() or "/bench/" in path.as_posix():
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in re.finditer(r'"(not yet supported: [^"\\]*)"\s*([)+;,])', text):
            if match.group(2) != "+":
                found[match.group(1)] = path.relative_to(ROOT).as_posix()
    return found


# Refusals of a build that leaves a part out; the module links every part,
# which the test checks by running what each would refuse.
BUILD_FALLBACKS = {"not yet supported: the stage '@| tesk'": ("= 1 @| tesk", "{}")}


def test_no_fixed_refusal_of_the_code_is_missing_from_the_readme():
    import _vesko

    flat = " ".join(REFUSED.split())
    missing = {text: where for text, where in refusal_literals().items()
               if text not in flat and text not in BUILD_FALLBACKS}
    assert not missing
    for query, data in BUILD_FALLBACKS.values():
        assert _vesko.run(query, data, "json")


PROBE = r"""
import json, sys, _vesko
out = {}
for target in sys.argv[1:]:
    try:
        _vesko.open(target)
        out[target] = ""
    except Exception as err:
        out[target] = str(err)
print(json.dumps(out))
"""


def test_no_source_prefix_refuses_as_not_built_unless_the_readme_says_so(tmp_path):
    # Every scheme of the dispatcher's table, aimed at a closed loopback port
    # or a missing path: each fails for its own reason, none as unbuilt.
    table = (ROOT / "lib/vesko-open/src/dispatch.cpp").read_text(encoding="utf-8")
    prefixes = set(re.findall(r'\{"([a-z0-9+]+(?::|://))", "', table))
    assert len(prefixes) >= 30
    targets = []
    for prefix in sorted(prefixes):
        rest = "127.0.0.1:1/x" if prefix.endswith("//") else str(tmp_path / "missing")
        targets.append(prefix + rest)
    os = __import__("os")
    env = dict(os.environ, VESKO_HTTP_TIMEOUT="2")
    # The probe runs in a folder of its own: the module's path must not be relative.
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p)
    for name in [k for k in env if k.startswith(("AWS_", "GOOGLE_", "AZURE_", "DD_", "CLOUDFLARE_"))]:
        del env[name]
    done = subprocess.run([sys.executable, "-c", PROBE, *targets], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=240)
    assert done.returncode == 0, done.stderr
    answers = __import__("json").loads(done.stdout)
    flat = " ".join(REFUSED.split())
    for target, message in answers.items():
        if "not yet supported" in message or "not part of this build" in message:
            assert message in flat, (target, message)
