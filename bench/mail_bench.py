#!/usr/bin/env python3
"""Mailboxes side by side with Python's standard library, one run each:

- an mbox of 50,000 messages (about 200 MB): open it, count the messages
  (`/* @| count`) and read every message's subject (`/*::subject`), against
  mailbox.mbox with email.message_from_bytes on each message;
- a Maildir of 10,000 files, the same two queries, against mailbox.Maildir;
- with --imap: the header section of 1,000 messages over a loopback dovecot
  (`/INBOX/*::subject`), against imaplib fetching BODY.PEEK[HEADER] per UID on
  one connection; both sides over TLS (imaps, IMAP4_SSL), since a plain
  loopback target takes the STARTTLS the server offers.

Each side runs in its own process and prints its wall time; the results of
both sides are checked equal.

    PYTHONPATH=build/dev/python python3 bench/mail_bench.py [--messages 50000] [--files 10000] [--imap 1000]
"""
import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

VESKO = r"""
import json, sys, time
import _vesko
t = time.perf_counter()
doc = _vesko.open(sys.argv[1])
count = doc.values("/* @| count")[0]
subjects = doc.values(sys.argv[2])
print(json.dumps([time.perf_counter() - t, count, len(subjects), subjects[-1]]))
"""

PY_MBOX = r"""
import email, email.policy, json, mailbox, sys, time
t = time.perf_counter()
box = mailbox.mbox(sys.argv[1], create=False)
subjects = [email.message_from_bytes(box.get_bytes(k), policy=email.policy.compat32)["subject"] for k in box.keys()]
print(json.dumps([time.perf_counter() - t, len(subjects), len(subjects), subjects[-1]]))
"""

PY_MAILDIR = r"""
import email, email.policy, json, mailbox, sys, time
t = time.perf_counter()
box = mailbox.Maildir(sys.argv[1], create=False)
keys = sorted(box.keys(), key=lambda k: ("new" in box._toc[k], box._toc[k]))
subjects = [email.message_from_bytes(box.get_bytes(k), policy=email.policy.compat32)["subject"] for k in keys]
print(json.dumps([time.perf_counter() - t, len(subjects), len(subjects), subjects[-1]]))
"""

PY_IMAP = r"""
import email, email.policy, imaplib, json, ssl, sys, time
port, user, password, ca = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
t = time.perf_counter()
c = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=ssl.create_default_context(cafile=ca))
c.login(user, password)
c.select("INBOX", readonly=True)
uids = c.uid("SEARCH", "ALL")[1][0].split()
subjects = []
for uid in uids:
    head = c.uid("FETCH", uid, "(BODY.PEEK[HEADER])")[1][0][1]
    subjects.append(email.message_from_bytes(head, policy=email.policy.compat32)["subject"])
c.logout()
print(json.dumps([time.perf_counter() - t, len(subjects), len(subjects), subjects[-1]]))
"""


def message(i, size):
    head = (f"From: sender{i % 97}@example.org\nTo: list@example.org\nSubject: message number {i}\n"
            f"Message-ID: <m{i}@example.org>\nIn-Reply-To: <m{max(i - 1, 0)}@example.org>\n"
            f"Date: Tue, 1 Jan 2019 10:{i % 60:02d}:00 +0000\nContent-Type: text/plain; charset=utf-8\n\n")
    line = "The quick brown fox jumps over the lazy dog, and From here on nothing splits.\n"
    body = line * max(1, (size - len(head)) // len(line))
    return head + body


def run(script, *args, env=None):
    out = subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, text=True,
                         check=True, env=env)
    return json.loads(out.stdout)


def compare(label, ours, theirs, target):
    assert ours[1:] == theirs[1:], (ours, theirs)
    ratio = ours[0] / theirs[0]
    verdict = "meets" if ratio <= target else "MISSES"
    print(f"{label}: vesko {ours[0]:.2f} s, Python {theirs[0]:.2f} s, ratio {ratio:.3f} "
          f"({verdict} the target {target})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--messages", type=int, default=50000)
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--imap", type=int, default=0)
    ap.add_argument("--dir", default=tempfile.gettempdir())
    args = ap.parse_args()
    root = pathlib.Path(tempfile.mkdtemp(prefix="vesko-mail-bench-", dir=args.dir))
    try:
        if args.messages:
            path = root / "big.mbox"
            with open(path, "w") as f:
                for i in range(args.messages):
                    f.write(f"From sender@example.org Tue Jan  1 10:00:00 2019\n{message(i, 4000)}\n")
            print(f"mbox: {args.messages} messages, {path.stat().st_size / 1e6:.0f} MB")
            compare("mbox", run(VESKO, f"mail:{path}", "/*::subject"), run(PY_MBOX, path), 0.1)
        if args.files:
            md = root / "md"
            for sub in ("cur", "new", "tmp"):
                (md / sub).mkdir(parents=True)
            for i in range(args.files):
                (md / "cur" / f"{1000000 + i}.M{i}P1.host:2,S").write_text(message(i, 4000))
            print(f"Maildir: {args.files} files")
            compare("Maildir", run(VESKO, f"mail:{md}", "/*::subject"), run(PY_MAILDIR, md), 0.2)
        if args.imap:
            sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
            from imap_fixture import PASSWORD, USER, Dovecot
            server = Dovecot(pathlib.Path(tempfile.mkdtemp(prefix="vesko-dovecot-")))
            try:
                c = server.client()
                for i in range(args.imap):
                    c.append("INBOX", None, None, message(i, 2000).replace("\n", "\r\n").encode())
                c.logout()
                print(f"IMAP: {args.imap} messages over loopback dovecot")
                source = f"imaps://127.0.0.1:{server.imaps_port}/INBOX"
                ours = run(VESKO.replace('doc.values("/* @| count")[0]', 'doc.values("/INBOX/* @| count")[0]'),
                           source, "/INBOX/*::subject", env=server.env())
                compare("IMAP", ours, run(PY_IMAP, server.imaps_port, USER, PASSWORD, server.ca), 1.5)
            finally:
                server.stop()
                shutil.rmtree(server.root, ignore_errors=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
