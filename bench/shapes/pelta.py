"""Native pelta documents (row pld) and their tables through `koine:`
(row koine-tables): deep lists, dense inline sims and notes, tables of short
cells written short or in full."""
import random

from . import Shape, fill, words

HEAD = "@@@!velluma\n\n"


def deep_lists(depth):
    """Unordered lists nested `depth` deep, two short items a level: a
    block record per item weighs most where items hold a few words."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)

        def level(d):
            if d == depth:
                return f"{words(rng, 3)}\n"
            items = "".join(f"@-\n{words(rng, rng.randint(1, 4))}\n{level(d + 1) if k == 0 else ''}-@\n"
                            for k in range(2))
            return f"@--\n{items}--@\n"
        return fill(path, nbytes, lambda i: f"@# Part {i}\n{level(0)}#@\n\n", head=HEAD)
    return make


def inline_dense(path, nbytes, seed):
    """Paragraphs made of short inline sims: emphasis, strong, links and
    references to sections, a node every few bytes."""
    rng = random.Random(seed)
    forms = ("@/{}/@", "@*{}*@", "@><https://e.org/{}><@", "@*/{}/*@", "@, {} ,@")

    def part(i):
        spans = " ".join(rng.choice(forms).format(rng.choice(("a", "of", "sed", "x"))) + " " + words(rng, 1)
                         for _ in range(40))
        return f"@# S{i}\n{spans} @>(s{max(0, i - 1)}).\n#@(s{i})\n\n"
    return fill(path, nbytes, part, head=HEAD)


def notes_dense(path, nbytes, seed):
    """Short paragraphs, each with a footnote callout, the notes at the end
    of each section: a deixis and a note block a sentence."""
    rng = random.Random(seed)

    def part(i):
        paras = "".join(f"{words(rng, 6)} @^(n{i}x{k}) {words(rng, 2)}.\n\n" for k in range(20))
        notes = "".join(f"@^\n{words(rng, 4)}\n^@(n{i}x{k})\n" for k in range(20))
        return f"@# S{i}\n{paras}#@\n\n{notes}\n"
    return fill(path, nbytes, part, head=HEAD)


def pipe_table(columns, cell):
    """Tables written short, a line a row: `columns` cells of `cell(rng)`,
    200 rows a table under a header."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        header = "|" + "".join(f" c{k} |" for k in range(columns)) + "\n|" + "---|" * columns + "\n"

        def part(i):
            body = "".join("|" + "".join(f" {cell(rng)} |" for _ in range(columns)) + "\n" for _ in range(200))
            return f"@+\n{header}{body}+@\n\n"
        return fill(path, nbytes, part, head=HEAD)
    return make


def full_table(columns):
    """Tables written in full: a row sim per row and a cell sim per cell,
    each on its own lines, the form the short one stands for."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)

        def part(i):
            rows = "".join("@+-\n" + "".join(f"@+:\n{rng.randrange(100)}\n:+@\n" for _ in range(columns)) + "-+@\n"
                           for _ in range(50))
            return f"@+\n{rows}+@\n\n"
        return fill(path, nbytes, part, head=HEAD)
    return make


def digits(rng):
    return str(rng.randrange(10 ** rng.randint(1, 3)))


def one_character(rng):
    return rng.choice("0123456789abcxyz-")


def phrase(rng):
    return words(rng, rng.randint(3, 6))


SHAPES = [
    Shape("pld", "deep-lists-8", deep_lists(8)),
    Shape("pld", "inline-dense", inline_dense),
    Shape("pld", "notes-dense", notes_dense),
    # Cells of one to three digits, about five bytes each with their pipe:
    # the goal allows a compact record (about 40 bytes) a cell.
    Shape("pld", "pipe-tables-24col", pipe_table(24, digits), goal=8.0),
    Shape("pld", "pipe-tables-40col-1char", pipe_table(40, one_character), goal=8.0),
    Shape("koine-tables", "pipe-24col-short", pipe_table(24, digits), goal=8.0),
    Shape("koine-tables", "pipe-8col-long", pipe_table(8, phrase)),
    Shape("koine-tables", "full-12col", full_table(12)),
]
