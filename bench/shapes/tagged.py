"""DocBook, JATS and HTML through `koine:` (rows docbook-koine, jats-koine
and html-koine): deep sections and lists, dense notes and references, and
HTML tables of one-digit cells with their end tags written or left out."""
import random

from . import Shape, fill, words

DOCBOOK_HEAD = ('<article xmlns="http://docbook.org/ns/docbook" xmlns:xlink="http://www.w3.org/1999/xlink">'
                "<info><title>T</title></info>\n")
JATS_HEAD = ('<article xmlns:xlink="http://www.w3.org/1999/xlink"><front><article-meta><title-group>'
             "<article-title>T</article-title></title-group></article-meta></front><body>\n")
HTML_HEAD = "<!DOCTYPE html><html><head><title>T</title></head><body>\n"


def nested(open_, close, leaf, depth, rng):
    """`depth` levels of `open_(d)` ... `close`, a short leaf on each."""
    def level(d):
        inner = level(d + 1) if d + 1 < depth else ""
        return f"{open_(d)}{leaf(rng)}{inner}{close}"
    return level(0)


def docbook_sections(depth):
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        return fill(path, nbytes, lambda i: nested(
            lambda d: f"<section><title>S{d}</title>", "</section>\n",
            lambda r: f"<para>{words(r, 5)}</para>", depth, rng) + "\n", head=DOCBOOK_HEAD, tail="</article>\n")
    return make


def docbook_lists(depth):
    """Itemized lists nested `depth` deep, two items of two words a level."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)

        def level(d):
            inner = level(d + 1) if d + 1 < depth else ""
            return (f"<itemizedlist><listitem><para>{words(rng, 2)}</para></listitem><listitem><para>"
                    f"{words(rng, 2)}</para>{inner}</listitem></itemizedlist>")
        return fill(path, nbytes, lambda i: f"<section><title>L</title>{level(0)}</section>\n", head=DOCBOOK_HEAD,
                    tail="</article>\n")
    return make


def docbook_notes(path, nbytes, seed):
    """Paragraphs where every few words carry a footnote, an emphasis or a
    link: inline nodes a few bytes apart."""
    rng = random.Random(seed)
    forms = ("<footnote><para>{}</para></footnote>", "<emphasis>{}</emphasis>",
             '<link xlink:href="https://e.org">{}</link>', "<code>{}</code>")

    def part(i):
        text = " ".join(words(rng, 2) + rng.choice(forms).format(words(rng, 1)) for _ in range(30))
        return f"<section><title>N{i}</title><para>{text}</para></section>\n"
    return fill(path, nbytes, part, head=DOCBOOK_HEAD, tail="</article>\n")


def jats_sections(depth):
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        return fill(path, nbytes, lambda i: nested(
            lambda d: f"<sec><title>S{d}</title>", "</sec>\n", lambda r: f"<p>{words(r, 5)}</p>", depth, rng) + "\n",
            head=JATS_HEAD, tail="</body></article>\n")
    return make


def jats_refs(path, nbytes, seed):
    """Short paragraphs citing a long reference list: each paragraph two
    cross-references, each reference a structured citation."""
    rng = random.Random(seed)
    refs = []

    def part(i):
        refs.append(i)
        return (f'<p>{words(rng, 4)} <xref ref-type="bibr" rid="r{i}">{i}</xref> and '
                f'<xref ref-type="bibr" rid="r{rng.randrange(i + 1)}">x</xref>.</p>\n')

    def citation(k):
        return (f'<ref id="r{k}"><element-citation publication-type="journal"><person-group><name>'
                f"<surname>Roe{k}</surname><given-names>A</given-names></name></person-group>"
                f"<article-title>On {k}</article-title><source>J</source><year>{1900 + k % 120}</year>"
                "</element-citation></ref>")
    # The references take about twice the bytes of the paragraphs citing them.
    size = fill(path, nbytes // 3, part, head=JATS_HEAD + "<sec><title>Body</title>")
    with open(path, "a", encoding="utf-8") as f:
        tail = "</sec></body><back><ref-list>" + "".join(citation(k) for k in refs) + "</ref-list></back></article>\n"
        f.write(tail)
    return size + len(tail.encode("utf-8"))


def jats_notes(path, nbytes, seed):
    rng = random.Random(seed)
    forms = ("<fn><p>{}</p></fn>", "<italic>{}</italic>", '<ext-link xlink:href="https://e.org">{}</ext-link>',
             "<bold>{}</bold>")

    def part(i):
        text = " ".join(words(rng, 2) + rng.choice(forms).format(words(rng, 1)) for _ in range(30))
        return f"<sec><title>N{i}</title><p>{text}</p></sec>\n"
    return fill(path, nbytes, part, head=JATS_HEAD, tail="</body></article>\n")


def html_tables(columns, written):
    """Tables of one-digit cells, `columns` a row, their `</td>` and `</tr>`
    written or left for the next cell and row to imply."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        end_cell, end_row = ("</td>", "</tr>") if written else ("", "")

        def part(i):
            rows = "".join("<tr>" + "".join(f"<td>{rng.randrange(10)}{end_cell}" for _ in range(columns)) + end_row
                           + "\n" for _ in range(100))
            return f"<table>{rows}</table>\n"
        return fill(path, nbytes, part, head=HTML_HEAD, tail="</body></html>\n")
    return make


def html_nested_tables(path, nbytes, seed):
    """Tables of four by four cells, each cell a table of six by six
    one-digit cells."""
    rng = random.Random(seed)

    def inner():
        return "<table>" + "".join("<tr>" + "".join(f"<td>{rng.randrange(10)}</td>" for _ in range(6)) + "</tr>"
                                   for _ in range(6)) + "</table>"

    def part(i):
        return "<table>" + "".join("<tr>" + "".join(f"<td>{inner()}</td>" for _ in range(4)) + "</tr>\n"
                                   for _ in range(4)) + "</table>\n"
    return fill(path, nbytes, part, head=HTML_HEAD, tail="</body></html>\n")


def html_lists(depth):
    """Lists nested `depth` deep: an item of two words, then one holding a
    paragraph and the next level (the importer reads an item's text beside
    a list only as paragraphs)."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        return fill(path, nbytes, lambda i: nested(
            lambda d: f"<ul><li>{words(rng, 2)}</li><li>", "</li></ul>", lambda r: f"<p>{words(r, 2)}</p>", depth,
            rng) + "\n",
            head=HTML_HEAD, tail="</body></html>\n")
    return make


def html_inline(path, nbytes, seed):
    rng = random.Random(seed)
    forms = ("<em>{}</em>", "<strong>{}</strong>", '<a href="https://e.org/{}">{}</a>', "<code>{}</code>")

    def part(i):
        text = " ".join(words(rng, 1) + " " + rng.choice(forms).format(*[words(rng, 1)] * 2) for _ in range(40))
        return f"<p>{text}</p>\n"
    return fill(path, nbytes, part, head=HTML_HEAD, tail="</body></html>\n")


SHAPES = [
    Shape("docbook-koine", "deep-sections-8", docbook_sections(8)),
    Shape("docbook-koine", "deep-lists-6", docbook_lists(6)),
    Shape("docbook-koine", "notes-dense", docbook_notes),
    Shape("jats-koine", "deep-secs-8", jats_sections(8)),
    Shape("jats-koine", "refs-dense", jats_refs),
    Shape("jats-koine", "notes-dense", jats_notes),
    # One-digit cells, five or ten bytes each: the goals allow a compact
    # record (about 40 bytes) a cell.
    Shape("html-koine", "tables-48col-implied", html_tables(48, False), goal=8.0),
    Shape("html-koine", "tables-48col-written", html_tables(48, True), goal=5.0),
    Shape("html-koine", "tables-nested", html_nested_tables, goal=5.0),
    Shape("html-koine", "deep-lists-6", html_lists(6)),
    Shape("html-koine", "inline-dense", html_inline),
]
