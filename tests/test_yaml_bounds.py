"""YAML bounds that must refuse bombs and nothing else, and refusals that say
where the bad byte is."""

import json

import pytest

import _vesko
from child_process import run_child

BASE = "base: &b {kind: x, tags: [a, b, c]}\nitems:\n"


def linear_merges(path, count):
    with open(path, "w") as f:
        f.write(BASE)
        f.writelines(f"  - {{<<: *b, id: {i}}}\n" for i in range(count))


def test_records_merging_one_base_all_read_under_limits(tmp_path):
    path = tmp_path / "merges.yaml"
    linear_merges(path, 170_000)
    done = run_child("""
        import sys, json, _vesko
        doc = _vesko.load(sys.argv[1])
        print(doc.values("/items/* @| count")[0])
        print(json.dumps([json.loads(v) for v in doc.values("/items/*[1] | json")]))
        print(json.dumps([json.loads(v) for v in doc.values("/items/*[170000] | json")]))
    """, str(path), room=800 << 20, timeout=120)
    assert done.returncode == 0, done.stderr
    count, first, last = done.stdout.splitlines()
    assert int(count) == 170_000
    assert json.loads(first) == [{"kind": "x", "tags": ["a", "b", "c"], "id": 0}]
    assert json.loads(last) == [{"kind": "x", "tags": ["a", "b", "c"], "id": 169_999}]


def laughs(levels, width):
    text = "- &l0 [" + ", ".join(["lol"] * width) + "]\n"
    for i in range(1, levels):
        text += f"- &l{i} [" + ", ".join([f"*l{i - 1}"] * width) + "]\n"
    return text


@pytest.mark.parametrize("text", [
    laughs(9, 9),
    laughs(12, 4),
    # A long text gives the budget room; the geometric growth still passes it.
    "#" * (4 << 20) + "\n" + laughs(18, 3),
    "a: &a [x, x]\n" + "".join(f"a{i}: &a{i} [*{'a' if i == 1 else f'a{i - 1}'}, *{'a' if i == 1 else f'a{i - 1}'}]\n"
                               for i in range(1, 40)),
], ids=["nine-by-nine", "twelve-by-four", "padded", "doubling-chain"])
def test_alias_bombs_stay_refused_under_limits(tmp_path, text):
    path = tmp_path / "bomb.yaml"
    path.write_text(text)
    done = run_child("""
        import sys, _vesko
        for read in (lambda: _vesko.load(sys.argv[1]), lambda: _vesko.loads(open(sys.argv[1]).read(), "yaml")):
            try:
                read()
                print("read")
            except ValueError as e:
                print(e)
    """, str(path), room=400 << 20, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 2
    # The file read by name is named in front.
    for line, head in zip(lines, [f"reading {path}: ", ""]):
        assert line.startswith(head + "parsing YAML: aliases expand to too many values at line "), line


@pytest.mark.parametrize("text,message", [
    ("a: &a [1, *a]\n", "alias '*a' stands inside the value that anchor 'a' names: a self-reference at line 1 column 11"),
    ("m: &m\n  x: 1\n  <<: *m\n", "alias '*m' stands inside the value that anchor 'm' names: a self-reference at line 3 column 7"),
    ("a: [*nowhere]\n", "unknown anchor 'nowhere' at line 1 column 5"),
])
def test_alias_refusals_name_what_is_wrong(tmp_path, text, message):
    path = tmp_path / "a.yaml"
    path.write_text(text)
    for read, head in ((lambda: _vesko.loads(text, "yaml"), ""), (lambda: _vesko.load(path), f"reading {path}: ")):
        with pytest.raises(ValueError) as info:
            read()
        assert str(info.value) == head + "parsing YAML: " + message


@pytest.mark.parametrize("line", [1, 2, 3_000, 199_938])
def test_control_character_is_placed_on_its_line(tmp_path, line):
    rows = [f"- item{i}: {i}\n" for i in range(line - 1)]
    head = "".join(rows) + "- x: a"
    text = head + "\0b\n- y: 1\n"
    path = tmp_path / "nul.yaml"
    path.write_text(text)
    want = f"parsing YAML: control characters are not allowed at line {line} (byte {len(head.encode())})"
    for read, head in ((lambda: _vesko.loads(text, "yaml"), ""), (lambda: _vesko.load(path), f"reading {path}: ")):
        with pytest.raises(ValueError) as info:
            read()
        assert str(info.value) == head + want


def test_yaml_answers_or_raises_memory_error_under_limits(tmp_path):
    # From far too little room to enough: no hang (libyaml, once out of
    # memory, answers every later call with no event), no ValueError.
    path = tmp_path / "many.yaml"
    with open(path, "w") as f:
        f.write(BASE)
        f.writelines(f"  - {{<<: *b, id: {i}, v: [1, 2, {{z: {i}}}]}}\n" for i in range(40_000))
    code = """
        import sys, _vesko
        try:
            print(_vesko.load(sys.argv[1]).values("/items/* @| count"))
        except MemoryError:
            print("MemoryError")
    """
    outcomes = set()
    for room in range(1 << 20, 40 << 20, 2 << 20):
        done = run_child(code, str(path), room=room, timeout=60)
        assert done.returncode == 0, (room, done.stderr[-500:])
        outcomes.add(done.stdout.strip())
    assert outcomes == {"[40000]", "MemoryError"}



ADDED_PEAK = """
    import sys, _vesko
    _vesko.load(sys.argv[2])

    def peak():
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))

    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = peak()
    doc = getattr(_vesko, sys.argv[3])(sys.argv[1])
    assert doc.values("/* @| count") == [100_000]
    print(peak() - before)
"""


def test_open_holds_no_copy_of_the_text(tmp_path):
    # `open` reads a YAML file as `load` does, in pieces as it is parsed:
    # read whole first, its text stood beside the document at the peak, as
    # much again as the file.
    path, tiny = tmp_path / "records.yaml", tmp_path / "tiny.yaml"
    with open(path, "w") as f:
        f.writelines(f"r{i}:\n  name: item {i}\n  qty: {i % 997}\n  note: {'x' * 40}\n" for i in range(100_000))
    tiny.write_text("a: 1\n")
    added = {}
    for road in ("load", "open"):
        done = run_child(ADDED_PEAK, str(path), str(tiny), road)
        assert done.returncode == 0, done.stderr
        added[road] = int(done.stdout)
    assert added["open"] < added["load"] + path.stat().st_size // 4, (added, path.stat().st_size)
