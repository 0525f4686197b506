#include "functions.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "binding.hpp"
#include "document.hpp"
#include "error/error.hpp"
#include "error/interrupt.hpp"
#include "parser/fragments.hpp"
#include "highlight/highlight.hpp"
#include "input.hpp"
#include "parser/parser.hpp"
#include "platform/memory.hpp"
#include "platform/regular_file.hpp"
#include "encoding/quote.hpp"
#include "query_run.hpp"
#include "sql_handover.hpp"
#include "source/source.hpp"
#include "target/target.hpp"
#include "encoding/utf8.hpp"
#include "vesko-jq/src/jq.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-mount/src/mount_adapter.hpp"
#include "vesko-open/src/finish.hpp"
#include "vesko-open/src/open.hpp"
#include "vesko-open/src/tree_room.hpp"
#include "vesko-sql/src/sql.hpp"
#include "vesko-xpath/src/xpath.hpp"

namespace vesko::pymodule {

namespace {

using py::match_args;

template <std::size_t N>
bool bind_args(const char* fname, PyObject* args, PyObject* kwargs, const std::array<const char*, N>& names,
          std::size_t required, std::array<PyObject*, N>& out) {
  return match_args(fname, args, kwargs, names, required, out);
}

// A path or target as messages show it: a password in it is never shown.
std::string shown(std::string_view path) { return target::redact_target(path); }

// A path with a NUL would name another file to the system than the one asked
// for (the text after the NUL is ignored), so it is refused as Python does.
bool path_is_clean(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return true;
  py::raise_value_error("embedded null byte");
  return false;
}

// A path argument as the system takes it, as Python's own open does: a str
// (a name that is not UTF-8 arrives surrogate-escaped, as os.fsdecode gives
// it), bytes, or an os.PathLike giving either; the file's name in bytes.
std::optional<std::string> path_arg(PyObject* o, const char* name) {
  py::Ref p(PyOS_FSPath(o));
  if (!p) {
    PyErr_Clear();
    py::raise_argument_error(name, "expected str, bytes or os.PathLike object, not " + py::type_name(o));
    return std::nullopt;
  }
  py::Ref encoded;
  PyObject* bytes = p.get();
  if (PyUnicode_Check(bytes)) {
    encoded = py::Ref(PyUnicode_EncodeFSDefault(bytes));
    if (!encoded) return std::nullopt;
    bytes = encoded.get();
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes, &data, &size) != 0) return std::nullopt;
  const std::string_view s(data, static_cast<std::size_t>(size));
  if (!path_is_clean(s)) return std::nullopt;
  return std::string(s);
}

// A sequence of str; a str itself is refused.
std::optional<std::vector<std::string>> paths_arg(PyObject* o, const char* name) {
  if (PyUnicode_Check(o)) {
    py::raise_argument_error(name, "Can't extract `str` to `Vec`");
    return std::nullopt;
  }
  if (!PySequence_Check(o)) {
    py::raise_argument_error(name, "'" + py::type_name(o) + "' object cannot be converted to 'Sequence'");
    return std::nullopt;
  }
  const Py_ssize_t n = PySequence_Size(o);
  if (n < 0) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::Ref item(PySequence_GetItem(o, i));
    if (!item) return std::nullopt;
    auto s = path_arg(item.get(), name);
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

// Raises the OSError subclass the interpreter maps errno to (FileNotFoundError,
// ...), naming the file as the interpreter's own open does (`filename` set),
// with any password in it hidden and a name past a few hundred bytes cut to
// an excerpt, as every message quotes its input.
void raise_os_error(int err, const std::string& path) {
  const std::string name_text = open::shown(path);
  PyObject* name = py::message_text(name_text).release();
  py::Ref args(Py_BuildValue("(isN)", err, std::strerror(err), name));
  if (args) PyErr_SetObject(PyExc_OSError, args.get());
}

// Adds `note` to the exception being raised (the interpreter prints it under
// the message); a failure to add it leaves the exception as it was.
void add_note_to_raised(const std::string& note) {
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  if (value != nullptr) {
    py::Ref text = py::message_text(note);
    py::Ref done(text ? PyObject_CallMethod(value, "add_note", "O", text.get()) : nullptr);
    if (!done) PyErr_Clear();
  }
  PyErr_Restore(type, value, trace);
}

// Reads a whole file as text for the reader of `format`: a byte order mark
// picks its encoding and is dropped, an XML file may name its encoding in
// its declaration, and anything else must be UTF-8. On failure the Python
// error is set.
std::optional<platform::RegularFile> open_for_reading(const std::string& path) {
  // A FIFO would wait for a writer and a device never ends: refused before
  // the first read, a directory as the interpreter's own open refuses it.
  auto file = platform::RegularFile::open(path);
  if (!file) {
    const platform::FileRefusal& refusal = file.error();
    if (refusal.err != 0 || refusal.is_directory()) {
      raise_os_error(refusal.err != 0 ? refusal.err : EISDIR, path);
    } else {
      PyErr_SetString(PyExc_OSError, ("reading " + shown(path) + ": " + refusal.reason()).c_str());
    }
    return std::nullopt;
  }
  return std::move(*file);
}

// A file that reads but whose bytes are not UTF-8 is malformed, not
// unreadable: a ValueError naming the file and the line of the first bad
// byte (1-based) and its offset.
void raise_not_utf8(const std::string& path, std::size_t line, std::size_t byte) {
  py::raise_value_error("reading " + shown(path) + ": not valid UTF-8 at line " + std::to_string(line) + " (byte " +
                        std::to_string(byte) + ")");
}

std::size_t newlines(std::string_view bytes) { return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')); }

std::optional<std::string> read_text_file(const std::string& path, std::string_view format) {
  auto file = open_for_reading(path);
  if (!file) return std::nullopt;
  const int fd = file->fd();
  // The file is read straight into the string, a step at a time, with no
  // bounce buffer and no zeroing of room the read then overwrites. Its
  // stated size (plus one, to meet the end) is the first room; a file that
  // grew, or states no size, doubles it.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  std::size_t room = file->size() > 0 ? static_cast<std::size_t>(file->size()) + 1 : kStep;
  std::string text;
  std::size_t have = 0;
  int err = 0;
  bool ended = false, stopped = false;
  while (!ended && err == 0 && !stopped) {
    text.resize_and_overwrite(room, [&](char* buf, std::size_t cap) {
      std::size_t used = have;
      platform::advise_huge_pages(buf + used, cap - used);
      while (used < cap) {
        const ssize_t n = ::read(fd, buf + used, std::min(cap - used, kStep));
        if (n < 0) {
          if (errno == EINTR) continue;
          err = errno;
          break;
        }
        if (n == 0) {
          ended = true;
          break;
        }
        used += static_cast<std::size_t>(n);
        if (interrupt::poll(static_cast<std::uint64_t>(n))) {
          stopped = true;
          break;
        }
      }
      have = used;
      return used;
    });
    room *= 2;
  }
  if (err != 0) {
    raise_os_error(err, path);
    return std::nullopt;
  }
  if (stopped) return std::nullopt;  // the signal's exception is raised when the call ends
  // Most files carry no mark and no declaration: they are checked in place,
  // without the copy that decoding makes.
  const bool marked = text.starts_with("\xEF\xBB\xBF") || text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
  if (!marked && (format != "xml" || !source::xml_declared_encoding(text)) && utf8::valid(text)) return text;
  source::DecodeOptions options;
  if (format == "xml") {
    options.sniffer = [](std::string_view, std::string_view bytes) { return source::xml_declared_encoding(bytes); };
  }
  auto decoded = source::decode_bytes(options, path, text);
  if (!decoded) {
    if (decoded.error().kind == source::DecodeError::Kind::UnknownLabel) {
      py::raise_value_error("decoding error: the XML declaration names the unknown encoding " +
                            debug_quote(decoded.error().label));
    } else {
      const std::size_t bad = utf8::valid_up_to(text);
      raise_not_utf8(path, 1 + newlines(std::string_view(text).substr(0, bad)), bad);
    }
    return std::nullopt;
  }
  return std::move(decoded->text);
}

// A large file's text held where it lies (mapped) when the reader can take
// it as UTF-8 as written; none when it is to be read by read_text_file,
// which says what is wrong with it. `failed` is set, with the Python error,
// when the memory cannot hold the mapping.
std::optional<open::HeldText> held_text_file(const std::string& path, std::string_view format, bool& failed) {
  failed = false;
  // An XML file may declare an encoding of its own.
  if (format == "xml") return std::nullopt;
  open::OpenContext context;
  context.set_encoding("utf-8");
  auto held = open::map_input(path, context);
  if (!held) {
    if (held.error().os_error() == ENOMEM) {
      PyErr_SetString(PyExc_MemoryError, held.error().to_string().c_str());
      failed = true;
    }
    return std::nullopt;
  }
  return std::move(*held);
}

// A file's text a piece at a time, each checked as read_text_file checks the
// whole: pieces end at a character's boundary and must be UTF-8. A failure
// (a read error, malformed UTF-8, a signal) ends the pieces; `raise` then
// sets the error read_text_file would set.
class FilePieces {
 public:
  // Small beside the document, large beside libyaml's own reads.
  static constexpr std::size_t kStep = std::size_t{1} << 16;

  explicit FilePieces(int fd) : fd_(fd), buf_(kStep + 4) {}

  // The first piece, read before any is handed over: whether the text
  // begins with a byte order mark, which read_text_file decodes as a whole.
  bool marked() {
    if (!filled_) fill();
    return marked_;
  }
  std::optional<std::size_t> operator()(char* out, std::size_t size) {
    if (at_ == ready_ && !fill()) {
      if (failed()) return std::nullopt;
      return 0;
    }
    const std::size_t n = std::min(size, ready_ - at_);
    std::memcpy(out, buf_.data() + at_, n);
    at_ += n;
    return n;
  }
  bool failed() const { return err_ != 0 || invalid_ || stopped_; }
  // Reads the rest, checked as the rest, once the reading of the pieces has
  // stopped early (a YAML error): what the whole file fails on goes first.
  void drain() {
    while (!failed() && fill()) at_ = ready_;
  }
  // Sets the error of the failure; false when there was none.
  bool raise(const std::string& path) const {
    if (err_ != 0) {
      raise_os_error(err_, path);
    } else if (stopped_) {
      // The signal's exception is raised when the call ends.
    } else if (invalid_) {
      raise_not_utf8(path, 1 + bad_lines_, bad_);
    } else {
      return false;
    }
    return true;
  }

 private:
  // The next piece: the bytes of a character cut at the last one's end
  // first, then up to kStep more, up to the last whole character.
  bool fill() {
    if (ended_ || failed()) return false;
    filled_ = true;
    const std::size_t carried = end_ - ready_;
    std::memmove(buf_.data(), buf_.data() + ready_, carried);
    std::size_t have = carried;
    while (have < carried + kStep) {
      const ssize_t n = ::read(fd_, buf_.data() + have, carried + kStep - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        err_ = errno;
        return false;
      }
      if (n == 0) {
        ended_ = true;
        break;
      }
      have += static_cast<std::size_t>(n);
      if (interrupt::poll(static_cast<std::uint64_t>(n))) {
        stopped_ = true;
        return false;
      }
    }
    if (carried == 0 && !std::exchange(seen_head_, true)) {
      const std::string_view head(buf_.data(), have);
      marked_ = head.starts_with("\xEF\xBB\xBF") || head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF");
    }
    std::size_t cut = have;
    if (!ended_) {
      // A character the piece's end splits waits for the next piece.
      for (std::size_t back = 1; back <= 3 && back <= have; ++back) {
        const auto lead = static_cast<unsigned char>(buf_[have - back]);
        if ((lead & 0xC0) == 0x80) continue;
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length > back) cut = have - back;
        break;
      }
    }
    const std::string_view piece(buf_.data(), cut);
    if (!utf8::valid(piece)) {
      invalid_ = true;
      const std::size_t within = utf8::valid_up_to(piece);
      bad_ = offset_ + ready_ + within;
      bad_lines_ = lines_ + ready_lines_ + newlines(piece.substr(0, within));
      return false;
    }
    // Where the pieces before the next one end, for a bad byte's line.
    offset_ += ready_;
    lines_ += ready_lines_;
    ready_lines_ = newlines(piece);
    at_ = 0;
    ready_ = cut;
    end_ = have;
    return cut > 0 || !ended_;
  }

  int fd_;
  std::vector<char> buf_;
  std::size_t at_ = 0, ready_ = 0, end_ = 0;
  // The bytes and lines of the pieces before the ready one, the lines of
  // the ready one, and the offset and lines before the first bad byte.
  std::size_t offset_ = 0, lines_ = 0, ready_lines_ = 0, bad_ = 0, bad_lines_ = 0;
  int err_ = 0;
  bool filled_ = false, seen_head_ = false, marked_ = false, ended_ = false, invalid_ = false, stopped_ = false;
};

std::optional<std::string> inferred_format(const std::string& path) {
  auto word = format_from_extension(path);
  if (!word) {
    // A file that is not there is that, whatever its name would choose.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno != 0) {
      raise_os_error(errno, path);
      return std::nullopt;
    }
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    py::raise_value_error("cannot infer format from extension: " + shown(path) +
                          (has_ext ? opened_only_advice(std::string_view(path).substr(dot + 1)) : std::string()));
    return std::nullopt;
  }
  return std::string(*word);
}

// The ValueError of a file's text that its reader refuses: the file is
// named in front of the reader's message, which gives the place.
void raise_malformed(const std::string& path, const std::string& message) {
  py::raise_value_error("reading " + shown(path) + ": " + message);
}

// Reads text by the format word; on failure the ValueError is set, naming
// the file the text was read from, when there is one.
std::optional<DocumentKind> read_input(std::string_view text, std::string_view format,
                                       std::shared_ptr<const void> owner = {},
                                       const std::string* path = nullptr, bool mapped = false) {
  auto kind = parse_input(text, format, std::move(owner), mapped);
  if (!kind) {
    // An unknown word is the caller's, not the file's.
    if (path && is_format_word(format)) {
      raise_malformed(*path, kind.error());
    } else {
      py::raise_value_error(kind.error());
    }
    return std::nullopt;
  }
  return std::move(*kind);
}

// A YAML file's document, its text read in pieces and never held whole
// (the document keeps none of it). A file that begins with a byte order
// mark is read whole, as the other formats are, and so is one whose
// document needs its whole text after all. On failure the Python error is
// set, as reading the whole file and then its document would set it.
std::optional<DocumentKind> load_yaml(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return std::nullopt;
  FilePieces pieces(file->fd());
  const auto whole = [&]() -> std::optional<DocumentKind> {
    auto text = read_text_file(path, "yaml");
    if (!text) return std::nullopt;
    return read_input(*text, "yaml", {}, &path);
  };
  if (pieces.marked()) return whole();
  if (pieces.raise(path)) return std::nullopt;
  auto doc = json::JsonAdapter::from_yaml_pieces(std::ref(pieces), static_cast<std::size_t>(file->size()));
  if (!doc) return whole();
  if (!*doc) {
    pieces.drain();
    if (pieces.raise(path)) return std::nullopt;
    raise_malformed(path, "parsing YAML: " + doc->error().to_string());
    return std::nullopt;
  }
  return DocumentKind(std::in_place_type<json::JsonAdapter>, std::move(**doc));
}

// A large TOML file is read in pieces, never held whole; one with a
// statement longer than the window, or that does not read, is read whole,
// as is a small file, which keeps no text anyway.
std::optional<DocumentKind> load_toml(const std::string& path, bool& whole) {
  whole = false;
  auto file = open_for_reading(path);
  if (!file) return std::nullopt;
  constexpr std::uint64_t kPiecesFrom = std::uint64_t{1} << 16;
  if (file->size() < kPiecesFrom) {
    whole = true;
    return std::nullopt;
  }
  FilePieces pieces(file->fd());
  if (pieces.marked() || pieces.failed()) {
    whole = true;
    return std::nullopt;
  }
  // A text that reaches back into a table it has left is read again from
  // its start, through the tree of its tables.
  std::optional<FilePieces> second;
  const json::TextPieces again = [&](char* out, std::size_t room) -> std::optional<std::size_t> {
    if (!second) {
      if (::lseek(file->fd(), 0, SEEK_SET) != 0) return std::nullopt;
      second.emplace(file->fd());
    }
    return (*second)(out, room);
  };
  auto doc = json::JsonAdapter::from_toml_pieces(std::ref(pieces), again, static_cast<std::size_t>(file->size()));
  if (!doc) {
    // The whole reading says what is wrong, where, as it would have.
    whole = true;
    return std::nullopt;
  }
  if (!*doc) {
    // Only a signal stops the pieces' reading with an error of its own.
    raise_malformed(path, "parsing TOML: " + doc->error().to_string());
    return std::nullopt;
  }
  return DocumentKind(std::in_place_type<json::JsonAdapter>, std::move(**doc));
}

struct OpenFlags {
  bool graft, no_graft, descend;
};

std::optional<OpenFlags> flags_args(PyObject* graft, PyObject* no_graft, PyObject* descend) {
  auto g = py::bool_arg(graft, "graft", false);
  if (!g) return std::nullopt;
  auto n = py::bool_arg(no_graft, "no_graft", false);
  if (!n) return std::nullopt;
  auto d = py::bool_arg(descend, "descend", false);
  if (!d) return std::nullopt;
  return OpenFlags{*g, *n, *d};
}

PyObject* fn_closes_with_table(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> a{};
    if (!bind_args("closes_with_table()", args, kwargs, std::array{"query"}, 1, a)) return nullptr;
    auto query = py::text_arg(a[0], "query");
    if (!query) return nullptr;
    return PyBool_FromLong(query::closes_with_table(*query) ? 1 : 0);
  });
}

PyObject* fn_run(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 3> a{};
    if (!bind_args("run()", args, kwargs, std::array{"query", "input", "format"}, 3, a)) return nullptr;
    auto query = py::text_arg(a[0], "query");
    if (!query) return nullptr;
    auto input = str_text_arg(a[1], "input");
    if (!input) return nullptr;
    auto format = py::text_arg(a[2], "format");
    if (!format) return nullptr;
    py::call_subject("running the query " + debug_quote(excerpt(*query)) + " over a " + std::string(*format) + " text");
    if (*format == "json") {
      // A plain path that lists where names occur, or reads one member of
      // what it reaches, reads the text with no document beside the
      // caller's string and the results.
      if (const std::optional<PyObject*> lines = json_text_results_to_python(*query, input->text, true)) return *lines;
    }
    auto kind = read_input(input->text, *format, input->owner());
    if (!kind) return nullptr;
    return run_to_python(kind, *query);
  });
}

PyObject* fn_run_file(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 2> a{};
    if (!bind_args("run_file()", args, kwargs, std::array{"query", "path"}, 2, a)) return nullptr;
    auto query = py::text_arg(a[0], "query");
    if (!query) return nullptr;
    auto path = path_arg(a[1], "path");
    if (!path) return nullptr;
    py::call_subject("running the query " + debug_quote(excerpt(*query)) + " over " + shown(*path));
    auto format = inferred_format(*path);
    if (!format) return nullptr;
    bool failed = false;
    if (auto held = held_text_file(*path, *format, failed)) {
      if (*format == "json") {
        if (const std::optional<PyObject*> lines = json_text_results_to_python(*query, held->text, false)) return *lines;
      }
      auto kind = read_input(held->text, *format, std::move(held->owner), &*path, true);
      if (!kind) return nullptr;
      return run_to_python(kind, *query);
    }
    if (failed) return nullptr;
    auto text = read_text_file(*path, *format);
    if (!text) return nullptr;
    if (*format == "json") {
      // A path that reads one member of what it reaches needs the text all
      // through its walk, so it reads it with no document; one that lists
      // paths lets the text go before the document's walk, and holds less.
      if (const std::optional<PyObject*> lines = json_text_results_to_python(*query, *text, false)) return *lines;
    }
    // The run's document reads the text in place and lets it go with itself.
    auto owned = std::make_shared<const std::string>(std::move(*text));
    const std::string_view view = *owned;
    auto kind = read_input(view, *format, std::move(owned), &*path);
    if (!kind) return nullptr;
    return run_to_python(kind, *query);
  });
}

// A document read from a text: what did not read as written (a number past
// what a value holds) is said as an opened source's warnings are.
DocumentPayload read_payload(std::string format, DocumentKind kind) {
  DocumentPayload payload{FormatWord(format), std::move(kind)};
  if (const auto* json = std::get_if<json::JsonAdapter>(&payload.kind)) {
    if (auto warnings = json->warnings()) payload.kept_beside().warnings.push_back(std::move(warnings));
  }
  return payload;
}

PyObject* fn_load(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 2> a{};
    if (!bind_args("load()", args, kwargs, std::array{"path", "format"}, 1, a)) return nullptr;
    auto path = path_arg(a[0], "path");
    if (!path) return nullptr;
    py::call_subject("reading " + shown(*path));
    std::optional<std::string> format;
    if (a[1] && a[1] != Py_None) {
      auto given = py::text_arg(a[1], "format");
      if (!given) return nullptr;
      format = std::string(*given);
    } else {
      format = inferred_format(*path);
      if (!format) return nullptr;
    }
    if (*format != "jsonl" && *format != "ndjson" && *format != "csv" && *format != "tsv" &&
        is_format_word(*format)) {
      if (auto room = open::room_for_tree(*path); !room) {
        PyErr_SetString(PyExc_MemoryError, room.error().to_string().c_str());
        return nullptr;
      }
    }
    if (*format == "yaml") {
      auto kind = load_yaml(*path);
      if (!kind) return nullptr;
      return new_document(read_payload(std::move(*format), std::move(*kind)));
    }
    if (*format == "toml") {
      bool whole = false;
      auto kind = load_toml(*path, whole);
      if (kind) return new_document(read_payload(std::move(*format), std::move(*kind)));
      if (!whole) return nullptr;
    }
    // The file is opened before the word is checked, and the word checked
    // before the bytes are read as text: a workbook named "xlsx" is refused
    // by its word, not for bytes that are no UTF-8. The document reads the
    // text in place and keeps it, rather than copying its strings out.
    if (!is_format_word(*format)) {
      if (!open_for_reading(*path)) return nullptr;
      py::raise_value_error(unknown_format(*format));
      return nullptr;
    }
    bool failed = false;
    if (auto held = held_text_file(*path, *format, failed)) {
      auto kind = read_input(held->text, *format, std::move(held->owner), &*path, true);
      if (!kind) return nullptr;
      return new_document(read_payload(std::move(*format), std::move(*kind)));
    }
    if (failed) return nullptr;
    auto text = read_text_file(*path, *format);
    if (!text) return nullptr;
    auto owned = std::make_shared<const std::string>(std::move(*text));
    const std::string_view view = *owned;
    auto kind = read_input(view, *format, std::move(owned), &*path);
    if (!kind) return nullptr;
    return new_document(read_payload(std::move(*format), std::move(*kind)));
  });
}

PyObject* fn_loads(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 2> a{};
    if (!bind_args("loads()", args, kwargs, std::array{"text", "format"}, 2, a)) return nullptr;
    auto text = str_text_arg(a[0], "text");
    if (!text) return nullptr;
    auto format = py::text_arg(a[1], "format");
    if (!format) return nullptr;
    py::call_subject("reading a " + std::string(*format) + " text of " + std::to_string(text->text.size()) + " bytes");
    // A document that may outlive the call keeps a string it reads in place,
    // never a temporary encoding, which would cost more than the strings it
    // copies.
    auto kind = read_input(text->text, *format, text->encoded ? nullptr : text->owner());
    if (!kind) return nullptr;
    return new_document(read_payload(std::string(*format), std::move(*kind)));
  });
}

// An exception a call into Python raised, kept to be raised again later.
struct KeptException {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  KeptException() = default;
  KeptException(const KeptException&) = delete;
  KeptException& operator=(const KeptException&) = delete;
  ~KeptException() {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
  }
  explicit operator bool() const { return type != nullptr; }
  void restore() {
    PyErr_Restore(type, value, traceback);
    type = value = traceback = nullptr;
  }
};

// What the interpreter's sys.stdin holds, read to its end, for a source
// named `-`: Python may have buffered part of descriptor 0 already (its text
// layer reads ahead, so its buffer alone would miss that too), or the caller
// may have put another stream there. Text goes back to the bytes it was read
// from, by the stream's own encoding and error rule, so that the reader's
// own decoding (a byte order mark, a declaration, ?encoding=) sees what was
// sent. An exception the read raises is kept in `raised`, to be raised in
// place of the open's own error.
open::OpenResult<std::string> read_python_stdin(KeptException& raised) {
  auto refused = [](std::string why) {
    return std::unexpected(open::OpenError::message("reading standard input: " + std::move(why)));
  };
  auto keep = [&] {
    PyErr_Fetch(&raised.type, &raised.value, &raised.traceback);
    return refused("reading sys.stdin raised");
  };
  auto text_attribute = [](PyObject* o, const char* name, const char* otherwise) {
    py::Ref value(PyObject_GetAttrString(o, name));
    const char* text = value && PyUnicode_Check(value.get()) ? PyUnicode_AsUTF8AndSize(value.get(), nullptr) : nullptr;
    if (text == nullptr) PyErr_Clear();
    return std::string(text ? text : otherwise);
  };
  PyObject* in = PySys_GetObject("stdin");  // borrowed
  if (in == nullptr || in == Py_None) return refused("sys.stdin is None");
  py::Ref data(PyObject_CallMethod(in, "read", nullptr));
  if (!data) return keep();
  if (PyUnicode_Check(data.get())) {
    const std::string encoding = text_attribute(in, "encoding", "utf-8");
    const std::string errors = text_attribute(in, "errors", "strict");
    data = py::Ref(PyUnicode_AsEncodedString(data.get(), encoding.c_str(), errors.c_str()));
    if (!data) return keep();
  }
  if (PyBytes_Check(data.get())) {
    return std::string(PyBytes_AsString(data.get()), static_cast<std::size_t>(PyBytes_Size(data.get())));
  }
  py::Ref name(PyType_GetName(Py_TYPE(data.get())));
  const char* type_name = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  if (type_name == nullptr) PyErr_Clear();
  return refused(std::string("sys.stdin.read() gave ") + (type_name ? type_name : "an object") +
                 ", not bytes or str");
}

// Opens one source through the dispatcher. On failure the Python error is set:
// the open's chain of messages as a ValueError, or as the OSError of a file
// that could not be read (a pending signal's exception is put back when the
// call ends).
std::optional<DocumentPayload> open_source(const std::string& path, const OpenFlags& flags) {
  py::call_subject("reading " + shown(path));
  open::OpenOptions options;
  options.graft = flags.graft || flags.descend;
  options.no_graft = flags.no_graft;
  options.from_caller = true;
  KeptException raised;
  options.standard_input = [&raised] { return read_python_stdin(raised); };
  auto opened = open::open_path(path, options);
  if (!opened && raised) {
    raised.restore();
    return std::nullopt;
  }
  if (!opened) {
    // A file that cannot be read fails as load and the interpreter's own
    // open fail: its kind, errno, strerror and the file that failed as
    // `filename`; a file that is no regular one an OSError as load raises
    // it; a file the memory cannot hold is a MemoryError naming it and the
    // size asked.
    if (const int err = opened.error().os_error(); err == ENOMEM) {
      PyErr_SetString(PyExc_MemoryError, opened.error().to_string().c_str());
    } else if (err != 0) {
      const std::string& failed = opened.error().os_file();
      const std::string& file = failed.empty() ? path : failed;
      raise_os_error(err, file);
      // What the opener says beyond the system's words (the member, the
      // route, the table it was reading) stays with the error as its note.
      const std::string chain = opened.error().to_string();
      if (chain != "reading " + open::shown(file) + ": " + std::strerror(err)) add_note_to_raised(chain);
    } else if (opened.error().not_regular_file()) {
      PyErr_SetString(PyExc_OSError, opened.error().to_string().c_str());
    } else {
      py::raise_value_error(opened.error().to_string());
    }
    return std::nullopt;
  }
  DocumentPayload payload{FormatWord(opened->family), std::move(opened->document)};
  if (opened->decoded) {
    payload.kept_beside().decoded = std::make_unique<const open::DecodeReport>(std::move(*opened->decoded));
  }
  if (opened->warnings) payload.kept_beside().warnings.push_back(std::move(opened->warnings));
  auto secrets = std::make_shared<target::HeldSecrets>();
  secrets->add_target(path);
  if (!secrets->empty()) payload.kept_beside().secrets = std::move(secrets);
  return payload;
}

// The name a source takes in a mount: its file stem, after a leading "git:".
std::string mount_name(std::string_view path) {
  std::string_view p = path;
  if (p.size() > 3 && p.starts_with("git:")) p.remove_prefix(4);
  std::string_view trimmed = p;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || last == "/") return std::string(path);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

constexpr std::size_t kMaxMounts = 254;

PyObject* fn_open(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 4> a{};
    if (!bind_args("open()", args, kwargs, std::array{"path", "graft", "no_graft", "descend"}, 1, a)) return nullptr;
    auto path = path_arg(a[0], "path");
    if (!path) return nullptr;
    const auto flags = flags_args(a[1], a[2], a[3]);
    if (!flags) return nullptr;
    auto payload = open_source(std::move(*path), *flags);
    if (!payload) return nullptr;
    return new_document(std::move(*payload));
  });
}

PyObject* fn_mount(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 4> a{};
    if (!bind_args("mount()", args, kwargs, std::array{"paths", "graft", "no_graft", "descend"}, 1, a)) return nullptr;
    auto paths = paths_arg(a[0], "paths");
    if (!paths) return nullptr;
    const auto flags = flags_args(a[1], a[2], a[3]);
    if (!flags) return nullptr;
    if (paths->empty()) {
      py::raise_value_error("mount needs at least one path");
      return nullptr;
    }
    if (paths->size() == 1) {
      auto payload = open_source(paths->front(), *flags);
      if (!payload) return nullptr;
      return new_document(std::move(*payload));
    }
    // Refused before anything is opened: opening sources that cannot be
    // mounted together would only waste connections and memory.
    if (paths->size() > kMaxMounts) {
      py::raise_value_error("mount: " + std::to_string(paths->size()) + " mounts; at most " +
                            std::to_string(kMaxMounts) + " can be mounted together");
      return nullptr;
    }
    std::vector<mount::MountSource> sources;
    sources.reserve(paths->size());
    // What of each source did not read, kept by the mount as it is met.
    std::vector<std::shared_ptr<const open::OpenWarnings>> warnings;
    auto secrets = std::make_shared<target::HeldSecrets>();
    for (const std::string& path : *paths) {
      secrets->add_target(path);
      std::string name = mount_name(path);
      if (std::any_of(sources.begin(), sources.end(), [&](const mount::MountSource& m) { return m.name == name; })) {
        py::raise_value_error("input " + debug_quote(shown(path)) + " mounts as " + debug_quote(shown(name)) +
                              ", colliding with an earlier input of the same stem \xE2\x80\x94 give each a distinct basename");
        return nullptr;
      }
      auto payload = open_source(path, *flags);
      if (!payload) return nullptr;
      warnings.insert(warnings.end(), payload->warnings().begin(), payload->warnings().end());
      std::optional<open::DecodeReport> decoded;
      if (payload->decoded()) decoded = *payload->decoded();
      open::OpenedSource opened{std::move(payload->kind), payload->format.text(), std::move(decoded), {}};
      sources.push_back(mount::MountSource{std::move(name), path, mount::boxed_source(std::move(opened))});
    }
    auto mounted = mount::create(std::move(sources));
    if (!mounted) {
      py::raise_value_error("mount: " + mounted.error());
      return nullptr;
    }
    open::OpenedSource finished = open::finish(std::move(*mounted));
    DocumentPayload mounted_payload{FormatWord("mount"), std::move(finished.document)};
    if (!warnings.empty()) mounted_payload.kept_beside().warnings = std::move(warnings);
    if (!secrets->empty()) mounted_payload.kept_beside().secrets = std::move(secrets);
    return new_document(std::move(mounted_payload));
  });
}

// The translator's text, or ValueError with its error's display text. Each
// note says where the text's meaning differs from the source's: a Python
// caller sees it as a warning, one per note, never as a silent text.
template <class Result>
PyObject* translation_result(const Result& r) {
  if (!r) {
    py::raise_value_error(r.error().to_string());
    return nullptr;
  }
  for (const std::string& note : r->notes) {
    if (PyErr_WarnEx(PyExc_UserWarning, note.c_str(), 1) < 0) return nullptr;
  }
  return py::text(r->text).release();
}

PyObject* fn_translate(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 2> a{};
    if (!bind_args("translate()", args, kwargs, std::array{"source", "lang"}, 2, a)) return nullptr;
    auto source = py::text_arg(a[0], "source");
    if (!source) return nullptr;
    auto lang = py::text_arg(a[1], "lang");
    if (!lang) return nullptr;
    if (*lang == "xpath") return translation_result(xpath::translate(*source));
    if (*lang == "sql") {
      auto translated = sql::translate(*source);
      PyObject* text = translation_result(translated);
      if (text != nullptr) remember_sql(translated->text, *source);
      return text;
    }
    if (*lang == "jq") return translation_result(jq::translate(*source));
    py::raise_value_error("unknown source language: " + std::string(*lang) + " (jq | xpath | sql)");
    return nullptr;
  });
}

PyObject* fn_parse_defs(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> a{};
    if (!bind_args("parse_defs()", args, kwargs, std::array{"text"}, 1, a)) return nullptr;
    auto text = py::text_arg(a[0], "text");
    if (!text) return nullptr;
    if (auto parsed = defs::parse_defs_text(*text); !parsed) {
      py::raise_value_error(parsed.error().to_string());
      return nullptr;
    }
    Py_RETURN_NONE;
  });
}

PyObject* fn_highlight(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> a{};
    if (!bind_args("highlight()", args, kwargs, std::array{"query"}, 1, a)) return nullptr;
    const auto query = py::text_arg(a[0], "query");
    if (!query) return nullptr;
    return py::text(highlight::highlight_ansi(*query)).release();
  });
}

constexpr int kFlags = METH_VARARGS | METH_KEYWORDS;

PyMethodDef closes_with_table_record = {
    "closes_with_table", py::entry<fn_closes_with_table>(), kFlags,
    "closes_with_table(query)\n--\n\nWhether `query` closes in `@| table` \xE2\x80\x94 the rule under which a\n"
    "result is a table, which [`Document.table`] returns with its text\nand HTML renderings."};

PyMethodDef records[] = {
    {"loads", py::entry<fn_loads>(), kFlags,
     "loads(text, format)\n--\n\nParse `text` as `format` into a [`Document`]. The format words:\n"
     "json, json2, jsonl (ndjson), yaml, toml, csv, tsv, xml, html,\n"
     "markdown, text; text-html and text-markdown into the text model;\n"
     "corpus, corpus-html, corpus-markdown, conllu and corpus-conllu with\n"
     "sentences and tokens; code-c, code-rust, code-python and\n"
     "code-javascript as the code model."},
    {"load", py::entry<fn_load>(), kFlags,
     "load(path, format=None)\n--\n\nRead and parse the file at `path` into a [`Document`]. The\n"
     "format is inferred from the extension unless given explicitly; the\n"
     "words are those of `loads`. CBOR and workbooks are read by `open`."},
    {"open", py::entry<fn_open>(), kFlags,
     "open(path, graft=False, no_graft=False, descend=False)\n"
     "--\n"
     "\n"
     "Open a file, a directory, an archive or a target as a [`Document`].\n"
     "The reader is chosen by the prefix or scheme, then by a directory, the\n"
     "extension, magic bytes or the content; the result's `format` names the\n"
     "reader's family. `graft=True` (`descend` is its older spelling) grafts\n"
     "the parseable files of a directory under their file nodes; `no_graft=True`\n"
     "keeps every file and member opaque. Options follow the last `?` and never\n"
     "come from a file's name or content.\n"
     "\n"
     "Files (options `encoding=`, `delimiter=`, `decimal=comma`; `-` is\n"
     "standard input): JSON, JSON Lines, YAML, TOML, CSV, TSV, XML, HTML,\n"
     "Markdown, CBOR, `.xlsx`/`.xlsb`/`.xls`/`.ods` workbooks, `.txt` as\n"
     "paragraphs, `.tesk` and `.besk`, `.pld` pelta documents, `.vesko` saved\n"
     "query trees, `.pdf` as its objects, SQLite databases, C, JavaScript,\n"
     "Python and Rust sources as syntax trees.\n"
     "- `lines:PATH` any text as lines; `json2:PATH` the json2 reading.\n"
     "- A directory: its files (`size`, `modified`, `extension`, `is-dir`).\n"
     "- Archives (ZIP, tar with gzip/xz/bzip2/zstd, 7z, RAR, CHM, MHTML): their\n"
     "  members, parseable ones grafted, within size and ratio bounds; one\n"
     "  compressed file (`sys.log.gz`) as an archive of that file.\n"
     "\n"
     "Documents as text:\n"
     "- `text:PATH` (`encoding=`, `references=`): plain text, Markdown, HTML,\n"
     "  EPUB, DOCX, DOC, ODT, RTF, LaTeX, HWP, HWPX, UOF, OFD, PDF, DjVu, TEI,\n"
     "  pelta, Lingvo DSL, a folder of them or an archive.\n"
     "- `corpus:PATH` adds sentences and tokens (`conllu=`, `sentences=`,\n"
     "  `kobr=`, `cast=`, `format=conllu`, `places=`, `notes=omit`).\n"
     "- `koine:PATH` a pelta document or an import (`format=`, `references=`);\n"
     "  `lit:PATH` an edition (TEI, USX, OSIS, USFM, RNC, OpenCorpora, PROIEL,\n"
     "  pelta; `format=`, `scheme=`, `modernize=`, `notes=`).\n"
     "- `web:PATH` saved pages, an archive of them or a site store\n"
     "  (`web:site.db`, `web:postgresql://...`; `base=`).\n"
     "\n"
     "Code and repositories: `code:PATH` the code model; `git:PATH` a\n"
     "repository, read-only; `github:OWNER[/REPO]` and `gitlab:GROUP[/PROJECT]`\n"
     "through `gh` and `glab`.\n"
     "\n"
     "Databases and stores: `postgresql://` (`postgres://`), `redis://`,\n"
     "`rediss://`, `ldap://`, `ldaps://`, `sparql:URL`, `neo4j://`,\n"
     "`neo4j+s://`, `memgraph://`, `neptune://`, `falkor://`, `falkors://`,\n"
     "`arango://`, `arango+s://`, `age://`; `mail:PATH` a Maildir or mbox;\n"
     "`imap://`, `imaps://` mailboxes, read without marking anything.\n"
     "\n"
     "Services: `s3://BUCKET[/PREFIX]` (`region=`, `anon=`, `endpoint=`),\n"
     "`gs://BUCKET[/PREFIX]` (`auth=`, `account=`), `az://ACCOUNT/CONTAINER`\n"
     "(`endpoint=`, `sas=` last: the rest is the signature), `dynamodb://[REGION]`\n"
     "(`endpoint=`), `firestore://`, `datastore://`, `firebase://`, `cosmos://`,\n"
     "`gsheet://`, `kafka://HOST:PORT` (`topics=`), `k8s:`/`kubernetes:`\n"
     "(kubectl's arguments); log snapshots `cwl:` (`cloudwatch:`), `ddl:`\n"
     "(`datadog:`), `cfl:` (`cflogs:`), `azl:` (`azlogs:`), `gcl:` (`gcplogs:`)\n"
     "(`since=`, `until=`, `limit=`); `serve:COMMAND` a program's documents.\n"
     "A plain `http:` endpoint is taken for a loopback host only; targets are\n"
     "shown redacted in every message. The nodes and properties of each source:\n"
     "docs/reference/sources.md in the source tree."},
    {"mount", py::entry<fn_mount>(), kFlags,
     "mount(paths, graft=False, no_graft=False, descend=False)\n--\n\n"
     "Mount several sources under one root \xE2\x80\x94 the multi-source\n"
     "document, so a single query can correlate across them (a YAML\n"
     "fleet `<=>` a SQLite CMDB). Each source is addressed by its file\n"
     "stem: `mount([\"fleet.yaml\", \"cmdb.db\"])` answers `/fleet/...`\n"
     "and `/cmdb/...`. A single path just [`open`]s (keeping its typed\n"
     "rendering). `graft` grafts parseable leaves under directory\n"
     "mounts; `no_graft` holds every boundary opaque. (`descend` is\n"
     "the pre-0.24 spelling of `graft`, kept as an alias.)"},
    {"translate", py::entry<fn_translate>(), kFlags,
     "translate(source, lang)\n--\n\nTranslate a jq filter, an XPath 1.0 expression, or a SQL SELECT\n"
     "into query text (`lang` = \"jq\" | \"xpath\" | \"sql\"), keeping its\n"
     "meaning or raising `ValueError` that names what does not translate.\n"
     "See docs/reference/language.md in the source tree."},
    {"parse_defs", py::entry<fn_parse_defs>(), kFlags,
     "parse_defs(text)\n--\n\nValidate `text` as a definitions file \xE2\x80\x94 `def`/`macro` statements\n"
     "only, `#` line comments allowed \xE2\x80\x94 raising ValueError on the first\n"
     "malformed statement."},
    {"highlight", py::entry<fn_highlight>(), kFlags,
     "highlight(query)\n--\n\nThe query text coloured with ANSI escapes by its tokens. It\n"
     "looks at nothing of the terminal (no TTY or NO_COLOR checks); the\n"
     "caller decides whether to print it."},
    {"run", py::entry<fn_run>(), kFlags,
     "run(query, input, format)\n--\n\nExecute `query` against `input` parsed as `format` and return\n"
     "the result lines as strings: nodes as their paths, values and\n"
     "records as text. `format` is a format word: json, jsonl, yaml,\n"
     "toml, csv, tsv, xml, html, markdown, text. For typed results use\n[`loads`] and the [`Document`] methods. The query language:\n"
     "docs/reference/ in the source tree."},
    {"run_file", py::entry<fn_run_file>(), kFlags,
     "run_file(query, path)\n--\n\nExecute `query` against the file at `path`, inferring the\n"
     "format from the extension; result lines as strings, as with\n[`run`]."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* closes_with_table_def() { return &closes_with_table_record; }
PyMethodDef* function_defs() { return records; }

}  // namespace vesko::pymodule
