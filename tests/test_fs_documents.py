"""Directories opened as documents: the walk, the ignore rules and file nodes."""

import os
import shutil
import subprocess
import warnings

import pytest

import _vesko


def make_tree(root, entries):
    """'d/' a directory, 'a -> b' a symbolic link, 'f=text' a file with that
    text, anything else a file holding its own name."""
    for entry in entries:
        if " -> " in entry:
            link, target = entry.split(" -> ")
            (root / link).parent.mkdir(parents=True, exist_ok=True)
            os.symlink(target, root / link)
        elif entry.endswith("/"):
            (root / entry).mkdir(parents=True, exist_ok=True)
        else:
            name, _, text = entry.partition("=")
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_bytes((text or name).encode())


@pytest.fixture
def quiet_git_config(tmp_path, monkeypatch):
    """No user or system git configuration reaches the walk or git."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / "xdg"))
    monkeypatch.setenv("GIT_CONFIG_NOSYSTEM", "1")
    return home


def walked(root):
    doc = _vesko.open(str(root))
    prefix = str(root) + "/"
    return [p[len(prefix):] for p in doc.nodes("//*")]


def test_open_walks_a_directory_in_byte_order(tmp_path, quiet_git_config):
    root = tmp_path / "t"
    make_tree(root, ["b", "B", "a.txt", "A.txt", "a/x", "a/.hidden", ".env", ".git/config", "x.log", "sub/y.log",
                     ".gitignore=*.log\n"])
    doc = _vesko.open(str(root))
    assert doc.format == "fs" and repr(doc) == "<vesko.Document format='fs'>"
    assert walked(root) == ["A.txt", "B", "a", "a/x", "a.txt", "b", "sub"]
    assert doc.nodes(".") == [str(root)]
    # Hidden and ignored, whatever their names, only below the root.
    hidden_root = tmp_path / ".hidden.log"
    make_tree(hidden_root, ["kept"])
    (tmp_path / ".gitignore").write_text(".hidden.log\n")
    assert walked(hidden_root) == ["kept"]


def test_graft_flags_keep_the_fs_family(tmp_path):
    make_tree(tmp_path, ["d/f"])
    for flags in ({"graft": True}, {"descend": True}, {"graft": True, "no_graft": True}):
        assert _vesko.open(str(tmp_path / "d"), **flags).format == "fs"
        assert _vesko.mount([str(tmp_path / "d")], **flags).nodes("//*") == [str(tmp_path / "d/f")]
    assert _vesko.open(str(tmp_path / "d"), no_graft=True).format == "fs"
    assert _vesko.mount([str(tmp_path / "d")]).nodes("//*") == [str(tmp_path / "d/f")]


def test_metadata_traits_and_content(tmp_path, quiet_git_config):
    root = tmp_path / "t"
    make_tree(root, ["src/main.rs=fn main() {}\n", "src/app.py=print(1)\n", "README.MD=# hi\n", "data.json={}",
                     "latin.txt", "lib.rs -> src", "gone.txt -> nowhere"])
    (root / "latin.txt").write_bytes(b"caf\xe9")
    doc = _vesko.open(str(root))
    # lib.rs is a link to a directory: its size is the directory's own.
    sizes = doc.values("//*<code>::::size")
    assert [q.unit for q in sizes] == ["B"] * 3
    assert [q.magnitude for q in sizes[1:]] == [9, 13]
    assert doc.nodes("//*<rust>") == [str(root / "lib.rs"), str(root / "src/main.rs")]
    assert doc.nodes("//*<symlink>") == [str(root / "gone.txt"), str(root / "lib.rs")]
    assert doc.values("/*::::is-dir") == [False, False, None, False, True, True]
    assert doc.values("/*::::extension") == ["MD", "json", None, "txt", "rs", None]
    assert doc.values("//main.rs::") == ["fn main() {}\n"]
    assert doc.values("//latin.txt::") == [None]
    assert doc.values("//gone.txt::") == [None]
    assert doc.values("/*::::mode") == [None] * 6
    # Answers are read afresh: an edited file shows its new content and size.
    (root / "src/main.rs").write_text("fn main() { run(); }\n")
    assert doc.values("//main.rs::") == ["fn main() { run(); }\n"]
    assert doc.values("//main.rs::::size")[0].magnitude == 21
    # A link to a directory shows the directory's children through it.
    assert doc.nodes("/lib.rs -> *") == [str(root / "src")]
    assert doc.nodes("//main.rs <- *") == []
    assert doc.nodes("/src <- *") == [str(root / "lib.rs")]


def test_times_before_1970_answer_none(tmp_path):
    make_tree(tmp_path, ["t/old", "t/new"])
    os.utime(tmp_path / "t/old", (-86400, -86400))
    os.utime(tmp_path / "t/new", (1_000_000_000, 1_000_000_000))
    doc = _vesko.open(str(tmp_path / "t"))
    new, old = doc.values("/*::::modified")
    assert old is None and new.timestamp() == 1_000_000_000
    # Provenance carries the file's own time; before 1970 it has none, and the
    # run completes the record with the time of access.
    recent, early = doc.values("/* | :::%provenance")
    assert recent["source"] == str(tmp_path / "t/new") and recent["instant-from"] == "node"
    assert recent["instant"].timestamp() == 1_000_000_000
    assert early["source"] == str(tmp_path / "t/old") and early["instant-from"] == "access"


def test_the_plan_counts_the_walked_record(tmp_path):
    make_tree(tmp_path, ["t/src/a.c", "t/src/b.c", "t/src/sub/c.c", "t/doc.md"])
    doc = _vesko.open(str(tmp_path / "t"))
    with pytest.raises(ValueError, match="^refused: the plan reaches at least 3 nodes; the budget allows 2$"):
        doc.nodes("/src/*", budget="nodes=2")
    assert len(doc.nodes("/src/*", budget="nodes=3")) == 3


def test_fifos_are_never_opened(tmp_path):
    root = tmp_path / "t"
    make_tree(root, ["a.txt=text"])
    os.mkfifo(root / "pipe.txt")
    os.symlink("pipe.txt", root / "to-pipe.txt")
    doc = _vesko.open(str(root))
    # Reading a FIFO with no writer would wait forever: the run finishing is the test.
    assert doc.values("/*::") == ["text", None, None]
    assert doc.nodes("//*<text>") == [str(root / p) for p in ("a.txt", "pipe.txt", "to-pipe.txt")]


def test_links_out_of_the_root_answer_as_broken_links(tmp_path):
    (tmp_path / "secret").mkdir()
    (tmp_path / "secret/key").write_text("PRIVATE KEY")
    root = tmp_path / "t"
    make_tree(root, ["inside.txt=ok", "key.txt -> ../secret/key", "in.txt -> inside.txt",
                     f"abs.txt -> {tmp_path}/secret/key", "sub/up.txt -> ../../secret/key"])
    doc = _vesko.open(str(root))
    assert doc.values("//*::") == [None, "ok", "ok", None, None, None]
    assert doc.values("//key.txt::::size") == [None]
    assert doc.values("//*<symlink>::::is-file") == [None, True, None, None]
    assert doc.nodes("//*<symlink> -> *") == [str(root / "inside.txt")]


# --- The ignore rules against git and pathspec ------------------------------

IGNORE_FILES = {
    ".gitignore": "\n".join([
        "# comment", "", "*.log", "!keep.log", "/anchored", "build/", "docs/**/draft*", "**/cache", "tmp*/",
        "[abc].dat", "[!x]y.bin", "\\#hash", "\\!bang", "spaced\\ ", "trail   ", "a/*/deep", "*.tar.gz",
        "Case.TXT", "**/nested/**", "one?.q", "[[:digit:]]*.num",
    ]) + "\n",
    "sub/.gitignore": "!*.log\nlocal\n/rooted\n",
    "sub/inner/.gitignore": "*.log\n!inner-keep.log\n",
}

IGNORE_TREE = [
    "x.log", "keep.log", "anchored", "sub/anchored", "build/out.o", "src/build", "docs/a/b/draft1.md",
    "docs/draft2.md", "docs/final.md", "cache/c", "deep/cache/c", "tmp1/t", "tmpfile", "a.dat", "d.dat", "ay.bin",
    "xy.bin", "#hash", "!bang", "spaced ", "spaced", "trail", "a/b/deep", "a/b/c/deep", "pkg.tar.gz", "case.txt",
    "Case.TXT", "x/nested/y/z", "nested", "one1.q", "one12.q", "7x.num", "x7.num", "sub/s.log", "sub/local",
    "sub/x/local", "sub/rooted", "sub/x/rooted", "sub/inner/i.log", "sub/inner/inner-keep.log", "plain.txt",
]

# Where pathspec, matching one file's patterns at a time, differs from git.
PATHSPEC_DIFFERS_FROM_GIT = {
    # pathspec reads no POSIX class names in brackets; git's "[[:digit:]]" ignores it.
    "7x.num",
    # "**/nested/**" matches what lies inside nested, not nested itself; pathspec
    # also takes the directory, so it drops it and all it holds.
    "x/nested",
}


def all_paths(root):
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d != ".git")
        rel = os.path.relpath(dirpath, root)
        for name in sorted(dirnames + filenames):
            if name == ".gitignore":
                continue
            p = name if rel == "." else f"{rel}/{name}"
            out.append((p, name in dirnames))
    return out


def kept_by(verdicts, paths):
    """Paths whose own verdict keeps them and whose directories are kept."""
    kept = set()
    for p, _ in paths:
        parent = p.rpartition("/")[0]
        if (not parent or parent in kept) and not verdicts[p]:
            kept.add(p)
    return sorted(kept)


def git_verdicts(root, paths):
    listing = "".join(p + "\0" for p, _ in paths)
    out = subprocess.run(["git", "-C", str(root), "check-ignore", "--no-index", "-v", "-n", "-z", "--stdin"],
                         input=listing.encode(), capture_output=True, timeout=60).stdout.decode()
    fields = out.split("\0")
    verdicts = {}
    for i in range(0, len(fields) - 3, 4):
        source, _, pattern, path = fields[i:i + 4]
        verdicts[path] = bool(source) and not pattern.startswith("!")
    return verdicts


def pathspec_verdicts(paths):
    pathspec = pytest.importorskip("pathspec")
    with warnings.catch_warnings():
        # Its regular expression for "[[:digit:]]" draws a FutureWarning from re.
        warnings.simplefilter("ignore", FutureWarning)
        specs = {os.path.dirname(f): pathspec.GitIgnoreSpec.from_lines(text.splitlines())
                 for f, text in IGNORE_FILES.items()}
    verdicts = {}
    for p, is_dir in paths:
        verdict = False
        # The deepest ignore file with a matching pattern decides.
        base = p
        while True:
            base = base.rpartition("/")[0]
            if base in specs:
                rel = p[len(base) + 1:] if base else p
                result = specs[base].check_file(rel + "/" if is_dir else rel)
                if result.include is not None:
                    verdict = result.include
                    break
            if not base:
                break
        verdicts[p] = verdict
    return verdicts


def test_ignore_rules_agree_with_git_and_pathspec(tmp_path, quiet_git_config):
    root = tmp_path / "repo"
    make_tree(root, IGNORE_TREE + [f"{f}={text}" for f, text in IGNORE_FILES.items()])
    paths = all_paths(root)
    ours = walked(root)
    if shutil.which("git"):
        subprocess.run(["git", "init", "-q", str(root)], check=True, timeout=60)
        assert walked(root) == ours  # being a repository changes nothing here
        assert ours == kept_by(git_verdicts(root, paths), paths)
    by_pathspec = kept_by(pathspec_verdicts(paths), paths)
    differs = sorted(set(ours) ^ set(by_pathspec))
    assert differs == sorted(PATHSPEC_DIFFERS_FROM_GIT)


def test_repository_and_user_excludes(tmp_path, quiet_git_config):
    root = tmp_path / "repo"
    make_tree(root, ["t/a.excl", "t/b.glob", "t/c.txt", "t/d.up", ".gitignore=*.up\n"])
    (root / ".git/info").mkdir(parents=True)
    (root / ".git/info/exclude").write_text("*.excl\n")
    (quiet_git_config / "xdg/git").mkdir(parents=True)
    (quiet_git_config / "xdg/git/ignore").write_text("*.glob\n")
    assert walked(root / "t") == ["c.txt"]
    # core.excludesFile names another file.
    (quiet_git_config / ".gitconfig").write_text('[core]\n\texcludesFile = "~/mine"\n')
    (quiet_git_config / "mine").write_text("c.txt\n")
    assert walked(root / "t") == ["b.glob"]


def test_a_file_past_the_read_bound_refuses_the_run(tmp_path):
    root = tmp_path / "t"
    make_tree(root, ["a.txt=ok"])
    with open(root / "big.txt", "wb") as f:
        f.truncate((1 << 30) + 1)  # sparse: nothing is written or read
    doc = _vesko.open(str(root))
    assert doc.values("//a.txt::") == ["ok"]
    with pytest.raises(ValueError) as info:
        doc.values("//*::")
    assert str(info.value) == (f"refused: {root}/big.txt: larger than the bound of 1 GiB on a file read whole; "
                               "its content is not read")


def listed_file_properties():
    """The properties of a directory's files as the README and help(_vesko.open) name them."""
    import re
    from pathlib import Path
    readme = (Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
    sentence = re.search(r"A directory opens as its files, each with the properties (.*?)\.", readme, re.S)
    helped = re.search(r"- A directory: its files \((.*?)\)", _vesko.open.__doc__)
    return [(where, name) for where, text in (("README", sentence.group(1)), ("help", helped.group(1)))
            for name in re.findall(r"`([^`]+)`", text)]


@pytest.mark.parametrize("where,name", listed_file_properties())
def test_the_file_properties_the_documentation_lists_answer(tmp_path, where, name):
    make_tree(tmp_path, ["notes.txt=hello"])
    assert _vesko.open(str(tmp_path)).values(f"/notes.txt::{name}") != [None], (where, name)
