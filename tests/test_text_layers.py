"""Layers over prose through open(): cast and places tables, CoNLL-U analyses,
given sentences and bibliographies."""

import os

import conllu
import pytest

import _vesko

DASH = " \u2014 "
PLAY = ("Hamlet speaks to Horatio at Elsinore.\n\n"
        "The Prince of Denmark leaves Elsinore for Wittenberg. Hamlets everywhere.\n")
CAST = ("id,name,stem,mention,pattern,chain\n"
        "hamlet,Hamlet,Haml,,,\n"
        "horatio,Horatio,,Horatio,,\n"
        "prince,,,Prince of Denmark,,\n"
        "ghost,The Ghost,,,[Gg]host,\n")
PLACES = "id,name,mention\nelsinore,Elsinore,Elsinore\nwittenberg,,Wittenberg\n"


def write(directory, name, data):
    path = directory / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    return str(path)


def open_message(source, kind=ValueError):
    with pytest.raises(kind) as info:
        _vesko.open(source)
    return str(info.value)


@pytest.fixture
def play(tmp_path):
    text = write(tmp_path, "play.txt", PLAY)
    cast = write(tmp_path, "cast.csv", CAST)
    places = write(tmp_path, "places.csv", PLACES)
    return _vesko.open("corpus:" + text + "?cast=" + cast + "&places=" + places)


@pytest.mark.parametrize("query,want", [
    ("/character::onym", ["hamlet", "horatio", "prince", "ghost"]),
    ("/character::title", ["Hamlet", "Horatio", "prince", "The Ghost"]),
    ("/character[::onym = 'ghost']::pattern", ["[Gg]host"]),
    ("/place::onym", ["elsinore", "wittenberg"]),
    ("//token[::prosopon = 'hamlet']::text", ["Hamlet", "Hamlets"]),
    ("//token[::prosopon != null]::text", ["Hamlet", "Horatio", "Prince", "Hamlets"]),
    ("//token[::chora != null]::text", ["Elsinore", "Elsinore", "Wittenberg"]),
    # The characters and places named, each once.
    ("//token->(character)::onym", ["hamlet", "horatio", "prince"]),
    ("//token->(place)::title", ["Elsinore", "wittenberg"]),
    ("/character[::onym = 'hamlet']<-(character)::text", ["Hamlet", "Hamlets"]),
    ("/place[::onym = 'elsinore']<-(place) @| count", [2]),
    ("//token @| count", [19]),
])
def test_cast_and_places_tables(play, query, want):
    assert play.values(query) == want


def test_table_errors_name_the_table(tmp_path):
    text = write(tmp_path, "play.txt", PLAY)
    no_id = write(tmp_path, "no-id.csv", "name,stem\nHamlet,Haml\n")
    bad = write(tmp_path, "bad.csv", "id,pattern\nhamlet,(Haml\n")
    ragged = write(tmp_path, "ragged.csv", "id,name\nhamlet,Hamlet,extra\n")
    slow = write(tmp_path, "slow.csv", "id,pattern\nslow,^(a+)+$\n")
    os.mkfifo(tmp_path / "pipe.csv")
    pipe = str(tmp_path / "pipe.csv")
    assert open_message("corpus:" + text + "?cast=" + no_id) == (
        "corpus: reading the cast table " + no_id + ": a cast table needs an id column (found: name, stem)")
    assert open_message("corpus:" + text + "?places=" + bad).startswith(
        "corpus: reading the places table " + bad + ": cast pattern for hamlet: missing closing parenthesis")
    assert open_message("corpus:" + text + "?cast=" + ragged).startswith(
        "corpus: reading the cast table " + ragged + ": ")
    # A FIFO is no regular file: an OSError, as load raises for one.
    assert open_message("corpus:" + text + "?cast=" + pipe, OSError) == (
        "corpus: reading the cast table " + pipe + ": not a regular file")
    # A pattern past its match limit fails the open, never a quiet miss.
    long_word = write(tmp_path, "long.txt", "a" * 64 + "b here.\n")
    assert open_message("corpus:" + long_word + "?cast=" + slow) == (
        "corpus: laying the cast table " + slow + " over the text: cast pattern for slow: the pattern /^(a+)+$/ "
        "reached the match limit (10000000 steps) before it could decide; simplify the pattern or anchor it")


def test_cast_over_a_treebank_and_an_analysis(tmp_path):
    cast = write(tmp_path, "cast.csv", CAST)
    bank = write(tmp_path, "t.conllu",
                 "1\tHamlet\t_\tPROPN\t_\t_\t2\tnsubj\t_\tEntity=(e1-person-1)\n"
                 "2\tsleeps\t_\tVERB\t_\t_\t0\troot\t_\t_\n\n")
    doc = _vesko.open("corpus:" + bank + "?cast=" + cast)
    assert doc.values("//token[::prosopon = 'hamlet']::text") == ["Hamlet"]
    # An analysis laid over prose gives rows, and the persons layer reads them.
    text = write(tmp_path, "short.txt", "Hamlet sleeps.\n")
    analysis = write(tmp_path, "short.conllu",
                     "1\tHamlet\t_\tPROPN\t_\t_\t2\tnsubj\t_\t_\n2\tsleeps\t_\tVERB\t_\t_\t0\troot\t_\t_\n"
                     "3\t.\t_\tPUNCT\t_\t_\t2\tpunct\t_\t_\n\n")
    over = _vesko.open("corpus:" + text + "?conllu=" + analysis + "&cast=" + cast)
    assert over.values("//token[::prosopon = 'hamlet']->(head)::text") == ["sleeps"]


def test_given_sentences_and_their_messages(tmp_path):
    text = write(tmp_path, "essay.txt", "One two. Three\n\nFour.\n")
    sent = write(tmp_path, "essay.sent", "One\ntwo. Three\n\n   \nFour.\n")
    doc = _vesko.open("corpus:" + text + "?sentences=" + sent)
    assert doc.values("//sentence::text") == ["One", "two. Three", "Four."]
    assert doc.values("//paragraph[1]/sentence[2]/token::text") == ["two", ".", "Three"]
    short = write(tmp_path, "short.sent", "One two. Three\n")
    assert open_message("corpus:" + text + "?sentences=" + short) == (
        "corpus: " + short + ": the sentences file ends before /paragraph[2] is covered (at Four.)")
    across = write(tmp_path, "across.sent", "One two. Three Four.\n")
    assert open_message("corpus:" + text + "?sentences=" + across) == (
        "corpus: " + across + ": sentences line 1 does not match the text at /paragraph[1] (One two. Three Four.): "
        "the text reads One two. Three")


def conllu_of(sentences):
    lines = []
    for words in sentences:
        for n, (wid, form) in enumerate(words, 1):
            lines.append(f"{wid}\t{form}\t_\tX\t_\t_\t{0 if n == 1 else 1}\t{'root' if n == 1 else 'dep'}\t_\t_")
        lines.append("")
    return "\n".join(lines) + "\n"


def test_an_analysis_aligns_like_a_str_find_loop(tmp_path):
    # The peer: PyPI conllu parses the analysis, str.find places each form.
    prose = "Vamos  al cine.\n\nY luego, a casa.\n"
    analysis = conllu_of([
        [("1", "Vamos"), ("2-3", "al"), ("2", "a"), ("3", "el"), ("4", "cine"), ("5", ".")],
        [("1", "Y"), ("2", "luego"), ("3", ","), ("4", "a"), ("5", "casa"), ("6", ".")],
    ])
    text = write(tmp_path, "es.txt", prose)
    path = write(tmp_path, "es.conllu", analysis)
    doc = _vesko.open("corpus:" + text + "?conllu=" + path)
    # The plain-text reading collapses white space inside a paragraph.
    joined = "\n\n".join(" ".join(p.split()) for p in prose.split("\n\n") if p.strip())
    starts, units = [], [0, joined.index("Y luego")]
    cursor = 0
    for sentence in conllu.parse(analysis):
        pending = None
        for token in sentence:
            if isinstance(token["id"], tuple) and token["id"][1] == "-":
                cursor = joined.index(token["form"], cursor)
                pending = (token["id"][2], cursor)
                cursor += len(token["form"])
                continue
            if pending and token["id"] <= pending[0]:
                at = pending[1]
            else:
                pending = None
                at = cursor = joined.index(token["form"], cursor)
                cursor += len(token["form"])
            unit = max(u for u in units if u <= at)
            starts.append(len(joined[unit:at]))
    assert doc.values("//token::::at") == starts
    assert doc.values("//token::text") == ["Vamos", "a", "el", "cine", ".", "Y", "luego", ",", "a", "casa", "."]


def test_references_become_bibliography_entries(tmp_path):
    paper = write(tmp_path, "paper.txt",
                  "As shown before [2] and by Smith (Smith 2001, p. 4), not by (Smyth 2001).\n\n"
                  "1. Jones, Mary. Another Book. London: Verso, 1999.\n\n"
                  "2. Smith, John. The Book Title. Chicago: University Press, 2001.\n\n"
                  "See below.\n")
    doc = _vesko.open("text:" + paper + "?references=cmos")
    assert doc.values("//bib::onym") == ["1", "2"]
    assert doc.values("//bib::author") == ["Jones, Mary", "Smith, John"]
    assert doc.values("//bib::auctor") == ["Jones, Mary", "Smith, John"]
    assert doc.values("//bib::year") == ["1999", "2001"]
    # [2] by its label, (Smith 2001) by its author and year; the near miss
    # adds nothing.
    assert doc.values("//cit::target") == ["2", "2"]
    assert doc.values("//cit->(cit)::author") == ["Smith, John"]
    # Author-year citations resolve through the index; a paragraph key is
    # the author's first word and the year.
    keyed = write(tmp_path, "keyed.txt",
                  "Seen in (Smith 2001, p. 4) and not in (Smyth 2001).\n\n"
                  "Smith, John. The Book Title. Chicago: University Press, 2001.\n")
    doc = _vesko.open("text:" + keyed + "?references=cmos")
    assert doc.values("//bib::onym") == ["Smith2001"]
    assert doc.values("//cit::target") == ["Smith2001"]
    assert doc.values("//cit::locator") == ["p. 4"]
    assert doc.values("//cit->(cit)::title") == ["The Book Title"]
    assert open_message("text:" + keyed + "?references=apa") == (
        "references=apa" + DASH + "references= takes gost, gb7714, cmos, ams")
