"""The code model: source files as one language-neutral tree of constructs,
with calls linked to the definitions they name."""

import ast
import random
import subprocess
import sys
import zipfile

import pytest
from os_error_text import said

import _vesko

WORDS = {"rs": "code-rust", "py": "code-python", "js": "code-javascript", "c": "code-c"}
FIELDS = "c = ::::construct; p = ::::n-params; s = ::signature; d = ::doc; e = ::callee"


def outline(doc):
    """(locator, {construct, and the present ones of n-params, signature, doc, callee}) per node."""
    records = doc.records("//* | %(" + FIELDS + ")")
    return [(loc, {k: v for k, v in r.items() if v is not None}) for loc, r in zip(doc.nodes("//*"), records)]


def model(ext, text):
    return _vesko.loads(text, WORDS[ext])


def write(tmp_path, name, data):
    path = tmp_path / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
    return str(path)


# ---- Lowering, per language: (source, the whole outline) ------------------------

LOWERING = [
    # JavaScript
    ("js", "class A { x = 1; m(a, b) { return f(a); } }", [
        ("/A", {"c": "type", "s": "class A"}),
        ("/A/x", {"c": "field"}),
        ("/A/m", {"c": "function", "p": 2, "s": "m(a, b)"}),
        ("/A/m/call", {"c": "call", "e": "f"})]),
    ("js", "/** Adds. */ function add(a, b) { return a + b; }\n// Adds.\nfunction b() {}\n"
           "/** Adds. */ export function c(a) {}\n/** X. */\n@dec\nclass K {}\n", [
        ("/add", {"c": "function", "p": 2, "s": "function add(a, b)", "d": "Adds."}),
        ("/b", {"c": "function", "p": 0, "s": "function b()"}),
        ("/c", {"c": "function", "p": 1, "s": "function c(a)"}),
        ("/K", {"c": "type", "s": "@dec class K", "d": "X."})]),  # the decorator is inside the class node
    ("js", "const f = async (x) => { await g(x); };\n[1, 2].map(x => x * 2);\ny = (x) => x * 2;\n"
           "handler = function () {};\nobj.onload = () => {};\nconst {a} = () => 1;\n", [
        ("/f", {"c": "function", "p": 1, "s": "async (x) =>"}),
        ("/f/call", {"c": "call", "e": "g"}),
        ("/call", {"c": "call", "e": "[1, 2].map"}),
        ("/call/lambda", {"c": "lambda", "s": "x =>"}),
        ("/y", {"c": "function", "p": 1, "s": "(x) =>"}),
        ("/handler", {"c": "function", "p": 0, "s": "function ()"}),
        ("/lambda[1]", {"c": "lambda", "p": 0, "s": "() =>"}),
        ("/lambda[2]", {"c": "lambda", "p": 0, "s": "() =>"})]),
    ("js", "new Map(); a.b.c(); import x from 'y'; require('y');\nconst K = class {};\n", [
        ("/call[1]", {"c": "call", "e": "Map"}),
        ("/call[2]", {"c": "call", "e": "a.b.c"}),
        ("/import", {"c": "import"}),
        ("/call[3]", {"c": "call", "e": "require"}),
        ("/K", {"c": "type", "s": "class"})]),
    ("js", "for (const k of o) {}\nfor (;;) {}\ndo {} while (c);\nwhile (d) {}\nswitch (e) {}\n"
           "if (a) {} else if (b) {} else {}\nfunction* gen() {}\nconst g = function* () {};\n", [
        ("/for[1]", {"c": "for"}), ("/for[2]", {"c": "for"}),
        ("/while[1]", {"c": "while"}), ("/while[2]", {"c": "while"}),
        ("/switch", {"c": "switch"}),
        ("/if", {"c": "if"}), ("/if/else", {"c": "else"}), ("/if/else/if", {"c": "if"}),
        ("/if/else/if/else", {"c": "else"}),
        ("/gen", {"c": "function", "p": 0, "s": "function* gen()"})]),
    # Rust
    ("rs", "impl Counter {\n    /// Makes one.\n    #[inline]\n    pub fn new() -> Self { Self { n: 0 } }\n"
           "    fn area(&self, k: f64) -> f64 { println!(\"{}\", k); self.items.push(v); 0.0 }\n}\n", [
        ("/Counter", {"c": "impl", "s": "impl Counter"}),
        ("/Counter/new", {"c": "function", "p": 0, "s": "pub fn new() -> Self", "d": "Makes one."}),
        ("/Counter/area", {"c": "function", "p": 2, "s": "fn area(&self, k: f64) -> f64"}),
        ("/Counter/area/call[1]", {"c": "call", "e": "println"}),
        ("/Counter/area/call[2]", {"c": "call", "e": "self.items.push"})]),
    ("rs", "use std::fmt;\nextern crate core;\nfn m(o: O) {\n    if let Some(x) = o { } else { }\n"
           "    while let Some(x) = it.next() {}\n    loop {}\n    for i in v {}\n    match o { _ => f() }\n}\n", [
        ("/import", {"c": "import"}),
        ("/m", {"c": "function", "p": 1, "s": "fn m(o: O)"}),
        ("/m/if", {"c": "if"}), ("/m/if/else", {"c": "else"}),
        ("/m/while", {"c": "while"}), ("/m/while/call", {"c": "call", "e": "it.next"}),
        ("/m/loop", {"c": "loop"}), ("/m/for", {"c": "for"}),
        ("/m/switch", {"c": "switch"}), ("/m/switch/call", {"c": "call", "e": "f"})]),
    ("rs", "enum E { A, B(u8) }\nstruct P(u8, u8);\nstruct S { a: u8 }\nconst MAX: usize = 10;\n"
           "static NAME: &str = \"x\";\ntype Id = u64;\nmod tests;\n/// Inner.\nmod inner { fn f() {} }\n"
           "trait T {}\nunion U { a: u8 }\n", [
        ("/E", {"c": "type", "s": "enum E"}), ("/E/A", {"c": "field"}), ("/E/B", {"c": "field"}),
        ("/P", {"c": "type", "s": "struct P"}),  # a tuple struct's fields are its body
        ("/S", {"c": "type", "s": "struct S"}), ("/S/a", {"c": "field"}),
        ("/MAX", {"c": "constant"}), ("/NAME", {"c": "constant"}),
        ("/Id", {"c": "type"}),
        ("/tests", {"c": "module"}),
        ("/inner", {"c": "module", "s": "mod inner", "d": "Inner."}), ("/inner/f", {"c": "function", "p": 0, "s": "fn f()"}),
        ("/T", {"c": "type", "s": "trait T"}),
        ("/U", {"c": "type", "s": "union U"}), ("/U/a", {"c": "field"})]),
    ("rs", "impl<T> Display for Wrapper<T> {}\nimpl<T> Trait for &T {}\n"
           "fn h() { let add = |a, b| a + b; let (f, g) = (|| 1, || 2); Box::new(move || run()); }\n", [
        ("/Wrapper", {"c": "impl", "s": "impl<T> Display for Wrapper<T>"}),
        ("/&T", {"c": "impl", "s": "impl<T> Trait for &T"}),
        ("/h", {"c": "function", "p": 0, "s": "fn h()"}),
        ("/h/add", {"c": "function", "p": 2}),
        ("/h/lambda[1]", {"c": "lambda", "p": 0}), ("/h/lambda[2]", {"c": "lambda", "p": 0}),
        ("/h/call", {"c": "call", "e": "Box::new"}),
        ("/h/call/lambda", {"c": "lambda", "p": 0}), ("/h/call/lambda/call", {"c": "call", "e": "run"})]),
    # Doc runs: attributes skipped, a plain comment or a blank line ends the run,
    # inner doc comments are not docs.
    ("rs", "/// one\n\nfn a() {}\n/// two\n#[test]\nfn b() {}\n/// three\n// plain\nfn c() {}\n"
           "//! inner\nfn d() {}\n/** Block. */\nfn e() {}\n/// x\n/// y\nfn f() {}\n", [
        ("/a", {"c": "function", "p": 0, "s": "fn a()"}),
        ("/b", {"c": "function", "p": 0, "s": "fn b()", "d": "two"}),
        ("/c", {"c": "function", "p": 0, "s": "fn c()"}),
        ("/d", {"c": "function", "p": 0, "s": "fn d()"}),
        ("/e", {"c": "function", "p": 0, "s": "fn e()", "d": "Block."}),
        ("/f", {"c": "function", "p": 0, "s": "fn f()", "d": "x\ny"})]),
    # C
    ("c", "/* Adds. */\nint add(int a, int b) { return a + b; }\nint add2(int, int);\n"
          "static int\nmain (void)\n{ return 0; }\nstatic char *dup(const char *s) { return 0; }\n"
          "/* far */\n\nvoid k(void) { s->fn(x); }\n", [
        ("/add", {"c": "function", "p": 2, "s": "int add(int a, int b)", "d": "Adds."}),
        ("/main", {"c": "function", "p": 0, "s": "static int main (void)"}),
        ("/dup", {"c": "function", "p": 1, "s": "static char *dup(const char *s)"}),
        ("/k", {"c": "function", "p": 0, "s": "void k(void)"}),
        ("/k/call", {"c": "call", "e": "s->fn"})]),
    ("c", "struct point { int x, y; };\nstruct point *p;\ntypedef struct { int v; } box;\n"
          "// Colours.\nenum color { RED, GREEN };\n#define MAX 10\n#define SQ(x) ((x) * (x))\n#include <stdio.h>\n"
          "struct s { int (*handler)(int); int values[8]; };\ntypedef unsigned long size;\n", [
        ("/point", {"c": "type"}), ("/point/x", {"c": "field"}),
        ("/box", {"c": "type"}), ("/box/v", {"c": "field"}),
        ("/color", {"c": "type", "d": "Colours."}), ("/color/RED", {"c": "field"}), ("/color/GREEN", {"c": "field"}),
        ("/MAX", {"c": "constant"}), ("/SQ", {"c": "constant"}), ("/import", {"c": "import"}),
        ("/s", {"c": "type"}), ("/s/handler", {"c": "field"}), ("/s/values", {"c": "field"}),
        ("/size", {"c": "type"})]),
    ("c", "void f(void) {\n  if (a) {} else {}\n  switch (b) {}\n  while (c) {}\n  do {} while (d);\n"
          "  for (;;) {}\n}\n", [
        ("/f", {"c": "function", "p": 0, "s": "void f(void)"}),
        ("/f/if", {"c": "if"}), ("/f/if/else", {"c": "else"}), ("/f/switch", {"c": "switch"}),
        ("/f/while[1]", {"c": "while"}), ("/f/while[2]", {"c": "while"}), ("/f/for", {"c": "for"})]),
    # Python
    ("py", "def area(self, r):\n    '''Area of a circle.'''\n    return r\nclass K:\n    '''First.\n\n    Second.'''\n"
           "class R:\n    r'''Raw.'''\nclass N:\n    x = 1\n    '''Not a docstring.'''\n", [
        ("/area", {"c": "function", "p": 2, "s": "def area(self, r)", "d": "Area of a circle."}),
        ("/K", {"c": "type", "s": "class K", "d": "First.\n\nSecond."}),
        ("/R", {"c": "type", "s": "class R", "d": "Raw."}),
        ("/N", {"c": "type", "s": "class N"})]),
    ("py", "f = lambda x, y: x + y\nsorted(v, key=lambda k: k[1])\nz = lambda: 0\nimport os\nfrom a import b\n"
           "if a:\n  pass\nelif b:\n  pass\nelse:\n  pass\nwhile c:\n  pass\nfor i in d:\n  pass\n"
           "match e:\n  case 1:\n    pass\n# comment\n@deco\ndef g(a, *r, k=1, **kw) -> int:\n  return h(a)\n", [
        ("/f", {"c": "function", "p": 2}),
        ("/call", {"c": "call", "e": "sorted"}), ("/call/lambda", {"c": "lambda", "p": 1}),
        ("/z", {"c": "function"}),
        ("/import[1]", {"c": "import"}), ("/import[2]", {"c": "import"}),
        ("/if", {"c": "if"}), ("/if/if", {"c": "if"}), ("/if/else", {"c": "else"}),
        ("/while", {"c": "while"}), ("/for", {"c": "for"}), ("/switch", {"c": "switch"}),
        ("/g", {"c": "function", "p": 4, "s": "def g(a, *r, k=1, **kw) -> int"}),
        ("/g/call", {"c": "call", "e": "h"})]),
]


@pytest.mark.parametrize("ext,text,expected", LOWERING)
def test_lowering_tables(ext, text, expected):
    assert outline(model(ext, text)) == expected


# ---- Metadata, names, values ---------------------------------------------------

def test_metadata_and_values():
    doc = model("rs", "fn main() {\n    run(1);\n}\n")
    assert doc.records("/main | %(k = ::::kind; c = ::::construct; s = ::::start-line; e = ::::end-line; "
                       "l = ::::lang; n = ::::n-children; p = ::::n-params)") == [
        {"k": "function_item", "c": "function", "s": 1, "e": 3, "l": "rust", "n": 1, "p": 0}]
    assert doc.values("/main/call::") == ["run(1)"]
    assert doc.values("/main/call::::n-params") == [None]
    assert doc.values("/main/call::nothing") == [None]
    assert doc.values("//*<call>::callee") == ["run"]
    assert doc.values("//*<function>::::construct") == ["function"]
    assert doc.values(".::") == ["fn main() {\n    run(1);\n}\n"]
    assert doc.values(".::::end-line") == [3]


@pytest.mark.parametrize("word,lang", [("code-rust", "rust"), ("code-python", "python"),
                                       ("code-javascript", "javascript"), ("code-c", "c")])
def test_an_empty_text_is_a_root_alone(word, lang):
    doc = _vesko.loads("", word)
    assert doc.format == word
    assert doc.nodes("//*") == []
    assert doc.records(". | %(k = ::::kind; c = ::::construct; s = ::::start-line; e = ::::end-line; "
                       "l = ::::lang; n = ::::n-children)") == [
        {"k": None, "c": None, "s": 1, "e": 1, "l": lang, "n": 0}]


def test_locators_number_only_equal_siblings():
    doc = model("py", "def main():\n    a()\n    b()\n    def a(): pass\n    class a: pass\n")
    assert doc.nodes("//*") == ["/main", "/main/call[1]", "/main/call[2]", "/main/a[1]", "/main/a[2]"]
    assert doc.nodes("/main/a") == ["/main/a[1]", "/main/a[2]"]


# ---- Links: (definitions and calls, call locator, its links, backlinks of /run items) ----

LINKS_SRC = """
struct A;
impl A { fn run(&self) {} }
fn run() {}
fn main() { A::run(); B::run(); self.run(); run(); a[0](); (get())(); run!(); x.run?(); Self::run(); crate::run(); }
"""

LINK_CASES = [
    ("/main/call[1]", "A::run", ["/A[2]/run"]),          # a qualifier narrows
    ("/main/call[2]", "B::run", ["/A[2]/run", "/run"]),  # ... unless it names no construct
    ("/main/call[3]", "self.run", ["/A[2]/run", "/run"]),
    ("/main/call[4]", "run", ["/A[2]/run", "/run"]),
    ("/main/call[5]", "a[0]", []),
    ("/main/call[6]", "(get())", []),
    ("/main/call[6]/call", "get", []),
    ("/main/call[7]", "run", ["/A[2]/run", "/run"]),     # a macro, its "!" dropped
    ("/main/call[8]", "x.run?", ["/A[2]/run", "/run"]),
    ("/main/call[9]", "Self::run", ["/A[2]/run", "/run"]),
    ("/main/call[10]", "crate::run", ["/A[2]/run", "/run"]),
]


@pytest.mark.parametrize("call,callee,links", LINK_CASES)
def test_calls_link_to_the_definitions_they_name(call, callee, links):
    doc = model("rs", LINKS_SRC)
    assert doc.values(call + "::callee") == [callee]
    assert doc.nodes(call + "->definition") == links


def test_backlinks_are_every_call_of_the_name_unnarrowed():
    doc = model("rs", LINKS_SRC)
    calls = [c for c, _, links in LINK_CASES if links]
    assert doc.nodes("/A[2]/run<-*") == calls
    assert doc.nodes("/run<-definition") == calls
    # A call that links nowhere is in no backlinks, and a call has none itself.
    assert doc.nodes("/main/call[5]<-*") == []


@pytest.mark.parametrize("ext,text,links", [
    ("py", "def f():\n    f()\n", {"/f/call": ["/f"]}),
    ("js", "class Foo { new() {} }\nfunction nw() {}\nFoo.new(); this.nw(); o.x.new();\n",
     {"/call[1]": ["/Foo/new"], "/call[2]": ["/nw"], "/call[3]": ["/Foo/new"]}),
    ("js", "class Map {}\nnew Map();\n", {"/call": ["/Map"]}),
    ("c", "int fn(int a) { return a; }\nvoid g(void) { s->fn(1); }\n", {"/g/call": ["/fn"]}),
    # Lambdas bound to a name are definitions; unbound ones are not.
    ("py", "f = lambda: 0\nf()\ng = [lambda: 1]\ng()\n", {"/call[1]": ["/f"], "/call[2]": []}),
    # Only functions and types are definitions.
    ("rs", "const K: u8 = 1;\nmod m {}\nfn main() { K(); m(); }\n", {"/main/call[1]": [], "/main/call[2]": []}),
    # Unicode letters and digits belong to the key.
    ("py", "def caf\u00e9\u0662():\n    pass\nobj.caf\u00e9\u0662()\n", {"/call": ["/caf\u00e9\u0662"]}),
])
def test_links_across_languages(ext, text, links):
    doc = model(ext, text)
    for call, expected in links.items():
        assert doc.nodes(call + "->*") == expected, call


# ---- Opening -----------------------------------------------------------------------

def test_code_prefix_over_a_file(tmp_path):
    path = write(tmp_path, "src/Lib.RS", "/// Runs.\nfn run() {}\nfn main() { run(); }\n")
    doc = _vesko.open("code:" + path)
    assert doc.format == "code"
    assert doc.nodes("//*") == ["/run", "/main", "/main/call"]
    assert doc.values("/run::doc") == ["Runs."]
    assert doc.nodes("/main/call->*") == ["/run"]
    # Without the prefix the file is its syntax tree.
    assert _vesko.open(path).format == "tree-sitter"


def test_code_prefix_decodes_with_the_options(tmp_path):
    path = write(tmp_path, "l.py", "def caf\u00e9():\n    pass\n".encode("latin-1"))
    with pytest.raises(ValueError) as err:
        _vesko.open("code:" + path)
    assert str(err.value) == (f"parsing {path} through the code model: code: {path}: not valid UTF-8 at line 1 (byte 7) "
                              "(no byte-order mark, no declaration); say its encoding with ?encoding=LABEL")
    assert _vesko.open("code:" + path + "?encoding=latin1").nodes("//*") == ["/caf\u00e9"]


@pytest.mark.parametrize("name,message", [
    ("x.ts", "parsing {p} through the code model: code: the code model has no reading for extension ts "
             "(rs, py, js, mjs, cjs, jsx, c, h)"),
    ("x.CPP", "parsing {p} through the code model: code: the code model has no reading for extension cpp "
              "(rs, py, js, mjs, cjs, jsx, c, h)"),
    ("Makefile", "parsing {p} through the code model: code: the code model has no reading for extension  "
                 "(rs, py, js, mjs, cjs, jsx, c, h)"),
])
def test_extensions_without_a_reading(tmp_path, name, message):
    path = write(tmp_path, name, "x\n")
    with pytest.raises(ValueError) as err:
        _vesko.open("code:" + path)
    assert str(err.value) == message.format(p=path)


def test_a_missing_file_is_reported_whatever_its_extension(tmp_path):
    path = str(tmp_path / "gone.ts")
    with pytest.raises(FileNotFoundError) as err:
        _vesko.open("code:" + path)
    assert said(err.value) == (f"[Errno 2] No such file or directory: '{path}'\n"
                               f"parsing {path} through the code model: code: {path}: No such file or directory")


def test_no_graft_refuses_the_prefix_before_reading(tmp_path):
    message = "--no-graft refuses the code: prefix: the prefix's whole meaning is the grafted code-level view"
    for source in ["code:" + str(tmp_path / "missing.rs"), "code:" + str(tmp_path)]:
        with pytest.raises(ValueError) as err:
            _vesko.open(source, no_graft=True)
        assert str(err.value) == message


def test_code_prefix_over_a_directory_grafts_code_models(tmp_path):
    write(tmp_path, "src/main.rs", "fn main() {\n    run(1);\n}\nfn run(x: u8) {}\n")
    write(tmp_path, "src/util.py", "def helper(a):\n    return a\n")
    write(tmp_path, "src/broken.c", b"int \xff;\n")
    write(tmp_path, "data.json", '{"a": 1}')
    doc = _vesko.open("code:" + str(tmp_path))
    assert doc.values("/src/main.rs//*<call>::callee") == ["run"]
    assert doc.values("/src/util.py/helper::::n-params") == [1]
    assert doc.values("//*<function>::::lang") == ["rust", "rust", "python"]
    # Links stay inside their file's model.
    assert doc.values("/src/main.rs/main/call->*::::start-line") == [4]
    # Other leaves graft as usual; a file that does not decode stays a file.
    assert doc.values("/data.json/a::") == [1]
    assert doc.values("/src/broken.c//*") == []
    # A plain directory open still grafts syntax trees.
    plain = _vesko.open(str(tmp_path), graft=True)
    assert plain.values("/src/main.rs//call_expression::function") == ["run"]


def test_load_words_and_their_failures():
    # Syntax errors are no failure: what can be read is kept.
    assert model("js", "function f() { g(); \n").values("//*<call>::callee") == ["g"]
    with pytest.raises(ValueError, match="^unknown format: code-cobol$"):
        _vesko.loads("x", "code-cobol")


def test_deep_nesting_does_not_overflow():
    depth = 100_000
    text = "function f() {" + "{" * depth + "g();" + "}" * depth + "}\n"
    doc = model("js", text)
    assert doc.nodes("//*") == ["/f", "/f/call"]
    rust = "fn f() {" + "if a {" * depth + "g();" + "}" * depth + "}\n"
    doc = model("rs", rust)
    assert doc.values("//*<conditional> @| count") == [depth]
    assert doc.values("//*<call>::callee") == ["g"]


# ---- Python's own parser as the oracle of definitions and calls ---------------------

def generate_python(seed, n):
    rnd = random.Random(seed)
    names = [f"fn{i}" for i in range(40)]
    out = []
    for i in range(n):
        kind = rnd.randrange(4)
        name = rnd.choice(names)
        order = ["a", "b", "c", "*args", "k=1", "**kw"]
        params = ", ".join(p for p in order if p in rnd.sample(order, rnd.randrange(5)))
        plain = ", ".join(p for p in "abc" if p in rnd.sample("abc", rnd.randrange(4)))
        call = f"{rnd.choice(names)}({rnd.choice(['', 'a', 'b.c()', 'x[0]'])})"
        if kind == 0:
            out.append(f"def {name}({params}):\n    '''Doc {i}.'''\n    return {call}\n")
        elif kind == 1:
            out.append(f"class C{i}:\n    def {name}(self, {params}):\n        self.{call}\n        obj.m.{call}\n")
        elif kind == 2:
            out.append(f"{name} = lambda {plain}: {call}\n")
        else:
            out.append(f"@deco\ndef {name}():\n    if a:\n        {call}\n    for x in y:\n        {call}\n")
    return "".join(out)


def python_oracle(text):
    tree = ast.parse(text)
    data = text.encode()
    starts = [0] + [i + 1 for i, b in enumerate(data) if b == 0x0A]

    def segment(node):  # ast's columns are UTF-8 byte offsets
        return data[starts[node.lineno - 1] + node.col_offset:starts[node.end_lineno - 1] + node.end_col_offset].decode()

    defs, calls = [], []
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            a = node.args
            n = len(a.posonlyargs) + len(a.args) + len(a.kwonlyargs) + (a.vararg is not None) + (a.kwarg is not None)
            defs.append((node.name, node.lineno, n))
        elif isinstance(node, ast.Assign) and isinstance(node.value, ast.Lambda) and len(node.targets) == 1 \
                and isinstance(node.targets[0], ast.Name):
            a = node.value.args
            n = len(a.args) + len(a.kwonlyargs) + (a.vararg is not None) + (a.kwarg is not None)
            defs.append((node.targets[0].id, node.lineno, n if n else None))
        elif isinstance(node, ast.ClassDef):
            defs.append((node.name, node.lineno, None))
        elif isinstance(node, ast.Call):
            calls.append(segment(node.func))
    return sorted(defs, key=repr), sorted(calls)


# (language, source, the n-params of its one function): separators, comments,
# attributes and backslash line joins in a parameter list are no parameters.
PARAM_COUNTS = [
    ("py", "def inner(x, /, y, *, z): pass\n", 3),
    ("py", "def f(a, # the first\n      b): pass\n", 2),
    ("py", "def f(*, k): pass\n", 1),
    ("py", "f = lambda a, /, b, *, c: 0\n", 3),
    ("py", "def f(a, /, b=1, \\\n      c=2): pass\n", 3),
    ("py", "f = lambda \\\n    a, \\\n    b: 0\n", 2),
    ("js", "function f(a, /* b */ c, ...r) {}\n", 3),
    ("rs", "fn f(&self, #[allow(unused)] a: i32, /* c */ b: u8) {}\n", 3),
    ("rs", "fn f(a: u8, // a\n b: u8) {}\n", 2),
    ("c", "int f(int a, /* c */ char *b) { return a; }\n", 2),
    ("c", "int g(void) { return 0; }\n", 0),
]


@pytest.mark.parametrize("ext,source,count", PARAM_COUNTS)
def test_parameter_counts(ext, source, count):
    assert model(ext, source).values("//*[::::construct = \"function\"]::::n-params") == [count]


def generate_signatures(seed, n):
    """Python functions and lambdas with every kind of parameter list."""
    rnd = random.Random(seed)
    out = []
    for i in range(n):
        lam = rnd.random() < 0.3

        def param(name, default_needed):
            text = name
            if not lam and rnd.random() < 0.4:
                text += ": " + rnd.choice(["int", "str", "list[int]", "'T'"])
            if default_needed or rnd.random() < 0.3:
                text += (" = " if ": " in text else "=") + rnd.choice(["1", "None", "(1, 2)", "'x'"])
            return text

        parts, defaulted = [], False
        names = iter(f"p{k}" for k in range(20))
        posonly = rnd.randrange(3)
        for _ in range(posonly):
            p = param(next(names), defaulted)
            defaulted = defaulted or "=" in p
            parts.append(p)
        if posonly and rnd.random() < 0.7:
            parts.append("/")
        for _ in range(rnd.randrange(3)):
            p = param(next(names), defaulted)
            defaulted = defaulted or "=" in p
            parts.append(p)
        star = rnd.randrange(3)  # none, "*args", bare "*"
        kwonly = rnd.randrange(3) if star else 0
        if star == 2 and not kwonly:
            kwonly = 1
        if star:
            parts.append("*args" if star == 1 else "*")
            parts.extend(param(next(names), False) for _ in range(kwonly))
        if rnd.random() < 0.3:
            parts.append("**kw")
        if lam:
            out.append(f"f{i} = lambda {', '.join(parts)}: 0\n")
        elif rnd.random() < 0.3 and parts:
            # One parameter a line, with comments between them.
            lines = "".join(f"    {p},  # note {k}\n" for k, p in enumerate(parts))
            out.append(f"def f{i}(\n{lines}):\n    pass\n")
        else:
            out.append(f"def f{i}({', '.join(parts)}) -> int:\n    pass\n")
    return "".join(out)


@pytest.mark.parametrize("seed", [4, 5, 6])
def test_parameter_counts_agree_with_ast(seed):
    text = generate_signatures(seed, 400)
    peer = {}
    for node in ast.walk(ast.parse(text)):
        if isinstance(node, ast.FunctionDef):
            name, a = node.name, node.args
        elif isinstance(node, ast.Assign) and isinstance(node.value, ast.Lambda):
            name, a = node.targets[0].id, node.value.args
        else:
            continue
        n = len(a.posonlyargs) + len(a.args) + len(a.kwonlyargs) + (a.vararg is not None) + (a.kwarg is not None)
        # A lambda without parameters has no parameter list to count.
        peer[name] = None if n == 0 and isinstance(node, ast.Assign) else n
    doc = model("py", text)
    query = "//*[::::construct = \"function\"]"
    names = [loc.rsplit("/", 1)[1] for loc in doc.nodes(query)]
    assert dict(zip(names, doc.values(query + "::::n-params"))) == peer


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_python_definitions_and_calls_agree_with_ast(seed):
    text = generate_python(seed, 300)
    doc = model("py", text)
    query = "//*[::::construct = \"function\" || ::::construct = \"type\"]"
    defs = doc.records(query + " | %(l = ::::start-line; p = ::::n-params)")
    names = [loc.rsplit("/", 1)[1].split("[")[0] for loc in doc.nodes(query)]
    ours = sorted(((n, d["l"], d["p"]) for n, d in zip(names, defs)), key=repr)
    calls = sorted(doc.values("//*<call>::callee"))
    assert (ours, calls) == python_oracle(text)


# ---- What a large source keeps resident once opened ---------------------------------

RESIDENT_CHILD = r"""
import sys
import _vesko
def resident():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmRSS:"))
before = resident()
doc = _vesko.open(sys.argv[1])
print(resident() - before)
"""


@pytest.mark.parametrize("prefix,bound", [("", 24), ("code:", 8)])
def test_a_large_source_keeps_no_parse_resident(tmp_path, prefix, bound):
    # The parser's tree is several times the records kept from it and is freed
    # in small chunks: left to the heap, this text's syntax tree held 68 times
    # its size (18 without them) and its code model 53 times (4.4).
    text = "".join(f"static inline int f{i}(int a, int b) {{ return (a + {i}) * b - g(a, b[{i}], {i}); }}\n"
                   for i in range(50_000))
    path = write(tmp_path, "big.h", text)
    done = subprocess.run([sys.executable, "-c", RESIDENT_CHILD, prefix + path], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    added = int(done.stdout.split()[-1])
    assert added <= bound * len(text), (added, len(text))
