"""Web sites as documents: a folder or an archive of saved pages opened with
web: as a graph of pages, categories, tags and links."""

import os
import threading
import warnings
import zipfile
import zlib

import pytest
from os_error_text import said

import _vesko


def page(body="", head=""):
    return f"<html><head>{head}</head><body>{body}</body></html>"


def write_site(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(text, bytes):
            path.write_bytes(text)
        else:
            path.write_text(text, encoding="utf-8")
    return root


SITE = {
    "index.html": page(
        '<nav><a href="guide/">menu</a></nav><a href="guide/setup.html">setup</a>'
        '<a href="missing.html">gone</a><a class="new" href="guide/setup.html">again</a>'
        '<a href="https://other.org/">out</a>',
        "<title>Home</title>"
        '<meta name="keywords" content="start, Foo Bar, noindex">'
        '<meta property="article:section" content="Release Notes">'
        '<meta property="article:modified_time" content="2024-05-01T10:00:00Z">'),
    "guide/setup.html": page('<a href="../index.html#top">home</a><a href="../about">about</a>',
                             '<title>Setup</title><meta name="description" content="How to set up">'
                             '<meta property="article:section" content="Release Notes">'),
    "guide/index.html": page(),
    "about.html": page(),
    ".git/hidden.html": page(),
    "notes.txt": "not a page",
    "B.HTM": page(),
}


@pytest.fixture
def site(tmp_path):
    root = write_site(tmp_path / "site", SITE)
    return _vesko.open(f"web:{root}?base=https://ex.org/docs/")


H = "/sites/ex.org"


def test_the_graph_in_tree_order(site):
    # Below a page, the nodes of its text (pages with an empty body have none).
    assert site.nodes("//*") == [
        "/sites", H, f"{H}/pages", f"{H}/pages/B.HTM", f"{H}/pages/about.html", f"{H}/pages/guide",
        f"{H}/pages/guide/index.html", f"{H}/pages/guide/setup.html", f"{H}/pages/guide/setup.html!/paragraph",
        f"{H}/pages/index.html", f"{H}/pages/index.html!/paragraph", f"{H}/categories", f"{H}/categories/Release-Notes", f"{H}/tags", f"{H}/tags/Foo-Bar",
        f"{H}/tags/noindex", f"{H}/tags/start"]
    # A name without ".html" finds the page in the pages container only.
    assert site.nodes("/sites/*/pages/about") == [f"{H}/pages/about.html"]
    assert site.nodes("/sites/*/pages/guide/setup") == [f"{H}/pages/guide/setup.html"]
    assert site.nodes("/sites/*/categories/Release-Notes") == []
    assert site.nodes("/sites/*/categories/'Release Notes'") == [f"{H}/categories/Release-Notes"]
    # A page answers to its title, and its name without the ending.
    assert site.nodes("//Setup") == [f"{H}/pages/guide/setup.html"]


@pytest.mark.parametrize("query,expected", [
    ("//*<page>", [f"{H}/pages/B.HTM", f"{H}/pages/about.html", f"{H}/pages/guide/index.html",
                   f"{H}/pages/guide/setup.html", f"{H}/pages/index.html"]),
    ("//*<dir>", [f"{H}/pages/guide"]),
    ("//*<category>", [f"{H}/categories/Release-Notes"]),
    ("//*<category:Release-Notes>", [f"{H}/pages/guide/setup.html", f"{H}/pages/index.html"]),
    ("//*<tag:Foo-Bar>", [f"{H}/pages/index.html"]),
    ("//*<noindex>", [f"{H}/pages/index.html"]),
    ("//*<orphan>", [f"{H}/pages/B.HTM", f"{H}/pages/guide/index.html"]),
    ("//*<site>", [H]),
    ("//*[::in_degree = 0]", [f"{H}/pages/B.HTM", f"{H}/pages/guide", f"{H}/pages/guide/index.html",
                              f"{H}/categories/Release-Notes", f"{H}/tags/Foo-Bar", f"{H}/tags/noindex",
                              f"{H}/tags/start"]),
])
def test_traits_and_figures_select_pages(site, query, expected):
    assert site.nodes(query) == expected


def test_properties_and_metadata(site):
    index = "/sites/*/pages/index.html"
    assert site.values(f"{index}::title") == ["Home"]
    assert site.values(f"{index}::url") == ["https://ex.org/docs/index.html"]
    assert site.values(f"{index}::tags") == [["start", "Foo Bar", "noindex"]]
    assert site.values(f"{index}::categories") == [["Release Notes"]]
    assert site.values(f"{index}::link") == [{"title": "Home", "href": "https://ex.org/docs/index.html",
                                              "text": None}]
    assert site.values(f"{index}::out_degree") == site.values(f"{index}::out-degree") == [1]
    # The marked link repeats a target and goes; the missing page is a redlink.
    assert site.values(f"{index}::redlinks") == [1]
    assert site.values(f"{index}::Title") == [None]
    assert site.values("/sites/*/pages/guide/setup.html::description") == ["How to set up"]
    ranks = site.values("//*<page>::pagerank")
    assert abs(sum(ranks) - 1.0) < 1e-12 and all(r > 0 for r in ranks)
    assert site.values("/sites/*/pages/guide::pagerank") == [0.0]
    assert site.values("/sites/*/pages/guide::link") == [None]
    assert site.values(".::::n-sites") == [1]
    assert site.values(".::::lowering") == ["vesko-text-html 0.38.1"]
    assert site.values("/sites/*::::base") == ["https://ex.org/docs/"]
    assert site.values("/sites/*::::hierarchy") == ["directories"]
    assert site.values("/sites/*::::n-pages") == [5]
    assert site.values("/sites/*::pages") == [5]
    assert site.values("/sites/*::host") == ["ex.org"]
    assert site.values("/sites/*/pages/guide/setup.html::::kind") == ["page"]
    assert site.values("/sites/*/pages/guide/setup.html::::depth") == [2]
    assert site.values("/sites/*/pages/guide/setup.html::::path") == ["guide/setup.html"]
    assert site.values("/sites/*/pages/*::::rank") == [1, 2, 3, 6]
    assert site.values("/sites/*/categories/*::::kind") == ["category"]
    assert site.values("/sites/*/categories/*::") == ["Release Notes"]


def test_links_and_backlinks_carry_their_labels(site):
    index = "/sites/*/pages/index.html"
    assert site.nodes(f"{index} -> *") == [f"{H}/pages/guide/setup.html", f"{H}/categories/Release-Notes",
                                           f"{H}/tags/start", f"{H}/tags/Foo-Bar", f"{H}/tags/noindex"]
    for label, expected in [("link", [f"{H}/pages/guide/setup.html"]), ("category", [f"{H}/categories/Release-Notes"]),
                            ("tag", [f"{H}/tags/start", f"{H}/tags/Foo-Bar", f"{H}/tags/noindex"])]:
        assert site.nodes(f"{index} -> *[$- = '{label}']") == expected
    # A category's backlinks are its members, labelled by their kind.
    assert site.nodes("/sites/*/categories/* <- *") == [f"{H}/pages/guide/setup.html", f"{H}/pages/index.html"]
    assert site.nodes("/sites/*/categories/* <- *[$- = 'page']") == [f"{H}/pages/guide/setup.html",
                                                                     f"{H}/pages/index.html"]
    assert site.nodes("/sites/*/categories/* <- *[$- = 'link']") == []
    assert site.nodes("/sites/*/pages/index.html <- *") == [f"{H}/pages/guide/setup.html"]
    assert site.nodes("/sites/*/pages/guide -> *") == []
    assert site.nodes("/sites/*/tags/start <- *") == [f"{H}/pages/index.html"]


def test_an_inferred_base_and_an_archive(tmp_path):
    files = dict(SITE)
    files["index.html"] = page('<a href="about">a</a>', '<link rel="canonical" href="https://ex.org/w/">')
    root = write_site(tmp_path / "site", files)
    doc = _vesko.open(f"web:{root}")
    assert doc.values("/sites/*::::base") == ["https://ex.org/w/"]
    assert doc.values("/sites/*::snapshot") == [str(int(os.stat(root).st_mtime))]
    # The same pages zipped, with a picture and a style sheet beside them.
    archive = tmp_path / "pages.zip"
    with zipfile.ZipFile(archive, "w") as z:
        for name, text in files.items():
            z.writestr("/" + name, text)
        z.writestr("logo.png", b"\x89PNG\r\n\x1a\n\xff\xfe\x00")
        z.writestr("style.css", "body { color: red }")
        z.writestr("plain", "  \n<p>an extension-less page</p>")
    zipped = _vesko.open(f"web:{archive}")
    assert zipped.values("/sites/*::::base") == ["https://ex.org/w/"]
    assert zipped.values("/sites/*::snapshot") == [None]
    # The archive passes every text member; the hidden folder's page is kept.
    assert zipped.nodes("/sites/*/pages/*") == [
        f"/sites/ex.org/pages/{n}" for n in [".git", "B.HTM", "about.html", "guide", "index.html", "plain"]]
    assert zipped.nodes("/sites/*/pages/index.html -> *") == ["/sites/ex.org/pages/about.html"]


def test_undecodable_pages_name_themselves(tmp_path):
    cp1251 = "<html><body>\u041f\u0440\u0438\u0432\u0435\u0442</body></html>".encode("windows-1251")
    root = write_site(tmp_path / "site", {"a.html": page(), "ru/b.html": cp1251})
    with pytest.raises(ValueError) as e:
        _vesko.open(f"web:{root}")
    assert str(e.value).endswith(
        f"reading {root} as a site: {root}/ru/b.html: not valid UTF-8 at line 1 (byte 12) (no byte-order mark, "
        "no declaration); say its encoding with ?encoding=LABEL")
    doc = _vesko.open(f"web:{root}?encoding=windows-1251")
    assert doc.nodes("//*<page>") == ["/sites/localhost/pages/a.html", "/sites/localhost/pages/ru/b.html"]
    archive = tmp_path / "bad.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("/site/a.html", cp1251)
        z.writestr("/site/logo.png", b"\xff\xfe\xfd")
    with pytest.raises(ValueError) as e:
        _vesko.open(f"web:{archive}")
    assert str(e.value).endswith(
        f"reading {archive} as a site: archive: site/a.html is not valid UTF-8 and declares no encoding; "
        "say it with ?encoding=LABEL")
    # A page whose bytes do not read is refused for what they are, not for an encoding.
    from archive_writer import zip_of_members
    data = page().encode()
    damaged = zip_of_members(tmp_path / "damaged.zip",
                             [("site/a.html", data[:-1] + b"!", 0, len(data), zlib.crc32(data))])
    with pytest.raises(ValueError) as e:
        _vesko.open(f"web:{damaged}")
    assert str(e.value).endswith(
        f"reading {damaged} as a site: archive: {damaged}: site/a.html not read, its value is null: CRC error")


@pytest.mark.parametrize("suffix,message", [
    ("?colour=red", "unknown web option \"colour=red\" \u2014 supported: base=, encoding="),
    ("?base", "unknown web option \"base\" \u2014 supported: base=, encoding="),
    ("?", "unknown web option \"\" \u2014 supported: base=, encoding="),
    ("?base=x&&encoding=utf-8", "unknown web option \"\" \u2014 supported: base=, encoding="),
    ("?password=hunter2", "unknown web option \"password=***\" \u2014 supported: base=, encoding="),
    ("?encoding=klingon", "unknown encoding label \"klingon\""),
])
def test_options_are_refused_by_name(tmp_path, suffix, message):
    root = write_site(tmp_path / "site", {"a.html": page()})
    with pytest.raises(ValueError) as e:
        _vesko.open(f"web:{root}{suffix}")
    assert message in str(e.value)
    assert "hunter2" not in str(e.value)


def test_what_web_does_not_open(tmp_path):
    (tmp_path / "site.DB").write_bytes(b"")
    (tmp_path / "x.txt").write_text("x")
    # The extension test is case-sensitive.
    # A page's or a server's URL is no saved site either.
    for target in [tmp_path / "site.DB", tmp_path / "x.txt", "https://example.org/", "http://127.0.0.1:9/a.html"]:
        with pytest.raises(ValueError, match="web: takes a directory of pages, an archive of them, or a site.db "
                                             f"store, not {target}"):
            _vesko.open(f"web:{target}")
    # What is not there is named by the system's own error.
    with pytest.raises(FileNotFoundError) as info:
        _vesko.open(f"web:{tmp_path / 'none'}")
    assert said(info.value) == f"[Errno 2] No such file or directory: '{tmp_path / 'none'}'"
    # A folder named like a database is a folder of pages.
    folder = write_site(tmp_path / "pages.db", {"a.html": page()})
    assert _vesko.open(f"web:{folder}").nodes("//*<page>") == ["/sites/localhost/pages/a.html"]


def test_the_walk_ends_on_loops_outside_links_and_fifos(tmp_path):
    outside = write_site(tmp_path / "outside", {"secret.html": page()})
    root = write_site(tmp_path / "site", {"a.html": page(), "sub/b.html": page()})
    os.symlink("..", root / "sub" / "up")          # a loop back to the root
    os.symlink(root / "sub", root / "again")        # the same folder once more
    os.symlink(outside, root / "out")               # a folder outside the site
    os.symlink(outside / "secret.html", root / "s.html")  # a file outside the site
    os.symlink("a.html", root / "c.html")           # a file inside: followed
    os.mkfifo(root / "pipe.html")
    result = {}

    def run():
        result["paths"] = _vesko.open(f"web:{root}").values("//*<page>::path")

    t = threading.Thread(target=run, daemon=True)
    t.start()
    t.join(60)
    assert not t.is_alive(), "the walk did not end"
    paths = result["paths"]
    # Each folder is walked once, under the first of its names in the listing.
    assert paths == ["a.html", "again/b.html", "c.html"]
    assert not any("secret" in p for p in paths)


def test_an_empty_folder_is_a_site_without_pages(tmp_path):
    (tmp_path / "empty").mkdir()
    doc = _vesko.open(f"web:{tmp_path / 'empty'}")
    assert doc.nodes("//*") == ["/sites", "/sites/localhost", "/sites/localhost/pages",
                                "/sites/localhost/categories", "/sites/localhost/tags"]
    assert doc.values("/sites/*::::n-pages") == [0]


def test_pages_say_their_own_encoding(tmp_path):
    hello = "\u041f\u0440\u0438\u0432\u0435\u0442"
    root = write_site(tmp_path / "site", {
        "declared.html": ('<html><head><meta charset="windows-1251"><title>' + hello + "</title></head></html>")
        .encode("windows-1251"),
        "bom8.html": b"\xef\xbb\xbf" + page(head=f"<title>{hello}</title>").encode("utf-8"),
        "bom16.html": b"\xff\xfe" + page(head=f"<title>{hello}</title>").encode("utf-16-le"),
    })
    doc = _vesko.open(f"web:{root}")
    assert doc.values("//*<page>::title") == [hello, hello, hello]


TEXT_SITE = {
    "guide.html": page('<h1 id="top">Guide</h1><p>Read <a href="setup.html#step2">the setup</a> or '
                       '<a href="https://else.org/x#y">elsewhere</a>.</p><h2>More</h2><p>Second.</p>',
                       "<title>Guide</title>"),
    "setup.html": page('<h1>Setup</h1><h2 id="step2">Step two</h2><p>Do it.</p>'),
    "plain.html": page("<p>Only a paragraph.</p>", '<meta name="author" content="Ann">'),
}


@pytest.fixture
def text_site(tmp_path):
    root = write_site(tmp_path / "site", TEXT_SITE)
    return _vesko.open(f"web:{root}?base=https://ex.org/")


def test_a_page_holds_the_text_of_its_html(text_site):
    guide = f"{H}/pages/guide.html"
    assert text_site.nodes("/sites/*/pages/guide.html/*") == [f"{guide}!/section"]
    assert text_site.values("/sites/*/pages/guide.html/section::title") == ["Guide"]
    assert text_site.values("/sites/*/pages/guide.html/section/section::title") == ["More"]
    assert text_site.nodes("/sites/*/pages/guide.html/section/..") == [guide]
    assert text_site.nodes("/sites/*/pages/guide.html/section/section") == [f"{guide}!/section/section"]
    # What the record does not hold, a page asks of its text.
    assert text_site.values("/sites/*/pages/plain.html::author") == ["Ann"]
    assert "Only a paragraph." in text_site.values("/sites/*/pages/plain.html::")[0]
    # A directory-like container never reads a page's text.
    assert text_site.values("/sites/*/pages::author") == [None]


def test_a_link_in_the_text_leads_back_into_the_site(text_site):
    refs = "/sites/*/pages/guide.html//ref"
    assert text_site.values(f"{refs}::target") == ["setup.html#step2", "https://else.org/x#y"]
    # The anchor inside the other page, and nothing for the address outside.
    assert text_site.nodes(f"{refs}[::target = 'setup.html#step2']::target-->") == [
        f"{H}/pages/setup.html!/section/section"]
    assert text_site.values(f"{refs}[::target = 'setup.html#step2']::target-->::title") == ["Step two"]
    assert text_site.nodes(f"{refs}[::target = 'https://else.org/x#y']::target-->") == []


def test_a_deep_chain_of_folders_loads(tmp_path):
    depth = 300
    root = tmp_path / "deep"
    root.mkdir()
    here = os.getcwd()
    try:
        os.chdir(root)
        for _ in range(depth):
            os.mkdir("d")
            os.chdir("d")
        with open("x.html", "w") as f:
            f.write(page())
        os.chdir(here)
        paths = _vesko.open(f"web:{root}").values("//*<page>::path")
        assert paths == ["/".join(["d"] * depth + ["x.html"])]
    finally:
        # Taken down from the bottom, so no later clean-up has to recurse.
        os.chdir(here)
        bottom = root.joinpath(*["d"] * depth)
        if (bottom / "x.html").exists():
            (bottom / "x.html").unlink()
        for k in range(depth, 0, -1):
            level = root.joinpath(*["d"] * k)
            if level.exists():
                level.rmdir()


def test_a_page_of_a_folder_is_read_again_when_first_needed(tmp_path):
    # The store keeps no page's HTML: a page's text is read when first needed,
    # from its file (one whose name is not UTF-8 where it lies); a file gone
    # since the site was opened, or a link put in its place that leads out of
    # the site, leaves its page without a text, and a warning names it once.
    outside = write_site(tmp_path / "outside", {"secret.html": page("<p>Secret.</p>")})
    root = write_site(tmp_path / "site", {"a.html": page("<p>First.</p>", "<title>A</title>"),
                                          "b.html": page("<p>Second.</p>", "<title>B</title>"),
                                          "c.html": page("<p>Third.</p>", "<title>C</title>")})
    with open(os.fsencode(root) + b"/\xff.html", "wb") as f:
        f.write(page("<p>Odd.</p>", "<title>Odd</title>").encode())
    doc = _vesko.open(f"web:{root}")
    os.remove(root / "b.html")
    os.remove(root / "c.html")
    os.symlink(outside / "secret.html", root / "c.html")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        assert doc.values("//page::title") == ["A", "B", "C", "Odd"]
        assert "Odd." in doc.values("//page[::title = 'Odd']::")[0]
        assert "First." in doc.values("/sites/*/pages/a.html::")[0]
        assert doc.warnings == [] and seen == []
        assert doc.nodes("/sites/*/pages/b.html/*") == []
        assert doc.nodes("/sites/*/pages/c.html/*") == []
        # Asked again, each page read or lost is named no more.
        assert doc.nodes("/sites/*/pages/*.html/*") != []
        assert doc.nodes("/sites/*/pages/b.html/*") == []
    head = "web: {} not read, its page stands without its text: "
    expected = [head.format(root / "b.html") + "No such file or directory",
                head.format(root / "c.html") + "its link leads out of the site"]
    assert doc.warnings == expected
    assert [(w.category, str(w.message)) for w in seen] == [(_vesko.DocumentWarning, t) for t in expected]


def test_a_page_rewritten_since_the_open_is_not_read_as_the_page_the_site_holds(tmp_path):
    # The title, links and place of a page come from the text the open read:
    # read again, a file that changed since (in size, or in its bytes alone)
    # is named, its page without a text, never the new words under the old title.
    root = write_site(tmp_path / "site", {"a.html": page("<p>Old words.</p>", "<title>Old</title>"),
                                          "b.html": page("<p>Bee.</p>", "<title>Bee</title>"),
                                          "c.html": page("<p>Sea.</p>", "<title>Sea</title>")})
    doc = _vesko.open(f"web:{root}")
    (root / "a.html").write_text(page("<p>New words, longer.</p>", "<title>New</title>"))
    (root / "b.html").write_text(page("<p>Bay.</p>", "<title>Bee</title>"))  # the same size
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        texts = doc.values("//page::")
        assert doc.values("//page::title") == ["Old", "Bee", "Sea"]
    assert not any("New words" in t or "Bay." in t for t in texts if t)
    assert "Sea." in doc.values("/sites/*/pages/c.html::")[0]
    assert doc.nodes("/sites/*/pages/a.html/*") == [] and doc.nodes("/sites/*/pages/b.html/*") == []
    head = "web: {} not read, its page stands without its text: it changed since the site was opened"
    assert doc.warnings == [head.format(root / "a.html"), head.format(root / "b.html")]
