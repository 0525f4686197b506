"""YAML through `load` (row yaml-load): a list of flat records, mappings
nested deep, block scalars, flow collections, flow sequences of digits,
records that merge a shared mapping or a list of them (read through the
value tree), and records whose values are aliases of shared mappings. The
row's peer, PyYAML with its C loader, reads each."""
import random

from . import Shape, fill, words


def scalar(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return str(rng.randrange(10 ** rng.randint(1, 6)))
    if kind == 1:
        return f"{rng.uniform(0, 1000):.2f}"
    if kind == 2:
        return rng.choice(("true", "false", "null"))
    return words(rng, rng.randint(1, 3))


def flat_records(path, nbytes, seed):
    """A list of records of 6 to 12 scalar fields."""
    rng = random.Random(seed)

    def part(i):
        fields = [f"id: {i}"] + [f"f{k}: {scalar(rng)}" for k in range(rng.randint(5, 11))]
        return "- " + "\n  ".join(fields) + "\n"
    return fill(path, nbytes, part, "records:\n")


def nested(low, high):
    def make(path, nbytes, seed):
        return nested_mappings(path, nbytes, seed, low, high)
    return make


def nested_mappings(path, nbytes, seed, low=4, high=8):
    """Mappings nested `low` to `high` deep, two scalars at each level."""
    rng = random.Random(seed)

    def part(i):
        out = [f"n{i}:\n"]
        for d in range(1, rng.randint(low, high) + 1):
            pad = "  " * d
            out.append(f"{pad}a: {scalar(rng)}\n{pad}b: {scalar(rng)}\n{pad}level{d}:\n")
        return "".join(out) + "  " * (d + 1) + "end: 1\n"
    return fill(path, nbytes, part)


def block_scalars(path, nbytes, seed):
    """Records whose texts are literal and folded block scalars of a few
    lines."""
    rng = random.Random(seed)

    def part(i):
        literal = "".join(f"    {words(rng, rng.randint(4, 12))}\n" for _ in range(rng.randint(2, 6)))
        folded = "".join(f"    {words(rng, rng.randint(4, 12))}\n" for _ in range(rng.randint(2, 6)))
        return f"- id: {i}\n  body: |\n{literal}  summary: >\n{folded}"
    return fill(path, nbytes, part, "entries:\n")


def flow_collections(path, nbytes, seed):
    """Records written in flow style: mappings holding short lists and
    mappings."""
    rng = random.Random(seed)

    def part(i):
        tags = ", ".join(words(rng, 1) for _ in range(rng.randint(1, 5)))
        return (f"- {{id: {i}, name: {words(rng, 2)}, tags: [{tags}], "
                f"pos: {{x: {rng.randrange(1000)}, y: {rng.randrange(1000)}}}, on: {rng.choice(('true', 'false'))}}}\n")
    return fill(path, nbytes, part, "items:\n")


def merged_records(path, nbytes, seed):
    """Records that merge one of a few shared mappings and add their own
    fields."""
    rng = random.Random(seed)
    bases = "".join(f"  b{k}: &b{k}\n    kind: {words(rng, 1)}\n    rate: {k}.5\n    owner: {words(rng, 2)}\n"
                    for k in range(4))

    def part(i):
        return f"- <<: *b{rng.randrange(4)}\n  id: {i}\n  name: {words(rng, 2)}\n  qty: {rng.randrange(100)}\n"
    return fill(path, nbytes, part, f"bases:\n{bases}records:\n")


def flow_digits(path, nbytes, seed):
    """Flow sequences of 20 to 60 one- and two-digit numbers: a node every
    three or four bytes."""
    rng = random.Random(seed)

    def part(i):
        return "- [" + ", ".join(str(rng.randrange(100)) for _ in range(rng.randint(20, 60))) + "]\n"
    return fill(path, nbytes, part, "rows:\n")


def merge_lists(path, nbytes, seed):
    """Records that merge a list of two or three shared mappings and add
    fields of their own (enough that 8 MB stays within the reader's bound
    on values reached through aliases)."""
    rng = random.Random(seed)
    bases = "".join(f"  b{k}: &b{k}\n    k{k}: {words(rng, 1)}\n    rate{k}: {k}.5\n" for k in range(6))

    def part(i):
        merged = ", ".join(f"*b{k}" for k in rng.sample(range(6), rng.randint(2, 3)))
        return (f"- <<: [{merged}]\n  id: {i}\n  qty: {rng.randrange(100)}\n  name: {words(rng, 2)}\n"
                f"  note: {words(rng, 4)}\n  code: c{rng.randrange(10 ** 6)}\n")
    return fill(path, nbytes, part, f"bases:\n{bases}records:\n")


def mapping_aliases(path, nbytes, seed):
    """Records whose values are aliases of a few shared mappings of
    mappings (twenty-odd nodes each), two aliases a record: most of the
    document's nodes are reached through aliases."""
    rng = random.Random(seed)

    def base(k):
        inner = "".join(f"    p{j}:\n      kind: {words(rng, 1)}\n      rate: {j}.5\n      on: true\n" for j in range(6))
        return f"  m{k}: &m{k}\n    code: c{k}\n{inner}"
    bases = "".join(base(k) for k in range(8))

    def part(i):
        return f"- id: {i}\n  base: *m{rng.randrange(8)}\n  site: *m{rng.randrange(8)}\n  qty: {rng.randrange(100)}\n"
    return fill(path, nbytes, part, f"bases:\n{bases}records:\n")


def benchmark_records(path, nbytes, seed):
    """The YAML benchmark's own document (bench/peers.py): records of short
    scalars, a flow list and a nested mapping each."""
    import peers
    peers.gen_yaml(path, nbytes / 1e6)
    import os
    return os.path.getsize(path)


SHAPES = [
    Shape("yaml-load", "flat-records", flat_records),
    Shape("yaml-load", "benchmark-records", benchmark_records),
    Shape("yaml-load", "nested-mappings-4-8", nested_mappings),
    Shape("yaml-load", "nested-mappings-2-8", nested(2, 8)),
    Shape("yaml-load", "block-scalars", block_scalars),
    Shape("yaml-load", "flow-collections", flow_collections),
    Shape("yaml-load", "merge-keys", merged_records),
    Shape("yaml-load", "flow-digits", flow_digits),
    Shape("yaml-load", "merge-lists", merge_lists),
    # Most nodes are copies an alias makes: a goal of its own.
    Shape("yaml-load", "mapping-aliases", mapping_aliases, goal=3.8),
]
