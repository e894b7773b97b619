// The marker operations of the text layer, and the small helpers beside
// them. Input: a byte of options (bit 0 ignore case; bits 1-2 how the
// position is given: none, two bytes, or one of the extremes), the position,
// then the text, NUL, a marker, NUL, a second marker.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "text/text_ops.h"
#include "text/utf8.h"

namespace {

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return text::AsciiLower(a) == text::AsciiLower(b);
}

// `marker` stands at 0-based `at` of `text`, where a character starts.
bool StandsAt(std::string_view text, std::string_view marker, std::size_t at, bool ignoreCase) {
  if (at > text.size() || marker.size() > text.size() - at) return false;
  if (at < text.size() && IsContinuation(text[at])) return false;
  const std::string_view there = text.substr(at, marker.size());
  return ignoreCase ? SameNoCase(there, marker) : there == marker;
}

// FindForward as its comment says it: the first occurrence at or after
// `from` (from 1), 1-based, or 0.
long FirstFrom(std::string_view text, std::string_view marker, long from, bool ignoreCase) {
  const std::size_t start = from < 1 ? 0 : static_cast<std::size_t>(from - 1);
  for (std::size_t at = start; at <= text.size(); ++at) {
    if (StandsAt(text, marker, at, ignoreCase)) return static_cast<long>(at) + 1;
  }
  return 0;
}

// FindBackward as its comment says it: the last occurrence that lies within
// the first `limit - 1` bytes.
long LastWithin(std::string_view text, std::string_view marker, long limit, bool ignoreCase) {
  if (limit < 1) return 0;
  const std::size_t usable =
      std::min<std::size_t>(static_cast<std::size_t>(limit - 1), text.size());
  if (usable < marker.size()) return 0;
  for (std::size_t at = usable - marker.size() + 1; at-- > 0;) {
    if (StandsAt(text, marker, at, ignoreCase)) return static_cast<long>(at) + 1;
  }
  return 0;
}

std::optional<long> Position(fuzz::Input& input, std::uint8_t options) {
  constexpr long kExtremes[] = {LONG_MIN, LONG_MIN + 1, -1, 0, 1, LONG_MAX - 1, LONG_MAX};
  switch ((options >> 1) & 3) {
    case 0:
      return std::nullopt;
    case 1:
      return static_cast<std::int16_t>(input.Word());
    default:
      return kExtremes[input.Byte() % std::size(kExtremes)];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t options = input.Byte();
  const bool ignoreCase = options & 1;
  const std::optional<long> position = Position(input, options);
  const std::string_view text = input.Piece();
  const std::string_view marker = input.Piece();
  const std::string_view endMarker = input.Rest();

  // The searches against their plain definitions.
  const long from = position.value_or(1);
  FUZZ_CHECK(text::FindForward(text, marker, from, ignoreCase) ==
             FirstFrom(text, marker, from, ignoreCase));
  FUZZ_CHECK(text::FindBackward(text, marker, from, ignoreCase) ==
             LastWithin(text, marker, from, ignoreCase));
  FUZZ_CHECK(text::ContainsNoCase(text, marker) == (FirstFrom(text, marker, 1, true) != 0));

  // What the cuts give stands in the text beside its markers.
  const std::string between = text::TextBetween(text, marker, endMarker, position, ignoreCase);
  if (!between.empty()) {
    const std::string around =
        text::ExpandQuoteToken(marker) + between + text::ExpandQuoteToken(endMarker);
    const std::string haystack(text);
    FUZZ_CHECK(ignoreCase
                   ? text::AsciiLower(haystack).find(text::AsciiLower(around)) != std::string::npos
                   : haystack.find(around) != std::string::npos);
  }

  const std::string before = text::TextBefore(text, marker, position, ignoreCase);
  FUZZ_CHECK(text.starts_with(before));
  if (!before.empty()) FUZZ_CHECK(StandsAt(text, marker, before.size(), ignoreCase));

  const std::string after = text::TextAfterLast(text, marker, position, ignoreCase);
  FUZZ_CHECK(text.ends_with(after));
  if (!after.empty()) {
    const std::size_t markerEnd = text.size() - after.size();
    FUZZ_CHECK(markerEnd >= marker.size() &&
               StandsAt(text, marker, markerEnd - marker.size(), ignoreCase));
  }

  // The small helpers.
  const std::string trimmed = text::Trim(text);
  FUZZ_CHECK(text.find(trimmed) != std::string_view::npos);
  FUZZ_CHECK(!trimmed.starts_with(' ') && !trimmed.ends_with(' '));
  FUZZ_CHECK(text::EqualsNoCase(text, marker) == SameNoCase(text, marker));
  if (!marker.empty()) {
    // Split drops the empty piece after a separator at the very end;
    // ReplaceAll replaces that separator like any other.
    const std::vector<std::string> pieces = text::Split(text, marker);
    const std::string joined = text::Join(pieces, marker);
    FUZZ_CHECK(joined == text || joined + std::string(marker) == text);
    const std::string tail = joined == text ? "" : std::string(endMarker);
    FUZZ_CHECK(text::ReplaceAll(text, marker, endMarker) == text::Join(pieces, endMarker) + tail);
  }
  const std::size_t maxBytes = position ? static_cast<std::size_t>(*position) & 0xFFFF : 0;
  const std::string cut = text::CutToCharBoundary(std::string(text), maxBytes);
  if (text.size() <= maxBytes) {
    FUZZ_CHECK(cut == text);
  } else {
    FUZZ_CHECK(cut.size() <= maxBytes && text.starts_with(cut));
    FUZZ_CHECK(cut.empty() || !IsContinuation(text[cut.size()]));
  }
  return 0;
}
