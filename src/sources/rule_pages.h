#pragma once
// A rule source's pages (rule_source.h) read the way the built-in adapters
// read theirs: the search, the chapter list and a chapter's text, each
// through the page fetcher (and so its bounds), following a page's "next"
// link until a page comes round again or the cap is reached (100 pages of
// a list, 20 of one chapter). Links are made absolute against the page they
// are on; only http and https links are followed or returned. Any thread.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "sources/book_pages.h"
#include "sources/rule_source.h"
#include "sources/search_adapters.h"

namespace web {
class HtmlPage;
class PageFetcher;
}  // namespace web

namespace sources {

inline constexpr int kRuleListPages = 100;
inline constexpr int kRuleTextPages = 20;

struct RuleContext {
  const web::PageFetcher& fetcher;
  const RuleSource& rule;
  std::string host;  // the rule's host, or the one the settings give it
};

// Page bytes as text: in the rule's charset, or else the one the answer's
// Content-Type or the page's own <meta> declares, or else UTF-8.
std::string DecodeRulePage(RuleCharset charset, std::string_view bytes,
                           std::string_view responseHeaders);

// The books a search for `query` finds, numbered "1", "2"... in page order;
// "搜索不到！" when none.
SearchOutcome RunRuleSearch(const RuleContext& context, const std::string& query);
// The chapters of the book at `bookLink`; "拉取章节失败！" when none.
ChapterListOutcome RunRuleChapterList(const RuleContext& context, const std::string& bookLink);
// A chapter's text, its pages joined, its lines kept ("\r\n" between
// them) and the lines a "remove" pattern finds dropped; empty when none.
// The answer is described as FetchChapterText describes it, from the first
// page: `markersFound` when the content selector found the text there.
// Setting `cancel` ends the fetch at once, as a failed one.
ChapterText RunRuleChapterText(const RuleContext& context, const std::string& chapterLink,
                               const std::atomic<bool>* cancel = nullptr);
// One page's part of those, for a page already fetched and parsed: the
// chapters it lists (links made absolute against `pageUrl`, numbered on
// from `rows`); the lines of the chapter's text it holds (false when the
// content selector finds none); and a chapter's lines joined, empty ones
// and those a "remove" pattern finds dropped.
void AppendRuleChapterRows(const RuleSource& rule, const web::HtmlPage& page,
                           const std::string& pageUrl, std::vector<ChapterRow>& rows);
bool AppendRuleTextLines(const RuleSource& rule, const web::HtmlPage& page,
                         std::vector<std::string>& lines);
std::string JoinRuleText(const RuleSource& rule, const std::vector<std::string>& lines);

// The details of the book at `bookLink` from the rule's `details`
// selectors, over what the search row gave (`bookName`, `author`); just
// the row without `details`, and without any fetch.
DetailsOutcome RunRuleDetails(const RuleContext& context, const std::string& bookLink,
                              const std::string& bookName, const std::string& author);

}  // namespace sources
