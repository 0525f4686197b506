"""Native pelta documents through open(): every block, inline, lemma and hypograph a node."""

import os
import subprocess
import sys

import pytest
from os_error_text import said

import _vesko

# A small dialect the tests write beside their documents.
DIALECT = """@@@!pelta

@@/ mine: a small test dialect
@=== section
@#[(taxis)] lemma
grammata
#@
@"A section."@
===@

@=== strong
@* grammata *@
===@

@=== footnote
@^
grammata
^@
===@

@=== quote
@"
grammata
"@ [hypograph]
===@

@=== ref
@>(onym)
===@

@=== cite
@%(key)
===@

@=== person
@?:(who)
===@

@=== verse
@~ [lemma]
stichos
~@ [hypograph]
===@
"""

DOC = """@@@!mine
@#(1) Intro
Hello @*world*@, see @^(n1) and @>(intro).

@"
Quoted.
"@ Someone
#@(intro)

@# Second
Nobody @>(nowhere) and @?:(intro) @?:(later).
#@(later)

@^
The note.
^@(n1)
"""


@pytest.fixture
def doc(tmp_path):
    (tmp_path / "mine.dia").write_text(DIALECT)
    (tmp_path / "d.pld").write_text(DOC)
    return _vesko.open(str(tmp_path / "d.pld"))


# (query, values)
VALUE_CASES = [
    ("//* @| count", [17]),
    ("/section::lemma", ["Intro", "Second"]),
    ("/section[::onym = 'intro']::grammata", ["Hello world, see  and .\nQuoted.\nSomeone"]),
    ("//quote::hypograph", ["Someone"]),
    ("//quote::grammata", ["Quoted."]),
    ("/section::ord", [1, None]),
    ("//*<ref>::target", ["n1", "intro", "nowhere", "intro", "later"]),
    ("//*<dangling>::target", ["nowhere"]),
    ("//*<noted>::text", ["The note."]),
    ("//strong::", ["world"]),
    # A resolved reference gives its target's lemma.
    ("//person::", ["Intro", "Second"]),
    ("//ref::", ["Intro", "nowhere"]),
    ("/footnote::text", ["The note."]),
]


@pytest.mark.parametrize("query,values", VALUE_CASES)
def test_values(doc, query, values):
    assert doc.format == "pelta"
    assert doc.values(query) == values


def test_locators(doc):
    assert doc.nodes("/section") == ["/section(intro)", "/section(later)"]
    assert doc.nodes("/section[1]/paragraph/*") == [
        "/section(intro)/paragraph/strong",
        "/section(intro)/paragraph/footnote",
        "/section(intro)/paragraph/ref",
    ]
    assert doc.nodes("//hypograph") == ["/section(intro)/quote/hypograph"]


# A block without an onym whose hypograph follows nodes that carry their own
# fields, and same-named siblings numbered beside one that has an onym.
PARTS_DOC = """@@@!mine
@"
See @>(top) and @*here*@.
"@ Said @*by*@ me
@# Top
x @*y*@ z @*w*@
#@(top)
"""


@pytest.mark.parametrize("query,values", [
    ("//quote::hypograph", ["Said by me"]),
    ("//quote::grammata", ["See  and here."]),
    ("//ref::", ["Top"]),
    ("//*<target>::onym", ["top"]),
    ("//strong::", ["here", "by", "y", "w"]),
])
def test_fields_of_blocks_with_parts(tmp_path, query, values):
    (tmp_path / "mine.dia").write_text(DIALECT)
    (tmp_path / "e.pld").write_text(PARTS_DOC)
    assert _vesko.open(str(tmp_path / "e.pld")).values(query) == values


def test_locators_of_parts(tmp_path):
    (tmp_path / "mine.dia").write_text(DIALECT)
    (tmp_path / "e.pld").write_text(PARTS_DOC)
    assert _vesko.open(str(tmp_path / "e.pld")).nodes("//strong") == [
        "/quote/paragraph/strong",
        "/quote/hypograph/strong",
        "/section(top)/paragraph/strong[1]",
        "/section(top)/paragraph/strong[2]",
    ]


def test_many_onyms_each_resolve_to_their_own_node(tmp_path):
    # Enough sections that the onym index grows several times; references
    # run both ways, to earlier and to later sections.
    n = 300
    body = "".join("@# S%d\nsee @>(s%d)\n#@(s%d)\n\n" % (i, n - 1 - i, i) for i in range(n))
    (tmp_path / "mine.dia").write_text(DIALECT)
    (tmp_path / "m.pld").write_text("@@@!mine\n" + body)
    doc = _vesko.open(str(tmp_path / "m.pld"))
    assert doc.values("//ref::") == ["S%d" % (n - 1 - i) for i in range(n)]
    assert doc.values("//*<dangling> @| count") == [0]


def test_dialects_are_found_beside_the_file_not_the_working_folder(tmp_path, monkeypatch):
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "mine.dia").write_text(DIALECT)
    (tmp_path / "sub" / "d.pld").write_text("@@@!mine\n@*x*@\n")
    monkeypatch.chdir(tmp_path)
    assert _vesko.open("sub/d.pld").values("//strong::") == ["x"]
    with pytest.raises(FileNotFoundError) as err:
        _vesko.open(str(tmp_path / "sub" / "d.pld").replace("sub/d.pld", "d.pld"))
    assert said(err.value) == f"[Errno 2] No such file or directory: '{tmp_path / 'd.pld'}'"
    (tmp_path / "e.pld").write_text("@@@!mine\nx\n")
    with pytest.raises(ValueError) as err:
        _vesko.open("e.pld")
    assert str(err.value).startswith("parsing pelta document: ")
    assert "mine" in str(err.value)


# (file name, body, message): each place named in the file it stands in.
FAILURE_CASES = [
    ("a.pld", "no declaration\n", "parsing pelta document: a.pld:1:1: missing dialektos declaration on the "
     "first content line"),
    ("b.pld", "@@@!velluma\n@/unclosed\n", "parsing pelta document: b.pld:2:11: unmatched sim"),
    ("c.usfm", "\\id GEN\n", "parsing pelta document: c.usfm:1:1: "),
]


@pytest.mark.parametrize("name,body,message", FAILURE_CASES)
def test_failures_name_the_reader(tmp_path, monkeypatch, name, body, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / name).write_text(body)
    with pytest.raises(ValueError) as err:
        _vesko.open(name)
    assert str(err.value).startswith(message)


def test_a_fifo_named_pld_is_refused_not_waited_on(tmp_path):
    fifo = tmp_path / "pipe.pld"
    os.mkfifo(fifo)
    # In a child, so a read that blocks fails the test by its timeout instead of hanging the run.
    # A FIFO fails open as it fails load: an OSError saying what it is.
    code = "import sys, _vesko\ntry:\n    _vesko.open(sys.argv[1])\nexcept OSError as e:\n    print(e)\n"
    for source in [str(fifo), "koine:" + str(fifo)]:
        out = subprocess.run([sys.executable, "-c", code, source], capture_output=True, timeout=60,
                             env=dict(os.environ)).stdout.decode()
        assert "not a regular file" in out, (source, out)
