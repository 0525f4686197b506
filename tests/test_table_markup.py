"""A table of the text model through '| markdown' and '| html' keeps its
header row: a pipe table's header, '<thead>' of '<th>' cells, as pandoc
writes them. Tables are made here, seeded; pandoc reads the source and what
is written back, and both give the same header and rows."""

import random
import shutil
import subprocess

import pytest

import _vesko

lxml_html = pytest.importorskip("lxml.html")
pytestmark = pytest.mark.skipif(shutil.which("pandoc") is None, reason="pandoc is the peer")


def pandoc_html(markdown):
    done = subprocess.run(["pandoc", "-f", "gfm", "-t", "html"], input=markdown.encode(), capture_output=True,
                          timeout=60, check=True)
    return done.stdout.decode()


def grid(html):
    """The header cells and the body rows' cells of the one table."""
    [table] = lxml_html.fromstring(f"<div>{html}</div>").xpath("//table")
    header = [th.text_content().strip() for th in table.xpath(".//thead//th")]
    rows = [[td.text_content().strip() for td in tr.xpath("./td")] for tr in table.xpath(".//tbody/tr")]
    return header, rows


WORDS = ["h1", "h2", "name", "cost", "2023", "a b", "é", "x|y"]
CELLS = ["a", "b", "7", "two words", "ü", "p|q", "1.5"]


def pipe(cells):
    return "| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |"


def generated_table(rng):
    width = rng.randint(1, 4)
    header = rng.sample(WORDS, width)
    rows = [[rng.choice(CELLS) for _ in range(width)] for _ in range(rng.randint(1, 4))]
    text = "\n".join([pipe(header), "|" + "---|" * width] + [pipe(r) for r in rows]) + "\n"
    return header, rows, text


@pytest.mark.parametrize("form", ["markdown", "html"])
def test_a_table_keeps_its_header_row(tmp_path, form):
    path = tmp_path / "t.md"
    path.write_text("| h1 | h2 |\n|---|---|\n| a | b |\n", encoding="utf-8")
    [written] = _vesko.open(f"text:{path}").values(f"//ordered-list | {form}")
    shown = grid(written) if form == "html" else grid(pandoc_html(written + "\n"))
    assert shown == (["h1", "h2"], [["a", "b"]]), written


def test_generated_tables_read_back_as_pandoc_reads_them(tmp_path):
    rng = random.Random(17)
    mismatched = {"markdown": 0, "html": 0}
    for k in range(40):
        header, rows, source = generated_table(rng)
        want = grid(pandoc_html(source))
        assert want == (header, rows), source
        path = tmp_path / f"t{k}.md"
        path.write_text(source, encoding="utf-8")
        doc = _vesko.open(f"text:{path}")
        html, markdown = (doc.values(f"//ordered-list | {form}")[0] for form in ("html", "markdown"))
        mismatched["html"] += grid(html) != want
        mismatched["markdown"] += grid(pandoc_html(markdown + "\n")) != want
    assert mismatched == {"markdown": 0, "html": 0}
