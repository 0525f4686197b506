#pragma once

// Deflated fixtures for the tests of the decompressing readers, written
// through zlib (the binary that includes this links it).

#include <zlib.h>

#include <string>
#include <string_view>

namespace vesko::test {

// `data` deflated at the best compression in one call; `window_bits` as
// zlib reads them: negative for a raw stream, 16 more for a gzip member.
inline std::string deflated(std::string_view data, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string deflate_raw(std::string_view data) { return deflated(data, -MAX_WBITS); }

inline std::string gzip(std::string_view data) { return deflated(data, 16 + MAX_WBITS); }

}  // namespace vesko::test
