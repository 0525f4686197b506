"""TEI through `lit:` (row tei-lit): divisions nested deep, verse of short
lines, notes every few words, plain paragraphs, and mixes of them."""
import random

from . import Shape, fill, words

HEAD = ('<TEI xmlns="http://www.tei-c.org/ns/1.0"><teiHeader><fileDesc><titleStmt><title>Shapes</title>'
        "</titleStmt></fileDesc></teiHeader><text><body>\n")
TAIL = "</body></text></TEI>\n"


def tei(part):
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        return fill(path, nbytes, lambda i: part(rng, i), head=HEAD, tail=TAIL)
    return make


def nested_divs(depth):
    """Divisions nested `depth` deep, a heading and a short paragraph at
    each level."""
    def part(rng, i):
        opens = "".join(f"<div><head>D{i}.{d}</head><p>{words(rng, rng.randint(3, 8))}</p>" for d in range(depth))
        return opens + "</div>" * depth + "\n"
    return tei(part)


def verse(rng, stanzas):
    """Line groups of four to eight lines of three to six words."""
    return "".join("<lg>" + "".join(f"<l>{words(rng, rng.randint(3, 6))}</l>" for _ in range(rng.randint(4, 8)))
                   + "</lg>\n" for _ in range(stanzas))


def verse_lines(rng, i):
    return f'<div type="poem"><head>Poem {i}</head>{verse(rng, 6)}</div>\n'


def notes(rng, i):
    """Paragraphs with a note after every few words."""
    text = " ".join(f'{words(rng, rng.randint(2, 5))}<note place="foot">{words(rng, rng.randint(1, 4))}</note>'
                    for _ in range(12))
    return f"<div><head>N{i}</head><p>{text}.</p></div>\n"


def paragraphs(rng, i):
    paras = "".join(f"<p>{words(rng, rng.randint(20, 80))} <hi>{words(rng, 1)}</hi>.</p>\n" for _ in range(10))
    return f"<div><head>Chapter {i}</head>{paras}</div>\n"


def mixed(rng, i):
    inner = (f'<div><head>S{i}</head><p>{words(rng, 30)}<note place="foot">{words(rng, 5)}</note> '
             f"{words(rng, 10)}.</p>{verse(rng, 2)}<div><head>T{i}</head><p>{words(rng, 20)}</p>"
             f"<div><head>U{i}</head><p>{words(rng, 6)}</p></div></div></div>\n")
    return f"<div><head>Book {i}</head>{inner}</div>\n"


def divs_verse_notes(rng, i):
    """Divisions eight deep, each with a heading, a stanza and a paragraph
    with notes."""
    out = []
    for d in range(8):
        text = " ".join(f'{words(rng, rng.randint(2, 5))}<note place="foot">{words(rng, 2)}</note>' for _ in range(3))
        out.append(f"<div><head>P{i}.{d}</head>{verse(rng, 1)}<p>{text}.</p>")
    return "".join(out) + "</div>" * 8 + "\n"


SHAPES = [
    Shape("tei-lit", "paragraphs", tei(paragraphs)),
    Shape("tei-lit", "divs-depth-3", nested_divs(3), goal=6.0),
    Shape("tei-lit", "divs-depth-8", nested_divs(8), goal=6.0),
    Shape("tei-lit", "verse-lines", tei(verse_lines), goal=6.0),
    Shape("tei-lit", "notes-dense", tei(notes), goal=6.0),
    Shape("tei-lit", "mixed", tei(mixed), goal=6.0),
    Shape("tei-lit", "divs-verse-notes", tei(divs_verse_notes), goal=6.0),
]
