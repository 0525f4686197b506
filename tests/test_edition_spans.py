"""Spans, notes and links of literary editions read as written: a span covers
its own words whatever milestones (verses, page breaks, milestones) stand
before it in its paragraph, a note's text holds none of its hidden keys, and
a link's words are text while its target is a property of the link. The XML
editions are held to lxml's reading of the same elements."""

import pytest
from lxml import etree

import _vesko

OSIS_NS = "http://www.bibletechnologies.net/2003/OSIS/namespace"
TEI_NS = "http://www.tei-c.org/ns/1.0"


def usfm(before):
    return f"\\id GEN\n\\c 1\n\\p\n{before}\\v 9 Praise the \\nd Lord\\nd* now.\n"


def usx(before):
    return ("<usx version='3.0'><book code='GEN' style='id'>Genesis</book><chapter number='1' style='c'/>"
            f"<para style='p'>{before}<verse number='9' style='v'/>Praise the <char style='nd'>Lord</char> now.</para>"
            "</usx>")


def osis(before):
    return (f"<?xml version='1.0'?><osis xmlns='{OSIS_NS}'><osisText><header><work osisWork='x'/></header>"
            f"<div type='book' osisID='Gen'><chapter osisID='Gen.1'><p>{before}<verse osisID='Gen.1.9'>Praise the "
            "<divineName>Lord</divineName> now.</verse></p></chapter></div></osisText></osis>")


def tei(body):
    return (f"<TEI xmlns='{TEI_NS}'><teiHeader><fileDesc><titleStmt><title>t</title></titleStmt></fileDesc>"
            f"</teiHeader><text><body>{body}</body></text></TEI>")


def tei_span(before):
    return tei(f"<p>Written on {before}the <hi rend='i'>vellum</hi> page.</p>")


def fb2(body):
    return ("<?xml version='1.0'?><FictionBook xmlns='http://www.gribuser.ru/xml/fictionbook/2.0' "
            "xmlns:l='http://www.w3.org/1999/xlink'><description><title-info><book-title>B</book-title>"
            f"</title-info></description><body>{body}</body></FictionBook>")


def verses(n, form):
    out = []
    for k in range(1, n + 1):
        if form == "usfm":
            out.append(f"\\v {k} Verse {k}.\n")
        elif form == "usx":
            out.append(f"<verse number='{k}' style='v'/>Verse {k}. ")
        else:
            out.append(f"<verse osisID='Gen.1.{k}'>Verse {k}.</verse> ")
    return "".join(out)


def xml_words(text, tag):
    """The words of every element named `tag`, as lxml reads them."""
    root = etree.fromstring(text.encode())
    return [" ".join("".join(e.itertext()).split()) for e in root.iter() if etree.QName(e).localname == tag]


# (file name, text, query, element whose words the span holds, or None for
# the USFM marker). The milestones stand before the span in its paragraph.
SPANS = [(f"a{n}.usfm", usfm(verses(n, "usfm")), "//phrase::text", None) for n in (0, 1, 3)]
SPANS += [(f"a{n}.usx", usx(verses(n, "usx")), "//phrase::text", "char") for n in (0, 1, 3)]
SPANS += [(f"a{n}.osis", osis(verses(n, "osis")), "//phrase::text", "divineName") for n in (0, 1, 3)]
SPANS += [(f"{name}.xml", tei_span(before), "//emphasis::text", "hi") for name, before in [
    ("plain", ""), ("pb", "<pb n='2'/>"), ("pb2", "<pb n='2'/> <pb n='3'/>"), ("milestone", "<milestone unit='x'/>"),
    ("milestones", "<milestone unit='x'/><milestone unit='y'/>"), ("lb", "<lb/>"), ("anchor", "<anchor xml:id='a'/>"),
]]


@pytest.mark.parametrize("name,text,query,tag", SPANS, ids=[c[0] for c in SPANS])
def test_span_after_milestones_covers_its_own_words(tmp_path, monkeypatch, name, text, query, tag):
    monkeypatch.chdir(tmp_path)
    (tmp_path / name).write_text(text, encoding="utf-8")
    expected = ["Lord"] if tag is None else xml_words(text, tag)
    assert _vesko.open("lit:" + name).values(query) == expected


NOTE_OSIS = osis(
    "<verse osisID='Gen.1.1'>In the beginning<note type='study' osisRef='Gen.1.1'>A study note.</note> God.</verse> "
    "<verse osisID='Gen.1.2'>And<note type='crossReference' osisRef='Gen.1.2'><reference osisRef='Ps.18.6'>Ps 18.6"
    "</reference></note> the <reference osisRef='Ps.1.1'>earth</reference>.</verse> ")
NOTE_USX = ("<usx version='3.0'><book code='GEN' style='id'>Genesis</book><chapter number='1' style='c'/>"
            "<para style='p'><verse number='1' style='v'/>Light.<note caller='+' style='f'><char style='fr'>1.1 </char>"
            "<char style='ft'>Or </char><char style='fq'>day</char></note></para></usx>")
NOTE_USFM = "\\id GEN\n\\c 1\n\\p\n\\v 1 Light.\\f + \\fr 1.1 \\ft Or \\fq day\\f*\n"
LINK_TEI = tei("<p>See <ref target='#l2'>the next letter</ref>.</p><p xml:id='l2'>Dear friend.</p>")
LINK_FB2 = fb2("<section><p>See <a l:href='#c2'>the second chapter</a>.</p></section>"
               "<section id='c2'><p>Two.</p></section>")


# (file name, text, query, expected): what a reader sees, with the targets
# and keys held apart.
TEXTS = [
    ("notes.osis", NOTE_OSIS, "//footnote/paragraph::text", ["A study note.", "Ps 18.6"]),
    ("notes.osis", NOTE_OSIS, "/paragraph::text", ["gen", "In the beginning God. And the earth. Praise the Lord now."]),
    ("note.usx", NOTE_USX, "//footnote/paragraph::text", ["1.1 Or day"]),
    ("note.usfm", NOTE_USFM, "//footnote/paragraph::text", ["1.1 Or day"]),
    ("link.xml", LINK_TEI, "/paragraph::text", ["t", "See the next letter.", "Dear friend."]),
    ("link.xml", LINK_TEI, "//ref::text", ["the next letter"]),
    ("link.xml", LINK_TEI, "//ref::target", ["l2"]),
    ("link.fb2", LINK_FB2, "/paragraph::text", ["B", "See the second chapter.", "Two."]),
    ("link.fb2", LINK_FB2, "//ref::target", ["c2"]),
]


@pytest.mark.parametrize("name,text,query,expected", TEXTS, ids=[f"{c[0]}:{c[2]}" for c in TEXTS])
def test_hidden_keys_stay_out_and_link_words_stay_in(tmp_path, monkeypatch, name, text, query, expected):
    monkeypatch.chdir(tmp_path)
    (tmp_path / name).write_text(text, encoding="utf-8")
    assert _vesko.open("lit:" + name).values(query) == expected
