"""Site databases through web:: a SQLite file and a PostgreSQL database
holding the same site answer the same queries; rows are read by their stored
types; opening fails with the store's own texts, never showing a secret.
Every database is written here by the tests (sqlite3 and psycopg)."""

import datetime
import os
import re
import socket
import sqlite3
import threading

import pytest
from os_error_text import said

import _vesko
from postgres_fixture import PASSWORDS, postgres_server  # noqa: F401  (fixture)

SQLITE_SCHEMA = """
CREATE TABLE sites(id INTEGER, host TEXT, base_url TEXT, snapshot TEXT, hierarchy TEXT, lowering TEXT,
                   page_count INTEGER, link_count INTEGER);
CREATE TABLE pages(id INTEGER, site_id INTEGER, container TEXT, parent_id INTEGER, kind TEXT, name TEXT, path TEXT,
                   title TEXT, url TEXT, depth INTEGER, tree_rank INTEGER, category TEXT, categories TEXT, tags TEXT,
                   description TEXT, modified_secs INTEGER, modified_off INTEGER, published_secs INTEGER,
                   published_off INTEGER, redirect_to INTEGER, in_degree INTEGER, out_degree INTEGER,
                   mutual_degree INTEGER, pagerank REAL, redlinks INTEGER);
CREATE TABLE page_html(page_id INTEGER, html TEXT);
CREATE TABLE links(from_id INTEGER, to_id INTEGER, pos INTEGER);
CREATE TABLE page_terms(page_id INTEGER, term_id INTEGER, pos INTEGER);
"""

POSTGRES_SCHEMA = """
CREATE TABLE sites(id integer, host text, base_url text, snapshot text, hierarchy text, lowering text,
                   page_count bigint, link_count bigint);
CREATE TABLE pages(id bigint PRIMARY KEY, site_id bigint, container text, parent_id bigint, kind text, name text,
                   path text, title text, url text, depth bigint, tree_rank bigint, category text, categories text,
                   tags text, description text, modified_secs bigint, modified_off bigint, published_secs bigint,
                   published_off bigint, redirect_to bigint, in_degree bigint, out_degree bigint,
                   mutual_degree bigint, pagerank double precision, redlinks bigint);
CREATE TABLE page_html(page_id bigint, html text);
CREATE TABLE links(from_id bigint, to_id bigint, pos integer);
CREATE TABLE page_terms(page_id bigint, term_id bigint, pos integer);
"""

PAGE_FIELDS = ["id", "site_id", "container", "parent_id", "kind", "name", "path", "title", "url", "depth",
               "tree_rank", "category", "categories", "tags", "description", "modified_secs", "modified_off",
               "published_secs", "published_off", "redirect_to", "in_degree", "out_degree", "mutual_degree",
               "pagerank", "redlinks"]


def row(id, container, parent, kind, name, path, depth, rank, **kw):
    r = dict.fromkeys(PAGE_FIELDS)
    r.update(id=id, site_id=1, container=container, parent_id=parent, kind=kind, name=name, path=path, depth=depth,
             tree_rank=rank, categories="[]", tags="[]", in_degree=0, out_degree=0, mutual_degree=0, pagerank=0.0,
             redlinks=0)
    r.update(kw)
    return tuple(r[f] for f in PAGE_FIELDS)


U = "https://ex.org/docs/"
SITE = {
    "sites": [(1, "ex.org", U, "snap-7", "directories", "lower 1.0", 4, 3)],
    "pages": [
        row(1, "pages", None, "dir", "guide", "guide", 1, 1),
        row(2, "pages", 1, "page", "setup.html", "guide/setup.html", 2, 2, title="Setup", url=U + "guide/setup.html",
            categories='["Release Notes"]', description="How to set up", modified_secs=1714557600,
            modified_off=120, in_degree=1, out_degree=1, mutual_degree=1, pagerank=0.1 + 0.2),
        row(3, "pages", 1, "page", "index.html", "guide/index.html", 2, 3, url=U + "guide/index.html",
            pagerank=0.15000000000000002),
        row(4, "pages", None, "page", "index.html", "index.html", 1, 4, title="Home", url=U + "index.html",
            category="Release Notes", categories='["Release Notes"]', tags=' ["start", "Foo Bar"] ', in_degree=1,
            out_degree=1, mutual_degree=1, pagerank=0.5, redlinks=1, published_secs=0),
        row(5, "pages", None, "redirect", "old.html", "old.html", 1, 5, url=U + "old.html", redirect_to=4),
        row(6, "categories", None, "category", "Release-Notes", "Release-Notes", 1, 1, title="Release Notes"),
        row(7, "tags", None, "tag", "start", "start", 1, 1),
        row(8, "tags", None, "tag", "Foo-Bar", "Foo-Bar", 1, 2, title="Foo Bar"),
    ],
    "page_html": [(2, "<html><head><title>Setup</title></head><body><h1>Setup</h1><p>Run it.</p></body></html>"),
                  (4, '<html><body><p>Welcome <a href="guide/setup.html">home</a>.</p></body></html>')],
    "links": [(4, 2, 1), (4, None, 2), (2, 4, 1)],
    "page_terms": [(2, 6, 1), (4, 6, 1), (4, 7, 2), (4, 8, 3)],
}


def write_sqlite(path, site=SITE, schema=SQLITE_SCHEMA):
    with sqlite3.connect(path) as c:
        c.executescript(schema)
        for table, rows in site.items():
            for r in rows:
                c.execute(f"INSERT INTO {table} VALUES ({', '.join('?' * len(r))})", r)
    c.close()
    return path


def write_postgres(server, site=SITE, schema=POSTGRES_SCHEMA):
    db = server.database(schema)
    with server.connect(db) as c:
        for table, rows in site.items():
            for r in rows:
                c.execute(f"INSERT INTO {table} VALUES ({', '.join(['%s'] * len(r))})", r)
    return db


@pytest.fixture(scope="module")
def sqlite_site(tmp_path_factory):
    return _vesko.open(f"web:{write_sqlite(tmp_path_factory.mktemp('db') / 'site.db')}")


@pytest.fixture(scope="module")
def postgres_site(postgres_server):
    db = write_postgres(postgres_server)
    return _vesko.open(f"web:{postgres_server.url(db=db)}")


H = "/sites/ex.org"
P = f"{H}/pages"

# (method, query, answer) over both stores.
QUERIES = [
    # Pages hold the nodes of their stored HTML.
    ("nodes", "//*", ["/sites", H, P, f"{P}/guide", f"{P}/guide/setup.html", f"{P}/guide/setup.html!/section",
                      f"{P}/guide/setup.html!/section/paragraph", f"{P}/guide/index.html", f"{P}/index.html",
                      f"{P}/index.html!/paragraph", f"{P}/index.html!/paragraph/ref", f"{P}/old.html",
                      f"{H}/categories", f"{H}/categories/Release-Notes", f"{H}/tags", f"{H}/tags/start",
                      f"{H}/tags/Foo-Bar"]),
    ("nodes", "//*<page>", [f"{P}/guide/setup.html", f"{P}/guide/index.html", f"{P}/index.html"]),
    ("values", "//*<page> @| count", [3]),
    # The redirect is no orphan: only pages are.
    ("nodes", "//*<orphan>", [f"{P}/guide/index.html"]),
    # The category column names the trait's category; the list does not.
    ("nodes", "//*<category:Release-Notes>", [f"{P}/index.html"]),
    ("nodes", "//*<tag:Foo-Bar>", [f"{P}/index.html"]),
    ("nodes", "/sites/*/pages/guide/setup", [f"{P}/guide/setup.html"]),
    ("nodes", "//Setup", [f"{P}/guide/setup.html"]),
    ("nodes", f"{P}/index.html -> *", [f"{P}/guide/setup.html", f"{H}/categories/Release-Notes", f"{H}/tags/start",
                                       f"{H}/tags/Foo-Bar"]),
    ("nodes", f"{P}/index.html <- *", [f"{P}/guide/setup.html", f"{P}/old.html"]),
    ("nodes", "/sites/*/categories/* <- *", [f"{P}/guide/setup.html", f"{P}/index.html"]),
    ("nodes", f"{P}/old.html -> *", [f"{P}/index.html"]),
    ("nodes", f"{P}/guide/setup.html/..", [f"{P}/guide"]),
    ("values", f"{P}/index.html::title", ["Home"]),
    ("values", f"{P}/index.html::tags", [["start", "Foo Bar"]]),
    ("values", f"{P}/index.html::categories", [["Release Notes"]]),
    ("values", f"{P}/index.html::category", ["Release Notes"]),
    ("values", f"{P}/index.html::redlinks", [1]),
    ("values", "//*<page>::pagerank", [0.1 + 0.2, 0.15000000000000002, 0.5]),
    ("values", f"{P}/guide/setup.html::description", ["How to set up"]),
    ("values", f"{P}/guide/setup.html::modified",
     [datetime.datetime(2024, 5, 1, 12, 0, tzinfo=datetime.timezone(datetime.timedelta(minutes=120)))]),
    ("values", f"{P}/index.html::published", [datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)]),
    ("values", f"{P}/guide/index.html::modified", [None]),
    ("values", f"{P}/guide/setup.html::::depth", [2]),
    ("values", "/sites/*/pages/*::::rank", [1, 4, 5]),
    ("values", f"{P}/old.html::::kind", ["redirect"]),
    ("values", ".::::n-sites", [1]),
    ("values", ".::::lowering", ["lower 1.0"]),
    ("values", "/sites/*::snapshot", ["snap-7"]),
    ("values", "/sites/*::::hierarchy", ["directories"]),
    ("values", "/sites/*::pages", [4]),
    ("values", "/sites/*::links", [3]),
    ("values", f"{P}/guide/setup.html/section::title", ["Setup"]),
]


@pytest.mark.parametrize("method,query,answer", QUERIES, ids=[q for _, q, _ in QUERIES])
def test_both_stores_answer_alike(sqlite_site, postgres_site, method, query, answer):
    got = getattr(sqlite_site, method)(query)
    assert got == answer
    assert getattr(postgres_site, method)(query) == answer


def test_a_failed_statement_reads_as_empty(tmp_path, postgres_server):
    # Without the links table, pages keep their terms and lose their links.
    script = "DROP TABLE links; DROP TABLE page_html;"
    path = write_sqlite(tmp_path / "site.sqlite3")
    with sqlite3.connect(path) as c:
        c.executescript(script)
    c.close()
    db = write_postgres(postgres_server, {k: v for k, v in SITE.items() if k not in ("links", "page_html")})
    with postgres_server.connect(db) as c:
        c.execute(script)
    for doc in [_vesko.open(f"web:{path}"), _vesko.open(f"web:{postgres_server.url(db=db)}")]:
        assert doc.nodes(f"{P}/index.html -> *") == [f"{H}/categories/Release-Notes", f"{H}/tags/start",
                                                     f"{H}/tags/Foo-Bar"]
        assert doc.nodes(f"{P}/index.html/*") == []
        assert doc.values(f"{P}/index.html::title") == ["Home"]


def test_an_empty_sites_table_opens_without_sites(tmp_path, postgres_server):
    empty = {"sites": []}
    db = write_postgres(postgres_server, empty)
    for target in [write_sqlite(tmp_path / "e.db", empty), postgres_server.url(db=db)]:
        doc = _vesko.open(f"web:{target}")
        assert doc.nodes("//*") == ["/sites"]
        assert doc.values(".::::lowering") == [""]
        assert doc.values(".::::n-sites") == [0]


def test_sqlite_open_failures(tmp_path):
    missing = tmp_path / "missing.db"
    not_db = tmp_path / "notes.sqlite"
    not_db.write_text("plain text, long enough to be read as a header of a database file........" * 2)
    empty = tmp_path / "empty.db"
    empty.write_bytes(b"")
    bad_row = write_sqlite(tmp_path / "bad.db", {"sites": [(1, None, U, None, "directories", "l", 0, 0)]})
    cases = [
        (missing, "unable to open database file"),
        (not_db, "file is not a database"),
        (empty, "no such table: sites"),
        (bad_row, "a row of the sites table cannot be read"),
    ]
    for path, message in cases:
        # The file that is not there fails as the interpreter's own error.
        with pytest.raises(FileNotFoundError if path == missing else ValueError) as e:
            _vesko.open(f"web:{path}")
        text = said(e.value) if path == missing else str(e.value)
        opener = f"opening {path} as a site store: {message}"
        assert text == (f"[Errno 2] No such file or directory: '{path}'\n{opener}" if path == missing else opener)
    # Read-only: the missing file is not made, the empty one stays empty.
    assert not missing.exists()
    assert empty.stat().st_size == 0


def test_a_locked_sqlite_database_waits_then_fails(tmp_path):
    path = write_sqlite(tmp_path / "site.db")
    writer = sqlite3.connect(path, isolation_level=None)
    writer.execute("BEGIN EXCLUSIVE")
    try:
        with pytest.raises(ValueError, match=r"as a site store: database is locked$"):
            _vesko.open(f"web:{path}")
    finally:
        writer.execute("ROLLBACK")
        writer.close()
    assert _vesko.open(f"web:{path}").values(".::::n-sites") == [1]


@pytest.fixture
def silent_port():
    """A loopback port that accepts connections and never answers."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    held = []
    stop = threading.Event()

    def accept():
        server.settimeout(0.2)
        while not stop.is_set():
            try:
                held.append(server.accept()[0])
            except OSError:
                continue

    t = threading.Thread(target=accept, daemon=True)
    t.start()
    yield server.getsockname()[1]
    stop.set()
    t.join()
    for c in held:
        c.close()
    server.close()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Targets the URL grammar refuses before any connection is tried.
MALFORMED_STORE_TARGETS = [
    "postgresql://u:pw-port@127.0.0.1:port/db",
    "postgresql://u:pw-port@127.0.0.1:5x/db",
    "postgresql://u:pw-port@127.0.0.1:-5/db",
    "postgresql://u:pw-port@127.0.0.1:65536/db",
    "postgres://u:pw-port@127.0.0.1:5432,127.0.0.2:x/db",
    "postgresql://u%zz:pw-port@127.0.0.1/x",
]


def shown_target(target):
    """A target as messages show it: its password hidden."""
    return re.sub(r"^([a-z]+://[^:/@]*:)[^@]*@", r"\1***@", target)


@pytest.mark.parametrize("target", MALFORMED_STORE_TARGETS)
def test_a_malformed_store_target_is_an_invalid_connection_string(target):
    with pytest.raises(ValueError) as e:
        _vesko.open(f"web:{target}")
    assert str(e.value) == f"opening the site store: connecting to {shown_target(target)}: invalid connection string"


def test_postgres_open_failures_name_the_server_the_kind_and_the_reason(postgres_server, silent_port, monkeypatch):
    plain = postgres_server.database()  # no sites table
    site = write_postgres(postgres_server)
    port = postgres_server.port
    scram = PASSWORDS["scram_user"]
    # (target, the message's start after the target, what its reason holds)
    cases = [
        (postgres_server.url(db=plain), "reading the sites of {}: db error", 'relation "sites" does not exist'),
        (postgres_server.url(user="no_such_role", db=site), "connecting to {}: db error", 'user "no_such_role"'),
        (postgres_server.url(user="scram_user", db=site), "connecting to {}: invalid configuration", ""),
        (postgres_server.url(user="scram_user", password="wrong-secret", db=site), "connecting to {}: db error",
         "password authentication failed"),
        # The server takes this role over TLS only; the store connects plainly.
        (postgres_server.url(user="tls_user", password=PASSWORDS["tls_user"], db=site), "connecting to {}: db error",
         "no encryption"),
        (f"postgresql://postgres:pw-closed@127.0.0.1:{closed_port()}/x", "connecting to {}: error connecting to server",
         "Connection refused"),
        ("postgresql:///sites", "connecting to {}: invalid configuration", ""),
        ("postgresql://u%zz:pw-bad-escape@127.0.0.1/x", "connecting to {}: invalid connection string", ""),
        (f"postgres://reader:pw-silent@127.0.0.1:{silent_port}/sites", "connecting to {}: timeout waiting for server",
         "within 1 s"),
    ]
    monkeypatch.setenv("VESKO_HTTP_TIMEOUT", "1")
    # The environment never fills what the target leaves out.
    monkeypatch.setenv("PGPASSWORD", scram)
    monkeypatch.setenv("PGHOST", "127.0.0.1")
    monkeypatch.setenv("PGPORT", str(port))
    for target, start, reason in cases:
        with pytest.raises(ValueError) as e:
            _vesko.open(f"web:{target}")
        message = str(e.value)
        # A prefix before the address reads like a user name: the part
        # before the host may show hidden, the host never.
        head, _, tail = start.partition("{}")
        assert message.startswith("opening the site store: " + head), message
        host = re.search(r"@([^/]*)/", target)
        assert (host.group(1) if host and host.group(1) else "") + "/" in message.split(tail)[0], message
        assert tail in message and reason in message, message
        for secret in ["wrong-secret", "pw-closed", "pw-bad-escape", "pw-silent", *PASSWORDS.values()]:
            assert secret not in str(e.value)
    # A password written in the target is sent, by either exchange.
    for user in ["scram_user", "md5_user"]:
        doc = _vesko.open(f"web:{postgres_server.url(user=user, password=PASSWORDS[user], db=site)}")
        assert doc.values(".::::lowering") == ["lower 1.0"]
        assert PASSWORDS[user] not in " ".join(doc.nodes("//*"))
    # Options after "?" are the opener's, never the connection's.
    with pytest.raises(ValueError, match="unknown web option"):
        _vesko.open(f"web:{postgres_server.url(db=site)}?sslmode=require")


def test_a_file_name_is_never_read_as_a_uri(tmp_path, monkeypatch):
    # "file:site.db" names that file, not the URI of "site.db" with options.
    monkeypatch.chdir(tmp_path)
    write_sqlite(tmp_path / "file:site.db")
    assert _vesko.open("web:file:site.db").values(".::::lowering") == ["lower 1.0"]
    with pytest.raises(FileNotFoundError, match="as a site store: unable to open database file"):
        _vesko.open("web:file:other.db")
    assert sorted(os.listdir(tmp_path)) == ["file:site.db"]


def test_where_the_two_stores_differ(tmp_path, postgres_server):
    # A second site whose page has no stored url: a link to it is found by
    # its page key, which PostgreSQL tries under every site and SQLite under
    # the first only. A page with two html rows has none in PostgreSQL and
    # the first in SQLite.
    link = "https://two.org/p.html"
    site = dict(SITE)
    site["sites"] = SITE["sites"] + [(2, "two.org", "https://two.org/", None, "directories", "lower 2.0", 1, 0)]
    p9 = list(row(9, "pages", None, "page", "p.html", "p.html", 1, 1))
    p9[1] = 2
    site["pages"] = SITE["pages"] + [tuple(p9)]
    site["page_html"] = [(2, SITE["page_html"][0][1]), (2, "<p>second</p>"),
                         (4, f'<html><body><p><a href="{link}">there</a></p></body></html>')]
    lite = _vesko.open(f"web:{write_sqlite(tmp_path / 'two.db', site)}")
    pg = _vesko.open(f"web:{postgres_server.url(db=write_postgres(postgres_server, site))}")
    follow = f"{P}/index.html//ref[::target = '{link}']::target-->"
    assert lite.nodes(follow) == []
    assert pg.nodes(follow) == ["/sites/two.org/pages/p.html"]
    assert lite.nodes(f"{P}/guide/setup.html/*") == [f"{P}/guide/setup.html!/section"]
    assert pg.nodes(f"{P}/guide/setup.html/*") == []
    # The lowering of the last site.
    assert lite.values(".::::lowering") == pg.values(".::::lowering") == ["lower 2.0"]

