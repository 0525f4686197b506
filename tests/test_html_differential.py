"""The HTML document's tree against html5lib's on the same text: element paths
in document order, each element's text, and its attributes. The documents are
the ones other tests read, shapes the tree builder repairs, and random
documents drawn from a vocabulary of tags that close, nest and misnest one
another."""

import random

import pytest

import _vesko

html5lib = pytest.importorskip("html5lib")

from test_hostile_input import ORDINARY_HTML  # noqa: E402
from test_koine_tagged import HTML as TAGGED_PAGE  # noqa: E402
from test_references import HTML as LINKED_PAGE  # noqa: E402
from test_renderers import HTML as TABLES_PAGE  # noqa: E402
from test_steps_axes import HTML as AXES_PAGE  # noqa: E402
from test_text_html import PAGE as PROSE_PAGE  # noqa: E402

PARSER = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"), namespaceHTMLElements=False)


def local(name):
    return name.rsplit("}", 1)[-1]


def html5lib_tree(text):
    """(paths, texts, attributes) of html5lib's tree in document order; the
    paths are written as the document writes them (an index only among
    siblings of the same name)."""
    root = PARSER.parse(text, scripting=True)
    paths, texts, attrs = [], [], []

    def text_of(e):
        out = [e.text or ""] if isinstance(e.tag, str) else []
        for child in e:
            if isinstance(child.tag, str):
                out.append(text_of(child))
            out.append(child.tail or "")
        return "".join(out)

    stack = [(root, "/" + local(root.tag))]
    while stack:
        e, path = stack.pop()
        paths.append(path)
        texts.append(text_of(e))
        attrs.append({local(k): v for k, v in e.attrib.items()})
        kids = [c for c in e if isinstance(c.tag, str)]
        names = [local(c.tag) for c in kids]
        seen = {}
        named = []
        for c, n in zip(kids, names):
            seen[n] = seen.get(n, 0) + 1
            named.append((c, f"{path}/{n}[{seen[n]}]" if names.count(n) > 1 else f"{path}/{n}"))
        stack.extend(reversed(named))
    return paths, texts, attrs


def assert_same_tree(text):
    paths, texts, attrs = html5lib_tree(text)
    doc = _vesko.loads(text, "html")
    assert doc.values("//*") == paths, repr(text)
    assert doc.values("//*::") == texts, repr(text)
    for name in sorted({n for a in attrs for n in a}):
        quoted = '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'
        assert doc.values(f"//*::{quoted}") == [a.get(name) for a in attrs], (name, repr(text))


SUITE_DOCUMENTS = [TAGGED_PAGE, LINKED_PAGE, TABLES_PAGE, AXES_PAGE, PROSE_PAGE] + [t for t, _, _ in ORDINARY_HTML]


@pytest.mark.parametrize("text", SUITE_DOCUMENTS)
def test_documents_of_the_suite_build_html5lib_trees(text):
    assert_same_tree(text)


REPAIRED = [
    "",
    "x",
    "<!DOCTYPE html><title>t &amp; u</title><p>a<!-- c -->b",
    "<p>one<p>two<div>three</p>four",
    "<table><td>cell</td>stray<tr><th>h</table>",
    "<table><tr><td>a<table><tr><td>b</table>c</table>",
    "<ul><li>a<li>b<ol><li>c</ol>d</ul>",
    "<dl><dt>t<dd>d<dt>u</dl>",
    "<b>1<i>2</b>3</i>4",
    "<a href=x>1<div>2<a href=y>3</div>4",
    "<p><b class=k><i>x<p>y<p>z",
    "<select><option>a<option>b<optgroup><option>c</select>after",
    "<svg viewBox='0 0 1 1'><foreignObject><p>in</p></foreignObject><circle r=1 /></svg>",
    "<math><mi xlink:href=q>x</mi><mtext><b>y</b></mtext></math>",
    "<ruby>a<rt>b<rp>(</rp>c</ruby>",
    "<h1>a<h2>b</h1>c",
    "<noscript><b>raw</b> text</noscript><p>after",
    "<script>if (a < b) x = '</p>';</script><style>p > b {}</style>",
    "<textarea>\r\nline&amp;</textarea><pre>\n\nkept</pre>",
    "<p id=a ID=b class='c d' data-x=\"&lt;\">dup</p>",
    "<frameset><frame></frameset>",
    "<body><p>x</body></html><p>after the end",
    "<p>a\x00b</p>",
    "<image src=x>",
    "<form>a </form>",
    "<form>\n</form>",
    # Tables nested in cells that leave a formatting element open, over
    # several thousand nodes: the cells' markers and formatting elements
    # stay listed while the nodes after them are laid out.
    ("<table><tr><td><b>" * 80 + "x" + "</table>" * 80) * 20,
    "<table><tr><td><a href=x>" * 60 + "<i>y" + "<p>z</p>" * 3000,
    "<table><tr><th><strong>" * 70 + "<font>w" + "<td>v<b>u" * 2000,
]


@pytest.mark.parametrize("text", REPAIRED)
def test_repaired_shapes_build_html5lib_trees(text):
    assert_same_tree(text)


# Where html5lib's tree departs from the standard's, which the tree builder
# follows: the line feed after a pre start tag read outside the in-body
# rules, white space that reopens formatting elements, a second button or
# list item in a table, a select's stray start tags, an adopted link over a
# button, the adoption of formatting elements nested more than three deep, a
# template before the body, the withdrawn isindex, hr in a select, the end
# tags p and br that leave foreign content, white space in a frameset. A case
# that starts to pass means the tree builder changed: take it off this list.
DIVERGENT = [
    "<table><pre>\n",
    "<table><tr><td>cell</td><td><pre>\n",
    "<table><tr><td><div><a href=#x></div>\n<i>",
    "<table><tr><td><li><i><li>\n",
    "<table><button><button>",
    "<select><option><select><option><table><li><li>",
    "<a href=#x><button><table><blockquote></table><a href=#x>",
    "<i><h2><dl><dt><pre><li><dd><p><b><button><b></i></h2><i>",
    "<em><i><b><b><b><h2></em></i>",
    "<b><em><i><a href=#x><i><dd></b></em>",
    "<pre></div>\n",
    "<template><td>in template</td></template><p>x",
    "<isindex>",
    "<select><hr>",
    "<svg><g></p>",
    "<math></br>",
    "<frameset>line\n",
]


@pytest.mark.parametrize("text", DIVERGENT)
def test_known_divergences_stay_known(text):
    with pytest.raises(AssertionError):
        assert_same_tree(text)


# Blocks that close, nest and misnest freely, one formatting element that
# misnests with them, the others and svg, tables, selects and forms only whole and
# closed, as the divergences above lie in their repairs.
VOCABULARY = [
    "<div>", "</div>", "<p>", "</p>", "<span class=s>", "</span>", "<b>", "</b>", "<i>x</i>",
    "<a href=#x>link</a>", "<em>y <i>z</i></em>", "<ul>", "<li>", "</ul>", "<h2>", "</h2>", "<br>",
    "<img alt=i>", "<dl><dt>", "<dd>", "<button>", "</button>", "<pre>", "<blockquote>", "</blockquote>",
    "<!-- c -->", "&amp;", "&lt;", "caf\u00e9 ", "words ", "line\n", "<svg><g>x</g></svg>", "</svg>",
    "<table><tr><td>cell</table>", "<select><option>o</select>", "<form><input name=f></form>",
]


@pytest.mark.parametrize("seed", range(80))
def test_random_documents_build_html5lib_trees(seed):
    rng = random.Random(seed)
    text = "".join(rng.choice(VOCABULARY) for _ in range(rng.randint(1, 120)))
    assert_same_tree(text)
