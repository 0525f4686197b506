"""PDF through `text:` (rows pdf-text and pdf-text-outline) and as its
object tree (row pdf-tree), from the PDF benchmark's generators: lines of
one or two words in a small font, a text object a word, long lines; an
outline entry a page, nested six deep; eight outline entries a page;
pages of one line; objects of deep arrays or of wide
dictionaries."""
import os

from . import Shape


def sized(make, probe, **shape):
    """`make(path, count, seed=, **shape)` at the count that gives about
    `nbytes`, found from a first file of `probe` units."""
    def made(path, nbytes, seed):
        make(path, probe, seed=seed, **shape)
        per = os.path.getsize(path) / probe
        make(path, max(1, round(nbytes / per)), seed=seed, **shape)
        return os.path.getsize(path)
    return made


def text_pdf(**shape):
    import pdf_bench
    return sized(pdf_bench.make_text, 40, **shape)


def objects_pdf(body):
    def make(path, count, seed):
        import pdf_bench
        pdf_bench.make_objects(path, count, seed=seed, body=body)
    return sized(make, 2000)


def deep_arrays(k, ref, rng):
    """Arrays nested 24 deep, a number at each level."""
    inner = f"{ref} 0 R"
    for d in range(24):
        inner = f"[{rng.randint(0, 99)} {inner}]"
    return f"<< /N {k} /A {inner} >>"


def wide_dict(k, ref, rng):
    """Forty short keys of small numbers and names."""
    keys = " ".join(f"/K{j} {rng.randint(0, 9)}" if j % 2 else f"/K{j} /V" for j in range(40))
    return f"<< /N {k} {keys} /Next {ref} 0 R >>"


SHAPES = [
    Shape("pdf-text", "short-lines", text_pdf(lines=96, words=(1, 2), size=4)),
    Shape("pdf-text", "word-objects", text_pdf(split=True)),
    Shape("pdf-text", "long-lines", text_pdf(lines=40, words=(18, 24), size=7)),
    # A page of one short line every 400 bytes: some 20,000 pages in 8 MB.
    Shape("pdf-text", "pages-one-line", text_pdf(lines=1, words=(1, 2))),
    Shape("pdf-text-outline", "outline-6-deep", text_pdf(levels=6)),
    Shape("pdf-text-outline", "outline-short-lines", text_pdf(levels=2, lines=96, words=(1, 2), size=4)),
    Shape("pdf-text-outline", "outline-8-a-page", text_pdf(entries=8)),
    Shape("pdf-tree", "text-pages", text_pdf(lines=96, words=(1, 2), size=4)),
    # A page of one short line every 400 bytes: some 20,000 pages in 8 MB.
    Shape("pdf-tree", "pages-one-line", text_pdf(lines=1, words=(1, 2))),
    Shape("pdf-tree", "deep-arrays-24", objects_pdf(deep_arrays)),
    Shape("pdf-tree", "wide-dicts-40", objects_pdf(wide_dict)),
]
