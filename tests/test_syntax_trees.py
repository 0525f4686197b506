"""Source files as syntax trees: names, traits, fields, metadata, locators and
values, held against the tree-sitter Python binding's own walk of the same
text with the same grammars, and the on-disk tree cache."""

import os
import stat
import sys

import pytest
from os_error_text import said

import _vesko

ts = pytest.importorskip("tree_sitter")
GRAMMARS = {}
for ext, module in (("c", "tree_sitter_c"), ("js", "tree_sitter_javascript"), ("py", "tree_sitter_python"),
                    ("rs", "tree_sitter_rust")):
    GRAMMARS[ext] = ts.Language(pytest.importorskip(module).language())
GRAMMARS["h"] = GRAMMARS["c"]
GRAMMARS["jsx"] = GRAMMARS["mjs"] = GRAMMARS["cjs"] = GRAMMARS["js"]

FIELDS = "k = ::::kind; f = ::::field; s = ::::start-line; e = ::::end-line; n = ::::n-children; v = ::"


def oracle(data: bytes, ext: str):
    """The named nodes in pre-order, as the binding's cursor walk gives them."""
    tree = ts.Parser(GRAMMARS[ext]).parse(data)
    out = []
    stack = [(tree.root_node, None, None)]
    while stack:
        node, parent, field = stack.pop()
        index = len(out)
        out.append({"k": node.type, "f": field, "s": node.start_point.row + 1, "e": node.end_point.row + 1,
                    "n": 0, "v": data[node.start_byte:node.end_byte].decode("utf-8")})
        if parent is not None:
            out[parent]["n"] += 1
        kept = []
        cursor = node.walk()
        if cursor.goto_first_child():
            while True:
                if cursor.node.is_named:
                    kept.append((cursor.node, cursor.field_name))
                if not cursor.goto_next_sibling():
                    break
        for child, name in reversed(kept):
            stack.append((child, index, name))
    return out


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
    return str(path)


def ours(path):
    doc = _vesko.open(path)
    root = doc.records("/*[1]/.. | %(" + FIELDS + ")")
    return root + doc.records("//* | %(" + FIELDS + ")")


DIFFERENTIAL = [
    ("c", "#include <stdio.h>\n\nstruct point { int x; int y; };\n\nstatic int add(int a, int b) {\n"
          "  return a + b; /* sum */\n}\n\nint main(void) {\n  for (int i = 0; i < 3; i++) { printf(\"%d\\n\", i); }\n"
          "  switch (x) { case 1: break; default: ; }\n  return add(1, 2);\n}\n"),
    ("h", "#ifndef A_H\n#define A_H\ntypedef unsigned long size;\nextern int f(const char *s, ...);\n#endif\n"),
    ("c", "int main( {\n  return 0\n}\n"),  # syntax errors
    ("c", "int a;\r\nint b;\r\n\r\nint f(void) {\r\n  return a;\r\n}\r\n"),  # CRLF
    ("js", "import x from './x.js';\nexport function f(a, ...rest) {\n  const o = {a, b: [1, 2], ...rest};\n"
           "  return `t${a}` + o.b.map((v) => v * 2);\n}\nclass K extends Base { static m() { return super.m?.(); } }\n"),
    ("jsx", "const App = () => <div className=\"a\">{items.map(i => <Item key={i} />)}</div>;\n"),
    ("mjs", "\n\n\nlet x = ;\nfunction (\n"),  # leading blank lines and errors
    ("py", "import os\n\n\nclass Box:\n    \"\"\"Doc.\"\"\"\n\n    def __init__(self, *args, **kw):\n"
           "        self.items = [x for x in args if x]\n\n    @property\n    def size(self) -> int:\n"
           "        return len(self.items)\n\n\nif __name__ == \"__main__\":\n    print(Box(1, 2).size)\n"),
    ("py", "def f(:\n    return\n  x = (\n"),  # errors, a dedent that matches nothing
    ("py", "caf\u00e9 = \"\u0436\u0443\u043a\"\n\u0444\u0443\u043d\u043a\u0446\u0438\u044f = lambda \u00e9: \u00e9\n"),
    ("rs", "use std::collections::HashMap;\n\n/// Doc.\npub struct S<T> { field: T }\n\nimpl<T: Clone> S<T> {\n"
           "    pub fn get(&self) -> Option<&T> { Some(&self.field) }\n}\n\nfn main() {\n"
           "    let mut m: HashMap<&str, i32> = HashMap::new();\n    m.insert(\"a\", 1);\n"
           "    match m.get(\"a\") { Some(v) if *v > 0 => println!(\"{}\", v), _ => {} }\n}\n"),
    ("rs", "fn main() {\r\n    let \u00fcber = 1;\r\n    let x = ;\r\n"),  # CRLF, non-ASCII, errors
    ("rs", "fn f() { let x = 1 + ; }\n"),  # a zero-width missing identifier
    ("rs", ""),
]


@pytest.mark.parametrize("ext,text", DIFFERENTIAL)
def test_every_named_node_agrees_with_the_binding(tmp_path, ext, text):
    path = write(tmp_path, "src." + ext, text)
    want = oracle(text.encode("utf-8"), ext)
    if len(want) == 1:  # only the root: no step reaches it from a child
        assert _vesko.open(path).nodes("//*") == []
        return
    assert ours(path) == want


def test_syntax_errors_are_nodes_not_failures(tmp_path):
    doc = _vesko.open(write(tmp_path, "e.rs", "fn main( {\n"))
    assert doc.values("//ERROR::::kind")
    # The missing operand is a zero-width identifier; the missing ";" of the
    # other text is a token, so no node at all.
    text = "int main(void) { return x + ; }\n"
    c = _vesko.open(write(tmp_path, "m.c", text))
    assert c.values("//binary_expression::right") == [""]
    assert c.records("//binary_expression/identifier[::::field = \"right\"] | %(s = ::::start-line; e = ::::end-line)") == [
        {"s": 1, "e": 1}]
    assert ours(write(tmp_path, "m2.c", text)) == oracle(text.encode(), "c")
    assert _vesko.open(write(tmp_path, "t.c", "int x = 1\n")).values("//*::::kind") == [
        "declaration", "primitive_type", "init_declarator", "identifier", "number_literal"]


TABLE = [
    ("rs", "fn main() {\n    foo(1);\n}\n", "//function_item::name", ["main"]),
    ("rs", "fn main() {\n    foo(1);\n}\n", "//call_expression::function", ["foo"]),
    ("rs", "fn main() {\n    foo(1);\n}\n", "//call_expression::nothing", [None]),
    ("rs", "fn main() {\n    foo(1);\n}\n", "//*<identifier>::", ["main", "foo"]),
    ("rs", "fn main() {\n    foo(1);\n}\n", "//call_expression", ["/function_item:1/block:1/expression_statement:2/"
                                                                     "call_expression:2"]),
    ("rs", "fn main() {\n    foo(1);\n}\n", "/function_item/block::::end-line", [3]),
    ("rs", "fn main() {\n    foo(1);\n}\n", "/function_item/block::::field", ["body"]),
    ("rs", "fn main() {\n    foo(1);\n}\n", "/function_item/block/expression_statement::::field", [None]),
    ("rs", "fn main() {\n    foo(1);\n}\n", "//arguments/integer_literal::::n-children", [0]),
    ("rs", "fn main() {\n    foo(1);\n}\n", "/*[1]/..::::kind", ["source_file"]),
    ("rs", "fn main() {\n    foo(1);\n}\n", "/*[1]/..::", ["fn main() {\n    foo(1);\n}\n"]),
    ("rs", "fn main() {\n    foo(1);\n}\n", "//*[::::kind = \"block\"]::::start-line", [1]),
    # Punctuation and keywords are never nodes.
    ("rs", "fn main() {}\n", "//*::::kind", ["function_item", "identifier", "parameters", "block"]),
    # A field that holds several children answers the first.
    ("c", "int a, b;\n", "/declaration::declarator", ["a"]),
    ("c", "int a, b;\n", "/declaration/identifier::::field", ["declarator", "declarator"]),
    # A field whose child is a token answers nothing.
    ("c", "int f(void) { return -x; }\n", "//unary_expression::operator", [None]),
    ("c", "int f(void) { return -x; }\n", "//unary_expression::argument", ["x"]),
    ("py", "\n\n\nx = 1\n", "/*[1]/..::::start-line", [4]),
    ("py", "def f():\n    pass\n", "/function_definition::::end-line", [2]),
    ("py", "def f():\n    pass\n", "/*[1]/..::::end-line", [3]),
    ("js", "let a = 1;\n", "//lexical_declaration/variable_declarator::name", ["a"]),
    ("cjs", "module.exports = 1;\n", "//assignment_expression::left", ["module.exports"]),
    ("py", "\u0436 = '\u00e9'\n", "//string::", ["'\u00e9'"]),
]


@pytest.mark.parametrize("ext,text,query,answers", TABLE)
def test_names_traits_fields_metadata_locators_values(tmp_path, ext, text, query, answers):
    assert _vesko.open(write(tmp_path, "t." + ext, text)).values(query) == answers


def test_an_extension_in_capitals_reads_as_its_grammar(tmp_path):
    doc = _vesko.open(write(tmp_path, "X.H", "int f(void);\n"))
    assert doc.format == "tree-sitter"
    assert doc.values("/declaration::declarator") == ["f(void)"]


def test_a_byte_order_mark_chooses_utf16(tmp_path):
    path = write(tmp_path, "w.py", "\ufeffx = 1\n".encode("utf-16-le"))
    assert _vesko.open(path).values("//identifier::") == ["x"]


@pytest.mark.parametrize("name,data,message", [
    ("bad.c", b"int \xff;\n", "parsing source file: tree-sitter: {p}: not valid UTF-8 at line 1 (byte 4) (no byte-order mark, "
                              "no declaration); say its encoding with ?encoding=LABEL"),
    ("gone.py", None, "[Errno 2] No such file or directory: '{p}'\n"
                      "parsing source file: tree-sitter: {p}: No such file or directory"),
])
def test_opening_failures(tmp_path, name, data, message):
    path = write(tmp_path, name, data) if data is not None else str(tmp_path / name)
    with pytest.raises(ValueError if data is not None else FileNotFoundError) as err:
        _vesko.open(path)
    assert (str(err.value) if data is not None else said(err.value)) == message.format(p=path)


def test_deep_nesting_does_not_overflow(tmp_path):
    depth = 100_000
    path = write(tmp_path, "deep.py", "x = " + "(" * depth + "1" + ")" * depth + "\n")
    doc = _vesko.open(path)
    assert doc.values("//integer::") == ["1"]
    assert doc.values("//parenthesized_expression @| count") == [depth]


def test_source_files_graft_in_a_directory(tmp_path):
    (tmp_path / "src").mkdir()
    write(tmp_path, "src/main.rs", "fn main() {\n    run(1);\n}\n")
    write(tmp_path, "src/broken.py", b"x = '\xff'\n")
    doc = _vesko.open(str(tmp_path), graft=True)
    assert doc.values("/src/main.rs//call_expression::function") == ["run"]
    # A file that does not decode stays a file node.
    assert doc.values("/src/broken.py//*") == []
    assert len(doc.nodes("/src/broken.py")) == 1


def test_source_files_graft_in_an_archive(tmp_path):
    import zipfile
    path = tmp_path / "src.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("lib/util.JS", "export function twice(x) { return x * 2; }\n")
        z.writestr("lib/notes.txt", "fn main() {}\n")
    doc = _vesko.open(str(path))
    assert doc.values("//function_declaration::name") == ["twice"]
    assert doc.values("//function_item") == []


# ---------------------------------------------------------------------------
# The tree cache, through the module's private hook

@pytest.fixture
def cache_dir(tmp_path):
    root = tmp_path / "cache"
    _vesko._testing.set_syntax_cache(str(root))
    yield root
    _vesko._testing.set_syntax_cache(None)


def cached_files(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*.vast"))


def test_the_cache_stays_off_unless_set(tmp_path):
    path = write(tmp_path, "a.rs", "fn a() {}\n")
    _vesko.open(path)
    assert not any(p.suffix == ".vast" for p in tmp_path.rglob("*"))


def test_a_cached_tree_reads_back_as_the_parse(tmp_path, cache_dir):
    text = DIFFERENTIAL[10][1]
    path = write(tmp_path, "a.rs", text)
    first = ours(path)
    files = cached_files(cache_dir)
    assert len(files) == 1 and files[0].startswith("ast/v1/rust-") and files[0].endswith(".vast")
    second = ours(path)
    assert first == second == oracle(text.encode(), "rs")
    # The same text under js and jsx shares one file; py and rs do not.
    write(tmp_path, "b.js", "let a = 1;\n")
    write(tmp_path, "b.jsx", "let a = 1;\n")
    _vesko.open(str(tmp_path / "b.js"))
    _vesko.open(str(tmp_path / "b.jsx"))
    assert len(cached_files(cache_dir)) == 2


def test_the_cache_is_private(tmp_path, cache_dir):
    _vesko.open(write(tmp_path, "a.py", "x = 1\n"))
    (file,) = cache_dir.rglob("*.vast")
    assert stat.S_IMODE(file.stat().st_mode) == 0o600
    for d in [cache_dir, *[p for p in cache_dir.rglob("*") if p.is_dir()]]:
        assert stat.S_IMODE(d.stat().st_mode) == 0o700, d


@pytest.mark.skipif(os.geteuid() == 0 and sys.platform.startswith("linux"), reason="root writes anywhere")
def test_an_unwritable_cache_directory_is_silent(tmp_path):
    locked = tmp_path / "locked"
    locked.mkdir(mode=0o500)
    _vesko._testing.set_syntax_cache(str(locked / "c"))
    try:
        assert _vesko.open(write(tmp_path, "a.py", "x = 1\n")).values("//identifier::") == ["x"]
    finally:
        _vesko._testing.set_syntax_cache(None)


def test_a_cache_directory_that_is_a_file_is_silent(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    _vesko._testing.set_syntax_cache(str(blocker))
    try:
        assert _vesko.open(write(tmp_path, "a.py", "x = 1\n")).values("//identifier::") == ["x"]
    finally:
        _vesko._testing.set_syntax_cache(None)
