#include "text/text_ops.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>

namespace text {
namespace {

TEST(TextBetween, CutsBetweenMarkers) {
  struct Case {
    std::string text, start, end;
    std::optional<long> from;
    bool ignoreCase;
    std::string expected;
  } cases[] = {
      {"<div id=\"content\">x</div>", "<div id=#引号content#引号>", "</div>", {}, false, "x"},
      {"a</div><div>", "<div>", "</div>", {}, false, ""},  // end only before start
      {"<b>1</b><b>2</b>", "<b>", "</b>", 5, false, "2"},  // from a position
      {"<b>1</b>", "<b>", "</b>", -4, false, "1"},         // below 1 counts as 1
      {"<B>x</b>", "<b>", "</b>", {}, false, ""},
      {"<B>x</B>", "<b>", "</b>", {}, true, "x"},
      {"<b></b>", "<b>", "</b>", {}, false, ""},
      {"no markers", "<b>", "</b>", {}, false, ""},
      {"中文标题：好书。", "标题：", "。", {}, false, "好书"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBetween(c.text, c.start, c.end, c.from, c.ignoreCase), c.expected)
        << c.text << " / " << c.start;
  }
}

TEST(TextBefore, FirstOrBackwardOccurrence) {
  EXPECT_EQ(TextBefore("a: b: c", ": "), "a");
  EXPECT_EQ(TextBefore("a: b: c", "; "), "");
  EXPECT_EQ(TextBefore("a: b: c", ": ", 3), "a: b");   // search from position 3
  EXPECT_EQ(TextBefore("a: b: c", ": ", -1), "a: b");  // the last one
  EXPECT_EQ(TextBefore("a: b: c", ": ", -4), "a");  // ends within the first 3 bytes... only "a: "
  EXPECT_EQ(TextBefore("A-b-c", "B", {}, true), "A-");
}

TEST(TextAfterLast, LastOrForwardOccurrence) {
  EXPECT_EQ(TextAfterLast("a/b/c", "/"), "c");
  EXPECT_EQ(TextAfterLast("abc", "/"), "");
  EXPECT_EQ(TextAfterLast("a/b/c", "/", 2), "b/c");   // ignores the last 2 bytes
  EXPECT_EQ(TextAfterLast("a/b/c", "/", -1), "b/c");  // the first one
  EXPECT_EQ(TextAfterLast("a/b/c", "/", -3), "c");    // the first at or after position 3
  EXPECT_EQ(TextAfterLast("a/B/c", "b/", {}, true), "c");
}

// Positions at either end of the range of long: below 1 a forward search
// starts at the beginning, a backward one finds nothing; the lowest has no
// negation, so the cuts that search backwards from -n find nothing with it.
TEST(TextSearch, PositionsAtTheEndsOfTheRange) {
  const long lowest = std::numeric_limits<long>::min();
  const long highest = std::numeric_limits<long>::max();
  for (const long position : {lowest, lowest + 1}) {
    EXPECT_EQ(FindForward("a/b/c", "/", position, false), 2) << position;
    EXPECT_EQ(FindBackward("a/b/c", "/", position, false), 0) << position;
    EXPECT_EQ(TextBefore("a/b/c", "/", position), "") << position;
    EXPECT_EQ(TextAfterLast("a/b/c", "/", position), "") << position;
  }
  EXPECT_EQ(FindForward("a/b/c", "/", highest, false), 0);
  EXPECT_EQ(FindBackward("a/b/c", "/", highest, false), 4);
  EXPECT_EQ(TextBefore("a/b/c", "/", highest), "");
  EXPECT_EQ(TextAfterLast("a/b/c", "/", highest), "");
}

TEST(TextSearch, NeverMatchesInsideACharacter) {
  // "中" is E4 B8 AD, "文" is E6 96 87: the bytes AD E6 span the two.
  const std::string text = "中文";
  EXPECT_EQ(FindForward(text, "\xAD\xE6", 1, false), 0);
  EXPECT_EQ(FindBackward(text, "\xAD\xE6", 100, false), 0);
  EXPECT_EQ(FindForward(text, "文", 1, false), 4);
  // A start position inside a character moves on to the next one.
  EXPECT_EQ(FindForward("中中", "中", 2, false), 4);
}

// A text whose last byte is the last of a readable page, followed by a page
// that cannot be read: a search that reads past the end of the text stops
// the test with a fault instead of seeing the next byte.
class TextBeforeGuardPage {
 public:
  explicit TextBeforeGuardPage(std::string_view text)
      : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* map =
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(map, MAP_FAILED);
    base_ = static_cast<char*>(map);
    EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
    char* at = base_ + page_ - text.size();
    std::copy(text.begin(), text.end(), at);
    text_ = std::string_view(at, text.size());
  }
  ~TextBeforeGuardPage() { munmap(base_, 2 * page_); }
  TextBeforeGuardPage(const TextBeforeGuardPage&) = delete;
  TextBeforeGuardPage& operator=(const TextBeforeGuardPage&) = delete;
  std::string_view text() const { return text_; }

 private:
  std::size_t page_;
  char* base_ = nullptr;
  std::string_view text_;
};

// An empty marker stands at the end of the text, also after a stray
// continuation byte, with case or without.
TEST(TextSearch, ReadsNothingPastTheEndOfTheText) {
  for (const std::string_view bytes : {"", "\xA1", "ab"}) {
    const TextBeforeGuardPage guarded(bytes);
    const long end = static_cast<long>(bytes.size()) + 1;
    for (const bool ignoreCase : {false, true}) {
      EXPECT_EQ(FindForward(guarded.text(), "", end, ignoreCase), end) << bytes;
      EXPECT_EQ(FindBackward(guarded.text(), "", end + 1, ignoreCase), end) << bytes;
    }
    EXPECT_TRUE(ContainsNoCase(guarded.text(), ""));
  }
}

TEST(Trim, HalfAndFullWidthSpacesOnly) {
  EXPECT_EQ(Trim("  \xE3\x80\x80 a b \xE3\x80\x80 "), "a b");
  EXPECT_EQ(Trim("\ta\r\n"), "\ta\r\n");
  EXPECT_EQ(Trim("   "), "");
}

TEST(Split, EmptyPiecesButNoneAfterAFinalSeparator) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("a\r\n\r\nb", "\r\n"), (V{"a", "", "b"}));
  EXPECT_EQ(Split("a\r\n", "\r\n"), (V{"a"}));
  EXPECT_EQ(Split("", "\r\n"), V{});
  EXPECT_EQ(Split("\r\nx", "\r\n"), (V{"", "x"}));
}

TEST(QuoteToken, ExpandsEveryOccurrence) {
  EXPECT_EQ(ExpandQuoteToken("a=#引号b#引号"), "a=\"b\"");
  EXPECT_EQ(ExpandQuoteToken("#引"), "#引");
}

}  // namespace
}  // namespace text

namespace text {
namespace {

// Long needles (cut from pages) go through a linear search: the same
// replacements as the plain one, overlaps and near-misses included.
TEST(ReplaceAll, LongNeedlesReplaceLikeShortOnes) {
  const auto plain = [](std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
      out.append(text, start, at - start);
      out += to;
      start = at + from.size();
    }
    out.append(text, start);
    return out;
  };
  const std::string a40(40, 'a');
  const std::string needle = a40 + "b";
  struct Case {
    std::string text;
    std::string from;
  } cases[] = {
      {a40 + "b" + a40 + "b", needle},
      {std::string(100, 'a') + "b" + std::string(39, 'a') + "b", needle},
      {"x" + a40 + a40, a40},  // overlapping candidates
      {"最新章节" + std::string(50, 'z') + "<dt>", "最新章节" + std::string(50, 'z')},
      {std::string(39, 'a') + "b", needle},  // shorter than the needle
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.text, c.from, "#"), plain(c.text, c.from, "#")) << c.text;
  }
  // The page shape that was quadratic: a long needle that almost matches
  // everywhere in a long text.
  const std::string page = std::string(200000, 'a') + "b" + std::string(200000, 'a');
  EXPECT_EQ(ReplaceAll(page, std::string(100000, 'a') + "b", "X"),
            std::string(100000, 'a') + "X" + std::string(200000, 'a'));
}

}  // namespace
TEST(DecodeHtmlEntities, ReferencesBecomeCharactersTheRestStays) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"&nbsp;&nbsp;少年", "  少年"},
      {"&lt;b&gt;&amp;&quot;&ldquo;走吧&rdquo;&hellip;", "<b>&\"\u201c走吧\u201d\u2026"},
      {"&#20029;&#x4E3D;&#X4e3d;", "丽丽丽"},
      {"&#128512;", "\U0001F600"},
      // Not references, or not characters: kept as written.
      {"a & b; &unknown; &nbsp", "a & b; &unknown; &nbsp"},
      {"&#0; &#xD800; &#x110000; &#12a; &#; &#x;", "&#0; &#xD800; &#x110000; &#12a; &#; &#x;"},
      {"&amp;nbsp;", "&nbsp;"},  // decoded once, not twice
      {"&&nbsp;", "& "},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::DecodeHtmlEntities(in), out) << in;
}

}  // namespace text
