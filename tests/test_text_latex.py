"""open("text:paper.tex"): LaTeX sources read into the text model."""

import random

import pytest

import _vesko


def open_tex(tmp_path, source, name="paper.tex"):
    path = tmp_path / name
    path.write_text(source, encoding="utf-8")
    return _vesko.open("text:" + str(path))


PAPER = r"""\documentclass{article}
\usepackage{hyperref}
\title{On \emph{Trees}}
\author{Ann}
\begin{document}
\maketitle
\section{Intro}\label{sec:intro}
Trees grow.% a comment
 Slowly~indeed. See \ref{sec:more} and \url{http://x.org}.
As \citet[see][p.~3]{knuth, lamport} said\footnote{A note.}.

\subsection*{More}\label{sec:more}
\begin{itemize}
\item one
\item two \index{two}
\end{itemize}
\begin{quote}
Quoted.
\end{quote}
\begin{verbatim}
  raw \text
\end{verbatim}
Math $a+b$ stays.
\begin{thebibliography}{9}
\bibitem{knuth} D. Knuth, The Art.
\end{thebibliography}
\end{document}
"""

# (query, expected)
PAPER_CASES = [
    ("//section::lemma", ["Intro", "More"]),
    ("//section::level", [3, 4]),
    ("/paragraph @| count", [0]),
    (".::title", ["On Trees"]),
    ("/footnote::text", ["A note."]),
    ("//section/paragraph::text",
     ["Trees grow. Slowly indeed. See sec:more and http://x.org. As knuth, lamport said.", "Math a+b stays."]),
    ("//cit::target", ["knuth", "lamport"]),
    ("//cit::locator", ["p. 3", "p. 3"]),
    ("//ref::target", ["sec:more", "http://x.org"]),
    ("//unordered-item::text", ["one", "two"]),
    ("//index-mark::term", ["two"]),
    ("//blockquote::text", ["Quoted."]),
    ("//verbatim::text", ["  raw \\text"]),
    ("//bib::onym", ["knuth"]),
    ("//footnote @| count", [2]),
]


@pytest.mark.parametrize("query,expected", PAPER_CASES, ids=[c[0] for c in PAPER_CASES])
def test_paper(tmp_path, query, expected):
    assert open_tex(tmp_path, PAPER).values(query) == expected


def test_preamble_metadata_and_the_latex_extension(tmp_path):
    doc = open_tex(tmp_path, PAPER, "paper.LATEX")
    assert doc.format == "text"
    assert doc.values(".::author") == ["Ann"]
    assert doc.values("//section::anchor") == ["sec:intro", "sec:more"]


# (what, source, query, expected)
PREAMBLE_CASES = [
    ("package names and options are no text",
     "\\documentclass[a4paper]{article}\n\\usepackage[utf8]{inputenc}\\PassOptionsToPackage{unicode}{hyperref}\n"
     "\\IfFileExists{upquote.sty}{\\usepackage{upquote}}{}\n\\begin{document}\nBody.\n\\end{document}\n",
     "//paragraph::text", ["Body."]),
    ("nothing after the end of the document", "\\begin{document}\nBody.\n\\end{document}\nTrailing words.\n",
     "//paragraph::text", ["Body."]),
    ("a commented begin is no body start",
     "% \\begin{document}\n\\usepackage{x}\nnot yet\n\\begin{document}\nBody.\n\\end{document}", "//paragraph::text",
     ["Body."]),
    ("authors joined by and", "\\author{Ann \\and Bo \\textbf{C}}\\date{May 2024}\n\\begin{document}x\\end{document}",
     ".::author", ["Ann"]),
    ("every author a field", "\\author{Ann \\and Bo \\textbf{C}}\\date{May 2024}\n\\begin{document}x\\end{document}",
     ".::::author", [["Ann", "Bo C"]]),
    ("the date", "\\title{T}\\date{May 2024}\n\\begin{document}x\\end{document}", ".::::date", ["May 2024"]),
    ("an empty date sets none", "\\date{}\n\\begin{document}x\\end{document}", ".::::date", [None]),
    ("a fragment without a preamble keeps its title as text", "\\title{T}\nBody.", "//paragraph::text", ["T", "Body."]),
]


@pytest.mark.parametrize("what,source,query,expected", PREAMBLE_CASES, ids=[c[0] for c in PREAMBLE_CASES])
def test_preamble(tmp_path, what, source, query, expected):
    assert open_tex(tmp_path, source).values(query) == expected


def test_pandoc_standalone_source(tmp_path):
    import shutil
    import subprocess
    if not shutil.which("pandoc"):
        pytest.skip("pandoc is not installed")
    markdown = ("---\ntitle: The Title\nauthor: Ann Smith\ndate: 2024-01-02\n---\n\n"
                "First paragraph here.\n\n# Section\n\nMore *text*.\n")
    source = tmp_path / "made.md"
    source.write_text(markdown, encoding="utf-8")
    made = tmp_path / "made.tex"
    # Without identifiers pandoc wraps no heading in a hypertarget.
    subprocess.run(["pandoc", "-s", "-f", "markdown-auto_identifiers", str(source), "-o", str(made)],
                   check=True, timeout=120)
    assert "\\usepackage" in made.read_text(encoding="utf-8")
    plain = subprocess.run(["pandoc", "-f", "latex", "-t", "plain", "--wrap=none", str(made)], check=True,
                           capture_output=True, timeout=120, text=True).stdout
    peer = [p.strip() for p in plain.split("\n\n") if p.strip()]
    doc = _vesko.open(f"text:{made}")
    assert doc.values("//paragraph::text") == [p for p in peer if p not in ("Section",)] == \
        ["First paragraph here.", "More text."]
    assert doc.values("//section::title") == ["Section"]
    assert (doc.values(".::title"), doc.values(".::author"), doc.values(".::::date")) == \
        (["The Title"], ["Ann Smith"], ["2024-01-02"])


def test_windows_line_ends_keep_paragraphs(tmp_path):
    doc = open_tex(tmp_path, "one\r\ntwo\r\n\r\nthree\r\n")
    assert doc.values("//paragraph::text") == ["one two", "three"]


def test_verse_and_notes_counters(tmp_path):
    doc = open_tex(tmp_path, "\\begin{verse}a\\\\ b\n\nc\\end{verse}x\\marginpar{m}\\endnote{e}")
    assert doc.values("//stichos::text") == ["a", "b", "c"]
    assert doc.values("/aside::text") == ["m"]
    assert doc.values("/endnote::text") == ["e"]


def test_deep_nesting_loads(tmp_path):
    doc = open_tex(tmp_path, "\\x{" * 100_000 + "core" + "}" * 100_000)
    assert "core" in doc.values("//paragraph::text")[0]


def generated_latex(rng, paragraphs):
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "end."]
    out = []
    for _ in range(paragraphs):
        parts = []
        for _ in range(rng.randint(1, 12)):
            w = rng.choice(words)
            r = rng.random()
            if r < 0.15:
                w = "\\emph{" + w + "}"
            elif r < 0.25:
                w = "\\textbf{" + w + "}"
            parts.append(w)
        out.append(" ".join(parts))
    return "\n\n".join(out) + "\n"


def test_paragraph_texts_match_pylatexenc(tmp_path):
    l2t = pytest.importorskip("pylatexenc.latex2text")
    rng = random.Random(11)
    source = generated_latex(rng, 200)
    ours = open_tex(tmp_path, source).values("//paragraph::text")
    theirs = [" ".join(p.split()) for p in l2t.LatexNodes2Text().latex_to_text(source).split("\n\n")]
    assert ours == [t for t in theirs if t]


def pandoc_blocks(path):
    """pandoc's reading of a LaTeX file: its paragraphs' texts and its tables
    (head, body rows), each cell's text as plain words."""
    import json
    import subprocess
    out = subprocess.run(["pandoc", "-f", "latex", "-t", "json", str(path)], check=True, capture_output=True,
                         timeout=120, text=True).stdout

    def plain(node):
        if isinstance(node, list):
            return "".join(plain(n) for n in node)
        if not isinstance(node, dict):
            return ""
        t, c = node.get("t"), node.get("c")
        if t == "Str":
            return c
        if t in ("Space", "SoftBreak", "LineBreak"):
            return " "
        if t == "Quoted":
            marks = ("\u201c", "\u201d") if c[0]["t"] == "DoubleQuote" else ("\u2018", "\u2019")
            return marks[0] + plain(c[1]) + marks[1]
        return plain(c) if isinstance(c, list) else ""

    def rows(rs):
        # A cell spanning columns leaves each column it covers a cell of its
        # own, empty: every cell stands under its column.
        return [[text for cell in row[1] for text in [" ".join(plain(cell[4]).split())] + [""] * (cell[3] - 1)]
                for row in rs]

    paragraphs, tables = [], []
    for block in json.loads(out)["blocks"]:
        if block["t"] == "Para":
            paragraphs.append(" ".join(plain(block["c"]).split()))
        elif block["t"] == "Table":
            _, _, _, head, bodies, _ = block["c"]
            tables.append((rows(head[1]), [r for body in bodies for r in rows(body[3])]))
    return paragraphs, tables


# (what, source): what pandoc reads as the author wrote it, read the same.
AS_PANDOC_READS = [
    ("a defined command", "\\newcommand{\\proj}{Kestrel}\n\\begin{document}\nThe \\proj{} survey and "
                          "\\proj survey.\n\\end{document}\n"),
    ("arguments and a default", "\\newcommand{\\greet}[1]{Hello, #1!}\\newcommand\\opt[2][dear]{my #1 #2}\n"
                                "\\begin{document}\n\\greet{World} To \\opt{friend}, \\opt[old]{friend}.\n"
                                "\\end{document}\n"),
    ("renewed, provided and def", "\\newcommand{\\a}{one}\\renewcommand{\\a}{two}\\providecommand{\\a}{three}\n"
                                  "\\def\\b#1{[#1]}\n\\begin{document}\n\\a{} \\b{x}\n\\end{document}\n"),
    ("a definition in the body", "Before. \\newcommand{\\w}{word} A \\w{} here.\n"),
    ("quotation marks and dashes", "``Quoted'' and `single' and don't -- pages 1--2 --- yes.\n"),
    ("a tabular", "Before.\n\n\\begin{tabular}{|l|r|}\n\\hline\na & b \\\\\nc & \\textbf{d} \\\\\n\\hline\n"
                  "\\end{tabular}\n\nAfter.\n"),
    ("a longtable with a head", "\\begin{longtable}{lll}\nk & v & w \\\\\n\\hline\n\\endhead\n1 & 2 & 3 \\\\\n"
                                "4 & \\multicolumn{2}{c}{five} \\\\\n\\end{longtable}\n"),
    ("a booktabs table in a float", "\\begin{table}\n\\centering\n\\begin{tabular}{ll}\n\\toprule\nName & Age \\\\\n"
                                    "\\midrule\nAnn & 31 \\\\[2pt]\nBo & 4\\% \\\\\n\\bottomrule\n\\end{tabular}\n"
                                    "\\end{table}\n"),
]


@pytest.mark.parametrize("source", [c[1] for c in AS_PANDOC_READS], ids=[c[0] for c in AS_PANDOC_READS])
def test_what_pandoc_reads_reads_the_same(tmp_path, source):
    import shutil
    if not shutil.which("pandoc"):
        pytest.skip("pandoc is not installed")
    doc = open_tex(tmp_path, source)
    paragraphs, tables = pandoc_blocks(tmp_path / "paper.tex")
    assert doc.values("//paragraph::text") == paragraphs
    ours = []
    for t in range(1, len(doc.values("/ordered-list")) + 1):
        titles = doc.values(f"/ordered-list[{t}]/ordered-item[1]/unordered-list/unordered-item::title")
        head = [titles] if any(titles) else []
        body = [doc.values(f"/ordered-list[{t}]/ordered-item[{i}]/unordered-list/unordered-item::text")
                for i in range(1, len(doc.values(f"/ordered-list[{t}]/ordered-item")) + 1)]
        ours.append((head, body))
    assert ours == tables


def test_definitions_that_grow_stop_at_a_bound(tmp_path):
    # Each command doubles the one before it: \wz would be 2^25 words.
    defs = "\\newcommand{\\wa}{w }" + "".join(
        f"\\newcommand{{\\w{chr(98 + i)}}}{{\\w{chr(97 + i)}\\w{chr(97 + i)}}}" for i in range(25))
    doc = open_tex(tmp_path, defs + "\n\\begin{document}\nA \\wd B \\wz C\n\\end{document}\n")
    text = doc.values("//paragraph::text")[0]
    assert text.startswith("A " + "w " * 8 + "B ")
    assert len(text) <= (4 << 20) + 8 * len(defs) + 100
    # A definition that names itself ends too.
    doc = open_tex(tmp_path, "\\newcommand{\\loop}{x\\loop}\n\\begin{document}\nA \\loop{} B\n\\end{document}\n")
    assert doc.values("//paragraph @| count") == [1]
