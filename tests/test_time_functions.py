"""The time functions as pipeline stages, end to end over JSON: instants taken
apart and written, durations, strftime and strptime in the eleven languages,
periods and their grains, relative time texts anchored with time_anchor, and
the refusals that fail the run."""

import datetime
import tomllib
import json

import pytest

import _vesko

UTC = datetime.timezone.utc


def run(stage, topics):
    return _vesko.run("/*:: | " + stage, json.dumps(topics, ensure_ascii=False), "json")


def values(stage, topics):
    return _vesko.loads(json.dumps(topics, ensure_ascii=False), "json").values("/*:: | " + stage)


def refusal(message):
    return "refused: " + message


# The topic kinds every function meets: an Int, a Float, texts, an Instant (made
# by datetime), a Period (made by period), a record and null. Each case is
# (stage, topics, the texts the run writes; null writes "").
CASES = [
    # the civil fields in UTC; an offset the value carried is not applied
    ("year", [0, -1, 1.5, "2024-05-07T10:30+02:00", "not a time", None, True], ["1970", "1969", "1970", "2024", "", "", ""]),
    ("month", [0, "2024-05-07", 86400 * 40], ["1", "5", "2"]),
    ("day", [0, "2024-05-07", -1], ["1", "7", "31"]),
    ("hour", ["2024-05-07T10:30+02:00", 3600.5, "2024-05-07T23:59:59Z"], ["8", "1", "23"]),
    ("minute", ["2024-05-07T10:30:15", 90], ["30", "1"]),
    ("second", ["2024-05-07T10:30:15", 90.99, "2016-12-31T23:59:60Z"], ["15", "30", "0"]),
    ("weekday", ["1970-01-01", 0, -1, "2024-03-10", "2024-03-11"], ["4", "4", "3", "7", "1"]),
    ("datetime | year", ["2024-05-07T10:30+02:00"], ["2024"]),
    ("period | year", ["2024-05", 1999], ["2024", "1999"]),
    ("period | month", ["2024-05"], ["5"]),
    # whole instants
    ("epoch", ["1970-01-02", -1.5, 7, "2024-05-07T10:30+02:00", "x", [1]], ["86400", "-2", "7", "1715070600", "", ""]),
    ("isoformat", [0, 1.5, "2024-05-07T10:30+02:00", "2024-05-07"], ["1970-01-01", "1970-01-01T00:00:01.5", "2024-05-07T08:30:00", "2024-05-07"]),
    ("datetime", ["2024-05-07T10:30+02:00", 5, -1.5, "2024-05-07", "nope", None],
     ["2024-05-07T10:30:00+02:00", "1970-01-01T00:00:05", "1969-12-31T23:59:58.5", "2024-05-07", "", ""]),
    ("datetime | datetime", ["2024-05-07T10:30+02:00"], ["2024-05-07T10:30:00+02:00"]),
    ("period | datetime", ["2024-05"], ["2024-05-01"]),
    ("date", [-1, "2024-05-07T10:30+02:00", 86399.9, "x"], ["1969-12-31", "2024-05-07", "1970-01-01", ""]),
    ("date", [-(2**63)], [""]),
    ("isodate", ["2024-05-07T23:30-02:00", 0, "0999-01-02"], ["2024-05-08", "1970-01-01", "0999-01-02"]),
    ("isomonth", ["2024-05-07", -1], ["2024-05", "1969-12"]),
    ("isoweek", ["2021-01-03", "2024-12-30", "2024-05-07", "x"], ["2020-W53", "2025-W01", "2024-W19", ""]),
    ("datetime | isoweek", ["2021-01-04T00:30+02:00"], ["2020-W53"]),
    # durations
    ("duration", ["PT1H30M", "2 h", "90 min", "1h 30min", "-PT0.5S", 90, 1.5, "3 kg", "-2 min", "P1M", None],
     ["PT1H30M", "PT2H", "PT1H30M", "PT1H30M", "-PT0.5S", "PT1M30S", "PT1.5S", "", "", "", ""]),
    ("td", ["1.5 ks", "P1W"], ["PT25M", "P7D"]),
    ("td | seconds", ["PT1M30S"], ["90"]),
    ("td | minutes", ["PT1M30S"], ["1.5"]),
    ("minutes", [1.5], ["PT1M30S"]),
    # strftime: the default pattern, an Instant's own offset, other topics in UTC
    ("strftime", ["2024-01-09T10:11:12+02:00", 0, 1.5, "x", None], ["2024-01-09T08:11:12", "1970-01-01T00:00:00", "1970-01-01T00:00:01", "", ""]),
    ("datetime | strftime", ["2024-01-09T10:11:12+02:00"], ["2024-01-09T10:11:12"]),
    ('datetime | strftime("%H:%M %z %Z")', ["2024-01-09T10:11:12+05:30", "2024-01-09T10:11:12Z", "2024-01-09T10:11:12"],
     ["10:11 +0530 ", "10:11 +0000 UTC", "10:11 +0000 UTC"]),
    ('strftime("%s")', ["2024-03-05T10:30:15+05:30"], ["1709614815"]),
    ('period | strftime("%F %T")', ["2024-05"], ["2024-05-01 00:00:00"]),
    ('strftime("%e %B", "ru")', ["2024-01-09"], [" 9 января"]),
    ('strftime("%B %Y", "ru_RU.UTF-8")', ["2024-01-09"], ["январь 2024"]),
    ('strftime("%A %d %B %Y", "de-DE")', ["2024-03-09"], ["Samstag 09 März 2024"]),
    ('tfmt("%a %e %b", "")', ["2024-03-05"], ["Tue  5 Mar"]),
    ('strftime("%A", "  FR@euro ")', ["2024-03-05"], ["mardi"]),
    ('strftime("%a|%A|%b|%B", "zh")', ["2024-03-10"], ["周日|星期日|3月|三月"]),
    ('strftime("%a|%A|%b|%B", "ja")', ["2024-03-10"], ["日|日曜日|3月|3月"]),
    ('strftime("%a|%A|%b|%B", "ar")', ["2024-03-10"], ["الأحد|الأحد|مارس|مارس"]),
    ('strftime("%a|%A|%b|%B", "es")', ["2024-09-10"], ["mar|martes|sept|septiembre"]),
    ('strftime("%a|%A|%d %b", "pt")', ["2024-03-10"], ["dom.|domingo|10 mar."]),
    ('strftime("%a|%A|%b|%B", "tr")', ["2024-08-10"], ["Cmt|cumartesi|Ağu|ağustos"]),
    ('strftime("%a|%A|%b|%B", "it")', ["2024-08-10"], ["sab|sabato|ago|agosto"]),
    ('strftime("%I %p|%j|%u %w|%G-W%V|%y %C|%D")', ["2024-12-29T00:30"], ["12 AM|364|7 0|2024-W52|24 20|12/29/24"]),
    ('strftime("100%% %Q %")', [0], ["100% %Q %"]),
    # strptime: text topics only
    ("strptime", ["2024-01-09T10:11:12", 5, "2024-01-09", None], ["2024-01-09T10:11:12", "", "", ""]),
    ('strptime("%d %B %Y", "ru")', ["9 января 2024", "9 январь 2024", "9 ЯНВАРЯ 2024", "9 jan 2024"], ["2024-01-09", "2024-01-09", "2024-01-09", ""]),
    ('tp("%e %b %Y")', ["5 mar 2024", "5 Sept 2024"], ["2024-03-05", "2024-09-05"]),
    ('strptime("%Y-%m-%d %z")', ["2024-03-05 +05:30", "2024-03-05 +05"], ["2024-03-05T00:00:00+05:30", ""]),
    ('strptime("%s")', ["1700000000", "253402300800", "-9999999999999999999"], ["2023-11-14T22:13:20", "", ""]),
    ('strptime("%I:%M %p")', ["12:30 am", "01:15 pm", "13:00 pm"], ["1970-01-01T00:30:00", "1970-01-01T13:15:00", ""]),
    ('strptime("%C %y")', ["19 99", "20"], ["1999-01-01", ""]),
    ('strptime("%C")', ["20"], ["2070-01-01"]),
    ('strptime("%A %d %B %Y", "de")', ["Sonnabend 09 März 2024"], ["2024-03-09"]),
    ('strptime("%d %B %Y", "tr")', ["9 ŞUBAT 2024"], ["2024-02-09"]),
    # periods
    ("period", ["2024-05", 2024, "2024-05-07T10:30", "2024-05-07T10:30Z", "2024-05-07", 1.5, "x", None],
     ["2024-05", "2024", "2024-05-07T10:30", "2024-05-07T10:30", "2024-05-07", "", "", ""]),
    ("datetime | period", ["2024-05-07", "2024-05-07T10:30"], ["2024-05-07", "2024-05-07T10:30:00"]),
    ("period(day)", ["2024-05-07T10:30", 2024, "2024-05", "x"], ["2024-05-07", "", "", ""]),
    ('period("year")', ["2024-05-07T10:30", 1999], ["2024", "1999"]),
    ("period(1)", ["2024-05-07"], [""]),
    ("period | grain", ["2024-05", 2024, "2024-05-07T10:30", "2024-05-07T10:30:15"], ["month", "year", "minute", "second"]),
    ("grain", ["2024-05", 5], ["", ""]),
    ("datetime | grain", ["2024-05-07"], [""]),
    # relative time texts
    ('time_anchor("2024-03-05")', ["+P1W", "-P1M", "+1MO", "-1MO", "T10:30", "XXXX-12-25", "1999", "+PT1H", "junk", None, 5],
     ["2024-03-12", "2024-02-05", "2024-03-11", "2024-03-04", "2024-03-05T10:30", "2024-12-25", "1999", "", "", "", "0005"]),
    ("time_anchor(2024-03-05)", ["+P1W", "+4000000000MO"], ["2024-03-12", ""]),
    ("time_anchor(1899-10-06)", ["+P1D"], ["1899-10-07"]),
    ("time_anchor(2024)", ["+P1Y", "+P1M"], ["2025", ""]),
    ("time_anchor(null)", ["+P1D", "2024-01", "XXXX-01"], ["", "2024-01", ""]),
    ('time_anchor("2024-12-26")', ["XXXX-12-25"], ["2024-12-25"]),
    ('%(value = $_) | time_anchor("2024-03-05")', ["+P1D", "T10", "XXXX-12-25"], ["2024-03-06", "2024-03-05T10", "2024-12-25"]),
    ('%(other = $_) | time_anchor("2024-03-05")', ["+P1D"], [""]),
    ('period | time_anchor("2024-03-05")', ["2024-05"], ["2024-05"]),
]


@pytest.mark.parametrize("stage, topics, expected", CASES)
def test_time_function(stage, topics, expected):
    assert run(stage, topics) == expected


def test_the_issue_examples():
    assert _vesko.run('/*:: | strftime("%e %B", "ru")', '["2024-01-09"]', "json") == [" 9 января"]
    assert run('time_anchor("2024-03-05")', ["+P1W"]) == ["2024-03-12"]


def test_values_come_back_as_python_time_values():
    [instant] = values("datetime", ["2024-05-07T10:30+02:00"])
    assert instant == datetime.datetime(2024, 5, 7, 8, 30, tzinfo=UTC)
    assert instant.utcoffset() == datetime.timedelta(hours=2)
    assert values("date", [-1]) == [datetime.datetime(1969, 12, 31, tzinfo=UTC)]
    assert values('strptime("%Y-%m-%d %H:%M")', ["2024-03-05 10:30"]) == [datetime.datetime(2024, 3, 5, 10, 30, tzinfo=UTC)]
    assert values("duration", ["2 h"]) == [datetime.timedelta(hours=2)]
    assert values("epoch", ["1970-01-02"]) == [86400]
    assert values("weekday", ["2024-03-10"]) == [7]
    assert values("seconds", [90]) == [datetime.timedelta(seconds=90)]
    assert values("td | minutes", ["PT90S"]) == [1.5]
    assert values("period(day) | grain", ["2024-05-07T10:30"]) == ["day"]
    assert values('time_anchor("2024-03-05")', ["+P1W"]) == ["2024-03-12"]


def zone(minutes):
    return datetime.timezone(datetime.timedelta(minutes=minutes))


# (text, the datetime Python makes of it): zones east and west, before 1970,
# leap days, fractions past microseconds, both ends of Python's calendar.
INSTANTS = [
    ("2024-05-07T10:30:00+02:00", datetime.datetime(2024, 5, 7, 10, 30, tzinfo=zone(120))),
    ("1969-12-31T23:59:59.999999999-05:00", datetime.datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=zone(-300))),
    ("1970-01-01T00:00:00Z", datetime.datetime(1970, 1, 1, tzinfo=UTC)),
    ("1970-01-01T00:00:00+00:00", datetime.datetime(1970, 1, 1, tzinfo=UTC)),
    ("1969-07-20T20:17:40.5", datetime.datetime(1969, 7, 20, 20, 17, 40, 500000, tzinfo=UTC)),
    ("1600-02-29T12:00:00+12:45", datetime.datetime(1600, 2, 29, 12, tzinfo=zone(765))),
    ("1900-03-01T00:00:00-09:30", datetime.datetime(1900, 3, 1, tzinfo=zone(-570))),
    ("2000-02-29T23:59:59.000001+23:59", datetime.datetime(2000, 2, 29, 23, 59, 59, 1, tzinfo=zone(1439))),
    ("1583-01-01T00:00:00-23:59", datetime.datetime(1583, 1, 1, tzinfo=zone(-1439))),
    ("0001-01-01T00:00:00-01:00", datetime.datetime(1, 1, 1, tzinfo=zone(-60))),
    ("0001-01-01T00:00:00Z", datetime.datetime(1, 1, 1, tzinfo=UTC)),
    ("0001-01-02T00:30:00+01:00", datetime.datetime(1, 1, 2, 0, 30, tzinfo=zone(60))),
    ("9999-12-31T23:59:59.999999+01:00", datetime.datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=zone(60))),
    ("9999-12-30T23:00:00-01:00", datetime.datetime(9999, 12, 30, 23, tzinfo=zone(-60))),
    ("9999-12-31T23:59:59Z", datetime.datetime(9999, 12, 31, 23, 59, 59, tzinfo=UTC)),
]


def test_instants_come_back_in_their_own_zones():
    got = values("datetime", [text for text, _ in INSTANTS])
    for (text, want), instant in zip(INSTANTS, got):
        assert instant == want, text
        assert instant.utcoffset() == want.utcoffset(), text
        assert (instant.year, instant.month, instant.day, instant.hour, instant.minute, instant.second,
                instant.microsecond) == (want.year, want.month, want.day, want.hour, want.minute, want.second,
                                         want.microsecond), text
    # Many instants in one result share nothing that changes them.
    many = values("datetime", ["2024-05-07T10:30:00+02:00", "2024-05-07T10:30:00-02:00"] * 300)
    assert [m.utcoffset().total_seconds() for m in many[:4]] == [7200, -7200, 7200, -7200]
    assert len(set(many)) == 2


# A datetime holds the civil time at the instant's own offset: at the edges of
# Python's calendar an instant comes back as tomllib reads it, though its UTC
# time falls outside (these two were refused before, "year 10000 is out of range").
@pytest.mark.parametrize("text", ["0001-01-01T00:00:00+01:00", "9999-12-31T23:59:59-01:00",
                                  "9999-12-31T23:59:59.999999-23:59", "0001-01-01T00:00:00+23:59"])
def test_an_instant_at_pythons_calendar_edge_comes_back_in_its_own_offset(text):
    want = tomllib.loads(f"t = {text}")["t"]
    [got] = values("datetime", [text])
    fields = lambda d: (d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond, d.utcoffset())
    assert fields(got) == fields(want)


# Far past what Python's types hold, a value is refused by the module's own
# error naming it, never an OverflowError or an OSError of the platform's clock.
@pytest.mark.parametrize("stage, topic, message", [
    ("datetime", 1e18, "instant 31688740476-10-23T01:46:40 is out of range: a Python datetime holds the years 1 to 9999"),
    ("datetime", -1e300, "instant -292277022657-01-27T08:29:52 is out of range"),
    ("duration", 9007199254740993, "duration P104249991374DT7H36M33S is out of range: a Python timedelta holds 999999999 days either way"),
    ("duration", 86400000000000, "duration P1000000000D is out of range"),
    ("duration", -86399999913601, "duration -P999999999DT1S is out of range"),
    ("duration", -1e300, "is out of range: a Python timedelta holds"),
])
def test_a_value_past_pythons_types_is_refused_by_name(stage, topic, message):
    with pytest.raises(ValueError) as info:
        values(stage, [topic])
    assert type(info.value) is ValueError and message in str(info.value)


def test_durations_at_pythons_bounds_come_back():
    assert values("duration", [-86399999913600, 86399999999999.5]) == [
        datetime.timedelta.min, datetime.timedelta(days=999999999, seconds=86399, microseconds=500000)]


SHIPPED = "en, zh, es, ar, pt, ru, ja, de, fr, tr, it"

REFUSALS = [
    ('strftime("%Y", "xx")', ["2024-01-09"], "strftime: no month and weekday names for locale xx (shipped: " + SHIPPED + ")"),
    ('tfmt("%Y", "nl_NL")', ["2024-01-09"], "strftime: no month and weekday names for locale nl_NL (shipped: " + SHIPPED + ")"),
    ('strptime("%Y", "english")', ["2024"], "strptime: no month and weekday names for locale english (shipped: " + SHIPPED + ")"),
    ('tp("%Y", "xx")', [5], "strptime: no month and weekday names for locale xx (shipped: " + SHIPPED + ")"),
    ("period(week)", ["2024-05-07"], "period: week is not a grain (year, month, day, hour, minute, second)"),
    ('period("Day")', [None], "period: Day is not a grain (year, month, day, hour, minute, second)"),
    ("time_anchor", ["+P1W"], "time_anchor takes the anchor — time_anchor(1899-10-06), time_anchor($.d)"),
    ('strftime(5)', ["2024-01-09"], "strftime: argument 1 must be text, not a number"),
]


@pytest.mark.parametrize("stage, topics, message", REFUSALS)
def test_refusals_fail_the_run(stage, topics, message):
    with pytest.raises(ValueError) as info:
        run(stage, topics)
    assert str(info.value) == refusal(message)


@pytest.mark.parametrize("stage, topic, lines", [
    ("timex", "tomorrow at noon", ['{"text": "tomorrow", "at": 0, "kind": "relative", "value": "+P1D", "grain": null}',
                                   '{"text": "noon", "at": 12, "kind": "time", "value": "T12", "grain": "hour"}']),
    ('timex("ru")', "завтра в полдень", ['{"text": "завтра", "at": 0, "kind": "relative", "value": "+P1D", "grain": null}',
                                        '{"text": "в полдень", "at": 7, "kind": "time", "value": "T12", "grain": "hour"}']),
])
def test_time_expressions_are_found(stage, topic, lines):
    assert run(stage, [topic]) == lines


ALL_FUNCTIONS = ["datetime", "epoch", "isoformat", "year", "month", "day", "hour", "minute", "second", "weekday",
                 "date", "isodate", "isomonth", "isoweek", "duration", "td", "strptime", "tp", "strftime", "tfmt",
                 "period", "period(day)", "grain", 'time_anchor("2024-03-05")']


@pytest.mark.parametrize("stage", ALL_FUNCTIONS)
def test_values_of_the_wrong_kind_give_null_silently(stage):
    # A record without a value field, a list, a boolean and null: null each, and no refusal.
    assert run("%(a = $_) | " + stage, [1]) == [""]
    assert run(stage, [[1, 2], True, None]) == ["", "", ""]
