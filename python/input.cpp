#include "input.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <utility>

#include "error/error.hpp"
#include "encoding/utf8.hpp"
#include "vesko-code/src/code_model.hpp"
#include "vesko-json/src/json_lines_pieces.hpp"
#include "vesko-open/src/finish.hpp"
#include "vesko-text/src/conllu.hpp"
#include "vesko-text/src/text_model.hpp"
#include "vesko-text-html/src/text_html.hpp"
#include "vesko-text-markdown/src/text_markdown.hpp"

namespace vesko::pymodule {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kExtensions{{
    {"md", "markdown"},
    {"markdown", "markdown"},
    {"json", "json"},
    {"jsonl", "jsonl"},
    {"ndjson", "jsonl"},
    {"yml", "yaml"},
    {"yaml", "yaml"},
    {"toml", "toml"},
    {"csv", "csv"},
    {"tsv", "tsv"},
    {"xml", "xml"},
    {"htm", "html"},
    {"html", "html"},
    {"txt", "text"},
    {"conllu", "conllu"},
    {"conllup", "conllu"},
}};

constexpr std::array<std::string_view, 23> kFormatWords{
    "json",         "json2",         "jsonl",     "ndjson",        "yaml",          "toml",
    "csv",          "tsv",           "xml",       "html",          "markdown",      "text",
    "text-html",    "text-markdown", "corpus",    "corpus-html",   "corpus-markdown", "conllu",
    "corpus-conllu", "code-c",       "code-rust", "code-python",   "code-javascript",
};

}  // namespace

std::optional<std::string_view> format_from_extension(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  // A component whose only dot leads it (".json") has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = last.substr(dot + 1);
  if (!utf8::valid(ext)) return std::nullopt;
  std::string lowered(ext);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [e, word] : kExtensions) {
    if (e == lowered) return word;
  }
  return std::nullopt;
}

namespace {

template <class T>
std::expected<DocumentKind, std::string> wrap(std::string_view context, json::ReadResult<T>&& r) {
  if (!r) return std::unexpected(std::string(context) + r.error().to_string());
  return DocumentKind(std::in_place_type<T>, std::move(*r));
}

}  // namespace

namespace {

// A non-ASCII string as UTF-8, read a slice of code points at a time and
// written by our own encoder: the interpreter's UTF-8 encoder goes one
// character at a time, and slices keep the temporaries small. The buffer
// grows by realloc, which moves a large block's pages rather than copying
// them. Null when the string holds a lone surrogate (no exception left set),
// or with the exception set when memory runs out.
std::shared_ptr<const char> encode_slices(PyObject* o, std::size_t& size, bool& surrogate) {
  constexpr Py_ssize_t kSlice = 16384;
  surrogate = false;
  const Py_ssize_t n = PyUnicode_GetLength(o);
  if (n < 0) return nullptr;
  std::unique_ptr<Py_UCS4[]> scratch(new (std::nothrow) Py_UCS4[static_cast<std::size_t>(std::min(n, kSlice)) + 1]);
  std::size_t capacity = static_cast<std::size_t>(n) + static_cast<std::size_t>(n) / 4 + 64;
  char* out = static_cast<char*>(std::malloc(capacity));
  if (!scratch || !out) {
    std::free(out);
    PyErr_NoMemory();
    return nullptr;
  }
  std::shared_ptr<const char> owned;
  std::size_t used = 0;
  for (Py_ssize_t at = 0; at < n; at += kSlice) {
    const Py_ssize_t count = std::min(kSlice, n - at);
    py::Ref slice(count == n ? (Py_INCREF(o), o) : PyUnicode_Substring(o, at, at + count));
    if (!slice || !PyUnicode_AsUCS4(slice.get(), scratch.get(), count, 0)) {
      std::free(out);
      return nullptr;
    }
    const std::size_t room = used + 4 * static_cast<std::size_t>(count);
    if (room > capacity) {
      capacity = std::max(room, capacity + capacity / 2);
      char* grown = static_cast<char*>(std::realloc(out, capacity));
      if (!grown) {
        std::free(out);
        PyErr_NoMemory();
        return nullptr;
      }
      out = grown;
    }
    const std::size_t written =
        utf8::encode_to(std::u32string_view(reinterpret_cast<const char32_t*>(scratch.get()), static_cast<std::size_t>(count)), out + used);
    if (written == std::string_view::npos) {
      std::free(out);
      surrogate = true;
      return nullptr;
    }
    used += written;
  }
  // The unused tail goes back before the document is read beside it.
  if (char* fitted = static_cast<char*>(std::realloc(out, std::max<std::size_t>(used, 1)))) out = fitted;
  size = used;
  return std::shared_ptr<const char>(out, [](const char* p) { std::free(const_cast<char*>(p)); });
}

}  // namespace

std::optional<StrText> str_text_arg(PyObject* o, const char* name) {
  if (!PyUnicode_Check(o)) return py::text_arg(o, name).transform([](std::string_view) { return StrText{}; });
  // isascii() reads a flag of the string; an ASCII string is its own UTF-8.
  py::Ref ascii(PyObject_CallMethod(o, "isascii", nullptr));
  if (!ascii) return std::nullopt;
  if (ascii.get() == Py_True) {
    auto text = py::text_arg(o, name);
    if (!text) return std::nullopt;
    return StrText{*text, {}, o};
  }
  std::size_t size = 0;
  bool surrogate = false;
  std::shared_ptr<const char> encoded = encode_slices(o, size, surrogate);
  if (!encoded) {
    if (!surrogate) return std::nullopt;
    // Lone surrogates: the same report as for any other text argument.
    return py::text_arg(o, name).transform([](std::string_view) { return StrText{}; });
  }
  std::string_view text(encoded.get(), size);
  // A byte order mark carried into a str (text decoded without dropping it)
  // is no part of the document, as it is not in a file.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return StrText{text, std::move(encoded), nullptr};
}

std::shared_ptr<const void> StrText::owner() const {
  if (encoded) return encoded;
  if (!ascii) return {};
  Py_INCREF(ascii);
  // The last reference may go where the interpreter's lock is not held.
  return std::shared_ptr<const void>(ascii, [](const void* p) {
    const PyGILState_STATE gil = PyGILState_Ensure();
    Py_DECREF(static_cast<PyObject*>(const_cast<void*>(p)));
    PyGILState_Release(gil);
  });
}

std::string opened_only_advice(std::string_view word_or_extension) {
  std::string lowered(word_or_extension);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view what;
  if (lowered == "cbor") what = "CBOR";
  else if (lowered == "xlsx" || lowered == "xlsm" || lowered == "xlsb" || lowered == "xls" || lowered == "ods") {
    what = "workbooks";
  }
  if (what.empty()) return {};
  return " (load, loads, run and run_file read text by its format; open(path) reads " + std::string(what) + ")";
}

std::string unknown_format(std::string_view format) {
  return "unknown format: " + std::string(format) + opened_only_advice(format);
}

bool is_format_word(std::string_view format) {
  return std::find(kFormatWords.begin(), kFormatWords.end(), format) != kFormatWords.end();
}

std::expected<DocumentKind, std::string> parse_input(std::string_view text, std::string_view format,
                                                     std::shared_ptr<const void> owner, bool mapped) {
  using json::JsonAdapter;
  // A tree copies its strings out of a mapped file rather than reading them
  // in place, so that the file cut short under the document faults nothing.
  const std::shared_ptr<const void> tree_owner = mapped ? nullptr : owner;
  if (format == "json") return wrap("parsing JSON: ", JsonAdapter::parse_with(text, false, tree_owner));
  if (format == "json2") return wrap("parsing JSON: ", JsonAdapter::parse_with(text, true, tree_owner));
  if (format == "jsonl" || format == "ndjson") {
    if (auto pieces = json::JsonLinesPieces::read(text, owner, mapped)) {
      if (!*pieces) return std::unexpected("parsing JSONL: " + pieces->error().to_string());
      return open::finish(std::move(**pieces)).document;
    }
    return wrap("parsing JSONL: ", JsonAdapter::parse_lines_with(text, false, std::move(owner)));
  }
  if (format == "yaml") return wrap("parsing YAML: ", JsonAdapter::from_yaml(text, false));
  if (format == "toml") return wrap("parsing TOML: ", JsonAdapter::from_toml(text, false, tree_owner));
  if (format == "csv" || format == "tsv") {
    // Every text here was read as UTF-8 (a file checked, a str encoded).
    auto doc = csv::CsvAdapter::parse(text, format == "csv" ? ',' : '\t', std::move(owner),
                                      csv::HeldKind{.mapped = mapped, .utf8 = true});
    if (!doc) return std::unexpected("parsing CSV: " + doc.error().to_string());
    return DocumentKind(std::in_place_type<csv::CsvAdapter>, std::move(*doc));
  }
  if (format == "xml") {
    auto doc = xml::XmlAdapter::parse(text);
    if (!doc) return std::unexpected("parsing XML: " + doc.error().display());
    return DocumentKind(std::in_place_type<xml::XmlAdapter>, std::move(*doc));
  }
  if (format == "html" || format == "markdown") {
    // HTML has no parse failure; only a text too large to address is refused.
    auto doc = format == "html" ? html::HtmlAdapter::parse(text) : html::HtmlAdapter::parse_markdown(text);
    if (!doc) return std::unexpected(doc.error().display());
    return DocumentKind(std::in_place_type<html::HtmlAdapter>, std::move(*doc));
  }
  if (format == "text") return open::finish(text::from_plain(text)).document;
  if (format == "corpus") {
    // Plain text in tier mode: sentences and tokens are cut on first use.
    text::TextModel model = text::from_plain(text);
    model.segment_default();
    return open::finish(std::move(model)).document;
  }
  if (format == "text-markdown" || format == "corpus-markdown") {
    text::TextModel model = text_markdown::read(text);
    if (format == "corpus-markdown") model.segment_default();
    return open::finish(std::move(model)).document;
  }
  if (format == "text-html" || format == "corpus-html") {
    auto model = text_html::read(text);
    if (!model) return std::unexpected(std::move(model.error()));
    if (format == "corpus-html") model->segment_default();
    return open::finish(std::move(*model)).document;
  }
  if (format == "conllu" || format == "corpus-conllu") {
    auto model = format == "conllu" ? text::from_conllu(text) : text::from_conllu_corpus(text);
    if (!model) return std::unexpected("reading CoNLL-U: " + model.error());
    return open::finish(std::move(*model)).document;
  }
  if (format.starts_with("code-")) {
    static constexpr std::array<std::array<std::string_view, 3>, 4> kCode{{
        {"code-rust", "rs", "Rust"},
        {"code-python", "py", "Python"},
        {"code-javascript", "js", "JavaScript"},
        {"code-c", "c", "C"},
    }};
    for (const auto& [word, ext, language] : kCode) {
      if (word != format) continue;
      auto model = code::CodeModel::from_source(std::string(text), ext);
      if (!model) {
        const std::string why = model.error().internal ? "internal error: " + model.error().display() : model.error().display();
        return std::unexpected("parsing " + std::string(language) + " at the code level: " + why);
      }
      return open::finish(std::move(*model)).document;
    }
  }
  for (std::string_view word : kFormatWords) {
    if (word == format) {
      // The readers join as their packages land.
      return std::unexpected(VeskoError::unsupported("reading " + std::string(format) + " input").to_string());
    }
  }
  return std::unexpected(unknown_format(format));
}

}  // namespace vesko::pymodule
