/*
 * Wraps zlib's inflate and deflate in the gzip format (window bits 16 + MAX_WBITS), passing data
 * through a fixed stack buffer into a growing string. Decompression decodes member after member
 * and stops at the output cap, at corrupt data or when the input runs out. Compression finishes in
 * one run of Z_FINISH calls.
 */
#include "web/gzip.h"

#include <zlib.h>

#include <algorithm>

namespace web {

std::string GzipDecompress(std::string_view data, std::size_t maxOutput) {
  std::string out;
  z_stream stream{};
  // 16 + MAX_WBITS: gzip wrapper only.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
  unsigned char buffer[8192];
  while (out.size() < maxOutput) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    int rc = inflate(&stream, Z_NO_FLUSH);
    std::size_t produced = sizeof buffer - stream.avail_out;
    // The last chunk is cut to what still fits, so the output never passes maxOutput: with a cap
    // of 10000 and 9000 bytes held, only 1000 of an 8192-byte chunk are kept.
    out.append(reinterpret_cast<char*>(buffer), std::min(produced, maxOutput - out.size()));
    if (rc == Z_STREAM_END) {
      // Another member may follow; anything else after the stream is ignored.
      if (stream.avail_in < 2 || stream.next_in[0] != 0x1f || stream.next_in[1] != 0x8b) break;
      if (inflateReset(&stream) != Z_OK) break;
      continue;
    }
    if (rc != Z_OK) break;                             // corrupt data
    if (produced == 0 && stream.avail_in == 0) break;  // truncated input
  }
  inflateEnd(&stream);
  return out;
}

std::string GzipCompress(std::string_view data) {
  std::string out;
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return out;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  unsigned char buffer[16384];
  int rc;
  do {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    rc = deflate(&stream, Z_FINISH);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
  } while (rc == Z_OK);
  deflateEnd(&stream);
  return out;
}

}  // namespace web
