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
