"""USFM, USX and OSIS through `koine:` (rows usfm-koine, usx-koine,
osis-koine), from the scripture benchmark's Bible with short verses, poetry
throughout, or long verses without notes, and short verses in one book."""
import os
import shutil
import tempfile

from . import Shape

SUFFIX = {"usfm": ".usfm", "usx": ".usx", "osis": ".xml"}


def bible(kind, **shape):
    """The generated Bible's `kind` file of about `nbytes`. The generator
    sizes its output by the USFM, so a first small pass gives the ratio of
    the other forms to it."""
    def make(path, nbytes, seed):
        import scripture_bench
        work = tempfile.mkdtemp(dir=os.path.dirname(path))
        try:
            scripture_bench.make(work, 0.2, "probe", seed=seed, **shape)
            ratio = os.path.getsize(os.path.join(work, "probe" + SUFFIX[kind])) / os.path.getsize(
                os.path.join(work, "probe.usfm"))
            scripture_bench.make(work, nbytes / ratio / 1e6, "b", seed=seed, **shape)
            shutil.move(os.path.join(work, "b" + SUFFIX[kind]), path)
        finally:
            shutil.rmtree(work)
        return os.path.getsize(path)
    return make


SHAPES = [
    shape
    for kind in ("usfm", "usx", "osis")
    for shape in (
        # Three words a verse, each prose verse with a note: nodes a few
        # bytes apart.
        Shape(f"{kind}-koine", "short-verses-notes", bible(kind, verse_words=3)),
        # Every chapter poetry: a line element (or marker) a verse.
        Shape(f"{kind}-koine", "poetry-lines", bible(kind, verse_words=8, poetry_every=1)),
        Shape(f"{kind}-koine", "long-verses", bible(kind, verse_words=60, notes=False)),
        # The whole text one book, as a translation's files are one a book.
        Shape(f"{kind}-koine", "one-book-short-verses", bible(kind, verse_words=3, one_book=True)),
    )
]
