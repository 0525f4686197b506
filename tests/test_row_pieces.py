"""A delimited file past a size is read a piece at a time: the open finds
where each piece of records begins and lets its rows go, and a query reads
the piece it is on. The pieces are the same reading at any size, so small
files with small pieces are held to the whole reading, value for value."""

import json

import pytest

import _vesko

CITIES = ["Oslo", "Bergen", "Tromsø", "Ålesund", "Bodø", "Stavanger", "Molde"]


def table(delimiter):
    """Rows of every kind the reading tells apart: plain, quoted with the
    delimiter, line ends and doubled quotes inside, CRLF lines, blank
    lines, empty fields, text beyond ASCII, numbers that are and are not."""
    d = delimiter
    lines = [f"id{d}city{d}amount{d}note"]
    for i in range(2500):
        city = CITIES[(i * 5) % len(CITIES)]
        amount = "" if i % 97 == 0 else ("n/a" if i % 89 == 0 else str((i * 7919) % 10007 - 300))
        if i % 13 == 0:
            note = f'"line one\nline {i}{d} with ""quotes"""'
        elif i % 11 == 0:
            note = f'"{city}{d}{i}"'
        else:
            note = f"plain {i}"
        end = "\r\n" if i % 7 == 0 else "\n"
        lines.append(f"{i}{d}{city}{d}{amount}{d}{note}{end}")
        if i % 301 == 0:
            lines.append("\n")
    return lines[0] + "\n" + "".join(lines[1:])


QUERIES = [
    "/row @| count",
    "/row[::amount > 5000] @| count",
    "/row[::city = 'Bodø'] @| count",
    "/row[::amount > 100][::city = 'Oslo'] @| count",
    "/row::amount @| sum",
    "/row::amount @| min",
    "/row::amount @| max",
    "/row @| group(::city) | %(c = $.city; n = ($_ @| count); s = ($_ | ::amount @| sum))",
    "/row @| top(10; ::amount) | ::id",
    "/row @| unique(::city) | ::city",
    "/row[::city = 'Molde'] @| first | ::note",
    "/row[1]::note",
    "/row[2001]::note",
    "/row[::note *= 'quotes'] @| count",
    "/row @| sort_by(::note) | ::id",
    "/row[::id = '1300'] | ::note",
    "/row[2480] | %(i = ::id; n = ::note)",
    "/row[::id = '2400']",
]


@pytest.fixture
def pieces():
    """Every text read in pieces of a few hundred bytes, as it was after."""
    before = _vesko._testing.set_pieces_from(1, 700)
    yield
    _vesko._testing.set_pieces_from(*before)


def whole(run):
    before = _vesko._testing.set_pieces_from(1 << 62, 0)
    try:
        return run()
    finally:
        _vesko._testing.set_pieces_from(*before)


@pytest.mark.parametrize("delimiter, ext", [(",", "csv"), ("\t", "tsv")])
def test_pieces_answer_as_the_whole_reading(tmp_path, pieces, delimiter, ext):
    text = table(delimiter)
    path = tmp_path / f"rows.{ext}"
    path.write_bytes(text.encode())
    want = whole(lambda: {q: _vesko.open(str(path)).values(q) for q in QUERIES})
    opened = _vesko.open(str(path))
    loaded = _vesko.loads(text, ext)
    for q in QUERIES:
        assert opened.values(q) == want[q], q
        assert loaded.values(q) == want[q], q
    # The rows read again out of order, and two documents read at once.
    other = _vesko.open(str(path))
    for q in reversed(QUERIES):
        assert other.values(q) == opened.values(q) == want[q], q


def test_pieces_of_one_row_each_and_of_the_whole_text(tmp_path):
    text = table(",")
    want = whole(lambda: _vesko.loads(text, "csv").values("/row @| top(25; ::amount) | %(i = ::id; n = ::note)"))
    for piece in (1, 64, len(text) * 2):
        before = _vesko._testing.set_pieces_from(1, piece)
        try:
            got = _vesko.loads(text, "csv").values("/row @| top(25; ::amount) | %(i = ::id; n = ::note)")
        finally:
            _vesko._testing.set_pieces_from(*before)
        assert got == want, piece


@pytest.mark.parametrize("bad, why", [
    ("1,Oslo,3,x,extra\n", "fields"),
    ('2,Oslo,"open\n', "quoted"),
])
def test_a_bad_record_past_the_first_piece_fails_the_open_as_whole(tmp_path, pieces, bad, why):
    text = table(",") + bad
    path = tmp_path / "bad.csv"
    path.write_bytes(text.encode())
    with pytest.raises(ValueError) as whole_error:
        whole(lambda: _vesko.open(str(path)))
    with pytest.raises(ValueError) as piece_error:
        _vesko.open(str(path))
    assert str(piece_error.value) == str(whole_error.value)
    assert why in str(whole_error.value)


HOLDING = ["/row @| sort_by(::note) | ::id", "/row::amount @| sort", "/row @| sort_by(::city; ::amount) | ::id"]
STREAMING = ["/row @| count", "/row::amount @| sum", "/row @| top(10; ::amount) | ::id"]


def memory_section(plan):
    """The plan's section on what the query holds at once, as its entries."""
    if "(/plan/memory)" not in plan:
        return None
    body = plan.split("(/plan/memory)\n", 1)[1].split("()", 1)[0]
    return dict(line.split("=", 1) for line in body.splitlines() if "=" in line)


def holds_within_memory(path, holding, streaming, floor, prefix=""):
    """Each query that holds every row states its need in its plan (at least
    `floor` bytes), the streaming ones and the file held whole state none;
    with room it answers as the whole reading, without room it is refused
    naming its need, and a query that streams still reads."""
    opened = _vesko.open(prefix + str(path))
    held = whole(lambda: _vesko.open(prefix + str(path)))
    needs = {}
    for q in holding:
        section = memory_section(opened.plan(q))
        assert section and section["holds"] == "every row of a table read in pieces", q
        needs[q] = int(section["bytes"])
        # Held whole, the table holds its rows already: nothing to state.
        assert memory_section(held.plan(q)) is None, q
    assert all(need >= floor for need in needs.values()), needs
    for q in streaming:
        assert memory_section(opened.plan(q)) is None, q
    for q in holding:
        assert opened.values(q) == held.values(q), q
    before = _vesko._testing.assume_memory_available(min(needs.values()) - 1)
    try:
        for q in holding:
            with pytest.raises(MemoryError) as refused:
                opened.values(q)
            assert str(refused.value) == (
                "the query holds every row of a table read in pieces at once: it needs about "
                f"{needs[q]} bytes, more than the {min(needs.values()) - 1} the system has room for")
        for q in streaming:
            assert opened.values(q) == held.values(q), q
    finally:
        _vesko._testing.assume_memory_available(before)


def test_a_query_holding_every_row_of_pieces_states_its_memory_and_reads_within_it(tmp_path, pieces):
    text = table(",")
    path = tmp_path / "rows.csv"
    path.write_bytes(text.encode())
    rows = whole(lambda: _vesko.open(str(path)).values("/row @| count"))[0]
    holds_within_memory(path, HOLDING, STREAMING, rows * 8)


def records():
    """JSON Lines of every kind the reading tells apart: nested objects and
    arrays, escaped and non-ASCII strings, numbers of both kinds, nulls,
    booleans, missing members, blank and CRLF lines, pointers to other
    records, an integer past 64 bits."""
    lines = []
    for i in range(2500):
        city = CITIES[(i * 5) % len(CITIES)]
        rec = {"id": i, "city": city, "amount": (i * 7919) % 10007 - 300}
        if i % 97 == 0:
            del rec["amount"]
        elif i % 89 == 0:
            rec["amount"] = (i % 1000) / 8
        if i % 13 == 0:
            rec["note"] = f'line one\nline {i} with "quotes" \\ and ø'
        if i % 11 == 0:
            rec["tags"] = [city, i, {"deep": [i, None, True]}]
        if i % 17 == 0:
            rec["next"] = f"/{(i * 31) % 2500}/city"
        line = json.dumps(rec, ensure_ascii=i % 2 == 0)
        lines.append(line + ("\r\n" if i % 7 == 0 else "\n"))
        if i % 301 == 0:
            lines.append("\n   \n")
    lines.insert(1200, '{"id": 99999999999999999999999, "city": "Molde"}\n')
    return "".join(lines)


RECORD_QUERIES = [
    "/* @| count",
    "/*[::amount > 5000] @| count",
    "/*[::city = 'Bodø'] @| count",
    "/*::amount @| sum",
    "/*::amount @| min",
    "/*::amount @| max",
    "/* @| group(::city) | %(c = $.city; n = ($_ @| count); s = ($_ | ::amount @| sum))",
    "/* @| top(10; ::amount) | ::id",
    "/* @| unique(::city) | ::city",
    "/*[::city = 'Molde'] @| first | ::note",
    "/*[1]::city",
    "/*[2001]",
    "/*/tags/*/deep/* @| count",
    "/*/tags/*",
    "/*[::note *= 'quotes'] @| count",
    "/* @| sort_by(::note) | ::id",
    "/*[::id = 1300] | ::note",
    "/*[::id = 2397] | %(i = ::id; t = ::tags)",
    "/*[::id = 2210] ::id=>(/*::id)::city",
    "/*/1800/city",
    "/*[::id = 2400]",
    "//*<scalar> @| count",
    "/*/tags/*<!scalar> @| count",
    "/*<object>[::id = 7] | ::city",
    "/*/tags<array> @| count",
]


@pytest.mark.parametrize("ext", ["jsonl", "ndjson"])
def test_record_pieces_answer_as_the_whole_reading(tmp_path, pieces, ext):
    text = records()
    path = tmp_path / f"rows.{ext}"
    path.write_bytes(text.encode())
    want = whole(lambda: {q: _vesko.open(str(path)).values(q) for q in RECORD_QUERIES})
    want_warnings = whole(lambda: _vesko.open(str(path)).warnings)
    opened = _vesko.open(str(path))
    loaded = _vesko.load(str(path))
    for q in RECORD_QUERIES:
        assert opened.values(q) == want[q], q
        assert loaded.values(q) == want[q], q
    assert opened.warnings == want_warnings and want_warnings
    other = _vesko.open(str(path))
    for q in reversed(RECORD_QUERIES):
        assert other.values(q) == opened.values(q) == want[q], q


def test_records_read_in_an_order_of_their_own_parse_each_piece_once(tmp_path, pieces):
    # After a sort the rows come in no order of the file's: a piece parsed
    # for each row read took a piece's time a row. Each query here parses
    # each piece at most about twice (the walk, then the rows read again).
    text = records()
    path = tmp_path / "rows.jsonl"
    path.write_bytes(text.encode())
    queries = ["/* @| sort_by(::note) | ::id", "/* @| sort_by(::city; ::id) | %(i = ::id; c = ::city)",
               "/* @| reverse | ::id", "/*::id @| sort", "/* @| sort_by(::amount) | ::id @| sum"]
    want = whole(lambda: {q: _vesko.open(str(path)).values(q) for q in queries})
    opened = _vesko.open(str(path))
    pieces_in_file = len(text) // 700 + 1
    for q in queries:
        before = _vesko._testing.json_lines_pieces_parsed()
        assert opened.values(q) == want[q], q
        parsed = _vesko._testing.json_lines_pieces_parsed() - before
        assert parsed <= 2 * pieces_in_file + 4, (q, parsed, pieces_in_file)
    # A walk from the first record afterwards still streams as it did.
    assert opened.values("/*[::amount > 5000] @| count") == whole(
        lambda: _vesko.open(str(path)).values("/*[::amount > 5000] @| count"))


def test_a_query_holding_every_record_of_pieces_states_its_memory_and_reads_within_it(tmp_path, pieces):
    path = tmp_path / "rows.jsonl"
    path.write_bytes(records().encode())
    holding = ["/* @| sort_by(::note) | ::id", "/*::amount @| sort", "/* @| sort_by(::city; ::amount) | ::id"]
    streaming = ["/* @| count", "/*[::amount > 5000] @| count", "/*::amount @| sum"]
    # Every piece parsed: at least the text and a record's arrays a record.
    holds_within_memory(path, holding, streaming, path.stat().st_size + 24 * 2500)


@pytest.mark.parametrize("bad", ['{"id": 1, "city": }\n', '{"id": 2\n', "[1, 2]]\n"])
def test_a_bad_record_past_the_first_piece_fails_the_open_of_lines_as_whole(tmp_path, pieces, bad):
    text = records() + "\n" + bad + '{"id": 3}\n'
    path = tmp_path / "bad.jsonl"
    path.write_bytes(text.encode())
    with pytest.raises(ValueError) as whole_error:
        whole(lambda: _vesko.open(str(path)))
    with pytest.raises(ValueError) as piece_error:
        _vesko.open(str(path))
    assert str(piece_error.value) == str(whole_error.value)
    assert "record 2502" in str(whole_error.value)


# Members of every form a count or an order read from the records' text must
# decide as the reading does: integers of both signs and of 18 and 19 digits,
# reals, exponents, an integer equal to a real, escaped and repeated keys (the
# first is read), the key inside a nested value or a string, members of other
# kinds, records that are no object, white space around the colon.
ODD_RECORDS = [
    '{"amount": 7000}', '{"amount":-7000}', '{"amount": 123456789012345678}', '{"amount": 1234567890123456789}',
    '{"amount": 6000.5}', '{"amount": 5e3}', '{"amount": -2.5E-3}', '{"amount": 5000}', '{"amount": 5000.0}',
    '{"amount": 1, "amount": 9000}', '{"x": {"amount": 9000}, "amount": 2}',
    '{"note": "\\"amount\\": 9000", "amount": 3}', '{"amount" :  8000 , "y": [1, {"amount": 1}]}',
    '{"am\\u006fount": 9000}', '{"amount": "6000"}', '{"amount": "Bod\\u00f8"}', '{"amount": "Bodø"}', '{"amount": null}',
    '{"amount": true}', '{"amount": [9000]}', '{"amount": {"v": 9000}}', '5', '[1, 2]', '"amount"', '{}',
]
ODD_QUERIES = [
    "/*[::amount > 5000] @| count", "/*[::amount >= 5000] @| count", "/*[::amount < 5000] @| count",
    "/*[::amount <= 5000.0] @| count", "/*[::amount = 5000] @| count", "/*[::amount = 'Bodø'] @| count",
    "/*[::amount = '6000'] @| count", "/*[::amount > 2][::amount < 8000] @| count",
    "/* @| top(3; ::amount) | ::amount", "/* @| bottom(3; ::amount) | ::amount", "/*::amount @| max",
    # Nodes inside records, named as the records' documents name them.
    "/*/x/s", "/*/x/t/* @| count", "/*/city @| count", "/*<object> @| count", "/*[::amount > 9120]/x | %(s = ::s; t = ::t)", "/*/y/*",
]


@pytest.mark.parametrize("kinds", ["numbers", "texts", "every kind"])
def test_counts_and_orders_read_from_record_text_answer_as_the_whole_reading(tmp_path, pieces, kinds):
    # Numbers alone are answered from the text, with no piece built but
    # those of the rows an order keeps; members of other kinds leave the
    # query to the records built, with the same answer.
    odd = ODD_RECORDS if kinds == "every kind" else ODD_RECORDS[:13]
    # Texts compared with a text: the amounts written as texts.
    quote = ""
    if kinds == "texts":
        odd, quote = [r for r in ODD_RECORDS if '"amount": "' in r], '"'
    # A member passed over holding strings with brackets, a comma, an escaped
    # quote and backslash, at every offset from the record's start.
    # With a \u escape besides, the open's check is the reader's own.
    odd = odd + [json.dumps({"x": {"s": "a" * k + '"] } [, ' + "b" * 40 + tail + "\\", "t": ["]", "{"]},
                             "amount": str(9100 + k) if quote else 9100 + k})
                 for k in range(40) for tail in ("", "é")]
    lines = [f'{{"id": {i}, "amount": {quote}{(i * 7919) % 10007}{quote}, "city": "c{i % 7}"}}' for i in range(2000)]
    for k, rec in enumerate(odd):
        lines.insert(37 * k + 5, rec)
    text = "\r\n".join(lines[:900]) + "\n\n  \n" + "\n".join(lines[900:]) + "\n"
    path = tmp_path / "odd.jsonl"
    path.write_bytes(text.encode())
    queries = {"numbers": [q for q in ODD_QUERIES if "'" not in q], "texts": [q for q in ODD_QUERIES if "'" in q],
               "every kind": ODD_QUERIES}[kinds]
    want = whole(lambda: {q: _vesko.open(str(path)).values(q) for q in queries})
    opened = _vesko.open(str(path))
    for q in queries:
        before = _vesko._testing.json_lines_pieces_parsed()
        assert opened.values(q) == want[q], q
        if kinds != "every kind" and "@| count" in q:
            assert _vesko._testing.json_lines_pieces_parsed() == before, q
        elif kinds == "numbers" and "top" in q:
            # The pieces of the three rows kept, read again for their rows.
            assert _vesko._testing.json_lines_pieces_parsed() - before <= 9, q


# Lines the open's quick check must not pass where the reader fails them, nor
# fail where it reads them: each is held to the whole reading, error for error.
CHECKED_LINES = [
    "01", "1.", "-", "-a", "1.e5", "1e", "1e400", "-1e-400", "1E+2", "12345678901234567890", "-0", "0.000",
    "[1,]", "[,1]", "[1 2]", '{"a":1,}', '{"a" 1}', "{1: 2}", '{"a":}', "{", "[[]", "[]]", "tru", "nul", "falsey",
    '"\\x"', '"\\u00e9"', '"\\ud800"', '"tab\there"', '"a\\"', '"ø"', "\u00a0{}", "{} {}", "\t[ ] ",
    "[" * 70 + "]" * 70, "[" * 127 + "]" * 127, "[" * 128 + "]" * 128, '{"a": [true, false, null, "x\\/y"]}',
]


@pytest.mark.parametrize("line", CHECKED_LINES)
def test_the_open_in_pieces_checks_each_line_as_the_whole_reading(tmp_path, pieces, line):
    text = records() + line + '\n{"id": 3}\n'
    path = tmp_path / "checked.jsonl"
    path.write_bytes(text.encode())

    def outcome():
        try:
            doc = _vesko.open(str(path))
        except ValueError as e:
            return ("error", str(e))
        return (doc.values("/* @| count"), doc.values("/*[2502]"), doc.warnings)

    assert outcome() == whole(outcome)


LINE_QUERIES = [
    "/line @| count",
    '/line[:: *= "Bodø"] @| count',
    "/line[::::blank] @| count",
    "::::n-lines",
    "::::n-blank",
    "/line[1]::",
    "/line[2001]::",
    "/line[-1]::",
    '/line[:: *= "quotes"] @| first(3) | ::::n',
    "/line @| top(5; ::) | ::::n",
    "/line @| sort_by(::) | ::::n",
]


def test_lines_in_pieces_answer_as_the_whole_reading(tmp_path, pieces):
    # Lines of every kind a line is cut as: CRLF ends, blank and white ones,
    # text beyond ASCII, and a last line without its line feed.
    text = table(",").replace("\n\n", "\n \u3000\n") + "the last line, unended"
    path = tmp_path / "rows.log"
    path.write_bytes(text.encode())
    want = whole(lambda: {q: _vesko.open(f"lines:{path}").values(q) for q in LINE_QUERIES})
    opened = _vesko.open(f"lines:{path}")
    for q in reversed(LINE_QUERIES):
        assert opened.values(q) == want[q], q
    assert want["/line @| count"][0] > 2500


def test_lines_of_pieces_held_by_a_sort_state_their_memory_and_read_within_it(tmp_path, pieces):
    path = tmp_path / "rows.log"
    path.write_bytes(table(",").encode())
    holding = ["/line @| sort_by(::) | ::::n", "/line:: @| sort", "/line @| sort_by(::; ::::n) | ::"]
    streaming = ["/line @| count", '/line[:: *= "Bodø"] @| count', "/line @| top(5; ::) | ::::n"]
    # The text and a line's values for every line.
    holds_within_memory(path, holding, streaming, path.stat().st_size, prefix="lines:")
