"""imap:// and imaps:// sources against a real dovecot, with imaplib as the
oracle on folders, UIDs, header fields and bodies."""

import base64
import email
import email.header
import email.policy
import email.utils
import json
import re

import pytest

from imap_fixture import PASSWORD, USER, Client, dovecot  # noqa: F401 (the fixture)


def mutf7(name):
    """A folder name in IMAP's modified UTF-7."""
    out, run = [], []

    def flush():
        if run:
            b = base64.b64encode("".join(run).encode("utf-16-be")).decode().rstrip("=").replace("/", ",")
            out.append("&" + b + "-")
            run.clear()

    for ch in name:
        if 0x20 <= ord(ch) <= 0x7E:
            flush()
            out.append("&-" if ch == "&" else ch)
        else:
            run.append(ch)
    flush()
    return "".join(out)


FOLDERS = {
    "INBOX": [
        b"Subject: first\r\nMessage-ID: <a@x>\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\n\r\nhello\r\nworld\r\n",
        b"Subject: =?UTF-8?Q?caf=C3=A9?=\r\nX-Folded: one\r\n\ttwo\r\nDate: 1 jul 2003 10:52\r\n\r\nbody two\r\n",
    ],
    "Sent Items": [b"Subject: sent\r\nDate: 29 Feb 2024 00:00:00\r\n\r\nout\r\n"],
    "\u0412\u0445\u043e\u0434\u044f\u0449\u0438\u0435": [
        b"Subject: koi\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n\xd0\x9f\r\n",
        # The body's bytes name no charset; its header does.
        b"Subject: koi8\r\nContent-Type: text/plain;\r\n charset=\"koi8-r\"\r\n\r\n\xf0\xd2\xc9\r\n",
    ],
    "Empty": [],
}


@pytest.fixture(scope="module")
def server(dovecot):  # noqa: F811
    c = dovecot.client()
    for folder, messages in FOLDERS.items():
        wire = mutf7(folder)
        quoted = '"' + wire + '"'
        if folder != "INBOX":
            c.create(quoted)
        for m in messages:
            c.append(quoted, None, None, m)
    c.logout()
    return dovecot


@pytest.fixture
def client(server):
    c = Client(server.env())
    yield c
    c.close()


def oracle(server):
    """Folders as LIST names them; per folder its UIDs, header sections and texts."""
    c = server.client()
    names = []
    for line in c.list('""', '"*"')[1]:
        m = re.match(rb'\(.*?\) (?:"."|NIL) (.*)$', line)
        name = m.group(1).decode()
        names.append(name[1:-1].replace('\\"', '"').replace("\\\\", "\\") if name.startswith('"') else name)
    folders = {}
    for name in names:
        c.select('"' + name + '"', readonly=True)
        uids = [int(u) for u in c.uid("SEARCH", "ALL")[1][0].split()]
        msgs = []
        for uid in uids:
            head = c.uid("FETCH", str(uid), "(BODY.PEEK[HEADER])")[1][0][1]
            text = c.uid("FETCH", str(uid), "(BODY.PEEK[TEXT])")[1][0][1]
            msg = email.message_from_bytes(head, policy=email.policy.compat32)
            msgs.append((uid, msg, text.replace(b"\r\n", b"\n").decode(msg.get_content_charset() or "utf-8")))
        folders[name] = msgs
    c.logout()
    return names, folders


def unfold(value):
    return re.sub(r"\r?\n[ \t]+", " ", value).strip()


@pytest.mark.parametrize("scheme", ["imap", "imaps"])
def test_folders_messages_headers_and_bodies_match_imaplib(server, client, scheme):
    port = server.imap_port if scheme == "imap" else server.imaps_port
    source = f"{scheme}://127.0.0.1:{port}"
    names, folders = oracle(server)
    assert client.ask(source, "/*", "nodes") == {"ok": ["/" + n for n in names]}
    assert mutf7("\u0412\u0445\u043e\u0434\u044f\u0449\u0438\u0435") in names and "Sent Items" in names
    assert client.ask(source, "/*::::n-messages") == {"ok": [len(folders[n]) for n in names]}
    want_nodes, want_uids, want_bodies, want_subjects, want_folded = [], [], [], [], []
    for n in names:
        for uid, head, text in folders[n]:
            want_nodes.append(f"/{n}/{uid}")
            want_uids.append(uid)
            want_bodies.append(text)
            subject = head["subject"]
            want_subjects.append(str(email.header.make_header(email.header.decode_header(unfold(subject))))
                                 if subject is not None else None)
            want_folded.append(unfold(head["x-folded"]) if head["x-folded"] is not None else None)
    assert client.ask(source, "/*/*", "nodes") == {"ok": want_nodes}
    assert client.ask(source, "/*/*::::uid") == {"ok": want_uids}
    # Encoded words are decoded, as Python's email reads them.
    assert client.ask(source, "/*/*::subject") == {"ok": want_subjects}
    assert client.ask(source, "/*/*::x-folded") == {"ok": want_folded}
    assert client.ask(source, "/*/*::Subject") == {"ok": [None] * len(want_nodes)}
    assert client.ask(source, "/*/*::") == {"ok": want_bodies}
    assert client.ask(source, "/*/*<message>", "nodes") == {"ok": want_nodes}


def test_epochs_and_a_named_folder(server, client):
    port = server.imap_port
    got = client.ask(f"imap://127.0.0.1:{port}/INBOX", "/INBOX/*::::epoch")
    # 10:52:37 +0200 is 08:52:37Z; a lower-case month gives no epoch.
    assert got == {"ok": [1057049557, None]}
    assert client.ask(f"imap://127.0.0.1:{port}/Sent Items", "/*/*::::epoch") == {"ok": [1709164800]}
    assert client.ask(f"imap://127.0.0.1:{port}/Sent%20Items", "/*") == {
        "error": "connecting to IMAP: imap: no such folder: Sent%20Items"}


def test_a_refused_login_names_no_secret(server):
    env = server.env()
    env["VESKO_IMAP_PASS"] = "wrong-secret"
    c = Client(env)
    try:
        got = c.ask(f"imap://127.0.0.1:{server.imap_port}", "/*")
    finally:
        c.close()
    # Every failure names the server it came from.
    assert got["error"].startswith(f"connecting to IMAP: imap: imap://127.0.0.1:{server.imap_port}: curl exit 67: "), got
    assert "wrong-secret" not in got["error"]


def test_tls_trusts_only_the_agents_roots(server):
    env = server.env()
    del env["SSL_CERT_FILE"]
    c = Client(env)
    try:
        for port, scheme in ((server.imaps_port, "imaps"), (server.imap_port, "imap")):
            got = c.ask(f"{scheme}://127.0.0.1:{port}", "/*")
            assert re.match(rf"connecting to IMAP: imap: {scheme}://127.0.0.1:{port}: curl exit (60|35): ", got["error"]), got
    finally:
        c.close()


def test_a_stopped_server_gives_diagnostics_then_answers_again(server, client):
    source = f"imap://127.0.0.1:{server.imap_port}"
    assert client.ask(source, "/INBOX/*", "nodes")["ok"]
    server.stop()
    try:
        failed = client.ask(source, "/*[::::n-messages > 0]", "nodes")
        assert failed["error"].startswith("refused: imap: reading "), failed
        again = client.ask(source, "/Empty::::n-messages")
        assert again["error"].startswith(f"refused: imap: reading Empty: {source}: curl exit 7: "), again
    finally:
        server.start()
    # Nothing failed was remembered: the same document asks again.
    assert client.ask(source, "/Empty::::n-messages") == {"ok": [0]}
    assert client.ask(source, "/INBOX::::n-messages") == {"ok": [len(FOLDERS["INBOX"])]}


def test_credentials_written_in_the_target_go_to_the_login_only(server):
    from urllib.parse import quote

    c = Client(server.env(credentials=False))
    try:
        good = f"imap://{USER}:{quote(PASSWORD, safe='')}@127.0.0.1:{server.imap_port}"
        assert c.ask(good, "/INBOX::::n-messages") == {"ok": [len(FOLDERS["INBOX"])]}
        bad = f"imap://{USER}:not-the-secret@127.0.0.1:{server.imap_port}/INBOX"
        got = c.ask(bad, "/*")
        assert got["error"].startswith(f"connecting to IMAP: imap: imap://127.0.0.1:{server.imap_port}: curl exit 67: "), got
        assert "not-the-secret" not in got["error"]
        # Without credentials the server refuses the listing.
        assert "error" in c.ask(f"imap://127.0.0.1:{server.imap_port}", "/*")
    finally:
        c.close()


UNREAD_MESSAGES = [
    b"Subject: plain\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\n\r\nnot yet read\r\n",
    b"Subject: with a file\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    b"--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n--b\r\nContent-Type: application/octet-stream\r\n"
    b"Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\nAAEC\r\n--b--\r\n",
    b"Subject: flagged\r\n\r\nkept flagged\r\n",
]


def flags(server, folder):
    """Every message's flags in the folder, read without changing them."""
    c = server.client()
    try:
        c.select(folder, readonly=True)
        typ, lines = c.uid("FETCH", "1:*", "(FLAGS)")
        assert typ == "OK"
        return sorted(line.decode() for line in lines)
    finally:
        c.logout()


@pytest.fixture
def unread(server, request):
    """A folder of its own per test, its messages new and unseen."""
    folder = "Unread-" + re.sub(r"\W", "", request.node.callspec.id)[:40]
    c = server.client()
    c.create(folder)
    # Flags set on arrival: a session that selects the folder would take \Recent.
    for m in UNREAD_MESSAGES:
        c.append(folder, r"(\Flagged)" if b"flagged" in m else None, None, m)
    c.logout()
    got = flags(server, folder)
    assert all(r"\Recent" in f for f in got) and not any(r"\Seen" in f for f in got), got
    yield folder
    c = server.client()
    c.delete(folder)
    c.logout()


@pytest.mark.parametrize("query, method", [
    ("/*/*::subject", "values"),
    ("/*/*::", "values"),
    ("/*/*::content-type", "values"),
    ("/*/*::::epoch", "values"),
    ("/*::::n-messages", "values"),
    ("/*/*", "nodes"),
    ("/*/*[::subject = 'with a file'] @| count", "values"),
])
def test_reading_leaves_every_flag_as_it_was(server, unread, client, query, method):
    before = flags(server, unread)
    got = client.ask(f"imap://127.0.0.1:{server.imap_port}/{unread}", query, method)
    assert "ok" in got and got["ok"], got
    assert flags(server, unread) == before


# Messages whose header fields a reader must decode, each read through
# imap:// and through mail: from a Maildir of the same bytes: (what, header
# lines). Python's email (its default policy) is the oracle for the decoded
# subject and sender and for the date.
DECODED_MESSAGES = [
    ("Q and B words in two charsets", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= aus =?UTF-8?B?S8O2bG4=?=\n"
                                      "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <j@x.example>\n"
                                      "Date: Tue, 1 Jul 2003 10:52:37 +0200"),
    ("adjacent words folded", "Subject: =?UTF-8?Q?one_?=\n =?UTF-8?Q?two?=\nFrom: plain@x.example\n"
                              "Date: 29 Feb 2024 00:00:00 GMT"),
    ("Cyrillic sender and subject", "Subject: =?KOI8-R?B?8NLJ18XU?=\n"
                                    "From: =?windows-1251?B?yOLg7SDP5fLw7uI=?= <ivan@x.example>\n"
                                    "Date: 1 Jul 2003 10:52 -0500"),
    ("Japanese subject", "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=\nFrom: a@x.example\n"
                         "Date: Sun, 5 Jan 2020 23:59:59 +0900"),
    ("a date past its month", "Subject: =?utf-8?q?caf=C3=A9?=\nFrom: b@x.example\nDate: 32 Jan 2020 10:00:00 +0000"),
    ("a month in lower case", "Subject: plain\nFrom: c@x.example\nDate: 1 jul 2003 10:52:37 +0000"),
]


def python_reading(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    modern = email.message_from_bytes(raw, policy=email.policy.default)
    try:
        when = email.utils.parsedate_to_datetime(msg["date"])
    except (TypeError, ValueError):
        when = None
    if when is not None and re.search(r"\b\d+ (\w+) ", msg["date"]).group(1) != when.strftime("%b"):
        when = None  # Python reads a month in any case; a message's month is written as the standard writes it
    return str(modern["subject"]), str(modern["from"]), when


def test_messages_read_as_mail_reads_them(server, client, tmp_path):
    import _vesko

    folder = "Decoded"
    raws = [(head + "\n\nbody of " + what + "\n").encode() for what, head in DECODED_MESSAGES]
    c = server.client()
    c.create(folder)
    for raw in raws:
        c.append(folder, None, None, raw.replace(b"\n", b"\r\n"))
    c.logout()
    maildir = tmp_path / "box"
    for sub in ("cur", "new", "tmp"):
        (maildir / sub).mkdir(parents=True)
    for i, raw in enumerate(raws):
        (maildir / "cur" / f"{i:02}.x:2,S").write_bytes(raw)
    local = _vesko.open(f"mail:{maildir}")
    try:
        source = f"imap://127.0.0.1:{server.imap_port}/{folder}"
        for key in ("::subject", "::from", "::date", "::::date", "::::epoch", "::"):
            by_mail = json.loads(json.dumps(local.values("/*" + key), default=str))
            assert client.ask(source, "/*/*" + key) == {"ok": by_mail}, key
        oracle_ = [python_reading(raw) for raw in raws]
        assert local.values("/*::subject") == [o[0] for o in oracle_]
        assert local.values("/*::from") == [o[1] for o in oracle_]
        assert local.values("/*::::date") == [o[2] for o in oracle_]
        assert local.values("/*::::epoch") == [int(o[2].timestamp()) if o[2] else None for o in oracle_]
    finally:
        c = server.client()
        c.delete(folder)
        c.logout()
