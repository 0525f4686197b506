#!/usr/bin/env python3
"""The README's group forms, top 10, distinct counts and frequencies side by
side with DuckDB (one thread) and polars (one thread), on CSV and JSON.

Generates, for each --shapes, a CSV of N rows (default 1,500,000) and a JSON
array of the same rows as objects. Every shape has the columns id, town, x
and note that the questions name:

    narrow   id,town,x,note: eight towns, most of them beyond ASCII, 1,000 notes
    refs     the same with forty towns and 90,000 distinct notes
    wide     forty columns, 900 towns, the questions naming two or three
    quoted   town and note quoted, non-ASCII, doubled quotes and CRLF inside notes

and times in this one process, warm, the best of --repeat runs of each,
the three sides interleaved run by run:

    vesko   load(path).values('/* @| group(::town) | %(t = $.town; n = ($_ @| count))')
    DuckDB  SELECT town, count(*) FROM read_csv(path) GROUP BY town   (threads=1)
    polars  pl.scan_csv(path).group_by("town").len()   (POLARS_MAX_THREADS=1)

and the same with a sum, the bare `group(::town) | count`, a count written
over a field, the README's computed key, distinct counts, `top(10; ::x) | ::id`
and `frequencies`; with --zip, `//*::price @| sum` over a zip of 2,000 and
20,000 JSON members of 1.4 and 6 KB, flat and with prices nested in arrays
and objects, beside zipfile + json. Every timing includes loading or reading the file (polars
reads a JSON array with read_json, having no lazy scan of one). The answers
are compared before any figure is printed. Run it pinned to one core:

    PYTHONPATH=build/dev/python taskset -c 3 python3 bench/group_records_bench.py \
        [--rows 1500000] [--repeat 5] [--shapes narrow,refs,wide,quoted] [--only csv,json] [--work top,distinct]

Figures before and after plain CSV lines were counted a block at a time in
a loop of their own (AVX2 and a bit count where the processor has them), a
short field found in one load, a group's short key placed by two products
side by side, a JSON node asked one trait without its list and a zip
member's document found with one lookup; vesko's
time at 1.5M rows (v/DuckDB, v/polars), one pinned core, best of 5, on a
heavily loaded machine:

    narrow  group count      0.103 s (0.42, 1.48)  ->  0.083 s (0.34, 1.22)
            group sum        0.135 s (0.49, 1.47)  ->  0.117 s (0.43, 1.21)
            computed key     0.111 s (0.50, 1.53)  ->  0.098 s (0.45, 1.37)
            distinct towns   0.125 s (0.50, 1.71)  ->  0.125 s (0.50, 1.94)
            top(10) | id     0.092 s (0.44, 1.42)  ->  0.080 s (0.39, 1.29)
            frequencies      0.129 s (0.51, 1.91)  ->  0.126 s (0.50, 1.89)
    quoted  group count      0.197 s (0.70, 1.87)  ->  0.193 s (0.68, 1.81)
            computed key     0.203 s (0.79, 2.11)  ->  0.199 s (0.79, 2.23)
            frequencies      0.243 s (0.82, 2.16)  ->  0.231 s (0.79, 1.67)
    wide    group sum        0.396 s (0.27, 0.99)  ->  0.303 s (0.22, 0.79)
            computed key     0.438 s (0.33, 1.12)  ->  0.407 s (0.32, 1.21)
            distinct notes   0.491 s (0.36, 1.32)  ->  0.412 s (0.32, 1.21)

and at 300k rows narrow group count 0.018 s (0.20, 1.17) -> 0.014 s (0.16,
0.96), quoted 0.033 s (0.43, 1.38) -> 0.031 s (0.43, 1.43), wide 0.054 s
(0.11, 0.85) -> 0.038 s (0.08, 0.48). The zip, v/zipfile+json: 2,000 and
20,000 members of 1.4 KB 0.53 / 0.55 -> 0.38 / 0.40, of 6 KB 0.80 / 0.82
-> 0.54 / 0.58.

Figures before and after unique, hapax and frequencies over a column's
lent texts put each text into the distinct index as it is read (no list of
every text first), a short text's word was read by fixed loads and a boxed
node that is no object was asked its trait once for a named member; CSV,
one pinned core, best of 5, loaded machine (load 10-14), v/DuckDB, v/polars:

    1.5M rows
    narrow  distinct towns   0.118 s (0.49, 1.84)  ->  0.084 s (0.35, 1.26)
            distinct notes   0.123 s (0.52, 1.90)  ->  0.092 s (0.39, 1.42)
            frequencies      0.126 s (0.51, 1.92)  ->  0.085 s (0.35, 1.32)
    quoted  distinct towns   0.220 s (0.79, 1.63)  ->  0.193 s (0.68, 1.45)
            distinct notes   0.219 s (0.64, 1.63)  ->  0.205 s (0.56, 1.53)
            frequencies      0.231 s (0.82, 1.76)  ->  0.191 s (0.67, 1.60)
    wide    distinct towns   0.289 s (0.23, 0.81)  ->  0.279 s (0.21, 0.76)
            distinct notes   0.330 s (0.26, 1.03)  ->  0.295 s (0.23, 0.87)
            frequencies      0.329 s (0.25, 0.88)  ->  0.286 s (0.22, 0.78)
    300k rows
    narrow  distinct towns   0.017 s (0.21, 1.22)  ->  0.015 s (0.18, 1.08)
            frequencies      0.018 s (0.21, 1.21)  ->  0.015 s (0.18, 1.07)
    quoted  distinct towns   0.034 s (0.48, 1.54)  ->  0.031 s (0.45, 1.45)
    wide    distinct notes   0.061 s (0.13, 1.19)  ->  0.055 s (0.12, 0.84)

The group counts are as they were (narrow 0.083 s, 0.34 and 1.22; quoted
0.196 s, 0.70 and 1.82). The zip, v/zipfile+json: 2,000 and 20,000
members of 1.4 KB 0.39 / 0.40 -> 0.36 / 0.36, of 6 KB 0.52 / 0.56 -> 0.51
/ 0.52.

Figures before and after a quoted CSV record read in place kept its fields
where they lie (each field's span, only a field holding a doubled quote
copied out unescaped, no copy of the row) and was read a block at a time
across records, the row lists asking for huge pages; one pinned core,
best of 5, loaded machine, v/DuckDB, v/polars:

    1.5M rows (quoted 71 MB)
    quoted  group count      0.096 s (0.62, 1.41)  ->  0.095 s (0.60, 1.37)
            computed key     0.100 s (0.72, 1.85)  ->  0.099 s (0.68, 1.75)
            distinct towns   0.100 s (0.65, 1.47)  ->  0.095 s (0.60, 1.40)
            frequencies      0.099 s (0.64, 1.45)  ->  0.099 s (0.60, 1.42)
    300k rows
    quoted  group count      0.020 s (0.46, 1.23)  ->  0.017 s (0.41, 1.10)
            computed key     0.020 s (0.52, 1.54)  ->  0.017 s (0.46, 1.36)
            distinct towns   0.020 s (0.48, 1.29)  ->  0.017 s (0.42, 1.13)
            frequencies      0.020 s (0.47, 1.27)  ->  0.017 s (0.42, 1.13)

Timed alone at 1.5M rows (load and query, best of 10, the two builds taking
turns three times), the quoted group count is 0.094 -> 0.082 s, distinct
towns 0.092 -> 0.083 s and the computed key 0.098 -> 0.087 s; the peak
memory of the load and a distinct count 161 -> 137 MB. Narrow, refs and
wide rows read as before (plain lines take no quoted road), within the
machine's noise.

Figures before and after a box over a zip handed a JSON member's nodes to
the member's own document (a property read in one call, the nodes below a
member in runs) and a member of 4 KB or more packed its nodes' ids as the
forest's roots do rather than holding a table entry a node; `--zip`, one
pinned core, best of 5, two runs each, loaded machine (load 4-7), v/zipfile+json:

    flat    2,000 x 1.4 KB   0.028 s (0.49)  ->  0.018 s (0.31-0.32)
           20,000 x 1.4 KB   0.263 s (0.48)  ->  0.170 s (0.31)
            2,000 x 6 KB     0.090 s (0.59-0.60)  ->  0.051 s (0.35-0.36)
           20,000 x 6 KB     0.936 s (0.62-0.63)  ->  0.607 s (0.40-0.41)
    nested  2,000 x 6 KB     0.131 s (0.60-0.61)  ->  0.076 s (0.33-0.34)
           20,000 x 1.4 KB   0.373 s (0.50-0.51)  ->  0.236 s (0.32)

Peak memory of an open and the sum over 20,000 members of 6 KB 338 -> 243
MB (2,000 of 6 KB 47 -> 40; 20,000 of 1.4 KB, read into the forest, 51 ->
52).

Figures before and after a short group key's bytes and a number field of
up to eight digits were read with no branch on their length (one load
within the page, the digits folded as one word), and a quoted field's
doubled quote looked for in two loads rather than a search, its column's
copy asking for huge pages; both builds run side by side on two pinned
cores, best of 5, loaded machine (load 5-16; rows that moved no code
moved up to 5% either way), vesko s (v/DuckDB, v/polars):

    1.5M rows
    narrow  group sum        0.067 s (0.42, 1.24)  ->  0.062 s (0.39, 1.19)
            computed key     0.052 s (0.40, 1.29)  ->  0.046 s (0.35, 1.12)
            top(10) | id     0.041 s (0.34, 1.17)  ->  0.034 s (0.27, 0.95)
    refs    group sum        0.063 s (0.40, 1.14)  ->  0.059 s (0.37, 1.09)
            computed key     0.048 s (0.38, 1.20)  ->  0.046 s (0.36, 1.12)
            top(10) | id     0.042 s (0.34, 1.11)  ->  0.034 s (0.28, 0.93)
    quoted  group sum        0.089 s (0.52, 1.16)  ->  0.083 s (0.49, 1.08)
            computed key     0.073 s (0.53, 1.34)  ->  0.069 s (0.49, 1.30)
            distinct notes   0.123 s (0.66, 1.55)  ->  0.113 s (0.61, 1.43)
            top(10) | id     0.068 s (0.51, 1.41)  ->  0.061 s (0.45, 1.18)
    wide    top(10) | id     0.118 s (0.16, 0.62)  ->  0.099 s (0.13, 0.59)
    300k rows
    narrow  computed key     0.009 s (0.20, 1.01)  ->  0.008 s (0.18, 0.88)
            top(10) | id     0.007 s (0.16, 0.93)  ->  0.006 s (0.13, 0.70)
    quoted  group sum        0.017 s (0.41, 1.04)  ->  0.016 s (0.39, 0.98)
            top(10) | id     0.012 s (0.37, 1.19)  ->  0.012 s (0.33, 1.04)

The group counts, distinct counts and frequencies read as before.

Figures before and after a group record stayed on the keyed road through
the stages after it that read only the records ($_:name, orders, cuts,
renderings, totals; `GROUPS` below, forty towns in refs, 1,000 notes in
narrow and wide, 90,000 in refs), and sort keys without a text were
ordered as integers; one pinned core, loaded machine (load 6-8), before
best of 3 at 1.5M rows, vesko s (v/DuckDB, v/polars):

    1.5M rows
    refs    groups sorted by count  2.385 s (14.2, 31.1)  ->  0.060 s (0.38, 1.10)
            groups top 3 by sum     2.168 s (13.0, 28.8)  ->  0.060 s (0.39, 1.13)
            groups | json           2.306 s (13.8, 30.6)  ->  0.061 s (0.38, 1.13)
            groups | total          2.230 s (13.6, 29.7)  ->  0.061 s (0.39, 1.13)
            notes sorted by count   3.351 s (18.8, 36.6)  ->  0.144 s (0.81, 2.00)
    refs json  sorted by count      2.926 s (8.65, 2.51)  ->  0.608 s (1.82, 0.63)
            top 3 by sum            2.780 s (8.49, 2.57)  ->  0.259 s (0.74, 0.27)
    narrow  groups sorted by count  1.572 s (10.4, 25.1)  ->  0.053 s (0.34, 1.04)
            notes sorted by count   1.571 s (11.6, 28.6)  ->  0.062 s (0.45, 1.51)
    narrow json  sorted by count    2.170 s (7.26, 2.21)  ->  0.269 s (0.83, 0.29)
    wide    groups sorted by count  7.472 s (9.44, 30.6)  ->  0.133 s (0.17, 0.64)
            groups | json           8.494 s (10.9, 35.8)  ->  0.143 s (0.18, 0.61)
    300k rows
    refs    groups sorted by count  0.385 s (6.89, 28.7)  ->  0.012 s (0.21, 0.91)
            notes sorted by count   1.087 s (13.7, 52.3)  ->  0.089 s (1.14, 5.42)
    refs json  sorted by count      0.484 s (4.39, 3.63)  ->  0.040 s (0.32, 0.28)
    wide json  sorted by count      2.131 s (3.51, 0.85)  ->  0.720 s (1.04, 0.29)
    narrow  groups sorted by count  0.328 s (5.83, 24.4)  ->  0.011 s (0.21, 0.94)

The after-record forms now take what the bare record takes (within the
machine's noise; a JSON figure at 1.5M moves 0.2-0.6 s between runs in
this process, 0.18-0.28 s run alone). `| ::s @| sum` reads each member's
`s` (`::name` reads the node the record was made from) and stays on the
general road, as do stages reading `$.key`, `($_ @| count)` or `| count`.

Figures before and after a quoted block's running parity was one
carry-less product, a record's doubled quotes were placed in their column
with no loop where they lie in one field, a quoted record that passes its
checks was added within the block loop, the quoted records' road handed
back to the plain lines' road only where the 64 bytes ahead are plain, and
a short plain line's field read asked for the bytes a kilobyte ahead. The
reading alone at 1.5M rows (in place, best of 30): quoted 29.4 -> 27.9 ms,
narrow 8.0, refs 8.2 and wide (300k) 3.8 ms as before. Load and question,
processor time, one pinned core, best of 7 in 4 rounds, the builds taking
turns, 1.5M rows:

    quoted  group count      0.0673 s  ->  0.0661 s
            group sum        0.0809 s  ->  0.0788 s
            computed key     0.0695 s  ->  0.0646 s
            distinct notes   0.1092 s  ->  0.1075 s
            top(10) | id     0.0581 s  ->  0.0564 s
    narrow  group sum        0.0540 s  ->  0.0521 s
    refs    group sum        0.0570 s  ->  0.0560 s
    wide    group count      0.0226 s  ->  0.0228 s (300k; long lines take no hint)

The interleaved runs move within their noise (5% on most rows, up to 15% on
wide, the machine loaded). After, v/DuckDB and v/polars, 1.5M rows: quoted
0.44-0.62 and 0.76-1.46 (computed key 1.29, distinct notes 1.46), narrow
0.26-0.37 and 0.84-1.27, refs 0.29-0.40 and 0.93-1.15; 300k rows: quoted
0.33-0.45 and 0.68-1.23, narrow and refs 0.13-0.26 and 0.75-1.06.

Figures before and after a group key of texts that key as themselves made
its own group (no sort key made or filed for it), a short text key of one
was found by its bytes alone (JSON's too, not filed a second time), the
short keys' table filled to three quarters once large, and a record of a
few leaves went straight into its dict; `notes group count` is the record
alone over 90,000 notes in refs (1,000 in narrow). Both builds side by side
on two pinned cores, best of 5, loaded machine (load 7-8; rows that moved
no code moved up to 10% either way, JSON most), vesko s (v/DuckDB, v/polars):

    300k rows
    refs    notes group count       0.073 s (1.01, 4.78)  ->  0.044 s (0.59, 2.92)
            notes sorted by count   0.079 s (1.08, 5.07)  ->  0.069 s (0.92, 4.43)
    refs json  notes group count    0.109 s (0.84, 0.69)  ->  0.074 s (0.55, 0.45)
            notes sorted by count   0.144 s (1.06, 0.87)  ->  0.117 s (0.80, 0.75)
    1.5M rows
    refs    notes group count       0.134 s (0.71, 2.09)  ->  0.134 s (0.74, 1.75)
            notes sorted by count   0.156 s (0.79, 2.17)  ->  0.156 s (0.82, 2.30)
    refs json  notes group count    0.394 s (1.06, 0.37)  ->  0.342 s (0.90, 0.32)
            notes sorted by count   0.451 s (1.19, 0.44)  ->  0.393 s (1.01, 0.40)

Run alone, one process a run, the builds taking turns three times (best of
15): the refs record over 90,000 notes 0.057 -> 0.047 s at 300k rows and
0.127 -> 0.116 s at 1.5M, over JSON 0.093 -> 0.080 s at 300k; `group(::note)
| count` 0.042 -> 0.027 s at 300k; forty towns as before (0.009 s at 300k,
0.046-0.048 s at 1.5M).

Figures before and after rows keyed by one short lent text went to the
groups a batch at a time once the keys outgrew the nearer caches (each
row's slot fetched eight rows ahead), a short group key's count was kept in
its slot, a short text (up to fifteen bytes) was found in the distinct
index by the two words its slot holds whatever its length, and records of
one shape took their key strs from the shape converted before. Both builds
on two pinned cores, each on both cores in turn, best of the two runs of
best of 5, loaded machine (load 6-9; rows whose code did not move moved up
to 8% either way), vesko s (v/DuckDB, v/polars):

    1.5M rows
    refs    notes group count       0.124 s (0.66, 1.80)  ->  0.109 s (0.58, 1.32)
            notes sorted by count   0.146 s (0.73, 1.95)  ->  0.126 s (0.68, 1.89)
            distinct towns          0.047 s (0.33, 1.09)  ->  0.044 s (0.29, 1.00)
            frequencies             0.049 s (0.33, 1.08)  ->  0.045 s (0.30, 0.97)
            distinct notes          0.068 s (0.40, 1.01)  ->  0.073 s (0.45, 1.14)
    narrow  distinct towns          0.046 s (0.32, 1.11)  ->  0.040 s (0.27, 0.98)
            frequencies             0.047 s (0.32, 1.11)  ->  0.040 s (0.27, 0.96)
    quoted  distinct towns          0.080 s (0.49, 1.15)  ->  0.073 s (0.45, 1.07)
            frequencies             0.080 s (0.49, 1.17)  ->  0.073 s (0.45, 1.05)
    300k rows
    refs    notes group count       0.044 s (0.56, 2.86)  ->  0.041 s (0.53, 2.73)
            notes sorted by count   0.072 s (0.92, 4.49)  ->  0.066 s (0.86, 3.93)
            frequencies             0.009 s (0.17, 0.89)  ->  0.008 s (0.15, 0.80)
    narrow  distinct towns          0.009 s (0.18, 0.99)  ->  0.008 s (0.15, 0.82)
            notes group count       0.011 s (0.22, 1.22)  ->  0.009 s (0.18, 0.96)
    quoted  distinct towns          0.015 s (0.37, 1.03)  ->  0.013 s (0.34, 0.95)

The same builds in turn on one pinned core (load and question, best of 7,
three rounds): the refs record over 90,000 notes 0.0419 -> 0.0391 s at
300k, its query alone over a loaded document 0.097-0.100 -> 0.074-0.092 s
at 1.5M and `group(::note) | count` 0.066-0.069 -> 0.049-0.054 s; distinct
towns over a loaded document 0.025-0.027 -> 0.020-0.022 s at 1.5M (refs;
narrow 0.028 -> 0.021 s). Distinct notes over 90,000 short notes are
slower, 0.0175 -> 0.0188 s at 300k and 0.065 -> 0.068 s at 1.5M: a slot
now holds both words of a text and its entry lies beside the slots (20
bytes a slot where there were 16); the entry of a text of up to eight
bytes kept in its slot, tried, made every column slower. The few-key group
forms read as before (narrow group count 0.040-0.046 s, group sum 0.058-
0.060 s, computed key 0.047 s at 1.5M).

Figures before and after a plain block of two to sixteen short lines was
read whole with 64-byte vectors (its line feeds' places gathered, each
line's delimiters counted under a mask, the starts added a few blocks at a
time) and a text of 4 KiB or more was checked as UTF-8 64 bytes a step,
where the processor has them (AVX-512); load and question, processor time,
one pinned core, best of 20 in two processes, the builds taking turns,
1.5M rows, loaded machine:

    narrow  group count      0.0404 s  ->  0.0371 s
            group sum        0.0608 s  ->  0.0538 s
            computed key     0.0457 s  ->  0.0410 s
            top(10) | id     0.0352 s  ->  0.0298 s
    refs    group count      0.0436 s  ->  0.0384 s
            group sum        0.0638 s  ->  0.0581 s
            computed key     0.0458 s  ->  0.0413 s
    quoted  group count      0.0699 s  ->  0.0664 s
            computed key     0.0724 s  ->  0.0700 s
    wide    group sum        0.111 s   ->  0.109 s

(the load alone: narrow 18.2 -> 14.6 ms, refs 19.9 -> 16.0 ms, then 14.0 and
14.3 ms with a block's bits from one load; quoted takes the UTF-8 check
only, 47 -> 45.5 ms). `open(path)` read its file into a buffer that asked
for no huge pages (`load` asks): its load of the quoted file 75 -> 48 ms,
its narrow group sum 0.065 -> 0.052 s. In this bench after, v/DuckDB and
v/polars at 1.5M: narrow 0.24-0.32 and 0.84-1.12, refs 0.25-0.37 and
0.81-1.05, quoted 0.41-0.59 and 0.69-1.39, wide 0.14-0.17 and 0.53-0.69;
at 300k every row 0.07-0.45 and 0.40-1.18.
"""
import argparse
import json
import os
import random
import sys
import tempfile

# Set before polars loads: its pool is sized once.
os.environ.setdefault("POLARS_MAX_THREADS", "1")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _vesko  # noqa: E402
import duckdb  # noqa: E402

try:
    import polars as pl  # noqa: E402
except ImportError:  # a missing peer is skipped
    pl = None

TOWNS = ["Αθήνα", "Москва", "北京", "서울", "São Paulo", "Kraków", "Zürich", "Oslo"]


def polars_work(label):
    # The same question over a polars frame (lazy over CSV).
    c = pl.col
    return {
        "group count": lambda f: f.group_by("town").len(),
        "group sum": lambda f: f.group_by("town").agg(c("x").sum()),
        "group count and sum": lambda f: f.group_by("town").agg(pl.len(), c("x").sum()),
        "bare group | count": lambda f: f.group_by("town").len().select("len"),
        "group count of a field": lambda f: f.group_by("town").agg(c("note").count()),
        "computed key and sum": lambda f: f.group_by((c("x") < 50000).alias("cheap")).agg(c("x").sum()),
        "distinct towns": lambda f: f.select(c("town").n_unique()),
        "distinct notes": lambda f: f.select(c("note").n_unique()),
        "top(10) | id": lambda f: f.top_k(10, by="x").select("x"),
        "frequencies": lambda f: f.group_by("town").len(),
        "groups sorted by count": lambda f: f.group_by("town").agg(pl.len(), c("x").sum()).sort("len", descending=True),
        "groups top 3 by sum": lambda f: f.group_by("town").agg(pl.len(), c("x").sum()).top_k(3, by="x"),
        "groups | json": lambda f: f.group_by("town").agg(pl.len(), c("x").sum()),
        "groups | total": lambda f: f.group_by("town").agg(c("x").sum()).select(c("x").sum()),
        "notes group count": lambda f: f.group_by("note").len(),
        "notes sorted by count": lambda f: f.group_by("note").len().sort("len", descending=True),
    }[label]


GROUPS = "/* @| group(::town) | %(t = $.town; n = ($_ @| count); s = (::x @| sum))"

WORK = [
    ("group count", "/* @| group(::town) | %(t = $.town; n = ($_ @| count))",
     "SELECT town, count(*) FROM {src} GROUP BY town"),
    ("group sum", "/* @| group(::town) | %(t = $.town; s = (::x @| sum))",
     "SELECT town, sum(x) FROM {src} GROUP BY town"),
    ("group count and sum", "/* @| group(::town) | %(t = $.town; n = ($_ @| count); s = (::x @| sum))",
     "SELECT town, count(*), sum(x) FROM {src} GROUP BY town"),
    ("bare group | count", "/* @| group(::town) | count", "SELECT count(*) FROM {src} GROUP BY town"),
    ("group count of a field", "/* @| group(::town) | %(t = $.town; n = (::note @| count))",
     "SELECT town, count(*) FROM {src} GROUP BY town"),
    ("computed key and sum", "/* @| group(cheap = ::x < 50000) | %(cheap = $.cheap; total = (::x @| sum))",
     "SELECT x < 50000, sum(x) FROM {src} GROUP BY 1"),
    ("distinct towns", "/*::town @| unique @| count", "SELECT count(DISTINCT town) FROM {src}"),
    ("distinct notes", "/*::note @| unique @| count", "SELECT count(DISTINCT note) FROM {src}"),
    # Ties in x are many: the answers are compared by the x of the ids kept.
    ("top(10) | id", "/* @| top(10; ::x) | ::id", "SELECT x FROM {src} ORDER BY x DESC LIMIT 10"),
    ("frequencies", "/*::town @| frequencies", "SELECT town, count(*) FROM {src} GROUP BY town"),
    # The group record, then stages that read only the records.
    ("groups sorted by count", GROUPS + " @| sort_by(-$_:n)",
     "SELECT town, count(*), sum(x) FROM {src} GROUP BY town ORDER BY 2 DESC"),
    ("groups top 3 by sum", GROUPS + " @| top(3; $_:s)",
     "SELECT town, count(*), sum(x) FROM {src} GROUP BY town ORDER BY 3 DESC LIMIT 3"),
    ("groups | json", GROUPS + " | json", "SELECT town, count(*), sum(x) FROM {src} GROUP BY town"),
    ("groups | total", GROUPS + " | $_:s @| sum", "SELECT sum(s) FROM (SELECT sum(x) AS s FROM {src} GROUP BY town)"),
    # 1,000 notes, or 90,000 in `refs`: the record alone, then ordered.
    ("notes group count", "/* @| group(::note) | %(t = $.note; n = ($_ @| count))",
     "SELECT note, count(*) FROM {src} GROUP BY note"),
    ("notes sorted by count", "/* @| group(::note) | %(t = $.note; n = ($_ @| count)) @| sort_by(-$_:n)",
     "SELECT note, count(*) FROM {src} GROUP BY note ORDER BY 2 DESC"),
]


def shape_row(shape, rng, i):
    # The columns id, town, x, note, and for `wide` thirty-six more.
    if shape == "refs":
        town = "%s %d" % (TOWNS[rng.randrange(8)], rng.randrange(5))
        note = "r%d" % rng.randrange(90000)
    elif shape == "wide":
        town = "%s-%03d" % (TOWNS[rng.randrange(8)], rng.randrange(113))
        note = "n%d" % rng.randrange(1000)
    elif shape == "quoted":
        town = TOWNS[rng.randrange(8)]
        k = rng.randrange(1000)
        note = 'Zeile %d, "ß"' % k if k % 3 else "Ünïcode %d\r\nzweite, Zeile" % k
    else:
        town = TOWNS[rng.randrange(8)]
        note = "n%d" % rng.randrange(1000)
    row = {"id": i, "town": town, "x": rng.randrange(100000), "note": note}
    if shape == "wide":
        for k in range(36):
            row["c%d" % k] = rng.randrange(1000) if k % 2 else "v%d" % rng.randrange(50)
    return row


def csv_field(shape, v):
    if shape == "quoted" and isinstance(v, str):
        return '"' + v.replace('"', '""') + '"'
    return str(v)


def generate(shape, csv_path, json_path, rows, seed=186):
    rng = random.Random(seed)
    xs = []
    with open(csv_path, "w", encoding="utf-8", newline="") as c, open(json_path, "w", encoding="utf-8") as j:
        j.write("[")
        for i in range(rows):
            row = shape_row(shape, rng, i)
            if i == 0:
                c.write(",".join(row) + "\n")
            xs.append(row["x"])
            c.write(",".join(csv_field(shape, v) for v in row.values()) + "\n")
            j.write(("," if i else "") + json.dumps(row, ensure_ascii=False))
            if i % 100000 == 0:
                j.write("\n")
        j.write("]\n")
    return xs


def as_groups(rows):
    # {first value: (the rest of the row)} from vesko's records, DuckDB's
    # tuples or polars' rows.
    out = {}
    for r in rows:
        if isinstance(r, dict):
            vals = list(r.values())
        elif isinstance(r, (tuple, list)):
            vals = list(r)
        else:
            vals = [r]
        out[str(vals[0])] = tuple(int(v) for v in vals[1:])
    return out


def answer(label, out, side, xs):
    # One comparable form of each side's answer.
    if side == "polars":
        out = out.rows()
    if label.startswith("bare"):
        return sorted(r[0] if isinstance(r, (tuple, list)) else r for r in out)
    if label.startswith("top"):
        if side == "vesko":
            return sorted(xs[int(i)] for i in out)
        return sorted(r[0] for r in out)
    if label == "groups | total":
        return int((out[0][0] if side != "vesko" else out[0]))
    if label == "groups | json" and side == "vesko":
        out = [json.loads(r) for r in out]
    if label == "frequencies" and side == "vesko":
        return {str(r["value"]): (int(r["n"]),) for r in out}
    if label == "computed key and sum":
        # True and False as each side spells them.
        return {k.lower(): v for k, v in as_groups(out).items()}
    return as_groups(out)


def interleaved(repeat, runs):
    # Best of `repeat` for each side, the sides taking turns within a round.
    best = {k: float("inf") for k in runs}
    outs = {}
    import time
    for _ in range(repeat):
        for k, f in runs.items():
            outs[k] = None
            t = time.perf_counter()
            outs[k] = f()
            best[k] = min(best[k], time.perf_counter() - t)
    return best, outs


def zip_members(path, members, target, seed=203):
    # JSON members of about `target` bytes: items with a price, nested once.
    import zipfile
    rng = random.Random(seed)
    total = 0
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for m in range(members):
            items = []
            while len(json.dumps(items)) < target - 60:
                items.append({"id": rng.randrange(10**6), "name": "Ωμέγα %d" % rng.randrange(999),
                              "price": rng.randrange(1, 100000), "tags": ["a", "b"]})
            total += sum(it["price"] for it in items)
            z.writestr("m%05d.json" % m, json.dumps({"member": m, "items": items}, ensure_ascii=False))
    return total


def zip_nested_members(path, members, target, seed=209):
    # JSON members of about `target` bytes whose prices lie at several depths:
    # shelves of arrays of objects, an object holding a price and one
    # without any, so most nodes a walk meets hold none.
    import zipfile
    rng = random.Random(seed)
    total = 0
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for m in range(members):
            sections = []
            while len(json.dumps(sections)) < target - 120:
                shelf = []
                for _ in range(rng.randrange(1, 4)):
                    price = rng.randrange(1, 100000)
                    total += price
                    shelf.append({"sku": "k%d" % rng.randrange(10**5), "dims": {"w": rng.randrange(9), "h": [1, 2]},
                                  "price": price})
                box = {"label": "Ωμέγα", "inner": {"price": rng.randrange(1, 999)}}
                total += box["inner"]["price"]
                sections.append({"name": "s%d" % len(sections), "shelves": [shelf, [box]], "notes": [[], {}]})
            z.writestr("d%02d/m%05d.json" % (m % 7, m),
                       json.dumps({"member": m, "shop": {"sections": sections}, "meta": {"tags": ["x"] * 3}},
                                  ensure_ascii=False))
    return total


def zip_prices(path):
    # What a user writes with zipfile and json: every "price" key at any depth.
    import zipfile
    total = 0
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            stack = [json.loads(z.read(info))]
            while stack:
                v = stack.pop()
                if isinstance(v, dict):
                    for k, x in v.items():
                        if k == "price" and not isinstance(x, (dict, list)):
                            total += x
                        else:
                            stack.append(x)
                elif isinstance(v, list):
                    stack.extend(v)
    return total


def zip_work(args):
    shapes = [(2000, 1400, zip_members), (20000, 1400, zip_members), (2000, 6000, zip_members),
              (20000, 6000, zip_members), (2000, 6000, zip_nested_members), (20000, 1400, zip_nested_members)]
    for members, size, make in shapes:
        tmp = tempfile.mkdtemp(dir=args.dir)
        path = os.path.join(tmp, "members.zip")
        total = make(path, members, size)
        runs = {"vesko": lambda: _vesko.open(path).values("//*::price @| sum"), "zipfile": lambda: zip_prices(path)}
        for f in runs.values():
            f()
        best, outs = interleaved(args.repeat, runs)
        same = int(outs["vesko"][0]) == total == outs["zipfile"]
        shape = "nested" if make is zip_nested_members else "flat"
        print("  zip %-6s %5d members of %4d B  vesko %7.3fs  zipfile+json %7.3fs  v/z %5.2f%s" %
              (shape, members, size, best["vesko"], best["zipfile"], best["vesko"] / best["zipfile"],
               "" if same else "   ANSWERS DIFFER %r %r %r" % (outs["vesko"], outs["zipfile"], total)), flush=True)
        os.unlink(path)
        os.rmdir(tmp)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_500_000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--only", default="csv,json")
    ap.add_argument("--shapes", default="narrow,refs,wide,quoted")
    ap.add_argument("--work", default="", help="labels (comma-separated prefixes) to run; all when empty")
    ap.add_argument("--dir", default=None)
    ap.add_argument("--zip", action="store_true", help="also the sum over a zip of JSON members")
    args = ap.parse_args()
    con = duckdb.connect()
    con.execute("SET enable_progress_bar = false")
    con.execute("SET threads = 1")
    print("rows %d, CPU affinity %s, best of %d, interleaved, all sides in this process%s" %
          (args.rows, sorted(os.sched_getaffinity(0)), args.repeat, "" if pl else " (no polars)"))
    if args.zip:
        zip_work(args)
    work = [w for w in WORK if not args.work or any(w[0].startswith(p) for p in args.work.split(","))]
    for shape in filter(None, args.shapes.split(",")):
        tmp = tempfile.mkdtemp(dir=args.dir)
        csv_path = os.path.join(tmp, "rows.csv")
        json_path = os.path.join(tmp, "rows.json")
        xs = generate(shape, csv_path, json_path, args.rows)
        for fmt, path in (("csv", csv_path), ("json", json_path)):
            if fmt not in args.only.split(","):
                continue
            src = ("read_csv('%s')" if fmt == "csv" else "read_json('%s', format='array')") % path
            print("%s %s: %.0f MB" % (shape, fmt, os.path.getsize(path) / 1e6))
            for label, query, sql in work:
                runs = {
                    "vesko": lambda q=query: _vesko.load(path, fmt).values(q),
                    "duckdb": lambda s=sql: con.sql(s.format(src=src)).fetchall(),
                }
                if pl is not None:
                    q = polars_work(label)
                    frame = (lambda: pl.scan_csv(path)) if fmt == "csv" else (lambda: pl.read_json(path).lazy())
                    runs["polars"] = lambda q=q, frame=frame: q(frame()).collect()
                for f in runs.values():
                    f()
                best, outs = interleaved(args.repeat, runs)
                answers = {k: answer(label, v, k, xs) for k, v in outs.items()}
                same = all(a == answers["vesko"] for a in answers.values())
                line = "  %-22s vesko %7.3fs  duckdb %7.3fs  v/d %5.2f" % (label, best["vesko"], best["duckdb"],
                                                                          best["vesko"] / best["duckdb"])
                if "polars" in best:
                    line += "  polars %7.3fs  v/p %5.2f" % (best["polars"], best["vesko"] / best["polars"])
                print(line + ("" if same else "   ANSWERS DIFFER"), flush=True)
                if not same:
                    for k, a in answers.items():
                        print("    %-7s" % k, str(a)[:300])
        for p in (csv_path, json_path):
            os.unlink(p)
        os.rmdir(tmp)


if __name__ == "__main__":
    main()
