#pragma once
// The two ways the site adapters run their patterns, shared by the search
// and the book-page readers.

#include <string_view>

#include "web/pattern_matcher.h"

namespace sources {

struct MatchOptions {
  bool caseSensitive;
  bool multiLine;
  bool global;
  // "#引号" (text::kQuoteToken) in a pattern stands for a double quote: the
  // patterns of the adapters are written so, as the sites' pages were first
  // described.
  bool expandQuoteToken;
};
inline constexpr MatchOptions kIgnoreCaseOptions{false, false, true, true};
inline constexpr MatchOptions kMultilineOptions{true, true, true, true};

// Collects the matches of `pattern` in `subject`; false when the pattern
// does not compile.
inline bool MatchWith(web::PatternMatcher& matcher, std::string_view pattern,
                      std::string_view subject, MatchOptions options) {
  return matcher.Match(pattern, subject, options.caseSensitive, options.multiLine, options.global,
                       options.expandQuoteToken);
}

}  // namespace sources
