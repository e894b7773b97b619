// The pattern matcher on any pattern and subject, with each option set.
// Input: a byte of options (bit 0 case-sensitive, 1 multi-line, 2 global,
// 3 quote token), the pattern, NUL, the subject, NUL, a replacement text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_input.h"
#include "text/text_ops.h"
#include "text/utf8.h"
#include "web/pattern_matcher.h"

namespace {

// The text of one match or group, with its position, lies inside the
// stored subject and is whole characters.
void CheckCut(const std::string& stored, const std::string& cut, std::ptrdiff_t at) {
  if (at < 0) {
    FUZZ_CHECK(at == -1 && cut.empty());
    return;
  }
  const auto start = static_cast<std::size_t>(at);
  FUZZ_CHECK(start <= stored.size() && cut.size() <= stored.size() - start);
  FUZZ_CHECK(stored.compare(start, cut.size(), cut) == 0);
  FUZZ_CHECK(text::IsValidUtf8(cut));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t options = input.Byte();
  const std::string_view pattern = input.Piece();
  const std::string_view subject = input.Piece();
  const std::string_view replacement = input.Rest();
  const bool caseSensitive = options & 1;
  const bool multiLine = options & 2;
  const bool global = options & 4;
  const bool expandQuoteToken = options & 8;

  web::PatternMatcher matcher;
  const bool compiled =
      matcher.Match(pattern, subject, caseSensitive, multiLine, global, expandQuoteToken);
  // The matcher keeps the subject with bytes that are not UTF-8 replaced.
  const std::string stored = text::SanitizeUtf8(subject);
  FUZZ_CHECK(matcher.GetPattern() ==
             (expandQuoteToken ? text::ExpandQuoteToken(pattern) : std::string(pattern)));

  const int count = matcher.MatchCount();
  const int groups = matcher.SubMatchCount();
  FUZZ_CHECK(count >= 0 && groups >= 0);
  FUZZ_CHECK(compiled || count == 0);
  FUZZ_CHECK(global || count <= 1);
  FUZZ_CHECK(count > 0 || groups == 0);

  // Matches come in subject order and never overlap.
  std::size_t previousEnd = 0;
  for (int i = 1; i <= count; ++i) {
    std::ptrdiff_t at = -2;
    const std::string whole = matcher.MatchText(i, &at);
    FUZZ_CHECK(at >= 0);
    CheckCut(stored, whole, at);
    FUZZ_CHECK(static_cast<std::size_t>(at) >= previousEnd);
    previousEnd = static_cast<std::size_t>(at) + whole.size();
    for (int g = 1; g <= groups; ++g) {
      std::ptrdiff_t groupAt = -2;
      const std::string group = matcher.SubMatchText(i, g, &groupAt);
      CheckCut(stored, group, groupAt);
    }
  }

  // Out of range: empty, position -1.
  const std::pair<int, int> outside[] = {{0, 1}, {count + 1, 1}, {1, 0}, {1, groups + 1}, {-1, -1}};
  for (const auto& [match, group] : outside) {
    std::ptrdiff_t at = 0;
    FUZZ_CHECK(matcher.SubMatchText(match, group, &at).empty() && at == -1);
  }
  std::ptrdiff_t at = 0;
  FUZZ_CHECK(matcher.MatchText(count + 1, &at).empty() && at == -1);

  // Every match put back in its place gives the subject again.
  FUZZ_CHECK(matcher.Replace("$&") == stored);
  const std::string replaced = matcher.Replace(replacement);
  if (count == 0) FUZZ_CHECK(replaced == stored);

  // A copy shares the results; matching anew with it leaves the original be.
  web::PatternMatcher copy = matcher;
  FUZZ_CHECK(copy.MatchCount() == count);
  copy.Match(pattern, "", caseSensitive, multiLine, global, expandQuoteToken);
  FUZZ_CHECK(matcher.MatchCount() == count && matcher.Replace("$&") == stored);
  return 0;
}
