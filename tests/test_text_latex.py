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
