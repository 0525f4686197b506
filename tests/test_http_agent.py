"""The shared HTTP agent seen from Python through the private testing module,
against loopback servers that the tests start."""

import os
import re
import subprocess
import sys
import threading
import time

import pytest

from http_fixture import Reply, http_server, tls_ca  # noqa: F401  (fixtures)

_testing = pytest.importorskip("_vesko._testing")


def in_new_thread(fn):
    """Runs fn on a fresh thread (a fresh agent, which reads the environment
    again) and returns its result or raises its exception."""
    out = {}

    def body():
        try:
            out["value"] = fn()
        except BaseException as e:  # handed back to the caller
            out["error"] = e

    t = threading.Thread(target=body)
    t.start()
    t.join(60)
    assert not t.is_alive()
    if "error" in out:
        raise out["error"]
    return out["value"]


def echo(seen):
    return Reply(body=f"{seen.method} {seen.path} {seen.body.decode()}".encode(), headers=(("X-Seen", "1"),))


def test_requests_reuse_one_connection(http_server):
    server = http_server(echo)

    def run():
        before = _testing.http_agent_stats()[1]
        got = [_testing.http_request("GET", server.url(f"/n{i}")) for i in range(20)]
        got.append(_testing.http_request("POST", server.url("/p"), body='{"a":1}', json=True))
        got.append(_testing.http_request("PUT", server.url("/q"), headers={"X-Key": "v"}, body="[]", json=True))
        return got, _testing.http_agent_stats()[1] - before

    got, connects = in_new_thread(run)
    assert got[0] == (200, "GET /n0 ")
    assert got[-2] == (200, 'POST /p {"a":1}')
    assert got[-1] == (200, "PUT /q []")
    assert connects == 1
    assert server.connections() == 1
    assert server.log[-1].headers["content-type"] == "application/json"
    assert server.log[-1].headers["x-key"] == "v"


def test_other_threads_run_during_a_transfer(http_server):
    # The server answers from a Python thread and a counter ticks in another
    # while the agent waits: both need the interpreter lock released.
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    def slow(seen):
        before = len(ticks)
        time.sleep(0.3)
        return Reply(body=str(len(ticks) - before).encode())

    server = http_server(slow)
    t = threading.Thread(target=ticker)
    t.start()
    try:
        status, body = _testing.http_request("GET", server.url())
    finally:
        stop.set()
        t.join()
    assert status == 200
    assert int(body) > 0


@pytest.mark.parametrize("value,secs", [
    (None, 120), ("", 120), ("0", 120), ("-5", 120), ("1.5", 120), ("45s", 120), ("+", 120),
    ("18446744073709551616", 120), (" 45 ", 45), ("+45", 45), ("18446744073709551615", 86400),
])
def test_timeout_from_the_environment(monkeypatch, value, secs):
    if value is None:
        monkeypatch.delenv("VESKO_HTTP_TIMEOUT", raising=False)
    else:
        monkeypatch.setenv("VESKO_HTTP_TIMEOUT", value)
    assert in_new_thread(lambda: _testing.http_agent_stats()[0]) == secs


def test_status_failures_keep_status_and_body(http_server):
    server = http_server(lambda seen: Reply(status=403, body=b'{"message":"denied"}'))
    assert _testing.http_request("GET", server.url("/x")) == (403, '{"message":"denied"}')


def test_redirects_drop_every_caller_header_across_origins(http_server):
    other = http_server(lambda seen: Reply(body=b"other"))

    def script(seen):
        if seen.path == "/same":
            return Reply(status=302, headers=(("Location", "/landed"),))
        if seen.path == "/away":
            return Reply(status=302, headers=(("Location", other.url("/there")),))
        return Reply(body=b"landed")

    server = http_server(script)
    secrets = {"Authorization": "Bearer t", "x-amz-security-token": "s", "DD-API-KEY": "k"}
    assert _testing.http_request("GET", server.url("/same"), headers=secrets) == (200, "landed")
    assert server.log[-1].headers["dd-api-key"] == "k"
    assert _testing.http_request("GET", server.url("/away"), headers=secrets) == (200, "other")
    seen = other.log[-1].headers
    assert not {"authorization", "x-amz-security-token", "dd-api-key"} & set(seen)


def test_plain_http_off_loopback_is_refused_unsent():
    for url in ["http://example.com/", "http://192.0.2.1/", "http://127.0.0.1.example/"]:
        with pytest.raises(ValueError, match="^Insecure request attempted with https_only set: plain http"):
            _testing.http_request("GET", url)


def test_header_values_with_control_characters_are_refused(http_server):
    server = http_server(echo)
    with pytest.raises(ValueError) as e:
        _testing.http_request("GET", server.url(), headers={"X-Key": "secret\r\nX-Evil: 1"})
    assert "secret" not in str(e.value)
    assert server.log == []


def test_bodies_that_stall_or_are_not_utf8(http_server, monkeypatch):
    def script(seen):
        if seen.path == "/stall":
            return Reply(body=b"part", length=100, stall=True)
        return Reply(body=b"ab\xff")

    server = http_server(script)
    monkeypatch.setenv("VESKO_HTTP_TIMEOUT", "1")
    with pytest.raises(ValueError, match=f"^reading the response body: {re.escape(server.url('/stall'))}: no answer within 1 s$"):
        in_new_thread(lambda: _testing.http_request("GET", server.url("/stall")))
    with pytest.raises(ValueError, match=f"^{re.escape(server.url('/'))}: the response body is not UTF-8 at byte 2$"):
        _testing.http_request("GET", server.url("/ff"))


def test_set_endpoint_takes_loopback_http_only():
    _testing.set_endpoint("sheets", "http://127.0.0.1:9/")
    _testing.set_endpoint("sheets", "http://[::1]:9")
    _testing.set_endpoint("sheets", None)
    for bad in ["https://127.0.0.1:9/", "http://example.com/", "ftp://127.0.0.1/", "not a url"]:
        with pytest.raises(ValueError, match="loopback"):
            _testing.set_endpoint("sheets", bad)


CLIENT = """
import sys, _vesko._testing as t
try:
    print(t.http_request("GET", sys.argv[1]))
except ValueError as e:
    print("ValueError:", e)
"""


def run_client(url, ca_file):
    env = {k: v for k, v in os.environ.items() if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}
    if ca_file is not None:
        env["SSL_CERT_FILE"] = ca_file
    done = subprocess.run([sys.executable, "-c", CLIENT, url], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_tls_trusts_the_test_ca_only_through_ssl_cert_file(http_server, tls_ca):
    plain = http_server(lambda seen: Reply(body=b"plain"))

    def script(seen):
        if seen.path == "/down":
            return Reply(status=301, headers=(("Location", plain.url("/")),))
        return Reply(body=b"secure")

    server = http_server(script, tls_context=tls_ca.context)
    assert run_client(server.url(), tls_ca.ca_pem) == "(200, 'secure')"
    refused = run_client(server.url(), None)
    assert refused.startswith("ValueError: Network Error: ")
    assert "certificate" in refused
    # Even to a loopback host, https never steps down to http.
    assert run_client(server.url("/down"), tls_ca.ca_pem) == (
        "ValueError: Insecure request attempted with https_only set: a redirect from https to http is refused")
    assert plain.log == []
