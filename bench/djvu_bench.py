#!/usr/bin/env python3
"""The DjVu text view side by side with djvulibre's `djvutxt` on the same
file.

A generated bundled document (default 500 pages of 40 lines of 8 words, the
pages joined by `djvm -c`; their text layers set by one `djvused` call, so
compressed (TXTz) as the tools write them, or with --plain written here as
plain TXTa) opened as `open("text:" + f)` with its lines counted,
`//line @| count`, against `djvutxt f`: both whole processes, wall time
(target: at most 0.5 times djvutxt's) and peak resident memory (target: the
view's process, less the same interpreter that opens nothing, at most 3
times the file plus its decoded text). The same view of the document's
first page alone is shown beside it: what any document costs (the code the
open and the query run, their first allocations), so the rest is what the
pages add.

Figures are the best of --repeat runs.

    PYTHONPATH=build/dev/python python3 bench/djvu_bench.py [--pages 500] [--repeat 3] [--plain] [--dir /tmp] [--keep]
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

VESKO = r"""
import sys
import _vesko
print(_vesko.open("text:" + sys.argv[1]).values("//line @| count")[0])
"""

BASELINE = r"""
import _vesko
print(0)
"""

WORDS = ("the of and to in a is that for it as was with be by on not he this are or his from at which but have "
         "an they you were her she there been one all we their has would when if so no what up out who them").split()


def chunk(cid, data):
    out = cid + struct.pack(">I", len(data)) + data
    return out + (b"\0" if len(data) % 2 else b"")


def u24(v):
    return struct.pack(">I", v)[1:]


def zone(kind, dx, dy, w, h, ds, length, n):
    return bytes([kind]) + struct.pack(">HHHHH", dx + 0x8000, dy + 0x8000, w + 0x8000, h + 0x8000, ds + 0x8000) + \
        u24(length) + u24(n)


def page(rng, width=2480, height=3508, lines=40, words=8):
    text = b""
    body = b""
    line_texts = []
    for _ in range(lines):
        line_texts.append(" ".join(rng.choice(WORDS) for _ in range(words)).encode() + b"\n")
    text = b"".join(line_texts)
    # A page zone holding one paragraph of lines, each line its own text
    # (offsets relative to the previous sibling, as the layer stores them).
    para_h = lines * 60
    body += zone(1, 0, 0, width, height, 0, len(text), 1)
    body += zone(4, 100, 100, width - 200, para_h, 0, len(text), lines)
    for i, t in enumerate(line_texts):
        if i == 0:
            body += zone(5, 0, 0, width - 200, 50, 0, len(t), 0)
        else:
            body += zone(5, 0, 10, width - 200, 50, 0, len(t), 0)
    data = u24(len(text)) + text + b"\x01" + body
    info = struct.pack(">HHBB", width, height, 24, 0) + struct.pack("<H", 300) + b"\x16\x00"
    return b"AT&T" + chunk(b"FORM", b"DJVU" + chunk(b"INFO", info) + chunk(b"TXTa", data))


def page_sexp(rng, width=2480, height=3508, lines=40, words=8):
    out, y = [], height - 100
    for _ in range(lines):
        x, ws = 100, []
        for _ in range(words):
            w = rng.choice(WORDS)
            ws.append(f'(word {x} {y - 40} {x + 30 * len(w)} {y} "{w}")')
            x += 30 * len(w) + 20
        out.append(f"(line 100 {y - 40} {x} {y} {' '.join(ws)})")
        y -= 60
    return f"(page 0 0 {width} {height} (para 100 {y} {width - 100} {height - 100} {' '.join(out)}))"


def run(cmd):
    """Wall time, peak resident memory (bytes) and stdout of a whole process."""
    t = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode:
        sys.exit(f"{cmd[0]} failed")
    return time.perf_counter() - t, usage.ru_maxrss * 1024, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=500)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--plain", action="store_true")
    ap.add_argument("--dir", default=tempfile.gettempdir())
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    if not all(shutil.which(t) for t in ("djvm", "djvutxt", "djvused")):
        sys.exit("needs djvulibre-bin (djvm, djvused, djvutxt)")
    work = tempfile.mkdtemp(dir=args.dir)
    rng = random.Random(1)
    parts, script = [], []
    for p in range(args.pages):
        path = os.path.join(work, f"p{p:04}.djvu")
        with open(path, "wb") as f:
            if args.plain:
                f.write(page(rng))
            else:
                f.write(b"AT&T" + chunk(b"FORM", b"DJVU" + chunk(b"INFO", struct.pack(">HHBB", 2480, 3508, 24, 0) +
                                                                 struct.pack("<H", 300) + b"\x16\x00")))
                txt = os.path.join(work, f"t{p:04}.txt")
                with open(txt, "w") as t:
                    t.write(page_sexp(rng) + "\n")
                script.append(f"select {p + 1}\nset-txt {txt}")
        parts.append(path)
    book = os.path.join(work, "book.djvu")
    subprocess.run(["djvm", "-c", book, *parts], check=True)
    if script:
        with open(os.path.join(work, "script.txt"), "w") as f:
            f.write("\n".join(script) + "\n")
        subprocess.run(["djvused", book, "-f", os.path.join(work, "script.txt"), "-s"], check=True)
    try:
        ours = [run([sys.executable, "-c", VESKO, book]) for _ in range(args.repeat)]
        base = [run([sys.executable, "-c", BASELINE]) for _ in range(args.repeat)]
        first = os.path.join(work, "first.djvu")
        subprocess.run(["djvused", book, "-e", f"select 1; save-page-with {first}"], check=True)
        single = [run([sys.executable, "-c", VESKO, first]) for _ in range(args.repeat)]
        peer = [run(["djvutxt", book]) for _ in range(args.repeat)]
        t_ours, m_ours, lines = min(ours)
        t_base, m_base, _ = min(base)
        m_single = min(m for _, m, _ in single)
        t_peer, m_peer, text = min(peer)
        size = os.path.getsize(book)
        print(f"document: {args.pages} pages, {size} bytes, {'plain' if args.plain else 'compressed'} text layers, "
              f"{len(text)} bytes of text")
        print(f"vesko text view: {t_ours:.3f} s, {m_ours / 1e6:.1f} MB peak ({int(lines)} lines); "
              f"interpreter alone {t_base:.3f} s, {m_base / 1e6:.1f} MB")
        ends = text.count(b"\n")
        print(f"djvutxt: {t_peer:.3f} s, {m_peer / 1e6:.1f} MB peak ({ends} line ends)")
        print(f"time ratio: {t_ours / t_peer:.2f} (target at most 0.5)")
        print(f"memory: {(m_ours - m_base) / 1e6:.1f} MB over the interpreter, "
              f"{(m_ours - m_base) / (size + len(text)):.2f} times file + text (target at most 3)")
        print(f"  of which the first page alone: {(m_single - m_base) / 1e6:.1f} MB; the other pages add "
              f"{(m_ours - m_single) / 1e6:.1f} MB, {(m_ours - m_single) / (size + len(text)):.2f} times file + text")
    finally:
        if not args.keep:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
