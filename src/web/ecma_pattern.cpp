#include "web/ecma_pattern.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "text/utf8.h"

namespace web {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// The ECMAScript WhiteSpace and LineTerminator characters.
constexpr std::array<CodeRange, 10> kSpaceRanges = {{{0x09, 0x0D},
                                                     {0x20, 0x20},
                                                     {0xA0, 0xA0},
                                                     {0x1680, 0x1680},
                                                     {0x2000, 0x200A},
                                                     {0x2028, 0x2029},
                                                     {0x202F, 0x202F},
                                                     {0x205F, 0x205F},
                                                     {0x3000, 0x3000},
                                                     {0xFEFF, 0xFEFF}}};
constexpr char32_t kLastCodePoint = 0x10FFFF;

// ASCII as \xhh (valid under the ECMAScript-style escapes the matcher
// compiles with); anything else as its literal UTF-8 bytes.
void AppendClassChar(std::string& out, char32_t c) {
  if (c < 0x80) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
    out += escaped;
  } else {
    text::AppendUtf8(c, out);
  }
}

void AppendClassRange(std::string& out, char32_t first, char32_t last) {
  AppendClassChar(out, first);
  if (last == first) return;
  out += '-';
  AppendClassChar(out, last);
}

// Class items (without brackets) for \s and for \S.
struct SpaceClassItems {
  std::string space;
  std::string nonSpace;

  SpaceClassItems() {
    char32_t next = 0;
    for (const CodeRange& range : kSpaceRanges) {
      AppendClassRange(space, range.first, range.last);
      if (range.first > next) AppendClassRange(nonSpace, next, range.first - 1);
      next = range.last + 1;
    }
    AppendClassRange(nonSpace, next, kLastCodePoint);
  }
};

const SpaceClassItems& SpaceItems() {
  static const SpaceClassItems items;
  return items;
}

// Where the POSIX-style item ("[:alpha:]", "[.x.]", "[=x=]") starting at
// `at` inside a class ends (one past its "]"), or 0 when there is none.
size_t PosixItemEnd(std::string_view pattern, size_t at) {
  if (at + 1 >= pattern.size()) return 0;
  const char kind = pattern[at + 1];
  if (kind != ':' && kind != '.' && kind != '=') return 0;
  for (size_t i = at + 2; i + 1 < pattern.size(); ++i) {
    if (pattern[i] == ']') return 0;
    if (pattern[i] == kind && pattern[i + 1] == ']') return i + 2;
  }
  return 0;
}

}  // namespace

std::string ToPcrePattern(std::string_view pattern) {
  if (pattern.find('\\') == std::string_view::npos) return std::string(pattern);
  const SpaceClassItems& items = SpaceItems();
  std::string out;
  out.reserve(pattern.size() + 64);
  bool inClass = false;
  // Output index of a '-' inside a class that may join the previous item
  // to the next one as a range.
  size_t rangeHyphen = std::string::npos;
  size_t classFirst = 0;
  size_t classOpen = 0;
  bool classHasNonSpace = false;

  const size_t n = pattern.size();
  size_t i = 0;
  while (i < n) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < n) {
      const char escaped = pattern[i + 1];
      if (escaped == 'Q') {
        const size_t close = pattern.find("\\E", i + 2);
        const size_t stop = close == std::string_view::npos ? n : close + 2;
        out.append(pattern.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (escaped == 's' || escaped == 'S') {
        const bool space = escaped == 's';
        if (!inClass) {
          out += space ? "[" : "[^";
          out += items.space;
          out += ']';
        } else {
          // ECMAScript reads a '-' next to a class escape as a plain hyphen.
          if (rangeHyphen != std::string::npos && rangeHyphen + 1 == out.size()) {
            out.insert(rangeHyphen, 1, '\\');
          }
          out += space ? items.space : items.nonSpace;
          classHasNonSpace = classHasNonSpace || !space;
          if (i + 3 < n && pattern[i + 2] == '-' && pattern[i + 3] != ']') {
            out += "\\-";
            ++i;
          }
        }
        rangeHyphen = std::string::npos;
        i += 2;
        continue;
      }
      // \C would match a lone byte inside a character; ECMAScript reads it
      // as a plain C.
      if (escaped == 'C') {
        out += 'C';
        i += 2;
        continue;
      }
      const size_t length = (escaped == 'c' && i + 2 < n) ? 3 : 2;
      out.append(pattern.substr(i, length));
      rangeHyphen = std::string::npos;
      i += length;
      continue;
    }
    if (inClass) {
      if (c == ']') {
        inClass = false;
        if (classHasNonSpace) {
          // Caseless compiling would add the other case of every character
          // in the huge \S ranges, which costs milliseconds and changes
          // nothing: letters and spaces never share a case pair.
          out.insert(classOpen, "(?-i:");
          out += "])";
          ++i;
          continue;
        }
      } else if (c == '[') {
        if (const size_t end = PosixItemEnd(pattern, i)) {
          out.append(pattern.substr(i, end - i));
          rangeHyphen = std::string::npos;
          i = end;
          continue;
        }
      }
      rangeHyphen = std::string::npos;
      if (c == '-' && i != classFirst && i + 1 < n && pattern[i + 1] != ']') {
        rangeHyphen = out.size();
      }
      out += c;
      ++i;
      continue;
    }
    if (c == '[') {
      inClass = true;
      classHasNonSpace = false;
      classOpen = out.size();
      out += c;
      ++i;
      if (i < n && pattern[i] == '^') {
        out += '^';
        ++i;
      }
      classFirst = i;
      rangeHyphen = std::string::npos;
      continue;
    }
    if (c == '(' && pattern.substr(i, 3) == "(?#") {
      const size_t close = pattern.find(')', i);
      const size_t stop = close == std::string_view::npos ? n : close + 1;
      out.append(pattern.substr(i, stop - i));
      i = stop;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace web
