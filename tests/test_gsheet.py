"""gsheet:// targets against a loopback fake of the two Sheets API paths (the
client side only: no Google server answers here). Sheets become tables with
header rules, rows named by sheet row number and converted cells; keys and
tokens travel as the target and environment say and never show in a message;
the spreadsheet id and titles stay path segments."""

import gc
import json
import re
import urllib.parse

import pytest

import _vesko
from http_fixture import Reply, http_server  # noqa: F401  (fixture)
from unbounded_server import open_message

EXPECTED_FORM = "(expected gsheet://SPREADSHEET_ID[?key=APIKEY])"


@pytest.fixture(autouse=True)
def _clean(monkeypatch):
    monkeypatch.delenv("VESKO_GSHEET_KEY", raising=False)
    monkeypatch.delenv("VESKO_GCP_TOKEN", raising=False)
    yield
    _vesko._testing.set_endpoint("gsheet", "")
    gc.collect()


def fake_sheets(http_server, sheets, error=None):
    """Serves {title: values JSON (or None for no "values")}; `error` gives
    a body for every request instead."""
    def script(seen):
        if error is not None:
            return Reply(200, (), json.dumps(error).encode())
        path, _, query = seen.path.partition("?")
        prefix = "/v4/spreadsheets/"
        assert path.startswith(prefix)
        rest = path[len(prefix):]
        if "/values/" not in rest:
            assert query.startswith("fields=sheets.properties.title")
            return Reply(200, (), json.dumps({"sheets": [{"properties": {"title": t}} for t in sheets]}).encode())
        title = urllib.parse.unquote(rest.split("/values/", 1)[1])
        values = sheets[title]
        return Reply(200, (), json.dumps({} if values is None else {"values": values}).encode())

    server = http_server(script)
    _vesko._testing.set_endpoint("gsheet", server.url(""))
    return server


SHEET_CASES = [
    # (values, query, expected nodes or values)
    ([["id", " id ", "", 7, True], [1, 2, 3, 4, 5]], "/S/*/*",
     ["/S/2/id", "/S/2/c2", "/S/2/c3", "/S/2/7", "/S/2/true"]),
    ([["c2", ""], ["a", "b"]], "/S/2/*", ["/S/2/c2", "/S/2/c2"]),
    ([["a", "a", "a"], [1, 2, 3]], "/S/2/*", ["/S/2/a", "/S/2/c2", "/S/2/c3"]),
    ([["a", "b"], [1], [1, 2, 3], [], ["x", ""], "not a row"], "/S/*",
     ["/S/2", "/S/3", "/S/4", "/S/5", "/S/6"]),
    # a row keeps a field for every column, a missing or empty cell too
    ([["a", "b"], [1], [1, 2, 3], [], ["x", ""]], "/S/*/*",
     ["/S/2/a", "/S/2/b", "/S/3/a", "/S/3/b", "/S/4/a", "/S/4/b", "/S/5/a", "/S/5/b"]),
    (None, "/S/*", []),
    ([], "/S/*", []),
    ([["h"]], "/S/*", []),
    ([[1.5, None], ["x", "y"]], "/S/2/*", ["/S/2/1.5", "/S/2/c2"]),
]

VALUE_CASES = [
    ([["n"], [9223372036854775807], [-9223372036854775808], [18446744073709551615], [5.5], [5]], "/S/*::n",
     [9223372036854775807, -9223372036854775808, 1.8446744073709552e19, 5.5, 5]),
    ([["a", "b"], ["", " t "], [True, None], [{"k": [1, 2]}, [3]]], "/S/*::a", [None, True, '{"k":[1,2]}']),
    ([["a", "b"], ["", " t "], [True, None], [{"k": [1, 2]}, [3]]], "/S/*::b", [" t ", None, "[3]"]),
    ([[1.5, None], ["x", "y"]], "/S/2/*::", ["x", "y"]),
]


@pytest.mark.parametrize("values, query, expected", SHEET_CASES)
def test_sheets_become_tables(http_server, values, query, expected):
    fake_sheets(http_server, {"S": values})
    doc = _vesko.open("gsheet://ID?key=K")
    assert doc.nodes(query) == expected


@pytest.mark.parametrize("values, query, expected", VALUE_CASES)
def test_cells_are_converted(http_server, values, query, expected):
    fake_sheets(http_server, {"S": values})
    doc = _vesko.open("gsheet://ID?key=K")
    assert doc.values(query) == expected


def test_titles_order_encoding_and_locators(http_server):
    server = fake_sheets(http_server, {"Q1 Sales/2024": [["a"], [1]], "Über": [["b"], [2]], "Empty": None})
    doc = _vesko.open("gsheet://ID?key=K")
    assert doc.nodes("/*") == ["/Q1 Sales/2024", "/Über", "/Empty"]
    paths = [seen.path for seen in server.log]
    assert paths == [
        "/v4/spreadsheets/ID?fields=sheets.properties.title&key=K",
        "/v4/spreadsheets/ID/values/Q1%20Sales%2F2024?valueRenderOption=UNFORMATTED_VALUE&key=K",
        "/v4/spreadsheets/ID/values/%C3%9Cber?valueRenderOption=UNFORMATTED_VALUE&key=K",
        "/v4/spreadsheets/ID/values/Empty?valueRenderOption=UNFORMATTED_VALUE&key=K",
    ]
    # Nothing more is asked after open.
    assert doc.values("/*/* @| count") == [2]
    assert len(server.log) == 4


def test_no_sheets_opens_empty(http_server):
    server = http_server(lambda seen: Reply(200, (), b"{}"))
    _vesko._testing.set_endpoint("gsheet", server.url(""))
    assert _vesko.open("gsheet://ID").nodes("/*") == []


@pytest.mark.parametrize("target, env, path, auth", [
    ("gsheet://ID?key=K", {}, "/v4/spreadsheets/ID?fields=sheets.properties.title&key=K", None),
    ("gsheet://ID?foo=1&key=K&key=L", {}, "/v4/spreadsheets/ID?fields=sheets.properties.title&key=K", None),
    ("gsheet://ID?keys=K", {"VESKO_GSHEET_KEY": "E"}, "/v4/spreadsheets/ID?fields=sheets.properties.title&key=E",
     None),
    ("gsheet://ID?key=", {"VESKO_GSHEET_KEY": "E"}, "/v4/spreadsheets/ID?fields=sheets.properties.title&key=", None),
    ("gsheet://ID", {}, "/v4/spreadsheets/ID?fields=sheets.properties.title", None),
    ("gsheet://ID", {"VESKO_GCP_TOKEN": "T"}, "/v4/spreadsheets/ID?fields=sheets.properties.title", "Bearer T"),
    ("gsheet://ID?key=K", {"VESKO_GCP_TOKEN": "T", "VESKO_GSHEET_KEY": "E"},
     "/v4/spreadsheets/ID?fields=sheets.properties.title&key=K", "Bearer T"),
    ("gsheet://../x", {}, "/v4/spreadsheets/..%2Fx?fields=sheets.properties.title", None),
    ("gsheet://a b#c?key=k&x", {}, "/v4/spreadsheets/a%20b%23c?fields=sheets.properties.title&key=k", None),
])
def test_credentials_and_the_request_path(http_server, monkeypatch, target, env, path, auth):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    server = fake_sheets(http_server, {})
    _vesko.open(target)
    seen = server.log[0]
    assert seen.path == path
    assert seen.headers.get("authorization") == auth


def test_failures_never_show_key_or_token(http_server, monkeypatch):
    monkeypatch.setenv("VESKO_GCP_TOKEN", "tok-SECRET")
    fake_sheets(http_server, {}, error={"error": {"message": "key key-SECRET or token tok-SECRET refused"}})
    with pytest.raises(ValueError) as info:
        _vesko.open("gsheet://ID?key=key-SECRET")
    assert str(info.value) == "connecting to Google Sheets: gsheet: key REDACTED or token REDACTED refused"
    server = http_server(lambda seen: Reply(403, (), b'{"error": {"message": "key-SECRET"}}'))
    _vesko._testing.set_endpoint("gsheet", server.url(""))
    with pytest.raises(ValueError) as info:
        _vesko.open("gsheet://ID?key=key-SECRET")
    assert str(info.value).startswith("connecting to Google Sheets: gsheet: ") and "403" in str(info.value)
    assert "SECRET" not in str(info.value)
    junk = http_server(lambda seen: Reply(200, (), b"<html>"))
    _vesko._testing.set_endpoint("gsheet", junk.url(""))
    with pytest.raises(ValueError, match="^connecting to Google Sheets: gsheet: decoding response: "):
        _vesko.open("gsheet://ID")


@pytest.mark.parametrize("target, shown", [
    ("gsheet://", "gsheet://"),
    ("gsheet://?key=SECRET", "gsheet://?key=***"),
    ("gsheet://?a=1&key=SECRET&key=SECRET2", "gsheet://?a=1&key=***&key=***"),
])
def test_bad_targets_are_shown_masked(target, shown):
    with pytest.raises(ValueError) as info:
        _vesko.open(target)
    if target.startswith("gsheet://"):
        assert str(info.value) == f"connecting to Google Sheets: gsheet target: {shown} {EXPECTED_FORM}"
    assert "SECRET" not in str(info.value)


@pytest.mark.parametrize("mode, expected", [
    ("endless", "gsheet: http://127.0.0.1:PORT/: the response body exceeds 268435456 bytes"),
    ("silent", "gsheet: reading the response body: http://127.0.0.1:PORT/*: no answer within 1 s"),
    ("mute", "gsheet: Network Error: http://127.0.0.1:PORT/*: no answer within 1 s"),
])
def test_the_agent_bounds_bodies_and_waits(mode, expected):
    message = open_message("gsheet://ID?key=K-SECRET", mode, "gsheet")
    # The limit passed names the address it waited on (its path, not its query).
    pattern = re.escape("connecting to Google Sheets: " + expected).replace("PORT", r"\d+").replace(r"/\*", r"/[^ ?]*")
    assert re.match(pattern, message), message
    assert "K-SECRET" not in message
