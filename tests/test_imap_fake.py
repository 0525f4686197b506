"""Odd server lines through a small loopback IMAP fake: it proves the parsing
side only (LIST names with escapes, unquoted and not-selectable folders,
SEARCH replies with "+" and words that do not read as UIDs). The real server
is tested in test_imap.py."""

import re
import socket
import socketserver
import threading

import pytest

import _vesko

LIST_REPLY = [
    r'* LIST (\HasNoChildren) "/" "INBOX"',
    r'* LIST (\Noselect) "/" "with \"quotes\" and \\ slash"',
    r'* LIST () "/" Unquoted',
    r'* LSUB () "." "Sub scribed"',
    r'* LIST () "/" ""',
    r'* LIST () "/" "',
    r'* STATUS INBOX (MESSAGES 3)',
    r'* list () "/" lower',
]

SEARCH_REPLY = [
    "* SEARCH 4 +5 -3 7x 18446744073709551616 + 2",
    "* OK noise 99",
    "* SEARCH 4",
]


class Fake(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        self.seen = []
        super().__init__(("127.0.0.1", 0), Handler)


class Handler(socketserver.StreamRequestHandler):
    def send(self, *lines):
        self.wfile.write(b"".join((l if isinstance(l, bytes) else l.encode()) + b"\r\n" for l in lines))

    def handle(self):
        self.send("* OK fake ready")
        while True:
            line = self.rfile.readline()
            if not line:
                return
            tag, _, command = line.decode().rstrip("\r\n").partition(" ")
            self.server.seen.append(command)
            word = command.split(" ")[0].upper()
            if word == "CAPABILITY":
                self.send("* CAPABILITY IMAP4rev1", f"{tag} OK done")
            elif word == "LIST":
                self.send(*LIST_REPLY, f"{tag} OK done")
            elif word in ("SELECT", "EXAMINE"):
                self.send("* 3 EXISTS", "* OK [UIDVALIDITY 7] v", f"{tag} OK [READ-ONLY] done")
            elif command.upper() == "UID SEARCH ALL":
                self.send(*SEARCH_REPLY, f"{tag} OK done")
            elif word == "UID" and "FETCH" in command.upper():
                uid = int(re.search(r"FETCH (\d+)", command, re.I).group(1))
                head = f"Subject: uid {uid}\r\nX-Two: a\r\n b\r\n\r\n".encode()
                self.send(f"* 1 FETCH (UID {uid} BODY[HEADER] {{{len(head)}}}".encode() + b"\r\n" + head + b")",
                          f"{tag} OK done")
            elif word == "LOGOUT":
                self.send("* BYE", f"{tag} OK done")
                return
            else:
                self.send(f"{tag} BAD unknown")


@pytest.fixture
def fake(monkeypatch, tmp_path):
    # No credentials from this process's environment or netrc reach the fake.
    monkeypatch.delenv("VESKO_IMAP_USER", raising=False)
    monkeypatch.delenv("VESKO_IMAP_PASS", raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    server = Fake()
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


def test_odd_list_lines_give_flat_folders(fake):
    port = fake.server_address[1]
    doc = _vesko.open(f"imap://127.0.0.1:{port}")
    # (libcurl passes on only the untagged lines of the command's own word,
    # so the LSUB line never arrives.)
    assert doc.nodes("/*") == ['/INBOX', '/with "quotes" and \\ slash', "/Unquoted"]
    assert doc.values("/*<folder> @| count") == [3]
    assert 'LIST "" "*"' in fake.seen


def test_odd_search_words_and_a_quoted_folder(fake):
    port = fake.server_address[1]
    doc = _vesko.open(f"imap://127.0.0.1:{port}")
    # "+5" counts, "-3", "7x", a lone "+" and a number past 2^64 - 1 do not;
    # every SEARCH line adds its UIDs, duplicates kept.
    assert doc.values("/*[2]/*::::uid") == [4, 5, 2, 4]
    assert doc.values("/*[2]::::n-messages") == [4]
    # The folder name travelled percent-encoded and reached the server quoted
    # with its escapes, as one command.
    selects = [c for c in fake.seen if c.upper().startswith(("SELECT", "EXAMINE"))]
    assert selects and selects[0].split(" ", 1)[1] == r'"with \"quotes\" and \\ slash"'
    # Read-only throughout: the folder is examined and nothing is fetched
    # without PEEK.
    assert all(c.upper().startswith("EXAMINE") for c in selects)
    assert doc.values("/*[2]/*[2]::subject") == ["uid 5"]
    assert doc.values("/*[2]/*[2]::x-two") == ["a b"]
    assert doc.values("/*[2]/*[2]::::epoch") == [None]
    fetches = [c for c in fake.seen if "FETCH" in c.upper()]
    assert fetches and all("BODY.PEEK[" in c.upper() for c in fetches)
