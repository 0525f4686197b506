"""CoNLL-U treebanks: the text reading (sections, paragraphs, sentences) and the
corpus reading (token rows with heads, features and entities), opened by
extension or loaded by format word, held against PyPI `conllu` as an oracle."""

import random

import pytest

import _vesko

TREEBANK = (
    "# global.Entity = eid-etype-head-other\n"
    "# newdoc id = d1\n"
    "# newpar\n"
    "# sent_id = s1\n"
    "# text = The cat sat.\n"
    "1\tThe\tthe\tDET\tDT\tDefinite=Def|PronType=Art\t2\tdet\t2:det\tEntity=(e1-animal-1\n"
    "2\tcat\tcat\tNOUN\tNN\tNumber=Sing\t3\tnsubj\t3:nsubj\tEntity=e1)|ner=S-ANIMAL\n"
    "3\tsat\tsit\tVERB\tVBD\tTense=Past\t0\troot\t0:root\tSpaceAfter=No\n"
    "4\t.\t.\tPUNCT\t.\t_\t3\tpunct\t3:punct\t_\n"
    "\n"
    "# sent_id = s2\n"
    "1-2\tdel\t_\t_\t_\t_\t_\t_\t_\t_\n"
    "1\tde\tde\tADP\t_\t_\t3\tcase\t3:case\t_\n"
    "2\tel\tel\tDET\t_\t_\t3\tdet\t3:det\t_\n"
    "3\tmar\tmar\tNOUN\t_\t_\t0\troot\t0:root\t_\n"
    "3.1\tes\tser\tAUX\t_\t_\t_\t_\t3:cop\t_\n"
    "4\t«\t«\tPUNCT\t_\t_\t3\tpunct\t3.1:punct\t_\n"
    "5\t1990\t1990\tNUM\t_\t_\t3\tnummod\t3:nummod\t_\n"
    "\n"
    "# newpar id = p2\n"
    "# sent_id = s3\n"
    "1\tHi\thi\tINTJ\t_\t_\t0\troot\t0:root\t_\n"
)


@pytest.fixture
def corpus():
    return _vesko.loads(TREEBANK, "corpus-conllu")


@pytest.mark.parametrize("name", ["ud.conllu", "UD.CoNLLU", "ud.conllup", "ud.ConllUP"])
def test_open_gives_the_text_reading_by_extension(tmp_path, name):
    p = tmp_path / name
    p.write_text(TREEBANK, encoding="utf-8")
    doc = _vesko.open(str(p))
    assert doc.values("//sentence::id") == ["s1", "s2", "s3"]
    assert doc.values('//sentence[::sent_id = "s3"]::text') == ["Hi"]
    assert doc.values("//sentence::text") == ["The cat sat.", "del mar « 1990", "Hi"]
    assert doc.values("//token @| count") == [0]
    assert doc.nodes("//sentence") == [
        "/section/paragraph[1]/sentence[1]",
        "/section/paragraph[1]/sentence[2]",
        "/section/paragraph[2]/sentence",
    ]
    assert doc.values("//section::title") == ["d1"]
    assert _vesko.load(str(p)).values("//sentence::id") == ["s1", "s2", "s3"]


def test_loads_gives_the_text_reading():
    doc = _vesko.loads(TREEBANK, "conllu")
    assert doc.values("//sentence::id") == ["s1", "s2", "s3"]
    assert doc.values("//paragraph @| count") == [2]
    assert doc.values("//sentence[2]::::level") == [None]


CORPUS_QUERIES = [
    ("//token @| count", [11]),
    ("//token::lemma", ["the", "cat", "sit", ".", "de", "el", "mar", "ser", "«", "1990", "hi"]),
    ("//sentence[::sent_id = 's1']/token::upos", ["DET", "NOUN", "VERB", "PUNCT"]),
    ("//token[::text = 'The']::feats", ["Definite=Def|PronType=Art"]),
    ("//token[::text = 'The']::PronType", ["Art"]),
    ("//token[::text = 'sat']::misc", ["SpaceAfter=No"]),
    ("//token[::text = 'sat']::spaceafter", ["No"]),
    ("//token[::text = 'de']::mwt", ["del"]),
    ("//token[::text = 'de']::::mwt", ["1-2"]),
    ("//token[::text = 'mar']::::mwt", [None]),
    ("//token::::n", [1, 2, 3, 4, 5, 6, 7, None, 8, 9, 10]),
    ("//sentence[::sent_id = 's1']/token::::at", [0, 4, 8, 11]),
    ("//sentence[::sent_id = 's1']/token::::end", [3, 7, 11, 12]),
    ("//token[::text = 'cat']->(head)::text", ["sat"]),
    ("//token[::text = 'sat']<-(head)::text", ["cat", "."]),
    ("//token[::text = '«']->(ehead)::text", ["es"]),
    ("//token[::text = 'es']<-(ehead)::text", ["«"]),
    ("//token[::text = 'es']->(head)::text", []),
    ("//token<empty>::text", ["es"]),
    ("//token<number>::text", ["1990"]),
    ("//token<quote>::text", ["«"]),
    ("//token<punct>::text", [".", "«"]),
    ("//token<word> @| count", [7]),
    ("//token::entity", ["animal", ["animal", "ANIMAL"], None, None, None, None, None, None, None, None, None]),
    ("//token[::text = 'The']::mention", ["The cat"]),
]


@pytest.mark.parametrize("query,want", CORPUS_QUERIES)
def test_corpus_reading(corpus, query, want):
    got = corpus.values(query)
    if query.endswith("::entity"):
        got = [sorted(v) if isinstance(v, list) else v for v in got]
        want = [sorted(v) if isinstance(v, list) else v for v in want]
    assert got == want


SELF_HEADED = "1\ta\ta\tX\t_\t_\t1\tdep\t1:dep\t_\n"


# A row whose head is itself links to itself and back. A group ("->(head)",
# the step "->head" in parentheses) is a simple walk that never returns to its
# start, so it answers nothing here.
@pytest.mark.parametrize("query,want", [
    ("//token->head::text", ["a"]),
    ("//token<-head::text", ["a"]),
    ("//token->ehead::text", ["a"]),
    ("//token<-(head || ehead)::text", ["a"]),
    ("//token->(head)::text", []),
])
def test_a_self_headed_row(query, want):
    assert _vesko.loads(SELF_HEADED, "corpus-conllu").values(query) == want


@pytest.mark.parametrize(
    "text,line,message",
    [
        ("x.1\tw\n", 1, "malformed empty-node id x.1"),
        ("# c = 1\n\n1\ta\n\n2-1\tb\n", 5, "malformed multiword range 2-1"),
        ("1 a\n", 1, "expected tab-separated columns"),
        ("1\ta\n\tb\n", 2, "no token id"),
        ("1\ta\n99999999999\tb\n", 2, "malformed token id 99999999999"),
    ],
)
def test_bad_rows_name_their_line(tmp_path, text, line, message):
    want = "reading CoNLL-U: CoNLL-U line %d: %s" % (line, message)
    p = tmp_path / "x.conllu"
    p.write_text(text, encoding="utf-8")
    with pytest.raises(ValueError) as info:
        _vesko.open(str(p))
    # A file is named, as load names it; a text handed over has no name.
    assert str(info.value) == f"reading {p}: {want}"
    for word in ("conllu", "corpus-conllu"):
        with pytest.raises(ValueError) as info:
            _vesko.loads(text, word)
        assert str(info.value) == want


def test_corpus_reads_conllu_text_as_plain_prose():
    # Only "corpus-conllu" reads a treebank; "corpus" segments the text itself.
    doc = _vesko.loads("1\ta\n", "corpus")
    assert doc.values("//token::text") == ["1", "a"]
    assert doc.values("//token::upos") == [None, None]


# ---- Differential: PyPI conllu as the oracle --------------------------------

conllu = pytest.importorskip("conllu")

ALPHABET = "abcdefghijklmnopqrstuvwxyzÄÖüßéñ漢字,.!?-'\"«»0123456789 :=|#_"


def random_form(rng):
    n = rng.randint(1, 6)
    form = "".join(rng.choice(ALPHABET) for _ in range(n)).strip() or "w"
    # The oracle reads "_" as no value; a form that is only "_" is kept apart.
    return "x" if form == "_" else form


def random_pairs(rng, sep="="):
    pieces = []
    for _ in range(rng.randint(0, 3)):
        if rng.random() < 0.2:
            pieces.append("")  # empty piece
        else:
            pieces.append(rng.choice(["Case", "Number", "Gender", "Typo"]) + sep + rng.choice(["Nom", "Sing", "X,Y"]))
    text = "|".join(pieces)
    return text if text.strip("|") else "_"


def random_treebank(rng, sentences):
    out = []
    for s in range(sentences):
        n = rng.randint(1, 9)
        lines = ["# sent_id = s%d" % (s + 1)]
        if rng.random() < 0.5:
            lines.append("# text = " + " ".join(random_form(rng) for _ in range(n)))
        ranges = {}
        if n >= 3 and rng.random() < 0.5:
            first = rng.randint(1, n - 1)
            ranges[first] = first + 1
        empties = {rng.randint(1, n)} if rng.random() < 0.4 else set()
        root = rng.randint(1, n)
        for i in range(1, n + 1):
            if i in ranges:
                lines.append("%d-%d\t%s\t_\t_\t_\t_\t_\t_\t_\t_" % (i, ranges[i], random_form(rng)))
            head = 0 if i == root else rng.choice([j for j in range(1, n + 1) if j != i])
            rel = rng.choice(["nsubj", "obj", "nmod:poss", "acl:relcl"]) if head else "root"
            deps = "%d:%s" % (head, rel)
            if rng.random() < 0.3 and empties:
                deps += "|%d.1:%s" % (next(iter(empties)), rng.choice(["conj", "nsubj:pass"]))
            lemma = random_form(rng) if rng.random() < 0.8 else "_"
            upos = rng.choice(["NOUN", "VERB", "PUNCT", "NUM", "X", "_"])
            misc = random_pairs(rng)
            if rng.random() < 0.3:
                misc = "SpaceAfter=No" if misc == "_" else misc + "|SpaceAfter=No"
            lines.append(
                "\t".join([str(i), random_form(rng), lemma, upos, "_", random_pairs(rng), str(head), rel, deps, misc])
            )
            if i in empties:
                lines.append("%d.1\t%s\t_\t_\t_\t_\t_\t_\t%d:dep\t_" % (i, random_form(rng), i))
        out.append("\n".join(lines) + "\n")
    return "\n".join(out)


def row_text(text, path, name):
    """The line of a token whose path is given, for counting a name in it."""
    sentence = int(path.split("sentence[")[1].split("]")[0]) if "sentence[" in path else 1
    block = [b for b in text.split("\n\n") if b.strip()][sentence - 1]
    lines = [l for l in block.split("\n") if l and not l.startswith("#") and "-" not in l.split("\t")[0]]
    token = int(path.split("token[")[1].split("]")[0]) if "token[" in path else 1
    return lines[token - 1]


def none_for_blank(v):
    return None if v in (None, "_") else v


def oracle_id(tid):
    if isinstance(tid, tuple):
        return "%d%s%d" % tid
    return str(tid)


@pytest.mark.parametrize("seed", range(6))
def test_agrees_with_conllu_parse(seed):
    rng = random.Random(seed)
    text = random_treebank(rng, 12)
    want = conllu.parse(text)
    doc = _vesko.loads(text, "corpus-conllu")
    sentences = doc.values("//sentence | %(id = ::sent_id, t = ::text)")
    assert len(sentences) == len(want)
    rows = doc.values(
        "//token | %(s = ::::sentence, i = ::id, f = ::text, l = ::lemma, u = ::upos, h = ->(head)::id)"
    )
    paths = doc.nodes("//token")
    got_rows = iter(zip(rows, paths))
    checked = 0
    for number, (sentence, tokens) in enumerate(zip(sentences, want), 1):
        assert sentence["id"] == tokens.metadata["sent_id"]
        if "text" in tokens.metadata:
            assert sentence["t"] == tokens.metadata["text"]
        for token in tokens:
            if isinstance(token["id"], tuple) and token["id"][1] == "-":
                continue  # multiword lines have no row
            row, path = next(got_rows)
            assert row["s"] == number
            assert row["i"] == oracle_id(token["id"])
            assert row["f"] == token["form"]
            assert row["l"] == none_for_blank(token["lemma"])
            assert row["u"] == none_for_blank(token["upos"])
            head = token["head"]
            assert row["h"] == (None if head in (None, 0) else str(head))
            want_deps = {oracle_id(h) for _, h in (token["deps"] or []) if h != 0}
            assert set(doc.values(path + "->(ehead)::id")) == want_deps, path
            # FEATS, then MISC, by name: the first pair of a name wins here,
            # where the oracle keeps the last; names written once agree.
            feats = token["feats"] or {}
            for column in (feats, {k: v for k, v in (token["misc"] or {}).items() if k not in feats}):
                for name, value in column.items():
                    if str(row_text(text, path, name)).count(name + "=") == 1:
                        assert doc.values("%s::%s" % (path, name)) == [value or ""], (path, name)
                        checked += 1
    assert next(got_rows, None) is None
    assert checked > 10  # features and attributes were compared


# Where the reader is lenient by design, it keeps what it is given.
LENIENT = [
    # (what, text, query, want)
    ("unknown UPOS", "1\ta\t_\tWHATEVER\n", "//token::upos", ["WHATEVER"]),
    ("ids out of order", "2\tb\n1\ta\t_\t_\t_\t_\t2\n", "//token[::text = 'a']->(head)::text", ["b"]),
    ("text that disagrees", "# text = something else\n1\ta\n", "//sentence::text", ["something else"]),
    ("duplicate ids: first wins", "1\ta\n1\tb\n2\tc\t_\t_\t_\t_\t1\n", "//token[::text = 'c']->(head)::text", ["a"]),
    ("head pointing nowhere", "1\ta\t_\t_\t_\t_\t7\n", "//token->(head) @| count", [0]),
]


@pytest.mark.parametrize("what,text,query,want", LENIENT, ids=[c[0] for c in LENIENT])
def test_lenient_where_the_format_is_strict(what, text, query, want):
    assert _vesko.loads(text, "corpus-conllu").values(query) == want


def big_treebank(sentences):
    """A treebank of several MiB: sentences of varied length with characters
    of two to four bytes, so that pieces of the file end anywhere."""
    rng = random.Random(7)
    forms = ["a", "b\u00e9", "\u4e2d\u6587", "\U0001f600x", "cc"]
    out = ["# global.Entity = eid-etype-head-other\n"]
    for i in range(sentences):
        if i % 400 == 0:
            out.append("# newdoc id = d%d\n" % i)
        out.append("# sent_id = %d\n" % i)
        n = rng.randint(1, 40)
        for j in range(1, n + 1):
            form = rng.choice(forms)
            misc = "Entity=(e%d-p-1)" % i if j == 1 else "_"
            out.append("%d\t%s\t%s\tX\t_\t_\t%d\tdep\t%d:dep\t%s\n" % (j, form, form, j - 1, j - 1, misc))
        out.append("\n")
    return "".join(out)


def test_a_large_treebank_file_reads_as_its_text(tmp_path):
    text = big_treebank(30000)
    p = tmp_path / "big.conllu"
    p.write_text(text, encoding="utf-8")
    assert p.stat().st_size > 3 << 20
    opened = _vesko.open("corpus:" + str(p))
    loaded = _vesko.loads(text, "corpus-conllu")
    for query in ("//token @| count", "//sentence | conllu", "//token::entity", "//section::title", "//token::head"):
        assert opened.values(query) == loaded.values(query), query


@pytest.mark.parametrize(
    "where",
    [
        "early",  # inside the first read of the file
        "across pieces",  # a character cut where a piece of the read ends
        "after a bad line",  # the decoding fails before the bad line is reported
        "cut at the end",
    ],
)
def test_bytes_that_are_not_utf8_are_reported_as_a_whole_read_reports_them(tmp_path, where):
    data = big_treebank(30000).encode("utf-8")
    if where == "early":
        at, data = 1000, data[:1000] + b"\xff" + data[1000:]
    elif where == "across pieces":
        at = (1 << 20) + (1 << 16) - 1
        data = data[:at] + b"\xe4\xb8" + data[at:]
    elif where == "after a bad line":
        at = 2_000_000
        data = data[:500_000] + b"x\ty\n" + data[500_000:at] + b"\xc3\x28" + data[at:]
        at += 4
    else:
        at, data = len(data), data + b"\xe4\xb8"
    p = tmp_path / "bad.conllu"
    p.write_bytes(data)
    with pytest.raises(ValueError) as info:
        _vesko.open("corpus:" + str(p))
    # the line of the bad byte counted across the pieces read
    assert "not valid UTF-8 at line %d (byte %d) " % (data[:at].count(b"\n") + 1, at) in str(info.value)
    assert str(info.value).startswith("reading " + str(p) + ": ")
