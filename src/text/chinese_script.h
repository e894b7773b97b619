#pragma once
// Simplified and Traditional Chinese: a text converted from one script to
// the other with OpenCC's phrase tables (头发 becomes 頭髮 and 发展 發展: the
// character depends on the word), never with a table of our own. The
// converters are opened once per process and shared under a lock; any
// thread may call. When OpenCC cannot be opened or refuses a text, the text
// comes back as it was.

#include <optional>
#include <string>
#include <string_view>

namespace text {

enum class ChineseScript {
  kAsWritten,    // no conversion
  kTraditional,  // Simplified to Traditional (OpenCC's s2t)
  kSimplified,   // Traditional to Simplified (t2s)
};

// `utf8` in `script`.
std::string ConvertScript(std::string_view utf8, ChineseScript script);

// The names tovi-cli and data.ini use: "s2t", "t2s", and "" or "none" for
// no conversion; std::nullopt for anything else.
std::optional<ChineseScript> ParseScriptConversion(std::string_view name);
const char* ScriptConversionName(ChineseScript script);  // "s2t", "t2s" or ""

}  // namespace text
