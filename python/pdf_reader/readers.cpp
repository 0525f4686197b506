// The PDF reader loaded on first use: the opens behind the table the
// module calls. Nothing but the table's function is exported.

#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include "pdf_readers.hpp"

namespace {

using vesko::python::PdfOpened;
using vesko::python::PdfReaders;

// The message of an open's failure: its foreign error's, as the module makes
// the same error again from it.
template <class E>
std::string failure_text(const E& error) {
  const vesko::ForeignError* cause = error.cause();
  return cause != nullptr ? cause->message : error.display();
}

template <class T, class In, class Open>
void run(In bytes, PdfOpened<T>& out, Open open) {
  try {
    auto opened = open(bytes);
    if (opened) {
      out.document.emplace(std::move(*opened));
    } else {
      out.failure = failure_text(opened.error());
    }
  } catch (const std::bad_alloc&) {
    out.out_of_memory = true;
  } catch (const std::exception& e) {
    // The text view's messages say themselves that a file is no PDF.
    out.failure = std::is_same_v<T, vesko::text_pdf::PdfText> ? std::string("not a PDF: ") + e.what() : e.what();
  }
}

void open_objects(std::string_view bytes, PdfOpened<vesko::pdf::PdfAdapter>& out) {
  run(bytes, out, [](std::string_view b) { return vesko::pdf::PdfAdapter::open(b); });
}

void open_objects_file(int fd, PdfOpened<vesko::pdf::PdfAdapter>& out) {
  run(fd, out, [](int f) { return vesko::pdf::PdfAdapter::open_file(f); });
}

void open_text(std::string_view bytes, PdfOpened<vesko::text_pdf::PdfText>& out) {
  run(bytes, out, [](std::string_view b) { return vesko::text_pdf::PdfText::open(b); });
}

void open_text_file(int fd, PdfOpened<vesko::text_pdf::PdfText>& out) {
  run(fd, out, [](int f) { return vesko::text_pdf::PdfText::open_file(f); });
}

constexpr PdfReaders kReaders{PdfReaders::kVersion, sizeof(vesko::pdf::PdfAdapter),
                              sizeof(vesko::text_pdf::PdfText), &open_objects, &open_text, &open_text_file,
                              &open_objects_file};

}  // namespace

extern "C" __attribute__((visibility("default"))) const PdfReaders* vesko_pdf_readers() { return &kReaders; }
