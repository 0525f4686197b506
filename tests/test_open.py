"""open(): the source dispatcher, per-source options, decoding, line documents and json2:."""

import errno
import gzip
import os
import subprocess
import sys

import pytest
from os_error_text import said
import webencodings

import _vesko

def write(directory, name, data):
    path = directory / name
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    return str(path)


def open_message(source, **flags):
    with pytest.raises(ValueError) as info:
        _vesko.open(source, **flags)
    return str(info.value)


def missing_message(source, **flags):
    """The message of an open whose file is not there: the interpreter's
    FileNotFoundError on every road, whatever the reader's own words."""
    with pytest.raises(FileNotFoundError) as info:
        _vesko.open(source, **flags)
    assert info.value.errno == errno.ENOENT
    return said(info.value)


def failure(expected, source):
    """The message of a failed open, by the mark of the expected text: "!"
    a refusal (ValueError), "?" a file that is not there."""
    return (open_message if expected.startswith("!") else missing_message)(source)


# ---- Option suffixes of a plain path -------------------------------------------

# (file name, file body, source suffix, query, result or message); the message
# takes {path}, the dispatched path.
OPTION_CASES = [
    ("d.csv", "a;b\n1,5;2\n", "?delimiter=;&decimal=comma", "/*::a", ["1.5"]),
    ("d.csv", "a,b\n1,2\n", "?", "/*::b", ["2"]),
    ("d.csv", "a\tb\n1\t2\n", "?&&delimiter=tab&", "/*::b", ["2"]),
    ("d.csv", "a;b\n1;2\n", "?delimiter=,&delimiter=;", "/*::b", ["2"]),
    ("d.csv", "a|b\n1|2\n", "?delimiter=;&delimiter=pipe", "/*::b", ["2"]),
    ("x?y.csv", "a;b\n1;2\n", "?delimiter=;", "/*::b", ["2"]),
    ("d.json", '{"a": "\xe9"}', "?encoding=latin1", "/a::", ["\u00e9"]),
    ("d.json", "{}", "?encoding=UTF-8&encoding=klingon", None,
     '{path}?encoding=UTF-8&encoding=klingon: unknown encoding label "klingon"'),
    ("d.csv", "a\n", "?sep=;", None,
     'unknown option "sep=;" on {path} \u2014 a file or folder takes encoding=, delimiter=, decimal='),
    ("d.csv", "a\n", "?delimiter", None,
     'unknown option "delimiter" on {path} \u2014 a file or folder takes encoding=, delimiter=, decimal='),
    ("d.csv", "a\n", "?delimiter=ab", None, 'unknown delimiter "ab" (a character, or comma, semicolon, tab, pipe)'),
    ("d.csv", "a\n", "?decimal=dot", None, 'unknown decimal convention "dot" (point or comma)'),
    ("d.json", "{}", "?encoding=replacement", None, '{path}?encoding=replacement: unknown encoding label "replacement"'),
    ("d.json", "{}", "?encoding=iso-2022-kr", None, '{path}?encoding=iso-2022-kr: unknown encoding label "iso-2022-kr"'),
]


@pytest.mark.parametrize("name,body,suffix,query,expected", OPTION_CASES)
def test_option_suffixes(tmp_path, name, body, suffix, query, expected):
    path = write(tmp_path, name, body.encode("latin-1") if "latin1" in suffix else body)
    if query is None:
        assert open_message(path + suffix) == expected.format(path=path)
    else:
        assert _vesko.open(path + suffix).values(query) == expected


def test_a_file_named_with_its_suffix_opens_whole(tmp_path):
    path = write(tmp_path, "r.json?delimiter=;", '{"a": 1}')
    doc = _vesko.open(path)
    assert doc.format == "json" and doc.values("/a::") == [1]


@pytest.mark.parametrize(
    "source,message",
    [
        # Prefixed texts and drive paths keep their options whole.
        ("C:\\data\\x.csv?delimiter=;", "?[Errno 2] No such file or directory: 'C:\\\\data\\\\x.csv?delimiter=;'"),
        ("lines:/nowhere/x.txt?encoding=latin1", "?[Errno 2] No such file or directory: '/nowhere/x.txt'"),
        ("lines:/nowhere/x.txt?sep=;",
         '!unknown option "sep=;" on /nowhere/x.txt \u2014 this reader takes encoding=, references='),
        ("json2:/nowhere/x.json?encoding=klingon", '!unknown encoding label "klingon"'),
        ("json2:/nowhere/x.json?references=GOST", "!references=GOST \u2014 references= takes gost, gb7714, cmos, ams"),
        ("text:/nowhere/x.txt?references=gost", "?[Errno 2] No such file or directory: '/nowhere/x.txt'"),
    ],
)
def test_prefixed_sources_read_their_own_options(source, message):
    assert failure(message, source) == message[1:]


# ---- The rules in order ---------------------------------------------------------

CBOR_A1 = bytes([0xA1, 0x61, 0x61, 0x01])  # {"a": 1}
SQLITE_HEADER = b"SQLite format 3\x00" + b"\x00" * 84

# (file name or None, file body, source template, Document.format, or a
# failure's message after its mark: "!" a refusal, "?" a file not there)
RULE_CASES = [
    ("dir/", None, "{p}", "fs"),
    (None, None, "serve:read r", "!spawning served adapter: serve: server closed the stream"),
    ("l.txt", "a\nb\n", "lines:{p}", "lines"),
    (None, None, "koine:x", "?[Errno 2] No such file or directory: 'x'"),
    ("k", "Words.", "koine:{p}", "!no pelta import for this format yet \u2014 the native reading is text:{p}"),
    (None, None, "web:x", "?[Errno 2] No such file or directory: 'x'"),
    (None, None, "web:x.db", "?[Errno 2] No such file or directory: 'x.db'\nopening x.db as a site store: unable to open database file"),
    (None, None, "lit:x", "?[Errno 2] No such file or directory: 'x'"),
    ("j.yaml", "a: 1\n", "json2:{p}", "json"),
    (None, None, "corpus:x", "?[Errno 2] No such file or directory: 'x'"),
    (None, None, "text:x", "?[Errno 2] No such file or directory: 'x'"),
    (None, None, "code:x", "?[Errno 2] No such file or directory: 'x'\nparsing x through the code model: code: x: No such file or directory"),
    ("m.rs", "fn main() {}\n", "code:{p}", "code"),
    (None, None, "firestore://p", "!connecting to Firestore: firestore target: firestore://p "
     "(expected firestore://PROJECT/DATABASE[?account=EMAIL])"),
    (None, None, "ldaps://u:pw-secret@h",
     "!connecting to LDAP: ldap target: ldaps://u:***@h (expected ldap://[USER:PASS@]HOST[:PORT]/BASE_DN)"),
    (None, None, "kubernetes:-ctx", "!connecting to Kubernetes: kubernetes target: kubernetes:-ctx (expected k8s: or "
     "k8s:CONTEXT)"),
    (None, None, "kafka://u:pw-secret@/", "!connecting to Kafka: kafka target: kafka://u:***@/ (expected "
     "kafka://HOST:PORT[,HOST:PORT\u2026][?topics=\u2026&from=\u2026&until=\u2026])"),
    (None, None, "redis://:pw-secret@h:port",
     "!connecting to Redis: redis target: redis://:***@h:port (expected redis://[USER:PASS@]HOST[:PORT][/DB])"),
    (None, None, "git:/no-such-repo",
     "?[Errno 2] No such file or directory: '/no-such-repo'\n"
     "opening git repository: git: fatal: cannot change to '/no-such-repo': No such file or directory"),
    (None, None, "hv:vault", "!hollvard vaults are not part of this build"),
    (None, None, "hollvard:x", "!hollvard vaults are not part of this build"),
    (None, None, "host=db password=pw-secret port=x",
     '!connecting to PostgreSQL: postgres: invalid integer value "x" for connection option "port"'),
    (None, None, "postgresql://u:pw-secret@h/d?bogus=1",
     '!connecting to PostgreSQL: postgres: invalid URI query parameter: "bogus"'),
    (None, None, "mail:/box", "?[Errno 2] No such file or directory: '/box'"),
    (None, None, "mail:/box.mbox", "?[Errno 2] No such file or directory: '/box.mbox'"),
    (None, None, "gs://bu cket", "!connecting to bucket: objstore target: gs://bu cket (expected gs://BUCKET[/PREFIX], "
     "s3://BUCKET[/PREFIX], or az://ACCOUNT/CONTAINER[/PREFIX])"),
    (None, None, "imaps://u:pw-secret@/x",
     "!connecting to IMAP: imap target: imaps://u:***@/x (expected imap[s]://HOST[:PORT][/FOLDER])"),
    (None, None, "imap://", "!connecting to IMAP: imap target: imap:// (expected imap[s]://HOST[:PORT][/FOLDER])"),
    (None, None, "firebase:///?auth=pw-secret", "!connecting to Firebase: firebase target: firebase:///?auth=*** "
     "(expected firebase://HOST/BASE/PATH[?QUERY])"),
    (None, None, "gsheet://?key=pw-secret", "!connecting to Google Sheets: gsheet target: gsheet://?key=*** "
     "(expected gsheet://SPREADSHEET_ID[?key=APIKEY])"),
    (None, None, "datastore://", "!connecting to Datastore: datastore target: datastore:// "
     "(expected datastore://PROJECT[/DATABASE][?account=EMAIL])"),
    (None, None, "cflogs:zone", "!reading Cloudflare logs: cflogs target: cflogs:zone: no since= \u2014 the edge "
     "keeps a rolling window, name the slice you want (expected cfl:ZONE_ID?since=1h&limit=N; Logpull wants a time "
     "range \u2014 since= is mandatory)"),
    (None, None, "gcl:p", "!reading Cloud Logging: gcplogs target: gcl:p: unbounded \u2014 a busy project holds "
     "more logs than you want to snapshot (expected gcl:PROJECT?since=1h&filter=\u2026&limit=N; a mount must be "
     "bounded \u2014 give it since= and/or limit=)"),
    (None, None, "neo4j://u:pw-secret@h",
     "!connecting to Neo4j: neo4j: plain http goes to loopback hosts only, not to h: use neo4j+s:// for TLS"),
    (None, None, "memgraph://u:pw-secret@", "!connecting to Memgraph: memgraph target: memgraph://u:***@ "
     "(expected memgraph://[USER:PASS@]HOST[:7687][?key=PROP])"),
    (None, None, "neptune://", "!connecting to Neptune: neptune target: neptune:// "
     "(expected neptune://HOST[:8182][?region=\u2026&key=PROP])"),
    (None, None, "sparql:#limit=5", "!connecting to the SPARQL endpoint: sparql target: sparql:#limit=5 "
     "(expected sparql:URL[#limit=N&key=PRED&lang=L])"),
    (None, None, "az://c", "!connecting to bucket: objstore target: az://c (expected gs://BUCKET[/PREFIX], "
     "s3://BUCKET[/PREFIX], or az://ACCOUNT/CONTAINER[/PREFIX])"),
    ("doc.epub", None, "{p}", "?[Errno 2] No such file or directory: '{p}'\nopening archive: archive: {p}: No such file or directory"),
    ("r.bib", "{}", "{p}", "json"),
    ("s.py", "x = 1\n", "{p}", "tree-sitter"),
    ("bad.RS", b"\xff", "{p}", "!parsing source file: tree-sitter: {p}: not valid UTF-8 at line 1 (byte 0) (no byte-order mark, "
     "no declaration); say its encoding with ?encoding=LABEL"),
    ("missing.XLSX", None, "{p}", "?[Errno 2] No such file or directory: '{p}'\nopening workbook: xlsx: {p}: No such file or directory"),
    ("m.DjVu", "AT&T", "{p}", "!{p}: a DjVu reads through the text model \u2014 text:{p}"),
    ("gone.djvu", None, "{p}", "?[Errno 2] No such file or directory: '{p}'"),
    # The kinds only the text model reads, named when they read as nothing else.
    ("n.rtf", "{\\rtf1 Words.}", "{p}", "!{p}: an RTF document reads through the text model \u2014 text:{p}"),
    ("n.TeX", "\\section{A} Words.", "{p}", "!{p}: a LaTeX source reads through the text model \u2014 text:{p}"),
    ("n.hwp", b"\xd0\xcf\x11\xe0", "{p}", "!{p}: a Hangul document reads through the text model \u2014 text:{p}"),
    ("n.bib", "@book{k, title={T}}", "{p}", "!{p}: a BibTeX file reads through the text model \u2014 text:{p}"),
    ("box.MBOX", "From a@b Mon Jan  1 00:00:00 2019\nSubject: hi\n\nbody\n", "{p}",
     "!{p}: an mbox reads as a mailbox \u2014 mail:{p}"),
    ("saved.eml", "From: a@b\nSubject: hi\n\nbody\n", "{p}",
     "!{p}: a mail message reads as a mailbox of one message \u2014 mail:{p}"),
    ("gone.eml", None, "{p}", "?[Errno 2] No such file or directory: '{p}'"),
    # One compressed file, not a compressed tar: the archive of that one file.
    ("sys.log.gz", gzip.compress(b"one line\n"),
     "{p}", "archive"),
    ("f.pdf", None, "{p}", "?[Errno 2] No such file or directory: '{p}'"),
    ("f.PDF", "%PDF-1.4\n", "{p}", "!reading {p} as PDF: not a PDF: unable to find trailer dictionary while "
     "recovering damaged file"),
    ("z.zip", None, "{p}", "?[Errno 2] No such file or directory: '{p}'\nopening archive: archive: {p}: No such file or directory"),
    ("gzipped", b"\x1f\x8b\x08\x00", "{p}", "!opening archive {p}: archive: unexpected end of file"),
    ("t.tar", "", "{p}", "archive"),
    ("x.TAR", "plain", "{p}", "!opening archive {p}: archive: unrecognized format (expected zip, 7z, rar, chm, mhtml, "
     "or tar plain / gzip / xz / bzip2 / zstd)"),
    ("c.CBOR", CBOR_A1, "{p}", "json"),
    ("store", SQLITE_HEADER, "{p}", "!opening SQLite database {p}: sqlite: file is not a database"),
    ("q.vesko", "/a/b", "{p}", "vesko"),
    ("t.tesk", "x", "{p}", "!parsing tesk: MISSING_FINAL_EOL_ERROR"),
    ("t.TESK", ".!tesk\nx=1\n", "{p}", "tesk"),
    ("w.wesk", ".!wesk\n'::a=1\n'::b=$c\n", "{p}", "!parsing wesk: UndefinedReferenceError"),
    ("b.besk", ".!besk\n!int'::a=1\n", "{p}", "tesk"),
    ("r.MD", "# hi\n", "{p}", "html"),
    ("y.yml", "a: 1\n", "{p}", "json"),
    ("t.toml", "a = 1\n", "{p}", "json"),
    ("plain.txt", "words", "{p}", "text"),
    ("p.pld", "@@@!velluma\nx\n", "{p}", "pelta"),
    ("p.PLK", "@@@!pelta\n", "{p}", "!parsing pelta document: input is a pelta dialektos definition, not a document"),
    # A document written under the definition's declaration is told so at that line.
    ("d.pld", "#!/x\n@@@!pelta\nsome words\n", "{p}",
     "!parsing pelta document: {p}:2:1: invalid dialektos declaration: `pelta` declares a dialektos definition "
     "file, not a document; process it as a definition"),
    ("l.ndjson", "{}\n{}\n", "{p}", "json"),
    ("c.conllu", "x", "{p}", "!reading {p}: reading CoNLL-U: CoNLL-U line 1: expected tab-separated columns"),
    ("c.CoNLLuP", "1\tw\n", "{p}", "text"),
    ("h.csv", "#!/bin/sh\n  @@@!pelta\n", "{p}",
     "!parsing pelta document: input is a pelta dialektos definition, not a document"),
    ("v.csv", "@@@!velluma\na,b\n", "{p}", "pelta"),
    ("t.tsv", "a\tb\n1\t2\n", "{p}", "csv"),
    ("x.svg", "<svg/>", "{p}", "xml"),
    ("decl", "  <?xml version='1.0'?><a/>", "{p}", "xml"),
    ("page.htm", "text", "{p}", "html"),
    ("tag", "<p>hi</p>", "{p}", "html"),
    ("j.JSON", '{"a": 1}', "{p}", "json"),
    ("jl.json", '{"a": 1}\n{"a": 2}\n', "{p}", "json"),
    ("empty", "", "{p}", "json"),
    ("neither", "{\n", "{p}", "!reading {p}: parsing JSON: EOF while parsing an object at line 2 column 0"),
    ("nope.json", None, "{p}", "?[Errno 2] No such file or directory: '{p}'"),
    (None, None, "GITHUB:x", "?[Errno 2] No such file or directory: 'GITHUB:x'"),
    (None, None, "lines:", "?[Errno 2] No such file or directory: 'lines:'"),
    ("hv", "{}", "{p}", "json"),
]


@pytest.mark.parametrize("name,body,template,expected", RULE_CASES)
def test_the_rules_in_order(tmp_path, monkeypatch, name, body, template, expected):
    monkeypatch.chdir(tmp_path)
    p = ""
    if name is not None:
        if name.endswith("/"):
            (tmp_path / name).mkdir()
            p = str(tmp_path / name)
        elif body is None:
            p = str(tmp_path / name)
        else:
            p = write(tmp_path, name, body)
    if name == "hv":
        p = "hv"  # a relative path without the colon is an ordinary file
    source = template.format(p=p)
    if expected[0] in "!?":
        message = failure(expected, source)
        assert message == expected[1:].format(p=p)
        assert "pw-secret" not in message
    else:
        assert _vesko.open(source).format == expected


def test_code_under_no_graft_is_refused_even_for_a_missing_path():
    assert open_message("code:/nowhere", no_graft=True) == (
        "--no-graft refuses the code: prefix: the prefix's whole meaning is the grafted code-level view"
    )


# ---- Standard input ---------------------------------------------------------------

STDIN_SCRIPT = """
import sys, _vesko
try:
    d = _vesko.open(sys.argv[1])
    print(d.format, d.values(sys.argv[2]))
except ValueError as e:
    print("error", e)
"""


@pytest.mark.parametrize(
    "source,data,query,expected",
    [
        ("-", b'{"a": 1}', "/a::", "json [1]"),
        ("-/", b'{"a": 1}\n{"a": 2}\n', "/*/a::", "json [1, 2]"),
        ("-", b"\n  <?xml version='1.0'?><r><x/></r>", "/r/x", "xml ['/r/x']"),
        ("-", b"{\n", "/a", "error parsing JSON: EOF while parsing an object at line 2 column 0"),
        ("-", b'\xef\xbb\xbf{"a": 1}', "/a/..::::encoding", "json ['UTF-8']"),
        ("-", b'{"a": "\xe9"}', "/a::", "error reading standard input: not valid UTF-8 at line 1 (byte 7) "
         "(no byte-order mark, no declaration); say its encoding with ?encoding=LABEL"),
        ("lines:-?encoding=koi8-r", b"\xf0\xd2\xc9\n\n", "/*::", "lines ['\u041f\u0440\u0438', '']"),
        ("json2:-", b"a: 1\n", "/a::", "error parsing JSON: expected value at line 1 column 1"),
        ("-", b"\xef\xbb\xbf@@@!velluma\nhi\n", "//paragraph::text", "pelta ['hi']"),
        # Markup without a declaration: XML unless its first element is HTML's.
        ("-", b"<library><book><title>Dune</title></book></library>", "/library/book/title::", "xml ['Dune']"),
        ("-", b"\n<!-- list --><!DOCTYPE catalog><Catalog><item/></Catalog>", "/*", "xml ['/Catalog']"),
        ("-", b"<p>Hi</p>", "//p::", "html ['Hi']"),
        ("-", b"<!DOCTYPE html><TITLE>T</TITLE>", "//title::", "html ['T']"),
    ],
)
def test_standard_input(source, data, query, expected):
    env = dict(os.environ)
    result = subprocess.run(
        [sys.executable, "-c", STDIN_SCRIPT, source, query], input=data, capture_output=True, timeout=60, env=env
    )
    assert result.stdout.decode().strip() == expected, result.stderr.decode()


def test_markup_without_an_extension_is_read_by_its_first_element(tmp_path):
    assert _vesko.open(write(tmp_path, "books", "<library><book/></library>")).nodes("/*/*") == [
        "/library/book"]
    assert _vesko.open(write(tmp_path, "page", "  <div><p>x</p></div>")).format == "html"


# The stand-in reads standard input by a format word it is given.
@pytest.mark.parametrize("word,data,query,lines", [
    ("yaml", "a: 1\nb: [x, y]\n", "/b/*::", ["x", "y"]),
    ("csv", "name,n\npen,2\nink,5\n", "/row::name", ["pen", "ink"]),
    ("toml", "[t]\nn = 3\n", "/t/n::", ["3"]),
    ("markdown", "# Hi\n\ntext\n", "//h1::", ["Hi"]),
    ("xml", "<p>not html</p>", "/p::", ["not html"]),
])
def test_the_stand_in_reads_standard_input_by_a_format_word(word, data, query, lines):
    script = os.path.join(os.path.dirname(__file__), "..", "examples", "run_query.py")
    result = subprocess.run([sys.executable, script, "--format", word, query, "-"], input=data.encode(),
                            capture_output=True, timeout=60)
    assert (result.returncode, result.stdout.decode().splitlines()) == (0, lines), result.stderr.decode()


# Standard input read by its content: a text it cannot tell names the option that says what it is, and a
# failing query does not.
@pytest.mark.parametrize("data,query,hinted", [
    ("a: 1\nb: [x, y]\n", "/b/*::", True),
    ('{"b": 1}', "/b[", False),
])
def test_the_stand_in_names_the_format_option_when_standard_input_does_not_read(data, query, hinted):
    script = os.path.join(os.path.dirname(__file__), "..", "examples", "run_query.py")
    result = subprocess.run([sys.executable, script, query, "-"], input=data.encode(), capture_output=True, timeout=60)
    assert result.returncode == 1
    assert ("--format WORD" in result.stderr.decode()) == hinted, result.stderr.decode()


# ---- Decoding -------------------------------------------------------------------------

# (file name, bytes, source suffix, encoding, replaced, value query, its value)
DECODE_CASES = [
    ("b.json", b'\xef\xbb\xbf{"a": "x"}', "", "UTF-8", 0, "/a::", "x"),
    ("b16.json", '\ufeff{"a": "\u044f"}'.encode("utf-16-le"), "", "UTF-16LE", 0, "/a::", "\u044f"),
    ("b16be.json", '\ufeff{"a": "z"}'.encode("utf-16-be"), "", "UTF-16BE", 0, "/a::", "z"),
    ("d.xml", '<?xml version="1.0" encoding="windows-1251"?><r><a>\u044f</a></r>'.encode("cp1251"), "",
     "windows-1251", 0, "/r/a::", "\u044f"),
    # The declaration is looked for whatever the extension.
    ("d.json", '<?xml version="1.0" encoding="koi8-r"?><r>\u044f</r>'.encode("koi8-r"), "", "KOI8-R", 0, "/r::",
     "\u044f"),
    ("p.html", '<meta charset="windows-1251"><p>\u044f</p>'.encode("cp1251"), "", "windows-1251", 0, "//p::",
     "\u044f"),
    ("l.json", '{"a": "\u00e9"}'.encode("latin-1"), "?encoding= latin1 ", "windows-1252", 0, "/a::", "\u00e9"),
    ("k.json", '{"a": "\u044f"}'.encode("koi8-r"), "?encoding=KOI8-R", "KOI8-R", 0, "/a::", "\u044f"),
    ("u.json", b'{"a": "\xff"}', "?encoding=utf-8", "UTF-8", 1, "/a::", "\ufffd"),
]


@pytest.mark.parametrize("name,data,suffix,encoding,replaced,query,value", DECODE_CASES)
def test_decoding_answers_on_the_root(tmp_path, name, data, suffix, encoding, replaced, query, value):
    doc = _vesko.open(write(tmp_path, name, data) + suffix)
    assert doc.values("/*[1]/..::::encoding") == [encoding]
    assert doc.values("/*[1]/..::::replaced") == [replaced]
    assert doc.values(query) == [value]


# A page kept in a string of a format that fixes its own encoding declares
# nothing about the file around it.
OWN_ENCODING_TEXTS = [
    ("a.json", '{"page": "<html><meta charset=\\"utf-8\\"></html>", "name": "Zo\u00eb"}'),
    ("b.json", '{"page": "<meta charset=windows-1252>", "name": "Zo\u00eb"}'),
    ("c.jsonl", '{"page": "<meta charset=koi8-r>", "name": "Zo\u00eb"}\n'),
    ("d.toml", 'page = "<meta charset=windows-1252>"\nname = "Zo\u00eb"\n'),
    ("e.yaml", 'page: "<meta charset=\\"iso-8859-1\\">"\nname: "Zo\u00eb"\n'),
    ("f.yml", "page: <meta charset=windows-1252>\nname: Zo\u00eb\n"),
]


@pytest.mark.parametrize("name,text", OWN_ENCODING_TEXTS)
def test_a_meta_tag_in_a_data_string_leaves_the_text_utf8(tmp_path, name, text):
    doc = _vesko.open(write(tmp_path, name, text.encode()))
    assert doc.values("//name::") == ["Zo\u00eb"]
    assert doc.values("/*[1]/..::::encoding") == ["UTF-8"]


def test_markup_behind_a_data_name_still_declares_its_charset(tmp_path):
    doc = _vesko.open(write(tmp_path, "p.json", ' <meta charset="windows-1251"><p>\u044f</p>'.encode("cp1251")))
    assert doc.values("/*[1]/..::::encoding") == ["windows-1251"]
    assert doc.values("//p::") == ["\u044f"]
    txt = _vesko.open(write(tmp_path, "p.txt", '<meta charset="windows-1251">\u044f'.encode("cp1251")))
    assert txt.values("/*[1]/..::::encoding") == ["windows-1251"]


@pytest.mark.parametrize("data,query,value", [
    ('{"page": "<meta charset=\\"utf-8\\">", "name": "Zo\u00eb"}'.encode(), "::name", "Zo\u00eb"),
    ('[{"page": "<meta charset=windows-1252>", "name": "Zo\u00eb"}]'.encode(), "/*[1]::name", "Zo\u00eb"),
    ('<meta charset="windows-1251"><p>\u044f</p>'.encode("cp1251"), "//p::", "\u044f"),
])
def test_standard_input_read_by_its_content_takes_a_meta_tag_only_from_markup(data, query, value):
    script = os.path.join(os.path.dirname(__file__), "..", "examples", "run_query.py")
    result = subprocess.run([sys.executable, script, query, "-"], input=data, capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode("utf-8").splitlines() == [value]


@pytest.mark.parametrize(
    "name,data,line,byte",
    [
        ("l.json", '{"a": "x\u00e9"}'.encode("latin-1"), 1, 8),
        ("deep.yaml", b"k: v\n" * 30000 + b"bad: \xff\n", 30001, 150005),
        ("cut.txt", b"one\ntwo\n\xe2\x82", 3, 8),
    ],
)
def test_bytes_that_are_no_utf8_are_refused_naming_their_line(tmp_path, name, data, line, byte):
    # the line and the byte, as `load` names them
    path = write(tmp_path, name, data)
    assert open_message(path) == (
        f"reading {path}: not valid UTF-8 at line {line} (byte {byte}) (no byte-order mark, no declaration); "
        "say its encoding with ?encoding=LABEL"
    )
    if name.endswith(".yaml"):
        with pytest.raises(ValueError, match=rf"not valid UTF-8 at line {line} \(byte {byte}\)$"):
            _vesko.load(path, "yaml")


def test_an_unknown_declared_label_is_a_decoding_failure(tmp_path):
    path = write(tmp_path, "d.xml", b'<?xml version="1.0" encoding="klingon"?><r/>')
    assert open_message(path) == (
        f"reading {path}: unknown encoding label klingon"
        " (labels are the Encoding Standard's: utf-8, windows-1251, koi8-r, iso-8859-2, \u2026)"
    )


def test_load_keeps_its_own_reader_choice(tmp_path):
    path = write(tmp_path, "data.unknown", "{}")
    with pytest.raises(ValueError, match="^cannot infer format from extension: "):
        _vesko.load(path)
    with pytest.raises(FileNotFoundError):
        _vesko.load(str(tmp_path / "missing.json"))
    assert _vesko.open(path).format == "json"


def test_every_label_of_the_standard_names_its_encoding(tmp_path):
    path = write(tmp_path, "a.txt", b"a\n")
    for label, name in sorted(webencodings.LABELS.items()):
        source = f"lines:{path}?encoding={label}"
        if name == "replacement":
            assert open_message(source) == f'unknown encoding label "{label}"'
            continue
        got = _vesko.open(source).values("/*[1]/..::::encoding")
        assert [g.lower() for g in got] == [name.lower()], label


# ---- Lines and json2 --------------------------------------------------------------

def test_lines(tmp_path):
    path = write(tmp_path, "log", "first\r\n \t\n\nlast")
    doc = _vesko.open("lines:" + path)
    assert doc.format == "lines"
    assert doc.values("/*::") == ["first", " \t", "", "last"]
    assert doc.nodes("/line[3]") == ["/line[3]"]
    assert doc.values("/line[1]::") == ["first"]
    assert doc.nodes("/*<blank>") == ["/line[2]", "/line[3]"]
    assert doc.values("/*[1]/..::::n-lines") == [4]
    assert doc.values("/*[1]/..::::n-blank") == [2]
    assert doc.values("/*::::n") == [1, 2, 3, 4]
    assert doc.values("/*::::blank") == [False, True, True, False]
    assert doc.values("/*[1]/..::::encoding") == ["UTF-8"]
    assert _vesko.open("lines:" + write(tmp_path, "empty", "")).nodes("/*") == []


# (file name, body, message or None when it opens)
JSON2_CASES = [
    ("a.YML", "a: [1\n", "parsing YAML: "),
    ("a.Yaml", "a: 1\n", None),
    ("a.toml", "a = \n", "parsing TOML: "),
    ("a.jsonl", '{}\n{}\n{"a"\n', "parsing JSONL: "),
    ("a.json", "{\n", "parsing JSON: EOF while parsing an object at line 2 column 0"),
    ("a.json", '{"a": 1}\n{"a": 2}\n', None),
    ("blank", "\n\n", None),
    ("a.CBOR", bytes([0xA1]), "parsing CBOR: cbor: "),
    ("a.cbor", CBOR_A1, None),
]


@pytest.mark.parametrize("name,body,message", JSON2_CASES)
def test_json2_readers_and_their_context_lines(tmp_path, name, body, message):
    path = write(tmp_path, name, body)
    if message is None:
        assert _vesko.open("json2:" + path).format == "json"
    else:
        assert open_message("json2:" + path).startswith(f"reading {path}: {message}")


def test_json2_reads_scalars_as_fields(tmp_path):
    path = write(tmp_path, "a.cbor", CBOR_A1)
    assert _vesko.open(path).nodes("/a") == ["/a"]
    assert _vesko.open("json2:" + path).nodes("/a") == []
    assert missing_message("json2:" + str(tmp_path / "missing.cbor")) == (
        f"[Errno 2] No such file or directory: '{tmp_path / 'missing.cbor'}'"
    )


# ---- Boxed kinds run through the engine --------------------------------------------


def test_a_workbook_opens_as_xlsx(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "stock"
    sheet.append(["name", "qty"])
    sheet.append(["bolt", 7])
    sheet.append(["nut", 3])
    path = str(tmp_path / "book.XLSX")
    book.save(path)
    doc = _vesko.open(path)
    assert doc.format == "xlsx"
    assert doc.values("/stock/*::qty") == [7, 3]
    assert doc.nodes("/stock/*[::qty > 5]") == ["/stock/2"]


def test_boxed_documents_answer_queries_and_locators(tmp_path):
    path = write(tmp_path, "c.cbor", bytes([0xA2, 0x61, 0x61, 0x01, 0x61, 0x62, 0x82, 0x02, 0x03]))  # {"a":1,"b":[2,3]}
    doc = _vesko.open(path)
    assert doc.format == "json"
    assert doc.nodes("/b/*") == ["/b/0", "/b/1"]
    # A list node's own value is its list, which holds a number past 1.
    assert doc.values("//*[:: > 1]::") == [[2, 3], 2, 3]
    lines = _vesko.open("lines:" + write(tmp_path, "l", "a\nbb\nccc\n"))
    assert lines.table("/*[::::n > 1] | %(n = ::::n, text = ::) @| table")[0] == [
        {"n": 2, "text": "bb"},
        {"n": 3, "text": "ccc"},
    ]


@pytest.mark.parametrize("name,body,reader", [
    ("cut.docx", b"PK\x03\x04garbage", "archive: "),
    ("cut.odt", b"PK\x03\x04garbage", "archive: "),
    ("cut.xlsx", b"PK\x03\x04garbage", "xlsx: "),
    ("cut.ods", b"PK\x03\x04garbage", "ods: "),
    ("cut.sqlite", b"SQLite format 3\x00" + b"\x00" * 84, "sqlite: "),
])
def test_open_of_a_damaged_file_names_the_file(tmp_path, name, body, reader):
    path = tmp_path / name
    path.write_bytes(body)
    with pytest.raises(ValueError) as info:
        _vesko.open(str(path))
    message = str(info.value)
    assert f" {path}: {reader}" in message, message
    assert message.count(str(path)) == 1, message
