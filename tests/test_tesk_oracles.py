"""The tesk package's units and patterns against independent oracles: unit
factors and dimensions against pint, pattern answers against google-re2 and
Python's re (DOTALL, ASCII). The package is reached through its probe
program (lib/tesk/tools/probe.cpp), built beside the module."""
import importlib
import os
import random
import re
import subprocess
from pathlib import Path

import pytest


def probe_path() -> Path:
    module = Path(importlib.import_module("_vesko").__file__).resolve()
    return module.parent.parent / "lib" / "tesk" / "tesk-probe"


def ask(requests: list[str]) -> list[str]:
    path = probe_path()
    if not path.exists():
        if os.environ.get("CI") == "true":
            pytest.fail(f"the tesk probe was not built: {path}")
        pytest.skip(f"the tesk probe was not built: {path}")
    out = subprocess.run([str(path)], input="\n".join(requests) + "\n", capture_output=True, text=True,
                         check=True, timeout=300)
    answers = out.stdout.splitlines()
    assert len(answers) == len(requests)
    return answers


def hexed(text: str) -> str:
    return text.encode("utf-8").hex() or "00"[:0]


# ---------------------------------------------------------------- units

PINT_NAMES = {
    "m": "meter", "g": "gram", "s": "second", "A": "ampere", "K": "kelvin", "mol": "mole", "cd": "candela",
    "rad": "radian", "sr": "steradian", "Hz": "hertz", "N": "newton", "Pa": "pascal", "J": "joule", "W": "watt",
    "C": "coulomb", "V": "volt", "F": "farad", "ohm": "ohm", "S": "siemens", "Wb": "weber", "T": "tesla",
    "H": "henry", "lm": "lumen", "lx": "lux", "Bq": "becquerel", "Gy": "gray", "Sv": "sievert", "kat": "katal",
    "L": "liter",
}
UNPREFIXED = {
    "kg": "kilogram", "min": "minute", "h": "hour", "d": "day", "t": "metric_ton", "lb": "pound", "oz": "ounce",
    "gal": "gallon", "in": "inch", "ft": "foot", "yd": "yard", "mi": "mile", "nmi": "nautical_mile", "b": "bit",
    "B": "byte",
}
PREFIXES = {
    "da": "deca", "Y": "yotta", "Z": "zetta", "E": "exa", "P": "peta", "T": "tera", "G": "giga", "M": "mega",
    "k": "kilo", "h": "hecto", "d": "deci", "c": "centi", "m": "milli", "u": "micro", "n": "nano", "p": "pico",
    "f": "femto", "a": "atto", "z": "zepto", "y": "yocto",
}
DATA = {"k": "kilo", "M": "mega", "G": "giga", "T": "tera", "P": "peta", "Ki": "kibi", "Mi": "mebi", "Gi": "gibi",
        "Ti": "tebi", "Pi": "pebi"}
# pint's base units by name; it keeps the bit (our base of data sizes) as a
# dimensionless base unit, and radians, steradians and counts as plain numbers.
BASES = {"meter": "m", "kilogram": "kg", "second": "s", "ampere": "A", "kelvin": "K", "mole": "mol",
         "candela": "cd", "bit": "b", "radian": None, "steradian": None, "count": None}


def canonical(powers: dict[str, int]) -> str:
    names = sorted((n for n, p in powers.items() if p != 0), key=lambda n: n.encode())
    top = [n if powers[n] == 1 else f"{n}^{powers[n]}" for n in names if powers[n] > 0]
    bottom = [n if powers[n] == -1 else f"{n}^{-powers[n]}" for n in names if powers[n] < 0]
    return ("*".join(top) or "1") + "".join("/" + b for b in bottom)


def test_unit_factors_and_dimensions_agree_with_pint():
    pint = pytest.importorskip("pint")
    ureg = pint.UnitRegistry()
    cases = {}
    for sym, name in {**PINT_NAMES, **UNPREFIXED}.items():
        cases[sym] = name
    for p, pname in PREFIXES.items():
        for sym, name in PINT_NAMES.items():
            cases[p + sym] = pname + name
    for p, pname in DATA.items():
        cases[p + "b"] = pname + "bit"
        cases[p + "B"] = pname + "byte"
    # Prefixed forms that the built-in table answers first keep their own meaning.
    for own in ("cd", "Pa", "Gy", "min", "mol", "h", "d", "T", "kat"):
        cases[own] = {**PINT_NAMES, **UNPREFIXED}[own]
    texts = sorted(cases)
    answers = ask([f"unit {hexed(t)}" for t in texts])
    assert len(texts) > 600
    for text, answer in zip(texts, answers):
        q = ureg.Quantity(1, cases[text]).to_base_units()
        powers = {BASES[u]: int(e) for u, e in q.unit_items() if BASES[u] is not None}
        factor = float(q.magnitude)
        got_factor, got_dimension = answer.split(" ")
        assert got_dimension == canonical(powers), text
        assert float(got_factor) == pytest.approx(factor, rel=1e-12), text


def test_rate_aliases_and_unknown_units():
    answers = ask([f"unit {hexed(t)}" for t in ("bps", "kbps", "mkg", "KB", "kB/s")])
    assert answers[:4] == ["none"] * 4  # aliases apply to known-unit checks, not to resolution
    assert answers[4] == "8000 b/s"


# ---------------------------------------------------------------- patterns

def random_pattern(rng: random.Random, depth: int = 0) -> str:
    out = []
    for _ in range(rng.randint(1, 4)):
        r = rng.random()
        if r < 0.15 and depth < 3:
            inner = random_pattern(rng, depth + 1)
            if rng.random() < 0.4:
                inner += "|" + random_pattern(rng, depth + 1)
            out.append(f"({inner})")
        elif r < 0.25:
            out.append(rng.choice(["[ab]", "[^a]", "[a-c]", "\\d", "[\\d-]", "[]a]"]))
        elif r < 0.32:
            out.append(rng.choice(["^", "$"]))
            continue
        elif r < 0.4:
            out.append(".")
        else:
            out.append(rng.choice("aab1-"))
        q = rng.random()
        if q < 0.12:
            out.append("*")
        elif q < 0.2:
            out.append("+")
        elif q < 0.28:
            out.append("?")
        elif q < 0.34:
            lo = rng.randint(0, 3)
            out.append(rng.choice([f"{{{lo}}}", f"{{{lo},}}", f"{{{lo},{lo + rng.randint(0, 3)}}}"]))
    return "".join(out)


def random_value(rng: random.Random) -> str:
    return "".join(rng.choice("aab1-\nc") for _ in range(rng.randint(0, 10)))


def test_patterns_agree_with_re2_and_python_re():
    re2 = pytest.importorskip("re2")
    rng = random.Random(20261218)
    requests, expected = [], []
    for _ in range(1500):
        pattern = random_pattern(rng)
        # Python's "$" also matches before a final line feed; ours only at the end.
        python_pattern = pattern.replace("$", r"\Z")
        compiled = re.compile(python_pattern, re.DOTALL | re.ASCII)
        options = re2.Options()
        options.dot_nl = True
        compiled2 = re2.compile(pattern, options)
        for _ in range(6):
            value = random_value(rng)
            want = compiled.search(value) is not None
            assert (compiled2.search(value) is not None) == want, (pattern, value)
            requests.append(f"match {hexed(pattern)} {hexed(value) or '-'}")
            expected.append((pattern, value, "1" if want else "0"))
    answers = ask([r.replace(" -", " ") for r in requests])
    for (pattern, value, want), got in zip(expected, answers):
        assert got == want, (pattern, value)


def test_the_standard_patterns_agree_with_re2():
    re2 = pytest.importorskip("re2")
    # The std/net/uri pattern, read back from the probe's own library text.
    from_lib = {
        "int": r"^-?[0-9]+$",
        "b64": r"^([A-Za-z0-9_-]{4})*([A-Za-z0-9_-]{2,3})?$",
        "hostname": r"^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$",
        "datetime": r"^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$",
    }
    values = ["12", "-0", "1.5", "QUJD", "QUJDR", "a-b.example", "-x.y", "2026-07-03T21:00:00Z",
              "2026-07-03 21:00:00+02:00", "", "x" * 70]
    requests, expected = [], []
    for pattern in from_lib.values():
        for value in values:
            requests.append(f"match {hexed(pattern)} {hexed(value)}")
            expected.append("1" if re2.search(pattern, value) else "0")
    assert ask(requests) == expected


def test_the_dialects_refusals():
    refused = ["a**", "*a", "a{2}*", "a{", "a{,3}", "a{3,2}", "a{1025}", "(a", "a)", "\\", "\\x80", "\\w", "[a"]
    assert ask([f"match {hexed(p)} {hexed('a')}" for p in refused]) == ["bad"] * len(refused)


def test_hostile_patterns_finish():
    value = "a" * 100_000
    answers = ask([f"match {hexed(p)} {hexed(value)}" for p in ("(a*)*b", "(a|a)*b", "(a+)+$x")])
    assert answers == ["0", "0", "0"]
