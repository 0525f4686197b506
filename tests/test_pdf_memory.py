"""A PDF read under an address-space limit from too small to enough: it
answers or raises MemoryError, never 'not a PDF' and never an object read
as empty because memory ran out."""

import pytest

from child_process import run_child
from pdf_fixtures import text_pdf as write_text_pdf, write

# The reader is loaded (with qpdf) by a first open, before the limit.
READ = """
import resource, sys, _vesko
_vesko.open(sys.argv[2])
with open("/proc/self/status") as f:
    size = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + int(sys.argv[3]), resource.RLIM_INFINITY))
try:
    print(_vesko.open(sys.argv[4] + sys.argv[1]).values("//* @| count"))
except MemoryError:
    print("MemoryError")
"""


@pytest.fixture(scope="module")
def pdfs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pdf")
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"]
    objects += [b"<< /Type /Thing /N %d /A [1 2 3 (text %d)] /D << /X %d /Y (y) >> >>" % (i, i, i)
                for i in range(20_000)]
    many, tiny = folder / "many.pdf", folder / "tiny.pdf"
    many.write_bytes(write(objects))
    tiny.write_bytes(write(objects[:2]))
    return str(many), str(tiny)


@pytest.mark.parametrize("road", ["", "text:"], ids=["objects", "text"])
def test_pdf_answers_or_raises_memory_error_under_limits(pdfs, road):
    many, tiny = pdfs
    whole = run_child(READ, many, tiny, str(1 << 40), road)
    assert whole.returncode == 0, whole.stderr
    answer = whole.stdout.strip()
    outcomes = set()
    for room in range(2 << 20, 64 << 20, 4 << 20):
        done = run_child(READ, many, tiny, str(room), road, timeout=60)
        assert done.returncode == 0, (room, done.stderr[-500:])
        assert done.stdout.strip() in (answer, "MemoryError"), room
        outcomes.add(done.stdout.strip())
    assert "MemoryError" in outcomes


def test_pages_of_one_line_read_without_every_page_parsed_at_once(tmp_path):
    # The pages are listed from the page tree's own tokens and read a window
    # at a time: listed through the PDF library, every page's objects were
    # held at once, some four kilobytes a page.
    pages = ["BT /F1 12 Tf 72 700 Td (page %d) Tj ET" % k for k in range(15_000)]
    many, tiny = tmp_path / "many.pdf", tmp_path / "tiny.pdf"
    many.write_bytes(write_text_pdf(pages))
    tiny.write_bytes(write_text_pdf(pages[:1]))
    done = run_child(READ, str(many), str(tiny), str(32 << 20), "text:", timeout=60)
    assert done.returncode == 0, done.stderr[-500:]
    assert done.stdout.strip() == "[30000]"
