"""TOML through `load` (row toml-load): arrays of tables of a few fields,
tables nested by dotted headers, flat key/value lines, inline tables and
arrays, dotted keys, and tables whose sub-tables come back after another
table (read through the table tree). The row's peer, tomllib, reads each."""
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
]
