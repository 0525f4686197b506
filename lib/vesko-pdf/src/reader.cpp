#include "vesko-pdf/src/reader.hpp"

#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "encoding/encoding.hpp"
#include "encoding/utf8.hpp"

namespace vesko::pdf {

namespace {

// Collects a stream's bytes and gives up past its bound: the exception ends
// qpdf's decoding at once instead of letting a bomb run to its end.
struct BoundReached : std::exception {
  const char* what() const noexcept override { return "decoded stream past its bound"; }
};

class BoundedSink final : public Pipeline {
 public:
  BoundedSink(std::string& out, std::uint64_t limit) : Pipeline("bounded sink", nullptr), out_(out), limit_(limit) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > limit_ - out_.size()) {
      out_.append(reinterpret_cast<const char*>(data), limit_ - out_.size());
      over_ = true;
      throw BoundReached();
    }
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  bool over() const { return over_; }

 private:
  std::string& out_;
  std::uint64_t limit_;
  bool over_ = false;
};

class Counter final : public Pipeline {
 public:
  Counter() : Pipeline("counter", nullptr) {}
  void write(unsigned char const*, size_t len) override { count_ += len; }
  void finish() override {}
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<QPDF>, std::string> load(std::string_view bytes) {
  try {
    auto doc = std::make_unique<QPDF>();
    doc->setSuppressWarnings(true);
    // An empty description keeps qpdf's messages to their own words.
    doc->processMemoryFile("", bytes.data(), bytes.size());
    return doc;
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace {

// A file read through its descriptor as qpdf's buffer source reads memory
// (the same positions, ends and messages), a block at a time: qpdf seeks
// back and forth within a few bytes as it tokenizes, which a stdio stream
// turns into a system call each.
class FileSource final : public InputSource {
 public:
  FileSource(int fd, qpdf_offset_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  qpdf_offset_t findAndSkipNextEOL() override {
    if (at_ >= size_) {
      last_offset = size_;
      at_ = size_;
      return size_;
    }
    char c = 0;
    while (at_ < size_ && (c = byte(at_)) != '\r' && c != '\n') ++at_;
    if (at_ >= size_) {
      at_ = size_;
      return size_;
    }
    const qpdf_offset_t found = at_++;
    while (at_ < size_ && ((c = byte(at_)) == '\r' || c == '\n')) ++at_;
    return found;
  }
  std::string const& getName() const override { return name_; }
  qpdf_offset_t tell() override { return at_; }
  void seek(qpdf_offset_t offset, int whence) override {
    switch (whence) {
      case SEEK_SET: at_ = offset; break;
      case SEEK_END: at_ = size_ + offset; break;
      case SEEK_CUR: at_ += offset; break;
      default: throw std::logic_error("INTERNAL ERROR: invalid argument to BufferInputSource::seek");
    }
    if (at_ < 0) throw std::runtime_error(name_ + ": seek before beginning of buffer");
  }
  void rewind() override { at_ = 0; }
  size_t read(char* buffer, size_t length) override {
    if (at_ >= size_) {
      last_offset = size_;
      return 0;
    }
    last_offset = at_;
    const std::size_t len = static_cast<std::size_t>(std::min<qpdf_offset_t>(size_ - at_, static_cast<qpdf_offset_t>(length)));
    std::size_t done = 0;
    while (done < len) {
      const qpdf_offset_t pos = at_ + static_cast<qpdf_offset_t>(done);
      if (!holds(pos)) fill(pos);
      if (!holds(pos)) break;  // the file ended early: what was read is all
      const std::size_t n = std::min(len - done, static_cast<std::size_t>(block_at_ + block_size_ - pos));
      std::memcpy(buffer + done, block_.data() + (pos - block_at_), n);
      done += n;
    }
    at_ += static_cast<qpdf_offset_t>(done);
    return done;
  }
  void unreadCh(char) override {
    if (at_ > 0) --at_;
  }

 private:
  static constexpr qpdf_offset_t kBlock = qpdf_offset_t{1} << 16;
  bool holds(qpdf_offset_t pos) const { return pos >= block_at_ && pos < block_at_ + block_size_; }
  void fill(qpdf_offset_t pos) {
    if (block_.empty()) block_.resize(static_cast<std::size_t>(kBlock));
    block_at_ = pos - pos % kBlock;
    block_size_ = 0;
    while (block_size_ < kBlock) {
      const ssize_t n = ::pread(fd_, block_.data() + block_size_, static_cast<std::size_t>(kBlock - block_size_),
                                block_at_ + block_size_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      block_size_ += n;
    }
  }
  // A byte known to lie before the end; a file cut short reads as line ends.
  char byte(qpdf_offset_t pos) {
    if (!holds(pos)) fill(pos);
    return holds(pos) ? block_[static_cast<std::size_t>(pos - block_at_)] : '\n';
  }

  int fd_;
  qpdf_offset_t size_;
  qpdf_offset_t at_ = 0;
  std::string name_;  // empty, as the memory road's description
  std::vector<char> block_;
  qpdf_offset_t block_at_ = 0;
  qpdf_offset_t block_size_ = 0;
};

}  // namespace

std::expected<std::shared_ptr<InputSource>, std::string> file_source(int fd) {
  struct stat st {};
  const int own = ::fstat(fd, &st) == 0 ? ::dup(fd) : -1;
  if (own < 0) return std::unexpected(std::string("the file could not be read: ") + std::strerror(errno));
  try {
    return std::make_shared<FileSource>(own, static_cast<qpdf_offset_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception& e) {
    ::close(own);
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::unique_ptr<QPDF>, std::string> load_file(int fd) {
  auto source = file_source(fd);
  if (!source) return std::unexpected(std::move(source.error()));
  try {
    auto doc = std::make_unique<QPDF>();
    doc->setSuppressWarnings(true);
    doc->processInputSource(*source);
    return doc;
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

double real_value(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  float f = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), f);
  if (r.ec == std::errc::result_out_of_range) {
    // Past float's range one way or the other: the double tells which.
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return static_cast<double>(static_cast<float>(d));
  }
  if (r.ec != std::errc()) return 0;
  return static_cast<double>(f);
}

std::optional<double> number(QPDFObjectHandle& object) {
  if (object.isInteger()) return static_cast<double>(object.getIntValue());
  if (object.isReal()) return real_value(object.getRealValue());
  return std::nullopt;
}

std::string text_string(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    return encoding::decode_utf16_raw(bytes.substr(2), /*big_endian=*/true, /*keep_bom=*/true, /*drop_odd_byte=*/true)
        .text;
  }
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) utf8::append(out, static_cast<unsigned char>(c));
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) utf8::append(out, utf8::next(bytes, i));
  return out;
}

namespace {

// Decodes into `out` up to `limit` bytes; whether it ended, was cut at the
// limit, or failed.
enum class Piped : std::uint8_t { Whole, Cut, Failed };
Piped pipe_bounded(QPDFObjectHandle& stream, std::string& out, std::uint64_t limit, DecodeBudget& budget) {
  BoundedSink sink(out, limit);
  bool ok = false;
  try {
    // A filter qpdf cannot undo hands the data over undecoded: that is no
    // decoded content either.
    bool filtered = false;
    ok = stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, /*suppress_warnings=*/true);
    if (ok && !filtered) {
      QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
      if (filter.isName() || (filter.isArray() && filter.getArrayNItems() > 0)) ok = false;
    }
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception&) {
    ok = false;
  }
  // Whatever came out is charged, so a run of failing bombs still ends at the total.
  budget.left -= std::min<std::uint64_t>(budget.left, out.size());
  if (sink.over()) return Piped::Cut;
  return ok ? Piped::Whole : Piped::Failed;
}

}  // namespace

std::expected<std::string, DecodeFailure> decoded_stream(QPDFObjectHandle& stream, DecodeBudget& budget) {
  std::string out;
  switch (pipe_bounded(stream, out, std::min(budget.per_stream, budget.left), budget)) {
    case Piped::Whole: return out;
    case Piped::Cut: return std::unexpected(DecodeFailure::PastBound);
    case Piped::Failed: break;
  }
  return std::unexpected(DecodeFailure::Unreadable);
}

std::expected<std::string, DecodeFailure> decoded_prefix(QPDFObjectHandle& stream, DecodeBudget& budget,
                                                         std::uint64_t max) {
  std::string out;
  const std::uint64_t bound = std::min(budget.per_stream, budget.left);
  switch (pipe_bounded(stream, out, std::min(max, bound), budget)) {
    case Piped::Whole: return out;
    case Piped::Cut:
      if (max <= bound) return out;
      return std::unexpected(DecodeFailure::PastBound);
    case Piped::Failed: break;
  }
  return std::unexpected(DecodeFailure::Unreadable);
}

std::optional<std::int64_t> raw_stream_length(QPDFObjectHandle& stream) {
  Counter counter;
  try {
    if (!stream.pipeStreamData(&counter, nullptr, 0, qpdf_dl_none, /*suppress_warnings=*/true)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(counter.count());
}

std::expected<std::unordered_map<int, ObjectStream>, std::string> object_streams(
    QPDF& doc, const std::map<QPDFObjGen, QPDFXRefEntry>& xref, DecodeBudget& budget, bool keep) {
  std::unordered_map<int, ObjectStream> out;
  for (const auto& [og, entry] : xref) {
    if (entry.getType() != 2) continue;
    const int number = entry.getObjStreamNumber();
    if (out.contains(number)) continue;
    ObjectStream& stream = out[number];
    try {
      QPDFObjectHandle h = doc.getObject(number, 0);
      if (!h.isStream()) continue;
      const bool last_share = budget.left < budget.per_stream;
      auto data = decoded_stream(h, budget);
      if (!data && data.error() == DecodeFailure::PastBound) {
        if (last_share) return std::unexpected(std::string("object streams decode to more than 1 GiB in all"));
        return std::unexpected("object stream " + std::to_string(number) + " 0 decodes to more than 256 MiB");
      }
      // One that cannot be decoded leaves its objects to qpdf, which reads them as null.
      if (!data) continue;
      if (!keep) continue;
      QPDFObjectHandle dict = h.getDict();
      QPDFObjectHandle n = dict.getKey("/N"), first = dict.getKey("/First");
      if (!n.isInteger() || !first.isInteger()) continue;
      stream = read_object_stream(std::move(*data), n.getIntValue(), first.getIntValue());
    } catch (const std::bad_alloc&) {
      throw;  // memory running out is no damage in the file
    } catch (const std::exception&) {
      continue;
    }
  }
  return out;
}

}  // namespace vesko::pdf
