"""Child steps named by an array position: the same answers on every road a document takes."""
import json
import zipfile

import pytest

import _vesko

DOC = {"items": [{"price": 1}, {"price": 2}, 7, [8, 9], {"price": 5}], "0": "key", "empty": [], "obj": {"a": 1}}
# Deep enough that a position past the first thousand is asked for.
WIDE = {"items": [{"price": i} if i % 5 else i for i in range(2000)]}

# (query, answer over DOC, answer over WIDE)
CASES = [
    ("/items/0::price", [1], [None]),  # a number has no members: null
    ("/items/1::price", [2], [1]),
    ("/items/4::price", [5], [4]),
    ("/items/5::price", [], [None]),
    ("/items/-1::price", [], []),
    ("/items/00::price", [], []),
    ("/items/+1::price", [], []),
    ("/items/2::", [7], [None]),  # an object has no value of its own
    ("/items/3/1::", [9], []),
    ("/items/1024::price", [], [1024]),
    ("/items/1999::price", [], [1999]),
    ("/items/1995::", [], [1995]),
    ("/items/2000::price", [], []),
    ("/items/4294967296::price", [], []),
    ("/0::", ["key"], []),
    ("/empty/0", [], []),
    ("/obj/0", [], []),
    ("/obj/a/0", [], []),
    ("/items/4/..", ["/items"], ["/items"]),
    ("/items/4/../0::price", [1], [None]),
    ("/items/*[1]::price", [1], [None]),
    ("/items/*[-1]::price", [5], [1999]),
    ("/items/*[2]::price", [2], [1]),
    ("/items/*[-5]::price", [1], [None]),
    ("/items/*[-6]::price", [], [1994]),
    ("/items/*[0]::price", [], []),
    ("/items/*[6]::price", [], [None]),
    ("/items/*[1500]::price", [], [1499]),
    ("/items/*[2001]::price", [], []),
    ("/items/*[-2001]::price", [], []),
    ("/items/*[1][::price > 0]::price", [1], []),
    ("/items/*[-1][::price > 1]::price", [5], [1999]),
    ("/items/*[-1][::price > 1999]::price", [], []),
    ("/items/*[-2][1]::price", [None], [1998]),
    ("/items/*[2][-1]", ["/items/1"], ["/items/1"]),
    ("/items/*[::price > 1][1]::price", [2], [2]),
    ("/items/.[3]", [], []),
    ("/*[1]", ["/items"], ["/items"]),
    ("/*[-1]", ["/obj"], ["/items"]),
    ("/obj/*[1]::", [1], []),
    ("/empty/*[1]", [], []),
    ("/items/*[1..2] @| count", [2], [2]),
    ("/items/0 @| count", [1], [1]),
    ("/items/1999 @| count", [0], [1]),
]


def answers(doc, prefix=""):
    out = []
    for query, _, _ in CASES:
        q = prefix + query
        out.append(doc.values(q) if "::" in q or "@|" in q else doc.nodes(q))
    return out


def expected(which, prefix=""):
    col = 1 if which == "doc" else 2
    out = []
    for case in CASES:
        want = case[col]
        if prefix and want and isinstance(want[0], str) and want[0].startswith("/"):
            want = [prefix + w for w in want]
        out.append(want)
    return out


@pytest.fixture
def files(tmp_path):
    (tmp_path / "doc.json").write_text(json.dumps(DOC))
    (tmp_path / "wide.json").write_text(json.dumps(WIDE))
    (tmp_path / "doc.yaml").write_text(json.dumps(DOC, indent=1))
    return tmp_path


@pytest.mark.parametrize("name,which", [("doc.json", "doc"), ("wide.json", "wide"), ("doc.yaml", "doc")])
def test_a_document_answers_each_position(files, name, which):
    doc = _vesko.open(str(files / name))
    assert answers(doc) == expected(which)
    # Asked again, once any array's table is made: the same answers.
    assert answers(doc) == expected(which)


@pytest.mark.parametrize("name,which", [("doc.json", "doc"), ("wide.json", "wide")])
def test_the_text_road_answers_each_position(files, name, which):
    text = (files / name).read_text()
    for (query, *_), want in zip(CASES, expected(which)):
        assert _vesko.run(query, text, "json") == ["" if w is None else str(w) for w in want], query


def test_the_compact_reading_answers_positions_of_its_records(files):
    # json2 keeps no node for a scalar element: only the containers answer.
    doc = _vesko.open("json2:" + str(files / "wide.json"))
    assert doc.values("/items/1::price") == [1]
    assert doc.values("/items/1024::price") == [1024]
    assert doc.values("/items/1999::price") == [1999]
    assert doc.values("/items/1995::price") == []
    assert doc.values("/items/2000::price") == []
    assert doc.values("/items/-1::price") == []


def test_a_mount_and_a_graft_answer_as_the_document(files):
    mounted = _vesko.mount([str(files / "doc.json"), str(files / "wide.json")])
    assert answers(mounted, "/doc") == expected("doc", "/doc")
    assert answers(mounted, "/wide") == expected("wide", "/wide")
    assert mounted.values("/*/items/1::price") == [2, 1]
    grafted = _vesko.open(str(files), graft=True)
    assert grafted.values("/wide.json/items/1999::price") == [1999]
    assert grafted.values("/doc.json/items/4::price") == [5]
    assert grafted.values("/doc.json/items/5::price") == []
    zpath = files / "z.zip"
    with zipfile.ZipFile(zpath, "w") as z:
        z.write(files / "wide.json", "wide.json")
    assert _vesko.open(str(zpath)).values("/wide.json/items/1024::price") == [1024]


MARKUP = (
    "<items><?note item?><!-- item --><item><p>a</p></item><other></other>text<item><p>b</p></item>"
    + "".join(f"<item><p>{i}</p></item>" for i in range(1500))
    + "<last></last></items>"
)


def place(listed, k):
    """What a position selects from the whole list."""
    n = len(listed)
    if 1 <= k <= n:
        return [listed[k - 1]]
    if k < 0 and n + k >= 0:
        return [listed[n + k]]
    return []


@pytest.mark.parametrize("fmt", ["xml", "html"])
def test_a_place_among_named_or_all_children_of_markup(fmt):
    text = MARKUP if fmt == "xml" else "<html><body>" + MARKUP + "</body></html>"
    doc = _vesko.loads(text, fmt)
    base = "/items" if fmt == "xml" else "/html/body/items"
    for step in ("item", "*", "other", "last", "nothing", "item<!element>", "item<element>", "*<!element>"):
        listed = doc.nodes(f"{base}/{step}")
        for k in (1, 2, 3, 1024, 1502, 1503, 1504, 0, -1, -2, -1502, -1503, -1504):
            assert doc.nodes(f"{base}/{step}[{k}]") == place(listed, k), (step, k)
    assert doc.values(f"{base}/item[2]/p::") == ["b"]
    assert doc.values(f"{base}/item[2][/p:: = \"b\"]/p::") == ["b"]
    assert doc.values(f"{base}/item[2][/p:: = \"a\"]/p::") == []
    assert doc.values(f"{base}/item[3][1]/p::") == ["0"]
    assert doc.values(f"{base}/item[3][2]/p::") == []
    assert doc.values(f"{base}/item[1..2]/p::") == ["a", "b"]
    assert doc.values(f"{base}/*[1]/p::") == ["a"]
    assert doc.values(f"{base}/item[1500]/p:: @| count") == [1]
