"""The architecture page names every module folder of the core and of the
engine, and every package under lib/, so a new folder lands on the map."""
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
PAGE = (ROOT / "docs" / "architecture.md").read_text(encoding="utf-8")


def folders(path):
    return sorted(p.name for p in path.iterdir() if p.is_dir())


@pytest.mark.parametrize("name", [n for n in folders(ROOT / "vesko" / "src") if n != "exec"])
def test_core_module_is_on_the_page(name):
    assert f"`{name}/`" in PAGE


@pytest.mark.parametrize("name", folders(ROOT / "vesko" / "src" / "exec"))
def test_engine_module_is_on_the_page(name):
    assert f"`{name}/`" in PAGE


@pytest.mark.parametrize("name", folders(ROOT / "lib"))
def test_package_is_on_the_page(name):
    assert f"`lib/{name}`" in PAGE


def test_the_page_stays_a_map():
    lines = PAGE.rstrip("\n").split("\n")
    assert len(lines) <= 200
    assert max(len(line) for line in lines) <= 400
    assert "Later" not in PAGE


def package_rows():
    for line in PAGE.splitlines():
        cells = [c.strip() for c in line.strip("|").split(" | ")]
        if len(cells) == 3 and cells[0].startswith("`lib/"):
            yield cells


def test_each_package_row_is_short_and_names_a_header_that_exists():
    rows = list(package_rows())
    assert len(rows) == len(folders(ROOT / "lib"))
    for package, header, what in rows:
        assert (ROOT / package.strip("`") / "src" / header.strip("`")).is_file(), package
        assert len(what.split()) <= 16, package


def test_every_path_the_page_names_exists():
    # A backticked name with a slash that starts at a root folder of the
    # repository is a path; placeholders such as `lib/<name>/` and the
    # build's own output folders are not.
    roots = {p.name for p in ROOT.iterdir()}
    headers = {header.strip("`") for _, header, _ in package_rows()}  # inside their package's src/
    for name in re.findall(r"`([^`\s]+)`", PAGE):
        if name in headers:
            continue
        first = name.split("/")[0]
        if "/" not in name or first not in roots or first == "build" or "<" in name or "*" in name:
            continue
        assert (ROOT / name.split(" ")[0]).exists(), name
