"""The architecture page names every module folder of the core and of the
engine, and every package under lib/, so a new folder lands on the map."""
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
