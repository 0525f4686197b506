"""PostgreSQL for tests: a real server made with initdb and started once per
test run on 127.0.0.1 on a free port, in a temporary folder, with a line of
pg_hba.conf per way of signing in (trust, scram-sha-256, md5, and
scram-sha-256 over TLS only) and TLS under a self-signed certificate made
with openssl. The server runs as the user postgres (initdb refuses root) and
is stopped at the end; each test makes the databases it reads."""

import contextlib
import dataclasses
import glob
import itertools
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pytest

PASSWORDS = {"scram_user": "pw-scram-secret", "md5_user": "pw-md5-secret", "tls_user": "pw-tls-secret"}


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _absent(reason):
    if os.environ.get("CI") == "true":
        pytest.fail(reason + " (CI must run the PostgreSQL tests)")
    pytest.skip(reason)


def _bindir():
    for initdb in sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"), reverse=True):
        return os.path.dirname(initdb)
    found = shutil.which("initdb")
    return os.path.dirname(found) if found else None


@dataclasses.dataclass
class PostgresServer:
    port: int
    folder: str
    _names: itertools.count

    def url(self, user="postgres", password=None, db="postgres", query=""):
        auth = user if password is None else f"{user}:{password}"
        return f"postgresql://{auth}@127.0.0.1:{self.port}/{db}{query}"

    def connect(self, db="postgres"):
        import psycopg
        return psycopg.connect(host="127.0.0.1", port=self.port, user="postgres", dbname=db, autocommit=True,
                               sslmode="disable")

    def statements(self, db):
        """The statements the server ran in the database, as its log holds them."""
        with open(os.path.join(self.folder, "log"), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        out = []
        for line in lines:
            head, _, rest = line.partition("|")
            if head != db or "LOG:  " not in rest:
                continue
            text = rest.split("LOG:  ", 1)[1]
            for kind in ("statement: ", "execute "):
                if text.startswith(kind):
                    out.append(text[len(kind):])
        return out

    def database(self, script=""):
        """A fresh database holding what the script makes; gives its name."""
        name = f"t{next(self._names)}"
        with self.connect() as c:
            c.execute(f'CREATE DATABASE "{name}"')
        if script:
            with self.connect(name) as c:
                c.execute(script)
        return name


@pytest.fixture(scope="session")
def postgres_server():
    with running_server(_absent) as server:
        yield server


@contextlib.contextmanager
def running_server(absent):
    """The server, stopped and its folder removed on leaving; `absent(reason)`
    is called when it cannot be started here."""
    bindir = _bindir()
    if bindir is None or shutil.which("openssl") is None:
        absent("the PostgreSQL server (initdb, pg_ctl) or openssl is not installed")
    try:
        import psycopg  # noqa: F401
    except ImportError:
        absent("the Python package psycopg is not installed")
    # initdb refuses root: the server runs as an unprivileged user, in a
    # folder that user owns.
    as_user = []
    owner = None
    if os.geteuid() == 0:
        for name in ("postgres", "nobody"):
            try:
                owner = pwd.getpwnam(name)
                break
            except KeyError:
                continue
        if owner is None or shutil.which("runuser") is None:
            absent("running as root without a postgres user and runuser to start the server")
        as_user = ["runuser", "-u", owner.pw_name, "--"]
    # Below .ci/run's folder when it gives one, so its trap finds the server.
    folder = tempfile.mkdtemp(prefix="vesko-pg-", dir=os.environ.get("VESKO_PG_ROOT"))
    if owner is not None:
        os.chown(folder, owner.pw_uid, owner.pw_gid)

    def run(*args):
        return subprocess.run([*as_user, *args], cwd=folder, check=True, capture_output=True, text=True)

    data = os.path.join(folder, "data")
    port = _free_port()
    started = False
    try:
        run(os.path.join(bindir, "initdb"), "-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8",
            "--locale=C.UTF-8" if os.path.exists("/usr/lib/locale/C.utf8") else "--locale=C")
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", os.path.join(data, "server.key"), "-out", os.path.join(data, "server.crt"), "-days", "2",
            "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1")
        os.chmod(os.path.join(data, "server.key"), 0o600)
        hba = (
            "local all all trust\n"
            "host all postgres 127.0.0.1/32 trust\n"
            "host all trust_user 127.0.0.1/32 trust\n"
            "host all scram_user 127.0.0.1/32 scram-sha-256\n"
            "host all md5_user 127.0.0.1/32 md5\n"
            "hostssl all tls_user 127.0.0.1/32 scram-sha-256\n"
        )
        with open(os.path.join(data, "pg_hba.conf"), "w") as f:
            f.write(hba)
        with open(os.path.join(data, "postgresql.conf"), "a") as f:
            f.write(f"listen_addresses = '127.0.0.1'\nport = {port}\nunix_socket_directories = '{folder}'\n"
                    "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\nfsync = off\n"
                    "log_statement = 'all'\nlog_line_prefix = '%d|'\n")
        if owner is not None:
            for root, dirs, files in os.walk(folder):
                for n in dirs + files:
                    os.chown(os.path.join(root, n), owner.pw_uid, owner.pw_gid)
        run(os.path.join(bindir, "pg_ctl"), "-D", data, "-l", os.path.join(folder, "log"), "-w", "-t", "60", "start")
        started = True
        server = PostgresServer(port, folder, itertools.count(1))
        with server.connect() as c:
            c.execute("CREATE ROLE trust_user LOGIN SUPERUSER")
            c.execute(f"CREATE ROLE scram_user LOGIN SUPERUSER PASSWORD '{PASSWORDS['scram_user']}'")
            c.execute(f"CREATE ROLE tls_user LOGIN SUPERUSER PASSWORD '{PASSWORDS['tls_user']}'")
            c.execute("SET password_encryption = 'md5'")
            c.execute(f"CREATE ROLE md5_user LOGIN SUPERUSER PASSWORD '{PASSWORDS['md5_user']}'")
        yield server
    except subprocess.CalledProcessError as e:
        raise RuntimeError(f"starting PostgreSQL failed: {e.cmd[len(as_user)]}: {e.stderr}") from e
    finally:
        if started:
            try:
                run(os.path.join(bindir, "pg_ctl"), "-D", data, "-m", "immediate", "-w", "stop")
            except subprocess.CalledProcessError:
                pid_file = os.path.join(data, "postmaster.pid")
                if os.path.exists(pid_file):
                    with open(pid_file) as f:
                        os.kill(int(f.readline()), signal.SIGKILL)
                    time.sleep(0.2)
        shutil.rmtree(folder, ignore_errors=True)
