#!/usr/bin/env python3
"""Turned PDF pages made with the converters users run, for
bench/pdf_words.py (FILE_OR_DIR, with --pdfminer): landscape pages as
Ghostscript's ps2pdf writes them (/Rotate 90, the text turned by its
matrix) from groff's PostScript of Debian's own manual pages and from
enscript's landscape listings of a licence text, one and two columns; text
turned by cairo's matrix alone (pango-view --rotate 90, -90, 180); a block
turned by CSS in Chromium's print to PDF. A converter that is not installed
makes no file (Debian: groff-base, ghostscript, enscript, pango1.0-tools,
chromium).

    python3 bench/turned_pdfs.py DIR
"""
import argparse
import gzip
import html
import os
import shutil
import subprocess
import tempfile

LICENCE = "/usr/share/common-licenses/GPL-3"
MANUALS = ["/usr/share/man/man1/ls.1.gz", "/usr/share/man/man1/tar.1.gz"]

CHROMIUM = """<!doctype html><html><head><meta charset="utf-8"><style>
@page { size: A4; margin: 0; } body { margin: 0; font-family: "DejaVu Sans"; font-size: 11pt; }
div.t { position: absolute; left: 15cm; top: 2cm; width: 24cm; transform: rotate(90deg); transform-origin: 0 0; }
p { text-indent: 1cm; margin: 0 0 0.3cm 0; }
</style></head><body><div class="t">BODY</div></body></html>
"""


def run(command, **kw):
    try:
        subprocess.run(command, check=True, timeout=300, stderr=subprocess.DEVNULL, **kw)
        return True
    except (OSError, subprocess.SubprocessError):
        return False


def make(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    made = []
    text = open(LICENCE, encoding="utf-8").read()[:12000] if os.path.exists(LICENCE) else ""
    paragraphs = [" ".join(p.split()) for p in text.split("\n\n") if p.strip()][:12]
    with tempfile.TemporaryDirectory() as scratch:
        if shutil.which("ps2pdf"):
            if shutil.which("groff"):
                for manual in MANUALS:
                    if not os.path.exists(manual):
                        continue
                    name = os.path.basename(manual).split(".")[0]
                    ps = os.path.join(scratch, name + ".ps")
                    with open(ps, "wb") as out:
                        ok = run(["groff", "-man", "-Tps", "-P-l"], input=gzip.open(manual).read(), stdout=out)
                    pdf = os.path.join(out_dir, f"groff-{name}-landscape.pdf")
                    if ok and run(["ps2pdf", ps, pdf]):
                        made.append(pdf)
            if shutil.which("enscript") and text:
                source = os.path.join(scratch, "licence.txt")
                with open(source, "w", encoding="utf-8") as f:
                    f.write(text)
                for flags, name in ((["-r"], "1col"), (["-2r"], "2col")):
                    ps = os.path.join(scratch, name + ".ps")
                    pdf = os.path.join(out_dir, f"enscript-{name}-landscape.pdf")
                    if run(["enscript", "-q", "-B", *flags, "-o", ps, source]) and run(["ps2pdf", ps, pdf]):
                        made.append(pdf)
        if shutil.which("pango-view") and paragraphs:
            source = os.path.join(scratch, "paragraphs.txt")
            with open(source, "w", encoding="utf-8") as f:
                f.write("\n".join(paragraphs[:4]) + "\n")
            for degrees in (90, -90, 180):
                pdf = os.path.join(out_dir, f"cairo-turned{degrees}.pdf")
                if run(["pango-view", "-q", f"--rotate={degrees}", "--indent=30", "-w", "300",
                        "--font=DejaVu Sans 10", "-o", pdf, source]):
                    made.append(pdf)
        chromium = shutil.which("chromium") or shutil.which("chromium-browser")
        if chromium and paragraphs:
            page = os.path.join(scratch, "turned.html")
            with open(page, "w", encoding="utf-8") as f:
                f.write(CHROMIUM.replace("BODY", "".join(f"<p>{html.escape(p)}</p>" for p in paragraphs[:3])))
            pdf = os.path.join(out_dir, "chromium-turned90.pdf")
            if run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-pdf-header-footer",
                    f"--print-to-pdf={pdf}", page], stdout=subprocess.DEVNULL):
                made.append(pdf)
    return [p for p in made if os.path.exists(p)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    for p in make(ap.parse_args().dir):
        print(p)


if __name__ == "__main__":
    main()
