// The module's PDF opens: each loads the PDF reader (`_vesko-pdf.so`,
// found next to the module) on the first PDF opened and calls its table, so
// that qpdf is not among the libraries loaded at import. A reader that
// cannot be loaded makes every PDF open fail with a message saying why.

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "pdf_readers.hpp"

namespace vesko::python {
namespace {

constexpr const char* kPdfReaderFile = "_vesko-pdf.so";

// A failed load is tried again on the next PDF: what failed it (the process
// out of descriptors or address space) may have passed.
struct LoadedPdfReader {
  std::mutex mutex;
  std::atomic<const PdfReaders*> table{nullptr};
  std::string failure;
};

LoadedPdfReader pdf_reader;

void load_pdf_reader() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&load_pdf_reader), &self) == 0 || self.dli_fname == nullptr) {
    pdf_reader.failure = "the module's own file could not be found";
    return;
  }
  std::string path = self.dli_fname;
  const auto slash = path.rfind('/');
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kPdfReaderFile;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    pdf_reader.failure = why != nullptr ? why : path + " could not be loaded";
    return;
  }
  auto entry = reinterpret_cast<decltype(&vesko_pdf_readers)>(dlsym(handle, "vesko_pdf_readers"));
  const PdfReaders* table = entry != nullptr ? entry() : nullptr;
  if (table == nullptr || table->version != PdfReaders::kVersion || table->objects_size != sizeof(pdf::PdfAdapter) ||
      table->text_size != sizeof(text_pdf::PdfText)) {
    pdf_reader.failure = path + " is not the PDF reader of this build";
    return;
  }
  pdf_reader.table.store(table, std::memory_order_release);
}

const PdfReaders* pdf_readers() {
  if (const PdfReaders* table = pdf_reader.table.load(std::memory_order_acquire)) return table;
  std::lock_guard lock(pdf_reader.mutex);
  if (pdf_reader.table.load(std::memory_order_relaxed) == nullptr) load_pdf_reader();
  return pdf_reader.table.load(std::memory_order_relaxed);
}

std::string pdf_reader_missing() {
  std::lock_guard lock(pdf_reader.mutex);
  return "the PDF reader could not be loaded: " + pdf_reader.failure;
}

}  // namespace
}  // namespace vesko::python

namespace vesko::pdf {

std::expected<PdfAdapter, PdfError> PdfAdapter::open(std::string_view bytes) {
  const python::PdfReaders* readers = python::pdf_readers();
  if (readers == nullptr) return std::unexpected(PdfError::parse(ForeignError{python::pdf_reader_missing()}));
  python::PdfOpened<PdfAdapter> opened;
  readers->open_objects(bytes, opened);
  if (opened.out_of_memory) throw std::bad_alloc();
  if (!opened.document) return std::unexpected(PdfError::parse(ForeignError{std::move(opened.failure)}));
  // Moved on this side, so that the document's operations are the module's.
  return PdfAdapter(std::move(*opened.document));
}

std::expected<PdfAdapter, PdfError> PdfAdapter::open_file(int fd) {
  const python::PdfReaders* readers = python::pdf_readers();
  if (readers == nullptr) return std::unexpected(PdfError::parse(ForeignError{python::pdf_reader_missing()}));
  python::PdfOpened<PdfAdapter> opened;
  readers->open_objects_file(fd, opened);
  if (opened.out_of_memory) throw std::bad_alloc();
  if (!opened.document) return std::unexpected(PdfError::parse(ForeignError{std::move(opened.failure)}));
  return PdfAdapter(std::move(*opened.document));
}

}  // namespace vesko::pdf

namespace vesko::text_pdf {

std::expected<PdfText, PdfTextError> PdfText::open(std::string_view bytes) {
  const python::PdfReaders* readers = python::pdf_readers();
  if (readers == nullptr) return std::unexpected(PdfTextError::parse(ForeignError{python::pdf_reader_missing()}));
  python::PdfOpened<PdfText> opened;
  readers->open_text(bytes, opened);
  if (opened.out_of_memory) throw std::bad_alloc();
  if (!opened.document) return std::unexpected(PdfTextError::parse(ForeignError{std::move(opened.failure)}));
  return PdfText(std::move(*opened.document));
}

std::expected<PdfText, PdfTextError> PdfText::open_file(int fd) {
  const python::PdfReaders* readers = python::pdf_readers();
  if (readers == nullptr) return std::unexpected(PdfTextError::parse(ForeignError{python::pdf_reader_missing()}));
  python::PdfOpened<PdfText> opened;
  readers->open_text_file(fd, opened);
  if (opened.out_of_memory) throw std::bad_alloc();
  if (!opened.document) return std::unexpected(PdfTextError::parse(ForeignError{std::move(opened.failure)}));
  return PdfText(std::move(*opened.document));
}

}  // namespace vesko::text_pdf
