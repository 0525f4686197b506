#!/usr/bin/env python3
"""vesko side by side with its installable peers, whole processes.

Generates the inputs into a scratch directory (default 100 MB each; YAML
20 MB), then runs every piece of work in a fresh process, vesko's and each
peer's one after the other, and reports for each the median wall time of the
whole process, its ratio to the peer, and the process's peak RSS against the
input's size. Peers: jq (Debian), and from PyPI pandas, duckdb, pysimdjson,
lxml and PyYAML (deps/pip/tests/bench.txt, installed by scripts/setup
--tests); a missing peer is skipped.

    PYTHONPATH=build/dev/python python3 bench/peers.py [--mb 100] [--repeat 3]
        [--dir /tmp/vesko-bench] [--only json,csv,csv-quoted,csv-wide,csv-wide-quoted,xml,yaml]
        [--scaling 1,10,100,400]
        [--keyed-only]

The CSV work includes the keyed stages `/* @| group(::qty) | count` and
`/* @| top(10; ::price) | ::id` against pandas (groupby().size(),
nlargest) and DuckDB, once as each runs and once with every process pinned
to one core and DuckDB set to one thread; the filter and count is run so
pinned too. Each pinned row also times `run_file` on the path, as DuckDB
reads the file itself, and then both sides in one process, warm, the best
of --repeat runs (vesko `load` + the query, DuckDB on the path). `csv-quoted`
runs the same work on a CSV whose every row has a quoted field; `csv-wide`
on one whose names, cities and notes are Greek, Cyrillic, Chinese, Korean
and accented Latin, and `csv-wide-quoted` on the same with two quoted fields
a row, doubled quotes and line breaks in some.

--scaling times '/items/*::price' from a path on JSON files of those sizes
and reports time and peak per megabyte, to show both grow linearly.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import steps_bench  # noqa: E402

PY = sys.executable


# ---------------------------------------------------------------- inputs

def gen_json(path, mb):
    # The same file the step benchmarks use, so figures compare across scripts.
    steps_bench.generate(path, mb)


def gen_csv(path, mb, quoted=False):
    # `quoted`: the name field is quoted (with a comma inside), which sends a
    # reader off its quick road of unquoted fields.
    rng = random.Random(11)
    target = mb * 1_000_000
    name = '"item, %d"' if quoted else "item %d"
    with open(path, "w", encoding="utf-8") as out:
        out.write("id,name,city,price,qty\n")
        written = 0
        i = 0
        while written < target:
            line = ("%d," + name + ",city%d,%d,%d\n") % (i, i, i % 97, rng.randrange(10000), i % 50)
            out.write(line)
            written += len(line)
            i += 1


def gen_quoted_csv(path, mb):
    gen_csv(path, mb, quoted=True)


# Names, cities and notes in Greek, Cyrillic, Chinese, Korean and accented
# Latin: most fields hold bytes beyond ASCII.
WIDE_NAMES = ["Αλέξανδρος", "Дмитрий", "王小明", "김민준", "José", "Zoë", "Łukasz", "Ἀθηνᾶ", "Смирнова", "李华",
              "박서연", "Çelik"]
WIDE_CITIES = ["Αθήνα", "Москва", "北京", "서울", "São Paulo", "Kraków", "Zürich", "Θεσσαλονίκη", "Новосибирск", "上海"]
WIDE_NOTES = ["früh geliefert", "доставлено", "已发货", "배송 완료", "à revoir", "ok", "καλό", "nice"]


def gen_wide_csv(path, mb, quoted=False):
    # `quoted`: the name and the note are quoted, the name holding a comma
    # and a doubled quote, one note in fifty a line break.
    rng = random.Random(5)
    target = mb * 1_000_000
    with open(path, "w", encoding="utf-8") as out:
        out.write("id,name,qty,price,city,note\n")
        written = 0
        i = 0
        while written < target:
            name = "%s %d" % (rng.choice(WIDE_NAMES), i % 1000)
            note = rng.choice(WIDE_NOTES)
            if quoted:
                name = '"%s, ""x"""' % name
                note = '"%s\nline 2"' % note if rng.random() < 0.02 else '"%s"' % note
            line = "%d,%s,%d,%.2f,%s,%s\n" % (i, name, rng.randrange(100), rng.random() * 1000,
                                              rng.choice(WIDE_CITIES), note)
            out.write(line)
            written += len(line.encode("utf-8"))
            i += 1


def gen_wide_quoted_csv(path, mb):
    gen_wide_csv(path, mb, quoted=True)


def gen_xml(path, mb):
    rng = random.Random(13)
    target = mb * 1_000_000
    with open(path, "w", encoding="utf-8") as out:
        out.write("<catalog>\n")
        written = 0
        i = 0
        while written < target:
            text = ('<item id="%d"><name>item %d</name><price>%.2f</price>'
                    '<tags><tag>t%d</tag><tag>u%d</tag></tags></item>\n'
                    % (i, i, rng.uniform(1, 500), i % 17, i % 5))
            out.write(text)
            written += len(text)
            i += 1
        out.write("</catalog>\n")


def gen_yaml(path, mb):
    rng = random.Random(17)
    target = mb * 1_000_000
    with open(path, "w", encoding="utf-8") as out:
        out.write("items:\n")
        written = 0
        i = 0
        while written < target:
            text = ("- id: %d\n  name: item %d\n  price: %.2f\n  tags: [t%d, u%d]\n"
                    "  stock:\n    count: %d\n    where: shelf %d\n"
                    % (i, i, rng.uniform(1, 500), i % 17, i % 5, i % 100, i % 40))
            out.write(text)
            written += len(text)
            i += 1


# ---------------------------------------------------------------- runners

class _Popen(subprocess.Popen):
    # Reaps the child with wait4, so its own peak RSS is known.
    peak = 0

    def _try_wait(self, wait_flags):
        try:
            pid, sts, usage = os.wait4(self.pid, wait_flags)
        except ChildProcessError:
            return self.pid, 0
        if pid == self.pid:
            self.peak = usage.ru_maxrss * 1024
        return pid, sts


def whole_process(argv):
    """Wall seconds and peak RSS bytes of one process, and its output."""
    t0 = time.perf_counter()
    proc = _Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    t1 = time.perf_counter()
    if proc.returncode != 0:
        raise RuntimeError("%s failed: %s" % (argv[:3], err.decode(errors="replace")[-400:]))
    return t1 - t0, proc.peak, out


def py(code, *args):
    return [PY, "-c", code, *args]


VESKO_RUN_TEXT = """
import sys, _vesko
text = open(sys.argv[1], encoding="utf-8").read()
lines = _vesko.run(sys.argv[2], text, sys.argv[3])
print(lines[0] if len(lines) == 1 else len(lines))
"""
VESKO_RUN_PATH = """
import sys, _vesko
lines = _vesko.run_file(sys.argv[2], sys.argv[1])
print(lines[0] if len(lines) == 1 else len(lines))
"""
VESKO_LOAD = """
import sys, _vesko
doc = _vesko.load(sys.argv[1], sys.argv[2])
print(1)
"""
VESKO_LOADS = """
import sys, _vesko
text = open(sys.argv[1], encoding="utf-8").read()
doc = _vesko.loads(text, sys.argv[2])
print(1)
"""
DOCUMENT_GROWTH = """
import sys, _vesko
def resident():
    return int(open("/proc/self/statm").read().split()[1]) * 4096
text = open(sys.argv[1], encoding="utf-8").read()
before = resident()
doc = _vesko.loads(text, sys.argv[2])
print(resident() - before)
"""
SIMDJSON = """
import sys, simdjson
data = open(sys.argv[1], "rb").read()
doc = simdjson.Parser().parse(data)
print(1)
"""
PYYAML = """
import sys, yaml
text = open(sys.argv[1], encoding="utf-8").read()
doc = yaml.load(text, Loader=yaml.CSafeLoader)
print(1)
"""
PANDAS_FILTER = """
import sys, pandas
df = pandas.read_csv(sys.argv[1])
print(int((df["price"] > 5000).sum()))
"""
PANDAS_GROUP = """
import sys, pandas
df = pandas.read_csv(sys.argv[1])
print(len(df.groupby("qty", sort=False).size()))
"""
PANDAS_TOP = """
import sys, pandas
df = pandas.read_csv(sys.argv[1])
print(len(df.nlargest(10, "price")["id"]))
"""
# An optional third argument sets DuckDB's thread count.
DUCKDB = """
import sys, duckdb
con = duckdb.connect()
con.execute("SET enable_progress_bar = false")
if len(sys.argv) > 3:
    con.execute("SET threads = %d" % int(sys.argv[3]))
print(con.sql(sys.argv[2].replace("FILE", sys.argv[1])).fetchall()[0][0])
"""
DUCKDB_THREADS = """
import duckdb
con = duckdb.connect()
print(con.sql("SELECT current_setting('threads')").fetchall()[0][0])
"""
# Both sides in one process, warm (one run first), the minimum of `repeat`
# runs: what a caller that already holds the interpreter waits for. vesko
# loads the path and runs the query; DuckDB (one thread) reads the file.
IN_PROCESS = """
import sys, time
side, path, work, repeat = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
if side == "vesko":
    import _vesko
    run = lambda: _vesko.load(path, "csv").values(work)
else:
    import duckdb
    con = duckdb.connect()
    con.execute("SET enable_progress_bar = false")
    con.execute("SET threads = 1")
    run = lambda: con.sql(work.replace("FILE", path)).fetchall()
answer = run()
best = None
for _ in range(repeat):
    t = time.perf_counter()
    run()
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print(best, len(answer))
"""
LXML_NAMES = """
import sys
from lxml import etree
tree = etree.parse(sys.argv[1])
print(len(tree.xpath("//name")))
"""


def median_run(argv, repeat):
    times, peaks, out = [], [], b""
    for _ in range(repeat):
        t, p, out = whole_process(argv)
        times.append(t)
        peaks.append(p)
    # What the run answered: its one line (a count), or how many lines it
    # printed (counted in place: splitting a peer's million lines would grow
    # this process, and a child's measured peak starts from its parent's).
    out = out.strip()
    n = out.count(b"\n") + 1 if out else 0
    answer = out.decode() if n == 1 else str(n)
    del out
    return statistics.median(times), max(peaks), answer


def report(label, size, vesko, peers):
    vt, vp, vout = vesko
    line = "%-44s %8.2fs  peak %6.0f MB = %5.2f× input" % (label, vt, vp / 1e6, vp / size)
    print(line)
    for name, (pt, pp, pout) in peers:
        same = "" if pout == vout else "   (answers differ: %s vs %s)" % (vout[:20], pout[:20])
        print("    %-40s %8.2fs  peak %6.0f MB   vesko/peer time %5.2f%s" % (name, pt, pp / 1e6, vt / pt, same))
    sys.stdout.flush()


def in_process(argv, side, path, work, repeat):
    """The best in-process seconds of one side, and how many rows it answered."""
    out = subprocess.run(argv + py(IN_PROCESS, side, path, work, str(repeat)), capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("%s failed: %s" % (side, out.stderr[-400:]))
    t, n = out.stdout.split()
    return float(t), n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--yaml-mb", type=int, default=20)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir", default="/tmp/vesko-bench")
    # json-build: the document's build alone (loads and load against simdjson).
    ap.add_argument("--only", default="json,csv,xml,yaml")
    ap.add_argument("--keyed-only", action="store_true", help="of the CSV work, only the keyed stages")
    ap.add_argument("--scaling", default="")
    ap.add_argument("--peer-repeat", type=int, default=None, help="runs per peer (default: --repeat)")
    ap.add_argument("--no-peers", action="store_true", help="time vesko alone (say, a second build)")
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    only = set(args.only.split(","))
    r = args.repeat
    pr = args.peer_repeat or r
    jq = None if args.no_peers else shutil.which("jq")

    def have(module):
        if args.no_peers:
            return False
        return subprocess.run([PY, "-c", "import " + module], capture_output=True).returncode == 0

    def data(kind, mb, gen):
        path = os.path.join(args.dir, "data-%d.%s" % (mb, kind))
        if not os.path.exists(path):
            # Generated in a child: on Linux a child's peak RSS starts from its
            # parent's, so this process stays small.
            code = "import sys; sys.path.insert(0, sys.argv[1]); import peers; peers.%s(sys.argv[2], int(sys.argv[3]))"
            subprocess.run([PY, "-c", code % gen.__name__, os.path.dirname(os.path.abspath(__file__)),
                            path + ".part", str(mb)], check=True)
            os.rename(path + ".part", path)
        return path, os.path.getsize(path)

    if "json" in only or "json-build" in only:
        path, size = data("json", args.mb, gen_json)
        print("JSON %.0f MB" % (size / 1e6))
        queries = [
            ("/items/*::price", ".items[].price", None),
            # jq's own path listing (paths | select ...) is some 15x slower than
            # this; the descent that prints each price, null ones included as
            # the query gives them, is the fair peer.
            ("//price", '.. | objects | select(has("price")) | .price', None),
            ("/items/*[::price > 3] @| count", "[.items[] | select(.price > 3)] | length",
             "SELECT count(*) FROM (SELECT unnest(items) AS it FROM read_json('FILE', maximum_object_size=1000000000))"
             " WHERE it.price > 3"),
        ]
        for query, flt, sql in queries if "json" in only else []:
            peers = []
            if jq:
                peers.append(("jq", median_run([jq, "-r", flt, path], pr)))
            if sql and have("duckdb"):
                peers.append(("duckdb", median_run(py(DUCKDB, path, sql), pr)))
            report("run(%r, text)" % query, size, median_run(py(VESKO_RUN_TEXT, path, query, "json"), r), peers)
            report("run_file(%r, path)" % query, size, median_run(py(VESKO_RUN_PATH, path, query), r), peers)
        peers = [("simdjson parse", median_run(py(SIMDJSON, path), pr))] if have("simdjson") else []
        report("loads(text, 'json')", size, median_run(py(VESKO_LOADS, path, "json"), r), peers)
        report("load(path, 'json')", size, median_run(py(VESKO_LOAD, path, "json"), r), peers)

    csv_inputs = [("csv", gen_csv, "")] if "csv" in only else []
    if "csv-quoted" in only:
        csv_inputs.append(("quoted.csv", gen_quoted_csv, ", one quoted field a row"))
    if "csv-wide" in only:
        csv_inputs.append(("wide.csv", gen_wide_csv, ", text beyond ASCII in most fields"))
    if "csv-wide-quoted" in only:
        csv_inputs.append(("wide-quoted.csv", gen_wide_quoted_csv,
                           ", text beyond ASCII, two quoted fields a row, doubled quotes, line breaks"))
    for csv_kind, csv_gen, csv_note in csv_inputs:
        path, size = data(csv_kind, args.mb, csv_gen)
        print("CSV %.0f MB%s" % (size / 1e6, csv_note))
        if not args.keyed_only:
            peers = []
            if have("pandas"):
                peers.append(("pandas", median_run(py(PANDAS_FILTER, path), pr)))
            if have("duckdb"):
                peers.append(("duckdb", median_run(py(DUCKDB, path, "SELECT count(*) FROM read_csv('FILE') WHERE price > 5000"), pr)))
            report("run('/*[::price > 5000] @| count', text)", size,
                   median_run(py(VESKO_RUN_TEXT, path, "/*[::price > 5000] @| count", "csv"), r), peers)
            report("run('/* @| count', text)", size, median_run(py(VESKO_RUN_TEXT, path, "/* @| count", "csv"), r), [])
        # The keyed stages: each side as it runs (pandas on one core, DuckDB
        # on all it sees), then every process pinned to one core with DuckDB
        # told to use one thread.
        if have("duckdb"):
            print("    (duckdb threads by default: %s; pandas runs on one)"
                  % whole_process(py(DUCKDB_THREADS))[2].decode().strip())
        # One core of those this process may run on.
        cores = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
        pin = ["taskset", "-c", str(cores[0])] if cores and shutil.which("taskset") else None
        # (query, pandas, DuckDB's rows, whether only the pinned run is wanted:
        # the filter ran as each side runs above); a whole DuckDB process
        # prints how many rows it answered.
        keyed = [
            ("/*[::price > 5000] @| count", PANDAS_FILTER,
             "SELECT count(*) FROM read_csv('FILE') WHERE price > 5000", True),
            ("/* @| group(::qty) | count", PANDAS_GROUP,
             "SELECT qty, count(*) FROM read_csv('FILE') GROUP BY qty", False),
            ("/* @| top(10; ::price) | ::id", PANDAS_TOP,
             "SELECT id FROM read_csv('FILE') ORDER BY price DESC LIMIT 10", False),
        ]
        for query, pandas_code, rows_sql, pinned_only in keyed:
            sql = rows_sql if pinned_only else "SELECT count(*) FROM (%s)" % rows_sql
            if pinned_only and (args.keyed_only or not pin):
                continue
            for pinned in ([True] if pinned_only else [False, True] if pin else [False]):
                prefix = pin if pinned else []
                peers = []
                if have("pandas"):
                    peers.append(("pandas" + (" pinned" if pinned else ""),
                                  median_run(prefix + py(pandas_code, path), pr)))
                if have("duckdb"):
                    extra = ["1"] if pinned else []
                    peers.append(("duckdb" + (" pinned, threads=1" if pinned else ""),
                                  median_run(prefix + py(DUCKDB, path, sql, *extra), pr)))
                label = "run(%r, text)%s" % (query, " pinned" if pinned else "")
                report(label, size, median_run(prefix + py(VESKO_RUN_TEXT, path, query, "csv"), r), peers)
                # DuckDB reads the file itself: vesko's own read of it beside.
                if pinned:
                    report("run_file(%r, path) pinned" % query, size,
                           median_run(prefix + py(VESKO_RUN_PATH, path, query), r), peers)
            # The same work in one process on one core, both sides warm.
            if pin and have("duckdb"):
                vt, vn = in_process(pin, "vesko", path, query, r)
                dt, dn = in_process(pin, "duckdb", path, rows_sql, r)
                same = "" if vn == dn else "   (answers differ: %s vs %s rows)" % (vn, dn)
                print("    %-40s %8.3fs  duckdb threads=1 %8.3fs   vesko/peer time %5.2f%s"
                      % ("in one process, pinned, warm (best)", vt, dt, vt / dt, same))
        report("loads(text, 'csv')", size, median_run(py(VESKO_LOADS, path, "csv"), r), [])

    if "xml" in only:
        path, size = data("xml", args.mb, gen_xml)
        print("XML %.0f MB" % (size / 1e6))
        # lxml's getpath() is quadratic in the siblings; the peer finds the
        # elements without naming them.
        peers = [("lxml parse + xpath", median_run(py(LXML_NAMES, path), pr))] if have("lxml") else []
        report("run('//name', text)", size, median_run(py(VESKO_RUN_TEXT, path, "//name", "xml"), r), peers)
        report("run_file('//name', path)", size, median_run(py(VESKO_RUN_PATH, path, "//name"), r), peers)

    if "yaml" in only:
        path, size = data("yaml", args.yaml_mb, gen_yaml)
        print("YAML %.0f MB" % (size / 1e6))
        peers = [("PyYAML CSafeLoader", median_run(py(PYYAML, path), pr))] if have("yaml") else []
        report("loads(text, 'yaml')", size, median_run(py(VESKO_LOADS, path, "yaml"), r), peers)
        # At this size the interpreter and the text read take most of the
        # peak; what the document itself holds is its growth of the process.
        if os.path.exists("/proc/self/statm"):
            grown = statistics.median(int(whole_process(py(DOCUMENT_GROWTH, path, "yaml"))[2]) for _ in range(r))
            print("    %-40s %8s   %6.0f MB = %5.2f× input" % ("the document's own memory", "", grown / 1e6, grown / size))

    if args.scaling:
        print("Scaling: run_file('/items/*::price', path)")
        for mb in [int(x) for x in args.scaling.split(",")]:
            path, size = data("json", mb, gen_json)
            t, p, _ = median_run(py(VESKO_RUN_PATH, path, "/items/*::price"), r)
            print("  %5d MB  %8.2fs  %6.3f s/MB   peak %7.0f MB = %5.2f× input" % (mb, t, t / mb, p / 1e6, p / size))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
