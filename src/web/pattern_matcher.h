#pragma once
// Regular expressions as the site adapters write them: ECMAScript-style
// patterns run over UTF-8 page text, with 1-based match and group numbers.
// One matcher belongs to one thread at a time; copies share the compiled
// pattern and the match results and keep their own copy of the subject.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace web {

class PatternMatcher {
 public:
  PatternMatcher();
  ~PatternMatcher();
  PatternMatcher(const PatternMatcher&);
  PatternMatcher& operator=(const PatternMatcher&);
  PatternMatcher(PatternMatcher&&) noexcept;
  PatternMatcher& operator=(PatternMatcher&&) noexcept;

  // Compiles `pattern` (with the quote token expanded when asked) and
  // collects its matches in `subject`: every non-overlapping match when
  // `global`, else the first. False when the pattern is not valid; a valid
  // pattern that matches nothing gives true and a count of 0.
  bool Match(std::string_view pattern, std::string_view subject, bool caseSensitive = false,
             bool multiLine = true, bool global = true, bool expandQuoteToken = false);

  // Whether the last Match stopped on one of its bounds (a step, depth or
  // memory limit of one attempt, or its time) before it had looked at the
  // whole subject: its matches are then those found before, and the
  // subject may hold more. False after a Match that ran to the end.
  bool GaveUp() const { return gaveUp_; }
  // Ends every later Match at `deadline` too (as a bound), when that comes
  // before the Match's own 2 s: a time shared by many matches, such as every
  // line of one chapter. Copies keep it.
  void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  // The pattern of the last Match as compiled (quote token expanded); empty
  // before the first Match.
  std::string GetPattern() const;
  // The stored subject with every collected match replaced; `replacement`
  // may use $1..$99, $&, $`, $' and $$.
  std::string Replace(std::string_view replacement) const;

  int MatchCount() const;
  // The text of match `matchIndex` (from 1); empty when out of range. When
  // `position` is given it receives the 0-based byte offset of the text in
  // the subject, or -1 when there is no such match.
  std::string MatchText(int matchIndex, std::ptrdiff_t* position = nullptr) const;
  // Group `groupIndex` (from 1) of match `matchIndex`; empty when out of
  // range or when the group took no part in the match (position -1 then).
  std::string SubMatchText(int matchIndex, int groupIndex,
                           std::ptrdiff_t* position = nullptr) const;
  // The number of capture groups of the first match; 0 when nothing matched.
  int SubMatchCount() const;

 private:
  struct Compiled;
  struct Results;
  std::shared_ptr<const Compiled> compiled_;
  std::shared_ptr<const Results> results_;
  std::string subject_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool gaveUp_ = false;
};

}  // namespace web
