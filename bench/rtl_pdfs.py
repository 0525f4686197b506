#!/usr/bin/env python3
"""Right-to-left PDF files made with the converters users run, from real
translators' strings, for bench/pdf_words.py (--made DIR).

The strings are the Arabic and Hebrew message catalogues Debian's packages
install (/usr/share/locale/{ar,he}/LC_MESSAGES/*.mo), read with Python's
gettext. Of each language a seeded choice of them, weighted towards what
right-to-left text needs read right: combining marks (harakat, niqqud),
brackets, the lam-alef ligature, words of Latin script inside the line;
each string one numbered paragraph, its markup escaped. Each language gives
a page of one column and a page of two columns (sixty paragraphs), and so
do the English strings they translate, left to right, and the Urdu
strings set in Nastaliq (Noto Nastaliq Urdu, where fontconfig finds it:
fonts-noto-core), written
as flat ODF (LibreOffice: `soffice --convert-to pdf`) and as HTML
(Chromium: `--print-to-pdf`; wkhtmltopdf), with the text each was made
from beside it (NAME.txt: one paragraph a line). A converter that is not
installed makes no file (Debian: libreoffice-writer-nogui, chromium,
wkhtmltopdf; fonts-dejavu-core draws both scripts).

    python3 bench/rtl_pdfs.py DIR [--seed 173]
"""
import argparse
import gettext
import glob
import html
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unicodedata

# A few words with their marks, for the Hebrew pages: the catalogues hold
# almost no pointed Hebrew.
POINTED = ["יְרוּשָׁלַיִם", "שָׁלוֹם", "בְּרֵאשִׁית", "תּוֹרָה"]


def catalogue(lang):
    """The translations into `lang`; for "en", the English strings the
    Arabic catalogues translate (the same producers' pages left to right)."""
    out = set()
    for path in sorted(glob.glob(f"/usr/share/locale/{'ar' if lang == 'en' else lang}/LC_MESSAGES/*.mo")):
        try:
            with open(path, "rb") as f:
                entries = gettext.GNUTranslations(f)._catalog
        except (OSError, ValueError, UnicodeDecodeError):
            continue
        for key, value in entries.items():
            if lang == "en":
                # A key with a context holds it before an EOT.
                value = (key if isinstance(key, str) else key[0]).split("\x04")[-1]
            if not isinstance(value, str):
                continue
            text = " ".join(value.split())
            if any(unicodedata.category(c) == "Cc" for c in text):
                continue
            # Format directives and keyboard accelerators are no words.
            if not text or "%" in text or "_" in text or "&" in text or "\\" in text or len(text) > 160:
                continue
            if lang != "en" and sum(1 for c in text if unicodedata.bidirectional(c) in ("R", "AL")) < 4:
                continue
            if lang == "en" and (sum(1 for c in text if c.isascii() and c.isalpha()) < 8 or not text.isascii()):
                continue
            out.add(text)
    return sorted(out)


def choose(strings, n, rng):
    def kind(s):
        if any(unicodedata.category(c) == "Mn" for c in s):
            return "marks"
        if any(c in s for c in "()[]{}"):
            return "brackets"
        if "\u0644\u0627" in s or "\u0644\u0623" in s or "\u0644\u0625" in s:
            return "lam-alef"
        if any("a" <= c.lower() <= "z" for c in s):
            return "mixed"
        return "plain"

    by_kind = {}
    for s in strings:
        by_kind.setdefault(kind(s), []).append(s)
    picked = []
    kinds = sorted(by_kind)
    while len(picked) < n and any(by_kind.values()):
        for k in kinds:
            if by_kind[k] and len(picked) < n:
                picked.append(by_kind[k].pop(rng.randrange(len(by_kind[k]))))
    return picked


def paragraphs(lang, n, rng):
    strings = catalogue(lang)
    if not strings:
        return []
    chosen = choose(strings, n, rng)
    if lang == "he":
        chosen[: len(POINTED)] = [f"{w} {s}" for w, s in zip(POINTED, chosen)]
    return [f"{k}. {s}" for k, s in enumerate(chosen, 1)]


FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls><style:font-face style:name="DejaVu Sans" svg:font-family="'DejaVu Sans'"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"/></office:font-face-decls>
<office:styles><style:default-style style:family="paragraph">
<style:paragraph-properties style:writing-mode="{mode}" fo:text-align="start"/>
<style:text-properties style:font-name="DejaVu Sans" style:font-name-complex="DejaVu Sans" fo:font-size="11pt"
 style:font-size-complex="11pt" fo:language="{lang}" style:language-complex="{lang}" style:country-complex="{country}"/>
</style:default-style></office:styles>
<office:automatic-styles>
<style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm"
 fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" fo:margin-right="2cm" style:writing-mode="{mode}">
<style:columns fo:column-count="{columns}" fo:column-gap="1cm"/></style:page-layout-properties></style:page-layout>
<style:style style:name="P1" style:family="paragraph"><style:paragraph-properties fo:margin-bottom="0.2cm"
 style:writing-mode="{mode}"/></style:style>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"/></office:master-styles>
<office:body><office:text>
{body}
</office:text></office:body></office:document>
"""

HTML = """<!doctype html>
<html lang="{lang}" dir="{dir}"><head><meta charset="utf-8"><style>
@page {{ size: A4; margin: 2cm; }}
body {{ font-family: "DejaVu Sans"; font-size: 11pt; margin: 0; }}
div.c {{ column-count: {columns}; -webkit-column-count: {columns}; column-gap: 1cm; -webkit-column-gap: 1cm; }}
p {{ margin: 0 0 0.2cm 0; }}
</style></head><body><div class="c">
{body}
</div></body></html>
"""


def run(command, timeout=300):
    try:
        subprocess.run(command, check=True, timeout=timeout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return True
    except (OSError, subprocess.SubprocessError):
        return False


def make(out_dir, seed=173):
    """Writes the files into out_dir; returns the PDFs made."""
    os.makedirs(out_dir, exist_ok=True)
    made = []
    office = shutil.which("soffice")
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    wk = shutil.which("wkhtmltopdf")
    with tempfile.TemporaryDirectory() as scratch:
        nastaliq = shutil.which("fc-list") and subprocess.run(
            ["fc-list", ":family=Noto Nastaliq Urdu", "family"], capture_output=True).stdout.strip()
        for lang, country in (("ar", "EG"), ("he", "IL"), ("en", "US"), ("ur", "PK")):
            font = "Noto Nastaliq Urdu" if lang == "ur" else "DejaVu Sans"
            if lang == "ur" and not nastaliq:
                continue
            for columns in (1, 2):
                rng = random.Random(f"{seed}-{lang}-{columns}")
                paras = paragraphs(lang, 60 if columns == 2 else 40, rng)
                if not paras:
                    continue
                name = f"{'ltr' if lang == 'en' else 'rtl'}-{lang}-{columns}col"
                source = "\n".join(paras) + "\n"
                if office:
                    body = "\n".join(f'<text:p text:style-name="P1">{html.escape(p, quote=False)}</text:p>' for p in paras)
                    fodt = os.path.join(scratch, f"{name}-libreoffice.fodt")
                    with open(fodt, "w", encoding="utf-8") as f:
                        f.write(FODT.format(lang=lang, country=country, columns=columns, body=body,
                                            mode="lr-tb" if lang == "en" else "rl-tb").replace("DejaVu Sans", font))
                    profile = "file://" + os.path.join(scratch, "profile")
                    if run([office, "--headless", "--norestore", f"-env:UserInstallation={profile}", "--convert-to",
                            "pdf", "--outdir", out_dir, fodt]):
                        made.append(os.path.join(out_dir, f"{name}-libreoffice.pdf"))
                page = os.path.join(scratch, f"{name}.html")
                with open(page, "w", encoding="utf-8") as f:
                    body = "\n".join(f"<p>{html.escape(p, quote=False)}</p>" for p in paras)
                    f.write(HTML.format(lang=lang, dir="ltr" if lang == "en" else "rtl", columns=columns, body=body)
                            .replace("DejaVu Sans", font))
                if chromium:
                    pdf = os.path.join(out_dir, f"{name}-chromium.pdf")
                    if run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-pdf-header-footer",
                            f"--print-to-pdf={pdf}", page]):
                        made.append(pdf)
                if wk:
                    pdf = os.path.join(out_dir, f"{name}-wkhtmltopdf.pdf")
                    if run([wk, "-q", "-s", "A4", page, pdf]):
                        made.append(pdf)
                for pdf in made:
                    if os.path.basename(pdf).startswith(name + "-"):
                        with open(pdf[:-4] + ".txt", "w", encoding="utf-8") as f:
                            f.write(source)
    return [p for p in made if os.path.exists(p)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--seed", type=int, default=173)
    args = ap.parse_args()
    for p in make(args.dir, args.seed):
        print(p)
    return 0


if __name__ == "__main__":
    sys.exit(main())
