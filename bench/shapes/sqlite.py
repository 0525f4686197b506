"""SQLite tables of 31 columns (rows sqlite-whole and sqlite-csv): an
integer key, a `note` and 29 more, whose cells vary in what drives the
table's memory: many narrow cells, a few wide texts among small numbers,
numbers alone, and cells mostly NULL. The figure divides by the text of the
cells (a NULL has none), as the rows count their own tables."""
import os
import random
import sqlite3

from . import Shape, words

# The 30 columns that sqlite-csv renders; the table adds its key `id`.
COLUMNS = ("note",) + tuple(f"c{i}" for i in range(1, 30))
CSV_QUERY = "/orders/* @| csv(" + "; ".join(COLUMNS) + ")"


def cell_text(v):
    return 0 if v is None else len(str(v))


def write_table(path, cells, nbytes=None, rows=None, seed=0):
    """The table `orders` of `rows` rows, or of rows until their cells' text
    reaches `nbytes`: `cells(rng)` gives a row's 30 cells after its key. The
    columns declare no type, so each cell keeps the storage class it is
    given. Returns the text of every cell, the key's included."""
    if os.path.exists(path):
        os.remove(path)
    rng = random.Random(seed)
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE orders(id INTEGER PRIMARY KEY, " + ", ".join(COLUMNS) + ")")
    total = 0
    insert = "INSERT INTO orders VALUES (" + ", ".join("?" * (len(COLUMNS) + 1)) + ")"

    def produce():
        nonlocal total
        i = 0
        while (rows is None or i < rows) and (nbytes is None or total < nbytes):
            i += 1
            row = (i, *cells(rng))
            total += sum(cell_text(v) for v in row)
            yield row
    con.executemany(insert, produce())
    con.commit()
    con.close()
    return total


def mixed(rng):
    """What a table of orders holds: a short note, counts, prices, codes and
    a few words."""
    out = [f"note {rng.randrange(1000)}"]
    for c in range(1, 30):
        kind = c % 4
        if kind == 0:
            out.append(rng.randrange(10**6))
        elif kind == 1:
            out.append(round(rng.random() * 1000, 2))
        elif kind == 2:
            out.append(f"{rng.choice('ABCDEFGH')}-{rng.randrange(10**5)}")
        else:
            out.append(words(rng, rng.randrange(1, 4)))
    return out


def narrow(rng):
    """Cells of one to four characters: digits and letter codes."""
    out = [rng.choice(("a", "b", "ok", "no"))]
    for c in range(1, 30):
        out.append(rng.randrange(10) if c % 2 else rng.choice(("x", "yz", "abc", "defg")))
    return out


def wide_text(rng):
    """Three texts of 200 to 2,000 characters among small numbers."""
    out = [words(rng, rng.randrange(30, 300))]
    for c in range(1, 30):
        out.append(words(rng, rng.randrange(30, 300)) if c in (10, 20) else rng.randrange(100))
    return out


def numeric(rng):
    """Integers of every width and floats, no text."""
    out = [rng.randrange(1000)]
    for c in range(1, 30):
        kind = c % 3
        if kind == 0:
            out.append(rng.randrange(100))
        elif kind == 1:
            out.append(rng.randrange(-10**12, 10**12))
        else:
            out.append(rng.random() * 10**rng.randrange(6))
    return out


def null_heavy(rng):
    """Nine cells in ten NULL, the others short texts and numbers."""
    out = []
    for c in range(30):
        if rng.random() < 0.9:
            out.append(None)
        else:
            out.append(f"v{rng.randrange(10**4)}" if c % 2 else rng.randrange(10**4))
    return out


def table(cells):
    def make(path, nbytes, seed):
        return write_table(path, cells, nbytes=nbytes, seed=seed)
    return make


FAMILIES = (("mixed-31col", mixed), ("narrow-cells", narrow), ("wide-text", wide_text),
            ("numeric-only", numeric), ("null-heavy", null_heavy))

SHAPES = [Shape(row, name, table(cells)) for row in ("sqlite-whole", "sqlite-csv") for name, cells in FAMILIES]
