#!/usr/bin/env python3
"""Files of 1, 2 and 4 GB: time and peak memory of one query each, beside DuckDB (one thread).

Files are made under --dir (default /tmp) by repeating a block of 100,000
rows, each row different within its block, to the size asked, and deleted
afterwards:

    csv    id,name,city,amount,score      200 cities, amounts 0..99999
    jsonl  the same rows as JSON objects, one a line; with --shapes, also
           wide (22 members: twelve numbers, a long text, a list and a
           boolean besides) and nested (the name and city in objects and a
           list of objects before the amount, an object after it)
    json   the same rows as one JSON array of objects (sum only), mapped
           and built as a tree; beside `json.load` too, where DuckDB fails
    lines  the csv rows read by `lines:` (count and filtered count only),
           beside DuckDB reading each line as one text column

Each query runs in a fresh process (open, then the query), so that its peak
resident size is its own; vesko and DuckDB alternate query by query, pinned
to the same core (--cpu), the best of --repeat runs:

    count           /row @| count                      SELECT count(*)
    filtered count  /row[::amount > 50000] @| count    ... WHERE amount > 50000
    sum             /row::amount @| sum                SELECT sum(amount)
    group count     /row @| group(::city) | %(…)       ... GROUP BY city
    top(10)         /row @| top(10; ::amount) | ::id   ... ORDER BY amount DESC LIMIT 10

and the answers compared (as sets where the order is not the query's). The
peak of a vesko run counts the file's mapped pages it touched.

    PYTHONPATH=build/dev/python python3 bench/big_files_bench.py --sizes 1,4 --kinds csv,jsonl,json,lines

JSON Lines at 1.2 GB, best of 3, one pinned core on a loaded shared machine,
vesko s (÷ DuckDB threads=1); peaks 0.08-0.13 GB against DuckDB's 0.09:

    query           narrow        wide          nested
    count           1.15 (1.26)   1.13 (1.28)   1.17 (1.29)
    filtered count  2.10 (1.19)   1.87 (1.15)   1.81 (1.39)
    sum             2.33 (1.29)   1.92 (1.21)   1.88 (1.42)
    group count     2.62 (1.28)   1.91 (1.17)   2.11 (1.45)
    top(10)         2.16 (1.18)   1.88 (1.20)   1.91 (1.43)

The json array, sum, one run each on a loaded shared machine (json.load
beside it; DuckDB's read_json ran out of memory on such a file):

    1.1 GB   vesko 4.3-7.0 s, 2.24-2.47 GB peak   json.load 24.8 s, 8.32 GB
    2.0 GB   vesko 5.9 s, 4.38 GB peak            (json.load not run: memory)
"""
import argparse
import json
import os
import subprocess
import sys
import time

CHILD = r"""
import json, resource, sys, time
engine, path, kind, query = sys.argv[1:5]
t = time.perf_counter()
if engine == "vesko":
    import _vesko
    got = _vesko.open(("lines:" if kind == "lines" else "") + path).values(query)
elif engine == "python":
    with open(path, "rb") as f:
        got = [[sum(r[query] for r in json.load(f))]]
else:
    import duckdb
    con = duckdb.connect(config={"threads": 1})
    con.execute("SET enable_progress_bar = false")
    got = [list(r) for r in con.execute(query).fetchall()]
elapsed = time.perf_counter() - t
print(json.dumps({"s": elapsed, "peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024,
                  "got": got}, default=str))
"""


def block(kind, start, shape="narrow"):
    out = []
    for i in range(start, start + 100_000):
        city = f"city{(i * 7919) % 200:03d}"
        amount = (i * 2654435761) % 100_000
        score = (i % 977) / 10
        if kind in ("csv", "lines"):
            out.append(f"{i},name{i % 50000},{city},{amount},{score}\n")
        elif shape == "wide":
            extra = ",".join(f'"f{k}":{(i * k) % 1000}' for k in range(12))
            out.append(f'{{"id":{i},"name":"name{i % 50000}",{extra},"note":"{"lorem ipsum dolor sit amet " * 2}{i}",'
                       f'"city":"{city}","tags":["a","b{i % 7}"],"amount":{amount},"score":{score},'
                       f'"ok":{"true" if i % 3 else "false"}}}')
        elif shape == "nested":
            out.append(f'{{"id":{i},"user":{{"name":"name{i % 50000}","addr":{{"city":"{city}","zip":"{i % 99999:05d}"}}}},'
                       f'"items":[{{"sku":{i % 300},"q":{i % 5}}},{{"sku":{(i * 3) % 300},"q":1}}],"city":"{city}",'
                       f'"amount":{amount},"meta":{{"score":{score},"flags":[1,2,3]}}}}')
        else:
            out.append(f'{{"id":{i},"name":"name{i % 50000}","city":"{city}","amount":{amount},"score":{score}}}')
    return out


def generate(path, kind, size, shape="narrow"):
    rows = block(kind, 0, shape)
    with open(path, "w", buffering=1 << 24) as f:
        if kind == "csv":
            f.write("id,name,city,amount,score\n")
            text = "".join(rows)
        elif kind == "lines":
            text = "".join(rows)
        elif kind == "jsonl":
            text = "\n".join(rows) + "\n"
        else:
            f.write("[")
            text = ",\n".join(rows)
        written = 0
        first = True
        while written < size:
            if kind == "json" and not first:
                f.write(",\n")
            f.write(text)
            written += len(text)
            first = False
        if kind == "json":
            f.write("]\n")


def queries(kind, path):
    if kind == "lines":
        src = f"read_csv('{path}', delim='{chr(1)}', quote='', escape='', header=false, columns={{'line': 'VARCHAR'}})"
        return {
            "count": ("/line @| count", f"SELECT count(*) FROM {src}"),
            "filtered count": ('/line[:: *= ",city005,"] @| count',
                               f"SELECT count(*) FROM {src} WHERE contains(line, ',city005,')"),
        }
    if kind == "json":
        src = f"read_json('{path}', format='array')"
        return {"sum": ("/*::amount @| sum", f"SELECT sum(amount) FROM {src}", "amount")}
    src = f"read_csv('{path}')" if kind == "csv" else f"read_json('{path}', format='newline_delimited')"
    rows = "/row" if kind == "csv" else "/*"
    return {
        "count": (f"{rows} @| count", f"SELECT count(*) FROM {src}"),
        "filtered count": (f"{rows}[::amount > 50000] @| count", f"SELECT count(*) FROM {src} WHERE amount > 50000"),
        "sum": (f"{rows}::amount @| sum", f"SELECT sum(amount) FROM {src}"),
        "group count": (f"{rows} @| group(::city) | %(c = $.city; n = ($_ @| count))",
                        f"SELECT city, count(*) FROM {src} GROUP BY city"),
        "top(10)": (f"{rows} @| top(10; ::amount) | ::amount", f"SELECT amount FROM {src} ORDER BY amount DESC LIMIT 10"),
    }


def answer(engine, got):
    """Both answers as one comparable form."""
    if engine == "vesko":
        out = []
        for v in got:
            out.append((v["c"], v["n"]) if isinstance(v, dict) else float(v))
    else:
        out = [tuple(r) if len(r) > 1 else float(r[0]) for r in got]
    return sorted(out, key=repr)


def run(engine, path, kind, query, cpu):
    cmd = ["taskset", "-c", str(cpu), sys.executable, "-c", CHILD, engine, path, kind, query]
    done = subprocess.run(cmd, capture_output=True, text=True, env=os.environ, timeout=3600)
    if done.returncode != 0:
        return {"s": float("nan"), "peak": 0, "got": None, "error": done.stderr.strip().splitlines()[-1:]}
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sizes", default="1,2,4", help="file sizes in GB (1e9 bytes)")
    ap.add_argument("--kinds", default="csv,jsonl,json,lines")
    ap.add_argument("--shapes", default="narrow", help="of the jsonl records: narrow,wide,nested")
    ap.add_argument("--dir", default="/tmp")
    ap.add_argument("--cpu", type=int, default=3)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--engines", default="vesko,duckdb,python", help="python: json.load, for json only")
    args = ap.parse_args()
    engines = args.engines.split(",")
    print(f"{'file':>10} {'query':>15} " + " ".join(f"{e + ' s':>9} {e + ' GB':>9}" for e in engines) + "  same")
    runs = [(kind, shape) for kind in args.kinds.split(",")
            for shape in (args.shapes.split(",") if kind == "jsonl" else ["narrow"])]
    for kind, shape in runs:
        for size in [float(s) for s in args.sizes.split(",")]:
            path = os.path.join(args.dir, f"vesko-big-{size:g}gb-{shape}.{kind}")
            t = time.perf_counter()
            generate(path, kind, int(size * 1e9), shape)
            made = time.perf_counter() - t
            print(f"# {path}: {os.path.getsize(path)} bytes, made in {made:.0f} s", flush=True)
            try:
                for name, (vq, dq, *pq) in queries(kind, path).items():
                    best = {}
                    for _ in range(args.repeat):
                        for engine in engines:
                            q = {"vesko": vq, "duckdb": dq}.get(engine, pq[0] if pq else None)
                            if q is None:
                                continue
                            r = run(engine, path, kind, q, args.cpu)
                            if engine not in best or r["s"] < best[engine]["s"]:
                                best[engine] = r
                    cells = []
                    for engine in engines:
                        r = best.get(engine, {"got": None, "error": ["not run"]})
                        best[engine] = r
                        cells.append(f"{r['s']:9.2f} {r['peak'] / 1e9:9.2f}" if r["got"] is not None
                                     else f"{'-' if r['error'] == ['not run'] else 'failed':>9} {'':>9}")
                    ran = [e for e in engines if best[e].get("error") != ["not run"]]
                    answers = [answer(e, best[e]["got"]) for e in ran if best[e]["got"] is not None]
                    same = len(answers) == len(ran) and all(a == answers[0] for a in answers)
                    errors = "; ".join(" ".join(best[e].get("error", [])) for e in ran if best[e]["got"] is None)
                    print(f"{size:>8g}GB {name:>15} " + " ".join(cells) + f"  {'yes' if same else 'NO'} {errors}",
                          flush=True)
            finally:
                os.unlink(path)


if __name__ == "__main__":
    main()
