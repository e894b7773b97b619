/*
 * Validates, repairs and encodes UTF-8 by the well-formed byte ranges. Utf8SequenceLength holds
 * the one rule. FirstInvalidUtf8Byte walks the text with it and skips runs of pure ASCII eight
 * bytes at a time. The sanitiser copies everything before the first bad byte and replaces each bad
 * byte after it with U+FFFD. DecodeUtf8Sequence and AppendUtf8 convert between sequences and code
 * points without checking, so callers must pass lengths from Utf8SequenceLength and code points in
 * range.
 */
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace text {
namespace {

bool InRange(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) -> unsigned char {
    // Bytes past the end read as 0, which fails every continuation test, so a cut-off sequence
    // gives 0.
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0;
  };
  if (at >= text.size()) return 0;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  const auto tail = [&](std::size_t k) { return InRange(byte(k), 0x80, 0xBF); };
  if (InRange(lead, 0xC2, 0xDF)) return tail(1) ? 2 : 0;
  // E0 and ED are tested before the E1-EF range that contains ED. E0 needs A0-BF, which rules out
  // overlong 3-byte forms; ED needs 80-9F, which rules out surrogates.
  if (lead == 0xE0) return InRange(byte(1), 0xA0, 0xBF) && tail(2) ? 3 : 0;
  if (lead == 0xED) return InRange(byte(1), 0x80, 0x9F) && tail(2) ? 3 : 0;
  if (InRange(lead, 0xE1, 0xEF)) return tail(1) && tail(2) ? 3 : 0;
  // F0 needs 90-BF to exclude overlong forms, and F4 needs 80-8F to stay at or below U+10FFFF. C0,
  // C1 and F5-FF fall through to the final 0.
  if (lead == 0xF0) return InRange(byte(1), 0x90, 0xBF) && tail(2) && tail(3) ? 4 : 0;
  if (lead == 0xF4) return InRange(byte(1), 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
  if (InRange(lead, 0xF1, 0xF3)) return tail(1) && tail(2) && tail(3) ? 4 : 0;
  return 0;
}

std::size_t FirstInvalidUtf8Byte(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Plain ASCII eight bytes at a time.
    if (at + 8 <= text.size()) {
      std::uint64_t block;
      // memcpy reads the eight bytes with no alignment requirement; the mask tests the high bit of
      // each byte.
      std::memcpy(&block, text.data() + at, sizeof block);
      if ((block & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    const std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return at;
    at += length;
  }
  return std::string_view::npos;
}

bool IsValidUtf8(std::string_view text) {
  return FirstInvalidUtf8Byte(text) == std::string_view::npos;
}

void SanitizeUtf8Into(std::string_view text, std::string& out) {
  std::size_t at = FirstInvalidUtf8Byte(text);
  if (at == std::string_view::npos) {
    out.assign(text);
    return;
  }
  out.clear();
  out.reserve(text.size() + 16);
  out.append(text.substr(0, at));
  while (at < text.size()) {
    const std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      // One U+FFFD per bad byte, so a 3-byte character cut to 2 bytes gives two replacement
      // characters.
      out += kReplacementCharacter;
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
}

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  SanitizeUtf8Into(text, out);
  return out;
}

std::size_t NextCodePoint(std::string_view text, std::size_t at) {
  // Skips continuation bytes only, without checking the lead byte.
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

char32_t DecodeUtf8Sequence(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      // Example: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
      return (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (char32_t{byte(0)} & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (char32_t{byte(0)} & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
             (byte(3) & 0x3F);
  }
}

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Example: U+4E2D gives E4, then B8 (0x80 | 0x38), then AD.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace text
