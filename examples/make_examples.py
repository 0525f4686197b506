"""Write the binary examples the README's queries read, under examples/made/:
a zip of JSON orders, a Word letter, a one-page PDF, an SQLite database, a
git repository of two commits, a folder with a hidden and an ignored file
(which the checkout would not keep) and a one-page DjVu scan with a text layer
(made with djvulibre's cjb2 and djvused, which scripts/setup --tests
installs; without them there is no DjVu example).

    .venv/bin/python examples/make_examples.py

Safe to run again: each example is written anew.
"""
import json
import os
import shutil
import sqlite3
import subprocess
import zipfile
from pathlib import Path

MADE = Path(__file__).resolve().parent / "made"

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/word/document.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'
)
RELS = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
    'officeDocument" Target="word/document.xml"/></Relationships>'
)


def write_zip(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("orders/1.json", json.dumps({"id": 1, "customer": "ana", "total": 12}))
        z.writestr("orders/2.json", json.dumps({"id": 2, "customer": "ben", "total": 30}))
        z.writestr("README.txt", "Two orders.\n")


def write_docx(path, paragraphs):
    body = "".join(f"<w:p><w:r><w:t>{text}</w:t></w:r></w:p>" for text in paragraphs)
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", RELS)
        z.writestr("word/document.xml", f'<?xml version="1.0" encoding="UTF-8"?>'
                   f'<w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>')


def write_pdf(path, lines):
    content = "BT /F1 12 Tf 72 720 Td 14 TL " + " ".join(f"({line}) '" for line in lines) + " ET"
    objects = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        f"<< /Length {len(content)} >>\nstream\n{content}\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{number} 0 obj\n{body}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{offset:010d} 00000 n \n".encode() for offset in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    path.write_bytes(bytes(out))


def write_sqlite(path):
    path.unlink(missing_ok=True)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE orders (id INTEGER PRIMARY KEY, customer TEXT, total REAL)")
    db.executemany("INSERT INTO orders VALUES (?, ?, ?)", [(1, "ana", 12), (2, "ben", 30), (3, "ana", 7.5)])
    db.commit()
    db.close()


def write_git(path):
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir()
    env = dict(os.environ, GIT_AUTHOR_NAME="Ana", GIT_AUTHOR_EMAIL="ana@example.org",
               GIT_COMMITTER_NAME="Ana", GIT_COMMITTER_EMAIL="ana@example.org",
               GIT_AUTHOR_DATE="2024-03-05T10:00:00Z", GIT_COMMITTER_DATE="2024-03-05T10:00:00Z")
    def git(*args):
        subprocess.run(["git", "-c", "init.defaultBranch=main", *args], cwd=path, env=env, check=True,
                       capture_output=True)
    git("init", "-q")
    (path / "notes.txt").write_text("Ship the lamp.\n")
    git("add", ".")
    git("commit", "-q", "-m", "First notes")
    (path / "prices.json").write_text('{"lamp": 30}\n')
    git("add", ".")
    git("commit", "-q", "-m", "Add prices")


def write_project(path):
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir()
    (path / "app.json").write_text('{"name": "shop"}\n')
    (path / ".env").write_text("TOKEN=x\n")
    (path / ".gitignore").write_text("*.log\n")
    (path / "debug.log").write_text("started\n")


def write_djvu(path):
    # A blank 8 by 8 bitmap, encoded by cjb2, with a text layer of two lines.
    work = path.with_suffix(".work")
    work.mkdir(exist_ok=True)
    (work / "page.pbm").write_text("P1\n8 8\n" + "0 0 0 0 0 0 0 0\n" * 8)
    (work / "text.txt").write_text('(page 0 0 8 8 (line 0 4 8 8 (word 0 4 4 8 "Quarterly") (word 4 4 8 8 "report"))'
                                   ' (line 0 0 8 4 (word 0 0 8 4 "May")))\n')
    subprocess.run(["cjb2", str(work / "page.pbm"), str(path)], check=True, capture_output=True)
    subprocess.run(["djvused", str(path), "-e", f"select 1; set-txt {work / 'text.txt'}", "-s"], check=True,
                   capture_output=True)
    shutil.rmtree(work)


def main():
    MADE.mkdir(exist_ok=True)
    write_zip(MADE / "shop.zip")
    write_docx(MADE / "letter.docx", ["Dear Ana,", "The lamp ships in May.", "Yours, Ben"])
    write_pdf(MADE / "report.pdf", ["Quarterly report", "Sales rose in May."])
    write_sqlite(MADE / "shop.db")
    write_git(MADE / "repo")
    write_project(MADE / "project")
    if shutil.which("cjb2") and shutil.which("djvused"):
        write_djvu(MADE / "scan.djvu")
    else:
        print("djvulibre's cjb2 and djvused are not installed: no DjVu example")


if __name__ == "__main__":
    main()
