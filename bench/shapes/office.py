"""DOCX and ODT through `text:` (rows docx-text and odt-text): short
paragraphs, tables of short cells, deep lists and dense notes, written as
the packages' XML directly (the office libraries take minutes for a few
megabytes). The figure divides by the members' inflated bytes, as the rows
do."""
import random
import zipfile

from . import Shape, words

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
DOCX_PARTS = {
    "[Content_Types].xml":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/word/document.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
        '<Override PartName="/word/numbering.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>'
        '<Override PartName="/word/footnotes.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/></Types>',
    "_rels/.rels":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
        'officeDocument" Target="word/document.xml"/></Relationships>',
    "word/_rels/document.xml.rels":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
        'numbering" Target="numbering.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/'
        'officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/></Relationships>',
    # One decimal list of nine levels.
    "word/numbering.xml":
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:numbering xmlns:w="{W}">'
        '<w:abstractNum w:abstractNumId="0">'
        + "".join(f'<w:lvl w:ilvl="{k}"><w:start w:val="1"/><w:numFmt w:val="decimal"/></w:lvl>' for k in range(9))
        + '</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>',
}
DOCX_HEAD = f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="{W}"><w:body>\n'
DOCX_TAIL = "<w:sectPr/></w:body></w:document>"
FOOTNOTES_HEAD = f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:footnotes xmlns:w="{W}">'

ODT_MANIFEST = ('<?xml version="1.0" encoding="UTF-8"?>\n<manifest:manifest xmlns:manifest="urn:oasis:names:tc:'
                'opendocument:xmlns:manifest:1.0" manifest:version="1.2"><manifest:file-entry manifest:full-path="/" '
                'manifest:media-type="application/vnd.oasis.opendocument.text"/><manifest:file-entry '
                'manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>')
ODT_HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content '
            'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.2">'
            "<office:body><office:text>\n")
ODT_TAIL = "</office:text></office:body></office:document-content>"


def streamed(z, name, nbytes, part, head, tail):
    """Member `name` of `z`: `head`, `part(i)` until about `nbytes`, `tail`;
    gives its size."""
    with z.open(name, "w", force_zip64=True) as f:
        f.write(head.encode())
        size, i = len(head.encode()), 0
        while size < nbytes:
            data = part(i).encode()
            f.write(data)
            size += len(data)
            i += 1
        f.write(tail.encode())
    return size + len(tail.encode())


def docx(part, notes=None):
    """A package whose document is `part(rng, i, notes)` repeated; a part
    that calls notes appends each note's XML to `notes`, written as the
    footnotes part."""
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        pending = []
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            total = sum(len(text.encode()) for text in DOCX_PARTS.values())
            for name, text in DOCX_PARTS.items():
                z.writestr(name, text)
            share = 0.7 if notes else 1.0
            total += streamed(z, "word/document.xml", int(nbytes * share), lambda i: part(rng, i, pending),
                              DOCX_HEAD, DOCX_TAIL)
            footnotes = FOOTNOTES_HEAD + "".join(pending) + "</w:footnotes>"
            z.writestr("word/footnotes.xml", footnotes)
            total += len(footnotes.encode())
        return total
    return make


def run(text):
    return f"<w:r><w:t>{text}</w:t></w:r>"


def docx_heading(i):
    return f'<w:p><w:pPr><w:outlineLvl w:val="{i % 3}"/></w:pPr>{run(f"Part {i}")}</w:p>\n'


def docx_short(rng, i, notes):
    """Paragraphs of one to three words, each word a run of its own."""
    return docx_heading(i) + "".join(
        "<w:p>" + "".join(run(words(rng, 1) + " ") for _ in range(rng.randint(1, 3))) + "</w:p>" for _ in range(40))


def docx_table(rng, i, notes):
    """A table of 16 columns of one- or two-digit cells, 40 rows."""
    rows = "".join("<w:tr>" + "".join(f"<w:tc><w:p>{run(rng.randrange(100))}</w:p></w:tc>" for _ in range(16))
                   + "</w:tr>" for _ in range(40))
    return f"{docx_heading(i)}<w:tbl>{rows}</w:tbl>\n"


def docx_lists(rng, i, notes):
    """A numbered list that descends through all nine levels and back."""
    levels = list(range(9)) + list(range(7, 0, -1))
    return docx_heading(i) + "".join(
        f'<w:p><w:pPr><w:numPr><w:ilvl w:val="{k}"/><w:numId w:val="1"/></w:numPr></w:pPr>{run(words(rng, 2))}</w:p>'
        for k in levels) + "\n"


def docx_notes(rng, i, notes):
    """Short paragraphs, each with a footnote of a few words."""
    out = [docx_heading(i)]
    for _ in range(10):
        n = len(notes) + 1
        notes.append(f'<w:footnote w:id="{n}"><w:p>{run(words(rng, 4))}</w:p></w:footnote>')
        out.append(f'<w:p>{run(words(rng, 5))}<w:r><w:footnoteReference w:id="{n}"/></w:r>{run(words(rng, 2))}</w:p>')
    return "".join(out) + "\n"


def odt(part):
    def make(path, nbytes, seed):
        rng = random.Random(seed)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            mimetype = "application/vnd.oasis.opendocument.text"
            z.writestr(zipfile.ZipInfo("mimetype"), mimetype, compress_type=zipfile.ZIP_STORED)
            z.writestr("META-INF/manifest.xml", ODT_MANIFEST)
            total = len(mimetype) + len(ODT_MANIFEST.encode())
            total += streamed(z, "content.xml", nbytes, lambda i: part(rng, i), ODT_HEAD, ODT_TAIL)
        return total
    return make


def odt_heading(i):
    return f'<text:h text:outline-level="{1 + i % 3}">Part {i}</text:h>\n'


def odt_short(rng, i):
    """Paragraphs of one to three words, one of them in a span."""
    return odt_heading(i) + "".join(
        f"<text:p>{words(rng, 1)} <text:span>{words(rng, rng.randint(0, 2))}</text:span></text:p>" for _ in range(40))


def odt_table(rng, i):
    rows = "".join("<table:table-row>" + "".join(
        f"<table:table-cell><text:p>{rng.randrange(100)}</text:p></table:table-cell>" for _ in range(16))
        + "</table:table-row>" for _ in range(40))
    return (f'{odt_heading(i)}<table:table table:name="T{i}"><table:table-column '
            f'table:number-columns-repeated="16"/>{rows}</table:table>\n')


def odt_lists(rng, i):
    """Lists nested six deep, two items of two words a level."""
    def level(d):
        inner = level(d + 1) if d < 5 else ""
        return (f"<text:list><text:list-item><text:p>{words(rng, 2)}</text:p></text:list-item><text:list-item>"
                f"<text:p>{words(rng, 2)}</text:p>{inner}</text:list-item></text:list>")
    return odt_heading(i) + level(0) + "\n"


def odt_notes(rng, i):
    out = [odt_heading(i)]
    for k in range(10):
        out.append(f'<text:p>{words(rng, 5)}<text:note text:id="n{i}x{k}" text:note-class="footnote">'
                   f"<text:note-citation>{k}</text:note-citation><text:note-body><text:p>{words(rng, 4)}</text:p>"
                   f"</text:note-body></text:note> {words(rng, 2)}</text:p>")
    return "".join(out) + "\n"


PYTHON_DOCX = "import docx\ndocx.Document(sys.argv[1])"
ODFPY = "from odf.opendocument import load\nload(sys.argv[1])"

SHAPES = [
    Shape("docx-text", "short-paragraphs", docx(docx_short), peer=PYTHON_DOCX),
    Shape("docx-text", "tables-16col", docx(docx_table), peer=PYTHON_DOCX),
    Shape("docx-text", "lists-9-levels", docx(docx_lists), peer=PYTHON_DOCX),
    Shape("docx-text", "notes-dense", docx(docx_notes, notes=True), peer=PYTHON_DOCX),
    Shape("odt-text", "short-paragraphs", odt(odt_short), peer=ODFPY),
    Shape("odt-text", "tables-16col", odt(odt_table), peer=ODFPY),
    Shape("odt-text", "lists-6-deep", odt(odt_lists), peer=ODFPY),
    Shape("odt-text", "notes-dense", odt(odt_notes), peer=ODFPY),
]
