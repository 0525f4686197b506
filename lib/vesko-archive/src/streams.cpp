/*
 * Turns an opened file into bytes that a caller pulls with read(), copied as they are or run
 * through a decompression library. make_stream picks the class and hands it the file. The decoders
 * share one pattern: refill Input when it is empty, point the library at what is there, advance by
 * what it took, and repeat. Library state lives on between calls, so a read resumes where the last
 * one stopped. Failures come back as StreamError, except exhausted memory, which is thrown;
 * consumed_ and produced_ grow along the way for the caller's ratio check.
 */
#include "vesko-archive/src/streams.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <isa-l/igzip_lib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>
#include <new>
#include <vector>

namespace vesko::archive {

namespace {

// Compressed input is fetched in steps of 128 KiB, so consumed_ counts bytes fetched and can run
// ahead of what the decoder has used by up to this much.
constexpr std::size_t kInputChunk = std::size_t{1} << 17;
// liblzma may allocate what a stream's dictionary asks for, up to this.
constexpr std::uint64_t kXzMemLimit = std::uint64_t{512} << 20;

// A decoder that could not allocate says so as an error code; memory running
// out is the caller's MemoryError, never a stream read as damaged.
void out_of_memory_if(bool failed) {
  if (failed) throw std::bad_alloc();
}

// No buffer in between: both counters grow by the same amount, and compressed() is false so that
// the tar reader skips its ratio check. A short read is passed on as it is.
class PlainStream final : public ByteStream {
 public:
  explicit PlainStream(File file) : file_(std::move(file)) {}
  bool compressed() const override { return false; }
  std::expected<std::size_t, StreamError> read(char* buf, std::size_t n) override {
    const long r = file_.read(buf, n);
    if (r < 0) return std::unexpected(StreamError{false, errno_text(errno)});
    consumed_ += static_cast<std::uint64_t>(r);
    produced_ += static_cast<std::uint64_t>(r);
    return static_cast<std::size_t>(r);
  }

 private:
  File file_;
};

// The input side every decoder shares: a buffer refilled from the file.
class Input {
 public:
  explicit Input(File file) : file_(std::move(file)), buf_(kInputChunk) {}
  // Refills when empty; false on a read failure. `eof` once the file is done.
  bool fill(std::uint64_t& consumed) {
    // Refills only once every byte was taken, so nothing unread is overwritten. True does not
    // promise data: at the end of the file available() is 0.
    if (pos_ < len_ || eof_) return true;
    const long r = file_.read(buf_.data(), buf_.size());
    if (r < 0) return false;
    if (r == 0) eof_ = true;
    pos_ = 0;
    len_ = static_cast<std::size_t>(r);
    consumed += len_;
    return true;
  }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(buf_.data()) + pos_; }
  std::size_t available() const { return len_ - pos_; }
  void advance(std::size_t n) { pos_ += n; }
  // Turns true only after a read returned nothing. The last bytes of a file are therefore decoded
  // before the end is known, and it takes one more fill() to see it.
  bool eof() const { return eof_ && pos_ == len_; }

 private:
  File file_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

// gzip through ISA-L's inflate (several times zlib's speed), the header
// parsed and the trailer's CRC checked by the library; the first member
// only, unless every member is read.
class GzipStream final : public ByteStream {
 public:
  explicit GzipStream(File file) : in_(std::move(file)), s_(std::make_unique<inflate_state>()) {
    isal_inflate_init(s_.get());
    // Must follow the init call, which resets this flag; without it the library would take the
    // input for bare deflate data.
    s_->crc_flag = ISAL_GZIP;
  }
  bool ok() const { return true; }
  std::expected<std::size_t, StreamError> read(char* buf, std::size_t n) override {
    if (n == 0) return 0;
    // The end is not final: the tar reader may call read_every_member() after the first member is
    // already used up, and the next read then goes on from here.
    if (done_) {
      if (!every_member_ || !next_member()) return 0;
      done_ = false;
    }
    // The library counts output in 32 bits. Without the cap a request of exactly 4 GiB would
    // become 0 and look like the end of the data; with it the caller gets at most 1 GiB and asks
    // again.
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(n, 1u << 30));
    s_->next_out = reinterpret_cast<std::uint8_t*>(buf);
    s_->avail_out = want;
    while (s_->avail_out > 0) {
      if (!in_.fill(consumed_)) return std::unexpected(StreamError{false, errno_text(errno)});
      s_->next_in = const_cast<std::uint8_t*>(in_.data());
      s_->avail_in = static_cast<std::uint32_t>(in_.available());
      const std::uint32_t out_before = s_->avail_out;
      const int rc = isal_inflate(s_.get());
      // The library lowers avail_in by what it took: with 1000 bytes offered and 200 left, 800 are
      // used and the next round starts after them.
      const std::size_t used = in_.available() - s_->avail_in;
      in_.advance(used);
      if (rc < 0) return std::unexpected(StreamError{false, message(rc)});
      if (s_->block_state == ISAL_BLOCK_FINISH) {
        if (!every_member_ || !next_member()) {
          done_ = true;
          break;
        }
      }
      // No input taken, no output made and the file at its end: the member was cut short, and
      // without this test the loop would spin forever.
      if (used == 0 && s_->avail_out == out_before && in_.eof()) {
        return std::unexpected(StreamError{false, "unexpected end of file"});
      }
    }
    const std::size_t got = want - s_->avail_out;
    produced_ += got;
    return got;
  }

 private:
  static std::string message(int rc) {
    switch (rc) {
      case ISAL_INVALID_BLOCK: return "corrupt deflate stream: invalid block";
      case ISAL_INVALID_SYMBOL: return "corrupt deflate stream: invalid symbol";
      case ISAL_INVALID_LOOKBACK: return "corrupt deflate stream: invalid distance";
      case ISAL_INVALID_WRAPPER: return "invalid gzip header";
      case ISAL_UNSUPPORTED_METHOD: return "unsupported gzip compression method";
      case ISAL_INCORRECT_CHECKSUM: return "corrupt gzip stream: checksum mismatch";
      default: return "gzip decoder error " + std::to_string(rc);
    }
  }
  // Another member follows where the next byte opens one: the decoder
  // starts again on it.
  bool next_member() {
    // The fill comes first because a member may end exactly where the buffer does. Any other first
    // byte counts as trailing data and ends the output without an error.
    if (!in_.fill(consumed_) || in_.available() == 0 || in_.data()[0] != 0x1F) return false;
    // The output the read is filling stays where it was.
    std::uint8_t* const out = s_->next_out;
    const std::uint32_t room = s_->avail_out;
    isal_inflate_init(s_.get());
    s_->crc_flag = ISAL_GZIP;
    s_->next_out = out;
    s_->avail_out = room;
    return true;
  }
  Input in_;
  std::unique_ptr<inflate_state> s_;
  bool done_ = false;
};

// ok_ tells whether s_ holds a live decoder; the destructor and next_member() rely on it before
// they end one.
class Bzip2Stream final : public ByteStream {
 public:
  explicit Bzip2Stream(File file) : in_(std::move(file)) {
    s_ = {};
    const int rc = BZ2_bzDecompressInit(&s_, 0, 0);
    out_of_memory_if(rc == BZ_MEM_ERROR);
    ok_ = rc == BZ_OK;
  }
  ~Bzip2Stream() override {
    if (ok_) BZ2_bzDecompressEnd(&s_);
  }
  bool ok() const { return ok_; }
  std::expected<std::size_t, StreamError> read(char* buf, std::size_t n) override {
    if (n == 0) return 0;
    if (done_) {
      if (!every_member_ || !next_member()) return 0;
      done_ = false;
    }
    const unsigned int want = static_cast<unsigned int>(std::min<std::size_t>(n, 1u << 30));
    s_.next_out = buf;
    s_.avail_out = want;
    while (s_.avail_out > 0) {
      if (!in_.fill(consumed_)) return std::unexpected(StreamError{false, errno_text(errno)});
      s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in_.data()));
      s_.avail_in = static_cast<unsigned int>(in_.available());
      const unsigned int out_before = s_.avail_out;
      const int rc = BZ2_bzDecompress(&s_);
      out_of_memory_if(rc == BZ_MEM_ERROR);
      const std::size_t used = in_.available() - s_.avail_in;
      in_.advance(used);
      if (rc == BZ_STREAM_END) {
        if (!every_member_ || !next_member()) {
          done_ = true;
          break;
        }
        // Output from the finished stream is handed over first. With none yet, the loop goes round
        // again, skipping the checks below, where BZ_STREAM_END would count as an error.
        if (s_.avail_out < want) break;
        continue;
      }
      if (used == 0 && s_.avail_out == out_before && in_.eof()) {
        return std::unexpected(StreamError{false, "unexpected end of file"});
      }
      if (rc != BZ_OK) return std::unexpected(StreamError{false, "bzip2 data error (code " + std::to_string(rc) + ")"});
      // Returns as soon as there is some output, so damage met further on is reported by the next
      // read and these bytes still reach the caller.
      if (s_.avail_out < want) break;
    }
    const std::size_t got = want - s_.avail_out;
    produced_ += got;
    return got;
  }

 private:
  // Another stream follows where the next byte opens one ("BZh"): the
  // decoder starts again on it.
  bool next_member() {
    if (!ok_ || !in_.fill(consumed_) || in_.available() == 0 || in_.data()[0] != 'B') return false;
    // The output the read is filling stays where it was.
    char* const out = s_.next_out;
    const unsigned int room = s_.avail_out;
    // The old decoder's memory is released before s_ is cleared, since clearing it drops the only
    // pointer to that memory.
    BZ2_bzDecompressEnd(&s_);
    s_ = {};
    const int rc = BZ2_bzDecompressInit(&s_, 0, 0);
    out_of_memory_if(rc == BZ_MEM_ERROR);
    ok_ = rc == BZ_OK;
    s_.next_out = out;
    s_.avail_out = room;
    return ok_;
  }
  Input in_;
  // libbz2 keeps a pointer back to this struct and checks it on each call, so the struct must stay
  // at one address while the decoder lives.
  bz_stream s_;
  bool ok_ = false;
  bool done_ = false;
};

class ZstdStream final : public ByteStream {
 public:
  explicit ZstdStream(File file) : in_(std::move(file)), d_(ZSTD_createDStream()) { out_of_memory_if(d_ == nullptr); }
  ~ZstdStream() override { ZSTD_freeDStream(d_); }
  // The frame header must read, or the decoder does not start.
  std::expected<void, StreamError> start() {
    if (!d_) return std::unexpected(StreamError{false, "cannot create a Zstandard decoder"});
    if (!in_.fill(consumed_)) return std::unexpected(StreamError{false, errno_text(errno)});
    // Only looks at the header: nothing is advanced, so the first read() still decodes from the
    // frame's first byte. A frame that does not state its size gives a different value and passes.
    if (ZSTD_getFrameContentSize(in_.data(), in_.available()) == ZSTD_CONTENTSIZE_ERROR) {
      return std::unexpected(StreamError{false, "Unknown frame descriptor"});
    }
    return {};
  }
  std::expected<std::size_t, StreamError> read(char* buf, std::size_t n) override {
    if (n == 0) return 0;
    if (done_) {
      if (!every_member_ || !more_input()) return 0;
      done_ = false;
    }
    ZSTD_outBuffer out{buf, n, 0};
    while (out.pos < out.size) {
      if (!in_.fill(consumed_)) return std::unexpected(StreamError{false, errno_text(errno)});
      ZSTD_inBuffer inb{in_.data(), in_.available(), 0};
      const std::size_t before = out.pos;
      const std::size_t rc = ZSTD_decompressStream(d_, &out, &inb);
      in_.advance(inb.pos);
      out_of_memory_if(ZSTD_isError(rc) && ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation);
      if (ZSTD_isError(rc)) return std::unexpected(StreamError{false, ZSTD_getErrorName(rc)});
      // Zero means the frame is fully decoded and flushed; any other value that is not an error is
      // a hint of how much input to offer next.
      if (rc == 0) {
        // A frame ends; the decoder starts the next one from the input left.
        if (!every_member_ || !more_input()) {
          done_ = true;
          break;
        }
      }
      if (out.pos == before && inb.pos == 0 && in_.eof()) {
        return std::unexpected(StreamError{false, "incomplete frame"});
      }
    }
    produced_ += out.pos;
    return out.pos;
  }

 private:
  // Any byte left counts as another frame, with no look at its value. Trailing bytes that are no
  // frame therefore make the decoder fail, where gzip and bzip2 stop quietly at a foreign first
  // byte.
  bool more_input() { return in_.fill(consumed_) && in_.available() > 0; }
  Input in_;
  ZSTD_DStream* d_;
  bool done_ = false;
};

// Decodes all the concatenated streams of the file whatever every_member_ says, and is the one
// decoder here that holds its own total output to a limit.
class XzStream final : public ByteStream {
 public:
  XzStream(File file, std::uint64_t limit) : in_(std::move(file)), limit_(limit) {
    s_ = LZMA_STREAM_INIT;
    rc_ = lzma_stream_decoder(&s_, kXzMemLimit, LZMA_CONCATENATED);
    out_of_memory_if(rc_ == LZMA_MEM_ERROR);
  }
  ~XzStream() override { lzma_end(&s_); }
  bool ok() const { return rc_ == LZMA_OK; }
  std::expected<std::size_t, StreamError> read(char* buf, std::size_t n) override {
    if (done_ || n == 0) return 0;
    s_.next_out = reinterpret_cast<std::uint8_t*>(buf);
    s_.avail_out = n;
    while (s_.avail_out > 0) {
      if (!in_.fill(consumed_)) return std::unexpected(StreamError{false, errno_text(errno)});
      s_.next_in = in_.data();
      s_.avail_in = in_.available();
      // With LZMA_CONCATENATED the decoder reports the end only once told that no input follows.
      // On a cut file, repeated calls without progress give LZMA_BUF_ERROR, so this loop needs no
      // end-of-file test of its own.
      const lzma_ret rc = lzma_code(&s_, in_.eof() ? LZMA_FINISH : LZMA_RUN);
      in_.advance(in_.available() - s_.avail_in);
      out_of_memory_if(rc == LZMA_MEM_ERROR);
      if (rc == LZMA_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc != LZMA_OK) return std::unexpected(StreamError{false, message(rc)});
      if (s_.avail_out < n) break;
    }
    const std::size_t got = n - s_.avail_out;
    // Written as a subtraction so that the sum cannot overflow; the first test keeps limit_ - got
    // from wrapping. With a limit of 100 and 90 produced, 10 more pass and 20 more are refused,
    // since 90 > 80. The bound flag makes the tar reader report a size limit instead of a broken
    // stream.
    if (got > limit_ || produced_ > limit_ - got) return std::unexpected(StreamError{true, {}});
    produced_ += got;
    return got;
  }

 private:
  static std::string message(lzma_ret rc) {
    switch (rc) {
      case LZMA_MEM_ERROR: return "cannot allocate memory";
      case LZMA_MEMLIMIT_ERROR: return "memory usage limit reached";
      case LZMA_FORMAT_ERROR: return "file format not recognized";
      case LZMA_OPTIONS_ERROR: return "unsupported options";
      case LZMA_DATA_ERROR: return "compressed data is corrupt";
      case LZMA_BUF_ERROR: return "unexpected end of input";
      default: return "xz decoder error " + std::to_string(static_cast<int>(rc));
    }
  }
  Input in_;
  lzma_stream s_;
  lzma_ret rc_;
  std::uint64_t limit_;
  bool done_ = false;
};

}  // namespace

// Takes over the file, which is closed with the stream. Only Zstandard reads from it here, to
// check the frame header; for gzip, bzip2 and xz a wrong header shows up at the first read().
std::expected<std::unique_ptr<ByteStream>, StreamError> make_stream(File file, TarCompression compression,
                                                                    std::uint64_t output_limit) {
  switch (compression) {
    case TarCompression::Plain: return std::make_unique<PlainStream>(std::move(file));
    case TarCompression::Gzip: {
      auto s = std::make_unique<GzipStream>(std::move(file));
      if (!s->ok()) return std::unexpected(StreamError{false, "cannot start the gzip decoder"});
      return s;
    }
    case TarCompression::Bzip2: {
      auto s = std::make_unique<Bzip2Stream>(std::move(file));
      if (!s->ok()) return std::unexpected(StreamError{false, "cannot start the bzip2 decoder"});
      return s;
    }
    case TarCompression::Zstd: {
      auto s = std::make_unique<ZstdStream>(std::move(file));
      if (auto started = s->start(); !started) return std::unexpected(std::move(started.error()));
      return s;
    }
    case TarCompression::Xz: {
      auto s = std::make_unique<XzStream>(std::move(file), output_limit);
      if (!s->ok()) return std::unexpected(StreamError{false, "cannot start the xz decoder"});
      return s;
    }
  }
  // Reached only by a value outside the enumerators handled above.
  return std::unexpected(StreamError{false, "unknown compression"});
}

}  // namespace vesko::archive
