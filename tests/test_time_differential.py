"""The time functions against Python's own: strftime and strptime with English
names over random instants of the years 1000 to 9999 (glibc pads years below
1000 differently), ISO weeks against date.isocalendar() over every day of 1600
to 2400, and month, year and weekday shifts against dateutil's relativedelta."""

import datetime
import json
import random

import pytest
from dateutil.relativedelta import FR, MO, SA, SU, TH, TU, WE, relativedelta

import _vesko

EPOCH = datetime.datetime(1970, 1, 1)
LOW = int((datetime.datetime(1000, 1, 1) - EPOCH).total_seconds())
HIGH = int((datetime.datetime(9999, 12, 31, 23, 59, 59) - EPOCH).total_seconds())


def run(query, topics):
    return _vesko.run(query, json.dumps(topics), "json")


def random_seconds(count, seed):
    rng = random.Random(seed)
    return [rng.randint(LOW, HIGH) for _ in range(count)]


def as_datetime(seconds):
    return EPOCH + datetime.timedelta(seconds=seconds)


WRITE_PATTERNS = [
    "%a %A %b %B %d %e %H %I %j %m %M %p %S %y %Y",
    "%u %w %G %V %g %C %D %F %R %T %%",
    "%Y-%m-%dT%H:%M:%S",
]


@pytest.mark.parametrize("pattern", WRITE_PATTERNS)
def test_strftime_matches_python(pattern):
    seconds = random_seconds(100_000, sum(map(ord, pattern)))
    got = run(f'/*:: | strftime("{pattern}")', seconds)
    expected = [as_datetime(s).strftime(pattern) for s in seconds]
    assert got == expected


READ_PATTERNS = [
    "%a %d %b %Y %H:%M:%S",
    "%A %B %d %Y %I:%M:%S %p",
    "%y-%m-%d %H:%M",
    "%Y%m%d%H%M%S",
]


@pytest.mark.parametrize("pattern", READ_PATTERNS)
def test_strptime_matches_python(pattern):
    seconds = random_seconds(100_000, 7 + len(pattern))
    texts = [as_datetime(s).strftime(pattern) for s in seconds]
    # Upper- and lower-case names read alike.
    texts = [t.upper() if i % 3 == 1 else t.lower() if i % 3 == 2 else t for i, t in enumerate(texts)]
    got = run(f'/*:: | strptime("{pattern}") | epoch', texts)
    expected = [str(int((datetime.datetime.strptime(t, pattern) - EPOCH).total_seconds())) for t in texts]
    assert got == expected


def test_isoweek_matches_isocalendar_over_eight_centuries():
    first = datetime.date(1600, 1, 1)
    last = datetime.date(2400, 12, 31)
    days = [(first - datetime.date(1970, 1, 1)).days + k for k in range((last - first).days + 1)]
    got = run("/*:: | isoweek", [d * 86400 for d in days])
    expected = []
    for d in days:
        year, week, _ = (datetime.date(1970, 1, 1) + datetime.timedelta(days=d)).isocalendar()
        expected.append(f"{year:04d}-W{week:02d}")
    assert got == expected


def anchored(pairs):
    """Each (expression, anchor day) resolved by time_anchor, anchor read per capsa."""
    records = [{"e": e, "d": d.isoformat()} for e, d in pairs]
    return run("/* | ::e | time_anchor(::d)", records)


def random_days(count, seed):
    rng = random.Random(seed)
    base = datetime.date(1900, 1, 1)
    return [base + datetime.timedelta(days=rng.randint(0, 200 * 366)) for _ in range(count)]


def test_month_and_year_shifts_match_relativedelta():
    rng = random.Random(11)
    pairs = []
    expected = []
    for day in random_days(20_000, 3):
        # Month ends are where the clamping shows.
        day = day.replace(day=rng.choice([day.day, 28, 29 if day.month != 2 else 28, 30 if day.month != 2 else 28,
                                          31 if day.month in (1, 3, 5, 7, 8, 10, 12) else 28]))
        n = rng.randint(1, 150)
        if rng.random() < 0.5:
            pairs.append((f"+P{n}M", day))
            expected.append(day + relativedelta(months=n))
        else:
            pairs.append((f"-P{n % 60}Y", day) if n % 60 else (f"-P{n}M", day))
            expected.append(day + (relativedelta(years=-(n % 60)) if n % 60 else relativedelta(months=-n)))
    assert anchored(pairs) == [d.isoformat() for d in expected]


CODES = {"MO": MO, "TU": TU, "WE": WE, "TH": TH, "FR": FR, "SA": SA, "SU": SU}


def test_weekday_rules_match_relativedelta():
    rng = random.Random(5)
    pairs = []
    expected = []
    for day in random_days(20_000, 9):
        code = rng.choice(list(CODES))
        n = rng.randint(1, 60)
        if rng.random() < 0.5:
            pairs.append((f"+{n}{code}", day))
            expected.append(day + relativedelta(days=+1, weekday=CODES[code](+n)))
        else:
            pairs.append((f"-{n}{code}", day))
            expected.append(day + relativedelta(days=-1, weekday=CODES[code](-n)))
    assert anchored(pairs) == [d.isoformat() for d in expected]
