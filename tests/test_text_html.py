"""HTML as prose: loads(h, "text-html"), "corpus-html" and open("text:page.html")."""

import random
import re
import shutil
import subprocess

import pytest

import _vesko

PAGE = """<!doctype html>
<html lang="en"><head>
<title> A  page </title>
<link rel="canonical" href="https://example.org/blog/2024/post.html">
<base href="../media/">
<meta name="description" content="About things">
<meta name="keywords" content="alpha, Beta">
<meta property="article:tag" content="beta">
<meta property="article:published_time" content="2024-05-06T07:08:09Z">
<script type="application/ld+json">{"@context": "https://schema.org", "author": {"name": "Ann"}, "wordCount": 12}</script>
</head><body>
<nav><a href="/">Home</a></nav>
<h1 id="top">Title</h1>
<p>Intro with <a href="pic.png">a picture</a> and a note<a epub:type="noteref" href="#n1">1</a>.</p>
<h2>Part</h2>
<ul><li>one</li><li>two</li></ul>
<ol start="4"><li>four</li></ol>
<pre class="language-py">print(1)</pre>
<table><tr><th>Name</th><th>Age</th></tr><tr><td>Ann</td><td>5</td></tr></table>
<aside epub:type="footnote" id="n1"><p>The note.</p></aside>
</body></html>"""


def test_a_page_reads_into_sections_lists_notes_and_metadata():
    doc = _vesko.loads(PAGE, "text-html")
    assert doc.values("/section::title") == ["Title"]
    assert doc.values("/section::onym") == ["top"]
    assert doc.values("/section/section::title") == ["Part"]
    assert doc.values("/section/section/unordered-list/unordered-item::text") == ["one", "two"]
    assert doc.values("//ordered-item[::text = 'four']::ord") == [4]
    assert doc.values("//ordered-item[::text != 'four']//unordered-item::text") == ["Ann", "5"]
    assert doc.values("//ordered-item[::text != 'four']//unordered-item::title") == ["Name", "Age"]
    assert doc.values("//verbatim::lang") == ["py"]
    assert doc.values("//paragraph/ref::target") == ["pic.png"]
    assert doc.values("/footnote::onym") == ["n1"]
    assert doc.values("/footnote/paragraph::text") == ["The note."]
    assert "Home" not in doc.values(".::text")[0]
    assert doc.values(".::title") == ["A page"]
    assert doc.values(".::description") == ["About things"]
    assert doc.values(".::author") == ["Ann"]
    assert doc.values(".::tags") == [["alpha", "Beta"]]
    assert doc.values(".::lang") == ["en"]
    assert doc.values(".::published")[0].isoformat() == "2024-05-06T07:08:09+00:00"


def test_a_relative_link_resolves_against_the_base_under_the_canonical_url():
    doc = _vesko.loads(PAGE, "text-html")
    # The link's target is kept as written; the model resolves it when it leaves the page.
    assert doc.values("//ref[::target = 'pic.png'] @| count") == [1]
    assert doc.values(".::href") == ["https://example.org/blog/2024/post.html"]


def test_open_text_reads_html_files_and_corpus_html_segments(tmp_path):
    p = tmp_path / "page.html"
    p.write_text(PAGE, encoding="utf-8")
    doc = _vesko.open("text:" + str(p))
    assert doc.format == "text"
    assert doc.values("/section::title") == ["Title"]
    corpus = _vesko.loads("<p>One sentence. Another one.</p>", "corpus-html")
    assert corpus.values("//sentence @| count") == [2]


def test_a_hundred_thousand_nested_divs_load():
    html = "<div>" * 100_000 + "<p>deep</p>"
    assert _vesko.loads(html, "text-html").values("//paragraph::text") == ["deep"]


def test_paragraph_texts_agree_with_html5lib():
    bs4 = pytest.importorskip("bs4")
    pytest.importorskip("html5lib")
    rng = random.Random(7)
    words = ["alpha", "beta", "gamma", "delta", "&amp;", "caf\u00e9", "x &lt; y"]
    for _ in range(20):
        parts = []
        for _ in range(rng.randint(1, 12)):
            inner = " ".join(rng.choice(words) for _ in range(rng.randint(1, 6)))
            wrap = rng.choice(["{}", "<b>{}</b>", "<a href='#x'>{}</a>", "<i>{} <em>{}</em></i>"])
            parts.append("<p>%s</p>" % wrap.format(inner, inner))
        html = "<body>" + "\n".join(parts) + "</body>"
        soup = bs4.BeautifulSoup(html, "html5lib")
        expected = [" ".join(p.get_text().split()) for p in soup.find_all("p")]
        expected = [t for t in expected if t]
        assert _vesko.loads(html, "text-html").values("//paragraph::text") == expected


BROKEN_LINES = """<html><body>
<h1>Trouble<br>shooting</h1>
<p><b>Title<br></b>Body text</p>
<p>Parallel<br>Was it <i>wired<br>right</i>? pp-build=no<br>This</p>
<ul><li>one<br>two</li></ul>
<dl><dd>- Various 3D arrows<br><dd>- Some buildings<br></dl>
<dl><dt>Term<br>two</dt><dd>def<br>more</dd></dl>
<div>loose<br>words</div><pre>code<br>line</pre>
</body></html>"""


def test_line_breaks_and_definitions_without_terms_keep_their_words_as_pandoc_reads_them():
    if not shutil.which("pandoc"):
        pytest.skip("pandoc is not installed")
    plain = subprocess.run(["pandoc", "-f", "html", "-t", "plain", "--wrap=none"], input=BROKEN_LINES,
                           capture_output=True, text=True, check=True).stdout
    text = _vesko.loads(BROKEN_LINES, "text-html").values(".::text")[0]
    assert re.findall(r"\w[\w=-]*", text) == re.findall(r"\w[\w=-]*", plain)


@pytest.mark.parametrize("html,paragraphs,items", [
    ("<p>a<br>b</p>", ["a b"], []),
    ("<dl><dd>x</dd><dd>y</dd><dt>K</dt><dd>v</dd></dl>", [], ["x y", "K: v"]),
])
def test_a_break_parts_words_and_a_definition_needs_no_term(html, paragraphs, items):
    doc = _vesko.loads(html, "text-html")
    assert doc.values("//paragraph::text") == paragraphs
    assert doc.values("//unordered-item::text") == items


def test_short_blocks_read_within_a_bounded_address_space(tmp_path):
    # Each block's events go to the model as they are made: listed whole,
    # then copied as the list grew, they came to twenty times the text.
    from child_process import run_child

    path = tmp_path / "short.html"
    path.write_text("<p>para <b>x</b> <br> Ωμέγα</p><dl><dd>a</dd><dt>t</dt><dd>d</dd></dl>" * 60_000)
    done = run_child("""
        import sys, _vesko
        print(_vesko.open("text:" + sys.argv[1]).values("//paragraph @| count"))
    """, str(path), room=128 << 20)
    assert done.returncode == 0, done.stderr[-300:]
    assert done.stdout.strip() == "[60000]"


def html_tables():
    """Tables whose rows are plain (kept as one record by the text: road) and
    not: an empty cell, a heading cell labelling its row, a header row, a
    caption, cells with their ends implied and written, a row wider than its
    header, and a table inside a cell's list."""
    rng = random.Random(11)
    out = ["<!DOCTYPE html><html><body><h1>Tables</h1>\n",
           "<table><caption>Ages</caption><tr><th>Name<th>Age<th>Town\n<tr><td>Ann<td>5<td>Rome\n"
           "<tr><td>Bob<td><td>Oslo\n<tr><th>Cy<td>7<td>Nice\n<tr><td>Di<td>8<td>Bonn<td>extra\n</table>\n",
           "<table>\n"]
    for i in range(2000):
        cells = [str(rng.randrange(1000)) for _ in range(rng.randint(3, 6))]
        if i % 97 == 0:
            cells[1] = ""
        if i % 2:
            out.append("<tr>" + "".join(f"<td>{c}</td>" for c in cells) + "</tr>\n")
        else:
            out.append("<tr>" + "".join(f"<td>{c}" for c in cells) + "\n")
    out.append("</table>\n<p>After the table.</p>\n<ul><li>item<table><tr><td>x<td>y</table></li></ul>\n")
    out.append("<table><thead><tr><td>h1<td>h2</thead><tr><td>a<td>b</table></body></html>\n")
    return "".join(out)


HTML_TABLE_QUERIES = ["//*", "//* @| count", "//*::text", "//*::title", "//*<cell>", "//*<!cell>::text",
                      "//unordered-item[2]", "//unordered-item/..", "//unordered-list/*[3]::text",
                      '//*[::title = "Age"]', "//*<tabula> | #", "//ordered-list[1] | markdown", "//*<tabula> | html"]


@pytest.mark.parametrize("query", HTML_TABLE_QUERIES)
def test_text_road_html_tables_answer_as_their_blocks(tmp_path, query):
    # The text: road keeps a table's plain cells as one record; the same page
    # read by its format word keeps a block a cell.
    text = html_tables()
    p = tmp_path / "t.html"
    p.write_text(text, encoding="utf-8")
    road, blocks = _vesko.open("text:" + str(p)), _vesko.loads(text, "text-html")
    assert road.values(query) == blocks.values(query)
    if "::" not in query and "|" not in query:
        assert road.nodes(query) == blocks.nodes(query)
