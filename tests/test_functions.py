"""closes_with_table, translate, open and mount as far as they are built."""
import pytest

import _vesko


@pytest.mark.parametrize(
    "query,expected",
    [
        ("/a @| table", True),
        ("/a @| pretty", True),
        ("/a @| count", False),
        ("/a", False),
        ("/a @| table @| count", False),
        ("/a[", False),
        ("'unclosed", False),
        ("", False),
    ],
)
def test_closes_with_table(query, expected):
    assert _vesko.closes_with_table(query) is expected


@pytest.mark.parametrize("lang", ["JQ", "XPath", "python", ""])
def test_translate_refuses_unknown_languages(lang):
    with pytest.raises(ValueError) as info:
        _vesko.translate(".a", lang)
    assert str(info.value) == f"unknown source language: {lang} (jq | xpath | sql)"


@pytest.fixture
def sources(tmp_path):
    (tmp_path / "x").mkdir()
    (tmp_path / "y").mkdir()
    (tmp_path / "x" / "fleet.yaml").write_text("hosts: [a, b]\n")
    (tmp_path / "y" / "fleet.json").write_text('{"hosts": []}')
    (tmp_path / "cmdb.csv").write_text("name,ip\na,1\n")
    (tmp_path / "page.html").write_text("<p>hi</p>")
    return tmp_path


def test_open_takes_the_family_of_the_opened_adapter(sources):
    assert repr(_vesko.open(str(sources / "x" / "fleet.yaml"))) == "<vesko.Document format='json'>"
    assert _vesko.open(str(sources / "cmdb.csv")).format == "csv"
    assert _vesko.open(str(sources / "page.html")).format == "html"


def test_mount_rules(sources):
    with pytest.raises(ValueError, match="^mount needs at least one path$"):
        _vesko.mount([])
    # One path behaves as open.
    assert _vesko.mount((str(sources / "cmdb.csv"),)).format == "csv"
    first, second = str(sources / "x" / "fleet.yaml"), str(sources / "y" / "fleet.json")
    with pytest.raises(ValueError) as info:
        _vesko.mount([first, second])
    assert str(info.value) == (
        f'input "{second}" mounts as "fleet", colliding with an earlier input of the same stem'
        " \u2014 give each a distinct basename"
    )
    # The count is refused before any source is opened (none of these exist).
    with pytest.raises(ValueError) as info:
        _vesko.mount([f"missing{i}.json" for i in range(255)])
    assert str(info.value) == "mount: 255 mounts; at most 254 can be mounted together"


def test_mount_opens_in_order_and_stops_at_the_first_failure(sources):
    with pytest.raises(FileNotFoundError) as info:
        _vesko.mount([str(sources / "cmdb.csv"), str(sources / "nothing.json"), str(sources / "x" / "fleet.yaml")])
    assert "nothing.json" in str(info.value)
