// Reading a source's bytes (a file, or standard input for "-") and decoding
// them to text: the label the caller gave, else a byte order mark, else an
// encoding the text declares (XML, HTML), else strict UTF-8. Text that is
// already UTF-8 is kept as read, without the copy decoding makes.

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_memory.hpp"
#include "vesko-open/src/tree_room.hpp"

#include "adapter/errors.hpp"
#include "encoding/byte_scan.hpp"
#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "platform/memory.hpp"
#include "platform/regular_file.hpp"
#include "source/source.hpp"
#include "vesko-fs/src/fs_adapter.hpp"
#include "vesko-html/src/html_adapter.hpp"
#include "vesko-open/src/kinds.hpp"
#include "vesko-open/src/open.hpp"

#include <algorithm>
#include <atomic>
#include "vesko-open/src/prose.hpp"
#include "vesko-text-rtf/src/text_rtf.hpp"

namespace vesko::open {

namespace {

// No room for `asked` bytes of the input `what` names (as shown).
OpenError shortage(std::string_view what, std::uint64_t asked) {
  return OpenError::context("reading " + std::string(what),
                            "out of memory: " + std::to_string(asked) + " bytes could not be held")
      .with_os_error(ENOMEM);
}

// Reads the descriptor to its end. `what` names the input in messages
// ("standard input", or the path as shown).
OpenResult<std::string> read_all(int fd, std::string_view what, std::uint64_t size_hint) {
  std::string out;
  if (size_hint > 0) {
    try {
      out.reserve(static_cast<std::size_t>(size_hint + 1));
    } catch (const std::bad_alloc&) {
      return std::unexpected(shortage(what, size_hint));
    }
    // Filled front to back by the reads: a fault per huge page rather
    // than one per small page.
    platform::advise_huge_pages(out.data(), out.capacity());
  }
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  for (;;) {
    ssize_t n = 0;
    if (out.capacity() - out.size() < 4096) {
      // The reserved room is full (a regular file is read to its size): a
      // small read finds the end without growing the buffer.
      char spare[1 << 16];
      n = ::read(fd, spare, sizeof spare);
      if (n > 0) out.append(spare, static_cast<std::size_t>(n));
    } else {
      // Read straight into the room: zeroing it first would touch each
      // fresh page twice.
      const std::size_t at = out.size();
      const std::size_t room = std::min(out.capacity() - at, kChunk);
      out.resize_and_overwrite(at + room, [&](char* p, std::size_t) {
        n = ::read(fd, p + at, room);
        return at + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
      });
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OpenError::os("reading " + std::string(what), errno));
    }
    if (n == 0) break;
    if (interrupt::poll(static_cast<std::uint64_t>(n))) {
      return std::unexpected(OpenError::message(interrupt::kInterruptedMessage));
    }
  }
  return out;
}

// The extension rule of the encoding sniffer: after the name's last dot,
// lowered; the whole name lowered when it has no dot.
std::string sniff_extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// The encoding a text declares inside itself: where to look is chosen by the
// file name's extension.
std::optional<std::string> sniff_encoding(std::string_view name, std::string_view bytes) {
  const std::string ext = sniff_extension(name);
  static constexpr std::string_view kXml[] = {"xml", "svg", "fb2", "tei", "rss", "xsd", "xsl", "atom", "opml", "xhtml"};
  for (std::string_view e : kXml) {
    if (ext == e) return source::xml_declared_encoding(bytes);
  }
  if (ext == "htm" || ext == "html") return html::HtmlAdapter::sniff_charset(bytes);
  if (ext == "rtf") {
    // Raw bytes of an RTF file are 8-bit text in its code page (windows-1252
    // unless the head names one); a UTF-16 code page only governs escapes.
    auto label = text_rtf::charset_label(bytes);
    if (!label || *label == "utf-16" || *label == "utf-16be") return std::string("windows-1252");
    return label;
  }
  if (auto label = source::xml_declared_encoding(bytes)) return label;
  // JSON, TOML and YAML fix their own encoding (a byte order mark, else
  // UTF-8): a <meta> inside one of their strings declares nothing, and taking
  // it would garble the text or refuse it. Markup behind such a name still
  // gets the prescan. Standard input is read by its content, and a bracket
  // opens JSON or JSON Lines there.
  static constexpr std::string_view kOwnEncoding[] = {"json", "jsonl", "ndjson", "toml", "yaml", "yml"};
  const std::size_t first = bytes.find_first_not_of(" \t\r\n\f");
  const char lead = first == std::string_view::npos ? '\0' : bytes[first];
  if (std::find(std::begin(kOwnEncoding), std::end(kOwnEncoding), ext) != std::end(kOwnEncoding) && lead != '<') {
    return std::nullopt;
  }
  if (is_standard_input(name) && (lead == '{' || lead == '[')) return std::nullopt;
  return html::HtmlAdapter::sniff_charset(bytes);
}

std::string decode_message(const source::DecodeError& e) {
  if (e.kind == source::DecodeError::Kind::UnknownLabel) {
    return encoding::TextDecodeError::unknown_label(e.label).display();
  }
  return encoding::TextDecodeError::not_utf8(e.valid_up_to, e.line).display();
}

// Decodes in place where it can: UTF-8 that is valid stays the buffer it was
// read into.
std::expected<std::string, source::DecodeError> decode(std::string bytes, std::string_view name,
                                                       const std::optional<std::string>& label,
                                                       DecodeReport& report) {
  using source::DecodeOrigin;
  using source::Encoding;
  std::optional<Encoding> chosen;
  DecodeOrigin origin = DecodeOrigin::DefaultUtf8;
  if (label) {
    chosen = source::encoding_for_label(*label);
    if (!chosen) return std::unexpected(source::DecodeError::unknown_label(*label));
    origin = DecodeOrigin::Declared;
  } else if (bytes.starts_with("\xEF\xBB\xBF")) {
    chosen = Encoding::Utf8;
    origin = DecodeOrigin::ByteOrderMark;
  } else if (bytes.starts_with("\xFF\xFE")) {
    chosen = Encoding::Utf16Le;
    origin = DecodeOrigin::ByteOrderMark;
  } else if (bytes.starts_with("\xFE\xFF")) {
    chosen = Encoding::Utf16Be;
    origin = DecodeOrigin::ByteOrderMark;
  } else if (auto sniffed = sniff_encoding(name, bytes)) {
    chosen = source::encoding_for_label(*sniffed);
    if (!chosen) return std::unexpected(source::DecodeError::unknown_label(std::move(*sniffed)));
    origin = DecodeOrigin::Sniffed;
  }
  if (!chosen) {
    const std::size_t valid = utf8::valid_up_to(bytes);
    if (valid != bytes.size()) return std::unexpected(source::DecodeError::not_utf8_in(bytes, valid));
    report = DecodeReport{"UTF-8", 0};
    return bytes;
  }
  if (*chosen == Encoding::Utf8) {
    const std::size_t mark = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (utf8::valid_up_to(std::string_view(bytes).substr(mark)) == bytes.size() - mark) {
      if (mark != 0) bytes.erase(0, mark);
      report = DecodeReport{"UTF-8", 0};
      return bytes;
    }
  }
  if (*chosen >= Encoding::Ibm866 && *chosen <= Encoding::XMacCyrillic && encoding::is_ascii(bytes)) {
    // ASCII reads the same in every single-byte encoding: no copy.
    report = DecodeReport{std::string(encoding::name(*chosen)), 0};
    return bytes;
  }
  source::Decoded d = source::decode_with(bytes, *chosen, origin);
  report = DecodeReport{std::move(d.encoding), d.replaced};
  return std::move(d.text);
}

}  // namespace

OpenResult<source::DecodeOptions> reader_options(const OpenContext& context) {
  source::DecodeOptions options;
  options.sniffer = sniff_encoding;
  auto checked = source::with_declared(std::move(options), context.encoding);
  if (!checked) return std::unexpected(OpenError::message(decode_message(checked.error())));
  return std::move(*checked);
}

bool is_standard_input(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path == "-";
}

OpenResult<platform::RegularFile> open_input_file(std::string_view path) {
  // A FIFO would wait for a writer and a device never ends: both are turned
  // away before the first read.
  auto file = platform::RegularFile::open(std::string(path), O_NOCTTY);
  if (!file) {
    if (file.error().err != 0) return std::unexpected(OpenError::os("reading " + shown(path), file.error().err, std::string(path)));
    return std::unexpected(OpenError::not_regular("reading " + shown(path), file.error().reason()));
  }
  return std::move(*file);
}

OpenError unreadable_or(OpenError error, std::string_view path) {
  if (error.os_error() != 0 || is_standard_input(path)) return error;
  const std::string name(path);
  if (::faccessat(AT_FDCWD, name.c_str(), R_OK, AT_EACCESS) != 0) return std::move(error).with_os_error(errno, name);
  // Permission alone is not reading: a reader that could not open a regular
  // file it may read (the process out of descriptors) failed as its open did.
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::move(error).with_os_error(errno, name);
    ::close(fd);
  }
  return error;
}

OpenError refused_file(std::string_view what, std::string_view path, std::string why) {
  std::string context(what);
  const std::string named = shown(path);
  if (why.find(path) == std::string::npos && why.find(named) == std::string::npos) context += " " + named;
  return unreadable_or(OpenError::context(std::move(context), std::move(why)), path);
}

OpenResult<void> check_listable(std::string_view path) {
  const std::string name(path);
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(OpenError::os("reading " + shown(path), errno, std::string(path)));
  ::close(fd);
  return {};
}

OpenResult<void> check_present(std::string_view path) {
  if (is_standard_input(path)) return {};
  const std::string name(path);
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return std::unexpected(OpenError::os("reading " + shown(path), errno, std::string(path)));
  if (S_ISDIR(st.st_mode)) return check_listable(path);
  auto file = platform::RegularFile::open(name, O_NOCTTY);
  if (!file && file.error().err != 0) return std::unexpected(OpenError::os("reading " + shown(path), file.error().err, std::string(path)));
  return {};
}

OpenError walk_failure(const fs::FsError& error, std::string_view path) {
  if (error.err != 0) return OpenError::os("reading " + shown(path), error.err, std::string(path));
  return OpenError::message(error.message);
}

OpenResult<std::string> read_file_bytes(std::string_view path) {
  auto file = open_input_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return read_all(file->fd(), shown(path), file->size());
}

OpenResult<void> check_input_file(std::string_view path) {
  auto file = open_input_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return {};
}

OpenResult<std::string> decode_input(std::string bytes, std::string_view path, OpenContext& context) {
  DecodeReport report;
  auto text = decode(std::move(bytes), path, context.encoding, report);
  if (!text) return std::unexpected(OpenError::message("reading " + shown(path) + ": " + decode_message(text.error())));
  context.decoded = std::move(report);
  return std::move(*text);
}

Utf8FileStream::Utf8FileStream(platform::RegularFile file, std::string path, std::string head)
    : file_(std::move(file)), path_(std::move(path)), head_(std::move(head)), size_(file_.size()) {
  read_ = head_.size();
}

OpenResult<std::shared_ptr<Utf8FileStream>> Utf8FileStream::open(std::string_view path, OpenContext& context) {
  if (is_standard_input(path) || context.encoding) return std::shared_ptr<Utf8FileStream>();
  auto file = open_input_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // Enough of the head for the sniffer, which reads a bounded prefix of
  // anything that does not begin with "<".
  constexpr std::size_t kHead = std::size_t{1} << 16;
  std::string head(kHead, '\0');
  std::size_t got = 0;
  while (got < kHead) {
    const ssize_t n = ::read(file->fd(), head.data() + got, kHead - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(OpenError::os("reading " + shown(path), errno, std::string(path)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  if (head.starts_with("\xEF\xBB\xBF") || head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF") ||
      head.starts_with("<") || sniff_encoding(path, head)) {
    return std::shared_ptr<Utf8FileStream>();
  }
  context.decoded = DecodeReport{"UTF-8", 0};
  return std::make_shared<Utf8FileStream>(std::move(*file), std::string(path), std::move(head));
}

std::size_t Utf8FileStream::raw(char* into, std::size_t room) {
  if (head_at_ < head_.size()) {
    const std::size_t n = std::min(room, head_.size() - head_at_);
    std::memcpy(into, head_.data() + head_at_, n);
    head_at_ += n;
    if (head_at_ == head_.size()) std::string().swap(head_);
    if (head_.empty()) head_at_ = 0;
    return n;
  }
  if (ended_) return 0;
  for (;;) {
    const ssize_t n = ::read(file_.fd(), into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure_ = OpenError::os("reading " + shown(path_), errno, std::string(path_));
      return 0;
    }
    if (n == 0) {
      ended_ = true;
      return 0;
    }
    read_ += static_cast<std::uint64_t>(n);
    if (interrupt::poll(static_cast<std::uint64_t>(n))) {
      failure_ = OpenError::message(interrupt::kInterruptedMessage);
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
}

std::expected<std::size_t, std::string> Utf8FileStream::read(char* into, std::size_t room) {
  for (;;) {
    if (failure_) return std::unexpected(failure_->to_string());
    // The unfinished character of the last piece goes first, checked again
    // with the bytes that follow it.
    const std::size_t c = carry_.size();
    std::memcpy(into, carry_.data(), c);
    carry_.clear();
    const std::size_t n = raw(into + c, room - c);
    if (failure_) return std::unexpected(failure_->to_string());
    const std::size_t total = c + n;
    if (n == 0 && c == 0) return 0;
    const std::size_t valid = utf8::valid_up_to(std::string_view(into, total));
    std::size_t handed = total;
    if (valid < total) {
      const auto lead = static_cast<unsigned char>(into[valid]);
      if (n == 0 || total - valid >= 4 || lead < 0xC2 || lead > 0xF4) {
        const std::size_t line = line_feeds_ + source::DecodeError::line_at(std::string_view(into, total), valid);
        failure_ = OpenError::message("reading " + shown(path_) + ": " +
                                      decode_message(source::DecodeError::not_utf8(delivered_ + valid, line)));
        return std::unexpected(failure_->to_string());
      }
      carry_.assign(into + valid, total - valid);
      handed = valid;
    }
    delivered_ += handed;
    line_feeds_ += static_cast<std::uint64_t>(std::count(into, into + handed, '\n'));
    if (handed > 0) return handed;
  }
}

OpenResult<void> Utf8FileStream::finish() {
  std::string scratch(std::size_t{1} << 16, '\0');
  while (!failure_) {
    auto n = read(scratch.data(), scratch.size());
    if (!n || *n == 0) break;
  }
  if (failure_) return std::unexpected(*failure_);
  return {};
}

OpenError out_of_memory(std::string_view path, std::uint64_t asked) { return shortage(shown(path), asked); }

namespace {
std::atomic<std::uint64_t> g_map_input_from{(std::uint64_t{1} << 30) + 1};
}  // namespace

std::uint64_t map_input_from() { return g_map_input_from.load(std::memory_order_relaxed); }
void set_map_input_from(std::uint64_t bytes) { g_map_input_from.store(bytes, std::memory_order_relaxed); }

OpenResult<void> room_for_tree(std::string_view path) {
  if (is_standard_input(path)) return {};
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < map_input_from() || size <= platform::memory_available()) return {};
  return std::unexpected(out_of_memory(path, size));
}

namespace {

// A read-only mapping of a file, unmapped with its last owner.
struct Mapping {
  void* at = MAP_FAILED;
  std::size_t size = 0;
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (at != MAP_FAILED) ::munmap(at, size);
  }
};

}  // namespace

// How much of a mapped text is UTF-8, checked a part at a time, each part's
// pages given back once checked: the check holds no more of the file than
// one part (the pages come back from the file when read again).
static std::size_t valid_mapped_up_to(std::string_view text) {
  constexpr std::size_t kPart = std::size_t{64} << 20;
  const long page = sysconf(_SC_PAGESIZE);
  std::size_t at = 0;
  std::size_t dropped = 0;
  while (at < text.size()) {
    const std::size_t part = std::min(kPart, text.size() - at);
    const std::size_t valid = utf8::valid_up_to(text.substr(at, part));
    // A character split by the part's end is checked whole with the next.
    const bool split = valid < part && at + part < text.size() && part - valid < 4;
    if (valid < part && !split) return at + valid;
    at += valid;
    const auto base = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t from = (base + dropped + page - 1) & ~static_cast<std::uintptr_t>(page - 1);
    const std::uintptr_t to = (base + at) & ~static_cast<std::uintptr_t>(page - 1);
    if (to > from) {
      ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
      dropped = to - base;
    }
  }
  return at;
}

OpenResult<std::optional<HeldText>> map_input(std::string_view path, OpenContext& context) {
  if (is_standard_input(path)) return std::optional<HeldText>();
  if (context.encoding && source::encoding_for_label(*context.encoding) != source::Encoding::Utf8) {
    return std::optional<HeldText>();
  }
  auto file = open_input_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (file->size() < map_input_from() || file->size() > std::numeric_limits<std::size_t>::max() / 2) {
    return std::optional<HeldText>();
  }
  auto mapping = std::make_shared<Mapping>();
  mapping->size = static_cast<std::size_t>(file->size());
  mapping->at = ::mmap(nullptr, mapping->size, PROT_READ, MAP_PRIVATE, file->fd(), 0);
  if (mapping->at == MAP_FAILED) {
    if (errno == ENOMEM) return std::unexpected(out_of_memory(path, file->size()));
    return std::unexpected(OpenError::os("reading " + shown(path), errno));
  }
  // Read front to back first: the kernel reads ahead of the parse.
  ::madvise(mapping->at, mapping->size, MADV_SEQUENTIAL);
  std::string_view text(static_cast<const char*>(mapping->at), mapping->size);
  const bool marked = text.starts_with("\xEF\xBB\xBF");
  if (!marked && (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))) return std::optional<HeldText>();
  if (!marked && !context.encoding && sniff_encoding(path, text.substr(0, std::size_t{1} << 16))) {
    return std::optional<HeldText>();
  }
  if (marked) text.remove_prefix(3);
  const std::size_t valid = valid_mapped_up_to(text);
  if (valid != text.size()) {
    // A marked text is decoded with replacements, as read_input decodes it.
    if (marked || context.encoding) return std::optional<HeldText>();
    return std::unexpected(OpenError::message("reading " + shown(path) + ": " +
                                              decode_message(source::DecodeError::not_utf8_in(text, valid))));
  }
  ::madvise(mapping->at, mapping->size, MADV_NORMAL);
  context.decoded = DecodeReport{"UTF-8", 0};
  return std::optional<HeldText>(HeldText{text, std::shared_ptr<const void>(mapping, mapping->at)});
}

OpenResult<std::string> read_input(std::string_view path, OpenContext& context) {
  const std::optional<std::string> label = context.encoding;
  const bool stdin_input = is_standard_input(path);
  OpenResult<std::string> bytes = !stdin_input              ? read_file_bytes(path)
                                  : context.standard_input ? context.standard_input()
                                                           : read_all(STDIN_FILENO, "standard input", 0);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  DecodeReport report;
  const std::string_view name = stdin_input ? std::string_view("-") : path;
  auto text = decode(std::move(*bytes), name, label, report);
  if (!text) {
    const std::string what = stdin_input ? std::string("standard input") : shown(path);
    return std::unexpected(OpenError::message("reading " + what + ": " + decode_message(text.error())));
  }
  context.decoded = std::move(report);
  return std::move(*text);
}

}  // namespace vesko::open
