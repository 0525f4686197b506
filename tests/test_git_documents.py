"""Git repositories opened as documents: refs, commits, trees and blobs read
through the git program, checked against tables and against pygit2."""

import datetime
import os
import shutil
import subprocess

import pytest

import _vesko

if os.environ.get("CI") == "true":
    import pygit2  # the oracle must be there under CI
else:
    pygit2 = pytest.importorskip("pygit2")

GIT = shutil.which("git")
pytestmark = pytest.mark.skipif(GIT is None and os.environ.get("CI") != "true", reason="git is not installed")


def tz(minutes):
    return datetime.timezone(datetime.timedelta(minutes=minutes))


class Maker:
    """Runs git in one repository with fixed names, e-mails and dates."""

    def __init__(self, root, home):
        self.root = root
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
        self.env.update(HOME=str(home), GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="Ann Author",
                        GIT_AUTHOR_EMAIL="ann@example.org", GIT_COMMITTER_NAME="Cid Committer",
                        GIT_COMMITTER_EMAIL="cid@example.org")

    def git(self, *args, date=None):
        env = dict(self.env)
        if date:
            env.update(GIT_AUTHOR_DATE=date, GIT_COMMITTER_DATE=date)
        return subprocess.run([GIT, *args], cwd=self.root, env=env, check=True, capture_output=True).stdout

    def write(self, path, data):
        target = self.root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data if isinstance(data, bytes) else data.encode())


@pytest.fixture(scope="session")
def repo(tmp_path_factory):
    """main: c1 (README, src/lib.rs, a deep note), c2 (src/lib.rs renamed,
    tag v1.0, author offset +0530), c4 merging feature/x (c3: feature.txt,
    a binary and a Latin-1 blob, light tag), c5 (a submodule entry, README
    changed). Returns (path, {name: commit id})."""
    base = tmp_path_factory.mktemp("git")
    root = base / "repo"
    root.mkdir()
    m = Maker(root, base)
    m.git("init", "-q", "-b", "main")
    m.write("README", "hello\n")
    m.write("src/lib.rs", "fn main() {}\n")
    m.write("docs/deep/a/b/c/note.txt", "deep\n")
    m.git("add", ".")
    m.git("commit", "-qm", "first", date="2024-01-01T10:00:00+02:00")
    m.git("mv", "src/lib.rs", "src/core.rs")
    m.git("commit", "-qm", "rename lib\n\nThe library is the core.\n\n", date="2024-01-02T10:00:00+05:30")
    m.git("tag", "-a", "-m", "release", "v1.0", date="2024-01-02T11:00:00+00:00")
    m.git("checkout", "-qb", "feature/x", "HEAD~1")
    m.write("feature.txt", "feature\n")
    m.write("data.bin", b"\x00\x01\xff\xfebinary")
    m.write("latin.txt", b"caf\xe9\n")
    m.git("add", ".")
    m.git("commit", "-qm", "feature", date="2024-01-03T10:00:00-04:30")
    m.git("tag", "light")
    m.git("checkout", "-q", "main")
    m.git("merge", "-q", "--no-ff", "-m", "merge feature", "feature/x", date="2024-01-04T10:00:00+00:00")
    sub = m.git("rev-parse", "HEAD^1").decode().strip()  # c2, the merge's first parent
    m.git("update-index", "--add", "--cacheinfo", f"160000,{sub},vendor/lib")
    m.write("README", "hello again\n")
    m.git("add", "README")
    m.git("commit", "-qm", "vendor", date="2024-01-05T10:00:00+00:00")
    ids = {}
    for name, rev in {"c1": "HEAD~3", "c2": "HEAD~2", "c3": "light", "c4": "HEAD~1", "c5": "HEAD"}.items():
        ids[name] = m.git("rev-parse", rev).decode().strip()
    return root, ids


@pytest.fixture(scope="session")
def doc(repo):
    return _vesko.open(f"git:{repo[0]}")


def loc(commit):
    return "/commits/" + commit[:7]


def test_the_tree_of_refs_commits_and_entries(doc, repo):
    _, ids = repo
    cases = [
        ("/*", ["/branches", "/tags", "/commits", "/HEAD"]),
        ("/branches/*", ["/branches/feature/x", "/branches/main"]),
        ("/tags/*", ["/tags/light", "/tags/v1.0"]),
        ("/HEAD/*", ["/HEAD/README", "/HEAD/data.bin", "/HEAD/docs", "/HEAD/feature.txt", "/HEAD/latin.txt",
                     "/HEAD/src", "/HEAD/vendor"]),
        ("/HEAD/docs//*", ["/HEAD/docs/deep", "/HEAD/docs/deep/a", "/HEAD/docs/deep/a/b", "/HEAD/docs/deep/a/b/c",
                           "/HEAD/docs/deep/a/b/c/note.txt"]),
        ("/HEAD/vendor/lib/*", []),  # a submodule entry has no children
        ('/branches/"feature/x"/*', ["/branches/feature/x/README", "/branches/feature/x/data.bin",
                                   "/branches/feature/x/docs", "/branches/feature/x/feature.txt",
                                   "/branches/feature/x/latin.txt", "/branches/feature/x/src"]),
        ("/tags/v1.0/src/*", ["/tags/v1.0/src/core.rs"]),
        ("/commits/*", [loc(ids[c]) for c in ("c5", "c4", "c3", "c2", "c1")]),
        # commit names go to git: revision expressions, tags, branches, short ids
        ('/commits/"HEAD~1"', [loc(ids["c4"])]),
        ('/commits/"HEAD~1^2"', [loc(ids["c3"])]),
        ("/commits/v1.0", [loc(ids["c2"])]),
        ("/commits/light", [loc(ids["c3"])]),
        ("/commits/main", [loc(ids["c5"])]),
        (f"/commits/{ids['c1'][:7]}", [loc(ids["c1"])]),
        (f'/commits/"{ids["c2"]}"/src/*', [loc(ids["c2"]) + "/src/core.rs"]),
        ("/commits/nosuch", []),
        ('/commits/"HEAD~9"', []),
        # traits
        ("/*<commit>", ["/HEAD"]),
        ("/branches/*<branch>", ["/branches/feature/x", "/branches/main"]),
        ("/tags/*<tag>", ["/tags/light", "/tags/v1.0"]),
        ("/HEAD/*<tree>", ["/HEAD/docs", "/HEAD/src", "/HEAD/vendor"]),
        ("/HEAD/vendor/*<blob>", ["/HEAD/vendor/lib"]),
        ("/HEAD//*<changed>", ["/HEAD/README", "/HEAD/vendor", "/HEAD/vendor/lib"]),
        ("/tags/v1.0//*<changed>", ["/tags/v1.0/src", "/tags/v1.0/src/core.rs"]),
        ("/tags/light//*<changed>", ["/tags/light/data.bin", "/tags/light/feature.txt", "/tags/light/latin.txt"]),
        ('/commits/"HEAD~1"//*<changed>', []),  # git lists no paths for a merge
        (f"/commits/{ids['c1'][:7]}/docs//*<changed>", [loc(ids["c1"]) + p for p in (
            "/docs/deep", "/docs/deep/a", "/docs/deep/a/b", "/docs/deep/a/b/c", "/docs/deep/a/b/c/note.txt")]),
    ]
    for query, expected in cases:
        assert doc.nodes(query) == expected, query


@pytest.mark.parametrize("name", ["-h", "--all", "--git-dir", "-n1", "--output=created-by-git"])
def test_names_beginning_with_a_dash_find_nothing_and_start_no_option(repo, name):
    root, _ = repo
    doc = _vesko.open(f"git:{root}")
    assert doc.nodes(f'/commits/"{name}"') == []
    assert doc.nodes(f'/commits/"{name}"/*') == []
    assert not (root / "created-by-git").exists()


def test_commit_properties_and_metadata(doc, repo):
    _, ids = repo
    c2 = f"/commits/{ids['c2'][:7]}"
    cases = [
        (c2 + "::author", ["Ann Author"]),
        (c2 + "::email", ["ann@example.org"]),
        (c2 + "::committer", ["Cid Committer"]),
        (c2 + "::subject", ["rename lib"]),
        (c2 + "::message", ["rename lib\n\nThe library is the core."]),
        (c2 + "::hash", [ids["c2"]]),
        (c2 + "::parent", [ids["c1"]]),
        (c2 + "::changed", [["src/core.rs", "src/lib.rs"]]),
        (c2 + "::date", [datetime.datetime(2024, 1, 2, 10, 0, tzinfo=tz(330))]),
        (c2 + "::nosuch", [None]),
        ("/commits/light::date", [datetime.datetime(2024, 1, 3, 10, 0, tzinfo=tz(-270))]),
        ("/commits/*::parent", [ids["c4"], ids["c2"], ids["c1"], ids["c1"], None]),
        ("/commits/*::::n-parents", [1, 2, 1, 1, 0]),
        ("/commits/*::::n-changed", [2, 0, 3, 2, 3]),
        ("/commits/*::::short", [ids[c][:7] for c in ("c5", "c4", "c3", "c2", "c1")]),
        ("/commits/*::::tags", [[], [], ["light"], ["v1.0"], []]),
        ("/commits/*::::n-tags", [0, 0, 1, 1, 0]),
        ("/commits/*::::hash", [None] * 5),  # a property of commits, not metadata
        # a branch, tag or HEAD answers for its commit
        ("/tags/v1.0::hash", [ids["c2"]]),
        ("/branches/main::subject", ["vendor"]),
        ("/HEAD::::tags", [[]]),
        ("/tags/*::::short", [ids["c3"][:7], ids["c2"][:7]]),
        # the root, the groups and entries have no commit values
        (".::subject", [None]),
        ("/commits::::short", [None]),
        ("/HEAD/README::subject", [None]),
        ("/HEAD/README::::short", [None]),
        # entries
        ("/HEAD/*::::type", ["blob", "blob", "tree", "blob", "blob", "tree", "tree"]),
        ("/HEAD/*::::mode", ["100644", "100644", "040000", "100644", "100644", "040000", "040000"]),
        ("/HEAD/vendor/lib::::mode", ["160000"]),
        ("/HEAD/vendor/lib::::type", ["commit"]),
        ("/HEAD/vendor/lib::::hash", [ids["c2"]]),
    ]
    for query, expected in cases:
        assert doc.values(query) == expected, query
    assert doc.value("/HEAD/README::tree") is None
    assert doc.values(c2 + "::tree") == [str(pygit2.Repository(str(repo[0])).get(ids["c2"]).tree_id)]


def test_blob_values_sizes_and_encodings(doc, repo):
    root, _ = repo
    assert doc.values("/HEAD/README::") == ["hello again\n"]
    assert doc.values("/tags/v1.0/README::") == ["hello\n"]
    # Bytes that are not UTF-8 give no value unless an encoding is named.
    assert doc.values("/HEAD/latin.txt::") == [None]
    assert doc.values("/HEAD/data.bin::") == [None]
    assert doc.values("/HEAD/docs::") == [None]
    assert doc.values("/HEAD/vendor/lib::") == [None]
    latin = _vesko.open(f"git:{root}?encoding=latin1")
    assert latin.values("/HEAD/latin.txt::") == ["caf\u00e9\n"]
    assert latin.values("/HEAD/README::") == ["hello again\n"]
    sizes = doc.values("/HEAD/*::::size")
    assert [q.unit for q in sizes] == ["B"] * 7
    assert [q.magnitude for q in sizes[:2]] == [12, 10]
    # A submodule entry's size is that of the object it names, here a commit of this repository.
    (commit_size,) = doc.values("/HEAD/vendor/lib::::size")
    assert commit_size.magnitude == len(pygit2.Repository(str(root))[repo[1]["c2"]].read_raw())
    with pytest.raises(ValueError, match="^unknown encoding label"):
        _vesko.open(f"git:{root}?encoding=nonsense")


def test_parent_links_backlinks_and_referrers(doc, repo):
    _, ids = repo
    c = {k: f"/commits/{v[:7]}" for k, v in ids.items()}
    cases = [
        (c["c4"] + "->*", [c["c2"], c["c3"]]),
        (c["c4"] + "->parent", [c["c2"], c["c3"]]),
        (c["c1"] + "->*", []),
        (c["c1"] + "<-*", [c[k] for k in sorted(("c2", "c3"), key=lambda k: ids[k])]),
        (c["c3"] + "<-*", [c["c4"]]),
        (c["c2"] + "<-*", [c["c4"]]),
        (c["c5"] + "<-*", []),
        ("/HEAD->*", [c["c4"]]),
        ("/tags/light<-*", [c["c4"]]),
        # the reference "parent" resolves to the first parent ...
        (c["c4"] + "-->", [c["c2"]]),
        (c["c4"] + "::parent-->", [c["c2"]]),
        (c["c1"] + "-->", []),
        ("/branches/main-->", [c["c4"]]),
        ("/HEAD/README-->", []),
        # ... and only first-parent children refer to a commit
        (c["c2"] + "<--", [c["c4"]]),
        (c["c3"] + "<--", []),
        (c["c1"] + "<--", [c[k] for k in sorted(("c2", "c3"), key=lambda k: ids[k])]),
        ("/commits/*<--", [c["c5"], c["c4"], c["c2"], c["c3"]]),
    ]
    for query, expected in cases:
        assert doc.nodes(query) == expected, query


def test_provenance_carries_the_commit_instant(doc, repo):
    root, _ = repo
    (entry,) = doc.values("/tags/light/feature.txt | :::%provenance")
    assert entry["source"] == str(root)
    assert entry["instant"] == datetime.datetime(2024, 1, 3, 10, 0, tzinfo=tz(-270))
    assert entry["instant-from"] == "node"
    (group,) = doc.values("/commits | :::%provenance")
    assert group["source"] == str(root) and group["instant-from"] == "access"


def test_matches_pygit2(doc, repo):
    root, _ = repo
    oracle = pygit2.Repository(str(root))
    walker = oracle.walk(None, pygit2.enums.SortMode.TIME)
    for ref in oracle.references:
        target = oracle.references[ref].peel(pygit2.Commit).id
        walker.push(target)
    commits = list(walker)
    assert doc.values("/commits/*::hash") == [str(c.id) for c in commits]
    assert doc.values("/commits/*::::n-parents") == [len(c.parent_ids) for c in commits]
    for commit in commits:
        where = f"/commits/{str(commit.id)[:7]}"
        assert doc.nodes(where + "->*") == [f"/commits/{str(p)[:7]}" for p in commit.parent_ids]
        assert doc.values(where + "::tree") == [str(commit.tree_id)]
        assert doc.values(where + "::author") == [commit.author.name]
    # every entry of HEAD's tree, in order, with its type and size
    expected = []

    def walk(tree, prefix):
        for entry in tree:
            path = f"{prefix}/{entry.name}"
            obj = oracle.get(entry.id)
            size = obj.size if isinstance(obj, pygit2.Blob) else None
            expected.append((path, entry.type_str, size))
            if entry.type_str == "tree":
                walk(oracle.get(entry.id), path)

    walk(oracle.head.peel(pygit2.Commit).tree, "/HEAD")
    got_paths = doc.nodes("/HEAD//*")
    got_types = doc.values("/HEAD//*::::type")
    got_sizes = doc.values("/HEAD//*::::size")
    assert got_paths == [p for p, _, _ in expected]
    assert got_types == [t for _, t, _ in expected]
    for (path, kind, size), got in zip(expected, got_sizes):
        if kind == "blob":
            assert got.magnitude == size, path


# Raw author dates: the first second, an hour into 1970 west of UTC, zones
# of every shape, a leap day, and many commits sharing a few zones.
RAW_DATES = ["0 +0000", "3600 -0100", "1 +1400", "951782400 -0930", "951825599 +1245", "1700000000 +0530",
             "1700000000 -0000", "4102444799 +0100", "2147483648 -1200"] + [
                 "%d %s" % (1500000000 + i * 3607, ("+0100", "-0500", "+0000", "+0530")[i % 4]) for i in range(200)]


def test_commit_dates_keep_their_zones(tmp_path):
    root = tmp_path / "dates"
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(HOME=str(tmp_path), GIT_CONFIG_NOSYSTEM="1")
    subprocess.run([GIT, "init", "-q", "-b", "main", str(root)], check=True, env=env)
    stream = b""
    for i, date in enumerate(RAW_DATES):
        message = b"commit %d\n" % i
        stream += b"commit refs/heads/main\nauthor Ann <ann@example.org> %s\n" % date.encode()
        stream += b"committer Cid <cid@example.org> 1700000000 +0000\ndata %d\n%s\n" % (len(message), message)
    subprocess.run([GIT, "-C", str(root), "fast-import", "--quiet"], input=stream, check=True, env=env)
    doc = _vesko.open("git:" + str(root))
    got = doc.values("/commits/*::date")
    oracle = pygit2.Repository(str(root))
    walker = oracle.walk(oracle.head.target, pygit2.enums.SortMode.TOPOLOGICAL)
    want = [datetime.datetime.fromtimestamp(c.author.time, tz(c.author.offset)) for c in walker]
    assert len(got) == len(RAW_DATES)
    for g, w in zip(got, want):
        assert (g, g.utcoffset(), g.isoformat()) == (w, w.utcoffset(), w.isoformat())
    assert got[-1].isoformat() == "1970-01-01T00:00:00+00:00"
    assert got[-2].isoformat() == "1970-01-01T00:00:00-01:00"


def test_the_host_environment_never_chooses_the_repository(repo, tmp_path, monkeypatch):
    root, ids = repo
    other = tmp_path / "other"
    other.mkdir()
    m = Maker(other, tmp_path)
    m.git("init", "-q", "-b", "elsewhere")
    m.write("x", "x")
    m.git("add", "x")
    m.git("commit", "-qm", "other", date="2024-02-01T00:00:00+00:00")
    monkeypatch.setenv("GIT_DIR", str(other / ".git"))
    monkeypatch.setenv("GIT_INDEX_FILE", str(other / ".git" / "index"))
    monkeypatch.setenv("GIT_WORK_TREE", str(other))
    doc = _vesko.open(f"git:{root}")
    assert doc.nodes("/branches/*") == ["/branches/feature/x", "/branches/main"]
    assert doc.values("/HEAD::hash") == [ids["c5"]]
    assert doc.values("/HEAD/README::") == ["hello again\n"]


def test_opening_failures(tmp_path, monkeypatch):
    with pytest.raises(ValueError, match="^opening git repository: git: fatal: not a git repository"):
        _vesko.open(f"git:{tmp_path}")
    empty = tmp_path / "empty"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))
    with pytest.raises(ValueError, match="^opening git repository: git: running git: "):
        _vesko.open(f"git:{tmp_path}")


def test_a_repository_is_refused_when_git_cannot_run(tmp_path, monkeypatch):
    Maker(tmp_path, tmp_path).git("init", "-q")
    empty = tmp_path / "no-programs"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))
    with pytest.raises(ValueError, match="^opening git repository: git: running git: "):
        _vesko.open(f"git:{tmp_path}")


# Repositories that look whole on disk but that git refuses: the refusal is
# git's own, at opening.
@pytest.mark.parametrize("spoil, message", [
    (lambda root, home: (root / ".git" / "config").write_text("[core]\n\trepositoryformatversion = 0\n[oops\n"),
     "bad config line"),
    (lambda root, home: (root / ".git" / "config").write_text(
        "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tnoSuchThing = yes\n"),
     "unknown repository extension"),
    (lambda root, home: (root / ".git" / "config").write_text("[core]\n\trepositoryformatversion = 2\n"),
     "Expected git repo version <= 1"),
    (lambda root, home: (root / ".git" / "HEAD").write_text("nonsense\n"), "not a git repository"),
    (lambda root, home: (home / ".gitconfig").write_text("[user\n"), "bad config line"),
    (lambda root, home: (home / ".gitconfig").write_text('[user]\n\tname = "unclosed\n'), "bad config line"),
])
def test_a_repository_git_refuses_is_refused_at_opening(tmp_path, monkeypatch, spoil, message):
    home = tmp_path / "home"
    home.mkdir()
    root = tmp_path / "repo"
    root.mkdir()
    Maker(root, home).git("init", "-q")
    spoil(root, home)
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.delenv("XDG_CONFIG_HOME", raising=False)
    with pytest.raises(ValueError, match="^opening git repository: git: fatal: .*" + message):
        _vesko.open(f"git:{root}")


def test_an_empty_repository_has_no_head(tmp_path):
    Maker(tmp_path, tmp_path).git("init", "-q")
    doc = _vesko.open(f"git:{tmp_path}")
    assert doc.nodes("/*") == ["/branches", "/tags", "/commits"]
    assert doc.nodes("/commits/*") == [] and doc.nodes("/branches/*") == []


def test_a_git_that_dies_mid_batch_leaves_the_answer_to_one_shot_commands(repo, doc, tmp_path, monkeypatch):
    root, _ = repo
    # Read through the content child first, then through the listing commands.
    through_child = (doc.nodes("/HEAD//*"), doc.values("/HEAD//*::::mode"), doc.values("/HEAD//*::::hash"))
    fake = tmp_path / "git"
    fake.write_text("#!/bin/sh\n"
                    "case \"$*\" in\n"
                    "  *cat-file\\ --batch*) read line; exit 1 ;;\n"
                    "  *for-each-ref*refs/tags*) printf 'caf\\351\\000abc\\000\\n' ;;\n"
                    f"  *) exec {GIT} \"$@\" ;;\n"
                    "esac\n")
    fake.chmod(0o755)
    monkeypatch.setenv("PATH", f"{tmp_path}:{os.environ['PATH']}")
    doc = _vesko.open(f"git:{root}")
    assert (doc.nodes("/HEAD//*"), doc.values("/HEAD//*::::mode"), doc.values("/HEAD//*::::hash")) == through_child
    assert doc.values("/HEAD/*<blob>::") == ["hello again\n", None, "feature\n", None]
    assert [q.magnitude for q in doc.values("/HEAD/README::::size")] == [12]
    # Output that is not UTF-8 gives an empty listing, not a failed run.
    assert doc.nodes("/tags/*") == []
    assert doc.nodes("/branches/*") == ["/branches/feature/x", "/branches/main"]


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs to hand a folder to another user")
def test_a_repository_of_another_user_is_refused_with_gits_own_reason(tmp_path, monkeypatch):
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))  # no safe.directory from a global configuration
    root = tmp_path / "theirs"
    root.mkdir()
    Maker(root, home).git("init", "-q")
    subprocess.run(["chown", "-R", "65534:65534", str(root)], check=True)
    with pytest.raises(ValueError, match="^opening git repository: git: fatal: detected dubious ownership"):
        _vesko.open(f"git:{root}")


def escaped(name):
    """A name's bytes as the repository shows them: UTF-8 as is, every other
    byte as \\xHH."""
    return name.decode("utf-8", "backslashreplace")


@pytest.fixture(scope="session")
def odd_repo(tmp_path_factory):
    """Names that are not UTF-8 beside valid ones, at the top and in a
    folder, over a root commit, a change, a side branch and its merge."""
    base = tmp_path_factory.mktemp("gitodd")
    root = base / "repo"
    root.mkdir()
    m = Maker(root, base)
    m.git("init", "-q", "-b", "main")
    m.write("ok.txt", "ok\n")
    raw = os.fsencode(root)
    os.makedirs(os.path.join(raw, b"dir"))
    for name in (b"caf\xe9.txt", b"dir/a.txt", b"dir/\xff\xfe.bin", b"dir/na\xefve \xe2\x82\xac.txt"):
        with open(os.path.join(raw, name), "wb") as f:
            f.write(name[-5:].hex().encode())
    m.git("add", "-A")
    m.git("commit", "-qm", "one", date="2024-01-01T10:00:00+00:00")
    m.write("ok.txt", "changed\n")
    m.git("commit", "-qam", "two", date="2024-01-02T10:00:00+00:00")
    m.git("checkout", "-qb", "side", "HEAD~1")
    m.write("side.txt", "s\n")
    m.git("add", "side.txt")
    m.git("commit", "-qm", "side", date="2024-01-03T10:00:00+00:00")
    m.git("checkout", "-q", "main")
    m.git("merge", "-q", "--no-ff", "-m", "merge", "side", date="2024-01-04T10:00:00+00:00")
    return root, m


def test_names_that_are_not_utf8_keep_their_tree(odd_repo):
    root, m = odd_repo
    doc = _vesko.open(f"git:{root}")

    def listed(tree):
        out = m.git("ls-tree", "-z", "--name-only", tree)
        return [escaped(n) for n in out.split(b"\0") if n]

    assert [p.rsplit("/", 1)[1] for p in doc.values("/HEAD/*")] == listed("HEAD")
    assert [p.rsplit("/", 1)[1] for p in doc.values("/branches/main/*")] == listed("main")
    assert [p.rsplit("/", 1)[1] for p in doc.values("/HEAD/dir/*")] == listed("HEAD:dir")
    # Each entry still reads its own blob.
    tree = [line.split(b"\t")[0].split() for line in m.git("ls-tree", "-z", "HEAD:dir").split(b"\0") if line]
    assert doc.values("/HEAD/dir/*::") == [m.git("cat-file", "blob", oid.decode()).decode() for _, _, oid in tree]


def test_changed_paths_agree_with_git_commit_by_commit(odd_repo):
    root, m = odd_repo
    doc = _vesko.open(f"git:{root}")
    order = m.git("rev-list", "--all").decode().split()
    expected = []
    for oid in order:
        out = m.git("diff-tree", "--root", "--no-commit-id", "--name-only", "-z", "-r", oid)
        expected.append([escaped(p) for p in out.split(b"\0") if p])
    assert doc.values("/commits/*::hash") == order
    assert doc.values("/commits/*::changed") == expected
    assert doc.values("/commits/*::::n-changed") == [len(e) for e in expected]
