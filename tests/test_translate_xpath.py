"""translate(source, "xpath"): the text each XPath expression becomes, the
errors it raises, and a differential run of the translations against lxml."""

import math
from pathlib import Path

import pytest

from translate_support import assert_parses

# (XPath, query text)
TEXTS = [
    # location paths and unions
    ("/", "^"),
    ("/a/b", "/a/b"),
    ("//a/b", "//a/b"),
    ("/a/*", "/a/*"),
    ("/a/.", "/a"),
    ("/a/..", "/a\\*"),
    ("/a/@id", "/a[::id != null]::id"),
    ("/a/text()", "/a::"),
    ("/a//text()", "/a::"),
    ("/a/self::b", '/a[:::name = "b"]'),
    ("/a/self::*", "/a"),
    ("/a/self::node()/b", "/a/b"),
    ("/a/following-sibling::b", "/a>>b"),
    ("/a/preceding-sibling::*", "/a<<*"),
    ("/a/parent::node()", "/a\\*"),
    ("/a/parent::b/c", "/a\\b/c"),
    ("/a/child::b", "/a/b"),
    ("/a/attribute::id", "/a[::id != null]::id"),
    ("/a/descendant-or-self::b", "/a//b"),
    ("/descendant::a[1]", "//a[1]"),
    ("//a[1]", "//a[1]"),
    ("//a[last()]", "//a[-1]"),
    ("/a/b[last() - 2]", "/a/b[-3]"),
    ("/a/b[last()-0]", "/a/b[-1]"),
    ("/a/b[position() < 3]", "/a/b[..2]"),
    ("/a/b[position() <= 3]", "/a/b[..3]"),
    ("/a/b[position() > 3]", "/a/b[4..]"),
    ("/a/b[position() >= 007]", "/a/b[7..]"),
    ("/a/b[position() = 2]", "/a/b[2]"),
    ("/a/b[position() < 0]", "/a/b[..0]"),
    ("/a/b[position()<1]", "/a/b[..0]"),
    ("/a[007]", "/a[007]"),
    ("/a[1][2]", "/a[1][2]"),
    ("/a/*[2]/b", "/a/*[2]/b"),
    ("/a/x:b", "/a/'x:b'"),
    ("/a/b-c.d_e", "/a/b-c.d_e"),
    ("/\u00e9l\u00e8ve", "/\u00e9l\u00e8ve"),
    ("/a | /b", "/a || /b"),
    ("/ | /a", "^ || /a"),
    ("/x//a[1] | /y//b[1]", "/x//a[1] || /y//b[1]"),
    ("/.", "^"),
    ("/./a", "/a"),
    ("/self::node()", "^"),
    ("/..", "\\*"),
    ("\t/a\n/ b ", "/a/b"),
    # count and sum as the whole expression
    ("count(/a | /b)", "/a || /b @| count"),
    # predicates
    ("/a[@id = 'x']", '/a[::id = "x"]'),
    ("/a[b]", "/a[/b]"),
    ("/a[b/c = 2]", "/a[/b/c:: = 2]"),
    ("/a[b//c]", "/a[/b//c]"),
    ("/a[. = 'x']", '/a[:: = "x"]'),
    ("/a[./b]", "/a[/b]"),
    ("/a[.//b]", "/a[//b]"),
    ("/a[./@x]", "/a[::x != null]"),
    ("/a[b/@id]", "/a[/b::id != null]"),
    ("/a[*]", "/a[/*]"),
    ("/a[b/*/c]", "/a[/b/*/c]"),
    ("/a[@x and not(@y)]", "/a[::x != null && !(::y != null)]"),
    ("/a[@x = 1 or @y = 2 or @z = 3]", "/a[::x = 1 || ::y = 2 || ::z = 3]"),
    ("/a[(@x or @y) and b]", "/a[(::x != null || ::y != null) && /b]"),
    ("/a[@x or @y and b]", "/a[::x != null || ::y != null && /b]"),
    # an attribute alone tests that it exists, an empty value included
    ("count(//a[@href])", "//a[::href != null] @| count"),
    ("//a[not(@href)]", "//a[!(::href != null)]"),
    ("/a[(@x)]", "/a[(::x != null)]"),
    ("/a[contains(@x, 'y')]", '/a[::x *= "y"]'),
    ("/a[not(not(b))]", "/a[!(!(/b))]"),
    ("/a[contains(b, 'z')]", '/a[/b:: *= "z"]'),
    ("/a[contains(@t, \"it's\")]", "/a[::t *= \"it's\"]"),
    ("/a[contains(., b)]", "/a[:: *= /b::]"),
    ("/a[starts-with(name, 'a.b')]", "/a[/name:: == (/^a\\.b/)]"),
    ("/a[starts-with(@p, '\\^$.|?*+[]{}/')]", "/a[::p == (/^\\\\\\^\\$\\.\\|\\?\\*\\+\\[\\]\\{\\}//)]"),
    ("/a[@n > .5]", "/a[::n > 0.5]"),
    ("/a[@n >= 1.]", "/a[::n >= 1.]"),
    ("/a[2 > @n]", "/a[2 > ::n]"),
    ("/a[@x = 'say \"hi\"']", "/a[::x = 'say \"hi\"']"),
    ("/a[x:b = 1]", "/a[/'x:b':: = 1]"),
    ("/a[or]", "/a[/or]"),
    ("/a/b[c][1]", "/a/b[/c][1]"),
    ("//a[b = 1]", "//a[/b:: = 1]"),
    # written so that the answer stays XPath's
    ("/a[@n != 2]", "/a[::n != 2 && ::n != null]"),
    ("/a[b != 'x']", '/a[/b:: != "x" && /b:: != null]'),
    ("/a[@x = @y]", "/a[::x = ::y && ::x != null && ::y != null]"),
    ("/a[@n < 2]", "/a[::n < 2]"),
    ("/a/b/@n", "/a/b[::n != null]::n"),
    ("count(/a/@n)", "/a[::n != null]::n @| count"),
    ("/a/parent::*", "/a\\*[:::name != null]"),
    ("/a/c | /a/b", '/a/*[:::name = "c" || :::name = "b"]'),
    ("//c | //b", '//*[:::name = "c" || :::name = "b"]'),
    ("/a|/b|/c", "/a || /b || /c"),
    ("/a/b | /a/b", "/a/b || /a/b"),
    ("count(/a|/b|//c)", "/a || /b || //c @| count"),
]

# (XPath, the message of its ValueError)
SYNTAX = "XPath syntax error at offset "
REFUSED = "unsupported XPath construct: "
SUM = "cannot translate sum() keeping its meaning: XPath's sum is 0 over no nodes and NaN over a text that is no number"
ANCESTORS = "cannot translate the {}:: axis keeping its meaning: XPath lists ancestors in document order, the query nearest first"
UNION = ("cannot translate this union keeping its meaning: XPath lists a union in document order, the query one "
         "alternative after the other")
TEXT_IN_PREDICATE = ("cannot translate text() in a predicate keeping its meaning: XPath's text() is each text node of "
                     "the element, the query's :: its whole text")
ERRORS = [
    # no query text keeps the answer
    ("sum(/a/b)", REFUSED + SUM),
    ("sum(/a/text())", REFUSED + SUM),
    ("sum(//c)", REFUSED + SUM),
    ("/@id", REFUSED + "cannot translate an attribute of the root keeping its meaning: the root node has no "
     "attributes, so XPath selects none"),
    ("/a/ancestor::*", REFUSED + ANCESTORS.format("ancestor")),
    ("/a/b/c/ancestor::*", REFUSED + ANCESTORS.format("ancestor")),
    ("/a/ancestor-or-self::b", REFUSED + ANCESTORS.format("ancestor-or-self")),
    ("/a/b/ancestor-or-self::*", REFUSED + ANCESTORS.format("ancestor-or-self")),
    ("/a|/b|//c", REFUSED + UNION),
    ("/a/b[1] | /a/c", REFUSED + UNION),
    ("/a | /", REFUSED + "cannot translate a union with the root after another path keeping its meaning: XPath lists "
     "the root first, the query one alternative after the other"),
    ("/a[text() = 'x']", REFUSED + TEXT_IN_PREDICATE),
    ("/a/b[text() = 'one']", REFUSED + TEXT_IN_PREDICATE),
    ("/a[b/text() = 'x']", REFUSED + TEXT_IN_PREDICATE),
    ("/a[b < c]", REFUSED + "cannot translate '<' without a number on either side keeping its meaning: XPath "
     "compares both sides as numbers, the query compares texts as texts"),
    ("/a[@t >= 'b']", REFUSED + "cannot translate '>=' without a number on either side keeping its meaning: XPath "
     "compares both sides as numbers, the query compares texts as texts"),
    # tokens
    ("/a[b!c]", SYNTAX + "4: lone '!'"),
    ("/a[@x='1]", SYNTAX + "6: unterminated string literal"),
    ("/\u00e9\u00e9[@x='1]", SYNTAX + "7: unterminated string literal"),
    ("/\U0001d400[b!c]", SYNTAX + "4: lone '!'"),
    ("/a/\U0001f600", SYNTAX + "3: unexpected '\U0001f600'"),
    ("/a + /b", SYNTAX + "3: unexpected '+'"),
    ("/a[$x]", SYNTAX + "3: unexpected '$'"),
    ("/a:", SYNTAX + "2: unexpected ':'"),
    ("/a/b]", SYNTAX + "4: unexpected trailing ']'"),
    ("/a /b)", SYNTAX + "5: unexpected trailing ')'"),
    ("/a/b | ", REFUSED + "relative paths (Vesko queries are root-anchored; start with / or //)"),
    ("/a 'x'", SYNTAX + "3: unexpected trailing ''x''"),
    ("/a x::b", SYNTAX + "3: unexpected trailing 'x::'"),
    ("/a/parent::b[1]", SYNTAX + "12: unexpected trailing '['"),
    ("/a/@id[1]", SYNTAX + "6: unexpected trailing '['"),
    # the entry
    ("", REFUSED + "relative paths (Vesko queries are root-anchored; start with / or //)"),
    (" \u3000 ", REFUSED + "relative paths (Vesko queries are root-anchored; start with / or //)"),
    ("count (/a)", REFUSED + "relative paths (Vesko queries are root-anchored; start with / or //)"),
    ("a/b", REFUSED + "relative paths (Vesko queries are root-anchored; start with / or //)"),
    ("/a | b", REFUSED + "relative paths (Vesko queries are root-anchored; start with / or //)"),
    ("/a/count(b)", REFUSED + "the count() node test"),
    ("count(/a", SYNTAX + "0: expected ')' to close count"),
    ("count(/)", SYNTAX + "0: expected a step, found )"),
    ("count(/a]", SYNTAX + "8: expected ')' to close count"),
    ("sum(/a | /b)", SYNTAX + "7: expected ')' to close sum"),
    ("sum(/a", SYNTAX + "0: expected ')' to close sum"),
    ("count(/a) | /b", SYNTAX + "10: unexpected trailing '|'"),
    # location paths
    ("//", SYNTAX + "0: '//' needs a step"),
    ("// | /a", SYNTAX + "0: '//' needs a step"),
    ("/a/", SYNTAX + "0: expected a step, found end"),
    ("/a/(", SYNTAX + "0: expected a step, found ("),
    ("/a/ | /b", SYNTAX + "0: expected a step, found |"),
    ("/a/'x'", SYNTAX + "0: expected a step, found 'x'"),
    ("/a/@id/b", REFUSED + "steps after an attribute or text() step"),
    ("/a/text()/b", REFUSED + "steps after an attribute or text() step"),
    ("/a/@*", REFUSED + "@* (Vesko projects one named property at a time)"),
    ("/a/@b()", SYNTAX + "0: expected an attribute name"),
    ("/a/@", SYNTAX + "0: expected an attribute name"),
    ("/a/following::b", REFUSED + "the following:: axis (no Vesko equivalent)"),
    ("/a/preceding::b", REFUSED + "the preceding:: axis (no Vesko equivalent)"),
    ("/a/namespace::*", REFUSED + "the namespace:: axis (no Vesko equivalent)"),
    ("/a/parent::text()", SYNTAX + "0: bad parent:: node test"),
    ("/a/ancestor-or-self::1", SYNTAX + "0: bad ancestor:: node test"),
    ("/a/self::", SYNTAX + "0: bad self:: node test"),
    ("/a/following-sibling::@b", SYNTAX + "0: bad following-sibling:: node test"),
    ("/a/parent::node(", SYNTAX + "0: expected ')'"),
    ("/a/text(", SYNTAX + "0: expected ')'"),
    ("/a/comment()", REFUSED + "the comment() node test"),
    ("/a/node()", REFUSED + "node() (Vesko navigates elements only)"),
    ("/a[1.5]", REFUSED + "the non-integer position [1.5]"),
    ("/a[.5]", REFUSED + "the non-integer position [0.5]"),
    ("/a[position() = 1.5]", REFUSED + "position() = 1.5 (non-integer)"),
    ("/a[position() != 2]", REFUSED + "position() != 2"),
    ("/a[position() != 02]", REFUSED + "position() != 2"),
    ("/a[position() 1]", SYNTAX + "0: expected a comparison after position()"),
    ("/a[position()", SYNTAX + "0: expected a comparison after position()"),
    ("/a[position() > b]", SYNTAX + "0: expected a number after position() comparison"),
    ("/a[position() = 1 and b]", SYNTAX + "18: expected ']' to close the predicate"),
    ("/a[last() - b]", SYNTAX + "0: expected a number after last() -"),
    ("/a[last() - 1.5]", REFUSED + "last() - 1.5 (non-integer)"),
    ("/a[last() > 1]", SYNTAX + "10: expected ']' to close the predicate"),
    ("/a[1", SYNTAX + "0: expected ']' to close the predicate"),
    ("/a[position() > 18446744073709551615]", REFUSED + "position() > 18446744073709551615 (out of range)"),
    ("/a[last() - 9223372036854775807]", REFUSED + "last() - 9223372036854775807 (out of range)"),
    # steps that read nothing below the node they start from, after "//"
    ("//@id", REFUSED + "attributes after // (write the element step first, as //*/@name)"),
    ("/a//@id", REFUSED + "attributes after // (write the element step first, as //*/@name)"),
    ("//attribute::id", REFUSED + "attributes after // (write the element step first, as //*/@name)"),
    ("/a//..", REFUSED + ".. after // (write the element step first, as //*/..)"),
    ("//.", REFUSED + ". after // (write the element step first, as //*/.)"),
    ("/a//parent::b", REFUSED + "parent::b after // (write the element step first, as //*/parent::b)"),
    ("//self::*", REFUSED + "self::* after // (write the element step first, as //*/self::*)"),
    ("/self::a", REFUSED + "self:: with a name test on the root (the root node has no name)"),
    ("/self::*/a", REFUSED + "self:: with a name test on the root (the root node has no name)"),
    # predicate expressions
    ("/a[/b]", REFUSED + "absolute paths inside predicates (Vesko predicate paths are relative to the candidate node)"),
    ("/a[//b]", REFUSED + "absolute paths inside predicates (Vesko predicate paths are relative to the candidate node)"),
    ("/a[b = /c]", REFUSED + "absolute paths inside predicates (Vesko predicate paths are relative to the candidate node)"),
    ("/a[../b]", REFUSED + "upward navigation inside predicates (Vesko predicate paths descend from the candidate node)"),
    ("/a[child::b]", REFUSED + "upward navigation inside predicates (Vesko predicate paths descend from the candidate node)"),
    ("/a[b/..]", REFUSED + "upward navigation inside predicates (Vesko predicate paths descend from the candidate node)"),
    ("/a[@*]", SYNTAX + "0: expected an attribute name"),
    ("/a[b and position() > 1]", REFUSED + "the position() function in a predicate"),
    ("/a[last() = 1 or b]", SYNTAX + "10: expected ']' to close the predicate"),
    ("/a[b or last()]", REFUSED + "the last() function in a predicate"),
    ("/a[count(b) > 1]", REFUSED + "the count() function in a predicate"),
    ("/a[string-length(b)]", REFUSED + "the string-length() function in a predicate"),
    ("/a[starts-with(@p, b)]", REFUSED + "starts-with with a non-literal prefix"),
    ("/a[starts-with(@p, 'f(x')]", REFUSED + "starts-with prefix containing parentheses"),
    ("/a[starts-with(@p, \"it's\")]", REFUSED + "a literal containing quote characters"),
    ("/a[starts-with(@p, 'a\"b')]", REFUSED + "a literal containing quote characters"),
    ("/a[starts-with(@p 'x')]", SYNTAX + "18: expected ',' between starts-with arguments"),
    ("/a[starts-with(@p, 'x']", SYNTAX + "22: expected ')' to close starts-with"),
    ("/a[contains(@x = 1, 'y')]", SYNTAX + "15: expected ',' between contains arguments"),
    ("/a[contains(@x, 'y']", SYNTAX + "19: expected ')' to close contains"),
    ("/a[not(@x]", SYNTAX + "9: expected ')' to close not"),
    ("/a[(@x]", SYNTAX + "6: expected ')' to close the group"),
    ("/a[(@x", SYNTAX + "0: expected ')' to close the group"),
    ("/a['it''s']", SYNTAX + "7: expected ']' to close the predicate"),
    ("/a[b = c = d]", SYNTAX + "9: expected ']' to close the predicate"),
    ("/a[-1]", SYNTAX + "0: expected a predicate operand, found -"),
    ("/a[b/foo()]", SYNTAX + "0: expected a predicate operand, found foo"),
    ("/a[b/]", SYNTAX + "0: expected a predicate operand, found ]"),
    ("/a[b/", SYNTAX + "0: expected a predicate operand, found end"),
    ("/a[", SYNTAX + "0: expected a predicate operand, found end"),
    ("/a[@]", SYNTAX + "0: expected an attribute name"),
    ("/a[text(]", SYNTAX + "8: expected ')'"),
]


@pytest.mark.parametrize("source, text", TEXTS)
def test_translation_text(vesko, source, text):
    assert vesko.translate(source, "xpath") == text
    assert_parses(vesko, text)


@pytest.mark.parametrize("source, message", ERRORS)
def test_translation_error(vesko, source, message):
    with pytest.raises(ValueError) as e:
        vesko.translate(source, "xpath")
    assert str(e.value) == message


def nested(opening, depth):
    return "/a[" + opening * depth + "@x" + ")" * depth + "]"


@pytest.mark.parametrize("opening", ["(", "not("])
def test_groups_nest_64_deep(vesko, opening):
    text = vesko.translate(nested(opening, 64), "xpath")
    assert text.count("(") == 64
    with pytest.raises(ValueError, match=r"^XPath syntax error at offset \d+: expression nested more than 64 levels deep$"):
        vesko.translate(nested(opening, 65), "xpath")
    with pytest.raises(ValueError, match="nested more than 64"):
        vesko.translate(nested(opening, 200_000), "xpath")


def test_long_chains(vesko):
    terms = 100_000
    assert vesko.translate("/a[" + " or ".join(["@x"] * terms) + "]", "xpath") == (
        "/a[" + " || ".join(["::x != null"] * terms) + "]")
    source = "/a[" + " and ".join(["b = 1"] * terms) + "]"
    assert vesko.translate(source, "xpath") == "/a[" + " && ".join(["/b:: = 1"] * terms) + "]"


# ---- Differential run: each translation against lxml on small documents ----
#
# Compared only where the translation raised no note; the module hands back the
# text alone, so the inputs known to raise one are listed here (their notes are
# checked by the C++ tests).
NOTED = {
    "/a/text()",
    "/a//text()",
    "//a[1]",
    "//a[last()]",
    "/x//a[1] | /y//b[1]",
    "//b[1]",
    "//b[last()]",
    "/a//b[position() < 2]",
}

CORPUS = sorted((Path(__file__).parent / "data" / "translate" / "xpath").glob("*.xml"))

# Further expressions over the corpus names (a, b, c, name, root; @n @x @y @t @id).
DIFFERENTIAL = [
    "/a",
    "/root/a",
    "/a/b/c",
    "/a//c",
    "//b",
    "//b[1]",
    "//b[last()]",
    "/a//b[position() < 2]",
    "/a/b[2]",
    "/a/b[last()]",
    "/a/b[last() - 1]",
    "/a/b[position() > 1]",
    "/a/b[position() <= 2]",
    "/a/b/@n",
    "//b/@n",
    "/root/a/@y",
    "/a/@id",
    "/a/b[@n]",
    "/a/b[@n = 2]",
    "/a/b[@n > 1]",
    "/a/b[@n != 1]",
    "/a/b[@n >= 2 and @y]",
    "/a/b[@n = 1 or @n = 4]",
    "/a/b[not(@n)]",
    "/a/b[@y]",
    "/a/b[not(@y)]",
    "/a/b[@n and @y]",
    "/a/b[@t or c]",
    "/a/*[@n]",
    "//b[@y]",
    "/a[b/@y]",
    "count(//b[@n])",
    "count(//*[@t])",
    "/a/b[c]",
    "/a/b[c = 3]",
    "/a/b[c = '3']",
    "/a/b[not(c)]",
    "/a/b[name]",
    "/a/*[name]",
    "//b[b]",
    "//b[b/@n = 7]",
    "/root/a[c > 0.25]",
    "/root/a[c < .75]",
    "/a/b[.//c]",
    "/a/b[./c]",
    "/a/c[. = 'x']",
    "/a/b[(@n = 1 or @n = 2) and c]",
    "/a/b[contains(@t, 'pen')]",
    "/a/b[starts-with(name, 'a.b')]",
    "/a/b[starts-with(@t, 'blue')]",
    "/a/b/c/..",
    "/a/b/parent::*",
    "/a/b/following-sibling::*",
    "/a/b/preceding-sibling::b",
    "/a/b/self::b",
    "/a/c | /a/b",
    "count(/a/b)",
    "count(//b | //c)",
]

CASES = list(dict.fromkeys([source for source, _ in TEXTS] + DIFFERENTIAL))


def peer_values(tree, source):
    """lxml's XPath result as lines in the form the engine writes them. lxml
    leaves the document node out of a node-set; it is written "/", first."""
    result = tree.xpath(source)
    if isinstance(result, float):
        return [str(int(result)) if result.is_integer() and not math.isinf(result) else repr(result)]
    if isinstance(result, (bool, str)):
        return [str(result)]
    lines = []
    for item in result:
        if isinstance(item, str):
            lines.append(str(item))
        else:
            lines.append(item.getroottree().getpath(item))
    if tree.xpath(f"count(({source})[not(parent::node())])"):
        lines.insert(0, "/")
    return lines


def engine_values(vesko, query, document):
    """The engine's result lines, or None when it cannot evaluate the query yet."""
    try:
        return vesko.run(query, document, "xml")
    except ValueError as e:
        if str(e).startswith("not yet supported"):
            return None
        raise


@pytest.mark.parametrize("source", CASES)
def test_differential_against_lxml(vesko, source):
    etree = pytest.importorskip("lxml.etree")
    query = vesko.translate(source, "xpath")
    assert_parses(vesko, query)
    if source in NOTED:
        pytest.skip("the translation raises a note: its meaning differs by design")
    if ":" in source.replace("::", ""):
        pytest.skip("a prefixed name needs a namespace binding")
    differences = []
    for path in CORPUS:
        document = path.read_text(encoding="utf-8")
        ours = engine_values(vesko, query, document)
        if ours is None:
            pytest.skip("the engine does not evaluate " + repr(query) + " yet")
        theirs = peer_values(etree.fromstring(document.encode()).getroottree(), source)
        if ours != theirs:
            differences.append(f"{path.name}: engine {ours} / lxml {theirs}")
    assert CORPUS
    assert not differences, f"{source!r} -> {query!r}: " + "; ".join(differences)
