#!/usr/bin/env python3
"""Writes ../src/encoding_tables.inc: the glyph names of the Adobe Glyph List
with their text, and the four single-byte encodings of simple PDF fonts as
code -> code point; and ../src/cff_tables.inc: the standard strings of CFF
font programs, and their predefined expert encoding and charsets as string
ids (SIDs).

Run by hand when an input changes; the build only reads what it wrote.
Inputs:
  the Adobe Glyph List 2.0 (glyphlist.txt, BSD-3-Clause, Adobe), as the
  fontTools package holds it (`fontTools.agl`);
  Adobe's StandardEncoding glyph names, as fontTools holds them
  (`fontTools.encodings.StandardEncoding`);
  WinAnsiEncoding: Python's cp1252 codec; MacRomanEncoding: Python's
  mac_roman codec; both narrowed to the PDF's Latin character set below, and
  PDFDocEncoding written out here, all as the PDF format defines them;
  the built-in encodings of the standard fonts Symbol and ZapfDingbats, as
  the reportlab package holds them beside the fonts' metrics: Symbol's as
  glyph names (`reportlab.pdfbase._fontdata.encodings`), each read through
  the Adobe Glyph List; ZapfDingbats's as its codec of characters
  (`reportlab.pdfbase.rl_codecs`), since its glyph names (a1, a2, ...) are
  no names of that list;
  the CFF standard strings and the expert and expert-subset charsets as
  fontTools holds them (`fontTools.cffLib`), and the codes of the expert
  encoding written out here (it gives the expert charset's glyphs, in their
  order, these codes), as the CFF format defines them.

    /work/main/.venv/bin/python lib/vesko-text-pdf/tools/generate_encodings.py
"""
import os

from fontTools import agl
from fontTools.encodings.StandardEncoding import StandardEncoding

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, "..", "src", "encoding_tables.inc"))
CFF_OUT = os.path.normpath(os.path.join(HERE, "..", "src", "cff_tables.inc"))

# The codes of the expert encoding, one for each glyph of the expert charset
# after .notdef, in the charset's order.
EXPERT_CODES = ([32, 33, 34] + list(range(36, 64)) + list(range(65, 70)) + [73] + list(range(76, 80)) +
                [82, 83, 84] + list(range(86, 92)) + list(range(93, 127)) + [161, 162, 163] +
                list(range(166, 171)) + [172, 175, 178, 179, 182, 183, 184] + list(range(188, 198)) +
                list(range(200, 256)))


def glyph_list():
    names, notice = {}, []
    for line in agl._aglText.splitlines():
        if line.startswith("#"):
            if not line.startswith("# Format") and "Name:" not in line:
                notice.append(line[1:].strip())
            continue
        if not line.strip():
            continue
        name, values = line.split(";")
        names[name] = "".join(chr(int(v, 16)) for v in values.split())
    # The notice ends where the list's own description begins.
    cut = next(i for i, l in enumerate(notice) if l.startswith("Table version") or l.startswith("---") and i > 2)
    return names, notice[:cut]


def standard(names):
    return [ord(names[n]) if n in names and len(names[n]) == 1 else 0 for n in StandardEncoding]


def from_codec(codec, undefined, replaced):
    out = [0] * 256
    for code in range(0x20, 0x100):
        if code == 0x7F or code in undefined:
            continue
        try:
            out[code] = ord(bytes([code]).decode(codec))
        except UnicodeDecodeError:
            continue
    for code, cp in replaced.items():
        out[code] = cp
    return out


def pdfdoc():
    out = [0] * 256
    for code in range(0x20, 0x7F):
        out[code] = code
    for code in range(0xA1, 0x100):
        out[code] = code
    out[0xAD] = 0
    for code, cp in zip(range(0x18, 0x20), (0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC)):
        out[code] = cp
    high = (0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212, 0x2030,
            0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
            0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E)
    for code, cp in zip(range(0x80, 0x9F), high):
        out[code] = cp
    out[0xA0] = 0x20AC
    return out


def symbol_fonts(names):
    """The built-in encodings of Symbol and ZapfDingbats, code -> code point."""
    from reportlab.pdfbase import _fontdata
    from reportlab.pdfbase.rl_codecs import RL_Codecs

    symbol = [ord(names[n]) if n and n in names and len(names[n]) == 1 else 0
              for n in _fontdata.encodings["SymbolEncoding"]]
    RL_Codecs.register()
    dingbats = [0] * 256
    for code, name in enumerate(_fontdata.encodings["ZapfDingbatsEncoding"]):
        if name:
            text = bytes([code]).decode("zapfdingbats", "replace")
            dingbats[code] = 0 if text == "\ufffd" else ord(text)
    return symbol, dingbats


def c_string(text):
    return '"' + "".join("\\x%02x" % b if b < 0x20 or b > 0x7E or b in (0x22, 0x5C) else chr(b)
                         for b in text.encode("utf-8")) + '"'


def table(name, values):
    rows = []
    for i in range(0, 256, 16):
        rows.append("    " + ", ".join("0x%04x" % v for v in values[i:i + 16]) + ",")
    return "inline constexpr std::uint16_t %s[256] = {\n%s\n};\n" % (name, "\n".join(rows))


def sid_table(name, values, per_row=16):
    rows = []
    for i in range(0, len(values), per_row):
        rows.append("    " + ", ".join("%d" % v for v in values[i:i + per_row]) + ",")
    return "inline constexpr std::uint16_t %s[%d] = {\n%s\n};\n" % (name, len(values), "\n".join(rows))


def cff_tables():
    from fontTools import cffLib

    strings = cffLib.cffStandardStrings
    sid = {n: k for k, n in enumerate(strings)}
    expert = cffLib.cffIExpertStrings
    assert len(EXPERT_CODES) == len(expert) - 1
    encoding = [0] * 256
    for code, name in zip(EXPERT_CODES, expert[1:]):
        encoding[code] = sid[name]
    out = ["// Generated by tools/generate_encodings.py; do not edit.", "",
           "namespace vesko::text_pdf::cff_tables {", "",
           "// The glyph names of string ids 0 to %d." % (len(strings) - 1),
           "inline constexpr std::string_view kStrings[%d] = {" % len(strings)]
    for k in range(0, len(strings), 6):
        out.append("    " + " ".join(c_string(n) + "," for n in strings[k:k + 6]))
    out += ["};", ""]
    out.append("// Code to string id (0: no glyph).")
    out.append(sid_table("kExpertEncoding", encoding))
    out.append("// Glyph id to string id.")
    out.append(sid_table("kExpertCharset", [sid[n] for n in expert]))
    out.append(sid_table("kExpertSubsetCharset", [sid[n] for n in cffLib.cffExpertSubsetStrings]))
    out.append("}  // namespace vesko::text_pdf::cff_tables")
    with open(CFF_OUT, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    names, notice = glyph_list()
    # WinAnsi and MacRoman also encode the space and the hyphen at their
    # no-break and soft forms; MacRoman's mathematical signs, the currency
    # sign's later Euro and the Apple logo are not in the PDF's table.
    win = from_codec("cp1252", {0x81, 0x8D, 0x8F, 0x90, 0x9D}, {0xA0: 0x20, 0xAD: 0x2D})
    mac = from_codec("mac_roman", {0xAD, 0xB0, 0xB2, 0xB3, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBD, 0xC3, 0xC5, 0xC6,
                                   0xD7, 0xF0}, {0xCA: 0x20, 0xDB: 0x00A4})
    out = ["// Generated by tools/generate_encodings.py; do not edit.",
           "//",
           "// The glyph names and their text come from the Adobe Glyph List 2.0,",
           "// under this notice:",
           "//"]
    out += ["//   " + l if l else "//" for l in notice]
    # The names and their texts in one array of characters, and offsets into
    # it: a table of pointers would be relocated, and so written, in every
    # process that loads the reader.
    ordered = sorted(names, key=lambda n: n.encode())
    out += ["", "namespace vesko::text_pdf::tables {", "",
            "// Each glyph name followed by its text, in the order of kGlyphNames.",
            "inline constexpr char kGlyphText[] ="]
    at, entries = 0, []
    for name in ordered:
        name_size, text_size = len(name.encode()), len(names[name].encode())
        assert name_size < 256 and text_size < 256
        out.append("    %s %s" % (c_string(name), c_string(names[name])))
        entries.append("    {%d, %d, %d}," % (at, name_size, text_size))
        at += name_size + text_size
    out[-1] += ";"
    out += ["",
            "struct GlyphName {", "  std::uint32_t at;", "  std::uint8_t name_size, text_size;",
            "  constexpr std::string_view name() const { return {kGlyphText + at, name_size}; }",
            "  constexpr std::string_view text() const { return {kGlyphText + at + name_size, text_size}; }",
            "};", "",
            "// Sorted by name, byte for byte.",
            "inline constexpr GlyphName kGlyphNames[] = {"]
    out += entries
    out += ["};", ""]
    out.append(table("kStandard", standard(names)))
    out.append(table("kWinAnsi", win))
    out.append(table("kMacRoman", mac))
    out.append(table("kPdfDoc", pdfdoc()))
    symbol, dingbats = symbol_fonts(names)
    out.append("// The built-in encodings of the standard fonts Symbol and ZapfDingbats.")
    out.append(table("kSymbolEncoding", symbol))
    out.append(table("kZapfDingbatsEncoding", dingbats))
    out.append("}  // namespace vesko::text_pdf::tables")
    with open(OUT, "w") as f:
        f.write("\n".join(out) + "\n")
    cff_tables()


if __name__ == "__main__":
    main()
