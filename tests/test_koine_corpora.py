"""Annotated corpora (RNC, PROIEL, OpenCorpora) read through the lit: and
koine: views, and the importers against lxml on generated well-formed files:
token counts, forms and lemmas."""

import random

import pytest

import _vesko

RNC = ("<html><head><meta name='author' content='Ann'/><title>Дом</title></head><body>"
       "<p><se><w><ana lex='дом' gr='S,m,inan=sg,nom'/>Дом</w> <w><ana lex='стоять' gr='V,ipf=sg,praes'/>стоит</w>."
       "</se> <se><w><ana lex='да' gr='PART'/>Да</w>.</se></p></body></html>")
PROIEL = ("<proiel><source><title>Evangelium</title><author>Marcus</author><div><title>Caput 1</title>"
          "<sentence id='10' presentation-after=' '><token id='1' form='Initium' lemma='initium' part-of-speech='Nb'"
          " morphology='-s---na--i' head-id='2' relation='sub' citation-part='MARK 1.1'"
          " presentation-after=' '/><token id='2' form='evangelii'"
          " lemma='evangelium' part-of-speech='Nb' relation='pred' presentation-after='. '/></sentence>"
          "</div></source></proiel>")
OPENCORPORA = ("<annotation><text id='1' name='Первый'><paragraphs><paragraph><sentence id='7'>"
               "<source>Кошки спят.</source><tokens><token id='1' text='Кошки'><tfr><v><l id='1' t='кошка'>"
               "<g v='NOUN'/><g v='anim'/><g v='plur'/></l></v></tfr></token><token id='2' text='спят'><tfr><v>"
               "<l id='2' t='спать'><g v='VERB'/></l></v></tfr></token><token id='3' text='.'><tfr><v><l id='3' t='.'>"
               "<g v='PNCT'/></l></v></tfr></token></tokens></sentence></paragraph></paragraphs></text></annotation>")

# (file name, text, source template, query, expected values)
CASES = [
    ("a.xml", RNC, "lit:{p}?format=rnc", ".::title", ["Дом"]),
    ("a.xml", RNC, "lit:{p}?format=rnc", ".::author", ["Ann"]),
    ("a.xml", RNC, "lit:{p}?format=rnc", "//paragraph[3]::text", ["Дом стоит. Да."]),
    ("a.xml", RNC, "lit:{p}?format=rnc", "//token[::lemma != null]::lemma", ["дом", "стоять", "да"]),
    ("a.xml", RNC, "lit:{p}?format=rnc", "//token[::lemma != null]::upos", ["S", "V", "PART"]),
    ("a.xml", RNC, "lit:{p}?format=rnc", "//token[::lemma != null]::feats", ["m,inan=sg,nom", "ipf=sg,praes", None]),
    ("a.xml", RNC, "lit:{p}?format=rnc", "//paragraph[3]/sentence::text", ["Дом стоит.", "Да."]),
    ("a.xml", RNC, "koine:{p}?format=rnc", "//paragraph::text", ["Дом", "Ann", "Дом стоит. Да."]),
    ("b.xml", PROIEL, "lit:{p}", ".::title", ["Evangelium"]),
    ("b.xml", PROIEL, "lit:{p}?format=proiel", "//section::lemma", ["Caput 1"]),
    ("b.xml", PROIEL, "lit:{p}?format=proiel", "//section//sentence::id", [None, "10"]),
    ("b.xml", PROIEL, "lit:{p}?format=proiel", "//section//sentence[::id = '10']::text", ["Initium evangelii."]),
    ("b.xml", PROIEL, "lit:{p}?format=proiel", "//token[::lemma != null]::lemma", ["initium", "evangelium"]),
    ("b.xml", PROIEL, "koine:{p}?format=proiel", "//section::lemma", ["Caput 1"]),
    ("c.xml", OPENCORPORA, "lit:{p}", ".::title", ["Первый"]),
    ("c.xml", OPENCORPORA, "lit:{p}?format=opencorpora", "//sentence[::id = '7']::text", ["Кошки спят."]),
    ("c.xml", OPENCORPORA, "lit:{p}?format=opencorpora", "//token[::lemma != null]::lemma", ["кошка", "спать", "."]),
    ("c.xml", OPENCORPORA, "lit:{p}?format=opencorpora", "//token[::lemma != null]::feats", ["anim,plur", None, None]),
]


@pytest.mark.parametrize("name,text,template,query,expected", CASES)
def test_corpus_files(tmp_path, monkeypatch, name, text, template, query, expected):
    monkeypatch.chdir(tmp_path)
    (tmp_path / name).write_text(text, encoding="utf-8")
    doc = _vesko.open(template.format(p=name))
    assert doc.values(query) == expected


@pytest.mark.parametrize("word,text,expected", [
    ("proiel", "<proiel><annotation><x>",
     "missing or unreadable resource: tei import: unterminated <annotation> at line 1 column 9"),
    ("proiel", "<proiel><sentence><token form='a'>",
     "missing or unreadable resource: tei import: unterminated <token> at line 1 column 19"),
    ("rnc", "<html><p><!-- open", "missing or unreadable resource: tei import: unterminated comment at line 1 column 10"),
    ("opencorpora", "<annotation><text name='x",
     "missing or unreadable resource: tei import: unterminated tag at line 1 column 13"),
])
def test_corpus_failures(tmp_path, monkeypatch, word, text, expected):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "f.xml").write_text(text, encoding="utf-8")
    with pytest.raises(ValueError) as e:
        _vesko.open(f"lit:f.xml?format={word}").values(".")
    assert str(e.value).endswith(expected)


# ---- Differential against lxml -------------------------------------------------

etree = pytest.importorskip("lxml.etree")

LETTERS = "abcdefghijklmnopqrstuvwxyzабвгдежз"


def word(rng):
    # Entities in the forms and lemmas: the importer decodes them once, as lxml.
    w = "".join(rng.choice(LETTERS) for _ in range(rng.randint(1, 8)))
    return w + rng.choice(["", "", "&amp;", "&lt;q", "&#x44;"])


def rnc_file(rng, sentences):
    out = ["<html><head><title>R</title></head><body>"]
    for s in range(sentences):
        if s % 3 == 0:
            out.append("<p>")
        ws = [f"<w><ana lex='{word(rng)}' gr='S,m'/>{word(rng)}</w>" for _ in range(rng.randint(1, 6))]
        out.append("<se>" + " ".join(ws) + "</se> ")
        if s % 3 == 2 or s == sentences - 1:
            out.append("</p>")
    return "".join(out) + "</body></html>"


def proiel_file(rng, sentences):
    out = ["<proiel><source><title>P</title><div><title>D</title>"]
    n = 0
    for s in range(sentences):
        out.append(f"<sentence id='{s + 1}'>")
        for _ in range(rng.randint(1, 6)):
            n += 1
            out.append(f"<token id='{n}' form='{word(rng)}' lemma='{word(rng)}' part-of-speech='Nb' "
                       f"presentation-after=' ' head-id='{n - 1}' relation='atr'/>")
        out.append("</sentence>")
    return "".join(out) + "</div></source></proiel>"


def opencorpora_file(rng, sentences):
    out = ["<annotation><text name='O'><paragraphs><paragraph>"]
    for s in range(sentences):
        forms = [word(rng) for _ in range(rng.randint(1, 6))]
        source = " ".join(forms)
        toks = "".join(f"<token text='{f}'><tfr><v><l t='{word(rng)}'><g v='NOUN'/></l></v></tfr></token>"
                       for f in forms)
        out.append(f"<sentence id='{s + 1}'><source>{source}</source><tokens>{toks}</tokens></sentence>")
    return "".join(out) + "</paragraph></paragraphs></text></annotation>"


# (format word, generator, element of a token, its form, its lemma)
FORMATS = [
    ("rnc", rnc_file, "w", lambda e: "".join(e.itertext()), lambda e: e.find("ana").get("lex")),
    ("proiel", proiel_file, "token", lambda e: e.get("form"), lambda e: e.get("lemma")),
    ("opencorpora", opencorpora_file, "token", lambda e: e.get("text"), lambda e: e.find(".//l").get("t")),
]


@pytest.mark.parametrize("fmt,make,element,form,lemma", FORMATS)
@pytest.mark.parametrize("seed", range(3))
def test_tokens_match_lxml(tmp_path, monkeypatch, fmt, make, element, form, lemma, seed):
    monkeypatch.chdir(tmp_path)
    text = make(random.Random(seed), 40)
    (tmp_path / "g.xml").write_text(text, encoding="utf-8")
    root = etree.fromstring(text.encode("utf-8"))
    tokens = list(root.iter(element))
    doc = _vesko.open(f"lit:g.xml?format={fmt}")
    assert doc.values("//token[::lemma != null] @| count") == [len(tokens)]
    assert doc.values("//token[::lemma != null]::lemma") == [lemma(t) for t in tokens]
    assert doc.values("//sentence[::id != null] @| count") == [len(list(root.iter("sentence" if fmt != "rnc" else "se")))]
    # The forms, in order, are the text the document holds between the tokens.
    assert "".join(doc.values("//token[::lemma != null]::text")) == "".join(form(t) for t in tokens)
