"""Kafka targets against a loopback fake broker written in these tests
(kafka_fake.py): the requests the client sends are checked, and the
broker's answers are built from record batches encoded here. This proves the
client side only; kcat reads the same fake as a differential."""

import datetime
import gc
import json
import os
import shutil
import subprocess
import sys

import pytest

import _vesko
from child_process import run_child
from kafka_fake import Broker, Rec, batch, control_batch
from redis_fixture import make_ca

EXPECTED = "(expected kafka://HOST:PORT[,HOST:PORT…][?topics=…&from=…&until=…])"
T0 = 1714521600000  # 2024-05-01T00:00:00Z in milliseconds


def utc(ms):
    return datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc)


@pytest.fixture(autouse=True)
def collected_here():
    """Documents stay on their thread: what a test leaves in reference cycles
    (a failure's traceback) is collected here, not on a fake's thread."""
    yield
    gc.collect()


@pytest.fixture(scope="module")
def broker():
    b = Broker()
    yield b
    b.close()


@pytest.fixture
def kafka(broker):
    broker.topics.clear()
    broker.internal.clear()
    broker.clear()
    broker.silent = False
    return broker


def target(b, suffix=""):
    return f"kafka://{b.address()}{suffix}"


# ---- targets ----------------------------------------------------------------------

def test_targets_that_fail_before_any_connection():
    cases = [
        ("kafka://", f"kafka target: kafka:// {EXPECTED}"),
        ("kafka://u:pw-secret@", f"kafka target: kafka://u:***@ {EXPECTED}"),
        ("kafka://u:pw-secret@///", f"kafka target: kafka://u:***@/// {EXPECTED}"),
        ("kafka:h:1?from=", f"kafka target: from=: not an instant or epoch millis {EXPECTED}"),
        ("kafka:h:1?from=1e3&until=x", f"kafka target: from=1e3: not an instant or epoch millis {EXPECTED}"),
        ("kafka:h:1?until=+", f"kafka target: until=+: not an instant or epoch millis {EXPECTED}"),
        ("kafka:h:1?until= 5", f"kafka target: until= 5: not an instant or epoch millis {EXPECTED}"),
        ("kafka:h:1?until=99999999999999999999",
         f"kafka target: until=99999999999999999999: not an instant or epoch millis {EXPECTED}"),
        ("kafka://u:pw-secret@h:1?sasl=PLAIN",
         f"kafka target: sasl=PLAIN: expected scram-sha-256, scram-sha-512, or plain {EXPECTED}"),
    ]
    for source, expected in cases:
        with pytest.raises(ValueError) as info:
            _vesko.open(source)
        assert str(info.value) == "connecting to Kafka: " + expected, source
        assert "pw-secret" not in str(info.value)


def test_topics_are_chosen_and_sorted(kafka):
    for name in ["orders", "payments", "__consumer_offsets", "__mine", "a", "a,b"]:
        kafka.topic(name)
    kafka.internal.add("__consumer_offsets")
    a = kafka.address()
    cases = [
        (f"kafka://{a}", ["/a", "/a,b", "/orders", "/payments"]),
        (f"kafka:{a}/", ["/a", "/a,b", "/orders", "/payments"]),
        (f"kafka://{a},{a}", ["/a", "/a,b", "/orders", "/payments"]),
        (f"kafka://{a}?topics=payments,orders,nope", ["/orders", "/payments"]),
        (f"kafka://{a}?topics=a%2Cb", []),
        (f"kafka://{a}?topics=,a", ["/a"]),
        (f"kafka://{a}?topics=orders&topics=a", ["/orders"]),
        (f"kafka://{a}?topics=__mine", []),
        (f"kafka://{a}?topics=__mine,__consumer_offsets&internal=", ["/__mine"]),
        (f"kafka://{a}?internal=false", ["/__mine", "/a", "/a,b", "/orders", "/payments"]),
        (f"kafka://{a}?internal=0", ["/a", "/a,b", "/orders", "/payments"]),
        (f"kafka://{a}?sasl=nonsense", ["/a", "/a,b", "/orders", "/payments"]),  # no credentials: not read
        (f"kafka://nouser@{a}?sasl=plain", ["/a", "/a,b", "/orders", "/payments"]),  # no ":" : no SASL
    ]
    for source, expected in cases:
        assert _vesko.open(source).nodes("/*") == expected, source
    assert kafka.seen(17) == []  # no SASL handshake for any of them
    # Metadata v4 where the broker has it (never creating topics), else v1.
    assert {(v, f.get("auto_create")) for k, v, f in kafka.requests if k == 3} == {(4, 0)}
    kafka.api_versions[3] = (0, 3)
    try:
        kafka.clear()
        assert _vesko.open(f"kafka://{a}?topics=orders").nodes("/*") == ["/orders"]
        assert {v for k, v, _ in kafka.requests if k == 3} == {1}
        kafka.api_versions[3] = (5, 12)
        with pytest.raises(ValueError, match="^connecting to Kafka: kafka: Invalid response: the broker does not speak "
                                             "Metadata v1 or v4$"):
            _vesko.open(f"kafka://{a}")
    finally:
        kafka.api_versions[3] = (1, 4)
    assert _vesko.open(f"kafka://{a}?topics=orders").values("/orders::::partitions") == [1]


# ---- messages -----------------------------------------------------------------------

def fill_orders(kafka):
    p0, p1 = kafka.topic("orders", partitions=2)
    p0.add([Rec('  {"a": 1, "customer_id": 7}', key="k1", ts=T0 + 10, headers=(("trace-id", "t1"), ("key", "h"))),
            Rec("[1,[2]]", key="k2", ts=T0 + 30),
            Rec("123", ts=T0 + 20),
            Rec(None, key=b"\xff\xfe", ts=T0 + 40),
            Rec("{not json", key="k3", ts=T0 + 50)])
    p1.add([Rec(b"\xffbad", key="p1", ts=T0 + 10, headers=(("h", b"v\xff"),))])
    return p0, p1


def test_messages_come_in_time_order_with_values_and_metadata(kafka):
    fill_orders(kafka)
    doc = _vesko.open(target(kafka))
    assert doc.nodes("/orders/*") == ["/orders/k1", "/orders/p1", "/orders/@p0:2", "/orders/k2",
                                      "/orders/@p0:3", "/orders/k3"]
    cases = [
        ("/orders/k1::a", [1]),
        ("/orders/k1::", [None]),
        ("/orders/k1/*::", [1, 7]),
        ("/orders/k1::::ts", [utc(T0 + 10)]),
        ("/orders/k1::::trace-id", ["t1"]),
        ("/orders/k1::::key", ["k1"]),
        ("/orders/k1::::topic", ["orders"]),
        ("/orders/k1::::offset", [0]),
        ("/orders/k1::::partition", [0]),
        ("/orders/k1::::nothing", [None]),
        # In order: an object, bytes that are not UTF-8, a text, an array, no
        # value, a text that is not JSON.
        ("/orders/*::", [None, None, "123", None, None, "{not json"]),
        ("/orders/*::::key", ["k1", "p1", None, "k2", None, "k3"]),
        ("/orders/*::::offset", [0, 0, 2, 1, 3, 4]),
        ("/orders/p1::", [None]),  # not UTF-8
        ("/orders/p1::::h", ["v\ufffd"]),
        ("/orders/p1::::partition", [1]),
        ("/orders/k3::", ["{not json"]),
        ("/orders/k2::", [None]),
        ("/orders/k2/*/*::", [2]),
    ]
    for query, expected in cases:
        assert doc.values(query) == expected, query
    assert doc.nodes("/orders/k2/*") == ["/orders/k2", "/orders/k2"]  # array items: the message's locator
    assert doc.nodes("/orders/k1/a") == ["/orders/k1/a"]


def test_resolve_finds_the_newest_message_with_the_key(kafka):
    orders = kafka.topic("orders")[0]
    orders.add([Rec('{"customer_id": 7, "owner": 3, "obj": {"x": 1}}', key="o1", ts=T0)])
    kafka.topic("customers")[0].add([Rec('{"v": "old"}', key="7", ts=T0 + 1), Rec('{"v": "new"}', key="7", ts=T0 + 2),
                                     Rec('{"v": "other"}', key="8", ts=T0 + 3)])
    kafka.topic("owner")[0].add([Rec('{"v": "o"}', key="3", ts=T0)])
    doc = _vesko.open(target(kafka))
    assert doc.values("/orders/o1::customer_id-->::v") == ["new"]
    assert doc.values("/orders/o1::owner-->::v") == ["o"]  # no topic "owners": "owner" serves
    assert doc.nodes("/orders/o1::obj-->") == []
    assert doc.nodes("/orders/o1::missing-->") == []


def test_from_and_until_bound_the_timestamps(kafka):
    kafka.topic("t")[0].add([Rec("a", key="a", ts=T0), Rec("b", key="b", ts=T0 + 1000), Rec("c", key="c", ts=T0 + 2000)])
    a = kafka.address()
    cases = [
        ("?from=2024-05-01T00:00:01Z", ["/t/b", "/t/c"]),
        (f"?from={T0 + 1000}", ["/t/b", "/t/c"]),
        (f"?until={T0 + 1000}", ["/t/a"]),
        ("?from=2024-05-01&until=2024-05-01T00:00:02", ["/t/a", "/t/b"]),
        (f"?from=+{T0 + 2000}", ["/t/c"]),
        (f"?from={T0 + 2000}&until={T0}", []),
        ("?until=-1", []),
    ]
    for suffix, expected in cases:
        assert _vesko.open(f"kafka://{a}{suffix}").nodes("/t/*") == expected, suffix


CODEC_CASES = ["none", "gzip", "snappy", "xerial", "lz4", "zstd"]


@pytest.mark.parametrize("codec", CODEC_CASES)
def test_every_codec_reads_the_same_records(kafka, codec):
    p = kafka.topic("t")[0]
    p.add([Rec(json.dumps({"n": i, "pad": "x" * 50}), key=f"k{i}", ts=T0 + i) for i in range(20)], codec=codec)
    p.add([Rec("tail", key="tail", ts=T0 + 100)], codec=codec)
    doc = _vesko.open(target(kafka))
    assert doc.values("/t/*::n") == list(range(20)) + [None]
    assert doc.values("/t/tail::") == ["tail"]


# A batch whose decoder cannot allocate its window ran out of memory: that is
# MemoryError, never a batch read as corrupt.
def test_a_batch_whose_window_cannot_be_allocated_raises_memory_error(kafka):
    p = kafka.topic("t")[0]
    p.add([Rec(json.dumps({"n": i}), key=f"k{i}", ts=T0 + i) for i in range(3)], codec="zstd-wide")
    assert _vesko.open(target(kafka)).values("/t/*::n") == [0, 1, 2]
    code = f"""
        try:
            print(_vesko.open({target(kafka)!r}).values("/t/*::n"))
        except MemoryError:
            print("MemoryError")
        except Exception as e:
            print("Exception", type(e).__name__, e)
    """
    done = run_child(code, room=24 << 20)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "MemoryError", done.stdout


# ---- the fetch as the broker sees it ----------------------------------------------------

def test_the_fetch_asks_read_committed_within_the_byte_limit(kafka):
    p = kafka.topic("t")[0]
    for i in range(3):
        p.add([Rec(f"v{i}", key=f"k{i}", ts=T0 + i)])
    doc = _vesko.open(target(kafka))
    kafka.clear()
    assert len(doc.nodes("/t/*")) == 3
    offsets = kafka.seen(2)
    assert [o["asked"] for o in offsets] == [[("t", 0, -2)], [("t", 0, -1)]]
    assert all(o["isolation"] == 1 and o["replica"] == -1 for o in offsets)
    fetches = kafka.seen(1)
    # Each pass is one fetch from the offset after the last record: the fake
    # answers every batch, so one fetch reads all.
    assert [f["asked"] for f in fetches] == [[("t", 0, 0, 8388607)]]
    assert fetches[0] | {"asked": None} == {"replica": -1, "wait": 500, "min": 1, "max": 8388607, "isolation": 1,
                                            "asked": None}
    # A topic is read once: a second walk sends nothing.
    kafka.clear()
    assert len(doc.nodes("/t/*")) == 3
    assert kafka.requests == []


def test_big_partitions_take_one_fetch_per_pass(kafka):
    p = kafka.topic("t")[0]
    big = "x" * 1_000_000
    for i in range(20):
        p.add([Rec(big, key=f"k{i}", ts=T0 + i)])
    doc = _vesko.open(target(kafka))
    kafka.clear()
    assert len(doc.nodes("/t/*")) == 20
    starts = [f["asked"][0][2] for f in kafka.seen(1)]
    assert starts == [0, 8, 16]  # 8 batches of ~1 MB fit under 8,388,607 bytes


PARTITION_SHAPES = [
    # (how the partition is filled, the locators read, the fetches' start offsets)
    ("empty", [], []),
    ("expired", [], []),
    ("past-latest", ["/t/a", "/t/b"], [0]),
    ("gaps", ["/t/a", "/t/b", "/t/c"], [0, 6]),
    ("twice", ["/t/a", "/t/b", "/t/b2", "/t/c"], [0, 2]),
    ("markers", ["/t/a", "/t/c"], [0]),
    ("marker-at-end", ["/t/a"], [0, 1]),
    ("aborted", ["/t/a", "/t/c"], [0]),
    ("log-append", ["/t/a"], [0]),
]


def shape(p, name):
    if name == "expired":
        p.add([Rec("a", key="a", ts=T0)])
        p.earliest = 1
    elif name == "past-latest":
        p.add([Rec("a", key="a", ts=T0), Rec("b", key="b", ts=T0 + 1), Rec("c", key="c", ts=T0 + 2)])
        p.latest = 2  # an open transaction: the last stable offset stops before c
    elif name == "gaps":
        p.per_fetch = 1
        p.add([Rec("a", key="a", ts=T0, offset=0), Rec("b", key="b", ts=T0 + 1, offset=5)])
        p.add([Rec("c", key="c", ts=T0 + 2, offset=9)])
    elif name == "twice":
        p.per_fetch = 1
        p.add([Rec("a", key="a", ts=T0, offset=0), Rec("b", key="b", ts=T0 + 1, offset=1)])
        p.add_raw(1, 2, batch(1, [Rec("b2", key="b2", ts=T0 + 2, offset=1), Rec("c", key="c", ts=T0 + 3, offset=2)]))
    elif name == "markers":
        p.add([Rec("a", key="a", ts=T0, offset=0)], transactional=True, producer_id=9)
        p.add_raw(1, 1, control_batch(1, 9))
        p.add([Rec("c", key="c", ts=T0 + 2, offset=2)])
    elif name == "marker-at-end":
        p.add([Rec("a", key="a", ts=T0, offset=0)], transactional=True, producer_id=9)
        p.add_raw(1, 1, control_batch(1, 9))
        p.add_raw(2, 2, control_batch(2, 9))
        p.latest = 3
    elif name == "aborted":
        p.add([Rec("a", key="a", ts=T0, offset=0)])
        p.add([Rec("x", key="x", ts=T0 + 1, offset=1)], transactional=True, producer_id=4)
        p.add_raw(2, 2, control_batch(2, 4, commit=False))
        p.add([Rec("c", key="c", ts=T0 + 3, offset=3)])
        p.aborted = [(4, 1)]
    elif name == "log-append":
        p.add([Rec("a", key="a", ts=T0)], log_append_ts=T0 + 5000)


@pytest.mark.parametrize("name,expected,starts", PARTITION_SHAPES)
def test_partition_shapes(kafka, name, expected, starts):
    shape(kafka.topic("t")[0], name)
    doc = _vesko.open(target(kafka))
    kafka.clear()
    assert doc.nodes("/t/*") == expected
    assert [f["asked"][0][2] for f in kafka.seen(1)] == starts
    if name == "log-append":
        assert doc.values("/t/a::::ts") == [utc(T0 + 5000)]


def test_equal_timestamps_keep_partition_then_offset_order(kafka):
    p0, p1 = kafka.topic("t", partitions=2)
    p1.add([Rec("x", key="b0", ts=T0), Rec("x", key="b1", ts=T0)])
    p0.add([Rec("x", key="a0", ts=T0), Rec("x", key="a1", ts=T0)])
    assert _vesko.open(target(kafka)).nodes("/t/*") == ["/t/a0", "/t/a1", "/t/b0", "/t/b1"]


# ---- failures ------------------------------------------------------------------------

def test_a_failed_partition_is_a_diagnostic_and_read_again(kafka):
    p0, p1 = kafka.topic("orders", partitions=2)
    p0.add([Rec("a", key="a", ts=T0)])
    p1.add([Rec("b", key="b", ts=T0)])
    doc = _vesko.open(target(kafka))
    p1.fetch_errors = [1]  # offset out of range: not retried
    with pytest.raises(ValueError) as info:
        doc.nodes("/orders/*")
    assert str(info.value) == ('refused: kafka: reading topic orders: kafka: orders/1: Server error OffsetOutOfRange '
                               'with message "n/a", request: Fetch orders/1 from 0, response: error code 1, '
                               'virtual: false')
    assert doc.nodes("/orders/*") == ["/orders/a", "/orders/b"]


def test_a_topic_gone_since_the_open_fails_at_once(kafka):
    kafka.topic("gone")[0].add([Rec("a", key="a", ts=T0)])
    kafka.topic("empty", partitions=0)
    doc = _vesko.open(target(kafka))
    del kafka.topics["gone"]
    with pytest.raises(ValueError) as info:
        doc.nodes("/gone/*")
    assert str(info.value) == ('refused: kafka: reading topic gone: kafka: gone/0: Server error UnknownTopicOrPartition '
                               'with message "n/a", request: leader of gone/0, response: error code 3, virtual: false')
    kafka.clear()
    assert doc.nodes("/empty/*") == []
    assert doc.nodes("/empty/*") == [] and kafka.seen(1) == [] and kafka.seen(2) == []
    assert doc.values("/empty::::partitions") == [0]


def test_transient_errors_are_retried(kafka):
    p = kafka.topic("t")[0]
    p.add([Rec("a", key="a", ts=T0)])
    p.fetch_errors = [6, 5]  # not leader, then leader not available
    doc = _vesko.open(target(kafka))
    assert doc.nodes("/t/*") == ["/t/a"]
    assert len(kafka.seen(1)) == 3


def test_a_silent_broker_meets_the_time_limit(kafka, monkeypatch):
    monkeypatch.setenv("VESKO_HTTP_TIMEOUT", "1")
    kafka.silent = True
    with pytest.raises(ValueError) as info:
        _vesko.open(target(kafka))
    assert str(info.value) == f"connecting to Kafka: kafka: Timeout: reading from 127.0.0.1:{kafka.port}: no answer within 1 s"


# ---- SASL and TLS -------------------------------------------------------------------

@pytest.fixture(scope="module")
def secured():
    b = Broker(users={"ann": "pw-s3cret", "b@b": "p:w"})
    b.topic("t")[0].add([Rec("v", key="k", ts=T0)])
    yield b
    b.close()


SASL_CASES = [
    ("ann:pw-s3cret@", "", "SCRAM-SHA-256"),
    ("ann:pw-s3cret@", "?sasl=scram-sha-512", "SCRAM-SHA-512"),
    ("ann:pw-s3cret@", "?sasl=plain", "PLAIN"),
    ("b%40b:p%3Aw@", "?sasl=scram-sha-256", "SCRAM-SHA-256"),
]


@pytest.mark.parametrize("user,suffix,mechanism", SASL_CASES)
def test_sasl_mechanisms_authenticate(secured, user, suffix, mechanism):
    secured.clear()
    doc = _vesko.open(f"kafka://{user}{secured.address()}{suffix}")
    assert doc.values("/t/k::") == ["v"]
    assert [h["mechanism"] for h in secured.seen(17)][:1] == [mechanism]


@pytest.mark.parametrize("suffix", ["", "?sasl=plain", "?sasl=scram-sha-512"])
def test_a_wrong_password_is_refused_and_masked(secured, suffix):
    with pytest.raises(ValueError) as info:
        _vesko.open(f"kafka://ann:pw-wrong@{secured.address()}{suffix}")
    assert str(info.value).startswith("connecting to Kafka: kafka: Server error SaslAuthenticationFailed")
    assert "pw-wrong" not in str(info.value)


def test_tls_trusts_the_ca_named_by_ssl_cert_file(tmp_path):
    ca, leaf, key = make_ca(tmp_path / "ca", "kafka test CA")
    b = Broker(tls=(str(leaf), str(key)))
    try:
        b.topic("t")[0].add([Rec("v", key="k", ts=T0)])
        script = ("import _vesko, sys\n"
                  "try:\n"
                  "    print(_vesko.open(sys.argv[1]).values('/t/k::'))\n"
                  "except ValueError as e:\n"
                  "    print('error', e)\n")
        env = {k: v for k, v in os.environ.items() if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}

        def run(source, trusted):
            e = dict(env, SSL_CERT_FILE=str(ca)) if trusted else env
            return subprocess.run([sys.executable, "-c", script, source], capture_output=True, text=True,
                                  env=e, check=True).stdout.strip()
        assert run(f"kafka://{b.address()}?tls=", True) == "['v']"
        assert run(f"kafka://{b.address()}?tls=false", True) == "['v']"  # any value but 0 switches it on
        assert run(f"kafka://localhost:{b.port}?tls=1", True) == "['v']"
        refused = run(f"kafka://{b.address()}?tls=", False)
        assert refused.startswith("error connecting to Kafka: kafka: Connection error: TLS handshake with "
                                  f"127.0.0.1:{b.port}: certificate verify failed")
    finally:
        b.close()


# ---- kcat as a differential ----------------------------------------------------------

@pytest.mark.skipif(shutil.which("kcat") is None, reason="kcat is not installed")
def test_kcat_reads_the_same_records(kafka):
    p0, p1 = kafka.topic("t", partitions=2)
    p0.add([Rec(json.dumps({"n": i}), key=f"a{i}", ts=T0 + 2 * i) for i in range(50)], codec="lz4")
    p1.add([Rec(json.dumps({"n": 100 + i}), key=f"b{i}", ts=T0 + 2 * i + 1) for i in range(50)], codec="zstd")
    ours = _vesko.open(target(kafka)).values("/t/*::n")
    out = subprocess.run(["kcat", "-C", "-b", kafka.address(), "-t", "t", "-e", "-o", "beginning", "-q",
                          "-f", "%T %p %o %s\\n", "-X", "check.crcs=true"],
                         capture_output=True, text=True, timeout=60, check=True).stdout
    rows = sorted((int(ts), int(p), int(o), json.loads(v)["n"]) for ts, p, o, v in
                  (line.split(" ", 3) for line in out.splitlines() if line))
    assert ours == [n for *_, n in rows]
