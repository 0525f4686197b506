"""The whole-query checks made before a run: shell use, library and
environment prefixes, and the join rules, wherever the stage or reference
stands in the query."""

import pytest

import _vesko

DOC = '{"a": 1, "b": 2}'

SHELL = "not yet supported: the sh(...) command runs external commands; pass --allow-shell"


def not_mounted(prefix):
    return (
        f"not yet supported: environment '{prefix}' is not mounted; mount it from the command line "
        f"('{prefix}=exec:DIR', '{prefix}=shell:')"
    )


def refusal(query):
    with pytest.raises(ValueError) as caught:
        _vesko.run(query, DOC, "json")
    return str(caught.value)


@pytest.mark.parametrize(
    "query",
    [
        '/a | sh("x")',
        '/a $| sh("x")',
        '/a | (::x | sh("x"))',
        '/a <=> /b | sh("x")',
        '/a[::x = (/b | sh("x"))]',
        '/a | .n(/b | sh("x"))',
    ],
)
def test_shell_calls_are_refused_wherever_they_stand(query):
    assert refusal(query) == SHELL


@pytest.mark.parametrize(
    "query, expected",
    [
        # Only a stage named exactly "sh" is the shell.
        ('/a | SH("y")', "parse error: unknown pipeline command 'SH' (at character 6)"),
        ('/a | shell("y")', "parse error: unknown pipeline command 'shell' (at character 6)"),
        ('/a | lib:sh("y")', not_mounted("lib")),
        ('/a | lib:name(1)', not_mounted("lib")),
        ('/a @| lib:name(1)', not_mounted("lib")),
        # The outer call comes first in the walk, so it is the one named.
        ('/a | one:f((::x | two:g(1)))', not_mounted("one")),
        ('/a <=> /b | j:x', not_mounted("j")),
    ],
)
def test_library_and_environment_prefixes(query, expected):
    assert refusal(query) == expected


@pytest.mark.parametrize(
    "query, expected",
    [
        (
            "/a <=> /b[::x = $$1]/c",
            "parse error: join conditions belong in the joined expression's final step's brackets "
            "(at character 22)",
        ),
        (
            "/a[::x = $$1] <=> /b",
            "parse error: the first expression drives the join and cannot reference a joined node '$$k'; join "
            "conditions belong on the joined expression: 'A <=> B[::x = _::x]' (at character 20)",
        ),
        (
            "/a <=> /b[::x = $$1::x]",
            "parse error: joined expression #1 references '$$1'; it may only reference expressions joined "
            "before it ('$$1'..'$$0') — the driver is '_' (at character 23)",
        ),
    ],
)
def test_join_rules_keep_their_messages(query, expected):
    assert refusal(query) == expected
