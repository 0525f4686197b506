"""translate(source, "jq"): jq filters as query text, its refusals, and a
differential check of the translated queries against the jq program."""

import json
import pathlib
import shutil
import subprocess

import pytest

from translate_support import assert_parses

CORPUS = pathlib.Path(__file__).parent / "data" / "translate" / "jq"

# (jq filter, query text). Notes are not visible from Python; the C++ tests
# check them.
TEXTS = [
    # entry, collect and finishing
    (".", "^::"),
    (". | .", "^::"),
    ("[.[] | .a] | length", "/*/a:: @| count"),
    ("[.[]] | unique", "/*:: @| unique @| sort"),
    ('[.[]] | join(", ")', '/*:: @| join(", ")'),
    ("[.[] | length]", "/*::::length"),
    ("[.[]] | sort | reverse", "/*:: @| sort @| reverse"),
    ('.["" ]', "/''::"),
    # paths
    (".a", "/a::"),
    (".a.b", "/a/b::"),
    (".a b", "/a/b::"),
    (".a[0]", "/a/0::"),
    (".a[-1]", "/a/*[-1]::"),
    (".[]", "/*::"),
    (".a[]", "/a/*::"),
    ('."x y"', "/'x y'::"),
    ('.["a-b"]', "/a-b::"),
    ('.[""]', "/''::"),
    (".a?", "/a::"),
    (".[2:4]", "/*[3..4]::"),
    (".[:3]", "/*[..3]::"),
    (".[-2:]", "/*[-2..]::"),
    (".[:-1]", "/*[..-2]::"),
    (".[1:3][]", "/*[2..3]::"),
    (".[-0]", "/0::"),
    (".[1:0]", "/*[2..0]::"),
    # stages
    (".[] | .name", "/*/name::"),
    (".a | length", "/a::::length"),
    (".a | keys", "/a/*:::name @| sort"),
    ("map(.a)", "/*/a::"),
    (".items | map(.price) | sum", "/items/*/price:: @| sum"),
    (".a | sort", "/a/*:: @| sort"),
    (".a | unique | length", "/a/*:: @| unique @| sort @| count"),
    ('.a | join("-")', '/a/*:: @| join("-")'),
    (".[1:3] | length", "/*[2..3]:: @| count"),
    # conditions
    (".[] | select(.age > 30) | .name", "/*[/age:: > 30]/name::"),
    ('.[] | select(.a == "x")', '/*[/a:: = "x"]::'),
    (".[] | select(.n >= -2)", "/*[/n:: >= -2]::"),
    (".[] | select(.a)", "/*[/a::]::"),
    ('.[] | select(has("id"))', "/*[/id]::"),
    (".[] | select(. == 3)", "/*[:: = 3]::"),
    (".[] | select(.a and .b)", "/*[/a:: && /b::]::"),
    (".[] | select(.a or (.b and .c))", "/*[/a:: || (/b:: && /c::)]::"),
    (".[] | select(.a.b != 1.5)", "/*[/a/b:: != 1.5]::"),
    (".[] | select((1) < .a)", "/*[1 < /a::]::"),
    (".[] | select(((-1.5)) != .a)", "/*[-1.5 != /a::]::"),
    ('.[] | select(.a == "say \\"hi\\"")', "/*[/a:: = 'say \"hi\"']::"),
]

# (jq filter, the ValueError text).
ERRORS = [
    ("", "jq syntax error at offset 0: expected a command, found end"),
    ("[.[]] | .a", "unsupported jq construct: '.' after an array collect (only array functions follow)"),
    ("[.[]] |", "unsupported jq construct: 'end' after an array collect (only array functions follow)"),
    ("[.[]] | add", "unsupported jq construct: 'add' after an array collect (only array functions follow)"),
    ("[.a][0]", "jq syntax error at offset 4: unexpected trailing '['"),
    (".a = 1", "unsupported jq construct: assignment (=)"),
    ("{a: 1}", "unsupported jq construct: object construction {...}"),
    ('"x\\(1)"', "unsupported jq construct: string interpolation"),
    (".a | if . then 1 else 2 end", "unsupported jq construct: the if construct"),
    (".a, .b", "jq syntax error at offset 2: unexpected trailing ','"),
    (".a | not", "jq syntax error at offset 0: expected a command, found not"),
    ("'a'", "jq syntax error at offset 0: unexpected '''"),
    ('"x\\u0041"', "unsupported jq construct: the string escape \\u"),
    ("éé | !", "jq syntax error at offset 5: lone '!'"),
    ('.a | "open', "jq syntax error at offset 5: unterminated string"),
    (".[1:3] | .a", "unsupported jq construct: navigation on a sliced array (iterate the slice with [] first)"),
    (".[1:3].a", "unsupported jq construct: indexing into a slice (iterate it with [] first)"),
    (".a | length | .b", "unsupported jq construct: navigation after a value-producing command"),
    (".a | length | keys", "unsupported jq construct: keys after a value-producing command"),
    ("map(.a) | map(.b)", "unsupported jq construct: map after a value-producing command"),
    ("map(select(.x))", "unsupported jq construct: map with a non-path body"),
    ("map(.[1:2])", "unsupported jq construct: a slice inside map"),
    (".[1:2] | select(.a)",
     "unsupported jq construct: select on a sliced array (jq tests the whole array; iterate the slice with [] first)"),
    (".a | sort | select(.a)", "unsupported jq construct: select after a value-producing command"),
    (".a | add", "unsupported jq construct: the add function"),
    ("$x", "unsupported jq construct: the variable $x"),
    ("..", "unsupported jq construct: recursive descent .. (use Vesko's // in a hand-written query)"),
    (".[] | [.a]", "unsupported jq construct: array construction inside a pipeline (only supported at the start)"),
    ("join(.a)", "unsupported jq construct: join with a non-literal argument"),
    (".[1.5]", "unsupported jq construct: the non-integer index 1.5"),
    (".[-]", "jq syntax error at offset 0: expected a number after '-'"),
    (".[99999999999999999999]", "jq syntax error at offset 0: bad number 99999999999999999999"),
    (".[9223372036854775807:]", "unsupported jq construct: the index 9223372036854775807 (out of range)"),
    (".[a]", "jq syntax error at offset 2: expected ':' or ']' in a bracket segment"),
    (".[1:2", "jq syntax error at offset 0: expected ']' to close the slice"),
    ('.[] | select(test("x"))', "unsupported jq construct: the test function in a condition"),
    (".[] | select(has(.a))", "unsupported jq construct: has with a non-literal key"),
    (".[] | select(.[1:2])", "unsupported jq construct: a slice inside a condition"),
    (".[] | select(not)", "jq syntax error at offset 0: expected a condition, found not"),
    (".[] | select($v)", "jq syntax error at offset 0: expected a condition, found $v"),
    (".[] | select(.a | not)", "jq syntax error at offset 16: expected ')' to close select"),
    (".[] | select(.a == 1 == 2)", "jq syntax error at offset 21: expected ')' to close select"),
    (".[] | select(.a == 'x')", "jq syntax error at offset 19: unexpected '''"),
    (".[] | select(((-2)))",
     "unsupported jq construct: a number as the whole condition (a bracketed number selects a position)"),
    ("select(.x > 1)", "unsupported jq construct: select on the whole input (start with a path such as .[])"),
    (".[] | select(" + "(" * 65 + ".a" + ")" * 65 + ")",
     "jq syntax error at offset 77: groups nest deeper than 64 levels"),
]


@pytest.mark.parametrize("source,text", TEXTS)
def test_translates(vesko, source, text):
    assert vesko.translate(source, "jq") == text
    assert_parses(vesko, text)


@pytest.mark.parametrize("source,message", ERRORS)
def test_refuses(vesko, source, message):
    with pytest.raises(ValueError) as err:
        vesko.translate(source, "jq")
    assert str(err.value) == message


def test_long_condition_chain(vesko):
    terms = 100_000
    source = ".[] | select(.a" + " or .b" * terms + ")"
    assert vesko.translate(source, "jq") == "/*[/a::" + " || /b::" * terms + "]::"


# Keys and string literals that the query lexer would otherwise cut, read as
# operators or holes, or leave unterminated: the written text must select the
# very member it names.
AWKWARD_KEYS = ["..", "...", "a--b", "--", "_", "it's", "it's \"q\"", "a\\", "${x}", "a(,b", "a\nb", "..x", "-"]
AWKWARD_TEXTS = ["x${y}", "a\\", "a(,b)", "p\\$q", "a\\b", "\\\\", "x\\${y}", "say \"${x}\""]


@pytest.mark.parametrize("key", AWKWARD_KEYS)
def test_awkward_keys_name_their_member(vesko, key):
    doc = json.dumps({k: i for i, k in enumerate(AWKWARD_KEYS)})
    query = vesko.translate(".[" + json.dumps(key) + "]", "jq")
    assert vesko.run(query, doc, "json") == [str(AWKWARD_KEYS.index(key))], query
    query = vesko.translate(".[] | select(has(" + json.dumps(key) + ")) | ." + json.dumps(key), "jq")
    assert vesko.run(query, json.dumps([{key: 1}, {"other": 2}]), "json") == ["1"], query


@pytest.mark.parametrize("text", AWKWARD_TEXTS)
def test_awkward_literals_compare_equal(vesko, text):
    doc = json.dumps([{"s": t} for t in AWKWARD_TEXTS])
    query = vesko.translate(".[] | select(.s == " + json.dumps(text) + ") | .s", "jq")
    assert vesko.run(query, doc, "json") == [text], query


# --- differential check against the jq program --------------------------------
#
# A translation is compared only where it raises no note (notes are not visible
# from Python: the C++ tests hold them, and the table below lists only note-free
# filters) and where the engine evaluates the query.
# jq's output is flattened to scalar lines: strings bare, other scalars as JSON,
# containers by their leaves in order.

def flatten(value, out):
    if isinstance(value, list):
        for v in value:
            flatten(v, out)
    elif isinstance(value, dict):
        for v in value.values():
            flatten(v, out)
    elif isinstance(value, str):
        out.append(value)
    else:
        out.append(json.dumps(value))
    return out


def peer_lines(source, path):
    jq = shutil.which("jq")
    if jq is None:
        pytest.skip("the jq program is not installed (deps/apt/tests/vesko-jq.txt)")
    done = subprocess.run([jq, "-c", source, str(path)], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, f"jq failed on {source!r}: {done.stderr}"
    out = []
    for line in done.stdout.splitlines():
        flatten(json.loads(line), out)
    return out


def engine_lines(vesko, query, path):
    try:
        return vesko.run(query, path.read_text(), "json")
    except ValueError as e:
        if str(e).startswith("not yet supported"):
            pytest.skip(f"engine: {e}")
        raise


def check_against_peer(vesko, translate, source, corpus):
    """Translate `source`, parse-check it, and compare its run with the peer's."""
    query = translate(source)
    assert_parses(vesko, query)
    path = CORPUS / corpus
    want = peer_lines(source, path)
    got = engine_lines(vesko, query, path)
    assert got == want, f"{source!r} -> {query!r} on {corpus}"


# Note-free translations: only commands that compute values end them. (jq has
# no sum, so that command has no peer.)
DIFFERENTIAL = [
    (".a | length", "shop.json"),
    (".words | length", "shop.json"),
    (".name | length", "shop.json"),
    (".a | sort", "shop.json"),
    (".a | min", "shop.json"),
    (".a | max", "shop.json"),
    (".a | unique", "shop.json"),
    (".a | unique | length", "shop.json"),
    (".words | first", "shop.json"),
    (".words | last", "shop.json"),
    (".words | reverse", "shop.json"),
    ('.words | join("-")', "shop.json"),
    ("length", "people.json"),
    (".[0] | length", "people.json"),
    (".[0].tags | length", "people.json"),
]


@pytest.mark.parametrize("source,corpus", DIFFERENTIAL)
def test_agrees_with_jq(vesko, source, corpus):
    check_against_peer(vesko, lambda s: vesko.translate(s, "jq"), source, corpus)
