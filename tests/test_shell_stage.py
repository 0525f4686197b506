"""External programs from a query: without a grant from the host every road
to the shell is refused before anything runs, a command that is not written
text is refused ahead of that, and prefixed commands need a mount."""

import pytest

import _vesko

DOC = '{"a": {"cmd": "rm -rf /tmp/x"}, "b": 2}'

PERMISSION = "not yet supported: the sh(...) command runs external commands; pass --allow-shell"
UNWRITTEN = (
    "not yet supported: sh(...) takes its command as written text; data reaches it "
    "through standard input or a quoted ${\u2026} hole"
)


def unmounted(prefix):
    return (
        f"not yet supported: environment '{prefix}' is not mounted; mount it from the command line "
        f"('{prefix}=exec:DIR', '{prefix}=shell:')"
    )


REFUSALS = [
    ('/a | sh("ls")', PERMISSION),
    ("/a | `ls`", PERMISSION),
    ("/a | (;ls)", PERMISSION),
    ('/a | "x" | `printf %s ${$_}`', PERMISSION),
    ('/a $| sh("ls")', PERMISSION),
    ('/a[::x = (/b | sh("ls"))]', PERMISSION),
    ('/a | .x(/b | sh("ls"))', PERMISSION),
    ("/a | sh()", PERMISSION),
    # Data as the command: refused whatever the grant, before the grant is asked.
    ("/a | sh(::cmd)", UNWRITTEN),
    ("/a | sh($_)", UNWRITTEN),
    ("/a | sh(/a/cmd)", UNWRITTEN),
    ('/a[::x = (/b | sh(::cmd))]', UNWRITTEN),
    ("/a | env:ls", unmounted("env")),
    ('/a | env:grep("x"; -c)', unmounted("env")),
    ("/a @| env:sort", unmounted("env")),
    ("/a @| lib:f(1)", unmounted("lib")),
]


@pytest.mark.parametrize("query,message", REFUSALS)
def test_refused_before_anything_runs(query, message):
    with pytest.raises(ValueError) as caught:
        _vesko.run(query, DOC, "json")
    assert str(caught.value) == message


@pytest.mark.parametrize("query,message", REFUSALS)
def test_document_methods_refuse_alike(query, message):
    doc = _vesko.loads(DOC, "json")
    # Asked again, the query comes from the parse kept for its text.
    for _ in range(2):
        with pytest.raises(ValueError) as caught:
            doc.values(query)
        assert str(caught.value) == message

