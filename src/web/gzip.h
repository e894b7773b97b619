#pragma once
// gzip decoding for the bodies some sites send compressed.

#include <cstddef>
#include <string>
#include <string_view>

namespace web {

inline constexpr std::size_t kGzipOutputCap = 16u << 20;

// The decompressed bytes of gzip-format `data` (several members are decoded
// one after another). Corrupt or truncated input ends the decoding with what
// was produced so far; output stops at `maxOutput` bytes, so a small hostile
// body cannot exhaust memory.
std::string GzipDecompress(std::string_view data, std::size_t maxOutput = kGzipOutputCap);

// gzip-compresses `data` (used by the demo sites and tests).
std::string GzipCompress(std::string_view data);

}  // namespace web
