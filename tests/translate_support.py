"""Shared checks of the dialect translators' output (SQL, XPath, jq)."""


def assert_parses(vesko, query):
    """The translated text must be a query the parser accepts.

    Running it over an empty document is the module's way to parse; a construct
    the engine does not evaluate yet still parsed, so only lexical and parse
    errors fail the check.
    """
    try:
        vesko.run(query, "{}", "json")
    except ValueError as e:
        msg = str(e)
        assert not msg.startswith(("lex error", "parse error")), f"{query!r} does not parse: {msg}"


def distinct(make, n):
    """The first n distinct texts that make() gives, in the order it gives them."""
    out = {}
    while len(out) < n:
        out.setdefault(make(), None)
    return list(out)
