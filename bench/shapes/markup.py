"""Djot, Org and reStructuredText through `koine:` (rows djot-koine,
org-koine and rst-koine): nested lists, dense inline markup, dense notes,
and Org's tables of short cells, 8 and 16 columns."""
import random

from . import Shape, fill, words

# Per syntax: a list item at an indent, the inline forms, a note's callout
# and its definition, and a heading (rst's is underlined to its length).
SYNTAX = {
    "dj": {
        "item": lambda indent, text: f"{indent}- {text}\n\n",
        "indent": "  ",
        "inline": ("_{}_", "*{}*", "[{}](https://e.org)", "`{}`"),
        "callout": "[^{}]",
        "note": "[^{}]: {}\n\n",
        "heading": "# {}\n\n",
    },
    "org": {
        "item": lambda indent, text: f"{indent}- {text}\n",
        "indent": "  ",
        "inline": ("/{}/", "*{}*", "[[https://e.org][{}]]", "~{}~"),
        "callout": "[fn:{}]",
        "note": "[fn:{}] {}\n\n",
        "heading": "* {}\n\n",
    },
    "rst": {
        "item": lambda indent, text: f"{indent}- {text}\n\n",
        "indent": "  ",
        "inline": ("*{}*", "**{}**", "`{} <https://e.org>`_", "``{}``"),
        "callout": "[#{}]_",
        "note": ".. [#{}] {}\n\n",
    },
}


def heading(ext, text):
    if ext == "rst":
        return f"{text}\n{'=' * len(text)}\n\n"
    return SYNTAX[ext]["heading"].format(text)


def deep_lists(ext, depth):
    """Lists nested `depth` deep under each heading, two items of two words
    a level."""
    syntax = SYNTAX[ext]

    def make(path, nbytes, seed):
        rng = random.Random(seed)

        def part(i):
            out = [heading(ext, f"Part {i}")]
            for d in range(depth):
                indent = syntax["indent"] * d
                out.append(syntax["item"](indent, words(rng, 2)))
                out.append(syntax["item"](indent, words(rng, 2)))
            # A list must end before the next heading.
            return "".join(out) + ("\n" if ext == "org" else "")
        return fill(path, nbytes, part)
    return make


def inline_dense(ext):
    """Paragraphs where every word or two is marked up or a link."""
    forms = SYNTAX[ext]["inline"]

    def make(path, nbytes, seed):
        rng = random.Random(seed)

        def part(i):
            text = " ".join(words(rng, 1) + " " + rng.choice(forms).format(words(rng, 1)) for _ in range(40))
            return f"{heading(ext, f'Part {i}')}{text}.\n\n"
        return fill(path, nbytes, part)
    return make


def notes_dense(ext):
    """Short paragraphs each calling a note, the notes after them."""
    syntax = SYNTAX[ext]

    def make(path, nbytes, seed):
        rng = random.Random(seed)

        def part(i):
            paras = "".join(f"{words(rng, 5)}{syntax['callout'].format(f'n{i}x{k}')} {words(rng, 2)}.\n\n"
                            for k in range(10))
            notes = "".join(syntax["note"].format(f"n{i}x{k}", words(rng, 4)) for k in range(10))
            return f"{heading(ext, f'Part {i}')}{paras}{notes}"
        return fill(path, nbytes, part)
    return make


def org_tables(columns):
    """Org tables of `columns` columns of one to three digits, 100 rows
    each."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)

        def part(i):
            rows = "".join("|" + "|".join(f" {rng.randrange(10 ** rng.randint(1, 3))} " for _ in range(columns))
                           + "|\n" for _ in range(100))
            head = "|" + "|".join(f" c{k} " for k in range(columns)) + "|\n|" + "-" * 40 + "|\n"
            return f"* Table {i}\n\n{head}{rows}\n"
        return fill(path, nbytes, part)
    return make


SHAPES = [
    shape
    for ext, row in (("dj", "djot-koine"), ("org", "org-koine"), ("rst", "rst-koine"))
    for shape in (
        Shape(row, "deep-lists-6", deep_lists(ext, 6)),
        Shape(row, "inline-dense", inline_dense(ext)),
        Shape(row, "notes-dense", notes_dense(ext)),
    )
] + [
    # Pipe tables of one- to three-digit cells: the Markdown pipe tables'
    # goal, a compact record (about 40 bytes) a cell of about five bytes.
    Shape("org-koine", "tables-16col", org_tables(16), goal=8.0),
    Shape("org-koine", "tables-8col", org_tables(8)),
]
