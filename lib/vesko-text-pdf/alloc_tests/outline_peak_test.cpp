// This binary watches resident memory: a long outline is read a few hundred
// items a parse of the file, so that a small file keeps little of its items
// beside its lines, a file of a few hundred pages is read a few dozen pages a
// parse, and a short page sets up no more than its glyphs need.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>

#include "support/resident_peak.hpp"
#include "vesko-pdf/tests/pdf_writer.hpp"
#include "vesko-text-pdf/src/pdf_text.hpp"

namespace vesko::text_pdf {
namespace {

// What opening `pdf` as text adds to the peak resident size, in a process
// of its own that opened `warm` first (what any first open sets up is no
// part of the figure); none when the open or the measure failed. An open
// that fits in what the warm one gave back adds nothing.
std::optional<std::size_t> open_growth(const std::string& pdf, const std::string& warm) {
  struct Measured {
    bool ok = false;
    std::size_t bytes = 0;
  };
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Measured m;
    bool opened = PdfText::open(warm).has_value();
    // The measure's own code (reading /proc) paged in, so that it is no part of the figure.
    (void)vesko::test::resident_peak_of([] {});
    const auto peak = vesko::test::resident_peak_of([&] { opened = opened && PdfText::open(pdf).has_value(); });
    if (peak && opened) m = Measured{true, *peak};
    const bool sent = write(fds[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  Measured m;
  if (pid < 0 || read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = Measured{};
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  if (!m.ok) return std::nullopt;
  return m.bytes;
}

TEST(OutlinePeak, ItemsAreReadInShortParses) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "freed blocks stay resident in the sanitizer's quarantine";
#endif
  // 1,500 pages of one line and an outline of four entries a page, each
  // going to its page: a file of about a megabyte.
  const int pages = 1500, per_page = 4, items = pages * per_page;
  pdf::test::PdfFile f;
  const int outlines = 4 + 2 * pages;
  f.objects.push_back("<< /Type /Catalog /Pages 2 0 R /Outlines " + std::to_string(outlines) + " 0 R >>");
  std::string kids;
  for (int k = 0; k < pages; ++k) kids += std::to_string(4 + 2 * k) + " 0 R ";
  f.objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  f.objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int k = 0; k < pages; ++k) {
    f.objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                        "/Contents " + std::to_string(5 + 2 * k) + " 0 R >>");
    f.objects.push_back(pdf::test::stream("", "BT /F1 12 Tf 72 700 Td (page " + std::to_string(k) + ") Tj ET"));
  }
  f.objects.push_back("<< /Type /Outlines /First " + std::to_string(outlines + 1) + " 0 R /Last " +
                      std::to_string(outlines + items) + " 0 R /Count " + std::to_string(items) + " >>");
  for (int j = 0; j < items; ++j) {
    const int n = outlines + 1 + j;
    std::string item = "<< /Title (Entry " + std::to_string(j) + ") /Parent " + std::to_string(outlines) + " 0 R";
    if (j > 0) item += " /Prev " + std::to_string(n - 1) + " 0 R";
    if (j + 1 < items) item += " /Next " + std::to_string(n + 1) + " 0 R";
    item += " /Dest [" + std::to_string(4 + 2 * (j / per_page)) + " 0 R /XYZ 0 " + std::to_string(700 - 10 * (j % per_page)) +
            " null] >>";
    f.objects.push_back(item);
  }
  const std::string pdf = f.bytes();
  pdf::test::PdfFile warm;
  warm.objects = {f.objects[0].substr(0, f.objects[0].find(" /Outlines")) + " >>",
                  "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", f.objects[2], f.objects[3], f.objects[4]};
  const std::optional<std::size_t> grown = open_growth(pdf, warm.bytes());
  ASSERT_TRUE(grown);
  const std::size_t bytes = *grown;
  ASSERT_GT(bytes, 0u);
  // The lines and a few hundred items' objects come to about twice the
  // file; read a thousand items a parse, at some 2 KB an item, three and a
  // half times.
  EXPECT_LT(bytes, pdf.size() * 11 / 4) << bytes << " bytes for a file of " << pdf.size();
}

TEST(PagePeak, AShortPageSetsUpLittle) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "freed blocks stay resident in the sanitizer's quarantine";
#endif
  // A page of a few dozen glyphs, some of them drawn twice over themselves
  // (which the view looks for among the glyphs drawn before), after a warm
  // open of the same file, so that only what the open allocates counts.
  const auto page = [](const std::string& words) {
    pdf::test::PdfFile f;
    f.objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                 "/Contents 5 0 R >>",
                 pdf::test::stream("", "BT /F1 12 Tf 72 700 Td (" + words + ") Tj ET BT /F1 12 Tf 72.2 700 Td (" +
                                           words + ") Tj ET BT /F1 12 Tf 72 680 Td (and a second line) Tj ET")};
    return f.bytes();
  };
  const std::string pdf = page("A few words on a short page");
  const std::optional<std::size_t> grown = open_growth(pdf, pdf);
  ASSERT_TRUE(grown);
  const std::size_t bytes = *grown;
  // Its lines and the tables of a page come to a few pages of memory; the
  // glyphs looked back over take room by the glyph, not the whole window.
  EXPECT_LT(bytes, std::size_t{96} << 10) << bytes << " bytes";
}

TEST(PagePeak, AFewHundredPagesAreReadAFewDozenAParse) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "freed blocks stay resident in the sanitizer's quarantine";
#endif
  // 256 pages of one line, each with resources of its own that qpdf holds
  // as some 500 objects while the page's parse lives: a file of about
  // 800 KB whose table is small beside its parsed pages.
  const int pages = 256;
  pdf::test::PdfFile f;
  f.objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int k = 0; k < pages; ++k) kids += std::to_string(4 + 2 * k) + " 0 R ";
  f.objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  f.objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int k = 0; k < pages; ++k) {
    std::string properties;
    for (int j = 0; j < 100; ++j) {
      properties += "/P" + std::to_string(j) + " << /A " + std::to_string(k) + " /B [1 2] /C (c) >> ";
    }
    f.objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                        "/Properties << " + properties + ">> >> /Contents " + std::to_string(5 + 2 * k) + " 0 R >>");
    f.objects.push_back(pdf::test::stream("", "BT /F1 12 Tf 72 700 Td (page " + std::to_string(k) + ") Tj ET"));
  }
  const std::string pdf = f.bytes();
  pdf::test::PdfFile warm;
  warm.objects = {f.objects[0], "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", f.objects[2], f.objects[3], f.objects[4]};
  const std::optional<std::size_t> grown = open_growth(pdf, warm.bytes());
  ASSERT_TRUE(grown);
  const std::size_t bytes = *grown;
  ASSERT_GT(bytes, 0u);
  // A parse of a quarter of the pages holds some thirteen times the file;
  // of a sixteenth to an eighth, three or four times.
  EXPECT_LT(bytes, pdf.size() * 5) << bytes << " bytes for a file of " << pdf.size();
}

}  // namespace
}  // namespace vesko::text_pdf
