"""A seeded generator of XPath 1.0 expressions over four small documents, and
lxml's answers written as the lines the engine writes."""

import math
import random

from translate_support import distinct

# Mixed content and mixed case; attribute values that look like numbers; nested
# elements of one name and names repeated among siblings. No element of the
# last one holds text beside child elements.
DOCS = {
    "mixed": '<r><g id="g1"><w>blue sky</w><w>red</w></g><g id="g2"><w>green</w><w>blue</w><W>Blue</W></g>'
             '<p>Intro <b>bold</b> middle <i>it</i> end</p><p/><P k="x">caps</P><w n="2">blue<i>x</i></w>'
             '<c>10</c><name>a.b</name></r>',
    "numbers": '<a><b n="1" t="blue pen">one<c>2</c></b><b n="1.0" y="q"><c>3</c><c>10</c></b><b n="01"><c>1e1</c></b>'
               '<b n="10" t=""/><b n=" 2 "><c> 7 </c></b><b n="-3" y="0"/><b n="abc"/><b n=""/><b n=".5"/>'
               '<b n="5."/><b n="1,000"/><b n="+4"/><c>x</c></a>',
    "nested": '<a><b><c>z</c><b n="6"><c>y</c><c>q</c><c>w</c></b><c>v</c></b><b/><b n="5" x="2"><b n="7"><c>u</c>'
              '</b><name>a.b</name><c>t</c><c>s</c></b><name>abc</name></a>',
    # Names with no prefix under a default namespace, one undone by xmlns="",
    # beside the same names in no namespace.
    "namespaced": '<r><a n="1">x</a><c xmlns="urn:d"><a n="2"/><b><a>y</a></b>'
                  '<g xmlns=""><a n="3"/><w>z</w></g></c><b><a>v</a><c/></b><name>a.b</name></r>',
}
WITHOUT_MIXED_CONTENT = "nested"

COMMON = ["a", "b", "c", "g", "w", "p", "i", "name"]
RARE = ["W", "P", "B", "r", "zz"]
NAMES = COMMON + RARE
ATTRS = ["n", "t", "y", "x", "id", "k"]
STRINGS = ["'1'", "'10'", "'01'", "'x'", "'blue'", "'Blue'", "''", "'one'", "'2'", "'a.b'", "'abc'", "' 7 '"]
NUMBERS = ["1", "2", "10", "0.5", ".5", "-1", "-3", "0", "5"]
OPS = ["=", "!=", "<", "<=", ">", ">="]
AXES = ["child", "descendant", "descendant-or-self", "parent", "ancestor", "ancestor-or-self",
        "following-sibling", "preceding-sibling", "self"]
POSITIONAL = ["1", "2", "3", "last()", "last() - 1", "position() < 3", "position() > 1", "position() = 2",
              "position() = last()", "position() <= 2", "position() >= 2", "position() < last()"]


class Generator:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def pick(self, xs):
        return self.r.choice(xs)

    def name(self):
        k = self.r.random()
        if k < 0.15:
            return "*"
        return self.pick(COMMON) if k < 0.85 else self.pick(RARE)

    def relative_path(self):
        k = self.r.random()
        if k < 0.3:
            return self.pick(NAMES)
        if k < 0.45:
            return self.pick(NAMES) + "/" + self.pick(NAMES)
        if k < 0.55:
            return ".//" + self.pick(NAMES)
        if k < 0.65:
            return "*"
        if k < 0.75:
            return self.pick(NAMES) + "/@" + self.pick(ATTRS)
        if k < 0.85:
            return "text()"
        return "."

    def operand(self):
        return "@" + self.pick(ATTRS) if self.r.random() < 0.45 else self.relative_path()

    def value(self):
        return self.pick(STRINGS) if self.r.random() < 0.55 else self.pick(NUMBERS)

    def atom(self, depth):
        k = self.r.random()
        if k < 0.45:
            left, right = self.operand(), self.value()
            if self.r.random() < 0.15:
                left, right = right, left
            elif self.r.random() < 0.1:
                right = self.operand()
            return f"{left} {self.pick(OPS)} {right}"
        if k < 0.55:
            return f"contains({self.operand()}, {self.pick(STRINGS)})"
        if k < 0.62:
            return f"starts-with({self.operand()}, {self.pick(STRINGS)})"
        if k < 0.7 and depth < 2:
            return f"not({self.expr(depth + 1)})"
        if k < 0.78:
            # arithmetic on a number read from the node
            n = "@" + self.pick(ATTRS) if self.r.random() < 0.7 else "."
            return f"{n} {self.pick(['+', '-', '*', 'div', 'mod'])} {self.pick(['2', '3', '0.5'])} {self.pick(OPS)} " \
                   f"{self.pick(NUMBERS)}"
        return self.operand()

    def expr(self, depth=0):
        e = self.atom(depth)
        if depth < 2 and self.r.random() < 0.25:
            e = f"{e} {self.pick(['and', 'or'])} {self.atom(depth + 1)}"
        if depth < 1 and self.r.random() < 0.1:
            e = f"({e})"
        return e

    def predicate(self, star=False):
        if star and self.r.random() < 0.2:
            return "[position() mod " + self.pick(["2", "3"]) + " = " + self.pick(["0", "1"]) + "]"
        if self.r.random() < 0.45:
            return "[" + self.pick(POSITIONAL) + "]"
        return "[" + self.expr() + "]"

    def step(self, separator, first):
        # Axis steps and "." or ".." mostly follow "/", as people write them.
        odd = 0.03 if separator == "//" or first else 0.25
        if self.r.random() < odd:
            if self.r.random() < 0.4:
                return self.pick([".", ".."])
            return self.pick(AXES) + "::" + self.name()
        s = self.name()
        while self.r.random() < 0.35:
            s += self.predicate(s == "*" and separator == "/")
        return s

    def path(self, tail=None):
        separator = self.pick(["/", "//"])
        out = separator + self.step(separator, True)
        for _ in range(self.r.randrange(0, 3)):
            separator = self.pick(["/", "/", "//"])
            out += separator + self.step(separator, False)
        if tail is None:
            k = self.r.random()
            tail = "/@" + self.pick(ATTRS) if k < 0.15 else self.pick(["/text()", "//text()"]) if k < 0.25 else ""
        return out + tail

    def union(self):
        k = self.r.random()
        tail = "/@" + self.pick(ATTRS) if k < 0.2 else "/text()" if k < 0.3 else ""
        paths = [self.path(tail) for _ in range(self.r.randrange(2, 4))]
        if self.r.random() < 0.1:
            paths.append(self.path())
        return " | ".join(paths)

    def expression(self):
        k = self.r.random()
        if k < 0.6:
            return self.path()
        if k < 0.72:
            return self.union()
        if k < 0.84:
            return f"count({self.path() if self.r.random() < 0.7 else self.union()})"
        if k < 0.9:
            # a node-set's positions in document order; a count's arithmetic
            if self.r.random() < 0.5:
                return f"({self.path('')})[{self.pick(['1', '2', 'last()', 'position() > 1'])}]"
            return f"count({self.path()}) {self.pick(['div', '*', '-', 'mod'])} {self.pick(['2', '4', '0.5'])}"
        return f"sum({self.path()})"


def expressions(seed, n):
    """n distinct expressions, the same for the same seed."""
    return distinct(Generator(seed).expression, n)


def written_path(element):
    """The element's path as the engine writes it: names as the file writes
    them, where lxml's getpath writes "*[k]" for a name in a namespace."""
    steps = []
    at = element
    while at is not None:
        parent = at.getparent()
        name = at.tag.rsplit("}", 1)[-1]
        if parent is not None:
            same = [s for s in parent if isinstance(s.tag, str) and s.tag == at.tag]
            name += f"[{same.index(at) + 1}]" if len(same) > 1 else ""
        steps.append(name)
        at = parent
    return "/" + "/".join(reversed(steps))


def peer_lines(tree, source):
    """lxml's answer as the lines the engine writes: node paths, texts, numbers.
    lxml leaves the document node out of a node-set; it is written "/", first."""
    result = tree.xpath(source)
    if isinstance(result, float):
        if math.isnan(result):
            return ["nan"]
        return [str(int(result)) if result.is_integer() and not math.isinf(result) else repr(result)]
    if isinstance(result, (bool, str)):
        return [str(result)]
    lines = [str(item) if isinstance(item, str) else written_path(item) for item in result]
    if tree.xpath(f"count(({source})[not(parent::node())])"):
        lines.insert(0, "/")
    return lines
