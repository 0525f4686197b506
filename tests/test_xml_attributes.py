"""XML attribute values against lxml: literal white space normalised as XML
says, references kept, and the value written by '| xml' read back alike."""

import random

from lxml import etree

import _vesko

PIECES = ["a", "b", " ", "\t", "\n", "\r", "\r\n", "&#9;", "&#10;", "&#13;", "&#x20;", "&amp;", "&lt;", "é", "\u4e2d"]


def documents(seed, count):
    rng = random.Random(seed)
    def value():
        return "".join(rng.choice(PIECES) for _ in range(rng.randint(0, 12)))
    for _ in range(count):
        quote = rng.choice(['"', "'"])
        yield f"<r k={quote}{value()}{quote}><s t={quote}{value()}{quote}/></r>"


def test_attribute_values_read_as_lxml_reads_them():
    for text in documents(7, 300):
        root = etree.fromstring(text.encode())
        doc = _vesko.loads(text, "xml")
        assert doc.values("/r::k") == [root.get("k")], repr(text)
        assert doc.values("/r/s::t") == [root[0].get("t")], repr(text)
        # Written and read again, each value is what it was.
        written = etree.fromstring(doc.values("/r | xml")[0].encode())
        assert (written.get("k"), written[0].get("t")) == (root.get("k"), root[0].get("t")), repr(text)
