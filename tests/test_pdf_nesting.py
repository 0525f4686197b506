"""A PDF object nested past the object view's depth is refused by name, as
the text road refuses it, never read with its deep part or all of it gone."""

import pytest

from child_process import run_child
from pdf_fixtures import write

READ = """
import sys, _vesko
for target in (sys.argv[1], "text:" + sys.argv[1]):
    try:
        doc = _vesko.open(target)
        print("read", doc.values("/objects/*[1]::Type") if not target.startswith("text:") else "", doc.warnings)
    except ValueError as e:
        print("refused", e)
"""


def nested(depth):
    catalog = b"<< /Type /Catalog /Pages 2 0 R /Z (after) /A " + b"[" * depth + b"(inner)" + b"]" * depth + b" >>"
    return write([catalog, b"<< /Type /Pages /Kids [] /Count 0 >>"])


@pytest.mark.parametrize("depth", [257, 300, 1_000, 200_000])
def test_deep_object_refused_by_name_under_limits(tmp_path, depth):
    path = tmp_path / "deep.pdf"
    path.write_bytes(nested(depth))
    done = run_child(READ, str(path), room=600 << 20, timeout=60)
    assert done.returncode == 0, done.stderr
    objects, text = done.stdout.splitlines()
    assert objects == (f"refused reading {path} as PDF: not a PDF: "
                       "object 1 0 nests arrays or dictionaries too deeply to be read")
    # The text road keeps no object tree: only qpdf's own bound is its.
    assert text.startswith("refused " if depth > 500 else "read "), text


def test_nesting_within_the_bound_reads_whole(tmp_path):
    path = tmp_path / "deep.pdf"
    path.write_bytes(nested(256))
    import _vesko
    doc = _vesko.open(str(path))
    assert doc.values("/objects/*[1]::Type") == ["Catalog"]
    assert doc.values("/objects/*[1]::Z") == ["after"]
    assert doc.values("/objects/*[1]//* @| count") == [257]  # 256 arrays, then the leaf
    assert doc.warnings == []
