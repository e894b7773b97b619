#include "web/pattern_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "web/ecma_pattern.h"
#include "web/text_ops.h"

namespace web {
namespace {

// Per match attempt: enough for any sane pattern on a large page, small
// enough that catastrophic backtracking gives up within a fraction of a
// second.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 1'000'000;
constexpr uint32_t kHeapLimitKib = 256 * 1024;
constexpr size_t kJitStackStart = 64 * 1024;
constexpr size_t kJitStackMax = 4 * 1024 * 1024;
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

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

// The JIT stack may only serve one match at a time, hence one per thread.
pcre2_match_context* MatchContext() {
  thread_local ThreadMatchContext context;
  return context.Get();
}

bool InRange(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// Length of the well-formed UTF-8 sequence starting at `at`, or 0.
size_t SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) -> unsigned char {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0;
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  const auto tail = [&](size_t k) { return InRange(byte(k), 0x80, 0xBF); };
  if (InRange(lead, 0xC2, 0xDF)) return tail(1) ? 2 : 0;
  if (lead == 0xE0) return InRange(byte(1), 0xA0, 0xBF) && tail(2) ? 3 : 0;
  if (lead == 0xED) return InRange(byte(1), 0x80, 0x9F) && tail(2) ? 3 : 0;
  if (InRange(lead, 0xE1, 0xEF)) return tail(1) && tail(2) ? 3 : 0;
  if (lead == 0xF0) return InRange(byte(1), 0x90, 0xBF) && tail(2) && tail(3) ? 4 : 0;
  if (lead == 0xF4) return InRange(byte(1), 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
  if (InRange(lead, 0xF1, 0xF3)) return tail(1) && tail(2) && tail(3) ? 4 : 0;
  return 0;
}

size_t FirstInvalidByte(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    if (at + 8 <= text.size()) {
      uint64_t block;
      std::memcpy(&block, text.data() + at, sizeof block);
      if ((block & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    const size_t length = SequenceLength(text, at);
    if (length == 0) return at;
    at += length;
  }
  return std::string_view::npos;
}

// `text` with each byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD, so the matcher can skip its own UTF check.
void StoreValidUtf8(std::string_view text, std::string& out) {
  size_t at = FirstInvalidByte(text);
  if (at == std::string_view::npos) {
    out.assign(text);
    return;
  }
  out.clear();
  out.reserve(text.size() + 16);
  out.append(text.substr(0, at));
  while (at < text.size()) {
    const size_t length = SequenceLength(text, at);
    if (length == 0) {
      out += kReplacementChar;
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
}

size_t NextCodePoint(std::string_view text, size_t at) {
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

struct PatternMatcher::Compiled {
  std::string pattern;
  uint32_t options = 0;
  pcre2_code* code = nullptr;
  int groupCount = 0;

  Compiled(std::string source, uint32_t compileOptions)
      : pattern(std::move(source)), options(compileOptions) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (!context) return;
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
    pcre2_set_compile_extra_options(context, PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL);
    const std::string translated = ToPcrePattern(pattern);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                         options, &errorCode, &errorOffset, context);
    pcre2_compile_context_free(context);
    if (!code) return;
    // Without JIT the interpreter runs the same pattern, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    groupCount = static_cast<int>(captures);
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() { pcre2_code_free(code); }
};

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
PatternMatcher::PatternMatcher(const PatternMatcher&) = default;
PatternMatcher& PatternMatcher::operator=(const PatternMatcher&) = default;
PatternMatcher::PatternMatcher(PatternMatcher&&) noexcept = default;
PatternMatcher& PatternMatcher::operator=(PatternMatcher&&) noexcept = default;

bool PatternMatcher::Match(std::string_view pattern, std::string_view subject, bool caseSensitive,
                           bool multiLine, bool global, bool expandQuoteToken) {
  std::string source = expandQuoteToken ? ExpandQuoteToken(pattern) : std::string(pattern);
  uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF |
                     PCRE2_ALLOW_EMPTY_CLASS | PCRE2_NEVER_BACKSLASH_C;
  if (!caseSensitive) options |= PCRE2_CASELESS;
  options |= multiLine ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;

  results_.reset();
  StoreValidUtf8(subject, subject_);
  if (!compiled_ || compiled_->pattern != source || compiled_->options != options) {
    compiled_ = std::make_shared<const Compiled>(std::move(source), options);
  }
  if (!compiled_->code) return false;

  const std::unique_ptr<pcre2_match_data, MatchDataDeleter> matchData(
      pcre2_match_data_create_from_pattern(compiled_->code, nullptr));
  if (!matchData) return true;
  auto results = std::make_shared<Results>();
  results->groupCount = compiled_->groupCount;
  const size_t pairCount = static_cast<size_t>(results->groupCount) + 1;
  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject_.data());
  const size_t length = subject_.size();
  pcre2_match_context* context = MatchContext();

  size_t start = 0;
  while (start <= length) {
    // Any failure, a hit limit included, just ends the collection.
    const int rc = pcre2_match(compiled_->code, text, length, start, PCRE2_NO_UTF_CHECK,
                               matchData.get(), context);
    if (rc <= 0) break;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData.get());
    const size_t setPairs = std::min(static_cast<size_t>(rc), pairCount);
    results->offsets.insert(results->offsets.end(), ovector, ovector + setPairs * 2);
    results->offsets.insert(results->offsets.end(), (pairCount - setPairs) * 2, PCRE2_UNSET);
    ++results->matchCount;
    if (!global) break;
    size_t next = ovector[1];
    if (ovector[0] >= ovector[1] || next <= start) {
      if (ovector[1] >= length) break;
      next = NextCodePoint(subject_, std::max<size_t>(ovector[1], start));
    }
    start = next;
  }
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
  if (position) *position = -1;
  if (!results || matchIndex < 1 || matchIndex > results->matchCount || groupIndex < 0 ||
      groupIndex > results->groupCount) {
    return {};
  }
  const PCRE2_SIZE* pair = results->Pair(matchIndex - 1, groupIndex);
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
  if (groupIndex < 1) {
    if (position) *position = -1;
    return {};
  }
  return CutGroup(results_.get(), subject_, matchIndex, groupIndex, position);
}

std::string PatternMatcher::Replace(std::string_view replacement) const {
  if (!results_) return subject_;
  const std::string_view subject = subject_;
  std::string out;
  out.reserve(subject.size());
  size_t copied = 0;
  for (int match = 0; match < results_->matchCount; ++match) {
    const PCRE2_SIZE* whole = results_->Pair(match, 0);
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
    copied = matchEnd;
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace web
