"""Markdown through `text:` and `koine:` and as HTML, the default reading
of `.md` (rows markdown-text, markdown-koine and markdown-html): plain
paragraphs under headings, or with notes and reference links defined away
from their use, or of a word or two, or short ones each calling a short
footnote, or three or five of a word or two, or notes called twice, never
called, calling notes themselves or of long bodies; pipe tables of short cells,
many or one long, of 8 to 30 columns;
lists and block quotes nested deep, under headings or one after another, and
lists inside quotes; and a mix of them."""
import random

from . import Shape, fill, words


def cell(rng):
    """One to four characters: digits, a word's start or a sign."""
    kind = rng.randrange(3)
    if kind == 0:
        return str(rng.randrange(10 ** rng.randint(1, 4)))
    if kind == 1:
        return rng.choice(("arma", "qui", "ab", "vi", "et", "ob"))[:rng.randint(1, 4)]
    return rng.choice(("-", "x", "ok", "n/a", "%"))


def word_cell(rng):
    """A word or two, or a number."""
    return words(rng, rng.randint(1, 2)) if rng.random() < 0.7 else str(rng.randrange(10 ** rng.randint(1, 5)))


def table(rng, columns, rows, make_cell=cell):
    head = "|" + "|".join(f" c{k} " for k in range(columns)) + "|\n"
    rule = "|" + "|".join("---" for _ in range(columns)) + "|\n"
    body = "".join("|" + "|".join(f" {make_cell(rng)} " for _ in range(columns)) + "|\n" for _ in range(rows))
    return head + rule + body + "\n"


def pipe_tables(columns, make_cell=cell):
    """Tables of `columns` columns of one to four characters (or of what
    `make_cell` writes), 100 rows each under a heading: a node every few
    bytes."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        return fill(path, nbytes, lambda i: f"## Table {i}\n\n{table(rng, columns, 100, make_cell)}")
    return make


def long_table(path, nbytes, seed):
    """One table of 16 columns, as long as the input."""
    rng = random.Random(seed)
    head = table(rng, 16, 0)[:-1]
    return fill(path, nbytes, lambda i: "|" + "|".join(f" {cell(rng)} " for _ in range(16)) + "|\n", head=head)


def paragraphs(path, nbytes, seed):
    """Sections of plain paragraphs of 20 to 80 words, subsections under
    them."""
    rng = random.Random(seed)

    def part(i):
        out = [f"# Chapter {i}\n\n"]
        for s in range(3):
            out.append(f"## Section {i}.{s}\n\n")
            out.extend(f"{words(rng, rng.randint(20, 80))}.\n\n" for _ in range(4))
        return "".join(out)
    return fill(path, nbytes, part)


def short_paragraphs(path, nbytes, seed):
    """Paragraphs of one or two words, no headings: a paragraph every
    dozen bytes."""
    rng = random.Random(seed)
    return fill(path, nbytes, lambda i: f"{words(rng, rng.randint(1, 2))}\n\n")


def noted(path, nbytes, seed):
    """Paragraphs without headings, each with a footnote and a link to a
    reference defined at the end of its group: labels defined away from
    where they are used."""
    rng = random.Random(seed)

    def part(i):
        paras = "".join(f"{words(rng, rng.randint(20, 60))}[^n{i}x{k}] [{words(rng, 2)}][r{i}x{k}] "
                        f"{words(rng, 10)}.\n\n" for k in range(6))
        notes = "".join(f"[^n{i}x{k}]: {words(rng, rng.randint(3, 12))}\n\n" for k in range(6))
        refs = "".join(f"[r{i}x{k}]: https://e.org/{i}/{k}\n" for k in range(6))
        return f"{paras}{notes}{refs}\n"
    return fill(path, nbytes, part)


def called_notes(tag, group, least, most):
    """Groups of `group` paragraphs of a few words, each calling a footnote
    of `least` to `most` words defined after its group."""
    def shape(path, nbytes, seed):
        rng = random.Random(seed)

        def part(i):
            paras = "".join(f"{words(rng, rng.randint(3, 8))}[^{tag}{i}x{k}].\n\n" for k in range(group))
            notes = "".join(f"[^{tag}{i}x{k}]: {words(rng, rng.randint(least, most))}\n\n" for k in range(group))
            return paras + notes
        return fill(path, nbytes, part)
    return shape


# A note body and its call every few dozen bytes.
footnotes = called_notes("f", 8, 1, 3)


def dense_footnotes(calls, most):
    """Paragraphs each calling `calls` footnotes, one to `most` words before
    each call and in each body, the bodies defined after their group of six
    paragraphs: a call and its body every twenty bytes or so."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)

        def part(i):
            labels = [[f"{(i * 6 + k) * calls + c:x}" for c in range(calls)] for k in range(6)]
            paras = "".join(" ".join(f"{words(rng, rng.randint(1, most))}[^{label}]" for label in row) + ".\n\n"
                            for row in labels)
            notes = "".join(f"[^{label}]: {words(rng, rng.randint(1, most))}\n\n" for row in labels for label in row)
            return paras + notes
        return fill(path, nbytes, part)
    return make


def footnotes_called_twice(path, nbytes, seed):
    """Paragraphs of a few words each calling two notes, every note called
    again by the next paragraph: a body with two calls every few dozen
    bytes."""
    rng = random.Random(seed)

    def part(i):
        labels = [f"t{i}x{k}" for k in range(8)]
        paras = "".join(f"{words(rng, rng.randint(2, 5))}[^{labels[k]}] {words(rng, 2)}[^{labels[(k + 7) % 8]}].\n\n"
                        for k in range(8))
        notes = "".join(f"[^{label}]: {words(rng, rng.randint(1, 3))}\n\n" for label in labels)
        return paras + notes
    return fill(path, nbytes, part)


def footnotes_uncalled(path, nbytes, seed):
    """Short paragraphs with no calls, each followed by notes of a word or
    three that nothing calls: the bodies are kept all the same."""
    rng = random.Random(seed)

    def part(i):
        notes = "".join(f"[^u{i}x{k}]: {words(rng, rng.randint(1, 3))}\n\n" for k in range(6))
        return f"{words(rng, rng.randint(3, 8))}.\n\n{notes}"
    return fill(path, nbytes, part)


def footnotes_nested(path, nbytes, seed):
    """Paragraphs calling a note whose body calls another note of the same
    group: bodies that call notes, read apart with their labels' table."""
    rng = random.Random(seed)

    def part(i):
        paras = "".join(f"{words(rng, rng.randint(3, 8))}[^a{i}x{k}].\n\n" for k in range(4))
        outer = "".join(f"[^a{i}x{k}]: {words(rng, rng.randint(1, 3))}[^b{i}x{k}]\n\n" for k in range(4))
        inner = "".join(f"[^b{i}x{k}]: {words(rng, rng.randint(1, 3))}\n\n" for k in range(4))
        return paras + outer + inner
    return fill(path, nbytes, part)


# Notes of twenty to forty words: the bodies' texts outweigh their records.
footnotes_long_bodies = called_notes("l", 4, 20, 40)


def lists(rng, depth, ordered, loose, most=3):
    """Lists nested `depth` deep, two items of one to `most` words a level,
    the second holding the next level."""
    out = []
    indent = ""
    for d in range(depth):
        marker = f"{d + 1}." if ordered else "-"
        gap = "\n" if loose else ""
        out.append(f"{indent}{marker} {words(rng, rng.randint(1, most))}\n{gap}")
        out.append(f"{indent}{marker} {words(rng, rng.randint(1, most))}\n{gap}")
        indent += " " * (len(marker) + 1)
    return "".join(out) + "\n"


def nested_lists(depth, ordered=False, loose=False, headed=True, most=3):
    """Under a heading each, or (not `headed`) one after another: lists
    of the same marker with blank lines between them are one long list."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        return fill(path, nbytes,
                    lambda i: (f"## List {i}\n\n" if headed else "") + lists(rng, depth, ordered, loose, most))
    return make


def quotes(rng, depth):
    """Block quotes nested `depth` deep, a short line at each level."""
    out = []
    for d in range(1, depth + 1):
        out.append(f"{'> ' * d}{words(rng, rng.randint(1, 4))}\n{'>' * d}\n")
    return "".join(out) + "\n"


def nested_quotes(depth):
    """Quotes one after another, a blank line between them, no heading."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        return fill(path, nbytes, lambda i: quotes(rng, depth))
    return make


def quoted_lists(path, nbytes, seed):
    """Lists five to seven deep inside block quotes three or four deep,
    one after another."""
    rng = random.Random(seed)

    def part(i):
        depth = rng.randint(3, 4)
        inner = lists(rng, rng.randint(5, 7), i % 2 == 0, False, most=1).rstrip("\n").split("\n")
        lead = "> " * depth
        return f"{lead}{words(rng, 2)}\n{lead.rstrip()}\n" + "".join(f"{lead}{line}\n" for line in inner) + "\n"
    return fill(path, nbytes, part)


def mixed(path, nbytes, seed):
    """Each section: paragraphs, a nested list, a nested quote, a small
    table, a code block and a footnote."""
    rng = random.Random(seed)

    def part(i):
        return (f"# Part {i}\n\n{words(rng, 30)}[^n{i}].\n\n{lists(rng, 4, i % 2 == 0, False)}"
                f"{quotes(rng, 3)}{table(rng, 6, 8)}```\n{words(rng, 8)}\n```\n\n"
                f"[^n{i}]: {words(rng, 6)}\n\n{words(rng, 40)}.\n\n")
    return fill(path, nbytes, part)


def raised(row, goal):
    """A shape's goal above the text rows' own; the HTML row's goal (8)
    already holds it."""
    return None if row == "markdown-html" else goal


SHAPES = [
    shape
    for row in ("markdown-text", "markdown-koine", "markdown-html")
    for shape in (
        Shape(row, "paragraphs", paragraphs),
        Shape(row, "paragraphs-noted", noted),
        Shape(row, "paragraphs-1-2-words", short_paragraphs),
        # Cells of one to four characters, about five bytes each with their
        # pipe: the goal allows a compact record (about 40 bytes) a cell.
        Shape(row, "pipe-tables-8col", pipe_tables(8), goal=8.0),
        Shape(row, "pipe-tables-24col", pipe_tables(24), goal=8.0),
        # Thirty columns of short cells under the row's own goal (a node
        # every few bytes, so the floor of a node record rules).
        Shape(row, "pipe-tables-30col", pipe_tables(30)),
        Shape(row, "pipe-table-long", long_table, goal=8.0),
        # Cells of a word or two, under the row's own goal.
        Shape(row, "pipe-tables-9col-words", pipe_tables(9, word_cell)),
        Shape(row, "pipe-tables-12col-words", pipe_tables(12, word_cell)),
        Shape(row, "footnotes", footnotes),
        # Five calls a paragraph, a word or two before each and in each
        # body; three calls, up to four words.
        Shape(row, "footnotes-dense-5", dense_footnotes(5, 2)),
        Shape(row, "footnotes-dense-3", dense_footnotes(3, 4)),
        Shape(row, "footnotes-called-twice", footnotes_called_twice),
        Shape(row, "footnotes-never-called", footnotes_uncalled),
        Shape(row, "footnotes-nested", footnotes_nested),
        Shape(row, "footnotes-long-bodies", footnotes_long_bodies),
        Shape(row, "lists-depth-2", nested_lists(2), goal=raised(row, 6.0)),
        Shape(row, "lists-depth-7", nested_lists(7), goal=raised(row, 6.0)),
        Shape(row, "lists-depth-3-one-word", nested_lists(3, headed=False, most=1), goal=raised(row, 6.0)),
        Shape(row, "one-list-depth-5", nested_lists(5, headed=False), goal=raised(row, 6.0)),
        Shape(row, "lists-ordered-loose-5", nested_lists(5, ordered=True, loose=True, headed=False),
              goal=raised(row, 6.0)),
        Shape(row, "quotes-depth-3", nested_quotes(3), goal=raised(row, 6.0)),
        Shape(row, "quotes-depth-7", nested_quotes(7), goal=raised(row, 6.0)),
        Shape(row, "lists-in-quotes", quoted_lists, goal=raised(row, 6.0)),
        Shape(row, "mixed", mixed, goal=raised(row, 6.0)),
    )
]
