// Throughput of PatternMatcher over a search-result page of about 1 MB:
// collecting every row of a table and reading every group, as a site
// adapter does. Prints the best of several runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "web/pattern_matcher.h"

namespace {

// Only the fastest of these runs is reported.
constexpr int kRuns = 15;
// Rows are added while the page is under this size, so the last row carries it a little past 1 MB,
// and the footer follows.
constexpr size_t kTargetPageBytes = 1024 * 1024;

// Deterministic filler so every run sees the same page.
class Picker {
 public:
  // A linear congruential step; the shift keeps the upper 31 bits, which are then reduced modulo
  // `bound`, so `bound` must not be zero.
  size_t Next(size_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>(state_ >> 33) % bound;
  }

 private:
  // Every Picker starts from 42, so each call of SearchResultPage builds the same page.
  unsigned long long state_ = 42;
};

// Picks `characters` entries from the table; each is three bytes in UTF-8, so 4 characters give 12
// bytes.
std::string ChineseText(Picker& picker, size_t characters) {
  static constexpr std::string_view kCharacters[] = {
      "天", "龙", "剑", "仙", "侠", "传", "奇", "都", "市", "修", "真", "记", "之",
      "帝", "尊", "神", "道", "星", "河", "风", "云", "江", "湖", "梦", "长", "生"};
  std::string text;
  for (size_t i = 0; i < characters; ++i) {
    text += kCharacters[picker.Next(std::size(kCharacters))];
  }
  return text;
}

std::string SearchResultPage() {
  Picker picker;
  std::string page =
      "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>搜索结果</title>"
      "<link rel=\"stylesheet\" href=\"/css/style.css\"></head>\r\n<body>\r\n"
      "<div class=\"header\"><a href=\"/\">首页</a> | <a href=\"/top/\">排行榜</a></div>\r\n"
      "<table class=\"grid\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\">\r\n"
      "<tr><th>小说名称</th><th>作者</th><th>最新章节</th><th>字数</th><th>更新</th>"
      "<th>状态</th></tr>\r\n";
  // Each row is one <tr> of six cells; only the first two "odd" cells form what both patterns
  // capture.
  for (int row = 0; page.size() < kTargetPageBytes; ++row) {
    // Ids step by 7: row 0 gives 10000, row 3 gives 10021.
    const int bookId = 10000 + row * 7;
    page += "<tr id=\"nr\">\r\n";
    // The name takes 3 to 8 characters, since Next(6) returns 0 to 5.
    page += "  <td class=\"odd\"><a href=\"https://www.example.com/book/" + std::to_string(bookId) +
            "/\">" + ChineseText(picker, 3 + picker.Next(6)) + "</a></td>\r\n";
    page += "  <td class=\"odd\">" + ChineseText(picker, 2 + picker.Next(3)) + "</td>\r\n";
    page += "  <td class=\"even\"><a href=\"https://www.example.com/book/" +
            std::to_string(bookId) + "/" + std::to_string(100000 + row) +
            ".html\" target=\"_blank\">第" + std::to_string(1 + picker.Next(2000)) + "章 " +
            ChineseText(picker, 4 + picker.Next(8)) + "</a></td>\r\n";
    page += "  <td class=\"even\">" + std::to_string(picker.Next(5000)) + "K</td>\r\n";
    // With Next values 4 and 7 the date reads "2024-05-17"; the month runs 1 to 9 and the day's
    // last digit 0 to 9.
    page += "  <td class=\"odd\" align=\"center\">2024-0" + std::to_string(1 + picker.Next(9)) +
            "-1" + std::to_string(picker.Next(10)) + "</td>\r\n";
    page += std::string("  <td class=\"even\" align=\"center\">") +
            (picker.Next(3) == 0 ? "完成" : "连载") + "</td>\r\n</tr>\r\n";
  }
  page += "</table>\r\n<div class=\"footer\">Copyright</div>\r\n</body></html>\r\n";
  return page;
}

// Figures of the fastest run only.
struct Figures {
  double megabytesPerSecond = 0;
  int matches = 0;
  size_t groupBytes = 0;
};

// A new matcher each run keeps state from carrying over; the timed span covers Match and reading
// every group of every match, both counted from 1.
Figures Measure(std::string_view pattern, const std::string& page, bool caseSensitive) {
  Figures best;
  double bestSeconds = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    web::PatternMatcher matcher;
    matcher.Match(pattern, page, caseSensitive);
    size_t groupBytes = 0;
    for (int match = 1; match <= matcher.MatchCount(); ++match) {
      for (int group = 1; group <= matcher.SubMatchCount(); ++group) {
        groupBytes += matcher.SubMatchText(match, group).size();
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < bestSeconds) {
      bestSeconds = seconds;
      // Rate in decimal megabytes: bytes over seconds over 1e6.
      best = {page.size() / seconds / 1e6, matcher.MatchCount(), groupBytes};
    }
  }
  return best;
}

}  // namespace

int main() {
  const std::string page = SearchResultPage();
  std::printf("page: %.2f MB, best of %d runs (Match + every SubMatchText)\n", page.size() / 1e6,
              kRuns);
  // Both patterns capture the same three groups, link, title and author, one with negated classes
  // and one with lazy quantifiers, and each runs cased and caseless.
  const struct {
    const char* name;
    const char* pattern;
  } patterns[] = {
      {"classes",
       R"re(<td class="odd"><a href="([^"]+)">([^<]+)</a></td>\s*<td class="odd">([^<]+)</td>)re"},
      {"lazy",
       R"re(<td class="odd"><a href="(.*?)">(.*?)</a></td>\s*<td class="odd">(.*?)</td>)re"},
  };
  for (const auto& entry : patterns) {
    for (const bool caseSensitive : {true, false}) {
      const Figures figures = Measure(entry.pattern, page, caseSensitive);
      std::printf("%-8s %-10s %8.1f MB/s  %d matches  %zu group bytes\n", entry.name,
                  caseSensitive ? "cased" : "caseless", figures.megabytesPerSecond, figures.matches,
                  figures.groupBytes);
    }
  }
  return 0;
}
