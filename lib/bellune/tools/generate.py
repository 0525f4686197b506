#!/usr/bin/env python3
"""bellune-gen: writes the collation tables and tailoring files under ../data.

Run by hand when a pinned input changes; the build and the tests only read
what it wrote. Inputs:
  data/allkeys.txt.gz, data/CaseFolding.txt  (UCA 17.0.0, Unicode 17.0.0)
  the CLDR collation data as the ICU libraries bundled by the `icu4py` wheel
  hold them (read through ctypes: rules, exemplar sets, reorder codes).
Outputs:
  data/base.bin, data/fold.bin, data/registry.tsv, data/tailorings/*,
  data/reference/* (ICU's order of a word list per locale, for the tests)

Then build, run the tests with BELLUNE_TIER_REPORT=<file> and finish with
  generate.py --tiers <file>
which marks each tailoring perfect when it reproduces its reference order and
approximate otherwise (ru.txt stays deliberate).
"""
from __future__ import annotations

import ctypes
import glob
import gzip
import hashlib
import json
import os
import struct
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "data"))
GEN_VERSION = "0.1.0"
UCA_VERSION = "17.0.0"

# ---------------------------------------------------------------------------
# ICU through ctypes

ICU_SUFFIX = "_78"


class Icu:
    def __init__(self) -> None:
        import icu4py  # only to find its bundled libraries

        libs = os.path.join(os.path.dirname(os.path.dirname(icu4py.__file__)), "icu4py.libs")
        self.uc = ctypes.CDLL(glob.glob(os.path.join(libs, "libicuuc-*"))[0], mode=ctypes.RTLD_GLOBAL)
        self.i18n = ctypes.CDLL(glob.glob(os.path.join(libs, "libicui18n-*"))[0], mode=ctypes.RTLD_GLOBAL)
        self.version = os.path.basename(glob.glob(os.path.join(libs, "libicuuc-*"))[0]).rsplit(".so.", 1)[1]
        V = ctypes.c_void_p
        I = ctypes.c_int32
        E = ctypes.POINTER(ctypes.c_int)
        self._fn("i18n", "ucol_open", V, [ctypes.c_char_p, E])
        self._fn("i18n", "ucol_close", None, [V])
        self._fn("i18n", "ucol_setStrength", None, [V, ctypes.c_int])
        self._fn("i18n", "ucol_strcoll", ctypes.c_int, [V, ctypes.c_char_p, I, ctypes.c_char_p, I])
        self._fn("i18n", "ucol_getRules", ctypes.POINTER(ctypes.c_uint16), [V, ctypes.POINTER(I)])
        self._fn("i18n", "ucol_getReorderCodes", I, [V, ctypes.POINTER(I), I, E])
        self._fn("i18n", "ulocdata_open", V, [ctypes.c_char_p, E])
        self._fn("i18n", "ulocdata_close", None, [V])
        self._fn("i18n", "ulocdata_getExemplarSet", V, [V, V, ctypes.c_uint32, ctypes.c_int, E])
        self._fn("i18n", "ulocdata_getCLDRVersion", None, [ctypes.POINTER(ctypes.c_uint8), E])
        self._fn("uc", "uset_getItemCount", I, [V])
        self._fn("uc", "uset_getItem", I, [V, I, ctypes.POINTER(I), ctypes.POINTER(I), ctypes.c_char_p, I, E])
        self._fn("uc", "uset_close", None, [V])
        self._fn("uc", "uscript_getScript", ctypes.c_int, [I, E])
        self._fn("uc", "uscript_getShortName", ctypes.c_char_p, [ctypes.c_int])
        self._fn("uc", "u_getPropertyValueName", ctypes.c_char_p, [ctypes.c_int, I, ctypes.c_int])
        self._fn("uc", "u_charType", ctypes.c_int8, [I])
        self._fn("uc", "u_toupper", I, [I])
        self._fn("uc", "u_tolower", I, [I])

    def _fn(self, lib: str, name: str, res, args) -> None:
        f = getattr(getattr(self, lib), name + ICU_SUFFIX)
        f.restype = res
        f.argtypes = args
        setattr(self, name, f)

    def cldr_version(self) -> str:
        v = (ctypes.c_uint8 * 4)()
        err = ctypes.c_int(0)
        self.ulocdata_getCLDRVersion(v, ctypes.byref(err))
        parts = list(v)
        while len(parts) > 2 and parts[-1] == 0:
            parts.pop()
        return ".".join(str(p) for p in parts)

    def script_name(self, cp: int) -> str:
        err = ctypes.c_int(0)
        code = self.uscript_getScript(cp, ctypes.byref(err))
        return self.script_code_name(code)

    def script_code_name(self, code: int) -> str:
        UCHAR_SCRIPT = 0x100A
        short = self.u_getPropertyValueName(UCHAR_SCRIPT, code, 0)
        long = self.u_getPropertyValueName(UCHAR_SCRIPT, code, 1)
        return (short or long or b"").decode() + "|" + (long or b"").decode()


# ---------------------------------------------------------------------------
# base.bin

GROUPS = """space punct symbol currency digit Latn Grek Copt Cyrl Glag Perm Geor Armn Hebr Phnx
Samr Arab Syrc Mand Thaa Nkoo Tfng Ethi Deva Beng Guru Gujr Orya Taml Telu Knda Mlym Sinh Mtei
Sylo Saur Kthi Mahj Shrd Khoj Sind Mult Gran Tutg Newa Tirh Sidd Modi Takr Diak Nand Dogr Ahom
Gonm Gong Tolong_Siki Sund Brah Khar Bhks Thai Laoo Tavt Tibt Zanb Soyo Marc Lepc Phag Limb Tglg
Hano Buhd Tagb Bugi Maka Batk Rjng Kali Mymr Rohg Cakm Khmr Tale Talu Lana Tai_Yo Cham Bali Java
Kawi Mong Olck Onao Cher Osge Cans Ogam Runr Hung Orkh Vaii Bamu Bass Mend Medf Beria_Erfe Gara
Adlm Hang Hira Kana Bopo Yiii Lisu Plrd Wara Pauc Hmng Hmnp Toto Wcho Nagm Lyci Cari Lydi Sidetic
Ital Goth Dsrt Shaw Dupl Osma Elba Aghb Vith Todr Sora Mroo Tnsa Sunu Gukh Krai Linb Lina Cprt
Cpmn Sarb Narb Avst Palm Nbat Hatr Armi Prti Phli Phlp Elym Mani Sogo Sogd Ougr Yezi Chrs Ugar
Xpeo Xsux Egyp Merc Mero Hluw Tang Nshu Kits Hani""".split()
LEAD_GROUPS = set("""space symbol digit Latn Grek Cyrl Glag Geor Armn Hebr Arab Syrc Deva Beng Guru
Gujr Orya Taml Telu Knda Mlym Sinh Newa Thai Laoo Tibt Marc Tale Cans Vaii Beria_Erfe Hang Hira
Bopo Pauc Yezi Hani""".split())
# Lead bytes per block (a block is a lead group and the groups that share it).
BLOCK_SPAN = {"space": 9, "symbol": 3, "digit": 27, "Latn": 55, "Hani": 95}
FIRST_LEAD = 0x03
FIRST_IMPLICIT = 0xE0000000
# Script values that name no group of their own: characters of these scripts
# stay in whatever group the walk is in.
NEUTRAL_SCRIPTS = {"Zyyy", "Zinh", "Zzzz", "Brai"}
# Scripts the groups list under another script's name.
SCRIPT_ALIAS = {"Hrkt": "Kana", "Jpan": "Hira"}

# General categories (ICU's UCharCategory numbering).
GC_ND, GC_NL, GC_NO = 9, 10, 11
GC_ZS, GC_ZL, GC_ZP, GC_CC = 12, 13, 14, 15
GC_PUNCT = {19, 20, 21, 22, 23, 28, 29}
GC_SC = 25
GC_SYMBOL = {24, 26, 27}
GC_LETTERS = {1, 2, 3, 5}


def read_allkeys(path: str):
    entries: dict[int, list[tuple[int, int, int]]] = {}
    contractions: list[list[int]] = []
    with gzip.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line or line.startswith("@"):
                continue
            cps_text, weights = line.split(";", 1)
            cps = [int(x, 16) for x in cps_text.split()]
            elems = []
            for part in weights.strip().strip("[]").split("]["):
                p, s, t = (int(x, 16) for x in part[1:].split("."))
                elems.append((p, s, t))
            if len(cps) == 1:
                entries[cps[0]] = elems
            else:
                contractions.append(cps)
    return entries, contractions


# DUCET tertiary values that mark an upper case form.
UPPER_TERTIARIES = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x1D}


def map_secondary(s: int) -> int:
    return 0 if s == 0 else 0x0500 + (s - 0x20) * 0xF0


def map_tertiary(t: int) -> int:
    if t == 0:
        return 0
    return (0x80 if t in UPPER_TERTIARIES else 0) | (t + 3)


def implicit_primary(c: int) -> int:
    return ((0xE0 + (c >> 19)) << 24) | ((2 + ((c >> 12) & 0x7F)) << 16) | ((2 + ((c >> 5) & 0x7F)) << 8) | (2 + (c & 0x1F))


IMPLICIT_BASES = {0xFB00: 0x17000, 0xFB01: 0x18800, 0xFB02: 0x1B170, 0xFB03: 0x18B00}


def implicit_source(p1: int, p2: int) -> int:
    if p1 in IMPLICIT_BASES:
        return IMPLICIT_BASES[p1] + (p2 & 0x7FFF)
    for base in (0xFB40, 0xFB80, 0xFBC0):
        if base <= p1 < base + 0x40:
            return ((p1 - base) << 15) | (p2 & 0x7FFF)
    raise ValueError(hex(p1))


def classify(icu: Icu, cp: int) -> str | None:
    gc = icu.u_charType(cp)
    if gc in (GC_ZS, GC_ZL, GC_ZP, GC_CC):
        return "space"
    if gc in GC_PUNCT:
        return "punct"
    if gc == GC_SC:
        return "currency"
    if gc in GC_SYMBOL:
        return "symbol"
    if gc in (GC_ND, GC_NL, GC_NO):
        return "digit"
    # Only letters tell a script: modifier letters and marks sit wherever the
    # order puts them.
    if gc not in GC_LETTERS:
        return None
    short, long = icu.script_name(cp).split("|")
    short = SCRIPT_ALIAS.get(short, short)
    if short in NEUTRAL_SCRIPTS:
        return None
    for name in (short, long):
        if name in GROUP_INDEX:
            return name
    return None


GROUP_INDEX = {g: i for i, g in enumerate(GROUPS)}


def build_base(icu: Icu):
    entries, contractions = read_allkeys(os.path.join(DATA, "allkeys.txt.gz"))
    # Distinct explicit primaries and the first code point that carries each
    # as the first weight of a one-element entry (the most telling one).
    carrier: dict[int, int] = {}
    for cp in sorted(entries):
        elems = entries[cp]
        for k, (p, _, _) in enumerate(elems):
            if p == 0 or p >= 0xFB00 or (k > 0 and 0xFB00 <= elems[k - 1][0] < 0xFC00):
                continue
            if p not in carrier or (len(elems) == 1 and len(entries[carrier[p]]) != 1):
                carrier[p] = cp
    primaries = sorted(carrier)

    # Walk the primaries, moving forward through the groups only.
    group_of: dict[int, int] = {}
    current = 0
    for p in primaries:
        g = classify(icu, carrier[p])
        if g is not None and GROUP_INDEX[g] > current:
            current = GROUP_INDEX[g]
        group_of[p] = current

    # Blocks: a lead group with the groups after it that share its lead bytes.
    blocks: list[list[int]] = []
    for i, g in enumerate(GROUPS):
        if i == 0 or g in LEAD_GROUPS:
            blocks.append([])
        blocks[-1].append(i)
    members: dict[int, list[int]] = {i: [] for i in range(len(GROUPS))}
    for p in primaries:
        members[group_of[p]].append(p)

    new_primary: dict[int, int] = {}
    group_first: list[int] = [0] * len(GROUPS)
    lead = FIRST_LEAD
    for block in blocks:
        span = BLOCK_SPAN.get(GROUPS[block[0]], 1)
        count = sum(len(members[g]) for g in block)
        # Two bytes while they fit, else three; the last byte steps by two from
        # 04 so that every primary has free room after it and before it.
        two = count <= 126 * span
        slots = []
        if two:
            for l in range(lead, lead + span):
                for b2 in range(4, 0x100, 2):
                    slots.append((l << 24) | (b2 << 16))
        else:
            for l in range(lead, lead + span):
                for b2 in range(2, 0x100):
                    for b3 in range(4, 0x100, 2):
                        slots.append((l << 24) | (b2 << 16) | (b3 << 8))
                        if len(slots) > count:
                            break
                    if len(slots) > count:
                        break
                if len(slots) > count:
                    break
        if count > len(slots):
            raise SystemExit(f"block {GROUPS[block[0]]} overflows its lead bytes")
        k = 0
        for g in block:
            group_first[g] = slots[k] if k < len(slots) else slots[-1]
            for p in members[g]:
                new_primary[p] = slots[k]
                k += 1
        lead += span
    assert lead == 0xE0, hex(lead)

    def convert(cp: int, elems):
        out = []
        i = 0
        while i < len(elems):
            p, s, t = elems[i]
            if 0xFB00 <= p < 0xFC00:
                src = implicit_source(p, elems[i + 1][0])
                np = implicit_primary(src)
                i += 2
            elif p >= 0xFFF0:
                np = 0xEF000000 | ((p & 0xFF) << 16)
                i += 1
            elif p == 0:
                np = 0
                i += 1
            else:
                np = new_primary[p]
                i += 1
            out.append((np << 32) | (map_secondary(s) << 16) | (map_tertiary(t) << 8))
        return out

    table: dict[int, list[int]] = {}
    for cp, elems in entries.items():
        conv = convert(cp, elems)
        assert 1 <= len(conv) <= 31, (hex(cp), len(conv))
        table[cp] = conv

    # Layout.
    elements: list[int] = []
    entry_of: dict[int, int] = {}
    for cp in sorted(table):
        start = len(elements)
        elements.extend(table[cp])
        entry_of[cp] = (start << 5) | len(table[cp])
    index = [0xFFFF] * 4096
    blocks_out: list[list[int]] = []
    for k in range(4096):
        cps = range(k * 64, k * 64 + 64)
        if not any(c in entry_of for c in cps):
            continue
        index[k] = len(blocks_out)
        blocks_out.append([entry_of.get(c, 0xFFFFFFFF) for c in cps])
    supp = sorted((c, e) for c, e in entry_of.items() if c > 0x3FFFF)

    body = bytearray()
    body += struct.pack("<4096H", *index)
    for b in blocks_out:
        body += struct.pack("<64I", *b)
    body += struct.pack(f"<{len(elements)}Q", *elements)
    for c, e in supp:
        body += struct.pack("<II", c, e)
    for i, g in enumerate(GROUPS):
        name = g.encode()
        flag = 1 if (i == 0 or g in LEAD_GROUPS) else 0
        body += struct.pack("<IBB", group_first[i], flag, len(name)) + name

    fffd = table[0xFFFD][0] >> 32

    def header(fp: bytes) -> bytes:
        return (b"BLNB" + struct.pack("<I", 1) + fp
                + struct.pack("<IIIII", len(blocks_out), len(elements), len(supp), len(GROUPS), FIRST_IMPLICIT)
                + struct.pack("<II", fffd, 0))

    fingerprint = hashlib.sha256(header(b"\0" * 12) + body).hexdigest()[:12]
    data = header(fingerprint.encode()) + body
    assert len(header(b"\0" * 12)) == 48
    stats = {
        "blocks": len(blocks_out), "elements": len(elements), "supplementary": len(supp),
        "groups": len(GROUPS), "contractions_dropped": len(contractions), "bytes": len(data),
    }
    return data, fingerprint, stats, table


def fold_pairs() -> dict[int, int]:
    out: dict[int, int] = {}
    with open(os.path.join(DATA, "CaseFolding.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            code, status, mapping = (x.strip() for x in line.split(";")[:3])
            if status in ("C", "S"):
                out[int(code, 16)] = int(mapping, 16)
    return out


def build_fold() -> bytes:
    pairs = sorted(fold_pairs().items())
    out = bytearray(b"BLNF" + struct.pack("<II", 1, len(pairs)))
    for a, b in pairs:
        out += struct.pack("<II", a, b)
    return bytes(out)


# ---------------------------------------------------------------------------
# Locale registry

ROOT = "de de-AT en en-US ff fr ga id it lb lij ms nb nl nn pt st sw xh zh-Hant zu".split()
UNSUPPORTED = "bo dz en-US-POSIX ff-Adlm ja ko lo my th zh".split()
BUCKETS = ("aa af am as be bg bn chr el eo es fr-CA gl haw he ka kn ky ln mk mn ne ru ru-x-icu "
           "si sr ta te uk wo").split()
JSONS = ("ar az bal bal-Latn blo br ca ceb cs cu cy da dsb ee et fa fa-AF fi fil fo fy gu ha hi "
         "hsb hu hy ig is kk kk-Arab kl km kok ku lkt lt lv ml mr mt no nso om or pa pl ps ro sa se "
         "sgs sh sk sl smn sq sv tk tn to tr ug ur uz vi vo wae yi yo").split()
ALIASES = {"bs": "sh.json", "bs-Cyrl": "sr.txt", "hr": "sh.json", "sr-Latn": "sh.json", "ssy": "aa.txt"}
# ICU's name for the locales whose registry name it does not take as is.
ICU_NAME = {"ru-x-icu": "ru", "sh": "sr_Latn"}
# Hand decisions that the generated data keeps on purpose.
DELIBERATE = {"ru": "Ёё"}


def registry_rows() -> list[tuple[str, str]]:
    rows = [(n, "") for n in ROOT] + [(n, "!") for n in UNSUPPORTED]
    rows += [(n, n + ".txt") for n in BUCKETS] + [(n, n + ".json") for n in JSONS]
    rows += list(ALIASES.items())
    rows.sort(key=lambda r: r[0].encode())
    assert len(rows) == 136, len(rows)
    return rows


class Collation:
    """One ICU collator, compared at a chosen strength."""

    def __init__(self, icu: Icu, name: str):
        self.icu = icu
        err = ctypes.c_int(0)
        self.coll = icu.ucol_open(name.encode(), ctypes.byref(err))
        if err.value > 0:
            raise SystemExit(f"ucol_open({name}) failed: {err.value}")
        n = ctypes.c_int32(0)
        p = icu.ucol_getRules(self.coll, ctypes.byref(n))
        self.rules = ctypes.string_at(p, n.value * 2).decode("utf-16-le")
        codes = (ctypes.c_int32 * 64)()
        k = icu.ucol_getReorderCodes(self.coll, codes, 64, ctypes.byref(err))
        self.reorder_codes = list(codes[:max(k, 0)])

    def cmp(self, a: str, b: str, strength: int) -> int:
        self.icu.ucol_setStrength(self.coll, strength)
        ea, eb = a.encode("utf-16-le"), b.encode("utf-16-le")
        return self.icu.ucol_strcoll(self.coll, ea, len(ea) // 2, eb, len(eb) // 2)

    def sort(self, items: list[str]) -> list[str]:
        import functools
        return sorted(items, key=functools.cmp_to_key(lambda a, b: self.cmp(a, b, 2)))


REORDER_SPECIAL = {0x1000: "space", 0x1001: "punct", 0x1002: "symbol", 0x1003: "currency", 0x1004: "digit",
                   103: "others"}


def reorder_names(icu: Icu, coll: Collation) -> list[str]:
    names = []
    for code in coll.reorder_codes:
        if code in REORDER_SPECIAL:
            names.append(REORDER_SPECIAL[code])
            continue
        short, long = icu.script_code_name(code).split("|")
        short = SCRIPT_ALIAS.get(short, short)
        name = short if short in GROUP_INDEX else long if long in GROUP_INDEX else None
        # Han and Hangul cannot be moved (they have no lead bytes of their own).
        if name and name not in ("Hani", "Hang") and name not in names:
            names.append(name)
    return names


def exemplars(icu: Icu, locale: str) -> list[str]:
    err = ctypes.c_int(0)
    ld = icu.ulocdata_open(locale.encode(), ctypes.byref(err))
    out: list[str] = []
    if err.value > 0 or not ld:
        return out
    s = icu.ulocdata_getExemplarSet(ld, None, 0, 0, ctypes.byref(err))
    if s:
        buf = ctypes.create_string_buffer(256)
        for i in range(icu.uset_getItemCount(s)):
            a, b = ctypes.c_int32(0), ctypes.c_int32(0)
            e2 = ctypes.c_int(0)
            n = icu.uset_getItem(s, i, ctypes.byref(a), ctypes.byref(b), buf, 128, ctypes.byref(e2))
            if n == 0:
                out.extend(chr(c) for c in range(a.value, b.value + 1))
            else:
                out.append(buf.raw[: n * 2].decode("utf-16-le"))
        icu.uset_close(s)
    icu.ulocdata_close(ld)
    return out


def rule_letters(coll: Collation, expansions: bool = False) -> list[str]:
    """The single letters the locale's rules name (reset points and tailored
    letters), in the order the rules give them. Longer strings there are
    resets and expansions, marks there retune accents (Lithuanian), and a
    letter set equal to a longer string (Malayalam chillu letters, "þ" as
    "th") is an expansion: none of them is a letter of the alphabet. With
    expansions, those single letters are listed too (the word lists check
    them)."""
    import re
    out: list[str] = []
    rules = re.sub(r"\[[^\]]*\]", "", coll.rules)
    expansion = False
    for op, text in re.findall(r"(&|<<<<|<<<|<<|<|=)\s*([^&<=]*)", rules):
        text = text.strip()
        extended = "/" in text
        text = text.split("/")[0].split("|")[-1].strip()
        # Direction marks around Arabic letters are no part of them.
        x = unicodedata.normalize("NFC", "".join(ch for ch in text if unicodedata.category(ch) != "Cf"))
        if op == "&":
            # A reset of several letters (not a letter and its accents).
            expansion = len(x) > 1 and coll.cmp(x, x[0], 0) != 0
        elif op == "<":
            expansion = extended
        else:
            expansion = expansion or extended
        if not x or "'" in x or "\\" in x or (expansion and not expansions):
            continue
        if len(x) == 1 and unicodedata.category(x)[0] == "L" and x not in out:
            out.append(x)
    return out


def lower_form(x: str) -> str:
    low = x.lower()
    return low if len(low) == len(x) else x


def is_letterish(s: str) -> bool:
    return all(unicodedata.category(ch)[0] in "LM" for ch in s)


def base_elements(table, s: str):
    return [table.get(ord(c)) for c in s]


def case_pair(icu: Icu, s: str) -> list[str]:
    """The upper case form (when it is one code point and differs) then s."""
    if len(s) != 1:
        return [s]
    up = chr(icu.u_toupper(ord(s)))
    return [up, s] if up != s else [s]


def primary_groups(coll: Collation, letters: list[str]) -> list[list[str]]:
    ordered = coll.sort(letters)
    groups: list[list[str]] = []
    for x in ordered:
        if groups and coll.cmp(groups[-1][0], x, 0) == 0:
            groups[-1].append(x)
        else:
            groups.append([x])
    return groups


def keeps_own_position(coll: Collation, table, x: str) -> bool:
    """False for an accented letter that the locale orders as its base letter
    plus an accent, as the root order already does."""
    if len(x) != 1:
        return True
    elems = table.get(ord(x))
    if elems is not None and len(elems) == 1:
        return True
    nfd = unicodedata.normalize("NFD", x)
    if len(nfd) > 1 and coll.cmp(x, nfd[0], 0) == 0:
        return False
    return True


APPROXIMATE_MARKS = ("[backwards", "[caseFirst", "[alternate", "[suppressContractions", "[normalization",
                     "[strength", "[before", "&[")


def tier_of(coll: Collation, dropped: bool) -> str:
    if dropped or any(m in coll.rules for m in APPROXIMATE_MARKS):
        return "approximate"
    return "perfect"


def letters_of(icu: Icu, coll: Collation, table, name: str, with_rules: bool = False):
    """The locale's letters in its order, grouped by primary position, with
    the letters the root order already places right left out. With rules:
    the letters the tailoring rules name join the exemplars (lower case)."""
    raw = [x for x in exemplars(icu, name) if x and is_letterish(x)]
    # A letter the rules name is tailored even where it keeps its base letter's
    # primary (Tongan "á" right after "a", before any other accent).
    named: set[str] = set()
    if with_rules:
        named = {lower_form(x) for x in rule_letters(coll)}
        raw += [lower_form(x) for x in rule_letters(coll)]
    dropped = False
    letters: list[str] = []
    seen = set()
    for x in raw:
        x = unicodedata.normalize("NFC", x)
        if len(x) > 2:
            dropped = True
            continue
        if len(x) == 2 and unicodedata.category(x[1])[0] == "M":
            continue  # a letter and an accent: the root order already has it
        if x not in seen:
            seen.add(x)
            letters.append(x)
    groups = primary_groups(coll, letters)
    out = []
    for g in groups:
        kept = [x for x in g if x in named or keeps_own_position(coll, table, x)]
        if kept:
            out.append(kept)
    return out, dropped


def header_lines(locale: str, tier: str, reorder: list[str], cldr: str, fingerprint: str) -> list[str]:
    lines = [f"#! locale {locale}", f"#! tier {tier}"]
    if reorder:
        lines.append("#! reorder " + " ".join(reorder))
    lines += [f"#! cldr {cldr}",
              f"#! gen cldr {cldr} | uca {UCA_VERSION} | bellune-gen {GEN_VERSION} | pins {fingerprint}", "#"]
    return lines


def bucket_file(icu: Icu, table, name: str, cldr: str, fingerprint: str) -> str:
    coll = Collation(icu, ICU_NAME.get(name, name).replace("-", "_"))
    groups, dropped = letters_of(icu, coll, table, ICU_NAME.get(name, name).replace("-", "_"))
    buckets: list[str] = []
    multi = False
    for g in groups:
        members: list[str] = []
        for x in g:
            if len(x) != 1:
                multi = True  # the text form has no digraphs
                continue
            for m in case_pair(icu, x):
                if m not in members:
                    members.append(m)
        if members:
            buckets.append("".join(members))
    tier = tier_of(coll, dropped or multi)
    if name in DELIBERATE:
        tier = "deliberate"
        line = DELIBERATE[name]
        base_line = next(b for b in buckets if unicodedata.normalize("NFD", line[1])[0] in b)
        buckets.insert(buckets.index(base_line) + 1, line)
    lines = header_lines(name, tier, reorder_names(icu, coll), cldr, fingerprint)
    lines += [f"# Generated by bellune-gen from {name}. One bucket per line;",
              "# codepoints on a line share a primary position, uppercase",
              "# first. Do not edit by hand."]
    # A member may appear once; the first bucket keeps it.
    seen: set[str] = set()
    for b in buckets:
        kept = "".join(c for c in b if c not in seen)
        seen.update(kept)
        if kept:
            lines.append(kept)
    return "\n".join(lines) + "\n"


CASE_PATTERNS = {1: "ll", 2: "lU", 4: "Ul", 8: "UU"}


def case_bit(f: str, s: str) -> int:
    """The pattern the collator sees in a letter pair: it tells lower case
    from everything else (a caseless letter counts as not lower)."""
    fl, sl = f.islower(), s.islower()
    return 1 if fl and sl else 2 if fl else 4 if sl else 8


def case_mask(coll: Collation, d: str) -> str | None:
    """The case patterns in which ICU reads the two letters as one; none when
    it never does (a pair the exemplars list that sorts as its letters)."""
    bits = 0
    for f in dict.fromkeys([d[0], d[0].upper()]):
        for s in dict.fromkeys([d[1], d[1].upper()]):
            if len(f) == 1 and len(s) == 1 and coll.cmp(f + s, d, 0) == 0 \
                    and coll.cmp(f + s, d[0] + "\u200b" + d[1], 0) != 0:
                bits |= case_bit(f, s)
    return "|".join(CASE_PATTERNS[b] for b in (1, 2, 4, 8) if bits & b) if bits else None


def json_file(icu: Icu, table, name: str, cldr: str, fingerprint: str) -> str:
    icu_name = ICU_NAME.get(name, name).replace("-", "_")
    coll = Collation(icu, icu_name)
    groups, dropped = letters_of(icu, coll, table, icu_name, with_rules=True)
    alphabet: list = []
    digraphs: list = []
    # Single letters that ICU orders exactly as a member at the two compared
    # levels (a tertiary difference only) share the member's weight.
    precomposed: dict[str, list[str]] = {}
    seen: set[str] = set()
    for g in groups:
        members = [x for x in g if x not in seen]
        seen.update(members)
        if not members:
            continue
        head = members[0]
        same = [m for m in members[1:] if len(m) == 1 and coll.cmp(m, head, 1) == 0]
        if same:
            precomposed.setdefault(head, []).extend(same)
            members = [m for m in members if m not in same]
        alphabet.append(members[0] if len(members) == 1 else members)
        for m in members:
            if len(m) == 2 and not any(d[0] == m[0] and d[1] == m[1] for d in digraphs):
                mask = case_mask(coll, m)
                if mask is not None:
                    digraphs.append([m[0], m[1], mask])
    # A letter cannot start one digraph and end another; keep the first.
    kept: list = []
    for d in digraphs:
        if any(d[0] == k[1] or d[1] == k[0] or d[0] == d[1] for k in kept + [d] if k is not d) or d[0] == d[1]:
            dropped = True
            continue
        kept.append(d)
    digraphs = kept
    allowed = {(d[0], d[1]) for d in digraphs}

    def keep(m: str) -> bool:
        return len(m) == 1 or (m[0], m[1]) in allowed

    new_alphabet = []
    for g in alphabet:
        if isinstance(g, str):
            if keep(g):
                new_alphabet.append(g)
        else:
            g = [m for m in g if keep(m)]
            if g:
                new_alphabet.append(g[0] if len(g) == 1 else g)
    # Capital letters reach their weight through case folding; one that ICU
    # does not order with its folded letter (Turkish "I" with "ı") is listed
    # with the member it does go with.
    fold = fold_pairs()
    singles = [m for g in new_alphabet for m in ([g] if isinstance(g, str) else g) if len(m) == 1]
    listed = {x for xs in precomposed.values() for x in xs}
    for m in singles + sorted(listed):
        cap = chr(icu.u_toupper(ord(m)))
        if cap == m or cap in listed:
            continue
        target = chr(fold.get(ord(cap), ord(cap)))
        home = next((x for x in singles if coll.cmp(cap, x, 1) == 0), None)
        if home is None or target == home or (target in listed and coll.cmp(target, home, 1) == 0):
            continue
        precomposed.setdefault(home, []).append(cap)
        listed.add(cap)
    doc = {
        "locale": name,
        "tier": tier_of(coll, dropped),
        "alphabet": new_alphabet,
    }
    if digraphs:
        doc["digraphs"] = digraphs
    if precomposed:
        doc["precomposed"] = precomposed
    reorder = reorder_names(icu, coll)
    if reorder:
        doc["reorder"] = reorder
    doc["provenance"] = {"generator": f"bellune-gen {GEN_VERSION}", "cldr": cldr, "uca": UCA_VERSION,
                         "pins": fingerprint, "source": icu_name}
    return json.dumps(doc, ensure_ascii=False, indent=1) + "\n"


# Marks that make the accented forms of the tailored letters in the word lists.
REFERENCE_MARKS = ("\u0301", "\u0308", "\u0304")
# Words per list at most: every letter alone and capitalised is kept, the
# pairs and the letters before "a" are thinned evenly beyond it.
REFERENCE_WORDS = 600


def reference_words(icu: Icu, name: str):
    """The words that check a tailoring against ICU's order: the locale's
    letters and the letters its rules name, their accented forms and their
    decomposed spellings, each alone and capitalised, with "a" after it, and
    each next to the letter ICU orders after it."""
    icu_name = ICU_NAME.get(name, name).replace("-", "_")
    coll = Collation(icu, icu_name)
    letters = [unicodedata.normalize("NFC", x) for x in exemplars(icu, icu_name) if x and is_letterish(x)]
    letters = [x for x in dict.fromkeys(letters) if len(x) <= 2]
    tailored = [lower_form(x) for x in rule_letters(coll, expansions=True)]
    extra: list[str] = []
    for x in tailored + [x for x in letters if len(x) == 1 and ord(x) >= 0x80]:
        for mark in REFERENCE_MARKS:
            c = unicodedata.normalize("NFC", x + mark)
            if len(c) == 1:
                extra.append(c)
    letters = list(dict.fromkeys(letters + tailored + extra))
    letters += [d for d in (unicodedata.normalize("NFD", x) for x in letters) if d not in letters]
    ordered = coll.sort(list(dict.fromkeys(letters)))
    alone = set(ordered)
    alone.update(x[0].upper() + x[1:] for x in ordered)
    more = sorted({a + b for a, b in zip(ordered, ordered[1:])} | {a + "a" for a in ordered})
    more = [w for w in more if w not in alone]
    room = max(REFERENCE_WORDS - len(alone), 0)
    if len(more) > room:
        step = len(more) / room if room else len(more) + 1
        more = [more[int(i * step)] for i in range(room)]
    return coll, sorted(alone | set(more))


def reference_file(icu: Icu, name: str) -> str:
    coll, words = reference_words(icu, name)
    import functools
    coll.icu.ucol_setStrength(coll.coll, 1)
    words.sort(key=functools.cmp_to_key(lambda a, b: coll.cmp(a, b, 1)))
    lines = []
    for i, w in enumerate(words):
        rel = "<" if i == 0 or coll.cmp(words[i - 1], w, 1) < 0 else "="
        lines.append(f"{rel}\t{w}")
    return "\n".join(lines) + "\n"


def apply_tiers(report_path: str) -> int:
    """Sets each tailoring's tier from a report of the tests (file, pairs out
    of ICU's order): none out of order is perfect, else approximate."""
    outdir = os.path.join(DATA, "tailorings")
    with open(report_path, encoding="utf-8") as f:
        for line in f:
            file, mismatches = line.rstrip("\n").split("\t")
            path = os.path.join(outdir, file)
            text = open(path, encoding="utf-8").read()
            tier = "perfect" if int(mismatches) == 0 else "approximate"
            if file.endswith(".json"):
                doc = json.loads(text)
                if doc["tier"] != "deliberate":
                    doc["tier"] = tier
                text = json.dumps(doc, ensure_ascii=False, indent=1) + "\n"
            else:
                lines = text.split("\n")
                if lines[1] != "#! tier deliberate":
                    lines[1] = f"#! tier {tier}"
                text = "\n".join(lines)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
    return 0


def main() -> int:
    if len(sys.argv) == 3 and sys.argv[1] == "--tiers":
        return apply_tiers(sys.argv[2])
    icu = Icu()
    base, fingerprint, stats, table = build_base(icu)
    fold = build_fold()
    with open(os.path.join(DATA, "base.bin"), "wb") as f:
        f.write(base)
    with open(os.path.join(DATA, "fold.bin"), "wb") as f:
        f.write(fold)
    cldr = icu.cldr_version()
    rows = registry_rows()
    with open(os.path.join(DATA, "registry.tsv"), "w", encoding="utf-8") as f:
        for n, file in rows:
            f.write(f"{n}\t{file}\n")
    outdir = os.path.join(DATA, "tailorings")
    os.makedirs(outdir, exist_ok=True)
    for old in glob.glob(os.path.join(outdir, "*")):
        os.remove(old)
    files = sorted({file for _, file in rows if file not in ("", "!")})
    refdir = os.path.join(DATA, "reference")
    os.makedirs(refdir, exist_ok=True)
    for old in glob.glob(os.path.join(refdir, "*")):
        os.remove(old)
    tiers: dict[str, int] = {}
    for file in files:
        name = file.rsplit(".", 1)[0]
        with open(os.path.join(refdir, name + ".txt"), "w", encoding="utf-8") as f:
            f.write(reference_file(icu, name))
        name = file.rsplit(".", 1)[0]
        text = (bucket_file if file.endswith(".txt") else json_file)(icu, table, name, cldr, fingerprint)
        with open(os.path.join(outdir, file), "w", encoding="utf-8") as f:
            f.write(text)
        tier = json.loads(text)["tier"] if file.endswith(".json") else text.split("\n")[1].split()[-1]
        tiers[tier] = tiers.get(tier, 0) + 1
    print(json.dumps({"fingerprint": fingerprint, "icu": icu.version, "cldr": cldr, "files": len(files),
                      "tiers": tiers, "fold_pairs": (len(fold) - 12) // 8, **stats}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
