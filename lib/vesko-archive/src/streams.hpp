#pragma once
// The tar readers' byte streams: a plain file, or the file through a gzip
// (first member), bzip2 (first stream), Zstandard (first frame) or xz decoder.
// Each counts the bytes it read from the file and the bytes it produced, so
// the reader can hold the output to its bounds as it comes.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "vesko-archive/src/archive.hpp"
#include "vesko-archive/src/io.hpp"

namespace vesko::archive {

struct StreamError {
  bool bound = false;   // the output passed the stream's limit
  std::string message;  // the decoder's or the system's text
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to n bytes into buf; 0 at the end of the data.
  virtual std::expected<std::size_t, StreamError> read(char* buf, std::size_t n) = 0;
  std::uint64_t consumed() const { return consumed_; }
  std::uint64_t produced() const { return produced_; }
  virtual bool compressed() const { return true; }
  // Reads on past the end of the first member (gzip member, bzip2 stream,
  // Zstandard frame) through every one that follows, as the decompressing
  // tools read one compressed file. A tar is read from the first alone.
  void read_every_member() { every_member_ = true; }

 protected:
  std::uint64_t consumed_ = 0;
  std::uint64_t produced_ = 0;
  bool every_member_ = false;
};

// `output_limit` bounds what the decoder may produce in all (the xz stream's
// bound); the other compressions are bounded by the reader's running sums.
std::expected<std::unique_ptr<ByteStream>, StreamError> make_stream(File file, TarCompression compression,
                                                                    std::uint64_t output_limit);

}  // namespace vesko::archive
