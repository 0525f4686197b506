"""translate(source, "xpath"): the text each XPath expression becomes, the
errors it raises, and differential runs of the translations against lxml."""

import re
import warnings
from pathlib import Path

import pytest

from translate_support import assert_parses
from xpath_generator import DOCS, WITHOUT_MIXED_CONTENT, expressions, peer_lines

# How XPath's number() reads a node's text, and the test that an element holds
# a text node of its own, as the translations write them.
NUM = "(/^[ \\t\\n\\r]*-?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?[ \\t\\n\\r]*$/)"
OWN = "(:: | cc) > (( /*:: | cc @| sum) ?? 0)"

# (XPath, query text)
TEXTS = [
    ('/', '^'),
    ('/a/b', '/a/b'),
    ('//a/b', '//a/b @| sort_by(:::id)'),
    ('/a/*', '/a/*'),
    ('/a/.', '/a'),
    ('/a/..', '/a\\*'),
    ('/a/@id', '/a[::id != null]::id'),
    ('/a/text()', '/a[' + OWN + ']::'),
    ('/a//text()', '/a( /{0}|//*)[' + OWN + ']::'),
    ('/a/self::b', '/a[:::name == "b"]'),
    ('/a/self::*', '/a[:::name != null]'),
    ('/a/self::node()/b', '/a/b'),
    ('/a/following-sibling::b', '/a>>b'),
    ('/a/preceding-sibling::*', '/a<<*[:::name != null]'),
    ('/a/parent::node()', '/a\\*'),
    ('/a/parent::b/c', '/a\\b/c'),
    ('/a/child::b', '/a/b'),
    ('/a/attribute::id', '/a[::id != null]::id'),
    ('/a/descendant-or-self::b', '/a( /{0}[:::name == "b"]|//b)'),
    ('/descendant::a[1]', '//a[1]'),
    ('//a[1]', '( /a[1]|//*/a[1]) @| sort_by(:::id)'),
    ('//a[last()]', '( /a[-1]|//*/a[-1]) @| sort_by(:::id)'),
    ('/a/b[last() - 2]', '/a/b[-3]'),
    ('/a/b[last()-0]', '/a/b[-1]'),
    ('/a/b[position() < 3]', '/a/b[..2]'),
    ('/a/b[position() <= 3]', '/a/b[..3]'),
    ('/a/b[position() > 3]', '/a/b[4..]'),
    ('/a/b[position() >= 007]', '/a/b[7..]'),
    ('/a/b[position() = 2]', '/a/b[2]'),
    ('/a/b[position() < 0]', '/a/b[..0]'),
    ('/a/b[position()<1]', '/a/b[..0]'),
    ('/a[007]', '/a[7]'),
    ('/a[1][2]', '/a[1][2]'),
    ('/a/*[2]/b', '/a/*[2]/b'),
    ('/a/x:b', "/a/'x:b'"),
    ('/a/b-c.d_e', '/a/b-c.d_e'),
    ('/élève', '/élève'),
    ('/a | /b', '/a || /b'),
    ('/ | /a', '^ || /a'),
    ('/x//a[1] | /y//b[1]', '/x( /a[1]|//*/a[1]) || /y( /b[1]|//*/b[1]) @| sort_by(:::id)'),
    ('/.', '^'),
    ('/./a', '/a'),
    ('/self::node()', '^'),
    ('/..', '\\*'),
    ('\t/a\n/ b ', '/a/b'),
    ('count(/a | /b)', '/a || /b @| count'),
    ("/a[@id = 'x']", '/a[::id == "x"]'),
    ('/a[b]', '/a[/b]'),
    ('/a[b/c = 2]', '/a[/b/c[:: == ' + NUM + ' && :: = 2]]'),
    ('/a[b//c]', '/a[/b//c]'),
    ("/a[. = 'x']", '/a[:: == "x"]'),
    ('/a[./b]', '/a[/b]'),
    ('/a[.//b]', '/a[//b]'),
    ('/a[./@x]', '/a[::x != null]'),
    ('/a[b/@id]', '/a[/b[::id != null]]'),
    ('/a[*]', '/a[/*]'),
    ('/a[b/*/c]', '/a[/b/*/c]'),
    ('/a[@x and not(@y)]', '/a[::x != null && !(::y != null)]'),
    ('/a[@x = 1 or @y = 2 or @z = 3]', '/a[::x == ' + NUM + ' && ::x = 1 || ::y == ' + NUM + ' && ::y = 2 || ::z == ' + NUM + ' && ::z = 3]'),
    ('/a[(@x or @y) and b]', '/a[(::x != null || ::y != null) && /b]'),
    ('/a[@x or @y and b]', '/a[::x != null || ::y != null && /b]'),
    ('count(//a[@href])', '//a[::href != null] @| count'),
    ('//a[not(@href)]', '//a[!(::href != null)]'),
    ('/a[(@x)]', '/a[::x != null]'),
    ("/a[contains(@x, 'y')]", '/a[::x *= "y"]'),
    ('/a[not(not(b))]', '/a[!(!( /b))]'),
    ("/a[contains(b, 'z')]", '/a[/b[1]:: *= "z"]'),
    ('/a[contains(@t, "it\'s")]', '/a[::t *= "it\'s"]'),
    ('/a[contains(., b)]', '/a[(:: *= /b[1]:: || !( /b[1][:: != ""]))]'),
    ("/a[starts-with(name, 'a.b')]", '/a[/name[1]:: == "a.b"*]'),
    ("/a[starts-with(@p, '\\^$.|?*+[]{}/')]", '/a[::p == "\\\\^$.|?*+[]{}/"*]'),
    ('/a[@n > .5]', '/a[::n == ' + NUM + ' && ::n > 0.5]'),
    ('/a[@n >= 1.]', '/a[::n == ' + NUM + ' && ::n >= 1]'),
    ('/a[2 > @n]', '/a[::n == ' + NUM + ' && ::n < 2]'),
    ('/a[@x = \'say "hi"\']', '/a[::x == \'say "hi"\']'),
    ('/a[x:b = 1]', "/a[/'x:b'[:: == " + NUM + ' && :: = 1]]'),
    ('/a[or]', '/a[/or]'),
    ('/a/b[c][1]', '/a/b[/c][1]'),
    ('//a[b = 1]', '//a[/b[:: == ' + NUM + ' && :: = 1]]'),
    ('/a[@n != 2]', '/a[::n != null && (::n !== ' + NUM + ' || ::n != 2)]'),
    ("/a[b != 'x']", '/a[/b[:: !== "x"]]'),
    ('/a[@x = @y]', '/a[::x != null && ::y != null && ( ::x | s/^/x/) = ( ::y | s/^/x/)]'),
    ('/a[@n < 2]', '/a[::n == ' + NUM + ' && ::n < 2]'),
    ('/a/b/@n', '/a/b[::n != null]::n'),
    ('count(/a/@n)', '/a[::n != null] @| count'),
    ('/a/parent::*', '/a\\*[:::name != null]'),
    ('/a/c | /a/b', '/a/c || /a/b @| sort_by(:::id)'),
    ('//c | //b', '//c || //b @| sort_by(:::id)'),
    ('/a|/b|/c', '/a || /b || /c'),
    ('/a/b | /a/b', '/a/b'),
    ('count(/a|/b|//c)', '/a || /b || //c @| count'),
]

# (XPath, the message of its ValueError)
SYNTAX = "XPath syntax error at offset "
REFUSED = "unsupported XPath construct: "
FURTHER = "a further comparison (a predicate translates one comparison, and position() against a number)"
ERRORS = [
    # no query text keeps the answer
    ("/@id", REFUSED + "cannot translate an attribute of the root keeping its meaning: the root node has no "
     "attributes, so XPath selects none"),
    ("/a[b < c]", REFUSED + "cannot translate a comparison of two paths that may hold several nodes keeping its "
     "meaning: XPath compares every pair of their nodes"),
    ("/a[b = c = d]", REFUSED + "cannot translate a comparison of two paths that may hold several nodes keeping its "
     "meaning: XPath compares every pair of their nodes"),
    ("/a[@b = 1 = 2]", REFUSED + FURTHER),
    ("/a/c | /a/b/@n", REFUSED + "cannot translate a union of paths that end in different kinds of nodes keeping its "
     "meaning: XPath answers attributes, texts and elements in one document order"),
    ("/a/following-sibling::node()", REFUSED + "cannot translate following-sibling::node() keeping its meaning: "
     "XPath's node() also selects the text nodes beside it"),
    # tokens
    ("/a[b!c]", SYNTAX + "4: lone '!'"),
    ("/a[@x='1]", SYNTAX + "6: unterminated string literal"),
    ("/\u00e9\u00e9[@x='1]", SYNTAX + "7: unterminated string literal"),
    ("/\U0001d400[b!c]", SYNTAX + "4: lone '!'"),
    ("/a/\U0001f600", SYNTAX + "3: unexpected '\U0001f600'"),
    ("/a + /b", REFUSED + "arithmetic (+)"),
    ("/a[$x]", REFUSED + "variable references ($...)"),
    ("/a:", SYNTAX + "2: unexpected ':'"),
    ("/a/b]", SYNTAX + "4: unexpected trailing ']'"),
    ("/a /b)", SYNTAX + "5: unexpected trailing ')'"),
    ("/a/b | ", REFUSED + "relative paths (Vesko queries are root-anchored; start with / or //)"),
    ("/a 'x'", SYNTAX + "3: unexpected trailing ''x''"),
    ("/a x::b", SYNTAX + "3: unexpected trailing 'x::'"),
    ("/a/parent::b[1]", REFUSED + "a predicate after an axis or attribute step"),
    # Valid XPath outside the translated forms is refused by name, never as a syntax error.
    ("/r/a/following-sibling::b[1]", REFUSED + "a predicate after an axis or attribute step"),
    ("/r/a/ancestor::*[1]", REFUSED + "a predicate after an axis or attribute step"),
    ("/r/a[b[@id]]", REFUSED + "a predicate inside a predicate's path (b[...] within [...])"),
    ("string(//x)", REFUSED + "the string() function outside a predicate"),
    ("name(/*)", REFUSED + "the name() function outside a predicate"),
    ("/a/b = 'x'", REFUSED + "a comparison outside a predicate"),
    ("/a/@id[1]", REFUSED + "a predicate after an axis or attribute step"),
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
    ("//@p:*", REFUSED + "@p:* (Vesko projects one named property at a time)"),
    ("/a[@p:* = 1]", REFUSED + "@p:* (Vesko projects one named property at a time)"),
    # valid inside a function as outside it
    ("count(/r/a/self::a[1])", REFUSED + "a predicate after an axis or attribute step"),
    ("sum(/r/a/self::a[1])", REFUSED + "a predicate after an axis or attribute step"),
    ("/a/@b()", SYNTAX + "0: expected an attribute name"),
    ("/a/@", SYNTAX + "0: expected an attribute name"),
    ("/a/following::b", REFUSED + "the following:: axis (no Vesko equivalent)"),
    ("/a/preceding::b", REFUSED + "the preceding:: axis (no Vesko equivalent)"),
    ("/a/namespace::*", REFUSED + "the namespace:: axis (no Vesko equivalent)"),
    ("/a/parent::text()", REFUSED + "cannot translate parent::text() keeping its meaning: the query reaches elements "
     "only, never text, comment or processing-instruction nodes"),
    ("//a/following-sibling::text()", REFUSED + "cannot translate following-sibling::text() keeping its meaning: the "
     "query reaches elements only, never text, comment or processing-instruction nodes"),
    ("//a[position() mod 2 = 1]", REFUSED + "cannot translate position() in an expression on a step with a name test "
     "keeping its meaning: XPath counts the step's matches among each parent's children, which no node's index gives"),
    ("/a[@n mod 2]", REFUSED + "cannot translate a computed number as a predicate keeping its meaning: XPath keeps the "
     "node at that position"),
    ("/a[b = @n + 1]", REFUSED + "cannot translate a comparison of a computed number with a path that may hold several "
     "nodes keeping its meaning: XPath compares the number with each of their nodes"),
    ("count(/a) + /b", REFUSED + "a path in arithmetic outside a predicate (count() or sum() reads it as a number)"),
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
    ("/a[position() = 1 and b]", REFUSED + "a position test joined by and"),
    ("/a[last() - b]", SYNTAX + "0: expected a number after last() -"),
    ("/a[last() - 1.5]", REFUSED + "last() - 1.5 (non-integer)"),
    ("/a[last() > 1]", REFUSED + FURTHER),
    ("/a[1", SYNTAX + "0: expected ']' to close the predicate"),
    ("/a[position() > 18446744073709551615]", REFUSED + "position() > 18446744073709551615 (out of range)"),
    ("/a[last() - 9223372036854775807]", REFUSED + "last() - 9223372036854775807 (out of range)"),
    # steps after "//" that would also start from the text nodes below
    ("/a//..", REFUSED + ".. after // (write the element step first, as //*/..)"),
    ("//.", REFUSED + ". after // (write the element step first, as //*/.)"),
    ("/a//parent::b", REFUSED + "parent::b after // (write the element step first, as //*/parent::b)"),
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
    ("/a[b and position() > 1]", REFUSED + "cannot translate position() in an expression on a step with a name test "
     "keeping its meaning: XPath counts the step's matches among each parent's children, which no node's index gives"),
    ("/a[last() = 1 or b]", REFUSED + FURTHER),
    ("/a[b or last()]", REFUSED + "the last() function in a predicate"),
    ("/a[count(b) > 1]", REFUSED + "the count() function in a predicate"),
    ("/a[string-length(b)]", REFUSED + "the string-length() function in a predicate"),
    ("/a[starts-with(@p, b)]", REFUSED + "starts-with with a non-literal prefix"),
    ("/a[starts-with(@p 'x')]", SYNTAX + "18: expected ',' between starts-with arguments"),
    ("/a[starts-with(@p, 'x']", SYNTAX + "22: expected ')' to close starts-with"),
    ("/a[contains(@x = 1, 'y')]", SYNTAX + "15: expected ',' between contains arguments"),
    ("/a[contains(@x, 'y']", SYNTAX + "19: expected ')' to close contains"),
    ("/a[not(@x]", SYNTAX + "9: expected ')' to close not"),
    ("/a[(@x]", SYNTAX + "6: expected ')' to close the group"),
    ("/a[(@x", SYNTAX + "0: expected ')' to close the group"),
    ("/a['it''s']", SYNTAX + "7: expected ']' to close the predicate"),
    ("/a[b/foo()]", SYNTAX + "0: expected a predicate operand, found foo"),
    ("/a[b/]", SYNTAX + "0: expected a predicate operand, found ]"),
    ("/a[b/", SYNTAX + "0: expected a predicate operand, found end"),
    ("/a[", SYNTAX + "0: expected a predicate operand, found end"),
    ("/a[@]", SYNTAX + "0: expected an attribute name"),
    ("/a[text(]", SYNTAX + "8: expected ')'"),
]


# A name with no prefix is in no namespace: its element test passes no element
# standing in a default namespace. TEXTS are written without that trait, which
# NO_NAMESPACE places.
NONE = "<!default-ns>"


@pytest.mark.filterwarnings("ignore:text\\(\\)")
@pytest.mark.parametrize("source, text", TEXTS)
def test_translation_text(vesko, source, text):
    got = vesko.translate(source, "xpath")
    # (with the space that keeps the trait's '>' from a '>>' after it)
    assert re.sub(NONE + "( (?=>>))?", "", got).replace(' && !(:::traits *= "default-ns")', "") == text
    assert_parses(vesko, got)


NO_NAMESPACE = [
    ("/a/b", f"/a{NONE}/b{NONE}"),
    ("//a[1]", f"( /a{NONE}[1]|//*/a{NONE}[1]) @| sort_by(:::id)"),
    ("/a/x:b", f"/a{NONE}/'x:b'"),
    ("/a/*[b-c]/p:*", f"/a{NONE}/*[/b-c{NONE}]/(/^p:/)"),
    ("/a/@b", f"/a{NONE}[::b != null]::b"),
    ("/a/following-sibling::b", f"/a{NONE} >>b{NONE}"),
    ("/a/preceding-sibling::b", f"/a{NONE}<<b{NONE}"),
    ("/a/descendant::b[2]", f"/a{NONE}//b{NONE}[2]"),
    # on the node itself, by its traits
    ("/a/self::b", '/a' + NONE + '[:::name == "b" && !(:::traits *= "default-ns")]'),
    ("/a/self::p:b", '/a' + NONE + '[:::name == "p:b"]'),
]


@pytest.mark.parametrize("source, text", NO_NAMESPACE)
def test_a_name_with_no_prefix_is_in_no_namespace(vesko, source, text):
    assert vesko.translate(source, "xpath") == text
    assert_parses(vesko, text)


@pytest.mark.parametrize("source, message", ERRORS)
def test_translation_error(vesko, source, message):
    with pytest.raises(ValueError) as e:
        vesko.translate(source, "xpath")
    assert str(e.value) == message


def nested(opening, depth):
    return "/a[" + opening * depth + "@x" + ")" * depth + "]"


@pytest.mark.parametrize("opening, text", [("(", "/a<!default-ns>[::x != null]"),
                                           ("not(", "/a<!default-ns>[" + "!(" * 64 + "::x != null" + ")" * 64 + "]")])
def test_groups_nest_64_deep(vesko, opening, text):
    assert vesko.translate(nested(opening, 64), "xpath") == text
    with pytest.raises(ValueError, match=r"^XPath syntax error at offset \d+: expression nested more than 64 levels deep$"):
        vesko.translate(nested(opening, 65), "xpath")
    with pytest.raises(ValueError, match="nested more than 64"):
        vesko.translate(nested(opening, 200_000), "xpath")


def test_long_chains(vesko):
    terms = 100_000
    assert vesko.translate("/a[" + " or ".join(["@x"] * terms) + "]", "xpath") == (
        "/a<!default-ns>[" + " || ".join(["::x != null"] * terms) + "]")
    source = "/a[" + " and ".join(["b = 'x'"] * terms) + "]"
    assert vesko.translate(source, "xpath") == "/a<!default-ns>[" + " && ".join(['/b<!default-ns>[:: == "x"]'] * terms) + "]"


# ---- Differential runs: the translations against lxml on small documents ----

def run_both(vesko, etree, source, docs):
    """Whether translating `source` warned, and the documents where the engine's
    answer to the translation is not lxml's, each with both answers."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        query = vesko.translate(source, "xpath")
    assert_parses(vesko, query)
    differences = []
    for name, document in docs.items():
        ours = vesko.run(query, document, "xml")
        theirs = peer_lines(etree.fromstring(document.encode()).getroottree(), source)
        if ours != theirs:
            differences.append(f"{name}: engine {ours} / lxml {theirs}")
    return bool(caught), query, differences


# Each a form that answered otherwise than XPath, or was refused, before it
# kept XPath's meaning.
ANSWERED_AS_XPATH_ANSWERS = [
    # a name with no prefix reads elements in no namespace, not those under a
    # default namespace
    "count(//a)",
    "//c/a",
    "count(//b/a)",
    "//g/a | //r/a",
    "count(/r/c/*)",
    "//a[@n]",
    "count(//*[a])",
    "//c//a/parent::*",
    "count(//a/ancestor::c)",
    "//b/descendant-or-self::a",
    "//a/ancestor-or-self::c",
    "//*/self::a",
    # the text of the first node in contains() and starts-with()
    "/r/g[contains(w, 'blue')]",
    "/r/g[starts-with(w, 'blue')]",
    "//b[contains(c, '1')]",
    "/r[contains(g/w, 'red')]",
    "/a[contains(.//b/c, 'q')]",
    "//b[starts-with(.//c, 'y')]",
    # document order after //, for parents, siblings, ancestors and unions
    "//b/c",
    "//c/parent::*",
    "//b/following-sibling::*",
    "//b/preceding-sibling::*",
    "//c/ancestor::*",
    "//c/ancestor-or-self::b",
    "//c | /a/b",
    "/a/b/c | /a/b | /a/name",
    "//b/@n | //c/@n",
    # positions within each parent after //, and text() as the element's own text nodes
    "//c[3]",
    "//c[1]",
    "//b[last()]",
    "//c[position() > 1]",
    "//b/c[2]",
    "/a/text()",
    "count(/a/text())",
    "count(//text())",
    "/a/b/text()",
    # texts compared as texts, numbers as XPath reads them
    "//b[@n = '1']",
    "//b[@n > 3]",
    "//b[@n != 4]",
    "//b[@n > 0]",
    "//b[@n < '5']",
    "//b[@t >= 'b']",
    "//b[c = '10']",
    "//*[. = '10']",
    # forms that were refused
    "//b[position() = last()]",
    "/a/b[position() < last()]",
    "//b[@n > -1]",
    "sum(//b/@n)",
    "sum(//c)",
    "sum(//zz)",
    "sum(/a/b[1]/c)",
    "count(//c/ancestor::*)",
    "//@y",
    "/a//@n",
    "//self::c",
    "/a/b/descendant-or-self::b",
    # arithmetic on numbers, positions among elements, a whole node-set's positions
    "/a/b[@n * 2 > 3]",
    "/a/b[@n div 2 > 3]",
    "/a/b[not(@n mod 2 = 1)]",
    "//b[-@n + 1 >= 0]",
    "//*[position() mod 2 = 1]",
    "/a/*[position() - 1 = 2]",
    "(//c)[1]",
    "(//b | //c)[last()]",
    "(//c)[position() > 2][@n]",
    "(//b/@n)[2]",
    "count(//c) div 4",
    "sum(//b/@n) - count(//b) * 2",
    "-count(//zz) mod 3",
    "/a/b[c + 1 > 3]",
]


@pytest.mark.parametrize("source", ANSWERED_AS_XPATH_ANSWERS)
def test_answers_as_xpath_does(vesko, source):
    etree = pytest.importorskip("lxml.etree")
    # Mixed content is the one place a text() translation says it differs.
    docs = {k: d for k, d in DOCS.items() if "text()" not in source or k == WITHOUT_MIXED_CONTENT}
    warned, query, differences = run_both(vesko, etree, source, docs)
    assert warned == ("text()" in source), query
    assert not differences, f"{source!r} -> {query!r}: " + "; ".join(differences)


def test_text_nodes_beside_elements_warn(vesko):
    etree = pytest.importorskip("lxml.etree")
    doc = {"mixed": "<a>x<b>y</b>z</a>"}
    warned, query, differences = run_both(vesko, etree, "/a/text()", doc)
    assert warned and differences, query


GENERATED = 400
# The documents of the earlier hand-written checks: empty values, other roots.
CORPUS = {path.stem: path.read_text(encoding="utf-8")
          for path in sorted((Path(__file__).parent / "data" / "translate" / "xpath").glob("*.xml"))}


def test_generated_expressions_answer_as_lxml(vesko):
    """Seeded expressions over the four documents: each translation answers
    what lxml answers, or is refused, or warns; one that warns (text() among
    mixed content) answers as lxml where no element mixes text with elements."""
    etree = pytest.importorskip("lxml.etree")
    assert CORPUS
    silent, warned_off, refused = [], [], []
    warned = 0
    for source in expressions(1, GENERATED):
        try:
            noted, query, differences = run_both(vesko, etree, source, {**DOCS, **CORPUS})
        except ValueError as e:
            assert str(e).startswith(("unsupported XPath construct: ", "XPath syntax error at offset ")), str(e)
            refused.append(source)
            continue
        if noted:
            warned += 1
            if any(d.startswith(WITHOUT_MIXED_CONTENT + ":") for d in differences):
                warned_off.append(f"{source!r} -> {query!r}: {differences}")
        elif differences:
            silent.append(f"{source!r} -> {query!r}: " + "; ".join(differences))
    assert not silent, f"{len(silent)} silent differences:\n" + "\n".join(silent)
    assert not warned_off, "\n".join(warned_off)
    # The generator writes the forms the translator is for: most translate.
    assert len(refused) < GENERATED // 10, refused
    assert warned < GENERATED // 4


# Names are prefix and local name as the file writes them, so "p:*" reads the
# elements written with the prefix p: where each prefix is bound once, that is
# XPath's namespace wildcard.
PREFIXED = [
    '<r xmlns:p="urn:p" xmlns:q="urn:q"><p:a k="1">x</p:a><b/><p:c/><q:a/><b><p:a/><p:d k="2"/></b></r>',
    '<p:r xmlns:p="urn:p"><p:a/><p:a><p:a/></p:a></p:r>',
    '<r xmlns:p="urn:p"><a/></r>',
]


@pytest.mark.parametrize("source", ["count(//p:*)", "count(/r/p:*)", "count(//b/p:*)", "count(//p:*[@k])",
                                    "count(//p:*[2])", "count(//q:*)", "count(//*[p:*])"])
def test_a_prefix_wildcard_answers_as_xpath_does(vesko, source):
    etree = pytest.importorskip("lxml.etree")
    query = vesko.translate(source, "xpath")
    for document in PREFIXED:
        theirs = etree.fromstring(document.encode()).getroottree().xpath(source, namespaces={"p": "urn:p", "q": "urn:q"})
        assert vesko.run(query, document, "xml") == [str(int(theirs))], (source, query, document)


# HTML keeps no namespaces (lxml's HTML parser reads xmlns as an attribute):
# a name with no prefix finds its elements there, where XML's would not.
@pytest.mark.parametrize("source", ["count(//p)", "count(/html/body/*)", "count(//p[@k])"])
def test_html_names_stand_in_no_namespace(vesko, source):
    html = pytest.importorskip("lxml.html")
    page = '<html xmlns="http://www.w3.org/1999/xhtml"><body><p k="1">x</p><div><p>y</p></div></body></html>'
    query = vesko.translate(source, "xpath")
    theirs = html.fromstring(page).getroottree().xpath(source)
    assert vesko.run(query, page, "html") == [str(int(theirs))], query
    # the same text read as XML stands in the XHTML namespace
    assert vesko.run(query, page, "xml") == ["0"], query
