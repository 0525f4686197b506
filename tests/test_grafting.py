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


def test_nested_archives_graft_one_level(tmp_path):
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w") as z:
        z.writestr("deep.json", '{"price": 99}')
    outer = io.BytesIO()
    with zipfile.ZipFile(outer, "w") as z:
        z.writestr("data/a.json", '{"items": [{"price": 1}]}')
        z.writestr("inner.zip", inner.getvalue())
    write(tmp_path / "d", {"x.zip": outer.getvalue()})
    d = tmp_path / "d"
    doc = _vesko.open(str(d), graft=True)
    assert doc.values("//price::") == [1]
    assert doc.nodes("//items/0") == [str(d / "x.zip") + "!/data/a.json!/items/0"]
    # Opened directly, the zip grafts its members; the zip inside stays opaque.
    assert _vesko.open(str(d / "x.zip")).values("//price::") == [1]
    assert _vesko.open(str(d / "x.zip")).nodes("//items/0") == ["/data/a.json!/items/0"]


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
