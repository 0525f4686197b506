"""ZIP archives of JSON members (rows zip-10k and zip-10k-sum): members of a
few dozen bytes at the root, of sizes from 50 bytes to 20 KB, eight folders
deep, with the price ten records down, and arrays of priced items. The
figure is bytes a member above three times its text, as the rows count it,
so every shape is made of whole members of about `nbytes` of text in all."""
import json
import math
import os
import zipfile

from . import Shape


def item(rng, i):
    return {"id": i, "name": f"item-{rng.randrange(10**6)}", "price": rng.randrange(1, 1000)}


def small(rng, i):
    return item(rng, i)


def sized(rng, i):
    """An order of 50 bytes to 20 KB: its items' count drawn log-uniform."""
    n = max(1, round(math.exp(rng.uniform(0, math.log(400)))))
    return {"id": i, "items": [item(rng, k) for k in range(n)]}


def nested(rng, i):
    inner = item(rng, i)
    for d in range(10):
        inner = {f"k{d}": inner, "n": rng.randrange(100)}
    return inner


def items(rng, i):
    return {"id": i, "items": [item(rng, k) for k in range(rng.randrange(1, 50))]}


def flat(i, rng):
    return f"m{i:06d}.json"


def two_deep(i, rng):
    return f"d{i % 100:02d}/e{i // 100 % 10}/m{i:06d}.json"


def eight_deep(i, rng):
    """Eight folders of four branches each above every member."""
    return "/".join(f"f{rng.randrange(4)}" for _ in range(8)) + f"/m{i:06d}.json"


def archive(member, name):
    def make(path, nbytes, seed):
        import random
        rng = random.Random(seed)
        total, i = 0, 0
        if os.path.exists(path):
            os.remove(path)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            while total < nbytes:
                text = json.dumps(member(rng, i))
                z.writestr(name(i, rng), text)
                total += len(text.encode())
                i += 1
        return total
    return make


FAMILIES = (
    ("small-flat", small, flat),
    ("sizes-50b-20kb", sized, two_deep),
    ("folders-8-deep", small, eight_deep),
    ("nested-records", nested, two_deep),
    ("item-arrays", items, two_deep),
)

SHAPES = [Shape(row, name, archive(member, path)) for row in ("zip-10k", "zip-10k-sum")
          for name, member, path in FAMILIES]
