#include "input.hpp"

#include <array>
#include <utility>

#include "error/error.hpp"
#include "encoding/utf8.hpp"

namespace vesko::pymodule {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kExtensions{{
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
  py::Ref bytes(PyUnicode_AsUTF8String(o));
  if (!bytes) {
    // Lone surrogates: the same report as for any other text argument.
    PyErr_Clear();
    return py::text_arg(o, name).transform([](std::string_view) { return StrText{}; });
  }
  char* data = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &n) != 0) return std::nullopt;
  return StrText{std::string_view(data, static_cast<std::size_t>(n)), std::move(bytes), nullptr};
}

std::shared_ptr<const void> StrText::owner() const {
  PyObject* holder = encoded ? encoded.get() : ascii;
  if (!holder) return {};
  Py_INCREF(holder);
  // The last reference may go where the interpreter's lock is not held.
  return std::shared_ptr<const void>(holder, [](const void* p) {
    const PyGILState_STATE gil = PyGILState_Ensure();
    Py_DECREF(static_cast<PyObject*>(const_cast<void*>(p)));
    PyGILState_Release(gil);
  });
}

std::expected<DocumentKind, std::string> parse_input(std::string_view text, std::string_view format,
                                                     std::shared_ptr<const void> owner) {
  using json::JsonAdapter;
  if (format == "json") return wrap("parsing JSON: ", JsonAdapter::parse_with(text, false, std::move(owner)));
  if (format == "json2") return wrap("parsing JSON: ", JsonAdapter::parse_with(text, true, std::move(owner)));
  if (format == "jsonl" || format == "ndjson") {
    return wrap("parsing JSONL: ", JsonAdapter::parse_lines_with(text, false, std::move(owner)));
  }
  if (format == "yaml") return wrap("parsing YAML: ", JsonAdapter::from_yaml(text, false));
  if (format == "toml") return wrap("parsing TOML: ", JsonAdapter::from_toml(text, false));
  if (format == "csv" || format == "tsv") {
    auto doc = csv::CsvAdapter::parse(text, format == "csv" ? ',' : '\t');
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
  for (std::string_view word : kFormatWords) {
    if (word == format) {
      // The readers join as their packages land.
      return std::unexpected(VeskoError::unsupported("reading " + std::string(format) + " input").to_string());
    }
  }
  return std::unexpected("unknown format: " + std::string(format));
}

}  // namespace vesko::pymodule
