"""mail: sources: Maildir folders and mbox files as trees of messages, held
against Python's own mailbox and email packages on every header and body."""

import email
import email.header
import email.policy
import json
import mailbox
import os
import re
import shutil
import tempfile
from pathlib import Path

import pytest
from os_error_text import said

import _vesko
from child_process import run_as_nobody


def open_message(source):
    with pytest.raises(ValueError) as info:
        _vesko.open(source)
    return str(info.value)


# (header lines as bytes, body bytes, charset of the body or None). Raw header
# bytes are ASCII; non-ASCII travels in encoded words of several charsets.
MESSAGES = [
    ([b"Subject: plain one", b"Message-ID: <m1@x>", b"Date: Tue, 1 Jan 2019 10:00:00 -0500"],
     b"first body\nline two\n", None),
    ([b"Subject: =?UTF-8?B?0J/RgNC40LLQtdGC?= =?UTF-8?Q?_mir?=", b"In-Reply-To: <m1@x>",
      b"Message-ID: <m2@x>", b"Content-Type: text/plain; charset=koi8-r"],
     "\u041f\u0440\u0438\u0432\u0435\u0442 koi8\n".encode("koi8-r"), "koi8-r"),
    ([b"Subject: folded", b"\tcontinued  here", b"X-Long: a", b"   b", b"   c",
      b"Content-Type: text/plain;", b" charset=\"iso-8859-2\""],
     "\u017e\u00f3\u0142w\n".encode("iso-8859-2"), "iso-8859-2"),
    ([b"Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= aus =?windows-1251?B?zO7x6uLg?=",
      b"From: =?iso-8859-1?q?J=F6rg?= <j@x>"],
     b"body with From inside\n>From escaped stays\n", None),
    ([b"Subject: =?utf-8?q?split_over?=", b" =?utf-8?q?_two_lines?=", b"References: <m1@x> <m2@x>",
      b"In-Reply-To: <nobody@x> <m2@x>"],
     "caf\u00e9\n".encode(), "utf-8"),
]


def message_bytes(headers, body, eol):
    return eol.join(headers) + eol + eol + body.replace(b"\n", eol)


def unfold(value):
    return re.sub(r"\r?\n[ \t]+", " ", value).strip()


def oracle_header(value):
    return str(email.header.make_header(email.header.decode_header(unfold(value))))


def oracle_body(msg):
    # Without a transfer encoding, decode=True hands back the raw bytes.
    return msg.get_payload(decode=True).decode(msg.get_content_charset() or "utf-8")


def check_against_oracle(doc, keys, parsed, body_difference=lambda body: body):
    for node, msg in zip(keys, parsed):
        for name in {k.lower() for k in msg.keys()}:
            got = doc.values(f"/{node}::{name}")
            assert got == [oracle_header(msg.get_all(name)[0])], (node, name)
        assert doc.values(f"/{node}::") == [body_difference(oracle_body(msg))], node


# The deliberate differences from Python's mbox reader, by line end: an mbox
# message loses exactly one LF before the next "From " line; Python drops the
# whole blank line only when it is a bare LF.
MBOX_BODY_DIFFERENCES = {
    b"\n": lambda body: body,
    b"\r\n": lambda body: body[:-1],
}


@pytest.mark.parametrize("eol", [b"\n", b"\r\n"])
def test_an_mbox_reads_as_pythons_mailbox_does(tmp_path, eol):
    path = tmp_path / "box.mbox"
    # Every message ends with a blank line before the next "From " line,
    # which mbox writers add and both readers drop.
    data = b"".join(b"From sender@x Mon Jan  1 00:00:00 2019" + eol + message_bytes(h, b, eol) + eol
                    for h, b, _ in MESSAGES)
    path.write_bytes(data)
    box = mailbox.mbox(str(path), create=False)
    parsed = [email.message_from_bytes(box.get_bytes(k), policy=email.policy.compat32) for k in box.keys()]
    doc = _vesko.open(f"mail:{path}")
    keys = [str(i + 1) for i in range(len(parsed))]
    assert doc.nodes("/*") == ["/" + k for k in keys]
    check_against_oracle(doc, keys, parsed, MBOX_BODY_DIFFERENCES[eol])
    assert doc.values("/*::::encoding") == ["UTF-8", "KOI8-R", "ISO-8859-2", "UTF-8", "UTF-8"]


@pytest.mark.parametrize("name", ["saved.eml", "SAVED.EML"])
@pytest.mark.parametrize("eol", [b"\n", b"\r\n"])
def test_a_message_saved_alone_reads_as_a_mailbox_of_one(tmp_path, name, eol):
    for i, (h, b, _) in enumerate(MESSAGES):
        path = tmp_path / f"{i}{name}"
        path.write_bytes(message_bytes(h, b, eol))
        parsed = email.message_from_bytes(path.read_bytes(), policy=email.policy.compat32)
        doc = _vesko.open(f"mail:{path}")
        assert doc.nodes("/*") == ["/1"]
        check_against_oracle(doc, ["1"], [parsed])
        # Opened bare, it names the reader it needs.
        assert open_message(str(path)) == f"{path}: a mail message reads as a mailbox of one message \u2014 mail:{path}"
    # Any other file that is no mbox is still refused by mail:.
    other = tmp_path / "note.txt"
    other.write_bytes(message_bytes(*MESSAGES[0][:2], eol))
    assert open_message(f"mail:{other}").endswith("is neither a Maildir (cur/ + new/) nor an mbox file")


def write_maildir(root, files):
    for sub in ("cur", "new", "tmp"):
        (root / sub).mkdir(parents=True, exist_ok=True)
    for rel, data in files.items():
        (root / rel).write_bytes(data)


def test_a_maildir_reads_as_pythons_mailbox_does(tmp_path):
    root = tmp_path / "md"
    files = {}
    for i, (h, b, _) in enumerate(MESSAGES):
        eol = b"\r\n" if i % 2 else b"\n"
        sub = "new" if i >= 3 else "cur"
        suffix = ":2,S" if sub == "cur" else ""
        files[f"{sub}/1000{i}.M{i}P1.host{suffix}"] = message_bytes(h, b, eol)
    files["tmp/ignored"] = b"Subject: never\n\nx"
    write_maildir(root, files)
    secret = tmp_path / "secret.txt"
    secret.write_bytes(b"Subject: secret\n\nkey material")
    os.symlink(secret, root / "cur" / "zz-link")
    os.mkfifo(root / "cur" / "zz-fifo")
    (root / "cur" / "zz-folder").mkdir()

    doc = _vesko.open(f"mail:{root}")
    names = [f"1000{i}.M{i}P1.host" for i in range(len(MESSAGES))]
    assert doc.nodes("/*") == ["/" + n for n in names]
    assert doc.values("/*::::new") == [False, False, False, True, True]
    assert "key material" not in doc.values("/*::")
    # Python's reader is the oracle for headers and bodies of the files it
    # takes; it reads the link and refuses nothing, so it is given the
    # regular files only.
    box = mailbox.Maildir(str(root), create=False)
    by_name = {}
    for key in box.keys():
        if key.startswith("zz-"):
            continue
        by_name[key] = email.message_from_bytes(box.get_bytes(key), policy=email.policy.compat32)
    check_against_oracle(doc, names, [by_name[n] for n in names])


def test_replies_link_both_ways(tmp_path):
    mbox = (b"From a\nMessage-ID: <root>\nSubject: r\n\n1\n"
            b"From b\nMessage-ID: <dup>\nIn-Reply-To: <root>\n\n2\n"
            b"From c\nMessage-ID: <dup>\nIn-Reply-To: <root>\n\n3\n"
            b"From d\nIn-Reply-To: <unknown> <dup>\nIn-Reply-To: <root>\n\n4\n"
            b"From e\nSubject: alone\n\n5\n")
    path = tmp_path / "threads"
    path.write_bytes(mbox)
    doc = _vesko.open(f"mail:{path}")
    cases = [
        ("/2-->", ["/1"]),
        ("/4-->", ["/3"]),  # the later of two messages owns a repeated id
        ("/5-->", []),
        # Replies by every in-reply-to field of the mailbox; both messages
        # that share an id list the reply.
        ("/1<--", ["/2", "/3", "/4"]),
        ("/2<--", ["/4"]),
        ("/3<--", ["/4"]),
        ("/5<--", []),
        ("/1<--(::in-reply-to)", ["/2", "/3", "/4"]),
        # A scoped step resolves each candidate's first field only.
        ("/1<--(/*::in-reply-to)", ["/2", "/3"]),
    ]
    for query, want in cases:
        assert doc.nodes(query) == want, query
    assert doc.values("/*[1]/..::::n-messages") == [5]


# (date, epoch or None, whether Python's parsedate_to_datetime reads it alike)
DATE_CASES = [
    ("Tue, 1 Jan 2019 10:00:00 -0500", 1546354800, True),
    ("1 Jan 2019 10:00 GMT", 1546336800, True),
    ("Tue, 1 Jul 2003 10:52:37 +0200", 1057049557, True),
    ("Tue, 1 January 2019 10:00:00 +0000", None, False),  # Python takes full month names
    ("31 Feb 2024 00:00:00 +0000", 1709337600, False),  # the day runs on into March; Python refuses
    ("1 Jan 10000 00:00:00 +0000", None, False),
]


@pytest.mark.parametrize("date,epoch,python_agrees", DATE_CASES)
def test_dates(tmp_path, date, epoch, python_agrees):
    path = tmp_path / "d"
    path.write_bytes(f"From x\nDate: {date}\n\nb\n".encode())
    doc = _vesko.open(f"mail:{path}")
    assert doc.values("/1::::epoch") == [epoch]
    if epoch is not None:
        assert doc.values("/1::::date")[0].timestamp() == epoch
    if python_agrees:
        assert int(email.utils.parsedate_to_datetime(date).timestamp()) == epoch


def test_the_declared_encoding_wins_and_undecodable_messages_fail_naming_the_option(tmp_path):
    path = tmp_path / "latin"
    path.write_bytes(b"From x\nSubject: s\n\ncaf\xe9\n")
    assert open_message(f"mail:{path}") == (
        f"opening mailbox: maildir: {path}:1: not valid UTF-8 at line 3 (byte 15) (no byte-order mark, "
        "no declaration); say its encoding with ?encoding=LABEL")
    doc = _vesko.open(f"mail:{path}?encoding=latin1")
    assert doc.values("/1::") == ["caf\u00e9"]
    assert doc.values("/1::::encoding") == ["windows-1252"]
    assert open_message(f"mail:{path}?encoding=klingon") == 'unknown encoding label "klingon"'
    # A message that names its charset is decoded by it, malformed bytes
    # replaced and counted.
    named = tmp_path / "named"
    named.write_bytes(b"From x\nContent-Type: text/plain; charset=utf-8\n\ncaf\xe9\n")
    doc = _vesko.open(f"mail:{named}")
    assert doc.values("/1::") == ["caf\ufffd"]
    assert doc.values("/1::::replaced") == [1]


@pytest.mark.parametrize("name,data,message", [
    ("from-header", b"From: a@b\n\nx", "opening mailbox: maildir: {p} is neither a Maildir (cur/ + new/) nor an mbox file"),
    ("short", b"From", "opening mailbox: maildir: {p} is neither a Maildir (cur/ + new/) nor an mbox file"),
    ("folder/", None, "opening mailbox: maildir: {p} is neither a Maildir (cur/ + new/) nor an mbox file"),
    ("missing", None, "[Errno 2] No such file or directory: '{p}'"),
    ("missing.mbox", None, "[Errno 2] No such file or directory: '{p}'"),
])
def test_what_is_no_mailbox(tmp_path, name, data, message):
    p = tmp_path / name.rstrip("/")
    if name.endswith("/"):
        p.mkdir()
    elif data is not None:
        p.write_bytes(data)
    else:
        # Nothing there: the interpreter's own error naming the path, as on
        # the path road.
        with pytest.raises(FileNotFoundError) as info:
            _vesko.open(f"mail:{p}")
        assert said(info.value) == message.format(p=p)
        return
    assert open_message(f"mail:{p}") == message.format(p=p)


def test_an_empty_maildir_and_a_lone_cur(tmp_path):
    (tmp_path / "only" / "cur").mkdir(parents=True)
    doc = _vesko.open(f"mail:{tmp_path / 'only'}")
    assert doc.nodes("/*") == []


# Opens each mailbox as nobody (root reads every file) and reports the error.
OPEN_AS_NOBODY = r"""
import json, sys
import _vesko
out = []
for source in sys.argv[1:]:
    try:
        doc = _vesko.open(source)
        out.append({"messages": doc.values("/*::subject"), "warnings": doc.warnings})
    except Exception as err:
        out.append({"error": type(err).__name__, "message": str(err)})
print(json.dumps(out))
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="drops to nobody to make a file unreadable")
def test_a_mailbox_that_cannot_be_read_is_a_permission_error_naming_it():
    # Not below pytest's own folder, which nobody but its owner may enter.
    top = Path(tempfile.mkdtemp())
    try:
        top.chmod(0o755)
        (top / "box" / "cur").mkdir(parents=True)
        (top / "box" / "cur" / "1").write_bytes(b"Subject: hi\n\nx\n")
        (top / "inner" / "cur").mkdir(parents=True)
        (top / "inner" / "new").mkdir()
        (top / "box.mbox").write_bytes(b"From x\nSubject: hi\n\nx\n")
        cases = [(top / "box", top / "box"), (top / "inner", top / "inner" / "new"), (top / "box.mbox", top / "box.mbox")]
        for _, locked in cases:
            locked.chmod(0)
        done = run_as_nobody(OPEN_AS_NOBODY, *[f"mail:{p}" for p, _ in cases])
        assert done.returncode == 0, done.stderr
        for (_, locked), got in zip(cases, json.loads(done.stdout)):
            assert got == {"error": "PermissionError", "message": f"[Errno 13] Permission denied: '{locked}'"}
    finally:
        for below in [top, *top.rglob("*")]:
            below.chmod(0o755)
        shutil.rmtree(top)


@pytest.mark.skipif(os.geteuid() != 0, reason="drops to nobody to make a file unreadable")
def test_a_message_file_that_cannot_be_read_stands_empty_with_a_warning():
    top = Path(tempfile.mkdtemp())
    try:
        top.chmod(0o755)
        (top / "cur").mkdir()
        (top / "new").mkdir()
        (top / "cur" / "1:2,S").write_bytes(b"Subject: one\n\nx\n")
        (top / "cur" / "2:2,S").write_bytes(b"Subject: two\n\nx\n")
        (top / "new" / "3").write_bytes(b"Subject: three\n\nx\n")
        (top / "cur" / "2:2,S").chmod(0)
        done = run_as_nobody(OPEN_AS_NOBODY, f"mail:{top}")
        assert done.returncode == 0, done.stderr
        assert json.loads(done.stdout) == [{
            "messages": ["one", None, "three"],
            "warnings": [f"maildir: {top / 'cur' / '2:2,S'} not read, it stands as an empty message: Permission denied"]}]
    finally:
        for below in [top, *top.rglob("*")]:
            below.chmod(0o755)
        shutil.rmtree(top)
