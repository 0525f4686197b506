"""HTML through `load` and `loads` (rows html-load and html-loads) and as
text (html-text): paragraphs, tables of one-digit cells with their end tags
left implied and written, elements nested deep, elements of many
attributes, clean paragraphs with one repair of the tree builder (a
misnested formatting element, or text foster-parented out of a table) at
their start or their end, short paragraphs beside definition lists, and
formatting elements left open past the depth bound (alone, with words, or
one a paragraph)."""
import random

from . import Shape, fill, words

HEAD = "<!DOCTYPE html>\n<html><head><meta charset=utf-8><title>shapes</title></head><body>\n"
TAIL = "</body></html>\n"
LXML = "import lxml.html\nlxml.html.parse(sys.argv[1])"


def paragraphs(path, nbytes, seed, head=HEAD, tail=TAIL):
    """Headed sections of paragraphs of 20 to 60 words, some marked up or
    linked."""
    rng = random.Random(seed)

    def part(i):
        out = [f"<h2>{words(rng, 4)}</h2>\n"]
        for _ in range(6):
            out.append(f"<p>{words(rng, rng.randint(10, 40))} <b>{words(rng, 2)}</b> "
                       f"<a href=\"#s{rng.randrange(i + 1)}\">{words(rng, 2)}</a> {words(rng, rng.randint(5, 20))}.</p>\n")
        return "".join(out)
    return fill(path, nbytes, part, head, tail)


def digit_tables(written):
    """Tables of 100 rows of 40 to 60 one-digit cells; `written` writes
    every `</td>` and `</tr>`, else both are left to the parser."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        close_cell, close_row = ("</td>", "</tr>") if written else ("", "")

        def part(i):
            rows = []
            for _ in range(100):
                cells = "".join(f"<td>{rng.randrange(10)}{close_cell}" for _ in range(rng.randint(40, 60)))
                rows.append(f"<tr>{cells}{close_row}\n")
            return f"<table>\n{''.join(rows)}</table>\n"
        return fill(path, nbytes, part, HEAD, TAIL)
    return make


def word_tables(path, nbytes, seed):
    """Tables of 100 rows of 8 to 16 cells of a short word or number, no
    `</td>` or `</tr>` written."""
    rng = random.Random(seed)

    def part(i):
        rows = []
        for _ in range(100):
            cells = "".join(f"<td>{words(rng, 1) if rng.random() < 0.6 else rng.randrange(1000)}"
                            for _ in range(rng.randint(8, 16)))
            rows.append(f"<tr>{cells}\n")
        return f"<table>\n{''.join(rows)}</table>\n"
    return fill(path, nbytes, part, HEAD, TAIL)


def deep_nesting(path, nbytes, seed):
    """Blocks nested 10 to 30 deep, a few words at each level."""
    rng = random.Random(seed)
    tags = ("div", "section", "article", "span", "em", "blockquote")

    def part(i):
        depth = rng.randint(10, 30)
        opened = [rng.choice(tags) for _ in range(depth)]
        head = "".join(f"<{t}>{words(rng, rng.randint(1, 3))} " for t in opened)
        return head + "".join(f"</{t}>" for t in reversed(opened)) + "\n"
    return fill(path, nbytes, part, HEAD, TAIL)


def attribute_heavy(path, nbytes, seed):
    """Elements of 5 to 15 attributes of short values, a word of text each."""
    rng = random.Random(seed)

    def part(i):
        attrs = " ".join(f'data-k{k}="{rng.choice(("x", "ab", "1", "on", "left", "c" + str(k)))}"'
                         for k in range(rng.randint(5, 15)))
        return f'<span id="e{i}" class="c{i % 9}" {attrs}>{words(rng, 1)}</span>\n'
    return fill(path, nbytes, part, HEAD, TAIL)


def repaired(where, markup):
    """The paragraphs above with `markup`, which the tree builder has to
    repair, once: first in the body, or in its last few kilobytes."""
    def make(path, nbytes, seed):
        if where == "start":
            return paragraphs(path, nbytes, seed, HEAD + markup + "\n")
        return paragraphs(path, nbytes, seed, tail="\n" + markup + "\n" + TAIL)
    return make


def short_blocks(path, nbytes, seed):
    """Paragraphs of a few words with a mark and a line break, each beside a
    definition list of one-word terms and definitions (one before any term)."""
    rng = random.Random(seed)

    def part(i):
        return (f"<p>{words(rng, 1)} <b>{words(rng, 1)}</b> <br> \u03a9\u03bc\u03ad\u03b3\u03b1</p>"
                f"<dl><dd>{words(rng, 1)}</dd><dt>{words(rng, 1)}</dt><dd>{words(rng, 1)}</dd></dl>\n")
    return fill(path, nbytes, part, HEAD, TAIL)


def formatting_left_open(path, nbytes, seed):
    """Formatting elements opened and never closed, past the tree builder's
    depth bound, then one word."""
    rng = random.Random(seed)
    return fill(path, nbytes, lambda i: rng.choice(("<b><i>", "<i><b>", "<em><b>")), HEAD, "x" + TAIL)


def formatting_left_open_words(path, nbytes, seed):
    """The same with a word after each pair: the words fall in the element
    at the depth bound."""
    rng = random.Random(seed)
    return fill(path, nbytes, lambda i: rng.choice(("<b><i>", "<i><b>", "<em><b>")) + words(rng, 1) + " ", HEAD,
                "x" + TAIL)


def formatting_left_open_in_paragraphs(path, nbytes, seed):
    """Paragraphs of a word each opening a formatting element never closed:
    every paragraph opens the ones still active again."""
    rng = random.Random(seed)
    return fill(path, nbytes, lambda i: "<p>" + rng.choice(("<b>", "<i>", "<em>")) + words(rng, 1) + " ", HEAD, TAIL)


ADOPTION = "<b><p>x</b>y</p>"
FOSTER = "<table><tr><td>c</td></tr>z<tr><td>d</td></tr></table>"

SHAPES = [
    shape
    for row in ("html-load", "html-loads")
    for shape in (
        Shape(row, "paragraphs", paragraphs, peer=LXML),
        Shape(row, "tables-implied-40-60", digit_tables(False), goal=8.0, peer=LXML),
        Shape(row, "tables-written-40-60", digit_tables(True), goal=5.0, peer=LXML),
        Shape(row, "tables-implied-words", word_tables, peer=LXML),
        Shape(row, "deep-nesting-10-30", deep_nesting, peer=LXML),
        Shape(row, "attribute-heavy", attribute_heavy, peer=LXML),
        Shape(row, "adoption-at-start", repaired("start", ADOPTION), peer=LXML),
        Shape(row, "adoption-at-end", repaired("end", ADOPTION), peer=LXML),
        Shape(row, "foster-at-end", repaired("end", FOSTER), peer=LXML),
        Shape(row, "short-blocks-definitions", short_blocks, peer=LXML),
        Shape(row, "formatting-left-open", formatting_left_open, peer=LXML),
    )
] + [
    Shape("html-text", "paragraphs", paragraphs, peer=LXML),
    Shape("html-text", "short-blocks-definitions", short_blocks, peer=LXML),
    Shape("html-text", "deep-nesting-10-30", deep_nesting, peer=LXML),
    Shape("html-text", "tables-written-40-60", digit_tables(True), peer=LXML),
    Shape("html-text", "tables-implied-40-60", digit_tables(False), peer=LXML),
    Shape("html-text", "tables-implied-words", word_tables, peer=LXML),
    Shape("html-text", "formatting-left-open", formatting_left_open, peer=LXML),
    Shape("html-text", "formatting-left-open-words", formatting_left_open_words, peer=LXML),
    Shape("html-text", "formatting-left-open-in-paragraphs", formatting_left_open_in_paragraphs, peer=LXML),
]
