"""Markdown as prose: open("text:notes.md"), loads(t, "text-markdown") and "corpus-markdown"."""

import random

import pytest

import _vesko

NOTES = """# 2. Results {#Intro}

Body with a [link](#intro) and a call[^1], citing [see @doe99, p. 3; @smith04].

## Sub

- tight one
- tight two

3. three

   loose
4. four

```python extra
print(1)

```

| Name | Age |
|------|-----|
| Ann  | 5   |
| Bob  |     |

[^1]: The note.
"""


def test_notes_read_into_sections_items_code_tables_and_notes(tmp_path):
    p = tmp_path / "notes.md"
    p.write_text(NOTES, encoding="utf-8")
    doc = _vesko.open("text:" + str(p))
    assert doc.format == "text"
    assert doc.values("/section::onym") == ["Intro"]
    assert doc.values("/section/section::onym") == ["sub"]
    assert doc.values("/section/paragraph/ref::target") == ["#intro"]
    assert doc.values("/section/paragraph/cit::target") == ["doe99", "smith04"]
    assert doc.values("/section/paragraph/cit::locator") == ["p. 3", None]
    assert doc.values("/section/paragraph/footnote::onym") == ["1"]
    assert doc.values("/footnote/paragraph::text") == ["The note."]
    assert doc.values("//unordered-item::text")[:2] == ["tight one", "tight two"]
    assert doc.values("//ordered-item::ord") == [3, 4, 1, 2]  # the list keeps its start; table rows count from 1
    assert doc.values("//ordered-item::text")[:2] == ["three\nloose", "four"]
    assert doc.values("//verbatim::lang") == ["python"]
    assert doc.values("//verbatim::text") == ["print(1)"]
    assert doc.values("//ordered-item::text")[2:] == ["Ann\n5", "Bob"]


def test_corpus_markdown_cuts_sentences():
    assert _vesko.loads("One here. Two there.\n", "corpus-markdown").values("//sentence @| count") == [2]


# (text, the root's paragraphs, labels of the root footnotes, their texts, labels of the calls)
FOOTNOTES = [
    ("Body.\n\n[^z]: Lonely note.\n", ["Body."], ["z"], ["Lonely note."], []),
    ("A[^b] call.\n\n[^a]: Written first.\n\n[^b]: Called.\n", ["A call."], ["a", "b"],
     ["Written first.", "Called."], ["b"]),
    ("Two\nlines[^c].\n\n> [^q]: In a quote.\n\n[^c]: C.\n", ["Two lines."], ["q", "c"], ["In a quote.", "C."], ["c"]),
    ("Code `[^x]:` and [^y] stay text.\n", ["Code [^x]: and [^y] stay text."], [], [], []),
    ("\ufeffMarked[^d].\n\n[^d]: D.\n", ["Marked."], ["d"], ["D."], ["d"]),
]


@pytest.mark.parametrize("text,paragraphs,labels,texts,calls", FOOTNOTES)
def test_footnote_definitions_are_kept_called_or_not(text, paragraphs, labels, texts, calls):
    doc = _vesko.loads(text, "text-markdown")
    assert doc.values("/paragraph::text") == paragraphs
    assert doc.values("/footnote::onym") == labels
    assert doc.values("/footnote::text") == texts
    assert doc.values("//paragraph/footnote::onym") == calls


def test_deep_quotes_load():
    assert _vesko.loads(">" * 100_000 + " deep\n", "text-markdown").values("//paragraph::text") == ["deep"]


def test_counts_and_heading_texts_agree_with_markdown_it():
    markdown_it = pytest.importorskip("markdown_it")
    md = markdown_it.MarkdownIt("commonmark").enable("table")
    rng = random.Random(11)
    words = ["alpha", "beta", "*gamma*", "`delta`", "epsilon", "**zeta**"]
    for _ in range(15):
        parts = []
        for _ in range(rng.randint(3, 15)):
            kind = rng.choice(["h", "p", "ul", "code", "table"])
            line = " ".join(rng.choice(words) for _ in range(rng.randint(1, 5)))
            if kind == "h":
                parts.append("#" * rng.randint(1, 6) + " " + line)
            elif kind == "p":
                parts.append(line)
            elif kind == "ul":
                parts.append("\n".join("- " + line for _ in range(rng.randint(1, 4))))
            elif kind == "code":
                parts.append("```\n" + line + "\n```")
            else:
                parts.append("| a | b |\n|---|---|\n| " + line + " | x |")
        text = "\n\n".join(parts) + "\n"
        tokens = md.parse(text)
        headings = [tokens[i + 1].children and "".join(c.content for c in tokens[i + 1].children if c.type in ("text", "code_inline"))
                    for i, t in enumerate(tokens) if t.type == "heading_open"]
        counts = {
            "heading": sum(t.type == "heading_open" for t in tokens),
            "item": sum(t.type == "list_item_open" for t in tokens),
            "code": sum(t.type == "fence" for t in tokens),
            "table": sum(t.type == "table_open" for t in tokens),
        }
        doc = _vesko.loads(text, "text-markdown")
        assert doc.values("//section @| count") == [counts["heading"]]
        assert doc.values("//section::title") == headings
        # A table's cells are items too: two filled cells per generated table.
        assert doc.values("//unordered-item @| count") == [counts["item"] + 2 * counts["table"]]
        assert doc.values("//verbatim @| count") == [counts["code"]]
        assert doc.values("//ordered-list @| count") == [counts["table"]]


# An unmatched "[^" bracket that runs across a line break before a non-ASCII
# character: the parser writes its text back cut inside that character.
@pytest.mark.parametrize("text", ["[^x\n[]\u00e9 \u00e9]", "[^<td>\n[]\u00e9    \u00e9]", "a [^b\nc]\u00fc\u00fc\u00fc"])
def test_texts_stay_well_formed(text):
    (paragraph,) = _vesko.loads(text, "text-markdown").values("/paragraph::text")
    assert paragraph[0] == text[0] and paragraph.endswith(text[-1])


@pytest.mark.parametrize("word", ["text-markdown", "text-html"])
def test_markup_soup_reads_without_failing(word):
    rng = random.Random(5)
    pieces = ["<", ">", "[", "]", "(", ")", "#", "*", "`", "```", "|", "-", "\n", "\n\n", "[^", "]:", "@", "<p>",
              "</li>", "<table>", "<td>", "<a href='#x'>", "<aside epub:type='footnote'>", "{#i}", "1. ", "> ", "\u00e9"]
    for _ in range(200):
        text = "".join(rng.choice(pieces) for _ in range(rng.randint(0, 60)))
        doc = _vesko.loads(text, word)
        assert isinstance(doc.values("//* @| count")[0], int)
        assert all(t is None or isinstance(t, str) for t in doc.values("//*::text"))


def long_tables():
    """Tables whose rows are plain (kept as one record by the text: road) and
    not (an empty cell before a full one, a row wider than its header), long
    enough to be read in several pieces and handed over in parts."""
    rng = random.Random(7)
    out = ["# Tables\n\n| h1 | h2 | h3 |\n|---|:-:|--:|\n| a |  | c |\n| d | e |\n|  | f | g |\n| p q | s | t | u |\n\n"]
    out.append("| c0 | c1 | c2 | c3 |\n|---|---|---|---|\n")
    for i in range(3000):
        cells = [str(rng.randrange(1000)) for _ in range(4)]
        if i % 97 == 0:
            cells[1] = ""
        if i % 89 == 0:
            cells.append("extra")
        out.append("| " + " | ".join(cells) + " |\n")
    out.append("\nAfter the table.\n\n| only |\n|---|\n| x |\n")
    return "".join(out)


TABLE_QUERIES = ["//*", "//* @| count", "//*::text", "//*::title", "//*::lemma", "//*::cite", "//*<cell>",
                 "//*<!cell>::text", "//unordered-item[2]", "//unordered-item/..", "//unordered-list/*[3]::text",
                 '//*[::title = "c2"]', "//*<tabula> | #", "//ordered-list[1] | markdown", "//*<tabula> | html"]


@pytest.mark.parametrize("query", TABLE_QUERIES)
def test_text_road_tables_answer_as_their_blocks(tmp_path, query):
    # The text: road keeps a table's plain cells as one record; the same text
    # read by its format word keeps a block a cell.
    text = long_tables()
    p = tmp_path / "t.md"
    p.write_text(text, encoding="utf-8")
    road, blocks = _vesko.open("text:" + str(p)), _vesko.loads(text, "text-markdown")
    assert road.values(query) == blocks.values(query)
    if "::" not in query and "|" not in query:
        assert road.nodes(query) == blocks.nodes(query)


# Shapes of notes, "{a}" and "{b}" standing for their labels, which their
# texts repeat so that a body read for the wrong call shows.
NOTE_SHAPES = {
    "called once": "Call[^{a}] here.\n\n[^{a}]: Body {a}.\n\n",
    "called twice": "One[^{a}] two[^{a}].\n\nThree[^{a}].\n\n[^{a}]: Body {a}.\n\n",
    "never called": "Plain.\n\n[^{a}]: Lonely {a}.\n\n",
    "called from a body": "Call[^{a}].\n\n[^{a}]: Outer{a}[^{b}] body.\n\n[^{b}]: Inner {b}.\n\n",
    "called from the text and a body": "Call[^{b}] and[^{a}].\n\n[^{a}]: Outer{a}[^{b}].\n\n[^{b}]: Inner {b}.\n\n",
    "defined before its call": "[^{a}]: Early {a}.\n\nLate[^{a}].\n\n",
    "in an item and a quote": "- item[^{a}]\n\n> quoted[^{b}]\n\n[^{a}]: Item {a}.\n\n[^{b}]: Quote {b}.\n\n",
    "a body of two paragraphs": "Call[^{a}].\n\n[^{a}]: First {a}.\n\n    Second {a}.\n\n",
}
NOTE_QUERIES = ["//*::text", "//*::onym", "//*::", "//paragraph//footnote->footnote::onym",
                "/footnote<-footnote::onym", "//footnote<-footnote @| count", "//*<dangling> @| count"]


@pytest.mark.parametrize("shape", list(NOTE_SHAPES))
def test_note_shapes_read_alone_or_among_many_read_the_same(shape):
    # Alone, a shape is one piece; repeated with new labels, its notes are
    # read apart from the text, in pieces led by their labels: the calls'
    # bodies, the bodies' calls and the texts are the shape's each time.
    text = NOTE_SHAPES[shape]
    alone = _vesko.loads(text.format(a="qa", b="qb"), "text-markdown")
    repeat = 1000
    many_text = "".join(text.format(a=f"qa{i}x", b=f"qb{i}x") for i in range(repeat))
    assert len(many_text) > 1 << 15  # several of the reader's pieces
    many = _vesko.loads(many_text, "text-markdown")
    for doc in (alone, many):
        # Each call reads its own body: the first body of its label.
        bodies = {}
        for label, body in zip(doc.values("/footnote::onym"), doc.values("/footnote::text")):
            bodies.setdefault(label, body)
        calls = doc.values("//paragraph//footnote::onym")
        assert doc.values("//paragraph//footnote::") == [bodies[c] for c in calls]
        assert bool(calls) == (shape != "never called")
    for q in NOTE_QUERIES:
        one = alone.values(q)
        if q.endswith("count"):
            want = [one[0] * repeat]
        else:
            # Bodies follow every text; the same answers, group by group.
            by_group = [[v.replace("qa", f"qa{i}x").replace("qb", f"qb{i}x") if isinstance(v, str) else v for v in one]
                        for i in range(repeat)]
            want = sorted(v for g in by_group for v in g if v is not None)
            assert sorted(v for v in many.values(q) if v is not None) == want, q
            continue
        assert many.values(q) == want, q



def test_many_notes_defined_out_of_call_order_keep_their_bodies(tmp_path):
    # Enough notes that their lines take many pages, defined in groups after
    # their calls, some groups in reverse, a few long before any call: each
    # body is read back whole, whichever order the bodies are walked in.
    rng = random.Random(5)
    out, labels = ["[^early]: body early\n\n"], ["early"]
    for g in range(400):
        group = [f"g{g}n{k}" for k in range(8)]
        labels.extend(group)
        out.extend(f"Words {rng.randrange(10**6)}[^{label}] and more.\n\n" for label in group)
        if g % 50 == 0:
            out.append("A late call[^early].\n\n")
        out.extend(f"[^{label}]: body {label}\n\n" for label in (reversed(group) if g % 3 == 0 else group))
    p = tmp_path / "notes.md"
    p.write_text("".join(out), encoding="utf-8")
    for doc in (_vesko.open("text:" + str(p)), _vesko.loads("".join(out), "text-markdown")):
        onyms, texts = doc.values("/footnote::onym"), doc.values("/footnote::text")
        assert sorted(onyms) == sorted(labels)
        assert texts == [f"body {label}" for label in onyms]
