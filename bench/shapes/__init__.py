"""Inputs of many shapes for the rows of bench/memory.py.

One input per row shows that the row meets its goal on that input; a reader
whose memory follows its node count rather than its bytes meets it there and
misses it on deeper trees, wider tables or shorter cells. Each module here
holds one family of readers and defines

    SHAPES = [Shape(row, name, make, goal=None, peer=None), ...]

where `row` names a row of bench/memory.py (whose open and query the shape is
run through), `name` is short ("pipe-tables-24col"), and `make(path, nbytes,
seed)` writes a file (or a folder) of about `nbytes` at `path` and returns the
byte count the row's figure divides by, counted as the row counts its own
input (a zip: its members' inflated text). The same `seed` must give the same
bytes. `goal` is the shape's own goal where it has one (else the row's);
`peer` is the code of a peer reading the input, run as the row runs its peer
(`sys.argv[1]` is the input), else the row's peer applies.

`all_shapes()` collects every module's shapes; a new module needs no change
here.
"""
import dataclasses
import importlib
import os
import pkgutil
from typing import Callable, Optional


@dataclasses.dataclass(frozen=True)
class Shape:
    row: str
    name: str
    make: Callable[[str, int, int], int]
    goal: Optional[float] = None
    peer: Optional[str] = None


def all_shapes():
    """Every module's shapes, in module order then as each lists them."""
    found, seen = [], set()
    here = os.path.dirname(os.path.abspath(__file__))
    for module in sorted(m.name for m in pkgutil.iter_modules([here])):
        for shape in importlib.import_module(f"{__name__}.{module}").SHAPES:
            key = (shape.row, shape.name)
            if key in seen:
                raise ValueError(f"shape {shape.row}/{shape.name} is defined twice")
            seen.add(key)
            found.append(shape)
    return found


def fill(path, nbytes, part, head="", tail=""):
    """Writes `head`, then `part(i)` for i = 0, 1, ... until about `nbytes`
    are written, then `tail`, as UTF-8; returns the bytes written. Parts are
    written as they come, so a large input never sits in memory whole."""
    end = nbytes - len(tail.encode("utf-8"))
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(head)
        size, i = len(head.encode("utf-8")), 0
        while size < end:
            text = part(i)
            f.write(text)
            size += len(text.encode("utf-8"))
            i += 1
        f.write(tail)
    return size + len(tail.encode("utf-8"))


WORDS = ("arma virum cano troiae qui primus ab oris italiam fato profugus laviniaque venit litora multum ille "
         "et terris iactatus alto vi superum saevae memorem iunonis ob iram").split()


def words(rng, n):
    """`n` words of plain Latin text, drawn with `rng`."""
    return " ".join(rng.choice(WORDS) for _ in range(n))
