#pragma once
// The decompressors of ZIP members: stored, deflate, bzip2, LZMA, xz and
// Zstandard, each fed the member's raw bytes a chunk at a time and writing
// into the caller's buffer, so the caller counts the output (and the input it
// took) as it comes.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vesko::zip {

class MemberDecoder {
 public:
  virtual ~MemberDecoder() = default;
  // Takes what it can of `in` (advanced past it) and writes at most `room`
  // bytes to `out`; the count written. `last` says no input follows `in`.
  virtual std::expected<std::size_t, std::string> decode(std::string_view& in, bool last, char* out,
                                                         std::size_t room) = 0;
  // The compressed stream has ended: nothing more comes out.
  bool ended() const { return ended_; }

 protected:
  bool ended_ = false;
};

// The method's name, for messages ("deflate", "LZMA", "method 9").
std::string method_name(std::uint16_t method);

// A decoder of the method, or the refusal's text when the method is not
// read here. `flags` are the entry's general-purpose flags and `size` its
// declared size (the LZMA header takes it when no end marker is promised).
std::expected<std::unique_ptr<MemberDecoder>, std::string> make_decoder(std::uint16_t method, std::uint16_t flags,
                                                                        std::uint64_t size);

}  // namespace vesko::zip
