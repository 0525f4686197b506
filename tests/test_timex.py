"""Time expressions found in text (`| timex`) and the time line of a stream
(`@| timeline`), end to end: the records timex makes, its locales, a chain of
the two, the timeline tables of absolute and relative keys, anchors and
forward mode, and every expanded rule pattern compiled by a second engine."""

import json

import pytest
import regex

import _vesko

CARRIED = "en, zh, es, ar, pt, ru, ja, de, fr, tr, it"


def run(query, topics):
    return _vesko.run(query, json.dumps(topics, ensure_ascii=False), "json")


def records(query, topics):
    return _vesko.loads(json.dumps(topics, ensure_ascii=False), "json").values(query)


def test_one_record_per_expression():
    assert run("/*:: | timex", ["next Monday"]) == [
        '{"text": "next Monday", "at": 0, "kind": "relative", "value": "+1MO", "grain": null}'
    ]


# (query, topics, records): the locale argument, null topics, and several
# expressions of one text in text order.
FOUND = [
    ("/*:: | timex", [None, "nothing", None], []),
    ("/*:: | timex", ["soon, then for two hours"], [
        {"text": "soon", "at": 0, "kind": "vague", "value": None, "grain": None},
        {"text": "for two hours", "at": 11, "kind": "duration", "value": "PT2H", "grain": None}]),
    ('/*:: | timex("")', ["in 2021"], [{"text": "in 2021", "at": 0, "kind": "date", "value": "2021", "grain": "year"}]),
    ('/*:: | timex("en_US.UTF-8")', ["May 2021"],
     [{"text": "May 2021", "at": 0, "kind": "date", "value": "2021-05", "grain": "month"}]),
    ('/*:: | timex("de")', ["Am 3. Mai 2021 um 14:30 Uhr", None], [
        {"text": "3. Mai 2021", "at": 3, "kind": "date", "value": "2021-05-03", "grain": "day"},
        {"text": "um 14:30 Uhr", "at": 15, "kind": "time", "value": "T14:30", "grain": "minute"}]),
    ('/*:: | timex("fr")', ["minuit moins cinq"],
     [{"text": "minuit moins cinq", "at": 0, "kind": "time", "value": "T23:55", "grain": "minute"}]),
    ('/*:: | timex("es")', ["hace tres días"],
     [{"text": "hace tres días", "at": 0, "kind": "relative", "value": "-P3D", "grain": None}]),
    ('/*:: | timex("it")', ["alle 10:30"],
     [{"text": "alle 10:30", "at": 0, "kind": "time", "value": "T10:30", "grain": "minute"}]),
    ('/*:: | timex("pt")', ["há três dias"],
     [{"text": "há três dias", "at": 0, "kind": "relative", "value": "-P3D", "grain": None}]),
    ('/*:: | timex("ru")', ["Встреча в 0 часов ночи"],
     [{"text": "в 0 часов ночи", "at": 8, "kind": "time", "value": "T00", "grain": "hour"}]),
    ('/*:: | timex("ar")', ["بعد غد"], [{"text": "بعد غد", "at": 0, "kind": "relative", "value": "+P2D", "grain": None}]),
    ('/*:: | timex("tr")', ["üç gün sonra"],
     [{"text": "üç gün sonra", "at": 0, "kind": "relative", "value": "+P3D", "grain": None}]),
    ('/*:: | timex("ja")', ["会議は２０２１年５月３日です"],
     [{"text": "２０２１年５月３日", "at": 3, "kind": "date", "value": "2021-05-03", "grain": "day"}]),
    ('/*:: | timex("zh")', ["我们下午三点半见"],
     [{"text": "下午三点半", "at": 2, "kind": "time", "value": "T15:30", "grain": "minute"}]),
]


@pytest.mark.parametrize("query, topics, expected", FOUND)
def test_found(query, topics, expected):
    assert records(query, topics) == expected


@pytest.mark.parametrize("locale", ["nl", "english", "por", "xx-EN"])
def test_a_locale_without_lists_fails_the_run(locale):
    with pytest.raises(ValueError) as info:
        run('/*:: | timex("%s")' % locale, ["tomorrow"])
    assert str(info.value) == "refused: timex: no time-expression lists for locale %s (carried: %s)" % (locale, CARRIED)


def test_a_locale_reduced_to_a_carried_language_is_found():
    assert run('/*:: | timex("EN-us-x") | $_:value', ["tomorrow"]) == ["+P1D"]
    assert run('/*:: | timex("nl")', [None]) == []  # nothing to read, nothing refused


def test_timex_then_timeline_places_the_expressions():
    text = "On 2024-03-05 we met; next Monday again, at 10:30 the day after."
    got = records("/*:: | timex @| timeline", [text])
    assert [(r["text"], r["when"], r["from"]) for r in got] == [
        ("2024-03-05", "2024-03-05", None),
        ("next Monday", "2024-03-11", 1),
        ("10:30", "2024-03-11T10:30", 2),
        ("the day after", "2024-03-12", 3),
    ]
    # The records keep their own fields, "when" and "from" come last.
    assert list(got[0]) == ["text", "at", "kind", "value", "grain", "when", "from"]


def items(*rows):
    return json.dumps({"items": list(rows)})


def lines(query, doc):
    return _vesko.run(query, doc, "json")


# (query, topics, records) over a stream of topics.
TIMELINES = [
    ("/*:: @| timeline", [], []),
    ("/*:: @| timeline", ["2024-01-05", "T10:00", "bogus"], [
        {"value": "2024-01-05", "when": "2024-01-05", "from": None},
        {"value": "T10:00", "when": "2024-01-05T10:00", "from": 1},
        {"value": "bogus", "when": None, "from": None}]),
    ("/*:: @| timeline", [1999, 2005, 1848], [
        {"value": 1999, "when": "1999", "from": None},
        {"value": 2005, "when": "2005", "from": None},
        {"value": 1848, "when": "1848", "from": None}]),
    # A relative key before any reference resolves to nothing.
    ("/*:: @| timeline", ["+P1D", "2024-02-28", "+P1D", "+P1D", "-1FR"], [
        {"value": "+P1D", "when": None, "from": None},
        {"value": "2024-02-28", "when": "2024-02-28", "from": None},
        {"value": "+P1D", "when": "2024-02-29", "from": 2},
        {"value": "+P1D", "when": "2024-03-01", "from": 3},
        {"value": "-1FR", "when": "2024-02-23", "from": 4}]),
    # An absolute point in the middle resets the reference; its own from is null.
    ("/*:: @| timeline", ["2024-05", "XXXX-06-01", "1990-01-01", "T08", "XXXX-XX-15"], [
        {"value": "2024-05", "when": "2024-05", "from": None},
        {"value": "XXXX-06-01", "when": "2024-06-01", "from": 1},
        {"value": "1990-01-01", "when": "1990-01-01", "from": None},
        {"value": "T08", "when": "1990-01-01T08", "from": 3},
        {"value": "XXXX-XX-15", "when": "1990-01-15", "from": 4}]),
    # Forward: an earlier point keeps its place but does not move the reference.
    ("/*:: @| timeline(forward)", ["2024-03-10", "2024-01-02", "T08:00"], [
        {"value": "2024-03-10", "when": "2024-03-10", "from": None},
        {"value": "2024-01-02", "when": "2024-01-02", "from": None},
        {"value": "T08:00", "when": "2024-03-10T08:00", "from": 1}]),
    ("/*:: @| timeline", ["2024-03-10", "2024-01-02", "T08:00"], [
        {"value": "2024-03-10", "when": "2024-03-10", "from": None},
        {"value": "2024-01-02", "when": "2024-01-02", "from": None},
        {"value": "T08:00", "when": "2024-01-02T08:00", "from": 2}]),
    # Forward: an overlapping point (the year against its month) moves the reference.
    ("/*:: @| timeline(forward)", ["2024-03", "2024", "+P1Y"], [
        {"value": "2024-03", "when": "2024-03", "from": None},
        {"value": "2024", "when": "2024", "from": None},
        {"value": "+P1Y", "when": "2025", "from": 2}]),
    # Forward: a date with unknown parts is the next one after the reference.
    ("/*:: @| timeline(forward)", ["2024-12-26", "XXXX-12-25"], [
        {"value": "2024-12-26", "when": "2024-12-26", "from": None},
        {"value": "XXXX-12-25", "when": "2025-12-25", "from": 1}]),
    ("/*:: @| timeline", ["2024-12-26", "XXXX-12-25"], [
        {"value": "2024-12-26", "when": "2024-12-26", "from": None},
        {"value": "XXXX-12-25", "when": "2024-12-25", "from": 1}]),
    # Records: the field "value" is the time text; their own when and from
    # give way to new ones at the end; a record without "value" has no time.
    ("/* | %(when = ::w; value = ::v; from = ::f; n = ::n) @| timeline",
     [{"w": 1, "v": "2024-05", "f": 2, "n": 7}, {"v": 2024, "n": 8}], [
         {"value": "2024-05", "n": 7, "when": "2024-05", "from": None},
         {"value": 2024, "n": 8, "when": "2024", "from": None}]),
    ("/* | %(n = ::n) @| timeline", [{"n": 8}], [{"n": 8, "when": None, "from": None}]),
    # Again over its own output: the same places.
    ("/*:: @| timeline @| timeline", ["2024-01-05", "T10:00"], [
        {"value": "2024-01-05", "when": "2024-01-05", "from": None},
        {"value": "T10:00", "when": "2024-01-05T10:00", "from": 1}]),
    # Instants: a bare date is a day, an instant with a zone a second.
    ("/*:: | datetime @| timeline | $_:when", ["2024-03-05", "2024-03-05T10:30:15Z"],
     ["2024-03-05", "2024-03-05T10:30:15"]),
]


@pytest.mark.parametrize("query, topics, expected", TIMELINES)
def test_timeline(query, topics, expected):
    assert records(query, topics) == expected


DATED = items(
    {"t": "+P1D", "d": "2024-03-05"},
    {"t": "+P1D", "d": "2024-03-05"},
    {"t": "T10:00", "d": "2024-03-05"},
    {"t": "+P1D", "d": "2024-06-01"},
    {"t": "T10", "d": "2024-06-01"},
)

# (query, lines) over nodes: key and anchor expressions.
ANCHORED = [
    # One anchor for a run re-bases once: each key resolves against the one before.
    ("/items/* @| timeline(::t; ::d) | %(w = $_:when; f = $_:from)",
     ['{"w": "2024-03-06", "f": 0}', '{"w": "2024-03-07", "f": 1}', '{"w": "2024-03-07T10:00", "f": 2}',
      '{"w": "2024-06-02", "f": 0}', '{"w": "2024-06-02T10", "f": 4}']),
    # With the anchor and forward.
    ("/items/* @| timeline(::t; ::d; forward) | $_:from", ["0", "1", "2", "0", "4"]),
    # A key that is not a record becomes "value"; the old topic is not carried over.
    ("/items/*::t @| timeline(::d) | $_", ['{"value": "2024-03-05", "when": "2024-03-05", "from": null}'] * 3 +
     ['{"value": "2024-06-01", "when": "2024-06-01", "from": null}'] * 2),
    # A key that is a record keeps its fields.
    ("/items/* | %(value = ::d; x = ::t) @| timeline($_) | $_",
     ['{"value": "2024-03-05", "x": "+P1D", "when": "2024-03-05", "from": null}',
      '{"value": "2024-03-05", "x": "+P1D", "when": "2024-03-05", "from": null}',
      '{"value": "2024-03-05", "x": "T10:00", "when": "2024-03-05", "from": null}',
      '{"value": "2024-06-01", "x": "+P1D", "when": "2024-06-01", "from": null}',
      '{"value": "2024-06-01", "x": "T10", "when": "2024-06-01", "from": null}']),
    # A key that gives nothing is null.
    ("/items/* @| timeline(::missing) | $_", ['{"value": null, "when": null, "from": null}'] * 5),
    # Without arguments over nodes: their contents (records keep their fields).
    ("/items/* @| timeline | $_:t", ["+P1D", "+P1D", "T10:00", "+P1D", "T10"]),
    ("/items/*/d @| timeline | $_:when", ["2024-03-05"] * 3 + ["2024-06-01"] * 2),
]


@pytest.mark.parametrize("query, expected", ANCHORED)
def test_timeline_over_nodes(query, expected):
    assert lines(query, DATED) == expected


@pytest.mark.parametrize("code", ["ar", "de", "en", "es", "fr", "it", "ja", "pt", "ru", "tr", "zh"])
def test_every_expanded_rule_compiles_in_a_second_engine(code):
    patterns = _vesko._testing.timex_patterns(code)
    assert len(patterns) > 30
    for p in patterns:
        assert p.startswith("(?i)")
        regex.compile(p)
    assert patterns[0].endswith(r"(?P<d>0[1-9]|[12][0-9]|3[01]))" + ("\\b" if code not in ("ja", "zh") else ""))


@pytest.mark.parametrize("locale", ["", " ", "EN_x", "en_US.UTF-8", "ru_RU"])
def test_locales_reduced_to_a_carried_language(locale):
    assert len(run('/*:: | timex("%s")' % locale, ["tomorrow, завтра"])) == 1
