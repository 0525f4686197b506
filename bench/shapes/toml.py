"""TOML through `load` (row toml-load): arrays of tables of a few fields,
tables nested by dotted headers, flat key/value lines, inline tables and
arrays, dotted keys, and tables whose sub-tables come back after another
table (read through the table tree), quoted keys of other scripts, dates and
reals, strings over several lines and long ones of other scripts; then many
small files kept open at once (row toml-files). The row's peer, tomllib,
reads each."""
import os
import random

from . import Shape, fill, words


def scalar(rng):
    kind = rng.randrange(5)
    if kind == 0:
        return str(rng.randrange(10 ** rng.randint(1, 6)))
    if kind == 1:
        return f"{rng.uniform(0, 1000):.2f}"
    if kind == 2:
        return rng.choice(("true", "false"))
    if kind == 3:
        return f"1979-05-{rng.randint(10, 28)}T07:{rng.randint(10, 59)}:00Z"
    return '"' + words(rng, rng.randint(1, 3)) + '"'


def arrays_of_tables(path, nbytes, seed):
    """`[[item]]` tables of an id and 3 to 6 scalar fields."""
    rng = random.Random(seed)

    def part(i):
        fields = "".join(f"f{k} = {scalar(rng)}\n" for k in range(rng.randint(3, 6)))
        return f"[[item]]\nid = {i}\n{fields}"
    return fill(path, nbytes, part)


def nested_tables(path, nbytes, seed):
    """`[sN.a.b]` headers of two short fields each."""
    rng = random.Random(seed)
    return fill(path, nbytes, lambda i: f"[s{i}.a.b]\nx = {rng.randrange(100)}\ny = \"{words(rng, 1)}\"\n")


def flat(path, nbytes, seed):
    """Key/value lines at the root."""
    rng = random.Random(seed)
    return fill(path, nbytes, lambda i: f"k{i} = {scalar(rng)}\n")


def inline(path, nbytes, seed):
    """Inline tables of a few scalars and a short array."""
    rng = random.Random(seed)

    def part(i):
        nums = ", ".join(str(rng.randrange(1000)) for _ in range(rng.randint(2, 6)))
        return f"p{i} = {{ x = {scalar(rng)}, y = [{nums}], z = {scalar(rng)} }}\n"
    return fill(path, nbytes, part)


def dotted(path, nbytes, seed):
    """Tables of dotted keys two and three deep."""
    rng = random.Random(seed)
    return fill(path, nbytes, lambda i: f"[t{i}]\na.b = {scalar(rng)}\na.c = {scalar(rng)}\nd.e.f = {scalar(rng)}\n")


def dotted_deep(path, nbytes, seed):
    """Dotted keys four and five deep under tables of their own."""
    rng = random.Random(seed)
    return fill(path, nbytes, lambda i: f"[d{i}]\na.b.c.d = {scalar(rng)}\na.b.c.e = {scalar(rng)}\n"
                                        f"f.g.h.i.j = {scalar(rng)}\n")


def one_key(path, nbytes, seed):
    """Tables of a single key."""
    rng = random.Random(seed)
    return fill(path, nbytes, lambda i: f"[o{i}]\nv = {scalar(rng)}\n")


def returning(path, nbytes, seed):
    """Tables whose sub-tables are written after another table."""
    rng = random.Random(seed)
    return fill(path, nbytes, lambda i: f"[r{i}]\nx = {scalar(rng)}\n[q{i}]\ny = {scalar(rng)}\n"
                                        f"[r{i}.sub]\nz = {scalar(rng)}\n")


NON_ASCII = ("mūsa", "ἄνδρα", "мир", "道", "ثمر", "שלום", "κόσμος", "città", "日本語", "øre")


def quoted_keys(path, nbytes, seed):
    """Key/value lines whose keys are quoted words of other scripts."""
    rng = random.Random(seed)
    return fill(path, nbytes, lambda i: f'"{rng.choice(NON_ASCII)} {i}" = {scalar(rng)}\n')


def dates_floats(path, nbytes, seed):
    """Tables of dates, times, date-times with offsets and reals."""
    rng = random.Random(seed)

    def part(i):
        day = f"19{rng.randint(10, 99)}-0{rng.randint(1, 9)}-{rng.randint(10, 28)}"
        return (f"[m{i}]\nwhen = {day}T{rng.randint(10, 23)}:{rng.randint(10, 59)}:00.{rng.randrange(1000):03d}+02:00\n"
                f"day = {day}\nat = {rng.randint(10, 23)}:{rng.randint(10, 59)}:30\n"
                f"x = {rng.uniform(-1e6, 1e6):.6f}\ny = {rng.uniform(0, 1):.3e}\n")
    return fill(path, nbytes, part)


def multi_line(path, nbytes, seed):
    """Three-quoted strings of several lines, basic and literal."""
    rng = random.Random(seed)

    def part(i):
        lines = "\n".join(words(rng, rng.randint(4, 10)) for _ in range(rng.randint(2, 6)))
        quote = '"""' if i % 2 else "'''"
        return f"s{i} = {quote}\n{lines}\n{quote}\n"
    return fill(path, nbytes, part)


def long_non_ascii(path, nbytes, seed):
    """Long strings of words of other scripts, a few escaped."""
    rng = random.Random(seed)

    def part(i):
        text = " ".join(rng.choice(NON_ASCII) for _ in range(rng.randint(20, 60)))
        escaped = " \\u00e9" if i % 8 == 0 else ""
        return f's{i} = "{text}{escaped}"\n'
    return fill(path, nbytes, part)


def small_files(count):
    """`count` small files of a package's name and version each, in a
    folder; the bytes of all of them."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        os.makedirs(path, exist_ok=True)
        total = 0
        for i in range(count):
            text = f'[package]\nname = "p{i}"\nversion = "1.{rng.randint(0, 40)}.0"\n'
            with open(os.path.join(path, f"{i:05d}.toml"), "w", encoding="utf-8") as f:
                f.write(text)
            total += len(text.encode("utf-8"))
        return total
    return make


PEER = "import tomllib\ntomllib.load(open(sys.argv[1], 'rb'))"
SHAPES = [
    Shape("toml-load", "arrays-of-tables", arrays_of_tables, peer=PEER),
    Shape("toml-load", "nested-tables", nested_tables, peer=PEER),
    Shape("toml-load", "flat-keys", flat, peer=PEER),
    Shape("toml-load", "inline-tables", inline, peer=PEER),
    Shape("toml-load", "dotted-keys", dotted, peer=PEER),
    Shape("toml-load", "dotted-keys-deep", dotted_deep, peer=PEER),
    Shape("toml-load", "one-key-tables", one_key, peer=PEER),
    Shape("toml-load", "sub-tables-returning", returning, peer=PEER),
    Shape("toml-load", "quoted-non-ascii-keys", quoted_keys, peer=PEER),
    Shape("toml-load", "dates-and-floats", dates_floats, peer=PEER),
    Shape("toml-load", "multi-line-strings", multi_line, peer=PEER),
    Shape("toml-load", "long-non-ascii-strings", long_non_ascii, peer=PEER),
    Shape("toml-files", "small-files-15k", small_files(15_000)),
]
