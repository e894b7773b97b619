#pragma once
// Checking UTF-8, replacing what is not UTF-8, and writing code points as
// UTF-8. Stateless, any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// U+FFFD, which stands for every byte that is not part of valid UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence that starts at byte `at`, or 0
// when none starts there (a stray byte, a cut-off or overlong sequence, a
// surrogate).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// The code point of the well-formed sequence of `length` bytes at `at`
// (the length Utf8SequenceLength gives).
char32_t DecodeUtf8Sequence(std::string_view text, std::size_t at, std::size_t length);

// Offset of the first byte that is not part of valid UTF-8, or npos.
std::size_t FirstInvalidUtf8Byte(std::string_view text);
bool IsValidUtf8(std::string_view text);

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);
// The same into `out`, reusing its storage.
void SanitizeUtf8Into(std::string_view text, std::string& out);

// The offset of the code point after the one starting at `at`.
std::size_t NextCodePoint(std::string_view text, std::size_t at);

// Appends the UTF-8 bytes of code point `c` (at most U+10FFFF) to `out`.
void AppendUtf8(char32_t c, std::string& out);

}  // namespace text
