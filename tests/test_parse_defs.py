import pytest

import _vesko


@pytest.mark.parametrize(
    "text",
    [
        "",
        "def &f($a; $b): /x ;\nmacro &m!(@rest): /y ;",
        "# header\r\n   # indented\r\ndef &f: /x ;\r\n",
        "def &a: /x ;\ndef &b: &a/y || /z ;",
        "def &p($n): | upper | repeat($n) ;\ndef &r: [::a > 1][2] ;\ndef &q: /x&r | &p(3) ;",
    ],
)
def test_valid_definitions_return_none(text):
    assert _vesko.parse_defs(text) is None


@pytest.mark.parametrize(
    "text, message",
    [
        ("def &f(): /x ;", "parse error: expected '$' before a parameter name"),
        ("def &p: | upper ;\ndef &q: /x&p ;",
         "parse error: in fragment '&q' body: parse error: fragment '&p' carries a pipeline; a pipe leaves "
         "navigation \u2014 invoke it at branch head or as a pipeline command, not inside a walk "
         "(a pipeline fragment's body starts with its pipe: 'def &q: | ...')"),
        ("def &f: /x ; def &f: /y ;", "parse error: fragment '&f' is already defined"),
        ("def &f: /x ; /y", "parse error: a definitions file holds only 'def' and 'macro' statements; unexpected '/'"),
        ("def &f: /x ; # note", "parse error: a definitions file holds only 'def' and 'macro' statements; unexpected '#'"),
        ("def &f: &g ;",
         "parse error: in fragment '&f' body: parse error: unknown fragment '&g' "
         "(a pipeline fragment's body starts with its pipe: 'def &f: | ...')"),
    ],
)
def test_invalid_definitions_raise_value_error_with_display_text(text, message):
    with pytest.raises(ValueError) as caught:
        _vesko.parse_defs(text)
    assert str(caught.value) == message


def test_lex_errors_pass_through():
    with pytest.raises(ValueError, match=r"^lex error: "):
        _vesko.parse_defs('def &f: /x "open ;')


def test_argument_must_be_text():
    with pytest.raises(TypeError):
        _vesko.parse_defs(b"def &f: /x ;")
