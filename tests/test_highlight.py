import _vesko


def test_highlight_colours_spans():
    assert _vesko.highlight("/a | upper") == "\x1b[34m/\x1b[0ma \x1b[33m|\x1b[0m \x1b[1;36mupper\x1b[0m"


def test_highlight_accepts_any_text():
    assert _vesko.highlight("") == ""
    assert _vesko.highlight("# \u00e9 (") == "# \u00e9 \x1b[33m(\x1b[0m"
    assert _vesko.highlight(query="'open") == "\x1b[32m'open\x1b[0m"
