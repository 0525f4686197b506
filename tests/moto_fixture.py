"""moto's server for tests of the S3 and DynamoDB sources: one moto_server
per test run on 127.0.0.1 and a free port, started in a temporary folder with
test credentials in the environment, stopped at the end by its PID. Under
CI=true a missing moto fails the run; elsewhere the tests skip."""

import dataclasses
import os
import shutil
import signal
import socket
import subprocess
import time
import urllib.request

import pytest

ACCESS_KEY = "AKIDTESTVESKO"
SECRET_KEY = "test-secret-never-shown"


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _absent(reason):
    if os.environ.get("CI") == "true":
        pytest.fail(reason + " (CI must run the moto tests)")
    pytest.skip(reason)


@dataclasses.dataclass
class Moto:
    port: int
    url: str

    def client(self, service):
        import boto3
        return boto3.client(service, endpoint_url=self.url, region_name="us-east-1",
                            aws_access_key_id=ACCESS_KEY, aws_secret_access_key=SECRET_KEY)


@pytest.fixture(scope="session")
def moto(tmp_path_factory):
    if shutil.which("moto_server") is None:
        _absent("moto_server is not installed (PyPI moto[server])")
    try:
        import boto3  # noqa: F401
    except ImportError:
        _absent("the Python package boto3 is not installed")
    folder = tmp_path_factory.mktemp("moto")
    port = _free_port()
    proc = subprocess.Popen(["moto_server", "-H", "127.0.0.1", "-p", str(port)], cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    url = f"http://127.0.0.1:{port}"
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                urllib.request.urlopen(url + "/moto-api/", timeout=1).read()
                break
            except OSError:
                if proc.poll() is not None or time.monotonic() > deadline:
                    pytest.fail("moto_server did not start")
                time.sleep(0.1)
        yield Moto(port, url)
    finally:
        try:
            os.kill(proc.pid, signal.SIGTERM)
            proc.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait()


@pytest.fixture
def aws_env(monkeypatch, tmp_path):
    """The test credentials in the environment, no AWS files of the user."""
    monkeypatch.setenv("HOME", str(tmp_path))
    for name in ("AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_REGION", "AWS_DEFAULT_REGION"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", ACCESS_KEY)
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", SECRET_KEY)
