#pragma once
// The PDF opens (from bytes, or from an open file read in pieces) as the
// module's PDF reader hands them over. The reader is a shared object of its
// own (`_vesko-pdf.so`, next to the module) that holds everything that
// reaches qpdf, so qpdf with its TLS and JPEG libraries is loaded on the
// first PDF opened rather than at import. The module finds
// the table by one C name and calls through it; the documents come back
// built, and a failure as the text of qpdf's message.
//
// Both sides are built together from these declarations; the version is
// checked anyway so that a reader left from another build refuses to load.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesko-pdf/src/pdf_adapter.hpp"
#include "vesko-text-pdf/src/pdf_text.hpp"

namespace vesko::python {

template <class T>
struct PdfOpened {
  std::optional<T> document;
  std::string failure;  // when there is no document
  // Memory ran out: raised on this side, since no exception crosses over.
  bool out_of_memory = false;
};

struct PdfReaders {
  static constexpr std::uint32_t kVersion = 4;
  std::uint32_t version;
  std::uint32_t objects_size;  // sizeof(pdf::PdfAdapter) on the reader's side
  std::uint32_t text_size;     // sizeof(text_pdf::PdfText)
  void (*open_objects)(std::string_view bytes, PdfOpened<pdf::PdfAdapter>& out);
  void (*open_text)(std::string_view bytes, PdfOpened<text_pdf::PdfText>& out);
  void (*open_text_file)(int fd, PdfOpened<text_pdf::PdfText>& out);
  void (*open_objects_file)(int fd, PdfOpened<pdf::PdfAdapter>& out);
};

}  // namespace vesko::python

// The reader's one exported name.
extern "C" const vesko::python::PdfReaders* vesko_pdf_readers();
