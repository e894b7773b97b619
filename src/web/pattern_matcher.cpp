/*
 * Runs ECMAScript-style patterns with PCRE2 over a UTF-8-sanitized copy of the subject, and
 * records each match's group offsets so later calls can cut text or build a replacement without
 * matching again. Match translates and compiles the pattern into a shared Compiled, which is
 * reused while the pattern and options stay the same. It then calls pcre2_match from successive
 * start offsets and stores the offsets in a shared Results. Each thread has one match context
 * holding step, depth and heap limits and a JIT stack. A callout placed in front of every pattern
 * checks a time budget. MatchText, SubMatchText and Replace read only what the last Match stored.
 */
#include "web/pattern_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/text_ops.h"
#include "text/utf8.h"
#include "web/ecma_pattern.h"

namespace web {
namespace {

// Per match attempt: enough for any sane pattern on a large page, small
// enough that catastrophic backtracking gives up within a fraction of a
// second.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 1'000'000;
// PCRE2 counts the heap limit in KiB, so this is 256 MiB.
constexpr uint32_t kHeapLimitKib = 256 * 1024;
// For the whole of one Match: a page built so that every one of thousands of
// starting points backtracks up to the limit above would otherwise take
// hours. Checked at each starting point tried.
constexpr auto kMatchTimeLimit = std::chrono::seconds(2);
// The JIT stack starts at 64 KiB and may grow to 4 MiB.
constexpr size_t kJitStackStart = 64 * 1024;
constexpr size_t kJitStackMax = 4 * 1024 * 1024;

// When the context cannot be created, Get returns null, and Match then runs with PCRE2's default
// limits and without the time budget.
class ThreadMatchContext {
 public:
  ThreadMatchContext() {
    context_ = pcre2_match_context_create(nullptr);
    if (!context_) return;
    pcre2_set_match_limit(context_, kMatchLimit);
    pcre2_set_depth_limit(context_, kDepthLimit);
    pcre2_set_heap_limit(context_, kHeapLimitKib);
    jitStack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    if (jitStack_) pcre2_jit_stack_assign(context_, nullptr, jitStack_);
  }
  ~ThreadMatchContext() {
    pcre2_jit_stack_free(jitStack_);
    pcre2_match_context_free(context_);
  }
  ThreadMatchContext(const ThreadMatchContext&) = delete;
  ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;

  pcre2_match_context* Get() const { return context_; }

 private:
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* jitStack_ = nullptr;
};

// Ends a match that has run past its time, at the next starting point.
struct MatchBudget {
  std::chrono::steady_clock::time_point deadline;
  unsigned starts = 0;
};

// `data` is the MatchBudget that Match attaches to the thread's context for the length of one
// call.
int CheckBudget(pcre2_callout_block*, void* data) {
  auto* budget = static_cast<MatchBudget*>(data);
  // The clock is read at every 4th start: a start costs at most the step
  // limit, up to a few hundred milliseconds on the worst lines.
  if (++budget->starts % 4 == 0 && std::chrono::steady_clock::now() > budget->deadline) {
    // A negative callout result makes pcre2_match return this error, which Match records as
    // gaveUp_.
    return PCRE2_ERROR_CALLOUT;  // ends the whole match
  }
  return 0;
}

// The JIT stack may only serve one match at a time, hence one per thread.
pcre2_match_context* MatchContext() {
  thread_local ThreadMatchContext context;
  return context.Get();
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

// Keeps the source pattern and options so Match can tell when it may reuse this compilation;
// `code` stays null when compiling failed.
struct PatternMatcher::Compiled {
  std::string pattern;
  uint32_t options = 0;
  pcre2_code* code = nullptr;
  int groupCount = 0;

  Compiled(std::string source, uint32_t compileOptions)
      : pattern(std::move(source)), options(compileOptions) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (!context) return;
    // With ANYCRLF, ^ and $ in multiline mode treat \r, \n and \r\n all as line ends.
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
    // An unknown escape such as \q matches its letter instead of making the compile fail.
    pcre2_set_compile_extra_options(context, PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL);
    // The callout before everything runs at every starting point tried.
    const std::string translated = "(?C1)" + ToPcrePattern(pattern);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                         options, &errorCode, &errorOffset, context);
    pcre2_compile_context_free(context);
    if (!code) return;
    // Without JIT the interpreter runs the same pattern, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    // "(?C1)" adds a callout but no capture group, so this count matches the adapter's pattern.
    uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    groupCount = static_cast<int>(captures);
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() { pcre2_code_free(code); }
};

// Example: with 2 groups each match takes 3 pairs (6 values), and Pair(1, 2) starts at offset
// (1*3+2)*2 = 10.
struct PatternMatcher::Results {
  int matchCount = 0;
  int groupCount = 0;
  // For each match, (groupCount + 1) start/end pairs; PCRE2_UNSET marks a
  // group that took no part.
  std::vector<PCRE2_SIZE> offsets;

  // `matchIndex` from 0; `groupIndex` 0 is the whole match.
  const PCRE2_SIZE* Pair(int matchIndex, int groupIndex) const {
    return offsets.data() + (static_cast<size_t>(matchIndex) * (groupCount + 1) + groupIndex) * 2;
  }
};

PatternMatcher::PatternMatcher() = default;
PatternMatcher::~PatternMatcher() = default;
// Copies share the const Compiled and Results through shared_ptr and copy subject_.
PatternMatcher::PatternMatcher(const PatternMatcher&) = default;
PatternMatcher& PatternMatcher::operator=(const PatternMatcher&) = default;
PatternMatcher::PatternMatcher(PatternMatcher&&) noexcept = default;
PatternMatcher& PatternMatcher::operator=(PatternMatcher&&) noexcept = default;

bool PatternMatcher::Match(std::string_view pattern, std::string_view subject, bool caseSensitive,
                           bool multiLine, bool global, bool expandQuoteToken) {
  std::string source = expandQuoteToken ? text::ExpandQuoteToken(pattern) : std::string(pattern);
  uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF |
                     PCRE2_ALLOW_EMPTY_CLASS | PCRE2_NEVER_BACKSLASH_C;
  if (!caseSensitive) options |= PCRE2_CASELESS;
  // Without multiLine, DOLLAR_ENDONLY makes $ match only at the very end, not before a final
  // newline.
  options |= multiLine ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;

  // The old results are cleared first, so an invalid pattern leaves a count of 0.
  results_.reset();
  gaveUp_ = false;
  // Sanitizing here is what lets pcre2_match skip its UTF check with PCRE2_NO_UTF_CHECK.
  text::SanitizeUtf8Into(subject, subject_);
  // A copy that still holds the old Compiled keeps it, because a new one is made rather than the
  // shared one changed.
  if (!compiled_ || compiled_->pattern != source || compiled_->options != options) {
    compiled_ = std::make_shared<const Compiled>(std::move(source), options);
  }
  if (!compiled_->code) return false;

  const std::unique_ptr<pcre2_match_data, MatchDataDeleter> matchData(
      pcre2_match_data_create_from_pattern(compiled_->code, nullptr));
  // Without match data nothing can be collected; this is reported as a valid pattern that gave up,
  // with 0 matches.
  if (!matchData) {
    gaveUp_ = true;
    return true;
  }
  auto results = std::make_shared<Results>();
  results->groupCount = compiled_->groupCount;
  const size_t pairCount = static_cast<size_t>(results->groupCount) + 1;
  const auto* subjectBytes = reinterpret_cast<PCRE2_SPTR>(subject_.data());
  const size_t length = subject_.size();
  pcre2_match_context* context = MatchContext();
  // The deadline is whichever comes first: 2 s from now or the one set by SetDeadline.
  MatchBudget budget{std::min(std::chrono::steady_clock::now() + kMatchTimeLimit, deadline_)};
  // The callout is set on the context shared by this thread and cleared after the loop, so no
  // later match calls back into this call's budget.
  if (context) pcre2_set_callout(context, &CheckBudget, &budget);

  size_t start = 0;
  while (start <= length) {
    // Any failure, a hit limit included, just ends the collection.
    const int rc = pcre2_match(compiled_->code, subjectBytes, length, start, PCRE2_NO_UTF_CHECK,
                               matchData.get(), context);
    if (rc <= 0) {
      gaveUp_ = rc != PCRE2_ERROR_NOMATCH;
      break;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData.get());
    // rc is one more than the highest group that was set; the groups after it get PCRE2_UNSET.
    // Example: with 3 groups and rc 2, 2 pairs are copied and 2 unset pairs are added.
    const size_t setPairs = std::min(static_cast<size_t>(rc), pairCount);
    results->offsets.insert(results->offsets.end(), ovector, ovector + setPairs * 2);
    results->offsets.insert(results->offsets.end(), (pairCount - setPairs) * 2, PCRE2_UNSET);
    ++results->matchCount;
    if (!global) break;
    size_t next = ovector[1];
    // After an empty match, or one that ends at or before `start`, the search moves on one code
    // point so the loop progresses. Example: "x*" on "ab" matches [0,0], and the next start is 1.
    // An empty match at the end of the subject stops the loop.
    if (ovector[0] >= ovector[1] || next <= start) {
      if (ovector[1] >= length) break;
      next = text::NextCodePoint(subject_, std::max<size_t>(ovector[1], start));
    }
    start = next;
  }
  if (context) pcre2_set_callout(context, nullptr, nullptr);
  // results_ is set only when something matched, so the counts read 0 otherwise.
  if (results->matchCount > 0) results_ = std::move(results);
  return true;
}

std::string PatternMatcher::GetPattern() const {
  return compiled_ ? compiled_->pattern : "";
}

int PatternMatcher::MatchCount() const {
  return results_ ? results_->matchCount : 0;
}

int PatternMatcher::SubMatchCount() const {
  return results_ ? results_->groupCount : 0;
}

namespace {

// Group `groupIndex` (0: the whole match) of match `matchIndex` (from 1).
template <typename MatchResults>
std::string CutGroup(const MatchResults* results, const std::string& subject, int matchIndex,
                     int groupIndex, std::ptrdiff_t* position) {
  // position is set to -1 first, so every early return reports no match.
  if (position) *position = -1;
  if (!results || matchIndex < 1 || matchIndex > results->matchCount || groupIndex < 0 ||
      groupIndex > results->groupCount) {
    return {};
  }
  const PCRE2_SIZE* pair = results->Pair(matchIndex - 1, groupIndex);
  // Also rejects unset and reversed pairs, and ends that lie beyond the stored subject.
  if (pair[0] == PCRE2_UNSET || pair[0] > pair[1] || pair[1] > subject.size()) return {};
  if (position) *position = static_cast<std::ptrdiff_t>(pair[0]);
  return subject.substr(pair[0], pair[1] - pair[0]);
}

}  // namespace

std::string PatternMatcher::MatchText(int matchIndex, std::ptrdiff_t* position) const {
  return CutGroup(results_.get(), subject_, matchIndex, 0, position);
}

std::string PatternMatcher::SubMatchText(int matchIndex, int groupIndex,
                                         std::ptrdiff_t* position) const {
  // Group 0 is refused here; the whole match is available through MatchText.
  if (groupIndex < 1) {
    if (position) *position = -1;
    return {};
  }
  return CutGroup(results_.get(), subject_, matchIndex, groupIndex, position);
}

std::string PatternMatcher::Replace(std::string_view replacement) const {
  // Without matches, the stored subject comes back unchanged.
  if (!results_) return subject_;
  const std::string_view subject = subject_;
  std::string out;
  out.reserve(subject.size());
  size_t copied = 0;
  for (int match = 0; match < results_->matchCount; ++match) {
    const PCRE2_SIZE* whole = results_->Pair(match, 0);
    // Clamping to `copied` keeps the output from going backward when a match starts before the
    // previous one ended.
    const size_t matchStart = std::max<size_t>(whole[0], copied);
    const size_t matchEnd = std::max<size_t>(whole[1], matchStart);
    out.append(subject.substr(copied, matchStart - copied));
    const auto appendGroup = [&](int group) {
      const PCRE2_SIZE* pair = results_->Pair(match, group);
      if (pair[0] != PCRE2_UNSET && pair[0] <= pair[1]) {
        out.append(subject.substr(pair[0], pair[1] - pair[0]));
      }
    };
    for (size_t i = 0; i < replacement.size(); ++i) {
      const char c = replacement[i];
      // A lone $ at the end of the replacement is copied as it is.
      if (c != '$' || i + 1 == replacement.size()) {
        out += c;
        continue;
      }
      const char next = replacement[i + 1];
      if (next == '$') {
        out += '$';
        ++i;
      } else if (next == '&') {
        appendGroup(0);
        ++i;
      } else if (next == '`') {
        // $` and $' take the text before and after the match from the original subject, not from
        // the output built so far.
        out.append(subject.substr(0, matchStart));
        ++i;
      } else if (next == '\'') {
        out.append(subject.substr(matchEnd));
        ++i;
      } else if (next >= '0' && next <= '9') {
        const int one = next - '0';
        const bool hasSecond =
            i + 2 < replacement.size() && replacement[i + 2] >= '0' && replacement[i + 2] <= '9';
        const int two = hasSecond ? one * 10 + (replacement[i + 2] - '0') : 0;
        if (two >= 1 && two <= results_->groupCount) {
          appendGroup(two);
          i += 2;
        } else if (one >= 1 && one <= results_->groupCount) {
          appendGroup(one);
          ++i;
        } else {
          out += '$';
        }
      } else {
        out += '$';
      }
    }
    // The next match copies from the end of this one.
    copied = matchEnd;
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace web
