// The ten chapter-list readers: each source is a table entry (page charset,
// the cut of the block that holds the list, pattern, link prefix, the icon
// of an empty list) plus a small reader of the matches.

#include <array>
#include <string_view>
#include <utility>

#include "sources/book_pages.h"
#include "sources/match_options.h"
#include "web/charset.h"
#include "web/page_fetcher.h"
#include "web/pattern_matcher.h"
#include "web/text_ops.h"

namespace sources {
namespace {

constexpr const char* kListFailed = "拉取章节失败！";
constexpr const char* kGarbledBooks =
    "怎么说呢，部分小说本身会有乱码的出现，我就不处理了，所以干脆不显示，换个书源试试。";

enum class PageCharset { kUtf8, kGbk };
enum class LinkBase { kOrigin, kBookLink, kNone };

struct ListRun {
  std::string linkPrefix;
  ChapterListOutcome outcome;

  void AddRow(std::string name, const std::string& link) {
    outcome.rows.push_back(
        {std::to_string(outcome.rows.size() + 1), std::move(name), linkPrefix + link});
  }
};

using BlockCut = std::string (*)(const std::string& page);
using MatchReader = void (*)(ListRun& run, const web::PatternMatcher& m);

std::string WholePage(const std::string& page) {
  return page;
}

std::string AfterMainTextHeading(const std::string& page) {
  return web::TextBefore(web::TextAfterLast(page, "正文</dt>"), "<div class=");
}

std::string CutSource4(const std::string& page) {
  return web::TextBefore(web::TextAfterLast(page, "正文</dt>"), "</dl>");
}

// Pages with volumes start the full list after the last "正文卷"; the others
// show the latest chapters ahead of the full list, and those are taken out
// so no chapter is listed twice.
std::string CutSource6(const std::string& page) {
  if (page.find("正文卷</dt>") != std::string::npos) return web::TextAfterLast(page, "正文卷");
  return web::ReplaceAll(page, web::TextBetween(page, "最新章节", "<dt>"), "");
}

std::string CutSource8(const std::string& page) {
  return web::TextBetween(page, "zjlist", "</dl>");
}
std::string CutSource9(const std::string& page) {
  return web::TextBetween(page, "正文", "dahengfu");
}
std::string CutSource10(const std::string& page) {
  return web::TextBetween(page, "list2()", "dahengfu");
}

void ReadLinkThenName(ListRun& run, const web::PatternMatcher& m) {
  for (int i = 1; i <= m.MatchCount(); ++i) run.AddRow(m.SubMatchText(i, 2), m.SubMatchText(i, 1));
}

// Greedy groups run a line of several entries into one match whose link
// reaches to the line's last entry; the link is cut back to the first one.
void ReadSource1(ListRun& run, const web::PatternMatcher& m) {
  for (int i = 1; i <= m.MatchCount(); ++i) {
    std::string link = m.SubMatchText(i, 1);
    if (link.find("</dd>") != std::string::npos) link = web::TextBefore(link, "\"");
    run.AddRow(m.SubMatchText(i, 2), link);
  }
}

// Only the first line that holds entries is read: its one match is split
// into the entries.
void ReadSource2(ListRun& run, const web::PatternMatcher& m) {
  for (const std::string& piece : web::Split(m.SubMatchText(1, 1), "</dd>")) {
    run.AddRow(web::TextBetween(piece, "\">", "</a>"),
               web::TextBetween(piece, "<a href=\"", "\">"));
  }
}

void ReadSource3(ListRun& run, const web::PatternMatcher& m) {
  for (int i = 1; i <= m.MatchCount(); ++i) {
    const std::string entry = m.SubMatchText(i, 1);
    run.AddRow(web::TextBetween(entry, "\">", "</a>"), web::TextBetween(entry, "href=\"", "\">"));
  }
}

struct ListEntry {
  PageCharset charset;
  // The list is shown only when the page holds this; empty: always.
  std::string_view requiredMarker;
  BlockCut cut;
  std::string_view pattern;
  MatchOptions options;
  LinkBase linkBase;
  common::MessageIcon emptyIcon;
  MatchReader reader;
};

constexpr std::string_view kDdPattern = "<dd><a href =#引号(.*)#引号>(.*)</a></dd>";
constexpr std::string_view kHrefPattern =
    R"(<a href *= *['#引号]*(\S+)[#引号'].*\>(.[^\<]*)?\</a>)";
constexpr auto kInformation = common::MessageIcon::kInformation;
constexpr auto kError = common::MessageIcon::kError;

constexpr std::array<ListEntry, kSourceCount> kLists = {{
    {PageCharset::kUtf8, "", WholePage, kDdPattern, kIgnoreCaseOptions, LinkBase::kOrigin,
     kInformation, ReadSource1},
    {PageCharset::kUtf8, "", AfterMainTextHeading, "<dd>(.*)</dd>", kIgnoreCaseOptions,
     LinkBase::kOrigin, kInformation, ReadSource2},
    {PageCharset::kGbk, "", AfterMainTextHeading, "<dd>(.*)</dd>", kIgnoreCaseOptions,
     LinkBase::kNone, kInformation, ReadSource3},
    {PageCharset::kUtf8, "正文</dt>", CutSource4, "href=#引号(.*)#引号>(.*)</a></dd>",
     kIgnoreCaseOptions, LinkBase::kOrigin, kInformation, ReadLinkThenName},
    {PageCharset::kGbk, "", WholePage,
     R"(<div class=#引号clc#引号>\<a href=#引号(\S+)#引号>(.[^\<]*)?\</a>)", kMultilineOptions,
     LinkBase::kOrigin, kError, ReadLinkThenName},
    {PageCharset::kUtf8, "", CutSource6, kDdPattern, kMultilineOptions, LinkBase::kBookLink, kError,
     ReadLinkThenName},
    {PageCharset::kGbk, "", WholePage, kDdPattern, kMultilineOptions, LinkBase::kOrigin, kError,
     ReadLinkThenName},
    {PageCharset::kGbk, "", CutSource8, R"(<a href=#引号(\S+)#引号>(\S+)</a>)", kMultilineOptions,
     LinkBase::kBookLink, kError, ReadLinkThenName},
    {PageCharset::kGbk, "", CutSource9, kHrefPattern, kMultilineOptions, LinkBase::kOrigin, kError,
     ReadLinkThenName},
    {PageCharset::kUtf8, "", CutSource10, kHrefPattern, kMultilineOptions, LinkBase::kBookLink,
     kError, ReadLinkThenName},
}};

std::string LinkPrefix(LinkBase base, const SiteContext& context, int source,
                       const std::string& bookLink) {
  switch (base) {
    case LinkBase::kOrigin:
      return SourceOrigin(context.hosts, source);
    case LinkBase::kBookLink:
      return bookLink;
    case LinkBase::kNone:
      return {};
  }
  return {};
}

}  // namespace

ChapterListOutcome RunChapterList(const SiteContext& context, int source,
                                  const std::string& bookLink) {
  if (source < 1 || source > kSourceCount) return {};
  const ListEntry& entry = kLists[static_cast<size_t>(source - 1)];
  ListRun run{LinkPrefix(entry.linkBase, context, source, bookLink), {}};

  const std::string bytes = context.pageFetcher.Fetch(bookLink);
  const std::string page =
      entry.charset == PageCharset::kGbk ? web::FromGbk(bytes) : web::SanitizeUtf8(bytes);
  if (!entry.requiredMarker.empty() && page.find(entry.requiredMarker) == std::string::npos) {
    run.outcome.messages.push_back({kGarbledBooks, common::kSystemTitle, kInformation});
    run.outcome.closeWindow = true;
    return std::move(run.outcome);
  }

  const std::string block = entry.cut(page);
  web::PatternMatcher m;
  if (!MatchWith(m, entry.pattern, block, entry.options)) {
    run.outcome.messages.push_back({kListFailed, "", kError});
  } else if (m.MatchCount() == 0) {
    run.outcome.messages.push_back({kListFailed, "", entry.emptyIcon});
  } else {
    entry.reader(run, m);
  }
  return std::move(run.outcome);
}

}  // namespace sources
