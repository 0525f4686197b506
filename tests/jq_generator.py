"""A seeded generator of jq filters over small JSON documents: mixed types,
numbers written as texts ("3", "10"), missing and null members, nesting."""

import random

from translate_support import distinct

DOCS = {
    "people": [
        {"name": "Ana", "age": 31, "tags": ["a", "b"], "active": True, "score": "7"},
        {"name": "ben", "age": "30", "tags": [], "active": False},
        {"name": "Chen", "age": 45.5, "tags": ["b", 10], "score": None, "x": {"y": 1}},
        {"name": None, "age": -2, "score": 10},
        {"age": 0, "name": "", "nested": {"name": "deep"}, "tags": ["c", "a"], "active": None},
    ],
    "shop": {
        "items": [{"name": "pen", "price": 2, "qty": 10}, {"name": "ink", "price": "3"},
                  {"name": "lamp", "price": 30, "qty": 0}, {"price": 1.5, "name": "pad"},
                  {"name": "box", "price": "10", "qty": None}],
        "a": [3, 1, "2", None, True, "10", "9", False, 2.5, 1],
        "words": ["b", "a", "c", "a", "B", "é", "10", "9"],
        "name": "shop", "n": -5, "empty": [], "obj": {"k": 1, "j": "x", "name": "o"},
    },
    "mixed": [1, "1", 3, "10", None, True, False, [1, 2], {"name": "x", "a": 1}, "abc", 2.5, -1, "", 0, [2], [10]],
}

PERSON = {"name": "s", "age": "n", "tags": ["s"], "active": "b", "score": "n", "x": {"y": "n"}, "nested": {"name": "s"}}
ITEM = {"name": "s", "price": "n", "qty": "n"}
SCHEMA = {
    "people": [PERSON],
    "shop": {"items": [ITEM], "a": ["n"], "words": ["s"], "name": "s", "n": "n", "empty": ["n"],
             "obj": {"k": "n", "j": "s", "name": "s"}},
    "mixed": ["n"],
}
NUMS = ["3", "2.5", "-1", "0", "10", "30", "1", "007"]
STRS = ['"3"', '"10"', '"a"', '"pen"', '""', '"Ana"', '"b"', '"x"', '"9"', '"ink"']
OPS = ["==", "!=", "<", "<=", ">", ">="]
ARRAY_COMMANDS = ["length", "sort", "min", "max", "first", "last", "reverse", "unique", 'join(", ")', 'join("-")']


class Generator:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def pick(self, xs):
        return self.r.choice(xs)

    def chance(self, p):
        return self.r.random() < p

    def key(self, schema):
        if isinstance(schema, dict) and schema and not self.chance(0.12):
            return self.pick(sorted(schema))
        return self.pick(["zz", "name", "k", "price"])

    def path(self, schema, depth=3, iterate=True):
        """A path from a value of this shape, and the shape it reaches."""
        out = ""
        for _ in range(self.r.randrange(1, depth + 1)):
            if isinstance(schema, list):
                k = self.r.random()
                if k < 0.55 and iterate:
                    out += "[]"
                    schema = schema[0]
                elif k < 0.75:
                    out += "[" + self.pick(["0", "1", "2", "-1", "-2", "7"]) + "]"
                    schema = schema[0]
                elif k < 0.9:
                    a, b = self.r.randrange(0, 3), self.r.randrange(0, 5)
                    out += "[" + self.pick([f"{a}:{b}", f":{b}", f"{a}:", f"-{b}:", f":-{b}"]) + "]"
                    if iterate and self.chance(0.6):
                        out += "[]"
                        schema = schema[0]
                    else:
                        return "." + out if out.startswith("[") else out, ("slice", schema)
                else:
                    out += "[]?" if self.chance(0.5) else "[0]?"
                    schema = schema[0]
            elif isinstance(schema, dict):
                k = self.key(schema)
                seg = "." + k if self.chance(0.85) else '["' + k + '"]'
                if self.chance(0.08):
                    seg += "?"
                out += seg
                schema = schema.get(k, "s")
            else:
                if self.chance(0.2):
                    out += ".k?" if self.chance(0.5) else "[]?"
                break
        if not out:
            return ".", schema
        return ("." + out if out.startswith("[") else out), schema

    def operand(self, schema):
        if not isinstance(schema, dict) or self.chance(0.15):
            return ".", schema
        k = self.key(schema)
        sub = schema.get(k, "s")
        if isinstance(sub, dict) and self.chance(0.4):
            k2 = self.key(sub)
            return f".{k}.{k2}", sub.get(k2, "s")
        if isinstance(sub, list) and self.chance(0.3):
            return f".{k}[0]", sub[0]
        return "." + k, sub

    def literal(self, shape):
        if shape == "n":
            return self.pick(NUMS) if self.chance(0.7) else self.pick(STRS)
        return self.pick(STRS) if self.chance(0.7) else self.pick(NUMS)

    def cond(self, schema, depth=0):
        k = self.r.random()
        if k < 0.6:
            path, shape = self.operand(schema)
            lit = self.literal(shape)
            c = f"{lit} {self.pick(OPS)} {path}" if self.chance(0.1) else f"{path} {self.pick(OPS)} {lit}"
        elif k < 0.75:
            c = self.operand(schema)[0]
        elif k < 0.8:
            c = f'has("{self.key(schema)}")'
        elif k < 0.88:
            # jq's text tests: an error on a value that is no text
            path, _ = self.operand(schema)
            test = self.pick(['startswith("a")', 'endswith("n")', 'test("^[AaB]")', 'test("e.?$")', 'index("b")',
                              'index("a")', "not"])
            c = f"{path} | {test}" if depth == 0 and not self.chance(0.3) else f"({path} | {test})"
        else:
            c = f"({self.cond(schema, depth + 1)})" if depth < 2 else self.operand(schema)[0]
        if depth < 2 and self.chance(0.25):
            c = f"{c} {self.pick(['and', 'or'])} {self.cond(schema, depth + 1)}"
        return c

    def pipeline(self, doc):
        schema = SCHEMA[doc]
        stages = []
        path, schema = self.path(schema)
        stages.append(path)
        for _ in range(self.r.randrange(0, 3)):
            if isinstance(schema, tuple):  # a slice: an array
                stages.append(self.pick(ARRAY_COMMANDS))
                break
            if isinstance(schema, dict) and self.chance(0.5):
                stages.append(f"select({self.cond(schema)})")
                if self.chance(0.5):
                    p, schema = self.path(schema, 2)
                    stages.append(p)
            elif isinstance(schema, list):
                k = self.r.random()
                if k < 0.35 and isinstance(schema[0], dict):
                    body, _ = self.path(schema[0], 1, iterate=False)
                    stages.append(f"map({body})")
                    if self.chance(0.6):
                        stages.append(self.pick(ARRAY_COMMANDS))
                    break
                stages.append(self.pick(ARRAY_COMMANDS))
                if self.chance(0.3):
                    stages.append(self.pick(["length", "length"]))
                break
            elif isinstance(schema, dict):
                stages.append(self.pick(["keys", "length", "keys | length", "keys | first"]))
                break
            else:
                stages.append("length")
                break
        return " | ".join(stages)

    def filter(self):
        """A pipeline shaped for one of the documents (it is run over all)."""
        doc = self.pick(sorted(DOCS))
        if self.chance(0.15):
            inner = self.pipeline(doc)
            tail = "".join(" | " + self.pick(ARRAY_COMMANDS) for _ in range(self.r.randrange(0, 2)))
            return f"[{inner}]{tail}"
        return self.pipeline(doc)


def filters(seed, n):
    """n distinct filters, the same for the same seed."""
    return distinct(Generator(seed).filter, n)
