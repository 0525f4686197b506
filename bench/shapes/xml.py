"""XML through `load` (row xml-load): records nested deep with many
attributes or 40 deep, wide flat records, records of many empty children,
long texts, mixed content, records indented as a pretty printer writes them
(white space alone between the elements), and mixed content of a word or
two between the marks. The row's peer, lxml, reads each."""
import random

from . import Shape, fill, words

HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<data>\n'
TAIL = "</data>\n"
VALUES = ("x", "ab", "1", "42", "on", "left", "3.5", "none")


def deep_records(path, nbytes, seed):
    """Records nested 10 to 30 deep, each element with 5 to 20 attributes
    of short values, the innermost with a few words."""
    rng = random.Random(seed)

    def part(i):
        depth = rng.randint(10, 30)
        out = []
        for d in range(depth):
            attrs = " ".join(f'a{k}="{rng.choice(VALUES)}"' for k in range(rng.randint(5, 20)))
            out.append(f'<rec id="r{i}-{d}" {attrs}>')
        out.append(words(rng, 3))
        out.append("</rec>" * depth)
        return "".join(out) + "\n"
    return fill(path, nbytes, part, HEAD, TAIL)


def wide_records(path, nbytes, seed):
    """Flat records of 20 to 40 fields, each a short word or number."""
    rng = random.Random(seed)
    fields = ("id", "name", "price", "qty", "city", "code", "state", "kind")

    def part(i):
        out = [f'<row n="{i}">']
        for k in range(rng.randint(20, 40)):
            f = f"{fields[k % len(fields)]}{k}"
            value = words(rng, 1) if k % 2 else str(rng.randrange(10 ** rng.randint(1, 5)))
            out.append(f"<{f}>{value}</{f}>")
        return "".join(out) + "</row>\n"
    return fill(path, nbytes, part, HEAD, TAIL)


def text_heavy(path, nbytes, seed):
    """Sections of paragraphs of 100 to 300 words."""
    rng = random.Random(seed)

    def part(i):
        paras = "".join(f"<para>{words(rng, rng.randint(100, 300))}.</para>\n" for _ in range(5))
        return f'<section n="{i}"><title>{words(rng, 4)}</title>\n{paras}</section>\n'
    return fill(path, nbytes, part, HEAD, TAIL)


def mixed_content(path, nbytes, seed):
    """Paragraphs where every few words are marked up, linked or noted."""
    rng = random.Random(seed)
    forms = ('<em>{}</em>', '<b>{}</b>', '<ref target="#n{}">{}</ref>', '<note>{}</note>')

    def part(i):
        out = ["<p>"]
        for _ in range(20):
            form = rng.choice(forms)
            inner = form.format(i, words(rng, 1)) if "ref" in form else form.format(words(rng, 2))
            out.append(f"{words(rng, rng.randint(1, 4))} {inner} ")
        return "".join(out) + "</p>\n"
    return fill(path, nbytes, part, HEAD, TAIL)


def empty_children(path, nbytes, seed):
    """Records of 200 empty children: a node every few bytes."""
    rng = random.Random(seed)
    return fill(path, nbytes, lambda i: "<r>" + "".join(f"<{rng.choice('abcd')}/>" for _ in range(200)) + "</r>\n",
                HEAD, TAIL)


def deep_40(path, nbytes, seed):
    """Records nested 40 deep, an attribute at each level, a word inside."""
    rng = random.Random(seed)

    def part(i):
        opened = "".join(f'<n d="{d}">' for d in range(40))
        return f"{opened}{words(rng, 1)}{'</n>' * 40}\n"
    return fill(path, nbytes, part, HEAD, TAIL)


def indented(path, nbytes, seed):
    """Records written one element a line, indented two spaces a level,
    three levels deep: every element but the innermost holds white space
    alone between its children."""
    rng = random.Random(seed)

    def part(i):
        tags = "".join(f"      <tag>{words(rng, 1)}</tag>\n" for _ in range(rng.randint(1, 4)))
        return (f'  <rec id="{i}">\n    <name>{words(rng, 2)}</name>\n    <qty>{rng.randrange(1000)}</qty>\n'
                f"    <tags>\n{tags}    </tags>\n  </rec>\n")
    return fill(path, nbytes, part, HEAD, TAIL)


def mixed_short(path, nbytes, seed):
    """Paragraphs of a word or two between marks: every run of text is
    short, and so is every marked one."""
    rng = random.Random(seed)
    marks = ("em", "b", "i", "hi")

    def part(i):
        out = ["<p>"]
        for _ in range(30):
            m = rng.choice(marks)
            out.append(f"{words(rng, rng.randint(1, 2))} <{m}>{words(rng, 1)}</{m}> ")
        return "".join(out) + "</p>\n"
    return fill(path, nbytes, part, HEAD, TAIL)


SHAPES = [
    Shape("xml-load", "deep-records-10-30", deep_records, goal=3.0),
    Shape("xml-load", "deep-40", deep_40, goal=3.0),
    Shape("xml-load", "empty-children-200", empty_children),
    Shape("xml-load", "wide-records-20-40", wide_records),
    Shape("xml-load", "text-heavy", text_heavy),
    Shape("xml-load", "mixed-content", mixed_content),
    Shape("xml-load", "indented-records", indented),
    Shape("xml-load", "mixed-short-words", mixed_short),
]
