/*
 * Finds and cuts fields out of UTF-8 text by fixed markers, and supplies small shared helpers for
 * case folding, trimming, splitting, replacing and entity decoding. FindFrom does a 0-based search
 * that skips matches starting on continuation bytes. FindForward turns it into the 1-based,
 * 0-for-missing positions that TextBetween, TextBefore and TextAfterLast use, while FindBackward
 * scans backwards itself under the same start-of-character rule. Case-blind comparison folds only
 * ASCII letters, so every other byte must match exactly. ReplaceAll goes through
 * ForEachOccurrence, which chooses a plain or a linear-time search by needle length.
 */
#include "text/text_ops.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "text/utf8.h"

namespace text {
namespace {

// U+3000 as UTF-8 bytes, stripped by Trim along with the ASCII space.
constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";

bool IsContinuationByte(unsigned char c) {
  // Bytes of the form 10xxxxxx continue a multibyte character, so a match starting on one would
  // begin mid-character.
  return (c & 0xC0) == 0x80;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool MatchesAt(std::string_view text, size_t at, std::string_view marker, bool ignoreCase) {
  // A marker that would run past the end cannot match; an empty marker matches at any position up
  // to text.size().
  if (at + marker.size() > text.size()) return false;
  if (!ignoreCase) return text.compare(at, marker.size(), marker) == 0;
  for (size_t i = 0; i < marker.size(); ++i) {
    if (LowerAscii(text[at + i]) != LowerAscii(marker[i])) return false;
  }
  return true;
}

// 0-based index of the first match at or after `start` that begins a
// character, or npos.
size_t FindFrom(std::string_view text, std::string_view marker, size_t start, bool ignoreCase) {
  if (start > text.size()) return std::string_view::npos;
  if (!ignoreCase) {
    for (size_t at = text.find(marker, start); at != std::string_view::npos;
         at = text.find(marker, at + 1)) {
      // at equals text.size() only for an empty marker found at the very end, where there is no
      // byte to test.
      if (at == text.size() || !IsContinuationByte(static_cast<unsigned char>(text[at]))) return at;
    }
    return std::string_view::npos;
  }
  // The case-blind path tries every start position itself, since std::string_view::find has no
  // case folding.
  for (size_t at = start; at + marker.size() <= text.size(); ++at) {
    if (at < text.size() && IsContinuationByte(static_cast<unsigned char>(text[at]))) continue;
    if (MatchesAt(text, at, marker, true)) return at;
  }
  return std::string_view::npos;
}

// The search position of TextBefore and TextAfterLast, 0 when not given.
// The lowest long has no negation; it finds nothing, like the one above it.
long NegatableFrom(std::optional<long> searchFrom) {
  return std::max(searchFrom.value_or(0), -std::numeric_limits<long>::max());
}

}  // namespace

std::string ExpandQuoteToken(std::string_view text) {
  return ReplaceAll(text, kQuoteToken, "\"");
}

long FindForward(std::string_view text, std::string_view marker, long from, bool ignoreCase) {
  // Positions below 1 start at the first byte. For example, from 5 becomes 0-based 4, and a
  // 0-based hit at 4 returns 5.
  size_t start = from < 1 ? 0 : static_cast<size_t>(from - 1);
  size_t at = FindFrom(text, marker, start, ignoreCase);
  return at == std::string_view::npos ? 0 : static_cast<long>(at) + 1;
}

long FindBackward(std::string_view text, std::string_view marker, long limit, bool ignoreCase) {
  // The occurrence must end within the first limit - 1 bytes: none can when
  // limit is below 1.
  if (limit < 1) return 0;
  // Example: limit 10 on a 20-byte text gives usable 9, so a 3-byte marker is tried from offset 6
  // down to 0 and always ends by byte 9.
  long usable = std::min<long>(limit - 1, static_cast<long>(text.size()));
  if (usable < static_cast<long>(marker.size())) return 0;
  for (long at = usable - static_cast<long>(marker.size()); at >= 0; --at) {
    auto pos = static_cast<size_t>(at);
    if (pos < text.size() && IsContinuationByte(static_cast<unsigned char>(text[pos]))) continue;
    if (MatchesAt(text, pos, marker, ignoreCase)) return at + 1;
  }
  return 0;
}

std::string TextBetween(std::string_view text, std::string_view startMarker,
                        std::string_view endMarker, std::optional<long> fromPosition,
                        bool ignoreCase) {
  const std::string start = ExpandQuoteToken(startMarker);
  const std::string end = ExpandQuoteToken(endMarker);
  // A missing fromPosition means position 1, the start of the text.
  long found = FindForward(text, start, fromPosition.value_or(1), ignoreCase);
  if (found == 0) return {};
  // Example: a start marker "<b>" found at 5 gives afterStart 8. The end marker is searched from
  // there, and an end found at 12 yields the 4 bytes at positions 8 to 11.
  long afterStart = found + static_cast<long>(start.size());
  long endAt = FindForward(text, end, afterStart, ignoreCase);
  if (endAt == 0) return {};
  return std::string(
      text.substr(static_cast<size_t>(afterStart - 1), static_cast<size_t>(endAt - afterStart)));
}

std::string TextBefore(std::string_view text, std::string_view marker,
                       std::optional<long> searchFrom, bool ignoreCase) {
  long found = 0;
  long from = NegatableFrom(searchFrom);
  if (from >= 0) {
    // A searchFrom of 0, or none at all, is treated as position 1.
    found = FindForward(text, marker, from == 0 ? 1 : from, ignoreCase);
  } else {
    // With -1, n is 0 and the limit is size + 1, so the last occurrence anywhere is found. With -5
    // on a 20-byte text the limit is 16, so the marker must end within the first 15 bytes.
    long n = -from == 1 ? 0 : -from;
    found = FindBackward(text, marker, static_cast<long>(text.size()) - n + 1, ignoreCase);
  }
  if (found == 0) return {};
  // Only the prefix before the match is kept; the marker itself is excluded.
  return std::string(text.substr(0, static_cast<size_t>(found - 1)));
}

std::string TextAfterLast(std::string_view text, std::string_view marker,
                          std::optional<long> searchFrom, bool ignoreCase) {
  long found = 0;
  long from = NegatableFrom(searchFrom);
  if (from >= 0) {
    // A searchFrom of 0 gives limit size + 1, the whole text; a searchFrom of 3 excludes matches
    // that touch the last 3 bytes.
    found = FindBackward(text, marker, static_cast<long>(text.size()) - from + 1, ignoreCase);
  } else {
    // -1 and -2 differ: -1 gives n = 0 and searches from position 1, while -2 searches from
    // position 2.
    long n = -from == 1 ? 0 : -from;
    found = FindForward(text, marker, n == 0 ? 1 : n, ignoreCase);
  }
  if (found == 0) return {};
  // The cut skips the marker, so only the text after it is returned.
  return std::string(text.substr(static_cast<size_t>(found - 1) + marker.size()));
}

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  return FindFrom(text, needle, 0, true) != std::string_view::npos;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The lengths are checked first because MatchesAt compares only b's bytes at the start of a.
  return a.size() == b.size() && MatchesAt(a, 0, b, true);
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  // Only A-Z change. Every byte of a UTF-8 multibyte character is 0x80 or above, so those bytes
  // pass through untouched.
  std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
  return out;
}

std::string Trim(std::string_view text) {
  // Each pass removes one space from one end. The loop ends when neither end has a half-width or
  // full-width space.
  for (;;) {
    if (text.starts_with(' ')) {
      text.remove_prefix(1);
    } else if (text.starts_with(kFullWidthSpace)) {
      text.remove_prefix(kFullWidthSpace.size());
    } else if (text.ends_with(' ')) {
      text.remove_suffix(1);
    } else if (text.ends_with(kFullWidthSpace)) {
      text.remove_suffix(kFullWidthSpace.size());
    } else {
      return std::string(text);
    }
  }
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  // An empty separator would never advance the search, so the whole text becomes one piece.
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t start = 0;
  // The loop stops as soon as start reaches the end. With ",", "a,b," gives "a" and "b", while
  // "a,,b" gives "a", "" and "b".
  while (start < text.size()) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  return pieces;
}

std::string Join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The separator goes only between pieces; an empty vector gives the empty string.
    if (i) out += separator;
    out += pieces[i];
  }
  return out;
}

std::string CutToCharBoundary(std::string text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  while (cut > 0 && IsContinuationByte(static_cast<unsigned char>(text[cut]))) --cut;
  text.resize(cut);
  return text;
}

namespace {

// Every non-overlapping occurrence of `needle` in `text`, left to right.
// Needles cut from pages can be long: a plain search would compare the
// needle again from every position (minutes on a page of a few MB), so
// long ones go through Knuth, Morris and Pratt's linear search.
template <typename OnMatch>
void ForEachOccurrence(std::string_view text, std::string_view needle, OnMatch onMatch) {
  // Needles up to this length use std::string_view::find directly, resuming just after each match.
  constexpr std::size_t kShortNeedle = 32;
  if (needle.size() <= kShortNeedle) {
    for (size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
      onMatch(at);
    }
    return;
  }
  // border[i] is the length of the longest proper prefix of needle[0..i] that is also its suffix.
  // On a mismatch the search falls back to it instead of rescanning the text.
  std::vector<std::size_t> border(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != needle[k]) k = border[k - 1];
    if (text[i] == needle[k]) ++k;
    if (k == needle.size()) {
      // i is the last byte of the match, so the match starts needle.size() - 1 bytes earlier.
      onMatch(i + 1 - needle.size());
      k = 0;  // occurrences do not overlap
    }
  }
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position, so the text is returned as it is.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  ForEachOccurrence(text, from, [&](size_t at) {
    // Copies the untouched stretch since the previous match, then the replacement. The tail after
    // the last match is appended once the search is done.
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  });
  out.append(text, start);
  return out;
}

namespace {

// The named references chapter pages use; "nbsp" is the space the reader
// and the EPUB show for it.
constexpr std::pair<std::string_view, std::string_view> kNamedEntities[] = {
    {"nbsp", " "},        {"amp", "&"},         {"lt", "<"},          {"gt", ">"},
    {"quot", "\""},       {"apos", "'"},        {"ldquo", "\u201c"},  {"rdquo", "\u201d"},
    {"lsquo", "\u2018"},  {"rsquo", "\u2019"},  {"hellip", "\u2026"}, {"mdash", "\u2014"},
    {"ndash", "\u2013"},  {"middot", "\u00b7"}, {"emsp", "\u2003"},   {"ensp", "\u2002"},
    {"thinsp", "\u2009"}, {"times", "\u00d7"},  {"copy", "\u00a9"},   {"deg", "\u00b0"},
};

// The character of the numeric reference body `digits` ("123", "x7B");
// nothing for a code point that is no character (0, a surrogate, past
// U+10FFFF) or for digits that are not digits.
std::optional<char32_t> NumericReference(std::string_view digits) {
  // A leading x or X marks hexadecimal; "&#x;" leaves no digits and is refused.
  const bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
  if (hex) digits.remove_prefix(1);
  // At most 8 digits keeps the value within uint32, since FFFFFFFF and 99999999 both fit; larger
  // values are then refused by the range check.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  // Zero, the surrogates D800-DFFF and anything past 10FFFF are refused before AppendUtf8 sees
  // them.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

}  // namespace

std::string DecodeHtmlEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = text[i] == '&' ? text.find(';', i + 1) : std::string_view::npos;
    // References are short; a lone "&" stays.
    if (end == std::string_view::npos || end - i > 10) {
      out += text[i++];
      continue;
    }
    const std::string_view name = text.substr(i + 1, end - i - 1);
    bool decoded = false;
    if (!name.empty() && name[0] == '#') {
      if (const auto c = NumericReference(name.substr(1))) {
        AppendUtf8(*c, out);
        decoded = true;
      }
    } else {
      for (const auto& [entity, character] : kNamedEntities) {
        if (name == entity) {
          out += character;
          decoded = true;
          break;
        }
      }
    }
    if (decoded) {
      i = end + 1;
    } else {
      // On an unknown reference only the '&' is copied and scanning resumes at the next byte. So
      // "&&amp;" gives "&&": the second '&' is decoded on its own.
      out += text[i++];
    }
  }
  return out;
}

}  // namespace text
