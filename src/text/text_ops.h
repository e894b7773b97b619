#pragma once
// The text layer: everything the program does to text, the bottom layer
// under storage and web. Text inside the program is UTF-8 in std::string;
// the layer checks it (utf8.h), converts it to and from the national
// encodings (charset.h), between Simplified and Traditional Chinese
// (chinese_script.h) and cuts it with fixed markers (this header). It
// uses none of the program's other layers, only the C and C++ libraries
// (iconv for charsets) and OpenCC. Functions keep no state, per-thread
// state or state under a lock (OpenCC's converters), so every thread may
// call them; failure is an empty result, never a throw.
//
// This header: cutting fields out of page text with fixed markers, and the
// small text helpers every layer shares. Texts are UTF-8; positions are byte
// positions counted from 1. A marker is only ever found at the start of a
// character, never inside one. Stateless and safe on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Stands for one double quote in stored patterns and markers: the site
// patterns of sources/ and discover/ are written with "#引号" where the page
// has '"', and the matcher (MatchOptions::expandQuoteToken) and the marker
// functions below turn it back into a quote.
inline constexpr std::string_view kQuoteToken = "#引号";

// Positions. The marker functions below take and return byte positions as
// the program's patterns were first written against: counted from 1, with 0
// for "not found". Where a position may be negative, -n counts from the end
// and turns the search around (see each function).

// Every occurrence of kQuoteToken replaced by '"'.
std::string ExpandQuoteToken(std::string_view text);

// The text between the first startMarker at or after fromPosition and the
// first endMarker after it; empty when either is missing. Both markers have
// the quote token expanded.
std::string TextBetween(std::string_view text, std::string_view startMarker,
                        std::string_view endMarker, std::optional<long> fromPosition = {},
                        bool ignoreCase = false);

// Everything before the first marker at or after searchFrom; a negative
// searchFrom -n searches backwards from n bytes before the end (-1: the last
// occurrence). Empty when the marker is missing.
std::string TextBefore(std::string_view text, std::string_view marker,
                       std::optional<long> searchFrom = {}, bool ignoreCase = false);

// Everything after the last marker (searching backwards, searchFrom bytes
// before the end); a negative searchFrom -n finds the first one at or after
// position n instead. Empty when the marker is missing.
std::string TextAfterLast(std::string_view text, std::string_view marker,
                          std::optional<long> searchFrom = {}, bool ignoreCase = false);

// Forward search from the 1-based position `from`; returns the 1-based
// position of the match or 0.
long FindForward(std::string_view text, std::string_view marker, long from, bool ignoreCase);
// The last occurrence lying entirely within the first `limit - 1` bytes
// (the whole text when limit exceeds its length); 1-based, or 0.
long FindBackward(std::string_view text, std::string_view marker, long limit, bool ignoreCase);

// True when `text` contains `needle`, ASCII letters compared without case.
bool ContainsNoCase(std::string_view text, std::string_view needle);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string AsciiLower(std::string_view text);

// Removes half-width spaces and full-width spaces (U+3000) from both ends;
// tabs and line breaks stay.
std::string Trim(std::string_view text);

// The pieces between separators, empty ones included; nothing follows a
// separator at the very end, and an empty text has no pieces.
std::vector<std::string> Split(std::string_view text, std::string_view separator);
std::string Join(const std::vector<std::string>& pieces, std::string_view separator);

// `text` cut to at most `maxBytes`, never inside a character.
std::string CutToCharBoundary(std::string text, std::size_t maxBytes);

// Every occurrence of `from` replaced by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// `text` with the HTML character references pages leave in chapter text
// turned into the characters they stand for: "&#NNN;" and "&#xHH;" (a code
// point that is not a character stays as written), and the named ones
// such text uses ("&nbsp;" becomes a plain space, as the program shows it
// everywhere). Anything else is kept as it stands.
std::string DecodeHtmlEntities(std::string_view text);

}  // namespace text
