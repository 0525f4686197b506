"""Directories (with graft) and archives opened with their parseable leaves
answering as their documents: which leaves graft, the values they answer next
to Python's own readers, locators, nested archives and the flags."""

import csv
import io
import json
import os
import zipfile

import pytest

import _vesko
from archive_writer import archive_bytes


def write(root, files):
    for rel, content in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content)


# (file name, content, query, answer): one row per extension and content rule.
GRAFT_CASES = [
    ("a.json", '{"price": 3}', "//price::", [3]),
    ("A.JSON", '{"price": 3}', "//price::", [3]),
    ("a.jsonl", '{"price": 1}\n{"price": 2}\n', "//price::", [1, 2]),
    ("a.ndjson", '{"price": 1}\n', "//price::", [1]),
    ("a.yaml", "price: 4\n", "//price::", [4]),
    ("a.yml", "price: 5\n", "//price::", [5]),
    ("a.toml", "price = 6\n", "//price::", [6]),
    ("a.csv", "price,n\n7,x\n", "/*/*::price", ["7"]),
    ("a.tsv", "price\tn\n8\tx\n", "/*/*::price", ["8"]),
    ("a.xml", "<r><price>9</price></r>", "//price::", ["9"]),
    ("a.svg", "<svg><price>9</price></svg>", "//price::", ["9"]),
    ("a.xhtml", "<html><price>9</price></html>", "//price::", ["9"]),
    ("a.fb2", "<book><price>9</price></book>", "//price::", ["9"]),
    ("a.html", "<p>hello</p>", "//p::", ["hello"]),
    ("a.htm", "<p>hello</p>", "//p::", ["hello"]),
    ("a.md", "# Title\n", "//h1::", ["Title"]),
    ("a.markdown", "# Title\n", "//h1::", ["Title"]),
    ("Makefile", '  {"price": 10}', "//price::", [10]),
    ("noext", '<?xml version="1.0"?><r><price>11</price></r>', "//price::", ["11"]),
    # Markup without an extension is XML when its first element is none of HTML's.
    ("library", "<!-- list --><r><price>11</price></r>", "//price::", ["11"]),
    ("page", "<p><price>11</price></p>", "//price::", []),
    ("prose", "price: 12", "//price::", []),
    ("bad.json", '{"price": ', "//price::", []),
    ("a.bin", '{"price": 13}', "//price::", []),
    ("a.txt", '{"price": 14}', "//price::", []),
    ("a.py", "price = 15\n", "//price::", []),
]


@pytest.mark.parametrize("name,content,query,answer", GRAFT_CASES)
def test_grafting_decisions_over_a_directory_and_a_zip(tmp_path, name, content, query, answer):
    write(tmp_path / "d", {name: content})
    doc = _vesko.open(str(tmp_path / "d"), graft=True)
    assert doc.format == "fs"
    assert doc.values(query) == answer
    zpath = tmp_path / "z.zip"
    with zipfile.ZipFile(zpath, "w") as z:
        z.writestr(name, content)
    assert _vesko.open(str(zpath)).values(query) == answer
    # Without grafting nothing inside the files answers.
    assert _vesko.open(str(tmp_path / "d")).values(query) == []
    assert _vesko.open(str(zpath), no_graft=True).values(query) == []


def test_a_leaf_answers_without_an_extra_level(tmp_path):
    write(tmp_path / "d", {"a.json": json.dumps({"items": [{"price": 1}, {"price": 2}]}),
                           "b.json": json.dumps({"items": [{"price": 3}]})})
    doc = _vesko.open(str(tmp_path / "d"), descend=True)
    assert sorted(doc.values("/*/items/*/price::")) == [1, 2, 3]
    assert doc.nodes("/a.json/items/1") == [str(tmp_path / "d" / "a.json") + "!/items/1"]


def test_differential_against_python_readers(tmp_path):
    rows = [{"name": "x", "price": "1.5"}, {"name": "y", "price": "2"}]
    buf = io.StringIO()
    w = csv.DictWriter(buf, fieldnames=["name", "price"])
    w.writeheader()
    w.writerows(rows)
    data = {"a": [1, 2, {"b": "c"}], "price": 3}
    files = {"t.csv": buf.getvalue(), "j.json": json.dumps(data), "x.xml": "<r><price>4</price></r>",
             "y.yaml": "price: 5\nlist: [1, 2]\n"}
    write(tmp_path / "d", files)
    doc = _vesko.open(str(tmp_path / "d"), graft=True)
    for name in files:
        alone = _vesko.open(str(tmp_path / "d" / name))
        assert doc.values(f"/{name}//*::") == alone.values("//*::"), name
    assert doc.values("/t.csv/*::name") == [r["name"] for r in rows]
    assert doc.values("/j.json/price::") == [data["price"]]
    assert doc.values("/j.json/a/*::")[:2] == data["a"][:2]
    assert doc.values("/j.json/a/2/b::") == [data["a"][2]["b"]]


def test_encoding_and_csv_options_reach_the_leaves(tmp_path):
    write(tmp_path / "d", {"a.json": '{"name": "caf\xe9"}'.encode("latin-1"), "b.csv": "x;y\n1,5;2\n"})
    d = str(tmp_path / "d")
    assert _vesko.open(d, graft=True).values("/a.json/name::") == []  # not UTF-8, no label
    assert _vesko.open(d + "?encoding=windows-1252", graft=True).values("/a.json/name::") == ["caf\xe9"]
    assert _vesko.open(d + "?delimiter=;&decimal=comma", graft=True).values("/b.csv/*::x") == ["1.5"]


def test_a_failed_leaf_is_not_read_again(tmp_path):
    write(tmp_path / "d", {"a.json": "{bad"})
    doc = _vesko.open(str(tmp_path / "d"), graft=True)
    assert doc.values("//k::") == []
    (tmp_path / "d" / "a.json").write_text('{"k": 1}')
    assert doc.values("//k::") == []
    assert _vesko.open(str(tmp_path / "d"), graft=True).values("//k::") == [1]


def nested(kinds, leaf):
    """The archives of `kinds`, outermost first: level L is "in{L}.{kind}",
    holding "c{L}.json" (price L) and the next level; the innermost holds
    `leaf`. The outermost as {name: bytes}, and every level's name."""
    data = leaf
    names = [f"in{level}.{kind}" for level, kind in enumerate(kinds)]
    for level in reversed(range(len(kinds))):
        members = {f"c{level}.json": json.dumps({"price": level}).encode(), **data}
        data = {names[level]: archive_bytes(kinds[level], members)}
    return data, names


@pytest.mark.parametrize("kinds", [("zip", "zip"), ("zip", "tar.gz"), ("tar.gz", "zip"), ("zip", "zip", "zip"),
                                   ("tar.gz", "zip", "tar.gz")], ids="-in-".join)
def test_archives_within_archives_graft_every_level(tmp_path, kinds):
    outer, names = nested(kinds, {"deep.json": b'{"price": 99}'})
    write(tmp_path / "d", outer)
    d = tmp_path / "d"
    # In a folder and opened directly, every level reads.
    for doc in [_vesko.open(str(d), graft=True), _vesko.open(str(d / names[0]))]:
        assert sorted(doc.values("//price::")) == list(range(len(kinds))) + [99]
        assert doc.warnings == []
    assert _vesko.open(str(d / names[0])).nodes("//deep.json") == ["/" + "!/".join(names[1:] + ["deep.json"])]


def test_archives_within_archives_stop_at_the_bound_with_a_warning(tmp_path):
    outer, names = nested(("zip",) * 10, {"deep.json": b'{"price": 99}'})
    write(tmp_path / "d", outer)
    path = str(tmp_path / "d" / names[0])
    doc = _vesko.open(path)
    # Eight archives enclose a member at most: the ninth is named, not read.
    assert sorted(doc.values("//price::")) == list(range(8))
    shown = ": ".join([path] + names[1:9])
    assert doc.warnings == [f"graft: {shown} not read, it stands ungrafted: archives within archives pass 8 levels"]


def test_flags_together(tmp_path):
    write(tmp_path / "d", {"a.json": '{"k": 1}'})
    with zipfile.ZipFile(tmp_path / "z.zip", "w") as z:
        z.writestr("a.json", '{"k": 1}')
    assert _vesko.open(str(tmp_path / "d"), graft=True, no_graft=True).values("//k::") == [1]
    assert _vesko.open(str(tmp_path / "z.zip"), graft=True, no_graft=True).values("//k::") == []
    assert _vesko.open(str(tmp_path / "z.zip")).format == _vesko.open(str(tmp_path / "z.zip"), no_graft=True).format


def test_a_fifo_named_like_a_leaf_is_left_alone(tmp_path):
    write(tmp_path / "d", {"a.json": '{"k": 1}'})
    os.mkfifo(tmp_path / "d" / "x.json")
    assert _vesko.open(str(tmp_path / "d"), graft=True).values("//k::") == [1]


# File names that are no UTF-8: Latin-1, CP437 and a broken UTF-8 sequence.
UNSHOWABLE_NAMES = [b"r\xe9sum\xe9", b"r\x82sum\x82", b"bad\xc3("]


@pytest.mark.parametrize("stem", UNSHOWABLE_NAMES, ids=lambda b: b.decode("latin-1"))
def test_a_file_name_that_is_not_utf8_is_read_by_its_bytes(tmp_path, stem):
    d = os.fsencode(tmp_path / "d")
    os.mkdir(d)
    with open(d + b"/" + stem + b".md", "wb") as f:
        f.write(b"Words.\n")
    with open(d + b"/" + stem + b".json", "wb") as f:
        f.write(b'{"k": 1}')
    os.mkfifo(d + b"/" + stem + b"-fifo.json")
    text = _vesko.open("text:" + os.fsdecode(d))
    assert text.values("//paragraph::text") == ["Words."]
    grafted = _vesko.open(os.fsdecode(d), graft=True)
    assert grafted.values("//k::") == [1]
    # What cannot be read says why, its name shown with its bytes escaped.
    shown = "".join(chr(b) if b < 0x80 else f"\\x{{{b:02x}}}" for b in stem)
    for doc in (text, grafted):
        assert doc.warnings == [f"graft: {tmp_path}/d/{shown}-fifo.json not read, it stands ungrafted: "
                                "not a regular file"]


def priced_member(i, size):
    """A JSON member of about `size` bytes: prices as numbers, texts, null,
    objects and lists, at the root and below, and objects without any."""
    items = []
    kinds = [7, "8", None, {"price": 9, "n": 1}, [10, {"price": 11}], {"n": 2}]
    while len(json.dumps(items)) < size:
        k = len(items)
        item = {"id": i * 1000 + k, "tags": ["a", {"b": [k]}]}
        if k % 7 != 6:
            item["price"] = kinds[k % len(kinds)] if k % 3 else k + 0.5
        items.append(item)
    return {"price": i, "items": items, "meta": {"empty": {}, "none": []}}


def number_of(x):
    # A number, or a text that reads as one; a sum skips anything else.
    if isinstance(x, bool) or not isinstance(x, (int, float, str)):
        return 0
    return float(x) if isinstance(x, str) else x


def python_price_sum(v):
    # Every "price" member at any depth, as `//*::price @| sum` reads them.
    if isinstance(v, dict):
        return sum((number_of(x) if k == "price" else 0) + python_price_sum(x) for k, x in v.items())
    if isinstance(v, list):
        return sum(python_price_sum(x) for x in v)
    return 0


@pytest.mark.parametrize("size", [300, 3000, 6000, 40000])
def test_members_read_their_properties_as_each_document_alone(tmp_path, size):
    # Members below and above the size at which a member owns its document,
    # read in a zip and in a grafted folder, answer as each read alone.
    members = {f"d/m{i}.json": priced_member(i, size + 37 * i) for i in range(5)}
    members["d/n.json"] = [{"no": "price"}, [[], {}]]
    write(tmp_path / "src", {name: json.dumps(v) for name, v in members.items()})
    zpath = tmp_path / "z.zip"
    with zipfile.ZipFile(zpath, "w") as z:
        for name, v in members.items():
            z.writestr(name, json.dumps(v))
    for doc in (_vesko.open(str(zpath)), _vesko.open(str(tmp_path / "src"), graft=True)):
        assert doc.values("//*::price @| sum") == [float(sum(python_price_sum(v) for v in members.values()))]
        for name in members:
            alone = _vesko.open(str(tmp_path / "src" / name))
            for query in ("//*::price", "//*::", "//*::price @| count", "//price/..::id", "//*[::price]::id"):
                assert doc.values(f"/{name}{query}") == alone.values(query), (name, query)
            paths = [n.split("!", 1)[1] for n in doc.nodes(f"/{name}//price")]
            assert paths == alone.nodes("//price"), name
