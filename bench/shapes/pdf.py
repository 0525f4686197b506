"""PDF through `text:` (rows pdf-text and pdf-text-outline) and as its
object tree (row pdf-tree), from the PDF benchmark's generators: lines of
one or two words in a small font, a text object a word, long lines; an
outline entry a page, nested six deep; eight outline entries a page;
an outline entry a page of half the lines; pages of one line; objects of
deep arrays or of wide dictionaries; pages with a dictionary of thirty
entries beside each."""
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


def page_dicts(path, nbytes, seed):
    """Pages of one short line, each with a dictionary of thirty entries
    (names, small numbers, short strings) beside it as an object of its own,
    as a page's piece information or a form's values stand."""
    import random
    import pdf_bench
    rng = random.Random(seed)
    fixtures = pdf_bench.fixtures()
    # A page, its content and its dictionary: about 570 bytes.
    pages = max(1, nbytes // 570)
    objs = ["<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, " ".join(f"{3 + 3 * k} 0 R" for k in range(pages)))]
    for k in range(pages):
        page = 3 + 3 * k
        entries = " ".join(f"/E{j} {rng.randint(0, 99)}" if j % 3 == 0 else f"/E{j} /N{rng.randint(0, 9)}"
                           if j % 3 == 1 else f"/E{j} (v{rng.randint(0, 999)})" for j in range(30))
        text = f"BT /F1 9 Tf 20 700 Td ({pdf_bench.WORDS[k % len(pdf_bench.WORDS)]} {k}) Tj ET"
        objs.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {page + 1} 0 R "
                    f"/PieceInfo {page + 2} 0 R >>")
        objs.append(f"<< /Length {len(text)} >>\nstream\n{text}\nendstream")
        objs.append(f"<< {entries} >>")
    data = fixtures.write(objs)
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


SHAPES = [
    Shape("pdf-text", "short-lines", text_pdf(lines=96, words=(1, 2), size=4)),
    Shape("pdf-text", "word-objects", text_pdf(split=True)),
    Shape("pdf-text", "long-lines", text_pdf(lines=40, words=(18, 24), size=7)),
    # A page of one short line every 400 bytes: some 20,000 pages in 8 MB.
    Shape("pdf-text", "pages-one-line", text_pdf(lines=1, words=(1, 2))),
    Shape("pdf-text-outline", "outline-6-deep", text_pdf(levels=6)),
    Shape("pdf-text-outline", "outline-short-lines", text_pdf(levels=2, lines=96, words=(1, 2), size=4)),
    Shape("pdf-text-outline", "outline-8-a-page", text_pdf(entries=8)),
    # An entry a page of half the lines: some 6,000 entries in 8 MB.
    Shape("pdf-text-outline", "outline-entry-a-page", text_pdf(levels=1, lines=24)),
    Shape("pdf-tree", "text-pages", text_pdf(lines=96, words=(1, 2), size=4)),
    # A page of one short line every 400 bytes: some 20,000 pages in 8 MB.
    Shape("pdf-tree", "pages-one-line", text_pdf(lines=1, words=(1, 2))),
    Shape("pdf-tree", "deep-arrays-24", objects_pdf(deep_arrays)),
    Shape("pdf-tree", "wide-dicts-40", objects_pdf(wide_dict)),
    Shape("pdf-tree", "page-dicts-30", page_dicts),
]
