"""A real dovecot IMAP server for the IMAP tests, started once per test run on
127.0.0.1 with free ports for imap (STARTTLS offered) and imaps, a passwd-file
user, maildir storage in a temporary folder and a certificate from a test CA
made here. Queries against it run in a child interpreter whose environment
carries the credentials and the test CA (SSL_CERT_FILE), so neither reaches
this process, a URL or an argument."""

import imaplib
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

USER = "mailtester"
PASSWORD = 'p"w\\ with spaces'


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_ca(folder):
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=vesko test CA")
    run("req", *curve, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    (folder / "ext.cnf").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
    return folder / "ca.pem"


class Dovecot:
    def __init__(self, root):
        self.root = root
        self.imap_port = free_port()
        self.imaps_port = free_port()
        self.ca = make_ca(root)
        owner = pwd.getpwnam("nobody") if os.geteuid() == 0 else pwd.getpwuid(os.geteuid())
        me = pwd.getpwuid(os.geteuid()).pw_name
        for sub in ("run", "mail"):
            (root / sub).mkdir()
        os.chmod(root, 0o755)
        os.chmod(root / "mail", 0o777)
        (root / "passwd").write_text(f"{USER}:{{PLAIN}}{PASSWORD}::::::\n")
        self.conf = root / "dovecot.conf"
        self.conf.write_text(f"""
base_dir = {root}/run
state_dir = {root}/run
log_path = {root}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <{root}/server.pem
ssl_key = <{root}/server.key
disable_plaintext_auth = no
auth_mechanisms = plain login
default_login_user = {'dovenull' if os.geteuid() == 0 else me}
default_internal_user = {'dovecot' if os.geteuid() == 0 else me}
first_valid_uid = {owner.pw_uid}
mail_location = maildir:{root}/mail/%u
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {root}/passwd
}}
userdb {{
  driver = static
  args = uid={owner.pw_uid} gid={owner.pw_gid} home={root}/mail/%u
}}
service imap-login {{
  inet_listener imap {{
    port = {self.imap_port}
  }}
  inet_listener imaps {{
    port = {self.imaps_port}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
}}
service imap-login {{
  chroot =
}}
""")
        self.process = None
        self.start()

    def start(self):
        # Its own process group, so that stopping it ends the mail processes
        # of open connections too.
        self.process = subprocess.Popen(["dovecot", "-F", "-c", str(self.conf)], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.imap_port), timeout=1) as s:
                    if s.recv(64).startswith(b"* OK"):
                        return
            except OSError:
                time.sleep(0.05)
        self.stop()
        log = (self.root / "dovecot.log").read_text() if (self.root / "dovecot.log").exists() else ""
        raise RuntimeError("dovecot did not start: " + log[-2000:])

    def stop(self):
        if self.process is not None:
            group = self.process.pid
            os.killpg(group, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(group, signal.SIGKILL)
                self.process.wait()
            # The group's other members (login and mail processes) end too.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                try:
                    os.killpg(group, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.05)
            self.process = None

    def client(self):
        """An imaplib connection, logged in, for filling mailboxes."""
        c = imaplib.IMAP4("127.0.0.1", self.imap_port)
        c.login(USER, PASSWORD)
        return c

    def env(self, credentials=True):
        env = {k: v for k, v in os.environ.items()
               if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR", "VESKO_IMAP_USER", "VESKO_IMAP_PASS")}
        env["SSL_CERT_FILE"] = str(self.ca)
        env["HOME"] = str(self.root)  # no netrc of the user's
        if credentials:
            env["VESKO_IMAP_USER"] = USER
            env["VESKO_IMAP_PASS"] = PASSWORD
        return env


# The child: reads one JSON request per line ([source, query, method]) and
# answers one JSON line ({"ok": results} or {"error": message}); a document is
# opened once per source and kept, so later lines reuse its connection.
CLIENT = r"""
import json, sys
import _vesko
docs = {}
for line in sys.stdin:
    source, query, method = json.loads(line)
    try:
        if source not in docs:
            docs[source] = _vesko.open(source)
        doc = docs[source]
        out = {"ok": getattr(doc, method)(query) if query is not None else None}
    except ValueError as e:
        out = {"error": str(e)}
    print(json.dumps(out, default=str), flush=True)
"""


class Client:
    def __init__(self, env):
        self.process = subprocess.Popen([sys.executable, "-c", CLIENT], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=env)

    def ask(self, source, query=None, method="values"):
        self.process.stdin.write(json.dumps([source, query, method]) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("the client ended: " + self.process.stderr.read())
        return json.loads(line)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


@pytest.fixture(scope="session")
def dovecot():
    if shutil.which("dovecot") is None:
        if os.environ.get("CI") == "true":
            pytest.fail("dovecot is not installed (deps/apt/tests/vesko-imap.txt)")
        pytest.skip("dovecot is not installed")
    # Outside pytest's own folder: dovecot's helpers run as other users and
    # must pass through every folder above their files.
    root = Path(tempfile.mkdtemp(prefix="vesko-dovecot-"))
    try:
        server = Dovecot(root)
        try:
            yield server
        finally:
            server.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)
