/*
 * Wraps zlib, libbz2, liblzma and Zstandard behind one decode call, and picks the wrapper from a
 * ZIP method number in make_decoder. A call points the library at the caller's chunk and buffer,
 * runs one step, cuts the consumed bytes off `in` and returns the count written; ended_ is set
 * once the stream is complete. Library state lives on between calls, so one object serves one
 * member, fed in order from its first byte. Damaged data comes back as error text, while a failed
 * allocation is thrown. The entry's CRC is not looked at here: ZipArchive::decode and MemberStream
 * compute it over the output.
 */
#include "vesko-zip/src/member_decoder.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <new>
#include <optional>
#include <string_view>

#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::zip {

namespace {

// liblzma may allocate what a member's dictionary asks for, up to this.
constexpr std::uint64_t kLzmaMemLimit = std::uint64_t{512} << 20;
// One call of a decoder takes and gives at most this much.
constexpr std::size_t kCallMost = std::size_t{1} << 30;

// A library that could not allocate says so as an error code; memory running
// out is the caller's MemoryError, never a member read as damaged.
void out_of_memory_if(bool failed) {
  if (failed) throw std::bad_alloc();
}

const unsigned char* uchars(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

class StoredDecoder final : public MemberDecoder {
 public:
  std::expected<std::size_t, std::string> decode(std::string_view& in, bool last, char* out,
                                                 std::size_t room) override {
    // With 100 bytes in and room for 64, the first call copies 64 and leaves 36 in `in` for the
    // next one.
    const std::size_t n = std::min(in.size(), room);
    std::copy_n(in.data(), n, out);
    in.remove_prefix(n);
    // Both conditions are needed: bytes may remain when `room` was the smaller, and an empty `in`
    // may just mean the next chunk is due. An empty member ends on its first call, with 0 written.
    if (last && in.empty()) ended_ = true;
    return n;
  }
};

class DeflateDecoder final : public MemberDecoder {
 public:
  DeflateDecoder() {
    // Negative window bits select raw deflate, which is how ZIP stores it: no zlib header and no
    // trailing checksum.
    const int rc = inflateInit2(&z_, -MAX_WBITS);
    out_of_memory_if(rc == Z_MEM_ERROR);
    ok_ = rc == Z_OK;
  }
  ~DeflateDecoder() override {
    if (ok_) inflateEnd(&z_);
  }
  bool ok() const { return ok_; }
  std::expected<std::size_t, std::string> decode(std::string_view& in, bool last, char* out,
                                                 std::size_t room) override {
    z_.next_in = const_cast<Bytef*>(uchars(in));
    // avail_in is a 32-bit count, so a larger size must be capped before the cast. What is over
    // the cap stays in `in` for a later call.
    z_.avail_in = static_cast<uInt>(std::min(in.size(), kCallMost));
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(std::min(room, kCallMost));
    const uInt in_before = z_.avail_in, out_before = z_.avail_out;
    const int rc = inflate(&z_, Z_NO_FLUSH);
    out_of_memory_if(rc == Z_MEM_ERROR);
    in.remove_prefix(in_before - z_.avail_in);
    const std::size_t got = out_before - z_.avail_out;
    if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc == Z_BUF_ERROR || rc == Z_OK) {
      // Z_BUF_ERROR only says that no progress was possible, which is normal between chunks. It
      // means truncation only when no input is left, none will follow and nothing was written;
      // output still held inside zlib may need further calls after the input has run out.
      if (got == 0 && in.empty() && last) return std::unexpected(std::string("unexpected end of compressed data"));
    } else {
      return std::unexpected(std::string(z_.msg ? z_.msg : "invalid deflate data"));
    }
    return got;
  }

 private:
  // Zeroed so that zlib uses its own allocators. Its internal state points back at this struct, so
  // a decoder must stay at one address once started; make_decoder keeps it on the heap.
  z_stream z_{};
  bool ok_ = false;
};

class Bzip2Decoder final : public MemberDecoder {
 public:
  Bzip2Decoder() {
    const int rc = BZ2_bzDecompressInit(&s_, 0, 0);
    out_of_memory_if(rc == BZ_MEM_ERROR);
    ok_ = rc == BZ_OK;
  }
  ~Bzip2Decoder() override {
    if (ok_) BZ2_bzDecompressEnd(&s_);
  }
  bool ok() const { return ok_; }
  std::expected<std::size_t, std::string> decode(std::string_view& in, bool last, char* out,
                                                 std::size_t room) override {
    s_.next_in = const_cast<char*>(in.data());
    s_.avail_in = static_cast<unsigned>(std::min(in.size(), kCallMost));
    s_.next_out = out;
    s_.avail_out = static_cast<unsigned>(std::min(room, kCallMost));
    const unsigned in_before = s_.avail_in, out_before = s_.avail_out;
    const int rc = BZ2_bzDecompress(&s_);
    out_of_memory_if(rc == BZ_MEM_ERROR);
    in.remove_prefix(in_before - s_.avail_in);
    const std::size_t got = out_before - s_.avail_out;
    // The end of the first bzip2 stream ends the member; bytes after it stay in `in`.
    if (rc == BZ_STREAM_END) {
      ended_ = true;
    } else if (rc == BZ_OK) {
      if (got == 0 && in.empty() && last) return std::unexpected(std::string("unexpected end of compressed data"));
    } else {
      return std::unexpected("invalid bzip2 data (code " + std::to_string(rc) + ")");
    }
    return got;
  }

 private:
  bz_stream s_{};
  bool ok_ = false;
};

// liblzma for xz members and for ZIP's LZMA, whose own header (version,
// property size, the five property bytes) becomes the header of an .lzma
// stream.
class LzmaDecoder final : public MemberDecoder {
 public:
  // `zip_header`: the member is ZIP LZMA; otherwise an xz stream.
  LzmaDecoder(bool zip_header, bool end_marker, std::uint64_t size)
      : zip_header_(zip_header), end_marker_(end_marker), size_(size) {
    // Only xz can start here. ZIP LZMA has to wait for its nine header bytes, so rc_ stays LZMA_OK
    // and a failed start is reported by decode instead.
    if (!zip_header_) rc_ = lzma_stream_decoder(&s_, kLzmaMemLimit, 0);
    out_of_memory_if(rc_ == LZMA_MEM_ERROR);
  }
  ~LzmaDecoder() override { lzma_end(&s_); }
  bool ok() const { return rc_ == LZMA_OK; }
  std::expected<std::size_t, std::string> decode(std::string_view& in, bool last, char* out,
                                                 std::size_t room) override {
    if (zip_header_ && !started_) {
      // The header may arrive split over chunks: after a chunk of 4 bytes, the next call takes 5
      // more.
      const std::size_t take = std::min(in.size(), std::size_t{9} - header_.size());
      header_.append(in.substr(0, take));
      in.remove_prefix(take);
      if (header_.size() < 9) {
        if (last) return std::unexpected(std::string("the LZMA header is cut short"));
        // Zero bytes without ended_ set is no error; it asks the caller for the next chunk.
        return 0;
      }
      // The property size is a little-endian 16-bit number, so 5 reads as the bytes 5, 0.
      if (static_cast<unsigned char>(header_[2]) != 5 || header_[3] != 0) {
        return std::unexpected(std::string("the LZMA header holds no five property bytes"));
      }
      const lzma_ret started = lzma_alone_decoder(&s_, kLzmaMemLimit);
      out_of_memory_if(started == LZMA_MEM_ERROR);
      if (started != LZMA_OK) return std::unexpected(std::string("cannot start LZMA"));
      // The .lzma header: the properties, then the size (all ones: ended by
      // its marker). It goes in ahead of the data.
      alone_.assign(header_, 4, 5);
      const std::uint64_t n = end_marker_ ? UINT64_MAX : size_;
      // Little-endian, low byte first: a size of 300 (0x12C) is written as 2C 01 and six zero
      // bytes.
      for (int i = 0; i < 8; ++i) alone_ += static_cast<char>(n >> (8 * i));
      started_ = true;
    }
    // The rebuilt 13-byte header must be consumed before any member data, so this branch leaves
    // `in` untouched and returns. LZMA_RUN is used even when `last` is set, because the data
    // itself still follows.
    if (!alone_.empty()) {
      s_.next_in = uchars(alone_);
      s_.avail_in = alone_.size();
      s_.next_out = reinterpret_cast<std::uint8_t*>(out);
      s_.avail_out = room;
      const lzma_ret rc = lzma_code(&s_, LZMA_RUN);
      out_of_memory_if(rc == LZMA_MEM_ERROR);
      if (rc != LZMA_OK) return std::unexpected(message(rc));
      // Drops only what liblzma took; once all 13 bytes are gone, later calls go on to the
      // member's data.
      alone_.erase(0, alone_.size() - s_.avail_in);
      return room - s_.avail_out;
    }
    s_.next_in = uchars(in);
    s_.avail_in = std::min(in.size(), kCallMost);
    s_.next_out = reinterpret_cast<std::uint8_t*>(out);
    s_.avail_out = room;
    const std::size_t in_before = s_.avail_in;
    // LZMA_FINISH tells liblzma that no input will follow, so a stream cut short ends in an error
    // rather than a wait for more.
    const lzma_ret rc = lzma_code(&s_, last ? LZMA_FINISH : LZMA_RUN);
    out_of_memory_if(rc == LZMA_MEM_ERROR);
    in.remove_prefix(in_before - s_.avail_in);
    const std::size_t got = room - s_.avail_out;
    if (rc == LZMA_STREAM_END) {
      // Before the last chunk LZMA_BUF_ERROR only asks for more input; on the last one it falls
      // through to message() as truncation.
      ended_ = true;
    } else if (rc == LZMA_OK || (rc == LZMA_BUF_ERROR && !last)) {
      if (got == 0 && in.empty() && last) return std::unexpected(std::string("unexpected end of compressed data"));
    } else {
      return std::unexpected(message(rc));
    }
    return got;
  }

 private:
  static std::string message(lzma_ret rc) {
    switch (rc) {
      case LZMA_MEM_ERROR: return "cannot allocate memory";
      case LZMA_MEMLIMIT_ERROR: return "the dictionary passes the memory bound";
      case LZMA_FORMAT_ERROR: return "file format not recognized";
      case LZMA_OPTIONS_ERROR: return "unsupported options";
      case LZMA_DATA_ERROR: return "compressed data is corrupt";
      case LZMA_BUF_ERROR: return "unexpected end of compressed data";
      default: return "LZMA decoder error " + std::to_string(static_cast<int>(rc));
    }
  }
  // This initial value lets the destructor call lzma_end even when no decoder was ever started.
  lzma_stream s_ = LZMA_STREAM_INIT;
  lzma_ret rc_ = LZMA_OK;
  bool zip_header_;
  bool end_marker_;
  std::uint64_t size_;
  bool started_ = false;
  std::string header_;
  std::string alone_;  // what is left of the .lzma header to feed
};

class ZstdDecoder final : public MemberDecoder {
 public:
  ZstdDecoder() : d_(ZSTD_createDStream()) { out_of_memory_if(d_ == nullptr); }
  ~ZstdDecoder() override { ZSTD_freeDStream(d_); }
  bool ok() const { return d_ != nullptr; }
  std::expected<std::size_t, std::string> decode(std::string_view& in, bool last, char* out,
                                                 std::size_t room) override {
    ZSTD_inBuffer inb{in.data(), in.size(), 0};
    ZSTD_outBuffer outb{out, room, 0};
    const std::size_t rc = ZSTD_decompressStream(d_, &outb, &inb);
    in.remove_prefix(inb.pos);
    out_of_memory_if(ZSTD_isError(rc) && ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation);
    if (ZSTD_isError(rc)) return std::unexpected(std::string(ZSTD_getErrorName(rc)));
    // Zero means the frame is fully decoded and flushed. Other non-error values are just a hint of
    // how much input to give next.
    if (rc == 0) {
      ended_ = true;  // the first frame is the member
    } else if (outb.pos == 0 && in.empty() && last) {
      return std::unexpected(std::string("unexpected end of compressed data"));
    }
    return outb.pos;
  }

 private:
  ZSTD_DStream* d_;
};

}  // namespace

namespace {

// Also names methods that have no decoder here, such as 9 and 99, so that a refusal can call them
// by name.
std::optional<std::string_view> known_method(std::uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 8: return "deflate";
    case 9: return "deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "xz";
    case 99: return "AES";
    default: return std::nullopt;
  }
}

}  // namespace

std::string method_name(std::uint16_t method) {
  if (const auto known = known_method(method)) return std::string(*known);
  return "method " + std::to_string(method);
}

// Must list the same methods as the cases of make_decoder that build a decoder; a name in
// known_method is not enough.
bool method_supported(std::uint16_t method) {
  return method == 0 || method == 8 || method == 12 || method == 14 || method == 93 || method == 95;
}

std::expected<std::unique_ptr<MemberDecoder>, std::string> make_decoder(std::uint16_t method, std::uint16_t flags,
                                                                        std::uint64_t size) {
  std::unique_ptr<MemberDecoder> d;
  bool ok = true;
  switch (method) {
    case 0: d = std::make_unique<StoredDecoder>(); break;
    case 8: {
      auto x = std::make_unique<DeflateDecoder>();
      // ok() is not part of MemberDecoder, so it is asked before the pointer moves to the base
      // type.
      ok = x->ok();
      d = std::move(x);
      break;
    }
    case 12: {
      auto x = std::make_unique<Bzip2Decoder>();
      ok = x->ok();
      d = std::move(x);
      break;
    }
    case 14:
    case 95: {
      // Bit 1 of an LZMA member's flags: the data ends with its end marker.
      auto x = std::make_unique<LzmaDecoder>(method == 14, (flags & 2) != 0, size);
      ok = x->ok();
      d = std::move(x);
      break;
    }
    case 93: {
      auto x = std::make_unique<ZstdDecoder>();
      ok = x->ok();
      d = std::move(x);
      break;
    }
    default: {
      const auto known = known_method(method);
      // Method 9 gives "compression method deflate64 not supported", an unnamed method 1 gives
      // "compression method 1 not supported".
      return std::unexpected("compression method " + (known ? std::string(*known) : std::to_string(method)) +
                             " not supported");
    }
  }
  if (!ok) return std::unexpected("cannot start the " + method_name(method) + " decoder");
  return d;
}

}  // namespace vesko::zip
