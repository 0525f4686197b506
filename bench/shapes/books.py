"""FictionBook and BibTeX through `koine:` (rows fb2-koine and
bibtex-koine): nested sections, dense notes, poems of short lines and
tables; bibliographies of many short fields, of few long ones, and of
nested braces."""
import random

from . import Shape, fill, words

FB2_HEAD = ('<?xml version="1.0" encoding="utf-8"?>\n<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" '
            'xmlns:l="http://www.w3.org/1999/xlink"><description><title-info><author><first-name>Ann</first-name>'
            "<last-name>Roe</last-name></author><book-title>Bench</book-title></title-info></description><body>\n")


def fb2(part, notes=None):
    """A book of `part(rng, i)` chapters; with `notes`, a notes body of
    `notes(rng, i)` for each chapter after them."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        # Notes bodies are written last; their share is kept apart so the
        # book comes out near nbytes.
        share = 0.6 if notes else 1.0
        count = []

        def chapter(i):
            count.append(i)
            return part(rng, i)
        size = fill(path, int(nbytes * share), chapter, head=FB2_HEAD)
        tail = "</body>"
        if notes:
            tail += '<body name="notes">' + "".join(notes(rng, i) for i in count) + "</body>"
        tail += "</FictionBook>\n"
        with open(path, "a", encoding="utf-8") as f:
            f.write(tail)
        return size + len(tail.encode("utf-8"))
    return make


def fb2_deep(depth):
    def part(rng, i):
        def level(d):
            inner = level(d + 1) if d + 1 < depth else ""
            return f"<section><title><p>S{d}</p></title><p>{words(rng, 5)}</p>{inner}</section>"
        return level(0) + "\n"
    return part


def fb2_noted(rng, i):
    paras = "".join(f'<p>{words(rng, 4)}<a l:href="#n{i}x{k}" type="note">[{k}]</a> {words(rng, 2)}.</p>'
                    for k in range(10))
    return f'<section id="c{i}"><title><p>C{i}</p></title>{paras}</section>\n'


def fb2_notes(rng, i):
    return "".join(f'<section id="n{i}x{k}"><title><p>{k}</p></title><p>{words(rng, 3)}</p></section>'
                   for k in range(10))


def fb2_poems(rng, i):
    stanzas = "".join("<stanza>" + "".join(f"<v>{words(rng, rng.randint(2, 4))}</v>" for _ in range(4)) + "</stanza>"
                      for _ in range(6))
    return f"<section><title><p>P{i}</p></title><poem><title><p>Song</p></title>{stanzas}</poem></section>\n"


def fb2_tables(rng, i):
    rows = "".join("<tr>" + "".join(f"<td>{rng.randrange(100)}</td>" for _ in range(16)) + "</tr>" for _ in range(30))
    return f"<section><title><p>T{i}</p></title><table>{rows}</table></section>\n"


def bib(entry):
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        return fill(path, nbytes, lambda i: entry(rng, i))
    return make


def bib_many_fields(rng, i):
    """Twenty short fields an entry."""
    fields = ",\n".join(f"  f{k} = {{{rng.randrange(1000)}}}" for k in range(20))
    return f"@misc{{m{i},\n  author = {{Roe, A.}},\n{fields}}}\n\n"


def bib_long(rng, i):
    """Few fields, each a long text: an abstract of a hundred words."""
    return (f"@article{{a{i}, author = {{Roe, Ann and Poe, Edgar and Doe, J.}}, title = {{{words(rng, 12)}}},\n"
            f"  journal = {{J}}, year = {1900 + i % 120},\n  abstract = {{{words(rng, 100)}}}}}\n\n")


def bib_braces(rng, i):
    """Titles of braced groups nested three deep, and quoted fields."""
    title = " ".join(f"{{{words(rng, 1)} {{{words(rng, 1)} {{{words(rng, 1)}}}}}}}" for _ in range(4))
    return (f'@book{{b{i}, title = {{{title}}}, publisher = "Press {i}",\n'
            f'  author = "{words(rng, 1).title()}, {words(rng, 1).title()}", year = {1900 + i % 120}}}\n\n')


SHAPES = [
    Shape("fb2-koine", "deep-sections-6", fb2(fb2_deep(6))),
    Shape("fb2-koine", "notes-dense", fb2(fb2_noted, fb2_notes)),
    Shape("fb2-koine", "poems-short-lines", fb2(fb2_poems)),
    # Cells of one or two digits with their end tags, about ten bytes each:
    # the goal of HTML tables whose end tags are written.
    Shape("fb2-koine", "tables-16col", fb2(fb2_tables), goal=5.0),
    Shape("bibtex-koine", "many-short-fields", bib(bib_many_fields)),
    Shape("bibtex-koine", "long-abstracts", bib(bib_long)),
    Shape("bibtex-koine", "nested-braces", bib(bib_braces)),
]
