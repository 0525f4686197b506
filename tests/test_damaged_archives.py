"""Archives with one member that does not read, or an end record that
miscounts its entries: the member stands without a value, the document's
warnings name the archive and the member, and every other member reads, on
every road that reads one (the archive itself, a folder grafted or read as
prose, a mount; ZIP, tar, 7z and RAR). Archives are made here, byte by byte where
a tool would not write the damage."""

import io
import random
import re
import struct
import os
import shutil
import subprocess
import tarfile
import zipfile
import zlib

import pytest

import _vesko
import rar_writer
from archive_writer import zip_of_members

TEXT = b"The damaged member's text. " * 40


def stored(name, data):
    return (name, data, 0, len(data), zlib.crc32(data))


def zstd(data):
    return pytest.importorskip("zstandard").ZstdCompressor().compress(data)


def reserved_bit_set(frame):
    # Bit 3 of the frame header descriptor is reserved: a decoder refuses it.
    return frame[:4] + bytes([frame[4] | 0x08]) + frame[5:]


# (id, the bad member's packed bytes, method, flags, what the warning says)
BAD_MEMBERS = [
    ("zstd frame", lambda: reserved_bit_set(zstd(TEXT)), 93, 0, "Unsupported frame parameter"),
    ("cut zstd frame", lambda: zstd(TEXT)[:-6], 93, 0, "unexpected end of compressed data"),
    ("deflate", lambda: b"\xff\xff\xff", 8, 0, "invalid block type"),
    ("crc", lambda: TEXT[:-1] + b"!", 0, 0, "CRC error"),
    ("deflate64", lambda: b"\x03\x00", 9, 0, "compression method deflate64 not supported"),
    ("unknown method", lambda: b"\x03\x00", 190, 0, "compression method 190 not supported"),
    ("encrypted", lambda: b"\0" * 12 + TEXT, 0, 1, "No password provided"),
]


def zip_with_bad_member(path, packed, method, flags=0):
    return zip_of_members(path, [stored("good.txt", b"Good.\n"),
                                 ("bad.txt", packed, method, len(TEXT), zlib.crc32(TEXT), flags),
                                 stored("after.txt", b"After.\n")])


def unread(archive, member, why):
    return f"archive: {archive}: {member} not read, its value is null: {why}"


@pytest.mark.parametrize("make,method,flags,why", [c[1:] for c in BAD_MEMBERS], ids=[c[0] for c in BAD_MEMBERS])
def test_a_zip_member_that_does_not_read_has_no_value_and_a_warning(tmp_path, make, method, flags, why):
    path = zip_with_bad_member(tmp_path / "x.zip", make(), method, flags)
    doc = _vesko.open(path)
    assert doc.warnings == []  # a ZIP member is read when asked for
    assert doc.values("/*::") == ["Good.\n", None, "After.\n"]
    assert doc.values("/bad.txt::") == [None]
    # Named once, however often it is asked for.
    assert doc.warnings == [unread(path, "bad.txt", why)]


def folder_with_bad_zip(tmp_path):
    folder = tmp_path / "folder"
    folder.mkdir()
    path = zip_with_bad_member(folder / "x.zip", reserved_bit_set(zstd(TEXT)), 93)
    (folder / "other.json").write_text('{"k": 1}')
    (folder / "n.txt").write_text("Note.\n")
    return str(folder), path


# (road, how the document is opened, queries over what reads, their answers)
ROADS = [
    ("zip", lambda folder, z: _vesko.open(z), ["//*::"], [["Good.\n", None, "After.\n"]]),
    ("grafted folder", lambda folder, z: _vesko.open(folder, graft=True), ["//k::", "/x.zip/*::"],
     [[1], ["Good.\n", None, "After.\n"]]),
    ("prose folder", lambda folder, z: _vesko.open("text:" + folder), ["//paragraph::text"],
     [["Note.", "Good.", "After."]]),
    ("prose zip", lambda folder, z: _vesko.open("text:" + z), ["//paragraph::text"], [["Good.", "After."]]),
    ("mount", lambda folder, z: _vesko.mount([z, folder + "/other.json"]), ["/x/*::", "/other/k::"],
     [["Good.\n", None, "After.\n"], [1]]),
]


@pytest.mark.parametrize("open_doc,queries,expected", [r[1:] for r in ROADS], ids=[r[0] for r in ROADS])
def test_one_bad_member_takes_down_neither_its_archive_nor_a_folder_holding_it(tmp_path, open_doc, queries, expected):
    folder, path = folder_with_bad_zip(tmp_path)
    doc = open_doc(folder, path)
    assert [doc.values(q) for q in queries] == expected
    assert doc.warnings == [unread(path, "bad.txt", "Unsupported frame parameter")]


def tar_bytes(members):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w") as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def test_a_tar_cut_inside_a_member_keeps_the_members_before_it(tmp_path):
    import gzip
    raw = tar_bytes([("a.txt", b"First.\n"), ("b.txt", TEXT * 50), ("c.txt", b"Lost.\n")])
    cut_at = raw.find(TEXT) + len(TEXT) * 20
    for name, data in [("cut.tar", raw[:cut_at]), ("cut.tgz", gzip.compress(raw)[:-len(raw) // 400])]:
        path = str(tmp_path / name)
        with open(path, "wb") as f:
            f.write(data)
        doc = _vesko.open(path)
        assert doc.nodes("/*") == ["/a.txt", "/b.txt"], name
        assert doc.values("/*::") == ["First.\n", None], name
        assert doc.warnings == [unread(path, "b.txt", "unexpected end of file; nothing after it reads")], name


def test_a_tar_broken_between_members_keeps_the_members_before_it(tmp_path):
    raw = bytearray(tar_bytes([("a.txt", b"First.\n"), ("b.txt", b"Lost.\n")]))
    raw[1024] ^= 0xFF  # the second header's first byte: its checksum fails
    path = tmp_path / "broken.tar"
    path.write_bytes(bytes(raw))
    doc = _vesko.open(str(path))
    assert doc.values("/*::") == ["First.\n"]
    assert doc.warnings == [f"archive: {path}: nothing after a.txt reads: archive header checksum mismatch"]
    # Broken before any member, nothing reads: the archive is refused.
    raw[0] ^= 0xFF
    path.write_bytes(bytes(raw))
    with pytest.raises(ValueError) as info:
        _vesko.open(str(path))
    assert str(info.value) == "opening archive: archive: archive header checksum mismatch"


def test_a_7z_member_with_a_bad_checksum_leaves_the_others_readable(tmp_path):
    py7zr = pytest.importorskip("py7zr")
    path = tmp_path / "c.7z"
    with py7zr.SevenZipFile(path, "w", filters=[{"id": py7zr.FILTER_COPY}]) as z:
        z.writestr(b"Good.\n", "a.txt")
        z.writestr(b"Damaged.\n", "b.txt")
        z.writestr(b"After.\n", "c.txt")
    raw = bytearray(path.read_bytes())
    raw[raw.find(b"Damaged")] ^= 0x20
    path.write_bytes(bytes(raw))
    with py7zr.SevenZipFile(path) as z:
        assert z.testzip() == "b.txt"
    doc = _vesko.open(str(path))
    assert doc.values("/*::") == ["Good.\n", None, "After.\n"]
    [warning] = doc.warnings
    assert warning.startswith(unread(str(path), "b.txt", "7-Zip bad CRC"))


@pytest.mark.parametrize("count", [0, 1, 2, 65535])
def test_an_end_record_that_miscounts_hides_no_member(tmp_path, count):
    members = [stored(f"m{i}.txt", f"member {i}".encode()) for i in range(3)]
    path = zip_of_members(tmp_path / "count.zip", members, count=count)
    with zipfile.ZipFile(path) as z:
        expected = [z.read(n).decode() for n in z.namelist()]
    doc = _vesko.open(path)
    assert doc.values("/*::") == expected == ["member 0", "member 1", "member 2"]
    assert doc.warnings == [f"archive: {path}: the end record counts {count} entries, its central directory holds 3; "
                            "all of these are read"]
    assert _vesko.open(zip_of_members(tmp_path / "right.zip", members)).warnings == []


def test_a_chm_object_that_does_not_read_is_named_and_the_archive_opens(tmp_path):
    pages = os.path.join(os.path.dirname(__file__), "data", "archives", "pages.chm")
    raw = bytearray(open(pages, "rb").read())
    # A byte of the compressed section index.html's object is read from.
    raw[8844] ^= 0xFF
    path = tmp_path / "damaged.chm"
    path.write_bytes(bytes(raw))
    doc = _vesko.open(str(path))
    assert doc.nodes("/*") == _vesko.open(pages).nodes("/*") == ["/_#_README_#_", "/index.html", "/sub"]
    # Both pages lie on the one block that does not decompress: the second
    # is named too, never read as the NULs the library left cached.
    assert doc.values("//*<file>::")[1:] == [None, None]
    assert doc.warnings == [unread(str(path), name, "block 0 of its data does not decompress")
                            for name in ["index.html", "sub/two.html"]]


def test_a_member_that_inflates_past_its_declared_size_is_left_out_and_named(tmp_path):
    ok = b'{"price": 12345}'
    body = b'{"k": "' + b"x" * 70 + b'"}'  # 79 bytes
    assert len(body) == 79
    path = zip_of_members(tmp_path / "liar.zip", [stored("ok.json", ok),
                                                   ("liar.json", zlib.compress(body)[2:-4], 8, 13, zlib.crc32(body))])
    for doc in (_vesko.open(path), _vesko.open(str(tmp_path), graft=True)):
        assert doc.values("//price::") == [12345]
        assert doc.values("//liar.json::") == [None]
        assert doc.warnings == [unread(path, "liar.json", "its data give more than the 13 bytes its header declares")]


PRICE = b'{"price": 12345}'
CHANGED = b'{"price": 92345}'  # one digit changed after the sums were written


# (id, the archive's writer, the changed member as the writer takes it, the warning's reason)
DAMAGED_RAR = [
    ("rar4 crc", rar_writer.rar4, ("p.json", CHANGED, zlib.crc32(PRICE)), "CRC error"),
    ("rar5 crc", rar_writer.rar5, ("p.json", CHANGED, zlib.crc32(PRICE)), "CRC error"),
    ("rar5 blake2sp only", rar_writer.rar5, ("p.json", CHANGED, None, rar_writer.blake2sp(PRICE)),
     "BLAKE2sp hash error"),
    ("rar5 crc right, blake2sp wrong", rar_writer.rar5,
     ("p.json", CHANGED, zlib.crc32(CHANGED), rar_writer.blake2sp(PRICE)), "BLAKE2sp hash error"),
    ("rar4 crc, in a folder written with a backslash", rar_writer.rar4, ("dir\\p.json", CHANGED, zlib.crc32(PRICE)),
     "CRC error"),
    ("rar5 crc, a name not in ASCII", rar_writer.rar5, ("папка/цена.json", CHANGED, zlib.crc32(PRICE)), "CRC error"),
]


@pytest.mark.parametrize("write,changed,why", [c[1:] for c in DAMAGED_RAR], ids=[c[0] for c in DAMAGED_RAR])
def test_a_rar_member_whose_sums_fail_has_no_value_and_a_warning(tmp_path, write, changed, why):
    path = tmp_path / "sums.rar"
    path.write_bytes(write([("a.json", b'{"a": 1}'), changed, ("z.txt", b"After.\n")]))
    name = changed[0].replace("\\", "/")
    if shutil.which("lsar") and len(changed) == 3:
        listing = subprocess.run(["lsar", "-t", str(path)], capture_output=True, text=True, timeout=60).stdout
        assert f"{name.split('/')[-1]}... Checksum failed!" in listing
    for doc in (_vesko.open(str(path)), _vesko.open(str(tmp_path), graft=True)):
        assert doc.values("//a::") == [1]
        assert doc.values("//price::") == []
        assert doc.values("//z.txt::") == ["After.\n"]
        assert doc.warnings == [unread(str(path), name, why)]


@pytest.mark.parametrize("size", [0, 1, 63, 64, 65, 511, 512, 513, 4096, 70001])
def test_rar_members_whose_sums_hold_read_whatever_their_length(tmp_path, size):
    data = bytes((i * 7 + i // 251) % 94 + 32 for i in range(size))
    for name, archive in [("four.rar", rar_writer.rar4([("m.txt", data)])),
                          ("five.rar", rar_writer.rar5([("m.txt", data, zlib.crc32(data), None)])),
                          ("hash.rar", rar_writer.rar5([("m.txt", data, None, None)]))]:
        path = tmp_path / name
        path.write_bytes(archive)
        doc = _vesko.open(str(path))
        assert doc.values("/m.txt::") == [data.decode()], name
        assert doc.warnings == [], name


WORDS = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu".split()


def chm_of_pages(tmp_path, pages=8, paragraphs=200):
    """A CHM compiled by chmcmd: pages of paragraphs, some 19 KB each, so
    that its LZX data run over several 32 KiB blocks; its members' texts."""
    import random
    rng = random.Random(5)
    work = tmp_path / "chm"
    work.mkdir()
    texts = {}
    for p in range(pages):
        body = "".join(f"<p>Page {p} paragraph {i}: {' '.join(rng.choice(WORDS) for _ in range(12))}</p>\n"
                       for i in range(paragraphs))
        texts[f"page{p}.html"] = f"<html><head><title>P{p}</title></head><body>{body}</body></html>"
        (work / f"page{p}.html").write_text(texts[f"page{p}.html"])
    (work / "doc.hhp").write_text("[OPTIONS]\nCompatibility=1.1 or later\nCompiled file=doc.chm\n"
                                  "Default topic=page0.html\nLanguage=0x409 English\nTitle=Doc\n\n[FILES]\n" +
                                  "\n".join(texts) + "\n")
    subprocess.run(["chmcmd", "doc.hhp"], cwd=work, check=True, stdout=subprocess.DEVNULL, timeout=120)
    return (work / "doc.chm").read_bytes(), texts


def reset_table_at(raw):
    # The reset table: version 2, its block count, 8 bytes an entry, the entries at byte 40.
    found = re.search(rb"\x02\0\0\0.\0\0\0\x08\0\0\0\x28\0\0\0", raw, re.S)
    assert found
    return found.start()


def damaged_members(doc, path, texts):
    """The members that do not read, each checked to be named by a warning;
    every other member must hold its text, or be named as read in doubt."""
    unreadable = []
    for name, value in zip(doc.nodes("/*"), doc.values("/*::")):
        name = name[1:]
        if name not in texts:
            continue
        if value is None:
            unreadable.append(name)
            assert any(w.startswith(f"archive: {path}: {name} not read, its value is null: ") for w in doc.warnings)
        elif value != texts[name]:
            assert any(w.startswith(f"archive: {path}: {name} is read, but block ") for w in doc.warnings), name
    return unreadable


@pytest.mark.skipif(not shutil.which("chmcmd"), reason="chmcmd (fp-utils) is not installed")
# Where 64 bytes are damaged, and the blocks the decoder then fails on: the
# one whose compressed data they lie in.
@pytest.mark.parametrize("where,blocks", [(0.30, {0}), (0.45, {0}), (0.60, {2}), (0.75, {3})])
def test_a_chm_block_that_does_not_decompress_names_the_members_on_it(tmp_path, where, blocks):
    raw, texts = chm_of_pages(tmp_path)
    good = tmp_path / "good.chm"
    good.write_bytes(raw)
    assert _vesko.open(str(good)).values("/*.html::") == list(texts.values())
    damaged = bytearray(raw)
    at = int(len(raw) * where)
    for i in range(64):
        damaged[at + i] ^= 0x5A
    path = tmp_path / "damaged.chm"
    path.write_bytes(bytes(damaged))
    doc = _vesko.open(str(path))
    unreadable = damaged_members(doc, path, texts)
    assert unreadable
    # Named by the block that fails: on it, or past it in its reset interval,
    # where the decoder's state is lost.
    failing = [re.search(r"null: block (\d+)(,? .*) does not decompress$", w) for w in doc.warnings if "null: " in w]
    assert all(failing) and {int(m.group(1)) for m in failing} == blocks
    assert {m.group(2) for m in failing} <= {" of its data", ", before its data in one reset interval,"}
    # A member before the failing block in its reset interval reads without
    # complaint, and may have been led astray: it keeps its text and is named.
    doubts = [w for w in doc.warnings if " is read, but block " in w]
    assert len(doc.warnings) == len(unreadable) + len(doubts)
    assert all(w.endswith("in one reset interval, does not decompress: its text may be damaged") for w in doubts)


@pytest.mark.skipif(not shutil.which("chmcmd"), reason="chmcmd (fp-utils) is not installed")
def test_a_damaged_chm_reads_the_same_on_every_open(tmp_path):
    # One bit changed at a time in the second half of the file, where the
    # compressed pages lie; each mutant read three times, at two paths.
    raw, texts = chm_of_pages(tmp_path)
    rng = random.Random(11)
    differ = []
    for _ in range(120):
        at = rng.randrange(len(raw) // 2, len(raw))
        damaged = bytearray(raw)
        damaged[at] ^= 1 << rng.randrange(8)
        answers = set()
        for name in ("a.chm", "b.chm", "a.chm"):
            path = tmp_path / name
            path.write_bytes(bytes(damaged))
            doc = _vesko.open(str(path))
            answers.add((tuple(doc.values("/*::")), tuple(w.replace(str(path), "P") for w in doc.warnings)))
        if len(answers) > 1:
            differ.append(at)
    assert differ == []


@pytest.mark.skipif(not shutil.which("chmcmd"), reason="chmcmd (fp-utils) is not installed")
def test_a_chm_whose_reset_table_disagrees_names_the_members_it_misplaces(tmp_path):
    raw, texts = chm_of_pages(tmp_path)
    damaged = bytearray(raw)
    table = reset_table_at(raw)
    # Block 2 said to start before block 1.
    struct.pack_into("<Q", damaged, table + 40 + 8 * 2, 1)
    path = tmp_path / "table.chm"
    path.write_bytes(bytes(damaged))
    doc = _vesko.open(str(path))
    unreadable = damaged_members(doc, path, texts)
    assert unreadable
    assert unread(str(path), unreadable[0], "the reset table disagrees with the compressed data on block 1") \
        in doc.warnings
    assert "page0.html" not in unreadable


def lzxc_at(raw):
    # The LZXC control data: their length in words, then the signature.
    at = raw.find(b"LZXC")
    assert at >= 4
    return at - 4


# Every field of the LZX control data and of the reset table, by its place
# and width, with the values that lie at and past the edges of its range:
# 0, 1, the largest a decoder takes (a window of 2^21 bytes, 64 units of
# 32 KiB), just past it, and the largest and top-bit values of the field.
CHM_FIELDS = (
    [("lzxc", name, at, 4) for name, at in [("length", 0), ("version", 8), ("reset interval", 12),
                                             ("window size", 16), ("windows per reset", 20), ("reserved", 24)]]
    + [("reset table", name, at, width) for name, at, width in [
        ("version", 0, 4), ("block count", 4, 4), ("entry size", 8, 4), ("header length", 12, 4),
        ("uncompressed length", 16, 8), ("compressed length", 24, 8), ("block size", 32, 8),
        ("first entry", 40, 8), ("second entry", 48, 8)]]
)
EDGE_VALUES = [0, 1, 2, 3, 0x40, 0x41, 0x8000, 0x10000, 0x20000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]
WIDE_VALUES = [1 << 32, 1 << 63, (1 << 64) - 1]

# Reads each CHM named on the command line whole, through the archive road
# and as prose, and prints one line of JSON a file: its pages' values and
# warnings, or the refusal. A signal ends the child, and the test sees it.
CHM_PROBE = """
import json, sys, warnings, _vesko
warnings.simplefilter("ignore")
for path in sys.argv[1:]:
    out = {"path": path}
    try:
        doc = _vesko.open(path)
        out["values"] = dict(zip(doc.nodes("/*"), doc.values("/*::")))
        out["warnings"] = list(doc.warnings)
    except ValueError as e:
        out["refused"] = str(e)
    try:
        prose = _vesko.open("text:" + path)
        prose.values("//paragraph::text")
    except ValueError as e:
        out["prose refused"] = str(e)
    print(json.dumps(out), flush=True)
"""


def probe_chm_files(paths):
    from child_process import run_child
    import json
    done = run_child(CHM_PROBE, *map(str, paths), timeout=600)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:], paths[len(lines)] if len(lines) < len(paths) else None)
    assert len(lines) == len(paths)
    return lines


def honest_answer(answer, texts):
    """Whether a mutant's answer is a refusal naming the file, or pages each
    read whole, or null or in doubt with a warning naming them."""
    path = answer["path"]
    if "refused" in answer:
        return answer["refused"].startswith("archive: chm: " + path + ": ") or path in answer["refused"]
    for node, value in answer["values"].items():
        name = node[1:]
        if name not in texts or value == texts[name]:
            continue
        named = [w for w in answer["warnings"] if f": {name} not read, its value is null: " in w
                 or f": {name} is read, but block " in w]
        if not named or (value is not None and not any(" is read, but block " in w for w in named)):
            return False
    return True


@pytest.mark.skipif(not shutil.which("chmcmd"), reason="chmcmd (fp-utils) is not installed")
def test_every_lzx_control_and_reset_table_field_out_of_range_is_named_never_a_signal(tmp_path):
    raw, texts = chm_of_pages(tmp_path, pages=4)
    places = {"lzxc": lzxc_at(raw), "reset table": reset_table_at(raw)}
    paths, what = [], {}
    for table, name, at, width in CHM_FIELDS:
        for value in EDGE_VALUES + (WIDE_VALUES if width == 8 else []):
            damaged = bytearray(raw)
            damaged[places[table] + at:places[table] + at + width] = value.to_bytes(width, "little")
            if bytes(damaged) == raw:
                continue
            path = tmp_path / f"m{len(paths)}.chm"
            path.write_bytes(bytes(damaged))
            paths.append(path)
            what[str(path)] = (table, name, value)
    # The window read under a damaged signature: the library divides by it all the same.
    for value in EDGE_VALUES:
        damaged = bytearray(raw)
        damaged[places["lzxc"] + 4:places["lzxc"] + 8] = b"XZXC"
        damaged[places["lzxc"] + 16:places["lzxc"] + 20] = value.to_bytes(4, "little")
        path = tmp_path / f"m{len(paths)}.chm"
        path.write_bytes(bytes(damaged))
        paths.append(path)
        what[str(path)] = ("lzxc", "signature and window size", value)
    answers = probe_chm_files(paths)
    dishonest = [what[a["path"]] for a in answers if not honest_answer(a, texts)]
    assert dishonest == []
    # A window the decoder cannot take is refused by that field's name.
    windows = {a["path"]: a for a in answers if what[a["path"]][:2] == ("lzxc", "window size")}
    for path, answer in windows.items():
        if what[path][2] not in (1, 2, 4, 8, 16, 32, 64):
            assert "window size of " in answer["refused"], answer


@pytest.mark.skipif(not shutil.which("chmcmd"), reason="chmcmd (fp-utils) is not installed")
@pytest.mark.skipif(not shutil.which("7z"), reason="7z (p7zip-full) is not installed")
def test_damaged_chm_data_that_7z_finds_are_never_read_as_whole_pages(tmp_path):
    # One or two bytes changed at seeded places in the compressed pages.
    # LZX data carry no checksum, so a damage that still decodes to the
    # frame's length and ends its bytes is text no reader can tell; but a
    # page that 7z's test finds a data error in is null or in doubt here,
    # with a warning naming it.
    raw, texts = chm_of_pages(tmp_path)
    rng = random.Random(182)
    paths = []
    for k in range(200):
        damaged = bytearray(raw)
        for _ in range(1 + k % 2):
            damaged[rng.randrange(len(raw) // 2, len(raw))] ^= rng.randrange(1, 256)
        path = tmp_path / f"d{k}.chm"
        path.write_bytes(bytes(damaged))
        paths.append(path)
    answers = probe_chm_files(paths)
    missed, flagged = [], 0
    for path, answer in zip(paths, answers):
        tested = subprocess.run(["7z", "t", str(path)], capture_output=True, text=True, timeout=60)
        errors = set(re.findall(r"ERROR: Data Error : (\S+)", tested.stdout + tested.stderr)) & set(texts)
        flagged += bool(errors)
        if "refused" in answer:
            continue
        named = {n for n in texts if any(f": {n} not read, its value is null: " in w or f": {n} is read, but block " in w
                                         for w in answer["warnings"])}
        if errors - named:
            missed.append((path.name, sorted(errors - named)))
    assert flagged > 50
    assert missed == []


@pytest.mark.skipif(not shutil.which("chmcmd"), reason="chmcmd (fp-utils) is not installed")
@pytest.mark.parametrize("language,encoding,words", [("0x409 English", "utf-8", "alpha beta"),
                                                      ("0x419 Russian", "cp1251", "альфа бета")])
def test_text_reads_every_page_of_a_chm_as_the_plain_road_finds_them(tmp_path, language, encoding, words):
    # Pages in the code page of the CHM's locale, declaring none: read as
    # prose, each page's paragraphs are those the plain road finds.
    work = tmp_path / "chm"
    work.mkdir()
    names = [f"ch{i:02}.html" for i in range(3)]
    for i, name in enumerate(names):
        body = "".join(f"<p>{words} {i}.{k}</p>\n" for k in range(5))
        (work / name).write_bytes(f"<html><head><title>C{i}</title></head><body>{body}</body></html>".encode(encoding))
    (work / "book.hhp").write_text(f"[OPTIONS]\nCompiled file=book.chm\nDefault topic=ch00.html\nLanguage={language}\n"
                                   "Title=Book\n\n[FILES]\n" + "\n".join(names) + "\n")
    subprocess.run(["chmcmd", "book.hhp"], cwd=work, check=True, stdout=subprocess.DEVNULL, timeout=120)
    book = str(work / "book.chm")
    plain = _vesko.open(book).values("//p::")
    assert plain == [f"{words} {i}.{k}" for i in range(3) for k in range(5)]
    prose = _vesko.open("text:" + book)
    assert prose.values("//paragraph::text") == plain
    assert prose.warnings == []


def chm_of_small_pages(tmp_path, pages):
    """A CHM of one-paragraph pages compiled by chmcmd, whose directory runs
    over one listing chunk or several as the pages grow in number."""
    work = tmp_path / f"small{pages}"
    work.mkdir()
    names = [f"p{i}.html" for i in range(pages)]
    for i, name in enumerate(names):
        (work / name).write_text(f"<html><body><p>page {i} words</p></body></html>")
    (work / "doc.hhp").write_text("[OPTIONS]\nCompatibility=1.1 or later\nCompiled file=doc.chm\n"
                                  "Default topic=p0.html\nLanguage=0x409 English\nTitle=Doc\n\n[FILES]\n" +
                                  "\n".join(names) + "\n")
    subprocess.run(["chmcmd", "doc.hhp"], cwd=work, check=True, stdout=subprocess.DEVNULL, timeout=120)
    return work / "doc.chm"


def seven_zip_pages(path):
    listed = subprocess.run(["7z", "l", "-slt", str(path)], capture_output=True, text=True, check=True, timeout=60)
    paths = re.findall(r"^Path = (.*)$", listed.stdout, re.M)[1:]
    return sorted(p for p in paths if not p.startswith(("#", "$")))


@pytest.mark.skipif(not shutil.which("chmcmd"), reason="chmcmd (fp-utils) is not installed")
@pytest.mark.skipif(not shutil.which("7z"), reason="7z (p7zip-full) is not installed")
@pytest.mark.parametrize("pages", [120, 250, 500, 1300])
def test_every_listing_chunk_of_a_chm_directory_is_read_on_every_road(tmp_path, pages):
    # chmcmd's header gives chunk 1 as the first listing chunk where chunk 0
    # is one too: every page 7z lists is listed and read.
    path = chm_of_small_pages(tmp_path, pages)
    expected = seven_zip_pages(path)
    assert sum(p.endswith(".html") for p in expected) == pages
    doc = _vesko.open(str(path))
    assert sorted(n[1:] for n in doc.nodes("/*")) == expected
    assert sorted(doc.values("//p::")) == sorted(f"page {i} words" for i in range(pages))
    plain = _vesko.open(str(path), no_graft=True)
    assert sorted(n[1:] for n in plain.nodes("/*")) == expected
    prose = _vesko.open("text:" + str(path))
    assert sorted(prose.values("//paragraph::text")) == sorted(f"page {i} words" for i in range(pages))
    assert doc.warnings == plain.warnings == prose.warnings == []


def chm_chunks(raw):
    directory = struct.unpack_from("<Q", raw, 0x48)[0]
    header, size = struct.unpack_from("<I", raw, directory + 8)[0], struct.unpack_from("<I", raw, directory + 0x10)[0]
    count = struct.unpack_from("<I", raw, directory + 0x2C)[0]
    return [directory + header + c * size for c in range(count)], size


@pytest.mark.skipif(not shutil.which("chmcmd"), reason="chmcmd (fp-utils) is not installed")
def no_signature(raw, at, size):
    raw[at:at + 4] = b"XXXX"


def too_much_free_space(raw, at, size):
    struct.pack_into("<I", raw, at + 4, size)


def entries_cut(raw, at, size):
    raw[at + 0x14:at + size] = b"\xff" * (size - 0x14)


@pytest.mark.parametrize("damage,why", [
    (no_signature, "gives as the next listing chunk 1, which is not a listing chunk"),
    (too_much_free_space, "bytes of free space, more than it holds"),
    (entries_cut, "does not read past its byte "),
], ids=["signature", "free space", "entries"])
def test_a_chm_listing_chunk_that_does_not_read_is_named(tmp_path, damage, why):
    path = chm_of_small_pages(tmp_path, 500)
    raw = bytearray(path.read_bytes())
    chunks, size = chm_chunks(raw)
    assert [raw[c:c + 4] for c in chunks[:3]] == [b"PMGL"] * 3
    damage(raw, chunks[1], size)
    path.write_bytes(bytes(raw))
    doc = _vesko.open(str(path))
    pages = [n for n in doc.nodes("/*") if n.endswith(".html")]
    assert 0 < len(pages) < 500
    assert [w for w in doc.warnings if why in w and f"archive: {path}: chunk " in w]
    # The chunk before it reads all the same.
    assert "/p0.html" in pages
