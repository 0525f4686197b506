/*
 * Covers the reading of prose: choosing a reader for a text or a document, parsing the options of
 * a corpus source, gathering a treebank or a folder, and running an outside annotator. Many tests
 * hold a table of inputs beside the expected counts or error text and walk it row by row. Inputs
 * are built by hand, down to whole zip packages, and files go to a temporary directory. Folder
 * readings collect their troubles in a shared list of warnings, which fills as files are grafted,
 * so a test walks the tree before looking at the list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "vesko-open/src/open.hpp"
#include "vesko-open/src/prose.hpp"
#include "vesko-open/tests/temp_dir.hpp"

namespace vesko::open {
namespace {

using namespace std::chrono_literals;

// Tests compare the number of blocks of a kind rather than whole models, so a change in other
// blocks does not break them.
std::size_t count_kind(const text::TextModel& m, text::BlockKind kind) {
  std::size_t n = 0;
  for (const auto& b : m.blocks) n += b.kind == kind ? 1 : 0;
  return n;
}

// One sentence of a single word in the ten tab-separated columns of CoNLL-U; the blank line closes
// the sentence, so the text can be joined to itself to make two.
constexpr std::string_view kConllu = "1\tHi\thi\tINTJ\t_\t_\t0\troot\t_\t_\n\n";

// A whole zip of one stored member, as OpenDocument packages begin, with its
// central directory (the sniffer opens the archive).
std::string zip_member(std::string_view name, std::string_view body) {
  std::string out;
  // Zip numbers are little-endian whatever the host, so each is written byte by byte, low byte
  // first: u16(20) gives 14 00.
  const auto u16 = [&](std::uint32_t v) { out += char(v & 0xFF), out += char((v >> 8) & 0xFF); };
  const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  // CRC-32 in its bit-reversed form: it starts from all ones and is inverted at the end, as zip
  // requires. A wrong sum could make a zip reader refuse the member.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : body) {
    crc ^= c;
    // Subtracting the low bit from zero gives all ones or zero, so the polynomial is mixed in only
    // when the bit shifted out was 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  const auto size = static_cast<std::uint32_t>(body.size());
  const auto name_len = static_cast<std::uint32_t>(name.size());
  out += "PK\x03\x04";
  // Version 10, no flags, method 0 for stored, no time or date, then the sum and the sizes. Stored
  // data is as long as the original, so both sizes are the same.
  u16(10), u16(0), u16(0), u16(0), u16(0), u32(crc), u32(size), u32(size), u16(name_len), u16(0);
  out += name;
  out += body;
  // Taken before the directory's signature is added, as the end record must point at it. For a
  // "mimetype" member holding the 39-byte OpenDocument text type this is 30 + 8 + 39 = 77.
  const auto directory = static_cast<std::uint32_t>(out.size());
  out += "PK\x01\x02";
  u16(20), u16(10), u16(0), u16(0), u16(0), u16(0), u32(crc), u32(size), u32(size), u16(name_len);
  // The last number is the offset of the member's local header, 0 since it opens the file; the
  // ones before it are lengths, a disk number and attributes, all left empty.
  u16(0), u16(0), u16(0), u16(0), u32(0), u32(0);
  out += name;
  // Measured before the end record is added, which is no part of the directory: 46 fixed bytes and
  // the name, so 54 for "mimetype".
  const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  out += "PK\x05\x06";
  // Disk numbers are 0, and the count of entries stands twice, once for this disk and once for the
  // whole archive.
  u16(0), u16(0), u16(1), u16(1), u32(directory_size), u32(directory), u16(0);
  return out;
}

// The tests below put these eight bytes at the head of .doc and .hwp files; with them "a.doc" is a
// document, and "b.doc", which lacks them, is not.
const std::string kCompound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

TEST(ReadTextFile, ByExtensionThenContent) {
  struct Case {
    std::optional<std::string> path;
    std::string text;
    std::size_t paragraphs;  // when it reads
    std::size_t sentences;
    std::string message;     // when it fails
  };
  // The extension is looked at first, whatever its case. The same treebank line gives a sentence
  // under .conllu or without an extension, but a paragraph under .txt and the unknown .cfg, so for
  // a treebank the content decides only where there is no extension.
  const std::vector<Case> cases = {
      {"a.txt", "One.\n\nTwo.\n", 2, 0, ""},
      {"a.TXT", std::string(kConllu), 1, 0, ""},  // CoNLL-U under txt stays plain text
      {"a", std::string(kConllu), 0, 1, ""},      // without an extension the content decides
      {std::nullopt, std::string(kConllu), 0, 1, ""},
      {"a.cfg", std::string(kConllu), 1, 0, ""},  // an unknown extension never reads as CoNLL-U
      {"a.conllu", std::string(kConllu), 0, 1, ""},
      {"a.CONLLUP", "x\tHi\n", 0, 0, "reading CoNLL-U: "},
      {"a.md", "# T\n\nx\n", 1, 0, ""},
      {"a.Markdown", "- a\n\n- b\n", 2, 0, ""},
      {"a.html", "<p>x</p><p>y</p>", 2, 0, ""},
      {"a.tex", "x\n\ny % z\n", 2, 0, ""},
      {"a.LaTeX", "\\section{S}x", 1, 0, ""},
      {"a.rtf", "{\\rtf1 x\\par y}", 2, 0, ""},
      {"a.rtf", "x", 0, 0, "reading RTF: not an RTF document (no `{\\rtf` header)"},
      {"a.usfm", "\\id GEN\n\\p In the beginning.\n\\p Then.", 3, 0, ""},  // the book code, then two paragraphs
      {"a.usfm", "\\p x", 0, 0, "reading USFM: missing or unreadable resource: usfm import: missing \\id"},
      {"a.fb2", "<FictionBook><body><section><p>x</p><p>y</p></section></body></FictionBook>", 2, 0, ""},
      {"a.fb2", "<FictionBook><binary id='i'>QUJD", 0, 0,
       "reading FictionBook: missing or unreadable resource: tei import: unterminated <binary>"},
      {"a.tei", "<root/>", 0, 0, "the file declares no XML identity the text model knows"},
      {"a.xhtml", "  <p>x</p>", 1, 0, ""},  // markup read by its content
      {"a", "\n<?xml version='1.0'?><!DOCTYPE article PUBLIC '-//NLM//DTD x'><article><body><p>j</p></body></article>",
       1, 0, ""},
      {"a", "<!DOCTYPE article PUBLIC '-//NLM//DTD x'><note/>", 0, 0,
       "reading jats through the koine route: missing or unreadable resource: jats import: unexpected"},
      {"a.log", "plain words\n", 1, 0, ""},
  };
  for (const Case& c : cases) {
    // The view borrows from the table row, which outlives the call; a row without a path passes
    // none at all, which is not the same as an empty name.
    const std::optional<std::string_view> path = c.path ? std::optional<std::string_view>(*c.path) : std::nullopt;
    auto model = read_text_file(c.text, path);
    const std::string what = c.path.value_or("(no path)");
    if (!c.message.empty()) {
      ASSERT_FALSE(model) << what;
      // Only the start is compared, since some rows name just the reader's prefix and leave the
      // importer's wording open.
      EXPECT_TRUE(model.error().to_string().starts_with(c.message)) << what << ": " << model.error().to_string();
      continue;
    }
    ASSERT_TRUE(model) << what << ": " << model.error().to_string();
    EXPECT_EQ(count_kind(*model, text::BlockKind::Paragraph), c.paragraphs) << what;
    EXPECT_EQ(count_kind(*model, text::BlockKind::Sentence), c.sentences) << what;
  }
}

TEST(ReferencesStyle, AStyleLaysTheBibliographyLayer) {
  // The "[1]" in the first paragraph refers to the list item numbered 1, so a style has both a
  // citation and an entry to find.
  const std::string text = "As [1] shows.\n\n1. Smith, John. The Book Title. Chicago: University Press, 2001.\n";
  OpenContext context;
  auto plain = open_text_file(text, "a.txt", context);
  ASSERT_TRUE(plain);
  EXPECT_EQ(count_kind(*plain, text::BlockKind::Bib), 0u);
  // The style is kept in the context, so the second open of the same text differs from the first
  // by it alone.
  ASSERT_TRUE(apply_references_option("cmos", context));
  auto model = open_text_file(text, "a.txt", context);
  ASSERT_TRUE(model) << model.error().to_string();
  EXPECT_EQ(count_kind(*model, text::BlockKind::Bib), 1u);
  EXPECT_EQ(count_kind(*model, text::BlockKind::Cit), 1u);
}

// The text: road keeps a Markdown or HTML table's plain cells as one record,
// as it is never segmented; with a references style laid over the model, or
// read from a text not handed over, a block a cell.
TEST(ReferencesStyle, OnlyTheUnstyledReadingKeepsPlainCells) {
  const struct {
    const char* path;
    std::string text;
  } cases[] = {
      {"t.md", "| a | b |\n|---|---|\n| 1 | 2 |\n"},
      {"t.html", "<table><tr><th>a<th>b<tr><td>1<td>2</table>"},
  };
  for (const auto& c : cases) {
    // Each row has a context of its own: the style set further down would otherwise still hold for
    // the next row's unstyled reading.
    OpenContext context;
    // The 0 is where the text starts within the string handed over; the text route passes 3
    // instead when it steps over a byte order mark.
    auto plain = open_text_file_owned(c.text, 0, c.path, context);
    ASSERT_TRUE(plain) << plain.error().to_string();
    EXPECT_EQ(plain->plain_cells.size(), 2u) << c.path;
    auto whole = open_text_file(c.text, c.path, context);
    ASSERT_TRUE(whole) << whole.error().to_string();
    EXPECT_TRUE(whole->plain_cells.empty()) << c.path;
    ASSERT_TRUE(apply_references_option("cmos", context));
    auto styled = open_text_file_owned(c.text, 0, c.path, context);
    ASSERT_TRUE(styled) << styled.error().to_string();
    EXPECT_TRUE(styled->plain_cells.empty()) << c.path;
    // The two cells kept as records in one reading are blocks of their own in the other.
    EXPECT_EQ(plain->blocks.size() + 2, whole->blocks.size()) << c.path;
  }
}

class ProseTest : public TempDirTest {};

TEST_F(ProseTest, DocumentFormatPerSniffer) {
  const std::string odt = zip_member("mimetype", "application/vnd.oasis.opendocument.text");
  const std::string writer = zip_member("mimetype", "application/vnd.sun.xml.writer\n");
  const std::string upper = zip_member("mimetype", "application/vnd.oasis.opendocument.TEXT");
  const std::string master = zip_member("mimetype", "application/vnd.oasis.opendocument.text-master");
  const std::string sheet = zip_member("mimetype", "application/vnd.oasis.opendocument.spreadsheet");
  // The marker stands at byte 8 + 504 + 320 = 832, a multiple of 64 past the first 512 bytes; in
  // off_grid it stands at 519 instead, 7 past them. Under a .hwp name both are expected to answer
  // "hwp".
  std::string hwp = kCompound + std::string(504 + 64 * 5, '\0') + "HWP Document File" + std::string(100, '\0');
  std::string cut = kCompound + std::string(kSniffBytes, '\0');
  std::string off_grid = kCompound + std::string(504 + 7, '\0') + "HWP Document File" + std::string(100, '\0');
  struct Case {
    std::string name, bytes;
    std::optional<std::string> word;
  };
  // Names such as .docx and .epub settle the format even for an empty file, whereas .zip, .doc and
  // .uof need the right content. One word can serve several extensions: .odt, .sxw and .fodt share
  // "odt".
  const std::vector<Case> cases = {
      {"a.docx", "", "docx"},
      {"a.DOCX", "", "docx"},
      {"a.epub", "", "epub"},
      {"a.hwpx", "", "hwpx"},
      {"a.odt", "", "odt"},
      {"a.sxw", "", "odt"},
      {"a.fodt", "", "odt"},
      {"a.zip", odt, "odt"},
      {"b.zip", master, "odt"},
      {"e.ZIP", writer, "odt"},  // trimmed
      {"f.zip", upper, std::nullopt},  // case-sensitive
      {"g.zip", "PK\x03\x04 no directory", std::nullopt},
      {"c.zip", sheet, std::nullopt},
      {"d.zip", zip_member("content.xml", "<x/>"), std::nullopt},
      {"a.doc", kCompound + std::string(100, '\0'), "doc"},
      {"b.doc", "{\\rtf1 not a compound file}", std::nullopt},
      // Whatever it holds, a .hwp file goes to its reader, which says what
      // it lacks.
      {"a.hwp", hwp, "hwp"},
      {"cut.hwp", cut, "hwp"},
      {"b.hwp", off_grid, "hwp"},
      {"c.hwp", kCompound + std::string(600, '\0'), "hwp"},
      {"d.hwp", "plain text", "hwp"},
      {"a.uof", "<?xml version='1.0'?><uof:UOF xmlns:uof='http://schemas.uof.org/cn/2003/uof'/>", "uof"},
      {"a.uot", std::string(5000, ' ') + "<uof:UOF/>", std::nullopt},  // past the first 4096 bytes
      {"p.uof", zip_member("content.xml", "<uof:UOF xmlns:uof='u'/>"), "uof"},  // a package, by its member
      {"q.uof", zip_member("word/document.xml", "<w:document/>"), std::nullopt},
      {"r.uot", "PK\x03\x04 no directory", std::nullopt},
      {"a.dsl", "", "dsl"},
      {"a.DSL.dz", "\x1F\x8B anything", "dsl"},
      {"a.txt", "", std::nullopt},
      {"noext", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.name, c.bytes);
    const auto format = document_format(path);
    EXPECT_EQ(format ? std::optional<std::string>(std::string(format_word(*format))) : std::nullopt, c.word) << c.name;
  }
  // An unreadable file, or one that is not regular, has no format.
  EXPECT_FALSE(document_format((dir_ / "gone.doc").string()));
  const std::string fifo = (dir_ / "pipe.doc").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A .doc has to be looked into, so the probe reaches the FIFO and must answer at once instead of
  // waiting for a writer.
  EXPECT_FALSE(document_format(fifo));
}

// Gives the readers empty or cut-off bytes and checks that each failure opens with the reader's
// own "as ..." line, first called directly and then through the route.
TEST_F(ProseTest, DocumentReadersCarryTheirHeads) {
  OpenContext context;
  // The dictionary importer reads the file itself, by its path.
  auto dsl = open_document(DocumentFormat::Dsl, "", "x", context);
  ASSERT_FALSE(dsl);
  EXPECT_EQ(dsl.error().to_string(), "as a Lingvo DSL dictionary: x: No such file or directory");
  auto uof = open_document(DocumentFormat::Uof, "", "x", context);
  ASSERT_FALSE(uof);
  EXPECT_EQ(uof.error().to_string(), "as Uniform Office Format: not a UOF document: the root is not uof:UOF");
  auto word97 = open_document(DocumentFormat::Doc, "", "x", context);
  ASSERT_FALSE(word97);
  EXPECT_EQ(word97.error().to_string(), "as Word 97: not an OLE2 compound file: not a compound file");
  auto odt = open_document(DocumentFormat::Odt, "PK", "x", context);
  ASSERT_FALSE(odt);
  EXPECT_TRUE(odt.error().to_string().starts_with("as OpenDocument: not an OpenDocument (zip) container: "))
      << odt.error().to_string();
  auto epub = open_document(DocumentFormat::Epub, "", "x", context);
  ASSERT_FALSE(epub);
  EXPECT_TRUE(epub.error().to_string().starts_with("as EPUB: not an epub (zip) container: ")) << epub.error().to_string();
  auto word = open_document(DocumentFormat::Docx, "", "x", context);
  ASSERT_FALSE(word);
  EXPECT_TRUE(word.error().to_string().starts_with("as Word: not a docx (zip) container: ")) << word.error().to_string();
  auto hwpx = open_document(DocumentFormat::Hwpx, "", "x", context);
  ASSERT_FALSE(hwpx);
  EXPECT_TRUE(hwpx.error().to_string().starts_with("as Hangul Word Processor: not an HWPX package: "))
      << hwpx.error().to_string();
  auto hwp = open_document(DocumentFormat::Hwp, "", "x", context);
  ASSERT_FALSE(hwp);
  EXPECT_TRUE(hwp.error().to_string().starts_with("as Hangul Word Processor 5: not a readable HWP 5 document: not a compound file"))
      << hwp.error().to_string();
  // Through the route, the path heads the chain.
  const std::string broken = write("r.odt", "PK");
  // The route sets "reading" and the path above the reader's own line, which the direct calls
  // above do not have.
  auto opened = open_path("text:" + broken, OpenOptions{});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().to_string().starts_with("reading " + broken +
                                                     ": as OpenDocument: not an OpenDocument (zip) container: "))
      << opened.error().to_string();
  // A document is read from a regular file only: a FIFO is refused, not waited on.
  const std::string fifo = (dir_ / "pipe.docx").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The .docx name settles the format by itself, as the empty "a.docx" above shows, so the FIFO is
  // not turned away by sniffing. Both rules must give the same plain refusal.
  for (const std::string prefix : {"text:", "corpus:"}) {
    auto piped = open_path(prefix + fifo, OpenOptions{});
    ASSERT_FALSE(piped) << prefix;
    EXPECT_EQ(piped.error().to_string(), "reading " + fifo + ": not a regular file") << prefix;
  }
}

TEST_F(ProseTest, CorpusOptionsParseOnceAtTheFirstQuestionMark) {
  struct Case {
    std::string source;
    std::string path_or_message;
  };
  const std::string dash = " \xE2\x80\x94 ";
  const std::string supported = dash +
      "supported: conllu=, sentences=, annotate=, kobr=, cast=, places=, modernize=, notes=, format=, encoding=";
  // What follows the first "?" is cut at each "&", and an empty piece is itself an unknown option,
  // so a bare "?" and a doubled "&" both fail on "". A known name without its "=", such as
  // "annotate", fails too.
  const std::vector<Case> cases = {
      {"a.txt", "a.txt"},
      {"a.txt?notes=omit&kobr=x.kobr&kobr=y.kobr&modernize=long-s", "a.txt"},
      {"a?b.txt?notes=omit", "unknown corpus option \"b.txt?notes=omit\"" + supported},  // the first "?" splits
      {"a.txt?", "unknown corpus option \"\"" + supported},
      {"a.txt?notes=omit&&kobr=k", "unknown corpus option \"\"" + supported},
      {"a.txt?bogus=1", "unknown corpus option \"bogus=1\"" + supported},
      {"a.txt?annotate", "unknown corpus option \"annotate\"" + supported},
      {"a.txt?encoding=klingon", "unknown encoding label \"klingon\""},
      {"a.txt?format=CoNLLU", "corpus: format=CoNLLU is not a treebank format" + dash + "format= takes conllu"},
  };
  for (const Case& c : cases) {
    CorpusOptions options;
    OpenContext context;
    auto path = parse_corpus_options(c.source, options, context);
    // A parsed path and a failure's text share one column, so one comparison serves both kinds of
    // row.
    EXPECT_EQ(path ? *path : path.error().to_string(), c.path_or_message) << c.source;
  }
  CorpusOptions options;
  OpenContext context;
  ASSERT_TRUE(parse_corpus_options("a.txt?kobr=x&notes=omit&kobr=y&encoding=latin1&notes=omit", options, context));
  // Repeated kobr= values gather in the order given, while a repeated notes= still leaves a single
  // value.
  EXPECT_EQ(options.kobr, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(options.notes, "omit");
  EXPECT_EQ(context.encoding, "latin1");  // stored at once
}

TEST_F(ProseTest, CorpusClassificationAndMessages) {
  const std::string dash = " \xE2\x80\x94 ";
  const std::string txt = write("a.txt", "One.\n");
  const std::string treebank = write("t.CONLLU", std::string(kConllu));
  // The same bytes under .txt, a name that does not announce a treebank, so format=conllu has to
  // say it.
  const std::string as_txt = write("t.txt", std::string(kConllu));
  // Refused by their names, once they are there.
  const std::string pdf = write("p.pdf", "%PDF-1.4\n");
  const std::string ofd = write("o.ofd", "PK");
  const std::string zip = write("z.zip", "PK");
  std::filesystem::create_directories(dir_ / "empty");
  const std::string empty = (dir_ / "empty").string();
  struct Case {
    std::string source;
    std::string message;  // "" when it opens
  };
  // The rows also fix which complaint comes first. A missing file is reported as missing even with
  // a .pdf name, options that exclude each other are refused as a pair though the files they name
  // are not created here, and annotate= is refused without the shell permission.
  const std::vector<Case> cases = {
      {ofd, "corpus: needs a prose reading, and an OFD's is line geometry" + dash + "text:" + ofd + " reads its lines"},
      {ofd + "?format=conllu",
       "corpus: needs a prose reading, and an OFD's is line geometry" + dash + "text:" + ofd + " reads its lines"},
      {pdf + "?format=conllu",
       "corpus: needs a prose reading, and a PDF's is line geometry" + dash + "text:" + pdf + " reads its lines"},
      {zip, "corpus: over an archive is not supported yet" + dash + "mount it as text:" + zip +
                ", or corpus: one member"},
      {treebank, ""},
      {treebank + "?modernize=long-s", ""},
      {treebank + "?conllu=x.conllu", "corpus: " + treebank + " is its own annotation" + dash +
                                          "conllu= and annotate= apply to prose"},
      {as_txt + "?format=conllu", ""},
      {treebank + "?modernize=nope", "corpus: modernize: unknown spelling table"},
      {treebank + "?cast=c.csv", "corpus: reading the cast table c.csv: No such file or directory"},
      {empty, "corpus: over a directory reads its treebank" + dash + empty + " holds no .conllu file"},
      {txt + "?notes=Omit", "corpus: notes=Omit" + dash + "notes= takes omit (a note is part of the text by default)"},
      {txt + "?sentences=s&conllu=c", "corpus: sentences= is a given segmentation of its own; it takes neither "
                                      "conllu= nor annotate="},
      {txt + "?sentences=s&kobr=k", "corpus: sentences= gives the sentences as they are; kobr= does not apply"},
      {txt + "?conllu=c&annotate=cat", "corpus: takes conllu= or annotate=, not both"},
      {txt + "?annotate=cat", "corpus: annotate= runs a command; pass --allow-shell to permit it"},
      {txt + "?kobr=k", "reading k: "},
      {txt + "?notes=omit", ""},
      {(dir_ / "gone.txt").string(), "reading " + (dir_ / "gone.txt").string() + ": No such file or directory"},
      {(dir_ / "gone.pdf").string(), "reading " + (dir_ / "gone.pdf").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    auto opened = open_path("corpus:" + c.source, OpenOptions{});
    if (c.message.empty()) {
      // The error is asked for only when the check fails, as gtest evaluates the streamed part on
      // failure alone; an opened source has no error to show.
      EXPECT_TRUE(opened) << c.source << ": " << opened.error().to_string();
      if (opened) {
        EXPECT_EQ(opened->family, "text") << c.source;
      }
    } else {
      ASSERT_FALSE(opened) << c.source;
      EXPECT_TRUE(opened.error().to_string().starts_with(c.message)) << c.source << ": " << opened.error().to_string();
    }
  }
  // With the permission the annotator's output is aligned with the prose
  // it was fed; output that is no analysis of it fails behind the label.
  OpenOptions shell;
  shell.allow_shell = true;
  // The doubled backslashes leave the escapes for the shell's printf to turn into tabs and line
  // ends. Its two rows, "One" and ".", match the prose "One." that is fed in, so the alignment
  // holds.
  auto annotated = open_path(
      "corpus:" + txt + "?annotate=printf '1\\tOne\\tone\\tX\\t_\\t_\\t0\\troot\\t_\\t_\\n2\\t.\\t.\\tX\\t_\\t_\\t1\\tp\\t_\\t_\\n'",
      shell);
  ASSERT_TRUE(annotated) << annotated.error().to_string();
  EXPECT_EQ(annotated->family, "text");
  // Here cat hands back the prose itself, whose first line is no CoNLL-U row.
  auto echoed = open_path("corpus:" + txt + "?annotate=cat", shell);
  ASSERT_FALSE(echoed);
  EXPECT_TRUE(echoed.error().to_string().starts_with("corpus: CoNLL-U line 1: ")) << echoed.error().to_string();
}

TEST_F(ProseTest, TreebankDirectoriesReadAsOneModel) {
  std::filesystem::create_directories(dir_ / "tb" / "b");
  // Two sentences one level down and one beside them make the 3 counted below, so the search must
  // go into subfolders and join what it finds.
  write("tb/b/two.conllu", std::string(kConllu) + std::string(kConllu));
  write("tb/one.conllu", std::string(kConllu));
  write("tb/notes.txt", "ignored beside a treebank\n");
  const std::string tb = (dir_ / "tb").string();
  EXPECT_TRUE(is_treebank_dir(tb));
  OpenWarnings warnings;
  auto model = open_treebank_dir(tb, OpenContext{}, treebank_files(tb), "text", false, warnings);
  ASSERT_TRUE(model) << model.error().to_string();
  EXPECT_EQ(count_kind(*model, text::BlockKind::Sentence), 3u);
  EXPECT_EQ(model->source, tb);
  // A file that does not read names the directory.
  write("tb/bad.conllu", "x\tHi\n\n");
  // One file that does not read fails the whole directory, instead of being left out with a
  // warning.
  auto bad = open_path("text:" + tb, OpenOptions{});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("reading " + tb + " as CoNLL-U: ")) << bad.error().to_string();
}

TEST_F(ProseTest, ProbesSkipFifosAndLinksOutOfTheTree) {
  std::filesystem::create_directories(dir_ / "outside");
  std::filesystem::create_directories(dir_ / "tree" / "deep");
  write("outside/secret.txt", "not to be read\n");
  // The name would count as a readable text, but the target lies outside the tree, so following
  // the link would mean reading beyond the folder that was asked for.
  std::filesystem::create_symlink(dir_ / "outside" / "secret.txt", dir_ / "tree" / "key.txt");
  std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "tree" / "deep" / "out");
  // The link leads back to its own ancestor; a walk that followed such links without a check would
  // go round and round.
  std::filesystem::create_directory_symlink(dir_ / "tree", dir_ / "tree" / "deep" / "loop");
  ASSERT_EQ(::mkfifo((dir_ / "tree" / "pipe.txt").c_str(), 0600), 0);
  // A real file within the tree, but its .bin name does not make it readable, so the folder still
  // counts as holding nothing to read.
  write("tree/deep/data.bin", "x");
  const std::string tree = (dir_ / "tree").string();
  EXPECT_FALSE(holds_readable_files(tree));
  // A link that stays inside counts.
  write("tree/deep/inner.md", "# x\n");
  std::filesystem::create_symlink(dir_ / "tree" / "deep" / "inner.md", dir_ / "tree" / "inner-link.md");
  EXPECT_TRUE(holds_readable_files(tree));
}

TEST_F(ProseTest, FileReaderPerLabel) {
  write("r.docx", "PK");
  write("p.tex", "\\section{x}\n\nWords.");
  write("q.rtf", "no header");
  // An é stands once as the bare byte E9, which is not valid UTF-8 here, and once as an RTF
  // escape. The row for this file expects a model and no warning, so the bytes must not be refused
  // for failing to be UTF-8.
  write("r.rtf", "{\\rtf1\\ansi caf\xE9 \\'e9}");
  write("n.rst", "Title\n=====\n\nWords.\n");
  write("n.txt", "Words.\n");
  write("noext", "Words.\n");
  write("e.xml", "<a/>");
  write("b.fb2", "<FictionBook><body><p>Tale.</p></body></FictionBook>");
  write("x.bin", "?");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.tex").c_str(), 0600), 0);
  struct Case {
    ReadingLabel label;
    std::string name;
    std::string outcome;  // "none", "model", or the warning's cause
  };
  // The label changes the answer: under Text a .txt file is left to the caller, under Corpus the
  // same file gives a model. An outcome of "none" means the file was declined, which is no
  // failure.
  const std::vector<Case> cases = {
      {ReadingLabel::Text, "r.docx", "not a docx (zip) container: Not a zip archive"},
      {ReadingLabel::Text, "p.tex", "model"},
      {ReadingLabel::Text, "q.rtf", "not an RTF document (no `{\\rtf` header)"},
      {ReadingLabel::Text, "r.rtf", "model"},
      {ReadingLabel::Text, "n.rst", "model"},
      {ReadingLabel::Text, "n.txt", "none"},  // the compose's own prose reading takes it
      {ReadingLabel::Text, "noext", "none"},
      {ReadingLabel::Text, "e.xml", "none"},
      {ReadingLabel::Text, "x.bin", "none"},
      {ReadingLabel::Text, "pipe.tex", "none"},
      {ReadingLabel::Text, "b.fb2", "model"},
      {ReadingLabel::Corpus, "n.txt", "model"},
      {ReadingLabel::Corpus, "r.docx", "not a docx (zip) container: Not a zip archive"},
      {ReadingLabel::Corpus, "x.bin", "none"},
      {ReadingLabel::Corpus, "noext", "none"},
  };
  for (const Case& c : cases) {
    // A fresh list for each row, shared with the reader, so the counts below belong to that one
    // read.
    auto warnings = std::make_shared<OpenWarnings>();
    FileReader reader = make_file_reader(c.label, {}, false, OpenContext{}, warnings);
    const std::string path = (dir_ / c.name).string();
    auto leaf = reader.read(path);
    const std::string what = std::string(label_word(c.label)) + " " + c.name;
    if (c.outcome == "none") {
      EXPECT_FALSE(leaf) << what;
      // Declining must be silent, or a folder of unrelated files would fill the list with noise.
      EXPECT_TRUE(warnings->kept().empty()) << what;
    } else if (c.outcome == "model") {
      ASSERT_TRUE(leaf) << what;
      EXPECT_TRUE(warnings->kept().empty()) << what;
      // The document's source is the file: its root's address.
      const auto href = leaf->doc.property(leaf->doc.root(), "href");
      ASSERT_TRUE(href && href->is_text()) << what;
      EXPECT_EQ(href->text(), path) << what;
      EXPECT_FALSE(leaf->doc.children(leaf->doc.root()).empty()) << what;
    } else {
      ASSERT_TRUE(leaf) << what;  // an empty text stands in its place
      EXPECT_TRUE(leaf->doc.children(leaf->doc.root()).empty()) << what;
      // A failed file is reported once and still yields an empty document, so the fields asked of
      // it answer null and a folder reading can go on.
      ASSERT_EQ(warnings->kept().size(), 1u) << what;
      EXPECT_EQ(warnings->kept()[0], std::string(label_word(c.label)) + ": " + path +
                                         " not read, its fields answer null: " + c.outcome)
          << what;
    }
  }
}

TEST(OpenWarnings, KeepsAThousandAndCountsTheRest) {
  OpenWarnings w;
  // Pushes w0 to w1004: the first 1000 stay, so the last one kept is w999, and the remaining 5 are
  // only counted.
  for (int i = 0; i < 1005; ++i) w.push("w" + std::to_string(i));
  EXPECT_EQ(w.kept().size(), OpenWarnings::kKept);
  EXPECT_EQ(w.kept().back(), "w999");
  EXPECT_EQ(w.dropped(), 5u);
}

TEST(Annotator, RunsUnderLimitsAndKeepsItsMessages) {
  struct Case {
    std::string command;
    AnnotatorLimits limits;
    std::string output_or_message;
    bool ok;
  };
  const AnnotatorLimits defaults;
  // The command gets the text on its standard input. An exit code other than 0 turns the run into
  // a failure even if output was written, and a slow run and an oversized one are each stopped by
  // their own limit: 200 ms here, and 1000 bytes against the 100000 that head would write.
  const std::vector<Case> cases = {
      {"cat", defaults, "1\tHi\n", true},
      {"tr a-z A-Z", defaults, "1\tHI\n", true},
      {"cat; echo out; exit 3", defaults, "annotator \"cat; echo out; exit 3\" failed: exit code: 3", false},
      {"printf '\\377'", defaults, "annotator output is not UTF-8: invalid UTF-8 at byte 0", false},
      {"echo noise >&2; cat", defaults, "1\tHi\n", true},  // standard error is kept apart
      {"sleep 5", AnnotatorLimits{200ms, defaults.output_cap},
       "annotator \"sleep 5\" ran past its time limit of 200 ms and was stopped", false},
      {"head -c 100000 /dev/zero", AnnotatorLimits{defaults.wall, 1000},
       "annotator \"head -c 100000 /dev/zero\" wrote more than 1000 bytes, the most its output may hold, and was "
       "stopped",
       false},
  };
  for (const Case& c : cases) {
    auto out = run_annotator(c.command, "1\tHi\n", c.limits);
    ASSERT_EQ(out.has_value(), c.ok) << c.command << ": " << (out ? *out : out.error().to_string());
    EXPECT_EQ(out ? *out : out.error().to_string(), c.output_or_message) << c.command;
  }
}

}  // namespace
}  // namespace vesko::open

namespace vesko::open {
namespace {

// Walks every node once, so that each leaf is grafted.
std::size_t walk_all(const BoxedAdapter& doc) {
  // The stack holds nodes found but not yet visited. Asking each for its children is what brings a
  // file's reading about, so a folder's warnings are complete only once the stack has run empty.
  std::vector<NodeId> stack{doc.root()};
  std::size_t n = 0;
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    ++n;
    for (NodeId c : doc.children(id)) stack.push_back(c);
  }
  return n;
}

TEST_F(ProseTest, ADirectoryReadingKeepsItsOwnOptionsAndItsWarnings) {
  std::filesystem::create_directories(dir_ / "d");
  // The file name itself has a "?" and an "&", so splitting it like a source would go looking for
  // a file named "a".
  write("d/a?notes=Omit&x=.txt", "Words.\n");
  const std::string headless = write("d/b.rtf", "x");
  auto opened = open_path("corpus:" + (dir_ / "d").string() + "?notes=omit", OpenOptions{});
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->family, "fs");
  walk_all(std::get<BoxedSource>(opened->document).adapter);
  ASSERT_TRUE(opened->warnings);
  // Each file was read with the directory's options: the name's own
  // "notes=Omit" would have failed the first file.
  EXPECT_EQ(opened->warnings->kept(), (std::vector<std::string>{"corpus: " + headless +
                                                                " not read, its fields answer null: not an RTF "
                                                                "document (no `{\\rtf` header)"}));

  auto text = open_path("text:" + (dir_ / "d").string(), OpenOptions{});
  ASSERT_TRUE(text) << text.error().to_string();
  walk_all(std::get<BoxedSource>(text->document).adapter);
  ASSERT_TRUE(text->warnings);
  // The same bad file is reported again under the other label; the .txt file beside it brings no
  // warning in either reading.
  EXPECT_EQ(text->warnings->kept(),
            (std::vector<std::string>{"text: " + headless +
                                      " not read, its fields answer null: not an RTF document (no `{\\rtf` "
                                      "header)"}));
  // An unknown option of the directory fails the open itself.
  auto bad = open_path("corpus:" + (dir_ / "d").string() + "?bogus", OpenOptions{});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("unknown corpus option \"bogus\"")) << bad.error().to_string();
}

}  // namespace
}  // namespace vesko::open
