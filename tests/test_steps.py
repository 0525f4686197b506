"""Path steps end to end: `run` over JSON text, and the Document methods."""

import random

import pytest

import _vesko

STORE = """{
  "items": [
    {"name": "pen", "price": 1.5, "tags": ["blue", "cheap"]},
    {"name": "ink", "price": 2, "box": {"price": 30, "size": null}},
    {"name": "pad", "empty": {}, "none": []}
  ],
  "price": 9,
  "note": "x"
}"""

# (query, expected lines)
STEP_FORMS = [
    ("/items", ["/items"]),
    ("/items/*", ["/items/0", "/items/1", "/items/2"]),
    ("/items/1/name", ["/items/1/name"]),
    ("/items/0/tags/*", ["/items/0/tags/0", "/items/0/tags/1"]),
    ("//price", ["/items/0/price", "/items/1/price", "/items/1/box/price", "/price"]),
    ("//?price", ["/price"]),
    ("//!price", ["/items/1/box/price"]),
    ("*//price", ["/items/0/price", "/items/1/price", "/items/1/box/price", "/price"]),
    ("/items/1/box//price", ["/items/1/box/price"]),
    ("/items/*/n*", ["/items/0/name", "/items/1/name", "/items/2/name", "/items/2/none"]),
    ("//(/^pr/)", ["/items/0/price", "/items/1/price", "/items/1/box/price", "/price"]),
    ("/items/*/(/^no/)", ["/items/2/none"]),
    # an unanchored search: "name" ends in "e"
    ("/items/2/(/e$/)", ["/items/2/name", "/items/2/none"]),
    ("/nothing", []),
    ("/nothing//*", []),
    ("/price/*", []),
    ('/"items"/0', ["/items/0"]),
    # routes that meet at one node give it once, first arrival first
    ("//*//price", ["/items/0/price", "/items/1/price", "/items/1/box/price"]),
    ("/items || //price || /items", ["/items", "/items/0/price", "/items/1/price", "/items/1/box/price", "/price"]),
    ("/items/0 . /name", ["/items/0/name"]),
    ("^/note", ["/note"]),
]

POSITIONS = [
    ("/items/*[1]", ["/items/0"]),
    ("/items/*[-1]", ["/items/2"]),
    ("/items/*[+2]", ["/items/1"]),
    ("/items/*[2..]", ["/items/1", "/items/2"]),
    ("/items/*[..2]", ["/items/0", "/items/1"]),
    ("/items/*[-2..]", ["/items/1", "/items/2"]),
    ("/items/*[-2..-1]", ["/items/1", "/items/2"]),
    ("/items/*[0]", []),
    ("/items/*[4]", []),
    ("/items/*[-4]", []),
    ("/items/*[3..2]", []),
    ("/items/*[2..0]", []),
    ("/items/*[-9..1]", ["/items/0"]),
    ("/items/*[2..][1]", ["/items/1"]),
    # positions count within the whole step result, in document order
    ("//price[1]", ["/items/0/price"]),
    ("//price[-1]", ["/price"]),
    # ... from each context node: the first price of every item
    ("/items/*/price[1]", ["/items/0/price", "/items/1/price"]),
    # the reach comes after the positions
    ("//?price[2..]", ["/price"]),
]

FILTERS = [
    ("//*<number>", ["/items/0/price", "/items/1/price", "/items/1/box/price", "/price"]),
    ("/*<!scalar>", ["/items"]),
    ("/items/*/*<object || array>", ["/items/0/tags", "/items/1/box", "/items/2/empty", "/items/2/none"]),
    ("/items/*/*<string && !number>", ["/items/0/name", "/items/1/name", "/items/2/name"]),
    ("/items/2/*$", ["/items/2/name", "/items/2/empty", "/items/2/none"]),
    ("/items/1/*$", ["/items/1/name", "/items/1/price"]),
    ("/items/*$", []),
    ("//*<null>", ["/items/1/box/size"]),
    # node tests come before positions: the first leaf in document order
    ("//*[1]$", ["/items/0/name"]),
]

PROJECTIONS = [
    ("/items/*/price::", ["1.5", "2"]),
    ("/items/*::price", ["1.5", "2", ""]),
    ("/items/*::name", ["pen", "ink", "pad"]),
    ("/items/0/tags/*::", ["blue", "cheap"]),
    ("/items/1/box::size", [""]),
    # A member holding an object reads what it holds, a list node its list.
    ("/items/1::box", ['{"price": 30, "size": null}']),
    ("/items/*:::index", ["1", "2", "3"]),
    ("/items/*/name:::name", ["name", "name", "name"]),
    ("/items/0/tags/1:::name-path", ["/items/0/tags/1"]),
    ("/items/0/tags/1:::index-path", ["/1/1/3/2"]),
    ("/items:::depth", ["1"]),
    ("/items:::n-children", ["3"]),
    ("/items/1:::n-descendants", ["5"]),
    ("/items/0:::is-first-child", ["true"]),
    ("/items/2:::is-last-child", ["true"]),
    ("/items/0:::parent-name", ["items"]),
    ("/items/0:::traits", ['["object"]']),
    ("/items/0:::%origin", ['{"id": 2, "command": 0}']),
    ("/items:::no-such-key", [""]),
    ("/items::::length", ["3"]),
    ("/note::::type", ["string"]),
    ("/note::type", [""]),
    ("//price::", ["1.5", "2", "30", "9"]),
    ("/items/2/none::", ["[]"]),
]


@pytest.mark.parametrize("query,lines", STEP_FORMS + POSITIONS + FILTERS + PROJECTIONS)
def test_run_lines(query, lines):
    assert _vesko.run(query, STORE, "json") == lines


# Rows merge by node (and registers): the first row of each node stays, so a
# branch without a projection hides the same node's projected row; a query
# with any projection answers values, a row without a topic as its node's
# content.
MERGES = [
    ("/items/0 || /items/0::name", ['{"name": "pen", "price": 1.5, "tags": ["blue", "cheap"]}']),
    ("/items/0::name || /items/0", ["pen"]),
    ("/items/0::name || /items/0::price", ["pen"]),
    ("/items/0::name || /items/1::name", ["pen", "ink"]),
]


@pytest.mark.parametrize("query,lines", MERGES)
def test_merge_rules(query, lines):
    assert _vesko.run(query, STORE, "json") == lines


REFUSED_LOCALES = [
    ("/items/*::name | timex(\"nl\")", "refused: timex: no time-expression lists for locale nl (carried: en, zh, es, ar, pt, ru, ja, de, fr, tr, it)"),
]


@pytest.mark.parametrize("query,message", REFUSED_LOCALES)
def test_a_locale_without_lists_fails_the_run(query, message):
    with pytest.raises(ValueError) as err:
        _vesko.run(query, STORE, "json")
    assert str(err.value) == message


def test_other_input_formats_run_the_same_steps():
    assert _vesko.run("//b::", "a:\n  b: 1\nc:\n  - b: 2\n", "yaml") == ["1", "2"]


def test_run_file(tmp_path):
    path = tmp_path / "store.json"
    path.write_text(STORE, encoding="utf-8")
    assert _vesko.run_file("//?price::", str(path)) == ["9"]


def test_deep_documents():
    depth = 120
    text = '{"a":' * depth + "1" + "}" * depth
    assert _vesko.run("//!a::", text, "json") == ["1"]
    assert _vesko.run("//?a:::depth", text, "json") == ["1"]
    assert _vesko.run("//a[-1]:::depth", text, "json") == [str(depth)]


def markup_tree(seed, tag, levels):
    """Elements numbered in document order with their depths: a chain
    `levels` deep that branches now and then, each branch a few levels."""
    rng = random.Random(seed)
    out, order = [], []
    stack = [(1, levels, False)]
    while stack:
        depth, budget, closing = stack.pop()
        if closing:
            out.append(f"</{tag}>")
            continue
        order.append((str(len(order) + 1), depth))
        out.append(f'<{tag} id="{len(order)}">')
        stack.append((depth, 0, True))
        if budget > 0:
            kids = [budget - 1] + [min(budget - 1, rng.randint(0, 5)) for _ in range(rng.choice((0, 0, 0, 1, 2)))]
            stack.extend((depth + 1, b, False) for b in reversed(kids))
    return "".join(out), order


@pytest.mark.parametrize("kind", ["xml", "html"])
def test_descendants_far_below_the_root_come_in_order_at_their_depths(kind):
    # Far deeper than the walk goes with the document's own lists, with
    # branches ending at every depth on the way back up.
    text, order = markup_tree(7, "e" if kind == "xml" else "div", 300)
    if kind == "xml":
        doc = _vesko.loads(text, "xml")
        assert doc.values("//*::id") == [i for i, _ in order]
        assert [int(d) for d in doc.values("//*:::depth")] == [d for _, d in order]
    else:
        doc = _vesko.loads("<!DOCTYPE html><html><body>" + text + "</body></html>", "html")
        assert doc.values("//div::id") == [i for i, _ in order]
        assert [int(d) - 2 for d in doc.values("//div:::depth")] == [d for _, d in order]
    assert doc.values("//*[::id = '%s'] @| count" % order[-1][0]) == [1]


class TestDocumentMethods:
    def setup_method(self):
        self.doc = _vesko.loads(STORE, "json")

    def test_nodes_and_values_agree_on_node_results(self):
        assert self.doc.nodes("//?price") == ["/price"]
        assert self.doc.values("/items/*/name") == self.doc.nodes("/items/*/name")

    def test_values_are_typed(self):
        assert self.doc.values("//price::") == [1.5, 2, 30, 9]
        assert self.doc.values("/items/0/tags::") == [["blue", "cheap"]]
        assert self.doc.values("/items/*:::traits") == [["object"]] * 3
        assert self.doc.values("/nothing::") == []

    def test_value_takes_at_most_one(self):
        assert self.doc.value("/price::") == 9
        assert self.doc.value("/nothing") is None
        with pytest.raises(ValueError, match="^query returned 2 values; use values\\(\\) for streams$"):
            self.doc.value("/items/*[..2]")

    def test_shape_refusals(self):
        with pytest.raises(TypeError, match="nodes\\(\\) expects a node result"):
            self.doc.nodes("/nothing::")
        # Each refusal names what makes a record today and how to get one.
        nodes = "records() expects record results, which '%(…)' makes; the query returned nodes: build a record of each with '| %(::name; ::price)', naming the members to keep"
        with pytest.raises(TypeError) as refused:
            self.doc.records("/nothing")
        assert str(refused.value) == nodes
        with pytest.raises(TypeError) as refused:
            self.doc.records("/price::")
        assert str(refused.value) == "records() expects record results, which '%(…)' makes ('| %(::name; ::price)'); got 9"
        assert "rec(" not in str(refused.value)
        assert self.doc.records("/items/0:::%origin") == [{"id": 2, "command": 0}]

    def test_errors(self):
        with pytest.raises(ValueError, match="^parse error"):
            self.doc.values("/items/[")
        with pytest.raises(ValueError, match="^refused: timex: no time-expression lists for locale xx "):
            self.doc.values("/items/*::name | timex(xx)")
        # JSON declares no links: a link step selects nothing, without a word
        assert self.doc.values("/items/0->*") == []
        assert self.doc.nodes("/items/*--*") == []
        with pytest.raises(TypeError):
            self.doc.values("/items", budget=3)

    def test_budget_is_checked_before_the_run(self):
        assert self.doc.values("/price::", "nodes=1M") == [9]
        with pytest.raises(ValueError, match="^refused: the plan reaches at least 3 nodes; the budget allows 2$"):
            self.doc.values("/items/*", "nodes=2")
