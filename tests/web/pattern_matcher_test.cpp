/*
 * Tests PatternMatcher, which compiles a pattern of ECMAScript-like syntax over UTF-8 text and
 * keeps every match with its groups. The Match parameters after the subject are, in order, case
 * sensitivity, multi-line anchors, global search and quote-token expansion, and Match returns
 * false only when the pattern does not compile. MatchText and SubMatchText count matches and
 * groups from 1. They return "" and write -1 as the byte position when asked for anything absent.
 * Replace rebuilds the last subject with $ substitutions, and GaveUp reports a backtracking limit
 * or a passed deadline. Copies and moves carry their results and deadline.
 */
#include "web/pattern_matcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace web {
namespace {

// Every whole match of a global, case-sensitive, multi-line run.
std::vector<std::string> AllMatches(const PatternMatcher& matcher) {
  // Reads the matches back in order by index, from 1 to MatchCount.
  std::vector<std::string> texts;
  for (int i = 1; i <= matcher.MatchCount(); ++i) texts.push_back(matcher.MatchText(i));
  return texts;
}

std::vector<std::ptrdiff_t> AllPositions(const PatternMatcher& matcher) {
  std::vector<std::ptrdiff_t> positions;
  for (int i = 1; i <= matcher.MatchCount(); ++i) {
    // -2 is a value the matcher never writes, so a position that was not written would show in the
    // result.
    std::ptrdiff_t position = -2;
    matcher.MatchText(i, &position);
    positions.push_back(position);
  }
  return positions;
}

TEST(PatternMatcherTest, FreshMatcherIsEmpty) {
  PatternMatcher matcher;
  std::ptrdiff_t position = 0;
  EXPECT_EQ(matcher.MatchCount(), 0);
  EXPECT_EQ(matcher.SubMatchCount(), 0);
  EXPECT_EQ(matcher.MatchText(1, &position), "");
  EXPECT_EQ(position, -1);
  EXPECT_EQ(matcher.SubMatchText(1, 1, &position), "");
  EXPECT_EQ(position, -1);
  EXPECT_EQ(matcher.GetPattern(), "");
  // With no subject matched yet, Replace has nothing to rebuild and returns "".
  EXPECT_EQ(matcher.Replace("x"), "");
}

TEST(PatternMatcherTest, QuoteTokenExpandsOnlyWhenAsked) {
  const std::string pattern = "<td class=#引号odd#引号>(\\S+)</td>";
  const std::string subject = "<tr><td class=\"odd\">abc</td></tr>";
  PatternMatcher matcher;

  // With expansion on, the token becomes a double quote, and GetPattern reports the expanded
  // pattern.
  ASSERT_TRUE(matcher.Match(pattern, subject, false, true, true, true));
  EXPECT_EQ(matcher.GetPattern(), "<td class=\"odd\">(\\S+)</td>");
  ASSERT_EQ(matcher.MatchCount(), 1);
  EXPECT_EQ(matcher.SubMatchText(1, 1), "abc");

  // Without expansion the token stays literal, so nothing matches and the earlier groups are gone.
  ASSERT_TRUE(matcher.Match(pattern, subject, false, true, true, false));
  EXPECT_EQ(matcher.GetPattern(), pattern);
  EXPECT_EQ(matcher.MatchCount(), 0);
  EXPECT_EQ(matcher.SubMatchText(1, 1), "");
}

TEST(PatternMatcherTest, InvalidPatternFailsAndClearsEarlierResults) {
  PatternMatcher matcher;
  ASSERT_TRUE(matcher.Match("(b)", "abc"));
  ASSERT_EQ(matcher.MatchCount(), 1);

  // Each invalid pattern clears the earlier results but is still reported by GetPattern. Replace
  // then returns the subject "abc" unchanged.
  for (const char* pattern : {"(", "a)", "[a", "a{2,1}", "*a"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(matcher.Match(pattern, "abc"));
    EXPECT_EQ(matcher.MatchCount(), 0);
    EXPECT_EQ(matcher.SubMatchCount(), 0);
    EXPECT_EQ(matcher.MatchText(1), "");
    EXPECT_EQ(matcher.GetPattern(), pattern);
    EXPECT_EQ(matcher.Replace("x"), "abc");
  }
}

TEST(PatternMatcherTest, CaseSensitivity) {
  PatternMatcher matcher;
  ASSERT_TRUE(matcher.Match("BOOKNAME", "<b>bookname</b>", /*caseSensitive=*/false));
  EXPECT_EQ(matcher.MatchText(1), "bookname");
  ASSERT_TRUE(matcher.Match("BOOKNAME", "<b>bookname</b>", /*caseSensitive=*/true));
  EXPECT_EQ(matcher.MatchCount(), 0);
  // Caseless matching also folds letters beyond ASCII.
  ASSERT_TRUE(matcher.Match("ÄБ", "äб", false));
  EXPECT_EQ(matcher.MatchCount(), 1);
}

TEST(PatternMatcherTest, GlobalCollectsEveryMatchWithGroupsAndPositions) {
  PatternMatcher matcher;
  // Positions are byte offsets: "a1" at 0, "b2" at 2, and the second match's group "2" at 3.
  ASSERT_TRUE(matcher.Match("[a-z](\\d)", "a1b2"));
  ASSERT_EQ(matcher.MatchCount(), 2);
  EXPECT_EQ(matcher.SubMatchCount(), 1);
  EXPECT_EQ(AllMatches(matcher), (std::vector<std::string>{"a1", "b2"}));
  EXPECT_EQ(AllPositions(matcher), (std::vector<std::ptrdiff_t>{0, 2}));
  std::ptrdiff_t position = -2;
  EXPECT_EQ(matcher.SubMatchText(2, 1, &position), "2");
  EXPECT_EQ(position, 3);

  // Out of range in every direction.
  for (auto [match, group] : {std::pair{0, 1}, {3, 1}, {1, 0}, {1, 2}, {-1, -1}}) {
    position = -2;
    EXPECT_EQ(matcher.SubMatchText(match, group, &position), "");
    EXPECT_EQ(position, -1);
  }
  position = -2;
  EXPECT_EQ(matcher.MatchText(3, &position), "");
  EXPECT_EQ(position, -1);

  // Without global search only the first match is kept.
  ASSERT_TRUE(matcher.Match("[a-z](\\d)", "a1b2", false, true, /*global=*/false));
  EXPECT_EQ(AllMatches(matcher), (std::vector<std::string>{"a1"}));
}

TEST(PatternMatcherTest, UnsetGroupIsEmptyWithNoPosition) {
  PatternMatcher matcher;
  // Group 1 did not take part in the match, so it reads "" at -1, while group 2 reads "b" at 0.
  ASSERT_TRUE(matcher.Match("(a)|(b)", "b"));
  ASSERT_EQ(matcher.MatchCount(), 1);
  EXPECT_EQ(matcher.SubMatchCount(), 2);
  std::ptrdiff_t position = -2;
  EXPECT_EQ(matcher.SubMatchText(1, 1, &position), "");
  EXPECT_EQ(position, -1);
  EXPECT_EQ(matcher.SubMatchText(1, 2, &position), "b");
  EXPECT_EQ(position, 0);

  // An empty group that did take part has a position.
  ASSERT_TRUE(matcher.Match("x()y", "axy"));
  EXPECT_EQ(matcher.SubMatchText(1, 1, &position), "");
  EXPECT_EQ(position, 2);
}

TEST(PatternMatcherTest, DotStopsAtLineBreaks) {
  struct Case {
    const char* subject;
    int matches;
    const char* group;
  };
  // The dot stops at "\n" and at "\r", so a tag pair split by any line break does not match. In
  // the last case each line matches on its own, and the first group is "one".
  const Case cases[] = {
      {"<b>name</b>", 1, "name"},           {"<b>name\n</b>", 0, ""},
      {"<b>name\r\n</b>", 0, ""},           {"<b>name\r</b>", 0, ""},
      {"<b>one</b>\n<b>two</b>", 2, "one"},
  };
  PatternMatcher matcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    ASSERT_TRUE(matcher.Match("<b>(.*)</b>", c.subject));
    EXPECT_EQ(matcher.MatchCount(), c.matches);
    EXPECT_EQ(matcher.SubMatchText(1, 1), c.group);
  }
  // A greedy group at the end of a line leaves the CR behind.
  ASSERT_TRUE(matcher.Match("a(.*)", "a1\r\nb"));
  EXPECT_EQ(matcher.SubMatchText(1, 1), "1");
}

TEST(PatternMatcherTest, ChineseCharactersAreOneDotAndNotWordCharacters) {
  PatternMatcher matcher;
  // A dot takes a whole code point: each of these Chinese characters is 3 UTF-8 bytes, so the
  // matches start at 0 and 3.
  ASSERT_TRUE(matcher.Match(".", "书名"));
  EXPECT_EQ(AllMatches(matcher), (std::vector<std::string>{"书", "名"}));
  EXPECT_EQ(AllPositions(matcher), (std::vector<std::ptrdiff_t>{0, 3}));

  ASSERT_TRUE(matcher.Match("^..$", "书名"));
  EXPECT_EQ(matcher.MatchCount(), 1);

  // \w covers ASCII letters, digits and "_" only. In "书abc名_1", "abc" starts after 3 bytes and
  // "_1" after 3 + 3 + 3 = 9.
  ASSERT_TRUE(matcher.Match("\\w+", "书abc名_1"));
  EXPECT_EQ(AllMatches(matcher), (std::vector<std::string>{"abc", "_1"}));
  EXPECT_EQ(AllPositions(matcher), (std::vector<std::ptrdiff_t>{3, 9}));

  // \b sees a boundary between the Chinese character and "a", since the character is not a word
  // character.
  ASSERT_TRUE(matcher.Match("\\bab", "书ab"));
  EXPECT_EQ(matcher.MatchCount(), 1);
  ASSERT_TRUE(matcher.Match("\\d", "１"));  // a full-width digit is not \d
  EXPECT_EQ(matcher.MatchCount(), 0);
}

// First match of a global, caseless, multi-line run; nullopt when none.
struct SyntaxCase {
  const char* pattern;
  const char* subject;
  std::optional<std::string> firstMatch;
};

TEST(PatternMatcherTest, EcmaScriptSyntax) {
  // A nullopt case expects no match at all. These cases use the caseless default, which is why
  // "\x41" matches "a". "\j" and "\C" are identity escapes. "[]" matches nothing, "[^]" matches
  // anything, and a back-reference to a group that did not take part matches the empty string.
  const SyntaxCase cases[] = {
      // \s is the ECMAScript white-space set.
      {"a\\sb", "a\u3000b", "a\u3000b"},
      {"a\\sb", "a\u00a0b", "a\u00a0b"},
      {"a\\s+b", "a\t\v\f\r\n \u1680\u2000\u200a\u2028\u2029\u202f\u205f\ufeffb",
       "a\t\v\f\r\n \u1680\u2000\u200a\u2028\u2029\u202f\u205f\ufeffb"},
      {"a\\sb", "a\u0085b", std::nullopt},
      {"a\\sb", "a\u200bb", std::nullopt},
      {"\\S+", "\u3000书 名", "书"},
      {"a\\Sb", "a\u3000b", std::nullopt},
      {"[\\s]+", "x\u3000 \u00a0y", "\u3000 \u00a0"},
      {"[^\\s]+", "\u3000书名\u00a0x", "书名"},
      {"[^\\S]+", "书\u3000\n名", "\u3000\n"},
      {"[\\S]+", "\u3000书\U0001F600名 ", "书\U0001F600名"},
      {"<p>([\\s\\S]*)</p>", "<p>a\r\n\u3000b</p>", "<p>a\r\n\u3000b</p>"},
      {"[^\\s\\S]", "a \n", std::nullopt},
      {"[x\\S]+", "\u3000xy\u3000", "xy"},
      {"[^x\\s]+", "x\u3000yz\u3000", "yz"},
      // A hyphen beside a class escape is a plain hyphen.
      {"[\\s-a]+", "b- a\u3000b", "- a\u3000"},
      {"[a-\\s]+", "b- a\u3000b", "- a\u3000"},
      // Escaped backslashes, quoting and comments keep their meaning.
      {"\\\\s", "a\\sb", "\\s"},
      {"\\\\s", "a b", std::nullopt},
      {"\\Q\\s\\E", "a\\sb", "\\s"},
      {"[\\]\\s]+", "a] b", "] "},
      {"(?#\\s)x", "x", "x"},
      {"[[:alpha:]\\s]+", "1a b2", "a b"},
      // ECMAScript escapes and classes.
      {"\\u4e66", "书", "书"},
      {"\\x41", "a", "a"},
      {"\\j", "j", "j"},
      {"\\C", "c", "c"},
      {"[]", "abc", std::nullopt},
      {"[^]+", "a\nb", "a\nb"},
      {"(a)?\\1b", "b", "b"},
  };
  PatternMatcher matcher;
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    // Every pattern here must compile; only the match results differ.
    ASSERT_TRUE(matcher.Match(c.pattern, c.subject));
    if (c.firstMatch) {
      ASSERT_GE(matcher.MatchCount(), 1);
      EXPECT_EQ(matcher.MatchText(1), *c.firstMatch);
    } else {
      EXPECT_EQ(matcher.MatchCount(), 0);
    }
  }
}

TEST(PatternMatcherTest, LineAnchors) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool multiLine;
    std::vector<std::string> matches;
  };
  // In multi-line mode, ^ and $ also hold at "\n" and "\r\n" line breaks. Otherwise they hold only
  // at the ends of the whole subject.
  const std::vector<Case> cases = {
      {"^\\w+$", "ab\ncd\r\nef", true, {"ab", "cd", "ef"}},
      {"^\\w+$", "ab\ncd\r\nef", false, {}},
      {"^\\w+", "ab\ncd", false, {"ab"}},
      {"\\w+$", "ab\ncd", false, {"cd"}},
      // $ means the very end unless multi-line: no match before a final newline.
      {"a$", "a\n", false, {}},
      {"a$", "a\n", true, {"a"}},
      {"a\\s*$", "a\n", false, {"a\n"}},
  };
  PatternMatcher matcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " multiLine=" << c.multiLine);
    ASSERT_TRUE(matcher.Match(c.pattern, c.subject, true, c.multiLine));
    EXPECT_EQ(AllMatches(matcher), c.matches);
  }
}

TEST(PatternMatcherTest, EmptyMatchesAdvanceByWholeCharacters) {
  PatternMatcher matcher;
  // Empty matches step by whole code points, not bytes: "" at 0, "x" at 3, "" at 4 after it and ""
  // at 7, the end of the 7-byte subject.
  ASSERT_TRUE(matcher.Match("x*", "书x名"));
  EXPECT_EQ(AllMatches(matcher), (std::vector<std::string>{"", "x", "", ""}));
  EXPECT_EQ(AllPositions(matcher), (std::vector<std::ptrdiff_t>{0, 3, 4, 7}));

  // The emoji is 4 bytes, so the empty pattern matches at 0, 3 and 3 + 4 = 7.
  ASSERT_TRUE(matcher.Match("", "书\U0001F600"));
  EXPECT_EQ(AllPositions(matcher), (std::vector<std::ptrdiff_t>{0, 3, 7}));

  ASSERT_TRUE(matcher.Match("(?=名)", "书名名"));
  EXPECT_EQ(AllPositions(matcher), (std::vector<std::ptrdiff_t>{3, 6}));
  // Replace inserts the text at each empty lookahead match, giving one "|" before each of the two
  // "名".
  EXPECT_EQ(matcher.Replace("|"), "书|名|名");
}

TEST(PatternMatcherTest, InvalidUtf8BytesBecomeReplacementCharacters) {
  PatternMatcher matcher;
  // A stray byte, a truncated sequence, an overlong form and a surrogate.
  const std::string subject =
      "a\xff\xe4\xb8"
      "b\xc0\xaf\xed\xa0\x80"
      "c";
  // Each of these bytes becomes its own U+FFFD: three in the first group and five in the second.
  // Match text and Replace output carry the converted text, not the raw bytes.
  ASSERT_TRUE(matcher.Match("a(.*)b(.*)c", subject));
  ASSERT_EQ(matcher.MatchCount(), 1);
  EXPECT_EQ(matcher.SubMatchText(1, 1), "\ufffd\ufffd\ufffd");
  EXPECT_EQ(matcher.SubMatchText(1, 2), "\ufffd\ufffd\ufffd\ufffd\ufffd");
  EXPECT_EQ(matcher.Replace("$&"), "a\ufffd\ufffd\ufffdb\ufffd\ufffd\ufffd\ufffd\ufffdc");

  // A complete 3-byte character reads as one match. The lone lead byte at the end reads as one
  // U+FFFD.
  ASSERT_TRUE(matcher.Match(".", "\xe4\xb8\xad\xe4"));
  EXPECT_EQ(AllMatches(matcher), (std::vector<std::string>{"中", "\ufffd"}));
}

TEST(PatternMatcherTest, CatastrophicBacktrackingGivesUp) {
  PatternMatcher matcher;
  const std::string subject = std::string(30, 'a') + "b";
  // 30 "a" then "b" never satisfy "$". The nested repetition would backtrack through every split
  // of the run, so the matcher stops, reports no match and sets GaveUp.
  ASSERT_TRUE(matcher.Match("(a+)+$", subject));
  EXPECT_EQ(matcher.MatchCount(), 0);
  EXPECT_TRUE(matcher.GaveUp());
  ASSERT_TRUE(matcher.Match("(x+x+)+y", std::string(40, 'x')));
  EXPECT_EQ(matcher.MatchCount(), 0);

  // The matcher keeps working afterwards, and says it looked at everything.
  ASSERT_TRUE(matcher.Match("(a+)+b", subject));
  EXPECT_EQ(matcher.MatchText(1), subject);
  EXPECT_FALSE(matcher.GaveUp());
  ASSERT_TRUE(matcher.Match("a\\d", std::string(40, 'a')));
  EXPECT_FALSE(matcher.GaveUp());

  // A deadline shared with other matches ends this one too, and its copies.
  matcher.SetDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  PatternMatcher copy = matcher;
  for (PatternMatcher* each : {&matcher, &copy}) {
    ASSERT_TRUE(each->Match("a\\d", std::string(40, 'a')));
    EXPECT_TRUE(each->GaveUp());
  }
}

TEST(PatternMatcherTest, LongSingleLinePages) {
  PatternMatcher matcher;
  const std::string body(2 * 1024 * 1024, 'x');
  // A 2 MiB line is matched with a lazy group and returns the whole body.
  ASSERT_TRUE(matcher.Match("<p>(.*?)</p>", "<p>" + body + "</p>"));
  ASSERT_EQ(matcher.MatchCount(), 1);
  EXPECT_EQ(matcher.SubMatchText(1, 1).size(), body.size());

  // A pattern that cannot match must still finish over 2 MiB without finding anything.
  ASSERT_TRUE(matcher.Match("<p>([\\s\\S]*?)</q>", "<p>" + body + "</p>"));
  EXPECT_EQ(matcher.MatchCount(), 0);

  std::string row;
  for (int i = 0; i < 100'000; ++i) row += "<td>书名</td>";
  // 100,000 cells give 100,000 matches, and the last cell's group reads back in full.
  ASSERT_TRUE(matcher.Match("<td>(.*?)</td>", row));
  EXPECT_EQ(matcher.MatchCount(), 100'000);
  EXPECT_EQ(matcher.SubMatchText(100'000, 1), "书名");
}

TEST(PatternMatcherTest, Replace) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool global;
    const char* replacement;
    const char* expected;
  };
  // Worked values: "$2$1" swaps groups. "$&" is the whole match and "$$" a literal "$". "$`" and
  // "$'" are the text before and after the match. "$3" and "$0" are kept literally with two
  // groups, as is a final "$". With two groups "$10" is group 1 followed by "0", while with ten
  // groups it is group 10. "$01" is group 1. An unset group gives "", and no match returns the
  // subject.
  const Case cases[] = {
      {"([a-z])(\\d)", "a1b2", true, "$2$1", "1a2b"},
      {"([a-z])(\\d)", "a1b2", true, "[$&]", "[a1][b2]"},
      {"([a-z])(\\d)", "a1b2", true, "$$1", "$1$1"},
      {"([a-z])(\\d)", "a1-b2", true, "<$`>", "<>-<a1->"},
      {"([a-z])(\\d)", "a1-b2", true, "<$'>", "<-b2>-<>"},
      {"([a-z])(\\d)", "a1b2", true, "$3$0$", "$3$0$$3$0$"},
      {"([a-z])(\\d)", "a1b2", true, "$10", "a0b0"},
      {"([a-z])(\\d)", "a1b2", true, "$01$02", "a1b2"},
      {"([a-z])(\\d)", "a1b2", false, "x", "xb2"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", true, "$10$1", "ja"},
      {"(a)|(b)", "ab", true, "[$2]", "[][b]"},
      {"书", "书名书", true, "\u3000", "\u3000名\u3000"},
      {"z", "abc", true, "x", "abc"},
  };
  PatternMatcher matcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " -> " << c.replacement);
    // Case-sensitive and multi-line for every case, with global search taken from the case.
    ASSERT_TRUE(matcher.Match(c.pattern, c.subject, true, true, c.global));
    EXPECT_EQ(matcher.Replace(c.replacement), c.expected);
  }
}

TEST(PatternMatcherTest, CopiesKeepTheirResults) {
  PatternMatcher original;
  ASSERT_TRUE(original.Match("<a>(\\w+)</a>", "<a>one</a><a>two</a>"));
  PatternMatcher copy(original);
  PatternMatcher assigned;
  assigned = original;

  // Matching the original again leaves the copy and the assigned matcher with their own pattern,
  // matches and subject.
  ASSERT_TRUE(original.Match("(z)", "zz"));
  EXPECT_EQ(original.MatchText(1), "z");
  for (const PatternMatcher* matcher : {&copy, &assigned}) {
    EXPECT_EQ(matcher->GetPattern(), "<a>(\\w+)</a>");
    ASSERT_EQ(matcher->MatchCount(), 2);
    EXPECT_EQ(matcher->SubMatchText(2, 1), "two");
    EXPECT_EQ(matcher->Replace("$1"), "onetwo");
  }

  // A moved-to matcher keeps the results it was given.
  PatternMatcher moved(std::move(copy));
  EXPECT_EQ(moved.SubMatchText(1, 1), "one");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.MatchText(2), "<a>two</a>");
}

TEST(PatternMatcherTest, CopiesMatchOnSeparateThreads) {
  PatternMatcher original;
  ASSERT_TRUE(original.Match("<td>(.*?)</td>", "<td>0</td>"));
  // Four copies of one matcher, each matched again on its own thread over its own page. Each must
  // end with 2000 matches of its own digit while the original stays unchanged.
  std::vector<PatternMatcher> copies(4, original);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < copies.size(); ++t) {
    threads.emplace_back([&copies, t] {
      std::string page;
      for (int row = 0; row < 2000; ++row) page += "<td>" + std::to_string(t) + "书</td>";
      for (int round = 0; round < 20; ++round) copies[t].Match("<td>(.*?)</td>", page);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < copies.size(); ++t) {
    EXPECT_EQ(copies[t].MatchCount(), 2000);
    EXPECT_EQ(copies[t].SubMatchText(2000, 1), std::to_string(t) + "书");
  }
  EXPECT_EQ(original.SubMatchText(1, 1), "0");
}

}  // namespace
}  // namespace web
