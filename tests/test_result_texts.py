"""Texts handed to Python: each character read back exactly, whatever its
width, in lines, values, record keys and node paths."""

import json

import pytest

import _vesko

TEXTS = [
    "",
    "plain ascii beyond eight bytes",
    "\u0080",
    "\u00ff",
    "\u0100",
    "\u00ff\u0100",
    "\u0100\u00ff",
    "caf\u00e9",
    "abcdefgh\u00e9",
    "\u00e9abcdefghijklmnop",
    "\u00c0\u00ff" * 40,
    "\u00e9\u20ac",
    "\u20ac\u00e9",
    "\u041c\u043e\u0441\u043a\u0432\u0430",
    "na\u00efve \u0451\u043b\u043a\u0430",
    "\U0001f600",
    "\u00e9\U0001f600",
    "x\U0001d11e\u00ff",
    "\ud7ff\ue000\uffff\U0010ffff",
    "tab\tnew\nline \u00a0 nbsp",
    "nul\u0000\u00e9\u0000",
    # Long texts: ASCII runs ending on either side of the first four
    # kilobytes, then wider characters, or none.
    "a" * 100_000,
    "a" * 4095 + "\u00e9" + "b" * 5000,
    "a" * 4096 + "\u00e9" + "b" * 5000,
    "a" * 4097 + "\u20ac",
    "a" * 4096 + "\U0001f600" + "c" * 10 + "\u00e9",
    "a" * 5000 + "\u00ff" * 3000 + "\u0100" + "\U0010ffff",
    "a" * 4094 + "\u0451" * 2000,
    # Either side of the longest text transcoded before the interpreter
    # sees it: 256 bytes of UTF-8.
    "\u00e9" * 128,
    "\u00e9" * 127 + "ab",
    "\u00e9" * 127 + "\u20ac",
    "\u0451" * 129,
    "\u00e9" * 126 + "\U0001f600",
    "\u00e9" * 200 + "\U0001f600" + "\u00e9",
    "\u00e9" * 300,
]


@pytest.mark.parametrize("text", TEXTS)
def test_values_and_lines_read_back_exactly(text):
    data = json.dumps([text, text + "\u00ff", "\u00ff" + text])
    expected = json.loads(data)
    got = _vesko.run("/*::", data, "json")
    assert got == expected
    assert [ascii(t) for t in got] == [ascii(t) for t in expected]
    assert _vesko.loads(data, "json").values("/*::") == expected


@pytest.mark.parametrize("text", [t for t in TEXTS if t and "\n" not in t and "\t" not in t])
def test_record_keys_and_node_paths_read_back_exactly(text):
    keys = [text, "k" + text]
    doc = _vesko.loads(json.dumps([{"ks": keys, "vs": [1, 2]}]), "json")
    assert doc.records("/* | %(/ks/*:: = /vs/*::)") == [{text: 1, "k" + text: 2}]
    # Each path finds its node again, a name that no bare step reads quoted.
    data = json.dumps({text: 1, "k" + text: 2})
    paths = _vesko.run("/*", data, "json")
    assert [_vesko.loads(data, "json").values(path + ":::name") for path in paths] == [[name] for name in keys]


def _mixed_stream(n, distinct):
    # Lengths on both sides of the longest text a result may share, texts
    # that differ only in their last byte, and every width of character.
    pool = []
    for i in range(distinct):
        base = TEXTS[i % len(TEXTS)]
        pool.append((base + "-" + str(i) + "x" * (i % 81))[: 1 + i % 77])
    return [pool[(i * 7919) % distinct] for i in range(n)]


@pytest.mark.parametrize(
    "stream",
    [
        _mixed_stream(90_000, 300),  # repeats throughout
        _mixed_stream(90_000, 89_000),  # few repeats: sharing gives up midway
        [f"{i % 5000:05d}" for i in range(90_000)] + ["\u00e9" * 35, "\u00e9" * 35, "e" * 70, "e" * 71, "e" * 71] * 3,
        [f"{i % 5000:05d}" for i in range(90_000)]
        + ["\u00e9" * 35, "\u00e9" * 36, "e" * 70, "e" * 71, "e" * 72, "\u0451" * 35, "\u0451" * 36] * 3,
        # Repeats the first table holds only in part, then a larger one:
        # a vocabulary wider than it, beside a few texts that always repeat.
        [t for pair in zip(_mixed_stream(100_000, 30_000), _mixed_stream(100_000, 200)) for t in pair],
        # Lines past a length byte's reach, empty ones, and short repeats
        # between them, over more than one megabyte.
        [t for i in range(6000) for t in ("\u00e9" * (i % 700) + str(i), "", f"r{i % 40}")],
    ],
    ids=["repeats", "distinct", "boundaries", "boundaries of a slot", "wide vocabulary", "long lines"],
)
def test_many_results_read_back_exactly(stream):
    data = json.dumps(stream)
    got = _vesko.run("/*::", data, "json")
    assert got == stream
    assert _vesko.loads(data, "json").values("/*::") == stream
    # Repeated results may share one str; equal texts stay equal and the list owns its items.
    del data
    assert [len(t) for t in got] == [len(t) for t in stream]
