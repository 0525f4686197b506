"""LDAP directories as trees, against a real slapd (ldap_fixture.py): targets
and binds, entries, attributes, object classes, DN links and backlinks, the
result codes that answer empty, and the failures that are diagnostics."""

import os
import socket
import subprocess
import sys
import threading
import time
from urllib.parse import quote

import pytest

import _vesko
from ldap_fixture import (LIMITED_DN, LIMITED_PW, SUFFIX, USER_DN, USER_PW, slapd)  # noqa: F401  (fixture)
from redis_fixture import make_ca

EXPECTED = "(expected ldap://[USER:PASS@]HOST[:PORT]/BASE_DN)"
PEOPLE = "ou=people," + SUFFIX
JDOE = "uid=jdoe," + PEOPLE
BOSS = "uid=boss," + PEOPLE
ODD = "cn=a(b)*c\\5Cd," + PEOPLE
STAFF = "cn=staff,ou=groups," + SUFFIX


@pytest.fixture(scope="module")
def doc(slapd):
    return _vesko.open(f"{slapd.url()}/{SUFFIX}")


def test_targets_open_or_say_what_was_wrong(slapd):
    p, q = slapd.port, slapd.tls_port
    user_escaped = quote(USER_DN, safe="")
    cases = [
        # The base DN and the user percent-escaped; the password holds ":"
        # and "@", written as is or escaped.
        (f"ldap://{user_escaped}:{USER_PW}@127.0.0.1:{p}/dc%3Dexample%2Cdc=org", None),
        (f"ldap://{USER_DN}:{quote(USER_PW, safe='')}@127.0.0.1:{p}/{SUFFIX}", None),
        (f"ldaps://{USER_DN}:{USER_PW}@127.0.0.1:{q}/{SUFFIX}", None),
        (f"ldaps://127.0.0.1:{q}/{SUFFIX}", None),
        (f"ldap://{USER_DN}:wrong-secret@127.0.0.1:{p}/{SUFFIX}",
         f"connecting to LDAP: ldap: bind failed: ldap://127.0.0.1:{p}: Invalid credentials"),
        (f"ldap://{USER_DN}:@127.0.0.1:{p}/{SUFFIX}",
         f"connecting to LDAP: ldap: bind failed: empty password for {USER_DN} (an unauthenticated bind is refused)"),
        # A failure names the server it failed with.
        (f"ldap://127.0.0.1:{p}/dc=nowhere", f"connecting to LDAP: ldap: ldap://127.0.0.1:{p}: No such object"),
        (f"ldap://127.0.0.1:{p}/ou=sealed,{SUFFIX}", f"connecting to LDAP: ldap: ldap://127.0.0.1:{p}: No such object"),
        (f"ldap://u:pw-secret@127.0.0.1:{p}/", f"connecting to LDAP: ldap target: ldap://u:***@127.0.0.1:{p}/ {EXPECTED}"),
        ("ldap://u@h/dc=x", f"connecting to LDAP: ldap target: ldap://u@h/dc=x {EXPECTED}"),
        ("ldaps://h", f"connecting to LDAP: ldap target: ldaps://h {EXPECTED}"),
        ("ldap://127.0.0.1:1/dc=x", "connecting to LDAP: ldap: ldap://127.0.0.1:1: Can't contact LDAP server"),
    ]
    for source, error in cases:
        if error is None:
            opened = _vesko.open(source)
            assert opened.nodes("/\"ou=people\"")[0] == PEOPLE, source
        else:
            with pytest.raises(ValueError) as info:
                _vesko.open(source)
            assert str(info.value) == error, source
            assert "secret" not in str(info.value) and "w0rd" not in str(info.value)


def test_a_password_in_a_plain_target_travels_over_starttls(slapd):
    # The server takes passwords only over TLS: the plain client fails where
    # the adapter, taking the StartTLS the server offers, binds.
    plain = subprocess.run(["ldapwhoami", "-x", "-H", slapd.url(), "-D", USER_DN, "-w", USER_PW],
                           capture_output=True, text=True)
    assert plain.returncode == 49, plain
    assert _vesko.open(f"ldap://{USER_DN}:{USER_PW}@127.0.0.1:{slapd.port}/{SUFFIX}").nodes("/*")


def test_an_unknown_ca_is_refused_whatever_the_settings_say(slapd, tmp_path):
    other_ca, _, _ = make_ca(tmp_path / "other", "another CA")
    env = dict(os.environ, LDAPTLS_CACERT=str(other_ca), LDAPTLS_REQCERT="never")
    code = ("import _vesko\n"
            "try:\n    _vesko.open(%r)\nexcept ValueError as e:\n    print(e)\n" % f"{slapd.url(True)}/{SUFFIX}")
    got = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert got.stdout.startswith(f"connecting to LDAP: ldap: ldaps://127.0.0.1:{slapd.tls_port}: Can't contact LDAP "
                                 "server"), got


def test_entries_are_nodes_and_attributes_are_properties(doc):
    # In the server's order (its index's, not the order of loading).
    assert sorted(doc.nodes("/*")) == sorted([USER_DN, "ou=groups," + SUFFIX, "ou=locked," + SUFFIX, PEOPLE,
                                              "ou=sealed," + SUFFIX, "cn=pointer," + SUFFIX, LIMITED_DN])
    assert doc.nodes('/"ou=people"/*') == [BOSS, JDOE, ODD, "cn=Smith\\2C J," + PEOPLE]
    assert doc.values('/"ou=people"/*::::dn') == doc.nodes('/"ou=people"/*')
    assert doc.nodes('/"ou=people"/"uid=jdoe"/..') == [PEOPLE]
    cases = [
        ('/"ou=people"/"uid=jdoe"::cn', ["John Doe"]),
        ('/"ou=people"/"uid=jdoe"::MAIL', [["jdoe@example.org", "john@example.org"]]),
        ('/"ou=people"/"uid=jdoe"::jpegPhoto', ["<13 bytes>"]),
        ('/"ou=people"/"uid=jdoe"::nosuch', [None]),
        ('/"ou=people"/"cn=Smith\\\\2C J"::cn', ["Smith, J"]),
        ('/"ou=people"/*<inetorgperson>::uid', ["boss", "jdoe"]),
        ('/"ou=people"/*<person>::sn', ["Odd", "Smith"]),
        ('/"ou=people"/*[::sn = "Doe"]::entryDN', [JDOE]),
    ]
    for query, want in cases:
        assert doc.values(query) == want, query
    # Binary attributes count among the attributes.
    counts = doc.values('/"ou=people"/*::::n-attrs')
    assert all(isinstance(n, int) and n >= 5 for n in counts), counts


def test_dn_attributes_are_links_and_backlinks(slapd, doc):
    cases = [
        # An unreadable member (uid=gone) gives no node and no diagnostic.
        ('/"ou=groups"/*->member', [JDOE, BOSS, ODD]),
        ('/"ou=groups"/*->*', [JDOE, BOSS, ODD]),
        ('/"ou=groups"/*->owner', [BOSS]),
        ('/"ou=people"/"uid=jdoe"->*', [BOSS, STAFF]),
        ('/"ou=people"/"uid=jdoe"::memberOf-->', [STAFF]),
        ('/"ou=people"/*::manager-->', [BOSS]),
        ('/"ou=people"/*::cn-->', []),
        # "(", "*" and "\" in the DN travel escaped in the backlink filter.
        ('/"ou=people"/"cn=a(b)*c\\\\5Cd"<-*', [STAFF]),
        ('/"ou=people"/"uid=boss"<-member', [STAFF]),
        ('/"ou=people"/"uid=boss"<-owner', []),  # labelled by the first DN attribute that matches
        ('/"ou=people"/"uid=boss"<-seealso', []),
        ('/"ou=people"/"uid=jdoe"<-seealso', [BOSS]),
    ]
    for query, want in cases:
        assert doc.nodes(query) == want, query
    # A node met through a link first has no parent, and keeps none when a
    # listing meets its DN again: one DN is one node.
    fresh = _vesko.open(f"{slapd.url()}/{SUFFIX}")
    assert fresh.nodes('/"ou=groups"/*->member/..') == []
    assert fresh.nodes('/"ou=people"/*[::uid = "jdoe"]/..') == []
    assert fresh.nodes('/"ou=people"/*[::sn = "Smith"]/..') == [PEOPLE]


def test_codes_32_and_50_answer_empty_and_other_failures_are_diagnostics(slapd, doc):
    assert doc.nodes('/"ou=locked"/*') == []   # 50: insufficient access
    assert doc.nodes('/"ou=sealed"/*') == []   # 32: no such object
    limited = _vesko.open(f"ldap://{LIMITED_DN}:{LIMITED_PW}@127.0.0.1:{slapd.port}/{SUFFIX}")
    for _ in range(2):  # not remembered: asked again, failing again
        with pytest.raises(ValueError) as info:
            limited.nodes("/*")
        assert str(info.value) == f"refused: ldap: listing under {SUFFIX}: Size limit exceeded"
    groups = _vesko.open(f"ldap://{LIMITED_DN}:{LIMITED_PW}@127.0.0.1:{slapd.port}/ou=groups,{SUFFIX}")
    assert groups.nodes("/*") == [STAFF]


def test_an_unreadable_link_target_is_a_diagnostic_and_is_asked_again(slapd):
    doc = _vesko.open(f"{slapd.url()}/{SUFFIX}")
    for _ in range(2):
        with pytest.raises(ValueError) as info:
            doc.nodes('/"cn=pointer"->*')
        assert str(info.value) == f"refused: ldap: reading cn=inside,ou=locked,{SUFFIX}: Insufficient access"


def test_a_server_that_never_answers_meets_the_deadline(monkeypatch):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    held = []

    def accept():
        while True:
            try:
                held.append(listener.accept()[0])
            except OSError:
                return

    threading.Thread(target=accept, daemon=True).start()
    monkeypatch.setenv("VESKO_HTTP_TIMEOUT", "1")
    port = listener.getsockname()[1]
    try:
        for target in (f"ldap://127.0.0.1:{port}/dc=x", f"ldap://cn=a:pw-secret@127.0.0.1:{port}/dc=x"):
            began = time.monotonic()
            with pytest.raises(ValueError) as info:
                _vesko.open(target)
            assert str(info.value) == f"connecting to LDAP: ldap: ldap://127.0.0.1:{port}: no answer within 1 s", target
            assert time.monotonic() - began < 10
    finally:
        listener.close()
        for c in held:
            c.close()
