import pytest

import _vesko


@pytest.mark.parametrize(
    "query, closes",
    [
        ("/a @| table", True),
        ("/a @| pretty", True),
        ("/a | upper @| pretty", True),
        ("/a || /b @| table", True),
        ("/a <=> /b @| table", True),
        ("/a @| pretty | upper", False),
        ("/a | pretty", False),
        ("/a @| csv", False),
        ("/a", False),
        # Every failure reads as false: lexing, parsing, the command checks.
        ("/a @|", False),
        ("/a @| frob", False),
        ("/a | sort_by(::x) @| table", False),
        ("'unterminated", False),
    ],
)
def test_closes_with_table(query, closes):
    assert _vesko.closes_with_table(query) is closes


def test_closes_with_table_needs_text():
    with pytest.raises(TypeError):
        _vesko.closes_with_table(3)
