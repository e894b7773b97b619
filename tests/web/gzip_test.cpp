/*
 * Round-trips bodies through GzipCompress and GzipDecompress. Also checks concatenated members,
 * truncated, non-gzip and corrupt input, and the output limit taken as the second argument.
 */
#include "web/gzip.h"

#include <gtest/gtest.h>

namespace web {
namespace {

// A text of `size` bytes built from numbers and "章". resize may cut the last "章" in half, which
// the byte-for-byte comparisons do not mind.
std::string Sample(size_t size) {
  std::string s;
  for (size_t i = 0; s.size() < size; ++i) s += std::to_string(i * 7919 % 1000) + "章";
  s.resize(size);
  return s;
}

TEST(Gzip, RoundTripsLargeBodies) {
  const std::string original = Sample(20000);
  EXPECT_EQ(GzipDecompress(GzipCompress(original)), original);
  EXPECT_EQ(GzipDecompress(GzipCompress("")), "");
}

TEST(Gzip, DecodesConcatenatedMembers) {
  EXPECT_EQ(GzipDecompress(GzipCompress("abc") + GzipCompress("def")), "abcdef");
}

TEST(Gzip, EndsOnBadInput) {
  const std::string original = Sample(50000);
  const std::string packed = GzipCompress(original);
  // Truncated: a prefix of the content, never more, and the call returns.
  std::string partial = GzipDecompress(packed.substr(0, packed.size() / 2));
  // Half the stream gives less than the whole text, and what it gives matches the text's start.
  EXPECT_LT(partial.size(), original.size());
  EXPECT_EQ(original.compare(0, partial.size(), partial), 0);
  // Not gzip at all, or corrupt in the middle.
  EXPECT_EQ(GzipDecompress("<html>plain</html>"), "");
  std::string corrupt = packed;
  // Inverts bytes 20 to 59, past gzip's 10-byte header, so the damage falls in the compressed
  // data.
  for (size_t i = 20; i < 60; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
  EXPECT_LE(GzipDecompress(corrupt).size(), original.size());
  EXPECT_EQ(GzipDecompress(""), "");
}

TEST(Gzip, OutputIsCapped) {
  // 8 MiB of zeros packs to under 64 KiB; with a 1 MiB limit, exactly 1 MiB comes out.
  const std::string bomb = GzipCompress(std::string(8 << 20, '\0'));
  EXPECT_LT(bomb.size(), 64u * 1024);
  EXPECT_EQ(GzipDecompress(bomb, 1 << 20).size(), 1u << 20);
}

}  // namespace
}  // namespace web
