// The ten chapter-list readers: each source is a table entry (the cut of the
// block that holds the list, pattern, link prefix, the icon of an empty
// list) plus a small reader of the matches.

#include <array>
#include <string_view>
#include <utility>

#include "sources/book_pages.h"
#include "sources/match_options.h"
#include "text/text_ops.h"
#include "web/page_fetcher.h"
#include "web/pattern_matcher.h"

namespace sources {
namespace {

constexpr const char* kListFailed = "拉取章节失败！";
constexpr const char* kGarbledBooks =
    "怎么说呢，部分小说本身会有乱码的出现，我就不处理了，所以干脆不显示，换个书源试试。";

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
  return text::TextBefore(text::TextAfterLast(page, "正文</dt>"), "<div class=");
}

std::string CutSource4(const std::string& page) {
  return text::TextBefore(text::TextAfterLast(page, "正文</dt>"), "</dl>");
}

// Pages with volumes start the full list after the last "正文卷"; the others
// show the latest chapters ahead of the full list, and those are taken out
// so no chapter is listed twice.
std::string CutSource6(const std::string& page) {
  if (page.find("正文卷</dt>") != std::string::npos) return text::TextAfterLast(page, "正文卷");
  return text::ReplaceAll(page, text::TextBetween(page, "最新章节", "<dt>"), "");
}

std::string CutSource8(const std::string& page) {
  return text::TextBetween(page, "zjlist", "</dl>");
}
std::string CutSource9(const std::string& page) {
  return text::TextBetween(page, "正文", "dahengfu");
}
std::string CutSource10(const std::string& page) {
  return text::TextBetween(page, "list2()", "dahengfu");
}

void ReadLinkThenName(ListRun& run, const web::PatternMatcher& m) {
  for (int i = 1; i <= m.MatchCount(); ++i) run.AddRow(m.SubMatchText(i, 2), m.SubMatchText(i, 1));
}

// Greedy groups run a line of several entries into one match whose link
// reaches to the line's last entry; the link is cut back to the first one.
void ReadSource1(ListRun& run, const web::PatternMatcher& m) {
  for (int i = 1; i <= m.MatchCount(); ++i) {
    std::string link = m.SubMatchText(i, 1);
    if (link.find("</dd>") != std::string::npos) link = text::TextBefore(link, "\"");
    run.AddRow(m.SubMatchText(i, 2), link);
  }
}

// Only the first line that holds entries is read: its one match is split
// into the entries.
void ReadSource2(ListRun& run, const web::PatternMatcher& m) {
  for (const std::string& piece : text::Split(m.SubMatchText(1, 1), "</dd>")) {
    run.AddRow(text::TextBetween(piece, "\">", "</a>"),
               text::TextBetween(piece, "<a href=\"", "\">"));
  }
}

void ReadSource3(ListRun& run, const web::PatternMatcher& m) {
  for (int i = 1; i <= m.MatchCount(); ++i) {
    const std::string entry = m.SubMatchText(i, 1);
    run.AddRow(text::TextBetween(entry, "\">", "</a>"), text::TextBetween(entry, "href=\"", "\">"));
  }
}

struct ListEntry {
  // The list is shown only when the page holds this; empty: always.
  std::string_view requiredMarker;
  BlockCut cut;
  std::string_view pattern;
  MatchOptions options;
  LinkBase linkBase;
  common::MessageIcon emptyIcon;
  MatchReader reader;
};

// In the patterns, "#引号" stands for a double quote (text::kQuoteToken).
constexpr std::string_view kDdPattern = "<dd><a href =#引号(.*)#引号>(.*)</a></dd>";
constexpr std::string_view kHrefPattern =
    R"(<a href *= *['#引号]*(\S+)[#引号'].*\>(.[^\<]*)?\</a>)";
constexpr auto kInformation = common::MessageIcon::kInformation;
constexpr auto kError = common::MessageIcon::kError;

constexpr std::array<ListEntry, kSourceCount> kLists = {{
    {"", WholePage, kDdPattern, kIgnoreCaseOptions, LinkBase::kOrigin, kInformation, ReadSource1},
    {"", AfterMainTextHeading, "<dd>(.*)</dd>", kIgnoreCaseOptions, LinkBase::kOrigin, kInformation,
     ReadSource2},
    {"", AfterMainTextHeading, "<dd>(.*)</dd>", kIgnoreCaseOptions, LinkBase::kNone, kInformation,
     ReadSource3},
    {"正文</dt>", CutSource4, "href=#引号(.*)#引号>(.*)</a></dd>", kIgnoreCaseOptions,
     LinkBase::kOrigin, kInformation, ReadLinkThenName},
    {"", WholePage, R"(<div class=#引号clc#引号>\<a href=#引号(\S+)#引号>(.[^\<]*)?\</a>)",
     kMultilineOptions, LinkBase::kOrigin, kError, ReadLinkThenName},
    {"", CutSource6, kDdPattern, kMultilineOptions, LinkBase::kBookLink, kError, ReadLinkThenName},
    {"", WholePage, kDdPattern, kMultilineOptions, LinkBase::kOrigin, kError, ReadLinkThenName},
    {"", CutSource8, R"(<a href=#引号(\S+)#引号>(\S+)</a>)", kMultilineOptions, LinkBase::kBookLink,
     kError, ReadLinkThenName},
    {"", CutSource9, kHrefPattern, kMultilineOptions, LinkBase::kOrigin, kError, ReadLinkThenName},
    {"", CutSource10, kHrefPattern, kMultilineOptions, LinkBase::kBookLink, kError,
     ReadLinkThenName},
}};

std::string LinkPrefix(LinkBase base, const SiteContext& context, const SourceRow& row,
                       const std::string& bookLink) {
  switch (base) {
    case LinkBase::kOrigin:
      return SourceOrigin(context.hosts, row);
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
  if (!FindSource(source)) return {};
  return ReadChapterListPage(context, source, bookLink, context.pageFetcher.Fetch(bookLink));
}

ChapterListOutcome ReadChapterListPage(const SiteContext& context, int source,
                                       const std::string& bookLink, std::string_view pageBytes) {
  const SourceRow* row = FindSource(source);
  if (!row) return {};
  const ListEntry& entry = EntryFor(kLists, *row);
  ListRun run{LinkPrefix(entry.linkBase, context, *row, bookLink), {}};

  const std::string page = PageText(*row, pageBytes);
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
