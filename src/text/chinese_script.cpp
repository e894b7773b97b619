/*
 * Converts UTF-8 text between the Chinese scripts through OpenCC, and maps the script choice to
 * and from its short names. ConvertScript opens one converter per direction as a function-local
 * static the first time that direction is asked for, so concurrent first calls initialise it once.
 * Each Converter then serialises its own conversions with its mutex.
 */
#include "text/chinese_script.h"

#include <opencc.h>

#include <mutex>

namespace text {
namespace {

// One of OpenCC's converters, opened at first use and kept for the process.
class Converter {
 public:
  explicit Converter(const char* config) : handle_(opencc_open(config)) {}
  ~Converter() {
    if (Ready()) opencc_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::string Convert(std::string_view utf8) {
    // A converter that failed to open, an empty text, or a null result from OpenCC (below) all
    // give back the input unchanged.
    if (!Ready() || utf8.empty()) return std::string(utf8);
    std::lock_guard lock(mutex_);
    char* converted = opencc_convert_utf8(handle_, utf8.data(), utf8.size());
    if (!converted) return std::string(utf8);
    // The result is copied out before OpenCC's buffer is freed, so the returned string owns its
    // bytes.
    std::string out(converted);
    opencc_convert_utf8_free(converted);
    return out;
  }

 private:
  // opencc_open reports failure as (opencc_t)-1; null is refused as well.
  bool Ready() const { return handle_ != reinterpret_cast<opencc_t>(-1) && handle_ != nullptr; }

  opencc_t handle_;
  std::mutex mutex_;  // one conversion at a time per converter
};

}  // namespace

std::string ConvertScript(std::string_view utf8, ChineseScript script) {
  switch (script) {
    case ChineseScript::kTraditional: {
      static Converter toTraditional("s2t.json");
      return toTraditional.Convert(utf8);
    }
    case ChineseScript::kSimplified: {
      static Converter toSimplified("t2s.json");
      return toSimplified.Convert(utf8);
    }
    case ChineseScript::kAsWritten:
      break;
  }
  return std::string(utf8);
}

std::optional<ChineseScript> ParseScriptConversion(std::string_view name) {
  // Names are compared exactly, so "S2T" or " s2t" gives nullopt.
  if (name.empty() || name == "none") return ChineseScript::kAsWritten;
  if (name == "s2t") return ChineseScript::kTraditional;
  if (name == "t2s") return ChineseScript::kSimplified;
  return std::nullopt;
}

const char* ScriptConversionName(ChineseScript script) {
  switch (script) {
    case ChineseScript::kTraditional:
      return "s2t";
    case ChineseScript::kSimplified:
      return "t2s";
    case ChineseScript::kAsWritten:
      break;
  }
  return "";
}

}  // namespace text
