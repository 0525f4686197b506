#!/usr/bin/env python3
"""Side by side, one run each:

  * opening a generated .besk data stream and counting its nodes
    (`//* @| count`) against tomllib.loads of the same records written as
    TOML (target: at most 1/3 of tomllib's time; the opened document's
    memory at most 3x the file);
  * `/items/* | tesk` over JSON records against tomli_w.dumps of them
    (target: at most tomli_w's time).

    PYTHONPATH=build/dev/python python3 lib/vesko-tesk/bench/tesk_open_bench.py [--megabytes 100] [--records 100000]
"""
import argparse
import json
import os
import tempfile
import time
import tomllib

import _vesko
import tomli_w


def rss() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def record(i: int) -> dict:
    return {"id": i, "name": f"item {i}", "price": round(i * 0.37, 2), "ok": i % 3 == 0, "tag": f"t{i % 97}"}


def besk_and_toml(megabytes: int) -> tuple[str, str, int]:
    besk = [".!besk\n"]
    toml = []
    size = 0
    i = 0
    while size < megabytes << 20:
        r = record(i)
        line = (
            f"!int'/@items/{i}::id={r['id']}\n!str'/@items/{i}::name={r['name']}\n"
            f"!float'/@items/{i}::price={r['price']}\n!bool'/@items/{i}::ok={'true' if r['ok'] else 'false'}\n"
            f"!str'/@items/{i}::tag={r['tag']}\n"
        )
        besk.append(line)
        toml.append(
            f"[[items]]\nid = {r['id']}\nname = \"{r['name']}\"\nprice = {r['price']}\n"
            f"ok = {'true' if r['ok'] else 'false'}\ntag = \"{r['tag']}\"\n"
        )
        size += len(line)
        i += 1
    return "".join(besk), "".join(toml), i


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--megabytes", type=int, default=100)
    ap.add_argument("--records", type=int, default=100_000)
    args = ap.parse_args()

    besk, toml, n = besk_and_toml(args.megabytes)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "data.besk")
        with open(path, "w") as f:
            f.write(besk)
        file_bytes = len(besk.encode())
        del besk
        before = rss()
        start = time.perf_counter()
        doc = _vesko.open(path)
        grown = rss() - before
        count = doc.value("//* @| count")
        tesk_s = time.perf_counter() - start
        assert count == 1 + n + 5 * n, count
        del doc
        start = time.perf_counter()
        data = tomllib.loads(toml)
        toml_s = time.perf_counter() - start
        assert len(data["items"]) == n
        del data
    print(f"open .besk {file_bytes / 1e6:.0f} MB ({n} records) + //* @| count: {tesk_s:.2f} s;"
          f" tomllib.loads: {toml_s:.2f} s; ratio {tesk_s / toml_s:.2f} (target <= 0.33)")
    print(f"  memory of the opened document: {grown / 1e6:.0f} MB, {grown / file_bytes:.2f}x the file (target <= 3)")

    records = [record(i) for i in range(args.records)]
    doc = _vesko.loads(json.dumps({"items": records}), "json")
    start = time.perf_counter()
    out = doc.values("/items/* | tesk")
    tesk_s = time.perf_counter() - start
    assert len(out) == args.records
    start = time.perf_counter()
    text = tomli_w.dumps({"items": records})
    toml_s = time.perf_counter() - start
    assert text
    print(f"/items/* | tesk over {args.records} records: {tesk_s:.2f} s; tomli_w.dumps: {toml_s:.2f} s;"
          f" ratio {tesk_s / toml_s:.2f} (target <= 1)")


if __name__ == "__main__":
    main()
