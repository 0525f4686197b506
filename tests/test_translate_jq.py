"""translate(source, "jq"): jq filters as query text, its refusals, and
differential runs of the translated queries against the jq program."""

import json
import pathlib
import shutil
import subprocess
import warnings

import pytest

from jq_generator import DOCS, filters
from translate_support import assert_parses

CORPUS = pathlib.Path(__file__).parent / "data" / "translate" / "jq"

# (jq filter, query text). The differential runs below check the answers; the
# C++ tests pin more forms and the one note.
TEXTS = [
    ('.', '^ | json'),
    ('. | .', '^ | json'),
    ('[.[] | .a] | length', '^ | (( /* @| count))'),
    ('[.[]] | unique', '^ | (( /* @| sort_by((( ::::type ?? "null") ?= "null" ? 0 : "boolean" ? ( :: = true ? 2 : 1) : "number" ? 3 : "string" ? 4 : "array" ? 5 : 6); ( ::::type == "number" ? :: : 0); ( ::::type == "string" ? ( :: | s/^/x/) : ""); ( (( /{0} | json) ?? "null") | s/^/x/)) @| unique_by((( ::::type ?? "null") ?= "null" ? 0 : "boolean" ? ( :: = true ? 2 : 1) : "number" ? 3 : "string" ? 4 : "array" ? 5 : 6); ( ::::type == "number" ? :: : 0); ( ::::type == "string" ? ( :: | s/^/x/) : ""); ( (( /{0} | json) ?? "null") | s/^/x/)) | json @| join(", ")) ?? "" | s/^/[/ | s/$/]/)'),
    ('[.[]] | join(", ")', '^ | ((( /* | ( :: ?? "") @| join(", ")) ?? "") | json)'),
    ('[.[] | length]', '^ | (( /* | ( ::::type == "number" ? ( :: | abs) : ( ::::length ?? 0)) @| join(", ")) ?? "" | s/^/[/ | s/$/]/)'),
    ('[.[]] | sort | reverse', '^ | (( /* @| sort_by((( ::::type ?? "null") ?= "null" ? 0 : "boolean" ? ( :: = true ? 2 : 1) : "number" ? 3 : "string" ? 4 : "array" ? 5 : 6); ( ::::type == "number" ? :: : 0); ( ::::type == "string" ? ( :: | s/^/x/) : ""); ( (( /{0} | json) ?? "null") | s/^/x/)) | json @| reverse @| join(", ")) ?? "" | s/^/[/ | s/$/]/)'),
    ('.["" ]', '^ | (( /\'\' | json) ?? "null")'),
    ('.a', '^ | (( /a | json) ?? "null")'),
    ('.a.b', '^ | (( /a/b | json) ?? "null")'),
    ('.a b', '^ | (( /a/b | json) ?? "null")'),
    ('.a[0]', '^ | (( /a/0 | json) ?? "null")'),
    ('.a[-1]', '^ | (( /a/*[-1] | json) ?? "null")'),
    ('.[]', '/* | json'),
    ('.a[]', '/a/* | json'),
    ('."x y"', '^ | (( /\'x y\' | json) ?? "null")'),
    ('.["a-b"]', '^ | (( /a-b | json) ?? "null")'),
    ('.[""]', '^ | (( /\'\' | json) ?? "null")'),
    ('.a?', '/{0}[::::type == "object" || ::::type == "null"] | (( /a | json) ?? "null")'),
    ('.[2:4]', '^ | ( ::::type == "string" ? ( :: | substr(3..4) | json) : ( ::::type == "array" ? (( /*[3..4] | json @| join(", ")) ?? "" | s/^/[/ | s/$/]/) : "null"))'),
    ('.[:3]', '^ | ( ::::type == "string" ? ( :: | substr(..3) | json) : ( ::::type == "array" ? (( /*[..3] | json @| join(", ")) ?? "" | s/^/[/ | s/$/]/) : "null"))'),
    ('.[-2:]', '^ | ( ::::type == "string" ? ( :: | substr(-2..) | json) : ( ::::type == "array" ? (( /*[-2..] | json @| join(", ")) ?? "" | s/^/[/ | s/$/]/) : "null"))'),
    ('.[:-1]', '^ | ( ::::type == "string" ? ( :: | substr(..-2) | json) : ( ::::type == "array" ? (( /*[..-2] | json @| join(", ")) ?? "" | s/^/[/ | s/$/]/) : "null"))'),
    ('.[1:3][]', '/*[2..3] | json'),
    ('.[-0]', '^ | (( /0 | json) ?? "null")'),
    ('.[1:0]', '^ | ( ::::type == "string" ? "\\"\\"" : ( ::::type == "array" ? "[]" : "null"))'),
    ('.[] | .name', '/* | (( /name | json) ?? "null")'),
    ('.a | length', '^ | ( /a::::type == "number" ? ( /a:: | abs) : ( /a::::length ?? 0))'),
    ('.a | keys', '^ | (( /a/* @| sort_by((\\*::::type == "array" ? :::index : ( :::name | s/^/x/))) | (\\*::::type == "array" ? :::name : (:::name | json)) @| join(", ")) ?? "" | s/^/[/ | s/$/]/)'),
    ('map(.a)', '^ | (( /* | (( /a | json) ?? "null") @| join(", ")) ?? "" | s/^/[/ | s/$/]/)'),
    ('.a | sort', '^ | (( /a/* @| sort_by((( ::::type ?? "null") ?= "null" ? 0 : "boolean" ? ( :: = true ? 2 : 1) : "number" ? 3 : "string" ? 4 : "array" ? 5 : 6); ( ::::type == "number" ? :: : 0); ( ::::type == "string" ? ( :: | s/^/x/) : ""); ( (( /{0} | json) ?? "null") | s/^/x/)) | json @| join(", ")) ?? "" | s/^/[/ | s/$/]/)'),
    ('.a | unique | length', '^ | (( /a/* @| sort_by((( ::::type ?? "null") ?= "null" ? 0 : "boolean" ? ( :: = true ? 2 : 1) : "number" ? 3 : "string" ? 4 : "array" ? 5 : 6); ( ::::type == "number" ? :: : 0); ( ::::type == "string" ? ( :: | s/^/x/) : ""); ( (( /{0} | json) ?? "null") | s/^/x/)) @| unique_by((( ::::type ?? "null") ?= "null" ? 0 : "boolean" ? ( :: = true ? 2 : 1) : "number" ? 3 : "string" ? 4 : "array" ? 5 : 6); ( ::::type == "number" ? :: : 0); ( ::::type == "string" ? ( :: | s/^/x/) : ""); ( (( /{0} | json) ?? "null") | s/^/x/)) @| count))'),
    ('.a | join("-")', '^ | ((( /a/* | ( :: ?? "") @| join("-")) ?? "") | json)'),
    ('.[1:3] | length', '^ | ( ::::type == "string" ? ( :: | substr(2..3) | cc) : (( /*[2..3] @| count)))'),
    ('.[] | select(.age > 30) | .name', '/*[/age[::::type == "number" && :: > 30 || ::::type == "string" || ::::type == "array" || ::::type == "object"]] | (( /name | json) ?? "null")'),
    ('.[] | select(.a == "x")', '/*[/a[::::type == "string" && :: == "x"]] | json'),
    ('.[] | select(.n >= -2)', '/*[/n[::::type == "number" && :: > -2 || ::::type == "string" || ::::type == "array" || ::::type == "object" || ::::type == "number" && :: = -2]] | json'),
    ('.[] | select(.a)', '/*[/a[::::type !== "null" && !(:: = false)]] | json'),
    ('.[] | select(has("id"))', '/*[/id] | json'),
    ('.[] | select(. == 3)', '/*[::::type == "number" && :: = 3] | json'),
    ('.[] | select(.a and .b)', '/*[/a[::::type !== "null" && !(:: = false)] && /b[::::type !== "null" && !(:: = false)]] | json'),
    ('.[] | select(.a or (.b and .c))', '/*[/a[::::type !== "null" && !(:: = false)] || ( /b[::::type !== "null" && !(:: = false)] && /c[::::type !== "null" && !(:: = false)])] | json'),
    ('.[] | select(.a.b != 1.5)', '/*[!( /a/b[::::type == "number" && :: = 1.5])] | json'),
    ('.[] | select((1) < .a)', '/*[/a[::::type == "number" && :: > 1 || ::::type == "string" || ::::type == "array" || ::::type == "object"]] | json'),
    ('.[] | select(((-1.5)) != .a)', '/*[!( /a[::::type == "number" && :: = -1.5])] | json'),
    ('.[] | select(.a == "say \\"hi\\"")', '/*[/a[::::type == "string" && :: == \'say "hi"\']] | json'),
]

# (jq filter, the ValueError text).
ERRORS = [
    ("", "jq syntax error at offset 0: expected a command, found end"),
    ("[.[]] | .a", "unsupported jq construct: '.' after an array collect (only array functions follow)"),
    ("[.[]] |", "unsupported jq construct: 'end' after an array collect (only array functions follow)"),
    ("[.[]] | add", "unsupported jq construct: 'add' after an array collect (only array functions follow)"),
    ("[.a][0]", "unsupported jq construct: a suffix ([...] or .name) after a function call, a group or an array"),
    (".a = 1", "unsupported jq construct: assignment (=)"),
    ("{a: 1}", "unsupported jq construct: object construction {...}"),
    ('"x\\(1)"', "unsupported jq construct: string interpolation"),
    (".a | if . then 1 else 2 end", "unsupported jq construct: the if construct"),
    (".a, .b", "unsupported jq construct: the comma operator (several outputs)"),
    # Valid jq outside the translated forms is refused by name, never as a syntax error.
    (".x // 1", "unsupported jq construct: the alternative operator //"),
    (".price + 1", "unsupported jq construct: arithmetic (+)"),
    (".price * 2", "unsupported jq construct: arithmetic (*)"),
    (".a |= 1", "unsupported jq construct: the update-assignment |="),
    (".a += 1", "unsupported jq construct: the update-assignment +="),
    ("@base64", "unsupported jq construct: format strings (@...)"),
    (".a == 1", "unsupported jq construct: the comparison == outside select(...)"),
    # A comparison where a map or a group ends is a boolean no translation gives.
    ("map(. == 1)", "unsupported jq construct: the comparison == outside select(...)"),
    ("map(.a == null)", "unsupported jq construct: the comparison == outside select(...)"),
    ("map(.a | . > 1)", "unsupported jq construct: the comparison > outside select(...)"),
    ("(.a == 1)", "unsupported jq construct: the comparison == outside select(...)"),
    (".[] | (. == 1)", "unsupported jq construct: the comparison == outside select(...)"),
    (".[] | (.a and .b)", "unsupported jq construct: the and operator outside select(...)"),
    ("map(.a or .b)", "unsupported jq construct: the or operator outside select(...)"),
    (".[] | select(.a == null)", "unsupported jq construct: the literal null in a condition"),
    # A literal as a filter, where jq's commands would raise an error on it.
    ("null | keys", "unsupported jq construct: the literal null as a filter"),
    ('"h\u00e9llo" | reverse', 'unsupported jq construct: the literal "h\u00e9llo" as a filter'),
    (".a | not", "unsupported jq construct: not as a filter (outside select(...))"),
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
    ("map(.tags | length)",
     "unsupported jq construct: a value-producing command inside map (map(A | B) with B not a path)"),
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
    (".[1e0]", "unsupported jq construct: the index 1e0 (written with an exponent)"),
    (".[99999999999999999999]", "jq syntax error at offset 0: bad number 99999999999999999999"),
    (".[9223372036854775807:]", "unsupported jq construct: the index 9223372036854775807 (out of range)"),
    (".[a]", "jq syntax error at offset 2: expected ':' or ']' in a bracket segment"),
    (".[1:2", "jq syntax error at offset 0: expected ']' to close the slice"),
    ('.[] | select(ascii("x"))', "unsupported jq construct: the ascii function in a condition"),
    (".[] | select(has(.a))", "unsupported jq construct: has with a non-literal key"),
    (".[] | select(.[1:2])", "unsupported jq construct: a slice inside a condition"),
    # valid jq that no condition translates is refused by name, never a syntax error
    (".[] | select($v)", "unsupported jq construct: the variable $v"),
    (".[] | select(.a - .b)", "unsupported jq construct: arithmetic (-)"),
    (".[] | select(.a, .b)", "unsupported jq construct: the comma operator (several outputs)"),
    (".[] | select(.a | .[0])", "unsupported jq construct: a path after '|' inside select(...)"),
    (".[] | select(.id | . > 2)", "unsupported jq construct: a path after '|' inside select(...)"),
    (".[] | select(.a | (1))", "unsupported jq construct: a group after '|' inside select(...)"),
    (".[] | select(.a | -1)", "unsupported jq construct: arithmetic (-) after '|' inside select(...)"),
    (".[] | select(.a)[]", "unsupported jq construct: a suffix ([...] or .name) after a function call, a group or an array"),
    ('.[] | select(.a)."x"', "unsupported jq construct: a suffix ([...] or .name) after a function call, a group or an array"),
    ("[.[] | select(not)[0]] | length",
     "unsupported jq construct: a suffix ([...] or .name) after a function call, a group or an array"),
    (".[] | select((.a)[0])", "unsupported jq construct: a suffix ([...] or .name) after a function call, a group or an array"),
    ("[.[] | .a, .b]", "unsupported jq construct: the comma operator (several outputs)"),
    (".[] | select(.a | )", "jq syntax error at offset 18: expected a condition, found )"),
    (".[] | select(.a == 1 == 2)", "jq syntax error at offset 21: expected ')' to close select"),
    (".[] | select(.a == 'x')", "jq syntax error at offset 19: unexpected '''"),
    (".items | map(.price) | sum", "unsupported jq construct: the sum function"),
    (".[] | select(.a == .b)", "unsupported jq construct: cannot translate a comparison of two paths keeping its "
     "meaning: jq compares values of every type, arrays and objects element by element"),
    (".[] | select(" + "(" * 65 + ".a" + ")" * 65 + ")",
     "jq syntax error at offset 77: groups nest deeper than 64 levels"),
]


@pytest.mark.filterwarnings("ignore:sort, unique")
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
    truth = "[::::type !== \"null\" && !(:: = false)]"
    assert vesko.translate(source, "jq") == "/*[/a" + truth + (" || /b" + truth) * terms + "] | json"


def answers(lines):
    """The engine's lines, each a JSON text, as values."""
    return [json.loads(line) for line in lines]


# Keys and string literals that the query lexer would otherwise cut, read as
# operators or holes, or leave unterminated: the written text must select the
# very member it names.
AWKWARD_KEYS = ["..", "...", "a--b", "--", "_", "it's", "it's \"q\"", "a\\", "${x}", "a(,b", "a\nb", "..x", "-"]
AWKWARD_TEXTS = ["x${y}", "a\\", "a(,b)", "p\\$q", "a\\b", "\\\\", "x\\${y}", "say \"${x}\"", "it's"]


@pytest.mark.parametrize("key", AWKWARD_KEYS)
def test_awkward_keys_name_their_member(vesko, key):
    doc = json.dumps({k: i for i, k in enumerate(AWKWARD_KEYS)})
    query = vesko.translate(".[" + json.dumps(key) + "]", "jq")
    assert answers(vesko.run(query, doc, "json")) == [AWKWARD_KEYS.index(key)], query
    query = vesko.translate(".[] | select(has(" + json.dumps(key) + ")) | ." + json.dumps(key), "jq")
    assert answers(vesko.run(query, json.dumps([{key: 1}, {"other": 2}]), "json")) == [1], query


@pytest.mark.parametrize("text", AWKWARD_TEXTS)
def test_awkward_literals_compare_equal(vesko, text):
    doc = json.dumps([{"s": t} for t in AWKWARD_TEXTS])
    query = vesko.translate(".[] | select(.s == " + json.dumps(text) + ") | .s", "jq")
    assert answers(vesko.run(query, doc, "json")) == [text], query
    # Joined, and ordered byte by byte against the literal.
    query = vesko.translate("map(.s) | join(" + json.dumps(text) + ")", "jq")
    assert answers(vesko.run(query, doc, "json")) == [text.join(AWKWARD_TEXTS)], query
    query = vesko.translate(".[] | select(.s < " + json.dumps(text) + ") | .s", "jq")
    assert answers(vesko.run(query, doc, "json")) == [t for t in AWKWARD_TEXTS if t < text], query


# --- differential runs against the jq program ----------------------------------
#
# Each answer is compared by its JSON: a line of jq's -c output against a line
# of the engine's. A filter jq itself refuses on a document (a type error) is
# not compared there.

_PEER = {}


def jq_answers(sources, document):
    """jq's answers to each filter over one document, None where jq refuses it.
    One jq run answers them all, each filter inside its own try."""
    key = (tuple(sources), document)
    if key not in _PEER:
        jq = shutil.which("jq")
        if jq is None:
            pytest.skip("the jq program is not installed (deps/apt/tests/vesko-jq.txt)")
        program = ", ".join(f"(try ([{s}] | tojson) catch null)" for s in sources)
        done = subprocess.run([jq, "-c", program], input=document, capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        lines = done.stdout.splitlines()
        assert len(lines) == len(sources)
        _PEER[key] = [None if line == "null" else json.loads(json.loads(line)) for line in lines]
    return dict(zip(sources, _PEER[key]))


ORDER_NOTE = ("sort, unique, min and max: arrays and objects among the values are ordered by their JSON text, where "
              "jq compares them element by element")
RAISES = "jq raises an error where "


def run_both(vesko, source, docs, peer):
    """The notes translating `source` gave, its text, the number of documents
    jq answers on, those where the engine answers otherwise, and those where
    jq raises an error though no note says it may. `peer` holds jq's answers
    for each document (None where jq raises an error)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        query = vesko.translate(source, "jq")
    assert_parses(vesko, query)
    notes = [str(w.message) for w in caught]
    raise_noted = any(n.startswith(RAISES) for n in notes)
    compared, differences, unnoted = 0, [], []
    for name, document in docs.items():
        want = peer[name][source]
        if want is None:
            if not raise_noted:
                unnoted.append(name)
            continue
        compared += 1
        got = answers(vesko.run(query, document, "json"))
        if got != want:
            differences.append(f"{name}: engine {got} / jq {want}")
    return notes, query, compared, differences, unnoted


GENERATED_DOCS = {name: json.dumps(doc) for name, doc in DOCS.items()}
GENERATED_DOCS.update({"file " + path.stem: path.read_text() for path in sorted(CORPUS.glob("*.json"))})


def peer_for(sources):
    return {name: jq_answers(sources, document) for name, document in GENERATED_DOCS.items()}

# Each a form that answered otherwise than jq before it kept jq's meaning.
ANSWERED_AS_JQ_ANSWERS = [
    ".items[0]",
    ".items[]",
    ".",
    ".obj",
    ".[] | .name",
    ".items[] | .qty",
    ".a[7]",
    ".[] | .nested.name",
    ".[] | select(.price > 3)",
    ".items[] | select(.price > 3) | .name",
    ".items[] | select(.price < \"3\")",
    ".[] | select(.age >= 30) | .name",
    ".[] | select(.score == 10)",
    ".[] | select(.score != \"7\") | .name",
    ".[] | select(.active) | .name",
    ".[] | select(.score) | .name",
    ".[] | select(.name == \"\") | .age",
    ".[] | select(. > 2)",
    "select(.n < 0) | .name",
    "map(.name)",
    ".items | map(.price)",
    "[.[] | .name]",
    ".[] | .tags | length",
    ".zz | length",
    ".n | length",
    ".a | sort",
    ".words | sort",
    ".words | unique",
    ".words | unique | length",
    "map(.name) | unique | length",
    ".a | min",
    ".a | max",
    ".words | reverse",
    ".words | first",
    ".empty | last",
    ".a | join(\"-\")",
    ".obj | keys",
    ".[] | keys",
    ".a[1:3]",
    ".words[-2:] | length",
    ".name[1:3]",
    ".[]? | .name?",
    ".items[] | .name?",
    '.[] | select(.name | startswith("A"))',
    '.[] | select(.tags | index("a")) | .name',
    '.[] | select(.name | test("^[AC]"))',
    ".[] | select(.active | not) | .age",
    ".[] | .active | select(not)",
    ".[] | select(.score >= 1e1) | .name",
    ".[] | select(.score > .5E1)",
    ".[] | select(.age < 3.0e+1) | .age",
    ".[] | select(.score == 10.)",
    # "?" after a pipe tests the value the path before it reached
    ".a | .name?",
    ".obj | .k? | .x?",
    ".a | .[0]?",
    ".words | .[1:]?",
    # a pipe inside map goes on from each element's path; a group of stages is its stages
    "map(.nested | .name)",
    ".[] | .nested | (.name)",
    "(.items)",
    "(.items | map(.price))",
    ".[] | (.nested | .name)",
]


@pytest.mark.parametrize("source", ANSWERED_AS_JQ_ANSWERS)
def test_answers_as_jq_does(vesko, source):
    notes, query, compared, differences, unnoted = run_both(vesko, source, GENERATED_DOCS,
                                                            peer_for(ANSWERED_AS_JQ_ANSWERS))
    assert compared, f"jq answers {source!r} on no document"
    # Sorting warns of arrays and objects among the values; these hold none.
    assert (ORDER_NOTE in notes) == any(word in source for word in ("sort", "unique", "min", "max")), query
    assert all(n == ORDER_NOTE or n.startswith(RAISES) for n in notes), notes
    assert not differences, f"{source!r} -> {query!r}: " + "; ".join(differences)
    assert not unnoted, f"{source!r}: jq raises an error on {unnoted} and no note says so"


def same_but_container_order(got, want):
    """Whether two answers differ at most in the order of arrays and objects
    among the values of an array, or in which one of them is the least or the
    greatest: what the one note says."""
    if got == want:
        return True
    containers = (list, dict)
    if isinstance(got, containers) and isinstance(want, containers) and type(got) is not type(want):
        return True
    if isinstance(got, list) and isinstance(want, list):
        if len(got) != len(want):
            return False
        canon = lambda xs: sorted(json.dumps(x, sort_keys=True) for x in xs)  # noqa: E731
        scalars = lambda xs: [x for x in xs if not isinstance(x, containers)]  # noqa: E731
        if canon(got) == canon(want) and scalars(got) == scalars(want):
            return True
        return all(same_but_container_order(g, w) for g, w in zip(got, want))
    return isinstance(got, containers) and isinstance(want, containers)


GENERATED = 400


def test_generated_filters_answer_as_jq(vesko):
    """Seeded filters over the documents: each translation answers what jq
    answers wherever jq answers, or is refused, or warns (the order of arrays
    and objects among sorted values); where jq raises an error on a document,
    a note says where it may."""
    silent, beyond, refused, unnoted, uncompared, warned = [], [], [], [], 0, 0
    sources = filters(1, GENERATED)
    peer = peer_for(sources)
    for source in sources:
        try:
            notes, query, compared, differences, raised = run_both(vesko, source, GENERATED_DOCS, peer)
        except ValueError as e:
            assert str(e).startswith(("unsupported jq construct: ", "jq syntax error at offset ")), str(e)
            refused.append(source)
            continue
        uncompared += compared == 0
        noted = ORDER_NOTE in notes
        warned += noted
        if raised:
            unnoted.append(f"{source!r} on {raised}")
        if differences and not noted:
            silent.append(f"{source!r} -> {query!r}: " + "; ".join(differences))
        elif differences:
            for name, document in GENERATED_DOCS.items():
                want = peer[name][source]
                if want is not None and not same_but_container_order(answers(vesko.run(query, document, "json")), want):
                    beyond.append(f"{source!r} -> {query!r} on {name}")
    assert not silent, f"{len(silent)} silent differences:\n" + "\n".join(silent)
    assert not beyond, "differences beyond the note:\n" + "\n".join(beyond)
    assert not unnoted, f"{len(unnoted)} errors of jq no note names:\n" + "\n".join(unnoted)
    # The generator writes the forms the translator is for: most translate,
    # and jq answers most of those on some document.
    assert len(refused) < GENERATED // 8, refused
    assert uncompared < GENERATED // 8
    assert warned < GENERATED // 8


def test_keywords_right_after_a_dot_are_field_names(vesko):
    # jq reads ".if" and ".label" as fields; only a keyword on its own is one.
    # (each answer is written as jq writes it, in JSON.)
    doc = json.dumps({"if": 1, "cats": [{"label": "a"}, {"label": "b"}], "reduce": {"x": 2}})
    for source, want in ((".if", [1]), (".cats[].label", ["a", "b"]), (".reduce.x", [2])):
        got = vesko.run(vesko.translate(source, "jq"), doc, "json")
        assert [json.loads(g) for g in got] == want, source
    with pytest.raises(ValueError, match="the reduce construct"):
        vesko.translate("reduce .[] as $x (0; . + $x)", "jq")
