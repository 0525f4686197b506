"""Folders and zips with grafted JSON leaves (rows graft-dir and
graft-zip), and mounts of JSON parts (rows mount and mount-parts): many
small leaves, folders eight deep, leaves of deeply nested records; two
large parts, two hundred small ones, parts of nested records."""
import json
import os
import shutil
import tempfile

from . import Shape


def nested_item(rnd):
    """A record nested ten deep whose price sits at the bottom."""
    inner = {"price": rnd.randrange(1, 1000), "id": rnd.randrange(10**6)}
    for d in range(10):
        inner = {f"k{d}": inner, "n": rnd.randrange(100)}
    return inner


def graft(which, files, **shape):
    """The graft benchmark's tree of `files` leaves, as its folder or its
    zip."""
    def make(path, nbytes, seed):
        import graft_bench
        work = tempfile.mkdtemp(dir=os.path.dirname(path))
        try:
            _, _, total = graft_bench.make(work, files, nbytes / 1e6, seed=seed, **shape)
            shutil.move(os.path.join(work, "tree" if which == "dir" else "tree.zip"), path)
        finally:
            shutil.rmtree(work)
        return total
    return make


def parts(count, write):
    """A folder of `count` JSON parts of `nbytes` in all, each written by
    `write(path, mb, seed)`."""
    def make(path, nbytes, seed):
        os.makedirs(path)
        for i in range(count):
            write(os.path.join(path, f"part{i:04d}.json"), nbytes / count / 1e6, seed + i)
        return sum(os.path.getsize(os.path.join(path, n)) for n in os.listdir(path))
    return make


def shop(path, mb, seed):
    import mount_bench
    mount_bench.write_json(path, mb, seed)


def nested_shop(path, mb, seed):
    import random
    rnd = random.Random(seed)
    items, size = [], 0
    while size < mb * 1e6:
        items.append(nested_item(rnd))
        size += len(json.dumps(items[-1]))
    with open(path, "w") as f:
        json.dump({"shop": seed, "items": items}, f)


SHAPES = [
    Shape(f"graft-{which}", name, graft(which, files, **shape))
    for which in ("dir", "zip")
    for name, files, shape in (
        ("small-leaves-20k", 20_000, {}),
        ("folders-8-deep", 2000, {"depth": 8}),
        ("nested-records", 500, {"item": nested_item}),
    )
] + [
    Shape(row, name, parts(count, write))
    for row in ("mount", "mount-parts")
    for name, count, write in (("two-parts", 2, shop), ("parts-200", 200, shop), ("nested-records", 2, nested_shop))
]
