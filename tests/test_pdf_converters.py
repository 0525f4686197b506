"""The PDF text view on files made by the converters users run: groff
through Ghostscript's ps2pdf, cairo (pango-view), Chromium's print to PDF
and LibreOffice, beside files our own fixtures write. Each converter that is
not installed skips its cases, but under CI (CI=true), where scripts/test
has installed them all (deps/apt/tests/vesko-text-pdf.txt)."""
import os
import shutil
import subprocess

import pytest

import _vesko

pytest.importorskip("reportlab")

CI = os.environ.get("CI") == "true"


def tool(*names):
    """The first of `names` on PATH; the case skips without one, but under CI."""
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    if CI:
        pytest.fail(f"{names[0]} is not installed")
    pytest.skip(f"{names[0]} is not installed")


def run(command, cwd=None):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    subprocess.run(command, check=True, timeout=300, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def lines_of(path):
    return _vesko.open("text:" + str(path)).values("//line::")


def pdftotext_lines(path):
    tool("pdftotext")
    done = subprocess.run(["pdftotext", "-enc", "UTF-8", str(path), "-"], check=True, capture_output=True, timeout=60)
    return [line.strip() for line in done.stdout.decode().splitlines() if line.strip()]


# ---- Turned pages ------------------------------------------------------------------

# A title centred over paragraphs whose first lines are indented: lines that
# start further along their baseline than the ones before them.
TURNED_LINES = [(120, "A centred title"), (0, "The first line of a paragraph set"),
                (0, "on a page that is turned, and its"), (20, "Indented, a second paragraph"),
                (0, "starts and runs to the end of"), (60, "its page.")]


def reportlab_turned(path, rotate, turn):
    """A page whose /Rotate is `rotate`, its text turned `turn` degrees
    counterclockwise by the transformation matrix."""
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(str(path), pageCompression=0)
    if rotate:
        c.setPageRotation(rotate)
    c.translate(306, 396)
    c.rotate(turn)
    c.setFont("Helvetica", 12)
    for k, (indent, text) in enumerate(TURNED_LINES):
        c.drawString(-200 + indent, 150 - 16 * k, text)
    c.save()
    return [text for _, text in TURNED_LINES]


ROFF = """.ll 9i
.ce
Turned pages read top first
.sp
.ti 0.5i
This landscape page is printed turned on its paper, as many manuals are, and its paragraphs begin with
indented first lines that follow the heading above them, the way Ghostscript writes a landscape page.
.sp
.ti 0.5i
The second paragraph starts indented too, and its lines run on across the page to the margin again.
.sp
.ce
A centred line
.sp
The last line of the page ends the text.
"""


def groff_landscape(path):
    """groff's PostScript of a landscape page through ps2pdf: the page's
    /Rotate 90 and its text turned by the text matrix, as Distiller writes it."""
    groff, ps2pdf = tool("groff"), tool("ps2pdf")
    with open(str(path) + ".ps", "wb") as out:
        subprocess.run([groff, "-Tps", "-P-l"], input=ROFF.encode(), stdout=out, check=True, timeout=60)
    run([ps2pdf, str(path) + ".ps", str(path)])


PARAGRAPHS = ("The first paragraph of this text runs over more than one line when it is set turned by cairo.\n"
              "A second paragraph follows it with an indented first line too.\nThe third one is short.\n")


def pango_turned(path, degrees):
    """Paragraphs with indented first lines, turned by cairo's matrix."""
    pango = tool("pango-view")
    source = str(path) + ".txt"
    with open(source, "w", encoding="utf-8") as f:
        f.write(PARAGRAPHS)
    run([pango, "-q", f"--rotate={degrees}", "--indent=30", "-w", "200", "--font=DejaVu Sans 10", "-o", str(path), source])


CHROMIUM_TURNED = """<!doctype html><html><head><meta charset="utf-8"><style>
@page { size: A4; margin: 0; } body { margin: 0; font-family: "DejaVu Sans"; font-size: 11pt; }
div.t { position: absolute; left: 15cm; top: 2cm; width: 24cm; transform: rotate(DEGdeg); transform-origin: 0 0; }
h1 { text-align: center; font-size: 14pt; } p { text-indent: 1cm; margin: 0 0 0.3cm 0; }
</style></head><body><div class="t"><h1>A table turned on its page</h1>
<p>This paragraph is set on a page turned by the matrix of its text, as a browser prints a wide table or figure
rotated to fit the paper.</p>
<p>The second paragraph begins with an indented first line and runs on across the turned page to the end.</p>
</div></body></html>
"""


def chromium_pdf(path, page):
    chromium = tool("chromium", "chromium-browser")
    source = str(path) + ".html"
    with open(source, "w", encoding="utf-8") as f:
        f.write(page)
    run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-pdf-header-footer",
         f"--print-to-pdf={path}", source])


TURNED = [
    # (case, the maker: a path to the lines as written, or None to read them as pdftotext does)
    *[(f"/Rotate {rotate}, text turned by the matrix", lambda p, r=rotate: reportlab_turned(p, r, r))
      for rotate in (90, 180, 270)],
    ("text turned by the matrix alone", lambda p: reportlab_turned(p, 0, 90)),
    ("groff landscape through ps2pdf", groff_landscape),
    *[(f"cairo, turned {degrees}", lambda p, d=degrees: pango_turned(p, d)) for degrees in (90, -90, 180)],
    ("Chromium, a block turned 90", lambda p: chromium_pdf(p, CHROMIUM_TURNED.replace("DEG", "90"))),
]


@pytest.mark.parametrize("case,make", TURNED, ids=[t[0] for t in TURNED])
def test_turned_pages_read_their_lines_top_first(tmp_path, case, make):
    path = tmp_path / "turned.pdf"
    written = make(path)
    lines = lines_of(path)
    if written is not None:
        assert lines == written
    else:
        assert lines == pdftotext_lines(path)


# ---- Letters drawn again over themselves ---------------------------------------------

# CSS makes bold without a bold font by a shadow under the text, a little
# aside or right under it: the browser draws each string twice. Letters
# that only look alike, side by side, stay.
OVERSTRUCK = ["The ledger opens at dawn, and the clerk reads it.", "A whole line drawn twice at one place.",
              "Letters side by side stay: ll ii ... 111 and oo."]
OVERSTRUCK_PAGE = """<!doctype html><html><head><meta charset="utf-8"><style>
body { font-family: "DejaVu Sans"; font-size: 12pt; } .b { text-shadow: 0.3px 0 0 currentColor; }
</style></head><body><p>The <span class="b">ledger opens</span> at dawn, and the clerk reads it.</p>
<p style="text-shadow: 0 0 0 black">A whole line drawn twice at one place.</p><p>LAST</p></body></html>
"""


def test_letters_drawn_again_over_themselves_read_once(tmp_path):
    path = tmp_path / "overstruck.pdf"
    chromium_pdf(path, OVERSTRUCK_PAGE.replace("<p>LAST</p>", f'<p class="b">{OVERSTRUCK[2]}</p>'))
    assert lines_of(path) == OVERSTRUCK
    assert pdftotext_lines(path) == OVERSTRUCK


# ---- Upright lines beside a turned block ----------------------------------------------

def weasyprint_pdf(path, page):
    """WeasyPrint's PDF of an HTML page; it skips without WeasyPrint, but under CI."""
    import importlib.util

    if importlib.util.find_spec("weasyprint") is None:
        if CI:
            pytest.fail("weasyprint is not installed")
        pytest.skip("weasyprint is not installed")
    import weasyprint

    weasyprint.HTML(string=page).write_pdf(str(path))


MIXED_PAGE = """<!doctype html><html lang="LANG" dir="DIR"><head><meta charset="utf-8"><style>
@page { size: A4; margin: 1.5cm; } body { font-family: "DejaVu Sans"; font-size: 11pt; }
.t { position: absolute; top: 4cm; left: 3cm; width: 19cm; transform-origin: 0 0;
     transform: translate(0, 20cm) rotate(-90deg); font-size: 12pt; }
.below { position: absolute; top: 25cm; }
</style></head><body>ABOVE<div class="t">TURNED</div>BELOW</body></html>
"""
MIXED = {
    "he": (["\u05e9\u05d5\u05e8\u05d4 \u05e2\u05dc\u05d9\u05d5\u05e0\u05d4 \u05e8\u05d0\u05e9\u05d5\u05e0\u05d4.",
            "\u05e9\u05d5\u05e8\u05d4 \u05e2\u05dc\u05d9\u05d5\u05e0\u05d4 \u05e9\u05e0\u05d9\u05d9\u05d4."],
           [f"\u05d4\u05e9\u05d5\u05e8\u05d4 {n} \u05e9\u05dc \u05d4\u05d2\u05d5\u05e9 \u05d4\u05de\u05e1\u05d5\u05d1\u05d1 "
            "\u05e2\u05dc \u05d4\u05d3\u05e3 \u05d4\u05d6\u05d4 \u05d0\u05e8\u05d5\u05db\u05d4 \u05de\u05d0\u05d5\u05d3." for n in range(1, 5)],
           "\u05e9\u05d5\u05e8\u05d4 \u05ea\u05d7\u05ea\u05d5\u05e0\u05d4."),
    "en": (["The first upright line.", "The second upright line."],
           [f"Line {n} of the block turned on this page runs long." for n in range(1, 5)], "A line below."),
}


@pytest.mark.parametrize("lang", ["he", "en"])
@pytest.mark.parametrize("below", [False, True], ids=["above", "above and below"])
def test_upright_lines_and_a_turned_block_read_each_in_its_frame(tmp_path, lang, below):
    # WeasyPrint turns a block by CSS; the upright lines read top first as
    # the page shows them, the block in its own frame where it stands.
    above, turned, after = MIXED[lang]
    page = (MIXED_PAGE.replace("LANG", lang).replace("DIR", "rtl" if lang == "he" else "ltr")
            .replace("ABOVE", "".join(f"<p>{t}</p>" for t in above))
            .replace("TURNED", "".join(f"<p>{t}</p>" for t in turned))
            .replace("BELOW", f'<p class="below">{after}</p>' if below else ""))
    path = tmp_path / "mixed.pdf"
    weasyprint_pdf(path, page)
    assert lines_of(path) == above + turned + ([after] if below else [])


# ---- Brackets in right-to-left lines -----------------------------------------------

# Intervals that pair no brackets, list markers alone, pairs of every kind,
# on one page.
BRACKETED = ["\u05d4\u05e7\u05d8\u05e2 [0, 1) \u05d7\u05e6\u05d9 \u05e4\u05ea\u05d5\u05d7, "
             "\u05d5\u05d4\u05e7\u05d8\u05e2 (2, 3] \u05d2\u05dd.",
             "1) \u05e4\u05e8\u05d9\u05d8 \u05e8\u05d0\u05e9\u05d5\u05df",
             "\u0623) \u0627\u0644\u0628\u0646\u062f \u0627\u0644\u0623\u0648\u0644",
             "\u0627\u0644\u0645\u062c\u0627\u0644 [0\u060c 1) \u0646\u0635\u0641 \u0645\u0641\u062a\u0648\u062d.",
             "\u05e8\u05e9\u05d9\u05de\u05d4 (\u05e7\u05e6\u05e8\u05d4) \u05d5\u05de\u05dc\u05d0\u05d4 "
             "[\u05db\u05df] {\u05d0\u05d7\u05d3}.",
             "\u00ab\u0627\u0642\u062a\u0628\u0627\u0633\u00bb \u0648 <\u0639\u0644\u0627\u0645\u0629>"]


def rtl_makers():
    import importlib.util

    spec = importlib.util.spec_from_file_location(
        "rtl_pdfs", os.path.join(os.path.dirname(__file__), "..", "bench", "rtl_pdfs.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def libreoffice_rtl(path, paragraphs, font="DejaVu Sans", lang="he", country="IL"):
    import html

    office = tool("soffice")
    makers = rtl_makers()
    body = "\n".join(f'<text:p text:style-name="P1">{html.escape(p, quote=False)}</text:p>' for p in paragraphs)
    source = os.path.join(os.path.dirname(path), "page.fodt")
    with open(source, "w", encoding="utf-8") as f:
        f.write(makers.FODT.format(lang=lang, country=country, columns=1, body=body, mode="rl-tb")
                .replace("DejaVu Sans", font))
    profile = "file://" + os.path.join(os.path.dirname(path), "profile")
    run([office, "--headless", "--norestore", f"-env:UserInstallation={profile}", "--convert-to", "pdf",
         "--outdir", os.path.dirname(path), source])
    os.replace(os.path.join(os.path.dirname(path), "page.pdf"), path)


def chromium_rtl(path, paragraphs, font="DejaVu Sans", lang="he", country="IL"):
    import html

    makers = rtl_makers()
    body = "\n".join(f"<p>{html.escape(p, quote=False)}</p>" for p in paragraphs)
    chromium_pdf(path, makers.HTML.format(lang=lang, dir="rtl", columns=1, body=body).replace("DejaVu Sans", font))


def cairo_rtl(path, paragraphs, font="DejaVu Sans", lang="he", country="IL"):
    pango = tool("pango-view")
    source = str(path) + ".txt"
    with open(source, "w", encoding="utf-8") as f:
        f.write("\n".join(paragraphs) + "\n")
    run([pango, "-q", f"--font={font} 11", "-o", str(path), source])


QT_PAGE = r"""
import html, sys
from PySide6.QtGui import QFont, QGuiApplication, QPageSize, QPdfWriter, QTextDocument
app = QGuiApplication(sys.argv[:1])
out, font, source = sys.argv[1:4]
paragraphs = open(source, encoding="utf-8").read().splitlines()
writer = QPdfWriter(out)
writer.setPageSize(QPageSize(QPageSize.A4))
writer.setResolution(300)
doc = QTextDocument()
doc.setDefaultFont(QFont(font, 11))
doc.setHtml("".join(f'<p dir="rtl">{html.escape(p)}</p>' for p in paragraphs))
doc.setPageSize(writer.pageLayout().paintRectPixels(writer.resolution()).size().toSizeF())
doc.print_(writer)
"""


def qt_rtl(path, paragraphs, font="DejaVu Sans", lang="he", country="IL"):
    """Qt's rich text printed by QPdfWriter (PySide6), on no screen."""
    import importlib.util
    import sys

    if importlib.util.find_spec("PySide6") is None:
        if CI:
            pytest.fail("PySide6 is not installed")
        pytest.skip("PySide6 is not installed")
    source = str(path) + ".txt"
    with open(source, "w", encoding="utf-8") as f:
        f.write("\n".join(paragraphs) + "\n")
    run([sys.executable, "-c", QT_PAGE, str(path), font, source])


RTL_MAKERS = [("LibreOffice", libreoffice_rtl), ("Chromium", chromium_rtl), ("cairo", cairo_rtl)]
BRACKET_MAKERS = RTL_MAKERS + [("Qt", qt_rtl)]


@pytest.mark.parametrize("case,make", BRACKET_MAKERS, ids=[m[0] for m in BRACKET_MAKERS])
@pytest.mark.parametrize("paragraphs", [BRACKETED, BRACKETED[:2], BRACKETED[1:4]],
                         ids=["pairs of every kind", "an interval and a marker", "markers and an interval"])
def test_brackets_of_right_to_left_lines_read_as_typed(tmp_path, case, make, paragraphs):
    import unicodedata

    path = str(tmp_path / "brackets.pdf")
    make(path, paragraphs)
    # Qt's maps give Arabic letters as their presentation forms.
    assert [unicodedata.normalize("NFKC", line) for line in lines_of(path)] == paragraphs


def bracket_font(path, family, heavy):
    """A TrueType font of Hebrew letters, digits and brackets made by
    fontTools; a heavy one draws each bracket with twenty copies of a glyph
    of 60,000 points, past what is read of an outline."""
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen

    chars = {" ": "space", "0": "zero", "1": "one", "2": "two", "3": "three", ",": "comma", ".": "period",
             "(": "parenleft", ")": "parenright", "[": "bracketleft", "]": "bracketright",
             **{chr(c): f"he{c:04X}" for c in range(0x05D0, 0x05EB)}}
    brackets = [g for c, g in chars.items() if c in "()[]"]
    order = [".notdef", "heavy"] + [g + ".s" for g in brackets] + list(chars.values())

    def outline(points):
        pen = TTGlyphPen(None)
        pen.moveTo(points[0])
        for p in points[1:]:
            pen.lineTo(p)
        pen.closePath()
        return pen.glyph()

    glyphs = {".notdef": outline([(50, 0), (50, 700), (450, 700), (450, 0)]), "space": TTGlyphPen(None).glyph(),
              "heavy": outline([(k % 500, (k * 7) % 700) for k in range(60000)])}
    for c, g in chars.items():
        if g in glyphs:
            continue
        if c in "()[]":
            s = 1 if c in "([" else -1
            # "(" and "[" reach their ends out right of their middles.
            shape = ([(300 + s * 100, 700), (300 - s * 100, 250), (300 + s * 100, -200), (300 + s * 160, -200),
                      (300 - s * 40, 250), (300 + s * 160, 700)] if c in "()" else
                     [(300 + s * 120, 700), (300 - s * 60, 700), (300 - s * 60, -200), (300 + s * 120, -200),
                      (300 + s * 120, -140), (300, -140), (300, 640), (300 + s * 120, 640)])
            glyphs[g + ".s"] = outline(shape)
            if heavy:
                pen = TTGlyphPen(glyphs)
                for part in [g + ".s"] + ["heavy"] * 20:
                    pen.addComponent(part, (1, 0, 0, 1, 0, 0))
                glyphs[g] = pen.glyph()
            else:
                glyphs[g] = outline(shape)
        else:
            glyphs[g] = outline([(60, 0), (60, 100 if c in ",." else 500), (440, 100 if c in ",." else 500), (440, 0)])
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({ord(c): g for c, g in chars.items()})
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({g: (300 if g == "space" else 600, 0) for g in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    if heavy:
        # More points than the maximum profile can say.
        fb.font.recalcBBoxes = False
        for name in order:
            fb.font["glyf"][name].recalcBounds(fb.font["glyf"])
        maxp = fb.font["maxp"]
        maxp.maxPoints, maxp.maxContours, maxp.maxCompositePoints = 60000, 8, 65535
        maxp.maxCompositeContours, maxp.maxComponentElements, maxp.maxComponentDepth = 40, 21, 1
    fb.save(path)


@pytest.mark.parametrize("heavy", [False, True], ids=["outlines read", "outlines past what is read"])
def test_brackets_whose_outlines_do_not_read_are_named(tmp_path, heavy):
    # cairo embeds the font as it is; brackets in right-to-left lines read
    # by which way their outlines face, and where those do not read, the
    # page says that its brackets were guessed.
    pango = tool("pango-view")
    family = "Heavy Brackets" if heavy else "Light Brackets"
    bracket_font(str(tmp_path / "brackets.ttf"), family, heavy)
    (tmp_path / "fonts.conf").write_text(
        f'<?xml version="1.0"?><fontconfig><dir>{tmp_path}</dir><include ignore_missing="yes">/etc/fonts/fonts.conf'
        f"</include><cachedir>{tmp_path}/cache</cachedir></fontconfig>")
    lines = ["\u05d0\u05d1\u05d2 [0, 1) \u05d3\u05d4\u05d5, \u05d6\u05d7\u05d8 (2, 3] \u05d9\u05db\u05dc.",
             "\u05de\u05e0\u05e1 (\u05e2\u05e4\u05e6) \u05e7\u05e8\u05e9."]
    (tmp_path / "page.txt").write_text("\n".join(lines) + "\n", encoding="utf-8")
    subprocess.run([pango, "-q", f"--font={family} 14", "-o", str(tmp_path / "page.pdf"), str(tmp_path / "page.txt")],
                   check=True, timeout=300, env=dict(os.environ, FONTCONFIG_FILE=str(tmp_path / "fonts.conf")))
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        doc = _vesko.open("text:" + str(tmp_path / "page.pdf"))
    said = [w for w in doc.warnings if "brackets in right-to-left text may read mirrored" in w]
    if heavy:
        assert said and said[0].startswith(f"reading {tmp_path / 'page.pdf'} as PDF: page 1: ")
    else:
        assert said == []
        assert doc.values("//line::") == lines


# ---- Urdu in Nastaliq ---------------------------------------------------------------

URDU = ["\u067e\u0627\u06a9\u0633\u062a\u0627\u0646 \u0627\u06cc\u06a9 \u062e\u0648\u0628\u0635\u0648\u0631\u062a "
        "\u0645\u0644\u06a9 \u06c1\u06d2\u06d4",
        "\u0645\u06cc\u06ba \u06a9\u0645\u067e\u06cc\u0648\u0679\u0631 \u067e\u0631 \u06a9\u0627\u0645 "
        "\u06a9\u0631\u062a\u0627 \u06c1\u0648\u06ba\u06d4",
        "\u0627\u0631\u062f\u0648 \u0632\u0628\u0627\u0646 \u0646\u0633\u062a\u0639\u0644\u06cc\u0642 "
        "\u0645\u06cc\u06ba \u0644\u06a9\u06be\u06cc \u062c\u0627\u062a\u06cc \u06c1\u06d2\u06d4",
        "\u06c1\u0645 \u0646\u06d2 \u06a9\u062a\u0627\u0628 \u067e\u0691\u06be\u06cc \u0627\u0648\u0631 "
        "\u0686\u0627\u0626\u06d2 \u067e\u06cc \u06a9\u0631 \u0633\u0648 \u06af\u0626\u06d2\u06d4",
        # Words whose letters do not all join: Nastaliq sets their parts apart.
        "\u0622\u0626\u0644 \u0622\u0641 \u0645\u06cc\u0646\u060c "
        "\u0646\u0627\u0626\u062c\u06cc\u0631\u06cc\u0627 "
        "\u0627\u0648\u0631 \u0645\u0648\u0631\u06cc\u062a\u0627\u0646\u06cc\u06c1"]


def nastaliq():
    """Noto Nastaliq Urdu, where fontconfig finds it (fonts-noto-core)."""
    tool("fc-list")
    found = subprocess.run(["fc-list", ":family=Noto Nastaliq Urdu", "family"], capture_output=True, timeout=60)
    if not found.stdout.strip():
        if CI:
            pytest.fail("Noto Nastaliq Urdu is not installed")
        pytest.skip("Noto Nastaliq Urdu is not installed (fonts-noto-core)")
    return "Noto Nastaliq Urdu"


@pytest.mark.parametrize("case,make", RTL_MAKERS, ids=[m[0] for m in RTL_MAKERS])
def test_nastaliq_letters_stay_in_their_words_and_lines(tmp_path, case, make):
    # Nastaliq sets the letters of a word along a sloping baseline, each
    # at its own height; the converters draw them from the left or in the
    # order they are read.
    path = str(tmp_path / "urdu.pdf")
    make(path, URDU, font=nastaliq(), lang="ur", country="PK")
    assert lines_of(path) == URDU


def weasyprint_urdu(path, paragraphs, font):
    import html

    weasyprint_pdf(path, '<!doctype html><html lang="ur" dir="rtl"><head><meta charset="utf-8"><style>'
                   f'body {{ font-family: "{font}"; font-size: 14pt; }}</style></head><body>'
                   + "".join(f"<p>{html.escape(p)}</p>" for p in paragraphs) + "</body></html>")


def pdftotext_bands(path, count):
    """The letters pdftotext reads, in `count` bands of the page from the top
    (split where its words lie furthest apart up and down)."""
    import html
    import re

    tool("pdftotext")
    done = subprocess.run(["pdftotext", "-bbox", "-enc", "UTF-8", str(path), "-"], check=True, capture_output=True,
                          timeout=60)
    words = sorted(((float(y0) + float(y1)) / 2, html.unescape(text)) for y0, y1, text in re.findall(
        r'<word xMin="[^"]*" yMin="([^"]*)" xMax="[^"]*" yMax="([^"]*)">([^<]*)</word>', done.stdout.decode()))
    gaps = sorted(range(1, len(words)), key=lambda k: words[k][0] - words[k - 1][0])[-(count - 1):]
    cuts = [0] + sorted(gaps) + [len(words)]
    return ["".join(text for _, text in words[a:b]) for a, b in zip(cuts, cuts[1:])]


def typst_urdu(path, paragraphs, font):
    import importlib.util

    if importlib.util.find_spec("typst") is None:
        if CI:
            pytest.fail("typst is not installed")
        pytest.skip("typst is not installed")
    import typst

    source = os.path.join(os.path.dirname(path), "urdu.typ")
    with open(source, "w", encoding="utf-8") as f:
        f.write(f'#set text(font: "{font}", lang: "ur", size: 14pt, dir: rtl)\n' + "\n\n".join(paragraphs) + "\n")
    with open(path, "wb") as f:
        f.write(typst.compile(source))


# WeasyPrint (pango) joins the letters of Nastaliq by raising and lowering
# them with the text rise; typst draws each letter's text on a glyph of no
# width where a dot of it lies, then its shape.
NASTALIQ_MAKERS = [("WeasyPrint", weasyprint_urdu), ("typst", typst_urdu)]


@pytest.mark.parametrize("case,make", NASTALIQ_MAKERS, ids=[m[0] for m in NASTALIQ_MAKERS])
def test_nastaliq_of_more_producers_reads_a_line_a_paragraph(tmp_path, case, make):
    # The producers' maps give some letters twice, as pdftotext shows (and
    # drops some it finds overlapping): the page reads a line a paragraph,
    # each with the letters pdftotext finds where that paragraph stands.
    path = tmp_path / "urdu.pdf"
    make(path, URDU[:4], nastaliq())
    letters = lambda text: sorted(set(c for c in text if not c.isspace() and c not in "\u202a\u202b\u202c"))
    assert [letters(line) for line in lines_of(path)] == [letters(band) for band in pdftotext_bands(path, 4)]


def test_damaged_font_programs_read_their_text(tmp_path):
    # The brackets' outlines are read from the font's own program: one cut
    # short or with bytes changed anywhere gives no outline, never a crash,
    # and the text reads as before but for those brackets.
    import random

    pikepdf = pytest.importorskip("pikepdf")
    path = tmp_path / "whole.pdf"
    chromium_rtl(str(path), BRACKETED[:2])
    whole = lines_of(path)
    assert whole == BRACKETED[:2]
    rng = random.Random(184)
    for k in range(24):
        with pikepdf.open(path) as pdf:
            for font in pdf.pages[0].Resources.Font.values():
                for described in ([font] + list(font.get("/DescendantFonts", []))):
                    program = described.get("/FontDescriptor", {}).get("/FontFile2")
                    if program is None:
                        continue
                    data = bytearray(program.read_bytes())
                    if k % 3 == 0:
                        data = data[:rng.randrange(len(data))]
                    else:
                        for _ in range(1 + k * 4):
                            data[rng.randrange(len(data))] = rng.randrange(256)
                    program.write(bytes(data))
            damaged = tmp_path / f"damaged{k}.pdf"
            pdf.save(damaged)
        lines = lines_of(damaged)
        strip = lambda ls: ["".join(c for c in l if c not in "()[]") for l in ls]
        assert strip(lines) == strip(whole), k
