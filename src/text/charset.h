#pragma once
// Character-set conversion. Text inside the program is UTF-8; pages and
// files in the Chinese national encodings are decoded on arrival and encoded
// on the way out. "GBK" and "GB2312" are handled as GB18030, their superset,
// so nothing a page holds is lost.

#include <optional>
#include <string>
#include <string_view>

namespace text {

// Decodes `bytes` from `charset` into UTF-8. Bytes that are not valid in the
// set become U+FFFD. An unknown set gives std::nullopt.
std::optional<std::string> TryDecodeText(std::string_view bytes, std::string_view charset);
// As TryDecodeText; an unknown set gives the empty text.
std::string DecodeText(std::string_view bytes, std::string_view charset);
// Encodes UTF-8 `text` into `charset`; characters the set cannot hold become
// "?". An unknown set gives empty bytes.
std::string EncodeText(std::string_view text, std::string_view charset);

// Re-encodes `data` from `fromCharset` (empty: "UTF-8") into `toCharset`
// (empty: "GBK") and returns the output from byte offset `startPosition`.
std::string ConvertCharset(std::string_view data, std::string_view fromCharset = {},
                           std::string_view toCharset = {}, std::optional<long> startPosition = {});

// True for the Chinese characters in common use: GB2312's first level
// (3755, Simplified) and Big5's (5401, Traditional). Ordinary Chinese text
// is nearly all of them, a page decoded in the wrong character set is not.
bool IsCommonHanzi(char32_t c);

// Shorthands for the two encodings pages and files use. GB18030 holds every
// character except 24 private-use ones (U+E78D-U+E796, U+E816-U+E864 in
// part) that it once gave to characters now coded on their own: glibc's
// converter has no bytes for them, so ToGbk writes "?" in their place.
inline std::string FromGbk(std::string_view bytes) {
  return DecodeText(bytes, "GB18030");
}
inline std::string ToGbk(std::string_view text) {
  return EncodeText(text, "GB18030");
}

}  // namespace text
