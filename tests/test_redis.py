"""Redis targets end to end: against a real redis-server (key-name trees,
contents by type, live expiry and values, resolution, TLS and ACL users),
and against a scripted RESP fake for the replies a real server never sends
(failing and silent servers, hostile lengths and nesting)."""

import datetime
import gc
import json
import os
import subprocess
import sys

import pytest

import _vesko
from redis_fixture import (ACL_PASS, ACL_USER, STALL, Late, fake_redis, make_ca, raw,  # noqa: F401  (fixtures)
                           redis_server)

EXPECTED = "(expected redis://[USER:PASS@]HOST[:PORT][/DB])"


@pytest.fixture(autouse=True)
def collected_here():
    """Documents stay on their thread: what a test leaves in reference cycles
    (a failure's traceback) is collected here, not on a fake's thread."""
    yield
    gc.collect()


def target(server, db, suffix=""):
    return f"redis://127.0.0.1:{server.port}/{db}{suffix}"


def opened(server, keys):
    """A fresh database holding `keys` (name -> callable(client, name) or a
    text for SET), opened."""
    db, c = server.fresh_db()
    for name, make in keys.items():
        if callable(make):
            make(c, name)
        else:
            c.set(name, make)
    return _vesko.open(target(server, db)), c


# ---- targets ------------------------------------------------------------------

def test_targets_open_or_say_what_was_wrong(redis_server):
    db, c = redis_server.fresh_db()
    c.set("k", "v")
    p = redis_server.port
    cases = [
        (f"redis://127.0.0.1:{p}/{db}", ["/k"]),
        (f"redis://127.0.0.1:{p}/{db}?x=1", ["/k"]),
        (f"redis://{ACL_USER}:{ACL_PASS}@127.0.0.1:{p}/{db}", ["/k"]),
        (f"redis://127.0.0.1:{p}/x",
         f"connecting to Redis: redis target: redis://127.0.0.1:{p}/x {EXPECTED}"),
        ("redis://u:pw-secret@h:port", f"connecting to Redis: redis target: redis://u:***@h:port {EXPECTED}"),
        ("redis://u:pw-secret@/0", f"connecting to Redis: redis target: redis://u:***@/0 {EXPECTED}"),
        ("rediss://:pw-secret@h/1#frag", f"connecting to Redis: redis target: rediss://:***@h/1#frag {EXPECTED}"),
        (f"redis://{ACL_USER}:pw-wrong@127.0.0.1:{p}",
         "connecting to Redis: redis: AUTH: WRONGPASS invalid username-password pair or user is disabled."
         f" (from 127.0.0.1:{p})"),
        (f"redis://127.0.0.1:{p}/{64}",
         f"connecting to Redis: redis: SELECT 64: ERR DB index is out of range (from 127.0.0.1:{p})"),
    ]
    for source, expected in cases:
        if isinstance(expected, list):
            doc = _vesko.open(source)
            assert doc.format == "redis" and doc.nodes("/*") == expected, source
        else:
            with pytest.raises(ValueError) as info:
                _vesko.open(source)
            assert str(info.value) == expected, source
            assert "pw-" not in str(info.value)


def test_a_closed_port_is_named():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with pytest.raises(ValueError) as info:
        _vesko.open(f"redis://:pw-secret@127.0.0.1:{port}")
    assert str(info.value) == f"connecting to Redis: redis: 127.0.0.1:{port}: Connection refused"


def test_scan_options_choose_the_pattern(redis_server):
    db, c = redis_server.fresh_db()
    for k in ["order:1", "order:2", "ordxr:1", "a", "a&b", ""]:
        c.set(k, "v")
    cases = [
        ("?scan=order:*", ["/order"]),
        ("?scan=ord?r:1", ["/order", "/ordxr"]),  # only the first "?" of the target cuts
        ("?x=1&scan=a*&scan=o*", ["/a", "/a&b"]),  # the first scan= wins
        ("?scan=a&b", ["/a"]),  # "&" ends the pattern
        ("?scan=", ["/"]),  # MATCH with an empty pattern: the empty key alone
        ("?x=1", ["/", "/a", "/a&b", "/order", "/ordxr"]),
    ]
    for suffix, expected in cases:
        assert _vesko.open(target(redis_server, db, suffix)).nodes("/*") == expected, suffix


# ---- the key-name tree --------------------------------------------------------

TREES = [
    # (keys, query, expected locators)
    (["a", "a:b", "a:c:d"], "//*", ["/a", "/a/b", "/a/c", "/a/c/d"]),
    ([":x", "x"], "//*", ["/", "//x", "/x"]),
    (["a::b"], "//*", ["/a", "/a/", "/a//b"]),
    ([""], "/*", ["/"]),
    (["B", "a", "10"], "/*", ["/10", "/B", "/a"]),
    (["a!x", "a", "a:b"], "//*", ["/a", "/a/b", "/a!x"]),
    (["u:1", "u:2", "u:10", "u2"], "/u/*", ["/u/1", "/u/10", "/u/2"]),
    ([], "//*", []),
]


@pytest.mark.parametrize("keys,query,expected", TREES)
def test_key_names_form_a_tree_by_colons(redis_server, keys, query, expected):
    doc, _ = opened(redis_server, {k: "v" for k in keys})
    assert doc.nodes(query) == expected


def model_tree(keys):
    """The locators of every key-name node, depth first, siblings by bytes."""
    children = {}
    for k in keys:
        segs = k.split(":")
        for i in range(len(segs)):
            children.setdefault(tuple(segs[:i]), set()).add(segs[i])
    out = []
    stack = [()]
    while stack:
        path = stack.pop()
        if path:
            out.append("/" + "/".join(path))
        for name in sorted(children.get(path, ()), key=lambda n: n.encode(), reverse=True):
            stack.append(path + (name,))
    return out


def test_random_key_sets_match_a_model(redis_server):
    import random
    rng = random.Random(114)
    for _ in range(6):
        keys = {"".join(rng.choice("ab:!é") for _ in range(rng.randint(0, 6))) for _ in range(rng.randint(1, 150))}
        doc, _ = opened(redis_server, {k: "v" for k in keys})
        assert doc.nodes("//*") == model_tree(keys), sorted(keys)


def test_a_key_that_is_also_a_prefix_has_path_children_first(redis_server):
    doc, c = opened(redis_server, {"a": lambda c, k: c.hset(k, mapping={"f": "1", "b": "2"}), "a:b": "x"})
    names = doc.values("/a/*:::name")
    assert names == ["b", "b", "f"]
    # property() reads only the key's own fields, never a path child.
    assert doc.values("/a::b") == ["2"]
    assert doc.values("/a/b::") == ["x", "2"]
    # A prefix node (no key ends there) has no type, key, ttl or value.
    doc2, _ = opened(redis_server, {"p:q": "v"})
    assert doc2.values("/p::::type") == [None] and doc2.values("/p::::key") == [None] and doc2.values("/p::") == [None]
    assert doc2.values("/p::::ttl") == [None]
    assert doc2.values("/p/q::::key") == ["p:q"]


def test_many_keys_span_scan_pages(redis_server):
    db, c = redis_server.fresh_db()
    with c.pipeline(transaction=False) as p:
        for i in range(2500):
            p.set(f"k:{i}", "v")
        p.execute()
    doc = _vesko.open(target(redis_server, db))
    assert doc.values("/k/* @| count") == [2500]
    assert doc.nodes("/k/*")[:3] == ["/k/0", "/k/1", "/k/10"]


def test_duplicates_across_scan_pages_are_one_node(fake_redis):
    def script(args):
        if args[0] == b"SCAN":
            return [b"7", [b"b", b"a:1"]] if args[1] == b"0" else [b"0", [b"a:1", b"c", b"b"]]
        return "OK" if args[0] == b"SELECT" else "none"
    fake = fake_redis(script)
    doc = _vesko.open(fake.url())
    assert doc.nodes("//*") == ["/a", "/a/1", "/b", "/c"]
    assert fake.commands("SCAN") == [[b"SCAN", b"0", b"COUNT", b"1000"], [b"SCAN", b"7", b"COUNT", b"1000"]]
    fake.log.clear()
    _vesko.open(fake.url("/3?scan=a:*&x=1"))
    assert fake.log == [[b"SELECT", b"3"], [b"SCAN", b"0", b"COUNT", b"1000", b"MATCH", b"a:*"],
                        [b"SCAN", b"7", b"COUNT", b"1000", b"MATCH", b"a:*"]]


def test_a_key_name_that_is_not_utf8_fails_the_open(fake_redis):
    fake = fake_redis(lambda args: [b"0", [b"ok", b"\xff\xfe"]])
    with pytest.raises(ValueError) as info:
        _vesko.open(fake.url())
    assert str(info.value) == (f"connecting to Redis: redis: SCAN: listing the keys of 127.0.0.1:{fake.port}: "
                               "a key name that is not valid UTF-8")


# ---- contents by type ---------------------------------------------------------

def load_types(c, _):
    c.set("str:json", '{"a":1,"b":[true,null]}')
    c.set("str:arr", " [1,2]")
    c.set("str:num", "42")
    c.set("str:brace", "{not json")
    c.set("str:bytes", b"caf\xe9")
    c.hset("hash", mapping={"b": "1", "A": "[2]", "a": b"\xff"})
    c.rpush("list", "x", "y", "x")
    c.sadd("set", "10", "9", "x")
    c.zadd("zset", {"low": 1.5, "high": 20})
    c.xadd("stream", {"temp": "21", "city": '{"n":"Oslo"}'}, id="12-3")
    c.xadd("stream", {"z": "1"}, id="999-0")


CONTENTS = [
    ("/str/json/*", ":::name", ["a", "b"]),
    ("/str/json/b/*", "::", [True, None]),
    ("/str/json", "::", [None]),  # a JSON object shows as children, not as a value
    ("/str/arr/*", "::", [1, 2]),
    ("/str/num", "::", ["42"]),
    ("/str/brace", "::", ["{not json"]),
    ("/str/bytes", "::", [None]),
    ("/str/*", "::::type", ["string"] * 5),
    ("/hash/*", ":::name", ["A", "a", "b"]),
    ("/hash/*", "::", [None, None, "1"]),  # A holds [2]: a tree; a is not UTF-8: Null
    ("/hash/A/*", "::", [2]),
    ("/hash", "::b", ["1"]),
    ("/hash", "::A", [None]),
    ("/list/*", "::", ["x", "y", "x"]),
    ("/list/*", ":::name", [None, None, None]),
    ("/set/*", "::", ["10", "9", "x"]),
    ("/zset/*", ":::name", ["low", "high"]),
    ("/zset/*", "::", ["low", "high"]),
    ("/zset/*", "::::score", [1.5, 20.0]),
    ("/zset", "::low", [None]),
    ("/stream/*", ":::name", ["12-3", "999-0"]),
    ("/stream/*/*", ":::name", ["city", "temp", "z"]),
    ("/stream/12-3", "::temp", ["21"]),
    ("/stream/12-3/city/*", "::", ["Oslo"]),
    ("/*", "::::type", ["hash", "list", "set", None, "stream", "zset"]),  # /str is a prefix
    ("/zset/*", "::::type", [None, None]),
    ("/str/json/b", "::::type", ["array"]),  # a JSON value says what it is
    ("/hash/A", "::::type", ["array"]),
]


@pytest.fixture(scope="module")
def typed(redis_server):
    doc, c = opened(redis_server, {"_": load_types})
    return doc


@pytest.mark.parametrize("path,read,expected", CONTENTS)
def test_contents_by_type(typed, path, read, expected):
    got = typed.values(path + read)
    assert got == expected


# A list, a set and a JSON array inside a value are written as lists.
WRITTEN = [
    ("/list", ["x", "y", "x"]),
    ("/set", ["10", "9", "x"]),
    ("/str/json", {"a": 1, "b": [True, None]}),
    ("/str/arr", [1, 2]),  # a string key whose whole value is a JSON array
    ("/hash", {"A": [2], "a": None, "b": "1"}),
]


@pytest.mark.parametrize("path,expected", WRITTEN)
def test_collections_write_as_json_reads_them(typed, path, expected):
    assert json.loads(typed.values(path + " | json")[0]) == expected


def test_traits_name_the_type_and_entries(typed):
    assert typed.nodes("//*<zset>") == ["/zset"]
    assert typed.nodes("/stream/*<entry>") == ["/stream/12-3", "/stream/999-0"]
    assert typed.nodes("/str/*<string>") == ["/str/arr", "/str/brace", "/str/bytes", "/str/json", "/str/num"]
    # A string holding a JSON array is an array too; its type stays the store's.
    assert typed.nodes("/str/*<array>") == ["/str/arr"]
    assert typed.values("/str/arr::::type") == ["string"]


def test_stream_times_floor_ids_before_1970(fake_redis):
    def script(args):
        cmd = args[0].upper()
        if cmd == b"SCAN":
            return [b"0", [b"s"]]
        if cmd == b"TYPE":
            return "stream"
        if cmd == b"XRANGE":
            return [[b"-1500-0", [b"a", b"1"]], [b"999-1", [b"b", b"2", b"dangling"]], [b"x-1", [b"c", b"3"]],
                    [b"12", [b"d", b"4"]], [b"5-0", b"not a list"]]
        return Exception("ERR unexpected")
    doc = _vesko.open(fake_redis(script).url())
    utc = datetime.timezone.utc
    assert doc.values("/s/*::::ts") == [
        datetime.datetime(1969, 12, 31, 23, 59, 58, 500000, tzinfo=utc),
        datetime.datetime(1970, 1, 1, 0, 0, 0, 999000, tzinfo=utc),
        datetime.datetime(1970, 1, 1, 0, 0, 0, 12000, tzinfo=utc)]
    assert doc.values("/s/*:::name") == ["-1500-0", "999-1", "12"]
    assert doc.values("/s/999-1/*") and doc.values("/s/999-1/*:::name") == ["b"]


# ---- live answers: expiry, values, types --------------------------------------

def test_ttl_and_string_values_are_asked_on_each_call(redis_server):
    doc, c = opened(redis_server, {"s": "one", "h": lambda c, k: c.hset(k, "f", "1")})
    assert doc.values("/s::::ttl") == [None]
    c.expire("s", 30)
    (ttl,) = doc.values("/s::::ttl")
    assert isinstance(ttl, datetime.timedelta) and datetime.timedelta(0) < ttl <= datetime.timedelta(seconds=30)
    c.persist("s")
    assert doc.values("/s::::ttl") == [None]
    assert doc.values("/s::") == ["one"]
    c.set("s", "two")
    assert doc.values("/s::") == ["two"]
    # A hash's content is read once.
    assert doc.values("/h::f") == ["1"]
    c.hset("h", "f", "changed")
    assert doc.values("/h::f") == ["1"]
    assert doc.values("/s::::TTL") == [None]


def test_a_key_replaced_by_another_type_reports_the_failed_read(redis_server):
    doc, c = opened(redis_server, {"k": lambda c, k: c.hset(k, "f", "1"), "gone": "x"})
    assert doc.values("/k::::type") == ["hash"]
    c.delete("k", "gone")
    c.rpush("k", "a")
    with pytest.raises(ValueError, match="redis: HGETALL k: WRONGTYPE"):
        doc.values("/k/*")
    # A key deleted since the snapshot is "none": no content, no value.
    assert doc.values("/gone::::type") == ["none"]
    assert doc.nodes("/gone/*") == []
    assert doc.values("/gone::") == [None]


def test_resolve_reads_label_and_value_keys(redis_server):
    doc, c = opened(redis_server, {
        "order:1": lambda c, k: c.hset(k, mapping={"owner": "42", "other": "7", "none": "x"}),
        "user:42": "ann", "7": "seven", "ref": "user:42"})
    assert doc.nodes("/order/1::owner-->user") == ["/user/42"]
    assert doc.nodes("/order/1::other-->user") == ["/7"]  # no user:7: the value alone
    assert doc.nodes("/order/1::none-->user") == []
    assert doc.nodes("/order/1::missing-->user") == []


def test_acl_user_and_database(redis_server):
    db, c = redis_server.fresh_db()
    c.set("only:here", "1")
    doc = _vesko.open(f"redis://{ACL_USER}:{ACL_PASS}@127.0.0.1:{redis_server.port}/{db}")
    assert doc.nodes("//*") == ["/only", "/only/here"]


# ---- TLS ----------------------------------------------------------------------

TLS_CHILD = """
import sys, _vesko
try:
    print(_vesko.open(sys.argv[1]).nodes("//*"))
except ValueError as e:
    print("error:", e)
"""


def run_child(source, cert_file):
    env = {k: v for k, v in os.environ.items() if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}
    if cert_file:
        env["SSL_CERT_FILE"] = str(cert_file)
    out = subprocess.run([sys.executable, "-c", TLS_CHILD, source], env=env, capture_output=True, text=True,
                         timeout=60)
    return out.stdout.strip()


def test_rediss_checks_the_certificate_and_the_host(redis_server, tmp_path):
    db, c = redis_server.fresh_db()
    c.set("t:1", "x")
    q = redis_server.tls_port
    other_ca, _, _ = make_ca(tmp_path / "other", "another CA")
    assert run_child(f"rediss://127.0.0.1:{q}/{db}", redis_server.ca) == "['/t', '/t/1']"
    assert run_child(f"rediss://localhost:{q}/{db}", redis_server.ca) == "['/t', '/t/1']"
    assert run_child(f"rediss://{ACL_USER}:{ACL_PASS}@localhost:{q}/{db}", redis_server.ca) == "['/t', '/t/1']"
    refused = run_child(f"rediss://:pw-secret@127.0.0.1:{q}/{db}", other_ca)
    assert refused.startswith("error: connecting to Redis: redis: TLS handshake with 127.0.0.1: "
                              "certificate verify failed"), refused
    assert "pw-secret" not in refused
    assert run_child(f"rediss://127.0.0.1:{q}/{db}", None).startswith("error: connecting to Redis: redis: TLS handshake")
    # The certificate names localhost and 127.0.0.1, not 127.0.0.2.
    wrong_host = run_child(f"rediss://127.0.0.2:{q}/{db}", redis_server.ca)
    assert wrong_host.startswith("error: connecting to Redis: redis: "), wrong_host


def test_rediss_sends_the_host_name_and_refuses_an_unknown_ca(fake_redis, tmp_path):
    ca, crt, key = make_ca(tmp_path / "fake", "fake server CA")
    other_ca, _, _ = make_ca(tmp_path / "other", "another CA")
    fake = fake_redis(lambda args: [b"0", [b"s:1"]] if args[0] == b"SCAN" else "none", tls=(crt, key))
    assert run_child(f"rediss://localhost:{fake.port}", ca) == "['/s', '/s/1']"
    assert fake.server_names == ["localhost"]
    refused = run_child(f"rediss://localhost:{fake.port}", other_ca)
    assert fake.server_names == ["localhost", "localhost"]
    assert refused == ("error: connecting to Redis: redis: TLS handshake with localhost: "
                       "certificate verify failed: unable to get local issuer certificate"), refused
    # An address is checked against the certificate's addresses, and sent
    # as no SNI.
    assert run_child(f"rediss://127.0.0.1:{fake.port}", ca) == "['/s', '/s/1']"
    assert fake.server_names == ["localhost", "localhost", None]


# ---- faults through the fake --------------------------------------------------

def test_a_failed_type_is_asked_again(fake_redis):
    answers = iter([Exception("ERR busy loading"), "string"])

    def script(args):
        cmd = args[0].upper()
        if cmd == b"SCAN":
            return [b"0", [b"k"]]
        if cmd == b"TYPE":
            return next(answers)
        if cmd == b"GET":
            return b"hello"
        return Exception("ERR unexpected")
    fake = fake_redis(script)
    doc = _vesko.open(fake.url())
    with pytest.raises(ValueError) as info:
        doc.values("/k::")
    assert "redis: TYPE k: ERR busy loading" in str(info.value)
    assert doc.values("/k::") == ["hello"]
    assert doc.values("/k::::type") == ["string"]
    assert len(fake.commands("TYPE")) == 2
    assert fake.connections == 1


# (type word, the content command, its good reply, query, answer): the
# command fails once, the run reports it, and the next run asks again.
FAIL_ONCE = [
    ("string", b"GET", b"hello", "/k::", ["hello"]),
    ("hash", b"HGETALL", [b"f", b"1"], "/k::f", ["1"]),
    ("list", b"LRANGE", [b"x"], "/k/*::", ["x"]),
    ("set", b"SMEMBERS", [b"y"], "/k/*::", ["y"]),
    ("zset", b"ZRANGE", [b"m", b"2.5"], "/k/*::::score", [2.5]),
    ("stream", b"XRANGE", [[b"1-0", [b"f", b"v"]]], "/k/1-0::f", ["v"]),
]


@pytest.mark.parametrize("word,command,good,query,answer", FAIL_ONCE)
def test_a_failed_content_read_is_reported_and_not_kept(fake_redis, word, command, good, query, answer):
    failed = iter([True, False])

    def script(args):
        cmd = args[0].upper()
        if cmd == b"SCAN":
            return [b"0", [b"k"]]
        if cmd == b"TYPE":
            return word
        if cmd == command:
            return Exception("ERR try again") if next(failed) else good
        return Exception("ERR unexpected")
    fake = fake_redis(script)
    doc = _vesko.open(fake.url())
    with pytest.raises(ValueError) as info:
        doc.values(query)
    assert f"redis: {command.decode()} k: ERR try again" in str(info.value)
    assert doc.values(query) == answer
    assert len(fake.commands("TYPE")) == 1 and len(fake.commands(command.decode())) == 2


@pytest.mark.parametrize("first", [STALL, Late(2.5, "hash")], ids=["silent", "late"])
def test_a_silent_server_meets_the_time_limit_and_a_new_connection(fake_redis, monkeypatch, first):
    monkeypatch.setenv("VESKO_HTTP_TIMEOUT", "1")
    silent = iter([True, False])

    def script(args):
        cmd = args[0].upper()
        if cmd == b"SCAN":
            return [b"0", [b"k"]]
        if cmd == b"TYPE":
            # The late "hash" never answers the next TYPE: that goes on a new
            # connection, and reads "string".
            return first if next(silent) else "string"
        if cmd == b"GET":
            return b"late"
        return Exception("ERR unexpected")
    fake = fake_redis(script)
    doc = _vesko.open(fake.url())
    with pytest.raises(ValueError) as info:
        doc.values("/k::")
    assert f"redis: TYPE k: reading the reply from 127.0.0.1:{fake.port}: no answer within 1 s" in str(info.value)
    assert doc.values("/k::") == ["late"]
    assert fake.connections == 2


def test_a_huge_timeout_setting_is_no_missing_limit(fake_redis, monkeypatch):
    monkeypatch.setenv("VESKO_HTTP_TIMEOUT", "99999999999999999999999")
    fake = fake_redis(lambda args: [b"0", [b"k"]])
    assert _vesko.open(fake.url()).nodes("/*") == ["/k"]


# A failure of the exchange names the server ({peer}) it failed with.
HOSTILE = [
    (raw(b"$1099511627776\r\n"), "SCAN: reading the reply from {peer}: protocol error: a bulk of 1099511627776 "
                                 "bytes, more than the reply limit of 256 MiB"),
    (raw(b"*1\r\n" * 10000 + b":1\r\n"), "SCAN: reading the reply from {peer}: protocol error: replies nested "
                                         "deeper than 64 levels"),
    (raw(b"*4294967296\r\n"), "SCAN: reading the reply from {peer}: protocol error: an aggregate of 4294967296 "
                              "elements, more than the reply limit allows"),
    (raw(b"*2\r\n$1\r\n0\r\n$1\r\nk\r\n"), "SCAN: listing the keys of {peer}: a reply of another shape: array"),
    (Exception("ERR no scan here"), "SCAN: ERR no scan here (from {peer})"),
    (raw(b"*2\r\n$2\r\nx\x07\r\n*0\r\n"), "SCAN: listing the keys of {peer}: a cursor that is not a number: \"x\\u{{7}}\""),
]


@pytest.mark.parametrize("reply,message", HOSTILE)
def test_hostile_replies_fail_the_open_with_a_message(fake_redis, reply, message):
    fake = fake_redis(lambda args: reply)
    with pytest.raises(ValueError) as info:
        _vesko.open(fake.url())
    assert str(info.value) == "connecting to Redis: redis: " + message.format(peer=f"127.0.0.1:{fake.port}")


# (type word, command, a reply of the wrong shape, the diagnostic's end)
BAD_CONTENT = [
    ("hash", b"HGETALL", [b"\xff", b"1"], "redis: HGETALL k: a field name that is not valid UTF-8"),
    ("hash", b"HGETALL", [b"f"], "redis: HGETALL k: an odd number of elements"),
    ("zset", b"ZRANGE", [b"m", b"many"], "redis: ZRANGE k: a score that is not a number"),
    ("zset", b"ZRANGE", [b"\xfe", b"1"], "redis: ZRANGE k: a member that is not valid UTF-8"),
    ("set", b"SMEMBERS", [b"a", 7], "redis: SMEMBERS k: an element that is not a string"),
    ("list", b"LRANGE", 3, "redis: LRANGE k: a reply of another shape: integer 3"),
    ("stream", b"XRANGE", b"x", "redis: XRANGE k: a reply of another shape: bulk string"),
    (7, b"TYPE", 7, "redis: TYPE k: a reply of another shape: integer 7"),
]


@pytest.mark.parametrize("word,command,reply,message", BAD_CONTENT)
def test_content_of_the_wrong_shape_is_reported(fake_redis, word, command, reply, message):
    def script(args):
        cmd = args[0].upper()
        if cmd == b"SCAN":
            return [b"0", [b"k"]]
        if cmd == command:
            return reply
        if cmd == b"TYPE":
            return word
        return Exception("ERR unexpected")
    doc = _vesko.open(fake_redis(script).url())
    with pytest.raises(ValueError) as info:
        doc.nodes("/k/*")
    assert message in str(info.value)


def test_a_protocol_error_after_open_closes_the_connection(fake_redis):
    bad = iter([True, False])

    def script(args):
        cmd = args[0].upper()
        if cmd == b"SCAN":
            return [b"0", [b"k"]]
        if cmd == b"TYPE":
            return raw(b"$99999999999\r\n") if next(bad) else "hash"
        if cmd == b"HGETALL":
            return [b"f", b"1"]
        return Exception("ERR unexpected")
    fake = fake_redis(script)
    doc = _vesko.open(fake.url())
    with pytest.raises(ValueError, match=f"redis: TYPE k: reading the reply from 127.0.0.1:{fake.port}: protocol error: "
                                         "a bulk of 99999999999 bytes"):
        doc.nodes("/k/*")
    assert doc.values("/k::f") == ["1"]
    assert fake.connections == 2
